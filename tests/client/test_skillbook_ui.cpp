/* The skill book and the trainer's offer on a headless context (built-in
 * font, font size 14) over fixture skill files: an id without a definition
 * counted but on neither tab; switching tabs clearing the selection and
 * the scroll; a passive skill refused from the hotbar with its chat line,
 * an active one toggling its slot; the trainer dialog's size, band and
 * Enter key, Learn sent once with -1, Decline sending nothing, the book
 * frozen under the open dialog; the offer's price; the learn results as
 * chat lines naming the skill; the active detail's cooldown; a long
 * description wrapped whole, the window growing to hold it. */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ui/hotbar_ui.h"
#include "msg_types.h"
#include "skill_def.h"
#include "temp_workdir.h"
#include "ui/chat_ui.h"
#include "ui/skillbook_ui.h"
#include "window_fixture.h"

namespace {

using window_test::g_sent;

// Writes one definition as <id>.json. The strings go in unescaped, so id, name and description
// must hold no quotes or backslashes. An empty description becomes "About <name>.", which the
// detail tests expect word for word.
void write_skill(const std::filesystem::path &dir, const std::string &id, const std::string &name, bool passive,
                 int cooldown_ms, const std::string &description = "") {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and a load may follow at once.
    std::ofstream(dir / (id + ".json"))
        << "{\"id\": \"" << id << "\", \"name\": \"" << name << "\", \"description\": \""
        << (description.empty() ? "About " + name + "." : description) << "\", \"skill_type\": \"" << (passive ? "passive" : "active")
        << "\", \"required_level\": 2, \"stamina_cost\": 10, \"cooldown_ms\": " << cooldown_ms
        << ", \"range_tiles\": 1, \"aoe_radius\": 0, \"target_type\": \"enemy\", \"particle_emitter_id\": \"\", "
           "\"effect_type\": \"damage\", \"effect_value\": 5, \"effect_duration_ms\": 0, \"stat_modifier\": \""
        << (passive ? "dex" : "") << "\", \"modifier_value\": 1.5, \"sound_activate\": \"\", \"sound_impact\": \"\", "
        << "\"icon_id\": \"" << id << "\"}";
}

// Loads the definitions first, then builds the hotbar and the chat, since the book is handed
// pointers to both. Tests bring in skills with sync(), act with click() or by setting ui fields,
// and let pass() carry out what waits for the next event.
class SkillbookWindow : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        write_skill(wd.path(), "strike", "Strike", false, 1500);
        write_skill(wd.path(), "stealth", "Stealth", true, 0);
        for (int i = 0; i < 9; i++) write_skill(wd.path(), "a" + std::to_string(i), "Act " + std::to_string(i), false, 1000);
        // Strike, Stealth and the nine "a" skills make 11; a file that fails to load would stop
        // the test here.
        ASSERT_EQ(skill_defs_load(wd.path().c_str()), 11);
        hotbar_ui_init(&hb, gui, font, 1920, 1080);
        chat_ui_init(&chat, gui, font, 1920, 1080);
        skillbook_ui_init(&ui, gui, font, 1920, 1080);
        skillbook_ui_set_hotbar_ref(&ui, &hb);
        skillbook_ui_set_chat_ref(&ui, &chat);
    }
    void TearDown() override {
        // The book goes first because it holds pointers to the chat and the hotbar, and WindowTest
        // goes last as it set up what the three windows were built on.
        skillbook_ui_destroy(&ui);
        chat_ui_destroy(&chat);
        hotbar_ui_destroy(&hb);
        WindowTest::TearDown();
    }
    // Sends the list as a count followed by the ids. The order matters to callers: tab_list()
    // gives back positions in this list.
    void sync(const std::vector<std::string> &ids) {
        const WireMsg m = wire(MSG_SKILL_LIST_SYNC, {(int)ids.size()}, ids);
        EXPECT_EQ(skillbook_ui_handle_sync(&ui, m.get()), 1);
    }
    // Runs one timer event through the book, where scroll changes, rebuilds and the learn request
    // take effect. The event is zeroed so that no field is left indeterminate, and 0 is the
    // expected answer to a timer.
    void pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_TIMER;
        EXPECT_EQ(skillbook_ui_process_event(&ui, q.netw(), &ev), 0);
    }
    // Gives the number of skills on the current tab and, if asked, their positions in the synced
    // list. The array has room for SKILLBOOK_MAX entries, as the callee is told no size.
    int tab_list(std::vector<int> *out = nullptr) {
        int list[SKILLBOOK_MAX];
        const int n = skillbook_ui_tab_list(&ui, list);
        if (out) out->assign(list, list + n);
        return n;
    }
    std::string last_chat() {
        // The log is a ring whose head is the slot after the newest line. Adding CHAT_LOG_LINES
        // before the modulo keeps the index from going negative when the head is 0.
        return chat.log_count ? chat.log[(chat.log_head - 1 + CHAT_LOG_LINES) % CHAT_LOG_LINES].text : "";
    }
    // Finds a button by its exact label, giving the first match, or -1 if the window or the button
    // does not exist. The type is tested first so that labels are read from buttons alone. The
    // local wd hides the fixture's working directory here.
    int widget(int win, const char *label) {
        const N_GUI_WINDOW *w = n_gui_get_window(gui, win);
        if (!w) return -1;
        list_foreach(node, w->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            if (wd->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, wd->id), label) == 0) return wd->id;
        }
        return -1;
    }
    TempWorkdir wd;
    HotbarUI hb;
    ChatUI chat;
    SkillbookUI ui;
};

TEST_F(SkillbookWindow, TabsListOnlyDefinedSkillsOfTheirKind) {
    sync({"strike", "ghost", "stealth"});
    EXPECT_EQ(ui.skillbook.count, 3) << "the unknown id is counted";
    std::vector<int> list;
    EXPECT_EQ(tab_list(&list), 1);
    EXPECT_EQ(list, std::vector<int>{0});
    ui.current_tab = SKB_TAB_PASSIVE;
    EXPECT_EQ(tab_list(&list), 1);
    // Stealth keeps its place 2 from the synced list: the undefined id at 1 is skipped without
    // moving the later ones up.
    EXPECT_EQ(list, std::vector<int>{2});
}

TEST_F(SkillbookWindow, SwitchingTabsClearsSelectionAndScroll) {
    // The passive skill comes first on purpose, so that places on the active tab differ from
    // places in the synced list: strike is 0 on the tab but 1 in the list.
    std::vector<std::string> ids{"stealth", "strike"};
    for (int i = 0; i < 9; i++) ids.push_back("a" + std::to_string(i));
    sync(ids);
    skillbook_ui_toggle(&ui);
    ASSERT_GE(ui.scrollbar_id, 0) << "ten active skills scroll";
    // Moving the bar changes nothing in the book yet; the next pass copies its position into
    // scroll_offset.
    n_gui_scrollbar_set_pos(gui, ui.scrollbar_id, 2);
    pass();
    EXPECT_EQ(ui.scroll_offset, 2);
    click(ui.btn_slots[0]);
    pass();
    // The selection is a place on the tab, not in the synced list: row 0 plus scroll 2 gives 2,
    // which is a1, synced at place 3.
    EXPECT_EQ(ui.selected_index, 2);
    ASSERT_NE(ui.tab_panel, nullptr);
    click(ui.tab_panel->button_ids[SKB_TAB_PASSIVE]);
    pass();
    EXPECT_EQ(ui.current_tab, SKB_TAB_PASSIVE);
    EXPECT_EQ(ui.selected_index, -1);
    EXPECT_EQ(ui.scroll_offset, 0);
    EXPECT_STREQ(n_gui_button_get_label(gui, ui.btn_slots[0]), "Stealth");
}

TEST_F(SkillbookWindow, PassiveRefusedFromTheHotbarActiveToggles) {
    sync({"strike", "stealth"});
    skillbook_ui_toggle(&ui);
    click(ui.btn_slots[0]);
    pass();
    ASSERT_EQ(ui.selected_index, 0);
    char info[512];
    skillbook_ui_info_text(&ui, info, sizeof(info));
    EXPECT_STREQ(info, "Strike\nStamina: 10 | Cooldown: 1.5s\nLvl req: 2\nAbout Strike.");
    ASSERT_GE(ui.btn_assign[3], 0);
    // The button's index is the hotbar slot. The first click fills slot 3, and the same click
    // again finds the skill there and empties it.
    click(ui.btn_assign[3]);
    pass();
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 3).type, HOTBAR_SKILL);
    EXPECT_STREQ(hotbar_ui_get_slot(&hb, 3).id, "strike");
    click(ui.btn_assign[3]);
    pass();
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 3).type, HOTBAR_EMPTY);

    click(ui.tab_panel->button_ids[SKB_TAB_PASSIVE]);
    pass();
    click(ui.btn_slots[0]);
    pass();
    skillbook_ui_info_text(&ui, info, sizeof(info));
    // The passive detail swaps the stamina and cooldown line for the modifier, so 1.5 on dex reads
    // "+1.50".
    EXPECT_STREQ(info, "Stealth\nPassive: dex +1.50\nLvl req: 2\nAbout Stealth.");
    EXPECT_GE(ui.lbl_passive_notice, 0);
    EXPECT_LT(ui.btn_assign[0], 0) << "no hotbar buttons for a passive skill";
    /* the refusal: a hotbar button of a selection that names a passive
     * skill (the book's tab moved under a built window) */
    hotbar_ui_clear_dirty(&hb, nullptr);
    const int lines = chat.log_count;
    sync({"stealth", "strike"});
    ui.current_tab = SKB_TAB_ACTIVE;
    // Place 0 names Strike on the active tab and Stealth on the passive one, so changing the tab
    // alone changes what the selection means.
    ui.selected_index = 0;
    ui.needs_rebuild = 1;
    pass();
    ASSERT_GE(ui.btn_assign[0], 0);
    // No pass may run between here and the click: a rebuild for the passive tab would take away
    // the hotbar buttons this id belongs to.
    const int btn = ui.btn_assign[0];
    ui.current_tab = SKB_TAB_PASSIVE; /* the selection now names Stealth */
    click(btn);
    // The line is there without a pass, so the refusal happens in the click itself.
    EXPECT_EQ(chat.log_count, lines + 1);
    EXPECT_EQ(last_chat(), "Passive skills are always active \xe2\x80\x94 'Stealth' cannot be hotbarred.");
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 0).type, HOTBAR_EMPTY);
    // The flag was cleared before the refusal, so 0 here shows that the refused click left the
    // hotbar with nothing to send.
    EXPECT_EQ(hotbar_ui_is_dirty(&hb), 0);
}

TEST_F(SkillbookWindow, TrainerLearnSendsOnceDeclineNever) {
    sync({"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"});
    skillbook_ui_toggle(&ui);
    ASSERT_GE(ui.scrollbar_id, 0);
    const WireMsg offer = wire(MSG_SKILL_LEARN_OFFER, {3, 0}, {"strike", "Strike", "Hits hard.", ""});
    EXPECT_EQ(skillbook_ui_handle_offer(&ui, offer.get()), 1);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.trainer_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 420.0f);
    EXPECT_FLOAT_EQ(w->h, 240.0f);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_POPUP);
    const int learn = widget(ui.trainer_win_id, "Learn");
    ASSERT_GE(learn, 0);
    EXPECT_EQ(((N_GUI_BUTTON_DATA *)n_gui_get_widget(gui, learn)->data)->keycode, 67);

    /* under the open dialog the book neither scrolls nor rebuilds */
    const int book = ui.win_id;
    // Both changes are left waiting: with the dialog open the pass must keep the offset at 0 and
    // the window id as it was.
    n_gui_scrollbar_set_pos(gui, ui.scrollbar_id, 1);
    ui.needs_rebuild = 1;
    pass();
    EXPECT_EQ(ui.scroll_offset, 0);
    EXPECT_EQ(ui.win_id, book);

    click(learn);
    // Read after the click and before the pass, because the request is sent by the pass and
    // carries the next number, s + 1.
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_SKILL_LEARN_REQUEST);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{s + 1, -1}));
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"strike"});
    EXPECT_LT(ui.trainer_win_id, 0);
    EXPECT_EQ(ui.scroll_offset, 1) << "the book follows its bar again";
    // A second pass must find no request still pending, or Learn would be sent twice.
    pass();
    EXPECT_EQ(g_sent.size(), 1u);

    skillbook_ui_handle_offer(&ui, offer.get());
    click(widget(ui.trainer_win_id, "Decline"));
    pass();
    // The list was not cleared, so the 1 is still the earlier Learn request and Decline added
    // nothing.
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(ui.trainer_visible, SKILL_TRAINER_NONE);
}

/* The offer says what Learn costs, on a line of its own that the dialog
 * grows for; an offer from a server that sends no price shows none. */
TEST_F(SkillbookWindow, TheOfferShowsItsPrice) {
    /* The labels of the offer dialog. */
    auto labels = [&] {
        std::vector<std::string> out;
        const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.trainer_win_id);
        if (!w) return out;
        list_foreach(node, w->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            if (wd->type == N_GUI_TYPE_LABEL) out.push_back(n_gui_label_get_text(gui, wd->id));
        }
        return out;
    };
    // The third number is the price and may be absent: 0 is shown as free, while a message without
    // it has no price line. That line adds 14 for the text and 8 for the gap, so 240 becomes 262.
    const struct {
        std::vector<int> ints;
        const char *price; /* nullptr: no price line */
        float height;
    } cases[] = {
        {{1, 0, 20}, "Price: 20 gold", 240.0f + 14 + 8},
        {{1, 0, 0}, "Price: free", 240.0f + 14 + 8},
        {{1, 0}, nullptr, 240.0f},
    };
    for (const auto &c : cases) {
        const WireMsg offer = wire(MSG_SKILL_LEARN_OFFER, c.ints, {"strike", "Strike", "Hits hard.", ""});
        ASSERT_EQ(skillbook_ui_handle_offer(&ui, offer.get()), 1);
        const std::vector<std::string> texts = labels();
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[0], "Learn: Strike");
        EXPECT_EQ(texts[2], "Active | Required level 1");
        if (c.price) {
            ASSERT_EQ(texts.size(), 4u);
            EXPECT_EQ(texts[3], c.price);
        } else {
            EXPECT_EQ(texts.size(), 3u);
        }
        EXPECT_FLOAT_EQ(n_gui_get_window(gui, ui.trainer_win_id)->h, c.height);
        /* the buttons stay inside the dialog */
        float x, y, w, h;
        // The rectangle is in screen coordinates, hence the comparison with the window's own y
        // plus its height.
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, widget(ui.trainer_win_id, "Learn"), &x, &y, &w, &h));
        const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.trainer_win_id);
        EXPECT_LE(y + h, win->y + win->h);
        // Closes the dialog so that the next case starts from a fresh offer.
        click(widget(ui.trainer_win_id, "Decline"));
        pass();
    }
}

TEST_F(SkillbookWindow, LearnResultsBecomeChatLines) {
    // The strings are the id and the reason. A defined id is shown by its name, an undefined one
    // as it stands, and with no strings at all the line falls back to "?" and "unknown".
    struct Case {
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char *line;
    } const cases[] = {
        {{1}, {"strike", ""}, "Learned skill: Strike"},
        {{1}, {"nodef", ""}, "Learned skill: nodef"},
        {{0}, {"strike", "too poor"}, "Could not learn skill 'Strike': too poor"},
        {{0}, {"nodef", "too poor"}, "Could not learn skill 'nodef': too poor"},
        {{0}, {}, "Could not learn skill '?': unknown"},
    };
    for (const Case &c : cases) {
        const WireMsg m = wire(MSG_SKILL_LEARNED, c.ints, c.strs);
        EXPECT_EQ(skillbook_ui_handle_learned(&ui, m.get()), 1);
        EXPECT_EQ(last_chat(), c.line);
    }
    EXPECT_EQ(skillbook_ui_handle_learned(&ui, nullptr), 0);
}

TEST_F(SkillbookWindow, DetailAndRefusalCutNamesOnWholeCharacters) {
    /* "a" and 25 two-byte characters: byte 40 falls inside the 20th */
    std::string name = "a";
    for (int i = 0; i < 25; i++) name += "\xc3\xa9";
    write_skill(wd.path(), "accent", name, false, 1000);
    // The fixture loaded the directory before this file existed, so the file is loaded by itself.
    ASSERT_EQ(load_skill_json((wd.path() / "accent.json").c_str()), 1);
    sync({"accent"});
    ui.selected_index = 0;
    char info[512];
    skillbook_ui_info_text(&ui, info, sizeof(info));
    const std::string first = std::string(info).substr(0, std::string(info).find('\n'));
    // One byte for "a" and 19 times two make 39; the next character would end at byte 41 and must
    // not be cut in half.
    EXPECT_EQ(first, name.substr(0, 39)) << "39 bytes: the 20th character does not fit whole";
}

TEST_F(SkillbookWindow, LongDescriptionWrapsWholeAndTheWindowGrows) {
    /* 220 characters, the most the detail shows, in words of ten */
    std::string desc;
    while (desc.size() < 220) desc += "Longwords ";
    // Twenty-two words of ten characters already make 220, so this only guards the length should
    // the word change. The text ends in a space, which the search below needs to find too.
    desc.resize(220);
    write_skill(wd.path(), "long_act", "Long Act", false, 1000, desc);
    write_skill(wd.path(), "long_pas", "Long Pas", true, 0, desc);
    // Loading the directory again counts the eleven fixture files along with the two new ones.
    ASSERT_EQ(skill_defs_load(wd.path().c_str()), 13);
    // One skill of each kind, so the first row is the long one on either tab.
    sync({"long_act", "long_pas"});
    skillbook_ui_toggle(&ui);
    for (int tab : {SKB_TAB_ACTIVE, SKB_TAB_PASSIVE}) {
        SCOPED_TRACE(tab);
        click(ui.tab_panel->button_ids[tab]);
        pass();
        click(ui.btn_slots[0]);
        pass();
        ASSERT_GE(ui.lbl_info, 0);
        EXPECT_NE(std::string(n_gui_label_get_text(gui, ui.lbl_info)).find(desc), std::string::npos)
            << "the whole description is in the detail";
        float need_h = 0;
        // The label reports the height its wrapped text needs, so text found in the label but cut
        // off on screen still fails.
        EXPECT_EQ(n_gui_label_fits(gui, ui.lbl_info, nullptr, &need_h), 1) << "needs " << need_h;
        const N_GUI_WINDOW *win = n_gui_get_window(gui, ui.win_id);
        ASSERT_NE(win, nullptr);
        EXPECT_GT(win->h, SKILLBOOK_UI_H) << "the window grows for the wrapped lines";
        const N_GUI_WIDGET *info = n_gui_get_widget(gui, ui.lbl_info);
        // The lowest widget depends on the tab: the last hotbar button for an active skill, the
        // notice for a passive one.
        const int below = tab == SKB_TAB_ACTIVE ? ui.btn_assign[HOTBAR_SLOTS - 1] : ui.lbl_passive_notice;
        const N_GUI_WIDGET *last = n_gui_get_widget(gui, below);
        ASSERT_NE(last, nullptr);
        EXPECT_GE(last->y, info->y + info->h) << "what lies below the detail moved down";
        // Widget positions count from below the title bar, so its height comes off the window's
        // before comparing.
        EXPECT_LE(last->y + last->h, win->h - win->titlebar_h) << "and stays inside the window";
    }
}

} // namespace
