/* A newcomer's small things as a person meets them: the client program
 * in-process at 1280 x 800 under Xvfb against the stand-in. The login form
 * holds the remembered name; the password is typed, then Create Account
 * is chosen with the keyboard, and the create form keeps both, so only the
 * confirmation is typed before Enter makes the account and logs in. After
 * the intro and the roll, the HUD shows no empty frame (no status column,
 * PvP indicator in the safe town or compass without something to show); the starter Short Bow
 * dropped from the bag lies on the ground with a picture of its own, and,
 * a few steps away, a right click on it names it. Where to click is read
 * each frame on the client's thread (the draw tick's window hook).
 * Pictures of each step go beside the other client screens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_hud.h"
#include "entity/ground_items.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"

namespace {

using flow_test::click;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::rect_of;

constexpr const char *kName = "newcomer";
constexpr const char *kPassword = "pen-newcomer";

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    bool inv_visible = false;
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    InvSlot bag[INVENTORY_SLOTS];
    Rect drop;
    bool column_open = false, compass_open = false, pvp_open = false;
    int compass_targets = 0;
    bool bow_on_ground = false, bow_pictured = false;
    float bow_x = 0, bow_y = 0, bow_wx = 0, bow_wy = 0;
    float me_wx = 0, me_wy = 0;
    float away_x = 0, away_y = 0; /* the ground three tiles east of the bow */
    std::vector<std::string> labels; /* the world labels shown */
};

flow_test::SnapshotBox<Snapshot> g_snaps;

bool open(N_GUI_CTX *gui, int win) { return win >= 0 && n_gui_window_is_open(gui, win); }

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    const InventoryUI &inv = w->inventory;
    s.inv_visible = inv.visible;
    flow_test::snap_bag(gui, inv, s);
    s.drop = rect_of(gui, inv.action_btn_drop);
    s.column_open = open(gui, w->combat_hud.status_strip_win_id);
    s.compass_open = open(gui, w->compass.win_id);
    s.compass_targets = w->compass.target_count;
    s.pvp_open = open(gui, g_pvp_zone_win_id);
    int n = 0;
    const ClientGroundItem *items = ground_item_render_get_all(&n);
    for (int i = 0; i < n; i++) {
        if (!items[i].active || std::strcmp(items[i].item_id, "short_bow") != 0) continue;
        flow_test::screen_of(w, items[i].wx, items[i].wy, items[i].wz, &s.bow_x, &s.bow_y);
        flow_test::screen_of(w, items[i].wx + 3, items[i].wy, items[i].wz, &s.away_x, &s.away_y);
        s.bow_wx = items[i].wx;
        s.bow_wy = items[i].wy;
        s.bow_on_ground = true;
        const CachedGroundSprite *sprite = ground_sprite_get(items[i].item_id, items[i].type);
        s.bow_pictured = sprite && sprite->loaded == 1 && sprite->ground.num_frames[0] > 0;
    }
    if (const RemoteEntity *me = entity_manager_get(w->input.entity_id)) {
        s.me_wx = me->wx;
        s.me_wy = me->wy;
    }
    for (int i = 0; i < COMBAT_HUD_MAX_LABELS; i++)
        if (combat_hud_label_view(i).active) s.labels.push_back(combat_hud_label_view(i).text);
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }

struct Pictures {
    ScreenGrab create, hud, bow;
};

/* The client's steps; `reached` names the last step done. */
void play(Driver &d, Pictures &p, std::string &reached, const LogCapture &log) {
    /* the login form with the remembered name: the password, then Create
     * Account by the keyboard (Tab past Login to it, Enter) */
    if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || !Driver::wait_frames(2)) return;
    d.type(kPassword);
    d.key(ALLEGRO_KEY_TAB, '\t');
    d.key(ALLEGRO_KEY_TAB, '\t');
    d.key(ALLEGRO_KEY_ENTER, '\r');
    /* the create form holds the name and the password; the confirmation
     * has the focus */
    if (!Driver::wait_frames(3) || !p.create.take()) return;
    reached = "create form";
    d.type(kPassword);
    d.key(ALLEGRO_KEY_ENTER, '\r');
    if (!log.wait_for("Account created: logging in as newcomer")) return;
    if (!Driver::wait_phase(CLIENT_PHASE_INTRO)) return;
    reached = "account";

    /* the intro and the roll, as a first login has them */
    for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_SPACE, ' ');
    if (!Driver::wait_phase(CLIENT_PHASE_STAT_ROLL) || !log.wait_for("Stat roll #1 shown")) return;
    for (int i = 0; i < 3; i++) d.key(ALLEGRO_KEY_TAB, '\t');
    d.key(ALLEGRO_KEY_ENTER, '\r');
    if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    /* nothing affects the newcomer: no status box, no PvP frame inside the
     * town's safe zone, and the compass only with a target to point at */
    if (!snap_until([](const Snapshot &s) {
            return !s.column_open && !s.pvp_open && s.compass_open == (s.compass_targets > 0);
        }))
        return;
    if (!Driver::wait_frames(3) || !p.hud.take()) return;
    reached = "world";

    /* the bow from the bag to the ground */
    d.key(ALLEGRO_KEY_I, 'i');
    if (!snap_until([](const Snapshot &s) { return s.inv_visible && flow_test::slot_cell(s, "short_bow") >= 0; }))
        return;
    click(d, snap().cells[flow_test::slot_cell(snap(), "short_bow")]);
    if (!snap_until([](const Snapshot &s) { return s.drop.ok; })) return;
    click(d, snap().drop);
    if (!snap_until([](const Snapshot &s) { return s.bow_on_ground; })) return;
    d.key(ALLEGRO_KEY_I, 'i');
    if (!snap_until([](const Snapshot &s) { return !s.inv_visible && s.bow_on_ground; })) return;
    reached = "dropped";
    /* drawn with a picture, not the plain diamond */
    if (!snap_until([](const Snapshot &s) { return s.bow_pictured; })) return;
    reached = "pictured";

    /* a few steps away, so the figure no longer stands over it, then a
     * right click names it as the bag does; the click goes once two frames
     * running show the bow on the same spot (the camera follows the walk) */
    d.click((int)snap().away_x, (int)snap().away_y);
    float last_x = -1, last_y = -1;
    int last_frame = -1;
    bool still = false;
    if (!snap_until([&](const Snapshot &s) {
            const float dx = s.me_wx - s.bow_wx, dy = s.me_wy - s.bow_wy;
            if (s.frames != last_frame) {
                still = s.bow_x == last_x && s.bow_y == last_y;
                last_x = s.bow_x, last_y = s.bow_y, last_frame = s.frames;
            }
            return still && dx * dx + dy * dy >= 4;
        }))
        return;
    reached = "stepped away";
    const Snapshot at = snap();
    d.mouse(ALLEGRO_EVENT_MOUSE_AXES, (int)at.bow_x, (int)at.bow_y, 0);
    d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)at.bow_x, (int)at.bow_y, 2);
    d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)at.bow_x, (int)at.bow_y, 2);
    if (!snap_until([](const Snapshot &s) {
            for (const std::string &l : s.labels)
                if (l == "Short Bow") return true;
            return false;
        }))
        return;
    if (!Driver::wait_frames(3) || !p.bow.take()) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, ANewcomersSmallThings) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    install_images();
    write_screen_config(1280, 800);
    remember_login(kName);
    g_snaps.reset();

    Pictures pics;
    std::string reached;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) { play(d, pics, reached, log); });
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);

    const struct {
        const char *name;
        ScreenGrab *grab;
    } shots[] = {{"create_account_kept.png", &pics.create}, {"newcomer_hud.png", &pics.hud},
                 {"dropped_bow.png", &pics.bow}};
    for (const auto &s : shots) flow_test::keep_picture(*s.grab, s.name, 1280, 800);
    std::printf("newcomer pictures written to %s\n", flow_test::pictures_dir().c_str());
}
