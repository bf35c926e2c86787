/* Vaskoro network engine: connection pools. A pool groups connections so a
 * server can count them and queue one payload to all of them; each member
 * remembers its pools so that netw_close takes it out of every one. A pool
 * never owns or closes its members. */
#ifndef VASKORO_N_NETWORK_POOL_H
#define VASKORO_N_NETWORK_POOL_H

#include <pthread.h>
#include <stddef.h>

#include "vaskoro/n_hash.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Members keyed by socket descriptor ("%lld"); value the NETWORK pointer.
 * Lock order: the pool's rwlock before a member's sendbolt, never the
 * reverse. */
typedef struct NETWORK_POOL {
    HASH_TABLE *pool;        /* classic table: descriptor text -> NETWORK * */
    pthread_rwlock_t rwlock; /* write: add, remove, destroy; read: broadcast, count */
} NETWORK_POOL;

/* An empty pool whose table has nb_min_element buckets. NULL (logged) when
 * the table or the pool cannot be made. */
NETWORK_POOL *netw_new_pool(size_t nb_min_element);

/* Destroys the pool and sets *netw_pool to NULL. Members still inside are
 * logged ("still active"), left open, and no longer list the pool. TRUE;
 * FALSE for a NULL pointer or pool. */
int netw_destroy_pool(NETWORK_POOL **netw_pool);

/* The table's entry destructor: only logs that the member is still active;
 * the connection is left untouched. */
void netw_pool_netw_close(void *netw_ptr);

/* Adds netw under its descriptor and lists the pool in netw->pools. TRUE;
 * FALSE (captured, ERROR) when it is already a member or cannot be stored,
 * with pool and member unchanged. */
int netw_pool_add(NETWORK_POOL *netw_pool, NETWORK *netw);

/* Takes netw out of the pool and the pool out of netw->pools. TRUE; FALSE
 * (captured, ERROR) when netw was not a member. */
int netw_pool_remove(NETWORK_POOL *netw_pool, NETWORK *netw);

/* Queues a copy of net_msg on every member except from (every member when
 * from is NULL) with netw_add_msg; a copy a member refuses (full send list)
 * is freed. The caller keeps net_msg. TRUE; FALSE for NULL arguments. */
int netw_pool_broadcast(NETWORK_POOL *netw_pool, const NETWORK *from, N_STR *net_msg);

/* Number of members; 0 for a NULL pool. */
size_t netw_pool_nbclients(NETWORK_POOL *netw_pool);

#endif
