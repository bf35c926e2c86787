/* The time base of the pre-game screens' animations (the login shake, the
 * stat roll's running numbers): Allegro's clock, or a test's. Main thread. */
#ifndef VASKORO_CLIENT_UI_SCREEN_CLOCK_H
#define VASKORO_CLIENT_UI_SCREEN_CLOCK_H

typedef double (*SCREEN_CLOCK_FN)(void);

/* Seconds on the installed clock (al_get_time when none is installed). */
double screen_clock_now(void);
/* Installs fn as the clock; NULL restores Allegro's. */
void screen_clock_set(SCREEN_CLOCK_FN fn);

#endif
