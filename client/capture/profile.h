/* client/capture/ is the capture mode, from its command-line options and
 * its login to the per-frame timings the drawing modules feed and the CSV
 * it writes.
 *
 * The capture mode: started from the command line, it logs in by itself,
 * records one sample of timings per drawn frame until a frame count is
 * reached, writes the samples as CSV and a summary to standard output, and
 * the client exits. Other modules read `enabled` to keep their own
 * statistics only while capturing. Main thread only. */
#ifndef VASKORO_CLIENT_PROFILE_H
#define VASKORO_CLIENT_PROFILE_H

#include <stdio.h>

/* Frames recorded when none (or a non-positive count) is given, and the
 * most a run may ask for (each sample is ~150 bytes, allocated at once). */
#define PROFILE_DEFAULT_FRAMES 600
#define PROFILE_MAX_FRAMES 1000000
#define PROFILE_DEFAULT_SEED 42u
/* The walking direction taken when --profile-move has no usable value, and
 * the click offset taken when --profile-clickto has none or 0. */
#define PROFILE_DEFAULT_MOVE_DIR 2
#define PROFILE_DEFAULT_CLICK_DX (-20)
/* A click offset is kept within this many tiles, so floor(x) + offset
 * cannot overflow an int. */
#define PROFILE_CLICK_DX_LIMIT 100000
/* How many frame numbers VASKORO_SCREENSHOT_FRAME may list. */
#define PROFILE_SCREENSHOT_FRAMES_MAX 16
/* The camera drift is kept within this many pixels per frame. */
#define PROFILE_DRIFT_LIMIT 10000.0
/* Seconds in the world before the synthetic movement starts and the motion
 * statistics are reset (so the world-entry settling is not measured). */
#define PROFILE_SYNTH_DELAY_S 2.0

/* One drawn frame's timings. */
typedef struct ProfileSample {
    double frame_time_us;
    int draw_calls;
    int rss_kb;
    double update_us, world_us, hud_us, flip_us, world_cb_us, hud_ngui_us;
    int world_draws, world_cb_draws, hud_draws, hud_ngui_draws;
    double iso_p1_us, iso_p2_us, iso_p3_us, iso_setup_us;
    double mr_lightmap_us, mr_objsetup_us, mr_crosschunk_us, mr_animtile_us, mr_neighbor_us;
} ProfileSample;

typedef struct ProfileState {
    int enabled;
    int target_frames;
    unsigned int seed;
    char user[33];
    char pass[65];
    int synth_move_dir;
    int synth_click_dx;
    ProfileSample *samples; /* owned, sample_cap entries */
    int sample_count, sample_cap;
    int recording;
    double last_frame_end;
    double last_rss_sample_time;
    int cached_rss_kb, peak_rss_kb;
} ProfileState;

/* The one capture record; zero (off) until capture mode is set up. */
extern ProfileState g_profile;

/* Phase accumulators of the frame being drawn, cleared after each sample.
 * The draw tick adds its phases; the world drawing adds the callbacks' and
 * the map renderer's shares while `g_profile.enabled`. Times in µs. */
extern double g_phase_update_us, g_phase_world_us, g_phase_hud_us, g_phase_flip_us;
extern double g_phase_world_cb_us, g_phase_hud_ngui_us;
extern int g_phase_world_draws, g_phase_world_cb_draws, g_phase_hud_draws, g_phase_hud_ngui_draws;
extern double g_phase_iso_p1_us, g_phase_iso_p2_us, g_phase_iso_p3_us, g_phase_iso_setup_us;
extern double g_phase_mr_lightmap_us, g_phase_mr_objsetup_us, g_phase_mr_crosschunk_us;
extern double g_phase_mr_animtile_us, g_phase_mr_neighbor_us;

/* Scans argv[1..argc-1] left to right for the capture options ("--profile"
 * [N], "--profile-move" [D], "--profile-clickto" [X], "--profile-user",
 * "--profile-pass", "--profile-seed"); other arguments are skipped. The
 * password is named, never given: "env:NAME" or "file:PATH" (first line of
 * a file nobody but its owner may read). Returns 1 when capture mode is on;
 * a missing user or password, or a password source that fails, logs at ERR
 * and leaves it off. Resets g_profile first (samples are not freed: call
 * profile_destroy before a second parse). NULL argv or entries are skipped. */
int profile_parse_args(int argc, const char *const *argv);

/* srand(seed) when capture mode is on, so runs draw the same random numbers. */
void profile_seed_rng(void);

/* Allocates target_frames zeroed samples and reads the capture variables
 * (profile_env_load). 1, or 0 after logging "profile: failed to allocate %d
 * samples" with capture mode turned off. */
int profile_init_capture(void);

/* On entering the world: starts recording once and reads the resident
 * size. No effect when off or before profile_init_capture. */
void profile_start_recording(void);

/* After each flip: stores one sample of the frame that ended at now
 * (seconds) and clears the phase accumulators. The first call after the
 * start only sets the origin. Returns 1 when the buffer is full (the loop
 * ends), else 0; 0 when not recording. */
int profile_record_frame(double now);

/* Frame-time figures of a run, in ms (draws per frame and peak kB aside). */
typedef struct ProfileStats {
    int n;
    double mean_ms, p50_ms, p95_ms, p99_ms, max_ms, min_ms, low1_ms, low01_ms;
    double draws_per_frame;
} ProfileStats;

/* The figures over n samples (n >= 1): percentiles interpolated at
 * (n - 1) p on the sorted frame times, lows as the mean of the slowest
 * round(n p) frames (at least 1). 0 for n < 1 or NULL (out zeroed), else 1. */
int profile_compute_stats(const ProfileSample *samples, int n, ProfileStats *out);

/* Writes "logs/client_profile_%Y%m%d_%H%M%S.csv" (relative to the working
 * directory, "logs" made when missing) and prints the "[profile]" summary
 * lines to out (stdout when NULL). Nothing but a warning when off or empty.
 * Returns 1 when the file was written whole, else 0 (logged). */
int profile_dump_to(FILE *out);
/* profile_dump_to(stdout). */
void profile_dump(void);

/* Frees the samples and turns capture mode off; the password is wiped. */
void profile_destroy(void);

/* ---- per-frame helpers of the draw and logic ticks ---- */

/* Phases of a drawn frame, in the order they run. */
typedef enum { PROFILE_PHASE_UPDATE = 0, PROFILE_PHASE_WORLD, PROFILE_PHASE_HUD, PROFILE_PHASE_FLIP } ProfilePhase;

/* Starts the phase clock of a frame at now_us (µs) with the current draw
 * count. No effect when capture mode is off. */
void profile_phase_begin(double now_us);
/* Ends phase p at now_us: adds the time since the previous mark and the
 * growth of g_frame_draw_calls to the phase's accumulators. The world
 * phase also takes over the entity callbacks' own counters (zeroed). */
void profile_phase_end(ProfilePhase p, double now_us);
/* Around the map draw: the iso engine's pass counters are sampled before,
 * and their growth added to the iso pass accumulators after. */
void profile_iso_begin(void);
void profile_iso_end(void);

/* Parses "VASKORO_SCREENSHOT_FRAME"'s form: up to 16 comma-separated
 * non-negative frame numbers into out. Returns how many were kept; bad
 * entries (and those past 16) are logged and skipped. NULL reads as empty. */
int profile_parse_frame_list(const char *text, int out[PROFILE_SCREENSHOT_FRAMES_MAX]);
/* Parses a drift variable: a decimal number ('.' whatever the locale) in
 * pixels per frame. 0 for NULL or empty; text that is not a finite number
 * in -PROFILE_DRIFT_LIMIT..PROFILE_DRIFT_LIMIT is logged and gives 0. */
double profile_parse_drift(const char *text, const char *name);

/* Reads the three capture variables from the environment once (later calls
 * do nothing until profile_destroy). */
void profile_env_load(void);
/* 1 once for each listed frame number that sample_count reaches (at most
 * one per call), else 0. Needs profile_env_load. */
int profile_screenshot_due(int sample_count);
/* The camera drift per frame, pixels (0, 0 when unset). */
void profile_cam_drift(double *dx, double *dy);

/* Forgets the environment readings and the once-only decisions below, so
 * the next run reads them afresh (profile_destroy calls it). */
void profile_env_forget(void);

/* The synthetic walking direction since_entry seconds after world entry:
 * synth_move_dir after PROFILE_SYNTH_DELAY_S, -1 before or when none. */
int profile_synth_direction(double since_entry);
/* 1 exactly once, when a synthetic click is due (a click offset and no
 * direction, more than PROFILE_SYNTH_DELAY_S in the world, connected and
 * the local entity active); the goal tile goes to *tx, *ty and the INFO
 * line "profile-clickto: ..." is logged. The caller sends MSG_MOVE_TO. */
int profile_synth_click_due(double since_entry, int connected, int local_active, float wx, float wy, int *tx,
                            int *ty);
/* Whether a full capture may end the run: always, unless a click is to be
 * made; then only once it was made and its walk has settled (marker_active
 * 0: the marker went off at the tile, or the walk was refused, or the
 * player died or was moved by keys). So the run covers the whole walk
 * however fast or slowly its frames come. */
int profile_click_settled(int marker_active);
/* 1 exactly once, when the motion statistics are to be reset (more than
 * PROFILE_SYNTH_DELAY_S in the world while recording). */
int profile_motion_reset_due(double since_entry);

#endif
