/* HASH_TABLE, classic mode: string keys hashed with MurmurHash3 x64-128 under
 * a per-table seed into LIST buckets; typed values; resize by moving nodes;
 * duplication; completion; and the MurmurHash3 functions themselves. */
#include "vaskoro/n_hash.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <string>

/* Seed derivation constants (golden-ratio increments of splitmix64). */
static const uint64_t HT_GOLDEN = 0x9E3779B97F4A7C15ULL;
// HT_GOLDEN plus one, added to the table counter in _ht_new_seed. Table number 0 therefore does
// not feed zero to _ht_mix, which maps 0 to 0.
static const uint64_t HT_GOLDEN_PLUS_ONE = 0x9E3779B97F4A7C16ULL;
/* Growth factor of ht_get_optimal_size: keeps the load below one per bucket. */
static const double HT_OPTIMAL_LOAD_FACTOR = 1.3;

/* ======================= MurmurHash3 ======================= */

static inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
// r must stay within 1 to 63, because shifting a 64-bit value by 64 is undefined. The callers here
// pass constants 27, 31 and 33.
static inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

/* Blocks are read little-endian whatever the alignment of the key. */
static inline uint32_t read32(const uint8_t *p) {
    // The bytes are widened before shifting, since a plain uint8_t promotes to int and a top byte
    // of 0x80 or more shifted by 24 would not fit. Bytes 01 02 03 04 give 0x04030201 on any host.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// Built from two read32 calls with the low half first, so it keeps the same byte order and has no
// alignment requirement on p.
static inline uint64_t read64(const uint8_t *p) {
    return (uint64_t)read32(p) | ((uint64_t)read32(p + 4) << 32);
}

// Final mixing step for the 32-bit variants: the shifts fold high bits into low ones and the
// multiplications carry low bits upward, so one changed input bit spreads over the whole word.
// Zero maps to zero.
static inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

// 64-bit counterpart of fmix32, used on both halves by MurmurHash3_x64_128. The steps can each be
// undone, so two different inputs never collapse into one here.
static inline uint64_t fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// Writes 4 bytes to out. Full 4-byte blocks are folded into h1 first, then the 0 to 3 leftover
// bytes, then the length. A 7-byte key has nblocks = 1 and a tail of 3 bytes.
void MurmurHash3_x86_32(const void *key, size_t len, uint32_t seed, void *out) {
    const uint8_t *data = static_cast<const uint8_t *>(key);
    const size_t nblocks = len / 4;
    const uint32_t c1 = 0xcc9e2d51U, c2 = 0x1b873593U;
    uint32_t h1 = seed;

    for (size_t i = 0; i < nblocks; i++) {
        uint32_t k1 = read32(data + i * 4);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        // Unsigned arithmetic wraps modulo 2^32, which the algorithm counts on. The rotation and
        // this step make the result depend on the order of the blocks, not just on which blocks
        // occur.
        h1 = h1 * 5 + 0xe6546b64U;
    }

    const uint8_t *tail = data + nblocks * 4;
    uint32_t k1 = 0;
    // The cases fall through downward to gather the leftover bytes little-endian, and case 1 does
    // the mixing for all three. With len = 6 entry is at case 2, so k1 becomes tail[1] << 8 ^
    // tail[0]. With no leftover bytes h1 is untouched and tail is not read.
    switch (len & 3) {
        case 3: k1 ^= (uint32_t)tail[2] << 16; [[fallthrough]];
        case 2: k1 ^= (uint32_t)tail[1] << 8; [[fallthrough]];
        case 1:
            k1 ^= tail[0];
            k1 *= c1;
            k1 = rotl32(k1, 15);
            k1 *= c2;
            h1 ^= k1;
    }

    // The length separates keys whose tails differ only in trailing zero bytes. The one-byte key
    // 61 and the two-byte key 61 00 both give k1 = 0x61, and only this line tells them apart.
    h1 ^= (uint32_t)len;
    h1 = fmix32(h1);
    // Copying bytes rather than storing through a cast pointer lets out have any alignment.
    memcpy(out, &h1, sizeof h1);
}

// Writes 16 bytes to out, using four 32-bit lanes that start from the same seed. Its results
// differ from those of MurmurHash3_x64_128 for the same key, so the two cannot replace each other.
void MurmurHash3_x86_128(const void *key, size_t len, uint32_t seed, void *out) {
    const uint8_t *data = static_cast<const uint8_t *>(key);
    const size_t nblocks = len / 16;
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;
    const uint32_t c1 = 0x239b961bU, c2 = 0xab0e9789U, c3 = 0x38b34ae5U, c4 = 0xa1e38b93U;

    for (size_t i = 0; i < nblocks; i++) {
        const uint8_t *b = data + i * 16;
        uint32_t k1 = read32(b), k2 = read32(b + 4), k3 = read32(b + 8), k4 = read32(b + 12);

        // The lanes must be handled in this order, as they feed one another: h1 takes h2 from
        // before this block, while h4 further down takes the h1 already updated here. Swapping the
        // groups changes the hashes.
        k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
        h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1bU;

        k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
        h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747U;

        k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
        h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35U;

        k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
        h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17U;
    }

    const uint8_t *tail = data + nblocks * 16;
    uint32_t k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    // Entry is at the number of leftover bytes and falls through to case 1, so the lanes are
    // finished from k4 down to k1. With len = 21 one block is done and 5 bytes remain: case 5
    // mixes tail[4] into h2, then cases 4 to 1 mix the first four bytes into h1.
    switch (len & 15) {
        case 15: k4 ^= (uint32_t)tail[14] << 16; [[fallthrough]];
        case 14: k4 ^= (uint32_t)tail[13] << 8; [[fallthrough]];
        case 13:
            k4 ^= (uint32_t)tail[12];
            k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
            [[fallthrough]];
        case 12: k3 ^= (uint32_t)tail[11] << 24; [[fallthrough]];
        case 11: k3 ^= (uint32_t)tail[10] << 16; [[fallthrough]];
        case 10: k3 ^= (uint32_t)tail[9] << 8; [[fallthrough]];
        case 9:
            k3 ^= (uint32_t)tail[8];
            k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
            [[fallthrough]];
        case 8: k2 ^= (uint32_t)tail[7] << 24; [[fallthrough]];
        case 7: k2 ^= (uint32_t)tail[6] << 16; [[fallthrough]];
        case 6: k2 ^= (uint32_t)tail[5] << 8; [[fallthrough]];
        case 5:
            k2 ^= (uint32_t)tail[4];
            k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
            [[fallthrough]];
        case 4: k1 ^= (uint32_t)tail[3] << 24; [[fallthrough]];
        case 3: k1 ^= (uint32_t)tail[2] << 16; [[fallthrough]];
        case 2: k1 ^= (uint32_t)tail[1] << 8; [[fallthrough]];
        case 1:
            k1 ^= (uint32_t)tail[0];
            k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
    }

    // Only the low 32 bits of the length take part in this variant.
    const uint32_t l = (uint32_t)len;
    h1 ^= l; h2 ^= l; h3 ^= l; h4 ^= l;
    // h1 first collects the sum of all lanes and is then added to the others, so each lane depends
    // on all four before fmix32. The same exchange is repeated after fmix32 to spread its results.
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;

    // The words are stored in the host's own byte order, lane h1 first.
    uint32_t result[4] = {h1, h2, h3, h4};
    memcpy(out, result, sizeof result);
}

// The variant the table uses, through _ht_hash_value. It writes 16 bytes to out, keeps two 64-bit
// lanes and takes a full 64-bit seed, so none of the table seed is cut off.
void MurmurHash3_x64_128(const void *key, size_t len, uint64_t seed, void *out) {
    const uint8_t *data = static_cast<const uint8_t *>(key);
    const size_t nblocks = len / 16;
    uint64_t h1 = seed, h2 = seed;
    const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;

    for (size_t i = 0; i < nblocks; i++) {
        uint64_t k1 = read64(data + i * 16), k2 = read64(data + i * 16 + 8);

        // The h1 group must precede the h2 group: h1 adds h2 from before this block, and h2 then
        // adds the new h1.
        k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;

        k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }

    const uint8_t *tail = data + nblocks * 16;
    uint64_t k1 = 0, k2 = 0;
    // Bytes 0 to 7 of the tail go to k1 and bytes 8 to 14 to k2. With len = 11 entry is at case
    // 11, tail[10], tail[9] and tail[8] build k2, case 9 mixes it into h2, and the fall through
    // into case 8 builds k1 from the other eight bytes.
    switch (len & 15) {
        case 15: k2 ^= (uint64_t)tail[14] << 48; [[fallthrough]];
        case 14: k2 ^= (uint64_t)tail[13] << 40; [[fallthrough]];
        case 13: k2 ^= (uint64_t)tail[12] << 32; [[fallthrough]];
        case 12: k2 ^= (uint64_t)tail[11] << 24; [[fallthrough]];
        case 11: k2 ^= (uint64_t)tail[10] << 16; [[fallthrough]];
        case 10: k2 ^= (uint64_t)tail[9] << 8; [[fallthrough]];
        case 9:
            k2 ^= (uint64_t)tail[8];
            k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
            [[fallthrough]];
        case 8: k1 ^= (uint64_t)tail[7] << 56; [[fallthrough]];
        case 7: k1 ^= (uint64_t)tail[6] << 48; [[fallthrough]];
        case 6: k1 ^= (uint64_t)tail[5] << 40; [[fallthrough]];
        case 5: k1 ^= (uint64_t)tail[4] << 32; [[fallthrough]];
        case 4: k1 ^= (uint64_t)tail[3] << 24; [[fallthrough]];
        case 3: k1 ^= (uint64_t)tail[2] << 16; [[fallthrough]];
        case 2: k1 ^= (uint64_t)tail[1] << 8; [[fallthrough]];
        case 1:
            k1 ^= (uint64_t)tail[0];
            k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
    }

    // The length goes into both lanes, so keys that differ only by trailing zero bytes do not end
    // up with the same state.
    h1 ^= (uint64_t)len;
    h2 ^= (uint64_t)len;
    // The two sums run in sequence, so h2 gets the updated h1. Starting from h1 = 1 and h2 = 2
    // they leave 3 and 5.
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;

    uint64_t result[2] = {h1, h2};
    memcpy(out, result, sizeof result);
}

/* ======================= seeds ======================= */

/* Process-wide hashing state: the key is drawn once, the counter numbers the
 * tables so that each gets its own seed. */
uint64_t _ht_process_key = 0;
// Number the next table will get. It is read and advanced under _ht_counter_lock.
uint64_t _ht_table_counter = 0;
// Guards _ht_table_counter alone. The process key needs no lock, because pthread_once finishes
// writing it before _ht_new_seed reads it.
pthread_mutex_t _ht_counter_lock = PTHREAD_MUTEX_INITIALIZER;
// Makes _ht_key_init run once for the process, even when several threads create their first table
// together.
pthread_once_t _ht_key_once = PTHREAD_ONCE_INIT;

// Called through pthread_once, so it has no way to report failure and must leave some key behind
// on every path. It tries getrandom, then /dev/urandom, then a mix of run-dependent values.
static void _ht_key_init(void) {
    uint64_t key = 0;
    // GRND_NONBLOCK makes the call fail instead of waiting when the kernel's pool is not ready, so
    // creating a table early after boot does not hang. A short result counts as failure too.
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == (ssize_t)sizeof key) {
        _ht_process_key = key;
        return;
    }
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread between
    // open and close.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd != -1) {
        ssize_t got = read(fd, &key, sizeof key);
        close(fd);
        if (got == (ssize_t)sizeof key) {
            _ht_process_key = key;
            return;
        }
    }
    /* No entropy source: mix what differs between runs (ASLR, time, CPU time). */
    int local = 0;
    // Multiplying the time by HT_GOLDEN spreads a difference of one second over the high bits as
    // well, and the shift moves clock() away from the low address bits. Whatever key held after a
    // partial read is overwritten.
    key = (uint64_t)(uintptr_t)&local ^ (uint64_t)(uintptr_t)&_ht_process_key ^
          ((uint64_t)time(NULL) * HT_GOLDEN) ^ ((uint64_t)clock() << 21);
    _ht_process_key = key;
}

// Each step is reversible: an xor with a right shift of itself, or a multiplication by an odd
// constant modulo 2^64. Different inputs therefore give different outputs, which _ht_new_seed
// relies on.
uint64_t _ht_mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

// Gives a seed that differs for each table of the process. The additions, the xor with the fixed
// key and _ht_mix all map distinct values to distinct values, so two counter numbers cannot yield
// one seed until the counter wraps at 2^64.
uint64_t _ht_new_seed(void) {
    pthread_once(&_ht_key_once, _ht_key_init);
    pthread_mutex_lock(&_ht_counter_lock);
    // Only the counter step is under the lock. The mixing below works on the private n and can run
    // in parallel.
    uint64_t n = _ht_table_counter++;
    pthread_mutex_unlock(&_ht_counter_lock);
    return _ht_mix((_ht_process_key ^ _ht_mix(n + HT_GOLDEN_PLUS_ONE)) + HT_GOLDEN);
}

/* ======================= nodes ======================= */

static HASH_VALUE _ht_hash_value(const HASH_TABLE *table, const char *key) {
    // Of the 128 bits only the first word is kept. The terminating zero of the key is not hashed,
    // and the same key gives different values in tables with different seeds, so a hash value must
    // not be carried from one table to another.
    uint64_t out[2];
    MurmurHash3_x64_128(key, strlen(key), table->seed, out);
    return (HASH_VALUE)out[0];
}

// Accepts NULL and unknown types, so the error paths can put the result straight into a log line.
const char *ht_node_type(HASH_NODE *node) {
    if (!node) return "NULL_NODE";
    switch (node->type) {
        case HASH_INT: return "HASH_INT";
        case HASH_DOUBLE: return "HASH_DOUBLE";
        case HASH_STRING: return "HASH_STRING";
        case HASH_PTR: return "HASH_PTR";
        default: return "HASH_UNKNOWN";
    }
}

// Takes void * because it is also handed to list_push as the destructor of bucket entries. It does
// not touch nb_keys, which the removing code has to adjust.
void _ht_node_destroy(void *ptr) {
    HASH_NODE *node = static_cast<HASH_NODE *>(ptr);
    if (!node) return;
    // Covers both copied strings and those adopted by ht_put_string_ptr, so an adopted string must
    // come from malloc or a relative.
    if (node->type == HASH_STRING) free(node->data.string);
    // A pointer put without a destructor stays the property of whoever put it and is left alone
    // here.
    if (node->type == HASH_PTR && node->destroy_func && node->data.ptr)
        node->destroy_func(node->data.ptr);
    // Nodes put by hash value have no key, and free accepts NULL.
    free(node->key);
    if (node->children) {
        // The recursion depth equals the depth of the child tree. Empty child slots are NULL and
        // return at the test above.
        for (size_t i = 0; i < node->alphabet_length; i++) _ht_node_destroy(node->children[i]);
        free(node->children);
    }
    free(node);
}

/* A fresh node for key with its hash; NULL (logged) on allocation failure or
 * an empty key. */
static HASH_NODE *_ht_new_node(HASH_TABLE *table, const char *key, HASH_VALUE hash_value) {
    if (!key || !key[0]) return NULL;
    HASH_NODE *node = NULL;
    Malloc(node, HASH_NODE, 1);
    if (!node) {
        n_log(LOG_ERR, "Could not allocate new_hash_node");
        return NULL;
    }
    // The node owns its copy of the key, so the caller may reuse or free its buffer after the put.
    node->key = strdup(key);
    if (!node->key) {
        n_log(LOG_ERR, "Could not allocate new_hash_node->key");
        free(node);
        return NULL;
    }
    // The full hash is stored so that lookups can compare it before the text and ht_resize can
    // move the node without hashing the key again.
    node->hash_value = hash_value;
    (void)table;
    return node;
}

// Needs a size above zero, which new_ht and ht_resize enforce. The bucket depends on the current
// size, so nodes must be moved whenever size changes: hash value 13 is in bucket 1 of 4 but in
// bucket 5 of 8.
static LIST *bucket_of(const HASH_TABLE *table, HASH_VALUE hash_value) {
    return table->hash_table[hash_value % table->size];
}

/* The node of key in its bucket, hashed once by the caller; its list node
 * goes to *list_node when asked for. */
static HASH_NODE *find_node(const HASH_TABLE *table, const char *key, HASH_VALUE hash_value,
                            LIST_NODE **list_node = NULL) {
    for (LIST_NODE *ln = bucket_of(table, hash_value)->start; ln; ln = ln->next) {
        HASH_NODE *node = static_cast<HASH_NODE *>(ln->ptr);
        // Comparing the stored hash first avoids strcmp for most neighbours in the bucket, and
        // strcmp still decides when two keys share a hash. Nodes without a key are passed over, so
        // entries put by hash value are not found by name.
        if (node->key && node->hash_value == hash_value && strcmp(node->key, key) == 0) {
            if (list_node) *list_node = ln;
            return node;
        }
    }
    return NULL;
}

// Classic member behind ht_get_node. A missing key and an empty key both return NULL without a log
// line. The node stays owned by the table.
static HASH_NODE *_ht_get_node(HASH_TABLE *table, const char *key) {
    __n_assert(table, return NULL);
    __n_assert(key, return NULL);
    if (!key[0]) return NULL;
    return find_node(table, key, _ht_hash_value(table, key));
}

/* Result of looking a key up for a put: the existing node, or a new node
 * not yet linked (caller fills it and calls link_new_node). */
struct PutSlot {
    // Node already in its bucket. At most one of the two fields is set, and both are NULL when the
    // put has to fail.
    HASH_NODE *existing;
    // Unlinked node with key and hash filled but no type or value. Until link_new_node succeeds
    // the caller must either link it or destroy it.
    HASH_NODE *fresh;
};

// Hashes the key once and uses the value for both the search and the new node. The key must not be
// NULL, which the put functions test beforehand.
static PutSlot put_slot(HASH_TABLE *table, const char *key) {
    PutSlot slot = {NULL, NULL};
    if (!key[0]) {
        n_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return slot;
    }
    HASH_VALUE hv = _ht_hash_value(table, key);
    slot.existing = find_node(table, key, hv);
    if (slot.existing) return slot;
    slot.fresh = _ht_new_node(table, key, hv);
    if (!slot.fresh)
        n_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
    return slot;
}

/* Appends a filled node to its bucket. On failure the node is released
 * without its value (the value stays the caller's). */
static int link_new_node(HASH_TABLE *table, HASH_NODE *node) {
    // Registering _ht_node_destroy with the entry is what lets list_empty and list_destroy release
    // keys and values when a whole bucket goes.
    if (!list_push(bucket_of(table, node->hash_value), node, _ht_node_destroy)) {
        // With the type cleared, _ht_node_destroy frees the node and its key but does not treat
        // the value as something to release.
        node->type = 0;
        _ht_node_destroy(node);
        return FALSE;
    }
    // Counted only after the push succeeded, as ht_get_optimal_size derives the bucket count from
    // nb_keys.
    table->nb_keys++;
    return TRUE;
}

/* How a node is named in log lines: its key, or its hash value when it was
 * put by hash value. Only error paths build it. */
static std::string shown_key(const HASH_NODE *node) {
    return node->key ? std::string(node->key) : std::to_string(node->hash_value);
}

// Only logs. The entry keeps its old type and value, and the caller returns FALSE; to change the
// type of a key it has to be removed first.
static void refuse_put(const char *key, const char *type_text, HASH_NODE *node) {
    n_log(LOG_ERR, "Can't add key[\"%s\"] with type %s, key already exist with type %s", key,
          type_text, ht_node_type(node));
}

/* ======================= classic members ======================= */

static int _ht_put_int(HASH_TABLE *table, const char *key, HASH_INT_TYPE value) {
    // The pattern shared by the scalar puts: overwrite an entry of the same type, refuse one of
    // another type, or fill the fresh node and link it. Overwriting leaves nb_keys unchanged.
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    PutSlot slot = put_slot(table, key);
    if (slot.existing) {
        if (slot.existing->type != HASH_INT) {
            refuse_put(key, "HASH_INT", slot.existing);
            return FALSE;
        }
        slot.existing->data.ival = value;
        return TRUE;
    }
    if (!slot.fresh) return FALSE;
    slot.fresh->type = HASH_INT;
    slot.fresh->data.ival = value;
    return link_new_node(table, slot.fresh);
}

static int _ht_put_double(HASH_TABLE *table, const char *key, double value) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    PutSlot slot = put_slot(table, key);
    if (slot.existing) {
        if (slot.existing->type != HASH_DOUBLE) {
            refuse_put(key, "HASH_DOUBLE", slot.existing);
            return FALSE;
        }
        // The node is updated in place, so a pointer obtained earlier from ht_get_node sees the
        // new value.
        slot.existing->data.fval = value;
        return TRUE;
    }
    if (!slot.fresh) return FALSE;
    slot.fresh->type = HASH_DOUBLE;
    slot.fresh->data.fval = value;
    return link_new_node(table, slot.fresh);
}

/* Shared by both string puts: copy says whether string is copied or adopted. */
static int put_string(HASH_TABLE *table, const char *key, char *string, bool copy) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    PutSlot slot = put_slot(table, key);
    HASH_NODE *node = slot.existing ? slot.existing : slot.fresh;
    if (!node) return FALSE;
    // The type test comes before the copy is made, so a refused put has nothing to undo.
    if (slot.existing && node->type != HASH_STRING) {
        refuse_put(key, "HASH_STRING ", node);
        return FALSE;
    }
    // A NULL string is stored as NULL in either mode, since strdup is called only for a real
    // pointer.
    char *value = string;
    if (copy && string) {
        // The copy is made before the old value is touched. A failed strdup leaves the entry as it
        // was, and passing the stored string itself still works because it is copied before being
        // freed.
        value = strdup(string);
        if (!value) {
            n_log(LOG_ERR, "could not strdup char *string at %p, didn't overwrite %s",
                  (void *)string, key);
            // The fresh node is not linked yet, so nobody else would release it. An existing node
            // stays in the table.
            if (slot.fresh) _ht_node_destroy(slot.fresh);
            return FALSE;
        }
    }
    if (slot.existing) {
        /* Re-putting the stored pointer must not free what is being kept. */
        if (node->data.string != value) free(node->data.string);
        node->data.string = value;
        return TRUE;
    }
    node->type = HASH_STRING;
    node->data.string = value;
    if (link_new_node(table, node)) return TRUE;
    // link_new_node has freed the node but not the string. The private copy is released here,
    // while an adopted string remains the caller's on failure.
    if (copy) free(value);
    return FALSE;
}

static int _ht_put_string(HASH_TABLE *table, const char *key, const char *string) {
    // The const_cast is only to share put_string: with copy set, the caller's string is read and
    // never stored.
    return put_string(table, key, const_cast<char *>(string), true);
}

// On success the table adopts string and later releases it with free, so the caller must not free
// it. On FALSE it still belongs to the caller.
static int _ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string) {
    return put_string(table, key, string, false);
}

// The table calls destructor on the pointer when the entry is replaced by another pointer, removed
// or destroyed, and ht_duplicate calls duplicator to copy it. Either may be NULL. When the put
// fails, ptr is still the caller's.
static int _ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr,
                       void (*destructor)(void *ptr), void *(*duplicator)(void *ptr)) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    PutSlot slot = put_slot(table, key);
    if (slot.existing) {
        HASH_NODE *node = slot.existing;
        if (node->type != HASH_PTR) {
            refuse_put(key, "HASH_PTR ", node);
            return FALSE;
        }
        /* The same pointer put again is kept: destroying it would leave the
         * table (and the caller) holding freed memory. */
        if (node->data.ptr != ptr && node->destroy_func && node->data.ptr)
            node->destroy_func(node->data.ptr);
        // The old pointer was released with the old destructor above, so the functions may only be
        // exchanged now. They are replaced even when the pointer is the same.
        node->data.ptr = ptr;
        node->destroy_func = destructor;
        node->duplicate_func = duplicator;
        return TRUE;
    }
    if (!slot.fresh) return FALSE;
    slot.fresh->type = HASH_PTR;
    slot.fresh->data.ptr = ptr;
    slot.fresh->destroy_func = destructor;
    slot.fresh->duplicate_func = duplicator;
    return link_new_node(table, slot.fresh);
}

/* The node of key when it has the wanted type; logs a type mismatch. */
static HASH_NODE *typed_get(HASH_TABLE *table, const char *key, int type, const char *type_text) {
    __n_assert(table, return NULL);
    __n_assert(key, return NULL);
    HASH_NODE *node = _ht_get_node(table, key);
    if (!node) return NULL;
    // A missing key returns quietly above, while a key of another type is logged. The getters
    // report both as FALSE and leave *val untouched.
    if (node->type != type) {
        n_log(LOG_ERR, "Can't get key[\"%s\"] of type %s, key is type %s", key, type_text,
              ht_node_type(node));
        return NULL;
    }
    return node;
}

static int _ht_get_int(HASH_TABLE *table, const char *key, HASH_INT_TYPE *val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node = typed_get(table, key, HASH_INT, "HASH_INT");
    if (!node) return FALSE;
    *val = node->data.ival;
    return TRUE;
}

static int _ht_get_double(HASH_TABLE *table, const char *key, double *val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node = typed_get(table, key, HASH_DOUBLE, "HASH_DOUBLE");
    if (!node) return FALSE;
    *val = node->data.fval;
    return TRUE;
}

// Hands out the stored pointer, not a copy. It must not be freed by the caller and is valid only
// until the entry is overwritten, removed or destroyed with the table.
static int _ht_get_string(HASH_TABLE *table, const char *key, char **val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node = typed_get(table, key, HASH_STRING, "HASH_STRING");
    if (!node) return FALSE;
    *val = node->data.string;
    return TRUE;
}

// A stored NULL pointer gives TRUE with *val set to NULL, so the return value and not *val tells
// whether the key exists.
static int _ht_get_ptr(HASH_TABLE *table, const char *key, void **val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node = typed_get(table, key, HASH_PTR, "HASH_PTR");
    if (!node) return FALSE;
    *val = node->data.ptr;
    return TRUE;
}

static int _ht_remove(HASH_TABLE *table, const char *key) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    if (!key[0]) return FALSE;
    HASH_VALUE hv = _ht_hash_value(table, key);
    LIST *bucket = bucket_of(table, hv);
    // This tests the one bucket the key belongs to, which can be empty while other buckets hold
    // entries.
    if (bucket->nb_items == 0) {
        n_log(LOG_ERR, "Can't remove key[\"%s\"], table is empty", key);
        return FALSE;
    }
    LIST_NODE *ln = NULL;
    HASH_NODE *node = find_node(table, key, hv, &ln);
    if (!node) {
        n_log(LOG_ERR, "Can't delete key[\"%s\"]: inexisting key", key);
        return FALSE;
    }
    // The list node is unlinked before the entry is destroyed, so the bucket does not refer to
    // freed memory at any point.
    remove_list_node_f(bucket, ln);
    _ht_node_destroy(node);
    table->nb_keys--;
    return TRUE;
}

// Returns a list of key copies that are released with free when the list is destroyed, so the
// result outlives changes to the table. The caller owns the list. NULL means no match as well as
// an error.
static LIST *_ht_search(HASH_TABLE *table, ht_node_matcher node_is_matching) {
    __n_assert(table, return NULL);
    __n_assert(node_is_matching, return NULL);
    if (table->mode != HASH_CLASSIC) {
        n_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "table", "node",
              (int)table->mode);
        return NULL;
    }
    LIST *results = new_generic_list(MAX_LIST_ITEMS);
    if (!results) return NULL;
    ht_foreach(node, table) {
        // Entries put by hash value have no key to report and are skipped before the matcher sees
        // them. The matcher has to return exactly TRUE; another nonzero value is not a match.
        if (!node->key || node_is_matching(node) != TRUE) continue;
        char *copy = strdup(node->key);
        // A key that cannot be copied or added is left out and the search goes on, so the list may
        // be incomplete when memory is short.
        if (!copy || !list_push(results, copy, free)) free(copy);
    }
    if (results->nb_items == 0) list_destroy(&results);
    return results;
}

static int _empty_ht(HASH_TABLE *table) {
    __n_assert(table, return FALSE);
    // Values are released through the destructor registered at the push. The buckets, size and
    // seed are kept, so the table can be filled again at once.
    for (size_t i = 0; i < table->size; i++) list_empty(table->hash_table[i]);
    table->nb_keys = 0;
    return TRUE;
}

// Takes the address of the caller's pointer so that it can be set to NULL, which makes a second
// call through the same variable fail the assertion. Other copies of the pointer are left
// dangling.
static int _destroy_ht(HASH_TABLE **table) {
    __n_assert_log(table && (*table), return FALSE, "Can't destroy table: already NULL");
    HASH_TABLE *t = *table;
    if (t->hash_table) {
        for (size_t i = 0; i < t->size; i++)
            if (t->hash_table[i]) list_destroy(&t->hash_table[i]);
        free(t->hash_table);
    }
    free(t);
    *table = NULL;
    return TRUE;
}

static void _ht_print(HASH_TABLE *table) {
    __n_assert(table, return);
    ht_foreach(node, table) {
        const char *key = node->key ? node->key : "(null)";
        printf("key:%s node:%s\n", key, key);
    }
}

/* ======================= public entry points ======================= */

HASH_TABLE *new_ht(size_t size) {
    // Zero is refused because bucket_of divides by the size.
    if (size == 0) {
        n_log(LOG_ERR, "Invalid size %zu for new_ht()", size);
        return NULL;
    }
    HASH_TABLE *table = NULL;
    Malloc(table, HASH_TABLE, 1);
    if (!table) {
        n_log(LOG_ERR, "Error allocating HASH_TABLE *table");
        return NULL;
    }
    Malloc(table->hash_table, LIST *, size);
    if (!table->hash_table) {
        n_log(LOG_ERR, "Can't allocate table -> hash_table with size %zu !", size);
        free(table);
        return NULL;
    }
    // All buckets are created up front, so the lookup code can use a bucket without testing it for
    // NULL.
    for (size_t i = 0; i < size; i++) {
        table->hash_table[i] = new_generic_list(MAX_LIST_ITEMS);
        if (!table->hash_table[i]) {
            n_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", i);
            // Undoes only the i buckets made so far. The failed slot i and those after it own
            // nothing.
            for (size_t j = 0; j < i; j++) list_destroy(&table->hash_table[j]);
            free(table->hash_table);
            free(table);
            return NULL;
        }
    }
    table->size = size;
    table->nb_keys = 0;
    table->seed = _ht_new_seed();
    table->mode = HASH_CLASSIC;
    // The public functions call through these members, so the mode and the full set of pointers
    // have to agree. The statics above assume chained buckets and must not be installed in a table
    // of another mode.
    table->ht_get_node = _ht_get_node;
    table->ht_put_int = _ht_put_int;
    table->ht_put_double = _ht_put_double;
    table->ht_put_ptr = _ht_put_ptr;
    table->ht_put_string = _ht_put_string;
    table->ht_put_string_ptr = _ht_put_string_ptr;
    table->ht_get_int = _ht_get_int;
    table->ht_get_double = _ht_get_double;
    table->ht_get_ptr = _ht_get_ptr;
    table->ht_get_string = _ht_get_string;
    table->ht_remove = _ht_remove;
    table->ht_search = _ht_search;
    table->empty_ht = _empty_ht;
    table->destroy_ht = _destroy_ht;
    table->ht_print = _ht_print;
    return table;
}

// The public functions test their arguments and then dispatch through the table's own member,
// which lets one interface serve tables of different modes.
HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key) {
    __n_assert(table, return NULL);
    __n_assert(key, return NULL);
    return table->ht_get_node(table, key);
}

int ht_put_int(HASH_TABLE *table, const char *key, HASH_INT_TYPE value) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_put_int(table, key, value);
}

int ht_put_double(HASH_TABLE *table, const char *key, double value) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_put_double(table, key, value);
}

// In classic mode the string is copied, so the caller keeps its own; ht_put_string_ptr is the
// variant that takes it over.
int ht_put_string(HASH_TABLE *table, const char *key, const char *string) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_put_string(table, key, string);
}

int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_put_string_ptr(table, key, string);
}

int ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr, void (*destructor)(void *ptr),
               void *(*duplicator)(void *ptr)) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_put_ptr(table, key, ptr, destructor, duplicator);
}

int ht_get_int(HASH_TABLE *table, const char *key, HASH_INT_TYPE *val) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_get_int(table, key, val);
}

int ht_get_double(HASH_TABLE *table, const char *key, double *val) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_get_double(table, key, val);
}

int ht_get_string(HASH_TABLE *table, const char *key, char **val) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_get_string(table, key, val);
}

int ht_get_ptr(HASH_TABLE *table, const char *key, void **val) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_get_ptr(table, key, val);
}

int ht_remove(HASH_TABLE *table, const char *key) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    return table->ht_remove(table, key);
}

LIST *ht_search(HASH_TABLE *table, ht_node_matcher node_is_matching) {
    __n_assert(table, return NULL);
    // The matcher is not tested here. The classic member does that itself and returns NULL when it
    // is missing.
    return table->ht_search(table, node_is_matching);
}

int empty_ht(HASH_TABLE *table) {
    __n_assert(table, return FALSE);
    return table->empty_ht(table);
}

int destroy_ht(HASH_TABLE **table) {
    __n_assert(table, return FALSE);
    // *table has to be tested before the next line, which reads the member pointer from it.
    __n_assert((*table), return FALSE);
    return (*table)->destroy_ht(table);
}

void ht_print(HASH_TABLE *table) {
    __n_assert(table, return);
    table->ht_print(table);
}

/* ======================= by hash value ======================= */

static HASH_NODE *find_node_ex(const HASH_TABLE *table, HASH_VALUE hash_value,
                               LIST_NODE **list_node) {
    for (LIST_NODE *ln = bucket_of(table, hash_value)->start; ln; ln = ln->next) {
        HASH_NODE *node = static_cast<HASH_NODE *>(ln->ptr);
        // Only the hash is compared, so this also finds an entry put by name whose hash equals
        // hash_value. If several entries share the value, the first in the bucket wins.
        if (node->hash_value == hash_value) {
            if (list_node) *list_node = ln;
            return node;
        }
    }
    return NULL;
}

// These functions read the buckets directly instead of going through a member pointer, so they
// test the mode themselves.
HASH_NODE *ht_get_node_ex(HASH_TABLE *table, HASH_VALUE hash_value) {
    __n_assert(table, return NULL);
    __n_assert(table->mode == HASH_CLASSIC, return NULL);
    return find_node_ex(table, hash_value, NULL);
}

int ht_get_ptr_ex(HASH_TABLE *table, HASH_VALUE hash_value, void **val) {
    __n_assert(table, return FALSE);
    __n_assert(val, return FALSE);
    __n_assert(table->mode == HASH_CLASSIC, return FALSE);
    HASH_NODE *node = find_node_ex(table, hash_value, NULL);
    if (!node) return FALSE;
    if (node->type != HASH_PTR) {
        n_log(LOG_ERR, "Can't get key[\"%zu\"] of type HASH_PTR, key is type %s", hash_value,
              ht_node_type(node));
        return FALSE;
    }
    *val = node->data.ptr;
    return TRUE;
}

// hash_value is used as given, without hashing or seed, and picks the bucket by its remainder. The
// ownership rules are those of ht_put_ptr: on FALSE val still belongs to the caller.
int ht_put_ptr_ex(HASH_TABLE *table, HASH_VALUE hash_value, void *val,
                  void (*destructor)(void *ptr), void *(*duplicator)(void *ptr)) {
    __n_assert(table, return FALSE);
    __n_assert(table->mode == HASH_CLASSIC, return FALSE);
    HASH_NODE *node = find_node_ex(table, hash_value, NULL);
    if (node) {
        if (node->type != HASH_PTR) {
            refuse_put(shown_key(node).c_str(), "HASH_PTR ", node);
            return FALSE;
        }
        /* As for keyed entries: the same pointer put again is kept alive. */
        if (node->data.ptr && node->data.ptr != val) {
            // Without a destructor the old pointer cannot be released here. The put only logs this
            // and goes on, so the old value remains the business of whoever stored it.
            if (node->destroy_func)
                node->destroy_func(node->data.ptr);
            else
                n_log(LOG_ERR,
                      "Can't free previous key[\"%s\"] with type HASH_PTR , no hash node destroy func",
                      shown_key(node).c_str());
        }
        node->data.ptr = val;
        node->destroy_func = destructor;
        node->duplicate_func = duplicator;
        return TRUE;
    }
    Malloc(node, HASH_NODE, 1);
    if (!node) {
        n_log(LOG_ERR, "Could not allocate new_hash_node");
        return FALSE;
    }
    // No key is set on this node. That is why the name-based search, ht_search and completion pass
    // over it and why log lines go through shown_key.
    node->hash_value = hash_value;
    node->type = HASH_PTR;
    node->data.ptr = val;
    node->destroy_func = destructor;
    node->duplicate_func = duplicator;
    return link_new_node(table, node);
}

int ht_remove_ex(HASH_TABLE *table, HASH_VALUE hash_value) {
    __n_assert(table, return FALSE);
    __n_assert(table->mode == HASH_CLASSIC, return FALSE);
    LIST *bucket = bucket_of(table, hash_value);
    if (bucket->nb_items == 0) {
        n_log(LOG_ERR, "Can't remove key[\"%zu\"], table is empty", hash_value);
        return FALSE;
    }
    LIST_NODE *ln = NULL;
    HASH_NODE *node = find_node_ex(table, hash_value, &ln);
    if (!node) {
        n_log(LOG_ERR, "Can't delete key[\"%zu\"]: inexisting key", hash_value);
        return FALSE;
    }
    // As in _ht_remove, unlink first, then destroy, then lower the count.
    remove_list_node_f(bucket, ln);
    _ht_node_destroy(node);
    table->nb_keys--;
    return TRUE;
}

/* ======================= maintenance ======================= */

/* Maintenance works on chained buckets only. */
static int is_classic(HASH_TABLE *table) {
    if (table->mode == HASH_CLASSIC) return TRUE;
    n_log(LOG_ERR, "unsupported table->mode (%d instead or %d)", (int)table->mode, HASH_CLASSIC);
    return FALSE;
}

// Share of buckets that hold more than one entry, not of colliding keys. With 3 such buckets out
// of 10 the result is 30, whether they hold two entries or twenty.
int ht_get_table_collision_percentage(HASH_TABLE *table) {
    __n_assert(table, return 0);
    if (!is_classic(table)) return 0;
    size_t collided = 0;
    for (size_t i = 0; i < table->size; i++)
        if (table->hash_table[i]->nb_items > 1) collided++;
    // Multiplying before dividing keeps the fraction from being lost early; what is left is cut
    // off, so 1 bucket in 200 reports 0.
    return (int)(collided * 100 / table->size);
}

int is_prime(size_t nb) {
    if (nb <= 1) return FALSE;
    if (nb <= 3) return TRUE;
    if (nb % 2 == 0 || nb % 3 == 0) return FALSE;
    // Beyond 3, primes lie next to multiples of 6, so only i and i + 2 are tried: 5 and 7, 11 and
    // 13, and so on. Writing the limit as i <= nb / i avoids the overflow of i * i. For 49, i = 5
    // passes the test against 9 and 49 % 7 ends it.
    for (size_t i = 5; i <= nb / i; i += 6)
        if (nb % i == 0 || nb % (i + 2) == 0) return FALSE;
    return TRUE;
}

size_t next_prime(size_t nb) {
    if (nb < 2) return 2;
    // The search is strictly above nb, so 13 gives 17. When n wraps past the largest size_t it is
    // no longer above nb and the loop ends.
    for (size_t n = nb + 1; n > nb; n++)
        if (is_prime(n)) return n;
    return 0; /* no prime left below the largest size value */
}

// Rounds 1.3 times the number of keys up to a prime. 10 keys give 13, already prime; 100 keys give
// 130 and so 131; an empty table gives 2.
size_t ht_get_optimal_size(HASH_TABLE *table) {
    __n_assert(table, return 0);
    if (!is_classic(table)) return 0;
    size_t optimal = (size_t)((double)table->nb_keys * HT_OPTIMAL_LOAD_FACTOR);
    if (!is_prime(optimal)) optimal = next_prime(optimal);
    return optimal;
}

// Works in place: *table stays the same object, and nodes are relinked, not copied, so pointers to
// nodes and values remain valid. A grown array and all its new buckets exist before the first node
// moves, so a failed growth leaves the entries where they were.
int ht_resize(HASH_TABLE **table, size_t size) {
    __n_assert(table, return FALSE);
    __n_assert((*table), return FALSE);
    HASH_TABLE *t = *table;
    if (!is_classic(t)) return FALSE;
    if (size == 0) {
        n_log(LOG_ERR, "invalid size %zu for hash table %p", size, (void *)t);
        return FALSE;
    }
    const size_t old_size = t->size;

    if (size > old_size) {
        int ok = FALSE;
        Realloc(t->hash_table, LIST *, size, ok);
        if (!ok) return FALSE;
        for (size_t i = old_size; i < size; i++) {
            t->hash_table[i] = new_generic_list(MAX_LIST_ITEMS);
            if (!t->hash_table[i]) {
                n_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", i);
                // Only the buckets added in this call are released. The old ones still hold the
                // entries, and t->size was not changed, so the table keeps working at its old
                // size.
                for (size_t j = old_size; j < i; j++) list_destroy(&t->hash_table[j]);
                int shrunk = FALSE;
                Realloc(t->hash_table, LIST *, old_size, shrunk);
                (void)shrunk; /* a larger array than needed is harmless */
                return FALSE;
            }
        }
    }

    /* Marked nodes always sit before unmarked ones in a bucket (moved nodes
     * are appended), so each bucket loop ends at its first unmarked head. */
    for (size_t i = 0; i < old_size; i++)
        for (LIST_NODE *ln = t->hash_table[i]->start; ln; ln = ln->next)
            static_cast<HASH_NODE *>(ln->ptr)->need_rehash = 1;

    // Scanning up to the larger size covers the old buckets when shrinking. When growing, buckets
    // from old_size on hold only moved, unmarked nodes, so their loops stop at once.
    const size_t scan = size > old_size ? size : old_size;
    for (size_t i = 0; i < scan; i++) {
        LIST *bucket = t->hash_table[i];
        while (bucket->start && static_cast<HASH_NODE *>(bucket->start->ptr)->need_rehash) {
            // Shifting from the head while pushing to the tail keeps marked nodes in front, even
            // when a node goes back into the bucket being emptied.
            LIST_NODE *ln = list_node_shift(bucket);
            HASH_NODE *node = static_cast<HASH_NODE *>(ln->ptr);
            // The mark is cleared before the node is pushed. A node that returns to the same
            // bucket, such as hash value 9 going from 4 to 8 buckets, would otherwise be shifted
            // forever.
            node->need_rehash = 0;
            // Uses the new size directly, as t->size still holds the old one and bucket_of would
            // give the wrong bucket. The seed is unchanged, so the stored hash value stays valid.
            list_node_push(t->hash_table[node->hash_value % size], ln);
        }
    }

    if (size < old_size) {
        // These buckets were emptied by the loop above, so no entry is lost. They must be
        // destroyed before the array shrinks, while their pointers can still be reached.
        for (size_t i = size; i < old_size; i++) list_destroy(&t->hash_table[i]);
        int ok = FALSE;
        Realloc(t->hash_table, LIST *, size, ok);
        (void)ok; /* on failure the larger array simply stays in use */
    }
    // Set last, once every node sits where the new size expects it. nb_keys does not change,
    // because nodes only moved.
    t->size = size;
    return TRUE;
}

int ht_optimize(HASH_TABLE **table) {
    __n_assert(table, return FALSE);
    __n_assert((*table), return FALSE);
    if (!is_classic(*table)) return FALSE;
    size_t optimal = ht_get_optimal_size(*table);
    if (optimal == 0) return FALSE;
    // A percentage of 0 leaves the table at its present size and returns FALSE, even if the
    // optimal size differs.
    if (ht_get_table_collision_percentage(*table) == 0) return FALSE;
    if (!ht_resize(table, optimal)) return FALSE;
    return ht_get_table_collision_percentage(*table) != 0 ? TRUE : FALSE;
}

/* Copies one entry into copy; FALSE on any failure. */
static int duplicate_entry(HASH_TABLE *copy, HASH_NODE *node) {
    // NULL for an entry put by hash value. Such entries can be copied only as pointers, since the
    // other types have no put by hash value here.
    const char *key = node->key;
    switch (node->type) {
        // Going through the normal put hashes the key again under the seed of the copy, so the
        // entry may land in another bucket than in the source table.
        case HASH_INT: return key ? ht_put_int(copy, key, node->data.ival) : FALSE;
        case HASH_DOUBLE: return key ? ht_put_double(copy, key, node->data.fval) : FALSE;
        case HASH_STRING: return key ? ht_put_string(copy, key, node->data.string) : FALSE;
        case HASH_PTR: {
            // Without a duplicator both tables share the pointer. The copy then gets no
            // destructor, so destroying it cannot free what the source still uses; the shared
            // value must outlive both.
            void *value = node->data.ptr;
            void (*destroy)(void *) = NULL;
            void *(*dup)(void *) = NULL;
            if (node->duplicate_func && node->data.ptr) {
                value = node->duplicate_func(node->data.ptr);
                if (!value) {
                    n_log(LOG_ERR, "duplicate_func returned NULL for key [%s]",
                          shown_key(node).c_str());
                    return FALSE;
                }
                // Only a value made by duplicate_func belongs to the copy, so only then are the
                // destructor and duplicator passed on.
                destroy = node->destroy_func;
                dup = node->duplicate_func;
            }
            int ok = key ? ht_put_ptr(copy, key, value, destroy, dup)
                         : ht_put_ptr_ex(copy, node->hash_value, value, destroy, dup);
            /* A copy the new table did not take would leak. */
            if (!ok && destroy && value) destroy(value);
            return ok;
        }
        default:
            n_log(LOG_ERR, "unknown node type %d for key [%s], skipping", node->type,
                  key ? key : "(null)");
            // An entry of unknown type is left out but reported as done, so it does not cancel the
            // whole duplication.
            return TRUE;
    }
}

// Returns a new table the caller must destroy, or NULL; a partly filled copy is not returned. The
// size and entries are taken over, while new_ht gives the copy its own seed.
HASH_TABLE *ht_duplicate(HASH_TABLE *table) {
    __n_assert(table, return NULL);
    if (table->mode != HASH_CLASSIC) {
        n_log(LOG_ERR, "unsupported mode %d for table %p", (int)table->mode, (void *)table);
        return NULL;
    }
    HASH_TABLE *copy = new_ht(table->size);
    if (!copy) {
        n_log(LOG_ERR, "couldn't allocate duplicated table of %zu elements", table->size);
        return NULL;
    }
    ht_foreach(node, table) {
        if (!duplicate_entry(copy, node)) {
            n_log(LOG_ERR, "problem when trying to duplicate value in %p, duplication cancelled",
                  (void *)table);
            // Releases the entries copied so far, with their duplicated values. The source table
            // is not altered.
            destroy_ht(&copy);
            return NULL;
        }
    }
    return copy;
}

/* ======================= completion ======================= */

LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, size_t max_results) {
    __n_assert(table, return NULL);
    __n_assert(keybud, return NULL);
    if (table->mode == HASH_TRIE) return _ht_get_completion_list_trie(table, keybud, max_results);
    if (table->mode != HASH_CLASSIC) {
        n_log(LOG_ERR, "unsupported mode %d", (int)table->mode);
        return NULL;
    }
    // max_results becomes the capacity of the list, so the limit takes effect when a push is
    // refused below.
    LIST *results = new_generic_list(max_results);
    if (!results) return NULL;
    const size_t prefix = strlen(keybud);
    ht_foreach(node, table) {
        // The comparison ignores case, so "fo" finds "Foo". With an empty keybud the prefix is 0
        // and strncasecmp reports equality, so all keyed entries match.
        if (!node->key || strncasecmp(node->key, keybud, prefix) != 0) continue;
        char *copy = strdup(node->key);
        // The loop does not stop at a refused key, so once the list is full each further match is
        // copied, logged and freed.
        if (!copy || !list_push(results, copy, free)) {
            n_log(LOG_ERR, "not enough space in list or memory error, key %s not pushed !",
                  node->key);
            free(copy);
        }
    }
    if (results->nb_items == 0) list_destroy(&results);
    return results;
}
