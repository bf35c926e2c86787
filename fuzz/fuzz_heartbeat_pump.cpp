/* Fuzz target: arbitrary bytes arriving while the asset pump waits. A
 * heartbeat is answered with exactly [193, sequence, id] and its time; any
 * other message is set aside whole; nothing else is ever sent. */
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/asset_fetch.h"
#include "core/client_msg.h"
#include "fuzz_scratch.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

static NETWORK *g_netw = nullptr;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_scratch();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || !netw_adopt_client_fd(&g_netw, fds[0], "peer", "0"))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!g_netw) LLVMFuzzerInitialize(nullptr, nullptr);
    N_STR *raw = new_nstr(size ? size : 1);
    if (size) memcpy(raw->data, data, size);
    raw->written = size;
    if (!netw_recv_push(g_netw, raw)) free_nstr_nolog(&raw);
    asset_fetch_pump(g_netw, 0);
    pthread_mutex_lock(&g_netw->sendbolt);
    while (N_STR *out = list_shift(g_netw->send_buf, N_STR)) {
        NETW_MSG *ack = make_msg_from_str(out);
        int type = 0, seq = 0, id = 0, extra;
        double t;
        if (!ack || !get_int_from_msg(ack, &type) || type != 193 || !get_int_from_msg(ack, &seq) ||
            seq != g_client_send_seq || !get_int_from_msg(ack, &id) || get_int_from_msg(ack, &extra) ||
            !get_nb_from_msg(ack, &t))
            __builtin_trap();
        delete_msg(&ack);
        free_nstr_nolog(&out);
    }
    pthread_mutex_unlock(&g_netw->sendbolt);
    while (N_STR *kept = asset_fetch_take_deferred()) free_nstr_nolog(&kept);
    return 0;
}
