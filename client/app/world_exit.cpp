/* Leaving the world: the settings and the account's window layout are
 * saved before anything is destroyed, then the windows, the world, the
 * asset services, the connection and (unless the player goes back to the
 * main menu) the display go in order. The
 * connection gets a bounded drain so the goodbye reaches the server, and
 * running screenshot writers get a bounded wait before the display goes. */
#include <allegro5/allegro_audio.h>
#include <string.h>

#include "window_place.h"
#include "client_flow.h"
#include "client_world.h"
#include "ui/world_map_data.h"
#include "entity/client_particles.h"
#include "clothes_def.h"
#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/asset_sync.h"
#include "core/client_config.h"
#include "core/reconnect.h"
#include "entity/entity_draw.h"
#include "entity/entity_sprite_cache.h"
#include "entity/ground_items.h"
#include "audio/audio_stop.h"
#include "audio/music.h"
#include "audio/sfx.h"
#include "combat/local_death.h"
#include "capture/profile.h"
#include "entity/spell_fx.h"
#include "render/map_renderer.h"
#include "render/static_sprites.h"
#include "render/world_buffer.h"
#include "state/entity_manager.h"
#include "ui/client_gui.h"
#include "ui/icon_cache.h"
#include "ui/loading_screen.h"
#include "ui/screenshot.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "weapon_def.h"

namespace {

/* Longest waits of the exit: screenshot writers (s), the send queue (s). */
constexpr double kScreenshotWaitS = 5.0;
constexpr int kDrainTimeoutS = 1;

void save_settings(ClientWorld *w) {
    ClientApp *app = w->app;
    const int flags = al_get_display_flags(app->display);
    ClientConfig &c = g_client_config;
    c.fullscreen = (flags & ALLEGRO_FULLSCREEN_WINDOW) ? 1 : 0;
    /* a window as large as its screen is kept as one that fills its screen:
     * the size asked for stays, and the next start fills whatever screen
     * it has (a player who played full-screen on a small screen is not
     * left a small window with the desktop around it on a larger one) */
    c.maximized = ((flags & ALLEGRO_MAXIMIZED) || (!c.fullscreen && client_window_fills_monitor(app->display))) ? 1 : 0;
    if (!c.fullscreen && !c.maximized) {
        c.screen_w = al_get_display_width(app->display);
        c.screen_h = al_get_display_height(app->display);
        int x = -1, y = -1;
        client_window_place(app->display, &x, &y);
        if (x >= 0 && y >= 0) {
            c.screen_x = x;
            c.screen_y = y;
        }
    }
    client_config_save(&c, CLIENT_CONFIG_PATH);
    client_gui_save(saved_login_name, app->gui);
}

void destroy_world(ClientWorld *w) {
    client_local_death_bind(nullptr, nullptr);
    entity_manager_shutdown();
    /* the entity table outlives the world (the next login uses it): it
     * must not keep the clock deleted here */
    entity_manager_set_clock_sync(nullptr);
    for (AnimSet &set : w->anim) sprite_destroy_animset(&set);
    if (w->clock_sync) n_clock_sync_delete(&w->clock_sync);
}

void report_lazy_fetch(void) {
    n_log(LOG_INFO,
          "lazy fetch: %d request(s) issued covering %d batched file(s), %d still queued, %d dropped (queue full), %d "
          "miss(es) not in the manifest",
          (int)g_lazy_fetch_requests, (int)g_lazy_fetch_batched, lazy_fetch_queued(), (int)g_lazy_qdropped,
          (int)g_lazy_fetch_unknown);
    for (int i = 0; i < g_lazy_unknown_samples && i < LAZY_UNKNOWN_SAMPLES; i++)
        n_log(LOG_INFO, "lazy fetch: not in manifest e.g. '%s'", g_lazy_unknown_sample[i]);
}

} // namespace

int client_world_exit(ClientWorld *w) {
    ClientApp *app = w->app;
    client_app_set_phase(CLIENT_PHASE_EXITING);
    client_app_timers(app, 0);
    if (g_profile.enabled) {
        profile_dump();
        entity_manager_motion_report();
    }
    n_log(LOG_INFO, "%s", w->to_menu ? "Leaving the world for the main menu" : "Client exiting");
    save_settings(w);

    world_windows_install(nullptr);
    journal_windows_install_markers(nullptr);
    quest_ui_destroy(&w->quest);
    spellbook_ui_destroy(&w->spellbook);
    skillbook_ui_destroy(&w->skillbook);
    stat_ui_destroy(&w->stat_ui);
    debug_overlay_destroy(&w->overlay);
    mod_ui_destroy(&w->mod);
    shop_windows_destroy(&w->shops);
    inventory_ui_destroy(&w->inventory);
    party_ui_destroy(&w->party);
    trade_ui_destroy(&w->trade);
    friends_ui_destroy(&w->friends);
    context_menu_destroy(&w->context_menu);
    hotbar_ui_destroy(&w->hotbar);
    world_dialogs_destroy(w);
    icon_cache_destroy();
    chat_ui_destroy(&w->chat);
    if (w->has_combat_hud) combat_hud_destroy(&w->combat_hud);
    w->has_combat_hud = 0;
    landmark_catalogue_shutdown();
    world_map_destroy(&w->world_map);
    map_view_cache_clear();
    minimap_save_explored(&w->minimap, al_get_time(), 1);
    minimap_destroy(&w->minimap);
    compass_bind(nullptr);
    compass_destroy(&w->compass);
    client_reconnect_set_ui(nullptr);
    entity_collect_set_input(nullptr);
    if (app->gui) n_gui_destroy_ctx(&app->gui);

    if (w->to_menu) {
        /* the menu plays its own music; the world's sounds go with it */
        sfx_shutdown();
        music_stop();
    } else {
        /* a voice Allegro leaves stuck is abandoned past a deadline: the
         * program's entry then ends the process without Allegro's handlers */
        audio_stop();
    }
    particles_destroy();
    spell_fx_clear();
    entity_draw_shutdown();
    ground_item_render_shutdown();
    map_renderer_shutdown();
    map_renderer_clear_sprite_cache(); /* the world's object pictures go with it, not into the next run */
    if (w->camera) n_iso_camera_free(&w->camera);
    sprite_caches_clear();
    world_render_shutdown(); /* the sprites' views into its atlas are gone */
    weapon_defs_clear();
    clothes_defs_clear();
    loading_screen_destroy();

    asset_fetch_destroy();
    asset_resolve_report();
    report_lazy_fetch();
    asset_resolve_set_manifest_probe(nullptr, nullptr);
    session_manifest_shutdown();

    destroy_world(w);
    screenshot_wait_jobs(kScreenshotWaitS);
    if (app->netw) {
        /* every way out (the capture's full buffer too) tells the server */
        client_world_say_goodbye(w);
        /* the engine drains nothing by default: give the goodbye a second */
        netw_setsockopt(app->netw, NETW_SOCKOPT_DEPLETE_QUEUES_TIMEOUT, kDrainTimeoutS);
        netw_close(&app->netw);
    }
    lazy_fetch_set_connection(nullptr);
    /* the password stays in memory no longer than the session */
    client_reconnect_reset();
    local_player_eid = -1;
    if (w->to_menu) {
        /* the program goes on at the menu: the display, fonts, timers and
         * queue stay; the world's drawing and windows start anew */
        world_render_startup();
        client_app_new_gui(app);
        return CLIENT_WORLD_TO_MENU;
    }
    client_app_teardown(app);
    profile_destroy();
    return 0;
}

int client_world_run(ClientApp *app) {
    ClientWorld *w = &g_world;
    memset((void *)w, 0, sizeof(*w));
    const int status = client_world_setup(app, w);
    if (status >= 0) {
        particles_destroy();
        destroy_world(w);
        if (w->camera) n_iso_camera_free(&w->camera);
        client_app_teardown(app);
        client_reconnect_reset();
        return status;
    }
    client_world_loop(w);
    return client_world_exit(w);
}
