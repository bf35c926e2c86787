/* The quest windows on a headless context (built-in font, line height 8)
 * over fixture quest definitions: the log sync with its tree labels and
 * the surplus of an oversized count read past, the selection cleared by a
 * shrinking sync; the offer's Accept sent once and Decline sending
 * nothing; Abandon sending 138 once; the NPC marker table; the tracker's
 * place, band, height and entry steps, closed by an empty sync and built
 * again; the log's and offer's sizes; the reward pop-up's 4 s on an
 * injected clock. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ui/screen_layout.h"
#include "inventory.h"
#include "npc_def.h"
#include "temp_workdir.h"
#include "msg_types.h"
#include "quest_def.h"
#include "ui/quest_ui.h"
#include "ui/shop_ui.h"
#include "ui/screen_clock.h"
#include "window_fixture.h"

namespace {

using window_test::g_sent;

double g_now = 50.0;
double fake_clock() { return g_now; }

QuestStage stage(const char *id, StageType type, const char *desc, const char *target, int count, const char *next) {
    QuestStage s{};
    std::snprintf(s.stage_id, sizeof(s.stage_id), "%s", id);
    s.type = type;
    std::snprintf(s.description, sizeof(s.description), "%s", desc);
    std::snprintf(s.target_id, sizeof(s.target_id), "%s", target);
    s.required_count = count;
    std::snprintf(s.advances_to, sizeof(s.advances_to), "%s", next);
    return s;
}

void add_quest(const char *id, const char *name, const char *giver, const char *turnin,
               std::vector<QuestStage> stages, int level_min = 0, const char *pre = "", int repeatable = 0,
               const char *text = nullptr) {
    QuestDef d{};
    std::snprintf(d.quest_id, sizeof(d.quest_id), "%s", id);
    std::snprintf(d.display_name, sizeof(d.display_name), "%s", name);
    if (text) std::snprintf(d.description, sizeof(d.description), "%s", text);
    else std::snprintf(d.description, sizeof(d.description), "About %s.", name);
    std::snprintf(d.giver_npc, sizeof(d.giver_npc), "%s", giver);
    std::snprintf(d.turnin_npc, sizeof(d.turnin_npc), "%s", turnin);
    for (const QuestStage &s : stages) d.stages[d.stage_count++] = s;
    d.xp_reward = 40;
    d.gold_reward = 15;
    d.level_min = level_min;
    d.repeatable = repeatable;
    std::snprintf(d.prerequisite, sizeof(d.prerequisite), "%s", pre);
    ASSERT_NE(quest_defs_append(&d), nullptr);
}

class QuestWindow : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        screen_clock_set(fake_clock);
        g_now = 50.0;
        quest_defs_clear();
        add_quest("hunt", "Hunt", "warden", "captain",
                  {stage("kill", STAGE_KILL, "Wolves slain", "wolf", 5, "COMPLETE")});
        add_quest("chat", "Chat", "elder", "",
                  {stage("talk", STAGE_TALK_TO, "Talk to the villager", "villager", 1, "rep"),
                   stage("rep", STAGE_REPORT, "Report back", "elder", 1, "COMPLETE")});
        add_quest("lvl5", "Lore", "sage", "", {stage("s", STAGE_TALK_TO, "x", "sage", 1, "COMPLETE")}, 5);
        add_quest("pre", "Forge", "smith", "", {stage("s", STAGE_TALK_TO, "x", "smith", 1, "COMPLETE")}, 0, "hunt");
        add_quest("once", "Once", "hermit", "", {stage("s", STAGE_TALK_TO, "x", "hermit", 1, "COMPLETE")});
        add_quest("again", "Again", "bard", "", {stage("s", STAGE_TALK_TO, "x", "bard", 1, "COMPLETE")}, 0, "", 1);
        quest_ui_init(&ui, gui, font, 1920, 1080);
    }
    void TearDown() override {
        quest_ui_destroy(&ui);
        quest_defs_clear();
        screen_clock_set(nullptr);
        WindowTest::TearDown();
    }
    void sync(std::vector<int> ints, std::vector<std::string> strs) {
        const WireMsg m = wire(MSG_QUEST_LOG_SYNC, std::move(ints), std::move(strs));
        EXPECT_EQ(quest_ui_handle_quest_sync(&ui, m.get()), 1);
    }
    /* hunt at 3/5, chat complete, three turned in */
    void two_active() { sync({2, 1, 3, 2, 1, 3}, {"hunt", "kill", "chat", "rep", "a", "b", "c"}); }
    int pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_TIMER;
        return quest_ui_process_event(&ui, q.netw(), &ev);
    }
    int widget(int win, const char *text) {
        const N_GUI_WINDOW *w = n_gui_get_window(gui, win);
        if (!w) return -1;
        list_foreach(node, w->widgets) {
            const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
            if (wd->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, wd->id), text) == 0) return wd->id;
            if (wd->type == N_GUI_TYPE_LABEL && std::strcmp(((N_GUI_LABEL_DATA *)wd->data)->text, text) == 0) return wd->id;
        }
        return -1;
    }
    /* "supplies": 50 XP, 20 gold and three kinds of items, the two last
     * as the content gives them, by id alone (the kind left to the
     * definitions); one stage, given by the merchant. */
    static void add_supplies(const QuestStage &only, const char *text = "") {
        QuestDef d{};
        std::snprintf(d.quest_id, sizeof(d.quest_id), "supplies");
        std::snprintf(d.display_name, sizeof(d.display_name), "Supplies");
        std::snprintf(d.description, sizeof(d.description), "%s", text);
        std::snprintf(d.giver_npc, sizeof(d.giver_npc), "merchant");
        d.stages[d.stage_count++] = only;
        d.xp_reward = 50;
        d.gold_reward = 20;
        d.item_rewards[0] = QuestItemReward{"red_potion", ITEM_POTION, 2};
        d.item_rewards[1] = QuestItemReward{"wood_arrow", ITEM_NONE, 20};
        d.item_rewards[2] = QuestItemReward{"leather_cap", ITEM_NONE, 1};
        d.item_reward_count = 3;
        ASSERT_NE(quest_defs_append(&d), nullptr);
    }
    std::vector<std::string> tree_labels() {
        std::vector<std::string> out;
        for (int i = 0; ui.quest_tree && i < ui.quest_tree->nb_nodes; i++) out.push_back(ui.quest_tree->nodes[i].label);
        return out;
    }
    QuestUI ui;
};

TEST_F(QuestWindow, SyncFillsTheLogAndItsTree) {
    two_active();
    ASSERT_EQ(ui.quest_log.active_count, 2);
    EXPECT_EQ(ui.quest_log.active[1].state, QUEST_COMPLETE);
    EXPECT_EQ(ui.quest_log.completed_count, 3);
    EXPECT_STREQ(ui.quest_log.completed[2], "c");
    quest_ui_toggle(&ui);
    EXPECT_EQ(tree_labels(), (std::vector<std::string>{"Hunt", "3/5 Wolves slain", "Rewards: 40 XP, 15 gold",
                                                       "Chat [COMPLETE]", "Ready to turn in to elder", "Rewards: 40 XP, 15 gold"}));
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 320.0f);
    EXPECT_FLOAT_EQ(w->h, 352.0f); /* 16 rows of 8 + 14 */
    EXPECT_GE(widget(ui.win_id, "Completed: 3 quests"), 0);
    /* one quest done reads as one, not "1 quests" */
    sync({2, 1, 3, 2, 1, 1}, {"hunt", "kill", "chat", "rep", "a"});
    pass();
    EXPECT_GE(widget(ui.win_id, "Completed: 1 quest"), 0);
    two_active();
    pass();

    /* a selection past the new active count is cleared */
    ui.selected_index = 1;
    sync({1, 1, 0, 0, 0}, {"hunt", "kill"});
    EXPECT_EQ(ui.selected_index, -1);
    ui.selected_index = 0;
    sync({1, 1, 0, 0, 0}, {"hunt", "kill"});
    EXPECT_EQ(ui.selected_index, 0);
    sync({0, 0}, {});
    EXPECT_EQ(ui.selected_index, -1);
}

/* The log lists the quests handed in under their count, the newest
 * first and greyed (done with, nothing to act on), inside the window;
 * past five a row says how many more. A quest with a definition reads by
 * its name. */
TEST_F(QuestWindow, TheLogListsTheFinishedQuestsGreyed) {
    ASSERT_NO_FATAL_FAILURE(add_supplies(stage("s", STAGE_COLLECT, "Bring two red potions", "red_potion", 2, "COMPLETE")));
    sync({1, 1, 1, 3}, {"hunt", "kill", "a", "supplies", "c"});
    quest_ui_toggle(&ui);
    const int count = widget(ui.win_id, "Completed: 3 quests");
    ASSERT_GE(count, 0);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
    ASSERT_NE(w, nullptr);
    float below = n_gui_get_widget(gui, count)->y;
    for (const char *name : {"  c", "  Supplies", "  a"}) {
        SCOPED_TRACE(name);
        const int row = widget(ui.win_id, name);
        ASSERT_GE(row, 0);
        const N_GUI_WIDGET *wd = n_gui_get_widget(gui, row);
        EXPECT_GT(wd->y, below) << "in order, newest first, under the count";
        below = wd->y;
        EXPECT_LE(wd->y + wd->h, w->h - w->titlebar_h) << "inside the window";
        unsigned char r, g, b, a;
        al_unmap_rgba(wd->theme.text_normal, &r, &g, &b, &a);
        EXPECT_LT(r, 200) << "greyed";
        EXPECT_EQ(r, g);
    }
    sync({0, 7}, {"q1", "q2", "q3", "q4", "q5", "q6", "q7"});
    pass();
    EXPECT_GE(widget(ui.win_id, "  q7"), 0);
    EXPECT_GE(widget(ui.win_id, "  q3"), 0);
    EXPECT_LT(widget(ui.win_id, "  q2"), 0) << "five names";
    EXPECT_GE(widget(ui.win_id, "  and 2 more"), 0);
}

TEST_F(QuestWindow, AnOversizedCountKeepsTwentyAndReadsWhatFollows) {
    std::vector<int> ints{25};
    std::vector<std::string> strs;
    for (int i = 0; i < 25; i++) {
        ints.push_back(1);
        ints.push_back(i);
        strs.push_back("q" + std::to_string(i));
        strs.push_back("s");
    }
    ints.push_back(2);
    strs.push_back("done1");
    strs.push_back("done2");
    sync(ints, strs);
    EXPECT_EQ(ui.quest_log.active_count, 20);
    EXPECT_STREQ(ui.quest_log.active[19].quest_id, "q19");
    EXPECT_EQ(ui.quest_log.active[19].stage_progress, 19);
    ASSERT_EQ(ui.quest_log.completed_count, 2);
    EXPECT_STREQ(ui.quest_log.completed[0], "done1");
    EXPECT_STREQ(ui.quest_log.completed[1], "done2");
    /* a state outside the known ones reads as active */
    sync({1, 256, 0, 0}, {"hunt", "kill"});
    EXPECT_EQ(ui.quest_log.active[0].state, QUEST_ACTIVE);
    /* a count far above what the message holds stops at its end */
    sync({1000000, 1, 0}, {"only", "s"});
    EXPECT_EQ(ui.quest_log.active_count, 1);
    EXPECT_EQ(ui.quest_log.completed_count, 0);
}

TEST_F(QuestWindow, OfferAcceptIsSentOnceAndDeclineNever) {
    const WireMsg offer = wire(MSG_QUEST_OFFER, {7, 9}, {"mystery"});
    EXPECT_EQ(quest_ui_handle_quest_offer(&ui, offer.get()), 1);
    EXPECT_STREQ(ui.offer_name, "mystery");
    EXPECT_STREQ(ui.offer_desc, "");
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.offer_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 360.0f);
    EXPECT_FLOAT_EQ(w->h, 220.0f); /* 10 x 8 + 140 */
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_POPUP);
    const int accept = widget(ui.offer_win_id, "Accept");
    ASSERT_GE(accept, 0);
    EXPECT_EQ(((N_GUI_BUTTON_DATA *)n_gui_get_widget(gui, accept)->data)->keycode, 67);
    EXPECT_GE(widget(ui.offer_win_id, "Rewards: 7 XP, 9 gold"), 0);
    click(accept);
    const int s = g_client_send_seq;
    EXPECT_EQ(pass(), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_QUEST_ACCEPT);
    EXPECT_EQ(g_sent[0].ints, std::vector<int>{s + 1});
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"mystery"});
    EXPECT_LT(ui.offer_win_id, 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(g_sent.size(), 1u);

    const WireMsg again = wire(MSG_QUEST_OFFER, {1, 1}, {"chat"});
    quest_ui_handle_quest_offer(&ui, again.get());
    EXPECT_STREQ(ui.offer_name, "Chat");
    EXPECT_STREQ(ui.offer_desc, "About Chat.");
    click(widget(ui.offer_win_id, "Decline"));
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(ui.offer_visible, QUEST_OFFER_NONE);
}

/* The log opened with nothing picked reads more than names: each quest
 * has its reward under it, and the first one's whole text, stage and
 * reward stand below the list (with Abandon, which gives up that quest);
 * a pick shows the picked one's. */
TEST_F(QuestWindow, TheLogShowsEachQuestsTextAndReward) {
    /* a text of several lines at the window's width */
    const char *text = "Wolves have come down from the hills and taken two sheep this week. The warden asks for five "
                       "of them to be driven off before the shepherds lose the whole flock.";
    quest_defs_clear();
    add_quest("hunt", "Hunt", "warden", "captain", {stage("kill", STAGE_KILL, "Wolves slain", "wolf", 5, "COMPLETE")}, 0,
              "", 0, text);
    add_quest("chat", "Chat", "elder", "", {stage("talk", STAGE_TALK_TO, "Talk to the villager", "villager", 1, "COMPLETE")});
    sync({2, 1, 3, 1, 0, 0}, {"hunt", "kill", "chat", "talk"});
    quest_ui_toggle(&ui);
    ASSERT_EQ(ui.selected_index, -1);
    ASSERT_GE(ui.lbl_detail, 0) << "the first quest's text is shown";
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_detail), text);
    EXPECT_TRUE(n_gui_label_fits(gui, ui.lbl_detail, nullptr, nullptr)) << "whole, not cut";
    EXPECT_GE(widget(ui.win_id, "-> Wolves slain (3/5)"), 0);
    EXPECT_GE(widget(ui.win_id, "Rewards: 40 XP, 15 gold"), 0);
    ASSERT_GE(ui.btn_abandon, 0);
    click(ui.btn_abandon);
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"hunt"}) << "Abandon gives up the quest shown";
    ui.selected_index = 1;
    ui.needs_rebuild = 1;
    pass();
    EXPECT_STREQ(n_gui_label_get_text(gui, ui.lbl_detail), "About Chat.");
}

/* The log's own reward line names the items as the offer did, on as many
 * lines as they take at the window's width: Abandon stands below its last
 * line and the count of quests turned in below Abandon, all inside the
 * window, however many items the quest gives. */
TEST_F(QuestWindow, TheLogsRewardLineNamesTheItemsAndTakesTheirLines) {
    ASSERT_NO_FATAL_FAILURE(add_supplies(
        stage("s", STAGE_COLLECT, "Bring two red potions", "red_potion", 2, "COMPLETE"),
        "The merchant needs potions for the road, and arrows, and a cap for the boy who drives his cart."));
    sync({2, 1, 1, 1, 0, 2}, {"supplies", "s", "hunt", "kill", "a", "b"});
    quest_ui_toggle(&ui);
    const char *line = "Rewards: 50 XP, 20 gold, Red Potion x2, Wooden Arrow x20, Leather Cap";
    const int rewards = widget(ui.win_id, line);
    ASSERT_GE(rewards, 0) << "the items are named";
    EXPECT_TRUE(n_gui_label_fits(gui, rewards, nullptr, nullptr)) << "whole, not cut";
    const int done = widget(ui.win_id, "Completed: 2 quests");
    ASSERT_GE(done, 0);
    ASSERT_GE(ui.btn_abandon, 0);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.win_id);
    ASSERT_NE(w, nullptr);
    const N_GUI_WIDGET *r = n_gui_get_widget(gui, rewards), *a = n_gui_get_widget(gui, ui.btn_abandon),
                       *c = n_gui_get_widget(gui, done);
    EXPECT_GE(a->y, r->y + r->h) << "Abandon stands below the rewards";
    EXPECT_GE(c->y, a->y + a->h) << "the count stands below Abandon";
    EXPECT_LE(c->y + c->h, w->h - w->titlebar_h) << "inside the window";
    /* the quest without items keeps its one line */
    ui.selected_index = 1;
    ui.needs_rebuild = 1;
    pass();
    EXPECT_GE(widget(ui.win_id, "Rewards: 40 XP, 15 gold"), 0);
}

/* The list line under each quest names the items it gives, as the offer
 * did, on as many rows as they take: no row is wider than the list shows
 * (no sideways scrolling to read what a quest pays). */
TEST_F(QuestWindow, TheListLineNamesTheItemsOnRowsThatFit) {
    ASSERT_NO_FATAL_FAILURE(add_supplies(stage("s", STAGE_COLLECT, "Bring two red potions", "red_potion", 2, "COMPLETE")));
    sync({2, 1, 1, 1, 0, 0}, {"supplies", "s", "hunt", "kill"});
    quest_ui_toggle(&ui);
    ASSERT_NE(ui.quest_tree, nullptr);
    const N_GUI_WIDGET *lw = n_gui_get_widget(gui, ui.quest_tree->listbox_id);
    ASSERT_NE(lw, nullptr);
    const N_GUI_LISTBOX_DATA *lb = static_cast<const N_GUI_LISTBOX_DATA *>(lw->data);
    const float room = lw->w - gui->style.scrollbar_size - 2 * gui->style.item_text_padding;
    std::string all;
    for (size_t i = 0; i < lb->nb_items; i++) {
        all += lb->items[i].text;
        all += "|";
        EXPECT_LE((float)al_get_text_width(font, lb->items[i].text), room) << lb->items[i].text;
    }
    for (const char *item : {"Red Potion x2", "Wooden Arrow x20", "Leather Cap", "Rewards: 50 XP, 20 gold"})
        EXPECT_NE(all.find(item), std::string::npos) << item << " in " << all;
    /* the rows of the first quest's rewards come before the second quest */
    EXPECT_LT(all.find("Leather Cap"), all.find("Hunt")) << all;
}

/* A finished collect stage whose items the bag no longer holds whole (one
 * red potion of two drunk since): the tracker says what is lacking, not
 * "ready", until the bag holds it again; then it sends the player to hand
 * the quest in. */
TEST_F(QuestWindow, AFinishedCollectStageSaysWhatTheBagStillLacks) {
    ASSERT_NO_FATAL_FAILURE(add_supplies(stage("s", STAGE_COLLECT, "Bring two red potions", "red_potion", 2, "COMPLETE")));
    Inventory bag{};
    ASSERT_GE(inventory_add_item(&bag, ITEM_POTION, "red_potion", 1), 0);
    quest_ui_set_bag_ref(&ui, &bag);
    sync({1, 2, 2, 0}, {"supplies", "s"});
    quest_ui_draw(&ui);
    EXPECT_GE(widget(ui.tracker_win_id, "  Red Potion 1/2"), 0);
    EXPECT_LT(widget(ui.tracker_win_id, "  Ready to turn in to merchant"), 0);
    /* the second potion bought: ready, with no message of the quest log */
    ASSERT_GE(inventory_add_item(&bag, ITEM_POTION, "red_potion", 1), 0);
    quest_ui_draw(&ui);
    EXPECT_GE(widget(ui.tracker_win_id, "  Ready to turn in to merchant"), 0);
    EXPECT_LT(widget(ui.tracker_win_id, "  Red Potion 1/2"), 0);
    /* both drunk: lacking again */
    bag = Inventory{};
    quest_ui_draw(&ui);
    EXPECT_GE(widget(ui.tracker_win_id, "  Red Potion 0/2"), 0);
}

/* A quest ready to be handed in says to whom, in the tracker and in the
 * log: its turn-in NPC by the name the world shows, its giver when it
 * names none, the id as it stands for an NPC nobody defined. */
TEST_F(QuestWindow, ReadyToTurnInNamesTheNpc) {
    TempWorkdir dir;
    TempWorkdir::write("captain.json", R"({"id": "captain", "display_name": "Captain Vale", "sprite_base": "npcs/guard"})");
    TempWorkdir::write("elder.json", R"({"id": "elder", "display_name": "Elder", "sprite_base": "npcs/elder"})");
    ASSERT_EQ(load_npc_json("captain.json", 1), 1);
    ASSERT_EQ(load_npc_json("elder.json", 1), 1);
    add_quest("odd", "Odd", "", "stranger", {stage("s", STAGE_TALK_TO, "x", "stranger", 1, "COMPLETE")});
    sync({3, 2, 0, 2, 1, 2, 0, 0}, {"hunt", "kill", "chat", "rep", "odd", "s"});
    quest_ui_draw(&ui);
    EXPECT_GE(widget(ui.tracker_win_id, "  Ready to turn in to Captain Vale"), 0);
    EXPECT_GE(widget(ui.tracker_win_id, "  Ready to turn in to Elder"), 0);
    EXPECT_GE(widget(ui.tracker_win_id, "  Ready to turn in to stranger"), 0);
    const int l = 9;
    EXPECT_EQ(quest_ui_tracker_entry_y(&ui, 1), 4 + 3 * l + 4) << "two lines kept for a long name";
    quest_ui_toggle(&ui);
    const std::vector<std::string> rows = tree_labels();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Ready to turn in to Captain Vale"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Ready to turn in to Elder"), rows.end());
    npc_defs_clear();
}

TEST_F(QuestWindow, AbandonSendsTheSelectedQuestOnce) {
    two_active();
    quest_ui_toggle(&ui);
    ui.selected_index = 0;
    ui.needs_rebuild = 1;
    pass();
    ASSERT_GE(ui.btn_abandon, 0);
    click(ui.btn_abandon);
    const int s = g_client_send_seq;
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_QUEST_ABANDON_REQ);
    EXPECT_EQ(g_sent[0].ints, std::vector<int>{s + 1});
    EXPECT_EQ(g_sent[0].strs, std::vector<std::string>{"hunt"});
    pass();
    EXPECT_EQ(g_sent.size(), 1u) << "the log waits for the server's 131";
    /* a complete quest has no Abandon */
    ui.selected_index = 1;
    ui.needs_rebuild = 1;
    pass();
    EXPECT_LT(ui.btn_abandon, 0);
}

TEST_F(QuestWindow, MarkerTable) {
    struct Case {
        const char *name;
        std::vector<PlayerQuestEntry> active;
        std::vector<const char *> completed;
        int level;
        const char *npc;
        int want;
    };
    auto e = [](const char *id, QuestState st, const char *stage) {
        PlayerQuestEntry x{};
        std::snprintf(x.quest_id, sizeof(x.quest_id), "%s", id);
        x.state = st;
        std::snprintf(x.current_stage, sizeof(x.current_stage), "%s", stage);
        return x;
    };
    const Case cases[] = {
        {"complete at its turnin", {e("hunt", QUEST_COMPLETE, "kill")}, {}, 0, "captain", 2},
        {"complete, no turnin: the giver", {e("chat", QUEST_COMPLETE, "rep")}, {}, 0, "elder", 2},
        {"talk-to stage's target", {e("chat", QUEST_ACTIVE, "talk")}, {}, 0, "villager", 2},
        {"report stage's target", {e("chat", QUEST_ACTIVE, "rep")}, {}, 0, "elder", 2},
        {"a counted stage marks nobody", {e("hunt", QUEST_ACTIVE, "kill")}, {}, 0, "wolf", 0},
        {"giver of an acceptable quest", {}, {}, 0, "elder", 1},
        {"giver of an active quest", {e("chat", QUEST_ACTIVE, "talk")}, {}, 0, "elder", 0},
        {"level 3 for level_min 5", {}, {}, 3, "sage", 0},
        {"level unreported", {}, {}, 0, "sage", 1},
        {"level 5 for level_min 5", {}, {}, 5, "sage", 1},
        {"prerequisite not done", {}, {}, 0, "smith", 0},
        {"prerequisite done", {}, {"hunt"}, 0, "smith", 1},
        {"completed, not repeatable", {}, {"once"}, 0, "hermit", 0},
        {"completed, repeatable", {}, {"again"}, 0, "bard", 1},
        {"empty id", {}, {}, 0, "", 0},
        {"nobody's", {}, {}, 0, "stranger", 0},
    };
    for (const Case &c : cases) {
        quest_log_init(&ui.quest_log);
        for (const PlayerQuestEntry &x : c.active) ui.quest_log.active[ui.quest_log.active_count++] = x;
        for (const char *id : c.completed)
            std::snprintf(ui.quest_log.completed[ui.quest_log.completed_count++], 64, "%s", id);
        quest_ui_set_player_level(&ui, c.level);
        EXPECT_EQ(quest_ui_get_npc_quest_status(&ui, c.npc), c.want) << c.name;
    }
    EXPECT_EQ(quest_ui_get_npc_quest_status(&ui, nullptr), 0);
    EXPECT_EQ(quest_ui_get_npc_quest_status(nullptr, "elder"), 0);
}

/* A click on a quest of the tracker opens the quest log at that quest
 * (it did nothing and said nothing); a click elsewhere takes nothing, and
 * with the log open a click on another quest moves the log to it. */
TEST_F(QuestWindow, AClickOnATrackerQuestOpensTheLogAtIt) {
    two_active();
    quest_ui_draw(&ui);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.tracker_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(quest_ui_tracker_click(&ui, w->x + w->w + 20, w->y + 5), 0) << "beside the tracker";
    EXPECT_FALSE(quest_ui_is_visible(&ui));
    const float second = w->y + (float)quest_ui_tracker_entry_y(&ui, 1) + 3;
    ASSERT_EQ(quest_ui_tracker_click(&ui, w->x + 20, second), 1);
    EXPECT_TRUE(quest_ui_is_visible(&ui));
    EXPECT_EQ(ui.selected_index, 1) << "the quest clicked";
    EXPECT_GE(widget(ui.win_id, "Rewards: 40 XP, 15 gold"), 0) << "its text shown";
    ASSERT_EQ(quest_ui_tracker_click(&ui, w->x + 20, w->y + 6), 1);
    EXPECT_TRUE(quest_ui_is_visible(&ui));
    EXPECT_EQ(ui.selected_index, 0);
}

TEST_F(QuestWindow, TrackerFollowsTheActiveQuests) {
    /* three shown: hunt with its counted stage, chat complete, one whose
     * stage the definition lacks; a fourth is not tracked */
    sync({4, 1, 3, 2, 1, 1, 0, 1, 0, 0},
         {"hunt", "kill", "chat", "rep", "hunt", "nowhere", "again", "s"});
    quest_ui_draw(&ui);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.tracker_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Quest Tracker");
    /* down the left, under the top band: the screen layout's place */
    HudLayout hl;
    screen_layout_hud_of(gui, 1920, 1080, &hl);
    EXPECT_FLOAT_EQ(w->x, hl.tracker.x);
    EXPECT_FLOAT_EQ(w->y, hl.tracker.y);
    EXPECT_FLOAT_EQ(w->w, 260.0f);
    EXPECT_FLOAT_EQ(w->h, 3 * 33 + 8.0f);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_FIXED);
    EXPECT_EQ(w->flags & 0x80, 0x80);
    EXPECT_NEAR(w->theme.bg_normal.a * 255.0f, 140.0f, 0.5f);
    EXPECT_EQ(ui.tracked_count, 3);
    const int l = 9;
    EXPECT_EQ(quest_ui_tracker_entry_y(&ui, 0), 4);
    EXPECT_EQ(quest_ui_tracker_entry_y(&ui, 1), 4 + 3 * l + 4) << "after an active quest with its stage";
    EXPECT_EQ(quest_ui_tracker_entry_y(&ui, 2), 4 + 3 * l + 4 + 3 * l + 4) << "after a complete one";
    EXPECT_EQ(quest_ui_tracker_entry_y(&ui, 3), 4 + 3 * l + 4 + 3 * l + 4 + l + 4) << "after a stage not found";
    EXPECT_GE(widget(ui.tracker_win_id, "  3/5 Wolves slain"), 0);
    EXPECT_GE(widget(ui.tracker_win_id, "  Ready to turn in to elder"), 0);

    sync({0, 0}, {});
    EXPECT_GE(ui.tracker_win_id, 0) << "closed on the next draw";
    quest_ui_draw(&ui);
    EXPECT_EQ(ui.tracker_win_id, -1);
    sync({1, 1, 0, 0}, {"chat", "talk"});
    quest_ui_draw(&ui);
    w = n_gui_get_window(gui, ui.tracker_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->h, 33 + 8.0f);
    EXPECT_EQ(ui.tracked_count, 1);
}

/* The offer and the reward after the turn-in name the items the quest
 * gives, each with its count as the bag names a stack, beside the
 * experience and gold: they are granted, and the player weighs them. The
 * reward names what the server says it gave. */
TEST_F(QuestWindow, OfferAndRewardNameTheItemsWithTheirCounts) {
    ASSERT_NO_FATAL_FAILURE(add_supplies(stage("s", STAGE_TALK_TO, "x", "merchant", 1, "COMPLETE")));
    const WireMsg offer = wire(MSG_QUEST_OFFER, {50, 20}, {"supplies"});
    quest_ui_handle_quest_offer(&ui, offer.get());
    EXPECT_GE(widget(ui.offer_win_id, "Rewards: 50 XP, 20 gold, Red Potion x2, Wooden Arrow x20, Leather Cap"), 0);
    const WireMsg ack = wire(MSG_QUEST_TURNIN_ACK, {50, 20, 2, 2, 20}, {"supplies", "red_potion", "wood_arrow"});
    quest_ui_handle_turnin_ack(&ui, ack.get());
    EXPECT_GE(widget(ui.reward_win_id, "+50 XP  +20 gold"), 0);
    EXPECT_GE(widget(ui.reward_win_id, "Red Potion x2, Wooden Arrow x20"), 0);
    /* a count the server claims past what a reward holds names no more
     * than that, and reads nothing it did not send */
    const WireMsg huge = wire(MSG_QUEST_TURNIN_ACK, {1, 0, 1000000, 1}, {"supplies", "red_potion"});
    quest_ui_handle_turnin_ack(&ui, huge.get());
    EXPECT_GE(widget(ui.reward_win_id, "Red Potion"), 0);
}

TEST_F(QuestWindow, RewardPopupStaysFourSeconds) {
    const WireMsg ack = wire(MSG_QUEST_TURNIN_ACK, {40, 15, 1, 2}, {"chat", "red_potion"});
    EXPECT_EQ(quest_ui_handle_turnin_ack(&ui, ack.get()), 1);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.reward_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 300.0f);
    EXPECT_FLOAT_EQ(w->h, 56.0f) << "two lines and the item given";
    /* at the bottom between the chat and the minimap, off the target frame */
    HudLayout hl;
    screen_layout_hud_of(gui, 1920, 1080, &hl);
    EXPECT_FLOAT_EQ(w->x, hl.reward.x);
    EXPECT_FLOAT_EQ(w->y + w->h, hl.reward.y + hl.reward.h);
    EXPECT_EQ(w->flags & 0xC0, 0xC0);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_POPUP);
    EXPECT_NEAR(w->theme.border_normal.r * 255.0f, 255.0f, 0.5f);
    EXPECT_NEAR(w->theme.border_normal.g * 255.0f, 200.0f, 0.5f);
    EXPECT_NEAR(w->theme.border_normal.b * 255.0f, 50.0f, 0.5f);
    EXPECT_GE(widget(ui.reward_win_id, "+40 XP  +15 gold"), 0);
    g_now = 54.0;
    quest_ui_draw(&ui);
    EXPECT_EQ(ui.reward_visible, 1);
    EXPECT_GE(ui.reward_win_id, 0);
    g_now = 54.001;
    quest_ui_draw(&ui);
    EXPECT_EQ(ui.reward_visible, 0);
    EXPECT_LT(ui.reward_win_id, 0);
}

TEST_F(QuestWindow, UpdateAndCompleteChangeTheirEntry) {
    sync({1, 1, 0, 0}, {"chat", "talk"});
    const WireMsg up = wire(MSG_QUEST_UPDATE, {0}, {"chat", "rep"});
    quest_ui_handle_quest_update(&ui, up.get());
    EXPECT_STREQ(ui.quest_log.active[0].current_stage, "rep");
    EXPECT_EQ(quest_ui_get_npc_quest_status(&ui, "elder"), 2);
    const WireMsg done = wire(MSG_QUEST_COMPLETE_NOTIFY, {}, {"chat"});
    quest_ui_handle_quest_complete(&ui, done.get());
    EXPECT_EQ(ui.quest_log.active[0].state, QUEST_COMPLETE);
    EXPECT_EQ(quest_ui_handle_quest_update(&ui, nullptr), 0);
    EXPECT_EQ(quest_ui_handle_quest_sync(nullptr, up.get()), 0);
}

} // namespace

namespace {

/* A quest that pays no gold does not promise or announce "0 gold": the
 * offer names the experience and the items, the toast the experience. */
TEST_F(QuestWindow, AZeroGoldIsLeftOutOfTheOfferAndTheToast) {
    QuestDef d{};
    std::snprintf(d.quest_id, sizeof(d.quest_id), "capped");
    std::snprintf(d.display_name, sizeof(d.display_name), "Capped");
    d.stages[d.stage_count++] = stage("s", STAGE_TALK_TO, "x", "merchant", 1, "COMPLETE");
    d.xp_reward = 80;
    std::snprintf(d.item_rewards[0].item_id, sizeof(d.item_rewards[0].item_id), "leather_cap");
    d.item_rewards[0].count = 1;
    d.item_reward_count = 1;
    ASSERT_NE(quest_defs_append(&d), nullptr);
    const WireMsg offer = wire(MSG_QUEST_OFFER, {80, 0}, {"capped"});
    quest_ui_handle_quest_offer(&ui, offer.get());
    EXPECT_GE(widget(ui.offer_win_id, "Rewards: 80 XP, Leather Cap"), 0);
    const WireMsg ack = wire(MSG_QUEST_TURNIN_ACK, {80, 0, 1, 1}, {"capped", "leather_cap"});
    quest_ui_handle_turnin_ack(&ui, ack.get());
    EXPECT_GE(widget(ui.reward_win_id, "+80 XP"), 0);
    EXPECT_EQ(widget(ui.reward_win_id, "+80 XP  +0 gold"), -1);
}

/* The toast of a turn-in lies clear of the buttons of a window open where
 * it would show (the merchant's shop opens with his turn-in), at every
 * size from the smallest screen; with nothing under it, it keeps its place
 * in the layout. */
TEST_F(QuestWindow, TheToastClearsTheButtonsOfAWindowUnderIt) {
    const int sizes[][2] = {{800, 480}, {1000, 600}, {1920, 1080}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz[0]) + "x" + std::to_string(sz[1]));
        quest_ui_resize(&ui, sz[0], sz[1]);
        HudLayout hl;
        screen_layout_hud_of(gui, sz[0], sz[1], &hl);
        /* a window as tall as the screen, a row of buttons right where the toast goes */
        const int win = n_gui_add_window(gui, "Under", 0, 0, (float)sz[0], (float)sz[1]);
        ASSERT_GE(win, 0);
        const N_GUI_WINDOW *uw = n_gui_get_window(gui, win);
        const float by = hl.reward.y + hl.reward.h - 30 - uw->y - uw->titlebar_h;
        const int left = n_gui_add_button(gui, win, "Close", hl.reward.x, by, 80, 28, 1, nullptr, nullptr);
        const int right = n_gui_add_button(gui, win, "Sell", hl.reward.x + hl.reward.w - 80, by, 80, 28, 1, nullptr, nullptr);
        const WireMsg ack = wire(MSG_QUEST_TURNIN_ACK, {80, 0, 1, 1}, {"chat", "red_potion"});
        quest_ui_handle_turnin_ack(&ui, ack.get());
        quest_ui_draw(&ui);
        const N_GUI_WINDOW *w = n_gui_get_window(gui, ui.reward_win_id);
        ASSERT_NE(w, nullptr);
        for (int b : {left, right}) {
            float x, y, bw, bh;
            ASSERT_TRUE(n_gui_widget_screen_rect(gui, b, &x, &y, &bw, &bh));
            EXPECT_TRUE(w->y + w->h <= y || y + bh <= w->y) << "the toast covers " << n_gui_button_get_label(gui, b);
        }
        EXPECT_GE(w->y, 0.0f);
        n_gui_destroy_window(gui, win);
        quest_ui_draw(&ui);
        EXPECT_FLOAT_EQ(w->y + w->h, hl.reward.y + hl.reward.h) << "back at its place";
    }
}

/* The merchant's turn-in opens his shop in the same breath: the toast
 * leaves the shop's two lists and its buttons readable at every size
 * (at 1000 x 600 it lay over the Sell list), and stays on the screen. The
 * game's interface font at its usual size, and a turn-in that gives an
 * item as the merchant's does: the built-in font's short lines left room
 * at 800 x 480 that the game's lines do not, and there the toast lay on
 * the top of both lists. */
TEST_F(QuestWindow, TheToastLeavesTheShopsListsAndButtonsClear) {
    ASSERT_TRUE(al_init_ttf_addon());
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    ALLEGRO_FONT *game_font = al_load_ttf_font(ttf.c_str(), 18, 0);
    ASSERT_NE(game_font, nullptr) << ttf;
    N_GUI_CTX *game_gui = n_gui_new_ctx(game_font);
    ASSERT_NE(game_gui, nullptr);
    QuestUI quest;
    quest_ui_init(&quest, game_gui, game_font, 800, 480);
    const int sizes[][2] = {{800, 480}, {1000, 600}, {1280, 720}};
    /* in the game another window may lie where the toast goes (the NPC's
     * dialog, say), in front of the shop: the toast clears the shop still */
    for (const bool other : {false, true})
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + (other ? " with a window at the foot" : ""));
        n_gui_set_display_size(game_gui, (float)sz[0], (float)sz[1]);
        quest_ui_resize(&quest, sz[0], sz[1]);
        Inventory bag;
        inventory_init(&bag);
        inventory_add_item(&bag, ITEM_POTION, "red_potion", 3);
        ShopUI shop;
        shop_ui_init(&shop, game_gui, game_font, sz[0], sz[1]);
        shop_ui_set_inventory(&shop, &bag);
        const WireMsg offer = wire(MSG_SHOP_OPEN, {3000, 50, 1, ITEM_POTION, 12, -1}, {"red_potion"});
        ASSERT_EQ(shop_ui_handle_open(&shop, offer.get()), 1);
        ALLEGRO_BITMAP *frame = al_create_bitmap(sz[0], sz[1]);
        ASSERT_NE(frame, nullptr);
        ALLEGRO_BITMAP *saved = al_get_target_bitmap();
        al_set_target_bitmap(frame);
        n_gui_draw(game_gui);
        al_set_target_bitmap(saved);
        al_destroy_bitmap(frame);
        const int foot = other ? n_gui_add_window(game_gui, "Foot", (float)sz[0] / 2 - 150, (float)sz[1] - 80, 300, 60) : -1;
        const WireMsg ack = wire(MSG_QUEST_TURNIN_ACK, {80, 0, 1, 1}, {"chat", "leather_cap"});
        quest_ui_handle_turnin_ack(&quest, ack.get());
        quest_ui_draw(&quest);
        const N_GUI_WINDOW *t = n_gui_get_window(game_gui, quest.reward_win_id);
        ASSERT_NE(t, nullptr);
        EXPECT_GE(t->y, 0.0f);
        EXPECT_LE(t->y + t->h, (float)sz[1]);
        for (int id : {shop.list_shop, shop.list_inv, shop.btn_buy, shop.btn_sell, shop.btn_close}) {
            float x, y, w, h;
            ASSERT_TRUE(n_gui_widget_screen_rect(game_gui, id, &x, &y, &w, &h));
            EXPECT_FALSE(t->x < x + w && x < t->x + t->w && t->y < y + h && y < t->y + t->h)
                << "the toast (" << t->y << " to " << t->y + t->h << ") covers widget " << id << " at (" << x << ", "
                << y << ")";
        }
        if (foot >= 0) n_gui_destroy_window(game_gui, foot);
        shop_ui_destroy(&shop);
        quest.reward_visible = 0;
        quest_ui_draw(&quest);
    }
    quest_ui_destroy(&quest);
    n_gui_destroy_ctx(&game_gui);
    al_destroy_font(game_font);
}

} // namespace
