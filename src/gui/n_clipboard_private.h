/* Test seams of the X11 clipboard service: its clock (INCR slots go stale
 * after 5 s of silence), its chunk size the count of outgoing INCR
 * transfers and of the requests answered. Not public API. */
#ifndef VASKORO_CLIPBOARD_PRIVATE_H
#define VASKORO_CLIPBOARD_PRIVATE_H

#include <stddef.h>

/* Seconds on a monotonic clock unless a test sets another; NULL restores. */
typedef double (*N_CLIPBOARD_CLOCK_FN)(void);
void n_clipboard_set_clock(N_CLIPBOARD_CLOCK_FN fn);
/* Bytes per INCR chunk (and the largest block sent in one property). */
size_t n_clipboard_chunk_size(void);
/* Outgoing INCR transfers holding a slot now. */
int n_clipboard_incr_active(void);
/* Selection requests the serving thread has answered since the process
 * started, for a test to wait on instead of guessing how long one takes. */
unsigned long n_clipboard_requests_answered(void);

#endif
