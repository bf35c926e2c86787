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

#include <cstdio>
#include <string>
#include <vector>

#include "client_world.h"
#include "flow_fixture.h"
#include "game_bot.h"
#include "gl_leak_rules.h"
#include "log_capture.h"
#include "map_edit_wire.h"

namespace {

using flow_test::Driver;
using flow_test::FlowTest;
const char *const kFields = "musics/valdor_fields.ogg";
const char *const kEast = "musics/valdor_east.ogg";

class WorldMusicEdit : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        serve_own_copy();
        /* the spawn at world tile (54, 34): four steps west of the border, north of the wall */
        move_spawn(54, 34, "e");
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
    if (!flow_test::log_in(d, "lute-pass")) return;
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
    install_images();
    write_screen_config(1280, 720);
    remember_login("minstrel");

    LogCapture log(6);
    Outcome run;
    const int port = srv.port();
    flow_test::run_driven([&](Driver &d) { play(d, port, log, run); });
    ASSERT_EQ(run.reached, "done") << flow_test::log_tail(log, 8000);
    const std::string text = log.text();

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
    flow_test::keep_picture(run.after, "map_edit.png", 1280, 720);
    std::printf("map edit picture written to %s/map_edit.png\n", flow_test::pictures_dir().c_str());
}

} // namespace
