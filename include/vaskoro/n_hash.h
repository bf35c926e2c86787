/* Vaskoro library: HASH_TABLE, the dictionary from string keys to typed values
 * (64-bit int, double, owned string, pointer with destroy/duplicate callbacks).
 * Classic mode chains entries in LIST buckets under a per-table MurmurHash3
 * seed; trie mode keeps keys in a character trie for prefix completion. Both
 * modes answer the same public functions through the table's members. */
#ifndef VASKORO_N_HASH_H
#define VASKORO_N_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_list.h"

/* Table modes. */
#define HASH_CLASSIC 128
#define HASH_TRIE 256

/* Value types of a node. */
#define HASH_INT 1
#define HASH_DOUBLE 2
#define HASH_STRING 4
#define HASH_PTR 8

/* A key's hash (classic mode). */
typedef size_t HASH_VALUE;
/* The integer type of HASH_INT values. */
typedef int64_t HASH_INT_TYPE;

/* A node's value, read according to the node's type. */
typedef union HASH_DATA {
    HASH_INT_TYPE ival; /* HASH_INT */
    double fval;        /* HASH_DOUBLE */
    void *ptr;          /* HASH_PTR */
    char *string;       /* HASH_STRING; may be NULL */
} HASH_DATA;

/* One entry (classic) or one trie node. */
typedef struct HASH_NODE {
    char *key;                            /* the table's own copy; NULL for hash-value entries */
    char key_id;                          /* trie: the character this node stands for */
    HASH_VALUE hash_value;                /* classic: the key's hash */
    int type;                             /* HASH_INT, HASH_DOUBLE, HASH_STRING or HASH_PTR */
    HASH_DATA data;                       /* the value */
    void (*destroy_func)(void *ptr);      /* HASH_PTR: releases the value; may be NULL */
    void *(*duplicate_func)(void *ptr);   /* HASH_PTR: deep copy for ht_duplicate; may be NULL */
    int is_leaf;                          /* trie: a key ends here */
    int need_rehash;                      /* classic: set while a resize has not moved it yet */
    struct HASH_NODE **children;          /* trie: one slot per alphabet character */
    size_t alphabet_length;               /* trie: number of slots in children */
} HASH_NODE;

struct HASH_TABLE;

/* A node filter for ht_search: TRUE (exactly 1) selects the node. */
typedef int (*ht_node_matcher)(HASH_NODE *node);

/* The table. Classic uses size/seed/hash_table, trie uses root and the
 * alphabet; the 15 members are the mode's implementation of the operations. */
typedef struct HASH_TABLE {
    size_t size;             /* number of buckets (classic) */
    size_t nb_keys;          /* number of stored keys */
    uint64_t seed;           /* per-table hash seed (classic) */
    LIST **hash_table;       /* the size buckets (classic), each unlimited */
    HASH_NODE *root;         /* trie root (trie) */
    size_t alphabet_length;  /* trie: child slots per node */
    size_t alphabet_offset;  /* trie: character code of slot 0 */
    unsigned int mode;       /* HASH_CLASSIC or HASH_TRIE */

    HASH_NODE *(*ht_get_node)(struct HASH_TABLE *table, const char *key);
    int (*ht_put_int)(struct HASH_TABLE *table, const char *key, HASH_INT_TYPE val);
    int (*ht_put_double)(struct HASH_TABLE *table, const char *key, double val);
    int (*ht_put_ptr)(struct HASH_TABLE *table, const char *key, void *ptr,
                      void (*destructor)(void *ptr), void *(*duplicator)(void *ptr));
    int (*ht_put_string)(struct HASH_TABLE *table, const char *key, const char *string);
    int (*ht_put_string_ptr)(struct HASH_TABLE *table, const char *key, char *string);
    int (*ht_get_int)(struct HASH_TABLE *table, const char *key, HASH_INT_TYPE *val);
    int (*ht_get_double)(struct HASH_TABLE *table, const char *key, double *val);
    int (*ht_get_ptr)(struct HASH_TABLE *table, const char *key, void **val);
    int (*ht_get_string)(struct HASH_TABLE *table, const char *key, char **val);
    int (*ht_remove)(struct HASH_TABLE *table, const char *key);
    LIST *(*ht_search)(struct HASH_TABLE *table, ht_node_matcher node_is_matching);
    int (*empty_ht)(struct HASH_TABLE *table);
    int (*destroy_ht)(struct HASH_TABLE **table);
    void (*ht_print)(struct HASH_TABLE *table);
} HASH_TABLE;

/* ---- creation and destruction ---- */

/* A classic table with size buckets and a seed of its own; NULL (logged,
 * nothing leaked) for size 0 or no memory. Free it with destroy_ht(&table). */
HASH_TABLE *new_ht(size_t size);
/* Removes every entry (values released as owned); the table stays usable.
 * FALSE for a NULL table. */
int empty_ht(HASH_TABLE *table);
/* Frees everything and sets *table to NULL. FALSE for a NULL address or table. */
int destroy_ht(HASH_TABLE **table);

/* ---- typed puts: TRUE, or FALSE with the table unchanged. A key that exists
 * with another type is refused in classic mode and keeps its old value; trie
 * mode replaces it. ---- */

int ht_put_int(HASH_TABLE *table, const char *key, HASH_INT_TYPE value);
int ht_put_double(HASH_TABLE *table, const char *key, double value);
/* Stores a copy of string (NULL is stored as NULL). */
int ht_put_string(HASH_TABLE *table, const char *key, const char *string);
/* Takes ownership of the caller's heap string on success. Re-putting the
 * pointer already stored keeps it as is. */
int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string);
/* Stores ptr with its callbacks; the table owns ptr when destructor is set.
 * A different old value is released through its old destructor; re-putting
 * the pointer already stored releases nothing. */
int ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr, void (*destructor)(void *ptr),
               void *(*duplicator)(void *ptr));

/* ---- typed gets: TRUE with *val set when the key exists with that type;
 * FALSE otherwise (*val untouched). Values stay the table's. ---- */

int ht_get_int(HASH_TABLE *table, const char *key, HASH_INT_TYPE *val);
int ht_get_double(HASH_TABLE *table, const char *key, double *val);
int ht_get_string(HASH_TABLE *table, const char *key, char **val);
int ht_get_ptr(HASH_TABLE *table, const char *key, void **val);
/* The node stored under key, or NULL. */
HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key);

/* Removes key and releases its owned value. TRUE, or FALSE when absent. */
int ht_remove(HASH_TABLE *table, const char *key);
/* A list of heap copies of the keys whose node matches (items freed with
 * free; the caller destroys the list), or NULL when none matched. */
LIST *ht_search(HASH_TABLE *table, ht_node_matcher node_is_matching);
/* Prints each entry to standard output: "key:%s node:%s\n" (classic), or
 * "key: %s, val: " and the typed value ("int: %ld", ...) (trie). */
void ht_print(HASH_TABLE *table);
/* "HASH_INT", "HASH_DOUBLE", "HASH_STRING", "HASH_PTR", "HASH_UNKNOWN", or
 * "NULL_NODE" for NULL. Static text; cannot fail. */
const char *ht_node_type(HASH_NODE *node);

/* ---- by hash value (classic only; such a table holds no string keys) ---- */

HASH_NODE *ht_get_node_ex(HASH_TABLE *table, HASH_VALUE hash_value);
int ht_get_ptr_ex(HASH_TABLE *table, HASH_VALUE hash_value, void **val);
int ht_put_ptr_ex(HASH_TABLE *table, HASH_VALUE hash_value, void *val,
                  void (*destructor)(void *ptr), void *(*duplicator)(void *ptr));
int ht_remove_ex(HASH_TABLE *table, HASH_VALUE hash_value);

/* ---- maintenance (classic only) ---- */

/* Buckets holding more than one entry, in percent of size (0 on error). */
int ht_get_table_collision_percentage(HASH_TABLE *table);
/* nb_keys * 1.3, or the next prime above it; 0 on error. */
size_t ht_get_optimal_size(HASH_TABLE *table);
/* Rehashes into size buckets by moving nodes (no node allocation); the record
 * stays the same. TRUE; FALSE with the table as it was on failure. */
int ht_resize(HASH_TABLE **table, size_t size);
/* Resizes to the optimal size when there are collisions. TRUE when
 * collisions remain after the resize, FALSE otherwise or on failure. */
int ht_optimize(HASH_TABLE **table);
/* A new classic table (own seed) with copies of every entry; HASH_PTR values
 * go through duplicate_func, or are shared without callbacks when there is
 * none. NULL on any failure (nothing leaked). */
HASH_TABLE *ht_duplicate(HASH_TABLE *table);
/* Primality by trial division; nb <= 1 is not prime. */
int is_prime(size_t nb);
/* 2 for nb < 2, else the smallest prime strictly greater than nb. */
size_t next_prime(size_t nb);

/* Completion of keybud, at most max_results entries (0: no limit), as a list
 * of heap strings freed with free; NULL when none, or ("unsupported mode %d")
 * for a table of another mode. Classic: every key starting with keybud,
 * ignoring case, bucket by bucket. Trie: keybud itself, then the keys below
 * it deepest first (keybud again when it is stored); for a prefix with no
 * node (or ""), the characters that start a key. */
LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, size_t max_results);

/* ht_foreach(node, table) { ... }: visits each HASH_NODE *node of a classic
 * table, bucket by bucket (nothing for a trie table). The body must not remove
 * entries; `break` leaves only the innermost loop. */
#define ht_foreach(__node, __table)                                                        \
    for (size_t __node##_b = 0;                                                            \
         (__table)->mode == HASH_CLASSIC && __node##_b < (__table)->size; __node##_b++)     \
        for (LIST_NODE *__node##_ln = (__table)->hash_table[__node##_b]->start; __node##_ln; \
             __node##_ln = __node##_ln->next)                                              \
            for (HASH_NODE *__node = (HASH_NODE *)__node##_ln->ptr; __node; __node = NULL)

/* ---- helpers shared by both modes ---- */

/* Releases a node: its owned value, its key copy, its trie children, itself.
 * The destroy callback of classic bucket items. NULL is ignored. */
void _ht_node_destroy(void *node);
/* The splitmix64 finaliser used to derive table seeds. Cannot fail. */
uint64_t _ht_mix(uint64_t x);
/* A fresh per-table seed (thread-safe). Cannot fail. */
uint64_t _ht_new_seed(void);

/* ---- trie mode: the members answer the public calls above; resize,
 * optimize, duplicate and the by-hash-value calls refuse trie tables, and
 * ht_foreach visits nothing in them ---- */

/* An empty trie table whose nodes have alphabet_length child slots, slot 0
 * standing for the character alphabet_offset. Keys with a character outside
 * the alphabet are refused (logged) by every put. NULL (logged) for an empty
 * alphabet or no memory. Free it with destroy_ht(&table). */
HASH_TABLE *new_ht_trie(size_t alphabet_length, size_t alphabet_offset);
/* A node for the character key_id with the table's alphabet of empty slots;
 * NULL (logged) on allocation failure. */
HASH_NODE *_ht_new_node_trie(HASH_TABLE *table, const char key_id);
/* The node the whole key leads to, a key's leaf or an inner node; NULL for
 * "", a missing path or a character outside the alphabet (DEBUG). */
HASH_NODE *_ht_get_node_trie(HASH_TABLE *table, const char *key);
/* 1 when a key ends at key's node, 0 when not or no such node, -1 for a NULL
 * table. */
int _ht_is_leaf_node_trie(HASH_TABLE *table, const char *key);
/* The last position (1-based) where key's path leaves a node that also leads
 * elsewhere; 0 when it never branches; SIZE_MAX for NULL arguments. */
size_t _ht_check_trie_divergence(HASH_TABLE *table, const char *key);
/* A heap copy of key cut just before its divergence (the part shared with
 * another branch), the whole key when it never branches; NULL on failure. */
char *_ht_find_longest_prefix_trie(HASH_TABLE *table, const char *key);
/* Pushes copies of the keys at and below node, children first in slot
 * order, until results is full by its own limit. FALSE for NULL arguments. */
int _ht_depth_first_search(HASH_NODE *node, LIST *results);
/* The recursive walks of search (node first, then children in slot order;
 * matching leaves' key copies go to results) and print. */
void _ht_search_trie_helper(LIST *results, HASH_NODE *node, ht_node_matcher node_is_matching);
void _ht_print_trie_helper(HASH_TABLE *table, HASH_NODE *node);
/* The trie side of ht_get_completion_list. */
LIST *_ht_get_completion_list_trie(HASH_TABLE *table, const char *keybud, size_t max_results);

/* ---- MurmurHash3 (the published algorithms; out receives 4 or 16 bytes) ---- */

void MurmurHash3_x86_32(const void *key, size_t len, uint32_t seed, void *out);
void MurmurHash3_x86_128(const void *key, size_t len, uint32_t seed, void *out);
/* Both 64-bit state halves start at the full 64-bit seed; for seeds below
 * 2^32 this is the published variant. */
void MurmurHash3_x64_128(const void *key, size_t len, uint64_t seed, void *out);

#endif
