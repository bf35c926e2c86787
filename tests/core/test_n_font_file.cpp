/* Font file names: the extension test by a table, the style search over
 * files made in a temporary directory (the order of the endings shown by
 * which of several present files wins), and Debian's own DejaVu family. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_workdir.h"
#include "vaskoro/n_font_file.h"

namespace {

namespace fs = std::filesystem;

TEST(FontFileName, IsFontByExtension) {
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {"FONT.TTF", 1},     {"a.otf", 1},       {"b.TtC", 1}, {"font.ttf.bak", 0}, {"font", 0},
        {"ttf", 0},          {"dir.ttf/x", 0},   {"", 0},      {"x.woff", 0},       {".ttf", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(n_font_file_is_font(c.name), c.expected) << c.name;
    EXPECT_EQ(n_font_file_is_font(nullptr), 0);
}

/* The style search with the given files present; "" when nothing is found. */
std::string style(const char *regular, int bold, int italic, size_t out_len = 256) {
    std::vector<char> out(out_len ? out_len : 1, '#');
    if (!n_font_file_style(regular, bold, italic, out_len ? out.data() : nullptr, out_len)) return "";
    return out.data();
}

void touch(const std::string &path) { TempWorkdir::write(path, "font"); }

TEST(FontFileStyle, ItalicEndingsInOrder) {
    const std::vector<std::string> order = {"fonts/Foo-Italic.otf", "fonts/Foo-Oblique.otf", "fonts/FooItalic.otf",
                                            "fonts/FooOblique.otf", "fonts/Fooi.otf"};
    /* Each candidate alone is found; with it and every later one present,
     * the earliest wins. */
    for (size_t i = order.size(); i-- > 0;) {
        TempWorkdir wd;
        touch("fonts/Foo-Regular.otf");
        touch(order[i]);
        EXPECT_EQ(style("fonts/Foo-Regular.otf", 0, 1), order[i]);
        for (size_t j = i + 1; j < order.size(); j++) touch(order[j]);
        EXPECT_EQ(style("fonts/Foo-Regular.otf", 0, 1), order[i]);
    }
}

TEST(FontFileStyle, DirectoryNamedLikeCandidateIsSkipped) {
    TempWorkdir wd;
    touch("fonts/Foo-Regular.otf");
    fs::create_directories("fonts/Foo-Italic.otf");
    EXPECT_EQ(style("fonts/Foo-Regular.otf", 0, 1), "");
    touch("fonts/FooOblique.otf");
    EXPECT_EQ(style("fonts/Foo-Regular.otf", 0, 1), "fonts/FooOblique.otf");
}

TEST(FontFileStyle, BoldItalicShortForm) {
    TempWorkdir wd;
    touch("arial.ttf");
    touch("arialbd.ttf");
    touch("arialbi.ttf");
    touch("ariali.ttf");
    EXPECT_EQ(style("arial.ttf", 1, 1), "arialbi.ttf");
    EXPECT_EQ(style("arial.ttf", 1, 0), "arialbd.ttf");
    EXPECT_EQ(style("arial.ttf", 0, 1), "ariali.ttf");
    touch("arialz.ttf");
    touch("arial-BoldOblique.ttf");
    EXPECT_EQ(style("arial.ttf", 1, 1), "arial-BoldOblique.ttf");
}

TEST(FontFileStyle, StemStrippingAndExtensionAsWritten) {
    TempWorkdir wd;
    /* "-BoldOblique" is tried before "-Oblique": the stem loses the whole
     * word, and the extension keeps its case. */
    touch("Sans-BoldOblique.TTF");
    touch("Sans-Bold.TTF");
    EXPECT_EQ(style("Sans-BoldOblique.TTF", 1, 0), "Sans-Bold.TTF");
    /* A style word that is the whole file name is not stripped. */
    touch("fonts/Regular.ttf");
    touch("fonts/Regular-Bold.ttf");
    EXPECT_EQ(style("fonts/Regular.ttf", 1, 0), "fonts/Regular-Bold.ttf");
    /* Bold asked of a bold file: the candidate equal to it is not taken. */
    touch("Mono-Bold.ttf");
    EXPECT_EQ(style("Mono-Bold.ttf", 1, 0), "");
}

TEST(FontFileStyle, RefusedInputs) {
    TempWorkdir wd;
    touch("f.ttf");
    touch("f-Bold.ttf");
    touch("dir.v2/font");
    touch("dir.v2/font-Bold");
    char out[64];
    EXPECT_EQ(n_font_file_style(nullptr, 1, 0, out, sizeof(out)), 0);
    EXPECT_EQ(n_font_file_style("", 1, 0, out, sizeof(out)), 0);
    EXPECT_EQ(n_font_file_style("f.ttf", 1, 0, nullptr, 64), 0);
    EXPECT_EQ(n_font_file_style("f.ttf", 1, 0, out, 0), 0);
    EXPECT_EQ(n_font_file_style("f.ttf", 0, 0, out, sizeof(out)), 0);
    EXPECT_EQ(n_font_file_style("dir.v2/font", 1, 0, out, sizeof(out)), 0);
    EXPECT_EQ(style("f.ttf", 1, 0), "f-Bold.ttf");
    /* A stem of 4,096 bytes or more is refused before any file is looked at. */
    const std::string long_stem = std::string(4096, 'a') + ".ttf";
    EXPECT_EQ(style(long_stem.c_str(), 1, 0), "");
}

TEST(FontFileStyle, TooLongForOutStopsTheSearch) {
    TempWorkdir wd;
    touch("fonts/Foo-Regular.otf");
    touch("fonts/Foo-Italic.otf");
    touch("fonts/Fooi.otf");
    const std::string first = "fonts/Foo-Italic.otf";
    const std::string last = "fonts/Fooi.otf";
    /* Room for the later, shorter name only: the first one found does not
     * fit and nothing else is offered. */
    EXPECT_EQ(style("fonts/Foo-Regular.otf", 0, 1, last.size() + 1), "");
    EXPECT_EQ(style("fonts/Foo-Regular.otf", 0, 1, first.size()), "");
    EXPECT_EQ(style("fonts/Foo-Regular.otf", 0, 1, first.size() + 1), first);
}

TEST(FontFileStyle, DebianDejaVuFamily) {
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    const std::string regular = dir + "DejaVuSans.ttf";
    ASSERT_TRUE(fs::exists(regular)) << "fonts-dejavu-core is installed by scripts/install-deps";
    EXPECT_EQ(style(regular.c_str(), 1, 0), dir + "DejaVuSans-Bold.ttf");
    EXPECT_EQ(style(regular.c_str(), 0, 1), dir + "DejaVuSans-Oblique.ttf");
    EXPECT_EQ(style(regular.c_str(), 1, 1), dir + "DejaVuSans-BoldOblique.ttf");
}

}  // namespace
