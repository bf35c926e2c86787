/* The content audit: loads every definition family of an asset tree, checks
 * the references between them and the files they name (sprite directories,
 * strips, sounds, icons, music, map-chunk objects, the pictures items lie
 * on the ground with), and lists the files nothing references. Tool-side
 * only: a run replaces the process-wide definition tables, so it never runs
 * inside the game or the server. Single-threaded. */
#ifndef VASKORO_SHARED_ASSET_AUDIT_H
#define VASKORO_SHARED_ASSET_AUDIT_H

#include <cstddef>

typedef enum AuditSeverity { AUDIT_INFO = 0, AUDIT_WARN = 1, AUDIT_ERROR = 2 } AuditSeverity;

typedef enum AuditProblemKind {
    AUDIT_BROKEN_REF = 0,
    AUDIT_ORPHAN_FILE = 1,
    AUDIT_MISSING_ICON = 2,
    AUDIT_DUPLICATE_FILE = 3,
    AUDIT_PLACEHOLDER = 4,
    AUDIT_INVALID_ENUM = 5,
    AUDIT_BAD_DESCRIPTOR = 6,
    AUDIT_SOUND_MISSING = 7,
    AUDIT_SPRITE_MISSING = 8,
    AUDIT_NPC_DIALOG_MISSING = 9,
    AUDIT_QUEST_TARGET_MISSING = 10,
    AUDIT_DIALOG_GOTO_MISSING = 11,
    AUDIT_DIALOG_ACTION_QUEST_MISSING = 12,
    AUDIT_SHOP_ITEM_MISSING = 13,
    AUDIT_SPELL_SHOP_MISSING = 14,
    AUDIT_SKILL_SHOP_MISSING = 15,
    AUDIT_LOOT_TABLE_MISSING = 16,
    AUDIT_PARTICLE_EMITTER_MISSING = 17,
    AUDIT_MAP_OBJECT_MISSING = 18,
    AUDIT_NPC_RANGED_ARROW_MISSING = 19,
    AUDIT_NPC_SPELL_MISSING = 20,
    AUDIT_SPAWN_ENTITY_MISSING = 21,
    AUDIT_RECIPE_REF_MISSING = 22,
    AUDIT_PROBLEM_KIND_COUNT = 23
} AuditProblemKind;

typedef struct AuditFinding {
    AuditSeverity severity;
    AuditProblemKind kind;
    char category[32];  /* the content family, "weapons" */
    char asset_id[128];
    char path[256];     /* asset-relative file or directory; may be empty */
    char detail[384];
} AuditFinding;

typedef struct AuditReport {
    AuditFinding *items; /* owned */
    int count;
    int capacity;
    int num_errors;
    int num_warnings;
    int num_info;
} AuditReport;

/* Audits the tree at asset_root into out. 0 after a complete run; -1 (out
 * untouched) when asset_root is NULL or empty, out is NULL or the root is no
 * directory. out is zeroed first: whatever it held is forgotten, not freed,
 * so destroy a report before passing it again. */
int audit_run(const char *asset_root, AuditReport *out);

/* Appends a finding; texts are cut to their fields, NULL stored empty. When
 * the array cannot grow, logs "audit: out of memory growing report" and
 * drops the finding. Counts are left to audit_run. */
void audit_report_add(AuditReport *report, AuditSeverity severity, AuditProblemKind kind, const char *category,
                      const char *asset_id, const char *path, const char *detail);

/* Frees the findings and zeroes every field; NULL is ignored. */
void audit_report_destroy(AuditReport *report);

/* Writes "%-5s  %-12s  %-40s  %s" (severity name, category, path or the
 * asset id when the path is empty, detail) into buffer, cut to size and
 * NUL-terminated. Writes nothing for a NULL argument or size 0. */
void audit_finding_format(const AuditFinding *finding, char *buffer, size_t size);

/* "INFO", "WARN", "ERROR"; "?" for any other value. */
const char *audit_severity_name(int severity);
/* The kind's short name ("broken-ref"); "?" for any other value. */
const char *audit_kind_name(int kind);

#endif
