/* The modifier keys the context has seen held, as Allegro modifier bits:
 * what key bindings and custom widgets compare against. Allegro's key-down
 * events carry no modifiers, so the toolkit keeps its own record from the
 * modifier keys' downs and ups, corrected by each key-char event. */
#include "n_gui_event_private.h"

namespace {

/* Bits of held_modifier_keys: each side of a key apart. */
constexpr int HELD_LCTRL = 0x1, HELD_RCTRL = 0x2, HELD_LSHIFT = 0x4, HELD_RSHIFT = 0x8;
constexpr int HELD_ALT = 0x10, HELD_ALTGR = 0x20;

int held_bit(int keycode) {
    switch (keycode) {
        case ALLEGRO_KEY_LSHIFT: return HELD_LSHIFT;
        case ALLEGRO_KEY_RSHIFT: return HELD_RSHIFT;
        case ALLEGRO_KEY_LCTRL: return HELD_LCTRL;
        case ALLEGRO_KEY_RCTRL: return HELD_RCTRL;
        case ALLEGRO_KEY_ALT: return HELD_ALT;
        case ALLEGRO_KEY_ALTGR: return HELD_ALTGR;
        default: return 0;
    }
}

}  // namespace

void _ngui_modifier_key(N_GUI_CTX *ctx, int keycode, int down) {
    int bit = held_bit(keycode);
    if (down) ctx->held_modifier_keys |= bit;
    else ctx->held_modifier_keys &= ~bit;
}

void _ngui_modifier_resync(N_GUI_CTX *ctx, unsigned mods) {
    int &h = ctx->held_modifier_keys;
    if (mods & ALLEGRO_KEYMOD_CTRL) {
        if (!(h & (HELD_LCTRL | HELD_RCTRL))) h |= HELD_LCTRL;
    } else {
        h &= ~(HELD_LCTRL | HELD_RCTRL);
    }
    if (mods & ALLEGRO_KEYMOD_SHIFT) {
        if (!(h & (HELD_LSHIFT | HELD_RSHIFT))) h |= HELD_LSHIFT;
    } else {
        h &= ~(HELD_LSHIFT | HELD_RSHIFT);
    }
    if (mods & ALLEGRO_KEYMOD_ALT) h |= HELD_ALT;
    else h &= ~HELD_ALT;
    if (mods & ALLEGRO_KEYMOD_ALTGR) h |= HELD_ALTGR;
    else h &= ~HELD_ALTGR;
}

int n_gui_get_key_modifiers(N_GUI_CTX *ctx) {
    if (!ctx) return 0;
    int held = ctx->held_modifier_keys, mods = 0;
    if (held & (HELD_LSHIFT | HELD_RSHIFT)) mods |= ALLEGRO_KEYMOD_SHIFT;
    if (held & (HELD_LCTRL | HELD_RCTRL)) mods |= ALLEGRO_KEYMOD_CTRL;
    if (held & HELD_ALT) mods |= ALLEGRO_KEYMOD_ALT;
    if (held & HELD_ALTGR) mods |= ALLEGRO_KEYMOD_ALTGR;
    return mods;
}
