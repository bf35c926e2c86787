// The sound effect cache under OpenAL Soft's null driver: a missing file is
// looked for once per arrival of assets and reported once, the 129th path
// is refused, a silent play still loads, unsafe paths are never opened, and
// shutdown frees every sample.
#include <gtest/gtest.h>

#include <string>

#include "audio/music.h"
#include "audio/sfx.h"
#include "audio_fixture.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

// Each test starts with an empty cache and inspects it through the read-only view of sfx_cache.
// Effects are initialised last, once the audio, the resolver and the default volumes are in place.
class SfxCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(audio_test::start_audio("null"));
        asset_resolve_init("cache");
        client_config_init_defaults(&g_client_config);
        sfx_init();
    }
    void TearDown() override {
        audio_test::stop_audio();
        asset_resolve_shutdown();
        al_uninstall_system();
    }
    // Gives null when the path holds no slot. A path that failed to load does hold one, so a found
    // entry may still have a null sample.
    static const SfxCacheEntry *entry(const char *path) {
        const SfxCache *c = sfx_cache();
        for (int i = 0; i < c->count; i++)
            if (std::string(c->entries[i].path) == path) return &c->entries[i];
        return nullptr;
    }
    TempWorkdir wd;
};

TEST_F(SfxCacheTest, AMissingFileIsOpenedOnceUntilNewAssetsArrive) {
    LogCapture log;
    const long misses = asset_resolve_miss_count();
    // The first play looks for the file and leaves a failed entry; the other nine find that entry
    // and do not look again.
    for (int i = 0; i < 10; i++) sfx_play("sounds/default_hit.ogg", 0.8f, 0);
    EXPECT_EQ(asset_resolve_miss_count(), misses + 1) << "looked for once";
    EXPECT_EQ(log.count("sfx: 'sounds/default_hit.ogg' not available yet — retried when fetched assets arrive"), 1u);
    const SfxCacheEntry *e = entry("sounds/default_hit.ogg");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->failed, 1);
    EXPECT_EQ(e->sample, nullptr);

    /* new assets: one more look, without another line */
    asset_resolve_bump_generation();
    sfx_play("sounds/default_hit.ogg", 0.8f, 0);
    // The play before this one used up the single look the new generation allows, so the count
    // rises by one and not two.
    sfx_play("sounds/default_hit.ogg", 0.8f, 0);
    EXPECT_EQ(asset_resolve_miss_count(), misses + 2);
    EXPECT_EQ(log.count("sfx: 'sounds/default_hit.ogg' not available yet — retried when fetched assets arrive"), 1u);
    EXPECT_EQ(sfx_cache()->count, 1) << "a failed entry is retried, not replaced";

    /* once it has landed, the next arrival of assets loads it */
    sfx_play("sounds/late.wav", 0.8f, 0);
    // The file lands after the first failed look, so the entry is already marked failed and the
    // next play leaves it alone.
    audio_test::write_tone_wav("cache/sounds/late.wav", 0.1, 440);
    sfx_play("sounds/late.wav", 0.8f, 0);
    EXPECT_EQ(entry("sounds/late.wav")->sample, nullptr) << "not looked for before the generation moves";
    asset_resolve_bump_generation();
    sfx_play("sounds/late.wav", 0.8f, 0);
    EXPECT_NE(entry("sounds/late.wav")->sample, nullptr);
    EXPECT_EQ(entry("sounds/late.wav")->failed, 0);
}

TEST_F(SfxCacheTest, TheCacheHoldsOneHundredTwentyEightPathsAndRefusesTheNext) {
    LogCapture log;
    // None of these files exist: failed entries take slots too, so 128 missing names are enough to
    // fill the cache.
    for (int i = 0; i < SFX_CACHE_MAX; i++) sfx_play(("sounds/s" + std::to_string(i) + ".wav").c_str(), 1, 0);
    ASSERT_EQ(sfx_cache()->count, SFX_CACHE_MAX);
    sfx_play("sounds/one_more.wav", 1, 0);
    // A refused path gets no entry, so nothing remembers that it was reported and the second play
    // logs again, unlike a missing file.
    sfx_play("sounds/one_more.wav", 1, 0);
    EXPECT_EQ(sfx_cache()->count, SFX_CACHE_MAX);
    EXPECT_EQ(entry("sounds/one_more.wav"), nullptr);
    EXPECT_EQ(log.count("sfx: cache full (128 entries), cannot load 'sounds/one_more.wav'"), 2u) << "a notice each time";
}

TEST_F(SfxCacheTest, ASilentPlayStillLoadsTheSample) {
    audio_test::write_tone_wav("assets/sounds/tone.wav", 0.1, 440);
    // Set after sfx_init, so the volume has to be read at the time of the play.
    g_client_config.sfx_volume = 0;
    sfx_play("sounds/tone.wav", 1, 0);
    const SfxCacheEntry *e = entry("sounds/tone.wav");
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->sample, nullptr);
    EXPECT_EQ(e->failed, 0);
}

TEST_F(SfxCacheTest, UnsafePathsAreNeverOpenedAndEmptyOnesIgnored) {
    audio_test::write_tone_wav("outside.wav", 0.1, 440);
    // The folder must exist for "sounds/../../outside.wav" to lead anywhere: from assets/sounds
    // two steps up reach the real outside.wav. Without it a null sample would prove nothing.
    std::filesystem::create_directories("assets/sounds");
    LogCapture log;
    sfx_play("../outside.wav", 1, 0);
    sfx_play("sounds/../../outside.wav", 1, 0);
    sfx_play("", 1, 0);
    sfx_play(nullptr, 1, 0);
    // The two refused paths take a slot each; the empty and the null path take none.
    ASSERT_EQ(sfx_cache()->count, 2);
    for (int i = 0; i < 2; i++) EXPECT_EQ(sfx_cache()->entries[i].sample, nullptr);
    EXPECT_FALSE(log.contains("not available yet")) << "a refused path is no download to wait for";
    EXPECT_EQ(log.count("asset_resolve: unsafe path '../outside.wav' refused"), 1u);
    asset_resolve_bump_generation();
    // Even a new generation brings neither a sample nor a second line for a refused path.
    sfx_play("../outside.wav", 1, 0);
    EXPECT_EQ(sfx_cache()->entries[0].sample, nullptr);
    EXPECT_EQ(log.count("asset_resolve: unsafe path '../outside.wav' refused"), 1u) << "reported once";
}

TEST_F(SfxCacheTest, ShutdownFreesEverySampleAndPlaysNothingAfterwards) {
    for (int i = 0; i < 5; i++) {
        const std::string rel = "sounds/t" + std::to_string(i) + ".wav";
        audio_test::write_tone_wav("assets/" + rel, 0.05, 300 + 100 * i);
        sfx_play(rel.c_str(), 0.5f, 0);
        // Both ways of playing share one entry per path, so ten plays leave five entries.
        sfx_play_at(rel.c_str(), 0.5f, 40, 0, 10, 99, 1280);
    }
    ASSERT_EQ(sfx_cache()->count, 5);
    for (int i = 0; i < 5; i++) EXPECT_NE(sfx_cache()->entries[i].sample, nullptr);
    LogCapture log;
    sfx_shutdown();
    EXPECT_TRUE(log.has("sfx: shutdown"));
    EXPECT_EQ(sfx_cache()->count, 0);
    // The file is still on disk, so it is the shutdown that keeps this play from loading it.
    sfx_play("sounds/t0.wav", 1, 0);
    EXPECT_EQ(sfx_cache()->count, 0) << "nothing after shutdown";
    // A repeated shutdown must be harmless and silent, which the count of one line checks.
    sfx_shutdown();
    EXPECT_EQ(log.count("sfx: shutdown"), 1u);
}

} // namespace
