/* Allegro 5 text entry: events are built by hand (no display or keyboard
 * driver needed) and the string's bytes checked after each. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <string>

#include "log_capture.h"
#include "vaskoro/n_allegro5.h"

namespace {

// Zeroing the whole event first leaves every field not set here at 0. The default keycode of 0
// suits characters judged by their code point alone.
ALLEGRO_EVENT char_event(int unichar, int keycode = 0) {
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_KEY_CHAR;
    ev.keyboard.unichar = unichar;
    ev.keyboard.keycode = keycode;
    return ev;
}

// The length is passed explicitly, so the result holds every byte of the string, even a NUL that a
// plain C string would stop at.
std::string bytes_of(const ALLEGRO_USTR *s) { return std::string(al_cstr(s), al_ustr_size(s)); }

// GoogleTest builds a new fixture for each test, so each one starts from an empty string of its
// own and frees it.
struct TextEntry : ::testing::Test {
    ALLEGRO_USTR *s = al_ustr_new("");
    ~TextEntry() override { al_ustr_free(s); }
};

TEST_F(TextEntry, AppendsUtf8AndBackspaceRemovesWholeCodePoint) {
    ASSERT_EQ(ALLEGRO_KEY_BACKSPACE, 63);
    EXPECT_EQ(get_keyboard(s, char_event('a', ALLEGRO_KEY_A)), 1);
    EXPECT_EQ(get_keyboard(s, char_event(0xE9)), 1);
    EXPECT_EQ(bytes_of(s), "a\xC3\xA9");
    EXPECT_EQ(get_keyboard(s, char_event(0x1F600)), 1);
    EXPECT_EQ(bytes_of(s), "a\xC3\xA9\xF0\x9F\x98\x80");
    // The string is 7 bytes here: 1 for a, 2 for é and 4 for the emoji. One backspace takes it to
    // 3 and the next to 1, so a removal by bytes would show.
    EXPECT_EQ(get_keyboard(s, char_event(8, ALLEGRO_KEY_BACKSPACE)), 1);
    EXPECT_EQ(get_keyboard(s, char_event(8, ALLEGRO_KEY_BACKSPACE)), 1);
    EXPECT_EQ(bytes_of(s), "a");
    EXPECT_EQ(get_keyboard(s, char_event(8, ALLEGRO_KEY_BACKSPACE)), 1);
    EXPECT_EQ(bytes_of(s), "");
    /* On an empty string the backspace still concerned it. */
    EXPECT_EQ(get_keyboard(s, char_event(8, ALLEGRO_KEY_BACKSPACE)), 1);
    EXPECT_EQ(bytes_of(s), "");
}

TEST_F(TextEntry, OtherEventsLeaveTheString) {
    al_ustr_assign_cstr(s, "ok");
    // Its unichar is a printable 'x', so only the event type keeps it out of the string.
    ALLEGRO_EVENT down = char_event('x', ALLEGRO_KEY_X);
    down.type = ALLEGRO_EVENT_KEY_DOWN;
    ALLEGRO_EVENT backspace_down = char_event(0, ALLEGRO_KEY_BACKSPACE);
    backspace_down.type = ALLEGRO_EVENT_KEY_DOWN;
    ALLEGRO_EVENT mouse = {};
    mouse.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    struct Case {
        const char *what;
        ALLEGRO_EVENT ev;
    } cases[] = {
        {"enter", char_event('\r', ALLEGRO_KEY_ENTER)},
        {"tab", char_event('\t', ALLEGRO_KEY_TAB)},
        {"left arrow", char_event(0, ALLEGRO_KEY_LEFT)},
        {"ctrl-a", char_event(1, ALLEGRO_KEY_A)},
        {"delete (U+007F)", char_event(0x7F, ALLEGRO_KEY_DELETE)},
        {"C1 control", char_event(0x85)},
        {"surrogate half", char_event(0xD800)},
        {"beyond Unicode", char_event(0x110000)},
        {"key down", down},
        {"backspace key down", backspace_down},
        {"mouse", mouse},
    };
    // All cases share one string that is never reset, so a case that changes it fails the later
    // ones too; look at the first failure.
    for (const Case &c : cases) {
        EXPECT_EQ(get_keyboard(s, c.ev), 0) << c.what;
        EXPECT_EQ(bytes_of(s), "ok") << c.what;
    }
}

TEST(TextEntryArgs, NullStringIsRefused) {
    LogCapture log;
    EXPECT_EQ(get_keyboard(nullptr, char_event('a')), 0);
    EXPECT_TRUE(log.contains("if( !(str) ) assert"));
}

}  // namespace
