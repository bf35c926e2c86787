/* Fuzz target: arbitrary bytes as a font file name (the first byte picks
 * the style and the room given for the answer) probed in a scratch
 * directory holding a small font family. A variant found is an existing
 * file other than the name, and it fits the room. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "vaskoro/n_font_file.h"

namespace {

char g_dir[] = "/tmp/fuzz_font_file_XXXXXX";

void remove_scratch() { std::filesystem::remove_all(g_dir); }

void scratch_family() {
    static bool made = [] {
        if (!mkdtemp(g_dir) || chdir(g_dir) != 0) abort();
        atexit(remove_scratch);
        mkdir("fonts", 0700);
        mkdir("fonts/Foo-Italic.otf", 0700);
        for (const char *name : {"fonts/Foo-Regular.otf", "fonts/FooOblique.otf", "fonts/Foo-Bold.otf", "arial.ttf",
                                 "arialbi.ttf", "arialbd.ttf", "Sans.TTF", "Sans-BoldOblique.TTF"}) {
            FILE *f = fopen(name, "w");
            if (!f) abort();
            fclose(f);
        }
        return true;
    }();
    (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    scratch_family();
    if (size < 1) return 0;
    const std::string name(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    (void)n_font_file_is_font(name.c_str());
    const int bold = data[0] & 1, italic = (data[0] >> 1) & 1;
    const size_t room = (data[0] >> 2) ? (data[0] >> 2) : 4096;
    char out[4096];
    if (n_font_file_style(name.c_str(), bold, italic, out, room)) {
        struct stat st;
        if (strlen(out) >= room || !strcmp(out, name.c_str()) || stat(out, &st) != 0 || !S_ISREG(st.st_mode))
            __builtin_trap();
    }
    return 0;
}
