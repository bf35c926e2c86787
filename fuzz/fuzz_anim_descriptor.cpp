/* Fuzz target: arbitrary bytes as an animation frame descriptor, read from
 * memory as the library reads the file (no image). An accepted descriptor
 * holds at least one frame, and no more than its bytes could list. */
#include <cstdint>
#include <cstdlib>

#include "vaskoro/n_anim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ANIM_GFX gfx = {};
    if (_anim_read_descriptor("fuzz", reinterpret_cast<const char *>(data), size, &gfx)) {
        if (gfx.nb_frames < 1 || !gfx.frames || 6ull * gfx.nb_frames - 1 > size) __builtin_trap();
        free(gfx.frames);
    } else if (gfx.frames) {
        __builtin_trap();
    }
    return 0;
}
