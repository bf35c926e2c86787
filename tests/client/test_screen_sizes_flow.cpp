/* A player whose window is as large as the screen and is resized: the
 * client program in-process against the stand-in under an Xvfb of
 * 1280 x 720, its window as large as that screen. Every HUD strip stands
 * at the screen layout's place; with the game menu open the window is
 * resized from outside (xdotool, as a window manager does) to 1000 x 600:
 * the menu is in the middle of the new size and every strip at the
 * layout's place for it. At the exit the window's size is kept. Each size
 * keeps a picture
 * (screen_sizes_<what>.png). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_x.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/client_config.h"
#include "entity_payloads.h"
#include "msg_types.h"
#include "ui/chat_ui.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "tool_run.h"
#include "ui/screen_layout.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

struct Snapshot : flow_test::ScreenSnapshot {
    int display_w = 0, display_h = 0;
    bool menu = false;
    ScreenRect menu_r{};
    std::string misplaced; /* strips away from their place, a line each */
    std::string overlaps;  /* open strips on each other, off the screen or on the figure, a line each */
    bool compass_open = false;
    ScreenRect compass{};
};

flow_test::SnapshotBox<Snapshot> g_snaps;

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.read_screen(w);
    s.display_w = al_get_display_width(w->app->display);
    s.display_h = al_get_display_height(w->app->display);
    const GameModal &m = w->exit_confirm;
    s.menu = game_modal_is_active(&m) && m.win_id >= 0;
    if (const N_GUI_WINDOW *mw = s.menu ? n_gui_get_window(gui, m.win_id) : nullptr)
        s.menu_r = ScreenRect{mw->x, mw->y, mw->w, mw->h};
    HudLayout l;
    screen_layout_hud_of(gui, s.vw, s.vh, &l);
    const struct {
        const char *title;
        ScreenRect at;
    } places[] = {{"Hotbar", l.hotbar},          {"HUD Player", l.player},       {"Day Night Wheel", l.wheel},
                  {"Status Effects (column)", l.status}, {"Minimap", l.minimap}, {"Tutorial", l.ribbon},
                  {"Quest Compass", l.compass}};
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
        if (!(win->state & N_GUI_WIN_OPEN)) continue;
        for (const auto &p : places)
            if (std::string(win->title) == p.title && (win->x != p.at.x || win->y != p.at.y || win->w != p.at.w)) {
                char line[160];
                std::snprintf(line, sizeof line, "%s at (%.0f,%.0f %.0f wide), its place (%.0f,%.0f %.0f wide)\n",
                              p.title, win->x, win->y, win->w, p.at.x, p.at.y, p.at.w);
                s.misplaced += line;
            }
    }
    /* the open strips and the chat's log: apart, on the screen and off
     * the player's figure */
    std::vector<std::pair<std::string, ScreenRect>> open;
    ScreenRect log{};
    if (chat_ui_log_rect(&w->chat, &log.x, &log.y, &log.w, &log.h)) open.emplace_back("chat log", log);
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
        if (!(win->state & N_GUI_WIN_OPEN) || !screen_layout_is_hud(win) || win->w <= 0 || win->h <= 0) continue;
        const ScreenRect r{win->x, win->y, win->w, win->h};
        if (std::string(win->title) == "Quest Compass") s.compass_open = true, s.compass = r;
        open.emplace_back(win->title, r);
    }
    for (size_t i = 0; i < open.size(); i++) {
        const ScreenRect &a = open[i].second;
        if (a.x < 0 || a.y < 0 || a.x + a.w > (float)s.vw || a.y + a.h > (float)s.vh)
            s.overlaps += open[i].first + " off the screen\n";
        if (screen_rect_overlap(&a, &l.figure)) s.overlaps += open[i].first + " on the figure\n";
        for (size_t j = i + 1; j < open.size(); j++)
            if (open[i].first != "Chat Input" && open[j].first != "Chat Input" &&
                screen_rect_overlap(&a, &open[j].second))
                s.overlaps += open[i].first + " on " + open[j].first + "\n";
    }
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
Snapshot snap() { return g_snaps.get(); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }


struct SizesRun {
    std::string reached;
    flow_test::RunPictures pictures;
    Snapshot big, menu_big, small;
};

void enter(Driver &d, SizesRun &run, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-grower", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    run.reached = "world";
}

class ScreenSizesFlow : public FlowTest {
  protected:
    /* the screen, gone after the fixture's end has let go of it */
    std::unique_ptr<XvfbServer> xvfb_small;
    /* A screen of w x h, the player's window opening as large as it. */
    void open_screen(int w, int h) {
        xvfb_small = std::make_unique<XvfbServer>((std::to_string(w) + "x" + std::to_string(h) + "x24").c_str());
        ASSERT_TRUE(xvfb_small->ok());
        end_allegro_system();
        ASSERT_TRUE(al_init());
        ASSERT_NO_FATAL_FAILURE(ready_player("grower", "pen-grower", w, h));
        g_snaps.reset();
    }
};

TEST_F(ScreenSizesFlow, TheHudAndTheGameMenuFollowAResizeAndTheSizeIsKept) {
    NoLeakCheck no_leak_check;
    /* the screen: the window opens as large as it */
    ASSERT_NO_FATAL_FAILURE(open_screen(1280, 720));
    SizesRun run;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        enter(d, run, log);
        if (run.reached != "world") return;
        /* the places are taken on the world's first pass: a few frames on,
         * the strips stand where they will */
        if (!snap_until([](const Snapshot &s) { return s.vw == 1280; }) || !Driver::wait_frames(3)) return;
        run.big = snap();
        if (!run.pictures.take("1280x720")) return;
        d.close_button(); /* the game menu, as the window's close does */
        if (!snap_until([](const Snapshot &s) { return s.menu; })) return;
        run.reached = "menu";
        if (!flow_test::resize_window(1000, 600)) return;
        if (!snap_until([](const Snapshot &s) { return s.vw == 1000 && s.vh == 600 && s.menu; })) return;
        if (!Driver::wait_frames(3)) return;
        run.small = snap();
        if (!run.pictures.take("resized_1000x600")) return;
        d.key(ALLEGRO_KEY_ESCAPE); /* the menu's Cancel */
        if (!flow_test::resize_window(1280, 720)) return;
        if (!snap_until([](const Snapshot &s) { return s.vw == 1280 && !s.menu; })) return;
        run.reached = "done";
    });
    ASSERT_EQ(run.reached, "done") << flow_test::log_tail(log);
    for (auto &[what, grab] : run.pictures.taken) {
        const bool small = what == "resized_1000x600";
        flow_test::keep_picture(grab, "screen_sizes_" + what + ".png", small ? 1000 : 1280, small ? 600 : 720);
    }
    std::printf("screen size pictures written to %s\n", flow_test::pictures_dir().c_str());
    EXPECT_EQ(run.big.misplaced, "");
    EXPECT_EQ(run.small.misplaced, "") << "after the resize";
    const ScreenRect &m = run.small.menu_r;
    EXPECT_NEAR(m.x + m.w / 2, 500.0f, 1.0f) << "the game menu off the middle after the resize";
    EXPECT_NEAR(m.y + m.h / 2, 300.0f, 1.0f);
    /* as large as its screen at the exit: kept as one that fills its
     * screen, the size asked for left as it was */
    ClientConfig saved;
    client_config_init_defaults(&saved);
    ASSERT_EQ(client_config_load(&saved, "config/client.json"), 0);
    EXPECT_EQ(saved.maximized, 1);
    EXPECT_EQ(saved.screen_w, 1280);
    EXPECT_EQ(saved.screen_h, 720);
}

/* The share of pure black pixels in column x (a row when row is set) of
 * grab g: a stretch the program never drew is left black. */
double black_share(const ScreenGrab &g, int at, bool row) {
    const int n = row ? g.w : g.h;
    int black = 0;
    for (int i = 0; i < n; i++) black += g.rgb[(size_t)(row ? at * g.w + i : i * g.w + at)] == 0;
    return n > 0 ? (double)black / n : 1.0;
}

/* A player whose window filled a 1000 x 600 screen plays next on a
 * 1280 x 720 one (each an Xvfb of that size, no window manager): the
 * window fills the larger screen too, drawn whole with no black bands, the
 * HUD laid out for it and the game menu in its middle; and it comes up
 * every time (a window manager's maximised state is never waited for). */
TEST_F(ScreenSizesFlow, AWindowThatFilledItsScreenFillsTheNextLargerOne) {
    NoLeakCheck no_leak_check;
    const struct {
        int w, h;
    } screens[] = {{1000, 600}, {1280, 720}};
    bool first = true;
    for (const auto &sc : screens) {
        const std::string size = std::to_string(sc.w) + "x" + std::to_string(sc.h);
        SCOPED_TRACE(size);
        /* Allegro lets go of the last screen before it goes */
        end_allegro_system();
        xvfb_small.reset();
        xvfb_small = std::make_unique<XvfbServer>((size + "x24").c_str());
        ASSERT_TRUE(xvfb_small->ok());
        ASSERT_TRUE(al_init());
        /* the first run's window is kept at 1000 x 600, as large as its screen */
        if (first) {
            ASSERT_NO_FATAL_FAILURE(ready_player("grower", "pen-grower", 1000, 600));
        }
        first = false;
        g_snaps.reset();
        SizesRun run;
        LogCapture log(6);
        flow_test::run_driven([&](Driver &d) {
            enter(d, run, log);
            if (run.reached != "world") return;
            if (!snap_until([](const Snapshot &s) { return s.vw > 0; }) || !Driver::wait_frames(5)) return;
            run.big = snap();
            if (!run.pictures.take("world")) return;
            d.close_button();
            if (!snap_until([](const Snapshot &s) { return s.menu; }) || !Driver::wait_frames(3)) return;
            run.menu_big = snap();
            if (!run.pictures.take("menu")) return;
            d.key(ALLEGRO_KEY_ESCAPE);
            if (!snap_until([](const Snapshot &s) { return !s.menu; })) return;
            run.reached = "done";
        });
        ASSERT_EQ(run.reached, "done") << flow_test::log_tail(log);
        EXPECT_EQ(run.big.display_w, sc.w) << "the window as large as the screen";
        EXPECT_EQ(run.big.display_h, sc.h);
        EXPECT_EQ(run.big.vw, sc.w) << "the world drawn at the window's size";
        EXPECT_EQ(run.big.vh, sc.h);
        EXPECT_EQ(run.big.misplaced, "");
        const ScreenRect &m = run.menu_big.menu_r;
        EXPECT_NEAR(m.x + m.w / 2, sc.w / 2.0f, 1.0f) << "the game menu off the middle";
        EXPECT_NEAR(m.y + m.h / 2, sc.h / 2.0f, 1.0f);
        for (auto &[what, grab] : run.pictures.taken) {
            ASSERT_EQ(grab.w, sc.w);
            EXPECT_LT(black_share(grab, sc.w - 3, false), 0.5) << what << ": a black band down the right";
            EXPECT_LT(black_share(grab, sc.h - 3, true), 0.5) << what << ": a black band along the bottom";
            flow_test::keep_picture(grab, "filled_screen_" + size + "_" + what + ".png", sc.w, sc.h);
        }
    }
}

/* The HUD read on the client's thread, with a quest's place pointed at
 * (as the server's target sync does for a newcomer's first quest), so
 * that the compass is up. */
void take_snapshot_with_compass(void *) {
    Compass &c = g_world.compass;
    if (c.target_count == 0 && c.local_map[0]) {
        const std::string map = c.local_map;
        const int wx = (int)c.local_wx - 12, wy = (int)c.local_wy;
        WireMsg sync(MSG_QUEST_TARGET_SYNC, [&](NETW_MSG *m) {
            add_int_to_msg(m, 1);
            for (const char *s : {"scout", "reach"}) add_strdup_to_msg(m, s);
            add_strdup_to_msg(m, map.c_str());
            for (int v : {wx, wy, 0, 0}) add_int_to_msg(m, v);
        });
        compass_handle_target_sync(&c, sync.get());
    }
    g_snaps.take(read_snapshot);
}

/* The smallest window, 800 x 480 (an Xvfb of that size, the window as
 * large as it): the window takes that size, every HUD strip stands at its
 * place, none lies on another, on the chat's log or on the player's
 * figure, and the game menu opened and closed with Escape leaves the
 * compass where it was. The picture is kept (screen_sizes_800x480.png). */
TEST_F(ScreenSizesFlow, TheSmallestWindowKeepsTheHudApartAndTheCompassStaysThroughTheMenu) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(open_screen(800, 480));
    SizesRun run;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        enter(d, run, log);
        if (run.reached != "world") return;
        g_world.draw.hooks.windows = take_snapshot_with_compass;
        const bool up = snap_until([](const Snapshot &s) { return s.vw == 800 && s.compass_open; });
        run.big = snap();
        if (!up || !Driver::wait_frames(3)) return;
        run.big = snap();
        if (!run.pictures.take("800x480")) return;
        d.key(ALLEGRO_KEY_ESCAPE);
        if (!snap_until([](const Snapshot &s) { return s.menu; })) return;
        run.reached = "menu";
        run.menu_big = snap();
        d.key(ALLEGRO_KEY_ESCAPE);
        if (!snap_until([](const Snapshot &s) { return !s.menu; }) || !Driver::wait_frames(3)) return;
        run.small = snap();
        run.reached = "done";
    });
    ASSERT_EQ(run.reached, "done") << "drawn at " << run.big.vw << "x" << run.big.vh << ", compass "
                                   << (run.big.compass_open ? "up" : "not up") << "\n"
                                   << flow_test::log_tail(log);
    for (auto &[what, grab] : run.pictures.taken) flow_test::keep_picture(grab, "screen_sizes_" + what + ".png", 800, 480);
    EXPECT_EQ(run.big.display_w, 800) << "the window let down to the smallest size";
    EXPECT_EQ(run.big.display_h, 480);
    EXPECT_EQ(run.big.misplaced, "");
    EXPECT_EQ(run.big.overlaps, "");
    EXPECT_EQ(run.small.overlaps, "") << "after the game menu";
    ASSERT_TRUE(run.small.compass_open);
    EXPECT_EQ(run.small.compass.x, run.big.compass.x) << "the compass moved through the game menu";
    EXPECT_EQ(run.small.compass.y, run.big.compass.y);
}

} // namespace
