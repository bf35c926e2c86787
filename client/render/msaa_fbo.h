/* The world pass's multisampled framebuffer: one colour renderbuffer of
 * the world buffer's size, drawn into during the pass and resolved into
 * the world buffer at its end. Re-created only when the size, the sample
 * count or the sRGB flag changes. Main thread, display's GL context. */
#ifndef VASKORO_CLIENT_RENDER_MSAA_FBO_H
#define VASKORO_CLIENT_RENDER_MSAA_FBO_H

#include <allegro5/allegro.h>

/* Makes sure a framebuffer of w x h with samples samples (clamped to the
 * driver's maximum, with one warning per call that clamps) and an sRGB or
 * plain colour format exists: 1 when one is ready (nothing is created when
 * it already matched). 0 after destroying any framebuffer when w or h is
 * below 1 or samples is at most 1, or when the framebuffer is incomplete
 * (logged); the world is then drawn into the world buffer directly. */
int msaa_fbo_ensure(int w, int h, int samples, int srgb);
/* Binds the framebuffer for drawing (when it exists with more than 1
 * sample) and remembers that the pass has it bound. */
void msaa_fbo_bind(void);
/* Binds it again while the pass has it bound: call after anything that
 * changed Allegro's target inside the pass. */
void msaa_fbo_rebind_if_bound(void);
/* Ends the binding and resolves the samples into target's framebuffer,
 * leaving target current. A binding lost before (a retarget that did not
 * rebind) is counted and logged for the first 5 frames, then every 600th. */
void msaa_fbo_resolve_to(ALLEGRO_BITMAP *target);
/* Deletes the framebuffer and renderbuffer. */
void msaa_fbo_destroy(void);
/* 1 when a framebuffer with more than 1 sample exists. */
int msaa_fbo_is_active(void);
/* The driver's GL_MAX_SAMPLES as read by the first msaa_fbo_ensure (0
 * before). */
int msaa_fbo_max_samples(void);

#endif
