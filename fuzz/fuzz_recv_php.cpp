/* Fuzz target: recv_php_ex on arbitrary bytes through a socket pair. The
 * first byte picks max_size (0 = no limit, else byte x 64), the rest is
 * written whole, then the writing side is shut down; frames are read until
 * one fails. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "vaskoro/n_network_php.h"

namespace {
/* Inputs are cut here: the parser's behaviour does not depend on more. */
const size_t k_max_input = 1 << 18;
}  // namespace

/* Ten digits declare up to 10 GB when no limit is set, but the payload's
 * buffer grows only with the bytes that arrive (here at most twice the
 * input): a block above 64 MiB can only come from a declared size being
 * reserved, and is reported as a crash. */
extern "C" const char *__asan_default_options() { return "max_allocation_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    if (size > k_max_input) size = k_max_input;
    size_t max_size = (size_t)data[0] * 64;
    data++;
    size--;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    std::thread writer([&] {
        size_t off = 0;
        while (off < size) {
            ssize_t r = send(fds[1], data + off, size - off, MSG_NOSIGNAL);
            if (r <= 0) break;
            off += (size_t)r;
        }
        shutdown(fds[1], SHUT_WR);
    });
    char *buf = NULL;
    int code = 0;
    while (recv_php_ex(fds[0], &code, &buf, max_size) >= 0) {
    }
    free(buf);
    /* unblocks a writer whose reader stopped early */
    shutdown(fds[0], SHUT_RDWR);
    writer.join();
    close(fds[0]);
    close(fds[1]);
    return 0;
}
