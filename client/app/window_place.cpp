/* The window's place from the X server. */
#include "window_place.h"

#include <X11/Xlib.h>
#include <allegro5/allegro_x.h>

namespace {

/* The ancestor of w whose parent is the root (w itself without a window
 * manager); None when the tree cannot be read. */
Window outermost(Display *dpy, Window w) {
    // Climbs one parent per pass. The limit of 16 keeps the walk finite; when it runs out, the
    // window reached so far is returned.
    for (int depth = 0; depth < 16; depth++) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return None;
        // Xlib allocates the child list even though just the parent is wanted, so it is freed on
        // every pass, before the returns below.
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
        // The position is relative to the parent, which for the outermost window is the root, so
        // wx and wy are screen coordinates.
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

int client_monitor_size_at(int x, int y, int *w, int *h) {
    if (!w || !h) return 0;
    const int n = al_get_num_video_adapters();
    int pick = -1;
    for (int i = 0; i < n && pick < 0 && x >= 0 && y >= 0; i++) {
        ALLEGRO_MONITOR_INFO m;
        // The right and bottom edges are exclusive: with monitors at 0..1920 and 1920..3840, x =
        // 1920 picks the second.
        if (al_get_monitor_info(i, &m) && x >= m.x1 && x < m.x2 && y >= m.y1 && y < m.y2) pick = i;
    }
    ALLEGRO_MONITOR_INFO m;
    // A point on no monitor falls back to adapter 0, like a negative one.
    if (n < 1 || !al_get_monitor_info(pick >= 0 ? pick : 0, &m) || m.x2 <= m.x1 || m.y2 <= m.y1) return 0;
    *w = m.x2 - m.x1;
    *h = m.y2 - m.y1;
    return 1;
}

int client_window_fills_monitor(ALLEGRO_DISPLAY *display) {
    if (!display) return 0;
    int x = -1, y = -1, mw = 0, mh = 0;
    // The result is ignored because a 0 still leaves Allegro's position in x and y.
    client_window_place(display, &x, &y);
    if (!client_monitor_size_at(x, y, &mw, &mh)) return 0;
    return al_get_display_width(display) >= mw && al_get_display_height(display) >= mh;
}
