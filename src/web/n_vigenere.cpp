/* The Vigenere cipher: an N_STR and a key in, the text shifted letter by
 * letter out, cut into slices that a thread pool made for the call works
 * through; and its file forms, which carry any bytes as base64 text. */
#include "vaskoro/n_vigenere.h"

#include <unistd.h>

#include <algorithm>

#include "vaskoro/n_base64.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_parallel.h"
#include "vaskoro/n_thread_pool.h"

/* Fewest workers of the call's pool, whatever the processor count. */
static const long VIGENERE_MIN_WORKERS = 2;
/* Mode of the files the file forms write. */
static const int VIGENERE_FILE_MODE = 0600;

/* The shift of a key letter, 0 for 'A' or 'a'. */
static int _shift(char k) { return (n_toupper(k) - 'A'); }

static void _cypher_slice(const CYPHER_PARAM *p) {
    const char *in = p->input->data;
    char *out = p->dest->data;
    const char *key = p->key->data;
    size_t klen = p->key->written;
    /* the key offset runs beside i (i mod klen) without a division per byte */
    size_t k = p->start_pos % klen;
    for (size_t i = p->start_pos; i < p->end_pos; i++, k = (k + 1 == klen) ? 0 : k + 1) {
        char c = in[i];
        int base;
        if (c >= 'A' && c <= 'Z') base = 'A';
        else if (c >= 'a' && c <= 'z') base = 'a';
        else {
            out[i] = c;
            continue;
        }
        int s = _shift(key[k]);
        int v = p->encipher ? (c - base + s) % 26 : (c - base - s + 26) % 26;
        out[i] = static_cast<char>(base + v);
    }
}

/* The pool job: does its slice and frees its record. */
static void *n_vigenere_cypher_thread(void *param) {
    CYPHER_PARAM *p = static_cast<CYPHER_PARAM *>(param);
    _cypher_slice(p);
    Free(p);
    return NULL;
}

/* TRUE when key is usable; logs the reason otherwise without the key itself,
 * which is a secret to whoever chose it. */
static int _key_ok(const N_STR *key) {
    if (key->written % 2) {
        n_log(LOG_ERR, "odd number of elements in root key, %zu", key->written);
        return FALSE;
    }
    for (size_t i = 0; i < key->written; i++) {
        if (!n_isalpha(key->data[i])) {
            n_log(LOG_ERR, "key contain bad char at offset %zu", i);
            return FALSE;
        }
    }
    return TRUE;
}

/* Hands every slice to the pool; one the pool refuses (all workers busy,
 * which one slice more than workers makes routine) runs here instead, so no
 * slice is ever left clear. FALSE when a slice record cannot be made. */
static int _run_slices(THREAD_POOL *pool, N_STR *input, N_STR *dest, N_STR *key, bool encipher, size_t workers) {
    size_t len = input->written;
    size_t step = len < workers ? len : len / workers;
    for (size_t start = 0; start < len; start += step) {
        CYPHER_PARAM *p = NULL;
        Malloc(p, CYPHER_PARAM, 1);
        if (!p) return FALSE;
        p->input = input;
        p->dest = dest;
        p->key = key;
        p->encipher = encipher;
        p->start_pos = start;
        p->end_pos = std::min(len, start + step);
        if (!add_threaded_process(pool, n_vigenere_cypher_thread, p, DIRECT_PROC)) {
            n_log(LOG_DEBUG, "n_vigenere_cypher_thread: pool busy, slice %zu-%zu runs in the calling thread",
                  p->start_pos, p->end_pos);
            n_vigenere_cypher_thread(p);
        }
        refresh_thread_pool(pool);
        usleep(1);
    }
    return TRUE;
}

N_STR *n_vigenere_cypher(N_STR *input, N_STR *key, bool encipher, bool in_place) {
    __n_assert(input, return NULL);
    __n_assert(input->data, return NULL);
    __n_assert(key, return NULL);
    __n_assert(key->data, return NULL);
    if (!input->written) {
        n_log(LOG_ERR, "empty input, written=0");
        return NULL;
    }
    if (!_key_ok(key)) return NULL;

    N_STR *dest = in_place ? input : nstrdup(input);
    __n_assert(dest, return NULL);
    if (!key->written) return dest;

    size_t workers = static_cast<size_t>(std::max(VIGENERE_MIN_WORKERS, get_nb_cpu_cores()));
    THREAD_POOL *pool = new_thread_pool(workers, 0);
    if (!pool) {
        n_log(LOG_ERR, "Could not create thread pool for vigenere cypher");
        if (!in_place) free_nstr(&dest);
        return NULL;
    }
    int ok = _run_slices(pool, input, dest, key, encipher, workers);
    /* the slices already handed over must end before anything is freed */
    wait_for_threaded_pool(pool);
    destroy_threaded_pool(&pool, N_VIGENERE_POOL_STOP_USEC);
    if (!ok) {
        n_log(LOG_ERR, "Could not allocate a slice for vigenere cypher");
        if (!in_place) free_nstr(&dest);
        return NULL;
    }
    return dest;
}

N_STR *n_vigenere_encode(N_STR *input, N_STR *key) { return n_vigenere_cypher(input, key, true, false); }
N_STR *n_vigenere_decode(N_STR *input, N_STR *key) { return n_vigenere_cypher(input, key, false, false); }
N_STR *n_vigenere_encode_in_place(N_STR *input, N_STR *key) { return n_vigenere_cypher(input, key, true, true); }
N_STR *n_vigenere_decode_in_place(N_STR *input, N_STR *key) { return n_vigenere_cypher(input, key, false, true); }

/* The file forms' common start: arguments present, an even key (each
 * direction keeps the words it has always logged for an odd one) and in's
 * whole file. NULL, logged, on any failure; the caller frees the text. */
static N_STR *_file_start(const N_STR *in, const N_STR *out, const N_STR *key, bool encipher) {
    __n_assert(in, return NULL);
    __n_assert(out, return NULL);
    __n_assert(key, return NULL);
    __n_assert(in->data, return NULL);
    __n_assert(out->data, return NULL);
    if (key->written % 2) {
        if (encipher)
            n_log(LOG_ERR, "odd number of elements in key, %zu", key->written);
        else
            n_log(LOG_ERR, "odd number of elements in key , %zu", key->written);
        return NULL;
    }
    N_STR *text = file_to_nstr(in->data);
    if (!text) n_log(LOG_ERR, "error loading %s", in->data);
    return text;
}

/* Ciphers *text in place, as read from the file named in_name; an empty
 * text needs no step. FALSE, logged and *text freed, when it fails. */
static int _cipher_text(N_STR **text, N_STR *key, bool encipher, const char *in_name) {
    if (!(*text)->written) return TRUE;
    if (encipher ? n_vigenere_encode_in_place(*text, key) : n_vigenere_decode_in_place(*text, key)) return TRUE;
    n_log(LOG_ERR, "Could not decode data from file %s", in_name);
    free_nstr(text);
    return FALSE;
}

/* Writes *data to the file named by out, then frees it; TRUE when written. */
static int _write_and_free(N_STR **data, const N_STR *out) {
    int ok = n_file_write_atomic(out->data, reinterpret_cast<const unsigned char *>((*data)->data), (*data)->written,
                                 VIGENERE_FILE_MODE);
    free_nstr(data);
    return ok;
}

int n_vigenere_encode_file(N_STR *in, N_STR *out, N_STR *key) {
    N_STR *data = _file_start(in, out, key, true);
    if (!data) return FALSE;
    N_STR *text = n_base64_encode(data);
    free_nstr(&data);
    if (!text) {
        n_log(LOG_ERR, "Could not base64 decode data from file %s", in->data);
        return FALSE;
    }
    if (!_cipher_text(&text, key, true, in->data)) return FALSE;
    return _write_and_free(&text, out);
}

int n_vigenere_decode_file(N_STR *in, N_STR *out, N_STR *key) {
    N_STR *text = _file_start(in, out, key, false);
    if (!text || !_cipher_text(&text, key, false, in->data)) return FALSE;
    N_STR *data = n_base64_decode(text);
    size_t text_len = text->written;
    free_nstr(&text);
    if (!data || (text_len && !data->written)) {
        n_log(LOG_ERR, "Could not base64 decode data from file %s", in->data);
        free_nstr(&data);
        return FALSE;
    }
    return _write_and_free(&data, out);
}
