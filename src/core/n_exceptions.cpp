/* Per-thread exception contexts: a linked stack of jump buffers, innermost
 * first, that a handler pops and, with an unhandled code, jumps out of. */
#include "vaskoro/n_exceptions.h"

#include <cstdlib>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

thread_local ExceptionContextList *__Exceptions = NULL;

void push_exception(void) {
    ExceptionContextList *ctx = static_cast<ExceptionContextList *>(calloc(1, sizeof(ExceptionContextList)));
    if (!ctx) {
        n_log(LOG_ERR, "Cannot even add a new exception context !!");
        return;
    }
    ctx->head = __Exceptions;
    __Exceptions = ctx;
}

void pop_exception(int ex) {
    __n_assert(__Exceptions, return);
    ExceptionContextList *inner = __Exceptions;
    __Exceptions = inner->head;
    free(inner);
    if (ex != 0 && __Exceptions) longjmp(__Exceptions->context, ex);
}
