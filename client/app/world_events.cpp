/* The in-world event handling, ahead of the loop's own steps: the player's
 * input (only the GUI and the windows while a dialog shows), then the game
 * menu and the dialogs, whose Exit Game ends the world with a goodbye the
 * server can log before the socket closes. */
#include "client_world.h"
#include "core/client_msg.h"
#include "core/reconnect.h"
#include "msg_types.h"
#include "vaskoro/n_network_msg.h"

namespace {
/* Time given to the goodbye to leave before the loop ends. */
constexpr double kDisconnectGraceS = 0.1;
} // namespace

void client_world_handle_event(ClientWorld *w, ALLEGRO_EVENT *ev) {
    WorldInput &wi = w->wi;
    wi.netw = w->app->netw;
    wi.disconnected = server_disconnected;
    wi.now = al_get_time();
    wi.modal_open = world_dialogs_modal(w);
    wi.modal_win_count = world_dialogs_modal_windows(w, wi.modal_win_ids, WORLD_MODAL_WINDOWS_MAX);
    world_input_handle_event(&wi, ev);
    if (wi.exit_confirm_requested) {
        wi.exit_confirm_requested = 0;
        world_dialogs_toggle_menu(w);
    }
    if (!world_dialogs_poll(w)) return;
    if (w->app->netw) {
        client_world_say_goodbye(w);
        al_rest(kDisconnectGraceS);
    }
    w->leave = 1;
}

void client_world_say_goodbye(ClientWorld *w) {
    if (w->goodbye_sent || !w->app->netw) return;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    w->goodbye_sent = client_msg_finish_send(w->app->netw, &m, client_msg_begin(m, MSG_DISCONNECT)) ? 1 : 0;
}
