/* Static objects (walk, footprints, repeated ids), the player-type scan and
 * the player classes. */
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "player_class.h"
#include "player_type.h"
#include "static_object_def.h"
#include "temp_workdir.h"

namespace {

class StaticObjects : public ::testing::Test {
  protected:
    TempWorkdir wd;
    void TearDown() override { static_object_defs_clear(); }
};

TEST_F(StaticObjects, WalkFootprintsAndRepeatedIds) {
    TempWorkdir::write("assets/objects/static/trees/oak.json", R"({"object_id": "oak", "display_name": "first"})");
    TempWorkdir::write("assets/objects/static/oak.json", R"({"object_id": "top"})");
    TempWorkdir::write("assets/objects/static/walls/w.json",
                       R"({"object_id": "wall", "is_wall": true, "footprint": [{"dx": 2, "dy": 1}, {"dx": 1}, {}]})");
    TempWorkdir::write("assets/objects/static/walls/n.json",
                       R"({"object_id": "numwall", "is_wall": 1, "footprint": [{"dy": 4}, {"dx": 1}]})");
    TempWorkdir::write("assets/objects/static/misc/e.json", R"({"object_id": "rock", "footprint": []})");
    TempWorkdir::write("assets/objects/static/misc/dup.json", R"({"object_id": "oak", "display_name": "second"})");
    TempWorkdir::write("assets/objects/static/misc/bad.json", R"({"id": "no_object_id"})");
    EXPECT_EQ(static_object_defs_load_default(), 5);
    EXPECT_EQ(static_object_def_get("top"), nullptr);
    const StaticObjectDef *wall = static_object_def_get("wall");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->footprint_count, 1);
    EXPECT_EQ(wall->footprint[0].dx, 2);
    const StaticObjectDef *num = static_object_def_get("numwall");
    EXPECT_EQ(num->is_wall, 0);
    ASSERT_EQ(num->footprint_count, 2);
    EXPECT_EQ(num->footprint[0].dx, 0);
    EXPECT_EQ(num->footprint[0].dy, 4);
    const StaticObjectDef *rock = static_object_def_get("rock");
    ASSERT_EQ(rock->footprint_count, 1);
    EXPECT_EQ(rock->footprint[0].dx, 0);
    EXPECT_EQ(rock->footprint[0].dy, 0);
    int oaks = 0;
    for (int i = 0; i < static_object_defs_count(); i++) oaks += std::string(static_object_def_get_by_index(i)->object_id) == "oak";
    EXPECT_EQ(oaks, 2);
    const StaticObjectDef *first = static_object_def_get("oak");
    for (int i = 0; i < static_object_defs_count(); i++)
        if (static_object_def_get_by_index(i)->object_id == std::string("oak")) {
            EXPECT_EQ(first, static_object_def_get_by_index(i));
            break;
        }
    LogCapture log;
    EXPECT_EQ(static_object_defs_load("missing"), 0);
    EXPECT_TRUE(log.has("static_object_defs: directory 'missing' not found"));
}

TEST(PlayerTypes, ScanSortsAndReadsTypeJson) {
    TempWorkdir wd;
    for (const char *t : {"women", "man", "orc"}) TempWorkdir::write(std::string("assets/players/") + t + "/walk.png", "png");
    TempWorkdir::write("assets/players/orc/type.json", R"({"display_name": "Orc Warrior"})");
    TempWorkdir::write("assets/players/notes/read.txt", "text");
    TempWorkdir::write("assets/players/.hidden/walk.png", "png");
    PlayerTypeDef *list = player_type_scan();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(player_type_count(list), 3);
    EXPECT_STREQ(list[0].dir_name, "man");
    EXPECT_STREQ(list[1].dir_name, "orc");
    EXPECT_STREQ(list[2].dir_name, "women");
    EXPECT_STREQ(list[1].display_name, "Orc Warrior");
    /* a type without its own name shows its folder's as a name is
     * written, with a capital: "Man", never "man" */
    EXPECT_STREQ(list[0].display_name, "Man");
    EXPECT_STREQ(list[2].display_name, "Women");
    player_type_scan_free(list);
}

TEST(PlayerTypes, NoDirectoryGivesTheTerminatorAlone) {
    TempWorkdir wd;
    LogCapture log;
    PlayerTypeDef *list = player_type_scan();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(player_type_count(list), 0);
    EXPECT_TRUE(log.has("player_type_scan: no player-type directory (assets/players)"));
    player_type_scan_free(list);
    player_type_scan_free(nullptr);
    EXPECT_EQ(player_type_count(nullptr), 0);
}

TEST(PlayerClasses, NamesAndViewRadii) {
    struct Case {
        const char *name;
        PlayerClass cls;
        int radius;
    };
    const Case cases[] = {{"warrior", PLAYER_CLASS_WARRIOR, 22}, {"archer", PLAYER_CLASS_ARCHER, 28},
                          {"mage", PLAYER_CLASS_MAGE, 26},       {"Warrior", PLAYER_CLASS_HYBRID, 24},
                          {"hybrid", PLAYER_CLASS_HYBRID, 24},   {"", PLAYER_CLASS_HYBRID, 24},
                          {nullptr, PLAYER_CLASS_HYBRID, 24}};
    for (const Case &c : cases) {
        EXPECT_EQ(player_class_from_string(c.name), c.cls) << (c.name ? c.name : "NULL");
        EXPECT_EQ(player_class_default_view_radius_tiles(c.name), c.radius) << (c.name ? c.name : "NULL");
    }
    EXPECT_STREQ(player_class_name(PLAYER_CLASS_MAGE), "mage");
    EXPECT_STREQ(player_class_name(PLAYER_CLASS_HYBRID), "hybrid");
    EXPECT_STREQ(player_class_name(static_cast<PlayerClass>(9)), "hybrid");
}

} // namespace
