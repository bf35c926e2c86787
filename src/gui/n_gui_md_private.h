/* What the markdown layout shares with its tests: the atom (one laid-out
 * code point) and a hook that sees every atom placed on a line, so a test can
 * check offsets and boxes against the plain text without reading pixels. */
#ifndef VASKORO_N_GUI_MD_PRIVATE_H
#define VASKORO_N_GUI_MD_PRIVATE_H

#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>

/* Atom flags. */
#define MD_AT_SPACE 1u   /* space, tab or a newline turned into a space: a break opportunity */
#define MD_AT_NEWLINE 2u /* hard line break */
/* Atom decorations. */
#define MD_DECO_STRIKE 1u

typedef struct md_atom {
    const ALLEGRO_FONT *font;
    const char *url; /* borrowed from the span, links only */
    float w;         /* the font's width of this code point alone */
    uint8_t nbytes;  /* 0 for a hard line break */
    uint8_t colid;
    uint8_t flags;
    uint8_t deco;
    uint8_t plen;    /* bytes in the plain text; 0 for generated text */
    char bytes[4];
    size_t poff;     /* plain-text offset */
} md_atom;

/* Called for each atom of each line laid out by a pass other than the
 * height measurement, with the atom's box (x, y, atom->w, lh). */
typedef void (*N_GUI_MD_ATOM_HOOK)(const md_atom *atom, float x, float y, float lh, void *user);
/* Installs the hook (NULL removes it). Test seam; not for drawing code. */
void n_gui_md_set_atom_hook(N_GUI_MD_ATOM_HOOK hook, void *user);

#endif
