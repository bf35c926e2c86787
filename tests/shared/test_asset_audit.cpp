/* The content audit on small trees the tests write: the run and its report,
 * the line format, the orphan scan with its ignore list, the rules per
 * family (the ground pictures of every item among them) and for map chunks,
 * and paths from content that try to leave the tree. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "asset_audit.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

namespace fs = std::filesystem;

// Writes small content trees under a temporary root, runs the audit over them and compares the
// findings with exact expected strings. A test first lays out files with w() and its helpers, then
// calls run(), which fills rep, and then reads rep through of() or orphans(). Both return sorted
// lists, so no test depends on the order in which the audit walks directories. The format test
// stands apart: it builds its own report by hand and checks the text made from it.
struct AuditTree : ::testing::Test {
    TempWorkdir wd;
    // Starts zeroed so that the destructor can hand it to audit_report_destroy even if no run has
    // filled it.
    AuditReport rep{};
    // Must stay below wd, because members are initialised in order of declaration and this one
    // reads wd's path.
    std::string root = (wd.path() / "root").string();

    ~AuditTree() override { audit_report_destroy(&rep); }
    // The default body is one letter even for pictures and sounds, so the tests that use it depend
    // on names and places, not on real image data.
    static void w(const std::string &rel, const std::string &text = "x") { TempWorkdir::write("root/" + rel, text); }
    /* A ground picture's strip and descriptor: <dir>/<prefix>_<facing>. */
    static void ground(const std::string &dir, const std::string &prefix, const std::string &facing = "n") {
        w(dir + "/" + prefix + "_" + facing + ".png");
        w(dir + "/" + prefix + "_" + facing + ".txt");
    }
    /* The generic ground pictures of the item types these trees use. */
    static void generic_grounds() {
        // Without these, a tree that holds items gets extra ground picture warnings, which would
        // upset tests that count findings or list them in full.
        for (const char *g : {"generic-weapon", "generic-clothes", "generic-potion", "generic-scroll", "gold"})
            ground(std::string("items/") + g, std::string(g) + "_ground");
    }
    // Creates the root by a relative name but audits it by its absolute path, so the temporary
    // directory has to be the current one. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    void run() {
        fs::create_directories("root");
        ASSERT_EQ(audit_run(root.c_str(), &rep), 0);
    }
    /* "SEV|kind|category|path|detail" of every finding for asset id, sorted. */
    std::vector<std::string> of(const std::string &id) const {
        std::vector<std::string> v;
        for (int i = 0; i < rep.count; i++) {
            const AuditFinding &f = rep.items[i];
            // The id must match exactly. For map chunks it is the name of the map's directory, so
            // of("w") gathers the findings of all chunks under maps/w.
            if (id == f.asset_id)
                v.push_back(std::string(audit_severity_name(f.severity)) + "|" + audit_kind_name(f.kind) + "|" +
                            f.category + "|" + f.path + "|" + f.detail);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    // Keeps only the orphan findings and returns their paths relative to the root, so other
    // findings in the same tree do not disturb the comparison.
    std::vector<std::string> orphans() const {
        std::vector<std::string> v;
        for (int i = 0; i < rep.count; i++)
            if (rep.items[i].kind == AUDIT_ORPHAN_FILE) v.push_back(rep.items[i].path);
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Fills in a complete skill so that its icon is all that is left to complain about: with
// icons/skills/dash.png present "dash" has no finding, while "roll" gets a single missing-icon
// error.
std::string skill(const std::string &id) {
    return R"({"id": ")" + id +
           R"(", "name": "n", "description": "d", "skill_type": "active", "target_type": "self",
        "particle_emitter_id": "", "effect_type": "none", "stat_modifier": "", "sound_activate": "",
        "sound_impact": "", "icon_id": "", "required_level": 1, "stamina_cost": 0, "cooldown_ms": 0,
        "range_tiles": 0, "aoe_radius": 0, "effect_value": 0, "effect_duration_ms": 0, "modifier_value": 0})";
}

TEST_F(AuditTree, BadArgumentsLeaveTheReportAndACompleteRunCounts) {
    w("notes.txt");
    AuditReport sentinel;
    // A recognisable byte pattern makes any write to the report visible to the memcmp below. The
    // pointer inside r is just that pattern too, so r must not be given to audit_report_destroy.
    memset(&sentinel, 0x5a, sizeof sentinel);
    AuditReport r = sentinel;
    std::string file = root + "/notes.txt";
    EXPECT_EQ(audit_run(nullptr, &r), -1);
    EXPECT_EQ(audit_run("", &r), -1);
    EXPECT_EQ(audit_run(root.c_str(), nullptr), -1);
    // A root that exists but is a regular file is refused like a missing argument.
    EXPECT_EQ(audit_run(file.c_str(), &r), -1);
    EXPECT_EQ(memcmp(&r, &sentinel, sizeof r), 0);

    // One finding of each severity: this unreferenced sound is the warning, the weapon without an
    // icon the info, the skill without an icon the error. The walk strip and the generic ground
    // pictures keep the weapon from adding more, and notes.txt at the top of the tree is not
    // reported.
    w("sounds/x.wav");
    w("weapons/w.json", R"({"type": "weapon", "id": "w"})"); /* no icon: INFO */
    w("weapons/w/w_walk_s.png");
    generic_grounds();
    w("skills/s.json", skill("s"));                          /* no icon: ERROR */
    run();
    EXPECT_EQ(rep.num_errors, 1);
    EXPECT_EQ(rep.num_warnings, 1);
    EXPECT_EQ(rep.num_info, 1);
    EXPECT_EQ(rep.count, 3);
}

TEST(AuditFormat, ColumnsNamesAndCutBuffers) {
    AuditReport r{};
    // The four items cover a normal line, an empty path, a path wider than its column and null
    // strings.
    audit_report_add(&r, AUDIT_WARN, AUDIT_ORPHAN_FILE, "sounds", "orphan", "sounds/x.wav", "detail");
    audit_report_add(&r, AUDIT_ERROR, AUDIT_BROKEN_REF, "quests", "q1", "", "d");
    std::string long_path(50, 'p');
    audit_report_add(&r, AUDIT_INFO, AUDIT_MISSING_ICON, "maps", "m", long_path.c_str(), "tail");
    audit_report_add(&r, AUDIT_INFO, AUDIT_MISSING_ICON, nullptr, nullptr, nullptr, nullptr);
    char buf[512];
    audit_finding_format(&r.items[0], buf, sizeof buf);
    std::string line = buf;
    // Columns are padded to a fixed width and followed by two spaces: severity 5 + 2, category 12
    // + 2, path 40 + 2. They therefore start at 0, 7 and 21, and the detail starts at 63.
    EXPECT_EQ(line.substr(0, 7), "WARN   ");
    EXPECT_EQ(line.substr(7, 14), "sounds        ");
    EXPECT_EQ(line.substr(21, 42), "sounds/x.wav" + std::string(30, ' '));
    EXPECT_EQ(line.substr(63), "detail");
    audit_finding_format(&r.items[1], buf, sizeof buf);
    // With an empty path the asset id takes the path column.
    EXPECT_EQ(std::string(buf).substr(21, 2), "q1");
    audit_finding_format(&r.items[2], buf, sizeof buf);
    // A path of 50 characters is not cut to 40; it pushes the detail to the right, still two
    // spaces after it.
    EXPECT_EQ(std::string(buf).substr(21), long_path + "  tail");
    audit_finding_format(&r.items[3], buf, sizeof buf);
    // Null strings print as empty columns, so only the severity and the padding remain.
    EXPECT_STREQ(buf, ("INFO   " + std::string(12, ' ') + "  " + std::string(40, ' ') + "  ").c_str());
    // Ten bytes hold nine characters and the terminator, so the line is cut after "WARN   so".
    char small[10];
    audit_finding_format(&r.items[0], small, sizeof small);
    EXPECT_STREQ(small, "WARN   so");
    // A null finding, a zero size and a null buffer must each return without writing, so the old
    // text stays.
    strcpy(buf, "keep");
    audit_finding_format(nullptr, buf, sizeof buf);
    audit_finding_format(&r.items[0], buf, 0);
    audit_finding_format(&r.items[0], nullptr, 10);
    EXPECT_STREQ(buf, "keep");

    EXPECT_STREQ(audit_severity_name(AUDIT_ERROR), "ERROR");
    // Numbers outside the known severities and kinds, negative ones included, give "?" and do not
    // index past the name tables.
    EXPECT_STREQ(audit_severity_name(3), "?");
    EXPECT_STREQ(audit_kind_name(AUDIT_RECIPE_REF_MISSING), "recipe-ref-missing");
    EXPECT_STREQ(audit_kind_name(23), "?");
    EXPECT_STREQ(audit_kind_name(-1), "?");
    audit_report_destroy(&r);
    // Destroy also resets the fields, so the report reads as empty afterwards.
    EXPECT_EQ(r.items, nullptr);
    EXPECT_EQ(r.count, 0);
}

TEST_F(AuditTree, OrphansAndTheIgnoreList) {
    // The trailing blanks, tab and carriage return must be trimmed, or the pattern would not match
    // sounds/x.wav. With the 31 fillers below, the list then holds 32 patterns.
    std::string ignore = "# comment\n\nsounds/*.wav \t\r\n";
    for (int i = 0; i < 31; i++) ignore += "none" + std::to_string(i) + "\n";
    // One pattern too many: it is dropped, so potions/loose.txt is still reported.
    ignore += "potions/*\n"; /* the 33rd pattern */
    w(".auditignore", ignore);
    w("sounds/x.wav");
    // The star does not cross a slash, so this file is reported although sounds/x.wav is ignored.
    w("sounds/sub/x.wav");
    // Not covered by the pattern, as it lies one directory deeper, yet not reported: hidden
    // directories are skipped.
    w("sounds/.hidden/y.wav");
    w("sounds/.z.wav");
    // Kept off the orphan list by the weapon's "hit" sound below, not by the ignore list, whose
    // pattern covers only .wav files.
    w("sounds/hit.ogg");
    w("potions/loose.txt");
    // Neither this file nor the unused icon below is expected among the orphans, although nothing
    // refers to them.
    w("maps/w/extra.txt");
    w("icons/unused.png");
    w("weapons/w.json", R"({"type": "weapon", "id": "w", "sounds": {"hit": "sounds/hit.ogg"}})");
    w("ammo/arrows/a.json", R"({"type": "arrow", "id": "a"})");
    // Counts as referenced even though it does not parse, because it is a .json file in the arrows
    // directory. The valid x.json under ammo/bolts is an orphan all the same.
    w("ammo/arrows/notes.json", "not json");
    w("ammo/bolts/x.json", "{}");
    w("spells/Fire/Bolt.json", R"({"id": "Fire/Bolt"})");
    w("spells/Fire/Bolt/Bolt.png");
    // Files in the sprite directory of a known spell are not orphans, even when their name is not
    // the one the spell needs.
    w("spells/Fire/Bolt/Bolt_extra.png");
    w("clothes/man/robe.json", R"({"type": "clothes", "id": "robe"})");
    w("clothes/man/robe/robe_n.png");
    // Lies beside the robe's definition, not in its sprite directory, so nothing claims it.
    w("clothes/man/stray.txt");
    run();
    EXPECT_EQ(orphans(), (std::vector<std::string>{"ammo/bolts/x.json", "clothes/man/stray.txt",
                                                    "potions/loose.txt", "sounds/sub/x.wav"}));
    // Looks up one orphan to check the fields that orphans() leaves out. The loop passes silently
    // if the path is absent, which the list comparison above already covers.
    for (int i = 0; i < rep.count; i++) {
        const AuditFinding &f = rep.items[i];
        if (strcmp(f.path, "sounds/sub/x.wav") != 0) continue;
        EXPECT_EQ(f.severity, AUDIT_WARN);
        EXPECT_STREQ(f.category, "sounds");
        EXPECT_STREQ(f.asset_id, "orphan");
        EXPECT_STREQ(f.detail, "no loader references this file — delete it or wire it up");
    }
}

TEST_F(AuditTree, ThousandsOfReferencedFilesOutgrowTheStartingSet) {
    fs::create_directories("root/weapons/old");
    // Each of these files counts as referenced, so a single name lost while the set grows would
    // turn up as an orphan beside stray.txt.
    for (int i = 0; i < 5000; i++) w("weapons/old/w" + std::to_string(i) + ".json", "{}");
    w("weapons/old/stray.txt");
    run();
    EXPECT_EQ(orphans(), std::vector<std::string>{"weapons/old/stray.txt"});
}

TEST_F(AuditTree, FamilyRules) {
    generic_grounds();
    fs::create_directories("outside");
    // The strip has just the name that sprite base "../outside" asks for. The error wanted for
    // "evil" thus comes from the path leaving the tree, not from a missing file.
    TempWorkdir::write("outside/outside_walk_n.png", "x");
    w("sounds/hit.wav");
    w("weapons/sword.json", R"({"type": "weapon", "id": "sword", "sprite_base": "weapons/sword", "sounds": {"hit": "sounds/hit.wav"}})");
    w("weapons/sword/sword_walk_n.png");
    w("icons/weapons/sword.png");
    w("weapons/axe.json", R"({"type": "weapon", "id": "axe", "sprite_base": "weapons/axe"})");
    // A bare strip is not enough for a held weapon, which needs axe_walk_*.png; clothes accept the
    // bare form, as robe_n.png shows.
    w("weapons/axe/axe_n.png");
    // Both paths point out of the tree, one upwards and one absolute. Each is reported as missing,
    // and the finding's path column stays empty.
    w("weapons/evil.json", R"({"type": "weapon", "id": "evil", "sprite_base": "../outside", "sounds": {"hit": "/etc/passwd"}})");
    w("icons/weapons/evil.png");
    w("clothes/man/robe.json", R"({"type": "clothes", "id": "robe"})");
    w("clothes/man/robe/robe_n.png");
    w("icons/clothes/man/robe.png");
    // Has an icon but no sprite directory, which gives two errors: one for the directory and one
    // for the strips.
    w("clothes/man/cape.json", R"({"type": "clothes", "id": "cape"})");
    w("icons/clothes/man/cape.png");
    // The id lacks its "School/" part, so the audit cannot derive where its files belong. It
    // reports the id alone, and the definition itself becomes an orphan.
    w("spells/Fireball.json", R"({"id": "Fireball"})");
    w("spells/Fire/Bolt.json", R"({"id": "Fire/Bolt"})");
    w("spells/Fire/Bolt/Bolt.png");
    w("spells/Fire/Bolt/Bolt.txt");
    w("icons/spells/Fire/Bolt.png");
    /* effect strips: one spell without its strip, one without the descriptor */
    w("spells/Ice/Shard.json", R"({"id": "Ice/Shard"})");
    w("spells/Ice/Shard/Shard.txt");
    w("icons/spells/Ice/Shard.png");
    w("spells/Ice/Frost.json", R"({"id": "Ice/Frost"})");
    w("spells/Ice/Frost/Frost.png");
    w("icons/spells/Ice/Frost.png");
    // The icon is looked up by skill id directly under icons/skills, without the "combat"
    // subdirectory of the definition.
    w("skills/combat/dash.json", skill("dash"));
    w("icons/skills/dash.png");
    w("skills/combat/roll.json", skill("roll"));
    w("scrolls/scroll_x.json", R"({"type": "scroll", "id": "scroll_x", "scroll_type": "learn_spell", "target": "Nope/Spell"})");
    w("scrolls/scroll_x/a.png");
    w("icons/scrolls/scroll_x.png");
    // Only stage s2 is wrong. The giver exists below, gold is accepted as a reward without a
    // definition file, and the target of a reach_location stage gets no finding.
    w("quests/q1.json", R"({"id": "q1", "giver_npc": "elder", "rewards": {"items": [{"item_id": "gold"}]},
        "stages": [{"id": "s1", "type": "reach_location", "target_id": "nowhere"},
                   {"id": "s2", "type": "collect", "target_id": "nothing"}]})");
    // "END" is a valid target without a node of that name, and "learn_skill:" with an empty
    // argument gives no finding. That leaves the unknown node zzz and the unknown quest q9.
    w("dialogs/d1.json", R"({"id": "d1", "nodes": [{"id": "a", "responses": [
        {"keyword": "bye", "goto_node": "END"}, {"keyword": "x", "goto_node": "zzz"},
        {"keyword": "l", "action": "learn_skill:"}, {"keyword": "q", "action": "start_quest:q9"}]}]})");
    // An empty item id is an error in the shop but not in the drop table. The unknown boots are
    // reported by slot number, "feet" being 3.
    w("npcs/elder.json", R"({"id": "elder", "shop": {"items": [{"item_id": ""}]}, "drop_table": [{"item_id": ""}],
        "equipped_clothes": {"feet": "boots_x"}})");
    w("enemies/wolf.json", R"({"id": "wolf", "dialog": "nod"})");
    w("musics/music_index.json", R"({"tracks": [{"id": 1, "name": "calm", "asset": "musics/calm.ogg"}]})");
    // The output names the sword defined above and passes; only the input herb is unknown.
    w("recipes/brew.json", R"({"type": "recipe", "id": "brew", "inputs": [{"item_id": "herb"}],
        "output": {"type": "weapon", "item_id": "sword"}})");
    run();

    const std::string sprite_gen = " missing — gen-ground-sprites or content fix";
    const std::string icon_gen = " missing — run `python3 generate_icons.py` or add the PNG";
    struct Case {
        const char *id;
        std::vector<std::string> findings;
    } cases[] = {
        {"sword", {}},
        {"axe",
         {"ERROR|sprite-missing|weapons|weapons/axe|no 'axe_walk_*.png' strips in 'weapons/axe' — held weapon would "
          "render invisible (file prefix must match sprite_base's basename)",
          "INFO|missing-icon|weapons||icon 'icons/weapons/axe.png'" + icon_gen}},
        {"evil",
         {"ERROR|sound-missing|weapons||sound file '/etc/passwd' missing — fix the path or add the .ogg",
          "ERROR|sprite-missing|weapons||sprite dir '../outside'" + sprite_gen}},
        {"robe", {}},
        {"cape",
         {"ERROR|sprite-missing|clothes||no sprite directory under clothes/{man,woman}/cape/",
          "ERROR|sprite-missing|clothes|clothes/man/cape|no 'cape_walk_*.png' (or bare 'cape_*.png') strips under "
          "clothes/man/{cape,cape}/ — worn item would render the base-cloth fallback on its layer"}},
        {"Fireball", {"ERROR|invalid-enum|spells||spell id 'Fireball' missing 'School/' prefix"}},
        {"Fire/Bolt", {}},
        {"Ice/Shard",
         {"WARN|sprite-missing|spells|spells/Ice/Shard/Shard.png|effect strip 'spells/Ice/Shard/Shard.png' missing — "
          "the cast would show no effect"}},
        {"Ice/Frost",
         {"WARN|sprite-missing|spells|spells/Ice/Frost/Frost.txt|effect strip descriptor 'spells/Ice/Frost/Frost.txt' "
          "missing — the strip would draw no frames"}},
        {"dash", {}},
        {"roll",
         {"ERROR|missing-icon|skills|icons/skills/roll.png|skill icon 'icons/skills/roll.png' missing — run `python3 "
          "generate_icons.py` or add the PNG"}},
        {"scroll_x",
         {"ERROR|broken-ref|scrolls||scroll target spell 'Nope/Spell' not found — fix target or add the spell"}},
        {"q1", {"ERROR|quest-target-missing|quests||stage 's2' (collect) target_id 'nothing' not found"}},
        {"d1",
         {"ERROR|dialog-action-quest-missing|dialogs||action 'start_quest' references unknown quest 'q9'",
          "ERROR|dialog-goto-missing|dialogs||node 'a' response 'x' goto 'zzz' not found"}},
        {"elder",
         {"ERROR|broken-ref|npcs||equipped_clothes[3]='boots_x' not in clothes defs",
          "ERROR|shop-item-missing|npcs||shop item '' not found in any item def table"}},
        {"wolf", {"ERROR|npc-dialog-missing|enemies||dialog 'nod' not found — fix the field or add the dialog JSON"}},
        {"calm", {"ERROR|broken-ref|musics|musics/calm.ogg|music track id 1 ('calm') asset 'musics/calm.ogg' missing"}},
        {"brew", {"ERROR|recipe-ref-missing|recipes||input item 'herb' not found in any item def table"}},
    };
    for (const Case &c : cases) {
        // Copied because the cases are const, and sorted because of() returns its strings sorted.
        std::vector<std::string> want = c.findings;
        std::sort(want.begin(), want.end());
        // Compares the full list, so an unexpected extra finding fails the case just as a missing
        // one does.
        EXPECT_EQ(of(c.id), want) << c.id;
    }
    /* an id the rules cannot place leaves its file unreferenced */
    EXPECT_EQ(orphans(), std::vector<std::string>{"spells/Fireball.json"});
}

/* Every item has a picture to lie on the ground with, found where the
 * client looks: its own ("_ground" strips, else bare ones, in its family
 * directory or its sprite base), else its type's generic one; the north
 * facing is the one drawn. Anything else is a warning, so a strict run
 * keeps items from lying there as plain diamonds. */
TEST_F(AuditTree, EveryItemHasAGroundPicture) {
    ground("items/generic-potion", "generic-potion_ground");
    w("potions/red.json", R"({"type": "potion", "id": "red"})");           /* the generic potion */
    ground("scrolls/map", "map_ground");                                   /* its own, no generic scroll */
    w("scrolls/map.json", R"({"type": "scroll", "id": "map"})");
    // The sprite base differs from the id, so the picture is found as weapons/bows/long/long_n.png
    // and not under a name made from "bow".
    w("weapons/bow.json", R"({"type": "weapon", "id": "bow", "sprite_base": "weapons/bows/long"})");
    ground("weapons/bows/long", "long");                                   /* bare strips of its sprite base */
    w("weapons/club.json", R"({"type": "weapon", "id": "club"})");         /* nothing, and no generic weapon */
    w("clothes/man/hat.json", R"({"type": "clothes", "id": "hat"})");
    // Strips exist but only for the south, so the warning names the directory and the missing
    // facing instead of saying that there is no picture.
    ground("clothes/hat", "hat_ground", "s");                              /* its own, without the north facing */
    w("ammo/arrows/bolt.json", R"({"type": "arrow", "id": "bolt"})");      /* arrows have no generic picture */
    w("ammo/arrows/dart.json", R"({"type": "arrow", "id": "dart"})");
    // For an arrow the picture has to be under items/ with its own id, as there is no generic one
    // to fall back on.
    ground("items/dart", "dart_ground");
    run();
    const std::string diamond = " — the item would lie on the ground as a plain diamond";
    const struct {
        const char *id;
        std::vector<std::string> ground; /* the ground findings */
    } cases[] = {
        {"red", {}},
        {"map", {}},
        {"bow", {}},
        {"club",
         {"WARN|sprite-missing|weapons||no ground picture: neither 'weapons/club/club_ground_n.png' nor the generic "
          "'items/generic-weapon/generic-weapon_ground_n.png' (each with its .txt)" + diamond}},
        {"hat",
         {"WARN|sprite-missing|clothes|clothes/hat|ground strips in 'clothes/hat' lack the north facing ('_n') the "
          "ground draws — the item would lie there as a plain diamond"}},
        {"bolt", {"WARN|sprite-missing|arrows||no ground picture: 'items/bolt/bolt_ground_n.png' (with its .txt) missing" + diamond}},
        {"dart", {}},
        /* a tree with items has gold to drop */
        {"gold", {"WARN|sprite-missing|money||no ground picture: 'items/gold/gold_ground_n.png' (with its .txt) missing" + diamond}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> found;
        // These items also lack icons and worn or held sprites, so findings on other subjects are
        // left out and only those about the ground are compared.
        for (const std::string &f : of(c.id))
            if (f.find("ground picture") != std::string::npos || f.find("ground strips") != std::string::npos)
                found.push_back(f);
        EXPECT_EQ(found, c.ground) << c.id;
    }
}

/* Without any item there is no bag and no gold to drop: no finding. */
TEST_F(AuditTree, ATreeWithoutItemsAsksForNoGold) {
    // A quest is content but not an item, so the tree is not empty and still must not bring up the
    // gold warning seen in the test above.
    w("quests/q.json", R"({"id": "q"})");
    run();
    EXPECT_TRUE(of("gold").empty());
}

TEST_F(AuditTree, MapChunks) {
    fs::create_directories("outside");
    // A real picture outside the root that a path "../outside/d" could reach; the entry using that
    // path must still be reported.
    TempWorkdir::write("outside/d_closed.png", "x");
    w("objects/static/rocks/boulder.json", R"({"object_id": "boulder", "sprite_path": "obj/boulder"})");
    w("obj/boulder.png");
    // Enough for the type 5 object but not for the type 0 object with the same sprite path, which
    // is reported at (1,2).
    w("obj/d.png");
    // Satisfies the type 4 object, whose picture name carries both the open state and the
    // direction "se".
    w("obj/d2_open_se.png");
    // The pillar has only a picture for its direction, while the boulder has only the plain one.
    // Both are placed with iso_dir "e" and both pass.
    w("obj/p_e.png");
    w("objects/static/rocks/pillar.json", R"({"object_id": "pillar", "sprite_path": "obj/p"})");
    // Covers values that are absent or of the wrong type: a map object without a type is reported
    // as type 0, a tile_x that is a string as -1, and an empty entity id as "(empty)". The item
    // spawn with id "none" gives no finding.
    w("maps/w/0_0.json", R"({"map_objects": [
        {"type": 0, "sprite_path": "obj/d", "tile_x": 1, "tile_y": 2},
        {"type": 4, "sprite_path": "obj/d2", "iso_dir": "se"},
        {"type": 5, "sprite_path": "obj/d"},
        {"sprite_path": "../outside/d", "tile_x": 0, "tile_y": 0}],
      "static_objects": [{"object_id": "ghost", "tile_x": 3, "tile_y": 4},
        {"object_id": "boulder", "iso_dir": "e"}, {"object_id": "pillar", "iso_dir": "e"}],
      "spawn_points": [{"type": "enemy", "entity_id": "", "tile_x": "a", "tile_y": 7},
        {"type": "item", "entity_id": "none"}]})");
    // More than 100 KiB, so the chunk must be read whole to parse at all. The bad object comes
    // first and the padding after it, and its finding proves that the file was not skipped.
    std::string big = R"({"static_objects": [{"object_id": "far", "tile_x": 9, "tile_y": 9}], "pad": ")" +
                      std::string(100 * 1024, 'x') + "\"}";
    // Negative coordinates are valid in a chunk's file name.
    w("maps/w/-1_2.json", big);
    w("maps/w/5_5.json", "{ not json");
    w("maps/w/6_6.json", "");
    // Broken like 5_5.json, but no finding is wanted for it, nor for the next two: map.json and
    // notes.json do not have chunk names, and .old is a hidden directory.
    w("maps/w/map.json", "{ not json");
    w("maps/w/notes.json", "{ not json");
    w("maps/.old/0_0.json", "{ not json");
    run();
    const std::string not_checked = "chunk file not checked: unreadable, empty, too large or not JSON";
    std::vector<std::string> want = {
        "ERROR|map-object-missing|maps|maps/w/0_0.json|map_objects type=0 sprite_path 'obj/d' iso_dir '' at tile "
        "(1,2): no matching PNG on disk",
        "ERROR|map-object-missing|maps|maps/w/0_0.json|map_objects type=0 sprite_path '../outside/d' iso_dir '' at "
        "tile (0,0): no matching PNG on disk",
        "ERROR|map-object-missing|maps|maps/w/0_0.json|static_objects object_id 'ghost' at tile (3,4) has no matching "
        "assets/objects/static/<Dir>/ghost.json",
        "ERROR|spawn-entity-missing|maps|maps/w/0_0.json|spawn_points type 'enemy' entity_id '(empty)' at tile (-1,7) "
        "has no matching enemy/NPC def — silently-empty spawn",
        "ERROR|map-object-missing|maps|maps/w/-1_2.json|static_objects object_id 'far' at tile (9,9) has no matching "
        "assets/objects/static/<Dir>/far.json",
        "ERROR|bad-descriptor|maps|maps/w/5_5.json|" + not_checked,
        "ERROR|bad-descriptor|maps|maps/w/6_6.json|" + not_checked,
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(of("w"), want);
    // The total matches as well, so the tree has no findings under another id, such as for the
    // boulder or the pillar.
    EXPECT_EQ(rep.count, static_cast<int>(want.size()));
}

TEST_F(AuditTree, LinkLoopsEndWithAWarning) {
    w("quests/q.json", R"({"id": "q"})");
    w("sounds/a.wav");
    // Link targets are resolved from the directory that holds the link, so this one leads to
    // root/quests itself and the next one back to root/sounds. Following them blindly would never
    // end.
    fs::create_directory_symlink(".", "root/quests/loop");
    fs::create_directory_symlink("../sounds", "root/sounds/loop");
    // Has to exist before the run, as the warning is logged while the tree is walked.
    LogCapture log;
    run();
    EXPECT_TRUE(log.contains("leads back into a directory being walked"));
    // The sound is listed once; walking through the link would add sounds/loop/a.wav and deeper
    // copies.
    EXPECT_EQ(orphans(), std::vector<std::string>{"sounds/a.wav"});
}

} // namespace
