/* World buffer life cycle and the world pass frame order (see
 * world_buffer.h). */
#include "render/world_buffer.h"

#include <cmath>

#include "core/client_config.h"
#include "gfx/sprite.h"
#include "render/cam_snap.h"
#include "render/msaa_fbo.h"
#include "render/sprite_atlas.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "vaskoro/n_iso_draw.h"
#include "vaskoro/n_log.h"

// The world is drawn into an offscreen buffer of the virtual size times the supersample factor,
// then drawn scaled onto the target that was current before. world_pass_begin settles camera snap
// and jitter, rebuilds the buffers if needed, and records in s_pass what world_pass_end needs to
// resolve, blend and place the picture. If begin returns 0, no pass is open and the caller's
// target is unchanged. world_render_startup connects sprite loading and primitive colours to this
// pipeline through hooks, which world_render_shutdown removes.
int g_frame_draw_calls = 0;

ALLEGRO_BITMAP *g_world_buffer = nullptr;
int g_world_buffer_w = 0, g_world_buffer_h = 0;
// The settings the buffer was made under; a difference from the current ones makes
// world_pass_begin rebuild it.
int g_world_buffer_msaa = -1, g_world_buffer_srgb = -1;

namespace {

/* What the pass needs at its end. */
struct Pass {
    // Set only once begin has everything ready, so an end without a successful begin does nothing.
    int open = 0;
    ALLEGRO_BITMAP *previous = nullptr;
    float cam_x = 0, cam_y = 0, zoom = 1;
    int virtual_w = 0, virtual_h = 0;
    int supersample = 1;
} s_pass;

int _supersample(void) {
    int ss = g_client_config.render_supersample;
    // Limits the factor to 1..4: 0 becomes 1 and 8 becomes 4.
    return ss < 1 ? 1 : (ss > 4 ? 4 : ss);
}

void _destroy_buffer(void) {
    if (g_world_buffer)
        al_destroy_bitmap(g_world_buffer);
    g_world_buffer = nullptr;
    g_world_buffer_w = g_world_buffer_h = 0;
    g_world_buffer_msaa = g_world_buffer_srgb = -1;
}

} // namespace

void world_render_startup(void) {
    sprite_set_strip_loaded_hook(srgb_promote_bitmap);
    // The atlas starts empty before its pack hook is installed, since init forgets any pages.
    sprite_atlas_init();
    sprite_set_strip_pack_hook(sprite_atlas_pack_strip);
    iso_set_primitive_color_filter(srgb_design_to_linear_color);
    iso_set_line_jitter_compensation(td59_taa_line_jitter);
    if (srgb_is_enabled())
        n_log(LOG_INFO, "sRGB: render_srgb=1 — sprite textures upload as GL_SRGB8_ALPHA8; world buffer is an sRGB "
                        "FBO; the entire world-render block runs under GL_FRAMEBUFFER_SRGB; untextured colors + "
                        "tints are linearised at the source. See docs/rendering.md.");
    // These flags affect only bitmaps created later, so startup must run before sprites load. The
    // linear minification also serves the world buffer when it is drawn down in size.
    int flags = al_get_new_bitmap_flags() | ALLEGRO_MIN_LINEAR;
    if (taa_is_enabled()) {
        flags |= ALLEGRO_MAG_LINEAR;
        sprite_atlas_set_mag_linear(1);
        n_log(LOG_INFO, "render_taa=1 — sprite MAG filter set to LINEAR (TAA needs sub-pixel rasterization)");
    }
    al_set_new_bitmap_flags(flags);
}

void world_render_shutdown(void) {
    // Hooks go first, so no strip loaded from here on is packed into destroyed pages. Cached
    // strips that are atlas views must be gone before this call.
    sprite_set_strip_pack_hook(nullptr);
    sprite_set_strip_loaded_hook(nullptr);
    iso_set_primitive_color_filter(nullptr);
    iso_set_line_jitter_compensation(nullptr);
    sprite_atlas_shutdown();
}

int world_pass_begin(float cam_x, float cam_y, float zoom, int virtual_w, int virtual_h) {
    cam_snap_begin_frame(cam_x, cam_y, zoom);
    // The jitter is added to the snapped camera, so the snap must be worked out first.
    taa_begin_frame();
    const int ss = _supersample();
    // A virtual size of 1280 x 720 at factor 2 makes a 2560 x 1440 buffer.
    const int w = virtual_w * ss, h = virtual_h * ss;
    const int samples = g_client_config.render_msaa_samples;
    const int srgb = srgb_is_enabled();
    if (w < 1 || h < 1)
        return 0;
    if (!g_world_buffer || g_world_buffer_w != w || g_world_buffer_h != h || g_world_buffer_msaa != samples ||
        g_world_buffer_srgb != srgb) {
        _destroy_buffer();
        g_world_buffer = al_create_bitmap(w, h);
        if (!g_world_buffer) {
            n_log(LOG_ERR, "world buffer: al_create_bitmap(%dx%d) failed — drawing the world unbuffered", w, h);
            return 0;
        }
        srgb_promote_bitmap(g_world_buffer);
        g_world_buffer_w = w;
        g_world_buffer_h = h;
        g_world_buffer_msaa = samples;
        g_world_buffer_srgb = srgb;
    }
    /* Returns at once when nothing changed; a failure leaves the pass
     * drawing into the buffer itself. */
    msaa_fbo_ensure(w, h, samples, srgb);
    if (taa_is_enabled())
        taa_ensure_buffer(g_world_buffer);

    s_pass.open = 1;
    s_pass.previous = al_get_target_bitmap();
    s_pass.cam_x = cam_x;
    s_pass.cam_y = cam_y;
    s_pass.zoom = zoom;
    s_pass.virtual_w = virtual_w;
    s_pass.virtual_h = virtual_h;
    s_pass.supersample = ss;

    al_set_target_bitmap(g_world_buffer);
    // Setting the Allegro target binds that bitmap's own framebuffer, so this has to come after
    // it.
    msaa_fbo_bind();
    srgb_world_begin();
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    if (ss > 1)
        al_scale_transform(&t, (float)ss, (float)ss);
    // Applied after the scale, so the shift is 2 buffer pixels at any factor; world_pass_end takes
    // it off again.
    al_translate_transform(&t, 0, 2);
    al_use_transform(&t);
    al_clear_to_color(al_map_rgba(0, 0, 0, 255));
    return 1;
}

void world_pass_end(void) {
    if (!s_pass.open)
        return;
    s_pass.open = 0;
    // Resolve comes before the history blend, which reads and writes the world buffer. Both run
    // with sRGB writes still on.
    msaa_fbo_resolve_to(g_world_buffer);
    taa_composite_and_save(g_world_buffer);
    ALLEGRO_BITMAP *dest = s_pass.previous ? s_pass.previous : al_get_backbuffer(al_get_current_display());
    if (dest)
        al_set_target_bitmap(dest);
    // What the snap left out is made up here: zoom 2, cam_x 50.2 and g_cam_snap_x 100 give dx 0.4.
    // Vertically the 2 buffer pixels are 2 / supersample virtual ones, so the same numbers at
    // factor 2 give dy -0.6.
    const float dx = s_pass.zoom * s_pass.cam_x - g_cam_snap_x;
    const float dy = s_pass.zoom * s_pass.cam_y - g_cam_snap_y - 2.0f / (float)s_pass.supersample;
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_BLENDER);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    al_draw_tinted_scaled_bitmap(g_world_buffer, al_map_rgba_f(1, 1, 1, 1), 0, 0, (float)g_world_buffer_w,
                                 (float)g_world_buffer_h, dx, dy, (float)s_pass.virtual_w,
                                 (float)s_pass.virtual_h, 0);
    al_restore_state(&st);
    g_frame_draw_calls++;
    // Switched off only after the final draw: sampling the sRGB buffer yields linear values, which
    // must be encoded on the way out or the picture turns too dark.
    srgb_world_end();
}

void world_buffer_invalidate(void) {
    // All three are dropped together; the next world_pass_begin finds no buffer and makes them
    // anew as the settings require.
    _destroy_buffer();
    taa_destroy();
    msaa_fbo_destroy();
}

void apply_render_scale_transform(ALLEGRO_DISPLAY *display) {
    if (!display)
        return;
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_backbuffer(display);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    if (g_render_scale > 1)
        al_scale_transform(&t, (float)g_render_scale, (float)g_render_scale);
    // Allegro keeps the transform with the target bitmap, so it stays on the backbuffer after the
    // caller's target is restored.
    al_use_transform(&t);
    al_restore_state(&st);
}
