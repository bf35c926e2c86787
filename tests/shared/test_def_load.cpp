/* The definition loading pattern, shown on the weapon family: which names a
 * walk reads, the size bounds, bad files and their lines, the limit, the
 * getters' edges, pointers across clears, paths that do not fit, the
 * numeric locale, then the weapon keys and their defaults. */
#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "arrow_def.h"
#include "clothes_def.h"
#include "def_load.h"
#include "log_capture.h"
#include "loc.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "temp_workdir.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

// Builds one JSON object. The extra text holds further members without a leading comma:
// weapon("a", "\"range\": 2") gives type, id and range.
std::string weapon(const std::string &id, const std::string &extra = "") {
    return R"({"type": "weapon", "id": ")" + id + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

/* A weapon file padded with blanks to exactly size bytes. */
std::string weapon_of_size(const std::string &id, size_t size) {
    // The blanks go just before the closing brace, where JSON allows whitespace, so only the size
    // changes. The size must be at least the length of the unpadded text, or the unsigned
    // subtraction wraps around.
    std::string text = weapon(id);
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

// The definition tables are process-wide, so each case empties the weapon table on its way out.
// TearDown runs before the members are destroyed, while the working directory still exists.
class DefLoad : public ::testing::Test {
  protected:
    TempWorkdir wd;
    void TearDown() override {
        weapon_defs_clear();
        loc_shutdown();
    }
    /* The one weapon a file in its own directory gives, or NULL. */
    const WeaponDef *load_one(const std::string &text) {
        // Removes the file of the previous call, so index 0 can only be the new record. The
        // returned pointer leads into the table: the next load_one overwrites what it points to,
        // so read it before calling again.
        std::filesystem::remove_all("one");
        TempWorkdir::write("one/w.json", text);
        weapon_defs_load("one");
        return weapon_def_get_by_index(0);
    }
};

TEST_F(DefLoad, WhichFilesAndWhatTheyLog) {
    struct Case {
        const char *name;
        std::string text;
        const char *id;      /* the record it gives, or NULL */
        const char *message; /* the line it logs ("%s" is the path), or NULL for none about it */
    };
    // Both size bounds are covered: 65536 bytes load, while 65537 and 0 are refused with the same
    // message. A file of another type, or without a type, is passed over silently, but a weapon
    // whose id is not a string is reported.
    const Case cases[] = {
        {".json", weapon("five_chars"), nullptr, nullptr},
        {"x.JSON", weapon("upper_case"), nullptr, nullptr},
        {"x.json.bak", weapon("backup"), nullptr, nullptr},
        {"empty.json", "", nullptr, "weapon_defs: cannot open %s"},
        {"big.json", weapon_of_size("too_big", 65537), nullptr, "weapon_defs: cannot open %s"},
        {"exact.json", weapon_of_size("exact", 65536), "exact", nullptr},
        {"bad.json", R"({"type": "weapon", "id": )", nullptr, "weapon_defs: failed to parse %s"},
        {"potion.json", R"({"type": "potion", "id": "heal"})", nullptr, nullptr},
        {"untyped.json", R"({"id": "untyped"})", nullptr, nullptr},
        {"noid.json", R"({"type": "weapon", "id": 5})", nullptr, "weapon_defs: no 'id' in %s"},
        {"sword.json", weapon("sword"), "sword", nullptr},
    };
    // All files go into one directory and are read in a single walk, which shows that a bad file
    // does not stop the ones after it.
    for (const Case &c : cases) TempWorkdir::write(std::string("w/") + c.name, c.text);
    LogCapture log;
    // Only exact.json and sword.json count; the return value is the number of records, not of
    // files seen.
    EXPECT_EQ(weapon_defs_load("w"), 2);
    EXPECT_EQ(weapon_defs_count(), 2);
    EXPECT_TRUE(log.has("weapon_defs: loaded 2 weapon definitions from 'w'"));
    for (const Case &c : cases) {
        std::string path = std::string("w/") + c.name;
        if (c.id) {
            EXPECT_NE(weapon_def_get(c.id), nullptr) << c.name;
        }
        if (c.message) {
            char line[256];
            // The message serves as the format string, so a table entry may contain no conversion
            // other than the single %s for the path.
            snprintf(line, sizeof(line), c.message, path.c_str());
            EXPECT_TRUE(log.has(line)) << line;
        } else {
            // The path is searched with the newline or blank that ends it, so a longer path
            // beginning with the same characters is not mistaken for this one.
            EXPECT_FALSE(log.contains(path + "\n") || log.contains(path + " ")) << c.name << " logged:\n" << log.text();
        }
    }
    for (const char *absent : {"five_chars", "upper_case", "backup", "too_big", "heal", "untyped"})
        EXPECT_EQ(weapon_def_get(absent), nullptr) << absent;
}

TEST_F(DefLoad, DuplicateKeepsOneRecord) {
    TempWorkdir::write("w/a.json", weapon("dup", R"("base_price": 1)"));
    // The same id with another price, so that two valid records compete. The case does not say
    // which price survives, only that one record stays and the other is reported.
    TempWorkdir::write("w/b.json", weapon("dup", R"("base_price": 2)"));
    LogCapture log;
    EXPECT_EQ(weapon_defs_load("w"), 1);
    EXPECT_EQ(weapon_defs_count(), 1);
    EXPECT_EQ(log.count("weapon_defs: duplicate id 'dup', skipping"), 1u);
}

TEST_F(DefLoad, FullTableRefusesEveryFurtherFile) {
    // Three files more than the table holds. Each of them logs its own refusal, so the walk goes
    // on after the table is full.
    for (int i = 0; i < WEAPON_DEFS_MAX + 3; i++) TempWorkdir::write("w/" + std::to_string(i) + ".json", weapon("w" + std::to_string(i)));
    LogCapture log;
    EXPECT_EQ(weapon_defs_load("w"), WEAPON_DEFS_MAX);
    EXPECT_EQ(weapon_defs_count(), WEAPON_DEFS_MAX);
    // The limit is written out in the expected text, so a change to WEAPON_DEFS_MAX needs a change
    // here too.
    EXPECT_EQ(log.count("weapon_defs: max definitions reached (256)"), 3u);
}

TEST_F(DefLoad, GetterEdgesAndPointersAcrossClearAndReload) {
    TempWorkdir::write("w/a.json", weapon("axe"));
    ASSERT_EQ(weapon_defs_load("w"), 1);
    EXPECT_EQ(weapon_def_get(nullptr), nullptr);
    EXPECT_EQ(weapon_def_get_by_index(-1), nullptr);
    // The count itself is the first index past the end; valid indexes run from 0 to count - 1.
    EXPECT_EQ(weapon_def_get_by_index(weapon_defs_count()), nullptr);
    const WeaponDef *kept = weapon_def_get("axe");
    ASSERT_NE(kept, nullptr);
    weapon_defs_clear();
    EXPECT_STREQ(kept->item_id, "") << "a cleared record reads empty, not freed memory";
    ASSERT_EQ(weapon_defs_load("w"), 1);
    kept = weapon_def_get("axe");
    std::filesystem::remove("w/a.json");
    // A load empties the table before it reads, so with the file gone the result is 0 and the old
    // record is blank, although no clear was called.
    EXPECT_EQ(weapon_defs_load("w"), 0);
    EXPECT_STREQ(kept->item_id, "");
    EXPECT_EQ(weapon_defs_load(nullptr), 0);
}

TEST_F(DefLoad, DirectoryThatCannotBeOpenedLeavesEveryTableEmpty) {
    struct Case {
        int (*load)(const char *);
        int (*count)(void);
        const char *line;
    };
    // Each expected line is a level prefix and a message joined by '*'. The families differ on
    // purpose in level, and skills also in wording, so a shared loader must keep these per family.
    const Case cases[] = {
        {weapon_defs_load, weapon_defs_count, "WARNING:*weapon_defs_load: cannot open directory 'nowhere'"},
        {arrow_defs_load, arrow_defs_count, "DEBUG:*arrow_defs_load: cannot open directory 'nowhere'"},
        {potion_defs_load, potion_defs_count, "DEBUG:*potion_defs_load: cannot open directory 'nowhere'"},
        {scroll_defs_load, scroll_defs_count, "DEBUG:*scroll_defs_load: cannot open directory 'nowhere'"},
        {clothes_defs_load, clothes_defs_count, "WARNING:*clothes_defs_load: cannot open directory 'nowhere'"},
        {spell_defs_load, spell_defs_count, "DEBUG:*spell_defs_load: cannot open directory 'nowhere'"},
        {skill_defs_load, skill_defs_count, "INFO:*skill_defs_load: directory 'nowhere' not found — 0 skills loaded"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.load("nowhere"), 0) << c.line;
        EXPECT_EQ(c.count(), 0) << c.line;
        std::string line = c.line;
        // The part before '*' must open the logged line and the part after it may stand anywhere
        // later, which leaves room for whatever the logger puts between them.
        std::string level = line.substr(0, line.find('*'));
        std::string message = line.substr(line.find('*') + 1);
        bool found = false;
        for (const std::string &l : log.lines())
            if (l.rfind(level, 0) == 0 && l.find(message) != std::string::npos) found = true;
        EXPECT_TRUE(found) << c.line << "\n" << log.text();
    }
}

TEST_F(DefLoad, PathThatDoesNotFitIsSkippedNotCut) {
    /* a directory name long enough that "<dir>/<name>" passes 511 bytes */
    std::string dir(200, 'd');
    // The directory is 200 + 1 + 200 = 401 characters. With a slash and the 125-character name the
    // path is 527, past the limit, while "ok.json" gives 409 and fits. No single component exceeds
    // the usual 255-byte limit for a file name.
    dir += "/" + std::string(200, 'e');
    std::string name = std::string(120, 'n') + ".json";
    TempWorkdir::write(dir + "/" + name, weapon("long"));
    TempWorkdir::write(dir + "/ok.json", weapon("short"));
    LogCapture log;
    EXPECT_EQ(weapon_defs_load(dir.c_str()), 1);
    EXPECT_EQ(weapon_def_get("long"), nullptr);
    // The full path appears in the log, so the message is not built from a shortened copy.
    EXPECT_TRUE(log.has("weapon_defs: cannot open " + dir + "/" + name));
}

// The loader callback is a plain function pointer that receives only the path, so what it records
// has to live in a global.
std::vector<std::string> g_walked;
int record_path(const char *path) {
    g_walked.push_back(path);
    // The walk adds up these results, so returning 1 makes its total the number of files visited.
    return 1;
}

TEST_F(DefLoad, RecursiveWalkEntersEachDirectoryOnce) {
    TempWorkdir::write("t/a.json", "{}");
    TempWorkdir::write("t/q/b.json", "{}");
    TempWorkdir::write("t/q/r/c.json", "{}");
    TempWorkdir::write("t/.hidden/d.json", "{}");
    // This link leads back to the top and the next one to t/q, both already entered when the links
    // are met. Following them would list files again under longer paths, or not end at all.
    std::filesystem::create_directory_symlink(wd.path() / "t", "t/q/loop");
    std::filesystem::create_directory_symlink("..", "t/q/r/up");
    const DefFamily fam = {"test_defs", "test", DEF_WALK_RECURSIVE, LOG_DEBUG, "", "", record_path};
    g_walked.clear();
    EXPECT_EQ(def_load_dir(&fam, "t"), 3);
    // Directory order is up to the file system, so the paths are sorted before comparing. The file
    // in .hidden is missing from the expected list because dot directories are not entered.
    std::sort(g_walked.begin(), g_walked.end());
    EXPECT_EQ(g_walked, (std::vector<std::string>{"t/a.json", "t/q/b.json", "t/q/r/c.json"}));
}

// snprintf takes its decimal sign from the locale of the calling thread, so the result shows which
// locale is in force there.
std::string format_15() {
    char buf[16];
    snprintf(buf, sizeof(buf), "%.1f", 1.5);
    return buf;
}

TEST_F(DefLoad, CommaLocaleNeitherBreaksTheParseNorLeaksToOtherThreads) {
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locales-all must be installed";
    // Checks that the comma is really active; otherwise everything below would pass without
    // testing anything.
    ASSERT_EQ(format_15(), "1,5");
    TempWorkdir::write("w/a.json", weapon("rapier", R"("range": 1.5)"));
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, rounds{0};
    // Formats without pause while the main thread loads. If a load switched the locale of the
    // whole process for its parse, this thread could catch "1.5" and count it as wrong.
    std::thread other([&] {
        while (!stop.load()) {
            if (format_15() != "1,5") wrong++;
            rounds++;
        }
    });
    // A zero argument only asks for the current thread locale and changes nothing. Comparing it
    // after each load shows that the loader puts back what it found.
    locale_t before = uselocale((locale_t)0);
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(weapon_defs_load("w"), 1);
        // A parse under the comma locale would stop at the point and give 1. The value 1.5 is
        // exact in binary, so plain equality is enough.
        EXPECT_EQ(weapon_def_get("rapier")->range, 1.5f);
        EXPECT_EQ(uselocale((locale_t)0), before);
    }
    while (rounds.load() < 1000) std::this_thread::yield();
    // Set only after at least 1000 rounds, so the other thread has had time to observe. The join
    // comes before the final count is read.
    stop = true;
    other.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(format_15(), "1,5");
    // The locale belongs to the process, so it is reset for later cases.
    setlocale(LC_NUMERIC, "C");
}

TEST_F(DefLoad, WeaponKeysAndDefaults) {
    struct Case {
        const char *id;
        const char *extra;
        WeaponType type;
        float range, projectile_speed, attack_speed;
        int damage_max;
    };
    // Without a weapon_type the id decides, and "bow" beats "staff" in bow_staff. A given
    // weapon_type overrides the id even when it is not recognised: "Bow" with a capital falls back
    // to sword. Attack speed is 1000 / attack_speed_ms, so 500 gives 2.0; 0 and negative values
    // use the default of 1.25. A range of 1e300 is held at the largest float.
    const Case cases[] = {
        {"short_bow", "", WEAPON_BOW, 5.0f, 8.0f, 1.25f, 0},
        {"short_bow", R"("weapon_type": "Bow")", WEAPON_SWORD, 1.7f, 0.0f, 1.25f, 0},
        {"blade", R"("stats": {"attack_speed_ms": 0, "damage_max": 9})", WEAPON_SWORD, 1.7f, 0.0f, 1.25f, 9},
        {"blade", R"("stats": {"attack_speed_ms": 800})", WEAPON_SWORD, 1.7f, 0.0f, 1.25f, 0},
        {"blade", R"("stats": {"attack_speed_ms": 500})", WEAPON_SWORD, 1.7f, 0.0f, 2.0f, 0},
        {"blade", R"("stats": {"attack_speed_ms": -5})", WEAPON_SWORD, 1.7f, 0.0f, 1.25f, 0},
        {"long_bow", R"("stats": {"projectile_speed": 12})", WEAPON_BOW, 5.0f, 12.0f, 1.25f, 0},
        {"bow_staff", "", WEAPON_BOW, 5.0f, 8.0f, 1.25f, 0},
        {"oak_staff", "", WEAPON_STAFF, 2.0f, 0.0f, 1.25f, 0},
        {"hatchet", "", WEAPON_AXE, 1.8f, 0.0f, 1.25f, 0},
        {"glaive", "", WEAPON_SPEAR, 2.5f, 0.0f, 1.25f, 0},
        {"lance", "", WEAPON_SPEAR, 2.5f, 0.0f, 1.25f, 0},
        {"dagger", R"("range": 1e300)", WEAPON_DAGGER, 3.4028234663852886e38f, 0.0f, 1.25f, 0},
    };
    for (const Case &c : cases) {
        const WeaponDef *w = load_one(weapon(c.id, c.extra));
        ASSERT_NE(w, nullptr) << c.id << " " << c.extra;
        EXPECT_EQ(w->weapon_type, c.type) << c.id << " " << c.extra;
        EXPECT_EQ(w->range, c.range) << c.id << " " << c.extra;
        EXPECT_EQ(w->projectile_speed, c.projectile_speed) << c.id << " " << c.extra;
        EXPECT_EQ(w->attack_speed, c.attack_speed) << c.id << " " << c.extra;
        EXPECT_EQ(w->damage_max, c.damage_max) << c.id << " " << c.extra;
    }
}

TEST_F(DefLoad, CommonItemKeysAndRequirements) {
    LogCapture log;
    // "int" and "intel" name the same requirement, and "int" wins with 5 over 9. Negative numbers
    // become 0, and 1e300 is held at the largest int. A price of 0 is kept as given; the default
    // of 10 applies only when the key is absent, as the second load shows.
    const WeaponDef *w = load_one(weapon("club", R"("level_required": -3, "base_price": 0, "tradeable": 0,
        "droppable": false, "requirements": {"int": 5, "str": -2, "intel": 9, "dex": 1e300})"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->level_required, 0);
    EXPECT_EQ(w->base_price, 0);
    EXPECT_EQ(w->tradeable, 1) << "a number is not a boolean";
    /* its author meant no: the content's writer is told it was not taken */
    EXPECT_TRUE(log.has("item 'club': \"tradeable\" is not true or false, so it stays true")) << log.text();
    EXPECT_FALSE(log.contains("\"droppable\" is not")) << "false is a boolean";
    EXPECT_EQ(w->droppable, 0);
    EXPECT_EQ(w->requirements.intel, 5);
    EXPECT_EQ(w->requirements.str, 0);
    EXPECT_EQ(w->requirements.dex, 2147483647);
    // Without its own keys, the display name falls back to the id and the sprite to "weapons/"
    // plus the id.
    EXPECT_STREQ(w->display_name, "club");
    EXPECT_STREQ(w->sprite_base, "weapons/club");
    w = load_one(weapon("club", R"("display_name": "Club", "sprite_base": "x/y", "sounds": {"hit": "thud"})"));
    EXPECT_STREQ(w->display_name, "Club");
    EXPECT_STREQ(w->sprite_base, "x/y");
    EXPECT_STREQ(w->sfx_hit, "thud");
    EXPECT_EQ(w->base_price, 10);
}

TEST_F(DefLoad, TypeNamesAndParsers) {
    EXPECT_STREQ(weapon_type_name(WEAPON_SPEAR), "Spear");
    EXPECT_STREQ(weapon_type_name(WEAPON_TYPE_COUNT), "Unknown");
    EXPECT_STREQ(weapon_class_name(WEAPON_BOW), "bow");
    EXPECT_STREQ(weapon_class_name(WEAPON_AXE), "melee");
    EXPECT_EQ(weapon_type_from_string("dagger"), WEAPON_DAGGER);
    // A null name gives the same fallback as an unrecognised one, so callers need not check first.
    EXPECT_EQ(weapon_type_from_string(nullptr), WEAPON_SWORD);
}

} // namespace
