/* Music and map edits as a player meets them: the client program in-process
 * under Xvfb against the stand-in (its own copy of the sample tree, the
 * spawn moved just north of the wall's end). The track of the fields plays
 * once it has been fetched; a click walks the player across the music
 * border east of the wall, and the eastern track, which the client does not
 * hold yet, is fetched and crossfaded to when it lands. Then a moderator
 * bot edits the chunk the player stands on, and the picture of the edited
 * tiles is written as map_edit.png beside the other client screens. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client_world.h"
#include "flow_fixture.h"
#include "game_bot.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "map_edit_wire.h"
#include "screen_grab.h"
#include "vaskoro/n_clipboard.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
namespace fs = std::filesystem;

const fs::path g_start_dir = fs::current_path();
const char *const kFields = "musics/valdor_fields.ogg";
const char *const kEast = "musics/valdor_east.ogg";

class WorldMusicEdit : public FlowTest {
  protected:
    fs::path served() const { return wd.path() / "served-assets"; }
    void SetUp() override {
        FlowTest::SetUp();
        fs::copy(assets, served(), fs::copy_options::recursive);
        assets = served().string();
        /* the spawn at world tile (54, 34): four steps west of the border, north of the wall */
        const fs::path meta = served() / "maps/world_valdor/map.json";
        std::ifstream in(meta);
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = json.find("\"default_spawn\"");
        ASSERT_NE(at, std::string::npos);
        const std::string moved = R"({"cx": 1, "cy": 1, "facing": "e", "tile_x": 22, "tile_y": 2})";
        json = json.substr(0, at) +
               std::regex_replace(json.substr(at), std::regex(R"(\{[^}]*\})"), moved, std::regex_constants::format_first_only);
        std::ofstream(meta, std::ios::trunc) << json;
    }
};

/* The moderator's edit of chunk (1, 1) around world tile (60, 37): a stone
 * patch, a raised tile, a blocked one, a door and a torch. */
std::vector<MapEditOp> the_edit() {
    using namespace edit_test;
    std::vector<MapEditOp> ops;
    for (int y = 4; y <= 6; y++)
        for (int x = 27; x <= 29; x++) ops.push_back(tile_op(EDIT_OP_SET_GROUND, x, y, 2));
    ops.push_back(tile_op(EDIT_OP_SET_HEIGHT, 28, 5, 3));
    ops.push_back(tile_op(EDIT_OP_SET_COLLISION, 29, 6, 1));
    ops.push_back(door(27, 6));
    ops.push_back(add_emitter(29, 4, "torch", 50));
    return ops;
}

struct Outcome {
    std::string reached;
    ScreenGrab before, after;
    std::vector<int> edit_result;
};

void play(Driver &d, int port, const LogCapture &log, Outcome &run) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU)) return;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN)) return;
    d.type("lute-pass");
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_WORLD)) return;
    run.reached = "world";
    if (!log.wait_for("world ready ")) return;
    /* the fields' track was not held either: it plays once fetched */
    if (!log.wait_for(std::string("music: playing '") + kFields + "' (loop=1)")) return;
    run.reached = "first track";
    d.click(800, 440); /* about five tiles east, across the border */
    if (!log.wait_for(std::string("music: crossfade '") + kFields + "' -> '" + kEast + "'")) return;
    run.reached = "crossfade";
    /* the walk ends, the view settles on the player */
    if (!log.wait_for("click-to-move: arrived at") || !Driver::wait_frames(60)) return;
    run.before.take();

    GameBot mason;
    if (!mason.connect(port)) return;
    mason.send(MSG_HELLO, {79, 0});
    mason.send(MSG_LOGIN, {}, {"mason", "trowel-pass"});
    if (mason.wait_for(MSG_LOGIN_ACK).type != MSG_LOGIN_ACK) return;
    mason.send_raw(edit_test::map_edit_wire("world_valdor", 1, 1, the_edit()));
    run.edit_result = mason.wait_for(MSG_MOD_ACTION_ACK).ints;
    mason.send(MSG_DISCONNECT);
    if (!log.wait_for("applied edit_ack: chunk (1,1) rev=2, 13 ops")) return;
    if (!Driver::wait_frames(3)) return; /* frames with the edit drawn */
    run.after.take();
    run.reached = "done";
}

TEST_F(WorldMusicEdit, CrossingTheBorderFetchesAndCrossfadesAndAModeratorsEditIsDrawn) {
    NoLeakCheck no_leak_check;
    ASSERT_TRUE(srv.start(0, assets, data, {"--moderator", "mason"}));
    roll_account(srv.port(), "minstrel", "lute-pass");
    roll_account(srv.port(), "mason", "trowel-pass");
    fs::copy(fs::path(VASKORO_SOURCE_DIR) / "assets/images", "assets/images", fs::copy_options::recursive);
    write_config(srv.port(), ", \"screen_w\": 1280, \"screen_h\": 720, \"world_ready_settle_ms\": 300");
    TempWorkdir::write("config/last_login.txt", "minstrel\n");

    LogCapture log(6);
    Outcome run;
    Driver drv;
    const int port = srv.port();
    drv.start([&](Driver &d) {
        play(d, port, log, run);
        d.close_window();
    });
    char arg0[] = "vaskoro-client";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(client_run(1, argv, drv.source()), 0);
    drv.join();
    n_clipboard_destroy();
    const std::string text = log.text();
    ASSERT_EQ(run.reached, "done") << text.substr(text.size() > 8000 ? text.size() - 8000 : 0);

    /* the eastern track: asked for while the fields' kept playing, fetched, then crossfaded to */
    const size_t waiting = text.find(std::string("music: '") + kEast +
                                     "' not available yet — keeping current, will crossfade when it arrives");
    const size_t landed = text.find(std::string("cached: ") + kEast);
    const size_t fade = text.find(std::string("music: crossfade '") + kFields + "' -> '" + kEast + "'");
    ASSERT_NE(waiting, std::string::npos);
    ASSERT_NE(landed, std::string::npos);
    EXPECT_LT(waiting, landed);
    EXPECT_LT(landed, fade);

    EXPECT_EQ(run.edit_result, std::vector<int>{1});
    /* the edited tiles changed the picture */
    ASSERT_TRUE(run.before.crop(1280, 720));
    ASSERT_TRUE(run.after.crop(1280, 720));
    size_t changed = 0;
    for (size_t i = 0; i < run.after.rgb.size(); i++) changed += run.after.rgb[i] != run.before.rgb[i];
    EXPECT_GT(changed, 2000u) << "the stone patch, the raised tile, the door and the torch show";
    const fs::path dir = g_start_dir / "pictures" / "client_screens";
    fs::create_directories(dir);
    EXPECT_GT(run.after.distinct_colours(), 16u);
    EXPECT_TRUE(run.after.save_png((dir / "map_edit.png").string()));
    std::printf("map edit picture written to %s\n", (dir / "map_edit.png").string().c_str());
}

} // namespace
