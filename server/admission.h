/* What connections may hold before their login (admission.cpp): the
 * descriptors' bounds, each address's pace of new connections, the
 * deadlines and the few requests a login screen needs. The accept threads
 * and the tick call it; the pace table is under GameServer::pace_lock. */
#ifndef VASKORO_SERVER_ADMISSION_H
#define VASKORO_SERVER_ADMISSION_H

#include "vaskoro/n_network.h"

struct GameServer;
struct Session;

/* The pace of new connections from one address (admission.cpp): the
 * connections it may still open at once, when that was counted, and how
 * many the accept refused since it went past it. */
struct AddressPace {
    double tokens = 0;
    double at = 0;
    long refused = 0;
};

/* ---- what connections without a login may hold (admission.cpp) ---- */

/* Sizes the bounds from the descriptor limit in force, logged. Before the
 * accept pool runs. */
void admission_start(GameServer *s);
/* On an accept thread: false (closed by the caller) when the server holds
 * as many connections as the descriptors allow, or the descriptor is in the
 * reserve kept for files, or its address opens connections faster than
 * its pace (ServerConfig); the refusals of one episode logged once, an
 * address's with their count once it slows. True
 * counts the connection open and keeps what the reactor reads of it ahead
 * of the tick to a login's few requests, until admission_logged_in. */
bool admission_accept(GameServer *s, NETWORK *n);
/* The session has logged in: its connection is read as any player's. */
void admission_logged_in(Session *se);
/* Closes a connection the server accepted and counts it closed. */
void admission_close(GameServer *s, NETWORK **n);
/* The tick, after reading the sessions' messages: connections past their
 * hello or login deadline are ended; an address waiting with more than its
 * bound of connections has the excess ended (the idle ones first, then the
 * oldest; none in its first seconds); near the bound in total the address
 * waiting with the most gives way first, its newest connection. None whose
 * login is being checked is ended. The addresses whose pace of new
 * connections has recovered are forgotten. */
void admission_tick(GameServer *s, double now);
/* Before the login a session is answered only what a login needs (hello,
 * login, create, asset requests, DISCONNECT and 40 clock requests a
 * second); false for any other request, which is ignored (logged once a
 * connection) and counted as admission_refused counts. True at once for a
 * logged-in session. */
bool admission_allows(GameServer *s, Session *se, int type);
/* A request before the login that its handler refused (an asset outside
 * the manifest, a message without a type): counted with the ignored ones,
 * and past a few dozen of them the connection is ended (logged). Nothing
 * for a logged-in session or one whose login is being checked. */
void admission_refused(Session *se);
/* A request the login screen runs (an asset) was served: before the
 * login, the login deadline moves on; a refused one moves nothing. */
void admission_served(GameServer *s, Session *se);

#endif
