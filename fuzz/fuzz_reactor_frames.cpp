/* Fuzz target: the reactor's frame reassembly, with no socket and no loop.
 * The first byte gives a number of cuts and the following bytes their
 * lengths; the rest is a byte stream fed to the read state machine in those
 * pieces (the last piece takes what is left). The payloads delivered must
 * equal those delivered when the same stream is fed in one piece, and so
 * must the way the stream ended; and what the unfinished payload holds
 * follows the bytes fed, never its length word. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_frame.h"
#include "vaskoro/n_reactor.h"

namespace {

const size_t k_max_input = 1 << 20;
const size_t k_max_cuts = 32;

struct Fed {
    int end;
    std::vector<std::string> payloads;
};

Fed feed(const std::vector<size_t> &cuts, const uint8_t *data, size_t size) {
    Fed out{N_REACTOR_FEED_MORE, {}};
    const long long held_before = netw_payload_pending_bytes();
    NETWORK *n = netw_new(SIZE_MAX, SIZE_MAX);
    if (!n) abort();
    size_t off = 0;
    for (size_t i = 0; i <= cuts.size() && off <= size && out.end == N_REACTOR_FEED_MORE; i++) {
        size_t len = i < cuts.size() ? cuts[i] : size - off;
        if (len > size - off) len = size - off;
        out.end = n_reactor_feed(NULL, n, (const char *)data + off, len);
        off += len;
        /* a payload holds at most one first step or twice its bytes: never
         * what its length word declares */
        const long long held = netw_payload_pending_bytes() - held_before;
        if (held > (long long)(NETW_RECV_AHEAD_SIZE + 2 * off + 1)) abort();
    }
    N_STR *m;
    while ((m = netw_get_msg(n)) != NULL) {
        out.payloads.emplace_back(m->data, m->written);
        free_nstr(&m);
    }
    n_reactor_reset_io_state(n);
    netw_close(&n);
    return out;
}

}  // namespace

/* A length word reserves only the bytes that follow it, but a compressed
 * payload's size header (up to 256 MiB) is allocated when it is restored;
 * refusing large blocks keeps those inputs cheap and drives that
 * allocation-failure path. */
extern "C" const char *__asan_default_options() {
    return "max_allocation_size_mb=64:allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (set_log_level(LOG_EMERG), true);
    (void)quiet;
    if (size < 1) return 0;
    if (size > k_max_input) size = k_max_input;
    size_t ncuts = data[0] % (k_max_cuts + 1);
    if (size < 1 + ncuts) return 0;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < ncuts; i++) cuts.push_back(data[1 + i]);
    const uint8_t *stream = data + 1 + ncuts;
    size_t len = size - 1 - ncuts;

    Fed pieces = feed(cuts, stream, len);
    Fed whole = feed({}, stream, len);
    if (pieces.end != whole.end || pieces.payloads != whole.payloads) abort();
    return 0;
}
