/* The fight and its answers seen over the HUD, as a new player has them:
 * the client program in-process under Xvfb against the stand-in, at
 * 1000 x 600 and 1280 x 720, on a copy of the sample tree whose spawn
 * stands west of the wolves (biting for nothing). The tutorial's first
 * ribbon is up; the player picks the nearest wolf (Tab) and a refusal's
 * notice rises over the player (as "Level too low" does). In every frame
 * from then on, the ribbon covers neither the player's figure, nor the
 * picked wolf with its ring, nor the notice where it is drawn; no HUD
 * strip lies on the player's figure, nor the target frame on the wolf.
 * Each size keeps a picture (hud_layout_<size>.png). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "combat/combat_hud.h"
#include "combat/target.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"
#include "tutorial_steps.h"
#include "ui/combat_hud_ui.h"
#include "ui/screen_layout.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

constexpr const char *kNotice = "Level too low";

struct Snapshot : flow_test::ScreenSnapshot {
    int ribbon_step = 0;
    int target = -1;
    bool notice_drawn = false;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
/* Set by the driver, taken on the client's thread: the notice to raise. */
std::atomic<bool> g_raise_notice{false};

/* What any frame showed wrong, each line once. */
std::vector<std::string> g_faults;
std::mutex g_faults_lock;
void fault(const std::string &line) {
    std::lock_guard<std::mutex> g(g_faults_lock);
    if (std::find(g_faults.begin(), g_faults.end(), line) == g_faults.end()) g_faults.push_back(line);
}

std::string text_of(const ScreenRect &r) {
    char b[96];
    std::snprintf(b, sizeof b, "(%.0f,%.0f %.0fx%.0f)", r.x, r.y, r.w, r.h);
    return b;
}

/* Where an entity's figure is drawn: its anchor through the world's
 * camera, the 32 x 48 figure standing above and left of it (its frame's
 * draw offset), with a margin. */
ScreenRect figure_of(const ClientWorld *w, const RemoteEntity &e) {
    float sx = 0, sy = 0;
    flow_test::screen_of(w, e.wx, e.wy, e.wz, &sx, &sy);
    const float z = w->camera->zoom;
    return ScreenRect{sx - 36 * z, sy - 94 * z, 40 * z, 52 * z};
}
/* The figure with the ring it stands on (around its feet, at the anchor
 * plus the draw offset, 14 x 7 at its widest pulse). */
ScreenRect ring_of(const ClientWorld *w, const RemoteEntity &e) {
    float sx = 0, sy = 0;
    flow_test::screen_of(w, e.wx, e.wy, e.wz, &sx, &sy);
    const float z = w->camera->zoom;
    return ScreenRect{sx - 36 * z, sy - 94 * z, 40 * z, 60 * z};
}

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.read_screen(w);
    if (g_raise_notice.exchange(false)) combat_hud_show_local_notice(kNotice);
    const TutorialHud &hud = w->tutorial;
    const N_GUI_WINDOW *ribbon =
        hud.win_id >= 0 && n_gui_window_is_open(gui, hud.win_id) ? n_gui_get_window(gui, hud.win_id) : nullptr;
    s.ribbon_step = ribbon ? hud.last_built_step : 0;
    s.target = target_get();
    /* where the notice was drawn this frame */
    ScreenRect notice{};
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS && !s.notice_drawn; i++) {
        const CombatHudTextView v = combat_hud_float_view(i);
        if (v.active && std::strcmp(v.text, kNotice) == 0)
            s.notice_drawn = combat_hud_float_drawn(i, &notice.x, &notice.y, &notice.w, &notice.h);
    }
    const RemoteEntity *me = entity_manager_get(w->input.entity_id);
    if (!ribbon || !me || !me->active || w->draw.screen_w != s.vw) return;
    const ScreenRect rib{ribbon->x, ribbon->y, ribbon->w, ribbon->h};
    const std::string size = std::to_string(s.vw) + "x" + std::to_string(s.vh) + ": ";
    const ScreenRect fig = figure_of(w, *me);
    if (screen_rect_overlap(&rib, &fig)) fault(size + "the ribbon " + text_of(rib) + " over the player " + text_of(fig));
    /* no strip of the HUD on the player's figure */
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
        if (!(win->state & N_GUI_WIN_OPEN) || !screen_layout_is_hud(win) || win == ribbon) continue;
        const ScreenRect r{win->x, win->y, win->w, win->h};
        if (screen_rect_overlap(&r, &fig)) fault(size + "'" + win->title + "' " + text_of(r) + " over the player");
    }
    if (const RemoteEntity *t = s.target >= 0 ? entity_manager_get(s.target) : nullptr; t && t->active) {
        const ScreenRect ring = ring_of(w, *t);
        if (screen_rect_overlap(&rib, &ring)) fault(size + "the ribbon over the picked wolf " + text_of(ring));
        const CombatHUD &ch = w->combat_hud;
        if (const N_GUI_WINDOW *tf = ch.target_win_id >= 0 ? n_gui_get_window(gui, ch.target_win_id) : nullptr) {
            const ScreenRect r{tf->x, tf->y, tf->w, tf->h};
            if (screen_rect_overlap(&r, &ring)) fault(size + "the target frame over the picked wolf");
        }
    }
    if (s.notice_drawn && screen_rect_overlap(&rib, &notice))
        fault(size + "the ribbon " + text_of(rib) + " over the notice at " + text_of(notice));
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
Snapshot snap() { return g_snaps.get(); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }

cJSON *load_json(const fs::path &p) {
    std::ifstream in(p);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cJSON_Parse(text.c_str());
}

void play(Driver &d, flow_test::SizeRun &run, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-novice", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    run.reached = "world";
    if (!snap_until([](const Snapshot &s) { return s.ribbon_step == TUTORIAL_STEP_WALK; })) return;
    run.reached = "ribbon";
    d.key(ALLEGRO_KEY_TAB);
    if (!snap_until([](const Snapshot &s) { return s.target >= 0; })) return;
    run.reached = "wolf picked";
    /* the notice raised (again, should one be lost among the fight's own
     * texts) until it is drawn, then its whole rise: a notice lives 1.2 s
     * of frames */
    bool seen = false;
    for (int tries = 0; tries < 20 && !seen; tries++) {
        g_raise_notice = true;
        seen = Driver::wait_until([] { return snap().notice_drawn; }, 10000);
    }
    if (!seen) return;
    if (!run.pictures.take("fight") || !Driver::wait_frames(120)) return;
    run.reached = "done";
}

class HudLayoutFlow : public FlowTest {
  protected:
    void fight_at(int w, int h) {
        serve_own_copy();
        move_spawn(66, 38, "e"); /* six tiles west of the pack's first wolf */
        cJSON *wolf = load_json(served() / "enemies/wolf.json");
        ASSERT_NE(wolf, nullptr);
        cJSON_ReplaceItemInObject(cJSON_GetObjectItem(wolf, "stats"), "attack", cJSON_CreateNumber(0));
        char *out = cJSON_PrintUnformatted(wolf);
        std::ofstream(served() / "enemies/wolf.json", std::ios::trunc) << out;
        free(out);
        cJSON_Delete(wolf);
        ASSERT_TRUE(srv.start(0, assets, data, {"--seed", "7"}));
        roll_account(srv.port(), "novice", "pen-novice");
        install_images();
        write_screen_config(w, h);
        remember_login("novice");
        g_snaps.reset();
        g_faults.clear();

        flow_test::SizeRun run;
        run.w = w;
        run.h = h;
        LogCapture log(6);
        flow_test::run_driven([&](Driver &d) { play(d, run, log); });
        ASSERT_EQ(run.reached, "done") << flow_test::log_tail(log);
        run.keep_pictures("hud_layout");
        std::string faults;
        for (const std::string &f : g_faults) faults += f + "\n";
        EXPECT_EQ(faults, "");
    }
};

TEST_F(HudLayoutFlow, TheRibbonLeavesTheFightAndItsAnswersInViewAt1000x600) {
    NoLeakCheck no_leak_check;
    fight_at(1000, 600);
}

TEST_F(HudLayoutFlow, TheRibbonLeavesTheFightAndItsAnswersInViewAt1280x720) {
    NoLeakCheck no_leak_check;
    fight_at(1280, 720);
}

} // namespace
