/* A player who played at 1280 x 720 comes back at 1000 x 600: the client
 * program in-process under Xvfb against the stand-in, twice in the same
 * install, the first run at 1280 x 720 opening the stat window, the
 * Shortcuts and the Display dialog (so the layout saved at its end holds
 * them), the second at 1000 x 600 opening them again. At the small size
 * each window is as large as its controls need, not shrunk with the
 * display: the stat window's Confirm and Reset, the Shortcuts' Restore
 * Defaults and Close and every control of the Display dialog lie inside
 * their window and on the screen. Each window keeps a picture,
 * saved_layout_<size>_<what>.png. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "ui/screen_layout.h"

namespace {

using flow_test::click;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::on_screen;
using flow_test::Rect;
using flow_test::SizeRun;

struct Snapshot : flow_test::ScreenSnapshot {
    bool stat = false, shortcuts = false, menu = false, display = false;
    Rect confirm, reset, restore, close_keys, display_close, display_btn;
    std::vector<std::string> cut; /* controls outside their window's view or the screen */
};

flow_test::SnapshotBox<Snapshot> g_snaps;

bool is_control(int type) {
    return type == N_GUI_TYPE_BUTTON || type == N_GUI_TYPE_CHECKBOX || type == N_GUI_TYPE_COMBOBOX ||
           type == N_GUI_TYPE_SLIDER || type == N_GUI_TYPE_TEXTAREA || type == N_GUI_TYPE_SCROLLBAR;
}

bool open_win(N_GUI_CTX *gui, int win) { return win >= 0 && n_gui_window_is_open(gui, win); }

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.read_screen(w);
    s.stat = w->stat_ui.visible && open_win(gui, w->stat_ui.win_id);
    s.shortcuts = shortcut_ui_is_active(&w->shortcut_ui) && open_win(gui, w->shortcut_ui.win_id);
    s.menu = exit_confirm_is_active(&w->exit_confirm);
    s.display = open_win(gui, w->display_ui.win_id);
    s.confirm = flow_test::rect_of(gui, s.stat ? w->stat_ui.btn_confirm : -1);
    s.reset = flow_test::rect_of(gui, s.stat ? w->stat_ui.btn_reset : -1);
    s.restore = flow_test::rect_of(gui, s.shortcuts ? w->shortcut_ui.btn_restore : -1);
    s.close_keys = flow_test::rect_of(gui, s.shortcuts ? w->shortcut_ui.btn_close : -1);
    s.display_close = flow_test::rect_of(gui, s.display ? w->display_ui.btn_close : -1);
    s.display_btn = open_win(gui, w->exit_confirm.win_id) ? flow_test::widget_in(gui, w->exit_confirm.win_id, "Display")
                                                          : Rect{};
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
        if (!(win->state & N_GUI_WIN_OPEN) || (win->state & N_GUI_WIN_MINIMISED) || screen_layout_is_hud(win)) continue;
        const float T = (win->flags & N_GUI_WIN_FRAMELESS) ? 0 : win->titlebar_h;
        const float left = std::max(0.0f, win->x), top = std::max(0.0f, win->y + T);
        const float right = std::min((float)s.vw, win->x + win->w), bottom = std::min((float)s.vh, win->y + win->h);
        list_foreach(dn, win->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)dn->ptr;
            float x, y, ww, wh;
            if (!wd->visible || !is_control(wd->type) || !n_gui_widget_screen_rect(gui, wd->id, &x, &y, &ww, &wh))
                continue;
            if (x < left - 0.5f || y < top - 0.5f || x + ww > right + 0.5f || y + wh > bottom + 0.5f) {
                char line[256];
                std::snprintf(line, sizeof line, "'%s' (%.0fx%.0f): control %d at %.0f,%.0f %.0fx%.0f is cut off",
                              win->title, win->w, win->h, wd->id, x, y, ww, wh);
                s.cut.push_back(line);
            }
        }
    }
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
template <typename P> bool wait_snap(P pred) { return g_snaps.until(pred); }

/* A picture of what is shown, and what its frame has cut off. */
bool keep(SizeRun &run, const std::string &what) {
    if (!run.pictures.take(what)) return false;
    for (const std::string &c : snap().cut) run.faults.push_back(what + ": " + c);
    return true;
}

/* The three windows opened and closed the way a player does. */
void play(Driver &d, SizeRun &run, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-traveller", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    run.reached = "world";

    d.key(ALLEGRO_KEY_P);
    if (!wait_snap([](const Snapshot &s) { return s.stat; })) return;
    if (!keep(run, "stat")) return;
    if (!on_screen(snap().confirm, snap()) || !on_screen(snap().reset, snap()))
        run.faults.push_back("stat: Confirm or Reset is off the screen");
    d.key(ALLEGRO_KEY_P);
    if (!wait_snap([](const Snapshot &s) { return !s.stat; })) return;
    run.reached = "stat";

    d.key(ALLEGRO_KEY_F2);
    if (!wait_snap([](const Snapshot &s) { return s.shortcuts; })) return;
    if (!keep(run, "shortcuts")) return;
    if (!on_screen(snap().restore, snap()) || !on_screen(snap().close_keys, snap()))
        run.faults.push_back("shortcuts: Restore Defaults or Close is off the screen");
    /* Close answers a click where it is drawn */
    click(d, snap().close_keys);
    if (!wait_snap([](const Snapshot &s) { return !s.shortcuts; })) return;
    run.reached = "shortcuts";

    d.key(ALLEGRO_KEY_ESCAPE);
    if (!wait_snap([](const Snapshot &s) { return s.menu && s.display_btn.ok; })) return;
    click(d, snap().display_btn);
    if (!wait_snap([](const Snapshot &s) { return s.display && s.display_close.ok; })) return;
    if (!keep(run, "display")) return;
    click(d, snap().display_close);
    if (!wait_snap([](const Snapshot &s) { return !s.display; })) return;
    run.reached = "done";
}

class SavedLayout : public FlowTest {
  protected:
    void run_at(int w, int h) {
        write_screen_config(w, h);
        g_snaps.reset();
        SizeRun run;
        run.w = w;
        run.h = h;
        LogCapture log(6);
        flow_test::run_driven([&run, &log](Driver &d) { play(d, run, log); });
        ASSERT_EQ(run.reached, "done") << "at " << run.size() << "\n" << flow_test::log_tail(log);
        run.keep_pictures("saved_layout");
        EXPECT_EQ(run.fault_lines(), "") << "at " << run.size();
    }
};

TEST_F(SavedLayout, WindowsOpenedAt1280x720AreWholeAgainAt1000x600) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    roll_account(srv.port(), "traveller", "pen-traveller");
    install_images();
    remember_login("traveller");
    ASSERT_NO_FATAL_FAILURE(run_at(1280, 720));
    ASSERT_TRUE(std::filesystem::exists("config/gui_traveller.json")) << "the first run saved its layout";
    ASSERT_NO_FATAL_FAILURE(run_at(1000, 600));
}

} // namespace
