/* Fuzz target: arbitrary bytes as the animated-tile table through the
 * reader's text entry point. Every kept definition respects the limits. */
#include <cstdint>

#include "animated_tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int n = animated_tiles_from_text(reinterpret_cast<const char *>(data), size, "fuzz");
    if (n < 0 || n > ANIMATED_TILES_MAX || n != animated_tile_count()) __builtin_trap();
    for (int i = 0; i < n; i++) {
        const AnimatedTileDef *d = animated_tile_get_by_index(i);
        if (!d || d->frame_count < 1 || d->frame_count > ANIMATED_TILE_FRAMES_MAX || d->frame_ms < ANIMATED_TILE_MIN_MS)
            __builtin_trap();
        if (animated_tile_get(d->tile_id) == nullptr) __builtin_trap();
    }
    animated_tiles_free();
    return 0;
}
