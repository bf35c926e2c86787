/* The tick's clock-sync request: queued only when the estimator wants a
 * sample, carrying the tick's own time. */
#include <gtest/gtest.h>

#include "net/clock_sync_request.h"
#include "entity_payloads.h"
#include "msg_types.h"

TEST(ClockSyncRequest, CarriesTheTickTimeOnlyWhenDue) {
    QueuedSends q;
    N_CLOCK_SYNC *cs = n_clock_sync_new();
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(client_send_clock_sync(nullptr, cs, 3.25), 0);
    EXPECT_EQ(client_send_clock_sync(q.netw(), nullptr, 3.25), 0);
    ASSERT_TRUE(n_clock_sync_should_send(cs, 3.25)); /* a missing connection marks nothing */

    EXPECT_EQ(client_send_clock_sync(q.netw(), cs, 3.25), 1);
    EXPECT_EQ(client_send_clock_sync(q.netw(), cs, 3.26), 0); /* just sent */
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_CLOCK_SYNC_REQ);
    ASSERT_EQ(sent[0].dbls.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].dbls[0], 3.25);
    n_clock_sync_delete(&cs);
}
