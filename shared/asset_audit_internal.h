/* The audit's inner pieces, shared by its two sources and reached by the
 * fuzzers and benchmarks: the reference set, the ignore list, the run
 * context with its file checks, and the per-file chunk check. */
#ifndef VASKORO_SHARED_ASSET_AUDIT_INTERNAL_H
#define VASKORO_SHARED_ASSET_AUDIT_INTERNAL_H

#include <cstddef>
#include <string>

#include "asset_audit.h"

/* Open-addressing set of owned path copies (djb2-xor hash, linear probing).
 * Starts at 4096 slots and doubles at three quarters full, so lookups stay
 * constant time however large the tree. */
struct RefSet {
    char **slots = nullptr;
    size_t size = 0;
    size_t count = 0;
};
#define REFSET_START_SLOTS 4096
/* 0 on success, -1 when the slots cannot be allocated. */
int refset_init(RefSet *s);
void refset_free(RefSet *s);
/* Adds a copy of path (once); on a failed growth logs "audit: refset OOM"
 * and drops it. */
void refset_add(RefSet *s, const char *path);
bool refset_has(const RefSet *s, const char *path);

/* Up to 32 shell patterns (fnmatch with FNM_PATHNAME) of at most 255 chars. */
#define IGNORE_MAX_PATTERNS 32
#define IGNORE_PATTERN_MAX 256
struct IgnoreList {
    char patterns[IGNORE_MAX_PATTERNS][IGNORE_PATTERN_MAX];
    int count = 0;
};
/* Fills list from .auditignore text: one pattern per line, trailing spaces,
 * tabs and CR cut, blank and "#" lines skipped, a line too long for a
 * pattern skipped, reading stops after 32 patterns. */
void ignore_list_parse(IgnoreList *list, const char *text, size_t len);
bool ignore_list_match(const IgnoreList *list, const char *rel);

/* One run's state: the normalised root, the reference set, the report. */
struct AuditCtx {
    std::string root;
    RefSet refs;
    AuditReport *out = nullptr;
};

/* Joins rel to the root into full when rel is a safe asset-relative path
 * (so nothing outside the root is reached); false otherwise, and the caller
 * counts the file as missing. */
bool audit_abs(const AuditCtx &c, const std::string &rel, std::string &full);
bool audit_is_file(const AuditCtx &c, const std::string &rel);
bool audit_is_dir(const AuditCtx &c, const std::string &rel);
void audit_ref(AuditCtx &c, const std::string &rel);
void audit_add(AuditCtx &c, AuditSeverity sev, AuditProblemKind kind, const char *category, const char *id,
               const char *path, const char *fmt, ...) __attribute__((format(printf, 7, 8)));

/* The shared checks every family rule uses. */
void audit_check_sprite_dir(AuditCtx &c, const char *category, const char *id, const char *dir);
void audit_check_sound(AuditCtx &c, const char *category, const char *id, const char *path);
void audit_check_icon(AuditCtx &c, const char *category, const char *type_dir, const char *id);
bool audit_walk_strips(const AuditCtx &c, const std::string &dir, const std::string &base, bool bare);
/* References every entry of rel (a directory) as rel/<name>. */
void audit_ref_dir_entries(AuditCtx &c, const std::string &rel);

/* The rules applied after the definitions are loaded. */
void audit_rules_families(AuditCtx &c);
void audit_rules_music(AuditCtx &c);
void audit_rules_maps(AuditCtx &c);
void audit_rules_recipes(AuditCtx &c);

/* Largest chunk file the audit reads. Chunks with several hundred objects
 * pass 64 KiB, so the bound sits well above any real chunk. */
#define AUDIT_CHUNK_MAX (16u * 1024u * 1024u)
/* Checks one chunk's text (map = its map directory name, file = its name);
 * text that does not parse gives the "chunk file not checked" finding. */
void audit_check_chunk_text(AuditCtx &c, const char *map, const char *file, const char *text, size_t len);

#endif
