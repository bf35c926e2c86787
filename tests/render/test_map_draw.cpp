// The world draw under a private X server (render_srgb off): which chunks
// draw and in what order, what each chunk's object list, edge rows and light
// map hold (through the draw's recording seam), the debug grid's colours,
// the hovered door's tint and the translucent, clipped redraw of an entity
// that the next chunk's tall tile hides.
#include "gl_fixture.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chunk_fixtures.h"
#include "core/asset_resolve.h"
#include "lighting.h"
#include "pixel_probe.h"
#include "render/map_draw_internal.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "render/map_draw.h"
#include "render/map_tileset.h"
#include "render/static_sprites.h"
#include "entity/ground_items.h"
#include "entity/sprite_filter.h"
#include "inventory.h"
#include "temp_workdir.h"

namespace {

/* What the seam saw of one chunk. */
struct ChunkRec {
    int cx, cy, grid;
    std::vector<N_ISO_OBJECT> list;
    bool has_row[4]; /* west, east, north, south */
    std::vector<int> west_terrains, west_heights;
    std::vector<float> light;
    ALLEGRO_BITMAP *ground3; /* ground picture 3 while the chunk draws */
};

/* What the seam saw of one redraw, and what the entity's callback saw. */
struct Call {
    float alpha;
    int clip[4];
};

struct Recorder {
    std::vector<ChunkRec> chunks;
    std::vector<Call> ghosts, draws;
    const ChunkRec *find(int cx, int cy) const {
        for (const ChunkRec &r : chunks)
            if (r.cx == cx && r.cy == cy) return &r;
        return nullptr;
    }
};

void on_chunk(int cx, int cy, const ISO_MAP *iso, const N_ISO_OBJECT *objects, int count, int grid, void *ud) {
    ChunkRec r{cx, cy, grid, std::vector<N_ISO_OBJECT>(objects, objects + count), {}, {}, {}, {},
               map_tileset_state()->ground_bitmaps[3]};
    r.has_row[0] = iso->neighbor_terrains_west && iso->neighbor_heights_west;
    r.has_row[1] = iso->neighbor_terrains_east && iso->neighbor_heights_east;
    r.has_row[2] = iso->neighbor_terrains_north && iso->neighbor_heights_north;
    r.has_row[3] = iso->neighbor_terrains_south && iso->neighbor_heights_south;
    if (r.has_row[0]) {
        r.west_terrains.assign(iso->neighbor_terrains_west, iso->neighbor_terrains_west + CHUNK_SIZE);
        r.west_heights.assign(iso->neighbor_heights_west, iso->neighbor_heights_west + CHUNK_SIZE);
    }
    if (iso->dynamic_light_map) r.light.assign(iso->dynamic_light_map, iso->dynamic_light_map + CHUNK_TILES * 3);
    static_cast<Recorder *>(ud)->chunks.push_back(std::move(r));
}

void on_ghost(const N_ISO_OBJECT *, float, float, float alpha, int x, int y, int w, int h, void *ud) {
    static_cast<Recorder *>(ud)->ghosts.push_back(Call{alpha, {x, y, w, h}});
}

/* The test entity: opaque red when drawn plainly, premultiplied blue when
 * redrawn translucent; remembers each call's clipping rectangle. */
void entity_cb(float x, float y, float, float alpha, void *ud) {
    Call c{alpha, {}};
    al_get_clipping_rectangle(&c.clip[0], &c.clip[1], &c.clip[2], &c.clip[3]);
    static_cast<Recorder *>(ud)->draws.push_back(c);
    ALLEGRO_STATE s;
    al_store_state(&s, ALLEGRO_STATE_BLENDER);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    const ALLEGRO_COLOR col = alpha >= 1.0f ? al_map_rgb(255, 0, 0) : al_map_rgba_f(0, 0, alpha, alpha);
    al_draw_filled_rectangle(x - 10, y - 60, x + 10, y, col);
    al_restore_state(&s);
}

class MapDraw : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gl_ = new GlDisplay(320, 240);
        ASSERT_TRUE(gl_->ok());
        map_tileset_install();
    }
    static void TearDownTestSuite() {
        map_renderer_set_tileset_hooks(nullptr);
        delete gl_;
        gl_ = nullptr;
    }
    void SetUp() override {
        wd_ = std::make_unique<TempWorkdir>();
        asset_resolve_init(nullptr);
        fx::g_now = 100.0;
        map_renderer_set_clock(fx::clock_fn, nullptr);
        map_draw_set_clock([] { return 5.0; });
        lighting_init();
        lighting_set_ambient_compensation(4.0f); /* ambient 1 */
        map_renderer_init();
        MapDrawSeam seam{on_chunk, on_ghost, &rec_};
        map_draw_set_seam(&seam);
        cam_ = N_ISO_CAMERA{0, 0, 1.0f, 0.25f, 4.0f};
        g_cam_snap_x = g_cam_snap_y = 0;
        al_set_target_backbuffer(gl_->display);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    void TearDown() override {
        map_draw_set_seam(nullptr);
        map_draw_set_clock(nullptr);
        map_renderer_set_show_landmarks(0);
        map_renderer_set_hovered_map_object(-1, -1);
        lighting_set_ambient_compensation(1.0f);
        lighting_init();
        map_renderer_shutdown();
        map_renderer_clear_sprite_cache();
        asset_resolve_shutdown();
        wd_.reset();
    }

    /* A 16 x 16-chunk map of 4 terrains; with_tiles gives it their pictures
     * (so transitions are made) and ground 3 an animated strip of 8 frames
     * of 100 ms. */
    static void enter(bool with_tiles) {
        MapMeta m = fx::meta();
        m.chunk_grid_w = m.chunk_grid_h = 16;
        m.origin_cx = m.origin_cy = -8;
        m.ground_tileset.count = 4;
        for (int g = 0; with_tiles && g < 4; g++) {
            std::snprintf(m.ground_tileset.entries[g].asset, 256, "tiles/g%d.png", g);
            write_png(m.ground_tileset.entries[g].asset, MAP_TILE_W, MAP_TILE_H, al_map_rgb(40 + 50 * g, 40, 40));
        }
        if (with_tiles) {
            write_png("tiles/water.png", 8 * MAP_TILE_W, MAP_TILE_H, al_map_rgb(0, 0, 250));
            TempWorkdir::write("assets/tiles/animated_tiles.json",
                               R"([{"tile_id":3,"asset":"tiles/water.png","frame_count":8,"frame_ms":100}])");
        }
        ASSERT_EQ(map_renderer_set_meta(&m), 1);
    }
    static void store(const fx::ChunkPtr &c) {
        ASSERT_EQ(fx::deliver(fx::kMap, c->cx, c->cy, fx::to_json(c.get())), 1);
        map_renderer_pump_chunk_parses(1000.0, c->cx, c->cy);
        ASSERT_NE(map_renderer_get_chunk(c->cx, c->cy), nullptr);
    }
    void draw(int screen_w, int screen_h, N_ISO_OBJECT *objs = nullptr, int n = 0) {
        rec_ = Recorder{};
        map_renderer_draw(&cam_, 0, 0, screen_w, screen_h, objs, n);
    }

    static inline GlDisplay *gl_ = nullptr;
    std::unique_ptr<TempWorkdir> wd_;
    Recorder rec_;
    N_ISO_CAMERA cam_{};
};

TEST_F(MapDraw, OnlyTheVisibleDiamondDrawsRowByRow) {
    enter(false);
    for (int cy = -3; cy <= 3; cy++)
        for (int cx = -3; cx <= 3; cx++) store(fx::blank(cx, cy));
    /* 1000 x 1100 px at zoom 1 on 66 x 33 tiles: 2 chunks across, 3 down */
    draw(1000, 1100);
    ASSERT_EQ(g_vis_u, 2);
    ASSERT_EQ(g_vis_v, 3);
    std::vector<std::pair<int, int>> want, got;
    for (int dy = -3; dy <= 3; dy++)
        for (int dx = -3; dx <= 3; dx++)
            if (std::abs(dx - dy) <= 2 && std::abs(dx + dy) <= 3) want.emplace_back(dx, dy);
    for (const ChunkRec &r : rec_.chunks) got.emplace_back(r.cx, r.cy);
    EXPECT_EQ(got, want);
    EXPECT_LT(want.size(), 49u);

    /* before metadata, or without a camera, nothing */
    rec_ = Recorder{};
    map_renderer_draw(nullptr, 0, 0, 1000, 1100, nullptr, 0);
    map_renderer_shutdown();
    map_renderer_draw(&cam_, 0, 0, 1000, 1100, nullptr, 0);
    EXPECT_TRUE(rec_.chunks.empty());
}

TEST_F(MapDraw, ObjectListsEdgeRowsLightAndTheDebugGrid) {
    enter(false);
    fx::ChunkPtr home = fx::blank(0, 0);
    fx::raise(home.get(), 4 * CHUNK_SIZE + 3, 2);
    home->num_static_objects = 1;
    StaticObject &so = home->static_objects[0];
    std::snprintf(so.id, sizeof(so.id), "s1");
    std::snprintf(so.object_id, sizeof(so.object_id), "tree");
    so.tile_x = 3;
    so.tile_y = 4;
    home->num_map_objects = 2;
    MapObject &door = home->map_objects[0];
    std::snprintf(door.id, sizeof(door.id), "d1");
    door.type = IOBJ_DOOR;
    door.tile_x = door.tile_y = 6;
    MapObject &mark = home->map_objects[1];
    std::snprintf(mark.id, sizeof(mark.id), "l1");
    mark.type = IOBJ_LANDMARK;
    mark.tile_x = mark.tile_y = 8;
    home->ground[2 * CHUNK_SIZE + 2] = 1;
    home->collision[2 * CHUNK_SIZE + 3] = 1;
    store(home);
    fx::ChunkPtr west = fx::blank(-1, 0);
    for (int ly = 0; ly < CHUNK_SIZE; ly++) {
        west->ground[ly * CHUNK_SIZE + 31] = ly == 5 ? 200 : 2; /* 200 on a map of 4 terrains */
        if (ly == 7) fx::raise(west.get(), ly * CHUNK_SIZE + 31, 3);
    }
    store(west);
    store(fx::blank(1, 0));

    N_ISO_OBJECT npc{};
    npc.fx = 32.5f;
    npc.fy = 5.5f;
    npc.draw = entity_cb;
    npc.user_data = &rec_;
    cam_.x = 94; /* tile (2, 2)'s centre at (160, 120) */
    cam_.y = 37.5f;
    draw(320, 240, &npc, 1);

    const ChunkRec *c0 = rec_.find(0, 0), *c1 = rec_.find(1, 0);
    ASSERT_TRUE(c0 && c1);
    EXPECT_EQ(c0->grid, 1);
    /* the entity across the border is in both lists, in each chunk's own frame */
    auto caller = [](const ChunkRec *r) {
        for (const N_ISO_OBJECT &o : r->list)
            if (o.draw == entity_cb) return o.fx;
        return -100.0f;
    };
    EXPECT_FLOAT_EQ(caller(c0), 32.5f);
    EXPECT_FLOAT_EQ(caller(c1), 0.5f);
    /* static and map entries, the landmark left out while landmarks are off */
    int statics = 0, maps = 0;
    for (const N_ISO_OBJECT &o : c0->list) {
        if (o.draw == static_object_draw_cb) {
            statics++;
            EXPECT_FLOAT_EQ(o.fx, 3.5f);
            EXPECT_FLOAT_EQ(o.fy, 4.5f);
            EXPECT_FLOAT_EQ(o.fz, 2.0f);
            EXPECT_FLOAT_EQ(o.sprite_h, 1.5f);
            EXPECT_FLOAT_EQ(o.sprite_half_w, 20.0f);
            EXPECT_EQ(o.occluded_alpha, 0.0f);
        } else if (o.draw == map_object_draw_cb) {
            maps++;
            EXPECT_FLOAT_EQ(o.sprite_h, 1.0f);
            EXPECT_FLOAT_EQ(o.sprite_half_w, 16.0f);
            EXPECT_EQ(static_cast<const StaticObjDrawData *>(o.user_data)->obj_type, IOBJ_DOOR);
        }
    }
    EXPECT_EQ(statics, 1);
    EXPECT_EQ(maps, 1);
    /* edge rows: the west one clamped into the tile set, none where nothing is loaded */
    EXPECT_TRUE(c0->has_row[0]);
    EXPECT_TRUE(c0->has_row[1]);
    EXPECT_FALSE(c0->has_row[2]);
    EXPECT_FALSE(c1->has_row[1]);
    ASSERT_EQ(c0->west_terrains.size(), static_cast<size_t>(CHUNK_SIZE));
    EXPECT_EQ(c0->west_terrains[5], 3);
    EXPECT_EQ(c0->west_terrains[6], 2);
    EXPECT_EQ(c0->west_heights[7], 3);
    /* no lights, no light */
    ASSERT_EQ(c0->light.size(), static_cast<size_t>(CHUNK_TILES * 3));
    for (float v : c0->light) ASSERT_EQ(v, 0.0f);
    /* the rows and light map are let go after the chunk's draw */
    const ISO_MAP *iso = map_renderer_get_chunk(0, 0)->iso;
    EXPECT_EQ(iso->neighbor_terrains_west, nullptr);
    EXPECT_EQ(iso->dynamic_light_map, nullptr);
    /* the grid's colours: ground 1, a blocked tile */
    ALLEGRO_BITMAP *bb = al_get_backbuffer(gl_->display);
    EXPECT_TRUE(pixel_near(bb, 160, 110, 77, 153, 57, 1));
    EXPECT_TRUE(pixel_near(bb, 200, 126, 80, 30, 30, 1));

    /* a lit tile holds the sum of the lights reaching the chunk */
    lighting_add_light(10.5f, 12.5f, 0, 1.0f, 0.5f, 0.25f, 1.0f, 4.0f, LIGHT_FALLOFF_LINEAR);
    map_renderer_set_show_landmarks(1);
    draw(320, 240, &npc, 1);
    c0 = rec_.find(0, 0);
    ASSERT_TRUE(c0);
    int idx[CHUNK_TILES];
    const int n = lighting_filter_chunk(0, 0, 32, 32, idx, CHUNK_TILES);
    float r = 0, g = 0, b = 0;
    lighting_accumulate_at_filtered(11.5f, 12.5f, 0, idx, n, &r, &g, &b);
    const float *t = &c0->light[(12 * CHUNK_SIZE + 11) * 3];
    EXPECT_GT(r, 0.0f);
    EXPECT_FLOAT_EQ(t[0], r);
    EXPECT_FLOAT_EQ(t[1], g);
    EXPECT_FLOAT_EQ(t[2], b);
    maps = 0;
    for (const N_ISO_OBJECT &o : c0->list) maps += o.draw == map_object_draw_cb;
    EXPECT_EQ(maps, 2);
}

TEST_F(MapDraw, HoveredDoorIsTintedGreenWhite) {
    enter(true);
    TempWorkdir::write("assets/objects/door_closed.txt", "211282\n20 20 0\n10 19 0 0 100\n");
    write_png("objects/door_closed.png", 20, 20, al_map_rgb(255, 255, 255));
    fx::ChunkPtr c = fx::blank(0, 0);
    c->num_map_objects = 1;
    MapObject &door = c->map_objects[0];
    std::snprintf(door.id, sizeof(door.id), "d1");
    std::snprintf(door.sprite_path, sizeof(door.sprite_path), "objects/door");
    door.type = IOBJ_DOOR;
    door.tile_x = door.tile_y = 2;
    store(c);
    ASSERT_EQ(map_tileset_state()->ground_bitmaps_loaded, 1);
    g_cam_snap_x = 94; /* the door's foot at (160, 120) */
    g_cam_snap_y = 37;
    ALLEGRO_BITMAP *bb = al_get_backbuffer(gl_->display);
    draw(320, 240);
    EXPECT_TRUE(pixel_near(bb, 160, 110, 255, 255, 255, 2));
    map_renderer_set_hovered_map_object(2, 2);
    draw(320, 240);
    EXPECT_TRUE(pixel_near(bb, 160, 110, 140, 255, 140, 2));

    /* the client-wide sprite filter switch reaches the object strips */
    const CachedStaticSprite *door_sprite = static_sprite_load("objects/door_closed", nullptr);
    ASSERT_TRUE(door_sprite && door_sprite->strip);
    for (int linear = 1; linear >= 0; linear--) {
        taa_apply_filter_to_all_sprites(linear);
        GLint prev = 0, mag = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
        glBindTexture(GL_TEXTURE_2D, al_get_opengl_texture(door_sprite->strip));
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev));
        EXPECT_EQ(mag, linear ? GL_LINEAR : GL_NEAREST);
    }
}

/* At midnight the ground goes dark, but what the player uses (a chest)
 * keeps a floor of light and stays findable; a plain static object (a
 * tree) darkens with the ground. */
TEST_F(MapDraw, AChestStaysFindableAtNight) {
    enter(true);
    TempWorkdir::write("assets/objects/chest_closed.txt", "211282\n20 20 0\n10 19 0 0 100\n");
    write_png("objects/chest_closed.png", 20, 20, al_map_rgb(255, 255, 255));
    fx::ChunkPtr c = fx::blank(0, 0);
    c->num_map_objects = 1;
    MapObject &chest = c->map_objects[0];
    std::snprintf(chest.id, sizeof(chest.id), "c1");
    std::snprintf(chest.sprite_path, sizeof(chest.sprite_path), "objects/chest");
    chest.type = IOBJ_CHEST;
    chest.tile_x = chest.tile_y = 2;
    store(c);
    g_cam_snap_x = 94; /* the chest's foot at (160, 120) */
    g_cam_snap_y = 37;
    lighting_set_game_time(0.0f);
    float ar = 0, ag = 0, ab = 0;
    lighting_get_ambient(&ar, &ag, &ab);
    ASSERT_LT(ar, MAP_LIGHT_USABLE_FLOOR) << "midnight is darker than the floor";
    ALLEGRO_BITMAP *bb = al_get_backbuffer(gl_->display);
    draw(320, 240);
    /* every channel at the floor at least (the night's blue above it) */
    const int floor = (int)(MAP_LIGHT_USABLE_FLOOR * 255.0f + 0.5f);
    const std::vector<unsigned char> px = bitmap_bytes(bb);
    const size_t at = ((size_t)110 * (size_t)al_get_bitmap_width(bb) + 160) * 4;
    ASSERT_GT(px.size(), at + 2);
    for (int ch = 0; ch < 3; ch++) EXPECT_GE((int)px[at + (size_t)ch], floor - 3) << "the chest nearly vanished at night";
    lighting_set_game_time(12.0f);
}

/* An item lying on the ground at midnight keeps at least the floor of
 * light the objects the player uses keep: here a coin purse without a
 * picture of its own, drawn as its gold diamond, keeps its gold. */
TEST_F(MapDraw, AGroundItemStaysFindableAtNight) {
    enter(true);
    store(fx::blank(0, 0));
    g_cam_snap_x = 94;
    g_cam_snap_y = 37;
    ground_item_render_init();
    const int gid = 7, type = ITEM_MONEY, stack = 3;
    const char id[1][64] = {"no_such_purse"};
    const float x = 4.5f, y = 2.5f, z = 0.0f;
    ground_item_render_update(1, &gid, &type, id, &stack, &x, &y, &z);
    N_ISO_OBJECT obj{};
    ASSERT_EQ(ground_item_render_build_objects(&obj, 1), 1);
    lighting_set_game_time(0.0f);
    ALLEGRO_BITMAP *bb = al_get_backbuffer(gl_->display);
    draw(320, 240, &obj, 1);
    float ix = 0, iy = 0;
    map_renderer_world_to_iso(x, y, z, &ix, &iy);
    const int sx = (int)(ix + g_cam_snap_x), sy = (int)(iy + g_cam_snap_y);
    ASSERT_TRUE(sx > 0 && sx < 320 && sy > 0 && sy < 240) << sx << "," << sy;
    const std::vector<unsigned char> px = bitmap_bytes(bb);
    const size_t at = ((size_t)sy * (size_t)al_get_bitmap_width(bb) + (size_t)sx) * 4;
    ASSERT_GT(px.size(), at + 2);
    /* the money diamond's red and green (0.95, 0.85) at the floor at least */
    EXPECT_GE((int)px[at], (int)(MAP_LIGHT_USABLE_FLOOR * 0.95f * 255.0f) - 3) << "the item nearly vanished at night";
    EXPECT_GE((int)px[at + 1], (int)(MAP_LIGHT_USABLE_FLOOR * 0.85f * 255.0f) - 3);
    ground_item_render_shutdown();
    lighting_set_game_time(12.0f);
}

TEST_F(MapDraw, EntityBehindTheNextChunksTallTileIsGhostedBelowItsTop) {
    enter(true);
    store(fx::blank(0, 0));
    fx::ChunkPtr south = fx::blank(0, 1);
    fx::raise(south.get(), 7, 6); /* tile (7, 0): world (7, 32), in front of (5, 30) */
    store(south);
    N_ISO_OBJECT npc{};
    npc.fx = 5.5f;
    npc.fy = 30.5f;
    npc.occluded_alpha = 0.5f;
    npc.sprite_h = 3.0f;
    npc.sprite_half_w = 20.0f;
    npc.draw = entity_cb;
    npc.user_data = &rec_;
    g_cam_snap_x = 919; /* the entity's foot at (160, 150) */
    g_cam_snap_y = -444;
    draw(320, 240, &npc, 1);

    /* drawn with its own chunk, then once more at 0.5 clipped at the tile's
     * top: 32 * 16.5 + (7 - 6) * 16.5 - 444 = 100.5 */
    ASSERT_EQ(rec_.draws.size(), 2u);
    EXPECT_EQ(rec_.draws[0].alpha, 1.0f);
    EXPECT_EQ(rec_.draws[0].clip[1], 0);
    EXPECT_EQ(rec_.draws[1].alpha, 0.5f);
    EXPECT_EQ(rec_.draws[1].clip[1], 100);
    EXPECT_EQ(rec_.draws[1].clip[3], 140);
    ASSERT_EQ(rec_.ghosts.size(), 1u);
    EXPECT_NEAR(npc.occlude_clip_y, 100.5f, 0.01f);
    int x, y, w, h;
    al_get_clipping_rectangle(&x, &y, &w, &h);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(h, 240);
    ALLEGRO_BITMAP *bb = al_get_backbuffer(gl_->display);
    /* above the top only the first drawing; below it the ghost's blue */
    EXPECT_TRUE(pixel_near(bb, 160, 95, 255, 0, 0, 0));
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(bb, 160, 140), &r, &g, &b);
    EXPECT_GE(b, 120);
}

TEST_F(MapDraw, StrayNeighbourGroundAndTheAnimatedTileDuringADraw) {
    enter(true);
    MapTileSet *ts = map_tileset_state();
    ASSERT_EQ(ts->transitions_generated, 1);
    ASSERT_EQ(ts->anim_tile_count, 1);
    fx::ChunkPtr home = fx::blank(0, 0);
    for (int t = 0; t < CHUNK_TILES; t += 3) home->ground[t] = t % 4;
    store(home);
    fx::ChunkPtr west = fx::blank(-1, 0);
    for (int ly = 0; ly < CHUNK_SIZE; ly++) west->ground[ly * CHUNK_SIZE + 31] = 200 + ly; /* far outside 4 terrains */
    store(west);
    g_cam_snap_x = 700; /* the shared border on screen */
    g_cam_snap_y = -100;
    draw(320, 240);
    const ChunkRec *c0 = rec_.find(0, 0);
    ASSERT_TRUE(c0 && c0->grid == 0 && c0->has_row[0]);
    for (int v : c0->west_terrains) EXPECT_EQ(v, 3);
    /* the clock reads 5 s: frame floor(5000 / 100) mod 8 = 2 stands in, the still after */
    EXPECT_EQ(c0->ground3, ts->anim_tiles[0].frames[2]);
    EXPECT_EQ(ts->ground_bitmaps[3], ts->anim_tiles[0].still);
}

} // namespace
