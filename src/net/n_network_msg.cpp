/* The typed network message: building and reading its three FIFO queues, the
 * big-endian wire layout both ways (every count from a peer checked against
 * the bytes present before anything is allocated for it), the library's
 * ready-made messages, and the process-wide traffic counters.
 * Strings of messages are never logged: the ident message carries a password. */
#include "vaskoro/n_network_msg.h"

#include <stdint.h>
#include <string.h>

#include "vaskoro/n_byteorder.h"

// Live messages are the difference between the first two counters: create_msg raises one on
// success and delete_msg raises the other. Relaxed ordering is enough throughout, because a
// counter is a plain tally and publishes no other data between threads.
std::atomic<long long> g_netw_msg_created{0};
std::atomic<long long> g_netw_msg_deleted{0};
std::atomic<long long> g_netw_bytes_sent{0};
std::atomic<long long> g_netw_bytes_recv{0};

/* Wire header: nb_int, nb_flt, nb_str, each a big-endian u32. */
static const size_t MSG_HEADER_SIZE = 12;
/* Per-string header: capacity, written. */
static const size_t MSG_STRING_HEADER_SIZE = 8;
/* Largest count or string size the sender writes: one less than the u32
 * maximum, as peers expect. */
static const size_t MSG_WIRE_VALUE_MAX = 0xFFFFFFFEu;

/* ---- byte order ---- */

/* Doubles travel as their host bytes reversed. Working on the bit pattern
 * (not on a double holding swapped bytes) keeps every NaN payload intact. */
static inline void write_double(unsigned char *p, double value) {
    // The value goes through memcpy because p need not be aligned for a double: in a message
    // without ints the first double starts at offset 12. On a little-endian host 1.0, bit pattern
    // 0x3FF0000000000000, is written as 3F F0 followed by six zero bytes.
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = __builtin_bswap64(bits);
    memcpy(p, &bits, sizeof(bits));
}

// Exact inverse of write_double: the bytes are swapped back while still an integer, and a double
// exists only once its bits are in host order.
static inline double read_double(const unsigned char *p) {
    uint64_t bits;
    memcpy(&bits, p, sizeof(bits));
    bits = __builtin_bswap64(bits);
    double value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// Reverses the eight bytes, so applying it twice gives the first value back. The result is a
// carrier of bytes, not a number to compute with. The message code itself uses write_double and
// read_double instead.
double double_swap(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = __builtin_bswap64(bits);
    double swapped;
    memcpy(&swapped, &bits, sizeof(swapped));
    return swapped;
}

// Both directions share one function because a byte reversal undoes itself.
double htond(double value) { return double_swap(value); }
double ntohd(double value) { return double_swap(value); }

/* ---- lifecycle ---- */

int create_msg(NETW_MSG **msg) {
    // *msg has to be NULL on entry. A pointer already in use is refused rather than overwritten,
    // so the message it refers to is not lost.
    __n_assert(msg, return FALSE);
    if (*msg) {
        n_log(LOG_ERR, "create_msg destination is valid and should be NULL !");
        return FALSE;
    }
    NETW_MSG *made = NULL;
    Malloc(made, NETW_MSG, 1);
    if (!made) return FALSE;
    // Each list is tried only if the one before it exists. The tests read fields that may not have
    // been assigned yet, so this chain depends on Malloc handing back zeroed memory.
    made->tabstr = new_generic_list(MAX_LIST_ITEMS);
    if (made->tabstr) made->tabint = new_generic_list(MAX_LIST_ITEMS);
    if (made->tabint) made->tabflt = new_generic_list(MAX_LIST_ITEMS);
    // tabflt is made last, so a non-NULL tabflt proves that all three lists exist. For the same
    // reason the cleanup has no tabflt to destroy.
    if (!made->tabflt) {
        if (made->tabint) list_destroy(&made->tabint);
        if (made->tabstr) list_destroy(&made->tabstr);
        free(made);
        return FALSE;
    }
    *msg = made;
    // Counted only once the message is complete, so a failed creation does not disturb the balance
    // with the deleted counter.
    g_netw_msg_created.fetch_add(1, std::memory_order_relaxed);
    return TRUE;
}

// Destroys the three queues with whatever they still hold, then the message, and clears the
// caller's pointer. A second call through the same pointer therefore finds NULL, logs and returns
// FALSE without counting a deletion.
int delete_msg(NETW_MSG **msg) {
    __n_assert(msg, return FALSE);
    if (!*msg) {
        n_log(LOG_ERR, "(*msg) already NULL");
        return FALSE;
    }
    if ((*msg)->tabint) list_destroy(&(*msg)->tabint);
    if ((*msg)->tabflt) list_destroy(&(*msg)->tabflt);
    if ((*msg)->tabstr) list_destroy(&(*msg)->tabstr);
    free(*msg);
    *msg = NULL;
    g_netw_msg_deleted.fetch_add(1, std::memory_order_relaxed);
    return TRUE;
}

// Drops the queued items but keeps the message and its three lists, so it can be filled again. The
// created and deleted counters do not move.
int empty_msg(NETW_MSG **msg) {
    __n_assert(msg, return FALSE);
    __n_assert(*msg, return FALSE);
    list_empty((*msg)->tabint);
    list_empty((*msg)->tabflt);
    list_empty((*msg)->tabstr);
    return TRUE;
}

/* ---- adding ---- */

/* Appends a boxed number to list, which then owns it; on failure the box is
 * freed. */
static int push_boxed(LIST *list, void *item) {
    if (list_push(list, item, free)) return TRUE;
    free(item);
    return FALSE;
}

// The queues store pointers, so each number gets a heap box of its own. The box belongs to tabint
// once pushed, and take_boxed frees it when the value is read.
int add_int_to_msg(NETW_MSG *msg, int value) {
    __n_assert(msg, return FALSE);
    int *item = NULL;
    Malloc(item, int, 1);
    if (!item) return FALSE;
    *item = value;
    return push_boxed(msg->tabint, item);
}

// Same path as add_int_to_msg, into tabflt. Ints and doubles sit in separate queues, so their
// order relative to each other is not recorded.
int add_nb_to_msg(NETW_MSG *msg, double value) {
    __n_assert(msg, return FALSE);
    double *item = NULL;
    Malloc(item, double, 1);
    if (!item) return FALSE;
    *item = value;
    return push_boxed(msg->tabflt, item);
}

// Appends str itself, without a copy. On TRUE the message owns it and the caller must not free it;
// on FALSE it still belongs to the caller, which is what push_made_copy relies on when it frees a
// refused copy.
int add_nstrptr_to_msg(NETW_MSG *msg, N_STR *str) {
    __n_assert(msg, return FALSE);
    __n_assert(str, return FALSE);
    __n_assert(str->data, return FALSE);
    return list_push(msg->tabstr, str, free_nstr_ptr);
}

/* Appends a copy made for msg, which then owns it; on failure the copy is
 * freed. FALSE when the copy could not be made (NULL). */
static int push_made_copy(NETW_MSG *msg, N_STR *copy) {
    if (!copy) return FALSE;
    if (add_nstrptr_to_msg(msg, copy)) return TRUE;
    free_nstr(&copy);
    return FALSE;
}

/* A fresh string of capacity len + 1 holding len bytes and a zero after them,
 * appended to msg; the shared step of the two copying adders. */
static int push_copy(NETW_MSG *msg, const void *bytes, size_t len) {
    // The extra byte keeps written below length, the rule make_msg_from_str enforces on arrival:
    // "abc" gives length 4 and written 3, and an empty input gives 1 and 0. If the allocation
    // fails, the NULL passes on to push_made_copy, which turns it into FALSE.
    N_STR *copy = new_nstr(len + 1);
    if (copy) {
        if (len > 0) memcpy(copy->data, bytes, len);
        copy->written = len;
    }
    return push_made_copy(msg, copy);
}

// The length comes from strlen, so the terminator is not counted in written and the copy ends at
// the first zero byte. Data that may contain zeros belongs in add_bytes_to_msg.
int add_strdup_to_msg(NETW_MSG *msg, const char *str) {
    __n_assert(msg, return FALSE);
    __n_assert(str, return FALSE);
    return push_copy(msg, str, strlen(str));
}

// bytes must be non-NULL even when len is 0. An empty block is accepted and queued, but
// get_bytes_from_msg reports it as FALSE on the way out.
int add_bytes_to_msg(NETW_MSG *msg, const void *bytes, size_t len) {
    __n_assert(msg, return FALSE);
    __n_assert(bytes, return FALSE);
    return push_copy(msg, bytes, len);
}

// The message gets its own duplicate, so str stays with the caller whatever the result.
int add_nstrdup_to_msg(NETW_MSG *msg, N_STR *str) {
    __n_assert(msg, return FALSE);
    __n_assert(str, return FALSE);
    __n_assert(str->data, return FALSE);
    return push_made_copy(msg, nstrdup(str));
}

/* ---- taking ---- */

/* First item of list, removed; NULL when the list is exhausted. */
static void *take_first(LIST *list) {
    if (!list || list->nb_items == 0) return NULL;
    return list_shift_f(list, __FILE__, __LINE__);
}

/* Unboxes the first number of list into *value and frees its box. */
template <typename T>
static int take_boxed(LIST *list, T *value) {
    // The cast is unchecked: T has to be the type that was boxed, int for tabint and double for
    // tabflt. When the list is exhausted *value is left as it was.
    T *item = static_cast<T *>(take_first(list));
    if (!item) return FALSE;
    *value = *item;
    free(item);
    return TRUE;
}

int get_int_from_msg(NETW_MSG *msg, int *value) {
    __n_assert(msg, return FALSE);
    __n_assert(value, return FALSE);
    return take_boxed(msg->tabint, value);
}

int get_nb_from_msg(NETW_MSG *msg, double *value) {
    __n_assert(msg, return FALSE);
    __n_assert(value, return FALSE);
    return take_boxed(msg->tabflt, value);
}

// Ownership of the string moves to the caller, who frees it with free_nstr. *value should be NULL
// on entry, since an earlier pointer there is logged and replaced but not freed.
int get_nstr_from_msg(NETW_MSG *msg, N_STR **value) {
    __n_assert(msg, return FALSE);
    __n_assert(value, return FALSE);
    N_STR *item = static_cast<N_STR *>(take_first(msg->tabstr));
    if (!item) return FALSE;
    if (*value)
        n_log(LOG_ERR, "Previous pointer value %p overriden by pointer %p", (void *)*value,
              (void *)item);
    *value = item;
    return TRUE;
}

// Hands over just the character buffer, which the caller then owns. The written count is dropped
// with the N_STR shell, so use get_bytes_from_msg where the length matters.
int get_str_from_msg(NETW_MSG *msg, char **value) {
    __n_assert(msg, return FALSE);
    __n_assert(value, return FALSE);
    N_STR *item = static_cast<N_STR *>(take_first(msg->tabstr));
    if (!item) return FALSE;
    if (*value)
        n_log(LOG_ERR, "Previous pointer value %p overriden by pointer %p", (void *)*value,
              (void *)item->data);
    *value = item->data;
    // Plain free on purpose: it releases the shell only, while free_nstr would also take the
    // buffer just given to the caller.
    free(item);
    return TRUE;
}

// FALSE has two meanings here. With no string left the outputs are untouched; with an empty string
// the item is consumed and the outputs become NULL and 0. On TRUE the caller owns the buffer.
int get_bytes_from_msg(NETW_MSG *msg, void **out_bytes, size_t *out_len) {
    __n_assert(msg, return FALSE);
    __n_assert(out_bytes, return FALSE);
    __n_assert(out_len, return FALSE);
    N_STR *item = static_cast<N_STR *>(take_first(msg->tabstr));
    if (!item) return FALSE;
    if (!item->data || item->written == 0) {
        free_nstr(&item);
        *out_bytes = NULL;
        *out_len = 0;
        return FALSE;
    }
    *out_bytes = item->data;
    *out_len = item->written;
    free(item);
    return TRUE;
}

/* ---- serialising ---- */

N_STR *make_str_from_msg(NETW_MSG *msg) {
    __n_assert(msg, return NULL);
    __n_assert(msg->tabint && msg->tabflt && msg->tabstr, return NULL);

    /* Every limit is checked before the buffer exists, so a refused message
     * never costs its full size in memory. */
    const size_t nb_int = msg->tabint->nb_items;
    const size_t nb_flt = msg->tabflt->nb_items;
    const size_t nb_str = msg->tabstr->nb_items;
    const struct {
        size_t count;
        const char *kind;
    } counts[] = {{nb_int, "int"}, {nb_flt, "float"}, {nb_str, "string"}};
    // The counts travel as u32, so a larger one would be cut by the casts below and no longer
    // match the items that follow.
    for (const auto &c : counts) {
        if (c.count > MSG_WIRE_VALUE_MAX) {
            n_log(LOG_ERR, "too much items (>=UINT32_MAX) in %s list of message %p", c.kind,
                  (void *)msg);
            return NULL;
        }
    }
    // Counted in 4-byte words: one per int, two per double, three for the header. A ping with 4
    // ints takes (4 + 0 + 3) * 4 = 28 bytes; a position message with 3 ints and 6 doubles takes (3
    // + 12 + 3) * 4 = 72.
    size_t size = (nb_int + 2 * nb_flt + 3) * 4;
    list_foreach(node, msg->tabstr) {
        const N_STR *s = static_cast<const N_STR *>(node->ptr);
        if (s->length > MSG_WIRE_VALUE_MAX || s->written > MSG_WIRE_VALUE_MAX) {
            n_log(LOG_ERR, "string too long (>=UINT32_MAX) in string list of message %p",
                  (void *)msg);
            return NULL;
        }
        // A string costs its two u32 fields plus its written bytes, so "abc" adds 11. Unused
        // capacity is announced but not sent. This sum must match what the last loop writes,
        // because that loop does no bounds check.
        size += s->written + MSG_STRING_HEADER_SIZE;
    }

    /* capacity size + 1, written size: one zero byte after the payload */
    N_STR *out = new_nstr(size + 1);
    if (!out) return NULL;
    out->written = size;
    unsigned char *p = reinterpret_cast<unsigned char *>(out->data);

    // Counts and sections share one order: ints, doubles, strings. make_msg_from_str walks the
    // same order, and netw_msg_get_type relies on the ints coming directly after the header.
    n_put_be32(p, (uint32_t)nb_int);
    n_put_be32(p + 4, (uint32_t)nb_flt);
    n_put_be32(p + 8, (uint32_t)nb_str);
    p += MSG_HEADER_SIZE;
    list_foreach(node, msg->tabint) {
        // The cast keeps the bit pattern, so -1 travels as FF FF FF FF and becomes -1 again when
        // the parser casts back.
        n_put_be32(p, (uint32_t)*static_cast<const int *>(node->ptr));
        p += 4;
    }
    list_foreach(node, msg->tabflt) {
        write_double(p, *static_cast<const double *>(node->ptr));
        p += 8;
    }
    list_foreach(node, msg->tabstr) {
        const N_STR *s = static_cast<const N_STR *>(node->ptr);
        n_put_be32(p, (uint32_t)s->length);
        n_put_be32(p + 4, (uint32_t)s->written);
        p += MSG_STRING_HEADER_SIZE;
        if (s->written > 0) memcpy(p, s->data, s->written);
        p += s->written;
    }
    // The queues were only read, so msg is unchanged and still the caller's to delete.
    return out;
}

/* ---- parsing ---- */

NETW_MSG *make_msg_from_str(N_STR *str) {
    // str is only read. The returned message holds its own copies and belongs to the caller, so
    // str may be freed straight away.
    __n_assert(str, return NULL);
    __n_assert(str->data, return NULL);

    const size_t written = str->written;
    // Exactly 12 bytes is valid: a header with three zero counts yields an empty message.
    if (written < MSG_HEADER_SIZE) {
        n_log(LOG_ERR, "message too short: %zu bytes, need at least %zu", written, MSG_HEADER_SIZE);
        return NULL;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(str->data);
    const uint32_t nb_int = n_get_be32(p);
    const uint32_t nb_flt = n_get_be32(p + 4);
    const uint32_t nb_str = n_get_be32(p + 8);
    p += MSG_HEADER_SIZE;

    /* The counts come from the peer: check them against the bytes present
     * before allocating anything, so a forged header cannot make us build
     * billions of items. Divisions keep the products from wrapping. */
    size_t remaining = written - MSG_HEADER_SIZE;
    // For a 28-byte ping 16 bytes remain, and 16 / 4 = 4 allows the 4 claimed ints but would
    // refuse 5.
    if (remaining / 4 < nb_int) {
        n_log(LOG_ERR, "message claims %u ints but only %zu bytes remain", nb_int, remaining);
        return NULL;
    }
    // Cannot underflow, since the check above proved that this many bytes are there. The same
    // holds for the doubles below.
    remaining -= (size_t)4 * nb_int;
    if (remaining / 8 < nb_flt) {
        n_log(LOG_ERR, "message claims %u floats but only %zu bytes remain", nb_flt, remaining);
        return NULL;
    }
    remaining -= (size_t)8 * nb_flt;
    // This is a lower bound: it proves room for the string headers alone. The payload sizes are
    // inside those headers, so the string loop checks them one at a time.
    if (nb_str > 0 && remaining / MSG_STRING_HEADER_SIZE < nb_str) {
        n_log(LOG_ERR, "message claims %u strings but only %zu bytes remain (need at least %zu for headers)",
              nb_str, remaining, (size_t)MSG_STRING_HEADER_SIZE * nb_str);
        return NULL;
    }

    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;

    // No bounds test is needed in the two number loops, as both sections were measured above. From
    // here on remaining counts only the bytes of the string section.
    for (uint32_t i = 0; i < nb_int; i++, p += 4) {
        if (!add_int_to_msg(msg, (int)n_get_be32(p))) {
            n_log(LOG_ERR, "failed to add int %u/%u to message", i, nb_int);
            delete_msg(&msg);
            return NULL;
        }
    }
    for (uint32_t i = 0; i < nb_flt; i++, p += 8) {
        if (!add_nb_to_msg(msg, read_double(p))) {
            n_log(LOG_ERR, "failed to add float %u/%u to message", i, nb_flt);
            delete_msg(&msg);
            return NULL;
        }
    }

    for (uint32_t i = 0; i < nb_str; i++) {
        // Needed despite the earlier check, because payloads use up bytes too. With 2 strings in
        // 16 bytes, a first string of 8 written bytes takes all 16 and leaves nothing for the
        // second header.
        if (remaining < MSG_STRING_HEADER_SIZE) {
            n_log(LOG_ERR, "string %u/%u: not enough data for string headers (%zu remaining)", i,
                  nb_str, remaining);
            delete_msg(&msg);
            return NULL;
        }
        const size_t length = n_get_be32(p);
        const size_t str_written = n_get_be32(p + 4);
        // Capacity must leave room for the zero byte: length 4 with written 3 passes, 4 with 4
        // does not. A length of 0 is refused even for an empty string.
        if (length == 0 || str_written >= length) {
            n_log(LOG_ERR, "string %u/%u: written (%zu) >= length (%zu), violates N_STR invariant", i,
                  nb_str, str_written, length);
            delete_msg(&msg);
            return NULL;
        }
        remaining -= MSG_STRING_HEADER_SIZE;
        p += MSG_STRING_HEADER_SIZE;
        if (str_written > remaining) {
            n_log(LOG_ERR, "string %u/%u: written size %zu exceeds remaining %zu bytes", i, nb_str,
                  str_written, remaining);
            delete_msg(&msg);
            return NULL;
        }
        // The announced capacity is limited although it does not size the allocation. A string
        // arriving with length 100 and written 3 is stored with capacity 4, so serialising it
        // again sends 4, not 100.
        if (length > NETW_MSG_MAX_STRING_LENGTH) {
            n_log(LOG_ERR, "string %u/%u: length %zu exceeds NETW_MSG_MAX_STRING_LENGTH (%zu)", i,
                  nb_str, length, NETW_MSG_MAX_STRING_LENGTH);
            delete_msg(&msg);
            return NULL;
        }
        /* the sender's capacity is only checked, never trusted: keep W + 1 */
        if (!push_copy(msg, p, str_written)) {
            delete_msg(&msg);
            return NULL;
        }
        remaining -= str_written;
        p += str_written;
    }
    // Bytes left over after the last announced string are ignored and do not make the parse fail.
    return msg;
}

// Peeks at the type without building a message or consuming anything. It needs 16 bytes, the
// header and one int. The other counts are not checked, so a type returned here does not promise
// that make_msg_from_str will accept the message. A first int of -1 looks the same as a failure.
int netw_msg_get_type(N_STR *msg) {
    __n_assert(msg, return -1);
    __n_assert(msg->data, return -1);
    if (msg->written < MSG_HEADER_SIZE + 4) return -1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(msg->data);
    const uint32_t nb_int = n_get_be32(p);
    // Length alone is not enough: a message holding just one double is 20 bytes long, and the
    // bytes after its header would be half of that double.
    if (nb_int == 0) {
        n_log(LOG_ERR, "netw_msg_get_type: message has no int fields (nb_int=%u), cannot read type",
              nb_int);
        return -1;
    }
    return (int)n_get_be32(p + MSG_HEADER_SIZE);
}

/* ---- counters ---- */

void netw_msg_stats_get(long long *created, long long *deleted) {
    // Either pointer may be NULL to skip that counter. The two loads are separate, so while other
    // threads create or delete messages the pair is not an exact snapshot.
    if (created) *created = g_netw_msg_created.load(std::memory_order_relaxed);
    if (deleted) *deleted = g_netw_msg_deleted.load(std::memory_order_relaxed);
}

void netw_bytes_stats_get(long long *sent, long long *recv) {
    if (sent) *sent = g_netw_bytes_sent.load(std::memory_order_relaxed);
    if (recv) *recv = g_netw_bytes_recv.load(std::memory_order_relaxed);
}

/* ---- ready-made messages ---- */

/* Serialises and deletes a maker's message; NULL when it was not built. */
static N_STR *finish_made(NETW_MSG **msg, int built) {
    // The message is deleted on both paths, which keeps the counters balanced and lets the makers
    // return directly. Deleting after serialising is fine because the output holds copies.
    N_STR *out = built ? make_str_from_msg(*msg) : NULL;
    delete_msg(msg);
    return out;
}

// The ints go in as type, id_from, id_to, time, and netw_get_ping takes them in that order. Type
// comes first in each maker, where netw_msg_get_type looks for it. The && chain stops at the first
// failed add and finish_made then returns NULL.
N_STR *netmsg_make_ping(int type, int id_from, int id_to, int time) {
    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;
    const int built = add_int_to_msg(msg, type) && add_int_to_msg(msg, id_from) &&
                      add_int_to_msg(msg, id_to) && add_int_to_msg(msg, time);
    return finish_made(&msg, built);
}

// Fields carry no labels on the wire, so name before passwd is the only thing telling them apart
// in netw_get_ident. Both are duplicated and remain the caller's.
N_STR *netmsg_make_ident(int type, int id, N_STR *name, N_STR *passwd) {
    __n_assert(name, return NULL);
    __n_assert(passwd, return NULL);
    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;
    const int built = add_int_to_msg(msg, type) && add_int_to_msg(msg, id) &&
                      add_nstrdup_to_msg(msg, name) && add_nstrdup_to_msg(msg, passwd);
    return finish_made(&msg, built);
}

// time_stamp is the third int here but is read last by netw_get_position. Both agree because the
// doubles wait in another queue: only the order within each kind counts.
N_STR *netmsg_make_position_msg(int id, double X, double Y, double vx, double vy, double acc_x,
                                double acc_y, int time_stamp) {
    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;
    const int built = add_int_to_msg(msg, NETMSG_POSITION) && add_int_to_msg(msg, id) &&
                      add_int_to_msg(msg, time_stamp) && add_nb_to_msg(msg, X) &&
                      add_nb_to_msg(msg, Y) && add_nb_to_msg(msg, vx) && add_nb_to_msg(msg, vy) &&
                      add_nb_to_msg(msg, acc_x) && add_nb_to_msg(msg, acc_y);
    return finish_made(&msg, built);
}

// Ints are queued as type, id_from, id_to, color and strings as name, chan, txt; netw_get_string
// has to follow both orders. The three strings are copied.
N_STR *netmsg_make_string_msg(int id_from, int id_to, N_STR *name, N_STR *chan, N_STR *txt,
                              int color) {
    __n_assert(name, return NULL);
    __n_assert(chan, return NULL);
    __n_assert(txt, return NULL);
    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;
    const int built = add_int_to_msg(msg, NETMSG_STRING) && add_int_to_msg(msg, id_from) &&
                      add_int_to_msg(msg, id_to) && add_int_to_msg(msg, color) &&
                      add_nstrdup_to_msg(msg, name) && add_nstrdup_to_msg(msg, chan) &&
                      add_nstrdup_to_msg(msg, txt);
    return finish_made(&msg, built);
}

// The type is the entire content, giving (1 + 0 + 3) * 4 = 16 bytes, the shortest message
// netw_msg_get_type can read.
N_STR *netmsg_make_quit_msg(void) {
    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;
    return finish_made(&msg, add_int_to_msg(msg, NETMSG_QUIT));
}

/* Takes `count` strings into outs[] in order. All or nothing: on a shortfall
 * the strings this call handed out are freed again (their outs become NULL);
 * outs it never reached keep what the caller put there. */
static int take_strings(NETW_MSG *msg, N_STR **outs[], int count) {
    for (int i = 0; i < count; i++) {
        if (!get_nstr_from_msg(msg, outs[i])) {
            // If an ident message brings one string, name is taken, passwd fails, and this loop
            // frees name again. Index i itself is skipped because nothing was stored there.
            for (int j = 0; j < i; j++) free_nstr(outs[j]);
            return FALSE;
        }
    }
    return TRUE;
}

// Accepts ping requests and replies; another type returns FALSE without a log line. Ints are
// stored as they are taken, so after FALSE the outputs may be partly filled.
int netw_get_ping(N_STR *msg, int *type, int *from, int *to, int *time) {
    __n_assert(msg, return FALSE);
    __n_assert(type && from && to && time, return FALSE);
    NETW_MSG *netmsg = make_msg_from_str(msg);
    if (!netmsg) return FALSE;
    int ok = FALSE;
    if (!get_int_from_msg(netmsg, type)) {
        n_log(LOG_ERR, "failed to extract type from ping message");
    } else if (*type == NETMSG_PING_REQUEST || *type == NETMSG_PING_REPLY) {
        ok = get_int_from_msg(netmsg, from) && get_int_from_msg(netmsg, to) &&
             get_int_from_msg(netmsg, time);
        if (!ok) n_log(LOG_ERR, "failed to extract fields from ping message");
    }
    delete_msg(&netmsg);
    return ok;
}

// Takes type and ident, then both strings or neither. On TRUE the caller owns name and passwd.
// type and ident may already be set when the call returns FALSE.
int netw_get_ident(N_STR *msg, int *type, int *ident, N_STR **name, N_STR **passwd) {
    __n_assert(msg, return FALSE);
    __n_assert(type && ident && name && passwd, return FALSE);
    NETW_MSG *netmsg = make_msg_from_str(msg);
    if (!netmsg) return FALSE;
    int ok = FALSE;
    if (!get_int_from_msg(netmsg, type) || !get_int_from_msg(netmsg, ident)) {
        n_log(LOG_ERR, "failed to extract type/ident from ident message");
    } else if ((unsigned)*type > (unsigned)NETMSG_IDENT_REPLY_NOK) {
        // The unsigned comparison rejects negative types as well: -1 turns into 4294967295, far
        // above the upper bound, so one test covers both ends of the range.
        n_log(LOG_ERR, "unknow (*type) %d", *type);
    } else {
        N_STR **outs[] = {name, passwd};
        ok = take_strings(netmsg, outs, 2);
        if (!ok) n_log(LOG_ERR, "failed to extract name/passwd from ident message");
    }
    delete_msg(&netmsg);
    return ok;
}

// The doubles must be read in the order netmsg_make_position_msg adds them, as nothing on the wire
// names them. Outputs filled before a missing field keep their new values although the result is
// FALSE.
int netw_get_position(N_STR *msg, int *id, double *X, double *Y, double *vx, double *vy,
                      double *acc_x, double *acc_y, int *time_stamp) {
    __n_assert(msg, return FALSE);
    __n_assert(id && X && Y && vx && vy && acc_x && acc_y && time_stamp, return FALSE);
    NETW_MSG *netmsg = make_msg_from_str(msg);
    if (!netmsg) return FALSE;
    int ok = FALSE;
    int type = -1;
    if (!get_int_from_msg(netmsg, &type)) {
        n_log(LOG_ERR, "failed to extract type from position message");
    } else if (type == NETMSG_POSITION) {
        ok = get_int_from_msg(netmsg, id) && get_nb_from_msg(netmsg, X) &&
             get_nb_from_msg(netmsg, Y) && get_nb_from_msg(netmsg, vx) &&
             get_nb_from_msg(netmsg, vy) && get_nb_from_msg(netmsg, acc_x) &&
             get_nb_from_msg(netmsg, acc_y) && get_int_from_msg(netmsg, time_stamp);
        if (!ok) n_log(LOG_ERR, "failed to extract fields from position message");
    }
    delete_msg(&netmsg);
    return ok;
}

// id receives the sender. On TRUE the caller owns name, chan and txt; if one is missing,
// take_strings gives back those already taken.
int netw_get_string(N_STR *msg, int *id, N_STR **name, N_STR **chan, N_STR **txt, int *color) {
    __n_assert(msg, return FALSE);
    __n_assert(id && name && chan && txt && color, return FALSE);
    NETW_MSG *netmsg = make_msg_from_str(msg);
    if (!netmsg) return FALSE;
    int ok = FALSE;
    int type = -1;
    // The recipient id is not returned, but it must still be taken from the queue, or color would
    // receive it instead.
    int id_to = 0;
    if (!get_int_from_msg(netmsg, &type)) {
        n_log(LOG_ERR, "failed to extract type from string message");
    } else if (type == NETMSG_STRING) {
        if (!get_int_from_msg(netmsg, id) || !get_int_from_msg(netmsg, &id_to) ||
            !get_int_from_msg(netmsg, color)) {
            n_log(LOG_ERR, "failed to extract int fields from string message");
        } else {
            N_STR **outs[] = {name, chan, txt};
            ok = take_strings(netmsg, outs, 3);
            if (!ok) n_log(LOG_ERR, "failed to extract string fields from string message");
        }
    }
    delete_msg(&netmsg);
    return ok;
}

// Only the first int decides. FALSE covers both an unreadable message and one of another type, and
// further fields in a quit message are ignored.
int netw_get_quit(N_STR *msg) {
    __n_assert(msg, return FALSE);
    NETW_MSG *netmsg = make_msg_from_str(msg);
    if (!netmsg) return FALSE;
    int type = -1;
    const int ok = get_int_from_msg(netmsg, &type) && type == NETMSG_QUIT;
    delete_msg(&netmsg);
    return ok;
}
