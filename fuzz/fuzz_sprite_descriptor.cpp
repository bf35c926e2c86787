/* Fuzz target: arbitrary bytes as a sprite strip descriptor through the
 * reader the loader runs on the file's text. A header it accepts has a
 * frame size of at least 1 x 1, 1..50 frames and no more frames read. */
#include <cstdint>

#include "gfx/sprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SpriteDescriptor d;
    if (sprite_descriptor_from_text(reinterpret_cast<const char *>(data), size, "fuzz", &d)) {
        if (d.frame_w < 1 || d.frame_h < 1 || d.num_frames < 1 || d.num_frames > SPRITE_MAX_FRAMES ||
            d.frames_read < 0 || d.frames_read > d.num_frames)
            __builtin_trap();
    }
    return 0;
}
