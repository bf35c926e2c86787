/* The player guide as it ships under docs/: every page valid UTF-8 and
 * under 1 MiB, every link on it a guide page, an outside address or an
 * anchor, and the key bindings page listing the 56 actions by group with
 * the shortcut table's default keys, named as the Shortcuts window names
 * them (Allegro's keyboard driver, under a private Xvfb): a changed default
 * fails here until the page is written again (tools/vaskoro-keybindings). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/shortcuts.h"
#include "ui/help_ui.h"
#include "vaskoro/n_str.h"
#include "xvfb.h"

namespace {

const std::string kDocs = std::string(VASKORO_SOURCE_DIR) + "/docs/";
const char *const kPages[] = {"player-guide.md", "keybindings.md", "STORY.md"};

std::string read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/* Every [text](target) of a page as the guide's rewrite reads links:
 * "[" not after "!", text up to "]" (no blank line), "(" at once, the
 * target up to ")". */
std::vector<std::string> targets(const std::string &s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '[' || (i > 0 && s[i - 1] == '!')) continue;
        const size_t rb = s.find(']', i + 1);
        if (rb == std::string::npos || rb + 1 >= s.size() || s[rb + 1] != '(') continue;
        if (s.substr(i, rb - i).find("\n\n") != std::string::npos) continue;
        const size_t te = s.find_first_of(") \t\n", rb + 2);
        if (te == std::string::npos || te == rb + 2 || s[te] != ')') continue;
        out.push_back(s.substr(rb + 2, te - rb - 2));
        i = te;
    }
    return out;
}

TEST(GuideDocs, PagesAreSmallValidAndEveryLinkLeadsSomewhere) {
    for (const char *p : kPages) {
        const std::string text = read(kDocs + p);
        ASSERT_FALSE(text.empty()) << p;
        EXPECT_LT(text.size(), (size_t)GUIDE_MAX_BYTES) << p;
        EXPECT_TRUE(n_str_utf8_valid(text.data(), text.size())) << p;
        const std::vector<std::string> links = targets(text);
        EXPECT_FALSE(links.empty()) << p << " links nowhere";
        for (const std::string &t : links) {
            char page[GUIDE_PAGE_SIZE];
            const bool ok = t.find(':') != std::string::npos || t[0] == '#' || guide_resolve(p, t.c_str(), page, sizeof(page));
            EXPECT_TRUE(ok) << p << ": " << t;
        }
    }
}

TEST(GuideDocs, TheKeyBindingsPageFollowsTheShortcutTable) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok());
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_install_keyboard());
    ShortcutManager sm;
    shortcut_manager_init(&sm);
    std::istringstream page(read(kDocs + "keybindings.md"));
    std::string line, group;
    std::vector<std::string> groups, rows;
    while (std::getline(page, line)) {
        if (line.rfind("## ", 0) == 0) {
            group = line.substr(3);
            continue;
        }
        if (line.rfind("| ", 0) != 0 || line.rfind("| Action ", 0) == 0 || group.empty()) continue;
        if (group == "Fixed keys" || group == "Rebinding") continue;
        if (groups.empty() || groups.back() != group) groups.push_back(group);
        rows.push_back(group + ": " + line);
    }
    std::vector<std::string> want_groups, want_rows;
    for (int g = 0; g < SC_GROUP_COUNT; g++) {
        want_groups.push_back(shortcut_group_name(g));
        int ids[SC_COUNT];
        const int n = shortcut_group_actions(g, ids, SC_COUNT);
        for (int i = 0; i < n; i++) {
            char key[64];
            shortcut_manager_key_name(&sm, ids[i], key, sizeof(key));
            want_rows.push_back(std::string(shortcut_group_name(g)) + ": | " + shortcut_action_name(ids[i]) + " | " +
                                key + " |");
        }
    }
    EXPECT_EQ(groups, want_groups);
    EXPECT_EQ(rows.size(), 56u);
    EXPECT_EQ(rows, want_rows);
    al_uninstall_system();
}

} // namespace
