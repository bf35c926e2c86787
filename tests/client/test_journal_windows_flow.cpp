/* The quest log, tracker, offer and reward, the spell book and the skill
 * book with the trainer's offer as a player uses them: the client program
 * in-process at 1280 x 800 under Xvfb against the stand-in, through the
 * real dispatch. The elder's quest is offered (its marker 1), taken (the
 * elder's marker 0, the villager's 2), given up from the log, taken again,
 * talked through at the villager (the elder's marker 2) and reported at
 * the elder, which hands it in for the reward on the same word; the spell book shows what Mend heals; the
 * drillmaster's skill is offered with its price and learned. Where to
 * click is read each frame on the client's own thread (the draw tick's
 * window hook); what the client sends and receives is read off its send
 * and receive paths. Pictures of each window go beside the world's. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "combat_stats.h"
#include "flow_windows.h"
#include "gl_leak_rules.h"
#include "state/entity_manager.h"
#include "ui/screen_clock.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
using flow_test::Rect;
using flow_test::click;
using flow_test::rect_of;

/* A point on an NPC's figure that the hit test gives to it. */
struct Spot {
    bool ok = false;
    float x = 0, y = 0;
};

enum { NPC_ELDER, NPC_VILLAGER, NPC_DRILL, NPC_COUNT };
const char *const kNpcs[NPC_COUNT] = {"elder", "villager", "drillmaster"};

/* What the driver clicks on and waits for, taken on the client's thread. */
struct Snapshot {
    int frames = 0;
    Spot npc[NPC_COUNT];
    int marker[NPC_COUNT] = {0, 0, 0};
    HotbarSlot hotbar[HOTBAR_SLOTS];
    int active = 0, completed = 0;
    int first_state = -1;
    Rect accept, abandon, tree, learn, spell_row, spell_row2, skill_row, passive_tab;
    std::string spell_info, trainer_price;
    int spell_selected = -1, skill_tab = -1, skill_selected = -1;
    bool log_open = false, tracker = false, reward = false, spellbook = false, skillbook = false;
    bool words = false; /* an NPC's words (the dialog) show */
    int skills = 0;
    std::string log_detail;             /* the log's text of the quest it shows */
    std::vector<std::string> log_nodes; /* the log's tree, each row's words */
    std::vector<std::string> chat_rows; /* the chat's log as drawn */
};

flow_test::SnapshotBox<Snapshot> g_snaps;
flow_test::WireLog g_wire;
std::string g_mend_info; /* the spell book's detail of Mend as drawn */

/* The screens' clock, on which the reward pop-up's seconds are counted: it
 * follows Allegro's, stands still while held and, let go, goes on from where
 * it stood. Held from the hand-in to the pop-up's picture, the pop-up is up
 * whatever time a loaded machine takes to draw the frames between. */
class HeldClock {
  public:
    double now() {
        std::lock_guard<std::mutex> g(lock_);
        return held_ ? at_ : al_get_time() - behind_;
    }
    void hold() {
        std::lock_guard<std::mutex> g(lock_);
        if (!held_) at_ = al_get_time() - behind_;
        held_ = true;
    }
    void let_go() {
        std::lock_guard<std::mutex> g(lock_);
        if (held_) behind_ = al_get_time() - at_;
        held_ = false;
    }

  private:
    std::mutex lock_;
    bool held_ = false;
    double at_ = 0, behind_ = 0;
};
HeldClock g_clock;
double screens_now() { return g_clock.now(); }

bool open(N_GUI_CTX *gui, int win) { return win >= 0 && n_gui_window_is_open(gui, win); }

/* The button labelled label in window win while it is open. */
Rect button_in(N_GUI_CTX *gui, int win, const char *label) {
    return open(gui, win) ? flow_test::widget_in(gui, win, label) : Rect{};
}

Spot spot_of(const ClientWorld *w, const RemoteEntity &e, int me) {
    Spot s;
    s.ok = flow_test::figure_point(w, e, me, &s.x, &s.y);
    return s;
}

/* What the driver waits on, read from the world each frame. */
void read_snapshot(ClientWorld *w, N_GUI_CTX *gui, Snapshot &s) {
    int count = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    for (int i = 0; i < count; i++)
        for (int k = 0; k < NPC_COUNT; k++)
            if (all[i].active && std::strcmp(all[i].npc_id, kNpcs[k]) == 0) {
                s.npc[k] = spot_of(w, all[i], w->input.entity_id);
                s.marker[k] = quest_ui_get_npc_quest_status(&w->quest, kNpcs[k]);
            }
    for (int h = 0; h < HOTBAR_SLOTS; h++) s.hotbar[h] = hotbar_ui_get_slot(&w->hotbar, h);
    const QuestUI &q = w->quest;
    s.active = q.quest_log.active_count;
    s.completed = q.quest_log.completed_count;
    s.first_state = s.active ? q.quest_log.active[0].state : -1;
    s.accept = button_in(gui, q.offer_win_id, "Accept");
    s.abandon = open(gui, q.win_id) ? rect_of(gui, q.btn_abandon) : Rect{};
    s.tree = q.quest_tree ? rect_of(gui, q.quest_tree->listbox_id) : Rect{};
    s.log_open = open(gui, q.win_id);
    if (s.log_open && q.lbl_detail >= 0) s.log_detail = n_gui_label_get_text(gui, q.lbl_detail);
    if (s.log_open && q.quest_tree)
        for (int n = 0; n < q.quest_tree->nb_nodes; n++) s.log_nodes.push_back(q.quest_tree->nodes[n].label);
    s.tracker = open(gui, q.tracker_win_id);
    s.words = open(gui, w->chat.dialog_win_id);
    s.reward = q.reward_visible && open(gui, q.reward_win_id);
    flow_test::snap_chat(w->chat, s);
    s.spellbook = open(gui, w->spellbook.win_id);
    s.skillbook = open(gui, w->skillbook.win_id);
    s.skills = w->skillbook.skillbook.count;
    if (s.spellbook) {
        s.spell_row = rect_of(gui, w->spellbook.btn_slots[0]);
        s.spell_row2 = rect_of(gui, w->spellbook.btn_slots[1]);
        if (w->spellbook.lbl_info >= 0) s.spell_info = n_gui_label_get_text(gui, w->spellbook.lbl_info);
    }
    s.spell_selected = w->spellbook.selected_index;
    if (s.skillbook) {
        s.skill_row = rect_of(gui, w->skillbook.btn_slots[0]);
        if (w->skillbook.tab_panel) s.passive_tab = rect_of(gui, w->skillbook.tab_panel->button_ids[SKB_TAB_PASSIVE]);
    }
    s.skill_tab = w->skillbook.current_tab;
    s.skill_selected = w->skillbook.selected_index;
    s.learn = button_in(gui, w->skillbook.trainer_win_id, "Learn");
    char price[64];
    skillbook_ui_price_text(&w->skillbook, price, sizeof(price));
    s.trainer_price = s.learn.ok ? price : "";
}

/* The draw tick's window hook: runs on the client's thread. */
void take_snapshot(void *) { g_snaps.take(read_snapshot); }

Snapshot snap() { return g_snaps.get(); }
/* A frame drawn after the call whose snapshot satisfies pred. */
template <typename P> bool snap_until(P pred) { return g_snaps.until(pred); }
std::vector<BotMsg> received(int type) { return g_wire.received(type); }
std::vector<BotMsg> sent(int type) { return g_wire.sent(type); }
bool got(int type, size_t n = 1) { return g_wire.wait_received(type, n); }

void click(Driver &d, const Spot &s) { d.click((int)s.x, (int)s.y); }

struct Pictures {
    ScreenGrab log, offer, reward, spellbook, mend, skillbook, trainer;
    Snapshot log_seen; /* the log as its picture shows it */
    std::string level_up; /* the chat's row of the reward's level */
};

/* The chat's row that holds words, or "". */
std::string chat_row_with(const Snapshot &s, const char *words) {
    for (const std::string &r : s.chat_rows)
        if (r.find(words) != std::string::npos) return r;
    return "";
}

/* Talks to NPC k by clicking it, and waits for the n-th message of type.
 * The click goes once two frames running put the NPC on the same spot: the
 * camera follows the player, whose last walk may still be ending on the
 * screen after the stand-in's answer came, and a click aimed by a frame
 * before the view stood still lands beside the figure. */
bool talk(Driver &d, int k, int type, size_t n) {
    Spot last;
    int last_frame = -1;
    bool still = false;
    if (!snap_until([&](const Snapshot &s) {
            if (s.frames != last_frame) {
                still = s.npc[k].ok && last.ok && s.npc[k].x == last.x && s.npc[k].y == last.y;
                last = s.npc[k];
                last_frame = s.frames;
            }
            return still;
        }))
        return false;
    click(d, last);
    return got(type, n);
}

/* The offer shown and accepted: the log's n-th sync follows. */
bool accept_offer(Driver &d, size_t sync_n, ScreenGrab *picture) {
    if (!snap_until([](const Snapshot &s) { return s.accept.ok; })) return false;
    if (picture && (!Driver::wait_frames(3) || !picture->take())) return false;
    click(d, snap().accept);
    return got(MSG_QUEST_LOG_SYNC, sync_n);
}

/* The client's steps; `reached` names the last step done. */
void play(Driver &d, Pictures &p, std::string &reached, const LogCapture &log) {
    if (!flow_test::log_in(d, "pen-scribe", 2)) return;
    g_world.draw.hooks.windows = take_snapshot;
    if (!log.wait_for("world ready ")) return;
    /* world entry: the log, the book with the hotbar, the skills */
    if (!got(MSG_QUEST_LOG_SYNC) || !got(MSG_SPELLBOOK_SYNC) || !got(MSG_SKILL_LIST_SYNC)) return;
    const BotMsg book = received(MSG_SPELLBOOK_SYNC).at(0);
    if (!snap_until([&book](const Snapshot &s) {
            const int n = book.ints.at(0);
            for (int h = 0; h < HOTBAR_SLOTS; h++)
                if (s.hotbar[h].type != book.ints.at(1 + h) || book.strs.at(n + h) != s.hotbar[h].id) return false;
            return s.skills == 1;
        }))
        return;
    reached = "entry";

    /* offered (marker 1), taken: the elder 0, the villager 2 */
    if (!snap_until([](const Snapshot &s) { return s.marker[NPC_ELDER] == 1 && s.marker[NPC_VILLAGER] == 0; })) return;
    if (!talk(d, NPC_ELDER, MSG_QUEST_OFFER, 1) || !accept_offer(d, 2, &p.offer)) return;
    if (!snap_until([](const Snapshot &s) {
            return s.active == 1 && s.marker[NPC_ELDER] == 0 && s.marker[NPC_VILLAGER] == 2 && s.tracker;
        }))
        return;
    reached = "accepted";

    /* the log: the quest picked from the tree, given up */
    d.key(ALLEGRO_KEY_J, 'j');
    if (!snap_until([](const Snapshot &s) { return s.log_open && s.tree.ok; })) return;
    const Rect tree = snap().tree;
    d.click((int)(tree.x + 40), (int)(tree.y + 5));
    if (!snap_until([](const Snapshot &s) { return s.abandon.ok; })) return;
    if (!Driver::wait_frames(3) || !p.log.take()) return;
    p.log_seen = snap();
    click(d, snap().abandon);
    if (!got(MSG_QUEST_LOG_SYNC, 3) || !snap_until([](const Snapshot &s) { return s.active == 0 && !s.tracker; })) return;
    d.key(ALLEGRO_KEY_J, 'j');
    reached = "abandoned";

    /* taken again, the villager spoken to (the elder's marker 2) */
    if (!talk(d, NPC_ELDER, MSG_QUEST_OFFER, 2) || !accept_offer(d, 4, nullptr)) return;
    if (!talk(d, NPC_VILLAGER, MSG_QUEST_UPDATE, 1)) return;
    if (!snap_until([](const Snapshot &s) { return s.marker[NPC_ELDER] == 2; })) return;
    /* the villager says his words as the stage moves on; Escape ends them */
    if (!snap_until([](const Snapshot &s) { return s.words; })) return;
    d.key(ALLEGRO_KEY_ESCAPE);
    if (!snap_until([](const Snapshot &s) { return !s.words; })) return;
    reached = "reported";

    /* the report at the elder hands the quest in on the same word: the
     * reward pop-up, shown for its seconds of the screens' clock, which
     * stands still until the pop-up's picture is taken */
    g_clock.hold();
    if (!talk(d, NPC_ELDER, MSG_QUEST_TURNIN_ACK, 1) || !got(MSG_QUEST_COMPLETE_NOTIFY) ||
        !got(MSG_QUEST_LOG_SYNC, 5) || !got(MSG_XP_GAIN))
        return;
    if (!snap_until([](const Snapshot &s) { return s.reward && s.completed == 1 && s.active == 0; })) return;
    /* the reward's experience brings level 2: the chat keeps the rise */
    if (!snap_until([](const Snapshot &s) { return !chat_row_with(s, "Level up!").empty(); })) return;
    p.level_up = chat_row_with(snap(), "Level up!");
    if (!Driver::wait_frames(3) || !p.reward.take()) return;
    g_clock.let_go();
    reached = "rewarded";

    /* the books, each with its first entry picked; the pop-up gone */
    if (!snap_until([](const Snapshot &s) { return !s.reward; })) return;
    d.key(ALLEGRO_KEY_K, 'k');
    if (!snap_until([](const Snapshot &s) { return s.spellbook && s.spell_row.ok; })) return;
    click(d, snap().spell_row);
    if (!snap_until([](const Snapshot &s) { return s.spell_selected == 0; }) || !Driver::wait_frames(3) ||
        !p.spellbook.take())
        return;
    /* the second, Mend: what it heals, no damage line */
    click(d, snap().spell_row2);
    if (!snap_until([](const Snapshot &s) {
            g_mend_info = s.spell_info;
            return s.spell_selected == 1 && s.spell_info.find("Heals: 6-12 HP") != std::string::npos;
        }) ||
        !Driver::wait_frames(3) || !p.mend.take())
        return;
    d.key(ALLEGRO_KEY_K, 'k');
    d.key(ALLEGRO_KEY_L, 'l');
    if (!snap_until([](const Snapshot &s) { return s.skillbook && !s.spellbook && s.passive_tab.ok; })) return;
    click(d, snap().passive_tab);
    if (!snap_until([](const Snapshot &s) { return s.skill_tab == SKB_TAB_PASSIVE && s.skill_row.ok; })) return;
    click(d, snap().skill_row);
    if (!snap_until([](const Snapshot &s) { return s.skill_selected == 0; }) || !Driver::wait_frames(3) ||
        !p.skillbook.take())
        return;
    d.key(ALLEGRO_KEY_L, 'l');
    reached = "books";

    /* the drillmaster's skill: offered, learned, in the book */
    if (!talk(d, NPC_DRILL, MSG_SKILL_LEARN_OFFER, 1)) return;
    if (!snap_until([](const Snapshot &s) { return s.learn.ok && s.trainer_price == "Price: 20 gold"; }) ||
        !Driver::wait_frames(3) || !p.trainer.take())
        return;
    click(d, snap().learn);
    if (!got(MSG_SKILL_LEARNED) || !got(MSG_SKILL_LIST_SYNC, 2)) return;
    if (!snap_until([](const Snapshot &s) { return s.skills == 2 && !s.learn.ok; })) return;
    reached = "done";
}

} // namespace

TEST_F(FlowTest, QuestAndBookWindowsAsAPlayerUsesThem) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data));
    /* a new character knows Firebolt only; the book's second row is Mend,
     * as the Trainer teaches it, put in its file */
    ASSERT_NO_FATAL_FAILURE(save_new_character("scribe", "pen-scribe"));
    ASSERT_TRUE(flow_test::edit_saved_character(srv, data, "scribe", [](cJSON *ch) {
        cJSON_AddItemToArray(cJSON_GetObjectItem(ch, "spells"), cJSON_CreateString("Holy/mend"));
        /* a returning character 39 short of level 2: the quest's 40 bring it */
        cJSON_ReplaceItemInObject(ch, "xp", cJSON_CreateNumber(xp_for_level(2) - 39));
    })) << "the character was never saved";
    install_images();
    write_screen_config(1280, 800);
    remember_login("scribe");
    g_snaps.reset();
    g_mend_info.clear();
    g_wire.attach();
    g_clock.let_go();
    screen_clock_set(screens_now);

    Pictures pics;
    std::string reached;
    LogCapture log(6);
    flow_test::run_driven([&](Driver &d) { play(d, pics, reached, log); });
    screen_clock_set(nullptr);
    g_wire.detach();
    ASSERT_EQ(reached, "done") << flow_test::log_tail(log);

    const struct {
        const char *name;
        ScreenGrab *grab;
    } shots[] = {{"quest_log.png", &pics.log},       {"quest_offer.png", &pics.offer}, {"quest_reward.png", &pics.reward},
                 {"spellbook.png", &pics.spellbook}, {"spellbook_mend.png", &pics.mend},
                 {"skillbook.png", &pics.skillbook}, {"skill_trainer.png", &pics.trainer}};
    for (const auto &s : shots) flow_test::keep_picture(*s.grab, s.name, 1280, 800);
    std::printf("quest and book window pictures written to %s\n", flow_test::pictures_dir().c_str());

    /* accepted twice, abandoned once, each with the quest's id */
    const std::vector<BotMsg> accepts = sent(MSG_QUEST_ACCEPT);
    ASSERT_EQ(accepts.size(), 2u);
    EXPECT_EQ(accepts[0].strs, std::vector<std::string>{"greet_villager"});
    const std::vector<BotMsg> abandons = sent(MSG_QUEST_ABANDON_REQ);
    ASSERT_EQ(abandons.size(), 1u);
    EXPECT_EQ(abandons[0].strs, std::vector<std::string>{"greet_villager"});
    EXPECT_EQ(received(MSG_QUEST_LOG_SYNC).at(2).ints, (std::vector<int>{0, 0})) << "the log after Abandon";
    /* the reward as the definition gives it, then the log, xp and bag */
    const BotMsg ack = received(MSG_QUEST_TURNIN_ACK).at(0);
    EXPECT_EQ(ack.ints, (std::vector<int>{40, 15, 0}));
    EXPECT_EQ(received(MSG_QUEST_LOG_SYNC).back().strs, std::vector<std::string>{"greet_villager"});
    EXPECT_EQ(received(MSG_XP_GAIN).at(0).ints.at(0), 40);
    /* 39 short of level 2 at login: the reward's 40 bring it, with a
     * level's stat points, and the chat says so */
    EXPECT_EQ(received(MSG_XP_GAIN).at(0).ints, (std::vector<int>{40, xp_for_level(2) + 1, xp_for_level(3), 2, 5}));
    EXPECT_EQ(pics.level_up, "[System] Level up! You are now level 2, with 5 stat points to spend (P).");
    /* the log showed the quest's whole text and what it pays */
    EXPECT_EQ(pics.log_seen.log_detail, "The elder wants news from the villager by the road.");
    EXPECT_NE(std::find(pics.log_seen.log_nodes.begin(), pics.log_seen.log_nodes.end(), "Rewards: 40 XP, 15 gold"),
              pics.log_seen.log_nodes.end())
        << "the reward under the quest";
    EXPECT_FALSE(received(MSG_INVENTORY_SYNC).empty());
    /* the skill: learn sent with -1, learned, in the book */
    EXPECT_EQ(g_mend_info.find("Dmg"), std::string::npos) << g_mend_info;
    EXPECT_EQ(received(MSG_SKILL_LEARN_OFFER).at(0).ints, (std::vector<int>{1, 0, 20})) << "level, active, price";
    const std::vector<BotMsg> learns = sent(MSG_SKILL_LEARN_REQUEST);
    ASSERT_EQ(learns.size(), 1u);
    EXPECT_EQ(learns[0].ints.at(1), -1);
    EXPECT_EQ(learns[0].strs, std::vector<std::string>{"power_strike"});
    EXPECT_EQ(received(MSG_SKILL_LEARNED).at(0).ints, std::vector<int>{1});
    EXPECT_EQ(received(MSG_SKILL_LIST_SYNC).back().strs, (std::vector<std::string>{"stealth", "power_strike"}));
}
