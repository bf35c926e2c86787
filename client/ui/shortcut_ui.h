/* The Shortcuts window: the key bindings of the shortcut manager, one tab
 * per group (the Moderator tab only for moderators), 14 actions at a time,
 * rebinding by pressing the new key (a key another action holds is
 * reported and the player may press another), Restore Defaults, and Close
 * or Escape, which save "config/shortcuts.cfg". The bindings stay the
 * manager's; the window only shows and edits them, rebuilt whole on every
 * change. While it is shown it holds the keyboard. Main thread only. */
#ifndef VASKORO_CLIENT_UI_SHORTCUT_UI_H
#define VASKORO_CLIENT_UI_SHORTCUT_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "input/shortcuts.h"
#include "vaskoro/n_gui.h"

#define SHORTCUT_UI_W 760
#define SHORTCUT_UI_H 560
#define SHORTCUT_UI_ROWS 16 /* as many as the list's room takes, down to the clash line */
#define SHORTCUT_UI_TABS 7

typedef struct ShortcutUI {
    N_GUI_CTX *gui;
    ALLEGRO_FONT *font;
    ShortcutManager *sm; /* borrowed */
    int screen_w, screen_h;
    int visible;
    int win_id;
    int needs_rebuild;
    int current_tab; /* 0..6 */
    int row_lbl_action[SHORTCUT_UI_ROWS], row_lbl_key[SHORTCUT_UI_ROWS], row_btn_rebind[SHORTCUT_UI_ROWS];
    int scrollbar_id;
    int scroll_offset; /* first action shown */
    ShortcutAction row_to_action[SHORTCUT_UI_ROWS];
    ShortcutAction tab_actions[SC_COUNT];
    int tab_action_count;
    int rebinding;
    ShortcutAction rebind_target;
    int conflict_lbl_id;
    int conflict_visible;
    int btn_restore;
    int btn_close;
    int tab_btn_ids[SHORTCUT_UI_TABS];
} ShortcutUI;

/* Zeroes the record, stores the arguments (context, font and manager are
 * borrowed), every id -1; nothing is built. */
void shortcut_ui_init(ShortcutUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, ShortcutManager *sm, int w, int h);
/* Ends any rebinding and flips the window: closing closes it (nothing is
 * saved), opening builds it where it last was (centred the first time). */
void shortcut_ui_toggle(ShortcutUI *ui);
/* 1 while shown (0 for NULL): the window holds the keyboard. */
int shortcut_ui_is_active(const ShortcutUI *ui);
/* Handles one event after the GUI saw it: a rebinding key, Escape (saves
 * and closes), the wheel over the list, then the scrollbar and any rebuild
 * the callbacks asked for. 1 for key-down and key-up events and a wheel
 * over a scrolling list, else 0; 0 without a record, context or shown
 * window. */
int shortcut_ui_process_event(ShortcutUI *ui, const ALLEGRO_EVENT *ev);
/* Stores the size; a shown window is rebuilt where it is. */
void shortcut_ui_resize(ShortcutUI *ui, int w, int h);
/* Destroys the window; the record stays the caller's. */
void shortcut_ui_destroy(ShortcutUI *ui);

#endif
