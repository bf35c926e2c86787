/* The server-side user list: slots bound to connections, fan-out of
 * serialised messages through netw_add_msg, and per-user waiting lists.
 * One read-write lock guards the whole table; fan-out only reads it. */
#include "vaskoro/n_userlist.h"

#include <stdlib.h>
#include <string.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

namespace {

/* Lock failures are logged and the operation goes on, as the table has no
 * way to report them to its caller. */
void read_lock(N_USERLIST *u, const char *func, int line) {
    // The pthread_rwlock calls return their error code and do not set errno, so e itself is turned
    // into the log text.
    int e = pthread_rwlock_rdlock(&u->user_rwbolt);
    if (e) n_log(LOG_ERR, "Error %s while read locking %s at %s:%s:%d", N_ERRTEXT(e).str,
                 "user_rwbolt", __FILE__, func, line);
}
void write_lock(N_USERLIST *u, const char *func, int line) {
    int e = pthread_rwlock_wrlock(&u->user_rwbolt);
    if (e) n_log(LOG_ERR, "Error %s while write locking %s at %s:%s:%d", N_ERRTEXT(e).str,
                 "user_rwbolt", __FILE__, func, line);
}
void unlock(N_USERLIST *u, const char *func, int line) {
    int e = pthread_rwlock_unlock(&u->user_rwbolt);
    if (e) n_log(LOG_ERR, "Error %s while unlocking %s at %s:%s:%d", N_ERRTEXT(e).str,
                 "user_rwbolt", __FILE__, func, line);
}
// These are macros so that __func__ and __LINE__ expand where the lock is taken; inside the
// helpers they would name the helper instead of the method that failed.
#define READ_LOCK(u) read_lock((u), __func__, __LINE__)
#define WRITE_LOCK(u) write_lock((u), __func__, __LINE__)
#define UNLOCK(u) unlock((u), __func__, __LINE__)

// The range tests come before the table is indexed, so a negative or too large id is refused
// without touching memory. Call it with the lock held and keep the lock for as long as the answer
// matters, since another thread could delete the user right after.
bool in_use(const N_USERLIST *u, int id) {
    return id >= 0 && id < u->max && id <= u->highter && u->list[id].state == 1;
}

/* Resizes a slot's history to n entries; false (old history kept) on failure. */
bool resize_positions(N_USER *user, int n) {
    // The result goes to its own pointer because a failed realloc leaves the old block valid, and
    // assigning NULL over last_positions would lose it. Entries added by growing are not
    // initialised. The callers pass n >= 1.
    VECTOR3D *grown = static_cast<VECTOR3D *>(realloc(user->last_positions, sizeof(VECTOR3D) * (size_t)n));
    if (!grown) {
        n_log(LOG_ERR, "( %s *)realloc( %s * sizeof( %zu ) ) %s at line %d of %s", "VECTOR3D",
              "user->last_positions", (size_t)n, "realloc error", __LINE__, __FILE__);
        return false;
    }
    user->last_positions = grown;
    return true;
}

/* Waiting messages belong to the list alone: emptying it frees them. */
void drop_waiting(N_USER *user) {
    // The list is emptied but not destroyed, so the slot can be given to another user without a
    // new allocation.
    if (user->netw_waitlist) list_empty_with_f(user->netw_waitlist, &free_nstr_ptr);
}

/* A copy of msg queued on user's connection; a refused copy is freed. */
void queue_copy(N_USER *user, N_STR *msg) {
    // An accepted message stays with the connection, so each user needs a copy of their own. The
    // caller's msg is never handed over here, and a failed nstrdup just skips this user.
    N_STR *copy = nstrdup(msg);
    if (!copy) return;
    if (!netw_add_msg(user->netw, copy)) free_nstr(&copy);
}

/* Queues waiting messages of one slot in order; stops at the first refusal,
 * putting it back in front. True when none is left. Under the write lock. */
bool flush_waiting(N_USER *user) {
    LIST *w = user->netw_waitlist;
    while (w->nb_items > 0) {
        N_STR *msg = list_shift(w, N_STR);
        if (!msg) break;
        if (!netw_add_msg(user->netw, msg)) {
            // msg has already left the list, so it must go back or it would be lost. With A, B, C
            // waiting and B refused, A is queued and the list reads B, C again; the next flush
            // resumes at B.
            list_unshift(w, msg, NULL);
            return false;
        }
    }
    return true;
}

}  // namespace

// Builds the table in full or not at all. Its size stays at max for its whole life, so a user's id
// can be the slot index and the slots never move.
N_USERLIST *userlist_new(int max) {
    __n_assert(max > 0, return NULL);
    N_USERLIST *u = NULL;
    Malloc(u, N_USERLIST, 1);
    __n_assert(u, return NULL);
    Malloc(u->list, N_USER, (size_t)max);
    if (!u->list) {
        free(u);
        return NULL;
    }
    u->max = max;
    // -1 means that no slot is occupied: loops from 0 to highter then run zero times, and in_use
    // refuses every id.
    u->highter = -1;
    bool ok = true;
    for (int i = 0; i < max && ok; i++) {
        N_USER *user = &u->list[i];
        user->nb_rec_pos = USERLIST_DEFAULT_REC_POS;
        user->only_last_pos = 1;
        user->id = -1;
        Malloc(user->last_positions, VECTOR3D, USERLIST_DEFAULT_REC_POS);
        user->netw_waitlist = new_generic_list(0);
        ok = user->last_positions && user->netw_waitlist;
    }
    if (!ok || pthread_rwlock_init(&u->user_rwbolt, NULL) != 0) {
        // The loop above stops at the first failed slot, but this one visits all max slots. It
        // relies on Malloc having left the pointers of the later slots NULL.
        for (int i = 0; i < max; i++) {
            free(u->list[i].last_positions);
            if (u->list[i].netw_waitlist) list_destroy(&u->list[i].netw_waitlist);
        }
        free(u->list);
        free(u);
        n_log(LOG_ERR, "userlist_new: cannot create a list of %d users", max);
        return NULL;
    }
    return u;
}

// Frees the histories, the waiting messages and the table, but leaves the connections alone, as
// only pointers to them are held. No other thread may still be using or waiting for the list,
// because the lock goes away with it.
int userlist_destroy(N_USERLIST **ulist) {
    __n_assert(ulist, return FALSE);
    __n_assert(*ulist, return FALSE);
    N_USERLIST *u = *ulist;
    WRITE_LOCK(u);
    for (int i = 0; i < u->max; i++) {
        N_USER *user = &u->list[i];
        FreeNoLog(user->last_positions);
        drop_waiting(user);
        list_destroy(&user->netw_waitlist);
    }
    FreeNoLog(u->list);
    // The lock lives inside u, so it has to be released and destroyed before u is freed.
    UNLOCK(u);
    pthread_rwlock_destroy(&u->user_rwbolt);
    free(u);
    *ulist = NULL;
    return TRUE;
}

// Takes the lowest free slot and returns its index, or -1 when the table is full. With slots 0 and
// 2 in use, the new user gets id 1 and highter stays 2. An id can therefore return for a different
// user after a deletion.
int userlist_add_user(N_USERLIST *ulist, NETWORK *netw) {
    __n_assert(ulist, return -1);
    __n_assert(netw, return -1);
    int id = -1;
    WRITE_LOCK(ulist);
    for (int i = 0; i < ulist->max; i++) {
        if (ulist->list[i].state == 0) {
            id = i;
            break;
        }
    }
    if (id >= 0) {
        N_USER *user = &ulist->list[id];
        user->state = 1;
        user->netw = netw;
        user->id = id;
        if (id > ulist->highter) ulist->highter = id;
    }
    UNLOCK(ulist);
    return id;
}

int userlist_del_user(N_USERLIST *ulist, int id) {
    __n_assert(ulist, return FALSE);
    __n_assert(id >= 0, return FALSE);
    WRITE_LOCK(ulist);
    if (!in_use(ulist, id)) {
        UNLOCK(ulist);
        return FALSE;
    }
    N_USER *user = &ulist->list[id];
    user->state = 0;
    user->nb_rec_pos = 1;
    user->only_last_pos = 1;
    user->id = -1;
    // The result can be ignored: on failure the slot keeps its old block, which still has room for
    // the single entry that nb_rec_pos now announces.
    resize_positions(user, 1);
    // Unsent messages go now, or the next user of this slot would receive them.
    drop_waiting(user);
    user->position = VECTOR3D{0, 0, 0};
    user->netw = NULL;
    user->name[0] = '\0';
    // highter moves only when the topmost user leaves. With 0, 1 and 4 in use, deleting 4 steps h
    // from 3 over the free slots to 1; deleting the last user gives -1.
    if (id >= ulist->highter) {
        int h = id - 1;
        while (h >= 0 && ulist->list[h].state == 0) h--;
        ulist->highter = h;
    }
    UNLOCK(ulist);
    return TRUE;
}

int userlist_set_position_behavior(N_USERLIST *ulist, int id, int nb_rec_pos, int only_last_pos) {
    __n_assert(ulist, return FALSE);
    __n_assert(id >= 0, return FALSE);
    if (nb_rec_pos <= 0 || (only_last_pos != 0 && only_last_pos != 1)) return FALSE;
    /* checked and changed under one write lock: no other thread may free
     * or reuse the slot in between */
    WRITE_LOCK(ulist);
    int ok = FALSE;
    if (in_use(ulist, id)) {
        N_USER *user = &ulist->list[id];
        // only_last_pos decides the allocation: nb_rec_pos 8 with only_last_pos 1 stores the 8 but
        // allocates one entry. Code that walks the history has to look at only_last_pos first.
        int n = only_last_pos ? 1 : nb_rec_pos;
        // Both settings change only after the resize has succeeded, so a failure leaves them as
        // they were along with the old history.
        if (resize_positions(user, n)) {
            user->nb_rec_pos = nb_rec_pos;
            user->only_last_pos = only_last_pos;
            ok = TRUE;
        } else if (only_last_pos) {
            n_log(LOG_ERR, "could not resize to only_last_pos VECTOR3D");
        } else {
            n_log(LOG_ERR, "could not resize to %d VECTOR3D", nb_rec_pos);
        }
    }
    UNLOCK(ulist);
    return ok;
}

// In the two fan-out modes msg is copied and remains the caller's. In the single mode msg itself
// goes to the connection, and the caller keeps it only when FALSE comes back. Fan-out returns TRUE
// even if a copy was refused or nobody is connected.
int userlist_add_msg_to_ex(N_USERLIST *ulist, N_STR *msg, int mode, int id) {
    __n_assert(ulist, return FALSE);
    __n_assert(msg, return FALSE);
    // Sending to all ignores id, and userlist_add_msg_to_all passes -1, so the check applies to
    // the other modes only.
    if (mode != USERLIST_SEND_ALL) __n_assert(id >= 0, return FALSE);
    int ok = TRUE;
    READ_LOCK(ulist);
    if (mode == USERLIST_SEND_ALL || mode == USERLIST_SEND_ALL_EXCEPT) {
        for (int i = 0; i <= ulist->highter; i++) {
            if (ulist->list[i].state != 1) continue;
            if (mode == USERLIST_SEND_ALL_EXCEPT && i == id) continue;
            queue_copy(&ulist->list[i], msg);
        }
    } else {
        /* an unchecked slot would read past the table, and a refused
         * message must stay the caller's */
        ok = in_use(ulist, id) ? netw_add_msg(ulist->list[id].netw, msg) : FALSE;
    }
    UNLOCK(ulist);
    return ok;
}

int userlist_add_msg_to(N_USERLIST *ulist, N_STR *msg, int id) {
    return userlist_add_msg_to_ex(ulist, msg, USERLIST_SEND_ONE, id);
}

int userlist_add_msg_to_all(N_USERLIST *ulist, N_STR *msg) {
    return userlist_add_msg_to_ex(ulist, msg, USERLIST_SEND_ALL, -1);
}

int userlist_add_msg_to_all_except(N_USERLIST *ulist, N_STR *msg, int id) {
    return userlist_add_msg_to_ex(ulist, msg, USERLIST_SEND_ALL_EXCEPT, id);
}

// On TRUE the waiting list owns netmsg; on FALSE it is still the caller's. It is pushed without a
// destructor because drop_waiting names the freeing function itself. The write lock is needed
// since the slot's list changes.
int userlist_user_add_waiting_msg(N_USERLIST *ulist, int id, N_STR *netmsg) {
    __n_assert(ulist, return FALSE);
    __n_assert(netmsg, return FALSE);
    __n_assert(id >= 0, return FALSE);
    WRITE_LOCK(ulist);
    int ok = in_use(ulist, id) ? list_push(ulist->list[id].netw_waitlist, netmsg, NULL) : FALSE;
    UNLOCK(ulist);
    return ok;
}

int userlist_user_send_waiting_msgs(N_USERLIST *ulist, int id) {
    __n_assert(ulist, return FALSE);
    __n_assert(id >= 0, return FALSE);
    WRITE_LOCK(ulist);
    // An empty waiting list counts as success. FALSE means that the slot is not in use or that
    // messages are still waiting, in which case a later call carries on from there.
    int ok = in_use(ulist, id) && flush_waiting(&ulist->list[id]) ? TRUE : FALSE;
    UNLOCK(ulist);
    return ok;
}

int userlist_send_waiting_msgs(N_USERLIST *ulist) {
    __n_assert(ulist, return FALSE);
    int ok = TRUE;
    WRITE_LOCK(ulist);
    for (int i = 0; i <= ulist->highter; i++) {
        // A refusal on one connection does not hold back the others: each slot in use is still
        // flushed, and ok just remembers that something was left.
        if (ulist->list[i].state == 1 && !flush_waiting(&ulist->list[i])) ok = FALSE;
    }
    UNLOCK(ulist);
    return ok;
}
