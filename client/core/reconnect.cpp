/* The reconnect state machine: connected -> lost (window, countdown) ->
 * attempt -> waiting for the login acknowledgement -> connected, or stopped
 * with the reason shown. Only the acknowledgement counts as success: a
 * connection the server accepts but whose login it refuses is not one. */
#include "reconnect.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "asset_sync.h"
#include "client_msg.h"
#include "client_net.h"
#include "loc.h"
#include "msg_types.h"
#include "sanction_text.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

char saved_login_name[SAVED_LOGIN_NAME_SIZE] = "";
char saved_login_pass[SAVED_LOGIN_PASS_SIZE] = "";
int server_disconnected = 0;
int server_reconnect_attempts = 0;
double server_next_reconnect_time = 0;
int server_reconnect_awaiting_ack = 0;
int server_reconnect_stopped = 0;
int disconnect_win_id = -1;
int disconnect_lbl_status = -1;
int disconnect_need_exit = 0;
int disconnect_need_menu = 0;

namespace {

ReconnectUi g_ui = {};
char g_host[256] = "";
char g_port[16] = "";
char g_pending_pass[SAVED_LOGIN_PASS_SIZE] = "";
int g_pending_change = 0;
/* an 82 in the world: someone else holds the session now */
int g_relogin_barred = 0;
char g_barred_reason[256] = "";
char g_barred_detail[256] = "";
double g_ack_deadline = 0;
int g_ack_eid = -1;
char g_ack_map[64] = "";
int g_window_open = 0;

void wipe(char *buf, size_t size) { OPENSSL_cleanse(buf, size); }

void ui_status(const char *text) {
    if (g_ui.set_status && g_window_open) g_ui.set_status(g_ui.ctx, text);
}

void ui_detail(const char *text) {
    if (g_ui.set_detail && g_window_open) g_ui.set_detail(g_ui.ctx, text);
}

void ui_open() {
    if (g_window_open) return;
    g_window_open = 1;
    if (g_ui.open) g_ui.open(g_ui.ctx, g_host, g_port);
}

void ui_close() {
    if (!g_window_open) return;
    g_window_open = 0;
    if (g_ui.close) g_ui.close(g_ui.ctx);
    disconnect_win_id = -1;
    disconnect_lbl_status = -1;
}

/* Ends the attempts for good, with the reason in the window (and the words
 * that came with it under it; "" none). */
void stop_attempts(NETWORK **netw, const char *reason, const char *detail = "") {
    server_reconnect_stopped = 1;
    server_reconnect_awaiting_ack = 0;
    if (netw && *netw) netw_close(netw);
    lazy_fetch_set_connection(nullptr);
    ui_open();
    ui_status(reason);
    ui_detail(detail);
    n_log(LOG_NOTICE, "reconnect stopped: %s%s%s", reason, detail[0] ? " — " : "", detail);
}

/* The fresh connection failed or timed out: the next attempt in a while. */
void attempt_failed(NETWORK **netw, double now) {
    server_reconnect_awaiting_ack = 0;
    if (netw && *netw) netw_close(netw);
    lazy_fetch_set_connection(nullptr);
    server_next_reconnect_time = now + RECONNECT_INTERVAL_S;
}

void reconnected(int eid, const char *map_id) {
    server_disconnected = 0;
    server_reconnect_attempts = 0;
    server_reconnect_awaiting_ack = 0;
    n_log(LOG_NOTICE, "reconnected — re-sent handshake + login");
    if (g_ui.chat_system) g_ui.chat_system(g_ui.ctx, loc_str("ui.chat.reconnected", "Reconnected to server"));
    g_ack_eid = eid;
    snprintf(g_ack_map, sizeof g_ack_map, "%s", map_id ? map_id : "");
    if (eid >= 0 && g_ui.relogged) g_ui.relogged(g_ui.ctx, eid, g_ack_map);
    ui_close();
}

void try_again(NETWORK **netw, double now) {
    server_reconnect_attempts++;
    n_log(LOG_NOTICE, "reconnect attempt %d", server_reconnect_attempts);
    NETWORK *n = NULL;
    if (!client_net_open(&n, g_host, g_port)) {
        server_next_reconnect_time = now + RECONNECT_INTERVAL_S;
        return;
    }
    if (!netw_start_thr_engine(n)) {
        netw_close(&n);
        server_next_reconnect_time = now + RECONNECT_INTERVAL_S;
        return;
    }
    *netw = n;
    client_msg_reset_seq();
    /* what was in flight went to the old connection: nothing answers it */
    asset_fetch_reset();
    lazy_fetch_set_connection(n);
    int sent = client_send_hello(n);
    if (sent && saved_login_name[0] && saved_login_pass[0])
        sent = client_send_login(n, saved_login_name, saved_login_pass);
    if (!sent) {
        attempt_failed(netw, now);
        return;
    }
    server_reconnect_awaiting_ack = 1;
    g_ack_deadline = now + RECONNECT_ACK_TIMEOUT_S;
    ui_status("Connected — logging in again...");
}

} // namespace

void client_reconnect_set_ui(const ReconnectUi *ui) {
    if (ui) g_ui = *ui;
    else memset(&g_ui, 0, sizeof g_ui);
}

void client_reconnect_set_target(const char *host, const char *port) {
    snprintf(g_host, sizeof g_host, "%s", host ? host : "");
    snprintf(g_port, sizeof g_port, "%s", port ? port : "");
}

void client_reconnect_reset(void) {
    wipe(saved_login_pass, sizeof saved_login_pass);
    wipe(g_pending_pass, sizeof g_pending_pass);
    saved_login_name[0] = 0;
    g_pending_change = 0;
    server_disconnected = 0;
    server_reconnect_attempts = 0;
    server_next_reconnect_time = 0;
    server_reconnect_awaiting_ack = 0;
    server_reconnect_stopped = 0;
    disconnect_win_id = disconnect_lbl_status = -1;
    disconnect_need_exit = 0;
    disconnect_need_menu = 0;
    g_relogin_barred = 0;
    g_barred_reason[0] = 0;
    g_barred_detail[0] = 0;
    g_ack_eid = -1;
    g_ack_map[0] = 0;
    g_window_open = 0;
}

void client_set_saved_login(const char *name, const char *password) {
    wipe(saved_login_pass, sizeof saved_login_pass);
    snprintf(saved_login_name, sizeof saved_login_name, "%s", name ? name : "");
    snprintf(saved_login_pass, sizeof saved_login_pass, "%s", password ? password : "");
}

void client_password_change_sent(const char *new_password) {
    wipe(g_pending_pass, sizeof g_pending_pass);
    snprintf(g_pending_pass, sizeof g_pending_pass, "%s", new_password ? new_password : "");
    g_pending_change = new_password != NULL;
}

void client_password_change_result(int ok) {
    if (ok && g_pending_change) {
        wipe(saved_login_pass, sizeof saved_login_pass);
        memcpy(saved_login_pass, g_pending_pass, sizeof saved_login_pass);
    }
    wipe(g_pending_pass, sizeof g_pending_pass);
    g_pending_change = 0;
}

void on_disconnect_exit(void) { disconnect_need_exit = 1; }
void on_disconnect_menu(void) { disconnect_need_menu = 1; }

int client_reconnect_filter_event(int event_type, int keycode) {
    if (!server_disconnected) return RECONNECT_EVENT_PASS;
    if (disconnect_need_exit) {
        disconnect_need_exit = 0;
        return RECONNECT_EVENT_EXIT;
    }
    if (disconnect_need_menu) {
        disconnect_need_menu = 0;
        return RECONNECT_EVENT_MENU;
    }
    if (event_type == RECONNECT_EVENT_KEY_DOWN && keycode == RECONNECT_KEY_ESCAPE) return RECONNECT_EVENT_EXIT;
    switch (event_type) {
    case RECONNECT_EVENT_KEY_DOWN:
    case RECONNECT_EVENT_MOUSE_AXES:
    case RECONNECT_EVENT_MOUSE_DOWN:
    case RECONNECT_EVENT_MOUSE_UP:
    case RECONNECT_EVENT_TIMER: return RECONNECT_EVENT_PASS;
    default: return RECONNECT_EVENT_IGNORE;
    }
}

int client_reconnect_last_ack(int *eid, char *map, size_t size) {
    if (g_ack_eid < 0) return 0;
    if (eid) *eid = g_ack_eid;
    if (map && size) snprintf(map, size, "%s", g_ack_map);
    return 1;
}

void client_reconnect_step(NETWORK **netw, double now) {
    if (!netw) return;
    if (!server_disconnected) {
        if (!*netw || !client_net_lost(*netw)) return;
        n_log(LOG_NOTICE, "server disconnected");
        netw_close(netw);
        lazy_fetch_set_connection(nullptr);
        server_disconnected = 1;
        server_reconnect_attempts = 0;
        server_reconnect_awaiting_ack = 0;
        server_next_reconnect_time = now + RECONNECT_INTERVAL_S;
        ui_open();
        if (g_relogin_barred) {
            server_reconnect_stopped = 1;
            ui_status(g_barred_reason);
            ui_detail(g_barred_detail);
            return;
        }
        ui_status("Reconnecting in 5s...");
        return;
    }
    if (server_reconnect_stopped) return;
    if (server_reconnect_awaiting_ack) {
        if (!*netw || client_net_lost(*netw)) {
            n_log(LOG_NOTICE, "reconnect attempt %d: connection lost before the login was acknowledged",
                  server_reconnect_attempts);
            attempt_failed(netw, now);
        } else if (now >= g_ack_deadline) {
            n_log(LOG_NOTICE, "reconnect attempt %d: no login acknowledgement within %.0f s",
                  server_reconnect_attempts, RECONNECT_ACK_TIMEOUT_S);
            attempt_failed(netw, now);
        } else {
            return;
        }
    }
    double left = server_next_reconnect_time - now;
    char text[128];
    snprintf(text, sizeof text, "Reconnecting in %.0fs... (attempt %d)", left > 0 ? left : 0.0,
             server_reconnect_attempts + 1);
    ui_status(text);
    if (now >= server_next_reconnect_time) try_again(netw, now);
}

int client_reconnect_handle_message(NETWORK **netw, int type, NETW_MSG *msg, N_STR *raw, double now) {
    if (type == MSG_LOGIN_REJECT) {
        char *reason = NULL, *words = NULL;
        int seconds = 0;
        get_str_from_msg(msg, &reason);
        /* a kick or ban carries what the moderator typed for the player, a
         * ban also the seconds it lasts */
        get_str_from_msg(msg, &words);
        if (get_int_from_msg(msg, &seconds) != TRUE) seconds = 0;
        const char *text = loc_str(reason && reason[0] ? reason : "server.login.bad_credentials",
                                   "Login refused");
        char shown[256], detail[256] = "";
        snprintf(shown, sizeof shown, "%s", text);
        /* the words are the peer's: copied as they stand, never a format */
        sanction_detail_text(words, seconds, detail, sizeof detail);
        n_log(LOG_NOTICE, "login refused by the server: %s%s%s", reason ? reason : "(no reason)",
              detail[0] ? " — " : "", detail);
        free(reason);
        free(words);
        /* an automatic login would only take the session back from whoever
         * holds it now, or repeat a refused password */
        g_relogin_barred = 1;
        snprintf(g_barred_reason, sizeof g_barred_reason, "%s", shown);
        snprintf(g_barred_detail, sizeof g_barred_detail, "%s", detail);
        if (server_disconnected) stop_attempts(netw, shown, detail);
        return server_disconnected ? 1 : 0;
    }
    if (!server_disconnected || !server_reconnect_awaiting_ack) return 0;
    switch (type) {
    case MSG_HELLO_ACK: {
        int v = -1;
        get_int_from_msg(msg, &v);
        n_log(LOG_INFO, "Server handshake OK (protocol v%d)", v);
        if (!saved_login_name[0] || !saved_login_pass[0]) reconnected(-1, NULL);
        return 1;
    }
    case MSG_REJECT: {
        int v = -1;
        get_int_from_msg(msg, &v);
        char text[128];
        snprintf(text, sizeof text, "Server rejected connection: protocol v%d (we have v%d)", v,
                 CLIENT_PROTOCOL_VERSION);
        n_log(LOG_ERR, "%s", text);
        stop_attempts(netw, text);
        return 1;
    }
    case MSG_ASSET_MANIFEST: {
        LIST *manifest = raw ? client_handshake_read_manifest(raw) : NULL;
        if (manifest) session_manifest_index(manifest);
        return 1;
    }
    case MSG_LOGIN_ACK: {
        int eid = -1;
        char *map = NULL;
        get_int_from_msg(msg, &eid);
        get_str_from_msg(msg, &map);
        reconnected(eid, map);
        free(map);
        return 1;
    }
    default: break;
    }
    (void)now;
    return 0;
}
