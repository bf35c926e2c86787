/* Vaskoro library, GUI add-on: cascading pop-up (context) menus built from
 * ordinary windows. Each open level is a borderless window in the pop-up
 * band holding one custom widget that draws the rows and takes the mouse.
 * The application builds a tree of entries once (items with a tag,
 * submenus, separators, a title), opens it at a point, and hears through one
 * callback which item was chosen. Entries may be hidden, disabled or checked
 * between openings; each opening lays the levels out again. */
#ifndef VASKORO_N_GUI_POPUP_H
#define VASKORO_N_GUI_POPUP_H

#include "vaskoro/n_gui.h"

struct N_GUI_POPUP;
/* The chosen item's tag; every level is already closed when it runs, so it
 * may open the popup again. */
typedef void (*N_GUI_POPUP_FN)(struct N_GUI_POPUP *popup, int tag, void *user_data);

/* Entry kinds. */
enum { N_GUI_POPUP_ROOT = 0, N_GUI_POPUP_ITEM = 1, N_GUI_POPUP_SUBMENU = 2, N_GUI_POPUP_SEPARATOR = 3 };

/* What a level's widget callbacks get as user data. */
typedef struct _N_GUI_POPUP_LEVEL {
    struct N_GUI_POPUP *popup;
    int entry;
} _N_GUI_POPUP_LEVEL;

typedef struct _N_GUI_POPUP_ENTRY {
    int kind;   /* N_GUI_POPUP_* */
    int parent; /* the level it belongs to; -1 for the root */
    char *text; /* own copy (the root's is the title), or NULL */
    char *tip;  /* own copy, or NULL */
    int tag;
    int shown;
    int enabled;
    int checked;
    int checkable; /* reserves the check gutter once given a checked state */
    /* Levels (the root and submenus) only: */
    float gutter;
    int window; /* -1 until first shown */
    int widget; /* -1 until first shown */
    _N_GUI_POPUP_LEVEL *hook;
    int hover; /* row under the pointer, -1 none */
    int child; /* entry of the open submenu, -1 none */
    int *rows; /* entry shown on each row */
    int nb_rows;
    float *row_y; /* each row's top from the level's top */
    float w, h, x, y;
} _N_GUI_POPUP_ENTRY;

/* The popup; owned by the caller through n_gui_popup_new / _free. Entry ids
 * index `entries` and stay valid for its life; entry 0 is the root. */
typedef struct N_GUI_POPUP {
    N_GUI_CTX *ctx; /* borrowed */
    float scale;
    N_GUI_POPUP_FN on_pick;
    void *user_data;
    _N_GUI_POPUP_ENTRY *entries;
    int nb_entries;
    int capacity;
} N_GUI_POPUP;

/* A popup with only its root (scale 1 when not above 0): NULL (logged) for
 * a NULL ctx or on_pick or no memory. */
N_GUI_POPUP *n_gui_popup_new(N_GUI_CTX *ctx, float scale, N_GUI_POPUP_FN on_pick, void *user_data);
/* Add an entry under `parent` (the root 0 or a submenu); labels are cut to
 * 127 bytes on a whole character. The new entry id, or -1 (nothing added)
 * for a NULL popup, a parent that is not a level, or no memory (logged). */
int n_gui_popup_add_item(N_GUI_POPUP *popup, int parent, const char *text, int tag, const char *tip);
int n_gui_popup_add_submenu(N_GUI_POPUP *popup, int parent, const char *text, const char *tip);
int n_gui_popup_add_separator(N_GUI_POPUP *popup, int parent);
/* Replaces the title (cut like labels); NULL or "" removes it. */
void n_gui_popup_set_title(N_GUI_POPUP *popup, const char *text);
/* 0/1 flags; ignored for the root and ids out of range. set_checked only
 * for items, which from then on reserve the check gutter. */
void n_gui_popup_set_shown(N_GUI_POPUP *popup, int entry, int shown);
void n_gui_popup_set_enabled(N_GUI_POPUP *popup, int entry, int enabled);
void n_gui_popup_set_checked(N_GUI_POPUP *popup, int entry, int checked);
/* Closes what is open and shows the root at (x, y), moved to stay on the
 * display: 0, or -1 when no row would show (only separators, only a title)
 * or a window cannot be made. */
int n_gui_popup_open(N_GUI_POPUP *popup, float x, float y);
void n_gui_popup_close(N_GUI_POPUP *popup);
int n_gui_popup_is_open(N_GUI_POPUP *popup);
/* 1 when the canvas point lies in an open level (the root and the chain of
 * open submenus); the host uses it to close the popup on a click outside. */
int n_gui_popup_hit(N_GUI_POPUP *popup, float x, float y);
/* The window id of a level entry, -1 for other entries or before its first
 * showing. */
int n_gui_popup_window(N_GUI_POPUP *popup, int level);
/* Activates an entry as a click on its row would, when its level is open
 * and it has a row there: 1 when something happened, else 0. */
int n_gui_popup_press(N_GUI_POPUP *popup, int entry);
/* Closes every level, unhooks and hides each level's widget (the windows
 * stay in the context, closed), frees everything and sets *popup to NULL. */
void n_gui_popup_free(N_GUI_POPUP **popup);

#endif
