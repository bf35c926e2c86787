// The story reader over any bytes: never a crash, a count of 1..16 or -1,
// and every page text terminated within its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/intro_story.h"
#include "vaskoro/n_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        set_log_level(LOG_LEVEL_OFF);
        return true;
    }();
    (void)quiet;
    static IntroStoryPage pages[INTRO_STORY_MAX_PAGES];
    int n = intro_story_parse(reinterpret_cast<const char *>(data), size, "fuzz", pages);
    if (n == 0 || n > INTRO_STORY_MAX_PAGES || n < -1) abort();
    for (int i = 0; i < n; i++) {
        if (strnlen(pages[i].body, sizeof(pages[i].body)) >= sizeof(pages[i].body)) abort();
        if (strnlen(pages[i].title, sizeof(pages[i].title)) >= sizeof(pages[i].title)) abort();
    }
    return 0;
}
