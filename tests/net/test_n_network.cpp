/* Connection record: constructor defaults, the state word and the flag bits
 * of netw_set, code names, the close-on-exec switch and the record release. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_network.h"

namespace {

/* A fresh record that is always released, so LSan sees every leak. */
struct Netw {
    // Both limits are SIZE_MAX, so no push made by these tests can run into a full list.
    NETWORK *n = netw_new(SIZE_MAX, SIZE_MAX);
    ~Netw() {
        // The release takes the pointer's address and sets it to null. The check covers a record
        // that could not be created, which a test's ASSERT_NE reports before this destructor runs.
        if (n) _netw_release_record(&n);
    }
};

// Reads the count of send_blocker without taking from it, so it can be called between steps. The
// result stays -1 if sem_getvalue fails, which no expected count equals.
int sem_value(NETWORK *n) {
    int v = -1;
    sem_getvalue(&n->send_blocker, &v);
    return v;
}

TEST(NetwNew, Defaults) {
    Netw w;
    NETWORK *n = w.n;
    // A fatal assertion, because the lines below dereference n. It returns from the test, and the
    // destructor of w still runs.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->state.load(), (uint32_t)NETW_EXITED);
    EXPECT_EQ(n->threaded_engine_status, NETW_THR_ENGINE_STOPPED);
    EXPECT_EQ(n->compress_mode, 1);
    EXPECT_EQ(n->link.sock, -1);
    EXPECT_EQ(n->link.ip, nullptr);
    EXPECT_EQ(n->link.port, nullptr);
    EXPECT_EQ(n->link.rhost, nullptr);
    EXPECT_EQ(n->link.is_blocking, 1UL);
    EXPECT_EQ(n->nb_pending, -1);
    EXPECT_EQ(n->mode, -1);
    EXPECT_EQ(n->user_id, -1);
    EXPECT_EQ(n->nb_running_threads, 0);
    EXPECT_EQ(n->addr_infos_loaded, 0);
    EXPECT_EQ(n->send_queue_consecutive_wait, 0);
    // These eleven fields share the default -1, so a failure here shows the value found but not
    // which field held it.
    for (int v : {n->so_reuseaddr, n->so_keepalive, n->tcpnodelay, n->so_sndbuf, n->so_rcvbuf,
                  n->so_sndtimeo, n->so_rcvtimeo, n->so_linger, n->deplete_queues_timeout,
                  n->deplete_socket_timeout, n->wait_close_timeout})
        EXPECT_EQ(v, -1);
    // Unlike the time-outs in the loop above, this one starts at 0.
    EXPECT_EQ(n->handshake_timeout, 0);
    EXPECT_EQ(n->transport_type, 0);
    EXPECT_EQ(n->crypto_algo, NETW_ENCRYPT_NONE);
    EXPECT_EQ(n->key, nullptr);
    EXPECT_EQ(n->certificate, nullptr);
    EXPECT_EQ(n->method, nullptr);
    EXPECT_EQ(n->ctx, nullptr);
    EXPECT_EQ(n->ssl, nullptr);
    EXPECT_EQ(n->send_data, &send_data);
    EXPECT_EQ(n->recv_data, &recv_data);
    EXPECT_EQ(n->send_data_once, &send_data_once);
    EXPECT_EQ(n->recv_data_once, &recv_data_once);
    EXPECT_EQ(n->netw_err_count, 0);
    EXPECT_EQ(n->netw_err_next, 0);
    EXPECT_EQ(n->reactor_registered, 0);
    EXPECT_EQ(n->reactor_handle, nullptr);
    ASSERT_NE(n->send_buf, nullptr);
    ASSERT_NE(n->recv_buf, nullptr);
    ASSERT_NE(n->pools, nullptr);
    // A new record has no post pending. The posts column of SetCase counts from this zero.
    EXPECT_EQ(sem_value(n), 0);
}

TEST(NetwNew, ListLimitsAreThoseGiven) {
    // The two limits differ so that swapping them between the lists would show.
    NETWORK *n = netw_new(3, 5);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->send_buf->nb_max_items, 3u);
    EXPECT_EQ(n->recv_buf->nb_max_items, 5u);
    _netw_release_record(&n);
    EXPECT_EQ(n, nullptr);
}

// One row of the table below: the flags given to a single netw_set call on a fresh record, then
// what the record must hold afterwards.
struct SetCase {
    const char *name;
    int flag;
    uint32_t state;  /* expected state word */
    // -1 means the call leaves the constructor's mode in place.
    int mode;
    int engine;
    int posts;       /* semaphore posts */
};

// The state is one value, not a union of bits. When several state flags come together, the later
// one in the order RUN, EXITED, ERROR, EXIT_ASKED replaces the earlier. A call posts the semaphore
// at most once: EXITED with RUN gives 1 and EXIT_ASKED with RUN gives 1, yet all four together
// still give 1, while RUN alone gives 0. Rows without a state flag expect NETW_EXITED because that
// is what the constructor set.
TEST(NetwSet, FlagsApplyInOrderLastStateWins) {
    const SetCase cases[] = {
        {"run only", NETW_RUN, NETW_RUN, -1, NETW_THR_ENGINE_STOPPED, 0},
        {"run then exit asked", NETW_RUN | NETW_EXIT_ASKED, NETW_EXIT_ASKED, -1,
         NETW_THR_ENGINE_STOPPED, 1},
        {"error over exited", NETW_EXITED | NETW_ERROR, NETW_ERROR, -1, NETW_THR_ENGINE_STOPPED, 1},
        {"exited over run", NETW_RUN | NETW_EXITED, NETW_EXITED, -1, NETW_THR_ENGINE_STOPPED, 1},
        {"all four", NETW_RUN | NETW_EXITED | NETW_ERROR | NETW_EXIT_ASKED, NETW_EXIT_ASKED, -1,
         NETW_THR_ENGINE_STOPPED, 1},
        {"client", NETW_CLIENT | NETW_RUN, NETW_RUN, NETW_CLIENT, NETW_THR_ENGINE_STOPPED, 0},
        {"server wins", NETW_CLIENT | NETW_SERVER, NETW_EXITED, NETW_SERVER, NETW_THR_ENGINE_STOPPED,
         0},
        {"engine started", NETW_THR_ENGINE_STARTED, NETW_EXITED, -1, NETW_THR_ENGINE_STARTED, 0},
        {"stopped wins", NETW_THR_ENGINE_STARTED | NETW_THR_ENGINE_STOPPED, NETW_EXITED, -1,
         NETW_THR_ENGINE_STOPPED, 0},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new record per row keeps the state, mode and semaphore count of one row out of the
        // next.
        Netw w;
        ASSERT_NE(w.n, nullptr);
        EXPECT_EQ(netw_set(w.n, c.flag), TRUE);
        uint32_t st = 0;
        int eng = 0;
        EXPECT_EQ(netw_get_state(w.n, &st, &eng), TRUE);
        EXPECT_EQ(st, c.state);
        EXPECT_EQ(eng, c.engine);
        EXPECT_EQ(w.n->mode, c.mode);
        EXPECT_EQ(sem_value(w.n), c.posts);
    }
}

TEST(NetwSet, EmptyFreesItemsAndDestroyLeavesNull) {
    Netw w;
    ASSERT_NE(w.n, nullptr);
    // The items are heap strings pushed with their own destructor, so emptying a list must run it
    // or the leak check reports them.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(list_push(w.n->send_buf, char_to_nstr("payload"), free_nstr_ptr), TRUE);
        ASSERT_EQ(list_push(w.n->recv_buf, char_to_nstr("payload"), free_nstr_ptr), TRUE);
    }
    EXPECT_EQ(netw_set(w.n, NETW_EMPTY_SENDBUF), TRUE);
    EXPECT_EQ(w.n->send_buf->nb_items, 0u);
    // Emptying the send list must leave the receive list alone.
    EXPECT_EQ(w.n->recv_buf->nb_items, 3u);
    EXPECT_EQ(netw_set(w.n, NETW_EMPTY_RECVBUF), TRUE);
    EXPECT_EQ(w.n->recv_buf->nb_items, 0u);

    // Leaves one string queued, so the destroy below has an item to free as well as the list
    // itself.
    ASSERT_EQ(list_push(w.n->send_buf, char_to_nstr("queued"), free_nstr_ptr), TRUE);
    EXPECT_EQ(netw_set(w.n, NETW_DESTROY_RECVBUF | NETW_DESTROY_SENDBUF), TRUE);
    // The two flags are separate bits: 16384 + 32768 = 49152.
    EXPECT_EQ(49152, NETW_DESTROY_RECVBUF | NETW_DESTROY_SENDBUF);
    EXPECT_EQ(w.n->send_buf, nullptr);
    EXPECT_EQ(w.n->recv_buf, nullptr);
    // Emptying lists that are already destroyed is accepted and does not create them again.
    EXPECT_EQ(netw_set(w.n, NETW_EMPTY_SENDBUF | NETW_EMPTY_RECVBUF), TRUE);
    EXPECT_EQ(w.n->send_buf, nullptr);
    EXPECT_EQ(w.n->recv_buf, nullptr);
    EXPECT_EQ(sem_value(w.n), 0);
}

TEST(NetwSet, NullConnection) {
    LogCapture cap;
    EXPECT_EQ(netw_set(nullptr, NETW_RUN), FALSE);
    EXPECT_TRUE(cap.contains("if( !(netw) ) assert at line"));
    // A value no call here would write, so finding it unchanged shows that the refusal leaves the
    // output alone.
    uint32_t st = 7;
    EXPECT_EQ(netw_get_state(nullptr, &st, nullptr), FALSE);
    EXPECT_TRUE(cap.has("Can't get status of a NULL network"));
    EXPECT_EQ(st, 7u);
}

TEST(NetwCompression, OnlyKnownModes) {
    Netw w;
    LogCapture cap;
    // The order ends on 1, the value the refused modes below must leave in place.
    for (int m : {0, 2, 1}) {
        EXPECT_EQ(netw_set_compression_mode(w.n, m), TRUE);
        EXPECT_EQ(w.n->compress_mode, m);
    }
    // The nearest values on either side of the accepted range 0 to 2.
    for (int m : {3, -1}) {
        EXPECT_EQ(netw_set_compression_mode(w.n, m), FALSE);
        EXPECT_EQ(w.n->compress_mode, 1);
        EXPECT_TRUE(cap.has("netw_set_compression_mode: unknown mode " + std::to_string(m)));
    }
}

TEST(NetwCodes, NamesRoundTripAndUnknowns) {
    // The powers of two from 2 to 131072, one bit for each named code.
    const int values[] = {2,    4,    8,     16,    32,    64,    128,   256,   512,
                          1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
    for (int v : values) {
        const char *name = __netw_code_type__toString(v);
        // Fatal, since the name goes straight into the lookups below.
        ASSERT_NE(name, nullptr) << v;
        EXPECT_EQ(__netw_code_type__fromString(name), v);
        EXPECT_TRUE(__netw_code_type__isValid(v));
        EXPECT_TRUE(__netw_code_type__isStringValid(name));
    }
    EXPECT_STREQ(__netw_code_type__toString(64), "NETW_RUN");
    EXPECT_STREQ(__netw_code_type__toString(131072), "NETW_COMPRESSED_LZ4");
    // 131073 is what the reverse lookup returns for an unknown name. It has no name itself, so a
    // failed lookup cannot pass for a code. 3 shows that combined bits are not named either.
    for (int v : {0, 1, 3, 131073, -64})
        EXPECT_EQ(__netw_code_type__toString(v), nullptr) << v;
    EXPECT_FALSE(__netw_code_type__isValid(3));
    EXPECT_EQ(__netw_code_type__fromString("NETW_RUN"), 64);
    EXPECT_EQ(__netw_code_type__fromString("run"), 131073);
    EXPECT_EQ(__netw_code_type__fromString(nullptr), 131073);
    EXPECT_FALSE(__netw_code_type__isStringValid(nullptr));
    // A string that merely begins with a known name does not match.
    EXPECT_FALSE(__netw_code_type__isStringValid("NETW_RUNNING"));
}

TEST(NetwCodes, FromStringExSkipsAPrefixAndNeverReadsPastANameEnd) {
    // Skipping 5 characters drops "NETW_" from the stored name, not from the argument, so "RUN"
    // meets the rest of NETW_RUN. With a skip of 4 the rest is "_RUN", which does not match.
    EXPECT_EQ(__netw_code_type__fromStringEx("RUN", 5), 64);
    EXPECT_EQ(__netw_code_type__fromStringEx("THR_ENGINE_STOPPED", 5), 8192);
    EXPECT_EQ(__netw_code_type__fromStringEx("NETW_RUN", 0), 64);
    EXPECT_EQ(__netw_code_type__fromStringEx("RUN", 4), 131073);
    /* the longest name has 23 characters: any skip beyond that matches none */
    EXPECT_EQ(__netw_code_type__fromStringEx("", 24), 131073);
    // The empty argument would equal any terminator, so a skip applied without regard to the
    // name's length could match by accident.
    EXPECT_EQ(__netw_code_type__fromStringEx("", 100000), 131073);
    // A negative skip is answered as unknown.
    EXPECT_EQ(__netw_code_type__fromStringEx("UN", -1), 131073);
    /* a skip of exactly a name's length compares with its empty end */
    EXPECT_EQ(__netw_code_type__fromStringEx("", 19), NETW_COMPRESSED_LZ4);
}

TEST(NetwCloseOnExec, SwitchAndCreatedSockets) {
    // The switch outlives this test, so its value is kept here and put back at the end.
    int before = netw_get_close_on_exec();
    netw_set_close_on_exec(0);
    // The setter returns the previous value and stores any non-zero argument as 1, which is why 5
    // reads back as 1.
    EXPECT_EQ(netw_set_close_on_exec(5), 0);
    EXPECT_EQ(netw_get_close_on_exec(), 1);
    EXPECT_EQ(netw_set_close_on_exec(1), 1);

    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        netw_set_close_on_exec(on);
        /* a listener, a connector and the accepted end */
        SOCKET l = _netw_socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(l, 0);
        // Compared in both directions: with the switch off, the flag must be absent.
        EXPECT_EQ((fcntl(l, F_GETFD) & FD_CLOEXEC) != 0, on == 1);
        struct sockaddr_in a;
        // A fatal assertion inside a helper returns from the helper alone. This wrapper ends the
        // test too.
        ASSERT_NO_FATAL_FAILURE(listen_loopback(l, &a));
        SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the connection from the listener's backlog, so connect can return
        // before the accept below without a second thread.
        ASSERT_EQ(connect(c, (struct sockaddr *)&a, sizeof(a)), 0);
        errno = 0;
        SOCKET s = _netw_accept(l, nullptr, nullptr);
        ASSERT_GE(s, 0);
        // On Linux an accepted socket does not inherit close-on-exec from its listener, so it
        // needs its own check.
        EXPECT_EQ((fcntl(s, F_GETFD) & FD_CLOEXEC) != 0, on == 1);
        close(s);
        close(c);
        close(l);
    }
    /* a failed accept keeps the accept's own errno */
    netw_set_close_on_exec(1);
    errno = 0;
    EXPECT_EQ(_netw_accept(-1, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    netw_set_close_on_exec(before);
}

TEST(NetwHelpers, ByteOrderAddressAndWsa) {
    // Eight different bytes make any misplaced one visible: in network order the first byte in
    // memory is 1 and the last is 8. This relies on a 64-bit size_t.
    size_t v = (size_t)0x0102030405060708ULL;
    size_t be = htonst(v);
    const unsigned char *b = (const unsigned char *)&be;
    for (int i = 0; i < 8; i++) EXPECT_EQ(b[i], i + 1);
    EXPECT_EQ(ntohst(be), v);

    struct sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    struct sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    // The result must point into the structure passed in. The address sits at a different offset
    // in the two families, so taking the wrong branch would show.
    EXPECT_EQ(get_in_addr((struct sockaddr *)&v4), (void *)&v4.sin_addr);
    EXPECT_EQ(get_in_addr((struct sockaddr *)&v6), (void *)&v6.sin6_addr);
    EXPECT_EQ(netw_init_wsa(0, 2, 2), TRUE);
}

/* The release frees everything a live record may own (LSan checks). */
TEST(NetwRelease, FreesOwnedFields) {
    // A bare pointer instead of Netw, because the release and what it returns are under test here.
    NETWORK *n = netw_new(SIZE_MAX, SIZE_MAX);
    ASSERT_NE(n, nullptr);
    n->link.ip = (char *)calloc(NETW_IP_BUFFER_SIZE, 1);
    n->link.port = strdup("4242");
    n->key = strdup("key.pem");
    n->certificate = strdup("cert.pem");
    struct addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // The numeric flags keep the resolver from looking up any name, and the resulting list belongs
    // to the record from here on.
    ASSERT_EQ(getaddrinfo("127.0.0.1", "4242", &hints, &n->link.rhost), 0);
    // The item is the record itself, pushed without a destructor. Freeing the pools list must not
    // free it, or the record would be released twice.
    ASSERT_EQ(list_push(n->pools, (void *)n, nullptr), TRUE); /* an item not owned */
    ASSERT_EQ(list_push(n->send_buf, char_to_nstr("x"), free_nstr_ptr), TRUE);
    ASSERT_EQ(list_push(n->recv_buf, char_to_nstr("y"), free_nstr_ptr), TRUE);
    EXPECT_EQ(_netw_release_record(&n), TRUE);
    EXPECT_EQ(n, nullptr);
    // The first release set n to null, so a repeated call is refused instead of freeing again.
    EXPECT_EQ(_netw_release_record(&n), FALSE);
    EXPECT_EQ(_netw_release_record(nullptr), FALSE);
}

}  // namespace
