/* The audit's frame: the report, the reference set, the ignore list, the
 * shared file checks, the order of a run and the orphan scan. The rules
 * per family live in asset_audit_rules.cpp. */
#include "asset_audit.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arrow_def.h"
#include "asset_audit_internal.h"
#include "asset_path.h"
#include "clothes_def.h"
#include "def_load.h"
#include "dialog_def.h"
#include "dir_id.h"
#include "npc_def.h"
#include "particle_emitter_def.h"
#include "potion_def.h"
#include "quest_def.h"
#include "recipe_def.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "static_object_def.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

/* ---- names and the report ---- */

const char *audit_severity_name(int severity) {
    static const char *const names[] = {"INFO", "WARN", "ERROR"};
    return (severity >= 0 && severity < 3) ? names[severity] : "?";
}

const char *audit_kind_name(int kind) {
    // Indexed by AuditProblemKind. A kind added to the enum without a name here would leave a null
    // pointer that the range check below lets through.
    static const char *const names[AUDIT_PROBLEM_KIND_COUNT] = {
        "broken-ref",          "orphan",
        "missing-icon",        "duplicate",
        "placeholder",         "invalid-enum",
        "bad-descriptor",      "sound-missing",
        "sprite-missing",      "npc-dialog-missing",
        "quest-target-missing", "dialog-goto-missing",
        "dialog-action-quest-missing", "shop-item-missing",
        "spell-shop-missing",  "skill-shop-missing",
        "loot-table-missing",  "particle-emitter-missing",
        "map-object-missing",  "npc-ranged-arrow-missing",
        "npc-spell-missing",   "spawn-entity-missing",
        "recipe-ref-missing"};
    return (kind >= 0 && kind < AUDIT_PROBLEM_KIND_COUNT) ? names[kind] : "?";
}

static void copy_field(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

void audit_report_add(AuditReport *report, AuditSeverity severity, AuditProblemKind kind, const char *category,
                      const char *asset_id, const char *path, const char *detail) {
    if (!report) return;
    if (report->count >= report->capacity) {
        // Capacity goes 64, 128, 256 and so on; the 65th finding causes the first doubling.
        int cap = report->capacity > 0 ? report->capacity * 2 : 64;
        // The result is held apart from report->items, so a failed realloc leaves the old array
        // valid and still owned by the report.
        void *grown = realloc(report->items, static_cast<size_t>(cap) * sizeof(AuditFinding));
        if (!grown) {
            n_log(LOG_ERR, "audit: out of memory growing report");
            return;
        }
        report->items = static_cast<AuditFinding *>(grown);
        report->capacity = cap;
    }
    AuditFinding *f = &report->items[report->count++];
    f->severity = severity;
    f->kind = kind;
    copy_field(f->category, sizeof f->category, category);
    copy_field(f->asset_id, sizeof f->asset_id, asset_id);
    copy_field(f->path, sizeof f->path, path);
    copy_field(f->detail, sizeof f->detail, detail);
}

void audit_report_destroy(AuditReport *report) {
    if (!report) return;
    free(report->items);
    // With items null and the counts at 0, a second destroy does nothing and the report can be
    // filled again.
    memset(report, 0, sizeof *report);
}

void audit_finding_format(const AuditFinding *finding, char *buffer, size_t size) {
    if (!finding || !buffer || size == 0) return;
    snprintf(buffer, size, "%-5s  %-12s  %-40s  %s", audit_severity_name(finding->severity), finding->category,
             finding->path[0] ? finding->path : finding->asset_id, finding->detail);
}

/* ---- reference set ---- */

static uint32_t ref_hash(const char *s) {
    // Each step multiplies by 33 and xors in the byte, wrapping at 32 bits. For "a" that is 5381 *
    // 33 = 177573, xor 97 = 177604, which lands in slot 1476 of 4096. Bytes are read as unsigned
    // so the result does not depend on the signedness of char.
    uint32_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) h = (h * 33u) ^ *p;
    return h;
}

int refset_init(RefSet *s) {
    s->slots = static_cast<char **>(calloc(REFSET_START_SLOTS, sizeof(char *)));
    // A size of 0 marks a set without slots: refset_has then answers false, and refset_add tries
    // the allocation again through refset_grow.
    s->size = s->slots ? REFSET_START_SLOTS : 0;
    s->count = 0;
    return s->slots ? 0 : -1;
}

void refset_free(RefSet *s) {
    for (size_t i = 0; i < s->size; i++) free(s->slots[i]);
    free(s->slots);
    s->slots = nullptr;
    s->size = s->count = 0;
}

// Returns the slot that holds path or, if it is absent, the empty slot where it belongs. The size
// must not be 0 and at least one slot must be empty, or the search for an absent path would never
// end; the load limit in refset_add keeps both true.
static size_t refset_probe(char *const *slots, size_t size, const char *path) {
    size_t i = ref_hash(path) % size;
    while (slots[i] && strcmp(slots[i], path) != 0) i = (i + 1) % size;
    return i;
}

static bool refset_grow(RefSet *s) {
    size_t size = s->size ? s->size * 2 : REFSET_START_SLOTS;
    char **slots = static_cast<char **>(calloc(size, sizeof(char *)));
    if (!slots) return false;
    // The strings move by pointer to their new slots, since the slot depends on the size. Only the
    // old pointer array is freed afterwards, not the strings.
    for (size_t i = 0; i < s->size; i++)
        if (s->slots[i]) slots[refset_probe(slots, size, s->slots[i])] = s->slots[i];
    free(s->slots);
    s->slots = slots;
    s->size = size;
    return true;
}

void refset_add(RefSet *s, const char *path) {
    if (!s || !path) return;
    // Grows before the load would pass three quarters. At 4096 slots, 3072 paths fit (3072 * 4 =
    // 12288 = 4096 * 3) and adding the next one doubles the table to 8192. With size 0 the test
    // also holds, so the slots exist before the probe.
    if ((s->count + 1) * 4 > s->size * 3 && !refset_grow(s)) {
        n_log(LOG_ERR, "audit: refset OOM");
        return;
    }
    size_t i = refset_probe(s->slots, s->size, path);
    // An occupied slot can only hold this same path, so a duplicate costs no copy and leaves the
    // count alone.
    if (s->slots[i]) return;
    s->slots[i] = strdup(path);
    if (!s->slots[i]) {
        n_log(LOG_ERR, "audit: refset OOM");
        return;
    }
    // Counted only once the copy exists; a failed strdup leaves the slot empty and the set
    // consistent.
    s->count++;
}

bool refset_has(const RefSet *s, const char *path) {
    // The size test also keeps ref_hash's result from being taken modulo 0.
    if (!s || !s->size || !path) return false;
    return s->slots[refset_probe(s->slots, s->size, path)] != nullptr;
}

/* ---- ignore list ---- */

void ignore_list_parse(IgnoreList *list, const char *text, size_t len) {
    list->count = 0;
    size_t pos = 0;
    while (pos < len && list->count < IGNORE_MAX_PATTERNS) {
        // The line runs up to the newline or the end of the text, so a last line without a newline
        // is still read.
        size_t end = pos;
        while (end < len && text[end] != '\n') end++;
        size_t n = end - pos;
        while (n > 0 && (text[pos + n - 1] == ' ' || text[pos + n - 1] == '\t' || text[pos + n - 1] == '\r')) n--;
        // A pattern is later used as a C string, so a NUL inside the line would silently shorten
        // it; such a line is skipped.
        bool has_nul = memchr(text + pos, '\0', n) != nullptr;
        // n is tested first, so text[pos] is read only for a line with content. Leading blanks are
        // kept, so " #x" is a pattern and not a comment. The length must be below 256 to leave
        // room for the terminator.
        if (n > 0 && text[pos] != '#' && n < IGNORE_PATTERN_MAX && !has_nul) {
            memcpy(list->patterns[list->count], text + pos, n);
            list->patterns[list->count][n] = '\0';
            list->count++;
        }
        pos = end + 1;
    }
}

bool ignore_list_match(const IgnoreList *list, const char *rel) {
    for (int i = 0; i < list->count; i++)
        if (fnmatch(list->patterns[i], rel, FNM_PATHNAME) == 0) return true;
    return false;
}

static void ignore_list_read(IgnoreList *list, const std::string &root) {
    // Set before the open, so a tree without an ignore file gives an empty list and no file is
    // exempted.
    list->count = 0;
    FILE *f = fopen((root + "/.auditignore").c_str(), "rb");
    if (!f) return;
    std::string text;
    char buf[4096];
    size_t n;
    /* 32 patterns of 255 characters, plus comments: a few KiB is plenty */
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
    fclose(f);
    ignore_list_parse(list, text.data(), text.size());
}

/* ---- paths and shared checks ---- */

bool audit_abs(const AuditCtx &c, const std::string &rel, std::string &full) {
    if (rel.size() >= ASSET_PATH_MAX || !asset_path_is_safe(rel.c_str())) return false;
    full = c.root + "/" + rel;
    return true;
}

bool audit_is_file(const AuditCtx &c, const std::string &rel) {
    std::string full;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as a file.
    return audit_abs(c, rel, full) && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool audit_is_dir(const AuditCtx &c, const std::string &rel) {
    std::string full;
    struct stat st;
    return audit_abs(c, rel, full) && stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void audit_ref(AuditCtx &c, const std::string &rel) { refset_add(&c.refs, rel.c_str()); }

void audit_add(AuditCtx &c, AuditSeverity sev, AuditProblemKind kind, const char *category, const char *id,
               const char *path, const char *fmt, ...) {
    // As large as the finding's own detail field, so the copy in audit_report_add cuts nothing
    // further.
    char detail[sizeof(AuditFinding::detail)];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(detail, sizeof detail, fmt, ap);
    va_end(ap);
    audit_report_add(c.out, sev, kind, category, id, path, detail);
}

/* Lists rel's entry names (dot entries "." and ".." left out); false when
 * rel is unsafe or cannot be opened. */
static bool list_dir(const AuditCtx &c, const std::string &rel, std::vector<std::string> &names) {
    std::string full;
    if (!audit_abs(c, rel, full)) return false;
    DIR *d = opendir(full.c_str());
    if (!d) return false;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    return true;
}

void audit_ref_dir_entries(AuditCtx &c, const std::string &rel) {
    std::vector<std::string> names;
    if (!list_dir(c, rel, names)) return;
    // Names of subdirectories are added too. They do not affect the orphan scan, which looks up
    // regular files only.
    for (const std::string &n : names) audit_ref(c, rel + "/" + n);
}

void audit_check_sprite_dir(AuditCtx &c, const char *category, const char *id, const char *dir) {
    // An unset directory is no problem in itself and gives no finding.
    if (!dir || !dir[0]) return;
    if (!audit_is_dir(c, dir)) {
        audit_add(c, AUDIT_ERROR, AUDIT_SPRITE_MISSING, category, id, "",
                  "sprite dir '%s' missing — gen-ground-sprites or content fix", dir);
        return;
    }
    std::vector<std::string> names;
    bool listed = list_dir(c, dir, names);
    bool png = false;
    for (const std::string &n : names) {
        // Five characters are the shortest name with something before the suffix, "a.png"; a file
        // called just ".png" does not count. The comparison is case-sensitive.
        if (n.size() >= 5 && n.compare(n.size() - 4, 4, ".png") == 0) png = true;
        // Whatever lies in the directory is referenced, not just the pictures, so other files
        // beside the frames are not reported as orphans.
        audit_ref(c, std::string(dir) + "/" + n);
    }
    if (!listed || !png)
        audit_add(c, AUDIT_ERROR, AUDIT_SPRITE_MISSING, category, id, "", "sprite dir '%s' has zero .png files", dir);
}

void audit_check_sound(AuditCtx &c, const char *category, const char *id, const char *path) {
    if (!path || !path[0]) return;
    // A sound that exists is referenced here, which keeps the orphan scan over "sounds" from
    // listing it.
    if (audit_is_file(c, path)) {
        audit_ref(c, path);
        return;
    }
    audit_add(c, AUDIT_ERROR, AUDIT_SOUND_MISSING, category, id, "",
              "sound file '%s' missing — fix the path or add the .ogg", path);
}

void audit_check_icon(AuditCtx &c, const char *category, const char *type_dir, const char *id) {
    std::string icon = std::string("icons/") + type_dir + "/" + id + ".png";
    audit_ref(c, icon);
    if (!audit_is_file(c, icon))
        audit_add(c, AUDIT_INFO, AUDIT_MISSING_ICON, category, id, "",
                  "icon '%s' missing — run `python3 generate_icons.py` or add the PNG", icon.c_str());
}

// One strip in any of the eight directions is enough. For base "wolf" and direction "n" it tries
// "wolf_walk_n.png" and, when bare is set, "wolf_n.png" before going on to the next direction.
bool audit_walk_strips(const AuditCtx &c, const std::string &dir, const std::string &base, bool bare) {
    static const char *const dirs[] = {"n", "ne", "e", "se", "s", "sw", "w", "nw"};
    for (const char *d : dirs) {
        if (audit_is_file(c, dir + "/" + base + "_walk_" + d + ".png")) return true;
        if (bare && audit_is_file(c, dir + "/" + base + "_" + d + ".png")) return true;
    }
    return false;
}

/* ---- walks ---- */

namespace {

/* Step 4's reference walk goes through the definition loaders' own walk
 * (its link-loop and depth guard); it hands each JSON path here. */
AuditCtx *g_ref_ctx = nullptr;

int ref_json_file(const char *path) {
    if (!g_ref_ctx) return 0;
    // Cuts the root and its slash to get the asset-relative form the set uses: with root "/a",
    // skip is 3 and "/a/quests/x.json" becomes "quests/x.json". This relies on ref_json_tree
    // starting the walk at root + "/" + rel.
    size_t skip = g_ref_ctx->root.size() + 1;
    if (strlen(path) > skip) audit_ref(*g_ref_ctx, path + skip);
    return 0;
}

void ref_json_tree(AuditCtx &c, const std::string &rel) {
    static const DefFamily fam = {"audit", nullptr, DEF_WALK_RECURSIVE, 0, nullptr, nullptr, ref_json_file, nullptr};
    // The callback receives only a path, so the context travels through this global. It is set
    // just for the duration of the walk.
    g_ref_ctx = &c;
    def_load_dir(&fam, (c.root + "/" + rel).c_str());
    g_ref_ctx = nullptr;
}

struct OrphanWalk {
    AuditCtx *c;
    const IgnoreList *ignore;
    const char *category;
    // Identities of the directories on the way down to the current one, not of all those visited.
    std::vector<DirId> open;
};

void orphan_dir(OrphanWalk &w, const std::string &rel, int depth) {
    std::string full = w.c->root + "/" + rel;
    DIR *d = opendir(full.c_str());
    if (!d) return;
    struct stat st;
    if (fstat(dirfd(d), &st) == 0) {
        /* a link back up the walk would recurse until the stack runs out */
        if (dir_id_seen(w.open, st)) {
            n_log(LOG_WARNING, "audit: %s leads back into a directory being walked, not entered", full.c_str());
            closedir(d);
            return;
        }
        w.open.push_back(dir_id_of(st));
    }
    // Taken after this directory's own identity is added. Cutting the list back to this length
    // after each child drops what the child pushed, so two sibling links to the same directory are
    // both scanned, while a link to an ancestor is still caught.
    size_t pushed = w.open.size();
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (e->d_name[0] == '.') continue;
        std::string child = rel + "/" + e->d_name;
        struct stat cst;
        // A dangling link fails here and is passed over.
        if (stat((w.c->root + "/" + child).c_str(), &cst) != 0) continue;
        if (S_ISDIR(cst.st_mode)) {
            // The scanned top directory has depth 0, so directories at depth DEF_WALK_MAX_DEPTH
            // are still entered and those one level below are not.
            if (depth + 1 > DEF_WALK_MAX_DEPTH) {
                n_log(LOG_WARNING, "audit: %s/%s is more than %d directories deep, not entered", w.c->root.c_str(),
                      child.c_str(), DEF_WALK_MAX_DEPTH);
                continue;
            }
            orphan_dir(w, child, depth + 1);
            w.open.resize(pushed);
        } else if (S_ISREG(cst.st_mode)) {
            // The lookup compares whole strings, so references must be written just as child is
            // built here: relative to the root, single slashes, such as "weapons/a.json".
            if (refset_has(&w.c->refs, child.c_str()) || ignore_list_match(w.ignore, child.c_str())) continue;
            audit_add(*w.c, AUDIT_WARN, AUDIT_ORPHAN_FILE, w.category, "orphan", child.c_str(),
                      "no loader references this file — delete it or wire it up");
        }
    }
    closedir(d);
}

void load_families(const std::string &root) {
    // Returns a temporary string; its c_str() stays valid until the end of the full expression,
    // which covers the load call it is passed to.
    auto at = [&](const char *dir) { return root + "/" + dir; };
    weapon_defs_load(at("weapons").c_str());
    clothes_defs_load(at("clothes").c_str());
    potion_defs_load(at("potions").c_str());
    scroll_defs_load(at("scrolls").c_str());
    spell_defs_load(at("spells").c_str());
    skill_defs_load(at("skills").c_str());
    arrow_defs_load(at("ammo/arrows").c_str());
    quest_defs_load(at("quests").c_str());
    dialog_defs_load(at("dialogs").c_str());
    /* straight from the tree, not through the installed asset root */
    npc_defs_clear();
    npc_defs_load_dir(at("enemies").c_str(), 0);
    npc_defs_load_dir(at("npcs").c_str(), 1);
    /* these loaders add without clearing: a second run must not see doubles */
    particle_emitter_defs_clear();
    particle_emitter_defs_load(at("particles").c_str());
    static_object_defs_clear();
    static_object_defs_load(at("objects/static").c_str());
    recipe_defs_clear();
    recipe_defs_load(at("recipes").c_str());
}

} // namespace

int audit_run(const char *asset_root, AuditReport *out) {
    if (!asset_root || !asset_root[0] || !out) return -1;
    struct stat st;
    if (stat(asset_root, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    memset(out, 0, sizeof *out);

    AuditCtx c;
    // Trailing slashes are cut so that "assets//" becomes "assets", while a lone "/" stays.
    // ref_json_file derives its cut from the length of this root.
    c.root = asset_root;
    while (c.root.size() > 1 && c.root.back() == '/') c.root.pop_back();
    c.out = out;

    load_families(c.root);

    // The run goes on after a failure here, as refset_add will try to allocate the slots again.
    if (refset_init(&c.refs) != 0) n_log(LOG_ERR, "audit: refset OOM");
    // The patterns take 32 * 256 = 8192 bytes, kept on the heap rather than in this stack frame.
    IgnoreList *ignore = new IgnoreList;
    ignore_list_read(ignore, c.root);

    // Definition files are referenced by their place in the tree, not by whether they loaded, so a
    // JSON file that was rejected is not also listed as an orphan.
    static const char *const json_dirs[] = {"weapons", "potions", "scrolls", "ammo/arrows",
                                            "quests",  "dialogs", "enemies", "npcs"};
    for (const char *d : json_dirs) ref_json_tree(c, d);
    // Under "skills" only the subdirectories are walked; a JSON file lying directly in it gets no
    // reference from this step. If the directory cannot be listed, the step is skipped.
    std::vector<std::string> skill_dirs;
    if (list_dir(c, "skills", skill_dirs))
        for (const std::string &n : skill_dirs)
            if (n[0] != '.' && n.size() <= 199 && audit_is_dir(c, "skills/" + n)) ref_json_tree(c, "skills/" + n);

    // The rules need the tables filled by load_families and must run before the orphan scan: the
    // shared checks they use add references, and files referenced after the scan would already
    // have been reported.
    audit_rules_families(c);
    audit_rules_music(c);
    audit_rules_maps(c);
    audit_rules_recipes(c);

    static const char *const scanned[] = {"weapons", "clothes", "potions", "scrolls", "spells", "ammo",
                                          "quests",  "dialogs", "enemies", "npcs",    "sounds"};
    // Each directory gets its own walk with an empty list of open directories, and its name
    // becomes the category of the findings. One that cannot be opened is skipped without a
    // finding.
    for (const char *d : scanned) {
        OrphanWalk w{&c, ignore, d, {}};
        orphan_dir(w, d, 0);
    }

    delete ignore;
    refset_free(&c.refs);
    // The totals are tallied once from the stored findings, starting from the zeros set by the
    // memset above. A finding dropped for lack of memory is therefore not counted.
    for (int i = 0; i < out->count; i++) {
        switch (out->items[i].severity) {
        case AUDIT_ERROR: out->num_errors++; break;
        case AUDIT_WARN: out->num_warnings++; break;
        default: out->num_info++; break;
        }
    }
    // 0 means the run completed, not that the content passed; callers read num_errors for that.
    return 0;
}
