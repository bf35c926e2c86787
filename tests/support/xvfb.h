/* A private X server for display tests: starts Xvfb on a free display
 * number (Xvfb picks it and reports it through -displayfd), points DISPLAY
 * at it, and stops it again. Works where no display exists, so `make test`
 * runs these tests in CI unchanged. Header-only. */
#ifndef VASKORO_TEST_XVFB_H
#define VASKORO_TEST_XVFB_H

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* Every program that draws through Mesa needs this. llvmpipe's LLVM reaches
 * its thread-local variables through TLS descriptors, which the sanitizer's
 * __tls_get_addr hook records as nonsense ranges a few kilobytes above
 * address zero; at exit the leak check walks one of them and crashes, more
 * often the busier the machine. Without the hook dynamic TLS goes
 * unscanned, which only matters for memory nothing else points at: the GL
 * libraries' own (their leaks are suppressed anyway), none of ours. Weak, so
 * each source of a program may include it; ASAN_OPTIONS still overrides. */
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((weak)) const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

class XvfbServer {
  public:
    /* Starts the server with one screen of the given size; ok() tells
     * whether it came up (it waits until Xvfb reports its display). */
    explicit XvfbServer(const char *screen = "1280x720x24") {
        /* Mesa's software rasteriser draws on the drawing thread alone: its
         * worker threads, still busy at exit after a heavy frame, crash the
         * leak check's tracer, and on a loaded machine they only add to the
         * load. Set before any display exists; a value already set stands. */
        setenv("LP_NUM_THREADS", "0", 0);
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t parent = getpid();
        /* made before the fork: the child of a process with threads may
         * call no allocator */
        const std::string fd = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ == 0) {
            /* The server goes with the test process however that ends (a
             * stop that ends it at once, a crash, CTest's own kill): left
             * behind it would keep the test's output open, and CTest waits
             * for that output to close until its time limit. The parent
             * is the thread that made the server: a test makes it on its
             * main thread. */
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
                   "tcp", (char *)NULL);
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        char buf[32] = {0};
        size_t got = 0;
        /* The display number arrives as a line once the server accepts
         * clients; EOF means it died. */
        while (got < sizeof(buf) - 1) {
            const ssize_t n = read(fds[0], buf + got, sizeof(buf) - 1 - got);
            if (n <= 0)
                break;
            got += (size_t)n;
            if (buf[got - 1] == '\n')
                break;
        }
        close(fds[0]);
        if (got == 0)
            return;
        display_ = ":" + std::string(buf, buf[got - 1] == '\n' ? got - 1 : got);
        setenv("DISPLAY", display_.c_str(), 1);
    }
    /* Xvfb can miss a SIGTERM that lands just before it goes back to sleep
     * (it then sleeps for its ten-minute screen-saver timer), so the signal
     * is repeated every second until the server has gone; a server still
     * there after a minute is killed outright. */
    ~XvfbServer() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int tick = 1; tick <= 600; tick++) {
            if (waitpid(pid_, NULL, WNOHANG) != 0)
                return;
            usleep(100 * 1000);
            if (tick % 10 == 0)
                kill(pid_, SIGTERM);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, NULL, 0);
    }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    bool ok() const { return !display_.empty(); }
    const std::string &display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

#endif
