/* The "Server Disconnected" window: made on open, its label rewritten on
 * each status, made again taller when words come to stand under the status
 * (a moderator's reason for a kick or ban), closed on success. */
#include "disconnect_window.h"

#include <stdio.h>

#include <string>

#include "client_gui_layout.h"
#include "loc.h"

namespace {

/* The detail's room under the status line: four wrapped lines, which hold
 * the longest reason the server passes on. */
constexpr float kDetailY = 34, kDetailH = 80;

struct DisconnectUi {
    N_GUI_CTX *ctx;
    int w, h;
    std::string server; /* "Server: host:port" */
    std::string status, detail;
};

DisconnectUi g_dui;

void exit_clicked(int, void *) { on_disconnect_exit(); }

float win_h(const DisconnectUi &d) { return DISCONNECT_WIN_H + (d.detail.empty() ? 0 : kDetailH); }

/* The window as the record says: the status, the detail when there is one,
 * the server and Exit Game below them. */
void build(DisconnectUi *d) {
    if (!d->ctx) return;
    if (disconnect_win_id >= 0) n_gui_destroy_window(d->ctx, disconnect_win_id);
    disconnect_win_id = disconnect_lbl_status = -1;
    const float h = win_h(*d), shift = d->detail.empty() ? 0 : kDetailH;
    int win = n_gui_add_window(d->ctx, loc_str("ui.win.server_disconnected", "Server Disconnected"),
                               (float)(d->w - DISCONNECT_WIN_W) / 2, ((float)d->h - h) / 2, DISCONNECT_WIN_W, h);
    if (win < 0) return;
    n_gui_window_set_flags(d->ctx, win, DISCONNECT_WIN_FLAGS);
    n_gui_window_set_zorder(d->ctx, win, DISCONNECT_WIN_ZMODE, 0);
    disconnect_win_id = win;
    disconnect_lbl_status = n_gui_add_label(d->ctx, win, d->status.c_str(), 10, 10, DISCONNECT_WIN_W - 20, 20,
                                            N_GUI_ALIGN_CENTER);
    if (!d->detail.empty())
        n_gui_add_label(d->ctx, win, d->detail.c_str(), 10, kDetailY, DISCONNECT_WIN_W - 20, kDetailH - 4,
                        N_GUI_ALIGN_JUSTIFIED);
    n_gui_add_label(d->ctx, win, d->server.c_str(), 10, 35 + shift, DISCONNECT_WIN_W - 20, 16, N_GUI_ALIGN_CENTER);
    int btn = n_gui_add_button(d->ctx, win, "Exit Game", (DISCONNECT_WIN_W - 100) / 2.0f, 65 + shift, 100, 30,
                               1 /* rounded */, exit_clicked, nullptr);
    if (btn >= 0)
        n_gui_set_widget_tooltip(d->ctx, btn,
                                 loc_str("ui.main.tip_disconnect_exit",
                                         "Stop trying to reconnect and close the game. Your character was saved "
                                         "server-side."));
}

void open_win(void *p, const char *host, const char *port) {
    DisconnectUi *d = static_cast<DisconnectUi *>(p);
    char server[300];
    snprintf(server, sizeof server, "Server: %s:%s", host, port);
    d->server = server;
    d->status = "Reconnecting in 5s...";
    d->detail.clear();
    build(d);
}

void set_status(void *p, const char *text) {
    DisconnectUi *d = static_cast<DisconnectUi *>(p);
    d->status = text ? text : "";
    if (d->ctx && disconnect_lbl_status >= 0) n_gui_label_set_text(d->ctx, disconnect_lbl_status, d->status.c_str());
}

void set_detail(void *p, const char *text) {
    DisconnectUi *d = static_cast<DisconnectUi *>(p);
    const std::string now = text ? text : "";
    if (now == d->detail || disconnect_win_id < 0) {
        d->detail = now;
        return;
    }
    d->detail = now;
    build(d);
}

void close_win(void *p) {
    DisconnectUi *d = static_cast<DisconnectUi *>(p);
    if (d->ctx && disconnect_win_id >= 0) n_gui_close_window(d->ctx, disconnect_win_id);
}

} // namespace

ReconnectUi disconnect_window_ui(N_GUI_CTX *ctx, int w, int h) {
    g_dui = DisconnectUi{ctx, w, h, "", "", ""};
    ReconnectUi ui = {};
    ui.open = open_win;
    ui.set_status = set_status;
    ui.set_detail = set_detail;
    ui.close = close_win;
    ui.ctx = &g_dui;
    return ui;
}

void disconnect_window_resize(int w, int h) {
    DisconnectUi &d = g_dui;
    const float wh = win_h(d);
    if (d.ctx && disconnect_win_id >= 0)
        client_gui_resize_window(d.ctx, disconnect_win_id, (float)(d.w - DISCONNECT_WIN_W) / 2, ((float)d.h - wh) / 2,
                                 (float)(w - DISCONNECT_WIN_W) / 2, ((float)h - wh) / 2, d.w, d.h, w, h);
    d.w = w;
    d.h = h;
}
