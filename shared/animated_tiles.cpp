/* Animated ground tiles: a JSON array of {tile_id, asset, frame_count,
 * frame_ms} in, a fixed table of at most 32 definitions out. */
#include "animated_tiles.h"

#include <cjson/cJSON.h>

#include <string>

#include "content_file.h"
#include "json_fields.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

// A load parses JSON text into this fixed table and the getters read it back. Only the first
// s_count slots are valid; those past it may hold leftovers of an earlier load. The getters hand
// out pointers into the table itself, so the next load overwrites what they point to.
static AnimatedTileDef s_defs[ANIMATED_TILES_MAX];
static int s_count = 0;

// The table is static, so dropping the count is enough to hide every entry.
void animated_tiles_free(void) { s_count = 0; }

int animated_tile_count(void) { return s_count; }

const AnimatedTileDef *animated_tile_get_by_index(int index) {
    return (index >= 0 && index < s_count) ? &s_defs[index] : nullptr;
}

const AnimatedTileDef *animated_tile_get(int tile_id) {
    // When two entries share a tile_id, the one earlier in the file wins.
    for (int i = 0; i < s_count; i++)
        if (s_defs[i].tile_id == tile_id) return &s_defs[i];
    return nullptr;
}

int animated_tiles_from_text(const char *text, size_t len, const char *source) {
    // Cleared before parsing, so a failed load leaves an empty table, not the previous
    // definitions.
    s_count = 0;
    if (!source) source = "(text)";
    cJSON *root = text ? json_parse_c_locale(text, len) : nullptr;
    if (!root) {
        n_log(LOG_ERR, "animated_tiles_load: JSON parse error in %s", source);
        return 0;
    }
    if (!cJSON_IsArray(root)) {
        n_log(LOG_ERR, "animated_tiles_load: root is not an array in %s", source);
        cJSON_Delete(root);
        return 0;
    }
    for (const cJSON *e = root->child; e; e = e->next) {
        if (s_count == ANIMATED_TILES_MAX) {
            n_log(LOG_ERR, "animated_tiles_load: max %d definitions reached", ANIMATED_TILES_MAX);
            break;
        }
        // Checked before a slot is taken: a skipped entry leaves no gap, and the next good one
        // uses the same slot.
        if (!cJSON_IsNumber(jget(e, "tile_id")) || !cJSON_IsString(jget(e, "asset"))) {
            n_log(LOG_ERR, "animated_tiles_load: entry missing tile_id or asset");
            continue;
        }
        AnimatedTileDef *d = &s_defs[s_count];
        d->tile_id = json_get_int(e, "tile_id", 0);
        JTEXT(e, "asset", d->asset);
        d->frame_count = json_get_int(e, "frame_count", 1);
        // A count of 0 or -3 becomes 1; frame_ms below has a lower bound only.
        if (d->frame_count < 1) d->frame_count = 1;
        if (d->frame_count > ANIMATED_TILE_FRAMES_MAX) d->frame_count = ANIMATED_TILE_FRAMES_MAX;
        d->frame_ms = json_get_int(e, "frame_ms", ANIMATED_TILE_DEFAULT_MS);
        if (d->frame_ms < ANIMATED_TILE_MIN_MS) d->frame_ms = ANIMATED_TILE_MIN_MS;
        s_count++;
        n_log(LOG_INFO, "animated_tiles_load: tile_id=%d asset=%s frames=%d ms=%d", d->tile_id, d->asset,
              d->frame_count, d->frame_ms);
    }
    cJSON_Delete(root);
    n_log(LOG_INFO, "animated_tiles_load: loaded %d animated tile definitions", s_count);
    return s_count;
}

int animated_tiles_load(const char *path) {
    s_count = 0;
    if (!path) return 0;
    std::string text;
    // A failed read gives 0 definitions and just a debug line, since the file is optional.
    if (!content_read_file(path, ANIMATED_TILES_FILE_MAX, &text)) {
        n_log(LOG_DEBUG, "animated_tiles_load: no file %s — no animated tiles", path);
        return 0;
    }
    return animated_tiles_from_text(text.data(), text.size(), path);
}
