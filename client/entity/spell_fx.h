/* Spell effects: one-shot animations played where a spell lands (the
 * server's spell-effect message, a spell projectile's hit). Each effect is
 * a strip "spells/<id>/<name>.png" with a text descriptor beside it, played
 * once at its frame delay and then freed. Sixteen play at once; a
 * seventeenth replaces the oldest slot. Main thread only. */
#ifndef VASKORO_CLIENT_SPELL_FX_H
#define VASKORO_CLIENT_SPELL_FX_H

#include <allegro5/allegro.h>

#include <stddef.h>

#include "vaskoro/n_iso_draw.h"

#define SPELL_FX_MAX 16
/* Frame delay of a descriptor that gives none (or one below 1). */
#define SPELL_FX_DEFAULT_DELAY_MS 80
/* Descriptors larger than this are not read. */
#define SPELL_FX_DESC_MAX_BYTES 4096

typedef struct SpellFX {
    int active;
    float wx, wy, wz;      /* world position */
    ALLEGRO_BITMAP *strip; /* owned */
    int frame_w, frame_h, num_frames, current_frame;
    float frame_timer; /* ms */
    int delay_ms, hot_x, hot_y;
} SpellFX;

/* What a descriptor says: the magic (not compared), frame width and
 * height, last frame index, hot spot, two unused values, the delay. */
typedef struct SpellFxDescriptor {
    int magic, frame_w, frame_h, last_index, hot_x, hot_y, delay_ms;
} SpellFxDescriptor;

/* Reads whitespace-separated integers from text (len bytes, need not end in
 * NUL) into out in the order above; reading stops at the first missing or
 * unreadable one (outside the int range counts as unreadable), leaving it
 * and the rest at their defaults (0, delay 80). Returns how many were read
 * (0..9, the two unused ones included). Never fails on content. */
int spell_fx_descriptor_from_text(const char *text, size_t len, SpellFxDescriptor *out);

/* The frame count a descriptor gives for a strip strip_w pixels wide:
 * last index + 1, or strip_w / frame_w when the index is negative or the
 * strip is too narrow for that many frames; 0 (drop the strip) when the
 * frame size is below 1 x 1 or no whole frame fits. Computed in 64 bits. */
int spell_fx_frame_count(const SpellFxDescriptor *desc, int strip_w);

/* Starts the effect of spell_id ("fire/fireball" plays
 * "spells/fire/fireball/fireball.png") at a world position. Nothing for an
 * empty id, an id the asset-path check refuses, a strip that does not load
 * or a descriptor that gives no frames (logged). Slot: the first inactive,
 * else slot 0, whose strip is destroyed. */
void spell_fx_spawn(const char *spell_id, float wx, float wy, float wz);

/* Advances every active effect by tick_ms (the logic tick): a frame per
 * delay; after the last frame the strip is freed and the slot cleared. */
void spell_fx_update(float tick_ms);

/* Draws a SpellFX (user_data) at its hot spot on (sx, sy); nothing for a
 * NULL, inactive or strip-less effect or a frame past the last. */
void spell_fx_draw_cb(float sx, float sy, float zoom, float alpha, void *user_data);

/* Appends one object per active effect while room remains; returns how
 * many. The objects point into the table, valid until the next update. */
int spell_fx_build_objects(N_ISO_OBJECT *objects, int room);

/* The same shaped as the draw tick's object hook (ud unused). */
int spell_fx_objects_hook(N_ISO_OBJECT *objects, int room, void *ud);

/* The table, for tests and the debug overlay. */
const SpellFX *spell_fx_table(void);
int spell_fx_active_count(void);

/* Frees every strip and clears the table (map change, shutdown). */
void spell_fx_clear(void);

#endif
