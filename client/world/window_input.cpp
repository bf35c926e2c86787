/* The game windows within the in-world event handling: their input, their
 * toggles and Escape step, the requests of each pass, and the hotbar's item
 * and skill keys. */
#include "world/window_input.h"

#include <cstring>

#include "inventory.h"
#include "msg_types.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "ui/client_ui_util.h"
#include "ui/game_window.h"
#include "ui/minimap.h"
#include "ui/world_map.h"
#include "ui/trade_ui.h"
#include "world/journal_windows.h"
#include "world/shop_windows.h"
#include "world/social_windows.h"
#include "world/world_input_internal.h"

using world_input_internal::logged_in;
using world_input_internal::notice;
using world_input_internal::online;

namespace {

constexpr int kButtonLeft = 1;
/* How far (pixels) a press may move before its release and still be a
 * click on the minimap rather than a drag of it. */
constexpr float kMinimapClickSlack = 4;

int send_one(WorldInput *wi, int type, int v) { return game_window_send(wi->netw, type, &v, 1, nullptr, 0); }

/* MSG_USE_SKILL: the skill, the target (0 without one) and no ground point. */
void send_skill(WorldInput *wi, const char *skill) {
    const int target = target_get() >= 0 ? target_get() : 0;
    const double ground[2] = {0.0, 0.0};
    game_window_send_ex(wi->netw, MSG_USE_SKILL, &target, 1, ground, 2, &skill, 1);
}

/* The bag slot holding item id, or -1. */
int bag_slot(const WorldInput *wi, const char *id) {
    return wi->inv ? inventory_find_item(&wi->inv->inventory, id) : -1;
}

} // namespace

/* The wide trade window where both fit, else its narrow form; the pair
 * centred. Afterwards the player may move either. */
void world_windows_arrange_trade(InventoryUI *inv, TradeUI *trade) {
    constexpr float kBesideGap = WORLD_TRADE_BESIDE_GAP;
    if (!inv || !trade) return;
    const int beside = trade->trade_visible && inv->visible;
    /* a trade opened as the last one ended, or a screen of another size,
     * lays the pair out again */
    if (beside == inv->bag_only && (!beside || trade->laid_out_w == (float)inv->screen_w)) return;
    if (!beside) {
        inventory_ui_set_bag_only(inv, 0, 0);
        return;
    }
    const float sw = (float)inv->screen_w, bag_w = inventory_ui_bag_only_width(inv);
    const int narrow = trade_ui_width(0) + bag_w + 3 * kBesideGap > sw;
    const float trade_w = trade_ui_width(narrow), pair = trade_w + kBesideGap + bag_w;
    const float x = pair < sw ? (sw - pair) * 0.5f : 0.0f;
    trade_ui_set_layout(trade, narrow, x);
    trade->laid_out_w = sw;
    inventory_ui_set_bag_only(inv, 1, x + trade_w + kBesideGap);
}

namespace {

/* Where a left press on the minimap began, while it is held. */
bool g_minimap_pressed = false;
float g_minimap_press_x = 0, g_minimap_press_y = 0;

/* 1 when (x, y) lies on the minimap's picture: its window, not its zoom
 * buttons' column, and no window drawn over it there. */
bool on_minimap_picture(WorldInput *wi, float x, float y) {
    const Minimap *mm = wi->minimap;
    const N_GUI_WINDOW *win = mm && mm->win_id >= 0 ? n_gui_get_window(wi->gui, mm->win_id) : nullptr;
    if (!win || !minimap_is_visible(mm) || x < win->x || x >= win->x + win->w || y < win->y || y >= win->y + win->h)
        return false;
    float bx = 0, by = 0, bw = 0, bh = 0;
    if (mm->btn_zoom_out >= 0 && n_gui_widget_screen_rect(wi->gui, mm->btn_zoom_out, &bx, &by, &bw, &bh) &&
        x < bx + bw && y < by + bh)
        return false;
    return !client_gui_window_covered_at(wi->gui, mm->win_id, x, y);
}

/* The minimap is a picture, not a button: a click on it (a press and a
 * release in one place; a drag still moves the window) opens the map of
 * the whole world it is a corner of. 1 when it did. */
int minimap_click(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    if (!wi->minimap || !wi->world_map || (int)ev->mouse.button != kButtonLeft) return 0;
    const float x = (float)ev->mouse.x, y = (float)ev->mouse.y;
    if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) {
        g_minimap_pressed = on_minimap_picture(wi, x, y);
        g_minimap_press_x = x;
        g_minimap_press_y = y;
        return 0;
    }
    if (ev->type != ALLEGRO_EVENT_MOUSE_BUTTON_UP || !g_minimap_pressed) return 0;
    g_minimap_pressed = false;
    const float dx = x - g_minimap_press_x, dy = y - g_minimap_press_y;
    if (dx * dx + dy * dy > kMinimapClickSlack * kMinimapClickSlack || world_map_is_visible(wi->world_map) ||
        !on_minimap_picture(wi, x, y))
        return 0;
    world_map_toggle(wi->world_map);
    return 1;
}

} // namespace

int world_windows_take_event(WorldInput *wi, const ALLEGRO_EVENT *ev, int gui_took) {
    (void)gui_took;
    if (!wi || !ev) return 0;
    int took = 0;
    /* the bar is a window, so the toolkit takes clicks on it before any
     * world click could see them: the slot is picked here instead */
    HotbarUI *hb = wi->hotbar;
    if (hb && online(wi) && ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && (int)ev->mouse.button == kButtonLeft) {
        const float x = (float)ev->mouse.x, y = (float)ev->mouse.y;
        const int slot = hotbar_ui_hit_slot(hb, x, y);
        if (slot >= 0 && !client_gui_window_covered_at(hb->gui, hb->win_id, x, y)) {
            hotbar_ui_set_selected(hb, hb->selected_slot == slot ? -1 : slot);
            took = 1;
        }
    }
    if (wi->inv && inventory_ui_process_event(wi->inv, ev)) took = 1;
    if (!took && minimap_click(wi, ev)) took = 1;
    return took;
}

void world_windows_pass(WorldInput *wi) {
    if (!wi) return;
    if (wi->hotbar) {
        hotbar_ui_process_event(wi->hotbar);
        hotbar_ui_sync(wi->hotbar, online(wi) ? wi->netw : nullptr);
    }
    if (wi->mod) {
        mod_ui_process(wi->mod, online(wi) ? wi->netw : nullptr);
        wi->mod_visible = wi->mod->visible;
    }
    world_windows_arrange_trade(wi->inv, wi->social ? wi->social->trade : nullptr);
    if (!online(wi)) return;
    if (wi->inv) {
        inventory_ui_submit(wi->inv, wi->netw);
        const RemoteEntity *me = wi->input ? entity_manager_get(wi->input->entity_id) : nullptr;
        if (me && me->player_type[0] && std::strcmp(me->player_type, wi->inv->player_type) != 0)
            inventory_ui_set_player_type(wi->inv, me->player_type);
    }
    if (wi->stat) stat_ui_submit(wi->stat, wi->netw);
}

int world_windows_toggle(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    if (!wi || !ev || !wi->shortcuts || ev->type != ALLEGRO_EVENT_KEY_DOWN) return 0;
    /* a key-down carries no modifiers: the tracked shift and control stand in */
    ALLEGRO_EVENT key = *ev;
    if (!key.keyboard.modifiers)
        key.keyboard.modifiers = (wi->shift_held ? ALLEGRO_KEYMOD_SHIFT : 0) | (wi->ctrl_held ? ALLEGRO_KEYMOD_CTRL : 0);
    if (wi->hotbar && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_HOTBAR, &key)) {
        hotbar_ui_toggle(wi->hotbar);
        return 1;
    }
    if (wi->inv && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_INVENTORY, &key)) {
        inventory_ui_toggle(wi->inv);
        world_windows_arrange_trade(wi->inv, wi->social ? wi->social->trade : nullptr);
        return 1;
    }
    if (wi->stat && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_STAT_DISTRIB, &key)) {
        stat_ui_toggle(wi->stat);
        return 1;
    }
    if (wi->mod && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_MOD_PANEL, &key)) {
        /* the key is in the help and the README for everyone: a player who
         * is no moderator learns why nothing opens */
        if (!wi->mod->is_moderator) notice("ui.notice.mod_panel_moderators_only", "The moderation panel is for moderators only");
        else if (mod_ui_toggle(wi->mod) && online(wi)) mod_ui_request_player_list(wi->mod, wi->netw);
        wi->mod_visible = wi->mod->visible;
        return 1;
    }
    if (wi->overlay && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_DEBUG_OVERLAY, &key)) {
        debug_overlay_toggle(wi->overlay);
        return 1;
    }
    return 0;
}

namespace {

/* The highest stack place among the ids, -1 when none is open. */
int front_of(N_GUI_CTX *gui, std::initializer_list<int> ids) {
    int front = -1;
    for (int id : ids) {
        const int p = client_gui_window_stack_place(gui, id);
        if (p > front) front = p;
    }
    return front;
}

JournalWindows *journal(const WorldInput *wi) { return wi->journal; }
CraftingUI *crafting(const WorldInput *wi) { return wi->shops ? wi->shops->crafting : nullptr; }
FriendsUI *friends(const WorldInput *wi) { return wi->social ? wi->social->friends : nullptr; }
PartyUI *party(const WorldInput *wi) { return wi->social ? wi->social->party : nullptr; }

/* The windows Escape closes, one a press: each row's place in front (-1
 * while it is closed or the loop has no such window) and its close. The
 * moderator panel closes its tool or log window in front first, then
 * itself. */
struct EscapeRow {
    int (*front)(const WorldInput *wi);
    void (*close)(WorldInput *wi);
};
const EscapeRow kEscapeRows[] = {
    {[](const WorldInput *wi) { return wi->inv && wi->inv->visible ? front_of(wi->gui, {wi->inv->win_id}) : -1; },
     [](WorldInput *wi) { inventory_ui_toggle(wi->inv); }},
    {[](const WorldInput *wi) { return wi->stat && stat_ui_is_visible(wi->stat) ? front_of(wi->gui, {wi->stat->win_id}) : -1; },
     [](WorldInput *wi) { stat_ui_toggle(wi->stat); }},
    {[](const WorldInput *wi) {
         const ModUI *m = wi->mod;
         return m && m->visible ? front_of(wi->gui, {m->win_mod, m->win_log, m->win_spawns, m->win_self_tools,
                                                     m->win_edit_player})
                                : -1;
     },
     [](WorldInput *wi) {
         mod_ui_escape(wi->mod);
         wi->mod_visible = wi->mod->visible;
     }},
    {[](const WorldInput *wi) {
         const JournalWindows *j = journal(wi);
         return j && quest_ui_is_visible(j->quest) ? front_of(wi->gui, {j->quest->win_id}) : -1;
     },
     [](WorldInput *wi) { quest_ui_toggle(journal(wi)->quest); }},
    {[](const WorldInput *wi) {
         const JournalWindows *j = journal(wi);
         return j && spellbook_ui_is_visible(j->spellbook) ? front_of(wi->gui, {j->spellbook->win_id}) : -1;
     },
     [](WorldInput *wi) { spellbook_ui_toggle(journal(wi)->spellbook); }},
    {[](const WorldInput *wi) {
         const JournalWindows *j = journal(wi);
         return j && skillbook_ui_is_visible(j->skillbook) ? front_of(wi->gui, {j->skillbook->win_id}) : -1;
     },
     [](WorldInput *wi) { skillbook_ui_toggle(journal(wi)->skillbook); }},
    {[](const WorldInput *wi) {
         const CraftingUI *c = crafting(wi);
         return crafting_ui_is_visible(c) ? front_of(wi->gui, {c->win_id}) : -1;
     },
     [](WorldInput *wi) { crafting_ui_toggle(crafting(wi)); }},
    {[](const WorldInput *wi) {
         const FriendsUI *f = friends(wi);
         return f && f->visible ? front_of(wi->gui, {f->win_id, f->confirm_win_id}) : -1;
     },
     [](WorldInput *wi) { friends_ui_toggle(friends(wi)); }},
    {[](const WorldInput *wi) {
         const PartyUI *p = party(wi);
         return party_ui_list_is_open(p) ? front_of(wi->gui, {p->list_win_id}) : -1;
     },
     [](WorldInput *wi) { party_ui_hide_list(party(wi)); }},
};

} // namespace

int world_windows_escape(WorldInput *wi) {
    if (!wi || !wi->gui) return 0;
    const EscapeRow *front = nullptr;
    int front_place = -1;
    for (const EscapeRow &row : kEscapeRows) {
        const int place = row.front(wi);
        if (place > front_place) {
            front_place = place;
            front = &row;
        }
    }
    if (!front) return 0;
    front->close(wi);
    return 1;
}

void world_hotbar_use_item(WorldInput *wi, int n) {
    if (!wi || !wi->hotbar || !logged_in(wi) || n < 0 || n >= HOTBAR_SLOTS) return;
    const HotbarSlot s = hotbar_ui_get_slot(wi->hotbar, n);
    if (!s.id[0]) return;
    const InventoryUI *inv = wi->inv;
    switch (s.type) {
    case HOTBAR_ARROW: {
        const int slot = bag_slot(wi, s.id);
        if (slot < 0) notice("ui.notice.no_arrows_of_type", "No arrows of that type");
        else send_one(wi, MSG_EQUIP_ARROW, slot);
        return;
    }
    case HOTBAR_WEAPON: {
        /* the other equipped weapon is a switch, not an equip */
        if (inv && ((std::strcmp(s.id, inv->equipped_melee) == 0 && inv->active_weapon_ranged) ||
                    (std::strcmp(s.id, inv->equipped_ranged) == 0 && !inv->active_weapon_ranged))) {
            game_window_send(wi->netw, MSG_WEAPON_TOGGLE, nullptr, 0, nullptr, 0);
            return;
        }
        const int slot = bag_slot(wi, s.id);
        if (slot >= 0) send_one(wi, MSG_EQUIP_WEAPON, slot);
        return;
    }
    case HOTBAR_POTION: {
        const int slot = bag_slot(wi, s.id);
        if (slot < 0) notice("ui.notice.no_potions_of_type", "No potions of that type");
        else send_one(wi, MSG_USE_POTION, slot);
        return;
    }
    case HOTBAR_SCROLL: {
        const int slot = bag_slot(wi, s.id);
        if (slot < 0) notice("ui.notice.no_scrolls_of_type", "No scrolls of that type");
        else send_one(wi, MSG_USE_SCROLL, slot);
        return;
    }
    case HOTBAR_SKILL: send_skill(wi, s.id); return;
    default: return;
    }
}
