/* Asset fetch and cache state: requests for single files and directory
 * prefixes, the table of files in flight with their expected SHA-256 and
 * deadline, the handling of a received file (checked path, decompressed,
 * verified, then stored whole), a pump that waits for one message while
 * answering heartbeats and setting other messages aside in order, and the
 * record "cache/.asset_state" of which cached file has which digest. Main
 * thread only. */
#ifndef VASKORO_CLIENT_ASSET_FETCH_H
#define VASKORO_CLIENT_ASSET_FETCH_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

/* The download cache and its state file, relative to the working directory. */
#define ASSET_FETCH_CACHE_DIR "cache"
#define ASSET_FETCH_STATE_FILE "cache/.asset_state"

/* One file in flight. */
typedef struct PendingAsset {
    char sha256[65];     /* expected lower-case hex digest */
    int have_sha;        /* 1 when a digest was given */
    int64_t deadline_ms; /* on the fetch clock; dropped once reached */
} PendingAsset;

/* The manifest's digest for a path, or NULL when the manifest does not list
 * it (the session manifest's lookup; also what pruning compares with). */
typedef const char *(*AssetShaOfFn)(const char *path, void *ctx);
/* Milliseconds on a monotonic clock (tests inject their own). */
typedef int64_t (*AssetFetchClockFn)(void *ctx);
/* Writes the lower-case hex SHA-256 of len bytes and a NUL into out_hex (65
 * bytes): TRUE, or FALSE when it cannot be computed. */
typedef int (*AssetDigestFn)(const void *data, size_t len, char *out_hex);

/* Makes the in-flight table and the deferred list when absent and empties
 * the table (requests of an earlier connection are void). TRUE; FALSE
 * (logged) when they cannot be made. */
int asset_fetch_init(void);

/* Saves the cache state when dirty, frees every table and deferred message;
 * the clock, digest and lookup hooks go back to their defaults. Cannot fail. */
void asset_fetch_destroy(void);

/* Files in flight; messages set aside. */
int asset_fetch_in_flight(void);
int asset_fetch_deferred_count(void);

/* Installs the lookup that lists what the server may send (NULL clears it):
 * a data message is accepted only for a file in flight or listed here. */
void asset_fetch_set_manifest_lookup(AssetShaOfFn sha_of, void *ctx);
/* Replaces the clock (NULL: CLOCK_MONOTONIC). Cannot fail. */
void asset_fetch_set_clock(AssetFetchClockFn fn, void *ctx);
/* Replaces the digest of received bytes (NULL: SHA-256 through OpenSSL). */
void asset_fetch_set_digest(AssetDigestFn fn);

/* Tracks path as in flight without sending (a prefix request will bring
 * it), due within asset_sync_timeout_ms. 1 when newly tracked; 0 when
 * already in flight, for a NULL or unsafe path, or on failure (logged). */
int asset_fetch_expect(const char *path, const char *sha);

/* Tracks path and queues MSG_ASSET_REQUEST on netw: 1 when queued. 0 for a
 * NULL connection or path, a file already in flight, or a failure; a
 * request that was not queued is untracked again and its path may reach the
 * resolver's miss hook again. */
int asset_fetch_request(NETWORK *netw, const char *path, const char *sha);

/* Queues MSG_ASSET_REQUEST_PREFIX for prefix (ending in "/"): 1 or 0. Tracks
 * nothing: callers first asset_fetch_expect each file it covers. */
int asset_fetch_request_prefix(NETWORK *netw, const char *prefix);

/* Handles one MSG_ASSET_DATA whose type was already read: 1 when the file
 * was stored; else 0 (logged) and nothing is written. The path must pass the
 * asset-path check and be in flight or listed by the manifest lookup; the
 * (decompressed) bytes must match the expected digest, which the in-flight
 * entry or else the lookup supplies. An older cached copy and its record
 * stay on any failure. */
int asset_fetch_handle_data(NETW_MSG *msg);

/* Drops every request whose deadline has passed (one WARNING each), so its
 * path can be requested and reach the miss hook again. Called by the pump
 * and by the draw tick. Returns how many were dropped. */
int asset_fetch_expire(void);

/* Forgets every file in flight at once (reconnect, or the synchronisation
 * giving up); their paths may reach the miss hook again. Cannot fail. */
void asset_fetch_reset(void);

/* Expires overdue requests, then waits up to timeout_us for one message: 1
 * when it was asset data and stored; 0 when it was a heartbeat (answered
 * before returning), another message (set aside), bad asset data, or
 * unreadable; -1 when nothing arrived in time. 0 for a NULL connection. */
int asset_fetch_pump(NETWORK *netw, size_t timeout_us);

/* The oldest message set aside (the caller owns it), or NULL. */
N_STR *asset_fetch_take_deferred(void);

/* Reads "cache/.asset_state" into the state table (made when absent). Lines
 * without a tab, with a digest that is not 64 characters, or with a path the
 * asset-path check refuses are skipped; a repeated path keeps its last
 * digest. Returns the entries held; 0 when the file is absent. */
int asset_fetch_state_load(void);

/* Writes the state file whole (temporary file and rename) when the table is
 * dirty: TRUE, also when there was nothing to write. FALSE (logged) when the
 * write fails; the table stays dirty. */
int asset_fetch_state_save(void);

/* The recorded digest of path, or NULL. Owned by the table. */
const char *asset_fetch_state_sha(const char *path);

/* Removes from the cache and the state every recorded file that sha_of no
 * longer lists (orphaned) or lists with another digest (stale), counting
 * both into the non-NULL outs; saves at once when a file was removed.
 * Returns the files removed; 0 without a table or sha_of. */
int asset_fetch_state_prune(AssetShaOfFn sha_of, void *ctx, int *out_stale, int *out_orphaned);

/* Deletes the cache copy of path and forgets its recorded digest (saving
 * the state when it changed). 1 when a file or record went, 0 when there was
 * neither or the path is refused by the asset-path check. */
int asset_fetch_cache_remove(const char *path);

/* Empties the cache directory in process, never following a link, and
 * starts an empty, clean state. 1 when everything was removed (or there was
 * no cache), 0 (logged) otherwise. */
int asset_fetch_cache_clear(void);

#endif
