/* The skill book: the character's learned skills (at most 32) on two tabs,
 * Active and Passive, eight rows at a time, the selected skill's detail,
 * and for active skills nine buttons putting it on (or off) the hotbar's
 * slots; passive ones are always on and refused with a chat line. It also
 * shows the skill trainer's offer (Learn or Decline) and reports learn
 * results as chat system lines. A game window (game_window.h): callbacks
 * only mark, skillbook_ui_process_event sends. Main thread only. */
#ifndef VASKORO_CLIENT_UI_SKILLBOOK_UI_H
#define VASKORO_CLIENT_UI_SKILLBOOK_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "books.h"
#include "chat_ui.h"
#include "ui/hotbar_ui.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define SKILLBOOK_UI_W 340
#define SKILLBOOK_UI_H 500
#define SKILLBOOK_UI_ROWS 8
#define SKILL_TRAINER_W 420
#define SKILL_TRAINER_H 240

typedef enum SkillbookTab { SKB_TAB_ACTIVE = 0, SKB_TAB_PASSIVE = 1 } SkillbookTab;

/* The trainer dialog's states; 2 waits to be sent. */
enum { SKILL_TRAINER_NONE = 0, SKILL_TRAINER_SHOWN = 1, SKILL_TRAINER_ACCEPTED = 2 };

typedef struct SkillbookUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int visible;
    int win_id;
    Skillbook skillbook;
    int selected_index; /* into the current tab's list, -1 none */
    int needs_rebuild;
    N_GUI_TAB_PANEL *tab_panel; /* owned */
    int current_tab;            /* SkillbookTab */
    int btn_slots[SKILLBOOK_UI_ROWS];
    int img_slots[SKILLBOOK_UI_ROWS];
    int scrollbar_id;
    int scroll_offset;
    int lbl_info;
    int img_info_icon;
    int btn_assign[HOTBAR_SLOTS];
    int lbl_passive_notice;
    int trainer_visible; /* SKILL_TRAINER_* */
    int trainer_win_id;
    char trainer_skill_id[64];
    char trainer_display_name[128];
    char trainer_description[512];
    int trainer_required_level;
    int trainer_is_passive;
    char trainer_stat_modifier[32];
    int trainer_price; /* gold Learn costs; -1 when the offer did not say */
    HotbarUI *hotbar_ref; /* not owned */
    ChatUI *chat_ref;     /* not owned */
} SkillbookUI;

/* Zeroes the record, every id and the selection -1, no references. Builds
 * nothing. NULL record: nothing. */
void skillbook_ui_init(SkillbookUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
void skillbook_ui_set_hotbar_ref(SkillbookUI *ui, HotbarUI *hotbar);
void skillbook_ui_set_chat_ref(SkillbookUI *ui, ChatUI *chat);
/* Showing rebuilds (with a fresh tab strip); hiding closes the window. */
void skillbook_ui_toggle(SkillbookUI *ui);
int skillbook_ui_is_visible(const SkillbookUI *ui);
/* Each pass: an accepted offer goes out as MSG_SKILL_LEARN_REQUEST (229)
 * [-1] + [id] while connected, and the dialog closes; while the dialog is
 * shown or the book hidden nothing more; else a moved scroll bar is taken
 * over and a change or a mark rebuilds. Returns 0. */
int skillbook_ui_process_event(SkillbookUI *ui, NETWORK *server, const ALLEGRO_EVENT *event);
void skillbook_ui_draw(SkillbookUI *ui);
/* Stores the size; the book and the trainer dialog are rebuilt when shown. */
void skillbook_ui_resize(SkillbookUI *ui, int w, int h);
/* Frees the tab strip and closes both windows; the record stays the
 * caller's. */
void skillbook_ui_destroy(SkillbookUI *ui);

/* The server's messages (after their type): 231, 232 (its price, the
 * third int, optional), 230. Each returns 1, or 0 for a NULL record or
 * message. */
int skillbook_ui_handle_sync(SkillbookUI *ui, NETW_MSG *msg);
int skillbook_ui_handle_offer(SkillbookUI *ui, NETW_MSG *msg);
int skillbook_ui_handle_learned(SkillbookUI *ui, NETW_MSG *msg);

/* The offer's price line ("Price: 40 gold", "Price: free"); "" when the
 * offer carried no price. */
void skillbook_ui_price_text(const SkillbookUI *ui, char *out, size_t size);
/* The offer dialog's height: the fixed one, and a line more for a price. */
float skillbook_ui_trainer_height(const SkillbookUI *ui);

/* The current tab's list: book indexes into out (32 places), in book
 * order, of the skills with a definition that belong on the tab. Returns
 * how many. */
int skillbook_ui_tab_list(const SkillbookUI *ui, int *out);
/* The selected skill's detail ("" without a selection or definition). */
void skillbook_ui_info_text(const SkillbookUI *ui, char *out, size_t size);

#endif
