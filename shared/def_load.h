/* The load half every definition family shares: walking the family's
 * directory for ".json" files, bounding paths, reading and parsing one file
 * with the family's messages. A family supplies its table, its per-file
 * record filler and its wording; the walk and the messages' shape live here
 * once. Runs on the caller's thread; no locking. */
#ifndef VASKORO_SHARED_DEF_LOAD_H
#define VASKORO_SHARED_DEF_LOAD_H

#include <cjson/cJSON.h>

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

/* 1 when name is longer than five characters and ends in ".json"
 * (case-sensitive), else 0. */
int def_is_json_name(const char *name);

#endif
