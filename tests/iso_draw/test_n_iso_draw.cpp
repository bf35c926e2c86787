/* Map drawing passes on memory bitmaps: depth order of objects among the
 * entries, the ghosted pass-3 redraw and its clipping, height tints, where
 * the colour filter applies, and blenders that callbacks leave behind. */
#include "draw_fixture.h"

#include <cmath>

using namespace drawtest;

namespace {

class IsoDraw : public ::testing::Test {
  protected:
    void SetUp() override {
        start_allegro();
        _iso_set_entry_draw_seam(Recorder::seam, &rec);
    }
    void TearDown() override {
        _iso_set_entry_draw_seam(nullptr, nullptr);
        iso_set_primitive_color_filter(nullptr);
    }
    Recorder rec;
};

/* Draws the map onto target with one white diamond tile per terrain. */
void draw_on(ALLEGRO_BITMAP *target, ISO_MAP *map, N_ISO_OBJECT *objs = nullptr, int n = 0,
             ALLEGRO_BITMAP *tile0 = nullptr) {
    static Bmp white = tile(al_map_rgb(255, 255, 255));
    ALLEGRO_BITMAP *tiles[4] = {tile0 ? tile0 : white.b, white.b, white.b, white.b};
    ALLEGRO_STATE s;
    al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(target);
    iso_map_draw(map, tiles, nullptr, 32, nullptr, 0, 100, 100, 1.0f, al_get_bitmap_width(target),
                 al_get_bitmap_height(target), 0, objs, n);
    al_restore_state(&s);
}

} // namespace

TEST_F(IsoDraw, FlatMapPassTwoDrawsOnlySortedObjects) {
    MapPtr map(iso_map_new(4, 4, 1, 4));
    ObjTag a{&rec, 1}, b{&rec, 2}, c{&rec, 3}, d{&rec, 4};
    N_ISO_OBJECT objs[] = {object(1.5f, 0.5f, 0, &a), object(0.2f, 0.9f, 0, &b),
                           object(2.5f, 2.5f, 0, &c), object(0.7f, 0.3f, 0.5f, &d)};
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    draw_on(screen, map, objs, 4);
    std::vector<std::string> pass2;
    for (const std::string &n : rec.names())
        if (n[0] == 'O' || n.rfind("E2", 0) == 0)
            pass2.push_back(n);
    /* b and d share a key: input order. */
    EXPECT_EQ(pass2, (std::vector<std::string>{"O2", "O4", "O1", "O3"}));
    EXPECT_EQ(rec.names(1).size(), 16u);
}

TEST_F(IsoDraw, ObjectsInterleaveWithFloatingSegments) {
    MapPtr map(iso_map_new(4, 4, 1, 6));
    const ISO_TILE_SEGMENT s11{1, 2, -1, -1}, s20{2, 3, -1, -1};
    iso_map_set_segments(map, 1, 1, &s11, 1);
    iso_map_set_segments(map, 2, 0, &s20, 1);
    ObjTag t1{&rec, 1}, t2{&rec, 2}, t3{&rec, 3}, t4{&rec, 4}, t5{&rec, 5};
    N_ISO_OBJECT objs[] = {
        object(1.5f, 1.5f, 1.2f, &t1), /* same key as the (1, 1) segment: after it */
        object(0.5f, 1.5f, 1.0f, &t2), /* lower diagonal */
        object(2.5f, 0.5f, 1.5f, &t3), /* same diagonal and base, earlier row */
        object(1.5f, 0.5f, 0.0f, &t4), /* lower diagonal, lower base */
        object(1.2f, 1.2f, 5.0f, &t5), /* above every base on its diagonal */
    };
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    draw_on(screen, map, objs, 5);
    std::vector<std::string> pass2;
    for (const std::string &n : rec.names())
        if (n.rfind("E1", 0) != 0)
            pass2.push_back(n);
    EXPECT_EQ(pass2,
              (std::vector<std::string>{"O4", "O2", "O3", "E2(1,1)", "O1", "E2(2,0)", "O5"}));
    for (const Event &e : rec.events) {
        if (e.what == "object") {
            EXPECT_EQ(e.alpha, 1.0f);
        }
    }
}

/* A red block where an object's callback is asked to draw. */
void red_block(float sx, float sy, float zoom, float alpha, void *) {
    if (alpha < 1.0f)
        return; /* the ghost is pass 3's; only the figure itself here */
    al_draw_filled_rectangle(sx - 8 * zoom, sy - 30 * zoom, sx + 8 * zoom, sy, al_map_rgb(255, 0, 0));
}

/* A figure at the foot of a raised column: one behind it is hidden where
 * the column stands in front of it, one in front stands over the column's
 * face, and so does one beside it on its diagonal, just east of its east
 * face. The column is drawn among the objects at its depth, not under all
 * of them before any is drawn. */
TEST_F(IsoDraw, ARaisedColumnHidesAFigureBehindItAndNotOneInFront) {
    MapPtr map(iso_map_new(6, 6, 1, 4));
    iso_map_set_height(map, 3, 2, 3);
    ObjTag behind{&rec, 1}, front{&rec, 2}, beside{&rec, 3};
    N_ISO_OBJECT objs[] = {object(2.5f, 2.5f, 0, &behind), object(4.5f, 2.5f, 0, &front),
                           object(4.05f, 1.95f, 0, &beside)};
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    draw_on(screen, map, objs, 3);
    std::vector<std::string> order;
    for (const std::string &n : rec.names())
        if (n[0] == 'O' || n == "E1(3,2)" || n == "E2(3,2)")
            order.push_back(n);
    EXPECT_EQ(order, (std::vector<std::string>{"O1", "E2(3,2)", "O3", "O2"}));

    /* the pictures: the face covers the right half of the figure behind,
     * and the figure in front covers the column's face */
    for (N_ISO_OBJECT &o : objs)
        o.draw = red_block;
    Bmp pic(400, 300, al_map_rgba(0, 0, 0, 0));
    draw_on(pic, map, objs, 2); /* the figures behind and in front */
    const float hw = map->proj.half_w, hh = map->proj.half_h;
    auto screen_of = [&](float fx, float fy, float *sx, float *sy) {
        *sx = (fx - fy) * hw + 2 * hw + 100;
        *sy = (fx + fy) * hh + 100;
    };
    float bx, by, fx, fy;
    screen_of(2.5f, 2.5f, &bx, &by);
    screen_of(4.5f, 2.5f, &fx, &fy);
    const Rgba hidden = pixel(pic, bx + 4, by - 4), shown = pixel(pic, bx - 4, by - 4), over = pixel(pic, fx - 4, fy - 24);
    EXPECT_FALSE(hidden.r == 255 && hidden.g == 0) << "the figure behind shows through the column's face";
    EXPECT_TRUE(shown.r == 255 && shown.g == 0 && shown.a == 255) << "its left half stands clear of the column";
    EXPECT_TRUE(over.r == 255 && over.g == 0 && over.a == 255) << "the figure in front is under the column's face";
}

TEST_F(IsoDraw, PassThreeGhostsOccludedObjects) {
    struct Case {
        const char *name;
        int col_x, col_y; /* the 3-high column, relative to the object's cell */
        float alpha;
        bool occluded;
    } cases[] = {
        {"in front", 1, 1, 0.5f, true},
        {"front left", -1, 1, 0.5f, true},
        {"behind right", 1, -1, 0.5f, false},
        {"never ghosted", 1, 1, 0.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec.events.clear();
        MapPtr map(iso_map_new(6, 6, 1, 4));
        iso_map_set_height(map, 2 + c.col_x, 2 + c.col_y, 3);
        ObjTag tag{&rec, 1};
        N_ISO_OBJECT o = object(2.5f, 2.5f, 0, &tag, c.alpha);
        Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
        ALLEGRO_STATE s;
        al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(screen);
        al_set_clipping_rectangle(0, 10, 400, 280);
        al_restore_state(&s);
        draw_on(screen, map, &o, 1);

        EXPECT_EQ(o.is_occluded, c.occluded ? 1 : 0);
        std::vector<Event> ghosts;
        for (const Event &e : rec.events)
            if (e.what == "object" && e.alpha != 1.0f)
                ghosts.push_back(e);
        if (!c.occluded) {
            EXPECT_EQ(o.occlude_clip_y, 1e9f);
            EXPECT_TRUE(ghosts.empty());
            continue;
        }
        const int cx = 2 + c.col_x, cy = 2 + c.col_y;
        const float top = (float)(cx + cy) * map->proj.half_h - 3 * map->proj.tile_lift + 100;
        EXPECT_FLOAT_EQ(o.occlude_clip_y, top);
        ASSERT_EQ(ghosts.size(), 1u);
        const int yc = std::max((int)std::floor(top), 10);
        EXPECT_EQ(ghosts[0].alpha, 0.5f);
        EXPECT_EQ((std::vector<int>(ghosts[0].clip, ghosts[0].clip + 4)),
                  (std::vector<int>{0, yc, 400, 10 + 280 - yc}));
        EXPECT_EQ((std::vector<int>(ghosts[0].blend, ghosts[0].blend + 3)),
                  (std::vector<int>{ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA}));
        al_set_target_bitmap(screen);
        int x, y, w, h;
        al_get_clipping_rectangle(&x, &y, &w, &h);
        EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 10, 400, 280}));
        al_restore_state(&s);
    }
}

TEST_F(IsoDraw, HeightTintDarkensLowCells) {
    MapPtr map(iso_map_new(3, 1, 1, 4));
    map->height_tint_intensity = 1.0f;
    iso_map_set_height(map, 2, 0, 2); /* apart, so its walls stay off cell 0 */
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    draw_on(screen, map);
    float sx, sy;
    iso_map_to_screen_f(map, 0.5f, 0.5f, 0, &sx, &sy);
    const Rgba low = pixel(screen, sx + 100, sy + 100);
    EXPECT_EQ((std::vector<int>{low.r, low.g, low.b, low.a}), (std::vector<int>{0, 0, 0, 255}));
    iso_map_to_screen_f(map, 2.5f, 0.5f, 2, &sx, &sy);
    const Rgba half = pixel(screen, sx + 100, sy + 100);
    EXPECT_NEAR(half.r, 128, 2);
    EXPECT_NEAR(half.b, 128, 2);
}

namespace {
int g_filtered = 0;
ALLEGRO_COLOR to_green(ALLEGRO_COLOR c) {
    g_filtered++;
    return al_map_rgba_f(0, 1, 0, c.a);
}
} // namespace

TEST_F(IsoDraw, ColourFilterReachesTintsAndWallsOnly) {
    MapPtr map(iso_map_new(3, 3, 1, 4));
    iso_map_set_height(map, 1, 1, 2);
    map->hover_mx = 0;
    map->hover_my = 2;
    iso_set_primitive_color_filter(to_green);
    g_filtered = 0;
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    draw_on(screen, map);
    /* 9 tile tints and the column's two faces. */
    EXPECT_EQ(g_filtered, 9 + 2);
    float sx, sy;
    iso_map_to_screen_f(map, 1.5f, 1.5f, 2, &sx, &sy);
    const Rgba top = pixel(screen, sx + 100, sy + 100);
    EXPECT_EQ((std::vector<int>{top.r, top.g, top.b}), (std::vector<int>{0, 255, 0}));
    /* The SE face, half way down below the middle of the E-S edge. */
    iso_map_to_screen_f(map, 2.0f, 1.5f, 1, &sx, &sy);
    const Rgba face = pixel(screen, sx + 100, sy + 100);
    EXPECT_EQ(face.r, 0);
    EXPECT_GT(face.g, 100);
    /* The hover fill keeps its own colour over the green tile. */
    iso_map_to_screen_f(map, 0.5f, 2.5f, 0, &sx, &sy);
    EXPECT_GT(pixel(screen, sx + 100, sy + 100).r, 40);
}

namespace {
void odd_blender(float, float, float, float, void *) {
    al_set_blender(ALLEGRO_DEST_MINUS_SRC, ALLEGRO_ONE, ALLEGRO_ONE);
}
void no_op(float, float, float, float, void *) {}
} // namespace

TEST_F(IsoDraw, CallbackBlenderDoesNotLeakIntoCells) {
    MapPtr map(iso_map_new(4, 4, 2, 6));
    map->show_grid = 1;
    map->hover_mx = 2;
    map->hover_my = 1;
    const ISO_TILE_SEGMENT segs[2] = {{0, 1, -1, -1}, {3, 4, 1, -1}};
    for (int i = 0; i < 4; i++)
        iso_map_set_segments(map, i, 1, segs, 2);
    Bmp ref(400, 300, al_map_rgba(10, 20, 30, 255)), got(400, 300, al_map_rgba(10, 20, 30, 255));
    N_ISO_OBJECT o{};
    o.fx = 0.5f;
    o.fy = 0.5f;
    o.draw = no_op;
    draw_on(ref, map, &o, 1);
    o.draw = odd_blender;
    draw_on(got, map, &o, 1);
    int differing = 0;
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 400; x++) {
            const Rgba a = pixel(ref, x, y), b = pixel(got, x, y);
            differing += a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
        }
    EXPECT_EQ(differing, 0);
}

TEST_F(IsoDraw, MissingBitmapsAndBadTerrainsAreSkipped) {
    MapPtr map(iso_map_new(3, 3, 3, 4));
    iso_map_set_terrain(map, 1, 1, -3);
    iso_map_set_terrain(map, 2, 1, 99);
    iso_map_set_terrain(map, 0, 1, 2);
    map->overlay[4] = 5; /* beyond the overlay table */
    static Bmp white = tile(al_map_rgb(255, 255, 255));
    ALLEGRO_BITMAP *tiles[3] = {white.b, nullptr, white.b};
    ALLEGRO_BITMAP *row[32] = {};
    ALLEGRO_BITMAP **trans[3] = {row, nullptr, row};
    ALLEGRO_BITMAP *overlays[2] = {nullptr, white.b};
    Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
    al_set_target_bitmap(screen);
    iso_map_draw(map, tiles, trans, 32, overlays, 2, 100, 100, 1, 400, 300, 1, nullptr, 0);
    EXPECT_EQ(rec.names(1).size(), 9u);
}

namespace {
ALLEGRO_COLOR count_filter_calls(ALLEGRO_COLOR c) {
    g_filtered++;
    return c;
}
} // namespace

TEST_F(IsoDraw, SmoothedTerrainWallsOnlyCliffs) {
    struct Case {
        const char *name;
        int centre, others;
        int filtered; /* 9 tile tints, plus 2 faces for each cell with walls */
    } cases[] = {
        {"slope", 2, 1, 9},     /* within smooth_slope_max: no walls anywhere */
        {"cliff", 3, 1, 9 + 2}, /* the centre towers over its front cells */
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        MapPtr map(iso_map_new(3, 3, 1, 4));
        map->smooth_height = 1;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++) iso_map_set_height(map, x, y, k.others);
        iso_map_set_height(map, 1, 1, k.centre);
        iso_set_primitive_color_filter(count_filter_calls);
        g_filtered = 0;
        Bmp screen(400, 300, al_map_rgba(0, 0, 0, 0));
        draw_on(screen, map);
        EXPECT_EQ(g_filtered, k.filtered);
    }
}
