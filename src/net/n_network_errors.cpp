/* Error rings: the last 8 failure texts of each connection (written by the
 * caller's and the engine's threads, hence a lock per ring) and of each
 * thread's connect attempts (thread-local, no lock). */
#include "vaskoro/n_network_errors.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vaskoro/n_network.h"

namespace {

/* The same ring shape for both uses; the connection keeps its own fields in
 * the record, so the operations work on pointers into either. */
struct RingRef {
    char (*texts)[NETW_ERR_TEXT_SIZE];
    int *count;
    int *next;
};

struct ConnectRing {
    char texts[NETW_ERR_RING_SIZE][NETW_ERR_TEXT_SIZE];
    int count;
    int next;
};

thread_local ConnectRing t_connect_ring = {};

/* text is already formatted and NUL-terminated within NETW_ERR_TEXT_SIZE */
void ring_store(const RingRef &r, const char *text) {
    memcpy(r.texts[*r.next], text, NETW_ERR_TEXT_SIZE);
    *r.next = (*r.next + 1) % NETW_ERR_RING_SIZE;
    if (*r.count < NETW_ERR_RING_SIZE) (*r.count)++;
}

const char *ring_get(const RingRef &r, int index) {
    if (index < 0 || index >= *r.count) return NULL;
    int oldest = (*r.next - *r.count + NETW_ERR_RING_SIZE) % NETW_ERR_RING_SIZE;
    return r.texts[(index + oldest) % NETW_ERR_RING_SIZE];
}

RingRef netw_ring(NETWORK *netw) {
    return RingRef{netw->netw_errors, &netw->netw_err_count, &netw->netw_err_next};
}

RingRef connect_ring() {
    return RingRef{t_connect_ring.texts, &t_connect_ring.count, &t_connect_ring.next};
}

/* a const record still has a lockable ring: the lock is not part of its value */
pthread_mutex_t *ring_lock(const NETWORK *netw) {
    return const_cast<pthread_mutex_t *>(&netw->netw_errors_lock);
}

}  // namespace

void _netw_capture_error(NETWORK *netw, const char *format, ...) {
    if (!netw || !format) return;
    /* format outside the lock; only the copy into the slot is guarded */
    char text[NETW_ERR_TEXT_SIZE] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    pthread_mutex_lock(&netw->netw_errors_lock);
    ring_store(netw_ring(netw), text);
    pthread_mutex_unlock(&netw->netw_errors_lock);
}

void _netw_capture_connect_error(const char *format, ...) {
    if (!format) return;
    char text[NETW_ERR_TEXT_SIZE] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ring_store(connect_ring(), text);
}

int n_netw_get_error_count(const NETWORK *netw) {
    if (!netw) return 0;
    pthread_mutex_lock(ring_lock(netw));
    int count = netw->netw_err_count;
    pthread_mutex_unlock(ring_lock(netw));
    return count;
}

const char *n_netw_get_error(const NETWORK *netw, int index) {
    if (!netw) return NULL;
    pthread_mutex_lock(ring_lock(netw));
    const char *text = ring_get(netw_ring(const_cast<NETWORK *>(netw)), index);
    pthread_mutex_unlock(ring_lock(netw));
    return text;
}

void n_netw_clear_errors(NETWORK *netw) {
    if (!netw) return;
    pthread_mutex_lock(&netw->netw_errors_lock);
    netw->netw_err_count = 0;
    netw->netw_err_next = 0;
    pthread_mutex_unlock(&netw->netw_errors_lock);
}

int n_netw_get_connect_error_count(void) { return t_connect_ring.count; }

const char *n_netw_get_connect_error(int index) { return ring_get(connect_ring(), index); }

void n_netw_clear_connect_errors(void) {
    t_connect_ring.count = 0;
    t_connect_ring.next = 0;
}
