/* Vaskoro library: per-thread exception contexts. A handler pushes a context
 * and records its resume point in it with setjmp; an error code raised with
 * longjmp on the innermost context resumes there; a handler that does not
 * handle its code passes it outwards with pop_exception.
 *
 * The jumps are longjmp: a jump that crosses a C++ frame with destructors
 * skips them (and a jump into a frame that has returned is undefined). Use
 * contexts only across plain C-style frames; the library itself never raises
 * across frames of its own. Locals changed between setjmp and the jump must be
 * volatile to keep their value. */
#ifndef VASKORO_N_EXCEPTIONS_H
#define VASKORO_N_EXCEPTIONS_H

#include <setjmp.h>

/* One context: the resume point and the enclosing context. */
typedef struct ExceptionContextList {
    jmp_buf context;                   /* the resume point, set by the handler */
    struct ExceptionContextList *head; /* the enclosing context, or NULL */
} ExceptionContextList;

/* This thread's innermost context, NULL when none. Threads never see each
 * other's contexts. */
extern thread_local ExceptionContextList *__Exceptions;

/* Pushes a new context as this thread's innermost one; the caller then
 * records its resume point with setjmp(__Exceptions->context). When memory
 * runs out it logs "Cannot even add a new exception context !!" and pushes
 * nothing (__Exceptions is unchanged: check it before the setjmp). */
void push_exception(void);
/* Removes and frees this thread's innermost context. When ex is not 0 and an
 * enclosing context remains, resumes there with ex (longjmp; it does not
 * return), passing an unhandled code outwards; otherwise it returns. With no
 * context at all: DEBUG assertion line, nothing happens. */
void pop_exception(int ex);

#endif
