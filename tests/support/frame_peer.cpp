/* Raw-socket peer helpers: see frame_peer.h. */
#include "frame_peer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
}

bool wait_until(const std::function<bool()> &pred, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last look after the deadline catches a condition met during the final sleep, and tests
    // pred once even when ms is 0.
    return pred();
}

Bytes read_exact(int fd, size_t n, int ms) {
    Bytes out;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
        // Recomputed each round, so a peer trickling bytes cannot stretch the total wait past ms.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        unsigned char buf[65536];
        // Capped at what is still missing: bytes of a following frame stay in the socket for the
        // next read.
        size_t want = std::min(sizeof(buf), n - out.size());
        ssize_t r = recv(fd, buf, want, 0);
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

void write_all(int fd, const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t r = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        // A failed assertion returns from this function only; the caller carries on.
        ASSERT_GT(r, 0);
        off += (size_t)r;
    }
}

Bytes be32(uint32_t v) {
    return {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
            (unsigned char)v};
}

// The length word counts the payload alone: 3 bytes of payload give an 11-byte frame whose length
// word is 00 00 00 03.
Bytes frame(uint32_t word, const Bytes &payload) {
    Bytes f = be32(word);
    Bytes l = be32((uint32_t)payload.size());
    f.insert(f.end(), l.begin(), l.end());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes bytes_of(const N_STR *s) { return Bytes(s->data, s->data + s->written); }

N_STR *nstr_of(const Bytes &data) {
    // Empty data still asks for one byte, and written then becomes 0.
    N_STR *s = new_nstr(data.size() ? data.size() : 1);
    if (!data.empty()) memcpy(s->data, data.data(), data.size());
    s->written = data.size();
    return s;
}

Bytes compressible(size_t n) {
    Bytes b(n);
    // Runs of 16 equal letters cycle through a to d, so the pattern repeats every 64 bytes: index
    // 16 is 'b', index 64 is 'a' again.
    for (size_t i = 0; i < n; i++) b[i] = (unsigned char)('a' + (i / 16) % 4);
    return b;
}

Bytes random_bytes(size_t n) {
    // Seeded anew on each call, so equal sizes give equal bytes and a shorter result is a prefix
    // of a longer one.
    std::mt19937 rng(1234);
    Bytes b(n);
    for (auto &c : b) c = (unsigned char)rng();
    return b;
}
