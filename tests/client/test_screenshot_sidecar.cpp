/* The screenshot sidecar: every section present with or without a local
 * player, distances measured from the player (or from the origin), and
 * the chunks cached around the player's chunk. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lighting.h"
#include "log_capture.h"
#include "map_load.h"
#include "render/map_renderer.h"
#include "ui/screenshot_sidecar.h"
#include "state/entity_manager.h"

namespace {

// Runs the sidecar writer into memory and returns its text split into lines. The final newline
// adds no empty entry, so the tests can check exact line counts and fixed indices. A null camera
// or an id of -1 goes straight through to the writer.
std::vector<std::string> sidecar_lines(const N_ISO_CAMERA *camera, int local_id) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    EXPECT_EQ(screenshot_sidecar_write(out, "20261213_020304_000000042", camera, local_id), 1);
    // The stream must be closed before buf and len are read: open_memstream sets them only on a
    // flush or close. The buffer is then the caller's to free, once the string has copied it.
    fclose(out);
    std::istringstream in(std::string(buf, len));
    free(buf);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class SidecarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        /* the map's tile pictures are memory bitmaps of the suite's own
         * Allegro, whatever an earlier test in the process left of it */
        ASSERT_TRUE(al_init());
        entity_manager_init();
        lighting_init();
        map_renderer_init();
        // A global that the chunk section's heading prints, so it is set here to make
        // "render_radius=3" hold in either test.
        current_render_radius = 3; /* as the last draw left it */
    }
    void TearDown() override {
        map_renderer_shutdown();
        lighting_clear_lights();
        entity_manager_shutdown();
    }
};

TEST_F(SidecarTest, WithoutLocalEntityEverySectionFromTheOrigin) {
    // With no local player the distance is taken from (0,0): a light at (3,4) gives sqrt(9 + 16) =
    // 5.00 in its line.
    lighting_add_light(3.0f, 4.0f, 0.0f, 1.0f, 0.5f, 0.25f, 2.0f, 6.0f, LIGHT_FALLOFF_LINEAR);
    N_ISO_CAMERA cam = {12.5f, -3.25f, 1.5f, 0.5f, 4.0f};
    const std::vector<std::string> lines = sidecar_lines(&cam, -1);
    ASSERT_EQ(lines.size(), 9u); /* no entity, no chunk cached: those sections stay empty */
    EXPECT_EQ(lines[0], "screenshot 20261213_020304_000000042");
    EXPECT_EQ(lines[1], "local_eid=-1 player_wx=0.000 player_wy=0.000 player_chunk=(0,0)");
    EXPECT_EQ(lines[2], "camera_x=12.500 camera_y=-3.250 zoom=1.5000");
    // Only the start is compared, as the light computed at the player is not pinned to a value
    // here.
    EXPECT_EQ(lines[3].rfind("ambient=(1.0000,1.0000,1.0000) dyn_at_player=(", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "game_time=12.0000 active_lights=1");
    EXPECT_EQ(lines[5], "--- lights ---");
    EXPECT_EQ(lines[6], "  #0 wx=3.000 wy=4.000 rgb=(1.000,0.500,0.250) i=2.000 r=6.000 ent=-1 dist_to_player=5.00");
    EXPECT_EQ(lines[7], "--- entities active ---");
    EXPECT_EQ(lines[8], "--- loaded chunks (render_radius=3) ---");
}

TEST_F(SidecarTest, LocalPlayerEntitiesAndNearbyChunks) {
    entity_manager_register_local(7, 0, 40.5f, 10.25f);
    const std::string dir = std::string(VASKORO_SOURCE_DIR) + "/assets/maps/world_valdor";
    MapMeta meta;
    ASSERT_TRUE(map_load_meta(dir.c_str(), &meta));
    map_renderer_set_meta(&meta);
    ASSERT_GE(meta.chunk_grid_w, 2);
    // Chunk (1,0), the player's own, is loaded before (0,0), so the order expected below cannot
    // come from the order of loading.
    ASSERT_TRUE(map_renderer_load_chunk_local(dir.c_str(), 1, 0));
    ASSERT_TRUE(map_renderer_load_chunk_local(dir.c_str(), 0, 0));
    const Chunk *c10 = map_renderer_get_chunk(1, 0), *c00 = map_renderer_get_chunk(0, 0);

    // A null camera drops the camera line, so every later section stands one index earlier than in
    // the test above.
    const std::vector<std::string> lines = sidecar_lines(nullptr, 7);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[1], "local_eid=7 player_wx=40.500 player_wy=10.250 player_chunk=(1,0)");
    EXPECT_EQ(lines[2].rfind("ambient=", 0), 0u); /* no camera line */
    EXPECT_EQ(lines[4], "--- lights ---");
    EXPECT_EQ(lines[5], "--- entities active ---");
    // The sprite's name is left open; the distance is 0.00 because the one entity listed is the
    // player itself.
    EXPECT_EQ(lines[6].rfind("  eid=7 type=0 wx=40.500 wy=10.250 anim=0 sprite='", 0), 0u) << lines[6];
    EXPECT_NE(lines[6].find("dist=0.00"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7], "--- loaded chunks (render_radius=3) ---");
    /* row by row, columns left to right within a row */
    char want0[96], want1[96];
    // The counts come from the loaded chunks, so editing the map's objects does not break the
    // test.
    snprintf(want0, sizeof(want0), "  chunk (0,0) static_objs=%d emitters=%d", c00->num_static_objects, c00->num_emitters);
    snprintf(want1, sizeof(want1), "  chunk (1,0) static_objs=%d emitters=%d", c10->num_static_objects, c10->num_emitters);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[8], want0);
    EXPECT_EQ(lines[9], want1);
}

TEST_F(SidecarTest, UnwritablePathIsLogged) {
    LogCapture log;
    EXPECT_EQ(screenshot_sidecar_save("/nonexistent-dir/x.txt", "s", nullptr, -1), 0);
    EXPECT_TRUE(log.contains("screenshot: fopen('/nonexistent-dir/x.txt') failed: "));
    // Opening /dev/full succeeds but writing to it fails for want of space, which reaches the
    // write error rather than the fopen one. Where the device cannot be opened, this part is
    // skipped.
    if (FILE *full = fopen("/dev/full", "w")) {
        fclose(full);
        log.clear();
        EXPECT_EQ(screenshot_sidecar_save("/dev/full", "s", nullptr, -1), 0);
        EXPECT_TRUE(log.has("screenshot: sidecar write failed for '/dev/full'"));
    }
}

} // namespace
