// The dispatch of server messages, by payload: serialised messages are put
// on a connection's receive queue (as its receive thread would) or handed to
// the dispatch entry, and what each handler changed is read back.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/client_msg.h"
#include "core/server_view.h"
#include "combat/combat_hud.h"
#include "core/client_config.h"
#include "entity_payloads.h"
#include "game_bot.h"
#include "combat/local_death.h"
#include "combat/pvp_client.h"
#include "combat/target.h"
#include "net/server_dispatch.h"
#include "state/entity_manager.h"
#include "net/world_services.h"
#include "audio/sfx.h"
#include "lighting.h"
#include "loc.h"
#include "map_edit.h"
#include "render/map_renderer.h"
#include "log_capture.h"
#include "msg_types.h"
#include "net_fixtures.h"
#include "temp_workdir.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_network_engine.h"

namespace {

/* One message: ints (type first), doubles, strings. */
N_STR *wire(std::vector<int> ints, std::vector<double> dbls = {}, std::vector<std::string> strs = {}) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    for (int i : ints) add_int_to_msg(m, i);
    for (double d : dbls) add_nb_to_msg(m, d);
    for (auto &s : strs) add_bytes_to_msg(m, s.data(), s.size());
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    return w;
}

/* A spawn of eid at (x, y) as the server sends it. */
N_STR *spawn(int eid, double x, double y, int type) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    add_int_to_msg(m, MSG_ENTITY_SPAWN);
    fill_spawn(m, eid, x, y, type);
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    return w;
}

class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tcp_pair(fds);
        netw = adopt_fd(fds[0]);
        ASSERT_NE(netw, nullptr);
        asset_fetch_init();
        asset_resolve_init("cache");
        dispatch_reset();
        sfx_init();
        ground_item_render_clear();
        client_config_init_defaults(&g_client_config);
        entity_manager_init();
        particles_init();
        combat_hud_clear_texts();
        client_msg_reset_seq();
    }
    void TearDown() override {
        sfx_shutdown();
        particles_destroy();
        entity_manager_shutdown();
        asset_fetch_destroy();
        asset_resolve_shutdown();
        if (netw) netw_close(&netw);
        close(fds[1]);
    }
    void receive(N_STR *w) { ASSERT_TRUE(netw_recv_push(netw, w)); }
    void tick(double now = 100.0, N_CLOCK_SYNC *cs = nullptr) { process_server_messages(&netw, cs, 1, now); }
    void one(N_STR *w, double now = 100.0) { dispatch_server_message(&netw, nullptr, 1, w, now); }
    /* the next message the client queued for sending, decoded */
    BotMsg sent() {
        N_STR *s = list_shift(netw->send_buf, N_STR);
        if (!s) return BotMsg();
        BotMsg m = bot_decode(s->data, s->written);
        free_nstr(&s);
        return m;
    }

    /* Notices are floating texts over the local player (none without one). */
    static int notices() {
        int n = 0;
        for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) n += combat_hud_float_view(i).active;
        return n;
    }
    static std::string last_notice() {
        std::string last;
        for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
            if (combat_hud_float_view(i).active) last = combat_hud_float_view(i).text;
        return last;
    }
    static constexpr int NOTICE_HOLDER = 999; /* a local player for notices to stand over */

    TempWorkdir wd;
    int fds[2] = {-1, -1};
    NETWORK *netw = nullptr;
};

TEST_F(DispatchTest, DeferredMessagesComeFirstInTheirOrder) {
    receive(wire({MSG_TUTORIAL_STEP, 1}));
    receive(wire({MSG_TUTORIAL_STEP, 2}));
    asset_fetch_pump(netw, 0);
    asset_fetch_pump(netw, 0);
    ASSERT_EQ(asset_fetch_deferred_count(), 2);
    receive(wire({MSG_TUTORIAL_STEP, 3}));
    LogCapture log;
    tick();
    std::vector<std::string> steps;
    for (auto &m : log.messages())
        if (m.rfind("tutorial: step = ", 0) == 0) steps.push_back(m);
    EXPECT_EQ(steps, (std::vector<std::string>{"tutorial: step = 1", "tutorial: step = 2", "tutorial: step = 3"}));
    EXPECT_EQ(g_tutorial_step, 3);
}

TEST_F(DispatchTest, HeartbeatIsAnsweredInTheSameTickWithItsTimeUnchanged) {
    const double t = 1234.567890123456789;
    receive(wire({MSG_HEARTBEAT, 77}, {t}));
    client_msg_reset_seq();
    NETW_MSG *m = nullptr;
    create_msg(&m);
    client_msg_begin(m, MSG_HELLO); // sequence 1 already used by something else
    delete_msg(&m);
    tick();
    BotMsg ack = sent();
    EXPECT_EQ(ack.type, MSG_HEARTBEAT_ACK);
    EXPECT_EQ(ack.ints, (std::vector<int>{2, 77}));
    ASSERT_EQ(ack.dbls.size(), 1u);
    EXPECT_EQ(std::memcmp(&ack.dbls[0], &t, sizeof t), 0);
}

TEST_F(DispatchTest, ServerConfigSeedsTheClockFromItsFifthDouble) {
    N_CLOCK_SYNC *cs = n_clock_sync_new();
    server_view_init_defaults(&g_server_view);
    receive(wire({MSG_SERVER_CONFIG, 100, 40, 5, 2, 10, 6, 100, 200}, {1.8, 0.85, 5.0, 5.0, 600.0}));
    tick(100.0, cs);
    EXPECT_NEAR(n_clock_sync_server_time(cs, 100.0), 600.0, 1e-6);
    EXPECT_NEAR(n_clock_sync_server_time(cs, 101.0), 601.0, 1e-6);
    n_clock_sync_delete(&cs);
}

TEST_F(DispatchTest, GroundItemsAreCappedAndCleared) {
    auto items = [](int count, int entries) {
        std::vector<double> dbls;
        std::vector<std::string> strs;
        for (int i = 0; i < entries; i++) strs.push_back("potion_" + std::to_string(i));
        // ints per entry: id, type, quantity, unused (each list is read in its own order)
        std::vector<int> ordered = {MSG_GROUND_ITEMS, count};
        for (int i = 0; i < entries; i++) ordered.insert(ordered.end(), {i, 1, 3, 0});
        for (int i = 0; i < entries; i++) dbls.insert(dbls.end(), {1.0 * i, 2.0, 0.0});
        return wire(ordered, dbls, strs);
    };
    one(items(300, 300));
    int n = 0;
    const ClientGroundItem *g = ground_item_render_get_all(&n);
    EXPECT_EQ(n, 256);
    EXPECT_STREQ(g[255].item_id, "potion_255");
    one(items(0, 0));
    ground_item_render_get_all(&n);
    EXPECT_EQ(n, 0);
    // a count far above what the payload carries reads what is there
    one(items(2147483647, 3));
    ground_item_render_get_all(&n);
    EXPECT_EQ(n, 3);
}

TEST_F(DispatchTest, IdenticalPvpRefusalsWithinTwoSecondsShowOnce) {
    entity_manager_register_local(NOTICE_HOLDER, 0, 5, 5);
    one(wire({MSG_COMBAT_DENIED, 0, 3}), 10.0);
    one(wire({MSG_COMBAT_DENIED, 0, 3}), 11.0);
    EXPECT_EQ(notices(), 1);
    one(wire({MSG_COMBAT_DENIED, 0, 3}), 14.0);
    EXPECT_EQ(notices(), 2);
    EXPECT_EQ(spell_autocast_target, -1);
}

/* A held F repeats its attack at the weapon's pace, and the server refuses
 * each try for the same reason (no arrows, out of reach): the refusal
 * floats once while the tries go on, again once they have paused, and
 * another reason floats at once. */
TEST_F(DispatchTest, ARefusalSaidAgainAndAgainFloatsOnceWhileItRepeats) {
    entity_manager_register_local(NOTICE_HOLDER, 0, 5, 5);
    const struct {
        double at;
        const char *key;
        int shown; /* notices floating after it */
    } arrivals[] = {
        {10.0, "server.combat.no_arrows", 1},   {10.8, "server.combat.no_arrows", 1},
        {11.6, "server.combat.no_arrows", 1},   {12.4, "server.combat.no_arrows", 1},
        {12.5, "server.combat.out_of_reach", 2}, {15.0, "server.combat.out_of_reach", 3},
        {15.5, "server.combat.no_arrows", 4},
    };
    for (const auto &a : arrivals) {
        one(wire({MSG_INTERACT_RESULT, 0}, {}, {a.key}), a.at);
        EXPECT_EQ(notices(), a.shown) << a.key << " at " << a.at;
    }
}

TEST_F(DispatchTest, ArrowTrailStartsEvenWithEverySlotTaken) {
    for (int i = 0; i < CLIENT_PROJECTILES_MAX; i++)
        one(wire({MSG_PROJECTILE_SPAWN, i, 1, 5, 0}, {0, 0, 0, 3, 4, 0, 10}, {"arrow"}));
    EXPECT_EQ(client_projectiles[63].projectile_id, 63);
    EXPECT_FLOAT_EQ(client_projectiles[0].max_time, 0.5f);
    EXPECT_EQ(particles_arrow_trail_count(), 64);
    // the trail is still asked for; with the trail slots full too, none is made
    LogCapture log;
    one(wire({MSG_PROJECTILE_SPAWN, 99, 1, 5, 0}, {0, 0, 0, 3, 4, 0, 10}, {"arrow"}));
    EXPECT_TRUE(log.has("Arrow trail map full, projectile 99 trail untracked"));
    EXPECT_EQ(particles_arrow_trail_count(), 64);
    for (auto &p : client_projectiles) EXPECT_NE(p.projectile_id, 99);
    // a hit frees its slot and stops the trail
    one(wire({MSG_PROJECTILE_HIT, 5, 9, 3, 10, 0}));
    EXPECT_EQ(client_projectiles[5].active, 0);
    EXPECT_EQ(particles_arrow_trail_count(), 63);
}

TEST_F(DispatchTest, CombatStateOfAnAlreadyDeadEntityChangesOnlyItsValues) {
    one(spawn(7000, 10, 10, 1));
    ASSERT_NE(entity_manager_get(7000), nullptr);
    one(wire({MSG_ENTITY_COMBAT_STATE, 7000, 0, 50, 3, 20, 1, 4, 30}), 50.0);
    RemoteEntity *e = entity_manager_get(7000);
    EXPECT_EQ(e->is_dead, 1);
    EXPECT_EQ(e->death_start, 50.0);
    // the death sound was asked for: its path is cached (as a miss here, with no file)
    ASSERT_EQ(sfx_cache()->count, 1);
    EXPECT_STREQ(sfx_cache()->entries[0].path, "sounds/default_death.ogg");
    // with new assets a second play would look for the file again: it must not come
    asset_resolve_bump_generation();
    const long misses = asset_resolve_miss_count();
    one(wire({MSG_ENTITY_COMBAT_STATE, 7000, 0, 60, 2, 25, 1, 5, 35}), 70.0);
    EXPECT_EQ(e->hp_max, 60);
    EXPECT_EQ(e->mana, 2);
    EXPECT_EQ(e->stamina_max, 35);
    EXPECT_EQ(e->death_start, 50.0) << "an entity already dead dies only once";
    EXPECT_EQ(asset_resolve_miss_count(), misses) << "no second death sound";
    EXPECT_EQ(sfx_cache()->count, 1);
    // the local player dying, then coming back
    entity_manager_register_local(1, 0, 5, 5);
    move_marker_active = 1;
    CombatRepeat combat{1, 1, 1, 0.3};
    HotbarUI hotbar{};
    hotbar.selected_slot = 4;
    hotbar.auto_attack_active = 1;
    client_local_death_bind(&combat, &hotbar);
    struct Unbind {
        ~Unbind() { client_local_death_bind(nullptr, nullptr); }
    } unbind;
    one(wire({MSG_ENTITY_COMBAT_STATE, 1, 0, 50, 0, 20, 1, 0, 30}));
    EXPECT_EQ(combat.attack_key_held + combat.ranged_key_held + combat.auto_attack_active, 0)
        << "a dead player holds no attack";
    EXPECT_EQ(hotbar.selected_slot, -1);
    EXPECT_EQ(hotbar.auto_attack_active, 0);
    EXPECT_EQ(move_marker_active, 0);
    EXPECT_EQ(asset_resolve_miss_count(), misses + 1) << "the player's death sounds";
    EXPECT_EQ(sfx_cache()->count, 1);
    // the death effect burns on the player, once however often it is told
    ASSERT_NE(death_emitter, nullptr);
    EXPECT_EQ(death_emitter->attached_entity_id, 1);
    EXPECT_FLOAT_EQ(death_emitter->color_start.r, 0.9f);
    EXPECT_DOUBLE_EQ(death_emitter->offset.z, 0.3);
    EXPECT_DOUBLE_EQ(death_emitter->emit_rate, 80);
    EXPECT_EQ(death_emitter->particle_mode, CIRCLE_PART);
    const size_t emitters = particles_get_system()->emitters->nb_items;
    one(wire({MSG_ENTITY_COMBAT_STATE, 1, 0, 50, 0, 20, 1, 0, 30}));
    EXPECT_EQ(particles_get_system()->emitters->nb_items, emitters);
    combat.auto_attack_active = 1;
    one(wire({MSG_ENTITY_COMBAT_STATE, 1, 50, 50, 0, 20, 0, 0, 30}));
    EXPECT_EQ(combat.auto_attack_active, 1) << "coming back changes no control";
    EXPECT_EQ(death_emitter, nullptr);
    EXPECT_EQ(particles_get_system()->emitters->nb_items, emitters - 1);
    EXPECT_EQ(entity_manager_get(1)->is_dead, 0);
    EXPECT_EQ(entity_manager_get(1)->death_start, 0.0);
    // a system torn down while the player lies dead takes the effect along
    one(wire({MSG_ENTITY_COMBAT_STATE, 1, 0, 50, 0, 20, 1, 0, 30}));
    ASSERT_NE(death_emitter, nullptr);
    particles_destroy();
    EXPECT_EQ(death_emitter, nullptr);
}

TEST_F(DispatchTest, HitsFloatTheirDamageAndStatsReachTheHudsProgress) {
    one(spawn(7000, 10, 10, 1));
    one(wire({MSG_ATTACK_RESULT, 1, 7000, 1, 12, 38, 0}));
    EXPECT_EQ(last_notice(), "12") << "a hit floats its damage over the target";
    one(wire({MSG_ATTACK_RESULT, 1, 7000, 0, 0, 38, 0}));
    EXPECT_EQ(last_notice(), "MISS");
    EXPECT_EQ(combat_hud_float_view(1).r, 200);
    // stats: level 3, 40/200 xp, 2 points, 12 stats, 1 rebirth, 6 rebirth bonuses
    one(wire({MSG_PLAYER_STATS_SYNC, 3, 40, 200, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    CombatHudProgress p = combat_hud_progress();
    EXPECT_EQ(p.level, 3);
    EXPECT_EQ(p.xp, 40);
    EXPECT_EQ(p.xp_next, 200);
    EXPECT_EQ(p.rebirths, 1);
    one(wire({MSG_XP_GAIN, 5, 45, 300, 4, 2}));
    p = combat_hud_progress();
    EXPECT_EQ(p.level, 4);
    EXPECT_EQ(p.xp, 45);
    EXPECT_EQ(p.xp_next, 300);
    EXPECT_EQ(p.rebirths, 1) << "an experience gain keeps the rebirths";
    // a kill reward moves the level line exactly as an experience gain does
    one(wire({MSG_KILL_REWARD, 50, 2, 5, 95, 400, 7, 0}));
    p = combat_hud_progress();
    EXPECT_EQ(p.level, 5);
    EXPECT_EQ(p.xp, 95);
    EXPECT_EQ(p.xp_next, 400);
    EXPECT_EQ(p.rebirths, 1);
    combat_hud_set_progress(0, 0, 0, 0);
}

TEST_F(DispatchTest, RefusalsShowTheTextOfTheirKey) {
    TempWorkdir::write(std::string(LOC_DIR) + "en.json", R"({"_meta": {"lang_name": "English"},
        "server.move.unreachable": "You cannot get there", "server.rebirth.below_cap": "Reach the cap first",
        "server.object.too_far": "Too far away", "server.stat.no_points": "No points left"})");
    ASSERT_EQ(loc_init("en"), 0);
    entity_manager_register_local(1, 0, 5, 5);
    const struct {
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char *said;
    } rows[] = {
        {{MSG_MOVE_TO_NACK, 3, 4}, {"server.move.unreachable"}, "You cannot get there"},
        {{MSG_MOVE_TO_NACK, 3, 4}, {}, "Can't reach there"},
        {{MSG_REBIRTH_ACK, 0, 0}, {"server.rebirth.below_cap"}, "Reach the cap first"},
        {{MSG_INTERACT_RESULT, 0}, {"server.object.too_far"}, "Too far away"},
        {{MSG_STAT_ASSIGN_ACK, 0, 2, 5, 0}, {"server.stat.no_points"}, "No points left"},
    };
    for (const auto &r : rows) {
        one(wire(r.ints, {}, r.strs));
        EXPECT_EQ(last_notice(), r.said) << r.ints[0];
    }
    loc_shutdown();
}

/* A click on the tile the player stands on (a figure's feet, one's own)
 * starts no walk: the answer saying so takes the marker away, as the end
 * of a walk would; an answer about another tile or with a walk to come
 * leaves it. */
TEST_F(DispatchTest, AWalkToTheTileStoodOnLeavesNoMarker) {
    const struct {
        std::vector<int> ack;
        int marker_after;
    } rows[] = {
        {{MSG_MOVE_TO_ACK, 3, 4, 5}, 1},
        {{MSG_MOVE_TO_ACK, 7, 4, 1}, 1},
        {{MSG_MOVE_TO_ACK, 3, 4, 1}, 0},
    };
    for (const auto &r : rows) {
        move_marker_active = 1;
        move_marker_goal_tx = 3;
        move_marker_goal_ty = 4;
        one(wire(r.ack));
        EXPECT_EQ(move_marker_active, r.marker_after) << r.ack[1] << "," << r.ack[2] << " len " << r.ack[3];
    }
    move_marker_active = 0;
}

TEST_F(DispatchTest, ALevelRiseAndTheLocalDeathAreSaid) {
    pvp_client_set_local_level(0);
    entity_manager_register_local(1, 0, 5, 5);
    const std::vector<int> stats5 = {MSG_PLAYER_STATS_SYNC, 5, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0};
    std::vector<int> stats3 = stats5;
    stats3[1] = 3;
    const struct {
        const char *what;
        std::vector<int> msg;
        const char *said; /* the newest notice afterwards, nullptr: none new */
    } rows[] = {
        {"the first report after login tells where the player stands", stats3, nullptr},
        {"experience within the level", {MSG_XP_GAIN, 5, 45, 300, 3, 0}, nullptr},
        {"an experience gain that rises", {MSG_XP_GAIN, 5, 245, 300, 4, 2}, "Level up! You are now level 4"},
        {"a kill reward that rises", {MSG_KILL_REWARD, 50, 2, 5, 95, 400, 7, 0}, "Level up! You are now level 5"},
        {"a sync at the same level", stats5, nullptr},
        {"the local player dies", {MSG_ENTITY_COMBAT_STATE, 1, 0, 50, 0, 20, 1, 0, 30}, "You died"},
        {"and comes back", {MSG_ENTITY_COMBAT_STATE, 1, 50, 50, 0, 20, 0, 0, 30}, nullptr},
    };
    for (const auto &r : rows) {
        const int before = notices();
        one(wire(r.msg));
        if (r.said) {
            EXPECT_EQ(notices(), before + 1) << r.what;
            EXPECT_EQ(last_notice(), r.said) << r.what;
        } else {
            EXPECT_EQ(notices(), before) << r.what;
        }
    }
    combat_hud_set_progress(0, 0, 0, 0);
    pvp_client_set_local_level(0);
}

TEST_F(DispatchTest, AMapEditAcknowledgementPatchesTheCachedChunk) {
    lighting_init();
    map_renderer_init();
    MapMeta meta{};
    snprintf(meta.id, sizeof(meta.id), "edited");
    meta.chunk_grid_w = meta.chunk_grid_h = 2;
    meta.max_height = 4;
    meta.ground_tileset.count = 3;
    map_renderer_set_meta(&meta);
    Chunk *c = new Chunk();
    c->cx = 1;
    c->revision = 1;
    cache_store(c);
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    for (int v : {(int)MSG_MAP_EDIT_ACK, 1, 0, 4, 1}) add_int_to_msg(m, v);
    add_strdup_to_msg(m, "edited");
    MapEditOp op{};
    op.type = EDIT_OP_SET_GROUND;
    op.x = 3;
    op.value = 2;
    ASSERT_TRUE(map_edit_write_op(m, &op));
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    one(w);
    const Chunk *got = map_renderer_get_chunk(1, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ground[3], 2);
    EXPECT_EQ(got->revision, 4);
    map_renderer_shutdown();
}

TEST_F(DispatchTest, MapSwitchWithoutMetadataStillRaisesTheGate) {
    LogCapture log;
    g_world_arrival_seq = 12;
    one(wire({MSG_MAP_SWITCH}, {}, {"nowhere_map"}));
    EXPECT_TRUE(log.has("client_switch_map: meta load failed for 'nowhere_map'"));
    EXPECT_STREQ(current_map_id, "nowhere_map");
    EXPECT_EQ(g_world_loading, 1);
    EXPECT_STREQ(g_world_loading_label, "Traveling...");
    EXPECT_EQ(g_world_ready_seen_seq, 12u);
}

/* The server ends the player's walk short where it stands (a pick-up or a
 * talk reached from there): the marker of the walk's goal goes at once,
 * not when the figure has stood long enough. Another figure's walk ending,
 * or an older walk's end, leaves it. */
TEST_F(DispatchTest, AWalkTheServerEndsShortTakesItsMarkerAway) {
    const struct {
        int eid, path_id;
        int marker_after;
    } rows[] = {{1, 7, 0}, {3000, 8, 1}, {1, 6, 1}};
    for (const auto &r : rows) {
        entity_manager_shutdown();
        entity_manager_init();
        one(spawn(1, 4.5, 4.5, 0));
        one(spawn(3000, 8.5, 4.5, 2));
        /* a walk of two tiles east for each */
        one(wire({MSG_NPC_PATH, 1, 7, 0, 3 * 256, 4 * 256 + 128, 4 * 256 + 128, 2}, {}, {std::string("\x01\x00\x01\x00", 4)}));
        one(wire({MSG_NPC_PATH, 3000, 8, 0, 3 * 256, 8 * 256 + 128, 4 * 256 + 128, 2}, {}, {std::string("\x01\x00\x01\x00", 4)}));
        move_marker_active = 1;
        one(wire({MSG_NPC_PATH_CANCEL, r.eid, r.path_id}));
        EXPECT_EQ(move_marker_active, r.marker_after) << "entity " << r.eid << " path " << r.path_id;
    }
    move_marker_active = 0;
}

TEST_F(DispatchTest, EntityMessagesReachTheTableAndCountArrivals) {
    receive(spawn(3000, 4, 4, 2));
    receive(spawn(3001, 6, 4, 1));
    receive(wire({MSG_ENTITY_EQUIPMENT, 3000, 1}, {}, {"sword", "bow", "arrow"}));
    receive(wire({MSG_ENTITY_DESPAWN, 3001}));
    receive(wire({MSG_ADMIN_FLAGS, 3000, 1}));
    tick();
    RemoteEntity *e = entity_manager_get(3000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(entity_manager_get(3001), nullptr);
    EXPECT_STREQ(e->equipped_ranged, "bow");
    EXPECT_EQ(e->active_weapon_ranged, 1);
    EXPECT_EQ(e->admin_invis_to_players, 1);
    EXPECT_EQ(g_world_arrival_seq, 3u);
}

/* What the window rows saw: the type and the first int the handler read. */
std::vector<std::pair<int, int>> g_window_seen;
int seen_by_window(void *, int type, NETW_MSG *msg) {
    int first = -1;
    get_int_from_msg(msg, &first);
    g_window_seen.push_back({type, first});
    return 1;
}

TEST_F(DispatchTest, WindowRowsConsumeOrReadAfreshAfterTheWorldsPart) {
    const DispatchWindowRow rows[] = {
        {MSG_XP_GAIN, "stats", WINDOW_AFTER_WORLD, seen_by_window},
        {MSG_ENTITY_EQUIPMENT, "inventory", WINDOW_AFTER_WORLD, seen_by_window},
        {MSG_ENTITY_CLOTHING, "inventory", WINDOW_AFTER_WORLD, seen_by_window},
        {MSG_SKILL_COOLDOWN, "hotbar", WINDOW_CONSUMES, seen_by_window},
        {MSG_ENTITY_DESPAWN, "a window that keeps the world's message", WINDOW_CONSUMES, seen_by_window},
    };
    g_window_seen.clear();
    dispatch_set_window_table(rows, 5, nullptr);
    one(spawn(3000, 6, 4, 1));
    one(wire({MSG_XP_GAIN, 5, 45, 300, 4, 2}));
    EXPECT_EQ(combat_hud_progress().level, 4) << "the world's part comes first";
    one(wire({MSG_ENTITY_EQUIPMENT, 3000, 1}, {}, {"sword", "bow", "arrow"}));
    one(wire({MSG_ENTITY_EQUIPMENT, 1, 0}, {}, {"axe", "", ""}));
    one(wire({MSG_ENTITY_CLOTHING, 3000}, {}, {"", "", "", "", "", "", "buckler"}));
    /* the local player's clothing reaches the sheet whether or not its
     * figure is in the table yet */
    one(wire({MSG_ENTITY_CLOTHING, 1}, {}, {"leather_cap", "", "", "", "", "", ""}));
    one(wire({MSG_SKILL_COOLDOWN, 9}, {}, {"bash"}));
    one(wire({MSG_ENTITY_DESPAWN, 3000}));
    one(wire({MSG_TRADE_CANCEL, 1}));
    dispatch_set_window_table(nullptr, 0, nullptr);
    one(wire({MSG_SKILL_COOLDOWN, 9}, {}, {"bash"}));
    const std::vector<std::pair<int, int>> want = {
        {MSG_XP_GAIN, 5},          /* read afresh from its first field */
        {MSG_ENTITY_EQUIPMENT, 1}, /* the local player's only */
        {MSG_ENTITY_CLOTHING, 1},
        {MSG_SKILL_COOLDOWN, 9},
        {MSG_ENTITY_DESPAWN, 3000},
    };
    EXPECT_EQ(g_window_seen, want);
    ASSERT_NE(entity_manager_get(3000), nullptr) << "a consumed message never reaches the world's part";
    EXPECT_STREQ(entity_manager_get(3000)->equipped_ranged, "bow");
    EXPECT_STREQ(entity_manager_get(3000)->equipped_clothes[6], "buckler");
    combat_hud_set_progress(0, 0, 0, 0);
}

TEST_F(DispatchTest, ReloginKeepsOnlyTheLocalPlayerUnderItsNewId) {
    entity_manager_register_local(4, 2, 7.5f, 8.5f);
    one(spawn(3000, 4, 4, 2));
    one(spawn(9, 5, 5, 0)); /* another player, targeted */
    target_set(9);
    dispatch_relogged(9, "");
    EXPECT_EQ(target_get(), -1) << "the old session's target: its id is now the player's own";
    EXPECT_EQ(entity_manager_get_local_id(), 9);
    ASSERT_NE(entity_manager_get(9), nullptr);
    EXPECT_FLOAT_EQ(entity_manager_get(9)->wx, 7.5f);
    EXPECT_EQ(entity_manager_get(4), nullptr);
    EXPECT_EQ(entity_manager_get(3000), nullptr);
    LogCapture log;
    dispatch_relogged(9, "elsewhere");
    EXPECT_EQ(g_world_loading, 1) << "another map id is a map switch";
    EXPECT_STREQ(current_map_id, "elsewhere");
}

TEST_F(DispatchTest, HostilePayloadsAreBoundedAndDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    LogCapture log;
    // landmarks: a huge count with two entries adds two
    one(wire({MSG_LANDMARK_LIST, 2147483647}, {1, 2, 3, 4}, {"a", "A", "m", "b", "B", "m"}));
    EXPECT_EQ(landmark_catalogue_count(), 2);
    EXPECT_TRUE(log.has("landmark catalogue: 2 place(s)"));
    one(wire({MSG_LANDMARK_LIST, 1}, {nan, 4}, {"a", "A", "m"}));
    EXPECT_EQ(landmark_catalogue_count(), 0);
    // projectiles: speed 0, NaN or infinite positions
    for (auto d : std::vector<std::vector<double>>{{0, 0, 0, 3, 4, 0, 0}, {nan, 0, 0, 3, 4, 0, 10},
                                                   {0, 0, 0, inf, 4, 0, 10}, {0, 0, 0, 3, 4, 0, -inf}})
        one(wire({MSG_PROJECTILE_SPAWN, 1, 1, 5, 0}, d, {"arrow"}));
    EXPECT_EQ(particles_arrow_trail_count(), 0);
    for (auto &p : client_projectiles) EXPECT_EQ(p.active, 0);
    one(wire({MSG_PROJECTILE_MISS, 1}, {nan, 0, 0}));
    EXPECT_EQ(sfx_cache()->count, 0) << "no sound for a miss nowhere";
    one(wire({MSG_TIME_SYNC}, {inf}));
    EXPECT_TRUE(log.has("Time sync dropped: game time missing or not finite"));
    one(wire({MSG_GROUND_ITEMS, 1, 5, 1, 1, 0}, {nan, 1, 1}, {"x"}));
    int n = -1;
    ground_item_render_get_all(&n);
    EXPECT_EQ(n, 0);
    // a server text is shown as it is, never used as a format
    entity_manager_register_local(NOTICE_HOLDER, 0, 5, 5);
    one(wire({MSG_MOVE_TO_NACK, 1, 2}, {}, {"%n%s%x"}));
    EXPECT_EQ(last_notice(), "%n%s%x");
    // a type nobody handles is consumed and changes nothing
    uint64_t seq = g_world_arrival_seq;
    receive(wire({MSG_INVENTORY_SYNC, 1, 2, 3}));
    receive(wire({4242, 1}));
    tick();
    EXPECT_EQ(netw_get_msg(netw), nullptr);
    EXPECT_EQ(g_world_arrival_seq, seq);
}

} // namespace
