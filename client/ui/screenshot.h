/* Screenshots: the back buffer copied at once and written as a PNG by a
 * thread of its own, so the frame loop is not held up, with a plain-text
 * sidecar describing the scene written on the calling thread. The exit
 * waits for the running writers before Allegro goes away. */
#ifndef VASKORO_CLIENT_UI_SCREENSHOT_H
#define VASKORO_CLIENT_UI_SCREENSHOT_H

#include <allegro5/allegro.h>

#include "vaskoro/n_iso_engine.h"

#define SCREENSHOT_DIR "screenshots"
/* How long the exit waits for screenshot writers still running. */
#define SCREENSHOT_EXIT_WAIT_SEC 5.0

/* One image on its way to disk: owned by its writer thread, which destroys
 * the image and frees the job. */
typedef struct ScreenshotJob {
    ALLEGRO_BITMAP *image;
    char path[256];
} ScreenshotJob;

/* Saves the display's back buffer as "screenshots/<stamp>.png" (written
 * later by a detached thread) and "screenshots/<stamp>.txt" (written now);
 * the stamp is the local time to the nanosecond, so screenshots in the same
 * second get distinct names. camera may be NULL, local_entity_id -1. Every
 * failure is logged and leaves no job behind. Main thread only, with the
 * image add-on initialised. */
void save_screenshot(ALLEGRO_DISPLAY *display, const N_ISO_CAMERA *camera, int local_entity_id);

/* The PNG path (relative to the working directory) of the last screenshot
 * whose writer was started, "" before the first; the player is told where
 * it went. Main thread only. */
const char *screenshot_last_path(void);

/* The writer thread's body (arg is a ScreenshotJob). Always returns NULL. */
void *screenshot_save_thread(void *arg);

/* Writers started and not yet finished. */
int screenshot_jobs_running(void);

/* Waits up to timeout_sec for every running writer to finish: 1 when none
 * is left, 0 (logged) when some still run at the time-out. */
int screenshot_wait_jobs(double timeout_sec);

#endif
