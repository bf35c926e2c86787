/* Copy and paste without the X11 clipboard service: the display's own
 * clipboard carries CLIPBOARD and the toolkit neither publishes nor pastes
 * PRIMARY (Allegro's own copy may fill it too; that is Allegro's). Allegro runs on a
 * private Xvfb, but the service finds no DISPLAY when it first looks, so
 * it stays off; xclip (given the display) shows what other programs see.
 * One test: Allegro binds to the X server it starts with. */
#include "clipboard_fixture.h"
// clang-format off
#include "event_fixture.h"
#include "gl_leak_rules.h"
// clang-format on

using namespace gui_test;
using namespace clip_test;

namespace {

class NoService : public EventTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb (package xvfb) could not start";
        EventTest::SetUp();
        n_gui_set_clip_routes(nullptr, nullptr);
        {
            [[maybe_unused]] NoLeakCheck off;
            display = al_create_display(320, 240);
        }
        ASSERT_NE(display, nullptr);
        n_gui_set_display(ctx, display);
        unsetenv("DISPLAY");
        ASSERT_EQ(n_clipboard_available(), 0);
    }
    void TearDown() override {
        EventTest::TearDown();
        [[maybe_unused]] NoLeakCheck off;
        if (display) al_destroy_display(display);
        end_allegro_system();
    }
    std::string xclip_out(const char *sel) {
        return run("DISPLAY=" + x.display() + " timeout 60 xclip -o -selection " + sel + " 2>/dev/null");
    }
    XvfbServer x;
    ALLEGRO_DISPLAY *display = nullptr;
};

TEST_F(NoService, TheDisplaysClipboardCarriesCopiesAndPrimaryDoesNothing) {
    if (!have_xclip()) GTEST_SKIP() << "xclip (scripts/install-deps) is not installed";
    int win = n_gui_add_window(ctx, "fallback", 50, 50, 400, 200);
    int entry = n_gui_add_textarea(ctx, win, 10, 10, 300, 24, 0, 64, nullptr, nullptr);
    n_gui_set_focus(ctx, entry);
    type("via allegro");
    send(key_down(ALLEGRO_KEY_LCTRL));
    send(key_char(ALLEGRO_KEY_A, 1, ALLEGRO_KEYMOD_CTRL));
    EXPECT_EQ(xclip_out("primary"), "") << "Ctrl+A publishes no PRIMARY without the service";
    send(key_char(ALLEGRO_KEY_C, 3, ALLEGRO_KEYMOD_CTRL));
    send(key_up(ALLEGRO_KEY_LCTRL));
    EXPECT_EQ(xclip_out("clipboard"), "via allegro");
    send(key_char(ALLEGRO_KEY_END));
    send(key_down(ALLEGRO_KEY_LCTRL));
    send(key_char(ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL));
    send(key_up(ALLEGRO_KEY_LCTRL));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, entry), "via allegrovia allegro");
    send(down(300, 300, 3));
    send(up(300, 300, 3));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, entry), "via allegrovia allegro") << "a middle press pastes nothing";
}

}  // namespace
