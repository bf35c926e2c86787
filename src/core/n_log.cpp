/* The process-wide log: level filter, line format, and the three sinks
 * (standard error, a file, the system journal), plus thread-safe log files
 * and the library's own asprintf where the C library lacks it.
 * Threads: the level, the sink type, the colour switch and the journal
 * writer are atomics, read without a lock on every call. The stream and its
 * ownership live under log_lock, which a writer holds for a whole line; so a
 * sink swapped or closed by another thread never receives half a line or a
 * line after it was closed. */
#include "vaskoro/n_log.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vaskoro/n_common.h"

const LOG_LEVELS prioritynames[9] = {
    {"EMERG", LOG_EMERG, "ERROR"},      {"ALERT", LOG_ALERT, "ERROR"},
    {"CRITICAL", LOG_CRIT, "ERROR"},    {"ERR", LOG_ERR, "ERROR"},
    {"WARNING", LOG_WARNING, "WARNING"}, {"NOTICE", LOG_NOTICE, "SUCCESS"},
    {"INFO", LOG_INFO, "INFORMATION"},  {"DEBUG", LOG_DEBUG, "INFORMATION"},
    {NULL, -1, NULL},
};

std::atomic<int> LOG_LEVEL{LOG_LEVEL_OFF};
std::atomic<int> LOG_TYPE{LOG_SINK_STDERR};

/* Recursive: the crash handler logs from the thread that faulted, which may
 * be inside a line (a bad %s argument); it must not wait for itself. */
static pthread_mutex_t log_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static FILE *log_file = NULL;   /* log_lock */
static int log_file_owned = 0;  /* log_lock */
static std::atomic<int> terminal_support_colors{0};
static char *proc_name = NULL;
static std::atomic<n_log_syslog_writer> syslog_writer{NULL};
/* fileno of log_file (standard error's when NULL), for the lock-free writer */
static std::atomic<int> log_fd{STDERR_FILENO};

/* Size of the buffer write_safe_log formats into. */
static const size_t SAFE_LOG_LINE_MAX = 2048;

static const char *level_color(int level) {
    switch (level) {
        case LOG_ALERT: return "\33[35m";
        case LOG_WARNING: return "\33[33m";
        case LOG_NOTICE: return "\33[32m";
        case LOG_INFO: return "\33[36m";
        case LOG_DEBUG: return "\33[34m";
        case LOG_EMERG:
        case LOG_CRIT:
        case LOG_ERR: return "\33[31m";
        default: return "\33[37m";
    }
}

void set_log_syslog_writer(n_log_syslog_writer writer) { syslog_writer.store(writer); }

void set_log_level(int log_level) {
    if (log_level == LOG_SINK_FILE || log_level == LOG_SINK_STDERR || log_level == LOG_SINK_SYSLOG) {
        LOG_TYPE.store(log_level);
        return;
    }
    LOG_LEVEL.store(log_level);
    if (isatty(STDOUT_FILENO)) terminal_support_colors.store(1);
}

int get_log_level(void) { return LOG_LEVEL.load(); }

FILE *get_log_file(void) {
    pthread_mutex_lock(&log_lock);
    FILE *current = log_file;
    pthread_mutex_unlock(&log_lock);
    return current;
}

/* Makes stream (NULL: standard error) the sink. The previous stream, when
 * the log owned it and it is not the new one, is closed after the swap:
 * writers hold log_lock for a whole line, so none is still on it. */
static void replace_sink(FILE *stream, int owned) {
    FILE *retired = NULL;
    pthread_mutex_lock(&log_lock);
    if (log_file && log_file_owned && log_file != stream) retired = log_file;
    log_file = stream;
    log_file_owned = owned;
    log_fd.store(stream ? fileno(stream) : STDERR_FILENO);
    if (stream) LOG_TYPE.store(LOG_SINK_FILE);
    pthread_mutex_unlock(&log_lock);
    if (retired) fclose(retired);
}

int set_log_file(const char *file) {
    __n_assert(file, return FALSE);
    /* the new file is opened before the swap, so lines of other threads go
     * to the old file or the new one, never to standard error in between */
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    FILE *stream = fd == -1 ? NULL : fdopen(fd, "a");
    if (!stream) {
        replace_sink(NULL, 0);  // the previous file is dropped either way
        if (fd == -1) {
            n_log(LOG_ERR, "couldn't create %s with 0600 permission", file);
        } else {
            n_log(LOG_ERR, "fdopen returned an invalid file descriptor pointer for %s:%d", file, fd);
            close(fd);
        }
        return FALSE;
    }
    replace_sink(stream, 1);
    return TRUE;
}

int set_log_file_fd(FILE *fd) {
    __n_assert(fd, return FALSE);
    replace_sink(fd, 0);
    return TRUE;
}

char *open_sysjrnl(const char *identity) {
    __n_assert(identity, return NULL);
    char *copy = strdup(identity);
    if (!copy) {
        n_log(LOG_ERR, "could not copy the journal identity %s", identity);
        return NULL;
    }
    free(proc_name);
    proc_name = copy;
    /* openlog keeps the pointer: it must stay valid until closelog. */
    openlog(proc_name, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL7);
    return proc_name;
}

void close_sysjrnl(void) {
    closelog();
    free(proc_name);
    proc_name = NULL;
}

int _vscprintf_so(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(NULL, 0, format, copy);
    va_end(copy);
    return n;
}

#if !defined(__GLIBC__)
int vasprintf(char **strp, const char *fmt, va_list ap) {
    int len = _vscprintf_so(fmt, ap);
    if (len < 0) return -1;
    char *buf = NULL;
    Malloc(buf, char, (size_t)len + 9);
    if (!buf) return -1;
    int written = vsnprintf(buf, (size_t)len + 1, fmt, ap);
    if (written < 0) {
        free(buf);
        return -1;
    }
    *strp = buf;
    return written;
}

int asprintf(char **strp, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vasprintf(strp, fmt, ap);
    va_end(ap);
    return r;
}
#endif

int n_log_current_fd(void) {
    if (LOG_TYPE.load() == LOG_SINK_SYSLOG) return -1;
    return log_fd.load();
}

void n_log_safe_append(N_LOG_SAFE_LINE *line, const char *text) {
    if (!text) text = "NULL";
    /* one byte stays free for the newline */
    while (*text && line->len + 1 < sizeof(line->buf)) line->buf[line->len++] = *text++;
}

void n_log_safe_append_long(N_LOG_SAFE_LINE *line, long value) {
    char digits[24];
    size_t n = 0;
    unsigned long magnitude = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[n++] = '-';
    char text[24];
    for (size_t i = 0; i < n; i++) text[i] = digits[n - 1 - i];
    text[n] = 0;
    n_log_safe_append(line, text);
}

void n_log_safe_begin(N_LOG_SAFE_LINE *line, int level, const char *file, const char *func, int lineno) {
    line->len = 0;
    const bool colours = terminal_support_colors.load(std::memory_order_relaxed) != 0;
    if (colours) n_log_safe_append(line, level_color(level));
    n_log_safe_append(line, (level >= 0 && level <= LOG_DEBUG) ? prioritynames[level].c_name : "UNKNOWN");
    n_log_safe_append(line, ":");
    n_log_safe_append_long(line, (long)time(NULL));
    n_log_safe_append(line, ":");
    n_log_safe_append(line, file);
    n_log_safe_append(line, "->");
    n_log_safe_append(line, func);
    n_log_safe_append(line, ":");
    n_log_safe_append_long(line, lineno);
    n_log_safe_append(line, " ");
}

void n_log_safe_write(N_LOG_SAFE_LINE *line, int level) {
    if (level < 0 || level > LOG_LEVEL.load(std::memory_order_relaxed)) return;
    int fd = n_log_current_fd();
    if (fd < 0) return;
    if (terminal_support_colors.load(std::memory_order_relaxed)) n_log_safe_append(line, "\33[0m");
    line->buf[line->len++] = '\n';
    int saved = errno;
    ssize_t ignored = write(fd, line->buf, line->len);
    (void)ignored;
    errno = saved;
}

void _n_log(int level, const char *file, const char *func, int line, const char *format, ...) {
    if (level == LOG_LEVEL_OFF || level > LOG_LEVEL.load(std::memory_order_relaxed) || level < 0) return;
    if (!file) file = "NULL";
    if (!func) func = "NULL";

    if (LOG_TYPE.load() == LOG_SINK_SYSLOG) {
        char *message = NULL;
        int ok = -1;
        if (format) {
            va_list args;
            va_start(args, format);
            ok = vasprintf(&message, format, args);
            va_end(args);
        } else {
            message = strdup("");
            ok = message ? 0 : -1;
        }
        const char *text = (ok >= 0 && message) ? message : "<log: vasprintf failed>";
        char *entry = NULL;
        if (asprintf(&entry, "%s->%s:%d %s", file, func, line, text) >= 0) {
            if (n_log_syslog_writer writer = syslog_writer.load())
                writer(level, entry);
            else
                syslog(level, "%s", entry);
            free(entry);
        }
        if (ok >= 0) free(message);
        return;
    }

    const bool colours = terminal_support_colors.load(std::memory_order_relaxed) != 0;
    const char *color = colours ? level_color(level) : "";
    const char *reset = colours ? "\33[0m" : "";
    const char *name = (level <= LOG_DEBUG) ? prioritynames[level].c_name : "UNKNOWN";

    /* A cancelled thread (writes are cancellation points) would leave the
     * lock held and the line cut: no cancel until the line is out. */
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    pthread_mutex_lock(&log_lock);
    FILE *out = log_file ? log_file : stderr;
    /* the stream lock too, for whoever writes to the same stream directly */
    flockfile(out);
    fprintf(out, "%s%s:%jd:%s->%s:%d ", color, name, (intmax_t)time(NULL), file, func, line);
    if (format) {
        va_list args;
        va_start(args, format);
        vfprintf(out, format, args);
        va_end(args);
    }
    fprintf(out, "%s\n", reset);
    fflush(out);
    funlockfile(out);
    pthread_mutex_unlock(&log_lock);
    pthread_setcancelstate(cancel_state, NULL);
}

int open_safe_logging(TS_LOG **log, const char *pathname, const char *opt) {
    if (!log) {
        n_log(LOG_ERR, "Invalid log pointer (NULL)");
        return FALSE;
    }
    if (*log) {
        if ((*log)->file) {
            n_log(LOG_ERR, "Log file '%s' already open", pathname ? pathname : "NULL");
            return -1000;
        }
        n_log(LOG_ERR, "Log struct already allocated without file");
        return FALSE;
    }
    if (!pathname || !opt) {
        n_log(LOG_ERR, "Invalid pathname or mode (pathname=%s, opt=%s)", pathname ? pathname : "NULL",
              opt ? opt : "NULL");
        return FALSE;
    }
    TS_LOG *created = NULL;
    Malloc(created, TS_LOG, 1);
    if (!created) {
        n_log(LOG_ERR, "Failed to allocate TS_LOG structure");
        return FALSE;
    }
    pthread_mutex_init(&created->LOG_MUTEX, NULL);

    int flags = 0;
    if (!strcmp(opt, "a") || !strcmp(opt, "a+")) {
        flags = O_CREAT | O_APPEND;
    } else if (!strcmp(opt, "w") || !strcmp(opt, "w+")) {
        flags = O_CREAT | O_TRUNC;
    } else {
        n_log(LOG_ERR, "Unsupported open mode '%s' for pathname '%s'", opt, pathname);
        pthread_mutex_destroy(&created->LOG_MUTEX);
        free(created);
        *log = NULL;
        return FALSE;
    }
    /* A "+" mode asks the stream for reading too: the descriptor must allow
     * it, or fdopen refuses and the mode could never work. */
    flags |= (strchr(opt, '+') ? O_RDWR : O_WRONLY) | O_CLOEXEC;

    int fd = open(pathname, flags, 0600);
    if (fd == -1) {
        n_log(LOG_ERR, "Failed to open '%s' with 0600 permissions", pathname);
        pthread_mutex_destroy(&created->LOG_MUTEX);
        free(created);
        *log = NULL;
        return FALSE;
    }
    created->file = fdopen(fd, opt);
    if (!created->file) {
        n_log(LOG_ERR, "fdopen failed for '%s' (fd=%d, mode='%s')", pathname, fd, opt);
        close(fd);
        pthread_mutex_destroy(&created->LOG_MUTEX);
        free(created);
        *log = NULL;
        return FALSE;
    }
    *log = created;
    return TRUE;
}

int write_safe_log(TS_LOG *log, const char *pat, ...) {
    __n_assert(log, return FALSE);
    char buffer[SAFE_LOG_LINE_MAX];
    memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, pat);
    vsnprintf(buffer, sizeof(buffer), pat, args);
    va_end(args);
    pthread_mutex_lock(&log->LOG_MUTEX);
    fputs(buffer, log->file);
    fflush(log->file);
    pthread_mutex_unlock(&log->LOG_MUTEX);
    return TRUE;
}

int close_safe_logging(TS_LOG *log) {
    __n_assert(log, return FALSE);
    pthread_mutex_lock(&log->LOG_MUTEX);
    fflush(log->file);
    pthread_mutex_unlock(&log->LOG_MUTEX);
    pthread_mutex_destroy(&log->LOG_MUTEX);
    fclose(log->file);
    free(log);
    return TRUE;
}
