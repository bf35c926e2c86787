/* The key/value table: rows of text entries, a checkbox and buttons in one
 * window, laid out against the window's size with column shares that two
 * split-pane dividers move. Rows never give their widgets back: a removed
 * row's slot is hidden and reused by the next added row. */
#include "vaskoro/n_gui_kvtable.h"

#include <algorithm>
#include <cstring>

#include "n_gui_private.h"

namespace {

// Sizes in pixels at the window size the table was created with; layout() multiplies them by its
// horizontal or vertical scale, so they are not final screen sizes.
constexpr float HEADER_HEIGHT = 20;
constexpr float LABEL_W = 100;
constexpr float LABEL_H = 18;
constexpr float CELL_GAP = 6;     /* between fixed cells */
// Taken off on both sides of a border, so two neighbouring text columns stand 10 px apart at scale
// 1.
constexpr float HALF_GAP = 5;     /* each side of a column border */
constexpr float CELL_INSET = 4;   /* cell height below the row pitch */
constexpr float MIN_COL_PX = 40;  /* narrowest text column */
// Upper bound on what the minimum widths of the shown text columns may claim together, so some
// share is left to move in a window too narrow for 40 px columns.
constexpr float MAX_MIN_SHARE = 0.9f;
constexpr float ADD_W = 30;
/* Button glyphs of the toolkit. */
constexpr int GLYPH_UP = 1, GLYPH_DOWN = 2, GLYPH_ADD = 5, GLYPH_REMOVE = 7, GLYPH_DUPLICATE = 8;
// Bit tested in a window's detach_flags: with it set, a window in its own native display scales
// the table vertically as well.
constexpr int DETACH_RESCALE = 0x2;

bool valid_slot(const N_GUI_KVTABLE *kv, int slot) { return kv && slot >= 0 && slot < kv->nb_rows; }

// The buttons carry only the table as user data, so a click is traced back to its slot by widget
// id. Removed rows are searched too, since their widgets keep their ids; -1 means the id is none
// of the row buttons.
int slot_of_widget(const N_GUI_KVTABLE *kv, int widget_id) {
    for (int i = 0; i < kv->nb_rows; i++) {
        const N_GUI_KV_ROW &r = kv->rows[i];
        if (r.remove_id == widget_id || r.up_id == widget_id || r.down_id == widget_id || r.dup_id == widget_id)
            return i;
    }
    return -1;
}

/* The active slots in slot order; their number. */
int active_slots(const N_GUI_KVTABLE *kv, int *out) {
    // out must hold N_GUI_KV_MAX_ROWS entries. Slot order is also the order on screen, so a
    // position in out is the visible row number: with slot 1 of 0..3 removed, out is 0, 2, 3.
    int n = 0;
    for (int i = 0; i < kv->nb_rows; i++)
        if (kv->rows[i].active) out[n++] = i;
    return n;
}

// A hidden widget keeps its old rectangle, so callers may pass dummy coordinates for it. Sizes are
// raised to 1 px because the column arithmetic can give zero or negative widths in a tiny window.
void place(N_GUI_KVTABLE *kv, int id, bool shown, float x, float y, float w, float h) {
    n_gui_set_widget_visible(kv->ctx, id, shown ? 1 : 0);
    if (shown) n_gui_widget_set_rect(kv->ctx, id, x, y, std::max(1.0f, w), std::max(1.0f, h));
}

void hide_row(N_GUI_KVTABLE *kv, const N_GUI_KV_ROW &r) {
    for (int id : {r.key_id, r.value_id, r.desc_id, r.enabled_id, r.remove_id, r.up_id, r.down_id, r.dup_id})
        n_gui_set_widget_visible(kv->ctx, id, 0);
}

// Recomputes every rectangle from the current window size, the shown columns and the shares in
// col_frac. It adds nothing up from earlier calls except the clamped shares it writes back, so
// calling it again with nothing changed is harmless.
void layout(N_GUI_KVTABLE *kv) {
    N_GUI_CTX *ctx = kv->ctx;
    N_GUI_WINDOW *win = n_gui_get_window(ctx, kv->window_id);
    if (!win) return;
    float W = win->w, H = win->h;
    // Scale against the size at creation; a window created with no width is taken as unscaled
    // instead of dividing by zero.
    float sx = kv->init_win_w > 0 ? W / kv->init_win_w : 1;
    // Heights follow the window only under the scaling policy or in a rescaling native display.
    // Otherwise a taller window leaves the rows at their given height while widths still follow
    // sx.
    bool vscale = (win->resize_policy == N_GUI_POLICY_SCALE || (win->native && (win->detach_flags & DETACH_RESCALE))) &&
                  kv->init_win_h > 0;
    float sy = vscale ? H / kv->init_win_h : 1;
    float d = CELL_GAP * sx, pad_x = kv->padding * sx, pad_y = kv->padding * sy;
    // The checkbox and button cells are as wide as a row is high less the inset: a row height of
    // 24 gives 20 px at scale 1. The width goes by sx and the height by sy, so the cells are
    // square only while both scales agree.
    float c = std::max(1.0f, kv->row_height * sx - CELL_INSET * sx);
    float r = kv->row_height * sy, l = std::max(1.0f, r - CELL_INSET * sy);
    float label_h = std::max(1.0f, LABEL_H * sy), header_h = kv->header_height * sy;
    // T is what remains for the text columns. With W 600, padding 8, row height 24 and scale 1,
    // the checkbox and the remove button take 26 each: 600 - 16 - 26 - 26 = 532. Row actions take
    // another 78 and leave 454.
    float T = W - 2 * pad_x - (kv->show_enabled ? c + d : 0) - (d + c) - (kv->show_actions ? 3 * (c + d) : 0);
    T = std::max(0.0f, T);
    float E = pad_x + T;
    int k = 1 + kv->show_value + kv->show_desc;
    // Shares fit one column count only, so a change of count starts again from equal shares.
    // Swapping the value column for the description keeps the count at 2 and so keeps the user's
    // split.
    if (kv->frac_cols != k) {
        for (int j = 0; j < 3; j++) kv->col_frac[j] = j < k ? 1.0f / static_cast<float>(k) : 0;
        kv->frac_cols = k;
    }
    // The 40 px minimum as a share of T: 40 / 532 is about 0.075. With T at 100 it would be 0.4,
    // and three of those exceed 0.9, so each column's minimum drops to 0.3.
    float m0 = T > 0 ? MIN_COL_PX * sx / T : 0.1f;
    if (m0 * static_cast<float>(k) > MAX_MIN_SHARE) m0 = MAX_MIN_SHARE / static_cast<float>(k);
    float u = HALF_GAP * sx;
    float cx[3] = {pad_x, 0, 0}, cw[3] = {T, 0, 0};
    // Borders between columns as shares of T from its left edge; 1 means that the border is not in
    // use.
    float b1 = 1, b2 = 1;
    float *f = kv->col_frac;
    if (k == 3) {
        // The second border is settled first because the first is then held a minimum width to the
        // left of it. Capping it at 1 - m0 keeps the description's minimum.
        b2 = std::min(1 - m0, f[0] + f[1]);
        b1 = std::min(b2 - m0, std::max(m0, f[0]));
        // The clamped shares are stored, so the dividers and the next layout start from what is
        // really shown.
        f[0] = b1, f[1] = b2 - b1, f[2] = 1 - b2;
        cx[1] = pad_x + b1 * T + u, cx[2] = pad_x + b2 * T + u;
        // The middle column gives up space at both of its borders, the outer ones at one. With T
        // 532 and equal shares the widths are about 172, 167 and 172, and the two gaps of 10 fill
        // the rest.
        cw[0] = b1 * T - u, cw[1] = (b2 - b1) * T - 2 * u, cw[2] = (1 - b2) * T - u;
    } else if (k == 2) {
        // With two columns m0 is at most 0.45, so the lower and upper bounds can't cross.
        b1 = std::min(1 - m0, std::max(m0, f[0]));
        f[0] = b1, f[1] = 1 - b1;
        cx[1] = pad_x + b1 * T + u;
        cw[0] = b1 * T - u, cw[1] = (1 - b1) * T - u;
    }
    /* Text columns in order: the key, then the value and description shown. */
    int col_value = kv->show_value ? 1 : -1, col_desc = kv->show_desc ? (kv->show_value ? 2 : 1) : -1;
    // The top offset is given at creation scale like the other lengths, so it is scaled before the
    // padding is added.
    float y0 = kv->top_offset * sy + pad_y;
    place(kv, kv->lbl_key, true, cx[0], y0, cw[0], label_h);
    place(kv, kv->lbl_value, col_value >= 0, col_value >= 0 ? cx[col_value] : 0, y0,
          col_value >= 0 ? cw[col_value] : 1, label_h);
    place(kv, kv->lbl_desc, col_desc >= 0, col_desc >= 0 ? cx[col_desc] : 0, y0, col_desc >= 0 ? cw[col_desc] : 1,
          label_h);
    place(kv, kv->lbl_enabled, kv->show_enabled != 0, E + d, y0, c, label_h);
    float y = y0 + header_h;
    for (int i = 0; i < kv->nb_rows; i++) {
        const N_GUI_KV_ROW &row = kv->rows[i];
        if (!row.active) {
            // A removed row is hidden again and y stays put, so the rows below close the gap.
            hide_row(kv, row);
            continue;
        }
        place(kv, row.key_id, true, cx[0], y, cw[0], l);
        place(kv, row.value_id, col_value >= 0, col_value >= 0 ? cx[col_value] : 0, y,
              col_value >= 0 ? cw[col_value] : 1, l);
        place(kv, row.desc_id, col_desc >= 0, col_desc >= 0 ? cx[col_desc] : 0, y, col_desc >= 0 ? cw[col_desc] : 1,
              l);
        // x walks right from the end of the text area. A cell that is switched off adds neither
        // its gap nor its width, which matches what was subtracted for T above.
        float x = E;
        if (kv->show_enabled) x += d;
        place(kv, row.enabled_id, kv->show_enabled != 0, x, y, c, l);
        if (kv->show_enabled) x += c;
        for (int id : {row.up_id, row.down_id, row.dup_id}) {
            if (kv->show_actions) x += d;
            place(kv, id, kv->show_actions != 0, x, y, c, l);
            if (kv->show_actions) x += c;
        }
        // Present in each active row whatever the options; its right edge lands one padding short
        // of the window edge.
        place(kv, row.remove_id, true, x + d, y, c, l);
        y += r;
    }
    // Directly under the last active row, or under the header when there are none, so it moves
    // with each added or removed row.
    place(kv, kv->btn_add, true, pad_x, y, ADD_W * sx, l);
    float split_h = std::max(1.0f, y - y0);
    // A divider needs a border to stand on: the first from two columns up, the second with three.
    // No text width means no dividers.
    bool show_a = k > 1 && T > 1, show_b = k == 3 && T > 1;
    // Both panes span the whole text area from header to last row, so a ratio reported by either
    // is directly a border position as a share of T.
    place(kv, kv->split_a, show_a, pad_x, y0, T, split_h);
    place(kv, kv->split_b, show_b, pad_x, y0, T, split_h);
    if (show_a) {
        // Each divider is kept a minimum column away from the other one. The limits depend on both
        // borders, so they are renewed at each layout.
        n_gui_splitpane_set_limits(ctx, kv->split_a, m0, k == 3 ? b2 - m0 : 1 - m0);
        n_gui_splitpane_set_ratio(ctx, kv->split_a, b1);
    }
    if (show_b) {
        n_gui_splitpane_set_limits(ctx, kv->split_b, b1 + m0, 1 - m0);
        n_gui_splitpane_set_ratio(ctx, kv->split_b, b2);
    }
    n_gui_mark_dirty(ctx);
}

/* Move buttons enabled where a neighbour exists that way. */
void refresh_actions(N_GUI_KVTABLE *kv) {
    // The table grows no further than N_GUI_KV_MAX_ROWS slots, so this array can't overflow.
    int slots[N_GUI_KV_MAX_ROWS];
    int n = active_slots(kv, slots);
    for (int p = 0; p < n; p++) {
        n_gui_set_widget_enabled(kv->ctx, kv->rows[slots[p]].up_id, p > 0);
        n_gui_set_widget_enabled(kv->ctx, kv->rows[slots[p]].down_id, p < n - 1);
    }
}

// Turns a divider's position into shares; layout() then clamps them and moves the cells.
void on_split(int widget_id, float ratio, void *user_data) {
    auto *kv = static_cast<N_GUI_KVTABLE *>(user_data);
    if (!kv) return;
    float *f = kv->col_frac;
    if (widget_id == kv->split_a && kv->frac_cols >= 2) {
        // The first divider trades width between key and its neighbour only, keeping their sum.
        // From 0.3, 0.3, 0.4 a ratio of 0.45 gives 0.45, 0.15, 0.4, so the third column stays
        // where it is.
        float pair = kv->frac_cols == 3 ? f[0] + f[1] : 1;
        f[0] = ratio;
        f[1] = pair - ratio;
    } else if (widget_id == kv->split_b && kv->frac_cols == 3) {
        // The second divider leaves the key alone: from 0.3, 0.3, 0.4 a ratio of 0.8 gives 0.3,
        // 0.5, 0.2.
        f[1] = ratio - f[0];
        f[2] = 1 - ratio;
    } else {
        return;
    }
    layout(kv);
}

void on_add(int, void *user_data) {
    if (auto *kv = static_cast<N_GUI_KVTABLE *>(user_data)) n_gui_kvtable_add_row(kv, nullptr, nullptr, nullptr, 1);
}

// Shared by the four buttons of each row; the id decides both the slot and the action.
void on_row_button(int widget_id, void *user_data) {
    auto *kv = static_cast<N_GUI_KVTABLE *>(user_data);
    if (!kv) return;
    int slot = slot_of_widget(kv, widget_id);
    if (slot < 0) return;
    const N_GUI_KV_ROW &r = kv->rows[slot];
    if (widget_id == r.remove_id) {
        n_gui_kvtable_remove_row(kv, slot);
        // Told after the removal, so the row count is already lower in the callback. The slot
        // number passed is the one the row had, and a later add may reuse it. Removal through the
        // API does not call it.
        if (kv->on_remove) kv->on_remove(slot, kv->user_data);
    } else if (widget_id == r.up_id) {
        n_gui_kvtable_move_row(kv, slot, -1);
    } else if (widget_id == r.down_id) {
        n_gui_kvtable_move_row(kv, slot, 1);
    } else if (widget_id == r.dup_id) {
        n_gui_kvtable_duplicate_row(kv, slot);
    }
}

// With row actions on, the button shows a glyph like its neighbours and gets a tooltip; otherwise
// glyph 0 and no tooltip are set.
void set_remove_look(N_GUI_KVTABLE *kv, int id) {
    n_gui_button_set_glyph(kv->ctx, id, kv->show_actions ? GLYPH_REMOVE : 0);
    n_gui_set_widget_tooltip(kv->ctx, id, kv->show_actions ? "Remove" : nullptr);
}

// Takes copies on the heap, so the texts survive later writes to the same entries. The caller must
// check them with content_ok() and release them with free_content(), also when the check fails.
N_GUI_KV_CONTENT read_row(N_GUI_KVTABLE *kv, const N_GUI_KV_ROW &r) {
    N_GUI_KV_CONTENT c;
    c.key = strdup(n_gui_textarea_get_text(kv->ctx, r.key_id));
    c.value = strdup(n_gui_textarea_get_text(kv->ctx, r.value_id));
    c.desc = strdup(n_gui_textarea_get_text(kv->ctx, r.desc_id));
    c.enabled = n_gui_checkbox_is_checked(kv->ctx, r.enabled_id);
    return c;
}

// A null text here means that strdup ran out of memory, not that the entry was empty; an empty
// entry copies as "".
bool content_ok(const N_GUI_KV_CONTENT &c) { return c.key && c.value && c.desc; }

/* Texts go through the entries' own setter, which cuts them to the entry's
 * limit on a whole character. */
void write_texts(N_GUI_KVTABLE *kv, const N_GUI_KV_ROW &r, const char *key, const char *value, const char *desc,
                 int enabled) {
    n_gui_textarea_set_text(kv->ctx, r.key_id, key);
    n_gui_textarea_set_text(kv->ctx, r.value_id, value);
    n_gui_textarea_set_text(kv->ctx, r.desc_id, desc);
    n_gui_checkbox_set_checked(kv->ctx, r.enabled_id, enabled);
}

void write_row(N_GUI_KVTABLE *kv, const N_GUI_KV_ROW &r, const N_GUI_KV_CONTENT &c) {
    write_texts(kv, r, c.key, c.value, c.desc, c.enabled);
}

// Copes with a half-read row, since free accepts null. The pointers are cleared so a second call
// does nothing.
void free_content(N_GUI_KV_CONTENT &c) {
    free(c.key);
    free(c.value);
    free(c.desc);
    c.key = c.value = c.desc = nullptr;
}

/* The widgets of a new slot; false (some may exist, the slot unused) when
 * one cannot be made. */
bool make_row(N_GUI_KVTABLE *kv, N_GUI_KV_ROW *r, int enabled) {
    N_GUI_CTX *ctx = kv->ctx;
    int win = kv->window_id;
    // Only a starting size; layout() places the widgets once the slot is active.
    float b = std::max(1.0f, kv->row_height - CELL_INSET);
    r->key_id = n_gui_add_textarea(ctx, win, 0, 0, b, b, 0, N_GUI_KV_KEY_LIMIT, nullptr, nullptr);
    r->value_id = n_gui_add_textarea(ctx, win, 0, 0, b, b, 0, N_GUI_KV_VALUE_LIMIT, nullptr, nullptr);
    r->desc_id = n_gui_add_textarea(ctx, win, 0, 0, b, b, 0, N_GUI_KV_DESC_LIMIT, nullptr, nullptr);
    r->enabled_id = n_gui_add_checkbox(ctx, win, "", 0, 0, b, b, enabled ? 1 : 0, nullptr, nullptr);
    // All of them pass the table and not the slot, because the slot number is given out only after
    // the widgets exist.
    r->remove_id = n_gui_add_button(ctx, win, "x", 0, 0, b, b, 0, on_row_button, kv);
    r->up_id = n_gui_add_button(ctx, win, "Move up", 0, 0, b, b, 0, on_row_button, kv);
    r->down_id = n_gui_add_button(ctx, win, "Move down", 0, 0, b, b, 0, on_row_button, kv);
    r->dup_id = n_gui_add_button(ctx, win, "Duplicate", 0, 0, b, b, 0, on_row_button, kv);
    if (r->key_id < 0 || r->value_id < 0 || r->desc_id < 0 || r->enabled_id < 0 || r->remove_id < 0 || r->up_id < 0 ||
        r->down_id < 0 || r->dup_id < 0) {
        /* A click on the made ones must not reach a slot that never was. */
        for (int id : {r->remove_id, r->up_id, r->down_id, r->dup_id})
            if (auto *bd = _widget_data<N_GUI_BUTTON_DATA>(ctx, id, N_GUI_TYPE_BUTTON)) bd->on_click = nullptr;
        hide_row(kv, *r);
        return false;
    }
    const struct {
        int id, glyph;
        const char *tip;
    } actions[] = {{r->up_id, GLYPH_UP, "Move up"}, {r->down_id, GLYPH_DOWN, "Move down"},
                   {r->dup_id, GLYPH_DUPLICATE, "Duplicate"}};
    for (const auto &a : actions) {
        n_gui_button_set_glyph(ctx, a.id, a.glyph);
        n_gui_set_widget_tooltip(ctx, a.id, a.tip);
    }
    set_remove_look(kv, r->remove_id);
    n_gui_textarea_set_placeholder(ctx, r->key_id, kv->key_placeholder);
    n_gui_textarea_set_placeholder(ctx, r->value_id, kv->value_placeholder);
    return true;
}

}  // namespace

// Builds the fixed widgets and an empty table; rows get their widgets as they are added. Returns
// null when the window is missing, memory runs out or a widget fails. The window's present size
// becomes the reference for all later scaling, so it should have its design size by now.
N_GUI_KVTABLE *n_gui_kvtable_create(N_GUI_CTX *ctx, int window_id, float row_height, float padding,
                                    N_GUI_KV_REMOVE_FN on_remove, void *user_data) {
    __n_assert(ctx, return nullptr);
    N_GUI_WINDOW *win = n_gui_get_window(ctx, window_id);
    if (!win) {
        n_log(LOG_ERR, "kvtable: no window with id %d", window_id);
        return nullptr;
    }
    N_GUI_KVTABLE *kv = nullptr;
    GUI_MALLOC(kv, N_GUI_KVTABLE, 1);
    if (!kv) return nullptr;
    kv->ctx = ctx;
    kv->window_id = window_id;
    kv->row_height = row_height;
    kv->padding = padding;
    kv->header_height = HEADER_HEIGHT;
    kv->init_win_w = win->w;
    kv->init_win_h = win->h;
    kv->on_remove = on_remove;
    kv->user_data = user_data;
    // The shown columns are 0 or 1, not just any true value, because layout() adds them up to
    // count columns.
    kv->show_value = kv->show_desc = kv->show_enabled = 1;
    float b = std::max(1.0f, row_height - CELL_INSET);
    kv->split_a = n_gui_add_splitpane(ctx, window_id, 0, 0, 1, 1, 0, 0.5f, on_split, kv);
    kv->split_b = n_gui_add_splitpane(ctx, window_id, 0, 0, 1, 1, 0, 0.5f, on_split, kv);
    kv->lbl_key = n_gui_add_label(ctx, window_id, "Key", 0, 0, LABEL_W, LABEL_H, N_GUI_ALIGN_LEFT);
    kv->lbl_value = n_gui_add_label(ctx, window_id, "Value", 0, 0, LABEL_W, LABEL_H, N_GUI_ALIGN_LEFT);
    kv->lbl_desc = n_gui_add_label(ctx, window_id, "Description", 0, 0, LABEL_W, LABEL_H, N_GUI_ALIGN_LEFT);
    kv->lbl_enabled = n_gui_add_label(ctx, window_id, "On", 0, 0, b, LABEL_H, N_GUI_ALIGN_LEFT);
    kv->btn_add = n_gui_add_button(ctx, window_id, "+", 0, 0, ADD_W, b, 1, on_add, kv);
    if (kv->split_a < 0 || kv->split_b < 0 || kv->lbl_key < 0 || kv->lbl_value < 0 || kv->lbl_desc < 0 ||
        kv->lbl_enabled < 0 || kv->btn_add < 0) {
        n_log(LOG_ERR, "kvtable: a widget could not be created");
        // Widgets already made stay in the window; the free call unhooks their callbacks before
        // the table they point to goes away.
        n_gui_kvtable_free(&kv);
        return nullptr;
    }
    layout(kv);
    return kv;
}

// Takes the lowest inactive slot before making a new one, so the new row isn't necessarily last:
// after removing slot 1 of 0, 1, 2 it appears between the other two. Null texts become empty ones.
// Returns the slot, or -1 when the table is full or a widget can't be made.
int n_gui_kvtable_add_row(N_GUI_KVTABLE *kv, const char *key, const char *value, const char *desc, int enabled) {
    if (!kv) return -1;
    int slot = -1;
    for (int i = 0; i < kv->nb_rows && slot < 0; i++)
        if (!kv->rows[i].active) slot = i;
    if (slot < 0) {
        if (kv->nb_rows >= N_GUI_KV_MAX_ROWS) return -1;
        // Built aside and copied in only when complete, so a failure leaves nb_rows and the other
        // rows as they were.
        N_GUI_KV_ROW row;
        memset(&row, 0, sizeof(row));
        if (!make_row(kv, &row, enabled)) return -1;
        slot = kv->nb_rows++;
        kv->rows[slot] = row;
    }
    N_GUI_KV_ROW &r = kv->rows[slot];
    // A reused slot still holds the removed row's texts and tick, so all of them are overwritten.
    write_texts(kv, r, key ? key : "", value ? value : "", desc ? desc : "", enabled ? 1 : 0);
    r.active = 1;
    kv->nb_active++;
    layout(kv);
    if (kv->show_actions) refresh_actions(kv);
    return slot;
}

// Other rows keep their slot numbers, so slots held by callers stay valid. An inactive slot is
// ignored, which keeps nb_active from being counted down twice.
void n_gui_kvtable_remove_row(N_GUI_KVTABLE *kv, int slot) {
    if (!valid_slot(kv, slot) || !kv->rows[slot].active) return;
    hide_row(kv, kv->rows[slot]);
    kv->rows[slot].active = 0;
    kv->nb_active--;
    layout(kv);
    if (kv->show_actions) refresh_actions(kv);
}

void n_gui_kvtable_clear(N_GUI_KVTABLE *kv) {
    if (!kv) return;
    // nb_rows is kept, so later adds reuse these slots instead of making new widgets.
    for (int i = 0; i < kv->nb_rows; i++) {
        hide_row(kv, kv->rows[i]);
        kv->rows[i].active = 0;
    }
    kv->nb_active = 0;
    layout(kv);
}

void n_gui_kvtable_set_columns(N_GUI_KVTABLE *kv, int show_value, int show_desc, int show_enabled) {
    if (!kv) return;
    kv->show_value = show_value ? 1 : 0;
    kv->show_desc = show_desc ? 1 : 0;
    kv->show_enabled = show_enabled ? 1 : 0;
    layout(kv);
}

void n_gui_kvtable_set_row_actions(N_GUI_KVTABLE *kv, int flag) {
    if (!kv) return;
    kv->show_actions = flag ? 1 : 0;
    // Hidden slots are restyled as well, because a reused slot does not go through make_row()
    // again.
    for (int i = 0; i < kv->nb_rows; i++) set_remove_look(kv, kv->rows[i].remove_id);
    n_gui_button_set_glyph(kv->ctx, kv->btn_add, kv->show_actions ? GLYPH_ADD : 0);
    n_gui_set_widget_tooltip(kv->ctx, kv->btn_add, kv->show_actions ? "Add row" : nullptr);
    layout(kv);
    refresh_actions(kv);
}

// Swaps the contents of two rows; the widgets and slots stay in place. Only the sign of direction
// counts, and the neighbour is the next active slot: with 0, 2 and 5 active, moving 2 down puts
// its content in 5 and returns 5. Returns -1 at either end.
int n_gui_kvtable_move_row(N_GUI_KVTABLE *kv, int slot, int direction) {
    if (!valid_slot(kv, slot) || !kv->rows[slot].active || direction == 0) return -1;
    int slots[N_GUI_KV_MAX_ROWS];
    int n = active_slots(kv, slots), p = 0;
    while (p < n && slots[p] != slot) p++;
    int q = direction < 0 ? p - 1 : p + 1;
    if (q < 0 || q >= n) return -1;
    // Both rows are copied before either is written, and nothing is written unless all copies
    // succeeded, so no text is lost when memory runs out.
    N_GUI_KV_CONTENT a = read_row(kv, kv->rows[slot]), b = read_row(kv, kv->rows[slots[q]]);
    bool ok = content_ok(a) && content_ok(b);
    if (ok) {
        write_row(kv, kv->rows[slot], b);
        write_row(kv, kv->rows[slots[q]], a);
    } else {
        n_log(LOG_ERR, "kvtable: no memory to move row %d", slot);
    }
    free_content(a);
    free_content(b);
    if (!ok) return -1;
    refresh_actions(kv);
    n_gui_mark_dirty(kv->ctx);
    return slots[q];
}

// The copy goes right below its source, yet add_row() may open a slot anywhere. So all rows are
// saved, a slot is added, and the contents are dealt out again by position. With 0 and 2 active
// holding A and C, duplicating 2 opens slot 1 and gives A, C, C; the result is slot 2.
int n_gui_kvtable_duplicate_row(N_GUI_KVTABLE *kv, int slot) {
    if (!valid_slot(kv, slot) || !kv->rows[slot].active) return -1;
    int slots[N_GUI_KV_MAX_ROWS];
    int n = active_slots(kv, slots), p = 0;
    while (p < n && slots[p] != slot) p++;
    N_GUI_KV_CONTENT saved[N_GUI_KV_MAX_ROWS];
    bool ok = true;
    for (int i = 0; i < n; i++) {
        saved[i] = read_row(kv, kv->rows[slots[i]]);
        ok = ok && content_ok(saved[i]);
    }
    int result = -1;
    if (!ok) {
        n_log(LOG_ERR, "kvtable: no memory to duplicate row %d", slot);
    } else if (n_gui_kvtable_add_row(kv, nullptr, nullptr, nullptr, 1) >= 0) {
        int now = active_slots(kv, slots);
        // Positions after the source read one back: with p = 1 and three saved rows, positions 0,
        // 1, 2, 3 take 0, 1, 1, 2.
        for (int q = 0; q < now; q++) write_row(kv, kv->rows[slots[q]], saved[q <= p ? q : q - 1]);
        result = slots[p + 1];
        refresh_actions(kv);
    }
    for (int i = 0; i < n; i++) free_content(saved[i]);
    return result;
}

void n_gui_kvtable_set_placeholders(N_GUI_KVTABLE *kv, const char *key_hint, const char *value_hint) {
    if (!kv) return;
    // The table keeps copies of the hints, because rows made later need them too.
    free(kv->key_placeholder);
    free(kv->value_placeholder);
    kv->key_placeholder = key_hint ? strdup(key_hint) : nullptr;
    kv->value_placeholder = value_hint ? strdup(value_hint) : nullptr;
    for (int i = 0; i < kv->nb_rows; i++) {
        n_gui_textarea_set_placeholder(kv->ctx, kv->rows[i].key_id, kv->key_placeholder ? kv->key_placeholder : "");
        n_gui_textarea_set_placeholder(kv->ctx, kv->rows[i].value_id,
                                       kv->value_placeholder ? kv->value_placeholder : "");
    }
}

// Leaves room above the header for other content; the value is in creation-scale pixels.
void n_gui_kvtable_set_top_offset(N_GUI_KVTABLE *kv, float offset) {
    if (!kv) return;
    kv->top_offset = offset;
    layout(kv);
}

// Counts active rows, not slots, so it is no upper bound for slot numbers.
int n_gui_kvtable_get_count(N_GUI_KVTABLE *kv) { return kv ? kv->nb_active : 0; }

// For callers that changed the window's size themselves.
void n_gui_kvtable_relayout(N_GUI_KVTABLE *kv) {
    if (kv) layout(kv);
}

// Frees the table but not its widgets, so the callbacks that hold the table must be cut off before
// the memory goes.
void n_gui_kvtable_free(N_GUI_KVTABLE **kv) {
    if (!kv || !*kv) {
        n_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", "kv", __LINE__, __FILE__);
        return;
    }
    N_GUI_KVTABLE *t = *kv;
    N_GUI_CTX *ctx = t->ctx;
    /* The widgets stay in the window: a later click must reach nothing. */
    auto unhook_button = [&](int id) {
        if (auto *bd = _widget_data<N_GUI_BUTTON_DATA>(ctx, id, N_GUI_TYPE_BUTTON)) {
            bd->on_click = nullptr;
            bd->user_data = nullptr;
        }
    };
    unhook_button(t->btn_add);
    // Goes over all slots, hidden ones included, since their buttons hold the table pointer as
    // well.
    for (int i = 0; i < t->nb_rows; i++) {
        const N_GUI_KV_ROW &r = t->rows[i];
        for (int id : {r.remove_id, r.up_id, r.down_id, r.dup_id}) unhook_button(id);
        if (auto *cd = _widget_data<N_GUI_CHECKBOX_DATA>(ctx, r.enabled_id, N_GUI_TYPE_CHECKBOX)) {
            cd->on_toggle = nullptr;
            cd->user_data = nullptr;
        }
    }
    for (int id : {t->split_a, t->split_b})
        if (auto *sp = _widget_data<N_GUI_SPLITPANE_DATA>(ctx, id, N_GUI_TYPE_SPLITPANE)) {
            sp->on_change = nullptr;
            sp->user_data = nullptr;
        }
    free(t->key_placeholder);
    free(t->value_placeholder);
    Free(*kv);
}
