/* GUI scenes shared by the screenshot tests and the drawing benchmark: each
 * builder fills a fresh context (display size set, fixed clock) with one
 * scene and names a few pixels whose colour it knows, for the callers to
 * probe. The fonts and the image come from the caller, made with the bitmap
 * flags of the target they will be drawn on. Header-only. */
#ifndef VASKORO_TEST_GUI_SCENES_H
#define VASKORO_TEST_GUI_SCENES_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/gui/n_gui_private.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_gui_color.h"
#include "vaskoro/n_gui_colorwheel.h"
#include "vaskoro/n_gui_curve.h"
#include "vaskoro/n_gui_grid.h"
#include "vaskoro/n_gui_kvtable.h"
#include "vaskoro/n_gui_popup.h"
#include "vaskoro/n_gui_sectionlist.h"

namespace gui_scenes {

// Builds fixed, repeatable GUI pictures for other test code to draw and check. A caller loads an
// Assets, makes a context with new_ctx, hands both to a builder and, after drawing, compares the
// pixels named by the returned probes. SCENES pairs each such builder with the display size its
// coordinates assume, while build_bench stands apart and returns its window's id. Builders send no
// input events: they write hover, scroll, pointer and open-list state straight into the context
// and its widgets. The Assets must outlive the drawing, and a scene with a release function needs
// it called before its context is freed.
inline constexpr const char *FONT_DIR = "/usr/share/fonts/truetype/dejavu/";

/* What a scene draws with, loaded under the current new-bitmap flags. */
struct Assets {
    // Every pointer starts null and md is zero-filled, so the destructor can run after a load that
    // stopped half-way, or after none.
    ALLEGRO_FONT *font = nullptr;
    N_GUI_MD_FONTS md{};
    ALLEGRO_BITMAP *image = nullptr;
    // Needs a current display or memory-bitmap flags to suit the target, since the fonts and the
    // image take whatever flags are set when they are made. A false return leaves what was loaded
    // in place for the destructor to free.
    bool load() {
        auto ttf = [](const char *name, int size) {
            return al_load_ttf_font((std::string(FONT_DIR) + name).c_str(), size, 0);
        };
        font = ttf("DejaVuSans.ttf", 15);
        md.regular = ttf("DejaVuSans.ttf", 14);
        md.bold = ttf("DejaVuSans-Bold.ttf", 14);
        md.italic = ttf("DejaVuSans-Oblique.ttf", 14);
        md.mono = ttf("DejaVuSansMono.ttf", 13);
        md.h1 = ttf("DejaVuSans-Bold.ttf", 22);
        md.h2 = ttf("DejaVuSans-Bold.ttf", 18);
        md.h3 = ttf("DejaVuSans-Bold.ttf", 16);
        image = al_create_bitmap(100, 50);
        if (!image) return false;
        ALLEGRO_STATE st;
        // Drawing the picture means making it the target bitmap, so the caller's target and
        // transform are stored first and put back afterwards. The early return above comes before
        // this, when nothing has been changed yet.
        al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_TRANSFORM);
        al_set_target_bitmap(image);
        al_clear_to_color(al_map_rgb(30, 110, 170));
        al_draw_filled_circle(50, 25, 18, al_map_rgb(240, 200, 60));
        al_draw_filled_rectangle(0, 40, 100, 50, al_map_rgb(40, 150, 70));
        al_restore_state(&st);
        // The italic and h3 fonts are left out of this test, so load() can succeed while either is
        // null.
        return font && md.regular && md.bold && md.mono && md.h1 && md.h2;
    }
    // Frees through Allegro, so it must run before Allegro is shut down. bolditalic is in the list
    // although load() never sets it; it stays null and is skipped.
    ~Assets() {
        ALLEGRO_FONT *fs[] = {font, md.regular, md.bold, md.italic, md.bolditalic, md.mono, md.h1, md.h2, md.h3};
        for (ALLEGRO_FONT *f : fs)
            if (f) al_destroy_font(f);
        if (image) al_destroy_bitmap(image);
    }
};

/* A pixel the scene knows: where, what colour, how far it may be off. */
struct Probe {
    // The coordinates are display pixels, not window or canvas ones: builders add the window's
    // corner and title-bar height, and the canvas scene its scale and offset, before filling them
    // in.
    std::string what;
    int x, y;
    int r, g, b;
    int tol;
};

// The value matters only against times stored in a context: a tooltip armed at 0 has been waiting
// for 100 by this clock, however long the test really takes.
inline double fixed_clock() { return 100.0; }

inline ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(r, g, b); }

/* A theme whose colours the probes can name. */
inline N_GUI_THEME probe_theme() {
    // The probes repeat these numbers as literals, so change both together. The first colour is
    // the resting fill under the disabled overlay, the second the menu's hover band, the third the
    // title bar, and the sixth the focus ring.
    return n_gui_make_theme(rgb(60, 60, 70), rgb(80, 80, 100), rgb(40, 90, 160), rgb(110, 110, 120),
                            rgb(170, 170, 190), rgb(250, 200, 40), rgb(230, 230, 230), rgb(255, 255, 255),
                            rgb(255, 255, 200), 1, 0, 0);
}

/* A new context over the scene's font, the clock held still (caret shown,
 * tooltips due), the display size set. */
inline N_GUI_CTX *new_ctx(const Assets &a, float w, float h) {
    // The clock is set without naming a context and is not put back here, so it stays held after
    // this context is gone. A null return means the context could not be made, and the caller must
    // check for it before building.
    n_gui_set_clock(fixed_clock);
    N_GUI_CTX *ctx = n_gui_new_ctx(a.font);
    if (ctx) n_gui_set_display_size(ctx, w, h);
    return ctx;
}

// With flags 0 the second call is skipped, so the window keeps whatever flags n_gui_add_window
// gave it.
inline int window(N_GUI_CTX *ctx, const char *title, float x, float y, float w, float h, int flags = 0) {
    int id = n_gui_add_window(ctx, title, x, y, w, h);
    if (flags) n_gui_window_set_flags(ctx, id, flags);
    return id;
}

// The radius comes from the height alone, two pixels short of the edge: the 60 x 60 widget gets a
// circle of radius 28. A widget narrower than it is high would be drawn over at the sides.
inline void custom_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *, void *) {
    al_draw_filled_circle(x + wd->w / 2, y + wd->h / 2, wd->h / 2 - 2, rgb(200, 80, 160));
}

// Holds a string, an integer, a negative number with fraction and exponent, an array and a
// boolean, so each kind of token shows in the JSON view.
inline const char *JSON_TEXT =
    "{\n  \"name\": \"Valdor gate\",\n  \"level\": 12,\n  \"ratio\": -0.75e2,\n  \"tags\": [\"town\", \"safe\"],\n"
    "  \"open\": true\n}";
// Puts a regular expression after "=" and a division after a template string, the two readings of
// "/" a highlighter must tell apart, beside both comment forms and two kinds of quote.
inline const char *JS_TEXT =
    "// greet the player\nfunction hello(name) {\n  const re = /^[a-z]+$/i;\n  if (typeof name === 'string')\n"
    "    return `hi ${name}` / 2;\n  /* never */ return null;\n}";
// Has one line of each kind a unified diff can show: file headers, a hunk header, context, a
// removal and an addition.
inline const char *DIFF_TEXT = "--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n context\n-old line\n+new line\n context";
inline const char *MD_TEXT =
    "# Guide\n\nThe **gate** opens at *dawn*.\n\n## Steps\n\n- find the key\n- walk north\n  1. cross the bridge\n\n"
    "| Item | Cost |\n|---|---|\n| Torch | 5 |\n| Rope | 12 |\n\n```\nlook north\n```\n\n> Keep the lamp lit.\n";

// The add function is passed in so that list boxes, radio lists and combo boxes share one loop.
// The row's text is a temporary string, and its pointer is good only until add returns.
inline void fill_list(N_GUI_CTX *ctx, int id, int n, int (*add)(N_GUI_CTX *, int, const char *)) {
    for (int i = 0; i < n; i++) add(ctx, id, ("Row " + std::to_string(i + 1)).c_str());
}

// Columns go in before rows because each row is handed over as a bare array of cols pointers, with
// no length beside it.
inline int grid(N_GUI_CTX *ctx, int win, float x, float y, float w, float h, int rows, int cols) {
    int g = n_gui_add_datagrid(ctx, win, x, y, w, h, nullptr, nullptr);
    for (int c = 0; c < cols; c++) n_gui_datagrid_add_column(ctx, g, ("Col " + std::to_string(c + 1)).c_str(), 80);
    // One set of strings is reused for every row. Each pointer is taken again after its string is
    // assigned, since an assignment may move the characters.
    std::vector<std::string> cells((size_t)cols);
    std::vector<const char *> ptrs((size_t)cols);
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            // Gives numbers from 0 to 96 that depend only on the position. Row 0 reads 0, 13, 26,
            // 39; row 12 of the second column is 84 + 13 = 97, which wraps to 0, so a long grid is
            // not already in order.
            cells[(size_t)c] = std::to_string((r * 7 + c * 13) % 97);
            ptrs[(size_t)c] = cells[(size_t)c].c_str();
        }
        n_gui_datagrid_add_row(ctx, g, ptrs.data());
    }
    return g;
}

/* "widgets": every type at rest. */
inline std::vector<Probe> build_widgets(N_GUI_CTX *ctx, const Assets &a) {
    int w = window(ctx, "Every widget", 20, 20, 1240, 680, N_GUI_WIN_CLOSE_BTN);
    // The theme is written into the window itself because the title-bar probe below expects its
    // third colour.
    n_gui_get_window(ctx, w)->theme = probe_theme();
    n_gui_add_button(ctx, w, "Button", 20, 20, 120, 32, 0, nullptr, nullptr);
    n_gui_add_toggle_button(ctx, w, "Toggle", 150, 20, 120, 32, 1, 0, nullptr, nullptr);
    int g = n_gui_add_button(ctx, w, "", 280, 20, 32, 32, 0, nullptr, nullptr);
    n_gui_button_set_glyph(ctx, g, 1);
    n_gui_add_checkbox(ctx, w, "Checkbox", 20, 64, 160, 24, 0, nullptr, nullptr);
    n_gui_add_slider(ctx, w, 20, 100, 240, 24, 0, 100, 40, 0, nullptr, nullptr);
    n_gui_add_vslider(ctx, w, 330, 20, 24, 160, 0, 100, 70, 0, nullptr, nullptr);
    n_gui_add_scrollbar(ctx, w, 370, 20, 16, 160, 1, 0, 400, 100, nullptr, nullptr);
    int p = n_gui_add_progressbar(ctx, w, 20, 140, 240, 22);
    n_gui_progressbar_set_value(ctx, p, 0.6f);
    n_gui_progressbar_set_text(ctx, p, "60 %");
    n_gui_add_label(ctx, w, "A label, left aligned", 20, 170, 280, 24, 0);
    n_gui_add_label_link(ctx, w, "a link label", "https://example.org", 20, 196, 200, 24, 0, nullptr, nullptr);
    int t = n_gui_add_textarea(ctx, w, 20, 230, 280, 28, 0, 64, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, t, "single-line entry");
    int m = n_gui_add_textarea(ctx, w, 20, 270, 280, 90, 1, 1024, nullptr, nullptr);
    n_gui_textarea_set_text(ctx, m, "A multi-line entry\nwith a second line\nand a third.");
    int lb = n_gui_add_listbox(ctx, w, 410, 20, 200, 160, 1, nullptr, nullptr);
    fill_list(ctx, lb, 12, n_gui_listbox_add_item);
    int rl = n_gui_add_radiolist(ctx, w, 410, 200, 200, 100, nullptr, nullptr);
    fill_list(ctx, rl, 3, n_gui_radiolist_add_item);
    n_gui_radiolist_set_selected(ctx, rl, 1);
    int cb = n_gui_add_combobox(ctx, w, 410, 320, 200, 28, nullptr, nullptr);
    fill_list(ctx, cb, 4, n_gui_combobox_add_item);
    n_gui_combobox_set_selected(ctx, cb, 0);
    int dm = n_gui_add_dropmenu(ctx, w, "Menu", 410, 360, 140, 28, nullptr, nullptr);
    n_gui_dropmenu_add_entry(ctx, dm, "Open", 1, nullptr, nullptr);
    n_gui_add_image(ctx, w, 630, 20, 200, 100, a.image, 0);
    n_gui_add_splitpane(ctx, w, 630, 140, 200, 100, 0, 0.4f, nullptr, nullptr);
    int hv = n_gui_add_hexview(ctx, w, 630, 260, 560, 110);
    unsigned char bytes[80];
    // The cast keeps the low eight bits: byte 6 is 233, and byte 7 is 270, stored as 14. The array
    // is local and gone when the builder returns, so the scene relies on the hex view taking its
    // own copy.
    for (int i = 0; i < 80; i++) bytes[i] = (unsigned char)(i * 37 + 11);
    n_gui_hexview_set_data(ctx, hv, bytes, sizeof bytes);
    int sv = n_gui_add_syntaxview(ctx, w, 850, 20, 340, 160, N_GUI_SYNTAX_JSON);
    n_gui_syntaxview_set_text(ctx, sv, JSON_TEXT);
    grid(ctx, w, 20, 380, 380, 150, 8, 4);
    int mv = n_gui_add_markdownview(ctx, w, 630, 390, 560, 240, &a.md);
    n_gui_markdownview_set_text(ctx, mv, MD_TEXT);
    n_gui_add_custom(ctx, w, 850, 190, 60, 60, custom_draw, nullptr);
    // Five pixels below the window's top edge, and far enough along to miss the title's text, so
    // the plain fill is what gets read.
    return {{"title bar fill", 600, 20 + 5, 40, 90, 160, 10}};
}

/* "states": hover, pressed, focused, disabled, toggled, checked, selected
 * rows. */
inline std::vector<Probe> build_states(N_GUI_CTX *ctx, const Assets &) {
    int w = window(ctx, "States", 20, 20, 900, 600);
    N_GUI_THEME th = probe_theme();
    const char *names[] = {"Rest", "Hover", "Pressed", "Focused", "Disabled"};
    int ids[5];
    for (int i = 0; i < 5; i++) {
        // The tops come out at 20, 70, 120, 170 and 220 inside the window. The probes below use
        // 170 for the focused button and 220 for the disabled one, so a new order or spacing here
        // must be carried over to them.
        ids[i] = n_gui_add_button(ctx, w, names[i], 20, 20 + 50.0f * i, 160, 36, 0, nullptr, nullptr);
        n_gui_set_widget_theme(ctx, ids[i], th);
    }
    // No pointer events reach these widgets, so the state bits are added by hand. They are OR-ed
    // in to leave any other bits of the state as they were.
    n_gui_get_widget(ctx, ids[1])->state |= N_GUI_STATE_HOVER;
    n_gui_get_widget(ctx, ids[2])->state |= N_GUI_STATE_PRESSED;
    n_gui_set_focus(ctx, ids[3]);
    // The disabled button is given hover and pressed as well, and the probe still expects the
    // resting fill under the overlay: being disabled must win over both.
    n_gui_get_widget(ctx, ids[4])->state |= N_GUI_STATE_HOVER | N_GUI_STATE_PRESSED;
    n_gui_set_widget_enabled(ctx, ids[4], 0);
    int tg = n_gui_add_toggle_button(ctx, w, "Toggled", 20, 270, 160, 36, 0, 1, nullptr, nullptr);
    n_gui_set_widget_theme(ctx, tg, th);
    n_gui_add_checkbox(ctx, w, "Checked", 20, 320, 160, 24, 1, nullptr, nullptr);
    int lb = n_gui_add_listbox(ctx, w, 220, 20, 200, 200, 2, nullptr, nullptr);
    n_gui_set_widget_theme(ctx, lb, th);
    // A probe below reads this list's scrollbar thumb, so it needs more rows than its height of
    // 200 can show.
    fill_list(ctx, lb, 20, n_gui_listbox_add_item);
    n_gui_listbox_set_selected(ctx, lb, 1, 1);
    n_gui_listbox_set_selected(ctx, lb, 3, 1);
    int gd = grid(ctx, w, 440, 20, 420, 200, 12, 4);
    n_gui_datagrid_set_selected(ctx, gd, 2);
    // Widget positions count from below the title bar, so the real height is read from the window
    // instead of being assumed. The content then starts at (20, 20 + T) on the display.
    float T = n_gui_get_window(ctx, w)->titlebar_h;
    float ox = 20, oy = 20 + T;
    /* A disabled widget is its normal fill (60, 60, 70) under (0, 0, 0, 120). */
    float keep = 1 - 120 / 255.0f;
    // keep is about 0.529, so 60 becomes 31.8, rounded to 32, and 70 becomes 37.1, rounded to 37.
    // Green shares dr because red and green are equal in the resting fill.
    int dr = (int)(60 * keep + 0.5f), db = (int)(70 * keep + 0.5f);
    unsigned char tr, tg2, tb;
    // The thumb's colour is taken from the context's style, which probe_theme does not touch, so
    // the probe follows a change of the default style.
    al_unmap_rgb(ctx->style.scrollbar_thumb_color, &tr, &tg2, &tb);
    // The first point lies 6 pixels inside the disabled button's corner, clear of its text. The
    // second is 1 pixel in from the left edge at half the height of 36, on the ring itself. The
    // third is mid-way across the scrollbar and 4 pixels down, which meets the thumb only while
    // the list is not scrolled.
    return {
        {"disabled overlay", (int)(ox + 20 + 6), (int)(oy + 20 + 200 + 6), dr, dr, db, 6},
        {"focus ring", (int)(ox + 20 + 1), (int)(oy + 20 + 150 + 18), 250, 200, 40, 30},
        {"list thumb", (int)(ox + 220 + 200 - ctx->style.scrollbar_size / 2), (int)(oy + 20 + 4), tr, tg2, tb, 12},
    };
}

/* "chrome": the title-bar buttons, the maximised glyph, a minimised window,
 * a scrolled window with both bars and its grip, a window without a title
 * bar in shape mode 1. */
inline std::vector<Probe> build_chrome(N_GUI_CTX *ctx, const Assets &) {
    // Set on the context and not on one window, so it holds for the whole scene.
    n_gui_set_shape_mode(ctx, 1);
    int all = N_GUI_WIN_MINIMIZE_BTN | N_GUI_WIN_MAXIMIZE_BTN | N_GUI_WIN_CLOSE_BTN;
    int a = window(ctx, "Three buttons", 20, 20, 360, 200, all);
    n_gui_get_window(ctx, a)->theme = probe_theme();
    int b = window(ctx, "Maximised look", 400, 20, 360, 200, all);
    /* Only the look: the window keeps its rectangle. */
    n_gui_get_window(ctx, b)->state |= N_GUI_WIN_MAXIMISED;
    int c = window(ctx, "Minimised", 780, 20, 360, 200, all);
    n_gui_minimize_window(ctx, c);
    int d = window(ctx, "Scrolled", 20, 260, 400, 300, N_GUI_WIN_SCROLLABLE | N_GUI_WIN_RESIZABLE | all);
    // The buttons step down a diagonal: the last starts at (670, 560) and ends at (810, 596). That
    // overruns the 400 x 300 window both ways, which is what calls for both scrollbars.
    for (int i = 0; i < 12; i++)
        n_gui_add_button(ctx, d, ("Button " + std::to_string(i + 1)).c_str(), 10 + 60.0f * i, 10 + 50.0f * i, 140, 36,
                         0, nullptr, nullptr);
    // The offsets are written directly, once the buttons are in. Both lie within the overrun,
    // about 410 across and 296 down, so the thumbs stand part-way along.
    N_GUI_WINDOW *dw = n_gui_get_window(ctx, d);
    dw->scroll_y = 80;
    dw->scroll_x = 40;
    int e = window(ctx, "", 460, 260, 300, 200, N_GUI_WIN_FRAMELESS);
    n_gui_add_label(ctx, e, "No title bar, rounded", 20, 20, 260, 30, 0);
    // Reads the first window, the one given probe_theme, 150 pixels along and 4 down in its title
    // bar.
    return {{"title bar fill", 20 + 150, 20 + 4, 40, 90, 160, 10}};
}

inline std::vector<std::string> g_suggestions = {"north gate", "north road", "northern wall"};
// Offers the entries that begin with the prefix, case included. "nor" gives all three and "north "
// only the first two; an empty prefix gives every entry, and one longer than an entry does not
// match it.
inline void suggest(const char *prefix, N_GUI_SUGGEST_SINK *sink, void *) {
    for (const std::string &s : g_suggestions)
        if (s.compare(0, strlen(prefix), prefix) == 0) n_gui_suggest_add(sink, s.c_str());
}

/* "popups": an open combo list, a drop menu with separators, a suggestion
 * list and a tooltip near the bottom-right corner. */
inline std::vector<Probe> build_popups(N_GUI_CTX *ctx, const Assets &) {
    int w = window(ctx, "Pop-ups", 20, 20, 1250, 690);
    int cb = n_gui_add_combobox(ctx, w, 20, 20, 220, 28, nullptr, nullptr);
    fill_list(ctx, cb, 12, n_gui_combobox_add_item);
    n_gui_combobox_set_selected(ctx, cb, 2);
    int dm = n_gui_add_dropmenu(ctx, w, "File", 300, 20, 120, 28, nullptr, nullptr);
    const char *entries[] = {"New", "Open", "Save", "Quit"};
    for (int i = 0; i < 4; i++) {
        n_gui_dropmenu_add_entry(ctx, dm, entries[i], i, nullptr, nullptr);
        // Separators follow the first and third entries, which groups the menu as New, then Open
        // and Save, then Quit.
        if (i == 0 || i == 2) n_gui_dropmenu_add_separator(ctx, dm);
    }
    n_gui_dropmenu_set_open(ctx, dm, 1);
    static_cast<N_GUI_DROPMENU_DATA *>(n_gui_get_widget(ctx, dm)->data)->highlight_index = 1;
    /* Opening a menu closes the combo list, so the list is opened by hand
     * afterwards to show both in one picture. */
    auto *cd = static_cast<N_GUI_COMBOBOX_DATA *>(n_gui_get_widget(ctx, cb)->data);
    // An open list is recorded twice, as a flag in the widget and as an id in the context. Both
    // are set here so that they agree.
    cd->is_open = 1;
    cd->highlight_index = 4;
    ctx->open_combobox_id = cb;
    int t = n_gui_add_textarea(ctx, w, 500, 20, 260, 28, 0, 64, nullptr, nullptr);
    n_gui_textarea_set_suggest(ctx, t, suggest, " ", nullptr);
    n_gui_textarea_set_text(ctx, t, "nor");
    n_gui_set_focus(ctx, t);
    // No key is typed, so the private refresh is called to fill the list. It comes after the
    // callback, the text and the focus are set, so that "nor" is there to be looked up.
    _suggest_refresh(ctx, n_gui_get_widget(ctx, t), 1);
    int tip = n_gui_add_button(ctx, w, "Hover me", 1080, 620, 140, 36, 0, nullptr, nullptr);
    n_gui_set_widget_tooltip(ctx, tip, "A tooltip placed near the corner of the display, wrapped when it is long");
    // Names the tooltip's widget directly, so the pointer need not be over the button. It is put
    // at (1262, 704), 18 pixels from the right edge of 1280 x 720 and 16 from the bottom, where a
    // tooltip has no room to go right or down.
    ctx->tooltip_widget_id = tip;
    ctx->tooltip_armed_at = 0;
    ctx->mouse_x = 1262;
    ctx->mouse_y = 704;
    return {};
}

/* "canvas": a 1280 x 720 canvas letterboxed on 1920 x 1200, windows past
 * its edges so both canvas bars show, and a tooltip at the pointer. */
inline std::vector<Probe> build_canvas(N_GUI_CTX *ctx, const Assets &a) {
    // From here on window positions and sizes are in canvas units; only the pointer and the probes
    // are in display pixels.
    n_gui_set_virtual_size(ctx, 1280, 720);
    int w = window(ctx, "On the canvas", 40, 40, 600, 400, N_GUI_WIN_CLOSE_BTN);
    n_gui_get_window(ctx, w)->theme = probe_theme();
    n_gui_add_button(ctx, w, "Button", 20, 20, 140, 36, 0, nullptr, nullptr);
    int mv = n_gui_add_markdownview(ctx, w, 20, 70, 560, 280, &a.md);
    n_gui_markdownview_set_text(ctx, mv, MD_TEXT);
    // Reaches to 1500 across and 860 down, beyond the 1280 x 720 canvas on both axes, so each
    // canvas bar has something to scroll.
    int far = window(ctx, "Past the edges", 1000, 560, 500, 300);
    int tip = n_gui_add_button(ctx, far, "Tip", 20, 20, 120, 36, 0, nullptr, nullptr);
    n_gui_set_widget_tooltip(ctx, tip, "Tooltip at the pointer, in display pixels");
    ctx->tooltip_widget_id = tip;
    ctx->tooltip_armed_at = 0;
    /* The pointer over that window, in display pixels. */
    float s = std::min(1920 / 1280.0f, 1200 / 720.0f), offy = (1200 - 720 * s) / 2;
    // The scale is min(1.5, 1.67) = 1.5 and the band above is (1200 - 1080) / 2 = 60, so the
    // pointer lands at (1560, 960). No offset is added across, because 1280 x 1.5 fills the width
    // of 1920 exactly.
    ctx->mouse_x = (int)(1040 * s);
    ctx->mouse_y = (int)(offy + (560 + 40) * s);
    /* The title bar of the first window, scaled by 1.5 and moved down by the letterbox. */
    return {{"letterbox", 960, 20, 0, 0, 0, 4}, {"title bar fill", (int)(300 * s), (int)(offy + 44 * s), 40, 90, 160, 10}};
}

/* "viewers": syntax views in JSON, JavaScript and diff modes, a hex view
 * with its edit cursor, a data grid with row colours and a sort marker, a
 * markdown view with headings, a list, a table, code and a quote. */
inline std::vector<Probe> build_viewers(N_GUI_CTX *ctx, const Assets &a) {
    int w = window(ctx, "Viewers", 10, 10, 1260, 700);
    const struct {
        int mode;
        const char *text;
    } views[] = {{N_GUI_SYNTAX_JSON, JSON_TEXT}, {N_GUI_SYNTAX_JS, JS_TEXT}, {N_GUI_SYNTAX_DIFF, DIFF_TEXT}};
    /* Plain, strings, punctuation and comments, names and numbers apart. */
    N_GUI_THEME code = n_gui_make_theme(rgb(28, 30, 36), rgb(28, 30, 36), rgb(28, 30, 36), rgb(90, 90, 100),
                                        rgb(120, 130, 150), rgb(230, 180, 80), rgb(215, 215, 215),
                                        rgb(215, 215, 215), rgb(150, 200, 120), 1, 0, 0);
    for (int i = 0; i < 3; i++) {
        // The views start at 10, 420 and 830 and are 400 wide, so they leave gaps of 10 and end at
        // 1230, inside the window's 1260.
        int sv = n_gui_add_syntaxview(ctx, w, 10 + 410.0f * i, 10, 400, 180, views[i].mode);
        n_gui_set_widget_theme(ctx, sv, code);
        n_gui_syntaxview_set_text(ctx, sv, views[i].text);
    }

    int hv = n_gui_add_hexview(ctx, w, 10, 200, 620, 160);
    unsigned char bytes[200];
    for (int i = 0; i < 200; i++) bytes[i] = (unsigned char)(i * 29 + 3);
    n_gui_hexview_set_data(ctx, hv, bytes, sizeof bytes);
    n_gui_hexview_set_editable(ctx, hv, 1);
    n_gui_hexview_set_cursor(ctx, hv, 21);
    // Written into the widget's data after the cursor is placed, so that placing the cursor cannot
    // undo it.
    static_cast<N_GUI_HEXVIEW_DATA *>(n_gui_get_widget(ctx, hv)->data)->nibble = 1;
    int gd = grid(ctx, w, 640, 200, 600, 230, 14, 5);
    n_gui_datagrid_set_row_color(ctx, gd, 1, rgb(240, 220, 120));
    n_gui_datagrid_set_row_color(ctx, gd, 3, rgb(40, 60, 120));
    n_gui_datagrid_set_row_color(ctx, gd, 5, rgb(170, 60, 60));
    // The second column runs from 13 up to 90 over the first twelve rows, then wraps to 0 and 7 in
    // the last two, so sorting by it really moves rows.
    n_gui_datagrid_sort(ctx, gd, 1, 1);
    n_gui_datagrid_set_selected(ctx, gd, 5);
    int mv = n_gui_add_markdownview(ctx, w, 10, 370, 620, 290, &a.md);
    n_gui_markdownview_set_text(ctx, mv, MD_TEXT);
    return {};
}

/* The benchmark's window: 200 widgets in a scrolling window on 1280 x 720,
 * a focused entry. Counts: 70 buttons (every seventh with a glyph), 50
 * labels (every tenth wrapped), 20 checkboxes, 20 sliders, 20 entries with
 * text, 14 progress bars, a 50-row listbox, a combo box, a 100 x 8 grid, a
 * 40-line JSON syntax view, a 512-byte hex view and a markdown page. */
inline int build_bench(N_GUI_CTX *ctx, const Assets &a) {
    // The blocks of widgets are stacked by fixed heights, from 10 down to 1590, so making one
    // taller means moving those below it. Most of them lie below the 720 pixels in view, and the
    // window has to scroll to reach them.
    int w = window(ctx, "Two hundred widgets", 0, 0, 1280, 720, N_GUI_WIN_SCROLLABLE);
    for (int i = 0; i < 70; i++) {
        int b = n_gui_add_button(ctx, w, ("Button " + std::to_string(i)).c_str(), 10 + 110.0f * (i % 10),
                                 10 + 34.0f * (i / 10), 100, 28, 0, nullptr, nullptr);
        // The glyph number stays within 1 to 8, and the ten buttons that get one use all eight:
        // button 0 takes 1, button 7 takes 8, button 14 takes 7.
        if (i % 7 == 0) n_gui_button_set_glyph(ctx, b, 1 + i % 8);
    }
    for (int i = 0; i < 50; i++) {
        // Every tenth label is also the first of its row of five, so the wrapped ones all stand in
        // the left column. The short label's text is a temporary that lives until the call ends.
        bool wrap = i % 10 == 0;
        n_gui_add_label(ctx, w,
                        wrap ? "A longer label that wraps over a few lines in its narrow room, as help texts do"
                             : ("Label " + std::to_string(i)).c_str(),
                        10 + 220.0f * (i % 5), 250 + 30.0f * (i / 5), 210, wrap ? 28 : 24, wrap ? 3 : 0);
    }
    for (int i = 0; i < 20; i++)
        n_gui_add_checkbox(ctx, w, ("Option " + std::to_string(i)).c_str(), 10 + 120.0f * (i % 10),
                           560 + 30.0f * (i / 10), 110, 24, i % 2, nullptr, nullptr);
    for (int i = 0; i < 20; i++)
        n_gui_add_slider(ctx, w, 10 + 240.0f * (i % 5), 630 + 30.0f * (i / 5), 200, 22, 0, 100, 5.0 * i, 0, nullptr,
                         nullptr);
    int focus = -1;
    for (int i = 0; i < 20; i++) {
        int t = n_gui_add_textarea(ctx, w, 10 + 240.0f * (i % 5), 760 + 34.0f * (i / 5), 220, 28, 0, 64, nullptr,
                                   nullptr);
        n_gui_textarea_set_text(ctx, t, ("entry text " + std::to_string(i)).c_str());
        // Only the first entry's id is kept; the focus is given to it at the very end, once every
        // widget exists.
        if (i == 0) focus = t;
    }
    for (int i = 0; i < 14; i++) {
        int p = n_gui_add_progressbar(ctx, w, 10 + 175.0f * (i % 7), 910 + 30.0f * (i / 7), 165, 22);
        // Runs from 0 for the first bar to exactly 1 for the fourteenth. The cast is needed, as
        // whole-number division would leave all but the last at 0.
        n_gui_progressbar_set_value(ctx, p, (float)i / 13.0f);
    }
    int lb = n_gui_add_listbox(ctx, w, 1120, 10, 150, 400, 1, nullptr, nullptr);
    fill_list(ctx, lb, 50, n_gui_listbox_add_item);
    int cb = n_gui_add_combobox(ctx, w, 1120, 420, 150, 28, nullptr, nullptr);
    fill_list(ctx, cb, 8, n_gui_combobox_add_item);
    n_gui_combobox_set_selected(ctx, cb, 0);
    grid(ctx, w, 10, 980, 680, 300, 100, 8);
    // The opening bracket, 38 records and the closing bracket make up the 40 lines.
    std::string json = "[\n";
    for (int i = 0; i < 38; i++)
        json += "  {\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(i) + "\", \"ok\": true},\n";
    json += "]";
    int sv = n_gui_add_syntaxview(ctx, w, 700, 980, 570, 300, N_GUI_SYNTAX_JSON);
    n_gui_syntaxview_set_text(ctx, sv, json.c_str());
    int hv = n_gui_add_hexview(ctx, w, 10, 1290, 620, 200);
    std::vector<unsigned char> bytes(512);
    // The cast wraps at 256: byte 8 is 255 and byte 9 is 286, stored as 30.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char)(i * 31 + 7);
    n_gui_hexview_set_data(ctx, hv, bytes.data(), bytes.size());
    int mv = n_gui_add_markdownview(ctx, w, 640, 1290, 630, 300, &a.md);
    n_gui_markdownview_set_text(ctx, mv, MD_TEXT);
    n_gui_set_focus(ctx, focus);
    return w;
}

/* The records of the "addons" scene, freed by release_addons before its
 * context goes. */
struct AddonRecords {
    N_GUI_COLOR_PICKER *picker = nullptr;
    N_GUI_POPUP *popup = nullptr;
    N_GUI_KVTABLE *kv = nullptr;
    N_GUI_SECTIONLIST *sections = nullptr;
};
// There is one set for the whole program. Call release_addons before building the scene again, or
// the new pointers overwrite the old ones and those records can no longer be freed.
inline AddonRecords g_addons;

// Colours a cell by its index alone, so scrolling does not change it. The remainders keep red
// within 40 to 239 and green within 90 to 239: cell 6 gets 62 and 108.
inline void addon_cell(int, size_t index, float x, float y, float w, float h, void *) {
    al_draw_filled_rectangle(x, y, x + w, y + h,
                             al_map_rgb(40 + (int)(index * 37 % 200), 90 + (int)(index * 53 % 150), 160));
}
inline void addon_pick(N_GUI_POPUP *, int, void *) {}

/* "addons": a colour picker with its swatch, a colour wheel and a curve, a
 * cell grid with its scrollbar, an open pop-up menu with a title, a check
 * mark, a separator and an open submenu, a key/value table and a section
 * list with a folded section. */
inline std::vector<Probe> build_addons(N_GUI_CTX *ctx, const Assets &) {
    AddonRecords &r = g_addons;
    r.picker = n_gui_color_picker_new(ctx, "Colour", 1);
    // Components run from 0 to 1, the last being the opacity. The swatch probes below repeat these
    // values and rely on the half opacity.
    const float colour[4] = {0.9f, 0.4f, 0.1f, 0.5f};
    n_gui_color_picker_open(r.picker, "Banner colour", colour, nullptr, nullptr);
    int pw = n_gui_color_picker_window(r.picker);
    N_GUI_WINDOW *pwin = n_gui_get_window(ctx, pw);
    // Moves the picker to a known corner but keeps the size it chose for itself, since the swatch
    // probes are measured from (20, 20).
    n_gui_window_set_rect_axes(ctx, pw, 20, 20, pwin->w, pwin->h, 0, 0);

    int wc = window(ctx, "Wheel and curve", 340, 20, 430, 250);
    int wheel = n_gui_colorwheel_new(ctx, wc, 10, 10, 200, 200, nullptr, nullptr);
    n_gui_colorwheel_set(ctx, wheel, 0.45f, 0.3f);
    int curve = n_gui_curve_new(ctx, wc, 225, 10, 190, 200, 8, nullptr, nullptr);
    const float cx[] = {0, 0.3f, 0.65f, 1}, cy[] = {0.1f, 0.7f, 0.5f, 1};
    n_gui_curve_set_points(ctx, curve, cx, cy, 4);

    int wg = window(ctx, "Cell grid", 790, 20, 300, 230);
    N_GUI_GRID_CALLBACKS cb{addon_cell, nullptr, nullptr, nullptr, nullptr};
    int grid_id = n_gui_grid_new(ctx, wg, &cb, nullptr);
    n_gui_grid_set_cell_size(ctx, grid_id, 48, 48, 4);
    // At most five cells of 48 fit across 280 and three down 180, so forty leave plenty to scroll.
    n_gui_grid_set_count(ctx, grid_id, 40);
    n_gui_grid_set_rect(ctx, grid_id, 10, 10, 280, 180, 12);
    n_gui_grid_set_scroll(ctx, grid_id, 30);

    int wk = window(ctx, "Key and value", 20, 380, 560, 220);
    r.kv = n_gui_kvtable_create(ctx, wk, 28, 10, nullptr, nullptr);
    n_gui_kvtable_set_row_actions(r.kv, 1);
    n_gui_kvtable_add_row(r.kv, "host", "valdor.example", "Server to join", 1);
    n_gui_kvtable_add_row(r.kv, "port", "4242", "TCP port", 1);
    n_gui_kvtable_add_row(r.kv, "music", "0.6", "Volume", 0);

    int ws = window(ctx, "Sections", 600, 290, 300, 400);
    r.sections = n_gui_sectionlist_create(ctx, ws, 10, 10, 270, 26, 6, nullptr, nullptr);
    const char *titles[] = {"General", "Advanced", "About"};
    for (int s = 0; s < 3; s++) {
        // Tops are given at 10, 160 and 310, the folded section included, with members 32 and 60
        // below their heading. The single relayout waits until all members and the inset are in.
        float hy = 10 + 150.0f * s;
        n_gui_sectionlist_add_section(r.sections, titles[s], hy, s == 1);
        int a = n_gui_add_label(ctx, ws, "A member label", 20, hy + 32, 240, 24, 0);
        int b = n_gui_add_checkbox(ctx, ws, "An option", 20, hy + 60, 200, 24, s == 0, nullptr, nullptr);
        // The loop counter is used as the section's index, which holds as long as sections are
        // added in this order and none is added before the loop.
        n_gui_sectionlist_add_widget(r.sections, s, a);
        n_gui_sectionlist_add_widget(r.sections, s, b);
    }
    n_gui_sectionlist_set_first_inset(r.sections, 12);
    n_gui_sectionlist_relayout(r.sections);

    r.popup = n_gui_popup_new(ctx, 1, addon_pick, nullptr);
    n_gui_popup_set_title(r.popup, "Actions");
    n_gui_popup_add_item(r.popup, 0, "Open", 1, nullptr);
    int check = n_gui_popup_add_item(r.popup, 0, "Show grid", 2, nullptr);
    n_gui_popup_set_checked(r.popup, check, 1);
    n_gui_popup_add_separator(r.popup, 0);
    // The returned number serves two ways: as the menu its own items are added to, and further
    // down as the entry that is pressed to open it.
    int sub = n_gui_popup_add_submenu(r.popup, 0, "Export", nullptr);
    n_gui_popup_add_item(r.popup, sub, "As PNG", 3, nullptr);
    n_gui_popup_add_item(r.popup, sub, "As JSON", 4, nullptr);
    int off = n_gui_popup_add_item(r.popup, 0, "Delete", 5, nullptr);
    n_gui_popup_set_enabled(r.popup, off, 0);
    n_gui_popup_open(r.popup, 930, 290);
    _N_GUI_POPUP_ENTRY &root = r.popup->entries[0];
    n_gui_set_widget_theme(ctx, root.widget, probe_theme());
    n_gui_popup_press(r.popup, sub);
    // Set after the press, so that nothing the press does to the hovered row can replace it.
    root.hover = 0; /* "Open" under the pointer */

    /* Probes: two checker cells of the swatch through the half-clear colour,
     * and the hover band of the menu's first row. */
    float s_x = 20 + 10, s_y = 20 + pwin->titlebar_h + 10 + 18;
    // Blends at half opacity and rounds to the nearest whole value. For the dark cell's red, 0.55
    // and 0.9 give 0.725, or 184.9, so 185; for the light cell 0.8 and 0.9 give 0.85, so 217.
    auto mix = [&](float grey, float c) { return (int)lroundf((grey * 0.5f + c * 0.5f) * 255); };
    // Four pixels below the top of the first row; the probe pairs it with a point 4 from the
    // menu's right edge, which keeps it off the word "Open".
    float band_y = root.y + root.row_y[0] + 4;
    return {
        {"swatch dark cell", (int)s_x + 3, (int)s_y + 3, mix(0.55f, 0.9f), mix(0.55f, 0.4f), mix(0.55f, 0.1f), 3},
        {"swatch light cell", (int)s_x + 9, (int)s_y + 3, mix(0.8f, 0.9f), mix(0.8f, 0.4f), mix(0.8f, 0.1f), 3},
        {"menu hover band", (int)(root.x + root.w - 4), (int)band_y, 80, 80, 100, 3},
    };
}

// Frees only what is set, so it may be called when the scene was never built. The context is not
// used; the parameter is there to fit Scene's release pointer.
inline void release_addons(N_GUI_CTX *) {
    AddonRecords &r = g_addons;
    if (r.picker) n_gui_color_picker_free(&r.picker);
    if (r.popup) n_gui_popup_free(&r.popup);
    if (r.kv) n_gui_kvtable_free(&r.kv);
    if (r.sections) n_gui_sectionlist_free(&r.sections);
}

struct Scene {
    const char *name;
    // The display size to pass to new_ctx. Builders have it worked into their numbers, as in the
    // pointer near the popups scene's corner and the canvas scene's scale, so it cannot be changed
    // here alone.
    int w, h;
    std::vector<Probe> (*build)(N_GUI_CTX *, const Assets &);
    /* Frees what the builder made outside the context, before it goes. */
    void (*release)(N_GUI_CTX *) = nullptr;
};

// A scene without a release function leaves that pointer null, so check it before calling.
inline const Scene SCENES[] = {
    {"widgets", 1280, 720, build_widgets}, {"states", 1280, 720, build_states},
    {"chrome", 1280, 720, build_chrome},   {"popups", 1280, 720, build_popups},
    {"canvas", 1920, 1200, build_canvas},  {"viewers", 1280, 720, build_viewers},
    {"addons", 1280, 720, build_addons, release_addons},
};

}  // namespace gui_scenes

#endif
