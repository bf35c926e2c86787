/* The requests the world's keys and clicks send and the notices they say:
 * each request is one client message queued through the client's one send
 * path (game_window_send), and nothing goes out without a connection. */
#include "combat/combat_hud.h"
#include "loc.h"
#include "render/map_renderer.h"
#include "ui/game_window.h"
#include "world/shop_windows.h"
#include "world/world_input_internal.h"

namespace world_input_internal {

int send_ints(NETWORK *netw, int type, const int *ints, int n_ints, const double *dbl, int n_dbl) {
    if (!netw) return 0;
    return game_window_send_ex(netw, type, ints, n_ints, dbl, n_dbl, nullptr, 0);
}

int send_one(NETWORK *netw, int type, int v) { return send_ints(netw, type, &v, 1); }

int send_cast(NETWORK *netw, const char *spell, int target, int force) {
    if (!netw) return 0;
    const int v[2] = {target, force};
    return game_window_send(netw, MSG_CAST_SPELL, v, 2, &spell, 1);
}

void send_object(WorldInput *wi, int type, int tx, int ty) {
    int v[4];
    world_tile_split(tx, &v[0], &v[2]);
    world_tile_split(ty, &v[1], &v[3]);
    if (!send_ints(wi->netw, type, v, 4)) return;
    /* the loot the chest answers with names no place: its pop-up learns
     * here which chest it is, to close once the player leaves it */
    const MapObject *o = map_renderer_get_map_object_at((float)tx + 0.5f, (float)ty + 0.5f);
    if (o && o->type == IOBJ_CHEST && wi->shops) chest_loot_ui_asked_at(wi->shops->chest, tx, ty);
}

void notice(const char *key, const char *english) { combat_hud_show_local_notice(loc_str(key, english)); }
void notice_text(const char *text) { combat_hud_show_local_notice(text); }

} // namespace world_input_internal

void world_tile_split(int t, int *chunk, int *local) {
    /* Floor division: tile -1 is local tile 31 of chunk -1, not 0 of 0. */
    const int c = t >= 0 ? t / 32 : -((-t + 31) / 32);
    if (chunk) *chunk = c;
    if (local) *local = t - 32 * c;
}
