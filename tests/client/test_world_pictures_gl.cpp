/* Pictures of the entity, spell effect and ground item drawing for a
 * person to look at (written into the build tree as pictures/entities.png,
 * spell-fx.png and ground-items.png), on a real OpenGL display under a
 * private Xvfb; the checks are what a look would catch first: a landmark's
 * name where its tile is, a ghost fainter than its solid twin, a hovered
 * ground item tinted. Art is made at test time. */
#include "../render/gl_fixture.h"

#include <allegro5/allegro_font.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "../render/chunk_fixtures.h"
#include "entity/entity_collect.h"
#include "entity/entity_draw.h"
#include "entity/entity_hit.h"
#include "gl_leak_rules.h"
#include "entity/ground_items.h"
#include "entity/night_glow.h"
#include "ui/combat_hud_ui.h"
#include "ui/landmark_labels.h"
#include "pixel_probe.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "entity/spell_fx.h"
#include "lighting.h"
#include "temp_workdir.h"

namespace {

/* One-frame sets in all eight facings: a figure-like column per layer. */
struct Art {
    std::vector<ALLEGRO_BITMAP *> bitmaps;
    std::vector<AnimSet *> sets;
    ~Art() {
        for (AnimSet *s : sets) delete s;
        for (ALLEGRO_BITMAP *b : bitmaps) al_destroy_bitmap(b);
    }
    AnimSet *layer(ALLEGRO_COLOR c, float x0, float y0, float x1, float y1) {
        AnimSet *s = new AnimSet;
        memset(s, 0, sizeof *s);
        for (int d = 0; d < DIR_COUNT; d++) {
            ALLEGRO_BITMAP *b = al_create_bitmap(24, 40);
            al_set_target_bitmap(b);
            al_clear_to_color(al_map_rgba(0, 0, 0, 0));
            al_draw_filled_rectangle(x0, y0, x1, y1, c);
            /* A nose shows the facing. */
            const float nx = 12 + 8 * DIR_STEP_DX[d], ny = 8 + 4 * DIR_STEP_DY[d];
            al_draw_filled_circle(nx, ny, 2, al_map_rgb(20, 20, 20));
            bitmaps.push_back(b);
            s->num_frames[d] = 1;
            s->frames[d][0] = Sprite{b, 12, 38, 0, 0, 100, 1};
        }
        sets.push_back(s);
        return s;
    }
};

EntityDrawData figure(const AnimSet *body, int dir, int id) {
    EntityDrawData d;
    memset(&d, 0, sizeof d);
    d.body_set = body;
    d.anim_dir = dir;
    d.entity_id = id;
    d.tint_r = d.tint_g = d.tint_b = 1.0f;
    d.hover_r = d.hover_g = d.hover_b = 1.0f;
    d.ghost_alpha = 1.0f;
    return d;
}

/* Into <dir>/pictures/, the build tree the test started in. */
void save(ALLEGRO_BITMAP *b, const std::filesystem::path &dir, const char *name) {
    std::filesystem::create_directories(dir / "pictures");
    EXPECT_TRUE(al_save_bitmap((dir / "pictures" / name).c_str(), b)) << name;
}

/* Where a notice rises from in the landmark case: every world point is
 * put there. */
float g_notice_x = 0, g_notice_y = 0;
void at_notice_spot(float, float, float, float, float, float, float *sx, float *sy) {
    *sx = g_notice_x;
    *sy = g_notice_y;
}

/* A one-direction (north) ground set "<rel>/<base>_ground_n" of a w x w
 * picture drawn by fn. */
template <typename Fn> void write_ground(const std::string &rel, const std::string &base, int w, Fn fn) {
    const std::string stem = "assets/" + rel + "/" + base + "_ground_n";
    TempWorkdir::write(stem + ".txt", "211282\n" + std::to_string(w) + " " + std::to_string(w) + " 0\n" +
                                          std::to_string(w / 2) + " " + std::to_string(w / 2) + " 0 0 100\n");
    ALLEGRO_BITMAP *b = al_create_bitmap(w, w);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    fn();
    ASSERT_TRUE(al_save_bitmap((stem + ".png").c_str(), b));
    al_destroy_bitmap(b);
}

TEST(WorldPicturesGl, EntitiesSpellEffectsAndGroundItems) {
    const std::filesystem::path out = std::filesystem::current_path();
    GlDisplay gl(640, 400);
    ASSERT_TRUE(gl.ok());
    ASSERT_TRUE(al_init_font_addon());
    ALLEGRO_FONT *font = al_create_builtin_font();
    ASSERT_NE(font, nullptr);
    {
        Art art;
        const AnimSet *body = art.layer(al_map_rgb(230, 190, 150), 6, 2, 18, 38);
        const AnimSet *chest = art.layer(al_map_rgb(60, 90, 200), 5, 12, 19, 26);
        const AnimSet *legs = art.layer(al_map_rgb(90, 60, 30), 7, 26, 17, 38);
        const AnimSet *head = art.layer(al_map_rgb(150, 150, 160), 6, 0, 18, 6);
        const AnimSet *sword = art.layer(al_map_rgb(220, 220, 230), 20, 10, 23, 32);
        ALLEGRO_BITMAP *pic = al_create_bitmap(640, 260);
        al_set_target_bitmap(pic);
        al_clear_to_color(al_map_rgb(40, 70, 40));

        /* A dressed player in the eight directions. */
        for (int d = 0; d < DIR_COUNT; d++) {
            EntityDrawData e = figure(body, d, 1);
            e.clothes_set[1] = chest;
            e.clothes_set[2] = legs;
            e.clothes_set[0] = head;
            e.weapon_set = sword;
            entity_draw_callback(30.0f + 40.0f * d, 70.0f, 1.0f, 1.0f, &e);
        }
        /* An NPC with a quest marker and a bubble, with the debug overlay. */
        EntityDrawData npc = figure(body, 4, 2);
        npc.clothes_set[1] = chest;
        npc.entity_type = 2;
        npc.is_npc_or_enemy = 1;
        npc.font = font;
        npc.quest_marker = 1;
        snprintf(npc.bubble_text, sizeof npc.bubble_text, "Hello there");
        npc.bubble_alpha = 1.0f;
        npc.debug_sprite = 1;
        entity_draw_callback(380.0f, 150.0f, 2.0f, 1.0f, &npc);
        /* A targeted enemy, hovered. */
        EntityDrawData enemy = figure(body, 3, 3);
        enemy.entity_type = 1;
        enemy.is_targeted = 1;
        enemy.ring_pulse = 1.0f;
        enemy.ring_color = al_map_rgba(255, 100, 30, 200);
        enemy.hover_g = enemy.hover_b = 0.45f;
        entity_draw_callback(60.0f, 200.0f, 1.5f, 1.0f, &enemy);
        /* A solid player and its ghost. */
        EntityDrawData solid = figure(body, 4, 4);
        solid.clothes_set[1] = chest;
        entity_draw_callback(160.0f, 200.0f, 1.5f, 1.0f, &solid);
        EntityDrawData ghost = solid;
        ghost.ghost_alpha = 0.25f;
        entity_draw_callback(220.0f, 200.0f, 1.5f, 1.0f, &ghost);
        unsigned char sr, sg, sb, gr, gg, gb;
        al_unmap_rgb(al_get_pixel(pic, 160, 170), &sr, &sg, &sb);
        al_unmap_rgb(al_get_pixel(pic, 220, 170), &gr, &gg, &gb);
        EXPECT_EQ(sb, 200); /* the chest, solid */
        EXPECT_LT(gb, 120); /* faint: mostly the grass behind */

        /* A landmark's name over its tile. */
        fx::reset_renderer();
        fx::ChunkPtr ch = fx::blank(0, 0);
        ch->num_map_objects = 1;
        MapObject &mo = ch->map_objects[0];
        mo.type = IOBJ_LANDMARK;
        mo.tile_x = mo.tile_y = 4;
        snprintf(mo.id, sizeof mo.id, "well");
        snprintf(mo.display_name, sizeof mo.display_name, "Old Well");
        cache_store(ch.release());
        g_cam_snap_x = 340.0f;
        g_cam_snap_y = 60.0f;
        landmark_render_world(font, 0, 0, 1.0f, 640, 260);
        float lx = 0, ly = 0;
        iso_world_overlay_to_screen(4.5f, 4.5f, 0.0f, 33.0f, 16.5f, 1.0f, g_cam_snap_x, g_cam_snap_y, &lx, &ly);
        int lit = 0;
        for (int y = static_cast<int>(ly) - 9; y < static_cast<int>(ly); y++)
            for (int x = static_cast<int>(lx) - 32; x < static_cast<int>(lx) + 32; x++)
                if (x >= 0 && y >= 0 && x < 640 && y < 260) lit += pixel_near(pic, x, y, 210, 235, 255, 1) ? 1 : 0;
        EXPECT_GT(lit, 20);
        /* a HUD strip (the hotbar) or the chat's log over the spot: the
         * name is left out, not drawn to read through them */
        auto lit_after = [&](N_GUI_CTX *g, const ScreenRect *kept, int n) {
            al_draw_filled_rectangle(lx - 40, ly - 24, lx + 40, ly + 2, al_map_rgb(0, 0, 0));
            landmark_render_world(font, 0, 0, 1.0f, 640, 260, g, kept, n);
            int count = 0;
            for (int y = static_cast<int>(ly) - 9; y < static_cast<int>(ly); y++)
                for (int x = static_cast<int>(lx) - 32; x < static_cast<int>(lx) + 32; x++)
                    if (x >= 0 && y >= 0 && x < 640 && y < 260) count += pixel_near(pic, x, y, 210, 235, 255, 1) ? 1 : 0;
            return count;
        };
        N_GUI_CTX *strips = n_gui_new_ctx(font);
        ASSERT_NE(strips, nullptr);
        const int bar = n_gui_add_window(strips, "Hotbar", lx - 100, ly - 30, 200, 40);
        EXPECT_EQ(lit_after(strips, nullptr, 0), 0) << "drawn under the hotbar";
        n_gui_close_window(strips, bar);
        EXPECT_GT(lit_after(strips, nullptr, 0), 20) << "the strip closed: the name is back";
        const ScreenRect chat_log{lx - 60, ly - 40, 300, 80};
        EXPECT_EQ(lit_after(strips, &chat_log, 1), 0) << "drawn under the chat's log";
        /* a notice rising over the spot ("No enemy near to target" from
         * the player standing under the name) is read, not drawn through
         * the name: the name waits until it has risen away */
        g_notice_x = lx;
        g_notice_y = ly - 8;
        screen_layout_arrange_hud(strips, 640, 260); /* no strip open: none for the notice to keep off */
        combat_hud_clear_texts();
        combat_hud_set_projection(at_notice_spot);
        combat_hud_add_float_text(0, 0, 0, "No enemy near to target", 255, 200, 80);
        combat_hud_draw_floats(font, 0, 320, 130, 0, 0, 1);
        EXPECT_EQ(lit_after(strips, nullptr, 0), 0) << "the name drawn through the notice";
        combat_hud_clear_texts();
        combat_hud_draw_floats(font, 0, 320, 130, 0, 0, 1);
        EXPECT_GT(lit_after(strips, nullptr, 0), 20) << "the notice gone: the name is back";
        combat_hud_set_projection(nullptr);
        n_gui_destroy_ctx(&strips);
        map_renderer_shutdown();
        save(pic, out, "entities.png");

        /* Spell effect: every frame of a generated strip side by side. */
        TempWorkdir wd;
        ALLEGRO_BITMAP *strip = al_create_bitmap(6 * 32, 32);
        al_set_target_bitmap(strip);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        for (int f = 0; f < 6; f++)
            al_draw_filled_circle(f * 32 + 16.0f, 16.0f, 3.0f + 2.0f * f, al_map_rgba(255, 120 + 20 * f, 40, 255));
        std::filesystem::create_directories("assets/spells/fire/burst");
        ASSERT_TRUE(al_save_bitmap("assets/spells/fire/burst/burst.png", strip));
        al_destroy_bitmap(strip);
        TempWorkdir::write("assets/spells/fire/burst/burst.txt", "211282 32 32 5 16 16 0 0 60\n");
        spell_fx_spawn("fire/burst", 0, 0, 0);
        ASSERT_EQ(spell_fx_active_count(), 1);
        ALLEGRO_BITMAP *fxpic = al_create_bitmap(6 * 48, 48);
        al_set_target_bitmap(fxpic);
        al_clear_to_color(al_map_rgb(20, 20, 30));
        for (int f = 0; f < 6; f++) {
            spell_fx_draw_cb(24.0f + 48.0f * f, 24.0f, 1.0f, 1.0f, const_cast<SpellFX *>(&spell_fx_table()[0]));
            spell_fx_update(60.0f);
        }
        EXPECT_EQ(spell_fx_active_count(), 0);
        EXPECT_TRUE(pixel_near(fxpic, 5 * 48 + 24, 24, 255, 220, 40, 2));
        save(fxpic, out, "spell-fx.png");
        al_destroy_bitmap(fxpic);

        /* Ground items: a potion with its own sprite (hovered), a scroll with
         * the generic scroll sprite, and the six diamonds of items with none. */
        write_ground("potions/redpot", "redpot", 16,
                     [] { al_draw_filled_circle(8, 8, 6, al_map_rgb(250, 250, 250)); });
        write_ground("items/generic-scroll", "generic-scroll", 16,
                     [] { al_draw_filled_rectangle(2, 4, 14, 12, al_map_rgb(240, 220, 160)); });
        ground_item_render_init();
        int ids[8], types[8];
        char item_ids[8][64];
        float xs[8], ys[8], zs[8];
        for (int t = 0; t < 8; t++) {
            ids[t] = 10 + t;
            types[t] = t < 6 ? t : (t == 6 ? 3 : 4);
            snprintf(item_ids[t], sizeof item_ids[t], "%s", t < 6 ? "none" : (t == 6 ? "redpot" : "oldscroll"));
            xs[t] = ys[t] = zs[t] = 0;
        }
        ground_item_render_update(8, ids, types, item_ids, ids, xs, ys, zs);
        ground_item_render_set_hovered(16);
        N_ISO_OBJECT objs[8];
        ASSERT_EQ(ground_item_render_build_objects(objs, 8), 8);
        ALLEGRO_BITMAP *gpic = al_create_bitmap(8 * 40, 40);
        al_set_target_bitmap(gpic);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        for (int t = 0; t < 8; t++) objs[t].draw(20.0f + 40.0f * t, 20.0f, 2.0f, 1.0f, objs[t].user_data);
        EXPECT_TRUE(pixel_near(gpic, 6 * 40 + 20, 20, 140, 250, 140, 2)); /* own sprite, hovered: red, blue at 0.55 */
        EXPECT_TRUE(pixel_near(gpic, 7 * 40 + 20, 20, 240, 220, 160, 2)); /* the generic scroll */
        EXPECT_TRUE(pixel_near(gpic, 3 * 40 + 20, 20, 204, 26, 51, 2)); /* the potion's red diamond */
        save(gpic, out, "ground-items.png");
        al_destroy_bitmap(gpic);
        ground_item_render_shutdown();

        al_set_target_backbuffer(gl.display);
        al_destroy_bitmap(pic);
        entity_hit_reset();
        entity_draw_shutdown();
    }
    al_destroy_font(font);
    al_shutdown_font_addon();
    std::printf("pictures written to %s/pictures\n", out.c_str());
}

/* Midnight, as the player sees it (pictures/night.png): the ground in the
 * night's light, and beside a figure by day the same figure at midnight as
 * the plain ambient would draw it and as it is drawn, lifted. The drawn one
 * stands out from the ground: its face reads at a glance. */
TEST(WorldPicturesGl, AFigureAtMidnightStandsOutFromTheNightGround) {
    const std::filesystem::path out = std::filesystem::current_path();
    GlDisplay gl(320, 120);
    ASSERT_TRUE(gl.ok());
    {
        Art art;
        const AnimSet *body = art.layer(al_map_rgb(230, 190, 150), 6, 2, 18, 38);
        const AnimSet *chest = art.layer(al_map_rgb(60, 90, 200), 5, 12, 19, 26);
        lighting_init();
        lighting_set_game_time(0.0f);
        float night[3];
        lighting_get_ambient(&night[0], &night[1], &night[2]);
        float lifted[3];
        entity_figure_tint(night, lifted);
        ALLEGRO_BITMAP *pic = al_create_bitmap(320, 120);
        al_set_target_bitmap(pic);
        al_clear_to_color(al_map_rgb(40, 70, 40)); /* day ground on the left */
        /* the night's ground: the renderer's plain ground colour in its light */
        al_draw_filled_rectangle(110, 0, 320, 120,
                                 al_map_rgb_f(96 / 255.0f * night[0], 100 / 255.0f * night[1], 110 / 255.0f * night[2]));
        const struct {
            float x, tint[3];
        } figures[] = {{50, {1, 1, 1}}, {160, {night[0], night[1], night[2]}}, {260, {lifted[0], lifted[1], lifted[2]}}};
        for (const auto &f : figures) {
            EntityDrawData e = figure(body, 4, 1);
            e.clothes_set[1] = chest;
            e.tint_r = f.tint[0];
            e.tint_g = f.tint[1];
            e.tint_b = f.tint[2];
            entity_draw_callback(f.x, 90.0f, 2.0f, 1.0f, &e);
        }
        auto luma = [&](int x, int y) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(pic, x, y), &r, &g, &b);
            return 0.2126f * r + 0.7152f * g + 0.0722f * b;
        };
        /* the face (two rows under the top of the body), and the ground */
        const float day_face = luma(50, 90 - 38 * 2 + 6), face = luma(260, 90 - 38 * 2 + 6), ground = luma(300, 20);
        EXPECT_GT(day_face, 150.0f) << "the probe lies on the face";
        EXPECT_GE(face - ground, 50.0f) << "the face stands out from the night's ground";
        EXPECT_GE(face, day_face * 0.4f) << "and keeps a good part of its daylight";
        save(pic, out, "night.png");
        al_set_target_backbuffer(gl.display);
        al_destroy_bitmap(pic);
        entity_draw_shutdown();
        lighting_set_game_time(12.0f);
    }
}

/* Midnight again (pictures/night-ground.png): a wolf's dark coat and a dark
 * item's picture on the night's ground, each drawn as it is now beside the
 * same without the night's patch of light. In the patch the wolf's body
 * stands out from the ground beside it, and the item's spot is seen as a
 * patch several times the picture's size, where alone it was a few dark
 * pixels. */
TEST(WorldPicturesGl, AtMidnightAWolfAndAGroundItemStandOutFromTheGround) {
    const std::filesystem::path out = std::filesystem::current_path();
    GlDisplay gl(320, 120);
    ASSERT_TRUE(gl.ok());
    {
        TempWorkdir wd;
        Art art;
        /* a low, dark coat, as the wolf's picture has */
        const AnimSet *wolf = art.layer(al_map_rgb(100, 90, 85), 6, 24, 18, 38);
        write_ground("weapons/dark_bow", "dark_bow", 16,
                     [] { al_draw_filled_rectangle(3, 6, 13, 10, al_map_rgb(110, 70, 40)); });
        lighting_init();
        lighting_set_game_time(0.0f);
        float night[3];
        lighting_get_ambient(&night[0], &night[1], &night[2]);
        EXPECT_EQ(night_glow_strength(night), 1.0f) << "midnight is the whole night";
        const float noon[3] = {1, 1, 1};
        EXPECT_EQ(night_glow_strength(noon), 0.0f) << "no patch by day";
        float lifted[3];
        entity_figure_tint(night, lifted);

        ALLEGRO_BITMAP *pic = al_create_bitmap(340, 120);
        al_set_target_bitmap(pic);
        const ALLEGRO_COLOR ground =
            al_map_rgb_f(96 / 255.0f * night[0], 100 / 255.0f * night[1], 110 / 255.0f * night[2]);
        al_clear_to_color(ground);
        /* the wolf with its patch (x 60) and without (x 140) */
        for (const float x : {60.0f, 140.0f}) {
            EntityDrawData e = figure(wolf, 4, 7);
            e.entity_type = 1;
            e.tint_r = lifted[0];
            e.tint_g = lifted[1];
            e.tint_b = lifted[2];
            e.night_glow = x < 100 ? night_glow_strength(night) : 0.0f;
            entity_draw_callback(x, 100.0f, 2.0f, 1.0f, &e);
        }
        /* the item with its patch (x 220) and without (x 290) */
        ground_item_render_init();
        const int id = 1, type = ITEM_WEAPON;
        const char item_id[1][64] = {"dark_bow"};
        const float zero = 0;
        ground_item_render_update(1, &id, &type, item_id, &id, &zero, &zero, &zero);
        N_ISO_OBJECT obj;
        ASSERT_EQ(ground_item_render_build_objects(&obj, 1), 1);
        obj.draw(220.0f, 60.0f, 2.0f, 1.0f, obj.user_data);
        static_cast<GroundItemDrawData *>(obj.user_data)->night_glow = 0.0f;
        obj.draw(290.0f, 60.0f, 2.0f, 1.0f, obj.user_data);

        auto luma = [&](int x, int y) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(pic, x, y), &r, &g, &b);
            return 0.2126f * r + 0.7152f * g + 0.0722f * b;
        };
        /* the coat four pixels over the feet, and the ground three to its left */
        const float coat = luma(60, 96), beside = luma(60 - 15, 96);
        const float coat_plain = luma(140, 96), beside_plain = luma(140 - 15, 96);
        EXPECT_LT(std::fabs(beside_plain - coat_plain), 40.0f)
            << "without the patch the coat is lost in the ground";
        EXPECT_GE(beside - coat, 40.0f) << "the coat stands out from the patch it stands in";
        /* pixels of the item's spot standing out from the night's ground */
        const float bare = luma(180, 20);
        auto standing_out = [&](int cx) {
            int n = 0;
            for (int y = 30; y < 90; y++)
                for (int x = cx - 34; x < cx + 34; x++) n += luma(x, y) - bare >= 30.0f ? 1 : 0;
            return n;
        };
        const int picture = 10 * 2 * 4 * 2; /* the bow's pixels, at zoom 2 */
        EXPECT_LE(standing_out(290), picture + 8) << "without the patch, only the picture";
        EXPECT_GE(standing_out(220), 3 * picture) << "the item's spot is seen";
        save(pic, out, "night-ground.png");
        al_set_target_backbuffer(gl.display);
        al_destroy_bitmap(pic);
        ground_item_render_shutdown();
        entity_hit_reset();
        entity_draw_shutdown();
        lighting_set_game_time(12.0f);
    }
}

} // namespace

/* A landmark's name near the edge slides in whole ("Old Crossroads", not
 * "Dld Crossroads"); one in the middle stays centred on its point. */
TEST(LandmarkLabelPlace, NamesStayWholeInsideTheView) {
    const struct {
        float sx, text_w;
        int view_w;
        float want;
    } cases[] = {
        {500, 100, 1000, 500}, {10, 100, 1000, 50}, {990, 100, 1000, 950},
        {50, 100, 1000, 50},   {40, 200, 100, 100},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(landmark_label_centre_x(c.sx, c.text_w, c.view_w), c.want) << c.sx << " " << c.text_w;
}
