/* The stand-in server's characters: what each account's character carries
 * (bag, equipment), has reached (level, experience, free points, rebirths,
 * the stat bonuses) and has learned (spell book, the nine hotbar slots),
 * kept in its account file; the starter kit of a new character; what world
 * entry tells the client; and the requests that change a character (items,
 * stat points, rebirth, hotbar), each decided with the shared rules. A
 * refusal changes nothing, carries a key of the locale and is logged.
 * Tick thread only. */
#ifndef VASKORO_SERVER_CHARACTER_H
#define VASKORO_SERVER_CHARACTER_H

#include <string>
#include <vector>

#include "books.h"
#include "combat_stats.h"
#include "inventory.h"
#include "quest_log.h"
#include "stat_requirements.h"
#include "vaskoro/n_network_msg.h"

/* What a rebirth gives every stat for good, as the server announces it in
 * MSG_SERVER_CONFIG (the bonus per rebirth and its scaling): the first
 * rebirth the bonus, each later one the bonus scaled once more, rounded,
 * and never less than a point (character_rebirth_gain). */
#define CHARACTER_REBIRTH_BONUS 2
#define CHARACTER_REBIRTH_SCALING 0.85f
#define CHARACTER_CLOTHES_SLOTS 7
#define CHARACTER_HOTBAR_SLOTS 9
#define CHARACTER_HOTBAR_TYPES 7 /* the client's hotbar slot types 0..6 */
/* Reach of a pickup (tiles), and the ground items one map keeps within its
 * cap (grants may lie past it) and a client shows. */
#define CHARACTER_PICKUP_RANGE 2.0f
#define GROUND_ITEMS_PER_MAP 256
/* The most items one map's ground holds with grants laid past the cap:
 * beyond it a chest stays shut, a turn-in waits and kill gold a full bag
 * cannot take is not paid, so nothing promised is lost and nobody can pile
 * up the ground without end (chests refill, kills repeat). */
#define GROUND_GRANTS_PER_MAP (4 * GROUND_ITEMS_PER_MAP)
/* A grant nobody picked up for this long (seconds) is nobody's any more:
 * it turns loose and may expire to make room like a kill's drop. A reward
 * laid for a player (GroundItem::owner) is that player's alone until then;
 * one that may not change hands stays that player's, and stays, always. */
#define GROUND_GRANT_LOOSE_SECONDS 900.0

typedef struct CharacterHotbarSlot {
    int type = 0;   /* 0 empty, 1 spell, 2 arrows, 3 weapon, 4 potion, 5 scroll, 6 skill */
    std::string id; /* at most 63 bytes */
} CharacterHotbarSlot;

typedef struct Character {
    bool created = false; /* has its kit; an account file from before characters has none */
    Inventory inv{};
    std::string melee, ranged, arrow;
    int ranged_active = 0;
    std::string clothes[CHARACTER_CLOTHES_SLOTS]; /* by ClothesSlot */
    int level = 1, xp = 0, free_points = 0, rebirths = 0;
    int hp = -1, mana = -1; /* the pools as the character left them; -1: full */
    BaseStats bonus{}, rebirth_bonus{}; /* points spent; permanent from rebirths */
    Spellbook spells{};
    Craftbook crafts{}; /* the recipes it knows (crafting.cpp) */
    CharacterHotbarSlot hotbar[CHARACTER_HOTBAR_SLOTS];
    /* where it left the world (world_state.cpp); placed false: never */
    bool placed = false;
    std::string map_id;
    double x = 0, y = 0, z = 0;
    int facing = 0;
    bool dead = false;
    PlayerQuestLog quests{}; /* quests.cpp keeps these (journal.h) */
    Skillbook skills{};
} Character;

/* Why an item lies on the ground, which decides whether the map's cap
 * holds for it and whether it may expire. Every kill lays drops, so a map
 * that runs long fills with them: they give way to newer items. What a
 * player gave up or was given stays until someone picks it up. */
typedef enum GroundKind {
    GROUND_DROPPED = 0, /* a player's own drop: within the cap, stays */
    GROUND_GRANTED = 1, /* what a full bag could not take of a grant: past the cap if need be, stays */
    GROUND_LOOSE = 2    /* a kill's drop, nobody's: within the cap, the oldest expires to make room */
} GroundKind;

/* An item lying on a map. */
typedef struct GroundItem {
    int id = 0;
    int type = 0; /* ItemType */
    std::string item_id;
    int count = 0;
    float x = 0, y = 0, z = 0;
    int kind = GROUND_DROPPED; /* GroundKind */
    double laid_at = 0;        /* server time it was laid (a grant turns loose from it) */
    /* laid by a kill or a chest: loot a party shares by its rule (in turn,
     * or rolled for). A player's own drop and a quest's reward laid at its
     * feet are no party's loot, whatever the party. */
    bool loot = false;
    /* the account a quest's reward was laid for at a full bag's feet: only
     * it picks the reward up while the grant lasts (a tradeable one is
     * anyone's once it turns loose, one that may not change hands never
     * turns loose); "" for anything else */
    std::string owner;
} GroundItem;

/* One thing a grant gives: count x id of type. */
typedef struct ItemGrant {
    ItemType type;
    std::string id;
    int count;
} ItemGrant;

/* The figures of an account file that have a range: what the loader
 * reads and what the moderator's editor may write, from this one table, so
 * that an edit never writes a file a later login cannot read. */
typedef enum CharacterFigure {
    FIGURE_LEVEL = 0,
    FIGURE_XP,
    FIGURE_POINTS,      /* free stat points */
    FIGURE_REBIRTHS,
    FIGURE_STAT_POINTS, /* points spent on one stat, or given to it by rebirths */
    FIGURE_ITEM_COUNT,  /* one bag slot's count */
    FIGURE_GOLD,        /* the money the editor sets: one stack's worth */
    FIGURE_ROLLED_STAT, /* one rolled base stat (0 until the first roll) */
    FIGURE_KINDS
} CharacterFigure;

typedef struct CharacterBound {
    const char *name; /* as the file names it, for the log */
    int lo, hi;
} CharacterBound;

/* The bounds of figure f. Cannot fail: a figure outside the table gives
 * {"?", 0, 0}. */
CharacterBound character_bound(CharacterFigure f);
/* True when v lies within f's bounds. */
bool character_in_bounds(CharacterFigure f, long long v);
/* v read from a file: itself when within f's bounds, else the nearer bound,
 * logged with source once as a clamp (one bad figure costs that figure,
 * never the account). Cannot fail. */
int character_clamp(CharacterFigure f, double v, const char *source);

/* ---- the account file's "character" object ---- */

/* A new cJSON object holding ch, or NULL (no memory). The caller owns it. */
struct cJSON *character_to_json(const Character *ch);
/* Reads the object into *out: TRUE; FALSE (logged with source) for a field
 * missing, of the wrong kind or out of its range where the range is the
 * file's shape (an item type or slot, an id over 63 bytes, a hotbar type,
 * the capacity); *out is unchanged then. A figure of the bounds table out
 * of range is clamped and logged instead (character_clamp). */
int character_from_json(const struct cJSON *obj, const char *source, Character *out);

/* A new character: level 1, the starter kit (short sword, short bow, five red
 * potions, a stat scroll, 23 wooden arrows, a leather cap, gold), the two
 * sample spells, `points` free stat points and a bag as large as level 1
 * and the base constitution allow. */
void character_create(Character *ch, int points, int base_con);

/* The points the nth rebirth (1 for the first) adds to every stat:
 * CHARACTER_REBIRTH_BONUS x CHARACTER_REBIRTH_SCALING^(nth - 1), rounded,
 * at least 1 (2, 2, 1, 1, ... as announced). Cannot fail; nth below 1 is
 * taken as 1. */
int character_rebirth_gain(int nth);

/* Stat i as the stat-assign answer tells it: the rolled base's plus the
 * spent and rebirth points. The client takes the spent points back out of
 * it and adds the passive skills of its own book by the shared rule, so
 * this is not the total requirements count (character_stat_totals). */
int character_stat_total(const Character *ch, const BaseStats *base, int stat);

/* The item families the requests check against (weapons, clothes, arrows,
 * potions, scrolls, spells, skills), loaded from the asset tree; returns
 * how many definitions loaded. Cleared again with character_defs_clear. */
int character_defs_load(const char *assets);
void character_defs_clear(void);

struct GameServer;
struct Session;

/* World entry, before the spawn: a character created when the account has
 * none, and the session's pools derived from its stats. */
void character_prepare(GameServer *s, Session *se);
/* World entry, after the spawns: 179, 101, the equipment (104, 107) to the
 * player and its peers and theirs to it, 117, the quest log (131) and skill
 * book (231), and the map's ground items. */
void character_enter_world(GameServer *s, Session *se);
/* The requests a character answers (96, 98, 102, 105, 108, 110, 122, 124,
 * 152, 177, 181; msg after its type and sequence number): 1 when type is
 * one of them, else 0. */
int character_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);
/* Each tick: a walk to a ground item that ended picks the item up. */
void character_tick(GameServer *s, double now);

/* ---- between character.cpp and items.cpp ---- */

/* The logged-in session's live character (in its account record), or NULL. */
Character *character_of(GameServer *s, Session *se);
/* The rolled base stats of the session's account (zeros without one). */
BaseStats character_base(GameServer *s, Session *se);
/* Every stat's total by the shared rule (combat_stats_character_totals:
 * the rolled base, the spent points, the rebirth bonus and the passive
 * skills): what the Character window shows and what the stat requirements
 * of equipment, recipes and trainers are checked against. */
BaseStats character_stat_totals(GameServer *s, Session *se, const Character *ch);
/* True when those totals meet every stat requirement of req. */
bool character_meets_stats(GameServer *s, Session *se, const Character *ch, const StatRequirements &req);
/* After a change of stats: the pools derived again (kept in proportion),
 * the bag's capacity from the level and constitution, and never below the
 * last filled slot: a bag that shrank (a rebirth starts at level 1) keeps
 * every item it holds within reach until it is emptied below. */
void character_rederive(GameServer *s, Session *se);
/* Experience to the session's character, told by 176 [gained, xp, next,
 * level, points] always, so the client counts the gain and says a rise
 * from the level it knew; a level reached brings its stat points as a
 * kill's does, the stats derived again and 179. Returns the levels gained
 * (0 for xp of 0 or less, nothing sent). The caller saves when it wants
 * the level kept at once. */
int character_grant_xp(GameServer *s, Session *se, int xp);
/* Keeps the session's pools in its character, so the next login finds them. */
void character_keep_pools(GameServer *s, Session *se);
/* 179 (level, experience, points, the three stat blocks, rebirths) to the
 * player. */
void character_send_stats(GameServer *s, Session *se);
/* 101 (capacity, then slot, type, id and count of each item) to the
 * player whose character ch is, its capacity first fitted to the bag as
 * character_rederive fits it: a bag emptied below the level's capacity
 * comes back to it. */
void character_send_inventory(Session *se, Character *ch);
/* 117: the spell book, then the nine hotbar slots. */
void character_send_spellbook(Session *se, const Character *ch);
/* 104 or 107 of the session's player to every player on its map. */
void character_send_equipment_all(GameServer *s, Session *se);
void character_send_clothing_all(GameServer *s, Session *se);
/* 114 of the player to every player on its map. */
void character_send_pools_all(GameServer *s, Session *se);
/* After the session's character learned a skill, its list (231) already
 * sent: a passive skill counts in the derived stats from now on, so they
 * are derived again and the stats (179) and pools follow the list; the
 * client derives what it shows from both, as the server does. */
void character_skills_changed(GameServer *s, Session *se);
/* 100: the map's ground items, to one player or every player on the map;
 * past GROUND_ITEMS_PER_MAP (what a client keeps), the grants and then the
 * items nearest the player. */
void character_send_ground(GameServer *s, Session *to, const std::string &map_id);
void character_send_ground_all(GameServer *s, const std::string &map_id);
/* Lays count x id of that kind on the map's ground at (x, y, z), marked as
 * loot when a kill or a chest lays it (GroundItem::loot). A granted
 * item is always laid, past GROUND_ITEMS_PER_MAP if need be; any other only
 * within it, after the oldest loose items expired to make room: false
 * (logged, nothing laid) when everything there is players' drops and
 * grants. owner: the account a reward is laid for (GroundItem::owner).
 * The caller sends the ground list. */
bool items_lay(GameServer *s, const std::string &map_id, ItemType type, const std::string &id, int count, float x,
               float y, float z, GroundKind kind, bool loot = false, const std::string &owner = "");
/* Lays count of item (a copy of one taken off the ground, its kind and the
 * time it was first laid kept) back on map_id's ground under a new id: a
 * player's drop or a grant in the place it held while it was away, however
 * full the ground is now; a loose one as items_lay lays it (false when
 * there is no room: then it is gone, logged). The caller sends the ground
 * list. */
bool items_lay_back(GameServer *s, const std::string &map_id, const GroundItem &item, int count);
/* Puts up to count x id into the bag: a stack topped up, then a free slot
 * for the rest; a weapon or a garment takes a slot of its own per piece.
 * Returns how many went in; what went in stays when the rest does not fit
 * (work on a copy for all or nothing). */
int items_put(Inventory *bag, ItemType type, const char *id, int count);
/* Gives count x id to the character: what the bag takes (items_put) stays
 * there and exactly the rest is laid, granted, on map_id's ground at
 * (x, y, z), however full that ground is, marked as loot when a kill or a
 * chest gives it. With paid_by (the account whose bag or log paid for the
 * grant, or whose file alone records the kill or the chest that gave it,
 * changed in memory now), the rest is laid for that account
 * (GroundItem::owner) and only once a text of its file holding what paid
 * for it is written: until then the ground's text names it with that
 * text's number (item_saves_hold), so whatever a crash leaves the grant is
 * on the ground only beside the file that paid for it. Returns the count
 * laid or to be laid (0 when all went into the bag). The caller sends 101
 * and the ground list. */
int items_grant(GameServer *s, Character *ch, ItemType type, const char *id, int count, const std::string &map_id,
                float x, float y, float z, bool loot = false, const std::string &paid_by = "");
/* Whether giving all of grants to ch (items_grant, one by one) lays on
 * map_id's ground no more than GROUND_GRANTS_PER_MAP allows: what the bag
 * cannot take is worked out on a copy, and grants left there past
 * GROUND_GRANT_LOOSE_SECONDS count as loose first. False (logged) when the
 * ground is too full: the caller then gives nothing. Changes no bag. */
bool items_grants_fit(GameServer *s, const Character *ch, const std::string &map_id,
                      const std::vector<ItemGrant> &grants);
/* Logs a refusal with the key the client is sent (a string literal): the
 * first of each key on a connection, the count of the rest when it ends
 * (peer_fault). */
void character_refused(Session *se, int type, const char *key);
/* The item requests (items.cpp): 1 when type is one of 96, 98, 102, 105,
 * 108, 110, 124, 152. */
int items_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);

#endif
