/* Keeping the in-world screen tidy at any display size: the HUD strips (the
 * fixed band of windows: hotbar, player and target frames, day/night wheel,
 * status column, minimap, quest compass and tracker) are moved apart so no
 * two cover each other, and every other open window is kept inside the
 * screen, scrolling its own content when it is taller or wider than the
 * screen. Run once per frame before the GUI draws. Main thread only. */
#ifndef VASKORO_CLIENT_UI_SCREEN_LAYOUT_H
#define VASKORO_CLIENT_UI_SCREEN_LAYOUT_H

#include "vaskoro/n_gui.h"

/* Room left between two HUD strips moved apart, in pixels. */
#define SCREEN_LAYOUT_GAP 4.0f

/* A screen rectangle. */
typedef struct ScreenRect {
    float x, y, w, h;
} ScreenRect;

/* 1 when a and b share any area (touching edges do not count). */
int screen_rect_overlap(const ScreenRect *a, const ScreenRect *b);

/* 1 when w is one of the HUD strips: in the fixed band, or the chat bar
 * ("Chat Input") or the tutorial's hint ("Tutorial"). 0 for NULL. */
int screen_layout_is_hud(const N_GUI_WINDOW *w);

/* Moves the open HUD windows of gui (z-order band N_GUI_ZORDER_FIXED) apart
 * on a screen_w x screen_h display: they are taken in a fixed order of
 * precedence (hotbar, player frame, minimap, chat bar, target frame,
 * tutorial hint, wheel, status column, tracker, compass, then any other),
 * each at its own spot unless it covers one taken before it, in which case
 * it goes to the nearest free spot beside the strips (or of the screen).
 * The tutorial hint also keeps clear of every other open window while
 * the screen has such a spot away from its middle, where the figures
 * stand; else it stays at its own spot, under the windows.
 * A strip moved so goes back to its own spot once that is free again; one
 * the player is dragging is left alone. Returns how many windows moved;
 * nothing for a NULL context or a display below 1 x 1. */
int screen_layout_arrange_hud(N_GUI_CTX *gui, int screen_w, int screen_h);
/* The same, with n rectangles drawn outside any window (the chat's log
 * above its bar) kept clear as if taken first. */
int screen_layout_arrange_hud_around(N_GUI_CTX *gui, int screen_w, int screen_h, const ScreenRect *kept, int n);

/* Puts every strip the arrangement moved, and that nothing has moved
 * since, back at its own spot, and forgets them: called before a display
 * resize, so each window module moves its strip from the spot it chose.
 * Nothing for NULL. */
void screen_layout_restore_hud(N_GUI_CTX *gui);

/* Keeps every other open window of gui inside the screen: one larger than
 * the screen is cut to it and scrolls its content instead; then it is moved
 * (title bar first) to lie wholly on the screen. Returns how many windows
 * changed; nothing for a NULL context or a display below 1 x 1. */
int screen_layout_fit_windows(N_GUI_CTX *gui, int screen_w, int screen_h);

#endif
