/* The checkpoint reader's pickle machine (private to src/formats): just
 * enough of the pickle format, protocols 2 to 4, to rebuild a state
 * dictionary of tensors. Every object it makes is kept in one list and freed
 * with the machine, so values are shared freely between the stack, the memo
 * and containers. */
#ifndef VASKORO_FORMATS_N_PTH_PICKLE_H
#define VASKORO_FORMATS_N_PTH_PICKLE_H

#include <stddef.h>
#include <stdint.h>

#include <unordered_map>

/* The most objects, stack entries, items of one container and the highest
 * memo index + 1 of one run. */
#define PK_MAX_ITEMS 4000000u

enum {
    PK_NONE = 0,
    PK_BOOL = 1,
    PK_INT = 2,
    PK_FLOAT = 3,
    PK_STR = 4,
    PK_BYTES = 5,
    PK_TUPLE = 6,
    PK_LIST = 7,
    PK_DICT = 8,    /* items alternate key, value */
    PK_GLOBAL = 9,  /* s = the module, a space and the name */
    PK_STORAGE = 10, /* s = storage key, i = element count, element, dtype */
    PK_TENSOR = 11, /* i = storage offset; items = storage, size tuple, stride tuple */
    PK_OPAQUE = 12, /* anything else that was built */
    PK_MARK = 13
};

typedef struct PK_OBJ {
    int type;
    int64_t i;          /* integer value, storage element count or tensor storage offset */
    double f;
    char *s;            /* owned; strings and bytes keep a NUL after their s_len bytes */
    size_t s_len;
    int element;        /* storage element size in bytes; 0 for a type not read */
    const char *dtype;  /* storage type name ("float16"), or the global's text when unknown */
    struct PK_OBJ **items;
    size_t n, cap;
} PK_OBJ;

typedef struct PK_VM {
    PK_OBJ **all; /* every object made, for freeing */
    size_t all_n, all_cap;
    PK_OBJ **stack;
    size_t sp, stack_cap;
    std::unordered_map<uint32_t, PK_OBJ *> *memo; /* sparse: a memo index reserves nothing */
    uint32_t memo_n;                              /* one past the highest memo index in use */
    PK_OBJ mark;                                  /* the one mark object, pushed by MARK */
} PK_VM;

/* Runs the pickle in p; the value its STOP left (owned by vm), or NULL when
 * the stream breaks a rule or a limit. Only an opcode that is not read is
 * logged here ("pth: pickle opcode 0x%02x at %zu is not read"); the caller
 * reports the failure. vm must be zeroed before the run and freed with
 * pk_vm_free after it, whatever the result. */
PK_OBJ *pk_run(PK_VM *vm, const unsigned char *p, size_t len);

/* Frees every object the run made. Cannot fail. */
void pk_vm_free(PK_VM *vm);

#endif
