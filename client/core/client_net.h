/* The connection to the game server: opening it (plain TCP, or TLS that is
 * always verified unless the settings say otherwise, never falling back to
 * plain), the protocol handshake and the asset manifest that follows it,
 * and the two messages that open a session (hello, login). Main thread
 * only; the connection's own threads start in try_connect_to_server. */
#ifndef VASKORO_CLIENT_CLIENT_NET_H
#define VASKORO_CLIENT_CLIENT_NET_H

#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* The protocol version the client speaks, sent in every hello. */
#define CLIENT_PROTOCOL_VERSION 79
/* How long the handshake waits for the server's answer, and then for its
 * manifest (milliseconds), and how often it polls (microseconds). */
#define CLIENT_HANDSHAKE_TIMEOUT_MS 5000
#define CLIENT_MANIFEST_TIMEOUT_MS 10000
#define CLIENT_HANDSHAKE_POLL_US 1000

/* Opens a connection to host:port as g_client_config says (ssl_enabled,
 * ssl_ca, ssl_verify_peer, socket_tcp_nodelay). 1 with the connection in
 * *out; 0 with *out NULL. TLS failures are logged here; a plain connect
 * failure is the caller's to log. */
int client_net_open(NETWORK **out, const char *host, const char *port);

struct ClientConfig;
/* The same with the settings of cfg instead of g_client_config (test and
 * tool clients that must not share the process-wide settings). */
int client_net_open_with(NETWORK **out, const char *host, const char *port, const struct ClientConfig *cfg);

/* Opens, starts the engine, restarts the sequence numbers, readies the
 * asset fetch, sends the hello and waits for its answer, then for the
 * manifest. The running connection (the caller closes it), or NULL with
 * each reason logged; *out_manifest is the decoded manifest (caller
 * destroys) or NULL when none came or it did not decode. */
NETWORK *try_connect_to_server(const char *host, const char *port, LIST **out_manifest);

/* Queues MSG_HELLO (header, CLIENT_PROTOCOL_VERSION, 0): TRUE, or FALSE
 * (logged "Failed to create handshake message") with nothing queued. */
int client_send_hello(NETWORK *netw);

/* Queues MSG_LOGIN (header, name, password): TRUE, or FALSE with nothing
 * queued. The serialised copy of the password is the engine's to send. */
int client_send_login(NETWORK *netw, const char *name, const char *password);

/* Outcomes of client_handshake_read_reply. */
enum {
    CLIENT_HANDSHAKE_OK = 1,         /* MSG_HELLO_ACK */
    CLIENT_HANDSHAKE_REJECTED = 0,   /* MSG_REJECT: *server_version says which */
    CLIENT_HANDSHAKE_UNREADABLE = -1,/* bytes that do not decode */
    CLIENT_HANDSHAKE_UNEXPECTED = -2 /* any other type */
};

/* Reads the server's answer to the hello from its received bytes; logs the
 * outcome in the handshake's own words. *server_version (may be NULL) gets
 * the version the server named, -1 when it named none. Cannot crash on any
 * input; NULL reads as unreadable. */
int client_handshake_read_reply(const N_STR *reply, int *server_version);

/* Decodes the message after the acknowledgement as the manifest: a new
 * manifest (caller destroys), or NULL (logged "Failed to parse asset
 * manifest") for anything else. */
LIST *client_handshake_read_manifest(N_STR *msg);

/* TRUE when the connection's state word says it has ended or is ending
 * and everything the server sent before is in the receive list: a send
 * that met the server's end waits for the reader to hand over what came
 * before it (the reason a kick or a flood's end gives). */
int client_net_lost(const NETWORK *netw);

/* TRUE when a password sent on netw travels readable to another machine:
 * no TLS and a peer that is not this machine (127/8, ::1 or a mapped
 * 127/8). FALSE for NULL, TLS or loopback. */
int client_net_plain_remote(const NETWORK *netw);

#endif
