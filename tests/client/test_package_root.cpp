/* The choice of the packaged tree: the settings' asset_root, the working
 * directory, the program's folder or one above it, in that order, each
 * only when it holds a tree; and the default tree when none does. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "asset_root.h"
#include "core/package_root.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

namespace fs = std::filesystem;

// Each test builds small asset trees by relative path in a scratch folder, lets
// package_root_choose pick one, and checks the result against what asset_root then reports.
class PackageRoot : public ::testing::Test {
  protected:
    // The choice outlives the call that made it, so it is reset here or the next test would start
    // with this one's folder.
    void TearDown() override { asset_root_set_package_dir(nullptr); }
    /* A tree under rel (below the scratch folder): rel/assets/locale. */
    static void tree(const std::string &rel) { fs::create_directories(rel + "/" ASSET_ROOT_DIR "/locale"); }
    TempWorkdir wd;
};

TEST_F(PackageRoot, EachPlaceOnlyWhenItHoldsATree) {
    // Kept absolute because a tree found from the program's path is expected as an absolute path,
    // while the configured and working directory ones stay relative.
    const std::string top = fs::current_path().string();
    tree("configured");
    tree("install");
    fs::create_directories("install/bin/deeper");
    fs::create_directories("empty");
    // The program's folder is install/bin/deeper, so install, which holds the tree, is two folders
    // above it; from deeper/a/b/c it is five above, and the last case expects the default.
    const std::string program = top + "/install/bin/deeper/vaskoro-client";
    const struct {
        const char *what;
        const char *configured;
        std::string program;
        bool cwd_tree;
        std::string chosen;
    } cases[] = {
        {"the settings first", "configured", program, true, "configured/assets"},
        {"a configured folder without a tree is passed over", "empty", "", true, "assets"},
        {"the working directory before the program's place", "", program, true, "assets"},
        {"two folders above the program", "", program, false, top + "/install/assets"},
        {"no program path: the default tree", "", "", false, "assets"},
        {"too far above the program", "", top + "/install/bin/deeper/a/b/c/vaskoro-client", false, "assets"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the tree an earlier case left in the working directory; otherwise the fourth case
        // would find "assets" there before reaching install.
        fs::remove_all(ASSET_ROOT_DIR);
        if (c.cwd_tree) tree(".");
        fs::create_directories(top + "/install/bin/deeper/a/b/c");
        LogCapture log(6);
        // An empty program string in the table is passed as null, meaning no known path.
        EXPECT_EQ(std::string(package_root_choose(c.configured, c.program.empty() ? nullptr : c.program.c_str())),
                  c.chosen);
        EXPECT_EQ(std::string(asset_root_package_dir()), c.chosen);
        EXPECT_TRUE(log.contains("packaged assets:"));
    }
    /* every packaged read follows the choice */
    package_root_choose("configured", nullptr);
    char buf[256];
    // Neither title.ttf nor weapons was created, so these two checks cover only how the path is
    // built.
    EXPECT_STREQ(asset_root_package_path("fonts/title.ttf", buf, sizeof buf), "configured/assets/fonts/title.ttf");
    EXPECT_STREQ(asset_root_resolve("weapons", buf, sizeof buf), "configured/assets/weapons");
}

TEST_F(PackageRoot, TheProgramPathIsTheRunningProgram) {
    char buf[1024];
    ASSERT_NE(package_root_program_path(buf, sizeof buf), nullptr);
    EXPECT_EQ(fs::path(buf), fs::canonical("/proc/self/exe"));
    // Four bytes cannot hold the program's absolute path with its terminator, so null is expected
    // rather than a cut path.
    EXPECT_EQ(package_root_program_path(buf, 4), nullptr) << "a path that does not fit is none";
}

} // namespace
