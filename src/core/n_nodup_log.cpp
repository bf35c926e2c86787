/* No-duplicate log: a process-wide table from call-site keys to the last
 * message each site wrote; a message goes on to _n_log only when it differs
 * from its site's remembered one. The remembered messages can be dumped to a
 * file, which is replaced whole. */
#include "vaskoro/n_nodup_log.h"

#include <stdarg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_str.h"

HASH_TABLE *_n_nodup_table = NULL;

/* Joins the parts of a site key. It cannot occur in file or function names,
 * so "f1" at line 2 and "f" at line 12 of one file stay two sites. */
#define NODUP_SEP "\x1f"

int init_nodup_log(size_t max) {
    if (_n_nodup_table) {
        n_log(LOG_ERR, "Could not allocate the internal hash table because it's already done");
        return FALSE;
    }
    if (max == 0) max = N_NODUP_DEFAULT_BUCKETS;
    _n_nodup_table = new_ht(max);
    if (!_n_nodup_table) {
        n_log(LOG_ERR, "Could not allocate the internal hash with size %zu", max);
        return FALSE;
    }
    n_log(LOG_DEBUG, "LOGGING: nodup system activated with a hash table of %zu cells", max);
    return TRUE;
}

int empty_nodup_table(void) {
    __n_assert(_n_nodup_table, return FALSE);
    return empty_ht(_n_nodup_table);
}

int close_nodup_log(void) {
    __n_assert(_n_nodup_table, return FALSE);
    return destroy_ht(&_n_nodup_table);
}

/* The site key, malloc'ed; NULL when it cannot be built. */
static char *nodup_key(const char *file, const char *func, int line, const char *prefix) {
    char *key = NULL;
    const int n = prefix ? asprintf(&key, "%s" NODUP_SEP "%s" NODUP_SEP "%s" NODUP_SEP "%d", file, func, prefix, line)
                         : asprintf(&key, "%s" NODUP_SEP "%s" NODUP_SEP "%d", file, func, line);
    return n < 0 ? NULL : key;
}

/* check_n_log_dup's answer for an already built key. */
static int nodup_classify(const char *log, const char *key) {
    if (!_n_nodup_table) return 3;
    if (!key) return 0;
    char *remembered = NULL;
    if (!ht_get_string(_n_nodup_table, key, &remembered) || !remembered) return 0;
    return strcmp(remembered, log) == 0 ? 1 : 2;
}

static int check_dup(const char *log, const char *file, const char *func, int line, const char *prefix) {
    if (!_n_nodup_table) return 3;
    if (!log || !file || !func) return 0;
    char *key = nodup_key(file, func, line, prefix);
    const int rc = nodup_classify(log, key);
    free(key);
    return rc;
}

int check_n_log_dup(const char *log, const char *file, const char *func, int line) {
    return check_dup(log, file, func, line, NULL);
}

int check_n_log_dup_indexed(const char *log, const char *file, const char *func, int line, const char *prefix) {
    return check_dup(log, file, func, line, prefix);
}

/* The shared body of both log forms: format, classify, remember, write. A
 * format that cannot be expanded is logged (with the site and the prefix,
 * when there is one) and the message dropped. */
static void nodup_vlog(int level, const char *prefix, const char *file, const char *func, int line,
                       const char *format, va_list args) {
    char *message = NULL;
    if (vasprintf(&message, format, args) < 0) {
        int err = errno;
        if (prefix)
            n_log(LOG_ERR, "=>%s:%s:%d unable to parse '%s:%s', %s", file, func, line, prefix, format,
                  N_ERRTEXT(err).str);
        else
            n_log(LOG_ERR, "=>%s:%s:%d unable to parse '%s', %s", file, func, line, format, N_ERRTEXT(err).str);
        return;
    }
    char *key = _n_nodup_table ? nodup_key(file, func, line, prefix) : NULL;
    const int rc = nodup_classify(message, key);
    if (rc != 1) {
        /* New or changed: remembered before writing, whatever the level. */
        if ((rc == 0 || rc == 2) && key) ht_put_string(_n_nodup_table, key, message);
        _n_log(level, file, func, line, "%s", message);
    }
    free(key);
    free(message);
}

void _n_nodup_log(int LEVEL, const char *file, const char *func, int line, const char *format, ...) {
    __n_assert(file, return);
    __n_assert(func, return);
    __n_assert(format, return);
    va_list args;
    va_start(args, format);
    nodup_vlog(LEVEL, NULL, file, func, line, format, args);
    va_end(args);
}

void _n_nodup_log_indexed(int LEVEL, const char *prefix, const char *file, const char *func, int line,
                          const char *format, ...) {
    __n_assert(prefix, return);
    __n_assert(file, return);
    __n_assert(func, return);
    __n_assert(format, return);
    va_list args;
    va_start(args, format);
    nodup_vlog(LEVEL, prefix, file, func, line, format, args);
    va_end(args);
}

int dump_nodup_log(char *file) {
    __n_assert(file, return FALSE);
    __n_assert(_n_nodup_table, return FALSE);
    /* The text is built whole first and written through one atomic
     * replacement: a failed write leaves the previous dump as it was. */
    N_STR *text = NULL;
    bool ok = true;
    ht_foreach(node, _n_nodup_table) {
        if (!ok) break;
        if (node->type != HASH_STRING || !node->data.string) continue;
        if (!nstrprintf_cat(text, "%s\n", node->data.string)) ok = false;
    }
    if (ok)
        ok = n_file_write_atomic(file, text ? reinterpret_cast<const unsigned char *>(text->data) : NULL,
                                 text ? text->written : 0, 0644) == TRUE;
    free_nstr_nolog(&text);
    if (!ok) {
        n_log(LOG_ERR, "could not write the nodup dump %s", file);
        return FALSE;
    }
    return TRUE;
}
