/* The Allegro-4 layer's drawing: bitmaps backed by 32-bit Allegro 5
 * bitmaps, blits and sprites with the magenta mask, translucent drawing,
 * pixel access through a lock kept across calls, and primitives gathered in
 * one vertex batch per target and blend kind, drawn in one call when the
 * target is next used through Allegro. Every operation ends with _a4_done. */
#include <math.h>

#include <algorithm>

#include "n_allegro_4_private.h"
#include "vaskoro/n_common.h"

namespace {

constexpr double PI = 3.14159265358979323846;
/* Allegro 4 angle units per half turn, and 16.16 fixed point's one. */
constexpr double ANGLE_HALF_TURN = 128.0;
constexpr double FIXED_ONE = 65536.0;
/* A line shorter than this is drawn as its first pixel. */
constexpr float LINE_MIN_LENGTH = 0.5f;

// Pending triangles, three vertices each. The first a4_batch_n entries all belong to
// a4_batch_target and share the blend kind a4_batch_blend, so one draw call can emit them; reserve
// flushes before either value changes.
ALLEGRO_VERTEX a4_batch[A4_BATCH_SIZE];
int a4_batch_n = 0;
BITMAP *a4_batch_target = nullptr;
int a4_batch_blend = A4_BLEND_COPY;

// Ends pixel access, which must happen before Allegro draws to or from the bitmap. Row pointers
// handed out under this lock are dead afterwards.
void unlock(A4_BMP *p) {
    if (p && p->lock) {
        al_unlock_bitmap(p->bmp);
        p->lock = nullptr;
    }
}

/* The bitmap locked for pixel access (kept until it is next used through
 * Allegro); NULL when it cannot be locked. */
ALLEGRO_LOCKED_REGION *lock(BITMAP *bmp) {
    A4_BMP *p = _a4_bmp(bmp);
    if (!p) return nullptr;
    // Only primitives waiting for this same bitmap have to land before its pixels are read or
    // written; a batch for another target can keep growing. The flush also drops the lock, so the
    // next line may have to take a new one.
    if (a4_batch_n > 0 && a4_batch_target == bmp) _a4_batch_flush();
    // READWRITE keeps the existing pixels, so changing a single one leaves the rest of the bitmap
    // intact. In this format each pixel is one 32-bit word with alpha in the top byte, then red,
    // green and blue.
    if (!p->lock) p->lock = al_lock_bitmap(p->bmp, ALLEGRO_PIXEL_FORMAT_ARGB_8888, ALLEGRO_LOCK_READWRITE);
    return p->lock;
}

// The pitch counts bytes, hence the char pointer, and Allegro may return a negative one for
// bitmaps stored bottom up, hence the signed ptrdiff_t product.
uint32_t *row(ALLEGRO_LOCKED_REGION *lr, int y) {
    return reinterpret_cast<uint32_t *>(static_cast<char *>(lr->data) + (ptrdiff_t)y * lr->pitch);
}

// Must run for each change to a bitmap's pixels: it makes the next masked _a4_source rebuild the
// masked copy, which would otherwise show the old picture. bmp must not be NULL.
void mark_drawn(BITMAP *bmp) {
    _a4_bmp(bmp)->masked_dirty = 1;
    if (bmp == screen) a4_screen_dirty = 1;
}

/* A new 32-bit-with-alpha Allegro bitmap of the caller's kind (memory or
 * video), or NULL. */
ALLEGRO_BITMAP *new_allegro_bitmap(int w, int h) {
    // Only the pixel format is overridden, and the saved state puts the caller's format back.
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_32_WITH_ALPHA);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    al_restore_state(&st);
    return b;
}

/* The BITMAP around ab (taken over), or NULL with ab destroyed. */
BITMAP *wrap(ALLEGRO_BITMAP *ab) {
    BITMAP *b = nullptr;
    A4_BMP *p = nullptr;
    Malloc(b, BITMAP, 1);
    Malloc(p, A4_BMP, 1);
    if (!b || !p) {
        FreeNoLog(b);
        FreeNoLog(p);
        al_destroy_bitmap(ab);
        return nullptr;
    }
    // The lock, masked and masked_dirty fields are not set here although unlock and _a4_source
    // test them, so the record has to come zeroed from Malloc.
    p->bmp = ab;
    b->w = al_get_bitmap_width(ab);
    b->h = al_get_bitmap_height(ab);
    b->line = nullptr;
    b->priv = p;
    return b;
}

/* The colour of a primitive in the current drawing mode, and its blend
 * kind. */
ALLEGRO_COLOR prim_color(int c, int *kind) {
    if (a4_draw_mode != A4_DRAW_TRANS) {
        *kind = A4_BLEND_COPY;
        return _a4_color(c);
    }
    // The opacity, 0 to 255, comes from the colour's own top byte under the alpha blender and from
    // set_trans_blender's value otherwise.
    const int t = a4_alpha_blender ? (int)(((unsigned)c >> 24) & 255u) : a4_trans_alpha;
    const float r = (float)getr(c) / 255.0f, g = (float)getg(c) / 255.0f, b = (float)getb(c) / 255.0f;
    *kind = A4_BLEND_ALPHA;
    // With alpha 0 the alpha blender leaves the target exactly as it was.
    if (t < 1) return al_map_rgba_f(r, g, b, 0.0f);
    // Translucent black scales the target by (256 - t) / 256 and then subtracts one more level:
    // with t = 128, a level of 200 becomes 200 * 0.5 - 1 = 99. Without the subtraction, repeated
    // faint fades could stall, as a level of 1 can round back to 1. An opacity of 255 takes the
    // ordinary path below and gives full black.
    if ((c & 0xFFFFFF) == 0 && t <= 254) {
        *kind = A4_BLEND_DARKEN;
        const float one = 1.0f / 255.0f;
        return al_map_rgba_f(one, one, one, (float)t / 256.0f);
    }
    // Adding 1 makes the top of the range exactly opaque: t = 255 gives 256 / 256 = 1.0, and t =
    // 127 gives 0.5.
    return al_map_rgba_f(r, g, b, std::min(1.0f, (float)(t + 1) / 256.0f));
}

/* Room for n vertices in the batch for bmp and kind (flushing it first when
 * it holds another target or kind, or is full); bmp is marked drawn on. */
ALLEGRO_VERTEX *reserve(BITMAP *bmp, int kind, int n) {
    // n must not exceed A4_BATCH_SIZE, since a flush can free no more than the whole array.
    if (a4_batch_target != bmp || a4_batch_blend != kind || a4_batch_n + n > A4_BATCH_SIZE) {
        _a4_batch_flush();
        a4_batch_target = bmp;
        a4_batch_blend = kind;
    }
    ALLEGRO_VERTEX *v = a4_batch + a4_batch_n;
    // The vertices count as pending from here on, so the caller has to fill all n of them before
    // anything can flush the batch.
    a4_batch_n += n;
    mark_drawn(bmp);
    return v;
}

// The texture coordinates stay 0 because the batch is drawn without a texture; the colour alone
// decides the pixels.
void vertex(ALLEGRO_VERTEX *v, float x, float y, ALLEGRO_COLOR c) {
    v->x = x;
    v->y = y;
    v->z = 0;
    v->u = 0;
    v->v = 0;
    v->color = c;
}

/* Two triangles (p1, p2, p3) and (p1, p3, p4). */
void quad(BITMAP *bmp, const float (&p)[4][2], int color) {
    int kind;
    const ALLEGRO_COLOR c = prim_color(color, &kind);
    ALLEGRO_VERTEX *v = reserve(bmp, kind, 6);
    // The corners must run around the outline of a convex shape. The two triangles then meet only
    // along the diagonal from corner 0 to corner 2, so a translucent quad is not blended twice
    // over its area.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) vertex(v + i, p[order[i]][0], p[order[i]][1], c);
}

// The coordinates are pixel edges, not pixel indexes, with x2 and y2 exclusive: (3, 5) to (4, 6)
// covers just the pixel at (3, 5).
void box(BITMAP *bmp, float x1, float y1, float x2, float y2, int color) {
    const float p[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    quad(bmp, p, color);
}

/* The region copy every blit and sprite goes through. */
void draw_region(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                 int masked, int flags) {
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // The order is source, target, blender. _a4_source may flush the batch, which moves Allegro's
    // target, and may rebuild the masked copy, which changes the blender; calling it later would
    // undo the settings made for dst.
    ALLEGRO_BITMAP *from = _a4_source(src, masked);
    ALLEGRO_BITMAP *tmp = nullptr;
    float fx = (float)sx, fy = (float)sy;
    if (src == dst) {
        /* Allegro does not draw a bitmap onto itself: the pixels as they were
         * go through a copy, so overlapping rectangles read the old ones. */
        tmp = new_allegro_bitmap(sw, sh);
        if (!tmp) {
            n_log(LOG_ERR, "could not create a %dx%d bitmap to copy a bitmap onto itself", sw, sh);
            return;
        }
        al_set_target_bitmap(tmp);
        _a4_set_blend(A4_BLEND_COPY);
        al_draw_bitmap_region(from, fx, fy, (float)sw, (float)sh, 0, 0, 0);
        from = tmp;
        // The copy begins at the region's corner, so the final draw reads it from (0, 0).
        fx = fy = 0;
    }
    _a4_target(dst);
    // In the masked copy magenta has alpha 0, so alpha blending skips those pixels; an unmasked
    // copy replaces the target's colour and alpha outright.
    _a4_set_blend(masked ? A4_BLEND_ALPHA : A4_BLEND_COPY);
    al_draw_scaled_bitmap(from, fx, fy, (float)sw, (float)sh, (float)dx, (float)dy, (float)dw, (float)dh, flags);
    if (tmp) al_destroy_bitmap(tmp);
    _a4_done(dst);
}

/* The masked sprite turned by angle (and scaled) about its point (cx, cy),
 * placed at (px, py). */
void draw_turned(BITMAP *bmp, BITMAP *sprite, float cx, float cy, float px, float py, fixed angle, fixed scale) {
    if (!bmp || !sprite || bmp == sprite) return;
    ALLEGRO_BITMAP *from = _a4_source(sprite, 1);
    _a4_target(bmp);
    _a4_set_blend(A4_BLEND_ALPHA);
    // Both values are 16.16 fixed point. A scale of 32768 gives 0.5, and an angle of 64 * 65536
    // gives 64 * PI / 128, a quarter turn in radians.
    const float sc = (float)((double)scale / FIXED_ONE);
    const float rad = (float)((double)angle / FIXED_ONE * PI / ANGLE_HALF_TURN);
    al_draw_scaled_rotated_bitmap(from, cx, cy, px, py, sc, sc, rad, 0);
    _a4_done(bmp);
}

}  // namespace

int a4_draw_mode = A4_DRAW_SOLID;
int a4_alpha_blender = 0;
// Opacity from 0 to 255 for translucent drawing while a4_alpha_blender is 0.
int a4_trans_alpha = 255;

// NULL gives NULL, but mark_drawn, _a4_target and _a4_source use the result unchecked, so their
// callers have to rule NULL out first.
A4_BMP *_a4_bmp(BITMAP *bmp) { return bmp ? static_cast<A4_BMP *>(bmp->priv) : nullptr; }

ALLEGRO_COLOR _a4_color(int c) {
    return al_map_rgba((unsigned char)getr(c), (unsigned char)getg(c), (unsigned char)getb(c),
                       (unsigned char)geta(c));
}

// The blender is Allegro state that is not restored afterwards, so each drawing path selects its
// own just before it draws.
void _a4_set_blend(int kind) {
    switch (kind) {
    case A4_BLEND_ALPHA:
        // Colour becomes src * a + dst * (1 - a), which expects source colours not yet multiplied
        // by their alpha. Alpha becomes a + dst * (1 - a), so an opaque target stays opaque.
        al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ONE,
                                ALLEGRO_INVERSE_ALPHA);
        break;
    case A4_BLEND_DARKEN:
        // Colour becomes dst * (1 - a) - src, which is what prim_color's near-black source relies
        // on; the target's alpha is kept.
        al_set_separate_blender(ALLEGRO_DEST_MINUS_SRC, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD,
                                ALLEGRO_ZERO, ALLEGRO_ONE);
        break;
    default:
        al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO, ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        break;
    }
}

// Leaves Allegro's target and blender changed, so callers flush first and set their own
// afterwards. Pixels written through a lock reach the bitmap before the primitives, in the order
// they were asked for.
void _a4_batch_flush(void) {
    if (a4_batch_n > 0 && a4_batch_target) {
        A4_BMP *p = _a4_bmp(a4_batch_target);
        unlock(p);
        al_set_target_bitmap(p->bmp);
        _a4_set_blend(a4_batch_blend);
        al_draw_prim(a4_batch, nullptr, nullptr, 0, a4_batch_n, ALLEGRO_PRIM_TRIANGLE_LIST);
    }
    // Only the count is reset. The target and kind stay, so further primitives of the same sort
    // simply start filling the array again.
    a4_batch_n = 0;
}

// Counts vertices, not shapes: one pending box gives 6.
int _a4_batch_pending(void) { return a4_batch_n; }

// The flush comes first because it sets a target of its own. The caller still has to choose a
// blender before drawing, and bmp must not be NULL.
void _a4_target(BITMAP *bmp) {
    _a4_batch_flush();
    A4_BMP *p = _a4_bmp(bmp);
    unlock(p);
    al_set_target_bitmap(p->bmp);
    mark_drawn(bmp);
}

// Flushing and unlocking make the returned bitmap hold everything drawn or written so far. The
// masked copy is cached and rebuilt only after the original has changed.
ALLEGRO_BITMAP *_a4_source(BITMAP *bmp, int masked) {
    _a4_batch_flush();
    A4_BMP *p = _a4_bmp(bmp);
    unlock(p);
    if (!masked) return p->bmp;
    if (!p->masked) {
        p->masked = new_allegro_bitmap(bmp->w, bmp->h);
        // Without a copy the plain picture is used, so drawing goes on but magenta pixels are not
        // skipped.
        if (!p->masked) return p->bmp;
        // The new copy has no defined contents yet, so it must be filled even if the original has
        // not changed.
        p->masked_dirty = 1;
    }
    if (p->masked_dirty) {
        ALLEGRO_STATE st;
        // Only the target is restored; the blender stays at plain copy, which is why callers set
        // theirs after this call.
        al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(p->masked);
        _a4_set_blend(A4_BLEND_COPY);
        al_draw_bitmap(p->bmp, 0, 0, 0);
        al_restore_state(&st);
        al_convert_mask_to_alpha(p->masked, al_map_rgb(255, 0, 255));
        p->masked_dirty = 0;
    }
    return p->masked;
}

// Queues the box without calling _a4_done, which is left to the caller. x2 and y2 are exclusive
// edges, unlike rectfill's inclusive corners.
void _a4_fill_quad(BITMAP *bmp, float x1, float y1, float x2, float y2, int color) {
    if (bmp) box(bmp, x1, y1, x2, y2, color);
}

/* ---- bitmaps ---- */

BITMAP *create_bitmap(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    ALLEGRO_BITMAP *ab = al_is_system_installed() ? new_allegro_bitmap(w, h) : nullptr;
    if (!ab) {
        _a4_set_error("could not create a %dx%d bitmap", w, h);
        n_log(LOG_ERR, "%s", allegro_error);
        return nullptr;
    }
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    // Allegro leaves a new bitmap's contents undefined, so it starts as opaque black; the caller's
    // target is put back afterwards.
    al_set_target_bitmap(ab);
    al_clear_to_color(al_map_rgba(0, 0, 0, 255));
    al_restore_state(&st);
    return wrap(ab);
}

BITMAP *create_video_bitmap(int w, int h) { return create_bitmap(w, h); }
// The depth is ignored, as each bitmap here has 32 bits per pixel.
BITMAP *create_bitmap_ex(int depth, int w, int h) { return create_bitmap(w, h); }

void destroy_bitmap(BITMAP *bmp) {
    if (!bmp) return;
    A4_BMP *p = _a4_bmp(bmp);
    /* Its pending primitives go with it, never onto whatever is drawn next. */
    if (a4_batch_target == bmp) {
        a4_batch_n = 0;
        a4_batch_target = nullptr;
    }
    // The lock has to end before the Allegro bitmap is destroyed, and p is still needed for both
    // bitmaps, so the records are freed last.
    unlock(p);
    if (p->masked) al_destroy_bitmap(p->masked);
    al_destroy_bitmap(p->bmp);
    if (bmp == screen) screen = nullptr;
    Free(p);
    Free(bmp);
}

BITMAP *load_bitmap(const char *filename, RGB *pal) {
    char *path = _a4_resolve(filename);
    if (!path) return nullptr;
    ALLEGRO_BITMAP *ab = nullptr;
    if (al_is_system_installed()) {
        ALLEGRO_STATE st;
        al_store_state(&st, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_32_WITH_ALPHA);
        // Colours are kept unmultiplied because the alpha blender multiplies by alpha itself;
        // premultiplied ones would darken translucent edges. pal is not used.
        ab = al_load_bitmap_flags(path, ALLEGRO_NO_PREMULTIPLIED_ALPHA);
        al_restore_state(&st);
    }
    if (!ab) {
        _a4_set_error("could not load %s", path);
        n_log(LOG_ERR, "could not load bitmap %s", path);
        free(path);
        return nullptr;
    }
    free(path);
    return wrap(ab);
}

int save_bitmap(const char *filename, BITMAP *bmp, const RGB *pal) {
    if (!filename || !bmp) return -1;
    // Taking the bitmap through _a4_source brings in pending primitives and locked writes before
    // saving. The unmasked original is saved, so magenta stays magenta.
    if (!al_save_bitmap(filename, _a4_source(bmp, 0))) {
        n_log(LOG_ERR, "could not save bitmap %s", filename);
        return -1;
    }
    return 0;
}

// A clear is not blended, so the drawing mode has no effect. Primitives queued earlier are flushed
// first and cannot reappear on top of it.
void clear_to_color(BITMAP *bmp, int color) {
    if (!bmp) return;
    _a4_target(bmp);
    al_clear_to_color(_a4_color(color));
    _a4_done(bmp);
}

void clear(BITMAP *bmp) { clear_to_color(bmp, 0); }
void clear_bitmap(BITMAP *bmp) { clear_to_color(bmp, 0); }

/* ---- blits and sprites ---- */

void blit(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h) {
    draw_region(src, dst, sx, sy, w, h, dx, dy, w, h, 0, 0);
}

void masked_blit(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h) {
    draw_region(src, dst, sx, sy, w, h, dx, dy, w, h, 1, 0);
}

void stretch_blit(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    draw_region(src, dst, sx, sy, sw, sh, dx, dy, dw, dh, 0, 0);
}

void masked_stretch_blit(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                         int dh) {
    draw_region(src, dst, sx, sy, sw, sh, dx, dy, dw, dh, 1, 0);
}

void draw_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    // The sprite is checked here because its size is read; a NULL bmp is turned away in
    // draw_region.
    if (sprite) draw_region(sprite, bmp, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h, 1, 0);
}

void draw_sprite_h_flip(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (sprite)
        draw_region(sprite, bmp, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h, 1,
                    ALLEGRO_FLIP_HORIZONTAL);
}

void draw_sprite_v_flip(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (sprite)
        draw_region(sprite, bmp, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h, 1, ALLEGRO_FLIP_VERTICAL);
}

void draw_sprite_vh_flip(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (sprite)
        draw_region(sprite, bmp, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h, 1,
                    ALLEGRO_FLIP_HORIZONTAL | ALLEGRO_FLIP_VERTICAL);
}

void stretch_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int w, int h) {
    if (sprite) draw_region(sprite, bmp, 0, 0, sprite->w, sprite->h, x, y, w, h, 1, 0);
}

void draw_trans_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (!bmp || !sprite || bmp == sprite) return;
    // Under the alpha blender the picture's own alpha decides and magenta is an ordinary colour;
    // otherwise the masked copy hides it.
    ALLEGRO_BITMAP *from = _a4_source(sprite, !a4_alpha_blender);
    _a4_target(bmp);
    _a4_set_blend(A4_BLEND_ALPHA);
    // The white tint leaves the colours alone and scales only alpha, so an a4_trans_alpha of 128
    // draws at about half strength. a4_draw_mode is not consulted.
    if (a4_alpha_blender)
        al_draw_bitmap(from, (float)x, (float)y, 0);
    else
        al_draw_tinted_bitmap(from, al_map_rgba_f(1, 1, 1, (float)a4_trans_alpha / 255.0f), (float)x, (float)y, 0);
    _a4_done(bmp);
}

void rotate_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle) {
    rotate_scaled_sprite(bmp, sprite, x, y, angle, (fixed)FIXED_ONE);
}

void rotate_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle, fixed scale) {
    if (!sprite) return;
    const float sc = (float)((double)scale / FIXED_ONE);
    const float hw = (float)sprite->w / 2.0f, hh = (float)sprite->h / 2.0f;
    // Turns about the sprite's centre, placed so that the unturned, scaled picture has its top
    // left corner at (x, y). A 32x16 sprite at (10, 20) with scale 2 has its centre at (10 + 16 *
    // 2, 20 + 8 * 2) = (42, 36).
    draw_turned(bmp, sprite, hw, hh, (float)x + hw * sc, (float)y + hh * sc, angle, scale);
}

void pivot_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle) {
    pivot_scaled_sprite(bmp, sprite, x, y, cx, cy, angle, (fixed)FIXED_ONE);
}

void pivot_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle, fixed scale) {
    // Here (x, y) is where the sprite's own point (cx, cy) lands, not the top left corner.
    draw_turned(bmp, sprite, (float)cx, (float)cy, (float)x, (float)y, angle, scale);
}

/* ---- drawing modes ---- */

void drawing_mode(int mode, BITMAP *pattern, int x_anchor, int y_anchor) {
    // Any mode other than translucent counts as solid; the pattern and its anchors are ignored.
    a4_draw_mode = mode == A4_DRAW_TRANS ? A4_DRAW_TRANS : A4_DRAW_SOLID;
}

void solid_mode(void) { a4_draw_mode = A4_DRAW_SOLID; }

void set_trans_blender(int r, int g, int b, int a) {
    // Only the opacity matters; r, g and b are ignored. This picks how translucent drawing works
    // but does not switch it on for primitives, which is drawing_mode's part.
    a4_alpha_blender = 0;
    a4_trans_alpha = std::clamp(a, 0, 255);
}

void set_alpha_blender(void) { a4_alpha_blender = 1; }

/* ---- pixels and rows ---- */

void putpixel(BITMAP *bmp, int x, int y, int color) {
    if (!bmp || x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return;
    // A translucent pixel needs the blender, so it joins the batch as a 1x1 box. A solid one is
    // stored directly, and the kept lock spares a run of putpixel calls from locking each time.
    if (a4_draw_mode == A4_DRAW_TRANS) {
        box(bmp, (float)x, (float)y, (float)x + 1, (float)y + 1, color);
    } else {
        ALLEGRO_LOCKED_REGION *lr = lock(bmp);
        if (!lr) return;
        row(lr, y)[x] = _a4_pixel_from_color(color);
        mark_drawn(bmp);
    }
    _a4_done(bmp);
}

int getpixel(BITMAP *bmp, int x, int y) {
    if (!bmp || x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return -1;
    ALLEGRO_LOCKED_REGION *lr = lock(bmp);
    if (!lr) return -1;
    const uint32_t p = row(lr, y)[x];
    // Opaque pixels lose their alpha byte, so 0xFF102030 reads as 0x102030, while 0x80102030 keeps
    // it and comes out negative. The error value -1 cannot be a pixel: opaque white reads as
    // 0xFFFFFF.
    return (int)((p >> 24) == 255u ? p & 0xFFFFFFu : p);
}

uintptr_t bmp_write_line(BITMAP *bmp, int y) {
    if (!bmp || y < 0 || y >= bmp->h) return 0;
    ALLEGRO_LOCKED_REGION *lr = lock(bmp);
    if (!lr) return 0;
    // Marked before the caller writes, since stores through the pointer go unnoticed. Drawing with
    // the bitmap ends the lock, so the address must then be asked for again.
    mark_drawn(bmp);
    return (uintptr_t)row(lr, y);
}

uintptr_t bmp_read_line(BITMAP *bmp, int y) {
    if (!bmp || y < 0 || y >= bmp->h) return 0;
    ALLEGRO_LOCKED_REGION *lr = lock(bmp);
    return lr ? (uintptr_t)row(lr, y) : 0;
}

// Nothing to release here: the lock stays until the bitmap is next used through Allegro.
void bmp_unwrite_line(BITMAP *bmp) {}
void bmp_select(BITMAP *bmp) {}

/* ---- primitives ---- */

void hline(BITMAP *bmp, int x1, int y, int x2, int color) {
    if (!bmp) return;
    // Both ends are inclusive and may come in either order: x from 2 to 4 becomes the edges 2 and
    // 5, three pixels.
    box(bmp, (float)std::min(x1, x2), (float)y, (float)std::max(x1, x2) + 1, (float)y + 1, color);
    _a4_done(bmp);
}

void vline(BITMAP *bmp, int x, int y1, int y2, int color) {
    if (!bmp) return;
    box(bmp, (float)x, (float)std::min(y1, y2), (float)x + 1, (float)std::max(y1, y2) + 1, color);
    _a4_done(bmp);
}

void rectfill(BITMAP *bmp, int x1, int y1, int x2, int y2, int color) {
    if (!bmp) return;
    box(bmp, (float)std::min(x1, x2), (float)std::min(y1, y2), (float)std::max(x1, x2) + 1,
        (float)std::max(y1, y2) + 1, color);
    _a4_done(bmp);
}

void rect(BITMAP *bmp, int x1, int y1, int x2, int y2, int color) {
    if (!bmp) return;
    const float l = (float)std::min(x1, x2), r = (float)std::max(x1, x2);
    const float t = (float)std::min(y1, y2), b = (float)std::max(y1, y2);
    // The four strips never overlap, so a translucent outline has no darker corners. For (0, 0) to
    // (3, 3) the top and bottom take rows 0 and 3 and the sides only rows 1 and 2; the tests drop
    // strips that a flat or narrow rectangle lacks.
    box(bmp, l, t, r + 1, t + 1, color);
    if (b > t) box(bmp, l, b, r + 1, b + 1, color);
    if (b - t > 1) {
        box(bmp, l, t + 1, l + 1, b, color);
        if (r > l) box(bmp, r, t + 1, r + 1, b, color);
    }
    _a4_done(bmp);
}

void line(BITMAP *bmp, int x1, int y1, int x2, int y2, int color) {
    if (!bmp) return;
    const float ax = (float)x1 + 0.5f, ay = (float)y1 + 0.5f;
    const float bx = (float)x2 + 0.5f, by = (float)y2 + 0.5f;
    const float dx = bx - ax, dy = by - ay;
    const float len = sqrtf(dx * dx + dy * dy);
    // The ends are whole pixels, so this catches a line whose ends coincide, where the division by
    // len below would be by zero.
    if (len < LINE_MIN_LENGTH) {
        box(bmp, (float)x1, (float)y1, (float)x1 + 1, (float)y1 + 1, color);
    } else {
        /* Half a pixel beyond both ends and to both sides of the centre line. */
        const float ux = dx / len * 0.5f, uy = dy / len * 0.5f;
        // From (2, 5) to (4, 5), ux is 0.5 and uy is 0, so the corners span x 2 to 5 and y 5 to 6,
        // the same pixels as hline.
        const float p[4][2] = {{ax - ux - uy, ay - uy + ux},
                               {bx + ux - uy, by + uy + ux},
                               {bx + ux + uy, by + uy - ux},
                               {ax - ux + uy, ay - uy - ux}};
        quad(bmp, p, color);
    }
    _a4_done(bmp);
}

void triangle(BITMAP *bmp, int x1, int y1, int x2, int y2, int x3, int y3, int color) {
    if (!bmp) return;
    int kind;
    const ALLEGRO_COLOR c = prim_color(color, &kind);
    ALLEGRO_VERTEX *v = reserve(bmp, kind, 3);
    // Corners sit at pixel centres, as line's ends do, so the edges run half a pixel inside the
    // outer corner pixels.
    vertex(v, (float)x1 + 0.5f, (float)y1 + 0.5f, c);
    vertex(v + 1, (float)x2 + 0.5f, (float)y2 + 0.5f, c);
    vertex(v + 2, (float)x3 + 0.5f, (float)y3 + 0.5f, c);
    _a4_done(bmp);
}

/* Circles and ellipses draw at once with their colour's blender. */
static void round_shape(BITMAP *bmp, int x, int y, int rx, int ry, int color, bool filled) {
    if (!bmp) return;
    int kind;
    const ALLEGRO_COLOR c = prim_color(color, &kind);
    // Sends earlier batched primitives out first, so the shape lands on top of them, and must
    // precede the blender because that flush changes it.
    _a4_target(bmp);
    _a4_set_blend(kind);
    const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
    // Both forms reach equally far. With x = 10 and rx = 3 the filled one spans 10.5 - 3.5 to 10.5
    // + 3.5, pixels 7 to 13; the outline has radius 3 plus half its one-pixel thickness.
    if (filled)
        al_draw_filled_ellipse(cx, cy, (float)rx + 0.5f, (float)ry + 0.5f, c);
    else
        al_draw_ellipse(cx, cy, (float)rx, (float)ry, c, 1.0f);
    _a4_done(bmp);
}

void circle(BITMAP *bmp, int x, int y, int r, int color) { round_shape(bmp, x, y, r, r, color, false); }
void circlefill(BITMAP *bmp, int x, int y, int r, int color) { round_shape(bmp, x, y, r, r, color, true); }
void ellipse(BITMAP *bmp, int x, int y, int rx, int ry, int color) { round_shape(bmp, x, y, rx, ry, color, false); }
void ellipsefill(BITMAP *bmp, int x, int y, int rx, int ry, int color) {
    round_shape(bmp, x, y, rx, ry, color, true);
}
