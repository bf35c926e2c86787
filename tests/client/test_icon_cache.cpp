/* Icon cache: one load per path, failures remembered per asset generation,
 * the full table, path building, and eviction keeping colliding paths
 * findable. A fake resolver counts file look-ups. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "ui/icon_cache.h"

namespace {

std::map<std::string, int> g_lookups;
std::map<std::string, std::string> g_files; /* asset path -> file on disk */
int g_gen = 1;

const char *fake_resolve(const char *rel, char *buf, size_t size) {
    g_lookups[rel]++;
    auto it = g_files.find(rel);
    if (it == g_files.end()) return nullptr;
    std::snprintf(buf, size, "%s", it->second.c_str());
    return buf;
}
int fake_generation(void) { return g_gen; }

unsigned home_of(const std::string &p) {
    uint32_t h = 5381u;
    for (unsigned char c : p) h = (h * 33u) ^ c;
    return h % ICON_CACHE_SLOTS;
}

class IconCache : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
        png_ = dir_.path().string() + "/icon.png";
        ASSERT_TRUE(al_save_bitmap(png_.c_str(), b));
        al_destroy_bitmap(b);
        g_lookups.clear();
        g_files.clear();
        g_gen = 1;
        icon_cache_set_resolver(fake_resolve, fake_generation);
    }
    void TearDown() override {
        icon_cache_destroy();
        icon_cache_set_resolver(nullptr, nullptr);
    }
    TempWorkdir dir_;
    std::string png_;
};

TEST_F(IconCache, MissingIconIsLookedForOncePerGeneration) {
    const char *p = "icons/potions/heal.png";
    EXPECT_EQ(icon_cache_get(p), nullptr);
    EXPECT_EQ(icon_cache_get(p), nullptr);
    EXPECT_EQ(g_lookups[p], 1);
    /* A download lands: the next request tries once more, and finds it. */
    g_files[p] = png_;
    g_gen = 2;
    LogCapture log;
    ALLEGRO_BITMAP *b = icon_cache_get(p);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(g_lookups[p], 2);
    EXPECT_TRUE(log.has("icon_cache: 'icons/potions/heal.png' resolved after fetch"));
    EXPECT_EQ(icon_cache_get(p), b);
    EXPECT_EQ(g_lookups[p], 2);
    /* Still missing after a new generation: one retry, then quiet. */
    const char *q = "icons/potions/mana.png";
    icon_cache_get(q);
    g_gen = 3;
    icon_cache_get(q);
    icon_cache_get(q);
    EXPECT_EQ(g_lookups[q], 2);
    /* A path longer than a slot holds is found again by its stored cut. */
    std::string long_path = "icons/" + std::string(300, 'l') + ".png";
    icon_cache_get(long_path.c_str());
    icon_cache_get(long_path.c_str());
    EXPECT_EQ(g_lookups[long_path], 1);
    EXPECT_EQ(icon_cache_get(""), nullptr);
    EXPECT_EQ(icon_cache_get(nullptr), nullptr);
}

TEST_F(IconCache, FullTableRefusesThe257thWithoutLeaking) {
    for (int i = 0; i < ICON_CACHE_SLOTS; i++)
        icon_cache_get(("icons/x/" + std::to_string(i) + ".png").c_str());
    EXPECT_EQ(icon_cache_count(), ICON_CACHE_SLOTS);
    g_files["icons/x/last.png"] = png_; /* loaded, then destroyed (LSan) */
    LogCapture log;
    EXPECT_EQ(icon_cache_get("icons/x/last.png"), nullptr);
    EXPECT_TRUE(log.has("icon_cache: cache full, cannot store 'icons/x/last.png'"));
}

TEST_F(IconCache, BuildPath) {
    char buf[64];
    icon_cache_build_path(buf, sizeof(buf), "potions", "", "heal");
    EXPECT_STREQ(buf, "icons/potions/heal.png");
    icon_cache_build_path(buf, sizeof(buf), "weapons", "axes", "x");
    EXPECT_STREQ(buf, "icons/weapons/axes/x.png");
    icon_cache_build_path(buf, sizeof(buf), "potions", nullptr, "heal");
    EXPECT_STREQ(buf, "icons/potions/heal.png");
    std::strcpy(buf, "keep");
    icon_cache_build_path(buf, 0, "a", "b", "c");
    EXPECT_STREQ(buf, "keep");
    icon_cache_build_path(nullptr, 10, "a", "b", "c");
    icon_cache_build_path(buf, 12, "potions", "", "heal");
    EXPECT_STREQ(buf, "icons/potio");
}

TEST_F(IconCache, EvictionKeepsCollidingPathsFindable) {
    /* Three paths sharing a home slot: stored there, then after it. */
    std::map<unsigned, std::vector<std::string>> by_home;
    std::vector<std::string> same;
    for (int i = 0; same.empty(); i++) {
        std::string p = "icons/status/e" + std::to_string(i) + ".png";
        auto &v = by_home[home_of(p)];
        v.push_back(p);
        if (v.size() == 3) same = v;
    }
    for (auto &p : same) g_files[p] = png_;
    ALLEGRO_BITMAP *b1 = icon_cache_get(same[1].c_str());
    ALLEGRO_BITMAP *b2 = icon_cache_get(same[2].c_str());
    icon_cache_get(same[0].c_str());
    icon_cache_evict(same[1].c_str());
    EXPECT_EQ(icon_cache_count(), 2);
    /* Both paths stored past the freed slot are found without a load. */
    EXPECT_EQ(icon_cache_get(same[2].c_str()), b2);
    EXPECT_NE(icon_cache_get(same[0].c_str()), nullptr);
    EXPECT_EQ(g_lookups[same[2]], 1);
    EXPECT_EQ(g_lookups[same[0]], 1);
    EXPECT_EQ(icon_cache_count(), 2);
    (void)b1;
    icon_cache_evict(same[1].c_str()); /* not cached: nothing */
    icon_cache_evict("icons/none.png");
    EXPECT_EQ(icon_cache_count(), 2);
}

} // namespace
