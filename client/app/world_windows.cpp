/* Window messages from the dispatch to the window records: what each
 * payload carries and which windows it reaches. */
#include "world_windows.h"

#include <cstdlib>

#include "msg_types.h"
#include "net/server_dispatch.h"
#include "ui/game_window.h"

namespace {

int read_int(NETW_MSG *m) { return game_window_read_int(m); }

void read_stats(NETW_MSG *m, BaseStats *b) {
    for (int i = 0; i < 6; i++) *base_stats_at(b, i) = read_int(m);
}

/* 104 for the local player: int eid, string melee, string ranged, int
 * ranged active, string arrow. */
void equipment(WorldWindows *w, NETW_MSG *m) {
    read_int(m);
    char melee[64], ranged[64], arrow[64];
    game_window_read_str(m, melee, sizeof(melee));
    game_window_read_str(m, ranged, sizeof(ranged));
    const int active = read_int(m);
    game_window_read_str(m, arrow, sizeof(arrow));
    inventory_ui_set_equipment(w->inventory, melee, ranged, active, arrow);
}

} // namespace

int world_windows_route(int type, NETW_MSG *msg, void *ud) {
    WorldWindows *w = static_cast<WorldWindows *>(ud);
    if (!w || !msg) return 0;
    switch (type) {
    case MSG_ENTITY_EQUIPMENT:
        if (!w->inventory) return 0;
        equipment(w, msg);
        return 1;
    case MSG_XP_GAIN: {
        read_int(msg); /* gained */
        const int xp = read_int(msg), next = read_int(msg), level = read_int(msg), points = read_int(msg);
        inventory_ui_update_xp(w->inventory, xp, next, level, points);
        if (w->stat) {
            w->stat->dist_points = points;
            if (w->stat->visible) w->stat->needs_rebuild = 1;
        }
        return 1;
    }
    case MSG_STAT_ASSIGN_ACK: {
        const int ok = read_int(msg), stat = read_int(msg), value = read_int(msg), remaining = read_int(msg);
        inventory_ui_handle_stat_assign_ack(w->inventory, ok, stat, value, remaining);
        stat_ui_handle_assign_ack(w->stat, ok, stat, value, remaining);
        return 1;
    }
    case MSG_PLAYER_STATS_SYNC: {
        const int level = read_int(msg), xp = read_int(msg), next = read_int(msg), points = read_int(msg);
        BaseStats base{}, bonus{}, rebirth{};
        read_stats(msg, &base);
        read_stats(msg, &bonus);
        const int rebirths = read_int(msg);
        read_stats(msg, &rebirth);
        inventory_ui_update_stats(w->inventory, level, xp, next, points, &base, &bonus, rebirths, &rebirth);
        stat_ui_update_stats(w->stat, level, points, &base, &bonus, &rebirth);
        if (w->journal) quest_ui_set_player_level(w->journal->quest, level);
        return 1;
    }
    case MSG_SKILL_COOLDOWN: {
        char id[64];
        game_window_read_str(msg, id, sizeof(id));
        hotbar_ui_set_skill_cooldown(w->hotbar, id, read_int(msg));
        return 1;
    }
    default:
        if (social_windows_route(w->social, type, msg)) return 1;
        if (shop_windows_route(w->shops, type, msg)) return 1;
        if (journal_windows_route(w->journal, type, msg)) return 1;
        if (w->mod && mod_ui_handle_message(w->mod, type, msg)) return 1;
        return inventory_ui_handle_message(w->inventory, type, msg);
    }
}

void world_windows_install(WorldWindows *windows) {
    dispatch_set_window_route(windows ? world_windows_route : nullptr, windows);
}
