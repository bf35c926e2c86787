/* Fuzz target: arbitrary bytes as "config/shortcuts.cfg". Whatever loads
 * holds only key codes inside Allegro's range and the three modifier bits,
 * and a failed load changes nothing. */
#include <cstdint>
#include <cstring>

#include "fuzz_scratch.h"
#include "input/shortcuts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_enter_scratch();
    fuzz_write_file(SHORTCUTS_PATH, data, size);
    ShortcutManager mgr, before;
    shortcut_manager_init(&mgr);
    before = mgr;
    if (!shortcut_manager_load(&mgr, SHORTCUTS_PATH)) {
        if (memcmp(&mgr, &before, sizeof(mgr)) != 0) __builtin_trap();
        return 0;
    }
    for (int i = 0; i < SC_COUNT; i++)
        if (mgr.bindings[i].keycode < 0 || mgr.bindings[i].keycode >= ALLEGRO_KEY_MAX ||
            (mgr.bindings[i].modifiers & ~SHORTCUT_MOD_MASK) != 0)
            __builtin_trap();
    return 0;
}
