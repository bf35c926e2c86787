/* The payload side of a frame, shared by the threaded engine, the reactor
 * and the decimal framing: received payloads grow with their bytes the same
 * way everywhere, and both engines choose compression and restore payloads
 * the same way. */
#include "vaskoro/n_network_frame.h"

#include <stdlib.h>

#include <atomic>

#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_zlib.h"

namespace {

/* What all unfinished payloads of the process hold, for
 * netw_payload_pending_bytes / _count. */
std::atomic<long long> g_pending_bytes{0};
std::atomic<long long> g_pending_count{0};

/* The next reservation of a full buffer that still expects bytes: the first
 * step, then twice the last, and never past length + 1. A step that would
 * reach length exactly goes to length + 1 at once, so the closing 0 never
 * costs a copy of the whole payload. */
size_t next_cap(const NETW_PAYLOAD_BUF *p) {
    size_t step = p->cap == 0 ? (size_t)NETW_RECV_AHEAD_SIZE : p->cap * 2;
    if (step < p->cap || step >= p->length) return p->length + 1;
    return step;
}

/* Moves p to a reservation of cap bytes, keeping its bytes and the counters
 * in step. false (p unchanged) when the memory cannot be had. */
bool reserve(NETW_PAYLOAD_BUF *p, size_t cap) {
    char *grown = static_cast<char *>(realloc(p->data, cap));
    if (!grown) return false;
    if (p->cap == 0) g_pending_count.fetch_add(1, std::memory_order_relaxed);
    g_pending_bytes.fetch_add((long long)(cap - p->cap), std::memory_order_relaxed);
    p->data = grown;
    p->cap = cap;
    return true;
}

/* Leaves p empty, counting out what it held (its data already freed or
 * handed over). */
void forget(NETW_PAYLOAD_BUF *p) {
    if (p->cap) {
        g_pending_bytes.fetch_sub((long long)p->cap, std::memory_order_relaxed);
        g_pending_count.fetch_sub(1, std::memory_order_relaxed);
    }
    *p = NETW_PAYLOAD_BUF{};
}

}  // namespace

void netw_payload_begin(NETW_PAYLOAD_BUF *p, size_t length) {
    *p = NETW_PAYLOAD_BUF{};
    p->length = length;
}

ssize_t netw_payload_room(NETW_PAYLOAD_BUF *p) {
    if (p->have >= p->length) return 0;
    if (p->have == p->cap && !reserve(p, next_cap(p))) return -1;
    size_t usable = p->cap > p->length ? p->length : p->cap;
    return (ssize_t)(usable - p->have);
}

void netw_payload_advance(NETW_PAYLOAD_BUF *p, size_t n) { p->have += n; }

int netw_payload_complete(const NETW_PAYLOAD_BUF *p) { return p->have >= p->length ? TRUE : FALSE; }

char *netw_payload_take(NETW_PAYLOAD_BUF *p) {
    if (p->have < p->length) return NULL;
    /* only an empty payload comes here without its length + 1 bytes */
    if (p->cap < p->length + 1 && !reserve(p, p->length + 1)) return NULL;
    char *data = p->data;
    data[p->length] = '\0';
    forget(p);
    return data;
}

void netw_payload_free(NETW_PAYLOAD_BUF *p) {
    free(p->data);
    forget(p);
}

char *netw_payload_read(size_t length, NETW_PAYLOAD_READ_FN read, void *user, ssize_t *failure) {
    *failure = 0;
    NETW_PAYLOAD_BUF body;
    netw_payload_begin(&body, length);
    ssize_t room;
    while ((room = netw_payload_room(&body)) > 0) {
        ssize_t r = read(user, body.data + body.have, (size_t)room);
        if (r < 0) {
            netw_payload_free(&body);
            *failure = r;
            return NULL;
        }
        netw_payload_advance(&body, (size_t)room);
    }
    char *data = room == 0 ? netw_payload_take(&body) : NULL;
    if (!data) netw_payload_free(&body);
    return data;
}

long long netw_payload_pending_bytes(void) {
    return g_pending_bytes.load(std::memory_order_relaxed);
}

long long netw_payload_pending_count(void) {
    return g_pending_count.load(std::memory_order_relaxed);
}

uint32_t netw_frame_compress(int compress_mode, N_STR **payload) {
    N_STR *msg = *payload;
    if (compress_mode == NETW_COMPRESS_NONE || msg->written < NETW_COMPRESS_MIN_SIZE) return 0;
    uint32_t flag;
    N_STR *zipped;
    if (compress_mode == NETW_COMPRESS_LZ4) {
        zipped = zip4_nstr(msg);
        flag = NETW_COMPRESSED_LZ4;
    } else {
        zipped = zip_nstr(msg);
        flag = NETW_COMPRESSED_ZLIB;
    }
    if (zipped && zipped->written != 0 &&
        (unsigned long long)msg->written * 90ULL >= (unsigned long long)zipped->written * 100ULL) {
        free_nstr(payload);
        *payload = zipped;
        return flag;
    }
    if (zipped) free_nstr(&zipped);
    return 0;
}

int netw_frame_decompress(uint32_t state, N_STR **payload, const char **codec) {
    if (!(state & (NETW_COMPRESSED_LZ4 | NETW_COMPRESSED_ZLIB))) return TRUE;
    bool lz4 = (state & NETW_COMPRESSED_LZ4) != 0;
    N_STR *plain = lz4 ? unzip4_nstr(*payload) : unzip_nstr(*payload);
    free_nstr(payload);
    *payload = plain;
    if (plain) return TRUE;
    if (codec) *codec = lz4 ? "lz4" : "zlib";
    return FALSE;
}
