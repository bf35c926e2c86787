/* Error rings: oldest-first indexing, the cut at 511 characters, the
 * thread-local connect ring and concurrent captures into one connection. */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <thread>

#include "vaskoro/n_network.h"

namespace {

// Exercises the error rings that keep a connection's recent error texts and a thread's connect
// errors. The tests write through the printf-style capture calls and read back through count,
// indexed get and clear, with index 0 as the oldest entry kept. Tests on a connection take a new
// record from this struct, which releases it at scope end, so their rings start empty. The connect
// ring belongs to no record and is cleared explicitly.
struct Netw {
    NETWORK *n = netw_new(SIZE_MAX, SIZE_MAX);
    ~Netw() {
        if (n) _netw_release_record(&n);
    }
};

TEST(NetwErrors, RingKeepsTheLastEightOldestFirst) {
    Netw w;
    ASSERT_NE(w.n, nullptr);
    EXPECT_EQ(n_netw_get_error_count(w.n), 0);
    EXPECT_EQ(n_netw_get_error(w.n, 0), nullptr);
    for (int i = 0; i < 3; i++) _netw_capture_error(w.n, "error %d", i);
    EXPECT_EQ(n_netw_get_error_count(w.n), 3);
    EXPECT_STREQ(n_netw_get_error(w.n, 0), "error 0");
    EXPECT_STREQ(n_netw_get_error(w.n, 2), "error 2");
    EXPECT_EQ(n_netw_get_error(w.n, 3), nullptr);

    // Seven more captures make ten in total. The ring holds eight, so errors 0 and 1 are
    // overwritten and index i now reads error i + 2.
    for (int i = 3; i < 10; i++) _netw_capture_error(w.n, "error %d", i);
    EXPECT_EQ(n_netw_get_error_count(w.n), 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(std::string(n_netw_get_error(w.n, i)), "error " + std::to_string(i + 2));
    EXPECT_EQ(n_netw_get_error(w.n, -1), nullptr);
    EXPECT_EQ(n_netw_get_error(w.n, 8), nullptr);

    n_netw_clear_errors(w.n);
    EXPECT_EQ(n_netw_get_error_count(w.n), 0);
    EXPECT_EQ(n_netw_get_error(w.n, 0), nullptr);
    _netw_capture_error(w.n, "after clear");
    EXPECT_STREQ(n_netw_get_error(w.n, 0), "after clear");
}

TEST(NetwErrors, LongTextIsCutAndNullConnectionIgnored) {
    Netw w;
    std::string big(600, 'x');
    _netw_capture_error(w.n, "%s", big.c_str());
    EXPECT_EQ(std::string(n_netw_get_error(w.n, 0)), std::string(511, 'x'));

    _netw_capture_error(nullptr, "nobody");
    EXPECT_EQ(n_netw_get_error_count(nullptr), 0);
    EXPECT_EQ(n_netw_get_error(nullptr, 0), nullptr);
    n_netw_clear_errors(nullptr);
}

TEST(NetwErrors, ConnectRingIsPerThread) {
    // This thread's ring outlives a single test, so leftovers from an earlier one in the same
    // process would spoil the count of 1 below.
    n_netw_clear_connect_errors();
    _netw_capture_connect_error("connect to %s failed", "main");
    int other_count = -1;
    std::string other_text;
    std::thread t([&] {
        // Read before the worker captures anything, so an entry of the main thread would show here
        // as a count of 1.
        other_count = n_netw_get_connect_error_count();
        for (int i = 0; i < 10; i++) _netw_capture_connect_error("worker %d", i);
        other_text = n_netw_get_connect_error(0);
    });
    t.join();
    EXPECT_EQ(other_count, 0);
    EXPECT_EQ(other_text, "worker 2");
    EXPECT_EQ(n_netw_get_connect_error_count(), 1);
    EXPECT_STREQ(n_netw_get_connect_error(0), "connect to main failed");
    EXPECT_EQ(n_netw_get_connect_error(1), nullptr);
    EXPECT_EQ(n_netw_get_connect_error(-1), nullptr);
    n_netw_clear_connect_errors();
    EXPECT_EQ(n_netw_get_connect_error_count(), 0);
}

/* Two threads reporting into one connection at once must not tear a text or
 * skew the counters. */
TEST(NetwErrors, ConcurrentCapturesKeepWholeTexts) {
    Netw w;
    const int per_thread = 5000;
    auto writer = [&](char fill) {
        std::string pad(300, fill);
        for (int i = 0; i < per_thread; i++) _netw_capture_error(w.n, "%c%05d%s", fill, i, pad.c_str());
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    ASSERT_EQ(n_netw_get_error_count(w.n), 8);
    // The write position wraps at eight: 2 * 5000 captures end at 10000 % 8 = 0.
    EXPECT_EQ(w.n->netw_err_next, (2 * per_thread) % 8);
    for (int i = 0; i < 8; i++) {
        std::string t = n_netw_get_error(w.n, i);
        // One fill letter, five digits (i stays below 5000) and 300 pad letters make 306.
        ASSERT_EQ(t.size(), 306u) << t;
        char fill = t[0];
        ASSERT_TRUE(fill == 'a' || fill == 'b');
        EXPECT_EQ(t.substr(6), std::string(300, fill)) << "slot " << i << " mixes writers";
    }
}

}  // namespace
