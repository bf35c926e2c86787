/* The context menu: the entries of each kind of target, the pop-up built at
 * the mouse and kept on screen, the click stored by its button and handed
 * out once. */
#include "context_menu.h"

#include <cstring>

#include "game_window.h"
#include "loc.h"

namespace {

/* Window flags: no title bar, not draggable. */
constexpr int kFlags = 0xC0;
// The header ends at y 28 (4 + 24), which is where the first row begins in context_menu_open;
// change one and the other has to follow.
constexpr float kHeaderX = 4, kHeaderY = 4, kHeaderW = 154, kHeaderH = 24;
// A row spans 3 to 159 of the 162-pixel window, so 3 pixels stay free on each side.
constexpr float kRowX = 3, kRowW = 156;
constexpr int kButtonLeft = 1;

// Each text is a lookup key paired with the English wording that is handed to loc_str beside it.
// The table is indexed directly by action number, so its order must match the CM_ACTION_* values,
// and slot 0 only fills the place of CM_ACTION_NONE.
struct ActionText {
    const char *key, *label, *tip_key, *tip;
};
/* By action, 1..12. */
const ActionText kTexts[] = {
    {nullptr, "", nullptr, ""},
    {"ui.context_menu.invite_to_party", "Invite to Party", "ui.context_menu.tip_invite_to_party",
     "Ask them to join your party. They have to accept."},
    {"ui.context_menu.add_friend", "Add Friend", "ui.context_menu.tip_add_friend",
     "Add them to your friends list so you can see when they are online."},
    {"ui.context_menu.remove_friend", "Remove Friend", "ui.context_menu.tip_remove_friend",
     "Take them off your friends list."},
    {"ui.context_menu.trade", "Trade", "ui.context_menu.tip_trade",
     "Open a trade window. You both have to be standing close by."},
    {"ui.context_menu.whisper", "Whisper", "ui.context_menu.tip_whisper",
     "Start a private message to them in the chat box."},
    {"ui.context_menu.examine", "Examine", "ui.context_menu.tip_examine",
     "Look them over: level, and what they are wearing and wielding."},
    {"ui.context_menu.attack", "Attack", "ui.context_menu.tip_attack", "Attack them. Refused inside a town safe zone."},
    {"ui.context_menu.talk", "Talk", "ui.context_menu.tip_talk",
     "Start a conversation. Quests, shops and trainers all begin here."},
    {"ui.context_menu.interact", "Interact", "ui.context_menu.tip_interact",
     "Use it: open a door or chest, take the stairs, step through the portal."},
    {"ui.context_menu.pick_up", "Pick Up", "ui.context_menu.tip_pick_up", "Put it in your bag. It fails if you have no room."},
    {"ui.context_menu.promote_to_leader", "Promote to Leader", "ui.context_menu.tip_promote",
     "Hand party leadership to them. You cannot take it back yourself."},
    {"ui.context_menu.kick_from_party", "Kick from Party", "ui.context_menu.tip_kick",
     "Remove them from the party. Leader only."},
};

// Other players share one colour whatever their relation to the local player. Map objects and
// ground items have no case of their own and take the default.
ALLEGRO_COLOR header_colour(int kind) {
    switch (kind) {
    case CM_KIND_PLAYER:
    case CM_KIND_PARTY_MEMBER:
    case CM_KIND_FRIEND: return al_map_rgb(120, 220, 140);
    case CM_KIND_FRIENDLY_NPC: return al_map_rgb(140, 175, 240);
    case CM_KIND_ENEMY: return al_map_rgb(240, 120, 120);
    default: return al_map_rgb(240, 220, 150);
    }
}

/* A button's click: only stores its action; the loop polls it. */
void on_entry(int, void *ud) {
    ContextMenuButton *b = static_cast<ContextMenuButton *>(ud);
    // The window is left standing here, so a button is not destroyed inside its own click;
    // context_menu_poll closes it later. A second click before that poll replaces the first.
    if (b && b->menu) b->menu->pending = b->action;
}

// Does no bounds check: out must have room for one more entry. The longest list, a player's,
// writes six into the eight that CONTEXT_MENU_MAX_ENTRIES allows.
int push(int *out, int n, int action) {
    out[n] = action;
    return n + 1;
}

} // namespace

// Meant for a record without an open window, since the old window id is overwritten and not
// closed.
void context_menu_init(ContextMenuUI *cm, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
    if (!cm) return;
    std::memset(cm, 0, sizeof(*cm));
    cm->gui = gui;
    cm->font = font;
    cm->screen_w = w;
    cm->screen_h = h;
    cm->win_id = -1;
    cm->target.eid = -1;
}

// The order of the pushes is the order of the rows on screen. Entries past the returned count are
// left unwritten.
int context_menu_entries(const ContextMenuTarget *t, int *a) {
    if (!t || !a) return 0;
    int n = 0;
    switch (t->kind) {
    case CM_KIND_PLAYER:
        n = push(a, n, CM_ACTION_INVITE_PARTY);
        // One row serves both cases, so the menu has six entries whether or not the player is a
        // friend.
        n = push(a, n, t->is_friend ? CM_ACTION_REMOVE_FRIEND : CM_ACTION_ADD_FRIEND);
        n = push(a, n, CM_ACTION_TRADE);
        n = push(a, n, CM_ACTION_WHISPER);
        n = push(a, n, CM_ACTION_EXAMINE);
        n = push(a, n, CM_ACTION_ATTACK);
        break;
    case CM_KIND_PARTY_MEMBER:
        n = push(a, n, CM_ACTION_WHISPER);
        n = push(a, n, CM_ACTION_TRADE);
        // Promote and Kick appear only when the local player leads, giving five entries instead of
        // three.
        if (t->is_leader) {
            n = push(a, n, CM_ACTION_PROMOTE);
            n = push(a, n, CM_ACTION_KICK);
        }
        n = push(a, n, CM_ACTION_EXAMINE);
        break;
    case CM_KIND_FRIEND:
        n = push(a, n, CM_ACTION_INVITE_PARTY);
        n = push(a, n, CM_ACTION_WHISPER);
        n = push(a, n, CM_ACTION_REMOVE_FRIEND);
        break;
    case CM_KIND_FRIENDLY_NPC:
        n = push(a, n, CM_ACTION_TALK);
        n = push(a, n, CM_ACTION_EXAMINE);
        break;
    case CM_KIND_ENEMY:
        n = push(a, n, CM_ACTION_ATTACK);
        n = push(a, n, CM_ACTION_EXAMINE);
        break;
    case CM_KIND_MAP_OBJECT:
        n = push(a, n, CM_ACTION_INTERACT);
        n = push(a, n, CM_ACTION_EXAMINE);
        break;
    case CM_KIND_GROUND_ITEM:
        n = push(a, n, CM_ACTION_PICKUP);
        n = push(a, n, CM_ACTION_EXAMINE);
        break;
    default: break;
    }
    return n;
}

int context_menu_open(ContextMenuUI *cm, const ContextMenuTarget *target, float mx, float my) {
    if (!cm || !target) return 0;
    int actions[CONTEXT_MENU_MAX_ENTRIES];
    const int n = context_menu_entries(target, actions);
    // This return comes before the close below, so a target without entries leaves a menu that is
    // already open untouched.
    if (n == 0) return 0;
    // The old window must go before its id is overwritten further down. Closing also clears the
    // pending action, so a click on the old menu cannot be applied to the new target.
    context_menu_close(cm);
    cm->target = *target;
    // The name arrives as a raw copy of the caller's array, so the last byte is forced to end the
    // string before it is used as header text.
    cm->target.name[sizeof(cm->target.name) - 1] = '\0';
    cm->pending = CM_ACTION_NONE;
    if (!cm->gui) return 0;

    // The height follows the number of entries: a player's six give 6 * 24 + 32 = 176, an enemy's
    // two give 80.
    const float w = CONTEXT_MENU_W, h = (float)(n * CONTEXT_MENU_ROW_H + CONTEXT_MENU_HEADER_H);
    float x = mx, y = my;
    // The right and bottom edges are handled first: on an 800-pixel-wide screen a click at x 700
    // moves the menu to 638. The checks against 0 come last, so on a screen smaller than the menu
    // the top left corner stays visible.
    if (x + w > (float)cm->screen_w) x = (float)cm->screen_w - w;
    if (y + h > (float)cm->screen_h) y = (float)cm->screen_h - h;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    cm->win_id = n_gui_add_window(cm->gui, "Context Menu", x, y, w, h);
    if (cm->win_id < 0) return 0;
    game_window_make_popup(cm->gui, cm->win_id, kFlags);
    if (N_GUI_WINDOW *win = n_gui_get_window(cm->gui, cm->win_id)) {
        win->theme.bg_normal = win->theme.bg_hover = win->theme.bg_active = al_map_rgba(25, 25, 32, 240);
        win->theme.border_normal = win->theme.border_hover = win->theme.border_active = al_map_rgba(150, 150, 170, 240);
    }
    const char *header = cm->target.name[0] ? cm->target.name : loc_str("ui.context_menu.header_actions", "Actions");
    const int lbl = n_gui_add_label(cm->gui, cm->win_id, header, kHeaderX, kHeaderY, kHeaderW, kHeaderH, N_GUI_ALIGN_CENTER);
    if (N_GUI_WIDGET *wd = n_gui_get_widget(cm->gui, lbl))
        wd->theme.text_normal = wd->theme.text_hover = wd->theme.text_active = header_colour(cm->target.kind);
    for (int i = 0; i < n; i++) {
        // The toolkit gets a pointer into cm->buttons as the click's user data, so the
        // ContextMenuUI must stay at the same address while its menu is open.
        ContextMenuButton *b = &cm->buttons[i];
        b->menu = cm;
        b->action = actions[i];
        const ActionText &t = kTexts[actions[i]];
        // Row i starts at 28 + 24 * i; with six entries the last ends at 172, inside the 176-pixel
        // window.
        const int id = n_gui_add_button(cm->gui, cm->win_id, loc_str(t.key, t.label), kRowX,
                                        (float)(28 + CONTEXT_MENU_ROW_H * i), kRowW, CONTEXT_MENU_ROW_H, 0, on_entry, b);
        if (id >= 0) n_gui_set_widget_tooltip(cm->gui, id, loc_str(t.tip_key, t.tip));
    }
    // The rectangle after the screen clamp, not the mouse position, is stored, because
    // context_menu_contains tests presses against it.
    cm->x = x;
    cm->y = y;
    cm->w = w;
    cm->h = h;
    cm->open = 1;
    return 1;
}

int context_menu_contains(const ContextMenuUI *cm, float x, float y) {
    // The left and top edges count as inside, the right and bottom ones do not: a menu at x 638,
    // 162 wide, holds 638 up to but not including 800.
    return cm && cm->open && x >= cm->x && x < cm->x + cm->w && y >= cm->y && y < cm->y + cm->h;
}

int context_menu_process_event(ContextMenuUI *cm, const ALLEGRO_EVENT *ev) {
    if (!cm || !ev || !cm->open || ev->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) return 0;
    // A press on the menu is left to the toolkit, whose button callback records the choice.
    if (context_menu_contains(cm, (float)ev->mouse.x, (float)ev->mouse.y)) return 0;
    context_menu_close(cm);
    // Any button outside closes the menu, but only the left press is reported as consumed; the
    // caller may still act on a right press, for instance to open another menu.
    return (int)ev->mouse.button == kButtonLeft ? 1 : 0;
}

int context_menu_poll(ContextMenuUI *cm, ContextMenuResult *result) {
    if (!cm || !cm->open || cm->pending == CM_ACTION_NONE) return 0;
    // The copy must precede the close, which resets pending. With a NULL result the choice is
    // still used up and 1 returned.
    if (result) {
        result->action = cm->pending;
        result->target = cm->target;
    }
    context_menu_close(cm);
    return 1;
}

int context_menu_is_open(const ContextMenuUI *cm) { return cm ? cm->open : 0; }

void context_menu_close(ContextMenuUI *cm) {
    // Open, resize and destroy call this without asking whether a menu is showing. The target is
    // not cleared, only the window, the open flag and the pending action.
    if (!cm) return;
    /* destroyed, not closed: a menu is built afresh at every opening */
    game_window_clear(cm->gui, &cm->win_id, nullptr, 0);
    cm->open = 0;
    cm->pending = CM_ACTION_NONE;
}

void context_menu_resize(ContextMenuUI *cm, int w, int h) {
    if (!cm) return;
    cm->screen_w = w;
    cm->screen_h = h;
    // The stored position was fitted to the old screen size, so the menu is dropped rather than
    // moved.
    context_menu_close(cm);
}

void context_menu_destroy(ContextMenuUI *cm) { context_menu_close(cm); }
