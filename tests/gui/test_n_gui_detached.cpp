/* Detached windows on real native displays of a private X server (Xvfb,
 * no window manager, so frames are bare): detaching and attaching, failing
 * without an event queue, closing (by the toolkit and by the display's own
 * close event) and reopening, re-placing widgets on a resize, minimising a
 * frameless one, halted drawing, icons, the maximise refusal path, layout
 * files that detach, and destroying a context that holds native displays. */
#include <cjson/cJSON.h>
#include <limits.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gui_fixture.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_clipboard.h"
#include "xvfb.h"
#include "gl_leak_rules.h"

namespace {

/* One X server for the suite, started before Allegro opens its X
 * connection (the suite's own: the other suites of this program start theirs). */
XvfbServer *g_x = nullptr;
// Shared by the suite's tests. It stays null if a start-up step fails, which SetUp turns into a
// failure.
ALLEGRO_FONT *g_font = nullptr;

void start_x_and_allegro() {
    g_x = new XvfbServer("1280x720x24");
    // The chain stops at the first step that fails, so the font is not loaded on a half-started
    // Allegro.
    if (g_x->ok() && al_init() && al_init_font_addon() && al_init_ttf_addon() && al_init_primitives_addon())
        g_font = al_load_ttf_font(gui_test::FONT_PATH, 16, 0);
}

void stop_x_and_allegro() {
    /* Everything that talks to the server goes before it does: the
     * clipboard service's connection, then Allegro's. */
    n_clipboard_destroy();
    // The font has to go while Allegro still runs. Both globals are set back to null so that no
    // stale pointer outlives the suite.
    if (g_font) al_destroy_font(g_font);
    g_font = nullptr;
    n_gui_clear_text_cache();
    end_allegro_system();
    delete g_x;
    g_x = nullptr;
}

/* Mesa keeps allocations made while drawing on a GL display, some from
 * driver modules it unloads again (no suppression can name them): the leak
 * check is off while a native display is drawn. The memory-bitmap drawing
 * tests are where the toolkit's own leaks show. */
void draw_frames(N_GUI_CTX *ctx) {
#if defined(__SANITIZE_ADDRESS__)
    // The two calls exist in sanitizer builds alone and must stay paired, or leak checking would
    // remain off for the rest of the thread.
    __lsan_disable();
#endif
    n_gui_draw_detached(ctx);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

// Takes the place of the call that sets a display flag and reports failure for whatever is asked,
// as a window manager that refuses would.
bool refuse_flag(ALLEGRO_DISPLAY *, int, bool) { return false; }

// The server, Allegro and the font are shared by the suite; the main display, queue, context and
// one "Inventory" window are made anew for each test. Tests read the window's fields through w and
// feed it events through display_event.
class Detached : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_x_and_allegro(); }
    static void TearDownTestSuite() { stop_x_and_allegro(); }

    void SetUp() override {
        ASSERT_TRUE(g_x && g_x->ok()) << "Xvfb (package xvfb) could not start";
        ASSERT_NE(g_font, nullptr);
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        main_display = al_create_display(640, 480);
        ASSERT_NE(main_display, nullptr);
        queue = al_create_event_queue();
        ctx = n_gui_new_ctx(g_font);
        ASSERT_NE(ctx, nullptr);
        n_gui_set_display(ctx, main_display);
        n_gui_set_display_size(ctx, 640, 480);
        // Detaching depends on this queue: without one n_gui_window_detach returns -1.
        n_gui_set_event_queue(ctx, queue);
        win = n_gui_add_window(ctx, "Inventory", 40, 60, 200, 300);
        n_gui_window_set_flags(ctx, win, N_GUI_WIN_CLOSE_BTN | N_GUI_WIN_MINIMIZE_BTN);
        w = n_gui_get_window(ctx, win);
        // The expected sizes build on this height: 300 less 28 gives the 272 of a display without
        // the title bar.
        ASSERT_FLOAT_EQ(w->titlebar_h, 28);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, hence the null checks. The context goes first
        // because it may still hold native displays whose events go to the queue, and the flag
        // hook is reset because it outlives the context.
        if (ctx) n_gui_destroy_ctx(&ctx);
        n_gui_set_display_flag_fn(nullptr);
        if (queue) al_destroy_event_queue(queue);
        if (main_display) al_destroy_display(main_display);
    }
    /* An event of the native display, as the queue would deliver it
     * (halt and resume never come from X11: they are made here). */
    void display_event(int type) {
        // The window has to be detached, since the event names its native display. A result of 1
        // means that the toolkit took the event.
        ALLEGRO_EVENT ev{};
        ev.type = type;
        ev.display.source = w->native;
        ev.any.source = al_get_display_event_source(w->native);
        EXPECT_EQ(n_gui_process_event(ctx, ev), 1);
    }
    ALLEGRO_DISPLAY *main_display = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    N_GUI_CTX *ctx = nullptr;
    int win = -1;
    // Belongs to the context and dies with it, so a test that builds a second context has to fetch
    // it again.
    N_GUI_WINDOW *w = nullptr;
};

TEST_F(Detached, DetachHidesTheTitleBarAndAttachRestoresTheWindow) {
    // Detaching a minimised window must also reopen it, which the state check below confirms.
    n_gui_minimize_window(ctx, win);
    ASSERT_EQ(n_gui_window_detach(ctx, win, 0), 0);
    ALLEGRO_DISPLAY *d = n_gui_window_get_display(ctx, win);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(al_get_display_width(d), 200);
    EXPECT_EQ(al_get_display_height(d), 272);
    EXPECT_TRUE(w->flags & N_GUI_WIN_FRAMELESS);
    // The window now fills its own display, so it sits at that display's origin; the canvas
    // position is kept aside for attaching.
    EXPECT_FLOAT_EQ(w->x, 0);
    EXPECT_FLOAT_EQ(w->y, 0);
    EXPECT_EQ(w->state, N_GUI_WIN_OPEN);
    EXPECT_EQ(n_gui_window_is_detached(ctx, win), 1);
    EXPECT_EQ(n_gui_window_from_display(ctx, d), win);
    // An attached window has a null native display too, so a null argument must not match one.
    EXPECT_EQ(n_gui_window_from_display(ctx, nullptr), -1);
    EXPECT_EQ(n_gui_count_detached(ctx), 1);
    EXPECT_TRUE(al_is_event_source_registered(queue, al_get_display_event_source(d)));
    draw_frames(ctx); /* a frame on the native display */
    // Drawing switches to the native display and has to switch back, or later drawing would land
    // in the wrong one.
    EXPECT_EQ(al_get_current_display(), main_display);

    ASSERT_EQ(n_gui_window_attach(ctx, win), 0);
    EXPECT_EQ(n_gui_window_get_display(ctx, win), nullptr);
    EXPECT_EQ(w->flags, N_GUI_WIN_CLOSE_BTN | N_GUI_WIN_MINIMIZE_BTN);
    EXPECT_FLOAT_EQ(w->x, 40);
    EXPECT_FLOAT_EQ(w->y, 60);
    EXPECT_FLOAT_EQ(w->h, 300);
    // An explicit attach also drops the wish for a native display. Closing a detached window keeps
    // it, so that reopening detaches again.
    EXPECT_EQ(w->want_native, 0);
    EXPECT_EQ(n_gui_count_detached(ctx), 0);
    EXPECT_EQ(al_get_current_display(), main_display);
    EXPECT_EQ(n_gui_window_attach(ctx, 999), -1);
}

TEST_F(Detached, WithoutAnEventQueueNothingChanges) {
    n_gui_set_event_queue(ctx, nullptr);
    LogCapture log;
    EXPECT_EQ(n_gui_window_detach(ctx, win, 0), -1);
    EXPECT_TRUE(log.has("n_gui_window_detach: no event queue set, call n_gui_set_event_queue first"));
    // The refusal comes before anything is altered: position, height and flags still hold their
    // canvas values.
    EXPECT_EQ(w->native, nullptr);
    EXPECT_EQ(w->want_native, 0);
    EXPECT_FLOAT_EQ(w->x, 40);
    EXPECT_FLOAT_EQ(w->h, 300);
    EXPECT_EQ(w->flags, N_GUI_WIN_CLOSE_BTN | N_GUI_WIN_MINIMIZE_BTN);
    EXPECT_EQ(n_gui_window_detach(ctx, 999, 0), -1);
    EXPECT_EQ(n_gui_window_detach(nullptr, win, 0), -1);
}

void close_cb(int, void *ud) { ++*static_cast<int *>(ud); }

TEST_F(Detached, ClosedWindowsGiveTheirDisplayBackAndReopenWhereTheyWere) {
    struct Case {
        const char *how;
        bool callback;
    } cases[] = {{"toolkit", false}, {"close event", false}, {"close event", true}};
    for (const Case &c : cases) {
        int calls = 0;
        n_gui_window_set_close_callback(ctx, win, c.callback ? close_cb : nullptr, &calls);
        ASSERT_EQ(n_gui_window_detach(ctx, win, 0x1), 0) << c.how;
        al_set_window_position(w->native, 120, 90);
        al_resize_display(w->native, 260, 280);
        // Resizing from code does not tell the toolkit by itself here; the event makes it take
        // over the new size of 260 by 280.
        display_event(ALLEGRO_EVENT_DISPLAY_RESIZE);
        int px = 0, py = 0;
        // Where the window really ended up is read back and compared later, rather than assuming
        // that 120, 90 was granted.
        al_get_window_position(w->native, &px, &py);
        if (std::string(c.how) == "toolkit")
            n_gui_close_window(ctx, win);
        else
            display_event(ALLEGRO_EVENT_DISPLAY_CLOSE);
        EXPECT_EQ(calls, c.callback ? 1 : 0);
        EXPECT_EQ(n_gui_window_is_open(ctx, win), 0) << c.how;
        // Closing just marks the display. It still exists until the next n_gui_draw_detached
        // releases it, so both steps are needed before native is null.
        EXPECT_EQ(w->native_close_pending, 1) << c.how;
        n_gui_draw_detached(ctx);
        EXPECT_EQ(w->native, nullptr) << c.how;
        EXPECT_EQ(w->want_native, 1) << c.how;
        // The canvas rectangle returns untouched by the native resize: height 300, not 280.
        EXPECT_FLOAT_EQ(w->x, 40);
        EXPECT_FLOAT_EQ(w->h, 300);

        // Reopening creates a new display at the remembered position and size, because want_native
        // is still 1.
        n_gui_open_window(ctx, win);
        ASSERT_NE(w->native, nullptr) << c.how;
        int qx = 0, qy = 0;
        al_get_window_position(w->native, &qx, &qy);
        EXPECT_EQ(qx, px) << c.how;
        EXPECT_EQ(qy, py) << c.how;
        EXPECT_EQ(al_get_display_width(w->native), 260) << c.how;
        EXPECT_EQ(al_get_display_height(w->native), 280) << c.how;
        ASSERT_EQ(n_gui_window_attach(ctx, win), 0);
        // Wipes the remembered size and position, which would otherwise carry over and give the
        // next round a display of 260 by 280 from the start.
        w->native_w = w->native_h = 0;
        w->native_pos_x = w->native_pos_y = INT_MIN;
    }
}

TEST_F(Detached, ResizeReplacesWidgetsFromTheirNormalisedRectangles) {
    // Against the client area of 200 by 272 the label sits at 10% and 10% and measures 50% by 20%.
    // Doubling the display to 400 by 544 keeps these shares, so all four numbers double.
    int lbl = gui_test::add_label(ctx, win, "x", 20, 27.2f, 100, 54.4f);
    ASSERT_EQ(n_gui_window_detach(ctx, win, 0x1 | 0x2), 0);
    al_resize_display(w->native, 400, 544);
    display_event(ALLEGRO_EVENT_DISPLAY_RESIZE);
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, lbl);
    EXPECT_NEAR(wd->x, 40, 0.01);
    EXPECT_NEAR(wd->y, 54.4, 0.01);
    EXPECT_NEAR(wd->w, 200, 0.01);
    EXPECT_NEAR(wd->h, 108.8, 0.01);
    EXPECT_FLOAT_EQ(w->w, 400);
    EXPECT_FLOAT_EQ(w->native_h, 544);
}

TEST_F(Detached, FramelessMinimisedShrinksToItsTitleBar) {
    // With this flag the window keeps its own title bar: the display has the full height of 300
    // and the frameless flag stays clear.
    ASSERT_EQ(n_gui_window_detach(ctx, win, 0x4), 0);
    EXPECT_EQ(al_get_display_height(w->native), 300);
    EXPECT_FALSE(w->flags & N_GUI_WIN_FRAMELESS);
    n_gui_minimize_window(ctx, win);
    // Minimised, just the title bar's 28 pixels are left; restoring brings back 300.
    EXPECT_EQ(al_get_display_height(w->native), 28);
    n_gui_restore_window(ctx, win);
    EXPECT_EQ(al_get_display_height(w->native), 300);

    display_event(ALLEGRO_EVENT_DISPLAY_HALT_DRAWING);
    EXPECT_EQ(n_gui_window_native_is_hidden(ctx, win), 1);
    draw_frames(ctx); /* halted: nothing drawn, nothing lost */
    display_event(ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING);
    EXPECT_EQ(n_gui_window_native_is_hidden(ctx, win), 0);
}

TEST_F(Detached, FramelessTitleBarDragMovesTheDisplayByThePointerTravel) {
    ASSERT_TRUE(al_install_mouse());
    ASSERT_EQ(n_gui_window_detach(ctx, win, 0x4), 0);
    al_set_window_position(w->native, 100, 100);
    int x0 = 0, y0 = 0;
    al_get_window_position(w->native, &x0, &y0);
    /* A press on the title bar, then the pointer travels (30, 20) on the
     * desktop; the events carry the native display's own pixels. */
    auto pointer = [&](unsigned type, int x, int y, bool warp = true) {
        // The real pointer is moved along with the made-up event, so that both agree on where it
        // is.
        if (warp) {
            ASSERT_TRUE(al_set_mouse_xy(w->native, x, y));
        }
        ALLEGRO_EVENT ev{};
        ev.type = type;
        ev.mouse.display = w->native;
        ev.mouse.x = x;
        ev.mouse.y = y;
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        EXPECT_EQ(n_gui_process_event(ctx, ev), 1);
    };
    // A y of 10 lies within the 28 pixels of the title bar, so the press starts a drag and sets
    // the anchor.
    pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 50, 10);
    ASSERT_EQ(w->native_drag_anchored, 1);
    pointer(ALLEGRO_EVENT_MOUSE_AXES, 80, 30);
    // The pointer has not moved on the desktop. The display followed it by (30, 20), so its pixel
    // (80, 30) is now (50, 10), and no warp is wanted.
    pointer(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 50, 10, false); /* where it is in the moved display */
    int x1 = 0, y1 = 0;
    al_get_window_position(w->native, &x1, &y1);
    EXPECT_EQ(x1 - x0, 30);
    EXPECT_EQ(y1 - y0, 20);
    // The drag also updates the remembered position, the one a reopened or saved window uses.
    EXPECT_EQ(w->native_pos_x, x1);
    EXPECT_EQ(w->native_drag_anchored, 0);
    al_uninstall_mouse();
}

TEST_F(Detached, MaximiseRefusedFallsBackToTheMonitor) {
    n_gui_set_display_flag_fn(refuse_flag);
    ASSERT_EQ(n_gui_window_detach(ctx, win, 0x4), 0);
    LogCapture log;
    n_gui_maximize_window(ctx, win);
    std::string line = "n_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window " + std::to_string(win);
    EXPECT_TRUE(log.has(line));
    // The refusal does not stop the maximise: the window counts as maximised and its display is
    // given the monitor's size instead.
    EXPECT_EQ(n_gui_window_is_maximised(ctx, win), 1);
    ALLEGRO_MONITOR_INFO m;
    ASSERT_TRUE(al_get_monitor_info(0, &m));
    EXPECT_EQ(al_get_display_width(w->native), m.x2 - m.x1);
    EXPECT_EQ(al_get_display_height(w->native), m.y2 - m.y1);
    log.clear();
    // The second call toggles back. Clearing the flag is refused too, so the line is logged once
    // more, and the former 200 by 300 returns.
    n_gui_maximize_window(ctx, win);
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_EQ(n_gui_window_is_maximised(ctx, win), 0);
    EXPECT_EQ(al_get_display_width(w->native), 200);
    EXPECT_EQ(al_get_display_height(w->native), 300);
}

TEST_F(Detached, IconsNeedADetachedWindowAndAtLeastOneIcon) {
    // A memory bitmap ties the icon to no display, so it can be made before the window has one.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *icon = al_create_bitmap(16, 16);
    // The same bitmap twice is enough to try a count of two.
    ALLEGRO_BITMAP *icons[2] = {icon, icon};
    LogCapture log;
    EXPECT_EQ(n_gui_window_set_native_icons(ctx, win, icons, 1), -1);
    EXPECT_TRUE(log.has("n_gui_window_set_native_icons: window " + std::to_string(win) + " is not detached"));
    ASSERT_EQ(n_gui_window_detach(ctx, win, 0), 0);
    EXPECT_EQ(n_gui_window_set_native_icons(ctx, win, icons, 0), -1);
    EXPECT_TRUE(log.has("n_gui_window_set_native_icons: num_icons must be >= 1"));
    EXPECT_EQ(n_gui_window_set_native_icons(ctx, win, icons, 1), 0);
    EXPECT_EQ(n_gui_window_set_native_icons(ctx, win, icons, 2), 0);
    al_destroy_bitmap(icon);
}

TEST_F(Detached, LayoutWithNativeDetachesAndDestroyReleasesDisplays) {
    TempWorkdir dir;
    std::string path = (dir.path() / "layout.json").string();
    ASSERT_EQ(n_gui_window_detach(ctx, win, 0x1), 0);
    // The detached window's own coordinates, 0, 0 by 200, 272, would contain this point, but it no
    // longer stands on the canvas and must not claim the mouse there.
    ctx->mouse_x = ctx->mouse_y = 10; /* over where it now stands: not the canvas's */
    EXPECT_EQ(n_gui_wants_mouse(ctx), 0);
    al_set_window_position(w->native, 70, 50);
    int px = 0, py = 0;
    al_get_window_position(w->native, &px, &py);
    ASSERT_EQ(n_gui_save_layout_json(ctx, path.c_str()), 0);
    cJSON *root = cJSON_Parse(TempWorkdir::read(path).c_str());
    ASSERT_NE(root, nullptr);
    const cJSON *e = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "windows"), 0);
    // A missing key yields NaN, which equals nothing, so a field left out of the file fails its
    // check.
    auto num = [&](const char *k) { return cJSON_GetNumberValue(cJSON_GetObjectItem(e, k)); };
    // The plain fields hold the canvas rectangle and flags from before the detach, not the 0, 272
    // and frameless flag in use now. The native state is saved in fields of its own.
    EXPECT_EQ(num("x"), 40);
    EXPECT_EQ(num("h"), 300);
    EXPECT_EQ(num("flags"), N_GUI_WIN_CLOSE_BTN | N_GUI_WIN_MINIMIZE_BTN);
    EXPECT_EQ(num("native"), 1);
    EXPECT_EQ(num("detach_flags"), 0x1);
    EXPECT_EQ(num("native_w"), 200);
    EXPECT_EQ(num("native_h"), 272);
    EXPECT_EQ(num("native_pos_x"), px);
    EXPECT_EQ(num("native_pos_y"), py);
    cJSON_Delete(root);
    n_gui_destroy_ctx(&ctx); /* releases the native display first */
    EXPECT_EQ(al_get_current_display(), main_display);

    ctx = n_gui_new_ctx(g_font);
    n_gui_set_display(ctx, main_display);
    n_gui_set_display_size(ctx, 640, 480);
    n_gui_set_event_queue(ctx, queue);
    // The title matches the saved window while the rectangle differs, so the values checked below
    // can come from the file alone.
    win = n_gui_add_window(ctx, "Inventory", 10, 10, 100, 100);
    w = n_gui_get_window(ctx, win);
    ASSERT_EQ(n_gui_load_layout_json(ctx, path.c_str()), 0);
    ASSERT_NE(w->native, nullptr);
    EXPECT_EQ(w->detach_flags, 0x1);
    EXPECT_EQ(al_get_display_height(w->native), 272);
    // The file's canvas rectangle goes into the saved fields, ready for a later attach, because
    // the window is detached as soon as the layout loads.
    EXPECT_FLOAT_EQ(w->saved_x, 40);
    EXPECT_FLOAT_EQ(w->saved_h, 300);
}

}  // namespace
