/* The capture mode's record: whether frame capture runs, and what it has
 * recorded. Other modules read `enabled` to keep their own statistics only
 * while capturing. Main thread only. */
#ifndef VASKORO_CLIENT_PROFILE_H
#define VASKORO_CLIENT_PROFILE_H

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

#endif
