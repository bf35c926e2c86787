/* Ready-made senders: each queues a message that the message core's readers
 * read back; the string senders carry the stored user id; a password needs
 * TLS. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_senders.h"

namespace {

// Checks the message senders by taking what they queue back off the connection's send list and
// parsing it; no engine is started, so nothing is written to the socket. The fixture wraps one end
// of a socket pair in a connection and keeps the other end as a bare descriptor until teardown.
// Each call of queued() removes the oldest payload, so a test reads payloads in the order it sent
// them, and a null result means the list is empty. A sender that carries a password looks at the
// connection's encryption setting, which a test can switch without any TLS object.
class Senders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        netw_ = wrap_fd(fds_[0]);
        ASSERT_NE(netw_, nullptr);
    }
    // Just the peer end is closed by hand: fds_[0] was handed to the connection in SetUp and goes
    // with it.
    void TearDown() override {
        netw_close(&netw_);
        close(fds_[1]);
    }
    /* The next queued payload (owned by the caller), taken off the send list. */
    N_STR *queued() {
        // The shift happens with sendbolt held, and the payload is carried out in a local so that
        // the mutex is released before the caller parses it.
        pthread_mutex_lock(&netw_->sendbolt);
        N_STR *m = list_shift(netw_->send_buf, N_STR);
        pthread_mutex_unlock(&netw_->sendbolt);
        return m;
    }
    NETWORK *netw_ = nullptr;
    int fds_[2] = {-1, -1};
};

TEST_F(Senders, EachMessageReadsBack) {
    N_STR *name = char_to_nstr("bob");
    N_STR *pass = char_to_nstr("secret");
    N_STR *chan = char_to_nstr("main");
    N_STR *txt = char_to_nstr("hi all");

    ASSERT_TRUE(netw_send_ping(netw_, NETMSG_PING_REQUEST, 1, 2, 300));
    N_STR *m = queued();
    int type = 0, from = 0, to = 0, t = 0;
    EXPECT_TRUE(netw_get_ping(m, &type, &from, &to, &t));
    EXPECT_EQ(type, NETMSG_PING_REQUEST);
    EXPECT_EQ(from, 1);
    EXPECT_EQ(to, 2);
    EXPECT_EQ(t, 300);
    free_nstr(&m);

    netw_->crypto_algo = NETW_ENCRYPT_OPENSSL; /* only queued, never sent */
    ASSERT_TRUE(netw_send_ident(netw_, NETMSG_IDENT_REQUEST, 8, name, pass));
    netw_->crypto_algo = NETW_ENCRYPT_NONE;
    m = queued();
    int id = 0;
    N_STR *got_name = NULL, *got_pass = NULL;
    EXPECT_TRUE(netw_get_ident(m, &type, &id, &got_name, &got_pass));
    EXPECT_EQ(id, 8);
    EXPECT_STREQ(got_name->data, "bob");
    EXPECT_STREQ(got_pass->data, "secret");
    free_nstr(&got_name);
    free_nstr(&got_pass);
    free_nstr(&m);

    ASSERT_TRUE(netw_send_position(netw_, 4, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 77));
    m = queued();
    double x, y, vx, vy, ax, ay;
    EXPECT_TRUE(netw_get_position(m, &id, &x, &y, &vx, &vy, &ax, &ay, &t));
    EXPECT_EQ(id, 4);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(ay, 6.5);
    EXPECT_EQ(t, 77);
    free_nstr(&m);

    // Neither string sender takes a sender id, so both messages must show the stored 12. They are
    // queued before either is read: the loop first meets color 3, sent to all, then color 4, sent
    // to one.
    ASSERT_TRUE(netw_set_user_id(netw_, 12));
    ASSERT_TRUE(netw_send_string_to_all(netw_, name, chan, txt, 3));
    ASSERT_TRUE(netw_send_string_to(netw_, 5, name, chan, txt, 4));
    for (int color : {3, 4}) {
        m = queued();
        N_STR *n = NULL, *c = NULL, *s = NULL;
        int col = 0;
        EXPECT_TRUE(netw_get_string(m, &id, &n, &c, &s, &col));
        EXPECT_EQ(id, 12);
        EXPECT_EQ(col, color);
        EXPECT_STREQ(s->data, "hi all");
        /* the receiver id sits right after the sender's */
        NETW_MSG *parsed = make_msg_from_str(m);
        // Each read overwrites v, so the third integer is the one compared: -1 for the message to
        // all, 5 for the one addressed to user 5.
        int v = 0;
        get_int_from_msg(parsed, &v);
        get_int_from_msg(parsed, &v);
        get_int_from_msg(parsed, &v);
        EXPECT_EQ(v, color == 3 ? -1 : 5);
        delete_msg(&parsed);
        free_nstr(&n);
        free_nstr(&c);
        free_nstr(&s);
        free_nstr(&m);
    }

    ASSERT_TRUE(netw_send_quit(netw_));
    m = queued();
    EXPECT_TRUE(netw_get_quit(m));
    free_nstr(&m);

    free_nstr(&name);
    free_nstr(&pass);
    free_nstr(&chan);
    free_nstr(&txt);
}

TEST_F(Senders, RefusalsQueueNothing) {
    N_STR *name = char_to_nstr("bob");
    N_STR *pass = char_to_nstr("secret");
    {
        LogCapture cap;
        EXPECT_FALSE(netw_send_ident(netw_, NETMSG_IDENT_REQUEST, 1, name, pass));
        EXPECT_TRUE(cap.contains("refusing to send a password over a connection without TLS"));
        // The refusal is logged with its reason, but the password text must not reach the log.
        EXPECT_FALSE(cap.contains("secret"));
    }
    EXPECT_FALSE(netw_send_ping(NULL, NETMSG_PING_REQUEST, 1, 2, 3));
    EXPECT_FALSE(netw_send_quit(NULL));
    EXPECT_FALSE(netw_send_string_to_all(NULL, name, name, name, 0));
    EXPECT_FALSE(netw_set_user_id(NULL, 1));
    EXPECT_EQ(queued(), nullptr);
    free_nstr(&name);
    free_nstr(&pass);
}

}  // namespace
