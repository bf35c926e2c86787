/* Spell effect table: spawn from a strip and its descriptor, per-tick
 * advance, draw callback and the objects for the map draw. */
#include "entity/spell_fx.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "asset_path.h"
#include "core/asset_resolve.h"
#include "render/srgb.h"
#include "render/world_buffer.h"
#include "vaskoro/n_log.h"

namespace {

SpellFX g_fx[SPELL_FX_MAX];

/* Placement of an effect among the tiles. */
constexpr float k_occluded_alpha = 0.8f, k_sprite_h = 1.5f, k_sprite_half_w = 16.0f;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* The next integer of text from *pos, as a formatted read would take it:
 * blanks, an optional sign, digits. False (and *pos unchanged) when there
 * is none or it lies outside the int range. */
bool next_int(const char *text, size_t len, size_t *pos, int *out) {
    // Scanning moves only this local copy; the caller's position and value are written together
    // once the number is accepted.
    size_t p = *pos;
    while (p < len && is_space(text[p])) p++;
    bool neg = false;
    // The sign must touch its digits: "-" alone or "- 5" fails at the digit test below.
    if (p < len && (text[p] == '+' || text[p] == '-')) neg = text[p++] == '-';
    if (p >= len || text[p] < '0' || text[p] > '9') return false;
    int64_t v = 0;
    for (; p < len && text[p] >= '0' && text[p] <= '9'; p++) {
        v = v * 10 + (text[p] - '0');
        // The bound is one above INT32_MAX so that the digits of -2147483648 pass; without the
        // minus sign, the range check after the loop rejects 2147483648.
        if (v > static_cast<int64_t>(INT32_MAX) + 1) return false; /* keeps v in range while scanning */
    }
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *out = static_cast<int>(v);
    *pos = p;
    return true;
}

/* The descriptor file's text into buf (NUL-terminated); 0 bytes when it
 * cannot be read. */
size_t read_small_file(const char *path, char *buf, size_t cap) {
    buf[0] = '\0';
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    // One byte is held back for the NUL, so n is at most cap - 1 and buf[n] stays inside the
    // buffer.
    size_t n = fread(buf, 1, cap - 1, f);
    fclose(f);
    buf[n] = '\0';
    return n;
}

void free_slot(SpellFX *fx) {
    if (fx->strip) al_destroy_bitmap(fx->strip);
    // Zeroing also drops the strip pointer, so freeing a slot twice destroys nothing twice.
    memset(fx, 0, sizeof *fx);
}

} // namespace

// Defaults go in before any parsing, so a short text still gives a complete descriptor: "1 32 40
// 7" returns 4 and leaves the hot spot at 0,0 and the delay at 80.
int spell_fx_descriptor_from_text(const char *text, size_t len, SpellFxDescriptor *out) {
    if (!out) return 0;
    *out = SpellFxDescriptor{0, 0, 0, 0, 0, 0, SPELL_FX_DEFAULT_DELAY_MS};
    if (!text) return 0;
    int unused = 0;
    // The order here is the order of the numbers in the text. The two ignored values share one
    // target, which keeps the delay in ninth place.
    int *fields[9] = {&out->magic, &out->frame_w, &out->frame_h, &out->last_index, &out->hot_x,
                      &out->hot_y, &unused,       &unused,       &out->delay_ms};
    size_t pos = 0;
    int read = 0;
    for (int *field : fields) {
        if (!next_int(text, len, &pos, field)) break;
        read++;
    }
    return read;
}

int spell_fx_frame_count(const SpellFxDescriptor *desc, int strip_w) {
    if (!desc || desc->frame_w < 1 || desc->frame_h < 1 || strip_w < 1) return 0;
    // Widened before adding 1, since last_index may be INT_MAX.
    int64_t count = static_cast<int64_t>(desc->last_index) + 1;
    // With 32-pixel frames on a 256-pixel strip, last index 3 gives 4 frames; last index 9 would
    // need 320 pixels, so the count falls back to 256 / 32 = 8.
    if (desc->last_index < 0 || count * desc->frame_w > strip_w) count = strip_w / desc->frame_w;
    return count < 1 ? 0 : static_cast<int>(count);
}

void spell_fx_spawn(const char *spell_id, float wx, float wy, float wz) {
    if (!spell_id || !spell_id[0]) return;
    const char *slash = strrchr(spell_id, '/');
    const char *name = slash ? slash + 1 : spell_id;
    char rel_png[256], rel_txt[256];
    // Both paths differ only in a three-letter extension, so they have equal length and the one
    // truncation check on n covers both.
    const int n = snprintf(rel_png, sizeof rel_png, "spells/%s/%s.png", spell_id, name);
    snprintf(rel_txt, sizeof rel_txt, "spells/%s/%s.txt", spell_id, name);
    /* The id comes from the server: it may only name a file inside the
     * asset tree. */
    if (!name[0] || n < 0 || static_cast<size_t>(n) >= sizeof rel_png || !asset_path_is_safe(rel_png)) {
        n_log(LOG_WARNING, "spell_fx: refused spell id '%.64s'", spell_id);
        return;
    }
    /* Without Allegro there is nothing to load into or draw on. */
    if (!al_is_system_installed()) return;
    char png_path[512], txt_path[512];
    if (!asset_resolve_or_raw(rel_png, png_path, sizeof png_path)) return;
    ALLEGRO_BITMAP *strip = al_load_bitmap(png_path);
    if (!strip) {
        n_log(LOG_DEBUG, "spell_fx: no strip %s", rel_png);
        return;
    }
    srgb_promote_bitmap(strip);

    SpellFxDescriptor desc;
    char text[SPELL_FX_DESC_MAX_BYTES + 1];
    // If the descriptor's path does not resolve, text stays unset and len 0 keeps the parser from
    // reading it. The frame size is then 0 x 0, which yields no frames and drops the strip.
    size_t len = 0;
    if (asset_resolve_or_raw(rel_txt, txt_path, sizeof txt_path)) len = read_small_file(txt_path, text, sizeof text);
    spell_fx_descriptor_from_text(text, len, &desc);
    const int frames = spell_fx_frame_count(&desc, al_get_bitmap_width(strip));
    if (frames < 1) {
        n_log(LOG_WARNING, "spell_fx: %s gives no frames for its strip (frame %dx%d, last index %d)", rel_txt,
              desc.frame_w, desc.frame_h, desc.last_index);
        // No slot owns the strip yet, so it has to be destroyed here.
        al_destroy_bitmap(strip);
        return;
    }

    // A slot is picked only once strip and descriptor are good, so a failed spawn never displaces
    // a running effect.
    int slot = 0;
    for (int i = 0; i < SPELL_FX_MAX; i++)
        if (!g_fx[i].active) {
            slot = i;
            break;
        }
    SpellFX *fx = &g_fx[slot];
    // This also resets current_frame and frame_timer, which the assignments below leave out.
    free_slot(fx);
    fx->active = 1;
    fx->wx = wx;
    fx->wy = wy;
    fx->wz = wz;
    // From here the slot owns the strip, and free_slot destroys it.
    fx->strip = strip;
    fx->frame_w = desc.frame_w;
    fx->frame_h = desc.frame_h;
    fx->num_frames = frames;
    fx->hot_x = desc.hot_x;
    fx->hot_y = desc.hot_y;
    fx->delay_ms = desc.delay_ms < 1 ? SPELL_FX_DEFAULT_DELAY_MS : desc.delay_ms;
}

void spell_fx_update(float tick_ms) {
    // Written as a negated test so that NaN is turned away too.
    if (!(tick_ms > 0.0f)) return;
    for (SpellFX &fx : g_fx) {
        if (!fx.active) continue;
        fx.frame_timer += tick_ms;
        /* One frame per tick at most: a stalled client plays on, not skips. */
        if (fx.frame_timer >= static_cast<float>(fx.delay_ms)) {
            // The remainder is carried over to keep the average pace: with a delay of 80 and ticks
            // of 50, the timer goes 50, 100 (new frame, 20 left), 70, 120 (new frame, 40 left).
            fx.frame_timer -= static_cast<float>(fx.delay_ms);
            if (++fx.current_frame >= fx.num_frames) free_slot(&fx);
        }
    }
}

void spell_fx_draw_cb(float sx, float sy, float zoom, float alpha, void *user_data) {
    const SpellFX *fx = static_cast<const SpellFX *>(user_data);
    // The object holds a pointer to a table slot, which may have been cleared since it was built.
    if (!fx || !fx->active || !fx->strip || fx->current_frame >= fx->num_frames || fx->current_frame < 0) return;
    const float fw = static_cast<float>(fx->frame_w), fh = static_cast<float>(fx->frame_h);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    // The blender adds the source colour unscaled, so fading has to scale red, green and blue
    // along with alpha. Frames lie side by side: frame 3 of width 32 starts at x 96.
    al_draw_tinted_scaled_bitmap(fx->strip, al_map_rgba_f(alpha, alpha, alpha, alpha),
                                 static_cast<float>(fx->current_frame) * fw, 0, fw, fh,
                                 sx - static_cast<float>(fx->hot_x) * zoom, sy - static_cast<float>(fx->hot_y) * zoom,
                                 fw * zoom, fh * zoom, 0);
    g_frame_draw_calls++;
}

int spell_fx_build_objects(N_ISO_OBJECT *objects, int room) {
    if (!objects) return 0;
    int n = 0;
    for (SpellFX &fx : g_fx) {
        if (n >= room) break;
        if (!fx.active) continue;
        N_ISO_OBJECT &o = objects[n++];
        // Fields not assigned below are left at zero, whatever the caller's array held.
        memset(&o, 0, sizeof o);
        o.fx = fx.wx;
        o.fy = fx.wy;
        o.fz = fx.wz;
        o.occluded_alpha = k_occluded_alpha;
        o.sprite_h = k_sprite_h;
        o.sprite_half_w = k_sprite_half_w;
        o.occlude_clip_y = 1e9f;
        o.draw = spell_fx_draw_cb;
        // Points at the live slot, not a copy, so the draw shows the slot's state at draw time.
        o.user_data = &fx;
    }
    return n;
}

int spell_fx_objects_hook(N_ISO_OBJECT *objects, int room, void *ud) {
    (void)ud;
    return spell_fx_build_objects(objects, room);
}

const SpellFX *spell_fx_table(void) { return g_fx; }

int spell_fx_active_count(void) {
    int n = 0;
    for (const SpellFX &fx : g_fx) n += fx.active != 0;
    return n;
}

void spell_fx_clear(void) {
    for (SpellFX &fx : g_fx) free_slot(&fx);
}
