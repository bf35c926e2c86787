/* The skill book window: its tabs, rows, scroll bar, detail and hotbar
 * buttons, the trainer's offer dialog, and the server's sync, offer and
 * learn result. */
#include "skillbook_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game_window.h"
#include "icon_cache.h"
#include "loc.h"
#include "msg_types.h"
#include "skill_def.h"
#include "vaskoro/n_log.h"

namespace {

constexpr float kRowPitch = 36, kRowTop = 36, kRowX = 48, kRowW = 266, kIcon = 32;
constexpr float kScrollX = 324, kScrollY = 36, kScrollW = 12, kScrollH = 282;
// The detail's room is 406 - 322 - 4 = 80 px high; text that needs more goes through info_extra,
// which makes the window taller.
constexpr float kInfoY = 322, kAssignY = 406, kInfoH = kAssignY - kInfoY - 4, kInfoW = 282;
/* The hotbar buttons: six to a row, their size and pitch, and the room
 * kept under the last row. */
constexpr int kAssignPerRow = 6;
// A pitch of 24 leaves 2 px between buttons side by side and 4 px between rows.
constexpr float kAssignW = 22, kAssignH = 20, kAssignPitch = 24, kBottomMargin = 8;
/* The detail's cuts (bytes, on whole characters): name, stat, text. */
constexpr size_t kNameCut = 40, kStatCut = 20, kDescCut = 220;

// selected_index is a position in the current tab's list, not in the book, so it is translated
// through that list. If the book holds active A, passive B and active C, the Active tab lists {0,
// 2} and index 1 is C. Gives nullptr when nothing is selected or the index lies past the list.
const SkillDef *selected_def(const SkillbookUI *ui) {
    int list[SKILLBOOK_MAX];
    const int n = skillbook_ui_tab_list(ui, list);
    if (ui->selected_index < 0 || ui->selected_index >= n) return nullptr;
    return skill_def_get(ui->skillbook.skill_ids[list[ui->selected_index]]);
}

/* The name shown: the definition's, or the id when it has none. */
const char *shown_name(const SkillDef *d) { return d->name[0] ? d->name : d->id; }

/* src cut to at most max bytes on a whole character. */
void cut(char *dst, size_t max, const char *src) { game_window_copy(dst, max + 1, src); }

// Both the kind and the id must match, so an entry of another kind with the same id does not
// count.
bool slot_holds(const SkillbookUI *ui, int h, const char *id) {
    const HotbarSlot s = hotbar_ui_get_slot(ui->hotbar_ref, h);
    return s.type == HOTBAR_SKILL && std::strcmp(s.id, id) == 0;
}

void add_icon(SkillbookUI *ui, float x, float y, const char *id, int *out) {
    char path[256];
    icon_cache_build_path(path, sizeof(path), "skills", "", id);
    ALLEGRO_BITMAP *bmp = icon_cache_get(path);
    // Without a picture *out keeps the -1 that clear_ids gave it, and the row or detail is shown
    // without an icon.
    if (!bmp) return;
    *out = n_gui_add_image(ui->gui, ui->win_id, x, y, kIcon, kIcon, bmp, 0);
    n_gui_set_widget_enabled(ui->gui, *out, 0);
}

/* ---- callbacks: they only mark ---- */

void on_tab(int tab, void *ud) {
    SkillbookUI *ui = static_cast<SkillbookUI *>(ud);
    if (tab != SKB_TAB_ACTIVE && tab != SKB_TAB_PASSIVE) return;
    ui->current_tab = tab;
    // Offset and selection are positions in the list of the tab being left; kept, they would point
    // at unrelated skills in the new one.
    ui->scroll_offset = 0;
    ui->selected_index = -1;
    ui->needs_rebuild = 1;
}

void on_row(int widget_id, void *ud) {
    SkillbookUI *ui = static_cast<SkillbookUI *>(ud);
    int list[SKILLBOOK_MAX];
    const int n = skillbook_ui_tab_list(ui, list);
    // Turns the clicked button into a list position: its row among the buttons plus the rows
    // scrolled past. A button that is no row, or a position past the list, is dropped by the next
    // test.
    const int index = game_window_row_of(widget_id, ui->btn_slots, SKILLBOOK_UI_ROWS, ui->scroll_offset);
    if (index < 0 || index >= n) return;
    ui->selected_index = game_window_click_row(ui->selected_index, index);
    ui->needs_rebuild = 1;
}

void on_scroll(int, double value, void *ud) {
    SkillbookUI *ui = static_cast<SkillbookUI *>(ud);
    // Truncates to a whole row and only marks; the rebuild waits for skillbook_ui_process_event,
    // since it destroys the bar that is reporting.
    ui->scroll_offset = (int)value;
    ui->needs_rebuild = 1;
}

// Looks the skill up at the moment of the click rather than keeping it with the button, so the
// slot gets whatever is selected now. Without a hotbar or a selection nothing happens.
void on_assign(int widget_id, void *ud) {
    SkillbookUI *ui = static_cast<SkillbookUI *>(ud);
    const SkillDef *d = selected_def(ui);
    if (!ui->hotbar_ref || !d) return;
    for (int h = 0; h < HOTBAR_SLOTS; h++) {
        if (ui->btn_assign[h] != widget_id) continue;
        // add_detail makes no slot buttons for a passive skill, so this is for a click on a button
        // built before the selection changed. It leaves the hotbar alone and only tells the chat.
        if (d->skill_type == SKILL_PASSIVE) {
            if (!ui->chat_ref) return;
            char name[kNameCut + 1], line[256];
            // The format's %.40s counts bytes; cutting to 40 bytes on a whole character first
            // keeps it from splitting one.
            cut(name, kNameCut, shown_name(d));
            std::snprintf(line, sizeof(line),
                          game_window_fmt("ui.skillbook_ui.passive_no_hotbar_fmt",
                                          "Passive skills are always active \xe2\x80\x94 '%.40s' cannot be hotbarred."),
                          name);
            chat_ui_add_system(ui->chat_ref, line);
            return;
        }
        // The buttons work as switches: clicking a slot that already holds the skill empties it,
        // and any other slot is overwritten with it.
        if (slot_holds(ui, h, d->id)) hotbar_ui_set_slot(ui->hotbar_ref, h, HOTBAR_EMPTY, "");
        else hotbar_ui_set_slot(ui->hotbar_ref, h, HOTBAR_SKILL, d->id);
        // The highlight is set while the buttons are built, so a changed slot shows only after a
        // rebuild.
        ui->needs_rebuild = 1;
        return;
    }
}

void on_learn(int, void *ud) {
    SkillbookUI *ui = static_cast<SkillbookUI *>(ud);
    // Only a shown offer can be accepted, so a second click before the request goes out changes
    // nothing. The callback has no connection at hand; skillbook_ui_process_event sees the state
    // and sends.
    if (ui->trainer_visible == SKILL_TRAINER_SHOWN) ui->trainer_visible = SKILL_TRAINER_ACCEPTED;
}

// Refusing is local: nothing is sent. The window is closed but its id kept, and build_trainer
// clears it when the next offer comes.
void on_decline(int, void *ud) {
    SkillbookUI *ui = static_cast<SkillbookUI *>(ud);
    if (ui->trainer_visible != SKILL_TRAINER_SHOWN) return;
    ui->trainer_visible = SKILL_TRAINER_NONE;
    if (ui->trainer_win_id >= 0) n_gui_close_window(ui->gui, ui->trainer_win_id);
}

/* ---- the book ---- */

void clear_ids(SkillbookUI *ui) {
    // Must follow each clearing of the window: the callbacks compare these ids with the clicked
    // widget, and -1 marks what the current build does not have.
    for (int i = 0; i < SKILLBOOK_UI_ROWS; i++) ui->btn_slots[i] = ui->img_slots[i] = -1;
    for (int &id : ui->btn_assign) id = -1;
    ui->scrollbar_id = ui->lbl_info = ui->img_info_icon = ui->lbl_passive_notice = -1;
}

void close_book(SkillbookUI *ui) {
    // The panel belongs to the window, so it is released while the window still exists.
    if (ui->tab_panel) n_gui_tab_free(&ui->tab_panel);
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    clear_ids(ui);
}

/* How much taller than its built-in room the selected skill's detail is on
 * the interface font, its description wrapped: the window grows by that
 * much. */
float info_extra(const SkillbookUI *ui) {
    // The same text in the same buffer size as add_detail shows, so the measured height fits the
    // label. With no selection the text is empty.
    char info[512];
    skillbook_ui_info_text(ui, info, sizeof(info));
    return game_window_label_extra(ui->gui, info, kInfoW, kInfoH);
}

/* The detail, `extra` taller than its built-in room (info_extra), and what
 * lies below it moved down as much. */
void add_detail(SkillbookUI *ui, const SkillDef *d, float extra) {
    // The caller has already sized the window with the same extra; passing another value here
    // would push the buttons off their room.
    const float fs = (float)game_window_font_size(), assign_y = kAssignY + extra;
    add_icon(ui, 10, kInfoY, d->id, &ui->img_info_icon);
    char info[512];
    skillbook_ui_info_text(ui, info, sizeof(info));
    ui->lbl_info =
        n_gui_add_label(ui->gui, ui->win_id, info, 48, kInfoY, kInfoW, kInfoH + extra, N_GUI_ALIGN_JUSTIFIED);
    // A passive skill gets a notice instead of slot buttons, and btn_assign stays at -1
    // throughout.
    if (d->skill_type == SKILL_PASSIVE) {
        ui->lbl_passive_notice = n_gui_add_label(
            ui->gui, ui->win_id,
            loc_str("ui.skillbook_ui.passive_notice", "Passive \xe2\x80\x94 always active, can't be hotbarred."), 10,
            assign_y, 320, fs + 4, N_GUI_ALIGN_CENTER);
        return;
    }
    n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.skillbook_ui.assign_hotbar", "Assign to hotbar:"), 10, assign_y, 320,
                    fs + 4, N_GUI_ALIGN_LEFT);
    const char *tip = loc_str("ui.skillbook_ui.tip_assign",
                              "Put the selected skill on this hotbar slot. A highlighted slot already holds it.");
    for (int h = 0; h < HOTBAR_SLOTS; h++) {
        char num[12];
        std::snprintf(num, sizeof(num), "%d", h + 1);
        // Fills row by row: h = 7, the button labelled 8, lands in column 7 % 6 = 1 and row 7 / 6
        // = 1, so at x = 34 and one pitch below the first row.
        const float bx = 10 + kAssignPitch * (float)(h % kAssignPerRow),
                    by = assign_y + fs + 6 + kAssignPitch * (float)(h / kAssignPerRow);
        ui->btn_assign[h] = n_gui_add_button(ui->gui, ui->win_id, num, bx, by, kAssignW, kAssignH, 1, on_assign, ui);
        n_gui_set_widget_tooltip(ui->gui, ui->btn_assign[h], tip);
        if (slot_holds(ui, h, d->id)) game_window_mark_pressed(ui->gui, ui->btn_assign[h]);
    }
}

/* The book's height with a detail `extra` taller than its room: the
 * built-in height, or more where the hotbar buttons' last row, under the
 * title bar and the font's line, would reach past it (the last row was cut
 * by the bottom edge). */
float book_height(const SkillbookUI *ui, float extra) {
    // Rounds up, so a partly filled row counts in full: 12 slots would make 2 rows, 13 would make
    // 3.
    const int rows = (HOTBAR_SLOTS + kAssignPerRow - 1) / kAssignPerRow;
    // Repeats the placing done in add_detail (label line, 6 px gap, pitch per row); a change to
    // one has to be made in the other. The title bar is added because widget positions start below
    // it. Needs a gui, which rebuild checks first.
    const float bottom = kAssignY + extra + (float)game_window_font_size() + 6 + kAssignPitch * (float)(rows - 1) +
                         kAssignH + kBottomMargin + ui->gui->style.titlebar_h;
    return std::max(SKILLBOOK_UI_H + extra, bottom);
}

// Makes the book anew from the record and the skill definitions. The height and the position are
// worked out first, because the one depends on the selected text and the other on the old window,
// which close_book then destroys.
void rebuild(SkillbookUI *ui) {
    if (!ui->gui) return;
    const float extra = info_extra(ui), h = book_height(ui, extra);
    float x, y;
    /* right of the screen's middle, beside the spell book */
    game_window_place_from(ui->gui, ui->win_id, (float)ui->screen_w / 2 + GAME_WINDOW_SIDE_GAP / 2,
                           ((float)ui->screen_h - h) / 2, &x, &y);
    close_book(ui);
    // Cleared before the window is made, so a failed build is not tried again on each event; the
    // next change or opening asks anew.
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "skillbook", "Skillbook", x, y, SKILLBOOK_UI_W, h);
    if (ui->win_id < 0) return;
    ui->tab_panel = n_gui_tab_create(ui->gui, ui->win_id, 10, 4, 110, 24, on_tab, ui);
    if (ui->tab_panel) {
        n_gui_tab_add(ui->tab_panel, loc_str("ui.skillbook_ui.tab_active", "Active"));
        n_gui_tab_add(ui->tab_panel, loc_str("ui.skillbook_ui.tab_passive", "Passive"));
        // The panel is new with each rebuild and has to be told which tab the record is on.
        n_gui_tab_set_active(ui->tab_panel, ui->current_tab);
    }
    int list[SKILLBOOK_MAX];
    const int n = skillbook_ui_tab_list(ui, list);
    // The list may have become shorter since the offset was set, after a sync for instance, so it
    // is clamped before the rows use it.
    ui->scroll_offset = game_window_clamp_scroll(ui->scroll_offset, n, SKILLBOOK_UI_ROWS);
    const char *tip_row =
        loc_str("ui.skillbook_ui.tip_skill_row", "A skill you know. Select it for its detail and to put it on the hotbar.");
    // Row r shows list position scroll_offset + r; the loop ends early when the list does, leaving
    // the remaining button ids at -1.
    for (int r = 0; r < SKILLBOOK_UI_ROWS && ui->scroll_offset + r < n; r++) {
        const int i = ui->scroll_offset + r;
        const char *id = ui->skillbook.skill_ids[list[i]];
        const SkillDef *d = skill_def_get(id);
        const float ry = kRowPitch * (float)r + kRowTop;
        add_icon(ui, 10, ry + 2, id, &ui->img_slots[r]);
        // skillbook_ui_tab_list leaves out ids without a definition, so the bare id is only a
        // fallback.
        ui->btn_slots[r] = n_gui_add_button(ui->gui, ui->win_id, d ? shown_name(d) : id, kRowX, ry, kRowW, kRowPitch, 1,
                                            on_row, ui);
        n_gui_set_widget_tooltip(ui->gui, ui->btn_slots[r], tip_row);
        // A selection scrolled out of view marks no row but still has its detail below.
        if (i == ui->selected_index) game_window_mark_pressed(ui->gui, ui->btn_slots[r]);
    }
    if (n > SKILLBOOK_UI_ROWS) {
        ui->scrollbar_id = n_gui_add_scrollbar(ui->gui, ui->win_id, kScrollX, kScrollY, kScrollW, kScrollH, 1, 0, n,
                                               SKILLBOOK_UI_ROWS, on_scroll, ui);
        // Puts the new bar where the list is; otherwise game_window_follow_scroll would compare
        // the offset with the bar's own starting position.
        n_gui_scrollbar_set_pos(ui->gui, ui->scrollbar_id, ui->scroll_offset);
        n_gui_set_widget_tooltip(ui->gui, ui->scrollbar_id,
                                 loc_str("ui.skillbook_ui.tip_scroll", "Scroll through the skills you know."));
    }
    if (n == 0)
        n_gui_add_label(ui->gui, ui->win_id,
                        ui->current_tab == SKB_TAB_PASSIVE
                            ? loc_str("ui.skillbook_ui.no_passive", "No passive skills learned")
                            : loc_str("ui.skillbook_ui.no_active", "No active skills learned"),
                        10, 56, 320, 36, N_GUI_ALIGN_CENTER);
    const SkillDef *d = selected_def(ui);
    if (d) add_detail(ui, d, extra);
    else
        n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.skillbook_ui.select_skill", "Select a skill"), 10, 342, 320,
                        (float)game_window_font_size() + 4, N_GUI_ALIGN_CENTER);
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

/* ---- the trainer's offer ---- */

void build_trainer(SkillbookUI *ui) {
    // Clears the dialog of an earlier offer first, so a new offer or a resize replaces it instead
    // of adding a second one.
    game_window_clear(ui->gui, &ui->trainer_win_id, nullptr, 0);
    if (!ui->gui) return;
    // Includes the price line only when there is a price, matching the step below that moves the
    // buttons down.
    const float h = skillbook_ui_trainer_height(ui);
    ui->trainer_win_id = game_window_add(ui->gui, "skill_trainer", "Skill Trainer",
                                         ((float)ui->screen_w - SKILL_TRAINER_W) / 2, ((float)ui->screen_h - h) / 2,
                                         SKILL_TRAINER_W, h);
    if (ui->trainer_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->trainer_win_id, 0);
    const float fs = (float)game_window_font_size();
    char text[256];
    std::snprintf(text, sizeof(text), game_window_fmt("ui.skillbook_ui.learn_title_fmt", "Learn: %s"),
                  ui->trainer_display_name[0] ? ui->trainer_display_name : ui->trainer_skill_id);
    n_gui_add_label(ui->gui, ui->trainer_win_id, text, 10, 30, 400, 24, N_GUI_ALIGN_CENTER);
    n_gui_add_label(ui->gui, ui->trainer_win_id, ui->trainer_description, 10, 60, 400, 80, N_GUI_ALIGN_JUSTIFIED);
    // Three wordings: active, passive with the stat it changes, and passive without one when the
    // server sent no stat.
    if (!ui->trainer_is_passive)
        std::snprintf(text, sizeof(text),
                      game_window_fmt("ui.skillbook_ui.meta_active_fmt", "Active | Required level %d"),
                      ui->trainer_required_level);
    else if (ui->trainer_stat_modifier[0])
        std::snprintf(text, sizeof(text),
                      game_window_fmt("ui.skillbook_ui.meta_passive_mod_fmt", "Passive (%s) | Required level %d"),
                      ui->trainer_stat_modifier, ui->trainer_required_level);
    else
        std::snprintf(text, sizeof(text), game_window_fmt("ui.skillbook_ui.meta_passive_fmt", "Passive | Required level %d"),
                      ui->trainer_required_level);
    n_gui_add_label(ui->gui, ui->trainer_win_id, text, 10, 146, 400, fs + 4, N_GUI_ALIGN_LEFT);
    // With a 16 px font the buttons start at 146 + 16 + 12 = 174. A price line goes in at 170 and
    // moves them to 198, the same 24 px that skillbook_ui_trainer_height adds.
    float by = 146 + fs + 12;
    /* what Learn costs, on a line of its own above the buttons */
    if (ui->trainer_price >= 0) {
        skillbook_ui_price_text(ui, text, sizeof(text));
        n_gui_add_label(ui->gui, ui->trainer_win_id, text, 10, by - 4, 400, fs + 4, N_GUI_ALIGN_LEFT);
        by += fs + 8;
    }
    int id = n_gui_add_button(ui->gui, ui->trainer_win_id, loc_str("ui.skillbook_ui.btn_learn", "Learn"), 40, by, 140, 30,
                              1, on_learn, ui);
    // Enter accepts the offer; Decline has no key of its own.
    n_gui_button_set_keycode(ui->gui, id, GAME_WINDOW_KEY_ENTER, 0);
    n_gui_set_widget_tooltip(ui->gui, id,
                             loc_str("ui.skillbook_ui.tip_learn", "Learn this skill. The cost is deducted and the skill "
                                                                  "is yours for good. [Enter]"));
    id = n_gui_add_button(ui->gui, ui->trainer_win_id, loc_str("ui.skillbook_ui.btn_decline", "Decline"), 240, by, 140, 30,
                          1, on_decline, ui);
    n_gui_set_widget_tooltip(ui->gui, id,
                             loc_str("ui.skillbook_ui.tip_decline", "Do not learn it. The trainer will offer again."));
}

} // namespace

void skillbook_ui_init(SkillbookUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    ui->win_id = ui->trainer_win_id = -1;
    ui->selected_index = -1;
    // -1 means no price is known and shows no line, while 0 is a real price and reads as free, so
    // the zeroed record would not do.
    ui->trainer_price = -1;
    clear_ids(ui);
    skillbook_init(&ui->skillbook);
}

void skillbook_ui_set_hotbar_ref(SkillbookUI *ui, HotbarUI *hotbar) {
    if (ui) ui->hotbar_ref = hotbar;
}

void skillbook_ui_set_chat_ref(SkillbookUI *ui, ChatUI *chat) {
    if (ui) ui->chat_ref = chat;
}

void skillbook_ui_toggle(SkillbookUI *ui) {
    // While hidden the book is not rebuilt by a sync or a resize, so opening it builds it from the
    // current record.
    if (ui && game_window_toggle(ui->gui, &ui->visible, ui->win_id)) rebuild(ui);
}

int skillbook_ui_is_visible(const SkillbookUI *ui) { return ui ? ui->visible : 0; }

// First finishes an accepted offer, then brings the book up to date. It returns 0 in each case, so
// it never claims an event, and the event itself is not looked at.
int skillbook_ui_process_event(SkillbookUI *ui, NETWORK *server, const ALLEGRO_EVENT *event) {
    (void)event;
    if (!ui) return 0;
    if (ui->trainer_visible == SKILL_TRAINER_ACCEPTED) {
        // Without a connection or an id no request goes out, but the offer is still ended and its
        // dialog removed below.
        if (server && ui->trainer_skill_id[0]) {
            const int price = -1;
            const char *id = ui->trainer_skill_id;
            game_window_send(server, MSG_SKILL_LEARN_REQUEST, &price, 1, &id, 1);
        }
        // Leaving the accepted state here is what limits one click on Learn to one request.
        ui->trainer_visible = SKILL_TRAINER_NONE;
        game_window_clear(ui->gui, &ui->trainer_win_id, nullptr, 0);
    }
    /* the dialog is modal: the book stays as it is under it */
    if (ui->trainer_visible == SKILL_TRAINER_SHOWN || !ui->visible) return 0;
    // The follow step stands left of the || so that it runs even when a rebuild is already due;
    // the other way round, the rebuild would set the bar back to the old offset.
    if (game_window_follow_scroll(ui->gui, ui->scrollbar_id, &ui->scroll_offset) || ui->needs_rebuild) rebuild(ui);
    return 0;
}

// Nothing to do: the book and the dialog consist of n_gui widgets only.
void skillbook_ui_draw(SkillbookUI *ui) { (void)ui; }

void skillbook_ui_resize(SkillbookUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    if (ui->visible) rebuild(ui);
    // Only an offer still open is rebuilt, centred on the new size; an accepted one is about to be
    // removed.
    if (ui->trainer_visible == SKILL_TRAINER_SHOWN) build_trainer(ui);
}

void skillbook_ui_destroy(SkillbookUI *ui) {
    if (!ui) return;
    close_book(ui);
    game_window_clear(ui->gui, &ui->trainer_win_id, nullptr, 0);
    ui->visible = ui->trainer_visible = 0;
}

// The message carries the whole book, not changes to it: a count, then that many ids. The old book
// is emptied first, so a skill the server no longer sends disappears.
int skillbook_ui_handle_sync(SkillbookUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    skillbook_init(&ui->skillbook);
    const int announced = msg_read_int(msg);
    // Reads at most SKILLBOOK_MAX ids whatever the count says; zero or a negative count leaves the
    // book empty.
    for (int i = 0; i < announced && i < SKILLBOOK_MAX; i++) {
        char *id = nullptr;
        // A message shorter than its count ends the reading, and the ids read so far stay.
        if (get_str_from_msg(msg, &id) != TRUE) break;
        if (id) skillbook_add(&ui->skillbook, id);
        // The string is handed over by get_str_from_msg and is released on each pass; free accepts
        // a null pointer.
        free(id);
    }
    int list[SKILLBOOK_MAX];
    // The selection is a position in the tab's list and is dropped once the new list is too short
    // for it. This comes before the rebuild, which reads it.
    if (ui->selected_index >= skillbook_ui_tab_list(ui, list)) ui->selected_index = -1;
    if (ui->visible) rebuild(ui);
    n_log(LOG_DEBUG, "skillbook_ui: synced %d skills", ui->skillbook.count);
    return 1;
}

int skillbook_ui_handle_offer(SkillbookUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    char *s = nullptr;
    /* each present string replaces its field; an absent one leaves it */
    struct Field {
        char *dst;
        size_t size;
    } const strs1[] = {{ui->trainer_skill_id, sizeof(ui->trainer_skill_id)},
                       {ui->trainer_display_name, sizeof(ui->trainer_display_name)},
                       {ui->trainer_description, sizeof(ui->trainer_description)}};
    // The message is read in a fixed order: id, name and description here, then level, passive
    // flag, price and last the stat. Moving one of these reads would shift the ones after it.
    for (const Field &f : strs1) {
        s = nullptr;
        if (get_str_from_msg(msg, &s) == TRUE && s) game_window_copy(f.dst, f.size, s);
        free(s);
    }
    ui->trainer_required_level = msg_read_int(msg);
    ui->trainer_is_passive = msg_read_int(msg);
    /* the price came later: a server that leaves it out shows none */
    ui->trainer_price = -1;
    msg_take_int(msg, &ui->trainer_price);
    s = nullptr;
    if (get_str_from_msg(msg, &s) == TRUE && s)
        game_window_copy(ui->trainer_stat_modifier, sizeof(ui->trainer_stat_modifier), s);
    free(s);
    // Also brings back a dialog that was declined or replaces one still open; from here on the
    // book waits until the player answers.
    ui->trainer_visible = SKILL_TRAINER_SHOWN;
    build_trainer(ui);
    return 1;
}

int skillbook_ui_handle_learned(SkillbookUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    const int ok = msg_read_int(msg);
    char *id = nullptr, *reason = nullptr;
    // The results are not checked because both pointers start as null and stay usable that way:
    // each use below has a fallback, and free accepts null.
    get_str_from_msg(msg, &id);
    get_str_from_msg(msg, &reason);
    if (ui->chat_ref) {
        char idc[64] = "", rc[128] = "", line[320];
        game_window_copy(idc, sizeof(idc), id ? id : "");
        game_window_copy(rc, sizeof(rc), reason ? reason : "");
        /* the player reads the skill's name, never its id */
        const SkillDef *d = id ? skill_def_get(id) : nullptr;
        // Takes the definition's name, or the id when there is no definition or its name is empty.
        const char *name = d && d->name[0] ? d->name : idc;
        if (ok) {
            std::snprintf(line, sizeof(line), game_window_fmt("ui.skillbook_ui.learned_fmt", "Learned skill: %s"), name);
        } else {
            std::snprintf(line, sizeof(line),
                          game_window_fmt("ui.skillbook_ui.learn_failed_fmt", "Could not learn skill '%s': %s"),
                          id ? name : "?", reason ? loc(rc) : loc_str("ui.skillbook_ui.unknown", "unknown"));
        }
        chat_ui_add_system(ui->chat_ref, line);
    }
    // The log keeps the id, unlike the chat line, and is written whether or not a chat is
    // attached. Both strings are still needed here, so they are freed after it.
    n_log(LOG_INFO, "skillbook_ui: learn '%s' %s", id ? id : "?", ok ? "succeeded" : "refused");
    free(id);
    free(reason);
    return 1;
}

// Always leaves a terminated string: empty for no price (negative), the word for free at 0, and
// for 50 "Price: 50 gold" in the built-in wording.
void skillbook_ui_price_text(const SkillbookUI *ui, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!ui || ui->trainer_price < 0) return;
    if (ui->trainer_price == 0) game_window_copy(out, size, loc_str("ui.skillbook_ui.price_free", "Price: free"));
    else std::snprintf(out, size, game_window_fmt("ui.skillbook_ui.price_fmt", "Price: %d gold"), ui->trainer_price);
}

float skillbook_ui_trainer_height(const SkillbookUI *ui) {
    // Has to add the same amount as build_trainer moves its buttons down for the price line, or
    // they would run past the bottom edge.
    return SKILL_TRAINER_H + (ui && ui->trainer_price >= 0 ? (float)game_window_font_size() + 8 : 0.0f);
}

// Writes the book positions of the current tab's skills in book order and returns how many. The
// caller's array needs room for the whole book, SKILLBOOK_MAX entries. Rows, selection and
// scrolling all count in this list.
int skillbook_ui_tab_list(const SkillbookUI *ui, int *out) {
    if (!ui || !out) return 0;
    int n = 0;
    for (int i = 0; i < ui->skillbook.count; i++) {
        const SkillDef *d = skill_def_get(ui->skillbook.skill_ids[i]);
        // An id without a definition stays in the book but shows on neither tab, since its type is
        // unknown.
        if (!d) continue;
        const int tab = d->skill_type == SKILL_PASSIVE ? SKB_TAB_PASSIVE : SKB_TAB_ACTIVE;
        if (tab == ui->current_tab) out[n++] = i;
    }
    return n;
}

void skillbook_ui_info_text(const SkillbookUI *ui, char *out, size_t size) {
    if (!out || size == 0) return;
    // Emptied first, so with no record or no selection the caller gets "" rather than old text.
    out[0] = '\0';
    const SkillDef *d = ui ? selected_def(ui) : nullptr;
    if (!d) return;
    /* the format's precisions count bytes: cut on whole characters first */
    char name[kNameCut + 1], desc[kDescCut + 1];
    cut(name, kNameCut, shown_name(d));
    cut(desc, kDescCut, d->description);
    // With the built-in wording a modifier of 0.5 reads "+0.50", the sign always shown, and an
    // active skill's cooldown of 1500 ms reads "1.5s". A translated format must take the same
    // arguments in the same order.
    if (d->skill_type == SKILL_PASSIVE) {
        char stat[kStatCut + 1];
        cut(stat, kStatCut, d->stat_modifier[0] ? d->stat_modifier : loc_str("ui.skillbook_ui.none", "(none)"));
        std::snprintf(out, size,
                      game_window_fmt("ui.skillbook_ui.info_passive_fmt",
                                      "%.40s\nPassive: %.20s %+0.2f\nLvl req: %d\n%.220s"),
                      name, stat, (double)d->modifier_value, d->required_level, desc);
    } else {
        std::snprintf(out, size,
                      game_window_fmt("ui.skillbook_ui.info_active_fmt",
                                      "%.40s\nStamina: %d | Cooldown: %.1fs\nLvl req: %d\n%.220s"),
                      name, d->stamina_cost, (double)d->cooldown_ms / 1000.0, d->required_level, desc);
    }
}
