/* The in-world event handling, ahead of the loop's own steps: the exit
 * confirmation is polled after every event, and its "leave" ends the world
 * with a goodbye the server can log before the socket closes. */
#include "client_world.h"
#include "core/client_msg.h"
#include "msg_types.h"
#include "vaskoro/n_network_msg.h"

namespace {
/* Time given to the goodbye to leave before the loop ends. */
constexpr double kDisconnectGraceS = 0.1;
} // namespace

void client_world_handle_event(ClientWorld *w, ALLEGRO_EVENT *) {
    if (exit_confirm_poll(&w->exit_confirm) != EXIT_CONFIRM_LEAVE) return;
    if (w->app->netw) {
        NETW_MSG *m = nullptr;
        if (create_msg(&m)) client_msg_finish_send(w->app->netw, &m, client_msg_begin(m, MSG_DISCONNECT));
        al_rest(kDisconnectGraceS);
    }
    w->leave = 1;
}
