/* The world map drawn on a real OpenGL display (private Xvfb), read back
 * from the back buffer: the dim layer, the outline, a sub-cell's colour at
 * its projected centre, the vertex buffer and the CPU array giving the
 * same pixels, what is drawn without a font, and the travel markers with
 * their hit test. */
#include "../render/gl_fixture.h"

#include <cstring>
#include <vector>

#include "../render/chunk_fixtures.h"
#include "render/map_renderer.h"
#include "ui/world_map.h"
#include "ui/world_map_internal.h"
#include "ui/world_map_data.h"

namespace {

constexpr int kW = 320, kH = 240;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const Rgb &c) { return os << c.r << "," << c.g << "," << c.b; }

class WorldMapGl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok());
        minimap_init(&mm);
        minimap_set_meta(&mm, 2, 2, 0, 0);
        minimap_mark_explored(&mm, 0, 0);
        world_map_init(&wm, nullptr, &mm);
        /* a 4 x 4 view of 16-tile cells: red, green, blue, grey stripes by row */
        std::vector<uint8_t> rgb;
        const uint8_t rows[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {120, 120, 120}};
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) rgb.insert(rgb.end(), rows[y], rows[y] + 3);
        map_view_cache_store("m", 0, 0, 4, 4, 16, rgb.data(), rgb.size(), nullptr, 0, nullptr, 0);
        world_map_set_label_overlay(&wm, 0, "m");
        world_map_toggle(&wm);
    }
    void TearDown() override {
        world_map_destroy(&wm);
        minimap_destroy(&mm);
        map_view_cache_clear();
        wm_mesh_cpu_only(0);
    }
    std::vector<unsigned char> frame() {
        al_set_target_backbuffer(gl.display);
        al_clear_to_color(al_map_rgb(100, 100, 100));
        world_map_draw(&wm, -1, kW, kH);
        return bitmap_bytes(al_get_backbuffer(gl.display));
    }
    static Rgb px(const std::vector<unsigned char> &b, float x, float y) {
        const size_t i = ((size_t)y * kW + (size_t)x) * 4;
        return Rgb{b[i], b[i + 1], b[i + 2]};
    }
    GlDisplay gl{kW, kH};
    Minimap mm;
    WorldMap wm;
};

TEST_F(WorldMapGl, DimLayerOutlineAndSubCellColours) {
    const auto b = frame();
    /* black at alpha 200 over (100, 100, 100) */
    EXPECT_NEAR(px(b, 2, 2).r, 100 * 55 / 255, 2) << "the dim layer";
    WorldMapLayout l;
    ASSERT_TRUE(world_map_compute_layout(&wm, kW, kH, &l));
    float x, y;
    wm_tile_to_px_base(&l, 8, 8, &x, &y); /* the first sub-cell, in the explored chunk */
    EXPECT_EQ(px(b, x, y), (Rgb{200, 40, 40}));
    wm_tile_to_px_base(&l, 56, 40, &x, &y); /* row 2, unexplored: 135/255 */
    EXPECT_EQ(px(b, x, y), (Rgb{21, 21, 105}));
    /* the outline's top tip: the diamond's first corner, (220, 210, 170) */
    int outline = 0;
    for (size_t i = 0; i + 3 < b.size(); i += 4)
        outline += std::abs(b[i] - 220) <= 4 && std::abs(b[i + 1] - 210) <= 4 && std::abs(b[i + 2] - 170) <= 4;
    EXPECT_GT(outline, 50);
}

TEST_F(WorldMapGl, TheVertexBufferAndTheCpuArrayDrawAlike) {
    const auto gpu = frame();
    const bool had_buffer = wm.terrain_gpu != nullptr;
    wm_mesh_cpu_only(1);
    wm.terrain_dirty = 1;
    const auto cpu = frame();
    EXPECT_EQ(wm.terrain_gpu, nullptr);
    EXPECT_NE(wm.terrain_vb, nullptr);
    size_t differ = 0;
    for (size_t i = 0; i < gpu.size(); i++) differ += gpu[i] != cpu[i];
    EXPECT_EQ(differ, 0u) << (had_buffer ? "vertex buffer against CPU array" : "no vertex buffer was made");
}

TEST_F(WorldMapGl, WithoutAFontOnlyTheCloseButtonIsDrawn) {
    const auto b = frame();
    /* the close button's fill (70, 30, 32) beside its X, no zoom button (30, 32, 44) */
    float x0, y0, x1, y1;
    world_map_close_btn_rect(kW, &x0, &y0, &x1, &y1);
    const Rgb close = px(b, x0 + 3, y0 + 14);
    EXPECT_NEAR(close.r, 70, 4) << "the close button's fill over the dimmed screen";
    EXPECT_NEAR(close.g, 30, 4);
    world_map_btn_rect(0, &x0, &y0, &x1, &y1);
    const Rgb zoom = px(b, x0 + 3, y0 + 14);
    EXPECT_GT(std::abs(zoom.b - 44) + std::abs(zoom.r - 30), 8) << "no zoom button";
}

TEST_F(WorldMapGl, TravelMarkersAreYellowDiamondsWithATooltipReach) {
    map_renderer_init();
    fx::ChunkPtr c = fx::blank(0, 0);
    c->loaded = 1;
    MapObject &portal = c->map_objects[c->num_map_objects++];
    portal.type = IOBJ_PORTAL;
    portal.tile_x = 20;
    portal.tile_y = 10;
    std::snprintf(portal.id, sizeof portal.id, "to_the_caves");
    cache_store(c.release());
    const auto b = frame();
    WorldMapLayout l;
    ASSERT_TRUE(world_map_compute_layout(&wm, kW, kH, &l));
    float x, y;
    wm_tile_to_px(&l, 20.5f, 10.5f, &x, &y);
    int yellow = 0;
    for (int dy = -7; dy <= 7; dy++)
        for (int dx = -7; dx <= 7; dx++) yellow += px(b, x + dx, y + dy) == (Rgb{255, 220, 60});
    EXPECT_GT(yellow, 6) << "the diamond's four lines";
    char id[128] = "";
    EXPECT_EQ(world_map_hit_marker(&wm, &l, x + 5, y + 5, id, sizeof id), 0) << "50 px^2 is within reach";
    EXPECT_STREQ(id, "to_the_caves");
    EXPECT_EQ(world_map_hit_marker(&wm, &l, x + 5, y + 6, id, sizeof id), -1) << "61 px^2 is not";
    map_renderer_shutdown();
}

} // namespace

namespace {

/* Pixels of one colour (within 3 per channel). */
int count_of(const std::vector<unsigned char> &b, int r, int g, int bl) {
    int n = 0;
    for (size_t i = 0; i + 3 < b.size(); i += 4)
        n += std::abs(b[i] - r) <= 3 && std::abs(b[i + 1] - g) <= 3 && std::abs(b[i + 2] - bl) <= 3;
    return n;
}

TEST_F(WorldMapGl, LabelsShowLandmarksOfThisMapOrChunkNamesNeverBoth) {
    ALLEGRO_FONT *font = al_create_builtin_font();
    ASSERT_NE(font, nullptr);
    wm.font = font;
    map_renderer_init();
    fx::ChunkPtr c = fx::blank(0, 0);
    c->loaded = 1;
    /* a chunk named for its place (a grid number such as "Valdor 0-0" is
     * never shown) */
    std::snprintf(c->chunk_name, sizeof c->chunk_name, "Old Fields");
    cache_store(c.release());
    landmark_catalogue_begin();
    landmark_catalogue_add("gate", "Gate", "m", 40, 20);
    landmark_catalogue_add("far", "Far Away", "other", 10, 10);
    world_map_set_label_overlay(&wm, 1, "m");
    const auto on = frame();
    world_map_set_label_overlay(&wm, 0, "m");
    const auto off = frame();
    /* landmark text (255, 226, 140); chunk names (240, 240, 220) */
    EXPECT_GT(count_of(on, 255, 226, 140), 10);
    EXPECT_EQ(count_of(on, 240, 240, 220), 0) << "no chunk name while labels show";
    EXPECT_EQ(count_of(off, 255, 226, 140), 0) << "no landmark without labels";
    EXPECT_GT(count_of(off, 240, 240, 220), 10);
    /* only this map's places: the other map's alone draws nothing */
    landmark_catalogue_begin();
    landmark_catalogue_add("far", "Far Away", "other", 10, 10);
    world_map_set_label_overlay(&wm, 1, "m");
    EXPECT_EQ(count_of(frame(), 255, 226, 140), 0);
    landmark_catalogue_shutdown();
    map_renderer_shutdown();
    wm.font = nullptr;
    al_destroy_font(font);
}

/* Without the land's map the place names are not known, and the map says
 * so on its buttons' row; once they show, the line goes. */
TEST_F(WorldMapGl, WithoutTheLandsMapALineSaysWhyNoPlaceNamesShow) {
    ALLEGRO_FONT *font = al_create_builtin_font();
    ASSERT_NE(font, nullptr);
    wm.font = font;
    world_map_set_label_overlay(&wm, 0, "m");
    ASSERT_NE(world_map_hint_text(&wm), nullptr);
    EXPECT_STREQ(world_map_hint_text(&wm), "Place names show here once you carry a map of this land.");
    const auto off = frame();
    world_map_set_label_overlay(&wm, 1, "m");
    EXPECT_EQ(world_map_hint_text(&wm), nullptr);
    const auto on = frame();
    EXPECT_GT(count_of(off, WM_HINT_R, WM_HINT_G, WM_HINT_B), 10) << "the line is drawn";
    EXPECT_EQ(count_of(on, WM_HINT_R, WM_HINT_G, WM_HINT_B), 0) << "and gone once the names show";
    /* on the buttons' row, clear of the map below */
    float x0, y0, x1, y1;
    world_map_btn_rect(0, &x0, &y0, &x1, &y1);
    int on_row = 0;
    for (int y = (int)y0; y < (int)y1; y++)
        for (int x = 0; x < kW; x++) {
            const Rgb c = px(off, (float)x, (float)y);
            on_row += std::abs(c.r - WM_HINT_R) <= 3 && std::abs(c.g - WM_HINT_G) <= 3 && std::abs(c.b - WM_HINT_B) <= 3;
        }
    EXPECT_EQ(on_row, count_of(off, WM_HINT_R, WM_HINT_G, WM_HINT_B));
    wm.font = nullptr;
    al_destroy_font(font);
}

} // namespace
