/* Vaskoro library: LIST, the doubly linked list of items held by pointer,
 * each with its own destroy callback, with an optional item limit. Used as
 * queue, stack, sorted list, hash bucket and result set. */
#ifndef VASKORO_N_LIST_H
#define VASKORO_N_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_common.h"

/* nb_max_items values meaning "no limit" (either may be passed). */
#define UNLIMITED_LIST_ITEMS 0
#define MAX_LIST_ITEMS SIZE_MAX

/* One node. The list owns the node always, and the item when destroy_func is
 * set. */
typedef struct LIST_NODE {
    void *ptr;                       /* the item, never NULL */
    void (*destroy_func)(void *ptr); /* the item's destructor, or NULL (not owned) */
    struct LIST_NODE *next;          /* following node */
    struct LIST_NODE *prev;          /* preceding node */
} LIST_NODE;

/* The list. start and end are NULL exactly when it is empty. */
typedef struct LIST {
    size_t nb_items;     /* number of nodes */
    size_t nb_max_items; /* limit; 0 (or SIZE_MAX) means none */
    LIST_NODE *start;    /* first node */
    LIST_NODE *end;      /* last node */
} LIST;

/* Orders two items: the new item first, the one already listed second;
 * negative, zero or positive. */
typedef int (*list_comparator)(const void *a, const void *b);

/* ---- creation and destruction ---- */

/* An empty list with nb_max_items = max_items; NULL on allocation failure.
 * Free it with list_destroy. */
LIST *new_generic_list(size_t max_items);
/* A detached node holding ptr; NULL on allocation failure. */
LIST_NODE *new_list_node(void *ptr, void (*destructor)(void *ptr));
/* Destroys every item through its node's callback, frees the nodes; the list
 * stays usable. FALSE for a NULL list. */
int list_empty(LIST *list);
/* Like list_empty, but every item goes to free_fnct instead (NULL: items are
 * left alone); the nodes' callbacks are ignored. FALSE for a NULL list. */
int list_empty_with_f(LIST *list, void (*free_fnct)(void *ptr));
/* list_empty, then frees the list and sets *list to NULL. FALSE with "list
 * already destroyed" when list or *list is NULL. */
int list_destroy(LIST **list);

/* ---- adding: TRUE, or FALSE with nothing changed and the item still the
 * caller's (NULL list or item, list full, no memory) ---- */

/* Appends ptr at the end. */
int list_push(LIST *list, void *ptr, void (*destructor)(void *ptr));
/* Inserts ptr at the start. */
int list_unshift(LIST *list, void *ptr, void (*destructor)(void *ptr));
/* Sorted insert scanning from the end: ascending order, an equal item goes
 * after the existing ones. */
int list_push_sorted(LIST *list, void *ptr, list_comparator comparator,
                     void (*destructor)(void *ptr));
/* Sorted insert scanning from the start: an equal item goes before the
 * existing ones. */
int list_unshift_sorted(LIST *list, void *ptr, list_comparator comparator,
                        void (*destructor)(void *ptr));
/* Attach a detached node at the end / start without allocating; the list takes
 * the node. FALSE (node still the caller's) for NULL arguments or a full list. */
int list_node_push(LIST *list, LIST_NODE *node);
int list_node_unshift(LIST *list, LIST_NODE *node);

/* ---- removing: the item goes back to the caller, its callback is not called ---- */

/* Removes the last node and returns its item; NULL when empty or NULL list. */
void *list_pop_f(LIST *list);
/* Removes the first node and returns its item; NULL when empty or NULL list.
 * file and line name the caller in the NULL-list message. */
void *list_shift_f(LIST *list, const char *file, size_t line);
/* Detach the last / first node and return it with next and prev cleared (not
 * freed; the caller owns it); NULL when empty or NULL list. */
LIST_NODE *list_node_pop(LIST *list);
LIST_NODE *list_node_shift(LIST *list);
/* Unlinks node (which must belong to list), frees it and returns its item;
 * NULL, list unchanged, for NULL arguments or an empty list. */
void *remove_list_node_f(LIST *list, LIST_NODE *node);

/* Typed call forms: list_pop(list, TYPE) gives a TYPE *. */
#define list_pop(__list, __type) ((__type *)list_pop_f(__list))
#define list_shift(__list, __type) ((__type *)list_shift_f((__list), __FILE__, (size_t)__LINE__))
#define remove_list_node(__list, __node, __type) ((__type *)remove_list_node_f((__list), (__node)))

/* ---- searching ---- */

/* The first node whose item is ptr (identity), or NULL. */
LIST_NODE *list_search(LIST *list, void *ptr);
/* The first node, from the start, for whose item checkfunk returns non-zero,
 * or NULL. */
LIST_NODE *list_search_with_f(LIST *list, int (*checkfunk)(void *ptr));

/* list_foreach(node, list) { ... }: walks from start to end with a
 * LIST_NODE *node. The next node is read before the body runs, so the body may
 * remove (and free) the current node, but no other. */
#define list_foreach(__node, __list)                                                 \
    for (LIST_NODE *__node = (__list)->start, *__node##_next = __node ? __node->next : NULL; \
         __node; __node = __node##_next, __node##_next = __node ? __node->next : NULL)

#endif
