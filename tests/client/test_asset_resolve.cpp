/* Asset path resolution: cache before package, the type predicate, the miss
 * hook once per path, the report's sample, what "no cache" means, and paths
 * that could climb out of the trees. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_root.h"
#include "core/asset_resolve.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

class AssetResolve : public ::testing::Test {
  protected:
    void SetUp() override { asset_resolve_shutdown(); }
    void TearDown() override { asset_resolve_shutdown(); }
    static void hook(const char *rel, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(rel); }
    TempWorkdir wd_;
    std::vector<std::string> missed_;
    char buf_[512];
};

TEST_F(AssetResolve, CacheFirstThenPackageByType) {
    TempWorkdir::write("cache/npcs/a.json", "c");
    TempWorkdir::write("assets/npcs/a.json", "p");
    TempWorkdir::write("assets/npcs/b.json", "p");
    asset_resolve_init("cache");
    const struct { const char *rel; int kind; const char *expect; } cases[] = {
        {"npcs/a.json", 0, "cache/npcs/a.json"},
        {"npcs/b.json", 0, "assets/npcs/b.json"},
        {"npcs", 1, "cache/npcs"},
        {"npcs/a.json", 1, nullptr}, /* a regular file is no directory */
        {"npcs/b.json", 2, "assets/npcs/b.json"},
    };
    for (const auto &c : cases) {
        const char *got = c.kind == 0   ? asset_resolve(c.rel, buf_, sizeof(buf_))
                          : c.kind == 1 ? asset_resolve_dir(c.rel, buf_, sizeof(buf_))
                                        : asset_root_hook(c.rel, buf_, sizeof(buf_));
        if (c.expect)
            EXPECT_STREQ(got, c.expect) << c.rel;
        else
            EXPECT_EQ(got, nullptr) << c.rel;
    }
    EXPECT_EQ(asset_resolve_miss_count(), 1);
    char small[12];
    EXPECT_EQ(asset_resolve("npcs/a.json", small, sizeof(small)), nullptr) << "a cut path names another file";
    EXPECT_TRUE(asset_root_has_resolver());
    EXPECT_STREQ(asset_root_resolve("npcs/a.json", buf_, sizeof(buf_)), "cache/npcs/a.json");
    EXPECT_STREQ(asset_resolve_or_raw("npcs/none.json", buf_, sizeof(buf_)), "assets/npcs/none.json");
    EXPECT_TRUE(asset_resolve_exists("npcs/b.json"));
    EXPECT_FALSE(asset_resolve_exists("npcs/none.json"));
}

TEST_F(AssetResolve, NoCacheMeansPackageOnly) {
    TempWorkdir::write("assets/x.png", "p");
    TempWorkdir::write("cache/x.png", "c");
    for (const char *dir : {"assets", ""}) {
        LogCapture log;
        asset_resolve_init(dir);
        EXPECT_TRUE(log.has("asset_resolve: cache='(none)' package='assets'"));
        EXPECT_STREQ(asset_resolve("x.png", buf_, sizeof(buf_)), "assets/x.png");
    }
}

TEST_F(AssetResolve, MissHookOncePerPathAndReportSample) {
    asset_resolve_init("cache");
    asset_resolve_set_miss_hook(hook, &missed_);
    EXPECT_EQ(asset_resolve("gone.png", buf_, sizeof(buf_)), nullptr);
    EXPECT_EQ(asset_resolve("gone.png", buf_, sizeof(buf_)), nullptr);
    EXPECT_EQ(missed_, std::vector<std::string>{"gone.png"});
    asset_resolve_forget_miss("gone.png");
    asset_resolve("gone.png", buf_, sizeof(buf_));
    EXPECT_EQ(missed_.size(), 2u) << "a forgotten path reaches the hook again";

    asset_resolve_shutdown();
    asset_resolve_init("cache");
    for (int i = 0; i < 9; i++) asset_resolve(("m" + std::to_string(i)).c_str(), buf_, sizeof(buf_));
    LogCapture log;
    asset_resolve_report();
    EXPECT_TRUE(log.has("asset_resolve: 9 resolve(s) — 0 from cache, 0 from package, 9 missing"));
    EXPECT_TRUE(log.has("asset_resolve: missing 'm7'"));
    EXPECT_FALSE(log.has("asset_resolve: missing 'm8'"));
    EXPECT_EQ(log.messages().back(), "asset_resolve: ... and 1 more missing");
}

TEST_F(AssetResolve, UnsafePathsMissWithoutTouchingDisk) {
    /* Files where each unsafe path would land if it were joined and stat'ed. */
    TempWorkdir::write("x", "outside");
    TempWorkdir::write("b", "outside");
    TempWorkdir::write("assets/a/keep", "p");
    TempWorkdir::write("cache/a/keep", "c");
    asset_resolve_init("cache");
    asset_resolve_set_miss_hook(hook, &missed_);
    LogCapture log;
    for (const char *rel : {"../x", "/etc/passwd", "a/../../b"}) {
        for (int twice = 0; twice < 2; twice++) {
            EXPECT_EQ(asset_resolve(rel, buf_, sizeof(buf_)), nullptr) << rel;
            EXPECT_EQ(asset_root_hook(rel, buf_, sizeof(buf_)), nullptr) << rel;
            EXPECT_EQ(asset_resolve_or_raw(rel, buf_, sizeof(buf_)), nullptr) << rel;
        }
        EXPECT_EQ(log.count(std::string("asset_resolve: unsafe path '") + rel + "' refused"), 1u) << rel;
    }
    EXPECT_TRUE(missed_.empty());
    EXPECT_EQ(asset_resolve_miss_count(), 18);
}

TEST_F(AssetResolve, GenerationAndProbe) {
    EXPECT_EQ(asset_resolve_generation(), 1);
    asset_resolve_bump_generation();
    EXPECT_EQ(asset_resolve_generation(), 2);
    EXPECT_EQ(asset_resolve_server_may_have("x"), 1);
    asset_resolve_set_manifest_probe([](const char *rel, void *) { return rel[0] == 'k' ? 1 : 0; }, nullptr);
    EXPECT_EQ(asset_resolve_server_may_have("kept"), 1);
    EXPECT_EQ(asset_resolve_server_may_have("lost"), 0);
    EXPECT_EQ(asset_resolve_server_may_have(""), 1);
}

} // namespace
