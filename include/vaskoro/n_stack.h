/* Vaskoro library: STACK, a fixed-capacity ring of tagged values (booleans,
 * characters, 8- and 32-bit integers, floats, doubles, typed pointers).
 * Despite the name, items leave in arrival order: a push writes at the head,
 * a pop takes the oldest item at the tail. Each pop accepts only its own
 * value kind and says through a status byte why it returned nothing. Not
 * locked: one thread at a time. */
#ifndef VASKORO_N_STACK_H
#define VASKORO_N_STACK_H

#include <stddef.h>
#include <stdint.h>

/* Value kinds (v_type); 7 and 8 are not used. */
#define STACK_TYPE_BOOL 1
#define STACK_TYPE_CHAR 2
#define STACK_TYPE_UI8 3
#define STACK_TYPE_I8 4
#define STACK_TYPE_UI32 5
#define STACK_TYPE_I32 6
#define STACK_TYPE_FLOAT 9
#define STACK_TYPE_DOUBLE 10
#define STACK_TYPE_PTR 11

/* Status bytes written by the pops and the two slot primitives. */
#define STACK_STATUS_FULL 0
#define STACK_STATUS_EMPTY 1
#define STACK_STATUS_NONE 2 /* no stack given */
#define STACK_STATUS_TYPE_MISMATCH 3
#define STACK_STATUS_OK 4

/* One value of any kind. */
typedef union STACK_DATA {
    bool b;
    char c;
    uint8_t ui8;
    int8_t i8;
    uint32_t ui32;
    int32_t i32;
    float f;
    double d;
    void *p;
} STACK_DATA;

/* One slot. A push sets is_set and clears is_empty; a pop does the reverse. */
typedef struct STACK_ITEM {
    bool is_set;
    bool is_empty;
    STACK_DATA data;
    uint8_t v_type;  /* the value kind, STACK_TYPE_* */
    uint16_t p_type; /* the caller's tag of a pointer */
} STACK_ITEM;

/* The ring: empty when head == tail, full when (head + 1) % size == tail, so
 * at most size - 1 items fit. */
typedef struct STACK {
    STACK_ITEM *stack_array; /* size slots, owned */
    size_t size;
    size_t head;     /* next slot to write */
    size_t tail;     /* oldest item */
    size_t nb_items; /* items held */
} STACK;

/* A new empty stack of size slots (size - 1 items), all zeroed. NULL for size
 * 0 ("stack size cannot be 0") or when memory runs out (logged). The caller
 * frees it with delete_stack. */
STACK *new_stack(size_t size);
/* Frees the slots and the record and sets *stack to NULL; stored pointers are
 * not freed. FALSE (DEBUG assertion line) for NULL stack or *stack. */
bool delete_stack(STACK **stack);
/* Whether no further item fits / no item is held; FALSE for NULL. */
bool stack_is_full(const STACK *stack);
bool stack_is_empty(const STACK *stack);
/* The item in absolute slot position when it is occupied: the stack is not
 * empty, position < size lies from tail (inclusive) to head (exclusive)
 * following the ring, and the slot is set. NULL otherwise. The item stays the
 * stack's. */
STACK_ITEM *stack_peek(STACK *stack, size_t position);

/* Slot primitives under the typed calls. __stack_push marks the slot at head
 * as set, counts it and returns the next head position without moving head
 * (the caller fills the slot and stores the new head); FULL and 0 when full.
 * __stack_pop frees the slot at tail, uncounts it, advances tail and returns
 * the released position; EMPTY and 0 when empty. Both write OK on success and
 * NONE for a NULL stack; status may be NULL. */
size_t __stack_push(STACK *stack, uint8_t *status);
size_t __stack_pop(STACK *stack, uint8_t *status);

/* Typed pushes: TRUE, or FALSE when the stack is full (no message) or NULL
 * (DEBUG assertion line). */
bool stack_push_b(STACK *stack, bool b);
bool stack_push_c(STACK *stack, char c);
bool stack_push_ui8(STACK *stack, uint8_t v);
bool stack_push_i8(STACK *stack, int8_t v);
bool stack_push_ui32(STACK *stack, uint32_t v);
bool stack_push_i32(STACK *stack, int32_t v);
bool stack_push_f(STACK *stack, float f);
bool stack_push_d(STACK *stack, double d);
/* A pointer with the caller's tag p_type (0 for the default form); the stack
 * never frees it. */
bool stack_push_p(STACK *stack, void *p, uint16_t p_type);
bool stack_push_p_default(STACK *stack, void *p);

/* Typed pops of the oldest item: its value with *status OK; or 0 / 0.0 / NULL
 * with *status NONE (NULL stack), EMPTY, or TYPE_MISMATCH when the oldest item
 * is of another kind (it then stays for the pop of its own kind). status may
 * be NULL. */
bool stack_pop_b(STACK *stack, uint8_t *status);
char stack_pop_c(STACK *stack, uint8_t *status);
uint8_t stack_pop_ui8(STACK *stack, uint8_t *status);
int8_t stack_pop_i8(STACK *stack, uint8_t *status);
uint32_t stack_pop_ui32(STACK *stack, uint8_t *status);
int32_t stack_pop_i32(STACK *stack, uint8_t *status);
float stack_pop_f(STACK *stack, uint8_t *status);
double stack_pop_d(STACK *stack, uint8_t *status);
/* The pointer; its tag stays readable through stack_peek before the pop. */
void *stack_pop_p(STACK *stack, uint8_t *status);

#endif
