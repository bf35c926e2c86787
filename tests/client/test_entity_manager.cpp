/* The entity table fed by server payloads (built with the message builder
 * and parsed back as the wire gives them): capacity, sequences, warp and
 * teleport, paths, batches, status effects, and the display ladder's walker
 * hand-off, dead-reckoning leash and local reconciliation. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core/client_config.h"
#include "entity_payloads.h"
#include "log_capture.h"
#include "map_load.h"
#include "move_sim.h"
#include "msg_types.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"

namespace {

class EntityManager : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        entity_manager_init();
        entity_manager_set_clock_sync(nullptr);
    }
    void TearDown() override {
        entity_manager_shutdown();
        map_renderer_shutdown();
    }
    static void spawn(int eid, double x, double y, double now = 1.0, int type = 1) {
        WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *p) { fill_spawn(p, eid, x, y, type); });
        entity_manager_handle_spawn(m.get(), now);
    }
    static void move(int eid, int seq, const std::string &rec, double now) {
        WireMsg m(MSG_ENTITY_MOVE, [&](NETW_MSG *p) { fill_move(p, eid, seq, rec); });
        entity_manager_handle_move(m.get(), now);
    }
    static MotionCounters counters() {
        MotionCounters c;
        entity_manager_motion_peek(&c);
        return c;
    }
};

/* The packaged sample map in the chunk cache, for prediction that steps. */
void load_sample_map() {
    std::string dir = std::string(VASKORO_SOURCE_DIR) + "/assets/maps/world_valdor";
    MapMeta meta;
    ASSERT_TRUE(map_load_meta(dir.c_str(), &meta));
    map_renderer_init();
    map_renderer_set_meta(&meta);
    for (int cy = 0; cy < meta.chunk_grid_h; cy++)
        for (int cx = 0; cx < meta.chunk_grid_w; cx++) map_renderer_load_chunk_local(dir.c_str(), cx, cy);
}

} // namespace

TEST_F(EntityManager, TableCapacityAndSlotReuse) {
    for (int i = 0; i < MAX_ENTITIES; i++) spawn(3000 + i * 20, 1, 1); /* ids below and above 10240 */
    int count = 0;
    entity_manager_get_all(&count);
    EXPECT_EQ(count, MAX_ENTITIES);
    ASSERT_NE(entity_manager_get(3000), nullptr);
    ASSERT_NE(entity_manager_get(3000 + 511 * 20), nullptr); /* 13220: found by the scan */
    {
        LogCapture log;
        spawn(90000, 1, 1);
        EXPECT_TRUE(log.has("entity_manager: max entities reached (512)"));
        EXPECT_EQ(entity_manager_get(90000), nullptr);
    }
    RemoteEntity *victim = entity_manager_get(3100);
    WireMsg d(MSG_ENTITY_DESPAWN, [](NETW_MSG *p) { add_int_to_msg(p, 3100); });
    entity_manager_handle_despawn(d.get());
    EXPECT_EQ(entity_manager_get(3100), nullptr);
    spawn(90000, 1, 1);
    EXPECT_EQ(entity_manager_get(90000), victim);
    entity_manager_get_all(&count);
    EXPECT_EQ(count, MAX_ENTITIES);
}

TEST_F(EntityManager, SpawnRefusesNonFinitePositionsAndMasksDirection) {
    LogCapture log;
    /* beyond float range the conversion itself would be undefined */
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -6e143}) {
        spawn(4000, bad, 1);
        EXPECT_EQ(entity_manager_get(4000), nullptr);
    }
    EXPECT_TRUE(log.contains("non-finite position or velocity (eid=4000)"));
    WireMsg m(MSG_ENTITY_SPAWN, [](NETW_MSG *p) { fill_spawn(p, 4001, 2, 3, 0, -3); });
    entity_manager_handle_spawn(m.get(), 1.0);
    RemoteEntity *e = entity_manager_get(4001);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->direction, 5);
    EXPECT_STREQ(e->player_type, "man");
    EXPECT_STREQ(e->display_name, "name");
}

TEST_F(EntityManager, SequenceNumbers) {
    spawn(5000, 10, 10);
    RemoteEntity *e = entity_manager_get(5000);
    move(5000, 5, wire_record(10, 10, 0, 0, 1, 0, 100), 1.0);
    EXPECT_EQ(e->last_seq, 5u);
    LogCapture log;
    move(5000, 5, wire_record(10, 10, 0, 0, 2, 0, 200), 1.1);
    move(5000, 3, wire_record(10, 10, 0, 0, 3, 0, 300), 1.2);
    EXPECT_EQ(e->direction, 1);
    EXPECT_EQ(e->last_seq, 5u);
    move(5000, 7, wire_record(10, 10, 0, 0, 6, 0, 400), 1.3);
    EXPECT_EQ(e->direction, 6);
    EXPECT_EQ(e->last_seq, 7u);
    EXPECT_TRUE(log.has("entity_manager: sequence gap for entity 5000: 5 -> 7"));
    /* short or missing records change nothing */
    move(5000, 8, std::string(10, '\0'), 1.4);
    EXPECT_TRUE(log.has("entity_manager: MSG_ENTITY_MOVE missing or short blob (eid=5000)"));
    EXPECT_EQ(e->last_seq, 7u);
}

TEST_F(EntityManager, WarpGlideAndTeleportWithoutInterpolation) {
    g_client_config.interp_delay_enabled = 0;
    spawn(6000, 10, 10);
    spawn(6001, 10, 10);
    MotionCounters c0 = counters();
    move(6000, 1, wire_record(11.5f, 10, 0, 0, 2, 1, 100), 2.0);
    RemoteEntity *e = entity_manager_get(6000);
    EXPECT_EQ(counters().warps_armed, c0.warps_armed + 1);
    EXPECT_EQ(e->warp_active, 1);
    EXPECT_DOUBLE_EQ(e->warp_duration, g_client_config.warp_interp_duration_sec);
    entity_manager_update(2.0 + g_client_config.warp_interp_duration_sec / 2);
    EXPECT_NEAR(e->wx, 10.75f, 1e-4);
    entity_manager_update(2.0 + g_client_config.warp_interp_duration_sec + 0.01);
    EXPECT_FLOAT_EQ(e->wx, 11.5f);

    move(6001, 1, wire_record(22, 10, 0, 0, 2, 1, 100), 2.0);
    RemoteEntity *f = entity_manager_get(6001);
    EXPECT_EQ(counters().teleport_snaps, c0.teleport_snaps + 1);
    EXPECT_FLOAT_EQ(f->wx, 22.0f);
    EXPECT_EQ(f->warp_active, 0);

    /* a stalled link's records arriving at once walk 12 tiles, a fifth of a
     * tile apart: no teleport, the figure glides after them */
    spawn(6002, 10, 10);
    RemoteEntity *g = entity_manager_get(6002);
    for (int i = 1; i <= 60; i++) move(6002, i, wire_record(10.0f + 0.2f * (float)i, 10, 4, 0, 2, 1, 100 + 50 * i), 3.0);
    EXPECT_EQ(counters().teleport_snaps, c0.teleport_snaps + 1);
    EXPECT_EQ(g->warp_active, 1);
    EXPECT_FLOAT_EQ(g->wx, 10.0f);
    entity_manager_update(3.0 + g_client_config.warp_interp_duration_sec / 2);
    EXPECT_NEAR(g->wx, 16.0f, 1e-3);
}

TEST_F(EntityManager, NpcPathCountsAndBlocks) {
    spawn(20000, 10.5, 10.5);
    RemoteEntity *e = entity_manager_get(20000);
    {
        LogCapture log;
        WireMsg m(MSG_NPC_PATH, [](NETW_MSG *p) { fill_npc_path(p, 20000, 1, 0, 2.0f, 10.5f, 10.5f, 60, std::string(100, '\1')); });
        entity_manager_handle_npc_path(m.get(), 1.0);
        EXPECT_EQ(e->npc_walker.has_path, 0);
        EXPECT_TRUE(log.has("entity_manager: MSG_NPC_PATH short waypoint blob for eid=20000 (need=120 got=100)"));
    }
    LogCapture log;
    WireMsg m(MSG_NPC_PATH, [](NETW_MSG *p) { fill_npc_path(p, 20000, 2, 0, 2.0f, 10.2f, 10.9f, 200, std::string(256, '\1')); });
    entity_manager_handle_npc_path(m.get(), 1.0);
    EXPECT_TRUE(log.has("entity_manager: MSG_NPC_PATH clamping wp_count 200 -> 128 for eid=20000"));
    ASSERT_EQ(e->npc_walker.has_path, 1);
    EXPECT_EQ(e->npc_walker.wp_count, 128);
    /* waypoints are tile centres stepped from the start tile's centre */
    EXPECT_FLOAT_EQ(e->npc_walker.wp_x[0], 11.5f);
    EXPECT_FLOAT_EQ(e->npc_walker.wp_y[127], 10.5f + 128.0f);
    WireMsg c(MSG_NPC_PATH_CANCEL, [](NETW_MSG *p) {
        add_int_to_msg(p, 20000);
        add_int_to_msg(p, 2);
    });
    entity_manager_handle_npc_path_cancel(c.get());
    EXPECT_EQ(e->npc_walker.has_path, 0);
    EXPECT_EQ(counters().walker_cancels, 1);
}

TEST_F(EntityManager, MoveBatch) {
    spawn(7000, 1, 1);
    spawn(7001, 1, 1);
    {
        LogCapture log;
        WireMsg m(MSG_ENTITY_MOVE_BATCH, [](NETW_MSG *p) {
            add_int_to_msg(p, 0);
            add_int_to_msg(p, 2147483647);
            std::string blob(64, '\0');
            add_bytes_to_msg(p, blob.data(), blob.size());
        });
        entity_manager_handle_move_batch(m.get(), 1.0);
        EXPECT_TRUE(log.contains("MSG_ENTITY_MOVE_BATCH short blob (count=2147483647 bytes=64 need=68719476704)"));
    }
    std::string blob;
    for (int eid : {7000, 7001}) {
        uint8_t head[8] = {(uint8_t)eid, (uint8_t)(eid >> 8), 0, 0, 9, 0, 0, 0};
        blob.append(reinterpret_cast<const char *>(head), 8);
        blob += wire_record(1.5f, 1, 0, 0, 3, 0, 100);
    }
    WireMsg m(MSG_ENTITY_MOVE_BATCH, [&](NETW_MSG *p) {
        add_int_to_msg(p, 0);
        add_int_to_msg(p, 2);
        add_bytes_to_msg(p, blob.data(), blob.size());
    });
    entity_manager_handle_move_batch(m.get(), 1.0);
    for (int eid : {7000, 7001}) {
        EXPECT_EQ(entity_manager_get(eid)->last_seq, 9u);
        EXPECT_EQ(entity_manager_get(eid)->direction, 3);
    }
}

TEST_F(EntityManager, StatusEffects) {
    spawn(8000, 1, 1);
    RemoteEntity *e = entity_manager_get(8000);
    auto apply = [](double inst, const char *key, int remaining) {
        WireMsg m(MSG_STATUS_APPLY, [&](NETW_MSG *p) {
            add_int_to_msg(p, 8000);
            add_nb_to_msg(p, inst);
            add_strdup_to_msg(p, key);
            for (int v : {1, 5000, remaining, 2}) add_int_to_msg(p, v);
        });
        entity_manager_handle_status_apply(m.get());
    };
    auto expire = [](double inst) {
        WireMsg m(MSG_STATUS_EXPIRE, [&](NETW_MSG *p) {
            add_int_to_msg(p, 8000);
            add_nb_to_msg(p, inst);
        });
        entity_manager_handle_status_expire(m.get());
    };
    LogCapture log;
    for (int i = 0; i < 16; i++) apply(100 + i, "slow", i == 3 ? 100 : 5000);
    apply(116, "haste", 5000);
    EXPECT_EQ(e->status_effect_count, 16);
    EXPECT_TRUE(log.has("entity_manager: status_effects full on entity 8000, dropping 'haste'"));
    apply(105, "poison", 4000); /* same instance: updated in place */
    EXPECT_EQ(e->status_effect_count, 16);
    EXPECT_STREQ(e->status_effects[5].effect_key, "poison");
    EXPECT_EQ(e->status_effects[5].effect_class, STATUS_EFFECT_DEBUFF);
    expire(999);
    EXPECT_EQ(e->status_effect_count, 16);
    /* instance ids that cannot be a 64-bit integer are refused, not converted */
    expire(16);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), 1e19, -1e300}) apply(bad, "bad", 10);
    EXPECT_EQ(e->status_effect_count, 16);
    EXPECT_TRUE(log.contains("invalid instance id"));
    expire(110);
    EXPECT_EQ(e->status_effect_count, 15);
    entity_manager_update(1.0);
    entity_manager_update(1.05);
    EXPECT_EQ(e->status_effect_count, 15);
    entity_manager_update(1.11); /* instance 103 had 100 ms left */
    EXPECT_EQ(e->status_effect_count, 14);
    for (int i = 0; i < e->status_effect_count; i++) EXPECT_NE(e->status_effects[i].instance_id, 103);
}

TEST_F(EntityManager, WalkerStopHandoffAndFarClear) {
    for (float off : {2.0f, 4.0f}) {
        entity_manager_init();
        spawn(21000, 10.5, 10.5);
        RemoteEntity *e = entity_manager_get(21000);
        /* 3 tiles east at 2 tiles/s, started now */
        WireMsg m(MSG_NPC_PATH, [](NETW_MSG *p) { fill_npc_path(p, 21000, 1, 1000, 2.0f, 10.5f, 10.5f, 1, std::string("\3\0", 2)); });
        entity_manager_handle_npc_path(m.get(), 1.0);
        ASSERT_EQ(e->npc_walker.has_path, 1);
        move(21000, 1, wire_record(12.0f, 10.5f, 2, 0, 2, 1, 1100), 1.1);
        entity_manager_update(2.0); /* walker at 12.5, within 2 tiles of the end */
        EXPECT_NEAR(e->wx, 12.5f, 1e-4);
        MotionCounters c0 = counters();
        move(21000, 2, wire_record(12.5f, 10.5f + off, 0, 0, 2, 0, 2000), 2.0);
        MotionCounters c1 = counters();
        EXPECT_EQ(e->npc_walker.has_path, 0);
        EXPECT_EQ(e->interp.count, 1);
        if (off < 3.0f) {
            EXPECT_EQ(c1.stop_handoffs, c0.stop_handoffs + 1);
            EXPECT_EQ(c1.walker_far_clears, c0.walker_far_clears);
        } else {
            EXPECT_EQ(c1.walker_far_clears, c0.walker_far_clears + 1);
            EXPECT_EQ(c1.stop_handoffs, c0.stop_handoffs);
        }
    }
}

/* The player's own click-to-move walk handed back to the prediction, by
 * the server's stop at its end or by a cancel when the player steers: the
 * figure goes on from where the walk showed it, never back towards where
 * the walk began (where the prediction last stood, round whatever wall
 * the path went about). */
TEST_F(EntityManager, APlayersWalkHandedBackGoesOnFromWhereItIsShown) {
    for (const bool cancel : {false, true}) {
        entity_manager_init();
        load_sample_map();
        spawn(1, 40.5, 20.5, 1.0, 0);
        entity_manager_register_local(1, 2, 40.5f, 20.5f);
        move(1, 1, wire_record(40.5f, 20.5f, 0, 0, 2, 0, 100), 1.0); /* seeds the prediction */
        ASSERT_EQ(g_csp.seeded, 1);
        RemoteEntity *e = entity_manager_get(1);
        /* three tiles east at 2 tiles/s */
        WireMsg m(MSG_NPC_PATH, [](NETW_MSG *p) {
            fill_npc_path(p, 1, 7, 1000, 2.0f, 40.5f, 20.5f, 3, std::string("\1\0\1\0\1\0", 6));
        });
        entity_manager_handle_npc_path(m.get(), 1.0);
        ASSERT_EQ(e->npc_walker.has_path, 1);
        entity_manager_update(2.0);
        const float shown = e->wx;
        ASSERT_GT(shown, 42.0f);
        if (cancel) {
            WireMsg c(MSG_NPC_PATH_CANCEL, [](NETW_MSG *p) {
                add_int_to_msg(p, 1);
                add_int_to_msg(p, 7);
            });
            entity_manager_handle_npc_path_cancel(c.get());
            move(1, 2, wire_record(shown, 20.5f, 0, 0, 2, 0, 2000), 2.0);
        } else {
            move(1, 2, wire_record(43.5f, 20.5f, 0, 0, 2, 0, 2000), 2.0);
        }
        EXPECT_EQ(e->npc_walker.has_path, 0) << (cancel ? "cancel" : "stop");
        for (double t = 2.02; t <= 2.5; t += 0.02) {
            entity_manager_update(t);
            EXPECT_GE(e->wx, shown - 0.01f) << (cancel ? "cancel" : "stop") << " t=" << t;
        }
    }
}

TEST_F(EntityManager, DeadReckoningLeash) {
    g_client_config.interp_delay_enabled = 0;
    const struct {
        bool local;
        double max_age;
        float leash;
    } cases[] = {{false, 0.75, 1.5f}, {true, 0.22, 0.35f}};
    for (const auto &c : cases) {
        entity_manager_init();
        g_client_config.local_input_prediction = c.local ? 0 : 1;
        spawn(9000, 10, 10);
        if (c.local) entity_manager_register_local(9000, 2, 10, 10);
        move(9000, 1, wire_record(10.5f, 10, 8, 0, 2, 1, 100), 1.0); /* 8 tiles/s east */
        RemoteEntity *e = entity_manager_get(9000);
        for (double t = 1.0; t <= 1.0 + c.max_age + 1e-9; t += 0.01) {
            entity_manager_update(t);
            float d = std::hypot(e->wx - 10.5f, e->wy - 10.0f);
            EXPECT_LE(d, c.leash + 1e-4) << "t=" << t;
        }
        entity_manager_update(1.0 + c.max_age + 0.05);
        EXPECT_FLOAT_EQ(e->wx, 10.5f);
        EXPECT_FLOAT_EQ(e->wy, 10.0f);
    }
}

TEST_F(EntityManager, LocalReconciliation) {
    load_sample_map();
    spawn(1, 48.5, 48.5, 1.0, 0);
    entity_manager_register_local(1, 4, 48.5f, 48.5f);
    RemoteEntity *e = entity_manager_get(1);
    move(1, 1, wire_record(48.5f, 48.5f, 0, 0, 4, 0, 100), 1.0); /* seeds */
    ASSERT_EQ(g_csp.seeded, 1);

    /* a held direction outside 0..7 replays as standing */
    entity_manager_local_input(9, 1.0);
    move(1, 2, wire_record(48.5f, 48.5f, 0, 0, 4, 0, 200), 1.2);
    EXPECT_FLOAT_EQ(g_csp.st.wx, 48.5f);
    EXPECT_FLOAT_EQ(g_csp.st.wy, 48.5f);
    entity_manager_update(1.2);
    EXPECT_FLOAT_EQ(e->wx, 48.5f);
    /* ... while a real one steps (east at the prediction speed) */
    entity_manager_local_input(2, 1.2);
    entity_manager_update(1.3);
    EXPECT_NEAR(g_csp.st.wx, 48.5f + 0.1f * g_local_pred_speed, 1e-3);
    entity_manager_local_input(-1, 1.3);

    /* standing, a 0.6-tile correction (the record carries 1/256 tiles) is
     * worked off at 8 tiles a second */
    const float q = std::floor(50.1f * 256.0f) / 256.0f;
    move(1, 3, wire_record(49.5f, 48.5f, 0, 0, 2, 0, 300), 2.0);
    entity_manager_update(3.0);
    EXPECT_FLOAT_EQ(e->wx, 49.5f);
    move(1, 4, wire_record(50.1f, 48.5f, 0, 0, 2, 0, 400), 3.0);
    entity_manager_update(3.05);
    EXPECT_NEAR(e->wx, 49.9f, 1e-4);
    entity_manager_update(3.2);
    EXPECT_FLOAT_EQ(e->wx, q);

    /* walking west, a record 2 tiles behind (more than the old snap's one
     * tile) slows the figure onto it at half its pace, never turning it
     * back, until it walks where the record has it */
    entity_manager_local_input(6, 3.2);
    double t = 3.2;
    for (int f = 1; f <= 12; f++) {
        t = 3.2 + f / 60.0;
        entity_manager_update(t);
    }
    move(1, 5, wire_record(g_csp.st.wx + 2.0f, 48.5f, 0, 0, 6, 1, 500), t);
    float prev = e->wx;
    const float walk = g_local_pred_speed / 60.0f;
    for (int f = 1; f <= 90; f++) {
        t += 1 / 60.0;
        entity_manager_update(t);
        EXPECT_GE(prev - e->wx, 0.5f * walk - 1e-4f) << "frame " << f;
        prev = e->wx;
    }
    EXPECT_FLOAT_EQ(g_csp.corr_x, 0.0f);
    EXPECT_FLOAT_EQ(e->wx, g_csp.st.wx);
    /* a teleport's distance moves it at once */
    const MotionCounters c0 = counters();
    entity_manager_local_input(-1, t);
    move(1, 6, wire_record(e->wx + 12.0f, 48.5f, 0, 0, 2, 0, 600), t);
    entity_manager_update(t + 1 / 60.0);
    EXPECT_FLOAT_EQ(e->wx, g_csp.st.wx);
    EXPECT_EQ(counters().teleport_snaps, c0.teleport_snaps + 1);
}

namespace {

/* The server's walk of the local player: the same movement, in its ticks. */
struct ServerWalk {
    MoveSimState st{};
    double t;
    ServerWalk(float x, float y, double t0) : t(t0) {
        st.wx = x;
        st.wy = y;
        st.on_ground = 1;
    }
    /* Where the walk north at speed has the player at when (not before t). */
    const MoveSimState &at(double when, float speed) {
        MoveSimFlags fl;
        for (; t + 0.05 <= when; t += 0.05)
            move_sim_step(&st, 0, speed, 0.05f, map_renderer_move_sim_tile, nullptr, &fl);
        return st;
    }
};

} // namespace

/* A frame the machine held up for seconds: the records that came in
 * meanwhile put the player where its own walk took it, which is neither a
 * teleport nor a place the display may run past; nor is the first record,
 * far from the spawn. Records reach the client between frames, as its
 * logic tick reads them. */
TEST_F(EntityManager, AFrameHeldUpForSecondsIsNeitherATeleportNorOvershot) {
    load_sample_map();
    const float speed = 4.0f;
    /* spawned far behind its first record: a slow first frame let it walk */
    spawn(1, 48.5, 62.5, 1.0, 0);
    entity_manager_register_local(1, 0, 48.5f, 62.5f);
    ServerWalk server(48.5f, 48.5f, 1.0);
    int seq = 1;
    auto record = [&](double when) {
        const MoveSimState &s = server.at(when, speed);
        move(1, seq, wire_record(s.wx, s.wy, 0.0f, -speed, 0, 1, (uint32_t)(100 * seq)), when);
        seq++;
    };
    const MotionCounters c0 = counters();
    record(1.0); /* seeds, and tells the walk's speed */
    ASSERT_EQ(g_csp.seeded, 1);
    entity_manager_local_input(0, 1.0);
    const RemoteEntity *e = entity_manager_get(1);
    double t = 1.0;
    /* half a second of 60 Hz frames, a record every sixth landing between two */
    auto frames = [&](const char *when) {
        float prev = e->wy;
        for (int f = 1; f <= 30; f++) {
            if (f % 6 == 0) record(t + 0.005);
            t += 1 / 60.0;
            entity_manager_update(t);
            EXPECT_LE(e->wy, prev + 1e-4f) << when << ", frame " << f << ": the player was shown going back";
            prev = e->wy;
        }
        EXPECT_NEAR(e->wy, server.at(t, speed).wy, 0.2f) << when;
    };
    frames("before");
    for (const double hitch : {1.5, 3.0}) {
        SCOPED_TRACE(hitch);
        for (double r = t + 0.1; r < t + hitch; r += 0.1) record(r);
        t += hitch;
        entity_manager_update(t);
        EXPECT_NEAR(e->wy, server.at(t, speed).wy, 0.2f) << "the held frame shows where the walk has the player";
        frames("after");
    }
    EXPECT_LT(e->wy, 48.5f - 4.0f * speed) << "the walk is long enough for a teleport's distance in a held frame";
    EXPECT_EQ(counters().teleport_snaps, c0.teleport_snaps) << "a held frame counted as a teleport";
}

/* A frame held up for seconds sent no input: the server stopped the walk
 * when its keep-alive ran out and its record says so, read before the
 * inputs that tell the time held go out. That record pulls the player
 * nowhere; the record of the walk told, after, puts it where its own walk
 * took it. */
TEST_F(EntityManager, ARecordOfTheStopOverdueInputsCausedPullsNothingBack) {
    load_sample_map();
    const float speed = 4.0f;
    spawn(1, 48.5, 48.5, 1.0, 0);
    entity_manager_register_local(1, 0, 48.5f, 48.5f);
    ServerWalk server(48.5f, 48.5f, 1.0);
    int seq = 1;
    auto record = [&](float wy, float vy, double when) {
        move(1, seq, wire_record(48.5f, wy, 0.0f, vy, 0, vy != 0.0f ? 1 : 0, (uint32_t)(100 * seq)), when);
        seq++;
    };
    const MotionCounters c0 = counters();
    record(48.5f, -speed, 1.0);
    ASSERT_EQ(g_csp.seeded, 1);
    entity_manager_local_input(0, 1.0);
    double t = 1.0;
    for (int f = 1; f <= 30; f++) { /* frames, each sending its keep-alive */
        t += 1 / 60.0;
        entity_manager_local_input_sent(t);
        if (f % 6 == 0) record(server.at(t, speed).wy, -speed, t);
        entity_manager_update(t);
    }
    const RemoteEntity *e = entity_manager_get(1);
    const double sent = t;
    t += 6.0; /* held up; the server stood the player 1.5 s after the last input */
    record(server.at(sent + 1.5, speed).wy, 0.0f, t);
    entity_manager_update(t);
    EXPECT_NEAR(e->wy, server.at(t, speed).wy, 0.2f) << "the held frame shows the walk about to be told";
    entity_manager_local_input_sent(t);
    t += 0.1;
    entity_manager_local_input_sent(t);
    record(server.at(t, speed).wy, -speed, t);
    entity_manager_update(t);
    EXPECT_NEAR(e->wy, server.at(t, speed).wy, 0.2f) << "the walk told puts the player where its walk took it";
    EXPECT_EQ(counters().teleport_snaps, c0.teleport_snaps) << "the stop counted as a teleport";
}

namespace {

/* Fast travel: the prediction walks at the multiplied speed from the switch
 * on (before any fast record), keeps the speed the server's records then
 * carry, and is back to the normal one when it is off. */
TEST_F(EntityManager, FastTravelScalesThePredictionAtTheSwitch) {
    load_sample_map();
    spawn(1, 48.5, 48.5, 1.0, 0);
    entity_manager_register_local(1, 4, 48.5f, 48.5f);
    move(1, 1, wire_record(48.5f, 48.5f, 2, 0, 2, 1, 100), 1.0); /* walking at 2 tiles/s: learned */
    ASSERT_EQ(g_csp.seeded, 1);
    ASSERT_FLOAT_EQ(g_local_pred_speed, 2.0f);
    move(1, 2, wire_record(48.5f, 48.5f, 0, 0, 2, 0, 200), 1.1); /* standing */

    entity_manager_set_local_speed_mult(3.0f);
    EXPECT_FLOAT_EQ(g_local_pred_speed, 6.0f);
    entity_manager_update(1.1);
    entity_manager_local_input(2, 1.1);
    entity_manager_update(1.2);
    EXPECT_NEAR(g_csp.st.wx, 48.5f + 0.1f * 6.0f, 1e-3) << "the first step is already fast";
    entity_manager_local_input(-1, 1.2);
    /* the server's record at the fast speed changes nothing; a new multiplier rescales */
    move(1, 3, wire_record(49.1f, 48.5f, 6, 0, 2, 1, 300), 1.3);
    EXPECT_FLOAT_EQ(g_local_pred_speed, 6.0f);
    entity_manager_set_local_speed_mult(5.0f);
    EXPECT_FLOAT_EQ(g_local_pred_speed, 10.0f);
    entity_manager_set_local_speed_mult(1.0f);
    EXPECT_FLOAT_EQ(g_local_pred_speed, 2.0f);
    /* out of range counts as off */
    entity_manager_set_local_speed_mult(4.0f);
    entity_manager_set_local_speed_mult(NAN);
    EXPECT_FLOAT_EQ(entity_manager_local_speed_mult(), 1.0f);
    EXPECT_FLOAT_EQ(g_local_pred_speed, 2.0f);
    entity_manager_init();
    EXPECT_FLOAT_EQ(entity_manager_local_speed_mult(), 1.0f);
}

} // namespace

namespace {

/* A link that stalls as the tests' proxy does: both directions held from
 * kStallAt for kStallSec, then what was held arrives at once, in order.
 * The server side is played here tick by tick: the local player walking
 * north on its inputs (stopped by the keep-alive timeout when they stop
 * coming, walked back to its client's place when the held inputs arrive),
 * another player walking a square and an NPC walking a square of legs with
 * a pause at each corner. The client draws 60 frames a second. */
class StalledLink : public EntityManager {
  protected:
    static constexpr double kT0 = 100.0, kWalkAt = 101.0, kStallAt = 103.0, kStallSec = 3.0, kEnd = 110.0;
    static constexpr double kLatency = 0.05, kTick = 0.05, kFrame = 1.0 / 60.0, kSpeed = 4.0;
    static constexpr double kTimeout = 1.5;   /* the stand-in stops a held direction silent this long */
    static constexpr float kNpcSpeed = 3.0f;
    static constexpr int kLocal = 1, kRoamer = 2, kNpc = 3000;

    struct Sent {
        double at; /* when it reaches the client */
        std::function<void(double)> deliver;
    };
    std::vector<Sent> wire;
    /* The NPC's legs: when each began, where, and its unit direction. */
    struct Leg {
        double t;
        float x, y, ux, uy;
    };
    std::vector<Leg> legs;
    bool stall = true;
    N_CLOCK_SYNC *cs = nullptr;

    /* Where the stand-in has the NPC at t. */
    void npc_at(double t, float *x, float *y) const {
        *x = 40.5f;
        *y = 52.5f;
        for (const Leg &l : legs) {
            if (l.t > t) break;
            const double d = std::min((t - l.t) * kNpcSpeed, 8.0);
            *x = l.x + l.ux * (float)d;
            *y = l.y + l.uy * (float)d;
        }
    }

    void SetUp() override {
        EntityManager::SetUp();
        load_sample_map();
        cs = n_clock_sync_new();
        n_clock_sync_seed(cs, 0.0, 0.0); /* server time is local time */
        entity_manager_set_clock_sync(cs);
    }
    void TearDown() override {
        entity_manager_set_clock_sync(nullptr);
        n_clock_sync_delete(&cs);
        EntityManager::TearDown();
    }

    bool stalled(double t) const { return stall && t >= kStallAt && t < kStallAt + kStallSec; }
    /* When what one side sends at t reaches the other. */
    double arrival(double t) const { return stalled(t + kLatency) ? kStallAt + kStallSec : t + kLatency; }

    /* Seconds the stand-in has walked the local player at server time t:
     * from its first input's arrival, held still from the timeout after the
     * last input before the stall until the held ones arrive. */
    double local_walked(double t) const {
        const double from = arrival(kWalkAt);
        if (t < from) return 0.0;
        if (stall && t >= kStallAt + kTimeout && t < kStallAt + kStallSec) return kStallAt + kTimeout - from;
        return t - from;
    }
    /* The other player: west, north, east, south, kSide seconds each, from
     * (52.5, 50.5): a stall spans one corner at most, so every way it may
     * be shown catching up leads on along its walk. */
    static constexpr double kSide = 4.0;
    static void roamer_at(double t, float *x, float *y, float *vx, float *vy, int *dir) {
        static const float dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
        static const int dirs[4] = {6, 0, 2, 4};
        double px = 52.5, py = 50.5, s = t - kT0;
        for (int side = 0; s > 0.0; side = (side + 1) % 4) {
            const double d = s < kSide ? s : kSide;
            px += dx[side] * kSpeed * d;
            py += dy[side] * kSpeed * d;
            s -= d;
            *vx = (float)(dx[side] * kSpeed);
            *vy = (float)(dy[side] * kSpeed);
            *dir = dirs[side];
        }
        *x = (float)px;
        *y = (float)py;
    }

    /* The stand-in's messages of the whole run, in the order they reach the
     * client. */
    void play_server() {
        int seq_local = 1, seq_roamer = 1, seq_npc = 1;
        float last_y = 48.5f;
        bool idle_told = true;
        for (double t = kT0 + kTick; t <= kEnd; t += kTick) {
            const uint32_t ms = (uint32_t)std::lround(t * 1000.0);
            const float y = (float)(48.5 - kSpeed * local_walked(t));
            if (y != last_y || !idle_told) {
                /* walking, or the one idle record once the timeout stopped it */
                const bool moved = y != last_y;
                const std::string rec = wire_record(48.5f, y, 0, moved ? -(float)kSpeed : 0.0f, 0, moved ? 1 : 0, ms);
                const int seq = ++seq_local;
                wire.push_back({arrival(t), [rec, seq](double now) { move(kLocal, seq, rec, now); }});
                idle_told = !moved;
            }
            last_y = y;
            float x, ry, vx = 0, vy = 0;
            int dir = 0;
            roamer_at(t, &x, &ry, &vx, &vy, &dir);
            const std::string rec = wire_record(x, ry, vx, vy, dir, 1, ms);
            const int seq = ++seq_roamer;
            wire.push_back({arrival(t), [rec, seq](double now) { move(kRoamer, seq, rec, now); }});
        }
        /* the NPC's legs: east, south, west, north, 8 tiles each (longer
         * with the pause than a stall), a second's pause at each corner */
        const char steps[4][2] = {{8, 0}, {0, 8}, {-8, 0}, {0, -8}};
        float nx = 40.5f, ny = 52.5f;
        int leg = 0;
        for (double t = kT0 + 0.5; t < kEnd; leg++) {
            legs.push_back({t, nx, ny, steps[leg % 4][0] / 8.0f, steps[leg % 4][1] / 8.0f});
            const int path = leg + 1;
            const uint32_t ms = (uint32_t)std::lround(t * 1000.0);
            const std::string st(steps[leg % 4], 2);
            const float sx = nx, sy = ny;
            auto fill = [=](NETW_MSG *p) { fill_npc_path(p, kNpc, path, (int)ms, kNpcSpeed, sx, sy, 1, st); };
            wire.push_back({arrival(t), [fill](double now) {
                                WireMsg m(MSG_NPC_PATH, fill);
                                entity_manager_handle_npc_path(m.get(), now);
                            }});
            t += 8.0 / kNpcSpeed;
            nx += steps[leg % 4][0];
            ny += steps[leg % 4][1];
            const std::string rec = wire_record(nx, ny, 0, 0, 2, 0, (uint32_t)std::lround(t * 1000.0));
            const int seq = ++seq_npc;
            wire.push_back({arrival(t), [rec, seq](double now) { move(kNpc, seq, rec, now); }});
            t += 1.0;
        }
        std::stable_sort(wire.begin(), wire.end(), [](const Sent &a, const Sent &b) { return a.at < b.at; });
    }

    /* What the drawn frames showed. */
    struct Shown {
        double local_pulled_back = 0.0;           /* the most the player was shown south of its northmost point */
        double step_max[2] = {0.0, 0.0};          /* the other player's, the NPC's largest step in a frame */
        double back_max[2] = {0.0, 0.0};          /* ... their largest step against the one before */
        float end[2][2] = {{0, 0}, {0, 0}};       /* where they were shown last */
        MotionCounters counters{};
    };

    Shown run() {
        spawn(kLocal, 48.5, 48.5, kT0, 0);
        entity_manager_register_local(kLocal, 0, 48.5f, 48.5f);
        spawn(kRoamer, 52.5, 50.5, kT0, 0);
        spawn(kNpc, 40.5, 52.5, kT0, 2);
        move(kLocal, 1, wire_record(48.5f, 48.5f, 0, 0, 0, 0, (uint32_t)(kT0 * 1000.0)), kT0); /* seeds */
        play_server();
        Shown out;
        const int others[2] = {kRoamer, kNpc};
        float prev[2][2], prev_step[2][2] = {{0, 0}, {0, 0}};
        bool have_prev = false;
        float northmost = 48.5f;
        size_t next = 0;
        bool walking = false;
        for (int f = 1; kT0 + f * kFrame <= kEnd; f++) {
            const double now = kT0 + f * kFrame;
            if (!walking && now >= kWalkAt) {
                entity_manager_local_input(0, now);
                walking = true;
            }
            for (; next < wire.size() && wire[next].at <= now; next++) wire[next].deliver(now);
            entity_manager_update(now);
            const RemoteEntity *me = entity_manager_get(kLocal);
            northmost = std::min(northmost, me->wy);
            out.local_pulled_back = std::max(out.local_pulled_back, (double)(me->wy - northmost));
            for (int i = 0; i < 2; i++) {
                const RemoteEntity *o = entity_manager_get(others[i]);
                if (have_prev) {
                    const float sx = o->wx - prev[i][0], sy = o->wy - prev[i][1];
                    const double step = std::hypot(sx, sy);
                    out.step_max[i] = std::max(out.step_max[i], step);
                    if (step > 0.02) {
                        if (sx * prev_step[i][0] + sy * prev_step[i][1] < 0.0f)
                            out.back_max[i] = std::max(out.back_max[i], step);
                        prev_step[i][0] = sx;
                        prev_step[i][1] = sy;
                    }
                }
                prev[i][0] = out.end[i][0] = o->wx;
                prev[i][1] = out.end[i][1] = o->wy;
            }
            have_prev = true;
        }
        entity_manager_motion_peek(&out.counters);
        return out;
    }
};

/* Through a 3 s stall (and without one, as the yardstick) the player is
 * never pulled back (its late records replay to where it walked on), the
 * other figures glide onto their tracks instead of jumping (at 60 frames a
 * second no step over a third of a tile, none against the walk), nothing
 * counts as a teleport, and at the end each is shown where its records
 * have it. */
TEST_F(StalledLink, NeitherPullsThePlayerBackNorSnapsTheOthers) {
    for (bool with_stall : {false, true}) {
        SCOPED_TRACE(with_stall ? "through a stall" : "without a stall");
        entity_manager_init();
        wire.clear();
        legs.clear();
        stall = with_stall;
        const Shown s = run();
        EXPECT_LE(s.local_pulled_back, 0.05);
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(i == 0 ? "the other player" : "the NPC");
            EXPECT_LE(s.step_max[i], 1.0 / 3.0);
            EXPECT_EQ(s.back_max[i], 0.0);
        }
        EXPECT_EQ(s.counters.teleport_snaps, 0);
        /* at the end the other player is shown a render delay (at most
         * 0.45 s) behind its walk, the NPC where its walk has it */
        float x, y, vx, vy;
        int dir;
        roamer_at(kEnd, &x, &y, &vx, &vy, &dir);
        EXPECT_LT(std::hypot(s.end[0][0] - x, s.end[0][1] - y), 0.45 * kSpeed + 0.05);
        npc_at(kEnd, &x, &y);
        EXPECT_LT(std::hypot(s.end[1][0] - x, s.end[1][1] - y), 0.05);
        std::printf("%s: player pulled back %.3f tiles; other player step max %.3f back %.3f; NPC step max %.3f "
                    "back %.3f; teleports %ld\n",
                    with_stall ? "through a stall" : "without a stall", s.local_pulled_back, s.step_max[0],
                    s.back_max[0], s.step_max[1], s.back_max[1], (long)s.counters.teleport_snaps);
    }
}

} // namespace

namespace {

/* The other player's records jumping (north, walking east on either side):
 * a jump of less than a teleport's distance is glided onto, one past it is
 * shown at once and counted. */
TEST_F(StalledLink, ARecordJumpGlidesUnlessItIsATeleport) {
    const struct {
        const char *name;
        float jump;
        bool teleport;
    } cases[] = {{"5 tiles", 5.0f, false}, {"12 tiles", 12.0f, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        entity_manager_init();
        spawn(kRoamer, 52.5, 50.5, kT0, 0);
        const RemoteEntity *e = entity_manager_get(kRoamer);
        int seq = 1;
        double next_record = kT0 + kTick, step_max = 0.0;
        float px = e->wx, py = e->wy;
        for (double now = kT0 + kFrame; now <= kT0 + 3.0; now += kFrame) {
            for (; next_record <= now; next_record += kTick) {
                const double s = next_record - kT0;
                const float y = s >= 1.0 ? 50.5f - c.jump : 50.5f;
                move(kRoamer, ++seq, wire_record(52.5f + (float)(kSpeed * s), y, (float)kSpeed, 0, 2, 1,
                                                 (uint32_t)std::lround(next_record * 1000.0)),
                     now);
            }
            entity_manager_update(now);
            if (now > kT0 + 1.0) step_max = std::max(step_max, (double)std::hypot(e->wx - px, e->wy - py));
            px = e->wx;
            py = e->wy;
        }
        MotionCounters cn;
        entity_manager_motion_peek(&cn);
        EXPECT_EQ(cn.teleport_snaps, c.teleport ? 1 : 0);
        if (c.teleport)
            EXPECT_GT(step_max, c.jump);
        else
            EXPECT_LE(step_max, 1.0 / 3.0);
        EXPECT_NEAR(e->wy, 50.5f - c.jump, 1e-4) << "on the new track at the end";
    }
}

} // namespace
