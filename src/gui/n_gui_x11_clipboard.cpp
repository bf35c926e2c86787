/* The process-wide X11 clipboard: a 1x1 window owns CLIPBOARD and PRIMARY
 * for this process, a serving thread answers other programs' requests
 * (TARGETS, the text targets, one typed target; blocks above one chunk by
 * INCR, at most four at once), and reads go through a private connection so
 * they never take the serving thread's events. X errors on the service's
 * own connections (a requestor that left before its reply) are ignored
 * instead of ending the process; every other connection's errors go to the
 * handler that was in place (Allegro's). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "n_clipboard_private.h"
#include "vaskoro/n_clipboard.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_x11_lost.h"

namespace {

/* Outgoing INCR transfers served at once. */
constexpr int INCR_SLOTS = 4;
/* A transfer silent this long gives its slot to a new one. */
constexpr double INCR_STALE = 5.0;
/* The serving loop looks at its run flag this often. */
constexpr int SERVE_POLL_MS = 200;
/* Waits of a read: periods of 100 ms for the answer and for each chunk. */
constexpr int WAIT_PERIOD_MS = 100;
constexpr int ANSWER_PERIODS = 20;
constexpr int CHUNK_PERIODS = 50;
/* Chunk size before the service knows its connection's limits. */
constexpr size_t DEFAULT_CHUNK = 65536;
constexpr size_t MAX_CHUNK = 262144;

enum { A_CLIPBOARD, A_TARGETS, A_UTF8, A_TEXT, A_PLAIN, A_PLAIN_UTF8, A_INCR, A_COUNT };
const char *const ATOM_NAMES[A_COUNT] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "TEXT",
                                          "text/plain", "text/plain;charset=utf-8", "INCR"};
/* Names a text is offered under (STRING is predefined). */
const char *const TEXT_NAMES[] = {"UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"};

struct IncrSlot {
    Window requestor = 0; /* 0: free */
    Atom property = 0, target = 0;
    std::vector<unsigned char> data;
    size_t at = 0;
    double last = 0;
};

struct Selection {
    bool has_text = false;
    std::string text;
    bool has_data = false;
    std::vector<unsigned char> data;
    Atom data_target = 0;
    std::string data_name;
};

Display *s_dpy = nullptr;
Window s_win = 0;
std::thread s_thread;
std::atomic<int> s_running{0};
std::atomic<int> s_ready{0};
std::mutex s_lock;      /* the two selections' content */
std::mutex s_life;      /* start and stop */
Selection s_sel[2];
std::atomic<size_t> s_chunk{DEFAULT_CHUNK};
size_t s_whole_max = DEFAULT_CHUNK; /* largest text written in one property */
IncrSlot s_incr[INCR_SLOTS];        /* serving thread only (and stop, after the join) */
std::atomic<int> s_incr_count{0};   /* slots in use, for a look from outside */
std::atomic<unsigned long> s_answered{0}; /* requests answered, likewise */
Atom s_atoms[A_COUNT];
std::atomic<N_CLIPBOARD_CLOCK_FN> s_clock{nullptr};
bool s_atexit_done = false;
bool s_no_display_logged = false;

/* The connections whose errors the service swallows, and the last window
 * that drew a BadWindow on the serving connection. */
std::mutex s_conn_lock;
std::vector<Display *> s_own_conns;
std::atomic<unsigned long> s_bad_window{0};
XErrorHandler s_prev_handler = nullptr;
bool s_handler_installed = false;

double now_seconds() {
    N_CLIPBOARD_CLOCK_FN fn = s_clock.load();
    if (fn) return fn();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

bool own_connection(Display *d) {
    std::lock_guard<std::mutex> g(s_conn_lock);
    return std::find(s_own_conns.begin(), s_own_conns.end(), d) != s_own_conns.end();
}

int error_handler(Display *d, XErrorEvent *e) {
    if (own_connection(d)) {
        if (d == s_dpy && e->error_code == BadWindow) s_bad_window.store(e->resourceid);
        return 0;
    }
    return s_prev_handler ? s_prev_handler(d, e) : 0;
}

void track_connection(Display *d, bool add) {
    std::lock_guard<std::mutex> g(s_conn_lock);
    if (add) {
        s_own_conns.push_back(d);
        if (!s_handler_installed) {
            s_prev_handler = XSetErrorHandler(error_handler);
            s_handler_installed = true;
        }
    } else {
        s_own_conns.erase(std::remove(s_own_conns.begin(), s_own_conns.end(), d), s_own_conns.end());
    }
}

/* Opens a connection of the service's own (errors swallowed). */
Display *open_connection() {
    XInitThreads();
    /* the serving thread is a second thread that meets a dead display:
     * only one of them may end the process */
    n_x11_lost_install();
    Display *d = XOpenDisplay(nullptr);
    if (d) track_connection(d, true);
    return d;
}

void close_connection(Display *d) {
    XCloseDisplay(d);
    track_connection(d, false);
}

Atom selection_atom(int which) { return which == 1 ? XA_PRIMARY : s_atoms[A_CLIPBOARD]; }

bool is_text_target(Atom a) {
    return a == s_atoms[A_UTF8] || a == XA_STRING || a == s_atoms[A_TEXT] || a == s_atoms[A_PLAIN] ||
           a == s_atoms[A_PLAIN_UTF8];
}

bool is_text_name(const char *name) {
    for (const char *t : TEXT_NAMES)
        if (strcmp(name, t) == 0) return true;
    return false;
}

/* ---- serving ---- */

void free_slot(IncrSlot &s) {
    if (s.requestor) s_incr_count.fetch_sub(1);
    s.requestor = 0;
    s.data.clear();
    s.data.shrink_to_fit();
    s.at = 0;
}

/* Starts an INCR transfer: 1 with the property written, 0 with no slot. */
bool start_incr(Window requestor, Atom property, Atom target, const unsigned char *data, size_t size) {
    double now = now_seconds();
    IncrSlot *slot = nullptr;
    for (IncrSlot &s : s_incr) {
        if (s.requestor && now - s.last > INCR_STALE) free_slot(s);
        if (!s.requestor) {
            slot = &s;
            break;
        }
    }
    if (!slot) return false;
    slot->data.assign(data, data + size);
    slot->requestor = requestor;
    s_incr_count.fetch_add(1);
    slot->property = property;
    slot->target = target;
    slot->at = 0;
    slot->last = now;
    XSelectInput(s_dpy, requestor, PropertyChangeMask | StructureNotifyMask);
    long total = (long)size;
    XChangeProperty(s_dpy, requestor, property, s_atoms[A_INCR], 32, PropModeReplace, (unsigned char *)&total, 1);
    return true;
}

void handle_request(const XSelectionRequestEvent *req) {
    XSelectionEvent reply = {};
    reply.type = SelectionNotify;
    reply.display = req->display;
    reply.requestor = req->requestor;
    reply.selection = req->selection;
    reply.target = req->target;
    reply.time = req->time;
    reply.property = None;
    int which = req->selection == XA_PRIMARY ? 1 : req->selection == s_atoms[A_CLIPBOARD] ? 0 : -1;
    Window incr_started = 0;
    if (which >= 0 && req->property != None) {
        std::lock_guard<std::mutex> g(s_lock);
        Selection &sel = s_sel[which];
        size_t chunk = s_chunk.load();
        if (req->target == s_atoms[A_TARGETS]) {
            Atom list[6];
            int n = 0;
            list[n++] = s_atoms[A_TARGETS];
            if (sel.has_data) {
                list[n++] = sel.data_target;
            } else {
                list[n++] = s_atoms[A_UTF8];
                list[n++] = XA_STRING;
                list[n++] = s_atoms[A_TEXT];
                list[n++] = s_atoms[A_PLAIN];
                list[n++] = s_atoms[A_PLAIN_UTF8];
            }
            XChangeProperty(s_dpy, req->requestor, req->property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, n);
            reply.property = req->property;
        } else if (sel.has_data && req->target == sel.data_target) {
            if (sel.data.size() <= chunk) {
                XChangeProperty(s_dpy, req->requestor, req->property, req->target, 8, PropModeReplace, sel.data.data(),
                                (int)sel.data.size());
                reply.property = req->property;
            } else if (start_incr(req->requestor, req->property, req->target, sel.data.data(), sel.data.size())) {
                reply.property = req->property;
                incr_started = req->requestor;
            }
        } else if (is_text_target(req->target) && sel.has_text) {
            const unsigned char *bytes = (const unsigned char *)sel.text.data();
            if (sel.text.size() <= s_whole_max) {
                XChangeProperty(s_dpy, req->requestor, req->property, req->target, 8, PropModeReplace, bytes,
                                (int)sel.text.size());
                reply.property = req->property;
            } else if (start_incr(req->requestor, req->property, req->target, bytes, sel.text.size())) {
                /* A text too large for one request goes in chunks too. */
                reply.property = req->property;
                incr_started = req->requestor;
            }
        }
    }
    XSendEvent(s_dpy, req->requestor, False, NoEventMask, (XEvent *)&reply);
    if (!incr_started) {
        XFlush(s_dpy);
        s_answered.fetch_add(1);
        return;
    }
    /* A requestor that left before its reply makes the writes fail with
     * BadWindow; its slot goes at once instead of waiting to go stale. */
    s_bad_window.store(0);
    XSync(s_dpy, False);
    if (s_bad_window.load() == incr_started) {
        for (IncrSlot &s : s_incr)
            if (s.requestor == incr_started) free_slot(s);
    }
    s_answered.fetch_add(1);
}

void handle_property_delete(const XPropertyEvent *pe) {
    for (IncrSlot &s : s_incr) {
        if (!s.requestor || s.requestor != pe->window || s.property != pe->atom) continue;
        size_t n = std::min(s_chunk.load(), s.data.size() - s.at);
        XChangeProperty(s_dpy, s.requestor, s.property, s.target, 8, PropModeReplace, s.data.data() + s.at, (int)n);
        s.at += n;
        s.last = now_seconds();
        if (n == 0) {
            XSelectInput(s_dpy, s.requestor, NoEventMask);
            free_slot(s);
        }
        XFlush(s_dpy);
        return;
    }
}

void serve() {
    int fd = ConnectionNumber(s_dpy);
    while (s_running.load()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (!XPending(s_dpy)) poll(&p, 1, SERVE_POLL_MS);
        while (s_running.load() && XPending(s_dpy)) {
            XEvent ev;
            XNextEvent(s_dpy, &ev);
            switch (ev.type) {
                case SelectionRequest: handle_request(&ev.xselectionrequest); break;
                case PropertyNotify:
                    if (ev.xproperty.state == PropertyDelete) handle_property_delete(&ev.xproperty);
                    break;
                case DestroyNotify:
                    for (IncrSlot &s : s_incr)
                        if (s.requestor && s.requestor == ev.xdestroywindow.window) free_slot(s);
                    break;
                case SelectionClear: {
                    int which = ev.xselectionclear.selection == XA_PRIMARY                ? 1
                                : ev.xselectionclear.selection == s_atoms[A_CLIPBOARD] ? 0
                                                                                        : -1;
                    if (which < 0) break;
                    std::lock_guard<std::mutex> g(s_lock);
                    /* A clear read after this process took the selection
                     * back (a copy made since another program took it) is
                     * stale: the new content stays. Setters take the
                     * selection under the same lock, so the answer is
                     * theirs or older. */
                    if (XGetSelectionOwner(s_dpy, ev.xselectionclear.selection) == s_win) break;
                    s_sel[which] = Selection();
                    break;
                }
                default: break;
            }
        }
    }
}

void stop_locked() {
    if (!s_ready.load()) return;
    s_running.store(0);
    if (s_thread.joinable() && s_thread.get_id() == std::this_thread::get_id()) {
        /* The process is ending from the serving thread itself: Xlib calls
         * exit() there when the X server goes away. The thread cannot wait
         * for itself (joining would abort the exit) and its connection is
         * dead, so both are left to the process's end. */
        s_thread.detach();
        s_ready.store(0);
        return;
    }
    if (s_thread.joinable()) s_thread.join();
    XDestroyWindow(s_dpy, s_win);
    close_connection(s_dpy);
    s_dpy = nullptr;
    s_win = 0;
    {
        std::lock_guard<std::mutex> g(s_lock);
        s_sel[0] = Selection();
        s_sel[1] = Selection();
    }
    for (IncrSlot &s : s_incr) free_slot(s);
    s_chunk.store(DEFAULT_CHUNK);
    s_ready.store(0);
}

void at_exit() { n_clipboard_destroy(); }

int start() {
    if (s_ready.load()) return 0;
    std::lock_guard<std::mutex> life(s_life);
    if (s_ready.load()) return 0;
    Display *d = open_connection();
    if (!d) {
        if (!s_no_display_logged) n_log(LOG_INFO, "n_clipboard: no X11 display, clipboard backend disabled");
        s_no_display_logged = true;
        return -1;
    }
    s_no_display_logged = false;
    s_dpy = d;
    s_win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XInternAtoms(d, const_cast<char **>(ATOM_NAMES), A_COUNT, False, s_atoms);
    long units = XExtendedMaxRequestSize(d);
    if (units <= 0) units = XMaxRequestSize(d);
    size_t chunk = units <= 1024 ? DEFAULT_CHUNK : std::min((size_t)units * 4 - 1024, MAX_CHUNK);
    s_chunk.store(chunk);
    s_whole_max = units <= 1024 ? DEFAULT_CHUNK : (size_t)units * 4 - 1024;
    s_running.store(1);
    try {
        s_thread = std::thread(serve);
    } catch (...) {
        s_running.store(0);
        XDestroyWindow(d, s_win);
        close_connection(d);
        s_dpy = nullptr;
        n_log(LOG_ERR, "n_clipboard: could not start the serving thread");
        return -1;
    }
    s_ready.store(1);
    if (!s_atexit_done) {
        atexit(at_exit);
        s_atexit_done = true;
    }
    n_log(LOG_INFO, "n_clipboard: X11 clipboard backend ready");
    return 0;
}

/* ---- reading ---- */

/* Whether this process still owns the selection: another program may have
 * taken it a moment ago, before the serving thread saw SelectionClear. A
 * lost selection drops the content held for it at once. */
bool still_owner(int which) {
    bool own = XGetSelectionOwner(s_dpy, selection_atom(which)) == s_win;
    if (!own) {
        std::lock_guard<std::mutex> g(s_lock);
        s_sel[which] = Selection();
    }
    return own;
}

/* Waits for an event of `type` (a PropertyNotify must name `atom` with
 * state `state`) for up to `periods` waits of 100 ms. */
bool clip_wait(Display *d, int type, Atom atom, int state, int periods, XEvent *out) {
    int fd = ConnectionNumber(d);
    for (int i = 0; i < periods; i++) {
        while (XPending(d)) {
            XNextEvent(d, out);
            if (out->type != type) continue;
            if (type == PropertyNotify && (out->xproperty.atom != atom || out->xproperty.state != state)) continue;
            return true;
        }
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, WAIT_PERIOD_MS);
    }
    while (XPending(d)) {
        XNextEvent(d, out);
        if (out->type == type &&
            (type != PropertyNotify || (out->xproperty.atom == atom && out->xproperty.state == state)))
            return true;
    }
    return false;
}

/* The whole property as bytes; false when it cannot be read or is too big. */
bool read_property(Display *d, Window w, Atom prop, Bool del, Atom *type, int *format, std::vector<unsigned char> *out) {
    Atom t = None;
    int f = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, (long)(N_CLIPBOARD_MAX_SIZE / 4 + 1), del, AnyPropertyType, &t, &f, &n, &after,
                           &data) != Success) {
        return false;
    }
    *type = t;
    *format = f;
    size_t unit = f == 32 ? sizeof(long) : f == 16 ? sizeof(short) : 1;
    size_t bytes = (size_t)n * (f == 32 ? 4 : f == 16 ? 2 : 1);
    bool ok = after == 0 && bytes <= N_CLIPBOARD_MAX_SIZE;
    if (ok && data) {
        out->clear();
        if (f == 32) {
            /* Xlib hands 32-bit items as longs. */
            for (unsigned long i = 0; i < n; i++) {
                uint32_t v = (uint32_t)((long *)data)[i];
                out->insert(out->end(), (unsigned char *)&v, (unsigned char *)&v + 4);
            }
        } else {
            out->assign(data, data + n * unit);
        }
    }
    if (data) XFree(data);
    return ok;
}

/* Asks the owner of `sel` for `target` into `prop` on `w` and gathers the
 * answer, following INCR. */
bool clip_fetch(Display *d, Window w, Atom sel, Atom target, Atom prop, Atom incr, std::vector<unsigned char> *out,
                Atom *out_type) {
    XDeleteProperty(d, w, prop);
    XConvertSelection(d, sel, target, prop, w, CurrentTime);
    XFlush(d);
    XEvent ev;
    if (!clip_wait(d, SelectionNotify, None, 0, ANSWER_PERIODS, &ev) || ev.xselection.property == None) return false;
    Atom type;
    int format;
    if (!read_property(d, w, prop, False, &type, &format, out)) return false;
    if (type != incr) {
        XDeleteProperty(d, w, prop);
        XFlush(d);
        *out_type = type;
        return true;
    }
    out->clear();
    XSync(d, False);
    while (XPending(d)) XNextEvent(d, &ev);
    XDeleteProperty(d, w, prop);
    XFlush(d);
    std::vector<unsigned char> chunk;
    for (;;) {
        if (!clip_wait(d, PropertyNotify, prop, PropertyNewValue, CHUNK_PERIODS, &ev)) return false;
        if (!read_property(d, w, prop, True, &type, &format, &chunk)) return false;
        XFlush(d);
        if (chunk.empty()) {
            *out_type = type;
            return !out->empty();
        }
        if (format != 8 || out->size() + chunk.size() > N_CLIPBOARD_MAX_SIZE) return false;
        out->insert(out->end(), chunk.begin(), chunk.end());
    }
}

/* A private connection and window for one read. */
struct Reader {
    Display *d = nullptr;
    Window w = 0;
    Atom atoms[A_COUNT] = {};
    Reader() {
        d = open_connection();
        if (!d) return;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, w, PropertyChangeMask);
        XInternAtoms(d, const_cast<char **>(ATOM_NAMES), A_COUNT, False, atoms);
    }
    ~Reader() {
        if (!d) return;
        XDestroyWindow(d, w);
        close_connection(d);
    }
    Atom sel(int which) const { return which == 1 ? XA_PRIMARY : atoms[A_CLIPBOARD]; }
};

unsigned char *copy_block(const void *data, size_t size) {
    unsigned char *out = static_cast<unsigned char *>(malloc(size + 1));
    if (!out) return nullptr;
    if (size) memcpy(out, data, size);
    out[size] = 0;
    return out;
}

}  // namespace

/* ---- seams ---- */

void n_clipboard_set_clock(N_CLIPBOARD_CLOCK_FN fn) { s_clock.store(fn); }
size_t n_clipboard_chunk_size(void) { return s_chunk.load(); }
int n_clipboard_incr_active(void) { return s_incr_count.load(); }
unsigned long n_clipboard_requests_answered(void) { return s_answered.load(); }

/* ---- interface ---- */

int n_clipboard_init(void) { return start(); }

int n_clipboard_available(void) {
    start();
    return s_ready.load();
}

/* Takes (or gives up) the selection; the caller holds s_lock, so the
 * serving thread never weighs a SelectionClear between the new content and
 * the ownership that goes with it. The X server orders requests within one
 * connection only: a paste another program asks for just after the copy
 * returned could reach it first and find the old owner, so the ownership is
 * waited for, not merely sent. */
static int own(int which, bool release) {
    XSetSelectionOwner(s_dpy, selection_atom(which), release ? None : s_win, CurrentTime);
    XSync(s_dpy, False);
    return 0;
}

int n_clipboard_set(int which, const char *text) {
    if (which != 0 && which != 1) return -1;
    if (start() != 0) return -1;
    bool release = !text || !text[0];
    std::lock_guard<std::mutex> g(s_lock);
    Selection &sel = s_sel[which];
    sel = Selection();
    if (!release) {
        try {
            sel.text = text;
        } catch (...) {
            return -1;
        }
        sel.has_text = true;
    }
    return own(which, release);
}

int n_clipboard_set_data(int which, const char *target, const unsigned char *data, size_t size) {
    if (which != 0 && which != 1) return -1;
    if (size > N_CLIPBOARD_MAX_SIZE) return -1;
    bool release = !data || size == 0;
    if (!release && (!target || !target[0])) return -1;
    if (start() != 0) return -1;
    Atom atom = release ? None : XInternAtom(s_dpy, target, False);
    std::lock_guard<std::mutex> g(s_lock);
    Selection &sel = s_sel[which];
    sel = Selection();
    if (!release) {
        try {
            sel.data.assign(data, data + size);
            sel.data_name = target;
        } catch (...) {
            sel = Selection();
            return -1;
        }
        sel.data_target = atom;
        sel.has_data = true;
    }
    return own(which, release);
}

char *n_clipboard_get(int which) {
    if (which != 0 && which != 1) return nullptr;
    if (start() != 0) return nullptr;
    if (still_owner(which)) {
        std::lock_guard<std::mutex> g(s_lock);
        if (s_sel[which].has_text) return reinterpret_cast<char *>(copy_block(s_sel[which].text.data(), s_sel[which].text.size()));
    }
    Reader r;
    if (!r.d) return nullptr;
    if (XGetSelectionOwner(r.d, r.sel(which)) == None) return nullptr;
    Atom prop = XInternAtom(r.d, "VASKORO_CLIPBOARD_TARGET", False), type;
    std::vector<unsigned char> bytes;
    if (!clip_fetch(r.d, r.w, r.sel(which), r.atoms[A_UTF8], prop, r.atoms[A_INCR], &bytes, &type)) return nullptr;
    return reinterpret_cast<char *>(copy_block(bytes.data(), bytes.size()));
}

unsigned char *n_clipboard_get_data(int which, const char **targets, int n_targets, size_t *size, int *got) {
    if (got) *got = -1;
    if (!size || !targets || n_targets < 1) return nullptr;
    *size = 0;
    if (which != 0 && which != 1) return nullptr;
    if (start() != 0) return nullptr;
    if (still_owner(which)) {
        std::lock_guard<std::mutex> g(s_lock);
        Selection &sel = s_sel[which];
        if (sel.has_data || sel.has_text) {
            for (int i = 0; i < n_targets; i++) {
                if (!targets[i]) continue;
                bool match = sel.has_data ? sel.data_name == targets[i] : is_text_name(targets[i]);
                if (!match) continue;
                const void *p = sel.has_data ? (const void *)sel.data.data() : (const void *)sel.text.data();
                size_t n = sel.has_data ? sel.data.size() : sel.text.size();
                unsigned char *out = copy_block(p, n);
                if (!out) return nullptr;
                *size = n;
                if (got) *got = i;
                return out;
            }
            return nullptr;
        }
    }
    Reader r;
    if (!r.d) return nullptr;
    if (XGetSelectionOwner(r.d, r.sel(which)) == None) return nullptr;
    Atom prop = XInternAtom(r.d, "VASKORO_CLIPBOARD_DATA", False), type;
    std::vector<unsigned char> list;
    if (!clip_fetch(r.d, r.w, r.sel(which), r.atoms[A_TARGETS], prop, r.atoms[A_INCR], &list, &type)) return nullptr;
    size_t n_offered = list.size() / 4;
    for (int i = 0; i < n_targets; i++) {
        if (!targets[i] || !targets[i][0]) continue;
        Atom want = XInternAtom(r.d, targets[i], False);
        bool offered = false;
        for (size_t k = 0; k < n_offered && !offered; k++) {
            uint32_t a;
            memcpy(&a, list.data() + 4 * k, 4);
            offered = (Atom)a == want;
        }
        if (!offered) continue;
        std::vector<unsigned char> bytes;
        if (!clip_fetch(r.d, r.w, r.sel(which), want, prop, r.atoms[A_INCR], &bytes, &type)) return nullptr;
        unsigned char *out = copy_block(bytes.data(), bytes.size());
        if (!out) return nullptr;
        *size = bytes.size();
        if (got) *got = i;
        return out;
    }
    return nullptr;
}

void n_clipboard_destroy(void) {
    std::lock_guard<std::mutex> life(s_life);
    stop_locked();
}
