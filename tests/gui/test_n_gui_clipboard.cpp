/* The GUI's copy and paste through the X11 clipboard under a private Xvfb
 * with a real display, xclip as the other program: entry copies and pastes
 * (filtered), PRIMARY from selections, Ctrl+A and a markdown word double
 * click, the middle-button paste, markdown copies, a copy that outlives the
 * context that made it; and the resize cursors over a divider and a column
 * edge. One test: Allegro binds to the X server it starts with. */
#include "clipboard_fixture.h"
// clang-format off
#include "event_fixture.h"
#include "gl_leak_rules.h"
// clang-format on

using namespace gui_test;
using namespace clip_test;

namespace {

class GuiClipboard : public EventTest {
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
        n_gui_set_display_size(ctx, 800, 600);
    }
    void TearDown() override {
        EventTest::TearDown();
        n_clipboard_destroy();
        [[maybe_unused]] NoLeakCheck off;
        if (display) al_destroy_display(display);
        /* Allegro's X connection must close before the server stops, or
         * its background thread ends the process. */
        end_allegro_system();
    }
    void ctrl(int keycode, int unichar) {
        send(key_down(ALLEGRO_KEY_LCTRL));
        send(key_char(keycode, unichar, ALLEGRO_KEYMOD_CTRL));
        send(key_up(ALLEGRO_KEY_LCTRL));
    }
    std::string xclip_out(const char *sel) { return run(std::string("timeout 60 xclip -o -selection ") + sel); }
    XvfbServer x;
    ALLEGRO_DISPLAY *display = nullptr;
};

TEST_F(GuiClipboard, CopyPastePrimaryAndCursorsOnARealDisplay) {
    if (!have_xclip()) GTEST_SKIP() << "xclip (scripts/install-deps) is not installed";
    int win = n_gui_add_window(ctx, "clip", 50, 50, 600, 400);
    float T = _titlebar_height(n_gui_get_window(ctx, win));
    int entry = n_gui_add_textarea(ctx, win, 10, 10, 300, 24, 0, 64, nullptr, nullptr);
    n_gui_set_focus(ctx, entry);
    type("copy me");

    /* Ctrl+A publishes PRIMARY, Ctrl+C fills CLIPBOARD. */
    ctrl(ALLEGRO_KEY_A, 1);
    EXPECT_EQ(xclip_out("primary"), "copy me");
    ctrl(ALLEGRO_KEY_C, 3);
    EXPECT_EQ(xclip_out("clipboard"), "copy me");

    /* A clipboard set by xclip pastes, filtered for a single line. */
    xclip_offer("clipboard", "pa\r\nste\x01");
    send(key_char(ALLEGRO_KEY_END));
    ctrl(ALLEGRO_KEY_V, 22);
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, entry), "copy mepaste");

    /* A Shift-extended selection publishes PRIMARY. */
    send(key_down(ALLEGRO_KEY_LSHIFT));
    for (int i = 0; i < 5; i++) send(key_char(ALLEGRO_KEY_LEFT, 0, ALLEGRO_KEYMOD_SHIFT));
    send(key_up(ALLEGRO_KEY_LSHIFT));
    EXPECT_EQ(xclip_out("primary"), "paste");

    /* A middle press pastes PRIMARY into the focused entry. */
    xclip_offer("primary", "!");
    send(key_char(ALLEGRO_KEY_END));
    send(down(700, 550, 3));
    send(up(700, 550, 3));
    EXPECT_STREQ(n_gui_textarea_get_text(ctx, entry), "copy mepaste!");

    /* Markdown: a word double click publishes PRIMARY, a copy reaches xclip. */
    int md = n_gui_add_markdownview(ctx, win, 10, 60, 400, 100, nullptr);
    n_gui_markdownview_set_text(ctx, md, "hello world");
    draw();
    float pad = ctx->style.textarea_padding;
    int mx = (int)(50 + 10 + pad + 8), my = (int)(50 + T + 60 + pad + 6);
    click(mx, my);
    g_now += 0.1;
    click(mx, my);
    EXPECT_EQ(xclip_out("primary"), "hello");
    n_gui_markdownview_select_all(ctx, md);
    EXPECT_EQ(n_gui_markdownview_copy(ctx, md), 1);
    EXPECT_EQ(xclip_out("clipboard"), "hello world");

    /* What one context copied outlives another context. */
    N_GUI_CTX *other = n_gui_new_ctx(gui_test::font());
    int ow = n_gui_add_window(other, "other", 0, 0, 200, 100);
    int oe = n_gui_add_textarea(other, ow, 0, 0, 100, 20, 0, 32, nullptr, nullptr);
    n_gui_textarea_set_text(other, oe, "kept");
    n_gui_set_display(other, display);
    n_gui_set_focus(other, oe);
    n_gui_process_event(other, key_down(ALLEGRO_KEY_LCTRL));
    n_gui_process_event(other, key_char(ALLEGRO_KEY_A, 1, ALLEGRO_KEYMOD_CTRL));
    n_gui_process_event(other, key_char(ALLEGRO_KEY_C, 3, ALLEGRO_KEYMOD_CTRL));
    n_gui_destroy_ctx(&ctx);
    EXPECT_EQ(xclip_out("clipboard"), "kept");
    ctx = other;

    /* Resize cursors over a divider and a column edge. */
    int cw = n_gui_add_window(ctx, "cursors", 300, 200, 400, 300);
    float cT = _titlebar_height(n_gui_get_window(ctx, cw));
    int hp = n_gui_add_splitpane(ctx, cw, 0, 0, 200, 100, 1, 0.5f, nullptr, nullptr);
    int dg = n_gui_add_datagrid(ctx, cw, 0, 150, 300, 100, nullptr, nullptr);
    n_gui_datagrid_add_column(ctx, dg, "a", 80);
    n_gui_process_event(ctx, move(300 + 100, (int)(200 + cT + 50)));
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N);
    n_gui_process_event(ctx, move(300 + (int)(ctx->style.item_text_padding + 80), (int)(200 + cT + 155)));
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E);
    n_gui_process_event(ctx, move(300 + 250, (int)(200 + cT + 120)));
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT);
    (void)hp;
}

}  // namespace
