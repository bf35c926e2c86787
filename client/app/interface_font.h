/* The interface's typefaces: the locale's font or the packaged one at a
 * pixel size, and the symbol font behind it. Their glyph pages are sampled
 * texel for pixel whatever filtering the world asked of new bitmaps. */
#ifndef VASKORO_CLIENT_INTERFACE_FONT_H
#define VASKORO_CLIENT_INTERFACE_FONT_H

#include <allegro5/allegro_font.h>

/* The interface's typeface at px pixels: the locale's font, else the
 * packaged one; NULL (logged) when neither loads. */
ALLEGRO_FONT *interface_font_load_at(int px);

/* The typeface at the configured size, else (logged) Allegro's builtin
 * font; NULL only when even that cannot be made. */
ALLEGRO_FONT *interface_font_load(void);

/* The symbol font behind font at the same size, so a glyph font lacks is
 * drawn instead of a box. NULL (and nothing changed) when it cannot load:
 * the interface still works, the symbols show as the font's own boxes. */
ALLEGRO_FONT *interface_font_attach_symbols(ALLEGRO_FONT *font);

#endif
