/* Asset synchronisation: manifest index, the start-up download and the
 * on-demand lazy fetch. What flows through: the server's manifest in, file
 * and prefix requests out through the asset fetch, data messages back into
 * the cache; the resolver's misses into the lazy ring. */
#include "asset_sync.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "asset_fetch.h"
#include "asset_root.h"
#include "asset_path.h"
#include "asset_resolve.h"
#include "client_config.h"
#include "vaskoro/n_log.h"

// Compares the server's manifest with the cache and the package, downloads the required files that
// neither holds, and later fetches files or directories the resolver misses. asset_sync_begin
// indexes the manifest and builds the download list, asset_sync_step sends requests and pumps
// replies while the phase is RUNNING, and sync_drain_blocking repeats that step and then frees the
// working tables. Misses take another path: miss_hook queues them in a ring that lazy_fetch_drain
// empties under its own rate limit. The index, the lists and the ring borrow AssetEntry pointers
// from g_session_manifest, so that manifest must outlive what they hold.
AssetSync g_asset_sync;
// Owns the entries; session_manifest_index destroys it when a different manifest arrives,
// session_manifest_shutdown at the end.
LIST *g_session_manifest = nullptr;
HASH_TABLE *g_manifest_by_path = nullptr;
// Directory without trailing slash to a LIST of the entries directly in it. With only
// "players/man/a.json" in the manifest, "players/man" is a key and "players" is not.
HASH_TABLE *g_manifest_dirs = nullptr;
LazyRequest g_lazy_queue[LAZY_QUEUE_SIZE];
// Requests are taken at the head and added at the tail; equal indices mean an empty ring.
int g_lazy_qhead = 0, g_lazy_qtail = 0;
long g_lazy_fetch_requests = 0, g_lazy_fetch_batched = 0, g_lazy_qdropped = 0, g_lazy_fetch_unknown = 0;
char g_lazy_unknown_sample[LAZY_UNKNOWN_SAMPLES][LAZY_UNKNOWN_SAMPLE_LEN];
int g_lazy_unknown_samples = 0;

namespace {

// A path that starts with prefix is required, or, with json_only set, required only if it also
// ends in ".json".
struct RequiredRule {
    const char *prefix;
    int json_only;
};

/* The first matching row decides. */
const RequiredRule REQUIRED_RULES[] = {
    {"players/man/", 0}, {"clothes/man/base-cloth/", 0}, {"players/", 1}, {"tiles/", 0}, {"weapons/", 1},
    {"clothes/", 1},     {"potions/", 1},                {"scrolls/", 1}, {"spells/", 1}, {"quests/", 1},
    {"recipes/", 1},     {"npcs/", 1},                   {"enemies/", 1}, {"skills/", 1}, {"particles/", 1},
    {"stats/", 1},       {"ammo/", 1},                   {"items/", 1},   {"objects/", 1}, {"musics/", 1},
    {"sounds/default_", 0}, {"maps/", 1},
};

// Per-directory totals used by asset_sync_begin to decide whether one prefix request is worth more
// than single file requests.
struct DirTally {
    int wanted = 0;
    // Size of the files a prefix request would bring although they are not on the download list.
    int64_t extra_bytes = 0;
    // Set once the directory is in batch_dirs, so its other files do not add it again.
    int emitted = 0;
};

AssetSyncDrawFn g_draw = nullptr;
AssetSyncClockFn g_clock = nullptr;
NETWORK *g_lazy_netw = nullptr;
// The lazy fetch counts its sends in a one-second window of its own, apart from the one in
// g_asset_sync.
double s_window_start = 0;
int s_sent_this_second = 0;

// Uses the monotonic clock, so setting the system time cannot stretch or cut a rate window or a
// stall timeout.
double mono_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double now_s() { return g_clock ? g_clock() : mono_now(); }

void draw(struct ALLEGRO_FONT *font, int w, int h, const char *label, int done, int total) {
    if (g_draw) g_draw(font, w, h, label, done, total);
}

// This and probe_cb fit the index lookups to the callback signatures of the fetch and the
// resolver; the context is not used.
const char *sha_of_cb(const char *path, void *) { return session_manifest_sha_of(path); }
int probe_cb(const char *path, void *) { return session_manifest_may_have(path); }

/* The directory part of path (up to its last '/'), "" when it has none or
 * it is too long to index. */
std::string dir_of(const char *path) {
    // "players/man/a.json" gives "players/man"; "a.json" gives "", which callers take as "request
    // this file singly".
    const char *slash = strrchr(path, '/');
    if (!slash || slash - path >= SESSION_MANIFEST_DIR_MAX) return std::string();
    return std::string(path, (size_t)(slash - path));
}

/* TRUE when the cache already holds the manifest's version of e (a download
 * of this run stored it and recorded its digest). */
bool arrived(const AssetEntry *e) {
    const char *rec = asset_fetch_state_sha(e->path);
    // The digest is compared, not just the record's presence, so a record of another version of
    // the file does not count as arrived.
    return rec && strcmp(rec, e->sha256) == 0;
}

// True only when the file under root hashes to the manifest's digest. A path too long for the
// buffer, a file that is absent and a failed hash all count as no match, which leads to a download
// rather than to use of an unchecked copy.
bool file_matches(const char *root, const AssetEntry *e) {
    char path[ASSET_PATH_MAX + 64];
    char hex[MANIFEST_SHA256_HEX_SIZE];
    if (snprintf(path, sizeof path, "%s/%s", root, e->path) >= (int)sizeof path) return false;
    if (access(path, F_OK) != 0) return false;
    return manifest_compute_sha256(path, hex, sizeof hex) && strcmp(hex, e->sha256) == 0;
}

// Frees the working tables of a run but no entries, which belong to the manifest. The node cursor
// is cleared because it points into to_download.
void free_sync_tables() {
    AssetSync &s = g_asset_sync;
    if (s.batched_sent) destroy_ht(&s.batched_sent);
    if (s.batch_dirs) destroy_ht(&s.batch_dirs);
    if (s.want) destroy_ht(&s.want);
    if (s.to_download) list_destroy(&s.to_download);
    if (s.required) list_destroy(&s.required);
    s.node = nullptr;
}

/* Sends every file of dir still to download with one prefix request; the
 * number of files it newly covers (0: nothing sent). */
int request_dir(NETWORK *netw, const std::string &dir, HASH_TABLE *only) {
    void *p = nullptr;
    if (!g_manifest_dirs || !ht_get_ptr(g_manifest_dirs, dir.c_str(), &p)) return 0;
    int count = 0;
    list_foreach(n, static_cast<LIST *>(p)) {
        const AssetEntry *e = static_cast<const AssetEntry *>(n->ptr);
        void *w = nullptr;
        if (only && !ht_get_ptr(only, e->path, &w)) continue;
        if (only && arrived(e)) continue;
        // Adds up what the fetch newly expects; if that stays 0, no prefix request goes out and
        // the caller can fall back to a single file.
        count += asset_fetch_expect(e->path, e->sha256);
    }
    // The slash keeps the prefix to this directory: "players/man" alone would also be the start of
    // "players/manor/a.json".
    std::string prefix = dir + "/";
    if (count > 0 && asset_fetch_request_prefix(netw, prefix.c_str())) return count;
    return 0;
}

/* Logs the required files the give-up leaves missing. */
void log_missing() {
    AssetSync &s = g_asset_sync;
    if (!s.to_download) return;
    int missing = 0;
    list_foreach(n, s.to_download) {
        const AssetEntry *e = static_cast<const AssetEntry *>(n->ptr);
        if (arrived(e)) continue;
        if (missing < ASSET_SYNC_MISSING_LOG_MAX) n_log(LOG_ERR, "Asset sync: still missing '%s'", e->path);
        missing++;
    }
    if (missing > ASSET_SYNC_MISSING_LOG_MAX)
        n_log(LOG_ERR, "Asset sync: ... and %d more required file(s) missing", missing - ASSET_SYNC_MISSING_LOG_MAX);
}

/* Requests expired: walk the list again from the first entry; what arrived
 * or is still in flight is skipped. */
int g_rewinds = 0;

// Restarts the cursor and forgets which directories were asked. Without emptying batched_sent,
// asset_sync_step would pass over every file of a directory whose reply was lost, and those files
// would never be asked for again.
void rewind_for_resend() {
    AssetSync &s = g_asset_sync;
    g_rewinds++;
    s.node = s.to_download ? s.to_download->start : nullptr;
    if (s.batched_sent) empty_ht(s.batched_sent);
}

} // namespace

// Null turns drawing off; the synchronisation itself does not depend on it.
void asset_sync_set_draw_hook(AssetSyncDrawFn fn) { g_draw = fn; }
// Null goes back to the monotonic clock. Stored window starts and arrival times are compared with
// later readings, so change the clock between runs, not during one.
void asset_sync_set_clock(AssetSyncClockFn fn) { g_clock = fn; }

// Row order matters: "players/man/a.png" is required by the first row, while "players/orc/a.png"
// stops at "players/", which takes only JSON, and is not. Specific prefixes must therefore stay
// above the general ones that contain them.
int asset_sync_is_required(const char *path) {
    if (!path) return FALSE;
    size_t len = strlen(path);
    for (const RequiredRule &r : REQUIRED_RULES) {
        size_t pl = strlen(r.prefix);
        if (strncmp(path, r.prefix, pl) != 0) continue;
        if (!r.json_only) return TRUE;
        // The length test keeps path + len - 5 inside the string and asks for at least one
        // character before ".json".
        return len >= 6 && strcmp(path + len - 5, ".json") == 0;
    }
    return FALSE;
}

/* ------------------------------------------------------------------ */
/* the session manifest index                                          */

void manifest_dir_list_free(void *list) {
    LIST *l = static_cast<LIST *>(list);
    if (l) list_destroy(&l);
}

const char *session_manifest_sha_of(const char *path) {
    void *p = nullptr;
    if (!path || !g_manifest_by_path || !ht_get_ptr(g_manifest_by_path, path, &p)) return nullptr;
    return static_cast<const AssetEntry *>(p)->sha256;
}

// Without an index nothing can be ruled out, so the answer is 1; only a loaded index that lacks
// the path gives 0.
int session_manifest_may_have(const char *path) {
    void *p = nullptr;
    if (!path || !g_manifest_by_path) return 1;
    return ht_get_ptr(g_manifest_by_path, path, &p) ? 1 : 0;
}

namespace {
int index_manifest(LIST *manifest);
bool lazy_push(const AssetEntry *e, const char *prefix);
} // namespace

int session_manifest_index(LIST *manifest) {
    /* a login again (after the link dropped) brings a new manifest, and the
     * queued file requests point into the old one about to be freed: their
     * paths are kept and each is queued again from the new manifest, or
     * dropped when the new one lacks it */
    std::vector<std::string> held_files, held_dirs;
    // Indexing the same list again only rebuilds the tables; it must not be destroyed here, and
    // the queued pointers into it stay valid.
    const bool replacing = g_session_manifest && g_session_manifest != manifest;
    if (replacing) {
        for (int i = g_lazy_qhead; i != g_lazy_qtail; i = (i + 1) % LAZY_QUEUE_SIZE) {
            // Paths are copied into strings because the entries they sit in are freed by
            // manifest_destroy below.
            if (g_lazy_queue[i].entry) held_files.emplace_back(g_lazy_queue[i].entry->path);
            else held_dirs.emplace_back(g_lazy_queue[i].prefix);
        }
        // The ring is emptied before the old manifest goes, so no slot keeps a pointer into it.
        // The requeueing below cannot overflow, as it adds at most as many requests as were taken
        // out.
        g_lazy_qhead = g_lazy_qtail = 0;
        manifest_destroy(&g_session_manifest);
    }
    const int dirs = index_manifest(manifest);
    for (const std::string &path : held_files) {
        void *p = nullptr;
        if (g_manifest_by_path && ht_get_ptr(g_manifest_by_path, path.c_str(), &p))
            lazy_push(static_cast<const AssetEntry *>(p), "");
    }
    // Prefixes need no lookup here: request_dir sends nothing for a directory the new index lacks.
    for (const std::string &prefix : held_dirs) lazy_push(nullptr, prefix.c_str());
    return dirs;
}

namespace {

/* Indexes manifest as the session's (the previous one already gone):
 * returns the directories indexed. */
int index_manifest(LIST *manifest) {
    g_session_manifest = manifest;
    if (g_manifest_by_path) destroy_ht(&g_manifest_by_path);
    if (g_manifest_dirs) destroy_ht(&g_manifest_dirs);
    // A null manifest leaves no index behind, so session_manifest_may_have answers 1 for every
    // path again.
    if (!manifest) return 0;
    g_manifest_by_path = new_ht(SESSION_MANIFEST_PATH_BUCKETS);
    g_manifest_dirs = new_ht(SESSION_MANIFEST_DIR_BUCKETS);
    // The path table is essential, but the directory table is not: without it the loop below skips
    // the grouping and files are still found by path.
    if (!g_manifest_by_path) return 0;
    int dirs = 0, refused = 0;
    list_foreach(n, manifest) {
        AssetEntry *e = static_cast<AssetEntry *>(n->ptr);
        /* paths come from the server: one it could not safely name is never
         * hashed, requested or resolved */
        if (!e || !asset_path_is_safe(e->path)) {
            refused++;
            free_asset_entry(remove_list_node(manifest, n, void));
            continue;
        }
        // No destructor is given, since the manifest keeps ownership of the entry.
        ht_put_ptr(g_manifest_by_path, e->path, e, nullptr, nullptr);
        std::string dir = dir_of(e->path);
        if (dir.empty() || !g_manifest_dirs) continue;
        void *p = nullptr;
        if (!ht_get_ptr(g_manifest_dirs, dir.c_str(), &p)) {
            LIST *l = new_generic_list(0);
            // Once stored, the list belongs to the table and is freed through
            // manifest_dir_list_free; if storing fails it is destroyed here, and only the
            // directory grouping of this entry is lost.
            if (!l || !ht_put_ptr(g_manifest_dirs, dir.c_str(), l, manifest_dir_list_free, nullptr)) {
                if (l) list_destroy(&l);
                continue;
            }
            p = l;
            dirs++;
        }
        list_push(static_cast<LIST *>(p), e, nullptr);
    }
    if (refused) n_log(LOG_ERR, "asset index: %d manifest entr%s with an unsafe path dropped", refused,
                       refused == 1 ? "y" : "ies");
    asset_resolve_set_manifest_probe(probe_cb, nullptr);
    asset_fetch_set_manifest_lookup(sha_of_cb, nullptr);
    n_log(LOG_INFO, "asset index: %zu manifest entries retained for lazy fetch (%d directories indexed)",
          (size_t)manifest->nb_items, dirs);
    return dirs;
}

} // namespace

// The index goes before the manifest whose entries it points to. The miss hook is not removed
// here, but with g_lazy_netw null asset_resolve_miss returns at once.
void session_manifest_shutdown(void) {
    free_sync_tables();
    memset(&g_asset_sync, 0, sizeof g_asset_sync);
    if (g_manifest_by_path) destroy_ht(&g_manifest_by_path);
    if (g_manifest_dirs) destroy_ht(&g_manifest_dirs);
    if (g_session_manifest) manifest_destroy(&g_session_manifest);
    asset_resolve_set_manifest_probe(nullptr, nullptr);
    asset_fetch_set_manifest_lookup(nullptr, nullptr);
    g_lazy_qhead = g_lazy_qtail = 0;
    g_lazy_fetch_requests = g_lazy_fetch_batched = g_lazy_qdropped = g_lazy_fetch_unknown = 0;
    g_lazy_unknown_samples = 0;
    g_lazy_netw = nullptr;
    s_window_start = 0;
    s_sent_this_second = 0;
}

/* ------------------------------------------------------------------ */
/* the start-up synchronisation                                        */

int asset_sync_begin(NETWORK *netw, LIST *manifest, struct ALLEGRO_FONT *font, int w, int h) {
    free_sync_tables();
    memset(&g_asset_sync, 0, sizeof g_asset_sync);
    AssetSync &s = g_asset_sync;
    s.netw = netw;
    // Set first, so an early return leaves FAILED; the successful paths overwrite it.
    s.phase = ASSET_SYNC_FAILED;
    if (manifest && manifest != g_session_manifest) session_manifest_index(manifest);
    // Continues with the indexed list, from which unsafe paths are already gone. A null argument
    // therefore reuses the manifest of the session.
    manifest = g_session_manifest;
    draw(font, w, h, "Checking asset cache...", 0, 0);
    s.required = new_generic_list(0);
    s.to_download = new_generic_list(0);
    if (!manifest || !s.required || !s.to_download) {
        n_log(LOG_ERR, "Failed to allocate the required-asset list");
        free_sync_tables();
        return -1;
    }
    list_foreach(n, manifest) {
        AssetEntry *e = static_cast<AssetEntry *>(n->ptr);
        if (asset_sync_is_required(e->path)) list_push(s.required, e, nullptr);
    }
    n_log(LOG_INFO, "Asset sync: %zu required files (from %zu total in manifest)", (size_t)s.required->nb_items,
          (size_t)manifest->nb_items);
    double t0 = now_s();
    list_foreach(n, s.required) {
        AssetEntry *e = static_cast<AssetEntry *>(n->ptr);
        if (file_matches(ASSET_FETCH_CACHE_DIR, e)) {
            s.cached++;
            continue;
        }
        /* the cache's copy is gone or changed: it goes, and its record with
         * it. The resolver prefers the cache, so a stale copy would be used
         * instead of a good packaged one, and a record would make the run
         * skip the file as arrived. */
        asset_fetch_cache_remove(e->path);
        if (file_matches(asset_root_package_dir(), e)) s.packaged++;
        else list_push(s.to_download, e, nullptr);
    }
    s.download_count = (int)s.to_download->nb_items;
    n_log(LOG_INFO, "Asset sync: %d already cached, %d valid in package, %d to download (cache sweep %.2f s)",
          s.cached, s.packaged, s.download_count, now_s() - t0);
    // Nothing to fetch: the phase goes straight to DONE, and a following sync_drain_blocking skips
    // its loop.
    if (s.download_count == 0) {
        list_destroy(&s.to_download);
        list_destroy(&s.required);
        s.phase = ASSET_SYNC_DONE;
        return 0;
    }
    const int budget = g_client_config.asset_sync_prefix_max_overfetch_bytes;
    // A negative budget turns directory requests off. Zero still allows them, but only for
    // directories whose other files add no bytes.
    if (budget >= 0) {
        s.want = new_ht(8192);
        s.batch_dirs = new_ht(4096);
        if (s.want && s.batch_dirs) {
            list_foreach(n, s.to_download) {
                AssetEntry *e = static_cast<AssetEntry *>(n->ptr);
                ht_put_ptr(s.want, e->path, e, nullptr, nullptr);
            }
            std::unordered_map<std::string, DirTally> tally;
            // Walks the whole manifest, not just the download list, because the unwanted
            // neighbours are what a prefix request would fetch for nothing.
            list_foreach(n, manifest) {
                const AssetEntry *e = static_cast<const AssetEntry *>(n->ptr);
                std::string dir = dir_of(e->path);
                if (dir.empty()) continue;
                void *p = nullptr;
                DirTally &t = tally[dir];
                if (ht_get_ptr(s.want, e->path, &p)) t.wanted++;
                else t.extra_bytes += e->size_bytes;
            }
            list_foreach(n, s.to_download) {
                const AssetEntry *e = static_cast<const AssetEntry *>(n->ptr);
                std::string dir = dir_of(e->path);
                if (dir.empty()) continue;
                DirTally &t = tally[dir];
                // A directory is batched when at least two of its files are wanted and the rest
                // fit the budget. With a budget of 10000, three wanted files beside 8000 unwanted
                // bytes make one request; with 12000 unwanted bytes they are asked for singly.
                if (t.emitted || t.wanted <= 1 || t.extra_bytes > budget) continue;
                t.emitted = 1;
                ht_put_int(s.batch_dirs, dir.c_str(), 1);
            }
        }
    }
    s.batched_sent = new_ht(4096);
    g_rewinds = 0;
    s.node = s.to_download->start;
    // The stall clock starts now, so the first timeout is measured from the start of the run.
    s.rate_window_start = s.last_arrival = now_s();
    s.phase = ASSET_SYNC_RUNNING;
    return 0;
}

// Does the same bookkeeping as asset_sync_step when its pump returns 1: the file is counted and
// the stall count starts over.
void asset_sync_note_arrival(void) {
    g_asset_sync.synced++;
    g_asset_sync.stalls = 0;
    g_asset_sync.last_arrival = now_s();
}

// Each pass expires old requests, sends what the limits allow, waits for a reply and then checks
// for stalls. budget is in seconds; zero or less still gives one full pass, with no waiting,
// because the deadline is tested at the end.
void asset_sync_step(double budget) {
    AssetSync &s = g_asset_sync;
    if (s.phase != ASSET_SYNC_RUNNING) return;
    const int window = g_client_config.asset_sync_window;
    const int rate = g_client_config.asset_sync_max_req_per_sec;
    const double timeout = g_client_config.asset_sync_timeout_ms / 1000.0;
    const double deadline = now_s() + (budget > 0 ? budget : 0);
    for (;;) {
        /* what expired unanswered goes out again: only windows without any
         * arrival end the run, not the loss of a few requests */
        if (asset_fetch_expire() > 0) rewind_for_resend();
        double now = now_s();
        if (now - s.rate_window_start >= 1.0) {
            s.sent_this_second = 0;
            s.rate_window_start = now;
        }
        // Both limits must hold: requests in flight below the window, and sends in this second
        // below the rate. A directory request uses up one send however many files it covers.
        while (s.node && asset_fetch_in_flight() < window && s.sent_this_second < rate) {
            const AssetEntry *e = static_cast<const AssetEntry *>(s.node->ptr);
            // The cursor moves before any of the continues below, so a skipped entry cannot hold
            // up the loop.
            s.node = s.node->next;
            if (arrived(e)) continue;
            std::string dir = dir_of(e->path);
            HASH_INT_TYPE v = 0;
            bool sent = false;
            if (!dir.empty() && s.batch_dirs && ht_get_int(s.batch_dirs, dir.c_str(), &v)) {
                // An earlier file of this directory already triggered the prefix request, which
                // covers this one too.
                if (s.batched_sent && ht_get_int(s.batched_sent, dir.c_str(), &v)) continue;
                int count = request_dir(s.netw, dir, s.want);
                if (count > 0) {
                    if (s.batched_sent) ht_put_int(s.batched_sent, dir.c_str(), 1);
                    s.prefix_requests++;
                    s.prefix_files += count;
                    sent = true;
                }
            }
            // Reached for files outside a batched directory, and also when the directory request
            // covered nothing new.
            if (!sent && asset_fetch_request(s.netw, e->path, e->sha256)) sent = true;
            if (sent) {
                s.sent_this_second++;
                // After the first rewind every send counts as resent, including first requests for
                // files the cursor had not reached before.
                if (g_rewinds > 0) s.resent++;
                if (asset_fetch_in_flight() > s.max_in_flight) s.max_in_flight = asset_fetch_in_flight();
                if (s.sent_this_second > s.max_sent_per_window) s.max_sent_per_window = s.sent_this_second;
            }
        }
        if (asset_fetch_in_flight() == 0 && !s.node) {
            s.phase = ASSET_SYNC_DONE;
            return;
        }
        double left = deadline - now_s();
        // Waits in microseconds, up to the deadline but no longer than ASSET_SYNC_PUMP_US; 0.002 s
        // left gives at most 2000.
        size_t wait_us = left > 0 ? (size_t)fmin(left * 1e6, (double)ASSET_SYNC_PUMP_US) : 0;
        int before = asset_fetch_in_flight();
        int r = asset_fetch_pump(s.netw, wait_us);
        /* the pump expires overdue requests itself: fewer in flight without
         * an arrival means some went unanswered */
        if (r != 1 && asset_fetch_in_flight() < before) rewind_for_resend();
        now = now_s();
        if (r == 1) {
            s.synced++;
            s.stalls = 0;
            s.last_arrival = now;
        } else if (now - s.last_arrival >= timeout) {
            // Restarting the clock makes each silent window count once. With a timeout of 2000 ms
            // and 3 stalls allowed, the run gives up after about 6 s without an arrival.
            s.last_arrival = now;
            s.stalls++;
            if (s.stalls >= g_client_config.asset_sync_max_stalls) {
                n_log(LOG_ERR, "Asset sync stalled with %d request(s) unanswered — giving up", asset_fetch_in_flight());
                log_missing();
                /* nothing more comes for them: free the lazy fetch to ask again */
                asset_fetch_reset();
                // Giving up also ends in DONE, so DONE means the run is over, not that every
                // required file is present.
                s.phase = ASSET_SYNC_DONE;
                return;
            }
            n_log(LOG_WARNING, "Asset sync: no reply within %d ms (%d/%d), %d still in flight",
                  g_client_config.asset_sync_timeout_ms, s.stalls, g_client_config.asset_sync_max_stalls,
                  asset_fetch_in_flight());
        }
        if (now_s() >= deadline) {
            if (!s.node && asset_fetch_in_flight() == 0) s.phase = ASSET_SYNC_DONE;
            return;
        }
    }
}

// Returns the number of files that arrived, which can exceed download_count when directory
// requests bring extras. The phase is IDLE afterwards and the tables are gone, so another run
// needs asset_sync_begin.
int sync_drain_blocking(struct ALLEGRO_FONT *font, int w, int h, int *out_cached, int *out_packaged) {
    AssetSync &s = g_asset_sync;
    double last_draw = 0;
    while (s.phase == ASSET_SYNC_RUNNING) {
        asset_sync_step(ASSET_SYNC_DRAIN_STEP_S);
        // Nothing may be in flight while work remains, for instance when this second's rate is
        // used up; a short rest then replaces going straight round again.
        if (asset_fetch_in_flight() == 0 && s.phase == ASSET_SYNC_RUNNING) usleep((useconds_t)(ASSET_SYNC_DRAIN_REST_S * 1e6));
        double now = now_s();
        if (now - last_draw > ASSET_SYNC_REDRAW_S) {
            last_draw = now;
            draw(font, w, h, "Downloading assets...", s.synced < s.download_count ? s.synced : s.download_count,
                 s.download_count);
        }
    }
    // Capped so that extra files from directory requests never show as more than the total.
    int shown = s.synced < s.download_count ? s.synced : s.download_count;
    /* the last picture shows where it ended, however short the run was */
    draw(font, w, h, "Downloading assets...", shown, s.download_count);
    n_log(LOG_INFO, "asset_sync_finish: Asset sync complete: %d/%d files downloaded", shown, s.download_count);
    if (s.synced > s.download_count)
        n_log(LOG_INFO,
              "asset_sync_finish: Asset sync: %d extra file(s) arrived from directory requests (within the %d-byte "
              "overfetch budget)",
              s.synced - s.download_count, g_client_config.asset_sync_prefix_max_overfetch_bytes);
    // The total swaps the files covered by prefixes for the prefix requests: 100 files with 60 of
    // them covered by 4 requests make 100 + 4 - 60 = 44.
    if (s.prefix_requests > 0)
        n_log(LOG_INFO,
              "asset_sync_finish: Asset sync: %d file(s) came from %d directory request(s) — %d request(s) total "
              "instead of %d",
              s.prefix_files, s.prefix_requests, s.download_count + s.prefix_requests - s.prefix_files,
              s.download_count);
    if (out_cached) *out_cached = s.cached;
    if (out_packaged) *out_packaged = s.packaged;
    int synced = s.synced;
    free_sync_tables();
    s.phase = ASSET_SYNC_IDLE;
    s.netw = nullptr;
    return synced;
}

/* ------------------------------------------------------------------ */
/* the lazy fetch                                                      */

namespace {

bool lazy_push(const AssetEntry *e, const char *prefix) {
    int next = (g_lazy_qtail + 1) % LAZY_QUEUE_SIZE;
    // One slot stays free so that a full ring differs from an empty one. With a size of 4, head 0
    // and tail 3, next is 0 and the request is dropped with three queued.
    if (next == g_lazy_qhead) {
        g_lazy_qdropped++;
        return false;
    }
    LazyRequest &r = g_lazy_queue[g_lazy_qtail];
    // A null entry marks a directory request, and prefix then holds its name; for a file, prefix
    // is empty.
    r.entry = e;
    snprintf(r.prefix, sizeof r.prefix, "%s", prefix ? prefix : "");
    g_lazy_qtail = next;
    return true;
}

} // namespace

namespace {
void miss_hook(const char *rel, void *) { asset_resolve_miss(rel); }
} // namespace

// Null removes the hook and pauses draining, but leaves the ring as it is, so queued requests go
// out once a connection is set again.
void lazy_fetch_set_connection(NETWORK *netw) {
    g_lazy_netw = netw;
    asset_resolve_set_miss_hook(netw ? miss_hook : nullptr, nullptr);
}

// Adding the size before the modulo keeps a wrapped ring positive: with size 8, head 6 and tail 2
// it gives 4.
int lazy_fetch_queued(void) { return (g_lazy_qtail - g_lazy_qhead + LAZY_QUEUE_SIZE) % LAZY_QUEUE_SIZE; }

// Only queues; nothing is sent from inside a path lookup. A file entry is tried first, then a
// directory, and a path that is neither is counted as unknown.
void asset_resolve_miss(const char *path) {
    if (!path || !path[0] || !g_lazy_netw) return;
    void *p = nullptr;
    if (g_manifest_by_path && ht_get_ptr(g_manifest_by_path, path, &p)) {
        lazy_push(static_cast<const AssetEntry *>(p), "");
        return;
    }
    if (strlen(path) + 1 < 600 && g_manifest_dirs && ht_get_ptr(g_manifest_dirs, path, &p)) {
        if (lazy_push(nullptr, path)) n_log(LOG_DEBUG, "lazy fetch: queued prefix '%s/'", path);
        return;
    }
    g_lazy_fetch_unknown++;
    // Only the first LAZY_UNKNOWN_SAMPLES unknown paths are kept, cut to the sample length; the
    // counter goes on.
    if (g_lazy_unknown_samples < LAZY_UNKNOWN_SAMPLES)
        snprintf(g_lazy_unknown_sample[g_lazy_unknown_samples++], LAZY_UNKNOWN_SAMPLE_LEN, "%s", path);
}

void lazy_fetch_drain(void) {
    if (!g_lazy_netw) return;
    // Runs even when the ring is empty, so overdue requests are expired without new misses.
    asset_fetch_expire();
    if (g_lazy_qhead == g_lazy_qtail) return;
    double now = now_s();
    if (now - s_window_start >= 1.0) {
        s_window_start = now;
        s_sent_this_second = 0;
    }
    // Shares the in-flight window with the start-up run but has its own rate. What does not fit
    // stays queued for a later call.
    while (g_lazy_qhead != g_lazy_qtail && s_sent_this_second < g_client_config.asset_lazy_max_req_per_sec &&
           asset_fetch_in_flight() < g_client_config.asset_sync_window) {
        // Copied out before the head moves on, since the slot is then free for lazy_push to
        // overwrite.
        LazyRequest r = g_lazy_queue[g_lazy_qhead];
        g_lazy_qhead = (g_lazy_qhead + 1) % LAZY_QUEUE_SIZE;
        if (r.entry) {
            if (asset_fetch_request(g_lazy_netw, r.entry->path, r.entry->sha256)) {
                g_lazy_fetch_requests++;
                s_sent_this_second++;
            }
            continue;
        }
        // With no filter, every file of the directory is expected; 0 means nothing was sent, and
        // no part of the rate is used.
        int count = request_dir(g_lazy_netw, r.prefix, nullptr);
        if (count > 0) {
            g_lazy_fetch_requests++;
            g_lazy_fetch_batched += count;
            s_sent_this_second++;
        }
    }
}
