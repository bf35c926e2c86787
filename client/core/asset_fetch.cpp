/* Asset fetch and cache state: what is in flight, what arrives (checked,
 * verified, stored whole), what waits for the game meanwhile, and the
 * record of verified files in "cache/.asset_state". */
#include "core/asset_fetch.h"

#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asset_manifest.h"
#include "asset_path.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "core/client_msg.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_zlib.h"

/* Buckets of the in-flight table and of the cache state table. */
static const size_t ASSET_FETCH_IN_FLIGHT_BUCKETS = 512;
static const size_t ASSET_FETCH_STATE_BUCKETS = 32768;
/* Longest state line kept; the rest of a longer line is dropped. */
static const size_t ASSET_FETCH_STATE_LINE_MAX = 1023;
/* Directories nftw may hold open while clearing the cache. */
static const int ASSET_FETCH_CLEAR_FDS = 16;

static HASH_TABLE *g_in_flight = nullptr;
static int g_in_flight_count = 0;
static LIST *g_deferred = nullptr;
static HASH_TABLE *g_cache_state = nullptr;
static int g_cache_state_dirty = 0;
static AssetShaOfFn g_manifest_lookup = nullptr;
static void *g_manifest_lookup_ctx = nullptr;
static AssetFetchClockFn g_clock = nullptr;
static void *g_clock_ctx = nullptr;
static AssetDigestFn g_digest = nullptr;

/* ------------------------------------------------------------------ */
/* hooks                                                               */

static int64_t monotonic_ms(void *) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static int64_t now_ms(void) { return g_clock ? g_clock(g_clock_ctx) : monotonic_ms(nullptr); }

static int sha256_hex(const void *data, size_t len, char *out_hex) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (EVP_Digest(data, len, md, &md_len, EVP_sha256(), nullptr) != 1 || md_len != 32) return FALSE;
    static const char HEX[] = "0123456789abcdef";
    for (unsigned int i = 0; i < md_len; i++) {
        out_hex[2 * i] = HEX[md[i] >> 4];
        out_hex[2 * i + 1] = HEX[md[i] & 0x0f];
    }
    out_hex[64] = '\0';
    return TRUE;
}

void asset_fetch_set_manifest_lookup(AssetShaOfFn sha_of, void *ctx) {
    g_manifest_lookup = sha_of;
    g_manifest_lookup_ctx = sha_of ? ctx : nullptr;
}

void asset_fetch_set_clock(AssetFetchClockFn fn, void *ctx) {
    g_clock = fn;
    g_clock_ctx = fn ? ctx : nullptr;
}

void asset_fetch_set_digest(AssetDigestFn fn) { g_digest = fn; }

/* ------------------------------------------------------------------ */
/* tables                                                              */

static bool ensure_tables(void) {
    if (!g_in_flight && !(g_in_flight = new_ht(ASSET_FETCH_IN_FLIGHT_BUCKETS))) return false;
    if (!g_deferred && !(g_deferred = new_generic_list(UNLIMITED_LIST_ITEMS))) return false;
    return true;
}

static bool ensure_state(void) {
    return g_cache_state || (g_cache_state = new_ht(ASSET_FETCH_STATE_BUCKETS)) != nullptr;
}

/* Every key of table, copied, so entries can be removed while walking. */
static std::vector<std::string> keys_of(HASH_TABLE *table) {
    std::vector<std::string> keys;
    if (!table) return keys;
    ht_foreach(node, table) keys.emplace_back(node->key);
    return keys;
}

/* Removes key from table when it is there; true when it was. A key never
 * added is a normal case for the callers here (a listed file nobody asked
 * for, a packaged file the cache never held), and the table logs an error
 * for removing what it does not hold: ask first. */
static bool drop_key(HASH_TABLE *table, const char *key) {
    return table && ht_get_node(table, key) && ht_remove(table, key);
}

/* Removes path from the in-flight table; true when it was there. */
static bool untrack(const char *path) {
    if (!drop_key(g_in_flight, path)) return false;
    if (g_in_flight_count > 0) g_in_flight_count--;
    return true;
}

int asset_fetch_init(void) {
    if (!ensure_tables()) {
        n_log(LOG_ERR, "asset_fetch: cannot create the in-flight table");
        return FALSE;
    }
    empty_ht(g_in_flight);
    g_in_flight_count = 0;
    return TRUE;
}

void asset_fetch_destroy(void) {
    if (g_cache_state_dirty) asset_fetch_state_save();
    if (g_cache_state) destroy_ht(&g_cache_state);
    g_cache_state_dirty = 0;
    if (g_in_flight) destroy_ht(&g_in_flight);
    g_in_flight_count = 0;
    if (g_deferred) list_destroy(&g_deferred);
    g_manifest_lookup = nullptr;
    g_manifest_lookup_ctx = nullptr;
    g_clock = nullptr;
    g_clock_ctx = nullptr;
    g_digest = nullptr;
}

int asset_fetch_in_flight(void) { return g_in_flight_count; }

int asset_fetch_deferred_count(void) { return g_deferred ? static_cast<int>(g_deferred->nb_items) : 0; }

/* ------------------------------------------------------------------ */
/* requests                                                            */

static int deadline_after_ms(void) {
    const int t = g_client_config.asset_sync_timeout_ms;
    return t > 0 ? t : CLIENT_CONFIG_DEFAULT_ASSET_SYNC_TIMEOUT_MS;
}

/* 1 tracked, 0 already in flight or failure. */
static int track(const char *path, const char *sha) {
    __n_assert(path, return 0);
    if (!asset_path_is_safe(path)) {
        n_log(LOG_ERR, "asset_fetch: cannot track '%.64s': unsafe path", path);
        return 0;
    }
    if (!ensure_tables()) {
        n_log(LOG_ERR, "asset_fetch: out of memory tracking '%s'", path);
        return 0;
    }
    void *old = nullptr;
    if (ht_get_ptr(g_in_flight, path, &old)) return 0;
    PendingAsset *p = static_cast<PendingAsset *>(calloc(1, sizeof(PendingAsset)));
    if (!p) {
        n_log(LOG_ERR, "asset_fetch: out of memory tracking '%s'", path);
        return 0;
    }
    if (sha && sha[0]) {
        snprintf(p->sha256, sizeof(p->sha256), "%s", sha);
        p->have_sha = 1;
    }
    /* Each request gets a deadline: an unanswered one would otherwise block
     * its path (and a window slot) for the rest of the run. */
    p->deadline_ms = now_ms() + deadline_after_ms();
    if (!ht_put_ptr(g_in_flight, path, p, free, nullptr)) {
        free(p);
        n_log(LOG_ERR, "asset_fetch: cannot track '%s'", path);
        return 0;
    }
    g_in_flight_count++;
    return 1;
}

int asset_fetch_expect(const char *path, const char *sha) { return track(path, sha); }

/* Serialises a client message of type with one string and queues it. */
static bool send_with_string(NETWORK *netw, int type, const char *text) {
    NETW_MSG *msg = nullptr;
    if (!create_msg(&msg)) return false;
    N_STR *str = nullptr;
    if (client_msg_begin(msg, type) && add_strdup_to_msg(msg, text)) str = make_str_from_msg(msg);
    delete_msg(&msg);
    if (!str) return false;
    if (!netw_add_msg(netw, str)) {
        free_nstr(&str);
        return false;
    }
    return true;
}

int asset_fetch_request(NETWORK *netw, const char *path, const char *sha) {
    __n_assert(path, return 0);
    if (!netw) {
        n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "netw", __LINE__, __FILE__);
        asset_resolve_forget_miss(path);
        return 0;
    }
    if (!track(path, sha)) return 0;
    if (!send_with_string(netw, MSG_ASSET_REQUEST, path)) {
        n_log(LOG_ERR, "asset_fetch: cannot send the request for '%s'", path);
        untrack(path);
        asset_resolve_forget_miss(path);
        return 0;
    }
    return 1;
}

int asset_fetch_request_prefix(NETWORK *netw, const char *prefix) {
    __n_assert(netw, return 0);
    __n_assert(prefix, return 0);
    if (!send_with_string(netw, MSG_ASSET_REQUEST_PREFIX, prefix)) {
        n_log(LOG_ERR, "asset_fetch: cannot send the prefix request for '%s'", prefix);
        return 0;
    }
    return 1;
}

int asset_fetch_expire(void) {
    if (!g_in_flight || g_in_flight_count == 0) return 0;
    const int64_t now = now_ms();
    int dropped = 0;
    for (const std::string &path : keys_of(g_in_flight)) {
        void *p = nullptr;
        if (!ht_get_ptr(g_in_flight, path.c_str(), &p) || static_cast<PendingAsset *>(p)->deadline_ms > now) continue;
        untrack(path.c_str());
        asset_resolve_forget_miss(path.c_str());
        n_log(LOG_WARNING, "asset_fetch: request for '%s' unanswered after %d ms — dropped", path.c_str(),
              deadline_after_ms());
        dropped++;
    }
    return dropped;
}

void asset_fetch_reset(void) {
    for (const std::string &path : keys_of(g_in_flight)) asset_resolve_forget_miss(path.c_str());
    if (g_in_flight) empty_ht(g_in_flight);
    g_in_flight_count = 0;
}

/* ------------------------------------------------------------------ */
/* received files                                                      */

int asset_fetch_handle_data(NETW_MSG *msg) {
    __n_assert(msg, return 0);
    char *path = nullptr;
    int compressed = 0;
    N_STR *payload = nullptr;
    get_str_from_msg(msg, &path);
    get_int_from_msg(msg, &compressed);
    get_nstr_from_msg(msg, &payload);
    int ok = 0;
    N_STR *plain = nullptr;
    char expected[65] = "";
    char actual[65] = "";
    const char *listed = nullptr;
    void *pending = nullptr;
    if (!path || !payload) {
        n_log(LOG_ERR, "asset_fetch: MSG_ASSET_DATA missing path or payload");
        goto done;
    }
    /* The path comes from the server: it must stay inside the cache. */
    if (!asset_path_is_safe(path)) {
        n_log(LOG_ERR, "asset_fetch: MSG_ASSET_DATA with an unsafe path refused");
        goto done;
    }
    /* Only a file this client asked for, or that the session manifest lists,
     * may be written, and only with the digest known for it. */
    if (g_in_flight && ht_get_ptr(g_in_flight, path, &pending) && static_cast<PendingAsset *>(pending)->have_sha)
        snprintf(expected, sizeof(expected), "%s", static_cast<PendingAsset *>(pending)->sha256);
    if (g_manifest_lookup) listed = g_manifest_lookup(path, g_manifest_lookup_ctx);
    if (!pending && !listed) {
        n_log(LOG_ERR, "asset_fetch: '%s' was neither requested nor listed — refused", path);
        goto done;
    }
    untrack(path);
    if (!expected[0] && listed) snprintf(expected, sizeof(expected), "%s", listed);
    if (strlen(expected) != 64) {
        n_log(LOG_ERR, "asset_fetch: no digest known for '%s' — refused", path);
        goto done;
    }
    if (compressed) {
        plain = unzip_nstr(payload);
        if (!plain) {
            n_log(LOG_ERR, "asset_fetch: failed to decompress '%s'", path);
            goto done;
        }
        n_log(LOG_DEBUG, "asset_fetch: decompressed %s: %zu bytes", path, static_cast<size_t>(plain->written));
    }
    {
        const N_STR *bytes = plain ? plain : payload;
        /* Verified before anything is written: a bad download never replaces
         * a good copy, and the resolver never sees it. */
        if (!(g_digest ? g_digest : sha256_hex)(bytes->data, bytes->written, actual)) {
            n_log(LOG_ERR, "asset_fetch: cannot hash '%s' — refused", path);
            goto done;
        }
        if (strcmp(actual, expected) != 0) {
            n_log(LOG_ERR, "asset_fetch: SHA-256 mismatch for '%s' after download!", path);
            goto done;
        }
        if (!manifest_save_file(ASSET_FETCH_CACHE_DIR, path, bytes->data, bytes->written)) {
            n_log(LOG_ERR, "asset_fetch: failed to save '%s' to cache", path);
            goto done;
        }
        n_log(LOG_INFO, "cached: %s (%zu bytes%s)", path, static_cast<size_t>(bytes->written),
              plain ? ", was compressed" : "");
    }
    if (ensure_state() && ht_put_string(g_cache_state, path, expected))
        g_cache_state_dirty = 1;
    else
        n_log(LOG_ERR, "asset_fetch: cannot record '%s' in the cache state", path);
    asset_resolve_bump_generation();
    ok = 1;
done:
    free(path);
    free_nstr_nolog(&payload);
    free_nstr_nolog(&plain);
    return ok;
}

/* ------------------------------------------------------------------ */
/* the pump                                                            */

static void answer_heartbeat(NETWORK *netw, NETW_MSG *msg) {
    int id = 0;
    double t = 0;
    if (!get_int_from_msg(msg, &id) || !get_nb_from_msg(msg, &t)) {
        n_log(LOG_ERR, "asset_fetch: MSG_HEARTBEAT missing id or time");
        return;
    }
    NETW_MSG *ack = nullptr;
    N_STR *str = nullptr;
    if (create_msg(&ack)) {
        if (client_msg_begin(ack, MSG_HEARTBEAT_ACK) && add_int_to_msg(ack, id) && add_nb_to_msg(ack, t))
            str = make_str_from_msg(ack);
        delete_msg(&ack);
    }
    if (!str || !netw_add_msg(netw, str)) {
        n_log(LOG_ERR, "asset_fetch: cannot answer heartbeat %d", id);
        free_nstr_nolog(&str);
    }
}

int asset_fetch_pump(NETWORK *netw, size_t timeout_us) {
    if (!netw) return 0;
    if (!ensure_tables()) return 0;
    asset_fetch_expire();
    /* Nothing within the budget is a normal pass, not a failure: wait for an
     * arrival quietly (a zero budget means one look). */
    N_STR *raw = netw_get_msg(netw);
    if (!raw && timeout_us && netw_wait_arrival(netw, timeout_us)) raw = netw_get_msg(netw);
    if (!raw) return -1;
    NETW_MSG *msg = make_msg_from_str(raw);
    int type = -1;
    if (!msg || !get_int_from_msg(msg, &type)) {
        n_log(LOG_ERR, "asset_fetch: cannot deserialize inbound message");
        if (msg) delete_msg(&msg);
        free_nstr(&raw);
        return 0;
    }
    int result = 0;
    if (type == MSG_ASSET_DATA) {
        asset_fetch_handle_data(msg);
        result = 1;
    } else if (type == MSG_HEARTBEAT) {
        answer_heartbeat(netw, msg);
    } else {
        /* Set aside unparsed, in arrival order, for the game's dispatch. */
        if (list_push(g_deferred, raw, free_nstr_ptr)) {
            n_log(LOG_DEBUG, "asset_fetch: deferred message type 0x%04x (%d queued)", static_cast<unsigned>(type),
                  asset_fetch_deferred_count());
            raw = nullptr;
        } else {
            n_log(LOG_ERR, "asset_fetch: cannot defer message type 0x%04x — dropping", static_cast<unsigned>(type));
        }
    }
    delete_msg(&msg);
    free_nstr_nolog(&raw);
    return result;
}

N_STR *asset_fetch_take_deferred(void) {
    if (!g_deferred || g_deferred->nb_items == 0) return nullptr;
    return list_shift(g_deferred, N_STR);
}

/* ------------------------------------------------------------------ */
/* the cache state                                                     */

/* Parses one line into the table; false when it is skipped. */
static bool state_line(const std::string &line) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    const std::string path = line.substr(0, tab);
    const std::string digest = line.substr(tab + 1);
    if (digest.size() != 64 || !asset_path_is_safe(path.c_str())) return false;
    return ht_put_string(g_cache_state, path.c_str(), digest.c_str()) == TRUE;
}

int asset_fetch_state_load(void) {
    if (!ensure_state()) {
        n_log(LOG_ERR, "asset cache state: cannot create the table");
        return 0;
    }
    FILE *f = fopen(ASSET_FETCH_STATE_FILE, "rb");
    if (!f) {
        n_log(LOG_DEBUG, "asset cache state: none yet (%s)", ASSET_FETCH_STATE_FILE);
        return 0;
    }
    std::string line;
    int c;
    bool eof = false;
    while (!eof) {
        c = fgetc(f);
        eof = c == EOF;
        if (eof || c == '\n') {
            if (!line.empty()) state_line(line);
            line.clear();
        } else if (line.size() < ASSET_FETCH_STATE_LINE_MAX) {
            line.push_back(static_cast<char>(c));
        }
    }
    fclose(f);
    const int n = static_cast<int>(g_cache_state->nb_keys);
    n_log(LOG_INFO, "asset cache state: %d entr(ies) loaded", n);
    return n;
}

int asset_fetch_state_save(void) {
    if (!g_cache_state || !g_cache_state_dirty) return TRUE;
    std::string text;
    int n = 0;
    ht_foreach(node, g_cache_state) {
        text += node->key;
        text += '\t';
        text += node->data.string ? node->data.string : "";
        text += '\n';
        n++;
    }
    struct stat st;
    if (stat(ASSET_FETCH_CACHE_DIR, &st) != 0) mkdir(ASSET_FETCH_CACHE_DIR, 0755);
    /* Replaced whole: a cut state file would forget verified files. */
    if (!n_file_write_atomic(ASSET_FETCH_STATE_FILE, reinterpret_cast<const unsigned char *>(text.data()),
                             text.size(), 0)) {
        n_log(LOG_ERR, "asset cache state: failed to write %s", ASSET_FETCH_STATE_FILE);
        return FALSE;
    }
    g_cache_state_dirty = 0;
    n_log(LOG_INFO, "asset cache state: %d entr(ies) written", n);
    return TRUE;
}

const char *asset_fetch_state_sha(const char *path) {
    char *sha = nullptr;
    if (!g_cache_state || !path || !ht_get_string(g_cache_state, path, &sha)) return nullptr;
    return sha;
}

int asset_fetch_state_prune(AssetShaOfFn sha_of, void *ctx, int *out_stale, int *out_orphaned) {
    if (out_stale) *out_stale = 0;
    if (out_orphaned) *out_orphaned = 0;
    if (!g_cache_state || !sha_of) return 0;
    int stale = 0, orphaned = 0, removed = 0;
    for (const std::string &path : keys_of(g_cache_state)) {
        const char *recorded = asset_fetch_state_sha(path.c_str());
        const char *listed = sha_of(path.c_str(), ctx);
        if (listed && recorded && strcmp(listed, recorded) == 0) continue;
        if (listed)
            stale++;
        else
            orphaned++;
        /* The record's path is checked again before it names a file to
         * delete: the state file is outside input too. */
        if (asset_path_is_safe(path.c_str())) {
            const std::string file = std::string(ASSET_FETCH_CACHE_DIR) + "/" + path;
            if (unlink(file.c_str()) == 0) removed++;
        }
        ht_remove(g_cache_state, path.c_str());
        g_cache_state_dirty = 1;
    }
    if (out_stale) *out_stale = stale;
    if (out_orphaned) *out_orphaned = orphaned;
    if (removed == 0) return 0;
    n_log(LOG_INFO, "asset cache: pruned %d file(s) — %d stale, %d orphaned", removed, stale, orphaned);
    asset_fetch_state_save();
    return removed;
}

int asset_fetch_cache_remove(const char *path) {
    if (!path || !asset_path_is_safe(path)) return 0;
    const std::string file = std::string(ASSET_FETCH_CACHE_DIR) + "/" + path;
    int gone = unlink(file.c_str()) == 0 ? 1 : 0;
    if (drop_key(g_cache_state, path)) {
        g_cache_state_dirty = 1;
        asset_fetch_state_save();
        gone = 1;
    }
    if (gone) n_log(LOG_INFO, "asset cache: removed the stale copy of '%s'", path);
    return gone;
}

static int g_clear_failures = 0;

static int clear_entry(const char *path, const struct stat *, int type, struct FTW *) {
    /* Depth first and physical: a link is removed itself, never followed. */
    if (unlinkat(AT_FDCWD, path, type == FTW_DP ? AT_REMOVEDIR : 0) != 0) g_clear_failures++;
    return 0;
}

int asset_fetch_cache_clear(void) {
    g_clear_failures = 0;
    struct stat st;
    bool ok = true;
    if (lstat(ASSET_FETCH_CACHE_DIR, &st) == 0) {
        ok = nftw(ASSET_FETCH_CACHE_DIR, clear_entry, ASSET_FETCH_CLEAR_FDS, FTW_PHYS | FTW_DEPTH) == 0 &&
             g_clear_failures == 0;
    }
    if (g_cache_state) destroy_ht(&g_cache_state);
    ensure_state();
    g_cache_state_dirty = 0;
    if (!ok) {
        n_log(LOG_ERR, "asset cache: failed to clear %s", ASSET_FETCH_CACHE_DIR);
        return 0;
    }
    n_log(LOG_INFO, "asset cache: cleared %s", ASSET_FETCH_CACHE_DIR);
    return 1;
}
