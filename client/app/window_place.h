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

#endif
