/* Vaskoro library: the end of a process whose X server went away. Xlib
 * calls its fatal-IO handler on every thread that meets the dead
 * connection (the clipboard's serving thread, the display's event thread,
 * the drawing thread), and its own handler ends the process with exit()
 * there: two threads then ran the exit handlers at once, each freeing what
 * the other freed, and the handlers themselves talked to the dead display
 * and waited for threads that sat in Xlib. With this handler the first
 * thread to meet the loss writes one log line and ends the process at
 * once, with status N_X11_LOST_EXIT_STATUS, running no exit handler; any
 * other thread waits for that end. */
#ifndef VASKORO_N_X11_LOST_H
#define VASKORO_N_X11_LOST_H

/* The status a process ends with when its X server went away: Xlib's own. */
#define N_X11_LOST_EXIT_STATUS 1

/* Installs the handler for every X connection of the process (once; later
 * calls do nothing). Any thread; cannot fail. */
void n_x11_lost_install(void);

#endif
