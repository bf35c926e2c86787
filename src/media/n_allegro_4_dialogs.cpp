/* The Allegro-4 layer's modal boxes, drawn on `screen` with the layer's own
 * primitives and text: allegro_message's text box (any key or click closes
 * it) and alert's three lines with one or two buttons. Both block their
 * caller, poll the input words every 0.01 s, and give `screen`, the drawing
 * and GL modes and the cursor back as they found them; the steps they share
 * with the image menu are here too. */
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "n_allegro_4_private.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_utf8.h"

namespace {

/* Pause between two passes of a box (seconds). */
constexpr double MODAL_POLL = 0.01;
/* Box colours. */
constexpr int BOX_BG = 0x202030;
constexpr int BOX_BORDER = 0xC8C8DC;
constexpr int BOX_TEXT = 0xFFFFFF;
constexpr int BOX_FOOTER = 0xA0A0BE;
constexpr int BUTTON = 0x3C3C5A;
constexpr int BUTTON_HOVER = 0x5A5A8C;
/* The message box: its footer, line spacing over the font's line height,
 * margins, how much narrower than `screen` a line may be, the longest piece
 * of one line and the most lines shown. */
constexpr const char *MESSAGE_FOOTER = "Press a key or click to continue";
constexpr int MESSAGE_LINE_GAP = 4;
constexpr int MESSAGE_PAD_X = 20;
constexpr int MESSAGE_PAD_Y = 15;
constexpr int MESSAGE_SCREEN_MARGIN = 60;
constexpr size_t MESSAGE_PIECE_MAX = 1023;
constexpr size_t MESSAGE_LINES_MAX = 128;
/* The alert: line spacing, button padding and gap, margins, the button
 * label's drop below the button's top. */
constexpr int ALERT_LINE_GAP = 6;
constexpr int ALERT_BUTTON_PAD = 24;
constexpr int ALERT_BUTTON_GAP = 20;
constexpr int ALERT_PAD_X = 20;
constexpr int ALERT_PAD_Y = 15;
constexpr int ALERT_BUTTON_BOTTOM = 20;
constexpr int ALERT_LABEL_DROP = 6;
constexpr const char *ALERT_DEFAULT_BUTTON = "OK";
/* The bit that turns an ASCII letter into its other case. */
constexpr int CASE_BIT = 0x20;

A4_MODAL_HOOK g_hook = nullptr;

/* The input that opened the box ends: every mouse button up, the keys typed
 * meanwhile dropped, a latched click forgotten. */
void settle(A4_MODAL *m) {
    _a4_modal_wait(m, A4_MODAL_SETTLE, [] {
        clear_keybuf();
        return _a4_mouse_buttons() == 0;
    });
    _a4_click_clear();
}

void frame(int x, int y, int w, int h) {
    rectfill(screen, x, y, x + w - 1, y + h - 1, BOX_BG);
    rect(screen, x, y, x + w - 1, y + h - 1, BOX_BORDER);
}

/* Whether the key buffer entry v is the shortcut character c (either letter
 * case); c 0 is no shortcut, and entries without a character match none. */
bool is_shortcut(int v, int c) {
    const int ch = v & 0xFF;
    return c != 0 && ch != 0 && (ch == c || ch == (c ^ CASE_BIT));
}

} // namespace

/* ---- steps every modal box shares ---- */

void _a4_modal_set_hook(A4_MODAL_HOOK hook) { g_hook = hook; }

void _a4_modal_pass(int phase) {
    if (g_hook) g_hook(phase);
}

void _a4_modal_rest(void) { al_rest(MODAL_POLL); }

int _a4_modal_wait(A4_MODAL *m, int phase, const std::function<bool()> &done) {
    for (;;) {
        _a4_modal_pass(phase);
        if (_a4_modal_closed(m)) return FALSE;
        if (done()) return TRUE;
        _a4_modal_rest();
    }
}

int _a4_modal_closed(A4_MODAL *m) {
    if (!m->closed && __atomic_exchange_n(&a4_close_requested, 0, __ATOMIC_RELAXED)) m->closed = 1;
    return m->closed;
}

void _a4_modal_begin(A4_MODAL *m) {
    *m = A4_MODAL{};
    m->gl_mode = a4_gl_mode;
    m->draw_mode = a4_draw_mode;
    m->cursor_shown = a4_cursor_shown;
    /* A close request that came before the box is the program's: only one
     * made while the box is up answers it. */
    __atomic_store_n(&a4_close_requested, 0, __ATOMIC_RELAXED);
    /* Drawing must not be shown piece by piece: each pass shows its box
     * once. */
    a4_gl_mode = 1;
    a4_draw_mode = A4_DRAW_SOLID;
    if (screen) {
        m->saved = create_bitmap(screen->w, screen->h);
        if (m->saved) blit(screen, m->saved, 0, 0, 0, 0, screen->w, screen->h);
    }
}

void _a4_modal_end(A4_MODAL *m) {
    if (m->saved && screen) blit(m->saved, screen, 0, 0, 0, 0, screen->w, screen->h);
    _a4_present();
    destroy_bitmap(m->saved);
    m->saved = nullptr;
    a4_draw_mode = m->draw_mode;
    a4_gl_mode = m->gl_mode;
    _a4_show_cursor(m->cursor_shown);
}

/* ---- the message box ---- */

std::vector<std::string> _a4_message_lines(const char *text, int max_w) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string fixed;
    const std::string t = _utf8_sanitize(text, strlen(text), &fixed) ? fixed : std::string(text);
    size_t pos = 0;
    for (;;) {
        size_t nl = t.find('\n', pos);
        const bool last = nl == std::string::npos;
        if (last) nl = t.size();
        /* A final newline ends the last line; it opens no empty one. */
        if (last && pos == t.size() && pos > 0) break;
        const std::string piece = t.substr(pos, nl - pos);
        if (piece.empty()) out.emplace_back();
        size_t at = 0;
        while (at < piece.size() && out.size() < MESSAGE_LINES_MAX) {
            /* The longest run of whole characters that fits, at least one. */
            size_t end = at + _utf8_char_len(piece.c_str() + at, piece.size() - at);
            for (;;) {
                const size_t next = end + _utf8_char_len(piece.c_str() + end, piece.size() - end);
                if (next == end || next - at > MESSAGE_PIECE_MAX) break;
                if (text_length(font, piece.substr(at, next - at).c_str()) > max_w) break;
                end = next;
            }
            out.push_back(piece.substr(at, end - at));
            at = end;
        }
        if (last || out.size() >= MESSAGE_LINES_MAX) break;
        pos = nl + 1;
    }
    if (out.size() > MESSAGE_LINES_MAX) out.resize(MESSAGE_LINES_MAX);
    return out;
}

void _a4_message_box(const char *text) {
    if (!a4_display || !screen || !font || !text) return;
    const int lh = text_height(font) + MESSAGE_LINE_GAP;
    const std::vector<std::string> lines = _a4_message_lines(text, screen->w - MESSAGE_SCREEN_MARGIN);
    int widest = text_length(font, MESSAGE_FOOTER);
    for (const std::string &l : lines) widest = std::max(widest, text_length(font, l.c_str()));
    const int w = widest + 2 * MESSAGE_PAD_X;
    const int h = ((int)lines.size() + 2) * lh + 2 * MESSAGE_PAD_Y;
    const int x0 = (screen->w - w) / 2, y0 = (screen->h - h) / 2;

    A4_MODAL m;
    _a4_modal_begin(&m);
    frame(x0, y0, w, h);
    for (size_t i = 0; i < lines.size(); i++)
        textout_ex(screen, font, lines[i].c_str(), x0 + MESSAGE_PAD_X, y0 + MESSAGE_PAD_Y + (int)i * lh, BOX_TEXT, -1);
    textout_centre_ex(screen, font, MESSAGE_FOOTER, x0 + w / 2, y0 + h - MESSAGE_PAD_Y - lh, BOX_FOOTER, -1);
    _a4_present();

    settle(&m);
    _a4_modal_wait(&m, A4_MODAL_WAIT,
                   [] { return keypressed() || _a4_mouse_buttons() != 0 || _a4_click_take(nullptr, nullptr); });
    _a4_modal_wait(&m, A4_MODAL_RELEASE, [] { return _a4_mouse_buttons() == 0; });
    clear_keybuf();
    _a4_clear_input_words();
    _a4_modal_end(&m);
}

/* ---- alert ---- */

int alert(const char *s1, const char *s2, const char *s3, const char *b1, const char *b2, int c1, int c2) {
    const char *lines[3] = {s1, s2, s3};
    if (!a4_display || !screen || !font) {
        for (const char *l : lines)
            if (l) fprintf(stderr, "%s\n", l);
        return 1;
    }
    const char *labels[2] = {b1 ? b1 : ALERT_DEFAULT_BUTTON, b2};
    const int nb = b2 ? 2 : 1;
    const int lh = text_height(font) + ALERT_LINE_GAP;
    int bw = 0, widest = 0;
    for (int i = 0; i < nb; i++) bw = std::max(bw, text_length(font, labels[i]) + ALERT_BUTTON_PAD);
    for (const char *l : lines)
        if (l) widest = std::max(widest, text_length(font, l));
    const int w = std::max(widest, bw * nb + ALERT_BUTTON_GAP) + 2 * ALERT_PAD_X;
    const int h = 5 * lh + 2 * ALERT_PAD_Y;
    const int x0 = (screen->w - w) / 2, y0 = (screen->h - h) / 2;
    const int top = y0 + h - lh - ALERT_BUTTON_BOTTOM, bottom = top + lh + 5;
    int left[2];
    left[0] = nb == 1 ? x0 + (w - bw) / 2 : x0 + (w - 2 * bw - ALERT_BUTTON_GAP) / 2;
    left[1] = left[0] + bw + ALERT_BUTTON_GAP;
    const auto button_at = [&](int x, int y) {
        for (int i = 0; i < nb; i++)
            if (x >= left[i] && x < left[i] + bw && y >= top && y <= bottom) return i + 1;
        return 0;
    };

    A4_MODAL m;
    _a4_modal_begin(&m);
    _a4_show_cursor(1);
    settle(&m);
    int choice = 0;
    for (;;) {
        _a4_modal_pass(A4_MODAL_WAIT);
        if (_a4_modal_closed(&m)) {
            choice = nb;
            break;
        }
        frame(x0, y0, w, h);
        for (int i = 0; i < 3; i++)
            if (lines[i])
                textout_centre_ex(screen, font, lines[i], x0 + w / 2, y0 + ALERT_PAD_Y + i * lh, BOX_TEXT, -1);
        const int hover =
            button_at(__atomic_load_n(&mouse_x, __ATOMIC_RELAXED), __atomic_load_n(&mouse_y, __ATOMIC_RELAXED));
        for (int i = 0; i < nb; i++) {
            rectfill(screen, left[i], top, left[i] + bw - 1, bottom, hover == i + 1 ? BUTTON_HOVER : BUTTON);
            rect(screen, left[i], top, left[i] + bw - 1, bottom, BOX_BORDER);
            textout_centre_ex(screen, font, labels[i], left[i] + bw / 2, top + ALERT_LABEL_DROP, BOX_TEXT, -1);
        }
        _a4_present();

        int v;
        while (_a4_keybuf_take(&v)) {
            if (choice) continue;
            const int code = v >> 8;
            if (is_shortcut(v, c1))
                choice = 1;
            else if (nb == 2 && is_shortcut(v, c2))
                choice = 2;
            else if (code == ALLEGRO_KEY_ENTER || code == ALLEGRO_KEY_PAD_ENTER)
                choice = 1;
            else if (code == ALLEGRO_KEY_ESCAPE)
                choice = nb;
        }
        int cx, cy;
        if (_a4_click_take(&cx, &cy)) {
            const int hit = button_at(cx, cy);
            if (hit) {
                if (!_a4_modal_wait(&m, A4_MODAL_RELEASE, [] { return (_a4_mouse_buttons() & 1) == 0; })) {
                    choice = nb;
                    break;
                }
                choice = hit;
            }
        }
        if (choice) break;
        _a4_modal_rest();
    }
    _a4_modal_wait(&m, A4_MODAL_RELEASE,
                   [] { return _a4_key_held(ALLEGRO_KEY_ESCAPE) == 0 && _a4_key_held(ALLEGRO_KEY_ENTER) == 0; });
    clear_keybuf();
    _a4_modal_end(&m);
    return choice;
}
