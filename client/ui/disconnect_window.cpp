/* The "Server Disconnected" window: made on open, its label rewritten on
 * each status, closed on success. */
#include "disconnect_window.h"

#include <stdio.h>

#include "client_gui_layout.h"
#include "loc.h"

namespace {

struct DisconnectUi {
    N_GUI_CTX *ctx;
    int w, h;
};

DisconnectUi g_dui;

void exit_clicked(int, void *) { on_disconnect_exit(); }

void open_win(void *p, const char *host, const char *port) {
    DisconnectUi *d = static_cast<DisconnectUi *>(p);
    if (!d->ctx) return;
    int win = n_gui_add_window(d->ctx, loc_str("ui.win.server_disconnected", "Server Disconnected"),
                               (float)(d->w - DISCONNECT_WIN_W) / 2, (float)(d->h - DISCONNECT_WIN_H) / 2,
                               DISCONNECT_WIN_W, DISCONNECT_WIN_H);
    if (win < 0) return;
    n_gui_window_set_flags(d->ctx, win, DISCONNECT_WIN_FLAGS);
    n_gui_window_set_zorder(d->ctx, win, DISCONNECT_WIN_ZMODE, 0);
    disconnect_win_id = win;
    disconnect_lbl_status =
        n_gui_add_label(d->ctx, win, "Reconnecting in 5s...", 10, 10, 320, 20, N_GUI_ALIGN_CENTER);
    char server[300];
    snprintf(server, sizeof server, "Server: %s:%s", host, port);
    n_gui_add_label(d->ctx, win, server, 10, 35, 320, 16, N_GUI_ALIGN_CENTER);
    int btn = n_gui_add_button(d->ctx, win, "Exit Game", 120, 65, 100, 30, 1 /* rounded */, exit_clicked, nullptr);
    if (btn >= 0)
        n_gui_set_widget_tooltip(d->ctx, btn,
                                 loc_str("ui.main.tip_disconnect_exit",
                                         "Stop trying to reconnect and close the game. Your character was saved "
                                         "server-side."));
}

void set_status(void *p, const char *text) {
    DisconnectUi *d = static_cast<DisconnectUi *>(p);
    if (d->ctx && disconnect_lbl_status >= 0) n_gui_label_set_text(d->ctx, disconnect_lbl_status, text);
}

void close_win(void *p) {
    DisconnectUi *d = static_cast<DisconnectUi *>(p);
    if (d->ctx && disconnect_win_id >= 0) n_gui_close_window(d->ctx, disconnect_win_id);
}

} // namespace

ReconnectUi disconnect_window_ui(N_GUI_CTX *ctx, int w, int h) {
    g_dui = DisconnectUi{ctx, w, h};
    ReconnectUi ui = {};
    ui.open = open_win;
    ui.set_status = set_status;
    ui.close = close_win;
    ui.ctx = &g_dui;
    return ui;
}

void disconnect_window_resize(int w, int h) {
    DisconnectUi &d = g_dui;
    if (d.ctx && disconnect_win_id >= 0)
        client_gui_resize_window(d.ctx, disconnect_win_id, (float)(d.w - DISCONNECT_WIN_W) / 2,
                                 (float)(d.h - DISCONNECT_WIN_H) / 2, (float)(w - DISCONNECT_WIN_W) / 2,
                                 (float)(h - DISCONNECT_WIN_H) / 2, d.w, d.h, w, h);
    d.w = w;
    d.h = h;
}
