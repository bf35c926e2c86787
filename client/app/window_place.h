/* Where the program's window stands on the screen, asked of the X server
 * itself: Allegro's own answer only follows the window manager's synthetic
 * move notices, so without them (no window manager, or one that sends
 * none) it stays at 0,0 whatever the place. Main thread only. */
#ifndef VASKORO_CLIENT_APP_WINDOW_PLACE_H
#define VASKORO_CLIENT_APP_WINDOW_PLACE_H

#include <allegro5/allegro.h>

/* The top-left corner of the display's outermost window (the frame a
 * window manager put around it, else the window itself) on the root
 * window, the point a window position given at creation places: 1 and
 * *x, *y set, or 0 (x and y untouched) when the X server cannot be asked,
 * in which case Allegro's answer is given when it has one. */
int client_window_place(ALLEGRO_DISPLAY *display, int *x, int *y);

/* 1 when the display covers the whole monitor it stands on (the window
 * opened cut to the screen, or was made as large as it): such a window is
 * kept as a maximised one, so that the next start on a larger screen fills
 * that screen instead of opening at this one's size with bands of bare
 * desktop around it. 0 otherwise or when no monitor can be read. */
int client_window_fills_monitor(ALLEGRO_DISPLAY *display);

/* The size of the monitor holding the point (x, y) (x or y below 0: the
 * first monitor): 1 and *w, *h set, or 0 when no monitor can be read. */
int client_monitor_size_at(int x, int y, int *w, int *h);

#endif
