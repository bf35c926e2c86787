/* Vaskoro library: the one process-wide log.
 * Lines carry a syslog level, the epoch time and the calling file, function
 * and line; they go to standard error, a log file or the system journal.
 * Also thread-safe log files (TS_LOG) and the library's asprintf. */
#ifndef VASKORO_N_LOG_H
#define VASKORO_N_LOG_H

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h> /* LOG_EMERG .. LOG_DEBUG are the level numbers 0 .. 7 */

#include <atomic>

/* Level that writes nothing; the initial level. */
#define LOG_LEVEL_OFF -1
/* Sinks, passed to set_log_level. */
#define LOG_SINK_STDERR -4
#define LOG_SINK_FILE -3
#define LOG_SINK_SYSLOG 100

/* One row of the level-name table. */
typedef struct LOG_LEVELS {
    const char *c_name; /* name written in a line ("ERR") */
    int c_val;          /* syslog level number */
    const char *w_name; /* coarse name ("ERROR") */
} LOG_LEVELS;

/* Level names, indexed by level; the last row is the -1 terminator. */
extern const LOG_LEVELS prioritynames[9];

/* Process-wide level and sink. Atomic: any thread may change them (a setting
 * changed during play) while the engine's threads log. */
extern std::atomic<int> LOG_LEVEL;
extern std::atomic<int> LOG_TYPE;

/* Writes one log line at level (0..7); dropped when level > the current
 * level or level is -1. No result; never fails visibly. Safe from any
 * thread: a line is written whole, into one sink, under the lock that also
 * guards swapping the sink. */
void _n_log(int level, const char *file, const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

/* The call-site form: fills in file, function and line. The level test comes
 * first so a dropped line costs one comparison and no formatting. */
#define n_log(__level, ...)                                                   \
    do {                                                                      \
        if ((__level) >= 0 &&                                                 \
            (__level) <= LOG_LEVEL.load(std::memory_order_relaxed))           \
            _n_log((__level), __FILE__, __func__, __LINE__, __VA_ARGS__);     \
    } while (0)

/* -3, -4 and 100 choose the sink and keep the level; any other value sets
 * the level (and turns colours on for good when stdout is a terminal).
 * Cannot fail; safe from any thread. */
void set_log_level(int log_level);
/* The current level. Cannot fail. */
int get_log_level(void);
/* The current output stream; NULL while standard error is used. The stream
 * stays valid only until the sink is changed again. */
FILE *get_log_file(void);
/* Appends lines to the named file (created 0600), closing the previous file
 * the log owned; TRUE, or FALSE with the sink falling back to standard
 * error. Safe while other threads log: none writes to the closed file. */
int set_log_file(const char *file);
/* Makes the caller's stream the sink; the caller keeps ownership. TRUE, or
 * FALSE for a NULL stream. Once it returns no thread writes to the previous
 * stream any more, so the caller may close that one. */
int set_log_file_fd(FILE *fd);
/* Opens the system journal under identity (LOG_PID|LOG_CONS|LOG_NDELAY,
 * LOG_LOCAL7); returns the kept copy of identity, NULL on failure. The sink
 * switches only with set_log_level(LOG_SINK_SYSLOG). */
char *open_sysjrnl(const char *identity);
/* Closes the journal and frees the kept identity. */
void close_sysjrnl(void);

/* The descriptor lines go to now (the file's, or standard error's); -1 while
 * they go to the system journal. An atomic copy kept where the sink is
 * swapped, for writers that may take no lock. Cannot fail. */
int n_log_current_fd(void);

/* One log line built without locks or allocation, for contexts that go on
 * living but may not take the log's locks: a signal handler (the signal may
 * land inside a log line or inside malloc) or a child between fork and exec
 * (another thread may have held a lock at the fork). Text past the buffer is
 * cut; the newline always fits. */
#define N_LOG_SAFE_LINE_MAX 512
typedef struct N_LOG_SAFE_LINE {
    char buf[N_LOG_SAFE_LINE_MAX];
    size_t len;
} N_LOG_SAFE_LINE;
/* Starts line with the usual prefix (colour, level name, epoch, file,
 * function, line number). Async-signal-safe; cannot fail. */
void n_log_safe_begin(N_LOG_SAFE_LINE *line, int level, const char *file, const char *func, int lineno);
#define N_LOG_SAFE_BEGIN(__line, __level) n_log_safe_begin((__line), (__level), __FILE__, __func__, __LINE__)
/* Appends a text (NULL appends "NULL") / a decimal number. Async-signal-safe. */
void n_log_safe_append(N_LOG_SAFE_LINE *line, const char *text);
void n_log_safe_append_long(N_LOG_SAFE_LINE *line, long value);
/* Ends the line and writes it with one write(2) to the log's current
 * descriptor, only when level passes the current level; nothing while the
 * journal is the sink. Keeps errno. Async-signal-safe. */
void n_log_safe_write(N_LOG_SAFE_LINE *line, int level);

/* Where journal lines go: syslog(3) unless a test installs its own writer.
 * NULL restores syslog. */
typedef void (*n_log_syslog_writer)(int priority, const char *text);
void set_log_syslog_writer(n_log_syslog_writer writer);

/* Length the formatted text would have, or a negative value on error. */
int _vscprintf_so(const char *format, va_list args);

/* The C library has vasprintf/asprintf (glibc); provide ours only where it
 * does not, so the two declarations never collide. */
#if !defined(__GLIBC__)
int vasprintf(char **strp, const char *fmt, va_list ap);
int asprintf(char **strp, const char *fmt, ...);
#endif

/* A log file written whole-line by several threads under one mutex. */
typedef struct TS_LOG {
    pthread_mutex_t LOG_MUTEX;
    FILE *file;
} TS_LOG;

/* Opens pathname (created 0600) with opt "a", "a+", "w" or "w+". TRUE; FALSE
 * with *log NULL on failure; -1000 when *log is already an open log. */
int open_safe_logging(TS_LOG **log, const char *pathname, const char *opt);
/* Formats into a 2048-byte buffer (text cut to 2047 bytes) and writes it with
 * no added newline, whole, under the mutex. FALSE for a NULL log. */
int write_safe_log(TS_LOG *log, const char *pat, ...) __attribute__((format(printf, 2, 3)));
/* Flushes, closes and frees log; the caller clears its own pointer. FALSE for
 * NULL. */
int close_safe_logging(TS_LOG *log);

#endif
