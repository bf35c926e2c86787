/* Temporal anti-aliasing (see taa.h). */
#include "render/taa.h"

#include <allegro5/allegro_opengl.h>

#include "core/client_config.h"
#include "render/cam_snap.h"
#include "render/srgb.h"
#include "vaskoro/n_log.h"

// Each frame runs in three steps: taa_begin_frame picks a jitter and adds it to the camera snap,
// taa_ensure_buffer matches the history to the world buffer, and taa_composite_and_save blends the
// two after the world is drawn. The history holds the blended result, not the raw frame, so older
// frames fade by the history weight each time. The jitter stays readable for the whole frame.
const float k_jitter[8][2] = {{0.0f, -0.167f},   {-0.25f, 0.167f},  {0.25f, -0.389f}, {-0.375f, -0.056f},
                              {0.125f, 0.278f},  {-0.125f, -0.278f}, {0.375f, 0.056f}, {-0.438f, 0.389f}};
// Wrapping is harmless: the unsigned range is a multiple of 8, so the sequence carries on without
// a jump.
unsigned g_taa_frame_index = 0;

namespace {
ALLEGRO_BITMAP *g_taa_prev = nullptr;
int g_taa_prev_w = 0, g_taa_prev_h = 0;
float g_taa_cur_jitter_x = 0, g_taa_cur_jitter_y = 0;
} // namespace

int taa_is_enabled(void) { return g_client_config.render_taa != 0; }

void taa_begin_frame(void) {
    // Cleared before the early return, so a still camera reports 0 and not the jitter of the last
    // moving frame.
    g_taa_cur_jitter_x = g_taa_cur_jitter_y = 0;
    if (!taa_is_enabled() || cam_snap_is_stationary())
        return;
    const float *j = k_jitter[g_taa_frame_index % 8];
    // Only jittered frames advance the index; after a stop the sequence resumes at the next point.
    g_taa_frame_index++;
    g_taa_cur_jitter_x = j[0];
    g_taa_cur_jitter_y = j[1];
    g_cam_snap_x += j[0];
    g_cam_snap_y += j[1];
}

void taa_get_current_jitter(float *x, float *y) {
    if (x)
        *x = g_taa_cur_jitter_x;
    if (y)
        *y = g_taa_cur_jitter_y;
}

void td59_taa_line_jitter(float *x, float *y) { taa_get_current_jitter(x, y); }

void taa_destroy(void) {
    if (g_taa_prev)
        al_destroy_bitmap(g_taa_prev);
    g_taa_prev = nullptr;
    g_taa_prev_w = g_taa_prev_h = 0;
}

int taa_ensure_buffer(ALLEGRO_BITMAP *world_buffer) {
    if (!world_buffer)
        return 0;
    const int w = al_get_bitmap_width(world_buffer), h = al_get_bitmap_height(world_buffer);
    if (w < 1 || h < 1)
        return 0;
    // The history survives as long as the size matches; any other size drops it, since pixels are
    // blended one to one.
    if (g_taa_prev && g_taa_prev_w == w && g_taa_prev_h == h)
        return 1;
    taa_destroy();
    g_taa_prev = al_create_bitmap(w, h);
    if (!g_taa_prev) {
        n_log(LOG_WARNING, "taa: al_create_bitmap(%dx%d) failed — TAA disabled this frame", w, h);
        return 0;
    }
    g_taa_prev_w = w;
    g_taa_prev_h = h;
    srgb_promote_bitmap(g_taa_prev);
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(g_taa_prev);
    // A new bitmap's contents are undefined, and the first blend would mix them into the picture.
    al_clear_to_color(al_map_rgba(0, 0, 0, 255));
    al_restore_state(&st);
    return 1;
}

void taa_composite_and_save(ALLEGRO_BITMAP *world_buffer) {
    if (!taa_is_enabled() || !world_buffer || !g_taa_prev)
        return;
    // The current frame always keeps at least half the weight. At 0.25, history 0.8 and current
    // 0.4 blend to 0.5.
    float w = g_client_config.render_taa_history_weight;
    if (w > 0.5f)
        w = 0.5f;
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    if (w > 0) {
        al_set_target_bitmap(world_buffer);
        ALLEGRO_TRANSFORM saved, identity;
        al_copy_transform(&saved, al_get_current_transform());
        al_identity_transform(&identity);
        // The world pass leaves its supersample scale and 2 pixel shift on this buffer; under them
        // the history would land off its pixels.
        al_use_transform(&identity);
        /* Colour: w x history + (1 - w) x current. The buffer's alpha stays
         * as it is: blended too it would fall below 1 and the next frame's
         * history would weigh less than w. */
        al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ZERO,
                                ALLEGRO_ONE);
        // The source alpha is the history's alpha times w, so the weight is exact only while the
        // history is opaque.
        al_draw_tinted_bitmap(g_taa_prev, al_map_rgba_f(1, 1, 1, w), 0, 0, 0);
        al_use_transform(&saved);
    }
    al_set_target_bitmap(g_taa_prev);
    // One and zero replace the old history outright, alpha included. This also runs at weight 0,
    // so the history stays current.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap(world_buffer, 0, 0, 0);
    al_restore_state(&st);
}

void taa_bitmap_set_mag_linear(ALLEGRO_BITMAP *bmp, int linear) {
    if (!bmp || (al_get_bitmap_flags(bmp) & ALLEGRO_MEMORY_BITMAP))
        return;
    const GLuint tex = al_get_opengl_texture(bmp);
    if (!tex)
        return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Views of one texture share this setting.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
}
