/* Sprite atlas (see sprite_atlas.h). */
#include "render/sprite_atlas.h"

#include <allegro5/allegro_opengl.h>

#include <cstring>

#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "vaskoro/n_log.h"

namespace {

// Packs separate sprite strips into a few large shared textures and hands back sub-bitmap views of
// them. Packing tries the existing pages in order, opens a new one when none has room, copies the
// strip in and then destroys the original. Each page fills in shelves from left to right and top
// to bottom, and space is never given back to a page. The filter setting is kept here so that
// pages opened later get it too.
struct Atlas {
    AtlasPage pages[ATLAS_MAX_PAGES];
    int page_count;
    int mag_linear;
    int full_warned;
} s_atlas;

int s_side = ATLAS_PAGE_SIDE;

// Keeps the same margin below the page side when tests shrink it, so the strip limit shrinks by as
// many pixels as the page does.
int _max_strip(void) { return s_side - (ATLAS_PAGE_SIDE - ATLAS_MAX_STRIP_SIDE); }

/* A new page, or NULL (logged). */
AtlasPage *_new_page(void) {
    // The new-bitmap flags are Allegro state shared with other code, so they are put back before
    // the result is even checked.
    const int old_flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags((old_flags & ~ALLEGRO_MIPMAP) | ALLEGRO_NO_PRESERVE_TEXTURE);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(s_side, s_side);
    al_set_new_bitmap_flags(old_flags);
    if (!bmp) {
        n_log(LOG_ERR, "sprite_atlas: al_create_bitmap(%d, %d) failed", s_side, s_side);
        return nullptr;
    }
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_restore_state(&st);
    /* Creating the page retargeted Allegro inside a possible world pass. */
    msaa_fbo_rebind_if_bound();
    srgb_promote_bitmap(bmp);
    taa_bitmap_set_mag_linear(bmp, s_atlas.mag_linear);
    AtlasPage *page = &s_atlas.pages[s_atlas.page_count];
    // Shutdown resets only the page count, so this slot may still hold an earlier page's cursor
    // and totals.
    std::memset(page, 0, sizeof(*page));
    page->bmp = bmp;
    n_log(LOG_INFO, "sprite_atlas: allocated page %d (%dx%d, sRGB)", s_atlas.page_count, s_side, s_side);
    // Raised last, so a failed creation uses up no slot and the caller finds the new page at
    // page_count - 1.
    s_atlas.page_count++;
    return page;
}

/* Copies strip's bytes unchanged to (x, y) on page. */
void _copy(ALLEGRO_BITMAP *page, ALLEGRO_BITMAP *strip, int x, int y) {
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(page);
    // One and zero replace the destination outright, alpha included; ordinary blending would alter
    // translucent pixels.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    /* sRGB writes would encode the already encoded bytes a second time. */
    const GLboolean srgb_writes = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    if (srgb_writes)
        glDisable(GL_FRAMEBUFFER_SRGB);
    ALLEGRO_TRANSFORM saved, identity;
    // Allegro keeps a transform per target bitmap, so this saves the page's own, and the identity
    // makes x and y plain page pixels.
    al_copy_transform(&saved, al_get_current_transform());
    al_identity_transform(&identity);
    al_use_transform(&identity);
    al_draw_bitmap(strip, (float)x, (float)y, 0);
    al_use_transform(&saved);
    if (srgb_writes)
        glEnable(GL_FRAMEBUFFER_SRGB);
    al_restore_state(&st);
    msaa_fbo_rebind_if_bound();
}

} // namespace

void sprite_atlas_set_page_side_for_tests(int side) { s_side = side > 0 ? side : ATLAS_PAGE_SIDE; }

// Forgets pages without destroying them, so it belongs before the first pack or after a shutdown.
void sprite_atlas_init(void) { std::memset(&s_atlas, 0, sizeof(s_atlas)); }

// Places a strip on the current shelf, or starts a new one below the tallest strip so far. On a
// side of 100, a 60x20 strip goes to (0, 0), a 30x30 one to (60, 0), and a 20x10 one no longer
// fits in width and goes to (0, 30).
int sprite_atlas_shelf_reserve(AtlasPage *page, int side, int w, int h, int *x, int *y) {
    if (page->cursor_x + w > side) {
        page->cursor_y += page->shelf_h;
        page->cursor_x = 0;
        page->shelf_h = 0;
    }
    if (page->cursor_y + h > side)
        return 0;
    *x = page->cursor_x;
    *y = page->cursor_y;
    page->cursor_x += w;
    if (h > page->shelf_h)
        page->shelf_h = h;
    page->used_px += (int64_t)w * h;
    return 1;
}

// On success the strip is destroyed and only the returned view may be used; on NULL the strip is
// untouched and still the caller's.
ALLEGRO_BITMAP *sprite_atlas_pack_strip(ALLEGRO_BITMAP *strip) {
    if (!strip)
        return nullptr;
    const int w = al_get_bitmap_width(strip), h = al_get_bitmap_height(strip);
    if (w <= 0 || h <= 0)
        return nullptr;
    if (w > _max_strip() || h > _max_strip()) {
        n_log(LOG_WARNING, "sprite_atlas: strip too large (%dx%d > page %d) -- keeping per-strip texture", w, h,
              s_side);
        return nullptr;
    }
    int page_index = -1, x = 0, y = 0;
    for (int i = 0; i < s_atlas.page_count && page_index < 0; i++)
        if (sprite_atlas_shelf_reserve(&s_atlas.pages[i], s_side, w, h, &x, &y))
            page_index = i;
    if (page_index < 0) {
        if (s_atlas.page_count >= ATLAS_MAX_PAGES) {
            if (!s_atlas.full_warned) {
                s_atlas.full_warned = 1;
                n_log(LOG_WARNING,
                      "sprite_atlas: max page count %d reached -- subsequent loads fall back to per-strip textures",
                      ATLAS_MAX_PAGES);
            }
            return nullptr;
        }
        AtlasPage *page = _new_page();
        if (!page)
            return nullptr;
        page_index = s_atlas.page_count - 1;
        // The result needs no check while ATLAS_MAX_STRIP_SIDE does not exceed ATLAS_PAGE_SIDE,
        // since the size test above then guarantees a fit on an empty page.
        sprite_atlas_shelf_reserve(page, s_side, w, h, &x, &y);
    }
    AtlasPage *page = &s_atlas.pages[page_index];
    _copy(page->bmp, strip, x, y);
    ALLEGRO_BITMAP *view = al_create_sub_bitmap(page->bmp, x, y, w, h);
    if (!view) {
        n_log(LOG_ERR, "sprite_atlas: al_create_sub_bitmap failed (page=%d at %d,%d %dx%d)", page_index, x, y, w, h);
        return nullptr;
    }
    al_destroy_bitmap(strip);
    return view;
}

void sprite_atlas_set_mag_linear(int linear) {
    s_atlas.mag_linear = linear ? 1 : 0;
    for (int i = 0; i < s_atlas.page_count; i++)
        taa_bitmap_set_mag_linear(s_atlas.pages[i].bmp, s_atlas.mag_linear);
}

// The used figure sums strip areas, so gaps beside and under strips on a shelf count as unused.
void sprite_atlas_get_stats(int *pages, int64_t *used_px, int64_t *total_px) {
    int64_t used = 0;
    for (int i = 0; i < s_atlas.page_count; i++)
        used += s_atlas.pages[i].used_px;
    if (pages)
        *pages = s_atlas.page_count;
    if (used_px)
        *used_px = used;
    if (total_px)
        *total_px = (int64_t)s_atlas.page_count * s_side * s_side;
}

// Views from sprite_atlas_pack_strip share these pages' textures and must not be drawn afterwards.
void sprite_atlas_shutdown(void) {
    for (int i = 0; i < s_atlas.page_count; i++)
        if (s_atlas.pages[i].bmp)
            al_destroy_bitmap(s_atlas.pages[i].bmp);
    s_atlas.page_count = 0;
}
