/* The HTTP/1.x server's parked string answers past its memory bound: a
 * busy server whose stalled readers hold more string bytes than the bound
 * moves the newest to unlinked temporary files instead of cutting the
 * oldest, so each reader that pauses and then reads has its whole answer;
 * a spill that cannot be made falls back to the cut, logged; and the
 * temporary file is gone with its answer however that ends. Plain and over
 * TLS. Each test waits for the event it checks (an answer read, a file
 * closed, a log line), never for a guessed time. */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "http_server_fixture.h"
#include "http_tls_peer.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "test_certs.h"
#include "vaskoro/n_http_server.h"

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
