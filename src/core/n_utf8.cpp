/* UTF-8 steps shared by the libraries that hand text to Allegro's fonts:
 * character lengths, one character's well-formedness, whole-character cuts
 * and the U+FFFD repair. */
#include "vaskoro/n_utf8.h"

#include <stdint.h>

size_t _utf8_char_len(const char *s, size_t remaining) {
    if (remaining == 0) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    size_t n = 1;
    if ((c & 0xE0) == 0xC0)
        n = 2;
    else if ((c & 0xF0) == 0xE0)
        n = 3;
    else if ((c & 0xF8) == 0xF0)
        n = 4;
    return n < remaining ? n : remaining;
}

bool _utf8_char_ok(const char *p, size_t nb) {
    if (nb == 0) return false;
    unsigned char c = static_cast<unsigned char>(p[0]);
    if (nb == 1) return c < 0x80;
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (need != nb) return false;
    uint32_t cp = c & (0x7Fu >> nb);
    for (size_t i = 1; i < nb; i++) {
        unsigned char k = static_cast<unsigned char>(p[i]);
        if ((k & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (k & 0x3Fu);
    }
    uint32_t min = nb == 2 ? 0x80 : nb == 3 ? 0x800 : 0x10000;
    return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

bool _utf8_sanitize(const char *text, size_t len, std::string *out) {
    size_t i = 0;
    while (i < len) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            i++;
            continue;
        }
        size_t nb = _utf8_char_len(text + i, len - i);
        if (!_utf8_char_ok(text + i, nb)) break;
        i += nb;
    }
    if (i >= len) return false;
    out->assign(text, i);
    while (i < len) {
        size_t nb = _utf8_char_len(text + i, len - i);
        if (_utf8_char_ok(text + i, nb))
            out->append(text + i, nb);
        else
            out->append(N_UTF8_REPLACEMENT, N_UTF8_REPLACEMENT_LEN);
        i += nb;
    }
    return true;
}

size_t _utf8_whole_prefix(const char *text, size_t len, size_t max) {
    if (!text) return 0;
    size_t kept = 0;
    /* Only lead bytes below max are read, so a caller's buffer of max bytes
     * may hold a text whose len runs past it. */
    while (kept < len && kept < max) {
        size_t n = _utf8_char_len(text + kept, len - kept);
        if (kept + n > max) break;
        kept += n;
    }
    return kept;
}
