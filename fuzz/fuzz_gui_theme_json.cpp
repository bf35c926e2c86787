/* Fuzz target: the input is a theme file, written to a scratch file and
 * loaded into a context with a window and a widget, so loaded colours reach
 * every record; the result is saved again. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vaskoro/n_gui.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char in[64], out[64];
    snprintf(in, sizeof in, "/tmp/fuzz_gui_theme_%d.json", static_cast<int>(getpid()));
    snprintf(out, sizeof out, "/tmp/fuzz_gui_theme_%d.out", static_cast<int>(getpid()));
    FILE *f = fopen(in, "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    N_GUI_CTX *ctx = n_gui_new_ctx(font());
    if (!ctx) {
        unlink(in);
        return 0;
    }
    int w = n_gui_add_window(ctx, "w", 10, 10, 200, 150);
    n_gui_add_splitpane(ctx, w, 0, 0, 100, 50, 0, 0.5f, nullptr, nullptr);
    if (n_gui_load_theme_json(ctx, in) == 0) n_gui_save_theme_json(ctx, out);
    n_gui_destroy_ctx(&ctx);
    unlink(in);
    unlink(out);
    return 0;
}
