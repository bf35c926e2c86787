/* Fuzz target: the input is a layout file, written to a scratch file and
 * loaded into a context holding a few windows, a split pane and a data grid
 * with persist keys; then windows with the pending titles are created and
 * widgets given the pending keys, so the pending records apply too. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vaskoro/n_gui.h"

namespace {

// The static local runs its lambda on the first call alone, so later inputs reuse one loaded font.
// A failed Allegro start or a missing font file aborts, since no input could be tested without
// them.
ALLEGRO_FONT *font() {
    static ALLEGRO_FONT *f = [] {
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon()) abort();
        ALLEGRO_FONT *r = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
        if (!r) abort();
        return r;
    }();
    return f;
}

// Static storage starts zeroed, so an empty first character means the path is not built yet. The
// process id keeps fuzzers running side by side off each other's file.
const char *scratch() {
    static char path[64];
    if (!path[0]) snprintf(path, sizeof path, "/tmp/fuzz_gui_layout_%d.json", static_cast<int>(getpid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(scratch(), "wb");
    if (!f) return 0;
    // An empty input skips the write but still leaves an empty file to load.
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    N_GUI_CTX *ctx = n_gui_new_ctx(font());
    if (!ctx) {
        unlink(scratch());
        return 0;
    }
    n_gui_set_display_size(ctx, 320, 240);
    int w = n_gui_add_window(ctx, "tools", 10, 10, 200, 150);
    n_gui_add_window(ctx, "chat", 0, 100, 300, 100);
    int sp = n_gui_add_splitpane(ctx, w, 0, 0, 100, 50, 0, 0.5f, nullptr, nullptr);
    int dg = n_gui_add_datagrid(ctx, w, 0, 50, 150, 80, nullptr, nullptr);
    for (const char *t : {"a", "b", "c"}) n_gui_datagrid_add_column(ctx, dg, t, 40);
    n_gui_widget_set_persist_key(ctx, sp, "split");
    n_gui_widget_set_persist_key(ctx, dg, "grid");
    if (n_gui_load_layout_json(ctx, scratch()) == 0) {
        // At most 8 records are replayed, which bounds the work per input: 20 pending titles give
        // 8 windows.
        int n = ctx->pending_layout_count < 8 ? ctx->pending_layout_count : 8;
        for (int i = 0; i < n; i++) {
            char title[N_GUI_SHORT_TEXT];
            snprintf(title, sizeof title, "%s", ctx->pending_layout[i].title);
            n_gui_add_window(ctx, title, 0, 0, 50, 50);
        }
        int np = ctx->pending_widgets_count < 8 ? ctx->pending_widgets_count : 8;
        for (int i = 0; i < np; i++) {
            // Copied by value, so title, kind and key stay usable whatever the calls below do to
            // the context's array.
            N_GUI_PENDING_WIDGET p = ctx->pending_widgets[i];
            int win = n_gui_add_window(ctx, p.title, 0, 0, 100, 100);
            int id = p.kind == N_GUI_TYPE_SPLITPANE
                         ? n_gui_add_splitpane(ctx, win, 0, 0, 80, 40, 0, 0.5f, nullptr, nullptr)
                         : n_gui_add_datagrid(ctx, win, 0, 0, 80, 40, nullptr, nullptr);
            // Columns go in before the key is set, so a grid record has columns to act on.
            if (p.kind == N_GUI_TYPE_DATAGRID)
                for (int c = 0; c < 5; c++) n_gui_datagrid_add_column(ctx, id, "x", 10);
            n_gui_widget_set_persist_key(ctx, id, p.key);
        }
        // The point (20, 20) lies inside "tools" as created (x 10 to 210, y 10 to 160), though a
        // loaded layout may have moved it.
        ctx->mouse_x = 20;
        ctx->mouse_y = 20;
        n_gui_wants_mouse(ctx);
    }
    n_gui_destroy_ctx(&ctx);
    unlink(scratch());
    return 0;
}
