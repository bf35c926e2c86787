// Chunk streaming on a loopback connection with an injected clock: the
// request message and its 5 s memory, the queue of received data and its
// budgeted pump, prefetch rings, the keep box, the view extents, and data
// that went stale (another map, deleted, refused).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "chunk_fixtures.h"
#include "core/client_msg.h"
#include "log_capture.h"
#include "net_fixtures.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network.h"

namespace {

using Key = std::pair<int, int>;

// One queued request pulled apart: the integers and the strings each keep their own order, but the
// order between the two kinds is not kept.
struct Request {
    std::vector<int> ints;
    std::vector<std::string> strs;
};

// Each test gets a connection whose requests are read from its send queue, never from the other
// end of the socket pair. Time is fx::g_now, which the tests move by hand, so the five second rule
// and the parse budget are checked without waiting.
class ChunkStream : public ::testing::Test {
  protected:
    // The sequence counter is reset because it outlives a test: the first request must carry 1 for
    // the exact comparisons below to hold in any test order.
    void SetUp() override {
        fx::reset_renderer();
        client_msg_reset_seq();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        netw_ = adopt_fd(fds_[0]);
        ASSERT_NE(netw_, nullptr);
        chunk_ = fx::to_json(fx::blank(0, 0).get());
    }
    // The parse hook must be cleared before another test parses anything, since its user pointer
    // may name a local vector of the test that just ended. Descriptor fds_[0] went to netw_, so
    // only fds_[1] is closed by hand.
    void TearDown() override {
        map_renderer_shutdown();
        map_renderer_set_parse_hook(nullptr, nullptr);
        netw_close(&netw_);
        close(fds_[1]);
    }
    /* The requests queued for sending since the last call, in order. */
    std::vector<Request> sent() {
        std::vector<Request> out;
        pthread_mutex_lock(&netw_->sendbolt);
        // Shifting empties the queue, so a second call returns only what was queued after the
        // first. Tests also call this just to discard earlier requests. The lock is held for the
        // whole drain.
        while (N_STR *s = list_shift(netw_->send_buf, N_STR)) {
            NETW_MSG *m = make_msg_from_str(s);
            free_nstr(&s);
            Request r;
            int v = 0;
            while (get_int_from_msg(m, &v)) r.ints.push_back(v);
            // Each string got from the message belongs to this loop: push_back copies it into a
            // std::string before the free, and t is nulled for the next round.
            char *t = nullptr;
            while (get_str_from_msg(m, &t)) {
                r.strs.push_back(t);
                free(t);
                t = nullptr;
            }
            delete_msg(&m);
            out.push_back(r);
        }
        pthread_mutex_unlock(&netw_->sendbolt);
        return out;
    }
    // A request's integers are the message type, the sequence number, cx and cy, hence indexes 2
    // and 3. Like sent(), this drains the queue.
    std::vector<Key> sent_keys() {
        std::vector<Key> k;
        for (const Request &r : sent()) k.push_back({r.ints.at(2), r.ints.at(3)});
        return k;
    }
    /* Chunk (cx, cy) as the server sends it. */
    static std::string payload(int cx, int cy) { return fx::to_json(fx::blank(cx, cy).get()); }

    NETWORK *netw_ = nullptr;
    int fds_[2] = {-1, -1};
    std::string chunk_;
};

// The block is 3 by 3. Around (-2, 3) it covers x -3..-1 and y 2..4, and the grid leaves x -2..-1
// and y 2..3, which is four chunks. Around (-1, 2) all nine lie inside the grid, and four of them
// are still pending, which leaves five.
TEST_F(ChunkStream, WorldEntryAsksForTheBlockInsideTheGridRowsFirst) {
    /* the grid spans -2..3: around (-2, 3) only four chunks exist */
    EXPECT_EQ(map_renderer_request_block(netw_, fx::kMap, -2, 3), 4);
    std::vector<Request> reqs = sent();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].ints, (std::vector<int>{MSG_CHUNK_REQUEST, 1, -2, 2}));
    EXPECT_EQ(reqs[0].strs, std::vector<std::string>{fx::kMap});
    std::vector<Key> keys;
    for (const Request &r : reqs) keys.push_back({r.ints[2], r.ints[3]});
    EXPECT_EQ(keys, (std::vector<Key>{{-2, 2}, {-1, 2}, {-2, 3}, {-1, 3}}));
    EXPECT_EQ(reqs[3].ints[1], 4) << "one sequence counter";
    EXPECT_EQ(map_renderer_request_block(netw_, fx::kMap, -1, 2), 5) << "the four asked for already are skipped";
}

// The boundary is inclusive: 4.9 s after the request it is still held back, at 5.0 s it goes out
// again. The repeat renews the existing entry, so two messages are sent but one request is
// pending.
TEST_F(ChunkStream, ARequestIsRepeatedOnlyAfterFiveSeconds) {
    ASSERT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 1, 1), 1);
    fx::g_now += 4.9;
    EXPECT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 1, 1), 0);
    fx::g_now += 0.1;
    EXPECT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 1, 1), 1);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(map_renderer_pending_request_count(), 1);

    /* cached and queued chunks are never asked for */
    ASSERT_EQ(fx::deliver(fx::kMap, 1, 1, payload(1, 1)), 1);
    // From here the pending list is empty and ten seconds pass, so the five second rule can no
    // longer refuse the request. The first refusal comes from the chunk waiting in the parse
    // queue, the second, after the pump, from the chunk being cached.
    EXPECT_EQ(map_renderer_pending_request_count(), 0) << "data ends the request";
    fx::g_now += 10;
    EXPECT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 1, 1), 0);
    map_renderer_pump_chunk_parses(6.0, 1, 1);
    EXPECT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 1, 1), 0);
    EXPECT_EQ(sent().size(), 0u);
}

TEST_F(ChunkStream, The385thPendingRequestReplacesTheOldest) {
    g_vis_u = g_vis_v = 1;
    MapRendererState *st = map_renderer_state();
    // The entries get times from 100 upwards, except 10 and 20, which share 50. Finding the oldest
    // therefore cannot rely on insertion order, and the tie shows which of two equals goes. The
    // coordinates lie far outside the grid, which a direct request does not check.
    for (int i = 0; i < MAP_PENDING_MAX; i++) {
        if (i == 10 || i == 20) fx::g_now = 50.0; /* two oldest, tied */
        else fx::g_now = 100.0 + i;
        ASSERT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 1000 + i, 0), 1);
    }
    sent();
    fx::g_now = 1000.0;
    ASSERT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 7, 7), 1);
    EXPECT_EQ(st->pending_count, MAP_PENDING_MAX);
    std::set<Key> left;
    for (int i = 0; i < st->pending_count; i++) left.insert({st->pending[i].cx, st->pending[i].cy});
    EXPECT_FALSE(left.count({1010, 0})) << "the lowest index wins the tie";
    EXPECT_TRUE(left.count({1020, 0}));
    EXPECT_TRUE(left.count({7, 7}));
}

TEST_F(ChunkStream, TwoMessagesForOneChunkLeaveOneEntryHoldingTheSecond) {
    // Chunk (0, 2) goes first so that (1, 2) sits at index 1, and a replacement that removed and
    // appended could not be told from one in place without the length check below.
    ASSERT_EQ(fx::deliver(fx::kMap, 0, 2, payload(0, 2)), 1);
    ASSERT_EQ(fx::deliver(fx::kMap, 1, 2, payload(1, 2)), 1);
    // Revision 9 marks the second payload. It is sent compressed, so the entry's flag has to
    // change together with its data or the parse would read the new bytes the wrong way.
    std::string second = fx::edit(payload(1, 2), [](cJSON *r) { cJSON_SetNumberValue(cJSON_GetObjectItem(r, "revision"), 9); });
    ASSERT_EQ(fx::deliver(fx::kMap, 1, 2, second, true), 1);
    MapRendererState *st = map_renderer_state();
    ASSERT_EQ(st->parse_count, 2);
    EXPECT_EQ(st->parse_queue[1].cx, 1) << "in its place";
    EXPECT_EQ(st->parse_queue[1].compressed, 1);
    map_renderer_pump_chunk_parses(50.0, 0, 0);
    ASSERT_NE(map_renderer_get_chunk(1, 2), nullptr);
    EXPECT_EQ(map_renderer_get_chunk(1, 2)->revision, 9);
}

TEST_F(ChunkStream, AFullQueueParsesTheNextChunkInTheHandler) {
    // The "{}" entries only fill the queue and are not parsed here. The chunk that finds it full
    // is cached before the handler returns, without pushing out or parsing a waiting entry, so the
    // count stays at the maximum.
    for (int i = 0; i < MAP_PARSE_QUEUE_MAX; i++) ASSERT_EQ(fx::deliver(fx::kMap, 100 + i, 0, "{}"), 1);
    EXPECT_EQ(map_renderer_queued_parse_count(), MAP_PARSE_QUEUE_MAX);
    ASSERT_EQ(fx::deliver(fx::kMap, 0, 0, chunk_), 1);
    EXPECT_NE(map_renderer_get_chunk(0, 0), nullptr);
    EXPECT_EQ(map_renderer_queued_parse_count(), MAP_PARSE_QUEUE_MAX);
}

// The hook moves the injected clock during a parse, which is how the pump sees its budget being
// used up.
void slow_parse(int, int, void *) { fx::g_now += 0.002; /* every parse takes 2 ms */ }

void record_parse(int cx, int cy, void *ud) {
    fx::g_now += 0.002;
    static_cast<std::vector<Key> *>(ud)->push_back({cx, cy});
}

// Chunks at most one step from the player on both axes are parsed first and ignore the budget:
// four parses take 8 ms against a budget of 1 ms. That leaves nothing for the three farther ones,
// which stay queued.
TEST_F(ChunkStream, ThePumpParsesTheBlockAroundThePlayerWhateverTheBudget) {
    std::vector<Key> order;
    map_renderer_set_parse_hook(record_parse, &order);
    const Key arrivals[] = {{3, 3}, {0, 0}, {2, 2}, {1, 0}, {-1, -1}, {0, 1}, {2, 1}};
    for (auto [x, y] : arrivals) ASSERT_EQ(fx::deliver(fx::kMap, x, y, payload(x, y)), 1);
    EXPECT_EQ(map_renderer_pump_chunk_parses(1.0, 0, 0), 4);
    /* a parsed entry's place takes the last entry, examined next: (2,1)
     * after (0,0), then (0,1) after (1,0) */
    EXPECT_EQ(order, (std::vector<Key>{{0, 0}, {1, 0}, {0, 1}, {-1, -1}}));
    EXPECT_EQ(map_renderer_queued_parse_count(), 3);

    /* with nothing near the player, a 1 ms budget and 2 ms parses: one per pump */
    order.clear();
    // The budget is checked so that one far chunk is still parsed even when a single parse exceeds
    // it. Without that a slow machine would never empty the queue.
    EXPECT_EQ(map_renderer_pump_chunk_parses(1.0, -50, -50), 1);
    EXPECT_EQ(map_renderer_pump_chunk_parses(1.0, -50, -50), 1);
    EXPECT_EQ(map_renderer_pump_chunk_parses(1.0, -50, -50), 1);
    EXPECT_EQ(map_renderer_pump_chunk_parses(1.0, -50, -50), 0);
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(ChunkStream, TenSlowChunksWithAOneMillisecondBudgetTakeOnePerPump) {
    map_renderer_set_parse_hook(slow_parse, nullptr);
    for (int i = 0; i < 10; i++) ASSERT_EQ(fx::deliver(fx::kMap, 10 + i, 10, payload(10 + i, 10)), 1);
    for (int i = 0; i < 10; i++) EXPECT_EQ(map_renderer_pump_chunk_parses(1.0, 0, 0), 1) << i;
    EXPECT_EQ(fx::cached_count(), 10);
    /* a wide budget takes them all at once */
    for (int i = 0; i < 10; i++) ASSERT_EQ(fx::deliver(fx::kMap, 30 + i, 10, payload(30 + i, 10)), 1);
    // Ten parses of 2 ms add up to 20 ms, well within the 50 ms budget.
    EXPECT_EQ(map_renderer_pump_chunk_parses(50.0, 0, 0), 10);
}

// The render radius comes out as the larger of the two extents: 3 from 2 and 3. The extreme calls
// pin the limits: a huge window at a tiny zoom stops at 7 on both axes, and a window of size zero
// still gives 2 along u.
TEST_F(ChunkStream, VisibleBoundsFollowTheViewZoomAndProjection) {
    compute_visible_bounds(1920, 1080, 1.0f);
    EXPECT_FLOAT_EQ(map_renderer_state()->half_w, 33.0f);
    EXPECT_NEAR(map_renderer_state()->half_h, 16.5f, 1e-3f);
    EXPECT_EQ(g_vis_u, 2);
    EXPECT_EQ(g_vis_v, 3);
    EXPECT_EQ(map_renderer_get_render_radius(), 3);
    compute_visible_bounds(1920, 1080, 0.0f); /* counts as 0.25 */
    EXPECT_EQ(g_vis_u, 5);
    EXPECT_EQ(g_vis_v, 6);
    compute_visible_bounds(100000, 100000, 1e-30f);
    EXPECT_EQ(g_vis_u, 7);
    EXPECT_EQ(g_vis_v, 7);
    EXPECT_EQ(map_renderer_get_render_radius(), 7);
    compute_visible_bounds(0, 0, 4.0f);
    EXPECT_EQ(g_vis_u, 2);
}

// The keep box is measured along the diagonals of the chunk grid, with du = dx - dy and dv = dx +
// dy from the centre. An offset of (3, 2) gives du 1 and dv 5 and stays, while (3, -3) gives du 6
// and goes, though neither is more than 3 away on x or y.
TEST_F(ChunkStream, MovingTheCentreEvictsExactlyTheChunksOutsideTheKeepBox) {
    g_vis_u = 2;
    g_vis_v = 3;
    std::set<Key> inside;
    for (int y = -8; y <= 8; y++)
        for (int x = -8; x <= 8; x++) {
            // release() hands the chunk over to the cache. The expected set is worked out here
            // with the new centre passed in, before the centre moves, so the eviction is compared
            // with the predicate itself in both directions.
            cache_store(fx::blank(x, y).release());
            if (map_renderer_in_keep_box(x, y, 1, -1)) inside.insert({x, y});
        }
    EXPECT_TRUE(map_renderer_in_keep_box(1 + 3, -1 + 2, 1, -1)); /* du 1, dv 5 */
    EXPECT_FALSE(map_renderer_in_keep_box(1 + 4, -1 + 3, 1, -1)); /* dv 7 */
    EXPECT_FALSE(map_renderer_in_keep_box(1 + 3, -1 - 3, 1, -1)); /* du 6 */
    map_renderer_set_center(1, -1);
    std::set<Key> left;
    for (const CacheSlot &s : map_renderer_state()->cache)
        if (s.occupied) left.insert({s.cx, s.cy});
    EXPECT_EQ(left, inside);
}

// A ring is the larger of |x| and |y|, and it may not fall from one request to the next. With both
// extents at 1, the requests stay within 3 on both diagonals. Inside a ring the lowest row and
// then the lowest x come first, hence (-1, -1) at the front.
TEST_F(ChunkStream, PrefetchAsksNearRingsFirstWithinTheViewAndGrid) {
    g_vis_u = 1;
    g_vis_v = 1;
    cache_store(fx::blank(0, 0).release());
    map_renderer_prefetch(netw_, fx::kMap, 0, 0);
    std::vector<Key> keys = sent_keys();
    ASSERT_FALSE(keys.empty());
    int last_ring = 0;
    for (auto [x, y] : keys) {
        int ring = std::max(std::abs(x), std::abs(y));
        EXPECT_GE(ring, last_ring) << x << "," << y;
        last_ring = ring;
        EXPECT_LE(std::abs(x - y), 3);
        EXPECT_LE(std::abs(x + y), 3);
        EXPECT_TRUE(x >= -2 && x <= 3 && y >= -2 && y <= 3);
        EXPECT_FALSE(x == 0 && y == 0) << "cached";
    }
    EXPECT_EQ(keys.front(), (Key{-1, -1}));
    map_renderer_prefetch(netw_, fx::kMap, 0, 0);
    EXPECT_TRUE(sent_keys().empty()) << "asked for less than 5 s ago";
}

// Three leftovers of the old map are set up: a pending request for (1, 1), queued data for (2, 2),
// and data that arrives after the switch. The coordinates are valid on both maps, so the map name
// has to tell them apart.
TEST_F(ChunkStream, DataOfTheOldMapIsDroppedAfterASwitch) {
    ASSERT_EQ(map_renderer_request_chunk(netw_, fx::kMap, 1, 1), 1);
    ASSERT_EQ(fx::deliver(fx::kMap, 2, 2, payload(2, 2)), 1);
    map_renderer_clear_chunks();
    MapMeta next = fx::meta("second");
    map_renderer_set_meta(&next);
    sent();
    LogCapture log;
    EXPECT_EQ(fx::deliver(fx::kMap, 1, 1, payload(1, 1)), 0);
    EXPECT_TRUE(log.has("MSG_CHUNK_DATA: (1,1) of map 'testmap' dropped (current 'second')")) << log.text();
    EXPECT_EQ(fx::deliver_deleted(fx::kMap, 1, 1), 0);
    map_renderer_pump_chunk_parses(50.0, 1, 1);
    EXPECT_EQ(fx::cached_count(), 0) << "neither the queued nor the late data of the old map";
    EXPECT_EQ(map_renderer_request_chunk(netw_, "second", 1, 1), 1) << "the old map's request holds nothing back";
    EXPECT_EQ(sent_keys(), (std::vector<Key>{{1, 1}}));

    // After a fresh start there is no current map to compare with, so data is refused even though
    // it names the map used last.
    map_renderer_shutdown();
    map_renderer_init();
    EXPECT_EQ(fx::deliver("second", 1, 1, payload(1, 1)), 0) << "no metadata yet";
}

// Three states are covered: (1, 0) is cached, (2, 0) is only queued, and (0, 1) is the neighbour
// that must survive. The pump returning 0 shows that the queued entry itself was removed, so the
// deleted chunk cannot come back later.
TEST_F(ChunkStream, ADeletionDropsQueuedDataAndTheCachedChunk) {
    ASSERT_EQ(fx::deliver(fx::kMap, 1, 0, payload(1, 0)), 1);
    ASSERT_EQ(fx::deliver(fx::kMap, 0, 1, payload(0, 1)), 1);
    map_renderer_pump_chunk_parses(50.0, 0, 0);
    ASSERT_NE(map_renderer_get_chunk(1, 0), nullptr);
    ASSERT_EQ(fx::deliver(fx::kMap, 2, 0, payload(2, 0)), 1);
    LogCapture log;
    EXPECT_EQ(fx::deliver_deleted(fx::kMap, 2, 0), 1);
    EXPECT_EQ(fx::deliver_deleted(fx::kMap, 1, 0), 1);
    EXPECT_TRUE(log.has("map_renderer: evicted deleted chunk (1,0)"));
    EXPECT_EQ(map_renderer_pump_chunk_parses(50.0, 0, 0), 0);
    EXPECT_EQ(map_renderer_get_chunk(2, 0), nullptr);
    EXPECT_EQ(map_renderer_get_chunk(1, 0), nullptr);
    EXPECT_NE(map_renderer_get_chunk(0, 1), nullptr);
}

TEST_F(ChunkStream, ARefusedPayloadIsAskedForAgainOnlyAfterFiveSeconds) {
    g_vis_u = g_vis_v = 1;
    cache_store(fx::blank(0, 0).release());
    map_renderer_prefetch(netw_, fx::kMap, 0, 0);
    const size_t ring = sent_keys().size();
    ASSERT_GT(ring, 0u);
    // The handler returns 1 for broken JSON because it only queues the payload. The fault appears
    // in the pump, which counts the failed parse as one.
    ASSERT_EQ(fx::deliver(fx::kMap, 1, 0, "{broken"), 1);
    LogCapture log;
    EXPECT_EQ(map_renderer_pump_chunk_parses(50.0, 0, 0), 1);
    EXPECT_TRUE(log.has("MSG_CHUNK_DATA: parse failed for (1,0)"));
    // Arriving data ends the pending request, so the failed parse has to note the chunk again, or
    // each prefetch would ask for it at once. The clock stood still until here, so 1 + 4 seconds
    // bring the whole ring due together.
    fx::g_now += 1.0;
    map_renderer_prefetch(netw_, fx::kMap, 0, 0);
    EXPECT_TRUE(sent_keys().empty()) << "not by the next prefetch";
    fx::g_now += 4.0;
    map_renderer_prefetch(netw_, fx::kMap, 0, 0);
    std::vector<Key> again = sent_keys();
    EXPECT_EQ(again.size(), ring) << "the whole ring, (1,0) among it, after 5 s";
    EXPECT_NE(std::find(again.begin(), again.end(), Key{1, 0}), again.end());
}

TEST_F(ChunkStream, MalformedMessagesAreLoggedAndDropped) {
    LogCapture log;
    NETW_MSG *m = fx::data_msg(fx::kMap, 1, 1, nullptr, 0);
    EXPECT_EQ(map_renderer_handle_chunk_data(m), 0);
    delete_msg(&m);
    EXPECT_TRUE(log.has("MSG_CHUNK_DATA: missing payload"));
    // This message holds a map name and a payload but no integers. Missing coordinates must not be
    // read as (0, 0), which is a real chunk.
    create_msg(&m);
    add_strdup_to_msg(m, fx::kMap);
    add_strdup_to_msg(m, chunk_.c_str());
    EXPECT_EQ(map_renderer_handle_chunk_data(m), 0);
    delete_msg(&m);
    EXPECT_TRUE(log.has("MSG_CHUNK_DATA: missing chunk coordinates"));
    EXPECT_EQ(map_renderer_handle_chunk_data(nullptr), 0);
    EXPECT_EQ(map_renderer_queued_parse_count(), 0);
}

} // namespace
