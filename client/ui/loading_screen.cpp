/* The loading screen: picture, band, label, bar and caption. */
#include "loading_screen.h"

#include <allegro5/allegro_primitives.h>

#include <stdio.h>

#include "asset_root.h"
#include "ui/frame_present.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_gui.h"

// Paints one whole loading frame per call, back to front: a flat colour, the picture if one is
// loaded, a dark band, then the label and the bar. The picture and its attempt mark are shared
// state that loading_screen_init fills and loading_screen_destroy resets; rendering only reads the
// picture, so it also works without one. Both progress hooks go through loading_screen_render and
// then present the frame, whereas a direct caller of the render has to present it.
ALLEGRO_BITMAP *g_loading_bg = nullptr;
// Kept apart from the pointer so that a failed load is remembered too: mark set and picture null
// means no second try and no second warning.
int g_loading_bg_tried = 0;

void loading_screen_init(void) {
    if (g_loading_bg || g_loading_bg_tried) return;
    g_loading_bg_tried = 1;
    char path[1280];
    g_loading_bg = al_load_bitmap(asset_root_package_path(LOADING_SCREEN_IMAGE, path, sizeof(path)));
    if (!g_loading_bg) n_log(LOG_WARNING, "loading_screen: %s not found — using flat background", path);
}

void loading_screen_destroy(void) {
    if (g_loading_bg) al_destroy_bitmap(g_loading_bg);
    g_loading_bg = nullptr;
    g_loading_bg_tried = 0;
}

void loading_screen_caption(int done, int total, char *out, size_t size) {
    int d = done < 0 ? 0 : done > total ? total : done;
    snprintf(out, size, "%d / %d", d, total);
}

void loading_screen_render(ALLEGRO_FONT *font, int w_i, int h_i, const char *label, int done, int total) {
    const float w = (float)w_i, h = (float)h_i, cy = h * 0.5f;
    const bool has_label = label && label[0];
    const bool has_bar = total >= 1;
    al_clear_to_color(al_map_rgb(16, 16, 24));
    if (g_loading_bg) {
        float iw = (float)al_get_bitmap_width(g_loading_bg), ih = (float)al_get_bitmap_height(g_loading_bg);
        if (iw > 0 && ih > 0) {
            // The larger ratio covers the view and the excess is cropped evenly: 800x600 on
            // 1600x900 gives 2 and 1.5, so s is 2 and the 1600x1200 result starts at y = -150.
            float s = w / iw > h / ih ? w / iw : h / ih;
            al_draw_scaled_bitmap(g_loading_bg, 0, 0, iw, ih, (w - s * iw) / 2, (h - s * ih) / 2, s * iw, s * ih, 0);
        }
    }
    if (!has_label && !has_bar) return;
    al_draw_filled_rectangle(0, cy - 48, w, has_bar ? cy + 44 : cy + 4, al_map_rgba(0, 0, 0, 150));
    if (has_label && font)
        n_gui_draw_text(font, al_map_rgb(225, 225, 225), w * 0.5f, cy - 32, ALLEGRO_ALIGN_CENTRE, label);
    if (!has_bar) return;
    const float bw = 0.6f * w, x = 0.5f * (w - bw);
    int d = done < 0 ? 0 : done > total ? total : done;
    al_draw_filled_rectangle(x, cy + 8, x + bw, cy + 24, al_map_rgb(40, 40, 50));
    if (d > 0) al_draw_filled_rectangle(x, cy + 8, x + ((float)d / (float)total) * bw, cy + 24, al_map_rgb(120, 180, 220));
    al_draw_rectangle(x, cy + 8, x + bw, cy + 24, al_map_rgb(180, 180, 200), 1);
    if (font) {
        char caption[32];
        loading_screen_caption(done, total, caption, sizeof caption);
        n_gui_draw_text(font, al_map_rgb(190, 190, 200), w * 0.5f, cy + 30, ALLEGRO_ALIGN_CENTRE, caption);
    }
}

void loading_screen_draw_progress(const char *label, int done, int total, void *context) {
    LoadingProgressCtx *c = static_cast<LoadingProgressCtx *>(context);
    if (!c || !c->display || !c->font) return;
    al_set_target_backbuffer(c->display);
    // Raising total to 1 keeps the bar and caption on screen when the amount of work is unknown:
    // done 0 of 0 reads "0 / 1".
    loading_screen_render(c->font, c->w, c->h, label && label[0] ? label : "Loading", done, total < 1 ? 1 : total);
    client_present_frame();
}

void loading_screen_sync_frame(ALLEGRO_FONT *font, int w, int h, const char *label, int done, int total) {
    loading_screen_render(font, w, h, label, done, total);
    client_present_frame();
}
