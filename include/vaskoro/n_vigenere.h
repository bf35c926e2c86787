/* Vaskoro library: the Vigenere cipher, the classical polyalphabetic
 * substitution over the 26 Latin letters, applied to an N_STR in slices run
 * in parallel on the thread pool, and to whole files as base64 text. It is a
 * text transformation, not protection: anyone can undo it without the key,
 * and nothing in the library uses it to keep a secret. */
#ifndef VASKORO_N_VIGENERE_H
#define VASKORO_N_VIGENERE_H

#include <stddef.h>

#include "vaskoro/n_str.h"

/* Microseconds the workers get to end when the call's pool is destroyed. */
#define N_VIGENERE_POOL_STOP_USEC 100000

/* One slice of work, handed to a worker, which frees it when done. */
typedef struct CYPHER_PARAM {
    N_STR *input;     /* read only */
    N_STR *dest;      /* receives bytes start_pos .. end_pos - 1 */
    N_STR *key;       /* read only */
    bool encipher;    /* true to encipher, false to decipher */
    size_t start_pos; /* first byte of the slice */
    size_t end_pos;   /* one past its last byte */
} CYPHER_PARAM;

/* Enciphers (encipher true) or deciphers input with key: the byte at offset
 * i takes the key letter at i mod key length, so non-letters advance the key
 * too; letters keep their case, other bytes stay. The key is letters only, of
 * any case, in an even number; an empty key changes nothing. Returns input
 * itself when in_place, else a new copy the caller frees; NULL (logged, input
 * unchanged, nothing left allocated) for a missing input or key, an empty
 * input, an odd or non-letter key, or when the pool or a slice cannot be
 * made. Every slice is done once before the call returns. The caller leaves
 * input and key alone while it runs. */
N_STR *n_vigenere_cypher(N_STR *input, N_STR *key, bool encipher, bool in_place);

/* n_vigenere_cypher into a new N_STR, enciphering / deciphering. */
N_STR *n_vigenere_encode(N_STR *input, N_STR *key);
N_STR *n_vigenere_decode(N_STR *input, N_STR *key);
/* The same, changing input; returns input, or NULL. */
N_STR *n_vigenere_encode_in_place(N_STR *input, N_STR *key);
N_STR *n_vigenere_decode_in_place(N_STR *input, N_STR *key);

/* in and out hold file paths. Encode: the file in, as base64 text
 * enciphered with key, becomes the whole of out (mode 0600, written to a
 * temporary file and renamed, so a failed write keeps what out held). Decode
 * reverses it. TRUE when out was written; FALSE (logged) for a missing
 * argument, an odd or bad key, an unreadable in, a failed step or write. An
 * empty file gives an empty file. */
int n_vigenere_encode_file(N_STR *in, N_STR *out, N_STR *key);
int n_vigenere_decode_file(N_STR *in, N_STR *out, N_STR *key);

#endif
