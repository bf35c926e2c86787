/* Vaskoro library: turning the own process into a daemon (each step can be
 * skipped by a mode bit), reaping exited children from a SIGCHLD handler,
 * and small facts about the running process: its directory and file name,
 * the host name, an environment dump with secrets hidden, a fatal exit with
 * a message, a path's extension. */
#ifndef VASKORO_N_DAEMON_H
#define VASKORO_N_DAEMON_H

#include <stddef.h>

/* Daemon mode bits: each keeps what its step would change. */
#define DAEMON_KEEP_FDS 2      /* descriptors from 3 up stay open */
#define DAEMON_KEEP_STDIO 4    /* stdin, stdout, stderr not moved to "/dev/null" */
#define DAEMON_SINGLE_FORK 8   /* no second fork */
#define DAEMON_KEEP_LEADER 16  /* no setsid */
#define DAEMON_KEEP_UMASK 32   /* file mode mask not cleared */
#define DAEMON_KEEP_CWD 64     /* no chdir to "/" */
#define DAEMON_KEEP_SIGCHLD 128 /* SIGCHLD not ignored */
#define DAEMON_NO_REAPER 256   /* no SIGCHLD reaper installed */

/* Buffer of get_prog_dir / get_prog_name's link read. */
#define N_PROG_PATH_MAX 4096
/* Buffer n_abort formats its message into. */
#define N_ABORT_MESSAGE_MAX 1024

/* Becomes a daemon: fork (the parent exits 0), setsid, SIGCHLD ignored, the
 * reaper installed, fork again (the parent exits 0), umask 0, chdir "/",
 * descriptors from 3 up closed, the standard three on "/dev/null", each step
 * skipped by its bit in mode. Returns in the daemon only: TRUE, or FALSE when
 * chdir failed (logged; the later steps are not done). A failed fork or
 * setsid ends the process with 1. */
int n_daemonize_ex(int mode);
/* n_daemonize_ex(DAEMON_KEEP_SIGCHLD | DAEMON_NO_REAPER). */
int n_daemonize(void);

/* Reaps every exited child without blocking, keeping errno; writes the
 * DEBUG line "Signal %d" without locks or allocation. */
void sigchld_handler(int sig);
/* Installs sigchld_handler for SIGCHLD (interrupted calls restart). TRUE;
 * FALSE, logged, on failure. Capture and wait functions of n_spawn.h then
 * report a failed wait for children it reaped first. */
int sigchld_handler_installer(void);

/* The directory / file name of the running executable, as new strings the
 * caller frees; NULL (the system error written to stderr) on failure. */
char *get_prog_dir(void);
char *get_prog_name(void);

/* Writes the host name into computer_name (len bytes, cleared first). TRUE;
 * FALSE for a NULL buffer or len 0, or when the host name cannot be read (or
 * does not fit): the buffer then holds "Unknown_Host_Name" cut to len - 1
 * characters, and the failure is logged. */
int get_computer_name(char *computer_name, size_t len);

/* TRUE when filename opens for reading. */
int file_exist(const char *filename);

/* Writes the formatted message (cut to N_ABORT_MESSAGE_MAX - 1 bytes) to
 * stderr and exits with 1. */
void n_abort(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

/* Logs each environment entry as "env: %s" at loglevel. Values of names that
 * look secret (containing PASS, TOKEN, SECRET, KEY, AUTH, COOKIE, CREDENTIAL
 * or SESSION, or ending in "_PWD", any case) read "NAME=<hidden>", and the
 * user-info of every "scheme://user:pass@host" in a value reads "<hidden>". */
void log_environment(int loglevel);

/* A pointer into path at its extension with the dot (".gz" of "a/b.tar.gz"),
 * or at its terminating NUL when it has none (a leading dot of a file name
 * and a trailing dot are not extensions). NULL path: "" (logged at DEBUG). */
char *n_get_file_extension(char *path);

/* Copies its int arguments as characters into buf up to an argument 0, then
 * ends buf with a NUL: a text kept out of the binary's plain strings. */
void N_HIDE_STR(char *buf, ...);

#endif
