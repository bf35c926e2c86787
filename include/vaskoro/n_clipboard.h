/* Vaskoro library: the process-wide X11 clipboard service. The process can
 * own CLIPBOARD (index 0) and PRIMARY (index 1) with a text or with one
 * block of typed data under a target name; a serving thread answers other
 * programs' requests (large blocks by INCR), and reads ask the owner, this
 * process or another, through a private connection. Without an X display
 * the service stays off and every call fails softly. Started by the first
 * call that needs it; stopped by n_clipboard_destroy or at program exit. */
#ifndef VASKORO_N_CLIPBOARD_H
#define VASKORO_N_CLIPBOARD_H

#include <stddef.h>

/* Largest block the service accepts or receives (64 MiB). */
#define N_CLIPBOARD_MAX_SIZE ((size_t)67108864)

/* Starts the service: 0 when running (or already running), -1 when there is
 * no display or the serving thread cannot start. */
int n_clipboard_init(void);
/* 1 when the service runs (starting it first when needed), else 0. */
int n_clipboard_available(void);
/* Owns selection `which` with a copy of `text`; NULL or "" releases it.
 * 0, or -1 for a bad `which` or no service. */
int n_clipboard_set(int which, const char *text);
/* Owns the selection with a copy of `size` bytes offered under the target
 * name `target`; NULL data or size 0 releases it. -1 for a bad `which`, a
 * size above N_CLIPBOARD_MAX_SIZE, an empty target with data, no service
 * or no memory. */
int n_clipboard_set_data(int which, const char *target, const unsigned char *data, size_t size);
/* The selection's text as a new terminated string (the caller frees it),
 * or NULL (nothing owned, no answer within 2 s, no service). */
char *n_clipboard_get(int which);
/* The content for the first of `targets` (in the caller's order of
 * preference) that the owner offers: a new block with one extra NUL byte,
 * its size in *size, the index of the chosen name in *got (-1 when none;
 * got may be NULL). NULL for NULL size or targets, n_targets < 1, or when
 * nothing matches. */
unsigned char *n_clipboard_get_data(int which, const char **targets, int n_targets, size_t *size, int *got);
/* Stops the service and frees everything; a later call starts it again. */
void n_clipboard_destroy(void);

#endif
