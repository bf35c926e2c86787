/* Theme and layout files: round trips into a fresh context, partial and bad
 * files, scaling to another display, pending records for windows and widgets
 * created later, and the pointer-over-the-GUI query. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <cjson/cJSON.h>

#include "../support/log_capture.h"
#include "vaskoro/n_json_locale.h"
#include "gui_fixture.h"

namespace {

using gui_test::GuiTest;

// Gives each test its own temporary directory beside the GUI context, so saved and handwritten
// files of different tests cannot collide.
class GuiJson : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vaskoro_guijson_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        GuiTest::TearDown();
    }
    // Writes in binary mode so the size on disk equals content.size(), which the size limit case
    // relies on. The temporary stream closes at the end of its statement, so the file is complete
    // before its path is returned.
    std::string file(const char *name, const std::string &content) {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Reads bytes unchanged, which lets a test check the final newline. A file that cannot be
    // opened gives an empty string.
    static std::string slurp(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Looks the window up afresh on each call. The tests dereference the result at once, so the id
    // must exist.
    N_GUI_WINDOW *win(int id) { return _find_window(ctx, id); }
    std::string dir;
};

// Compares the 8-bit channels because Allegro keeps colours as floats, where exact comparison with
// integers would be awkward. The expected values are therefore the ones after any masking.
bool same_colour(ALLEGRO_COLOR c, int r, int g, int b, int a) {
    unsigned char cr, cg, cb, ca;
    al_unmap_rgba(c, &cr, &cg, &cb, &ca);
    return cr == r && cg == g && cb == b && ca == a;
}

// Saves altered values and loads them into a second context, then compares whole structures, so a
// field that is lost on the way shows up without being named here.
TEST_F(GuiJson, ThemeRoundTripRestoresThemeAndStyleButNotTooltips) {
    ctx->default_theme.bg_normal = al_map_rgba(1, 2, 3, 4);
    ctx->default_theme.corner_rx = 7.5f;
    ctx->style.titlebar_h = 33;
    ctx->style.combobox_max_visible = 9;
    ctx->style.link_color_hover = al_map_rgba(9, 8, 7, 6);
    ctx->style.scroll_step = 1.5f;
    ctx->style.tooltip_delay = 0.25f;
    // A fixed umask makes the permission check independent of the environment: 0666 without 022 is
    // 0644. The old mask is put back after saving.
    mode_t old = umask(022);
    std::string p = dir + "/theme.json";
    ASSERT_EQ(n_gui_save_theme_json(ctx, p.c_str()), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string text = slurp(p);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    // Together with the check above this asks for exactly one newline at the end.
    EXPECT_NE(text[text.size() - 2], '\n');
    EXPECT_EQ(text.find("tooltip"), std::string::npos);
    EXPECT_NE(text.find("1.5"), std::string::npos);

    N_GUI_CTX *fresh = n_gui_new_ctx(gui_test::font());
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(n_gui_load_theme_json(fresh, p.c_str()), 0);
    EXPECT_EQ(memcmp(&fresh->default_theme, &ctx->default_theme, sizeof(N_GUI_THEME)), 0);
    // The saved style is the expected one except for the tooltip delay, which must still be what
    // the new context started with. Copying that one field over allows a comparison of the whole
    // structure.
    N_GUI_STYLE want = ctx->style;
    want.tooltip_delay = fresh->style.tooltip_delay; /* never saved */
    EXPECT_EQ(memcmp(&fresh->style, &want, sizeof(N_GUI_STYLE)), 0);

    /* A file that names the tooltip delay leaves it alone. */
    float delay = fresh->style.tooltip_delay;
    std::string t = file("tip.json", R"({"style": {"tooltip_delay": 9}})");
    EXPECT_EQ(n_gui_load_theme_json(fresh, t.c_str()), 0);
    EXPECT_EQ(fresh->style.tooltip_delay, delay);
    n_gui_destroy_ctx(&fresh);
}

// A theme file with a single colour must change that colour in the defaults, in open and closed
// windows and in a widget, and leave the other fields alone.
TEST_F(GuiJson, PartialThemeChangesOneColourEverywhere) {
    int open_w = n_gui_add_window(ctx, "open", 0, 0, 100, 100);
    int closed_w = n_gui_add_window(ctx, "closed", 0, 0, 100, 100);
    n_gui_close_window(ctx, closed_w);
    // Placed in the closed window on purpose, to show that the update also reaches widgets that
    // are not on display.
    int sp = n_gui_add_splitpane(ctx, closed_w, 0, 0, 50, 50, 0, 0.5f, nullptr, nullptr);
    N_GUI_THEME before = ctx->default_theme;
    // The title bar buttons carry a theme of their own, which has to survive the load, as does the
    // scrollbar colour held in the style.
    N_GUI_THEME tb = win(open_w)->tb_buttons.btn_theme;
    ALLEGRO_COLOR track = ctx->style.scrollbar_track_color;
    std::string p = file("t.json", R"({"theme": {"bg_normal": [10, 20, 30, 255]}})");
    ASSERT_EQ(n_gui_load_theme_json(ctx, p.c_str()), 0);
    N_GUI_THEME want = before;
    want.bg_normal = al_map_rgba(10, 20, 30, 255);
    EXPECT_EQ(memcmp(&ctx->default_theme, &want, sizeof want), 0);
    EXPECT_EQ(memcmp(&win(open_w)->theme, &want, sizeof want), 0);
    EXPECT_EQ(memcmp(&win(closed_w)->theme, &want, sizeof want), 0);
    EXPECT_EQ(memcmp(&_get_widget_typed(ctx, sp, N_GUI_TYPE_SPLITPANE)->theme, &want, sizeof want), 0);
    EXPECT_EQ(memcmp(&win(open_w)->tb_buttons.btn_theme, &tb, sizeof tb), 0);
    EXPECT_EQ(memcmp(&ctx->style.scrollbar_track_color, &track, sizeof track), 0);
}

// Bad values do not fail the load, which still returns 0. Each one is masked, ignored or clamped
// by itself.
TEST_F(GuiJson, ThemeValuesMaskedKeptOrClamped) {
    // Three different colours are set first, so a colour that was kept can be told from a default
    // or from its neighbour.
    ctx->default_theme.bg_hover = al_map_rgba(1, 1, 1, 1);
    ctx->default_theme.bg_active = al_map_rgba(2, 2, 2, 2);
    ctx->default_theme.text_normal = al_map_rgba(3, 3, 3, 3);
    std::string p = file("t.json", R"({"theme": {"bg_normal": [300, -1, 0, 255], "bg_hover": [1, 2, 3],
        "bg_active": "red", "text_normal": [1e300, 0, 0, 0]},
        "style": {"item_height_pad": -5, "combobox_max_visible": 0, "dropmenu_max_visible": 1000,
                  "titlebar_h": 1e300, "scroll_step": "x"}})");
    // Remembered because 1e300 and a string must leave these two as they were, whereas whole
    // numbers out of range are clamped: -5 to 0, 0 to 1 and 1000 to 256.
    float tbh = ctx->style.titlebar_h, step = ctx->style.scroll_step;
    LogCapture log;
    ASSERT_EQ(n_gui_load_theme_json(ctx, p.c_str()), 0);
    // Channels keep their low eight bits: 300 - 256 = 44, and -1 becomes 255. A colour with three
    // channels, of the wrong type or with a huge number is ignored as a whole.
    EXPECT_TRUE(same_colour(ctx->default_theme.bg_normal, 44, 255, 0, 255));
    EXPECT_TRUE(same_colour(ctx->default_theme.bg_hover, 1, 1, 1, 1));
    EXPECT_TRUE(same_colour(ctx->default_theme.bg_active, 2, 2, 2, 2));
    EXPECT_TRUE(same_colour(ctx->default_theme.text_normal, 3, 3, 3, 3));
    EXPECT_EQ(ctx->style.item_height_pad, 0);
    EXPECT_EQ(ctx->style.combobox_max_visible, 1);
    EXPECT_EQ(ctx->style.dropmenu_max_visible, 256);
    EXPECT_EQ(ctx->style.titlebar_h, tbh);
    EXPECT_EQ(ctx->style.scroll_step, step);
    EXPECT_TRUE(log.contains("item_height_pad"));
}

// Each bad file goes through both loaders, and afterwards theme, style and window position are
// compared with copies taken before.
TEST_F(GuiJson, BadFilesFailAndChangeNothing) {
    int w = n_gui_add_window(ctx, "w", 10, 10, 100, 100);
    N_GUI_THEME theme = ctx->default_theme;
    N_GUI_STYLE style = ctx->style;
    struct Case {
        const char *name;
        // The huge case is one byte over 1 MiB, the first size that has to be refused. It is all
        // blanks, so it holds no JSON value either.
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"huge", std::string(1048576 + 1, ' ')},
        {"text", "not json at all"},
    };
    for (const Case &c : cases) {
        std::string p = file(c.name, c.content);
        EXPECT_EQ(n_gui_load_theme_json(ctx, p.c_str()), -1) << c.name;
        EXPECT_EQ(n_gui_load_layout_json(ctx, p.c_str()), -1) << c.name;
    }
    // This one parses as JSON, but its windows member is a number, so the layout loader must
    // refuse it after parsing.
    std::string nowin = file("nowin", R"({"version": 1, "windows": 5})");
    EXPECT_EQ(n_gui_load_layout_json(ctx, nowin.c_str()), -1);
    EXPECT_EQ(memcmp(&ctx->default_theme, &theme, sizeof theme), 0);
    EXPECT_EQ(memcmp(&ctx->style, &style, sizeof style), 0);
    EXPECT_EQ(win(w)->x, 10);
    EXPECT_EQ(n_gui_load_theme_json(nullptr, "x"), -1);
    EXPECT_EQ(n_gui_save_layout_json(ctx, nullptr), -1);

    LogCapture log;
    std::string missing = dir + "/none.json";
    EXPECT_EQ(n_gui_load_layout_json(ctx, missing.c_str()), -1);
    // A missing file still returns -1, but its message allows for a first run, when no layout has
    // been saved yet.
    EXPECT_TRUE(log.has("n_gui_load_layout_json: " + missing + " not found (first run?)"));
}

// Of two windows with the same title, only the open one is written, so three windows give two
// records, in the order they were created.
TEST_F(GuiJson, LayoutSaveWritesStateAndSkipsOlderClosedTwin) {
    n_gui_set_display_size(ctx, 1920, 1080);
    int a = n_gui_add_window(ctx, "twin", 1, 2, 300, 200);
    n_gui_close_window(ctx, a);
    n_gui_add_window(ctx, "twin", 5, 6, 300, 200);
    int c = n_gui_add_window(ctx, "other", 7, 8, 300, 200);
    // Sets one bit outside the saved mask: 0x4 is not part of 0x43, so it must be absent from the
    // file although the window still has it.
    win(c)->state |= 0x4 | N_GUI_WIN_MAXIMISED;
    std::string p = dir + "/layout.json";
    ASSERT_EQ(n_gui_save_layout_json(ctx, p.c_str()), 0);
    // The parsed tree belongs to the test and is released with cJSON_Delete at the end.
    cJSON *root = json_parse_c_locale(slurp(p).c_str(), slurp(p).size());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(root, "version")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(root, "display_w")->valueint, 1920);
    cJSON *wins = cJSON_GetObjectItem(root, "windows");
    ASSERT_EQ(cJSON_GetArraySize(wins), 2);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(wins, 0), "x")->valueint, 5);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(wins, 1), "state")->valueint,
              (win(c)->state & 0x43));
    // A window with nothing to store for its widgets gets no widgets member at all, not an empty
    // list.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(wins, 0), "widgets"), nullptr);
    cJSON_Delete(root);
}

// The file was saved at 1920 by 1080 and is loaded at 960 by 540, so positions are multiplied by
// 0.5. Titles without a window stay behind as pending records until a window of that title is
// added.
TEST_F(GuiJson, LayoutLoadScalesClampsAndLeavesPendingRecords) {
    n_gui_set_display_size(ctx, 960, 540);
    int main_w = n_gui_add_window(ctx, "main", 0, 0, 100, 100);
    int far_w = n_gui_add_window(ctx, "far", 0, 0, 100, 100);
    int dup_w = n_gui_add_window(ctx, "dup", 0, 0, 100, 100);
    std::string p = file("l.json", R"({"version": 1, "display_w": 1920, "display_h": 1080, "windows": [
        {"title": "main", "x": 200, "y": 100, "w": 400, "h": 2000, "state": 1, "flags": "bad"},
        {"title": "far", "x": 5000, "y": 1e300, "w": 5, "h": 300, "state": 1},
        {"title": "dup", "x": 10, "y": 10, "w": 100, "h": 100, "state": 0},
        {"title": "dup", "x": 40, "y": 40, "w": 100, "h": 100, "state": 1},
        {"title": "later", "x": 400, "y": 200, "w": 600, "h": 300, "state": 1},
        {"title": "never", "x": 1, "y": 1, "w": 50, "h": 50, "state": 1},
        {"title": "grid", "widgets": [{"key": "g", "kind": "datagrid", "ncols": 80}]}]})");
    // The file gives a string for the flags of this window, which must leave the current ones in
    // place.
    int flags = win(main_w)->flags;
    ASSERT_EQ(n_gui_load_layout_json(ctx, p.c_str()), 0);
    N_GUI_WINDOW *m = win(main_w);
    EXPECT_EQ(m->x, 100);
    EXPECT_EQ(m->y, 50);
    // An existing window has its position halved but keeps the saved width of 400. The height of
    // 2000 is cut to the 540 of the display.
    EXPECT_EQ(m->w, 400);
    EXPECT_EQ(m->h, 540);
    EXPECT_EQ(m->flags, flags);
    N_GUI_WINDOW *f = win(far_w);
    // 5000 x 0.5 = 2500 lies off the display, and the window returns to 0 rather than to the right
    // edge. Its width of 5 is raised to 20.
    EXPECT_EQ(f->x, 0);
    EXPECT_EQ(f->y, 0); /* 1e300 is treated as missing: 0 x 0.5 */
    EXPECT_EQ(f->w, 20);
    // 40 x 0.5 = 20, so the second record was used; the first, with state 0, would have given 5.
    EXPECT_EQ(win(dup_w)->x, 20);
    ASSERT_EQ(ctx->pending_widgets_count, 1);
    // The file claims 80 columns and the record holds at most 64.
    EXPECT_EQ(ctx->pending_widgets[0].ncols, 64);

    // Adding the window applies its pending record over the arguments given here. Unlike the
    // windows that existed at load time, its size is halved too: 600 by 300 becomes 300 by 150.
    int later = n_gui_add_window(ctx, "later", 0, 0, 10, 10);
    N_GUI_WINDOW *l = win(later);
    EXPECT_EQ(l->x, 200);
    EXPECT_EQ(l->y, 100);
    EXPECT_EQ(l->w, 300);
    EXPECT_EQ(l->h, 150);
    // A used record is marked as consumed and keeps its slot, so the count stays at three and the
    // indexes of the others do not shift.
    ASSERT_EQ(ctx->pending_layout_count, 3); /* later, never, grid */
    EXPECT_EQ(ctx->pending_layout[0].consumed, 1);
    EXPECT_EQ(ctx->pending_layout[1].consumed, 0);

    // A load replaces whatever was pending, so an empty list clears even records that were never
    // used. Neither a version nor a display size is needed for it to succeed.
    std::string q = file("q.json", R"({"windows": []})");
    ASSERT_EQ(n_gui_load_layout_json(ctx, q.c_str()), 0);
    EXPECT_EQ(ctx->pending_layout_count, 0);
    EXPECT_EQ(ctx->pending_widgets_count, 0);
}

// Here the layout is loaded before the widgets have their keys, so their state has to wait and be
// applied when the keys are set.
TEST_F(GuiJson, SplitPaneAndGridStateComeBackInANewContext) {
    // Builds the same widgets in either context, so any difference found later comes from the
    // saved state and not from the setup.
    auto build = [](N_GUI_CTX *c, int *sp, int *dg) {
        n_gui_set_display_size(c, 800, 600);
        int w = n_gui_add_window(c, "tools", 10, 10, 400, 300);
        *sp = n_gui_add_splitpane(c, w, 0, 0, 200, 100, 0, 0.5f, nullptr, nullptr);
        *dg = n_gui_add_datagrid(c, w, 0, 100, 300, 150, nullptr, nullptr);
        for (const char *t : {"a", "b", "c"}) n_gui_datagrid_add_column(c, *dg, t, 50);
    };
    int sp, dg;
    build(ctx, &sp, &dg);
    // The key is what ties a saved record to a widget. It must be set before saving, and the new
    // context has to use the same key.
    n_gui_widget_set_persist_key(ctx, sp, "split");
    n_gui_widget_set_persist_key(ctx, dg, "grid");
    n_gui_splitpane_set_ratio(ctx, sp, 0.3f);
    n_gui_datagrid_move_column(ctx, dg, 2, 0);
    n_gui_datagrid_set_column_visible(ctx, dg, 1, 0);
    n_gui_datagrid_set_column_width(ctx, dg, 0, 120);
    std::string p = dir + "/l.json";
    ASSERT_EQ(n_gui_save_layout_json(ctx, p.c_str()), 0);

    N_GUI_CTX *fresh = n_gui_new_ctx(gui_test::font());
    ASSERT_NE(fresh, nullptr);
    int sp2, dg2;
    build(fresh, &sp2, &dg2);
    ASSERT_EQ(n_gui_load_layout_json(fresh, p.c_str()), 0);
    n_gui_widget_set_persist_key(fresh, sp2, "split");
    n_gui_widget_set_persist_key(fresh, dg2, "grid");
    EXPECT_FLOAT_EQ(n_gui_splitpane_get_ratio(fresh, sp2), 0.3f);
    // Order, visibility and width are compared with the first context, column by column, so a
    // record applied to the wrong column would show.
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(n_gui_datagrid_display_to_physical(fresh, dg2, c), n_gui_datagrid_display_to_physical(ctx, dg, c));
        EXPECT_EQ(n_gui_datagrid_get_column_visible(fresh, dg2, c), n_gui_datagrid_get_column_visible(ctx, dg, c));
        EXPECT_EQ(n_gui_datagrid_get_column_width(fresh, dg2, c), n_gui_datagrid_get_column_width(ctx, dg, c));
    }
    n_gui_destroy_ctx(&fresh);
}

// Compares the query with hit testing and event handling, so that all three agree on which window
// is under the pointer.
TEST_F(GuiJson, WantsMouseFollowsTheMappingEventsUse) {
    int w = n_gui_add_window(ctx, "w", 100, 100, 200, 150);
    struct Case {
        // The window covers 100 to 300 and 100 to 250 with both edges included: (300, 250) is a
        // hit and (301, 250) a miss.
        int x, y, want;
    } cases[] = {{100, 100, 1}, {300, 250, 1}, {301, 250, 0}, {99, 120, 0}};
    for (const Case &c : cases) {
        ctx->mouse_x = c.x;
        ctx->mouse_y = c.y;
        EXPECT_EQ(n_gui_wants_mouse(ctx), c.want) << c.x << "," << c.y;
    }
    ctx->mouse_x = 150;
    ctx->mouse_y = 200;
    // The pointer is 100 pixels below the top edge, so it is over the body only. The second call
    // further down restores the window.
    n_gui_minimize_window(ctx, w);
    EXPECT_EQ(n_gui_wants_mouse(ctx), 0); /* only the title bar counts */
    n_gui_minimize_window(ctx, w);
    ASSERT_EQ(n_gui_wants_mouse(ctx), 1);
    // The value only has to be non-null to mark the window as detached. It is no real display, so
    // it must be reset before anything could use it.
    win(w)->native = reinterpret_cast<ALLEGRO_DISPLAY *>(0x1); /* detached: its own display */
    EXPECT_EQ(n_gui_wants_mouse(ctx), 0);
    win(w)->native = nullptr;

    /* A scrolled canvas: the pointer at display (50, 50) is canvas (150, 150). */
    ctx->global_scroll_x = 100;
    ctx->global_scroll_y = 100;
    ctx->mouse_x = 50;
    ctx->mouse_y = 50;
    float cx, cy;
    // The scroll is added to the display position, 50 + 100 = 150, which lies inside the window
    // although the raw position does not.
    n_gui_display_to_canvas(ctx, 50, 50, &cx, &cy);
    EXPECT_EQ(_window_at(ctx, cx, cy), win(w));
    EXPECT_EQ(n_gui_wants_mouse(ctx), 1);
    /* Event processing takes the same pointer over the same window. */
    ALLEGRO_EVENT ev;
    // Clears the fields the test does not set, so event handling reads zeros there instead of
    // leftover stack contents.
    memset(&ev, 0, sizeof(ev));
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.x = ev.mouse.y = 50;
    EXPECT_EQ(n_gui_process_event(ctx, ev), 1);
    ev.mouse.x = ev.mouse.y = -10; /* canvas (90, 90): above-left of it */
    EXPECT_EQ(n_gui_process_event(ctx, ev), 0);
    // The test last set the pointer to 50 itself, which would be a hit. A 0 here shows that
    // processing the event stored its position in the context.
    EXPECT_EQ(n_gui_wants_mouse(ctx), 0);
    EXPECT_EQ(n_gui_wants_mouse(nullptr), 0);
}

} // namespace
