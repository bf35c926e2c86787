/* The orders of eviction and the deadline heaps the HTTP/1.x server's
 * waiting room and its kept-alive records share: connections linked by
 * index oldest first, so the one to close is found without a scan, and a
 * min-heap of indices by deadline, so the due ones are found without
 * walking every slot. Both live in the records' own arrays (prev, next,
 * hpos): nothing here allocates, and nothing can fail. */
#include "n_http_server_private.h"

void _n_http_order_init(_hs_order *orders, size_t n) {
    for (size_t k = 0; k < n; k++) orders[k].head = orders[k].tail = _HS_NONE;
}

void _n_http_order_push(_http_waiting *arr, _hs_order *orders, size_t i, int order) {
    _hs_order *o = &orders[order - 1];
    arr[i].order = order;
    arr[i].prev = o->tail;
    arr[i].next = _HS_NONE;
    if (o->tail != _HS_NONE)
        arr[o->tail].next = i;
    else
        o->head = i;
    o->tail = i;
}

void _n_http_order_drop(_http_waiting *arr, _hs_order *orders, size_t i) {
    if (arr[i].order == 0) return;
    _hs_order *o = &orders[arr[i].order - 1];
    if (arr[i].prev != _HS_NONE)
        arr[arr[i].prev].next = arr[i].next;
    else
        o->head = arr[i].next;
    if (arr[i].next != _HS_NONE)
        arr[arr[i].next].prev = arr[i].prev;
    else
        o->tail = arr[i].prev;
    arr[i].order = 0;
    arr[i].prev = arr[i].next = _HS_NONE;
}

/* Puts index i at place pos of the heap. */
static void _heap_put(_http_waiting *arr, _hs_heap *h, size_t pos, size_t i) {
    h->at[pos] = i;
    arr[i].hpos = pos + 1;
}

/* Moves the index at pos towards the top while its deadline is earlier. */
static void _heap_up(_http_waiting *arr, _hs_heap *h, size_t pos) {
    size_t i = h->at[pos];
    while (pos > 0) {
        size_t parent = (pos - 1) / 2;
        if (arr[h->at[parent]].deadline <= arr[i].deadline) break;
        _heap_put(arr, h, pos, h->at[parent]);
        pos = parent;
    }
    _heap_put(arr, h, pos, i);
}

/* Moves the index at pos towards the bottom while a child's is earlier. */
static void _heap_down(_http_waiting *arr, _hs_heap *h, size_t pos) {
    size_t i = h->at[pos];
    for (;;) {
        size_t c = 2 * pos + 1;
        if (c >= h->len) break;
        if (c + 1 < h->len && arr[h->at[c + 1]].deadline < arr[h->at[c]].deadline) c++;
        if (arr[h->at[c]].deadline >= arr[i].deadline) break;
        _heap_put(arr, h, pos, h->at[c]);
        pos = c;
    }
    _heap_put(arr, h, pos, i);
}

void _n_http_heap_set(_http_waiting *arr, _hs_heap *h, size_t i) {
    if (!arr[i].hpos) {
        h->at[h->len] = i;
        arr[i].hpos = ++h->len;
    }
    _heap_up(arr, h, arr[i].hpos - 1);
    _heap_down(arr, h, arr[i].hpos - 1);
}

void _n_http_heap_drop(_http_waiting *arr, _hs_heap *h, size_t i) {
    if (!arr[i].hpos) return;
    size_t pos = arr[i].hpos - 1;
    arr[i].hpos = 0;
    size_t last = h->at[--h->len];
    if (pos == h->len) return;
    _heap_put(arr, h, pos, last);
    _heap_up(arr, h, pos);
    _heap_down(arr, h, arr[last].hpos - 1);
}
