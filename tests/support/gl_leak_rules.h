/* Leak checking in test programs that open an OpenGL display under Xvfb.
 * The GL and X client libraries keep process-lifetime allocations that are
 * theirs, not ours (suppressed by library name), and Mesa keeps some from
 * driver modules it unloads again, which no suppression can name: code that
 * makes or unmakes a display runs under NoLeakCheck. Our own memory paths
 * are leak-checked by the headless tests. It defines the program's
 * suppression list, weakly, so that the several sources of one area's
 * test program may each include it. */
#ifndef VASKORO_TEST_GL_LEAK_RULES_H
#define VASKORO_TEST_GL_LEAK_RULES_H

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
    return "leak:libGL\nleak:libGLX\nleak:libGLdispatch\nleak:libX11\nleak:libxcb\nleak:libXdmcp\nleak:mesa\n"
           "leak:libLLVM\nleak:dri\nleak:libdrm\nleak:libgallium\n";
}

/* The sanitizer's record of dynamically loaded modules' thread-local blocks
 * (kept from its __tls_get_addr interceptor) misreads one of the blocks
 * the GL and driver modules use: a range beginning a few kilobytes above
 * address zero, which the leak check's tracer then reads at exit and
 * crashes on; whether it happens depends on how the program and its
 * arguments happened to be laid out. Those blocks are the GL libraries',
 * not ours (their allocations are suppressed above anyway): the record is
 * not kept, so the check at exit walks only the threads' stacks and
 * static thread-local blocks. */
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((weak)) const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

/* The leak check is off while one lives. */
struct NoLeakCheck {
#if defined(__SANITIZE_ADDRESS__)
    NoLeakCheck() { __lsan_disable(); }
    ~NoLeakCheck() { __lsan_enable(); }
#endif
};

#endif
