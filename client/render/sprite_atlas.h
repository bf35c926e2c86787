/* Sprite atlas: every sprite strip, as it is loaded, is copied into one of
 * at most 16 shared 2048 x 2048 pages and replaced by a sub-bitmap view, so
 * that consecutive sprite draws share a texture and held drawing batches
 * them. Shelf packing, edge to edge; placed space is never reclaimed.
 * Main thread, display's GL context. */
#ifndef VASKORO_CLIENT_RENDER_SPRITE_ATLAS_H
#define VASKORO_CLIENT_RENDER_SPRITE_ATLAS_H

#include <allegro5/allegro.h>

#include <stdint.h>

#define ATLAS_PAGE_SIDE 2048
#define ATLAS_MAX_PAGES 16
/* Strips wider or taller than this keep their own texture. */
#define ATLAS_MAX_STRIP_SIDE 2016

/* One page. */
typedef struct AtlasPage {
    ALLEGRO_BITMAP *bmp;
    int cursor_x, cursor_y; /* next free spot on the current shelf */
    int shelf_h;            /* height of the current shelf */
    int64_t used_px;        /* pixels placed */
} AtlasPage;

/* Forgets every page (no pages; call sprite_atlas_shutdown first to free
 * them). */
void sprite_atlas_init(void);
/* Copies strip into a page and returns the view that replaces it (strip
 * destroyed), or NULL to keep the strip as it is: NULL or empty strip, a
 * side above 2016 (warned), all 16 pages full (warned once), or a failure
 * (logged). Installed as the sprite strip pack hook. */
ALLEGRO_BITMAP *sprite_atlas_pack_strip(ALLEGRO_BITMAP *strip);
/* Magnification filter of every page, now and for new pages. */
void sprite_atlas_set_mag_linear(int linear);
/* Page count, pixels placed, and page count x page area; any may be NULL. */
void sprite_atlas_get_stats(int *pages, int64_t *used_px, int64_t *total_px);
/* Destroys the pages (views into them must be gone first). */
void sprite_atlas_shutdown(void);

/* Shelf reservation of w x h on a page whose side is side: 1 and the spot
 * in (x, y), or 0 when the page cannot take it. Exposed for the packer's
 * benchmark. */
int sprite_atlas_shelf_reserve(AtlasPage *page, int side, int w, int h, int *x, int *y);

/* Test seam: page side (and the strip limit with it, side - 32) for the
 * next pages; 0 restores 2048. Lets tests fill 16 pages without 16 MB
 * each. */
void sprite_atlas_set_page_side_for_tests(int side);

#endif
