/* The Allegro-4 layer's core without a display: initialisation twice and
 * again after shutdown (threads started once per init), paths written for a
 * case-insensitive system, bitmaps loaded and saved through them, and what
 * failures leave in allegro_error and on standard error. */
#include <string>

#include "a4_fixture.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

using a4_test::A4Headless;

using A4Paths = A4Headless;

/* The resolved form of path (or "<NULL>"), freed. */
std::string resolved(const char *path) {
    char *r = _a4_resolve(path);
    std::string out = r ? r : "<NULL>";
    free(r);
    return out;
}

/* A w x h picture of one colour saved at rel, through the layer. */
void write_picture(const std::string &rel, int w, int h, int colour) {
    std::filesystem::create_directories(std::filesystem::path(rel).parent_path());
    BITMAP *b = create_bitmap(w, h);
    clear_to_color(b, colour);
    ASSERT_EQ(save_bitmap(rel.c_str(), b, nullptr), 0) << rel;
    destroy_bitmap(b);
}

}  // namespace

TEST(A4Lifecycle, InitTwiceStartsTheThreadsOnceAndInitAfterExitWorks) {
    unsetenv("DISPLAY");
    const unsigned long before = _a4_thread_starts();
    ASSERT_EQ(allegro_init(), 0) << allegro_error;
    EXPECT_EQ(_a4_thread_starts(), before + 2) << "the input and the timer thread";
    EXPECT_EQ(allegro_init(), 0);
    EXPECT_EQ(_a4_thread_starts(), before + 2);
    EXPECT_NE(font, nullptr);
    EXPECT_NE(_a4_input_queue(), nullptr);

    allegro_exit();
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(_a4_input_queue(), nullptr);
    EXPECT_EQ(readkey(), 0) << "nothing to wait for once the layer is down";
    allegro_exit(); /* a second time does nothing */

    /* The lazy initialisers bring it back. */
    EXPECT_EQ(install_timer(), 0);
    EXPECT_EQ(_a4_thread_starts(), before + 4);
    EXPECT_NE(font, nullptr);
    BITMAP *b = create_bitmap(2, 2);
    EXPECT_NE(b, nullptr);
    destroy_bitmap(b);

    /* Card -1 closes what is not there and opens nothing. */
    EXPECT_EQ(set_gfx_mode(-1, 0, 0, 0, 0), 0);
    EXPECT_EQ(screen, nullptr);
    allegro_exit();
    al_uninstall_system();
}

TEST(A4Lifecycle, WithoutAnXServerADisplayIsRefusedAndReported) {
    unsetenv("DISPLAY");
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfx_mode(2, 320, 200, 0, 0, 16, 0, 0, 0, 0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(allegro_error, "could not create a 320x200 display");
    EXPECT_NE(err.find("Could not set a 320x200 graphics mode: could not create a 320x200 display\n"), std::string::npos)
        << err;
    EXPECT_TRUE(log.has("color depth 16 requested, using 32"));
    EXPECT_EQ(screen, nullptr);
    allegro_exit();
    al_uninstall_system();
}

TEST(A4Lifecycle, MessagesGoToStandardErrorWholeCharactersOnly) {
    testing::internal::CaptureStderr();
    allegro_message("%d apples", 3);
    /* 4,094 bytes and a two-byte character: the character does not fit the
     * 4,095 the buffer holds and is left out whole. */
    allegro_message("%s\xC3\xA9", std::string(4094, 'x').c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "3 apples\n" + std::string(4094, 'x') + "\n");
}

TEST(A4Lifecycle, SmallStubsKeepTheirPromises) {
    EXPECT_EQ(ustricmp("Hero.PNG", "hero.png"), 0);
    EXPECT_LT(ustricmp("abc", "ABD"), 0);
    EXPECT_LT(ustricmp(nullptr, "a"), 0);
    EXPECT_EQ(ustricmp(nullptr, nullptr), 0);
    EXPECT_EQ(install_allegro_gl(), 0);
    EXPECT_EQ(set_close_button_callback(nullptr), 0);
    EXPECT_EQ(gfx_status(1234, 1), 1);
    EXPECT_EQ(gfx_status(0, 0), 1);
    EXPECT_EQ(gfx_status(1234, 7), 0);
    char s[4] = {'a', 'b', 'c', 'd'};
    fill_str(s, 'z', 3);
    EXPECT_EQ(std::string(s, 4), "zzzd");
    fill_str(nullptr, 'z', 3);
    LogCapture log;
    set_color_depth(32);
    set_color_depth(8);
    EXPECT_EQ(log.count("color depth 8 requested, using 32"), 1u);
    EXPECT_EQ(log.count("color depth 32 requested, using 32"), 0u);
}

TEST_F(A4Paths, CaseInsensitivePathsOpenTheFileThatExists) {
    TempWorkdir wd;
    write_picture("data/sprites/hero.png", 3, 2, 0x00102030);
    BITMAP *b = load_bitmap("Data\\Sprites\\Hero.PNG", nullptr);
    ASSERT_NE(b, nullptr) << allegro_error;
    EXPECT_EQ(b->w, 3);
    EXPECT_EQ(b->h, 2);
    EXPECT_EQ(getpixel(b, 2, 1), 0x00102030);
    destroy_bitmap(b);

    const std::string abs = wd.path().string();
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"data/sprites/hero.png", "data/sprites/hero.png"},
        {"DATA/SPRITES/HERO.PNG", "data/sprites/hero.png"},
        {"Data\\Sprites\\Hero.PNG", "data/sprites/hero.png"},
        {"data//Sprites///hero.PNG", "data/sprites/hero.png"},
        {"./Data/sprites", "./data/sprites"},
        {abs + "/DATA/Sprites/Hero.png", abs + "/data/sprites/hero.png"},
        {"Data/Sprites/Missing.png", "data/sprites/Missing.png"},
        {"Nowhere/Hero.PNG", "Nowhere/Hero.PNG"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(resolved(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(resolved(nullptr), "<NULL>");
}

TEST_F(A4Paths, MissingAndOverlongPathsFailWithTheirOwnName) {
    TempWorkdir wd;
    std::filesystem::create_directories("data");
    LogCapture log;
    EXPECT_EQ(load_bitmap("Data\\Nothing.png", nullptr), nullptr);
    EXPECT_STREQ(allegro_error, "could not load data/Nothing.png");
    EXPECT_TRUE(log.has("could not load bitmap data/Nothing.png"));

    /* A candidate past 4,096 bytes is never cut (a cut path could name
     * another file): the path comes back as given, slashes turned. */
    const std::string longer = "Data\\" + std::string(5000, 'x') + "\\hero.png";
    std::string want = longer;
    for (char &c : want)
        if (c == '\\') c = '/';
    EXPECT_EQ(resolved(longer.c_str()), want);
    EXPECT_EQ(load_bitmap(longer.c_str(), nullptr), nullptr);
    EXPECT_EQ(std::string(allegro_error), ("could not load " + want).substr(0, A4_ERROR_SIZE - 1));
}
