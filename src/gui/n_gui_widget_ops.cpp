/* The inverse of the drawn layouts that input needs: the hex view's editing
 * keys, the arrow move between the buttons of a window, a text area's copy,
 * a slider's value from the pointer and the first row from a row
 * scrollbar's pointer. */
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "n_gui_widget_ops.h"
#include "vaskoro/n_log.h"

namespace {

// Turns key presses and pointer positions into changes of widget state, undoing the arithmetic the
// drawing uses. The functions do not call one another. The slider and hex view functions write
// into the widget's data and then report through its on_change, the neighbour search and the
// scrollbar function only return a result, and the copy hands text to the clipboard route. The hex
// view keeps its place as a byte cursor plus a nibble, 0 for the high digit and 1 for the low, and
// a cursor equal to len is the slot where typing appends.
constexpr int HEX_DEFAULT_ROW = 16;
constexpr size_t HEX_FIRST_CAP = 64;

/* Room for one more byte: 64 at first, then doubling until above len. A
 * failed allocation leaves the buffer as it was. */
bool hex_reserve(N_GUI_HEXVIEW_DATA *hv) {
    // The cap test is strict, so a true return means data[len] may be written, which inserting and
    // appending both do.
    if (hv->data && hv->len < hv->cap) return true;
    size_t cap = hv->cap == 0 ? HEX_FIRST_CAP : hv->cap;
    while (cap <= hv->len) cap *= 2;
    unsigned char *grown = nullptr;
    GUI_MALLOC(grown, unsigned char, cap);
    if (!grown) return false;
    if (hv->data && hv->len) memcpy(grown, hv->data, hv->len);
    free(hv->data);
    hv->data = grown;
    hv->cap = cap;
    return true;
}

int hex_digit(const ALLEGRO_EVENT *ev) {
    int kc = ev->keyboard.keycode;
    // Pad digits come from the key code; other digits come from unichar, which Allegro fills in
    // for character events.
    if (kc >= ALLEGRO_KEY_PAD_0 && kc <= ALLEGRO_KEY_PAD_9) return kc - ALLEGRO_KEY_PAD_0;
    int c = ev->keyboard.unichar;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int _hexview_handle_key(N_GUI_WIDGET *wd, const ALLEGRO_EVENT *ev, int visible_rows) {
    if (!wd || !ev || !wd->data) return 0;
    N_GUI_HEXVIEW_DATA *hv = static_cast<N_GUI_HEXVIEW_DATA *>(wd->data);
    if (!hv->editable) return 0;
    // A row width below 1 would make the divisions by n fail, so it falls back to 16.
    size_t n = (size_t)(hv->bytes_per_row < 1 ? HEX_DEFAULT_ROW : hv->bytes_per_row);
    int vis = std::max(1, visible_rows);
    size_t page = n * (size_t)vis;
    bool ctrl = (ev->keyboard.modifiers & ALLEGRO_KEYMOD_CTRL) != 0;
    bool changed = false;
    // The cases below subtract the cursor from len as unsigned numbers, which would wrap round if
    // the cursor stood beyond the data.
    if (hv->cursor > hv->len) hv->cursor = hv->len;
    switch (ev->keyboard.keycode) {
        case ALLEGRO_KEY_BACKSPACE:
            if (hv->cursor > 0) {
                hv->cursor--;
                if (hv->cursor < hv->len) {
                    memmove(hv->data + hv->cursor, hv->data + hv->cursor + 1, hv->len - hv->cursor - 1);
                    hv->len--;
                }
                changed = true;
            }
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_INSERT:
            if (hex_reserve(hv)) {
                // The tail moves up by one, which hex_reserve has made room for. The cursor stays
                // on the new zero byte, so the next digits typed fill it.
                memmove(hv->data + hv->cursor + 1, hv->data + hv->cursor, hv->len - hv->cursor);
                hv->data[hv->cursor] = 0;
                hv->len++;
                changed = true;
            }
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_DELETE:
            if (hv->cursor < hv->len) {
                memmove(hv->data + hv->cursor, hv->data + hv->cursor + 1, hv->len - hv->cursor - 1);
                hv->len--;
                changed = true;
            }
            hv->cursor = std::min(hv->cursor, hv->len);
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_HOME:
            hv->cursor = ctrl ? 0 : hv->cursor - hv->cursor % n;
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_END:
            // Without Ctrl this goes to the last byte of the row: with 16 per row, cursor 20
            // becomes 20 - 4 + 15 = 31, or len if the data ends sooner.
            hv->cursor = ctrl ? hv->len : std::min(hv->len, hv->cursor - hv->cursor % n + n - 1);
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_PGUP:
            hv->cursor = hv->cursor > page ? hv->cursor - page : 0;
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_PGDN:
            hv->cursor = std::min(hv->len, hv->cursor + page);
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_LEFT:
            // From the low digit, Left only returns to the high digit of the same byte.
            if (hv->nibble == 1) hv->nibble = 0;
            else if (hv->cursor > 0) hv->cursor--;
            break;
        case ALLEGRO_KEY_RIGHT:
            if (hv->nibble == 0 && hv->cursor < hv->len) {
                hv->nibble = 1;
            } else if (hv->nibble == 1) {
                hv->cursor = std::min(hv->len, hv->cursor + 1);
                hv->nibble = 0;
            }
            break;
        case ALLEGRO_KEY_UP:
            if (hv->cursor >= n) hv->cursor -= n;
            hv->nibble = 0;
            break;
        case ALLEGRO_KEY_DOWN:
            // The move may land on len itself but not past it: with 20 bytes in rows of 16, cursor
            // 4 goes to 20 and cursor 5 stays.
            if (hv->cursor + n <= hv->len) hv->cursor += n;
            hv->nibble = 0;
            break;
        default: {
            int d = hex_digit(ev);
            if (d < 0) return 0;
            // Typing past the last byte appends a zero byte first. A failed allocation still
            // counts the key as used but changes nothing.
            if (hv->cursor >= hv->len) {
                if (!hex_reserve(hv)) return 1;
                hv->data[hv->len++] = 0;
                hv->nibble = 0;
            }
            unsigned char &b = hv->data[hv->cursor];
            if (hv->nibble == 0) {
                // Each digit replaces one half of the byte. Typing 4 then 1 on a new byte gives
                // 0x40, then 0x41, and the cursor moves on only after the second.
                b = (unsigned char)((b & 0x0F) | (d << 4));
                hv->nibble = 1;
            } else {
                b = (unsigned char)((b & 0xF0) | d);
                hv->nibble = 0;
                hv->cursor = std::min(hv->len, hv->cursor + 1);
            }
            changed = true;
            break;
        }
    }
    // Scrolls just far enough to show the cursor: with 16 per row and 10 rows visible, cursor 170
    // is in row 10, so an offset of 0 becomes 1.
    int row = (int)(hv->cursor / n);
    if (row < hv->scroll_offset) hv->scroll_offset = row;
    else if (row >= hv->scroll_offset + vis) hv->scroll_offset = row - vis + 1;
    if (hv->scroll_offset < 0) hv->scroll_offset = 0;
    // Called last, once cursor and scroll are settled; hv is not read again afterwards.
    if (changed && hv->on_change) hv->on_change(wd->id, hv->data, hv->len, hv->user_data);
    return 1;
}

int _button_neighbour(const N_GUI_WINDOW *win, const N_GUI_WIDGET *focused, int forward) {
    if (!win || !focused) return -1;
    std::vector<const N_GUI_WIDGET *> all;
    list_foreach(node, win->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        // The focused widget goes in whatever its type or state, since the move needs its place in
        // the order.
        if (wd == focused || (wd->type == N_GUI_TYPE_BUTTON && wd->visible && wd->enabled)) all.push_back(wd);
    }
    /* Reading order: rows top to bottom (a button joins the row whose first
     * button's top differs from its own by less than half the smaller
     * height), left to right inside a row, equal positions by id. */
    std::stable_sort(all.begin(), all.end(), [](const N_GUI_WIDGET *a, const N_GUI_WIDGET *b) { return a->y < b->y; });
    // Rows are settled before the second sort because a comparison with a tolerance is not
    // transitive and would break std::stable_sort. Each entry holds the index of its row's first
    // button.
    std::vector<int> row_of(all.size(), 0);
    for (size_t k = 1, first = 0; k < all.size(); k++) {
        // Measured from the row's first button, so small offsets cannot add up along a row. With
        // heights of 20, tops 10 and 18 share a row, while 10 and 20 do not.
        if (fabsf(all[k]->y - all[first]->y) >= std::min(all[k]->h, all[first]->h) / 2) first = k;
        row_of[k] = (int)first;
    }
    std::vector<size_t> order(all.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (row_of[a] != row_of[b]) return row_of[a] < row_of[b];
        if (all[a]->x != all[b]->x) return all[a]->x < all[b]->x;
        return all[a]->id < all[b]->id;
    });
    std::vector<const N_GUI_WIDGET *> sorted;
    for (size_t k : order) sorted.push_back(all[k]);
    all.swap(sorted);
    auto at = std::find(all.begin(), all.end(), focused);
    size_t i = (size_t)(at - all.begin());
    if (all.size() < 2) return -1;
    // Adding size - 1 steps back without going below zero: from index 0 of 3, (0 + 2) % 3 = 2.
    size_t next = forward ? (i + 1) % all.size() : (i + all.size() - 1) % all.size();
    return all[next]->id;
}

void _slider_update_from_mouse(N_GUI_WIDGET *wd, const N_GUI_STYLE *style, float mx, float my, float content_x,
                               float content_y) {
    if (!wd || !style || !wd->data || !(wd->w > 0) || !(wd->h > 0)) return;
    N_GUI_SLIDER_DATA *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
    double t;
    if (sd->orientation == 1) {
        // The handle's centre travels from r to the length less r, so both ends of that travel map
        // to the ends of the range.
        float r = std::max(style->slider_handle_min_r, wd->w / 2 - style->slider_handle_edge_offset);
        float usable = wd->h - 2 * r;
        if (usable <= 0) return;
        // A vertical slider grows upwards: with height 120 and r 10, a pointer 35 below the top
        // gives 1 - 25 / 100 = 0.75.
        t = 1.0 - (my - (content_y + wd->y) - r) / usable;
    } else {
        float r = std::max(style->slider_handle_min_r, wd->h / 2 - style->slider_handle_edge_offset);
        float usable = wd->w - 2 * r;
        if (usable <= 0) return;
        t = (mx - (content_x + wd->x) - r) / usable;
    }
    t = std::clamp(t, 0.0, 1.0);
    double v = sd->min_val + (sd->max_val - sd->min_val) * t;
    // Steps count from min_val, not from zero. Rounding can overshoot, as with 0 to 10 in steps of
    // 4, where 10 snaps to 12; the clamp then brings it back to 10.
    if (sd->step > 0) v = sd->min_val + sd->step * round((v - sd->min_val) / sd->step);
    v = std::clamp(v, std::min(sd->min_val, sd->max_val), std::max(sd->min_val, sd->max_val));
    // Dragging within one step therefore causes no repeated on_change.
    if (v == sd->value) return;
    sd->value = v;
    if (sd->on_change) sd->on_change(wd->id, v, sd->user_data);
}

int _scrollbar_calc_scroll_int(int visible, int total, float pointer, float track_start, float track_len,
                               float min_thumb) {
    int R = total - visible;
    if (R <= 0 || total <= 0) return 0;
    float thumb = std::max(min_thumb, std::min(1.0f, (float)visible / (float)total) * track_len);
    float room = track_len - thumb;
    if (!(room > 0)) return 0;
    // For 10 of 50 rows on a track of 200, the thumb is 40 and the room 160. A pointer 100 along
    // gives (100 - 20) / 160 = 0.5, so row 20 of at most 40.
    float t = std::clamp((pointer - track_start - thumb / 2) / room, 0.0f, 1.0f);
    return std::min(R, std::max(0, (int)(R * t + 0.5f)));
}

void _textarea_copy_to_clipboard(N_GUI_CTX *ctx, const N_GUI_TEXTAREA_DATA *td) {
    if (!ctx || !td || !td->text) return;
    // The selection may run backwards, and either end may lie past the text, so both are ordered
    // and clamped.
    size_t a = std::min(std::min(td->sel_start, td->sel_end), td->text_len);
    size_t b = std::min(std::max(td->sel_start, td->sel_end), td->text_len);
    if (a >= b) return;
    char *copy = nullptr;
    GUI_MALLOC(copy, char, b - a + 1);
    if (!copy) return;
    memcpy(copy, td->text + a, b - a);
    copy[b - a] = 0;
    _ngui_clip_set(ctx, copy);
    // The buffer goes as soon as the call returns, so _ngui_clip_set must not keep the pointer.
    free(copy);
}
