/* Fuzz target: arbitrary bytes as a music index file through the reader's
 * text entry point. A loaded index holds 1..64 tracks with id 0 once and
 * no asset, and no id twice. */
#include <cstdint>

#include "music_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MusicIndex m;
    int loaded = music_index_from_text(reinterpret_cast<const char *>(data), size, "fuzz", &m);
    if (m.count < 1 || m.count > MUSIC_INDEX_MAX_TRACKS) __builtin_trap();
    if (loaded) {
        if (music_index_find(&m, 0) < 0 || music_index_asset(&m, 0)) __builtin_trap();
        for (int i = 0; i < m.count; i++)
            if (music_index_find(&m, m.tracks[i].id) != i) __builtin_trap();
    }
    return 0;
}
