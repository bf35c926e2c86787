/* The game's particles on a real GL display (Mesa under a private Xvfb):
 * the draw callback's shapes per mode and its blenders, the overlay at the
 * snapped camera offset, and a picture of every preset for a person
 * (particles.png in the test's working directory). */
#include "gl_fixture.h"

#include "entity/client_particles.h"
#include "entity_payloads.h"
#include "msg_types.h"
#include "pixel_probe.h"
#include "capture/profile.h"
#include "render/world_buffer.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "spell_def.h"
#include "state/entity_manager.h"

namespace {

struct Scene {
    GlDisplay gl{64, 64};
    ALLEGRO_BITMAP *canvas = nullptr;
    explicit Scene(int w = 64, int h = 64) {
        if (!gl.ok())
            return;
        canvas = al_create_bitmap(w, h);
        al_set_target_bitmap(canvas);
        particles_init();
    }
    ~Scene() {
        particles_destroy();
        if (canvas)
            al_destroy_bitmap(canvas);
    }
    void clear(ALLEGRO_COLOR c) {
        al_set_target_bitmap(canvas);
        al_clear_to_color(c);
    }
    /* A particle of one mode and size at rest; the system owns it. */
    static PARTICLE *particle(int mode, int size, ALLEGRO_COLOR c, double x = 0, double y = 0, double z = 0) {
        PARTICLE_SYSTEM *ps = particles_get_system();
        add_particle_at(ps, -1, mode, x, y, z, 1000, size, size, c, c, 0, 0, 0, 0, 0, 0);
        return static_cast<PARTICLE *>(ps->list->end->ptr);
    }
};

void expect_premultiplied_blender() {
    int op = -1, src = -1, dst = -1;
    al_get_blender(&op, &src, &dst);
    EXPECT_EQ(op, ALLEGRO_ADD);
    EXPECT_EQ(src, ALLEGRO_ONE);
    EXPECT_EQ(dst, ALLEGRO_INVERSE_ALPHA);
}

} // namespace

TEST(ParticleDrawGl, ShapesPerModeAndBlenders) {
    Scene s;
    ASSERT_TRUE(s.gl.ok());
    const ALLEGRO_COLOR blue = al_map_rgba_f(0, 0, 1, 1);
    /* Size 4 at zoom 1 gives r = 4 about the centre of pixel (32, 32).
     * Pixel (35, 35) lies 4.24 away: outside a circle, inside the square
     * and the fire's 1.2 r; pixel (34, 34), 2.83 away, is outside only the
     * star's 0.6 r body and its cross. */
    struct Case {
        int mode;
        bool far;       /* (35, 35) covered */
        bool near;      /* (34, 34) covered */
        int centre_red; /* the fire's core shows over the centre */
        int draws;      /* primitives counted */
    } cases[] = {
        {CIRCLE_PART, false, true, 0, 1}, {PIXEL_PART, true, true, 0, 1}, {FIRE_PART, true, true, 77, 2},
        {STAR_PART, false, false, 0, 3},  {SNOW_PART, false, true, 0, 1},
    };
    g_profile.enabled = 1; /* capture mode counts them as world-callback draws too */
    for (const Case &c : cases) {
        s.clear(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_DEST_MINUS_SRC, ALLEGRO_ZERO, ALLEGRO_ZERO);
        const int frame_before = g_frame_draw_calls, cb_before = g_phase_world_cb_draws;
        particles_draw_particle(32.5f, 32.5f, 1, 1, Scene::particle(c.mode, 4, blue));
        EXPECT_EQ(g_frame_draw_calls - frame_before, c.draws) << c.mode;
        EXPECT_EQ(g_phase_world_cb_draws - cb_before, c.draws) << c.mode;
        expect_premultiplied_blender();
        EXPECT_TRUE(pixel_near(s.canvas, 32, 32, c.centre_red, c.centre_red ? 69 : 0, c.centre_red ? 209 : 255, 3))
            << c.mode;
        EXPECT_EQ(pixel_near(s.canvas, 35, 35, 0, 0, 255, 3), c.far) << c.mode;
        EXPECT_EQ(pixel_near(s.canvas, 34, 34, 0, 0, 255, 3), c.near) << c.mode;
        EXPECT_TRUE(pixel_near(s.canvas, 38, 32, 0, 0, 0, 0)) << c.mode;
    }

    g_profile.enabled = 0;

    /* Over grey, half-transparent red: blended, or added when additive. */
    for (int additive : {0, 1}) {
        s.clear(al_map_rgb(100, 100, 100));
        PARTICLE *p = Scene::particle(CIRCLE_PART, 3, al_map_rgba_f(1, 0, 0, 0.5f));
        p->additive = additive;
        particles_draw_particle(20, 20, 1, 1, p);
        EXPECT_TRUE(additive ? pixel_near(s.canvas, 20, 20, 228, 100, 100, 2)
                             : pixel_near(s.canvas, 20, 20, 178, 50, 50, 2));
        expect_premultiplied_blender();
    }

    /* A tiny size at a small zoom still shows one pixel (r at least 0.5). */
    s.clear(al_map_rgb(0, 0, 0));
    particles_draw_particle(10.5f, 10.5f, 0.1f, 1, Scene::particle(PIXEL_PART, 1, blue));
    EXPECT_TRUE(pixel_near(s.canvas, 10, 10, 0, 0, 255, 3));
}

TEST(ParticleDrawGl, OverlayDrawsOnlyTheUnsortedAtTheSnappedOffset) {
    Scene s;
    ASSERT_TRUE(s.gl.ok());
    s.clear(al_map_rgb(0, 0, 0));
    const ALLEGRO_COLOR green = al_map_rgba_f(0, 1, 0, 1);
    Scene::particle(PIXEL_PART, 2, green, 0.5, 0.5, 0)->depth_sort = 0;
    Scene::particle(PIXEL_PART, 2, green, 0.5, -0.5, 0); /* sorted: among the tiles, not here */
    g_cam_snap_x = -30;
    g_cam_snap_y = 10;
    float sx = 0, sy = 0, ux = 0, uy = 0;
    iso_world_overlay_to_screen(0.5f, 0.5f, 0, 16, 8, 1, g_cam_snap_x, g_cam_snap_y, &sx, &sy);
    iso_world_overlay_to_screen(0.5f, -0.5f, 0, 16, 8, 1, g_cam_snap_x, g_cam_snap_y, &ux, &uy);
    ASSERT_TRUE(sx > 0 && sx < 64 && ux > 0 && ux < 64);
    particles_draw_overlay(999, 999, 1, 16, 8); /* the camera comes from the snap */
    EXPECT_TRUE(pixel_near(s.canvas, (int)sx, (int)sy, 0, 255, 0, 3));
    EXPECT_TRUE(pixel_near(s.canvas, (int)ux, (int)uy, 0, 0, 0, 0));
    expect_premultiplied_blender();
    g_cam_snap_x = g_cam_snap_y = 0;
}

/* Every preset and a school impact 300 ms in, for a person to look at. */
TEST(ParticleDrawGl, PresetPicture) {
    Scene s(256, 128);
    ASSERT_TRUE(s.gl.ok());
    entity_manager_init();
    /* Six columns on screen, two rows. */
    auto at = [](int col, int row, float *x, float *y) {
        *x = 1.5f * col + 2.0f * row;
        *y = -1.5f * col + 2.0f * row;
    };
    float x, y;
    for (int id : {1, 2}) {
        at(3 + id, 1, &x, &y);
        WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *msg) { fill_spawn(msg, id, x, y); });
        entity_manager_handle_spawn(m.get(), 0.0);
        ASSERT_NE(entity_manager_get(id), nullptr);
    }
    void (*const bursts[])(float, float, float) = {particles_spawn_hit_sparks, particles_spawn_blood,
                                                   particles_spawn_arrow_hit, particles_spawn_enemy_death};
    PARTICLE_EMITTER *(*const ambient[])(float, float, float) = {particles_add_ambient_fire,
                                                                 particles_add_ambient_smoke,
                                                                 particles_add_ambient_water,
                                                                 particles_add_ambient_dust};
    for (int i = 0; i < 4; i++) {
        at(i, 0, &x, &y);
        bursts[i](x, y, 0);
        at(i, 1, &x, &y);
        ambient[i](x, y, 0);
    }
    at(4, 0, &x, &y);
    particles_spawn_spell_impact(SCHOOL_NATURE, x, y, 0);
    particles_attach_torch(1);
    particles_attach_burning(2);
    for (int i = 0; i < 30; i++)
        particles_tick(10, 5, 0);
    EXPECT_GT(particles_get_system()->list->nb_items, 100u);

    s.clear(al_map_rgb(20, 24, 32));
    int drawn = 0;
    for (LIST_NODE *n = particles_get_system()->list->start; n; n = n->next) {
        PARTICLE *p = static_cast<PARTICLE *>(n->ptr);
        float sx, sy;
        iso_world_overlay_to_screen((float)p->object.position.x, (float)p->object.position.y,
                                    (float)p->object.position.z, 13, 6.5f, 1, 8, 60, &sx, &sy);
        particles_draw_particle(sx, sy, 1, 1, p);
        drawn++;
    }
    EXPECT_EQ((size_t)drawn, particles_get_system()->list->nb_items);
    EXPECT_TRUE(al_save_bitmap("particles.png", s.canvas));
    entity_manager_shutdown();
}
