/* Asset synchronisation: the session's index of the server manifest (by
 * path and by directory), the start-up download of every file the game
 * needs before play (compared by SHA-256 with the cache and the packaged
 * tree, requested in a bounded window under a rate cap, whole directories
 * by one prefix request where that costs little extra), and the on-demand
 * fetch of later misses through a fixed ring. Main thread only; the
 * progress picture is drawn through a hook the loading screen installs, so
 * this module needs no display. */
#ifndef VASKORO_CLIENT_ASSET_SYNC_H
#define VASKORO_CLIENT_ASSET_SYNC_H

#include <stdint.h>

#include "asset_manifest.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"

struct ALLEGRO_FONT;

/* Index sizes (buckets). */
#define SESSION_MANIFEST_PATH_BUCKETS 32768
#define SESSION_MANIFEST_DIR_BUCKETS 8192
#define SESSION_MANIFEST_DIR_MAX 512
/* The lazy-fetch ring: one slot stays empty, so it holds 8191 requests. */
#define LAZY_QUEUE_SIZE 8192
#define LAZY_PREFIX_MAX 256
#define LAZY_UNKNOWN_SAMPLES 12
#define LAZY_UNKNOWN_SAMPLE_LEN 256
/* Time slices: the blocking drain's step, its rest when idle, its redraw
 * period (seconds); the pump's longest single wait (microseconds). */
#define ASSET_SYNC_DRAIN_STEP_S 0.05
#define ASSET_SYNC_DRAIN_REST_S 0.01
#define ASSET_SYNC_REDRAW_S 0.1
#define ASSET_SYNC_PUMP_US 2000
/* Required paths still missing that a give-up names one by one. */
#define ASSET_SYNC_MISSING_LOG_MAX 32

typedef enum AssetSyncPhase {
    ASSET_SYNC_IDLE = 0,
    ASSET_SYNC_RUNNING = 1,
    ASSET_SYNC_DONE = 2,
    ASSET_SYNC_FAILED = 3
} AssetSyncPhase;

typedef struct AssetSync {
    AssetSyncPhase phase;
    NETWORK *netw;
    LIST *required;       /* AssetEntry, not owned */
    LIST *to_download;    /* AssetEntry, not owned, manifest order */
    HASH_TABLE *want;     /* path -> entry */
    HASH_TABLE *batch_dirs;
    HASH_TABLE *batched_sent;
    LIST_NODE *node;      /* next entry of to_download to request */
    int synced;
    int download_count;
    int cached;
    int packaged;
    int prefix_requests;
    int prefix_files;
    int stalls;
    double rate_window_start;
    int sent_this_second;
    double last_arrival;
    int resent;           /* requests sent again after they expired unanswered */
    int max_in_flight;    /* highest in-flight count seen after a send */
    int max_sent_per_window;
} AssetSync;

typedef struct LazyRequest {
    const AssetEntry *entry; /* or NULL for a directory */
    char prefix[LAZY_PREFIX_MAX];
} LazyRequest;

extern AssetSync g_asset_sync;
extern LIST *g_session_manifest;
extern HASH_TABLE *g_manifest_by_path;
extern HASH_TABLE *g_manifest_dirs;
extern LazyRequest g_lazy_queue[LAZY_QUEUE_SIZE];
extern int g_lazy_qhead, g_lazy_qtail;
extern long g_lazy_fetch_requests, g_lazy_fetch_batched, g_lazy_qdropped, g_lazy_fetch_unknown;
extern char g_lazy_unknown_sample[LAZY_UNKNOWN_SAMPLES][LAZY_UNKNOWN_SAMPLE_LEN];
extern int g_lazy_unknown_samples;

/* Draws one progress frame and shows it (label, done, total as the loading
 * screen takes them). */
typedef void (*AssetSyncDrawFn)(struct ALLEGRO_FONT *font, int w, int h, const char *label, int done, int total);
/* Installs the progress drawing (NULL: none). Cannot fail. */
void asset_sync_set_draw_hook(AssetSyncDrawFn fn);
/* Seconds on the clock the synchronisation and the lazy drain run by (NULL:
 * the monotonic clock). Tests drive it. */
typedef double (*AssetSyncClockFn)(void);
void asset_sync_set_clock(AssetSyncClockFn fn);

/* TRUE when a manifest path must be present before play. */
int asset_sync_is_required(const char *path);

/* Takes ownership of manifest (an earlier one is destroyed), rebuilds both
 * indexes, drops entries whose path the asset-path check refuses (one log
 * line), installs the resolver's probe and the fetch's digest lookup. File
 * requests queued for the lazy fetch are queued again from the new
 * manifest (those it lacks are dropped), directory requests kept.
 * Returns the directories indexed; 0 for NULL or when no index can be made. */
int session_manifest_index(LIST *manifest);
/* The manifest's digest of path, or NULL (no index, unknown path). */
const char *session_manifest_sha_of(const char *path);
/* 1 for NULL, without an index, or when the index lists path; else 0. */
int session_manifest_may_have(const char *path);
/* Destroy callback of a directory's entry list. */
void manifest_dir_list_free(void *list);
/* Frees the indexes and the manifest, clears the hooks they installed and
 * empties the lazy queue and its counters. Cannot fail. */
void session_manifest_shutdown(void);

/* Starts the synchronisation against the indexed manifest (manifest NULL:
 * the session's). 0 when running or nothing to do (phase DONE), -1 (logged)
 * on failure (phase FAILED). A stale cache copy of a file whose packaged
 * copy matches is deleted with its state record. */
int asset_sync_begin(NETWORK *netw, LIST *manifest, struct ALLEGRO_FONT *font, int w, int h);
/* Runs for about budget seconds: sends within the window and rate, pumps
 * replies, notes stalls (re-sending what expired) and gives up after
 * asset_sync_max_stalls of them, forgetting every request in flight. Does
 * nothing unless running. */
void asset_sync_step(double budget);
/* Counts one data message that another loop's drain handled. */
void asset_sync_note_arrival(void);
/* Runs the synchronisation to its end with the progress picture, reports
 * and frees it (phase IDLE). Returns synced; *out_cached and *out_packaged
 * (may be NULL) get their counts. */
int sync_drain_blocking(struct ALLEGRO_FONT *font, int w, int h, int *out_cached, int *out_packaged);

/* The connection the lazy fetch sends on (NULL: none, misses are ignored). */
void lazy_fetch_set_connection(NETWORK *netw);
/* The resolver's miss hook: queues a file or directory request, or counts a
 * miss the manifest does not list. */
void asset_resolve_miss(const char *path);
/* Sends queued requests within asset_lazy_max_req_per_sec and the window,
 * expiring overdue ones first. */
void lazy_fetch_drain(void);
/* Requests waiting in the ring. */
int lazy_fetch_queued(void);

#endif
