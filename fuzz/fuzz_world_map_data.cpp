/* Fuzz target: what the server tells the client about whole maps and quest
 * targets. The first byte picks the message: 0 a quest target sync into
 * the compass (then painted into a memory bitmap), 1 a landmark list, 2 a
 * map view, 3 a map view followed by a terrain mesh built from whatever the
 * cache kept; the second byte gives the grid the minimap (and so the mesh's
 * veil) uses. The rest is read as little-endian counts and values: an int
 * count, ints, a double count, doubles, then NUL-separated byte strings,
 * so every handler sees well-formed lists of any length. Nothing may
 * crash, read past a list, or build a mesh whose size the cache did not
 * bound. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include "core/client_config.h"
#include "fuzz_scratch.h"
#include "msg_types.h"
#include "net/server_dispatch.h"
#include "ui/compass.h"
#include "ui/world_map_internal.h"
#include "ui/world_map_data.h"

namespace {

ALLEGRO_BITMAP *g_bmp = nullptr;

/* The message of type from data: ints, doubles, then byte strings. */
NETW_MSG *build(int type, const uint8_t *data, size_t size) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    size_t at = 0;
    auto take = [&](void *out, size_t n) {
        if (at + n > size) return false;
        memcpy(out, data + at, n);
        at += n;
        return true;
    };
    add_int_to_msg(m, type);
    uint8_t nints = 0, ndbls = 0;
    take(&nints, 1);
    for (int i = 0; i < nints; i++) {
        int32_t v = 0;
        if (!take(&v, 4)) break;
        add_int_to_msg(m, v);
    }
    take(&ndbls, 1);
    for (int i = 0; i < ndbls; i++) {
        double d = 0;
        if (!take(&d, 8)) break;
        add_nb_to_msg(m, d);
    }
    while (at < size) {
        const uint8_t *start = data + at;
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(start, 0, size - at));
        const size_t len = nul ? (size_t)(nul - start) : size - at;
        add_bytes_to_msg(m, start, len);
        at += len + (nul ? 1 : 0);
    }
    return m;
}

void dispatch(NETW_MSG *m) {
    N_STR *raw = make_str_from_msg(m);
    NETWORK *none = nullptr;
    if (raw) dispatch_server_message(&none, nullptr, 1, raw, 1.0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_scratch();
    client_config_init_defaults(&g_client_config);
    if (!al_init() || !al_init_primitives_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_bmp = al_create_bitmap(64, 64);
    if (!g_bmp) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int which = data[0] & 3, grid = data[1];
    dispatch_reset();
    const int types[4] = {MSG_QUEST_TARGET_SYNC, MSG_LANDMARK_LIST, MSG_MAP_VIEW, MSG_MAP_VIEW};
    NETW_MSG *m = build(types[which], data + 2, size - 2);
    if (!m) return 0;
    if (which == 0) {
        Compass c;
        compass_init(&c, nullptr, 64, 64);
        compass_bind(&c);
        dispatch(m);
        compass_bind(nullptr);
        if (c.target_count < 0 || c.target_count > COMPASS_TARGETS_MAX) abort();
        compass_set_local(&c, c.target_count ? c.targets[0].map_id : "", 1.5f, 2.5f);
        al_set_target_bitmap(g_bmp);
        compass_paint(&c);
    } else {
        dispatch(m);
        for (int i = 0; i < landmark_catalogue_count(); i++)
            if (!landmark_catalogue_get(i) || strlen(landmark_catalogue_get(i)->slug) > MAP_DATA_TEXT_MAX) abort();
    }
    delete_msg(&m);
    if (which == 3 && map_view_cache_count() > 0) {
        Minimap mm;
        minimap_init(&mm);
        minimap_set_meta(&mm, 1 + (grid & 15), 1 + (grid >> 4), -(grid & 7), grid >> 5);
        minimap_mark_explored(&mm, 0, 0);
        WorldMap wm;
        world_map_init(&wm, nullptr, &mm);
        WorldMapLayout l;
        const char *ids[] = {"", "m", "world_valdor"};
        for (const char *id : ids) {
            const ClientMapView *v = map_view_cache_get(id);
            if (!v) continue;
            if ((long long)v->sub_w * v->sub_h > MAP_VIEW_CELLS_MAX) abort();
            if (world_map_compute_layout(&wm, 640, 480, &l)) world_map_build_terrain(&wm, v, &l, 640, 480);
        }
        world_map_destroy(&wm);
        minimap_destroy(&mm);
    }
    map_view_cache_clear();
    landmark_catalogue_shutdown();
    return 0;
}
