/* INTERIM, for the owners of the map renderer's chunk cache and of the
 * client particle effects to delete when theirs land: the least the entity
 * manager and the attack checks ask of them. Chunks come from disk into a
 * GameMap and are stepped through the same tile callback the stand-in
 * server uses, so the local prediction collides as the server does;
 * emitters are recorded in their slots without running particles. */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client_particles.h"
#include "lighting.h"
#include "map_load.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "vaskoro/n_log.h"

namespace {

GameMap *g_map = nullptr;

void drop_map() {
    if (!g_map) return;
    map_free(&g_map);
}

} // namespace

int map_renderer_init(void) {
    drop_map();
    return 1;
}

void map_renderer_set_meta(const MapMeta *meta) {
    if (!meta) {
        n_log(LOG_ERR, "map_renderer_set_meta: no metadata");
        return;
    }
    drop_map();
    GameMap *m = static_cast<GameMap *>(std::calloc(1, sizeof(GameMap)));
    if (!m) return;
    m->meta = *meta;
    size_t n = (size_t)meta->chunk_grid_w * (size_t)meta->chunk_grid_h;
    m->chunks = static_cast<Chunk **>(std::calloc(n ? n : 1, sizeof(Chunk *)));
    if (!m->chunks) {
        std::free(m);
        return;
    }
    g_map = m;
}

static Chunk **chunk_slot(int cx, int cy) {
    if (!g_map) return nullptr;
    long gx = (long)cx - g_map->meta.origin_cx, gy = (long)cy - g_map->meta.origin_cy;
    if (gx < 0 || gy < 0 || gx >= g_map->meta.chunk_grid_w || gy >= g_map->meta.chunk_grid_h) return nullptr;
    return &g_map->chunks[gx + gy * g_map->meta.chunk_grid_w];
}

int map_renderer_load_chunk_local(const char *map_dir, int cx, int cy) {
    if (!map_dir) {
        n_log(LOG_ERR, "map_renderer_load_chunk_local: no map directory");
        return 0;
    }
    Chunk **slot = chunk_slot(cx, cy);
    if (!slot) return 0;
    Chunk *c = static_cast<Chunk *>(std::calloc(1, sizeof(Chunk)));
    if (!c) return 0;
    if (!map_load_chunk(map_dir, &g_map->meta, cx, cy, c)) {
        chunk_release(c);
        std::free(c);
        return 0;
    }
    if (*slot) {
        chunk_release(*slot);
        std::free(*slot);
    }
    *slot = c;
    return 1;
}

Chunk *map_renderer_get_chunk(int cx, int cy) {
    Chunk **slot = chunk_slot(cx, cy);
    return slot ? *slot : nullptr;
}

int map_renderer_get_height_at(float wx, float wy) {
    if (!std::isfinite(wx) || !std::isfinite(wy) || std::fabs(wx) > 1.0e9f || std::fabs(wy) > 1.0e9f) return 0;
    int tx = (int)std::floor(wx), ty = (int)std::floor(wy);
    int cx = (int)std::floor((double)tx / CHUNK_SIZE), cy = (int)std::floor((double)ty / CHUNK_SIZE);
    Chunk *c = map_renderer_get_chunk(cx, cy);
    if (!c || !c->loaded) return 0;
    return c->heightmap[(ty - cy * CHUNK_SIZE) * CHUNK_SIZE + (tx - cx * CHUNK_SIZE)];
}

int map_renderer_move_sim_tile(void *ud, float wx, float wy, MoveSimTile *tile) {
    (void)ud;
    return game_map_move_sim_tile(g_map, wx, wy, tile);
}

void map_renderer_shutdown(void) { drop_map(); }

void entity_emitter_attach(RemoteEntity *e, int slot, const ParticleEmitterDef *def, int duration_ms, int elapsed_ms) {
    if (!e || !def) return;
    if (slot < 0 || slot >= ENTITY_EMITTER_SLOTS) {
        n_log(LOG_WARNING, "entity_emitter_attach: slot %d out of range (entity %d def '%s')", slot, e->entity_id,
              def->id);
        return;
    }
    entity_emitter_detach(e, slot);
    EntityEmitter &em = e->active_emitters[slot];
    em.def = def;
    em.instance = nullptr;
    em.slot = slot;
    em.duration_ms = duration_ms;
    em.elapsed_ms = elapsed_ms < 0 ? 0 : elapsed_ms;
    em.light_index = -1;
}

void entity_emitter_detach(RemoteEntity *e, int slot) {
    if (!e || slot < 0 || slot >= ENTITY_EMITTER_SLOTS) return;
    EntityEmitter &em = e->active_emitters[slot];
    if (em.light_index >= 0) lighting_remove_light(em.light_index);
    std::memset(&em, 0, sizeof(em));
    em.light_index = -1;
}

void entity_emitter_detach_all(RemoteEntity *e) {
    if (!e) return;
    for (int i = 0; i < ENTITY_EMITTER_SLOTS; i++)
        if (e->active_emitters[i].def) entity_emitter_detach(e, i);
}
