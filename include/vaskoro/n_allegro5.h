/* Vaskoro library: small helpers for programs written directly on Allegro 5.
 * get_keyboard edits one line of text from the display's character events:
 * typed characters are appended, backspace takes the last one away. */
#ifndef VASKORO_N_ALLEGRO5_H
#define VASKORO_N_ALLEGRO5_H

#include <allegro5/allegro.h>

/* Applies one event to str: a character event of a printable character
 * (U+0020 and above, control characters excepted) appends it as UTF-8; the
 * backspace key (ALLEGRO_KEY_BACKSPACE, 63) removes the last code point when
 * there is one. 1 when the event changed or concerned the string (backspace
 * on an empty string included), 0 for every other event (Enter, Tab, arrows,
 * key-down and key-up events, non-keyboard events) and for a NULL str (the
 * library's assertion line at DEBUG). The string stays the caller's. */
int get_keyboard(ALLEGRO_USTR *str, ALLEGRO_EVENT event);

#endif
