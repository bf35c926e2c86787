/* Vaskoro network engine: the connection record NETWORK, its state word and
 * codes, and the raw I/O members and socket options that move its bytes over
 * plain TCP, TLS or UDP. The threaded engine, opening, closing, pools and TLS
 * set-up build on this record. */
#ifndef VASKORO_N_NETWORK_H
#define VASKORO_N_NETWORK_H

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>

#include <openssl/ssl.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network_frame.h"
#include "vaskoro/n_str.h"

/* A socket descriptor; -1 is "no socket". */
typedef int SOCKET;
#ifndef INVALID_SOCKET
#define INVALID_SOCKET -1
#endif

/* Codes of the connection: state word values, mode values, engine status
 * values and the flag bits of netw_set share one list. */
enum __netw_code_type {
    NETW_CLIENT = 2,
    NETW_SERVER = 4,
    NETW_RESTART_TIMER = 8,
    NETW_EMPTY_SENDBUF = 16,
    NETW_EMPTY_RECVBUF = 32,
    NETW_RUN = 64,
    NETW_EXIT_ASKED = 128,
    NETW_EXITED = 256,
    NETW_ERROR = 512,
    NETW_ENCRYPT_NONE = 1024,
    NETW_ENCRYPT_OPENSSL = 2048,
    NETW_THR_ENGINE_STARTED = 4096,
    NETW_THR_ENGINE_STOPPED = 8192,
    NETW_DESTROY_RECVBUF = 16384,
    NETW_DESTROY_SENDBUF = 32768,
    NETW_COMPRESSED_ZLIB = 65536,
    NETW_COMPRESSED_LZ4 = 131072,
    /* what the name-to-value functions give for an unknown name */
    __NETW_CODE_TYPE_INVALID = 131073
};

/* Engine-own codes of netw_setsockopt (beside the system option numbers). */
#define NETW_SOCKOPT_DEPLETE_SOCKET_TIMEOUT 512  /* ms, deplete_socket_timeout */
#define NETW_SOCKOPT_DEPLETE_QUEUES_TIMEOUT 1024 /* s, deplete_queues_timeout */
#define NETW_SOCKOPT_SEND_QUEUE_WAIT 2048        /* us, send_queue_consecutive_wait */
#define NETW_SOCKOPT_WAIT_CLOSE_TIMEOUT 4096     /* s, wait_close_timeout */
#define NETW_SOCKOPT_HANDSHAKE_TIMEOUT 8192      /* ms, handshake_timeout */

/* Transport of a connection (transport_type). */
#define NETW_TRANSPORT_TCP 0
#define NETW_TRANSPORT_UDP 1

/* Frame payload compression (compress_mode). */
#define NETW_COMPRESS_NONE 0
#define NETW_COMPRESS_ZLIB 1
#define NETW_COMPRESS_LZ4 2

/* Extra results of the single-call I/O members: retry when readable /
 * writable. */
#define NETW_RETRY_READ -10
#define NETW_RETRY_WRITE -11

/* Error rings: texts kept and the size of one text (511 chars + NUL). */
#define NETW_ERR_RING_SIZE 8
#define NETW_ERR_TEXT_SIZE 512

/* Size of the buffer link.ip points to. */
#define NETW_IP_BUFFER_SIZE 64

/* An I/O member: (connection as void *, buffer, byte count) -> bytes moved,
 * -1 error (captured and logged), -2 peer gone, and for the single-call
 * members -10 / -11 (retry when readable / writable). */
typedef ssize_t (*netw_func)(void *, char *, uint32_t);

/* The socket part of a connection. */
typedef struct N_SOCKET {
    char *port;                   /* owned service text; NULL until known */
    SOCKET sock;                  /* descriptor; -1 = none */
    char *ip;                     /* owned 64-byte buffer, numeric address; NULL until known */
    unsigned long is_blocking;    /* 1 blocking, 0 non-blocking (netw_set_blocking) */
    struct addrinfo hints;        /* lookup hints for getaddrinfo */
    struct addrinfo *rhost;       /* owned lookup result (freeaddrinfo) */
    struct addrinfo *connect_rp;  /* entry of rhost a non-blocking connect tries; not owned */
    struct sockaddr_storage raddr; /* peer address filled by an accept */
} N_SOCKET;

/* One connection. Created by netw_new, ended only by netw_close. */
typedef struct NETWORK {
    int nb_pending;                  /* listen backlog; -1 otherwise */
    int mode;                        /* NETW_CLIENT / NETW_SERVER; -1 until set */
    int threaded_engine_status;      /* NETW_THR_ENGINE_STARTED / _STOPPED (eventbolt) */
    int addr_infos_loaded;           /* 1 once link.rhost holds a lookup result */
    int send_queue_consecutive_wait; /* us the send thread pauses per frame; <0 none */
    /* last value applied by netw_setsockopt; -1 = never set */
    int so_reuseaddr;
    int so_keepalive;
    int tcpnodelay;
    int so_sndbuf;
    int so_rcvbuf;
    int so_sndtimeo; /* ms */
    int so_rcvtimeo; /* ms */
    int so_linger;   /* s */
    int crypto_mode;            /* reserved, 0 */
    int crypto_algo;            /* NETW_ENCRYPT_NONE / NETW_ENCRYPT_OPENSSL */
    int user_id;                /* application user id; -1 */
    int nb_running_threads;     /* live engine threads (eventbolt) */
    int deplete_queues_timeout; /* s netw_close waits for the threads; <1 none */
    int deplete_socket_timeout; /* ms netw_close waits for the kernel buffer; <1 none */
    int wait_close_timeout;     /* s netw_close waits for the peer's end of stream */
    int handshake_timeout;      /* ms for an accepted TLS handshake; 0 = blocking */
    int transport_type;         /* NETW_TRANSPORT_TCP / NETW_TRANSPORT_UDP */
    /* The state word: written under eventbolt, read by the engine threads
     * without it, hence atomic. Holds exactly one of RUN, EXIT_ASKED, EXITED,
     * ERROR. */
    std::atomic<uint32_t> state;
    netw_func send_data;
    netw_func recv_data;
    netw_func send_data_once;
    netw_func recv_data_once;
    const SSL_METHOD *method; /* TLS method; NULL without TLS */
    SSL_CTX *ctx;             /* owned TLS context */
    SSL *ssl;                 /* owned TLS object */
    char *certificate;        /* owned certificate file name */
    char *key;                /* owned private-key file name */
    N_SOCKET link;
    LIST *send_buf; /* N_STR payloads to send (sendbolt) */
    LIST *recv_buf; /* N_STR payloads received (recvbolt) */
    pthread_t send_thr;
    pthread_t recv_thr;
    pthread_mutex_t sendbolt;
    pthread_mutex_t recvbolt;
    pthread_mutex_t eventbolt; /* state, threaded_engine_status, nb_running_threads */
    sem_t send_blocker;        /* wakes the send thread */
    LIST *pools;               /* NETWORK_POOLs this connection is in; items not owned */
    /* error ring: oldest-first view through n_netw_get_error */
    char netw_errors[NETW_ERR_RING_SIZE][NETW_ERR_TEXT_SIZE];
    int netw_err_count; /* 0..8 */
    int netw_err_next;  /* 0..7 */
    /* Guards the ring: captures come from the caller's and both engine
     * threads at once. */
    pthread_mutex_t netw_errors_lock;
    int compress_mode; /* NETW_COMPRESS_NONE / _ZLIB (default) / _LZ4 */
    /* reactor bookkeeping, all 0 after construction */
    int reactor_mode;
    void *reactor_handle;
    int reactor_read_phase;
    unsigned char reactor_read_hdr_buf[4];
    int reactor_read_hdr_have;
    uint32_t reactor_read_pkt_state;
    NETW_PAYLOAD_BUF reactor_read_payload; /* the payload being read (phase 2) */
    char *reactor_send_buf;
    size_t reactor_send_len;
    size_t reactor_send_off;
    int reactor_write_armed;
    int reactor_send_wants_read;
    int reactor_recv_wants_write;
    int in_dirty_list;
    /* The receive hold: the bytes of the payloads in recv_buf (recvbolt),
     * and, set and cleared under recvbolt, whether the reactor has stopped
     * reading the socket until the owner takes the payloads back under half
     * the hold (reactor_read_held), and that the owner has (resume). */
    size_t recv_queued_bytes;
    int reactor_read_held;
    int reactor_read_resume;
    /* This connection's own receive hold (n_reactor_set_recv_hold; 0: the
     * reactor's N_REACTOR_RECV_HOLD_*), under recvbolt. */
    size_t reactor_hold_frames;
    size_t reactor_hold_bytes;
    /* The reactor's receive hold in total (n_reactor.h) this connection's
     * payloads count in while it is registered, NULL otherwise; set,
     * cleared and counted under recvbolt. */
    struct n_reactor_recv_total *reactor_recv_total;
    int reactor_close_acked;
    int reactor_registered;
    long long connect_dns_usec; /* last connect: name lookup time */
    long long connect_tcp_usec; /* last connect: lookup end to established */
    /* Serialises the TLS calls of the I/O members: the TLS library allows
     * one TLS object to be used by one thread at a time, and the engine's
     * send and receive threads share it. Held for one call at a time, never
     * while waiting for the socket. */
    pthread_mutex_t ssl_io_lock;
    /* Set by the engine's receive thread as it ends, cleared at start and
     * stop: netw_wait_msg stops waiting for a peer that has quit. */
    std::atomic<int> recv_thread_ended;
    /* Set by the engine's send thread when a write met the peer's end or
     * failed (not when it was told to stop), cleared at start and stop: the
     * receive thread still takes what the peer sent before it went. */
    std::atomic<int> send_lost;
    /* Broadcast under recvbolt when a payload joins recv_buf or the receive
     * thread ends: a netw_wait_msg waiting between polls wakes at once. */
    pthread_cond_t recv_arrived;
    /* The frame reader's read-ahead (netw_read_frame): stream bytes read past
     * the frame being cut, kept for the next ones. Owned, NETW_RECV_AHEAD_SIZE
     * bytes made on first use (NULL before); [recv_ahead_start,
     * recv_ahead_end) are still unread. Used by the one reading thread. */
    char *recv_ahead;
    size_t recv_ahead_start;
    size_t recv_ahead_end;
} NETWORK;

#include "vaskoro/n_network_errors.h"

/* ---- record, state word, codes ---- */

/* New connection with the defaults (state NETW_EXITED, engine stopped, no
 * socket, plain TCP I/O members) and payload lists limited to the given item
 * counts (SIZE_MAX = no limit). NULL on failure, nothing left allocated. */
NETWORK *netw_new(size_t send_list_limit, size_t recv_list_limit);

/* Applies each flag bit of flag: EMPTY/DESTROY of the payload lists, then
 * mode, state (last of RUN, EXITED, ERROR, EXIT_ASKED wins) and engine status
 * under eventbolt; posts send_blocker once when a stopping state was given.
 * TRUE; FALSE for NULL. */
int netw_set(NETWORK *netw, int flag);

/* Copies state and engine status (under eventbolt) into the non-NULL
 * pointers. TRUE; FALSE with an ERROR line for a NULL connection. */
int netw_get_state(NETWORK *netw, uint32_t *state, int *thr_engine_status);

/* Sets compress_mode to 0, 1 or 2. Another value: ERROR, FALSE, mode kept. */
int netw_set_compression_mode(NETWORK *netw, int mode);

/* Process-wide close-on-exec switch for every socket the engine creates or
 * accepts. Stores on as 0/1 and returns the previous value; cannot fail. */
int netw_set_close_on_exec(int on);
/* The close-on-exec switch, 0 or 1. */
int netw_get_close_on_exec(void);

/* Name of a code ("NETW_RUN"), NULL for a value not in the list. */
const char *__netw_code_type__toString(int value);
/* Value of an exact code name; 131073 for NULL or an unknown name. */
int __netw_code_type__fromString(const char *str);
/* Like fromString but compares str with each name with its first index
 * characters skipped ("RUN", 5 -> 64); a name shorter than index never
 * matches. */
int __netw_code_type__fromStringEx(const char *str, int index);
/* TRUE exactly for the 17 code values. */
int __netw_code_type__isValid(int value);
/* TRUE exactly for the 17 code names (FALSE for NULL). */
int __netw_code_type__isStringValid(const char *str);

/* 64-bit size from host order to big-endian and back. Cannot fail. */
size_t htonst(size_t value);
size_t ntohst(size_t value);
/* Address bytes inside sa: the IPv4 address for AF_INET, else the IPv6 one. */
void *get_in_addr(struct sockaddr *sa);
/* Socket-library start-up of other platforms; a no-op here, always TRUE. */
int netw_init_wsa(int mode, int v1, int v2);

/* Internal last step of closing: frees what the record owns (ip, port,
 * address list, key, certificate, pools list, both payload lists with their
 * payloads), destroys the locks and the semaphore, frees the record and sets
 * *netw to NULL. Touches no socket or TLS object: the caller has ended those.
 * FALSE when netw or *netw is NULL. */
int _netw_release_record(NETWORK **netw);

/* ---- raw I/O members (netw_func) ---- */

/* Plain TCP, looping: move exactly n bytes or fail (-1 / -2). recv_data with
 * n 0 returns 0 at once; send_data with n 0 is an error. */
ssize_t send_data(void *netw, char *buf, uint32_t n);
ssize_t recv_data(void *netw, char *buf, uint32_t n);
/* Plain TCP, looping scatter read for readers that buffer ahead: at least
 * min bytes (no more than the pieces hold) into the cnt pieces in order, so
 * one call can fill the rest of a payload and take the frames behind it;
 * recv_data's rules and results otherwise; 0 at once for min 0. The bytes
 * moved; the pieces are consumed (advanced). */
ssize_t recv_data_vec(void *netw, struct iovec *iov, int cnt, size_t min);
/* Plain TCP, looping gather write: every byte of the cnt pieces in order
 * (a short write resumes where it stopped), with send_data's rules and
 * results; the total, -1 or -2. The pieces are consumed (advanced). */
ssize_t send_data_vec(void *netw, struct iovec *iov, int cnt);
/* Plain TCP, one call: bytes moved, -1, -2, or -11 (send) / -10 (recv). */
ssize_t send_data_once(void *netw, char *buf, uint32_t n);
ssize_t recv_data_once(void *netw, char *buf, uint32_t n);
/* TLS through netw->ssl. The four members may run on two threads at once
 * (send and receive): each TLS call is made under ssl_io_lock on a transport
 * that never blocks, and waiting for the socket happens outside the lock.
 * Looping: move exactly n bytes or fail (-1 / -2), waiting as long as the
 * TLS layer wants the socket. */
ssize_t send_ssl_data(void *netw, char *buf, uint32_t n);
ssize_t recv_ssl_data(void *netw, char *buf, uint32_t n);
/* TLS counterpart of recv_data_some: at least min (> 0) and at most max
 * bytes, with recv_ssl_data's rules and results. */
ssize_t recv_ssl_data_some(void *netw, char *buf, uint32_t min, uint32_t max);
/* TLS, one call: bytes moved, -1, -2, -10, -11. On a blocking descriptor
 * the call waits as a blocking socket would (up to SO_RCVTIMEO / SO_SNDTIMEO,
 * then -10 / -11); on a non-blocking one it returns -10 / -11 at once. */
ssize_t send_ssl_data_once(void *netw, char *buf, uint32_t n);
ssize_t recv_ssl_data_once(void *netw, char *buf, uint32_t n);
/* True when the TLS layer of netw holds decrypted bytes not read yet
 * (under ssl_io_lock); false for a plain connection. */
int netw_ssl_has_pending(NETWORK *netw);
/* UDP on a connected socket, one datagram per call; recv gives 0 for a
 * zero-length datagram. */
ssize_t send_udp_data(void *netw, char *buf, uint32_t n);
ssize_t recv_udp_data(void *netw, char *buf, uint32_t n);

/* One datagram to / from an explicit address: bytes, or -1 (captured). */
ssize_t netw_udp_sendto(NETWORK *netw, char *buf, uint32_t n, struct sockaddr *dest_addr,
                        socklen_t dest_len);
ssize_t netw_udp_recvfrom(NETWORK *netw, char *buf, uint32_t n, struct sockaddr *src_addr,
                          socklen_t *src_len);

/* Applies a socket option by code (system option numbers 1, 2, 7, 8, 9, 12,
 * 13, 18, 20, 21, engine codes 512..8192) and records it once the system has
 * accepted it. TRUE; FALSE (captured, ERROR) for a refusal or unknown code. */
int netw_setsockopt(NETWORK *netw, int optname, int value);

/* Switches the socket to blocking (1) or non-blocking (0) and records it in
 * link.is_blocking. TRUE; FALSE (captured, ERROR) when the flags can't be set. */
int netw_set_blocking(NETWORK *netw, unsigned long is_blocking);

/* socket(2) / accept(2) that add FD_CLOEXEC when the close-on-exec switch is
 * on (accept keeps its errno). The descriptor, or -1 with errno set. */
SOCKET _netw_socket(int domain, int type, int protocol);
SOCKET _netw_accept(SOCKET sock, struct sockaddr *addr, socklen_t *addrlen);

#endif
