/* Small helpers every game window and the HUD share: a case-blind search for
 * filter boxes, a text hash to notice a changed filter, the tooltip hotspot
 * of custom-drawn HUD windows, the "is another window over this point" test
 * that HUD hover effects respect, a window's place in the drawing stack,
 * and hiding the HUD band for one draw or one event dispatch. Main thread
 * only. */
#ifndef VASKORO_CLIENT_UI_CLIENT_UI_UTIL_H
#define VASKORO_CLIENT_UI_CLIENT_UI_UTIL_H

#include "vaskoro/n_gui.h"

/* Most windows client_gui_hud_hide_begin remembers; later ones stay shown. */
#define CLIENT_GUI_HUD_HIDE_MAX 64

/* 1 when needle occurs in haystack ignoring the case of A-Z only (every
 * other byte compares exactly), else 0. An empty or NULL needle matches
 * anything, a NULL haystack included; a NULL haystack matches nothing else.
 * Cannot fail. */
int client_ci_substr(const char *haystack, const char *needle);

/* The djb2 hash of s (h = h * 33 + c from 5381, wrapping in 32 bits, then
 * read as int); 5381 for NULL or "". Cannot fail. */
int client_str_hash(const char *s);

/* Adds an empty left-aligned label over (0, 0, w, h) of the window carrying
 * `tip` as its tooltip, so a custom-drawn HUD window still shows one.
 * Returns the label's id, or -1 without a context, with a negative window id
 * or when the toolkit refuses the label. */
int client_hud_tooltip_hotspot(N_GUI_CTX *gui, int win_id, float w, float h, const char *tip);

/* 1 when a window drawn after win_id (later in the context's list), open
 * and not minimised, contains (x, y) with x in [wx, wx + w) and y in
 * [wy, wy + h); 0 otherwise, also for a NULL context, a negative or unknown
 * id. */
int client_gui_window_covered_at(N_GUI_CTX *gui, int win_id, float x, float y);

/* Moves the w x h box at (*x, *y) off every open, not minimised window
 * outside the fixed (HUD) band: above the window it lies on, else below
 * it, keeping its x; a few passes for windows beside each other. 1 when
 * the box ends on the screen (the context's display size) and on no such
 * window, else 0: there is no room beside the windows, and what would be
 * drawn there is left out rather than laid over a window a player reads or
 * types in. 0 for a NULL context or pointer. */
int client_gui_place_clear_of_windows(N_GUI_CTX *gui, float *x, float *y, float w, float h);

/* The window's place in the context's stack: 0 for the first drawn, one
 * more for each window after it (open or not; a later one is drawn over an
 * earlier one), or -1 when it is not open, for a NULL context, a negative
 * or unknown id. Cannot fail. */
int client_gui_window_stack_place(N_GUI_CTX *gui, int win_id);

/* The id of the topmost window, open, not minimised and not of the fixed
 * (HUD) band, that contains (x, y) as above; -1 for none or a NULL
 * context. The HUD band is left out: its windows are see-through frames,
 * not something a player reads instead of the world. */
int client_gui_topmost_window_at(N_GUI_CTX *gui, float x, float y);

/* Hides every open window of the fixed (HUD) band and every open window
 * whose id is among extra_ids[0 .. extra_count) by clearing its open bit,
 * remembering at most CLIENT_GUI_HUD_HIDE_MAX of them (later ones are left
 * shown). client_gui_hud_hide_end reopens each remembered window that still
 * exists and forgets them. A begin without an end since keeps the earlier
 * list and adds to it. Does nothing for a NULL context. */
void client_gui_hud_hide_begin(N_GUI_CTX *gui, const int *extra_ids, int extra_count);
void client_gui_hud_hide_end(N_GUI_CTX *gui);

/* Of the dialogs holding the input (ids[0 .. count), open or not), the
 * windows one event goes to, written into out (at most max): the open
 * dialogs, unless a window of their band was opened in front of the
 * frontmost of them since (a notice come meanwhile, drawn over the dialog):
 * then that window alone, the frontmost, as the player sees it; the one in
 * front answers the pointer and the keys before any behind it. Returns how
 * many were written; 0 for a NULL context or no open dialog. */
int client_gui_front_of_dialogs(N_GUI_CTX *gui, const int *ids, int count, int *out, int max);

/* A modal dialog's hold on the input for one event dispatch: hides every
 * open window whose id is not among keep_ids[0 .. keep_count) the same way
 * (client_gui_hud_hide_end shows them again), and takes the keyboard focus
 * away from a widget outside the kept windows for good, so that neither a
 * click nor a key reaches what lies behind the dialog. Nothing for a NULL
 * context or no ids to keep. */
void client_gui_only_begin(N_GUI_CTX *gui, const int *keep_ids, int keep_count);

#endif
