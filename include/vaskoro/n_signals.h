/* Vaskoro library: the crash handler. On a fatal signal it logs one line
 * naming the signal and its cause, then the stack trace one frame a line
 * (symbolised by the system's addr2line), and ends the process with status 1
 * without running exit handlers. It runs on an alternate stack, so a stack
 * overflow is reported too, and a watchdog ends the process if the report
 * itself hangs. */
#ifndef VASKORO_N_SIGNALS_H
#define VASKORO_N_SIGNALS_H

#include <signal.h>

/* Bytes of the alternate stack the handler runs on. */
#define N_SIGNAL_ALT_STACK_SIZE 65536
/* Frames a trace takes. */
#define N_STACK_TRACE_DEPTH 32
/* Longest the handler may spend on one line of its report before the
 * watchdog ends the process with status 1 (seconds): logging or allocating
 * in a handler deadlocks when the fault hit inside the log or malloc. */
#define N_CRASH_WATCHDOG_SEC 5
/* Longest one addr2line run may take (milliseconds); its step of the
 * watchdog allows this plus the capture's kill grace. */
#define N_CRASH_TOOL_TIMEOUT_MSEC 10000

/* Installs the handler for SIGSEGV, SIGFPE, SIGINT, SIGILL and SIGABRT on
 * an alternate stack of the calling thread; progname names the program when
 * its executable cannot be read. On failure prints the system error after
 * "sigaltstack" or "sigaction" and exits with 1. */
void set_signal_handler(const char *progname);

/* The handler: the cause line, the trace from the faulting instruction, then
 * _exit(1). */
void posix_signal_handler(int sig, siginfo_t *siginfo, void *context);

/* Logs the calling thread's stack trace at ERR, every frame. */
void posix_print_stack_trace(void);

/* Runs addr2line -f -p -e program_name addr (an argument vector, no shell)
 * and logs its answer at ERR as it stands. Returns the tool's exit code, or -1
 * when it gave no answer (nothing printed, or a failed run). */
int addr2line(const char *program_name, const void *addr);

#endif
