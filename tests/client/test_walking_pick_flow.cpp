/* A figure picked while it walks, as a player does it: the client program
 * in-process under Xvfb at 1000 x 600 against the stand-in, whose merchant
 * walks his patrol beside the spawn. While he walks, a right click on his
 * figure as drawn puts his name over him, and a left click on it talks to
 * him: a word at once in reach, else a walk to his side and the word there
 * (never a walk to the ground he crossed), even when the click lands after
 * he has walked off the spot aimed at. Where to click is read each frame
 * on the client's own thread: the middle of the body frame that frame drew
 * him with. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "combat/combat_hud.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;

struct Snapshot : flow_test::ScreenSnapshot {
    int merchant = -1;
    int talk_walk = -1; /* the figure the player walks to for a word */
    bool walking = false, click_ok = false;
    float x = 0, y = 0;
    float rx = 0, ry = 0, rw = 0, rh = 0; /* his body frame as drawn */
    std::string label; /* the text over the merchant, "" none */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;

void read_snapshot(ClientWorld *w, N_GUI_CTX *, Snapshot &s) {
    s.read_screen(w);
    s.talk_walk = w->wi.talk_walk_eid;
    int count = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    for (int i = 0; i < count; i++) {
        const RemoteEntity &e = all[i];
        if (!e.active || std::strcmp(e.npc_id, "merchant") != 0) continue;
        s.merchant = e.entity_id;
        s.walking = e.anim_state == 1;
        /* the middle of the body frame this frame drew him with */
        float rx = 0, ry = 0, rw = 0, rh = 0;
        s.click_ok = entity_hit_figure_rect(e.entity_id, &rx, &ry, &rw, &rh) != 0;
        s.x = rx + rw / 2;
        s.y = ry + rh / 2;
        s.rx = rx, s.ry = ry, s.rw = rw, s.rh = rh;
    }
    for (int i = 0; i < 8; i++) {
        const CombatHudTextView v = combat_hud_label_view(i);
        if (v.active && v.entity_id == s.merchant && s.merchant >= 0) s.label = v.text;
    }
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
Snapshot snap() { return g_snaps.get(); }

/* A frame showing the merchant walking with a point on his figure. */
bool walking_figure(Snapshot *out) {
    if (!g_snaps.until([](const Snapshot &s) { return s.merchant >= 0 && s.walking && s.click_ok; })) return false;
    *out = snap();
    return true;
}

/* The words the client asked of eid. */
size_t talks_to(int eid) {
    size_t n = 0;
    for (int type : {MSG_NPC_INTERACT, MSG_MOVE_TO_INTERACT})
        for (const BotMsg &m : g_wire.sent(type)) n += !m.ints.empty() && m.ints.back() == eid;
    return n;
}

TEST_F(FlowTest, AWalkingFigureIsPickedWhereItIsDrawn) {
    NoLeakCheck no_leak_check;
    ASSERT_NO_FATAL_FAILURE(ready_player("browser", "pen-browser", 1000, 600));
    g_snaps.reset();
    g_wire.attach();
    std::string reached, label;
    size_t talks = 0;
    bool asked = false;
    flow_test::RunPictures pics;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) {
        if (!flow_test::log_in(d, "pen-browser", 2)) return;
        g_world.draw.hooks.windows = take_snapshot;
        if (!log.wait_for("world ready ")) return;
        reached = "world";
        /* the right click: his name over him */
        for (int tries = 0; tries < 20 && label.empty(); tries++) {
            Snapshot s;
            if (!walking_figure(&s)) return;
            d.mouse(ALLEGRO_EVENT_MOUSE_AXES, (int)s.x, (int)s.y, 0);
            d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)s.x, (int)s.y, 2);
            d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)s.x, (int)s.y, 2);
            if (!Driver::wait_frames(2)) return;
            label = snap().label;
        }
        if (label.empty()) return;
        reached = "named";
        pics.take("walking_named");
        /* the left click: a word with him, at once or at his side, not a
         * walk to the ground he crossed, though it lands where a person
         * aimed a moment ago, on the spot he has walked off since (a figure
         * that stops on its round is aimed at again) */
        int merchant = -1;
        bool late = false;
        for (int tries = 0; tries < 20 && !late; tries++) {
            Snapshot s;
            if (!walking_figure(&s)) return;
            const float ax = s.x, ay = s.y;
            if (!g_snaps.until([&](const Snapshot &n) {
                    return !n.walking || ax < n.rx || ax >= n.rx + n.rw || ay < n.ry || ay >= n.ry + n.rh;
                }))
                return;
            if (!snap().walking) continue;
            late = true;
            d.click((int)ax, (int)ay);
            if (!Driver::wait_frames(2)) return;
            merchant = s.merchant;
            asked = talks_to(merchant) > 0 || snap().talk_walk == merchant;
        }
        if (!asked) return;
        reached = "asked";
        if (!Driver::wait_until([&] { return talks_to(merchant) > 0; })) return;
        talks = talks_to(merchant);
        reached = "done";
    });
    g_wire.detach();
    ASSERT_NE(reached, "") << flow_test::log_tail(log);
    EXPECT_EQ(label, "Merchant") << "a right click on the walking merchant names him";
    EXPECT_TRUE(asked) << "a left click on the walking merchant walked to the ground he crossed";
    EXPECT_GE(talks, 1u) << "a left click on the walking merchant talks to him";
    for (auto &[what, grab] : pics.taken) flow_test::keep_picture(grab, "pick_" + what + ".png", 1000, 600);
}

} // namespace
