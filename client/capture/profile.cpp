/* The capture mode's record: one sample of phase timings and draw counts
 * per drawn frame, then the CSV of every sample and the summary figures
 * (mean, interpolated percentiles, 1 % and 0.1 % lows, phase means). */
#include "capture/profile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "entity/entity_draw.h"         /* the entity callbacks' counters */
#include "render/world_buffer.h" /* g_frame_draw_calls */
#include "vaskoro/n_iso_draw.h"  /* the iso engine's pass counters */
#include "vaskoro/n_log.h"

// Collects one sample per frame while a capture runs, then writes a CSV and prints a summary.
// profile_init_capture allocates the samples and profile_start_recording opens the capture. Within
// a frame, the phase and iso calls add to the g_phase_ accumulators; profile_record_frame copies
// these into the next sample and clears them for the following frame. profile_dump_to reads the
// finished samples and profile_destroy frees them. Phase times are passed in microseconds, but
// profile_record_frame takes its time in seconds.
ProfileState g_profile;

// Accumulators for the current frame, added to rather than assigned, so a phase split into several
// pieces sums up. The g_phase_mr_ and g_phase_hud_ngui_ values are only copied and cleared here.
double g_phase_update_us, g_phase_world_us, g_phase_hud_us, g_phase_flip_us;
double g_phase_world_cb_us, g_phase_hud_ngui_us;
int g_phase_world_draws, g_phase_world_cb_draws, g_phase_hud_draws, g_phase_hud_ngui_draws;
double g_phase_iso_p1_us, g_phase_iso_p2_us, g_phase_iso_p3_us, g_phase_iso_setup_us;
double g_phase_mr_lightmap_us, g_phase_mr_objsetup_us, g_phase_mr_crosschunk_us;
double g_phase_mr_animtile_us, g_phase_mr_neighbor_us;

namespace {

/* The resident size is read at most this often (seconds). */
const double kRssPeriod = 1.0;

// The 20 columns must stay in the order of the fprintf arguments in profile_dump_to. The iso
// setup, animtile and neighbor times are left out and appear only in the printed summary.
const char kCsvHeader[] = "frame,frame_time_us,draw_calls,rss_kb,update_us,world_us,hud_us,flip_us,world_cb_us,"
                          "hud_ngui_us,world_draws,world_cb_draws,hud_draws,hud_ngui_draws,iso_p1_us,iso_p2_us,"
                          "iso_p3_us,mr_lightmap_us,mr_objsetup_us,mr_crosschunk_us";

/* The phase clock of the frame being drawn. */
struct PhaseClock {
    // The end of one phase is the start of the next, so a single mark serves both.
    double mark_us = 0;
    int mark_draws = 0;
    // Engine counters at profile_iso_begin, in the order setup, pass 1, pass 2, pass 3.
    double iso_before[4] = {0, 0, 0, 0};
};
PhaseClock g_clock;

void clear_phases(void) {
    g_phase_update_us = g_phase_world_us = g_phase_hud_us = g_phase_flip_us = 0;
    g_phase_world_cb_us = g_phase_hud_ngui_us = 0;
    g_phase_world_draws = g_phase_world_cb_draws = g_phase_hud_draws = g_phase_hud_ngui_draws = 0;
    g_phase_iso_p1_us = g_phase_iso_p2_us = g_phase_iso_p3_us = g_phase_iso_setup_us = 0;
    g_phase_mr_lightmap_us = g_phase_mr_objsetup_us = g_phase_mr_crosschunk_us = 0;
    g_phase_mr_animtile_us = g_phase_mr_neighbor_us = 0;
}

/* VmRSS of /proc/self/status in kB, 0 when it cannot be read. */
int read_rss_kb(void) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    int kb = 0;
    while (fgets(line, sizeof(line), f)) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            // atoi skips the blanks after the colon and stops at the unit, so "VmRSS:   51234 kB"
            // gives 51234.
            kb = atoi(line + 6);
            break;
        }
    }
    fclose(f);
    return kb;
}

/* Value at position (n - 1) p of sorted, interpolated towards the next. */
double percentile(const std::vector<double> &sorted, double p) {
    // Needs at least one value in ascending order. For 10, 20, 30, 40, 50 and p = 0.95 the
    // position is 4 x 0.95 = 3.8, giving 40 + 0.8 x (50 - 40) = 48.
    const size_t n = sorted.size();
    if (n == 1) return sorted[0];
    double pos = (double)(n - 1) * p;
    size_t lo = (size_t)std::floor(pos);
    // At the last position there is no next value to interpolate towards.
    if (lo + 1 >= n) return sorted[n - 1];
    return sorted[lo] + (pos - (double)lo) * (sorted[lo + 1] - sorted[lo]);
}

/* Mean of the slowest round(n frac) values (halves up), at least one. */
double low_mean(const std::vector<double> &sorted, double frac) {
    const size_t n = sorted.size();
    // With 300 frames, 1 % gives 3 values, while 0.1 % gives 0.3, which rounds to 0 and is raised
    // to 1: the single slowest frame.
    size_t k = (size_t)std::floor((double)n * frac + 0.5);
    k = std::clamp<size_t>(k, 1, n);
    double sum = 0;
    // Ascending order puts the slowest frames at the end. The result is a frame time, so a higher
    // low is worse.
    for (size_t i = n - k; i < n; i++) sum += sorted[i];
    return sum / (double)k;
}

} // namespace

int profile_init_capture(void) {
    if (!g_profile.enabled) return 0;
    // Lets a repeated init replace the earlier buffer; freeing null does nothing.
    free(g_profile.samples);
    g_profile.samples = (ProfileSample *)calloc((size_t)g_profile.target_frames, sizeof(ProfileSample));
    if (!g_profile.samples) {
        n_log(LOG_ERR, "profile: failed to allocate %d samples", g_profile.target_frames);
        // Switching the capture off turns the later phase, record and dump calls into no-ops, so
        // the caller can carry on without it.
        g_profile.enabled = 0;
        g_profile.sample_cap = 0;
        return 0;
    }
    g_profile.sample_cap = g_profile.target_frames;
    g_profile.sample_count = 0;
    profile_env_load();
    return 1;
}

void profile_start_recording(void) {
    // A second call during a recording changes nothing; without a successful profile_init_capture
    // there is no buffer and recording does not start.
    if (!g_profile.enabled || g_profile.recording || !g_profile.samples) return;
    g_profile.recording = 1;
    // 0 means no frame has ended yet; profile_record_frame then takes its first call as the
    // starting point.
    g_profile.last_frame_end = 0;
    g_profile.cached_rss_kb = g_profile.peak_rss_kb = read_rss_kb();
    clear_phases();
    n_log(LOG_INFO, "profile: recording started, target=%d frames", g_profile.target_frames);
}

int profile_record_frame(double now) {
    if (!g_profile.recording || !g_profile.samples) return 0;
    // A full buffer keeps answering 1 and is not written past its end.
    if (g_profile.sample_count >= g_profile.sample_cap) return 1;
    // A frame time needs two ends, so the first call only sets the base and discards what gathered
    // before it. Capturing 100 frames therefore takes 101 calls.
    if (g_profile.last_frame_end == 0) {
        g_frame_draw_calls = 0;
        g_profile.last_frame_end = now;
        g_profile.last_rss_sample_time = now; /* read at the start: the next read is due a second on */
        clear_phases();
        return 0;
    }
    ProfileSample &s = g_profile.samples[g_profile.sample_count];
    // Seconds to microseconds: ends 0.0167 s apart give 16700.
    s.frame_time_us = (now - g_profile.last_frame_end) * 1e6;
    g_profile.last_frame_end = now;
    // Reading /proc each frame would add to the times being measured, so the rows in between
    // repeat the cached size. The peak is therefore the highest of these readings.
    if (now - g_profile.last_rss_sample_time >= kRssPeriod) {
        g_profile.last_rss_sample_time = now;
        g_profile.cached_rss_kb = read_rss_kb();
        if (g_profile.cached_rss_kb > g_profile.peak_rss_kb) g_profile.peak_rss_kb = g_profile.cached_rss_kb;
    }
    s.draw_calls = g_frame_draw_calls;
    s.rss_kb = g_profile.cached_rss_kb;
    s.update_us = g_phase_update_us;
    s.world_us = g_phase_world_us;
    s.hud_us = g_phase_hud_us;
    s.flip_us = g_phase_flip_us;
    s.world_cb_us = g_phase_world_cb_us;
    s.hud_ngui_us = g_phase_hud_ngui_us;
    s.world_draws = g_phase_world_draws;
    s.world_cb_draws = g_phase_world_cb_draws;
    s.hud_draws = g_phase_hud_draws;
    s.hud_ngui_draws = g_phase_hud_ngui_draws;
    s.iso_p1_us = g_phase_iso_p1_us;
    s.iso_p2_us = g_phase_iso_p2_us;
    s.iso_p3_us = g_phase_iso_p3_us;
    s.iso_setup_us = g_phase_iso_setup_us;
    s.mr_lightmap_us = g_phase_mr_lightmap_us;
    s.mr_objsetup_us = g_phase_mr_objsetup_us;
    s.mr_crosschunk_us = g_phase_mr_crosschunk_us;
    s.mr_animtile_us = g_phase_mr_animtile_us;
    s.mr_neighbor_us = g_phase_mr_neighbor_us;
    g_frame_draw_calls = 0;
    // Must go back to 0 together with the draw counter. With a mark left at 120 and 30 new draws,
    // the next phase end would count 30 - 120 = -90.
    g_clock.mark_draws = 0;
    clear_phases();
    g_profile.sample_count++;
    // Already 1 on the call that fills the last slot, so the caller can stop without an extra
    // frame.
    return g_profile.sample_count >= g_profile.sample_cap ? 1 : 0;
}

// Clears out before checking the samples, so a 0 result with a valid out leaves all figures at
// zero.
int profile_compute_stats(const ProfileSample *samples, int n, ProfileStats *out) {
    if (!out) return 0;
    *out = ProfileStats{};
    if (!samples || n < 1) return 0;
    std::vector<double> t((size_t)n);
    double sum = 0, draws = 0;
    for (int i = 0; i < n; i++) {
        t[(size_t)i] = samples[i].frame_time_us / 1000.0;
        sum += t[(size_t)i];
        draws += samples[i].draw_calls;
    }
    // percentile, low_mean and the front and back reads below all rely on ascending order.
    std::sort(t.begin(), t.end());
    out->n = n;
    out->mean_ms = sum / n;
    out->p50_ms = percentile(t, 0.50);
    out->p95_ms = percentile(t, 0.95);
    out->p99_ms = percentile(t, 0.99);
    out->max_ms = t.back();
    out->min_ms = t.front();
    out->low1_ms = low_mean(t, 0.01);
    out->low01_ms = low_mean(t, 0.001);
    out->draws_per_frame = draws / n;
    return 1;
}

// Returns 1 only when the whole CSV was written. The summary is printed even if the file failed,
// as it is worked out from the samples in memory.
int profile_dump_to(FILE *out) {
    if (!out) out = stdout;
    if (!g_profile.enabled) return 0;
    const int n = g_profile.sample_count;
    if (n <= 0 || !g_profile.samples) {
        n_log(LOG_WARNING, "profile: no samples captured");
        return 0;
    }
    // An existing directory is the normal case. Any other error is only logged, and the fopen
    // below then decides whether there is a CSV.
    if (mkdir("logs", 0755) != 0 && errno != EEXIST)
        n_log(LOG_ERR, "profile: cannot create logs/: %s", strerror(errno));
    char path[64];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // Named by local time to the second; the result is 39 characters long and fits the buffer.
    strftime(path, sizeof(path), "logs/client_profile_%Y%m%d_%H%M%S.csv", &tmv);
    int written = 0;
    FILE *f = fopen(path, "w");
    if (!f) {
        n_log(LOG_ERR, "profile: failed to open %s for write", path);
    } else {
        // The first failed write clears ok, which ends the loop and leads to the warning instead
        // of the success line.
        bool ok = fprintf(f, "%s\n", kCsvHeader) > 0;
        for (int i = 0; i < n && ok; i++) {
            const ProfileSample &s = g_profile.samples[i];
            ok = fprintf(f, "%d,%.2f,%d,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%d,%d,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\n",
                         i, s.frame_time_us, s.draw_calls, s.rss_kb, s.update_us, s.world_us, s.hud_us, s.flip_us,
                         s.world_cb_us, s.hud_ngui_us, s.world_draws, s.world_cb_draws, s.hud_draws,
                         s.hud_ngui_draws, s.iso_p1_us, s.iso_p2_us, s.iso_p3_us, s.mr_lightmap_us,
                         s.mr_objsetup_us, s.mr_crosschunk_us) > 0;
        }
        // Output is buffered, so a full disk may show up only when fclose flushes the rest; its
        // result counts as part of the write.
        if (fclose(f) != 0) ok = false;
        if (!ok) {
            n_log(LOG_WARNING, "profile: write failed for %s", path);
        } else {
            n_log(LOG_INFO, "profile: wrote %d samples to %s", n, path);
            written = 1;
        }
    }

    ProfileStats st;
    profile_compute_stats(g_profile.samples, n, &st);
    /* per-frame means of the phases, ms */
    double upd = 0, world = 0, hud = 0, flip = 0, cb = 0, ngui = 0, wd = 0, cbd = 0, hd = 0, nd = 0;
    double p1 = 0, p2 = 0, p3 = 0, setup = 0, light = 0, objs = 0, cross = 0, anim = 0, neigh = 0;
    for (int i = 0; i < n; i++) {
        const ProfileSample &s = g_profile.samples[i];
        upd += s.update_us, world += s.world_us, hud += s.hud_us, flip += s.flip_us;
        cb += s.world_cb_us, ngui += s.hud_ngui_us;
        wd += s.world_draws, cbd += s.world_cb_draws, hd += s.hud_draws, nd += s.hud_ngui_draws;
        p1 += s.iso_p1_us, p2 += s.iso_p2_us, p3 += s.iso_p3_us, setup += s.iso_setup_us;
        light += s.mr_lightmap_us, objs += s.mr_objsetup_us, cross += s.mr_crosschunk_us;
        anim += s.mr_animtile_us, neigh += s.mr_neighbor_us;
    }
    // With 200 frames and a sum of 600000 µs, k is 1 / 200000 and the mean is 3 ms. Draw counts
    // have no unit to convert and are divided by n alone.
    const double k = 1.0 / (n * 1000.0); /* µs sums to per-frame ms */
    upd *= k, world *= k, hud *= k, flip *= k, cb *= k, ngui *= k;
    p1 *= k, p2 *= k, p3 *= k, setup *= k, light *= k, objs *= k, cross *= k, anim *= k, neigh *= k;
    wd /= n, cbd /= n, hd /= n, nd /= n;
    // What the world phase spent outside the iso engine: with world 8 ms, setup 1, passes 2, 3 and
    // 0.5, this is 1.5 ms. These remainders are not clamped, so they turn negative if the parts
    // add up to more than the whole.
    const double world_other = world - (setup + p1 + p2 + p3);
    const double misc = world_other - (light + objs + cross);
    fprintf(out,
            "[profile] N=%d  frame_time: mean=%.2fms p50=%.2fms p95=%.2fms p99=%.2fms max=%.2fms min=%.2fms  "
            "1%%-low=%.2fms 0.1%%-low=%.2fms  draws/frame=%.1f  peak_rss=%d kB  csv=%s\n",
            n, st.mean_ms, st.p50_ms, st.p95_ms, st.p99_ms, st.max_ms, st.min_ms, st.low1_ms, st.low01_ms,
            st.draws_per_frame, g_profile.peak_rss_kb, path);
    fprintf(out, "[profile] phase means: update=%.2fms world=%.2fms hud=%.2fms flip=%.2fms  (sum=%.2fms vs frame=%.2fms)\n",
            upd, world, hud, flip, upd + world + hud + flip, st.mean_ms);
    // Callback time is part of the world time, so terrain is what remains after taking it out. The
    // iso line below subtracts the same callbacks from pass 2.
    fprintf(out, "[profile] world breakdown: terrain=%.2fms callbacks=%.2fms  draws total=%.0f cb=%.0f terrain=%.0f\n",
            world - cb, cb, wd, cbd, wd - cbd);
    fprintf(out, "[profile] hud breakdown:   ngui=%.2fms direct=%.2fms     draws total=%.0f ngui=%.0f direct=%.0f\n",
            ngui, hud - ngui, hd, nd, hd - nd);
    fprintf(out,
            "[profile] iso passes:      setup=%.2fms p1_ground=%.2fms p2_elev+cb=%.2fms (lib_only=%.2fms cb=%.2fms) "
            "p3_ghost=%.2fms  world_other=%.2fms\n",
            setup, p1, p2, p2 - cb, cb, p3, world_other);
    fprintf(out, "[profile] world_other:     lightmap=%.2fms objsetup=%.2fms crosschunk=%.2fms misc=%.2fms\n", light,
            objs, cross, misc);
    fprintf(out, "[profile] misc:            animtile=%.2fms neighbor=%.2fms residual=%.2fms\n", anim, neigh,
            misc - anim - neigh);
    // Pushes the summary out now, even if out is a buffered file or pipe.
    fflush(out);
    return written;
}

void profile_dump(void) { profile_dump_to(stdout); }

void profile_destroy(void) {
    free(g_profile.samples);
    // Unlike a plain memset, explicit_bzero is not dropped by the optimiser, although the whole
    // struct is overwritten next.
    explicit_bzero(g_profile.pass, sizeof(g_profile.pass));
    g_profile = ProfileState{};
    // Its resting value is -1, not the default the reset above gives it, so it is set separately.
    g_profile.synth_move_dir = -1;
    g_clock = PhaseClock{};
    clear_phases();
    profile_env_forget();
}

// Sets the mark without recording anything. Call it before the first phase of a frame; after that,
// consecutive profile_phase_end calls are enough.
void profile_phase_begin(double now_us) {
    if (!g_profile.enabled) return;
    g_clock.mark_us = now_us;
    g_clock.mark_draws = g_frame_draw_calls;
}

void profile_phase_end(ProfilePhase p, double now_us) {
    if (!g_profile.enabled) return;
    const double dt = now_us - g_clock.mark_us;
    const int draws = g_frame_draw_calls - g_clock.mark_draws;
    // Moving the mark makes this end the start of the next phase: begin at 1000, UPDATE ended at
    // 3000 and WORLD at 9000 give 2000 and 6000 µs.
    g_clock.mark_us = now_us;
    g_clock.mark_draws = g_frame_draw_calls;
    switch (p) {
    case PROFILE_PHASE_UPDATE: g_phase_update_us += dt; break;
    case PROFILE_PHASE_WORLD:
        g_phase_world_us += dt;
        g_phase_world_draws += draws;
        g_phase_world_cb_us += g_entity_cb_us;
        g_phase_world_cb_draws += g_entity_cb_draws;
        // The callback counters run on across calls, so they are emptied once taken over; a second
        // WORLD end in the same frame would otherwise count them twice.
        g_entity_cb_us = 0;
        g_entity_cb_draws = 0;
        break;
    case PROFILE_PHASE_HUD:
        g_phase_hud_us += dt;
        g_phase_hud_draws += draws;
        break;
    // Draws made in the update and flip phases have no counter of their own and show only in the
    // frame's total.
    case PROFILE_PHASE_FLIP: g_phase_flip_us += dt; break;
    }
}

// Must come before the matching profile_iso_end. Only the growth between the two is counted, so
// the engine's counters need no reset.
void profile_iso_begin(void) {
    if (!g_profile.enabled) return;
    g_clock.iso_before[0] = n_iso_setup_us;
    g_clock.iso_before[1] = n_iso_pass1_us;
    g_clock.iso_before[2] = n_iso_pass2_us;
    g_clock.iso_before[3] = n_iso_pass3_us;
}

void profile_iso_end(void) {
    if (!g_profile.enabled) return;
    // Added rather than assigned, so several begin and end pairs in one frame sum up: a counter
    // going from 500 to 800 adds 300 µs.
    g_phase_iso_setup_us += n_iso_setup_us - g_clock.iso_before[0];
    g_phase_iso_p1_us += n_iso_pass1_us - g_clock.iso_before[1];
    g_phase_iso_p2_us += n_iso_pass2_us - g_clock.iso_before[2];
    g_phase_iso_p3_us += n_iso_pass3_us - g_clock.iso_before[3];
}
