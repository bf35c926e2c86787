/* Keys typed into a window's text field stay there: the client program
 * in-process at 1280 x 800 under Xvfb against the stand-in, which names the
 * account a moderator. The keys come from the X server's own keyboard
 * (xdotool), as a person's do, so they reach both the key events and the
 * keyboard state the logic tick reads for walking. Into the moderator
 * panel's Reason and then the Friends window's name field go W, A, S, D
 * (each held a few frames), the left arrow, the window and action keys I,
 * P, O, E, F, a hotbar digit and Tab: the text shows in the field, the
 * figure stays where it stood, no window opens or closes and the client
 * asks the server for nothing. Before that, the panel is opened without
 * the pointer ever having moved and shown for a while: the camera stays on
 * the player, and stays there once the panel is closed. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cmath>
#include <functional>
#include <regex>
#include <string>

#include "combat/target.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::xdotool;

struct Snapshot : flow_test::ScreenSnapshot {
    bool me_seen = false;
    float wx = 0, wy = 0;   /* the local player's position */
    float sx = 0, sy = 0;   /* where it is drawn */
    int follow = 0;         /* the camera follows it */
    bool mod_visible = false, friends_visible = false, inv_visible = false, stat_visible = false;
    int hotbar_selected = -1, target = -1;
    Rect field;             /* the field the test types into */
    bool field_focused = false;
    std::string text;
    size_t caret = 0;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
/* The widget the snapshots read as the field: the Reason, then the name. */
int g_field = -1;

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.read_screen(w);
    const RemoteEntity *me = entity_manager_get(w->input.entity_id);
    if (me && me->active) {
        s.me_seen = true;
        s.wx = me->wx;
        s.wy = me->wy;
        flow_test::screen_of(w, me->wx, me->wy, me->wz, &s.sx, &s.sy);
    }
    s.follow = w->wc.follow;
    s.mod_visible = w->mod.visible;
    s.friends_visible = w->friends.visible;
    s.inv_visible = w->inventory.visible;
    s.stat_visible = stat_ui_is_visible(&w->stat_ui);
    s.hotbar_selected = w->hotbar.selected_slot;
    s.target = target_get();
    if (g_field < 0) return;
    s.field = flow_test::rect_of(gui, g_field);
    s.field_focused = n_gui_get_focus(gui) == g_field;
    const N_GUI_WIDGET *wd = n_gui_get_widget(gui, g_field);
    const auto *td = wd && wd->type == N_GUI_TYPE_TEXTAREA ? (const N_GUI_TEXTAREA_DATA *)wd->data : nullptr;
    if (!td) return;
    s.text = td->text;
    s.caret = td->cursor_pos;
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
Snapshot snap() { return g_snaps.get(); }

/* Holds key (an X key name) on the keyboard until a frame shows shown,
 * then three frames more (the logic ticks between them read the key held),
 * and lets it go. */
bool hold(const std::string &key, const std::function<bool(const Snapshot &)> &shown) {
    if (!xdotool({"keydown", key})) return false;
    const bool ok = g_snaps.until(shown) && Driver::wait_frames(3);
    return xdotool({"keyup", key}) && ok;
}

/* What one field got and what the world did meanwhile. */
struct Typed {
    std::string reached;
    Snapshot before, after;
    std::string sent_before, sent_after;
    size_t inputs = 0; /* movement requests sent while typing */
};

/* Clicks the field g_field names, then types into it from the keyboard. */
void type_into(Driver &d, Typed &t) {
    if (!g_snaps.until([](const Snapshot &s) { return s.field.ok && s.me_seen; })) return;
    flow_test::click(d, snap().field);
    if (!g_snaps.until([](const Snapshot &s) { return s.field_focused; })) return;
    t.reached = "focused";
    t.before = snap();
    t.sent_before = g_wire.sent_story();
    const size_t inputs = g_wire.sent(MSG_PLAYER_INPUT).size();
    for (const char *k : {"w", "a", "s", "d"}) {
        const std::string key = k;
        if (!hold(key, [key](const Snapshot &s) { return !s.text.empty() && s.text.back() == key[0]; })) return;
    }
    const size_t len = snap().text.size();
    if (!hold("Left", [len](const Snapshot &s) { return s.caret < len; })) return;
    if (!hold("End", [len](const Snapshot &s) { return s.caret == len; })) return;
    /* the window, action and hotbar keys, as typed */
    if (!xdotool({"type", "--delay", "20", "ipoef1"})) return;
    if (!g_snaps.until([](const Snapshot &s) { return s.text.size() >= 6 && s.text.substr(s.text.size() - 6) == "ipoef1"; }))
        return;
    /* Tab moves on to the window's next widget; it picks no target */
    if (!xdotool({"key", "Tab"}) || !g_snaps.until([](const Snapshot &s) { return !s.field_focused; })) return;
    if (!Driver::wait_frames(5)) return;
    t.after = snap();
    t.sent_after = g_wire.sent_story();
    t.inputs = g_wire.sent(MSG_PLAYER_INPUT).size() - inputs;
    t.reached = "typed";
}

void expect_kept(const Typed &t, const char *field) {
    SCOPED_TRACE(field);
    ASSERT_EQ(t.reached, "typed");
    EXPECT_TRUE(std::regex_match(t.after.text, std::regex("w+a+s+d+ipoef1"))) << "the field holds '" << t.after.text << "'";
    EXPECT_EQ(t.inputs, 0u) << "movement requests went out while typing";
    EXPECT_NEAR(t.after.wx, t.before.wx, 0.01f) << "the figure walked";
    EXPECT_NEAR(t.after.wy, t.before.wy, 0.01f) << "the figure walked";
    EXPECT_EQ(t.sent_after, t.sent_before) << "the typed keys asked the server for something";
    EXPECT_EQ(t.after.inv_visible, t.before.inv_visible) << "I reached the bag";
    EXPECT_EQ(t.after.stat_visible, t.before.stat_visible) << "P reached the stats window";
    EXPECT_EQ(t.after.friends_visible, t.before.friends_visible) << "O reached the Friends window";
    EXPECT_EQ(t.after.mod_visible, t.before.mod_visible);
    EXPECT_EQ(t.after.hotbar_selected, -1) << "1 reached the hotbar";
    EXPECT_EQ(t.after.target, -1) << "Tab picked a target";
}

/* The camera on the player: following it, the figure within 64 pixels of
 * the screen's middle. */
bool on_player(const Snapshot &s) {
    return s.follow && std::fabs(s.sx - s.vw / 2.0f) < 64.0f && std::fabs(s.sy - s.vh / 2.0f) < 64.0f;
}

TEST_F(FlowTest, KeysTypedIntoAFieldStayInTheFieldAndTheCameraStaysHome) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data, {"--moderator", "scribe"}));
    roll_account(srv.port(), "scribe", "pen-scribe");
    install_images();
    write_screen_config(1280, 800);
    remember_login("scribe");
    /* a held key is one press, as a hand holding it gives one letter */
    Display *x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    XAutoRepeatOff(x);
    XCloseDisplay(x);

    g_snaps.reset();
    g_wire.attach();
    g_field = -1;
    std::string reached;
    Snapshot panel_shown, panel_closed;
    Typed reason, name;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-scribe", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ") || !g_snaps.until(on_player)) return;
        reached = "world";
        /* the panel opened by its keys, the pointer never moved */
        d.key_down(ALLEGRO_KEY_LCTRL);
        d.key(ALLEGRO_KEY_M);
        d.key_up(ALLEGRO_KEY_LCTRL);
        if (!g_snaps.until([](const Snapshot &s) { return s.mod_visible; }) || !Driver::wait_frames(60)) return;
        panel_shown = snap();
        reached = "panel";
        const XID win = al_get_x_window_id(g_world.app->display);
        if (!xdotool({"windowfocus", "--sync", std::to_string(win)})) return;
        g_field = g_world.mod.txt_reason;
        type_into(d, reason);
        if (reason.reached != "typed") return;
        reached = "reason";
        g_field = -1;
        /* Escape leaves a field Tab may have moved on to, the next closes the panel */
        for (int presses = 0; presses < 3 && snap().mod_visible; presses++) {
            d.key(ALLEGRO_KEY_ESCAPE);
            if (!Driver::wait_frames(3)) return;
        }
        if (!g_snaps.until([](const Snapshot &s) { return !s.mod_visible; }) || !Driver::wait_frames(30)) return;
        panel_closed = snap();
        d.key(ALLEGRO_KEY_O);
        if (!g_snaps.until([](const Snapshot &s) { return s.friends_visible; })) return;
        g_field = g_world.friends.input_textarea_id;
        type_into(d, name);
        if (name.reached != "typed") return;
        reached = "done";
    });
    g_wire.detach();
    ASSERT_NE(reached, "") << flow_test::log_tail(log);
    EXPECT_TRUE(on_player(panel_shown)) << "the panel shown, the camera left the player: follow " << panel_shown.follow
                                        << ", the figure at " << panel_shown.sx << "," << panel_shown.sy;
    expect_kept(reason, "the moderator's Reason");
    ASSERT_NE(reached, "reason") << "the panel did not close: " << flow_test::log_tail(log);
    EXPECT_TRUE(on_player(panel_closed)) << "the panel closed, the camera is off the player";
    expect_kept(name, "the Friends window's name");
    EXPECT_EQ(reached, "done");
}

} // namespace
