/* The entity draw callback on a real OpenGL display (private Xvfb, sRGB
 * off): layer order, frameless layers, the ghost composite (also of a
 * sprite larger than the first scratch), the ring under the sprite, the
 * quest marker, and the 257th entity drawn but not pickable. Layers are
 * solid-colour bitmaps made at test time. */
#include "../render/gl_fixture.h"

#include <allegro5/allegro_font.h>

#include <cstring>
#include <vector>

#include "entity/entity_draw.h"
#include "entity/entity_hit.h"
#include "gl_leak_rules.h"
#include "pixel_probe.h"

namespace {

struct Rgb {
    int r, g, b;
};

/* Owns the bitmaps behind a few one-frame sets. */
struct Layers {
    std::vector<ALLEGRO_BITMAP *> bitmaps;
    std::vector<AnimSet *> sets;
    ~Layers() {
        for (AnimSet *s : sets) delete s;
        for (ALLEGRO_BITMAP *b : bitmaps) al_destroy_bitmap(b);
    }
    /* A one-frame set for direction dir: a w x h bitmap opaque in c from
     * column `from` on, transparent left of it; hot spot (hx, hy). */
    AnimSet *make(Rgb c, int w, int h, int hx, int hy, int from = 0, int dir = 4) {
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        ALLEGRO_BITMAP *prev = al_get_target_bitmap();
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_draw_filled_rectangle(static_cast<float>(from), 0, static_cast<float>(w), static_cast<float>(h),
                                 al_map_rgb(c.r, c.g, c.b));
        al_set_target_bitmap(prev);
        bitmaps.push_back(b);
        AnimSet *s = new AnimSet;
        memset(s, 0, sizeof *s);
        s->num_frames[dir] = 1;
        s->frames[dir][0] = Sprite{b, hx, hy, 0, 0, 100, 1};
        sets.push_back(s);
        return s;
    }
};

EntityDrawData base_data(const AnimSet *body) {
    EntityDrawData d;
    memset(&d, 0, sizeof d);
    d.body_set = body;
    d.anim_dir = 4;
    d.tint_r = d.tint_g = d.tint_b = 1.0f;
    d.hover_r = d.hover_g = d.hover_b = 1.0f;
    d.ghost_alpha = 1.0f;
    d.entity_id = 7;
    d.entity_type = 2;
    return d;
}

/* A cleared video target of w x h, current until the guard goes. */
struct Target {
    ALLEGRO_BITMAP *bmp;
    explicit Target(int w, int h) {
        bmp = al_create_bitmap(w, h);
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    }
    ~Target() {
        al_set_target_backbuffer(al_get_current_display());
        al_destroy_bitmap(bmp);
    }
};

const Rgb k_colours[9] = {{200, 0, 0},   {0, 200, 0},   {0, 0, 200},  {200, 200, 0}, {0, 200, 200},
                          {200, 0, 200}, {100, 50, 0}, {0, 100, 50}, {250, 250, 250}};

TEST(EntityDrawGl, LayersInOrderGhostsAsOnePictureRingUnderneathAndMarkers) {
    GlDisplay gl(400, 400);
    ASSERT_TRUE(gl.ok());
    ASSERT_TRUE(al_init_font_addon());
    {
        Layers L;
        /* Layer k of the draw order is opaque from column k on, so column c
         * shows the last layer drawn that covers it: body, clothing slots 1..6
         * then 0 (head), weapon. */
        EntityDrawData d = base_data(L.make(k_colours[0], 16, 16, 0, 16, 0));
        const int slot_order[7] = {1, 2, 3, 4, 5, 6, 0};
        for (int k = 0; k < 7; k++) d.clothes_set[slot_order[k]] = L.make(k_colours[k + 1], 16, 16, 0, 16, k + 1);
        d.weapon_set = L.make(k_colours[8], 16, 16, 0, 16, 8);
        {
            Target t(64, 64);
            entity_draw_callback(10, 30, 1.0f, 1.0f, &d);
            for (int c = 0; c < 9; c++)
                EXPECT_TRUE(pixel_near(t.bmp, 10 + c, 20, k_colours[c].r, k_colours[c].g, k_colours[c].b, 1)) << c;
        }
        /* The legs (slot 2) have no frame facing this way: skipped. */
        const AnimSet *legs = d.clothes_set[2];
        d.clothes_set[2] = L.make(k_colours[2], 16, 16, 0, 16, 2, /*dir*/ 0);
        {
            Target t(64, 64);
            entity_draw_callback(10, 30, 1.0f, 1.0f, &d);
            EXPECT_TRUE(pixel_near(t.bmp, 12, 20, k_colours[1].r, k_colours[1].g, k_colours[1].b, 1));
        }
        d.clothes_set[2] = legs;

        /* A ghost at engine alpha 1 shows at 0.25, the top layer's colour
         * alone: no body shows through clothing. */
        d.ghost_alpha = 0.25f;
        {
            Target t(64, 64);
            entity_draw_callback(10, 30, 1.0f, 1.0f, &d);
            EXPECT_TRUE(pixel_near(t.bmp, 10, 20, 50, 0, 0, 2));  /* body alone */
            EXPECT_TRUE(pixel_near(t.bmp, 11, 20, 0, 50, 0, 2));  /* chest over body */
            EXPECT_TRUE(pixel_near(t.bmp, 18, 20, 62, 62, 62, 2)); /* weapon over all */
        }
        /* A 300 x 260 ghost is not cut by the first 256 x 256 scratch. */
        EntityDrawData big = base_data(L.make({0, 200, 0}, 300, 260, 150, 250));
        big.ghost_alpha = 0.25f;
        {
            Target t(400, 400);
            entity_draw_callback(200, 300, 1.0f, 1.0f, &big);
            EXPECT_TRUE(pixel_near(t.bmp, 51, 51, 0, 50, 0, 2));   /* top left corner */
            EXPECT_TRUE(pixel_near(t.bmp, 348, 308, 0, 50, 0, 2)); /* bottom right */
            EXPECT_TRUE(pixel_near(t.bmp, 49, 51, 0, 0, 0, 0));
            int w = 0, h = 0;
            entity_draw_scratch_geometry(&w, &h, nullptr, nullptr);
            EXPECT_GE(w, 300);
            EXPECT_GE(h, 260);
        }

        /* The target ring lies under the sprite; its outline shows beside it. */
        EntityDrawData r = base_data(L.make({200, 0, 0}, 8, 8, 4, 8));
        r.is_targeted = 1;
        r.ring_pulse = 1.0f;
        r.ring_color = al_map_rgba(100, 255, 80, 255);
        {
            Target t(64, 64);
            entity_draw_callback(32, 32, 1.0f, 1.0f, &r);
            EXPECT_TRUE(pixel_near(t.bmp, 32, 30, 200, 0, 0, 0)); /* sprite over the inner disc */
            bool ring_seen = false;
            for (int x = 44; x <= 47 && !ring_seen; x++) ring_seen = pixel_near(t.bmp, x, 32, 100, 255, 80, 2);
            EXPECT_TRUE(ring_seen);
        }

        /* Quest markers: "?" yellow for a quest to turn in, "!" green for one
         * to give. */
        ALLEGRO_FONT *font = al_create_builtin_font();
        ASSERT_NE(font, nullptr);
        r.is_targeted = 0;
        r.font = font;
        struct Marker {
            int kind;
            Rgb c;
        };
        for (Marker m : {Marker{2, {255, 255, 50}}, Marker{1, {50, 255, 50}}}) {
            r.quest_marker = m.kind;
            Target t(64, 64);
            entity_draw_callback(32, 40, 1.0f, 1.0f, &r);
            int hits = 0;
            for (int y = 14; y < 24; y++)
                for (int x = 26; x < 38; x++) hits += pixel_near(t.bmp, x, y, m.c.r, m.c.g, m.c.b, 1) ? 1 : 0;
            EXPECT_GT(hits, 3) << m.kind;
        }
        al_destroy_font(font);

        /* The 257th entity of a frame is drawn but cannot be picked. */
        entity_hit_reset();
        EntityDrawData many = base_data(L.make({0, 0, 200}, 4, 4, 0, 4));
        {
            Target t(64, 64);
            for (int i = 0; i < ENTITY_HIT_MAX; i++) entity_draw_callback(0, 60, 1.0f, 1.0f, &many);
            many.entity_id = 99;
            entity_draw_callback(40, 60, 1.0f, 1.0f, &many);
            EXPECT_EQ(entity_hit_count(), ENTITY_HIT_MAX);
            EXPECT_TRUE(pixel_near(t.bmp, 41, 57, 0, 0, 200, 0));
            EXPECT_EQ(entity_hit_test(41, 57, -1, 0, 0, 1, nullptr), -1);
            EXPECT_EQ(entity_hit_test(1, 57, -1, 0, 0, 1, nullptr), 7);
        }
        entity_hit_reset();
        entity_draw_shutdown();
    }
    al_shutdown_font_addon();
}

} // namespace
