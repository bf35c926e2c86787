/* The client program started from a folder that holds none of its files:
 * it finds its packaged tree (font, language file, intro, pictures) beside
 * itself, keeps the player's own files in the folder it was started from,
 * and saves the window's place as it had it. In-process under Xvfb against
 * the stand-in. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <cjson/cJSON.h>

#include "asset_root.h"
#include "flow_fixture.h"
#include "gl_leak_rules.h"
#include "log_capture.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

int json_int(const std::string &text, const char *key) {
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, key);
    const int out = cJSON_IsNumber(v) ? v->valueint : -99999;
    cJSON_Delete(root);
    return out;
}

TEST_F(FlowTest, StartedFromAnotherFolderItFindsItsOwnFilesAndKeepsItsPlace) {
    NoLeakCheck no_leak_check;
    /* nothing of the program's own beside the working directory */
    fs::remove_all("assets");
    ASSERT_TRUE(srv.start(0, assets, data));
    roll_account(srv.port(), "wanderer", "roaming1");
    write_config(srv.port(), ", \"screen_w\": 1024, \"screen_h\": 640, \"screen_x\": 96, \"screen_y\": 72");
    remember_login("wanderer");

    LogCapture log(6);
    bool in_world = false;
    flow_test::run_driven([&in_world](Driver &d) { in_world = flow_test::log_in(d, "roaming1", 2); });
    ASSERT_TRUE(in_world) << flow_test::log_tail(log);
    asset_root_set_package_dir(nullptr);

    /* the tree beside the program: the source tree the test program was
     * built below, three folders up */
    const std::string tree = (fs::canonical(VASKORO_SOURCE_DIR) / "assets").string();
    EXPECT_TRUE(log.contains("packaged assets: " + tree + " (beside the program)")) << flow_test::log_tail(log);
    EXPECT_TRUE(log.contains("loc: loaded")) << "the language file";
    EXPECT_FALSE(log.contains("using builtin font")) << flow_test::log_tail(log);
    EXPECT_FALSE(log.contains("login_screen: " + tree + "/images/login_screen.png not found"));
    /* what the stand-in serves is what the program ships: nothing to fetch */
    EXPECT_TRUE(log.contains("valid in package, 0 to download")) << flow_test::log_tail(log);
    /* the player's own files stay where the program was started */
    EXPECT_TRUE(fs::exists("config/client.json"));
    EXPECT_TRUE(fs::exists("config/last_login.txt"));
    EXPECT_FALSE(fs::exists("assets"));
    /* the window was where the settings put it, and that is what is saved */
    const std::string saved = TempWorkdir::read("config/client.json");
    EXPECT_EQ(json_int(saved, "screen_x"), 96) << saved;
    EXPECT_EQ(json_int(saved, "screen_y"), 72) << saved;
}

} // namespace
