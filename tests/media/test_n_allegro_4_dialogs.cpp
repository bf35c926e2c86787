/* The Allegro-4 layer's message box and alert on a private Xvfb, answered
 * through the synthetic event source on the layer's queue from inside each
 * box's passes: the message's lines (split at newlines, broken by width on
 * whole characters, at most 128), the box drawn as laid out, closed by a
 * key, a click or the window's close button; alert's shortcuts, Enter,
 * Escape, clicks and close requests; `screen`, the modes and the cursor as
 * they were afterwards; standard error in every case, and nothing else
 * without a display. An alert over the backdrop is written to
 * pictures/a4_alert.png for a person to look at. */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "a4_modal_driver.h"
#include "temp_workdir.h"

namespace {

using a4_test::ModalDriver;

// The same size as the Xvfb screen, so synthetic window coordinates are also `screen` pixels, with
// no scaling or offset.
constexpr int W = 640, H = 480;
constexpr int BOX_BG = 0x202030, BORDER = 0xC8C8DC, BUTTON = 0x3C3C5A, BUTTON_HOVER = 0x5A5A8C;
constexpr int WHITE = 0xFFFFFF;
// Its text has to match the box's own footer, because the expected box width is never less than
// this line plus 40 pixels.
constexpr const char *FOOTER = "Press a key or click to continue";

/* What fn writes to standard error. */
std::string stderr_of(const std::function<void()> &fn) {
    // Text buffered before the call goes out to the real stream first; otherwise it would land in
    // the file and count as fn's output.
    fflush(stderr);
    char path[] = "/tmp/vaskoro_stderr_XXXXXX";
    const int fd = mkstemp(path);
    // The duplicate keeps the real standard error reachable while descriptor 2 points at the file.
    // A file also needs no reader while fn runs, as a pipe would once full.
    const int saved = dup(2);
    dup2(fd, 2);
    fn();
    // This flush has to come before descriptor 2 is restored, or buffered output of fn would miss
    // the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    const std::string out = TempWorkdir::read(path);
    unlink(path);
    return out;
}

/* Whether row band [y, y + h) of the box's text column holds a white
 * pixel between x1 and x2. */
bool text_in(int x1, int x2, int y, int h) {
    // Both ranges leave out their end, and only exact WHITE counts, so borders and backgrounds are
    // never taken for text.
    for (int yy = y; yy < y + h; yy++)
        for (int x = x1; x < x2; x++)
            if (getpixel(screen, x, yy) == WHITE) return true;
    return false;
}

/* A windowed 640 x 480 `screen` on a display of the same size (scale 1),
 * the synthetic source on the layer's queue, a busy backdrop, and the
 * state a box must give back: cursor hidden, translucent drawing, GL mode
 * off. */
class A4Boxes : public a4_test::A4OnXvfb {
  protected:
    A4Boxes() : A4OnXvfb("640x480x24") {}
    // The order matters: the mode is set before anything is drawn on `screen`, and the backdrop is
    // painted before the translucent drawing mode could blend it.
    void SetUp() override {
        A4OnXvfb::SetUp();
        ASSERT_EQ(set_gfx_mode(2, W, H, 0, 0), 0) << allegro_error;
        al_register_event_source(_a4_input_queue(), in.source());
        a4_test::draw_backdrop(screen);
        show_mouse(nullptr);
        drawing_mode(5, nullptr, 0, 0);
    }
    void TearDown() override {
        // A test may have shut the layer down, which leaves no queue to unregister from. The
        // source itself is a fixture member and outlives this call.
        if (_a4_input_queue()) al_unregister_event_source(_a4_input_queue(), in.source());
        A4OnXvfb::TearDown();
    }
    /* The box gave everything back. */
    void expect_restored(const std::vector<int> &before, const char *what) {
        EXPECT_EQ(a4_cursor_shown, 0) << what;
        EXPECT_EQ(a4_draw_mode, 5) << what;
        EXPECT_EQ(a4_gl_mode, 0) << what;
        // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two dumps of a
        // whole screen.
        EXPECT_TRUE(a4_test::pixel_dump(screen) == before) << what << ": `screen` differs from before the box";
    }
    // Declared before the driver, which is built from it: members are constructed in this order
    // and destroyed in reverse.
    SyntheticInput in;
    ModalDriver driver{in};
};

/* alert's layout, worked out from its rules: line height, button width and
 * the buttons' rectangles. */
struct AlertLayout {
    // A button covers columns left to left + bw - 1 and rows top to bottom, with bottom itself
    // included. left[1] has a meaning only when there are two buttons.
    int lh, bw, x0, y0, w, h, top, bottom, left[2];
};
// The same strings must be passed as to alert, since the widths come from them. A null b1 stands
// for the OK label and a null b2 means a single button.
AlertLayout alert_layout(const char *s1, const char *s2, const char *s3, const char *b1, const char *b2) {
    AlertLayout a{};
    const char *labels[2] = {b1 ? b1 : "OK", b2};
    const int nb = b2 ? 2 : 1;
    a.lh = text_height(font) + 6;
    // Both buttons get the width of the wider label plus 24 pixels.
    for (int i = 0; i < nb; i++) a.bw = std::max(a.bw, text_length(font, labels[i]) + 24);
    int widest = 0;
    for (const char *s : {s1, s2, s3})
        if (s) widest = std::max(widest, text_length(font, s));
    // With a text 100 wide and two buttons of 60, the inner width is max(100, 140) = 140 and w is
    // 180, which puts x0 at 230. The buttons then start at 250 and 330, and the second ends 20
    // pixels before the box does.
    a.w = std::max(widest, a.bw * nb + 20) + 40;
    // The height always counts five lines, even when some texts are null. With lh 14, h is 100 and
    // y0 190, so the buttons run from row 256 to row 275.
    a.h = 5 * a.lh + 30;
    a.x0 = (W - a.w) / 2;
    a.y0 = (H - a.h) / 2;
    a.top = a.y0 + a.h - a.lh - 20;
    a.bottom = a.top + a.lh + 5;
    a.left[0] = nb == 1 ? a.x0 + (a.w - a.bw) / 2 : a.x0 + (a.w - 2 * a.bw - 20) / 2;
    a.left[1] = a.left[0] + a.bw + 20;
    return a;
}

} // namespace

TEST_F(A4Boxes, TheMessageShowsItsLinesUntilAKeyAndGivesTheScreenBack) {
    const std::vector<int> before = a4_test::pixel_dump(screen);
    const int lh = text_height(font) + 4;
    // Five line heights are the three message lines plus two that every message box adds for its
    // footer part. The footer also sets the least width.
    const int bw = std::max(text_length(font, "a"), text_length(font, FOOTER)) + 40, bh = 5 * lh + 30;
    const int x0 = (W - bw) / 2, y0 = (H - bh) / 2;
    // The step runs while allegro_message is still waiting, so it can read the drawn box. It has
    // to end by emitting an answer, or the box would stay open.
    driver.script({[&] {
        /* Three box lines: a, an empty one, b; then the footer. */
        EXPECT_EQ(getpixel(screen, x0, y0), BORDER);
        EXPECT_EQ(getpixel(screen, x0 + bw - 1, y0 + bh - 1), BORDER);
        EXPECT_EQ(getpixel(screen, x0 + 1, y0 + 1), BOX_BG);
        EXPECT_NE(getpixel(screen, x0 + bw / 2, y0 + bh), BORDER) << "the box ends after 3 lines";
        const int tx = x0 + 20, ty = y0 + 15;
        EXPECT_TRUE(text_in(tx, tx + 8, ty, lh)) << "a";
        // The band stops before the right border column and spans the full text width, so a stray
        // character anywhere on the empty line is found.
        EXPECT_FALSE(text_in(tx, x0 + bw - 1, ty + lh, lh)) << "the empty line";
        EXPECT_TRUE(text_in(tx, tx + 8, ty + 2 * lh, lh)) << "b";
        EXPECT_EQ(a4_gl_mode, 1) << "the box is shown once per pass";
        EXPECT_EQ(a4_draw_mode, 0);
        in.key(ALLEGRO_KEY_K, 'k');
    }});
    // The formatted text is "a\n\nb\n" and the layer adds a newline of its own, hence the two at
    // the end of the expected output, while the box still shows three lines.
    const std::string err = stderr_of([] { allegro_message("%s\n\n%s\n", "a", "b"); });
    EXPECT_EQ(driver.steps_run(), 1u);
    EXPECT_NE(err.find("a\n\nb\n\n"), std::string::npos) << err;
    EXPECT_EQ(keypressed(), 0) << "the answering key is not left for the program";
    EXPECT_EQ(a4_test::key_held(ALLEGRO_KEY_K), 0);
    expect_restored(before, "after a key");
}

TEST_F(A4Boxes, AClickOrACloseRequestEndsTheMessageToo) {
    const std::vector<int> before = a4_test::pixel_dump(screen);
    // Column 5 is beside the box, not on it: a box is at most W - 20 = 620 wide, so x0 is at least
    // 10. A click anywhere ends a message.
    driver.script({[&] { in.click(5, 5); }});
    EXPECT_NE(stderr_of([] { allegro_message("clicked away"); }).find("clicked away\n"), std::string::npos);
    EXPECT_EQ(driver.steps_run(), 1u);
    expect_restored(before, "after a click");

    driver.script({[&] { in.close_window(); }});
    allegro_message("closed");
    EXPECT_EQ(driver.steps_run(), 1u);
    expect_restored(before, "after a close request");
    EXPECT_EQ(a4_test::word(a4_close_requested), 0) << "the request ended this box only";

    /* A close request from before the box does not answer it. */
    in.close_window();
    // The request must be handled before the box opens. One still on its way could arrive during
    // the box and close it, which is the case tested above.
    driver.settle();
    driver.script({[&] { in.key(ALLEGRO_KEY_SPACE, ' '); }});
    allegro_message("stale request");
    // One step run shows that the box stayed open until the space key; had the old request closed
    // it, the script would not have been reached.
    EXPECT_EQ(driver.steps_run(), 1u);
}

TEST_F(A4Boxes, AWideMessageIsBrokenByWidthIntoBoxLines) {
    const std::string wide(200, 'w');
    // The limit of 580 leaves 40 pixels for the box's own margins and 20 for the screen's. If a
    // character is 8 pixels wide, 72 fit on a line and the 200 split into 72, 72 and 56.
    const std::vector<std::string> lines = _a4_message_lines(wide.c_str(), W - 60);
    ASSERT_GT(lines.size(), 2u);
    const int lh = text_height(font) + 4, bh = ((int)lines.size() + 2) * lh + 30;
    int widest = text_length(font, FOOTER);
    for (const std::string &l : lines) widest = std::max(widest, text_length(font, l.c_str()));
    const int bw = widest + 40, x0 = (W - bw) / 2, y0 = (H - bh) / 2;
    EXPECT_LE(bw, W - 20);
    driver.script({[&] {
        EXPECT_EQ(getpixel(screen, x0, y0), BORDER);
        EXPECT_EQ(getpixel(screen, x0 + bw - 1, y0 + bh - 1), BORDER);
        in.key(ALLEGRO_KEY_ENTER, '\r');
    }});
    allegro_message("%s", wide.c_str());
    EXPECT_EQ(driver.steps_run(), 1u);
}

TEST_F(A4Boxes, AlertAnswersByShortcutEnterEscapeClickOrClose) {
    const std::vector<int> before = a4_test::pixel_dump(screen);
    // These two layouts have to use the same texts as the alert calls in the loop below, or the
    // clicks would miss their buttons.
    const AlertLayout yn = alert_layout("Save?", nullptr, "really", "Yes", "No");
    const AlertLayout ok = alert_layout("Done", nullptr, nullptr, nullptr, nullptr);
    const auto centre = [](const AlertLayout &a, int b) {
        return std::pair{a.left[b] + a.bw / 2, (a.top + a.bottom) / 2};
    };
    // The expected value is alert's result, counted from 1: the first button gives 1 and the
    // second 2. With OK alone, every way of answering gives 1.
    struct Case {
        const char *name;
        bool two; /* Yes/No with 'y' and 'n', else one OK button */
        std::vector<ModalDriver::Step> steps;
        int expected;
    };
    const Case cases[] = {
        {"N, the other case of the second shortcut", true, {[&] { in.key_char(ALLEGRO_KEY_N, 'N'); }}, 2},
        {"y, the first shortcut", true, {[&] { in.key_char(ALLEGRO_KEY_Y, 'y'); }}, 1},
        {"Enter", true, {[&] { in.key(ALLEGRO_KEY_ENTER, '\r'); }}, 1},
        {"keypad Enter", true, {[&] { in.key(ALLEGRO_KEY_PAD_ENTER, '\r'); }}, 1},
        {"Escape, the last button", true, {[&] { in.key(ALLEGRO_KEY_ESCAPE, 27); }}, 2},
        {"a click on No",
         true,
         {[&] {
             const auto [x, y] = centre(yn, 1);
             in.click(x, y);
         }},
         2},
        {"a click beside the buttons is ignored; Enter then answers",
         true,
         {[&] { in.click(yn.left[1] + yn.bw + 2, yn.top + 2); }, [&] { in.key(ALLEGRO_KEY_ENTER, '\r'); }},
         1},
        {"a click on Yes beats Escape typed in the same pass",
         true,
         {[&] {
             // Escape is emitted first and alone would give 2, so the result 1 shows that the
             // click wins by rule and not by arriving earlier.
             in.key(ALLEGRO_KEY_ESCAPE, 27);
             const auto [x, y] = centre(yn, 0);
             in.click(x, y);
         }},
         1},
        {"the window's close button", true, {[&] { in.close_window(); }}, 2},
        {"OK alone: Escape", false, {[&] { in.key(ALLEGRO_KEY_ESCAPE, 27); }}, 1},
        {"OK alone: n is no shortcut, a click on OK is",
         false,
         {[&] { in.key_char(ALLEGRO_KEY_N, 'n'); },
          [&] {
              const auto [x, y] = centre(ok, 0);
              in.click(x, y);
          }},
         1},
        {"OK alone: the close button", false, {[&] { in.close_window(); }}, 1},
    };
    for (const Case &c : cases) {
        // A copy, because the cases are const and a checking step goes in front. That step emits
        // nothing, so the box must survive it and answer only at the case's last step.
        std::vector<ModalDriver::Step> steps = c.steps;
        /* First, while shown: cursor on, GL mode forced, solid drawing. */
        steps.insert(steps.begin(), [&] {
            EXPECT_EQ(a4_cursor_shown, 1) << c.name;
            EXPECT_EQ(a4_gl_mode, 1) << c.name;
            EXPECT_EQ(a4_draw_mode, 0) << c.name;
        });
        driver.script(steps);
        // The one-button call still passes 'n' as the second shortcut, which checks that a
        // shortcut without its button is ignored.
        const int got = c.two ? alert("Save?", nullptr, "really", "Yes", "No", 'y', 'n')
                              : alert("Done", nullptr, nullptr, nullptr, nullptr, 0, 'n');
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(driver.steps_run(), steps.size()) << c.name << ": answered at the last step";
        EXPECT_EQ(keypressed(), 0) << c.name;
        expect_restored(before, c.name);
    }
}

TEST_F(A4Boxes, AlertDrawsItsLinesAndHighlightsTheButtonUnderThePointer) {
    const AlertLayout a = alert_layout("One", "Two", "Three", "Left", "Right");
    driver.script({
        [&] {
            save_bitmap((a4_test::pictures_dir() / "a4_alert.png").c_str(), screen, nullptr);
            EXPECT_EQ(getpixel(screen, a.x0, a.y0), BORDER);
            EXPECT_EQ(getpixel(screen, a.x0 + a.w - 1, a.y0 + a.h - 1), BORDER);
            // Rows are lh apart, but each band is only lh - 6 high, the height of the text itself,
            // so a line drawn too low is not credited to the row above.
            for (int row = 0; row < 3; row++)
                EXPECT_TRUE(text_in(a.x0 + 1, a.x0 + a.w - 1, a.y0 + 15 + row * a.lh, a.lh - 6)) << row;
            for (int b = 0; b < 2; b++) EXPECT_EQ(getpixel(screen, a.left[b] + 2, a.top + 2), BUTTON) << b;
            // The pointer goes to the row `bottom`, the last one that still counts as the button.
            // The effect is checked in the next step, after the box has handled the event and
            // drawn again.
            in.mouse(ALLEGRO_EVENT_MOUSE_AXES, a.left[1] + 3, a.bottom, 0);
        },
        [&] {
            EXPECT_EQ(getpixel(screen, a.left[0] + 2, a.top + 2), BUTTON);
            EXPECT_EQ(getpixel(screen, a.left[1] + 2, a.top + 2), BUTTON_HOVER) << "under the pointer";
            // left + bw is the first column past the button: one starting at 330 and 60 wide ends
            // at column 389, and 390 is outside.
            in.mouse(ALLEGRO_EVENT_MOUSE_AXES, a.left[1] + a.bw, a.top, 0);
        },
        [&] {
            EXPECT_EQ(getpixel(screen, a.left[1] + 2, a.top + 2), BUTTON) << "the right edge is outside";
            in.key(ALLEGRO_KEY_ESCAPE, 27);
        },
    });
    // Both shortcuts are 0, so none is set, and Escape picks the last button.
    EXPECT_EQ(alert("One", "Two", "Three", "Left", "Right", 0, 0), 2);
    EXPECT_EQ(driver.steps_run(), 3u);
}

TEST_F(A4Boxes, WithoutADisplayTheBoxesOnlyWriteToStandardError) {
    ASSERT_EQ(set_gfx_mode(-1, 0, 0, 0, 0), 0);
    ASSERT_EQ(screen, nullptr);
    // An empty script answers nothing, but the driver still counts passes, so a box that waited
    // would show up in the check at the end.
    driver.script({});
    EXPECT_EQ(stderr_of([] { allegro_message("%d apples", 3); }), "3 apples\n");
    int got = 0;
    // The null second line is skipped and leaves no blank line in the output. alert's result comes
    // out through the captured variable, since stderr_of returns only the text.
    EXPECT_EQ(stderr_of([&] { got = alert("first", nullptr, "third", "A", "B", 'a', 'b'); }), "first\nthird\n");
    EXPECT_EQ(got, 1);
    EXPECT_EQ(driver.passes(), 0) << "no box waited";
}

TEST(A4MessageLines, LinesSplitAtNewlinesAndBreakByWidthOnWholeCharacters) {
    unsetenv("DISPLAY");
    ASSERT_EQ(allegro_init(), 0);
    // The limits below are multiples of this one width, which relies on the font giving each
    // character used here the same width.
    const int cw = text_length(font, "x");
    ASSERT_GT(cw, 0);
    using Lines = std::vector<std::string>;
    struct Case {
        const char *name;
        std::string text;
        int max_w;
        Lines lines;
    };
    const std::string e4 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"; /* four é */
    // In the width case 5 characters fit, so the 11 of "aaa bbb ccc" split 5, 5 and 1 with their
    // spaces kept. The malformed byte's literal is written in two pieces because "\xFFb" would
    // read the b as another hex digit.
    const Case cases[] = {
        {"a, empty, b; the final newline adds none", "a\n\nb\n", 1000, {"a", "", "b"}},
        {"no newline", "single", 1000, {"single"}},
        {"nothing is one empty line", "", 1000, {""}},
        {"a lone newline", "\n", 1000, {""}},
        {"by width, not by words", "aaa bbb ccc", 5 * cw, {"aaa b", "bb cc", "c"}},
        {"whole characters", e4, 3 * cw, {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
        {"at least one character per line", "abc", 1, {"a", "b", "c"}},
        {"a malformed byte shows as U+FFFD",
         "a\xFF"
         "b",
         1000,
         {"a\xEF\xBF\xBD"
          "b"}},
    };
    for (const Case &c : cases) EXPECT_EQ(_a4_message_lines(c.text.c_str(), c.max_w), c.lines) << c.name;

    /* At most 128 lines, and pieces of at most 1,023 bytes. */
    EXPECT_EQ(_a4_message_lines(std::string(300, '\n').c_str(), 1000).size(), 128u);
    // The huge width leaves only the byte limit to break the line: 2100 = 1023 + 1023 + 54.
    const Lines long_line = _a4_message_lines(std::string(2100, 'x').c_str(), 1 << 30);
    ASSERT_EQ(long_line.size(), 3u);
    EXPECT_EQ(long_line[0].size(), 1023u);
    EXPECT_EQ(long_line[2].size(), 2100u - 2 * 1023u);
    // A null text gives no lines at all, unlike the empty string above, which gives one empty
    // line.
    EXPECT_TRUE(_a4_message_lines(nullptr, 100).empty());
    allegro_exit();
    al_uninstall_system();
}
