/* Localisation: the plural rule evaluator and its clamping, the lookup
 * chain active -> English -> auxiliary -> call site, language fallback and
 * the language list, over locale files written in a temporary working
 * directory. */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "loc.h"
#include "temp_workdir.h"
#include "vaskoro/n_hash.h"

namespace {

const char THREE_FORMS[] = "n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2";

/* Every case starts and ends with the module at its start values. */
struct Loc : ::testing::Test {
    TempWorkdir wd;
    void SetUp() override { loc_shutdown(); }
    void TearDown() override { loc_shutdown(); }

    static void write_locale(const std::string &name, const std::string &json) {
        TempWorkdir::write(std::string(LOC_DIR) + name, json);
    }
    /* Sets the active rule and form count as a language's "_meta" would. */
    static void set_rule(const std::string &rule, int nplurals) {
        std::string json = "{\"_meta\": {\"plural_rule\": \"" + rule + "\", \"nplurals\": " + std::to_string(nplurals) + "}}";
        HASH_TABLE *t = loc_table_from_text(json.data(), json.size(), "rule", 1);
        ASSERT_NE(t, nullptr);
        destroy_ht(&t);
    }
    void write_fixtures() {
        write_locale("en.json", R"({"_meta": {"font": "en.ttf", "lang_name": "English"},
            "both": "both-en", "only_en": "english only", "items.1": "items [many]", "count": 3})");
        write_locale("de.json", std::string(R"({"_meta": {"lang_name": "Deutsch", "font": "de.ttf", "nplurals": 3,
            "plural_rule": ")") + THREE_FORMS + R"("}, "both": "beide", "both": "beide2"})");
        write_locale("extra.json", R"({"only_aux": "aux text", "both": "aux both"})");
        write_locale("editor_en.json", R"({"x": "y"})");
        write_locale("abcdefghijklmnop.json", R"({"x": "y"})");
        write_locale("x.json", "not json");
        write_locale("readme.txt", "");
    }
};

TEST_F(Loc, PluralRules) {
    struct Case {
        std::string rule;
        int nplurals;
        std::vector<int> ns;
        int index;
    };
    const std::vector<Case> cases = {
        {"n != 1", 2, {1}, 0},
        {"n != 1", 2, {0, 2, -1}, 1},
        {THREE_FORMS, 3, {1, 21, 101}, 0},
        {THREE_FORMS, 3, {2, 3, 24}, 1},
        {THREE_FORMS, 3, {0, 5, 11, 12, 25}, 2},
        {"n % 0", 2, {7, 0}, 0},
        {"n > 5 ? 7 : 0", 3, {9}, 2}, /* clamped to the last form */
        {"n", 2, {-4}, 0},            /* negative results give 0 */
        {"(n == 1", 2, {1}, 1},       /* unclosed parenthesis */
        {"(n == 1", 2, {2}, 0},
        {"-1", 2, {1, 5}, 0},          /* no unary minus: an empty operand */
        {"n == 1 or so it says", 2, {1}, 1},
        {"n < 123456789012345678901234567890 ? 1 : 0", 2, {5}, 1},
        {"!n", 2, {0}, 1},
        {"n<2 ? n : 1", 2, {0}, 0},
    };
    for (const Case &c : cases) {
        set_rule(c.rule, c.nplurals);
        for (int n : c.ns) EXPECT_EQ(loc_plural_index(n), c.index) << c.rule << " n=" << n;
    }
    EXPECT_EQ(loc_plural_eval("999999999999999999999999999999", 0), INT64_MAX);
    EXPECT_EQ(loc_plural_eval("n % 7", -9), -2); /* the sign of the dividend */
    EXPECT_EQ(loc_plural_eval("n > 5 ? 7 : 0", 9), 7);
    EXPECT_EQ(loc_plural_eval("n | 1", 0), 0);
    EXPECT_EQ(loc_plural_eval(nullptr, 0), 0);
}

TEST_F(Loc, BeforeInit) {
    EXPECT_STREQ(loc_str("menu.start", "Start"), "Start");
    EXPECT_STREQ(loc_str("menu.start", nullptr), "menu.start");
    EXPECT_STREQ(loc_str(nullptr, nullptr), "");
    EXPECT_STREQ(loc("menu.start"), "menu.start");
    EXPECT_STREQ(loc(nullptr), "");
    EXPECT_STREQ(loc_plural(nullptr, 2), "");
    EXPECT_STREQ(loc_active_lang(), "en");
    LogCapture log;
    EXPECT_EQ(loc_init("de"), -1); /* no files at all */
    EXPECT_TRUE(log.has("loc: cannot read assets/locale/en.json"));
}

TEST_F(Loc, LookupChain) {
    write_fixtures();
    LogCapture log(6);
    ASSERT_EQ(loc_init("de"), 0);
    EXPECT_TRUE(log.has("loc: loaded 2 strings from assets/locale/de.json"));
    EXPECT_STREQ(loc("both"), "beide2"); /* a later duplicate replaces */
    EXPECT_STREQ(loc("only_en"), "english only");
    EXPECT_STREQ(loc("count"), "count"); /* not a string: not stored */
    EXPECT_STREQ(loc("only_aux"), "only_aux");
    EXPECT_STREQ(loc_active_font(), "de.ttf");
    ASSERT_EQ(loc_load_aux("extra"), 0);
    EXPECT_STREQ(loc("only_aux"), "aux text");
    EXPECT_STREQ(loc("both"), "beide2");
    EXPECT_STREQ(loc_str("missing", "Missing"), "Missing");
    EXPECT_EQ(loc_load_aux("nope"), -1);
    EXPECT_STREQ(loc("only_aux"), "only_aux");
    EXPECT_EQ(loc_load_aux(""), -1);

    char buf[5] = "Keep";
    loc_apply(buf, sizeof(buf), "only_en");
    EXPECT_STREQ(buf, "engl"); /* cut to the buffer */
    loc_apply(buf, sizeof(buf), "missing");
    EXPECT_STREQ(buf, "engl");
}

TEST_F(Loc, PluralLookupFallsBack) {
    write_fixtures();
    ASSERT_EQ(loc_init("en"), 0);
    EXPECT_STREQ(loc_active_font(), "en.ttf");
    EXPECT_STREQ(loc_plural("items", 5), "items [many]");
    write_locale("en.json", R"({"items": "items [any]"})");
    ASSERT_EQ(loc_reload("en"), 0);
    EXPECT_STREQ(loc_plural("items", 5), "items [any]");
    write_locale("en.json", R"({"other": "x"})");
    ASSERT_EQ(loc_reload(""), 0);
    EXPECT_STREQ(loc_plural("items", 5), "items");
}

TEST_F(Loc, MissingLanguageServesEnglish) {
    write_fixtures();
    LogCapture log;
    EXPECT_EQ(loc_init("xx"), 0);
    EXPECT_TRUE(log.has("loc: locale 'xx' unavailable, falling back to English"));
    EXPECT_STREQ(loc_active_lang(), "xx");
    EXPECT_STREQ(loc_str("both", "Both"), "both-en");
    EXPECT_STREQ(loc_active_font(), ""); /* English "_meta" is not read */
    EXPECT_EQ(loc_plural_index(1), 0);
    EXPECT_EQ(loc_plural_index(2), 1);
    log.clear();
    EXPECT_EQ(loc_init("x"), 0);
    EXPECT_TRUE(log.has("loc: cannot parse assets/locale/x.json"));
    EXPECT_EQ(loc_init("a_code_longer_than_fifteen"), 0);
    EXPECT_STREQ(loc_active_lang(), "a_code_longer_t");
}

TEST_F(Loc, ZeroFormsMeansTwo) {
    write_locale("en.json", R"({"_meta": {"plural_rule": "n", "nplurals": 0}})");
    ASSERT_EQ(loc_init("en"), 0);
    EXPECT_EQ(loc_plural_index(5), 1);
}

TEST_F(Loc, AvailableLanguages) {
    write_fixtures();
    char codes[10][LOC_CODE_MAX];
    char names[10][LOC_NAME_MAX];
    int n = loc_available(codes, names, 10);
    std::set<std::string> listed;
    for (int i = 0; i < n; i++) listed.insert(std::string(codes[i]) + "=" + names[i]);
    EXPECT_EQ(listed, (std::set<std::string>{"en=English", "de=Deutsch", "extra=extra", "x=x"}));
    EXPECT_EQ(loc_available(codes, names, 2), 2);
    std::filesystem::remove_all("assets");
    EXPECT_EQ(loc_available(codes, names, 10), 0);
}

} // namespace
