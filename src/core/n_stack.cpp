/* The typed ring: every push goes through one slot writer and every pop
 * through one checked slot reader, so the ring arithmetic lives in
 * __stack_push and __stack_pop alone. */
#include "vaskoro/n_stack.h"

#include <cstdlib>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

static void set_status(uint8_t *status, uint8_t value) {
    if (status) *status = value;
}

/* (pos + 1) % size without a division: pos is always below size. */
static inline size_t ring_next(const STACK *stack, size_t pos) { return pos + 1 == stack->size ? 0 : pos + 1; }

// The ring tells full from empty by keeping one slot free, so a stack of size 4 holds at most 3
// items and one of size 1 holds none. The caller owns the result and releases it with
// delete_stack.
STACK *new_stack(size_t size) {
    if (size == 0) {
        n_log(LOG_ERR, "stack size cannot be 0");
        return NULL;
    }
    STACK *stack = NULL;
    Malloc(stack, STACK, 1);
    if (!stack) return NULL;
    Malloc(stack->stack_array, STACK_ITEM, size);
    if (!stack->stack_array) {
        free(stack);
        return NULL;
    }
    stack->size = size;
    return stack;
}

bool delete_stack(STACK **stack) {
    __n_assert(stack, return false);
    __n_assert(*stack, return false);
    free((*stack)->stack_array);
    free(*stack);
    *stack = NULL;
    return true;
}

// Full means that moving the head once more would land on the tail. With size 4, tail 0 and head
// 3, ring_next gives 0, so 3 items fill it.
bool stack_is_full(const STACK *stack) {
    if (!stack) return false;
    return ring_next(stack, stack->head) == stack->tail;
}

bool stack_is_empty(const STACK *stack) {
    if (!stack) return false;
    return stack->nb_items == 0;
}

// position is an index into the array, not a distance from the oldest item. The result points into
// the ring, so a later push may overwrite it.
STACK_ITEM *stack_peek(STACK *stack, size_t position) {
    if (!stack || stack->head == stack->tail || position >= stack->size) return NULL;
    // Live slots run from tail up to, but not including, head, and may wrap. With size 4, tail 3
    // and head 1, positions 3 and 0 are inside while 1 and 2 are not.
    bool inside = stack->tail < stack->head ? (position >= stack->tail && position < stack->head)
                                            : (position >= stack->tail || position < stack->head);
    if (!inside || !stack->stack_array[position].is_set) return NULL;
    return &stack->stack_array[position];
}

// Reserves the head slot and returns the index that follows it, but leaves stack->head alone: the
// caller must reach the slot through the old head and then store the returned index. 0 is also a
// valid index, so failure shows in the status, not in the result.
size_t __stack_push(STACK *stack, uint8_t *status) {
    if (!stack) {
        set_status(status, STACK_STATUS_NONE);
        return 0;
    }
    if (stack_is_full(stack)) {
        set_status(status, STACK_STATUS_FULL);
        return 0;
    }
    STACK_ITEM *item = &stack->stack_array[stack->head];
    item->is_set = true;
    item->is_empty = false;
    stack->nb_items++;
    set_status(status, STACK_STATUS_OK);
    return ring_next(stack, stack->head);
}

// Unlike __stack_push this moves the ring itself, and it returns the index just released. The
// item's data stays in place, so it can be read until a push reuses the slot.
size_t __stack_pop(STACK *stack, uint8_t *status) {
    if (!stack) {
        set_status(status, STACK_STATUS_NONE);
        return 0;
    }
    if (stack->head == stack->tail) {
        set_status(status, STACK_STATUS_EMPTY);
        return 0;
    }
    size_t released = stack->tail;
    STACK_ITEM *item = &stack->stack_array[released];
    item->is_set = false;
    item->is_empty = true;
    stack->nb_items--;
    stack->tail = ring_next(stack, stack->tail);
    set_status(status, STACK_STATUS_OK);
    return released;
}

/* The slot the next push fills, already counted and the head moved past it,
 * with its kind and tag set; NULL when full or for a NULL stack. */
static STACK_ITEM *push_slot(STACK *stack, uint8_t v_type, uint16_t p_type) {
    __n_assert(stack, return NULL);
    uint8_t status = STACK_STATUS_NONE;
    size_t next = __stack_push(stack, &status);
    if (status != STACK_STATUS_OK) return NULL;
    STACK_ITEM *item = &stack->stack_array[stack->head];
    item->v_type = v_type;
    item->p_type = p_type;
    stack->head = next;
    return item;
}

/* The oldest item when it is of kind v_type, released from the ring; NULL
 * with the status telling why otherwise (nothing changes then). */
static STACK_ITEM *pop_slot(STACK *stack, uint8_t v_type, uint8_t *status) {
    set_status(status, STACK_STATUS_NONE);
    __n_assert(stack, return NULL);
    if (stack->head == stack->tail) {
        set_status(status, STACK_STATUS_EMPTY);
        return NULL;
    }
    // The kind is checked before __stack_pop releases anything: after a mismatch the item is still
    // the oldest and can be popped with the right type.
    if (stack->stack_array[stack->tail].v_type != v_type) {
        set_status(status, STACK_STATUS_TYPE_MISMATCH);
        return NULL;
    }
    return &stack->stack_array[__stack_pop(stack, status)];
}

// A failed pop returns 0, which may also be a real value, so callers that must tell them apart
// pass status. After pushing an i32 and then a double, stack_pop_d reports
// STACK_STATUS_TYPE_MISMATCH, because the i32 is the oldest.
#define N_STACK_TYPED_PAIR(__suffix, __ctype, __field, __kind)                 \
    bool stack_push_##__suffix(STACK *stack, __ctype v) {                      \
        STACK_ITEM *item = push_slot(stack, __kind, 0);                        \
        if (!item) return false;                                               \
        item->data.__field = v;                                                \
        return true;                                                           \
    }                                                                          \
    __ctype stack_pop_##__suffix(STACK *stack, uint8_t *status) {              \
        STACK_ITEM *item = pop_slot(stack, __kind, status);                    \
        return item ? item->data.__field : static_cast<__ctype>(0);            \
    }

N_STACK_TYPED_PAIR(b, bool, b, STACK_TYPE_BOOL)
N_STACK_TYPED_PAIR(c, char, c, STACK_TYPE_CHAR)
N_STACK_TYPED_PAIR(ui8, uint8_t, ui8, STACK_TYPE_UI8)
N_STACK_TYPED_PAIR(i8, int8_t, i8, STACK_TYPE_I8)
N_STACK_TYPED_PAIR(ui32, uint32_t, ui32, STACK_TYPE_UI32)
N_STACK_TYPED_PAIR(i32, int32_t, i32, STACK_TYPE_I32)
N_STACK_TYPED_PAIR(f, float, f, STACK_TYPE_FLOAT)
N_STACK_TYPED_PAIR(d, double, d, STACK_TYPE_DOUBLE)

bool stack_push_p(STACK *stack, void *p, uint16_t p_type) {
    // The ring stores the pointer and its tag, not the object. stack_pop_p does not hand the tag
    // back, so read it with stack_peek before popping.
    STACK_ITEM *item = push_slot(stack, STACK_TYPE_PTR, p_type);
    if (!item) return false;
    item->data.p = p;
    return true;
}

bool stack_push_p_default(STACK *stack, void *p) { return stack_push_p(stack, p, 0); }

void *stack_pop_p(STACK *stack, uint8_t *status) {
    STACK_ITEM *item = pop_slot(stack, STACK_TYPE_PTR, status);
    return item ? item->data.p : NULL;
}
