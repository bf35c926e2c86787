/* The pickle machine of the checkpoint reader: opcodes in, one value out.
 * Every length and index comes from the file, so each is compared with the
 * bytes left (as `n > len - pos`, which cannot wrap) or with PK_MAX_ITEMS
 * before anything is read or reserved for it. */
#include "n_pth_pickle.h"

#include <cstring>
#include <new>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* Storage types read, by the text of their pickled global. */
static const struct {
    // Module and name are joined by one space, the form that GLOBAL and STACK_GLOBAL give o->s, so
    // pk_storage can match an entry with a plain strcmp.
    const char *global;
    const char *dtype;
    int element;
} PK_STORAGES[] = {
    {"torch FloatStorage", "float32", 4},
    {"torch HalfStorage", "float16", 2},
    {"torch BFloat16Storage", "bfloat16", 2},
    {"torch DoubleStorage", "float64", 8},
};
/* Most bytes of a LONG1 integer that fit an int64. */
static const unsigned PK_LONG1_MAX = 8;
/* Items a persistent id must have to name a storage: ("storage", type, key,
 * location, element count). */
static const size_t PK_PERSID_ITEMS = 5;
/* Arguments of a tensor rebuild: storage, offset, size, stride. */
static const size_t PK_REBUILD_ARGS = 4;

/* Appends item to a growing pointer array, at most PK_MAX_ITEMS long. */
static bool pk_append(PK_OBJ ***array, size_t *n, size_t *cap, PK_OBJ *item) {
    // Tested before the growth step, so a full array is refused without a reallocation and *n
    // stays as it was.
    if (*n >= PK_MAX_ITEMS) return false;
    if (*n == *cap) {
        // Capacity goes 8, 16, 32 and so on, which keeps the average cost of an append low. From
        // 2097152 the doubling would give 4194304, so the next line holds it at 4000000.
        size_t grown = *cap ? *cap * 2 : 8;
        if (grown > PK_MAX_ITEMS) grown = PK_MAX_ITEMS;
        int ok = FALSE;
        Realloc(*array, PK_OBJ *, grown, ok);
        if (!ok) return false;
        *cap = grown;
    }
    (*array)[(*n)++] = item;
    return true;
}

// Makes an object and enters it in vm->all, the list pk_vm_free walks, so callers can drop a
// half-built object on failure without freeing it. Only the type is set here: the other fields (s,
// items, n, cap, element) rely on Malloc giving zeroed memory.
static PK_OBJ *pk_new(PK_VM *vm, int type) {
    PK_OBJ *o = NULL;
    if (vm->all_n >= PK_MAX_ITEMS) return NULL;
    Malloc(o, PK_OBJ, 1);
    if (!o) return NULL;
    o->type = type;
    // An object that did not get into vm->all has no owner, so it is freed here.
    if (!pk_append(&vm->all, &vm->all_n, &vm->all_cap, o)) {
        free(o);
        return NULL;
    }
    return o;
}

// NULL counts as a failure, so the result of a maker can be passed straight in: pk_push(vm,
// pk_new(...)) covers both a failed allocation and a full stack.
static bool pk_push(PK_VM *vm, PK_OBJ *o) { return o && pk_append(&vm->stack, &vm->sp, &vm->stack_cap, o); }

/* The top value, popped; NULL on an empty stack or a mark. */
static PK_OBJ *pk_pop_value(PK_VM *vm) {
    // The mark is known by its address, as the machine has just one. Stopping at it keeps an
    // opcode from taking operands that lie below an open group.
    if (vm->sp == 0 || vm->stack[vm->sp - 1] == &vm->mark) return NULL;
    return vm->stack[--vm->sp];
}

/* The stack index of the last mark, or -1. */
static long pk_last_mark(const PK_VM *vm) {
    // The test comes before the decrement, so the unsigned index ends at 0 without wrapping. With
    // list, mark, a, b on the stack, sp is 4 and the result is 1.
    for (size_t k = vm->sp; k-- > 0;)
        if (vm->stack[k] == &vm->mark) return static_cast<long>(k);
    return -1;
}

// Stores the pointer, not a copy, so one object may sit in several containers and a list filled
// later is seen filled through each of them.
static bool pk_add_item(PK_OBJ *container, PK_OBJ *item) {
    return pk_append(&container->items, &container->n, &container->cap, item);
}

/* A string or bytes object of n bytes at p, with a NUL after them. */
static PK_OBJ *pk_new_text(PK_VM *vm, int type, const unsigned char *p, size_t n) {
    PK_OBJ *o = pk_new(vm, type);
    if (!o) return NULL;
    // Callers have n bytes of real data at p, so n + 1 cannot wrap. The closing NUL is not written
    // below; it relies on Malloc giving zeroed memory.
    Malloc(o->s, char, n + 1);
    if (!o->s) return NULL;
    memcpy(o->s, p, n);
    o->s_len = n;
    return o;
}

/* A container of the values from stack index first to the top, which are
 * popped; NULL when one of them is a mark or a limit is passed. */
static PK_OBJ *pk_collect(PK_VM *vm, int type, size_t first) {
    PK_OBJ *o = pk_new(vm, type);
    if (!o) return NULL;
    // When first equals sp the loop does nothing and the container is empty, as for a tuple of no
    // items.
    for (size_t k = first; k < vm->sp; k++)
        if (vm->stack[k] == &vm->mark || !pk_add_item(o, vm->stack[k])) return NULL;
    // The stack is cut only after the whole range was taken. A mark just below first stays on top
    // for the caller to remove.
    vm->sp = first;
    return o;
}

/* The memo slot for an index, or NULL past the limit. */
static bool pk_memo_put(PK_VM *vm, uint64_t index) {
    // The index is tested first so that the cast to 32 bits below loses nothing. The value is read
    // from the top but not popped.
    if (index >= PK_MAX_ITEMS || vm->sp == 0 || vm->stack[vm->sp - 1] == &vm->mark) return false;
    (*vm->memo)[static_cast<uint32_t>(index)] = vm->stack[vm->sp - 1];
    // memo_n only rises: a store at 5 makes it 6, and a later store at 2 leaves it at 6. Storing
    // again at a used index replaces the pointer.
    if (index + 1 > vm->memo_n) vm->memo_n = static_cast<uint32_t>(index + 1);
    return true;
}

// Pushes the memoized object itself, not a copy. find is used because operator[] would add an
// empty slot for an index never stored.
static bool pk_memo_get(PK_VM *vm, uint64_t index) {
    if (index >= PK_MAX_ITEMS) return false;
    auto it = vm->memo->find(static_cast<uint32_t>(index));
    return it != vm->memo->end() && pk_push(vm, it->second);
}

// The type is tested first because s is certain to be set on a global but may be NULL on other
// objects, which strcmp cannot take.
static bool pk_is_global(const PK_OBJ *o, const char *text) {
    return o->type == PK_GLOBAL && strcmp(o->s, text) == 0;
}

/* BINPERSID: ("storage", type global, key, location, element count). */
static PK_OBJ *pk_storage(PK_VM *vm, const PK_OBJ *pid) {
    if (pid->type != PK_TUPLE || pid->n < PK_PERSID_ITEMS) return NULL;
    const PK_OBJ *type = pid->items[1], *key = pid->items[2], *count = pid->items[4];
    // Types are checked before s and i are read, since those fields mean something different for
    // each type. Refusing a negative count here means a storage's i is zero or more.
    if (type->type != PK_GLOBAL || key->type != PK_STR || count->type != PK_INT || count->i < 0) return NULL;
    PK_OBJ *o = pk_new_text(vm, PK_STORAGE, reinterpret_cast<const unsigned char *>(key->s), key->s_len);
    if (!o) return NULL;
    o->i = count->i;
    // The fallback is set first and the loop below replaces it on a match. Without a match dtype
    // keeps the global's text and element stays 0. The pointer is borrowed either way and must not
    // be freed with the storage.
    o->dtype = type->s; /* the global lives as long as the machine */
    for (const auto &known : PK_STORAGES)
        if (strcmp(type->s, known.global) == 0) {
            o->dtype = known.dtype;
            o->element = known.element;
        }
    return o;
}

/* REDUCE and NEWOBJ: what calling callable with args gives. */
static PK_OBJ *pk_call(PK_VM *vm, const PK_OBJ *callable, PK_OBJ *args) {
    // The arguments are ignored: the dictionary starts empty and gets its pairs from later SETITEM
    // or SETITEMS opcodes.
    if (pk_is_global(callable, "collections OrderedDict")) return pk_new(vm, PK_DICT);
    if (pk_is_global(callable, "torch._utils _rebuild_tensor_v2") ||
        pk_is_global(callable, "torch._utils _rebuild_tensor")) {
        // Arguments after the fourth are not looked at. If the first four do not have these types
        // the result is an opaque object, not a failure, so the rest of the stream can still be
        // read.
        if (args->n >= PK_REBUILD_ARGS && args->items[0]->type == PK_STORAGE && args->items[1]->type == PK_INT &&
            args->items[2]->type == PK_TUPLE && args->items[3]->type == PK_TUPLE) {
            PK_OBJ *t = pk_new(vm, PK_TENSOR);
            // The order of the three items is fixed: storage at 0, size at 1, stride at 2. The
            // offset goes into i instead.
            if (!t || !pk_add_item(t, args->items[0]) || !pk_add_item(t, args->items[2]) ||
                !pk_add_item(t, args->items[3]))
                return NULL;
            t->i = args->items[1]->i;
            return t;
        }
        return pk_new(vm, PK_OPAQUE);
    }
    // A parameter is represented by its tensor, so the same object is returned and no wrapper is
    // made.
    if (pk_is_global(callable, "torch._utils _rebuild_parameter") && args->n >= 1 &&
        args->items[0]->type == PK_TENSOR)
        return args->items[0];
    // No callable is ever run. An unknown one yields a placeholder, which later BUILD and SETITEMS
    // opcodes accept.
    return pk_new(vm, PK_OPAQUE);
}

/* Little-endian unsigned integer of n bytes at p. */
static uint64_t pk_le(const unsigned char *p, size_t n) {
    uint64_t v = 0;
    // Starts at the last byte, the highest one: for 2c 01 v is first 1, then 1 * 256 + 44 = 300. n
    // is at most 8, and 0 gives 0.
    for (size_t k = n; k-- > 0;) v = (v << 8) | p[k];
    return v;
}

// One loop reads an opcode, checks and steps over its argument, then works on the stack. pos never
// passes len, so len - pos cannot wrap. Each failure returns at once without cleanup, because what
// was made so far is already in vm->all or on vm's own arrays.
PK_OBJ *pk_run(PK_VM *vm, const unsigned char *p, size_t len) {
    // Set before the first opcode, so that a type test on a stack entry that is the mark reads
    // PK_MARK and fails to match a list or dictionary.
    vm->mark.type = PK_MARK;
    if (!vm->memo) {
        vm->memo = new (std::nothrow) std::unordered_map<uint32_t, PK_OBJ *>();
        if (!vm->memo) return NULL;
    }
    size_t pos = 0;
/* the opcode's argument of n bytes must be there; it is at p + pos */
#define PK_NEED(n)                                                       \
    do {                                                                 \
        if (static_cast<uint64_t>(n) > static_cast<uint64_t>(len - pos)) \
            return NULL;                                                 \
    } while (0)
    while (pos < len) {
        // Kept for the log line, since pos has moved past the opcode by then.
        const size_t at = pos;
        const unsigned char op = p[pos++];
        PK_OBJ *o = NULL;
        switch (op) {
            case 0x80: /* PROTO */
                // The protocol number is skipped, not compared with anything; an opcode that is
                // not handled ends the run instead.
                PK_NEED(1);
                pos += 1;
                break;
            case 0x95: /* FRAME */
                // The frame length is skipped, as the whole pickle is already in memory.
                PK_NEED(8);
                pos += 8;
                break;
            case '(': /* MARK */
                if (!pk_push(vm, &vm->mark)) return NULL;
                break;
            case ')':
            case ']':
            case '}':
                if (!pk_push(vm, pk_new(vm, op == ')' ? PK_TUPLE : op == ']' ? PK_LIST : PK_DICT))) return NULL;
                break;
            case 't':
            case 'l':
            case 'd': {
                const long k = pk_last_mark(vm);
                if (k < 0) return NULL;
                // The entries above the mark must pair up as key and value. With the mark at 0 and
                // sp at 3 there are 2 of them, one pair.
                if (op == 'd' && (vm->sp - static_cast<size_t>(k) - 1) % 2 != 0) return NULL;
                o = pk_collect(vm, op == 't' ? PK_TUPLE : op == 'l' ? PK_LIST : PK_DICT, static_cast<size_t>(k) + 1);
                if (!o) return NULL;
                // pk_collect left the mark on top, at index k; this takes it off, so the new
                // container lands where the mark was.
                vm->sp = static_cast<size_t>(k);
                if (!pk_push(vm, o)) return NULL;
                break;
            }
            case 0x85: /* TUPLE1 .. TUPLE3 */
            case 0x86:
            case 0x87: {
                // 0x85 gives 1, 0x86 gives 2 and 0x87 gives 3. The next line must precede the
                // subtraction vm->sp - n, which would wrap on a short stack.
                const size_t n = static_cast<size_t>(op - 0x84);
                if (vm->sp < n) return NULL;
                o = pk_collect(vm, PK_TUPLE, vm->sp - n);
                if (!o || !pk_push(vm, o)) return NULL;
                break;
            }
            case 'a': { /* APPEND */
                PK_OBJ *v = pk_pop_value(vm);
                // With the value popped, the list is the new top and stays there for the next
                // append.
                if (!v || vm->sp == 0 || vm->stack[vm->sp - 1]->type != PK_LIST) return NULL;
                if (!pk_add_item(vm->stack[vm->sp - 1], v)) return NULL;
                break;
            }
            case 'e': { /* APPENDS */
                const long k = pk_last_mark(vm);
                // k must be at least 1 because the list lies directly under the mark, at k - 1.
                if (k < 1 || vm->stack[k - 1]->type != PK_LIST) return NULL;
                for (size_t j = static_cast<size_t>(k) + 1; j < vm->sp; j++)
                    if (!pk_add_item(vm->stack[k - 1], vm->stack[j])) return NULL;
                vm->sp = static_cast<size_t>(k);
                break;
            }
            case 's': { /* SETITEM */
                PK_OBJ *v = pk_pop_value(vm);
                // The value was pushed last, so it comes off before its key.
                PK_OBJ *key = v ? pk_pop_value(vm) : NULL;
                if (!key || vm->sp == 0 || vm->stack[vm->sp - 1]->type != PK_DICT) return NULL;
                // Key, then value, which keeps the alternation of a PK_DICT. Keys are not looked
                // up, so a repeated key adds a second pair after the first.
                if (!pk_add_item(vm->stack[vm->sp - 1], key) || !pk_add_item(vm->stack[vm->sp - 1], v)) return NULL;
                break;
            }
            case 'u': { /* SETITEMS */
                const long k = pk_last_mark(vm);
                if (k < 1 || (vm->sp - static_cast<size_t>(k) - 1) % 2 != 0) return NULL;
                PK_OBJ *target = vm->stack[k - 1];
                if (target->type == PK_DICT) {
                    for (size_t j = static_cast<size_t>(k) + 1; j < vm->sp; j++)
                        if (!pk_add_item(target, vm->stack[j])) return NULL;
                } else if (target->type != PK_OPAQUE) {
                    return NULL;
                }
                vm->sp = static_cast<size_t>(k);
                break;
            }
            case 'b': /* BUILD: the state is not needed */
                // Popping the state leaves the object it belonged to on top, unchanged.
                if (!pk_pop_value(vm)) return NULL;
                break;
            case '0': /* POP */
                if (vm->sp == 0) return NULL;
                // Unlike pk_pop_value, this may take off a mark.
                vm->sp--;
                break;
            case '1': { /* POP_MARK */
                const long k = pk_last_mark(vm);
                if (k < 0) return NULL;
                // The mark goes too, along with what lies above it.
                vm->sp = static_cast<size_t>(k);
                break;
            }
            case 'N':
                if (!pk_push(vm, pk_new(vm, PK_NONE))) return NULL;
                break;
            case 0x88: /* NEWTRUE, NEWFALSE */
            case 0x89:
                o = pk_new(vm, PK_BOOL);
                if (!o) return NULL;
                o->i = op == 0x88;
                if (!pk_push(vm, o)) return NULL;
                break;
            case 'K': /* BININT1, BININT2, BININT */
            case 'M':
            case 'J': {
                const size_t n = op == 'K' ? 1 : op == 'M' ? 2 : 4;
                PK_NEED(n);
                o = pk_new(vm, PK_INT);
                if (!o) return NULL;
                const uint64_t v = pk_le(p + pos, n);
                // Only the four-byte form is signed: ff ff ff ff becomes -1, while the one-byte ff
                // is 255 and the two-byte ff ff is 65535.
                o->i = op == 'J' ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
                pos += n;
                if (!pk_push(vm, o)) return NULL;
                break;
            }
            case 0x8a: { /* LONG1 */
                PK_NEED(1);
                const unsigned n = p[pos++];
                if (n > PK_LONG1_MAX) return NULL;
                PK_NEED(n);
                uint64_t v = pk_le(p + pos, n);
                // Sign-extends a short two's complement number: the single byte ff becomes -1,
                // while ff 00 stays 255 because its last byte has no top bit. Eight bytes are left
                // out since they fill v already and a shift by 64 is undefined.
                if (n > 0 && n < 8 && (p[pos + n - 1] & 0x80)) v |= ~uint64_t(0) << (8 * n);
                pos += n;
                o = pk_new(vm, PK_INT);
                if (!o) return NULL;
                o->i = static_cast<int64_t>(v);
                if (!pk_push(vm, o)) return NULL;
                break;
            }
            case 'G': { /* BINFLOAT, big-endian */
                PK_NEED(8);
                uint64_t bits = 0;
                for (size_t k = 0; k < 8; k++) bits = (bits << 8) | p[pos + k];
                pos += 8;
                o = pk_new(vm, PK_FLOAT);
                if (!o) return NULL;
                // Copies the bit pattern into the double without converting it: 3f f0 followed by
                // six zero bytes is 1.0.
                memcpy(&o->f, &bits, sizeof o->f);
                if (!pk_push(vm, o)) return NULL;
                break;
            }
            case 0x8c: /* SHORT_BINUNICODE, BINUNICODE, BINUNICODE8, SHORT_BINSTRING, BINSTRING */
            case 'X':
            case 0x8d:
            case 'U':
            case 'T':
            case 'C': /* SHORT_BINBYTES, BINBYTES, BINBYTES8 */
            case 'B':
            case 0x8e: {
                // Width in bytes of the length field that comes before the text: 1, 8 or 4.
                const size_t w = (op == 0x8c || op == 'U' || op == 'C') ? 1 : (op == 0x8d || op == 0x8e) ? 8 : 4;
                PK_NEED(w);
                const uint64_t n = pk_le(p + pos, w);
                pos += w;
                // Compared as 64 bits, before n is narrowed to size_t, so a huge length cannot be
                // cut down to one that fits.
                PK_NEED(n);
                const int type = (op == 'C' || op == 'B' || op == 0x8e) ? PK_BYTES : PK_STR;
                o = pk_new_text(vm, type, p + pos, static_cast<size_t>(n));
                pos += static_cast<size_t>(n);
                if (!pk_push(vm, o)) return NULL;
                break;
            }
            case 'c': { /* GLOBAL: "module\nname\n" */
                const unsigned char *nl1 = static_cast<const unsigned char *>(memchr(p + pos, '\n', len - pos));
                if (!nl1) return NULL;
                const size_t mod_len = static_cast<size_t>(nl1 - (p + pos));
                const size_t name_at = pos + mod_len + 1;
                const unsigned char *nl2 =
                    static_cast<const unsigned char *>(memchr(p + name_at, '\n', len - name_at));
                if (!nl2) return NULL;
                const size_t name_len = static_cast<size_t>(nl2 - (p + name_at));
                // Copies module, newline and name in one piece; the newline then becomes the
                // space. For collections and OrderedDict that is 11 + 1 + 11 = 23 bytes.
                o = pk_new_text(vm, PK_GLOBAL, p + pos, mod_len + 1 + name_len);
                if (!o) return NULL;
                o->s[mod_len] = ' ';
                pos = name_at + name_len + 1;
                if (!pk_push(vm, o)) return NULL;
                break;
            }
            case 0x93: { /* STACK_GLOBAL */
                // The name was pushed after the module, so it is popped first. The text built
                // below has the same form as GLOBAL's, so later comparisons need not know which
                // opcode made it.
                PK_OBJ *name = pk_pop_value(vm);
                PK_OBJ *module = name ? pk_pop_value(vm) : NULL;
                if (!module || name->type != PK_STR || module->type != PK_STR) return NULL;
                o = pk_new(vm, PK_GLOBAL);
                if (!o) return NULL;
                Malloc(o->s, char, module->s_len + 1 + name->s_len + 1);
                if (!o->s) return NULL;
                memcpy(o->s, module->s, module->s_len);
                o->s[module->s_len] = ' ';
                memcpy(o->s + module->s_len + 1, name->s, name->s_len);
                o->s_len = module->s_len + 1 + name->s_len;
                if (!pk_push(vm, o)) return NULL;
                break;
            }
            case 'q': /* BINPUT, LONG_BINPUT, MEMOIZE */
            case 'r': {
                const size_t n = op == 'q' ? 1 : 4;
                PK_NEED(n);
                const uint64_t index = pk_le(p + pos, n);
                pos += n;
                if (!pk_memo_put(vm, index)) return NULL;
                break;
            }
            case 0x94:
                // Takes the index after the highest one used so far: 0 on a fresh machine, 6 after
                // a BINPUT at 5.
                if (!pk_memo_put(vm, vm->memo_n)) return NULL;
                break;
            case 'h': /* BINGET, LONG_BINGET */
            case 'j': {
                const size_t n = op == 'h' ? 1 : 4;
                PK_NEED(n);
                const uint64_t index = pk_le(p + pos, n);
                pos += n;
                if (!pk_memo_get(vm, index)) return NULL;
                break;
            }
            case 'Q': { /* BINPERSID */
                PK_OBJ *pid = pk_pop_value(vm);
                // pk_storage returns NULL for an id of the wrong shape, and pk_push turns that
                // into a failure.
                if (!pid || !pk_push(vm, pk_storage(vm, pid))) return NULL;
                break;
            }
            case 'R': /* REDUCE, NEWOBJ */
            case 0x81: {
                // The argument tuple is on top with the callable beneath it. Both opcodes are
                // treated alike.
                PK_OBJ *args = pk_pop_value(vm);
                PK_OBJ *callable = args ? pk_pop_value(vm) : NULL;
                if (!callable || args->type != PK_TUPLE) return NULL;
                if (!pk_push(vm, pk_call(vm, callable, args))) return NULL;
                break;
            }
            case '.': /* STOP */
                // Bytes after STOP are not read. An empty stack or a mark on top gives NULL, like
                // other failures.
                return pk_pop_value(vm);
            default:
                n_log(LOG_ERR, "pth: pickle opcode 0x%02x at %zu is not read", op, at);
                return NULL;
        }
    }
#undef PK_NEED
    return NULL; /* the stream ended without STOP */
}

void pk_vm_free(PK_VM *vm) {
    if (!vm) return;
    // Walks the list of objects and does not follow items, so a shared object is freed once and a
    // list that contains itself does no harm. The mark is part of vm and is not in this list.
    for (size_t k = 0; k < vm->all_n; k++) {
        free(vm->all[k]->s);
        free(vm->all[k]->items);
        free(vm->all[k]);
    }
    free(vm->all);
    free(vm->stack);
    delete vm->memo;
    // Cleared so that a second call finds nothing to free. The PK_VM itself belongs to the caller.
    vm->all = vm->stack = NULL;
    vm->memo = NULL;
    vm->all_n = vm->all_cap = vm->sp = vm->stack_cap = 0;
}
