/* Editing a focused text entry: caret moves by whole UTF-8 characters,
 * Shift-extended selections, deletion, typing, Enter in multi-line entries,
 * Up and Down by laid-out lines, and the clipboard keys. The byte buffer
 * never exceeds the entry's limit; text from other programs (pastes) is
 * filtered before it enters. */
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "n_gui_event_private.h"
#include "n_gui_widget_ops.h"
#include "vaskoro/n_log.h"

namespace {

/* The most a single paste keeps, cut on a whole character. */
constexpr size_t PASTE_MAX = 4095;
/* The highest Unicode code point. */
constexpr int UNICODE_MAX = 0x10FFFF;

size_t sel_lo(const N_GUI_TEXTAREA_DATA *td) { return std::min(td->sel_start, td->sel_end); }
size_t sel_hi(const N_GUI_TEXTAREA_DATA *td) { return std::max(td->sel_start, td->sel_end); }
bool has_sel(const N_GUI_TEXTAREA_DATA *td) { return td->sel_start != td->sel_end; }

/* Caret and selection brought within the text, so no edit reads past it. */
void clamp_positions(N_GUI_TEXTAREA_DATA *td) {
    td->cursor_pos = std::min(td->cursor_pos, td->text_len);
    td->sel_start = std::min(td->sel_start, td->text_len);
    td->sel_end = std::min(td->sel_end, td->text_len);
}

void changed(N_GUI_WIDGET *wd, N_GUI_TEXTAREA_DATA *td) {
    if (td->on_change) td->on_change(wd->id, td->text, td->user_data);
}

/* Removes the selection (caret to its lower end); true when there was one. */
bool delete_selection(N_GUI_TEXTAREA_DATA *td) {
    if (!has_sel(td)) return false;
    size_t a = sel_lo(td), b = sel_hi(td);
    memmove(td->text + a, td->text + b, td->text_len - b + 1);
    td->text_len -= b - a;
    td->cursor_pos = td->sel_start = td->sel_end = a;
    return true;
}

size_t prev_char(const N_GUI_TEXTAREA_DATA *td, size_t pos) {
    if (pos == 0) return 0;
    size_t p = pos - 1;
    for (int k = 0; k < 3 && p > 0 && ((unsigned char)td->text[p] & 0xC0) == 0x80; k++) p--;
    return p;
}

size_t next_char(const N_GUI_TEXTAREA_DATA *td, size_t pos) {
    if (pos >= td->text_len) return td->text_len;
    return pos + std::max<size_t>(1, _utf8_char_len(td->text + pos, td->text_len - pos));
}

/* Moves the caret to `to`: with Shift the selection runs from its anchor,
 * without it collapses to the caret. */
void move_caret(N_GUI_TEXTAREA_DATA *td, size_t to, bool shift) {
    if (shift) {
        if (!has_sel(td)) td->sel_start = td->cursor_pos;
        td->sel_end = to;
    } else {
        td->sel_start = td->sel_end = to;
    }
    td->cursor_pos = to;
}

size_t encode_utf8(int c, char *out) {
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (c >> 18));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

float wrap_limit(N_GUI_WIDGET *wd, N_GUI_TEXTAREA_DATA *td, ALLEGRO_FONT *font, float padding, float sb) {
    float width = wd->w;
    if (_textarea_content_height(td, font, width, padding) > wd->h - 2 * padding) width -= sb;
    return width - 2 * padding;
}

/* Line starts and the x of each character boundary, laid out as drawn. */
void layout_lines(const N_GUI_TEXTAREA_DATA *td, ALLEGRO_FONT *font, float limit, std::vector<size_t> *starts) {
    starts->assign(1, 0);
    float x = 0;
    size_t off = 0;
    while (off < td->text_len) {
        _N_GUI_TA_STEP st = _textarea_step(td->text, td->text_len, off, font, x, limit, 0);
        if (st.clen <= 0) break;
        if (st.newline) {
            off += 1;
            starts->push_back(off);
            x = 0;
            continue;
        }
        if (st.wrapped) {
            starts->push_back(off);
            x = 0;
        }
        x += st.cw;
        off += (size_t)st.clen;
    }
}

/* The end of line i (before its newline, or where the next line starts). */
size_t line_end(const N_GUI_TEXTAREA_DATA *td, const std::vector<size_t> &starts, size_t i) {
    if (i + 1 >= starts.size()) return td->text_len;
    size_t e = starts[i + 1];
    if (e > starts[i] && td->text[e - 1] == '\n') e--;
    return e;
}

float x_in_line(const N_GUI_TEXTAREA_DATA *td, ALLEGRO_FONT *font, size_t from, size_t to) {
    return _text_w_n(font, td->text + from, to - from);
}

/* Up (dir -1) or Down (+1) to the character nearest the caret's x. */
size_t vertical_move(N_GUI_TEXTAREA_DATA *td, ALLEGRO_FONT *font, float limit, int dir) {
    std::vector<size_t> starts;
    layout_lines(td, font, limit, &starts);
    size_t caret = td->cursor_pos, line = 0;
    for (size_t i = 0; i < starts.size(); i++)
        if (starts[i] <= caret) line = i;
    /* A caret right after a newline sits on the next line; one at a wrap
     * point on the line it starts. */
    if (dir < 0 && line == 0) return 0;
    if (dir > 0 && line + 1 >= starts.size()) return td->text_len;
    float x = x_in_line(td, font, starts[line], caret);
    size_t target = line + dir;
    size_t a = starts[target], e = line_end(td, starts, target);
    size_t best = a;
    float best_d = fabsf(x);
    for (size_t p = a; p < e;) {
        size_t n = next_char(td, p);
        float d = fabsf(x_in_line(td, font, a, n) - x);
        if (d < best_d) {
            best_d = d;
            best = n;
        }
        p = n;
    }
    return best;
}

/* Filters outside text for an entry: CR dropped, LF only in multi-line
 * entries, other control bytes dropped; at most PASTE_MAX bytes, cut on a
 * whole character. */
std::string filter_paste(const char *clip, bool multiline) {
    std::string out;
    for (const char *p = clip; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '\r') continue;
        if (c == '\n' && !multiline) continue;
        if (c < 32 && c != '\n') continue;
        out.push_back((char)c);
    }
    if (out.size() > PASTE_MAX) {
        char buf[PASTE_MAX + 1];
        n_gui_utf8_copy(buf, sizeof(buf), out.c_str());
        out.assign(buf);
    }
    return out;
}

/* True when a number entry may hold its text with bytes[0 .. n) put in
 * place of the selection (or at the caret): digits, after one leading minus
 * where the entry takes a sign. Any other entry takes anything. */
bool number_keeps(const N_GUI_TEXTAREA_DATA *td, const char *bytes, size_t n) {
    if (td->number_only == N_GUI_TEXT_ANY) return true;
    const size_t lo = has_sel(td) ? sel_lo(td) : td->cursor_pos, hi = has_sel(td) ? sel_hi(td) : td->cursor_pos;
    std::string text(td->text, lo);
    text.append(bytes, n);
    text.append(td->text + hi, td->text_len - hi);
    size_t i = td->number_only == N_GUI_TEXT_SIGNED && !text.empty() && text[0] == '-' ? 1 : 0;
    for (; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

int _textarea_insert(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const char *bytes, size_t n) {
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td || !td->text || n == 0) return 0;
    clamp_positions(td);
    size_t removed = has_sel(td) ? sel_hi(td) - sel_lo(td) : 0;
    if (td->text_len - removed + n > td->char_limit || td->text_len - removed + n + 1 > td->text_alloc) return 0;
    if (!number_keeps(td, bytes, n)) return 0;
    delete_selection(td);
    size_t at = td->cursor_pos;
    memmove(td->text + at + n, td->text + at, td->text_len - at + 1);
    memcpy(td->text + at, bytes, n);
    td->text_len += n;
    td->cursor_pos = td->sel_start = td->sel_end = at + n;
    if (ctx) ctx->dirty = 1;
    changed(wd, td);
    return 1;
}

void _textarea_paste_clip(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int which) {
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td || !td->text) return;
    char *clip = _ngui_clip_get(ctx, which);
    if (!clip) return;
    std::string text = filter_paste(clip, td->multiline != 0);
    free(clip);
    clamp_positions(td);
    bool had = has_sel(td);
    if (had) delete_selection(td);
    /* Refused whole when it would not fit: half a pasted word is worse than
     * none. */
    bool inserted = !text.empty() && td->text_len + text.size() <= td->char_limit &&
                    _textarea_insert(ctx, wd, text.data(), text.size());
    if (had && !inserted) changed(wd, td);
    ctx->dirty = 1;
}

int _textarea_handle_key(N_GUI_WIDGET *wd, const ALLEGRO_EVENT *ev, ALLEGRO_FONT *font, float padding,
                         float scrollbar_size, N_GUI_CTX *ctx) {
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (!td || !td->text) return 0;
    clamp_positions(td);
    td->scroll_from_wheel = 0;
    td->cursor_time = _n_gui_now();
    int key = ev->keyboard.keycode, mods = ctx ? n_gui_get_key_modifiers(ctx) : 0;
    mods |= (int)ev->keyboard.modifiers;
    bool shift = (mods & ALLEGRO_KEYMOD_SHIFT) != 0, ctrl = (mods & ALLEGRO_KEYMOD_CTRL) != 0;
    if (ctrl) {
        switch (key) {
            case ALLEGRO_KEY_A:
                td->sel_start = 0;
                td->sel_end = td->cursor_pos = td->text_len;
                if (ctx) _ngui_publish_primary_selection(ctx);
                return 1;
            case ALLEGRO_KEY_C:
                if (ctx) _textarea_copy_to_clipboard(ctx, td);
                return 1;
            case ALLEGRO_KEY_X:
                if (has_sel(td)) {
                    if (ctx) _textarea_copy_to_clipboard(ctx, td);
                    delete_selection(td);
                    changed(wd, td);
                }
                return 1;
            case ALLEGRO_KEY_V:
                if (ctx) _textarea_paste_clip(ctx, wd, 0);
                return 1;
            default: break;
        }
    }
    switch (key) {
        case ALLEGRO_KEY_BACKSPACE:
            if (delete_selection(td)) {
                changed(wd, td);
            } else if (td->cursor_pos > 0) {
                size_t p = prev_char(td, td->cursor_pos);
                memmove(td->text + p, td->text + td->cursor_pos, td->text_len - td->cursor_pos + 1);
                td->text_len -= td->cursor_pos - p;
                td->cursor_pos = td->sel_start = td->sel_end = p;
                changed(wd, td);
            }
            return 1;
        case ALLEGRO_KEY_DELETE:
            if (delete_selection(td)) {
                changed(wd, td);
            } else if (td->cursor_pos < td->text_len) {
                size_t n = next_char(td, td->cursor_pos);
                memmove(td->text + td->cursor_pos, td->text + n, td->text_len - n + 1);
                td->text_len -= n - td->cursor_pos;
                td->sel_start = td->sel_end = td->cursor_pos;
                changed(wd, td);
            }
            return 1;
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_PAD_ENTER:
            if (!td->multiline) return 0;
            _textarea_insert(ctx, wd, "\n", 1);
            return 1;
        case ALLEGRO_KEY_HOME: move_caret(td, 0, shift); return 1;
        case ALLEGRO_KEY_END: move_caret(td, td->text_len, shift); return 1;
        case ALLEGRO_KEY_LEFT:
            if (!shift && has_sel(td)) move_caret(td, sel_lo(td), false);
            else move_caret(td, prev_char(td, td->cursor_pos), shift);
            return 1;
        case ALLEGRO_KEY_RIGHT:
            if (!shift && has_sel(td)) move_caret(td, sel_hi(td), false);
            else move_caret(td, next_char(td, td->cursor_pos), shift);
            return 1;
        case ALLEGRO_KEY_UP:
        case ALLEGRO_KEY_DOWN: {
            if (!td->multiline || !font) return 1;
            float limit = wrap_limit(wd, td, font, padding, scrollbar_size);
            int dir = key == ALLEGRO_KEY_UP ? -1 : 1;
            size_t to = vertical_move(td, font, limit, dir);
            bool edge = (dir < 0 && to == 0) || (dir > 0 && to == td->text_len);
            /* Off the first or last line the caret jumps to the text's end
             * but the selection's free end stays. */
            if (shift && edge) {
                if (!has_sel(td)) td->sel_start = td->sel_end = td->cursor_pos;
                td->cursor_pos = to;
            } else {
                move_caret(td, to, shift);
            }
            return 1;
        }
        default: break;
    }
    int c = ev->keyboard.unichar;
    if (c < 32) return 1;
    if (c == 127 || c > UNICODE_MAX) return 1;
    if (c >= 0xD800 && c <= 0xDFFF) return 1;
    char bytes[4];
    size_t n = encode_utf8(c, bytes);
    _textarea_insert(ctx, wd, bytes, n);
    return 1;
}
