/* The inventory window driven as a player drives it, on a display under a
 * private Xvfb: synthetic pointer and key events go through the in-world
 * event handling (the toolkit, then the window's own input, then the pass
 * that sends), and the requests are read off the send path. The drop
 * pop-up's amount, drags between bag and equipment, right-click use, the
 * hotbar row and a click filter; at the small screens a player has (1280 x
 * 720, 1000 x 600) every control in view without a scroll bar, and the
 * wheel over the bag scrolls the bag, elsewhere the window. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_repeat.h"
#include "core/server_view.h"
#include "input/input.h"
#include "ui/inventory_ui.h"
#include "ui/screen_layout.h"
#include "msg_types.h"
#include "world_input_fixture.h"
#include "gl_leak_rules.h"
#include "xvfb.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::sent_of;

class InventoryInput : public window_test::WorldInputTest {
  protected:
    static void SetUpTestSuite() {
        /* Mesa keeps driver allocations for the life of the process */
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        xvfb = new XvfbServer("1280x720x24");
        ASSERT_TRUE(xvfb->ok());
        WindowTest::SetUpTestSuite();
        display = al_create_display(1280, 720);
        ASSERT_NE(display, nullptr);
    }
    static void TearDownTestSuite() {
        if (display) al_destroy_display(display);
        display = nullptr;
        /* Allegro lets go of the X connection before its server stops */
        end_allegro_system();
        delete xvfb;
        xvfb = nullptr;
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    void SetUp() override {
        ASSERT_NE(display, nullptr);
        WorldInputTest::SetUp();
        n_gui_set_display_size(gui, 1280, 720);
        inventory_ui_init(&ui, gui, font, 1280, 720);
        hotbar_ui_init(&hb, gui, font, 1280, 720);
        inventory_ui_set_hotbar_ref(&ui, &hb);
        wire_world_input(&ui, &hb, false);
        put(0, ITEM_WEAPON, "short_sword", 1);
        put(1, ITEM_POTION, "red_potion", 12);
        put(2, ITEM_POTION, "blue_potion", 1);
        put(5, ITEM_CLOTHES, "leather_cap", 1);
        std::snprintf(ui.equipped_clothes[0], sizeof(ui.equipped_clothes[0]), "leather_cap");
        inventory_ui_toggle(&ui);
    }
    void TearDown() override {
        inventory_ui_destroy(&ui);
        hotbar_ui_destroy(&hb);
        WorldInputTest::TearDown();
    }
    void put(int slot, ItemType type, const char *id, int count) {
        InvSlot &s = ui.inventory.slots[slot];
        s.type = type;
        std::snprintf(s.item_id, sizeof(s.item_id), "%s", id);
        s.stack_count = count;
    }
    void send(const ALLEGRO_EVENT &ev) {
        ALLEGRO_EVENT e = ev;
        world_input_handle_event(&wi, &e);
    }
    /* A pass with no input: a timer, as the loop has many. */
    void pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_TIMER;
        send(ev);
        draw(1280, 720);
    }
    void centre(int widget_id, float *x, float *y) {
        float w, h;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, widget_id, x, y, &w, &h)) << "widget " << widget_id;
        *x += w / 2;
        *y += h / 2;
    }
    void press_at(float x, float y, int button = 1) {
        send(mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0));
        send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, button));
    }
    void release_at(float x, float y, int button = 1) { send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, button)); }
    void tap(int widget_id, int button = 1) {
        float x = 0, y = 0;
        centre(widget_id, &x, &y);
        draw(1280, 720);
        press_at(x, y, button);
        release_at(x, y, button);
        pass();
        pass();
    }
    int cell_of(int slot) {
        for (int k = 0; k < ui.display_len && k < INV_UI_VISIBLE_CELLS; k++)
            if (ui.row_to_slot[k] == slot) return ui.grid_btn[k];
        return -1;
    }
    void key(int keycode, int unichar = 0) {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_DOWN;
        ev.keyboard.keycode = keycode;
        send(ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.unichar = unichar;
        send(ev);
        ev.type = ALLEGRO_EVENT_KEY_UP;
        send(ev);
    }
    /* Replaces what the amount field holds by typing, as a player would. */
    void type_amount(const char *text) {
        tap(ui.drop_dialog_text_id);
        key(ALLEGRO_KEY_END);
        for (int i = 0; i < 12; i++) key(ALLEGRO_KEY_BACKSPACE, 8);
        for (const char *c = text; *c; c++) key(0, (unsigned char)*c);
    }
    void open_drop_of_twelve() {
        if (ui.selected_slot != 1) tap(cell_of(1));
        ASSERT_EQ(ui.selected_slot, 1);
        tap(ui.action_btn_drop);
        ASSERT_TRUE(ui.drop_dialog_visible);
        ASSERT_GE(ui.drop_dialog_win_id, 0);
    }

    static XvfbServer *xvfb;
    static ALLEGRO_DISPLAY *display;
    InventoryUI ui;
    HotbarUI hb;
};

TEST_F(InventoryInput, ASingleItemDropsAtOnceWithoutThePopup) {
    tap(cell_of(2));
    tap(ui.action_btn_drop);
    EXPECT_FALSE(ui.drop_dialog_visible);
    const std::vector<BotMsg> drops = sent_of(MSG_ITEM_DROP);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(fields(drops[0]), (std::vector<int>{2, 1}));
}

/* The bag as the server sends it after a drop or a pick-up: (slot, type,
 * id, count) entries, capacity 20. */
struct Entry {
    int slot;
    ItemType type;
    const char *id;
    int count;
};
void sync_bag(InventoryUI *ui, const std::vector<Entry> &entries) {
    const WireMsg m(MSG_INVENTORY_SYNC, [&](NETW_MSG *msg) {
        add_int_to_msg(msg, 20);
        add_int_to_msg(msg, (int)entries.size());
        for (const Entry &e : entries) {
            add_int_to_msg(msg, e.slot);
            add_int_to_msg(msg, e.type);
            add_strdup_to_msg(msg, e.id);
            add_int_to_msg(msg, e.count);
        }
    });
    ASSERT_EQ(inventory_ui_handle_message(ui, MSG_INVENTORY_SYNC, m.get()), 1);
}

/* Dropping one item does not move the others under the pointer: its cell
 * stays an empty cell while the bag is open, so a second click at the same
 * spot selects nothing and Drop cannot take another item unseen. A pick-up
 * fills the first hole; the bag closes up when it is opened again. */
TEST_F(InventoryInput, ADroppedItemLeavesItsCellEmptyWhileTheBagIsOpen) {
    ASSERT_EQ(ui.row_to_slot[2], 2);
    const int cell = cell_of(2);
    float cx = 0, cy = 0;
    centre(cell, &cx, &cy);
    tap(cell);
    ASSERT_EQ(ui.selected_slot, 2);
    float dx = 0, dy = 0;
    centre(ui.action_btn_drop, &dx, &dy);
    tap(ui.action_btn_drop);
    ASSERT_EQ(sent_of(MSG_ITEM_DROP).size(), 1u);
    EXPECT_EQ(fields(sent_of(MSG_ITEM_DROP)[0]), (std::vector<int>{2, 1}));
    /* the server's bag without the blue potion */
    sync_bag(&ui, {{0, ITEM_WEAPON, "short_sword", 1}, {1, ITEM_POTION, "red_potion", 12}, {5, ITEM_CLOTHES, "leather_cap", 1}});
    pass();
    EXPECT_EQ(ui.display_count, 3) << "three items in the bag";
    EXPECT_EQ(inventory_ui_cell_kind(&ui, 2), INV_CELL_EMPTY) << "the dropped item's cell stays empty";
    EXPECT_EQ(ui.row_to_slot[3], 5) << "the cap stays where it was seen";
    /* the player clicks the same cell, then where Drop was */
    draw(1280, 720);
    press_at(cx, cy);
    release_at(cx, cy);
    pass();
    pass();
    EXPECT_EQ(ui.selected_slot, -1) << "an empty cell selects nothing";
    press_at(dx, dy);
    release_at(dx, dy);
    pass();
    EXPECT_EQ(sent_of(MSG_ITEM_DROP).size(), 1u) << "no second item dropped";
    /* a pick-up lands in the first empty cell */
    sync_bag(&ui, {{0, ITEM_WEAPON, "short_sword", 1},
                   {1, ITEM_POTION, "red_potion", 12},
                   {2, ITEM_POTION, "green_potion", 1},
                   {5, ITEM_CLOTHES, "leather_cap", 1}});
    pass();
    EXPECT_EQ(ui.row_to_slot[2], 2);
    EXPECT_EQ(ui.row_to_slot[3], 5);
    sync_bag(&ui, {{0, ITEM_WEAPON, "short_sword", 1}, {5, ITEM_CLOTHES, "leather_cap", 1}});
    pass();
    EXPECT_EQ(inventory_ui_cell_kind(&ui, 1), INV_CELL_EMPTY);
    EXPECT_EQ(inventory_ui_cell_kind(&ui, 2), INV_CELL_EMPTY);
    EXPECT_EQ(ui.row_to_slot[3], 5);
    /* opened again, the bag closes up in slot order */
    inventory_ui_toggle(&ui);
    inventory_ui_toggle(&ui);
    pass();
    EXPECT_EQ(ui.display_len, 2);
    EXPECT_EQ(ui.row_to_slot[0], 0);
    EXPECT_EQ(ui.row_to_slot[1], 5);
    EXPECT_EQ(inventory_ui_cell_kind(&ui, 2), INV_CELL_EMPTY);
}

TEST_F(InventoryInput, TheTypedAmountIsClampedAndNeverOverflows) {
    ASSERT_NO_FATAL_FAILURE(open_drop_of_twelve());
    const struct {
        const char *text;
        int amount;
    } cases[] = {{"0", 1}, {"x", 1}, {"7", 7}, {"999", 12}, {"9999999999", 12}, {"a3b", 3}};
    for (const auto &c : cases) {
        type_amount(c.text);
        EXPECT_EQ(ui.drop_dialog_amount, c.amount) << c.text;
        char label[64];
        std::snprintf(label, sizeof label, "Amount: %d / 12", c.amount);
        EXPECT_STREQ(n_gui_label_get_text(gui, ui.drop_dialog_lbl_id), label) << c.text;
        EXPECT_DOUBLE_EQ(n_gui_slider_get_value(gui, ui.drop_dialog_slider_id), c.amount) << c.text;
    }
    type_amount("5");
    ASSERT_EQ(ui.drop_dialog_amount, 5);
    int drop_btn = -1;
    list_foreach(node, n_gui_get_window(gui, ui.drop_dialog_win_id)->widgets) {
        N_GUI_WIDGET *w = (N_GUI_WIDGET *)node->ptr;
        if (w->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, w->id), "Drop") == 0) drop_btn = w->id;
    }
    tap(drop_btn);
    const std::vector<BotMsg> drops = sent_of(MSG_ITEM_DROP);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(fields(drops[0]), (std::vector<int>{1, 5}));
    EXPECT_FALSE(ui.drop_dialog_visible);
    EXPECT_EQ(ui.drop_dialog_win_id, -1);
}

TEST_F(InventoryInput, DropAllSendsTheStackAndEscapeSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(open_drop_of_twelve());
    key(ALLEGRO_KEY_ESCAPE);
    pass();
    EXPECT_FALSE(ui.drop_dialog_visible);
    EXPECT_TRUE(sent_of(MSG_ITEM_DROP).empty());
    ASSERT_NO_FATAL_FAILURE(open_drop_of_twelve());
    int all = -1;
    list_foreach(node, n_gui_get_window(gui, ui.drop_dialog_win_id)->widgets) {
        N_GUI_WIDGET *w = (N_GUI_WIDGET *)node->ptr;
        if (w->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, w->id), "Drop All") == 0) all = w->id;
    }
    tap(all);
    const std::vector<BotMsg> drops = sent_of(MSG_ITEM_DROP);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(fields(drops[0]), (std::vector<int>{1, 12}));
}

TEST_F(InventoryInput, OnASmallDisplayThePopupSitsFlushWithTheCorner) {
    ASSERT_NO_FATAL_FAILURE(open_drop_of_twelve());
    inventory_ui_resize(&ui, 200, 100);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.drop_dialog_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->x, -100);
    EXPECT_FLOAT_EQ(w->y, -100);
    EXPECT_EQ(n_gui_window_get_zorder(gui, ui.drop_dialog_win_id), 4);
}

TEST_F(InventoryInput, APressBecomesADragPastSixPixels) {
    float x, y;
    centre(cell_of(0), &x, &y);
    draw(1280, 720);
    press_at(x, y);
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 6, y, 0));
    EXPECT_EQ(ui.drag_source, DRAG_FROM_INVENTORY);
    EXPECT_FALSE(ui.drag_active);
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 7, y, 0));
    EXPECT_TRUE(ui.drag_active);
    release_at(x + 7, y);
    EXPECT_EQ(ui.drag_source, DRAG_NONE);
}

TEST_F(InventoryInput, DraggingBetweenBagAndEquipmentEquipsAndTakesOff) {
    float x, y, ex, ey;
    centre(cell_of(0), &x, &y);
    centre(ui.btn_equip[1], &ex, &ey);
    draw(1280, 720);
    press_at(x, y);
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, (x + ex) / 2, (y + ey) / 2, 0));
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, ex, ey, 0));
    release_at(ex, ey);
    pass();
    std::vector<BotMsg> m = sent_of(MSG_EQUIP_WEAPON);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(fields(m[0]), (std::vector<int>{0}));
    /* the Head row dragged into the bag */
    g_sent.clear();
    centre(ui.btn_equip[2], &ex, &ey);
    centre(cell_of(1), &x, &y);
    draw(1280, 720);
    press_at(ex, ey);
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0));
    release_at(x, y);
    pass();
    m = sent_of(MSG_EQUIP_CLOTHES);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(fields(m[0]), (std::vector<int>{-1, 0}));
}

TEST_F(InventoryInput, RightClickOnABagPotionDrinksIt) {
    tap(cell_of(2), 2);
    const std::vector<BotMsg> m = sent_of(MSG_USE_POTION);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(fields(m[0]), (std::vector<int>{2}));
}

TEST_F(InventoryInput, AHotbarButtonPressedTwicePutsThenTakesThePotion) {
    tap(cell_of(1));
    ASSERT_GE(ui.btn_assign[2], 0);
    tap(ui.btn_assign[2]);
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 2).type, HOTBAR_POTION);
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 2).id, "red_potion");
    EXPECT_NE(n_gui_get_widget(gui, ui.btn_assign[2])->state & 0x4, 0) << "drawn pressed: it holds this potion";
    std::vector<BotMsg> m = sent_of(MSG_HOTBAR_UPDATE);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(fields(m[0]), (std::vector<int>{2, HOTBAR_POTION}));
    tap(ui.btn_assign[2]);
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 2).type, HOTBAR_EMPTY);
    m = sent_of(MSG_HOTBAR_UPDATE);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].strs, (std::vector<std::string>{""}));
}

XvfbServer *InventoryInput::xvfb = nullptr;
ALLEGRO_DISPLAY *InventoryInput::display = nullptr;

int take_click(int, void *calls) {
    ++*static_cast<int *>(calls);
    return 1;
}

TEST_F(InventoryInput, AClickFilterThatTakesTheClickLeavesTheSelection) {
    tap(cell_of(2));
    ASSERT_EQ(ui.selected_slot, 2);
    int calls = 0;
    inventory_ui_set_click_filter(&ui, take_click, &calls);
    tap(cell_of(1));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ui.selected_slot, 2);
}

/* ---- the small screens ---- */

class InventoryFit : public InventoryInput {
  protected:
    /* A wheel turn of dz notches at (x, y), as the mouse reports it. */
    static ALLEGRO_EVENT wheel_at(float x, float y, int dz) {
        ALLEGRO_EVENT ev = mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0);
        ev.mouse.dz = dz;
        return ev;
    }
    void TearDown() override {
        server_view_init_defaults(&g_server_view);
        InventoryInput::TearDown();
    }
    /* The window at a w x h screen as a frame shows it: the display told,
     * the window rebuilt, the screen's arrangement run, drawn. */
    void show_at(int w, int h) {
        sw = w;
        sh = h;
        n_gui_set_display_size(gui, (float)w, (float)h);
        inventory_ui_resize(&ui, w, h);
        draw(w, h);
        screen_layout_fit_windows(gui, w, h);
        draw(w, h);
    }
    /* 1 when the widget lies wholly inside both the screen and the
     * window's content below its title bar. */
    bool in_view(const N_GUI_WIDGET *wd) {
        const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
        float x, y, w, h;
        if (!win || !n_gui_widget_screen_rect(gui, wd->id, &x, &y, &w, &h)) return false;
        const float T = (win->flags & N_GUI_WIN_FRAMELESS) ? 0 : win->titlebar_h;
        const float left = std::max(0.0f, win->x), top = std::max(0.0f, win->y + T);
        const float right = std::min((float)sw, win->x + win->w), bottom = std::min((float)sh, win->y + win->h);
        return x >= left - 0.5f && y >= top - 0.5f && x + w <= right + 0.5f && y + h <= bottom + 0.5f;
    }
    std::string text_of(const N_GUI_WIDGET *wd) {
        if (wd->type == N_GUI_TYPE_LABEL) return n_gui_label_get_text(gui, wd->id);
        if (wd->type == N_GUI_TYPE_BUTTON) return n_gui_button_get_label(gui, wd->id);
        return "";
    }
    /* Each widget of the window, with its text, that is not in view: what
     * a player could only reach by scrolling, or not at all. */
    std::string out_of_view() {
        const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
        if (!win) return "no window";
        std::string out;
        list_foreach(node, win->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            float x, y, w, h;
            if (!wd->visible || in_view(wd) || !n_gui_widget_screen_rect(gui, wd->id, &x, &y, &w, &h)) continue;
            out += "'" + text_of(wd) + "' at " + std::to_string((int)y) + ".." + std::to_string((int)(y + h)) + "; ";
        }
        return out;
    }
    /* The window's visible button labelled label, or NULL. */
    const N_GUI_WIDGET *button(const char *label) {
        const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
        if (!win) return nullptr;
        list_foreach(node, win->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            if (wd->visible && wd->type == N_GUI_TYPE_BUTTON && text_of(wd) == label) return wd;
        }
        return nullptr;
    }
    int sw = 0, sh = 0;
};

TEST_F(InventoryFit, AtTheSmallScreensEveryControlIsInViewWithoutScrolling) {
    g_client_config.font_size = 18; /* the players' default */
    struct Case {
        const char *name;
        void (*set)(InventoryUI *);
        const char *buttons[2]; /* the controls the state shows */
    } cases[] = {
        {"the sword picked, points to spend",
         [](InventoryUI *u) {
             u->selected_slot = 0;
             u->dist_points = 3;
         },
         {"Drop", "Equip"}},
        {"a potion picked", [](InventoryUI *u) { u->selected_slot = 1; }, {"Drop", "Use"}},
        {"the worn cap picked", [](InventoryUI *u) { u->selected_equip = 2; }, {"Unequip", nullptr}},
        {"at the level cap with points",
         [](InventoryUI *u) {
             g_server_view.max_level = u->level = 30;
             u->dist_points = 2;
             u->rebirth_count = 1;
         },
         {"Rebirth", nullptr}},
    };
    for (const auto &[w, h] : {std::pair{1280, 720}, std::pair{1000, 600}, std::pair{800, 480}})
        for (const Case &c : cases) {
            const std::string what = std::string(c.name) + " at " + std::to_string(w) + "x" + std::to_string(h);
            ui.selected_slot = ui.selected_equip = -1;
            ui.dist_points = ui.rebirth_count = 0;
            ui.level = 1;
            server_view_init_defaults(&g_server_view);
            c.set(&ui);
            show_at(w, h);
            EXPECT_EQ(out_of_view(), "") << what;
            const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
            ASSERT_NE(win, nullptr) << what;
            EXPECT_FALSE(win->flags & N_GUI_WIN_SCROLLABLE) << what << ": the window had to be cut to the screen";
            for (const char *b : c.buttons) {
                if (b) {
                    EXPECT_NE(button(b), nullptr) << what << ": no " << b << " button";
                }
            }
        }
}

TEST_F(InventoryFit, TheWheelScrollsTheBagOverTheBagAndTheWindowElsewhere) {
    /* the largest text on a monitor lower than the smallest window the
     * client opens: the sheet is taller than it even packed tightest */
    g_client_config.font_size = 22;
    inventory_set_capacity(&ui.inventory, 60);
    for (int i = 10; i < 50; i++) put(i, ITEM_ARROW, "wood_arrow", 1);
    show_at(800, 400);
    const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
    ASSERT_NE(win, nullptr);
    ASSERT_GE(ui.scrollbar_id, 0) << "44 items: the bag scrolls";
    float x, y;
    centre(ui.grid_btn[0], &x, &y);
    send(wheel_at(x, y, -2));
    draw(800, 400);
    EXPECT_EQ(ui.scroll_offset, 2) << "the wheel over the bag moves the bag";
    win = n_gui_get_window(gui, ui.win_id);
    EXPECT_FLOAT_EQ(win->scroll_y, 0) << "and not the window";
    /* over the sheet the wheel brings its lowest line into view */
    const N_GUI_WIDGET *lowest = nullptr;
    list_foreach(node, win->widgets) {
        const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
        if (wd->visible && (!lowest || wd->y + wd->h > lowest->y + lowest->h)) lowest = wd;
    }
    ASSERT_NE(lowest, nullptr);
    const std::string last = text_of(lowest);
    /* found again each turn: a rebuild meanwhile makes new widgets */
    const auto lowest_in_view = [&] {
        const N_GUI_WINDOW *now = n_gui_get_window(gui, ui.win_id);
        if (!now) return false;
        list_foreach(node, now->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            if (wd->visible && text_of(wd) == last) return in_view(wd);
        }
        return false;
    };
    ASSERT_FALSE(lowest_in_view()) << "at 22 px the sheet fits 400 px: nothing to scroll to";
    centre(ui.btn_equip[0], &x, &y);
    for (int i = 0; i < 40 && !lowest_in_view(); i++) {
        send(wheel_at(x, y, -1));
        inventory_ui_update_combat(&ui, 10 + i, 100, 5, 50); /* regeneration rebuilds the window meanwhile */
        send(wheel_at(x, y, 0));
        draw(800, 400);
    }
    EXPECT_TRUE(lowest_in_view()) << "'" << last << "' never came into view";
    EXPECT_EQ(ui.scroll_offset, 2) << "the bag stayed where it was";
}

} // namespace
