/* The quest windows: the log with its tree and detail, the HUD tracker,
 * the offer dialog, the reward pop-up, the NPC markers and the server's
 * quest messages. */
#include "quest_ui.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client_gui_layout.h"
#include "game_window.h"
#include "inventory_ui.h"
#include "screen_layout.h"
#include "loc.h"
#include "msg_types.h"
#include "npc_def.h"
#include "quest_def.h"
#include "quest_toast_place.h"
#include "client_ui_util.h"
#include "screen_clock.h"
#include "vaskoro/n_log.h"

namespace {

/* Metrics without a font. */
constexpr int kNoFontLine = 14, kNoFontTrackerLine = 15, kNoFontTrackerEntry = 51;
constexpr int kRewardW = QUEST_UI_REWARD_W;
constexpr int kTreeW = 290;
/* The finished quests the log names under their count, and their grey. */
constexpr int kFinishedShown = 5;
/* The reward pop-up's margin above and below its lines when packed close. */
constexpr float kRewardTightPad = 3;
constexpr unsigned char kFinishedGrey = 140;

int line_h(const QuestUI *ui) { return ui->font ? al_get_font_line_height(ui->font) : kNoFontLine; }
int row_h(const QuestUI *ui) { return line_h(ui) + 14; }
int text_h(const QuestUI *ui) { return line_h(ui) + 6; }
int log_h(const QuestUI *ui) { return 16 * row_h(ui); }

/* The quest's name as shown: the definition's, or the raw id. */
const char *quest_name(const char *id) {
    const QuestDef *d = quest_def_get(id);
    return d && d->display_name[0] ? d->display_name : id;
}

/* The active entry's current stage, or NULL. */
const QuestStage *current_stage(const PlayerQuestEntry &e) {
    const QuestDef *d = quest_def_get(e.quest_id);
    const int i = d && e.current_stage[0] ? quest_def_stage_index(d, e.current_stage) : -1;
    return i >= 0 ? &d->stages[i] : nullptr;
}

/* "Ready to turn in to <NPC>" (with `lead` before it): the NPC the quest
 * is handed in to, by the name the world shows over him (the giver when
 * the quest names no one else, the id as it stands for an NPC nobody
 * defined): a player with several quests done knows where to go. */
void ready_text(const PlayerQuestEntry &e, const char *lead, char *buf, size_t size) {
    const QuestDef *d = quest_def_get(e.quest_id);
    const char *npc = d ? (d->turnin_npc[0] ? d->turnin_npc : d->giver_npc) : "";
    const NpcDef *n = npc_def_get(npc);
    const char *name = n && n->display_name[0] ? n->display_name : npc;
    if (!name[0]) {
        std::snprintf(buf, size, "%s%s", lead, loc_str("ui.quest_ui.ready_to_turn_in", "Ready to turn in"));
        return;
    }
    std::snprintf(buf, size, "%s", lead);
    const size_t len = std::strlen(buf);
    std::snprintf(buf + len, size - len, game_window_fmt("ui.quest_ui.ready_to_turn_in_to_fmt", "Ready to turn in to %s"),
                  name);
}

bool counted(const QuestStage *st) { return st->type == STAGE_KILL || st->type == STAGE_COLLECT; }

/* A finished quest's collect stage whose items the bag no longer holds
 * whole (one of two potions drunk or sold since): the stage, and the count
 * held in *held; NULL when nothing is lacking or no bag is known. The
 * turn-in takes the items from the bag, so "ready" would send the player
 * to be refused. */
const QuestStage *lacking_stage(const QuestUI *ui, const PlayerQuestEntry &e, int *held) {
    const QuestDef *d = ui->bag && e.state == QUEST_COMPLETE ? quest_def_get(e.quest_id) : nullptr;
    if (!d) return nullptr;
    for (int i = 0; i < d->stage_count; i++) {
        const QuestStage *st = &d->stages[i];
        if (st->type != STAGE_COLLECT) continue;
        const int n = inventory_count_item(ui->bag, st->target_id);
        if (n < st->required_count) {
            *held = n;
            return st;
        }
    }
    return nullptr;
}

/* "Red Potion 1/2" (with `lead` before it): what a collect stage lacks, the
 * item by the name the bag gives it. */
void lack_text(const QuestStage *st, int held, const char *lead, char *buf, size_t size) {
    char name[96];
    inventory_ui_item_name_of(inventory_ui_item_type_of_id(st->target_id), st->target_id, name, (int)sizeof name);
    std::snprintf(buf, size, "%s%s %d/%d", lead, name, held, st->required_count);
}

/* What the tracked quests lack, as one number: the tracker is rebuilt when
 * it changes (the bag's contents are no message of the quest log). */
unsigned long lack_signature(const QuestUI *ui) {
    unsigned long sig = 0;
    for (int i = 0; i < ui->quest_log.active_count && i < QUEST_UI_TRACKED_MAX; i++) {
        int held = 0;
        const QuestStage *st = lacking_stage(ui, ui->quest_log.active[i], &held);
        sig = sig * 131 + (st ? (unsigned long)(held + 1) + 1000ul * (unsigned long)st->required_count : 0);
    }
    return sig;
}

PlayerQuestEntry *active_by_id(QuestUI *ui, const char *id) {
    for (int i = 0; i < ui->quest_log.active_count; i++)
        if (std::strcmp(ui->quest_log.active[i].quest_id, id) == 0) return &ui->quest_log.active[i];
    return nullptr;
}

bool valid_selection(const QuestUI *ui) {
    return ui->selected_index >= 0 && ui->selected_index < ui->quest_log.active_count;
}

/* The quest whose text, rewards and Abandon the log shows: the selected
 * one, else the first, so an opened log never shows names alone; -1 with
 * no active quest. */
int detail_index(const QuestUI *ui) {
    if (valid_selection(ui)) return ui->selected_index;
    return ui->quest_log.active_count > 0 ? 0 : -1;
}

/* How much more than one line of `room` the text needs in a justified
 * label w wide: what a one-line text asks for past the room is the
 * label's own margin, not a line. */
float extra_lines(N_GUI_CTX *gui, const char *text, float w, float room) {
    const float more = game_window_label_extra(gui, text, w, room) - game_window_label_extra(gui, "X", w, room);
    return more > 0 ? std::ceil(more) : 0;
}

/* The items, each named with its count as the bag names a stack, joined
 * by ", " after what buf holds; a name that would not fit whole is left
 * out with those after it. */
void append_items(const QuestItemReward *items, int count, char *buf, size_t size) {
    for (int i = 0; i < count; i++) {
        /* the content names a reward by its id alone: its kind is
         * whichever definition holds it */
        int type = items[i].item_type;
        if (type <= ITEM_NONE) type = inventory_ui_item_type_of_id(items[i].item_id);
        char part[128];
        inventory_ui_item_count_name(type > ITEM_NONE ? type : -1, items[i].item_id, items[i].count, part, sizeof(part));
        const size_t len = std::strlen(buf), need = std::strlen(part) + (len ? 2 : 0);
        if (len + need + 1 > size) return;
        std::snprintf(buf + len, size - len, "%s%s", len ? ", " : "", part);
    }
}

/* "Rewards: N XP, N gold" and the items given, from the offer's figures
 * and the quest's definition (no items without one); a quest that pays no
 * gold does not promise "0 gold". */
void offer_rewards_text(const QuestDef *d, int xp, int gold, char *buf, size_t size) {
    if (gold != 0) std::snprintf(buf, size, game_window_fmt("ui.quest_ui.rewards_fmt", "Rewards: %d XP, %d gold"), xp, gold);
    else std::snprintf(buf, size, game_window_fmt("ui.quest_ui.rewards_xp_fmt", "Rewards: %d XP"), xp);
    if (d) append_items(d->item_rewards, d->item_reward_count, buf, size);
}

/* "Rewards: N XP, N gold" of a quest's definition (0 and 0 without one),
 * and with `items` the items it gives, as its offer named them. */
void rewards_text(const QuestDef *d, bool items, char *buf, size_t size) {
    offer_rewards_text(items ? d : nullptr, d ? d->xp_reward : 0, d ? d->gold_reward : 0, buf, size);
}

/* ---- callbacks: they only mark ---- */

void on_tree_select(int node, void *ud) {
    QuestUI *ui = static_cast<QuestUI *>(ud);
    if (!ui->quest_tree || node < 0 || node >= ui->quest_tree->nb_nodes) return;
    const N_GUI_TREE_NODE &n = ui->quest_tree->nodes[node];
    if (n.parent_index != -1) return; /* a stage row */
    const int index = (int)(intptr_t)n.user_data;
    ui->selected_index = game_window_click_row(ui->selected_index, index);
    ui->needs_rebuild = 1;
}

void on_abandon(int, void *ud) {
    QuestUI *ui = static_cast<QuestUI *>(ud);
    const int shown = detail_index(ui);
    if (shown < 0) return;
    const PlayerQuestEntry &e = ui->quest_log.active[shown];
    /* the id now: the log may change before the pass sends it */
    game_window_copy(ui->pending_abandon_id, sizeof(ui->pending_abandon_id), e.quest_id);
    ui->pending_abandon = 1;
    ui->needs_rebuild = 1;
}

void on_accept(int, void *ud) {
    QuestUI *ui = static_cast<QuestUI *>(ud);
    if (ui->offer_visible == QUEST_OFFER_SHOWN) ui->offer_visible = QUEST_OFFER_ACCEPTED;
}

void on_decline(int, void *ud) {
    QuestUI *ui = static_cast<QuestUI *>(ud);
    if (ui->offer_visible != QUEST_OFFER_SHOWN) return;
    ui->offer_visible = QUEST_OFFER_NONE;
    /* only hidden here: the callback runs inside the window's own event */
    if (ui->offer_win_id >= 0) n_gui_close_window(ui->gui, ui->offer_win_id);
}

/* ---- the log ---- */

void free_tree(QuestUI *ui) {
    if (ui->quest_tree) n_gui_tree_free(&ui->quest_tree);
}

/* The list box's text room: the tree's width less a scroll bar and the
 * rows' padding, and the indent the tree draws before a child's label. */
float list_room(const QuestUI *ui) {
    return (float)kTreeW - ui->gui->style.scrollbar_size - 2 * ui->gui->style.item_text_padding;
}
constexpr const char *kChildIndent = "    ";
constexpr const char *kRowMore = "  ";

/* text under node as child rows cut after a ", " so that each row fits
 * the list's width (the rows after the first indented): a row wider than
 * the list would have it scroll sideways to read what a quest pays. A
 * part wider than a row on its own takes a row of its own. */
void add_rows(QuestUI *ui, const char *text, int node) {
    if (!ui->font) {
        n_gui_tree_add_node(ui->quest_tree, text, node, nullptr);
        return;
    }
    const float room = list_room(ui);
    std::string row, part;
    auto fits = [&](const std::string &r) {
        return (float)al_get_text_width(ui->font, (std::string(kChildIndent) + r).c_str()) <= room;
    };
    for (const char *p = text;;) {
        const char *cut = std::strstr(p, ", ");
        part.assign(p, cut ? (size_t)(cut - p + 1) : std::strlen(p));
        const std::string longer = row + (row.empty() ? "" : " ") + part;
        if (row.empty() || fits(longer)) {
            row = longer;
        } else {
            n_gui_tree_add_node(ui->quest_tree, row.c_str(), node, nullptr);
            row = kRowMore + part;
        }
        if (!cut) break;
        p = cut + 2;
    }
    if (!row.empty()) n_gui_tree_add_node(ui->quest_tree, row.c_str(), node, nullptr);
}

void add_tree(QuestUI *ui, float tree_h) {
    ui->quest_tree = n_gui_tree_create(ui->gui, ui->win_id, 10, 4, kTreeW, tree_h, on_tree_select, ui);
    if (!ui->quest_tree) return;
    const PlayerQuestLog &log = ui->quest_log;
    int selected_node = -1;
    for (int i = 0; i < log.active_count; i++) {
        const PlayerQuestEntry &e = log.active[i];
        const bool complete = e.state == QUEST_COMPLETE;
        char label[256];
        std::snprintf(label, sizeof(label), game_window_fmt("ui.quest_ui.quest_node_fmt", "%s%s"), quest_name(e.quest_id),
                      complete ? loc_str("ui.quest_ui.status_complete_suffix", " [COMPLETE]") : "");
        const int node = n_gui_tree_add_node(ui->quest_tree, label, -1, (void *)(intptr_t)i);
        if (node < 0) continue;
        if (i == ui->selected_index) selected_node = node;
        const QuestStage *st = complete ? nullptr : current_stage(e);
        if (complete) {
            char ready[256];
            ready_text(e, "", ready, sizeof(ready));
            n_gui_tree_add_node(ui->quest_tree, ready, node, nullptr);
        } else if (st) {
            char child[320];
            if (counted(st))
                std::snprintf(child, sizeof(child), "%d/%d %s", e.stage_progress, st->required_count, st->description);
            else
                std::snprintf(child, sizeof(child), "%s", st->description);
            n_gui_tree_add_node(ui->quest_tree, child, node, nullptr);
        }
        /* what each quest pays stands under it, items and all, not only
         * under the one selected */
        char rewards[512];
        rewards_text(quest_def_get(e.quest_id), true, rewards, sizeof(rewards));
        add_rows(ui, rewards, node);
        n_gui_tree_expand(ui->quest_tree, node);
    }
    n_gui_tree_rebuild(ui->quest_tree);
    if (selected_node >= 0) n_gui_tree_set_selection(ui->quest_tree, selected_node);
    n_gui_set_widget_tooltip(ui->gui, ui->quest_tree->listbox_id,
                             loc_str("ui.quest_ui.tip_quest_tree", "Your active quests, each with its stages underneath. "
                                                                   "Pick one to read its description and rewards below."));
}

/* Where the shown quest's parts stand, from the top of the detail: its
 * text and its rewards as tall as their lines need at the player's font
 * (the detail is measured before the window is built, to size it). */
struct DetailPlace {
    float text_y, text_h, stage_y, stage_h, rewards_y, rewards_h, abandon_y, end;
};

/* The stage line of an active entry ("" without a current stage). */
void stage_line(const PlayerQuestEntry &e, char *buf, size_t size) {
    const QuestStage *st = current_stage(e);
    if (!st) buf[0] = 0;
    else if (counted(st)) std::snprintf(buf, size, "-> %s (%d/%d)", st->description, e.stage_progress, st->required_count);
    else std::snprintf(buf, size, "-> %s", st->description);
}

DetailPlace place_detail(QuestUI *ui, const PlayerQuestEntry &e, const char *rewards) {
    const QuestDef *d = quest_def_get(e.quest_id);
    const float row = (float)row_h(ui), text = (float)text_h(ui), lh = (float)line_h(ui);
    DetailPlace p{};
    float y = 4;
    if (d && d->description[0]) {
        p.text_y = y;
        p.text_h = row + text + std::ceil(game_window_label_extra(ui->gui, d->description, 290, row + text));
        y += p.text_h + 4;
    }
    char line[320];
    stage_line(e, line, sizeof(line));
    if (line[0]) {
        p.stage_y = y;
        p.stage_h = text + std::ceil(game_window_label_extra(ui->gui, line, 290, text));
        y += p.stage_h + 4;
    }
    p.rewards_y = y;
    p.rewards_h = text + std::ceil(game_window_label_extra(ui->gui, rewards, 290, text));
    /* one line keeps the step to Abandon it always had */
    y += p.rewards_h > text ? p.rewards_h + 4 : lh + 10;
    p.abandon_y = y;
    if (e.state == QUEST_ACTIVE) y += row;
    p.end = y;
    return p;
}

/* The shown quest's text, stage, rewards and Abandon where p puts them,
 * below y = start. */
void add_detail(QuestUI *ui, float start, int index, const DetailPlace &p, const char *rewards) {
    const PlayerQuestEntry &e = ui->quest_log.active[index];
    const QuestDef *d = quest_def_get(e.quest_id);
    const float row = (float)row_h(ui), text = (float)text_h(ui);
    if (d && d->description[0])
        ui->lbl_detail = n_gui_add_label(ui->gui, ui->win_id, d->description, 10, start + p.text_y, 290, p.text_h,
                                         N_GUI_ALIGN_JUSTIFIED);
    char line[320];
    stage_line(e, line, sizeof(line));
    if (line[0]) n_gui_add_label(ui->gui, ui->win_id, line, 10, start + p.stage_y, 290, p.stage_h, N_GUI_ALIGN_JUSTIFIED);
    n_gui_add_label(ui->gui, ui->win_id, rewards, 10, start + p.rewards_y, 290, p.rewards_h,
                    p.rewards_h > text ? N_GUI_ALIGN_JUSTIFIED : N_GUI_ALIGN_LEFT);
    if (e.state == QUEST_ACTIVE) {
        ui->btn_abandon = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.quest_ui.btn_abandon", "Abandon Quest"), 10,
                                           start + p.abandon_y, 120, row, 1, on_abandon, ui);
        n_gui_set_widget_tooltip(ui->gui, ui->btn_abandon,
                                 loc_str("ui.quest_ui.tip_abandon", "Give up this quest. Progress is lost, but you can "
                                                                    "take it again from its giver."));
    }
}

/* The finished quests' rows under the count: the newest first, at most
 * kFinishedShown names and a row saying how many more. */
int finished_rows(const QuestUI *ui) {
    const int n = ui->quest_log.completed_count;
    return n <= kFinishedShown ? n : kFinishedShown + 1;
}

/* Those rows from y down, pitch apart, greyed: done with, not to act on. */
void add_finished(QuestUI *ui, float y, float pitch, int rows) {
    const int n = ui->quest_log.completed_count;
    const ALLEGRO_COLOR grey = al_map_rgba(kFinishedGrey, kFinishedGrey, kFinishedGrey, 255);
    for (int r = 0; r < rows; r++) {
        char text[160];
        if (r < kFinishedShown && r < n)
            std::snprintf(text, sizeof(text), "  %s", quest_name(ui->quest_log.completed[n - 1 - r]));
        else
            std::snprintf(text, sizeof(text), game_window_fmt("ui.quest_ui.finished_more_fmt", "  and %d more"),
                          n - kFinishedShown);
        const int id = n_gui_add_label(ui->gui, ui->win_id, text, 10, y + pitch * (float)r, 290, pitch, N_GUI_ALIGN_LEFT);
        if (N_GUI_WIDGET *wd = n_gui_get_widget(ui->gui, id)) wd->theme.text_normal = grey;
    }
}

void rebuild_log(QuestUI *ui) {
    if (!ui->gui) return;
    const float row = (float)row_h(ui), text = (float)text_h(ui), lh = (float)line_h(ui);
    const int n = ui->quest_log.active_count, shown = detail_index(ui);
    /* the window's foot: the count of quests turned in with the newest of
     * their names under it, its margin and the title bar */
    const int done_rows = finished_rows(ui);
    const float foot = row + 30 + (float)done_rows * (lh + 2);
    float tree_h = std::min((float)(n * 3) * (lh + 16), 6 * row);
    char rewards[512] = "";
    DetailPlace p{};
    if (shown >= 0) {
        rewards_text(quest_def_get(ui->quest_log.active[shown].quest_id), true, rewards, sizeof(rewards));
        p = place_detail(ui, ui->quest_log.active[shown], rewards);
    }
    /* the detail is read whole: on a screen too short for it under the
     * tallest list, the list gives up rows (it scrolls them) down to one
     * quest's three */
    const float tree_min = std::min(tree_h, 3 * (lh + 16));
    const float over = (n > 0 ? tree_h + 8 : lh + 22) + p.end + 6 + foot - (float)ui->screen_h;
    if (over > 0 && ui->screen_h > 0) tree_h = std::max(tree_min, tree_h - std::ceil(over));
    const float start = n > 0 ? tree_h + 8 : lh + 22;
    /* as tall as the detail needs, and at least the log's own height
     * where the screen has it */
    const float usual = ui->screen_h > 0 ? std::min((float)log_h(ui), (float)ui->screen_h) : (float)log_h(ui);
    const float H = std::max(usual, start + p.end + 6 + foot);
    float x, y;
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, QUEST_UI_W, H, &x, &y);
    free_tree(ui);
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    ui->lbl_detail = ui->btn_abandon = -1;
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "quest_log", "Quest Log", x, y, QUEST_UI_W, H);
    if (ui->win_id < 0) return;
    if (n > 0)
        add_tree(ui, tree_h);
    else
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.quest_ui.no_active_quests", "No active quests"), 10, 4, 290, row,
                        N_GUI_ALIGN_CENTER);
    if (shown >= 0) add_detail(ui, start, shown, p, rewards);
    if (ui->quest_log.completed_count > 0) {
        char done[96];
        if (ui->quest_log.completed_count == 1)
            std::snprintf(done, sizeof(done), "%s",
                          loc_str("ui.quest_ui.completed_one", "Completed: 1 quest"));
        else
            std::snprintf(done, sizeof(done),
                          game_window_fmt("ui.quest_ui.completed_count_fmt", "Completed: %d quests"),
                          ui->quest_log.completed_count);
        n_gui_add_label(ui->gui, ui->win_id, done, 10, H - foot, 290, text, N_GUI_ALIGN_LEFT);
        add_finished(ui, H - foot + text, lh + 2, done_rows);
    }
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

/* ---- the tracker ---- */

int tracker_line(const QuestUI *ui) { return ui->font ? al_get_font_line_height(ui->font) + 1 : kNoFontTrackerLine; }
int tracker_entry(const QuestUI *ui) {
    return ui->font ? 3 * al_get_font_line_height(ui->font) + 9 : kNoFontTrackerEntry;
}
/* The tracker's and the reward's places and sizes: the screen layout's,
 * down the left above the chat and at the bottom beside it, off the
 * player's figure and the target frame (on a narrow screen the tracker is
 * narrower than its usual width, to keep off the figure). */
HudLayout layout_of(const QuestUI *ui) {
    HudLayout l;
    screen_layout_hud_of(ui->gui, ui->screen_w, ui->screen_h, &l);
    return l;
}

/* The quests the tracker lists: the first three, or as many as its room
 * on the screen holds (one at least). */
int tracker_shown(const QuestUI *ui) {
    int n = ui->quest_log.active_count < QUEST_UI_TRACKED_MAX ? ui->quest_log.active_count : QUEST_UI_TRACKED_MAX;
    if (ui->gui && ui->screen_w > 0 && ui->screen_h > 0) {
        const int room = (int)layout_of(ui).tracker.h;
        while (n > 1 && n * tracker_entry(ui) + 8 > room) n--;
    }
    return n;
}

void style_tracker(QuestUI *ui) {
    n_gui_window_set_zorder(ui->gui, ui->tracker_win_id, N_GUI_ZORDER_FIXED, 0);
    n_gui_window_set_flags(ui->gui, ui->tracker_win_id, GAME_WINDOW_FLAG_NO_TITLEBAR);
    if (N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->tracker_win_id)) w->theme.bg_normal = al_map_rgba(10, 10, 20, 140);
}

void rebuild_tracker(QuestUI *ui) {
    if (!ui->gui) return;
    const HudLayout lay = layout_of(ui);
    float x = lay.tracker.x, y = lay.tracker.y;
    client_gui_keep_pos(ui->gui, ui->tracker_win_id, &x, &y);
    game_window_clear(ui->gui, &ui->tracker_win_id, nullptr, 0);
    ui->tracker_win_id =
        n_gui_add_window(ui->gui, "Quest Tracker", x, y, lay.tracker.w, (float)quest_ui_tracker_height(ui));
    if (ui->tracker_win_id < 0) return;
    style_tracker(ui);
    const float l = (float)tracker_line(ui), text_w = lay.tracker.w - 8;
    ui->tracked_count = tracker_shown(ui);
    for (int i = 0; i < ui->tracked_count; i++) {
        const PlayerQuestEntry &e = ui->quest_log.active[i];
        game_window_copy(ui->tracked[i], sizeof(ui->tracked[i]), e.quest_id);
        const float y0 = (float)quest_ui_tracker_entry_y(ui, i);
        int id = n_gui_add_label(ui->gui, ui->tracker_win_id, quest_name(e.quest_id), 4, y0, text_w, l, N_GUI_ALIGN_LEFT);
        n_gui_set_widget_tooltip(ui->gui, id,
                                 loc_str("ui.quest_ui.tip_tracker_quest", "A quest you have under way. The quest log "
                                                                          "holds its full text, every stage and what it pays."));
        int held = 0;
        if (const QuestStage *lack = lacking_stage(ui, e, &held)) {
            char line[192];
            lack_text(lack, held, "  ", line, sizeof(line));
            id = n_gui_add_label(ui->gui, ui->tracker_win_id, line, 4, y0 + l, text_w, 2 * l, N_GUI_ALIGN_JUSTIFIED);
            n_gui_set_widget_tooltip(ui->gui, id,
                                     loc_str("ui.quest_ui.tip_tracker_lacking", "The quest takes these from your bag "
                                                                                "when you hand it in: you hold fewer now."));
            continue;
        }
        if (e.state == QUEST_COMPLETE) {
            /* two lines, as a stage has: a long name wraps */
            char ready[256];
            ready_text(e, "  ", ready, sizeof(ready));
            id = n_gui_add_label(ui->gui, ui->tracker_win_id, ready, 4, y0 + l, text_w, 2 * l, N_GUI_ALIGN_JUSTIFIED);
            n_gui_set_widget_tooltip(ui->gui, id,
                                     loc_str("ui.quest_ui.tip_tracker_ready", "Every stage is done. Go back and hand the "
                                                                              "quest in to collect the reward."));
            continue;
        }
        const QuestStage *st = current_stage(e);
        if (!st) continue;
        char line[320];
        if (counted(st))
            std::snprintf(line, sizeof(line), "  %d/%d %s", e.stage_progress, st->required_count, st->description);
        else
            std::snprintf(line, sizeof(line), "  %s", st->description);
        id = n_gui_add_label(ui->gui, ui->tracker_win_id, line, 4, y0 + l, text_w, 2 * l, N_GUI_ALIGN_JUSTIFIED);
        n_gui_set_widget_tooltip(ui->gui, id,
                                 loc_str("ui.quest_ui.tip_tracker_stage", "The stage you are on. A count like 3/5 is how "
                                                                          "much of it you have done so far."));
    }
}

/* ---- the offer and the reward ---- */

void close_offer(QuestUI *ui) { game_window_clear(ui->gui, &ui->offer_win_id, nullptr, 0); }

void build_offer(QuestUI *ui) {
    close_offer(ui);
    if (!ui->gui) return;
    const bool f = ui->font != nullptr;
    char rewards[512];
    offer_rewards_text(quest_def_get(ui->offer_quest_id), ui->offer_xp, ui->offer_gold, rewards, sizeof(rewards));
    /* the rewards take the lines their items need, and the buttons and
     * the window move down by as much */
    const float lh = (float)line_h(ui), reward_h = f ? lh + 6 : 20;
    const float more = extra_lines(ui->gui, rewards, 340, reward_h);
    const float A = (f ? 10 * lh + 140 : 280) + more;
    ui->offer_win_id = game_window_add(ui->gui, "quest_offer", "Quest Offer", ((float)ui->screen_w - QUEST_UI_OFFER_W) / 2,
                                       ((float)ui->screen_h - A) / 2, QUEST_UI_OFFER_W, A);
    if (ui->offer_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->offer_win_id, 0);
    n_gui_add_label(ui->gui, ui->offer_win_id, ui->offer_name, 10, 30, 340, f ? lh + 14 : 28, N_GUI_ALIGN_CENTER);
    n_gui_add_label(ui->gui, ui->offer_win_id, ui->offer_desc, 10, f ? lh + 46 : 60, 340, f ? 4 * lh + 24 : 80,
                    N_GUI_ALIGN_JUSTIFIED);
    /* the label as tall as its words need, its margin too: a shorter one
     * scrolls */
    const float label_h = reward_h + std::ceil(game_window_label_extra(ui->gui, rewards, 340, reward_h));
    n_gui_add_label(ui->gui, ui->offer_win_id, rewards, 10, f ? 5 * lh + 80 : 150, 340, label_h, N_GUI_ALIGN_JUSTIFIED);
    const float by = (f ? 6 * lh + 96 : 180) + more, bh = f ? lh + 18 : 32;
    int id = n_gui_add_button(ui->gui, ui->offer_win_id, loc_str("ui.quest_ui.btn_accept", "Accept"), 40, by, 120, bh, 1,
                              on_accept, ui);
    n_gui_button_set_keycode(ui->gui, id, GAME_WINDOW_KEY_ENTER, 0);
    n_gui_set_widget_tooltip(ui->gui, id,
                             loc_str("ui.quest_ui.tip_accept", "Take the quest and add it to your quest log. [Enter]"));
    id = n_gui_add_button(ui->gui, ui->offer_win_id, loc_str("ui.quest_ui.btn_decline", "Decline"), 200, by, 120, bh, 1,
                          on_decline, ui);
    n_gui_set_widget_tooltip(ui->gui, id,
                             loc_str("ui.quest_ui.tip_decline", "Turn the quest down. The giver will offer it again later."));
}

/* Where the reward pop-up's lines go: the tops of the title, the line of
 * experience and gold, and the items; each label's height, the items'
 * label's and the whole pop-up's. Packed close (tight), the lines touch
 * and the margins are thin. */
struct RewardPlace {
    float title_y, line_y, items_y, label_h, items_label_h, h;
};

RewardPlace reward_place(const QuestUI *ui, const char *items, float W, bool tight) {
    const bool f = ui->font != nullptr;
    const float lh = (float)line_h(ui);
    RewardPlace p{};
    if (f && tight) {
        p.label_h = lh;
        p.title_y = kRewardTightPad;
        p.line_y = kRewardTightPad + lh;
        p.items_y = kRewardTightPad + 2 * lh;
        p.items_label_h = items[0] ? lh + std::ceil(game_window_label_extra(ui->gui, items, W - 8, lh)) : 0;
        p.h = 2 * lh + 2 * kRewardTightPad + (items[0] ? lh + extra_lines(ui->gui, items, W - 8, lh) : 0);
        return p;
    }
    p.label_h = f ? lh + 6 : 20;
    p.title_y = 6;
    p.line_y = f ? lh + 16 : 30;
    p.items_y = f ? 2 * lh + 22 : 50;
    p.items_label_h = items[0] ? p.label_h + std::ceil(game_window_label_extra(ui->gui, items, W - 8, p.label_h)) : 0;
    /* the items on as many lines as they need: the pop-up grows up from its place */
    const float items_h = items[0] ? p.label_h + extra_lines(ui->gui, items, W - 8, p.label_h) : 0;
    p.h = (f ? 2 * lh + 26 : 54) + items_h;
    return p;
}

void build_reward(QuestUI *ui) {
    game_window_clear(ui->gui, &ui->reward_win_id, nullptr, 0);
    if (!ui->gui) return;
    /* at the bottom between the chat and the minimap: never over the
     * target frame nor the figures */
    const ScreenRect at = layout_of(ui).reward;
    const float W = at.w > 8 ? at.w : (float)kRewardW;
    char items[512] = "";
    append_items(ui->reward_items, ui->reward_item_count, items, sizeof(items));
    ui->reward_full_h = reward_place(ui, items, W, false).h;
    const RewardPlace p = reward_place(ui, items, W, ui->reward_tight != 0);
    ui->reward_win_id = n_gui_add_window(ui->gui, "", at.x, at.y + at.h - p.h, W, p.h);
    if (ui->reward_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->reward_win_id, GAME_WINDOW_FLAG_NO_DRAG | GAME_WINDOW_FLAG_NO_TITLEBAR);
    if (N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->reward_win_id)) {
        w->theme.bg_normal = al_map_rgba(10, 10, 20, 180);
        w->theme.border_normal = al_map_rgb(255, 200, 50);
    }
    n_gui_add_label(ui->gui, ui->reward_win_id, loc_str("ui.quest_ui.reward_complete", "Quest Complete!"), 4, p.title_y,
                    W - 8, p.label_h, N_GUI_ALIGN_CENTER);
    char line[96];
    if (ui->reward_gold != 0)
        std::snprintf(line, sizeof(line), game_window_fmt("ui.quest_ui.reward_line_fmt", "+%d XP  +%d gold"), ui->reward_xp,
                      ui->reward_gold);
    else std::snprintf(line, sizeof(line), game_window_fmt("ui.quest_ui.reward_xp_line_fmt", "+%d XP"), ui->reward_xp);
    n_gui_add_label(ui->gui, ui->reward_win_id, line, 4, p.line_y, W - 8, p.label_h, N_GUI_ALIGN_CENTER);
    if (items[0])
        n_gui_add_label(ui->gui, ui->reward_win_id, items, 4, p.items_y, W - 8, p.items_label_h, N_GUI_ALIGN_JUSTIFIED);
}

/* Keeps the shown reward pop-up at its place in the layout, or clear of a
 * window opened under it since (its lists and its buttons). Where the
 * usual pop-up would still lie on a control there (the merchant's shop at
 * 800 x 480 with the game's font fills the height: the pop-up lay on the
 * top of both lists), its lines are packed close; decided on the usual
 * height, so the choice holds from one frame to the next. */
void keep_reward_clear(QuestUI *ui) {
    N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->reward_win_id);
    if (!w) return;
    const ScreenRect at = layout_of(ui).reward;
    const float bottom = at.y + at.h, full_h = ui->reward_full_h;
    const bool tight = quest_toast_covers_controls(ui->gui, w, w->x, quest_toast_top(ui->gui, w, w->x, w->w, full_h, bottom), w->w, full_h);
    if (tight != (ui->reward_tight != 0)) {
        ui->reward_tight = tight ? 1 : 0;
        build_reward(ui);
        w = n_gui_get_window(ui->gui, ui->reward_win_id);
        if (!w) return;
    }
    w->y = quest_toast_top(ui->gui, w, w->x, w->w, w->h, bottom);
}

void changed(QuestUI *ui) {
    if (ui->visible) rebuild_log(ui);
    ui->tracker_needs_rebuild = 1;
}

} // namespace

void quest_ui_init(QuestUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    ui->selected_index = -1;
    ui->win_id = ui->offer_win_id = ui->tracker_win_id = ui->reward_win_id = -1;
    ui->lbl_detail = ui->btn_abandon = -1;
    quest_log_init(&ui->quest_log);
    if (!gui) return;
    rebuild_log(ui);
    const HudLayout l = layout_of(ui);
    ui->tracker_win_id = n_gui_add_window(gui, "Quest Tracker", l.tracker.x, l.tracker.y, l.tracker.w, 60);
    if (ui->tracker_win_id >= 0) {
        style_tracker(ui);
        n_gui_close_window(gui, ui->tracker_win_id);
    }
}

void quest_ui_toggle(QuestUI *ui) {
    if (ui && game_window_toggle(ui->gui, &ui->visible, ui->win_id)) rebuild_log(ui);
}

int quest_ui_is_visible(const QuestUI *ui) { return ui ? ui->visible : 0; }

int quest_ui_process_event(QuestUI *ui, NETWORK *server, const ALLEGRO_EVENT *event) {
    (void)event;
    if (!ui) return 0;
    if (ui->offer_visible == QUEST_OFFER_ACCEPTED && server) {
        const char *id = ui->offer_quest_id;
        game_window_send(server, MSG_QUEST_ACCEPT, nullptr, 0, &id, 1);
        ui->offer_visible = QUEST_OFFER_NONE;
        close_offer(ui);
    }
    if (ui->pending_abandon && server) {
        const char *id = ui->pending_abandon_id;
        game_window_send(server, MSG_QUEST_ABANDON_REQ, nullptr, 0, &id, 1);
        n_log(LOG_INFO, "quest_ui: abandon '%s' asked", ui->pending_abandon_id);
        ui->pending_abandon = 0;
    }
    if (ui->visible && ui->needs_rebuild) rebuild_log(ui);
    return 0;
}

void quest_ui_draw(QuestUI *ui) {
    if (!ui) return;
    const unsigned long lack = lack_signature(ui);
    if (lack != ui->bag_lack_seen) {
        ui->bag_lack_seen = lack;
        ui->tracker_needs_rebuild = 1;
    }
    if (ui->tracker_needs_rebuild) {
        if (ui->quest_log.active_count > 0) {
            rebuild_tracker(ui);
        } else {
            game_window_clear(ui->gui, &ui->tracker_win_id, nullptr, 0);
            ui->tracked_count = 0;
        }
        ui->tracker_needs_rebuild = 0;
    }
    if (ui->reward_visible && screen_clock_now() - ui->reward_show_time > QUEST_UI_REWARD_SECONDS) {
        ui->reward_visible = 0;
        game_window_clear(ui->gui, &ui->reward_win_id, nullptr, 0);
    }
    if (ui->reward_visible && ui->gui) keep_reward_clear(ui);
}

void quest_ui_resize(QuestUI *ui, int w, int h) {
    if (!ui) return;
    const HudLayout was = layout_of(ui);
    QuestUI next = *ui;
    next.screen_w = w;
    next.screen_h = h;
    const HudLayout now = layout_of(&next);
    client_gui_resize_window(ui->gui, ui->tracker_win_id, was.tracker.x, was.tracker.y, now.tracker.x, now.tracker.y,
                             ui->screen_w, ui->screen_h, w, h);
    ui->screen_w = w;
    ui->screen_h = h;
    if (ui->visible) rebuild_log(ui);
    ui->tracker_needs_rebuild = 1;
    if (ui->reward_visible) build_reward(ui);
}

void quest_ui_destroy(QuestUI *ui) {
    if (!ui) return;
    free_tree(ui);
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    game_window_clear(ui->gui, &ui->offer_win_id, nullptr, 0);
    game_window_clear(ui->gui, &ui->tracker_win_id, nullptr, 0);
    game_window_clear(ui->gui, &ui->reward_win_id, nullptr, 0);
    ui->visible = ui->offer_visible = ui->reward_visible = 0;
}

void quest_ui_set_player_level(QuestUI *ui, int level) {
    if (ui) ui->player_level = level;
}

int quest_ui_get_npc_quest_status(const QuestUI *ui, const char *npc_id) {
    if (!ui || !npc_id || !npc_id[0]) return 0;
    const PlayerQuestLog &log = ui->quest_log;
    for (int i = 0; i < log.active_count; i++) {
        const PlayerQuestEntry &e = log.active[i];
        const QuestDef *d = quest_def_get(e.quest_id);
        if (!d) continue;
        if (e.state == QUEST_COMPLETE) {
            const char *turnin = d->turnin_npc[0] ? d->turnin_npc : d->giver_npc;
            if (std::strcmp(turnin, npc_id) == 0) return 2;
        } else if (e.state == QUEST_ACTIVE) {
            const QuestStage *st = current_stage(e);
            if (st && (st->type == STAGE_TALK_TO || st->type == STAGE_REPORT) && std::strcmp(st->target_id, npc_id) == 0)
                return 2;
        }
    }
    const int n = quest_defs_count();
    for (int i = 0; i < n; i++) {
        const QuestDef *d = quest_def_get_by_index(i);
        if (!d || std::strcmp(d->giver_npc, npc_id) != 0) continue;
        if (quest_is_active(&log, d->quest_id)) continue;
        if (quest_is_completed(&log, d->quest_id) && !d->repeatable) continue;
        if (d->prerequisite[0] && !quest_is_completed(&log, d->prerequisite)) continue;
        if (d->level_min <= 0 || ui->player_level <= 0 || ui->player_level >= d->level_min) return 1;
    }
    return 0;
}

int quest_ui_handle_quest_sync(QuestUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    PlayerQuestLog &log = ui->quest_log;
    quest_log_init(&log);
    const int announced = msg_read_int(msg);
    /* Every announced entry is read, the surplus over 20 dropped: the
     * completed count and ids follow in the same lists, and the payload
     * (not the count) bounds the loop, so a short message stops at once. */
    for (int i = 0; i < announced; i++) {
        PlayerQuestEntry e{};
        char *id = nullptr;
        int state = 0;
        if (get_str_from_msg(msg, &id) != TRUE || get_int_from_msg(msg, &state) != TRUE) {
            free(id);
            break;
        }
        game_window_copy(e.quest_id, sizeof(e.quest_id), id);
        free(id);
        /* the state is the server's number: one outside the enum would
         * be undefined as a QuestState, so it reads as plainly active */
        if (state < QUEST_NOT_STARTED || state > QUEST_TURNED_IN) {
            n_log(LOG_WARNING, "quest_ui: quest '%s' with unknown state %d read as active", e.quest_id, state);
            state = QUEST_ACTIVE;
        }
        e.state = (QuestState)state;
        msg_read_str(msg, e.current_stage, sizeof(e.current_stage));
        e.stage_progress = msg_read_int(msg);
        if (log.active_count < QUEST_LOG_ACTIVE_MAX) log.active[log.active_count++] = e;
    }
    const int completed = msg_read_int(msg);
    for (int i = 0; i < completed; i++) {
        char *id = nullptr;
        if (get_str_from_msg(msg, &id) != TRUE) break;
        if (id && id[0] && log.completed_count < QUEST_LOG_COMPLETED_MAX)
            game_window_copy(log.completed[log.completed_count++], sizeof(log.completed[0]), id);
        free(id);
    }
    if (ui->selected_index >= log.active_count) ui->selected_index = -1;
    n_log(LOG_DEBUG, "quest_ui: synced %d active, %d completed quests", log.active_count, log.completed_count);
    changed(ui);
    return 1;
}

int quest_ui_handle_quest_offer(QuestUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    msg_read_str(msg, ui->offer_quest_id, sizeof(ui->offer_quest_id));
    ui->offer_xp = msg_read_int(msg);
    ui->offer_gold = msg_read_int(msg);
    const QuestDef *d = quest_def_get(ui->offer_quest_id);
    game_window_copy(ui->offer_name, sizeof(ui->offer_name), d && d->display_name[0] ? d->display_name : ui->offer_quest_id);
    game_window_copy(ui->offer_desc, sizeof(ui->offer_desc), d ? d->description : "");
    ui->offer_visible = QUEST_OFFER_SHOWN;
    build_offer(ui);
    n_log(LOG_DEBUG, "quest_ui: received offer for '%s'", ui->offer_quest_id);
    return 1;
}

int quest_ui_handle_quest_update(QuestUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    char id[64], stage[64];
    msg_read_str(msg, id, sizeof(id));
    msg_read_str(msg, stage, sizeof(stage));
    const int progress = msg_read_int(msg);
    if (PlayerQuestEntry *e = active_by_id(ui, id)) {
        if (stage[0]) game_window_copy(e->current_stage, sizeof(e->current_stage), stage);
        e->stage_progress = progress;
    }
    changed(ui);
    return 1;
}

int quest_ui_handle_quest_complete(QuestUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    char id[64];
    msg_read_str(msg, id, sizeof(id));
    if (PlayerQuestEntry *e = active_by_id(ui, id)) e->state = QUEST_COMPLETE;
    changed(ui);
    return 1;
}

int quest_ui_handle_turnin_ack(QuestUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    msg_read_str(msg, ui->reward_quest_id, sizeof(ui->reward_quest_id));
    ui->reward_xp = msg_read_int(msg);
    ui->reward_gold = msg_read_int(msg);
    /* the items follow (int count, then id and count each): named on the
     * pop-up as given, no more than a quest's rewards hold whatever count
     * the server claims, each typed by the quest's own list */
    const int claimed = msg_read_int(msg);
    const QuestDef *d = quest_def_get(ui->reward_quest_id);
    ui->reward_item_count = 0;
    for (int i = 0; i < game_window_clamp_count(claimed, QUEST_ITEM_REWARDS_MAX); i++) {
        QuestItemReward &it = ui->reward_items[ui->reward_item_count];
        char *id = msg_take_str(msg);
        if (!id) break;
        game_window_copy(it.item_id, sizeof(it.item_id), id);
        free(id);
        if (!msg_take_int(msg, &it.count)) break;
        it.item_type = -1;
        for (int k = 0; d && k < d->item_reward_count; k++)
            if (std::strcmp(d->item_rewards[k].item_id, it.item_id) == 0) it.item_type = d->item_rewards[k].item_type;
        if (it.item_id[0]) ui->reward_item_count++;
    }
    std::snprintf(ui->told, sizeof(ui->told), game_window_fmt("ui.quest_ui.completed_line_fmt", "Quest completed: %s"),
                  quest_name(ui->reward_quest_id));
    ui->reward_visible = 1;
    ui->reward_show_time = screen_clock_now();
    build_reward(ui);
    n_log(LOG_DEBUG, "quest_ui: turnin ack for '%s' (xp=%d, gold=%d)", ui->reward_quest_id, ui->reward_xp,
          ui->reward_gold);
    return 1;
}

int quest_ui_tracker_click(QuestUI *ui, float x, float y) {
    if (!ui || !ui->gui || ui->tracker_win_id < 0 || !n_gui_window_is_open(ui->gui, ui->tracker_win_id)) return 0;
    const N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->tracker_win_id);
    if (!w || x < w->x || x >= w->x + w->w || y < w->y || y >= w->y + w->h ||
        client_gui_window_covered_at(ui->gui, ui->tracker_win_id, x, y))
        return 0;
    /* the tracker names a quest and its step: the log holds its whole text */
    const float in = y - w->y;
    int index = 0;
    for (int i = tracker_shown(ui) - 1; i > 0; i--)
        if (in >= (float)quest_ui_tracker_entry_y(ui, i) - 2) {
            index = i;
            break;
        }
    if (index >= ui->quest_log.active_count) return 0;
    ui->selected_index = index;
    if (ui->visible) rebuild_log(ui);
    else quest_ui_toggle(ui);
    return 1;
}

int quest_ui_tracker_height(const QuestUI *ui) {
    return ui ? tracker_shown(ui) * tracker_entry(ui) + 8 : 8;
}

int quest_ui_tracker_entry_y(const QuestUI *ui, int index) {
    if (!ui) return 4;
    const int l = tracker_line(ui);
    int y = 4;
    for (int i = 0; i < index && i < ui->quest_log.active_count; i++) {
        const PlayerQuestEntry &e = ui->quest_log.active[i];
        if (e.state == QUEST_COMPLETE || current_stage(e)) y += 3 * l + 4;
        else y += l + 4;
    }
    return y;
}

void quest_ui_set_bag_ref(QuestUI *ui, const Inventory *bag) {
    if (!ui) return;
    ui->bag = bag;
    ui->tracker_needs_rebuild = 1;
}
