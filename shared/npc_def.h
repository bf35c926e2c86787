/* NPC and enemy definitions: look, behaviour, combat values, drops, shops,
 * patrol route, animation actions, sounds and particle emitters, one record
 * per file. Enemies ("enemies") and friendly NPCs ("npcs") share one
 * process-wide table; the id is what the server sends for an NPC entity. */
#ifndef VASKORO_SHARED_NPC_DEF_H
#define VASKORO_SHARED_NPC_DEF_H

#define NPC_DEFS_MAX 2048
#define NPC_DEFS_INDEX_SIZE 512
#define NPC_CLOTHES_SLOTS 7 /* head, chest, legs, feet, gloves, belt, shield */
#define NPC_RANGED_MAX 8
#define NPC_SPELLS_MAX 8
#define NPC_DROPS_MAX 8
#define NPC_SHOP_MAX 32
#define NPC_WAYPOINTS_MAX 16
#define NPC_ACTIONS_MAX 8
#define NPC_SOUNDS_MAX 8
#define NPC_EMITTERS_MAX 8

typedef struct NpcDropEntry {
    char item_id[64];
    int drop_rate;
} NpcDropEntry;

typedef struct NpcShopItem {
    char item_id[64];
    int item_type; /* ItemType */
    int price;
    int stock; /* -1 = unlimited */
} NpcShopItem;

typedef struct NpcSpellShopItem {
    char spell_id[64];
    int price;
    int level_required;
} NpcSpellShopItem;

typedef struct NpcSkillShopItem {
    char skill_id[64];
    int price;
    int level_required;
} NpcSkillShopItem;

typedef struct NpcWaypoint {
    int tx, ty; /* tile */
} NpcWaypoint;

typedef struct NpcActionDef {
    char name[32]; /* the action's key */
    char anim[32]; /* animation strip name */
    float speed_multiplier;
    int damage_frame; /* frame at which the hit lands */
    int despawn_after_ms;
} NpcActionDef;

typedef struct NpcSoundDef {
    char event[32];
    char path[256];
} NpcSoundDef;

typedef struct NpcDef {
    char id[64];
    char display_name[128]; /* localised */
    char sprite_base[128];
    int is_friendly; /* 1: from "npcs", 0: an enemy */
    char dialog_id[64];
    char equipped_weapon[64];
    char equipped_clothes[NPC_CLOTHES_SLOTS][64]; /* by ClothesSlot */
    char ai_type[32];                             /* "stationary" by default */
    int level;
    int hp_max;
    int attack;
    int damage_min, damage_max;
    int defense;
    float speed;
    float aggro_range;
    float leash_radius;
    float body_radius;
    float melee_range;
    int xp_reward;
    int gold_min, gold_max;
    int can_use_ranged;
    int can_use_spells;
    char ranged_attacks[NPC_RANGED_MAX][64];
    int ranged_attack_count;
    char spells[NPC_SPELLS_MAX][64];
    int spell_count;
    float ranged_attack_weight;
    float spell_attack_weight;
    float min_ranged_distance, max_ranged_distance;
    NpcDropEntry drop_table[NPC_DROPS_MAX];
    int drop_table_count;
    int has_shop;
    float shop_buy_rate; /* share of the price paid when buying from the player */
    NpcShopItem shop_items[NPC_SHOP_MAX];
    int shop_item_count;
    int has_spell_shop;
    NpcSpellShopItem spell_shop_items[NPC_SHOP_MAX];
    int spell_shop_item_count;
    int has_skill_shop;
    NpcSkillShopItem skill_shop_items[NPC_SHOP_MAX];
    int skill_shop_item_count;
    NpcWaypoint patrol_waypoints[NPC_WAYPOINTS_MAX];
    int patrol_waypoint_count;
    NpcActionDef actions[NPC_ACTIONS_MAX];
    int num_actions;
    NpcSoundDef sounds[NPC_SOUNDS_MAX];
    int num_sounds;
    char particle_emitters[NPC_EMITTERS_MAX][64];
    int particle_emitter_count;
} NpcDef;

/* Clears the table, then appends "enemies" and "npcs" (each through the
 * asset root, so enemies take the first indices). Returns the total added. */
int npc_defs_load(void);
/* Appends one flat directory's definitions as enemies / as NPCs. */
int npc_defs_load_enemies(const char *dir);
int npc_defs_load_npcs(const char *dir);
/* Appends one flat directory's definitions without clearing, is_friendly
 * stamped on each; returns the number added (0 for NULL or a directory that
 * cannot be opened). */
int npc_defs_load_dir(const char *dir_path, int is_friendly);
/* One file into the table (the walk's per-file step): 1 added, else 0
 * after the logged reason (an item definition is skipped silently). */
int load_npc_json(const char *filepath, int is_friendly);

/* Lookups; pointers stay valid until the next load or clear. */
const NpcDef *npc_def_get(const char *id);
int npc_defs_count(void);
const NpcDef *npc_def_get_by_index(int index);
void npc_defs_clear(void);

#endif
