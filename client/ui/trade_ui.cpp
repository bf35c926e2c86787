/* The trade window: the invitation pop-up, the two offers with their
 * slots, gold and status, the bag clicks that fill the own offer, the
 * requests of each pass and the server's answers. */
#include "trade_ui.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "combat/combat_hud.h"
#include "core/client_msg.h"
#include "game_window.h"
#include "icon_cache.h"
#include "ui/inventory_ui.h"
#include "loc.h"
#include "msg_types.h"
#include "screen_clock.h"
#include "screen_layout.h"
#include "state/entity_manager.h"
#include "vaskoro/n_log.h"

namespace {

/* How many a modified bag click adds to the offer: Shift one, Ctrl ten. */
constexpr int kTradeQtyShift = 1, kTradeQtyCtrl = 10;

void keyboard_modifiers(int *ctrl, int *shift) {
    *ctrl = *shift = 0;
    if (!al_is_keyboard_installed()) return;
    ALLEGRO_KEYBOARD_STATE ks;
    al_get_keyboard_state(&ks);
    *ctrl = al_key_down(&ks, ALLEGRO_KEY_LCTRL) || al_key_down(&ks, ALLEGRO_KEY_RCTRL);
    *shift = al_key_down(&ks, ALLEGRO_KEY_LSHIFT) || al_key_down(&ks, ALLEGRO_KEY_RSHIFT);
}

TradeModifiersFn g_trade_modifiers = keyboard_modifiers;

/* What the bag holds of (type, id), every stack of it together. */
int64_t held_of(const Inventory &bag, int type, const char *id) {
    int64_t n = 0;
    for (const InvSlot &s : bag.slots)
        if (s.type == type && std::strcmp(s.item_id, id) == 0) n += s.stack_count > 0 ? s.stack_count : 0;
    return n;
}

/* narrow enough to stand beside the player's figure on the smallest screen */
constexpr float kInviteW = 340, kInviteH = 160, kInviteButtonW = 130;
/* a slot holds its icon over two lines of the item's name (one on a screen
 * too low for the window with two); 4 to a row share the offer's whole
 * width, and the slots are as tall as the icon and the lines at the
 * player's font size (the wide layout below is drawn for kBaseSlotH, and
 * what a slot needs beyond it pushes the rest down) */
constexpr float kSlotIcon = 34, kSlotGap = 4, kBaseSlotH = 60;
/* the see-through face of a filled slot the pointer is over or presses:
 * a tint, so its name and amount stay readable */
constexpr float kSlotTint = 0.3f;
constexpr float kButtonW = 110, kButtonH = 32;
/* the own gold amount: its field and Offer Gold, under the own gold line
 * in the wide form, beside it in the narrow one */
constexpr float kGoldFieldW = 140, kGoldButtonX = 160, kGoldButtonW = 132, kGoldH = 26;
constexpr float kNarrowGoldW = 112, kNarrowFieldX = 128, kNarrowFieldW = 92, kNarrowButtonX = 224,
                kNarrowButtonW = 124;
/* the narrow form's gaps: under each block, and from a header to its slots */
constexpr float kNarrowGap = 8, kHeaderToSlots = 20;

/* Where each part of the trade window lies: the wide form has the offers
 * side by side, the narrow one above each other. */
struct Layout {
    float w, h;
    float header_w;
    float own_x, own_y, their_x, their_y; /* the headers' corners; the slots start 20 below */
    float slots_dx;                       /* the slots' left edge from the header's */
    float own_gold_y, their_gold_y, gold_entry_y;
    float status_y, status_w;
    float button_y, lock_x, confirm_x, cancel_x;
    float own_gold_w, gold_field_x, gold_field_w, gold_button_x, gold_button_w;
};
constexpr Layout kWide = {TRADE_W, TRADE_H, 280, 12, 16, 312, 16, 0, 170, 170, 194, 330, 616, 360, 143, 265, 387,
                          280, 12, kGoldFieldW, kGoldButtonX, kGoldButtonW};
constexpr Layout kNarrow = {TRADE_NARROW_W, TRADE_NARROW_H, 336, 12, 16, 12, 222, 47, 166, 372, 188,
                            396, 336, 420, 10, 125, 240, kNarrowGoldW, kNarrowFieldX, kNarrowFieldW,
                            kNarrowButtonX, kNarrowButtonW};

const Layout &layout_of(const TradeUI *ui) { return ui->narrow ? kNarrow : kWide; }

int font_size(const TradeUI *ui);

/* The slots' size and pitch in the form shown, and the layout with what
 * the taller slots push down moved by as much. */
struct SlotGeom {
    float w, h, pitch_x, pitch_y;
};
SlotGeom slot_geom(const TradeUI *ui) {
    const Layout &L = layout_of(ui);
    SlotGeom g;
    g.pitch_x = L.header_w / 4;
    g.w = g.pitch_x - kSlotGap;
    g.h = kSlotIcon + 6 + (float)(ui->slot_lines == 1 ? 1 : 2) * (float)font_size(ui);
    if (g.h < kBaseSlotH) g.h = kBaseSlotH;
    g.pitch_y = g.h + 6;
    return g;
}
Layout placed_layout(const TradeUI *ui) {
    Layout L = layout_of(ui);
    const SlotGeom g = slot_geom(ui);
    const float grow = 2 * (g.h - kBaseSlotH); /* two rows of slots */
    L.slots_dx = 0;
    if (ui->narrow) {
        /* one block under the other, each as tall as its content: the own
         * offer, its gold with the amount to offer beside it, their offer,
         * their gold, the status line and the buttons */
        const float title = ui->gui ? ui->gui->style.titlebar_h : 0, slots = g.pitch_y + g.h;
        L.own_y = kNarrowGap;
        L.own_gold_y = L.gold_entry_y = L.own_y + kHeaderToSlots + slots + 4;
        L.their_y = L.gold_entry_y + kGoldH + kNarrowGap;
        L.their_gold_y = L.their_y + kHeaderToSlots + slots + 4;
        L.status_y = L.their_gold_y + 18 + 4;
        L.button_y = L.status_y + 18 + 4;
        L.h = L.button_y + 32 + kNarrowGap + title;
        /* the gold line stands level with the field beside it */
        L.own_gold_y += (kGoldH - 18) / 2;
        return L;
    }
    L.own_gold_y += grow;
    L.gold_entry_y += grow;
    L.their_gold_y += grow;
    /* the wide form has the room between the gold and the status line */
    const float below = L.gold_entry_y + 26 + 10;
    if (L.status_y < below) {
        L.h += below - L.status_y;
        L.button_y += below - L.status_y;
        L.status_y = below;
    }
    return L;
}
constexpr int kGoldDigits = 9;

struct Reason {
    const char *key, *english;
};
const Reason kReasons[] = {
    {"ui.trade_ui.cancel_declined", "Declined"}, {"ui.trade_ui.cancel_busy", "In combat"},
    {"ui.trade_ui.cancel_range", "Out of range"}, {"ui.trade_ui.cancel_timeout", "Timed out"},
    {"ui.trade_ui.cancel_aborted", "the other player ended it"},
    {"ui.trade_ui.cancel_server_stop", "the server is shutting down"},
};
const Reason kUnknown = {"ui.trade_ui.cancel_unknown", "Unknown"};
constexpr int kReasonDeclined = 0, kReasonTimeout = 3;

const Reason &reason_of(int r) { return r >= 0 && r < (int)(sizeof(kReasons) / sizeof(kReasons[0])) ? kReasons[r] : kUnknown; }

int font_size(const TradeUI *ui) { return ui->font ? al_get_font_line_height(ui->font) : 16; }

bool offer_empty(const TradeOffer &o) { return o.slot_count == 0 && o.gold <= 0; }

/* A change to the own offer: both sides unlock and the offer goes out. */
void offer_changed(TradeUI *ui) {
    ui->lock_local = ui->lock_remote = 0;
    ui->confirm_pending = 0;
    ui->pending_send_offer = 1;
    ui->trade_needs_rebuild = 1;
}

void clear_trade(TradeUI *ui) {
    std::memset(&ui->offer_local, 0, sizeof(ui->offer_local));
    std::memset(&ui->offer_remote, 0, sizeof(ui->offer_remote));
    ui->lock_local = ui->lock_remote = ui->confirm_pending = 0;
    ui->pending_lock = ui->pending_confirm = ui->pending_send_offer = ui->pending_gold = 0;
    ui->gold_text[0] = '\0';
    /* the next trade opens in the middle, wide, until the bag comes beside it */
    ui->narrow = ui->placed = 0;
    ui->laid_out_w = 0.0f;
}

/* What the player typed survives the rebuild that every change makes. */
void keep_gold_text(TradeUI *ui) {
    if (ui->gui && ui->trade_txt_gold >= 0)
        game_window_copy(ui->gold_text, sizeof(ui->gold_text), n_gui_textarea_get_text(ui->gui, ui->trade_txt_gold));
}

void close_trade(TradeUI *ui) {
    keep_gold_text(ui);
    ui->trade_visible = 0;
    ui->trade_needs_rebuild = 0;
    game_window_clear(ui->gui, &ui->trade_win_id, ui->trade_local_slot_btn, TRADE_SLOTS);
    for (int &id : ui->trade_remote_slot_btn) id = -1;
    ui->trade_lbl_status = ui->trade_lbl_local_gold = ui->trade_lbl_remote_gold = -1;
    ui->trade_btn_lock = ui->trade_btn_confirm = ui->trade_btn_cancel = -1;
    ui->trade_txt_gold = ui->trade_btn_gold = -1;
}

void close_invite(TradeUI *ui) { game_window_clear(ui->gui, &ui->invite_win_id, nullptr, 0); }

/* ---- callbacks: they only mark ---- */

/* An answer counts only while the invitation stands: after its 30 s the
 * tick has declined it, and a late Accept must not turn that round. */
void on_accept(int, void *ud) {
    TradeUI *ui = static_cast<TradeUI *>(ud);
    if (ui->invite_visible == TRADE_INVITE_SHOWN) ui->invite_visible = TRADE_INVITE_ACCEPTED;
}
void on_decline(int, void *ud) {
    TradeUI *ui = static_cast<TradeUI *>(ud);
    if (ui->invite_visible == TRADE_INVITE_SHOWN) ui->invite_visible = TRADE_INVITE_DECLINED;
}
void on_lock(int, void *ud) { static_cast<TradeUI *>(ud)->pending_lock = 1; }
void on_confirm(int, void *ud) { static_cast<TradeUI *>(ud)->pending_confirm = 1; }
void on_cancel(int, void *ud) { static_cast<TradeUI *>(ud)->pending_cancel = 1; }
void on_gold(int, void *ud) { static_cast<TradeUI *>(ud)->pending_gold = 1; }
void on_local_slot(int widget_id, void *ud) {
    TradeUI *ui = static_cast<TradeUI *>(ud);
    for (int i = 0; i < TRADE_SLOTS; i++)
        if (ui->trade_local_slot_btn[i] == widget_id) trade_ui_remove_local_slot(ui, i);
}

/* ---- the windows ---- */

/* Where the inviter stands from the player on the screen, in the view's
 * own ratio (a tile twice as wide as high); (0, 0) when either is unknown. */
void inviter_direction(const TradeUI *ui, float *dx, float *dy) {
    *dx = *dy = 0;
    const RemoteEntity *me = entity_manager_get(ui->local_entity_id), *them = entity_manager_get(ui->invite_inviter_eid);
    if (!me || !them) return;
    const float ex = them->wx - me->wx, ey = them->wy - me->wy;
    *dx = ex - ey;
    *dy = (ex + ey) * 0.5f;
}

void build_invite(TradeUI *ui) {
    close_invite(ui);
    if (!ui->gui) return;
    /* the two who would trade stand in the screen's middle: the question
     * goes to the edge away from the one asking, covering neither */
    float dx, dy;
    inviter_direction(ui, &dx, &dy);
    const ScreenRect at = screen_layout_away_from(ui->screen_w, ui->screen_h, kInviteW, kInviteH, dx, dy);
    ui->invite_win_id = game_window_add(ui->gui, "trade_request", "Trade Request", at.x, at.y, kInviteW, kInviteH);
    if (ui->invite_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->invite_win_id, 0);
    char text[160];
    std::snprintf(text, sizeof(text), game_window_fmt("ui.trade_ui.invite_text_fmt", "%s wants to trade with you."),
                  ui->invite_inviter_name);
    n_gui_add_label(ui->gui, ui->invite_win_id, text, 10, 30, kInviteW - 20, 24, N_GUI_ALIGN_CENTER);
    int id = n_gui_add_button(ui->gui, ui->invite_win_id, loc_str("ui.trade_ui.btn_accept", "Accept"), 20, 90,
                              kInviteButtonW, 32, 1, on_accept, ui);
    n_gui_button_set_keycode(ui->gui, id, GAME_WINDOW_KEY_ENTER, 0);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.trade_ui.tip_accept_invite",
                                                  "Open the trade window with this player. [Enter]"));
    id = n_gui_add_button(ui->gui, ui->invite_win_id, loc_str("ui.trade_ui.btn_decline", "Decline"),
                          kInviteW - 20 - kInviteButtonW, 90, kInviteButtonW, 32, 1, on_decline, ui);
    n_gui_set_widget_tooltip(ui->gui, id, loc_str("ui.trade_ui.tip_decline_invite", "Refuse the trade."));
}

/* A slot's content as the bag's cells show it: the icon, the item's name
 * under it on up to two lines (cut as the bag cuts a long name) and the
 * amount, for more than one, in the icon's top corner. */
void slot_content(TradeUI *ui, const TradeOfferSlot &s, const char *name, float x, float y) {
    const SlotGeom g = slot_geom(ui);
    const float line = (float)font_size(ui);
    char path[256] = "";
    inventory_ui_icon_path(nullptr, s.type, s.item_id, path, sizeof(path));
    if (ALLEGRO_BITMAP *bmp = path[0] ? icon_cache_get(path) : nullptr) {
        const int img = n_gui_add_image(ui->gui, ui->trade_win_id, x + (g.w - kSlotIcon) / 2, y + 3, kSlotIcon, kSlotIcon,
                                        bmp, 0);
        if (N_GUI_WIDGET *w = n_gui_get_widget(ui->gui, img)) w->theme.border_normal = al_map_rgba(0, 0, 0, 0);
    }
    /* the label keeps its padding on both sides: the name fits what is left */
    char l1[INV_UI_NAME_BYTES], l2[INV_UI_NAME_BYTES];
    const float room = g.w - 2 * ui->gui->style.label_padding;
    const int lines = ui->slot_lines == 1 ? inventory_ui_name_line(ui->font, name, room, l1)
                                          : inventory_ui_name_lines(ui->font, name, room, l1, l2);
    const float ny = y + kSlotIcon + 5;
    n_gui_add_label(ui->gui, ui->trade_win_id, l1, x, ny, g.w, line, N_GUI_ALIGN_CENTER);
    if (lines > 1) n_gui_add_label(ui->gui, ui->trade_win_id, l2, x, ny + line, g.w, line, N_GUI_ALIGN_CENTER);
    if (s.qty > 1) {
        char qty[16];
        std::snprintf(qty, sizeof(qty), "x%d", s.qty);
        n_gui_add_label(ui->gui, ui->trade_win_id, qty, x + 2, y + 1, g.w - 4, line, N_GUI_ALIGN_RIGHT);
    }
}

/* c at kSlotTint of its strength; colours blend premultiplied, so every
 * channel is scaled, not the alpha alone. */
ALLEGRO_COLOR tint(ALLEGRO_COLOR c) {
    return al_map_rgba_f(c.r * kSlotTint, c.g * kSlotTint, c.b * kSlotTint, c.a * kSlotTint);
}

/* A slot's button and its content; the tooltip names the item whole and
 * the amount before what a click does. A slot the player can click back
 * lies over its content with a see-through face, so the click reaches the
 * button wherever it lands; a read-only one (the other's, or a locked
 * offer) lies under it, so its veil leaves the name and amount bright. */
int slot_button(TradeUI *ui, const TradeOfferSlot *s, float x, float y, bool own) {
    const bool clickable = own && !ui->lock_local;
    char name[96] = "";
    if (s) inventory_ui_item_name_of(s->type, s->item_id, name, (int)sizeof(name));
    if (s && clickable) slot_content(ui, *s, name, x, y);
    const SlotGeom g = slot_geom(ui);
    const int id = n_gui_add_button(ui->gui, ui->trade_win_id, "", x, y, g.w, g.h, 1, own ? on_local_slot : nullptr,
                                    own ? ui : nullptr);
    if (s && !clickable) slot_content(ui, *s, name, x, y);
    N_GUI_WIDGET *wd = n_gui_get_widget(ui->gui, id);
    if (s && clickable && wd) {
        wd->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
        wd->theme.bg_hover = tint(wd->theme.bg_hover);
        wd->theme.bg_active = tint(wd->theme.bg_active);
    }
    if (!clickable) n_gui_set_widget_enabled(ui->gui, id, 0);
    const char *what = own ? loc_str("ui.trade_ui.tip_local_slot",
                                     "What you are offering. Click a slot to take the item back; locking freezes it.")
                           : loc_str("ui.trade_ui.tip_remote_slot", "What the other player is offering. Read-only "
                                                                    "— check it before you confirm.");
    if (!s) {
        n_gui_set_widget_tooltip(ui->gui, id, what);
        return id;
    }
    char tip[384];
    std::snprintf(tip, sizeof(tip), game_window_fmt("ui.trade_ui.tip_slot_item_fmt", "%s x%d. %s"), name, s->qty, what);
    n_gui_set_widget_tooltip(ui->gui, id, tip);
    return id;
}

/* The amount field and its Offer Gold button, frozen with the own side. */
void build_gold_entry(TradeUI *ui) {
    const Layout L = placed_layout(ui);
    const float gold_y = L.gold_entry_y;
    ui->trade_txt_gold = n_gui_add_textarea(ui->gui, ui->trade_win_id, L.gold_field_x, gold_y, L.gold_field_w, kGoldH, 0,
                                            kGoldDigits, nullptr, nullptr);
    n_gui_textarea_set_placeholder(ui->gui, ui->trade_txt_gold, loc_str("ui.trade_ui.hint_gold", "gold amount"));
    n_gui_textarea_set_number_only(ui->gui, ui->trade_txt_gold, N_GUI_TEXT_DIGITS);
    n_gui_set_widget_tooltip(ui->gui, ui->trade_txt_gold,
                             loc_str("ui.trade_ui.tip_gold", "How much of your gold to offer. 0 or empty offers none."));
    if (ui->gold_text[0]) n_gui_textarea_set_text(ui->gui, ui->trade_txt_gold, ui->gold_text);
    ui->trade_btn_gold = n_gui_add_button(ui->gui, ui->trade_win_id, loc_str("ui.trade_ui.btn_offer_gold", "Offer Gold"),
                                          L.gold_button_x, gold_y, L.gold_button_w, kGoldH, 1, on_gold, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->trade_btn_gold,
                             loc_str("ui.trade_ui.tip_offer_gold",
                                     "Put the amount in the field into your offer; both sides unlock."));
    if (ui->lock_local) {
        n_gui_set_widget_enabled(ui->gui, ui->trade_txt_gold, 0);
        n_gui_set_widget_enabled(ui->gui, ui->trade_btn_gold, 0);
    }
}

/* Offer Gold: the typed amount, checked against the bag, replaces the own
 * gold; an unchanged amount sends nothing. */
void take_gold(TradeUI *ui) {
    ui->pending_gold = 0;
    if (!ui->trade_visible || ui->lock_local) return;
    keep_gold_text(ui);
    const int held = ui->player_inv ? inventory_get_money(ui->player_inv) : 0;
    const int gold = trade_ui_parse_gold(ui->gold_text, held);
    /* more than the purse holds is cut to all of it: said, not done silently */
    if (held < INT_MAX && trade_ui_parse_gold(ui->gold_text, held + 1) > held) {
        char text[160];
        if (held > 0)
            std::snprintf(text, sizeof(text),
                          game_window_fmt("ui.trade_ui.gold_cut_fmt", "You hold only %d gold: your offer is all of it."),
                          held);
        else
            std::snprintf(text, sizeof(text), "%s", loc_str("ui.trade_ui.no_gold", "You hold no gold to offer."));
        combat_hud_show_local_notice(text);
    }
    std::snprintf(ui->gold_text, sizeof(ui->gold_text), "%d", gold);
    n_gui_textarea_set_text(ui->gui, ui->trade_txt_gold, ui->gold_text);
    ui->trade_needs_rebuild = 1;
    if (gold == ui->offer_local.gold) return;
    ui->offer_local.gold = gold;
    offer_changed(ui);
    n_log(LOG_DEBUG, "trade_ui: offering %d gold", gold);
}

void build_trade(TradeUI *ui) {
    if (!ui->gui) return;
    /* names on two lines where the screen is tall enough for the window so,
     * else on one: Lock and Confirm stay in view without scrolling */
    ui->slot_lines = 2;
    if (ui->screen_h > 0 && placed_layout(ui).h > (float)ui->screen_h) ui->slot_lines = 1;
    const Layout L = placed_layout(ui);
    const SlotGeom g = slot_geom(ui);
    float x, y;
    if (ui->placed) {
        /* a place asked for beside the bag, once; rebuilds keep wherever
         * the player moves it from there */
        ui->placed = 0;
        game_window_clear(ui->gui, &ui->trade_win_id, nullptr, 0);
        const float px = std::max(0.0f, std::min(ui->place_x, (float)ui->screen_w - L.w));
        game_window_place_from(ui->gui, ui->trade_win_id, px, std::max(0.0f, ((float)ui->screen_h - L.h) * 0.5f), &x, &y);
    } else {
        game_window_place(ui->gui, ui->trade_win_id, ui->screen_w, ui->screen_h, L.w, L.h, &x, &y);
    }
    close_trade(ui);
    ui->trade_visible = 1;
    ui->trade_win_id = game_window_add(ui->gui, "trade", "Trade", x, y, L.w, L.h);
    if (ui->trade_win_id < 0) return;
    const float hh = (float)(font_size(ui) + 4);
    const int own_header = n_gui_add_label(ui->gui, ui->trade_win_id,
                                           loc_str("ui.trade_ui.header_your_offer", "-- Your Offer --"), L.own_x, L.own_y,
                                           L.header_w, hh, N_GUI_ALIGN_CENTER);
    n_gui_set_widget_tooltip(ui->gui, own_header,
                             loc_str("ui.trade_ui.tip_your_offer", "Click an item in your bag to offer the whole stack; "
                                                                   "Shift+click offers one more, Ctrl+click ten more."));
    n_gui_add_label(ui->gui, ui->trade_win_id, loc_str("ui.trade_ui.header_their_offer", "-- Their Offer --"),
                    L.their_x, L.their_y, L.header_w, hh, N_GUI_ALIGN_CENTER);
    for (int i = 0; i < TRADE_SLOTS; i++) {
        const float dx = L.slots_dx + g.pitch_x * (float)(i % 4), dy = 20 + g.pitch_y * (float)(i / 4);
        ui->trade_local_slot_btn[i] = slot_button(ui, i < ui->offer_local.slot_count ? &ui->offer_local.slots[i] : nullptr,
                                                  L.own_x + dx, L.own_y + dy, true);
        ui->trade_remote_slot_btn[i] =
            slot_button(ui, i < ui->offer_remote.slot_count ? &ui->offer_remote.slots[i] : nullptr, L.their_x + dx,
                        L.their_y + dy, false);
    }
    char text[96];
    const char *gold = game_window_fmt("ui.trade_ui.gold_fmt", "Gold: %d");
    std::snprintf(text, sizeof(text), gold, ui->offer_local.gold);
    ui->trade_lbl_local_gold =
        n_gui_add_label(ui->gui, ui->trade_win_id, text, L.own_x, L.own_gold_y, L.own_gold_w, 18, N_GUI_ALIGN_LEFT);
    std::snprintf(text, sizeof(text), gold, ui->offer_remote.gold);
    ui->trade_lbl_remote_gold =
        n_gui_add_label(ui->gui, ui->trade_win_id, text, L.their_x, L.their_gold_y, L.header_w, 18, N_GUI_ALIGN_LEFT);
    build_gold_entry(ui);
    ui->trade_lbl_status = n_gui_add_label(ui->gui, ui->trade_win_id, trade_ui_status_text(ui), 12, L.status_y,
                                           L.status_w, 18, N_GUI_ALIGN_CENTER);

    ui->trade_btn_lock = n_gui_add_button(
        ui->gui, ui->trade_win_id,
        ui->lock_local ? loc_str("ui.trade_ui.btn_locked", "Locked") : loc_str("ui.trade_ui.btn_lock", "Lock"),
        L.lock_x, L.button_y, kButtonW, kButtonH, 1, on_lock, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->trade_btn_lock,
                             loc_str("ui.trade_ui.tip_lock", "Freeze your side of the offer. Both sides must lock "
                                                             "before either can confirm."));
    if (ui->lock_local || (offer_empty(ui->offer_local) && offer_empty(ui->offer_remote)))
        n_gui_set_widget_enabled(ui->gui, ui->trade_btn_lock, 0);
    ui->trade_btn_confirm = n_gui_add_button(ui->gui, ui->trade_win_id, loc_str("ui.trade_ui.btn_confirm", "Confirm"),
                                             L.confirm_x, L.button_y, kButtonW, kButtonH, 1, on_confirm, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->trade_btn_confirm,
                             loc_str("ui.trade_ui.tip_confirm", "Swap the goods. Available once both sides have locked, "
                                                                "and only takes effect when both confirm."));
    if (!(ui->lock_local && ui->lock_remote && !ui->confirm_pending))
        n_gui_set_widget_enabled(ui->gui, ui->trade_btn_confirm, 0);
    ui->trade_btn_cancel = n_gui_add_button(ui->gui, ui->trade_win_id, loc_str("ui.trade_ui.btn_cancel", "Cancel"),
                                            L.cancel_x, L.button_y, kButtonW, kButtonH, 1, on_cancel, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->trade_btn_cancel,
                             loc_str("ui.trade_ui.tip_cancel", "Call the trade off. Nothing changes hands and both "
                                                               "offers are returned."));
    ui->trade_needs_rebuild = 0;
}

void send_offer(TradeUI *ui, NETWORK *server) {
    const TradeOffer &o = ui->offer_local;
    int ints[2 + 2 * TRADE_SLOTS + 1];
    const char *ids[TRADE_SLOTS];
    int n = 0;
    ints[n++] = 0;
    ints[n++] = o.slot_count;
    for (int i = 0; i < o.slot_count; i++) {
        ints[n++] = o.slots[i].type;
        ints[n++] = o.slots[i].qty;
        ids[i] = o.slots[i].item_id;
    }
    ints[n++] = o.gold;
    game_window_send(server, MSG_TRADE_OFFER_UPDATE, ints, n, ids, o.slot_count);
}

void read_offer(NETW_MSG *msg, TradeOffer *o) {
    std::memset(o, 0, sizeof(*o));
    o->slot_count = game_window_clamp_count(msg_read_int(msg), TRADE_SLOTS);
    for (int i = 0; i < o->slot_count; i++) {
        o->slots[i].type = msg_read_int(msg);
        msg_read_str(msg, o->slots[i].item_id, sizeof(o->slots[i].item_id));
        o->slots[i].qty = msg_read_int(msg);
    }
    o->gold = msg_read_int(msg);
}

} // namespace

void trade_ui_init(TradeUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    ui->local_entity_id = -1;
    ui->invite_win_id = ui->trade_win_id = -1;
    ui->trade_lbl_status = ui->trade_lbl_local_gold = ui->trade_lbl_remote_gold = -1;
    ui->trade_btn_lock = ui->trade_btn_confirm = ui->trade_btn_cancel = -1;
    ui->trade_txt_gold = ui->trade_btn_gold = -1;
    for (int i = 0; i < TRADE_SLOTS; i++) ui->trade_local_slot_btn[i] = ui->trade_remote_slot_btn[i] = -1;
}

void trade_ui_set_local_entity_id(TradeUI *ui, int eid) {
    if (ui) ui->local_entity_id = eid;
}

void trade_ui_set_inventory(TradeUI *ui, const Inventory *inv) {
    if (ui) ui->player_inv = inv;
}

int trade_ui_send_request(TradeUI *ui, NETWORK *server, int target_eid) {
    if (!ui || !server || target_eid <= 0 || target_eid == ui->local_entity_id) return 0;
    if (!game_window_send(server, MSG_TRADE_REQUEST, &target_eid, 1, nullptr, 0)) return 0;
    n_log(LOG_INFO, "trade_ui: sent MSG_TRADE_REQUEST to eid=%d", target_eid);
    return 1;
}

void trade_ui_tick(TradeUI *ui, double now) {
    if (ui && ui->invite_visible == TRADE_INVITE_SHOWN && now >= ui->invite_expiry_time)
        ui->invite_visible = TRADE_INVITE_LAPSED;
}

int trade_ui_process_event(TradeUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ev) return 0;
    if (ui->trade_visible && ev->type == ALLEGRO_EVENT_KEY_DOWN && ev->keyboard.keycode == GAME_WINDOW_KEY_ESCAPE) {
        ui->pending_cancel = 1;
        return 1;
    }
    if (ui->trade_visible && ui->trade_needs_rebuild) build_trade(ui);
    return 0;
}

void trade_ui_submit(TradeUI *ui, NETWORK *server) {
    if (!ui || !server) return;
    if (ui->invite_visible == TRADE_INVITE_ACCEPTED || ui->invite_visible == TRADE_INVITE_DECLINED ||
        ui->invite_visible == TRADE_INVITE_LAPSED) {
        /* an answer after the 30 s is always the lapse (the tick turned it) */
        if (ui->invite_visible == TRADE_INVITE_ACCEPTED) {
            client_msg_send_type_only(server, MSG_TRADE_ACCEPT);
        } else {
            const int reason =
                ui->invite_visible == TRADE_INVITE_LAPSED ? TRADE_CANCEL_TIMEOUT : TRADE_CANCEL_DECLINED;
            game_window_send(server, MSG_TRADE_CANCEL, &reason, 1, nullptr, 0);
        }
        ui->invite_visible = TRADE_INVITE_NONE;
        ui->invite_inviter_eid = 0;
        close_invite(ui);
    }
    if (ui->pending_gold) take_gold(ui);
    if (ui->pending_send_offer) {
        ui->pending_send_offer = 0;
        send_offer(ui, server);
    }
    if (ui->pending_lock) {
        ui->pending_lock = 0;
        const int zero = 0;
        game_window_send(server, MSG_TRADE_LOCK, &zero, 1, nullptr, 0);
    }
    if (ui->pending_confirm) {
        ui->pending_confirm = 0;
        client_msg_send_type_only(server, MSG_TRADE_CONFIRM);
        ui->confirm_pending = 1;
        ui->trade_needs_rebuild = 1;
    }
    if (ui->pending_cancel) {
        ui->pending_cancel = 0;
        const int reason = TRADE_CANCEL_ABORTED;
        game_window_send(server, MSG_TRADE_CANCEL, &reason, 1, nullptr, 0);
        close_trade(ui);
        clear_trade(ui);
    }
    if (ui->trade_visible && ui->trade_needs_rebuild) build_trade(ui);
}

int trade_ui_is_active(const TradeUI *ui) {
    return ui && (ui->trade_visible || ui->invite_visible == TRADE_INVITE_SHOWN) ? 1 : 0;
}

int trade_ui_inventory_click_filter(int slot, void *user) {
    TradeUI *ui = static_cast<TradeUI *>(user);
    if (!ui || !ui->trade_visible || !ui->player_inv || ui->lock_local || slot < 0 || slot >= INVENTORY_SLOTS) return 0;
    const InvSlot &it = ui->player_inv->slots[slot];
    if (it.type == ITEM_NONE || it.type == ITEM_MONEY) return 0;
    TradeOffer &o = ui->offer_local;
    int at = -1;
    for (int i = 0; i < o.slot_count; i++)
        if (o.slots[i].type == it.type && std::strcmp(o.slots[i].item_id, it.item_id) == 0) at = i;
    /* part of a stack: a modifier adds that many more, never past what the
     * bag holds of the item (the stand-in would cut it there anyway) */
    int ctrl = 0, shift = 0;
    g_trade_modifiers(&ctrl, &shift);
    int add = it.stack_count;
    if (ctrl || shift) {
        const int64_t room = (int64_t)held_of(*ui->player_inv, it.type, it.item_id) - (at >= 0 ? o.slots[at].qty : 0);
        add = (int)std::min<int64_t>(ctrl ? kTradeQtyCtrl : kTradeQtyShift, room);
        if (add < 1) {
            combat_hud_show_local_notice(
                loc_str("ui.trade_ui.all_offered", "All you hold of that item is already in the offer"));
            return 1;
        }
    }
    if (at >= 0) {
        o.slots[at].qty = (int)std::min<int64_t>((int64_t)o.slots[at].qty + add, INT_MAX);
    } else if (o.slot_count >= TRADE_SLOTS) {
        n_log(LOG_WARNING, "trade_ui: offer panel full");
        return 1;
    } else {
        TradeOfferSlot &s = o.slots[o.slot_count++];
        s.type = it.type;
        game_window_copy(s.item_id, sizeof(s.item_id), it.item_id);
        s.qty = add;
    }
    offer_changed(ui);
    n_log(LOG_DEBUG, "trade_ui: added inv slot %d (%s) to offer", slot, it.item_id);
    return 1;
}

void trade_ui_set_modifiers_fn(TradeModifiersFn fn) { g_trade_modifiers = fn ? fn : keyboard_modifiers; }

int trade_ui_parse_gold(const char *text, int held) {
    if (held < 1 || !text) return 0;
    while (*text == ' ' || *text == '\t') text++;
    const char *p = text;
    while (*p == '0') p++;
    /* "", "0", "00" (and zeros before anything but a digit) offer none */
    if (!*text || (p > text && !(*p >= '1' && *p <= '9'))) return 0;
    return inventory_ui_parse_amount(text, held);
}

void trade_ui_remove_local_slot(TradeUI *ui, int index) {
    if (!ui || !ui->trade_visible || ui->lock_local) return;
    TradeOffer &o = ui->offer_local;
    if (index < 0 || index >= o.slot_count) return;
    for (int i = index; i + 1 < o.slot_count; i++) o.slots[i] = o.slots[i + 1];
    std::memset(&o.slots[o.slot_count - 1], 0, sizeof(o.slots[0]));
    o.slot_count--;
    offer_changed(ui);
}

void trade_ui_handle_request(TradeUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    ui->invite_inviter_eid = msg_read_int(msg);
    msg_read_str(msg, ui->invite_inviter_name, sizeof(ui->invite_inviter_name));
    ui->invite_visible = TRADE_INVITE_SHOWN;
    ui->invite_expiry_time = screen_clock_now() + TRADE_INVITE_SECONDS;
    n_log(LOG_INFO, "trade_ui: received MSG_TRADE_REQUEST from %s (eid=%d)", ui->invite_inviter_name,
          ui->invite_inviter_eid);
    build_invite(ui);
}

void trade_ui_handle_offer_update(TradeUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    const int side = msg_read_int(msg);
    read_offer(msg, side == 1 ? &ui->offer_remote : &ui->offer_local);
    ui->lock_local = ui->lock_remote = ui->confirm_pending = 0;
    ui->trade_visible = 1;
    ui->trade_needs_rebuild = 1;
}

void trade_ui_handle_lock(TradeUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    if (msg_read_int(msg) == 1) ui->lock_remote = 1;
    else ui->lock_local = 1;
    ui->trade_needs_rebuild = 1;
}

void trade_ui_handle_complete(TradeUI *ui) {
    if (!ui) return;
    n_log(LOG_INFO, "trade_ui: trade complete");
    close_trade(ui);
    clear_trade(ui);
    /* the server writes the same words into the chat: floated, not said twice */
    combat_hud_show_local_notice_told(loc_str("ui.trade_ui.complete", "Trade complete: the goods are in your bag."));
}

void trade_ui_handle_cancel(TradeUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    const int reason = msg_read_int(msg);
    const Reason &r = reason_of(reason);
    n_log(LOG_INFO, "trade_ui: trade cancelled (%s)", r.english);
    /* the asker's request declined or left to lapse: the server writes its
     * own line into the chat, so the notice only floats */
    const bool told = !ui->trade_visible && ui->invite_visible != TRADE_INVITE_SHOWN &&
                      (reason == kReasonDeclined || reason == kReasonTimeout);
    char text[160];
    /* with no trade open, what ended was a request: the inviter's unanswered
     * or declined one, or the invitation shown here */
    const char *fmt = ui->trade_visible ? game_window_fmt("ui.trade_ui.cancelled_fmt", "Trade cancelled: %s")
                                        : game_window_fmt("ui.trade_ui.request_ended_fmt", "Trade request: %s");
    std::snprintf(text, sizeof(text), fmt, loc_str(r.key, r.english));
    if (told) combat_hud_show_local_notice_told(text);
    else combat_hud_show_local_notice(text);
    close_trade(ui);
    clear_trade(ui);
    if (ui->invite_visible == TRADE_INVITE_SHOWN) ui->invite_visible = TRADE_INVITE_NONE;
    close_invite(ui);
}

int trade_ui_connection_lost(TradeUI *ui) {
    if (!ui) return 0;
    const bool trading = ui->trade_visible, asked = ui->invite_visible == TRADE_INVITE_SHOWN;
    if (trading || asked) {
        n_log(LOG_INFO, "trade_ui: trade cancelled (connection lost)");
        char text[160];
        const char *fmt = trading ? game_window_fmt("ui.trade_ui.cancelled_fmt", "Trade cancelled: %s")
                                  : game_window_fmt("ui.trade_ui.request_ended_fmt", "Trade request: %s");
        std::snprintf(text, sizeof(text), fmt,
                      loc_str("ui.trade_ui.cancel_connection_lost", "the connection to the server was lost"));
        combat_hud_show_local_notice(text);
    }
    /* an answer, a lock or a cancel not sent yet belongs to the session
     * that is gone: the next one knows no such trade */
    ui->pending_cancel = 0;
    close_trade(ui);
    clear_trade(ui);
    ui->invite_visible = TRADE_INVITE_NONE;
    ui->invite_inviter_eid = 0;
    close_invite(ui);
    return trading || asked ? 1 : 0;
}

float trade_ui_width(int narrow) { return narrow ? kNarrow.w : kWide.w; }

void trade_ui_set_layout(TradeUI *ui, int narrow, float x) {
    if (!ui) return;
    ui->narrow = narrow ? 1 : 0;
    ui->placed = 1;
    ui->place_x = x;
    if (ui->trade_visible) ui->trade_needs_rebuild = 1;
}

const char *trade_ui_status_text(const TradeUI *ui) {
    if (!ui) return "";
    if (ui->lock_local && ui->lock_remote && ui->confirm_pending)
        return loc_str("ui.trade_ui.status_waiting_confirm", "Waiting for other player to confirm…");
    if (ui->lock_local && ui->lock_remote) return loc_str("ui.trade_ui.status_both_locked", "Both locked — confirm to trade");
    if (ui->lock_local) return loc_str("ui.trade_ui.status_waiting_other", "Waiting for other player…");
    if (ui->lock_remote) return loc_str("ui.trade_ui.status_other_locked", "Other player is locked. Lock to proceed.");
    return loc_str("ui.trade_ui.status_waiting", "Waiting…");
}

const char *trade_ui_cancel_reason(int reason) {
    const Reason &r = reason_of(reason);
    return loc_str(r.key, r.english);
}

void trade_ui_resize(TradeUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    if (ui->trade_visible) ui->trade_needs_rebuild = 1;
    if (ui->invite_visible == TRADE_INVITE_SHOWN) build_invite(ui);
}

void trade_ui_draw(TradeUI *) {}

void trade_ui_destroy(TradeUI *ui) {
    if (!ui) return;
    close_trade(ui);
    close_invite(ui);
}
