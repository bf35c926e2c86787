/* The HTTP/1.x server's private records, shared by its sources: the
 * accept loop and workers (n_http_server.cpp), a connection's I/O and
 * request loop (n_http_server_conn.cpp), the body reads
 * (n_http_server_body.cpp), the waiting room (n_http_server_room.cpp), its
 * orders and heaps (n_http_server_order.cpp), the kept-alive connections
 * between requests (n_http_server_keep.cpp) and the parked answers
 * (n_http_server_answer.cpp). */
#ifndef VASKORO_WEB_N_HTTP_SERVER_PRIVATE_H
#define VASKORO_WEB_N_HTTP_SERVER_PRIVATE_H

#include <pthread.h>
#include <poll.h>
#include <sys/epoll.h>
#include <stdint.h>

#include <atomic>

#include <openssl/ssl.h>

#include "vaskoro/n_hash.h"
#include "vaskoro/n_http_server.h"
#include "vaskoro/n_network.h"

/* A connection between the accept thread's waiting room and the workers. */
struct _http_waiting {
    NETWORK *netw;
    size_t served;      /* requests answered on it so far */
    long long deadline; /* of its wait: idle until a first byte, then its head; 0 = not yet set.
                         * A TLS handshake a worker began runs on its own */
    int started;        /* a byte of its next head has arrived */
    int ready;          /* for a worker: its head is there (or too long, or late) */
    int watched;        /* armed in the room's epoll set */
    int in_set;         /* its descriptor is in the room's epoll set (armed or not) */
    int keep_rec;       /* its record among the kept connections plus one, 0 for none */
    unsigned keep_gen;  /* that record's use: an event of an earlier use is stale */
    char *pre;          /* bytes of its next head a worker read already (owned), or NULL */
    size_t npre;
    int parked;         /* (a kept record) waiting in kep for its next head */
    int pending;        /* (a kept record) its event came while it was not parked */
    int active;         /* a worker took it once: counted active until it closes
                         * (it may come back having served none, mid-handshake) */
    int lingering;      /* answered and half-closed: what the peer still sends is read and
                         * dropped until its end or its deadline, then it closes */
    int order;          /* the order of eviction it is in (_HS_ORDER_*), 0 for none */
    long long since;    /* when it went idle in that order (monotonic ms) */
    size_t prev, next;  /* its neighbours there (indices), _HS_NONE at the ends */
    size_t hpos;        /* its place in the deadlines' heap plus one, 0 for none */
    int extra;          /* (a room slot) a newcomer held at a full room's door until its
                         * first bytes, past max_waiting */
    int over;           /* admitted past max_waiting: answered once, then closed, since no
                         * place holds it between two requests */
    long long queued_at; /* (in the workers' queue) when it was put there, monotonic ms */
    size_t gather;      /* (in the room) its head is whole and its small body is gathered
                         * into pre until pre holds this many bytes (head and body); 0 = none */
    int gather_no;      /* its request's body is read on the worker, not gathered (the room
                         * declined, or ran out of room for it) */
    int gather_late;    /* its body's deadline passed while gathered: a body read ends with
                         * what came */
};

/* Orders of eviction, oldest first: a room's slots or the kept records are
 * linked into them by index, so the one to close is found without a scan. */
#define _HS_NONE SIZE_MAX
#define _HS_ORDER_IDLE 1   /* kept alive, between two requests, no byte of the next one */
#define _HS_ORDER_SILENT 2 /* new, not a byte sent yet */
#define _HS_ORDER_LINGER 3 /* lingering after its answer */
#define _HS_ORDER_DOOR 4  /* new, come to a full room before its first bytes */
#define _HS_ORDERS 4
struct _hs_order {
    size_t head, tail;
};

/* The waiting connections (a room's slots, or the parked kept records) by
 * deadline, earliest first: a min-heap of indices, each one's place kept in
 * its hpos, so the due ones are found without walking every slot. Room for
 * every index of its array. */
struct _hs_heap {
    size_t *at;
    size_t len;
};

/* The server's counters (those of N_HTTP_SERVER_STATS), each counted on
 * its own without the server's lock: every request counts one, and 64
 * workers taking one lock for that queue behind each other on a busy
 * machine. */
struct _http_counts {
    std::atomic<uint64_t> accepted, refused, active, requests, timeouts, bad_requests, tls_failures;
};


/* A string or file answer whose reader stopped taking bytes, parked off
 * its worker: what is left of it (its head, its string's bytes or its
 * file's descriptor and offset; TLS records already sealed stay in the
 * connection's TLS) and the connection it goes on with once written. */
struct _hs_answer {
    N_HTTP_RESP *resp;    /* owns the body: its string, or its file */
    N_STR *head;          /* the head, a small string body joined behind it */
    size_t head_pos;      /* head bytes written */
    int64_t body_len;     /* body bytes after the head (0: none, or joined to it) */
    int64_t body_pos;     /* body bytes written */
    int file;             /* the body is resp's file range */
    int want_read;        /* TLS asked to read before it writes on */
    size_t bytes;         /* memory it holds (N_HTTP_SERVER_PARKED_BYTES counts it) */
    N_HTTP_SERVER *srv;   /* whose spill bound its temporary file counts in, or NULL */
    uint64_t spilled;     /* bytes of its string moved to a temporary file (resp's file) */
    _http_waiting conn;   /* the connection: served counts this answer; pre holds what the
                           * peer pipelined behind the request */
    int keep;             /* its next request is read once the answer is out */
    int unread;           /* request bytes were left unread: it lingers before closing */
    long long moved_at;   /* the last write that went, or byte its reader took (monotonic ms) */
    int outq;             /* bytes its socket's send queue held at the last look */
    _hs_answer *prev, *next; /* parked ones, longest stalled first; or the hand-over list */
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
    /* guards the queue and the slots; workers sleep on cond */
    pthread_mutex_t lock;
    pthread_cond_t cond;
    _http_waiting *queue; /* ring of cfg.workers connections for the workers */
    size_t qhead;
    size_t qlen;
    size_t cuts_owed; /* (under lock) peers cut to free a worker for a connection that
                       * waits for one, whose worker has not taken from the queue yet */
    size_t qheld; /* places of the queue kept for connections a worker is taking from the
                   * kept set: nobody else fills them, so none it took is left without one */
    pthread_t *threads;
    size_t nb_threads;
    /* connections held per peer address (max_per_ip set): the address text
     * to its count, an entry only while the count is above 0; room for
     * every connection the server can hold at once (ips_cap) */
    HASH_TABLE *ips;
    size_t ips_cap;
    size_t body_min_rate; /* the floor under a body's pace, bytes a second */
    size_t write_min_rate; /* the floor under the pace an answer is taken at, bytes a second */
    _http_counts counts;
    /* the waiting room (plain servers, while running): only the accept
     * thread touches room, pfds and peek; returns is under lock */
    std::atomic<int> room_on;
    std::atomic<int> room_blocked; /* ready connections wait for queue space */
    _http_waiting *room; /* room_cap slots; netw NULL is free */
    size_t nroom;        /* slots in use */
    size_t room_cap;     /* waiting_cap plus the returns' room plus linger_cap */
    size_t waiting_cap;  /* connections held without a worker (max_waiting, or the default
                          * as the descriptors allow it): set before the room opens */
    size_t linger_cap;   /* lingering connections; past it the oldest closes */
    size_t nlinger;      /* slots lingering */
    size_t extra_cap;    /* slots held past waiting_cap (extra ones): N_HTTP_SERVER_DOOR_WAITING */
    size_t nextra;       /* extra slots in use */
    _hs_order room_order[_HS_ORDERS];
    size_t *free_slots;  /* stack of free slot indices */
    size_t nfree;
    size_t *ready;       /* ring of slots whose connection waits for queue space */
    size_t ready_head, ready_len;
    long long next_deadline; /* earliest deadline of a watched slot (a bound) */
    _hs_heap room_heap;      /* the slots waiting (not ready) by deadline */
    _http_waiting *returns;  /* kept-alive connections handed back by workers */
    size_t nreturns;
    size_t returns_cap;
    int wake[2]; /* a pipe: workers wake the accept thread's wait */
    std::atomic<int> room_asleep; /* the accept thread is in (or entering) its wait */
    std::atomic<int> room_trusts; /* that wait is long: workers wait on kep, so nobody
                                   * looks whether the awake ones are held */
    int ep;      /* epoll set: the listener, the pipe, the watched slots, kep */
    struct epoll_event *events;
    char *peek;
    /* kept-alive connections between two requests (n_http_server_keep.cpp):
     * workers take the ready ones themselves; records under keep_lock */
    pthread_mutex_t keep_lock;
    _http_waiting *keep;  /* keep_cap records; netw NULL is free */
    size_t keep_cap;
    size_t *keep_free;    /* stack of free record indices */
    _hs_order keep_order; /* parked kept-alive records, longest idle first */
    _hs_heap keep_heap;   /* parked records by deadline */
    size_t nkeep_free;
    std::atomic<size_t> nkept;    /* records in use */
    int kep;                      /* epoll set of the kept connections */
    int kpoke;                    /* eventfd in kep: a poller is called to the queue; -1 for none */
    uint64_t keep_seen_looks;     /* keep_looks at the accept thread's last look (its own) */
    long long keep_seen_at;       /* when that was */
    std::atomic<int> keep_watched; /* kep is armed in ep: the accept thread takes its next events */
    std::atomic<uint64_t> keep_looks; /* times workers looked at kep */
    std::atomic<uint64_t> keep_armed_looks; /* keep_looks when a worker last went to sleep */
    size_t awake;                 /* workers not waiting for the queue (under lock) */
    size_t calls;                 /* sleeping workers asked to look at kep (under lock) */
    size_t pollers;               /* idle workers waiting on kep itself (under lock): not
                                   * awake, yet they watch the parked connections */
    uint64_t takes;               /* connections taken from the queue (under lock) */
    uint64_t help_seen_takes;     /* takes at the accept thread's last look (its own) */
    long long help_seen_at;       /* when that was */
    size_t keep_target;           /* awake workers that busy parked connections call for:
                                   * the CPUs the server may run on */
    /* parked answers (n_http_server_answer.cpp): workers hand them over in
     * answers_in (under lock); the accept thread watches the rest */
    _hs_answer *answers_in;       /* handed over, not watched yet (under lock) */
    _hs_answer *park_head, *park_tail; /* watched, longest stalled first (accept thread) */
    size_t nparked;               /* watched (accept thread) */
    size_t parked_bytes;          /* memory they hold (accept thread) */
    std::atomic<size_t> parked_all; /* handed over and watched, for the workers' look */
    char *park_scratch;           /* the accept thread's piece of a file answer */
    size_t parked_max;            /* the bound on parked_bytes (cfg.parked_bytes or default) */
    std::atomic<size_t> park_held; /* parked_bytes plus those being handed over: workers
                                    * reserve an answer's share here before they park it */
    uint64_t spill_max;           /* the bound on spill_held (cfg.spill_bytes or default) */
    std::atomic<uint64_t> spill_held; /* bytes in parked answers' temporary files */
    char *spill_dir;              /* where those files are made (owned) */
    size_t gather_bytes;          /* bytes the room gathers bodies into, counted whole
                                   * (head and body) from the start (accept thread) */
};

/* A span of a peer's pace: two marks of the waiting time and the bytes
 * moved then, older first; they slide by halves, so the span reaches from
 * half of it to all of it back without a record per moment. */
struct _hs_span {
    long long mark_waited[2];
    uint64_t mark_count[2];
};

/* A peer's pace through one answer or one body, as the floors judge it:
 * the bytes it has moved (the caller's count, growing), when it last moved
 * one, the time its worker has waited for it, and two spans of that
 * waiting, over which its pace is judged. */
struct _hs_pace {
    uint64_t count;     /* bytes moved so far */
    uint64_t first;     /* the count a peer that moved nothing still has: at the start of a
                         * body; after a reader's first N_HTTP_SERVER_STALL_MS of waiting
                         * (what it took until then filled the buffers between us) */
    int from_wait;      /* a reader's pace: 1 until first is taken, then 2; 0 for a body */
    long long moved_at; /* monotonic ms of the last byte moved (or the count's start) */
    long long waited;   /* ms the worker waited for the peer */
    int began;          /* the worker has waited for it: the spans count from then */
    _hs_span span;      /* halves of N_HTTP_SERVER_PACE_SPAN_MS / 2 */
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
    _hs_pace body_pace;      /* the body being read */
    _hs_pace write_pace;     /* the answer being written (its reader's pace) */
    uint64_t sent;      /* bytes written to a plain socket (TLS counts its own) */
    int reset;          /* an answer's reader stalled: closed with a reset, its rest dropped */
    size_t served;      /* requests answered on the connection so far (kept current) */
    long long first_deadline; /* the room's deadline for the first head, or 0 */
    int in_set;               /* the socket is in the room's epoll set, disarmed */
    int keep_rec;             /* its kept record plus one (in kep for its life), or 0 */
    unsigned keep_gen;        /* that record's use */
    int over;                 /* admitted past max_waiting: closed after its answer */
    char *spill;              /* bytes the room gathered beyond buf, read before the socket */
    size_t nspill, spill_at;  /* their count, and how many were read */
    int gather_no;            /* the current request's body is read here, not gathered */
    int body_late;            /* its body's deadline passed while gathered */
};

/* The room's epoll key of the kept connections' set (slots use small keys). */
#define _HS_KEEP_KEY UINT64_MAX
/* The key of the poke in the kept connections' set (records use their index
 * and use). */
#define _HS_KEEP_POKE_KEY (UINT64_MAX - 1)
/* How often the accept thread looks whether the awake workers still take
 * the parked connections whose heads came: when none did for that long
 * (all of them busy in long requests), it hands them to sleeping ones. */
#define _HS_KEEP_HELP_MS 5

/* Results of a connection read or write besides a byte count. */
#define _HS_GONE -2     /* end of stream, reset, TLS close */
#define _HS_ERROR -1    /* failure, already logged */
#define _HS_DEADLINE -3 /* the conn's deadline passed */
#define _HS_STOP -4     /* the server stops and the conn was idle */
#define _HS_AWAY -5     /* the conn went to wait in the room (its netw is NULL now) */
#define _HS_SLOW -6     /* while others wait for its worker, the peer stalled or fell under its floor */

/* The deadline of a wait of ms that starts at now (a reading of
 * n_time_monotonic_msec): one millisecond more, since that clock drops the
 * fraction of its millisecond and a deadline counted from it would otherwise
 * pass up to a millisecond before ms have gone by. */
static inline long long _n_http_deadline(long long now, long long ms) { return now + ms + 1; }

/* Starts counting a peer's pace at now, from the count it has moved so
 * far. Cannot fail. */
void _n_http_pace_start(_hs_pace *p, long long now, uint64_t count);
/* The peer has moved `count` bytes by now (never fewer than before), after
 * its worker waited `waited` more ms for it. Cannot fail. */
void _n_http_pace_note(_hs_pace *p, long long now, uint64_t count, long long waited);
/* TRUE when the floor (bytes a second) cuts the peer: only while other
 * connections wait for a worker, and only as many peers as free the
 * workers they wait for; first the peers that moved nothing since their
 * pace began (once their worker waited N_HTTP_SERVER_STALL_MS for them),
 * then those that moved fewer bytes than the floor asks over the last half
 * to whole N_HTTP_SERVER_PACE_SPAN_MS of waiting. A peer above the floor
 * over that span is never cut. */
bool _n_http_pace_cut(N_HTTP_SERVER *srv, const _hs_pace *p, long long now, size_t floor);
/* Puts w in the workers' queue, which has a place for it (the caller holds
 * srv->lock): stamped with its time there. Cannot fail. */
void _n_http_server_queue_push(N_HTTP_SERVER *srv, const _http_waiting *w);
/* A worker waiting on a peer that a floor would cut asks whether a cut is
 * owed: TRUE (and counted) while more connections have waited
 * N_HTTP_SERVER_SHORT_MS or more for a worker (in the queue, or ready in
 * the room behind a full queue) than peers were cut for them; a peer not
 * `stalled` only once the oldest has waited N_HTTP_SERVER_STALL_MS more,
 * so the stalled go first. Takes the lock. */
bool _n_http_server_claim_cut(N_HTTP_SERVER *srv, long long now, bool stalled);

/* Adds delta to one counter. */
void _n_http_server_count(N_HTTP_SERVER *srv, std::atomic<uint64_t> _http_counts::*field, int delta);

/* Reads at most n bytes (capped at 2^30) into dst through the connection's
 * member, waiting for the socket until c->deadline: the bytes read, or
 * _HS_GONE, _HS_ERROR, _HS_DEADLINE, _HS_STOP. */
long long _n_http_conn_read(_n_http_conn *c, char *dst, size_t n);
/* Starts writing an answer (or an interim or error reply): its reader's
 * pace is counted from now. Cannot fail. */
void _n_http_conn_write_start(_n_http_conn *c);
/* Writes all n bytes under write_timeout_ms from the last byte the reader
 * took and the write floor: TRUE, or FALSE after a failure (TLS errors
 * cleared, pending SIGPIPE drained; a passed deadline or a cut by the floor
 * counted in timeouts). */
int _n_http_conn_write_all(_n_http_conn *c, const char *src, size_t n);

/* Ends a connection's TLS without waiting for the peer: one close-notify
 * when the session is sound, then the connection goes on as plain TCP for
 * a linger and netw_close (whose own TLS close would wait for the peer's
 * answer). Nothing to do without TLS. */
void _n_http_conn_end_tls(NETWORK *netw);

/* The accept loop's pieces shared with the room (n_http_server.cpp). */
void _n_http_server_release_slot(N_HTTP_SERVER *srv, const char *ip);
/* Turns an accepted connection away: counted, a 503 on plain servers. */
void _n_http_server_refuse(N_HTTP_SERVER *srv, NETWORK *netw);
/* The refusal without the close: counted, a 503 tried once on plain
 * servers (never a wait); the caller closes. */
void _n_http_server_say_busy(N_HTTP_SERVER *srv, NETWORK *netw);
/* Accepts what the listener holds (without waiting) and admits each. */
void _n_http_server_accept_ready(N_HTTP_SERVER *srv, bool *starved);
/* Serves a connection taken from the queue or the kept set; `have` bytes
 * of it are in buf already (or its pre, which is freed). */
void _n_http_server_serve_taken(N_HTTP_SERVER *srv, _http_waiting *w, char *buf, size_t have);
/* Keeps up to `want` places of the queue for connections the caller is
 * about to take: the number kept (0 when the queue is full). */
size_t _n_http_server_hold_places(N_HTTP_SERVER *srv, size_t want);
/* Gives back n kept places the caller did not use. */
void _n_http_server_release_places(N_HTTP_SERVER *srv, size_t n);
/* Queues a kept-alive connection whose head is there in a place the caller
 * kept, for the awake workers (nobody is woken). Cannot fail; stopping, the
 * workers still take it, or the stop closes it with the queue. */
void _n_http_server_queue_held(N_HTTP_SERVER *srv, const _http_waiting *w);
/* The accept thread, every _HS_KEEP_HELP_MS or more: wakes a worker for
 * each connection queued while none was taken from the queue since the
 * last call (the awake workers are all held by long requests). */
void _n_http_server_queue_help(N_HTTP_SERVER *srv, long long now);
/* A worker is about to wait on one connection's socket (a handshake's next
 * flight, a slow body, a full send buffer) and after it: while it waits it
 * is not counted awake, so the others look at the parked connections and
 * the room wakes workers for the queue as if it slept. */
void _n_http_server_worker_blocks(N_HTTP_SERVER *srv);
void _n_http_server_worker_resumes(N_HTTP_SERVER *srv);
/* Wakes `wake` workers for the queue, the first of them by a poke of the
 * workers waiting on the kept set when `poke` (decided under the lock). */
void _n_http_server_wake_for_queue(N_HTTP_SERVER *srv, size_t wake, bool poke);

/* ---- orders of eviction and deadline heaps (n_http_server_order.cpp) ---- */

/* Empties n orders. */
void _n_http_order_init(_hs_order *orders, size_t n);
/* Links arr[i] at the tail of order `order` (1-based into orders); it is in
 * none. Cannot fail. */
void _n_http_order_push(_http_waiting *arr, _hs_order *orders, size_t i, int order);
/* Unlinks arr[i] from the order it is in; nothing when in none. */
void _n_http_order_drop(_http_waiting *arr, _hs_order *orders, size_t i);
/* Puts arr[i] in the heap by its deadline, or moves it there after its
 * deadline changed. Cannot fail (the heap has room for every index). */
void _n_http_heap_set(_http_waiting *arr, _hs_heap *h, size_t i);
/* Takes arr[i] out of the heap; nothing when it is not in it. */
void _n_http_heap_drop(_http_waiting *arr, _hs_heap *h, size_t i);
/* The index with the earliest deadline, or _HS_NONE for an empty heap. */
static inline size_t _n_http_heap_top(const _hs_heap *h) { return h->len ? h->at[0] : _HS_NONE; }

/* ---- the waiting room (n_http_server_room.cpp) ---- */

/* TRUE when the peer has sent bytes not read yet (a request of its own,
 * which no eviction may drop), ended its side, or the connection failed. */
bool _n_http_peer_spoke(const NETWORK *netw);

/* Makes the server's room at its creation: TRUE, or FALSE (logged) when
 * memory or the wake pipe cannot be had; the server then queues
 * connections straight to its workers. */
bool _n_http_room_open(N_HTTP_SERVER *srv);
/* Watches the listener from the room: TRUE, or FALSE (logged) and the
 * server queues straight to its workers. */
bool _n_http_room_start(N_HTTP_SERVER *srv);
/* Closes every connection the room and the returns hold and turns the room
 * off; only after the workers are joined. Cannot fail. */
void _n_http_room_empty(N_HTTP_SERVER *srv);
/* Frees the room (its connections already closed). NULL-safe parts. */
void _n_http_room_free(N_HTTP_SERVER *srv);
/* Takes a newly accepted connection (its address slot already taken):
 * FALSE when the room is full (the caller refuses it). */
bool _n_http_room_admit(N_HTTP_SERVER *srv, NETWORK *netw);
/* One round of the accept thread with a room: hands ready connections to
 * the queue, waits (at most one wait slice) for the listener, the room's
 * connections and the workers' wake-ups, then accepts and watches. */
void _n_http_room_round(N_HTTP_SERVER *srv, bool *starved);
/* A worker hands a kept-alive connection (nothing buffered) back to the
 * room: TRUE when taken; FALSE when the room is off, stopping or its
 * returns are full (the worker keeps serving it). */
bool _n_http_room_hand_back(N_HTTP_SERVER *srv, const _http_waiting *w);
/* A worker took from the queue: wakes the accept thread when ready
 * connections wait for that space. */
void _n_http_room_queue_freed(N_HTTP_SERVER *srv);
/* The last worker waiting on the kept set leaves it: an accept thread that
 * trusted it to look after the parked connections is woken to look again. */
void _n_http_room_pollers_gone(N_HTTP_SERVER *srv);

/* ---- kept-alive connections (n_http_server_keep.cpp) ---- */

/* Makes the kept connections' records and set, and puts the set in the
 * room's: FALSE (logged) when they cannot be had; kept-alive connections
 * then go back to the room. Called once the room is open. */
bool _n_http_keep_open(N_HTTP_SERVER *srv);
/* Frees the records and the set (their connections already closed). */
void _n_http_keep_free(N_HTTP_SERVER *srv);
/* What _n_http_keep_put did. */
#define _HS_KEEP_NO 0     /* not parked: the caller tries the room */
#define _HS_KEEP_PARKED 1 /* parked: the set holds it now */
#define _HS_KEEP_SERVE 2  /* its next head is there already: the caller serves it */
/* A worker parks a kept-alive connection (nothing buffered) until its next
 * head; *rec and *gen name its record, made on its first parking (its
 * descriptor then stays in the set, edge-triggered, for its life). buf
 * (N_HTTP_REQ_MAX_HEAD bytes or more) takes a look at the socket when a
 * byte came while it was served. `over` marks a connection admitted past
 * max_waiting (kept on its record for the connection's life). */
int _n_http_keep_put(N_HTTP_SERVER *srv, NETWORK *netw, size_t served, int in_set, int *rec, unsigned *gen,
                     long long deadline, char *buf, int over);
/* Frees the kept record of a connection about to close (nothing without
 * one, or when it is in another use already). */
void _n_http_keep_forget(N_HTTP_SERVER *srv, int rec, unsigned gen);
/* A worker about to wait for the queue looks for one parked connection
 * whose head is there, waiting up to wait_ms for one (0: a look only; a
 * wait is made counted among the pollers, and leaves counted awake):
 * TRUE with it in *out (the worker serves it), and *have of its bytes in
 * buf (of N_HTTP_SERVER_READ_BUF bytes), read rather than peeked at. One
 * whose head has only begun goes to the room, one that ended is closed.
 * Other ready ones go to the queue as far as it has places; the rest are
 * left, unread, for the next look. A poke (the queue has work) ends the
 * wait with FALSE. */
bool _n_http_keep_take(N_HTTP_SERVER *srv, _http_waiting *out, char *buf, size_t *have, int wait_ms);
/* Calls one waiting poller to the queue. */
void _n_http_keep_poke(N_HTTP_SERVER *srv);
/* A worker goes to sleep: the accept thread watches the parked
 * connections, and takes a head that comes before an awake worker looks
 * again. */
void _n_http_keep_watch(N_HTTP_SERVER *srv);
/* The accept thread takes the parked connections whose heads are there
 * into the room (which queues them): on the set's event when no worker is
 * awake or none looked since one went to sleep, or when awake workers have
 * not looked for _HS_KEEP_HELP_MS. Closes the ones whose idle deadline has
 * passed. Then watches the set again when no worker is awake. */
void _n_http_keep_round(N_HTTP_SERVER *srv, bool event, long long now);
/* Admission found the room full: closes the longest-idle parked kept-alive
 * connection idle since before `before` (a monotonic ms) and whose peer has
 * sent nothing: TRUE when one was closed. Looks at a bounded number of
 * records. */
bool _n_http_keep_evict(N_HTTP_SERVER *srv, long long before);
/* Closes every parked connection; only after the workers are joined. */
void _n_http_keep_empty(N_HTTP_SERVER *srv);

/* The room's share with the kept connections (n_http_server_room.cpp). */
/* TRUE when the n bytes peeked from a connection hold what a worker reads
 * without waiting: a whole head (TLS: a whole record), or more than a head
 * may hold. */
bool _n_http_room_head_there(const N_HTTP_SERVER *srv, const char *peek, size_t n);
/* Adds the n bytes at buf to w's head begun (its pre, made when it has
 * none), which a worker reads first: FALSE (logged, the pre as it was)
 * when memory runs out. */
bool _n_http_room_keep_begun(_http_waiting *w, const char *buf, size_t n);
/* Places a kept connection from the parked ones in the room (the accept
 * thread), which has a free slot for it: closed only when the room's set
 * refuses it (logged). */
void _n_http_room_take_kept(N_HTTP_SERVER *srv, _http_waiting *w, long long now);
/* Closes a waiting connection: its address slot and kept record come
 * free, a kept-alive one is no longer active. */
void _n_http_room_close(N_HTTP_SERVER *srv, _http_waiting *w);

/* ---- parked answers (n_http_server_answer.cpp) ---- */

/* The epoll key of a parked answer: its address with this bit. */
#define _HS_ANSWER_TAG (UINT64_C(1) << 63)
/* What _n_http_answer_send did. */
#define _HS_SENT_ALL 0     /* the answer is out */
#define _HS_SENT_BLOCKED 1 /* the socket takes no more for now (or the turn's bytes went) */
#define _HS_SENT_FAILED 2  /* the peer left, or the file came short */

/* The answer of resp (a string or file body, not a stream) as a record
 * that writes it in pieces: it owns resp from then on. NULL (resp still
 * the caller's) when memory runs out. */
_hs_answer *_n_http_answer_new(N_HTTP_RESP *resp);
/* Frees an answer, its response (closing a file), its head and its pre.
 * NULL-safe. */
void _n_http_answer_free(_hs_answer *a);
/* Writes on through the connection's own members until the answer is out,
 * the socket would block, it fails, or `turn` bytes went (0: no turn):
 * *sent counts the bytes the socket took. A file's piece is read into
 * *scratch (made on first use, N_HTTP_RESP_FILE_PIECE bytes; the caller
 * frees it). The same state always makes the same piece, so a TLS write
 * that would block is tried again with the same bytes. */
int _n_http_answer_send(NETWORK *netw, _hs_answer *a, char **scratch, size_t turn, uint64_t *sent);
/* A worker hands an answer whose reader stopped taking bytes to the accept
 * thread: TRUE when it took it (the connection with it); FALSE when the
 * room is off or stopping, or the answer alone holds more than the parked
 * bound and cannot be spilled (the worker writes on itself). A string
 * answer that would pass the parked bound goes to a temporary file first,
 * here on the worker; when that fails (logged) it parks as a string. */
bool _n_http_answer_park(N_HTTP_SERVER *srv, _hs_answer *a);
/* The accept thread takes the answers handed over into its set, then cuts
 * the longest stalled past N_HTTP_SERVER_PARKED_MAX or
 * N_HTTP_SERVER_PARKED_BYTES. Cannot fail. */
void _n_http_answers_take(N_HTTP_SERVER *srv);
/* The socket of the parked answer of `key` is writable (or readable, for
 * TLS): it is written on; once out, its connection goes on to the room (its
 * next request), lingers or closes. */
void _n_http_answer_event(N_HTTP_SERVER *srv, uint64_t key, long long now);
/* Cuts the parked answers whose reader took nothing for write_timeout_ms. */
void _n_http_answers_expire(N_HTTP_SERVER *srv, long long now);
/* The earliest such deadline, or `later` when it is later or none is parked. */
long long _n_http_answers_deadline(const N_HTTP_SERVER *srv, long long later);
/* Closes every parked answer (a stop, after the workers are joined). */
void _n_http_answers_empty(N_HTTP_SERVER *srv);
/* The bytes (head and body) to gather before a worker takes the request
 * whose whole head starts the n bytes at `bytes`: its head's and its small
 * body's length; 0 when nothing is gathered (a head refused, no body, a
 * body past N_HTTP_SERVER_BODY_GATHER, or one asking for "100 Continue",
 * whose client waits for that before it sends). */
size_t _n_http_gather_want(const N_HTTP_SERVER *srv, const char *bytes, size_t n);

/* Wakes the accept thread's wait. */
void _n_http_room_wake(N_HTTP_SERVER *srv);
/* Empties this thread's pending SIGPIPEs, which a failed write may have
 * raised where the signal is blocked. */
void _n_http_drain_sigpipe(void);

#endif
