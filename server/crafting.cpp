/* The stand-in's crafting: the craft book in the account file, its sync
 * (327) and the craft request (325), answered with the bag (101) and then
 * the result (326). */
#include "crafting.h"

#include <cJSON.h>

#include <cstring>
#include <string>

#include "recipe_def.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

/* What a new character knows: the sample world's recipes. */
const char *const kStarterRecipes[] = {"brew_blue_potion", "fletch_arrows", "scribe_strength"};

/* The refusal key the player is sent for a rule's verdict. */
const char *key_of(RecipeCraftResult r) {
    switch (r) {
    case RECIPE_CRAFT_BAD_RECIPE: return "server.craft.unknown";
    case RECIPE_CRAFT_NOT_KNOWN: return "server.craft.not_known";
    case RECIPE_CRAFT_LEVEL_TOO_LOW: return "server.craft.level";
    case RECIPE_CRAFT_STATS_TOO_LOW: return "server.craft.stats";
    case RECIPE_CRAFT_MISSING_INPUTS: return "server.craft.materials";
    case RECIPE_CRAFT_INV_FULL: return "server.craft.bag_full";
    default: return "server.craft.unknown";
    }
}

void send_book(Session *se, const Character *ch) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    add_int_to_msg(m, MSG_CRAFTBOOK_SYNC);
    add_int_to_msg(m, ch->crafts.count);
    for (int i = 0; i < ch->crafts.count; i++) add_strdup_to_msg(m, ch->crafts.recipe_ids[i]);
    server_send_msg(se, &m);
}

/* The refusal (326 with the key) of a craft that changed nothing. */
void refuse(Session *se, const char *key) {
    character_refused(se, MSG_CRAFT_REQUEST, key);
    server_send_simple(se, {MSG_CRAFT_RESULT, 0, 0}, {key, ""});
}

void craft(GameServer *s, Session *se, NETW_MSG *msg) {
    char *raw = nullptr;
    get_str_from_msg(msg, &raw);
    const std::string id = raw ? raw : "";
    free(raw);
    Character *ch = character_of(s, se);
    if (!ch) return;
    const RecipeDef *r = recipe_def_get(id.c_str());
    if (!r) {
        /* the id is the client's own text, not worth a line in a normal
         * log, and never written as it came: a line break in it would start
         * a forged line of its own */
        const char *key = key_of(RECIPE_CRAFT_BAD_RECIPE);
        n_log(LOG_DEBUG, "server: '%s' asks to craft an unknown recipe (%s)", se->account.c_str(), key);
        return refuse(se, key);
    }
    /* the stat requirements count what the Character window shows: the
     * rolled base, the points spent, what rebirths gave and the passives */
    const BaseStats total = character_stat_totals(s, se, ch);
    char reason[96] = "";
    const RecipeCraftResult res = recipe_try_craft(r, &ch->crafts, &ch->inv, ch->level, &total, reason, sizeof(reason));
    if (res != RECIPE_CRAFT_OK) {
        const char *key = key_of(res);
        /* the rule's own words name the level or stat it asks for: the log
         * keeps them beside the key the player is sent; the id is the
         * known recipe's own, not the client's text */
        n_log(LOG_INFO, "server: '%s' cannot craft %s: %s", se->account.c_str(), r->item_id, reason[0] ? reason : key);
        return refuse(se, key);
    }
    character_send_inventory(se, ch);
    server_send_simple(se, {MSG_CRAFT_RESULT, 1, r->out_count}, {"", r->out_item_id});
    n_log(LOG_INFO, "server: '%s' crafts %s (%d x %s)", se->account.c_str(), r->item_id, r->out_count, r->out_item_id);
}

} // namespace

void crafting_starter_book(Character *ch) {
    if (!ch) return;
    craftbook_init(&ch->crafts);
    for (const char *id : kStarterRecipes) craftbook_add(&ch->crafts, id);
}

void crafting_to_json(const Character *ch, cJSON *obj) {
    if (!ch || !obj) return;
    cJSON *a = cJSON_AddArrayToObject(obj, "recipes");
    for (int i = 0; a && i < ch->crafts.count; i++) cJSON_AddItemToArray(a, cJSON_CreateString(ch->crafts.recipe_ids[i]));
}

int crafting_from_json(const cJSON *obj, const char *source, Character *ch) {
    if (!ch) return FALSE;
    const cJSON *a = cJSON_GetObjectItemCaseSensitive(obj, "recipes");
    if (!a) {
        crafting_starter_book(ch);
        return TRUE;
    }
    if (!cJSON_IsArray(a) || cJSON_GetArraySize(a) > CRAFTBOOK_MAX) {
        n_log(LOG_ERR, "accounts: %s: \"recipes\" is not a list of at most %d ids", source ? source : "?", CRAFTBOOK_MAX);
        return FALSE;
    }
    Craftbook book;
    craftbook_init(&book);
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, a) {
        if (!cJSON_IsString(e) || !e->valuestring[0] || std::strlen(e->valuestring) >= BOOK_ID_LEN) {
            n_log(LOG_ERR, "accounts: %s: a recipe id is not a short text", source ? source : "?");
            return FALSE;
        }
        craftbook_add(&book, e->valuestring);
    }
    ch->crafts = book;
    return TRUE;
}

void crafting_enter_world(GameServer *s, Session *se) {
    const Character *ch = character_of(s, se);
    if (ch) send_book(se, ch);
}

int crafting_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg) {
    if (type != MSG_CRAFT_REQUEST) return 0;
    if (!se->in_world || se->closing || se->state != S_LOGGED_IN) {
        n_log(LOG_ERR, "server: %s: message %d outside the world ignored", se->peer.c_str(), type);
        return 1;
    }
    craft(s, se, msg);
    return 1;
}

int crafting_defs_load(const char *assets) {
    const std::string dir = std::string(assets ? assets : "assets") + "/recipes";
    const int n = recipe_defs_load(dir.c_str());
    n_log(LOG_INFO, "server: %d recipe(s) loaded", n);
    return n;
}

void crafting_defs_clear(void) { recipe_defs_clear(); }
