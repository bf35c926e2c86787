/* The program's entry behind `main`: the command line, Allegro and its
 * add-ons, the settings and localisation, the display, font, GUI context,
 * timers and queue; then the pre-game flow and the world. Each start-up
 * failure is logged with Allegro's call in quotes and ends the run with
 * status 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "client_app.h"
#include "client_flow.h"
#include "app/cmdline.h"
#include "asset_root.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "core/package_root.h"
#include "core/server_view.h"
#include "audio/audio_stop.h"
#include "audio/music.h"
#include "audio/sfx.h"
#include "loc.h"
#include "capture/profile.h"
#include "render/world_buffer.h"
#include "app/interface_font.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_x11_lost.h"

namespace {

double monotonic_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A way out that skipped main's own stop still ends the sound; a stop
 * left stuck ends the process here, before Allegro's handlers meet it. */
void audio_at_exit(void) {
    if (!audio_stop()) n_audio_end_process(EXIT_FAILURE);
}

/* 0 when every part of Allegro the client needs is up; 1 (logged) else. */
int start_allegro(void) {
    struct Step {
        bool (*fn)(void);
        const char *what;
    };
    static const Step steps[] = {
        {[] { return al_init(); }, "al_init failed"},
        {al_init_image_addon, "al_init_image_addon failed"},
        {al_init_primitives_addon, "al_init_primitives_addon failed"},
        {al_init_font_addon, "al_init_font_addon failed"},
        {al_init_ttf_addon, "al_init_ttf_addon failed"},
        {al_install_keyboard, "al_install_keyboard failed"},
        {al_install_mouse, "al_install_mouse failed"},
        {al_install_audio, "al_install_audio failed"},
        {al_init_acodec_addon, "al_init_acodec_addon failed"},
        {[] { return al_reserve_samples(CLIENT_RESERVED_SAMPLES); }, "al_reserve_samples failed"},
    };
    for (const Step &s : steps) {
        if (!s.fn()) {
            n_log(LOG_ERR, "%s", s.what);
            return 1;
        }
    }
    return 0;
}

/* The monitor a new window opens on: the adapter asked for, else the one
 * holding the configured window position, else the first. False when no
 * monitor can be read (the size is then used as configured). */
bool target_monitor(const ClientConfig &c, ALLEGRO_MONITOR_INFO *out) {
    const int n = al_get_num_video_adapters();
    int adapter = al_get_new_display_adapter();
    if (adapter < 0 || adapter >= n) {
        adapter = 0;
        for (int i = 0; i < n && c.fullscreen != 1 && c.screen_x >= 0 && c.screen_y >= 0; i++) {
            ALLEGRO_MONITOR_INFO m;
            if (al_get_monitor_info(i, &m) && c.screen_x >= m.x1 && c.screen_x < m.x2 && c.screen_y >= m.y1 &&
                c.screen_y < m.y2) {
                adapter = i;
                break;
            }
        }
    }
    return n > 0 && al_get_monitor_info(adapter, out) && out->x2 > out->x1 && out->y2 > out->y1;
}

/* The size the display is created at: the configured one, each side cut to
 * the monitor's when larger, so a window never opens with its bottom (the
 * intro's buttons, a dialog's) below the screen's edge; a maximised one the
 * monitor's. The configuration keeps its value. */
void first_display_size(const ClientConfig &c, int *w, int *h) {
    *w = c.screen_w > CLIENT_MIN_DISPLAY_W ? c.screen_w : CLIENT_MIN_DISPLAY_W;
    *h = c.screen_h > CLIENT_MIN_DISPLAY_H ? c.screen_h : CLIENT_MIN_DISPLAY_H;
    if (*w != c.screen_w || *h != c.screen_h)
        n_log(LOG_INFO, "display: %dx%d is below the smallest window (%dx%d) — opening at %dx%d", c.screen_w,
              c.screen_h, CLIENT_MIN_DISPLAY_W, CLIENT_MIN_DISPLAY_H, *w, *h);
    ALLEGRO_MONITOR_INFO m;
    if (!target_monitor(c, &m)) return;
    const int mw = m.x2 - m.x1, mh = m.y2 - m.y1;
    /* maximised: the whole screen it opens on, whatever size it was kept
     * at (without a window manager the flag alone would leave it small) */
    if (c.maximized == 1 && c.fullscreen != 1) {
        *w = mw;
        *h = mh;
        return;
    }
    if (*w <= mw && *h <= mh) return;
    const int want_w = *w, want_h = *h;
    *w = *w < mw ? *w : mw;
    *h = *h < mh ? *h : mh;
    n_log(LOG_INFO, "display: %dx%d does not fit the monitor's %dx%d — opening at %dx%d", want_w, want_h, mw, mh, *w,
          *h);
}

int create_display(ClientApp *app) {
    const ClientConfig &c = g_client_config;
    int flags = ALLEGRO_OPENGL | ALLEGRO_RESIZABLE | (c.fullscreen == 1 ? ALLEGRO_FULLSCREEN_WINDOW : ALLEGRO_WINDOWED);
    al_set_new_display_flags(flags);
    if (c.render_msaa_samples < 1) {
        al_set_new_display_option(ALLEGRO_SAMPLE_BUFFERS, 0, ALLEGRO_SUGGEST);
        al_set_new_display_option(ALLEGRO_SAMPLES, 0, ALLEGRO_SUGGEST);
    } else {
        al_set_new_display_option(ALLEGRO_SAMPLE_BUFFERS, 1, ALLEGRO_SUGGEST);
        al_set_new_display_option(ALLEGRO_SAMPLES, c.render_msaa_samples, ALLEGRO_SUGGEST);
    }
    if (c.render_vsync != 0) {
        al_set_new_display_option(ALLEGRO_VSYNC, c.render_vsync, ALLEGRO_SUGGEST);
        n_log(LOG_INFO, "vsync: render_vsync=%d (1=force on, 2=force off)", c.render_vsync);
    }
    ALLEGRO_MONITOR_INFO mon;
    if (c.maximized == 1 && c.fullscreen != 1 && target_monitor(c, &mon)) al_set_new_window_position(mon.x1, mon.y1);
    else if (c.fullscreen != 1 && c.screen_x >= 0 && c.screen_y >= 0)
        al_set_new_window_position(c.screen_x, c.screen_y);
    int w = 0, h = 0;
    first_display_size(c, &w, &h);
    /* the display's event thread, the drawing and the clipboard's serving
     * thread all meet a display that goes away: one of them ends the
     * program, with a line saying why */
    n_x11_lost_install();
    app->display = al_create_display(w, h);
    if (!app->display) {
        n_log(LOG_ERR, "al_create_display failed");
        return 1;
    }
    if (c.render_msaa_samples >= 1)
        n_log(LOG_INFO, "MSAA: requested %dx → driver provided buffers=%d samples=%d", c.render_msaa_samples,
              al_get_display_option(app->display, ALLEGRO_SAMPLE_BUFFERS),
              al_get_display_option(app->display, ALLEGRO_SAMPLES));
    al_set_window_title(app->display, loc_str("ui.main.window_title", "Vaskoro Client"));
    /* a resize by the player stops at the smallest window the HUD is laid
     * out for (or at the size it opened at, on a smaller monitor) */
    if (c.fullscreen != 1) {
        al_set_window_constraints(app->display, w < CLIENT_MIN_DISPLAY_W ? w : CLIENT_MIN_DISPLAY_W,
                                  h < CLIENT_MIN_DISPLAY_H ? h : CLIENT_MIN_DISPLAY_H, 0, 0);
        al_apply_window_constraints(app->display, true);
    }
    /* a maximised window is made as large as its screen and placed on its
     * origin above; it is not also handed to a window manager as maximised:
     * that waits for the manager's answer, and with none (a bare X server)
     * the start never came up */
    return 0;
}

/* Steps after the display: scale, drawing hooks, font, GUI, timers and the
 * queue. 0, or 1 (logged, what was made destroyed). */
int start_session_objects(ClientApp *app) {
    client_app_apply_scale(app);
    world_render_startup();
    app->font = interface_font_load();
    app->symbol_font = interface_font_attach_symbols(app->font);
    /* a banner's headline; without it the banner uses the interface font */
    app->banner_font = interface_font_load_at(CLIENT_BANNER_FONT_SCALE * g_client_config.font_size);
    client_app_new_gui(app);
    const double logic_fps = g_client_config.logic_fps > 0 ? g_client_config.logic_fps : 120.0;
    const double draw_fps = g_client_config.draw_fps > 0 ? g_client_config.draw_fps : 60.0;
    app->logic_timer = al_create_timer(1.0 / logic_fps);
    app->draw_timer = al_create_timer(g_profile.enabled ? 1.0 / 1000.0 : 1.0 / draw_fps);
    if (!app->logic_timer || !app->draw_timer) {
        n_log(LOG_ERR, "al_create_timer failed");
        client_app_teardown(app);
        return 1;
    }
    app->queue = al_create_event_queue();
    if (!app->queue) {
        n_log(LOG_ERR, "al_create_event_queue failed");
        client_app_teardown(app);
        return 1;
    }
    al_register_event_source(app->queue, al_get_display_event_source(app->display));
    al_register_event_source(app->queue, al_get_keyboard_event_source());
    al_register_event_source(app->queue, al_get_mouse_event_source());
    al_register_event_source(app->queue, al_get_timer_event_source(app->logic_timer));
    al_register_event_source(app->queue, al_get_timer_event_source(app->draw_timer));
    if (app->extra_source) al_register_event_source(app->queue, app->extra_source);
    return 0;
}

} // namespace

void client_app_new_gui(ClientApp *app) {
    app->gui = n_gui_new_ctx(app->font);
    if (!app->gui) return;
    n_gui_set_display_size(app->gui, (float)app->vw, (float)app->vh);
    app->gui->style.tooltip_delay = g_client_config.tooltip_delay_sec;
    app->gui->style.tooltip_max_w = g_client_config.tooltip_max_width_px;
}

int client_startup(ClientApp *app, int argc, char **argv, ALLEGRO_EVENT_SOURCE *extra_source, ClientCommandLine *cmd) {
    const double origin = monotonic_now();
    *app = ClientApp{};
    app->cold_start_origin = origin;
    app->extra_source = extra_source;
    app->entity_id = -1;
    snprintf(app->asset_base, sizeof(app->asset_base), "assets");
    client_app_set_phase(CLIENT_PHASE_STARTING);

    client_cmdline_scan(argc, (const char *const *)argv, cmd);
    int status = client_cmdline_act(cmd, stdout);
    if (status >= 0) return status;
    app->measure_cold_start = cmd->measure_cold_start;
    set_log_level(LOG_INFO);
    n_log(LOG_INFO, "%s %s — client starting (protocol v%d)", CLIENT_BANNER_NAME, CLIENT_VERSION,
          CLIENT_PROTOCOL_VERSION);
    profile_parse_args(argc, (const char *const *)argv);
    profile_seed_rng();

    status = start_allegro();
    if (status) return status;
    client_config_init_defaults(&g_client_config);
    client_config_load(&g_client_config, CLIENT_CONFIG_PATH);
    /* the language files, font and pictures are the program's own, found
     * wherever it was started from */
    char program[1024];
    package_root_choose(g_client_config.asset_root, package_root_program_path(program, sizeof(program)));
    loc_init(g_client_config.active_locale);
    music_init();
    static bool audio_exit_registered = false;
    if (!audio_exit_registered) {
        audio_exit_registered = true;
        atexit(audio_at_exit);
    }
    server_view_init_defaults(&g_server_view);
    if (create_display(app) || start_session_objects(app)) {
        client_app_teardown(app);
        return 1;
    }
    return -1;
}

int client_run(int argc, char **argv, ALLEGRO_EVENT_SOURCE *extra_source) {
    ClientApp *app = &g_app;
    ClientCommandLine cmd;
    int status = client_startup(app, argc, argv, extra_source, &cmd);
    if (status < 0) status = client_pregame(app, &cmd);
    /* a player who left the world for the menu comes through it again */
    while (status < 0) {
        status = client_world_run(app);
        if (status == CLIENT_WORLD_TO_MENU) {
            asset_resolve_shutdown();
            status = client_pregame(app, &cmd);
        }
    }
    asset_resolve_shutdown(); /* the session's asset places end with the run, not in the next one */
    client_app_set_phase(CLIENT_PHASE_DONE);
    return status;
}
