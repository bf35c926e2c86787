// The threaded connection engine over 127.0.0.1 against ENet (reliable
// packets on channel 0, both hosts serviced in one poll loop) and a plain
// blocking TCP ping-pong with a 4-byte length prefix, TCP_NODELAY on every
// TCP socket. Per payload size: one-way stream (fixed count, the receiver
// acknowledging the last one) in messages/s and MB/s, and round trip median
// and p99. Prints engine/TCP and engine/ENet ratios. The TLS rows put the
// engine over TLS against a plain OpenSSL blocking loop with the same framing
// on the same kind of loopback pair (self-signed P-256 certificate made at
// start, TLS 1.3, no verification).
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_ssl.h"

namespace {

using Clock = std::chrono::steady_clock;

// The decimal form of each size is the second half of the keys in g_results, and the ratio tables
// walk this same array to find their rows.
const size_t kSizes[] = {32, 512, 8192};
// Messages per one-way stream and exchanges per round-trip series, by size:
// enough for stable figures, small enough to keep the whole run short.
size_t stream_count(size_t size) { return size >= 8192 ? 3000 : 10000; }
const int kRoundTrips = 1000;
// The compressed row costs far more per message (zlib both ways).
const size_t kZlibStream = 800;
const int kZlibRoundTrips = 300;

// All figures start at zero, and a run whose connection could not be opened returns them that way.
struct Result {
    double msgs_per_s = 0, mb_per_s = 0, rtt_median_us = 0, rtt_p99_us = 0;
};
// Filled by record() while the benchmarks run and read by main() afterwards. Looking up a missing
// key with [] adds a zero Result, which is what the ratio tables get for a benchmark that was
// filtered out.
std::map<std::string, Result> g_results;  // "engine/512" -> figures

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Sorts the samples in place and picks by index, so us must not be empty. With 1000 samples the
// median is us[500] and p99 is us[990]; with the 300 of the compressed row they are us[150] and
// us[297].
void finish_rtt(std::vector<double> &us, Result &r) {
    std::sort(us.begin(), us.end());
    r.rtt_median_us = us[us.size() / 2];
    r.rtt_p99_us = us[(us.size() * 99) / 100];
}

// Counts payload bytes only, without framing, and a megabyte is 1e6 bytes. For example 10000
// messages of 512 bytes in 0.5 s give 20000 messages/s and 10.24 MB/s.
void finish_stream(size_t count, size_t size, double secs, Result &r) {
    r.msgs_per_s = (double)count / secs;
    r.mb_per_s = (double)count * (double)size / secs / 1e6;
}

std::vector<char> payload_bytes(size_t size, bool compressible) {
    std::vector<char> b(size);
    // Fixed start value of a xorshift generator, so each run sends the same bytes. It must not be
    // zero, because xorshift never leaves a zero state.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; i++) {
        if (compressible) {
            // Runs of 32 equal letters from 'a' to 'h', so the pattern repeats every 256 bytes and
            // deflate finds long matches.
            b[i] = (char)('a' + (i / 32) % 8);
        } else {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[i] = (char)x;
        }
    }
    return b;
}

void nodelay(int fd) {
    // Without this, Nagle's algorithm may hold a small segment back until earlier data is
    // acknowledged, and the round trips would measure that wait.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// A connected loopback TCP pair with TCP_NODELAY.
bool tcp_pair(int fds[2]) {
    // The address asks for port 0, so the system picks a free one; getsockname writes it back into
    // a, which the connect below then uses.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    if (l < 0 || bind(l, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (struct sockaddr *)&a, &alen) != 0)
        return false;
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    // The listen backlog completes the connection before accept is called, so one thread can play
    // both ends without blocking.
    if (connect(fds[0], (struct sockaddr *)&a, sizeof(a)) != 0) return false;
    fds[1] = accept(l, NULL, NULL);
    // Only one connection is wanted; closing the listener does not touch the accepted socket.
    close(l);
    if (fds[1] < 0) return false;
    nodelay(fds[0]);
    nodelay(fds[1]);
    return true;
}

// A self-signed P-256 certificate for the TLS rows, made once.
struct SelfSigned {
    // Shared by every TlsEnds. A context takes its own references to the key and the certificate,
    // so freeing a context leaves these two usable for the next run.
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    SelfSigned() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert) return;
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // Valid for 3600 seconds from its creation.
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"bench", -1, -1, 0);
        // Issuer equal to subject is what makes the certificate self-signed. The signature covers
        // all the fields set above, so signing has to be the last step.
        X509_set_issuer_name(cert, name);
        if (X509_sign(cert, key, EVP_sha256()) == 0) {
            X509_free(cert);
            // A null cert is how TlsEnds::open() learns that no certificate could be made.
            cert = nullptr;
        }
    }
};

const SelfSigned &self_signed() {
    // A function-local static is built on the first call only, so runs without TLS never generate
    // a key.
    static const SelfSigned made;
    return made;
}

// Both ends of a TLS session over a loopback TCP pair: [0] the client, [1]
// the server, each with its own context.
struct TlsEnds {
    // -1 and nullptr mean "nothing to release". The destructor relies on that both after an open()
    // that stopped halfway and after give() has passed an end on.
    int fds[2] = {-1, -1};
    SSL_CTX *ctx[2] = {nullptr, nullptr};
    SSL *ssl[2] = {nullptr, nullptr};
    bool open() {
        const SelfSigned &ss = self_signed();
        if (!ss.cert || !tcp_pair(fds)) return false;
        ctx[0] = SSL_CTX_new(TLS_client_method());
        ctx[1] = SSL_CTX_new(TLS_server_method());
        if (!ctx[0] || !ctx[1] || SSL_CTX_use_certificate(ctx[1], ss.cert) != 1 ||
            SSL_CTX_use_PrivateKey(ctx[1], ss.key) != 1)
            return false;
        // No authority the client knows has issued this certificate, so a verifying client would
        // refuse the handshake.
        SSL_CTX_set_verify(ctx[0], SSL_VERIFY_NONE, NULL);
        for (int i = 0; i < 2; i++) {
            ssl[i] = SSL_new(ctx[i]);
            if (!ssl[i]) return false;
            SSL_set_fd(ssl[i], fds[i]);
        }
        int srv = 0;
        // Both handshake calls block until the other end answers, so the server needs a thread of
        // its own. srv may be read only after the join.
        std::thread t([&] { srv = SSL_accept(ssl[1]); });
        int cli = SSL_connect(ssl[0]);
        t.join();
        return srv == 1 && cli == 1;
    }
    // Hands end i (socket, session, context) over to a record.
    void give(int i, NETWORK *n) {
        n->link.sock = fds[i];
        n->ssl = ssl[i];
        n->ctx = ctx[i];
        n->crypto_algo = NETW_ENCRYPT_OPENSSL;
        // Points the record's four transfer functions at their TLS variants, so its traffic goes
        // through the session instead of the bare socket.
        n->send_data = &send_ssl_data;
        n->recv_data = &recv_ssl_data;
        n->send_data_once = &send_ssl_data_once;
        n->recv_data_once = &recv_ssl_data_once;
        // The record owns the socket, session and context from here on; clearing them keeps the
        // destructor from releasing them a second time.
        fds[i] = -1;
        ssl[i] = nullptr;
        ctx[i] = nullptr;
    }
    ~TlsEnds() {
        for (int i = 0; i < 2; i++) {
            // SSL_set_fd does not make the session the owner of the descriptor, so the socket has
            // to be closed separately, after the session that uses it.
            if (ssl[i]) SSL_free(ssl[i]);
            if (ctx[i]) SSL_CTX_free(ctx[i]);
            if (fds[i] >= 0) close(fds[i]);
        }
    }
};

// ---------------- (a) the engine ----------------

N_STR *make_msg(const std::vector<char> &bytes) {
    N_STR *s = new_nstr(bytes.size());
    memcpy(s->data, bytes.data(), bytes.size());
    // memcpy does not touch the string's own length, so written has to be set by hand.
    s->written = bytes.size();
    return s;
}

// Waits for the next payload by polling, as the client's main loop does.
N_STR *poll_msg(NETWORK *n) {
    // Has no time limit: it returns only once a payload is there. The yield gives the engine's
    // threads a chance to run between two polls.
    for (;;) {
        N_STR *m = netw_get_msg(n);
        if (m) return m;
        std::this_thread::yield();
    }
}

// Waits for the next payload with netw_wait_msg and a 1 ms refresh.
N_STR *wait_msg(NETWORK *n) {
    for (;;) {
        // A null result only means that nothing came within this wait, so the loop asks again.
        N_STR *m = netw_wait_msg(n, 1000, 0);
        if (m) return m;
    }
}

struct EnginePair {
    NETWORK *client = nullptr, *server = nullptr;
    bool open(int mode, bool tls) {
        client = netw_new(SIZE_MAX, SIZE_MAX);
        server = netw_new(SIZE_MAX, SIZE_MAX);
        if (tls) {
            // Local on purpose: after the two give() calls its destructor finds nothing to
            // release, and if open() fails it cleans up whatever had been made.
            TlsEnds ends;
            if (!ends.open()) return false;
            ends.give(0, client);
            ends.give(1, server);
        } else {
            int fds[2];
            if (!tcp_pair(fds)) return false;
            // The record gets an already connected socket, so the engine's own connection setup is
            // not part of the benchmark.
            client->link.sock = fds[0];
            server->link.sock = fds[1];
        }
        // State, role and compression mode are all set before the engine threads start, and both
        // ends get the same mode.
        netw_set(client, NETW_RUN | NETW_CLIENT);
        netw_set(server, NETW_RUN | NETW_SERVER);
        netw_set_compression_mode(client, mode);
        netw_set_compression_mode(server, mode);
        return netw_start_thr_engine(client) && netw_start_thr_engine(server);
    }
    ~EnginePair() {
        // together: a TLS end waits for its peer's close_notify
        std::thread other([this] { netw_close(&server); });
        netw_close(&client);
        other.join();
    }
};

// pause: send_queue_consecutive_wait of both ends (the default 0 still
// sleeps after every frame; -1 skips the call).
// next: how the application takes each payload (poll_msg or wait_msg).
Result run_engine(size_t size, int mode, bool compressible, int pause, bool tls = false,
                  N_STR *(*next)(NETWORK *) = &poll_msg) {
    // Returned with all zeros if the pair cannot be opened.
    Result r;
    EnginePair p;
    if (!p.open(mode, tls)) return r;
    netw_setsockopt(p.client, NETW_SOCKOPT_SEND_QUEUE_WAIT, pause);
    netw_setsockopt(p.server, NETW_SOCKOPT_SEND_QUEUE_WAIT, pause);
    const std::vector<char> bytes = payload_bytes(size, compressible);
    const std::vector<char> ack(1, 'k');
    // Any compression mode switches to the shorter counts: 8192-byte payloads are streamed 800
    // times instead of 3000, with 300 round trips instead of 1000.
    size_t count = mode ? kZlibStream : stream_count(size);
    const int round_trips = mode ? kZlibRoundTrips : kRoundTrips;

    // one-way stream: the far side counts and acknowledges the last one
    std::thread far([&] {
        for (size_t i = 0; i < count; i++) {
            N_STR *m = next(p.server);
            free_nstr(&m);
        }
        netw_add_msg(p.server, make_msg(ack));
    });
    // The clock covers queueing the messages, their transfer and the return of the
    // acknowledgement. netw_add_msg returning does not show that a message has arrived, so timing
    // the loop alone would prove nothing.
    auto t0 = Clock::now();
    for (size_t i = 0; i < count; i++) netw_add_msg(p.client, make_msg(bytes));
    // The server sends nothing but the acknowledgement in this phase, so the first payload to
    // reach the client means that the whole stream was received.
    N_STR *a = next(p.client);
    auto t1 = Clock::now();
    free_nstr(&a);
    // Must end before the echo thread starts, since both take payloads from p.server and would
    // steal them from each other.
    far.join();
    finish_stream(count, size, seconds(t0, t1), r);

    // round trips: the far side echoes from a polling thread
    std::thread echo([&] {
        // Queues the very string it received, so the echo adds no copy and has nothing to free.
        for (int i = 0; i < round_trips; i++) netw_add_msg(p.server, next(p.server));
    });
    std::vector<double> us;
    for (int i = 0; i < round_trips; i++) {
        // Each sample includes building the message, but not freeing the reply, because the clock
        // is read before free_nstr.
        auto s = Clock::now();
        netw_add_msg(p.client, make_msg(bytes));
        N_STR *m = next(p.client);
        us.push_back(seconds(s, Clock::now()) * 1e6);
        free_nstr(&m);
    }
    echo.join();
    finish_rtt(us, r);
    return r;
}

// ---------------- (c) plain blocking TCP ----------------

bool write_all(int fd, const char *b, size_t n) {
    while (n) {
        // send may accept only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        b += w;
        n -= (size_t)w;
    }
    return true;
}

bool read_all(int fd, char *b, size_t n) {
    while (n) {
        // recv returns whatever has arrived, often less than asked for; 0 means that the peer has
        // closed, and it ends the read as an error does.
        ssize_t r = recv(fd, b, n, 0);
        if (r <= 0) return false;
        b += r;
        n -= (size_t)r;
    }
    return true;
}

// One message: 4-byte big-endian length, then the bytes, in one write.
bool tcp_send(int fd, const std::vector<char> &bytes, std::vector<char> &scratch) {
    // The caller keeps scratch between calls, so its memory is reused. A payload of 512 bytes
    // becomes 516 on the wire, starting with 00 00 02 00.
    scratch.resize(bytes.size() + 4);
    uint32_t len = htonl((uint32_t)bytes.size());
    memcpy(scratch.data(), &len, 4);
    memcpy(scratch.data() + 4, bytes.data(), bytes.size());
    return write_all(fd, scratch.data(), scratch.size());
}

bool tcp_recv(int fd, std::vector<char> &out) {
    uint32_t len;
    if (!read_all(fd, (char *)&len, 4)) return false;
    // The prefix alone fixes how much is read next, so sender and receiver stay in step only if
    // each message is read to its end.
    out.resize(ntohl(len));
    return read_all(fd, out.data(), out.size());
}

Result run_tcp(size_t size) {
    Result r;
    int fds[2];
    if (!tcp_pair(fds)) return r;
    const std::vector<char> bytes = payload_bytes(size, false);
    const std::vector<char> ack(1, 'k');
    size_t count = stream_count(size);

    // Mirrors the main thread step by step: count receives, one acknowledgement, then kRoundTrips
    // echoes. Both sides must use the same counts, or one of them blocks in recv.
    std::thread far([&] {
        std::vector<char> in, scratch;
        for (size_t i = 0; i < count; i++) tcp_recv(fds[1], in);
        tcp_send(fds[1], ack, scratch);
        for (int i = 0; i < kRoundTrips; i++) {
            tcp_recv(fds[1], in);
            tcp_send(fds[1], in, scratch);
        }
    });
    std::vector<char> in, scratch;
    auto t0 = Clock::now();
    // The sends block once the socket buffers are full, so the far thread has to be reading
    // already.
    for (size_t i = 0; i < count; i++) tcp_send(fds[0], bytes, scratch);
    // Waits for the one-byte acknowledgement, so the measured time ends with the last message
    // received and not merely handed to the kernel.
    tcp_recv(fds[0], in);
    finish_stream(count, size, seconds(t0, Clock::now()), r);

    std::vector<double> us;
    for (int i = 0; i < kRoundTrips; i++) {
        auto s = Clock::now();
        tcp_send(fds[0], bytes, scratch);
        tcp_recv(fds[0], in);
        us.push_back(seconds(s, Clock::now()) * 1e6);
    }
    // The far thread uses fds[1], so it has to finish before the descriptors are closed.
    far.join();
    finish_rtt(us, r);
    close(fds[0]);
    close(fds[1]);
    return r;
}

// ---------------- (d) plain blocking OpenSSL ----------------

bool ssl_write_all(SSL *ssl, const char *b, size_t n) {
    while (n) {
        int w = SSL_write(ssl, b, (int)n);
        if (w <= 0) return false;
        b += w;
        n -= (size_t)w;
    }
    return true;
}

bool ssl_read_all(SSL *ssl, char *b, size_t n) {
    while (n) {
        // SSL_read hands out data from one TLS record at a time, at most 16384 bytes, so a longer
        // message takes several turns. The largest frame here, 8192 + 4 = 8196 bytes, fits into
        // one.
        int r = SSL_read(ssl, b, (int)n);
        if (r <= 0) return false;
        b += r;
        n -= (size_t)r;
    }
    return true;
}

// The same framing as the TCP loop: length and bytes in one write.
bool ssl_send(SSL *ssl, const std::vector<char> &bytes, std::vector<char> &scratch) {
    scratch.resize(bytes.size() + 4);
    uint32_t len = htonl((uint32_t)bytes.size());
    memcpy(scratch.data(), &len, 4);
    memcpy(scratch.data() + 4, bytes.data(), bytes.size());
    return ssl_write_all(ssl, scratch.data(), scratch.size());
}

bool ssl_recv(SSL *ssl, std::vector<char> &out) {
    uint32_t len;
    if (!ssl_read_all(ssl, (char *)&len, 4)) return false;
    out.resize(ntohl(len));
    return ssl_read_all(ssl, out.data(), out.size());
}

Result run_tls(size_t size) {
    Result r;
    TlsEnds ends;
    if (!ends.open()) return r;
    const std::vector<char> bytes = payload_bytes(size, false);
    const std::vector<char> ack(1, 'k');
    size_t count = stream_count(size);

    // Same sequence as in run_tcp, so the two rows differ by the cost of TLS alone. Each session
    // is used by one thread only: ssl[1] here, ssl[0] in the main thread.
    std::thread far([&] {
        std::vector<char> in, scratch;
        for (size_t i = 0; i < count; i++) ssl_recv(ends.ssl[1], in);
        ssl_send(ends.ssl[1], ack, scratch);
        for (int i = 0; i < kRoundTrips; i++) {
            ssl_recv(ends.ssl[1], in);
            ssl_send(ends.ssl[1], in, scratch);
        }
    });
    std::vector<char> in, scratch;
    auto t0 = Clock::now();
    for (size_t i = 0; i < count; i++) ssl_send(ends.ssl[0], bytes, scratch);
    ssl_recv(ends.ssl[0], in);
    finish_stream(count, size, seconds(t0, Clock::now()), r);

    std::vector<double> us;
    for (int i = 0; i < kRoundTrips; i++) {
        auto s = Clock::now();
        ssl_send(ends.ssl[0], bytes, scratch);
        ssl_recv(ends.ssl[0], in);
        us.push_back(seconds(s, Clock::now()) * 1e6);
    }
    // Must come before the return, because the destructor of ends frees the session this thread
    // works with.
    far.join();
    finish_rtt(us, r);
    return r;
}

// ---------------- (b) ENet ----------------

struct EnetPair {
    ENetHost *server = nullptr, *client = nullptr;
    ENetPeer *to_server = nullptr, *to_client = nullptr;

    bool open() {
        ENetAddress addr;
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = 0;
        // One peer, one channel and no bandwidth limit in either direction, as for the client host
        // below.
        server = enet_host_create(&addr, 1, 1, 0, 0);
        client = enet_host_create(NULL, 1, 1, 0, 0);
        if (!server || !client) return false;
        // learn the port the system gave the server
        struct sockaddr_in sin;
        socklen_t sl = sizeof(sin);
        getsockname(server->socket, (struct sockaddr *)&sin, &sl);
        // ENet keeps ports in host byte order, while the socket address holds network order.
        addr.port = ntohs(sin.sin_port);
        // Only starts the handshake. It advances while both hosts are serviced, which the loop
        // below does in turn.
        to_server = enet_host_connect(client, &addr, 1, 0);
        auto end = Clock::now() + std::chrono::seconds(3);
        bool up = false;
        // Both ends must report the connection: the client to know it may send, the server because
        // its event is the only source of the to_client peer needed for replies. Gives up after 3
        // seconds.
        while (Clock::now() < end && !(up && to_client)) {
            ENetEvent ev;
            while (enet_host_service(client, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_CONNECT) up = true;
            while (enet_host_service(server, &ev, 0) > 0)
                if (ev.type == ENET_EVENT_TYPE_CONNECT) to_client = ev.peer;
        }
        return up && to_client;
    }
    ~EnetPair() {
        // Destroying a host also frees its peers, so to_server and to_client need no release of
        // their own.
        if (client) enet_host_destroy(client);
        if (server) enet_host_destroy(server);
    }
    // Services both hosts once; counts received packets per side.
    void pump(size_t &at_server, size_t &at_client) {
        ENetEvent ev;
        // A timeout of 0 never waits; the loop takes events until none are left. Servicing also
        // sends queued packets and acknowledgements, so nothing moves between the hosts without
        // it.
        while (enet_host_service(server, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                at_server++;
                // A received packet belongs to the application and has to be destroyed here.
                enet_packet_destroy(ev.packet);
            }
        }
        while (enet_host_service(client, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                at_client++;
                enet_packet_destroy(ev.packet);
            }
        }
    }
};

void enet_send(ENetPeer *peer, const std::vector<char> &bytes) {
    // The packet holds its own copy of the bytes, so one payload vector serves every send. The
    // call only queues; the data leaves when the host is next serviced.
    enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
}

Result run_enet(size_t size) {
    Result r;
    EnetPair p;
    if (!p.open()) return r;
    const std::vector<char> bytes = payload_bytes(size, false);
    const std::vector<char> ack(1, 'k');
    size_t count = stream_count(size);

    // Running totals for the whole run, never reset: the stream phase compares them with fixed
    // values, the round trips with a snapshot.
    size_t at_server = 0, at_client = 0;
    auto t0 = Clock::now();
    for (size_t i = 0; i < count; i++) enet_send(p.to_server, bytes);
    bool acked = false;
    auto give_up = t0 + std::chrono::seconds(10);
    while (at_client == 0 && Clock::now() < give_up) {
        p.pump(at_server, at_client);
        // Sends the acknowledgement once, when the last message is in; without the flag each
        // further turn of the loop would send another.
        if (at_server == count && !acked) {
            enet_send(p.to_client, ack);
            acked = true;
        }
    }
    finish_stream(count, size, seconds(t0, Clock::now()), r);

    std::vector<double> us;
    for (int i = 0; i < kRoundTrips; i++) {
        // Snapshots of the totals; a counter moving past its snapshot marks the arrival of this
        // exchange's packet.
        size_t s0 = at_server, c0 = at_client;
        auto s = Clock::now();
        enet_send(p.to_server, bytes);
        // One limit of 5 seconds covers both directions of the exchange.
        auto limit = s + std::chrono::seconds(5);
        while (at_server == s0 && Clock::now() < limit) p.pump(at_server, at_client);
        enet_send(p.to_client, bytes);
        while (at_client == c0 && Clock::now() < limit) p.pump(at_server, at_client);
        us.push_back(seconds(s, Clock::now()) * 1e6);
    }
    finish_rtt(us, r);
    return r;
}

// ---------------- registration and report ----------------

void record(benchmark::State &state, const std::string &key, Result (*run)(size_t), size_t size) {
    Result r;
    // Each benchmark is registered with a single iteration, so run() is called once and its own
    // internal timing supplies the figures.
    for (auto _ : state) r = run(size);
    g_results[key] = r;
    state.counters["msgs/s"] = r.msgs_per_s;
    state.counters["MB/s"] = r.mb_per_s;
    state.counters["rtt_med_us"] = r.rtt_median_us;
    state.counters["rtt_p99_us"] = r.rtt_p99_us;
}

// These wrappers fix the engine's options, so that each variant has the plain size-to-Result
// signature record() expects.
Result engine_plain(size_t size) { return run_engine(size, 0, false, 0); }
Result engine_nopause(size_t size) { return run_engine(size, 0, false, -1); }
Result engine_zlib(size_t size) { return run_engine(size, 1, true, 0); }
Result engine_tls(size_t size) { return run_engine(size, 0, false, 0, true); }
Result engine_wait(size_t size) { return run_engine(size, 0, false, 0, false, &wait_msg); }

void register_all() {
    for (size_t size : kSizes) {
        std::string sz = std::to_string(size);
        // The lambda runs only after this loop has ended, so it captures size and sz by value. One
        // iteration is enough, since a run already repeats thousands of messages itself.
        benchmark::RegisterBenchmark(("engine/" + sz).c_str(), [size, sz](benchmark::State &st) {
            record(st, "engine/" + sz, &engine_plain, size);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("engine_nopause/" + sz).c_str(), [size, sz](benchmark::State &st) {
            record(st, "engine_nopause/" + sz, &engine_nopause, size);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("engine_wait/" + sz).c_str(), [size, sz](benchmark::State &st) {
            record(st, "engine_wait/" + sz, &engine_wait, size);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tcp/" + sz).c_str(), [size, sz](benchmark::State &st) {
            record(st, "tcp/" + sz, &run_tcp, size);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("enet/" + sz).c_str(), [size, sz](benchmark::State &st) {
            record(st, "enet/" + sz, &run_enet, size);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("engine_tls/" + sz).c_str(), [size, sz](benchmark::State &st) {
            record(st, "engine_tls/" + sz, &engine_tls, size);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tls/" + sz).c_str(), [size, sz](benchmark::State &st) {
            record(st, "tls/" + sz, &run_tls, size);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("engine_zlib_compressible/8192", [](benchmark::State &st) {
        // The key is shorter than the registered name, so the result table shows this row as
        // engine_zlib/8192.
        record(st, "engine_zlib/8192", &engine_zlib, 8192);
    })->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
    if (enet_initialize() != 0) {
        std::fprintf(stderr, "ENet could not be initialised\n");
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each EnetPair lives inside its run, so all hosts are gone by the time the library is shut
    // down.
    enet_deinitialize();

    std::printf("\n%-22s %12s %10s %12s %12s\n", "row", "msgs/s", "MB/s", "rtt med us", "rtt p99 us");
    // The map is ordered, so the rows come out sorted by name. It is printed before the ratio
    // tables, whose lookups may add empty entries.
    for (auto &[k, r] : g_results)
        std::printf("%-22s %12.0f %10.1f %12.1f %12.1f\n", k.c_str(), r.msgs_per_s, r.mb_per_s,
                    r.rtt_median_us, r.rtt_p99_us);
    std::printf("\nengine = defaults with compression off (send_queue_consecutive_wait 0);\n"
                "engine_nopause = send_queue_consecutive_wait -1; engine_zlib = default zlib on\n"
                "compressible payloads; engine_tls = engine over TLS, tls = blocking OpenSSL loop;\n"
                "engine_wait = engine with payloads taken by netw_wait_msg (1 ms refresh).\n");
    std::printf("\nratios (throughput: above 1 = engine faster; rtt: above 1 = engine slower)\n");
    std::printf("%-6s %14s %14s %14s %14s\n", "size", "thru eng/TCP", "thru eng/ENet", "rtt eng/TCP",
                "rtt eng/ENet");
    /* One row per size: the engine row named `engine` against TCP and ENet. */
    auto ratio_rows = [](const char *engine) {
        for (size_t size : kSizes) {
            std::string sz = std::to_string(size);
            // Each lookup may insert an entry, but insertion into a std::map leaves earlier
            // references valid, so e, t and n can be held together.
            const Result &e = g_results[std::string(engine) + "/" + sz], &t = g_results["tcp/" + sz],
                         &n = g_results["enet/" + sz];
            std::printf("%-6s %14.2f %14.2f %14.2f %14.2f\n", sz.c_str(),
                        bench::ratio_of(e.msgs_per_s, t.msgs_per_s), bench::ratio_of(e.msgs_per_s, n.msgs_per_s),
                        bench::ratio_of(e.rtt_median_us, t.rtt_median_us),
                        bench::ratio_of(e.rtt_median_us, n.rtt_median_us));
        }
    };
    ratio_rows("engine");
    std::printf("same, engine_nopause:\n");
    ratio_rows("engine_nopause");
    std::printf("same, engine_wait:\n");
    ratio_rows("engine_wait");
    std::printf("\nTLS (engine_tls against the blocking OpenSSL loop)\n%-6s %14s %14s\n", "size",
                "thru eng/TLS", "rtt eng/TLS");
    for (size_t size : kSizes) {
        std::string sz = std::to_string(size);
        // TLS rows are compared only with each other; both sides bear the cost of encryption, so
        // the ratio shows what the engine itself adds.
        const Result &e = g_results["engine_tls/" + sz], &t = g_results["tls/" + sz];
        std::printf("%-6s %14.2f %14.2f\n", sz.c_str(), bench::ratio_of(e.msgs_per_s, t.msgs_per_s),
                    bench::ratio_of(e.rtt_median_us, t.rtt_median_us));
    }
    return 0;
}
