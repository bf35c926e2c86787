/* Movement keys into MSG_PLAYER_INPUT with keep-alives, and direction
 * changes into the local prediction. */
#include "input/input.h"

#include <algorithm>

#include "core/client_config.h"
#include "core/client_msg.h"
#include "state/entity_manager.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

namespace {

/* Queues one input with the current sequence, then counts it. */
void send_one(ClientInput *in, int d, double dt, NETWORK *netw, double server_time, double now) {
    n_log(LOG_DEBUG, "input: %d sent at %.3f telling of %.3f s held", d, now, dt);
    send_player_input(netw, d, in->input_seq, server_time, dt);
    in->input_seq++;
    entity_manager_local_input_sent(now);
}

/* Sends d, telling of the time since the last input. held is the
 * direction held until now (-1: none). One input tells of at most
 * INPUT_MAX_DT: when frames came slowly on a busy machine and more time
 * passed with a direction held, keep-alives of it tell of the rest first
 * (up to INPUT_MAX_TOLD_GAP), so the stand-in is told all the time the
 * player held the key, not a quarter second of each slow frame. While the
 * direction goes on (a keep-alive, a jump) what is left below two inputs'
 * worth waits for the next input instead of a message of its own; a stop
 * or a new direction tells everything the old one was held. */
void send_now(ClientInput *in, int d, int held, NETWORK *netw, N_CLOCK_SYNC *cs, double now) {
    const double gap = in->last_send_time > 0.0 && now > in->last_send_time ? now - in->last_send_time : 0.0;
    const bool goes_on = held >= 0 && (d == held || d == INPUT_DIR_JUMP);
    double untold = held >= 0 ? std::min(in->untold + gap, INPUT_MAX_TOLD_GAP) : std::min(gap, INPUT_MAX_DT);
    const double st = cs ? n_clock_sync_server_time(cs, now) : now;
    for (; untold > (goes_on ? 2 : 1) * INPUT_MAX_DT; untold -= INPUT_MAX_DT)
        send_one(in, held, INPUT_MAX_DT, netw, st, now);
    const double dt = std::min(untold, INPUT_MAX_DT);
    send_one(in, d, dt, netw, st, now);
    in->untold = goes_on ? untold - dt : 0.0;
    in->last_send_time = now;
}

void step(ClientInput *in, int d, int jump, NETWORK *netw, N_CLOCK_SYNC *cs, double now) {
    const double k = g_client_config.input_keepalive_ms / 1000.0;
    const int held = in->moving ? in->direction : -1;
    if (jump && netw && (in->last_jump_send_time == 0.0 || now - in->last_jump_send_time >= k)) {
        send_now(in, INPUT_DIR_JUMP, held, netw, cs, now);
        in->last_jump_send_time = now;
    }
    if (!jump) in->last_jump_send_time = 0.0;
    if (d >= 0 && in->moving && d == in->direction) {
        if (netw && now - in->last_send_time >= k) send_now(in, d, held, netw, cs, now);
        return;
    }
    if (d >= 0) {
        in->direction = d;
        in->moving = 1;
        if (netw) send_now(in, d, held, netw, cs, now);
        entity_manager_local_input(d, now);
        return;
    }
    if (in->moving) {
        if (netw) send_now(in, INPUT_DIR_STOP, held, netw, cs, now);
        in->moving = 0;
        entity_manager_local_input(INPUT_DIR_STOP, now);
    }
}

} // namespace

void client_input_init(ClientInput *in) {
    __n_assert(in, return);
    in->direction = 4;
    in->moving = 0;
    in->input_seq = 0;
    in->entity_id = -1;
    in->last_send_time = 0.0;
    in->last_jump_send_time = 0.0;
    in->untold = 0.0;
}

ClientInputKeys client_input_read_keys(const ALLEGRO_KEYBOARD_STATE *ks) {
    ClientInputKeys k{};
    if (!ks) return k;
    k.up = al_key_down(ks, ALLEGRO_KEY_UP) || al_key_down(ks, ALLEGRO_KEY_W);
    k.down = al_key_down(ks, ALLEGRO_KEY_DOWN) || al_key_down(ks, ALLEGRO_KEY_S);
    k.left = al_key_down(ks, ALLEGRO_KEY_LEFT) || al_key_down(ks, ALLEGRO_KEY_A);
    k.right = al_key_down(ks, ALLEGRO_KEY_RIGHT) || al_key_down(ks, ALLEGRO_KEY_D);
    k.jump = al_key_down(ks, ALLEGRO_KEY_SPACE);
    return k;
}

int client_input_direction_from_keys(const ClientInputKeys *k) {
    if (!k) return -1;
    if (k->right) return k->up ? 0 : (k->down ? 2 : 1);
    if (k->left && k->up) return 6;
    if (k->left && k->down) return 4;
    if (k->up) return 7;
    if (k->down) return 3;
    if (k->left) return 5;
    return -1;
}

void client_input_step_keys(ClientInput *in, const ClientInputKeys *keys, NETWORK *netw, N_CLOCK_SYNC *cs,
                            double now) {
    __n_assert(in, return);
    __n_assert(keys, return);
    step(in, client_input_direction_from_keys(keys), keys->jump, netw, cs, now);
}

void client_input_update(ClientInput *in, const ALLEGRO_KEYBOARD_STATE *ks, NETWORK *netw, N_CLOCK_SYNC *cs,
                         double now) {
    __n_assert(in, return);
    __n_assert(ks, return);
    ClientInputKeys k = client_input_read_keys(ks);
    client_input_step_keys(in, &k, netw, cs, now);
}

void client_input_force(ClientInput *in, int direction, NETWORK *netw, N_CLOCK_SYNC *cs, double now) {
    __n_assert(in, return);
    step(in, (direction >= 0 && direction <= 7) ? direction : -1, 0, netw, cs, now);
}

void client_input_set_entity_id(ClientInput *in, int entity_id) {
    __n_assert(in, return);
    in->entity_id = entity_id;
}

void client_input_set_position(ClientInput *in, int direction, float wx, float wy) {
    __n_assert(in, return);
    (void)wx;
    (void)wy;
    in->direction = direction;
}

void client_input_send_stop(ClientInput *in, NETWORK *netw, N_CLOCK_SYNC *cs, double now) {
    __n_assert(in, return);
    if (netw) send_now(in, INPUT_DIR_STOP, in->moving ? in->direction : -1, netw, cs, now);
}

int send_player_input(NETWORK *netw, int direction, uint32_t seq, double server_time, double dt) {
    if (!netw) return 0;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return 0;
    int ok = client_msg_begin(m, MSG_PLAYER_INPUT) && add_int_to_msg(m, direction) && add_int_to_msg(m, (int)seq) &&
             add_nb_to_msg(m, server_time) && add_nb_to_msg(m, dt);
    return client_msg_finish_send(netw, &m, ok);
}

int is_force_attack_held(const ALLEGRO_KEYBOARD_STATE *ks) {
    if (!ks) return 0;
    return (al_key_down(ks, ALLEGRO_KEY_LSHIFT) || al_key_down(ks, ALLEGRO_KEY_RSHIFT)) ? 1 : 0;
}
