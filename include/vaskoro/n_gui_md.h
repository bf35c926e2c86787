/* Vaskoro library: markdown laid out and drawn with Allegro fonts. One text
 * in, parsed afresh on every call (nothing is cached): its height at a width,
 * drawing with an optional selection, the link and the plain-text offset under
 * a point, and a one-line form cut with an ellipsis. Every position is a byte
 * offset into the plain text n_markdown_doc_to_plain makes from the same text
 * with the same parse flags, so a selection copies as a substring of it.
 * The font and style records (N_GUI_MD_FONTS, N_GUI_MD_STYLE) live in
 * n_gui.h, beside the markdown view that holds them. */
#ifndef VASKORO_N_GUI_MD_H
#define VASKORO_N_GUI_MD_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>

#include "vaskoro/n_gui.h"
#include "vaskoro/n_markdown.h"

/* Every call below but n_gui_md_style_default returns 0 and draws nothing
 * when fonts, fonts->regular or style is NULL; a NULL text counts as empty.
 * Fonts and style are borrowed for the call. None of them fails otherwise:
 * a run whose atoms cannot be allocated is left undrawn, one line high. */

/* Height of `text` laid out in `width`; 0 for an empty text. */
float n_gui_md_height(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float width,
                      const char *text);
/* Draws `text` with its top-left corner at (x, y) into the target bitmap;
 * returns the height. */
float n_gui_md_draw(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y,
                    float width, const char *text);
/* n_gui_md_draw, highlighting the plain-text range between sel_start and
 * sel_end (either order; an empty range highlights nothing) in sel_color. */
float n_gui_md_draw_ex(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y,
                       float width, const char *text, size_t sel_start, size_t sel_end,
                       ALLEGRO_COLOR sel_color);
/* 1 when (px, py) lies on a link of the text drawn at (x, y): its target is
 * copied into url, cut to url_cap - 1 bytes and terminated. 0 otherwise, with
 * url emptied when it is given. */
int n_gui_md_link_at(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y,
                     float width, const char *text, float px, float py, char *url, size_t url_cap);
/* The plain-text offset nearest to (px, py): 0 above the text, the offset
 * after the last block below it. */
size_t n_gui_md_offset_at(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y,
                          float width, const char *text, float px, float py);
/* Fills *out with the look derived from a text colour, a background and a
 * line height (below 1 counts as 16). A NULL out does nothing. */
void n_gui_md_style_default(N_GUI_MD_STYLE *out, ALLEGRO_COLOR text, ALLEGRO_COLOR background,
                            float line_height);
/* Draws `text` flattened to one line with its top at y, cut with an ellipsis
 * to max_w when max_w > 0; returns the width drawn (0, nothing drawn, when
 * max_w is narrower than the ellipsis). */
float n_gui_md_draw_line(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, float x, float y,
                         float max_w, const char *text);
/* The width n_gui_md_draw_line needs to draw `text` uncut. */
float n_gui_md_line_width(const N_GUI_MD_FONTS *fonts, const N_GUI_MD_STYLE *style, const char *text);

#endif
