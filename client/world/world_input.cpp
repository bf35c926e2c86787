/* In-world event routing: each event of the world loop goes to the GUI
 * and the windows first (a modal dialog, the world map, Help and the
 * Shortcuts window before the rest); what they leave becomes the world's
 * keys and pointer actions, handed to the files that carry them out
 * (world_combat.cpp, world_keys.cpp, world_clicks.cpp, world_pointer.cpp). */
#include "world/world_input.h"

#include <cstring>

#include "core/client_config.h"
#include "entity/entity_sprite_cache.h"
#include "net/server_dispatch.h"
#include "render/map_renderer.h"
#include "ui/client_ui_util.h"
#include "vaskoro/n_log.h"
#include "world/journal_windows.h"
#include "world/shop_windows.h"
#include "world/social_windows.h"
#include "world/window_input.h"
#include "world/world_input_internal.h"

using namespace world_input_internal;

namespace {

/* Allegro's event types the handler tells apart. */
constexpr int EV_KEY_DOWN = ALLEGRO_EVENT_KEY_DOWN;
constexpr int EV_KEY_UP = ALLEGRO_EVENT_KEY_UP;
constexpr int EV_AXES = ALLEGRO_EVENT_MOUSE_AXES;
constexpr int EV_BUTTON_DOWN = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
constexpr int EV_BUTTON_UP = ALLEGRO_EVENT_MOUSE_BUTTON_UP;

constexpr int BUTTON_LEFT = 1, BUTTON_RIGHT = 2, BUTTON_MIDDLE = 3;

int is_shift(int keycode) { return keycode == ALLEGRO_KEY_LSHIFT || keycode == ALLEGRO_KEY_RSHIFT; }

int is_key_event(unsigned type) { return type == EV_KEY_DOWN || type == ALLEGRO_EVENT_KEY_CHAR || type == EV_KEY_UP; }

/* A modal dialog is up (the game menu, a settings dialog, or the window of
 * a lost connection): keys and clicks are its or nobody's. */
int dialog_holds_input(const WorldInput *wi) { return wi->modal_open || wi->disconnected || wi->modal_win_count > 0; }

int is_input_event(unsigned type) {
    return is_key_event(type) || type == EV_AXES || type == EV_BUTTON_DOWN || type == EV_BUTTON_UP;
}

/* Tab picks a target whatever window is open: the toolkit would walk its
 * focus ring through the top window instead, and the next key would land in
 * whatever field or button it reached. Only a text field keeps Tab (it moves
 * on to the window's next field), and so do the dialogs and windows that
 * hold every key while they are open. */
int tab_is_the_worlds(const WorldInput *wi, const ALLEGRO_EVENT *ev) {
    return is_key_event(ev->type) && ev->keyboard.keycode == ALLEGRO_KEY_TAB && !world_input_typing(wi) &&
           !dialog_holds_input(wi) && !help_ui_is_active(wi->help) && !shortcut_ui_is_active(wi->shortcut_ui) &&
           !world_map_is_visible(wi->world_map);
}

void toggle_hud_parts(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    if (!wi->shortcuts) return;
    if (wi->world_map && !world_map_is_visible(wi->world_map) &&
        shortcut_manager_test(wi->shortcuts, SC_TOGGLE_WORLD_MAP, ev)) {
        world_map_toggle(wi->world_map);
        return;
    }
    if (wi->minimap && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_MINIMAP, ev)) {
        minimap_toggle(wi->minimap);
        return;
    }
    if (wi->compass && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_COMPASS, ev)) {
        compass_toggle(wi->compass);
        return;
    }
    if (!wi->hud) return;
    if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_STATUS_STRIP, ev)) combat_hud_toggle_status_strip(wi->hud);
    else if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_DAY_NIGHT, ev)) combat_hud_toggle_day_night(wi->hud);
    else if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_PLAYER_HUD, ev)) combat_hud_toggle_player(wi->hud);
}

/* The window groups' turns in the event handling, in the order they see
 * an event. Each column is one chain of the same shape: walked top-down,
 * the first group that takes the event ends it; an empty cell is no turn.
 * The steps every group takes whatever the others did (each pass's
 * requests, the toggles, Escape) stay in their place below. */
struct WindowInputRow {
    const char *windows;
    /* right after the toolkit (gui_took its result) */
    int (*take)(WorldInput *wi, const ALLEGRO_EVENT *ev, int gui_took);
    /* a pass no window took, once no modal dialog is open */
    int (*pass)(WorldInput *wi, const ALLEGRO_EVENT *ev);
    /* a key-down before the world's keys */
    int (*key)(WorldInput *wi, const ALLEGRO_EVENT *ev);
};

int shops_take(WorldInput *wi, const ALLEGRO_EVENT *ev, int) { return shop_windows_take_event(wi->shops, ev); }
int shops_key(WorldInput *wi, const ALLEGRO_EVENT *ev) { return shop_windows_key(wi->shops, wi->shortcuts, ev); }

/* The menu, the social windows' right-clicks and the chat come first; a key
 * the chat takes reaches no other window. */
const WindowInputRow kWindowInput[] = {
    {"social (menu, chat, trade, party, friends)", social_windows_take_event, social_windows_pass, social_windows_key},
    {"shops (chest loot, shop, trainers, crafting)", shops_take, nullptr, shops_key},
    {"game windows (hotbar, inventory)", world_windows_take_event, nullptr, nullptr},
    {"journal (spell book, skill book, quest log, tracker)", journal_windows_take_event, journal_windows_pass, nullptr},
};

template <typename Fn, typename... Args> int first_taker(Fn WindowInputRow::*column, Args... args) {
    for (const WindowInputRow &row : kWindowInput)
        if (row.*column && (row.*column)(args...)) return 1;
    return 0;
}

} // namespace

void world_input_init(WorldInput *wi) {
    if (!wi) return;
    std::memset(wi, 0, sizeof *wi);
    wi->render_scale = 1;
    wi->hovered_entity_id = -1;
    wi->cursor_mode = CURSOR_PLAIN;
    wi->talk_walk_eid = -1;
}

int world_input_typing(const WorldInput *wi) {
    N_GUI_CTX *gui = wi ? wi->gui : nullptr;
    const N_GUI_WIDGET *wd = gui ? n_gui_get_widget(gui, n_gui_get_focus(gui)) : nullptr;
    return wd && wd->type == N_GUI_TYPE_TEXTAREA && wd->visible && wd->enabled;
}

int world_event_passes_while_disconnected(int t) {
    return t == EV_KEY_DOWN || t == EV_AXES || t == EV_BUTTON_DOWN || t == EV_BUTTON_UP ||
           t == ALLEGRO_EVENT_TIMER;
}

void world_input_key_down(WorldInput *wi, int keycode) {
    if (!wi) return;
    if (is_shift(keycode)) {
        wi->shift_held = 1;
        return;
    }
    switch (keycode) {
    case ALLEGRO_KEY_B: map_renderer_set_smooth_height(!map_renderer_smooth_height_enabled()); return;
    case ALLEGRO_KEY_F1: g_client_config.admin_overlay_tile_picker = !g_client_config.admin_overlay_tile_picker; return;
    case ALLEGRO_KEY_F8:
        g_client_config.admin_overlay_entity_sprite = !g_client_config.admin_overlay_entity_sprite;
        n_log(LOG_INFO, "Entity debug overlay %s", g_client_config.admin_overlay_entity_sprite ? "ON" : "OFF");
        return;
    case ALLEGRO_KEY_F9: sprite_caches_clear(); return;
    case ALLEGRO_KEY_F12:
        if (wi->display) key_screenshot(wi);
        return;
    case ALLEGRO_KEY_EQUALS:
    case ALLEGRO_KEY_PGUP:
    case ALLEGRO_KEY_PAD_PLUS:
        wi->wc->target_zoom = camera_target_zoom_step(wi->wc->target_zoom, CAMERA_ZOOM_KEY_STEP);
        return;
    case ALLEGRO_KEY_MINUS:
    case ALLEGRO_KEY_PGDN:
    case ALLEGRO_KEY_PAD_MINUS:
        wi->wc->target_zoom = camera_target_zoom_step(wi->wc->target_zoom, -CAMERA_ZOOM_KEY_STEP);
        return;
    case ALLEGRO_KEY_HOME:
    case ALLEGRO_KEY_SPACE: wi->wc->follow = 1; return;
    case ALLEGRO_KEY_TAB: key_tab(wi); return;
    case ALLEGRO_KEY_ESCAPE: key_escape(wi); return;
    case ALLEGRO_KEY_F: key_attack(wi); return;
    case ALLEGRO_KEY_R: key_ranged(wi); return;
    case ALLEGRO_KEY_V: key_quick_potion(wi); return;
    case ALLEGRO_KEY_E: key_interact(wi); return;
    case ALLEGRO_KEY_1: case ALLEGRO_KEY_2: case ALLEGRO_KEY_3: case ALLEGRO_KEY_4: case ALLEGRO_KEY_5:
    case ALLEGRO_KEY_6: case ALLEGRO_KEY_7: case ALLEGRO_KEY_8: case ALLEGRO_KEY_9:
        key_hotbar(wi, keycode - ALLEGRO_KEY_1);
        return;
    default: return;
    }
}

void world_input_key_up(WorldInput *wi, int keycode) {
    if (!wi) return;
    if (is_shift(keycode)) wi->shift_held = 0;
    else if (keycode == ALLEGRO_KEY_F) wi->combat->attack_key_held = 0;
    else if (keycode == ALLEGRO_KEY_R) wi->combat->ranged_key_held = 0;
}

void world_input_mouse_axes(WorldInput *wi, float mx, float my, int dz) {
    if (!wi) return;
    wi->mouse_x = mx;
    wi->mouse_y = my;
    wi->pointer_seen = 1;
    /* The wheel scrolls windows; it zooms the world only for a moderator
     * looking around with the free camera. */
    if (dz && wi->mod_visible)
        wi->wc->target_zoom = camera_target_zoom_step(wi->wc->target_zoom, CAMERA_ZOOM_WHEEL_STEP * (float)dz);
    if (wi->wc->drag_active) camera_drag_move(wi->wc, wi->cam, mx, my);
    if (logged_in(wi)) hover(wi, mx, my);
}

void world_input_mouse_down(WorldInput *wi, int button, float mx, float my) {
    if (!wi) return;
    wi->mouse_x = mx;
    wi->mouse_y = my;
    wi->pointer_seen = 1;
    if (button == BUTTON_MIDDLE) {
        if (wi->mod_visible) camera_drag_begin(wi->wc, wi->cam, mx, my);
        return;
    }
    if (!logged_in(wi)) return;
    if (button == BUTTON_LEFT) {
        /* a click asks for something new: a walk to talk ends (a click on
         * the figure asks for it again) */
        wi->talk_walk_eid = -1;
        int id = entity_under(wi, mx, my);
        /* a talk, never a force-attack, is meant near a passing figure */
        if (id < 0 && !wi->shift_held) id = walker_under(wi, mx, my);
        RemoteEntity *e = id >= 0 ? entity_manager_get(id) : nullptr;
        if (e) click_entity(wi, e);
        else click_tile(wi, mx, my);
    } else if (button == BUTTON_RIGHT) {
        right_click(wi, mx, my);
    }
}

void world_input_mouse_up(WorldInput *wi, int button) {
    if (wi && button == BUTTON_MIDDLE) wi->wc->drag_active = 0;
}

int world_input_handle_event(WorldInput *wi, const ALLEGRO_EVENT *in) {
    if (!wi || !in) return 0;
    if (wi->disconnected && !world_event_passes_while_disconnected(in->type)) return 0;
    ALLEGRO_EVENT ev = *in;
    const int scale = wi->render_scale > 1 ? wi->render_scale : 1;
    if (ev.type == EV_AXES || ev.type == EV_BUTTON_DOWN || ev.type == EV_BUTTON_UP) {
        ev.mouse.x /= scale;
        ev.mouse.y /= scale;
    }
    /* a pointer gone from the window is nowhere over the world: its last
     * place is no screen edge to scroll toward */
    if (ev.type == ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY) wi->pointer_seen = 0;
    /* Shift is tracked before the GUI sees the key, so a release the GUI
     * keeps still ends the force-attack modifier. */
    if ((ev.type == EV_KEY_DOWN || ev.type == EV_KEY_UP) && is_shift(ev.keyboard.keycode))
        wi->shift_held = ev.type == EV_KEY_DOWN;
    if ((ev.type == EV_KEY_DOWN || ev.type == EV_KEY_UP) &&
        (ev.keyboard.keycode == ALLEGRO_KEY_LCTRL || ev.keyboard.keycode == ALLEGRO_KEY_RCTRL))
        wi->ctrl_held = ev.type == EV_KEY_DOWN;
    /* a note in front of every window answers Escape and Enter as its OK:
     * the key never reaches the window, the game menu or the chat behind it */
    if (game_modal_take_keys(wi->note, &ev)) return 1;
    if (tab_is_the_worlds(wi, &ev)) {
        if (ev.type == EV_KEY_DOWN) world_input_key_down(wi, ALLEGRO_KEY_TAB);
        return 1;
    }
    if (dialog_holds_input(wi) && is_input_event(ev.type)) {
        /* only the dialog's own windows see the event, or the one drawn in
         * front of them: a notice come meanwhile (the death's, over the
         * game menu) takes the click on it and the keys, never the dialog
         * under it; a release still ends what its press began (a held
         * attack key, a camera drag) */
        int front[WORLD_MODAL_WINDOWS_MAX];
        const int n = client_gui_front_of_dialogs(wi->gui, wi->modal_win_ids, wi->modal_win_count, front,
                                                  WORLD_MODAL_WINDOWS_MAX);
        client_gui_only_begin(wi->gui, front, n);
        const int used = wi->gui && n > 0 && n_gui_process_event(wi->gui, ev);
        client_gui_hud_hide_end(wi->gui);
        if (ev.type == EV_KEY_UP) world_input_key_up(wi, ev.keyboard.keycode);
        if (ev.type == EV_BUTTON_UP) world_input_mouse_up(wi, (int)ev.mouse.button);
        return used;
    }
    /* the open world map covers the HUD: its windows take no input */
    const int map_open = world_map_is_visible(wi->world_map);
    if (map_open) client_gui_hud_hide_begin(wi->gui, nullptr, 0);
    const int gui_used = wi->gui && n_gui_process_event(wi->gui, ev);
    if (map_open) client_gui_hud_hide_end(wi->gui);
    /* the ribbon, Help and the Shortcuts window act on what their buttons
     * asked even when the GUI took the event; what Help and Shortcuts were
     * before it decides what the keys below may do */
    const int skipped = wi->tutorial && tutorial_hud_process_event(wi->tutorial, online(wi) ? wi->netw : nullptr, &ev);
    const int help_was = help_ui_is_active(wi->help), shortcuts_were = shortcut_ui_is_active(wi->shortcut_ui);
    int window_used = help_ui_process_event(wi->help, &ev);
    if (!window_used) window_used = shortcut_ui_process_event(wi->shortcut_ui, &ev);
    /* the open map takes what the GUI and Help left, before any game key */
    if (!gui_used && !window_used && world_map_process_event(wi->world_map, &ev)) {
        if (ev.type == EV_BUTTON_UP) world_input_mouse_up(wi, (int)ev.mouse.button);
        return 1;
    }
    if (first_taker(&WindowInputRow::take, wi, &ev, gui_used) || gui_used || skipped) {
        if (ev.type == EV_BUTTON_UP) world_input_mouse_up(wi, (int)ev.mouse.button);
        return 1;
    }
    if (wi->inv && wi->inv->just_opened) {
        /* Opening the inventory is a step of the tutorial; opened before
         * that step is shown, the server notes it and passes the step when
         * it comes, so the ribbon does not ask for it again */
        if (online(wi) && g_tutorial_step > 0 && g_tutorial_step <= TUTORIAL_STEP_OPEN_INVENTORY)
            send_one(wi->netw, MSG_TUTORIAL_EVENT, 1);
        wi->inv->just_opened = 0;
    }
    world_windows_pass(wi);
    shop_windows_pass(wi->shops, online(wi) ? wi->netw : nullptr, &ev);
    if (wi->modal_open) return window_used;
    if (first_taker(&WindowInputRow::pass, wi, &ev)) return 1;
    switch (ev.type) {
    case EV_KEY_DOWN:
        if (shortcuts_were) return 1;
        /* a key typed into a field is text; Escape leaves the field first,
         * and only the next one reaches the windows and the game menu */
        if (world_input_typing(wi)) {
            if (ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE) n_gui_set_focus(wi->gui, -1);
            return 1;
        }
        if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_SHORTCUTS, &ev)) {
            shortcut_ui_toggle(wi->shortcut_ui);
            return 1;
        }
        if (help_was || shortcut_manager_test(wi->shortcuts, SC_TOGGLE_HELP, &ev)) {
            if (shortcut_manager_test(wi->shortcuts, SC_TOGGLE_HELP, &ev)) help_ui_toggle(wi->help);
            return 1;
        }
        if (first_taker(&WindowInputRow::key, wi, &ev)) return 1;
        toggle_hud_parts(wi, &ev);
        world_windows_toggle(wi, &ev);
        journal_windows_toggle(wi, &ev);
        world_input_key_down(wi, ev.keyboard.keycode);
        return 1;
    case EV_KEY_UP: world_input_key_up(wi, ev.keyboard.keycode); return 1;
    default: break;
    }
    /* the pointer over Help or a wheel over the Shortcuts list is theirs */
    if (window_used) return 1;
    switch (ev.type) {
    case EV_AXES: world_input_mouse_axes(wi, (float)ev.mouse.x, (float)ev.mouse.y, ev.mouse.dz); return 1;
    case EV_BUTTON_DOWN: world_input_mouse_down(wi, (int)ev.mouse.button, (float)ev.mouse.x, (float)ev.mouse.y); return 1;
    case EV_BUTTON_UP: world_input_mouse_up(wi, (int)ev.mouse.button); return 1;
    default: return 0;
    }
}
