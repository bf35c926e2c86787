/* Vaskoro library: random bytes from the kernel's generator (with
 * "/dev/urandom" as the fallback) and hexadecimal tokens made of them, for
 * keys, nonces and session tokens. Safe from any thread. */
#ifndef VASKORO_N_RANDOM_H
#define VASKORO_N_RANDOM_H

#include <stddef.h>
#include <sys/types.h>

#include "vaskoro/n_str.h"

/* Fills buf with n random bytes: 0, or -1 (logged) for a NULL buf with n > 0
 * or when neither the kernel's generator nor "/dev/urandom" gives them all
 * (buf then holds no promise). n 0 is 0 whatever buf is. Waits, once per boot,
 * until the kernel's generator is seeded. */
int n_random_bytes(unsigned char *buf, size_t n);
/* A new string of 2 * nbytes lowercase hexadecimal digits made of nbytes
 * random bytes; nbytes 0 gives an empty string. NULL (logged) when the bytes
 * or the memory cannot be had. The caller frees it with free_nstr. */
N_STR *n_random_hex_token(size_t nbytes);

/* Test seam: the kernel call (getrandom's shape) and the fallback device.
 * NULL restores getrandom, respectively "/dev/urandom". The device text must
 * outlive its use. */
typedef ssize_t (*n_random_getrandom_fn)(void *buf, size_t len, unsigned int flags);
void n_random_set_source(n_random_getrandom_fn fn, const char *device);

#endif
