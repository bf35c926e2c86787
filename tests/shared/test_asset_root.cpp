/* Asset paths from outside and the asset root: the one path validator, the
 * packaged-tree default, and directory loading through a resolver that
 * keeps the client's contract (cache copy, else packaged copy, else none). */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asset_path.h"
#include "asset_root.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

TEST(AssetPath, Validator) {
    struct Case {
        std::string path;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"a.png", true},
        {"maps/w/map.json", true},
        {"a/..b/c..", true},
        {"./a", true},
        {std::string(511, 'x'), true},
        {"", false},
        {std::string(512, 'x'), false},
        {"../x", false},
        {"/etc/x", false},
        {"a/../../b", false},
        {"a/..", false},
        {"..", false},
        {"a\\b", false},
        {"a\nb", false},
        {"a\x7f", false},
        {"tab\there", false},
    };
    for (const Case &c : cases) EXPECT_EQ(asset_path_is_safe(c.path.c_str()), c.safe ? 1 : 0) << c.path;
    EXPECT_EQ(asset_path_is_safe(nullptr), 0);
}

/* The client's resolver contract over a cache directory set by the test. */
std::string g_cache_dir;
std::vector<std::string> g_loaded_dirs;

const char *cache_first_resolver(const char *rel, char *buf, size_t buf_sz) {
    if (!rel || !rel[0] || !buf || buf_sz == 0) return nullptr;
    struct stat st;
    snprintf(buf, buf_sz, "%s/%s", g_cache_dir.c_str(), rel);
    if (stat(buf, &st) == 0) return buf;
    snprintf(buf, buf_sz, "assets/%s", rel);
    if (stat(buf, &st) == 0) return buf;
    return nullptr;
}

/* Counts the files of a directory, remembering where it was run. */
int count_loader(const char *dir) {
    g_loaded_dirs.push_back(dir);
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
        n++;
    return n;
}

struct AssetRoot : ::testing::Test {
    TempWorkdir wd;
    void SetUp() override {
        g_loaded_dirs.clear();
        g_cache_dir = "cache";
        asset_root_set_resolver(nullptr);
        TempWorkdir::write("assets/weapons/a.json", "{}");
        TempWorkdir::write("assets/weapons/b.json", "{}");
    }
    void TearDown() override { asset_root_set_resolver(nullptr); }
};

TEST_F(AssetRoot, WithoutResolverThePackagedTree) {
    char buf[64];
    EXPECT_EQ(asset_root_has_resolver(), 0);
    EXPECT_STREQ(asset_root_resolve("musics/music_index.json", buf, sizeof(buf)), "assets/musics/music_index.json");
    EXPECT_EQ(asset_root_resolve("x", nullptr, 10), nullptr);
    EXPECT_EQ(asset_root_resolve("x", buf, 0), nullptr);
    EXPECT_EQ(asset_root_resolve(nullptr, buf, sizeof(buf)), nullptr);
    EXPECT_EQ(asset_root_load_dir("weapons", count_loader), 2);
    EXPECT_EQ(g_loaded_dirs, std::vector<std::string>{"assets/weapons"});
    EXPECT_EQ(asset_root_load_dir("", count_loader), 0);
    EXPECT_EQ(asset_root_load_dir("weapons", nullptr), 0);
}

TEST_F(AssetRoot, EmptyCacheFallsBackToThePackagedTree) {
    std::filesystem::create_directories("cache/weapons");
    asset_root_set_resolver(cache_first_resolver);
    EXPECT_EQ(asset_root_has_resolver(), 1);
    EXPECT_EQ(asset_root_load_dir("weapons", count_loader), 2);
    EXPECT_EQ(g_loaded_dirs, (std::vector<std::string>{"cache/weapons", "assets/weapons"}));
}

TEST_F(AssetRoot, ResolverGivingThePackagedTreeRunsTheLoaderOnce) {
    asset_root_set_resolver(cache_first_resolver); /* no cache copy: resolves to assets/weapons */
    EXPECT_EQ(asset_root_load_dir("weapons", count_loader), 2);
    EXPECT_EQ(g_loaded_dirs, std::vector<std::string>{"assets/weapons"});
    /* A miss in both trees still tries the packaged path once. */
    g_loaded_dirs.clear();
    EXPECT_EQ(asset_root_load_dir("spells", count_loader), 0);
    EXPECT_EQ(g_loaded_dirs, std::vector<std::string>{"assets/spells"});
}

TEST_F(AssetRoot, UnsafePathsResolveToNothing) {
    LogCapture log;
    asset_root_set_resolver(cache_first_resolver);
    char buf[256];
    for (const char *rel : {"../x", "/etc/passwd", "a/../../b", "a\\b"}) {
        EXPECT_EQ(asset_root_resolve(rel, buf, sizeof(buf)), nullptr) << rel;
        EXPECT_EQ(asset_root_load_dir(rel, count_loader), 0) << rel;
    }
    asset_root_set_resolver(nullptr);
    EXPECT_EQ(asset_root_resolve("../x", buf, sizeof(buf)), nullptr);
    EXPECT_TRUE(g_loaded_dirs.empty());
    EXPECT_TRUE(log.has("asset_root_resolve: unsafe asset path '../x' refused"));
}

} // namespace
