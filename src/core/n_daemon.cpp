/* Daemon mode and process facts: the daemon steps in their fixed order, the
 * SIGCHLD reaper (a handler that logs only through the lock-free line), the
 * executable's path from /proc, the host name, the environment dump that
 * keeps secrets out of the log, and a path's extension. */
#include "vaskoro/n_daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "vaskoro/n_common.h"

extern char **environ;

/* Written where a host name cannot be read. */
static const char *const UNKNOWN_HOST_NAME = "Unknown_Host_Name";
/* Fragments of variable names whose values never reach the log. */
static const char *const SECRET_NAME_PARTS[] = {"PASS", "TOKEN", "SECRET", "KEY", "AUTH",
                                                "COOKIE", "CREDENTIAL", "SESSION"};
static const char *const SECRET_NAME_SUFFIX = "_PWD";
static const char *const HIDDEN = "<hidden>";

/* Forks; the parent logs its line and exits 0, the child returns. */
static void fork_and_leave_parent(bool second) {
    const pid_t pid = fork();
    if (pid < 0) {
        if (second)
            n_log(LOG_ERR, "Error: unable to double fork child: %s", N_ERRTEXT(errno).str);
        else
            n_log(LOG_ERR, "Error: unable to fork child: %s", N_ERRTEXT(errno).str);
        exit(1);
    }
    if (pid > 0) {
        n_log(LOG_NOTICE, second ? "Double fork child started successfuly !" : "Child started successfuly !");
        exit(0);
    }
}

static void close_descriptors_from_3(void) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    struct rlimit lim;
    long limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) limit = (long)lim.rlim_cur;
    for (long fd = 3; fd < limit; fd++) close((int)fd);
}

int n_daemonize_ex(int mode) {
    fork_and_leave_parent(false);
    if (!(mode & DAEMON_KEEP_LEADER)) {
        if (setsid() < 0) {
            n_log(LOG_ERR, "Error: unable to set session leader with setsid(): %s", N_ERRTEXT(errno).str);
            exit(1);
        }
        n_log(LOG_NOTICE, "Session leader set !");
    }
    if (!(mode & DAEMON_KEEP_SIGCHLD)) signal(SIGCHLD, SIG_IGN);
    if (!(mode & DAEMON_NO_REAPER)) sigchld_handler_installer();
    if (!(mode & DAEMON_SINGLE_FORK))
        fork_and_leave_parent(true);
    if (!(mode & DAEMON_KEEP_UMASK)) umask(0);
    if (!(mode & DAEMON_KEEP_CWD) && chdir("/") != 0) {
        n_log(LOG_ERR, "couldn't chdir() to '/': %s", N_ERRTEXT(errno).str);
        return FALSE;
    }
    if (!(mode & DAEMON_KEEP_FDS)) close_descriptors_from_3();
    if (!(mode & DAEMON_KEEP_STDIO)) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0) {
            n_log(LOG_ERR, "Failed to open /dev/null: %s", N_ERRTEXT(errno).str);
        } else {
            dup2(fd, STDIN_FILENO);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            if (fd > STDERR_FILENO) close(fd);
        }
    }
    return TRUE;
}

int n_daemonize(void) { return n_daemonize_ex(DAEMON_KEEP_SIGCHLD | DAEMON_NO_REAPER); }

void sigchld_handler(int sig) {
    const int saved = errno;
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
    /* the signal may land inside a log line or inside malloc: the usual log
     * would wait for a lock its own thread holds */
    N_LOG_SAFE_LINE line;
    N_LOG_SAFE_BEGIN(&line, LOG_DEBUG);
    n_log_safe_append(&line, "Signal ");
    n_log_safe_append_long(&line, sig);
    n_log_safe_write(&line, LOG_DEBUG);
    errno = saved;
}

int sigchld_handler_installer(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = sigchld_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGCHLD, &sa, NULL) == -1) {
        n_log(LOG_ERR, "sigaction error: %s", N_ERRTEXT(errno).str);
        return FALSE;
    }
    return TRUE;
}

/* The executable's path, or "" with the system error on stderr. */
static std::string own_exe_path(void) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", (int)getpid());
    char path[N_PROG_PATH_MAX];
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n < 0) {
        fprintf(stderr, "%s\n", N_ERRTEXT(errno).str);
        return std::string();
    }
    return std::string(path, (size_t)n);
}

char *get_prog_dir(void) {
    std::string path = own_exe_path();
    if (path.empty()) return NULL;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".")
                      : slash == 0               ? std::string("/")
                                                 : path.substr(0, slash);
    return strdup(dir.c_str());
}

char *get_prog_name(void) {
    std::string path = own_exe_path();
    if (path.empty()) return NULL;
    size_t slash = path.rfind('/');
    return strdup(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
}

int get_computer_name(char *computer_name, size_t len) {
    __n_assert(computer_name, return FALSE);
    __n_assert(len > 0, return FALSE);
    memset(computer_name, 0, len);
    if (gethostname(computer_name, len) != 0) {
        const int err = errno;
        memset(computer_name, 0, len);
        strncpy(computer_name, UNKNOWN_HOST_NAME, len - 1);
        n_log(LOG_ERR, "%s on gethostname !", N_ERRTEXT(err).str);
        return FALSE;
    }
    computer_name[len - 1] = 0;
    return TRUE;
}

int file_exist(const char *filename) {
    __n_assert(filename, return FALSE);
    FILE *f = fopen(filename, "re");
    if (!f) return FALSE;
    fclose(f);
    return TRUE;
}

void n_abort(const char *format, ...) {
    char message[N_ABORT_MESSAGE_MAX] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof(message), format, args);
        va_end(args);
    }
    fputs(message, stderr);
    exit(1);
}

static bool secret_name(const std::string &name) {
    std::string upper = name;
    for (char &c : upper) c = (char)((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    for (const char *part : SECRET_NAME_PARTS)
        if (upper.find(part) != std::string::npos) return true;
    const size_t suffix = strlen(SECRET_NAME_SUFFIX);
    return upper.size() >= suffix && upper.compare(upper.size() - suffix, suffix, SECRET_NAME_SUFFIX) == 0;
}

/* value with the user-info of each "scheme://userinfo@host" replaced: proxy
 * and repository URLs carry passwords there. Passwords are often written
 * unescaped, with '/', '#', '?' and the like in them, so the '@' is looked
 * for before the authority is cut: the last '@' before the next blank or the
 * next URL ends the user-info. An '@' in a path hides that path too, which
 * in a log costs less than a password shown. */
static std::string hide_url_credentials(const std::string &value) {
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t scheme_end = value.find("://", from);
        if (scheme_end == std::string::npos) break;
        size_t authority = scheme_end + 3;
        size_t region_end = std::min(value.find_first_of(" \t", authority), value.find("://", authority));
        if (region_end == std::string::npos) region_end = value.size();
        size_t at = region_end > authority ? value.rfind('@', region_end - 1) : std::string::npos;
        out.append(value, from, authority - from);
        if (at != std::string::npos && at >= authority) {
            out += HIDDEN;
            from = at;
        } else {
            from = authority;
        }
    }
    out.append(value, from, std::string::npos);
    return out;
}

void log_environment(int loglevel) {
    for (char **entry = environ; entry && *entry; entry++) {
        const char *eq = strchr(*entry, '=');
        if (!eq) {
            n_log(loglevel, "env: %s", *entry);
            continue;
        }
        std::string name(*entry, (size_t)(eq - *entry));
        if (secret_name(name)) {
            n_log(loglevel, "env: %s=%s", name.c_str(), HIDDEN);
            continue;
        }
        std::string shown = name + "=" + hide_url_credentials(eq + 1);
        n_log(loglevel, "env: %s", shown.c_str());
    }
}

char *n_get_file_extension(char *path) {
    static char empty[1] = "";
    __n_assert(path, return empty);
    const size_t len = strlen(path);
    for (size_t i = len; i-- > 1;) {
        const char c = path[i];
        if (c == '/' || c == '\\') break;
        if (c == '.') {
            const char before = path[i - 1];
            if (i + 1 < len && before != '/' && before != '\\') return path + i;
            break;
        }
    }
    return path + len;
}

void N_HIDE_STR(char *buf, ...) {
    __n_assert(buf, return);
    va_list args;
    va_start(args, buf);
    size_t n = 0;
    for (int c = va_arg(args, int); c != 0; c = va_arg(args, int)) buf[n++] = (char)c;
    va_end(args);
    buf[n] = 0;
}
