/* A player resizing the game's window with the character window open: the
 * client program in-process under Xvfb against the stand-in, at 1280 x
 * 720, its X window resized from outside (xdotool, as a window manager
 * does) to 1000 x 600 and back. Each size keeps a picture
 * (resize_<step>.png). At the small size the window fits the screen with
 * its Drop and Equip in view; back at the first size it is as wide and
 * tall as it was, and the chat bar, whose log it draws, still lies under
 * it in the stack (it was opened after the bar), so the chat does not
 * draw over it. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_x.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "tool_run.h"
#include "ui/client_ui_util.h"
#include "ui/screen_layout.h"

namespace {

using flow_test::click;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::on_screen;
using flow_test::Rect;

struct Snapshot : flow_test::ScreenSnapshot {
    bool inv = false;
    ScreenRect inv_r{};
    int inv_place = -1, chat_place = -1; /* places in the window stack, -1 closed */
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    InvSlot bag[INVENTORY_SLOTS];
    Rect drop, equip;
};

flow_test::SnapshotBox<Snapshot> g_snaps;

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.read_screen(w);
    const InventoryUI &inv = w->inventory;
    s.inv = inv.visible && inv.win_id >= 0 && n_gui_window_is_open(gui, inv.win_id);
    if (const N_GUI_WINDOW *win = s.inv ? n_gui_get_window(gui, inv.win_id) : nullptr)
        s.inv_r = ScreenRect{win->x, win->y, win->w, win->h};
    s.inv_place = client_gui_window_stack_place(gui, inv.win_id);
    s.chat_place = client_gui_window_stack_place(gui, w->chat.input_win_id);
    flow_test::snap_bag(gui, inv, s);
    s.drop = flow_test::rect_of(gui, inv.action_btn_drop);
    s.equip = flow_test::rect_of(gui, inv.action_btn_equip);
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
template <typename P> bool wait_snap(P pred) { return g_snaps.until(pred); }


struct ResizeRun {
    std::string reached;
    flow_test::RunPictures pictures;
    Snapshot before, small, back;
};

void play(Driver &d, ResizeRun &run, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-resizer", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    run.reached = "world";

    d.key(ALLEGRO_KEY_I);
    if (!wait_snap([](const Snapshot &s) { return s.inv && flow_test::slot_cell(s, "short_sword") >= 0; })) return;
    click(d, snap().cells[flow_test::slot_cell(snap(), "short_sword")]);
    if (!wait_snap([](const Snapshot &s) { return s.drop.ok && s.equip.ok; })) return;
    if (!run.pictures.take("resize_1280x720")) return;
    run.before = snap();
    run.reached = "opened";

    if (!flow_test::resize_window(1000, 600)) return;
    if (!wait_snap([](const Snapshot &s) { return s.vw == 1000 && s.vh == 600 && s.inv && s.drop.ok; })) return;
    if (!run.pictures.take("resize_1000x600")) return;
    run.small = snap();
    run.reached = "small";

    if (!flow_test::resize_window(1280, 720)) return;
    if (!wait_snap([](const Snapshot &s) { return s.vw == 1280 && s.vh == 720 && s.inv && s.drop.ok; })) return;
    if (!run.pictures.take("resize_back_1280x720")) return;
    run.back = snap();
    run.reached = "done";
}

TEST_F(FlowTest, TheCharacterWindowComesBackWholeAboveTheChatAfterAResize) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_player("resizer", "pen-resizer", 1280, 720));
    g_snaps.reset();

    ResizeRun run;
    LogCapture log(6);
    flow_test::run_driven([&run, &log](Driver &d) { play(d, run, log); });
    ASSERT_EQ(run.reached, "done") << flow_test::log_tail(log);
    for (auto &[what, grab] : run.pictures.taken) {
        const bool small = what == "resize_1000x600";
        flow_test::keep_picture(grab, what + ".png", small ? 1000 : 1280, small ? 600 : 720);
    }
    std::printf("resize pictures written to %s\n", flow_test::pictures_dir().c_str());

    const Snapshot &a = run.before, &s = run.small, &b = run.back;
    /* small: the window fits, its actions in view */
    EXPECT_LE(s.inv_r.x + s.inv_r.w, 1000.5f);
    EXPECT_LE(s.inv_r.y + s.inv_r.h, 600.5f);
    EXPECT_TRUE(on_screen(s.drop, s) && on_screen(s.equip, s)) << "Drop and Equip off the 1000x600 screen";
    /* back: as it was */
    EXPECT_FLOAT_EQ(b.inv_r.w, a.inv_r.w) << "the window kept the small screen's width";
    EXPECT_FLOAT_EQ(b.inv_r.h, a.inv_r.h);
    EXPECT_TRUE(on_screen(b.drop, b) && on_screen(b.equip, b));
    /* the bar was there before the window: it stays under it */
    ASSERT_GE(a.chat_place, 0);
    EXPECT_LT(a.chat_place, a.inv_place);
    EXPECT_LT(b.chat_place, b.inv_place) << "the chat bar came over the character window";
}

} // namespace
