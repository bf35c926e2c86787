/* Vaskoro library: the conventions every module shares.
 * TRUE/FALSE results, argument checks that log and return instead of
 * aborting, and the allocation helpers that log their failures in the
 * library's standard words. */
#ifndef VASKORO_N_COMMON_H
#define VASKORO_N_COMMON_H

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_log.h"

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Argument check: logs "if( !(expr) ) assert at line N of file" at DEBUG and
 * runs ACTION (usually a return) when the expression is false. It never stops
 * the program. */
#define __n_assert(__ptr, __ret)                                                         \
    do {                                                                                 \
        if (!(__ptr)) {                                                                  \
            n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #__ptr, __LINE__,   \
                  __FILE__);                                                             \
            __ret;                                                                       \
        }                                                                                \
    } while (0)

/* __n_assert_log( expr, action, fmt, ... ): the same DEBUG argument line as
 * __n_assert, then the caller's own error text at ERR, then ACTION. For
 * checks whose failure the caller must hear about even with DEBUG off. */
#define __n_assert_log(__expr, __ret, ...)                                               \
    do {                                                                                 \
        if (!(__expr)) {                                                                 \
            n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #__expr, __LINE__,   \
                  __FILE__);                                                             \
            n_log(LOG_ERR, __VA_ARGS__);                                                 \
            __ret;                                                                       \
        }                                                                                \
    } while (0)

/* Text of errno for allocation failures; "malloc error" when errno says
 * nothing. */
#define _n_alloc_errtext(__fallback) ((errno != 0) ? strerror(errno) : (__fallback))

/* _n_malloc_with( alloc, ptr, type, count ): ptr = alloc(count, sizeof(type)),
 * a calloc-shaped allocator; on failure logs the library's allocation line at
 * ERR and leaves ptr NULL. One body for Malloc and for modules that put an
 * allocation seam in front of calloc. */
#define _n_malloc_with(__alloc, __ptr, __struct, __size)                                 \
    do {                                                                                 \
        errno = 0;                                                                       \
        (__ptr) = static_cast<__struct *>(__alloc((size_t)(__size), sizeof(__struct))); \
        if (!(__ptr)) {                                                                  \
            n_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s",   \
                  #__ptr, (size_t)(__size), #__struct, _n_alloc_errtext("malloc error"), \
                  __LINE__, __FILE__);                                                   \
        }                                                                                \
    } while (0)

/* Malloc( ptr, type, count ): ptr = zeroed array of count elements of type.
 * On failure logs the library's allocation line at ERR and leaves ptr NULL. */
#define Malloc(__ptr, __struct, __size) _n_malloc_with(calloc, __ptr, __struct, __size)

/* Realloc( ptr, type, count ): grows or shrinks ptr to count elements.
 * On failure logs the library's reallocation line, keeps the old block in
 * ptr, and sets __ok to FALSE (TRUE otherwise). */
#define Realloc(__ptr, __struct, __size, __ok)                                               \
    do {                                                                                     \
        errno = 0;                                                                           \
        void *__n_tmp = realloc((__ptr), (size_t)(__size) * sizeof(__struct));              \
        if (!__n_tmp && (size_t)(__size) != 0) {                                             \
            n_log(LOG_ERR, "( %s *)realloc( %s * sizeof( %zu ) ) %s at line %d of %s",      \
                  #__struct, #__ptr, (size_t)(__size), _n_alloc_errtext("realloc error"),    \
                  __LINE__, __FILE__);                                                       \
            (__ok) = FALSE;                                                                  \
        } else {                                                                             \
            (__ptr) = static_cast<__struct *>(__n_tmp);                                      \
            (__ok) = TRUE;                                                                   \
        }                                                                                    \
    } while (0)

/* Free( ptr ): frees and sets ptr to NULL. A pointer already NULL is reported
 * at DEBUG and is harmless. */
#define Free(__ptr)                                                                     \
    do {                                                                                \
        if (__ptr) {                                                                    \
            free(__ptr);                                                                \
            (__ptr) = NULL;                                                             \
        } else {                                                                        \
            n_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", #__ptr, \
                  __LINE__, __FILE__);                                                  \
        }                                                                               \
    } while (0)

/* The text of an errno value, copied into its own buffer: strerror's static
 * buffer is not safe while the engine's threads report at the same time.
 * Usage: n_log(LOG_ERR, "... %s", N_ERRTEXT(errno).str). */
struct N_ERRTEXT {
    char buf[256];
    const char *str;
    explicit N_ERRTEXT(int err) {
        str = strerror_r(err, buf, sizeof(buf));
        if (!str) str = "NULL";
    }
};

/* "NULL" in place of a NULL text, for log lines. Cannot fail. */
static inline const char *n_or_null(const char *s) { return s ? s : "NULL"; }

/* FreeNoLog( ptr ): the same, silent on NULL. */
#define FreeNoLog(__ptr)  \
    do {                  \
        free(__ptr);      \
        (__ptr) = NULL;   \
    } while (0)

#endif
