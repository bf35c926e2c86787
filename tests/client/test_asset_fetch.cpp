/* Asset fetch: what a data message may write (confined, requested or
 * listed, verified before writing), requests that expire, the pump's
 * heartbeat answer and deferred messages, the state file with its pruning,
 * and a cache clear that never follows a link. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "core/client_msg.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "temp_workdir.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_zlib.h"

namespace fs = std::filesystem;

namespace {

/* SHA-256 of "hello", and a digest of nothing in particular. */
const char *kHello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const char *kOther = "d9298a10d1b0735837dc4bd85dac641b0ee3a4ee6e4f6e2e7f5b4d7c8f2d6c1e";

/* Every path under the working directory. */
std::set<std::string> tree() {
    // Recursion lists symlinks but does not descend into them. Comparing two of these sets shows
    // files created or removed, not files whose contents changed.
    std::set<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(".")) out.insert(e.path().string());
    return out;
}

/* A MSG_ASSET_DATA with its type already taken, as the pump hands it on. */
NETW_MSG *data_msg(const std::string &path, const std::string &bytes, bool compress = false) {
    // The type is left out because the handler starts reading after it; path, compress flag and
    // payload follow.
    NETW_MSG *msg = NULL;
    create_msg(&msg);
    add_bytes_to_msg(msg, path.data(), path.size());
    add_int_to_msg(msg, compress ? 1 : 0);
    if (compress) {
        // memcpy does not update written, so it is set by hand to the payload length, not the
        // allocation: "hello" gives a 6-byte buffer with written at 5.
        N_STR *plain = new_nstr(bytes.size() + 1);
        memcpy(plain->data, bytes.data(), bytes.size());
        plain->written = bytes.size();
        N_STR *z = zip_nstr(plain);
        // The compressed string goes into the message by pointer, so only plain is freed here.
        add_nstrptr_to_msg(msg, z);
        free_nstr(&plain);
    } else {
        add_bytes_to_msg(msg, bytes.data(), bytes.size());
    }
    return msg;
}

// Passes one message straight to the handler, without pump or socket. The result is 1 when the
// file was stored and 0 when it was refused; the message still belongs to the caller, hence the
// delete.
int handle(const std::string &path, const std::string &bytes, bool compress = false) {
    NETW_MSG *msg = data_msg(path, bytes, compress);
    const int r = asset_fetch_handle_data(msg);
    delete_msg(&msg);
    return r;
}

std::map<std::string, std::string> g_listed;
// Stands in for the manifest, both for the fetch code and for pruning. The pointer returned points
// into g_listed, so it holds only until that entry is changed or removed; nullptr means the path
// is not listed.
const char *listed(const char *path, void *) {
    auto it = g_listed.find(path);
    return it == g_listed.end() ? nullptr : it->second.c_str();
}

// Milliseconds, on the same scale as asset_sync_timeout_ms. Time moves only when a test assigns
// it, so expiry can be checked to the millisecond.
int64_t g_now = 0;
int64_t fake_clock(void *) { return g_now; }

class AssetFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fetch and resolve state is global to the process, so whatever an earlier test left
        // is dropped before the defaults, the clock and a new init go in.
        asset_fetch_destroy();
        asset_resolve_shutdown();
        client_config_init_defaults(&g_client_config);
        g_listed.clear();
        g_now = 0;
        asset_fetch_set_clock(fake_clock, nullptr);
        ASSERT_TRUE(asset_fetch_init());
        // A connected local pair replaces a server. fds_[0] is handed to netw_, while fds_[1]
        // stays open as the far end and is closed by TearDown itself.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        netw_ = adopt_fd(fds_[0]);
        ASSERT_NE(netw_, nullptr);
    }
    void TearDown() override {
        asset_fetch_destroy();
        asset_resolve_shutdown();
        netw_close(&netw_);
        close(fds_[1]);
    }
    /* The queued outgoing messages, parsed, in order. */
    std::vector<NETW_MSG *> sent() {
        std::vector<NETW_MSG *> out;
        // The send queue is guarded by sendbolt, so it is held for the whole drain. Shifting
        // empties the queue: a second call returns only messages queued since, and the caller
        // deletes the parsed ones.
        pthread_mutex_lock(&netw_->sendbolt);
        while (N_STR *s = list_shift(netw_->send_buf, N_STR)) {
            out.push_back(make_msg_from_str(s));
            free_nstr(&s);
        }
        pthread_mutex_unlock(&netw_->sendbolt);
        return out;
    }
    // Puts a message directly in the receive queue, bypassing the socket. The first int is the
    // message type, the second its sequence number.
    void push(const std::vector<int> &ints, const std::vector<double> &doubles) {
        NETW_MSG *msg = NULL;
        create_msg(&msg);
        for (int v : ints) add_int_to_msg(msg, v);
        for (double v : doubles) add_nb_to_msg(msg, v);
        ASSERT_TRUE(netw_recv_push(netw_, make_str_from_msg(msg)));
        delete_msg(&msg);
    }
    TempWorkdir wd_;
    NETWORK *netw_ = nullptr;
    int fds_[2] = {-1, -1};
};

TEST_F(AssetFetch, DataPathsThatWouldLeaveTheCacheCreateNothing) {
    const std::string abs = (wd_.path() / "abs_x").string();
    // In order: a climb out, an absolute path, a climb hidden behind a folder, a backslash, an
    // empty path, a control character and an overlong name.
    const std::string paths[] = {"../x", abs, "a/../../x", "a\\x", "", std::string("a\x01x", 3),
                                 std::string(512, 'p')};
    // Each path is listed with the digest of exactly the bytes sent, so a refusal can only come
    // from the path itself.
    for (const std::string &p : paths) g_listed[p] = kHello;
    asset_fetch_set_manifest_lookup(listed, nullptr);
    // With cache/a present, "a/../../x" would really resolve to a file beside the cache, so the
    // tree comparison would catch it.
    fs::create_directories("cache/a");
    const auto before = tree();
    LogCapture log;
    for (const std::string &p : paths) {
        EXPECT_EQ(handle(p, "hello"), 0) << p.size();
        EXPECT_EQ(asset_fetch_expect(p.c_str(), kHello), 0) << "never tracked either";
    }
    EXPECT_EQ(tree(), before);
    EXPECT_FALSE(fs::exists(abs));
}

TEST_F(AssetFetch, OnlyRequestedOrListedFilesAreVerifiedThenStored) {
    LogCapture log;
    EXPECT_EQ(handle("npcs/a.json", "hello"), 0) << "neither in flight nor listed";
    EXPECT_TRUE(log.has("asset_fetch: 'npcs/a.json' was neither requested nor listed — refused"));
    EXPECT_FALSE(fs::exists("cache"));

    ASSERT_EQ(asset_fetch_expect("npcs/a.json", kHello), 1);
    EXPECT_EQ(asset_fetch_expect("npcs/a.json", kHello), 0) << "already in flight";
    // Taken just before the delivery, so the check below proves that one stored file raises the
    // generation by exactly one.
    const int gen = asset_resolve_generation();
    EXPECT_EQ(handle("npcs/a.json", "hello", true), 1);
    EXPECT_EQ(TempWorkdir::read("cache/npcs/a.json"), "hello");
    EXPECT_STREQ(asset_fetch_state_sha("npcs/a.json"), kHello);
    EXPECT_EQ(asset_fetch_in_flight(), 0);
    EXPECT_EQ(asset_resolve_generation(), gen + 1);
    // The size logged is that of the unpacked file, 5 for "hello", not of the compressed payload.
    EXPECT_TRUE(log.has("cached: npcs/a.json (5 bytes, was compressed)"));

    /* A listed file whose bytes do not match: the verified copy and its
     * record stay. */
    g_listed["npcs/a.json"] = kHello;
    // The earlier request was used up by the delivery, so from here it is the listing that lets
    // this path through to the digest check.
    asset_fetch_set_manifest_lookup(listed, nullptr);
    EXPECT_EQ(handle("npcs/a.json", "tampered"), 0);
    EXPECT_TRUE(log.has("asset_fetch: SHA-256 mismatch for 'npcs/a.json' after download!"));
    EXPECT_EQ(TempWorkdir::read("cache/npcs/a.json"), "hello");
    EXPECT_STREQ(asset_fetch_state_sha("npcs/a.json"), kHello);

    g_listed["npcs/b.json"] = kOther;
    // A digest function returning 0 reports failure. It has no captures, so it converts to the
    // plain function pointer the setter takes.
    asset_fetch_set_digest([](const void *, size_t, char *) { return 0; });
    EXPECT_EQ(handle("npcs/b.json", "other"), 0) << "a digest that cannot be computed fails";
    EXPECT_TRUE(log.has("asset_fetch: cannot hash 'npcs/b.json' — refused"));
    EXPECT_FALSE(fs::exists("cache/npcs/b.json"));
    // Takes the failing digest out, so the next refusal comes from the missing digest and not from
    // hashing.
    asset_fetch_set_digest(nullptr);

    ASSERT_EQ(asset_fetch_expect("npcs/c.json", nullptr), 1);
    EXPECT_EQ(handle("npcs/c.json", "x"), 0) << "in flight without any known digest";
    EXPECT_TRUE(log.has("asset_fetch: no digest known for 'npcs/c.json' — refused"));

    NETW_MSG *empty = NULL;
    create_msg(&empty);
    EXPECT_EQ(asset_fetch_handle_data(empty), 0);
    EXPECT_TRUE(log.has("asset_fetch: MSG_ASSET_DATA missing path or payload"));
    delete_msg(&empty);
}

TEST_F(AssetFetch, UnansweredRequestExpiresAndCanBeAskedAgain) {
    g_client_config.asset_sync_timeout_ms = 1000;
    asset_resolve_init("cache");
    struct Lazy { NETWORK *netw; int calls; } lazy{netw_, 0};
    // The hook is a plain function pointer, so the connection and the call counter reach it
    // through ctx. Each call sends a request, which makes the path in flight.
    asset_resolve_set_miss_hook(
        [](const char *rel, void *ctx) {
            Lazy *l = static_cast<Lazy *>(ctx);
            l->calls++;
            asset_fetch_request(l->netw, rel, kHello);
        },
        &lazy);
    char buf[256];
    // Restarts numbering so the two requests checked below carry sequence numbers 1 and 2.
    client_msg_reset_seq();
    EXPECT_EQ(asset_resolve("gone.png", buf, sizeof(buf)), nullptr);
    EXPECT_EQ(asset_fetch_in_flight(), 1);
    EXPECT_EQ(asset_fetch_request(netw_, "gone.png", kHello), 0) << "already in flight";

    LogCapture log;
    // The request was made at 0 with a 1000 ms limit: at 999 it still stands, at 1000 it is
    // dropped.
    g_now = 999;
    EXPECT_EQ(asset_fetch_expire(), 0);
    asset_resolve("gone.png", buf, sizeof(buf));
    EXPECT_EQ(lazy.calls, 1) << "still in flight: the hook is not asked again";
    g_now = 1000;
    EXPECT_EQ(asset_fetch_expire(), 1);
    EXPECT_EQ(asset_fetch_in_flight(), 0);
    EXPECT_EQ(log.count("asset_fetch: request for 'gone.png' unanswered after 1000 ms — dropped"), 1u);
    asset_resolve("gone.png", buf, sizeof(buf));
    EXPECT_EQ(lazy.calls, 2);
    EXPECT_EQ(asset_fetch_in_flight(), 1);

    auto msgs = sent();
    // Only two requests went out: the duplicate request and the resolve at 999 queued nothing.
    ASSERT_EQ(msgs.size(), 2u);
    for (size_t i = 0; i < msgs.size(); i++) {
        int type = 0, seq = 0;
        char *path = NULL;
        get_int_from_msg(msgs[i], &type);
        get_int_from_msg(msgs[i], &seq);
        get_str_from_msg(msgs[i], &path);
        EXPECT_EQ(type, MSG_ASSET_REQUEST);
        EXPECT_EQ(seq, static_cast<int>(i) + 1);
        EXPECT_STREQ(path, "gone.png");
        // get_str_from_msg hands over an allocated string, which the reader frees.
        free(path);
        delete_msg(&msgs[i]);
    }

    // Two paths are now in flight, and the clock has not moved since gone.png was asked for again,
    // so only the reset can clear them.
    asset_fetch_expect("more.png", kHello);
    asset_fetch_reset();
    EXPECT_EQ(asset_fetch_in_flight(), 0);
    asset_resolve("gone.png", buf, sizeof(buf));
    EXPECT_EQ(lazy.calls, 3) << "a reset lets every path reach the hook again";
}

TEST_F(AssetFetch, PumpAnswersHeartbeatAndSetsOthersAsideInOrder) {
    client_msg_reset_seq();
    // The answer takes the next number, 5, while the 7 of the heartbeat is echoed after it.
    g_client_send_seq = 4;
    push({MSG_HEARTBEAT, 7}, {12.5});
    push({MSG_CHAT_RECV, 1}, {});
    push({MSG_ENTITY_MOVE, 2}, {});
    EXPECT_EQ(asset_fetch_pump(netw_, 1000), 0);
    auto acks = sent();
    ASSERT_EQ(acks.size(), 1u) << "answered before the pump returned";
    int v;
    std::vector<int> ints;
    while (get_int_from_msg(acks[0], &v)) ints.push_back(v);
    EXPECT_EQ(ints, (std::vector<int>{MSG_HEARTBEAT_ACK, 5, 7}));
    double t = 0, want = 12.5;
    ASSERT_TRUE(get_nb_from_msg(acks[0], &t));
    // Compared bit for bit, since the time must come back exactly as it was sent.
    EXPECT_EQ(memcmp(&t, &want, sizeof(t)), 0);
    delete_msg(&acks[0]);

    // Each call takes one message from the queue, so these two set aside the chat and the move.
    EXPECT_EQ(asset_fetch_pump(netw_, 1000), 0);
    EXPECT_EQ(asset_fetch_pump(netw_, 0), 0);
    EXPECT_EQ(asset_fetch_deferred_count(), 2);
    for (int expected : {MSG_CHAT_RECV, MSG_ENTITY_MOVE}) {
        // A deferred message belongs to whoever takes it, so it is freed here.
        N_STR *m = asset_fetch_take_deferred();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(netw_msg_get_type(m), expected);
        free_nstr(&m);
    }
    EXPECT_EQ(asset_fetch_take_deferred(), nullptr);
    // -1 means that nothing was waiting, 0 that no file was stored, and 1, further down, that one
    // was.
    EXPECT_EQ(asset_fetch_pump(netw_, 0), -1);
    EXPECT_EQ(asset_fetch_pump(nullptr, 0), 0);

    g_listed["x.txt"] = kHello;
    asset_fetch_set_manifest_lookup(listed, nullptr);
    NETW_MSG *d = data_msg("x.txt", "hello");
    NETW_MSG *full = NULL;
    create_msg(&full);
    // Unlike data_msg this carries the type, which the pump takes off before handing the rest on.
    // Ints and strings are held apart in a message, so order matters only within each kind.
    add_int_to_msg(full, MSG_ASSET_DATA);
    add_int_to_msg(full, 0);
    add_strdup_to_msg(full, "x.txt");
    add_strdup_to_msg(full, "hello");
    ASSERT_TRUE(netw_recv_push(netw_, make_str_from_msg(full)));
    EXPECT_EQ(asset_fetch_pump(netw_, 1000), 1);
    EXPECT_EQ(TempWorkdir::read("cache/x.txt"), "hello");
    delete_msg(&full);
    delete_msg(&d);
}

TEST_F(AssetFetch, StateFileLoadSavePruneAndClear) {
    const std::string h(64, 'a'), h2(64, 'b');
    const std::string text = "# not a record\n"
                             "keep.png\t" + h + "\n"
                             "short.png\t" + std::string(63, 'c') + "\n"
                             "notab.png " + h + "\n"
                             "../evil\t" + h + "\n"
                             "stale.png\t" + h + "\n"
                             "stale.png\t" + h2 + "\n"
                             "gone.png\t" + h + "\n";
    TempWorkdir::write("cache/.asset_state", text);
    // "evil" lies beside the cache, where the "../evil" record would point, so a prune that
    // trusted that record would delete it.
    for (const char *f : {"cache/keep.png", "cache/stale.png", "cache/gone.png", "evil"})
        TempWorkdir::write(f, "x");
    LogCapture log;
    // Three paths from seven records: keep.png, stale.png (counted once) and gone.png. The
    // 63-character digest, the missing tab and the climbing path are skipped.
    EXPECT_EQ(asset_fetch_state_load(), 3);
    EXPECT_STREQ(asset_fetch_state_sha("stale.png"), h2.c_str()) << "the last record of a path wins";
    EXPECT_EQ(asset_fetch_state_sha("short.png"), nullptr);
    EXPECT_TRUE(asset_fetch_state_save());
    // The comment and the rejected lines are still there, which shows that the save did not
    // rewrite the file.
    EXPECT_EQ(TempWorkdir::read("cache/.asset_state"), text) << "nothing changed: nothing written";

    // keep.png matches its record, stale.png is listed with h but recorded with h2, and gone.png
    // is not listed: one kept, one stale, one orphaned.
    g_listed = {{"keep.png", h}, {"stale.png", h}};
    int stale = -1, orphaned = -1;
    EXPECT_EQ(asset_fetch_state_prune(listed, nullptr, &stale, &orphaned), 2);
    EXPECT_EQ(stale, 1);
    EXPECT_EQ(orphaned, 1);
    EXPECT_TRUE(fs::exists("cache/keep.png"));
    EXPECT_FALSE(fs::exists("cache/stale.png"));
    EXPECT_FALSE(fs::exists("cache/gone.png"));
    EXPECT_TRUE(fs::exists("evil"));
    EXPECT_EQ(TempWorkdir::read("cache/.asset_state"), "keep.png\t" + h + "\n") << "saved at once";
    EXPECT_TRUE(log.has("asset cache: pruned 2 file(s) — 1 stale, 1 orphaned"));

    /* A link inside the cache goes; what it points at stays. */
    TempWorkdir::write("outside/target", "keep me");
    fs::create_directories("cache/d");
    fs::create_symlink(wd_.path() / "outside", "cache/d/link_dir");
    fs::create_symlink(wd_.path() / "outside/target", "cache/link_file");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1); /* a shell command could not find rm */
    const int cleared = asset_fetch_cache_clear();
    // PATH is restored before the checks, so a failing one cannot leave it changed for later
    // tests.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(cleared, 1);
    // symlink_status looks at the entry itself, so even a dangling link left at "cache" would
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status("cache")));
    EXPECT_EQ(TempWorkdir::read("outside/target"), "keep me");
    EXPECT_EQ(asset_fetch_state_sha("keep.png"), nullptr);
    EXPECT_TRUE(log.has("asset cache: cleared cache"));
}

} // namespace
