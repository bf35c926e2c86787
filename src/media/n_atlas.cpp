/* Texture atlas pages: encoded image bytes in, through an Allegro memory
 * file and its image loader, a bitmap cut into a grid of cells out. The
 * bytes come from outside, so the size an image header declares is read
 * first and a page over the display's limit is refused before the decoder
 * reserves its pixels. */
#include "vaskoro/n_atlas.h"

#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>
#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "vaskoro/n_common.h"

/* ---- sizes declared by image headers ---- */

static uint32_t be16(const unsigned char *p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
static uint32_t le16(const unsigned char *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
static uint32_t be32(const unsigned char *p) { return be16(p) << 16 | be16(p + 2); }
static uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

/* JPEG: walks the stream's structure from the start of image to the end of
 * image: every marker segment's length, and the entropy-coded data after
 * each start of scan (stuffed 0xFF 0x00 bytes and restart markers). True when
 * the end-of-image marker lies within the bytes and every segment before it
 * too, with the first start-of-frame's size in *w and *h (-1 when none).
 *
 * Allegro's JPEG source hands libjpeg an empty buffer at the end of the
 * data instead of a fake end-of-image marker, and libjpeg then reads past
 * its buffer: only streams proven complete here reach it. */
static bool jpeg_walk(const unsigned char *b, size_t len, int64_t *w, int64_t *h) {
    *w = *h = -1;
    if (len < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t pos = 2;
    while (pos + 2 <= len) {
        if (b[pos] != 0xFF) return false;
        const unsigned char marker = b[pos + 1];
        if (marker == 0xFF) { /* fill byte */
            pos++;
            continue;
        }
        if (marker == 0xD9) return true; /* end of image */
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { /* no length */
            pos += 2;
            continue;
        }
        if (marker == 0xD8 || pos + 4 > len) return false;
        const size_t seg = be16(b + pos + 2);
        if (seg < 2 || seg > len - pos - 2) return false;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && *w < 0) {
            if (seg < 7) return false;
            *h = be16(b + pos + 5);
            *w = be16(b + pos + 7);
        }
        pos += 2 + seg;
        if (marker != 0xDA) continue;
        /* entropy-coded data up to the next marker */
        while (pos + 1 < len) {
            if (b[pos] == 0xFF && b[pos + 1] != 0x00 && b[pos + 1] != 0xFF &&
                !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7))
                break;
            pos += (b[pos] == 0xFF && b[pos + 1] != 0xFF) ? 2 : 1;
        }
        if (pos + 1 >= len) return false;
    }
    return false;
}

/* WebP: the canvas of an extended file, or the frame of a lossy or
 * lossless one. */
static bool webp_size(const unsigned char *b, size_t len, int64_t *w, int64_t *h) {
    if (len < 30 || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WEBP", 4) != 0) return false;
    if (memcmp(b + 12, "VP8X", 4) == 0) {
        *w = 1 + static_cast<int64_t>(le16(b + 24) | static_cast<uint32_t>(b[26]) << 16);
        *h = 1 + static_cast<int64_t>(le16(b + 27) | static_cast<uint32_t>(b[29]) << 16);
        return true;
    }
    if (memcmp(b + 12, "VP8L", 4) == 0 && b[20] == 0x2F) {
        const uint32_t bits = le32(b + 21);
        *w = 1 + (bits & 0x3FFF);
        *h = 1 + ((bits >> 14) & 0x3FFF);
        return true;
    }
    if (memcmp(b + 12, "VP8 ", 4) == 0 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
        *w = le16(b + 26) & 0x3FFF;
        *h = le16(b + 28) & 0x3FFF;
        return true;
    }
    return false;
}

/* What an image header says of the picture's size. */
enum class HeaderSize { UNKNOWN, MALFORMED, KNOWN };

static HeaderSize known_if(bool ok) { return ok ? HeaderSize::KNOWN : HeaderSize::MALFORMED; }

/* The width and height the header of a format named by ext declares
 * (KNOWN); MALFORMED when the bytes cannot be a picture of that format (too
 * short for its header, a wrong signature, a JPEG stream that does not reach
 * its end): the decoder would only fail on them, after reserving what a
 * broken header says; UNKNOWN for formats not read here. */
static HeaderSize declared_size(const unsigned char *b, size_t len, const char *ext, int64_t *w, int64_t *h) {
    if (!strcasecmp(ext, ".png")) {
        if (len < 24 || memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0 || memcmp(b + 12, "IHDR", 4) != 0)
            return HeaderSize::MALFORMED;
        *w = be32(b + 16);
        *h = be32(b + 20);
        return HeaderSize::KNOWN;
    }
    if (!strcasecmp(ext, ".jpg") || !strcasecmp(ext, ".jpeg")) return known_if(jpeg_walk(b, len, w, h) && *w >= 0);
    if (!strcasecmp(ext, ".webp")) return known_if(webp_size(b, len, w, h));
    if (!strcasecmp(ext, ".bmp")) {
        if (len < 26 || b[0] != 'B' || b[1] != 'M') return HeaderSize::MALFORMED;
        if (le32(b + 14) == 12) { /* OS/2 header: 16-bit sides */
            *w = le16(b + 18);
            *h = le16(b + 20);
        } else {
            /* a negative height means rows stored top down */
            *w = static_cast<int32_t>(le32(b + 18));
            *h = static_cast<int32_t>(le32(b + 22));
            if (*w < 0) *w = -*w;
            if (*h < 0) *h = -*h;
        }
        return HeaderSize::KNOWN;
    }
    if (!strcasecmp(ext, ".tga")) { /* no signature: the 18-byte header must be there */
        if (len < 18) return HeaderSize::MALFORMED;
        *w = le16(b + 12);
        *h = le16(b + 14);
        return HeaderSize::KNOWN;
    }
    if (!strcasecmp(ext, ".pcx")) {
        if (len < 128 || b[0] != 0x0A) return HeaderSize::MALFORMED; /* the fixed 128-byte header */
        *w = static_cast<int64_t>(le16(b + 8)) - le16(b + 4) + 1;
        *h = static_cast<int64_t>(le16(b + 10)) - le16(b + 6) + 1;
        return HeaderSize::KNOWN;
    }
    if (!strcasecmp(ext, ".dds")) {
        if (len < 128 || memcmp(b, "DDS ", 4) != 0) return HeaderSize::MALFORMED; /* magic and 124-byte header */
        *h = le32(b + 12);
        *w = le32(b + 16);
        return HeaderSize::KNOWN;
    }
    return HeaderSize::UNKNOWN;
}

/* ---- the atlas ---- */

static int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

int n_atlas_max_bitmap_size(void) {
    ALLEGRO_DISPLAY *display = al_get_current_display();
    if (!display) return N_ATLAS_DEFAULT_MAX_BITMAP_SIZE;
    const int size = al_get_display_option(display, ALLEGRO_MAX_BITMAP_SIZE);
    return size > 0 ? size : N_ATLAS_DEFAULT_MAX_BITMAP_SIZE;
}

N_ATLAS *new_n_atlas(size_t npages) {
    __n_assert(npages > 0, return NULL);
    N_ATLAS *atlas = NULL;
    Malloc(atlas, N_ATLAS, 1);
    if (!atlas) return NULL;
    Malloc(atlas->pages, N_ATLAS_PAGE, npages);
    if (!atlas->pages) {
        free(atlas);
        return NULL;
    }
    atlas->npages = npages;
    return atlas;
}

void n_atlas_destroy(N_ATLAS **atlas) {
    if (!atlas || !*atlas) return;
    for (size_t i = 0; i < (*atlas)->npages; i++)
        if ((*atlas)->pages[i].bmp) al_destroy_bitmap((*atlas)->pages[i].bmp);
    free((*atlas)->pages);
    free(*atlas);
    *atlas = NULL;
}

int n_atlas_set_page(N_ATLAS *atlas, size_t page, const void *bytes, size_t len, const char *ext, uint16_t cols,
                     uint16_t rows) {
    __n_assert(atlas, return FALSE);
    __n_assert(atlas->pages, return FALSE);
    __n_assert(bytes, return FALSE);
    __n_assert(ext, return FALSE);
    __n_assert(page < atlas->npages, return FALSE);
    __n_assert(len > 0, return FALSE);
    __n_assert(cols > 0, return FALSE);
    __n_assert(rows > 0, return FALSE);
    const int limit = n_atlas_max_bitmap_size();
    int64_t dw = 0, dh = 0;
    const HeaderSize declared = declared_size(static_cast<const unsigned char *>(bytes), len, ext, &dw, &dh);
    if (declared == HeaderSize::MALFORMED) {
        n_log(LOG_ERR, "could not decode a '%s' atlas page from %zu bytes", ext, len);
        return FALSE;
    }
    if (declared == HeaderSize::KNOWN && (dw > limit || dh > limit)) {
        n_log(LOG_ERR, "atlas page %zu is %dx%d, over this display's %d limit", page, clamp_int(dw), clamp_int(dh),
              limit);
        return FALSE;
    }
    if (len > static_cast<size_t>(INT64_MAX)) {
        n_log(LOG_ERR, "could not open a memfile over %zu bytes", len);
        return FALSE;
    }
    /* Opened for reading only: the memory file never writes through the
     * pointer it is given. */
    ALLEGRO_FILE *mem = al_open_memfile(const_cast<void *>(bytes), static_cast<int64_t>(len), "r");
    if (!mem) {
        n_log(LOG_ERR, "could not open a memfile over %zu bytes", len);
        return FALSE;
    }
    /* Decoded into a memory bitmap in the loaders' own pixel format: a
     * loader then locks the bitmap without a conversion buffer, and Allegro's
     * WebP loader, which destroys a page it fails to decode without unlocking
     * it, has nothing to leave behind (with another format it leaks a buffer
     * of the page's size each time). The page becomes the caller's kind of
     * bitmap once it is known to fit. */
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags((al_get_new_bitmap_flags() & ~ALLEGRO_VIDEO_BITMAP) | ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *bmp = al_load_bitmap_f(mem, ext);
    al_restore_state(&state);
    al_fclose(mem);
    if (!bmp) {
        n_log(LOG_ERR, "could not decode a '%s' atlas page from %zu bytes", ext, len);
        return FALSE;
    }
    const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    if (w > limit || h > limit) {
        n_log(LOG_ERR, "atlas page %zu is %dx%d, over this display's %d limit", page, w, h, limit);
        al_destroy_bitmap(bmp);
        return FALSE;
    }
    if (!(al_get_new_bitmap_flags() & ALLEGRO_MEMORY_BITMAP)) al_convert_bitmap(bmp);
    N_ATLAS_PAGE *p = &atlas->pages[page];
    if (p->bmp) al_destroy_bitmap(p->bmp);
    p->bmp = bmp;
    p->cols = cols;
    p->rows = rows;
    return TRUE;
}

int n_atlas_page_ready(const N_ATLAS *atlas, size_t page) {
    return atlas && atlas->pages && page < atlas->npages && atlas->pages[page].bmp && atlas->pages[page].cols > 0 &&
           atlas->pages[page].rows > 0;
}

int n_atlas_cell_rect(const N_ATLAS *atlas, size_t page, size_t index, float *sx, float *sy, float *sw, float *sh) {
    if (!n_atlas_page_ready(atlas, page)) return FALSE;
    const N_ATLAS_PAGE *p = &atlas->pages[page];
    const size_t row = index / p->cols, col = index % p->cols;
    if (row >= p->rows) return FALSE;
    const float w = static_cast<float>(al_get_bitmap_width(p->bmp)) / static_cast<float>(p->cols);
    const float h = static_cast<float>(al_get_bitmap_height(p->bmp)) / static_cast<float>(p->rows);
    if (sx) *sx = static_cast<float>(col) * w;
    if (sy) *sy = static_cast<float>(row) * h;
    if (sw) *sw = w;
    if (sh) *sh = h;
    return TRUE;
}

int n_atlas_draw_cell(N_ATLAS *atlas, size_t page, size_t index, float x, float y, float size) {
    if (!(size > 0.0f)) return FALSE;
    float sx = 0, sy = 0, sw = 0, sh = 0;
    if (!n_atlas_cell_rect(atlas, page, index, &sx, &sy, &sw, &sh)) return FALSE;
    al_draw_scaled_bitmap(atlas->pages[page].bmp, sx, sy, sw, sh, x, y, size, size, 0);
    return TRUE;
}
