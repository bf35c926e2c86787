/* The music index: the reserved track 0, duplicates and limits, and a save
 * that loads back the same. */
#include <gtest/gtest.h>

#include <string>

#include "asset_root.h"
#include "log_capture.h"
#include "music_index.h"
#include "temp_workdir.h"

namespace {

// Both ends count: tracks_json(1, 3) gives entries with the ids 1, 2 and 3 and no other field, so
// names and assets fall to the loader.
std::string tracks_json(int from, int to) {
    std::string s = "{\"tracks\": [";
    // The comma goes before an entry, not after it, since JSON allows no trailing comma; the
    // std::string in the middle makes each + join strings instead of adding pointers.
    for (int id = from; id <= to; id++) s += (id > from ? ", " : "") + std::string("{\"id\": ") + std::to_string(id) + "}";
    return s + "]}";
}

// A test may load into the same m more than once, and the counts it expects show that a load
// replaces the earlier tracks.
struct MusicIndexTest : ::testing::Test {
    TempWorkdir wd;
    MusicIndex m;
    // The resolver is process-wide, so one set by another test must not carry over into this one.
    void SetUp() override { asset_root_set_resolver(nullptr); }
    int load_text(const std::string &json) { return music_index_from_text(json.data(), json.size(), "test", &m); }
};

TEST_F(MusicIndexTest, ReservedTrackAndDuplicates) {
    LogCapture log;
    // The second entry with id 3 is dropped whole: its name "x" does not replace the generated
    // "track_3", and the load still returns 1.
    ASSERT_EQ(load_text(R"({"tracks": [{"id": 3}, {"id": 3, "name": "x"}]})"), 1);
    ASSERT_EQ(m.count, 2);
    EXPECT_EQ(m.tracks[0].id, 0);
    EXPECT_STREQ(m.tracks[0].name, "(default)");
    EXPECT_EQ(m.tracks[1].id, 3);
    EXPECT_STREQ(m.tracks[1].name, "track_3");
    EXPECT_TRUE(log.has("music_index_load: duplicate id 3, skipping"));
    EXPECT_TRUE(log.has("music_index_load: test missing reserved id 0, inserted"));

    // Here id 0 is present but second, and it stays there. The last two entries are rejected, one
    // for having no id and one because "7" is a string.
    ASSERT_EQ(load_text(R"({"tracks": [{"id": 5, "asset": "m/five.ogg"}, {"id": 0, "asset": "x.ogg", "name": "Quiet"},
                                        {"name": "no id"}, {"id": "7"}]})"),
              1);
    ASSERT_EQ(m.count, 2);
    EXPECT_STREQ(music_index_name(&m, 0), "Quiet");
    // The asset of track 0 was cleared on load, and the lookup reports an empty asset as null.
    EXPECT_EQ(music_index_asset(&m, 0), nullptr);
    EXPECT_STREQ(music_index_asset(&m, 5), "m/five.ogg");
    // The result is a position in tracks, not an id: id 5 came first in the file, so it is at 0.
    EXPECT_EQ(music_index_find(&m, 5), 0);
    EXPECT_EQ(music_index_find(&m, 7), -1);
    EXPECT_EQ(music_index_name(&m, 7), nullptr);
    EXPECT_TRUE(log.has("music_index_load: id 0 had non-empty asset, normalizing to empty"));
    EXPECT_EQ(log.count("music_index_load: track entry missing numeric 'id'"), 2u);
}

TEST_F(MusicIndexTest, SixtyFourTracksAtMost) {
    LogCapture log;
    // Ids 1 to 64 fill the table and 65 to 70 are over the limit. Putting id 0 in front then
    // pushes id 64 out, so position i holds id i.
    ASSERT_EQ(load_text(tracks_json(1, 70)), 1);
    EXPECT_EQ(m.count, 64);
    EXPECT_EQ(m.tracks[0].id, 0);
    EXPECT_EQ(m.tracks[63].id, 63); /* the 64th read was dropped for the reserved one */
    EXPECT_EQ(log.count("music_index_load: max 64 tracks reached, dropping rest"), 1u);
}

TEST_F(MusicIndexTest, FailuresLeaveTheReservedTrack) {
    LogCapture log;
    const std::pair<const char *, const char *> cases[] = {
        {"not json", "music_index_load: JSON parse error in test"},
        {R"({"tracks": 3})", "music_index_load: 'tracks' is missing or not an array in test"},
        {R"([])", "music_index_load: 'tracks' is missing or not an array in test"},
    };
    // A failed load returns 0 yet leaves a usable index with one track.
    for (const auto &[json, line] : cases) {
        EXPECT_EQ(load_text(json), 0) << json;
        EXPECT_EQ(m.count, 1);
        EXPECT_TRUE(log.has(line)) << line;
    }
    EXPECT_EQ(music_index_load(nullptr, &m), 0);
    EXPECT_TRUE(log.has("music_index_load: assets/musics/music_index.json missing — using reserved-0 only"));
    // The file is one byte over the limit. It holds spaces, so reading it would end in a parse
    // error; the "missing" line shows it was turned away for its size.
    TempWorkdir::write("big.json", std::string(MUSIC_INDEX_FILE_MAX + 1, ' '));
    EXPECT_EQ(music_index_load("big.json", &m), 0);
    EXPECT_TRUE(log.has("music_index_load: big.json missing — using reserved-0 only"));
}

TEST_F(MusicIndexTest, SaveThenLoadGivesTheSameTracks) {
    // The quotes in the name need escaping on save, and the last entry tries a negative id with
    // empty strings.
    ASSERT_EQ(load_text(R"({"tracks": [{"id": 0}, {"id": 2, "name": "Wind \"high\"", "asset": "musics/wind.ogg"},
                                        {"id": -4, "name": "", "asset": ""}]})"),
              1);
    // Saving does not create directories, as the no_dir case below shows.
    std::filesystem::create_directories("assets/musics");
    ASSERT_EQ(music_index_save(nullptr, &m), 1);
    std::string text = TempWorkdir::read("assets/musics/music_index.json");
    EXPECT_EQ(text.back(), '\n');
    MusicIndex back;
    ASSERT_EQ(music_index_load(nullptr, &back), 1);
    ASSERT_EQ(back.count, m.count);
    // Comparing position by position checks that the order survives too.
    for (int i = 0; i < m.count; i++) {
        EXPECT_EQ(back.tracks[i].id, m.tracks[i].id);
        EXPECT_STREQ(back.tracks[i].name, m.tracks[i].name);
        EXPECT_STREQ(back.tracks[i].asset, m.tracks[i].asset);
    }
    EXPECT_FALSE(std::filesystem::exists("assets/musics/music_index.json.tmp"));
    LogCapture log;
    EXPECT_EQ(music_index_save("no_dir/index.json", &m), 0);
    EXPECT_TRUE(log.has("music_index_save: cannot write no_dir/index.json"));
}

} // namespace
