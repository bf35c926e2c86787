/* The one pattern every game window follows. A window module keeps one
 * record owned by the client, opening with GAME_WINDOW_HEAD; any change to
 * what it shows rebuilds the whole GUI window (keeping where the player put
 * it); widget callbacks only mark fields of the record, and requests go out
 * afterwards, outside the toolkit's event processing, with the client
 * message header. Server messages are read with fixed defaults (the
 * client's one reader, net/msg_read.h, included here), counts
 * clamped to the record's arrays and every string freed. HUD windows sit in
 * the fixed band, pop-ups and modal dialogs in the topmost one. Main thread
 * only. */
#ifndef VASKORO_CLIENT_UI_GAME_WINDOW_H
#define VASKORO_CLIENT_UI_GAME_WINDOW_H

#include <cstddef>

#include "net/msg_read.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

/* The record head, at the start of every game window's record: context and
 * font (not owned), display size, the player's visibility toggle, the GUI
 * window id (-1 when not built) and the rebuild mark. */
#define GAME_WINDOW_HEAD \
    N_GUI_CTX *gui;      \
    ALLEGRO_FONT *font;  \
    int screen_w;        \
    int screen_h;        \
    int visible;         \
    int win_id;          \
    int needs_rebuild

/* The smallest window the in-world screen is laid out for: every game
 * window is whole on it, without scrolling (at the default font size). */
#define GAME_WINDOW_SMALLEST_W 800
#define GAME_WINDOW_SMALLEST_H 480

/* Window flags and bands of the pattern. */
#define GAME_WINDOW_FLAG_NO_DRAG 0x40
#define GAME_WINDOW_FLAG_NO_TITLEBAR 0x80
#define GAME_WINDOW_KEY_ENTER 67
#define GAME_WINDOW_KEY_ESCAPE 59

/* The position a rebuilt window takes: centred on the display for a w x h
 * window, unless the old GUI window (win_id) exists, whose current spot wins.
 * An open old window's place in the stack is kept for the game_window_add
 * that follows: a rebuild for a changed figure does not cover a window
 * opened after it. Cannot fail; NULL outputs are ignored. */
void game_window_place(N_GUI_CTX *gui, int win_id, int screen_w, int screen_h, float w, float h,
                       float *x, float *y);
/* The same with the default spot (def_x, def_y) given: for windows that
 * open beside another instead of over it. */
void game_window_place_from(N_GUI_CTX *gui, int win_id, float def_x, float def_y, float *x, float *y);

/* Room between two windows that open side by side (the spell book left of
 * the screen's middle, the skill book right of it). */
#define GAME_WINDOW_SIDE_GAP 8.0f

/* Destroys the old GUI window when *win_id >= 0 (a whole rebuild adds a new
 * one, so closing would leave a dead copy in the context for every rebuild
 * of the session) and sets *win_id and each of the `count` widget ids to -1,
 * ready for the new window. NULL pointers are skipped. */
void game_window_clear(N_GUI_CTX *gui, int *win_id, int *widget_ids, int count);

/* Adds the rebuilt window titled by loc_str("ui.win.<name>", english) and
 * returns its id (-1 on failure). It goes on top, or where the open window
 * the last game_window_place was asked about stood: below the windows that
 * were above it, scrolled as far as that one was. */
int game_window_add(N_GUI_CTX *gui, const char *name, const char *english, float x, float y,
                    float w, float h);
/* The same for a window titled `title` as it stands (the HUD's strips,
 * whose titles name them). */
int game_window_add_titled(N_GUI_CTX *gui, const char *title, float x, float y, float w, float h);

/* The last step of every rebuild: a window the player has hidden is closed
 * again, so a rebuild while hidden leaves nothing on screen. */
void game_window_finish(N_GUI_CTX *gui, int win_id, int visible);

/* The player's toggle of a window: flips *visible and, once hidden,
 * closes the window when it is built. Returns the new visibility: 1 asks
 * the caller to build the window. */
int game_window_toggle(N_GUI_CTX *gui, int *visible, int win_id);

/* Follows a list's scroll bar (none while scrollbar_id < 0): its position
 * becomes *scroll_offset. Returns 1 when the offset moved. */
int game_window_follow_scroll(N_GUI_CTX *gui, int scrollbar_id, int *scroll_offset);

/* The scroll offset kept within [0, max(count - rows, 0)]. Cannot fail. */
int game_window_clamp_scroll(int offset, int count, int rows);

/* A click on list row `row`: the selected row clears the selection (-1),
 * any other selects it. Returns the new selection. */
int game_window_click_row(int selected, int row);

/* The row (0 .. rows - 1) whose button id is widget_id plus the scroll
 * offset, or -1 when it is none of them. */
int game_window_row_of(int widget_id, const int *row_ids, int rows, int scroll_offset);

/* Draws a just-built row button pressed (the selected row). */
void game_window_mark_pressed(N_GUI_CTX *gui, int widget_id);

/* How much taller than `room` a justified label w wide must be to show
 * text whole on the context's font (0 when it fits, or for a NULL context
 * or text): a window grows by it and moves what lies below the label down
 * by as much, so a detail's last line is never cut, however long it is. */
float game_window_label_extra(N_GUI_CTX *gui, const char *text, float w, float room);

/* The status line where a window shows its last result, in bytes; the
 * notices that reach a window lying over the player land there too
 * (combat_hud_ui.h). */
#define GAME_WINDOW_STATUS_MAX 96

/* Adds a window's status line: a label showing text at (x, y) w x h of
 * win, aligned by align (N_GUI_ALIGN_JUSTIFIED wraps it over the lines h
 * holds), in the colour of the notices over the player, so that the same
 * words read as the same kind of answer. Returns its id, or -1 when the
 * toolkit refused it. */
int game_window_status_label(N_GUI_CTX *gui, int win, const char *text, float x, float y, float w, float h,
                             int align = N_GUI_ALIGN_LEFT);

/* HUD windows: fixed band (z_value orders them), no title bar, transparent
 * background. Pop-ups and modal dialogs: the topmost band, with `flags`. */
void game_window_make_hud(N_GUI_CTX *gui, int win_id, int z_value);
void game_window_make_popup(N_GUI_CTX *gui, int win_id, int flags);

/* The text size the windows lay themselves out by: the player's font size
 * from the client configuration, 16 while none is set. */
int game_window_font_size(void);

/* Copies src into dst (size bytes) cut before a UTF-8 character that would
 * not fit whole: names and reasons come from the server, and half a
 * character would reach the font code. NULL src stores "". Returns the bytes
 * copied. */
size_t game_window_copy(char *dst, size_t size, const char *src);

/* The translated printf format for key, checked once per key against its
 * English default: when the translation's conversions differ in kind or
 * order, or it holds "%n", one warning is logged and `english` is returned
 * from then on (a locale file must not crash the client). NULL key or
 * english: english (or ""). */
const char *game_window_fmt(const char *key, const char *english);

/* Builds and queues one request: the type, the next client sequence
 * number, ints[0 .. nints) and strs[0 .. nstrs) (NULL strings sent as "").
 * TRUE when queued (the connection owns the text); FALSE when the message
 * could not be made or queued, and then nothing is sent. The caller clears
 * its pending field either way. */
int game_window_send(NETWORK *netw, int type, const int *ints, int nints, const char *const *strs,
                     int nstrs);

/* game_window_send with doubles as well (dbls[0 .. ndbls)). */
int game_window_send_ex(NETWORK *netw, int type, const int *ints, int nints, const double *dbls, int ndbls,
                        const char *const *strs, int nstrs);

/* The two steps of sending that tests replace: making a message and handing
 * the text to the connection (which owns it once TRUE). NULL restores the
 * real create_msg / netw_add_msg. */
typedef int (*GameWindowCreateFn)(NETW_MSG **msg);
typedef int (*GameWindowQueueFn)(NETWORK *netw, N_STR *text);
void game_window_set_send_ops(GameWindowCreateFn create, GameWindowQueueFn queue);

/* A count from the server kept within [0, max]. */
int game_window_clamp_count(int count, int max);

/* The modal dialog form (game menu, about and settings dialogs): one window
 * in the topmost band, built once per show, whose buttons store a result
 * code that poll hands out once. */
#define GAME_MODAL_MAX_BUTTONS 8
typedef struct GameModal {
    N_GUI_CTX *gui;
    int win_id;
    int active;
    int result;
    int btn_ids[GAME_MODAL_MAX_BUTTONS];
    int btn_codes[GAME_MODAL_MAX_BUTTONS];
    int btn_count;
    int escape_code; /* the result Escape gives while the dialog is in front, 0 none */
    int enter_code;  /* the result of the button bound to Enter, 0 none */
    int enter_taken; /* the dialog took an Enter's key-down: its character and release are its too */
} GameModal;

/* Zeroes the modal, win_id -1. */
void game_modal_init(GameModal *m, N_GUI_CTX *gui);
/* Starts a show: 0 while active (nothing is built) or without a context;
 * else adds the window (titled `title`, in the topmost band with flags) at
 * (x, y), whatever place a saved layout holds for its title, and returns 1
 * with win_id set; the caller adds its buttons with
 * game_modal_add_button and then calls game_modal_shown. */
int game_modal_begin(GameModal *m, const char *title, float x, float y, float w, float h,
                     int flags);
/* A button whose click stores `code` as the result; keycode (0 none) clicks
 * it from the keyboard. Returns the widget id or -1. */
int game_modal_add_button(GameModal *m, const char *label, float x, float y, float w, float h,
                          int code, int keycode);
void game_modal_shown(GameModal *m);
/* Escape answers the dialog as its button of `code` does, once the dialog
 * is in front (game_modal_take_keys): for a note whose one button only
 * dismisses it. 0: Escape is not the dialog's. Kept across shows. */
void game_modal_set_escape(GameModal *m, int code);
/* An Escape key-down while m shows with an escape code, or an Enter
 * key-down while it has a button bound to Enter, and its window is the
 * last drawn of the open ones (nothing, a context menu or another dialog,
 * opened over it since): stores that code as the result, which poll hands
 * out, and returns 1. The character and the release of an Enter it took
 * are its too (1), even once the dialog has closed: the chat opens its
 * line on that character, and would under a note the key only closed.
 * Else 0 and the event is left to the others. NULL m or ev: 0. */
int game_modal_take_keys(GameModal *m, const ALLEGRO_EVENT *ev);
/* 0 while nothing was chosen; else the code, once, and the dialog closes. */
int game_modal_poll(GameModal *m);
void game_modal_hide(GameModal *m);
int game_modal_is_active(const GameModal *m);

#endif
