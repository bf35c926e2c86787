/* Vaskoro library: N_PCRE, one compiled PCRE2 pattern (8-bit code units)
 * with the substrings of its last capturing match: yes/no matching from any
 * number of threads, capturing matches serialised on the object's lock, and
 * global substitution into a new N_STR. */
#ifndef VASKORO_N_PCRE_H
#define VASKORO_N_PCRE_H

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>
#include <pthread.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_str.h"

/* Room npcre_replace gives its first try beyond the subject's length; a
 * result that needs more is retried once at the length PCRE2 reports. */
#define NPCRE_REPLACE_EXTRA 64

typedef struct N_PCRE {
    char *regexp_str;              /* the pattern text (owned copy) */
    pcre2_code_8 *regexp;          /* compiled, JIT-compiled where possible */
    pcre2_match_data_8 *match_data;/* used by npcre_match_capture only */
    PCRE2_UCHAR8 **match_list;     /* last capture: [0] whole match, then groups; or NULL */
    int captured;                  /* entries in match_list (0 when none) */
    pthread_rwlock_t rwlock;       /* held for writing around match_list */
} N_PCRE;

/* Compiles str with the pcre2_compile option bits flags. A new N_PCRE the
 * caller frees with npcre_delete, or NULL: a NULL str, no memory, or a
 * pattern that does not compile (one ERR line with PCRE2's message and the
 * offset of the fault). */
N_PCRE *npcre_new(char *str, int flags);
/* Frees the captures, pattern and lock, then the object; *pcre = NULL.
 * TRUE; FALSE for a NULL pcre or *pcre. */
int npcre_delete(N_PCRE **pcre);
/* Drops the captured substrings under the lock. TRUE; FALSE for NULL. */
int npcre_clean_match(N_PCRE *pcre);
/* TRUE when the pattern matches somewhere in str, else FALSE. Lock-free
 * and touches no field (own match data per call): any number of threads may
 * call it on one object, also while another captures. */
int npcre_match(char *str, N_PCRE *pcre);
/* Matches str and keeps its substrings in match_list / captured (groups up
 * to the highest that took part; those that did not are ""). TRUE on a
 * match. FALSE on no match or an error, with the previous captures kept.
 * Serialised on the lock; reading match_list afterwards is the caller's
 * business: no other capture or clean on the object meanwhile. */
int npcre_match_capture(char *str, N_PCRE *pcre);
/* subject (subject_len bytes) with every match replaced by replacement
 * (PCRE2 replacement syntax), as a new N_STR the caller frees; an unchanged
 * copy when nothing matches. NULL (logged) on a bad replacement, no memory
 * or NULL arguments. Lock-free like npcre_match. */
N_STR *npcre_replace(N_PCRE *pcre, const char *subject, size_t subject_len, const char *replacement);
/* Logs the PCRE2 result rc at the caller's place and log_level: TRUE for a
 * match count (DEBUG), FALSE for 0 (ovector too small) or an error code. */
int _npcre_print_error(int log_level, const char *file, const char *func, int line, int rc);
/* npcre_print_error(level, rc): _npcre_print_error at the call site. */
#define npcre_print_error(__level, __rc) _npcre_print_error((__level), __FILE__, __func__, __LINE__, (__rc))

#endif
