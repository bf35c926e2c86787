/* The load half every definition family shares: walking the family's
 * directory for ".json" files, bounding paths, reading and parsing one file
 * with the family's messages. A family supplies its table, its per-file
 * record filler and its wording; the walk and the messages' shape live here
 * once. Runs on the caller's thread; no locking. */
#ifndef VASKORO_SHARED_DEF_LOAD_H
#define VASKORO_SHARED_DEF_LOAD_H

#include <cjson/cJSON.h>

#include <type_traits>

#include "json_utils.h"

/* Which entries of the family's directory are read. */
typedef enum DefWalk {
    DEF_WALK_FLAT = 0,      /* files directly in the directory */
    DEF_WALK_SUBDIRS = 1,   /* only files one sub-directory down */
    DEF_WALK_ONE_LEVEL = 2, /* files in the directory and one sub-directory down */
    DEF_WALK_RECURSIVE = 3  /* every depth, each directory entered once */
} DefWalk;

/* Longest path built for a file or sub-directory of the top directory, and
 * for one found deeper, terminator included. A longer one is skipped with
 * the family's "cannot open" warning rather than cut (a cut path could
 * name another file). */
#define DEF_PATH_MAX 512
#define DEF_SUBPATH_MAX 1024
/* Recursive walks stop descending here, whatever the tree holds (with a
 * WARNING naming the directory left out, as for a link back up the walk). */
#define DEF_WALK_MAX_DEPTH 32

typedef struct DefFamily {
    const char *prefix;      /* message prefix, "weapon_defs" */
    const char *noun;        /* summary noun, "weapon" */
    DefWalk walk;
    int open_dir_level;       /* log level when the directory cannot be opened */
    const char *open_dir_head; /* its text before the quoted directory; NULL: no line */
    const char *open_dir_tail; /* and after it */
    /* Loads one file; 1 when it gave a new record, else 0 (it logs why);
     * negative ends the walk there (a family whose full table stops it). */
    int (*load_file)(const char *path);
    /* The summary line's format (int loaded, then the directory) for a
     * family worded its own way; NULL: the noun line, or none when the
     * noun is NULL too. */
    const char *summary;
} DefFamily;

/* Walks dir as fam->walk says and hands every file name longer than five
 * characters ending in ".json" to fam->load_file. Names beginning with "."
 * are skipped wherever sub-directories are entered; a directory already on
 * the walk's path (a link loop) or deeper than DEF_WALK_MAX_DEPTH is left
 * out with a WARNING. Returns the sum of the non-negative load_file results
 * after INFO "<prefix>: loaded %d <noun> definitions from '%s'" (or fam's
 * own summary); 0 with fam's open_dir line when dir cannot be opened. The
 * caller clears its table first (and handles a NULL dir). */
int def_load_dir(const DefFamily *fam, const char *dir);

/* The per-file steps before a family reads keys: reads path (1 .. 65536
 * bytes) and parses it locale-safely. The tree (caller frees it with
 * cJSON_Delete), or NULL after WARNING "<prefix>: cannot open %s" or
 * "<prefix>: failed to parse %s". */
cJSON *def_load_json(const char *prefix, const char *path);

/* The "full table" refusal every family logs before opening a file:
 * WARNING "<prefix>: max definitions reached (%d)". */
void def_log_full(const char *prefix, int limit);

/* The whole-directory load of a family whose own load_dir adds without a
 * summary (dialogs, quests): clears the table with clear, walks dir with fam,
 * then logs INFO "<prefix>: loaded %d <noun> definitions from '<dir>'
 * (recursive)" with count(). Returns count(); 0 for a NULL dir, which clears
 * nothing. */
int def_reload_dir(const DefFamily *fam, const char *dir, void (*clear)(void), int (*count)(void), const char *noun);

/* 1 when name is longer than five characters and ends in ".json"
 * (case-sensitive), else 0. */
int def_is_json_name(const char *name);

/* Most "type" values one family accepts (plus the terminating NULL). */
#define DEF_TYPES_MAX 4

/* How a family whose files carry "type" and "id" tells its own files and
 * treats a repeated id. */
typedef struct DefFileRules {
    const char *prefix;                /* message prefix, "weapon_defs" */
    const char *types[DEF_TYPES_MAX];  /* its "type" values, NULL after the last */
    int untyped_passes;                /* 1: a file without a string "type" is its own too */
    int quiet_duplicates;              /* 1: a repeated id is dropped without a line */
} DefFileRules;

/* 1 when a file whose "type" is type (NULL: absent or not a string) is one
 * of the family's own, else 0 (another family's file: not an error). */
int def_type_passes(const DefFileRules *rules, const char *type);

/* WARNING "<prefix>: no 'id' in <path>". */
void def_log_no_id(const char *prefix, const char *path);

/* DEBUG "<prefix>: duplicate id '<id>', skipping". */
void def_log_duplicate(const char *prefix, const char *id);

/* The steps around one file of a family: refuses with def_log_full while
 * table is full, reads and parses path with def_load_json, hands the tree to
 * add(root) and frees it. add returns 1 when it stored a record, else 0 (it
 * logs why). Returns add's result, or 0 when the table is full or the file
 * cannot be read or parsed. */
template <typename Table, typename Add>
int def_load_file(Table &table, const char *prefix, const char *path, Add add) {
    if (table.full()) {
        def_log_full(prefix, Table::capacity);
        return 0;
    }
    cJSON *root = def_load_json(prefix, path);
    if (!root) return 0;
    int added = add(static_cast<const cJSON *>(root));
    cJSON_Delete(root);
    return added;
}

/* The add step of def_load_typed for one parsed file; see there. */
template <typename Table, typename Fill, typename Describe>
int def_add_typed(Table &table, const DefFileRules &rules, const cJSON *root, const char *path, Fill fill,
                  Describe describe) {
    const char *id = json_get_string(root, "id");
    if (!def_type_passes(&rules, json_get_string(root, "type"))) return 0;
    if (!id) {
        def_log_no_id(rules.prefix, path);
        return 0;
    }
    if (table.scan(id)) {
        if (!rules.quiet_duplicates) def_log_duplicate(rules.prefix, id);
        return 0;
    }
    typename Table::record_type rec{};
    if constexpr (std::is_same_v<decltype(fill(&rec, root, id)), bool>) {
        if (!fill(&rec, root, id)) return 0;
    } else {
        fill(&rec, root, id);
    }
    const typename Table::record_type *stored = table.append(&rec);
    if (!stored) return 0;
    describe(stored);
    return 1;
}

/* One file of a family whose files carry "type" and "id", through
 * def_load_file: another family's file is skipped silently; without a
 * string "id" def_log_no_id; an id already in the table (by scan, never the
 * index) def_log_duplicate unless rules.quiet_duplicates. Otherwise
 * fill(&rec, root, id) fills a zeroed record (a fill returning bool refuses
 * it with false, after logging why), which is appended and handed to
 * describe(stored) for its line. Returns 1 when a record was stored, else 0. */
template <typename Table, typename Fill, typename Describe>
int def_load_typed(Table &table, const DefFileRules &rules, const char *path, Fill fill, Describe describe) {
    return def_load_file(table, rules.prefix, path, [&](const cJSON *root) {
        return def_add_typed(table, rules, root, path, fill, describe);
    });
}

/* A family's "<family>_defs_load": 0 for a NULL dir; otherwise empties
 * table and returns def_load_dir(fam, dir). */
template <typename Table>
int def_load_dir_into(Table &table, const DefFamily *fam, const char *dir) {
    if (!dir) return 0;
    table.clear();
    return def_load_dir(fam, dir);
}

#endif
