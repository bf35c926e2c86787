/* The spell book on a headless context (built-in font, font size 14): its
 * sync writing the hotbar without marking it for sending, read and
 * dropped without a hotbar, an oversized count read past so the hotbar
 * slots still land; nine spells in eight rows with a scroll bar, scrolled
 * to the end; the hotbar buttons' place, highlight and toggling; a
 * shrinking sync clearing the selection; what each kind of spell's detail
 * says it does. */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ui/hotbar_ui.h"
#include "msg_types.h"
#include "spell_def.h"
#include "temp_workdir.h"
#include "ui/screen_layout.h"
#include "ui/spellbook_ui.h"
#include "window_fixture.h"

namespace {

using window_test::g_sent;

// Drives a real spell book and hotbar through fabricated server messages and widget clicks, then
// reads back their state and widget labels. A test first feeds a sync, which fills the book and
// writes the slots of the hotbar it refers to, then toggles the window open. Clicks and scroll
// moves are followed by a timer event through pass() before selection, rows or slots are read. The
// two windows share the hotbar slots: a sync writes them as already known to the server, while an
// assign button marks them as changed.
class SpellbookWindow : public window_test::WindowTest {
  protected:
    // The base set-up comes first because both windows are built from its gui and font. The spell
    // definition is loaded before any sync, so the row can show "Fireball" rather than the bare
    // id.
    void SetUp() override {
        WindowTest::SetUp();
        std::ofstream(wd.path() / "fireball.json")
            << R"({"type": "spell", "id": "fireball", "display_name": "Fireball", "school": "fire",
                  "description": "Hot.", "stats": {"target_type": "enemy", "damage_min": 8, "damage_max": 14,
                  "mana_cost": 12, "cooldown": 2, "range": 6}})";
        ASSERT_EQ(load_spell_json((wd.path() / "fireball.json").c_str()), 1);
        hotbar_ui_init(&hb, gui, font, 1920, 1080);
        spellbook_ui_init(&ui, gui, font, 1920, 1080);
        spellbook_ui_set_hotbar_ref(&ui, &hb);
    }
    // Takes things down in the reverse order of SetUp: the book, which refers to hb, then the
    // hotbar, and the base fixture last.
    void TearDown() override {
        spellbook_ui_destroy(&ui);
        hotbar_ui_destroy(&hb);
        WindowTest::TearDown();
    }
    /* 117 with the spells and the nine slots (type, id). */
    void sync(const std::vector<std::string> &spells, int announced = -1,
              std::vector<std::pair<int, std::string>> slots = {}) {
        // Missing slots are padded with type 0 and a blank id, so the message carries a full set
        // however few a test names.
        slots.resize(HOTBAR_SLOTS);
        // A negative announced count means the true one. Passing another number makes the count
        // disagree with the ids that follow.
        std::vector<int> ints{announced < 0 ? (int)spells.size() : announced};
        std::vector<std::string> strs = spells;
        // Slot types follow the count among the integers, and slot ids follow the spell ids among
        // the strings. The reader must therefore consume every announced spell id before it
        // reaches the first slot id.
        for (const auto &s : slots) {
            ints.push_back(s.first);
            strs.push_back(s.second);
        }
        const WireMsg m = wire(MSG_SPELLBOOK_SYNC, ints, strs);
        EXPECT_EQ(spellbook_ui_handle_sync(&ui, m.get()), 1);
    }
    // Only "fireball" has a definition loaded here; s2 to s9 have none, so their rows are labelled
    // with the id itself.
    static std::vector<std::string> nine() {
        std::vector<std::string> v{"fireball"};
        for (int i = 2; i <= 9; i++) v.push_back("s" + std::to_string(i));
        return v;
    }
    // Gives the book one timer tick, on which it takes up earlier clicks and scroll moves. The
    // event is zeroed first so no field but the type carries stray data, and the book must return
    // 0 for it.
    void pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_TIMER;
        EXPECT_EQ(spellbook_ui_process_event(&ui, &ev), 0);
    }
    // Collects labels in slot order, passing over negative ids, which stand for rows without a
    // button.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int id : ui.btn_slots)
            if (id >= 0) out.push_back(n_gui_button_get_label(gui, id));
        return out;
    }
    bool pressed(int id) { return (n_gui_get_widget(gui, id)->state & 0x4) != 0; }
    TempWorkdir wd;
    HotbarUI hb;
    SpellbookUI ui;
};

TEST_F(SpellbookWindow, SyncWritesTheHotbarWithoutSendingItBack) {
    std::vector<std::pair<int, std::string>> slots;
    // Even slots get s2, s4 and so on, odd ones "fireball". The ninth slot, h = 8, gets "s10",
    // which the nine spells do not include, so a slot is taken as sent without being checked
    // against the book.
    for (int h = 0; h < HOTBAR_SLOTS; h++) slots.push_back({HOTBAR_SPELL, h % 2 ? "fireball" : "s" + std::to_string(h + 2)});
    sync(nine(), -1, slots);
    EXPECT_EQ(ui.spellbook.count, 9);
    for (int h = 0; h < HOTBAR_SLOTS; h++) {
        EXPECT_EQ(hotbar_ui_get_slot(&hb, h).type, HOTBAR_SPELL) << h;
        EXPECT_EQ(std::string(hotbar_ui_get_slot(&hb, h).id), slots[h].second) << h;
    }
    EXPECT_EQ(hotbar_ui_is_dirty(&hb), 0);
    EXPECT_EQ(hotbar_ui_sync(&hb, q.netw()), FALSE);
    EXPECT_TRUE(window_test::sent_of(MSG_HOTBAR_UPDATE).empty());

    /* without a hotbar the slots are read and dropped */
    spellbook_ui_set_hotbar_ref(&ui, nullptr);
    // Slot 0 must still hold "s2" from the first sync; "zzz" there would mean the detached hotbar
    // was written.
    sync({"fireball"}, -1, {{HOTBAR_SPELL, "zzz"}});
    EXPECT_EQ(ui.spellbook.count, 1);
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 0).id, "s2");
}

TEST_F(SpellbookWindow, AnOversizedCountKeepsTwentyAndTheSlotsLand) {
    std::vector<std::string> many;
    for (int i = 0; i < 25; i++) many.push_back("sp" + std::to_string(i));
    // All 25 ids are in the message. A reader that stopped after the 20 it keeps would take "sp20"
    // for slot 0 instead of "sp3".
    sync(many, 25, {{HOTBAR_SPELL, "sp3"}, {HOTBAR_EMPTY, ""}, {HOTBAR_POTION, "red_potion"}});
    EXPECT_EQ(ui.spellbook.count, SPELLBOOK_MAX);
    EXPECT_STREQ(ui.spellbook.spell_ids[19], "sp19");
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 0).id, "sp3");
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 2).type, HOTBAR_POTION);
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 2).id, "red_potion");
    /* a count the message does not hold stops at its end */
    sync({"a"}, 1000000);
    // The message holds ten strings, "a" and nine blank slot ids. The blank ones do not count as
    // spells, and the 20 kept from the previous sync are replaced.
    EXPECT_EQ(ui.spellbook.count, 1);
}

TEST_F(SpellbookWindow, NineSpellsScrollInEightRows) {
    sync(nine());
    spellbook_ui_toggle(&ui);
    EXPECT_EQ(rows().size(), 8u);
    EXPECT_EQ(rows()[0], "Fireball");
    ASSERT_GE(ui.scrollbar_id, 0);
    const N_GUI_WIDGET *sb = n_gui_get_widget(gui, ui.scrollbar_id);
    EXPECT_FLOAT_EQ(sb->x, 304.0f);
    EXPECT_FLOAT_EQ(sb->y, 4.0f);
    EXPECT_FLOAT_EQ(sb->w, 12.0f);
    EXPECT_FLOAT_EQ(sb->h, 304.0f);
    // Nine spells over eight rows leave one step of scroll, so position 1 is the end and the rows
    // run from s2 to s9.
    n_gui_scrollbar_set_pos(gui, ui.scrollbar_id, 1);
    pass();
    EXPECT_EQ(ui.scroll_offset, 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}));
}

TEST_F(SpellbookWindow, HotbarButtonsToggleTheirSlot) {
    sync(nine());
    spellbook_ui_toggle(&ui);
    click(ui.btn_slots[0]);
    pass();
    ASSERT_EQ(ui.selected_index, 0);
    EXPECT_STREQ(ui.active_spell, "fireball");
    char info[256];
    spellbook_ui_info_text(&ui, info, sizeof(info));
    EXPECT_STREQ(info, "Fireball\nSchool: Fire | Mana: 12\nDmg: 8-14 | Range: 6");
    // Index 7 is the button labelled "8". The assign buttons are looked up only after a spell is
    // selected, as they have no widget without a selection.
    const int b8 = ui.btn_assign[7];
    ASSERT_GE(b8, 0);
    EXPECT_STREQ(n_gui_button_get_label(gui, b8), "8");
    const N_GUI_WIDGET *w = n_gui_get_widget(gui, b8);
    EXPECT_FLOAT_EQ(w->x, 34.0f);
    EXPECT_FLOAT_EQ(w->y, 376.0f + 14 + 30);
    click(b8);
    pass();
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 7).type, HOTBAR_SPELL);
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 7).id, "fireball");
    EXPECT_EQ(hotbar_ui_is_dirty(&hb), 1);
    // The id is read from ui again rather than from b8, so the check holds even if the pass gave
    // the button a new widget.
    EXPECT_TRUE(pressed(ui.btn_assign[7]));
    // Clears the mark left by the previous click, so that a later dirty check answers for the
    // click just before it.
    hotbar_ui_clear_dirty(&hb, nullptr);
    click(ui.btn_assign[0]);
    pass();
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 0).id, "fireball") << "a spell may sit on several slots";
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 7).id, "fireball");
    hotbar_ui_clear_dirty(&hb, nullptr);
    // Slot 7 already holds the selected spell, so this second click empties it, and that counts as
    // a change to send too.
    click(ui.btn_assign[7]);
    pass();
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 7).type, HOTBAR_EMPTY);
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 7).id, "");
    EXPECT_EQ(hotbar_ui_is_dirty(&hb), 1);
    EXPECT_FALSE(pressed(ui.btn_assign[7]));
    EXPECT_TRUE(g_sent.empty()) << "the book itself sends nothing";
}

TEST_F(SpellbookWindow, AShrinkingSyncClearsTheSelection) {
    sync(nine());
    spellbook_ui_toggle(&ui);
    // Unscrolled, row 5 is s6. The next sync leaves two spells, so index 5 would point past the
    // end of the book.
    click(ui.btn_slots[5]);
    pass();
    ASSERT_EQ(ui.selected_index, 5);
    sync({"fireball", "s2"});
    EXPECT_EQ(ui.selected_index, -1);
    EXPECT_STREQ(ui.active_spell, "");
    // A negative id shows the assign buttons went away along with the selection.
    EXPECT_LT(ui.btn_assign[0], 0);
}

/* The detail's last line says what the spell does: damage and reach, what
 * a heal heals (never "Dmg: 0-0"), both for a drain, neither for a ward. */
TEST_F(SpellbookWindow, TheDetailSaysWhatTheSpellDoes) {
    std::ofstream(wd.path() / "drain.json")
        << R"({"type": "spell", "id": "drain", "display_name": "Drain", "school": "dark",
              "stats": {"target_type": "enemy", "damage_min": 2, "damage_max": 4, "heal_min": 1, "heal_max": 2,
              "mana_cost": 6, "range": 5}})";
    std::ofstream(wd.path() / "ward.json")
        << R"({"type": "spell", "id": "ward", "display_name": "Ward", "school": "holy",
              "stats": {"target_type": "ally", "mana_cost": 3, "range": 3}})";
    ASSERT_EQ(load_spell_json((wd.path() / "drain.json").c_str()), 1);
    ASSERT_EQ(load_spell_json((wd.path() / "ward.json").c_str()), 1);
    const struct {
        const char *id, *info;
    } cases[] = {
        {"fireball", "Fireball\nSchool: Fire | Mana: 12\nDmg: 8-14 | Range: 6"},
        {"Holy/mend", "Mend\nSchool: Holy | Mana: 5\nHeals: 6-12 HP | On yourself"}, /* the sample world's */
        {"drain", "Drain\nSchool: Dark | Mana: 6\nDmg: 2-4 | Heals: 1-2 HP | Range: 5"},
        {"ward", "Ward\nSchool: Holy | Mana: 3\nRange: 3"},
    };
    std::vector<std::string> book;
    for (const auto &c : cases) book.push_back(c.id);
    sync(book);
    spellbook_ui_toggle(&ui);
    // Four spells fit the eight rows without scrolling, so row i is spell i.
    for (size_t i = 0; i < book.size(); i++) {
        click(ui.btn_slots[i]);
        pass();
        ASSERT_EQ(ui.selected_index, (int)i);
        char info[256];
        spellbook_ui_info_text(&ui, info, sizeof(info));
        EXPECT_STREQ(info, cases[i].info) << cases[i].id;
        // The label on screen is compared as well as the built text, so a label left from the
        // previous selection would fail.
        EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_info), cases[i].info) << cases[i].id;
    }
}

/* The book opened on the small screens a newcomer has leaves the hotbar
 * (a spell is dragged to its buttons) and the player's own figure in
 * sight, and lies on the screen: at 800 x 480 it covered buttons 7 to 9.
 * Where it is cut shorter than its content, it scrolls. */
TEST_F(SpellbookWindow, TheBookLeavesTheHotbarAndThePlayerInSight) {
    const struct {
        int w, h;
    } sizes[] = {{800, 480}, {1000, 600}, {1280, 720}};
    for (const auto &z : sizes) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
        // The screen size is given only at init, so each size needs a new book, and the new book
        // needs its hotbar reference again.
        spellbook_ui_destroy(&ui);
        spellbook_ui_init(&ui, gui, font, z.w, z.h);
        spellbook_ui_set_hotbar_ref(&ui, &hb);
        sync(nine());
        spellbook_ui_toggle(&ui);
        pass();
        const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
        ASSERT_NE(w, nullptr);
        const ScreenRect book{w->x, w->y, w->w, w->h};
        HudLayout lay;
        // The hotbar's place comes from the layout for this size, not from hb, which was set up
        // for 1920 x 1080.
        screen_layout_hud_of(gui, z.w, z.h, &lay);
        const ScreenRect body = screen_layout_figure_body(z.w, z.h);
        EXPECT_FALSE(screen_rect_overlap(&book, &lay.hotbar)) << "book at y " << book.y;
        EXPECT_FALSE(screen_rect_overlap(&book, &body)) << "book at x " << book.x << "-" << book.x + book.w;
        EXPECT_TRUE(book.x >= 0 && book.y >= 0 && book.x + book.w <= (float)z.w && book.y + book.h <= (float)z.h);
        if (book.h < SPELLBOOK_UI_H) {
            EXPECT_TRUE(w->flags & N_GUI_WIN_SCROLLABLE);
        }
        // Closes the book before the next round destroys it and builds another.
        spellbook_ui_toggle(&ui);
    }
}

} // namespace
