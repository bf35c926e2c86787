/* Push and toggle buttons and checkboxes: their creators and the setters of
 * labels, glyphs, toggle state, key bindings and skin bitmaps. Clicks and
 * key presses reach them through event processing; drawing reads the
 * records as kept here. */
#include "n_gui_private.h"

namespace {

/* Glyphs 1..8 are the built-in shapes; 0 draws the label. */
constexpr int GLYPH_MAX = 8;
/* Modifier bits a binding may require: Shift, Ctrl, Alt, AltGr. */
constexpr int KEY_MODIFIER_MASK = 0x47;
/* Key sources a focus-only binding keeps. */
constexpr int KEY_SOURCES_MAX = 8;
// Shape value of a button drawn from its skin bitmaps. n_gui_button_set_state_bitmaps writes it
// over whatever shape the button had.
constexpr int SHAPE_BITMAP = 2;

// Finds a record by id and widget type together. Callers take null as "no such button" and then do
// nothing or return a default.
N_GUI_BUTTON_DATA *button(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_BUTTON_DATA>(ctx, id, N_GUI_TYPE_BUTTON);
}

N_GUI_CHECKBOX_DATA *checkbox(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_CHECKBOX_DATA>(ctx, id, N_GUI_TYPE_CHECKBOX);
}

}  // namespace

/* ---- buttons ---- */

int n_gui_add_button(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                     float h, int shape, N_GUI_CLICK_FN on_click, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_BUTTON, N_GUI_BUTTON_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *bd = static_cast<N_GUI_BUTTON_DATA *>(wd->data);
    n_gui_utf8_copy(bd->label, sizeof(bd->label), label);
    bd->shape = shape;
    bd->on_click = on_click;
    bd->user_data = user_data;
    // -1 ends the source list, the same mark n_gui_button_set_keycode_focused writes, so a new
    // button starts with an empty list.
    for (int &src : bd->key_sources) src = -1;
    return wd->id;
}

// Builds an ordinary button first and skins it afterwards; a failed creation hands its negative id
// straight back. The three bitmaps are kept as bare pointers, so they must stay alive as long as
// the button may be drawn.
int n_gui_add_button_bitmap(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y,
                            float w, float h, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                            ALLEGRO_BITMAP *active, N_GUI_CLICK_FN on_click, void *user_data) {
    int id = n_gui_add_button(ctx, window_id, label, x, y, w, h, SHAPE_BITMAP, on_click, user_data);
    if (id >= 0) n_gui_button_set_state_bitmaps(ctx, id, normal, hover, active);
    return id;
}

int n_gui_add_toggle_button(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y,
                            float w, float h, int shape, int initial, N_GUI_CLICK_FN on_click,
                            void *user_data) {
    int id = n_gui_add_button(ctx, window_id, label, x, y, w, h, shape, on_click, user_data);
    if (id < 0) return -1;
    N_GUI_BUTTON_DATA *bd = button(ctx, id);
    // A toggle button is a push button with this flag set; label, callback and key list were
    // already filled in by n_gui_add_button.
    bd->toggle_mode = 1;
    bd->toggled = initial ? 1 : 0;
    return id;
}

// Hands out the record's own buffer, not a copy: the caller must not free it, and a later
// n_gui_button_set_label changes the text behind the pointer.
const char *n_gui_button_get_label(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    return bd ? bd->label : nullptr;
}

void n_gui_button_set_label(N_GUI_CTX *ctx, int widget_id, const char *label) {
    __n_assert(ctx, return);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    // A null label keeps the present text; an empty string is the way to clear it.
    if (!bd || !label) return;
    n_gui_utf8_copy(bd->label, sizeof(bd->label), label);
    ctx->dirty = 1;
}

void n_gui_button_set_glyph(N_GUI_CTX *ctx, int widget_id, int glyph) {
    __n_assert(ctx, return);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    // A glyph out of range is ignored, not clamped: asking for 9 leaves the former glyph in place.
    if (!bd || glyph < 0 || glyph > GLYPH_MAX) return;
    bd->glyph = glyph;
    ctx->dirty = 1;
}

int n_gui_button_get_glyph(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    return bd ? bd->glyph : 0;
}

// Replaces all three bitmaps at once, so a null argument drops the one set before. The former
// shape is not remembered.
void n_gui_button_set_state_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *normal,
                                    ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *active) {
    __n_assert(ctx, return);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    if (!bd) return;
    bd->bitmap = normal;
    bd->bitmap_hover = hover;
    bd->bitmap_active = active;
    bd->shape = SHAPE_BITMAP;
    ctx->dirty = 1;
}

void n_gui_button_set_toggle_mode(N_GUI_CTX *ctx, int widget_id, int mode) {
    __n_assert(ctx, return);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    if (!bd) return;
    bd->toggle_mode = mode ? 1 : 0;
    // A button that leaves toggle mode also drops its pressed state; otherwise it would stay
    // toggled with no click able to release it.
    if (!bd->toggle_mode) bd->toggled = 0;
    ctx->dirty = 1;
}

// Sets the state directly, without calling on_click; any non-zero state is stored as 1.
void n_gui_button_set_toggled(N_GUI_CTX *ctx, int widget_id, int state) {
    __n_assert(ctx, return);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    if (!bd) return;
    bd->toggled = state ? 1 : 0;
    ctx->dirty = 1;
}

int n_gui_button_is_toggled(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    return bd ? bd->toggled : 0;
}

void n_gui_button_set_keycode(N_GUI_CTX *ctx, int widget_id, int keycode, int modifiers) {
    __n_assert(ctx, return);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    if (!bd) return;
    bd->keycode = keycode;
    // Bits outside the mask are dropped, so a binding never requires a modifier the mask does not
    // name: 0x48 is stored as 0x40.
    bd->key_modifiers = modifiers & KEY_MODIFIER_MASK;
}

// Binds a key as n_gui_button_set_keycode does, then marks the binding focus-only and records the
// widget ids it is limited to. A second call replaces the earlier list.
void n_gui_button_set_keycode_focused(N_GUI_CTX *ctx, int widget_id, int keycode, int modifiers,
                                      const int *sources, int count) {
    __n_assert(ctx, return);
    N_GUI_BUTTON_DATA *bd = button(ctx, widget_id);
    if (!bd) return;
    n_gui_button_set_keycode(ctx, widget_id, keycode, modifiers);
    bd->key_focus_only = 1;
    // A null list or a count of zero or less gives no sources, and a longer list is cut: 12 ids
    // keep the first 8.
    int n = sources && count > 0 ? (count < KEY_SOURCES_MAX ? count : KEY_SOURCES_MAX) : 0;
    for (int i = 0; i < n; i++) bd->key_sources[i] = sources[i];
    // The end mark is written only when there is room for it. With 8 sources the list fills all
    // its places, so a reader must stop at the eighth as well as at -1.
    if (n < KEY_SOURCES_MAX) bd->key_sources[n] = -1;
}

/* ---- checkboxes ---- */

int n_gui_add_checkbox(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                       float h, int checked, N_GUI_TOGGLE_FN on_toggle, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_CHECKBOX, N_GUI_CHECKBOX_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *cd = static_cast<N_GUI_CHECKBOX_DATA *>(wd->data);
    n_gui_utf8_copy(cd->label, sizeof(cd->label), label);
    // Stored as 0 or 1 whatever non-zero value came in, as in n_gui_checkbox_set_checked.
    cd->checked = checked ? 1 : 0;
    cd->on_toggle = on_toggle;
    cd->user_data = user_data;
    return wd->id;
}

int n_gui_checkbox_is_checked(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_CHECKBOX_DATA *cd = checkbox(ctx, widget_id);
    return cd ? cd->checked : 0;
}

// Changes the state without calling on_toggle, so a program can load a value without being told of
// its own change.
void n_gui_checkbox_set_checked(N_GUI_CTX *ctx, int widget_id, int checked) {
    __n_assert(ctx, return);
    N_GUI_CHECKBOX_DATA *cd = checkbox(ctx, widget_id);
    if (!cd) return;
    cd->checked = checked ? 1 : 0;
    ctx->dirty = 1;
}

void n_gui_checkbox_set_label(N_GUI_CTX *ctx, int widget_id, const char *label) {
    __n_assert(ctx, return);
    N_GUI_CHECKBOX_DATA *cd = checkbox(ctx, widget_id);
    if (!cd || !label) return;
    n_gui_utf8_copy(cd->label, sizeof(cd->label), label);
    ctx->dirty = 1;
}

// Points into the widget's record, as n_gui_button_get_label does: not to be freed, and rewritten
// by the next label change.
const char *n_gui_checkbox_get_label(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return nullptr);
    N_GUI_CHECKBOX_DATA *cd = checkbox(ctx, widget_id);
    return cd ? cd->label : nullptr;
}

// Keeps the three pointers without copying the bitmaps, and replaces all of them on each call.
// Unlike the other checkbox setters it logs an id that is not a checkbox.
void n_gui_checkbox_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *box,
                                ALLEGRO_BITMAP *box_checked, ALLEGRO_BITMAP *box_hover) {
    __n_assert(ctx, return);
    N_GUI_CHECKBOX_DATA *cd = checkbox(ctx, widget_id);
    if (!cd) {
        n_log(LOG_WARNING, "n_gui_checkbox_set_bitmaps: widget %d is not a checkbox", widget_id);
        return;
    }
    cd->box_bitmap = box;
    cd->box_checked_bitmap = box_checked;
    cd->box_hover_bitmap = box_hover;
    ctx->dirty = 1;
}
