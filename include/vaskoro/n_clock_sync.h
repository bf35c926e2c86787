/* Vaskoro network engine: server clock estimation from timed request/reply
 * exchanges. Keeps the last eleven exchanges, targets the offset of the one
 * with the smallest round trip and eases every change of target in over one
 * second, so the server time a caller sees never jumps. Times are seconds. */
#ifndef VASKORO_N_CLOCK_SYNC_H
#define VASKORO_N_CLOCK_SYNC_H

/* Number of exchanges kept in the ring. */
#define N_CLOCK_SYNC_SAMPLES 11
/* A round trip longer than this (seconds) is refused as absurd; exactly this
 * long is still taken. */
#define N_CLOCK_SYNC_MAX_RTT 10.0
/* Length (seconds) of the easing from one target offset to the next. */
#define N_CLOCK_SYNC_EASE_TIME 1.0
/* Request intervals (seconds): fast while seeded or with few samples, slow once
 * N_CLOCK_SYNC_STEADY_COUNT real samples are held. */
#define N_CLOCK_SYNC_FAST_INTERVAL 0.5
#define N_CLOCK_SYNC_STEADY_INTERVAL 3.0
#define N_CLOCK_SYNC_STEADY_COUNT 5
/* last_sync_time of a fresh estimator: the first request is due at once for
 * any local time of -2.5 s or later. */
#define N_CLOCK_SYNC_NEVER_SENT (-3.0)

/* One estimator, used by one thread (the client's main loop). */
typedef struct N_CLOCK_SYNC {
    double offset_samples[N_CLOCK_SYNC_SAMPLES]; /* ring of offsets (server - local) */
    double rtt_samples[N_CLOCK_SYNC_SAMPLES];    /* RTT of the same slot's exchange */
    int sample_index;                            /* next slot to write, 0..10 */
    int sample_count;                            /* filled slots, 0..11 */
    double estimated_offset;                     /* target: offset of the lowest-RTT slot */
    double estimated_rtt;                        /* median of the held RTTs */
    double last_sync_time;                       /* local time of the last request sent */
    int synthetic;                               /* 1 while the only sample is a seeded one */
    double offset_prev;                          /* offset shown when the target last changed */
    double offset_change_time;                   /* local time of that change */
} N_CLOCK_SYNC;

/* A fresh estimator: no samples, first request due at once. NULL on allocation
 * failure (logged). The caller owns it and frees it with n_clock_sync_delete. */
N_CLOCK_SYNC *n_clock_sync_new(void);

/* Frees *cs and sets it to NULL. A NULL cs or *cs is logged and harmless. */
void n_clock_sync_delete(N_CLOCK_SYNC **cs);

/* Feeds one exchange: the local send time echoed by the server, the server's
 * time and the local receive time. TRUE when the sample was taken; FALSE, logged
 * and with nothing changed, for a negative RTT, an RTT above 10 s, a non-finite
 * time or a NULL cs. */
int n_clock_sync_process_response(N_CLOCK_SYNC *cs, double client_send_time, double server_time,
                                  double local_now);

/* Restarts the estimator from a known offset, in force at once (no easing),
 * as its one synthetic sample (sample_count 1); a negative rtt counts as 0.
 * A non-finite offset or rtt, or a NULL cs, is logged and changes nothing. */
void n_clock_sync_seed(N_CLOCK_SYNC *cs, double offset, double rtt);

/* Estimated server time at local time local_now (local_now + the eased
 * offset). Cannot fail; a NULL cs is logged and gives local_now. */
double n_clock_sync_server_time(const N_CLOCK_SYNC *cs, double local_now);

/* TRUE when the next request is due at local_now (0.5 s after the last one
 * while seeded or below 5 samples, else 3.0 s). FALSE for a NULL cs (logged). */
int n_clock_sync_should_send(const N_CLOCK_SYNC *cs, double local_now);

/* Records that a request left at local_now; the estimator never does this by
 * itself. A NULL cs is logged and ignored. */
void n_clock_sync_mark_sent(N_CLOCK_SYNC *cs, double local_now);

#endif
