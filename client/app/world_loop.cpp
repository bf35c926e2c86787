/* The in-world loop: one event per pass. Every event first goes through
 * the in-world event handling; then a draw-timer tick marks a redraw due,
 * any other timer is a logic tick, a resize tells every window, and the
 * window's close shows the game menu. A due redraw runs only when no
 * event waits. While the connection is lost only keys, the pointer and
 * the timers go on, and Escape or the disconnect window's exit leaves
 * (its "Main Menu" for the menu). */
#include "client_world.h"
#include "core/reconnect.h"
#include "capture/profile.h"
#include "net/server_dispatch.h"
#include "ui/disconnect_window.h"
#include "ui/pvp_indicator.h"
#include "ui/screen_layout.h"
#include "render/world_buffer.h"

void client_world_on_resize(ClientWorld *w) {
    ClientApp *app = w->app;
    if (app->gui) n_gui_set_display_size(app->gui, (float)app->vw, (float)app->vh);
    /* each module moves its HUD strip from the spot it chose, not from where
     * the arrangement had to put it at the old size */
    screen_layout_restore_hud(app->gui);
    inventory_ui_resize(&w->inventory, app->vw, app->vh);
    party_ui_resize(&w->party, app->vw, app->vh);
    trade_ui_resize(&w->trade, app->vw, app->vh);
    friends_ui_resize(&w->friends, app->vw, app->vh);
    context_menu_resize(&w->context_menu, app->vw, app->vh);
    hotbar_ui_resize(&w->hotbar, app->vw, app->vh);
    chat_ui_resize(&w->chat, app->vw, app->vh);
    if (w->has_combat_hud) combat_hud_resize(&w->combat_hud, app->vw, app->vh);
    stat_ui_resize(&w->stat_ui, app->vw, app->vh);
    debug_overlay_resize(&w->overlay, w->overlay.screen_w, w->overlay.screen_h, app->vw, app->vh);
    shop_windows_resize(&w->shops, app->vw, app->vh);
    /* the HUD corners move from the size they were laid out for */
    if (w->hud_laid_w > 0 && w->hud_laid_h > 0) {
        minimap_resize(&w->minimap, w->hud_laid_w, w->hud_laid_h, app->vw, app->vh);
        compass_resize(&w->compass, w->hud_laid_w, w->hud_laid_h, app->vw, app->vh);
    }
    w->hud_laid_w = app->vw;
    w->hud_laid_h = app->vh;
    world_dialogs_resize(w);
    pvp_indicator_resize(app->gui, app->vw, app->vh);
    disconnect_window_resize(app->vw, app->vh);
    quest_ui_resize(&w->quest, app->vw, app->vh);
    spellbook_ui_resize(&w->spellbook, app->vw, app->vh);
    skillbook_ui_resize(&w->skillbook, app->vw, app->vh);
    exit_confirm_resize(&w->exit_confirm, app->vw, app->vh);
    /* last: every HUD strip at its place for this size, whatever a saved
     * layout or the old size left */
    screen_layout_place_hud(app->gui, app->vw, app->vh);
    world_buffer_invalidate();
}

void client_world_on_close(ClientWorld *w) {
    exit_confirm_show(&w->exit_confirm, w->app->vw, w->app->vh);
}

void client_world_loop(ClientWorld *w) {
    ClientApp *app = w->app;
    client_app_set_phase(CLIENT_PHASE_WORLD);
    /* the first pass sizes every window as a resize would */
    client_world_on_resize(w);
    w->redraw_due = 1;
    w->leave = 0;
    w->to_menu = 0;
    while (!w->leave) {
        ALLEGRO_EVENT ev;
        client_app_next_event(app, &ev);
        /* the size every window sees is the virtual one */
        if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) client_app_resize(app, &ev);
        if (server_disconnected) {
            const int keycode = ev.type == ALLEGRO_EVENT_KEY_DOWN ? ev.keyboard.keycode : 0;
            const int filter = client_reconnect_filter_event((int)ev.type, keycode);
            if (filter == RECONNECT_EVENT_EXIT) break;
            if (filter == RECONNECT_EVENT_MENU) {
                w->to_menu = 1;
                break;
            }
            if (filter == RECONNECT_EVENT_IGNORE) {
                /* a resize is still one: the display stays acknowledged and
                 * the windows keep fitting it */
                if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) client_world_on_resize(w);
                continue;
            }
        }
        client_world_handle_event(w, &ev);
        if (w->leave) break;
        switch (ev.type) {
        case ALLEGRO_EVENT_TIMER:
            if (ev.timer.source == app->draw_timer) w->redraw_due = 1;
            else client_logic_tick(w, al_get_time());
            break;
        case ALLEGRO_EVENT_DISPLAY_RESIZE:
            client_world_on_resize(w);
            break;
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
            client_world_on_close(w);
            break;
        default:
            break;
        }
        if (w->redraw_due && al_is_event_queue_empty(app->queue)) {
            w->redraw_due = 0;
            client_draw_frame(w);
            if (profile_record_frame(al_get_time()) && profile_click_settled(move_marker_active)) w->leave = 1;
        }
    }
}
