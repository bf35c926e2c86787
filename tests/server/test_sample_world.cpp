// The sample world under assets/: its definitions load cleanly and refer to
// each other, every figure has its eight directions, and the map's heights
// hold what walkers meet there (a plateau climbed only by its ramp, a
// bridge crossed on top and passed under).
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "arrow_def.h"
#include "asset_audit.h"
#include "clothes_def.h"
#include "gfx/sprite.h"
#include "log_capture.h"
#include "map_load.h"
#include "move_sim.h"
#include "npc_def.h"
#include "potion_def.h"
#include "quest_def.h"
#include "scroll_def.h"
#include "spell_def.h"
#include "static_object_def.h"
#include "weapon_def.h"
#include "vaskoro/n_log.h"

namespace {

// Rooted at the source directory set at compile time, so the working directory of the test run
// doesn't matter for finding the assets.
const std::string kAssets = std::string(VASKORO_SOURCE_DIR) + "/assets";

// Returns a new string by value. The callers take c_str() of that temporary inside the call that
// uses it; a pointer kept past the statement would dangle.
std::string at(const char *rel) { return kAssets + "/" + rel; }

TEST(SampleWorld, DefinitionsLoadWithoutAWarningAndReferToEachOther) {
    int loaded[9];
    {
        // The braces limit the capture to the loads. The text is compared before the capture ends,
        // and nothing the later lookups log can count against the loaders.
        LogCapture log(LOG_WARNING);
        loaded[0] = weapon_defs_load(at("weapons").c_str());
        loaded[1] = clothes_defs_load(at("clothes").c_str());
        loaded[2] = potion_defs_load(at("potions").c_str());
        loaded[3] = arrow_defs_load(at("ammo/arrows").c_str());
        loaded[4] = spell_defs_load(at("spells").c_str());
        loaded[5] = quest_defs_load(at("quests").c_str());
        // Enemies and NPCs are both looked up through npc_def_get, so their registry is emptied
        // once, ahead of the pair of loads.
        npc_defs_clear();
        loaded[6] = npc_defs_load_enemies(at("enemies").c_str());
        loaded[7] = npc_defs_load_npcs(at("npcs").c_str());
        loaded[8] = scroll_defs_load(at("scrolls").c_str());
        EXPECT_EQ(log.text(), "");
    }
    // Exact counts in the order of the loads above: index 5 is the four quests, index 6 the one
    // enemy, index 7 the eight NPCs. Adding or removing a definition under assets/ means changing
    // its number here; a failure prints the index as the family.
    const int want[9] = {2, 2, 2, 1, 2, 4, 1, 8, 2};
    for (int i = 0; i < 9; i++) EXPECT_EQ(loaded[i], want[i]) << "family " << i;

    const QuestDef *hunt = quest_def_get("wolf_hunt");
    ASSERT_NE(hunt, nullptr);
    EXPECT_NE(npc_def_get(hunt->giver_npc), nullptr);
    EXPECT_NE(npc_def_get(hunt->stages[0].target_id), nullptr);
    const QuestDef *supplies = quest_def_get("merchant_supplies");
    ASSERT_NE(supplies, nullptr);
    EXPECT_STREQ(supplies->prerequisite, "wolf_hunt");
    // A target_id doesn't say which registry it belongs to. The wolf hunt's names an NPC
    // definition and this one a potion, so each is looked up where it should resolve.
    EXPECT_NE(potion_def_get(supplies->stages[0].target_id), nullptr);
    const NpcDef *merchant = npc_def_get("merchant");
    ASSERT_NE(merchant, nullptr);
    // Without this check an empty shop would skip the loop and pass with no item looked up.
    ASSERT_GT(merchant->shop_item_count, 0);
    for (int i = 0; i < merchant->shop_item_count; i++) {
        const char *id = merchant->shop_items[i].item_id;
        // Shop entries carry only an id, so a match in any of the five registries will do. A shop
        // selling from a further family needs that family's lookup added here.
        EXPECT_TRUE(weapon_def_get(id) || clothes_def_get(id) || potion_def_get(id) || arrow_def_get(id) ||
                    scroll_def_get(id))
            << id;
    }
    EXPECT_NE(spell_def_get("Fire/firebolt"), nullptr);
    /* the elder's quest runs through the villager and back */
    const QuestDef *greet = quest_def_get("greet_villager");
    ASSERT_NE(greet, nullptr);
    EXPECT_NE(npc_def_get(greet->giver_npc), nullptr);
    EXPECT_NE(npc_def_get(greet->stages[0].target_id), nullptr);
    // COMPLETE stands where another stage's id would be and ends the quest. The index relies on
    // the quest having at least one stage.
    EXPECT_STREQ(greet->stages[greet->stage_count - 1].advances_to, "COMPLETE");
    /* the scout's quest: no prerequisite, straight to a place the compass shows */
    const QuestDef *west = quest_def_get("west_road");
    ASSERT_NE(west, nullptr);
    EXPECT_STREQ(west->prerequisite, "");
    EXPECT_NE(npc_def_get(west->giver_npc), nullptr);
    EXPECT_EQ(west->stages[0].type, STAGE_REACH_LOCATION);
    EXPECT_STREQ(west->stages[0].target_map, "world_valdor");
    EXPECT_EQ(west->stages[0].target_radius, 3);
    const NpcDef *drill = npc_def_get("drillmaster");
    ASSERT_NE(drill, nullptr);
    // The count decides how the trainer answers: one skill to teach comes as a direct offer, while
    // the armsmaster's two open a list.
    EXPECT_EQ(drill->skill_shop_item_count, 1);
    /* the armsmaster's list is long enough for the skill shop */
    const NpcDef *arms = npc_def_get("armsmaster");
    ASSERT_NE(arms, nullptr);
    EXPECT_EQ(arms->skill_shop_item_count, 2);
    EXPECT_EQ(clothes_def_get("base-cloth")->slot, CLOTHES_CHEST);

    weapon_defs_clear();
    clothes_defs_clear();
    potion_defs_clear();
    arrow_defs_clear();
    spell_defs_clear();
    quest_defs_clear();
    npc_defs_clear();
}

TEST(SampleWorld, FiguresLoadAllEightDirections) {
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_image_addon());
    // Memory bitmaps need no display, which lets the test run headless. The flag applies to
    // bitmaps created after it is set, so it comes before the first load.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    struct Set {
        const char *dir, *name;
        std::vector<const char *> actions;
    };
    const Set sets[] = {
        {"players/man", "man", {"walk", "stop", "attack", "death"}},
        {"clothes/man/base-cloth", "base-cloth", {"walk", "stop", "attack"}},
        {"clothes/man/leather_cap", "leather_cap", {"walk", "stop", "attack"}},
        {"weapons/short_sword", "short_sword", {"walk", "stop", "attack"}},
        {"npcs/guard", "guard", {"walk", "stop", "attack", "death"}},
        {"npcs/merchant", "merchant", {"walk", "stop", "attack", "death"}},
        {"enemies/wolf", "wolf", {"walk", "stop", "attack", "death"}},
    };
    for (const Set &s : sets)
        for (const char *action : s.actions) {
            AnimSet set;
            std::string prefix = std::string(s.name) + "_" + action;
            // The loader returns how many directions it loaded, so anything under 8 means a
            // missing or unreadable strip. The prefix joins name and action, as in "wolf_walk".
            EXPECT_EQ(sprite_load_animset(&set, at(s.dir).c_str(), prefix.c_str()), 8) << s.dir << " " << prefix;
            EXPECT_GT(set.num_frames[DIR_E], 0);
            /* a frame's corner goes to the figure's point plus its draw
             * offset less its hot spot: the hot spot at the feet alone puts
             * them on the point, and any offset lifts the whole figure off
             * the ground (at a wall's foot, onto the wall) */
            for (int d = 0; d < DIR_COUNT; d++)
                for (int f = 0; f < set.num_frames[d]; f++)
                    EXPECT_TRUE(set.frames[d][f].draw_x == 0 && set.frames[d][f].draw_y == 0)
                        << s.dir << " " << prefix << " frame " << f << " draws off its point";
            sprite_destroy_animset(&set);
        }
}

/* The map as move_sim sees it, as the server feeds it. */
int tile_at(void *ud, float wx, float wy, MoveSimTile *tile) {
    // ud is the GameMap that the tests hand to move_sim_step or pass in directly. The result is 1
    // with the tile filled in, or 0 with it untouched where the map has no chunk.
    const GameMap *m = static_cast<const GameMap *>(ud);
    // Written as a negation so that NaN is refused too. Negatives must stop here: x = -0.5 floors
    // to -1, and -1 / CHUNK_SIZE is 0, which would pass the grid check below and then index before
    // the start of the chunk's arrays.
    if (!(wx >= 0.0f) || !(wy >= 0.0f)) return 0;
    int tx = (int)std::floor(wx), ty = (int)std::floor(wy);
    int gx = tx / CHUNK_SIZE, gy = ty / CHUNK_SIZE;
    if (gx >= m->meta.chunk_grid_w || gy >= m->meta.chunk_grid_h) return 0;
    const Chunk *c = m->chunks[gx + gy * m->meta.chunk_grid_w];
    if (!c) return 0;
    // Row by row within the chunk. With chunks 32 tiles wide, world tile (56, 47) lies in chunk
    // (1, 1) at local (24, 15), so t = 15 * 32 + 24 = 504.
    int t = (ty % CHUNK_SIZE) * CHUNK_SIZE + tx % CHUNK_SIZE;
    tile->collision = c->collision[t];
    // Points into the chunk instead of copying, so a filled tile must not be used after map_free.
    tile->segments = &c->segments[t];
    tile->heightmap_h = (float)c->heightmap[t];
    tile->slope_enabled = c->slope_enabled;
    tile->slope_threshold = c->slope_threshold;
    return 1;
}

TEST(SampleWorld, PlateauClimbedByItsRampAndBridgeCrossedAndPassedUnder) {
    GameMap *gm = map_load(at("maps/world_valdor").c_str());
    ASSERT_NE(gm, nullptr);
    /* Walks for `seconds` from (x, y, z) in one direction at the server's
     * default speed and tick; returns the end state and the highest z seen. */
    auto walk = [&](float x, float y, float z, int dir, double seconds, float *max_z) {
        MoveSimState st{};
        st.wx = x;
        st.wy = y;
        st.wz = z;
        st.on_ground = 1;
        *max_z = z;
        // 20 steps of 0.05 s make one second. At speed 4 a step covers 0.2 tiles, so a 2 second
        // walk is 40 steps and 8 tiles when nothing is in the way; the limits below are set
        // against that distance.
        for (int i = 0; i < (int)(seconds * 20); i++) {
            MoveSimFlags f;
            move_sim_step(&st, dir, 4.0f, 0.05f, tile_at, gm, &f);
            *max_z = std::max(*max_z, st.wz);
        }
        return st;
    };
    float top = 0;
    // the cliff: walking east at its foot gets nowhere and stays low
    MoveSimState s = walk(10.5f, 72.5f, 0.0f, 2, 2.0, &top);
    // A free walk would end near x = 18.5, so stopping short of 12 shows the cliff held. The
    // highest z is checked as well, because a walker that hopped up and fell back would end low
    // all the same.
    EXPECT_LT(s.wx, 12.0f);
    EXPECT_EQ(top, 0.0f);
    // the ramp: west from the fields up onto the plateau
    s = walk(29.5f, 76.5f, 0.0f, 6, 3.0, &top);
    // Three seconds would carry a free walker to about 17.5, which leaves some slack before 22.
    // Ending at height 4 shows that the ramp was climbed and not passed at ground level.
    EXPECT_LT(s.wx, 22.0f);
    EXPECT_FLOAT_EQ(s.wz, 4.0f);
    // the bridge: south from the plateau on the deck to the landing
    s = walk(16.5f, 80.5f, 4.0f, 4, 2.5, &top);
    EXPECT_GT(s.wy, 87.0f);
    // Still at the plateau's height after the crossing: a walker who dropped through the deck
    // would end lower.
    EXPECT_FLOAT_EQ(s.wz, 4.0f);
    // under the bridge: east along its foot, never up on the deck
    s = walk(13.5f, 84.5f, 0.0f, 2, 2.0, &top);
    // This path crosses the previous one near (16.5, 84.5), so the same tiles must carry one
    // walker at height 4 and let another through beneath. Passing x = 18 shows the way is open,
    // and the limit of 1 on z keeps the walker off the deck.
    EXPECT_GT(s.wx, 18.0f);
    EXPECT_LE(top, 1.0f);
    map_free(&gm);
}


/* The opaque pixels of a memory bitmap, row by row. */
std::vector<std::vector<bool>> mask_of(ALLEGRO_BITMAP *b) {
    std::vector<std::vector<bool>> m(al_get_bitmap_height(b), std::vector<bool>(al_get_bitmap_width(b)));
    for (size_t y = 0; y < m.size(); y++)
        for (size_t x = 0; x < m[y].size(); x++) {
            unsigned char r, g, bl, a;
            al_unmap_rgba(al_get_pixel(b, (int)x, (int)y), &r, &g, &bl, &a);
            // Any alpha above zero counts as opaque, so half-transparent edge pixels belong to the
            // outline.
            m[y][x] = a > 0;
        }
    return m;
}

/* Frame 0 of direction dir of "<dir>/<name>_<action>". */
std::vector<std::vector<bool>> figure_mask(const char *dir, const std::string &prefix, int d) {
    AnimSet set;
    EXPECT_EQ(sprite_load_animset(&set, at(dir).c_str(), prefix.c_str()), 8) << dir << " " << prefix;
    std::vector<std::vector<bool>> m;
    // The bitmaps belong to the set, so the mask is copied out before the set is destroyed. A
    // direction without frames gives an empty mask, which callers have to expect.
    if (set.num_frames[d] > 0) m = mask_of(set.frames[d][0].bmp);
    sprite_destroy_animset(&set);
    return m;
}

// Runs before each test of the group. Repeating al_init is harmless, since Allegro reports success
// when it is already set up, and a failed assertion here skips the test body.
class SampleWorldGfx : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};

TEST_F(SampleWorldGfx, TheWolfGoesOnFourLegsAndTheMerchantAndGuardHaveOutlinesOfTheirOwn) {
    /* the wolf's side view: longer than it is tall */
    const auto wolf = figure_mask("enemies/wolf", "wolf_stop", DIR_E);
    // The box starts inside out, so the first opaque pixel sets all four sides. If there is none,
    // x1 stays -1 and the assertion after the loop catches it.
    int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
    for (size_t y = 0; y < wolf.size(); y++)
        for (size_t x = 0; x < wolf[y].size(); x++)
            if (wolf[y][x]) {
                x0 = std::min(x0, (int)x), x1 = std::max(x1, (int)x);
                y0 = std::min(y0, (int)y), y1 = std::max(y1, (int)y);
            }
    ASSERT_GE(x1, 0);
    EXPECT_GT(x1 - x0, y1 - y0) << "east stop frame " << x1 - x0 + 1 << " x " << y1 - y0 + 1;
    // Called only for the check inside figure_mask that all eight directions load; the masks are
    // thrown away.
    for (const char *action : {"walk", "attack", "death"}) figure_mask("enemies/wolf", std::string("wolf_") + action, 0);
    /* not the man in another colour: their outlines differ every way */
    for (const char *npc : {"merchant", "guard"})
        for (int d = 0; d < DIR_COUNT; d++) {
            SCOPED_TRACE(std::string(npc) + " " + DIR_NAMES[d]);
            const auto own = figure_mask((std::string("npcs/") + npc).c_str(), std::string(npc) + "_stop", d);
            const auto man = figure_mask("players/man", "man_stop", d);
            // Masks of different heights would differ whatever they show, so equal row counts are
            // required before the outlines are compared.
            ASSERT_EQ(own.size(), man.size());
            EXPECT_NE(own, man);
        }
}

TEST_F(SampleWorldGfx, ADeadFigureLiesOnTheGroundWithItsHead) {
    /* the last frame of a death strip is what stays on screen: a figure
     * lying where it stood (reaching the foot line under its hot spot) with
     * its head showing, not a bar of body colour floating at waist height */
    const struct {
        const char *dir, *name;
    } figures[] = {{"players/man", "man"},        {"npcs/guard", "guard"},       {"npcs/merchant", "merchant"},
                   {"npcs/villager", "villager"}, {"npcs/trainer", "trainer"},   {"npcs/armsmaster", "armsmaster"},
                   {"npcs/elder", "elder"},       {"npcs/drillmaster", "drillmaster"}, {"npcs/scout", "scout"}};
    for (const auto &f : figures)
        for (int d = 0; d < DIR_COUNT; d++) {
            SCOPED_TRACE(std::string(f.dir) + " " + DIR_NAMES[d]);
            AnimSet set;
            ASSERT_EQ(sprite_load_animset(&set, at(f.dir).c_str(), (std::string(f.name) + "_death").c_str()), 8);
            const int last = set.num_frames[d] - 1;
            ASSERT_GE(last, 0);
            const Sprite &s = set.frames[d][last];
            int lowest = -1, skin = 0;
            for (int y = 0; y < al_get_bitmap_height(s.bmp); y++)
                for (int x = 0; x < al_get_bitmap_width(s.bmp); x++) {
                    unsigned char r, g, b, a;
                    al_unmap_rgba(al_get_pixel(s.bmp, x, y), &r, &g, &b, &a);
                    if (!a) continue;
                    // Rows are scanned from top to bottom, so the last write leaves the lowest
                    // opaque row.
                    lowest = y;
                    // Counts pixels of exactly one skin colour. A head drawn in another shade,
                    // even slightly off, adds nothing and fails the check below.
                    skin += r == 230 && g == 190 && b == 160;
                }
            // The row just above the foot line is enough: with hot_y at 60, a lowest row of 59
            // passes and 58 fails.
            EXPECT_GE(lowest, s.hot_y - 1) << "the body's lowest row against the foot line at " << s.hot_y;
            EXPECT_GT(skin, 8) << "a head";
            sprite_destroy_animset(&set);
        }
}

TEST_F(SampleWorldGfx, GroundTilesHaveNeitherOutlineNorChecker) {
    for (const char *name : {"grass", "dirt", "stone", "water", "sand"}) {
        SCOPED_TRACE(name);
        ALLEGRO_BITMAP *b = al_load_bitmap(at((std::string("tiles/") + name + ".png").c_str()).c_str());
        ASSERT_NE(b, nullptr);
        const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
        /* how far inside the diamond's edge a pixel lies, in pixels (rows) */
        auto inside = [&](int x, int y) {
            // Measured from pixel centres, with each axis scaled to half the tile. For a 64 by 32
            // tile, pixel (32, 16) gives (1 - 0.016 - 0.031) * 16, about 15.2 rows inside, while
            // (0, 16) gives -0.25 and is outside.
            const float dx = std::fabs(x + 0.5f - w / 2.0f) / (w / 2.0f), dy = std::fabs(y + 0.5f - h / 2.0f) / (h / 2.0f);
            return (1.0f - dx - dy) * (h / 2.0f);
        };
        auto shade = [&](int x, int y) {
            unsigned char r, g, bl, a;
            al_unmap_rgba(al_get_pixel(b, x, y), &r, &g, &bl, &a);
            // -1 marks a transparent pixel, because 0 is a valid shade: black.
            return a ? (double)r + g + bl : -1.0;
        };
        double sum = 0;
        int n = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (inside(x, y) > 3.0f && shade(x, y) >= 0) sum += shade(x, y), n++;
        // Only pixels more than 3 rows inside the edge make up the mean, so an outline can't shift
        // the value it is judged by. This also guards the division.
        ASSERT_GT(n, 0);
        const double mean = sum / n;
        int band = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (shade(x, y) < 0 || inside(x, y) < 0.0f) continue;
                // The tolerance is 3 percent of the mean: at a mean of 300, the sum of the three
                // channels may be off by 9. A dark rim or alternating shades go beyond that.
                EXPECT_NEAR(shade(x, y), mean, 0.03 * mean) << "at " << x << "," << y;
                band += inside(x, y) <= 3.0f;
            }
        // If the rim were transparent, the loop would skip it and the outline check would pass
        // without looking at an edge pixel.
        EXPECT_GT(band, 0) << "the band along the edge is looked at";
        al_destroy_bitmap(b);
    }
}

TEST_F(SampleWorldGfx, ChunksPlaceTreesRocksADoorInTheRaisedWallAndAChestWhoseSpritesLoad) {
    GameMap *gm = map_load(at("maps/world_valdor").c_str());
    ASSERT_NE(gm, nullptr);
    // Emptied first so that the loop over the registry covers just the definitions counted in
    // defs, which the total of 8 * defs depends on.
    static_object_defs_clear();
    const int defs = static_object_defs_load(at("objects/static").c_str());
    ASSERT_GE(defs, 3);
    /* what the pre-warm loads: every definition in all eight directions */
    int strips = 0;
    for (int i = 0; i < static_object_defs_count(); i++) {
        const std::string sp = static_object_def_get_by_index(i)->sprite_path;
        // The path holds folder and name together, while the loader wants them apart:
        // "objects/static/trees/oak" splits into "objects/static/trees" and "oak".
        const size_t cut = sp.rfind('/');
        AnimSet set;
        strips += sprite_load_animset(&set, at(sp.substr(0, cut).c_str()).c_str(), sp.substr(cut + 1).c_str());
        sprite_destroy_animset(&set);
    }
    EXPECT_EQ(strips, 8 * defs);
    for (const char *strip : {"door_open", "door_closed", "chest_open", "chest_closed"}) {
        // Zeroed because only direction 0 gets loaded, while the destroy call is handed the whole
        // set.
        AnimSet set{};
        const std::string base = at("objects/map/") + strip;
        EXPECT_TRUE(sprite_load_direction(&set, 0, (base + ".txt").c_str(), (base + ".png").c_str())) << strip;
        sprite_destroy_animset(&set);
    }

    // Written out here, not read from the map, as are the road tiles below. Moving the spawn or
    // the roads means changing both.
    const int spawn_x = 48, spawn_y = 48;
    auto road = [](int x, int y) { return x == 47 || x == 48 || y == 47 || y == 48; };
    std::set<std::string> kinds;
    int doors = 0, chests = 0, torches = 0, landmarks = 0;
    for (int i = 0; i < gm->meta.chunk_grid_w * gm->meta.chunk_grid_h; i++) {
        const Chunk *c = gm->chunks[i];
        ASSERT_NE(c, nullptr);
        for (int k = 0; k < c->num_static_objects; k++) {
            const StaticObject &o = c->static_objects[k];
            const StaticObjectDef *def = static_object_def_get(o.object_id);
            ASSERT_NE(def, nullptr) << o.object_id;
            kinds.insert(def->sprite_path);
            const int wx = c->cx * 32 + o.tile_x, wy = c->cy * 32 + o.tile_y;
            EXPECT_FALSE(road(wx, wy)) << o.id;
            EXPECT_LE(std::hypot(wx - spawn_x, wy - spawn_y), 10.0) << o.id << " in view of the spawn";
            for (int f = 0; f < def->footprint_count; f++) {
                MoveSimTile t;
                // A footprint tile can fall in a neighbouring chunk, so the lookup goes through
                // world coordinates and not this chunk's arrays. Adding 0.5 aims at the tile's
                // centre.
                ASSERT_TRUE(tile_at(gm, wx + def->footprint[f].dx + 0.5f, wy + def->footprint[f].dy + 0.5f, &t));
                EXPECT_EQ(t.collision, 1) << o.id << " blocks its footprint";
            }
        }
        for (int k = 0; k < c->num_map_objects; k++) {
            const MapObject &o = c->map_objects[k];
            const int wx = c->cx * 32 + o.tile_x, wy = c->cy * 32 + o.tile_y;
            if (o.type == IOBJ_LANDMARK) { /* a named place, walked over */
                landmarks++;
                EXPECT_NE(o.display_name[0], '\0') << o.id;
                // Landmarks are walked over, so they skip the check that an object blocks its
                // tile.
                continue;
            }
            MoveSimTile t;
            ASSERT_TRUE(tile_at(gm, wx + 0.5f, wy + 0.5f, &t));
            EXPECT_EQ(t.collision, 1) << o.id << " blocks its tile";
            if (o.type == IOBJ_DOOR) {
                doors++;
                EXPECT_EQ(wx, 56) << "in the wall";
                EXPECT_TRUE(wy == 47 || wy == 48) << "where the road crosses it";
                EXPECT_EQ(o.is_open, 0);
            } else if (o.type == IOBJ_CHEST) {
                chests++;
                EXPECT_FALSE(road(wx, wy));
                EXPECT_LE(std::hypot(wx - spawn_x, wy - spawn_y), 10.0);
            }
        }
        for (int k = 0; k < c->num_emitters; k++) torches += std::string(c->emitters[k].def_id) == "torch";
    }
    EXPECT_TRUE(kinds.count("objects/static/trees/oak") && kinds.count("objects/static/rocks/boulder"));
    EXPECT_EQ(doors, 1);
    EXPECT_EQ(landmarks, 3);
    EXPECT_EQ(chests, 1);
    EXPECT_EQ(torches, 2);
    /* the wall: raised stone, one segment 0..3, but for the door */
    for (int y = 36; y <= 60; y++) {
        // The door check above accepts row 47 or 48, but only 47 is passed over here, so row 48
        // must be plain wall. Moving the door means changing this row.
        if (y == 47) continue;
        MoveSimTile t;
        ASSERT_TRUE(tile_at(gm, 56.5f, y + 0.5f, &t));
        EXPECT_EQ(t.collision, 1) << y;
        // Fatal, because the lines below read segs[0].
        ASSERT_EQ(t.segments->count, 1) << y;
        EXPECT_EQ(t.segments->segs[0].bottom, 0);
        EXPECT_EQ(t.segments->segs[0].top, 3);
        // Column 56 lies in the second column of chunks. For y = 40 the chunk is in grid row 1,
        // and the ground index is 8 * 32 + 24 = 280.
        const Chunk *c = gm->chunks[1 + (y / 32) * gm->meta.chunk_grid_w];
        EXPECT_EQ(c->ground[(y % 32) * 32 + 56 % 32], 2) << "stone";
    }
    map_free(&gm);
    static_object_defs_clear();

    AuditReport report;
    // The audit reads the assets folder itself, so it needs nothing loaded above. Its return value
    // is checked apart from the counts, and the report is read only after a 0.
    ASSERT_EQ(audit_run(kAssets.c_str(), &report), 0);
    EXPECT_EQ(report.num_errors, 0);
    EXPECT_EQ(report.num_warnings, 0);
    audit_report_destroy(&report);
}

} // namespace
