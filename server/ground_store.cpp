/* What lies on the ground outlives the server: "<data>/ground.json" holds
 * every map's items (players' drops, grants owed to a player whose bag was
 * full, kills' drops), written on the writer thread every few seconds when
 * the ground changed and at the clean stop. A drop's or pickup's account
 * text is written only after a ground text that holds the item marked with
 * that text's number, and an item a party rolls for stays in the text
 * until its winner's file holds it: whatever a crash leaves, the item is
 * in exactly one of the bag's file and the ground's. The file is outside input: one that cannot be
 * read is logged and set aside, and what it holds is laid only within the
 * maps' caps (but for what a crash cut off in a move: someone's, laid past
 * them), items of unknown kinds, maps or places left out (logged).
 * Tick thread only. */
#include <cJSON.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json_utils.h"
#include "server_internal.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

/* How often a changed ground is handed to the writer: what a crash may
 * lose of it, at the cost of one write of the whole ground. */
constexpr double kGroundWriteSeconds = 2.0;
/* The largest ground file read: the caps of a few dozen maps, with room. */
constexpr size_t kGroundFileMax = 16u << 20;
/* The text's format, written first so a later one can tell. */
constexpr int kGroundVersion = 1;

/* One item of the ground's text; mark (may be NULL) says what it waits for. */
void add_item(cJSON *list, const GroundItem &g, const char *mark, const std::string &account, uint64_t write) {
    cJSON *o = cJSON_CreateObject();
    if (!o) return;
    cJSON_AddNumberToObject(o, "type", g.type);
    cJSON_AddStringToObject(o, "id", g.item_id.c_str());
    cJSON_AddNumberToObject(o, "count", g.count);
    cJSON_AddNumberToObject(o, "x", g.x);
    cJSON_AddNumberToObject(o, "y", g.y);
    cJSON_AddNumberToObject(o, "z", g.z);
    cJSON_AddNumberToObject(o, "kind", g.kind);
    cJSON_AddNumberToObject(o, "laid_at", g.laid_at);
    if (g.loot) cJSON_AddTrueToObject(o, "loot");
    if (!g.owner.empty()) cJSON_AddStringToObject(o, "owner", g.owner.c_str());
    if (mark && !std::strcmp(mark, "rolled")) {
        cJSON_AddTrueToObject(o, "rolled");
    } else if (mark) {
        cJSON_AddStringToObject(o, mark, account.c_str());
        cJSON_AddNumberToObject(o, "write", (double)write);
    }
    cJSON_AddItemToArray(list, o);
}

/* The maps' items as JSON text, without the time it was written (so an
 * unchanged ground gives the same text); "" when memory runs out. Besides
 * what lies there: each drop or pickup whose account's file may not hold
 * it yet, named with the account and the number of the text that holds it
 * ("from", a drop's or a reward's: laid again at a start only when the
 * file holds that text, "to", a pickup's: only when it does not), and each item a party rolls for ("rolled": laid
 * again as it was). So whatever a crash leaves of the two files, the item
 * is in exactly one of them. */
std::string ground_body(const GameServer *s) {
    cJSON *maps = cJSON_CreateObject();
    if (!maps) return "";
    std::map<std::string, cJSON *> lists;
    auto list_of = [&](const std::string &map_id) -> cJSON * {
        auto it = lists.find(map_id);
        if (it != lists.end()) return it->second;
        cJSON *list = cJSON_AddArrayToObject(maps, map_id.c_str());
        lists[map_id] = list;
        return list;
    };
    for (const auto &kv : s->ground_items) {
        if (kv.second.empty()) continue;
        cJSON *list = list_of(kv.first);
        for (const GroundItem &g : kv.second)
            if (list) add_item(list, g, nullptr, "", 0);
    }
    for (const auto &kv : s->item_saves.held)
        for (const HeldItemMove &m : kv.second)
            if (cJSON *list = list_of(m.map_id))
                add_item(list, m.item, m.kind == HELD_PICKUP ? "to" : "from", kv.first, m.write);
    for (const auto &kv : s->social.rolls)
        if (cJSON *list = list_of(kv.second.map_id)) add_item(list, kv.second.item, "rolled", "", 0);
    char *text = json_print_c_locale(maps);
    cJSON_Delete(maps);
    if (!text) return "";
    std::string out(text);
    free(text);
    return out;
}

/* The ground file's whole text around body (ground_body). */
std::string file_text(const GameServer *s, const std::string &body) {
    char head[96];
    std::snprintf(head, sizeof head, "{\"version\":%d,\"written_at\":%.3f,\"maps\":", kGroundVersion, server_now(s));
    return std::string(head) + body + "}";
}

void hand(GameServer *s, const std::string &body) {
    GroundStore &gs = s->ground_store;
    gs.handed = disk_writer_hand(s, WRITE_GROUND, "", file_text(s, body), "ground");
    gs.pickups_handed = gs.pickups;
    gs.handed_pickups[gs.handed] = gs.pickups;
    gs.last_text = body;
}

/* A number of the item object, or fallback (*ok false) when it is missing
 * or not finite. */
double number(const cJSON *o, const char *key, double fallback, bool *ok) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (cJSON_IsNumber(v) && std::isfinite(v->valuedouble)) return v->valuedouble;
    *ok = false;
    return fallback;
}

/* One item of the file, checked: its kind and definition known, a count in
 * range (clamped, logged), a place on the map. False (the caller counts it
 * as left out) otherwise. */
bool read_item(GameServer *s, const std::string &map_id, const cJSON *o, double written_at, GroundItem *g) {
    bool ok = cJSON_IsObject(o);
    const cJSON *id = ok ? cJSON_GetObjectItemCaseSensitive(o, "id") : nullptr;
    if (!cJSON_IsString(id) || !id->valuestring || std::strlen(id->valuestring) > 64) return false;
    const double type = number(o, "type", -1, &ok), count = number(o, "count", 0, &ok);
    const double x = number(o, "x", 0, &ok), y = number(o, "y", 0, &ok), z = number(o, "z", 0, &ok);
    const double kind = number(o, "kind", -1, &ok);
    bool laid_ok = true;
    const double laid_at = number(o, "laid_at", 0, &laid_ok);
    if (!ok || kind < (double)GROUND_DROPPED || kind > (double)GROUND_LOOSE || kind != std::floor(kind)) return false;
    g->item_id = id->valuestring;
    const bool money = type == (double)ITEM_MONEY && g->item_id == INVENTORY_MONEY_ID;
    if (!money && (type != std::floor(type) || (double)item_type_of(g->item_id.c_str()) != type)) return false;
    g->type = (int)type;
    const double most = money ? INVENTORY_MONEY_STACK_LIMIT : (double)INVENTORY_SLOTS * INVENTORY_STACK_LIMIT;
    if (count < 1 || count > most) {
        n_log(LOG_ERR, "server: ground file: %g x %s on %s clamped to 1..%.0f", count, g->item_id.c_str(),
              map_id.c_str(), most);
    }
    g->count = count < 1 ? 1 : count > most ? (int)most : (int)count;
    GameMap *gm = server_map(s, map_id);
    MoveSimTile tile;
    if (!gm || std::fabs(x) > 1e7 || std::fabs(y) > 1e7 || std::fabs(z) > 1e7 ||
        !game_map_move_sim_tile(gm, (float)x, (float)y, &tile))
        return false;
    g->x = (float)x;
    g->y = (float)y;
    g->z = (float)z;
    g->kind = (int)kind;
    /* a file from before the mark holds none: what it holds is the finder's */
    g->loot = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "loot"));
    /* whom a reward was laid for; a name no account could hold is no
     * one's (the item lies, free, rather than being lost) */
    const cJSON *owner = cJSON_GetObjectItemCaseSensitive(o, "owner");
    g->owner = cJSON_IsString(owner) && owner->valuestring && account_name_valid(owner->valuestring)
                   ? owner->valuestring
                   : "";
    /* a grant's age goes on from where it was: the time it had lain when
     * the file was written */
    double age = laid_ok ? written_at - laid_at : 0;
    if (!std::isfinite(age) || age < 0) age = 0;
    if (age > 1e9) age = 1e9;
    g->laid_at = server_now(s) - age;
    return true;
}

/* Whether an item of the file lies again, by its mark: a drop or a reward ("from")
 * when its account's file holds the text that took it out of the bag, a
 * pickup ("to") when the file does not hold the text that put it in; one
 * without a mark (or rolled for) always. *bad for a mark that cannot be
 * read. files caches each account's text number (-1: no readable file);
 * *marked counts the marked items. */
bool marked_lies(GameServer *s, const cJSON *o, std::map<std::string, double> &files, bool *bad, size_t *marked) {
    const cJSON *from = cJSON_GetObjectItemCaseSensitive(o, "from"), *to = cJSON_GetObjectItemCaseSensitive(o, "to");
    if (!from && !to) return true;
    ++*marked;
    const cJSON *who = from ? from : to;
    const cJSON *write = cJSON_GetObjectItemCaseSensitive(o, "write");
    if ((from && to) || !cJSON_IsString(who) || !account_name_valid(who->valuestring) || !cJSON_IsNumber(write) ||
        !std::isfinite(write->valuedouble)) {
        *bad = true;
        return false;
    }
    auto it = files.find(who->valuestring);
    if (it == files.end()) {
        Account acc;
        const double held = account_load(s->cfg.data.c_str(), who->valuestring, &acc) ? (double)acc.writes : -1;
        it = files.emplace(who->valuestring, held).first;
    }
    const bool holds = it->second >= write->valuedouble;
    return from ? holds : !holds;
}

/* The items of one map laid within its caps: what stays (players' drops
 * and grants) while it is under the grants' limit, since play lays both
 * past the map's cap (a grant a full bag cannot take, a drop whose pickup
 * is taken back), kills' drops while the ground is under the cap; an item
 * a crash cut off in a move (a drop or pickup, a roll) past them too,
 * since it is someone's and the ground that filled meanwhile is not.
 * *marked counts the items with a mark. */
void lay_map(GameServer *s, const std::string &map_id, const cJSON *list, double written_at,
             std::map<std::string, double> &files, size_t *marked) {
    std::vector<GroundItem> &ground = s->ground_items[map_id];
    const size_t grants_most =
        s->cfg.ground_grants_max > 0 ? (size_t)s->cfg.ground_grants_max : (size_t)GROUND_GRANTS_PER_MAP;
    size_t stays = 0, bad = 0, over = 0, past = 0;
    for (const GroundItem &g : ground) stays += g.kind != GROUND_LOOSE;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, list) {
        GroundItem g;
        if (!read_item(s, map_id, o, written_at, &g)) {
            bad++;
            continue;
        }
        bool bad_mark = false;
        const size_t marks_before = *marked;
        if (!marked_lies(s, o, files, &bad_mark, marked)) {
            bad += bad_mark; /* else: in its account's file, not here */
            continue;
        }
        const bool cut_off = *marked > marks_before || cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "rolled"));
        const bool room = g.kind == GROUND_LOOSE ? ground.size() < GROUND_ITEMS_PER_MAP : stays < grants_most;
        if (!room && !cut_off) {
            over++;
            continue;
        }
        past += !room;
        g.id = s->next_ground_item++;
        stays += g.kind != GROUND_LOOSE;
        ground.push_back(g);
    }
    if (bad) n_log(LOG_ERR, "server: ground file: %zu item(s) of %s unreadable or off the map, left out", bad,
                   map_id.c_str());
    if (over) n_log(LOG_ERR, "server: ground file: %zu item(s) of %s past the ground's caps, left out", over,
                    map_id.c_str());
    if (past) n_log(LOG_NOTICE, "server: ground file: %zu item(s) of %s a crash cut off in a move laid past the "
                    "ground's caps", past, map_id.c_str());
}

/* Sets the unreadable ground file at path aside, kept for whoever looks
 * into it, under a name of its own ("<path>.unreadable-<UTC time>"), so no
 * earlier one set aside is written over. The next write starts afresh. */
void set_aside(const std::string &path) {
    std::string aside;
    if (!disk_writer_set_aside(path, "unreadable", &aside)) {
        n_log(LOG_ERR, "server: %s cannot be read as the ground, nor set aside as %s (%s); the ground starts empty "
              "and its next write replaces it", path.c_str(), aside.c_str(), strerror(errno));
        return;
    }
    n_log(LOG_ERR, "server: %s cannot be read as the ground; set aside as %s, the ground starts empty", path.c_str(),
          aside.c_str());
}

} // namespace

std::string ground_store_path(const GameServer *s) { return s->cfg.data + "/ground.json"; }

bool ground_store_load(GameServer *s) {
    const std::string path = ground_store_path(s);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true; /* a world that never kept its ground here */
    unsigned char *raw = nullptr;
    size_t len = 0;
    cJSON *root = nullptr;
    if (n_file_read_bounded(path.c_str(), kGroundFileMax, &raw, &len)) root = json_parse_c_locale((char *)raw, len);
    free(raw);
    const cJSON *version = root ? cJSON_GetObjectItemCaseSensitive(root, "version") : nullptr;
    const cJSON *maps = root ? cJSON_GetObjectItemCaseSensitive(root, "maps") : nullptr;
    if (!cJSON_IsNumber(version) || version->valuedouble != kGroundVersion || !cJSON_IsObject(maps)) {
        cJSON_Delete(root);
        set_aside(path);
        return true;
    }
    bool ok = true;
    const double written_at = number(root, "written_at", 0, &ok);
    size_t laid = 0, unknown = 0, marked = 0;
    const char *first_unknown = nullptr;
    std::map<std::string, double> files; /* each account named, read once */
    const cJSON *list = nullptr;
    cJSON_ArrayForEach(list, maps) {
        if (!list->string || !server_map(s, list->string) || !cJSON_IsArray(list)) {
            /* counted, not logged one by one: a file may name any number */
            if (!unknown++) first_unknown = list->string ? list->string : "?";
            continue;
        }
        const size_t before = s->ground_items[list->string].size();
        lay_map(s, list->string, list, written_at, files, &marked);
        laid += s->ground_items[list->string].size() - before;
    }
    if (unknown)
        n_log(LOG_ERR, "server: ground file: the items of %zu map(s) left out (no such map here, or no list), "
              "the first '%.64s'", unknown, first_unknown);
    cJSON_Delete(root);
    s->ground_store.last_text = ground_body(s);
    n_log(LOG_INFO, "server: %zu item(s) lie on the ground again (%s)", laid, path.c_str());
    if (!marked) return true;
    /* A mark names a text by its number, and the texts a crash cut off
     * were never written: this run numbers the account's texts from its
     * file again and gives the same number to a text without the move. The
     * file left as it is would then lay a pickup's item in neither place,
     * or a drop's in both, at the next start; so the ground as laid, its
     * marks settled, replaces it before any account is written. */
    if (disk_writer_write_ground_now(s, file_text(s, s->ground_store.last_text))) return true;
    n_log(LOG_ERR, "server: %s holds %zu move(s) a crash cut off and cannot be rewritten without them", path.c_str(),
          marked);
    return false;
}

void ground_store_picked(GameServer *s, const std::string &account) {
    GroundStore &gs = s->ground_store;
    gs.account_pickup[account] = ++gs.pickups;
}

uint64_t ground_store_first(GameServer *s, const std::string &account) {
    GroundStore &gs = s->ground_store;
    uint64_t latest = 0;
    auto it = gs.account_pickup.find(account);
    if (it != gs.account_pickup.end()) {
        if (it->second <= gs.pickups_landed) gs.account_pickup.erase(it);
        else latest = it->second;
    }
    if (latest <= gs.pickups_landed) return 0;
    if (latest > gs.pickups_handed) hand(s, ground_body(s));
    return gs.handed;
}

void ground_store_tick(GameServer *s, double now, bool force) {
    GroundStore &gs = s->ground_store;
    if (!force && now < gs.next_write) return;
    gs.next_write = now + kGroundWriteSeconds;
    const std::string body = ground_body(s);
    if (body != gs.last_text) hand(s, body);
}

void ground_store_report(GameServer *s, uint64_t ticket, bool ok) {
    GroundStore &gs = s->ground_store;
    uint64_t pickups = 0;
    for (auto it = gs.handed_pickups.begin(); it != gs.handed_pickups.end() && it->first <= ticket;) {
        pickups = it->second;
        it = gs.handed_pickups.erase(it);
    }
    if (ok) {
        if (ticket > gs.landed) gs.landed = ticket;
        if (pickups > gs.pickups_landed) gs.pickups_landed = pickups;
        return;
    }
    if (ticket < gs.handed) return; /* a newer text is with the writer */
    /* the next account text holding a pickup hands the ground again, and
     * the timer writes it again */
    gs.pickups_handed = gs.pickups_landed;
    gs.last_text.clear();
}
