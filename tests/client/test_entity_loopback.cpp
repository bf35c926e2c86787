/* The client's entity table against the stand-in server on loopback, in
 * real time: the local player walked with the movement keys and shown by
 * prediction, another player shown by interpolation, and an NPC's patrol
 * shown by its path walker. */
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "core/client_config.h"
#include "entity_wire.h"
#include "game_bot.h"
#include "game_server.h"
#include "input/input.h"
#include "map_load.h"
#include "msg_types.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "temp_workdir.h"
#include "test_server_config.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_str.h"

namespace {

const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";
const std::string kMapDir = kAssets + "/maps/world_valdor";

double clock_now() {
    static const auto t0 = std::chrono::steady_clock::now();
    return 1.0 + std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Rec {
    float x = 0, y = 0, vx = 0, vy = 0;
    int anim = 0;
};

Rec rec_of(const BotMsg &m) {
    Rec r;
    float z, vz;
    int dir;
    unsigned fl;
    uint32_t t;
    if (!m.strs.empty())
        entity_wire_unpack((const uint8_t *)m.strs[0].data(), m.strs[0].size(), &r.x, &r.y, &z, &r.vx, &r.vy, &vz, &dir,
                           &r.anim, &fl, &t);
    return r;
}

class EntityLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        ServerConfig cfg = test_server_config(wd);
        srv = game_server_start(&cfg);
        ASSERT_NE(srv, nullptr);
        cs = n_clock_sync_new();
        entity_manager_init();
        entity_manager_set_clock_sync(cs);
        MapMeta meta;
        ASSERT_TRUE(map_load_meta(kMapDir.c_str(), &meta));
        map_renderer_init();
        map_renderer_set_meta(&meta);
        for (int cy = 0; cy < meta.chunk_grid_h; cy++)
            for (int cx = 0; cx < meta.chunk_grid_w; cx++) map_renderer_load_chunk_local(kMapDir.c_str(), cx, cy);
        spawn_x = (float)(meta.default_spawn.cx * CHUNK_SIZE + meta.default_spawn.tile_x) + 0.5f;
        spawn_y = (float)(meta.default_spawn.cy * CHUNK_SIZE + meta.default_spawn.tile_y) + 0.5f;
        client_input_init(&input);
    }
    void TearDown() override {
        bot.close();
        game_server_stop(&srv);
        entity_manager_shutdown();
        entity_manager_set_clock_sync(nullptr);
        n_clock_sync_delete(&cs);
        map_renderer_shutdown();
    }

    /* Handshake, account, login, stat roll, then the first clock sync that
     * opens the world. Returns the entity id, or -1. */
    static int login(GameBot &b, int port, const std::string &name) {
        if (!b.connect(port)) return -1;
        b.send(MSG_HELLO, {GAME_PROTOCOL_VERSION, 0});
        if (b.wait_for(MSG_ASSET_MANIFEST).type < 0) return -1;
        b.send(MSG_ACCOUNT_CREATE, {}, {name, "pass-" + name});
        b.wait_for(MSG_ACCOUNT_CREATE_ACK);
        b.send(MSG_LOGIN, {}, {name, "pass-" + name});
        BotMsg ack = b.wait_for(MSG_LOGIN_ACK);
        if (ack.ints.empty()) return -1;
        b.send(MSG_STAT_ROLL_REQUEST);
        b.wait_for(MSG_STAT_ROLL_RESULT);
        b.send(MSG_STAT_CONFIRM, {}, {"man"});
        b.wait_for(MSG_STAT_CONFIRM_ACK);
        return ack.ints[0];
    }

    /* The client's side of every message: clock sync answers and the entity
     * messages, handed over as the dispatcher does. */
    void handle(const BotMsg &m, double now) {
        if (m.type == MSG_CLOCK_SYNC_RESP && m.dbls.size() >= 2) {
            n_clock_sync_process_response(cs, m.dbls[0], m.dbls[1], now);
            return;
        }
        N_STR *raw = new_nstr(m.raw.size() + 1);
        memcpy(raw->data, m.raw.data(), m.raw.size());
        raw->written = m.raw.size();
        NETW_MSG *msg = make_msg_from_str(raw);
        free_nstr(&raw);
        ASSERT_NE(msg, nullptr);
        int type = -1;
        get_int_from_msg(msg, &type);
        switch (type) {
        case MSG_ENTITY_MOVE: entity_manager_handle_move(msg, now); break;
        case MSG_ENTITY_SPAWN: entity_manager_handle_spawn(msg, now); break;
        case MSG_ENTITY_DESPAWN: entity_manager_handle_despawn(msg); break;
        case MSG_FULL_STATE: entity_manager_handle_full_state(msg, now); break;
        case MSG_ENTITY_MOVE_BATCH: entity_manager_handle_move_batch(msg, now); break;
        case MSG_NPC_PATH: entity_manager_handle_npc_path(msg, now); break;
        case MSG_NPC_PATH_CANCEL: entity_manager_handle_npc_path_cancel(msg); break;
        default: break;
        }
        delete_msg(&msg);
    }

    /* One 60 Hz frame: messages (each passed to on_msg first), clock sync,
     * keys, the display ladder. */
    template <class F> void frame(const ALLEGRO_KEYBOARD_STATE *keys, F &&on_msg) {
        const double end = clock_now() + 1.0 / 60.0;
        for (BotMsg m = bot.next(1); m.type >= 0; m = bot.next(0)) {
            double now = clock_now();
            on_msg(m, now);
            handle(m, now);
        }
        double now = clock_now();
        if (n_clock_sync_should_send(cs, now)) {
            bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {now});
            n_clock_sync_mark_sent(cs, now);
        }
        if (keys) client_input_update(&input, keys, bot.netw, cs, now);
        entity_manager_update(now);
        const double left = end - clock_now();
        if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }

    /* Logs in, opens the world with the first clock sync and registers the
     * local player at the map's spawn; its full state seeds the prediction. */
    void enter_world() {
        eid = login(bot, game_server_port(srv), "walker");
        ASSERT_GE(eid, 0);
        entity_manager_register_local(eid, DIR_DEFAULT, spawn_x, spawn_y);
        client_input_set_entity_id(&input, eid);
        const double now = clock_now();
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {now});
        n_clock_sync_mark_sent(cs, now);
        bool full = false;
        for (int i = 0; i < 600 && !full; i++)
            frame(nullptr, [&](const BotMsg &m, double) { full = full || (m.type == MSG_FULL_STATE && m.ints.at(0) == eid); });
        ASSERT_TRUE(full);
        /* the clock estimate eases onto its first samples over a second and
         * keeps the one with the shortest round trip, as it does while a real
         * client loads the world: the replay's echo time rests on it */
        double settle = clock_now() + N_CLOCK_SYNC_EASE_TIME + 0.1;
        while (clock_now() < settle || cs->sample_count < 4) {
            int before = cs->sample_count;
            frame(nullptr, [](const BotMsg &, double) {});
            if (cs->sample_count != before) settle = std::max(settle, cs->offset_change_time + N_CLOCK_SYNC_EASE_TIME);
        }
    }

    TempWorkdir wd;
    GameServer *srv = nullptr;
    N_CLOCK_SYNC *cs = nullptr;
    GameBot bot;
    ClientInput input{};
    int eid = -1;
    float spawn_x = 0, spawn_y = 0;
};

void press(ALLEGRO_KEYBOARD_STATE *ks, int code) { ks->__key_down__internal__[code / 32] |= 1u << (code % 32); }

} // namespace

TEST_F(EntityLoopback, LocalPlayerWalksEastByPrediction) {
    enter_world();
    RemoteEntity *self = entity_manager_get(eid);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(entity_manager_get_local_id(), eid);
    EXPECT_NEAR(self->wx, spawn_x, 0.01f);
    EXPECT_NEAR(self->wy, spawn_y, 0.01f);

    ALLEGRO_KEYBOARD_STATE east{}, none{};
    press(&east, ALLEGRO_KEY_D);
    press(&east, ALLEGRO_KEY_S);
    Rec newest{self->last_auth_wx, self->last_auth_wy};
    auto track = [&](const BotMsg &m, double) {
        if ((m.type == MSG_ENTITY_MOVE || m.type == MSG_FULL_STATE) && m.ints.at(0) == eid) newest = rec_of(m);
    };
    /* walking, the figure only ever goes on east (south-east): a record of
     * a server whose ticks a loaded machine holds back slows it down onto
     * the server's walk, never pulls it back */
    float eastmost = self->wx, pulled_back = 0.0f;
    const double walk_end = clock_now() + 1.0;
    while (clock_now() < walk_end) {
        frame(&east, track);
        eastmost = std::max(eastmost, self->wx);
        pulled_back = std::max(pulled_back, eastmost - self->wx);
    }
    EXPECT_LE(pulled_back, 0.05f);
    EXPECT_GT(newest.x, spawn_x + 2.5f) << "the server walked east";
    /* released: the frames go on until the server's standing record has
     * come and the prediction rests on it (the net only guards a hang) */
    const double net = clock_now() + 60.0;
    do {
        frame(&none, track);
    } while ((newest.vx != 0.0f || std::hypot(self->wx - newest.x, self->wy - newest.y) > 0.05f) && clock_now() < net);
    EXPECT_EQ(newest.vx, 0.0f) << "the final record stands";
    EXPECT_LE(std::hypot(self->wx - newest.x, self->wy - newest.y), 0.05f);
    MotionCounters c;
    entity_manager_motion_peek(&c);
    EXPECT_EQ(c.teleport_snaps, 0);
}

TEST_F(EntityLoopback, OthersByInterpolationAndPathWalker) {
    enter_world();
    GameBot other;
    int other_eid = login(other, game_server_port(srv), "visitor");
    ASSERT_GE(other_eid, 0);
    other.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.0});
    entity_manager_motion_reset();

    /* the visitor walks west for a second, then leaves */
    bool despawned = false, seen = false;
    for (int i = 0; i < 150 && !despawned; i++) {
        if (i < 60 && i % 6 == 0) other.send(MSG_PLAYER_INPUT, {6, i}, {}, {0.0, 0.0});
        if (i == 60) other.send(MSG_PLAYER_INPUT, {-1, i}, {}, {0.0, 0.0});
        if (i == 90) other.close();
        frame(nullptr, [&](const BotMsg &m, double) {
            if (m.type == MSG_ENTITY_SPAWN && m.ints.at(0) == other_eid) seen = true;
            if (m.type == MSG_ENTITY_DESPAWN && m.ints.at(0) == other_eid) despawned = true;
        });
        if (seen && !despawned) {
            ASSERT_NE(entity_manager_get(other_eid), nullptr);
        }
    }
    MotionCounters c;
    entity_manager_motion_peek(&c);
    EXPECT_TRUE(seen);
    EXPECT_GT(c.interp_frames, 10);
    EXPECT_EQ(c.teleport_snaps, 0);
    EXPECT_TRUE(despawned);
    EXPECT_EQ(entity_manager_get(other_eid), nullptr);

    /* one NPC through a whole patrol: two legs, each closed by an idle record */
    int npc = -1, legs_closed = 0, paths = 0;
    float worst_close = 0.0f;
    Rec closing;
    bool check_next_frame = false;
    const double give_up = clock_now() + 20.0;
    while (legs_closed < 2 && clock_now() < give_up) {
        bool closed_now = false;
        frame(nullptr, [&](const BotMsg &m, double) {
            if (m.type == MSG_NPC_PATH && npc < 0) npc = m.ints.at(0);
            if (m.type == MSG_NPC_PATH && m.ints.at(0) == npc) paths++;
            if (m.type == MSG_ENTITY_MOVE && m.ints.at(0) == npc && paths > 0) {
                closing = rec_of(m);
                closed_now = closing.anim == 0 && closing.vx == 0.0f && closing.vy == 0.0f;
            }
        });
        if (check_next_frame || closed_now) {
            const RemoteEntity *e = entity_manager_get(npc);
            ASSERT_NE(e, nullptr);
            worst_close = std::max(worst_close, std::hypot(e->wx - closing.x, e->wy - closing.y));
        }
        if (closed_now) legs_closed++;
        check_next_frame = closed_now;
    }
    EXPECT_EQ(legs_closed, 2);
    EXPECT_LE(worst_close, 0.5f);
    entity_manager_motion_peek(&c);
    EXPECT_EQ(c.walker_far_clears, 0);
}
