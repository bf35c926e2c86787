/* The WebSocket frame functions against wslay's frame layer, and the client
 * on a loopback connection against the floor of the same bytes.
 * In memory: one masked frame of 125 bytes, 64 KiB and 1 MiB built
 * (n_ws_frame_build), found (n_ws_frame_parse) and unmasked (n_ws_unmask)
 * beside wslay_frame_send and wslay_frame_recv over memory callbacks (the
 * received payload copied out, as ours is unmasked into a buffer).
 * On loopback: a 64 KiB binary message sent with n_ws_send and its echo
 * read with n_ws_recv, against an echo thread of the bench, beside the same
 * 64 KiB moved each way by the connection's send_data / recv_data members
 * (the floor: no framing, no masking). Ratios are printed, never judged. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wslay/wslay.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "vaskoro/n_ws.h"

namespace {

// Both libraries mask with this key, so they do the same work on the same bytes.
const unsigned char KEY[4] = {0x37, 0xfa, 0x21, 0x3d};

// One shared 1 MiB block, as long as the largest message measured, so any shorter length can be
// read from its start. The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is
// 0, but byte 256 is 1.
const std::vector<unsigned char> &payload() {
    static std::vector<unsigned char> p = [] {
        std::vector<unsigned char> b(1 << 20);
        for (size_t i = 0; i < b.size(); i++) b[i] = (unsigned char)(i * 131u + (i >> 8));
        return b;
    }();
    return p;
}

/* ---------------- in memory ---------------- */

void BM_frame_ours(benchmark::State &state) {
    size_t len = (size_t)state.range(0);
    // Allocated before the loop, with room for the largest header, so the bench itself allocates
    // nothing while timed.
    std::vector<unsigned char> wire(len + N_WS_FRAME_HEADER_MAX), out(len);
    for (auto _ : state) {
        size_t n = n_ws_frame_build(1, N_WS_OPCODE_BINARY, 1, payload().data(), len, KEY, wire.data(), wire.size());
        N_WS_FRAME f;
        size_t used = 0;
        if (n_ws_frame_parse(wire.data(), n, &f, &used) != 1) state.SkipWithError("parse failed");
        // Unmasking into a second buffer also copies the payload, which matches the memcpy on the
        // wslay side.
        n_ws_unmask(out.data(), f.payload, (size_t)f.payload_len, f.mask);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts payload bytes once per iteration, without the header.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}

/* wslay's frame layer over one memory buffer: send appends, recv consumes. */
struct Memory {
    std::vector<uint8_t> buf;
    // Read position in buf; it does not pass the end, so the subtraction in mem_recv cannot wrap.
    size_t rpos = 0;
};

// Takes everything offered, so wslay sees no short write.
ssize_t mem_send(const uint8_t *data, size_t len, int, void *user) {
    Memory *m = static_cast<Memory *>(user);
    m->buf.insert(m->buf.end(), data, data + len);
    return (ssize_t)len;
}
ssize_t mem_recv(uint8_t *buf, size_t len, int, void *user) {
    Memory *m = static_cast<Memory *>(user);
    // Hands out at most what is left: with 10 bytes remaining and 4096 asked for, it gives 10, and
    // the next call returns -1.
    size_t n = std::min(len, m->buf.size() - m->rpos);
    if (n == 0) return -1;
    memcpy(buf, m->buf.data() + m->rpos, n);
    m->rpos += n;
    return (ssize_t)n;
}
int mem_mask(uint8_t *buf, size_t len, void *) {
    for (size_t i = 0; i < len; i++) buf[i] = KEY[i & 3];
    return 0;
}

void BM_frame_wslay(benchmark::State &state) {
    size_t len = (size_t)state.range(0);
    Memory mem;
    // A masked frame header is at most 2 + 8 + 4 = 14 bytes, so appending the frame does not
    // reallocate.
    mem.buf.reserve(len + 16);
    wslay_frame_callbacks cb = {mem_send, mem_recv, mem_mask};
    wslay_frame_context_ptr ctx = nullptr;
    wslay_frame_context_init(&ctx, &cb, &mem);
    std::vector<unsigned char> out(len);
    for (auto _ : state) {
        // clear keeps the capacity, so later iterations reuse the same memory.
        mem.buf.clear();
        mem.rpos = 0;
        // The fourth field is the length of the whole payload and stays fixed; the last two
        // describe the part still to be sent and move forward in the loop.
        wslay_frame_iocb iocb = {1, 0, WSLAY_BINARY_FRAME, len, 1, payload().data(), len};
        size_t sent = 0;
        // A call may take only part of the data: after 4096 of 65536 bytes, the next one offers
        // 61440 from offset 4096. An empty payload needs one call for its header, hence the extra
        // condition and the break below.
        while (sent < len || (len == 0 && sent == 0)) {
            ssize_t r = wslay_frame_send(ctx, &iocb);
            if (r < 0) {
                state.SkipWithError("wslay_frame_send failed");
                break;
            }
            sent += (size_t)r;
            iocb.data = payload().data() + sent;
            iocb.data_length = len - sent;
            if (len == 0) break;
        }
        size_t got = 0;
        // wslay returns the payload in pieces, already unmasked, in a buffer of its own that the
        // next call may overwrite, so each piece is copied out at once.
        while (got < len) {
            wslay_frame_iocb in = {};
            ssize_t r = wslay_frame_recv(ctx, &in);
            if (r <= 0) {
                state.SkipWithError("wslay_frame_recv failed");
                break;
            }
            memcpy(out.data() + got, in.data, in.data_length);
            got += in.data_length;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    wslay_frame_context_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}

/* ---------------- on loopback ---------------- */

constexpr size_t k_message = 64 * 1024;

// TCP may deliver a block in several parts, so this loops until n bytes are there. False means an
// error or that the peer closed; n == 0 succeeds without touching the socket, which serve relies
// on for short unmasked headers.
bool read_full(int fd, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, (char *)buf + got, n - got, 0);
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}
bool write_full(int fd, const void *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the whole bench.
        ssize_t r = send(fd, (const char *)buf + done, n - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += (size_t)r;
    }
    return true;
}

/* One connection's echo on its own thread: frames (unmasked back) or raw
 * 64 KiB blocks. Ends when the client leaves. */
class Echo {
  public:
    explicit Echo(bool frames) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        // The port is left at 0, so the system picks a free one and getsockname reads it back.
        bind(listener_, (sockaddr *)&a, sizeof(a));
        listen(listener_, 1);
        getsockname(listener_, (sockaddr *)&a, &len);
        port_ = std::to_string(ntohs(a.sin_port));
        // Started last, when listener_ and port_ are set. The socket already listens, so a client
        // can connect before the thread reaches accept.
        thread_ = std::thread([this, frames] { serve(frames); });
    }
    ~Echo() {
        // Waits for serve to end, which takes the client closing its side; the benches therefore
        // close their connection before the Echo leaves scope. The listener stays open until then
        // because accept uses it.
        thread_.join();
        close(listener_);
    }
    const std::string &port() const { return port_; }

  private:
    void serve(bool frames) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::vector<unsigned char> buf(k_message + N_WS_FRAME_HEADER_MAX);
        for (;;) {
            if (!frames) {
                if (!read_full(fd, buf.data(), k_message) || !write_full(fd, buf.data(), k_message)) break;
                continue;
            }
            // Room for the longest header: 2 fixed bytes, 8 of extended length and 4 of mask key.
            unsigned char h[14];
            if (!read_full(fd, h, 2)) break;
            // Length codes 126 and 127 announce 2 or 8 further length bytes, most significant
            // first. A 64 KiB message is one more than 2 bytes can hold, so it uses 8: the loop
            // below shifts them into 65536, and the mask key starts at h + 10.
            size_t len = h[1] & 0x7f, ext = len == 126 ? 2 : (len == 127 ? 8 : 0);
            if (!read_full(fd, h + 2, ext + ((h[1] & 0x80) ? 4 : 0))) break;
            if (ext) {
                len = 0;
                for (size_t i = 0; i < ext; i++) len = (len << 8) | h[2 + i];
            }
            // The limit is checked before reading, since a longer payload would run past buf.
            if (len > k_message || !read_full(fd, buf.data(), len)) break;
            if (h[1] & 0x80) n_ws_unmask(buf.data(), buf.data(), len, h + 2 + ext);
            std::vector<unsigned char> out(len + N_WS_FRAME_HEADER_MAX);
            // The opcode is echoed but the frame is unmasked, as WebSocket requires from the
            // server side.
            size_t n = n_ws_frame_build(1, h[0] & 0x0f, 0, buf.data(), len, nullptr, out.data(), out.size());
            if (!write_full(fd, out.data(), n)) break;
        }
        close(fd);
    }
    int listener_ = -1;
    std::string port_;
    std::thread thread_;
};

void BM_roundtrip_ws(benchmark::State &state) {
    Echo echo(true);
    N_WS_CONN conn = {};
    if (!netw_connect(&conn.netw, (char *)"127.0.0.1", (char *)echo.port().c_str(), NETW_IP_V4)) {
        state.SkipWithError("connect failed");
        return;
    }
    // No HTTP upgrade takes place: the echo thread expects frames from the first byte, so the
    // connection is marked as open by hand.
    conn.connected = 1;
    for (auto _ : state) {
        N_WS_MESSAGE m;
        if (n_ws_send(&conn, payload().data(), k_message, N_WS_OPCODE_BINARY) != 0 || n_ws_recv(&conn, &m) != 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        // Each received message carries its own payload, which has to be released on every turn.
        free_nstr(&m.payload);
    }
    // Closing makes the echo thread's next read fail, which ends serve and lets the destructor's
    // join return.
    netw_close(&conn.netw);
    // Doubled because each message travels both ways.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k_message * 2);
}

void BM_roundtrip_floor(benchmark::State &state) {
    Echo echo(false);
    NETWORK *netw = nullptr;
    if (!netw_connect(&netw, (char *)"127.0.0.1", (char *)echo.port().c_str(), NETW_IP_V4)) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<char> back(k_message);
    for (auto _ : state) {
        // Anything but a full block counts as failure, since the raw echo answers only after a
        // complete 64 KiB.
        if (netw->send_data(netw, (char *)payload().data(), k_message) != (ssize_t)k_message ||
            netw->recv_data(netw, back.data(), k_message) != (ssize_t)k_message) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
    netw_close(&netw);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)k_message * 2);
}

BENCHMARK(BM_frame_ours)->Arg(125)->Arg(64 * 1024)->Arg(1 << 20);
BENCHMARK(BM_frame_wslay)->Arg(125)->Arg(64 * 1024)->Arg(1 << 20);
// Half of the work happens on the echo thread, which the CPU time of the measuring thread would
// miss, so wall time is used. This also adds "/real_time" to the name main looks up.
BENCHMARK(BM_roundtrip_ws)->UseRealTime();
BENCHMARK(BM_roundtrip_floor)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    set_log_level(LOG_LEVEL_OFF);
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    printf("\nWebSocket frames and round trips / alternative (ours over theirs):\n");
    const int w = 58;
    // These strings must equal the Arg values above, because they complete the benchmark names.
    for (const char *size : {"125", "65536", "1048576"}) {
        bench::print_ratio(std::string("build+parse+unmask / wslay send+recv (") + size + " B, masked)",
                           reporter.seconds(std::string("BM_frame_ours/") + size),
                           reporter.seconds(std::string("BM_frame_wslay/") + size), bench::US, w);
    }
    bench::print_ratio("n_ws_send+n_ws_recv / send_data+recv_data (64 KiB echo)",
                       reporter.seconds("BM_roundtrip_ws/real_time"), reporter.seconds("BM_roundtrip_floor/real_time"),
                       bench::US, w);
    benchmark::Shutdown();
    return 0;
}
