/* The movement step against its golden vectors: tests/data/move_sim_golden.txt
 * holds tile fixtures and cases (start state, direction, speed, dt) with the
 * exact resulting state as hex floats and the five flags. Every build of the
 * shared code (sanitized, -O2, any compiler) must reproduce it bit for bit:
 * it is the contract any other server's movement must meet.
 *
 * Regenerating (only after a deliberate change to the step):
 *   shared_tests --gtest_also_run_disabled_tests \
 *       --gtest_filter=MoveSimGolden.DISABLED_Regenerate
 * rewrites the file from kGoldenCases below; review the diff case by case. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "move_sim.h"

namespace {

// The replay test reads this path and the generator writes it. VASKORO_TEST_DATA must expand to a
// string literal, because it is joined to the file name at compile time.
const char *const GOLDEN_PATH = VASKORO_TEST_DATA "/move_sim_golden.txt";

/* ------------------------------------------------------------------ */
/* tile fixtures: a w x h grid of one-unit tiles from world (0, 0);    */
/* outside it there is no tile. Unlisted tiles are open and flat.      */

struct FixtureTile {
    // These defaults repeat the values fixture_tile returns for an unlisted tile, so a listed tile
    // differs only in what its line sets. One difference remains: a listed tile passes a pointer
    // to its segments even when the count is 0, an unlisted one passes null.
    int collision = 0;
    int slope_enabled = 0;
    int slope_threshold = 2;
    float height = 0.0f;
    TileSegments segs{};
};

// The tiles are sparse and keyed by {x, y}. Only exceptions to open, flat ground are stored, while
// w and h alone decide where the map ends.
struct Fixture {
    std::string name;
    int w = 0, h = 0;
    std::map<std::pair<int, int>, FixtureTile> tiles;
};

// Tile callback for the movement step, with the Fixture passed through ud. It returns 0 and leaves
// out untouched where there is no tile, otherwise 1. For a listed tile, out points into the
// fixture's own segments, so the fixture must outlive the call that uses them.
int fixture_tile(void *ud, float wx, float wy, MoveSimTile *out) {
    const Fixture *f = static_cast<const Fixture *>(ud);
    // Flooring comes before any conversion to int: -0.5 becomes -1 and is off the map, whereas a
    // plain cast would give tile 0. A point such as (5.2, 4.5) falls on tile (5,4).
    float fx = floorf(wx), fy = floorf(wy);
    /* written so that NaN lands outside too */
    if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(f->w) && fy < static_cast<float>(f->h))) return 0;
    // The casts come after the range check because converting a NaN or an out-of-range float to
    // int is undefined.
    auto it = f->tiles.find({static_cast<int>(fx), static_cast<int>(fy)});
    if (it == f->tiles.end()) {
        *out = MoveSimTile{0, nullptr, 0.0f, 0, 2};
        return 1;
    }
    const FixtureTile &t = it->second;
    *out = MoveSimTile{t.collision, &t.segs, t.height, t.slope_enabled, t.slope_threshold};
    return 1;
}

// One case line after parsing: the inputs of a single step, then the state and flags it must
// produce.
struct GoldenCase {
    std::string name;
    std::string fixture;
    MoveSimState start;
    int direction;
    float speed, dt;
    MoveSimState expect;
    MoveSimFlags flags;
};

/* ------------------------------------------------------------------ */
/* the file format                                                     */

std::string hexf(float v) {
    char buf[48];
    // A hex float writes the binary value exactly, and widening a float to double loses nothing,
    // so parse_hexf gets back the same number. Decimal output with too few digits would not
    // survive the round trip.
    snprintf(buf, sizeof(buf), "%a", static_cast<double>(v));
    return buf;
}

// The whole token has to be consumed, so trailing characters after a number are reported together
// with the token. The check is an EXPECT because gtest's fatal ASSERT macros only work in
// functions returning void; read_golden follows the same rule.
float parse_hexf(const std::string &s) {
    char *end = nullptr;
    float v = strtof(s.c_str(), &end);
    EXPECT_TRUE(end && *end == '\0') << "bad float " << s;
    return v;
}

struct GoldenFile {
    std::map<std::string, Fixture> fixtures;
    std::vector<GoldenCase> cases;
};

// Parses the file line by line, with the first word choosing the record type. A fixture line must
// come before its tile lines, and a repeated fixture name replaces the earlier one along with its
// tiles. An unknown record type is a failure, so a mistyped line cannot silently drop a case.
GoldenFile read_golden(const char *path) {
    GoldenFile g;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        // Blank lines and comments are skipped but still counted, so the reported line numbers
        // match the file.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::string kind;
        ss >> kind;
        if (kind == "fixture") {
            Fixture f;
            ss >> f.name >> f.w >> f.h;
            g.fixtures[f.name] = f;
        } else if (kind == "tile") {
            std::string name, height;
            int x, y, nseg;
            FixtureTile t;
            ss >> name >> x >> y >> t.collision >> t.slope_enabled >> t.slope_threshold >> height >> nseg;
            t.height = parse_hexf(height);
            // Both segments get the same filler the generator uses, so unused entries look alike
            // in the two places. The count starts at 0 and grows only as pairs are read, to at
            // most two.
            t.segs.segs[0] = t.segs.segs[1] = TileSegment{0, 0, -1, -1};
            for (int i = 0; i < nseg && i < 2; i++) {
                ss >> t.segs.segs[i].bottom >> t.segs.segs[i].top;
                t.segs.count++;
            }
            EXPECT_TRUE(g.fixtures.count(name)) << "line " << lineno;
            g.fixtures[name].tiles[{x, y}] = t;
        } else if (kind == "case") {
            GoldenCase c;
            // The nine inputs are WX WY WZ VX VY ON_GROUND DIRECTION SPEED DT, so v[5] and v[6]
            // are integers; e holds the resulting state, with its integer ON_GROUND in e[5]. The
            // floats are taken as text because stream extraction does not dependably read hex
            // floats, while strtof does.
            std::string v[9], arrow, e[6];
            ss >> c.name >> c.fixture;
            for (auto &s : v) ss >> s;
            ss >> arrow;
            for (auto &s : e) ss >> s;
            ss >> c.flags.moved >> c.flags.slid >> c.flags.blocked >> c.flags.anim_walk >> c.flags.fell;
            // One check after the last field is enough: once an extraction fails, the stream stays
            // failed, so a line that is short anywhere is caught here.
            EXPECT_FALSE(ss.fail()) << "line " << lineno;
            // The arrow separates inputs from results. If a field was added or dropped before it,
            // another token lands here and the shift is noticed.
            EXPECT_EQ(arrow, "=>") << "line " << lineno;
            c.start = {parse_hexf(v[0]), parse_hexf(v[1]), parse_hexf(v[2]), parse_hexf(v[3]), parse_hexf(v[4]),
                       std::stoi(v[5])};
            c.direction = std::stoi(v[6]);
            c.speed = parse_hexf(v[7]);
            c.dt = parse_hexf(v[8]);
            c.expect = {parse_hexf(e[0]), parse_hexf(e[1]), parse_hexf(e[2]), parse_hexf(e[3]), parse_hexf(e[4]),
                        std::stoi(e[5])};
            g.cases.push_back(c);
        } else {
            ADD_FAILURE() << "unknown line " << lineno << ": " << line;
        }
    }
    return g;
}

/* Bit equality: -0 differs from +0 and a NaN is compared by its bits. */
bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof(float)) == 0; }

// Prints the state in the file's field order. case_line uses it to write the expected half of a
// case, so a failure message can be compared directly with the golden line.
std::string show(const MoveSimState &s) {
    return hexf(s.wx) + " " + hexf(s.wy) + " " + hexf(s.wz) + " " + hexf(s.vx) + " " + hexf(s.vy) + " " +
           std::to_string(s.on_ground);
}

// Runs each stored case through move_sim_step on its named fixture and compares state and flags
// with the file. It never looks at kGoldenCases, so edits to that table have no effect here until
// the file is regenerated.
TEST(MoveSimGolden, ReplaysBitForBit) {
    GoldenFile g = read_golden(GOLDEN_PATH);
    // An unreadable or emptied file yields no cases, and the loop would then pass without testing
    // anything.
    ASSERT_GE(g.cases.size(), 20u);
    for (const GoldenCase &c : g.cases) {
        SCOPED_TRACE(c.name);
        auto fx = g.fixtures.find(c.fixture);
        // This has to be fatal, because the iterator is dereferenced below.
        ASSERT_NE(fx, g.fixtures.end()) << "unknown fixture " << c.fixture;
        MoveSimState st = c.start;
        MoveSimFlags fl;
        // The flags are filled with a pattern that is neither 0 nor 1, so a flag the step fails to
        // write shows up as a mismatch instead of passing by luck.
        memset(&fl, 0x7F, sizeof(fl));
        // The callback takes its user data as a non-const pointer, which is why g is not const
        // even though fixture_tile only reads the fixture.
        move_sim_step(&st, c.direction, c.speed, c.dt, fixture_tile, &fx->second, &fl);
        EXPECT_TRUE(same_bits(st.wx, c.expect.wx) && same_bits(st.wy, c.expect.wy) &&
                    same_bits(st.wz, c.expect.wz) && same_bits(st.vx, c.expect.vx) &&
                    same_bits(st.vy, c.expect.vy) && st.on_ground == c.expect.on_ground)
            << "got      " << show(st) << "\nexpected " << show(c.expect);
        // Flags are compared one at a time so that a failure names the flag that differs.
        EXPECT_EQ(fl.moved, c.flags.moved);
        EXPECT_EQ(fl.slid, c.flags.slid);
        EXPECT_EQ(fl.blocked, c.flags.blocked);
        EXPECT_EQ(fl.anim_walk, c.flags.anim_walk);
        EXPECT_EQ(fl.fell, c.flags.fell);
    }
}

/* ------------------------------------------------------------------ */
/* contract outside the vectors                                        */

int never_called(void *, float, float, MoveSimTile *) {
    // Passed to calls that must return from their argument checks before looking up a tile.
    // Reaching this body fails the test, even if the state comes out right.
    ADD_FAILURE() << "tile callback called";
    return 0;
}

// Covers missing arguments, which the golden file cannot express: no flags output, no state, and
// no tile callback. It also pins the direction tables to the shared ones.
TEST(MoveSim, ArgumentChecksAndSharedTables) {
    EXPECT_EQ(&move_sim_dir_dx[0], &DIR_STEP_DX[0]); /* one definition, not a copy */
    EXPECT_EQ(&move_sim_dir_dy[0], &DIR_STEP_DY[0]);
    // The diagonal step is the rounded constant 0.707f, not the closest float to 1/sqrt(2). The
    // bit-exact vectors depend on it. North is negative y.
    EXPECT_EQ(move_sim_dir_dx[DIR_NE], 0.707f);
    EXPECT_EQ(move_sim_dir_dy[DIR_N], -1.0f);

    MoveSimState st = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 1};
    const MoveSimState orig = st;
    // The last argument is the missing flags output. The comparison of the whole struct below
    // shows that the state was not written either.
    move_sim_step(&st, DIR_E, 4.0f, 0.25f, never_called, nullptr, nullptr); /* nothing at all */
    EXPECT_EQ(memcmp(&st, &orig, sizeof(st)), 0);

    // All flags start at 1, so the zero sum below proves that they were cleared even though there
    // was no state to move.
    MoveSimFlags fl = {1, 1, 1, 1, 1};
    move_sim_step(nullptr, DIR_E, 4.0f, 0.25f, never_called, nullptr, &fl);
    EXPECT_EQ(fl.moved + fl.slid + fl.blocked + fl.anim_walk + fl.fell, 0);

    /* without a callback every position is blocked */
    fl = {1, 1, 1, 1, 1};
    // Both slides need a tile lookup as well, so they fail along with the target: moved stays 0.
    // In the off_the_map case the slide back onto the own tile succeeds and moved is 1. The
    // position is kept, but vx drops from 4 to 0.
    move_sim_step(&st, DIR_E, 4.0f, 0.25f, nullptr, nullptr, &fl);
    EXPECT_EQ(fl.blocked, 1);
    EXPECT_EQ(fl.moved, 0);
    EXPECT_EQ(st.wx, 1.0f);
    EXPECT_EQ(st.vx, 0.0f);
    EXPECT_EQ(move_sim_blocked(nullptr, nullptr, 0.0f, 0.0f, 0.0f, 1), 1);
}

// In the air a tile blocks when its height is more than half a unit above the feet. With height 2,
// feet at 1.5 reach exactly 2.0 and pass, while feet at 1.49 reach 1.99 and are blocked. The
// raised tile has no segments, so the result comes from the height alone. Outside the 2 x 2 grid
// even feet at 9 are blocked.
TEST(MoveSim, BlockedInTheAirUsesTheTileHeight) {
    Fixture f;
    f.w = f.h = 2;
    FixtureTile high;
    high.height = 2.0f;
    f.tiles[{1, 0}] = high;
    EXPECT_EQ(move_sim_blocked(fixture_tile, &f, 1.5f, 0.5f, 1.5f, 0), 0);  /* 2 > 2.0 is false */
    EXPECT_EQ(move_sim_blocked(fixture_tile, &f, 1.5f, 0.5f, 1.49f, 0), 1);
    EXPECT_EQ(move_sim_blocked(fixture_tile, &f, 2.5f, 0.5f, 9.0f, 0), 1); /* no tile */
}

/* ------------------------------------------------------------------ */
/* the generator                                                       */

struct TileSpec {
    int x, y, collision, slope, threshold;
    // Pairs of bottom and top, listed from the lowest up, because the generator takes the top of
    // the last pair as the tile height. Give at most two, which is all the reader accepts.
    std::vector<std::pair<int, int>> segs;
};
// The comment goes into the file behind a single #, so it must stay on one line. The name is read
// back as one word, so it must not contain spaces.
struct FixtureSpec {
    const char *name;
    const char *comment;
    int w, h;
    std::vector<TileSpec> tiles;
};

// Blocks every tile of one column: collision 1, slopes off, threshold 2, no segments. column(5, 8)
// yields (5,0) to (5,7), a wall without a gap in an 8 x 8 fixture.
std::vector<TileSpec> column(int x, int h) {
    std::vector<TileSpec> v;
    for (int y = 0; y < h; y++) v.push_back({x, y, 1, 0, 2, {}});
    return v;
}
// The same for one row: row(3, 8) yields (0,3) to (7,3).
std::vector<TileSpec> row(int y, int w) {
    std::vector<TileSpec> v;
    for (int x = 0; x < w; x++) v.push_back({x, y, 1, 0, 2, {}});
    return v;
}

// The source of the fixtures in the golden file. Most of the segment fixtures alter just tile
// (5,4), which a walker starting on (4,4) and heading east enters first. Names must be unique,
// since cases look fixtures up by name.
const std::vector<FixtureSpec> kFixtures = {
    {"open", "8 x 8 open, flat tiles", 8, 8, {}},
    {"east_wall", "column x = 5 blocked", 8, 8, column(5, 8)},
    {"north_wall", "row y = 3 blocked", 8, 8, row(3, 8)},
    {"corner", "east (4,3) and north (3,2) of tile (3,3) blocked; the diagonal (4,2) is free", 8, 8,
     {{4, 3, 1, 0, 2, {}}, {3, 2, 1, 0, 2, {}}}},
    {"step", "(5,4) one segment [0,1]", 8, 8, {{5, 4, 0, 0, 2, {{0, 1}}}}},
    {"headroom1", "(5,4) [0,1] under [2,4]: head room 1", 8, 8, {{5, 4, 0, 0, 2, {{0, 1}, {2, 4}}}}},
    {"headroom2", "(5,4) [0,1] under [3,4]: head room 2", 8, 8, {{5, 4, 0, 0, 2, {{0, 1}, {3, 4}}}}},
    {"slope", "(5,4) [0,1] with slopes on, threshold 2", 8, 8, {{5, 4, 0, 1, 2, {{0, 1}}}}},
    {"slope_down", "(5,4) [-1,0] with slopes on, threshold 2", 8, 8, {{5, 4, 0, 1, 2, {{-1, 0}}}}},
    {"slope_steep", "(5,4) [0,3] with slopes on, threshold 2", 8, 8, {{5, 4, 0, 1, 2, {{0, 3}}}}},
    {"bridge", "(5,4) a floor [0,1] and a deck [3,4]", 8, 8, {{5, 4, 0, 0, 2, {{0, 1}, {3, 4}}}}},
    {"tower", "(5,4) a solid [0,2] (tile height 2, for airborne tests)", 8, 8, {{5, 4, 0, 0, 2, {{0, 2}}}}},
};

// Inputs only: the expected values are not stored here but computed by running the step when the
// file is regenerated. The reasoning in why is therefore the independent check on what the step
// produced.
struct CaseSpec {
    const char *name;
    const char *why; /* the hand reasoning behind the expected values */
    const char *fixture;
    MoveSimState start;
    int direction;
    float speed, dt;
};

// Many cases come in pairs on either side of a limit. Feet at 0.1 climb a top of 1 (0.9 up) while
// feet at -0.1 are blocked (1.1 up), and a drop of exactly 1 snaps to the ground while a drop of
// 1.5 falls. Keep both halves when changing one. The start state is listed as wx, wy, wz, vx, vy,
// on_ground.
const std::vector<CaseSpec> kGoldenCases = {
    {"east_exact", "move_dist = 4 * 0.25 = 1 exactly; wx 4.5 -> 5.5, vx 4, vy 0; flat ground keeps wz 0",
     "open", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"ne_unit", "wx 0 + 0.707f and wy 1 - 0.707f are both exact (Sterbenz): moves 0.707f and -0.707f; vx 0.707f, vy -0.707f",
     "open", {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1}, DIR_NE, 1.0f, 1.0f},
    {"sw_rounded", "4.5 - 0.707f = 0x1.e58106p+1 (exact: 0.707f's low bits fit the 2^-22 grid of [2,4)); 4.5 + 0.707f = 0x1.4d3f7cp+2",
     "open", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_SW, 1.0f, 1.0f},
    {"corner_closed", "x test (4.207,3.5) and y test (3.5,2.793) both blocked: refused though (4,2) is free; blocked 1, vx = vy = 0, position kept",
     "corner", {3.5f, 3.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_NE, 1.0f, 1.0f},
    {"corner_open_one_side", "north-west from (3,3): x test (2.793,3.5) free, y test (3.5,2.793) blocked: corner open; diagonal (2,2) free: plain move",
     "corner", {3.5f, 3.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_NW, 1.0f, 1.0f},
    {"ne_wall_slides_north", "target (5.207,3.793) blocked, x slide blocked, y slide to (4.5,3.793) free: wy = 4.5 - 0.707f, wx kept, vx 0, vy -0.707f, slid 1, anim_walk 1",
     "east_wall", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_NE, 1.0f, 1.0f},
    {"north_into_wall", "target (4.5,3.5) blocked; the x slide moves 0 onto the own tile: moved 1, slid 1, vx 0 and vy 0 so anim_walk 0; position kept",
     "north_wall", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_N, 4.0f, 0.25f},
    {"off_the_map", "east of x = 8 there is no tile: blocked; the y slide moves 0: moved 1, slid 1, anim_walk 0",
     "open", {7.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"step_up_from_0_1", "top 1 is 0.9 above feet 0.1 (<= 1): enters (5,4); ground follow snaps wz to 1",
     "step", {4.5f, 4.5f, 0.1f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"no_step_from_minus_0_1", "top 1 is 1.1 above feet -0.1: (5,4) blocked; x slide blocked; y slide moves 0: moved 1, slid 1, anim 0, vx 0; on (4,4) the flat ground (0.1 above) snaps wz to 0",
     "step", {4.5f, 4.5f, -0.1f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"headroom_1_blocks", "standing top 1, next bottom 2: head room 1 < 2: blocked like the case above, wz 0 stays",
     "headroom1", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"headroom_2_passes", "standing top 1, next bottom 3: head room 2: enters; surface nearest feet 0 is top 1: wz 1",
     "headroom2", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"slope_rises_0_4", "wx 4.8 + 0.4 = 5.2 on the slope tile; diff 1 <= 2, > 0.01, > 0.1 * 4: wz = 0 + 0.4f (0.1f * 4 is exactly 0.4f)",
     "slope", {4.8f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.1f},
    {"slope_snaps_at_0_3", "dt 0.3: 0.3f * 4 = 1.2 > diff 1: wz snaps to 1; wx 4.5 + 1.2 = 5.7 stays on the slope tile",
     "slope", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.3f},
    {"slope_descends", "ground 0 is 1 below feet 1: wz = 1 - 0.4f",
     "slope_down", {4.8f, 4.5f, 1.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.1f},
    {"slope_over_threshold_blocked", "top 3 is 3 above feet 0: the step rule blocks before any slope applies",
     "slope_steep", {4.8f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.1f},
    {"slope_small_diff_snaps", "diff 1 - 0.995 = 0.005 (float) < 0.01: snaps to 1",
     "slope", {5.2f, 4.5f, 0.995f, 0.0f, 0.0f, 1}, DIR_E, 1.0f, 0.1f},
    {"ledge_1_5_falls", "flat ground 0 is 1.5 below feet 1.5 (> 1): on_ground 0, fell 1, wz kept at 1.5",
     "open", {4.5f, 4.5f, 1.5f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"drop_of_1_snaps", "ground exactly 1 below: 0 < 1 - 1 is false: wz snaps to 0, still on the ground",
     "open", {4.5f, 4.5f, 1.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"bridge_deck", "feet 3.5: the deck top 4 is nearest and within a step, the floor lies below: enters; wz 4",
     "bridge", {4.5f, 4.5f, 3.5f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"bridge_underneath", "feet 0: stands on top 1 with 2 units under the deck bottom 3: enters; nearest top 1: wz 1",
     "bridge", {4.5f, 4.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_E, 4.0f, 0.25f},
    {"air_blocked_by_height", "airborne, feet 1.0: tile height 2 > 1.5: blocked; y slide moves 0; no ground follow in the air",
     "tower", {4.5f, 4.5f, 1.0f, 0.0f, 0.0f, 0}, DIR_E, 4.0f, 0.25f},
    {"air_passes_over", "airborne, feet 1.6: 2 > 2.1 false: moves; wz untouched, fell 0",
     "tower", {4.5f, 4.5f, 1.6f, 0.0f, 0.0f, 0}, DIR_E, 4.0f, 0.25f},
    {"speed_zero", "no motion: target is the own tile, free: moved 1, anim_walk 0, vx = vy = 0",
     "open", {4.5f, 4.5f, 0.0f, 3.0f, 3.0f, 1}, DIR_S, 0.0f, 0.25f},
    {"direction_8", "outside 0..7: flags cleared, state untouched (vx, vy keep 3, -2)",
     "open", {4.5f, 4.5f, 0.5f, 3.0f, -2.0f, 1}, 8, 4.0f, 0.25f},
    {"direction_minus_1", "outside 0..7: flags cleared, state untouched",
     "open", {4.5f, 4.5f, 0.5f, 3.0f, -2.0f, 0}, -1, 4.0f, 0.25f},
    {"west_long", "wx 6.25 - 2.5 = 3.75 exactly; vx -10",
     "open", {6.25f, 1.5f, 0.0f, 0.0f, 0.0f, 1}, DIR_W, 10.0f, 0.25f},
    {"se_long_rounded", "move_dist 7 * 0.3f = 0x1.0ccccep+1, times 0.707f, added to 1.1f and 1.3f: 0x1.4ad774p+1, 0x1.64710cp+1; vx = vy = 7 * 0.707f",
     "open", {1.1f, 1.3f, 0.0f, 0.0f, 0.0f, 1}, DIR_SE, 7.0f, 0.3f},
};

// Writes the tokens in exactly the order read_golden takes them: nine inputs, the arrow, six state
// values, five flags. Any change to the format has to be made in both functions and in the file
// header. For east_exact the line starts with wx 4.5 as 0x1.2p+2 and has 5.5, 0x1.6p+2, right
// after the arrow.
std::string case_line(const CaseSpec &c, const MoveSimState &after, const MoveSimFlags &f) {
    std::ostringstream o;
    const MoveSimState &s = c.start;
    o << "case " << c.name << " " << c.fixture << " " << hexf(s.wx) << " " << hexf(s.wy) << " " << hexf(s.wz)
      << " " << hexf(s.vx) << " " << hexf(s.vy) << " " << s.on_ground << " " << c.direction << " "
      << hexf(c.speed) << " " << hexf(c.dt) << " => " << show(after) << " " << f.moved << " " << f.slid << " "
      << f.blocked << " " << f.anim_walk << " " << f.fell;
    return o.str();
}

// gtest skips tests with the DISABLED_ prefix unless told otherwise, so an ordinary run cannot
// overwrite the vectors it is checking. The result records whatever the step does now, right or
// wrong.
TEST(MoveSimGolden, DISABLED_Regenerate) {
    // Opening the stream truncates the existing file at once, before any case has been computed.
    std::ofstream out(GOLDEN_PATH);
    ASSERT_TRUE(out.good());
    out << "# Golden vectors of the shared movement step. Written by test_move_sim.cpp\n"
           "# (MoveSimGolden.DISABLED_Regenerate); every build must reproduce them bit for bit.\n"
           "# World units are tiles: tile (x, y) covers [x, x+1) x [y, y+1); outside a fixture\n"
           "# there is no tile. Unlisted tiles are open and flat (segments NULL, height 0).\n"
           "# fixture NAME W H\n"
           "# tile FIXTURE X Y COLLISION SLOPE_ENABLED SLOPE_THRESHOLD HEIGHT NSEG [BOTTOM TOP]...\n"
           "# case NAME FIXTURE WX WY WZ VX VY ON_GROUND DIRECTION SPEED DT =>\n"
           "#      WX WY WZ VX VY ON_GROUND MOVED SLID BLOCKED ANIM_WALK FELL\n"
           "# Floats are C99 hex floats (%a), read back with strtof.\n";
    // The fixtures are built in memory while they are written, so the step below runs on the same
    // tiles the replay will later read from the file.
    std::map<std::string, Fixture> fixtures;
    for (const FixtureSpec &fs : kFixtures) {
        out << "\n# " << fs.comment << "\nfixture " << fs.name << " " << fs.w << " " << fs.h << "\n";
        Fixture f;
        f.name = fs.name;
        f.w = fs.w;
        f.h = fs.h;
        for (const TileSpec &ts : fs.tiles) {
            FixtureTile t;
            t.collision = ts.collision;
            t.slope_enabled = ts.slope;
            t.slope_threshold = ts.threshold;
            t.segs.segs[0] = t.segs.segs[1] = TileSegment{0, 0, -1, -1};
            // The count doubles as the write index, so after the loop it equals the number of
            // pairs listed.
            for (auto &p : ts.segs) t.segs.segs[t.segs.count++] = TileSegment{p.first, p.second, -1, -1};
            // The height is the top of the last segment: 2 for the tower, 4 for the bridge deck,
            // and 0 for tiles without segments. Only the airborne cases turn on it.
            t.height = ts.segs.empty() ? 0.0f : static_cast<float>(ts.segs.back().second);
            f.tiles[{ts.x, ts.y}] = t;
            // The number of segments goes before the pairs, because the reader needs it to know
            // how many to take.
            out << "tile " << fs.name << " " << ts.x << " " << ts.y << " " << t.collision << " " << t.slope_enabled
                << " " << t.slope_threshold << " " << hexf(t.height) << " " << ts.segs.size();
            for (auto &p : ts.segs) out << " " << p.first << " " << p.second;
            out << "\n";
        }
        fixtures[fs.name] = f;
    }
    out << "\n";
    for (const CaseSpec &c : kGoldenCases) {
        // Without this check a mistyped name would make the map lookup below create an empty 0 x 0
        // fixture, where every position is off the map, and a wrong but plausible blocked case
        // would be recorded.
        ASSERT_TRUE(fixtures.count(c.fixture)) << c.name;
        // The step changes the state in place, and case_line still needs the untouched start for
        // the input half of the line.
        MoveSimState st = c.start;
        MoveSimFlags fl;
        move_sim_step(&st, c.direction, c.speed, c.dt, fixture_tile, &fixtures[c.fixture], &fl);
        // The reasoning sits directly above its case so that the numbers can be checked by hand in
        // the file. It must not contain a line break, since the rest would be read as a record.
        out << "# " << c.why << "\n" << case_line(c, st, fl) << "\n";
    }
    // A stream that failed during the writes stays failed, so one check at the end covers the
    // lines above.
    ASSERT_TRUE(out.good());
}

} // namespace
