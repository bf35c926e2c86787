/* The world buffer: the world (map, entities, items, particles,
 * projectiles) is drawn off-screen, optionally supersampled, multisampled
 * (msaa_fbo.h), in linear light (srgb.h) and temporally anti-aliased
 * (taa.h), then scaled onto the back buffer with the camera's sub-pixel
 * remainder. world_render_startup is the client's one start-up call;
 * world_pass_begin / world_pass_end bracket the world drawing of a frame
 * in the fixed order the parts above need. Main thread. */
#ifndef VASKORO_CLIENT_RENDER_WORLD_BUFFER_H
#define VASKORO_CLIENT_RENDER_WORLD_BUFFER_H

#include <allegro5/allegro.h>

#include "render/render_scale.h" /* g_render_scale */

/* The current frame's draw-call count, which every drawing primitive of
 * the world and the interface adds to. */
extern int g_frame_draw_calls;

/* The buffer and what it was made for; -1 in the last two forces the next
 * frame to make it again. */
extern ALLEGRO_BITMAP *g_world_buffer;
extern int g_world_buffer_w, g_world_buffer_h;
extern int g_world_buffer_msaa, g_world_buffer_srgb;

/* Once the display exists: installs the sRGB loaded hook and the atlas
 * pack hook (after sprite_atlas_init), the iso engine's colour filter and
 * line-jitter hooks, logs the sRGB mode, and gives every bitmap created
 * from then on linear minification (and, with TAA, linear magnification,
 * logged). Cannot fail. */
void world_render_startup(void);

/* Undoes world_render_startup when the world ends, once no sprite holds a
 * view into the atlas: the hooks removed and the atlas pages destroyed, so
 * nothing loaded later (a next run, on another display or another Allegro)
 * packs onto pages that went with this one. Cannot fail. */
void world_render_shutdown(void);

/* Starts the world pass of a frame: camera snap and jitter, the buffer at
 * virtual size x supersample (re-made on a change of size, samples or sRGB
 * flag), the multisampled framebuffer, the TAA history, then targets the
 * buffer under MSAA and sRGB with the supersample scale and 2 buffer pixels
 * down, cleared to black. 1 when the world is to be drawn now; 0 when no
 * buffer could be made (logged), and then the target is left as it was and
 * the caller draws the world straight onto it. */
int world_pass_begin(float cam_x, float cam_y, float zoom, int virtual_w, int virtual_h);
/* Ends the pass begun with 1: resolves the samples, blends the TAA history,
 * targets what was current before and draws the buffer at virtual size
 * with the camera's sub-pixel remainder (jitter removed), then ends sRGB
 * writes. The target's transform is left as it was. */
void world_pass_end(void);

/* Destroys the buffer, the history and the multisampled framebuffer; the
 * next frame makes all three again (display resize). */
void world_buffer_invalidate(void);

/* Gives the display's back buffer a transform scaling by g_render_scale
 * (identity at 1), leaving the current target as it was. */
void apply_render_scale_transform(ALLEGRO_DISPLAY *display);

#endif
