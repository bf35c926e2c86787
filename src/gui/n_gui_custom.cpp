/* The two caller-driven widgets: images (a caller-owned bitmap in one of
 * three scale modes) and custom widgets, whose drawing, pointer input and
 * clean-up are the caller's callbacks. */
#include "n_gui_private.h"

// Creates image and custom widgets and hands mouse input to a custom widget's callback. Both add
// functions store the caller's pointers in the new widget's data and return its id, or -1 when no
// widget could be made. The setters find that data again by id and widget type, and do nothing
// when the lookup fails. Mouse input enters through _custom_mouse, which packs it into one event
// for on_mouse.
int n_gui_add_image(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                    ALLEGRO_BITMAP *bitmap, int scale_mode) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_IMAGE, N_GUI_IMAGE_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *im = static_cast<N_GUI_IMAGE_DATA *>(wd->data);
    im->bitmap = bitmap;
    im->scale_mode = scale_mode;
    return wd->id;
}

void n_gui_image_set_bitmap(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *bitmap) {
    __n_assert(ctx, return);
    N_GUI_IMAGE_DATA *im = _widget_data<N_GUI_IMAGE_DATA>(ctx, widget_id, N_GUI_TYPE_IMAGE);
    if (!im) return;
    im->bitmap = bitmap;
    ctx->dirty = 1;
}

int n_gui_add_custom(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                     N_GUI_CUSTOM_DRAW draw, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_CUSTOM, N_GUI_CUSTOM_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    cd->draw = draw;
    cd->user_data = user_data;
    return wd->id;
}

// The mouse callback has its own user pointer, apart from the one n_gui_add_custom takes with the
// draw callback.
void n_gui_custom_set_mouse(N_GUI_CTX *ctx, int widget_id, N_GUI_CUSTOM_MOUSE on_mouse,
                            void *mouse_user_data) {
    __n_assert(ctx, return);
    N_GUI_CUSTOM_DATA *cd = _widget_data<N_GUI_CUSTOM_DATA>(ctx, widget_id, N_GUI_TYPE_CUSTOM);
    if (!cd) return;
    cd->on_mouse = on_mouse;
    cd->mouse_user_data = mouse_user_data;
}

void n_gui_custom_set_destroy(N_GUI_CTX *ctx, int widget_id, N_GUI_DESTROY_FN destroy) {
    __n_assert(ctx, return);
    N_GUI_CUSTOM_DATA *cd = _widget_data<N_GUI_CUSTOM_DATA>(ctx, widget_id, N_GUI_TYPE_CUSTOM);
    if (cd) cd->destroy = destroy;
}

// Returns the callback's own result, or 0 when the widget is not a custom one or has no on_mouse.
int _custom_mouse(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int type, int button, float x, float y, int dz) {
    if (!ctx || !wd || wd->type != N_GUI_TYPE_CUSTOM || !wd->data) return 0;
    auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
    if (!cd->on_mouse) return 0;
    // The event lives on this stack frame, so the callback must copy what it wants to keep.
    N_GUI_MOUSE_EVENT ev;
    ev.type = type;
    ev.button = button;
    ev.x = x;
    ev.y = y;
    ev.dz = dz;
    ev.modifiers = n_gui_get_key_modifiers(ctx);
    return cd->on_mouse(wd->id, &ev, cd->mouse_user_data);
}
