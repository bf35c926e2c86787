/* A fight as a player has it: the client program in-process under Xvfb
 * against the stand-in as a child (seeded draws) on a copy of the sample
 * tree with the spawn six tiles from a wolf. Tab selects the wolf and F held
 * swings until it dies: red numbers float over it, its death strip plays to
 * its last frame, the HUD's level line shows the kill's experience; leaving
 * and logging in again stands the player on the tile it left. What the client
 * showed is read by the send tap on its own thread (E next to the wolf sends
 * a talk request the stand-in ignores: a sample point for each press). A
 * player standing still in the middle of the pack falls: "You died" stays
 * from the death until the stand-in stands it up, and nothing it wields or
 * wears stands over the lying body (read by the receive tap, on the same
 * thread, at each of the wolves' moves). The pictures go beside the other
 * client screens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "client_world.h"
#include "combat/combat_hud.h"
#include "combat/local_death.h"
#include "entity/entity_collect.h"
#include "core/client_msg.h"
#include "net/server_dispatch.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "render/static_sprites.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "ui/combat_hud_ui.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

/* What the client held at its sends, noted on its own thread. */
struct Seen {
    int wolf = -1;               /* the first target selected */
    bool red_over_wolf = false;  /* a (255, 60, 60) number floating over it */
    bool wolf_dead = false;
    int death_frame = -1;        /* the highest frame drawn while it lay dead */
    std::string level_line;      /* the HUD's level line */
    float self_x = 0, self_y = 0;
    int last_type = -1;
    int sends = 0;
    int objects_drawn = 0; /* of the object strips near the spawn, those loaded */
    /* the player's own death, sampled at each send while it lies dead */
    bool self_dead = false;        /* it has died */
    bool lying_now = false;        /* it lies dead at the latest sample */
    double died_at = 0;            /* its death_start */
    unsigned long dead_from_frame = 0; /* frames presented when it was first seen dead */
    int dead_samples = 0, banners = 0;
    double banner_late = -1;       /* the latest sample's age of the death with the banner up */
    bool gear_on_corpse = false;   /* a weapon or garment layer over the lying body */
    int self_death_frame = -1;
    bool stood_up = false, banner_after = false;
};
std::mutex g_lock;
Seen g_seen;
bool g_probe_objects = false; /* set before a run, read by its tap */

/* The strips of the objects in view of the spawn: the draw asked for each
 * (a look-up answers what it left: loaded, or a remembered miss). */
int object_strips_loaded() {
    int n = 0;
    n += static_sprite_load("objects/static/trees/oak", "s") != nullptr;
    n += static_sprite_load("objects/static/rocks/boulder", "s") != nullptr;
    n += static_sprite_load("objects/map/door_closed", nullptr) != nullptr;
    n += static_sprite_load("objects/map/chest_closed", nullptr) != nullptr;
    return n;
}

/* What the client shows of the local player's death, noted into s. */
void note_death(Seen &s) {
    const RemoteEntity *me = entity_manager_get(entity_manager_get_local_id());
    if (!me) return;
    const LocalDeathBanner b = client_local_death_banner(me, al_get_time());
    if (me->is_dead) {
        /* each death counts its frames from itself: a player standing in
         * the pack while a slow machine settles the world falls more than
         * once, and a frame drawn before this death showed it standing */
        if (!s.lying_now) s.dead_from_frame = client_frames_presented();
        s.lying_now = true;
        s.self_dead = true;
        s.died_at = me->death_start;
        s.dead_samples++;
        if (b.visible && std::string(b.title) == "You died") {
            s.banners++;
            s.banner_late = std::max(s.banner_late, al_get_time() - me->death_start);
        }
        /* the draw data of a frame collected since the death, not before it */
        int n = 0;
        const EntityDrawData *d = entity_collect_draw_data(&n);
        if (client_frames_presented() < s.dead_from_frame + 2) n = 0;
        for (int i = 0; i < n; i++) {
            if (d[i].entity_id != me->entity_id) continue;
            s.self_death_frame = std::max(s.self_death_frame, d[i].frame);
            bool gear = d[i].weapon_set != nullptr;
            for (const AnimSet *c : d[i].clothes_set) gear = gear || c != nullptr;
            s.gear_on_corpse = s.gear_on_corpse || gear;
        }
    } else if (s.self_dead) {
        s.lying_now = false;
        s.stood_up = true;
        s.banner_after = s.banner_after || b.visible;
    }
}

void tap(const N_STR *wire, void *) {
    const BotMsg m = bot_decode(wire->data, wire->written);
    std::lock_guard<std::mutex> hold(g_lock);
    Seen &s = g_seen;
    s.sends++;
    s.last_type = m.type;
    if (s.wolf < 0 && target_get() >= 0) s.wolf = target_get();
    if (const RemoteEntity *me = entity_manager_get(entity_manager_get_local_id())) {
        s.self_x = me->wx;
        s.self_y = me->wy;
    }
    const RemoteEntity *w = s.wolf >= 0 ? entity_manager_get(s.wolf) : nullptr;
    for (int i = 0; w && i < COMBAT_HUD_MAX_FLOATS; i++) {
        const CombatHudTextView v = combat_hud_float_view(i);
        if (v.active && v.r == 255 && v.g == 60 && v.b == 60 && std::hypot(v.wx - w->wx, v.wy - w->wy) < 1.5f)
            s.red_over_wolf = true;
    }
    if (w && w->is_dead) {
        s.wolf_dead = true;
        s.death_frame = std::max(s.death_frame, w->cur_frame);
    }
    const CombatHudProgress p = combat_hud_progress();
    char line[64];
    combat_hud_level_text(line, sizeof line, p.level, p.xp, p.xp_next, p.rebirths);
    s.level_line = line;
    if (g_probe_objects) s.objects_drawn = object_strips_loaded();
    note_death(s);
}

/* The player's own death as the client shows it, sampled at each message
 * received too: the wolves' moves come many times a second. */
void receive_tap(const N_STR *, void *) {
    std::lock_guard<std::mutex> hold(g_lock);
    note_death(g_seen);
}

Seen seen() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_seen;
}

class WorldFight : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        serve_own_copy();
        install_images();
    }

    /* An account made, rolled and holding its short sword. */
    void armed_account(const std::string &name, const std::string &pw) {
        roll_account(srv.port(), name, pw);
        GameBot bot;
        ASSERT_GE(bot_enter_world(bot, srv.port(), name, pw, false), 0);
        BotMsg bag = bot.wait_for(MSG_INVENTORY_SYNC);
        int slot = -1;
        for (size_t i = 0; i < bag.strs.size() && 4 + 3 * i < bag.ints.size(); i++)
            if (bag.strs[i] == "short_sword") slot = bag.ints[2 + 3 * i];
        ASSERT_GE(slot, 0);
        bot.send(MSG_EQUIP_WEAPON, {slot});
        ASSERT_EQ(bot.wait_for(MSG_EQUIP_WEAPON_ACK).ints, std::vector<int>{1});
        bot.send(MSG_DISCONNECT);
        ASSERT_NE(saved_account(name, "\"melee\":\"short_sword\""), "") << "the wielded sword was saved";
    }

    /* One run of the client from the menu into the world; steps there. A
     * fresh cache (settle) fetches the sprites on first sight: the steps
     * wait until those downloads settled and the sprites loaded again. */
    void run(const std::string &name, const std::string &pw, bool settle, const std::function<void(Driver &)> &steps) {
        write_screen_config(1280, 720);
        remember_login(name);
        client_msg_set_send_tap(tap, nullptr);
        bool reached = false;
        flow_test::run_driven([&](Driver &d) {
            /* the world shown, and the sprites fetched on first sight
             * loaded again once their downloads settled */
            if (flow_test::log_in(d, pw) && log.wait_for("world ready ") &&
                (!settle || log.wait_for("fetched assets settled")) && Driver::wait_frames(60)) {
                steps(d);
                reached = true;
            }
        });
        client_msg_set_send_tap(nullptr, nullptr);
        ASSERT_TRUE(reached) << flow_test::log_tail(log);
    }

    /* Saves a grab under pictures/client_screens/, as the other screens are. */
    static void keep(ScreenGrab &g, const char *name) {
        flow_test::keep_picture(g, name, 1280, 720);
        std::printf("%s written to %s\n", name, flow_test::pictures_dir().c_str());
    }

    /* Paths the exit report names as missing that the served tree does not
     * have either, outside those the sample world leaves to later content
     * (music, sounds, skills, recipes). A sprite directory asked for before
     * its lazy download (and its sub-directory probe) is no broken
     * reference: it is in the tree. */
    std::vector<std::string> unexpected_misses() const {
        std::vector<std::string> out;
        const std::regex miss(R"(asset_resolve: missing '([^']*)')");
        const std::string text = log.text();
        for (std::sregex_iterator it(text.begin(), text.end(), miss), end; it != end; ++it) {
            const std::string p = (*it)[1];
            if (p.rfind("musics/", 0) == 0 || p.rfind("sounds/", 0) == 0 || p.find("skills") != std::string::npos ||
                p.find("recipes") != std::string::npos)
                continue;
            const fs::path in_tree = served() / p;
            const std::string leaf = in_tree.filename().string();
            const bool probe = leaf == "walk" || leaf == "stop" || leaf == "attack" || leaf == "death";
            if (fs::exists(in_tree) || (probe && fs::is_directory(in_tree.parent_path()))) continue;
            out.push_back(p);
        }
        return out;
    }

    LogCapture log{6};
};

TEST_F(WorldFight, TabAndFHeldKillTheWolfAndTheNextLoginStandsWhereTheLastLeft) {
    NoLeakCheck no_leak_check;
    move_spawn(66, 38, "e"); /* six tiles west of the pack's first wolf */
    ASSERT_TRUE(srv.start(0, assets, data, {"--seed", "7"}));
    armed_account("slayer", "slayer-pw");
    g_seen = Seen();
    ScreenGrab combat, dead;
    run("slayer", "slayer-pw", true, [&](Driver &d) {
        d.key_down(ALLEGRO_KEY_TAB);
        d.key_up(ALLEGRO_KEY_TAB);
        d.key_down(ALLEGRO_KEY_F); /* held until the end */
        bool grabbed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && !seen().wolf_dead) {
            d.key(ALLEGRO_KEY_E);
            Driver::wait_frames(3);
            if (!grabbed && seen().red_over_wolf) {
                grabbed = combat.take();
            }
        }
        if (!seen().wolf_dead) return;
        /* the corpse shows for two seconds and its strip keeps its own time,
         * so the last frame is drawn however slowly frames come; the wait is
         * for that frame (sampled at each send), with the flow's deadline */
        Driver::wait_until([&] {
            d.key(ALLEGRO_KEY_E);
            Driver::wait_frames(3);
            return seen().death_frame >= 3;
        });
        dead.take();
        Driver::wait_until([&] { return seen().level_line == "Lv1  XP: 50/139"; }, 10000);
        d.key_up(ALLEGRO_KEY_F);
    });
    const Seen s = seen();
    EXPECT_GE(s.wolf, 2048);
    EXPECT_TRUE(s.red_over_wolf) << "red numbers over the wolf";
    EXPECT_TRUE(s.wolf_dead) << "its 114 dead within 60 s";
    EXPECT_EQ(s.death_frame, 3) << "its death strip drawn to its last frame";
    EXPECT_EQ(s.level_line, "Lv1  XP: 50/139");
    EXPECT_EQ(s.last_type, MSG_DISCONNECT);
    const int left_x = (int)std::floor(s.self_x), left_y = (int)std::floor(s.self_y);
    keep(combat, "combat.png");
    keep(dead, "wolf_dead.png");
    EXPECT_EQ(unexpected_misses(), std::vector<std::string>{});

    /* in again: where it left */
    g_seen = Seen();
    log.clear();
    run("slayer", "slayer-pw", false, [&](Driver &d) {
        d.click(760, 420); /* a walk: it carries where the player stands */
        Driver::wait_until([] { return seen().sends > 0 && seen().self_x > 0; });
    });
    EXPECT_EQ((int)std::floor(seen().self_x), left_x);
    EXPECT_EQ((int)std::floor(seen().self_y), left_y);
}

TEST_F(WorldFight, AmongTheWolvesThePlayerFallsIsToldSoAndStandsUpAtTheSpawn) {
    NoLeakCheck no_leak_check;
    move_spawn(76, 41, "e"); /* in the middle of the pack */
    /* The body lies 15 s, not the usual 5: the checks below are of frames
     * drawn while it lies, and under the sanitizer on a loaded machine a
     * frame may take seconds, so 5 s can pass with two frames drawn. */
    ASSERT_TRUE(srv.start(0, assets, data, {"--seed", "7", "--respawn-seconds", "15"}));
    armed_account("prey", "prey-pw");
    g_seen = Seen();
    dispatch_set_receive_tap(receive_tap, nullptr);
    ScreenGrab fallen, later;
    run("prey", "prey-pw", true, [&](Driver &d) {
        (void)d;
        /* the wolves come for a player standing still; it falls to its
         * strip's last frame: the picture of the death */
        if (!Driver::wait_until([] { return seen().self_death_frame >= 3 || seen().stood_up; })) return;
        fallen.take();
        /* three seconds on, the banner still says it */
        Driver::wait_until([] { return seen().banner_late >= 3.0 || seen().stood_up; });
        later.take();
        Driver::wait_until([] { return seen().stood_up; });
    });
    dispatch_set_receive_tap(nullptr, nullptr);
    const Seen s = seen();
    ASSERT_TRUE(s.self_dead) << "the wolves killed the player";
    EXPECT_EQ(s.banners, s.dead_samples) << "\"You died\" from the death on";
    EXPECT_GE(s.banner_late, 3.0) << "and still three seconds later";
    EXPECT_EQ(s.self_death_frame, 3) << "the body fell to its last frame";
    EXPECT_FALSE(s.gear_on_corpse) << "no sword or garment standing over the lying body";
    EXPECT_TRUE(s.stood_up) << "the server stood the player up";
    EXPECT_FALSE(s.banner_after) << "the banner went with the death";
    keep(fallen, "you_died.png");
    keep(later, "you_died_later.png");
}

TEST_F(WorldFight, TheSpawnLooksOutOnTreesRocksAChestAndTheDoorInTheWall) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data, {"--seed", "7"}));
    roll_account(srv.port(), "viewer", "viewer-pw");
    g_seen = Seen();
    g_probe_objects = true;
    ScreenGrab view;
    run("viewer", "viewer-pw", true, [&](Driver &d) {
        view.take();
        d.click(640, 600); /* a walk: a send, and with it a look at the object strips */
        Driver::wait_until([] { return seen().sends > 0; });
    });
    g_probe_objects = false;
    keep(view, "objects.png");
    /* the strips fetched on first sight loaded once their downloads settled:
     * the trees, rocks, door and chest are drawn, not their placeholders */
    EXPECT_EQ(seen().objects_drawn, 4);
    EXPECT_EQ(unexpected_misses(), std::vector<std::string>{});
}

} // namespace
