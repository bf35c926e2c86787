/* Fuzz target: the engine's frame reader fed arbitrary bytes through a
 * socket pair (state word, quit word, length cap, zlib and LZ4 payloads),
 * one frame at a time until it stops, without starting any thread of the
 * engine. */
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "vaskoro/n_network_engine.h"

namespace {
/* Inputs are cut here: the reader's behaviour does not depend on more. */
const size_t k_max_input = 1 << 20;
}  // namespace

/* A length word up to 1 GiB makes the reader allocate that much up front;
 * cheap untouched pages normally, but the sanitizer's bookkeeping makes each
 * such input cost most of a second. Refusing large blocks instead keeps the
 * fuzzer fast and drives the reader's allocation-failure path. */
extern "C" const char *__asan_default_options() {
    return "max_allocation_size_mb=64:allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > k_max_input) size = k_max_input;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    NETWORK *netw = netw_new(SIZE_MAX, SIZE_MAX);
    if (!netw) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    netw->link.sock = fds[0];
    netw_set(netw, NETW_RUN | NETW_CLIENT);

    /* the peer writes everything then closes, so the reader ends on the
     * end of stream at the latest */
    std::thread writer([&] {
        size_t off = 0;
        while (off < size) {
            ssize_t r = send(fds[1], data + off, size - off, MSG_NOSIGNAL);
            if (r <= 0) break;
            off += (size_t)r;
        }
        close(fds[1]);
    });
    for (;;) {
        N_STR *payload = NULL;
        int code = netw_read_frame(netw, &payload);
        if (code != NETW_FRAME_OK) break;
        free_nstr(&payload);
    }
    /* unblocks a writer whose reader stopped early */
    shutdown(fds[0], SHUT_RDWR);
    writer.join();
    netw_close(&netw);
    return 0;
}
