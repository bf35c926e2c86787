/* Snapshot ring of one remote entity: the last 16 timed positions the
 * server sent, sampled a little behind the estimated server time with a
 * delay that follows how regularly snapshots arrive. Plain record, no
 * allocation, no logging; main thread only. */
#ifndef VASKORO_CLIENT_STATE_INTERP_BUFFER_H
#define VASKORO_CLIENT_STATE_INTERP_BUFFER_H

#include <stdint.h>

#define INTERP_BUFFER_SIZE 16

/* Why the ring last restarted (InterpBuffer.last_reset). */
enum {
    INTERP_RESET_NONE = 0,
    INTERP_RESET_SEED = 1,
    INTERP_RESET_EXPLICIT = 2,
    INTERP_RESET_DISCONTINUITY = 3,
    INTERP_RESET_STALE = 4
};

/* A jump longer than this (tiles) between snapshots restarts the ring. */
#define INTERP_DISCONTINUITY_TILES 3.0f
/* A snapshot this much older (ms) than the newest means the server clock
 * went back: restart. Smaller negative gaps are late repeats: ignored. */
#define INTERP_STALE_GAP_MS 1000
/* Delay without any gap measured yet, and the adaptive formula's terms. */
#define INTERP_DEFAULT_DELAY_MS 150.0f
#define INTERP_DELAY_BASE_MS 40.0f
#define INTERP_DELAY_GAP_FACTOR 1.5f
#define INTERP_GAP_EMA_KEEP 0.85f

typedef struct InterpSnap {
    uint32_t t_ms; /* server time, ms (wraps) */
    float wx, wy, wz;
    uint8_t direction; /* 0..7 */
    uint8_t anim_state;
} InterpSnap;

typedef struct InterpBuffer {
    InterpSnap ring[INTERP_BUFFER_SIZE];
    int count;            /* 0..16 */
    int head;             /* index of the newest */
    uint8_t last_reset;   /* INTERP_RESET_* */
    float last_reset_tiles;
    float gap_ema_ms;     /* smoothed gap between snapshot times */
} InterpBuffer;

/* Empties the ring (reason explicit). NULL is ignored. */
void interp_buffer_reset(InterpBuffer *b);

/* The ring holds exactly this snapshot (reason seed). NULL is ignored. */
void interp_buffer_seed(InterpBuffer *b, uint32_t t_ms, int direction, int anim_state, float x, float y,
                        float z);

/* Adds a snapshot: late repeats are ignored, a clock that went back or a
 * jump over 3 tiles restarts the ring with it, otherwise it becomes the
 * newest (the oldest is overwritten when 16 are held). Returns why this
 * push restarted a held ring (INTERP_RESET_STALE or _DISCONTINUITY), else
 * INTERP_RESET_NONE (also for NULL, which is ignored). */
int interp_buffer_push(InterpBuffer *b, uint32_t t_ms, int direction, int anim_state, float x, float y,
                        float z);

/* Keeps only the newest snapshot. NULL is ignored. */
void interp_buffer_keep_latest(InterpBuffer *b);

/* Render delay in ms: 150 before any gap is known, else 40 + 1.5 x the
 * average gap; raised to min_ms, then cut to max_ms (the maximum wins when
 * they cross). 0 for NULL. */
float interp_buffer_delay_ms(const InterpBuffer *b, float min_ms, float max_ms);

/* Writes the position at server_ms - delay_ms into *out (between two
 * snapshots interpolated with the older one's facing; before all of them
 * the oldest, after the newest the newest, never extrapolated): 1. 0 with
 * *out untouched for an empty ring or NULL arguments. */
int interp_buffer_sample(const InterpBuffer *b, InterpSnap *out, double server_ms, float delay_ms);

/* The 32-bit snapshot clock value of a millisecond time: wraps modulo 2^32
 * through a 64-bit integer (a plain cast of a negative or huge double to
 * an unsigned is undefined); non-finite times give 0. */
uint32_t interp_ms_to_u32(double ms);

#endif
