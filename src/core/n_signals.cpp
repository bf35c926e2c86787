/* The crash handler: a cause line from the signal and its code, the frames
 * of the faulting thread from the faulting instruction on, each placed in
 * its loaded module and symbolised by addr2line run with an argument vector
 * (never a shell: a program path may hold any character), then _exit(1).
 * It logs, allocates and forks inside a signal handler, which is only
 * tolerable because the process ends right after; a SIGALRM watchdog ends it
 * if one of those steps deadlocks instead. */
#include "vaskoro/n_signals.h"

#include <err.h>
#include <execinfo.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <string>

#include "vaskoro/n_common.h"
#include "vaskoro/n_spawn.h"
#include "vaskoro/n_str.h"

/* The signals the handler is installed for, in installation order. */
static const int CRASH_SIGNALS[] = {SIGSEGV, SIGFPE, SIGINT, SIGILL, SIGABRT};
/* Where execvp looks when PATH is unset. */
static const char *const DEFAULT_PATH = "/bin:/usr/bin";

static char __n_stack_traced_progam_name[4096] = "";
static uint8_t alternate_stack[N_SIGNAL_ALT_STACK_SIZE];

/* The cause line of a signal and its si_code; NULL for signals without one. */
static const char *cause_line(int sig, int code) {
    switch (sig) {
        case SIGSEGV: return "Caught SIGSEGV: Segmentation Fault";
        case SIGINT: return "Caught SIGINT: Interactive attention signal, (usually ctrl+c)";
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV: return "Caught SIGFPE: (integer divide by zero)";
                case FPE_INTOVF: return "Caught SIGFPE: (integer overflow)";
                case FPE_FLTDIV: return "Caught SIGFPE: (floating-point divide by zero)";
                case FPE_FLTOVF: return "Caught SIGFPE: (floating-point overflow)";
                case FPE_FLTUND: return "Caught SIGFPE: (floating-point underflow)";
                case FPE_FLTRES: return "Caught SIGFPE: (floating-point inexact result)";
                case FPE_FLTINV: return "Caught SIGFPE: (floating-point invalid operation)";
                case FPE_FLTSUB: return "Caught SIGFPE: (subscript out of range)";
                default: return "Caught SIGFPE: Arithmetic Exception";
            }
        case SIGILL:
            switch (code) {
                case ILL_ILLOPC: return "Caught SIGILL: (illegal opcode)";
                case ILL_ILLOPN: return "Caught SIGILL: (illegal operand)";
                case ILL_ILLADR: return "Caught SIGILL: (illegal addressing mode)";
                case ILL_ILLTRP: return "Caught SIGILL: (illegal trap)";
                case ILL_PRVOPC: return "Caught SIGILL: (privileged opcode)";
                case ILL_PRVREG: return "Caught SIGILL: (privileged register)";
                case ILL_COPROC: return "Caught SIGILL: (coprocessor error)";
                case ILL_BADSTK: return "Caught SIGILL: (internal stack error)";
                default: return "Caught SIGILL: Illegal Instruction";
            }
        case SIGTERM: return "Caught SIGTERM: a termination request was sent to the program";
        case SIGABRT: return "Caught SIGABRT: usually caused by an abort() or assert()";
        default: return NULL;
    }
}

static void watchdog_expired(int sig) {
    (void)sig;
    _exit(1);
}

/* (Re)arms the watchdog: the process ends with 1 unless the next step of
 * the report is done within seconds. */
static void arm_watchdog(unsigned int seconds) { alarm(seconds); }

static void install_watchdog(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = watchdog_expired;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, NULL);
    sigset_t alarm_set;
    sigemptyset(&alarm_set);
    sigaddset(&alarm_set, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_set, NULL);
    arm_watchdog(N_CRASH_WATCHDOG_SEC);
}

/* TRUE when tool is an executable file in a PATH directory: without it the
 * trace prints the commands to run later instead of starting a process per
 * frame only to learn that it is missing. */
static bool tool_on_path(const char *tool) {
    const char *dirs = getenv("PATH");
    if (!dirs) dirs = DEFAULT_PATH;
    for (const char *from = dirs;;) {
        const char *colon = strchr(from, ':');
        const int len = (int)(colon ? (size_t)(colon - from) : strlen(from));
        char candidate[4096];
        /* an empty entry is the current directory, as for execvp */
        if (len == 0)
            snprintf(candidate, sizeof(candidate), "./%s", tool);
        else
            snprintf(candidate, sizeof(candidate), "%.*s/%s", len, from, tool);
        if (access(candidate, X_OK) == 0) return true;
        if (!colon) return false;
        from = colon + 1;
    }
}

/* addr2line's answer for address in the file at path, newlines removed; ""
 * when it gave none (did not run, failed, printed nothing). */
static std::string ask_addr2line(const char *path, const char *address) {
    const char *args[] = {"LC_ALL=C", "addr2line", "-f", "-p", "-e", path, address, NULL};
    void *output = NULL;
    int exit_code = -1;
    int ok = n_spawn_capture_stdout("env", args, N_CRASH_TOOL_TIMEOUT_MSEC, 0, &output, &exit_code, NULL);
    N_STR *out = static_cast<N_STR *>(output);
    std::string answer;
    if (ok && exit_code == 0 && out && out->data) {
        for (size_t i = 0; i < out->written; i++)
            if (out->data[i] != '\n') answer += out->data[i];
    }
    free_nstr_nolog(&out);
    return answer;
}

int addr2line(const char *program_name, const void *addr) {
    __n_assert(program_name, return -1);
    char address[32];
    snprintf(address, sizeof(address), "%p", addr);
    std::string answer = ask_addr2line(program_name, address);
    if (answer.empty()) return -1;
    n_log(LOG_ERR, "%s", answer.c_str());
    return 0;
}

/* The loaded module whose loadable segment holds addr. */
struct MODULE_LOOKUP {
    uintptr_t addr;
    bool found;
    uintptr_t base;
    std::string name;
};

static int find_module(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    MODULE_LOOKUP *lookup = static_cast<MODULE_LOOKUP *>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph->p_vaddr;
        if (lookup->addr >= start && lookup->addr < start + ph->p_memsz) {
            lookup->found = true;
            lookup->base = info->dlpi_addr;
            lookup->name = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

static std::string main_program_path(void) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) return std::string(path, (size_t)n);
    return __n_stack_traced_progam_name;
}

/* One frame line: number n, address addr; a return address is looked up one
 * byte back, inside its call instruction. */
static void log_frame(int n, uintptr_t addr, bool return_address, bool tool) {
    arm_watchdog(N_CRASH_WATCHDOG_SEC);
    MODULE_LOOKUP lookup{addr, false, 0, std::string()};
    dl_iterate_phdr(find_module, &lookup);
    if (!lookup.found) {
        n_log(LOG_ERR, "#%d 0x%016lx : in no module", n, (unsigned long)addr);
        return;
    }
    const std::string path = lookup.name.empty() ? main_program_path() : lookup.name;
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const unsigned long offset = (unsigned long)(addr - lookup.base);
    const unsigned long lookup_addr = (return_address && offset) ? offset - 1 : offset;
    if (tool && !path.empty()) {
        char address[32];
        snprintf(address, sizeof(address), "0x%lx", lookup_addr);
        arm_watchdog(N_CRASH_TOOL_TIMEOUT_MSEC / 1000 + N_SPAWN_CAPTURE_KILL_GRACE_MSEC / 1000 + N_CRASH_WATCHDOG_SEC);
        std::string answer = ask_addr2line(path.c_str(), address);
        arm_watchdog(N_CRASH_WATCHDOG_SEC);
        if (!answer.empty() && answer.compare(0, 2, "??") != 0) {
            n_log(LOG_ERR, "#%d %s+0x%lx : %s", n, file.c_str(), offset, answer.c_str());
            return;
        }
    }
    n_log(LOG_ERR, "#%d %s+0x%lx : addr2line -f -p -e %s 0x%lx", n, file.c_str(), offset, file.c_str(), lookup_addr);
}

/* The calling thread's frames; from the faulting address on when it is one
 * of them (that frame looked up at its own address), else all. */
static void print_trace(uintptr_t fault) {
    void *frames[N_STACK_TRACE_DEPTH];
    const int depth = backtrace(frames, N_STACK_TRACE_DEPTH);
    int first = -1;
    for (int i = 0; fault && i < depth; i++)
        if ((uintptr_t)frames[i] == fault) {
            first = i;
            break;
        }
    const bool tool = tool_on_path("addr2line");
    if (first >= 0) {
        for (int i = first; i < depth; i++) log_frame(i - first, (uintptr_t)frames[i], i != first, tool);
    } else {
        for (int i = 0; i < depth; i++) log_frame(i, (uintptr_t)frames[i], true, tool);
    }
}

void posix_print_stack_trace(void) { print_trace(0); }

static uintptr_t faulting_address(void *context) {
    if (!context) return 0;
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    return (uintptr_t)uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

void posix_signal_handler(int sig, siginfo_t *siginfo, void *context) {
    install_watchdog();
    const char *line = cause_line(sig, siginfo ? siginfo->si_code : 0);
    if (line) n_log(LOG_ERR, "%s", line);
    print_trace(faulting_address(context));
    _exit(1);
}

void set_signal_handler(const char *progname) {
    snprintf(__n_stack_traced_progam_name, sizeof(__n_stack_traced_progam_name), "%s", progname ? progname : "");
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_sp = alternate_stack;
    ss.ss_size = sizeof(alternate_stack);
    ss.ss_flags = 0;
    if (sigaltstack(&ss, NULL) != 0) err(1, "sigaltstack");
    /* the first backtrace loads the unwinder (dlopen, malloc): done here, not
     * in a handler that may have interrupted malloc */
    void *warm[1];
    backtrace(warm, 1);
    for (int sig : CRASH_SIGNALS) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_sigaction = posix_signal_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (sigaction(sig, &sa, NULL) != 0) err(1, "sigaction");
    }
}
