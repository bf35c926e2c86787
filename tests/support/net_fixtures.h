/* Network test fixtures: connected loopback descriptors, and NETWORK records
 * built around one end of a socket pair without going through the open
 * calls. */
#ifndef VASKORO_TEST_NET_FIXTURES_H
#define VASKORO_TEST_NET_FIXTURES_H

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vaskoro/n_network.h"

/* Binds l to an ephemeral port on 127.0.0.1 and listens; *addr receives the
 * address to connect to. A failure fails the running test. */
void listen_loopback(int l, struct sockaddr_in *addr);

/* Two connected TCP loopback descriptors: fds[0] the connecting end, fds[1]
 * the accepted one; with nodelay, both have TCP_NODELAY set. A failure fails
 * the running test. The caller closes both. */
void tcp_pair(int fds[2], bool nodelay = true);

/* A fresh record around fd, its state left as made (NETW_EXITED). netw_close
 * closes fd with it; _netw_release_record leaves fd to the caller. NULL when
 * the record cannot be made. */
NETWORK *wrap_fd(int fd, size_t send_limit = SIZE_MAX, size_t recv_limit = SIZE_MAX);

/* The same, set running as a client, as an opened connection would be. */
NETWORK *adopt_fd(int fd, size_t send_limit = SIZE_MAX, size_t recv_limit = SIZE_MAX);

/* Our record, running as a client, on fds[0] of a TCP loopback pair whose
 * peer fds[1] never reads: a 4 KiB send buffer on ours, a 4 KiB receive
 * buffer on theirs and compression off, so a few KiB queued leave the send
 * thread in a send that never completes. A failure fails the running test
 * (NULL). The caller closes fds[1]; the record owns fds[0]. */
NETWORK *silent_peer_record(int fds[2]);

/* How long a test's wait for an event gives up after: only a safety net
 * against a hang, far above what the event takes even on a loaded machine
 * under the sanitizers, since every wait ends as soon as its event has
 * happened. */
const int k_event_deadline_ms = 60000;

/* How far past its own limit a bounded wait of the code under test may end
 * on a loaded machine under the sanitizers before a test calls it
 * unbounded. A check of "returned early" uses what the code logs instead. */
const double k_late_sec = 10.0;
const long long k_late_ms = 10000;

/* Seconds on the monotonic clock since t0. */
double seconds_since(std::chrono::steady_clock::time_point t0);
/* Whole milliseconds on the monotonic clock since t0. */
long long ms_since(std::chrono::steady_clock::time_point t0);

/* The local port of a bound IPv4 or IPv6 socket as text; "" when it has none. */
std::string local_port(int fd);

#endif
