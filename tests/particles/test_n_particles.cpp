/* The particle system: emission by rate and burst, ageing, removal of
 * emitters, runaway definitions on a full list, shapes and the flat draw. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <climits>
#include <cmath>

#include "log_capture.h"
#include "vaskoro/n_particles.h"

namespace {

// Drives a particle system through its init, add, manage, move and draw calls and checks the list
// and the emitter counters afterwards. A System owns one particle system for the length of a
// scope, and emitter() attaches a fully set emitter to it. manage_particle_ex then does both
// emission and ageing for a step given in microseconds, while lifetimes and ages are in
// milliseconds. The tests read particles straight from the system's list, so what they expect
// depends on the steps that ran before.
struct System {
    PARTICLE_SYSTEM *s = nullptr;
    explicit System(int max = 0) { EXPECT_TRUE(init_particle_system(&s, max, 0, 0, 0, 0)); }
    ~System() {
        if (s)
            free_particle_system(&s);
    }
    int count() const { return (int)s->list->nb_items; }
    // Needs at least one particle: an empty list has no start node to read.
    PARTICLE *first() const { return static_cast<PARTICLE *>(s->list->start->ptr); }
};

// The rate is per second and the life in milliseconds. Equal minimum and maximum lifetimes make
// the moment of death exact, and a max of 0 sets no cap. The result of add_emitter is used
// unchecked, so s must be a live system.
PARTICLE_EMITTER *emitter(PARTICLE_SYSTEM *s, double rate, int burst, int max, int life = 1000) {
    PARTICLE_EMITTER *em = add_emitter(s);
    em->emit_rate = rate;
    em->burst_count = burst;
    em->max_particles = max;
    em->lifetime_min = em->lifetime_max = life;
    em->size_start = em->size_end = 1;
    em->color_start = em->color_end = al_map_rgba_f(1, 1, 1, 1);
    em->active = 1;
    return em;
}

} // namespace

TEST(Particles, InitLimitsAndRefusals) {
    System sys(2);
    EXPECT_EQ(sys.s->list->nb_max_items, 2u);
    LogCapture log;
    // Init refuses a pointer that already holds a system and leaves that system usable, as the
    // adds below rely on.
    EXPECT_FALSE(init_particle_system(&sys.s, 1, 0, 0, 0, 0));
    EXPECT_TRUE(log.contains("already initialized"));
    const ALLEGRO_COLOR c = al_map_rgba_f(1, 0, 0, 1);
    EXPECT_TRUE(add_particle_ex(sys.s, -1, NORMAL_PART, 1, 2, 100, c, 0, 0, 0, 0, 0, 0, 3));
    EXPECT_TRUE(add_particle_at(sys.s, -1, PIXEL_PART, 5, 6, 7, 100, 4, 1, c, c, 0, 0, 0, 0, 0, 0));
    // The limit of 2 is reached, so this add is refused and the count stays at 2.
    EXPECT_FALSE(add_particle_ex(sys.s, -1, NORMAL_PART, 1, 2, 100, c, 0, 0, 0, 0, 0, 0, 3));
    EXPECT_EQ(sys.count(), 2);
    EXPECT_EQ(sys.first()->depth_sort, 1);
    EXPECT_EQ(sys.first()->size_end, 3);

    /* The source offsets the older add functions only. */
    System src(0);
    // Init would refuse the system made by the constructor, so that one has to go first.
    free_particle_system(&src.s);
    ASSERT_TRUE(init_particle_system(&src.s, -5, 10, 20, 30, 4));
    // A negative maximum is stored as 0, which means no limit.
    EXPECT_EQ(src.s->list->nb_max_items, 0u);
    EXPECT_EQ(src.s->max_sprites, 4);
    add_particle_ex(src.s, -1, NORMAL_PART, 1, 2, 100, c, 0, 0, 0, 0, 0, 0, 3);
    // The source is added to the position passed in: 1 + 10 = 11 for x, and z is the source's 30
    // alone.
    EXPECT_DOUBLE_EQ(src.first()->object.position.x, 11);
    EXPECT_DOUBLE_EQ(src.first()->object.position.z, 30);
    EXPECT_FALSE(manage_particle_ex(nullptr, 1));
    EXPECT_EQ(add_emitter(nullptr), nullptr);
}

TEST(Particles, EmissionAgeingAndRemoval) {
    /* 40 per second stepped by 10 ms owes 0.4, 0.8, 1.2, 0.6, 1.0. */
    {
        System sys;
        PARTICLE_EMITTER *em = emitter(sys.s, 40, 0, 0);
        int before = 0;
        std::vector<int> emitted;
        for (int i = 0; i < 5; i++) {
            manage_particle_ex(sys.s, 10000);
            // The difference in count equals the number emitted only because nothing dies here:
            // the particles live 1000 ms and the five steps take 50 ms.
            emitted.push_back(sys.count() - before);
            before = sys.count();
        }
        // Only whole particles leave and the fraction is carried: the third step owes 1.2, emits
        // one and keeps 0.2, which grows to 0.6 and then 1.0.
        EXPECT_EQ(emitted, (std::vector<int>{0, 0, 1, 0, 1}));
        EXPECT_EQ(em->live_count, 2);
        EXPECT_EQ(sys.first()->emitter, em);
    }
    /* A burst stops at the emitter's own cap and is spent. */
    {
        System sys;
        PARTICLE_EMITTER *em = emitter(sys.s, 0, 8, 5);
        manage_particle_ex(sys.s, 1000);
        // The three particles over the cap are dropped, not postponed: the emitter is already
        // inactive and the next step adds none.
        EXPECT_EQ(sys.count(), 5);
        EXPECT_EQ(em->active, 0);
        manage_particle_ex(sys.s, 1000);
        EXPECT_EQ(sys.count(), 5);
    }
    /* Half a millisecond costs a whole one of lifetime and no age; colour
     * and size are halfway at half the life. */
    {
        System sys;
        add_particle_at(sys.s, -1, CIRCLE_PART, 0, 0, 0, 100, 10, 2, al_map_rgba_f(1, 0, 0, 1),
                        al_map_rgba_f(0, 0, 1, 0), 0, 0, 0, 0, 0, 0);
        PARTICLE *p = sys.first();
        manage_particle_ex(sys.s, 500);
        EXPECT_EQ(p->lifetime, 99);
        EXPECT_EQ(p->age, 0);
        // Age 50 of 100 is the halfway point: size goes from 10 towards 2 and stands at 10 - 8 *
        // 0.5 = 6.
        manage_particle_ex(sys.s, 50000);
        EXPECT_EQ(p->age, 50);
        EXPECT_NEAR(p->color.r, 0.5, 1e-6);
        EXPECT_NEAR(p->color.b, 0.5, 1e-6);
        EXPECT_NEAR(p->color.a, 0.5, 1e-6);
        EXPECT_EQ(p->size, 6);
        // Lifetime has run 100, 99, 49 and now 0, though only 99.5 ms have passed. The particle is
        // gone after this step, so p must not be read again.
        manage_particle_ex(sys.s, 49000); /* 0.5 ms left: gone */
        EXPECT_EQ(sys.count(), 0);
    }
    /* An emitter removed leaves its particles alive and unlinked. */
    {
        System sys;
        // The lives of 10 and 30 ms are chosen so that one step of 20 ms ends the first group
        // only, and a second one ends the other.
        PARTICLE_EMITTER *gone = emitter(sys.s, 0, 3, 0, 10);
        PARTICLE_EMITTER *kept = emitter(sys.s, 0, 2, 0, 30);
        manage_particle_ex(sys.s, 1000);
        ASSERT_EQ(sys.count(), 5);
        EXPECT_TRUE(remove_emitter(sys.s, gone));
        EXPECT_FALSE(remove_emitter(sys.s, gone));
        EXPECT_EQ(sys.count(), 5);
        int unlinked = 0;
        // Particles outlive their emitter, so their back pointer has to be cleared or it would
        // refer to a removed one.
        for (LIST_NODE *n = sys.s->list->start; n; n = n->next)
            unlinked += static_cast<PARTICLE *>(n->ptr)->emitter == nullptr;
        EXPECT_EQ(unlinked, 3);
        manage_particle_ex(sys.s, 20000); /* the unlinked three die */
        EXPECT_EQ(sys.count(), 2);
        // Deaths of unlinked particles must not be charged to another emitter's count.
        EXPECT_EQ(kept->live_count, 2);
        manage_particle_ex(sys.s, 20000);
        EXPECT_EQ(kept->live_count, 0);
        /* A forever particle is only moved. */
        PHYSICS body{};
        body.speed.x = 1;
        // The lifetime of -1 is not counted down. One second at speed 1 brings x to 1.0.
        add_particle(sys.s, -1, NORMAL_PART, -1, 1, al_map_rgba_f(1, 1, 1, 1), body);
        manage_particle_ex(sys.s, 1000000);
        ASSERT_EQ(sys.count(), 1);
        EXPECT_EQ(sys.first()->lifetime, -1);
        EXPECT_DOUBLE_EQ(sys.first()->object.position.x, 1.0);
        move_particles(sys.s, 1, 2, 3);
        EXPECT_DOUBLE_EQ(sys.first()->object.position.y, 2.0);
        free_emitters(sys.s);
        EXPECT_EQ(sys.s->emitters->nb_items, 0u);
    }
}

TEST(Particles, RunawayDefinitionsOnAFullListEndAtOnce) {
    System sys(10);
    // This owes 1e12 * 0.01 = 1e10 particles in one step, so emission has to stop at the first
    // refusal by the full list instead of counting them through.
    PARTICLE_EMITTER *rate = emitter(sys.s, 1e12, 0, 0);
    PARTICLE_EMITTER *burst = emitter(sys.s, 0, INT_MAX, 0);
    manage_particle_ex(sys.s, 10000);
    EXPECT_EQ(sys.count(), 10);
    EXPECT_EQ(rate->live_count, 10);
    // Just a fraction below one is kept. Carrying the unmet backlog over would leave the next step
    // with billions still owed.
    EXPECT_GE(rate->emit_accumulator, 0.0);
    EXPECT_LT(rate->emit_accumulator, 1.0);
    // The first emitter has filled the list, so the burst gets nothing in and is spent all the
    // same.
    EXPECT_EQ(burst->live_count, 0);
    EXPECT_EQ(burst->active, 0);
    // Infinity has no fractional part to carry (infinity minus infinity is NaN), so the
    // accumulator must come out as plain 0.
    rate->emit_rate = INFINITY;
    manage_particle_ex(sys.s, 10000);
    EXPECT_EQ(rate->emit_accumulator, 0.0);
}

TEST(Particles, ShapesSpreadAndRotate) {
    System sys;
    // Lines and rectangles reach half their size to each side, so a width of 10 allows 5. The
    // circle takes shape_w as its radius and ignores the 99. A quarter turn moves the line's
    // spread from x to y, with 1e-9 left for rounding in the cosine.
    struct Case {
        int shape;
        double w, h, rotation;
        double max_x, max_y; /* largest |offset| allowed on each axis */
    } cases[] = {
        {EMITTER_SHAPE_POINT, 10, 10, 0, 0, 0},
        {EMITTER_SHAPE_LINE, 10, 10, 0, 5, 0},
        {EMITTER_SHAPE_LINE, 10, 10, M_PI / 2, 1e-9, 5},
        {EMITTER_SHAPE_RECT, 10, 4, 0, 5, 2},
        {EMITTER_SHAPE_CIRCLE, 3, 99, 0, 3, 3},
    };
    for (const Case &c : cases) {
        free_particle_system(&sys.s);
        ASSERT_TRUE(init_particle_system(&sys.s, 0, 0, 0, 0, 0));
        PARTICLE_EMITTER *em = emitter(sys.s, 0, 200, 0);
        em->position = VECTOR3D{100, 200, 7};
        em->shape = c.shape;
        em->shape_w = c.w;
        em->shape_h = c.h;
        em->shape_rotation = c.rotation;
        // A step of zero still fires the burst but moves nothing, so the offsets are measured as
        // emitted.
        manage_particle_ex(sys.s, 0);
        ASSERT_EQ(sys.count(), 200);
        double far_x = 0, far_y = 0;
        for (LIST_NODE *n = sys.s->list->start; n; n = n->next) {
            const PARTICLE *p = static_cast<PARTICLE *>(n->ptr);
            far_x = std::fmax(far_x, std::fabs(p->object.position.x - 100));
            far_y = std::fmax(far_y, std::fabs(p->object.position.y - 200));
            EXPECT_DOUBLE_EQ(p->object.position.z, 7);
            if (c.shape == EMITTER_SHAPE_CIRCLE) {
                // The per-axis limits alone would accept a corner such as (2.9, 2.9), which is
                // about 4.1 from the centre.
                EXPECT_LE(std::hypot(p->object.position.x - 100, p->object.position.y - 200), 3 + 1e-9);
            }
        }
        EXPECT_LE(far_x, c.max_x + 1e-9) << "shape " << c.shape;
        EXPECT_LE(far_y, c.max_y + 1e-9) << "shape " << c.shape;
        // A lower bound as well, since particles all sitting at the centre would pass the upper
        // limits.
        if (c.max_x > 1) {
            EXPECT_GT(far_x, c.max_x / 2) << "shape " << c.shape;
        }
    }
}

TEST(Particles, FlatDrawSkipsWhatLiesOutsideTheView) {
    ASSERT_TRUE(al_init() && al_init_primitives_addon());
    // A memory bitmap needs no display, and its pixels can be read back directly.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(40, 40);
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    System sys;
    const ALLEGRO_COLOR red = al_map_rgb(255, 0, 0);
    // With the view's corner at (100, 100) this particle lands on pixel (10, 10). The next one
    // would land at x 400, outside the 40 wide view.
    add_particle_at(sys.s, -1, PIXEL_PART, 110, 110, 0, 100, 3, 3, red, red, 0, 0, 0, 0, 0, 0);
    add_particle_at(sys.s, -1, PIXEL_PART, 500, 110, 0, 100, 3, 3, red, red, 0, 0, 0, 0, 0, 0);
    PARTICLE *first = sys.first();
    first->object.orientation.z = -10;
    EXPECT_TRUE(draw_particle(sys.s, 100, 100, 40, 40, 4));
    al_restore_state(&st);
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(bmp, 10, 10), &r, &g, &b);
    EXPECT_EQ(r, 255);
    al_unmap_rgb(al_get_pixel(bmp, 30, 10), &r, &g, &b);
    EXPECT_EQ(r, 0);
    // Drawing writes the angle back wrapped to a turn of 256 units: -10 + 256 = 246.
    EXPECT_DOUBLE_EQ(first->object.orientation.z, 246);
    al_destroy_bitmap(bmp);
}
