/* Story pages: what the reader accepts and logs, paging by keys, clicks and
 * buttons, and the word wrapping of the body. */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "screen_fixture.h"
#include "core/intro_story.h"
#include "ui/intro_screen.h"

namespace {

using namespace screen_test;

// Builds a story file's JSON with the given number of pages, keyed p0, p1 and so on. The comma
// goes before each page but the first, so the array stays valid, and zero pages gives an empty
// one. In the raw string \n\n is still two JSON escapes, which become a paragraph break only when
// the reader parses them.
std::string story(int pages) {
    std::string s = R"({"pages": [)";
    for (int i = 0; i < pages; i++) {
        if (i) s += ",";
        s += R"({"key": "p)" + std::to_string(i) + R"(", "title": "Title )" + std::to_string(i) +
             R"(", "body": "Once upon a time.\n\nThe end."})";
    }
    return s + "]}";
}

class IntroTest : public ScreenTest {
  protected:
    // The screen goes before the base fixture, because it was built with the fixture's font.
    void TearDown() override {
        intro_screen_destroy(&s);
        ScreenTest::TearDown();
    }
    // Writes the story where the reader looks for it, relative to the temporary working directory,
    // and returns init's result: 0 when shown, -1 when skipped. Only an accepted story is drawn.
    int start(const std::string &json) {
        TempWorkdir::write(INTRO_STORY_PATH, json);
        int r = intro_screen_init(&s, font, 1024, 768);
        if (r == 0) draw();
        return r;
    }
    void draw() {
        on_bitmap(1024, 768, [&] { intro_screen_draw(&s, 1024, 768); });
    }
    void send(const ALLEGRO_EVENT &ev) { intro_screen_process_event(&s, ev); }
    void key(int code) { send(key_ev(ALLEGRO_EVENT_KEY_DOWN, code)); send(key_ev(ALLEGRO_EVENT_KEY_UP, code)); }
    // The pointer is moved to the spot before the press, as a real mouse would report it, and the
    // screen is redrawn so the next step meets the page the click left.
    void left_click(float x, float y) {
        send(mouse_ev(ALLEGRO_EVENT_MOUSE_AXES, x, y));
        send(mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y));
        send(mouse_ev(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y));
        draw();
    }
    IntroScreen s{};
};

TEST_F(IntroTest, StoriesThatAreNotShown) {
    // The JSON around the body takes 39 bytes (35 before it, 4 after), so the file comes to
    // exactly 65536.
    const std::string big_ok = R"({"pages": [{"title": "x", "body": ")" + std::string(65536 - 39, 'a') + R"("}]})";
    ASSERT_EQ(big_ok.size(), 65536u);
    struct Case {
        const char *what;
        std::string bytes; /* "<missing>": no file */
        const char *log;
    } cases[] = {
        {"missing", "<missing>", "intro_screen: assets/intro/story.json not found — skipping intro"},
        {"empty", "", "intro_screen: assets/intro/story.json not found — skipping intro"},
        {"oversized", big_ok + " ", "intro_screen: assets/intro/story.json not found — skipping intro"},
        {"not json", "{pages: ", "intro_screen: assets/intro/story.json is not valid JSON — skipping"},
        {"no pages", R"({"page": []})", "intro_screen: 'pages' array missing in assets/intro/story.json"},
        {"zero pages", R"({"pages": []})", "intro_screen: zero pages parsed — skipping"},
    };
    // The file is removed before each case, or "missing" would find one left by an earlier run of
    // the loop. The screen is destroyed even after a failed init, since the next case reuses the
    // same struct.
    for (const auto &c : cases) {
        std::filesystem::remove(INTRO_STORY_PATH);
        if (c.bytes != "<missing>") TempWorkdir::write(INTRO_STORY_PATH, c.bytes);
        LogCapture log;
        EXPECT_EQ(intro_screen_init(&s, font, 1024, 768), -1) << c.what;
        EXPECT_TRUE(intro_screen_done(&s)) << c.what;
        EXPECT_TRUE(log.has(c.log)) << c.what << "\n" << log.text();
        intro_screen_destroy(&s);
    }
    // The same text without the extra space loads, so the oversized case above fails on its length
    // alone: 65537 bytes against 65536.
    EXPECT_EQ(start(big_ok), 0);
    EXPECT_EQ(s.page_count, 1);
}

TEST_F(IntroTest, TwentyPagesShowSixteen) {
    LogCapture log;
    ASSERT_EQ(start(story(20)), 0);
    EXPECT_EQ(s.page_count, 16);
    EXPECT_TRUE(log.has("intro_screen: truncating to 16 pages"));
    // Index 15 holding "Title 15" shows that the first sixteen pages are kept and the tail is
    // dropped.
    EXPECT_STREQ(s.pages[15].title, "Title 15");
}

TEST_F(IntroTest, PagingByKeysClicksAndButtons) {
    ASSERT_EQ(start(story(3)), 0);
    key(ALLEGRO_KEY_SPACE);
    EXPECT_EQ(s.page_index, 1);
    EXPECT_STREQ(n_gui_label_get_text(s.gui, s.lbl_page_indicator), "Page 2 / 3");
    key(ALLEGRO_KEY_LEFT);
    EXPECT_EQ(s.page_index, 0);
    key(ALLEGRO_KEY_BACKSPACE); /* first page: stays */
    EXPECT_EQ(s.page_index, 0);
    // From page 0, Right goes to 1, Backspace back to 0 and keypad Enter to 1 again, so the index
    // ends at 1 only if all three keys work.
    key(ALLEGRO_KEY_RIGHT);
    key(ALLEGRO_KEY_BACKSPACE);
    key(ALLEGRO_KEY_PAD_ENTER);
    EXPECT_EQ(s.page_index, 1);
    // The strip is 720 wide, centred, and 80 high at the bottom: its left edge is 152 and its top
    // 688. The first click, at (182, 708), is 30 pixels in and 20 down.
    draw();
    /* the strip's empty area does not turn the page; above the strip does */
    left_click(1024 / 2.0f - 720 / 2.0f + 30, 768 - 60);
    EXPECT_EQ(s.page_index, 1);
    // y = 677 is 11 pixels above the strip's top, so this click counts as one on the page.
    left_click(500, 768 - 91);
    EXPECT_EQ(s.page_index, 2);
    click_widget(s.gui, s.btn_back, [this](const ALLEGRO_EVENT &ev) { send(ev); });
    EXPECT_EQ(s.page_index, 1);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_TRUE(intro_screen_done(&s));
    key(ALLEGRO_KEY_LEFT); /* done is final */
    EXPECT_EQ(s.page_index, 1);
}

TEST_F(IntroTest, OnePageStory) {
    ASSERT_EQ(start(story(1)), 0);
    // Back on the only page must neither leave it nor end the story; Next, with no page after it,
    // ends it.
    click_widget(s.gui, s.btn_back, [this](const ALLEGRO_EVENT &ev) { send(ev); });
    EXPECT_FALSE(intro_screen_done(&s));
    draw();
    click_widget(s.gui, s.btn_next, [this](const ALLEGRO_EVENT &ev) { send(ev); });
    EXPECT_TRUE(intro_screen_done(&s));
}

/* The last page's button says the story ends there; going back from it
 * brings "Next >" again. */
TEST_F(IntroTest, TheLastPageSaysBegin) {
    ASSERT_EQ(start(story(2)), 0);
    // Copies the label afresh at each call, because its text changes with the page.
    auto next_text = [&] { return std::string(n_gui_button_get_label(s.gui, s.btn_next)); };
    EXPECT_EQ(next_text(), "Next >");
    key(ALLEGRO_KEY_RIGHT);
    ASSERT_EQ(s.page_index, 1);
    EXPECT_EQ(next_text(), "Begin");
    key(ALLEGRO_KEY_LEFT);
    EXPECT_EQ(next_text(), "Next >");
    key(ALLEGRO_KEY_RIGHT);
    draw();
    click_widget(s.gui, s.btn_next, [this](const ALLEGRO_EVENT &ev) { send(ev); });
    EXPECT_TRUE(intro_screen_done(&s));
}

TEST_F(IntroTest, ResizeRebuildsTheWindowsAtTheNewSize) {
    ASSERT_EQ(start(story(2)), 0);
    send(resize_ev(1600, 900));
    // The strip is looked up after the resize through the id in s, since the rebuild can replace
    // the window. At 1600 x 900 it belongs at x = 440, y = 820.
    N_GUI_WINDOW *strip = n_gui_get_window(s.gui, s.win_controls);
    ASSERT_NE(strip, nullptr);
    EXPECT_FLOAT_EQ(strip->x, (1600 - 720) / 2.0f);
    EXPECT_FLOAT_EQ(strip->y, 900 - 80);
}

/* A page of the shipped story that tells the reader to press a button
 * names one that page shows: the last page's forward button is "Begin". */
TEST_F(IntroTest, TheShippedStoryNamesTheButtonsItsPagesShow) {
    // Read from the source tree, because the test itself runs in a temporary directory; start()
    // then writes the text there.
    std::ifstream in(std::string(VASKORO_SOURCE_DIR) + "/" + INTRO_STORY_PATH);
    ASSERT_TRUE(in) << INTRO_STORY_PATH;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(start(text), 0);
    ASSERT_GT(s.page_count, 0);
    for (int i = 0; i < s.page_count; i++) {
        // The labels read below belong to the page on show, so the walk has to stay in step with
        // i.
        ASSERT_EQ(s.page_index, i);
        const std::string body = s.pages[i].body;
        std::string shown[3];
        const int buttons[3] = {s.btn_back, s.btn_next, s.btn_skip};
        for (int b = 0; b < 3; b++) {
            shown[b] = n_gui_button_get_label(s.gui, buttons[b]);
            /* "< Back" and "Next >" are read without their arrows */
            const size_t a = shown[b].find_first_not_of("<> "), z = shown[b].find_last_not_of("<> ");
            // "Next >" has a = 0 and z = 3, giving "Next". A label of nothing but arrows and
            // spaces becomes "", as substr from npos would throw.
            shown[b] = a == std::string::npos ? "" : shown[b].substr(a, z - a + 1);
        }
        // Checks every "Press " in the body, capital P only. The name starts 6 characters on and
        // ends at a space, comma or full stop, so "Press Begin." gives "Begin"; a button label of
        // two words would never match.
        for (size_t at = body.find("Press "); at != std::string::npos; at = body.find("Press ", at + 1)) {
            const size_t from = at + 6, to = body.find_first_of(" ,.", from);
            const std::string named = body.substr(from, to == std::string::npos ? std::string::npos : to - from);
            EXPECT_TRUE(named == shown[0] || named == shown[1] || named == shown[2])
                << "page " << i + 1 << " says \"Press " << named << "\" over " << shown[0] << " / " << shown[1]
                << " / " << shown[2];
        }
        if (i + 1 < s.page_count) key(ALLEGRO_KEY_RIGHT);
    }
}

// Gathers the wrapped lines through the C callback. The lambda captures nothing, so it converts to
// a plain function pointer, and the vector travels as the user pointer; push_back copies each
// line.
std::vector<std::string> wrap(const std::string &text, float width) {
    std::vector<std::string> lines;
    intro_screen_wrap(gui_test::font(), text.c_str(), width,
                      [](const char *l, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(l); },
                      &lines);
    return lines;
}

// Tells whether the last UTF-8 character is whole, by counting the continuation bytes at the end
// and comparing with what their lead byte needs. "\xC3\xA9" has one and needs one; cut after \xC3
// it has none and fails.
bool ends_on_boundary(const std::string &s) {
    /* a valid ending: the last lead byte's sequence is complete */
    size_t i = s.size();
    size_t cont = 0;
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) i--, cont++;
    // No lead byte was found: an empty line passes, a line of continuation bytes alone does not.
    if (i == 0) return cont == 0;
    unsigned char lead = static_cast<unsigned char>(s[i - 1]);
    // Tested from the highest range down, since a four-byte lead is also >= 0xE0.
    size_t need = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    return need == cont;
}

/* The story the sample world ships, read as the intro reads it: every page
 * has a title and a text to tell under it. */
TEST(IntroShippedStory, EveryPageHasABody) {
    static IntroStoryPage pages[INTRO_STORY_MAX_PAGES];
    const std::string path = std::string(VASKORO_SOURCE_DIR) + "/" + INTRO_STORY_PATH;
    const int n = intro_story_load(path.c_str(), pages);
    ASSERT_GT(n, 0) << path;
    for (int i = 0; i < n; i++) {
        EXPECT_STRNE(pages[i].title, "") << "page " << i;
        EXPECT_STRNE(pages[i].body, "") << "page " << i << " (" << pages[i].title << ")";
    }
}

TEST(IntroWrap, LinesWordsAndCharacters) {
    auto lines = wrap("aa bb cc\n\ndd", 1000);
    EXPECT_EQ(lines, (std::vector<std::string>{"aa bb cc", "", "dd"}));
    const std::string wide(200, 'w');
    lines = wrap("a " + wide + " b", 100);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a");
    // Only 95 of the 200 letters come out, and the next line is already "b": the rest of the word
    // is dropped, not carried over.
    EXPECT_EQ(lines[1].size(), 95u) << "long words are cut";
    EXPECT_EQ(lines[2], "b");
    /* "é" words and paragraphs straddling the cut points */
    std::string e_word;
    // Sixty two-byte characters make 120 bytes. A cut at byte 95 would fall after 47 whole ones
    // and half of the next, which is the split the boundary check looks for.
    for (int i = 0; i < 60; i++) e_word += "\xC3\xA9";
    std::string para;
    for (int i = 0; i < 600; i++) para += "\xC3\xA9 ";
    for (const auto &l : wrap(e_word + " x\n" + para, 300)) EXPECT_TRUE(ends_on_boundary(l)) << l.size();
}

}  // namespace
