/* The world-ready gate: after entering the world, a jump of more than 10
 * tiles or losing the player's chunk, the loading screen stays over the
 * frame until the world under the player is there. A plain "Loading
 * area..." gate waits for the player's chunk only; a camera-snapping gate
 * ("Entering world...", "Traveling...") also waits for the 3 x 3 block
 * around it and for the asset downloads to stay quiet, bounded by a
 * deadline, then centres the camera on the player. The gate's state is the
 * dispatch's globals (server_dispatch.h). Headless; main thread only. */
#ifndef VASKORO_CLIENT_WORLD_WORLD_READY_H
#define VASKORO_CLIENT_WORLD_WORLD_READY_H

#include <stdint.h>

/* A jump of more than this many tiles between two frames is a travel. */
#define WORLD_TRAVEL_TILES 10.0f

/* 1 while fetched assets wait to settle before the sprite caches reload. */
extern int g_asset_retry_pending;

/* Opens the gate with label (cut to 95 bytes; NULL: empty) and the
 * camera-snap flag; clears the deadline and the quiet period and takes the
 * current asset-arrival sequence as seen. Cannot fail. */
void world_loading_begin(const char *label, int snap_cam);

/* Forgets the previous frame's player position (world entry, map switch). */
void world_travel_reset(void);
/* Travel detection, once per frame: a local player (has_local) more than
 * 10 tiles from where it was the frame before opens a "Traveling..." gate
 * with camera snap. 1 when it did. */
int world_travel_check(int has_local, float wx, float wy);

/* Whether chunk (cx, cy) is present and loaded; ctx as given. */
typedef int (*WorldChunkLoadedFn)(int cx, int cy, void *ctx);
/* The chunk cache's answer (ctx not read). */
int world_ready_chunk_cached(int cx, int cy, void *ctx);

/* What the gate looks at in one frame. */
typedef struct WorldReadyProbe {
    int has_local;             /* a local entity exists */
    float wx, wy;              /* its world position */
    WorldChunkLoadedFn loaded; /* NULL: world_ready_chunk_cached */
    void *loaded_ctx;
    int fetches_in_flight;     /* asset fetches sent and not answered */
    int fetches_queued;        /* lazy fetches waiting to be sent */
    uint64_t arrival_seq;      /* asset arrivals so far */
    int retry_pending;         /* a sprite reload waits for assets to settle */
    int settle_ms;             /* quiet time needed (world_ready_settle_ms) */
    double timeout_sec;        /* bound on a snapping gate (world_ready_timeout_sec) */
    const char *map_id;        /* for the log line; NULL reads "" */
    /* The map's chunk grid: chunks outside it never come and count as
     * present. grid_w < 1: no grid known, every chunk must come. */
    int origin_cx, origin_cy, grid_w, grid_h;
} WorldReadyProbe;

/* Outcomes of one gate step. */
enum {
    WORLD_GATE_CLOSED = 0, /* nothing shown */
    WORLD_GATE_OPEN = 1,   /* the loading label stays over the frame */
    WORLD_GATE_PASSED = 2  /* a snapping gate passed now: centre the camera and follow */
};

/* One frame of the gate at time now (seconds), on the dispatch's globals:
 * opens "Loading area..." when the player's chunk is missing, keeps an
 * open gate open or closes it as the rules say, logging "world ready ..."
 * (INFO) on a snapping pass and the time-out line (NOTICE) once when the
 * deadline passes first. Returns a WORLD_GATE_ value. NULL probe: the
 * gate's state is left alone and its current state returned. */
int world_ready_gate_step(const WorldReadyProbe *probe, double now);

/* Sprite reload after asset retries, once per frame: a change of
 * generation (asset_resolve_generation) marks g_asset_retry_pending; once
 * it has stayed unchanged for settle_ms the flag clears and 1 is returned
 * (the caller reloads the sprite caches, logged here). settle_ms <= 0
 * disables it (always 0). */
int world_asset_retry_settled(int generation, int settle_ms, double now);
/* Forgets the remembered generation and clears the flag. */
void world_asset_retry_reset(void);

#endif
