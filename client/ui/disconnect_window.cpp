/* The "Server Disconnected" window: made on open, its label rewritten on
 * each status, made again taller when words come to stand under the status
 * (a moderator's reason for a kick or ban), closed on success. */
#include "disconnect_window.h"

#include <stdio.h>

#include <string>

#include <allegro5/allegro_font.h>

#include "client_gui_layout.h"
#include "game_window.h"
#include "loc.h"

namespace {

/* Where the detail begins under the status line, and the room around its
 * lines. */
constexpr float kDetailY = 34, kDetailPad = 8;

struct DisconnectUi {
    N_GUI_CTX *ctx;
    int w, h;
    std::string server; /* "Server: host:port" */
    std::string status, detail;
};

DisconnectUi g_dui;

void exit_clicked(int, void *) { on_disconnect_exit(); }
void menu_clicked(int, void *) { on_disconnect_menu(); }

/* The detail's height: as many wrapped lines as its words need (the
 * server passes on at most 128 bytes of them). */
float detail_h(const DisconnectUi &d) {
    if (d.detail.empty() || !d.ctx) return 0;
    const ALLEGRO_FONT *font = d.ctx->default_font;
    const float room = (font ? (float)al_get_font_line_height(font) : 16.0f) + kDetailPad;
    return room + game_window_label_extra(d.ctx, d.detail.c_str(), DISCONNECT_WIN_W - 20, room);
}

/* How far the server line and the button move down for the detail. */
float detail_shift(const DisconnectUi &d) {
    const float h = detail_h(d);
    return h > 0 ? h + kDetailPad : 0;
}

float win_h(const DisconnectUi &d) { return DISCONNECT_WIN_H + detail_shift(d); }

/* The window as the record says: the status, the detail when there is one,
 * the server and Exit Game below them. */
void build(DisconnectUi *d) {
    if (!d->ctx) return;
    if (disconnect_win_id >= 0) n_gui_destroy_window(d->ctx, disconnect_win_id);
    disconnect_win_id = disconnect_lbl_status = -1;
    const float detail = detail_h(*d), shift = detail_shift(*d), h = DISCONNECT_WIN_H + shift;
    int win = n_gui_add_window(d->ctx, loc_str("ui.win.server_disconnected", "Server Disconnected"),
                               (float)(d->w - DISCONNECT_WIN_W) / 2, ((float)d->h - h) / 2, DISCONNECT_WIN_W, h);
    if (win < 0) return;
    n_gui_window_set_flags(d->ctx, win, DISCONNECT_WIN_FLAGS);
    n_gui_window_set_zorder(d->ctx, win, DISCONNECT_WIN_ZMODE, 0);
    disconnect_win_id = win;
    disconnect_lbl_status = n_gui_add_label(d->ctx, win, d->status.c_str(), 10, 10, DISCONNECT_WIN_W - 20, 20,
                                            N_GUI_ALIGN_CENTER);
    if (!d->detail.empty())
        n_gui_add_label(d->ctx, win, d->detail.c_str(), 10, kDetailY, DISCONNECT_WIN_W - 20, detail,
                        N_GUI_ALIGN_JUSTIFIED);
    n_gui_add_label(d->ctx, win, d->server.c_str(), 10, 35 + shift, DISCONNECT_WIN_W - 20, 16, N_GUI_ALIGN_CENTER);
    /* a player the server sent away can only come back through the menu;
     * one tired of waiting may go there too */
    const float bw = 110, gap = 10, bx = (DISCONNECT_WIN_W - 2 * bw - gap) / 2.0f;
    const int menu = n_gui_add_button(d->ctx, win, loc_str("ui.main.disconnect_menu", "Main Menu"), bx, 65 + shift, bw,
                                      30, 1 /* rounded */, menu_clicked, nullptr);
    if (menu >= 0)
        n_gui_set_widget_tooltip(d->ctx, menu,
                                 loc_str("ui.main.tip_disconnect_menu",
                                         "Leave the world and go back to the main menu, where you can log in "
                                         "again or choose another server."));
    int btn = n_gui_add_button(d->ctx, win, "Exit Game", bx + bw + gap, 65 + shift, bw, 30, 1 /* rounded */,
                               exit_clicked, nullptr);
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
