/* Fuzz target: text editing on outside text. The input splits into a
 * clipboard text (length in the first byte) and a key script of 5-byte
 * steps (key code, a 21-bit character, flags: Shift, Ctrl, Alt, auto-repeat,
 * which entry, a key-down as well, a middle-button paste), run through
 * n_gui_process_event on a masked single-line entry and a multi-line entry
 * with small limits and a suggestion provider; the clipboard route returns
 * the clipboard text. After every step each entry's text stays within its
 * limit and terminated where its length says, and the caret and selection
 * stay within the text. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../src/gui/n_gui_event_private.h"

namespace {

std::string g_clip;

char *clip_get(int) { return strdup(g_clip.c_str()); }
int clip_set(int, const char *text) {
    g_clip = text;
    return 1;
}

void suggest(const char *prefix, N_GUI_SUGGEST_SINK *sink, void *) {
    std::string p(prefix);
    n_gui_suggest_add(sink, (p + "a").c_str());
    n_gui_suggest_add(sink, (p + "\xC3\xA9t\xC3\xA9 long completion").c_str());
    n_gui_suggest_add(sink, "x");
}

ALLEGRO_FONT *font() {
    static ALLEGRO_FONT *f = [] {
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon()) abort();
        ALLEGRO_FONT *r = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
        if (!r) abort();
        return r;
    }();
    return f;
}

void check(N_GUI_CTX *ctx, int id) {
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
    auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(wd->data);
    if (td->text_len > td->char_limit || td->text_len + 1 > td->text_alloc) abort();
    if (td->text[td->text_len] != '\0') abort();
    if (td->cursor_pos > td->text_len || td->sel_start > td->text_len || td->sel_end > td->text_len) abort();
}

ALLEGRO_EVENT key_event(unsigned type, int keycode, int unichar, unsigned mods, bool repeat) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    ev.keyboard.modifiers = mods;
    ev.keyboard.repeat = repeat;
    return ev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t clip_len = data[0];
    if (clip_len > size - 1) clip_len = size - 1;
    g_clip.assign(reinterpret_cast<const char *>(data + 1), clip_len);
    const uint8_t *script = data + 1 + clip_len;
    size_t steps = (size - 1 - clip_len) / 5;
    if (steps > 256) steps = 256;

    n_gui_set_clip_routes(clip_get, clip_set);
    N_GUI_CTX *ctx = n_gui_new_ctx(font());
    n_gui_set_display_size(ctx, 640, 480);
    int win = n_gui_add_window(ctx, "fuzz", 10, 10, 400, 300);
    int single = n_gui_add_textarea(ctx, win, 10, 10, 120, 24, 0, 16, nullptr, nullptr);
    int multi = n_gui_add_textarea(ctx, win, 10, 50, 90, 60, 1, 24, nullptr, nullptr);
    n_gui_textarea_set_mask_char(ctx, single, '*');
    n_gui_textarea_set_suggest(ctx, single, suggest, " ,", nullptr);
    n_gui_textarea_set_suggest(ctx, multi, suggest, nullptr, nullptr);
    int button = n_gui_add_button(ctx, win, "ok", 10, 200, 50, 20, 0, nullptr, nullptr);
    n_gui_button_set_keycode(ctx, button, ALLEGRO_KEY_ENTER, 0);

    for (size_t i = 0; i < steps; i++) {
        const uint8_t *s = script + 5 * i;
        int keycode = s[0] % ALLEGRO_KEY_MAX;
        int unichar = (int)(s[1] | (s[2] << 8) | ((s[3] & 0x1F) << 16));
        uint8_t f = s[4];
        unsigned mods = ((f & 1) ? ALLEGRO_KEYMOD_SHIFT : 0) | ((f & 2) ? ALLEGRO_KEYMOD_CTRL : 0) |
                        ((f & 4) ? ALLEGRO_KEYMOD_ALT : 0);
        int target = (f & 16) ? multi : single;
        if (n_gui_get_focus(ctx) != target) n_gui_set_focus(ctx, target);
        if (f & 32) n_gui_process_event(ctx, key_event(ALLEGRO_EVENT_KEY_DOWN, keycode, 0, 0, false));
        if (f & 64) {
            ALLEGRO_EVENT ev;
            memset(&ev, 0, sizeof(ev));
            ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
            ev.mouse.button = 3;
            n_gui_process_event(ctx, ev);
        }
        n_gui_process_event(ctx, key_event(ALLEGRO_EVENT_KEY_CHAR, keycode, unichar, mods, (f & 8) != 0));
        if (f & 32) n_gui_process_event(ctx, key_event(ALLEGRO_EVENT_KEY_UP, keycode, 0, 0, false));
        check(ctx, single);
        check(ctx, multi);
    }
    n_gui_destroy_ctx(&ctx);
    n_gui_set_clip_routes(nullptr, nullptr);
    return 0;
}
