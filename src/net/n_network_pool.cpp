/* Connection pools: a hash table of member connections keyed by descriptor,
 * under a reader-writer lock, with each member listing its pools so that
 * closing it leaves them all; broadcast queues a copy per member. */
#include "vaskoro/n_network_pool.h"

#include <stdio.h>
#include <string.h>

#include "vaskoro/n_network_engine.h"

namespace {

/* Room for "%lld" of any descriptor. */
constexpr size_t k_key_size = 32;

void make_key(const NETWORK *netw, char key[k_key_size]) {
    snprintf(key, k_key_size, "%lld", (long long)netw->link.sock);
}

/* Lock failures are logged and the operation goes on: the pool's callers
 * have no way to recover from a broken lock either. */
void report_lock(int rc, const char *what, const char *lock_name, const char *func, int line) {
    if (rc == 0) return;
    n_log(LOG_ERR, "Error %s while %s %s at %s:%s:%d", N_ERRTEXT(rc).str, what, lock_name,
          __FILE__, func, line);
}

#define POOL_WRLOCK(__pool)                                                                    \
    report_lock(pthread_rwlock_wrlock(&(__pool)->rwlock), "write locking", "rwlock", __func__, \
                __LINE__)
#define POOL_RDLOCK(__pool)                                                                   \
    report_lock(pthread_rwlock_rdlock(&(__pool)->rwlock), "read locking", "rwlock", __func__, \
                __LINE__)
#define POOL_UNLOCK(__pool) \
    report_lock(pthread_rwlock_unlock(&(__pool)->rwlock), "unlocking", "rwlock", __func__, __LINE__)

/* Takes pool out of the member's own pools list; false when it was not
 * listed. */
bool unlink_from_member(NETWORK *netw, NETWORK_POOL *pool) {
    if (!netw->pools) return false;
    LIST_NODE *node = list_search(netw->pools, pool);
    if (!node) return false;
    remove_list_node_f(netw->pools, node);
    return true;
}

}  // namespace

void netw_pool_netw_close(void *netw_ptr) {
    NETWORK *netw = static_cast<NETWORK *>(netw_ptr);
    __n_assert(netw, return );
    n_log(LOG_DEBUG, "Network pool %p: network id %d still active !!", netw_ptr, netw->link.sock);
}

NETWORK_POOL *netw_new_pool(size_t nb_min_element) {
    NETWORK_POOL *netw_pool = NULL;
    Malloc(netw_pool, NETWORK_POOL, 1);
    if (!netw_pool) return NULL;
    netw_pool->pool = new_ht(nb_min_element);
    if (!netw_pool->pool) {
        Free(netw_pool);
        return NULL;
    }
    int rc = pthread_rwlock_init(&netw_pool->rwlock, NULL);
    if (rc != 0) {
        n_log(LOG_ERR, "Error %s while initializing %s at %s:%s:%d", N_ERRTEXT(rc).str, "rwlock",
              __FILE__, __func__, __LINE__);
        destroy_ht(&netw_pool->pool);
        Free(netw_pool);
        return NULL;
    }
    return netw_pool;
}

int netw_destroy_pool(NETWORK_POOL **netw_pool) {
    __n_assert(netw_pool && (*netw_pool), return FALSE);
    NETWORK_POOL *pool = *netw_pool;
    POOL_WRLOCK(pool);
    if (pool->pool) {
        /* Members outlive the pool: a later netw_close must not find it in
         * their pools lists. */
        ht_foreach(node, pool->pool) {
            if (node->type == HASH_PTR && node->data.ptr)
                unlink_from_member(static_cast<NETWORK *>(node->data.ptr), pool);
        }
        destroy_ht(&pool->pool);
    }
    POOL_UNLOCK(pool);
    int rc = pthread_rwlock_destroy(&pool->rwlock);
    if (rc != 0) {
        n_log(LOG_ERR, "Error %s while destroying %s at %s:%s:%d", N_ERRTEXT(rc).str, "rwlock",
              __FILE__, __func__, __LINE__);
    }
    Free(*netw_pool);
    return TRUE;
}

int netw_pool_add(NETWORK_POOL *netw_pool, NETWORK *netw) {
    __n_assert(netw_pool, return FALSE);
    __n_assert(netw, return FALSE);
    n_log(LOG_DEBUG, "Trying to add %lld to %p", (long long)netw->link.sock,
          (void *)netw_pool->pool);
    char key[k_key_size];
    POOL_WRLOCK(netw_pool);
    make_key(netw, key);
    if (ht_get_node(netw_pool->pool, key)) {
        NETW_FAIL(netw, "Network id %d already added !", netw->link.sock);
        POOL_UNLOCK(netw_pool);
        return FALSE;
    }
    int ok = ht_put_ptr(netw_pool->pool, key, netw, netw_pool_netw_close, NULL);
    if (ok && !list_push(netw->pools, netw_pool, NULL)) {
        /* A member missing from its pools list would be freed while still
         * in the table: take the key out again, quietly (it is no member). */
        HASH_NODE *node = ht_get_node(netw_pool->pool, key);
        if (node) node->destroy_func = NULL;
        ht_remove(netw_pool->pool, key);
        ok = FALSE;
    }
    if (!ok) {
        NETW_FAIL(netw, "could not add netw %d to pool %p", netw->link.sock, (void *)netw_pool);
    } else {
        n_log(LOG_DEBUG, "added netw %d to pool %p", netw->link.sock, (void *)netw_pool);
    }
    POOL_UNLOCK(netw_pool);
    return ok ? TRUE : FALSE;
}

int netw_pool_remove(NETWORK_POOL *netw_pool, NETWORK *netw) {
    __n_assert(netw_pool, return FALSE);
    __n_assert(netw, return FALSE);
    char key[k_key_size];
    POOL_WRLOCK(netw_pool);
    make_key(netw, key);
    if (!ht_remove(netw_pool->pool, key)) {
        NETW_FAIL(netw, "Network id %d already removed !", netw->link.sock);
        POOL_UNLOCK(netw_pool);
        return FALSE;
    }
    if (!unlink_from_member(netw, netw_pool)) {
        NETW_FAIL(netw, "Network id %d could not be removed !", netw->link.sock);
    }
    POOL_UNLOCK(netw_pool);
    n_log(LOG_DEBUG, "Network id %d removed !", netw->link.sock);
    return TRUE;
}

int netw_pool_broadcast(NETWORK_POOL *netw_pool, const NETWORK *from, N_STR *net_msg) {
    __n_assert(netw_pool, return FALSE);
    __n_assert(net_msg, return FALSE);
    POOL_RDLOCK(netw_pool);
    if (!netw_pool->pool) {
        n_log(LOG_ERR, "Error in ht_foreach, %s is NULL", "netw_pool->pool");
    } else if (netw_pool->pool->mode != HASH_CLASSIC) {
        n_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node",
              "netw_pool->pool", (int)netw_pool->pool->mode);
    } else {
        ht_foreach(node, netw_pool->pool) {
            NETWORK *member = static_cast<NETWORK *>(node->data.ptr);
            if (!member || (from && member->link.sock == from->link.sock)) continue;
            N_STR *copy = nstrdup(net_msg);
            if (!copy) continue;
            /* a full send list refuses the copy and leaves it to us */
            if (!netw_add_msg(member, copy)) free_nstr(&copy);
        }
    }
    POOL_UNLOCK(netw_pool);
    return TRUE;
}

size_t netw_pool_nbclients(NETWORK_POOL *netw_pool) {
    __n_assert(netw_pool, return 0);
    POOL_RDLOCK(netw_pool);
    size_t nb = netw_pool->pool ? netw_pool->pool->nb_keys : 0;
    POOL_UNLOCK(netw_pool);
    return nb;
}
