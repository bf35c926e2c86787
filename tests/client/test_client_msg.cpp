/* The client message header: one counter for every module, restarted per
 * connection, and the two type-only messages with their exact bytes. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/client_msg.h"
#include "net_fixtures.h"
#include "vaskoro/n_network_engine.h"

namespace {

/* The ints of a built message, in order. */
std::vector<int> ints_of(NETW_MSG *msg) {
    // Each read moves on to the next int and the loop ends when none is left, so call this once
    // per message.
    std::vector<int> out;
    int v;
    while (get_int_from_msg(msg, &v)) out.push_back(v);
    return out;
}

TEST(ClientMsg, SequenceStartsAtOneAfterReset) {
    g_client_send_seq = 41; /* as after an earlier connection */
    client_msg_reset_seq();
    NETW_MSG *a = NULL, *b = NULL;
    ASSERT_TRUE(create_msg(&a));
    ASSERT_TRUE(create_msg(&b));
    ASSERT_TRUE(client_msg_begin(a, MSG_HELLO));
    ASSERT_TRUE(client_msg_begin(b, MSG_LOGIN));
    // The counter is raised before it is written: from 0 after the reset, the first message
    // carries 1 and the second 2.
    EXPECT_EQ(ints_of(a), (std::vector<int>{MSG_HELLO, 1}));
    EXPECT_EQ(ints_of(b), (std::vector<int>{MSG_LOGIN, 2}));
    EXPECT_FALSE(client_msg_begin(NULL, MSG_LOGIN));
    EXPECT_EQ(g_client_send_seq, 2) << "a message that was never built takes no number";
    delete_msg(&a);
    delete_msg(&b);
}

TEST(ClientMsg, TypeOnlyMessagesCarryNoNumber) {
    client_msg_reset_seq();
    // The lengths are given because the bytes hold zeros, at which a string built from the bare
    // literal would end.
    const struct { int type; std::string bytes; } cases[] = {
        {MSG_TRADE_ACCEPT, std::string("\0\0\0\1\0\0\0\0\0\0\0\0\0\0\1\x1c", 16)},
        {MSG_TRADE_CONFIRM, std::string("\0\0\0\1\0\0\0\0\0\0\0\0\0\0\1\x20", 16)},
    };
    for (const auto &c : cases) {
        N_STR *s = client_msg_make_type_only(c.type);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s->data, s->written), c.bytes) << c.type;
        free_nstr(&s);
    }
    // Still 0 after two messages: building them leaves the shared counter alone.
    EXPECT_EQ(g_client_send_seq, 0);

    // A connected pair stands in for a server; netw takes the first end, and the test closes the
    // second itself.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NETWORK *netw = wrap_fd(fds[0]);
    ASSERT_NE(netw, nullptr);
    EXPECT_TRUE(client_msg_send_type_only(netw, MSG_TRADE_ACCEPT));
    EXPECT_FALSE(client_msg_send_type_only(NULL, MSG_TRADE_ACCEPT));
    size_t to_send = 0;
    netw_get_queue_status(netw, &to_send, NULL);
    // One message waits: the accepted send queued it, the call without a connection added nothing.
    EXPECT_EQ(to_send, 1u);
    EXPECT_EQ(g_client_send_seq, 0);
    netw_close(&netw);
    close(fds[1]);
}

TEST(ClientMsg, TheSendTapSeesEveryQueuedMessageBeforeTheConnectionTakesIt) {
    std::vector<std::string> seen;
    // The lambda captures nothing, so it can be passed as a plain function; the vector reaches it
    // through ud. The bytes are copied during the call.
    client_msg_set_send_tap([](const N_STR *wire, void *ud) {
        static_cast<std::vector<std::string> *>(ud)->emplace_back(wire->data, wire->written);
    }, &seen);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NETWORK *netw = wrap_fd(fds[0]);
    ASSERT_NE(netw, nullptr);
    client_msg_reset_seq();
    NETW_MSG *m = NULL;
    ASSERT_TRUE(create_msg(&m));
    // The call takes the message over, built or not, which is why m is created anew each time and
    // not deleted here.
    EXPECT_TRUE(client_msg_finish_send(netw, &m, client_msg_begin(m, MSG_DISCONNECT)));
    EXPECT_TRUE(client_msg_send_type_only(netw, MSG_TRADE_ACCEPT));
    ASSERT_TRUE(create_msg(&m));
    EXPECT_FALSE(client_msg_finish_send(netw, &m, FALSE)); /* not built: not seen */
    // Removed while seen still exists, since the tap holds its address. The send that follows
    // succeeds but must not be recorded, so seen stays at 2.
    client_msg_set_send_tap(nullptr, nullptr);
    ASSERT_TRUE(create_msg(&m));
    EXPECT_TRUE(client_msg_finish_send(netw, &m, client_msg_begin(m, MSG_DISCONNECT)));
    ASSERT_EQ(seen.size(), 2u);
    // Four bytes longer than the type-only message below, because client_msg_begin also writes the
    // sequence number.
    EXPECT_EQ(seen[0], std::string("\0\0\0\2\0\0\0\0\0\0\0\0\0\0\0\4\0\0\0\1", 20));
    EXPECT_EQ(seen[1], std::string("\0\0\0\1\0\0\0\0\0\0\0\0\0\0\1\x1c", 16));
    netw_close(&netw);
    close(fds[1]);
}

} // namespace
