/* The modifier keys the context has seen held, as Allegro modifier bits:
 * what key bindings and custom widgets compare against. */
#include "n_gui_private.h"

namespace {

/* Bits of held_modifier_keys: each side of a key apart. */
constexpr int HELD_LCTRL = 0x1, HELD_RCTRL = 0x2, HELD_LSHIFT = 0x4, HELD_RSHIFT = 0x8;
constexpr int HELD_ALT = 0x10, HELD_ALTGR = 0x20;

}  // namespace

int n_gui_get_key_modifiers(N_GUI_CTX *ctx) {
    if (!ctx) return 0;
    int held = ctx->held_modifier_keys, mods = 0;
    if (held & (HELD_LSHIFT | HELD_RSHIFT)) mods |= ALLEGRO_KEYMOD_SHIFT;
    if (held & (HELD_LCTRL | HELD_RCTRL)) mods |= ALLEGRO_KEYMOD_CTRL;
    if (held & HELD_ALT) mods |= ALLEGRO_KEYMOD_ALT;
    if (held & HELD_ALTGR) mods |= ALLEGRO_KEYMOD_ALTGR;
    return mods;
}
