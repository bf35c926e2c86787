/* What the in-process runs of the client program share: a private Xvfb, a
 * scratch working directory holding only what a fresh install keeps beside
 * the download cache (intro story, language file, interface font, the
 * audio driver choice), the stand-in server as a child process, and a driver thread
 * that waits for the run's phases and feeds synthetic input through an
 * event source of its own. */
#ifndef VASKORO_TEST_CLIENT_FLOW_FIXTURE_H
#define VASKORO_TEST_CLIENT_FLOW_FIXTURE_H

#include <allegro5/allegro.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixture.h"
#include "client_app.h"
#include "ui/frame_present.h"
#include "game_bot.h"
#include "log_capture.h"
#include "msg_types.h"
#include "screen_grab.h"
#include "server_process.h"
#include "synthetic_input.h"
#include "temp_workdir.h"
#include "vaskoro/n_clipboard.h"
#include "gl_leak_rules.h"
#include "xvfb.h"

namespace flow_test {

namespace fs = std::filesystem;

/* Where ctest started the suite: the pictures go beside the other suites'. */
inline const fs::path g_start_dir = fs::current_path();

/* The synthetic input source (the keys, mouse and window events of
 * SyntheticInput) and the thread that sends through it. */
class Driver : public SyntheticInput {
  public:
    ~Driver() { join(); }

    /* Runs steps on a thread of its own. */
    void start(std::function<void(Driver &)> steps) {
        th_ = std::thread([this, steps] { steps(*this); });
    }
    void join() {
        if (th_.joinable()) th_.join();
    }

    /* Every wait below is for something the run does (a phase entered, a
     * frame presented); this deadline only ends a run that went wrong, far
     * above a step's time on a machine loaded three times over its cores. */
    static constexpr int kWaitMs = 240000;

    /* True once pred holds (within ms). */
    static bool wait_until(const std::function<bool()> &pred, int ms = kWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    /* True once the run is in phase (within ms). */
    static bool wait_phase(int phase, int ms = kWaitMs) {
        return wait_until([phase] { return client_app_phase() == phase; }, ms);
    }
    /* True once the run has entered phase `times` times since the process
     * started (a retry shows the same screen again). */
    static bool wait_phase_entry(int phase, unsigned times, int ms = kWaitMs) {
        return wait_until([phase, times] { return client_app_phase_entries(phase) >= times; }, ms);
    }
    /* True once n more frames were presented: what the screen shows was
     * drawn after the call (a picture grabbed then shows the current screen). */
    static bool wait_frames(unsigned long n, int ms = kWaitMs) {
        const unsigned long target = client_frames_presented() + n;
        return wait_until([target] { return client_frames_presented() >= target; }, ms);
    }

    /* The window's close button, as a person ends a run: before the world
     * it ends the program; in the world it opens the game menu, and the
     * Enter after it picks the menu's Exit Game. */
    void close_window() {
        close_button();
        key(ALLEGRO_KEY_ENTER);
    }
    /* The close button alone. */
    void close_button() { SyntheticInput::close_window(); }

  private:
    std::thread th_;
};

/* Runs the client program in-process with args (after the program name),
 * its standard output going to stdout_path and extra_source (may be NULL)
 * feeding its event queue; returns its exit status. */
inline int run_client(std::vector<std::string> args, const std::string &stdout_path,
                      ALLEGRO_EVENT_SOURCE *extra_source = nullptr) {
    args.insert(args.begin(), "vaskoro-client");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    const int status = client_run((int)args.size(), argv.data(), extra_source);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return status;
}

/* The last n characters of what the run logged, for a failure's message. */
inline std::string log_tail(const LogCapture &log, size_t n = 6000) {
    const std::string text = log.text();
    return text.substr(text.size() > n ? text.size() - n : 0);
}

/* Whether the stand-in srv has logged the saves of account name's first n
 * logouts: once the last one is in, the account's file is a test's to
 * change. */
inline bool logout_saved(const ServerProcess &srv, const std::string &name, int n = 1) {
    const std::string text = TempWorkdir::read(srv.log_path()), line = "server: saved '" + name + "' (logout)";
    int seen = 0;
    for (size_t at = text.find(line); at != std::string::npos && seen < n; at = text.find(line, at + 1)) seen++;
    return seen >= n;
}

/* Checks a grab of a w x h window (cropped to it, more than a flat fill)
 * and saves it as name under pictures/client_screens/, beside the other
 * client screens. */
inline void keep_picture(ScreenGrab &g, const std::string &name, int w, int h) {
    const fs::path dir = g_start_dir / "pictures" / "client_screens";
    fs::create_directories(dir);
    EXPECT_TRUE(g.crop(w, h)) << name;
    EXPECT_GT(g.distinct_colours(), 16u) << name;
    EXPECT_TRUE(g.save_png((dir / name).string())) << name;
}
inline std::string pictures_dir() { return (g_start_dir / "pictures" / "client_screens").string(); }

/* The pictures a run took, each under what it shows, to be kept (checked
 * and saved) once the run is over. */
struct RunPictures {
    std::vector<std::pair<std::string, ScreenGrab>> taken;
    /* A few frames of what is shown, then its picture; false when the
     * frames never came. */
    bool take(const std::string &what) {
        if (!Driver::wait_frames(3)) return false;
        ScreenGrab g;
        g.take();
        taken.emplace_back(what, g);
        return true;
    }
};

/* One run of a flow at a display size: how far it got, what it found
 * wrong, one line a fault, and its pictures. */
struct SizeRun {
    int w = 0, h = 0;
    std::string reached;
    std::vector<std::string> faults;
    RunPictures pictures;
    std::string size() const { return std::to_string(w) + "x" + std::to_string(h); }
    /* Checks and saves each picture as <prefix>_<size>_<what>.png and says
     * where they went. */
    void keep_pictures(const std::string &prefix) {
        for (auto &[what, grab] : pictures.taken) keep_picture(grab, prefix + "_" + size() + "_" + what + ".png", w, h);
        std::string label = prefix;
        for (char &c : label)
            if (c == '_') c = '-';
        std::printf("%s pictures at %s written to %s\n", label.c_str(), size().c_str(), pictures_dir().c_str());
    }
    /* The faults, a line each: "" when there are none. */
    std::string fault_lines() const {
        std::string out;
        for (const std::string &f : faults) out += f + "\n";
        return out;
    }
};

/* The way a person comes in: Enter on the menu, the password typed on the
 * login screen (its name remembered from the last login), Enter. True once
 * the world is shown; frames > 0 waits for that many frames of the menu and
 * of the login screen before the keys. */
inline bool log_in(Driver &d, const std::string &pw, unsigned long frames = 0) {
    if (!Driver::wait_phase(CLIENT_PHASE_MENU) || (frames && !Driver::wait_frames(frames))) return false;
    d.key(ALLEGRO_KEY_ENTER);
    if (!Driver::wait_phase(CLIENT_PHASE_LOGIN) || (frames && !Driver::wait_frames(frames))) return false;
    d.type(pw);
    d.key(ALLEGRO_KEY_ENTER);
    return Driver::wait_phase(CLIENT_PHASE_WORLD);
}

/* Runs the client program in-process with steps on a driver thread of
 * their own; whatever the steps did, leave ends the run after them.
 * Expects the program's status 0. */
inline void run_driven(const std::function<void(Driver &)> &steps, const std::function<void(Driver &)> &leave) {
    Driver drv;
    drv.start([&steps, &leave](Driver &d) {
        steps(d);
        leave(d);
    });
    char arg0[] = "vaskoro-client";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(client_run(1, argv, drv.source()), 0);
    drv.join();
    /* the clipboard's serving thread must not outlive this test's X server */
    n_clipboard_destroy();
}

/* The same, the window closed after the steps (by its close button and
 * the game menu's Exit Game in the world). */
inline void run_driven(const std::function<void(Driver &)> &steps) {
    run_driven(steps, [](Driver &d) { d.close_window(); });
}

class FlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        setenv("ALSOFT_DRIVERS", "null", 1);
        const fs::path src = VASKORO_SOURCE_DIR;
        fs::copy_file(src / "allegro5.cfg", "allegro5.cfg");
        fs::create_directories("assets");
        fs::copy(src / "assets/intro", "assets/intro", fs::copy_options::recursive);
        fs::copy(src / "assets/locale", "assets/locale", fs::copy_options::recursive);
        /* the interface font, linked into the tree by scripts/install-deps */
        fs::create_directories("assets/fonts");
        fs::create_symlink(fs::canonical(src / "assets/fonts/title.ttf"), "assets/fonts/title.ttf");
        assets = (src / "assets").string();
        data = (wd.path() / "server-data").string();
        /* the program's Allegro talks to this test's X server: one an
         * earlier test of the process started (without a display, or on
         * another server) goes first, as this test's goes in its end */
        if (al_is_system_installed()) end_allegro_system();
        ASSERT_TRUE(al_init());
        /* the program's own stops (the world's exit) get a test's time on
         * a loaded machine before they count as stuck, as this fixture's does */
        audio_stop_set_deadline(audio_test::kTestStopDeadlineMs);
    }

    /* Allegro lets go of the X server before it stops; the sound ends
     * first, as the program's entry ends it, for a run that left at the
     * menu (the world's exit has already stopped it). A stop found stuck
     * ends the process there: the stand-in goes before it, as it would
     * otherwise be left running (the X server goes with the process). */
    void TearDown() override {
        srv.kill_now();
        audio_test::stop_audio();
        audio_stop_set_deadline(0);
        end_allegro_system();
    }

    /* The settings file pointing the client at the stand-in. */
    void write_config(int port, const std::string &extra = "") {
        TempWorkdir::write("config/client.json", "{\"server_host\": \"127.0.0.1\", \"server_port\": " +
                                                     std::to_string(port) + extra + "}");
    }

    /* The settings for a run at w x h, the world shown once its assets
     * have settled for 300 ms; extra adds settings (", \"key\": value"). */
    void write_screen_config(int w, int h, const std::string &extra = "") {
        write_config(srv.port(), ", \"screen_w\": " + std::to_string(w) + ", \"screen_h\": " + std::to_string(h) +
                                     ", \"world_ready_settle_ms\": 300" + extra);
    }

    /* A player ready to log in: the stand-in started on the sample world,
     * account name (password pw) rolled and offered by the login screen,
     * the pictures installed and the settings for a run at w x h (extra
     * as above). Call under ASSERT_NO_FATAL_FAILURE. */
    void ready_player(const std::string &name, const std::string &pw, int w, int h, const std::string &extra = "") {
        ASSERT_TRUE(srv.start(0, assets, data));
        roll_account(srv.port(), name, pw);
        install_images();
        write_screen_config(w, h, extra);
        remember_login(name);
    }

    /* The name the login screen offers, as a previous login left it. */
    static void remember_login(const std::string &name) { TempWorkdir::write("config/last_login.txt", name + "\n"); }

    /* An account made and rolled beforehand, so a run goes from the login
     * straight into the world. */
    static void roll_account(int port, const std::string &name, const std::string &pw) {
        ASSERT_TRUE(bot_create_rolled_account(port, name, pw));
    }

    /* The stand-in started with two rolled accounts, "knight", whom the
     * client logs in as (pen-knight) on a 1280 x 800 screen, and "bard"
     * (pen-bard) for a bot: a run of two players. Call under
     * ASSERT_NO_FATAL_FAILURE. */
    void start_knight_and_bard() {
        ASSERT_TRUE(srv.start(0, assets, data));
        roll_account(srv.port(), "knight", "pen-knight");
        roll_account(srv.port(), "bard", "pen-bard");
        install_images();
        write_screen_config(1280, 800);
        remember_login("knight");
    }

    /* An account whose new character entered the world once and left, so
     * the stand-in saved it: a test may then change its file
     * (edit_saved_character) before the client logs in. Call under
     * ASSERT_NO_FATAL_FAILURE. */
    void save_new_character(const std::string &name, const std::string &pw) {
        ASSERT_TRUE(bot_create_account(srv.port(), name, pw));
        GameBot bot;
        ASSERT_GE(bot_enter_world(bot, srv.port(), name, pw, true), 0);
        ASSERT_GE(bot.wait_for(MSG_INVENTORY_SYNC).type, 0);
        bot.send(MSG_DISCONNECT);
        ASSERT_TRUE(bot.wait_closed());
    }

    /* The stand-in's saved file of account name once it holds text (it
     * writes the file after a logout); "" when it never does. */
    std::string saved_account(const std::string &name, const std::string &text) const {
        const fs::path file = fs::path(data) / "accounts" / (name + ".json");
        std::string saved;
        const bool ok = Driver::wait_until([&] {
            std::ifstream in(file);
            saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return saved.find(text) != std::string::npos;
        });
        return ok ? saved : std::string();
    }

    /* The last n characters the stand-in logged, for a failure's message:
     * why it ended a session the client lost shows there. */
    std::string server_log_tail(size_t n = 3000) const {
        std::ifstream in(srv.log_path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.substr(text.size() > n ? text.size() - n : 0);
    }

    /* What an installed client has beside the cache: its pictures. */
    static void install_images() {
        fs::copy(fs::path(VASKORO_SOURCE_DIR) / "assets/images", "assets/images", fs::copy_options::recursive);
    }

    /* The stand-in's own asset tree, a copy of the sample one, so a test
     * can take a file away from it or move the map's spawn. */
    fs::path served() const { return wd.path() / "served-assets"; }
    void serve_own_copy() {
        fs::copy(assets, served(), fs::copy_options::recursive);
        assets = served().string();
    }

    /* The served map's spawn on world tile (wx, wy), facing facing. */
    void move_spawn(int wx, int wy, const char *facing) {
        const fs::path meta = served() / "maps/world_valdor/map.json";
        std::ifstream in(meta);
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = json.find("\"default_spawn\"");
        ASSERT_NE(at, std::string::npos);
        const std::string moved = "{\"cx\": " + std::to_string(wx / 32) + ", \"cy\": " + std::to_string(wy / 32) +
                                  ", \"facing\": \"" + facing + "\", \"tile_x\": " + std::to_string(wx % 32) +
                                  ", \"tile_y\": " + std::to_string(wy % 32) + "}";
        json = json.substr(0, at) + std::regex_replace(json.substr(at), std::regex(R"(\{[^}]*\})"), moved,
                                                       std::regex_constants::format_first_only);
        std::ofstream(meta, std::ios::trunc) << json;
    }

    XvfbServer xvfb{"1280x800x24"};
    TempWorkdir wd;
    std::string assets, data;
    ServerProcess srv;
};

} // namespace flow_test

#endif
