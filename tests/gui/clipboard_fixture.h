/* What the clipboard tests share: a private Xvfb per test (DISPLAY set for
 * the service and for xclip), xclip runs with a time limit, and a small
 * Xlib requestor of the test's own for what xclip cannot show (reply types,
 * stalled or vanished requestors). */
#ifndef VASKORO_TEST_GUI_CLIPBOARD_FIXTURE_H
#define VASKORO_TEST_GUI_CLIPBOARD_FIXTURE_H

/* gtest first: Xlib's None macro would break its templates. */
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../../src/gui/n_clipboard_private.h"
#include "vaskoro/n_clipboard.h"
#include "xvfb.h"

namespace clip_test {

/* Output of a shell command (stdout only). */
inline std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool have_xclip() { return access("/usr/bin/xclip", X_OK) == 0; }

/* How long the waits below last at most: far above what X takes even on a
 * loaded machine; each returns as soon as what it waits for happened. */
const int kClipboardWaitMs = 60000;

/* True once pred holds (polled every 10 ms), false after kClipboardWaitMs. */
template <typename Pred> bool wait_until_true(Pred pred) {
    for (int waited = 0; waited < kClipboardWaitMs; waited += 10) {
        if (pred()) return true;
        usleep(10000);
    }
    return pred();
}

/* Waits until the selection has an owner other than `not_this`. */
inline bool wait_owner(Display *d, const char *selection, Window not_this = None) {
    Atom sel = XInternAtom(d, selection, False);
    return wait_until_true([&] {
        Window w = XGetSelectionOwner(d, sel);
        return w != None && w != not_this;
    });
}

/* A requestor window on a connection of the test's own. */
struct Requestor {
    Display *d = nullptr;
    Window w = 0;
    Requestor() {
        d = XOpenDisplay(nullptr);
        if (!d) return;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, w, PropertyChangeMask);
    }
    ~Requestor() {
        if (d) XCloseDisplay(d);
    }
    Atom atom(const char *name) { return XInternAtom(d, name, False); }
    /* Asks for `target` of `selection` into property "REPLY"; the reply's
     * property (None when refused) and, when there is one, its type. */
    bool ask(const char *selection, const char *target, Atom *property, Atom *type) {
        Atom prop = atom("REPLY");
        XConvertSelection(d, atom(selection), atom(target), prop, w, CurrentTime);
        XFlush(d);
        for (int waited = 0; waited < kClipboardWaitMs; waited += 10) {
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type != SelectionNotify) continue;
                *property = ev.xselection.property;
                *type = None;
                if (*property == None) return true;
                int format;
                unsigned long n, after;
                unsigned char *data = nullptr;
                XGetWindowProperty(d, w, prop, 0, 0, False, AnyPropertyType, type, &format, &n, &after, &data);
                if (data) XFree(data);
                return true;
            }
            struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 10); /* back at once when the answer comes */
        }
        return false;
    }
};

/* Offers text on selection ("clipboard" or "primary") through xclip, which
 * keeps serving it from a process of its own, and waits until xclip owns
 * the selection. A step that fails fails the running test. */
inline void xclip_offer(const char *selection, const std::string &text) {
    char path[] = "/tmp/vaskoro_clip_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    const char *name = strcmp(selection, "primary") == 0 ? "PRIMARY" : "CLIPBOARD";
    Requestor r;
    Window before = XGetSelectionOwner(r.d, r.atom(name));
    const int rc = written ? system((std::string("xclip -i -selection ") + selection + " " + path).c_str()) : -1;
    const bool owned = rc == 0 && wait_owner(r.d, name, before);
    unlink(path);
    ASSERT_TRUE(written);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(owned);
}

/* A test with its own X server; the service is stopped before it goes. */
class ClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "Xvfb (package xvfb) could not start"; }
    void TearDown() override {
        n_clipboard_destroy();
        n_clipboard_set_clock(nullptr);
    }
    XvfbServer x;
};

}  // namespace clip_test

#endif
