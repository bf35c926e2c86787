/* The HTTP/1.x server's honest slow peers and its parked answers: a reader
 * that pauses or reads through a small window, an upload that pauses, is
 * never cut on a server where nobody waits for a worker; a reader that
 * stops taking its answer holds no worker (its answer waits parked off the
 * workers with the connection); and parked string answers past the memory
 * bound go to unlinked temporary files instead of cutting the oldest, a
 * spill that cannot be made falls back to the cut, logged, and the
 * temporary file is gone with its answer however that ends. Plain and
 * over TLS. Each test waits for the event it checks (an answer read, a
 * file closed, a log line, a counter moved), never for a guessed time;
 * the pauses are the peers' own behaviour. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_server_fixture.h"
#include "http_tls_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "test_certs.h"
#include "vaskoro/n_http_server.h"

/* On a server where nobody waits for a worker, the floors cut no peer that
 * moves a byte within its deadline, however long it pauses or however
 * slowly it goes: 2 workers and the answers larger than the sockets'
 * buffers, so the server waits for its readers. */
namespace {

/* An answer whose half is larger than what loopback sockets buffer between
 * the two ends (the server's send buffer grows to 4 MiB) with a reader's
 * receive buffer of paced_rcvbuf (set, so the system does not grow it). */
const std::string &paced_answer() {
    static const std::string a(16u << 20, 'p');
    return a;
}
const int paced_rcvbuf = 256 << 10;

N_HTTP_RESP *paced_handler(N_HTTP_SERVER_REQUEST *req) {
    if (strcmp(req->path, "/big") == 0) return text_reply(200, paced_answer());
    return echo_path(req);
}

}  // namespace

/* A reader that takes half the answer, pauses 6 s (a laptop's lid, a phone
 * between cells) and takes the rest has it whole, plain and over TLS. */
TEST(HttpServerPace, DownloadPausedAtItsMiddleArrivesWhole) {
    for (bool over_tls : {false, true}) {
        SCOPED_TRACE(over_tls ? "TLS" : "plain");
        TestCerts certs;
        HandlerFn fn = paced_handler;
        N_HTTP_SERVER_CONFIG cfg = over_tls ? tls_config(&fn, certs) : test_config(&fn);
        cfg.workers = 2;
        /* the answer is out of the server once the sockets hold its rest,
         * and its connection then waits idle while the reader takes that */
        cfg.idle_timeout_ms = 4 * k_event_deadline_ms;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        PlainOrTlsPeer c(s.port(), over_tls ? &certs : nullptr, paced_rcvbuf);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.send(get("/big")));
        ASSERT_GE(c.await(paced_answer().size() / 2), paced_answer().size() / 2);
        std::this_thread::sleep_for(std::chrono::seconds(6));
        Reply r = c.reply();
        EXPECT_EQ(r.status, 200) << r.status_line;
        EXPECT_EQ(r.body.size(), paced_answer().size());
        EXPECT_TRUE(r.body == paced_answer()) << "the answer arrived altered";
        EXPECT_EQ(s.stats().timeouts, 0u);
    }
}

/* A steady reader behind a 4 KiB receive buffer, taking 2 KiB a second,
 * is given its answer in steps seconds apart (TCP reopens so small a
 * window once a good part of it is free): it is never cut in 20 s. */
TEST(HttpServerPace, SmallWindowReaderIsNeverCut) {
    HandlerFn fn = paced_handler;
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port(), nullptr, 4096);
    ASSERT_TRUE(c.send(get("/big")));
    const int every_ms = 250, piece = 512, steps = 20000 / every_ms;
    size_t got = 0;
    for (int i = 0; i < steps; i++) {
        char buf[piece];
        ssize_t n = recv(c.fd(), buf, sizeof(buf), MSG_DONTWAIT);
        ASSERT_FALSE(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            << "cut after " << got << " bytes, " << i * every_ms << " ms";
        if (n > 0) got += (size_t)n;
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
    }
    EXPECT_GT(got, 0u);
    EXPECT_EQ(s.stats().timeouts, 0u);
}

/* write_timeout_ms is a wait between two bytes taken, not a deadline on
 * the whole answer: at 2,000 ms (a second more than the pace needs, since
 * a busy machine may hold the reader's thread back that long), an answer
 * its reader takes at a steady pace over 3 s or more arrives whole. */
TEST(HttpServerPace, WriteDeadlineCountsFromTheLastByteTaken) {
    static const std::string answer(16u << 20, 'w');
    HandlerFn fn = [](N_HTTP_SERVER_REQUEST *) { return text_reply(200, answer); };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    cfg.write_timeout_ms = 2000;
    cfg.idle_timeout_ms = 4 * k_event_deadline_ms; /* the rest, in the sockets, is read idle */
    LogCapture log;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    Client c(s.port(), nullptr, paced_rcvbuf);
    ASSERT_TRUE(c.send(get("/steady")));
    /* 256 KiB every 50 ms: 16 MiB in about 3.2 s */
    std::string got;
    for (;;) {
        char buf[64 << 10];
        size_t step = 0;
        while (step < (256u << 10)) {
            ssize_t n = recv(c.fd(), buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
            step += (size_t)n;
        }
        if (parse_reply(got, false).complete) break;
        struct pollfd p = {c.fd(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Reply r = parse_reply(got, false);
    ASSERT_TRUE(r.complete) << got.size() << " bytes came; " << log.text();
    EXPECT_EQ(r.body.size(), answer.size());
    EXPECT_EQ(s.stats().timeouts, 0u);
}

/* An upload of 64 KB that pauses 5 s at its middle is read whole and
 * answered 200, plain and over TLS (where the pause falls inside a
 * record). */
TEST(HttpServerPace, UploadPausedAtItsMiddleGets200) {
    std::string body;
    for (int i = 0; i < 64; i++) body += std::string(1000, (char)('a' + i % 26));
    const std::string head = "POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    for (bool over_tls : {false, true}) {
        SCOPED_TRACE(over_tls ? "TLS" : "plain");
        TestCerts certs;
        BodyProbe probe;
        N_HTTP_SERVER_CONFIG cfg = over_tls ? tls_config(&probe.fn, certs) : test_config(&probe.fn);
        cfg.workers = 2;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        Reply r;
        if (over_tls) {
            TlsClient c(s.port(), certs);
            ASSERT_TRUE(c.ok());
            ASSERT_TRUE(c.send_raw(c.record_of(head)));
            const std::string records = c.record_of(body);
            ASSERT_TRUE(c.send_raw(records.substr(0, records.size() / 2)));
            std::this_thread::sleep_for(std::chrono::seconds(5));
            ASSERT_TRUE(c.send_raw(records.substr(records.size() / 2)));
            r = c.reply();
        } else {
            Client c(s.port());
            ASSERT_TRUE(c.send(head + body.substr(0, body.size() / 2)));
            std::this_thread::sleep_for(std::chrono::seconds(5));
            ASSERT_TRUE(c.send(body.substr(body.size() / 2)));
            r = c.next_reply();
        }
        EXPECT_EQ(r.status, 200) << r.status_line;
        EXPECT_EQ(probe.status.get(), 200);
        EXPECT_TRUE(probe.body.get() == body) << "the body arrived altered";
        EXPECT_EQ(s.stats().timeouts, 0u);
    }
}

namespace {

/* A file of n bytes whose every byte differs from its neighbours' (so a
 * piece sent twice or skipped shows), removed with the object. */
class PatternFile {
  public:
    explicit PatternFile(size_t n) {
        char name[] = "/tmp/vaskoro_parked_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp: " << strerror(errno);
            return;
        }
        path_ = name;
        bytes_.resize(n);
        for (size_t i = 0; i < n; i++) bytes_[i] = (char)('a' + (i * 7 + i / 4093) % 26);
        EXPECT_EQ(write(fd, bytes_.data(), n), (ssize_t)n);
        ::close(fd);
    }
    ~PatternFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }
    const std::string &bytes() const { return bytes_; }

  private:
    std::string path_;
    std::string bytes_;
};

/* The answers the parked tests ask for: /str a string of `str`, /file the
 * whole of `file`, anything else its path; each begun counted by `entered`. */
HandlerFn parked_answers(const std::string &str, const PatternFile &file, Gate &entered) {
    return [&str, &file, &entered](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (strcmp(req->path, "/str") == 0) {
            entered.pass();
            return text_reply(200, str);
        }
        if (strcmp(req->path, "/file") == 0) {
            entered.pass();
            N_HTTP_RESP *r = n_http_response_new(200);
            int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (r && fd >= 0) n_http_response_file(r, fd, 0, (int64_t)file.bytes().size());
            return r;
        }
        return echo_path(req);
    };
}

}  // namespace

/* A reader that stops taking its answer costs a descriptor, not a worker:
 * on 2 workers, a reader of a 24 MiB string answer and one of a 24 MiB file
 * answer (far more than the sockets between us hold) stop reading once
 * their answers have begun; a third client is answered while both still
 * hold their connections open and unread, nobody is cut, and both readers
 * have their whole answers, unaltered, when they read again. Plain and
 * over TLS (whose records already sealed wait with the answer). */
TEST(HttpServerParked, StalledReadersHoldNoWorkerAndHaveTheirWholeAnswersLater) {
    std::string str(24u << 20, 's');
    for (size_t i = 0; i < str.size(); i += 4099) str[i] = (char)('A' + (i / 4099) % 26);
    PatternFile file(24u << 20);
    for (bool over_tls : {false, true}) {
        SCOPED_TRACE(over_tls ? "TLS" : "plain");
        TestCerts certs;
        Gate entered;
        entered.release(); /* counts the handlers, holds none */
        HandlerFn fn = parked_answers(str, file, entered);
        N_HTTP_SERVER_CONFIG cfg = over_tls ? tls_config(&fn, certs) : test_config(&fn);
        cfg.workers = 2;
        cfg.write_timeout_ms = 4 * k_event_deadline_ms;
        /* the one read first waits while the other is read (and compared) */
        cfg.idle_timeout_ms = 4 * k_event_deadline_ms;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        TestCerts *tls = over_tls ? &certs : nullptr;
        PlainOrTlsPeer reader_str(s.port(), tls, 64 << 10);
        PlainOrTlsPeer reader_file(s.port(), tls, 64 << 10);
        ASSERT_TRUE(reader_str.ok() && reader_file.ok());
        ASSERT_TRUE(reader_str.send(get("/str")));
        ASSERT_TRUE(reader_file.send(get("/file")));
        ASSERT_TRUE(entered.wait_entered(2)) << "both answers were made";
        ASSERT_GE(reader_str.await(1), 1u);
        ASSERT_GE(reader_file.await(1), 1u);
        /* both stop reading; a third client asks */
        PlainOrTlsPeer third(s.port(), tls);
        ASSERT_TRUE(third.ok());
        ASSERT_TRUE(third.send(get("/third")));
        Reply r3 = third.reply();
        EXPECT_EQ(r3.body, "served /third") << r3.status_line;
        EXPECT_EQ(s.stats().timeouts, 0u) << "a stalled reader was cut";
        /* and they read again */
        Reply rs = reader_str.reply();
        EXPECT_EQ(rs.status, 200) << rs.status_line;
        EXPECT_EQ(rs.body.size(), str.size());
        EXPECT_TRUE(rs.body == str) << "the string answer arrived altered";
        Reply rf = reader_file.reply();
        EXPECT_EQ(rf.status, 200) << rf.status_line;
        EXPECT_EQ(rf.body.size(), file.bytes().size());
        EXPECT_TRUE(rf.body == file.bytes()) << "the file answer arrived altered";
        /* kept alive: each goes on with its next request */
        ASSERT_TRUE(reader_str.send(get("/again")));
        EXPECT_EQ(reader_str.reply().body, "served /again");
        EXPECT_EQ(s.stats().timeouts, 0u);
    }
}

/* A slow uploader of a small body costs a descriptor, not a worker: on one
 * worker, a POST of 16 KiB whose last 512 bytes come one at a time (here a
 * byte every 5 ms rather than every second: the test waits on events, not
 * on the pace) reaches its handler only once its body is whole; a client
 * asking while it trickles is answered meanwhile, and the handler then
 * reads the whole body at once. Plain and over TLS (a record a byte). */
TEST(HttpServerParked, SmallBodySentAByteAtATimeHoldsNoWorker) {
    std::string body(16u << 10, 'u');
    for (size_t i = 0; i < body.size(); i += 97) body[i] = (char)('a' + (i / 97) % 26);
    const std::string head = "POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const size_t trickled = 512;
    for (bool over_tls : {false, true}) {
        SCOPED_TRACE(over_tls ? "TLS" : "plain");
        TestCerts certs;
        BodyProbe probe;
        std::atomic<bool> upload_entered{false};
        HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
            if (strcmp(req->path, "/up") != 0) return echo_path(req);
            upload_entered.store(true);
            return probe.fn(req);
        };
        N_HTTP_SERVER_CONFIG cfg = over_tls ? tls_config(&fn, certs) : test_config(&fn);
        cfg.workers = 1;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        TestCerts *tls = over_tls ? &certs : nullptr;
        PlainOrTlsPeer up(s.port(), tls);
        ASSERT_TRUE(up.ok());
        ASSERT_TRUE(up.send(head + body.substr(0, body.size() - trickled)));
        /* half the trickle; then another client asks, and the rest of
         * the trickle waits for its answer: whether the upload's handler
         * had begun by then, and what the other was answered */
        for (size_t k = body.size() - trickled; k < body.size() - trickled / 2; k++) {
            ASSERT_TRUE(up.send(body.substr(k, 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        PlainOrTlsPeer other(s.port(), tls);
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(other.send(get("/other")));
        Reply ro = other.reply();
        EXPECT_FALSE(upload_entered.load()) << "the uploader's handler held the worker before its body was whole";
        EXPECT_EQ(ro.body, "served /other") << ro.status_line;
        for (size_t k = body.size() - trickled / 2; k < body.size(); k++) {
            ASSERT_TRUE(up.send(body.substr(k, 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Reply r = up.reply();
        EXPECT_EQ(r.status, 200) << r.status_line;
        EXPECT_EQ(probe.status.get(), 200);
        EXPECT_TRUE(probe.body.get() == body) << "the body arrived altered";
        EXPECT_EQ(s.stats().timeouts, 0u);
    }
}

/* On a busy server (its 2 workers held by handlers that sleep, clients
 * always waiting for them), the floors cut only what frees a worker for
 * nothing: a peer that asked for a stream and took nothing of it is cut,
 * while a reader through a 4 KiB window at 2 KiB a second (its string
 * answer parked off the workers) and an upload of 256 KiB, too large to be
 * gathered, that pauses 2 s at its middle (on a worker, above the floor
 * over the long span) are both served: the reader is still taking bytes
 * once the other two are done and a span has passed, and the upload is
 * answered 200 with its whole body. */
TEST(HttpServerParked, BusyServerCutsOnlyThePeerThatTookNothing) {
    static const std::string big(16u << 20, 'r');
    std::string body(256u << 10, 'b');
    for (size_t i = 0; i < body.size(); i += 101) body[i] = (char)('a' + (i / 101) % 26);
    BodyProbe probe;
    HandlerFn fn = [&](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (strcmp(req->path, "/sleep") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return echo_path(req);
        }
        if (strcmp(req->path, "/big") == 0) return text_reply(200, big);
        if (strcmp(req->path, "/stream") == 0) {
            N_HTTP_RESP *r = n_http_response_new(200);
            if (r) n_http_response_stream(r, stream_8_mib, NULL, NULL);
            return r;
        }
        return probe.fn(req);
    };
    N_HTTP_SERVER_CONFIG cfg = test_config(&fn);
    cfg.workers = 2;
    cfg.write_timeout_ms = 4 * k_event_deadline_ms;
    cfg.body_timeout_ms = 4 * k_event_deadline_ms;
    LogCapture log;
    ServerRun s(cfg);
    ASSERT_TRUE(s.ok());
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (int k = 0; k < 4; k++)
        busy.emplace_back([&] {
            Client c(s.port());
            while (!done.load() && c.send(get("/sleep")) && c.next_reply().complete) {
            }
        });
    /* the reader: 512 bytes every 250 ms through a 4 KiB window */
    Client reader(s.port(), nullptr, 4096);
    ASSERT_TRUE(reader.send(get("/big")));
    std::atomic<size_t> taken{0};
    std::atomic<bool> reader_cut{false};
    std::thread reading([&] {
        while (!done.load()) {
            char buf[512];
            ssize_t n = recv(reader.fd(), buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                reader_cut.store(true);
                return;
            }
            if (n > 0) taken += (size_t)n;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    /* the peer that takes nothing of its stream */
    Client stalled(s.port(), nullptr, 2048);
    ASSERT_TRUE(stalled.send(get("/stream")));
    /* the upload: half, a pause of 2 s, the rest */
    Client up(s.port());
    ASSERT_TRUE(up.send("POST /up HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(up.send(body.substr(body.size() / 2)));
    Reply r = up.next_reply();
    EXPECT_EQ(r.status, 200) << r.status_line;
    EXPECT_EQ(probe.status.get(), 200);
    EXPECT_TRUE(probe.body.get() == body) << "the body arrived altered";
    EXPECT_TRUE(log.wait_for(taken_too_slowly(N_HTTP_SERVER_WRITE_MIN_RATE), 1, k_event_deadline_ms))
        << "the peer that took nothing was not cut";
    End how;
    std::string rest = stalled.rest(&how);
    EXPECT_EQ(how, End::Reset) << "the peer that took nothing was not cut";
    /* a long span more of the reader at its pace, the server still busy */
    size_t before = taken.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(N_HTTP_SERVER_PACE_SPAN_MS));
    EXPECT_FALSE(reader_cut.load()) << "the small-window reader was cut after " << taken.load() << " bytes";
    EXPECT_GT(taken.load(), before) << "the small-window reader was given nothing";
    done.store(true);
    reading.join();
    for (auto &t : busy) t.join();
    EXPECT_EQ(s.stats().timeouts, 1u);
}

namespace {

/* The answer every reader asks for: 12 MiB (far more than the sockets
 * between us hold) whose bytes differ from their neighbours', so a piece
 * sent twice or skipped shows. */
const std::string &answer() {
    static const std::string a = [] {
        std::string s(12u << 20, 'x');
        for (size_t i = 0; i < s.size(); i++) s[i] = (char)('a' + (i * 7 + i / 4093) % 26);
        return s;
    }();
    return a;
}

/* A fresh folder for the spilled files, removed (empty) with the object. */
class SpillDir {
  public:
    SpillDir() {
        char name[] = "/tmp/vaskoro_spill_XXXXXX";
        if (mkdtemp(name)) path_ = name;
        EXPECT_FALSE(path_.empty()) << "mkdtemp: " << strerror(errno);
    }
    ~SpillDir() {
        if (!path_.empty()) rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }
    /* The descriptors this process holds on files in the folder (unlinked
     * ones show there as "#inode (deleted)" or "name (deleted)"). */
    int open_files() const {
        int n = 0;
        if (DIR *d = opendir("/proc/self/fd")) {
            while (dirent *e = readdir(d)) {
                char link[PATH_MAX];
                std::string fd_path = std::string("/proc/self/fd/") + e->d_name;
                ssize_t k = readlink(fd_path.c_str(), link, sizeof(link) - 1);
                if (k <= 0) continue;
                link[k] = '\0';
                if (strncmp(link, (path_ + "/").c_str(), path_.size() + 1) == 0) n++;
            }
            closedir(d);
        }
        return n;
    }
    /* Waits up to the tests' deadline for the files held to be `n`. */
    bool await_open_files(int n) const {
        auto end = Clock::now() + std::chrono::milliseconds(k_event_deadline_ms);
        while (open_files() != n) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    std::string path_;
};

/* A server whose parked strings may hold 16 MiB (one reader's answer and
 * a bit), its spilled files in `dir`, and everyone's deadlines beyond the
 * test's. */
N_HTTP_SERVER_CONFIG spill_config(HandlerFn *fn, TestCerts *certs, const std::string &dir) {
    N_HTTP_SERVER_CONFIG cfg = certs ? tls_config(fn, *certs) : test_config(fn);
    cfg.workers = 2;
    cfg.parked_bytes = 16u << 20;
    cfg.spill_dir = dir.c_str();
    cfg.write_timeout_ms = 4 * k_event_deadline_ms;
    cfg.idle_timeout_ms = 4 * k_event_deadline_ms;
    return cfg;
}

/* Four readers with small receive buffers ask for the answer and stop
 * reading once it has begun (three times the bytes the bound holds, parked
 * at once); another client is answered on the 2 workers while they all
 * wait. */
struct StalledReaders {
    std::vector<std::unique_ptr<PlainOrTlsPeer>> readers;
    StalledReaders(const std::string &port, TestCerts *certs, const std::string &extra = "") {
        for (int i = 0; i < 4; i++) {
            readers.push_back(std::make_unique<PlainOrTlsPeer>(port, certs, 64 << 10));
            PlainOrTlsPeer &r = *readers.back();
            EXPECT_TRUE(r.ok() && r.send(get("/big", extra))) << "reader " << i;
            EXPECT_GE(r.await(1), 1u) << "reader " << i << " was given nothing";
        }
        PlainOrTlsPeer third(port, certs);
        EXPECT_TRUE(third.ok() && third.send(get("/third")));
        EXPECT_EQ(third.reply().body, "served /third") << "a stalled reader held a worker";
    }
};

HandlerFn big_answers() {
    return [](N_HTTP_SERVER_REQUEST *req) -> N_HTTP_RESP * {
        if (strcmp(req->path, "/big") == 0) return text_reply(200, answer());
        return echo_path(req);
    };
}

}  // namespace

/* Readers that pause while their string answers, together three times the
 * memory bound, wait parked: none is cut, each has its whole answer
 * unaltered once it reads, and the files that held the answers beyond the
 * bound are closed once they are out. Plain and over TLS (records sealed
 * from the file's bytes). */
TEST(HttpServerSpill, PausedReadersPastTheMemoryBoundHaveTheirWholeAnswers) {
    for (bool over_tls : {false, true}) {
        SCOPED_TRACE(over_tls ? "TLS" : "plain");
        TestCerts certs;
        TestCerts *tls = over_tls ? &certs : nullptr;
        SpillDir dir;
        HandlerFn fn = big_answers();
        LogCapture log;
        ServerRun s(spill_config(&fn, tls, dir.path()));
        ASSERT_TRUE(s.ok());
        StalledReaders stalled(s.port(), tls);
        EXPECT_GT(dir.open_files(), 0) << "no answer went to a temporary file";
        for (size_t i = 0; i < stalled.readers.size(); i++) {
            Reply r = stalled.readers[i]->reply();
            EXPECT_EQ(r.status, 200) << "reader " << i << ": " << r.status_line;
            EXPECT_EQ(r.body.size(), answer().size()) << "reader " << i;
            EXPECT_TRUE(r.body == answer()) << "reader " << i << "'s answer arrived altered";
        }
        EXPECT_EQ(s.stats().timeouts, 0u) << "a paused reader was cut";
        EXPECT_TRUE(dir.await_open_files(0)) << dir.open_files() << " temporary files still open";
        EXPECT_EQ(log.text().find("kept in memory"), std::string::npos) << log.text();
    }
}

/* A spill that cannot be made (no such folder; the temporary bytes' own
 * bound passed) is logged once with why, and the answer parks in memory as
 * before: past the bound the reader that took nothing longest is cut with a
 * reset, and every reader has either its whole answer or that reset, never
 * a torn one; the server goes on answering. */
TEST(HttpServerSpill, SpillThatFailsFallsBackToTheCutAndSaysWhy) {
    struct Case {
        const char *name;
        bool missing_dir;
        uint64_t spill_bytes;
        const char *logged;
    };
    const Case cases[] = {
        {"no such folder", true, 0, "no temporary file in"},
        {"temporary bytes past their bound", false, 1, "temporary files would pass"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SpillDir dir;
        std::string where = k.missing_dir ? dir.path() + "/missing" : dir.path();
        HandlerFn fn = big_answers();
        N_HTTP_SERVER_CONFIG cfg = spill_config(&fn, nullptr, where);
        cfg.spill_bytes = k.spill_bytes;
        LogCapture log;
        ServerRun s(cfg);
        ASSERT_TRUE(s.ok());
        /* each closed after its answer, so a whole one ends at once */
        StalledReaders stalled(s.port(), nullptr, "Connection: close\r\n");
        EXPECT_TRUE(log.wait_for(k.logged, 1, k_event_deadline_ms)) << log.text();
        EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.timeouts > 0; }))
            << "nobody was cut past the bound";
        size_t whole = 0;
        for (size_t i = 0; i < stalled.readers.size(); i++) {
            End how = End::Timeout;
            std::string got = stalled.readers[i]->rest(&how);
            Reply r = parse_reply(got, true);
            bool is_whole = r.complete && r.body == answer();
            EXPECT_TRUE(is_whole || how == End::Reset) << "reader " << i << " got a torn answer of " << got.size();
            whole += is_whole;
        }
        EXPECT_GT(whole, 0u);
        EXPECT_EQ(dir.open_files(), 0);
        PlainOrTlsPeer after(s.port(), nullptr);
        ASSERT_TRUE(after.ok() && after.send(get("/after")));
        EXPECT_EQ(after.reply().body, "served /after");
    }
}

/* The temporary file is gone (its descriptor closed) when its answer ends,
 * however it ends: read whole, reset by its reader in the middle, or cut
 * once its reader took nothing for write_timeout_ms. */
TEST(HttpServerSpill, TemporaryFileGoesWithItsAnswerHoweverItEnds) {
    enum How { ReadWhole, ResetMidRead, TimedOut };
    struct Case {
        const char *name;
        How how;
    };
    const Case cases[] = {{"read whole", ReadWhole}, {"reset mid-read", ResetMidRead}, {"timed out", TimedOut}};
    for (bool over_tls : {false, true}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(over_tls ? "TLS, " : "plain, ") + k.name);
            TestCerts certs;
            TestCerts *tls = over_tls ? &certs : nullptr;
            SpillDir dir;
            HandlerFn fn = big_answers();
            N_HTTP_SERVER_CONFIG cfg = spill_config(&fn, tls, dir.path());
            /* every answer passes the bound: each goes to a file */
            cfg.parked_bytes = 1u << 20;
            if (k.how == TimedOut) cfg.write_timeout_ms = 500;
            ServerRun s(cfg);
            ASSERT_TRUE(s.ok());
            auto reader = std::make_unique<PlainOrTlsPeer>(s.port(), tls, 64 << 10);
            ASSERT_TRUE(reader->ok() && reader->send(get("/big")));
            ASSERT_GE(reader->await(1), 1u);
            ASSERT_TRUE(dir.await_open_files(1)) << "the answer did not go to a temporary file";
            if (k.how == ReadWhole) {
                Reply r = reader->reply();
                EXPECT_TRUE(r.body == answer()) << r.status_line << ", " << r.body.size() << " bytes";
            } else if (k.how == ResetMidRead) {
                struct linger now = {1, 0};
                setsockopt(reader->fd(), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
                reader.reset();
            } else {
                EXPECT_TRUE(s.wait_stats([](const N_HTTP_SERVER_STATS &st) { return st.timeouts == 1; }));
            }
            EXPECT_TRUE(dir.await_open_files(0)) << dir.open_files() << " temporary files still open";
        }
    }
}
