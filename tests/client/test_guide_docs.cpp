/* The player guide as it ships under docs/: every page valid UTF-8 and
 * under 1 MiB, every link on it a guide page, an outside address or an
 * anchor, and the key bindings page listing the 56 actions by group with
 * the shortcut table's default keys, named as the Shortcuts window names
 * them (Allegro's keyboard driver, under a private Xvfb): a changed default
 * fails here until the page is written again (tools/vaskoro-keybindings);
 * the player guide names every one of those keys; no page shows a raw HTML
 * comment; the people and quests the guide names are those of the
 * sample world under assets/, and so are the levels the pages give its
 * lessons and recipes. */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cJSON.h>

#include "input/shortcuts.h"
#include "tutorial_steps.h"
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
        /* the guide shows markdown as it stands: a comment would be read as text */
        EXPECT_EQ(text.find("<!--"), std::string::npos) << p;
        const std::vector<std::string> links = targets(text);
        EXPECT_FALSE(links.empty()) << p << " links nowhere";
        for (const std::string &t : links) {
            char page[GUIDE_PAGE_SIZE];
            const bool ok = t.find(':') != std::string::npos || t[0] == '#' || guide_resolve(p, t.c_str(), page, sizeof(page));
            EXPECT_TRUE(ok) << p << ": " << t;
        }
    }
}

/* The shortcut table at its defaults, its keys named by Allegro's keyboard
 * driver (the names the Shortcuts window shows) on a private Xvfb. The
 * driver goes with the object, before the X server. */
struct DefaultKeys {
    XvfbServer xvfb;
    ShortcutManager sm{};
    /* Call under ASSERT_NO_FATAL_FAILURE. */
    void start() {
        ASSERT_TRUE(xvfb.ok());
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_install_keyboard());
        shortcut_manager_init(&sm);
    }
    ~DefaultKeys() {
        if (al_is_system_installed()) al_uninstall_system();
    }
};

TEST(GuideDocs, TheKeyBindingsPageFollowsTheShortcutTable) {
    DefaultKeys keys;
    ASSERT_NO_FATAL_FAILURE(keys.start());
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
            shortcut_manager_key_name(&keys.sm, ids[i], key, sizeof(key));
            want_rows.push_back(std::string(shortcut_group_name(g)) + ": | " + shortcut_action_name(ids[i]) + " | " +
                                key + " |");
        }
    }
    EXPECT_EQ(groups, want_groups);
    EXPECT_EQ(rows.size(), 56u);
    EXPECT_EQ(rows, want_rows);
}

/* A key as the shortcut table names it ("Shift+v", "Return", "KP_Add"),
 * spelled as the guide writes keys ("Shift+V", "Enter", "keypad +"). */
std::string guide_spelling(const std::string &key) {
    const size_t plus = key.rfind('+', key.size() - 2);
    const std::string mods = plus == std::string::npos ? "" : key.substr(0, plus + 1);
    std::string base = plus == std::string::npos ? key : key.substr(plus + 1);
    static const std::map<std::string, std::string> names = {
        {"Return", "Enter"}, {"space", "Space"}, {"KP_Add", "keypad +"}, {"KP_Subtract", "keypad -"}};
    if (names.count(base)) base = names.at(base);
    else if (base.size() == 1) base[0] = (char)std::toupper((unsigned char)base[0]);
    return mods + base;
}

/* Whether text holds token whole: not inside a longer key or word (no
 * letter, digit or "+" right before or after it). */
bool has_token(const std::string &text, const std::string &token) {
    auto joins = [](char c) { return std::isalnum((unsigned char)c) || c == '+'; };
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
        const bool before = at > 0 && joins(text[at - 1]);
        const bool after = at + token.size() < text.size() && joins(text[at + token.size()]);
        if (!before && !after) return true;
    }
    return false;
}

/* The player guide names every key the shortcut table binds by default, so
 * a key added to the table cannot be left out of the guide; the hotbar's
 * nine keys are "1 to 9". */
TEST(GuideDocs, TheGuideNamesEveryDefaultKey) {
    DefaultKeys keys;
    ASSERT_NO_FATAL_FAILURE(keys.start());
    const std::string guide = read(kDocs + "player-guide.md");
    EXPECT_TRUE(has_token(guide, "1 to 9")) << "the hotbar keys";
    int checked = 0;
    for (int id = 0; id < SC_COUNT; id++) {
        if (shortcut_action_group(id) == SC_GROUP_HOTBAR) continue;
        char key[64];
        shortcut_manager_key_name(&keys.sm, id, key, sizeof(key));
        if (std::string(key) == "unbound") continue;
        const std::string spelled = guide_spelling(key);
        EXPECT_TRUE(has_token(guide, spelled))
            << "the guide does not name " << spelled << " (" << shortcut_action_name(id) << ")";
        checked++;
    }
    EXPECT_GT(checked, 30);
}

/* Top-level string member of a definition file as the generator writes it
 * (one member per line, indented by one space). */
std::string member(const std::string &json, const std::string &key) {
    std::smatch m;
    const std::regex re("\n \"" + key + "\": \"([^\"]*)\"");
    return std::regex_search(json, m, re) ? m[1].str() : std::string();
}

/* id -> text of every definition in assets/<dir>. */
std::map<std::string, std::string> defs_in(const char *dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(std::string(VASKORO_SOURCE_DIR) + "/assets/" + dir)) {
        if (e.path().extension() != ".json") continue;
        const std::string json = read(e.path().string());
        out[member(json, "id")] = json;
    }
    return out;
}

/* The section of a page from its "## title" line to the next "## ". */
std::string section(const std::string &page, const std::string &title) {
    const size_t at = page.find("\n## " + title + "\n");
    if (at == std::string::npos) return std::string();
    const size_t end = page.find("\n## ", at + 1);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(GuideDocs, PeopleAndQuestsAreTheSampleWorlds) {
    std::map<std::string, std::string> npc_name; /* id -> display name */
    std::set<std::string> npcs;
    for (const auto &[id, json] : defs_in("npcs")) {
        npc_name[id] = member(json, "display_name");
        npcs.insert(npc_name[id]);
    }
    std::map<std::string, std::string> giver_of; /* quest display name -> giver's display name */
    for (const auto &[id, json] : defs_in("quests")) giver_of[member(json, "display_name")] = npc_name[member(json, "giver_npc")];
    ASSERT_FALSE(giver_of.empty());

    /* STORY.md lists every quest as "- **Name**, from the Giver:" */
    const std::string quests = section(read(kDocs + "STORY.md"), "Quests");
    ASSERT_FALSE(quests.empty());
    std::map<std::string, std::string> listed;
    const std::regex item("\n- \\*\\*([^*]+)\\*\\*, from the ([A-Za-z]+):");
    for (std::sregex_iterator it(quests.begin(), quests.end(), item), end; it != end; ++it)
        listed[(*it)[1].str()] = (*it)[2].str();
    EXPECT_EQ(listed, giver_of);

    /* every person the pages name in bold is one the world defines, and the
     * guide's quest names are the world's */
    const std::string guide = read(kDocs + "player-guide.md");
    const std::string people = section(guide, "People, quests and learning");
    ASSERT_FALSE(people.empty());
    const std::regex bold("\\*\\*([^*]+)\\*\\*");
    for (std::sregex_iterator it(people.begin(), people.end(), bold), end; it != end; ++it)
        EXPECT_TRUE(npcs.count((*it)[1].str())) << "the guide names '" << (*it)[1].str() << "'";
    const std::regex quoted("\"([^\"]+)\"");
    std::set<std::string> quoted_names;
    for (std::sregex_iterator it(people.begin(), people.end(), quoted), end; it != end; ++it)
        quoted_names.insert((*it)[1].str());
    std::set<std::string> quest_names;
    for (const auto &[name, giver] : giver_of) quest_names.insert(name);
    EXPECT_EQ(quoted_names, quest_names);
    /* and the story names each person of the world */
    const std::string story = read(kDocs + "STORY.md");
    for (const std::string &n : npcs) EXPECT_NE(story.find("**" + n + "**"), std::string::npos) << n;
}

/* The level a page states for name at one place: the "level N" nearest to
 * it within its own bullet or paragraph, at most 100 bytes away; -1 none. */
int level_stated_near(const std::string &page, size_t at, size_t len) {
    size_t from = page.rfind("\n- ", at), para = page.rfind("\n\n", at);
    if (from == std::string::npos || (para != std::string::npos && para > from)) from = para;
    from = from == std::string::npos ? 0 : from;
    size_t to = std::min(page.find("\n- ", at), page.find("\n\n", at));
    to = to == std::string::npos ? page.size() : to;
    const std::string part = page.substr(from, to - from);
    const std::regex level("level (\\d+)");
    int best = -1;
    size_t best_gap = 101;
    for (std::sregex_iterator it(part.begin(), part.end(), level), end; it != end; ++it) {
        const size_t p = from + (size_t)it->position(0), q = p + (size_t)it->length(0);
        const size_t gap = p >= at + len ? p - (at + len) : (at >= q ? at - q : 0);
        if (gap < best_gap) {
            best_gap = gap;
            best = std::stoi((*it)[1].str());
        }
    }
    return best;
}

/* Every lesson and recipe the sample world holds back to a level above
 * the first: the pages say that level wherever they give one for it, and
 * give it somewhere. A Trainer's offer at one level and a guide saying
 * another is what a newcomer meets as "nothing to learn". */
/* The tutorial's end as the guide tells it is the stand-in's: the guide's
 * tutorial ends at the quest of the NPC whose quest alone finishes it
 * (TUTORIAL_QUEST_GIVER, by the name the world shows), and that NPC gives
 * a quest of the sample world. */
TEST(GuideDocs, TheTutorialEndsWhereTheGuideSays) {
    std::string giver;
    for (const auto &[id, json] : defs_in("npcs"))
        if (id == TUTORIAL_QUEST_GIVER) giver = member(json, "display_name");
    ASSERT_FALSE(giver.empty()) << "the sample world defines " << TUTORIAL_QUEST_GIVER;
    bool gives = false;
    for (const auto &[id, json] : defs_in("quests")) gives = gives || member(json, "giver_npc") == TUTORIAL_QUEST_GIVER;
    EXPECT_TRUE(gives) << giver << " gives no quest";
    const std::string tutorial = section(read(kDocs + "player-guide.md"), "The tutorial");
    ASSERT_FALSE(tutorial.empty());
    EXPECT_NE(tutorial.find("take the " + giver + "'s quest, which ends the\ntutorial"), std::string::npos) << tutorial;
}

TEST(GuideDocs, WhatThePagesSayALevelBringsTheWorldGives) {
    std::map<std::string, int> gated; /* display name -> level */
    const std::string assets = std::string(VASKORO_SOURCE_DIR) + "/assets/";
    auto json = [&](const std::string &rel) { return cJSON_Parse(read(assets + rel).c_str()); };
    auto name_in = [&](const std::string &rel, const char *key) {
        cJSON *d = json(rel);
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(d, key);
        const std::string out = cJSON_IsString(n) ? n->valuestring : "";
        cJSON_Delete(d);
        return out;
    };
    for (const auto &[id, text] : defs_in("npcs")) {
        cJSON *npc = cJSON_Parse(text.c_str());
        const struct {
            const char *shop, *list, *id_key, *dir, *name_key;
        } shops[] = {{"spell_shop", "spells", "spell_id", "spells/", "display_name"},
                     {"skill_shop", "skills", "skill_id", "skills/", "name"}};
        for (const auto &k : shops) {
            const cJSON *shop = cJSON_GetObjectItemCaseSensitive(npc, k.shop);
            const cJSON *offer = nullptr;
            cJSON_ArrayForEach(offer, cJSON_GetObjectItemCaseSensitive(shop, k.list)) {
                const cJSON *lv = cJSON_GetObjectItemCaseSensitive(offer, "level_required");
                const cJSON *oid = cJSON_GetObjectItemCaseSensitive(offer, k.id_key);
                if (!cJSON_IsNumber(lv) || lv->valueint <= 1 || !cJSON_IsString(oid)) continue;
                const std::string name = name_in(k.dir + std::string(oid->valuestring) + ".json", k.name_key);
                ASSERT_FALSE(name.empty()) << oid->valuestring;
                gated[name] = lv->valueint;
            }
        }
        cJSON_Delete(npc);
    }
    for (const auto &e : std::filesystem::directory_iterator(assets + "recipes")) {
        cJSON *r = cJSON_Parse(read(e.path().string()).c_str());
        const cJSON *lv = cJSON_GetObjectItemCaseSensitive(r, "level_required");
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(r, "display_name");
        if (cJSON_IsNumber(lv) && lv->valueint > 1 && cJSON_IsString(n)) gated[n->valuestring] = lv->valueint;
        cJSON_Delete(r);
    }
    ASSERT_TRUE(gated.count("Mend")) << "the Trainer holds Mend back to a level";

    for (const auto &[name, level] : gated) {
        int stated = 0;
        for (const char *page : {"player-guide.md", "STORY.md"}) {
            const std::string text = read(kDocs + page);
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
                const int said = level_stated_near(text, at, name.size());
                if (said < 0) continue;
                EXPECT_EQ(said, level) << page << " gives " << name << " another level";
                stated++;
            }
        }
        EXPECT_GT(stated, 0) << "no page says which level " << name << " asks for";
    }
}

} // namespace
