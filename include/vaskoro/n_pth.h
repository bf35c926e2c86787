/* Vaskoro library: reads the named float tensors of a checkpoint file (a ZIP
 * archive holding a pickled state dictionary in "data.pkl" and one raw
 * storage member per tensor under "data/"), converted to 32-bit floats,
 * without the framework that wrote it. Pickle protocols 2 to 4. */
#ifndef VASKORO_N_PTH_H
#define VASKORO_N_PTH_H

#include <stddef.h>
#include <stdint.h>

/* Most dimensions of a tensor. */
#define N_PTH_MAX_DIMS 8

/* One tensor: its dotted name (the keys from the top dict down, such as
 * "layer1.0.weight") and its elements, row-major over its shape. */
typedef struct N_PTH_TENSOR {
    char *name;                     /* owned */
    int dims;                       /* 0 .. N_PTH_MAX_DIMS */
    int64_t shape[N_PTH_MAX_DIMS];  /* the first dims entries are used */
    float *data;                    /* owned; count floats (one unread float when count is 0) */
    size_t count;                   /* product of the shape; 1 for a 0-dimensional tensor */
} N_PTH_TENSOR;

/* Every tensor of a checkpoint, in the order its dicts list them. */
typedef struct N_PTH {
    N_PTH_TENSOR *tensors;
    size_t count;
} N_PTH;

/* All float tensors of the checkpoint at path, or NULL with the reason
 * logged at ERR: not an archive with a "data.pkl", a pickle this does not
 * read, a storage that is not float32, float16, bfloat16 or float64, a
 * tensor that does not fit its storage, or any limit passed. The load gives
 * every tensor or none; the caller frees the result with n_pth_free. */
N_PTH *n_pth_load(const char *path);

/* The tensor named exactly name, or NULL (also for a missing argument).
 * Points into pth. */
const N_PTH_TENSOR *n_pth_find(const N_PTH *pth, const char *name);

/* Frees names, data and the record, and NULLs *pth; NULL is harmless. */
void n_pth_free(N_PTH **pth);

/* The load over a pickle already in memory, for the fuzz target: read
 * fetches a storage member (as n_zip_read does: 0 with a new buffer the
 * loader frees, or -1), label names the file in log lines, dir is the
 * archive directory put before "data/<key>", and max_elements replaces the
 * cap on one tensor's elements when it is smaller. */
typedef int (*_n_pth_read_fn)(void *ctx, const char *member, size_t max_size, unsigned char **data, size_t *len);
N_PTH *_n_pth_load_pickle(const unsigned char *pkl, size_t pkl_len, const char *label, const char *dir,
                          _n_pth_read_fn read, void *ctx, uint64_t max_elements);

#endif
