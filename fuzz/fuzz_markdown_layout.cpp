/* Fuzz target: the same input as markdown_parse (two bytes of flags, then
 * text, here at most 4 KiB), laid out headless with DejaVu fonts at a width
 * taken from the input: height, the offset under a few points (never past
 * the plain text), the link under them into a 16-byte buffer, the one-line
 * width. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_gui_md.h"

namespace {

const char *const DIR = "/usr/share/fonts/truetype/dejavu/";

ALLEGRO_FONT *load(const char *name, int size) {
    return al_load_ttf_font((std::string(DIR) + name).c_str(), size, 0);
}

const N_GUI_MD_FONTS *fonts() {
    static N_GUI_MD_FONTS f = [] {
        N_GUI_MD_FONTS r{};
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon()) abort();
        r.regular = load("DejaVuSans.ttf", 14);
        r.bold = load("DejaVuSans-Bold.ttf", 14);
        r.italic = load("DejaVuSans-Oblique.ttf", 14);
        r.mono = load("DejaVuSansMono.ttf", 13);
        r.h1 = load("DejaVuSans-Bold.ttf", 22);
        r.h2 = load("DejaVuSans-Bold.ttf", 18);
        if (!r.regular) abort();
        return r;
    }();
    return &f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const N_GUI_MD_FONTS *f = fonts();
    unsigned flags = (static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8)) & 0x1ffu;
    size_t len = size - 2;
    if (len > 4096) len = 4096;
    std::string text(reinterpret_cast<const char *>(data + 2), len);

    N_GUI_MD_STYLE style;
    n_gui_md_style_default(&style, al_map_rgba_f(1, 1, 1, 1), al_map_rgba_f(0, 0, 0, 1), 16);
    style.parse_flags = flags;
    style.hard_breaks = data[1] >> 7;
    float width = 20.0f + static_cast<float>(data[0]) * 3.0f;

    size_t plain_len = 0;
    char *plain = n_markdown_to_plain(text.c_str(), strlen(text.c_str()), flags, &plain_len);
    free(plain);

    float h = n_gui_md_height(f, &style, width, text.c_str());
    const float pts[][2] = {{-5, -5}, {0, 0}, {width / 2, h / 3}, {width - 1, h / 2}, {3, h - 1}, {width + 9, h + 9}};
    for (const auto &pt : pts) {
        size_t off = n_gui_md_offset_at(f, &style, 0, 0, width, text.c_str(), pt[0], pt[1]);
        if (off > plain_len) abort();
        char url[16];
        int hit = n_gui_md_link_at(f, &style, 0, 0, width, text.c_str(), pt[0], pt[1], url, sizeof(url));
        if (strlen(url) >= sizeof(url) || (!hit && url[0])) abort();
    }
    (void)n_gui_md_line_width(f, &style, text.c_str());
    return 0;
}
