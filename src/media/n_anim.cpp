/* Sprite-sheet animations: a descriptor read from a text file (check id,
 * frame size and count, one line per frame), a sheet loaded by Allegro's
 * image loader, and instances that advance through the frames and draw them.
 * The frame count comes from the file: it is checked against the bytes left
 * before the frame array is reserved. */
#include "vaskoro/n_anim.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_str.h"

/* Name of a library created without one. */
static const char *const ANIM_DEFAULT_NAME = "generic-name";
/* Fewest bytes one frame line takes ("0 0 0" and the white space before the
 * next): n lines need at least ANIM_MIN_FRAME_LINE * n - 1 bytes. */
static const uint64_t ANIM_MIN_FRAME_LINE = 6;

/* A descriptor being read: numbers separated by white space, as formatted
 * input reads them. */
typedef struct ANIM_DESC_CURSOR {
    const char *text;
    size_t len;
    size_t pos;
} ANIM_DESC_CURSOR;

static bool desc_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* The next white-space-separated number with an optional sign, into
 * *magnitude and *negative; false when no digit follows or the magnitude
 * exceeds limit (a number formatted input could not hold). */
static bool desc_number(ANIM_DESC_CURSOR *c, uint64_t limit, uint64_t *magnitude, bool *negative) {
    while (c->pos < c->len && desc_space(c->text[c->pos])) c->pos++;
    *negative = false;
    if (c->pos < c->len && (c->text[c->pos] == '+' || c->text[c->pos] == '-')) {
        *negative = c->text[c->pos] == '-';
        c->pos++;
    }
    uint64_t v = 0;
    size_t digits = 0;
    while (c->pos < c->len && c->text[c->pos] >= '0' && c->text[c->pos] <= '9') {
        v = v * 10 + static_cast<uint64_t>(c->text[c->pos] - '0');
        if (v > limit) return false;
        c->pos++;
        digits++;
    }
    *magnitude = v;
    return digits > 0;
}

/* "%d": a signed 32-bit number. */
static bool desc_int(ANIM_DESC_CURSOR *c, int *out) {
    uint64_t m = 0;
    bool neg = false;
    if (!desc_number(c, static_cast<uint64_t>(INT_MAX) + 1, &m, &neg)) return false;
    if (!neg && m > static_cast<uint64_t>(INT_MAX)) return false;
    *out = neg ? static_cast<int>(-static_cast<int64_t>(m)) : static_cast<int>(m);
    return true;
}

/* "%u": an unsigned 32-bit number; a minus sign negates it modulo 2^32 as
 * formatted input does. */
static bool desc_uint(ANIM_DESC_CURSOR *c, unsigned int *out) {
    uint64_t m = 0;
    bool neg = false;
    if (!desc_number(c, UINT_MAX, &m, &neg)) return false;
    *out = neg ? static_cast<unsigned int>(0u - static_cast<unsigned int>(m)) : static_cast<unsigned int>(m);
    return true;
}

/* Check id, header and the frame array (allocated, not yet filled). */
static int desc_read_head(const char *label, ANIM_DESC_CURSOR *c, ANIM_GFX *gfx) {
    int check_id = 0;
    if (!desc_int(c, &check_id) || check_id != ANIM_CHECK_ID) {
        n_log(LOG_ERR, "file %s: invalid check_id of %d, should be %d", label, check_id, ANIM_CHECK_ID);
        return FALSE;
    }
    unsigned int last = 0;
    if (!desc_uint(c, &gfx->w) || !desc_uint(c, &gfx->h) || !desc_uint(c, &last)) {
        n_log(LOG_ERR, "file %s: invalid &gfx -> w, &gfx -> h, &gfx -> nb_frames !", label);
        return FALSE;
    }
    /* The count is the file's word: a short file may claim billions of
     * frames, so the lines it would need must be present before the array
     * is reserved. */
    const uint64_t count = static_cast<uint64_t>(last) + 1;
    if (last == UINT_MAX || ANIM_MIN_FRAME_LINE * count - 1 > c->len - c->pos) {
        n_log(LOG_ERR, "file %s: invalid number of frames: %u", label, last);
        return FALSE;
    }
    gfx->nb_frames = static_cast<unsigned int>(count);
    Malloc(gfx->frames, ANIM_FRAME, gfx->nb_frames);
    if (!gfx->frames) {
        n_log(LOG_ERR, "file %s: could not allocate %d frames", label, static_cast<int>(gfx->nb_frames));
        return FALSE;
    }
    return TRUE;
}

static int desc_read_frames(const char *label, ANIM_DESC_CURSOR *c, ANIM_GFX *gfx) {
    for (unsigned int i = 0; i < gfx->nb_frames; i++) {
        ANIM_FRAME *f = &gfx->frames[i];
        if (!desc_int(c, &f->x) || !desc_int(c, &f->y) || !desc_uint(c, &f->duration)) {
            const int k = static_cast<int>(i);
            n_log(LOG_ERR,
                  "file %s: invalid &gfx -> frames[ %d ].x, &gfx -> frames[ %d ].y, &gfx -> frames[ %d ] . "
                  "duration !",
                  label, k, k, k);
            return FALSE;
        }
    }
    return TRUE;
}

int _anim_read_descriptor(const char *label, const char *text, size_t len, ANIM_GFX *gfx) {
    __n_assert(gfx, return FALSE);
    gfx->frames = NULL;
    __n_assert(label, return FALSE);
    __n_assert(text || len == 0, return FALSE);
    ANIM_DESC_CURSOR c = {text, len, 0};
    if (!desc_read_head(label, &c, gfx) || !desc_read_frames(label, &c, gfx)) {
        FreeNoLog(gfx->frames);
        return FALSE;
    }
    return TRUE;
}

static void free_gfx(ANIM_GFX **gfx) {
    if (!*gfx) return;
    if ((*gfx)->bmp) al_destroy_bitmap((*gfx)->bmp);
    free((*gfx)->frames);
    free(*gfx);
    *gfx = NULL;
}

ANIM_LIB *create_anim_library(const char *name, unsigned int size) {
    if (size < 1) {
        n_log(LOG_ERR, "Invalid size (<1) for anim lib creation");
        return NULL;
    }
    ANIM_LIB *lib = NULL;
    Malloc(lib, ANIM_LIB, 1);
    if (lib) {
        Malloc(lib->gfxs, ANIM_GFX *, size);
        lib->name = strdup(name ? name : ANIM_DEFAULT_NAME);
    }
    if (!lib || !lib->gfxs || !lib->name) {
        n_log(LOG_ERR, "Unable to allocate a gfx_lib of size %d", static_cast<int>(size));
        if (lib) {
            free(lib->gfxs);
            free(lib->name);
            free(lib);
        }
        return NULL;
    }
    lib->nb_max_gfxs = size;
    return lib;
}

int add_bmp_to_lib(ANIM_LIB *lib, unsigned int pos, char *file, char *resfile) {
    __n_assert(lib, return FALSE);
    __n_assert(file, return FALSE);
    __n_assert(resfile, return FALSE);
    if (pos >= lib->nb_max_gfxs) {
        n_log(LOG_ERR, "invalid position %d, can only go from 0 to %d in anim lib %s", static_cast<int>(pos),
              static_cast<int>(lib->nb_max_gfxs), lib->name);
        return FALSE;
    }
    if (lib->gfxs[pos]) {
        n_log(LOG_ERR, "there already is a gfx at pos %d in anim lib %s", static_cast<int>(pos), lib->name);
        return FALSE;
    }
    N_STR *desc = file_to_nstr(resfile);
    if (!desc) {
        n_log(LOG_ERR, "Unable to open %s !", resfile);
        return FALSE;
    }
    ANIM_GFX *gfx = NULL;
    Malloc(gfx, ANIM_GFX, 1);
    if (!gfx) {
        free_nstr(&desc);
        return FALSE;
    }
    ANIM_DESC_CURSOR c = {desc->data, desc->written, 0};
    int ok = desc_read_head(resfile, &c, gfx);
    if (ok) {
        gfx->bmp = al_load_bitmap(file);
        if (!gfx->bmp) {
            n_log(LOG_ERR, "file %s: unable to load image", file);
            ok = FALSE;
        }
    }
    if (ok) ok = desc_read_frames(resfile, &c, gfx);
    free_nstr(&desc);
    if (!ok) {
        free_gfx(&gfx);
        return FALSE;
    }
    lib->gfxs[pos] = gfx;
    return TRUE;
}

int delete_bmp_from_lib(ANIM_LIB *lib, unsigned int id) {
    __n_assert(lib, return FALSE);
    if (id >= lib->nb_max_gfxs) {
        n_log(LOG_ERR, "invalid id %d, can only go from 0 to %d in anim lib %s", static_cast<int>(id),
              static_cast<int>(lib->nb_max_gfxs), lib->name);
        return FALSE;
    }
    free_gfx(&lib->gfxs[id]);
    return TRUE;
}

int destroy_anim_lib(ANIM_LIB **lib) {
    __n_assert(lib, return FALSE);
    __n_assert(*lib, return FALSE);
    for (unsigned int i = 0; i < (*lib)->nb_max_gfxs; i++) free_gfx(&(*lib)->gfxs[i]);
    free((*lib)->gfxs);
    free((*lib)->name);
    free(*lib);
    *lib = NULL;
    return TRUE;
}

/* The animation an instance shows, or NULL when it shows nothing: instances
 * outlive deletions and replacements of their slot, so the slot and the
 * frame are checked on every use rather than trusted as stored. */
static ANIM_GFX *anim_of(const ANIM_DATA *data) {
    const ANIM_LIB *lib = data->lib;
    if (!lib || data->id >= lib->nb_max_gfxs) {
        n_log(LOG_DEBUG, "anim instance refers to slot %u outside its library", data->id);
        return NULL;
    }
    ANIM_GFX *gfx = lib->gfxs[data->id];
    if (!gfx || data->frame >= gfx->nb_frames) {
        n_log(LOG_DEBUG, "anim instance refers to an empty slot %u or a frame %u past its end", data->id,
              data->frame);
        return NULL;
    }
    return gfx;
}

int update_anim(ANIM_DATA *data, unsigned int delta_t) {
    __n_assert(data, return FALSE);
    const ANIM_GFX *gfx = anim_of(data);
    if (!gfx) return FALSE;
    if (gfx->nb_frames <= 1) return TRUE;
    /* Summed wide: a large step must not wrap around into a short time. */
    const uint64_t elapsed = static_cast<uint64_t>(data->elapsed) + delta_t;
    if (elapsed > gfx->frames[data->frame].duration) {
        data->elapsed = 0;
        data->frame = (data->frame + 1 >= gfx->nb_frames) ? 0 : data->frame + 1;
    } else {
        data->elapsed = static_cast<unsigned int>(elapsed);
    }
    return TRUE;
}

int draw_anim(ANIM_DATA *data, int x, int y) {
    __n_assert(data, return FALSE);
    const ANIM_GFX *gfx = anim_of(data);
    if (!gfx) return FALSE;
    const ANIM_FRAME *f = &gfx->frames[data->frame];
    al_draw_bitmap_region(gfx->bmp, static_cast<float>(data->frame) * static_cast<float>(gfx->w), 0.0f,
                          static_cast<float>(gfx->w), static_cast<float>(gfx->h),
                          static_cast<float>(x) - static_cast<float>(f->x),
                          static_cast<float>(y) - static_cast<float>(f->y), 0);
    return TRUE;
}
