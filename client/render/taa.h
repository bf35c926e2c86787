/* Temporal anti-aliasing of the world pass: a moving camera is jittered by
 * a sub-pixel offset per frame (eight Halton points in turn), and each
 * frame is blended with a history bitmap, an exponential moving average of
 * the jittered frames. A still camera is never jittered, so the history
 * converges to the sharp picture. Main thread, display's GL context. */
#ifndef VASKORO_CLIENT_RENDER_TAA_H
#define VASKORO_CLIENT_RENDER_TAA_H

#include <allegro5/allegro.h>

/* The jitter sequence: Halton (2, 3) points 1..8 less 0.5. */
extern const float k_jitter[8][2];
/* Jittered frames so far. */
extern unsigned g_taa_frame_index;

/* 1 while render_taa is on. */
int taa_is_enabled(void);
/* After cam_snap_begin_frame: this frame's jitter (0 for a still camera or
 * with TAA off), added to g_cam_snap_x / _y. */
void taa_begin_frame(void);
/* This frame's jitter; either pointer may be NULL. */
void taa_get_current_jitter(float *x, float *y);
/* The same, shaped as the iso engine's line-jitter compensation hook. */
void td59_taa_line_jitter(float *x, float *y);
/* Keeps a history bitmap of the world buffer's size (made, promoted to
 * sRGB and cleared to opaque black when it must be made): 1, or 0 when the
 * buffer has no size or the history cannot be made (logged; no TAA this
 * frame). */
int taa_ensure_buffer(ALLEGRO_BITMAP *world_buffer);
/* With TAA on: blends the history into world_buffer at the history weight
 * (render_taa_history_weight, at most 0.5; none at 0), then copies the
 * result into the history. Target and blender are left as they were. */
void taa_composite_and_save(ALLEGRO_BITMAP *world_buffer);
/* Destroys the history. */
void taa_destroy(void);
/* GL_LINEAR (linear 1) or GL_NEAREST magnification for bmp's texture. */
void taa_bitmap_set_mag_linear(ALLEGRO_BITMAP *bmp, int linear);

#endif
