/* The window's place from the X server. */
#include "window_place.h"

#include <X11/Xlib.h>
#include <allegro5/allegro_x.h>

namespace {

/* The ancestor of w whose parent is the root (w itself without a window
 * manager); None when the tree cannot be read. */
Window outermost(Display *dpy, Window w) {
    for (int depth = 0; depth < 16; depth++) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return None;
        if (children) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
    return w;
}

} // namespace

int client_window_place(ALLEGRO_DISPLAY *display, int *x, int *y) {
    if (!display || !x || !y) return 0;
    const XID id = al_get_x_window_id(display);
    Display *dpy = id ? XOpenDisplay(nullptr) : nullptr;
    if (dpy) {
        const Window top = outermost(dpy, (Window)id);
        Window root = 0;
        int wx = 0, wy = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        const bool ok = top != None && XGetGeometry(dpy, top, &root, &wx, &wy, &w, &h, &border, &depth);
        XCloseDisplay(dpy);
        if (ok) {
            *x = wx;
            *y = wy;
            return 1;
        }
    }
    int ax = 0, ay = 0;
    al_get_window_position(display, &ax, &ay);
    *x = ax;
    *y = ay;
    return 0;
}
