/* The crafting window on a headless GUI context: nine recipes give the
 * scrollbar and its last page, the book's doubles and its 128 limit, a
 * shrinking sync clearing the selection, the detail's materials counted in
 * the bag and its 512-byte bound, Craft sending one request per press, and
 * the result's status, also when it arrived while the window was hidden,
 * and a recipe above the player's level. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inventory.h"
#include "msg_types.h"
#include "potion_def.h"
#include "recipe_def.h"
#include "temp_workdir.h"
#include "ui/crafting_ui.h"
#include "window_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::sent_of;

// Each test drives the window by handing wire messages to its handlers and timer events to its
// event function, then reads back ui, the widgets and the captured sends. No server takes part.
class CraftingWindow : public window_test::WindowTest {
  protected:
    void SetUp() override {
        // The base class goes first because the window is built from the gui and font it sets up.
        WindowTest::SetUp();
        crafting_ui_init(&ui, gui, font, 1920, 1080);
        inventory_init(&bag);
        inventory_set_capacity(&bag, 40);
        crafting_ui_set_inventory_ref(&ui, &bag);
    }
    void TearDown() override {
        // The window goes before the GUI context that holds it. Recipe definitions belong to no
        // object here, so they are cleared to keep one test's recipes out of the next.
        crafting_ui_destroy(&ui);
        recipe_defs_clear();
        WindowTest::TearDown();
    }
    // A negative count means the real number of ids. Any other value is written as given, so a
    // test can announce more strings than the message carries.
    void sync(const std::vector<std::string> &ids, int count = -1) {
        const WireMsg m(MSG_CRAFTBOOK_SYNC, [&](NETW_MSG *msg) {
            add_int_to_msg(msg, count < 0 ? (int)ids.size() : count);
            for (const std::string &id : ids) add_strdup_to_msg(msg, id.c_str());
        });
        // A fatal assertion in a helper leaves only the helper: the failure is recorded, but the
        // calling test goes on.
        ASSERT_EQ(crafting_ui_handle_sync(&ui, m.get()), 1);
    }
    // The fields are the success flag, the number made, the reason and the item made. Writing ok
    // twice therefore gives one item on success and none on a refusal.
    void result(int ok) {
        const WireMsg m(MSG_CRAFT_RESULT, [&](NETW_MSG *msg) {
            add_int_to_msg(msg, ok);
            add_int_to_msg(msg, ok);
            add_strdup_to_msg(msg, ok ? "" : "server.craft.materials");
            add_strdup_to_msg(msg, ok ? "blue_potion" : "");
        });
        ASSERT_EQ(crafting_ui_handle_result(&ui, m.get()), 1);
    }
    // One timer event stands for one turn of the client's loop. Clicks, a moved scrollbar and
    // needs_rebuild are followed by a pass before the tests look at their effect.
    void pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_TIMER;
        crafting_ui_process_event(&ui, q.netw(), &ev);
    }
    // The id must be a button's, since the data is cast without looking at the widget's type. An
    // id with no widget gives an empty string.
    std::string label_of(int id) {
        N_GUI_WIDGET *w = n_gui_get_widget(gui, id);
        return w ? static_cast<N_GUI_BUTTON_DATA *>(w->data)->label : "";
    }
    /* The window's label texts, in widget order. */
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
        // With no window the loop starts at null and the list comes back empty.
        for (LIST_NODE *n = w ? w->widgets->start : nullptr; n; n = n->next) {
            N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(n->ptr);
            // The type is checked before the cast because each kind of widget keeps a different
            // structure behind data.
            if (wd->type == N_GUI_TYPE_LABEL) out.push_back(static_cast<N_GUI_LABEL_DATA *>(wd->data)->text);
        }
        return out;
    }
    /* A recipe file in dir, loaded. */
    static void recipe(const std::string &json) {
        // The file name is fixed, so a second call in the same test replaces the first recipe.
        // Tests create a TempWorkdir beforehand, which the relative path is written under.
        TempWorkdir::write("recipes/r.json", json);
        ASSERT_EQ(recipe_defs_load("recipes"), 1);
    }
    CraftingUI ui;
    Inventory bag;
};

TEST_F(CraftingWindow, NineRecipesScrollToTheirLastPage) {
    std::vector<std::string> ids;
    for (int i = 1; i <= 9; i++) ids.push_back("r" + std::to_string(i));
    sync(ids);
    crafting_ui_toggle(&ui);
    ASSERT_GE(ui.scrollbar_id, 0);
    N_GUI_WIDGET *bar = n_gui_get_widget(gui, ui.scrollbar_id);
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->x, 344);
    EXPECT_FLOAT_EQ(bar->y, 4);
    EXPECT_FLOAT_EQ(bar->w, 12);
    EXPECT_FLOAT_EQ(bar->h, 256);
    auto *d = static_cast<N_GUI_SCROLLBAR_DATA *>(bar->data);
    EXPECT_EQ(d->content_size, 9);
    EXPECT_EQ(d->viewport_size, 8);
    n_gui_scrollbar_set_pos(gui, ui.scrollbar_id, 5); /* past the end: kept to the last page */
    pass();
    // Nine recipes less eight visible rows leave 1 as the largest offset, so the requested 5 ends
    // as 1.
    EXPECT_EQ(ui.scroll_offset, 1);
    // Ids start at r1 and the offset is 1, so row 0 shows r2 and row 7 shows r9.
    for (int r = 0; r < CRAFTING_ROWS; r++) EXPECT_EQ(label_of(ui.btn_slots[r]), "r" + std::to_string(r + 2)) << r;
}

TEST_F(CraftingWindow, SyncKeepsOneOfEachAndAtMost128AndClearsALostSelection) {
    sync({"a", "b", "a"});
    EXPECT_EQ(ui.craftbook.count, 2);
    std::vector<std::string> many;
    // 129 different ids are one more than the book holds. The message is still accepted, and the
    // last id is dropped.
    for (int i = 0; i < 129; i++) many.push_back("id" + std::to_string(i));
    sync(many);
    EXPECT_EQ(ui.craftbook.count, 128);
    // Index 5 is the last valid one in a book of six and the first invalid one in a book of five,
    // so the two syncs below test both sides of the limit.
    ui.selected_index = 5;
    sync({"a", "b", "c", "d", "e", "f"});
    EXPECT_EQ(ui.selected_index, 5);
    sync({"a", "b", "c", "d", "e"});
    EXPECT_EQ(ui.selected_index, -1);
    // Reading has to end with the strings, not with the announced count: the single x is kept and
    // the message still counts as handled.
    sync({"x"}, 2147483647); /* a count far beyond the strings present */
    EXPECT_EQ(ui.craftbook.count, 1);
}

TEST_F(CraftingWindow, DetailCountsTheBagAndStaysWithin512Bytes) {
    TempWorkdir wd;
    recipe(R"({"type": "recipe", "id": "brew", "level_required": 3,
               "inputs": [{"item_id": "red_potion", "count": 2}],
               "output": {"type": "potion", "item_id": "blue_potion", "count": 1}})");
    inventory_add_item(&bag, ITEM_POTION, "red_potion", 3);
    char buf[CRAFTING_DETAIL_MAX];
    crafting_ui_detail(&ui, "brew", buf, sizeof(buf));
    // The number held comes before the number needed, so 3/2 means enough. No level was set in
    // this test, and the last line names only the recipe's own.
    EXPECT_STREQ(buf, "Blue Potion\nMaterials:\n  3/2  Red Potion\nRequires level 3");
    recipe_defs_clear();

    // These are the widest values that fit the case: a line such as "  0/2147483647  " takes 16
    // characters and a 63-character name makes it 79. Six of them with the output's name and the
    // heading pass 512.
    const std::string long_id(63, 'x');
    std::string inputs;
    for (int i = 0; i < 6; i++) {
        std::string id = long_id;
        // A different first letter makes six distinct materials out of one long id.
        id[0] = (char)('a' + i);
        inputs += std::string(i ? "," : "") + R"({"item_id": ")" + id + R"(", "count": 2147483647})";
    }
    recipe(R"({"type": "recipe", "id": "huge", "level_required": 9, "inputs": [)" + inputs +
           R"(], "output": {"type": "potion", "item_id": ")" + long_id + R"(", "count": 1}})");
    crafting_ui_detail(&ui, "huge", buf, sizeof(buf));
    const size_t n = std::strlen(buf);
    // Together the two bounds allow only 511, which is a full 512-byte buffer with its last byte
    // kept for the terminator.
    EXPECT_GT(n, 510u) << "stopped only after passing 510";
    EXPECT_LT(n, 512u);
    EXPECT_EQ(std::string(buf).find("Requires level"), std::string::npos) << "the level line is left out";
}

TEST_F(CraftingWindow, CraftSendsOneRequestPerPressAndNoneWithoutAnId) {
    TempWorkdir wd;
    recipe(R"({"type": "recipe", "id": "brew", "inputs": [{"item_id": "red_potion", "count": 2}],
               "output": {"type": "potion", "item_id": "blue_potion", "count": 1}})");
    sync({"brew"});
    crafting_ui_toggle(&ui);
    ui.selected_index = 0;
    // The selection is written straight into the structure, not clicked, so the rebuild that
    // creates the Craft button has to be asked for by hand.
    ui.needs_rebuild = 1;
    pass();
    ASSERT_GE(ui.btn_craft, 0);
    click(ui.btn_craft);
    // The first pass may send the request; the second must find nothing pending, or one press
    // would craft twice.
    pass();
    pass();
    const auto sent = sent_of(MSG_CRAFT_REQUEST);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].strs, std::vector<std::string>{"brew"});
    g_sent.clear();
    ui.pending_craft = 1;
    // A pending craft without a recipe id sends nothing, yet the flag must drop, or it would stay
    // pending on later passes.
    ui.pending_recipe[0] = '\0';
    pass();
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(ui.pending_craft, 0);
}

/* A recipe above the player's level: the detail says which level against
 * the player's, Craft is closed until the level is reached (a level gained
 * opens it without another click), and a refusal the server sends anyway
 * names the level, not the materials. */
TEST_F(CraftingWindow, ARecipeAboveThePlayersLevelClosesCraftAndItsRefusalNamesTheLevel) {
    TempWorkdir wd;
    recipe(R"({"type": "recipe", "id": "scribe", "level_required": 5,
               "inputs": [{"item_id": "blue_potion", "count": 3}],
               "output": {"type": "scroll", "item_id": "scroll_of_strength", "count": 1}})");
    sync({"scribe"});
    crafting_ui_set_level(&ui, 2);
    crafting_ui_toggle(&ui);
    ui.selected_index = 0;
    ui.needs_rebuild = 1;
    pass();
    ASSERT_GE(ui.btn_craft, 0);
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_craft)) << "level 2 cannot make a level-5 recipe";
    const std::vector<std::string> shown = labels();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string &t) {
        return t.find("Requires level 5 (you are level 2)") != std::string::npos;
    })) << "the detail says why";
    // The click lands on a disabled button, and the pass after it gives a wrongly accepted press
    // the chance to send.
    click(ui.btn_craft);
    pass();
    EXPECT_TRUE(sent_of(MSG_CRAFT_REQUEST).empty());

    crafting_ui_set_level(&ui, 5); /* the level is reached */
    // Neither needs_rebuild nor the selection is touched here, so the new level alone must reopen
    // the button.
    pass();
    EXPECT_TRUE(n_gui_is_widget_enabled(gui, ui.btn_craft));

    /* the refusals as the status line says them */
    const struct {
        int level;
        const char *reason, *want;
    } cases[] = {
        {2, "server.craft.level", "Can't craft: it needs level 5"},
        {2, "server.craft.materials", "Can't craft \xe2\x80\x94 check materials"},
        {2, "", "Can't craft \xe2\x80\x94 check materials"},
        {2, "server.craft.stats", "server.craft.stats"}, /* through loc, which falls back to the key */
    };
    // The selected scribe is the only recipe loaded, so the 5 in the first case is its level. An
    // empty reason gets the materials wording, and an unknown one is shown as it came.
    for (const auto &c : cases) {
        crafting_ui_set_level(&ui, c.level);
        char text[CRAFTING_STATUS_MAX];
        crafting_ui_result_text(&ui, 0, c.reason, 0, "", text, sizeof(text));
        EXPECT_STREQ(text, c.want) << c.reason;
    }

    /* the refusal speaks of the recipe asked for, though the player picked
     * another one while the answer came */
    TempWorkdir::write("recipes/s.json", R"({"type": "recipe", "id": "brew", "level_required": 1,
               "inputs": [{"item_id": "red_potion", "count": 2}],
               "output": {"type": "potion", "item_id": "blue_potion", "count": 1}})");
    recipe_defs_load("recipes");
    ASSERT_NE(recipe_def_get("brew"), nullptr);
    sync({"scribe", "brew"});
    // Level 5 opens Craft for scribe, so this time the click really sends a request for it.
    crafting_ui_set_level(&ui, 5);
    ui.selected_index = 0;
    ui.needs_rebuild = 1;
    pass();
    click(ui.btn_craft);
    pass();
    // The captured sends were not cleared in this test, so a count of one also confirms that the
    // earlier click on the closed button sent nothing.
    ASSERT_EQ(sent_of(MSG_CRAFT_REQUEST).size(), 1u);
    // This selects brew, which needs level 1. A text built from the selection would say 1, while
    // the one built from the request still says 5.
    ui.selected_index = 1;
    char text[CRAFTING_STATUS_MAX];
    crafting_ui_result_text(&ui, 0, "server.craft.level", 0, "", text, sizeof(text));
    EXPECT_STREQ(text, "Can't craft: it needs level 5");
}

TEST_F(CraftingWindow, ResultSetsTheStatusShownAlsoAtTheNextOpening) {
    sync({"brew"});
    crafting_ui_toggle(&ui);
    result(1);
    // This test loads no potions itself, so the expected text uses the display name if a
    // definition exists and the bare id if not.
    const PotionDef *made = potion_def_get("blue_potion");
    const std::string crafted = std::string("Crafted ") + (made ? made->display_name : "blue_potion");
    EXPECT_EQ(ui.status, crafted);
    pass();
    const std::vector<std::string> shown = labels();
    EXPECT_NE(std::find(shown.begin(), shown.end(), crafted), shown.end());
    crafting_ui_toggle(&ui); /* hidden */
    // The refusal arrives with no window to show it. It must not open one, only leave a status
    // that the next opening puts in a label.
    result(0);
    EXPECT_EQ(ui.win_id, -1);
    crafting_ui_toggle(&ui);
    const std::vector<std::string> l = labels();
    EXPECT_NE(std::find(l.begin(), l.end(), "Can't craft \xe2\x80\x94 check materials"), l.end());
}

/* A result says what was made and how many, by the name the bag shows;
 * an answer naming nothing says only that it worked. */
TEST_F(CraftingWindow, AResultNamesWhatWasMadeAndHowMany) {
    TempWorkdir wd;
    TempWorkdir::write("potions/blue_potion.json", R"({"type": "potion", "id": "blue_potion",
               "display_name": "Blue Potion", "potion_type": "mana_restore", "stats": {"effect_value": 20}})");
    ASSERT_EQ(potion_defs_load("potions"), 1);
    const struct {
        // The count is shown only above one: 1 gives no suffix and 10 gives x10. An id without a
        // definition is shown as it stands.
        int count;
        const char *made, *want;
    } cases[] = {
        {1, "blue_potion", "Crafted Blue Potion"},
        {10, "blue_potion", "Crafted Blue Potion x10"},
        {3, "no_such_item", "Crafted no_such_item x3"},
        {1, "", "Crafted!"},
    };
    for (const auto &c : cases) {
        const WireMsg m(MSG_CRAFT_RESULT, [&](NETW_MSG *msg) {
            add_int_to_msg(msg, 1);
            add_int_to_msg(msg, c.count);
            add_strdup_to_msg(msg, "");
            add_strdup_to_msg(msg, c.made);
        });
        ASSERT_EQ(crafting_ui_handle_result(&ui, m.get()), 1);
        EXPECT_STREQ(ui.status, c.want) << c.made << " x" << c.count;
    }
    // TearDown clears recipes but not potions, so the test that loaded them removes them.
    potion_defs_clear();
}

} // namespace
