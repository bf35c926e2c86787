/* Vaskoro library: a filter in front of the log for code that would repeat
 * one message in a loop. Each call site (file, function, line, optionally a
 * caller's prefix) remembers the last message it produced, and a message is
 * written only when it differs from that one. The filter is process-wide and
 * off until init_nodup_log; its table takes no lock, so the filter and its
 * dump are used from one thread at a time (or under the caller's lock). */
#ifndef VASKORO_N_NODUP_LOG_H
#define VASKORO_N_NODUP_LOG_H

#include <stddef.h>

#include "vaskoro/n_hash.h"
#include "vaskoro/n_log.h"

/* Buckets of the table when init_nodup_log is given 0. */
#define N_NODUP_DEFAULT_BUCKETS 1024

/* The remembered messages by call-site key; NULL while the filter is off. */
extern HASH_TABLE *_n_nodup_table;

/* Switches the filter on with a table of max buckets (0: 1024). TRUE; FALSE
 * with "Could not allocate the internal hash table because it's already
 * done" when it is already on (the table in use stays), or "Could not
 * allocate the internal hash with size %zu". */
int init_nodup_log(size_t max);

/* Forgets every remembered message; the filter stays on. FALSE (argument
 * check) when it is off. */
int empty_nodup_table(void);

/* Switches the filter off and frees its table. FALSE (argument check) when
 * it is already off. */
int close_nodup_log(void);

/* How log compares with what the site (file, func, line) remembers: 3 the
 * filter is off; 0 the site remembers nothing; 1 it remembers exactly log;
 * 2 it remembers another message. The _indexed form keys the site with
 * prefix as well. */
int check_n_log_dup(const char *log, const char *file, const char *func, int line);
int check_n_log_dup_indexed(const char *log, const char *file, const char *func, int line, const char *prefix);

/* Formats the message and writes it through _n_log at LEVEL unless the site
 * wrote the same message last; a new or changed message is remembered first.
 * The repeat check comes before the log level's filter, so a message below
 * the level is remembered too and a later raise of the level does not print
 * it until it changes. The _indexed form keeps one stream per prefix at one
 * site. No result; a format that cannot be expanded is logged at ERR. */
void _n_nodup_log(int LEVEL, const char *file, const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void _n_nodup_log_indexed(int LEVEL, const char *prefix, const char *file, const char *func, int line,
                          const char *format, ...) __attribute__((format(printf, 6, 7)));

/* The call-site forms. Unlike n_log they never test the level first: the
 * message must reach the repeat check to be remembered. */
#define n_nodup_log(__level, ...) _n_nodup_log((__level), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define n_nodup_log_indexed(__level, __prefix, ...) \
    _n_nodup_log_indexed((__level), (__prefix), __FILE__, __func__, __LINE__, __VA_ARGS__)

/* Writes every remembered message, one per line, in the table's order, as
 * the whole new content of file (mode 0644) through a temporary file and one
 * rename. TRUE; FALSE for a NULL file or the filter off (argument checks),
 * or when the file cannot be written (ERR line naming it): the previous
 * dump then stays as it was and no temporary file is left. */
int dump_nodup_log(char *file);

#endif
