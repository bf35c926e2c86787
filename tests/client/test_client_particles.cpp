/* The game's particle effects with real emitter definitions (loaded from
 * files) and entities added through the entity manager: entity emitters
 * and their lights, culling, chunk emitters, depth-sorted objects, combat
 * bursts and trails, and the reclaiming of spent bursts. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../render/chunk_fixtures.h"
#include "entity/client_particles.h"
#include "entity_payloads.h"
#include "lighting.h"
#include "log_capture.h"
#include "render/map_renderer.h"
#include "msg_types.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "temp_workdir.h"

namespace {

/* A world with the particle system, the lighting table, the entity table
 * and a few definitions loaded from files. */
struct World {
    // As a member this is built before the constructor body and torn down after the destructor
    // body, so the directory is there while the definition files are written and loaded.
    TempWorkdir wd;
    World() {
        lighting_init();
        entity_manager_init();
        particle_emitter_defs_clear();
        // Both light fields are above zero here, which is what makes an attached lamp register a
        // light; the other definitions lack one or both.
        TempWorkdir::write("p/lamp.json",
                           R"({"id": "lamp", "emit_rate": 10, "light_radius": 4, "light_intensity": 0.8,
                               "r_start": 255, "g_start": 128, "b_start": 0, "offset_z": 1})");
        TempWorkdir::write("p/half.json", R"({"id": "half", "emit_rate": 50, "light_radius": 3,
                                              "light_intensity": 0})");
        // Width and height differ on purpose: the chunk test expects a radius of 5, so reading the
        // width instead would show up as 9.
        TempWorkdir::write("p/ring.json", R"({"id": "ring", "shape": "circle", "shape_width": 9,
                                              "shape_height": 5, "offset_x": 0.25, "offset_z": 0.5})");
        TempWorkdir::write("p/sheet.json", R"({"id": "sheet", "shape": "rect", "shape_width": 8,
                                               "shape_height": 2})");
        // One definition for each file written above; a file that fails to parse makes every test
        // using World report it here.
        EXPECT_EQ(particle_emitter_defs_load("p"), 4);
        particles_init();
    }
    ~World() {
        particles_destroy();
        // The lookup is set globally by single tests, so it is cleared here; otherwise the next
        // World would take its heights from a test that is over.
        particles_set_height_lookup(nullptr);
        entity_manager_shutdown();
        lighting_shutdown();
        particle_emitter_defs_clear();
    }
    // The system is fetched anew on each call because a test may destroy and re-create it; a kept
    // pointer would dangle.
    static int emitters() { return (int)particles_get_system()->emitters->nb_items; }
    static int particles() { return (int)particles_get_system()->list->nb_items; }
};

// Builds a spawn message and feeds it to the entity manager's own handler, then looks the entity
// up by id. Callers assert the result before using it, since the lookup may find nothing.
RemoteEntity *spawn(int id, float x, float y) {
    WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *msg) { fill_spawn(msg, id, x, y); });
    entity_manager_handle_spawn(m.get(), 0.0);
    return entity_manager_get(id);
}

/* Height-2 tile at one spot, 0 elsewhere. */
int g_wall_x = 0, g_wall_y = 0;
// Floor maps every point of a tile to that tile, so 11.0 and 11.9 both give 11, and a negative
// coordinate goes to the tile below it rather than towards zero.
int wall_height(float wx, float wy) {
    return (int)std::floor(wx) == g_wall_x && (int)std::floor(wy) == g_wall_y ? 2 : 0;
}
/* Every tile as high as its x (for the chunk emitters' z). */
int height_by_x(float wx, float) { return ((int)std::floor(wx)) % 7; }

} // namespace

TEST(ClientParticles, EntityEmittersExpireReplaceAndLight) {
    World w;
    RemoteEntity *e = spawn(7, 10, 20);
    ASSERT_NE(e, nullptr);
    const ParticleEmitterDef *lamp = particle_emitter_def_get("lamp");

    /* 500 ms ticked by 8.3 ms: 8 ms a tick, gone on the 63rd. */
    entity_emitter_attach(e, 2, lamp, 500, 0);
    ASSERT_NE(e->active_emitters[2].instance, nullptr);
    EXPECT_GE(e->active_emitters[2].light_index, 0);
    EXPECT_DOUBLE_EQ(e->active_emitters[2].instance->position.z, 1.0);
    int expired_at = 0;
    // 62 ticks of 8 ms make 496 ms and the 63rd makes 504. Had the 0.3 been kept, 61 ticks would
    // already make 506.3. The bound of 70 ends the loop if the emitter never expires, leaving
    // expired_at at 0.
    for (int tick = 1; tick <= 70 && !expired_at; tick++) {
        particles_tick(8.3f, 10, 20);
        // A null def marks a free slot; the light has to go together with it, as the two checks
        // after the loop require.
        if (!e->active_emitters[2].def)
            expired_at = tick;
    }
    EXPECT_EQ(expired_at, 63);
    EXPECT_EQ(e->active_emitters[2].light_index, -1);
    EXPECT_EQ(lighting_active_count(), 0);

    /* An occupied slot is emptied first: one emitter and one light. */
    entity_emitter_attach(e, 0, lamp, -1, -40);
    // The -40 passed as last argument must not survive as a negative elapsed time: it is stored as
    // 0.
    EXPECT_EQ(e->active_emitters[0].elapsed_ms, 0);
    PARTICLE_EMITTER *first = e->active_emitters[0].instance;
    const int emitters = World::emitters();
    entity_emitter_attach(e, 0, lamp, -1, 0);
    EXPECT_NE(e->active_emitters[0].instance, first);
    EXPECT_EQ(World::emitters(), emitters);
    EXPECT_EQ(lighting_active_count(), 1);

    /* Radius without intensity: particles, one debug line, no light. */
    LogCapture log;
    entity_emitter_attach(e, 1, particle_emitter_def_get("half"), -1, 0);
    EXPECT_TRUE(log.contains("only one of light_radius/intensity is set (rad=3 intens=0.000) — no light registered"));
    // The one light still counted belongs to the lamp in slot 0.
    EXPECT_EQ(lighting_active_count(), 1);
    EXPECT_EQ(e->active_emitters[1].light_index, -1);
    particles_tick(100, 10, 20);
    EXPECT_GT(e->active_emitters[1].instance->live_count, 0);

    /* Out of range, then everything detached. */
    entity_emitter_attach(e, 8, lamp, -1, 0);
    EXPECT_TRUE(log.contains("entity_emitter_attach: slot 8 out of range (entity 7 def 'lamp')"));
    entity_emitter_detach_all(e);
    EXPECT_EQ(lighting_active_count(), 0);
    for (const EntityEmitter &s : e->active_emitters)
        EXPECT_EQ(s.def, nullptr);
}

TEST(ClientParticles, AttachedEmittersFollowTheirEntity) {
    World w;
    RemoteEntity *e = spawn(3, 5, 5);
    ASSERT_NE(e, nullptr);
    // The torch is bound to the entity's id, not to a position: it is the tick that reads the
    // entity's coordinates, so the change to wx shows only after the next tick.
    PARTICLE_EMITTER *torch = particles_attach_torch(3);
    ASSERT_NE(torch, nullptr);
    e->wx = 8;
    particles_tick(10, 0, 0);
    EXPECT_DOUBLE_EQ(torch->position.x, 8);
    EXPECT_DOUBLE_EQ(torch->position.z, 1.5);
    EXPECT_EQ(torch->active, 1);
    // No entity 99 was spawned. The emitter is created all the same, and the tick switches it off
    // when it finds nobody to follow.
    PARTICLE_EMITTER *orphan = particles_attach_burning(99);
    particles_tick(10, 0, 0);
    EXPECT_EQ(orphan->active, 0);
    particles_detach_emitter(torch);
    particles_detach_emitter(orphan);
}

TEST(ClientParticles, FarAmbientEmittersPause) {
    World w;
    // Exactly 20 tiles from the tick's centre still counts as near; 20.1 does not.
    PARTICLE_EMITTER *fire = particles_add_ambient_fire(20, 0, 0);
    particles_tick(100, 0, 0);
    EXPECT_EQ(fire->active, 1);
    EXPECT_GT(fire->live_count, 0);
    fire->position.x = 20.1;
    particles_tick(100, 0, 0);
    EXPECT_EQ(fire->active, 0);
    // Pausing stops emission but does not remove what is in the air, so the count may fall or
    // stay, but must not rise.
    const int live = fire->live_count;
    particles_tick(100, 0, 0);
    EXPECT_LE(fire->live_count, live);
    // Moving the centre to 0.2 brings the distance down to 19.9, so the same emitter wakes up
    // again.
    particles_tick(100, 0.2f, 0);
    EXPECT_EQ(fire->active, 1);
}

TEST(ClientParticles, ChunkEmitters) {
    World w;
    particles_set_height_lookup(height_by_x);
    ChunkEmitter ce[2] = {};
    std::snprintf(ce[0].def_id, sizeof(ce[0].def_id), "ring");
    ce[0].tile_x = 3;
    ce[0].tile_y = 4;
    ce[0].offset_z = 0.25;
    ce[0].rotation = 90;
    // A scale this small is treated as 1; applied as it stands it would shrink the radius of 5 to
    // 0.025.
    ce[0].scale = 0.005;
    ce[0].active = 1;
    std::snprintf(ce[1].def_id, sizeof(ce[1].def_id), "sheet");
    ce[1].scale = 2;
    // The two chunks have swapped coordinates, one of them negative, so a key that mixed up the
    // axes or lost the sign would make them collide.
    const uint64_t a = chunk_emitter_key(2, -1), b = chunk_emitter_key(-1, 2);
    particles_instantiate_chunk_emitters(a, ce, 2, 2, -1);
    ASSERT_EQ(particles_chunk_emitter_count(), 2);
    PARTICLE_EMITTER *ring = nullptr, *sheet = nullptr;
    for (LIST_NODE *n = particles_get_system()->emitters->start; n; n = n->next) {
        // The first emitter goes to ring and the next to sheet, which relies on the list keeping
        // the order of the ce array.
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(n->ptr);
        (ring ? sheet : ring) = em;
    }
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ring->attached_entity_id, -2);
    EXPECT_DOUBLE_EQ(ring->shape_w, 5.0); /* a circle's radius from its height, scale taken as 1 */
    EXPECT_DOUBLE_EQ(ring->shape_h, 5.0);
    EXPECT_DOUBLE_EQ(ring->shape_rotation, M_PI / 2);
    // Chunk 2 starts at tile 64; tile 3, the half tile to its centre and the definition's offset_x
    // give 67.75. The y has no offset: -32 + 4 + 0.5 = -27.5.
    EXPECT_DOUBLE_EQ(ring->position.x, 2 * 32 + 3 + 0.5 + 0.25);
    EXPECT_DOUBLE_EQ(ring->position.y, -32 + 4 + 0.5);
    // World tile 67 has height 67 % 7 = 4; the placed emitter's 0.25 and the definition's 0.5
    // bring it to 4.75.
    EXPECT_DOUBLE_EQ(ring->position.z, (67 % 7) + 0.25 + 0.5);
    EXPECT_EQ(ring->active, 1);
    EXPECT_DOUBLE_EQ(sheet->shape_w, 16.0);
    EXPECT_DOUBLE_EQ(sheet->shape_h, 4.0);
    EXPECT_EQ(sheet->active, 0);

    /* Unknown definitions are skipped; another chunk's entries stay. */
    LogCapture log;
    ChunkEmitter unknown = ce[1];
    std::snprintf(unknown.def_id, sizeof(unknown.def_id), "nope");
    particles_instantiate_chunk_emitters(b, &unknown, 1, -1, 2);
    EXPECT_TRUE(log.has("particles: unknown emitter def 'nope' in chunk (-1,2)"));
    particles_instantiate_chunk_emitters(b, ce, 2, -1, 2);
    particles_remove_chunk_emitters(a);
    // The unknown entry added nothing, so there were four entries, two for each chunk; removing
    // chunk a must leave the two of b.
    EXPECT_EQ(particles_chunk_emitter_count(), 2);
    EXPECT_EQ(World::emitters(), 2);
    /* Chunk emitters are never culled nor reclaimed. */
    particles_tick(10, 1000, 1000);
    EXPECT_EQ(World::emitters(), 2);

    /* The 257th entry is refused with one line. */
    ChunkEmitter many[300];
    for (ChunkEmitter &m : many)
        m = ce[1];
    // Chunk b still holds two entries, so 254 of these 300 fit and 46 are turned away, yet the log
    // line appears only once.
    particles_instantiate_chunk_emitters(a, many, 300, 0, 0);
    EXPECT_EQ(particles_chunk_emitter_count(), 256);
    EXPECT_EQ(log.count("particles: max chunk emitter entries reached"), 1u);
    particles_remove_chunk_emitters(b);
    particles_remove_chunk_emitters(a);
    EXPECT_EQ(particles_chunk_emitter_count(), 0);
    // The emitter list must be empty too: a refused entry may not leave an untracked emitter
    // behind.
    EXPECT_EQ(World::emitters(), 0);
}

TEST(ClientParticles, DepthSortedParticlesHideBehindHigherTerrain) {
    World w;
    particles_set_height_lookup(wall_height);
    g_wall_x = 11;
    g_wall_y = 21;
    N_ISO_OBJECT objs[4];
    for (double z : {1.4, 1.5}) {
        // A fresh system for each height, so that the particles of the previous pass are not
        // counted again.
        particles_destroy();
        particles_init();
        const ALLEGRO_COLOR c = al_map_rgba_f(1, 1, 1, 1);
        add_particle_at(particles_get_system(), -1, CIRCLE_PART, 10.5, 20.5, z, 1000, 2, 2, c, c, 0, 0, 0, 0, 0, 0);
        add_particle_at(particles_get_system(), -1, CIRCLE_PART, 3.5, 3.5, 0, 1000, 2, 2, c, c, 0, 0, 0, 0, 0, 0);
        // The particle added last loses its depth sorting and must be left out of the objects,
        // which is why one object, not two, is expected at 1.5.
        static_cast<PARTICLE *>(particles_get_system()->list->end->ptr)->depth_sort = 0;
        const int n = particles_build_objects(objs, 4);
        // The wall tile (11, 21) lies one step further on both axes than the particle's tile (10,
        // 20). At height 2 it hides the particle at 1.4 but not at 1.5.
        EXPECT_EQ(n, z < 1.5 ? 0 : 1) << z;
        if (n == 1) {
            EXPECT_FLOAT_EQ(objs[0].fz, 1.5f);
            EXPECT_EQ(objs[0].draw, particles_draw_particle);
            EXPECT_FLOAT_EQ(objs[0].sprite_half_w, 4);
            EXPECT_FLOAT_EQ(objs[0].sprite_h, 0.5f);
        }
    }
    /* A tile behind the particle (i + j < 1) never hides it. */
    g_wall_x = 9;
    g_wall_y = 20;
    EXPECT_EQ(particles_build_objects(objs, 4), 1);
    EXPECT_EQ(particles_build_objects(objs, 0), 0);
}

TEST(ClientParticles, BurstsTrailsAndReclaiming) {
    World w;
    /* A school without colours of its own takes the "any other" ones. */
    particles_spawn_spell_impact(SCHOOL_MENTAL, 1, 1, 0);
    // New emitters are appended, so the end of the list is the burst just spawned.
    PARTICLE_EMITTER *impact = static_cast<PARTICLE_EMITTER *>(particles_get_system()->emitters->end->ptr);
    EXPECT_FLOAT_EQ(impact->color_start.r, 0.8f);
    EXPECT_FLOAT_EQ(impact->color_start.b, 1.0f);
    EXPECT_FLOAT_EQ(impact->color_end.b, 0.6f);
    EXPECT_GE(impact->burst_count, 15);
    EXPECT_LE(impact->burst_count, 20);
    particles_spawn_enemy_death(1, 1, 1);
    EXPECT_NEAR(static_cast<PARTICLE_EMITTER *>(particles_get_system()->emitters->end->ptr)->position.z, 1.3, 1e-6);

    /* Trails: placed at the tip or the tail, 64 at most. */
    PARTICLE_EMITTER *t = particles_start_arrow_trail(1, "fire_arrow", 10, 10, 0.5f, 1, 0, 1);
    ASSERT_NE(t, nullptr);
    // l is about 36.9, so the trail starts 0.081 ahead of 10 along the flight direction; the later
    // update, with 0 as last argument, places it 0.163 behind 12.
    const double l = std::sqrt(33.0 * 33.0 + 16.5 * 16.5);
    EXPECT_NEAR(t->position.x, 10 + 3 / l, 1e-6);
    EXPECT_DOUBLE_EQ(t->position.z, 1.0);
    EXPECT_DOUBLE_EQ(t->emit_rate, 90);
    particles_update_arrow_trail(1, 12, 10, 0.5f, 1, 0, 0);
    EXPECT_NEAR(t->position.x, 12 - 6 / l, 1e-6);
    for (int id = 2; id <= 64; id++)
        ASSERT_NE(particles_start_arrow_trail(id, nullptr, 0, 0, 0, 0, 0, 0), nullptr);
    LogCapture log;
    // The map is full at this point. The refused 65th trail must leave this count unchanged, so
    // its emitter may not linger.
    const int before = World::emitters();
    EXPECT_EQ(particles_start_arrow_trail(65, "ice", 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_TRUE(log.has("Arrow trail map full, projectile 65 trail untracked"));
    EXPECT_EQ(World::emitters(), before);
    for (int id = 1; id <= 64; id++)
        particles_stop_arrow_trail(id);
    // Compared with the earlier count, not with zero, because the impact and death bursts are
    // still in the list.
    EXPECT_EQ(World::emitters(), before - 64);

    /* 10,000 hits: once their particles are gone, only the live emitters
     * remain. */
    PARTICLE_EMITTER *smoke = particles_add_ambient_smoke(0, 0, 0);
    for (int i = 0; i < 10000; i++) {
        particles_spawn_hit_sparks((float)(i % 30), 0, 0);
        if (i % 1000 == 999)
            particles_tick(10, 0, 0);
    }
    // 120 ticks of 10 ms give the last sparks 1.2 seconds to die; a burst can be reclaimed only
    // once its particles are gone.
    for (int i = 0; i < 120; i++)
        particles_tick(10, 0, 0);
    EXPECT_EQ(World::emitters(), 1);
    EXPECT_EQ(particles_get_system()->emitters->start->ptr, smoke);
    EXPECT_LE(World::particles(), PARTICLES_MAX);
}

TEST(ClientParticles, TheMapRendererHandsOverEachChunksEmitters) {
    World w;
    map_renderer_init(); /* after the particles, as the world is built: their hooks stay */
    fx::ChunkPtr c = fx::blank(1, 2);
    c->loaded = 1;
    // Tiles are indexed row by row: this is x 3, y 2, the tile the emitter is placed on below. Its
    // height 4 plus the offset 0.25 gives the expected 4.25.
    fx::raise(c.get(), 2 * CHUNK_SIZE + 3, 4);
    ChunkEmitter &ce = c->emitters[c->num_emitters++];
    std::snprintf(ce.def_id, sizeof(ce.def_id), "sheet");
    ce.tile_x = 3;
    ce.tile_y = 2;
    ce.offset_z = 0.25;
    ce.active = 1;
    // Ownership passes to the cache with release(). Storing the chunk is also what creates its
    // emitter; the test never calls the particle code for it.
    cache_store(c.release());
    ASSERT_EQ(particles_chunk_emitter_count(), 1);
    const PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(particles_get_system()->emitters->start->ptr);
    EXPECT_DOUBLE_EQ(em->position.z, 4.25) << "the stored chunk's own tile height";
    // Shut down while the particle system is still alive, so that the checks below can see the
    // chunk's emitter being removed with it.
    map_renderer_shutdown();
    EXPECT_EQ(particles_chunk_emitter_count(), 0);
    EXPECT_EQ(World::emitters(), 0);
}
