/* The spell book: the spells the character knows (at most 20), eight rows
 * at a time with a scroll bar, the selected spell's cost and damage, and
 * nine buttons putting it on (or taking it off) the hotbar's slots. Its
 * sync message also carries the nine hotbar slots as the server keeps
 * them, written into the hotbar without marking them for sending back.
 * A game window (game_window.h); it sends nothing itself: hotbar changes
 * are the hotbar's to report. Main thread only. */
#ifndef VASKORO_CLIENT_UI_SPELLBOOK_UI_H
#define VASKORO_CLIENT_UI_SPELLBOOK_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "books.h"
#include "ui/hotbar_ui.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network_msg.h"

#define SPELLBOOK_UI_W 320
#define SPELLBOOK_UI_H 480
#define SPELLBOOK_UI_ROWS 8

typedef struct SpellbookUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int visible;
    int win_id;
    Spellbook spellbook;
    int selected_index;   /* into the spell book, -1 none */
    char active_spell[64]; /* the selected spell's id, "" none */
    int needs_rebuild;
    int btn_slots[SPELLBOOK_UI_ROWS];
    int img_slots[SPELLBOOK_UI_ROWS];
    int scrollbar_id;
    int scroll_offset;
    int lbl_info;
    int img_info_icon;
    int btn_assign[HOTBAR_SLOTS];
    HotbarUI *hotbar_ref; /* not owned */
} SpellbookUI;

/* Zeroes the record, every id and the selection -1, no hotbar. Builds
 * nothing. NULL record: nothing. */
void spellbook_ui_init(SpellbookUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
/* The hotbar the assignment buttons and the sync write (may be NULL). */
void spellbook_ui_set_hotbar_ref(SpellbookUI *ui, HotbarUI *hotbar);
/* Showing rebuilds; hiding closes the window. */
void spellbook_ui_toggle(SpellbookUI *ui);
int spellbook_ui_is_visible(const SpellbookUI *ui);
/* While shown: a moved scroll bar is taken over, and a change or a mark
 * rebuilds. Returns 0. */
int spellbook_ui_process_event(SpellbookUI *ui, const ALLEGRO_EVENT *event);
/* MSG_SPELLBOOK_SYNC (117, after its type): the book refilled, the nine
 * hotbar slots written (read and dropped without a hotbar), a selection
 * outside the new book cleared. 1, or 0 for a NULL record or message. */
int spellbook_ui_handle_sync(SpellbookUI *ui, NETW_MSG *msg);
void spellbook_ui_draw(SpellbookUI *ui);
/* Stores the size; rebuilds when shown. */
void spellbook_ui_resize(SpellbookUI *ui, int w, int h);
/* Closes the window; the record stays the caller's. */
void spellbook_ui_destroy(SpellbookUI *ui);

/* The selected spell's detail ("" without a selection or definition). */
void spellbook_ui_info_text(const SpellbookUI *ui, char *out, size_t size);

#endif
