/* The Help window and the player guide in a scratch working directory:
 * the window and its eight categories, the text keys' slugs, link
 * resolution and the rewrite that leaves no dead link, the history of
 * followed links and Back over a page deleted meanwhile, the English guide
 * for a French game without a French page, Escape closing only the guide,
 * a page over 1 MiB cut at it, a missing first page, and the pages read
 * beside the packaged tree wherever the client found it. */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "asset_root.h"
#include "dialog_fixture.h"
#include "ui/help_ui.h"

namespace {

using namespace dialog_test;
namespace fs = std::filesystem;

class HelpWindow : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        int n = 0;
        const HelpPage *pages = help_ui_get_client_pages(&n);
        help_ui_init(&ui, ctx, font(), kScreenW, kScreenH, pages, n);
    }
    void TearDown() override {
        help_ui_destroy(&ui);
        DialogTest::TearDown();
    }
    void process() {
        const ALLEGRO_EVENT none = move(0, 0);
        help_ui_process_event(&ui, &none);
    }
    void open_guide() {
        if (!ui.visible) help_ui_toggle(&ui);
        const int guide = n_gui_window_find_button(ctx, ui.win_id, "Guide");
        ASSERT_GE(guide, 0);
        click_widget(guide);
        process();
        ASSERT_TRUE(ui.guide_visible);
    }
    /* A link clicked in the guide's view, as the view reports it. */
    void follow(const char *url) {
        auto *d = data<N_GUI_MARKDOWNVIEW_DATA>(ui.guide_md_id, N_GUI_TYPE_MARKDOWNVIEW);
        ASSERT_NE(d, nullptr);
        d->on_link(ui.guide_md_id, url, d->user_data);
        process();
    }
    std::string shown() {
        const char *t = n_gui_markdownview_get_text(ctx, ui.guide_md_id);
        return t ? t : "";
    }
    /* Every two labels side by side in the shown window, in order: a row
     * of the page is its key and what it does. */
    std::vector<std::pair<std::string, std::string>> rows() {
        std::vector<std::pair<std::string, std::string>> out;
        const N_GUI_WINDOW *w = window(ui.win_id);
        if (!w) return out;
        std::string previous;
        list_foreach(node, w->widgets) {
            const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
            if (wd->type != N_GUI_TYPE_LABEL) continue;
            const std::string t = label_text(wd->id);
            out.emplace_back(previous, t);
            previous = t;
        }
        return out;
    }
    static void page(const char *name, const std::string &text) { TempWorkdir::write(std::string("docs/") + name, text); }
    HelpUI ui;
};

TEST_F(HelpWindow, SizeFlagsAndTheEightCategories) {
    EXPECT_FALSE(help_ui_is_active(&ui));
    EXPECT_FALSE(n_gui_window_is_open(ctx, ui.win_id)) << "built hidden";
    help_ui_toggle(&ui);
    ASSERT_TRUE(help_ui_is_active(&ui));
    const N_GUI_WINDOW *w = window(ui.win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 640);
    EXPECT_FLOAT_EQ(w->h, 560);
    EXPECT_EQ(w->flags, 0x10 | 0x20);
    std::vector<std::string> categories;
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        const std::string t = wd->type == N_GUI_TYPE_LABEL ? label_text(wd->id) : "";
        if (t.rfind("-- ", 0) == 0) categories.push_back(t);
    }
    EXPECT_EQ(categories, (std::vector<std::string>{"-- Movement --", "-- Combat --", "-- Interaction --",
                                                    "-- UI Panels --", "-- Camera --", "-- Chat --", "-- Tutorial --",
                                                    "-- Debug --"}));
    help_ui_toggle(&ui);
    EXPECT_FALSE(help_ui_is_active(&ui));
    EXPECT_FALSE(n_gui_window_is_open(ctx, ui.win_id));
}

TEST_F(HelpWindow, RowsShowThePlayersOwnKeysAndTheShortcutNames) {
    ShortcutManager keys;
    shortcut_manager_init(&keys);
    int conflict = -1;
    ASSERT_TRUE(shortcut_manager_rebind(&keys, SC_TOGGLE_HELP, ALLEGRO_KEY_F11, ALLEGRO_KEYMOD_CTRL, &conflict));
    help_ui_set_shortcuts(&ui, &keys);
    help_ui_toggle(&ui);
    char rebound[64], cycle_back[64];
    shortcut_manager_key_name(&keys, SC_TOGGLE_HELP, rebound, sizeof(rebound));
    shortcut_manager_key_name(&keys, SC_CYCLE_TARGET_BACK, cycle_back, sizeof(cycle_back));
    ASSERT_EQ(std::string(rebound).rfind("Ctrl+", 0), 0u);
    const auto rows = this->rows();
    using Row = std::pair<std::string, std::string>;
    EXPECT_NE(std::find(rows.begin(), rows.end(), Row(rebound, "Toggle this Help dialog")), rows.end());
    /* Shift+Tab walks the friendly figures forwards, and the row says so */
    EXPECT_NE(std::find(rows.begin(), rows.end(), Row(cycle_back, "Cycle friendly NPCs (nearest first)")), rows.end());
    for (const auto &r : rows) EXPECT_NE(r.second, "Cycle target backwards");
}

/* F strikes with the weapon in hand: the key's name in the Shortcuts
 * window and the key list, and its row in Help, say it shoots with the bow
 * held, not only that it swings. */
TEST_F(HelpWindow, TheAttackKeySaysWhatItDoesWithEachWeapon) {
    ShortcutManager keys;
    shortcut_manager_init(&keys);
    help_ui_set_shortcuts(&ui, &keys);
    help_ui_toggle(&ui);
    const std::string name = shortcut_action_name(SC_MELEE_ATTACK);
    EXPECT_NE(name.find("melee"), std::string::npos) << name;
    EXPECT_NE(name.find("bow"), std::string::npos) << name;
    int attack_rows = 0;
    for (const auto &r : this->rows()) {
        if (r.second.rfind("Attack (", 0) != 0) continue;
        attack_rows++;
        EXPECT_NE(r.second.find("melee"), std::string::npos) << r.second;
        EXPECT_NE(r.second.find("bow"), std::string::npos) << r.second;
    }
    EXPECT_EQ(attack_rows, 1) << "the attack key's row in Help";
}

TEST(HelpSlug, KeysMadeOfEnglishTexts) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"Toggle Character & Inventory", "toggle_character_inventory"},
        {"  --Hi, there!--", "hi_there"},
        {"", "empty"},
        {"!!!", "empty"},
        {std::string(200, 'x'), std::string(95, 'x')},
        {"Step 2 — Combat", "step_2_combat"},
    };
    for (const auto &c : cases) {
        char out[HELP_SLUG_MAX + 1];
        EXPECT_EQ(std::string(help_ui_slug(c.in.c_str(), out, sizeof(out))), c.want) << c.in;
    }
}

TEST(GuideResolve, OnlyTheGuidesOwnPages) {
    const struct {
        const char *target, *want; /* NULL: fails */
    } cases[] = {
        {"keybindings.md#keys", "keybindings.md"}, {"./STORY.md?x=1", "STORY.md"},
        {"sub/../keybindings.md", "keybindings.md"}, {"player-guide.fr.md", "player-guide.fr.md"},
        {"../keybindings.md", nullptr},            {"/keybindings.md", nullptr},
        {"#top", nullptr},                         {"http://e.org", nullptr},
        {"a\\b", nullptr},                         {"rendering.md", nullptr},
        {"", nullptr},                             {"?q", nullptr},
    };
    for (const auto &c : cases) {
        char out[GUIDE_PAGE_SIZE] = "junk";
        EXPECT_EQ(guide_resolve("player-guide.md", c.target, out, sizeof(out)), c.want ? 1 : 0) << c.target;
        EXPECT_STREQ(out, c.want ? c.want : "") << c.target;
    }
    char out[GUIDE_PAGE_SIZE];
    EXPECT_EQ(guide_resolve("player-guide.md", (std::string(160, 'a') + "/../STORY.md").c_str(), out, sizeof(out)), 0)
        << "a path over 159 characters";
}

TEST(GuideRewrite, DeadLinksBecomeTheirText) {
    const struct {
        const char *in, *want;
    } cases[] = {
        {"[a](../x.md)", "a"},
        {"[`k`](keybindings.md)", "[k](keybindings.md)"},
        {"![i](keybindings.md)", "![i](keybindings.md)"},
        {"[x](http://e.org)", "[x](http://e.org)"},
        {"[x] (keybindings.md)", "[x] (keybindings.md)"},
        {"[top](#top) and [s](STORY.md#end)", "[top](#top) and [s](STORY.md#end)"},
        {"[a\n\nb](STORY.md)", "[a\n\nb](STORY.md)"},
        {"[x [y](../a)](b.md)", "x y](b.md)"},
        {"[p][(q](../x)z)", "[p]\\(qz)"},
        {"[a!](../x)[b](STORY.md)", "a!\\[b](STORY.md)"},
    };
    for (const auto &c : cases) {
        size_t n = 0;
        char *out = guide_rewrite_links("player-guide.md", c.in, strlen(c.in), &n);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, n), c.want) << c.in;
        free(out);
    }
}

/* An author's note in a page is not for the reader: the keys page that
 * opened with "<!-- ... -->" shows its heading first. */
TEST(GuideComments, NotesAreDroppedWithTheirOwnLine) {
    const struct {
        const char *in, *want;
    } cases[] = {
        {"<!-- generated, do not edit -->\n# Key bindings\n", "# Key bindings\n"},
        {"a <!-- x --> b", "a  b"},
        {"a\n<!-- one\ntwo -->\r\nb", "a\nb"},
        {"a <!-- never closed", "a "},
        {"no note <!- here", "no note <!- here"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string text = c.in;
        const size_t n = guide_strip_comments(text.data(), text.size());
        EXPECT_EQ(std::string(text.c_str(), n), c.want) << c.in;
    }
}

TEST_F(HelpWindow, NineLinksKeepEightPagesAndBackSkipsADeletedOne) {
    page("player-guide.md", "[keys](keybindings.md) [story](STORY.md)");
    page("keybindings.md", "[guide](player-guide.md) [story](STORY.md)");
    page("STORY.md", "[guide](player-guide.md) [keys](keybindings.md)");
    open_guide();
    EXPECT_STREQ(ui.guide_page, "player-guide.md");
    const char *order[] = {"keybindings.md", "STORY.md"};
    for (int i = 0; i < 9; i++) follow(order[i % 2]);
    EXPECT_EQ(ui.guide_hist_n, 8);
    EXPECT_STREQ(ui.guide_page, "keybindings.md");
    EXPECT_STREQ(ui.guide_hist[0], "keybindings.md") << "the oldest two went";
    follow("http://e.org");
    follow("../outside.md");
    EXPECT_STREQ(ui.guide_page, "keybindings.md") << "nowhere to go";
    EXPECT_EQ(ui.guide_hist_n, 8);

    fs::remove("docs/STORY.md"); /* the newest entry */
    const int back = n_gui_window_find_button(ctx, ui.guide_win_id, "Back");
    click_widget(back);
    process();
    EXPECT_STREQ(ui.guide_page, "keybindings.md");
    EXPECT_EQ(ui.guide_hist_n, 6) << "STORY.md was skipped, keybindings.md taken";
    EXPECT_TRUE(n_gui_is_widget_enabled(ctx, back));
}

TEST_F(HelpWindow, AFrenchGameWithoutAFrenchPageGetsTheEnglishGuide) {
    TempWorkdir::write("assets/locale/en.json", "{\"_meta\": {\"lang_name\": \"English\"}}");
    TempWorkdir::write("assets/locale/fr.json", "{\"_meta\": {\"lang_name\": \"Français\"}}");
    ASSERT_EQ(loc_init("fr"), 0);
    page("player-guide.md", "# Guide");
    open_guide();
    EXPECT_STREQ(ui.guide_page, "player-guide.md");
    page("player-guide.fr.md", "# Guide (fr)");
    press(ALLEGRO_KEY_ESCAPE);
    const ALLEGRO_EVENT esc = key_down(ALLEGRO_KEY_ESCAPE);
    help_ui_process_event(&ui, &esc);
    open_guide();
    EXPECT_STREQ(ui.guide_page, "player-guide.fr.md");
}

TEST_F(HelpWindow, EscapeClosesTheGuideFirstThenHelp) {
    page("player-guide.md", "# Guide");
    open_guide();
    const ALLEGRO_EVENT esc = key_down(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(help_ui_process_event(&ui, &esc), 1);
    EXPECT_FALSE(ui.guide_visible);
    EXPECT_FALSE(n_gui_window_is_open(ctx, ui.guide_win_id));
    EXPECT_TRUE(ui.visible);
    EXPECT_EQ(help_ui_process_event(&ui, &esc), 1);
    EXPECT_FALSE(help_ui_is_active(&ui));
    EXPECT_EQ(help_ui_process_event(&ui, &esc), 0) << "hidden";
}

TEST_F(HelpWindow, ALongPageIsCutAtOneMebibyteAndAMissingOneSaysSo) {
    open_guide();
    EXPECT_EQ(shown(), "The guide could not be loaded: docs/player-guide.md was not found.");
    EXPECT_STREQ(ui.guide_page, "");
    page("player-guide.md", std::string(1024 * 1024 + 10, 'a'));
    help_ui_toggle(&ui);
    open_guide();
    EXPECT_EQ(shown().size(), 1024u * 1024u);
    /* a cut inside a character goes back to its start */
    page("player-guide.md", std::string(1024 * 1024 - 1, 'a') + "\xc3\xa9");
    size_t n = 0;
    char *text = guide_read("player-guide.md", &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, 1024u * 1024u - 1);
    free(text);
}

TEST_F(HelpWindow, PagesAreReadBesideThePackagedTreeWhereverItWasFound) {
    /* the tree found beside the program, not in the working directory */
    TempWorkdir::write("install/docs/player-guide.md", "# Shipped guide\n");
    const std::string tree = (std::filesystem::current_path() / "install" / "assets").string();
    asset_root_set_package_dir(tree.c_str());
    size_t n = 0;
    char *text = guide_read("player-guide.md", &n);
    asset_root_set_package_dir(nullptr);
    ASSERT_NE(text, nullptr) << "read from install/docs";
    EXPECT_STREQ(text, "# Shipped guide\n");
    free(text);
    /* the working directory's tree keeps the working directory's pages */
    page("player-guide.md", "# Local guide\n");
    text = guide_read("player-guide.md", &n);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "# Local guide\n");
    free(text);
}

} // namespace
