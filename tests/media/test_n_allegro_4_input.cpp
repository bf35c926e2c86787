/* The Allegro-4 layer's keyboard and mouse through its input thread: a
 * synthetic event source registered on the layer's input queue gives keys,
 * characters, pointer and window events (no display needed for the key
 * buffer; a letterboxed screen on Xvfb for the pointer), and one smoke run
 * sends real X events with xdotool. Every check waits for the event it
 * needs to have been handled: a later sentinel key the thread has seen. */
#include <string>

#include "a4_fixture.h" /* before Xlib: its macros clash with GoogleTest's names */
#include "synthetic_input.h"
#include "tool_run.h"

#include <X11/Xlib.h>

namespace {

using a4_test::key_held;
using a4_test::word;

/* The key whose press marks everything emitted before it as handled. */
constexpr int SENTINEL = ALLEGRO_KEY_PAUSE;

/* A synthetic source on the layer's input queue. */
class A4KeyBuffer : public a4_test::A4Headless {
  protected:
    void SetUp() override {
        A4Headless::SetUp();
        ASSERT_NE(_a4_input_queue(), nullptr);
        al_register_event_source(_a4_input_queue(), in.source());
    }
    void TearDown() override {
        if (_a4_input_queue()) al_unregister_event_source(_a4_input_queue(), in.source());
        A4Headless::TearDown();
    }
    /* Waits until the input thread has handled everything emitted so far. */
    bool settle() {
        in.key_down(SENTINEL);
        const bool ok = wait_until([] { return key_held(SENTINEL) == 1; });
        in.key_up(SENTINEL);
        return ok && wait_until([] { return key_held(SENTINEL) == 0; });
    }
    SyntheticInput in;
};

/* The same on a 1120 x 480 Xvfb with a 320 x 240 full-screen `screen`:
 * scale 2, the image 240 pixels from the left. */
class A4Pointer : public a4_test::A4OnXvfb {
  protected:
    A4Pointer() : A4OnXvfb("1120x480x24") {}
    void SetUp() override {
        A4OnXvfb::SetUp();
        ASSERT_EQ(set_gfx_mode(1, 320, 240, 0, 0), 0) << allegro_error;
        al_register_event_source(_a4_input_queue(), in.source());
    }
    void TearDown() override {
        if (_a4_input_queue()) al_unregister_event_source(_a4_input_queue(), in.source());
        A4OnXvfb::TearDown();
    }
    SyntheticInput in;
};

class A4RealInput : public a4_test::A4OnXvfb {
  protected:
    A4RealInput() : A4OnXvfb("640x480x24") {}
};

std::atomic<int> g_closes{0};
void on_close() { g_closes++; }

/* The latched click, or (-1, -1) with none. */
std::pair<int, int> click_latch() {
    al_lock_mutex(a4_input_mutex);
    std::pair<int, int> out = a4_click_pending ? std::pair{a4_click_x, a4_click_y} : std::pair{-1, -1};
    al_unlock_mutex(a4_input_mutex);
    return out;
}

/* First line of xdotool's output for args; "" on failure. */
std::string xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

}  // namespace

TEST_F(A4KeyBuffer, CharactersQueueWithTheirKeyCode) {
    in.key_char(ALLEGRO_KEY_A, 'a');
    in.key_char(ALLEGRO_KEY_E, 0xE9);  /* é fits a byte */
    in.key_char(ALLEGRO_KEY_O, 0x3A9); /* Ω does not: 0 */
    in.key_char(ALLEGRO_KEY_ENTER, '\r');
    ASSERT_TRUE(settle());
    EXPECT_EQ(keypressed(), 1);
    EXPECT_EQ(readkey(), ALLEGRO_KEY_A << 8 | 'a');
    EXPECT_EQ(readkey(), ALLEGRO_KEY_E << 8 | 0xE9);
    EXPECT_EQ(readkey(), ALLEGRO_KEY_O << 8);
    EXPECT_EQ(readkey(), ALLEGRO_KEY_ENTER << 8 | '\r');
    EXPECT_EQ(keypressed(), 0);

    /* Held keys: down sets the entry, up clears it; codes outside 1..226
     * touch nothing. */
    in.key_down(ALLEGRO_KEY_LEFT);
    in.key_down(0);
    in.key_down(A4_KEY_COUNT);
    ASSERT_TRUE(settle());
    EXPECT_EQ(key_held(ALLEGRO_KEY_LEFT), 1);
    EXPECT_EQ(key_held(0), 0);
    in.key_up(ALLEGRO_KEY_LEFT);
    ASSERT_TRUE(settle());
    EXPECT_EQ(key_held(ALLEGRO_KEY_LEFT), 0);
    EXPECT_EQ(keypressed(), 0) << "key edges queue no characters";
}

TEST_F(A4KeyBuffer, TheSixtyFifthUnreadKeyIsDropped) {
    for (int i = 0; i < A4_KEYBUF_SIZE + 1; i++) in.key_char(1 + i % 26, 'a' + i % 26);
    ASSERT_TRUE(settle());
    /* Nothing read: it stays pressed however long the program takes. */
    EXPECT_EQ(keypressed(), 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(keypressed(), 1);
    for (int i = 0; i < A4_KEYBUF_SIZE; i++) {
        ASSERT_EQ(keypressed(), 1) << i;
        EXPECT_EQ(readkey(), (1 + i % 26) << 8 | ('a' + i % 26)) << i;
    }
    EXPECT_EQ(keypressed(), 0) << "the 65th went";

    in.type("xy");
    ASSERT_TRUE(settle());
    clear_keybuf();
    EXPECT_EQ(keypressed(), 0);
}

TEST_F(A4KeyBuffer, LineEditorKeepsPrintableCharactersInItsBuffer) {
    constexpr int BS = A4_KEY_BACKSPACE;
    struct Key {
        int code, ch;
    };
    struct Case {
        const char *name;
        std::string start;
        int cur, max;
        std::vector<Key> keys;
        std::string text;
        int cur_after;
    };
    const Case cases[] = {
        {"three characters and a NUL", "", 0, 4, {{0, 'a'}, {0, 'b'}, {0, 'c'}, {0, 'd'}, {0, 'e'}}, "abc", 3},
        {"backspace moves back and ends there", "", 0, 8, {{0, 'a'}, {0, 'b'}, {BS, 8}, {0, 'c'}}, "ac", 2},
        {"backspace at the start", "", 0, 8, {{BS, 8}}, "", 0},
        {"others dropped", "", 0, 8, {{0, 'a'}, {67, 13}, {0, 9}, {5, 0xE9}, {0, '~'}, {0, ' '}}, "a~ ", 3},
        {"cursor past the end is clamped first", "xyz", 10, 4, {{0, 'q'}, {BS, 8}}, "xy", 2},
        {"negative cursor is clamped to 0", "xyz", -5, 4, {{0, 'q'}}, "q", 1},
    };
    for (const Case &c : cases) {
        for (Key k : c.keys) in.key_char(k.code, k.ch);
        ASSERT_TRUE(settle()) << c.name;
        char buf[16] = {0};
        memcpy(buf, c.start.c_str(), c.start.size());
        int cur = c.cur;
        EXPECT_EQ(a4_get_keyboard(buf, &cur, 0, c.max), (int)c.keys.size()) << c.name;
        EXPECT_EQ(std::string(buf), c.text) << c.name;
        EXPECT_EQ(cur, c.cur_after) << c.name;
        EXPECT_EQ(keypressed(), 0) << c.name;
    }
    int cur = 0;
    char buf[4];
    in.type("a");
    ASSERT_TRUE(settle());
    EXPECT_EQ(a4_get_keyboard(nullptr, &cur, 0, 4), 0);
    EXPECT_EQ(a4_get_keyboard(buf, nullptr, 0, 4), 0);
    EXPECT_EQ(a4_get_keyboard(buf, &cur, 0, 0), 0);
    EXPECT_EQ(keypressed(), 1) << "refused calls take nothing";
}

TEST_F(A4Pointer, PointerWordsFollowTheLetterboxedScreen) {
    ASSERT_FLOAT_EQ(a4_scale.load(), 2.0f);
    ASSERT_FLOAT_EQ(a4_off_x.load(), 240.0f);
    ASSERT_FLOAT_EQ(a4_off_y.load(), 0.0f);

    in.mouse(ALLEGRO_EVENT_MOUSE_AXES, 440, 100, 0, 3, 10, 4);
    ASSERT_TRUE(wait_until([] { return word(mouse_x) == 100; }));
    EXPECT_EQ(word(mouse_y), 50);
    EXPECT_EQ(word(mouse_z), 3);
    int mx = 0, my = 0;
    get_mouse_mickeys(&mx, &my);
    EXPECT_EQ(mx, 5);
    EXPECT_EQ(my, 2);
    get_mouse_mickeys(&mx, nullptr);
    EXPECT_EQ(mx, 0);

    /* Button 1 sets bit 0 and latches the click where it went down. */
    in.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 460, 120, 1);
    ASSERT_TRUE(wait_until([] { return (word(mouse_b) & 1) != 0; }));
    EXPECT_EQ(click_latch(), (std::pair{110, 60}));
    in.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 460, 120, 3);
    in.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 460, 120, 4); /* not reported */
    in.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 460, 120, 1);
    ASSERT_TRUE(wait_until([] { return word(mouse_b) == 4; })) << word(mouse_b);

    /* Losing the focus lets go of every key and button. */
    in.key_down(ALLEGRO_KEY_SPACE);
    ASSERT_TRUE(wait_until([] { return key_held(ALLEGRO_KEY_SPACE) == 1; }));
    in.display_event(ALLEGRO_EVENT_DISPLAY_SWITCH_OUT);
    EXPECT_TRUE(wait_until([] { return key_held(ALLEGRO_KEY_SPACE) == 0 && word(mouse_b) == 0; }));

    /* The close button: the flag, then the program's callback. */
    set_close_button_callback(on_close);
    in.close_window();
    EXPECT_TRUE(wait_until([] { return g_closes.load() == 1; }));
    EXPECT_EQ(word(a4_close_requested), 1);
    set_close_button_callback(nullptr);

}

TEST_F(A4RealInput, RealXEventsReachTheKeyboardMouseAndDisplayWords) {
    /* Keyboard and mouse first, as programs of the older interface do:
     * Allegro's own focus handling must not meet a driver being installed. */
    ASSERT_EQ(install_keyboard(), 0);
    ASSERT_EQ(install_mouse(), 3);
    ASSERT_EQ(set_gfx_mode(1, 320, 240, 0, 0), 0) << allegro_error;
    ASSERT_FLOAT_EQ(a4_scale.load(), 2.0f);
    set_window_title("vaskoro-a4-smoke");
    const std::string win = xdotool({"search", "--sync", "--name", "vaskoro-a4-smoke"});
    ASSERT_FALSE(win.empty());

    /* The pointer over the window: the mouse source, in `screen` pixels. */
    xdotool({"mousemove", "--window", win, "100", "120"});
    ASSERT_TRUE(wait_until([] { return word(mouse_x) == 50 && word(mouse_y) == 60; }))
        << word(mouse_x) << "," << word(mouse_y);
    xdotool({"click", "1"});
    EXPECT_TRUE(wait_until([] { return click_latch() == std::pair{50, 60}; }));

    /* Moving the cursor puts it over that `screen` pixel. */
    position_mouse(10, 20);
    EXPECT_EQ(word(mouse_x), 10);
    EXPECT_EQ(word(mouse_y), 20);
    ALLEGRO_MOUSE_STATE ms;
    EXPECT_TRUE(wait_until([&] {
        al_get_mouse_state(&ms);
        return ms.x == 20 && ms.y == 40;
    })) << ms.x << "," << ms.y;

    /* A key typed with the pointer over it: the keyboard source. */
    xdotool({"key", "a"});
    ASSERT_TRUE(wait_until([] { return keypressed() == 1; }));
    EXPECT_EQ(readkey(), ALLEGRO_KEY_A << 8 | 'a');

    /* The focus taken by another window: the display source lets go of
     * the held key. */
    xdotool({"keydown", "b"});
    ASSERT_TRUE(wait_until([] { return key_held(ALLEGRO_KEY_B) == 1; }));
    Display *x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 400, 300, 50, 50, 0, 0, 0);
    XMapWindow(x, other);
    XSync(x, False);
    xdotool({"windowfocus", "--sync", std::to_string(other)});
    EXPECT_TRUE(wait_until([] { return key_held(ALLEGRO_KEY_B) == 0; }));
    xdotool({"keyup", "b"});
    XDestroyWindow(x, other);
    XCloseDisplay(x);
}
