/* The pre-game flow: main menu, connection (with the retry dialog), asset
 * synchronisation, login and, on a first login, intro and stat roll. Every
 * loop takes one event per pass with the pointer in virtual coordinates,
 * resizes in place and draws only on a timer tick with an empty queue, so
 * queued input is never held back by a frame. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "client_app.h"
#include "client_flow.h"
#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/asset_sync.h"
#include "core/client_config.h"
#include "core/client_net.h"
#include "core/reconnect.h"
#include "audio/music.h"
#include "loc.h"
#include "msg_types.h"
#include "capture/profile.h"
#include "capture/profile_login.h"
#include "net/clock_sync_request.h"
#include "net/server_dispatch.h"
#include "ui/frame_present.h"
#include "ui/intro_screen.h"
#include "ui/loading_screen.h"
#include "ui/login_screen.h"
#include "ui/main_menu.h"
#include "ui/stat_roll_screen.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_gui.h"

namespace {

/* How long a login sent on a fresh connection behind the stat roll may wait
 * for its answer. */
constexpr double kReloginTimeoutS = 10.0;
// The pause after a poll that found no message, so that the wait in relogin does not spin. Over
// the full ten seconds that is at most about a thousand pauses.
constexpr double kReloginPollS = 0.01;

// Seconds on a clock that setting the system time does not move. Only differences mean anything,
// so a value compared with it, such as cold_start_origin in run_menu, has to come from the same
// clock.
double monotonic_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The source is compared as well as the type, so a tick of another timer on the same queue does
// not count as a frame.
bool is_draw_tick(const ClientApp *app, const ALLEGRO_EVENT &ev) {
    return ev.type == ALLEGRO_EVENT_TIMER && ev.timer.source == app->draw_timer;
}

/* Draws through fn when a tick is due and nothing waits; otherwise keeps
 * the redraw pending. */
template <typename Fn> void draw_when_idle(ClientApp *app, const ALLEGRO_EVENT &ev, int *pending, Fn fn) {
    // A pending redraw is taken up by an event of any type, not just the next tick. With three
    // events behind a tick, the tick sets pending, the next two passes leave it set, and the third
    // finds the queue empty and draws. Several ticks that pass in the meantime merge into that one
    // frame.
    if (!is_draw_tick(app, ev) && !*pending) return;
    if (!al_is_event_queue_empty(app->queue)) {
        *pending = 1;
        return;
    }
    al_set_target_backbuffer(app->display);
    fn();
    client_present_frame();
    *pending = 0;
}

// True in the running phase alone: a finished synchronisation counts as inactive here, while
// finish_sync still drains it.
bool sync_active(void) { return g_asset_sync.phase == ASSET_SYNC_RUNNING; }

void draw_sync_line(const ClientApp *app) {
    if (!sync_active() || g_asset_sync.download_count <= 0 || !app->font) return;
    char line[128];
    // The count shown is held at the total, so 12 arrivals for 10 downloads read 10/10 and not
    // 12/10.
    const int done = g_asset_sync.synced < g_asset_sync.download_count ? g_asset_sync.synced : g_asset_sync.download_count;
    // The localised string is itself the format: a translation has to keep two %d, the finished
    // count first and the total second.
    snprintf(line, sizeof(line), loc_str("ui.login.asset_sync", "Downloading assets... %d/%d"), done,
             g_asset_sync.download_count);
    n_gui_draw_text(app->font, al_map_rgba_f(0.75f, 0.75f, 0.8f, 1.0f), 8.0f, (float)(app->vh - 20), ALLEGRO_ALIGN_LEFT,
                 line);
}

/* Drains the synchronisation when it ran, with its closing log line. */
void finish_sync(ClientApp *app) {
    // A synchronisation that is already done goes through the drain too, since the drain is what
    // yields the counts for the log line. In any other phase there is nothing to wait for and
    // nothing is logged.
    if (g_asset_sync.phase != ASSET_SYNC_RUNNING && g_asset_sync.phase != ASSET_SYNC_DONE) return;
    int cached = 0, packaged = 0;
    const int synced = sync_drain_blocking(app->font, app->vw, app->vh, &cached, &packaged);
    n_log(LOG_INFO, "Using assets from %s/ + package (%d downloaded, %d already cached, %d valid in package)", "cache",
          synced, cached, packaged);
}

/* The connection's state word says it is gone: it is closed, so the next
 * request connects again instead of queueing on a dead socket. */
bool drop_if_lost(ClientApp *app) {
    // The answer is true only when this call closed the connection; with none open it is false, so
    // a caller reports a drop once and not on every pass.
    if (!app->netw || !client_net_lost(app->netw)) return false;
    n_log(LOG_NOTICE, "server connection lost before the world; the next request connects again");
    netw_close(&app->netw);
    // The lazy fetch was handed this same connection in client_connect_loop, so it is told to let
    // go of it when the connection closes.
    lazy_fetch_set_connection(nullptr);
    return true;
}

/* One message's type, or -1 when it does not decode (the message then
 * NULL). */
int read_type(N_STR *raw, NETW_MSG **msg) {
    *msg = raw ? make_msg_from_str(raw) : nullptr;
    // The type is the first integer of a message. A message can decode and still give -1 when that
    // integer cannot be read, so callers free msg by testing the pointer, not the type. The raw
    // string stays the caller's to free in both cases.
    int type = -1;
    if (*msg && !get_int_from_msg(*msg, &type)) type = -1;
    return type;
}

/* An asset data message of any loop: stored, and counted while the
 * synchronisation runs. */
void take_asset_data(NETW_MSG *msg) {
    asset_fetch_handle_data(msg);
    if (sync_active()) asset_sync_note_arrival();
}

// These two fit the session's manifest lookup and the miss handler to the callback signatures that
// client_connect_loop passes them for; the context pointer is unused.
const char *sha_of(const char *path, void *) { return session_manifest_sha_of(path); }
void miss_hook(const char *rel, void *) { asset_resolve_miss(rel); }

/* Teardown of a pre-game exit: the run ends with status 0. */
int leave(ClientApp *app) {
    // The 0 returned is what tells client_pregame to stop, as its stages answer -1 to go on. A
    // stage with a screen open destroys that screen before calling this, while the font and
    // display it was built on still exist.
    client_app_timers(app, 0);
    client_app_teardown(app);
    return 0;
}

// Runs the menu until the player starts or leaves. It returns -1 with app->host and app->port
// filled for client_connect_loop, or 0 with the client torn down.
int run_menu(ClientApp *app, const ClientCommandLine *cmd) {
    loading_screen_init();
    MainMenu menu;
    main_menu_init(&menu, app->font, app->vw, app->vh);
    if (!g_profile.enabled) music_play("musics/Menu.ogg", 1);
    const double ms = (monotonic_now() - app->cold_start_origin) * 1000.0;
    n_log(LOG_INFO, "cold-start: main menu ready after %.1f ms", ms);
    // The measuring run ends here, before the timers start or an event is read. The figure goes to
    // standard output, flushed ahead of the teardown.
    if (app->measure_cold_start) {
        printf("cold_start_ms=%.1f\n", ms);
        fflush(stdout);
        main_menu_destroy(&menu);
        loading_screen_destroy();
        return leave(app);
    }
    if (cmd->has_host) snprintf(menu.server_host, sizeof(menu.server_host), "%s", cmd->host);
    if (g_profile.enabled && !profile_init_capture())
        n_log(LOG_WARNING, "profile: capture init failed, falling back to interactive mode");
    client_app_timers(app, 1);
    client_app_set_phase(CLIENT_PHASE_MENU);
    // In capture mode the result is already START, so the loop is skipped and the address is what
    // the menu was initialised with, or the command line's host copied in above.
    int pending = 1, result = g_profile.enabled ? MENU_RESULT_START : MENU_RESULT_NONE;
    while (result == MENU_RESULT_NONE) {
        ALLEGRO_EVENT ev;
        client_app_next_event(app, &ev);
        // Tested before the menu sees the event: an Escape pressed with a dialog open goes to the
        // menu, and because the test uses the state before that press, closing the dialog does not
        // also leave the program.
        if (ev.type == ALLEGRO_EVENT_DISPLAY_CLOSE ||
            (ev.type == ALLEGRO_EVENT_KEY_DOWN && ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE &&
             !main_menu_dialog_open(&menu))) {
            result = MENU_RESULT_EXIT;
            break;
        }
        if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) client_app_resize(app, &ev);
        main_menu_process_event(&menu, ev);
        result = main_menu_poll(&menu);
        if (result == MENU_RESULT_NONE) draw_when_idle(app, ev, &pending, [&] { main_menu_draw(&menu); });
    }
    client_app_timers(app, 0);
    if (result == MENU_RESULT_EXIT) {
        main_menu_destroy(&menu);
        return leave(app);
    }
    // The address is copied out while the menu still exists, since its fields go with it.
    snprintf(app->host, sizeof(app->host), "%s", main_menu_get_host(&menu));
    snprintf(app->port, sizeof(app->port), "%d", main_menu_get_port(&menu));
    main_menu_destroy(&menu);
    return -1;
}

/* Sends the saved login on the fresh connection behind the stat roll and
 * waits for the answer: true once acknowledged. */
bool relogin(ClientApp *app) {
    // False covers four cases: the login could not be sent, the deadline passed, the connection
    // was lost, or the server refused. The caller treats them alike and closes what is left of the
    // connection.
    if (!client_send_login(app->netw, saved_login_name, saved_login_pass)) return false;
    const double deadline = al_get_time() + kReloginTimeoutS;
    while (al_get_time() < deadline && app->netw && !client_net_lost(app->netw)) {
        // Messages the asset fetch set aside are looked at before the connection's own queue, so
        // an answer waiting among them is found.
        N_STR *raw = asset_fetch_take_deferred();
        if (!raw) raw = netw_get_msg(app->netw);
        if (!raw) {
            al_rest(kReloginPollS);
            continue;
        }
        NETW_MSG *msg = nullptr;
        const int type = read_type(raw, &msg);
        if (type == MSG_ASSET_DATA) take_asset_data(msg);
        // Both buffers are released before the type is acted on, so neither return below leaks
        // them. Messages other than asset data and the two login answers are dropped.
        if (msg) delete_msg(&msg);
        free_nstr(&raw);
        if (type == MSG_LOGIN_ACK) return true;
        if (type == MSG_LOGIN_REJECT) {
            n_log(LOG_ERR, "automatic login refused after the reconnect");
            return false;
        }
    }
    return false;
}

// Each pass takes one event, sends a login if one is waiting, advances the download, reads the
// messages that have arrived, and then draws. It returns -1 with the player's identity in app and
// current_map_id, or 0 when the player left.
int run_login(ClientApp *app) {
    LoginScreen ls;
    login_screen_init(&ls, app->font, app->vw, app->vh);
    n_log(LOG_INFO, "login screen ready (%d asset file(s) still syncing)", sync_active() ? g_asset_sync.download_count : 0);
    client_app_timers(app, 1);
    client_app_set_phase(CLIENT_PHASE_LOGIN);
    app->entity_id = -1;
    int pending = 1;
    double next_wait_say = -1;
    for (;;) {
        ALLEGRO_EVENT ev;
        client_app_next_event(app, &ev);
        if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
            client_app_resize(app, &ev);
            // The screen's gui keeps its own size, so it is set from app->vw and app->vh after
            // client_app_resize has dealt with the event.
            n_gui_set_display_size(ls.gui, (float)app->vw, (float)app->vh);
        }
        /* the download done, the screen waits for its player: the server
         * is told so, so that the clients of one busy address are not
         * taken for silent connections and ended while their players type */
        if (app->netw && !sync_active() && ls.state == LOGIN_STATE_INPUT)
            client_say_login_waits(app->netw, monotonic_now(), &next_wait_say);
        if (ev.type == ALLEGRO_EVENT_DISPLAY_CLOSE) {
            login_screen_destroy(&ls);
            return leave(app);
        }
        login_screen_process_event(&ls, ev);
        if (ls.state == LOGIN_STATE_WAITING) {
            /* after a drop the request needs a live connection first */
            if (!app->netw) {
                // The connection loop draws its own screens and sets its own phase, so the timers
                // stop around it and the login phase is set again afterwards.
                client_app_timers(app, 0);
                const int connected = client_connect_loop(app);
                if (!connected) {
                    login_screen_destroy(&ls);
                    return leave(app);
                }
                client_app_set_phase(CLIENT_PHASE_LOGIN);
                client_app_timers(app, 1);
            }
            // Reached on every pass that finds the screen waiting, not just the first, so it is
            // login_screen_submit that decides whether a request still has to go out.
            login_screen_submit(&ls, app->netw);
        }
        if (app->netw) {
            asset_sync_step(0.008);
            // Reading stops as soon as the screen is done, so messages that follow the login's
            // answer stay queued for the stages after this one.
            while (!login_screen_done(&ls)) {
                N_STR *raw = asset_fetch_take_deferred();
                if (!raw && app->netw) raw = netw_get_msg(app->netw);
                if (!raw) break;
                NETW_MSG *msg = nullptr;
                const int type = read_type(raw, &msg);
                if (type == MSG_ASSET_DATA) take_asset_data(msg);
                else if (type >= 0) login_screen_handle_message(&ls, type, msg);
                if (msg) delete_msg(&msg);
                free_nstr(&raw);
            }
            /* a drop while the player types costs nothing (the next try
             * connects again) and leaves what the screen said, such as
             * why the last login was refused */
            if (!login_screen_done(&ls) && drop_if_lost(app) && ls.state != LOGIN_STATE_INPUT) {
                n_gui_label_set_text(ls.gui, ls.lbl_status, "Server disconnected");
                ls.state = LOGIN_STATE_INPUT;
            }
        }
        if (login_screen_done(&ls)) break;
        if (login_screen_wants_exit(&ls)) {
            login_screen_destroy(&ls);
            return leave(app);
        }
        draw_when_idle(app, ev, &pending, [&] {
            login_screen_draw(&ls, app->vw, app->vh);
            draw_sync_line(app);
        });
    }
    // The results live in the screen, so they are all taken before it is destroyed. The name and
    // password are kept because relogin sends them again on a new connection.
    app->entity_id = ls.entity_id;
    snprintf(current_map_id, sizeof(current_map_id), "%s", ls.map_id);
    app->is_moderator = ls.is_moderator;
    app->first_login = ls.first_login;
    login_screen_save_last_name(&ls);
    client_set_saved_login(n_gui_textarea_get_text(ls.gui, ls.txt_name),
                           n_gui_textarea_get_text(ls.gui, ls.txt_password));
    n_log(LOG_INFO, "Login successful, entity_id=%d map=%s", app->entity_id, current_map_id);
    login_screen_destroy(&ls);
    client_app_timers(app, 0);
    return -1;
}

// An intro that cannot be initialised is skipped rather than ending the run: -1 lets
// client_pregame go on to the stat roll.
int run_intro(ClientApp *app) {
    IntroScreen intro;
    if (intro_screen_init(&intro, app->font, app->vw, app->vh) != 0) {
        intro_screen_destroy(&intro);
        return -1;
    }
    client_app_timers(app, 1);
    client_app_set_phase(CLIENT_PHASE_INTRO);
    int pending = 1;
    while (!intro_screen_done(&intro)) {
        ALLEGRO_EVENT ev;
        client_app_next_event(app, &ev);
        if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) client_app_resize(app, &ev);
        if (ev.type == ALLEGRO_EVENT_DISPLAY_CLOSE) {
            intro_screen_destroy(&intro);
            return leave(app);
        }
        intro_screen_process_event(&intro, ev);
        if (app->netw) asset_sync_step(0.008);
        draw_when_idle(app, ev, &pending, [&] {
            intro_screen_draw(&intro, app->vw, app->vh);
            draw_sync_line(app);
        });
    }
    intro_screen_destroy(&intro);
    client_app_timers(app, 0);
    return -1;
}

// True while the screen has a request to send. A lost connection is replaced only then, so a
// player who is just looking at the roll is not taken to the connection screen.
bool stat_roll_wants_send(const StatRollScreen *s) {
    return s->needs_first_roll || s->pending_roll || s->pending_confirm;
}

int run_stat_roll(ClientApp *app) {
    StatRollScreen sr;
    stat_roll_screen_init(&sr, app->font, app->vw, app->vh);
    client_app_timers(app, 1);
    client_app_set_phase(CLIENT_PHASE_STAT_ROLL);
    int pending = 1;
    while (!stat_roll_screen_done(&sr)) {
        ALLEGRO_EVENT ev;
        client_app_next_event(app, &ev);
        if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
            client_app_resize(app, &ev);
            n_gui_set_display_size(sr.gui, (float)app->vw, (float)app->vh);
        }
        if (ev.type == ALLEGRO_EVENT_DISPLAY_CLOSE) {
            stat_roll_screen_destroy(&sr);
            return leave(app);
        }
        stat_roll_screen_process_event(&sr, ev);
        if (!app->netw && stat_roll_wants_send(&sr)) {
            /* a new connection must carry the session's login before the
             * screen's request, or the server would not know the player */
            client_app_timers(app, 0);
            if (!client_connect_loop(app)) {
                stat_roll_screen_destroy(&sr);
                return leave(app);
            }
            // A connection the login failed on is closed again, so the screen's request does not
            // go out on it; the next pass with a request waiting starts over with a new
            // connection.
            if (!relogin(app) && app->netw) netw_close(&app->netw);
            client_app_set_phase(CLIENT_PHASE_STAT_ROLL);
            client_app_timers(app, 1);
        }
        stat_roll_screen_submit(&sr, app->netw);
        while (app->netw && !stat_roll_screen_done(&sr)) {
            N_STR *raw = netw_get_msg(app->netw);
            if (!raw) break;
            NETW_MSG *msg = nullptr;
            const int type = read_type(raw, &msg);
            if (type == MSG_ASSET_DATA) take_asset_data(msg);
            else if (type >= 0) stat_roll_screen_handle_message(&sr, type, msg);
            if (msg) delete_msg(&msg);
            free_nstr(&raw);
        }
        // Once the stats are confirmed a lost connection is no longer handled here, and the flow
        // goes on. Before that, the screen returns to its ready state so the player can ask again.
        if (!stat_roll_screen_done(&sr) && drop_if_lost(app)) {
            n_gui_label_set_text(sr.gui, sr.lbl_status, "Server disconnected");
            sr.state = STAT_ROLL_STATE_READY;
        }
        draw_when_idle(app, ev, &pending, [&] { stat_roll_screen_draw(&sr, app->vw, app->vh); });
    }
    n_log(LOG_INFO, "Stats confirmed, entering game world");
    stat_roll_screen_destroy(&sr);
    client_app_timers(app, 0);
    return -1;
}

/* The capture mode's own login: -1 once in, else the exit status with the
 * run torn down. */
int run_capture_login(ClientApp *app) {
    ProfileLogin pl;
    // A status of 0 means logged in, which this function turns into -1, the flow's sign to go on.
    // Other values are passed up unchanged as the exit status.
    const int status = profile_auto_login(app->netw, PROFILE_LOGIN_TIMEOUT_S, &pl);
    if (status == 0) {
        app->entity_id = pl.entity_id;
        app->first_login = pl.first_login;
        app->is_moderator = pl.moderator;
        snprintf(current_map_id, sizeof(current_map_id), "%s", pl.map_id);
        client_set_saved_login(g_profile.user, g_profile.pass);
        return -1;
    }
    client_app_teardown(app);
    profile_destroy();
    return status;
}

} // namespace

// Tries until a connection stands (1) or the player gives up in the retry dialog (0). The screens
// of the login and the stat roll come back through here after a drop, so everything set below is
// set afresh on each attempt.
int client_connect_loop(ClientApp *app) {
    client_reconnect_set_target(app->host, app->port);
    for (;;) {
        client_app_set_phase(CLIENT_PHASE_CONNECTING);
        loading_screen_init();
        // Shown before the attempt because no event loop runs here to redraw the window until the
        // attempt returns.
        al_set_target_backbuffer(app->display);
        loading_screen_render(app->font, app->vw, app->vh, "Connecting to server...", 0, 0);
        client_present_frame();
        LIST *manifest = nullptr;
        app->netw = try_connect_to_server(app->host, app->port, &manifest);
        // Each attempt starts from the local directory and moves to the cache only when a
        // synchronisation has begun, so a cache chosen by an earlier connection does not carry
        // over.
        snprintf(app->asset_base, sizeof(app->asset_base), "assets");
        if (app->netw && manifest) {
            session_manifest_index(manifest);
            int stale = 0, orphaned = 0;
            // Pruning looks up each hash through sha_of in the session's manifest, so the manifest
            // has to be indexed first.
            asset_fetch_state_prune(sha_of, nullptr, &stale, &orphaned);
            asset_sync_set_draw_hook(loading_screen_sync_frame);
            if (asset_sync_begin(app->netw, nullptr, app->font, app->vw, app->vh) != 0)
                n_log(LOG_NOTICE, "Asset sync failed — using local assets/");
            else
                snprintf(app->asset_base, sizeof(app->asset_base), "cache");
            // Capture mode waits for the whole download here, ahead of its own login. Otherwise
            // the download goes on behind the login screen, which steps it on each pass.
            if (g_profile.enabled && sync_active()) finish_sync(app);
        } else if (manifest) {
            // A manifest that came without a connection is not indexed, so it is released here.
            list_destroy(&manifest);
        }
        asset_resolve_init(app->asset_base);
        lazy_fetch_set_connection(app->netw);
        asset_resolve_set_miss_hook(miss_hook, nullptr);
        if (app->netw) return 1;
        n_log(LOG_NOTICE, "No server connection — showing retry dialog");
        if (conn_dialog_run(app) == CONN_DIALOG_EXIT) return 0;
    }
}

// Runs the stages in order. -1 means the player is ready for the world; 0 or more is the program's
// exit status, with the client already torn down.
int client_pregame(ClientApp *app, const ClientCommandLine *cmd) {
    int status = run_menu(app, cmd);
    if (status >= 0) return status;
    if (!client_connect_loop(app)) return leave(app);
    if (g_profile.enabled) {
        if ((status = run_capture_login(app)) >= 0) return status;
        finish_sync(app);
        return -1;
    }
    if ((status = run_login(app)) >= 0) return status;
    if (app->first_login) {
        // The intro comes before the blocking drain, so that downloads continue while it plays and
        // less is left to wait for.
        if (g_client_config.show_intro == 1 && (status = run_intro(app)) >= 0) return status;
        finish_sync(app);
        // The stat roll needs the server, so it is passed over when the connection is already
        // gone.
        if (app->netw && (status = run_stat_roll(app)) >= 0) return status;
    } else {
        finish_sync(app);
    }
    return -1;
}
