/* Vaskoro library: the UTF-8 steps every text that reaches a font goes
 * through (the GUI toolkit, the Allegro-4 layer): character lengths, the
 * well-formedness check of one character, whole-character cuts, and the
 * repair that shows malformed characters as U+FFFD. Pure functions; nothing
 * here logs or keeps state. */
#ifndef VASKORO_N_UTF8_H
#define VASKORO_N_UTF8_H

#include <stddef.h>

#include <string>

/* U+FFFD, shown in place of a malformed character. */
#define N_UTF8_REPLACEMENT "\xEF\xBF\xBD"
#define N_UTF8_REPLACEMENT_LEN 3

/* Bytes of the character starting at s as its lead byte announces them, at
 * most `remaining` (a character that runs past the end is cut there); 0 when
 * remaining is 0. A stray continuation byte or an invalid lead counts 1.
 * Cannot fail. */
size_t _utf8_char_len(const char *s, size_t remaining);

/* Whether the nb bytes at p are one well-formed UTF-8 character: no
 * overlong form, surrogate, cut sequence or code point above U+10FFFF.
 * Cannot fail. */
bool _utf8_char_ok(const char *p, size_t nb);

/* The first len bytes of text with each malformed character (stepped as
 * _utf8_char_len steps) replaced by U+FFFD, into *out; returns false and
 * leaves *out alone when the text is well formed, so valid text costs one
 * scan and no copy. Allegro's TTF glyph lookup never returns for a code
 * point above U+10FFFF, which four bytes of outside text can encode, so
 * every text handed to a font goes through here first. */
bool _utf8_sanitize(const char *text, size_t len, std::string *out);

/* Bytes of the longest prefix of the len bytes at text that is at most max
 * bytes long and ends where a character ends (a character the text itself
 * ends inside counts as it stands): a cut inside a character would leave
 * invalid UTF-8 behind. Reads only bytes below max, so len may be the length
 * of a text that was cut to a buffer of max bytes. Cannot fail (0 for a NULL
 * text). */
size_t _utf8_whole_prefix(const char *text, size_t len, size_t max);

#endif
