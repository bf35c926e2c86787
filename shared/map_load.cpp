/* map.json in, MapMeta out; and whole maps: the metadata plus one Chunk per
 * grid slot through the chunk reader. */
#include "map_load.h"

#include <cjson/cJSON.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content_file.h"
#include "json_fields.h"
#include "loc.h"
#include "map_chunk.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

/* Paths of map.json are at most this many characters; longer is refused. */
static const size_t MAP_PATH_MAX = 1024;
/* Defaults of map.json. */
static const int MAP_DEFAULT_MOVE_COST = 2;
// Used for tile_x and tile_y alike when map.json leaves them out of default_spawn.
static const int MAP_DEFAULT_SPAWN_TILE = 16;

// The position of a name here is the value kept in MapMeta.projection, so the order must stay as
// it is, and the bound of 4 in read_projection must follow the length of this table.
static const char *const PROJECTION_NAMES[] = {"classic", "isometric", "military", "staggered"};

// Returns the index of the matching name, so "military" gives 2. A missing or non-string value
// gives 0 silently, while an unknown name gives 0 with an error in the log; neither stops the map
// from loading.
static int read_projection(const cJSON *root) {
    const cJSON *v = jget(root, "projection");
    if (!cJSON_IsString(v)) return 0;
    for (int i = 0; i < 4; i++)
        if (strcmp(v->valuestring, PROJECTION_NAMES[i]) == 0) return i;
    n_log(LOG_ERR, "unknown projection '%s', defaulting to classic", v->valuestring);
    return 0;
}

// Entries are stored by their position in the array, not by id: a first entry with id 7 still
// lands in entries[0], and a third entry without an id gets id 2. A tileset that is not an array
// keeps the count of 0 it was zeroed to, and entries beyond MAP_TILESET_MAX are dropped without a
// log line.
static void read_tilesets(const cJSON *root, MapMeta *out) {
    const cJSON *sets = jget(root, "tilesets");
    const cJSON *ground = jget(sets, "ground");
    if (cJSON_IsArray(ground)) {
        int i = 0;
        // Following the next links visits each element once; fetching by index would walk the list
        // from its head every time.
        for (const cJSON *e = ground->child; e && i < MAP_TILESET_MAX; e = e->next, i++) {
            GroundTileEntry *g = &out->ground_tileset.entries[i];
            g->id = json_get_int(e, "id", i);
            JTEXT(e, "name", g->name);
            JTEXT(e, "asset", g->asset);
            g->move_cost = json_get_int(e, "move_cost", MAP_DEFAULT_MOVE_COST);
            g->blocking = json_get_int(e, "blocking", 0);
        }
        out->ground_tileset.count = i;
    }
    const cJSON *overlay = jget(sets, "overlay");
    if (cJSON_IsArray(overlay)) {
        int i = 0;
        for (const cJSON *e = overlay->child; e && i < MAP_TILESET_MAX; e = e->next, i++) {
            OverlayTileEntry *o = &out->overlay_tileset.entries[i];
            o->id = json_get_int(e, "id", i);
            JTEXT(e, "name", o->name);
            JTEXT(e, "asset", o->asset);
            o->height = json_get_int(e, "height", 0);
        }
        out->overlay_tileset.count = i;
    }
}

static void read_spawn(const cJSON *root, MapMeta *out) {
    const cJSON *spawn = jget(root, "default_spawn");
    MapDefaultSpawn *s = &out->default_spawn;
    s->cx = json_get_int(spawn, "cx", 0);
    s->cy = json_get_int(spawn, "cy", 0);
    s->tile_x = json_get_int(spawn, "tile_x", MAP_DEFAULT_SPAWN_TILE);
    s->tile_y = json_get_int(spawn, "tile_y", MAP_DEFAULT_SPAWN_TILE);
    const cJSON *facing = jget(spawn, "facing");
    // No facing string means DIR_DEFAULT; a string that names no direction keeps whatever
    // map_parse_direction answers, and loading goes on.
    s->facing = cJSON_IsString(facing) ? map_parse_direction(facing->valuestring) : DIR_DEFAULT;
}

// Checks and fills in one pass, so a false return leaves out partly filled and callers must not
// use it. The id comes first because the translation key is built from it.
static bool read_meta(const cJSON *root, const char *source, MapMeta *out) {
    const cJSON *id = jget(root, "id");
    if (!cJSON_IsString(id)) {
        n_log(LOG_ERR, "map_load_meta: missing 'id' in %s", source);
        return false;
    }
    JTEXT(root, "id", out->id);
    JTEXT(root, "display_name", out->display_name);
    // The 16 extra bytes cover "zone." and ".name": 10 characters plus an id of up to 63 and the
    // terminator make 74 of the 80 bytes.
    char key[sizeof(out->id) + 16];
    snprintf(key, sizeof(key), "zone.%s.name", out->id);
    // Must come after display_name is read, so that the text from map.json is the fallback and a
    // translation replaces it.
    loc_apply(out->display_name, sizeof(out->display_name), key);
    out->chunk_grid_w = json_get_int(root, "chunk_grid_w", 0);
    out->chunk_grid_h = json_get_int(root, "chunk_grid_h", 0);
    // Besides refusing empty grids, this bounds the slot table at 1024 * 1024 = 1048576 pointers
    // and keeps the products of width and height within int.
    if (out->chunk_grid_w < 1 || out->chunk_grid_w > MAP_GRID_MAX || out->chunk_grid_h < 1 ||
        out->chunk_grid_h > MAP_GRID_MAX) {
        n_log(LOG_ERR, "map_load_meta: invalid grid size %dx%d (max %d) in %s", out->chunk_grid_w,
              out->chunk_grid_h, MAP_GRID_MAX, source);
        return false;
    }
    // The range test that follows adds in long long because the int sum could itself overflow:
    // origin 2147483647 with width 1 passes, but with width 2 it reaches 2147483648 and is
    // refused.
    out->origin_cx = json_get_int(root, "origin_cx", 0);
    out->origin_cy = json_get_int(root, "origin_cy", 0);
    /* Every chunk coordinate of the grid must be an int: the loaders count
     * from the origin up to origin + size - 1. */
    if (static_cast<long long>(out->origin_cx) + out->chunk_grid_w - 1 > INT_MAX ||
        static_cast<long long>(out->origin_cy) + out->chunk_grid_h - 1 > INT_MAX) {
        n_log(LOG_ERR, "map_load_meta: origin %d,%d with grid %dx%d leaves the coordinate range in %s",
              out->origin_cx, out->origin_cy, out->chunk_grid_w, out->chunk_grid_h, source);
        return false;
    }
    JTEXT(root, "default_music", out->default_music);
    out->max_height = json_get_int(root, "max_height", MAP_DEFAULT_MAX_HEIGHT);
    if (out->max_height < MAP_MAX_HEIGHT_MIN || out->max_height > MAP_MAX_HEIGHT_MAX) {
        // Reached only when the height is out of range, so one comparison picks the limit: -5
        // becomes 0 and 300 becomes 255.
        int clamped = out->max_height < MAP_MAX_HEIGHT_MIN ? MAP_MAX_HEIGHT_MIN : MAP_MAX_HEIGHT_MAX;
        n_log(LOG_WARNING, "map_load_meta: max_height %d out of range [%d..%d] in %s, clamped to %d", out->max_height,
              MAP_MAX_HEIGHT_MIN, MAP_MAX_HEIGHT_MAX, source, clamped);
        out->max_height = clamped;
    }
    out->projection = read_projection(root);
    read_tilesets(root, out);
    read_spawn(root, out);
    return true;
}

int map_meta_from_text(const char *text, size_t len, const char *source, MapMeta *out) {
    __n_assert(out, return FALSE);
    memset(out, 0, sizeof(*out));
    if (!source) source = "(text)";
    if (!text || len == 0) {
        n_log(LOG_DEBUG, "map_load_meta: cannot read %s", source);
        return FALSE;
    }
    cJSON *root = json_parse_c_locale(text, len);
    if (!root) {
        n_log(LOG_ERR, "map_load_meta: JSON parse error in %s", source);
        return FALSE;
    }
    bool ok = read_meta(root, source, out);
    // The tree is freed before the result is tested, so both outcomes release it. Nothing in out
    // can point into it, since MapMeta holds only numbers and character arrays.
    cJSON_Delete(root);
    if (!ok) return FALSE;
    n_log(LOG_INFO, "map_load_meta: loaded '%s' (%dx%d chunks, %d ground tiles, proj=%d)", out->id, out->chunk_grid_w,
          out->chunk_grid_h, out->ground_tileset.count, out->projection);
    return TRUE;
}

int map_load_meta(const char *map_dir, MapMeta *out) {
    __n_assert(map_dir, return FALSE);
    __n_assert(out, return FALSE);
    // Zeroed here as well as in map_meta_from_text, because the failures before that call must
    // also leave out cleared.
    memset(out, 0, sizeof(*out));
    char path[MAP_PATH_MAX];
    int n = snprintf(path, sizeof(path), "%s/map.json", map_dir);
    // snprintf returns the length it wanted to write, so a value of 1024 or more means the path
    // was cut; a cut path could name another file and is not opened.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        n_log(LOG_ERR, "map_load_meta: path of map.json under %s is too long", map_dir);
        return FALSE;
    }
    std::string text;
    if (!content_read_file(path, MAP_META_FILE_MAX, &text)) {
        n_log(LOG_DEBUG, "map_load_meta: cannot read %s", path);
        return FALSE;
    }
    // An empty file arrives with length 0 and is refused there; path serves as the source name in
    // the log lines.
    return map_meta_from_text(text.data(), text.size(), path, out);
}

/* A GameMap with its metadata and a table of NULL slots, or NULL. */
static GameMap *new_map(const char *map_dir) {
    GameMap *map = nullptr;
    Malloc(map, GameMap, 1);
    if (!map) return nullptr;
    // The metadata owns no memory of its own, so freeing the map alone is enough here.
    if (!map_load_meta(map_dir, &map->meta)) {
        free(map);
        return nullptr;
    }
    size_t slots = static_cast<size_t>(map->meta.chunk_grid_w) * static_cast<size_t>(map->meta.chunk_grid_h);
    // The slots have to start as NULL: map_load skips those it cannot fill, and map_free releases
    // every slot that is not NULL.
    Malloc(map->chunks, Chunk *, slots);
    if (!map->chunks) {
        free(map);
        return nullptr;
    }
    return map;
}

// Also works on a partly loaded map, which map_load relies on when memory runs out midway. The
// slot count comes from the metadata, so the grid size must not change while the table exists.
void map_free(GameMap **map) {
    if (!map || !*map) return;
    GameMap *m = *map;
    if (m->chunks) {
        size_t slots = static_cast<size_t>(m->meta.chunk_grid_w) * static_cast<size_t>(m->meta.chunk_grid_h);
        for (size_t i = 0; i < slots; i++) {
            if (!m->chunks[i]) continue;
            chunk_release(m->chunks[i]);
            free(m->chunks[i]);
        }
        free(m->chunks);
    }
    free(m);
    *map = nullptr;
}

GameMap *map_load(const char *map_dir) {
    __n_assert(map_dir, return nullptr);
    GameMap *map = new_map(map_dir);
    if (!map) return nullptr;
    const MapMeta *meta = &map->meta;
    // Counts row by row, which matches x + y * chunk_grid_w: with origin (10,20) and width 3,
    // chunk (11,21) has x 1 and y 1 and goes to slot 4.
    size_t slot = 0;
    for (int y = 0; y < meta->chunk_grid_h; y++) {
        for (int x = 0; x < meta->chunk_grid_w; x++, slot++) {
            int cx = meta->origin_cx + x, cy = meta->origin_cy + y;
            Chunk *chunk = nullptr;
            Malloc(chunk, Chunk, 1);
            if (!chunk) {
                n_log(LOG_ERR, "map_load: alloc failed for chunk (%d,%d)", cx, cy);
                // Frees the chunks already stored as well; meta points into the map and is dead
                // after this call.
                map_free(&map);
                return nullptr;
            }
            if (!map_load_chunk(map_dir, meta, cx, cy, chunk)) {
                /* A bad chunk file is treated exactly like an absent one. */
                n_log(LOG_DEBUG, "map_load: no chunk file for (%d,%d) — slot left empty", cx, cy);
                chunk_release(chunk);
                free(chunk);
                // The loop header still advances slot, so the chunks after a gap keep their
                // places.
                continue;
            }
            map->chunks[slot] = chunk;
        }
    }
    n_log(LOG_INFO, "map_load: '%s' loaded (%d chunks)", meta->id, meta->chunk_grid_w * meta->chunk_grid_h);
    return map;
}

// Chunks the caller puts in the slots later become the map's: map_free passes them to
// chunk_release and free, so they must be heap allocated.
GameMap *map_load_meta_only(const char *map_dir) {
    __n_assert(map_dir, return nullptr);
    GameMap *map = new_map(map_dir);
    if (!map) return nullptr;
    n_log(LOG_INFO, "map_load_meta_only: '%s' grid %dx%d (%d slots, no chunks loaded)", map->meta.id,
          map->meta.chunk_grid_w, map->meta.chunk_grid_h, map->meta.chunk_grid_w * map->meta.chunk_grid_h);
    return map;
}

int game_map_move_sim_tile(void *ud, float wx, float wy, MoveSimTile *tile) {
    GameMap *m = static_cast<GameMap *>(ud);
    if (!m || !tile || !m->chunks) return 0;
    // The negated comparisons also reject NaN, which fails every comparison. The upper limit stays
    // below INT_MAX, so the casts to int are defined, and without negatives the division and
    // remainder below need no rounding care.
    if (!(wx >= 0.0f) || !(wy >= 0.0f) || !(wx < 2.0e9f) || !(wy < 2.0e9f)) return 0;
    int tx = (int)std::floor(wx), ty = (int)std::floor(wy);
    int cx = tx / CHUNK_SIZE, cy = ty / CHUNK_SIZE;
    int gx = cx - m->meta.origin_cx, gy = cy - m->meta.origin_cy;
    if (gx < 0 || gy < 0 || gx >= m->meta.chunk_grid_w || gy >= m->meta.chunk_grid_h) return 0;
    Chunk *c = m->chunks[gx + gy * m->meta.chunk_grid_w];
    // move_sim_blocked takes a 0 from here as blocked, so an absent chunk stops movement just as
    // the edge of the grid does.
    if (!c) return 0;
    // Tiles are stored row by row, so the y remainder picks the row and the x remainder the
    // column.
    int t = (ty % CHUNK_SIZE) * CHUNK_SIZE + (tx % CHUNK_SIZE);
    tile->collision = c->collision[t];
    // Points into the chunk instead of copying, so the tile is valid only while that chunk stays
    // loaded.
    tile->segments = &c->segments[t];
    tile->heightmap_h = (float)c->heightmap[t];
    // Slope settings belong to the whole chunk, unlike the three per-tile values above.
    tile->slope_enabled = c->slope_enabled;
    tile->slope_threshold = c->slope_threshold;
    return 1;
}
