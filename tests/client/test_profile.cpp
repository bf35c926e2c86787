/* The capture mode's arguments and figures: the option table, the password
 * sources, the recorded samples, the statistics and the CSV, the variables
 * it reads and its once-only synthetic decisions. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <allegro5/allegro.h>

#include "entity/entity_draw.h"
#include "log_capture.h"
#include "capture/profile.h"
#include "render/world_buffer.h"
#include "temp_workdir.h"
#include "vaskoro/n_iso_draw.h"
#include "world/draw_tick.h"

namespace {

// The tests drive the capture mode through one shared state, g_profile, in the order the client
// needs: arguments are parsed, the sample buffer is made, recording starts, each frame is
// recorded, and the result is dumped. While a frame runs, the phase clock adds times and draw
// counts to global accumulators; recording the frame moves them into a sample and clears them.
// Parsers for passwords, frame lists and drifts are fed tables of good and bad input. The last
// test lets the real draw tick fill the accumulators, with a stub in place of the map drawing.
const char kPassVar[] = "VASKORO_TEST_PROFILE_PASS";

// Takes the list by value, so putting the program name in front leaves the caller's table as it
// was. The name fills argv[0], and what comes back is whether capture mode is on.
int parse(std::vector<const char *> args) {
    args.insert(args.begin(), "vaskoro-client");
    return profile_parse_args((int)args.size(), args.data());
}

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv(kPassVar, "s3cret-pw", 1); }
    // g_profile and the environment outlive a test, so both are put back here even when an
    // assertion ends the body early. A variable set by a test and not listed here has to be unset
    // by that test.
    void TearDown() override {
        profile_destroy();
        unsetenv(kPassVar);
        unsetenv("VASKORO_SCREENSHOT_FRAME");
        unsetenv("VASKORO_PROFILE_CAM_DRIFT_X");
        unsetenv("VASKORO_PROFILE_CAM_DRIFT_Y");
    }
};

TEST_F(ProfileTest, OptionTable) {
    struct Case {
        const char *name;
        std::vector<const char *> args;
        int enabled, frames, move, click;
        unsigned seed;
    };
    const char *pass = "env:VASKORO_TEST_PROFILE_PASS";
    // A bad value falls back to the option's default, a large one is held at its limit. The frame
    // count falls back to 600 and stops at 1000000, a walk direction of 9 becomes 2, and a click
    // offset of 0 becomes -20. "-5" is a value after --profile-clickto but reads as the next
    // option after --profile. Without --profile the count stays 0, though the other options are
    // still read.
    const std::vector<Case> cases = {
        {"defaults", {"--profile", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, 0, 42},
        {"zero is not a count", {"--profile", "0", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, 0, 42},
        {"above the cap", {"--profile", "2000000", "--profile-user", "u", "--profile-pass", pass}, 1, 1000000, -1, 0, 42},
        {"huge", {"--profile", "99999999999999999999", "--profile-user", "u", "--profile-pass", pass}, 1, 1000000, -1, 0, 42},
        {"count and host", {"127.0.0.1", "--profile", "300", "--profile-user", "u", "--profile-pass", pass}, 1, 300, -1, 0, 42},
        {"negative count is an option", {"--profile", "-5", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, 0, 42},
        {"move 9 walks 2", {"--profile", "--profile-move", "9", "--profile-user", "u", "--profile-pass", pass}, 1, 600, 2, 0, 42},
        {"move 5", {"--profile", "--profile-move", "5", "--profile-user", "u", "--profile-pass", pass}, 1, 600, 5, 0, 42},
        {"move before an option", {"--profile", "--profile-move", "--profile-user", "u", "--profile-pass", pass}, 1, 600, 2, 0, 42},
        {"trailing move", {"--profile", "--profile-user", "u", "--profile-pass", pass, "--profile-move"}, 1, 600, 2, 0, 42},
        {"clickto -5", {"--profile", "--profile-clickto", "-5", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, -5, 42},
        {"clickto 7", {"--profile", "--profile-clickto", "7", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, 7, 42},
        {"clickto 0", {"--profile", "--profile-clickto", "0", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, -20, 42},
        {"clickto before an option", {"--profile", "--profile-clickto", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, -20, 42},
        {"trailing clickto", {"--profile", "--profile-user", "u", "--profile-pass", pass, "--profile-clickto"}, 1, 600, -1, -20, 42},
        {"clickto kept in range", {"--profile", "--profile-clickto", "-99999999999", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, -100000, 42},
        {"seed", {"--profile", "--profile-seed", "7", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, 0, 7},
        {"bad seed keeps 42", {"--profile", "--profile-seed", "x", "--profile-user", "u", "--profile-pass", pass}, 1, 600, -1, 0, 42},
        {"no user", {"--profile", "--profile-pass", pass}, 0, 600, -1, 0, 42},
        {"no password", {"--profile", "--profile-user", "u"}, 0, 600, -1, 0, 42},
        {"trailing user ends the scan", {"--profile", "--profile-pass", pass, "--profile-user"}, 0, 600, -1, 0, 42},
        {"no --profile", {"--profile-user", "u", "--profile-pass", pass, "--profile-move", "3"}, 0, 0, 3, 0, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No profile_destroy runs between the cases, so each parse must also start from the
        // defaults: "seed" expects a click offset of 0 right after a case that left -100000, and
        // "bad seed keeps 42" follows one that set 7.
        EXPECT_EQ(parse(c.args), c.enabled);
        EXPECT_EQ(g_profile.enabled, c.enabled);
        EXPECT_EQ(g_profile.target_frames, c.frames);
        EXPECT_EQ(g_profile.synth_move_dir, c.move);
        EXPECT_EQ(g_profile.synth_click_dx, c.click);
        EXPECT_EQ(g_profile.seed, c.seed);
        if (c.enabled) {
            EXPECT_STREQ(g_profile.user, "u");
            EXPECT_STREQ(g_profile.pass, "s3cret-pw");
        } else {
            // Holds for each way of being disabled, also when the password itself was resolved and
            // only the user or --profile was lacking.
            EXPECT_STREQ(g_profile.pass, "") << "an unused password is not kept";
        }
    }
}

TEST_F(ProfileTest, LogLinesAndFieldCuts) {
    LogCapture log;
    // 40 characters against a field that keeps 32: the name is cut and capture still starts, and
    // the log line shows the cut name.
    std::string long_user(40, 'n');
    EXPECT_EQ(parse({"--profile", "12", "--profile-user", long_user.c_str(), "--profile-pass",
                     "env:VASKORO_TEST_PROFILE_PASS"}),
              1);
    EXPECT_EQ(strlen(g_profile.user), 32u);
    EXPECT_TRUE(log.has("profile mode enabled: N=12 user=" + std::string(32, 'n') + " seed=42"));
    EXPECT_EQ(parse({"--profile", "--profile-user", "u"}), 0);
    EXPECT_TRUE(log.has("--profile requires --profile-user and --profile-pass"));
    // Checked after both parses, so it covers the line of the accepted run as well as the refusal.
    EXPECT_FALSE(log.contains("s3cret-pw"));
}

TEST_F(ProfileTest, PasswordComesOnlyFromAVariableOrAPrivateFile) {
    TempWorkdir wd;
    // The mode is set explicitly after each write, since the one a new file gets depends on the
    // umask. 0600 and 0400 are accepted; 0640 and 0604 each add a single read bit, for the group
    // and for others, and either one is enough to refuse the file.
    TempWorkdir::write("private.txt", "file-pw\nsecond line\n");
    chmod("private.txt", 0600);
    TempWorkdir::write("crlf.txt", "crlf-pw\r\n");
    chmod("crlf.txt", 0400);
    TempWorkdir::write("shared.txt", "open-pw\n");
    chmod("shared.txt", 0640);
    TempWorkdir::write("world.txt", "open-pw\n");
    chmod("world.txt", 0604);
    // The first line alone counts: it is empty here, so the file is refused although a later line
    // has text.
    TempWorkdir::write("empty.txt", "\nlater\n");
    chmod("empty.txt", 0600);
    // The link leads to a file that is accepted under its own name, so a refusal can come only
    // from the link itself.
    std::filesystem::create_symlink("private.txt", "link.txt");
    std::string long_pw(80, 'p');
    setenv("VASKORO_TEST_LONG_PASS", long_pw.c_str(), 1);
    setenv("VASKORO_TEST_EMPTY_PASS", "", 1);
    struct Case {
        const char *spec;
        const char *pass;  /* nullptr: refused */
        const char *error; /* a fragment of the refusal */
    };
    const Case cases[] = {
        {"env:VASKORO_TEST_PROFILE_PASS", "s3cret-pw", nullptr},
        {"env:VASKORO_TEST_LONG_PASS", nullptr, nullptr}, /* cut to the field, checked below */
        {"file:private.txt", "file-pw", nullptr},
        {"file:crlf.txt", "crlf-pw", nullptr},
        {"s3cret-pw", nullptr, "takes env:NAME"},
        {"env:", nullptr, "is unset or empty"},
        {"env:VASKORO_TEST_UNSET_PASS", nullptr, "'VASKORO_TEST_UNSET_PASS' is unset or empty"},
        {"env:VASKORO_TEST_EMPTY_PASS", nullptr, "is unset or empty"},
        {"file:shared.txt", nullptr, "is open to other users (mode 640)"},
        {"file:world.txt", nullptr, "is open to other users (mode 604)"},
        {"file:empty.txt", nullptr, "holds no password"},
        {"file:missing.txt", nullptr, "cannot open 'missing.txt'"},
        {"file:link.txt", nullptr, "cannot open 'link.txt'"},
        {"file:.", nullptr, "is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        // A new capture for each case, so a line logged for an earlier source cannot satisfy or
        // spoil this one's checks.
        LogCapture log;
        int on = parse({"--profile", "--profile-user", "u", "--profile-pass", c.spec});
        // The one accepted source whose value changes: 80 characters go in and 64 are kept. The
        // table has no expected text for it, so it is checked here and skips the general checks.
        if (std::string(c.spec) == "env:VASKORO_TEST_LONG_PASS") {
            EXPECT_EQ(on, 1);
            EXPECT_EQ(std::string(g_profile.pass), std::string(64, 'p'));
            continue;
        }
        EXPECT_EQ(on, c.pass ? 1 : 0);
        if (c.pass) {
            EXPECT_STREQ(g_profile.pass, c.pass);
        }
        if (c.error) {
            EXPECT_TRUE(log.contains(c.error)) << log.text();
            // The specific reason replaces the general line about missing options; a user who did
            // give --profile-pass is not told that it is required.
            EXPECT_FALSE(log.contains("--profile requires")) << "one reason, once";
        }
        for (const char *secret : {"s3cret-pw", "file-pw", "open-pw", "crlf-pw"})
            EXPECT_FALSE(log.contains(secret)) << "the password reached the log";
    }
    // TearDown does not know these two variables, so they are removed here.
    unsetenv("VASKORO_TEST_LONG_PASS");
    unsetenv("VASKORO_TEST_EMPTY_PASS");
}

// Samples hold microseconds and the statistics give milliseconds: frame_ms(7.5) stores 7500 and
// must come back as 7.5. The other fields are zero, so the draw counts start at none.
ProfileSample frame_ms(double ms) {
    ProfileSample s{};
    s.frame_time_us = ms * 1000.0;
    return s;
}

TEST_F(ProfileTest, StatisticsInterpolateAndAverageTheSlowest) {
    ProfileStats st;
    // No samples gives 0, and st is not read after it.
    EXPECT_EQ(profile_compute_stats(nullptr, 0, &st), 0);

    std::vector<ProfileSample> one = {frame_ms(7.5)};
    // With one sample there is no neighbour to interpolate with, so each percentile and both low
    // figures are that sample.
    ASSERT_EQ(profile_compute_stats(one.data(), 1, &st), 1);
    EXPECT_EQ(st.p50_ms, 7.5);
    EXPECT_EQ(st.p95_ms, 7.5);
    EXPECT_EQ(st.p99_ms, 7.5);
    EXPECT_EQ(st.low1_ms, 7.5);
    EXPECT_EQ(st.low01_ms, 7.5);

    // 1..150 ms, out of order: (n - 1) p = 74.5, 141.55, 147.51
    std::vector<ProfileSample> many;
    // Sorted, the value at index i is i + 1 ms, so a percentile is its position plus one: p95 sits
    // at 149 x 0.95 = 141.55, between 142 and 143 ms, which gives 142.55. Filling from 150 down
    // shows that the function sorts for itself.
    for (int i = 150; i >= 1; i--) many.push_back(frame_ms(i));
    // One frame carries all the draws, so the mean is 300 / 150 = 2.
    many[3].draw_calls = 300;
    ASSERT_EQ(profile_compute_stats(many.data(), 150, &st), 1);
    EXPECT_DOUBLE_EQ(st.mean_ms, 75.5);
    EXPECT_NEAR(st.p50_ms, 75.5, 1e-9);
    EXPECT_NEAR(st.p95_ms, 142.55, 1e-9);
    EXPECT_NEAR(st.p99_ms, 148.51, 1e-9);
    EXPECT_EQ(st.max_ms, 150);
    EXPECT_EQ(st.min_ms, 1);
    // 1% of 150 frames is 1.5, rounded to 2, and the mean of 150 and 149 is 149.5. For 0.1% the
    // 0.15 would round to no frame at all, so one is kept.
    EXPECT_DOUBLE_EQ(st.low1_ms, 149.5) << "1.5 rounds up: the two slowest";
    EXPECT_DOUBLE_EQ(st.low01_ms, 150) << "0.15 gives at least one";
    EXPECT_DOUBLE_EQ(st.draws_per_frame, 2.0);
}

TEST_F(ProfileTest, RecordsFramesThenWritesTheCsvAndSummary) {
    TempWorkdir wd;
    ASSERT_EQ(parse({"--profile", "3", "--profile-user", "u", "--profile-pass", "env:VASKORO_TEST_PROFILE_PASS"}), 1);
    EXPECT_EQ(profile_record_frame(1.0), 0) << "not recording yet";
    ASSERT_EQ(profile_init_capture(), 1);
    {
        LogCapture log;
        profile_start_recording();
        EXPECT_TRUE(log.has("profile: recording started, target=3 frames"));
    }
    // Stands for draws made before recording began. The first recorded call has no earlier time to
    // measure from, so it stores no sample, but it clears the counter so that these 99 do not land
    // in sample 0.
    g_frame_draw_calls = 99;
    EXPECT_EQ(profile_record_frame(10.0), 0) << "the first call only sets the origin";
    EXPECT_EQ(g_profile.sample_count, 0);
    EXPECT_EQ(g_frame_draw_calls, 0);

    // one frame through the phase clock: 1 ms update, 2 ms world with 5 draws, ...
    profile_phase_begin(0.0);
    // Each phase lasts from the previous mark to its own end, and gets the draws made in between.
    // World runs from 1000 to 3000, so 2000 µs with 5 draws; the HUD takes the next 500 µs with 2.
    profile_phase_end(PROFILE_PHASE_UPDATE, 1000.0);
    g_frame_draw_calls += 5;
    g_phase_world_cb_us = 500;
    profile_phase_end(PROFILE_PHASE_WORLD, 3000.0);
    g_frame_draw_calls += 2;
    profile_phase_end(PROFILE_PHASE_HUD, 3500.0);
    profile_phase_end(PROFILE_PHASE_FLIP, 4000.0);
    // Frame times come from the seconds passed in, not from the phase clock: 10.004 - 10.0 gives
    // 4000 µs. The next calls give 8 and 0.5 ms.
    EXPECT_EQ(profile_record_frame(10.004), 0);
    EXPECT_EQ(g_phase_world_us, 0) << "accumulators cleared after the sample";
    EXPECT_EQ(profile_record_frame(10.012), 0);
    EXPECT_EQ(profile_record_frame(10.0125), 1) << "the third sample fills the buffer";
    // A call after the buffer is full still answers 1 and adds nothing, so the count stays at 3.
    EXPECT_EQ(profile_record_frame(10.02), 1);
    ASSERT_EQ(g_profile.sample_count, 3);
    const ProfileSample &s = g_profile.samples[0];
    // Compared with a tolerance because it is a difference of two times in seconds, which doubles
    // do not hold exactly. The phase values below are whole microseconds and compare exactly.
    EXPECT_NEAR(s.frame_time_us, 4000.0, 1e-3);
    EXPECT_EQ(s.draw_calls, 7);
    EXPECT_EQ(s.update_us, 1000.0);
    EXPECT_EQ(s.world_us, 2000.0);
    EXPECT_EQ(s.world_draws, 5);
    EXPECT_EQ(s.hud_draws, 2);
    EXPECT_EQ(s.world_cb_us, 500.0);
    // The memory figure depends on the machine, so it is only required to be positive, and the CSV
    // row below is built from the recorded value.
    EXPECT_GT(s.rss_kb, 0);

    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    LogCapture log;
    EXPECT_EQ(profile_dump_to(out), 1);
    // A memory stream's buffer and length are settled only by a flush or close, so the stream is
    // closed before the summary is read. The buffer then belongs to the caller and is freed once
    // copied.
    fclose(out);
    std::string summary(buf, len);
    free(buf);

    std::vector<std::filesystem::path> files;
    for (auto &e : std::filesystem::directory_iterator("logs")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    std::string name = "logs/" + files[0].filename().string();
    // The name carries the time of the dump, so its length and prefix are compared rather than its
    // text.
    EXPECT_EQ(name.size(), std::string("logs/client_profile_20261213_043000.csv").size());
    EXPECT_EQ(name.rfind("logs/client_profile_", 0), 0u);
    EXPECT_TRUE(log.has("profile: wrote 3 samples to " + name));
    std::ifstream csv(name);
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "frame,frame_time_us,draw_calls,rss_kb,update_us,world_us,hud_us,flip_us,world_cb_us,hud_ngui_us,"
                    "world_draws,world_cb_draws,hud_draws,hud_ngui_draws,iso_p1_us,iso_p2_us,iso_p3_us,"
                    "mr_lightmap_us,mr_objsetup_us,mr_crosschunk_us");
    int rows = 0;
    while (std::getline(csv, line)) {
        // 19 commas make 20 columns, as many as the header names.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 19) << line;
        if (rows == 0) {
            EXPECT_EQ(line, "0,4000.00,7," + std::to_string(s.rss_kb) +
                                ",1000.00,2000.00,500.00,500.00,500.00,0.00,5,0,2,0,0.00,0.00,0.00,0.00,0.00,0.00");
        }
        rows++;
    }
    EXPECT_EQ(rows, 3);

    // frame times 4, 8, 0.5 ms
    EXPECT_NE(summary.find("[profile] N=3  frame_time: mean=4.17ms p50=4.00ms p95=7.60ms p99=7.92ms max=8.00ms "
                           "min=0.50ms  1%-low=8.00ms 0.1%-low=8.00ms  draws/frame=2.3  peak_rss="),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("csv=" + name + "\n"), std::string::npos);
    // Only the first frame went through the phase clock, but the means divide by all three: update
    // is 1 ms / 3 = 0.33, and the four phases sum to 4 ms / 3 = 1.33.
    EXPECT_NE(summary.find("[profile] phase means: update=0.33ms world=0.67ms hud=0.17ms flip=0.17ms  "
                           "(sum=1.33ms vs frame=4.17ms)\n"),
              std::string::npos)
        << summary;
    // Terrain is the world time less its callbacks: (2 - 0.5) / 3 = 0.50 ms. The draws, 5 / 3, are
    // printed rounded to 2.
    EXPECT_NE(summary.find("[profile] world breakdown: terrain=0.50ms callbacks=0.17ms  draws total=2 cb=0 terrain=2\n"),
              std::string::npos)
        << summary;
    for (const char *head : {"[profile] hud breakdown:   ngui=", "[profile] iso passes:      setup=",
                             "[profile] world_other:     lightmap=", "[profile] misc:            animtile="})
        EXPECT_NE(summary.find(head), std::string::npos) << head;
    // Seven lines in all: the CSV name ends the first one, and phase means, world, HUD, iso
    // passes, world_other and misc follow.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 7);
}

TEST_F(ProfileTest, DumpWithoutSamplesWarnsAndWritesNothing) {
    TempWorkdir wd;
    ASSERT_EQ(parse({"--profile", "--profile-user", "u", "--profile-pass", "env:VASKORO_TEST_PROFILE_PASS"}), 1);
    ASSERT_EQ(profile_init_capture(), 1);
    LogCapture log;
    // The buffer exists but holds nothing. The dump must stop before it creates the logs
    // directory, not leave an empty CSV behind.
    EXPECT_EQ(profile_dump_to(stdout), 0);
    EXPECT_TRUE(log.has("profile: no samples captured"));
    EXPECT_FALSE(std::filesystem::exists("logs"));
}

TEST_F(ProfileTest, VariablesAreReadOnceAndBadEntriesSkipped) {
    struct ListCase {
        const char *text;
        std::vector<int> frames;
        const char *log; /* fragment, or nullptr for no error */
    };
    // Spaces and a trailing comma are accepted. A bad entry is skipped while the rest of the list
    // is kept, and entries are numbered from 1 in the message. Of 18 frames the first 16 stay,
    // which is all the output array can hold.
    const ListCase lists[] = {
        {"10,200", {10, 200}, nullptr},
        {" 5 , 6 ,", {5, 6}, nullptr},
        {"", {}, nullptr},
        {"1,x,-3,2", {1, 2}, "entry 2 is not a frame number"},
        {"99999999999999999999999", {}, "entry 1 is not a frame number"},
        {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         "more than 16 frames listed"},
    };
    for (const ListCase &c : lists) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        int out[PROFILE_SCREENSHOT_FRAMES_MAX];
        int n = profile_parse_frame_list(c.text, out);
        EXPECT_EQ(std::vector<int>(out, out + n), c.frames);
        if (c.log) EXPECT_TRUE(log.contains(c.log)) << log.text();
        else EXPECT_EQ(log.text(), "");
    }
    struct DriftCase {
        const char *text;
        double value;
        bool error;
    };
    // A bad drift gives 0 and one message, with no partial reading: "1,5" is not taken as 1.
    // Values that parse but are not finite, overflow a double, or are as large as 20000 are
    // refused too.
    const DriftCase drifts[] = {{"1.5", 1.5, false},   {"-0.25", -0.25, false}, {"", 0, false},
                                {"1,5", 0, true},      {"abc", 0, true},        {"nan", 0, true},
                                {"inf", 0, true},      {"1e400", 0, true},      {"20000", 0, true},
                                {" 2 ", 2, false}};
    for (const DriftCase &c : drifts) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        EXPECT_EQ(profile_parse_drift(c.text, "VASKORO_PROFILE_CAM_DRIFT_X"), c.value);
        EXPECT_EQ(log.contains("VASKORO_PROFILE_CAM_DRIFT_X: not a decimal number"), c.error);
    }

    setenv("VASKORO_SCREENSHOT_FRAME", "10,200,10", 1);
    setenv("VASKORO_PROFILE_CAM_DRIFT_X", "0.5", 1);
    profile_env_load();
    // The value changes between two loads, and the second load must leave the first one's 0.5 in
    // place.
    setenv("VASKORO_PROFILE_CAM_DRIFT_X", "3", 1);
    profile_env_load();
    // Started at -1 so that the 0.0 expected for the unset Y axis has to be written by the call.
    double dx = -1, dy = -1;
    profile_cam_drift(&dx, &dy);
    EXPECT_EQ(dx, 0.5) << "read once";
    EXPECT_EQ(dy, 0.0);
    // Each positive answer uses up one listed entry, which is what ends the inner loop. Frame 10
    // is listed twice and is therefore due twice; the order of the list does not matter, since the
    // frames are asked for in turn.
    std::vector<int> due;
    for (int f = 0; f < 300; f++)
        while (profile_screenshot_due(f)) due.push_back(f);
    EXPECT_EQ(due, (std::vector<int>{10, 10, 200})) << "one per listed entry";
}

TEST_F(ProfileTest, SyntheticMovementDecisions) {
    const char *pass = "env:VASKORO_TEST_PROFILE_PASS";
    ASSERT_EQ(parse({"--profile", "--profile-move", "4", "--profile-user", "u", "--profile-pass", pass}), 1);
    // Walking begins only after a delay of about two seconds; until then the answer is -1, no
    // direction.
    EXPECT_EQ(profile_synth_direction(1.9), -1);
    EXPECT_EQ(profile_synth_direction(2.1), 4);
    int tx = 0, ty = 0;
    EXPECT_EQ(profile_synth_click_due(5.0, 1, 1, 10.f, 10.f, &tx, &ty), 0) << "a direction wins over a click";
    profile_destroy();

    ASSERT_EQ(parse({"--profile", "--profile-clickto", "-5", "--profile-user", "u", "--profile-pass", pass}), 1);
    EXPECT_EQ(profile_synth_direction(5.0), -1);
    // These three refusals each lack one condition, and none of them may use up the single click:
    // the call with all conditions met still succeeds afterwards.
    EXPECT_EQ(profile_synth_click_due(1.5, 1, 1, 10.2f, 7.9f, &tx, &ty), 0) << "too early";
    EXPECT_EQ(profile_synth_click_due(2.5, 0, 1, 10.2f, 7.9f, &tx, &ty), 0) << "not connected";
    EXPECT_EQ(profile_synth_click_due(2.5, 1, 0, 10.2f, 7.9f, &tx, &ty), 0) << "no local entity";
    {
        LogCapture log;
        // The tile is the floor of the position plus the offset in x: floor(-0.5) - 5 = -6, where
        // cutting towards zero would give -5. In y, 7.9 gives 7.
        EXPECT_EQ(profile_synth_click_due(2.5, 1, 1, -0.5f, 7.9f, &tx, &ty), 1);
        EXPECT_TRUE(log.has("profile-clickto: MSG_MOVE_TO -> tile (-6,7) from (-0.50,7.90)"));
    }
    EXPECT_EQ(tx, -6);
    EXPECT_EQ(ty, 7);
    EXPECT_EQ(profile_synth_click_due(3.0, 1, 1, 10.f, 10.f, &tx, &ty), 0) << "once";

    // Asked before recording, this answers 0 and does not spend the one reset, which is still due
    // at 2.5 once recording has begun.
    EXPECT_EQ(profile_motion_reset_due(3.0), 0) << "only while recording";
    ASSERT_EQ(profile_init_capture(), 1);
    profile_start_recording();
    EXPECT_EQ(profile_motion_reset_due(1.0), 0);
    EXPECT_EQ(profile_motion_reset_due(2.5), 1);
    EXPECT_EQ(profile_motion_reset_due(3.0), 0);
}

} // namespace

/* A map hook standing in for the chunk draw: 3 primitives, one of them an
 * entity callback, and 250 µs of the iso engine's first pass. */
void fake_map(const N_ISO_CAMERA *, int, int, int, int, N_ISO_OBJECT *, int) {
    // The callback's draw is one of these three, not a fourth: it is counted in the frame's total
    // and again in the entity counter, which lets the tick tell callbacks from terrain.
    g_frame_draw_calls += 3;
    n_iso_pass1_us += 250.0;
    g_entity_cb_draws += 1;
    g_entity_cb_us += 40.0;
}
TEST_F(ProfileTest, DrawTickFeedsThePhasesAndDriftsTheCamera) {
    ASSERT_TRUE(al_init());
    // Memory bitmaps need no display, so the tick can draw here without a window.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *target = al_create_bitmap(320, 200);
    ASSERT_NE(target, nullptr);
    al_set_target_bitmap(target);
    setenv("VASKORO_PROFILE_CAM_DRIFT_X", "1.5", 1);
    ASSERT_EQ(parse({"--profile", "2", "--profile-user", "u", "--profile-pass", "env:VASKORO_TEST_PROFILE_PASS"}), 1);
    ASSERT_EQ(profile_init_capture(), 1);
    profile_env_load();
    profile_start_recording();
    N_ISO_CAMERA cam{};
    cam.zoom = 1.0f;
    WorldCamera wc{};
    wc.target_zoom = 1.0f;
    DrawTick dt;
    // dt is declared without values, so it is initialised before the fields this test needs are
    // set.
    draw_tick_init(&dt);
    dt.cam = &cam;
    dt.wc = &wc;
    dt.screen_w = 320;
    dt.screen_h = 200;
    dt.local_id = -1;
    dt.hooks.map = fake_map;
    draw_tick_run(&dt, 1.0, 0.016f);
    EXPECT_GT(g_phase_update_us, 0.0);
    EXPECT_GT(g_phase_world_us, 0.0);
    // At least the stub's 3, as the tick may draw more in this phase itself. The callback figures
    // come from the stub alone and are exact.
    EXPECT_GE(g_phase_world_draws, 3);
    EXPECT_EQ(g_phase_world_cb_draws, 1);
    EXPECT_EQ(g_phase_world_cb_us, 40.0);
    EXPECT_EQ(g_entity_cb_draws, 0) << "taken over by the frame's sample";
    EXPECT_EQ(g_phase_iso_p1_us, 250.0);
    EXPECT_GT(g_phase_hud_us, 0.0);
    EXPECT_GE(g_phase_flip_us, 0.0);
    // World and HUD together must account for the whole frame's count; a draw made outside both
    // would make the sums differ.
    EXPECT_EQ(g_phase_hud_draws + g_phase_world_draws, g_frame_draw_calls) << "every draw belongs to a phase";
    const float x1 = cam.x;
    draw_tick_run(&dt, 1.1, 0.016f);
    EXPECT_NE(cam.x, x1);
    profile_destroy();
    // The bitmap is still the current target, so it is released as target before it is destroyed.
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}
