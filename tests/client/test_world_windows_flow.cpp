/* The character window, the drop pop-up, the stat window and the hotbar as
 * a person uses them: the client program in-process at its default
 * 1280 x 800 under Xvfb against the
 * stand-in (a new character with four stat points, its health lowered in
 * its file), driven by synthetic keys and clicks; the potions dropped and
 * picked up again are named over the player as they come back. Where to click is read
 * each frame on the client's own thread (the draw tick's window hook) into
 * a snapshot the driver waits on; what the client sends and receives is
 * read off its send and receive paths. Pictures of the character window,
 * the drop pop-up and the stat window go beside the world's. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "combat/combat_hud.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "entity/ground_items.h"

namespace {

using flow_test::click;
using flow_test::count_in;
using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::rect_of;
namespace fs = std::filesystem;

/* What the driver clicks on, taken on the client's thread every frame. */
struct Snapshot {
    int frames = 0;
    int me = -1; /* the local player's entity */
    bool inv_visible = false, drop_visible = false, stat_visible = false;
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    Rect drop, equip, use, assign[HOTBAR_SLOTS], text, popup_drop, stat_plus[6], stat_confirm;
    char melee_row[128] = "";
    InvSlot bag[INVENTORY_SLOTS];
    bool ground_ok = false;
    float ground_x = 0, ground_y = 0;
    std::string picked; /* the last "Picked up ..." floated over the player, "" none yet */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
std::string g_picked; /* the last "Picked up ..." floated; the client's thread only */
flow_test::WireLog g_wire;

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    s.me = w->input.entity_id;
    const InventoryUI &ui = w->inventory;
    s.inv_visible = ui.visible;
    s.drop_visible = ui.drop_dialog_visible && ui.drop_dialog_win_id >= 0;
    s.stat_visible = w->stat_ui.visible;
    for (int k = 0; k < INV_UI_VISIBLE_CELLS; k++) {
        s.cells[k] = rect_of(gui, ui.grid_btn[k]);
        const int i = ui.scroll_offset * INV_UI_COLUMNS + k;
        s.cell_slot[k] = i < ui.display_len ? ui.row_to_slot[i] : -1;
    }
    s.drop = rect_of(gui, ui.action_btn_drop);
    s.equip = rect_of(gui, ui.action_btn_equip);
    s.use = rect_of(gui, ui.action_btn_use);
    for (int n = 0; n < HOTBAR_SLOTS; n++) s.assign[n] = rect_of(gui, ui.btn_assign[n]);
    s.text = flow_test::widget_in(gui, ui.drop_dialog_win_id, nullptr);
    s.popup_drop = flow_test::widget_in(gui, ui.drop_dialog_win_id, "Drop");
    for (int i = 0; i < 6; i++) s.stat_plus[i] = rect_of(gui, w->stat_ui.btn_plus[i]);
    s.stat_confirm = rect_of(gui, w->stat_ui.btn_confirm);
    inventory_ui_equip_row_text(&ui, 0, s.melee_row, sizeof(s.melee_row));
    std::memcpy(s.bag, ui.inventory.slots, sizeof(s.bag));
    /* kept from the frame that showed it: the text floats a moment only,
     * and the driver may look a few frames later */
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (const CombatHudTextView v = combat_hud_float_view(i); v.active && std::strncmp(v.text, "Picked up", 9) == 0)
            g_picked = v.text;
    s.picked = g_picked;
    int n = 0;
    const ClientGroundItem *items = ground_item_render_get_all(&n);
    for (int i = 0; i < n && !s.ground_ok; i++) {
        if (!items[i].active) continue;
        flow_test::screen_of(w, items[i].wx, items[i].wy, items[i].wz, &s.ground_x, &s.ground_y);
        s.ground_ok = true;
    }
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
/* Waits for a frame drawn after the call whose snapshot satisfies pred. */
template <typename P> bool wait_snap(P pred) { return g_snaps.until(pred); }
int slot_cell(const Snapshot &s, const char *id) { return flow_test::slot_cell(s, id); }
std::vector<BotMsg> received(int type) { return g_wire.received(type); }
std::vector<BotMsg> sent(int type) { return g_wire.sent(type); }
bool wait_received(int type, size_t n) { return g_wire.wait_received(type, n); }

struct Pictures {
    ScreenGrab inventory, drop, stat;
};

/* The player's session, step by step; `reached` names the last step. */
void play(Driver &d, Pictures &p, std::string &reached, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-knight", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return; /* the gate passes */
    reached = "world";

    d.key(ALLEGRO_KEY_I);
    if (!wait_snap([](const Snapshot &s) { return s.inv_visible && slot_cell(s, "short_sword") >= 0; })) return;
    if (!Driver::wait_frames(3)) return;
    p.inventory.take();
    reached = "inventory";

    /* a potion drunk first, and one put on hotbar slot 3 */
    click(d, snap().cells[slot_cell(snap(), "red_potion")]);
    if (!wait_snap([](const Snapshot &s) { return s.use.ok && s.assign[2].ok; })) return;
    click(d, snap().assign[2]);
    if (!Driver::wait_frames(2)) return;
    click(d, snap().use);
    if (!wait_received(MSG_USE_POTION_ACK, 1)) return;
    reached = "drank";

    /* the short sword into the hand */
    click(d, snap().cells[slot_cell(snap(), "short_sword")]);
    if (!wait_snap([](const Snapshot &s) { return s.equip.ok; })) return;
    click(d, snap().equip);
    if (!wait_snap([](const Snapshot &s) { return std::strncmp(s.melee_row, "* Melee: Short Sword", 20) == 0; })) return;
    reached = "wielded";

    /* three of the five potions on the ground */
    click(d, snap().cells[slot_cell(snap(), "red_potion")]);
    if (!wait_snap([](const Snapshot &s) { return s.drop.ok; })) return;
    click(d, snap().drop);
    if (!wait_snap([](const Snapshot &s) { return s.drop_visible && s.text.ok && s.popup_drop.ok; })) return;
    if (!Driver::wait_frames(3)) return;
    p.drop.take();
    click(d, snap().text);
    d.key(ALLEGRO_KEY_END);
    d.key(ALLEGRO_KEY_BACKSPACE, 8);
    d.type("3");
    if (!Driver::wait_frames(2)) return;
    click(d, snap().popup_drop);
    if (!wait_snap([](const Snapshot &s) { return s.ground_ok && !s.drop_visible; })) return;
    reached = "dropped";

    /* the potions back from the ground: first the bag's own window away */
    d.key(ALLEGRO_KEY_I);
    if (!wait_snap([](const Snapshot &s) { return !s.inv_visible; })) return;
    d.click((int)snap().ground_x, (int)snap().ground_y);
    if (!wait_received(MSG_ITEM_PICKUP_ACK, 1)) return;
    reached = "picked up";
    /* and the player reads what came back into the bag */
    if (!wait_snap([](const Snapshot &s) { return s.picked == "Picked up Red Potion x3"; })) return;
    reached = "told the pickup";


    /* four points placed, a picture, then Confirm */
    d.key(ALLEGRO_KEY_P);
    if (!wait_snap([](const Snapshot &s) { return s.stat_visible && s.stat_plus[0].ok; })) return;
    const int stats[4] = {0, 0, 2, 4};
    for (int st : stats) {
        click(d, snap().stat_plus[st]);
        if (!Driver::wait_frames(2)) return;
    }
    if (!Driver::wait_frames(3)) return;
    p.stat.take();
    click(d, snap().stat_confirm);
    if (!wait_received(MSG_STAT_ASSIGN_ACK, 4)) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, CharacterWindowsAsAPlayerUsesThem) {
    NoLeakCheck no_leak_check;
    /* no regeneration: on a loaded machine the steps before the potion can
     * outlast the wound, and a potion at full health is refused */
    ASSERT_TRUE(srv.start(0, assets, data, {"--start-points", "4", "--regen-percent", "0"}));
    /* a character made in the world once, then wounded in its file */
    ASSERT_NO_FATAL_FAILURE(save_new_character("knight", "pen-knight"));
    ASSERT_TRUE(flow_test::edit_saved_character(srv, data, "knight", [](cJSON *ch) {
        cJSON_ReplaceItemInObject(ch, "hp", cJSON_CreateNumber(10));
    })) << "the character was never saved";

    install_images();
    write_screen_config(1280, 800);
    remember_login("knight");
    g_snaps.reset();
    g_wire.attach();

    Pictures pics;
    std::string reached;
    LogCapture log(6);
    flow_test::run_driven([&pics, &reached, &log](Driver &d) { play(d, pics, reached, log); });
    g_wire.detach();
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);

    /* the pictures, beside the world's */
    const struct {
        const char *name;
        ScreenGrab *grab;
    } shots[] = {{"inventory.png", &pics.inventory}, {"drop_amount.png", &pics.drop}, {"stat_window.png", &pics.stat}};
    for (const auto &s : shots) flow_test::keep_picture(*s.grab, s.name, 1280, 800);
    std::printf("character window pictures written to %s\n", flow_test::pictures_dir().c_str());

    const int me = snap().me;
    ASSERT_GE(me, 0);
    /* the kit */
    const std::vector<BotMsg> bags = received(MSG_INVENTORY_SYNC);
    ASSERT_GE(bags.size(), 5u);
    EXPECT_EQ(count_in(bags[0], "short_sword"), 1);
    EXPECT_EQ(count_in(bags[0], "red_potion"), 5);
    EXPECT_EQ(count_in(bags[0], "wood_arrow"), 23);
    EXPECT_EQ(count_in(bags[0], "gold"), 50);
    /* the sword: 103 ok, the local 104, a bag without it */
    const std::vector<BotMsg> wield = received(MSG_EQUIP_WEAPON_ACK);
    ASSERT_EQ(wield.size(), 1u);
    EXPECT_EQ(wield[0].ints, std::vector<int>{1});
    bool mine = false;
    for (const BotMsg &m : received(MSG_ENTITY_EQUIPMENT))
        mine |= m.ints.at(0) == me && m.strs.at(0) == "short_sword";
    EXPECT_TRUE(mine);
    EXPECT_EQ(count_in(bags[1], "red_potion"), 4) << "one drunk";
    EXPECT_EQ(count_in(bags[2], "short_sword"), 0);
    /* the drop of three: 99, a bag with one, the ground item in 100 */
    const std::vector<BotMsg> drops = sent(MSG_ITEM_DROP);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].ints.at(2), 3);
    ASSERT_EQ(received(MSG_ITEM_DROP_ACK).size(), 1u);
    EXPECT_EQ(count_in(bags[3], "red_potion"), 1);
    bool on_ground = false;
    for (const BotMsg &m : received(MSG_GROUND_ITEMS)) on_ground |= !m.ints.empty() && m.ints[0] == 1;
    EXPECT_TRUE(on_ground);
    /* picked up again */
    EXPECT_EQ(received(MSG_ITEM_PICKUP_ACK).at(0).ints, (std::vector<int>{1, ITEM_POTION, 3}));
    EXPECT_EQ(count_in(bags[4], "red_potion"), 4);
    /* the potion: 109 ok and more health in 114 */
    EXPECT_EQ(received(MSG_USE_POTION_ACK).at(0).ints.at(0), 1);
    /* the potion healed what it says, up to its 25, and the told health rose
     * by it at once */
    const BotMsg potion = received(MSG_USE_POTION_ACK).at(0);
    const int gained = potion.ints.at(1);
    EXPECT_GT(gained, 0);
    EXPECT_LE(gained, 25);
    std::vector<int> health;
    for (const BotMsg &m : received(MSG_ENTITY_COMBAT_STATE))
        if (m.ints.at(0) == me) health.push_back(m.ints.at(1));
    ASSERT_GE(health.size(), 2u);
    EXPECT_EQ(health[0], 10) << "as the file left it";
    int rises = 0;
    for (size_t k = 1; k < health.size(); k++) rises += health[k] - health[k - 1] >= gained;
    EXPECT_GE(rises, 1) << "a red potion's " << gained << " more";
    /* four points, each answered, and the last sync with none left */
    const std::vector<BotMsg> acks = received(MSG_STAT_ASSIGN_ACK);
    ASSERT_GE(acks.size(), 4u);
    for (int k = 0; k < 4; k++) EXPECT_EQ(acks[k].ints.at(0), 1) << k;
    EXPECT_EQ(received(MSG_PLAYER_STATS_SYNC).back().ints.at(3), 0);
    /* the hotbar slot, told to the server */
    const std::vector<BotMsg> slots = sent(MSG_HOTBAR_UPDATE);
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(std::vector<int>(slots.back().ints.begin() + 1, slots.back().ints.end()),
              (std::vector<int>{2, HOTBAR_POTION}));

    /* a fifth point is refused with a key; the slot comes back at the next login */
    GameBot bot;
    ASSERT_GE(bot_enter_world(bot, srv.port(), "knight", "pen-knight", false), 0);
    const BotMsg book = bot.wait_for(MSG_SPELLBOOK_SYNC);
    ASSERT_EQ(book.ints.size(), 10u);
    EXPECT_EQ(book.ints[3], HOTBAR_POTION);
    EXPECT_EQ(book.strs.at(book.ints[0] + 2), "red_potion");
    bot.send(MSG_STAT_ASSIGN, {1});
    const BotMsg fifth = bot.wait_for(MSG_STAT_ASSIGN_ACK);
    EXPECT_EQ(fifth.ints.at(0), 0);
    EXPECT_EQ(fifth.strs, (std::vector<std::string>{"server.stat.no_points"}));
}
