/* Checkpoint tensor reader: the archive's "data.pkl" goes through the pickle
 * machine; the value it leaves is walked for tensors (names first, nothing
 * read), each tensor's shape and strides are checked against its storage's
 * element count, and only then is each storage member read, once, and its
 * tensors converted to floats. */
#include "vaskoro/n_pth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "n_pth_pickle.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_zip.h"

/* The pickle member and a storage member, at most. */
static const size_t PTH_MAX_PICKLE = 64u << 20;
static const size_t PTH_MAX_STORAGE = SIZE_MAX > 0xFFFFFFFFu ? (static_cast<size_t>(4) << 30) : SIZE_MAX;
/* Dict levels walked below the top value. */
static const int PTH_MAX_DEPTH = 32;
/* Values and dict pairs one walk may visit: a dict shared between keys is
 * visited once per path, so without this 32 levels could mean 2^32 paths. */
static const size_t PTH_MAX_VISITS = 4000000;
/* Bytes of names one walk may build and keep. A plain state dict's names are
 * its keys, which a pickle of PTH_MAX_PICKLE holds; far more comes only from
 * dicts or keys the pickle repeats by reference. */
static const size_t PTH_MAX_NAME_BYTES = 4 * PTH_MAX_PICKLE;
/* Elements of one tensor: the most a 4 GiB storage of 2-byte elements holds.
 * Only strides that repeat elements (0, or overlapping) reach past it. The
 * same figure bounds the elements of a whole load beyond one per byte of
 * storage read, so tensors repeated through shared dicts cannot multiply it. */
static const uint64_t PTH_MAX_ELEMENTS = static_cast<uint64_t>(1) << 31;
/* A size product past this fails the tensor. */
static const uint64_t PTH_MAX_PRODUCT = (static_cast<uint64_t>(1) << 62) - 1;
/* ZIP member names are at most 65,535 bytes; one more holds the NUL. */
static const size_t PTH_ZIP_NAME_ROOM = 65536;

/* What the walk found: the result being built, and beside each tensor entry
 * the pickled tensor it comes from. */
typedef struct PTH_WALK {
    const char *label;
    N_PTH *out;
    PK_OBJ **source;
    size_t cap;
    size_t visits;
    size_t name_bytes;
    std::string name; /* the dotted name of the value being walked */
} PTH_WALK;

static void pth_free_tensors(N_PTH_TENSOR *tensors, size_t count) {
    for (size_t k = 0; k < count; k++) {
        free(tensors[k].name);
        free(tensors[k].data);
    }
    free(tensors);
}

static bool pth_add(PTH_WALK *w, PK_OBJ *tensor) {
    N_PTH *out = w->out;
    if (out->count == w->cap) {
        const size_t grown = w->cap ? w->cap * 2 : 16;
        int ok = FALSE;
        Realloc(out->tensors, N_PTH_TENSOR, grown, ok);
        if (!ok) return false;
        Realloc(w->source, PK_OBJ *, grown, ok);
        if (!ok) return false;
        memset(out->tensors + w->cap, 0, (grown - w->cap) * sizeof(N_PTH_TENSOR));
        w->cap = grown;
    }
    N_PTH_TENSOR *t = &out->tensors[out->count];
    Malloc(t->name, char, w->name.size() + 1);
    if (!t->name) return false;
    memcpy(t->name, w->name.data(), w->name.size());
    w->source[out->count++] = tensor;
    return true;
}

/* Collects the tensors below value, named from w->name; false fails the
 * load (logged here). Recursion stops at PTH_MAX_DEPTH + 1 levels. */
static bool pth_collect(PTH_WALK *w, PK_OBJ *value, int depth) {
    if (depth > PTH_MAX_DEPTH) {
        n_log(LOG_ERR, "pth: %s nests its dicts deeper than %d levels", w->label, PTH_MAX_DEPTH);
        return false;
    }
    if (++w->visits > PTH_MAX_VISITS) {
        n_log(LOG_ERR, "pth: %s has more than %zu values to walk", w->label, PTH_MAX_VISITS);
        return false;
    }
    if (value->type == PK_TENSOR) {
        w->name_bytes += w->name.size();
        if (w->name_bytes > PTH_MAX_NAME_BYTES) {
            n_log(LOG_ERR, "pth: %s names more than %zu bytes of tensors", w->label, PTH_MAX_NAME_BYTES);
            return false;
        }
        return pth_add(w, value);
    }
    if (value->type != PK_DICT) return true;
    const size_t prefix = w->name.size();
    for (size_t k = 0; k + 1 < value->n; k += 2) {
        if (++w->visits > PTH_MAX_VISITS) {
            n_log(LOG_ERR, "pth: %s has more than %zu values to walk", w->label, PTH_MAX_VISITS);
            return false;
        }
        const PK_OBJ *key = value->items[k];
        if (key->type != PK_STR) continue;
        w->name_bytes += key->s_len + 1;
        if (w->name_bytes > PTH_MAX_NAME_BYTES) {
            n_log(LOG_ERR, "pth: %s names more than %zu bytes of tensors", w->label, PTH_MAX_NAME_BYTES);
            return false;
        }
        if (prefix) w->name += '.';
        w->name.append(key->s, key->s_len);
        const bool ok = pth_collect(w, value->items[k + 1], depth + 1);
        w->name.resize(prefix);
        if (!ok) return false;
    }
    return true;
}

/* Checks tensor t's storage type, shape and strides against its storage's
 * element count and fills dims, shape and count. false (logged) fails the
 * load. The sums are checked for overflow: a stride of 2^62 over a few
 * elements must not wrap back inside the storage. */
static bool pth_check(const char *label, N_PTH_TENSOR *t, const PK_OBJ *src, uint64_t max_elements) {
    const PK_OBJ *storage = src->items[0], *size = src->items[1], *stride = src->items[2];
    if (storage->element == 0) {
        n_log(LOG_ERR, "pth: %s has storage of type %s, not read", t->name, storage->dtype);
        return false;
    }
    bool ok = size->n == stride->n && size->n <= N_PTH_MAX_DIMS && src->i >= 0;
    for (size_t d = 0; ok && d < size->n; d++)
        ok = size->items[d]->type == PK_INT && size->items[d]->i >= 0 && stride->items[d]->type == PK_INT &&
             stride->items[d]->i >= 0;
    if (!ok) {
        n_log(LOG_ERR, "pth: tensor %s in %s has a shape this does not read", t->name, label);
        return false;
    }
    uint64_t count = 1, last = static_cast<uint64_t>(src->i);
    bool overflow = false;
    for (size_t d = 0; d < size->n; d++) {
        const uint64_t n = static_cast<uint64_t>(size->items[d]->i);
        overflow = overflow || __builtin_mul_overflow(count, n, &count) || count > PTH_MAX_PRODUCT;
        t->shape[d] = size->items[d]->i;
    }
    t->dims = static_cast<int>(size->n);
    if (overflow) {
        n_log(LOG_ERR, "pth: tensor %s in %s has more elements than an index holds", t->name, label);
        return false;
    }
    if (count > max_elements) {
        n_log(LOG_ERR, "pth: tensor %s in %s has %llu elements, more than the %llu read", t->name, label,
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(max_elements));
        return false;
    }
    t->count = static_cast<size_t>(count);
    if (count == 0) return true;
    for (size_t d = 0; d < size->n; d++) {
        uint64_t reach;
        const uint64_t n = static_cast<uint64_t>(size->items[d]->i);
        overflow = overflow || __builtin_mul_overflow(static_cast<uint64_t>(stride->items[d]->i), n - 1, &reach) ||
                   __builtin_add_overflow(last, reach, &last);
    }
    if (overflow || last >= static_cast<uint64_t>(storage->i)) {
        n_log(LOG_ERR, "pth: tensor %s in %s reaches past its storage of %lld elements", t->name, label,
              static_cast<long long>(storage->i));
        return false;
    }
    return true;
}

/* An IEEE half-precision value as a float, exactly. */
static float pth_half(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1Fu, mant = h & 0x3FFu, bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            /* a subnormal half is a normal float: shift the fraction up */
            uint32_t e = 127 - 15 + 1;
            while (!(mant & 0x400u)) {
                mant <<= 1;
                e--;
            }
            bits = sign | (e << 23) | ((mant & 0x3FFu) << 13);
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

/* Element converters, one per storage type: little-endian bytes in. */
struct PthF32 {
    static const int size = 4;
    static float at(const unsigned char *p) {
        const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
};
struct PthF64 {
    static const int size = 8;
    static float at(const unsigned char *p) {
        uint64_t bits = 0;
        for (int k = 8; k-- > 0;) bits = (bits << 8) | p[k];
        double d;
        memcpy(&d, &bits, sizeof d);
        return static_cast<float>(d);
    }
};
struct PthF16 {
    static const int size = 2;
    static float at(const unsigned char *p) { return pth_half(static_cast<uint16_t>(p[0] | (p[1] << 8))); }
};
struct PthBF16 {
    static const int size = 2;
    static float at(const unsigned char *p) {
        /* bfloat16 is the upper half of a float */
        const uint32_t bits = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 24);
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
};

/* Fills out row-major over shape, reading the storage through the strides;
 * pth_check made every index land inside the storage. */
template <typename Conv>
static void pth_fill(float *out, size_t count, int dims, const int64_t *shape, const int64_t *step, uint64_t index,
                     const unsigned char *bytes) {
    bool contiguous = true;
    int64_t expect = 1;
    for (int d = dims; d-- > 0;) {
        if (shape[d] != 1 && step[d] != expect) contiguous = false;
        expect *= shape[d];
    }
    if (contiguous) {
        const unsigned char *p = bytes + index * Conv::size;
        for (size_t k = 0; k < count; k++) out[k] = Conv::at(p + k * Conv::size);
        return;
    }
    int64_t at[N_PTH_MAX_DIMS] = {};
    for (size_t k = 0; k < count; k++) {
        out[k] = Conv::at(bytes + index * Conv::size);
        /* the last dimension moves fastest; a finished one carries into the one before */
        for (int d = dims; d-- > 0;) {
            index += static_cast<uint64_t>(step[d]);
            if (++at[d] < shape[d]) break;
            index -= static_cast<uint64_t>(step[d]) * static_cast<uint64_t>(at[d]);
            at[d] = 0;
        }
    }
}

/* Gives t its data array and fills it from the storage bytes. */
static bool pth_convert(N_PTH_TENSOR *t, const PK_OBJ *src, const unsigned char *bytes) {
    const PK_OBJ *storage = src->items[0], *stride = src->items[2];
    /* every element is written below: no need to zero the array first */
    t->data = static_cast<float *>(malloc((t->count ? t->count : 1) * sizeof(float)));
    if (!t->data) {
        n_log(LOG_ERR, "pth: no memory for the %zu elements of %s", t->count, t->name);
        return false;
    }
    t->data[0] = 0.0f;
    if (t->count == 0) return true;
    int64_t step[N_PTH_MAX_DIMS];
    for (int d = 0; d < t->dims; d++) step[d] = stride->items[d]->i;
    const uint64_t offset = static_cast<uint64_t>(src->i);
    switch (storage->element) {
        case 8:
            pth_fill<PthF64>(t->data, t->count, t->dims, t->shape, step, offset, bytes);
            break;
        case 4:
            pth_fill<PthF32>(t->data, t->count, t->dims, t->shape, step, offset, bytes);
            break;
        default:
            if (strcmp(storage->dtype, "bfloat16") == 0)
                pth_fill<PthBF16>(t->data, t->count, t->dims, t->shape, step, offset, bytes);
            else
                pth_fill<PthF16>(t->data, t->count, t->dims, t->shape, step, offset, bytes);
    }
    return true;
}

/* Bytes element size x element count of a storage declaration; false when
 * they pass what a 64-bit count holds. */
static bool pth_storage_bytes(const PK_OBJ *storage, uint64_t *bytes) {
    return !__builtin_mul_overflow(static_cast<uint64_t>(storage->element), static_cast<uint64_t>(storage->i), bytes);
}

/* Reads each storage member once and converts the tensors that view it.
 * false (logged) fails the load. */
static bool pth_read_all(PTH_WALK *w, const char *dir, _n_pth_read_fn read, void *ctx, uint64_t max_elements) {
    N_PTH *out = w->out;
    /* tensors of one storage key, chained: first[key] -> next[] -> ... */
    std::unordered_map<std::string, size_t> first;
    std::vector<size_t> next(out->count, SIZE_MAX);
    std::vector<size_t> order;
    for (size_t k = out->count; k-- > 0;) {
        const PK_OBJ *storage = w->source[k]->items[0];
        auto [it, fresh] = first.try_emplace(std::string(storage->s, storage->s_len), k);
        if (!fresh) {
            next[k] = it->second;
            it->second = k;
        }
    }
    order.reserve(first.size());
    for (const auto &entry : first) order.push_back(entry.second);
    std::sort(order.begin(), order.end());

    uint64_t produced = 0, budget = max_elements;
    for (size_t head : order) {
        const PK_OBJ *storage = w->source[head]->items[0];
        /* "%sdata/%s" sized from its parts: a long key is looked up whole
         * and not found, never cut into another member's name */
        const std::string member = std::string(dir) + "data/" + std::string(storage->s, storage->s_len);
        unsigned char *bytes = NULL;
        size_t len = 0;
        if (member.size() >= PTH_ZIP_NAME_ROOM || memchr(member.data(), 0, member.size()) ||
            read(ctx, member.c_str(), PTH_MAX_STORAGE, &bytes, &len) != 0) {
            n_log(LOG_ERR, "pth: storage %s of %s could not be read from %s", member.c_str(),
                  out->tensors[head].name, w->label);
            return false;
        }
        bool ok = true;
        uint64_t need = 0;
        for (size_t j = head; ok && j != SIZE_MAX; j = next[j]) {
            /* each view is checked against its own declaration: one key may
             * be declared twice with other types or counts */
            const PK_OBJ *own = w->source[j]->items[0];
            if (!pth_storage_bytes(own, &need) || need > len) {
                n_log(LOG_ERR, "pth: storage %s in %s holds %zu bytes, fewer than its %lld elements need",
                      member.c_str(), w->label, len, static_cast<long long>(own->i));
                ok = false;
                break;
            }
            if (j == head) budget += need;
            produced += out->tensors[j].count;
            if (produced > budget) {
                n_log(LOG_ERR, "pth: %s repeats its tensors past %llu elements", w->label,
                      static_cast<unsigned long long>(budget));
                ok = false;
                break;
            }
            ok = pth_convert(&out->tensors[j], w->source[j], bytes);
        }
        free(bytes);
        if (!ok) return false;
    }
    return true;
}

N_PTH *_n_pth_load_pickle(const unsigned char *pkl, size_t pkl_len, const char *label, const char *dir,
                          _n_pth_read_fn read, void *ctx, uint64_t max_elements) {
    __n_assert(pkl, return NULL);
    __n_assert(read, return NULL);
    if (!label) label = "(checkpoint)";
    if (!dir) dir = "";
    if (max_elements == 0 || max_elements > PTH_MAX_ELEMENTS) max_elements = PTH_MAX_ELEMENTS;

    PK_VM vm = {};
    PK_OBJ *top = pk_run(&vm, pkl, pkl_len);
    if (!top) {
        n_log(LOG_ERR, "pth: the pickle in %s could not be read", label);
        pk_vm_free(&vm);
        return NULL;
    }
    N_PTH *out = NULL;
    Malloc(out, N_PTH, 1);
    PTH_WALK w = {};
    w.label = label;
    w.out = out;
    bool ok = out && pth_collect(&w, top, 0);
    for (size_t k = 0; ok && k < out->count; k++) ok = pth_check(label, &out->tensors[k], w.source[k], max_elements);
    ok = ok && pth_read_all(&w, dir, read, ctx, max_elements);
    free(w.source);
    pk_vm_free(&vm);
    if (!ok) {
        if (out) pth_free_tensors(out->tensors, out->count);
        free(out);
        return NULL;
    }
    return out;
}

/* Storage members come from the archive, which stays open for the load. */
typedef struct PTH_ZIP {
    FILE *f;
    const char *path;
} PTH_ZIP;

static int pth_zip_read(void *ctx, const char *member, size_t max_size, unsigned char **data, size_t *len) {
    const PTH_ZIP *zip = static_cast<const PTH_ZIP *>(ctx);
    return _n_zip_read_in(zip->f, zip->path, member, max_size, data, len);
}

N_PTH *n_pth_load(const char *path) {
    __n_assert(path, return NULL);
    char *name = NULL;
    Malloc(name, char, PTH_ZIP_NAME_ROOM);
    if (!name) return NULL;
    if (n_zip_find_ending(path, "data.pkl", name, PTH_ZIP_NAME_ROOM) != 0) {
        n_log(LOG_ERR, "pth: %s is not a checkpoint this reads (no data.pkl)", path);
        free(name);
        return NULL;
    }
    unsigned char *pkl = NULL;
    size_t pkl_len = 0;
    if (n_zip_read(path, name, PTH_MAX_PICKLE, &pkl, &pkl_len) != 0) {
        free(name);
        return NULL;
    }
    char *slash = strrchr(name, '/');
    if (slash)
        slash[1] = '\0';
    else
        name[0] = '\0';
    N_PTH *out = NULL;
    PTH_ZIP zip = {fopen(path, "rb"), path};
    if (!zip.f) {
        const int err = errno;
        n_log(LOG_ERR, "pth: cannot open %s: %s", path, N_ERRTEXT(err).str);
    } else {
        out = _n_pth_load_pickle(pkl, pkl_len, path, name, pth_zip_read, &zip, PTH_MAX_ELEMENTS);
        fclose(zip.f);
    }
    free(pkl);
    free(name);
    return out;
}

const N_PTH_TENSOR *n_pth_find(const N_PTH *pth, const char *name) {
    __n_assert(pth, return NULL);
    __n_assert(name, return NULL);
    for (size_t k = 0; k < pth->count; k++)
        if (strcmp(pth->tensors[k].name, name) == 0) return &pth->tensors[k];
    return NULL;
}

void n_pth_free(N_PTH **pth) {
    __n_assert(pth, return);
    if (!*pth) return;
    pth_free_tensors((*pth)->tensors, (*pth)->count);
    free(*pth);
    *pth = NULL;
}
