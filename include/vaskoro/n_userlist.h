/* Vaskoro network engine: the server-side user list. A fixed table of user
 * slots, each bound to one connection, with a short position history and a
 * list of messages held back for that user; its main service is fan-out of
 * one serialised message to one user, to all, or to all but one. Every call
 * is safe from several threads (one read-write lock guards the table). */
#ifndef VASKORO_N_USERLIST_H
#define VASKORO_N_USERLIST_H

#include <pthread.h>

#include "vaskoro/n_3d.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_str.h"

/* Positions a new slot keeps. */
#define USERLIST_DEFAULT_REC_POS 10

/* Fan-out modes of userlist_add_msg_to_ex. */
#define USERLIST_SEND_ALL 0
#define USERLIST_SEND_ALL_EXCEPT 1
#define USERLIST_SEND_ONE 2

/* One user slot. */
typedef struct N_USER {
    char name[1024];
    NETWORK *netw;             /* the user's connection, not owned */
    int state;                 /* 0 free, 1 in use */
    int nb_rec_pos;            /* positions kept in last_positions */
    int only_last_pos;         /* 1: keep only the last position */
    int id;                    /* slot index while in use, -1 when free */
    VECTOR3D *last_positions;  /* owned, nb_rec_pos (or 1) entries */
    VECTOR3D position;         /* the library's one three-double vector (n_3d.h) */
    LIST *netw_waitlist;       /* owned N_STR messages held back for this user */
} N_USER;

typedef struct N_USERLIST {
    N_USER *list;  /* owned, max slots */
    int max;
    int highter;   /* highest slot index in use, -1 when none */
    pthread_rwlock_t user_rwbolt;
} N_USERLIST;

/* A list of max free slots (max > 0), or NULL (logged). */
N_USERLIST *userlist_new(int max);

/* Frees every slot's positions and waiting messages, the table, the lock and
 * the list; *ulist becomes NULL. Connections are not closed. FALSE for NULL. */
int userlist_destroy(N_USERLIST **ulist);

/* Binds netw to the lowest free slot: its index, or -1 when the table is full
 * (or an argument is NULL). */
int userlist_add_user(N_USERLIST *ulist, NETWORK *netw);

/* Frees slot id (its waiting messages are freed, its history shrinks to one
 * entry) and lowers highter past free slots. FALSE, nothing changed, for an
 * id out of range or a slot already free. */
int userlist_del_user(N_USERLIST *ulist, int id);

/* For a slot in use: keeps nb_rec_pos (> 0) positions, or only the last one
 * (only_last_pos 1), resizing last_positions. FALSE otherwise or when the
 * resize fails (the slot then keeps its old history). */
int userlist_set_position_behavior(N_USERLIST *ulist, int id, int nb_rec_pos, int only_last_pos);

/* Fan-out of msg:
 * - USERLIST_SEND_ALL: a copy to every slot in use; the caller keeps msg.
 * - USERLIST_SEND_ALL_EXCEPT: a copy to every slot in use but id (>= 0).
 * - any other mode: msg itself to slot id, which must be in use and below
 *   max. TRUE when the connection took it (it owns msg); FALSE and the
 *   caller keeps msg otherwise.
 * Copies a connection refuses are freed. TRUE for the copy modes, FALSE for
 * NULL arguments or a negative id where one is needed. */
int userlist_add_msg_to_ex(N_USERLIST *ulist, N_STR *msg, int mode, int id);
/* USERLIST_SEND_ONE to id. */
int userlist_add_msg_to(N_USERLIST *ulist, N_STR *msg, int id);
/* USERLIST_SEND_ALL. */
int userlist_add_msg_to_all(N_USERLIST *ulist, N_STR *msg);
/* USERLIST_SEND_ALL_EXCEPT id. */
int userlist_add_msg_to_all_except(N_USERLIST *ulist, N_STR *msg, int id);

/* Holds netmsg back for slot id (in use, <= highter): on TRUE the list owns
 * it; on FALSE the caller keeps it. */
int userlist_user_add_waiting_msg(N_USERLIST *ulist, int id, N_STR *netmsg);

/* Queues slot id's waiting messages on its connection in the order they
 * were added, stopping at the first one the connection refuses: that one and
 * those after it stay waiting, in order. TRUE when the waiting list is now
 * empty; FALSE for a free slot, an id out of range, or a refusal. */
int userlist_user_send_waiting_msgs(N_USERLIST *ulist, int id);

/* The same for every slot in use. TRUE when every waiting list is empty
 * afterwards. */
int userlist_send_waiting_msgs(N_USERLIST *ulist);

#endif
