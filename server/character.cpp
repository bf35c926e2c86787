/* Characters of the stand-in server: the account file's "character" object,
 * the new character's kit, what world entry tells the client, and the
 * stat point, rebirth and hotbar requests. */
#include <cJSON.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "arrow_def.h"
#include "clothes_def.h"
#include "crafting.h"
#include "journal.h"
#include "particle_emitter_def.h"
#include "potion_def.h"
#include "quest_def.h"
#include "scroll_def.h"
#include "server_internal.h"
#include "skill_def.h"
#include "spell_def.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

/* The figures' bounds, by CharacterFigure. */
const CharacterBound kBounds[FIGURE_KINDS] = {
    {"level", 1, 1000},
    {"xp", 0, 2147483647},
    {"points", 0, 100000},
    {"rebirths", 0, 1000},
    {"stat points", 0, 100000},
    {"item count", 1, 1000000000},
    {"gold", 0, INVENTORY_MONEY_STACK_LIMIT},
    {"stat", 0, 1000},
};
// Upper bound for a saved hp or mana; -1, the lower bound used with it, stands for a full pool.
constexpr double kPoolMax = 1000000;
// Longest id in bytes, without the terminator, that a saved character or a hotbar request may
// carry. A longer one is refused, not cut, since a cut id could name something else.
constexpr size_t kIdMax = 63;
/* The server's level cap, as it announces it in MSG_SERVER_CONFIG. */
constexpr int kLevelCap = 100;

/* The starter kit: item type, id, count. */
struct KitItem {
    ItemType type;
    const char *id;
    int count;
};
const KitItem kStarterKit[] = {
    {ITEM_WEAPON, "short_sword", 1}, {ITEM_POTION, "red_potion", 5}, {ITEM_SCROLL, "scroll_of_strength", 1},
    {ITEM_ARROW, "wood_arrow", 23},  {ITEM_CLOTHES, "leather_cap", 1}, {ITEM_MONEY, INVENTORY_MONEY_ID, 50},
    {ITEM_WEAPON, "short_bow", 1},
};
/* The spell a new character knows; the Trainer teaches the rest (Mend once
 * the first wolves have given level 2), so the first visit has a lesson. */
const char *const kStarterSpells[] = {"Fire/firebolt"};

/* ---- the file ---- */

cJSON *stats_array(const BaseStats &b) {
    // Writes the six stats by index, the order in which Reader::stats takes them back. If the
    // array can't be allocated the loop is skipped and null is returned.
    cJSON *a = cJSON_CreateArray();
    for (int i = 0; a && i < 6; i++) cJSON_AddItemToArray(a, cJSON_CreateNumber(base_stats_get(&b, i)));
    return a;
}

// Typed access to one JSON object with a sticky error flag: a failed read clears ok and hands back
// 0, "" or null, and no later read sets ok again. A caller can therefore read many fields in a row
// and test ok once, but must not use the values before that test.
struct Reader {
    const cJSON *obj;
    bool ok = true;
    int num(const cJSON *v, double lo, double hi) {
        // The range is tested on the double before the cast, so a number too large for int never
        // reaches it, and the negated form also turns NaN away. A missing key arrives here as null
        // and fails like a wrong type. A fraction in range is truncated: 3.9 reads as 3.
        if (!cJSON_IsNumber(v) || !(v->valuedouble >= lo && v->valuedouble <= hi)) {
            ok = false;
            return 0;
        }
        return (int)v->valuedouble;
    }
    int num(const char *key, double lo, double hi) { return num(cJSON_GetObjectItemCaseSensitive(obj, key), lo, hi); }
    /* a figure of the bounds table: it must be a number, and is clamped */
    const char *source = nullptr;
    int figure(const cJSON *v, CharacterFigure f) {
        if (!cJSON_IsNumber(v)) {
            ok = false;
            return 0;
        }
        // Unlike num, an out of range value does not fail the reader; only a missing or
        // non-numeric one does.
        return character_clamp(f, v->valuedouble, source);
    }
    int figure(const char *key, CharacterFigure f) { return figure(cJSON_GetObjectItemCaseSensitive(obj, key), f); }
    /* a pool outside lo..hi reads as full (-1), logged: it costs the saved
     * pool, never the account */
    int pool(const char *key, double lo, double hi) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
        if (cJSON_IsNumber(v) && !(v->valuedouble >= lo && v->valuedouble <= hi)) {
            n_log(LOG_NOTICE, "accounts: a saved %s of %g is out of range; the pool enters full", key, v->valuedouble);
            return -1;
        }
        // What gets here is either in range or not a number at all. A missing pool or one of
        // another type therefore still clears ok and fails the whole character; only a numeric
        // value outside the range is forgiven.
        return num(v, lo, hi);
    }
    std::string str(const cJSON *v) {
        if (!cJSON_IsString(v) || !v->valuestring || std::strlen(v->valuestring) > kIdMax) {
            ok = false;
            return "";
        }
        return v->valuestring;
    }
    std::string str(const char *key) { return str(cJSON_GetObjectItemCaseSensitive(obj, key)); }
    /* the array under key, which must hold exactly n entries (any n when n < 0) */
    const cJSON *array(const char *key, int n, int max) {
        const cJSON *a = cJSON_GetObjectItemCaseSensitive(obj, key);
        // max bounds the size even when n is negative and leaves it open, so a list in the file
        // can't hold more entries than the fixed storage it is read into.
        if (!cJSON_IsArray(a) || (n >= 0 && cJSON_GetArraySize(a) != n) || cJSON_GetArraySize(a) > max) {
            ok = false;
            return nullptr;
        }
        return a;
    }
    void stats(const char *key, BaseStats *b) {
        // The exact size of 6 is checked first; on a mismatch the array is null, the loop does not
        // run and b keeps what it held.
        const cJSON *a = array(key, 6, 6);
        for (int i = 0; a && i < 6; i++) *base_stats_at(b, i) = figure(cJSON_GetArrayItem(a, i), FIGURE_STAT_POINTS);
    }
};

} // namespace

CharacterBound character_bound(CharacterFigure f) {
    // An unknown figure gets the range 0..0, so character_in_bounds accepts only 0 for it and
    // character_clamp turns any value into 0, without indexing past the table.
    if (f < 0 || f >= FIGURE_KINDS) return {"?", 0, 0};
    return kBounds[f];
}

bool character_in_bounds(CharacterFigure f, long long v) {
    // v is a long long so that a caller can test a sum that would no longer fit an int before
    // storing it.
    const CharacterBound b = character_bound(f);
    return v >= b.lo && v <= b.hi;
}

int character_clamp(CharacterFigure f, double v, const char *source) {
    const CharacterBound b = character_bound(f);
    // The cast happens only inside the bounds, which are ints themselves, so it can't overflow.
    // With the level's range of 1..1000, a saved 1500 is read as 1000 and a saved 0 as 1, each
    // with a warning.
    if (v >= b.lo && v <= b.hi) return (int)v;
    const int to = v > b.hi ? b.hi : b.lo; /* NaN, which no JSON holds, would read as lo */
    n_log(LOG_WARNING, "accounts: %s: a %s of %.0f is out of range %d..%d; read as %d", source ? source : "?",
          b.name, v, b.lo, b.hi, to);
    return to;
}

// Builds the tree that character_from_json reads back; the keys, array sizes and order here must
// match what it demands. The caller owns the returned tree and frees it with cJSON_Delete. The
// created flag is not written, because a character that reads back is marked created by the
// reader.
cJSON *character_to_json(const Character *ch) {
    if (!ch) return nullptr;
    cJSON *o = cJSON_CreateObject();
    if (!o) return nullptr;
    cJSON_AddNumberToObject(o, "level", ch->level);
    cJSON_AddNumberToObject(o, "xp", ch->xp);
    cJSON_AddNumberToObject(o, "points", ch->free_points);
    cJSON_AddNumberToObject(o, "rebirths", ch->rebirths);
    cJSON_AddNumberToObject(o, "hp", ch->hp);
    cJSON_AddNumberToObject(o, "mana", ch->mana);
    cJSON_AddItemToObject(o, "bonus", stats_array(ch->bonus));
    cJSON_AddItemToObject(o, "rebirth_bonus", stats_array(ch->rebirth_bonus));
    cJSON_AddNumberToObject(o, "capacity", ch->inv.capacity);
    cJSON *items = cJSON_AddArrayToObject(o, "items");
    for (int i = 0; items && i < INVENTORY_SLOTS; i++) {
        const InvSlot &s = ch->inv.slots[i];
        // Empty slots are left out and each item carries its slot index, so gaps in the bag
        // survive a save and a load.
        if (s.type == ITEM_NONE) continue;
        cJSON *it = cJSON_CreateObject();
        cJSON_AddNumberToObject(it, "slot", i);
        cJSON_AddNumberToObject(it, "type", s.type);
        cJSON_AddStringToObject(it, "id", s.item_id);
        cJSON_AddNumberToObject(it, "count", s.stack_count);
        cJSON_AddItemToArray(items, it);
    }
    cJSON_AddStringToObject(o, "melee", ch->melee.c_str());
    cJSON_AddStringToObject(o, "ranged", ch->ranged.c_str());
    cJSON_AddNumberToObject(o, "ranged_active", ch->ranged_active);
    cJSON_AddStringToObject(o, "arrow", ch->arrow.c_str());
    cJSON *clothes = cJSON_AddArrayToObject(o, "clothes");
    // Empty clothes slots are written too, as empty strings, because the reader accepts only an
    // array of exactly CHARACTER_CLOTHES_SLOTS entries.
    for (int i = 0; clothes && i < CHARACTER_CLOTHES_SLOTS; i++)
        cJSON_AddItemToArray(clothes, cJSON_CreateString(ch->clothes[i].c_str()));
    cJSON *spells = cJSON_AddArrayToObject(o, "spells");
    for (int i = 0; spells && i < ch->spells.count; i++)
        cJSON_AddItemToArray(spells, cJSON_CreateString(ch->spells.spell_ids[i]));
    cJSON *hotbar = cJSON_AddArrayToObject(o, "hotbar");
    for (int i = 0; hotbar && i < CHARACTER_HOTBAR_SLOTS; i++) {
        cJSON *h = cJSON_CreateObject();
        cJSON_AddNumberToObject(h, "type", ch->hotbar[i].type);
        cJSON_AddStringToObject(h, "id", ch->hotbar[i].id.c_str());
        cJSON_AddItemToArray(hotbar, h);
    }
    world_state_to_json(ch, o);
    crafting_to_json(ch, o);
    journal_to_json(o, ch);
    return o;
}

// Reads everything into a local character and copies it to out only at the end, so a failure
// returns FALSE and leaves out as it was. Numbers of the bounds table are clamped and stray pools
// read as full; a missing field, a wrong type or a wrong array size fails the whole character.
int character_from_json(const cJSON *obj, const char *source, Character *out) {
    if (!out) return FALSE;
    Reader r{obj};
    r.source = source;
    Character c;
    if (!cJSON_IsObject(obj)) r.ok = false;
    c.level = r.figure("level", FIGURE_LEVEL);
    c.xp = r.figure("xp", FIGURE_XP);
    c.free_points = r.figure("points", FIGURE_POINTS);
    c.rebirths = r.figure("rebirths", FIGURE_REBIRTHS);
    c.hp = r.pool("hp", -1, kPoolMax);
    c.mana = r.pool("mana", -1, kPoolMax);
    r.stats("bonus", &c.bonus);
    r.stats("rebirth_bonus", &c.rebirth_bonus);
    inventory_init(&c.inv);
    c.inv.capacity = r.num("capacity", INVENTORY_CAPACITY_MIN, INVENTORY_CAPACITY_MAX);
    const cJSON *items = r.array("items", -1, INVENTORY_SLOTS);
    for (const cJSON *it = items ? items->child : nullptr; it && r.ok; it = it->next) {
        // Each item gets its own reader because its keys are looked up on the item, not on the
        // character; source is passed on so that a clamped count is logged under the same name.
        Reader ir{it};
        ir.source = source;
        if (!cJSON_IsObject(it)) ir.ok = false;
        // A bad slot reads as 0, but ir.ok is false by then and the test below stops before it
        // looks at slot 0.
        const int slot = ir.num("slot", 0, INVENTORY_SLOTS - 1), type = ir.num("type", ITEM_WEAPON, ITEM_ARROW);
        const std::string id = ir.str("id");
        const int count = ir.figure("count", FIGURE_ITEM_COUNT);
        /* two items in one slot would lose one of them unseen */
        if (!ir.ok || id.empty() || c.inv.slots[slot].type != ITEM_NONE) {
            r.ok = false;
            break;
        }
        InvSlot &s = c.inv.slots[slot];
        s.type = (ItemType)type;
        std::snprintf(s.item_id, sizeof(s.item_id), "%s", id.c_str());
        s.stack_count = count;
    }
    // An empty string passes here, since str checks only the type and the greatest length; the
    // items above refuse an empty id explicitly.
    c.melee = r.str("melee");
    c.ranged = r.str("ranged");
    c.ranged_active = r.num("ranged_active", 0, 1);
    c.arrow = r.str("arrow");
    const cJSON *clothes = r.array("clothes", CHARACTER_CLOTHES_SLOTS, CHARACTER_CLOTHES_SLOTS);
    for (int i = 0; clothes && i < CHARACTER_CLOTHES_SLOTS; i++) c.clothes[i] = r.str(cJSON_GetArrayItem(clothes, i));
    const cJSON *spells = r.array("spells", -1, SPELLBOOK_MAX);
    for (const cJSON *sp = spells ? spells->child : nullptr; sp && r.ok; sp = sp->next) {
        const std::string id = r.str(sp);
        // An empty spell id is skipped without failing the character, while a malformed one clears
        // r.ok and ends the loop.
        if (r.ok && !id.empty()) spellbook_add(&c.spells, id.c_str());
    }
    const cJSON *hotbar = r.array("hotbar", CHARACTER_HOTBAR_SLOTS, CHARACTER_HOTBAR_SLOTS);
    for (int i = 0; hotbar && r.ok && i < CHARACTER_HOTBAR_SLOTS; i++) {
        Reader hr{cJSON_GetArrayItem(hotbar, i)};
        c.hotbar[i].type = hr.num("type", 0, CHARACTER_HOTBAR_TYPES - 1);
        c.hotbar[i].id = hr.str("id");
        // The entry has its own reader, so its result must be merged into r, or a malformed hotbar
        // entry would go unnoticed.
        r.ok = r.ok && hr.ok;
    }
    // The journal is parsed only when all fields so far were good, and the two parsers after it
    // run only if it succeeded. All three fill the local character, so a late failure still leaves
    // out untouched.
    if (r.ok && !journal_from_json(obj, &c)) r.ok = false;
    if (!r.ok || !world_state_from_json(obj, source, &c) || !crafting_from_json(obj, source, &c)) {
        n_log(LOG_ERR, "accounts: %s: the character is missing or has a malformed field", source ? source : "?");
        return FALSE;
    }
    // Without this flag character_prepare would take the loaded character for a missing one and
    // replace it with a new one.
    c.created = true;
    *out = c;
    return TRUE;
}

// Overwrites whatever ch held. The capacity is worked out for level 1 and the rolled constitution
// before the kit goes in, so the items are added to a bag of its final size. A negative number of
// points counts as 0.
void character_create(Character *ch, int points, int base_con) {
    if (!ch) return;
    *ch = Character();
    ch->created = true;
    ch->level = 1;
    ch->free_points = points > 0 ? points : 0;
    inventory_init(&ch->inv);
    inventory_set_capacity(&ch->inv, inventory_calc_capacity(1, base_con));
    for (const KitItem &k : kStarterKit) inventory_add_item(&ch->inv, k.type, k.id, k.count);
    for (const char *sp : kStarterSpells) spellbook_add(&ch->spells, sp);
    crafting_starter_book(ch);
    journal_new_character(ch);
}

int character_rebirth_gain(int nth) {
    // The bonus grows geometrically: the first rebirth has exponent 0 and gives the plain
    // CHARACTER_REBIRTH_BONUS, the third has exponent 2. An nth below 1 is treated like the first.
    // The result is rounded to the nearest whole number and is at least 1, so no rebirth goes
    // unrewarded.
    const double gain = CHARACTER_REBIRTH_BONUS * std::pow((double)CHARACTER_REBIRTH_SCALING, nth > 1 ? nth - 1 : 0);
    const long rounded = std::lround(gain);
    return rounded < 1 ? 1 : (int)rounded;
}

// Sum of the rolled stat, the assigned points and the rebirth bonus. Passive skills are not in it,
// unlike in character_stat_totals, so the two can differ for the same character. Bad arguments
// give 0.
int character_stat_total(const Character *ch, const BaseStats *base, int stat) {
    if (!ch || !base || stat < 0 || stat >= 6) return 0;
    return base_stats_get(base, stat) + base_stats_get(&ch->bonus, stat) + base_stats_get(&ch->rebirth_bonus, stat);
}

BaseStats character_stat_totals(GameServer *s, Session *se, const Character *ch) {
    const BaseStats rolled = character_base(s, se);
    if (!ch) return rolled;
    return combat_stats_character_totals(&rolled, &ch->bonus, &ch->rebirth_bonus, &ch->skills);
}

bool character_meets_stats(GameServer *s, Session *se, const Character *ch, const StatRequirements &req) {
    const BaseStats have = character_stat_totals(s, se, ch);
    // A negative result means that no requirement is missed; zero or more counts as a failure.
    return stat_requirements_missed(&req, &have) < 0;
}

// Loads the families one after the other and returns the sum of what the loaders report. Each path
// is a temporary that lives until the end of its statement, so a loader may use the pointer during
// the call but not keep it.
int character_defs_load(const char *assets) {
    namespace fs = std::filesystem;
    const fs::path root = assets ? assets : "assets";
    int n = weapon_defs_load((root / "weapons").c_str());
    n += clothes_defs_load((root / "clothes").c_str());
    n += arrow_defs_load((root / "ammo/arrows").c_str());
    n += potion_defs_load((root / "potions").c_str());
    n += scroll_defs_load((root / "scrolls").c_str());
    n += spell_defs_load((root / "spells").c_str());
    n += skill_defs_load((root / "skills").c_str());
    n += particle_emitter_defs_load((root / "particles").c_str());
    n += quest_defs_load((root / "quests").c_str());
    n_log(LOG_INFO, "server: %d item, spell and skill definitions", n);
    return n;
}

// Mirrors character_defs_load family by family; a family added there needs its clear call here.
void character_defs_clear(void) {
    weapon_defs_clear();
    clothes_defs_clear();
    arrow_defs_clear();
    potion_defs_clear();
    scroll_defs_clear();
    spell_defs_clear();
    skill_defs_clear();
    particle_emitter_defs_clear();
    quest_defs_clear();
}

/* ---- the live character ---- */

Character *character_of(GameServer *s, Session *se) {
    // The result points into the account's entry in s->online, so it must not be kept past the
    // removal of that entry. Null covers a missing session, one not logged in and an account not
    // online, which is why callers test only the pointer.
    if (!s || !se || se->state != S_LOGGED_IN) return nullptr;
    auto it = s->online.find(se->account);
    return it == s->online.end() ? nullptr : &it->second.ch;
}

// The rolled stats alone, without bonuses. An account that is not online gets all zeros; unlike
// character_of, this does not check the pointers or the login state.
BaseStats character_base(GameServer *s, Session *se) {
    BaseStats b{};
    auto it = s->online.find(se->account);
    if (it == s->online.end()) return b;
    for (int i = 0; i < 6; i++) *base_stats_at(&b, i) = it->second.stats[i];
    return b;
}

/* Both bonuses together, with what the passive skills add: the pools are
 * derived from them, by the rule the client shows them with. */
static BaseStats bonus_sum(const Character *ch) {
    return combat_stats_character_bonus(&ch->bonus, &ch->rebirth_bonus, &ch->skills);
}

void character_prepare(GameServer *s, Session *se) {
    Character *ch = character_of(s, se);
    const BaseStats base = character_base(s, se);
    // The creation has to come before bonus_sum and the derivation below, which read the character
    // it fills in.
    if (ch && !ch->created) {
        character_create(ch, s->cfg.start_points, base.con);
        n_log(LOG_INFO, "server: '%s' gets a new character with %d stat point(s)", se->account.c_str(), ch->free_points);
    }
    const BaseStats bonus = ch ? bonus_sum(ch) : BaseStats{};
    combat_stats_init_with_bonus(&se->cs, &base, &bonus);
    se->cs.invincible = se->mod.invincible ? 1 : 0;
    // Runs last, since the derivation above sets up the combat stats that the saved pools are put
    // back into.
    if (ch) world_state_restore_pools(se, ch);
}

// Copies the live pools from the combat stats to the character, which is where character_to_json
// takes them from.
void character_keep_pools(GameServer *s, Session *se) {
    Character *ch = character_of(s, se);
    if (!ch) return;
    ch->hp = se->cs.hp;
    ch->mana = se->cs.mana;
}

/* The bag's capacity: what the level and constitution give, and never
 * less than the last filled slot needs, so every item stays within reach
 * (sold, dropped, used) after the bag shrank, until it is emptied below. */
static void fit_capacity(Character *ch, int con) {
    int needed = 0;
    // Searches from the top and stops at the first filled slot. With the last item in slot 11 and
    // 8 slots earned, needed is 12 and the bag stays at 12, including any empty slots below.
    for (int i = INVENTORY_SLOTS - 1; i >= 0 && !needed; i--)
        if (ch->inv.slots[i].type != ITEM_NONE) needed = i + 1;
    const int earned = inventory_calc_capacity(ch->level, con);
    inventory_set_capacity(&ch->inv, earned > needed ? earned : needed);
}

void character_rederive(GameServer *s, Session *se) {
    Character *ch = character_of(s, se);
    if (!ch) return;
    // The totals are built afresh from the rolled stats each time, so calling this repeatedly does
    // not add a bonus twice. The order matters: the derivation uses the new base, fit_capacity
    // reads its constitution, and the pools are copied to the character once they are final.
    se->cs.base = character_stat_totals(s, se, ch);
    combat_stats_rederive(&se->cs, nullptr);
    fit_capacity(ch, se->cs.base.con);
    character_keep_pools(s, se);
}

/* ---- what the client is told ---- */

void character_send_stats(GameServer *s, Session *se) {
    const Character *ch = character_of(s, se);
    if (!ch) return;
    const BaseStats b = character_base(s, se);
    const BaseStats &d = ch->bonus, &r = ch->rebirth_bonus;
    // The position of each number is its meaning on the wire: rolled stats, assigned points and
    // rebirth bonus go out as three separate groups, not summed. Changing the order means changing
    // the reader of the message too.
    server_send_simple(se, {MSG_PLAYER_STATS_SYNC, ch->level, ch->xp, xp_for_level(ch->level + 1), ch->free_points,
                            b.str, b.dex, b.con, b.intel, b.wis, b.cha, d.str, d.dex, d.con, d.intel, d.wis, d.cha,
                            ch->rebirths, r.str, r.dex, r.con, r.intel, r.wis, r.cha});
}

void character_send_inventory(Session *se, Character *ch) {
    NETW_MSG *m = nullptr;
    if (!ch || !create_msg(&m)) return;
    // Done before anything is written, so the capacity sent covers the highest slot listed below
    // it.
    fit_capacity(ch, se->cs.base.con);
    int count = 0;
    // The count precedes the entries, so it must use the same test as the loop that writes them; a
    // difference would make the reader take entries for something else, or miss some.
    for (const InvSlot &s : ch->inv.slots) count += s.type != ITEM_NONE;
    add_int_to_msg(m, MSG_INVENTORY_SYNC);
    add_int_to_msg(m, ch->inv.capacity);
    add_int_to_msg(m, count);
    for (int i = 0; i < INVENTORY_SLOTS; i++) {
        const InvSlot &s = ch->inv.slots[i];
        if (s.type == ITEM_NONE) continue;
        add_int_to_msg(m, i);
        add_int_to_msg(m, s.type);
        add_strdup_to_msg(m, s.item_id);
        add_int_to_msg(m, s.stack_count);
    }
    server_send_msg(se, &m);
}

static void send_equipment(Session *to, int eid, const Character *ch) {
    server_send_simple(to, {MSG_ENTITY_EQUIPMENT, eid, ch->ranged_active},
                       {ch->melee.c_str(), ch->ranged.c_str(), ch->arrow.c_str()});
}

static void send_clothing(Session *to, int eid, const Character *ch) {
    // The seven pieces are spelled out, so a change of CHARACTER_CLOTHES_SLOTS does not reach this
    // message by itself.
    server_send_simple(to, {MSG_ENTITY_CLOTHING, eid},
                       {ch->clothes[0].c_str(), ch->clothes[1].c_str(), ch->clothes[2].c_str(), ch->clothes[3].c_str(),
                        ch->clothes[4].c_str(), ch->clothes[5].c_str(), ch->clothes[6].c_str()});
}

void character_send_equipment_all(GameServer *s, Session *se) {
    const Character *ch = character_of(s, se);
    if (ch) server_for_map(s, se->map_id, [&](Session *o) { send_equipment(o, se->eid, ch); });
}

void character_send_clothing_all(GameServer *s, Session *se) {
    const Character *ch = character_of(s, se);
    if (ch) server_for_map(s, se->map_id, [&](Session *o) { send_clothing(o, se->eid, ch); });
}

void character_send_pools_all(GameServer *s, Session *se) {
    server_for_map(s, se->map_id, [&](Session *o) { server_send_combat_state(o, se->eid, se->cs); });
}

void character_skills_changed(GameServer *s, Session *se) {
    // Comes first so that both messages below carry the new values.
    character_rederive(s, se);
    character_send_stats(s, se);
    character_send_pools_all(s, se);
}

void character_send_spellbook(Session *se, const Character *ch) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_SPELLBOOK_SYNC);
    add_int_to_msg(m, ch->spells.count);
    for (int i = 0; i < ch->spells.count; i++) add_strdup_to_msg(m, ch->spells.spell_ids[i]);
    // The hotbar follows the spells without a count of its own, so the receiver has to know the
    // number of slots.
    for (const CharacterHotbarSlot &h : ch->hotbar) {
        add_int_to_msg(m, h.type);
        add_strdup_to_msg(m, h.id.c_str());
    }
    server_send_msg(se, &m);
}

// Brings a session's client and the others on its map up to date with each other. Stats are
// rederived first, because the messages and the bag's capacity depend on them; the session's own
// gear then goes out to the map, and the loop after it fetches everyone else's for the newcomer.
void character_enter_world(GameServer *s, Session *se) {
    Character *ch = character_of(s, se);
    if (!ch) return;
    character_rederive(s, se);
    character_send_stats(s, se);
    character_send_inventory(se, ch);
    character_send_equipment_all(s, se);
    character_send_clothing_all(s, se);
    server_for_map(s, se->map_id, [&](Session *o) {
        // The session itself is skipped here, as its gear was handled by the two calls above;
        // sessions without a live character have nothing to show.
        const Character *oc = o != se ? character_of(s, o) : nullptr;
        if (!oc) return;
        send_equipment(se, o->eid, oc);
        send_clothing(se, o->eid, oc);
    });
    character_send_spellbook(se, ch);
    journal_enter_world(s, se);
    character_send_ground(s, se, se->map_id);
}

void character_refused(Session *se, int type, const char *key) {
    /* a refusal the player may repeat at will (a stat that does not exist,
     * a potion on cooldown): once a connection and its count at the end */
    peer_fault(se, LOG_NOTICE, key, "server: %s ('%s'): request %d refused: %s", se->peer.c_str(), se->account.c_str(),
               type, key);
}

/* ---- stat points, rebirth, hotbar ---- */

namespace {

/* 177 [stat 0..5]: one free point onto the stat. */
void stat_assign(GameServer *s, Session *se, NETW_MSG *m) {
    // Not tested for null: character_dispatch calls the handlers only after character_of has
    // succeeded.
    Character *ch = character_of(s, se);
    // Starts outside the valid range, so if no number is read from the message the request is
    // refused as a bad stat instead of raising stat 0.
    int stat = -1;
    get_int_from_msg(m, &stat);
    const BaseStats base = character_base(s, se);
    const char *key = nullptr;
    if (stat < 0 || stat >= 6) key = "server.stat.bad_stat";
    else if (ch->free_points < 1) key = "server.stat.no_points";
    if (key) {
        character_refused(se, MSG_STAT_ASSIGN, key);
        const int total = stat >= 0 && stat < 6 ? character_stat_total(ch, &base, stat) : 0;
        server_send_simple(se, {MSG_STAT_ASSIGN_ACK, 0, stat, total, ch->free_points}, {key});
        return;
    }
    (*base_stats_at(&ch->bonus, stat))++;
    ch->free_points--;
    // Remembered beforehand because character_rederive refits the bag; the comparison at the end
    // then resends the inventory only when the size really changed.
    const int capacity = ch->inv.capacity;
    character_rederive(s, se);
    server_send_simple(se, {MSG_STAT_ASSIGN_ACK, 1, stat, character_stat_total(ch, &base, stat), ch->free_points},
                       {""});
    character_send_stats(s, se);
    character_send_pools_all(s, se);
    /* constitution carries the bag */
    if (ch->inv.capacity != capacity) character_send_inventory(se, ch);
}

} // namespace

// Adds experience and returns the number of levels gained, 0 if none or if there is nothing to
// add. Level, xp and free points are updated in place before the gain is sent, so the client gets
// the threshold of the level it has now reached. Stats are rederived and sent only after a level
// up; the pools are not sent to the map from here.
int character_grant_xp(GameServer *s, Session *se, int xp) {
    Character *ch = character_of(s, se);
    if (!ch || xp <= 0) return 0;
    const int levels = combat_award_xp(&ch->level, &ch->xp, &ch->free_points, xp, kLevelCap, kPointsPerLevel);
    server_send_simple(se, {MSG_XP_GAIN, xp, ch->xp, xp_for_level(ch->level + 1), ch->level, ch->free_points});
    if (levels <= 0) return 0;
    n_log(LOG_INFO, "server: '%s' reaches level %d", se->account.c_str(), ch->level);
    character_rederive(s, se);
    character_send_stats(s, se);
    return levels;
}

namespace {

/* 181: a new start at level 1 from the level cap. */
void rebirth(GameServer *s, Session *se) {
    Character *ch = character_of(s, se);
    // With a cap of 100, a character of level 99 is refused and 100 is enough.
    if (ch->level < kLevelCap) {
        character_refused(se, MSG_REBIRTH_REQUEST, "server.rebirth.below_cap");
        server_send_simple(se, {MSG_REBIRTH_ACK, 0, ch->rebirths}, {"server.rebirth.below_cap"});
        return;
    }
    // Raised before the gain is computed, so the first rebirth asks for the gain of number 1. Only
    // level and xp are reset; free points, assigned points, items and spells stay.
    ch->rebirths++;
    ch->level = 1;
    ch->xp = 0;
    /* what a new start keeps: a permanent bonus on every stat, the one the
     * server announced at world entry */
    const int gain = character_rebirth_gain(ch->rebirths);
    // The gain is added as a double and clamped, so a bonus near its limit stops there. It is the
    // same bound Reader::stats applies, so the saved value reads back unchanged.
    for (int i = 0; i < 6; i++) {
        int *b = base_stats_at(&ch->rebirth_bonus, i);
        *b = character_clamp(FIGURE_STAT_POINTS, (double)*b + gain, se->account.c_str());
    }
    // Precedes the queued save, so the character already holds the pools and the capacity that
    // belong to level 1.
    character_rederive(s, se);
    /* a rebirth is kept at once, not only when the player leaves (a failed
     * write is retried by the timed saves, and the player told) */
    persist_queue(s, se->account, "rebirth");
    n_log(LOG_INFO, "server: '%s' is reborn (%d)", se->account.c_str(), ch->rebirths);
    server_send_simple(se, {MSG_REBIRTH_ACK, 1, ch->rebirths}, {""});
    character_send_stats(s, se);
    character_send_pools_all(s, se);
    /* the bag of level 1 is smaller, but reaches every item still held */
    character_send_inventory(se, ch);
}

/* Whether id names something a slot of that type may hold. */
bool hotbar_id_ok(int type, const char *id) {
    // An empty id is fine with every type, as it clears the slot; id itself must not be null. Type
    // 0 with an id falls through to the default and is refused.
    if (!id[0]) return true;
    switch (type) {
    case 1: return std::strcmp(id, "auto_attack") == 0 || spell_def_get(id);
    case 2: return arrow_def_get(id) != nullptr;
    case 3: return weapon_def_get(id) != nullptr;
    case 4: return potion_def_get(id) != nullptr;
    case 5: return scroll_def_get(id) != nullptr;
    case 6: return skill_def_get(id) != nullptr;
    default: return false;
    }
}

/* 122 [slot, type] + [id]: stored when the id is empty, the auto-attack or
 * a definition of that family; anything else is logged and ignored. */
void hotbar_update(GameServer *s, Session *se, NETW_MSG *m) {
    Character *ch = character_of(s, se);
    int slot = -1, type = -1;
    get_int_from_msg(m, &slot);
    get_int_from_msg(m, &type);
    char *id = nullptr;
    get_str_from_msg(m, &id);
    // Copied into a string so the message's buffer can be freed at once and the early return below
    // has nothing to release; freeing null is harmless.
    const std::string sid = id ? id : "";
    free(id);
    // The numeric checks come first and short-circuit, so the slot is known to be valid before it
    // is indexed and an overlong id never reaches the definition lookups.
    if (slot < 0 || slot >= CHARACTER_HOTBAR_SLOTS || type < 0 || type >= CHARACTER_HOTBAR_TYPES ||
        sid.size() > kIdMax || (type == 0 && !sid.empty()) || !hotbar_id_ok(type, sid.c_str())) {
        n_log(LOG_NOTICE, "server: %s ('%s'): hotbar slot %d of type %d with id '%.63s' ignored", se->peer.c_str(),
              se->account.c_str(), slot, type, sid.c_str());
        return;
    }
    // An empty id always stores type 0: a request for type 3 without an id empties the slot
    // instead of leaving a typed slot with nothing in it.
    ch->hotbar[slot].type = sid.empty() ? 0 : type;
    ch->hotbar[slot].id = sid;
}

} // namespace

// Handles the three requests of this module and passes the rest to items_dispatch, whose result it
// returns. A 1 means the request was dealt with, which includes refused and ignored ones.
int character_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    switch (type) {
    case MSG_STAT_ASSIGN:
    case MSG_REBIRTH_REQUEST:
    case MSG_HOTBAR_UPDATE: break;
    default: return items_dispatch(s, se, type, msg);
    }
    // This check is what lets the three handlers use character_of without testing for null.
    if (!se->in_world || !character_of(s, se)) {
        peer_fault(se, LOG_ERR, "character request outside the world", "server: %s: request %d outside the world ignored",
                   se->peer.c_str(), type);
        return 1;
    }
    if (type == MSG_STAT_ASSIGN) stat_assign(s, se, msg);
    else if (type == MSG_REBIRTH_REQUEST) rebirth(s, se);
    else hotbar_update(s, se, msg);
    return 1;
}
