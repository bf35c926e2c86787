/* What the tests of the in-world keys and clicks share: the world input
 * over the local player (entity 1 at (40.5, 40.5)), its input state, combat,
 * bag, camera and a hit test the test decides (`hit`), every request read
 * back off the connection's send list; the sample map's chunk flattened for
 * clicks whose tile is plain arithmetic, ground items, and Firebolt on hotbar
 * key 1. */
#ifndef VASKORO_TEST_CLIENT_WORLD_REQUESTS_FIXTURE_H
#define VASKORO_TEST_CLIENT_WORLD_REQUESTS_FIXTURE_H

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "combat/combat_hud.h"
#include "core/client_config.h"
#include "directions.h"
#include "entity_payloads.h"
#include "entity/ground_items.h"
#include "map_chunk.h"
#include "map_load.h"
#include "msg_types.h"
#include "render/iso_pick.h"
#include "render/map_renderer.h"
#include "net/server_dispatch.h"
#include "potion_def.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "weapon_def.h"
#include "world/world_input.h"

namespace world_input_test {

inline constexpr int LOCAL = 1;

inline std::string last_notice() {
    std::string last;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (combat_hud_float_view(i).active) last = combat_hud_float_view(i).text;
    return last;
}

/* The request's fields after its sequence number. */
inline std::vector<int> fields(const BotMsg &m) { return std::vector<int>(m.ints.begin() + 1, m.ints.end()); }

inline int fixed_hit(float, float, const N_ISO_CAMERA *, void *ud) { return *static_cast<int *>(ud); }

class WorldInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        /* the map's tile pictures are memory bitmaps of the suite's own
         * Allegro, whatever an earlier test in the process left of it */
        ASSERT_TRUE(al_init());
        client_config_init_defaults(&g_client_config);
        entity_manager_init();
        combat_hud_clear_texts();
        target_init();
        dispatch_reset();
        ground_item_render_clear();
        map_renderer_init();
        spawn(LOCAL, 40.5, 40.5, 0);
        entity_manager_register_local(LOCAL, 4, 40.5f, 40.5f);
        client_input_init(&input);
        input.entity_id = LOCAL;
        std::memset(&combat, 0, sizeof combat);
        std::memset(&inv, 0, sizeof inv);
        cam = N_ISO_CAMERA{0, 0, 1.0f, CAMERA_ZOOM_MIN, CAMERA_ZOOM_MAX};
        world_camera_init(&wc);
        world_input_init(&wi);
        wi.netw = q.netw();
        wi.input = &input;
        wi.combat = &combat;
        wi.inv = &inv;
        wi.cam = &cam;
        wi.wc = &wc;
        wi.hit_test = fixed_hit;
        wi.hit_test_ud = &hit;
        wi.now = 100.0;
    }
    void TearDown() override {
        map_renderer_shutdown();
        entity_manager_shutdown();
    }
    static void spawn(int eid, double x, double y, int type) {
        WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *p) { fill_spawn(p, eid, x, y, type); });
        entity_manager_handle_spawn(m.get(), 1.0);
    }
    /* The sample world's spells loaded and Firebolt on hotbar key 1, no
     * slot lit, the autocast's clocks in hb's reach. */
    void firebolt_on_key_one() {
        ASSERT_GT(spell_defs_load(VASKORO_SOURCE_DIR "/assets/spells"), 0);
        hb = HotbarUI{};
        hb.selected_slot = -1;
        std::snprintf(hb.slots[0].id, sizeof hb.slots[0].id, "Fire/firebolt");
        hb.slots[0].type = HOTBAR_SPELL;
        wi.hotbar = &hb;
        wi.autocast_timer = &autocast_timer;
        wi.autocast_move_time = &autocast_move_time;
    }
    HotbarUI hb{};
    double autocast_timer = 9, autocast_move_time = 9;
    void key(int code, bool shift = false) {
        if (shift) world_input_key_down(&wi, ALLEGRO_KEY_LSHIFT);
        world_input_key_down(&wi, code);
        if (shift) world_input_key_up(&wi, ALLEGRO_KEY_LSHIFT);
    }
    /* The sample map's chunk (1, 1), flattened so a click's tile is plain
     * arithmetic, and the screen point of world point (wx, wy). */
    /* Ground items 71, 2.0 tiles from the player (in reach), and 72, 2.1
     * tiles away. */
    static void two_potions_on_the_ground() {
        const int ids[2] = {71, 72};
        const int types[2] = {3, 3};
        const char item_ids[2][64] = {"potion_small", "potion_big"};
        const int counts[2] = {1, 1};
        const float x[2] = {42.5f, 40.5f}, y[2] = {40.5f, 42.6f}, z[2] = {0, 0};
        ground_item_render_update(2, ids, types, item_ids, counts, x, y, z);
    }
    void load_flat_chunk() {
        const char *dir = VASKORO_SOURCE_DIR "/assets/maps/world_valdor";
        MapMeta meta{};
        ASSERT_TRUE(map_load_meta(dir, &meta));
        ASSERT_EQ(map_renderer_set_meta(&meta), 1);
        ASSERT_EQ(map_renderer_load_chunk_local(dir, 1, 1), 1);
        Chunk *c = map_renderer_get_chunk(1, 1);
        std::memset(c->heightmap, 0, sizeof c->heightmap);
        std::memset(c->segments, 0, sizeof c->segments);
        std::memset(c->collision, 0, sizeof c->collision);
        c->num_map_objects = 0;
    }
    void screen_of(float wx, float wy, float *sx, float *sy) {
        float ix, iy;
        map_renderer_world_to_iso(wx, wy, 0.0f, &ix, &iy);
        *sx = (ix + cam.x) * cam.zoom;
        *sy = (iy + cam.y) * cam.zoom;
    }
    void click(int button, float wx, float wy) {
        float sx, sy;
        screen_of(wx, wy, &sx, &sy);
        world_input_mouse_down(&wi, button, sx, sy);
    }
    QueuedSends q;
    ClientInput input;
    CombatRepeat combat;
    InventoryUI inv;
    N_ISO_CAMERA cam;
    WorldCamera wc;
    WorldInput wi;
    int hit = -1;
};

} // namespace world_input_test

#endif
