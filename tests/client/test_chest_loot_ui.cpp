/* The chest loot pop-up on a headless GUI context: the empty chest, gold
 * only, 16 of 20 items, its place, band, flag and fitted height, a picture
 * moving its row's label, the keys that close it on the next event and the
 * clicks it keeps from the world, a second chest replacing the first; and
 * 211 through the dispatch's window route, with the bag's capacity deciding
 * the overflow line and a hostile count bounded by the fields present. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/world_windows.h"
#include "gfx/sprite.h"
#include "entity/ground_items.h"
#include "inventory.h"
#include "log_capture.h"
#include "msg_types.h"
#include "net/server_dispatch.h"
#include "temp_workdir.h"
#include "ui/chest_loot_ui.h"
#include "window_fixture.h"
#include "world/shop_windows.h"

namespace {

/* A ground picture for potions/<id>: one 4 x 4 frame facing north. */
void write_ground(const std::string &id) {
    // The text and the picture share one stem, so "pic_potion" gives
    // assets/potions/pic_potion/pic_potion_ground_ plus the first direction's suffix. The path is
    // relative: the caller needs a TempWorkdir alive before calling, or the files land in whatever
    // directory the test runs from.
    const std::string stem = "assets/potions/" + id + "/" + id + "_ground_" + DIR_SUFFIXES[0];
    TempWorkdir::write(stem + ".txt", "211282\n4 4 0\n2 2 0 0 100\n");
    ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
    // A failed ASSERT returns from this helper only, and the calling test runs on. The bitmap's
    // pixels are never set, since the tests look at the picture's size and place and not at its
    // colours.
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(al_save_bitmap((stem + ".png").c_str(), b));
    al_destroy_bitmap(b);
}

// Each test shows loot through the one ui and then reads the result back from the GUI's own widget
// list, found by ui.win_id, so what is checked is what the window really holds.
class ChestLoot : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        ground_item_render_init();
        // The base set-up goes first because gui and font are handed over here.
        // FixedPopupFittedOnItsAnchor works out its expected origin from this 1000 x 800.
        chest_loot_ui_init(&ui, gui, font, 1000, 800);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp. ClosingKeysActOnTheNextEvent has already destroyed
        // ui by the time this runs, so chest_loot_ui_destroy must bear a second call.
        chest_loot_ui_destroy(&ui);
        ground_item_render_shutdown();
        WindowTest::TearDown();
    }
    /* The window's label texts, in widget order. */
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
        // With no window the list is empty, so a comparison in a test fails instead of a null
        // pointer being followed.
        if (!w) return out;
        for (LIST_NODE *n = w->widgets->start; n; n = n->next) {
            N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(n->ptr);
            // The widget's data may be read as a label only once its type says so; buttons and
            // images sit in the same list.
            if (wd->type == N_GUI_TYPE_LABEL) out.push_back(static_cast<N_GUI_LABEL_DATA *>(wd->data)->text);
        }
        return out;
    }
    int buttons() {
        int n = 0;
        N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
        // A missing window starts the loop at null and leaves the count at 0; otherwise each
        // comparison adds 1 for a button and 0 for anything else.
        for (LIST_NODE *node = w ? w->widgets->start : nullptr; node; node = node->next)
            n += static_cast<N_GUI_WIDGET *>(node->ptr)->type == N_GUI_TYPE_BUTTON;
        return n;
    }
    static ALLEGRO_EVENT event(unsigned type, int keycode = 0) {
        ALLEGRO_EVENT ev;
        // ALLEGRO_EVENT is a union, so all of it is zeroed first. The keycode is then written for
        // mouse and timer events too, where its default of 0 changes nothing.
        std::memset(&ev, 0, sizeof(ev));
        ev.type = type;
        ev.keyboard.keycode = keycode;
        return ev;
    }
    static ChestLootItem item(int type, const char *id, int qty) {
        ChestLootItem it{};
        it.item_type = type;
        // An id longer than the field is cut and still ends in a null.
        std::snprintf(it.item_id, sizeof(it.item_id), "%s", id);
        it.quantity = qty;
        return it;
    }
    ChestLootUI ui;
};

TEST_F(ChestLoot, ContentsByWhatTheChestGave) {
    chest_loot_ui_show(&ui, 0, nullptr, 0, 0);
    EXPECT_EQ(labels(), std::vector<std::string>{"The chest was empty."});
    EXPECT_EQ(buttons(), 1) << "OK";
    chest_loot_ui_show(&ui, 12, nullptr, 0, 0);
    EXPECT_EQ(labels(), std::vector<std::string>{"Gold: 12"});
    std::vector<ChestLootItem> many;
    // Even i gives the unknown id and odd i the known one, with quantity i + 1: i = 0 is one
    // no_such_potion, i = 1 is two red_potion. These are the rows read below as l[1] and l[2].
    for (int i = 0; i < 20; i++) many.push_back(item(ITEM_POTION, i % 2 ? "red_potion" : "no_such_potion", i + 1));
    chest_loot_ui_show(&ui, 3, many.data(), 20, 1);
    EXPECT_EQ(ui.item_count, 16);
    const std::vector<std::string> l = labels();
    // 1 + 16 + 1 = 18, with the overflow line at index 17. It is an ASSERT so that a shorter list
    // ends the test before l[17] is read past its end.
    ASSERT_EQ(l.size(), 18u); /* gold, 16 items, the overflow line */
    EXPECT_EQ(l[1], "no_such_potion") << "a single one without its count";
    EXPECT_EQ(l[2], "Red Potion  x2");
    EXPECT_EQ(l[17], "Some items dropped on ground (inventory full)");
    /* a type the server made up names the item by its id */
    const ChestLootItem odd[] = {item(-3, "odd_thing", 1), item(99, "other_thing", 2)};
    // Zero gold beside items gets no row of its own, so just the two item labels are expected.
    chest_loot_ui_show(&ui, 0, odd, 2, 0);
    EXPECT_EQ(labels(), (std::vector<std::string>{"odd_thing", "other_thing  x2"}));
}

TEST_F(ChestLoot, FixedPopupFittedOnItsAnchor) {
    const ChestLootItem one = item(ITEM_POTION, "red_potion", 1);
    chest_loot_ui_show(&ui, 5, &one, 1, 0);
    N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, CHEST_LOOT_W);
    // Masked first, so other flags on the window don't matter, but the whole of this one must be
    // set.
    EXPECT_EQ(w->flags & GAME_WINDOW_FLAG_NO_DRAG, GAME_WINDOW_FLAG_NO_DRAG);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_POPUP);
    EXPECT_EQ(w->autofit_flags, 0x12);
    EXPECT_FLOAT_EQ(w->autofit_border, 8.0f);
    // 330, half of what a 340 wide window leaves of the 1000 given in SetUp; the 400 below is half
    // of the 800. A change to either size has to be followed here.
    EXPECT_FLOAT_EQ(w->autofit_origin_x, (1000 - 340) / 2.0f);
    EXPECT_FLOAT_EQ(w->autofit_origin_y, 400.0f);
    EXPECT_LT(w->h, (float)CHEST_LOOT_START_H) << "fitted to its rows";
}

TEST_F(ChestLoot, AGroundPictureMovesTheLabel) {
    TempWorkdir wd;
    write_ground("pic_potion");
    // The second item has no files written for it and shows the label's place without a picture.
    const ChestLootItem pics[] = {item(ITEM_POTION, "pic_potion", 1), item(ITEM_POTION, "no_such_potion", 1)};
    chest_loot_ui_show(&ui, 0, pics, 2, 0);
    N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
    ASSERT_NE(w, nullptr);
    std::vector<float> image_y, label_x, label_y;
    // Walked in widget order, so index 0 of each list belongs to the first item and its picture
    // can be compared with its own label.
    for (LIST_NODE *n = w->widgets->start; n; n = n->next) {
        N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(n->ptr);
        if (wd->type == N_GUI_TYPE_IMAGE) {
            image_y.push_back(wd->y);
            EXPECT_FLOAT_EQ(wd->x, 12);
            EXPECT_FLOAT_EQ(wd->w, 26);
            EXPECT_FLOAT_EQ(wd->h, 26);
        }
        if (wd->type == N_GUI_TYPE_LABEL) {
            label_x.push_back(wd->x);
            label_y.push_back(wd->y);
        }
    }
    // Both sizes are asserted before any element is indexed.
    ASSERT_EQ(image_y.size(), 1u) << "only the item with a ground frame";
    ASSERT_EQ(label_x.size(), 2u);
    EXPECT_FLOAT_EQ(label_x[0], 44) << "32 px right of the picture's row start";
    EXPECT_FLOAT_EQ(image_y[0], label_y[0] - 2) << "picture at y + 2, label at y + 4";
    EXPECT_FLOAT_EQ(label_x[1], 12) << "no picture: the label stays";
}

TEST_F(ChestLoot, ClosingKeysActOnTheNextEvent) {
    for (int k : {CHEST_LOOT_KEY_E, GAME_WINDOW_KEY_ESCAPE, GAME_WINDOW_KEY_ENTER}) {
        // Shown anew for each key, because the pass before ended with the window hidden and win_id
        // at -1.
        chest_loot_ui_show(&ui, 1, nullptr, 0, 0);
        ALLEGRO_EVENT down = event(ALLEGRO_EVENT_KEY_DOWN, k), timer = event(ALLEGRO_EVENT_TIMER);
        EXPECT_EQ(chest_loot_ui_process_event(&ui, &down), 1) << k;
        EXPECT_EQ(ui.visible, 1) << "still shown after key " << k;
        // A timer event stands for any harmless next event: the key only marks the window for
        // closing, and the hiding happens here.
        EXPECT_EQ(chest_loot_ui_process_event(&ui, &timer), 1) << "the next event hides it and is consumed";
        EXPECT_EQ(ui.visible, 0);
        EXPECT_EQ(ui.win_id, -1);
    }
    chest_loot_ui_show(&ui, 1, nullptr, 0, 0);
    ALLEGRO_EVENT other = event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_A), up = event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_A),
                  axes = event(ALLEGRO_EVENT_MOUSE_AXES), press = event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN),
                  release = event(ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    EXPECT_EQ(chest_loot_ui_process_event(&ui, &other), 1) << "every key-down is consumed";
    // Key releases and mouse moves pass through to the world, while presses and releases of a
    // button are kept. None of these five events closes the window.
    EXPECT_EQ(chest_loot_ui_process_event(&ui, &up), 0);
    EXPECT_EQ(chest_loot_ui_process_event(&ui, &axes), 0);
    EXPECT_EQ(chest_loot_ui_process_event(&ui, &press), 1);
    EXPECT_EQ(chest_loot_ui_process_event(&ui, &release), 1);
    EXPECT_EQ(ui.visible, 1);
    /* a second chest while shown replaces the contents */
    const ChestLootItem one = item(ITEM_ARROW, "wood_arrow", 4);
    chest_loot_ui_show(&ui, 0, &one, 1, 0);
    EXPECT_EQ(labels(), std::vector<std::string>{"Wooden Arrow  x4"});
    chest_loot_ui_destroy(&ui);
    // The same press that returned 1 while the window was shown.
    EXPECT_EQ(chest_loot_ui_process_event(&ui, &press), 0) << "hidden: nothing consumed";
}

TEST_F(ChestLoot, ThroughTheDispatchTheBagsCapacityDecidesTheOverflowLine) {
    InventoryUI inv_ui{};
    // Only the loot window and the bag are given; the other windows stay null, as chest loot is
    // the one message sent here.
    ShopWindows sw{&ui, nullptr, nullptr, nullptr, nullptr, &inv_ui.inventory};
    WorldWindows windows{};
    windows.shops = &sw;
    world_windows_install(&windows);
    NETWORK *netw = q.netw();
    // Each call starts from an emptied bag of 20 slots, fills it with held swords and sends one
    // chest of 5 gold and two red potions. An ASSERT inside returns from the lambda only, hence
    // the separate check of ui.visible after the first call.
    auto chest = [&](int held) {
        inventory_init(&inv_ui.inventory);
        inventory_set_capacity(&inv_ui.inventory, 20);
        for (int i = 0; i < held; i++) inventory_add_item(&inv_ui.inventory, ITEM_WEAPON, "short_sword", 1);
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        // The order on the wire is message type, gold and item count, then type, id and quantity
        // for each item.
        for (int v : {(int)MSG_CHEST_LOOT, 5, 1, (int)ITEM_POTION}) add_int_to_msg(m, v);
        add_strdup_to_msg(m, "red_potion");
        add_int_to_msg(m, 2);
        N_STR *w = make_str_from_msg(m);
        delete_msg(&m);
        dispatch_server_message(&netw, nullptr, 1, w, 100.0);
    };
    chest(20);
    ASSERT_EQ(ui.visible, 1);
    EXPECT_EQ(ui.inv_was_full, 1) << "20 of 20 usable slots held";
    EXPECT_EQ(labels().back(), "Some items dropped on ground (inventory full)");
    // One free slot is enough for the single stack, so the flag set by the chest before must go
    // back to 0.
    chest(19);
    EXPECT_EQ(ui.inv_was_full, 0);

    /* a count far beyond the fields present reads what is there */
    LogCapture log;
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    // The count is the largest 32-bit int, yet the fields of just one item follow, so the log must
    // report items=1.
    for (int v : {(int)MSG_CHEST_LOOT, 5, 2147483647, 1}) add_int_to_msg(m, v);
    add_strdup_to_msg(m, "x");
    add_int_to_msg(m, 1);
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    dispatch_server_message(&netw, nullptr, 1, w, 100.0);
    EXPECT_TRUE(log.has("Chest loot: gold=5 items=1"));
    // The installed windows point at locals of this test, so they are taken out before those go
    // out of scope.
    world_windows_install(nullptr);
}

} // namespace
