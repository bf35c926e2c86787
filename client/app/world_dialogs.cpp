/* The world's dialogs and help windows: made with the world's windows,
 * polled after each event (the game menu's choice opens a settings dialog
 * or Shortcuts, or leaves; each dialog's Close hides and saves it), kept
 * to the display's size and destroyed at the exit. */
#include "client_world.h"
#include "combat/local_death.h"
#include "core/client_config.h"
#include "core/reconnect.h"

void world_dialogs_init(ClientWorld *w) {
    ClientApp *app = w->app;
    N_GUI_CTX *gui = app->gui;
    exit_confirm_init(&w->exit_confirm, gui);
    sound_ui_init(&w->sound, gui);
    interface_ui_init(&w->iface, gui);
    interface_ui_set_username(&w->iface, saved_login_name);
    display_ui_init(&w->display_ui, gui);
    ClientConfig &c = g_client_config;
    const DisplayOverlayBindings bind = {&c.admin_overlay_tile_picker,       &c.admin_overlay_height_tint,
                                         &c.admin_overlay_height_numbers,    &c.admin_overlay_segment_outlines,
                                         &c.admin_overlay_path,              &c.admin_overlay_emitter_markers,
                                         &c.admin_overlay_entity_sprite,     &c.admin_overlay_safe_zones};
    display_ui_set_bindings(&w->display_ui, &bind);
    shortcut_ui_init(&w->shortcut_ui, gui, app->font, &w->shortcuts, app->vw, app->vh);
    int pages = 0;
    const HelpPage *help = help_ui_get_client_pages(&pages);
    help_ui_init(&w->help, gui, app->font, app->vw, app->vh, help, pages);
    help_ui_set_shortcuts(&w->help, &w->shortcuts);
    tutorial_hud_init(&w->tutorial, gui, app->font, app->vw, app->vh);
    tutorial_hud_bind(&w->tutorial);
    death_notice_init(&w->death_notice, gui, &w->chat);
}

int world_dialogs_modal(const ClientWorld *w) {
    return exit_confirm_is_active(&w->exit_confirm) || sound_ui_is_active(&w->sound) ||
           interface_ui_is_active(&w->iface) || display_ui_is_active(&w->display_ui);
}

int world_dialogs_modal_windows(const ClientWorld *w, int *ids, int max) {
    int n = 0;
    auto keep = [&](int active, int win_id) {
        if (active && win_id >= 0 && n < max) ids[n++] = win_id;
    };
    keep(exit_confirm_is_active(&w->exit_confirm), w->exit_confirm.win_id);
    keep(sound_ui_is_active(&w->sound), w->sound.win_id);
    keep(interface_ui_is_active(&w->iface), w->iface.win_id);
    keep(display_ui_is_active(&w->display_ui), w->display_ui.win_id);
    keep(w->friends.confirm_visible, w->friends.confirm_win_id);
    /* the lost connection's window stands over every other dialog */
    keep(server_disconnected, disconnect_win_id);
    return n;
}

void world_dialogs_toggle_menu(ClientWorld *w) {
    if (exit_confirm_is_active(&w->exit_confirm)) exit_confirm_hide(&w->exit_confirm);
    else exit_confirm_show(&w->exit_confirm, w->app->vw, w->app->vh);
}

int world_dialogs_poll(ClientWorld *w) {
    const int vw = w->app->vw, vh = w->app->vh;
    switch (exit_confirm_poll(&w->exit_confirm)) {
    case EXIT_CONFIRM_YES: return 1;
    case EXIT_CONFIRM_SHORTCUTS:
        if (!shortcut_ui_is_active(&w->shortcut_ui)) shortcut_ui_toggle(&w->shortcut_ui);
        break;
    case EXIT_CONFIRM_SOUND: sound_ui_show(&w->sound, vw, vh); break;
    case EXIT_CONFIRM_INTERFACE:
        /* the login name may have changed since the world was made (a relog) */
        interface_ui_set_username(&w->iface, saved_login_name);
        interface_ui_show(&w->iface, vw, vh);
        break;
    case EXIT_CONFIRM_DISPLAY: display_ui_show(&w->display_ui, vw, vh); break;
    default: break;
    }
    if (sound_ui_poll_close(&w->sound)) sound_ui_hide(&w->sound);
    interface_ui_tick(&w->iface);
    if (interface_ui_poll_close(&w->iface)) interface_ui_hide(&w->iface);
    if (display_ui_poll_close(&w->display_ui)) display_ui_hide(&w->display_ui);
    death_notice_update(&w->death_notice, entity_manager_get(local_player_eid), vw, vh);
    return 0;
}

void world_dialogs_resize(ClientWorld *w) {
    const int vw = w->app->vw, vh = w->app->vh;
    shortcut_ui_resize(&w->shortcut_ui, vw, vh);
    help_ui_resize(&w->help, vw, vh);
    tutorial_hud_resize(&w->tutorial, vw, vh);
}

void world_dialogs_destroy(ClientWorld *w) {
    death_notice_destroy(&w->death_notice);
    exit_confirm_destroy(&w->exit_confirm);
    sound_ui_destroy(&w->sound);
    interface_ui_destroy(&w->iface);
    display_ui_destroy(&w->display_ui);
    shortcut_ui_destroy(&w->shortcut_ui);
    help_ui_destroy(&w->help);
    tutorial_hud_bind(nullptr);
    tutorial_hud_destroy(&w->tutorial);
}

void world_dialogs_draw_before_gui(void *ud) {
    ClientWorld *w = static_cast<ClientWorld *>(ud);
    mod_ui_draw(&w->mod);
    mod_ui_draw_god_mode(&w->mod, w->app->font, w->app->vw, w->app->vh);
    help_ui_draw(&w->help);
    /* under the windows: the game menu and the dialogs a player answers
     * while dead stay readable over the band */
    const LocalDeathBanner death = client_local_death_banner(entity_manager_get(local_player_eid), al_get_time());
    client_local_death_draw(&death, w->app->font, w->app->banner_font, w->app->vw, w->app->vh);
}

void world_dialogs_draw_over_gui(void *ud) {
    ClientWorld *w = static_cast<ClientWorld *>(ud);
    tutorial_hud_draw(&w->tutorial);
    /* a fight behind a window: the blows on the player show beside it */
    combat_hud_draw_hurt_beside_windows(w->app->font);
    /* and the health and mana bars a window lies on show over it */
    combat_hud_draw_bars_over_windows(&w->combat_hud);
}
