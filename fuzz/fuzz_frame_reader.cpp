/* Fuzz target: the engine's frame reader fed arbitrary bytes through a
 * socket pair (state word, quit word, length cap, zlib and LZ4 payloads),
 * one frame at a time until it stops, without starting any thread of the
 * engine. The size headers of compressed payloads are folded first
 * (declared_size.h); length words stay as they are, since the reader
 * reserves only the bytes that arrive. */
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "declared_size.h"
#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"

namespace {
/* Inputs are cut here: the reader's behaviour does not depend on more. */
const size_t k_max_input = 1 << 20;
}  // namespace

/* Compressed-payload headers above 64 MiB (up to the decompressor's
 * ceiling of 256 MiB) stay as they are and meet this refusal, which drives
 * the decompression's allocation-failure path cheaply; smaller large sizes
 * are folded by fold_frames. */
const uint32_t k_allocation_cap = 64u << 20;
extern "C" const char *__asan_default_options() {
    return "max_allocation_size_mb=64:allocator_may_return_null=1";
}

/* Walks the frames as the reader will (state word, length word, payload)
 * and folds the size header of each compressed payload, as declared_size.h
 * explains. The walk stops where the reader stops: at the quit word, a
 * length over the frame cap, or the end of the input. */
static void fold_frames(uint8_t *p, size_t size) {
    size_t off = 0;
    while (size - off >= 8) {
        const uint32_t state = n_get_be32(p + off);
        if (state == NETW_EXIT_ASKED) return;
        const uint32_t length = n_get_be32(p + off + 4);
        if (length > NETW_MSG_MAX_FRAME_SIZE) return;
        off += 8;
        if ((state & (NETW_COMPRESSED_LZ4 | NETW_COMPRESSED_ZLIB)) && length >= 4 && size - off >= 4)
            fuzz::fold_declared_size(p + off, k_allocation_cap);
        if (size - off <= length) return;
        off += length;
    }
}

/* Hands the peer's bytes to its end of the pair, then closes it so the reader
 * ends on the end of stream at the latest. What the socket buffer takes at
 * once goes in without waiting; only a larger input needs a thread to feed
 * the rest while the reader drains. Starting a thread for every input cost
 * more than the frames it carried (each new thread sets up its sanitizer
 * stacks), so most inputs now run on this thread alone. */
static std::thread feed_peer(int peer, const uint8_t *data, size_t size) {
    size_t off = 0;
    while (off < size) {
        ssize_t r = send(peer, data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r <= 0) break;
        off += (size_t)r;
    }
    if (off == size) {
        close(peer);
        return std::thread();
    }
    return std::thread([peer, data, size, off]() mutable {
        while (off < size) {
            ssize_t r = send(peer, data + off, size - off, MSG_NOSIGNAL);
            if (r <= 0) break;
            off += (size_t)r;
        }
        close(peer);
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > k_max_input) size = k_max_input;
    std::vector<uint8_t> bytes(data, data + size);
    fold_frames(bytes.data(), size);
    data = bytes.data();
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

    std::thread writer = feed_peer(fds[1], data, size);
    for (;;) {
        N_STR *payload = NULL;
        int code = netw_read_frame(netw, &payload);
        if (code != NETW_FRAME_OK) break;
        free_nstr(&payload);
    }
    /* unblocks a writer whose reader stopped early */
    shutdown(fds[0], SHUT_RDWR);
    if (writer.joinable()) writer.join();
    netw_close(&netw);
    return 0;
}
