/* The HTTP/1.x server's private records, shared by its three sources: the
 * accept loop and workers (n_http_server.cpp), a connection's I/O and
 * request loop (n_http_server_conn.cpp) and the body reads
 * (n_http_server_body.cpp). */
#ifndef VASKORO_WEB_N_HTTP_SERVER_PRIVATE_H
#define VASKORO_WEB_N_HTTP_SERVER_PRIVATE_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include <openssl/ssl.h>

#include "vaskoro/n_http_server.h"
#include "vaskoro/n_network.h"

/* One peer address and how many connections it holds; count 0 is free. */
struct _ip_slot {
    char ip[N_HTTP_SERVER_IP_TEXT];
    size_t count;
};

struct N_HTTP_SERVER {
    N_HTTP_SERVER_CONFIG cfg; /* its texts point at the owned copies below */
    char *addr;
    char *port;
    char *key_file;
    char *cert_file;
    NETWORK *listen;
    SSL_CTX *ctx; /* NULL without TLS */
    std::atomic<int> stop;
    /* guards the queue, the slots and the counters; workers sleep on cond */
    pthread_mutex_t lock;
    pthread_cond_t cond;
    NETWORK **queue; /* ring of cfg.workers accepted connections */
    size_t qhead;
    size_t qlen;
    pthread_t *threads;
    size_t nb_threads;
    _ip_slot *ips; /* 2 x cfg.workers */
    N_HTTP_SERVER_STATS stats;
};

/* A worker's connection, on its stack while it serves. */
struct _n_http_conn {
    N_HTTP_SERVER *srv;
    NETWORK *netw;
    char *buf;          /* the worker's read buffer */
    size_t len;         /* bytes in buf */
    long long deadline; /* monotonic ms of the wait in progress */
    int idle_phase;     /* 1 while waiting for a request's first byte (a stop ends the wait) */
    size_t head_len;    /* bytes of the current head in buf */
    int64_t body_left;  /* body bytes not read yet */
    int body_read;      /* the handler has started a body read */
    int unread;         /* bytes were left unread: linger before closing */
    int expect;         /* the request carries an Expect (100-continue) */
};

/* Results of a connection read or write besides a byte count. */
#define _HS_GONE -2     /* end of stream, reset, TLS close */
#define _HS_ERROR -1    /* failure, already logged */
#define _HS_DEADLINE -3 /* the conn's deadline passed */
#define _HS_STOP -4     /* the server stops and the conn was idle */

/* Adds delta to one counter under the lock. */
void _n_http_server_count(N_HTTP_SERVER *srv, uint64_t N_HTTP_SERVER_STATS::*field, int delta);

/* Reads at most n bytes (capped at 2^30) into dst through the connection's
 * member, waiting for the socket until c->deadline: the bytes read, or
 * _HS_GONE, _HS_ERROR, _HS_DEADLINE, _HS_STOP. */
long long _n_http_conn_read(_n_http_conn *c, char *dst, size_t n);
/* Writes all n bytes under c->deadline: TRUE, or FALSE after a failure
 * (TLS errors cleared, pending SIGPIPE drained; a passed deadline counted
 * in timeouts). */
int _n_http_conn_write_all(_n_http_conn *c, const char *src, size_t n);

#endif
