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

/* Links node between prev and next, which are adjacent nodes of list; a NULL
 * side means that side is the list's end. Every insertion goes through here. */
static void link_between(LIST *list, LIST_NODE *prev, LIST_NODE *next, LIST_NODE *node) {
    node->prev = prev;
    node->next = next;
    if (prev)
        prev->next = node;
    else
        list->start = node;
    if (next)
        next->prev = node;
    else
        list->end = node;
    list->nb_items++;
}

static void link_at_end(LIST *list, LIST_NODE *node) { link_between(list, list->end, NULL, node); }

static void link_at_start(LIST *list, LIST_NODE *node) {
    link_between(list, NULL, list->start, node);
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

/* FALSE, with the error logged, when a bounded list has no room left. */
static int has_room(const LIST *list) {
    if (list_is_full(list)) {
        n_log(LOG_ERR, "list is full");
        return FALSE;
    }
    return TRUE;
}

/* Checks shared by push and unshift; TRUE when the item may be added. */
static int can_add(LIST *list, void *ptr) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(ptr, return FALSE, "invalid ptr: NULL");
    return has_room(list);
}

/* The same for the sorted inserts, which also need their comparator. */
static int can_add_sorted(LIST *list, void *ptr, list_comparator comparator) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(ptr, return FALSE, "invalid ptr: NULL");
    __n_assert_log(comparator, return FALSE, "invalid comparator: NULL");
    return has_room(list);
}

/* Checks shared by the node moves. */
static int can_link(LIST *list, LIST_NODE *node) {
    __n_assert_log(list, return FALSE, "invalid list: NULL");
    __n_assert_log(node, return FALSE, "invalid node: NULL");
    return has_room(list);
}

static LIST_NODE *make_node(void *ptr, void (*destructor)(void *ptr)) {
    LIST_NODE *node = new_list_node(ptr, destructor);
    if (!node) n_log(LOG_ERR, "Couldn't allocate new node");
    return node;
}

/* Push or unshift an item in a new node. */
static int add_item(LIST *list, void *ptr, void (*destructor)(void *ptr), bool at_end) {
    if (!can_add(list, ptr)) return FALSE;
    LIST_NODE *node = make_node(ptr, destructor);
    if (!node) return FALSE;
    if (at_end)
        link_at_end(list, node);
    else
        link_at_start(list, node);
    return TRUE;
}

int list_push(LIST *list, void *ptr, void (*destructor)(void *ptr)) {
    return add_item(list, ptr, destructor, true);
}

int list_unshift(LIST *list, void *ptr, void (*destructor)(void *ptr)) {
    return add_item(list, ptr, destructor, false);
}

/* A sorted insert whose place is an end of the list goes through the public
 * push or unshift; a failure there is reported with the call's name. */
static int push_or_unshift(LIST *list, void *ptr, void (*destructor)(void *ptr), bool push) {
    if (push ? list_push(list, ptr, destructor) : list_unshift(list, ptr, destructor)) return TRUE;
    n_log(LOG_ERR, "Couldn't %s in list %p ptr %p with destructor %p",
          push ? "list_push" : "list_unshift", (void *)list, ptr, fn_addr(destructor));
    return FALSE;
}

/* Equal items keep their arrival order: the scan from the end stops at the
 * last item not greater than ptr. */
int list_push_sorted(LIST *list, void *ptr, list_comparator comparator,
                     void (*destructor)(void *ptr)) {
    if (!can_add_sorted(list, ptr, comparator)) return FALSE;
    if (!list->end) return push_or_unshift(list, ptr, destructor, true);
    LIST_NODE *at = list->end;
    while (at && comparator(ptr, at->ptr) < 0) at = at->prev;
    if (!at) return push_or_unshift(list, ptr, destructor, false);
    LIST_NODE *node = make_node(ptr, destructor);
    if (!node) return FALSE;
    link_between(list, at, at->next, node);
    return TRUE;
}

/* The mirror: the scan from the start stops at the first item not smaller
 * than ptr, so an equal item goes before those already there. */
int list_unshift_sorted(LIST *list, void *ptr, list_comparator comparator,
                        void (*destructor)(void *ptr)) {
    if (!can_add_sorted(list, ptr, comparator)) return FALSE;
    if (!list->start) return push_or_unshift(list, ptr, destructor, false);
    LIST_NODE *at = list->start;
    while (at && comparator(ptr, at->ptr) > 0) at = at->next;
    if (!at) return push_or_unshift(list, ptr, destructor, true);
    LIST_NODE *node = make_node(ptr, destructor);
    if (!node) return FALSE;
    link_between(list, at->prev, at, node);
    return TRUE;
}

int list_node_push(LIST *list, LIST_NODE *node) {
    if (!can_link(list, node)) return FALSE;
    link_at_end(list, node);
    return TRUE;
}

int list_node_unshift(LIST *list, LIST_NODE *node) {
    if (!can_link(list, node)) return FALSE;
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
