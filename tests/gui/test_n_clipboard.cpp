/* The X11 clipboard service against real X clients under a private Xvfb:
 * xclip (written by others) reads what the service owns and offers what
 * the service reads, large texts by INCR both ways; Xlib requestors of the
 * test's own check reply types, the INCR slot limit with an injected clock,
 * a silent owner and a requestor that leaves before its reply. */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <vector>

#include "clipboard_fixture.h"
#include "vaskoro/n_log.h"
#include "net_fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace clip_test;

namespace {

std::atomic<double> g_clock{1000.0};
double test_clock() { return g_clock.load(); }

TEST(ClipboardNoDisplay, EveryCallFailsSoftly) {
    unsetenv("DISPLAY");
    EXPECT_EQ(n_clipboard_init(), -1);
    EXPECT_EQ(n_clipboard_available(), 0);
    EXPECT_EQ(n_clipboard_set(0, "x"), -1);
    EXPECT_EQ(n_clipboard_set_data(1, "a/b", (const unsigned char *)"x", 1), -1);
    EXPECT_EQ(n_clipboard_get(0), nullptr);
    size_t size = 7;
    int got = 5;
    const char *names[] = {"UTF8_STRING"};
    EXPECT_EQ(n_clipboard_get_data(0, names, 1, &size, &got), nullptr);
    EXPECT_EQ(got, -1);
    n_clipboard_destroy();
}

/* When the X server goes away, Xlib ends the process from the serving
 * thread with exit(1); the service's exit handler must let that exit finish
 * instead of aborting on a thread that would wait for itself. */
TEST(ClipboardServerGone, ThePluggedOutDisplayEndsTheProcessWithXlibsExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
#if defined(__SANITIZE_ADDRESS__)
            __lsan_disable(); /* the dead connection's buffers are left to the exit */
#endif
            auto *x = new XvfbServer();
            if (!x->ok() || n_clipboard_init() != 0) _exit(3);
            delete x; /* the server goes away under the serving thread */
            for (int i = 0; i < 1000; i++) usleep(10000);
            _exit(4);
        },
        ::testing::ExitedWithCode(1), "");
}

/* A client whose X server goes away: the clipboard's serving thread and the
 * program's own thread both sit on connections to it (the client draws
 * and reads its events while the service answers other programs). Only
 * one of them ends the process, once, with a line saying why: two ran the
 * exit handlers at once and freed the same memory twice. The child is a
 * process of its own; its end is waited for, and what it wrote read. */
TEST(ClipboardServerGone, AClientWhoseDisplayGoesAwayEndsOnceWithALine) {
    auto *x = new XvfbServer();
    ASSERT_TRUE(x->ok());
    int ready[2], err[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(err[0]);
        dup2(err[1], 2);
        set_log_level(LOG_ERR);
        if (n_clipboard_set(0, "owned by the client") != 0) _exit(3);
        Display *own = XOpenDisplay(nullptr);
        if (!own) _exit(4);
        XSelectInput(own, DefaultRootWindow(own), PropertyChangeMask);
        if (write(ready[1], "r", 1) != 1) _exit(5);
        /* the program's thread reads its events until the server goes */
        for (;;) {
            XEvent ev;
            XNextEvent(own, &ev);
        }
    }
    close(ready[1]);
    close(err[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child never owned the clipboard";
    close(ready[0]);
    delete x; /* the X server goes away under both threads */
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, (size_t)n);
    close(err[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ":\n"
                                   << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    const std::string line = "went away: the program ends";
    const size_t at = said.find(line);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(line, at == std::string::npos ? 0 : at + 1), std::string::npos) << "said twice:\n" << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    EXPECT_EQ(said.find("double free"), std::string::npos) << said;
}

TEST_F(ClipboardTest, TextOnBothSelectionsIsReadByXclip) {
    if (!have_xclip()) GTEST_SKIP() << "xclip (scripts/install-deps) is not installed";
    ASSERT_EQ(n_clipboard_set(0, "copied text"), 0);
    ASSERT_EQ(n_clipboard_set(1, "selected \xC3\xA9"), 0);
    EXPECT_EQ(run("timeout 60 xclip -o -selection clipboard"), "copied text");
    EXPECT_EQ(run("timeout 60 xclip -o -selection primary"), "selected \xC3\xA9");
    ASSERT_EQ(n_clipboard_set(0, ""), 0) << "an empty text releases it";
    EXPECT_EQ(run("timeout 60 xclip -o -selection clipboard 2>/dev/null"), "");
}

TEST_F(ClipboardTest, TargetsListsSixAtomsForTextAndTwoForTypedData) {
    if (!have_xclip()) GTEST_SKIP() << "xclip (scripts/install-deps) is not installed";
    ASSERT_EQ(n_clipboard_set(0, "t"), 0);
    std::string t = run("timeout 60 xclip -o -selection clipboard -t TARGETS");
    EXPECT_EQ(t, "TARGETS\nUTF8_STRING\nSTRING\nTEXT\ntext/plain\ntext/plain;charset=utf-8\n");
    const unsigned char blob[] = {1, 2, 3};
    ASSERT_EQ(n_clipboard_set_data(0, "application/x-vaskoro-item", blob, sizeof(blob)), 0);
    EXPECT_EQ(run("timeout 60 xclip -o -selection clipboard -t TARGETS"), "TARGETS\napplication/x-vaskoro-item\n");
}

/* Another program asking the moment a copy returns finds it: X orders
 * requests per connection only, so the ownership must be in place at the
 * server before the copy returns, not merely sent. */
TEST_F(ClipboardTest, AnotherProgramAskingRightAfterACopyFindsIt) {
    ASSERT_EQ(n_clipboard_init(), 0);
    Requestor r;
    ASSERT_NE(r.d, nullptr);
    int missed = 0;
    for (int i = 0; i < 200; i++) {
        /* an X server fallen idle is woken by both requests at once, which
         * is when it may take the later one first */
        usleep(5000);
        ASSERT_EQ(n_clipboard_set(0, ""), 0);
        ASSERT_EQ(n_clipboard_set(0, "fresh"), 0);
        Atom prop, type;
        ASSERT_TRUE(r.ask("CLIPBOARD", "UTF8_STRING", &prop, &type));
        if (prop == (Atom)None) missed++;
        else XDeleteProperty(r.d, r.w, prop);
    }
    EXPECT_EQ(missed, 0) << "copies not yet owned when another program asked";
}

TEST_F(ClipboardTest, TypedDataOfOneChunkGoesWholeAndOneByteMoreByIncr) {
    if (!have_xclip()) GTEST_SKIP() << "xclip (scripts/install-deps) is not installed";
    ASSERT_EQ(n_clipboard_init(), 0);
    size_t chunk = n_clipboard_chunk_size();
    EXPECT_EQ(chunk, 262144u) << "what Xvfb's request size gives";
    Requestor r;
    ASSERT_NE(r.d, nullptr);
    for (size_t size : {chunk, chunk + 1}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; i++) data[i] = (char)(i * 7 + i / 251);
        ASSERT_EQ(n_clipboard_set_data(0, "application/x-vaskoro-blob", (const unsigned char *)data.data(), size), 0);
        Atom prop, type;
        ASSERT_TRUE(r.ask("CLIPBOARD", "application/x-vaskoro-blob", &prop, &type));
        ASSERT_NE(prop, (Atom)None);
        EXPECT_EQ(type, size == chunk ? r.atom("application/x-vaskoro-blob") : r.atom("INCR")) << size;
        XDeleteProperty(r.d, r.w, prop);
        XFlush(r.d);
        std::string back = run("timeout 60 xclip -o -selection clipboard -t application/x-vaskoro-blob");
        EXPECT_EQ(back.size(), size);
        EXPECT_TRUE(back == data) << "read back whole";
    }
}

TEST_F(ClipboardTest, A4MiBTextOfferedByXclipComesBackWhole) {
    if (!have_xclip()) GTEST_SKIP() << "xclip (scripts/install-deps) is not installed";
    std::string text;
    text.reserve(4 << 20);
    for (size_t i = 0; text.size() < (4u << 20); i++) text += "line " + std::to_string(i) + " of a long paste\n";
    text.resize(4 << 20);
    ASSERT_EQ(n_clipboard_init(), 0);
    ASSERT_NO_FATAL_FAILURE(xclip_offer("clipboard", text));
    char *got = n_clipboard_get(0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(strlen(got), text.size());
    EXPECT_TRUE(text == got);
    free(got);
}

TEST_F(ClipboardTest, TypedReadPicksTheFirstOfferedName) {
    if (!have_xclip()) GTEST_SKIP() << "xclip (scripts/install-deps) is not installed";
    ASSERT_EQ(n_clipboard_init(), 0);
    ASSERT_NO_FATAL_FAILURE(xclip_offer("clipboard", "offered text"));
    const char *names[] = {"image/png", "UTF8_STRING"};
    size_t size = 0;
    int got = -1;
    unsigned char *data = n_clipboard_get_data(0, names, 2, &size, &got);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(std::string((char *)data, size), "offered text");
    EXPECT_EQ(data[size], 0);
    free(data);
}

TEST_F(ClipboardTest, SilentOwnerGivesNullInsteadOfHanging) {
    ASSERT_EQ(n_clipboard_init(), 0);
    Requestor silent;
    XSetSelectionOwner(silent.d, silent.atom("CLIPBOARD"), silent.w, CurrentTime);
    XSync(silent.d, False);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(n_clipboard_get(0), nullptr);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    /* its answer wait is 2 s; slack for a loaded machine, far below a hang */
    EXPECT_LT(took, 2.0 + k_late_sec);
}

TEST_F(ClipboardTest, OversizedTypedDataIsRefused) {
    const unsigned char one = 1;
    EXPECT_EQ(n_clipboard_set_data(0, "a/b", &one, N_CLIPBOARD_MAX_SIZE + 1), -1);
    EXPECT_EQ(n_clipboard_set_data(0, "", &one, 1), -1);
    EXPECT_EQ(n_clipboard_set(2, "x"), -1);
}

TEST_F(ClipboardTest, AFifthIncrIsRefusedUntilASlotGoesStale) {
    g_clock.store(1000.0); /* a repeated run starts where the first did */
    n_clipboard_set_clock(test_clock);
    ASSERT_EQ(n_clipboard_init(), 0);
    std::string big(n_clipboard_chunk_size() + 100, 'z');
    ASSERT_EQ(n_clipboard_set_data(1, "application/x-vaskoro-big", (const unsigned char *)big.data(), big.size()), 0);
    std::vector<Requestor> rs(6);
    for (int i = 0; i < 4; i++) {
        Atom prop, type;
        ASSERT_TRUE(rs[i].ask("PRIMARY", "application/x-vaskoro-big", &prop, &type));
        EXPECT_EQ(type, rs[i].atom("INCR")) << i;
    }
    EXPECT_EQ(n_clipboard_incr_active(), 4);
    g_clock.store(1004.0);
    Atom prop, type;
    ASSERT_TRUE(rs[4].ask("PRIMARY", "application/x-vaskoro-big", &prop, &type));
    EXPECT_EQ(prop, (Atom)None) << "four slots busy within 5 s";
    g_clock.store(1006.0);
    ASSERT_TRUE(rs[5].ask("PRIMARY", "application/x-vaskoro-big", &prop, &type));
    EXPECT_EQ(type, rs[5].atom("INCR")) << "a slot idle longer than 5 s is taken";
}

TEST_F(ClipboardTest, ARequestorThatLeavesEndsNothingAndKeepsNoSlot) {
    ASSERT_EQ(n_clipboard_init(), 0);
    std::string big(n_clipboard_chunk_size() * 2, 'q');
    ASSERT_EQ(n_clipboard_set_data(0, "application/x-vaskoro-big", (const unsigned char *)big.data(), big.size()), 0);
    const unsigned long answered = n_clipboard_requests_answered();
    {
        Requestor gone;
        XConvertSelection(gone.d, gone.atom("CLIPBOARD"), gone.atom("application/x-vaskoro-big"), gone.atom("REPLY"),
                          gone.w, CurrentTime);
        XDestroyWindow(gone.d, gone.w);
        XSync(gone.d, False);
    }
    /* the request was answered, and its transfer let go of at once */
    EXPECT_TRUE(wait_until_true([&] { return n_clipboard_requests_answered() > answered; }));
    EXPECT_EQ(n_clipboard_incr_active(), 0);
    ASSERT_EQ(n_clipboard_set(0, "still serving"), 0);
    if (have_xclip()) {
        EXPECT_EQ(run("timeout 60 xclip -o -selection clipboard"), "still serving");
    }
}

TEST_F(ClipboardTest, OwnContentIsReadWithoutAskingX) {
    ASSERT_EQ(n_clipboard_set(1, "mine"), 0);
    char *t = n_clipboard_get(1);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "mine");
    free(t);
    const char *names[] = {"image/png", "text/plain"};
    size_t size = 0;
    int got = -1;
    unsigned char *d = n_clipboard_get_data(1, names, 2, &size, &got);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(got, 1);
    free(d);
    EXPECT_EQ(n_clipboard_get_data(1, names, 1, &size, &got), nullptr) << "held content, no matching name";
}

}  // namespace
