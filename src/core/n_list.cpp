/* LIST: doubly linked list of owned or borrowed items. Nodes are linked and
 * unlinked by a few private helpers shared by the allocating operations and
 * the node moves (which allocate nothing). */
#include "vaskoro/n_list.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* A function pointer shown in a log line. */
static void *fn_addr(void (*fn)(void *)) {
    void *p = NULL;
    static_assert(sizeof p == sizeof fn, "function and data pointers differ in size");
    memcpy(&p, &fn, sizeof p);
    return p;
}

static bool list_is_full(const LIST *list) {
    return list->nb_max_items != 0 && list->nb_items >= list->nb_max_items;
}

static void link_at_end(LIST *list, LIST_NODE *node) {
    node->next = NULL;
    node->prev = list->end;
    if (list->end)
        list->end->next = node;
    else
        list->start = node;
    list->end = node;
    list->nb_items++;
}

static void link_at_start(LIST *list, LIST_NODE *node) {
    node->prev = NULL;
    node->next = list->start;
    if (list->start)
        list->start->prev = node;
    else
        list->end = node;
    list->start = node;
    list->nb_items++;
}

/* Links node right after at (a node of list). */
static void link_after(LIST *list, LIST_NODE *at, LIST_NODE *node) {
    if (at == list->end) {
        link_at_end(list, node);
        return;
    }
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
    list->nb_items++;
}

/* Links node right before at (a node of list). */
static void link_before(LIST *list, LIST_NODE *at, LIST_NODE *node) {
    if (at == list->start) {
        link_at_start(list, node);
        return;
    }
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    list->nb_items++;
}

/* Takes node out of list and clears its links; the node is not freed. */
static void unlink_node(LIST *list, LIST_NODE *node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        list->start = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->end = node->prev;
    node->next = NULL;
    node->prev = NULL;
    if (list->nb_items > 0) list->nb_items--;
}

LIST *new_generic_list(size_t max_items) {
    LIST *list = NULL;
    Malloc(list, LIST, 1);
    if (!list) return NULL;
    list->nb_max_items = max_items;
    return list;
}

LIST_NODE *new_list_node(void *ptr, void (*destructor)(void *ptr)) {
    LIST_NODE *node = NULL;
    Malloc(node, LIST_NODE, 1);
    if (!node) {
        n_log(LOG_ERR, "Error allocating node for ptr %p", ptr);
        return NULL;
    }
    node->ptr = ptr;
    node->destroy_func = destructor;
    return node;
}

/* Checks shared by push and unshift; TRUE when the item may be added. */
static int can_add(LIST *list, void *ptr) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(ptr, return FALSE, "invalid ptr: NULL");
    if (list_is_full(list)) {
        n_log(LOG_ERR, "list is full");
        return FALSE;
    }
    return TRUE;
}

static LIST_NODE *make_node(void *ptr, void (*destructor)(void *ptr)) {
    LIST_NODE *node = new_list_node(ptr, destructor);
    if (!node) n_log(LOG_ERR, "Couldn't allocate new node");
    return node;
}

int list_push(LIST *list, void *ptr, void (*destructor)(void *ptr)) {
    if (!can_add(list, ptr)) return FALSE;
    LIST_NODE *node = make_node(ptr, destructor);
    if (!node) return FALSE;
    link_at_end(list, node);
    return TRUE;
}

int list_unshift(LIST *list, void *ptr, void (*destructor)(void *ptr)) {
    if (!can_add(list, ptr)) return FALSE;
    LIST_NODE *node = make_node(ptr, destructor);
    if (!node) return FALSE;
    link_at_start(list, node);
    return TRUE;
}

int list_push_sorted(LIST *list, void *ptr, list_comparator comparator,
                     void (*destructor)(void *ptr)) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(ptr, return FALSE, "invalid ptr: NULL");
    __n_assert_log(comparator, return FALSE, "invalid comparator: NULL");
    if (list_is_full(list)) {
        n_log(LOG_ERR, "list is full");
        return FALSE;
    }
    if (!list->end) {
        if (!list_push(list, ptr, destructor)) {
            n_log(LOG_ERR, "Couldn't list_push in list %p ptr %p with destructor %p", (void *)list,
                  ptr, fn_addr(destructor));
            return FALSE;
        }
        return TRUE;
    }
    LIST_NODE *at = list->end;
    while (at && comparator(ptr, at->ptr) < 0) at = at->prev;
    if (!at) {
        if (!list_unshift(list, ptr, destructor)) {
            n_log(LOG_ERR, "Couldn't list_unshift in list %p ptr %p with destructor %p",
                  (void *)list, ptr, fn_addr(destructor));
            return FALSE;
        }
        return TRUE;
    }
    LIST_NODE *node = make_node(ptr, destructor);
    if (!node) return FALSE;
    link_after(list, at, node);
    return TRUE;
}

int list_unshift_sorted(LIST *list, void *ptr, list_comparator comparator,
                        void (*destructor)(void *ptr)) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(ptr, return FALSE, "invalid ptr: NULL");
    __n_assert_log(comparator, return FALSE, "invalid comparator: NULL");
    if (list_is_full(list)) {
        n_log(LOG_ERR, "list is full");
        return FALSE;
    }
    if (!list->start) {
        if (!list_unshift(list, ptr, destructor)) {
            n_log(LOG_ERR, "Couldn't list_unshift in list %p ptr %p with destructor %p",
                  (void *)list, ptr, fn_addr(destructor));
            return FALSE;
        }
        return TRUE;
    }
    LIST_NODE *at = list->start;
    while (at && comparator(ptr, at->ptr) > 0) at = at->next;
    if (!at) {
        if (!list_push(list, ptr, destructor)) {
            n_log(LOG_ERR, "Couldn't list_push in list %p ptr %p with destructor %p", (void *)list,
                  ptr, fn_addr(destructor));
            return FALSE;
        }
        return TRUE;
    }
    LIST_NODE *node = make_node(ptr, destructor);
    if (!node) return FALSE;
    link_before(list, at, node);
    return TRUE;
}

int list_node_push(LIST *list, LIST_NODE *node) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(node, return FALSE, "invalid node: NULL");
    if (list_is_full(list)) {
        n_log(LOG_ERR, "list is full");
        return FALSE;
    }
    link_at_end(list, node);
    return TRUE;
}

int list_node_unshift(LIST *list, LIST_NODE *node) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(node, return FALSE, "invalid node: NULL");
    if (list_is_full(list)) {
        n_log(LOG_ERR, "list is full");
        return FALSE;
    }
    link_at_start(list, node);
    return TRUE;
}

/* Unlinks node, frees it, hands back its item. */
static void *take_item(LIST *list, LIST_NODE *node) {
    unlink_node(list, node);
    void *ptr = node->ptr;
    free(node);
    return ptr;
}

void *list_pop_f(LIST *list) {
    __n_assert_log(list, return NULL, "invalid list: NULL");
    if (!list->end) return NULL;
    return take_item(list, list->end);
}

void *list_shift_f(LIST *list, const char *file, size_t line) {
    __n_assert_log(list, return NULL, "%s:%zu: invalid list: NULL", file ? file : "(null)", line);
    if (!list->start) return NULL;
    return take_item(list, list->start);
}

LIST_NODE *list_node_pop(LIST *list) {
    __n_assert_log(list, return NULL, "invalid list: NULL");
    LIST_NODE *node = list->end;
    if (node) unlink_node(list, node);
    return node;
}

LIST_NODE *list_node_shift(LIST *list) {
    __n_assert_log(list, return NULL, "invalid list: NULL");
    LIST_NODE *node = list->start;
    if (node) unlink_node(list, node);
    return node;
}

void *remove_list_node_f(LIST *list, LIST_NODE *node) {
    __n_assert_log(list, return NULL, "can't remove from NULL list");
    __n_assert_log(list->start, return NULL, "can't remove from NULL list->start");
    __n_assert_log(list->end, return NULL, "can't remove from NULL list->end");
    __n_assert_log(node, return NULL, "can't remove from NULL node");
    return take_item(list, node);
}

LIST_NODE *list_search(LIST *list, void *ptr) {
    __n_assert(list, return NULL);
    for (LIST_NODE *node = list->start; node; node = node->next)
        if (node->ptr == ptr) return node;
    return NULL;
}

LIST_NODE *list_search_with_f(LIST *list, int (*checkfunk)(void *ptr)) {
    __n_assert(list, return NULL);
    __n_assert(checkfunk, return NULL);
    for (LIST_NODE *node = list->start; node; node = node->next)
        if (checkfunk(node->ptr)) return node;
    return NULL;
}

/* Frees every node; each item goes to `release` when it is set. With
 * use_node_callbacks the node's own destroy_func is used instead. */
static void drain(LIST *list, void (*release)(void *ptr), bool use_node_callbacks) {
    LIST_NODE *node = list->start;
    /* Detach first: a destructor that looks at the list sees it empty. */
    list->start = NULL;
    list->end = NULL;
    list->nb_items = 0;
    while (node) {
        LIST_NODE *next = node->next;
        void (*fn)(void *) = use_node_callbacks ? node->destroy_func : release;
        if (fn) fn(node->ptr);
        free(node);
        node = next;
    }
}

int list_empty(LIST *list) {
    __n_assert_log(list, return FALSE, "list is NULL");
    drain(list, NULL, true);
    return TRUE;
}

int list_empty_with_f(LIST *list, void (*free_fnct)(void *ptr)) {
    __n_assert_log(list, return FALSE, "list is NULL");
    drain(list, free_fnct, false);
    return TRUE;
}

int list_destroy(LIST **list) {
    __n_assert_log(list && (*list), return FALSE, "list already destroyed");
    drain(*list, NULL, true);
    free(*list);
    *list = NULL;
    return TRUE;
}
