/* Exception contexts: an unhandled code travels from an inner handler to the
 * enclosing one, the outermost pop only frees, and threads keep their own
 * stacks. The jumps land in plain frames without destructors, as the header
 * asks. */
#include <gtest/gtest.h>

#include <thread>

#include "vaskoro/n_exceptions.h"

namespace {

/* Outer handler around an inner one; the inner catches `code` raised on the
 * innermost context and passes it on unhandled. Returns what the outer
 * handler caught (-1 when the inner pop came back instead of jumping). */
int inner_passes_code_outwards(int code) {
    volatile int caught = 0;
    push_exception();
    int outer = setjmp(__Exceptions->context);
    if (outer == 0) {
        push_exception();
        if (setjmp(__Exceptions->context) == 0) longjmp(__Exceptions->context, code);
        pop_exception(code);
        caught = -1;
    } else {
        caught = outer;
    }
    pop_exception(0);
    return caught;
}

TEST(NExceptions, InnerPopResumesAtTheEnclosingContext) {
    ASSERT_EQ(__Exceptions, nullptr);
    EXPECT_EQ(inner_passes_code_outwards(7), 7);
    EXPECT_EQ(__Exceptions, nullptr);
    EXPECT_EQ(inner_passes_code_outwards(-3), -3);
    EXPECT_EQ(__Exceptions, nullptr);
}

TEST(NExceptions, PopWithoutEnclosingContextOnlyFrees) {
    push_exception();
    ExceptionContextList *ctx = __Exceptions;
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->head, nullptr);
    pop_exception(5);  // returns: nothing to resume at
    EXPECT_EQ(__Exceptions, nullptr);
    pop_exception(0);  // nothing left: refused, harmless
    EXPECT_EQ(__Exceptions, nullptr);
}

TEST(NExceptions, HandledCodeStaysInside) {
    push_exception();
    ExceptionContextList *outer = __Exceptions;
    push_exception();
    EXPECT_EQ(__Exceptions->head, outer);
    pop_exception(0);
    EXPECT_EQ(__Exceptions, outer);
    pop_exception(0);
    EXPECT_EQ(__Exceptions, nullptr);
}

TEST(NExceptionsThreads, ContextsNeverMix) {
    push_exception();
    ExceptionContextList *mine = __Exceptions;
    ExceptionContextList *seen = reinterpret_cast<ExceptionContextList *>(1);
    ExceptionContextList *theirs = nullptr;
    int caught = 0;
    std::thread other([&] {
        seen = __Exceptions;
        push_exception();
        theirs = __Exceptions;
        pop_exception(0);
        caught = inner_passes_code_outwards(11);
    });
    other.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(caught, 11);
    EXPECT_EQ(__Exceptions, mine);
    pop_exception(0);
}

}  // namespace
