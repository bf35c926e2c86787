/* Child processes: argument vectors built before the fork, children that
 * make only async-signal-safe calls between fork and exec (no allocation, no
 * logging but the lock-free log line), and the parent's loops that read,
 * time out, cancel and reap one child by its pid. */
#include "vaskoro/n_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "vaskoro/n_common.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_time.h"

/* Descriptor limit of the one-by-one close when close_range is missing. */
static const long SPAWN_CLOSE_LIMIT_MAX = 65536;
static const long SPAWN_CLOSE_LIMIT_UNKNOWN = 1024;
/* A pipe's capacity where the kernel does not tell it (the usual default). */
static const int SPAWN_PIPE_SIZE_UNKNOWN = 65536;

/* program, up to N_SPAWN_MAX_ARGS arguments, NULL. */
typedef const char *SPAWN_ARGV[N_SPAWN_MAX_ARGS + 2];

/* Fills argv; FALSE, logged in caller's name, when args holds more than
 * N_SPAWN_MAX_ARGS entries. */
static bool build_argv(const char *caller, const char *program, const char **args, SPAWN_ARGV argv) {
    size_t n = 0;
    argv[0] = program;
    while (args && args[n]) {
        if (n == N_SPAWN_MAX_ARGS) {
            n_log(LOG_ERR, "%s: more than %zu arguments", caller, (size_t)N_SPAWN_MAX_ARGS);
            return false;
        }
        argv[n + 1] = args[n];
        n++;
    }
    argv[n + 1] = NULL;
    return true;
}

/* Where a child stops closing descriptors one by one; read before the fork. */
static long close_limit(void) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return SPAWN_CLOSE_LIMIT_UNKNOWN;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > (rlim_t)SPAWN_CLOSE_LIMIT_MAX) return SPAWN_CLOSE_LIMIT_MAX;
    return (long)lim.rlim_cur;
}

/* In a child: closes every descriptor from 3 up. Async-signal-safe. */
static void close_from_3(long limit) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    for (long fd = 3; fd < limit; fd++) close((int)fd);
}

/* In a child: runs program (found on PATH), or ends with
 * N_SPAWN_NOT_STARTED. */
[[noreturn]] static void exec_or_die(const char *program, const SPAWN_ARGV argv) {
    execvp(program, const_cast<char *const *>(argv));
    _exit(N_SPAWN_NOT_STARTED);
}

static void sleep_msec(long msec) { u_sleep((unsigned int)(msec * 1000)); }

/* A descriptor that becomes readable when the child ends (a pidfd), or -1
 * where the kernel has none. */
static int child_exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return (int)syscall(SYS_pidfd_open, pid, 0U);
#else
    (void)pid;
    return -1;
#endif
}

/* The pause between exit checks once output has ended: up to msec, cut
 * short by the child's end when exit_fd tells it. The output usually ends
 * a moment before the child does, and a whole pause each time made a short
 * program cost ten times its run. */
static void wait_for_exit(int exit_fd, long msec) {
    if (exit_fd < 0) {
        sleep_msec(msec);
        return;
    }
    struct pollfd pfd = {exit_fd, POLLIN, 0};
    poll(&pfd, 1, (int)msec);
}

/* Where a capture's output goes: kept in out until it is full or memory
 * runs out, then counted as dropped. */
struct CaptureSink {
    N_STR *out;
    size_t max_output; /* 0: no cap */
    bool out_of_memory;
    int flags;
};

/* Appends what fits below max_output (0: everything), flagging a cut. The
 * room doubles when it runs out: growing to the exact size copied the whole
 * output at every read, and megabytes took a minute. When it cannot grow,
 * what was kept stays and the rest of the output is dropped. */
static void keep_output(const char *caller, const char *program, CaptureSink *sink, const char *buf, size_t n) {
    N_STR *out = sink->out;
    size_t take = n;
    if (sink->max_output > 0) {
        const size_t room = sink->max_output > out->written ? sink->max_output - out->written : 0;
        if (take > room) take = room;
    }
    if (take > 0 && !sink->out_of_memory && out->length < out->written + take + 1) {
        const size_t needed = out->written + take + 1;
        size_t grown = out->length > 0 ? out->length : N_SPAWN_CAPTURE_CHUNK;
        while (grown < needed) grown *= 2;
        if (sink->max_output > 0) grown = std::max(needed, std::min(grown, sink->max_output + 1));
        if (!resize_nstr(out, grown)) {
            n_log(LOG_ERR, "%s: no memory to keep more than %zu bytes of %s's output", caller, out->written,
                  program);
            sink->out_of_memory = true;
        }
    }
    if (sink->out_of_memory) take = 0;
    if (take < n) sink->flags |= CAPTURE_TRUNCATED;
    if (take > 0) nstrcat_ex(&sink->out, buf, take, 0);
}

/* Reads what is waiting in the pipe into sink; false at the end of the
 * output (or a read error), true while it may go on. */
static bool read_output(const char *caller, const char *program, int in, CaptureSink *sink, char *buf,
                        size_t *total) {
    const ssize_t n = read(in, buf, N_SPAWN_CAPTURE_CHUNK);
    if (n > 0) {
        keep_output(caller, program, sink, buf, (size_t)n);
        *total += (size_t)n;
        return true;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EINTR;
}

/* After the child has ended: everything it wrote is in the pipe, so read to
 * the end of the output. A pipe that stays silent is only held by something
 * the child left running: stop without waiting for it. One that goes on
 * past a whole pipe's worth is fed by that too: stop, and flag the cut. */
static void drain_output(const char *caller, const char *program, int in, CaptureSink *sink, char *buf) {
    int capacity = fcntl(in, F_GETPIPE_SZ);
    if (capacity <= 0) capacity = SPAWN_PIPE_SIZE_UNKNOWN;
    size_t after_end = 0;
    for (;;) {
        if (after_end > (size_t)capacity) {
            sink->flags |= CAPTURE_TRUNCATED;
            return;
        }
        struct pollfd pfd = {in, POLLIN, 0};
        const int ready = poll(&pfd, 1, N_SPAWN_CAPTURE_POLL_MSEC);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        if (!read_output(caller, program, in, sink, buf, &after_end)) return;
    }
}

/* The capture behind n_spawn_capture, n_spawn_capture_stdout and
 * n_shell_capture; caller names the function in messages; argv0, when
 * given, is what the program sees as its own name. */
static int capture(const char *caller, const char *program, const char *argv0, const char **args, int timeout_ms,
                   size_t max_output, bool stderr_to_null, void **nstr_output, int *exit_code, int *flags) {
    if (exit_code) *exit_code = -1;
    if (flags) *flags = 0;
    if (nstr_output) *nstr_output = NULL;
    __n_assert(program, return FALSE);
    SPAWN_ARGV argv;
    if (!build_argv("n_spawn_capture", program, args, argv)) return FALSE;
    if (argv0) argv[0] = argv0;
    N_STR *out = new_nstr(N_SPAWN_CAPTURE_CHUNK);
    if (!out) return FALSE;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        n_log(LOG_ERR, "%s: no pipe: %s", caller, N_ERRTEXT(errno).str);
        free_nstr(&out);
        return FALSE;
    }
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const long limit = close_limit();

    const pid_t pid = fork();
    if (pid < 0) {
        n_log(LOG_ERR, "%s: fork failed: %s", caller, N_ERRTEXT(errno).str);
        close(fds[0]);
        close(fds[1]);
        if (devnull >= 0) close(devnull);
        free_nstr(&out);
        return FALSE;
    }
    if (pid == 0) {
        /* a group of its own, so a time-out reaches its children too */
        setpgid(0, 0);
        dup2(fds[1], STDOUT_FILENO);
        if (stderr_to_null && devnull >= 0)
            dup2(devnull, STDERR_FILENO);
        else
            dup2(fds[1], STDERR_FILENO);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        close_from_3(limit);
        exec_or_die(program, argv);
    }
    setpgid(pid, pid);  // also from here: no kill before the child made its group
    close(fds[1]);
    if (devnull >= 0) close(devnull);
    const int in = fds[0];
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
    const int exit_fd = child_exit_fd(pid);

    CaptureSink sink = {out, max_output, false, 0};
    const long long deadline = timeout_ms > 0 ? n_time_monotonic_msec() + timeout_ms : 0;
    long long termed_at = -1;
    bool killed = false, eof = false, reaped = false, wait_failed = false;
    int status = 0;
    size_t total = 0;
    char buf[N_SPAWN_CAPTURE_CHUNK];
    while (!reaped) {
        const long long now = n_time_monotonic_msec();
        if (timeout_ms > 0 && termed_at < 0 && now >= deadline) {
            kill(-pid, SIGTERM);
            sink.flags |= CAPTURE_TIMED_OUT;
            termed_at = now;
        }
        if (termed_at >= 0 && !killed && now >= termed_at + N_SPAWN_CAPTURE_KILL_GRACE_MSEC) {
            kill(-pid, SIGKILL);
            killed = true;
        }
        if (!eof) {
            long wait_ms = N_SPAWN_CAPTURE_POLL_MSEC;
            if (timeout_ms > 0 && termed_at < 0) wait_ms = std::min<long long>(wait_ms, std::max(deadline - now, 0LL));
            struct pollfd pfd = {in, POLLIN, 0};
            if (poll(&pfd, 1, (int)wait_ms) > 0) eof = !read_output(caller, program, in, &sink, buf, &total);
        } else {
            wait_for_exit(exit_fd, N_SPAWN_CAPTURE_IDLE_MSEC);
        }
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
        } else if (r < 0 && errno != EINTR) {
            n_log(LOG_ERR, "%s: waiting for %s failed: %s", caller, program, N_ERRTEXT(errno).str);
            wait_failed = true;
            break;
        }
    }
    if (!eof) drain_output(caller, program, in, &sink, buf);
    close(in);
    if (exit_fd >= 0) close(exit_fd);
    out = sink.out;
    const int local_flags = sink.flags;

    int result = FALSE;
    int code = -1;
    if (wait_failed) {
        /* logged above */
    } else if (local_flags & CAPTURE_TIMED_OUT) {
        n_log(LOG_NOTICE, "%s: %s stopped after %d msecs", caller, program, timeout_ms);
    } else if (WIFSIGNALED(status)) {
        n_log(LOG_ERR, "%s: %s was ended by a signal", caller, program);
    } else if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        if (code == N_SPAWN_NOT_STARTED) n_log(LOG_ERR, "%s: %s could not be found or started", caller, program);
        result = code == 0 ? TRUE : FALSE;
    }
    if (nstr_output)
        *nstr_output = out;
    else
        free_nstr(&out);
    if (exit_code) *exit_code = code;
    if (flags) *flags = local_flags;
    return result;
}

int n_spawn_capture(const char *program, const char **args, int timeout_ms, size_t max_output, void **nstr_output,
                    int *exit_code, int *flags) {
    return capture("n_spawn_capture", program, NULL, args, timeout_ms, max_output, false, nstr_output, exit_code,
                   flags);
}

int n_spawn_capture_stdout(const char *program, const char **args, int timeout_ms, size_t max_output,
                           void **nstr_output, int *exit_code, int *flags) {
    return capture("n_spawn_capture", program, NULL, args, timeout_ms, max_output, true, nstr_output, exit_code,
                   flags);
}

int n_shell_capture(const char *command, int timeout_ms, size_t max_output, void **nstr_output, int *exit_code,
                    int *flags) {
    if (exit_code) *exit_code = -1;
    if (flags) *flags = 0;
    if (nstr_output) *nstr_output = NULL;
    __n_assert(command, return FALSE);
    const char *args[] = {"-c", command, NULL};
    return capture("n_shell_capture", "/bin/sh", "sh", args, timeout_ms, max_output, false, nstr_output, exit_code,
                   flags);
}

int n_popen(char *cmd, size_t read_buf_size, void **nstr_output, int *ret) {
    __n_assert(cmd, return FALSE);
    if (read_buf_size > (size_t)INT_MAX) {
        n_log(LOG_ERR, "read_buf_size buffer size is too large for fgets (%zu>%d)", read_buf_size, INT_MAX);
        return FALSE;
    }
    if (read_buf_size > N_POPEN_MAX_BUF) {
        n_log(LOG_ERR, "read_buf_size %zu exceeds safe stack limit", read_buf_size);
        return FALSE;
    }
    /* fgets with room for the terminator only reads nothing and never
     * reaches the end: the loop would spin for ever */
    __n_assert(read_buf_size >= 2, return FALSE);
    N_STR *out = new_nstr(read_buf_size + 1);
    if (!out) return FALSE;
    FILE *fp = popen(cmd, "re");
    if (!fp) {
        int err = errno;
        n_log(LOG_ERR, "popen( %s ) returned NULL , %s (%d)", cmd, N_ERRTEXT(err).str, err);
        free_nstr(&out);
        return FALSE;
    }
    std::vector<char> line(read_buf_size);
    while (fgets(line.data(), (int)read_buf_size, fp)) {
        size_t len = strlen(line.data());
        if (len > 0 && line[len - 1] == '\n') len--;
        if (len > 0) nstrcat_ex(&out, line.data(), len, 1);
    }
    int status = pclose(fp);
    if (status == -1) {
        int err = errno;
        n_log(LOG_ERR, "pclose( %s ) returned -1 , %s (%d)", cmd, N_ERRTEXT(err).str, err);
        free_nstr(&out);
        return FALSE;
    }
    if (ret) *ret = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (nstr_output)
        *nstr_output = out;
    else
        free_nstr(&out);
    return TRUE;
}

/* Reads a reaped child's status into *exit_code with the messages of
 * caller; TRUE when it exited with 0. */
static int report_status(const char *caller, const char *program, int status, int *exit_code) {
    if (WIFSIGNALED(status)) {
        n_log(LOG_ERR, "%s: %s was ended by a signal", caller, program);
        return FALSE;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exit_code) *exit_code = code;
    if (code == N_SPAWN_NOT_STARTED) n_log(LOG_ERR, "%s: %s could not be found or started", caller, program);
    return code == 0 ? TRUE : FALSE;
}

int n_spawn_wait(const char *program, const char **args, int *exit_code) {
    return n_spawn_wait_cancel(program, args, exit_code, NULL);
}

int n_spawn_wait_cancel(const char *program, const char **args, int *exit_code, volatile const int *cancel) {
    if (exit_code) *exit_code = -1;
    __n_assert(program, return FALSE);
    SPAWN_ARGV argv;
    if (!build_argv("n_spawn_wait", program, args, argv)) return FALSE;
    const pid_t pid = fork();
    if (pid < 0) {
        n_log(LOG_ERR, "n_spawn_wait: fork failed: %s", N_ERRTEXT(errno).str);
        return FALSE;
    }
    if (pid == 0) exec_or_die(program, argv);

    int status = 0;
    if (!cancel) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR) continue;
            n_log(LOG_ERR, "n_spawn_wait: waiting for %s failed: %s", program, N_ERRTEXT(errno).str);
            return FALSE;
        }
        return report_status("n_spawn_wait", program, status, exit_code);
    }
    int checks_cancelled = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            n_log(LOG_ERR, "n_spawn_wait_cancel: waiting for %s failed: %s", program, N_ERRTEXT(errno).str);
            return FALSE;
        }
        if (*cancel) {
            checks_cancelled++;
            if (checks_cancelled == 1) kill(pid, SIGTERM);
            if (checks_cancelled == N_SPAWN_WAIT_CANCEL_KILL_CHECK) kill(pid, SIGKILL);
        }
        sleep_msec(N_SPAWN_CHECK_MSEC);
    }
    if (checks_cancelled > 0) {
        n_log(LOG_NOTICE, "n_spawn_wait_cancel: %s stopped", program);
        return FALSE;
    }
    return report_status("n_spawn_wait", program, status, exit_code);
}

int n_spawn_detached(const char *program, const char **args) {
    __n_assert(program, return FALSE);
    SPAWN_ARGV argv;
    if (!build_argv("n_spawn_detached", program, args, argv)) return FALSE;
    const pid_t pid = fork();
    if (pid < 0) {
        n_log(LOG_ERR, "n_spawn_detached: fork failed: %s", N_ERRTEXT(errno).str);
        return FALSE;
    }
    if (pid == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild < 0) _exit(1);
        if (grandchild > 0) _exit(0);
        exec_or_die(program, argv);
    }
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        n_log(LOG_ERR, "n_spawn_detached: could not start %s", program);
        return FALSE;
    }
    return TRUE;
}

int n_open_with_default(const char *path) {
    __n_assert(path, return FALSE);
    const char *args[] = {path, NULL};
    return n_spawn_detached("xdg-open", args);
}

static N_SPAWN_PIPE *pipe_open(const char *caller, const char *program, const char **args, const char *log_path,
                               int reading) {
    __n_assert(program, return NULL);
    N_SPAWN_PIPE *sp = NULL;
    Malloc(sp, N_SPAWN_PIPE, 1);
    if (!sp) return NULL;
    snprintf(sp->program, sizeof(sp->program), "%s", program);
    sp->reading = reading;
    sp->end = -1;
    SPAWN_ARGV argv;
    if (!build_argv(caller, program, args, argv)) {
        free(sp);
        return NULL;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        n_log(LOG_ERR, "%s: no pipe: %s", caller, N_ERRTEXT(errno).str);
        free(sp);
        return NULL;
    }
    int log_fd = -1;
    if (log_path) {
        log_fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log_fd < 0) n_log(LOG_ERR, "%s: cannot write %s: %s", caller, log_path, N_ERRTEXT(errno).str);
    }
    const int devnull = reading ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;

    const pid_t pid = fork();
    if (pid < 0) {
        n_log(LOG_ERR, "%s: fork failed: %s", caller, N_ERRTEXT(errno).str);
        close(fds[0]);
        close(fds[1]);
        if (log_fd >= 0) close(log_fd);
        if (devnull >= 0) close(devnull);
        free(sp);
        return NULL;
    }
    if (pid == 0) {
        if (reading) {
            dup2(fds[1], STDOUT_FILENO);
            if (devnull >= 0) dup2(devnull, STDIN_FILENO);
            if (log_fd >= 0) dup2(log_fd, STDERR_FILENO);
        } else {
            dup2(fds[0], STDIN_FILENO);
            if (log_fd >= 0) {
                dup2(log_fd, STDOUT_FILENO);
                dup2(log_fd, STDERR_FILENO);
            }
        }
        exec_or_die(program, argv);
    }
    sp->child = pid;
    sp->end = reading ? fds[0] : fds[1];
    close(reading ? fds[1] : fds[0]);
    if (log_fd >= 0) close(log_fd);
    if (devnull >= 0) close(devnull);
    return sp;
}

N_SPAWN_PIPE *n_spawn_pipe_open(const char *program, const char **args, const char *log_path) {
    return pipe_open("n_spawn_pipe_open", program, args, log_path, 0);
}

N_SPAWN_PIPE *n_spawn_pipe_open_read(const char *program, const char **args, const char *log_path) {
    return pipe_open("n_spawn_pipe_open_read", program, args, log_path, 1);
}

int n_spawn_pipe_write(N_SPAWN_PIPE *sp, const void *data, size_t len) {
    __n_assert(sp, return FALSE);
    if (sp->reading) {
        n_log(LOG_ERR, "n_spawn_pipe_write: %s was started to be read from", sp->program);
        return FALSE;
    }
    if (sp->end < 0) {
        n_log(LOG_ERR, "n_spawn_pipe_write: the pipe to %s is closed", sp->program);
        return FALSE;
    }
    if (len == 0) return TRUE;
    __n_assert(data, return FALSE);

    /* SIGPIPE blocked for this thread only: a child that stopped reading
     * gives EPIPE here instead of ending the whole process */
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

    int result = TRUE;
    const char *p = static_cast<const char *>(data);
    size_t left = len;
    while (left > 0) {
        ssize_t n = write(sp->end, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            n_log(LOG_ERR, "n_spawn_pipe_write: %s stopped reading: %s", sp->program, N_ERRTEXT(err).str);
            if (err == EPIPE && !already_pending) {
                /* take the SIGPIPE this write raised before the mask is
                 * restored, or it would be delivered then */
                struct timespec no_wait = {0, 0};
                sigtimedwait(&pipe_set, NULL, &no_wait);
            }
            result = FALSE;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    pthread_sigmask(SIG_SETMASK, &old_set, NULL);
    return result;
}

size_t n_spawn_pipe_read(N_SPAWN_PIPE *sp, void *data, size_t len) {
    __n_assert(sp, return (size_t)-1);
    if (!sp->reading) {
        n_log(LOG_ERR, "n_spawn_pipe_read: %s was started to be written to", sp->program);
        return (size_t)-1;
    }
    if (len == 0) return 0;
    __n_assert(data, return (size_t)-1);
    __n_assert(sp->end >= 0, return (size_t)-1);
    char *p = static_cast<char *>(data);
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(sp->end, p + got, len - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            n_log(LOG_ERR, "n_spawn_pipe_read: reading %s failed: %s", sp->program, N_ERRTEXT(errno).str);
            return (size_t)-1;
        }
        if (n == 0) break;
        got += (size_t)n;
    }
    return got;
}

int n_spawn_pipe_close(N_SPAWN_PIPE **sp, int stop, int *exit_code) {
    if (exit_code) *exit_code = -1;
    __n_assert(sp, return FALSE);
    __n_assert(*sp, return FALSE);
    N_SPAWN_PIPE *p = *sp;
    if (stop) kill(p->child, SIGTERM);
    if (p->end >= 0) close(p->end);
    p->end = -1;

    int status = 0;
    bool waited = false;
    if (!stop) {
        pid_t r;
        while ((r = waitpid(p->child, &status, 0)) < 0 && errno == EINTR) {
        }
        waited = r == p->child;
    } else {
        for (int check = 1;; check++) {
            const pid_t r = waitpid(p->child, &status, WNOHANG);
            if (r == p->child) {
                waited = true;
                break;
            }
            if (r < 0 && errno != EINTR) break;
            if (check == N_SPAWN_PIPE_CLOSE_KILL_CHECK) kill(p->child, SIGKILL);
            sleep_msec(N_SPAWN_CHECK_MSEC);
        }
    }
    int result = FALSE;
    if (!waited) {
        n_log(LOG_ERR, "n_spawn_pipe_close: waiting for %s failed: %s", p->program, N_ERRTEXT(errno).str);
    } else if (stop) {
        n_log(LOG_NOTICE, "n_spawn_pipe_close: %s stopped", p->program);
    } else {
        result = report_status("n_spawn_pipe_close", p->program, status, exit_code);
    }
    free(p);
    *sp = NULL;
    return result;
}

pid_t system_nb(const char *command, int *infp, int *outfp) {
    __n_assert(command, return -1);
    int to_child[2] = {-1, -1};   // the child's stdin
    int from_child[2] = {-1, -1}; // the child's stdout
    if (outfp && pipe2(to_child, O_CLOEXEC) != 0) {
        n_log(LOG_ERR, "system_nb: no pipe: %s", N_ERRTEXT(errno).str);
        return -1;
    }
    if (infp && pipe2(from_child, O_CLOEXEC) != 0) {
        n_log(LOG_ERR, "system_nb: no pipe: %s", N_ERRTEXT(errno).str);
        if (outfp) {
            close(to_child[0]);
            close(to_child[1]);
        }
        return -1;
    }
    const char *argv[] = {"sh", "-c", command, NULL};
    /* the child may not use the log (a lock held by another thread at the
     * fork would never be released there): its line is prepared here and
     * written with one write(2) if the shell cannot run */
    N_LOG_SAFE_LINE failed;
    N_LOG_SAFE_BEGIN(&failed, LOG_ERR);
    n_log_safe_append(&failed, __FILE__);
    n_log_safe_append(&failed, ":");
    n_log_safe_append_long(&failed, __LINE__);
    n_log_safe_append(&failed, ": exec failed: ");

    const pid_t pid = fork();
    if (pid < 0) {
        n_log(LOG_ERR, "Couldn't fork command %s", command);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            if (fd >= 0) close(fd);
        return -1;
    }
    if (pid == 0) {
        if (outfp) dup2(to_child[0], STDIN_FILENO);
        if (infp) dup2(from_child[1], STDOUT_FILENO);
        execvp("sh", const_cast<char *const *>(argv));
        n_log_safe_append(&failed, strerrordesc_np(errno));
        n_log_safe_write(&failed, LOG_ERR);
        _exit(N_SPAWN_SYSTEM_NB_FAILED);
    }
    if (outfp) {
        close(to_child[0]);
        *outfp = to_child[1];
    }
    if (infp) {
        close(from_child[1]);
        *infp = from_child[0];
    }
    return pid;
}
