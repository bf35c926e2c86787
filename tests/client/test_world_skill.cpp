/* The drillmaster's Power Strike as a player uses it: the client program
 * in-process under Xvfb against the stand-in (seeded draws) on a copy of the
 * sample tree with the spawn six tiles from a wolf, for a character that
 * learned the strike. The skill book puts it on hotbar slot 1; Tab selects
 * the wolf, F held walks into reach and swings, and key 1 strikes: the
 * stand-in answers with the strike's result and its cooldown (228), which
 * the hotbar slot shows greyed. The served strike's cooldown is an hour, so
 * the slot is still greyed in the frames of its picture however slowly a
 * loaded machine draws them. Where to click is read each frame on the
 * client's thread (the draw tick's window hook); what the client sent and
 * received is read off its send and receive paths. The picture goes beside
 * the other client screens. */
#include <allegro5/allegro.h>
#include <cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "combat/target.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::click;
using flow_test::rect_of;
namespace fs = std::filesystem;

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    int skills = 0;
    bool skillbook = false;
    Rect skill_row, assign_1;
    int skill_selected = -1;
    HotbarSlot slot_1{};
    float cooldown_1 = 0;
    int target = -1;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
float g_cooldown_shown = 0; /* slot 1's seconds left in a frame before the picture */
float g_cooldown_after = 0; /* and in a frame after it */

/* The served strike's cooldown: the slot's countdown runs on the frames'
 * own clock, and a loaded machine may take seconds over a frame. */
constexpr int kCooldownMs = 3600 * 1000;

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    const SkillbookUI &b = w->skillbook;
    s.skills = b.skillbook.count;
    s.skillbook = b.win_id >= 0 && n_gui_window_is_open(gui, b.win_id);
    if (s.skillbook) {
        s.skill_row = rect_of(gui, b.btn_slots[0]);
        s.assign_1 = rect_of(gui, b.btn_assign[0]);
    }
    s.skill_selected = b.selected_index;
    s.slot_1 = hotbar_ui_get_slot(&w->hotbar, 0);
    s.cooldown_1 = w->hotbar.cooldowns[0];
    s.target = target_get();
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }
std::vector<BotMsg> received(int type) { return g_wire.received(type); }
bool got(int type, size_t n = 1) { return g_wire.wait_received(type, n); }

/* An attack result of the local player's: it stands in reach of its target. */
bool swung(int me) {
    for (const BotMsg &m : received(MSG_ATTACK_RESULT))
        if (!m.ints.empty() && m.ints[0] == me) return true;
    return false;
}

/* The client's steps; `reached` names the last step done. */
void play(Driver &d, ScreenGrab &picture, std::string &reached, const LogCapture &log) {
    if (!flow_test::log_in(d, "strike-pw", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ") || !got(MSG_SKILL_LIST_SYNC)) return;
    if (!snap_until([](const Snapshot &s) { return s.skills == 2; })) return;
    reached = "entry";

    /* the skill book's Active tab: the strike, put on slot 1 */
    d.key(ALLEGRO_KEY_L, 'l');
    if (!snap_until([](const Snapshot &s) { return s.skillbook && s.skill_row.ok; })) return;
    click(d, snap().skill_row);
    if (!snap_until([](const Snapshot &s) { return s.skill_selected == 0 && s.assign_1.ok; })) return;
    click(d, snap().assign_1);
    if (!snap_until([](const Snapshot &s) {
            return s.slot_1.type == HOTBAR_SKILL && std::strcmp(s.slot_1.id, "power_strike") == 0;
        }))
        return;
    d.key(ALLEGRO_KEY_L, 'l');
    if (!snap_until([](const Snapshot &s) { return !s.skillbook; })) return;
    reached = "on the hotbar";

    /* the wolf selected, walked to with F held; in reach, key 1 */
    d.key(ALLEGRO_KEY_TAB);
    if (!snap_until([](const Snapshot &s) { return s.target >= 2048; })) return;
    d.key_down(ALLEGRO_KEY_F);
    const int me = g_world.input.entity_id;
    const bool in_reach = Driver::wait_until([&] { return swung(me); });
    d.key_up(ALLEGRO_KEY_F);
    if (!in_reach) return;
    reached = "in reach";
    d.key(ALLEGRO_KEY_1, '1');
    if (!got(MSG_SKILL_RESULT) || !got(MSG_SKILL_COOLDOWN)) return;
    /* the slot greyed by the cooldown the stand-in sent, in a frame before
     * the picture and in one after it (a countdown only falls) */
    if (!snap_until([](const Snapshot &s) {
            g_cooldown_shown = s.cooldown_1;
            return s.cooldown_1 > 0;
        }) ||
        !picture.take() || !snap_until([](const Snapshot &s) {
            g_cooldown_after = s.cooldown_1;
            return true;
        }))
        return;
    reached = "struck";
}

class WorldSkill : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        serve_own_copy();
        install_images();
    }

    /* An account made and rolled whose character learned the strike (its
     * saved skill list, written while the stand-in has it logged out). */
    void striker(const std::string &name, const std::string &pw) {
        roll_account(srv.port(), name, pw);
        GameBot bot;
        ASSERT_GE(bot_enter_world(bot, srv.port(), name, pw, false), 0);
        bot.wait_for(MSG_SKILL_LIST_SYNC);
        bot.send(MSG_DISCONNECT);
        /* the second logout's save (the roll's was the first) lands after
         * the close: an edit made before it would be written over */
        ASSERT_TRUE(Driver::wait_until([&] { return flow_test::logout_saved(srv, name, 2); }));
        const std::string known = "\"skills\":[\"stealth\"]";
        std::string text = saved_account(name, known);
        ASSERT_NE(text, "") << "the character was saved with its skills";
        text.replace(text.find(known), known.size(), "\"skills\":[\"stealth\",\"power_strike\"]");
        std::ofstream(fs::path(data) / "accounts" / (name + ".json"), std::ios::trunc) << text;
    }

    /* The served strike's cooldown set to ms. */
    void serve_strike_cooldown(int ms) {
        const fs::path file = served() / "skills" / "power_strike.json";
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        cJSON *def = cJSON_Parse(text.c_str());
        ASSERT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(def, "cooldown_ms")));
        cJSON_ReplaceItemInObject(def, "cooldown_ms", cJSON_CreateNumber(ms));
        char *out = cJSON_Print(def);
        std::ofstream(file, std::ios::trunc) << out;
        free(out);
        cJSON_Delete(def);
    }
};

TEST_F(WorldSkill, PowerStrikeFromTheHotbarHitsAndItsSlotShowsTheCooldown) {
    NoLeakCheck no_leak_check;
    move_spawn(66, 38, "e"); /* six tiles west of the pack's first wolf */
    serve_strike_cooldown(kCooldownMs);
    ASSERT_TRUE(srv.start(0, assets, data, {"--seed", "7"}));
    striker("striker", "strike-pw");
    write_screen_config(1280, 720);
    remember_login("striker");
    g_snaps.reset();
    g_cooldown_shown = g_cooldown_after = 0;
    g_wire.attach();
    ScreenGrab picture;
    std::string reached;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) { play(d, picture, reached, log); });
    g_wire.detach();
    ASSERT_EQ(reached, "struck") << flow_test::log_tail(log);
    flow_test::keep_picture(picture, "skill.png", 1280, 720);
    std::printf("skill.png written to %s\n", flow_test::pictures_dir().c_str());

    /* the strike at the selected wolf, landed, and its cooldown */
    const std::vector<BotMsg> uses = g_wire.sent(MSG_USE_SKILL);
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].strs, std::vector<std::string>{"power_strike"});
    const int wolf = uses[0].ints.back(); /* after the sequence number */
    EXPECT_GE(wolf, 2048);
    const BotMsg result = received(MSG_SKILL_RESULT).at(0);
    EXPECT_EQ(result.strs.at(0), "power_strike");
    EXPECT_EQ(result.ints.at(1), wolf);
    EXPECT_EQ(result.ints.at(2), 1) << (result.strs.size() > 1 ? result.strs[1] : "");
    const BotMsg cooldown = received(MSG_SKILL_COOLDOWN).at(0);
    EXPECT_EQ(cooldown.strs, std::vector<std::string>{"power_strike"});
    EXPECT_EQ(cooldown.ints, std::vector<int>{kCooldownMs});
    EXPECT_GT(g_cooldown_shown, 0.0f);
    EXPECT_LE(g_cooldown_shown, kCooldownMs / 1000.0f);
    EXPECT_GT(g_cooldown_after, 0.0f) << "the slot greyed through the picture";
    EXPECT_LE(g_cooldown_after, g_cooldown_shown);
}

} // namespace
