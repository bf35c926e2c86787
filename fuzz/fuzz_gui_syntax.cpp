/* Fuzz target: syntax colouring of arbitrary text (at most 8 KiB) in the
 * mode named by the first byte (0 to 9, so every mode and an unknown one),
 * line by line through the piece recorder, headless with DejaVu Sans. The
 * pieces of a line must give back exactly its bytes, none longer than 511
 * bytes, and in valid UTF-8 none may start inside a character. A second
 * pass with a narrow visible span stops early and must stay in bounds. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../src/gui/n_gui_draw_private.h"

namespace {

ALLEGRO_FONT *font() {
    static ALLEGRO_FONT *f = [] {
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon()) abort();
        ALLEGRO_FONT *r = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
        if (!r) abort();
        return r;
    }();
    return f;
}

bool valid_utf8(const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t k = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (k == 0 || i + k > n) return false;
        for (size_t j = 1; j < k; j++)
            if ((s[i + j] & 0xC0) != 0x80) return false;
        i += k;
    }
    return true;
}

struct Got {
    std::string bytes;
    bool long_piece = false;
    bool split_char = false;
};

void record(const char *bytes, size_t len, ALLEGRO_COLOR, float, float, void *user) {
    Got *g = static_cast<Got *>(user);
    if (len > 511) g->long_piece = true;
    if (len > 0 && (static_cast<unsigned char>(bytes[0]) & 0xC0) == 0x80) g->split_char = true;
    g->bytes.append(bytes, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    ALLEGRO_FONT *f = font();
    int mode = data[0] % 10;
    size_t len = size - 1 > 8192 ? 8192 : size - 1;
    std::string text(reinterpret_cast<const char *>(data + 1), len);
    bool valid = valid_utf8(reinterpret_cast<const unsigned char *>(text.data()), text.size());

    N_GUI_THEME theme{};
    theme.text_normal = al_map_rgb(1, 1, 1);
    theme.text_active = al_map_rgb(2, 2, 2);
    theme.border_hover = al_map_rgb(3, 3, 3);
    theme.border_active = al_map_rgb(4, 4, 4);

    int headers_end = INT_MAX, index = 0;
    size_t ls = 0;
    while (ls <= text.size()) {
        size_t nl = text.find('\n', ls);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t ll = end - ls;
        if (ll > 0 && text[ls + ll - 1] == '\r') ll--;
        if (headers_end == INT_MAX && ll == 0) headers_end = index;
        const char *line = text.c_str() + ls;

        Got got;
        n_gui_set_syntax_recorder(record, &got);
        SYNTAX_RUN run{f, 0, 0, -FLT_MAX, FLT_MAX, 0};
        _syntax_colour_line(&run, &theme, mode, line, ll, index, headers_end);
        if (got.bytes != std::string(line, ll) || got.long_piece) abort();
        if (valid && got.split_char) abort();

        Got narrow;
        n_gui_set_syntax_recorder(record, &narrow);
        SYNTAX_RUN clipped{f, -static_cast<float>(data[0]), 0, 0, 40.0f + data[0], 0};
        _syntax_colour_line(&clipped, &theme, mode, line, ll, index, headers_end);
        if (narrow.bytes.size() > ll) abort();
        (void)_syntax_prefix_w_lim(f, line, ll, static_cast<float>(data[0]));
        n_gui_set_syntax_recorder(nullptr, nullptr);

        if (nl == std::string::npos) break;
        ls = nl + 1;
        index++;
    }
    return 0;
}
