/* PvP refusal forecast from the entity table, the chunk cache's safe tiles
 * and the server's level limit. */
#include "combat/pvp_client.h"

#include <cmath>

#include "core/server_view.h"
#include "loc.h"
#include "map_chunk.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"

// Entity positions are turned into tiles of cached chunks, and the safe flags found there go to
// pvp_decide with this level and the server's minimum. The level is the one value kept here
// between calls, so an answer can change as figures move or chunks arrive. Reason codes become
// display text separately.
int g_local_player_level = 0;

namespace {

/* The cached chunk under (wx, wy) (NULL when none, or for a position no
 * chunk index can hold) and the tile within it. */
const Chunk *chunk_at(float wx, float wy, int *ltx, int *lty) {
    // Checked before the casts below: converting NaN or a float beyond int's range to int is
    // undefined.
    if (!std::isfinite(wx) || !std::isfinite(wy) || std::fabs(wx) > 1.0e9f || std::fabs(wy) > 1.0e9f) return nullptr;
    // Floor, not truncation, keeps negative positions right: wx -0.5 gives chunk -1 and tile
    // CHUNK_SIZE - 1, where a plain cast would give chunk 0.
    int cx = (int)std::floor(wx / (float)CHUNK_SIZE), cy = (int)std::floor(wy / (float)CHUNK_SIZE);
    *ltx = (int)std::floor(wx) - CHUNK_SIZE * cx;
    *lty = (int)std::floor(wy) - CHUNK_SIZE * cy;
    return map_renderer_get_chunk(cx, cy);
}

bool tile_safe_at(float wx, float wy) {
    // Zeroed because chunk_at leaves both unwritten when it refuses a position.
    int ltx = 0, lty = 0;
    const Chunk *c = chunk_at(wx, wy, &ltx, &lty);
    return tile_is_safe(c, ltx, lty) != 0;
}

} // namespace

void pvp_client_set_local_level(int level) { g_local_player_level = level; }

int pvp_client_local_is_safe(int entity_id) {
    const RemoteEntity *e = entity_manager_get(entity_id);
    if (!e || !e->active) return 0;
    return tile_safe_at(e->wx, e->wy) ? 1 : 0;
}

// Unlike pvp_client_local_is_safe, which answers 0 for an inactive entity too, this keeps "not
// known" apart from "open".
int pvp_client_local_zone(int entity_id) {
    const RemoteEntity *e = entity_manager_get(entity_id);
    if (!e || !e->active) return PVP_ZONE_UNKNOWN;
    int ltx = 0, lty = 0;
    const Chunk *c = chunk_at(e->wx, e->wy, &ltx, &lty);
    if (!c || !c->loaded) return PVP_ZONE_UNKNOWN;
    return tile_is_safe(c, ltx, lty) ? PVP_ZONE_SAFE : PVP_ZONE_OPEN;
}

int pvp_client_check(int attacker_id, int target_id) {
    if (attacker_id < 0 || target_id < 0 || attacker_id == target_id) return PVP_DENY_NONE;
    const RemoteEntity *a = entity_manager_get(attacker_id), *t = entity_manager_get(target_id);
    if (!a || !t || !a->active || !t->active || t->entity_type != 0) return PVP_DENY_NONE;
    // The level is the local player's whatever attacker_id says, so the forecast only holds with
    // the local player as attacker.
    return pvp_decide(g_local_player_level, g_server_view.pvp_level_min, tile_safe_at(a->wx, a->wy),
                      tile_safe_at(t->wx, t->wy));
}

const char *pvp_deny_reason_loc(int reason) {
    switch (reason) {
    case PVP_DENY_NONE: return loc_str("ui.pvp.deny_none", "ok");
    case PVP_DENY_SAFE_ZONE: return loc_str("ui.pvp.deny_safe_zone", "Safe zone");
    case PVP_DENY_LEVEL_TOO_LOW: return loc_str("ui.pvp.deny_level_too_low", "Level too low");
    case PVP_DENY_TARGET_IMMUNE: return loc_str("ui.pvp.deny_target_immune", "Target is immune");
    case PVP_DENY_TARGET_INVISIBLE: return loc_str("ui.pvp.deny_target_invisible", "Target invisible");
    default: return "?";
    }
}
