/* Vaskoro library: a texture atlas for Allegro 5. A fixed number of pages,
 * each one bitmap decoded from encoded image bytes held in memory (received
 * over a network, read from an archive) and cut into a grid of equal cells;
 * a cell is addressed by page and index (row by row) and drawn as a square.
 * Pages larger than the display can hold are refused. */
#ifndef VASKORO_N_ATLAS_H
#define VASKORO_N_ATLAS_H

#include <stddef.h>
#include <stdint.h>

#include <allegro5/allegro.h>

/* Largest page side assumed when there is no display to ask. */
#define N_ATLAS_DEFAULT_MAX_BITMAP_SIZE 2048

/* One page: its bitmap (NULL while not set) and its grid. */
typedef struct N_ATLAS_PAGE {
    ALLEGRO_BITMAP *bmp;
    uint16_t cols;
    uint16_t rows;
} N_ATLAS_PAGE;

typedef struct N_ATLAS {
    N_ATLAS_PAGE *pages; /* npages entries, owned with their bitmaps */
    size_t npages;
} N_ATLAS;

/* The current display's largest bitmap side (ALLEGRO_MAX_BITMAP_SIZE), or
 * N_ATLAS_DEFAULT_MAX_BITMAP_SIZE without a display or when the display
 * reports no positive size. Cannot fail. */
int n_atlas_max_bitmap_size(void);

/* A new atlas of npages empty pages, freed with n_atlas_destroy; NULL for 0
 * pages (the assertion line at DEBUG) or when memory runs out (logged). */
N_ATLAS *new_n_atlas(size_t npages);

/* Destroys every page bitmap, frees the pages and the atlas, and sets *atlas
 * to NULL. NULL or an already NULL *atlas is harmless. */
void n_atlas_destroy(N_ATLAS **atlas);

/* Decodes len bytes of an encoded image (ext such as ".png" names its
 * format) and installs it as page `page` with a grid of cols x rows, freeing
 * the page's former bitmap: 1. 0 with the page unchanged for missing
 * arguments, a page out of range, len 0 or an empty grid (the assertion line
 * at DEBUG); bytes that do not decode ("could not decode a '%s' atlas page
 * from %zu bytes"); and an image wider or higher than
 * n_atlas_max_bitmap_size() ("atlas page %zu is %dx%d, over this display's
 * %d limit"). For PNG, JPEG, WebP, BMP, TGA, PCX and DDS the header is read
 * first: a size over the limit, or bytes that cannot be a picture of the
 * format (a short header, a wrong signature, a JPEG stream that does not
 * reach its end), are refused before the decoder reserves anything. Errors
 * are logged at ERR. The bytes stay the caller's; the page is decoded into
 * a memory bitmap and then made the caller's kind of bitmap (the new-bitmap
 * flags and format in force). */
int n_atlas_set_page(N_ATLAS *atlas, size_t page, const void *bytes, size_t len, const char *ext, uint16_t cols,
                     uint16_t rows);

/* 1 when the page exists, holds a bitmap and a grid of at least one column
 * and one row; 0 otherwise. Cannot fail. */
int n_atlas_page_ready(const N_ATLAS *atlas, size_t page);

/* The source rectangle of cell index in the page's bitmap (any of the four
 * pointers may be NULL): cells are bitmap width / cols by height / rows,
 * numbered row by row. 1, or 0 when the page is not ready or the cell's row
 * lies past the grid. */
int n_atlas_cell_rect(const N_ATLAS *atlas, size_t page, size_t index, float *sx, float *sy, float *sw, float *sh);

/* Draws the cell stretched to a size x size square at (x, y) on Allegro's
 * current target with its current blender: 1, or 0 (nothing drawn) as
 * n_atlas_cell_rect, and for a size not above 0. */
int n_atlas_draw_cell(N_ATLAS *atlas, size_t page, size_t index, float x, float y, float size);

#endif
