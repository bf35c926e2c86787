/* The spell and skill trainers' shops: one implementation, the two copies
 * told apart by their kind (texts, message types, the skill's kind letter
 * and passive mark). */
#include "trainer_shop_ui.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "combat/combat_hud.h"
#include "loc.h"
#include "msg_types.h"
#include "vaskoro/n_log.h"

namespace {

/* Layout (pixels within the window). */
constexpr float kX = 12, kFullW = 456, kHalfW = 228, kLineH = 18;
// The list ends at 48 + 238 = 286, 4 above kDetailY. Both columns and the buttons share one right
// edge: kX + kFullW is 12 + 456 = 468, so a change of width has to be carried through to the Close
// button's x of 388.
constexpr float kListY = 48, kListH = 238, kButtonY = 418, kButtonW = 80, kButtonH = 26;
/* Column widths of the name in a row (bytes, as the list's monospaced
 * fallback font lays them out). */
constexpr size_t kSpellNameCol = 22, kSkillNameCol = 20;
/* The stat text's room. */
constexpr size_t kStatTextMax = 96;
/* The detail lines: the name at kDetailY, the price and status over the
 * buttons, each as tall as a line of the font and kDetailGap apart; the
 * list's rows half a line apart, so the "[Learned]" of two rows never meet. */
constexpr float kDetailY = 290, kDetailGap = 2, kRowAir = 0.5f;

// The texts are the English fallbacks handed to the locale lookup along with the key. kKinds fills
// this by position, so a field added or moved here must be added or moved in both rows there.
struct Kind {
    const char *prefix;   /* of the locale keys: "ui.<prefix>.<key>" */
    const char *win_name; /* "ui.win.<win_name>" */
    const char *title, *header, *list_tip, *placeholder, *buy_tip, *noun;
    int open_type, buy_type, ack_type, close_type;
};

// The order is fixed by kind_of: row 0 is the spells, row 1 the skills.
const Kind kKinds[2] = {
    {"spell_shop_ui", "spell_shop", "Spell Shop", "-- Available Spells --",
     "Spells this trainer teaches. Select one to see its school, cost and damage. [!] marks a price above the gold "
     "you have.",
     "Select a spell to see details",
     "Learn the selected spell. Greyed out when you already know it, cannot afford it, or do not meet its requirements.",
     "spells", MSG_SPELL_SHOP_OPEN, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, MSG_SPELL_SHOP_CLOSE},
    {"skill_shop_ui", "skill_shop", "Skill Shop", "-- Available Skills --",
     "Skills this trainer teaches. Select one to see what it does and what it costs. A marks an active skill (used "
     "from the hotbar), P a passive one (always on); [!] marks a price above the gold you have.",
     "Select a skill to see details",
     "Learn the selected skill. Greyed out when you already know it, cannot afford it, or do not meet its requirements.",
     "skills", MSG_SKILL_SHOP_OPEN, MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_BUY_ACK, MSG_SKILL_SHOP_CLOSE},
};

// A kind other than TRAINER_SKILLS reads as the spell shop.
const Kind &kind_of(const TrainerShopUI *ui) { return kKinds[ui->kind == TRAINER_SKILLS ? 1 : 0]; }

// Built anew at each call. text and fmt pass its c_str, which is gone once their return statement
// ends, so a caller must not keep the key's pointer.
std::string key(const TrainerShopUI *ui, const char *k) { return std::string("ui.") + kind_of(ui).prefix + "." + k; }

const char *text(const TrainerShopUI *ui, const char *k, const char *english) {
    return loc_str(key(ui, k).c_str(), english);
}

// For texts used as a snprintf format. The arguments are fixed where it is called, so a
// translation needs the same conversions in the same order as the English one.
const char *fmt(const TrainerShopUI *ui, const char *k, const char *english) {
    return game_window_fmt(key(ui, k).c_str(), english);
}

/* name cut on a whole character within width bytes and padded with blanks
 * to width: a byte cut could split a character of a server name. */
void column(char *out, size_t width, const char *name) {
    // out needs width + 1 bytes. The copy can end short of width even for a long name: with a
    // width of 20, 19 plain letters and then a two-byte character leave 19 bytes, and one blank
    // fills the column.
    game_window_copy(out, width + 1, name);
    size_t n = std::strlen(out);
    while (n < width) out[n++] = ' ';
    out[n] = '\0';
}

// Also turns down -1, the mark for no item, so callers pass an index on without a test of their
// own.
bool valid(const TrainerShopUI *ui, int i) { return i >= 0 && i < ui->item_count; }

// A player level of 0 or less counts as not known yet and blocks nothing: for a required level of
// 10, a level of 9 is short, while 10 and 0 are not.
bool level_short(const TrainerShopUI *ui, const TrainerShopItem &it) {
    return it.level_required > 0 && ui->player_level > 0 && ui->player_level < it.level_required;
}

/* "STR 12 INT 14": each requirement above 0, within the text's room. */
void stat_text(const StatRequirements &r, char *out, size_t size) {
    const struct {
        const char *name;
        int v;
    } stats[] = {{"STR", r.str}, {"DEX", r.dex}, {"CON", r.con}, {"INT", r.intel}, {"WIS", r.wis}, {"CHA", r.cha}};
    out[0] = '\0';
    size_t len = 0;
    for (const auto &s : stats) {
        if (s.v <= 0) continue;
        char part[32];
        const int n = std::snprintf(part, sizeof(part), "%s%s %d", len ? " " : "", s.name, s.v);
        // n is the length the part needs, without its end byte. A part that does not fit whole is
        // left out and ends the text, so a number is never cut in half. At kStatTextMax all six
        // fit even with ten-digit values: 14 + 5 * 15 = 89 characters.
        if (n < 0 || len + (size_t)n >= size) break;
        std::memcpy(out + len, part, (size_t)n + 1);
        len += (size_t)n;
    }
}

// Brings the lower half of the window in line with selected_index. The detail labels and the
// placeholder share the same space, so exactly one of the two groups is shown. Needs the widgets
// in place, which is why rebuild calls it after adding them.
void detail(TrainerShopUI *ui) {
    const bool sel = valid(ui, ui->selected_index);
    const int labels[] = {ui->lbl_detail_name, ui->lbl_detail_desc, ui->lbl_detail_price, ui->lbl_detail_level,
                          ui->lbl_detail_status};
    for (int id : labels) n_gui_set_widget_visible(ui->gui, id, sel);
    n_gui_set_widget_visible(ui->gui, ui->lbl_placeholder, !sel);
    n_gui_set_widget_enabled(ui->gui, ui->btn_buy, sel && trainer_shop_ui_can_buy(ui, ui->selected_index));
    // The hidden labels keep their old text; it is written again before they are next shown for an
    // item.
    if (!sel) return;
    const TrainerShopItem &it = ui->items[ui->selected_index];
    char buf[256], stats[kStatTextMax];
    if (ui->kind == TRAINER_SKILLS && it.is_passive)
        std::snprintf(buf, sizeof(buf), fmt(ui, "name_passive_fmt", "%s (passive)"), it.display_name);
    else std::snprintf(buf, sizeof(buf), "%s", it.display_name);
    n_gui_label_set_text(ui->gui, ui->lbl_detail_name, buf);
    n_gui_label_set_text(ui->gui, ui->lbl_detail_desc, it.description);
    std::snprintf(buf, sizeof(buf), fmt(ui, "price_fmt", "Price: %d gold"), it.price);
    n_gui_label_set_text(ui->gui, ui->lbl_detail_price, buf);
    stat_text(it.requirements, stats, sizeof(stats));
    // Four forms, so that no empty part leaves a stray comma: level 5 with STR 12 gives "Req: Lv
    // 5, STR 12", level 5 alone "Req: Lv 5", STR 12 alone "Req: STR 12", and neither gives "Req:
    // none".
    if (it.level_required > 0) {
        if (stats[0]) std::snprintf(buf, sizeof(buf), fmt(ui, "req_lv_stats_fmt", "Req: Lv %d, %s"), it.level_required, stats);
        else std::snprintf(buf, sizeof(buf), fmt(ui, "req_lv_fmt", "Req: Lv %d"), it.level_required);
    } else {
        if (stats[0]) std::snprintf(buf, sizeof(buf), fmt(ui, "req_stats_fmt", "Req: %s"), stats);
        else std::snprintf(buf, sizeof(buf), "%s", text(ui, "req_none", "Req: none"));
    }
    n_gui_label_set_text(ui->gui, ui->lbl_detail_level, buf);
    // The first reason that holds is the one told: learned, then level, then stats. Gold is not
    // among them, so an item that costs too much can read as available while Buy is greyed out;
    // the list row carries the [!] for that.
    if (it.already_known) std::snprintf(buf, sizeof(buf), "%s", text(ui, "status_learned", "Status: Learned"));
    else if (level_short(ui, it))
        std::snprintf(buf, sizeof(buf), fmt(ui, "status_requires_level_fmt", "Status: Requires level %d"), it.level_required);
    else if (it.stat_met) std::snprintf(buf, sizeof(buf), "%s", text(ui, "status_available", "Status: Available"));
    else std::snprintf(buf, sizeof(buf), fmt(ui, "status_requires_stats_fmt", "Status: Requires %s"), stats);
    n_gui_label_set_text(ui->gui, ui->lbl_detail_status, buf);
}

// Updates the detail area alone, without a rebuild, so the list stays as it is under the click. A
// row being deselected sets -1 and brings the placeholder back.
void on_select(int, int index, int selected, void *ud) {
    TrainerShopUI *ui = static_cast<TrainerShopUI *>(ud);
    ui->selected_index = selected && valid(ui, index) ? index : -1;
    detail(ui);
}

// Only notes the index; submit, which has the connection, sends it. A second click before that
// replaces the first, so at most one purchase goes out per pass.
void on_buy(int, void *ud) {
    TrainerShopUI *ui = static_cast<TrainerShopUI *>(ud);
    if (valid(ui, ui->selected_index)) ui->pending_buy = ui->selected_index;
}

// The window stays up until submit has sent the close message. Escape and the close functions take
// the same way.
void on_close(int, void *ud) { static_cast<TrainerShopUI *>(ud)->pending_close = 1; }

/* Every widget id the record keeps. */
void for_ids(TrainerShopUI *ui, void (*fn)(int *id)) {
    // win_id is not in this list, as clear_ids and init treat it separately. A new widget whose id
    // is kept must be added here, or it would hold a stale id after a rebuild.
    int *ids[] = {&ui->lbl_gold,          &ui->list_items,       &ui->lbl_detail_name, &ui->lbl_detail_desc,
                  &ui->lbl_detail_price,  &ui->lbl_detail_level, &ui->lbl_detail_status, &ui->lbl_placeholder,
                  &ui->btn_buy,           &ui->btn_close};
    for (int *id : ids) fn(id);
}

// Needs gui and win_id still set, so it comes before any zeroing of the record. With list_items at
// -1 afterwards, save_scroll has nothing to read.
void clear_ids(TrainerShopUI *ui) {
    game_window_clear(ui->gui, &ui->win_id, nullptr, 0);
    for_ids(ui, [](int *id) { *id = -1; });
}

// Must run before rebuild or clear_ids, which forget the list's id. Without a list the earlier
// value stays, so the offset stored at closing is the one the next opening starts from.
void save_scroll(TrainerShopUI *ui) {
    if (ui->list_items >= 0) ui->saved_scroll = n_gui_listbox_get_scroll_offset(ui->gui, ui->list_items);
}

int label(TrainerShopUI *ui, const char *t, float x, float y, float w, float h, int align) {
    return n_gui_add_label(ui->gui, ui->win_id, t, x, y, w, h, align);
}

// Makes the whole window anew from the record. Callers save the scroll offset first; selection,
// gold and items are taken from the fields.
void rebuild(TrainerShopUI *ui) {
    if (!ui->gui) return;
    const Kind &k = kind_of(ui);
    float x = 0, y = 0;
    // Asked while win_id still names the old window, so before clear_ids.
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, TRAINER_SHOP_W, TRAINER_SHOP_H, &x, &y);
    clear_ids(ui);
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, k.win_name, k.title, x, y, TRAINER_SHOP_W, TRAINER_SHOP_H);
    // All ids are -1 at this point, so a failed build leaves none pointing at the old widgets.
    if (ui->win_id < 0) return;
    n_gui_window_set_flags(ui->gui, ui->win_id, N_GUI_WIN_SCROLLABLE);
    char buf[160];
    std::snprintf(buf, sizeof(buf), fmt(ui, "gold_fmt", "Gold: %d"), ui->player_gold);
    ui->lbl_gold = label(ui, buf, kX, 4, kFullW, kLineH, N_GUI_ALIGN_LEFT);
    label(ui, text(ui, "header_available", k.header), kX, 26, kFullW, kLineH, N_GUI_ALIGN_CENTER);
    ui->list_items = n_gui_add_listbox(ui->gui, ui->win_id, kX, kListY, kFullW, kListH, 1, on_select, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->list_items, text(ui, "tip_list", k.list_tip));
    // One row for each item in the same order: the list's row number is used directly as the index
    // into items and as the index sent to the server. Sorting or skipping rows here would buy the
    // wrong item.
    for (int i = 0; i < ui->item_count; i++) {
        trainer_shop_ui_row(ui, i, buf, sizeof(buf));
        n_gui_listbox_add_item(ui->gui, ui->list_items, buf);
    }
    if (!valid(ui, ui->selected_index)) ui->selected_index = -1;
    if (ui->selected_index >= 0) n_gui_listbox_set_selected(ui->gui, ui->list_items, ui->selected_index, 1);
    // Comes after the rows are added, since an offset means nothing in an empty list.
    if (ui->saved_scroll > 0) n_gui_listbox_set_scroll_offset(ui->gui, ui->list_items, ui->saved_scroll);
    /* lines as tall as the player's font: at a larger size the price and
     * the status stood on each other */
    const float font_line = ui->font ? (float)al_get_font_line_height(ui->font) : kLineH;
    // Never below kLineH: a font line of 14 gives 16 and so 18, a line of 24 gives 26.
    const float lh = font_line + kDetailGap > kLineH ? font_line + kDetailGap : kLineH;
    // One and a half font lines for each row: a line of 16 makes rows of 24.
    if (N_GUI_WIDGET *list = n_gui_get_widget(ui->gui, ui->list_items))
        static_cast<N_GUI_LISTBOX_DATA *>(list->data)->item_height = font_line * (1 + kRowAir);
    // Placed upwards from the buttons, while the name and description go down from kDetailY; the
    // description takes what is left between. At lh 18 the status is at 394, the price at 374 and
    // the description at 310, 62 tall. At lh 26 it shrinks to 38.
    const float status_y = kButtonY - 3 * kDetailGap - lh, price_y = status_y - kDetailGap - lh;
    const float desc_y = kDetailY + lh + kDetailGap;
    ui->lbl_detail_name = label(ui, "", kX, kDetailY, kFullW, lh, N_GUI_ALIGN_LEFT);
    ui->lbl_detail_desc = label(ui, "", kX, desc_y, kFullW, price_y - kDetailGap - desc_y, N_GUI_ALIGN_JUSTIFIED);
    ui->lbl_detail_price = label(ui, "", kX, price_y, kHalfW, lh, N_GUI_ALIGN_LEFT);
    ui->lbl_detail_level = label(ui, "", kX + kHalfW, price_y, kHalfW, lh, N_GUI_ALIGN_LEFT);
    ui->lbl_detail_status = label(ui, "", kX, status_y, kFullW, lh, N_GUI_ALIGN_LEFT);
    // Centred on the description's room: at lh 18, (310 + 374 - 18) / 2 = 333.
    ui->lbl_placeholder = label(ui, text(ui, "placeholder", k.placeholder), kX, (desc_y + price_y - lh) / 2, kFullW, lh,
                                N_GUI_ALIGN_CENTER);
    ui->btn_buy = n_gui_add_button(ui->gui, ui->win_id, text(ui, "btn_buy", "Buy"), kX, kButtonY, kButtonW, kButtonH, 1,
                                   on_buy, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->btn_buy, text(ui, "tip_buy", k.buy_tip));
    ui->btn_close = n_gui_add_button(ui->gui, ui->win_id, text(ui, "btn_close", "Close"), 388, kButtonY, kButtonW,
                                     kButtonH, 1, on_close, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->btn_close, text(ui, "tip_close", "Leave the trainer. [Escape]"));
    // The labels were added empty; this fills them, or hides them when nothing is selected.
    detail(ui);
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

void init(TrainerShopUI *ui, TrainerShopKind kind, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->kind = kind;
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    // Zero is a real index and could be a real id, so the memset is not enough: a pending_buy left
    // at 0 would send a purchase of the first item at the first submit.
    for_ids(ui, [](int *id) { *id = -1; });
    ui->win_id = ui->selected_index = ui->pending_buy = ui->bought_index = -1;
}

// The reads follow the order of the fields in the message, so a field can be added or moved only
// together with the sender.
int handle_open(TrainerShopUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    ui->npc_eid = msg_read_int(msg);
    const int count = msg_read_int(msg);
    int kept = 0;
    /* the count is the peer's word: the fields present bound the loop */
    for (int i = 0; i < count; i++) {
        TrainerShopItem it{};
        char *id = nullptr;
        // A missing id string ends the list, however large the count was; the items read so far
        // are kept.
        if (!get_str_from_msg(msg, &id)) break;
        game_window_copy(it.id, sizeof(it.id), id);
        free(id);
        msg_read_str(msg, it.display_name, sizeof(it.display_name));
        msg_read_str(msg, it.description, sizeof(it.description));
        it.price = msg_read_int(msg);
        it.level_required = msg_read_int(msg);
        // Present only in the skill shop's message; reading it for spells would shift every later
        // field by one.
        if (ui->kind == TRAINER_SKILLS) it.is_passive = msg_read_int(msg);
        it.already_known = msg_read_int(msg);
        it.requirements.str = msg_read_int(msg);
        it.requirements.dex = msg_read_int(msg);
        it.requirements.con = msg_read_int(msg);
        it.requirements.intel = msg_read_int(msg);
        it.requirements.wis = msg_read_int(msg);
        it.requirements.cha = msg_read_int(msg);
        it.stat_met = msg_read_int(msg);
        // Items past TRAINER_SHOP_MAX are read and dropped. Only the tail is lost, so the index of
        // a kept item is still its place in the server's list.
        if (kept < TRAINER_SHOP_MAX) ui->items[kept++] = it;
    }
    ui->item_count = kept;
    // The old indices belong to the former list, and a close still waiting from before would shut
    // the new shop at the next submit.
    ui->selected_index = ui->pending_buy = ui->bought_index = -1;
    ui->pending_close = 0;
    ui->visible = 1;
    save_scroll(ui);
    rebuild(ui);
    n_log(LOG_INFO, "%s: opened with %d %s", kind_of(ui).prefix, ui->item_count, kind_of(ui).noun);
    return 1;
}

int handle_buy_ack(TrainerShopUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    const int ok = msg_read_int(msg);
    char reason[128];
    msg_read_str(msg, reason, sizeof(reason));
    // Only the mark changes here. The gold arrives through trainer_shop_ui_set_player, and the
    // row, status and button follow with the rebuild.
    if (ok) {
        /* the purchase's own index: the selection may have moved since */
        if (valid(ui, ui->bought_index)) ui->items[ui->bought_index].already_known = 1;
    } else {
        n_log(LOG_INFO, "%s: buy failed: %s", kind_of(ui).prefix, reason[0] ? reason : "unknown");
        // A reason sent by the server is used as a locale key; an empty one gets the shop's own
        // text.
        combat_hud_show_local_notice(reason[0] ? loc(reason) : text(ui, "buy_failed", "Can't learn that"));
    }
    ui->bought_index = -1;
    ui->needs_rebuild = 1;
    return 1;
}

int process_event(TrainerShopUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ui->visible || !ev) return 0;
    // While the shop is open every key press is consumed, so none reaches what comes after it.
    // This returns before the rebuild below, which then waits for the next event of another type.
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN) {
        if (ev->keyboard.keycode == GAME_WINDOW_KEY_ESCAPE) ui->pending_close = 1;
        return 1;
    }
    if (ui->needs_rebuild) {
        save_scroll(ui);
        rebuild(ui);
    }
    return 0;
}

// Without a connection nothing happens and the marks stay for a later pass. The purchase goes
// before the close, so a Buy and a Close in the same pass are both sent, and npc_eid is still set
// when the purchase needs it.
void submit(TrainerShopUI *ui, NETWORK *server) {
    if (!ui || !server) return;
    const Kind &k = kind_of(ui);
    if (ui->pending_buy >= 0) {
        // The item travels as its index in the trainer's list, not as its id.
        const int v[2] = {ui->npc_eid, ui->pending_buy};
        game_window_send(server, k.buy_type, v, 2, nullptr, 0);
        // Kept for the answer, which carries no index of its own.
        ui->bought_index = ui->pending_buy;
        ui->pending_buy = -1;
    }
    if (ui->pending_close) {
        game_window_send(server, k.close_type, nullptr, 0, nullptr, 0);
        // The offset is read before clear_ids drops the list. With bought_index back at -1, an
        // answer that comes after closing marks no item.
        save_scroll(ui);
        ui->visible = 0;
        ui->needs_rebuild = 0;
        clear_ids(ui);
        ui->npc_eid = 0;
        ui->selected_index = ui->bought_index = -1;
        ui->pending_close = 0;
    }
}

void resize(TrainerShopUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    // A hidden shop only stores the size; the next opening builds with it.
    if (ui->visible) {
        save_scroll(ui);
        rebuild(ui);
    }
}

void destroy(TrainerShopUI *ui) {
    if (!ui) return;
    // First, as it needs the gui pointer and window id that the memset wipes.
    clear_ids(ui);
    std::memset(ui, 0, sizeof(*ui));
    ui->win_id = -1;
}

} // namespace

// The kind is set here once; the other functions of both shops read it from the record, so the
// record decides which shop it is, not the name of the function called.
void spell_shop_ui_init(SpellShopUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    init(ui, TRAINER_SPELLS, gui, font, w, h);
}
void skill_shop_ui_init(SkillShopUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    init(ui, TRAINER_SKILLS, gui, font, w, h);
}
int spell_shop_ui_handle_open(SpellShopUI *ui, NETW_MSG *msg) { return handle_open(ui, msg); }
int skill_shop_ui_handle_open(SkillShopUI *ui, NETW_MSG *msg) { return handle_open(ui, msg); }
int spell_shop_ui_handle_buy_ack(SpellShopUI *ui, NETW_MSG *msg) { return handle_buy_ack(ui, msg); }
int skill_shop_ui_handle_buy_ack(SkillShopUI *ui, NETW_MSG *msg) { return handle_buy_ack(ui, msg); }
int spell_shop_ui_process_event(SpellShopUI *ui, const ALLEGRO_EVENT *ev) { return process_event(ui, ev); }
int skill_shop_ui_process_event(SkillShopUI *ui, const ALLEGRO_EVENT *ev) { return process_event(ui, ev); }
void spell_shop_ui_submit(SpellShopUI *ui, NETWORK *server) { submit(ui, server); }
void skill_shop_ui_submit(SkillShopUI *ui, NETWORK *server) { submit(ui, server); }
// Asks only: the shop is still visible until the next submit.
void spell_shop_ui_close(SpellShopUI *ui) {
    if (ui) ui->pending_close = 1;
}
void skill_shop_ui_close(SkillShopUI *ui) {
    if (ui) ui->pending_close = 1;
}
void spell_shop_ui_resize(SpellShopUI *ui, int w, int h) { resize(ui, w, h); }
void skill_shop_ui_resize(SkillShopUI *ui, int w, int h) { resize(ui, w, h); }
// Empty because the window is made of GUI widgets alone, with nothing drawn by hand.
void spell_shop_ui_draw(SpellShopUI *) {}
void spell_shop_ui_destroy(SpellShopUI *ui) { destroy(ui); }
void skill_shop_ui_destroy(SkillShopUI *ui) { destroy(ui); }

// Can be called every pass: unchanged values cause no rebuild. Gold changes the top line, the [!]
// marks and the Buy button, the level the status and the button. A hidden shop is not marked,
// since opening it builds it anyway.
void trainer_shop_ui_set_player(TrainerShopUI *ui, int gold, int level) {
    if (!ui) return;
    if (ui->visible && (gold != ui->player_gold || level != ui->player_level)) ui->needs_rebuild = 1;
    ui->player_gold = gold;
    ui->player_level = level;
}

int trainer_shop_ui_is_visible(const TrainerShopUI *ui) { return ui && ui->visible; }

// buf ends up empty for an index outside the list. Learned is tested before the price, so a known
// item never shows [!]. A skill "Cleave" at 150 with 100 gold gives "A Cleave", 14 blanks of
// padding, then " 150g [!]".
void trainer_shop_ui_row(const TrainerShopUI *ui, int index, char *buf, size_t size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    if (!ui || !valid(ui, index)) return;
    const TrainerShopItem &it = ui->items[index];
    char name[64];
    if (ui->kind == TRAINER_SKILLS) {
        column(name, kSkillNameCol, it.display_name);
        const char *letter = it.is_passive ? "P" : "A";
        if (it.already_known)
            std::snprintf(buf, size, fmt(ui, "list_learned_fmt", "%s %-20.20s [Learned]"), letter, name);
        else if (ui->player_gold < it.price) std::snprintf(buf, size, "%s %-20.20s %dg [!]", letter, name, it.price);
        else std::snprintf(buf, size, "%s %-20.20s %dg", letter, name, it.price);
        return;
    }
    // The name is already cut to the column, so the precision of 22 in the formats cannot split a
    // character; a change of the column width has to be made in these formats too.
    column(name, kSpellNameCol, it.display_name);
    if (it.already_known) std::snprintf(buf, size, fmt(ui, "list_learned_fmt", "%-22.22s [Learned]"), name);
    else if (ui->player_gold < it.price) std::snprintf(buf, size, "%-22.22s %dg [!]", name, it.price);
    else std::snprintf(buf, size, "%-22.22s %dg", name, it.price);
}

// Used by detail to enable the Buy button. Gold equal to the price is enough: 50 buys an item for
// 50. The stats are taken from the server's stat_met, not worked out from the requirements here.
int trainer_shop_ui_can_buy(const TrainerShopUI *ui, int index) {
    if (!ui || !valid(ui, index)) return 0;
    const TrainerShopItem &it = ui->items[index];
    /* one rule on every build and every selection */
    if (level_short(ui, it)) return 0;
    return !it.already_known && it.stat_met && ui->player_gold >= it.price;
}
