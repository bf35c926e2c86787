/* Fuzz target: arbitrary bytes as a spell effect descriptor through the
 * reader spell_fx_spawn runs on the file's text, then the frame count it
 * gives for strips of several widths. A count never exceeds what fits in
 * the strip, and a descriptor without a whole frame size gives none. */
#include <climits>
#include <cstdint>
#include <initializer_list>

#include "entity/spell_fx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SpellFxDescriptor d;
    const int read = spell_fx_descriptor_from_text(reinterpret_cast<const char *>(data), size, &d);
    if (read < 0 || read > 9) __builtin_trap();
    if (read < 9 && d.delay_ms != SPELL_FX_DEFAULT_DELAY_MS) __builtin_trap();
    for (int strip_w : {0, 1, 7, 64, 4096, INT_MAX}) {
        const int n = spell_fx_frame_count(&d, strip_w);
        if (n < 0) __builtin_trap();
        if (n > 0 && (d.frame_w < 1 || d.frame_h < 1 || static_cast<int64_t>(n) * d.frame_w > strip_w))
            __builtin_trap();
    }
    return 0;
}
