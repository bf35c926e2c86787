/* The NPC table and its loader: enemies and NPCs in one table, enemies
 * first. */
#include "npc_def.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "asset_root.h"
#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "loc.h"
#include "vaskoro/n_log.h"

// Turns JSON definition files into NpcDef records in one process-wide table shared by enemies and
// friendly NPCs. A full load clears the table, walks the enemy directory and then the NPC one, and
// passes each file to load_npc_json. That step turns away item definitions, files without an id
// and ids already present, then fills a zeroed scratch record and appends it. The read helpers
// each fill one part of the record and depend on the zeroing, because their counters start from
// what is there and absent sections are left untouched.
static DefTable<NpcDef, NPC_DEFS_MAX, NPC_DEFS_INDEX_SIZE, &NpcDef::id> g_npc_defs;

static const char *const PREFIX = "npc_defs";
// The order is the slot order of equipped_clothes: "head" fills slot 0 and "shield" slot 6.
static const char *const CLOTHES_KEYS[NPC_CLOTHES_SLOTS] = {"head", "chest", "legs", "feet", "gloves", "belt", "shield"};
/* item definitions that ended up among the NPC files */
static const char *const ITEM_TYPES[] = {"potion", "scroll", "weapon", "clothes", "arrow"};
static const float DEFAULT_BUY_RATE = 0.5f;
static const int DEFAULT_SHOP_ITEM_TYPE = 1; /* ITEM_WEAPON */

// Saturates at the int limits, so a 64-bit result just above INT_MAX becomes INT_MAX rather than
// wrapping negative.
static int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

/* Up to max non-empty strings of arr (others skipped) into fixed fields. */
template <size_t N>
static int read_ids(const cJSON *arr, char (*out)[N], int max) {
    // n advances only when a string is stored, so the rows have no gaps: ["a", 5, "b"] fills rows
    // 0 and 1 and returns 2.
    int n = 0;
    const cJSON *e;
    cJSON_ArrayForEach(e, arr) {
        if (n >= max) break;
        if (cJSON_IsString(e) && e->valuestring) json_copy_text(out[n++], N, e->valuestring);
    }
    return n;
}

// Without a behavior object nothing changes, and ai_type keeps the default that fill_npc set
// before the call.
static void read_behavior(NpcDef *d, const cJSON *b) {
    if (!cJSON_IsObject(b)) return;
    json_copy_text(d->ai_type, sizeof(d->ai_type), json_get_string_def(b, "ai", "stationary"));
    d->can_use_ranged = json_get_bool(b, "can_use_ranged", 0);
    d->can_use_spells = json_get_bool(b, "can_use_spells", 0);
    d->ranged_attack_weight = json_get_float(b, "ranged_attack_weight", 0.0f);
    d->spell_attack_weight = json_get_float(b, "spell_attack_weight", 0.0f);
    d->min_ranged_distance = json_get_float(b, "min_ranged_distance", 0.0f);
    d->max_ranged_distance = json_get_float(b, "max_ranged_distance", 0.0f);
    const cJSON *ra = cJSON_GetObjectItemCaseSensitive(b, "ranged_attacks");
    // The count is written only for a real array; otherwise it keeps the zero of the blank record.
    // read_ids caps it at the number of rows.
    if (cJSON_IsArray(ra)) d->ranged_attack_count = read_ids(ra, d->ranged_attacks, NPC_RANGED_MAX);
    const cJSON *sp = cJSON_GetObjectItemCaseSensitive(b, "spells");
    if (cJSON_IsArray(sp)) d->spell_count = read_ids(sp, d->spells, NPC_SPELLS_MAX);
}

// Needs the root object as well because level is stored there, beside stats. Without a stats
// object the function returns at once and its fields, level included, keep their zeros.
static void read_stats(NpcDef *d, const cJSON *root, const cJSON *s) {
    if (!cJSON_IsObject(s)) return;
    d->speed = json_get_float(s, "speed", 0.0f);
    d->aggro_range = json_get_float(s, "aggro_range", 0.0f);
    d->leash_radius = json_get_float(s, "leash_radius", 0.0f);
    float body = json_get_float(s, "body_radius", 0.0f);
    // Only a positive radius is stored, so 0 in the record means that the file gave no usable one.
    if (body > 0.0f) d->body_radius = body;
    d->melee_range = json_get_float(s, "range", 0.0f);
    d->hp_max = json_get_int(s, "hp", 0);
    d->level = json_get_int(root, "level", 1);
    if (d->level < 1) d->level = 1;
    // The value read from "hp" serves as the default here: hp 50 alone gives 50, while hp 50 with
    // hp_max 80 gives 80.
    d->hp_max = json_get_int(s, "hp_max", d->hp_max);
    d->attack = json_get_int(s, "attack", 0);
    d->damage_min = json_get_int(s, "damage_min", 0);
    d->damage_max = json_get_int(s, "damage_max", 0);
    d->defense = json_get_int(s, "defense", 0);
    d->xp_reward = json_get_int(s, "xp_reward", 0);
    d->gold_min = json_get_int(s, "gold_min", 0);
    d->gold_max = json_get_int(s, "gold_max", 0);
}

// The three shops are independent of each other. Each has_ flag follows from the shop object being
// present, so a shop with no list, or an empty one, is still marked as a shop with zero items.
static void read_shops(NpcDef *d, const cJSON *root) {
    const cJSON *shop = cJSON_GetObjectItemCaseSensitive(root, "shop");
    if (cJSON_IsObject(shop)) {
        d->has_shop = 1;
        d->shop_buy_rate = json_get_float(shop, "buy_rate", DEFAULT_BUY_RATE);
        const cJSON *items = cJSON_GetObjectItemCaseSensitive(shop, "items");
        const cJSON *e;
        if (cJSON_IsArray(items)) cJSON_ArrayForEach(e, items) {
                // Entries past NPC_SHOP_MAX are dropped without a log line; the test comes before
                // the slot is taken, so the index stays in range.
                if (d->shop_item_count >= NPC_SHOP_MAX) break;
                /* any element is an entry: a bare number gives an empty one */
                NpcShopItem *it = &d->shop_items[d->shop_item_count++];
                json_copy_text(it->item_id, sizeof(it->item_id), json_get_string_def(e, "item_id", ""));
                it->item_type = json_get_int(e, "item_type", DEFAULT_SHOP_ITEM_TYPE);
                it->price = json_get_int(e, "price", 0);
                // Stock left out of the file means unlimited, not sold out.
                it->stock = json_get_int(e, "stock", -1);
            }
    }
    const cJSON *ss = cJSON_GetObjectItemCaseSensitive(root, "spell_shop");
    if (cJSON_IsObject(ss)) {
        d->has_spell_shop = 1;
        const cJSON *arr = cJSON_GetObjectItemCaseSensitive(ss, "spells");
        const cJSON *e;
        if (cJSON_IsArray(arr)) cJSON_ArrayForEach(e, arr) {
                if (d->spell_shop_item_count >= NPC_SHOP_MAX) break;
                NpcSpellShopItem *it = &d->spell_shop_items[d->spell_shop_item_count++];
                // An entry without a spell_id still takes a slot, with an empty id.
                json_copy_text(it->spell_id, sizeof(it->spell_id), json_get_string_def(e, "spell_id", ""));
                it->price = json_get_int(e, "price", 0);
                it->level_required = json_get_int(e, "level_required", 0);
            }
    }
    const cJSON *ks = cJSON_GetObjectItemCaseSensitive(root, "skill_shop");
    if (cJSON_IsObject(ks)) {
        d->has_skill_shop = 1;
        const cJSON *arr = cJSON_GetObjectItemCaseSensitive(ks, "skills");
        const cJSON *e;
        if (cJSON_IsArray(arr)) cJSON_ArrayForEach(e, arr) {
                // The count doubles as the next free slot, so it must be tested before the
                // increment below.
                if (d->skill_shop_item_count >= NPC_SHOP_MAX) break;
                NpcSkillShopItem *it = &d->skill_shop_items[d->skill_shop_item_count++];
                json_copy_text(it->skill_id, sizeof(it->skill_id), json_get_string_def(e, "skill_id", ""));
                it->price = json_get_int(e, "price", 0);
                it->level_required = json_get_int(e, "level_required", 0);
            }
    }
}

static void read_lists(NpcDef *d, const cJSON *root, const cJSON *behavior) {
    const cJSON *e;
    const cJSON *drops = cJSON_GetObjectItemCaseSensitive(root, "drop_table");
    int seen = 0;
    if (cJSON_IsArray(drops)) cJSON_ArrayForEach(e, drops) {
            // seen counts the elements examined, not the drops stored, so a malformed entry uses
            // up one of the places. With nine entries and a bad second one, seven are stored and
            // the ninth is not looked at. The other lists here limit the stored count instead.
            if (seen++ >= NPC_DROPS_MAX) break;
            const char *item = json_get_string(e, "item_id");
            const cJSON *rate = cJSON_IsObject(e) ? cJSON_GetObjectItemCaseSensitive(e, "drop_rate") : nullptr;
            if (!item || !cJSON_IsNumber(rate)) continue;
            NpcDropEntry *drop = &d->drop_table[d->drop_table_count++];
            json_copy_text(drop->item_id, sizeof(drop->item_id), item);
            // valueint drops the fraction: a rate of 12.7 is stored as 12.
            drop->drop_rate = rate->valueint;
        }
    const cJSON *wp = cJSON_GetObjectItemCaseSensitive(root, "patrol_waypoints");
    // The list inside behavior is used only when the root has no such key. A root value that is
    // not an array still blocks it and gives no waypoints.
    if (!wp && cJSON_IsObject(behavior)) wp = cJSON_GetObjectItemCaseSensitive(behavior, "patrol_waypoints");
    if (cJSON_IsArray(wp)) cJSON_ArrayForEach(e, wp) {
            if (d->patrol_waypoint_count >= NPC_WAYPOINTS_MAX) break;
            const cJSON *tx = cJSON_IsObject(e) ? cJSON_GetObjectItemCaseSensitive(e, "tx") : nullptr;
            const cJSON *ty = cJSON_IsObject(e) ? cJSON_GetObjectItemCaseSensitive(e, "ty") : nullptr;
            // A point needs both coordinates as numbers; one that lacks either is skipped without
            // using a slot.
            if (!cJSON_IsNumber(tx) || !cJSON_IsNumber(ty)) continue;
            d->patrol_waypoints[d->patrol_waypoint_count++] = NpcWaypoint{tx->valueint, ty->valueint};
        }
    const cJSON *actions = cJSON_GetObjectItemCaseSensitive(root, "actions");
    // actions is an object, not an array: the loop visits its members, and e->string is the
    // member's key, which becomes the action's name.
    if (cJSON_IsObject(actions)) cJSON_ArrayForEach(e, actions) {
            if (d->num_actions >= NPC_ACTIONS_MAX) break;
            if (!cJSON_IsObject(e) || !e->string) continue;
            NpcActionDef *a = &d->actions[d->num_actions++];
            json_copy_text(a->name, sizeof(a->name), e->string);
            json_copy_text(a->anim, sizeof(a->anim), json_get_string_def(e, "anim", ""));
            // A missing multiplier must be 1, since the 0 of the blank record would mean something
            // else.
            a->speed_multiplier = json_get_float(e, "speed_multiplier", 1.0f);
            a->damage_frame = json_get_int(e, "damage_frame", 0);
            a->despawn_after_ms = json_get_int(e, "despawn_after_ms", 0);
        }
    const cJSON *sounds = cJSON_GetObjectItemCaseSensitive(root, "sounds");
    if (cJSON_IsObject(sounds)) cJSON_ArrayForEach(e, sounds) {
            if (d->num_sounds >= NPC_SOUNDS_MAX) break;
            // Here the member's key is the event and its string value the path, so both must exist
            // before a slot is taken.
            if (!cJSON_IsString(e) || !e->valuestring || !e->string) continue;
            NpcSoundDef *s = &d->sounds[d->num_sounds++];
            json_copy_text(s->event, sizeof(s->event), e->string);
            json_copy_text(s->path, sizeof(s->path), e->valuestring);
        }
    const cJSON *em = cJSON_GetObjectItemCaseSensitive(root, "particle_emitters");
    if (cJSON_IsArray(em)) cJSON_ArrayForEach(e, em) {
            // The limit is tested before the element itself, so with eight stored any further
            // element brings the warning, even an empty string. The break keeps it to one warning
            // per definition.
            if (d->particle_emitter_count >= NPC_EMITTERS_MAX) {
                n_log(LOG_WARNING, "%s: '%s' has more than %d particle_emitters \u2014 extras ignored", PREFIX, d->id,
                      NPC_EMITTERS_MAX);
                break;
            }
            if (cJSON_IsString(e) && e->valuestring && e->valuestring[0])
                json_copy_text(d->particle_emitters[d->particle_emitter_count++], 64, e->valuestring);
        }
}

/* Damage from attack when the file gives none: about 3/4 to 5/4 of it, in 64
 * bits so a huge attack saturates instead of overflowing. */
static void damage_from_attack(NpcDef *d) {
    // One bound of at least 1 is enough to keep the file's values: damage_min 0 with damage_max 5
    // stays 0 to 5. An attack of 0 or less derives nothing.
    if (d->damage_min >= 1 || d->damage_max >= 1 || d->attack <= 0) return;
    int64_t atk = d->attack;
    // Integer division would turn an attack of 1 into a minimum of 0, hence the special case. An
    // attack of 10 gives 30 / 4 = 7 here and 50 / 4 = 12 for the maximum.
    d->damage_min = atk == 1 ? 1 : clamp_int(atk * 3 / 4);
    d->damage_max = clamp_int(atk * 5 / 4);
    if (d->damage_max < d->damage_min) d->damage_max = d->damage_min;
}

// Expects d to be zeroed. The order matters: the id comes first because the display name falls
// back to it, and the damage step comes last because it reads what read_stats stored.
static void fill_npc(NpcDef *d, const cJSON *root, const char *id, int is_friendly) {
    json_copy_text(d->id, sizeof(d->id), id);
    d->is_friendly = is_friendly;
    json_copy_text(d->display_name, sizeof(d->display_name), json_get_string_def(root, "display_name", d->id));
    // Runs after the file's own name is in the buffer. The kind and the id select the text, so an
    // enemy and an NPC are looked up under different kinds.
    def_localise(d->display_name, sizeof(d->display_name), is_friendly ? "npc" : "enemy", d->id, "name");
    const char *sprite = json_get_string(root, "sprite_base");
    // The fallback depends on the key being absent, not on its value: an empty sprite_base stays
    // empty even if sprite_path is given.
    if (!cJSON_GetObjectItemCaseSensitive(root, "sprite_base")) sprite = json_get_string(root, "sprite_path");
    json_copy_text(d->sprite_base, sizeof(d->sprite_base), sprite ? sprite : "");
    json_copy_text(d->dialog_id, sizeof(d->dialog_id), json_get_string_def(root, "dialog", ""));
    const char *weapon = json_get_string(root, "equipped_weapon");
    if (weapon && weapon[0]) json_copy_text(d->equipped_weapon, sizeof(d->equipped_weapon), weapon);
    const cJSON *clothes = cJSON_GetObjectItemCaseSensitive(root, "equipped_clothes");
    if (cJSON_IsObject(clothes))
        for (int i = 0; i < NPC_CLOTHES_SLOTS; i++) {
            const char *c = json_get_string(clothes, CLOTHES_KEYS[i]);
            // Slots with a missing or empty entry stay empty strings from the zeroed record.
            if (c && c[0]) json_copy_text(d->equipped_clothes[i], 64, c);
        }
    // Must precede read_behavior, which leaves ai_type alone when there is no behavior object.
    json_copy_text(d->ai_type, sizeof(d->ai_type), "stationary");
    const cJSON *behavior = cJSON_GetObjectItemCaseSensitive(root, "behavior");
    read_behavior(d, behavior);
    read_stats(d, root, cJSON_GetObjectItemCaseSensitive(root, "stats"));
    read_lists(d, root, behavior);
    read_shops(d, root);
    damage_from_attack(d);
}

static bool is_item_type(const char *type) {
    if (!type) return false;
    for (const char *t : ITEM_TYPES)
        if (strcmp(type, t) == 0) return true;
    return false;
}

int load_npc_json(const char *filepath, int is_friendly) {
    // Tested before the file is opened, so a full table costs no parsing.
    if (g_npc_defs.full()) {
        def_log_full(PREFIX, NPC_DEFS_MAX);
        return 0;
    }
    cJSON *root = def_load_json(PREFIX, filepath);
    if (!root) return 0;
    int added = 0;
    const char *id = json_get_string(root, "id");
    // The type is tested before the id, so an item definition stays silent even when it has no id
    // or repeats a known one.
    if (is_item_type(json_get_string(root, "type"))) {
        /* an item definition placed among the NPCs */
    } else if (!id) {
        def_log_no_id(PREFIX, filepath);
    } else if (g_npc_defs.scan(id)) {
        def_log_duplicate(PREFIX, id);
    } else {
        /* about 12 KiB: built off the stack */
        static NpcDef d;
        // The static record still holds the previous file's data. Without this reset the lists
        // would continue after the old entries. Being shared, it also means that two loads must
        // not run at the same time.
        memset(static_cast<void *>(&d), 0, sizeof(d));
        fill_npc(&d, root, id, is_friendly);
        const NpcDef *s = g_npc_defs.append(&d);
        if (s) {
            n_log(LOG_DEBUG, "%s: loaded '%s' (%s, hp=%d, atk=%d, %s)", PREFIX, s->id,
                  s->is_friendly ? "friendly" : "enemy", s->hp_max, s->attack, s->ai_type);
            added = 1;
        }
    }
    // Every branch ends here, after fill_npc has copied the strings it took from the tree, so the
    // tree is freed once whatever the outcome.
    cJSON_Delete(root);
    return added;
}

// The directory walk passes a path and nothing else, so these two wrappers carry the is_friendly
// value.
static int load_enemy_file(const char *path) { return load_npc_json(path, 0); }
static int load_friendly_file(const char *path) { return load_npc_json(path, 1); }

/* no summary of their own: npc_defs_load sums both directories */
static const DefFamily ENEMY_FAMILY = {PREFIX, nullptr, DEF_WALK_FLAT, LOG_DEBUG,
                                       "npc_defs_load_dir: cannot open directory ", "", load_enemy_file};
// Differs from the enemy family only in the per-file function, which is what marks the records as
// friendly.
static const DefFamily FRIENDLY_FAMILY = {PREFIX, nullptr, DEF_WALK_FLAT, LOG_DEBUG,
                                          "npc_defs_load_dir: cannot open directory ", "", load_friendly_file};

int npc_defs_load_dir(const char *dir_path, int is_friendly) {
    if (!dir_path) return 0;
    return def_load_dir(is_friendly ? &FRIENDLY_FAMILY : &ENEMY_FAMILY, dir_path);
}

// These give the directory loader the one-argument form that npc_defs_load passes to
// asset_root_load_dir.
int npc_defs_load_enemies(const char *dir) { return npc_defs_load_dir(dir, 0); }
int npc_defs_load_npcs(const char *dir) { return npc_defs_load_dir(dir, 1); }

int npc_defs_load(void) {
    // The directory loaders only append, so without this a second load would find its ids already
    // present and reject them as duplicates.
    g_npc_defs.clear();
    // Enemies must go first: this gives them the lowest indices and lets an enemy win over an NPC
    // with the same id.
    int enemies = asset_root_load_dir("enemies", npc_defs_load_enemies);
    int npcs = asset_root_load_dir("npcs", npc_defs_load_npcs);
    // A negative result counts as nothing loaded, so it does not reduce the total: -1 enemies and
    // 40 NPCs give 40, not 39.
    if (enemies < 0) enemies = 0;
    if (npcs < 0) npcs = 0;
    n_log(LOG_INFO, "%s: loaded %d definitions (%d enemies, %d NPCs)", PREFIX, enemies + npcs, enemies, npcs);
    return enemies + npcs;
}

const NpcDef *npc_def_get(const char *id) { return g_npc_defs.get(id); }
int npc_defs_count(void) { return g_npc_defs.count(); }
const NpcDef *npc_def_get_by_index(int index) { return g_npc_defs.get_by_index(index); }
void npc_defs_clear(void) { g_npc_defs.clear(); }
