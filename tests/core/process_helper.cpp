/* A helper program for the daemon and crash-handler tests, which act on a
 * whole process: run in a child by test_n_daemon and test_n_signals.
 *   daemon REPORT     becomes a daemon and writes what it then is to REPORT
 *   crash KIND        installs the crash handler, then faults: fpe, segv,
 *                     recursion, abort, nomodule, locked (another thread holds
 *                     the log's stream), trace (prints a trace, exits 0)
 * The faulting functions are kept out of line and out of the sanitizers'
 * checks, so the trap itself happens there and addr2line can name them. */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "vaskoro/n_daemon.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_signals.h"

#define FAULTING extern "C" __attribute__((noinline, no_sanitize("address,undefined")))

static volatile int divisor = 0;
static int *volatile nowhere = NULL;
static volatile int depth_sink = 0;

FAULTING int crash_divide(int value) { return value / divisor; }

FAULTING void crash_null_write(void) { *nowhere = 1; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"  // endless on purpose: a stack overflow
FAULTING int crash_recurse(int n) {
    volatile char frame[256];
    frame[0] = (char)n;
    int r = crash_recurse(n + 1) + frame[0];
    depth_sink = r;
    return r;
}
#pragma GCC diagnostic pop

FAULTING void crash_in_anonymous_page(void) {
    unsigned char *page = static_cast<unsigned char *>(
        mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (page == MAP_FAILED) exit(3);
    page[0] = 0x0f;  // ud2: an undefined instruction, trapping at once
    page[1] = 0x0b;
    if (mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) exit(3);
    reinterpret_cast<void (*)(void)>(page)();
}

extern "C" __attribute__((noinline)) void trace_here(void) { posix_print_stack_trace(); }

static sem_t holding;

static void *hold_log_stream(void *) {
    FILE *stream = get_log_file();
    flockfile(stream ? stream : stderr);
    sem_post(&holding);
    for (;;) pause();
    return NULL;
}

static int crash(const char *kind) {
    set_log_level(LOG_ERR);
    set_signal_handler("vaskoro_process_helper");
    const std::string k = kind;
    if (k == "fpe") return crash_divide(7);
    if (k == "segv") crash_null_write();
    if (k == "recursion") return crash_recurse(0);
    if (k == "abort") abort();
    if (k == "nomodule") crash_in_anonymous_page();
    if (k == "trace") {
        trace_here();
        return 0;
    }
    if (k == "locked") {
        sem_init(&holding, 0, 0);
        pthread_t holder;
        pthread_create(&holder, NULL, hold_log_stream, NULL);
        while (sem_wait(&holding) != 0) {
        }
        return crash_divide(1);
    }
    return 2;
}

static void old_sigchld(int) {}

/* Descriptors from 3 up that are open, except the listing's own. */
static std::string open_from_3(void) {
    std::string list;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return "?";
    while (struct dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd < 3 || fd == dirfd(d)) continue;
        list += std::string(list.empty() ? "" : ",") + e->d_name;
    }
    closedir(d);
    return list;
}

static std::string fd_target(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    return n < 0 ? std::string("closed") : std::string(target, (size_t)n);
}

static int daemon_mode(const char *report) {
    const pid_t helper = getpid();
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = old_sigchld;
    sigaction(SIGCHLD, &sa, NULL);
    umask(022);
    /* descriptors the daemon must not keep, inherited ones aside */
    open("/dev/null", O_RDONLY);
    open("/dev/null", O_RDONLY);

    if (!n_daemonize()) return 4;

    struct sigaction now;
    sigaction(SIGCHLD, NULL, &now);
    const mode_t mask = umask(0);
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof(cwd))) strcpy(cwd, "?");
    char *name = get_prog_name();
    std::string text;
    text += "helper_pid=" + std::to_string(helper) + "\n";
    text += "ppid=" + std::to_string(getppid()) + "\n";
    text += "session_leader=" + std::to_string(getsid(0) == getpid()) + "\n";
    text += std::string("cwd=") + cwd + "\n";
    text += "umask=" + std::to_string(mask) + "\n";
    for (int fd = 0; fd < 3; fd++) text += "fd" + std::to_string(fd) + "=" + fd_target(fd) + "\n";
    text += "open_from_3=" + open_from_3() + "\n";
    text += "sigchld_kept=" + std::to_string(now.sa_handler == old_sigchld) + "\n";
    text += std::string("prog_name=") + (name ? name : "NULL") + "\n";
    free(name);
    return n_file_write_atomic(report, reinterpret_cast<const unsigned char *>(text.data()), text.size(), 0600) ? 0 : 5;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "daemon") == 0) return daemon_mode(argv[2]);
    if (argc == 3 && strcmp(argv[1], "crash") == 0) return crash(argv[2]);
    fprintf(stderr, "usage: %s daemon REPORT | crash KIND\n", argv[0]);
    return 2;
}
