/* Vaskoro library: running other programs. Capture a program's output with a
 * time-out and a cap, run and wait (with a cancel flag), start detached, talk
 * to a child through one pipe, or start a shell command without waiting.
 * Programs are found on PATH; an argument vector is the program name, at most
 * N_SPAWN_MAX_ARGS caller arguments and a NULL, handed to the program as they
 * are: only n_shell_capture, n_popen and system_nb go through a shell, and
 * they must never be given text from outside. A child that cannot run its
 * program ends with N_SPAWN_NOT_STARTED, reported as "could not be found or
 * started". */
#ifndef VASKORO_N_SPAWN_H
#define VASKORO_N_SPAWN_H

#include <stddef.h>
#include <sys/types.h>

/* Most caller arguments in one argument vector. */
#define N_SPAWN_MAX_ARGS 62
/* Exit code of a child whose program could not be run. */
#define N_SPAWN_NOT_STARTED 127
/* Exit code of a system_nb child whose shell could not be run. */
#define N_SPAWN_SYSTEM_NB_FAILED 42
/* Read size and first room of a capture (bytes). */
#define N_SPAWN_CAPTURE_CHUNK 8192
/* How long a capture waits for output at a time (milliseconds); once the
 * child has ended, a pipe silent this long is only held open by something
 * the child left running, and the capture stops reading. */
#define N_SPAWN_CAPTURE_POLL_MSEC 100
/* Between SIGTERM at a capture's time-out and SIGKILL (milliseconds). */
#define N_SPAWN_CAPTURE_KILL_GRACE_MSEC 2000
/* Pause between exit checks once a capture's output has ended (ms). */
#define N_SPAWN_CAPTURE_IDLE_MSEC 20
/* Period of the exit checks of a cancelled wait or a stopped pipe (ms). */
#define N_SPAWN_CHECK_MSEC 100
/* Check (counted from the first after the request) that sends SIGKILL. */
#define N_SPAWN_WAIT_CANCEL_KILL_CHECK 21
#define N_SPAWN_PIPE_CLOSE_KILL_CHECK 20
/* Largest line buffer of n_popen. */
#define N_POPEN_MAX_BUF 65536

/* Capture flags. */
#define CAPTURE_TIMED_OUT 1 /* the child was stopped at its time-out */
#define CAPTURE_TRUNCATED 2 /* output was dropped: beyond max_output, beyond the memory at hand, or still
                              * streaming from something the child left running when the capture ended */

/* A child reached through one pipe. */
typedef struct N_SPAWN_PIPE {
    int end;           /* the caller's pipe descriptor; -1 once closed */
    pid_t child;
    int reading;       /* 1: the caller reads the child's output; 0: writes its input */
    char program[256]; /* the program name, for messages */
} N_SPAWN_PIPE;

/* Runs program with args (NULL-terminated, may be NULL) in a process group of
 * its own, stdin on "/dev/null", stdout and stderr captured. timeout_ms > 0
 * stops the group at the deadline (SIGTERM, then SIGKILL after
 * N_SPAWN_CAPTURE_KILL_GRACE_MSEC); max_output > 0 keeps only that many bytes
 * (the rest is read and dropped, so the child never blocks). Everything else
 * the child wrote is kept; any byte dropped sets CAPTURE_TRUNCATED. Sets
 * *exit_code (-1 unless it exited by itself), *flags and *nstr_output (an
 * N_STR * the caller frees), each only when given. TRUE only when the child
 * exited by itself with 0; every failure is logged. */
int n_spawn_capture(const char *program, const char **args, int timeout_ms, size_t max_output, void **nstr_output,
                    int *exit_code, int *flags);
/* n_spawn_capture with the child's stderr on "/dev/null": for tools whose
 * warnings would spoil an answer read from their output. */
int n_spawn_capture_stdout(const char *program, const char **args, int timeout_ms, size_t max_output,
                           void **nstr_output, int *exit_code, int *flags);
/* n_spawn_capture of "/bin/sh" "-c" command. Never give it outside text. */
int n_shell_capture(const char *command, int timeout_ms, size_t max_output, void **nstr_output, int *exit_code,
                    int *flags);

/* Runs cmd through popen (a shell: never outside text) and gathers its output
 * read in pieces of read_buf_size bytes, each without one trailing newline,
 * so lines follow each other without separators. TRUE with *ret = the exit
 * code and *nstr_output an N_STR * the caller frees (each when given); FALSE,
 * logged, for a buffer size below 2 or above N_POPEN_MAX_BUF, or a failed
 * popen / pclose. */
int n_popen(char *cmd, size_t read_buf_size, void **nstr_output, int *ret);

/* Runs program and waits for it. TRUE when it exited with 0; *exit_code gets
 * its exit code (-1 when it did not exit by itself). Failures are logged. */
int n_spawn_wait(const char *program, const char **args, int *exit_code);
/* n_spawn_wait checking every N_SPAWN_CHECK_MSEC; once *cancel (read afresh
 * at every check) is non-zero, SIGTERM at the first check and SIGKILL at the
 * N_SPAWN_WAIT_CANCEL_KILL_CHECK-th: FALSE with the notice "stopped". A NULL
 * cancel waits without checks. */
int n_spawn_wait_cancel(const char *program, const char **args, int *exit_code, volatile const int *cancel);

/* Starts program in a new session through a middle process that exits at
 * once, so it is nobody's child here. TRUE when the middle process exited
 * cleanly (the program itself may still fail, unseen); FALSE, logged,
 * otherwise. */
int n_spawn_detached(const char *program, const char **args);
/* n_spawn_detached of "xdg-open" with path as its only argument. */
int n_open_with_default(const char *path);

/* A child whose stdin is the returned pipe (stdout and stderr to log_path,
 * created or truncated 0644, when given and writable). NULL, logged, on
 * failure. Close it with n_spawn_pipe_close. */
N_SPAWN_PIPE *n_spawn_pipe_open(const char *program, const char **args, const char *log_path);
/* A child whose stdout is the returned pipe (stdin "/dev/null", stderr to
 * log_path when given). */
N_SPAWN_PIPE *n_spawn_pipe_open_read(const char *program, const char **args, const char *log_path);
/* Reads until len bytes or the end of the child's output; the count (0 at
 * the end), or (size_t)-1, logged, on error or for a pipe opened to write. */
size_t n_spawn_pipe_read(N_SPAWN_PIPE *sp, void *data, size_t len);
/* Writes all len bytes to the child's input. TRUE (also for len 0); FALSE,
 * logged, for a pipe opened to read, a closed pipe, NULL data, or a child
 * that stopped reading. SIGPIPE never reaches the process. */
int n_spawn_pipe_write(N_SPAWN_PIPE *sp, const void *data, size_t len);
/* Closes the pipe and waits for the child; with stop, SIGTERM first and
 * SIGKILL at the N_SPAWN_PIPE_CLOSE_KILL_CHECK-th check (then FALSE with the
 * notice "stopped"). TRUE when the child exited with 0; *exit_code as in
 * n_spawn_wait. The record is freed and *sp set to NULL in every case. */
int n_spawn_pipe_close(N_SPAWN_PIPE **sp, int stop, int *exit_code);

/* Starts "sh" "-c" command without waiting (a shell: never outside text).
 * With outfp, *outfp receives a descriptor writing to the child's stdin; with
 * infp, *infp one reading its stdout (the caller closes them and reaps the
 * child). The child's pid, or -1 (logged). */
pid_t system_nb(const char *command, int *infp, int *outfp);

#endif
