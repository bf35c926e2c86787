/* Regular expressions over PCRE2 (8-bit): a pattern compiled once, then
 * plain matches with their own match data (any thread), capturing matches
 * whose substrings stay in the object under its lock, and global
 * substitution into a new N_STR. */
#include "vaskoro/n_pcre.h"

#include <stdlib.h>
#include <string.h>

/* Size of the buffer PCRE2's error messages are fetched into. */
static const size_t NPCRE_ERROR_TEXT_SIZE = 256;

/* Lock failures are logged and the operation goes on: none of the callers
 * could do better with a broken lock. */
static void report_lock(int rc, const char *what, const char *lock_name, const char *func, int line) {
    if (rc == 0) return;
    n_log(LOG_ERR, "Error %s while %s %s at %s:%s:%d", N_ERRTEXT(rc).str, what, lock_name, __FILE__, func, line);
}

// Apart from release, callers hold the write lock. Clearing both fields makes a repeated call
// harmless and keeps the count in step with the list.
static void free_captures(N_PCRE *pcre) {
    /* This PCRE2 takes the list as const strings. */
    if (pcre->match_list) pcre2_substring_list_free(const_cast<PCRE2_SPTR8 *>(pcre->match_list));
    pcre->match_list = NULL;
    pcre->captured = 0;
}

/* Frees whatever a possibly half-built object holds, and the object. */
static void release(N_PCRE *pcre) {
    free_captures(pcre);
    if (pcre->match_data) pcre2_match_data_free(pcre->match_data);
    if (pcre->regexp) pcre2_code_free(pcre->regexp);
    free(pcre->regexp_str);
    report_lock(pthread_rwlock_destroy(&pcre->rwlock), "destroying", "(*pcre)->rwlock", __func__, __LINE__);
    free(pcre);
}

// The flags go to pcre2_compile unchanged as its option bits. Failures after the allocation go
// through release, which depends on the members not yet set being NULL. The object keeps its own
// copy of the pattern text, so str need not outlive the call.
N_PCRE *npcre_new(char *str, int flags) {
    __n_assert(str, return NULL);
    N_PCRE *pcre = NULL;
    Malloc(pcre, N_PCRE, 1);
    if (!pcre) return NULL;
    int rc = pthread_rwlock_init(&pcre->rwlock, NULL);
    if (rc != 0)
        n_log(LOG_ERR, "Error %s while initializing %s at %s:%s:%d", N_ERRTEXT(rc).str, "pcre->rwlock", __FILE__,
              __func__, __LINE__);

    pcre->regexp_str = strdup(str);
    __n_assert(pcre->regexp_str, release(pcre); return NULL);

    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre->regexp = pcre2_compile(reinterpret_cast<PCRE2_SPTR8>(str), PCRE2_ZERO_TERMINATED,
                                 static_cast<uint32_t>(flags), &error, &offset, NULL);
    if (!pcre->regexp) {
        PCRE2_UCHAR8 message[NPCRE_ERROR_TEXT_SIZE];
        // An unknown error code leaves no message, so the text is emptied before it is logged. The
        // offset tells how far into the pattern compilation got.
        if (pcre2_get_error_message(error, message, sizeof message) < 0) message[0] = '\0';
        n_log(LOG_ERR, "pcre2 compilation of %s failed at offset %zu : %s", str, static_cast<size_t>(offset),
              reinterpret_cast<char *>(message));
        release(pcre);
        return NULL;
    }
    // Sized from the pattern's capture groups and reused by each capturing match, which is why
    // those matches take the write lock.
    pcre->match_data = pcre2_match_data_create_from_pattern(pcre->regexp, NULL);
    if (!pcre->match_data) {
        n_log(LOG_ERR, "pcre2_match_data_create_from_pattern failed (OOM?)");
        release(pcre);
        return NULL;
    }
    /* Where JIT is unavailable the interpreter serves the same calls. */
    (void)pcre2_jit_compile(pcre->regexp, PCRE2_JIT_COMPLETE);
    return pcre;
}

// Takes no lock, so the caller must make sure that no other thread still uses the object. The
// caller's pointer is cleared afterwards.
int npcre_delete(N_PCRE **pcre) {
    __n_assert(pcre && (*pcre), return FALSE);
    release(*pcre);
    *pcre = NULL;
    return TRUE;
}

// Drops the captured substrings but keeps the compiled pattern, so the object can go on matching.
int npcre_clean_match(N_PCRE *pcre) {
    __n_assert(pcre, return FALSE);
    report_lock(pthread_rwlock_wrlock(&pcre->rwlock), "write locking", "pcre->rwlock", __func__, __LINE__);
    free_captures(pcre);
    report_lock(pthread_rwlock_unlock(&pcre->rwlock), "unlocking", "pcre->rwlock", __func__, __LINE__);
    return TRUE;
}

// Needs no lock: the compiled pattern is only read and the match data belongs to this call.
// Captures stored earlier in the object stay untouched.
int npcre_match(char *str, N_PCRE *pcre) {
    __n_assert(str, return FALSE);
    __n_assert(pcre, return FALSE);
    __n_assert(pcre->regexp, return FALSE);
    pcre2_match_data_8 *md = pcre2_match_data_create_from_pattern(pcre->regexp, NULL);
    if (!md) {
        n_log(LOG_ERR, "npcre_match: pcre2_match_data_create_from_pattern failed");
        return FALSE;
    }
    int rc = pcre2_match(pcre->regexp, reinterpret_cast<PCRE2_SPTR8>(str), strlen(str), 0, 0, md, NULL);
    pcre2_match_data_free(md);
    // Both "no match" and a matching error are negative and give FALSE, without a log line.
    return rc > 0 ? TRUE : FALSE;
}

// A match replaces the stored substrings, while a failed match leaves those of the previous
// success in place. A caller who must not see old captures calls npcre_clean_match first.
int npcre_match_capture(char *str, N_PCRE *pcre) {
    __n_assert(str, return FALSE);
    __n_assert(pcre, return FALSE);
    __n_assert(pcre->regexp_str, return FALSE);
    __n_assert(pcre->regexp, return FALSE);
    report_lock(pthread_rwlock_wrlock(&pcre->rwlock), "write locking", "pcre->rwlock", __func__, __LINE__);
    int rc = pcre2_match(pcre->regexp, reinterpret_cast<PCRE2_SPTR8>(str), strlen(str), 0, 0, pcre->match_data, NULL);
    int result = FALSE;
    if (rc < 0) {
        switch (rc) {
            case PCRE2_ERROR_NOMATCH: break;
            case PCRE2_ERROR_NULL: n_log(LOG_DEBUG, "Something was null"); break;
            case PCRE2_ERROR_BADOPTION: n_log(LOG_DEBUG, "A bad option was passed"); break;
            case PCRE2_ERROR_BADMAGIC: n_log(LOG_DEBUG, "Magic number bad (compiled re corrupt?)"); break;
            case PCRE2_ERROR_NOMEMORY: n_log(LOG_DEBUG, "Ran out of memory"); break;
            default: n_log(LOG_DEBUG, "Unknown error"); break;
        }
    } else if (rc == 0) {
        /* Match data made from the pattern always has room: keep what was there. */
        result = TRUE;
    } else {
        // The old list goes before the new one is fetched, so if fetching fails the object holds
        // no captures and the result is FALSE.
        free_captures(pcre);
        PCRE2_UCHAR8 **list = NULL;
        int got = pcre2_substring_list_get(pcre->match_data, &list, NULL);
        if (got != 0) {
            _npcre_print_error(LOG_ERR, __FILE__, __func__, __LINE__, got);
        } else {
            pcre->match_list = list;
            // rc is one more than the highest group that took part, with the whole match as entry
            // 0. Pattern (a)(b)? on "a" gives 2: the match and group 1. A lower group that did not
            // take part shows up as an empty string.
            pcre->captured = rc;
            result = TRUE;
        }
    }
    report_lock(pthread_rwlock_unlock(&pcre->rwlock), "unlocking", "pcre->rwlock", __func__, __LINE__);
    return result;
}

// Replaces every match and returns a new N_STR for the caller to free, or NULL on error. With no
// match the result is a copy of the subject. The subject is taken by length, whereas the
// replacement ends at its first NUL and follows PCRE2's syntax, where $1 inserts group 1.
N_STR *npcre_replace(N_PCRE *pcre, const char *subject, size_t subject_len, const char *replacement) {
    __n_assert(pcre, return NULL);
    __n_assert(pcre->regexp, return NULL);
    __n_assert(subject, return NULL);
    __n_assert(replacement, return NULL);
    pcre2_match_data_8 *md = pcre2_match_data_create_from_pattern(pcre->regexp, NULL);
    if (!md) {
        n_log(LOG_ERR, "npcre_replace: pcre2_match_data_create_from_pattern failed");
        return NULL;
    }
    N_STR *result = NULL;
    // A first guess that spares the second pass when the result is little longer than the subject.
    PCRE2_SIZE capacity = subject_len + NPCRE_REPLACE_EXTRA;
    /* One retry at the reported length: a second refusal is an error, so a
     * changing answer cannot keep the loop going. */
    for (int attempt = 0; attempt < 2; attempt++) {
        PCRE2_UCHAR8 *outbuf = NULL;
        Malloc(outbuf, PCRE2_UCHAR8, capacity);
        if (!outbuf) break;
        PCRE2_SIZE outlen = capacity;
        int rc = pcre2_substitute(pcre->regexp, reinterpret_cast<PCRE2_SPTR8>(subject), subject_len, 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, md, NULL,
                                  reinterpret_cast<PCRE2_SPTR8>(replacement), PCRE2_ZERO_TERMINATED, outbuf,
                                  &outlen);
        if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
            free(outbuf);
            // With PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, a buffer that is too small makes PCRE2 report
            // the full size needed, terminating NUL included, so the second attempt can allocate
            // just that.
            capacity = outlen;
            continue;
        }
        if (rc < 0)
            _npcre_print_error(LOG_ERR, __FILE__, __func__, __LINE__, rc);
        else
            char_to_nstr_ex(reinterpret_cast<char *>(outbuf), outlen, &result);
        free(outbuf);
        break;
    }
    pcre2_match_data_free(md);
    return result;
}

// Takes the location from its caller, so the log line points to the failing call. Only a positive
// rc returns TRUE, and it is logged at DEBUG whatever log_level says; zero and negative codes use
// log_level and return FALSE.
int _npcre_print_error(int log_level, const char *file, const char *func, int line, int rc) {
    if (rc > 0) {
        _n_log(LOG_DEBUG, file, func, line, "no pcre error, match: %d elements in ovector", rc);
        return TRUE;
    }
    if (rc == 0) {
        _n_log(log_level, file, func, line, "match OK, but not enough space in ovector to store all elements");
        return FALSE;
    }
    PCRE2_UCHAR8 message[NPCRE_ERROR_TEXT_SIZE];
    // A negative answer means that PCRE2 has no text for this code or that it did not fit, so the
    // bare number is logged instead.
    if (pcre2_get_error_message(rc, message, sizeof message) < 0)
        _n_log(log_level, file, func, line, "Unknown PCRE2 error code: %d", rc);
    else
        _n_log(log_level, file, func, line, "PCRE2 error %d: %s", rc, reinterpret_cast<char *>(message));
    return FALSE;
}
