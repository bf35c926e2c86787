/* Timed tool run: the client's cold start to its first main-menu frame,
 * against Debian's isometric action RPG engine `flare` (package flare-game).
 * Both are started alike: a fresh Xvfb per run (1280x720x24, GLX on Mesa),
 * the null audio backends, an empty HOME, no game server. Both are timed
 * alike, from outside: from the exec to the first poll (every 10 ms, an
 * XGetImage of the root window) that finds a mapped top-level window whose
 * pixels are not all one colour (first frame), and to the last change
 * before the picture stays the same for 1 s (menu up and idle). One untimed
 * warm-up each, then the runs alternate; median and p90 per program and
 * the client/flare ratios are printed. Never fails on time.
 *
 *   bench_cold_start [--client PATH] [--flare PATH] [--runs N] [--snapshot DIR]
 * --snapshot saves each program's idle picture of the warm-up as DIR/<name>.ppm,
 * to check that what was timed is the menu.
 * Run from the project root (the client's sample world is linked from
 * there). A program that cannot be found is reported and skipped. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_run.h"
#include "xvfb.h"

namespace {

using bench::quantile;

using Clock = std::chrono::steady_clock;

const char kScreen[] = "1280x720x24";
const int kPollMs = 10;
const double kIdleSeconds = 1.0;
const double kRunTimeoutSeconds = 60.0;

struct Program {
    std::string name;
    std::vector<std::string> argv;
};

struct Timing {
    double first_ms = -1; /* first drawn frame */
    double idle_ms = -1;  /* last change before 1 s without one */
};

/* Windows come and go while the programs start: a request about one that
 * has just gone fails, and is then simply not counted (Xlib's default
 * handler would end the bench). */
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

/* Hash of the pixels of the first mapped top-level window with a drawn
 * (not uniform) picture, read from the root window; false when there is
 * none yet. */
bool drawn_window_hash(Display *dpy, uint64_t *hash, const std::string &save_ppm = "") {
    Window root = DefaultRootWindow(dpy), parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return false;
    bool found = false;
    XWindowAttributes ra;
    XGetWindowAttributes(dpy, root, &ra);
    for (unsigned int i = n; i-- > 0 && !found;) { /* topmost first */
        XWindowAttributes wa;
        if (!XGetWindowAttributes(dpy, kids[i], &wa) || wa.map_state != IsViewable || wa.c_class != InputOutput)
            continue;
        int x = std::max(0, wa.x), y = std::max(0, wa.y);
        int w = std::min(wa.x + wa.width, ra.width) - x, h = std::min(wa.y + wa.height, ra.height) - y;
        if (w <= 1 || h <= 1) continue;
        XImage *img = XGetImage(dpy, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
        if (!img) continue;
        /* 24-bit screens come as 32-bit pixels; anything else is read pixel by pixel */
        bool uniform = true;
        uint64_t hsh = 1469598103934665603ULL;
        if (img->bits_per_pixel == 32) {
            const uint32_t first = *(const uint32_t *)img->data & 0xFFFFFFu;
            for (int yy = 0; yy < h; yy++) {
                const uint32_t *row = (const uint32_t *)(img->data + (size_t)yy * img->bytes_per_line);
                for (int xx = 0; xx < w; xx++) {
                    const uint32_t px = row[xx] & 0xFFFFFFu;
                    uniform = uniform && px == first;
                    hsh = (hsh ^ px) * 1099511628211ULL;
                }
            }
        } else {
            const unsigned long first = XGetPixel(img, 0, 0);
            for (int yy = 0; yy < h; yy++)
                for (int xx = 0; xx < w; xx++) {
                    const unsigned long px = XGetPixel(img, xx, yy);
                    uniform = uniform && px == first;
                    hsh = (hsh ^ px) * 1099511628211ULL;
                }
        }
        if (!uniform) {
            *hash = hsh;
            found = true;
            if (!save_ppm.empty()) {
                FILE *f = fopen(save_ppm.c_str(), "wb");
                if (f) {
                    fprintf(f, "P6\n%d %d\n255\n", w, h);
                    for (int yy = 0; yy < h; yy++)
                        for (int xx = 0; xx < w; xx++) {
                            unsigned long px = XGetPixel(img, xx, yy);
                            unsigned char rgb[3] = {(unsigned char)(px >> 16), (unsigned char)(px >> 8), (unsigned char)px};
                            fwrite(rgb, 1, 3, f);
                        }
                    fclose(f);
                }
            }
        }
        XDestroyImage(img);
    }
    if (kids) XFree(kids);
    return found;
}

/* One run under its own Xvfb; timings stay -1 when the program showed no
 * frame (or never settled) within the time-out. */
Timing run_once(const Program &p, const std::string &snapshot = "") {
    Timing t;
    XvfbServer x(kScreen);
    if (!x.ok()) {
        fprintf(stderr, "cold_start: Xvfb did not start\n");
        return t;
    }
    Display *dpy = XOpenDisplay(x.display().c_str());
    if (!dpy) return t;
    bench::RunDir dir;
    if (!dir.ok()) {
        XCloseDisplay(dpy);
        return t;
    }
    const auto t0 = Clock::now();
    pid_t pid = bench::spawn(p.argv, bench::child_env(x.display(), dir.home()), dir.work());
    uint64_t last = 0;
    double last_change = -1;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        const double now = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        uint64_t h = 0;
        if (drawn_window_hash(dpy, &h)) {
            if (t.first_ms < 0) t.first_ms = now;
            if (last_change < 0 || h != last) {
                last = h;
                last_change = now;
            } else if (now - last_change >= kIdleSeconds * 1000.0) {
                t.idle_ms = last_change;
                if (!snapshot.empty()) drawn_window_hash(dpy, &h, snapshot);
                break;
            }
        } else if (t.first_ms >= 0) {
            last_change = now; /* the window went away or blank: not idle */
        }
        if (now > kRunTimeoutSeconds * 1000.0 || bench::wait_child(pid, 0) >= 0) break;
    }
    bench::stop_child(pid);
    XCloseDisplay(dpy);
    return t;
}

} // namespace

int main(int argc, char **argv) {
    std::string client_path, flare_path = "/usr/games/flare", snapshot;
    int runs = 10;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--client" && i + 1 < argc) client_path = argv[++i];
        else if (a == "--flare" && i + 1 < argc) flare_path = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        else if (a == "--snapshot" && i + 1 < argc) snapshot = argv[++i];
        else {
            fprintf(stderr, "usage: bench_cold_start [--client PATH] [--flare PATH] [--runs N] [--snapshot DIR]\n");
            return 2;
        }
    }
    std::vector<Program> progs;
    std::string client = bench::find_client(client_path);
    if (client.empty()) printf("cold_start: no client executable (build vaskoro-client or pass --client); skipped\n");
    else progs.push_back({"client", {client}});
    if (access(flare_path.c_str(), X_OK) != 0)
        printf("cold_start: %s not installed (Debian package flare-game); skipped\n", flare_path.c_str());
    else progs.push_back({"flare", {flare_path}});
    if (progs.empty()) return 0;
    XSetErrorHandler(ignore_x_error);

    for (const Program &p : progs) {
        Timing w = run_once(p, snapshot.empty() ? "" : snapshot + "/" + p.name + ".ppm"); /* warm-up: page cache */
        printf("cold_start: %-6s warm-up first=%.0f ms idle=%.0f ms\n", p.name.c_str(), w.first_ms, w.idle_ms);
        fflush(stdout);
    }
    std::vector<std::vector<double>> first(progs.size()), idle(progs.size());
    for (int r = 0; r < runs; r++)
        for (size_t k = 0; k < progs.size(); k++) {
            Timing t = run_once(progs[k]);
            printf("cold_start: %-6s run %2d first=%.0f ms idle=%.0f ms\n", progs[k].name.c_str(), r + 1, t.first_ms,
                   t.idle_ms);
            fflush(stdout);
            if (t.first_ms >= 0) first[k].push_back(t.first_ms);
            if (t.idle_ms >= 0) idle[k].push_back(t.idle_ms);
        }
    printf("\ncold_start: %d runs each, fresh Xvfb %s per run, polled every %d ms\n", runs, kScreen, kPollMs);
    printf("%-8s %14s %14s %14s %14s\n", "program", "first p50 ms", "first p90 ms", "idle p50 ms", "idle p90 ms");
    for (size_t k = 0; k < progs.size(); k++)
        printf("%-8s %14.0f %14.0f %14.0f %14.0f   (%zu/%d frames seen)\n", progs[k].name.c_str(),
               quantile(first[k], 0.5), quantile(first[k], 0.9), quantile(idle[k], 0.5), quantile(idle[k], 0.9),
               first[k].size(), runs);
    if (progs.size() == 2 && !first[0].empty() && !first[1].empty()) {
        printf("ratio client/flare: first frame p50 %.2fx p90 %.2fx", quantile(first[0], 0.5) / quantile(first[1], 0.5),
               quantile(first[0], 0.9) / quantile(first[1], 0.9));
        if (!idle[0].empty() && !idle[1].empty())
            printf("; idle menu p50 %.2fx p90 %.2fx", quantile(idle[0], 0.5) / quantile(idle[1], 0.5),
                   quantile(idle[0], 0.9) / quantile(idle[1], 0.9));
        printf("\n");
    }
    return 0;
}
