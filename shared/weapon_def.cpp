/* The weapon table and its loader: weapon files in, records with their
 * defaults (range by type, attack speed, bow projectile speed) out. */
#include "weapon_def.h"

#include <cstring>

#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

// Turns weapon JSON files into WeaponDef records in one static table keyed by item_id. A directory
// load passes WEAPON_FAMILY to the shared loader, which names load_weapon_json as its per-file
// function; that in turn supplies fill_weapon to build a record and describe_weapon to log it. The
// type is settled before the range, because the default reach depends on it. The type helpers keep
// no state and work without a loaded table.
static DefTable<WeaponDef, WEAPON_DEFS_MAX, WEAPON_DEFS_INDEX_SIZE, &WeaponDef::item_id> g_weapon_defs;

static const char *const PREFIX = "weapon_defs";
/* attacks per second when a file gives no usable "attack_speed_ms" */
static const float DEFAULT_ATTACK_SPEED = 1.25f;
static const float DEFAULT_BOW_PROJECTILE_SPEED = 8.0f;

// Indexed by WeaponType, so the order must follow the enum. A type added to the enum without a
// string here leaves a null entry, which weapon_type_from_string would hand to strcmp.
static const char *const WEAPON_TYPE_KEYS[WEAPON_TYPE_COUNT] = {"sword", "bow", "staff", "axe", "dagger", "spear"};
static const char *const WEAPON_TYPE_NAMES[WEAPON_TYPE_COUNT] = {"Sword", "Bow", "Staff", "Axe", "Dagger", "Spear"};

const char *weapon_type_name(WeaponType type) {
    return (type >= 0 && type < WEAPON_TYPE_COUNT) ? WEAPON_TYPE_NAMES[type] : "Unknown";
}

const char *weapon_class_name(WeaponType type) {
    if (type == WEAPON_BOW) return "bow";
    if (type == WEAPON_STAFF) return "staff";
    return "melee";
}

WeaponType weapon_type_from_string(const char *s) {
    if (!s) return WEAPON_SWORD;
    for (int i = 0; i < WEAPON_TYPE_COUNT; i++)
        if (strcmp(s, WEAPON_TYPE_KEYS[i]) == 0) return static_cast<WeaponType>(i);
    return WEAPON_SWORD;
}

// Substring search where the first hit wins, so the order of tests matters: an id such as
// "bow_staff" gives a bow.
WeaponType guess_weapon_type(const char *id) {
    if (!id) return WEAPON_SWORD;
    if (strstr(id, "bow")) return WEAPON_BOW;
    if (strstr(id, "staff")) return WEAPON_STAFF;
    if (strstr(id, "axe") || strstr(id, "hatchet")) return WEAPON_AXE;
    if (strstr(id, "dagger")) return WEAPON_DAGGER;
    if (strstr(id, "glaive") || strstr(id, "lance")) return WEAPON_SPEAR;
    return WEAPON_SWORD;
}

static float default_range(WeaponType type) {
    switch (type) {
    case WEAPON_SWORD: return 1.7f;
    case WEAPON_BOW: return 5.0f;
    case WEAPON_STAFF: return 2.0f;
    case WEAPON_AXE: return 1.8f;
    case WEAPON_SPEAR: return 2.5f;
    // Daggers land here, as does a value outside the enum.
    default: return 1.5f;
    }
}

// Copies the id first, since the common fields, the fallback sprite path and the type guess read
// it back from w->item_id.
static void fill_weapon(WeaponDef *w, const cJSON *root, const char *id) {
    json_copy_text(w->item_id, sizeof(w->item_id), id);
    item_def_parse_common(root, w->item_id, w->display_name, sizeof(w->display_name), &w->base_price, &w->tradeable,
                          &w->level_required, &w->droppable);
    const char *sprite = json_get_string(root, "sprite_base");
    if (sprite)
        json_copy_text(w->sprite_base, sizeof(w->sprite_base), sprite);
    else
        snprintf(w->sprite_base, sizeof(w->sprite_base), "weapons/%s", w->item_id);
    const char *type = json_get_string(root, "weapon_type");
    // The guess applies when the key is absent. A type that is present but unknown becomes a
    // sword, even for an id containing "bow".
    w->weapon_type = type ? weapon_type_from_string(type) : guess_weapon_type(w->item_id);
    w->range = json_get_float(root, "range", default_range(w->weapon_type));

    const cJSON *stats = cJSON_GetObjectItemCaseSensitive(root, "stats");
    w->attack_speed = DEFAULT_ATTACK_SPEED;
    w->damage_min = json_get_int(stats, "damage_min", 0);
    w->damage_max = json_get_int(stats, "damage_max", 0);
    int speed_ms = json_get_int(stats, "attack_speed_ms", 0);
    // Milliseconds per attack become attacks per second: 400 gives 2.5. Zero or negative values
    // keep the default and never reach the division.
    if (speed_ms > 0) w->attack_speed = static_cast<float>(1000.0 / speed_ms);
    float proj = json_get_float(stats, "projectile_speed", 0.0f);
    // Without a positive number the value already in w stays, and the bow check at the end tests
    // that value.
    if (proj > 0.0f) w->projectile_speed = proj;
    w->spell_power_bonus = json_get_int(stats, "spell_power_bonus", 0);
    stat_requirements_parse(root, &w->requirements);

    const cJSON *sounds = cJSON_GetObjectItemCaseSensitive(root, "sounds");
    json_copy_text(w->sfx_attack, sizeof(w->sfx_attack), json_get_string_def(sounds, "attack", ""));
    json_copy_text(w->sfx_hit, sizeof(w->sfx_hit), json_get_string_def(sounds, "hit", ""));
    // Needs weapon_type and the file's own speed settled first, so that a bow with an explicit
    // speed keeps it.
    if (w->projectile_speed <= 0.0f && w->weapon_type == WEAPON_BOW) w->projectile_speed = DEFAULT_BOW_PROJECTILE_SPEED;
}

static void describe_weapon(const WeaponDef *s) {
    n_log(LOG_DEBUG, "%s: loaded '%s' (%s, dmg %d-%d, spd %.2f, rng %.1f)", PREFIX, s->item_id,
          weapon_type_name(s->weapon_type), s->damage_min, s->damage_max, static_cast<double>(s->attack_speed),
          static_cast<double>(s->range));
}

static const DefFileRules WEAPON_RULES = {PREFIX, {"weapon"}, 0, 0};

int load_weapon_json(const char *filepath) {
    return def_load_typed(g_weapon_defs, WEAPON_RULES, filepath, fill_weapon, describe_weapon);
}

static const DefFamily WEAPON_FAMILY = {PREFIX, "weapon", DEF_WALK_FLAT, LOG_WARNING,
                                        "weapon_defs_load: cannot open directory ", "", load_weapon_json};

int weapon_defs_load(const char *dir_path) { return def_load_dir_into(g_weapon_defs, &WEAPON_FAMILY, dir_path); }

// Generates the lookup, count, index and clear functions declared in the header, bound to this
// table.
DEF_TABLE_READERS(g_weapon_defs, WeaponDef, weapon_def_get, weapon_defs_count, weapon_def_get_by_index,
                  weapon_defs_clear)
