/* Sprite strips: descriptor text and a PNG strip in, a direction's strip
 * and frame sub-bitmaps out, through the client's pack and loaded hooks. */
#include "gfx/sprite.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

// Loads the direction strips of an animation, each from a text descriptor and an image, and frees
// them again. sprite_load_animset builds the paths and calls sprite_load_direction, which parses
// the descriptor, checks the image's size against it, offers the strip to the pack hook and cuts
// one sub-bitmap per frame. clear_direction undoes a direction, both when a load fails partway and
// for sprite_destroy_animset. The hooks are process-wide and read at each load, so they must be
// set before the loads they are meant for.
static SpriteStripPackFn g_strip_pack_hook = nullptr;
static SpriteStripLoadedFn g_strip_loaded_hook = nullptr;

// NULL switches the hook off, and strips are then kept as loaded. Strips already loaded are not
// revisited.
void sprite_set_strip_pack_hook(SpriteStripPackFn fn) { g_strip_pack_hook = fn; }
void sprite_set_strip_loaded_hook(SpriteStripLoadedFn fn) { g_strip_loaded_hook = fn; }

/* ------------------------------------------------------------------ */
/* the descriptor                                                      */

namespace {

/* Whitespace-separated decimal integers, one after another. */
struct IntReader {
    // The text is the range from p up to, not including, end. It needs no terminator, so every
    // read is preceded by a check against end.
    const char *p;
    const char *end;

    /* The next integer; false at the end, at something that is not a number,
     * or for a value outside the int range (which scanf would not report). */
    bool next(int *out) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) p++;
        // Digits are read through q, and p moves past them only on success. A refused number is
        // therefore met again by the next call.
        const char *q = p;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
        if (q >= end || *q < '0' || *q > '9') return false;
        int64_t v = 0;
        for (; q < end && *q >= '0' && *q <= '9'; q++) {
            v = v * 10 + (*q - '0');
            // Tested after each digit, so v never nears the 64-bit limit however long the number
            // is. The extra 1 lets through 2147483648, the magnitude of INT_MIN.
            if (v > static_cast<int64_t>(INT_MAX) + 1) return false;
        }
        if (negative) v = -v;
        // Decides the case the loop let through: "-2147483648" is accepted, "2147483648" is not.
        if (v > INT_MAX || v < INT_MIN) return false;
        p = q;
        *out = static_cast<int>(v);
        return true;
    }
};

} // namespace

int sprite_descriptor_from_text(const char *text, size_t len, const char *source, SpriteDescriptor *out) {
    __n_assert(out, return FALSE);
    // Frames that are never read stay zero. After a FALSE return, out may still hold the sizes
    // read before the failure.
    memset(out, 0, sizeof(*out));
    if (!source) source = "(text)";
    // A NULL text is treated as empty and so fails at the magic number.
    if (!text) len = 0;
    IntReader r{text, text + len};
    int magic = 0;
    if (!r.next(&magic) || magic != SPRITE_STRIP_MAGIC) {
        n_log(LOG_ERR, "%s: bad magic %d (expected %d)", source, magic, SPRITE_STRIP_MAGIC);
        return FALSE;
    }
    int last_index = 0;
    if (!r.next(&out->frame_w) || !r.next(&out->frame_h) || !r.next(&last_index)) {
        n_log(LOG_ERR, "%s: failed to read frame_w frame_h last_frame_index", source);
        return FALSE;
    }
    // The file gives the index of the last frame, not the count: 0 means one frame, 7 means eight.
    if (last_index < 0 || last_index >= SPRITE_MAX_FRAMES) {
        // Widened before adding 1, which would overflow an int at INT_MAX.
        long long count = static_cast<long long>(last_index) + 1;
        n_log(LOG_ERR, "%s: num_frames %lld out of range [1..%d]", source, count, SPRITE_MAX_FRAMES);
        return FALSE;
    }
    /* A frame of no pixels would cut empty views and let a zero-width strip
     * pass the width check. */
    if (out->frame_w < 1 || out->frame_h < 1) {
        n_log(LOG_ERR, "%s: frame size %dx%d is not at least 1x1", source, out->frame_w, out->frame_h);
        return FALSE;
    }
    out->num_frames = last_index + 1;
    for (int i = 0; i < out->num_frames; i++) {
        SpriteFrameDesc *f = &out->frames[i];
        if (!r.next(&f->hot_x) || !r.next(&f->hot_y) || !r.next(&f->draw_x) || !r.next(&f->draw_y) ||
            !r.next(&f->delay_ms)) {
            *f = SpriteFrameDesc{};
            // A list that ends early still returns TRUE, so callers must compare frames_read with
            // num_frames. If four frames are announced and the text stops inside the third,
            // frames_read is 2 and the third is zeroed.
            break;
        }
        out->frames_read = i + 1;
    }
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* loading                                                             */

/* Frees what direction dir holds (frames, strip) and zeroes its count. */
static void clear_direction(AnimSet *set, int dir) {
    // Goes through all slots rather than num_frames, because a load that fails partway has not set
    // the count yet.
    for (int i = 0; i < SPRITE_MAX_FRAMES; i++) {
        Sprite *s = &set->frames[dir][i];
        if (s->bmp) al_destroy_bitmap(s->bmp);
        s->bmp = nullptr;
        s->exist = 0;
    }
    // The strip goes after its frames: they are sub-bitmaps that share its pixels.
    if (set->strip[dir]) al_destroy_bitmap(set->strip[dir]);
    set->strip[dir] = nullptr;
    set->num_frames[dir] = 0;
}

static bool file_opens(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

/* The descriptor's text; false when it cannot be opened or is too large. */
static bool read_descriptor(const char *path, std::string *text) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        n_log(LOG_DEBUG, "sprite_load_direction: cannot open %s", path);
        return false;
    }
    // One byte more than the limit, so that a file over it shows as a read longer than
    // SPRITE_DESC_FILE_MAX.
    text->resize(SPRITE_DESC_FILE_MAX + 1);
    size_t got = fread(text->data(), 1, text->size(), f);
    // The error flag belongs to the stream and must be read before fclose.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || got > SPRITE_DESC_FILE_MAX) {
        n_log(LOG_ERR, "%s: cannot read the descriptor (read error or over %d bytes)", path, SPRITE_DESC_FILE_MAX);
        return false;
    }
    text->resize(got);
    return true;
}

// Returns 1 when every frame was cut, else 0. Direction dir must be empty beforehand, since its
// strip pointer is overwritten without being freed. Failures before the strip is stored leave set
// untouched; later ones empty the direction.
int sprite_load_direction(AnimSet *set, int dir, const char *txt_path, const char *bmp_path) {
    __n_assert(set, return 0);
    __n_assert(txt_path, return 0);
    __n_assert(bmp_path, return 0);
    if (!dir_is_valid(dir)) {
        n_log(LOG_ERR, "sprite_load_direction: invalid dir %d", dir);
        return 0;
    }
    /* A direction that does not exist is normal: debug level only. */
    if (!file_opens(bmp_path)) {
        n_log(LOG_DEBUG, "sprite_load_direction: missing %s", bmp_path);
        return 0;
    }
    std::string text;
    if (!read_descriptor(txt_path, &text)) return 0;
    SpriteDescriptor desc;
    if (!sprite_descriptor_from_text(text.data(), text.size(), txt_path, &desc)) return 0;

    ALLEGRO_BITMAP *image = al_load_bitmap(bmp_path);
    if (!image) {
        n_log(LOG_ERR, "%s: al_load_bitmap failed", bmp_path);
        return 0;
    }
    int width = al_get_bitmap_width(image), height = al_get_bitmap_height(image);
    /* In 64 bits: frame_w x count in int could wrap and let a wrong strip pass. */
    long long expected = static_cast<long long>(desc.frame_w) * desc.num_frames;
    if (width != expected) {
        n_log(LOG_ERR, "%s: strip width %d != frame_w(%d) * num_frames(%d) = %lld", bmp_path, width, desc.frame_w,
              desc.num_frames, expected);
        // Until it is offered to the pack hook the image belongs to this function alone, so each
        // failed check destroys it.
        al_destroy_bitmap(image);
        return 0;
    }
    if (height != desc.frame_h) {
        n_log(LOG_ERR, "%s: strip height %d != frame_h %d", bmp_path, height, desc.frame_h);
        al_destroy_bitmap(image);
        return 0;
    }

    // A NULL from the hook means the strip was not packed and the original stays in use. After
    // packing, only kept may be touched.
    ALLEGRO_BITMAP *kept = image;
    if (g_strip_pack_hook) {
        ALLEGRO_BITMAP *packed = g_strip_pack_hook(image);
        if (packed) kept = packed; /* a different bitmap: the passed one is the hook's now */
    }
    // Stored before the frames are cut, so that clear_direction can free the strip if one of them
    // fails.
    set->strip[dir] = kept;
    // Called once the strip is final but before frames are cut, so it also runs for a direction
    // that then fails.
    if (g_strip_loaded_hook) g_strip_loaded_hook(kept);

    for (int i = 0; i < desc.num_frames; i++) {
        // This is where a descriptor with too few frames is rejected; the frames already cut are
        // freed with the strip.
        if (i >= desc.frames_read) {
            n_log(LOG_ERR, "%s: failed to read 5 fields for frame %d", txt_path, i);
            clear_direction(set, dir);
            return 0;
        }
        // Frames lie side by side: with frame_w 64, frame 3 covers x 192 to 255. The product
        // cannot overflow, because the full width was matched against the image.
        ALLEGRO_BITMAP *sub = al_create_sub_bitmap(kept, i * desc.frame_w, 0, desc.frame_w, desc.frame_h);
        if (!sub) {
            n_log(LOG_ERR, "%s: al_create_sub_bitmap failed for frame %d", bmp_path, i);
            clear_direction(set, dir);
            return 0;
        }
        const SpriteFrameDesc *f = &desc.frames[i];
        set->frames[dir][i] = Sprite{sub, f->hot_x, f->hot_y, f->draw_x, f->draw_y, f->delay_ms, 1};
    }
    // Set last, so a direction with a count above zero has all its frames.
    set->num_frames[dir] = desc.num_frames;
    n_log(LOG_DEBUG, "loaded %s: dir=%d frames=%d size=%dx%d", txt_path, dir, desc.num_frames, desc.frame_w,
          desc.frame_h);
    return 1;
}

int sprite_load_animset(AnimSet *set, const char *base_dir, const char *prefix) {
    __n_assert(set, return 0);
    __n_assert(base_dir, return 0);
    __n_assert(prefix, return 0);
    // Wipes the pointers without freeing any bitmap, so a set that is already loaded must go
    // through sprite_destroy_animset first.
    memset(set, 0, sizeof(*set));
    int loaded = 0;
    for (int dir = DIR_N; dir <= DIR_NW; dir++) {
        char txt[SPRITE_PATH_MAX], png[SPRITE_PATH_MAX];
        int nt = snprintf(txt, sizeof(txt), "%s/%s_%s.txt", base_dir, prefix, DIR_SUFFIXES[dir]);
        int np = snprintf(png, sizeof(png), "%s/%s_%s.png", base_dir, prefix, DIR_SUFFIXES[dir]);
        /* A cut path could name another animation's file. */
        bool fits = nt >= 0 && nt < static_cast<int>(sizeof(txt)) && np >= 0 && np < static_cast<int>(sizeof(png));
        // A direction that fails does not stop the others; its count stays 0.
        if (fits && sprite_load_direction(set, dir, txt, png))
            loaded++;
        else
            n_log(LOG_DEBUG, "sprite_load_animset: direction %s not loaded for %s/%s", DIR_SUFFIXES[dir], base_dir,
                  prefix);
    }
    n_log(LOG_INFO, "sprite_load_animset: %d/%d directions loaded for %s/%s", loaded, DIR_COUNT, base_dir, prefix);
    // From 0 to 8; a partly loaded set is a normal result, and its loaded directions still have to
    // be destroyed.
    return loaded;
}

void sprite_destroy_animset(AnimSet *set) {
    if (!set) return;
    // The pointers are NULL afterwards, so a second call does nothing more. The AnimSet itself is
    // not freed, and it must have been zeroed or loaded before.
    for (int dir = DIR_N; dir <= DIR_NW; dir++) clear_direction(set, dir);
}
