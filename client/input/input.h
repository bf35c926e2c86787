/* The movement keys as the local player's movement requests: each logic
 * tick the keyboard is reduced to one of eight directions, a stop or a
 * jump, and MSG_PLAYER_INPUT goes out on a change, a stop, a jump, and as a
 * keep-alive while a direction is held. Direction changes also reach the
 * entity manager's prediction. Main thread only; every operation takes the
 * current time from its caller. */
#ifndef VASKORO_CLIENT_INPUT_INPUT_H
#define VASKORO_CLIENT_INPUT_INPUT_H

#include <stdint.h>

#include <allegro5/keyboard.h>

#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_network.h"

/* Direction values of MSG_PLAYER_INPUT besides 0..7. */
#define INPUT_DIR_STOP (-1)
#define INPUT_DIR_JUMP (-2)
/* Largest dt a message carries (seconds). */
#define INPUT_MAX_DT 0.25
/* The most held time told after one gap between inputs (seconds), as
 * several messages: the stand-in ends a session silent for longer. */
#define INPUT_MAX_TOLD_GAP 30.0

typedef struct ClientInput {
    int direction; /* 0..7, initially 4 */
    int moving;
    uint32_t input_seq;
    int entity_id; /* -1 before login */
    double last_send_time;      /* 0 = never */
    double last_jump_send_time; /* 0 = jump released since */
    double untold;              /* seconds the held direction was held and no input told of yet */
} ClientInput;

/* The keyboard reduced to what movement reads. */
typedef struct ClientInputKeys {
    int up, down, left, right, jump;
} ClientInputKeys;

/* Direction 4, not moving, sequence 0, no entity, no sends, nothing
 * untold. NULL: logged. */
void client_input_init(ClientInput *in);

/* Reads arrows or W, A, S, D and space from ks; the one place that looks at
 * the keyboard state. All zero for NULL. */
ClientInputKeys client_input_read_keys(const ALLEGRO_KEYBOARD_STATE *ks);

/* The held keys as a direction 0..7, or -1 for none. Right decides first
 * (with up before down); then left with up, left with down, up, down,
 * left; up and down alone give 7. */
int client_input_direction_from_keys(const ClientInputKeys *keys);

/* The input step for reduced keys. netw and cs may be NULL (nothing sent;
 * local time instead of server time). */
void client_input_step_keys(ClientInput *in, const ClientInputKeys *keys, NETWORK *netw, N_CLOCK_SYNC *cs,
                            double now);

/* Reads the keyboard and runs the input step. NULL in or ks: logged, no
 * effect. */
void client_input_update(ClientInput *in, const ALLEGRO_KEYBOARD_STATE *ks, NETWORK *netw, N_CLOCK_SYNC *cs,
                         double now);

/* Runs the input step with direction (outside 0..7: stop) and no jump. */
void client_input_force(ClientInput *in, int direction, NETWORK *netw, N_CLOCK_SYNC *cs, double now);

void client_input_set_entity_id(ClientInput *in, int entity_id);
/* Sets the direction; the position is not kept. */
void client_input_set_position(ClientInput *in, int direction, float wx, float wy);

/* Sends one stop (-1) built as every input is: the next sequence number,
 * the estimated server time and the time since the last input. Sent
 * whether or not the keys are moving the player, since the server may be
 * walking it on a path; `moving` is left to the keyboard. Nothing without
 * netw. */
void client_input_send_stop(ClientInput *in, NETWORK *netw, N_CLOCK_SYNC *cs, double now);

/* Queues one MSG_PLAYER_INPUT [direction, sequence; server time, dt]: TRUE;
 * FALSE without a connection or when it cannot be built. */
int send_player_input(NETWORK *netw, int direction, uint32_t seq, double server_time, double dt);

/* 1 while either shift key is down in ks (force attack), else 0. */
int is_force_attack_held(const ALLEGRO_KEYBOARD_STATE *ks);

#endif
