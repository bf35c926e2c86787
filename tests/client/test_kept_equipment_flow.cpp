/* What a player wears stays on across logins: the client program
 * in-process at 1280 x 800 under Xvfb against the stand-in. A new
 * character opens the bag (I), picks the Leather Cap and the Short Sword
 * and equips each; the run ends with Exit Game. The next run logs in again
 * and the character sheet shows both still equipped (the cap on the head
 * row, the sword as the melee weapon), the figure wears the cap, and
 * neither lies in the bag. What the sheet and the figure hold is read each
 * frame on the client's thread (the draw tick's window hook). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "clothes_def.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;

constexpr const char *kName = "keeper";
constexpr const char *kPassword = "pen-keeper";

struct Snapshot {
    int frames = 0;
    int me = -1;
    bool inv_visible = false;
    Rect cells[INV_UI_VISIBLE_CELLS];
    int cell_slot[INV_UI_VISIBLE_CELLS];
    InvSlot bag[INVENTORY_SLOTS];
    bool bag_synced = false;
    Rect equip;
    std::string sheet_head, sheet_melee, figure_head, figure_melee;
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;

void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    const InventoryUI &inv = w->inventory;
    s.me = w->input.entity_id;
    s.inv_visible = inv.visible;
    flow_test::snap_bag(gui, inv, s);
    for (const InvSlot &slot : inv.inventory.slots) s.bag_synced = s.bag_synced || slot.type != ITEM_NONE;
    s.equip = flow_test::rect_of(gui, inv.action_btn_equip);
    s.sheet_head = inv.equipped_clothes[CLOTHES_HEAD];
    s.sheet_melee = inv.equipped_melee;
    if (const RemoteEntity *me = entity_manager_get(w->input.entity_id)) {
        s.figure_head = me->equipped_clothes[CLOTHES_HEAD];
        s.figure_melee = me->equipped_melee;
    }
}

void take_snapshot(void *) { g_snaps.take(read_snapshot); }
Snapshot snap() { return g_snaps.get(); }
template <typename P> bool wait_snap(P pred) { return g_snaps.until(pred); }

bool in_bag(const Snapshot &s, const char *id) {
    for (const InvSlot &slot : s.bag)
        if (slot.type != ITEM_NONE && std::strcmp(slot.item_id, id) == 0) return true;
    return false;
}

/* Picks id in the open bag and presses Equip: true once the sheet shows
 * it worn (field is the sheet's copy of its slot). */
bool equip(Driver &d, const char *id, std::string Snapshot::*field) {
    if (!wait_snap([id](const Snapshot &s) { return s.inv_visible && flow_test::slot_cell(s, id) >= 0; })) return false;
    flow_test::click(d, snap().cells[flow_test::slot_cell(snap(), id)]);
    if (!wait_snap([](const Snapshot &s) { return s.equip.ok; })) return false;
    flow_test::click(d, snap().equip);
    return wait_snap([id, field](const Snapshot &s) { return s.*field == id; });
}

/* The saved character's first clothing slot and melee weapon, once the
 * stand-in has written the logout ("" each while it has not). */
void saved_gear(const std::string &data, std::string *head, std::string *melee) {
    std::ifstream in(data + "/accounts/" + kName + ".json");
    std::stringstream text;
    text << in.rdbuf();
    cJSON *root = cJSON_Parse(text.str().c_str());
    const cJSON *ch = cJSON_GetObjectItemCaseSensitive(root, "character");
    const cJSON *clothes = cJSON_GetObjectItemCaseSensitive(ch, "clothes");
    const cJSON *first = cJSON_GetArrayItem(clothes, 0);
    const cJSON *sword = cJSON_GetObjectItemCaseSensitive(ch, "melee");
    *head = cJSON_IsString(first) ? first->valuestring : "";
    *melee = cJSON_IsString(sword) ? sword->valuestring : "";
    cJSON_Delete(root);
}

TEST_F(FlowTest, EquipmentPutOnStaysOnAtTheNextLogin) {
    NoLeakCheck no_leak_check; /* a whole GL display's life, twice */
    ASSERT_NO_FATAL_FAILURE(ready_player(kName, kPassword, 1280, 800));

    std::string reached;
    {
        LogCapture log(6);
        g_snaps.reset();
        flow_test::run_driven([&](Driver &d) {
            if (!flow_test::log_in(d, kPassword, 2)) return;
            g_world.draw.hooks.windows = take_snapshot;
            if (!log.wait_for("world ready ")) return;
            d.key(ALLEGRO_KEY_I);
            if (!equip(d, "leather_cap", &Snapshot::sheet_head)) return;
            reached = "cap on";
            if (!equip(d, "short_sword", &Snapshot::sheet_melee)) return;
            reached = "sword on";
        });
        ASSERT_EQ(reached, "sword on") << flow_test::log_tail(log);
    }
    std::string head, melee;
    ASSERT_TRUE(Driver::wait_until([&] {
        saved_gear(data, &head, &melee);
        return head == "leather_cap" && melee == "short_sword";
    })) << "the stand-in saved head '" << head << "', melee '" << melee << "'";

    /* the second login: the sheet is filled from what the server sends at
     * the world's entry alone */
    Snapshot seen;
    {
        LogCapture log(6);
        g_snaps.reset();
        g_wire.attach();
        flow_test::run_driven([&](Driver &d) {
            if (!flow_test::log_in(d, kPassword, 2)) return;
            g_world.draw.hooks.windows = take_snapshot;
            if (!log.wait_for("world ready ")) return;
            d.key(ALLEGRO_KEY_I);
            /* the bag's contents, the weapons and the player's clothing all
             * came: a frame drawn after the clothing was handled */
            if (!wait_snap([](const Snapshot &s) { return s.me >= 0; })) return;
            const int me = snap().me;
            if (!Driver::wait_until([me] {
                    for (const BotMsg &m : g_wire.received(MSG_ENTITY_CLOTHING))
                        if (!m.ints.empty() && m.ints[0] == me) return true;
                    return false;
                }))
                return;
            if (!wait_snap([](const Snapshot &s) { return s.inv_visible && s.bag_synced && !s.sheet_melee.empty(); }))
                return;
            seen = snap();
            reached = "second login";
        });
        g_wire.detach();
        ASSERT_EQ(reached, "second login") << flow_test::log_tail(log);
    }
    EXPECT_EQ(seen.sheet_head, "leather_cap");
    EXPECT_EQ(seen.sheet_melee, "short_sword");
    EXPECT_EQ(seen.figure_head, "leather_cap");
    EXPECT_EQ(seen.figure_melee, "short_sword");
    EXPECT_FALSE(in_bag(seen, "leather_cap"));
    EXPECT_FALSE(in_bag(seen, "short_sword"));
}

} // namespace
