/* Another player's figure as an onlooker sees it while that player clicks
 * at a keen hand's pace (a walk request every 66 ms): the stand-in
 * in-process on a held clock, the clicker a bot, and the onlooker's entity
 * table fed every message the onlooker's connection brings, through the
 * client's own dispatch. The onlooker's frames run on the server's clock,
 * three to a tick, so what the figure does between two frames is judged
 * against the time between them, however slowly the machine runs: it never
 * moves further than the player's walk speed carries it. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../server/game_server_fixture.h"
#include "core/client_config.h"
#include "map_load.h"
#include "net/server_dispatch.h"
#include "state/entity_manager.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_str.h"

namespace {

/* A keen hand's pace: a press and its release every 66 ms (xdotool's). */
const double kClickGap = 0.066;
/* Onlooker frames drawn in each server tick. */
const int kFramesPerTick = 3;
/* What a figure may move between two frames beyond its walk speed times
 * the time between them: a hand-over from one path to the next glides a
 * few hundredths of a tile a frame on top of the walk; a snap is tiles. */
const float kStepSlackTiles = 0.25f;
/* Server time each way of clicking lasts. */
const double kClickingSeconds = 10.0;

/* How the clicker picks the tile of each click: spots fixed on the map
 * (offsets from the spawn, taken in turn), or a spot fixed on the screen
 * while the view follows the figure (an offset from where it is shown,
 * turned round every two seconds so the walk stays on the grass); and how
 * far the onlooker's estimate of the server's clock is off (positive:
 * ahead), as a real link's is by a few milliseconds. */
struct ClickCase {
    const char *name;
    std::vector<std::pair<int, int>> spots; /* from the spawn tile */
    bool follows_view;
    double clock_error;
};

class OnlookerWalk : public GameServerTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(GameServerTest::SetUp());
        client_config_init_defaults(&g_client_config);
        entity_manager_init();
        cs = n_clock_sync_new();
        ASSERT_NE(cs, nullptr);
        MapMeta meta;
        ASSERT_TRUE(map_load_meta(VASKORO_SOURCE_DIR "/assets/maps/world_valdor", &meta));
        spawn_x = meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x;
        spawn_y = meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y;
    }
    void TearDown() override {
        clicker.close();
        onlooker.close();
        entity_manager_shutdown();
        entity_manager_set_clock_sync(nullptr);
        n_clock_sync_delete(&cs);
        GameServerTest::TearDown();
    }

    /* The onlooker's clock: the server's own time, which its clock estimate
     * reads with the error a case gives it; a message waits for the tick
     * that sends it, and is read in the tick it came in. */
    double onlooker_now() const { return clock_now() - clock_base; }

    /* The onlooker's connection up to the answer of round trip k, set
     * aside in the backlog. */
    void read_onlooker(int k) {
        for (;;) {
            BotMsg m = onlooker.next();
            ASSERT_GE(m.type, 0) << "the onlooker's connection brought nothing more";
            if (m.type == MSG_CLOCK_SYNC_RESP && !m.dbls.empty() && m.dbls[0] == (double)k) return;
            if (m.type != MSG_CLOCK_SYNC_RESP) backlog.push_back(m);
        }
    }

    /* The backlog handed to the client's dispatch at the onlooker's time now. */
    void dispatch_backlog(double now) {
        for (const BotMsg &m : backlog) {
            N_STR *raw = new_nstr(m.raw.size() + 1);
            ASSERT_NE(raw, nullptr);
            std::memcpy(raw->data, m.raw.data(), m.raw.size());
            raw->written = m.raw.size();
            NETWORK *none = nullptr;
            dispatch_server_message(&none, cs, onlooker_eid, raw, now);
        }
        backlog.clear();
    }

    GameBot clicker, onlooker;
    std::vector<BotMsg> backlog;
    N_CLOCK_SYNC *cs = nullptr;
    double clock_base = 0.0;
    int spawn_x = 0, spawn_y = 0, onlooker_eid = -1;
};

TEST_F(OnlookerWalk, AFigureClickedOnAtAKeenHandsPaceNeverOutrunsItsWalk) {
    const ClickCase cases[] = {
        {"one spot four tiles away", {{4, 2}}, false, 0.0},
        {"two spots in turn, the onlooker's clock behind", {{4, 2}, {4, -4}}, false, -0.03},
        {"two spots in turn, the onlooker's clock ahead", {{4, 2}, {4, -4}}, false, 0.03},
        {"one spot of the screen, the view following the figure", {{4, 2}}, true, -0.03},
    };
    onlooker_eid = enter(onlooker, "onlooker");
    ASSERT_GE(onlooker_eid, 0);
    entity_manager_register_local(onlooker_eid, 0, (float)spawn_x + 0.5f, (float)spawn_y + 0.5f);
    const int ec = enter(clicker, "clicker");
    ASSERT_GE(ec, 0);
    /* the server's time on the held clock: the onlooker's clock reads it */
    hold_clock(clock_now());
    send_then_tick([&] { onlooker.send(MSG_CLOCK_SYNC_REQ, {}, {}, {-1.0}); });
    BotMsg sync_answer = onlooker.wait_for(MSG_CLOCK_SYNC_RESP);
    ASSERT_EQ(sync_answer.dbls.size(), 2u);
    clock_base = clock_now() - sync_answer.dbls[1];
    n_clock_sync_seed(cs, 0.0, 0.0);
    entity_manager_set_clock_sync(cs);

    int round = 0;
    /* one tick: the clicks due in it, the onlooker's marker, the tick, what
     * the onlooker got up to the marker's answer */
    auto tick = [&](const std::vector<std::pair<int, int>> &goals) {
        for (const auto &g : goals) clicker.send(MSG_MOVE_TO, {g.first, g.second, 0});
        onlooker.send(MSG_CLOCK_SYNC_REQ, {}, {}, {(double)round});
        ASSERT_NO_FATAL_FAILURE(server_test::wait_received(srv, sent_before));
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_NO_FATAL_FAILURE(read_onlooker(round));
        round++;
        /* the clicker's answers (its acks) are only read off */
        for (BotMsg m = clicker.next(0); m.type >= 0; m = clicker.next(0)) (void)m;
    };
    /* the clicker's figure in the onlooker's table */
    for (int i = 0; i < 10 * kTickHz && !entity_manager_get(ec); i++) {
        ASSERT_NO_FATAL_FAILURE(tick({}));
        ASSERT_NO_FATAL_FAILURE(dispatch_backlog(onlooker_now()));
    }
    ASSERT_NE(entity_manager_get(ec), nullptr) << "the onlooker never saw the clicker";

    for (const ClickCase &c : cases) {
        SCOPED_TRACE(c.name);
        n_clock_sync_seed(cs, c.clock_error, 0.0);
        int clicks = 0, steps = 0, jumps = 0;
        float worst = 0.0f, worst_allowed = 0.0f;
        std::ostringstream first_jumps;
        const RemoteEntity *a = entity_manager_get(ec);
        ASSERT_NE(a, nullptr);
        float px = a->wx, py = a->wy;
        double pt = onlooker_now();
        const int ticks = (int)(kClickingSeconds * kTickHz);
        for (int t = 0; t < ticks; t++) {
            std::vector<std::pair<int, int>> goals;
            const int due = (int)std::floor((t + 1) / (kClickGap * kTickHz));
            for (; clicks < due; clicks++) {
                const auto &s = c.spots[(size_t)clicks % c.spots.size()];
                if (c.follows_view) {
                    const int turn = ((int)(t / (2.0 * kTickHz)) % 2) ? -1 : 1;
                    goals.push_back({(int)std::floor(a->wx) + turn * s.first, (int)std::floor(a->wy) + turn * s.second});
                } else {
                    goals.push_back({spawn_x + s.first, spawn_y + s.second});
                }
            }
            ASSERT_NO_FATAL_FAILURE(tick(goals));
            ASSERT_NO_FATAL_FAILURE(dispatch_backlog(onlooker_now()));
            a = entity_manager_get(ec);
            ASSERT_NE(a, nullptr);
            for (int f = 0; f < kFramesPerTick; f++) {
                const double now = onlooker_now() + f / (double)(kFramesPerTick * kTickHz);
                entity_manager_update(now);
                const float step = std::hypot(a->wx - px, a->wy - py);
                const float allowed = (float)(kWalkSpeed * (now - pt)) + kStepSlackTiles;
                steps++;
                if (step > allowed) {
                    if (jumps < 5)
                        first_jumps << "\n  at " << now << " s: " << step << " tiles in " << (now - pt) << " s ("
                                    << px << ", " << py << ") -> (" << a->wx << ", " << a->wy << ")";
                    jumps++;
                }
                if (step - allowed > worst - worst_allowed) worst = step, worst_allowed = allowed;
                px = a->wx, py = a->wy, pt = now;
            }
        }
        /* the last walk ends before the next way of clicking begins */
        for (int t = 0; t < 3 * kTickHz; t++) {
            ASSERT_NO_FATAL_FAILURE(tick({}));
            ASSERT_NO_FATAL_FAILURE(dispatch_backlog(onlooker_now()));
            entity_manager_update(onlooker_now());
        }
        EXPECT_GT(clicks, 100);
        EXPECT_EQ(jumps, 0) << jumps << " of " << steps << " frames moved the figure further than its walk; the worst "
                            << worst << " tiles where " << worst_allowed << " were allowed" << first_jumps.str();
    }
    release_clock();
}

} // namespace
