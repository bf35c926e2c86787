// Loading the whole content tree of definitions: every family's loader over
// a generated tree of about 3,000 files (each family filled to its limit,
// plus other "type"s, duplicate ids, names that are not ".json" and files in
// directories the walks do not enter), against two baselines over exactly
// the files the loaders open: RapidJSON's DOM with each id put in a
// std::unordered_map, and a bare read plus cJSON_Parse. Extra runs split the
// load into its parts (walk, read, parse, locale switch, duplicate scans)
// so the printout says where the time goes.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <rapidjson/document.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "arrow_def.h"
#include "dialog_def.h"
#include "npc_def.h"
#include "particle_emitter_def.h"
#include "quest_def.h"
#include "recipe_def.h"
#include "static_object_def.h"
#include "bench_util.h"
#include "clothes_def.h"
#include "def_load.h"
#include "json_utils.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

// Seconds. Google Benchmark keeps repeating a run until it has gathered at least about this much
// time.
constexpr double MIN_TIME = 1.0;

/* The shape of a family's file body. */
enum Kind { ITEM, SKILL, NPC, QUEST, RECIPE, DIALOG, EMITTER, STATIC };

// One row drives the whole bench for a family: build_tree writes its files from it, list_files
// walks with it and main calls its loader.
struct Family {
    const char *dir; /* under the tree */
    // Null when the family's own files carry no top-level "type" key. body() then leaves the key
    // out unless an override is passed.
    const char *type;
    // How many distinct definitions build_tree writes. The extra files come on top of this, so the
    // duplicates meet a family that already has its full set of ids.
    int limit;
    // Has to agree with the walk the loader itself uses. where() places the files by it and
    // list_files collects by it, so a mismatch would give the baselines a different set of files
    // than the loaders read.
    DefWalk walk;
    int (*load)(const char *);
    Kind kind;
};

/* The families that add to their table rather than replace it are cleared
 * first, so every run loads the same files into an empty table. */
int load_npcs(const char *d) {
    npc_defs_clear();
    return npc_defs_load_enemies(d);
}
int load_recipes(const char *d) {
    recipe_defs_clear();
    return recipe_defs_load(d);
}
int load_emitters(const char *d) {
    particle_emitter_defs_clear();
    return particle_emitter_defs_load(d);
}
int load_statics(const char *d) {
    static_object_defs_clear();
    return static_object_defs_load(d);
}

// Ids are made from the first four characters of dir, so "ammo/arrows" gives ammo_0. These
// prefixes differ between the rows, which keeps the families apart in the single map of the
// RapidJSON baseline. A new row needs a prefix of its own. where() and build_tree also compare dir
// with "spells" and "skills", so renaming those two means changing the comparisons.
const Family FAMILIES[] = {
    {"weapons", "weapon", WEAPON_DEFS_MAX, DEF_WALK_FLAT, weapon_defs_load, ITEM},
    {"ammo/arrows", "arrow", ARROW_DEFS_MAX, DEF_WALK_FLAT, arrow_defs_load, ITEM},
    {"potions", "potion", POTION_DEFS_MAX, DEF_WALK_FLAT, potion_defs_load, ITEM},
    {"scrolls", "scroll", SCROLL_DEFS_MAX, DEF_WALK_FLAT, scroll_defs_load, ITEM},
    {"clothes", "clothes", CLOTHES_DEFS_MAX, DEF_WALK_SUBDIRS, clothes_defs_load, ITEM},
    {"spells", "spell", SPELL_DEFS_MAX, DEF_WALK_ONE_LEVEL, spell_defs_load, ITEM},
    {"skills", nullptr, SKILL_DEFS_MAX, DEF_WALK_ONE_LEVEL, skill_defs_load, SKILL},
    {"enemies", "enemy", NPC_DEFS_MAX, DEF_WALK_FLAT, load_npcs, NPC},
    {"quests", nullptr, QUEST_DEFS_MAX, DEF_WALK_RECURSIVE, quest_defs_load, QUEST},
    {"recipes", "recipe", RECIPE_DEFS_MAX, DEF_WALK_FLAT, load_recipes, RECIPE},
    {"dialogs", nullptr, DIALOG_DEFS_MAX, DEF_WALK_RECURSIVE, dialog_defs_load, DIALOG},
    {"particles", nullptr, PARTICLE_EMITTER_DEFS_MAX, DEF_WALK_FLAT, load_emitters, EMITTER},
    {"objects/static", nullptr, STATIC_OBJECT_DEFS_MAX, DEF_WALK_SUBDIRS, load_statics, STATIC},
};

// where() indexes this with i % 7 and SCHOOLS with i % 10, both written as plain numbers. Change
// the number together with the list.
const char *const SLOTS[] = {"head", "chest", "legs", "feet", "gloves", "belt", "shield"};
const char *const SCHOOLS[] = {"fire", "water", "wind", "nature", "holy", "dark", "mental", "poison", "blood", "voyage"};

// Set by build_tree and read by everything after it. The directory behind it has to stay until the
// last benchmark has run, since the loads and reads go back to disk on each pass.
std::string g_root;
std::vector<std::string> g_files; /* every file a loader opens */
int g_file_count = 0;             /* every file in the tree */

void write(const std::string &rel, const std::string &text) {
    std::filesystem::path p = std::filesystem::path(g_root) / rel;
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a later step can measure or read it.
    std::ofstream(p, std::ios::binary) << text;
    g_file_count++;
}

/* A realistic body for one family's definition (a few hundred bytes). */
std::string body(const Family &f, const std::string &id, const char *type_override = nullptr) {
    // An override replaces the family's type and also its body shape: body(weapons, "oweap_0",
    // "recipe") yields an item-shaped object whose type is "recipe".
    const char *type = type_override ? type_override : f.type;
    const std::string head = "{\"id\": \"" + id + "\", ";
    // Skipped when there is an override, so the files of a foreign type share the generic item
    // body below, whatever the family.
    if (!type_override) switch (f.kind) {
        case NPC:
            return head + R"("type": "enemy", "display_name": "Wolf", "sprite_base": "enemies/wolf", "dialog": "d_1",
  "behavior": {"ai": "patrol", "can_use_ranged": true, "ranged_attacks": ["spit"], "spells": ["howl"],
               "patrol_waypoints": [{"tx": 1, "ty": 2}, {"tx": 5, "ty": 2}]},
  "level": 4, "stats": {"hp": 40, "attack": 8, "defense": 2, "speed": 1.5, "aggro_range": 6, "xp_reward": 20},
  "drop_table": [{"item_id": "pelt", "drop_rate": 30}], "shop": {"items": [{"item_id": "pelt", "price": 5}]},
  "actions": {"attack": {"anim": "bite", "damage_frame": 3}}, "sounds": {"hit": "sfx/wolf.ogg"},
  "particle_emitters": ["dust"]})";
        case QUEST:
            return head + R"("display_name": "Wolves", "description": "Thin the pack.", "giver_npc": "elder",
  "stages": [{"id": "hunt", "type": "kill", "target_id": "wolf", "required_count": 5, "advances_to": "back"},
             {"id": "back", "type": "talk_to", "target_id": "elder", "advances_to": "COMPLETE"}],
  "rewards": {"xp": 100, "gold": 20, "items": [{"item_id": "pelt", "item_type": 3, "count": 2}]}})";
        case RECIPE:
            return head + R"("type": "recipe", "display_name": "Salve", "station": "alchemy_table", "level_required": 2,
  "inputs": [{"item_id": "herb", "count": 2}, {"item_id": "water"}], "output": {"type": "potion", "item_id": "salve"}})";
        case DIALOG:
            return head + R"("npc": "elder", "nodes": [
  {"id": "start", "text": "Hello, traveller. The wolves are restless.", "responses": [
    {"keyword": "quest", "text": "I can help.", "goto_node": "accept", "condition": "!quest_active:wolves"},
    {"text": "Farewell."}]},
  {"id": "accept", "text": "Bring me five pelts.", "action": "give_quest:wolves"}]})";
        case EMITTER:
            return head + R"("display_name": "Camp fire", "shape": "circle", "shape_width": 8, "emit_rate": 30,
  "max_particles": 120, "vz_min": 0.5, "vz_max": 2.0, "particle_mode": "fire", "lifetime_min": 400,
  "lifetime_max": 800, "light_radius": 4, "light_intensity": 0.8})";
        case STATIC:
            // Static objects name their key "object_id" instead of "id". The RapidJSON baseline
            // looks for "id", so it parses these files but adds nothing to its map for them.
            return "{\"object_id\": \"" + id + R"(", "display_name": "Oak", "sprite_path": "objects/oak.png",
  "footprint": [{"dx": 0, "dy": 0}, {"dx": 1, "dy": 0}]})";
        // ITEM and SKILL leave the switch here and are built below.
        default:
            break;
        }
    std::string t = type ? std::string("\"type\": \"") + type + "\", " : "";
    // Of the kinds without a type, the others have returned from the switch, so this is the skill
    // body. The raw strings that follow an id start with the quote that closes it.
    if (!f.type && !type_override)
        return "{\"id\": \"" + id + R"(", "name": "Skill )" + id +
               R"(", "description": "A skill used in the benchmark tree, with a sentence of text.",
  "skill_type": "active", "target_type": "enemy", "particle_emitter_id": "fx_slash", "effect_type": "damage",
  "stat_modifier": "str", "sound_activate": "sfx/skill_a.ogg", "sound_impact": "sfx/skill_b.ogg", "icon_id": "icon_x",
  "required_level": 3, "stamina_cost": 12, "cooldown_ms": 4500, "range_tiles": 2, "aoe_radius": 0,
  "effect_value": 1.35, "effect_duration_ms": 0, "modifier_value": 0.0, "requirements": {"str": 10}})";
    return "{" + t + "\"id\": \"" + id + R"(", "display_name": "Thing )" + id +
           R"(", "description": "Something from the benchmark tree, with a sentence of text.",
  "base_price": 120, "tradeable": true, "level_required": 4, "school": "water", "target_type": "enemy",
  "stats": {"damage_min": 3, "damage_max": 9, "attack_speed_ms": 800, "range": 1.5, "defense": 4,
            "magic_defense": 2, "weight": 2.5, "cooldown_sec": 2.0, "duration_sec": 10.0, "effect_value": 25,
            "mana_cost": 12, "cast_time": 0.8, "cooldown": 3.5},
  "requirements": {"str": 8, "dex": 5, "int": 3},
  "status_effect": {"effect_key": "chill", "class": "debuff", "duration_ms": 4000, "tick_interval_ms": 1000,
                    "stat_modifiers": {"speed": -0.3}},
  "sounds": {"attack": "sfx/swing.ogg", "hit": "sfx/hit.ogg", "cast": "sfx/cast.ogg", "impact": "sfx/imp.ogg"}})";
}

/* The definition's relative path inside its family's directory. */
std::string where(const Family &f, int i) {
    // Spreads the files evenly over seven directories: file 0 goes to head/, file 8 to chest/ (8 %
    // 7 = 1).
    if (f.walk == DEF_WALK_SUBDIRS) return std::string(SLOTS[i % 7]) + "/";
    if (f.walk == DEF_WALK_ONE_LEVEL && strcmp(f.dir, "spells") == 0) return std::string(SCHOOLS[i % 10]) + "/";
    // Skills: even numbers lie directly in the family's directory and odd ones in group/, so the
    // walk meets files at both levels.
    if (f.walk == DEF_WALK_ONE_LEVEL) return i % 2 ? "group/" : "";
    // Cycles through three depths: 0 stays at the top, 1 goes to zone/, 2 to zone/town/, 3 is back
    // at the top.
    if (f.walk == DEF_WALK_RECURSIVE) return i % 3 == 0 ? "" : (i % 3 == 1 ? "zone/" : "zone/town/");
    return "";
}

// Writes limit files per family plus four extras for each whole quarter of the limit. With a limit
// of 100 that is 100 + 4 * 25 = 200 files, of which 150 (100 definitions, 25 duplicates, 25 of
// another type) are .json files where the walk goes.
void build_tree() {
    char tmpl[] = "/tmp/vaskoro_bench_defs_XXXXXX";
    // mkdtemp fills in the X characters in place, so the template must be a writable array. g_root
    // copies the finished path and outlives it.
    g_root = mkdtemp(tmpl);
    for (const Family &f : FAMILIES) {
        std::string d = std::string(f.dir) + "/";
        for (int i = 0; i < f.limit; i++) {
            std::string id = std::string(f.dir).substr(0, 4) + "_" + std::to_string(i);
            write(d + where(f, i) + id + ".json", body(f, id));
        }
        /* what a real tree carries besides: a quarter of the limit each */
        for (int i = 0; i < f.limit / 4; i++) {
            std::string id = std::string(f.dir).substr(0, 4) + "_" + std::to_string(i);
            // Same id and same directory as the definition written above, under another file name.
            // Just the id collides, so the loader's duplicate check has something to find.
            write(d + where(f, i) + "dup_" + std::to_string(i) + ".json", body(f, id));
            // The type must be foreign to the family. "recipe" serves for the others, while the
            // recipes themselves get "weapon". The "o" before the id keeps it from colliding with
            // a real one, as in oweap_0.
            write(d + where(f, i) + "other_" + std::to_string(i) + ".json", body(f, "o" + id, f.kind == RECIPE ? "weapon" : "recipe"));
            write(d + where(f, i) + "notes_" + std::to_string(i) + ".txt", "not a definition");
            // Picks a place just outside the walk. A flat walk stops at a subdirectory, a
            // subdirectory walk passes over files lying directly in the family's directory, and a
            // one-level walk does not reach a second level.
            const char *unentered = f.walk == DEF_WALK_FLAT ? "sub/" : (f.walk == DEF_WALK_SUBDIRS ? "" : "fire/old/");
            // A recursive walk enters ordinary directories at any depth, so here the file is put
            // in one whose name starts with a dot.
            if (f.walk == DEF_WALK_RECURSIVE) unentered = ".old/";
            // Skills have no fire/ directory. Their second level has to lie below group/, the one
            // where() uses for them.
            if (f.walk == DEF_WALK_ONE_LEVEL && strcmp(f.dir, "skills") == 0) unentered = "group/old/";
            write(d + unentered + "x_" + std::to_string(i) + ".json", body(f, "x" + id));
        }
    }
}

// The walk hands its callback nothing but a path, so the vector to fill is passed through this
// pointer. Set it before calling def_load_dir with record.
std::vector<std::string> *g_record = nullptr;
int record(const char *path) {
    g_record->push_back(path);
    return 1;
}

/* The exact files the loaders open, listed by the same walk. */
void list_files() {
    g_record = &g_files;
    for (const Family &f : FAMILIES) {
        // The loaders' walk with record in the place of a loader: paths are collected and no
        // definition table is touched.
        DefFamily fam = {"bench", "file", f.walk, LOG_DEBUG, "", "", record};
        def_load_dir(&fam, (g_root + "/" + f.dir).c_str());
    }
}

// Adds up directory entries, "." and ".." included. The family's directory is depth 0 and the
// descent ends at depth 2, which reaches the deepest directories build_tree makes, such as
// zone/town/.
void walk_dirs(const std::string &dir, int depth, long *entries) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        (*entries)++;
        // The dot test keeps "." and ".." from being entered, which would walk the same
        // directories again. It also leaves out .old/.
        if (e->d_name[0] != '.' && e->d_type == DT_DIR && depth < 2) walk_dirs(dir + "/" + e->d_name, depth + 1, entries);
    }
    closedir(d);
}

/* The duplicate checks a full load makes: each new id against every record
 * before it, family by family (linear scans, quadratic per family). */
long dup_scans(const std::vector<std::vector<std::string>> &ids) {
    // A family of n ids costs n * (n - 1) / 2 comparisons, so 100 ids take 4,950. The ids passed
    // in are distinct and the sum stays 0; it is returned so that the comparisons have a result to
    // deliver.
    long hits = 0;
    for (const auto &fam : ids)
        for (size_t i = 0; i < fam.size(); i++)
            for (size_t j = 0; j < i; j++) hits += strcmp(fam[j].c_str(), fam[i].c_str()) == 0;
    return hits;
}

} // namespace

int main(int argc, char **argv) {
    set_log_level(LOG_ERR); /* the per-file DEBUG and summary INFO lines are off, as in a release client */
    // The order matters: list_files walks the finished tree, and the sizes, the texts and the
    // baselines below all start from g_files.
    build_tree();
    list_files();
    // Static, like texts further down, because the benchmark lambdas capture nothing and can still
    // name static locals.
    static std::vector<std::vector<std::string>> ids;
    for (const Family &f : FAMILIES) {
        std::vector<std::string> v;
        // Must build ids the same way as build_tree, or the scans would compare strings of other
        // lengths and prefixes than the loaders do.
        for (int i = 0; i < f.limit; i++) v.push_back(std::string(f.dir).substr(0, 4) + "_" + std::to_string(i));
        ids.push_back(v);
    }
    static size_t bytes = 0;
    for (const std::string &p : g_files) bytes += std::filesystem::file_size(p);
    // An untimed load of every family. Its sum is the definition count in the printout.
    int defs = 0;
    for (const Family &f : FAMILIES) defs += f.load((g_root + "/" + f.dir).c_str());

    // The summary at the end of main finds its times by these names, so a renamed run has to be
    // renamed there too.
    benchmark::RegisterBenchmark("load/all families", [](benchmark::State &st) {
        for (auto _ : st) {
            int n = 0;
            for (const Family &f : FAMILIES) n += f.load((g_root + "/" + f.dir).c_str());
            benchmark::DoNotOptimize(n);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("baseline/rapidjson DOM + unordered_map", [](benchmark::State &st) {
        for (auto _ : st) {
            // Built anew in each pass, so filling and freeing the map are part of the measured
            // time, as filling the tables is for the loaders.
            std::unordered_map<std::string, int> index;
            for (size_t i = 0; i < g_files.size(); i++) {
                size_t len = 0;
                char *buf = file_read_buf(g_files[i].c_str(), &len);
                if (!buf) continue;
                rapidjson::Document doc;
                doc.Parse(buf, len);
                // Parse, unlike ParseInsitu, copies the strings into the document, so the text can
                // go before the members are read.
                free(buf);
                // FindMember may be called on an object alone, so a failed parse or another
                // top-level value has to be left out first.
                if (doc.HasParseError() || !doc.IsObject()) continue;
                auto id = doc.FindMember("id");
                // emplace keeps the entry that is already there, so a repeated id does not replace
                // the first file's index.
                if (id != doc.MemberEnd() && id->value.IsString()) index.emplace(id->value.GetString(), static_cast<int>(i));
            }
            benchmark::DoNotOptimize(index.size());
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("baseline/read + cJSON_Parse", [](benchmark::State &st) {
        for (auto _ : st) {
            for (const std::string &p : g_files) {
                size_t len = 0;
                char *buf = file_read_buf(p.c_str(), &len);
                // cJSON_Parse takes no length and reads up to a zero byte, so this relies on
                // file_read_buf ending its text with one. After a failed read j is null, which
                // cJSON_Delete and free both accept.
                cJSON *j = buf ? cJSON_Parse(buf) : nullptr;
                benchmark::DoNotOptimize(j);
                cJSON_Delete(j);
                free(buf);
            }
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("part/walk (readdir only)", [](benchmark::State &st) {
        for (auto _ : st) {
            long entries = 0;
            for (const Family &f : FAMILIES) walk_dirs(g_root + "/" + f.dir, 0, &entries);
            benchmark::DoNotOptimize(entries);
        }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("part/read only", [](benchmark::State &st) {
        for (auto _ : st) {
            for (const std::string &p : g_files) {
                size_t len = 0;
                char *buf = file_read_buf(p.c_str(), &len);
                benchmark::DoNotOptimize(buf);
                free(buf);
            }
        }
    })->MinTime(MIN_TIME);
    /* the texts in memory: parse with and without the per-thread locale switch */
    static std::vector<std::string> texts;
    for (const std::string &p : g_files) {
        size_t len = 0;
        char *buf = file_read_buf(p.c_str(), &len);
        // A failed read leaves an empty text, so texts keeps one entry per opened file and the
        // locale run below makes the same number of switches as there are files.
        texts.emplace_back(buf ? buf : "");
        free(buf);
    }
    benchmark::RegisterBenchmark("part/cJSON_Parse in memory", [](benchmark::State &st) {
        for (auto _ : st)
            for (const std::string &t : texts) {
                cJSON *j = cJSON_Parse(t.c_str());
                benchmark::DoNotOptimize(j);
                cJSON_Delete(j);
            }
    })->MinTime(MIN_TIME);
    /* the per-thread switch alone, once per file: a difference of two parse
     * runs would drown it in their noise */
    benchmark::RegisterBenchmark("part/locale switch", [](benchmark::State &st) {
        for (auto _ : st)
            for (size_t i = 0; i < texts.size(); i++) {
                // The guard lives for one pass of the inner loop, so its construction and its
                // destruction are both paid once per file.
                JsonNumericLocale guard;
                benchmark::DoNotOptimize(guard.active());
            }
    })->MinTime(MIN_TIME);
    benchmark::RegisterBenchmark("part/duplicate scans", [](benchmark::State &st) {
        for (auto _ : st) benchmark::DoNotOptimize(dup_scans(ids));
    })->MinTime(MIN_TIME);

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    double ours = rep.seconds("load/all families");
    printf("\nTree: %d files, %zu opened by the loaders (%zu KiB), %d definitions loaded\n", g_file_count,
           g_files.size(), bytes / 1024, defs);
    bench::print_ratio("all families / rapidjson DOM + map", ours, rep.seconds("baseline/rapidjson DOM + unordered_map"),
                       bench::MS, 44);
    bench::print_ratio("all families / read + cJSON_Parse", ours, rep.seconds("baseline/read + cJSON_Parse"), bench::MS,
                       44);
    // ours is the divisor of the shares, so without a time for the full load the breakdown is left
    // out.
    if (ours > 0) {
        double walk = rep.seconds("part/walk (readdir only)");
        double io = rep.seconds("part/read only");
        double parse = rep.seconds("part/cJSON_Parse in memory");
        double locale = rep.seconds("part/locale switch");
        double dup = rep.seconds("part/duplicate scans");
        // What the separately timed parts do not explain. With a load of 20 ms and parts of 1, 6,
        // 7, 1 and 2 ms, 3 ms or 15% is left. It is a difference of independent runs, so it
        // carries the noise of all of them and can even fall below zero.
        double rest = ours - walk - io - parse - locale - dup;
        printf("  where the load goes (share of %.3f ms):\n", ours * 1e3);
        const std::pair<const char *, double> parts[] = {{"directory walk", walk}, {"file reads (I/O)", io},
                                                         {"cJSON parse", parse},  {"locale switch", locale},
                                                         {"duplicate scans", dup}, {"keys, records, index", rest}};
        for (const auto &p : parts) printf("    %-22s %8.3f ms  %5.1f%%\n", p.first, p.second * 1e3, 100.0 * p.second / ours);
    }
    std::error_code ec;
    // The error_code form does not throw, so a tree that cannot be removed does not turn a
    // finished run into a crash.
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
