/* The inventory and character window on a headless GUI context: the bag
 * grid and its texts, the requests of every pending field read off the send
 * path, and the server's replies as the dispatch routes them to the
 * windows. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/sfx.h"
#include "books.h"
#include "core/server_view.h"
#include "ui/inventory_ui.h"
#include "msg_types.h"
#include "net/server_dispatch.h"
#include "skill_def.h"
#include "ui/stat_ui.h"
#include "window_fixture.h"
#include "net/world_services.h"
#include "world_windows.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::last_notice;

// Fixture with a real inventory window and hotbar on the base fixture's GUI. Tests write the bag
// and the window's fields directly, then open the window, submit its pending requests or feed it
// server messages, and compare fields, label texts and what landed in g_sent.
class InventoryWindow : public window_test::WindowTest {
  protected:
    // The base goes first, since both windows are built on its gui and font. g_server_view is
    // global and one test lowers its max_level, so it goes back to the defaults before each test.
    void SetUp() override {
        WindowTest::SetUp();
        server_view_init_defaults(&g_server_view);
        inventory_ui_init(&ui, gui, font, 1920, 1080);
        hotbar_ui_init(&hb, gui, font, 1920, 1080);
        inventory_ui_set_hotbar_ref(&ui, &hb);
    }
    // Reverse order of the set-up: the route goes first so that no message can reach a window
    // being destroyed, and the base, which the windows are built on, goes last.
    void TearDown() override {
        world_windows_install(nullptr);
        inventory_ui_destroy(&ui);
        hotbar_ui_destroy(&hb);
        WindowTest::TearDown();
    }
    // Writes the slot alone, past the capacity rules and without touching display_count or gold,
    // so call it before the toggle that builds the grid. The slot must lie inside the array; an
    // overlong id is cut to the field.
    void put(int slot, ItemType type, const char *id, int count) {
        InvSlot &s = ui.inventory.slots[slot];
        s.type = type;
        std::snprintf(s.item_id, sizeof(s.item_id), "%s", id);
        s.stack_count = count;
    }
    /* Widgets of the built window by kind. */
    int count_cells(InvCellKind kind) {
        // The cell count comes from the window and not from the bag's capacity, because the grid
        // also has locked cells beyond it.
        int cells = 0;
        inventory_ui_grid_size(&ui, &cells, nullptr);
        int n = 0;
        for (int i = 0; i < cells; i++) n += inventory_ui_cell_kind(&ui, i) == kind;
        return n;
    }
    int built_buttons() {
        int n = 0;
        // A negative id marks a cell for which no button was built.
        for (int id : ui.grid_btn) n += id >= 0;
        return n;
    }
    /* One server message through the dispatch, as the logic tick hands it. */
    void from_server(int type, std::vector<int> ints, std::vector<std::string> strs = {}) {
        // The type must be the first int, ahead of the payload. The strings are handed over in
        // their own order after the ints. An ASSERT failing in here leaves only this helper, not
        // the test that called it.
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        add_int_to_msg(m, type);
        for (int v : ints) add_int_to_msg(m, v);
        for (const std::string &s : strs) add_strdup_to_msg(m, s.c_str());
        NETWORK *none = nullptr;
        // The 1 is the local player's entity id: equipment sent for entity 1 fills the window, the
        // same message for 7 does not. The connection is null, so only messages that need no
        // answer on it belong here.
        dispatch_server_message(&none, nullptr, 1, make_str_from_msg(m), 1.0);
        delete_msg(&m);
    }
    InventoryUI ui;
    HotbarUI hb;
};

TEST_F(InventoryWindow, TwentySlotsWithThreeItemsShowEmptyAndLockedCells) {
    put(0, ITEM_WEAPON, "short_sword", 1);
    put(4, ITEM_POTION, "red_potion", 5);
    put(9, ITEM_MONEY, "gold", 50);
    inventory_ui_toggle(&ui);
    // Only filled slots count here, while the grid shows the whole capacity: 3 items and 17 empty
    // cells make the 20 slots, and 5 locked cells fill the grid up to 25.
    EXPECT_EQ(ui.display_count, 3);
    EXPECT_EQ(count_cells(INV_CELL_ITEM), 3);
    EXPECT_EQ(count_cells(INV_CELL_EMPTY), 17);
    EXPECT_EQ(count_cells(INV_CELL_LOCKED), 5);
    EXPECT_EQ(built_buttons(), 20) << "item and empty cells are buttons, locked ones are not";
    // All 25 cells fit the window at once, so there is no scrollbar, and -1 stands for that.
    EXPECT_EQ(ui.scrollbar_id, -1);
    /* items are shown compacted in slot order */
    EXPECT_EQ(ui.row_to_slot[1], 4);
    // Labels go by the displayed row, not by the slot: row 1 is slot 4 and row 2 is slot 9. A
    // potion stack reads with an x before its count, money as the bare number.
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.grid_lbl[1]), "x5");
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.grid_lbl[2]), "50");
}

TEST_F(InventoryWindow, AFullBagScrollsTwentyRowsAndClampsTheOffset) {
    inventory_set_capacity(&ui.inventory, 100);
    // Every slot is filled, so the 20 rows expected below are 100 slots at five to a row.
    for (int i = 0; i < 100; i++) put(i, ITEM_ARROW, "wood_arrow", 1);
    inventory_ui_toggle(&ui);
    int cells = 0, rows = 0;
    inventory_ui_grid_size(&ui, &cells, &rows);
    EXPECT_EQ(rows, 20);
    EXPECT_GE(ui.scrollbar_id, 0);
    ui.scroll_offset = 99;
    // A resize is what brings a stale offset back into range. With 20 rows and five of them in
    // view the last valid offset is 20 - 5 = 15, so 99 becomes 15.
    inventory_ui_resize(&ui, 1920, 1080);
    EXPECT_EQ(ui.scroll_offset, 15);
}

TEST_F(InventoryWindow, NamesInACellBreakAtABlankOrCutWithADot) {
    const struct {
        const char *name, *l1, *l2;
    } cases[] = {{"Iron Sword", "Iron", "Sword"},
                 {"Longbowman", "Longbowma", "n"},
                 {"Ash Staffofwonders", "Ash", "Staffofw."},
                 {"Dagger", "Dagger", ""}};
    for (const auto &c : cases) {
        char l1[INV_UI_NAME_BYTES], l2[INV_UI_NAME_BYTES];
        // The 78 is the width to fit, measured with the font, so the expected cuts depend on both.
        // A first word that is too long runs on into the second line without a mark; only text
        // that overflows the second line is cut and gets the dot. A short name leaves the second
        // line empty.
        inventory_ui_name_lines(font, c.name, 78, l1, l2);
        EXPECT_STREQ(l1, c.l1) << c.name;
        EXPECT_STREQ(l2, c.l2) << c.name;
    }
}

TEST_F(InventoryWindow, LeftPanelLinesReadTheQuiverRebirthsAndTheCap) {
    put(3, ITEM_ARROW, "wood_arrow", 23);
    std::snprintf(ui.equipped_arrow, sizeof(ui.equipped_arrow), "wood_arrow");
    char buf[128];
    // Row 9 is the quiver. equipped_arrow gives only the kind, and the 23 is looked up in the bag,
    // which is why clearing slot 3 below is enough to make the row read empty.
    inventory_ui_equip_row_text(&ui, 9, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Quiver: Wooden Arrow x23");
    /* the last arrow shot: the quiver names the kind the server still
     * holds, yet nothing is in it, and it reads so */
    ui.inventory.slots[3] = InvSlot{};
    inventory_ui_equip_row_text(&ui, 9, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Quiver: [empty]");
    std::snprintf(ui.equipped_melee, sizeof(ui.equipped_melee), "short_sword");
    inventory_ui_equip_row_text(&ui, 0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "* Melee: Short Sword");
    inventory_ui_equip_row_text(&ui, 2, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Head: [empty]");
    ui.level = 5;
    ui.rebirth_count = 2;
    inventory_ui_level_text(&ui, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Level 5  [R2]");
    ui.xp = 1234;
    ui.xp_next = 2000;
    inventory_ui_xp_text(&ui, buf, sizeof(buf));
    EXPECT_STREQ(buf, "XP: 1234 / 2000");
    // The cap now equals the level of 5 set above, so there is no next level to count towards and
    // the text drops xp_next although it still holds 2000.
    g_server_view.max_level = 5;
    inventory_ui_xp_text(&ui, buf, sizeof(buf));
    EXPECT_STREQ(buf, "XP: 1234 (MAX)");
}

/* ---- requests ---- */

struct RequestCase {
    const char *name;
    int selected;                 /* selection before the pass */
    // A plain function pointer, so the lambdas in the table must capture nothing and get the
    // window as their argument.
    void (*mark)(InventoryUI *);  /* the pending field(s) a callback sets */
    int type;                     /* expected request, 0 for none */
    // The ints after the type, in the order sent. Requests without any, such as the rebirth,
    // compare with an empty list.
    std::vector<int> payload;
};

// The cases run one after the other on the same window and bag. Submitting leaves the stacks alone
// until the server answers: after "drop 3 of 5" the next case still finds 5. A drop count of 0 or
// above the stack means the whole stack, and a -1 in the slot's place takes the item off. A slot
// whose type does not suit the request sends nothing, yet uses the request up.
TEST_F(InventoryWindow, EachPendingFieldSendsItsRequestOnce) {
    put(0, ITEM_WEAPON, "short_sword", 1);
    put(1, ITEM_POTION, "red_potion", 5);
    put(2, ITEM_SCROLL, "scroll_of_strength", 1);
    put(3, ITEM_ARROW, "wood_arrow", 23);
    put(4, ITEM_CLOTHES, "leather_cap", 1);
    const RequestCase cases[] = {
        {"drop 3 of 5", 1, [](InventoryUI *u) { u->pending_drop = 1, u->pending_drop_count = 3; }, MSG_ITEM_DROP, {1, 3}},
        {"drop 0 of 5", 1, [](InventoryUI *u) { u->pending_drop = 1, u->pending_drop_count = 0; }, MSG_ITEM_DROP, {1, 5}},
        {"drop 9 of 5", 1, [](InventoryUI *u) { u->pending_drop = 1, u->pending_drop_count = 9; }, MSG_ITEM_DROP, {1, 5}},
        {"wield", 0, [](InventoryUI *u) { u->pending_equip = 1; }, MSG_EQUIP_WEAPON, {0}},
        {"unwield", -1, [](InventoryUI *u) { u->pending_unequip_weapon = 1; }, MSG_EQUIP_WEAPON, {-1}},
        {"quiver", 3, [](InventoryUI *u) { u->pending_equip_arrow = 1; }, MSG_EQUIP_ARROW, {3}},
        {"empty quiver", -1, [](InventoryUI *u) { u->pending_unequip_arrow = 1; }, MSG_EQUIP_ARROW, {-1}},
        {"wear", 4, [](InventoryUI *u) { u->pending_equip_clothes = 1; }, MSG_EQUIP_CLOTHES, {4, 0}},
        {"take off", -1, [](InventoryUI *u) { u->pending_unequip_clothes_left = 3; }, MSG_EQUIP_CLOTHES, {-1, 3}},
        {"drink", 1, [](InventoryUI *u) { u->pending_use_potion = 1; }, MSG_USE_POTION, {1}},
        {"read", 2, [](InventoryUI *u) { u->pending_use_scroll = 1; }, MSG_USE_SCROLL, {2}},
        {"stat point", -1, [](InventoryUI *u) { u->pending_stat_assign = 4, u->dist_points = 1; }, MSG_STAT_ASSIGN, {4}},
        {"stat point, none left", -1, [](InventoryUI *u) { u->pending_stat_assign = 4, u->dist_points = 0; }, 0, {}},
        {"rebirth", -1, [](InventoryUI *u) { u->pending_rebirth = 1; }, MSG_REBIRTH_REQUEST, {}},
        {"drink a scroll", 2, [](InventoryUI *u) { u->pending_use_potion = 1; }, 0, {}},
        {"wield a potion", 1, [](InventoryUI *u) { u->pending_equip = 1; }, 0, {}},
    };
    for (const RequestCase &c : cases) {
        g_sent.clear();
        // Set anew for each case, because the submit of the case before has ended the selection.
        ui.selected_slot = c.selected;
        c.mark(&ui);
        inventory_ui_submit(&ui, q.netw());
        if (c.type == 0) {
            EXPECT_TRUE(g_sent.empty()) << c.name;
        } else {
            // Fatal, since the next two checks index the first message.
            ASSERT_EQ(g_sent.size(), 1u) << c.name;
            EXPECT_EQ(g_sent[0].type, c.type) << c.name;
            EXPECT_EQ(fields(g_sent[0]), c.payload) << c.name;
        }
        /* the request is gone either way, and a slot request ends the selection */
        g_sent.clear();
        // No field is marked again before this second pass, so anything sent now comes from a
        // pending field the first pass left set.
        inventory_ui_submit(&ui, q.netw());
        EXPECT_TRUE(g_sent.empty()) << c.name << ": sent twice";
        // Cases that start at -1 have no selection to end.
        if (c.selected >= 0) {
            EXPECT_EQ(ui.selected_slot, -1) << c.name;
        }
    }
}

/* A "+" clicked after the last point went (the button was built before)
 * sends nothing and says why. */
TEST_F(InventoryWindow, AStatPointWithNoneLeftSaysWhy) {
    ui.dist_points = 0;
    ui.pending_stat_assign = 1;
    inventory_ui_submit(&ui, q.netw());
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(window_test::last_notice(), "No unspent points: you gain more with every level.");
}

TEST_F(InventoryWindow, ADropWaitingForASelectionHoldsBackTheWeaponEquip) {
    put(0, ITEM_WEAPON, "short_sword", 1);
    ui.selected_slot = -1;
    // A drop without a selected slot stays pending and ends the pass there, so the equip and
    // potion requests behind it wait too. Nothing is sent and the fields keep their values.
    ui.pending_drop = 1;
    ui.pending_equip = 1;
    ui.pending_use_potion = 1;
    inventory_ui_submit(&ui, q.netw());
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(ui.pending_drop, 1);
    EXPECT_EQ(ui.pending_equip, 1);
    ui.selected_slot = 0;
    ui.pending_drop = 0;
    inventory_ui_submit(&ui, q.netw());
    // One message only, although a potion request was set as well: slot 0 holds a weapon, and a
    // potion request on another type sends nothing.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_EQUIP_WEAPON);
}

/* ---- replies, through the dispatch ---- */

class InventoryReplies : public InventoryWindow {
  protected:
    // The base must run first: it sets up ui and hb, and the route installed below points at them
    // and at stat. All of them are members of the fixture, so they outlive the route, which the
    // base's TearDown takes out.
    void SetUp() override {
        InventoryWindow::SetUp();
        stat_ui_init(&stat, gui, 1920, 1080);
        windows = WorldWindows{&ui, &stat, &hb};
        world_windows_install(&windows);
        sfx_init(); /* the sounds played land in its cache (no audio add-on: nothing is heard) */
    }
    void TearDown() override {
        sfx_shutdown();
        InventoryWindow::TearDown();
    }
    StatUI stat;
    WorldWindows windows;
};

TEST_F(InventoryReplies, InventorySyncKeepsValidEntriesAndTheGold) {
    /* capacity, count, then slot, type, count per entry; ids in their list */
    from_server(MSG_INVENTORY_SYNC, {30, 5, 0, ITEM_WEAPON, 1, -1, ITEM_POTION, 2, 100, ITEM_POTION, 3, 7, ITEM_MONEY,
                                     75, 8, ITEM_POTION, 4},
                {"short_sword", "red_potion", "red_potion", "gold"});
    // Of the five entries two survive: slots -1 and 100 are out of range and slot 8 has no fifth
    // id. Ids pair with entries by position, the refused ones included, so "gold" is the fourth id
    // for the fourth entry, slot 7.
    EXPECT_EQ(ui.inventory.capacity, 30);
    EXPECT_EQ(ui.inventory.slots[0].type, ITEM_WEAPON);
    EXPECT_EQ(ui.inventory.slots[7].stack_count, 75);
    EXPECT_EQ(ui.inventory.slots[8].type, ITEM_NONE) << "an entry without an id";
    EXPECT_EQ(ui.display_count, 2);
    EXPECT_EQ(ui.gold, 75);
    // The capacity is clamped to 20 to 100 whatever the server says: 5 becomes 20, and 150 below
    // becomes 100.
    from_server(MSG_INVENTORY_SYNC, {5, 0});
    EXPECT_EQ(ui.inventory.capacity, 20);
    from_server(MSG_INVENTORY_SYNC, {150, 0});
    EXPECT_EQ(ui.inventory.capacity, 100);
}

TEST_F(InventoryReplies, ClothesAnswersWearValidSlotsOnly) {
    // The ints are success and worn slot, the strings the refusal's reason and the item id.
    from_server(MSG_EQUIP_CLOTHES_ACK, {1, 3}, {"", "boots"});
    EXPECT_STREQ(ui.equipped_clothes[3], "boots");
    from_server(MSG_EQUIP_CLOTHES_ACK, {1, 7}, {"", "cape"});
    // Slot 7 is past the last worn slot. Each slot is looked at, so the cape must not have landed
    // in a neighbouring one either.
    for (const auto &c : ui.equipped_clothes) EXPECT_STRNE(c, "cape");
    // Success with an empty id is how the server reports a slot as taken off.
    from_server(MSG_EQUIP_CLOTHES_ACK, {1, 3}, {"", ""});
    EXPECT_STREQ(ui.equipped_clothes[3], "");
}

TEST_F(InventoryReplies, RefusalsShowTheReasonAsWrittenOrTheDefault) {
    // An empty reason and a missing one both fall back to the default of that message type. The
    // "%n%s" row keeps the server's text from being used as a format: it must come out letter for
    // letter.
    const struct {
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char *want;
    } cases[] = {
        {MSG_EQUIP_WEAPON_ACK, {0}, {"Too heavy", ""}, "Too heavy"},
        {MSG_EQUIP_WEAPON_ACK, {0}, {"", ""}, "Cannot equip"},
        {MSG_EQUIP_WEAPON_ACK, {0}, {"%n%s", ""}, "%n%s"},
        {MSG_EQUIP_CLOTHES_ACK, {0, 2}, {"", ""}, "Cannot equip"},
        {MSG_USE_POTION_ACK, {0, 0}, {"", ""}, "Cannot use potion"},
        {MSG_USE_SCROLL_ACK, {0, 0}, {"", ""}, "Cannot use scroll"},
        {MSG_EQUIP_ARROW_ACK, {0}, {""}, "Cannot equip arrow"},
        {MSG_ITEM_PICKUP_ACK, {-1}, {"Your bag is full"}, "Your bag is full"},
        {MSG_ITEM_PICKUP_ACK, {-1}, {}, "Pickup failed"},
        {MSG_ITEM_DROP_ACK, {3, 0}, {"The ground here is full"}, "The ground here is full"},
        {MSG_ITEM_DROP_ACK, {3, 0}, {}, "Cannot drop that"},
    };
    for (const auto &c : cases) {
        // Two neighbouring rows can expect the same text, so the notice of the row before has to
        // go or it could pass for this one's.
        combat_hud_clear_texts();
        from_server(c.type, c.ints, c.strs);
        EXPECT_EQ(last_notice(), c.want) << c.type;
    }
    // Checked once after the loop: the cache started empty in SetUp and nothing resets it in
    // between, so 0 covers every row.
    EXPECT_EQ(sfx_cache()->count, 0) << "a refusal plays no sound";
}

TEST_F(InventoryReplies, SuccessesPlayTheirItemSounds) {
    const struct {
        int type;
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char *sound;
    } cases[] = {
        {MSG_ITEM_PICKUP_ACK, {1}, {}, "sounds/default_pickup.ogg"},
        {MSG_USE_POTION_ACK, {1, 25}, {"", "red_potion"}, "sounds/default_potion.ogg"},
        {MSG_USE_SCROLL_ACK, {1, 1}, {"", "scroll_of_strength"}, "sounds/default_spell.ogg"},
    };
    for (const auto &c : cases) {
        // Restarting empties the cache, so the single entry found below was played by this case
        // and not by an earlier one.
        sfx_shutdown();
        sfx_init();
        from_server(c.type, c.ints, c.strs);
        ASSERT_EQ(sfx_cache()->count, 1) << c.type;
        EXPECT_STREQ(sfx_cache()->entries[0].path, c.sound);
    }
    // The texts are not cleared between the cases, so this covers all three. The pickup among them
    // names no item and therefore stays silent.
    EXPECT_EQ(last_notice(), "");
}

/* A pickup's answer names what went into the bag: the player reads it over
 * its figure, with the count for more than one; an answer naming nothing
 * (a party's roll begun) says nothing. */
TEST_F(InventoryReplies, APickupSaysWhatWentIntoTheBag) {
    const struct {
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char *want;
    } cases[] = {
        {{1, ITEM_MONEY, 15}, {"gold"}, "Picked up Gold x15"},
        {{1, ITEM_WEAPON, 1}, {"no_such_blade"}, "Picked up no_such_blade"},
        {{1, 42, 2}, {"odd_thing"}, "Picked up odd_thing x2"},
        {{1}, {}, ""},
    };
    for (const auto &c : cases) {
        combat_hud_clear_texts();
        // The ints are success, type and count, and a count of 1 is left out of the text. An id
        // with no known item is shown as it came, and so is one with an unknown type such as 42.
        from_server(MSG_ITEM_PICKUP_ACK, c.ints, c.strs);
        EXPECT_EQ(last_notice(), c.want) << (c.strs.empty() ? "nothing named" : c.strs[0]);
    }
}

TEST_F(InventoryReplies, TheLocalPlayersEquipmentFillsTheWindow) {
    // Entity 7 is spawned first so that its equipment belongs to a known player: the window must
    // ignore it for not being the local one, not for being unknown.
    WireMsg spawn(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 7, 3, 3, 0); });
    entity_manager_handle_spawn(spawn.get(), 1.0);
    from_server(MSG_ENTITY_EQUIPMENT, {7, 1}, {"short_sword", "short_bow", "wood_arrow"});
    EXPECT_STREQ(ui.equipped_melee, "") << "another player's equipment";
    from_server(MSG_ENTITY_EQUIPMENT, {1, 1}, {"short_sword", "short_bow", "wood_arrow"});
    EXPECT_STREQ(ui.equipped_melee, "short_sword");
    EXPECT_STREQ(ui.equipped_ranged, "short_bow");
    EXPECT_STREQ(ui.equipped_arrow, "wood_arrow");
    EXPECT_EQ(ui.active_weapon_ranged, 1);
    // A success with an empty id empties the quiver, as with the clothes.
    from_server(MSG_EQUIP_ARROW_ACK, {1}, {""});
    EXPECT_STREQ(ui.equipped_arrow, "");
}

TEST_F(InventoryReplies, StatAnswersAndSyncsReachBothWindowsAndTheHud) {
    /* 179: level, xp, next, points, base, bonus, rebirths, rebirth bonus */
    from_server(MSG_PLAYER_STATS_SYNC, {4, 300, 500, 2, 10, 10, 12, 10, 10, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    // The 23 ints are four single values, six base stats, six bonus stats, the rebirth count and
    // six rebirth bonuses. Index 1 is dex and index 2 is con, so the 12 is con's base and the
    // first 1 after the base stats is dex's bonus.
    EXPECT_EQ(ui.level, 4);
    EXPECT_EQ(ui.dist_points, 2);
    EXPECT_EQ(ui.bonus_stats.dex, 1);
    EXPECT_EQ(ui.rebirth_count, 1);
    EXPECT_EQ(stat.dist_points, 2);
    EXPECT_EQ(stat.base_stats.con, 12);
    EXPECT_EQ(combat_hud_progress().level, 4);
    /* 178: success, stat, new total, remaining */
    from_server(MSG_STAT_ASSIGN_ACK, {1, 1, 12, 1}, {""});
    // The answer carries the stat's new total, not the bonus, which is worked back from it: 12
    // less the base of 10 gives 2.
    EXPECT_EQ(ui.bonus_stats.dex, 2);
    EXPECT_EQ(ui.dist_points, 1);
    EXPECT_EQ(stat.bonus_stats.dex, 2);
    EXPECT_EQ(stat.dist_points, 1);
    from_server(MSG_STAT_ASSIGN_ACK, {0, 1, 12, 0}, {"server.stat.no_points"});
    EXPECT_EQ(last_notice(), "server.stat.no_points");
    combat_hud_clear_texts();
    // A refusal may be as short as its 0; the missing reason gives the default text.
    from_server(MSG_STAT_ASSIGN_ACK, {0}, {});
    EXPECT_EQ(last_notice(), "No stat points");
    /* 176: gained, xp, next, level, points */
    from_server(MSG_XP_GAIN, {20, 320, 500, 4, 3});
    EXPECT_EQ(ui.xp, 320);
    EXPECT_EQ(ui.dist_points, 3);
    EXPECT_EQ(stat.dist_points, 3);
    EXPECT_EQ(combat_hud_progress().xp, 320);
}

/* A shown label of window win whose text is text. */
bool shows_label(N_GUI_CTX *gui, int win, const std::string &text) {
    // A window that is not open gives false as well, so a caller expecting the label to be absent
    // has to check the window's id first.
    const N_GUI_WINDOW *w = win >= 0 ? n_gui_get_window(gui, win) : nullptr;
    if (!w) return false;
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
        // Other kinds of widget are passed over, so a button with the same text does not count.
        const char *t = wd->type == N_GUI_TYPE_LABEL ? n_gui_label_get_text(gui, wd->id) : nullptr;
        if (t && text == t) return true;
    }
    return false;
}

/* The gold is said once, in its bag cell with its count: no "Gold:" line
 * over the bag besides it. */
TEST_F(InventoryWindow, GoldIsShownOnceInItsCell) {
    put(0, ITEM_MONEY, "gold", 37);
    inventory_ui_toggle(&ui);
    ASSERT_GE(ui.win_id, 0);
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.grid_lbl[0]), "37");
    EXPECT_FALSE(shows_label(gui, ui.win_id, "Gold: 37"));
}

/* The tooltip of window win's label whose text is text ("?" for no such
 * label). */
std::string label_tip(N_GUI_CTX *gui, int win, const std::string &text) {
    const N_GUI_WINDOW *w = win >= 0 ? n_gui_get_window(gui, win) : nullptr;
    if (!w) return "?";
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
        const char *t = wd->type == N_GUI_TYPE_LABEL ? n_gui_label_get_text(gui, wd->id) : nullptr;
        // A label without a tooltip gives an empty string, which keeps it apart from the "?" of a
        // label not found.
        if (t && text == t) return wd->tooltip ? wd->tooltip : "";
    }
    return "?";
}

/* The learned passive skills (Stealth +1 DEX) count in both windows' totals
 * as the server fights with them, by the shared rule; the server's spent
 * and rebirth points stay apart. */
TEST_F(InventoryReplies, PassiveSkillsCountInTheStatTotalsOfBothWindows) {
    ASSERT_GT(skill_defs_load((std::string(VASKORO_SOURCE_DIR) + "/assets/skills").c_str()), 0);
    Skillbook book;
    skillbook_init(&book);
    skillbook_add(&book, "stealth");
    // Both windows keep a pointer to this local book, so both are set back to null before the test
    // ends, and the shared skill definitions are cleared for the tests after it.
    inventory_ui_set_skills_ref(&ui, &book);
    stat_ui_set_skills_ref(&stat, &book);
    inventory_ui_toggle(&ui);
    from_server(MSG_PLAYER_STATS_SYNC, {4, 300, 500, 0, 10, 10, 12, 10, 10, 10, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0});
    ALLEGRO_EVENT tick;
    // Only the type is filled in, so the rest is zeroed first. The timer event is what makes the
    // open window refresh its labels; the sync alone changes the fields.
    std::memset(&tick, 0, sizeof tick);
    tick.type = ALLEGRO_EVENT_TIMER;
    inventory_ui_process_event(&ui, &tick);
    // Still the server's 1: the skill's point is added when a total is worked out and never stored
    // in the bonus.
    EXPECT_EQ(ui.bonus_stats.dex, 1);
    EXPECT_TRUE(shows_label(gui, ui.win_id, "Dexterity: 13 (+1R +1D +1S)")) << "10 rolled, 1 rebirth, 1 spent, stealth";
    EXPECT_TRUE(shows_label(gui, ui.win_id, "Constitution: 12"));
    /* the row's R and D, spelled out where the pointer rests on it */
    EXPECT_EQ(label_tip(gui, ui.win_id, "Dexterity: 13 (+1R +1D +1S)"),
              std::string(client_stat_tooltip(1)) +
                  " Yours: 10 rolled, +1 from points you spent (D), +1 from rebirths (R), +1 from passive skills (S: "
                  "Stealth).");

    EXPECT_EQ(label_tip(gui, ui.win_id, "Constitution: 12"), std::string(client_stat_tooltip(2)) + " Yours: 12 rolled.");
    EXPECT_EQ(stat_ui_total(&stat, 1), 13);
    /* a new character: the roll and Stealth alone, the +1 still marked */
    from_server(MSG_PLAYER_STATS_SYNC, {4, 300, 500, 0, 10, 10, 12, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The labels show the earlier stats until another tick. With no rebirth and no spent point the
    // total is 10 + 1 = 11.
    inventory_ui_process_event(&ui, &tick);
    EXPECT_TRUE(shows_label(gui, ui.win_id, "Dexterity: 11 (+1S)"));
    inventory_ui_set_skills_ref(&ui, nullptr);
    stat_ui_set_skills_ref(&stat, nullptr);
    skill_defs_clear();
}

TEST_F(InventoryReplies, StatSumsPastTheIntRangeClampInsteadOfOverflowing) {
    const int big = 1 << 30;
    inventory_ui_toggle(&ui);
    stat_ui_toggle(&stat);
    // Stat 0 gets 2^30 each as base, spent and rebirth bonus, together 3221225472, which is past
    // the int maximum of 2147483647 and must stop there.
    from_server(MSG_PLAYER_STATS_SYNC, {1, 0, 100, 2147483647, big, 0, 0, 0, 0, 0, big, 0, 0, 0, 0, 0, 1, big, 0, 0, 0, 0, 0});
    ALLEGRO_EVENT tick;
    std::memset(&tick, 0, sizeof tick);
    tick.type = ALLEGRO_EVENT_TIMER;
    inventory_ui_process_event(&ui, &tick);
    // The stat window refreshes its labels in its submit, where the inventory window does so on
    // the tick.
    stat_ui_submit(&stat, q.netw());
    EXPECT_EQ(stat_ui_total(&stat, 0), 2147483647);
    EXPECT_STREQ(n_gui_label_get_text(gui, stat.lbl_stat_val[0]), "2147483647");
    // The lower end: taking even the base of 2^30 off the smallest int would pass the range, so
    // the bonus stops at the minimum. The value is written as a subtraction because 2147483648
    // alone does not fit an int.
    from_server(MSG_STAT_ASSIGN_ACK, {1, 0, -2147483647 - 1, 0}, {""});
    EXPECT_EQ(ui.bonus_stats.str, -2147483647 - 1);
    EXPECT_EQ(stat.bonus_stats.str, -2147483647 - 1);
}

TEST_F(InventoryReplies, WithoutTheRouteWindowMessagesAreReadAndDropped) {
    // With no windows installed the same sync that would fill slot 0 must pass through the
    // dispatch without a crash and leave the bag as it was set up.
    world_windows_install(nullptr);
    from_server(MSG_INVENTORY_SYNC, {30, 1, 0, ITEM_WEAPON, 1}, {"short_sword"});
    EXPECT_EQ(ui.inventory.slots[0].type, ITEM_NONE);
}

} // namespace

namespace {

/* R between a sword and a bow changes the weapon in hand and nothing on the
 * screen showed which: the change is said with the weapon's name. Only a
 * change of hands is said: the first equipment after login, or a new
 * weapon equipped, is not R's. */
TEST_F(InventoryWindow, TheWeaponRPutsInHandIsSaid) {
    // Each step is compared with the equipment the step before left, so their order matters. The
    // text appears only when the active hand changes while both weapon names stay the same: taking
    // the sword off moves the hand from 0 to 1, but the melee name changes too, so nothing is
    // said.
    const struct {
        const char *what, *melee, *ranged;
        int active;
        std::string said;
    } steps[] = {
        {"the login's equipment", "short_sword", "short_bow", 0, ""},
        {"R: the bow", "short_sword", "short_bow", 1, "Short Bow in hand"},
        {"R again: the sword", "short_sword", "short_bow", 0, "Short Sword in hand"},
        {"the same again (a resend)", "short_sword", "short_bow", 0, ""},
        {"the sword taken off", "", "short_bow", 1, ""},
        {"a sword equipped", "short_sword", "short_bow", 0, ""},
    };
    for (const auto &c : steps) {
        SCOPED_TRACE(c.what);
        // Without this the "in hand" text of the step before would still be there when the resend
        // is expected to say nothing.
        combat_hud_clear_texts();
        inventory_ui_set_equipment(&ui, c.melee, c.ranged, c.active, "");
        EXPECT_EQ(window_test::last_notice(), c.said);
    }
}

} // namespace
