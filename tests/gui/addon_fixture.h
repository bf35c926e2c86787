/* What the GUI add-on tests share: a pointer event handed straight to a
 * custom widget's handler (fractions of a pixel matter to the curve and the
 * wheel, and the handler's result says whether the widget consumed it), and
 * a 320 x 240 memory bitmap as drawing target whose pixels the tests read. */
#ifndef VASKORO_TEST_GUI_ADDON_FIXTURE_H
#define VASKORO_TEST_GUI_ADDON_FIXTURE_H

#include <allegro5/allegro.h>

#include <cmath>

#include "gui_fixture.h"

namespace gui_test {

/* Event types of a custom widget's handler. */
enum { CM_PRESS = 1, CM_RELEASE = 2, CM_MOVE = 3, CM_DRAG = 4, CM_WHEEL = 5 };

/* The widget's handler result for one event at widget-local (x, y); -1
 * when the widget has no handler. */
inline int custom_mouse(N_GUI_CTX *ctx, int id, int type, int button, float x, float y, int dz = 0) {
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    if (!wd || wd->type != N_GUI_TYPE_CUSTOM) return -1;
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    if (!cd->on_mouse) return -1;
    N_GUI_MOUSE_EVENT ev{type, button, x, y, dz, 0};
    return cd->on_mouse(id, &ev, cd->mouse_user_data);
}

/* A memory bitmap made the drawing target, cleared to black, with the
 * identity transform; the previous target comes back on destruction. */
class MemoryCanvas {
  public:
    explicit MemoryCanvas(int w = 320, int h = 240) {
        al_store_state(&saved_, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_TRANSFORM | ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp_ = al_create_bitmap(w, h);
        al_set_target_bitmap(bmp_);
        ALLEGRO_TRANSFORM id;
        al_identity_transform(&id);
        al_use_transform(&id);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    ~MemoryCanvas() {
        al_restore_state(&saved_);
        al_destroy_bitmap(bmp_);
    }
    MemoryCanvas(const MemoryCanvas &) = delete;
    MemoryCanvas &operator=(const MemoryCanvas &) = delete;
    ALLEGRO_BITMAP *bitmap() const { return bmp_; }

  private:
    ALLEGRO_STATE saved_;
    ALLEGRO_BITMAP *bmp_ = nullptr;
};

/* A colour as 0..255 channels. */
struct Rgb {
    int r, g, b;
};
inline Rgb rgb_of(ALLEGRO_COLOR c) {
    unsigned char r, g, b;
    al_unmap_rgb(c, &r, &g, &b);
    return {r, g, b};
}
inline ::testing::AssertionResult near_rgb(ALLEGRO_BITMAP *bmp, float x, float y, Rgb want, int tol = 3) {
    Rgb got = rgb_of(al_get_pixel(bmp, static_cast<int>(x), static_cast<int>(y)));
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << got.r << "," << got.g << ","
                                         << got.b << " not " << want.r << "," << want.g << "," << want.b;
}

}  // namespace gui_test

#endif
