/* Raw-socket peer helpers for tests that check the frame format byte by
 * byte: byte vectors, frames built by hand, exact reads with a deadline,
 * and a polling wait for conditions other threads make true. */
#ifndef VASKORO_TEST_FRAME_PEER_H
#define VASKORO_TEST_FRAME_PEER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "net_fixtures.h"
#include "vaskoro/n_str.h"

using Bytes = std::vector<unsigned char>;

/* Polls pred every 2 ms until it holds or ms pass; its last value. */
bool wait_until(const std::function<bool()> &pred, int ms = k_event_deadline_ms);

/* Exactly n bytes from fd, or fewer when the peer closes or ms pass. */
Bytes read_exact(int fd, size_t n, int ms = k_event_deadline_ms);

/* Writes all of b to fd (MSG_NOSIGNAL); a failed send fails the test. */
void write_all(int fd, const Bytes &b);

/* v as 4 big-endian bytes. */
Bytes be32(uint32_t v);

/* A frame: state word, length word, payload. */
Bytes frame(uint32_t word, const Bytes &payload);

/* The written bytes of s. */
Bytes bytes_of(const N_STR *s);

/* A new N_STR of exactly data (capacity data.size() + 1); the caller owns it. */
N_STR *nstr_of(const Bytes &data);

/* n bytes that compress well, and n pseudo-random bytes (fixed seed) that do
 * not. */
Bytes compressible(size_t n);
Bytes random_bytes(size_t n);

#endif
