/* Shared-library modules: opening, symbol lookup, closing, and the error
 * text each thread keeps for itself. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "log_capture.h"
#include "vaskoro/n_module.h"

namespace {

/* A library every Debian system has, found by the loader's own search. */
const char *const kLibm = "libm.so.6";

// A search backwards from position 0 can only match at the start, so this does not scan the whole
// string.
bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

TEST(NModule, MissingLibraryAndSymbolThenASuccessfulLookup) {
    const char *missing = "/nonexistent/libvaskoro_nothing.so";
    EXPECT_EQ(n_module_open(missing), nullptr);
    // The loader's own reason follows the prefix and may vary between systems, so only the fixed
    // part is compared.
    EXPECT_TRUE(starts_with(n_module_error(), std::string("cannot open ") + missing + ": "))
        << n_module_error();

    N_MODULE *m = n_module_open(kLibm);
    ASSERT_NE(m, nullptr) << n_module_error();
    // A successful open clears the text that the failed one left behind.
    EXPECT_STREQ(n_module_error(), "");
    EXPECT_EQ(n_module_symbol(m, "vaskoro_no_such_symbol"), nullptr);
    EXPECT_TRUE(starts_with(n_module_error(), "no symbol vaskoro_no_such_symbol: ")) << n_module_error();

    using CosFn = double (*)(double);
    // The lookup gives an untyped address, so the cast must match the real signature of cos. The
    // function may be called only while the module is open.
    CosFn f = reinterpret_cast<CosFn>(n_module_symbol(m, "cos"));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(n_module_error(), "");
    EXPECT_DOUBLE_EQ(f(0.0), 1.0);

    EXPECT_EQ(n_module_close(&m), 1);
    EXPECT_EQ(m, nullptr);
    // The first close set m to null, so a second close has nothing to do and still reports
    // success.
    EXPECT_EQ(n_module_close(&m), 1);
    EXPECT_EQ(n_module_close(nullptr), 1);
    EXPECT_STREQ(n_module_extension(), ".so");
}

TEST(NModule, NullArgumentsAreRefused) {
    LogCapture log;
    EXPECT_EQ(n_module_open(nullptr), nullptr);
    EXPECT_EQ(n_module_symbol(nullptr, "cos"), nullptr);
    // A module whose handle is null must be refused like a null module.
    N_MODULE empty{nullptr};
    EXPECT_EQ(n_module_symbol(&empty, "cos"), nullptr);
    N_MODULE *m = n_module_open(kLibm);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(n_module_symbol(m, nullptr), nullptr);
    EXPECT_TRUE(log.contains("assert at line"));
    n_module_close(&m);
}

TEST(NModuleThreads, AnotherThreadsFailureNeverShowsHere) {
    N_MODULE *m = n_module_open(kLibm);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(n_module_symbol(m, "mine_missing"), nullptr);
    // Copied into a string, so the later comparison does not depend on what the error text becomes
    // meanwhile.
    std::string mine = n_module_error();
    std::string theirs_before, theirs_after;
    std::thread other([&] {
        theirs_before = n_module_error();
        n_module_open("/nonexistent/other_thread.so");
        theirs_after = n_module_error();
    });
    // The lambda writes the two strings by reference, so they may be read only after the join.
    other.join();
    // The failure above happened in the main thread, and a new thread must start with no error of
    // its own.
    EXPECT_EQ(theirs_before, "");
    EXPECT_TRUE(starts_with(theirs_after, "cannot open /nonexistent/other_thread.so: "));
    EXPECT_EQ(n_module_error(), mine);
    EXPECT_TRUE(starts_with(mine, "no symbol mine_missing: "));
    n_module_close(&m);
}

}  // namespace
