/* Timed tool run: the client started and closed again and again under one
 * Xvfb with OpenAL Soft's null driver, to show that its exit never hangs
 * (the audio add-on's shutdown included, the menu music playing). Each run
 * waits for the main menu and its music in the client's log, asks the
 * window to close as a window manager does (WM_DELETE_WINDOW), and times
 * the close request to the process's end. Prints the median, p99 and
 * longest exit, how many took over 5 s or never ended (killed after 30 s),
 * how many exited non-zero and how many logged an abandoned audio stop.
 * Reports; never fails on time.
 *
 *   bench_client_exit [--client PATH] [--runs N]
 * Run from the project root (the client's sample world is linked from
 * there). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client_run.h"
#include "xvfb.h"

namespace {

using bench::quantile;

using Clock = std::chrono::steady_clock;

const double kSlowExitSeconds = 5.0;  /* what a player would call a hang */
const double kGiveUpSeconds = 30.0;   /* a run still alive then is killed and counted */
const double kMenuWaitSeconds = 120.0; /* a start that never reaches the menu is skipped */

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

std::string read_file(const std::string &path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* Sends WM_DELETE_WINDOW to every mapped top-level window: on this Xvfb
 * only the client's. False when there is none. */
bool ask_windows_to_close(Display *dpy) {
    Window root = DefaultRootWindow(dpy), parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return false;
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    bool sent = false;
    for (unsigned int i = 0; i < n; i++) {
        XWindowAttributes wa;
        if (!XGetWindowAttributes(dpy, kids[i], &wa) || wa.map_state != IsViewable) continue;
        XEvent ev = {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = kids[i];
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)del;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, kids[i], False, NoEventMask, &ev);
        sent = true;
    }
    if (kids) XFree(kids);
    XFlush(dpy);
    return sent;
}

struct Run {
    double exit_s = -1; /* close request to the end; -1: not closed (no menu) */
    int status = -1;    /* exit status; -1 killed after kGiveUpSeconds */
    bool abandoned = false;
};

Run run_once(const std::string &client, const std::string &display, Display *dpy) {
    Run r;
    bench::RunDir dir;
    if (!dir.ok()) return r;
    const std::string log = (dir.work() / "client.out").string();
    /* a sanitizer build's options reach it as they reach this bench */
    std::vector<std::string> extra;
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char *v = getenv(name)) extra.push_back(std::string(name) + "=" + v);
    pid_t pid = bench::spawn({client}, bench::child_env(display, dir.home(), extra), dir.work(), log);
    const auto started = Clock::now();
    /* the menu is up and its music playing: the voice thread is running */
    for (;;) {
        const std::string out = read_file(log);
        if (out.find("cold-start: main menu ready") != std::string::npos &&
            out.find("music: playing") != std::string::npos && ask_windows_to_close(dpy))
            break;
        if (bench::wait_child(pid, 0) >= 0 ||
            std::chrono::duration<double>(Clock::now() - started).count() > kMenuWaitSeconds) {
            bench::stop_child(pid);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto asked = Clock::now();
    r.status = bench::wait_child(pid, kGiveUpSeconds);
    r.exit_s = std::chrono::duration<double>(Clock::now() - asked).count();
    if (r.status < 0) bench::stop_child(pid);
    r.abandoned = read_file(log).find("audio: shutdown did not finish") != std::string::npos;
    return r;
}

} // namespace

int main(int argc, char **argv) {
    std::string client_path;
    int runs = 100;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--client" && i + 1 < argc) client_path = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        else {
            fprintf(stderr, "usage: bench_client_exit [--client PATH] [--runs N]\n");
            return 2;
        }
    }
    const std::string client = bench::find_client(client_path);
    if (client.empty()) {
        printf("client_exit: no client executable (build vaskoro-client or pass --client); skipped\n");
        return 0;
    }
    XvfbServer x("1280x720x24");
    Display *dpy = x.ok() ? XOpenDisplay(x.display().c_str()) : nullptr;
    if (!dpy) {
        printf("client_exit: Xvfb did not start; skipped\n");
        return 0;
    }
    XSetErrorHandler(ignore_x_error);
    std::vector<double> times;
    int slow = 0, hung = 0, nonzero = 0, abandoned = 0, skipped = 0, a_status = 0;
    for (int i = 0; i < runs; i++) {
        const Run r = run_once(client, x.display(), dpy);
        if (r.exit_s < 0) {
            skipped++;
            continue;
        }
        times.push_back(r.exit_s);
        if (r.status < 0) hung++;
        else if (r.status != 0) {
            nonzero++;
            a_status = r.status;
        }
        if (r.exit_s > kSlowExitSeconds) slow++;
        if (r.abandoned) abandoned++;
    }
    XCloseDisplay(dpy);
    printf("client_exit: %zu closes (%d never reached the menu): exit median %.3f s, p99 %.3f s, longest %.3f s\n",
           times.size(), skipped, quantile(times, 0.5), quantile(times, 0.99),
           times.empty() ? -1.0 : *std::max_element(times.begin(), times.end()));
    printf("client_exit: over %.0f s: %d, killed after %.0f s: %d, non-zero status: %d (e.g. %d), audio stop "
           "abandoned: %d\n",
           kSlowExitSeconds, slow, kGiveUpSeconds, hung, nonzero, a_status, abandoned);
    return 0;
}
