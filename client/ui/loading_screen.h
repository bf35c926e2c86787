/* The loading screen: an optional picture scaled to cover the screen, a
 * dark band with a centred label, and a progress bar with its "done / total"
 * caption. Draws into the current target; the caller flips. Main thread. */
#ifndef VASKORO_CLIENT_LOADING_SCREEN_H
#define VASKORO_CLIENT_LOADING_SCREEN_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <stddef.h>

/* The picture, relative to the working directory. */
/* The backdrop, below the packaged tree (asset_root_package_dir). */
#define LOADING_SCREEN_IMAGE "images/loading_screen.png"

/* The picture, or NULL; 1 once a load was tried. */
extern ALLEGRO_BITMAP *g_loading_bg;
extern int g_loading_bg_tried;

/* The progress callback's context for the sprite pre-load. */
typedef struct LoadingProgressCtx {
    ALLEGRO_DISPLAY *display;
    ALLEGRO_FONT *font;
    int w, h;
} LoadingProgressCtx;

/* Loads the picture once (a missing one warns once and the background stays
 * flat). Needs the image add-on. Cannot fail. */
void loading_screen_init(void);
/* Frees the picture and clears the attempt mark. Cannot fail. */
void loading_screen_destroy(void);
/* Draws one frame of w x h: a NULL or empty label draws no text and total
 * below 1 no bar; done is clamped to 0..total. font may be NULL. */
void loading_screen_render(ALLEGRO_FONT *font, int w, int h, const char *label, int done, int total);
/* The caption of a bar: "done / total" with done clamped to 0..total. */
void loading_screen_caption(int done, int total, char *out, size_t size);
/* With a context holding a display and a font: renders into the display's
 * back buffer (label "Loading" when none, total at least 1) and flips;
 * otherwise nothing. */
void loading_screen_draw_progress(const char *label, int done, int total, void *context);
/* The asset synchronisation's progress hook: renders into the current
 * target and flips the current display when there is one. */
void loading_screen_sync_frame(ALLEGRO_FONT *font, int w, int h, const char *label, int done, int total);

#endif
