/* Fuzz target: arbitrary bytes as chunk file text, through the reader's text
 * entry point with a fixed map (no disk). A chunk that loads must write back
 * to JSON that loads again with the same tile layers and object counts. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "map_chunk.h"

static MapMeta fixed_meta() {
    MapMeta m;
    memset(&m, 0, sizeof(m));
    strcpy(m.id, "fuzzmap");
    m.chunk_grid_w = 1;
    m.chunk_grid_h = 2;
    m.origin_cx = 2;
    m.origin_cy = -1;
    m.max_height = 16;
    m.ground_tileset.count = 4;
    m.projection = 1;
    return m;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const MapMeta meta = fixed_meta();
    /* About 300 KB each: on the heap, and made once. The reader clears a
     * chunk before it fills it; a fresh pair per input (which the sanitizer
     * poisons, quarantines and recycles) took most of the time of an input
     * the reader rejects early. */
    static Chunk *const a = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    static Chunk *const b = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    if (!a || !b) return 0;
    if (map_chunk_from_text(reinterpret_cast<const char *>(data), size, "fuzz", &meta, 2, -1, a)) {
        if (!a->iso || a->loaded != 1) __builtin_trap();
        N_STR *text = map_chunk_to_json(a);
        if (text) {
            if (!map_chunk_from_text(text->data, text->written, "fuzz-rewritten", &meta, 2, -1, b)) __builtin_trap();
            if (memcmp(a->ground, b->ground, sizeof(a->ground)) || memcmp(a->segments, b->segments, sizeof(a->segments)) ||
                memcmp(a->heightmap, b->heightmap, sizeof(a->heightmap)) ||
                memcmp(a->collision, b->collision, sizeof(a->collision)) ||
                memcmp(a->tile_safe, b->tile_safe, sizeof(a->tile_safe)) ||
                a->num_travel_points != b->num_travel_points || a->num_spawn_points != b->num_spawn_points ||
                a->num_static_objects != b->num_static_objects || a->num_map_objects != b->num_map_objects ||
                a->num_emitters != b->num_emitters)
                __builtin_trap();
            free_nstr_nolog(&text);
        }
        for (int t = 0; t < CHUNK_TILES; t++) {
            segments_step_blocked(&a->segments[t], 0.5f);
            tile_is_safe(a, t, 0);
        }
    } else if (a->iso) {
        __builtin_trap(); /* a failed load never leaves an iso map behind */
    }
    chunk_release(a);
    chunk_release(b);
    return 0;
}
