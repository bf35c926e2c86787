/* The minimap on a headless GUI context: where its zoom and visibility come
 * from, the explored grid's bounds, the zoom buttons and what they save,
 * the toggle and a resize; then its painting on a memory bitmap: the
 * diamond's shape, the player centred once zoomed, chunk fills, entity and
 * object dots, and nothing while hidden. */
#include <gtest/gtest.h>

#include <allegro5/allegro_primitives.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "../render/chunk_fixtures.h"
#include "render/map_tileset.h"
#include "entity_payloads.h"
#include "msg_types.h"
#include "render/map_renderer.h"
#include "render/world_buffer.h"
#include "temp_workdir.h"
#include "ui/minimap.h"
#include "window_fixture.h"

namespace {

class MinimapTest : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        minimap_init(&mm);
    }
    void TearDown() override {
        minimap_destroy(&mm);
        WindowTest::TearDown();
    }
    Minimap mm;
};

TEST_F(MinimapTest, InitTakesZoomAndVisibilityFromTheSettings) {
    const struct {
        float zoom;
        int shown;
        float want_zoom;
    } cases[] = {{0.2f, 1, 1.0f}, {3.0f, 0, 3.0f}, {40.0f, 1, 16.0f}};
    for (const auto &c : cases) {
        g_client_config.minimap_zoom = c.zoom;
        g_client_config.minimap_visible_default = c.shown;
        Minimap m;
        minimap_init(&m);
        EXPECT_FLOAT_EQ(m.zoom, c.want_zoom) << c.zoom;
        EXPECT_EQ(m.visible, c.shown);
        EXPECT_EQ(m.win_id, -1);
        EXPECT_EQ(m.btn_zoom_out, -1);
        minimap_attach_gui(&m, gui, 1920, 1080);
        EXPECT_EQ(n_gui_window_is_open(gui, m.win_id), c.shown);
        minimap_destroy(&m);
    }
}

TEST_F(MinimapTest, GridSizesAreClampedAndMarksStayInside) {
    minimap_set_meta(&mm, 2000, 0, 5, 7);
    ASSERT_EQ(mm.grid_w, 1024);
    ASSERT_EQ(mm.grid_h, 1);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(mm.explored[i], 0);
    for (auto [cx, cy] : {std::pair{4, 7}, {1029, 7}, {5, 6}, {5, 8}}) minimap_mark_explored(&mm, cx, cy);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(mm.explored[i], 0) << "byte " << i;
    minimap_mark_explored(&mm, 1028, 7);
    EXPECT_EQ(mm.explored[1023], 1);
    minimap_mark_explored(&mm, 5, 7);
    EXPECT_EQ(mm.explored[0], 1);
    /* a new map clears what was explored */
    minimap_set_meta(&mm, -3, 3000, 0, 0);
    EXPECT_EQ(mm.grid_w, 1);
    EXPECT_EQ(mm.grid_h, 1024);
    EXPECT_EQ(mm.explored[0], 0);
    minimap_mark_explored(&mm, 0, 1023);
    EXPECT_EQ(mm.explored[1023], 1);
    /* no grid, no mark */
    Minimap none;
    minimap_init(&none);
    minimap_mark_explored(&none, 0, 0);
    EXPECT_EQ(none.explored, nullptr);
}

/* What a player explored is kept in its own files: the next login finds
 * the chunks of each map it stood in, for that account and that map only;
 * a write keeps the other maps' chunks, and it comes only when something
 * new was explored (or leaving forces it), at most every 30 s otherwise.
 * A file that is no such thing is read as nothing and written over. */
TEST_F(MinimapTest, ExploredChunksAreKeptPerAccountAndMapAcrossLogins) {
    TempWorkdir wd;
    const auto login = [](Minimap *m, const char *account, const char *map) {
        minimap_init(m);
        minimap_set_meta(m, 3, 3, 0, 0);
        minimap_bind_explored(m, account, map);
    };
    const auto explored = [](const Minimap &m) {
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < m.grid_h; y++)
            for (int x = 0; x < m.grid_w; x++)
                if (m.explored[y * m.grid_w + x]) out.emplace_back(x, y);
        return out;
    };
    using Chunks = std::vector<std::pair<int, int>>;
    Minimap a;
    login(&a, "anna", "world_valdor");
    EXPECT_EQ(explored(a), Chunks{});
    minimap_mark_explored(&a, 1, 1);
    ASSERT_EQ(minimap_save_explored(&a, 100.0, 1), 1);
    minimap_mark_explored(&a, 2, 0);
    minimap_mark_explored(&a, 1, 1);
    ASSERT_EQ(minimap_save_explored(&a, 110.0, 0), 1);
    minimap_destroy(&a);
    /* the chunk explored 10 s after the write waited for the next one:
     * the logout's forced write, not here */
    login(&a, "anna", "world_valdor");
    EXPECT_EQ(explored(a), (Chunks{{1, 1}}));
    minimap_mark_explored(&a, 2, 0);
    ASSERT_EQ(minimap_save_explored(&a, 0.0, 1), 1);
    minimap_destroy(&a);

    Minimap other;
    login(&other, "bert", "world_valdor");
    EXPECT_EQ(explored(other), Chunks{}) << "another account's";
    minimap_destroy(&other);
    login(&other, "anna", "caves");
    EXPECT_EQ(explored(other), Chunks{}) << "another map's";
    minimap_mark_explored(&other, 0, 2);
    ASSERT_EQ(minimap_save_explored(&other, 0.0, 1), 1);
    minimap_destroy(&other);
    login(&a, "anna", "world_valdor");
    EXPECT_EQ(explored(a), (Chunks{{2, 0}, {1, 1}})) << "the other map's write kept this one";
    minimap_destroy(&a);

    /* nothing kept for a name that would leave config/, nor without one */
    for (const char *name : {"../anna", "", "."}) {
        login(&a, name, "world_valdor");
        minimap_mark_explored(&a, 0, 0);
        EXPECT_EQ(minimap_save_explored(&a, 0.0, 1), 1);
        EXPECT_EQ(a.explored_path[0], '\0') << name;
        minimap_destroy(&a);
    }
    TempWorkdir::write("config/explored_cara.json", "{\"maps\": [1, 2");
    login(&a, "cara", "world_valdor");
    EXPECT_EQ(explored(a), Chunks{});
    minimap_mark_explored(&a, 2, 2);
    ASSERT_EQ(minimap_save_explored(&a, 0.0, 1), 1);
    minimap_destroy(&a);
    login(&a, "cara", "world_valdor");
    EXPECT_EQ(explored(a), (Chunks{{2, 2}}));
    minimap_destroy(&a);
}

TEST_F(MinimapTest, ButtonsStepTheZoomAndSaveOnlyAChange) {
    TempWorkdir wd;
    g_client_config.minimap_zoom = 1.0f;
    minimap_init(&mm);
    minimap_attach_gui(&mm, gui, 1920, 1080);
    const N_GUI_WINDOW *w = n_gui_get_window(gui, mm.win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Minimap");
    EXPECT_FLOAT_EQ(w->x, 1920 - 212);
    EXPECT_FLOAT_EQ(w->y, 1080 - 212);
    EXPECT_FLOAT_EQ(w->w, 200);
    EXPECT_FLOAT_EQ(w->h, 200);
    EXPECT_EQ(n_gui_window_get_flags(gui, mm.win_id) & 0x80, 0x80);
    EXPECT_EQ(n_gui_window_get_zorder(gui, mm.win_id), 3);
    EXPECT_EQ(w->theme.bg_normal.a, 0.0f);
    const auto saved = [] { return std::filesystem::exists("config/client.json"); };

    click(mm.btn_zoom_reset);
    EXPECT_FLOAT_EQ(mm.zoom, 1.0f);
    EXPECT_FALSE(saved()) << "an unchanged zoom is not written";
    click(mm.btn_zoom_out);
    EXPECT_FLOAT_EQ(mm.zoom, 1.0f) << "the floor";
    EXPECT_FALSE(saved());
    click(mm.btn_zoom_in);
    EXPECT_FLOAT_EQ(mm.zoom, 1.5f);
    EXPECT_FLOAT_EQ(g_client_config.minimap_zoom, 1.5f);
    ASSERT_TRUE(saved());
    std::filesystem::remove("config/client.json");
    for (int i = 0; i < 10; i++) click(mm.btn_zoom_in);
    EXPECT_FLOAT_EQ(mm.zoom, 16.0f) << "the ceiling";
    click(mm.btn_zoom_out);
    EXPECT_FLOAT_EQ(mm.zoom, 16.0f / 1.5f);
    std::filesystem::remove("config/client.json");
    click(mm.btn_zoom_reset);
    EXPECT_FLOAT_EQ(mm.zoom, 1.0f);
    EXPECT_TRUE(saved());
}

TEST_F(MinimapTest, ToggleFlipsTheOpenBitAndResizeFollowsTheCorner) {
    minimap_attach_gui(&mm, gui, 1920, 1080);
    minimap_toggle(&mm);
    EXPECT_EQ(minimap_is_visible(&mm), 0);
    EXPECT_EQ(n_gui_get_window(gui, mm.win_id)->state & N_GUI_WIN_OPEN, 0);
    minimap_toggle(&mm);
    EXPECT_EQ(minimap_is_visible(&mm), 1);
    EXPECT_NE(n_gui_get_window(gui, mm.win_id)->state & N_GUI_WIN_OPEN, 0);
    EXPECT_EQ(minimap_is_visible(nullptr), 0);
    minimap_resize(&mm, 1920, 1080, 1280, 720);
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, mm.win_id)->x, 1280 - 212);
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, mm.win_id)->y, 720 - 212);
    /* a dragged one keeps its place in proportion */
    n_gui_get_window(gui, mm.win_id)->x = 640;
    minimap_resize(&mm, 1280, 720, 1920, 1080);
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, mm.win_id)->x, 960);
}

/* ---- painting ---- */

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const Rgb &c) { return os << c.r << "," << c.g << "," << c.b; }

class MinimapPaint : public MinimapTest {
  protected:
    void SetUp() override {
        MinimapTest::SetUp();
        map_renderer_init();
        bmp = al_create_bitmap(kW, kH);
        ASSERT_NE(bmp, nullptr);
        minimap_draw(&mm, 1, kW, kH);
    }
    void TearDown() override {
        al_destroy_bitmap(bmp);
        map_renderer_shutdown();
        MinimapTest::TearDown();
    }
    /* One paint on a black (opaque) picture; the draw calls it counted. */
    int paint() {
        ALLEGRO_BITMAP *saved = al_get_target_bitmap();
        al_set_target_bitmap(bmp);
        al_set_clipping_rectangle(0, 0, kW, kH);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        const int before = g_frame_draw_calls;
        minimap_paint(&mm);
        const int calls = g_frame_draw_calls - before;
        al_set_target_bitmap(saved);
        return calls;
    }
    /* Colour at box pixel (x, y). */
    Rgb at(float x, float y) const {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bmp, (int)(kBoxX + x), (int)(kBoxY + y)), &r, &g, &b);
        return Rgb{r, g, b};
    }
    void spawn(int eid, double x, double y, int type) {
        WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *msg) { fill_spawn(msg, eid, x, y, type); });
        entity_manager_handle_spawn(m.get(), 1.0);
    }
    static constexpr int kW = 400, kH = 400;
    static constexpr float kBoxX = kW - 212, kBoxY = kH - 212;
    ALLEGRO_BITMAP *bmp = nullptr;
};

TEST_F(MinimapPaint, UnzoomedTheGridIsADiamondAcrossTheTopHalf) {
    minimap_set_meta(&mm, 4, 4, 0, 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) minimap_mark_explored(&mm, x, y);
    entity_manager_get(1)->active = 0; /* no player: unzoomed, no white dot */
    paint();
    const Rgb chunk{55, 60, 70}, bg = at(100, 160);
    EXPECT_EQ(at(100, 62), chunk) << "inside the diamond";
    EXPECT_EQ(at(4, 50), chunk) << "its left tip reaches the box's edge";
    EXPECT_EQ(at(196, 50), chunk) << "and its right one";
    EXPECT_EQ(at(100, 3), chunk) << "its top tip at the top";
    EXPECT_EQ(at(100, 97), chunk) << "its bottom at half the height";
    EXPECT_NE(at(100, 104), chunk);
    EXPECT_NE(at(30, 15), chunk) << "outside the diamond";
    EXPECT_NE(bg, chunk);
    /* the projection itself */
    float rx, ry;
    minimap_world_to_px(&mm, 128, 0, &rx, &ry);
    EXPECT_FLOAT_EQ(rx, 200);
    EXPECT_FLOAT_EQ(ry, 50);
    minimap_world_to_px(&mm, 128, 128, &rx, &ry);
    EXPECT_FLOAT_EQ(rx, 100);
    EXPECT_FLOAT_EQ(ry, 100);
}

TEST_F(MinimapPaint, ZoomedInThePlayerIsTheWhiteDotAtTheCentre) {
    minimap_set_meta(&mm, 4, 4, 0, 0);
    entity_manager_get(1)->wx = 40.0f;
    entity_manager_get(1)->wy = 70.0f;
    mm.zoom = 1.5f;
    paint();
    EXPECT_EQ(at(100, 100), (Rgb{255, 255, 255}));
    mm.zoom = 1.001f;
    paint();
    EXPECT_NE(at(100, 100), (Rgb{255, 255, 255})) << "at 1.001 the picture is not centred";
}

TEST_F(MinimapPaint, DotsAndObjectsHaveTheirColours) {
    minimap_set_meta(&mm, 4, 4, 0, 0);
    entity_manager_get(1)->active = 0;
    spawn(5000, 20.5, 60.5, 1);    /* enemy */
    spawn(5001, 100.5, 30.5, 2);   /* NPC */
    spawn(5002, 110.5, 110.5, 1);  /* dead enemy */
    entity_manager_get(5002)->is_dead = 1;
    fx::ChunkPtr c = fx::blank(2, 0);
    c->loaded = 1;
    MapObject &chest = c->map_objects[c->num_map_objects++];
    chest.type = IOBJ_CHEST;
    chest.tile_x = 10;
    chest.tile_y = 20;
    MapObject &mark = c->map_objects[c->num_map_objects++];
    mark.type = IOBJ_LANDMARK;
    mark.tile_x = 25;
    mark.tile_y = 5;
    cache_store(c.release());
    const int calls = paint();
    float rx, ry;
    minimap_world_to_px(&mm, 20.5f, 60.5f, &rx, &ry);
    EXPECT_EQ(at(rx, ry), (Rgb{225, 55, 55}));
    minimap_world_to_px(&mm, 100.5f, 30.5f, &rx, &ry);
    EXPECT_EQ(at(rx, ry), (Rgb{60, 210, 60}));
    minimap_world_to_px(&mm, 110.5f, 110.5f, &rx, &ry);
    EXPECT_NE(at(rx, ry), (Rgb{225, 55, 55})) << "the dead are not shown";
    minimap_world_to_px(&mm, 74.5f, 20.5f, &rx, &ry);
    EXPECT_EQ(at(rx, ry), (Rgb{80, 220, 220})) << "a chest of a loaded, unexplored chunk";
    EXPECT_EQ(at(rx + 1, ry + 1), (Rgb{80, 220, 220}));
    EXPECT_NE(at(rx + 3, ry), (Rgb{80, 220, 220})) << "a 3 x 3 square";
    minimap_world_to_px(&mm, 89.5f, 5.5f, &rx, &ry);
    EXPECT_NE(at(rx, ry), (Rgb{80, 220, 220})) << "landmarks never show";
    /* background, chest, two living entities, frame: one call each */
    EXPECT_EQ(calls, 5);
    minimap_mark_explored(&mm, 0, 0);
    EXPECT_EQ(paint(), 7) << "an explored chunk adds its fill and outline";
}

/* An explored chunk whose tiles are known shows its ground's colours (the
 * tile set's average colour of each cell's ground tile); one not loaded
 * yet keeps the plain fill. One draw call for the ground, as for the fill. */
TEST_F(MinimapPaint, AnExploredLoadedChunkShowsItsGround) {
    minimap_set_meta(&mm, 4, 4, 0, 0);
    entity_manager_get(1)->active = 0;
    fx::ChunkPtr c = fx::blank(1, 0);
    c->loaded = 1;
    cache_store(c.release());
    minimap_mark_explored(&mm, 1, 0);
    minimap_mark_explored(&mm, 0, 1);
    const int calls = paint();
    unsigned char gr, gg, gb;
    al_unmap_rgb(map_renderer_ground_tile_color(0), &gr, &gg, &gb);
    const Rgb ground{gr, gg, gb}, plain{55, 60, 70};
    ASSERT_NE(ground, plain);
    float rx, ry;
    minimap_world_to_px(&mm, 32 + 16, 16, &rx, &ry);
    EXPECT_EQ(at(rx, ry), ground) << "the loaded chunk's ground";
    minimap_world_to_px(&mm, 16, 32 + 16, &rx, &ry);
    EXPECT_EQ(at(rx, ry), plain) << "a chunk not loaded yet";
    /* the ground is one call, as the plain fill was */
    map_renderer_get_chunk(1, 0)->loaded = 0;
    EXPECT_EQ(paint(), calls);
}

TEST_F(MinimapPaint, NothingIsPaintedWhileHiddenOrWithoutAGrid) {
    EXPECT_EQ(paint(), 0) << "no grid yet";
    minimap_set_meta(&mm, 2, 2, 0, 0);
    minimap_toggle(&mm);
    EXPECT_EQ(paint(), 0);
    EXPECT_EQ(at(100, 100), (Rgb{0, 0, 0}));
    minimap_toggle(&mm);
    EXPECT_GT(paint(), 0);
}

} // namespace
