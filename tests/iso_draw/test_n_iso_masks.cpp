/* Transition masks and tiles on memory bitmaps: the shapes of edge and
 * corner masks, the blank entries, state left as found, missing terrain
 * bitmaps, and the diamond cut. */
#include "draw_fixture.h"

#include <cmath>

#include "log_capture.h"

using namespace drawtest;

namespace {
class IsoMasks : public ::testing::Test {
  protected:
    void SetUp() override {
        start_allegro();
        iso_generate_transition_masks(masks, 64, 32);
    }
    void TearDown() override {
        for (ALLEGRO_BITMAP *m : masks)
            if (m)
                al_destroy_bitmap(m);
    }
    int value(int m, int x, int y) { return pixel(masks[m], x, y).a; }
    ALLEGRO_BITMAP *masks[ISO_NUM_TRANSITION_MASKS] = {};
};
} // namespace

TEST_F(IsoMasks, EdgeAndCornerShapes) {
    EXPECT_EQ(value(1, 2, 15), 255); /* on the NW edge */
    EXPECT_EQ(value(1, 40, 20), 0);  /* past the centre diagonal */
    /* An even-sized tile has no centre pixel: the four around it are the
     * only near-zero ones. */
    EXPECT_LE(value(15, 31, 15), 4);
    EXPECT_LE(value(15, 32, 16), 4);
    EXPECT_GT(value(15, 26, 15), 20);
    EXPECT_GT(value(15, 2, 15), 200); /* rim */
    EXPECT_GT(value(15, 61, 16), 200);
    EXPECT_GT(value(20, 31, 31), 240); /* bottom pixel of corner mask S */
    /* Farther than 0.55 (normalised) from the bottom point: 0. */
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 64; x++) {
            const float nx = (x + 0.5f - 32) / 32, ny = (y + 0.5f - 16) / 16;
            if (std::hypot(nx, ny - 1) > 0.55f) {
                ASSERT_EQ(value(20, x, y), 0) << x << "," << y;
            }
        }
    }
    for (int m : {0, 16}) {
        for (int y = 0; y < 32; y += 3)
            for (int x = 0; x < 64; x += 3)
                ASSERT_EQ(value(m, x, y), 0);
    }
    /* Outside the diamond every mask is 0; colour channels equal alpha. */
    EXPECT_EQ(value(15, 0, 0), 0);
    const Rgba p = pixel(masks[3], 20, 10);
    EXPECT_EQ(p.r, p.a);
}

TEST_F(IsoMasks, GenerationLeavesTargetAndBlender) {
    Bmp target(8, 8, al_map_rgb(0, 0, 0));
    al_set_target_bitmap(target);
    al_set_blender(ALLEGRO_DEST_MINUS_SRC, ALLEGRO_ALPHA, ALLEGRO_ONE);
    ALLEGRO_BITMAP *more[ISO_NUM_TRANSITION_MASKS] = {};
    iso_generate_transition_masks(more, 16, 8);
    int op, src, dst;
    al_get_blender(&op, &src, &dst);
    EXPECT_EQ(al_get_target_bitmap(), target.b);
    EXPECT_EQ((std::vector<int>{op, src, dst}),
              (std::vector<int>{ALLEGRO_DEST_MINUS_SRC, ALLEGRO_ALPHA, ALLEGRO_ONE}));
    for (ALLEGRO_BITMAP *m : more)
        al_destroy_bitmap(m);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
}

TEST_F(IsoMasks, TransitionTilesSkipBlanksAndMissingTerrains) {
    Bmp red(64, 32, al_map_rgb(255, 0, 0));
    ALLEGRO_BITMAP *terrains[2] = {nullptr, red.b};
    ALLEGRO_BITMAP *row0[32], *row1[32];
    for (int i = 0; i < 32; i++)
        row0[i] = row1[i] = (ALLEGRO_BITMAP *)&row0; /* garbage */
    ALLEGRO_BITMAP **tiles[2] = {row0, row1};
    LogCapture cap(6);
    iso_generate_transition_tiles(tiles, masks, terrains, 2, 64, 32);
    EXPECT_TRUE(cap.has("Pre-composited transition tiles for 2 terrains x 32 masks"));
    for (int m = 0; m < 32; m++)
        EXPECT_EQ(row0[m], nullptr);
    EXPECT_EQ(row1[0], nullptr);
    EXPECT_EQ(row1[16], nullptr);
    ASSERT_NE(row1[1], nullptr);
    /* The copy multiplied by the mask: red, opaque on the NW edge, clear
     * past the diagonal. */
    const Rgba edge = pixel(row1[1], 2, 15), past = pixel(row1[1], 40, 20);
    EXPECT_EQ((std::vector<int>{edge.r, edge.g, edge.a}), (std::vector<int>{255, 0, 255}));
    EXPECT_EQ(past.a, 0);
    for (int m = 1; m < 32; m++)
        if (row1[m])
            al_destroy_bitmap(row1[m]);
}

TEST_F(IsoMasks, DiamondCutClearsOutside) {
    Bmp t(64, 32, al_map_rgb(9, 9, 9));
    iso_mask_tile_to_diamond(t, 64, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            ASSERT_EQ(pixel(t, x, y).a, iso_is_in_diamond(x, y, 64, 32) ? 255 : 0) << x << "," << y;
    /* A bitmap smaller than the tile is only written within itself. */
    Bmp small(10, 4, al_map_rgb(9, 9, 9));
    iso_mask_tile_to_diamond(small, 64, 32);
    EXPECT_EQ(pixel(small, 0, 0).a, 0);
}
