/* Server clock estimation: request/reply exchanges go in, an eased estimate of
 * server time for any local instant comes out. Knows nothing of messages. */
#include "vaskoro/n_clock_sync.h"

#include <algorithm>
#include <cmath>

#include "vaskoro/n_common.h"

/* Offset shown at local time now: the target, or the smoothstep from the
 * previous offset towards it during the easing window. */
static double clock_sync_effective_offset(const N_CLOCK_SYNC *cs, double now) {
    if (cs->offset_prev == cs->estimated_offset) return cs->estimated_offset;
    double u = (now - cs->offset_change_time) / N_CLOCK_SYNC_EASE_TIME;
    if (u >= 1.0) return cs->estimated_offset;
    if (u <= 0.0) return cs->offset_prev;
    return cs->offset_prev + (cs->estimated_offset - cs->offset_prev) * u * u * (3.0 - 2.0 * u);
}

/* Median of the held RTTs; sorts a copy so the ring keeps slot order. */
static double clock_sync_median_rtt(const N_CLOCK_SYNC *cs) {
    double sorted[N_CLOCK_SYNC_SAMPLES];
    /* sample_count is a public field: never trust it past the ring's size. */
    int n = std::clamp(cs->sample_count, 0, N_CLOCK_SYNC_SAMPLES);
    if (n == 0) return 0.0;
    std::copy(cs->rtt_samples, cs->rtt_samples + n, sorted);
    std::sort(sorted, sorted + n);
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

/* Writes one sample into the ring, retargets on the lowest RTT and refreshes
 * the median. Shared by real exchanges and seeds. */
static void clock_sync_store_sample(N_CLOCK_SYNC *cs, double offset, double rtt, double local_now) {
    cs->offset_samples[cs->sample_index] = offset;
    cs->rtt_samples[cs->sample_index] = rtt;
    cs->sample_index = (cs->sample_index + 1) % N_CLOCK_SYNC_SAMPLES;
    if (cs->sample_count < N_CLOCK_SYNC_SAMPLES) cs->sample_count++;

    /* Strictly smaller only: on equal RTTs the lowest slot wins, whatever its age. */
    int best = 0;
    for (int i = 1; i < cs->sample_count; i++) {
        if (cs->rtt_samples[i] < cs->rtt_samples[best]) best = i;
    }
    double target = cs->offset_samples[best];
    if (target != cs->estimated_offset) {
        /* Start from what is shown now, so an easing under way continues
         * smoothly instead of jumping back to its start. */
        cs->offset_prev = clock_sync_effective_offset(cs, local_now);
        cs->offset_change_time = local_now;
        cs->estimated_offset = target;
    }
    cs->estimated_rtt = clock_sync_median_rtt(cs);
}

N_CLOCK_SYNC *n_clock_sync_new(void) {
    N_CLOCK_SYNC *cs = NULL;
    Malloc(cs, N_CLOCK_SYNC, 1);
    __n_assert(cs, return NULL);
    cs->last_sync_time = N_CLOCK_SYNC_NEVER_SENT;
    return cs;
}

void n_clock_sync_delete(N_CLOCK_SYNC **cs) {
    __n_assert(cs, return);
    Free(*cs);
}

int n_clock_sync_process_response(N_CLOCK_SYNC *cs, double client_send_time, double server_time,
                                  double local_now) {
    __n_assert(cs, return FALSE);
    /* The reply's times come from the server. A NaN would pass both RTT checks
     * (its comparisons are false), could hold the target while in the ring and
     * breaks the median sort. */
    if (!std::isfinite(client_send_time) || !std::isfinite(server_time) ||
        !std::isfinite(local_now)) {
        n_log(LOG_ERR,
              "n_clock_sync: non-finite time (send=%.4f server=%.4f now=%.4f), ignoring sample",
              client_send_time, server_time, local_now);
        return FALSE;
    }
    double rtt = local_now - client_send_time;
    if (rtt < 0.0) {
        n_log(LOG_ERR, "n_clock_sync: negative RTT (%.4f), ignoring sample", rtt);
        return FALSE;
    }
    if (rtt > N_CLOCK_SYNC_MAX_RTT) {
        n_log(LOG_WARNING, "n_clock_sync: absurd RTT (%.4f > %.1f), ignoring sample", rtt,
              N_CLOCK_SYNC_MAX_RTT);
        return FALSE;
    }
    /* The server's reading is taken to lie at the middle of the exchange. */
    double offset = server_time + rtt / 2.0 - local_now;
    if (cs->synthetic) {
        /* The first real exchange replaces the seed entirely. */
        cs->sample_index = 0;
        cs->sample_count = 0;
        cs->synthetic = 0;
    }
    clock_sync_store_sample(cs, offset, rtt, local_now);
    n_log(LOG_DEBUG, "n_clock_sync: sample %d, offset=%.4f rtt=%.4f (best offset=%.4f median rtt=%.4f)",
          cs->sample_count, offset, rtt, cs->estimated_offset, cs->estimated_rtt);
    return TRUE;
}

void n_clock_sync_seed(N_CLOCK_SYNC *cs, double offset, double rtt) {
    __n_assert(cs, return);
    /* The seed comes from a server message: a non-finite value would poison
     * every server time handed out until the ring forgets it. */
    if (!std::isfinite(offset) || !std::isfinite(rtt)) {
        n_log(LOG_ERR, "n_clock_sync: non-finite seed (offset=%.4f rtt=%.4f), ignoring", offset,
              rtt);
        return;
    }
    if (rtt < 0.0) rtt = 0.0;
    cs->sample_index = 0;
    cs->sample_count = 0;
    clock_sync_store_sample(cs, offset, rtt, 0.0);
    /* In force at once: no easing from whatever was shown before. */
    cs->offset_prev = cs->estimated_offset;
    cs->offset_change_time = 0.0;
    cs->synthetic = 1;
    n_log(LOG_DEBUG, "n_clock_sync: seeded offset=%.4f (synthetic rtt=%.4f)", offset, rtt);
}

double n_clock_sync_server_time(const N_CLOCK_SYNC *cs, double local_now) {
    __n_assert(cs, return local_now);
    return local_now + clock_sync_effective_offset(cs, local_now);
}

int n_clock_sync_should_send(const N_CLOCK_SYNC *cs, double local_now) {
    __n_assert(cs, return FALSE);
    double interval = (cs->synthetic || cs->sample_count < N_CLOCK_SYNC_STEADY_COUNT)
                          ? N_CLOCK_SYNC_FAST_INTERVAL
                          : N_CLOCK_SYNC_STEADY_INTERVAL;
    return (local_now - cs->last_sync_time >= interval) ? TRUE : FALSE;
}

void n_clock_sync_mark_sent(N_CLOCK_SYNC *cs, double local_now) {
    __n_assert(cs, return);
    cs->last_sync_time = local_now;
}
