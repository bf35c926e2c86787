/* Dialog trees: nodes of NPC text, each with player responses that lead to
 * other nodes, may carry an action and may be shown only when a condition on
 * the player's quests, inventory or level holds. Trees load from any depth
 * of a directory into one process-wide table; the actions are carried for
 * the caller, not interpreted here.
 *
 * Memory: each loaded tree is one record with its nodes and their responses
 * allocated to their counts, so the table costs what was loaded. A record
 * keeps its address until the next load or clear; after that, earlier
 * pointers are invalid (unlike the other families, nothing stays behind in
 * place). The game client never loads dialogs. */
#ifndef VASKORO_SHARED_DIALOG_DEF_H
#define VASKORO_SHARED_DIALOG_DEF_H

#include "inventory.h"
#include "quest_log.h"

#define DIALOG_DEFS_MAX 1200
#define MAX_NODES_PER_DIALOG 32
#define MAX_RESPONSES_PER_NODE 16

typedef struct DialogResponse {
    char keyword[32];
    char text[256];      /* the player's line */
    char goto_node[64];  /* next node id; empty ends the dialog */
    char condition[128]; /* empty = always shown */
    char action[128];
} DialogResponse;

typedef struct DialogNode {
    char id[64];
    char text[1024];                /* the NPC's line */
    char action[128];               /* run when the node is shown; empty = none */
    DialogResponse *responses;      /* response_count entries (at most 16) */
    int response_count;
} DialogNode;

typedef struct DialogDef {
    char dialog_id[64];
    char npc_id[64];
    char start_node[64];
    DialogNode *nodes; /* node_count entries (at most 32) */
    int node_count;
} DialogDef;

/* What a condition is checked against; either pointer may be NULL. */
typedef struct DialogPlayerState {
    const PlayerQuestLog *quest_log;
    const Inventory *inventory;
    int level;
} DialogPlayerState;

/* Clears the table and loads every dialog file below dir_path at any depth
 * (names beginning with "." skipped). Returns the count; 0 for NULL. */
int dialog_defs_load(const char *dir_path);
/* Appends the dialogs below dir_path; returns the number added, 0 without a
 * message when it cannot be opened. */
int dialog_defs_load_dir(const char *dir_path);
/* One file into the table (the walk's per-file step): 1 added, else 0
 * after the logged reason. */
int load_dialog_json(const char *filepath);

/* First tree with that id (linear), or NULL for a NULL or unknown id. */
const DialogDef *dialog_def_get(const char *dialog_id);
int dialog_defs_count(void);
const DialogDef *dialog_def_get_by_index(int index);
/* Frees every tree; count 0. Earlier pointers are invalid afterwards. */
void dialog_defs_clear(void);

/* The first node of def with that id, or NULL (also for NULL arguments). */
const DialogNode *dialog_get_node(const DialogDef *def, const char *node_id);
/* The node named by def's start_node, or NULL. */
const DialogNode *dialog_get_start_node(const DialogDef *def);

/* Evaluates a condition: terms "[!]type:arg[:arg2]" joined by "&", checked
 * left to right, stopping at the first false one. Types: quest_active,
 * quest_complete, quest_turned_in, quest_stage, quest_objective_ge,
 * has_item, level_ge, has_quest. NULL or "" is true (even with a NULL ps);
 * anything else with a NULL ps is false. An unknown type or missing argument
 * logs at DEBUG and is false ("!" still applies). 1 or 0. */
int dialog_check_condition(const char *condition, const DialogPlayerState *ps);
/* Writes, in order, the indices of node's responses whose condition holds,
 * at most max_out of them; returns how many (0 for NULL out_indices or node,
 * max_out <= 0 or no responses). */
int dialog_filter_responses(const DialogNode *node, const DialogPlayerState *ps, int *out_indices, int max_out);

#endif
