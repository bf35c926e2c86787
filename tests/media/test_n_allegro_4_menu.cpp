/* The Allegro-4 layer's image menus. Loading (no display): items read up
 * to the first missing number, alignment words and numbers from the file
 * (clamped), rectangles scaled from the background to the target and
 * computed without int overflow, the highlighted copies, paths kept inside
 * the working directory, repeated keys and sections. Running (private Xvfb,
 * sound into OpenAL Soft's null driver, answered from inside the menu's
 * frames through the synthetic event source): keys, pointer, clicks, close
 * requests, the chosen item's sound, and `screen` given back. The menu is
 * written to pictures/a4_menu.png for a person to look at. */
#include <climits>
#include <filesystem>
#include <string>

#include "a4_modal_driver.h"
#include "a4_sound_fixture.h"
#include "audio_fixture.h"
#include "log_capture.h"

namespace {

namespace fs = std::filesystem;
using a4_test::ModalDriver;

constexpr int GREY = 100, BRIGHT = 135;
constexpr int MAGENTA = 0xFF00FF;

/* An w x h picture of grey `level` with a magenta (mask) top-left pixel,
 * saved at path. */
void write_picture(const std::string &path, int w, int h, int level) {
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    BITMAP *b = create_bitmap(w, h);
    clear_to_color(b, makecol(level, level, level));
    putpixel(b, 0, 0, MAGENTA);
    ASSERT_EQ(save_bitmap(path.c_str(), b, nullptr), 0) << path;
    destroy_bitmap(b);
}

/* The menu read from text with pictures and sounds skipped. */
LexMenu *parse(const std::string &text) { return _a4_menu_parse(text.data(), text.size(), "menu", 0); }

/* Item i's rectangle in buf as {x, y, w, h}. */
std::vector<double> rect_of(const LexMenu *m, int i, const BITMAP *buf) {
    double r[4] = {-1, -1, -1, -1};
    EXPECT_TRUE(_a4_menu_item_rect(m, i, buf, r)) << i;
    return {r[0], r[1], r[2], r[3]};
}

class A4MenuLoad : public a4_test::A4Headless {
  protected:
    TempWorkdir wd;
};

} // namespace

TEST_F(A4MenuLoad, ItemsAreReadUpToTheFirstMissingNumber) {
    LexMenu *m = parse("[menu]\nitem0=start\nitem2=quit\n[menu.start]\nx=5\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nb_items, 1);
    EXPECT_EQ(m->items[0].x, 5);
    EXPECT_EQ(lexMenuDestroy(m), nullptr);

    m = parse("[menu]\nitem1=late\n");
    EXPECT_EQ(m->nb_items, 0) << "no item0, no items";
    lexMenuDestroy(m);
    m = parse("");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nb_items, 0);
    lexMenuDestroy(m);

    /* A repeated key or section: the later value stands. Eleven "item"
     * keys are stored under numbered names that look like item1's; the
     * items are still exactly item0 and item1. */
    std::string text = "[menu]\nitem0=a\n";
    for (int i = 0; i < 11; i++) text += "item=noise\n";
    text += "item1=b\nitem0=first\n[menu.first]\nx=1\n[menu.b]\nx=2\n[menu]\nitem1=second\n[menu.second]\nx=3\n";
    m = parse(text);
    ASSERT_EQ(m->nb_items, 2);
    EXPECT_EQ(m->items[0].x, 1);
    EXPECT_EQ(m->items[1].x, 3);
    lexMenuDestroy(m);
}

TEST_F(A4MenuLoad, AlignmentWordsAndNumbersFromTheFile) {
    struct Case {
        const char *h_align, *v_align, *x, *y; /* NULL: the key is absent */
        int h, v, xv, yv;
    };
    const Case cases[] = {
        {"Centre", "middle", "10", "20", 1, 1, 10, 20},
        {"MIDDLE", "CENTER", "-5", "7", 1, 1, -5, 7},
        {"center", "Centre", "0", "0", 1, 1, 0, 0},
        {"right", "bottom", "1", "2", 2, 2, 1, 2},
        {"Right", "BOTTOM", "3", "4", 2, 2, 3, 4},
        {"left", "top", "12abc", "0x10", 0, 0, 12, 0},
        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0},
        {"centered", "right", "99999999999", "-99999999999", 0, 0, INT_MAX, INT_MIN},
        {"bottom", "left", "2147483647", "-2147483648", 0, 0, INT_MAX, INT_MIN},
    };
    std::string text = "[menu]\n";
    const int n = (int)(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < n; i++) text += "item" + std::to_string(i) + "=it" + std::to_string(i) + "\n";
    for (int i = 0; i < n; i++) {
        const Case &c = cases[i];
        text += "[menu.it" + std::to_string(i) + "]\n";
        if (c.h_align) text += std::string("h_align=") + c.h_align + "\n";
        if (c.v_align) text += std::string("v_align=") + c.v_align + "\n";
        if (c.x) text += std::string("x=") + c.x + "\n";
        if (c.y) text += std::string("y=") + c.y + "\n";
    }
    LexMenu *m = parse(text);
    ASSERT_EQ(m->nb_items, n);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(m->items[i].h_align, cases[i].h) << i;
        EXPECT_EQ(m->items[i].v_align, cases[i].v) << i;
        EXPECT_EQ(m->items[i].x, cases[i].xv) << i;
        EXPECT_EQ(m->items[i].y, cases[i].yv) << i;
        EXPECT_EQ(m->items[i].image, nullptr);
    }
    lexMenuDestroy(m);
}

TEST_F(A4MenuLoad, RectanglesFollowTheAnchorAlignmentAndBackgroundScale) {
    write_picture("pics/bg.png", 320, 200, 20);
    write_picture("pics/item.png", 20, 10, GREY);
    struct Case {
        const char *h_align, *v_align;
        double x, y; /* in background pixels */
    };
    const Case cases[] = {
        {"left", "top", 100, 40},    /* v_align 0: the anchor is the bottom edge */
        {"left", "bottom", 100, 50}, /* v_align 2: the anchor is the top edge */
        {"left", "middle", 100, 45}, /*
                                      */
        {"centre", "top", 90, 40},   /*
                                      */
        {"right", "top", 80, 40},    /*
                                      */
        {"right", "bottom", 80, 50},
    };
    std::string text = "[menu]\nbg=pics/bg.png\n";
    const int n = (int)(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < n; i++) text += "item" + std::to_string(i) + "=it" + std::to_string(i) + "\n";
    for (int i = 0; i < n; i++)
        text += "[menu.it" + std::to_string(i) + "]\nx=100\ny=50\nimage=pics/item.png\nh_align=" + cases[i].h_align +
                "\nv_align=" + cases[i].v_align + "\n";
    TempWorkdir::write("menu.cfg", text);
    LexMenu *m = lexLoadMenuFromFile("menu.cfg", "menu");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->nb_items, n);
    ASSERT_NE(m->bg, nullptr);
    BITMAP *same = create_bitmap(320, 200), *twice = create_bitmap(640, 400);
    for (int i = 0; i < n; i++) {
        const Case &c = cases[i];
        EXPECT_EQ(rect_of(m, i, same), (std::vector<double>{c.x, c.y, 20, 10})) << i;
        EXPECT_EQ(rect_of(m, i, twice), (std::vector<double>{2 * c.x, 2 * c.y, 40, 20})) << i << ": all doubled";
    }
    /* Without a background nothing is scaled. */
    destroy_bitmap(m->bg);
    m->bg = nullptr;
    EXPECT_EQ(rect_of(m, 0, twice), (std::vector<double>{100, 40, 20, 10}));
    /* Anchors at the ends of int: no overflow, the exact value. */
    m->items[0].x = INT_MIN;
    m->items[0].h_align = 1;
    m->items[0].y = INT_MAX;
    m->items[0].v_align = 2;
    EXPECT_EQ(rect_of(m, 0, twice), (std::vector<double>{(double)INT_MIN - 10, (double)INT_MAX, 20, 10}));
    m->items[0].x = INT_MIN;
    m->items[0].h_align = 2;
    m->items[0].y = INT_MIN;
    m->items[0].v_align = 0;
    EXPECT_EQ(rect_of(m, 0, twice), (std::vector<double>{(double)INT_MIN - 20, (double)INT_MIN - 10, 20, 10}));
    double r[4];
    EXPECT_FALSE(_a4_menu_item_rect(m, n, twice, r));
    EXPECT_FALSE(_a4_menu_item_rect(m, -1, twice, r));
    destroy_bitmap(same);
    destroy_bitmap(twice);
    lexMenuDestroy(m);
}

TEST_F(A4MenuLoad, TheHighlightedCopyIsBrighterByAThirdOfItsOwnColour) {
    write_picture("pics/item.png", 20, 10, GREY);
    TempWorkdir::write("menu.cfg", "[menu]\nitem0=a\n[menu.a]\nimage=pics/item.png\n");
    LexMenu *m = lexLoadMenuFromFile("menu.cfg", "menu");
    ASSERT_NE(m, nullptr);
    BITMAP *plain = lexMenuGetBitmap(m, 0, 0), *over = lexMenuGetBitmap(m, 0, 1);
    ASSERT_TRUE(plain && over);
    EXPECT_EQ(over->w, 20);
    EXPECT_EQ(over->h, 10);
    EXPECT_EQ(getpixel(plain, 5, 5), makecol(GREY, GREY, GREY));
    EXPECT_EQ(getpixel(over, 5, 5), makecol(BRIGHT, BRIGHT, BRIGHT)) << "100 + 35 % of 100 per channel";
    EXPECT_EQ(getpixel(over, 0, 0), MAGENTA) << "the mask colour stays the mask colour";
    EXPECT_EQ(lexMenuGetBitmap(m, 0, 2), plain) << "any other state is the plain picture";
    EXPECT_EQ(lexMenuGetBitmap(m, 1, 0), nullptr);
    EXPECT_EQ(lexMenuGetBitmap(m, -1, 1), nullptr);
    EXPECT_EQ(lexMenuGetBitmap(nullptr, 0, 0), nullptr);
    EXPECT_EQ(lexMenuDestroy(m), nullptr);
    EXPECT_EQ(lexMenuDestroy(nullptr), nullptr);
}

TEST_F(A4MenuLoad, PathsFromTheFileStayInsideTheWorkingDirectory) {
    write_picture("pics/item.png", 20, 10, GREY);
    /* A picture outside, reached by a link from inside. */
    const fs::path outside = fs::temp_directory_path() / ("vaskoro_menu_outside_" + std::to_string(getpid()) + ".png");
    write_picture(outside.string(), 20, 10, GREY);
    fs::create_symlink(outside, "out_link.png");
    fs::create_symlink(wd.path() / "pics/item.png", "in_link.png");
    const std::string abs_inside = (wd.path() / "pics/item.png").string();
    struct Case {
        std::string path;
        bool loaded;
    };
    const Case cases[] = {
        {"pics/item.png", true},
        {"PICS\\Item.PNG", true},
        {"in_link.png", true},
        {"../" + outside.filename().string(), false},
        {"pics/../pics/item.png", false},
        {"..", false},
        {abs_inside, false},
        {"out_link.png", false},
        {"\\tmp\\x.png", false},
    };
    std::string text = "[menu]\nbg=../bg.png\n";
    const int n = (int)(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < n; i++) text += "item" + std::to_string(i) + "=it" + std::to_string(i) + "\n";
    for (int i = 0; i < n; i++) text += "[menu.it" + std::to_string(i) + "]\nimage=" + cases[i].path + "\n";
    text += "[menu.it0]\nsound=../x.wav\n";
    TempWorkdir::write("Menus/Main.cfg", text);
    LogCapture log;
    LexMenu *m = lexLoadMenuFromFile("menus\\main.CFG", "menu");
    ASSERT_NE(m, nullptr) << log.text();
    ASSERT_EQ(m->nb_items, n);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(m->items[i].image != nullptr, cases[i].loaded) << cases[i].path;
        if (!cases[i].loaded) {
            EXPECT_TRUE(log.has("menu file Menus/Main.cfg: image " + cases[i].path +
                                " is outside the working directory, not loaded"))
                << cases[i].path << "\n"
                << log.text();
        }
    }
    EXPECT_EQ(m->bg, nullptr);
    EXPECT_TRUE(log.has("menu file Menus/Main.cfg: background ../bg.png is outside the working directory, not loaded"));
    EXPECT_TRUE(log.has("menu file Menus/Main.cfg: sound ../x.wav is outside the working directory, not loaded"));
    lexMenuDestroy(m);
    fs::remove(outside);
}

TEST_F(A4MenuLoad, MissingFilesAndArgumentsGiveNoMenu) {
    LogCapture log;
    EXPECT_EQ(lexLoadMenuFromFile("missing.cfg", "menu"), nullptr);
    EXPECT_TRUE(log.has("could not load menu file missing.cfg")) << log.text();
    EXPECT_EQ(lexLoadMenuFromFile(nullptr, "menu"), nullptr);
    EXPECT_EQ(lexLoadMenuFromFile("missing.cfg", nullptr), nullptr);
    /* Pictures that do not load leave the item in the menu without one. */
    TempWorkdir::write("menu.cfg", "[menu]\nitem0=a\nitem1=b\n[menu.a]\nimage=pics/none.png\nx=3\n");
    LexMenu *m = lexLoadMenuFromFile("menu.cfg", "menu");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nb_items, 2);
    EXPECT_EQ(m->items[0].image, nullptr);
    EXPECT_EQ(m->items[0].over, nullptr);
    EXPECT_EQ(m->items[0].x, 3);
    EXPECT_TRUE(log.has("could not load bitmap pics/none.png")) << log.text();
    /* Nothing to run. */
    BITMAP *buf = create_bitmap(64, 64);
    EXPECT_EQ(lexMenuRun(nullptr, buf), -1);
    EXPECT_EQ(lexMenuRun(m, nullptr), -1);
    LexMenu *empty = parse("[menu]\n");
    EXPECT_EQ(lexMenuRun(empty, buf), -1);
    lexMenuDestroy(empty);
    destroy_bitmap(buf);
    lexMenuDestroy(m);
}

namespace {

/* A 640 x 400 `screen` over a 640 x 400 display, sound on the null driver,
 * and a menu of three 40 x 20 grey pictures over a 320 x 200 background
 * drawn into a 640 x 400 target: item i's rectangle there is
 * (160 i + 160, 80 i + 80) to (+80, +40). Item 1 plays a sound. */
class A4MenuRun : public a4_test::A4OnXvfb {
  protected:
    A4MenuRun() : A4OnXvfb("640x400x24") {}
    void SetUp() override {
        a4_test::use_null_audio();
        A4OnXvfb::SetUp();
        ASSERT_EQ(a4_test::install_sound_quietly(), 0) << allegro_error;
        ASSERT_EQ(set_gfx_mode(2, 640, 400, 0, 0), 0) << allegro_error;
        al_register_event_source(_a4_input_queue(), in.source());
        write_picture("pics/bg.png", 320, 200, 40);
        write_picture("pics/item.png", 40, 20, GREY);
        audio_test::write_tone_wav("sounds/pick.wav", 1.0, 660.0);
        TempWorkdir::write("menu.cfg", "[main]\nbg=pics/bg.png\nitem0=new\nitem1=load\nitem2=quit\n"
                                       "[main.new]\nx=80\ny=60\nimage=pics/item.png\n"
                                       "[main.load]\nx=160\ny=100\nimage=pics/item.png\nsound=sounds/pick.wav\n"
                                       "[main.quit]\nx=240\ny=140\nimage=pics/item.png\n");
        menu = lexLoadMenuFromFile("menu.cfg", "main");
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->nb_items, 3);
        ASSERT_NE(menu->items[1].sound, nullptr);
        buf = create_bitmap(640, 400);
        a4_test::draw_backdrop(screen);
    }
    void TearDown() override {
        lexMenuDestroy(menu);
        destroy_bitmap(buf);
        if (_a4_input_queue()) al_unregister_event_source(_a4_input_queue(), in.source());
        A4OnXvfb::TearDown();
    }
    /* The centre of item i on `screen` (= in the target). */
    static std::pair<int, int> centre(int i) { return {160 * i + 200, 80 * i + 100}; }

    /* Where pictures go, worked out before the working directory moves. */
    const fs::path pictures = a4_test::pictures_dir();
    TempWorkdir wd;
    SyntheticInput in;
    ModalDriver driver{in};
    LexMenu *menu = nullptr;
    BITMAP *buf = nullptr;
};

} // namespace

TEST_F(A4MenuRun, KeysPointerAndClicksChooseAnItem) {
    const std::vector<int> before = a4_test::pixel_dump(screen);
    const auto key = [&](int code) { return [&, code] { in.key(code, 0); }; };
    struct Case {
        const char *name;
        std::vector<ModalDriver::Step> steps;
        int result;
    };
    const Case cases[] = {
        {"Enter chooses the highlighted first item", {key(ALLEGRO_KEY_ENTER)}, 0},
        {"Down then keypad Enter",
         {[&] {
             in.key(ALLEGRO_KEY_DOWN, 0);
             in.key(ALLEGRO_KEY_PAD_ENTER, '\r');
         }},
         1},
        {"Up wraps to the last; Space", {key(ALLEGRO_KEY_UP), key(ALLEGRO_KEY_SPACE)}, 2},
        {"Down three times wraps to the first",
         {key(ALLEGRO_KEY_DOWN), key(ALLEGRO_KEY_DOWN), key(ALLEGRO_KEY_DOWN), key(ALLEGRO_KEY_ENTER)},
         0},
        {"Escape", {key(ALLEGRO_KEY_ESCAPE)}, -1},
        {"the window's close button", {[&] { in.close_window(); }}, -1},
        {"a click on an item beats keys of the same frame",
         {[&] {
             in.key(ALLEGRO_KEY_ESCAPE, 27);
             in.key(ALLEGRO_KEY_ENTER, '\r');
             in.click(centre(2).first, centre(2).second);
         }},
         2},
        {"a click on no item is ignored", {[&] { in.click(5, 5); }, key(ALLEGRO_KEY_ENTER)}, 0},
        {"the pointer moving over an item highlights it",
         {[&] { in.mouse(ALLEGRO_EVENT_MOUSE_AXES, centre(2).first, centre(2).second, 0); },
          [&] {
              EXPECT_EQ(menu->selected, 2);
              in.key(ALLEGRO_KEY_ENTER, '\r');
          }},
         2},
    };
    for (const Case &c : cases) {
        menu->selected = 0;
        /* Park the pointer off the items, so no move of it selects one. */
        in.mouse(ALLEGRO_EVENT_MOUSE_AXES, 2, 2, 0);
        driver.settle();
        driver.script(c.steps);
        EXPECT_EQ(lexMenuRun(menu, buf), c.result) << c.name;
        EXPECT_EQ(driver.steps_run(), c.steps.size()) << c.name;
        EXPECT_EQ(keypressed(), 0) << c.name;
        EXPECT_EQ(a4_cursor_shown, 0) << c.name;
        EXPECT_TRUE(a4_test::pixel_dump(screen) == before) << c.name << ": `screen` differs from before the menu";
    }
}

TEST_F(A4MenuRun, TheHighlightedItemIsDrawnBrighterAndTheChosenSoundPlaysOnce) {
    menu->selected = 1;
    const auto grey_at = [](int x, int y) { return getr(getpixel(screen, x, y)); };
    driver.script({[&] {
        save_bitmap((pictures / "a4_menu.png").c_str(), screen, nullptr);
        EXPECT_EQ(grey_at(centre(0).first, centre(0).second), GREY);
        EXPECT_EQ(grey_at(centre(1).first, centre(1).second), BRIGHT) << "the highlighted item";
        EXPECT_EQ(grey_at(centre(2).first, centre(2).second), GREY);
        /* The stretched background around them, and the masked corner. */
        EXPECT_EQ(grey_at(10, 10), 40);
        EXPECT_EQ(grey_at(160, 80), 40) << "the magenta corner of item 0 is not drawn";
        EXPECT_EQ(a4_cursor_shown, 1);
        in.key(ALLEGRO_KEY_ENTER, '\r');
    }});
    EXPECT_EQ(_a4_sample_voices_used(menu->items[1].sound), 0);
    EXPECT_EQ(lexMenuRun(menu, buf), 1);
    EXPECT_EQ(driver.steps_run(), 1u);
    EXPECT_EQ(_a4_sample_voices_used(menu->items[1].sound), 1) << "one voice";
    A4_VOICE_INFO v{};
    ASSERT_TRUE(_a4_sample_voice(menu->items[1].sound, 0, &v));
    EXPECT_EQ(v.looped, 0) << "played once";
    EXPECT_FLOAT_EQ(v.gain, 1.0f);
    EXPECT_FLOAT_EQ(v.pan, 0.0f);
    EXPECT_FLOAT_EQ(v.speed, 1.0f);

    /* Escape gives -1 and plays nothing. */
    driver.script({[&] { in.key(ALLEGRO_KEY_ESCAPE, 27); }});
    EXPECT_EQ(lexMenuRun(menu, buf), -1);
    EXPECT_EQ(_a4_sample_voices_used(menu->items[1].sound), 1);
    /* lexMenuDestroy (TearDown) stops the voice before freeing its sample. */
}
