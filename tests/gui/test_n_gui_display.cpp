/* What needs a real display: applying a cursor request, and DPI detection
 * through the display's own sizes. The test starts its own X server (Xvfb,
 * which picks a free display number), so `make test` runs it anywhere. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gui_fixture.h"
#include "gl_leak_rules.h"

namespace {

/* An Xvfb of our own for the life of the test. */
class OwnXServer {
  public:
    bool start() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen",
                  "0", "640x480x24", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    ~OwnXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace

TEST(GuiDisplay, CursorIsAppliedAndDpiMeasuredOnARealDisplay) {
    OwnXServer x;
    ASSERT_TRUE(x.start()) << "Xvfb (package xvfb) could not start";
    ASSERT_TRUE(al_init() && al_init_font_addon() && al_init_ttf_addon());
    ALLEGRO_DISPLAY *display = al_create_display(320, 240);
    ASSERT_NE(display, nullptr);
    ALLEGRO_FONT *font = al_load_ttf_font(gui_test::FONT_PATH, 16, 0);
    ASSERT_NE(font, nullptr);
    N_GUI_CTX *ctx = n_gui_new_ctx(font);
    n_gui_set_display(ctx, display);

    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, nullptr);
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT);

    ALLEGRO_BITMAP *sprite = al_create_bitmap(8, 8);
    ALLEGRO_MOUSE_CURSOR *custom = al_create_mouse_cursor(sprite, 0, 0);
    ASSERT_NE(custom, nullptr);
    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, custom);
    ALLEGRO_MOUSE_CURSOR *in_force = nullptr;
    n_gui_get_cursor(ctx, &in_force);
    EXPECT_EQ(in_force, custom);
    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, nullptr);
    n_gui_get_cursor(ctx, &in_force);
    EXPECT_EQ(in_force, nullptr);
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT);

    EXPECT_EQ(n_gui_detect_dpi_scale(ctx, display), 1);

    n_gui_destroy_ctx(&ctx);
    al_destroy_mouse_cursor(custom);
    al_destroy_bitmap(sprite);
    al_destroy_font(font);
    al_destroy_display(display);
    al_uninstall_system();
}
