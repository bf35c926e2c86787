/* Pictures of the shop windows for a person to look at, written beside the
 * world flow test's into pictures/client_screens/ (shop.png, spell_shop.png,
 * skill_shop.png, crafting.png, chest_loot.png, and shop_toast_<size>.png of
 * the merchant's shop with the turn-in's "Quest Complete!" at three screen
 * sizes): each window built from the
 * sample world's definitions and a bag like a new character's, drawn with
 * the game's theme and interface font on a real OpenGL display under a
 * private Xvfb. The checks are what a look would catch first: the window
 * is there and is not a flat colour. */
#include "../render/gl_fixture.h"

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "arrow_def.h"
#include "clothes_def.h"
#include "entity_payloads.h"
#include "gl_leak_rules.h"
#include "entity/ground_items.h"
#include "inventory.h"
#include "msg_types.h"
#include "potion_def.h"
#include "recipe_def.h"
#include "scroll_def.h"
#include "spell_def.h"
#include "ui/chest_loot_ui.h"
#include "ui/client_theme.h"
#include "ui/crafting_ui.h"
#include "ui/quest_ui.h"
#include "ui/shop_ui.h"
#include "ui/trainer_shop_ui.h"
#include "weapon_def.h"

namespace {

namespace fs = std::filesystem;

/* the interface font at a size, or Allegro's own where the file cannot be read */
ALLEGRO_FONT *interface_font(int size) {
    // The font addon has to be up before the TTF addon, which builds on it. If it fails there is
    // no font at all, and the callers stop at their null check. A title.ttf that cannot be loaded
    // is milder: the built-in font takes its place, and that one ignores the asked size.
    if (!al_init_font_addon()) return nullptr;
    al_init_ttf_addon();
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    ALLEGRO_FONT *font = al_load_ttf_font(ttf.c_str(), size, 0);
    return font ? font : al_create_builtin_font();
}

// Size of the display in both tests and of the pictures taken by shoot(). The toast test lays out
// and draws at its own sizes instead.
const int kW = 800, kH = 560;

// Holds the global definition tables for the length of a test. The clearing sits in the
// destructor, so a failed ASSERT, which returns from the test early, still leaves the tables empty
// for the next one.
struct Defs {
    Defs() {
        const std::string a = std::string(VASKORO_SOURCE_DIR) + "/assets/";
        weapon_defs_load((a + "weapons").c_str());
        clothes_defs_load((a + "clothes").c_str());
        arrow_defs_load((a + "ammo/arrows").c_str());
        potion_defs_load((a + "potions").c_str());
        scroll_defs_load((a + "scrolls").c_str());
        spell_defs_load((a + "spells").c_str());
        recipe_defs_load((a + "recipes").c_str());
    }
    ~Defs() {
        weapon_defs_clear();
        clothes_defs_clear();
        arrow_defs_clear();
        potion_defs_clear();
        scroll_defs_clear();
        spell_defs_clear();
        recipe_defs_clear();
    }
};

/* The context drawn into an off-screen picture of the display's size,
 * saved under name; the number of distinct colours it holds. */
size_t shoot(N_GUI_CTX *gui, const fs::path &dir, const char *name) {
    // A bitmap that cannot be made gives 0 colours, which fails the caller's "more than 8" check
    // without a separate error path.
    ALLEGRO_BITMAP *pic = al_create_bitmap(kW, kH);
    if (!pic) return 0;
    al_set_target_bitmap(pic);
    // One flat colour under the window: if n_gui_draw painted nothing, the count would come out as
    // 1.
    al_clear_to_color(al_map_rgb(34, 52, 38));
    n_gui_draw(gui);
    std::set<uint32_t> colours;
    // Locking the whole bitmap once keeps the reads below from fetching pixels from the graphics
    // card one at a time. It has to be unlocked again before the bitmap is saved.
    al_lock_bitmap(pic, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    // Every second pixel in both directions, 400 x 280 = 112000 samples, is plenty to tell a drawn
    // window from a flat picture.
    for (int y = 0; y < kH; y += 2)
        for (int x = 0; x < kW; x += 2) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(pic, x, y), &r, &g, &b);
            // Red, green and blue are packed into one number so the set can compare them; the
            // background 34, 52, 38 becomes 0x223426. Alpha is left out.
            colours.insert((uint32_t)r << 16 | (uint32_t)g << 8 | b);
        }
    al_unlock_bitmap(pic);
    // EXPECT rather than ASSERT: an ASSERT cannot be used in a function that returns a value, and
    // the bitmap below must be freed even when saving fails.
    EXPECT_TRUE(al_save_bitmap((dir / name).c_str(), pic)) << name;
    al_destroy_bitmap(pic);
    return colours.size();
}

// Builds the opening message for either kind of trainer. The two differ in one int per row, so
// skills must agree with type, or the reader takes the fields after level one place off.
WireMsg trainer_list(int type, bool skills) {
    return WireMsg(type, [skills](NETW_MSG *m) {
        struct Row {
            const char *id, *name, *desc;
            int price, level, passive, known, str, intel, met;
        } rows[] = {
            {"Fire/firebolt", "Firebolt", "A bolt of fire that burns the target.", 30, 1, 0, 1, 0, 0, 1},
            {"Holy/mend", "Mend", "Closes wounds and restores health.", 60, 3, 1, 0, 0, 12, 1},
            {"Arcane/ward", "Arcane Ward", "A shield of force against the next blows.", 120, 5, 0, 0, 12, 14, 0},
        };
        add_int_to_msg(m, 4000);
        // The row count, which must match the length of rows.
        add_int_to_msg(m, 3);
        for (const Row &r : rows) {
            add_strdup_to_msg(m, r.id);
            add_strdup_to_msg(m, r.name);
            add_strdup_to_msg(m, r.desc);
            add_int_to_msg(m, r.price);
            add_int_to_msg(m, r.level);
            if (skills) add_int_to_msg(m, r.passive);
            // The fixed zeros fill the places between the fields the table sets. For Mend in a
            // skill list the ints after the texts run 60, 3, 1, 0, 0, 0, 0, 12, 0, 0, 1; a spell
            // list drops the third.
            for (int v : {r.known, r.str, 0, 0, r.intel, 0, 0, r.met}) add_int_to_msg(m, v);
        }
    });
}

} // namespace

TEST(ShopPicturesGl, EveryShopWindowAsAPlayerSeesIt) {
    const fs::path dir = fs::current_path() / "pictures" / "client_screens";
    fs::create_directories(dir);
    // Made before the font and the bitmaps, which need a display, and declared early so that it is
    // destroyed after the objects below it.
    GlDisplay gl(kW, kH);
    ASSERT_TRUE(gl.ok());
    ALLEGRO_FONT *font = interface_font(16);
    ASSERT_NE(font, nullptr);
    // The rows take their item names from these tables; an item without a definition shows its
    // bare id.
    Defs defs;
    N_GUI_CTX *gui = n_gui_new_ctx(font);
    ASSERT_NE(gui, nullptr);
    n_gui_set_display_size(gui, kW, kH);
    client_theme_apply(gui, "parchment");
    ground_item_render_init();

    Inventory bag;
    inventory_init(&bag);
    inventory_set_capacity(&bag, 22);
    inventory_add_item(&bag, ITEM_WEAPON, "short_sword", 1);
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 5);
    inventory_add_item(&bag, ITEM_SCROLL, "scroll_of_strength", 1);
    inventory_add_item(&bag, ITEM_ARROW, "wood_arrow", 23);
    inventory_add_item(&bag, ITEM_CLOTHES, "leather_cap", 1);
    // The money goes in before the bow on purpose of the listing: it takes a bag slot but has no
    // row in the shop's sell list, so the bow's row number is one less than its slot.
    inventory_add_money(&bag, 50);
    inventory_add_item(&bag, ITEM_WEAPON, "short_bow", 1);

    {
        // The block ends with the window destroyed, so the next picture does not show it as well.
        ShopUI shop;
        shop_ui_init(&shop, gui, font, kW, kH);
        shop_ui_set_inventory(&shop, &bag);
        const WireMsg open(MSG_SHOP_OPEN, [](NETW_MSG *m) {
            const struct {
                int type;
                const char *id;
                int price;
            } goods[] = {{ITEM_WEAPON, "short_sword", 40}, {ITEM_WEAPON, "short_bow", 55}, {ITEM_ARROW, "wood_arrow", 1},
                         {ITEM_POTION, "red_potion", 12},  {ITEM_POTION, "blue_potion", 15}, {ITEM_CLOTHES, "leather_cap", 20}};
            // Entity id, the merchant's rate in percent, then the number of goods, which must
            // match the table. At 50 a sword of base price 40 is bought back for 20. With 50 gold
            // in the bag the bow at 55 is the one good that carries the "[!]" mark.
            add_int_to_msg(m, 3000);
            add_int_to_msg(m, 50);
            add_int_to_msg(m, 6);
            for (const auto &g : goods) {
                add_int_to_msg(m, g.type);
                add_strdup_to_msg(m, g.id);
                add_int_to_msg(m, g.price);
                add_int_to_msg(m, -1);
            }
        });
        shop_ui_handle_open(&shop, open.get());
        N_GUI_WIDGET *list = n_gui_get_widget(gui, shop.list_shop);
        ASSERT_NE(list, nullptr);
        auto *ld = static_cast<N_GUI_LISTBOX_DATA *>(list->data);
        // Setting the row moves the highlight; calling on_select by hand then runs the shop's own
        // handler, as a click would. Row 3 is the red potion, at 12 within the 50 gold.
        n_gui_listbox_set_selected(gui, shop.list_shop, 3, 1);
        ld->on_select(shop.list_shop, 3, 1, ld->user_data);
        // 8 is a low floor, not an expected count: a blank picture has one colour, while a themed
        // window with text has many.
        EXPECT_GT(shoot(gui, dir, "shop.png"), 8u);
        shop_ui_destroy(&shop);
    }
    // Pass 0 is the spell trainer, pass 1 the skill trainer. Both use the same struct, set up and
    // opened through different functions.
    for (int k = 0; k < 2; k++) {
        TrainerShopUI t;
        if (k) skill_shop_ui_init(&t, gui, font, kW, kH);
        else spell_shop_ui_init(&t, gui, font, kW, kH);
        trainer_shop_ui_set_player(&t, 50, 3);
        // Message type and row layout both follow from k, so they cannot disagree.
        const WireMsg open = trainer_list(k ? MSG_SKILL_SHOP_OPEN : MSG_SPELL_SHOP_OPEN, k == 1);
        if (k) skill_shop_ui_handle_open(&t, open.get());
        else spell_shop_ui_handle_open(&t, open.get());
        N_GUI_WIDGET *w = n_gui_get_widget(gui, t.list_items);
        ASSERT_NE(w, nullptr);
        auto *d = static_cast<N_GUI_LISTBOX_DATA *>(w->data);
        n_gui_listbox_set_selected(gui, t.list_items, 1, 1);
        d->on_select(t.list_items, 1, 1, d->user_data);
        EXPECT_GT(shoot(gui, dir, k ? "skill_shop.png" : "spell_shop.png"), 8u);
        spell_shop_ui_destroy(&t);
    }
    {
        CraftingUI c;
        crafting_ui_init(&c, gui, font, kW, kH);
        crafting_ui_set_inventory_ref(&c, &bag);
        const WireMsg book(MSG_CRAFTBOOK_SYNC, [](NETW_MSG *m) {
            // The count comes first and must equal the number of recipe ids sent after it.
            add_int_to_msg(m, 3);
            for (const char *id : {"brew_blue_potion", "fletch_arrows", "scribe_strength"}) add_strdup_to_msg(m, id);
        });
        crafting_ui_handle_sync(&c, book.get());
        c.selected_index = 2;
        crafting_ui_toggle(&c);
        EXPECT_GT(shoot(gui, dir, "crafting.png"), 8u);
        crafting_ui_destroy(&c);
    }
    {
        ChestLootUI chest;
        chest_loot_ui_init(&chest, gui, font, kW, kH);
        // Zeroed first, so fields not set below do not hold stray values. snprintf keeps the ids
        // within their arrays and terminated.
        ChestLootItem items[2] = {};
        items[0].item_type = ITEM_POTION;
        std::snprintf(items[0].item_id, sizeof(items[0].item_id), "red_potion");
        items[0].quantity = 2;
        items[1].item_type = ITEM_ARROW;
        std::snprintf(items[1].item_id, sizeof(items[1].item_id), "wood_arrow");
        items[1].quantity = 12;
        chest_loot_ui_show(&chest, 11, items, 2, 1);
        EXPECT_GT(shoot(gui, dir, "chest_loot.png"), 8u);
        chest_loot_ui_destroy(&chest);
    }
    std::printf("shop window pictures written to %s\n", dir.string().c_str());
    ground_item_render_shutdown();
    // The context goes before the font it was created with.
    n_gui_destroy_ctx(&gui);
    al_destroy_font(font);
}

/* The merchant's turn-in opens his shop with the "Quest Complete!" toast:
 * at 800 x 480, 1000 x 600 and 1280 x 720, with the interface font, the
 * toast leaves every button and both lists of the shop readable and stays
 * on the screen: at 1000 x 600 it lay on the Sell list, and at 800 x 480,
 * with no room above the shop, on the top of both lists. */
TEST(ShopPicturesGl, TheQuestToastLeavesTheShopReadableAtEachSize) {
    const fs::path dir = fs::current_path() / "pictures" / "client_screens";
    fs::create_directories(dir);
    // The display keeps one size for the whole loop. The screen sizes under test are given to the
    // GUI and to the off-screen bitmap, so 1280 x 720 needs no larger display.
    GlDisplay gl(kW, kH);
    ASSERT_TRUE(gl.ok());
    ALLEGRO_FONT *font = interface_font(18);
    ASSERT_NE(font, nullptr);
    Defs defs;
    Inventory bag;
    inventory_init(&bag);
    inventory_set_capacity(&bag, 22);
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 3);
    inventory_add_item(&bag, ITEM_ARROW, "wood_arrow", 23);
    inventory_add_money(&bag, 130);
    const struct {
        int w, h;
    } sizes[] = {{800, 480}, {1000, 600}, {1280, 720}};
    for (const auto &sz : sizes) {
        const std::string name = "shop_toast_" + std::to_string(sz.w) + "x" + std::to_string(sz.h) + ".png";
        SCOPED_TRACE(name);
        // A fresh context for each size, with the size set before the windows are made, so no
        // layout carries over from the size before.
        N_GUI_CTX *gui = n_gui_new_ctx(font);
        ASSERT_NE(gui, nullptr);
        n_gui_set_display_size(gui, (float)sz.w, (float)sz.h);
        client_theme_apply(gui, "parchment");
        ShopUI shop;
        shop_ui_init(&shop, gui, font, sz.w, sz.h);
        shop_ui_set_inventory(&shop, &bag);
        const WireMsg open(MSG_SHOP_OPEN, [](NETW_MSG *m) {
            for (int v : {3000, 50, 1, (int)ITEM_POTION}) add_int_to_msg(m, v);
            add_strdup_to_msg(m, "red_potion");
            add_int_to_msg(m, 12);
            add_int_to_msg(m, -1);
        });
        // The shop is open before the toast appears, so the toast has to find its place around a
        // window already there.
        shop_ui_handle_open(&shop, open.get());
        QuestUI quest;
        quest_ui_init(&quest, gui, font, sz.w, sz.h);
        const WireMsg ack(MSG_QUEST_TURNIN_ACK, [](NETW_MSG *m) {
            add_strdup_to_msg(m, "merchant_supplies");
            for (int v : {80, 0, 1}) add_int_to_msg(m, v);
            add_strdup_to_msg(m, "leather_cap");
            add_int_to_msg(m, 1);
        });
        quest_ui_handle_turnin_ack(&quest, ack.get());
        // Runs before the picture is drawn and the toast's rectangle is read, so both show the
        // toast after its own update.
        quest_ui_draw(&quest);
        ALLEGRO_BITMAP *pic = al_create_bitmap(sz.w, sz.h);
        ASSERT_NE(pic, nullptr);
        al_set_target_bitmap(pic);
        al_clear_to_color(al_map_rgb(34, 52, 38));
        n_gui_draw(gui);
        EXPECT_TRUE(al_save_bitmap((dir / name).c_str(), pic));
        al_destroy_bitmap(pic);
        const N_GUI_WINDOW *t = n_gui_get_window(gui, quest.reward_win_id);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->y >= 0 && t->y + t->h <= (float)sz.h) << "off the screen at " << t->y;
        for (int id : {shop.list_shop, shop.list_inv, shop.btn_buy, shop.btn_sell, shop.btn_close}) {
            float x, y, w, h;
            ASSERT_TRUE(n_gui_widget_screen_rect(gui, id, &x, &y, &w, &h));
            // Two rectangles overlap when they do so on both axes. The comparisons are strict, so
            // touching edges pass: a toast from 10 to 60 above a list that starts at 60 does not
            // cover it.
            EXPECT_FALSE(t->x < x + w && x < t->x + t->w && t->y < y + h && y < t->y + t->h)
                << "the toast (" << t->y << " to " << t->y + t->h << ") covers widget " << id << " at (" << x << ", "
                << y << ")";
        }
        quest_ui_destroy(&quest);
        shop_ui_destroy(&shop);
        n_gui_destroy_ctx(&gui);
    }
    // Freed after the loop because the three contexts share it.
    al_destroy_font(font);
}
