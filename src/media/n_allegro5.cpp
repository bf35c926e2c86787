/* Allegro 5 text entry: character events in, an edited Unicode string out.
 * Only ALLEGRO_EVENT_KEY_CHAR counts, since it carries the character the
 * keyboard layout and repeat produced. */
#include "vaskoro/n_allegro5.h"

#include "vaskoro/n_common.h"

/* Code points that are text: not C0 or C1 controls, not DEL, not a surrogate
 * half and not beyond Unicode. The Delete key reports U+007F, which must not
 * land in the line as an invisible character. */
static bool is_text_code_point(int c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c <= 0x10FFFF;
}

int get_keyboard(ALLEGRO_USTR *str, ALLEGRO_EVENT event) {
    __n_assert(str, return 0);
    if (event.type != ALLEGRO_EVENT_KEY_CHAR) return 0;
    if (is_text_code_point(event.keyboard.unichar)) {
        al_ustr_append_chr(str, event.keyboard.unichar);
        return 1;
    }
    if (event.keyboard.keycode == ALLEGRO_KEY_BACKSPACE) {
        int pos = static_cast<int>(al_ustr_size(str));
        if (pos > 0 && al_ustr_prev(str, &pos)) al_ustr_truncate(str, pos);
        return 1;
    }
    return 0;
}
