/* The chat box and the NPC dialog. The box is the input bar at the bottom
 * left with the last eight lines of a 100-line log drawn above it: lines go
 * out on four channels, slash commands whisper, keep the block list and
 * change the password, and received and system lines come in. The NPC
 * dialog is a pop-up of the NPC's text with numbered replies. Built at
 * initialisation and shown from the start; the log is drawn by the input
 * window's content-draw callback, and the bar lies with the HUD strips in
 * the fixed band, under every window. Everything a peer sends (names, lines,
 * dialog texts after their translation) is copied cut on whole characters
 * and only ever printed through "%s". A typed "/password" line is masked
 * while typed, never logged nor kept in the log, and wiped after sending.
 * A game window (game_window.h). Main thread only. */
#ifndef VASKORO_CLIENT_UI_CHAT_UI_H
#define VASKORO_CLIENT_UI_CHAT_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "chat_rules.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define CHAT_LOG_LINES 100      /* the ring */
#define CHAT_VISIBLE_LINES 8    /* drawn above the bar */
/* The shade behind the log's lines (alpha of black, 0..255): the world
 * shows through it, and the rows still empty have none. */
#define CHAT_LOG_SHADE_ALPHA 96
#define CHAT_NAME_MAX 32        /* bytes of a sender, target or blocked name */
#define CHAT_BLOCKED_MAX 200
#define CHAT_WHISPER_FLASH_S 2.5 /* the log's outline after a whisper */
#define CHAT_DIALOG_CHOICES 16
#define CHAT_DIALOG_W 640
#define CHAT_DIALOG_WRAP_W 608  /* the dialog text's width */
#define CHAT_DIALOG_MAX_LINES 64
#define CHAT_PASSWORD_WORD_MAX 127

typedef struct ChatLogEntry {
    int channel; /* ChatChannel */
    char sender[CHAT_NAME_MAX + 1];
    char text[CHAT_MESSAGE_MAX + 1];
    char target[CHAT_NAME_MAX + 1]; /* a whisper's addressee, else "" */
} ChatLogEntry;

typedef struct DialogChoice {
    char keyword[64]; /* sent back when chosen */
    char text[CHAT_MESSAGE_MAX + 1];
} DialogChoice;

typedef struct DialogState {
    int active;
    int npc_eid;
    char npc_name[128];
    char dialog_text[CHAT_MESSAGE_MAX + 1];
    DialogChoice choices[CHAT_DIALOG_CHOICES];
    int choice_count;
    int pending_choice; /* clicked, -1 none */
} DialogState;

typedef struct ChatUI {
    ChatLogEntry log[CHAT_LOG_LINES];
    int log_count; /* 0..100 */
    int log_head;  /* next slot written */
    int scroll_offset; /* lines scrolled back, 0 = newest at the bottom */
    int input_active;
    int active_channel;
    DialogState dialog;
    N_GUI_CTX *gui; /* not owned */
    int dialog_win_id;
    int btn_dialog_choices[CHAT_DIALOG_CHOICES];
    int dialog_needs_rebuild;
    int input_win_id;
    int input_textarea_id;
    int channel_menu_id;
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int line_height;
    double whisper_notify_until; /* seconds */
    char local_name[CHAT_NAME_MAX + 1];
    char blocked[CHAT_BLOCKED_MAX][CHAT_NAME_MAX + 1];
    int blocked_count;
    int visible;
    int input_masked;      /* the entry draws '*': it holds a "/password " line */
    int warned_plain;      /* the unencrypted-password line was shown */
    double dialog_label_h; /* the dialog text's label height, last build */
} ChatUI;

/* Zeroes the record; line height from the font (14 without one), channel
 * Local, every id -1, visible; builds the input bar. NULL record: nothing. */
void chat_ui_init(ChatUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Flips visible and the input window's open bit; nothing is rebuilt. */
void chat_ui_toggle(ChatUI *ui);
/* The local player's name (cut to 32 bytes; NULL gives ""). */
void chat_ui_set_local_name(ChatUI *ui, const char *name);
/* Appends a System line with text cut to 256 bytes (NULL gives ""). */
void chat_ui_add_system(ChatUI *ui, const char *text);
/* For a non-empty name: the entry holds "/tell <name> " (cut to 47 bytes on
 * a whole character), the input is active with the keyboard focus. */
void chat_ui_begin_whisper(ChatUI *ui, const char *name);
/* 1 while the input is active or an NPC dialog is open. */
int chat_ui_is_active(const ChatUI *ui);
/* One event after the toolkit's: 1 when consumed (see chat_ui.cpp). */
int chat_ui_process_event(ChatUI *ui, const ALLEGRO_EVENT *ev, NETWORK *server);
/* Per frame before the toolkit draws: keeps the bar font_size + 8 high and
 * within the screen, the dialog 640 wide and within the screen's height. */
void chat_ui_draw(ChatUI *ui);
/* The screen rectangle the log takes above the bar while the chat is
 * shown: 1 with it in *x, *y, *w, *h; 0 (nothing written) when hidden or
 * for NULL arguments. */
int chat_ui_log_rect(const ChatUI *ui, float *x, float *y, float *w, float *h);
/* Moves the bar with the display (client_gui_resize_window), stores the
 * size, rebuilds the bar and an open dialog. */
void chat_ui_resize(ChatUI *ui, int w, int h);
/* Closes both windows; the record stays the caller's. */
void chat_ui_destroy(ChatUI *ui);

/* The typed line's commands and sending (chat_command.cpp). Nothing
 * without a connection. A line not starting with '/' goes out on the
 * active channel; the commands are /say, /yell, /global, /tell (/t,
 * /whisper, /w), /block, /unblock, /password, /blocklist and /help (the
 * list of commands), each matched without regard to ASCII case; a
 * malformed one appends its usage line, any other the list of commands. A "/password" line is handed to
 * client_send_change_password and its copies are wiped; it reaches no log. */
void chat_ui_send_line(ChatUI *ui, NETWORK *server, const char *line);
/* 1 when text starts with "/password " (any case): the entry is masked. */
int chat_ui_is_password_line(const char *text);

/* Received messages (after their type). 65: a line (dropped when its
 * sender is blocked, System texts translated, a Local line's bubble, a
 * whisper's flash). 129: the dialog shown or, without text, ended. 298: the
 * block list replaced (at most 200). NULL record or message: nothing. */
void chat_ui_handle_recv(ChatUI *ui, NETW_MSG *msg);
void chat_ui_handle_npc_dialog(ChatUI *ui, NETW_MSG *msg);
void chat_ui_handle_block_list_sync(ChatUI *ui, NETW_MSG *msg);

/* The NPC dialog (npc_dialog.cpp). Lines the text takes wrapped at width
 * pixels in font: leading blanks of a line skipped, whole characters added
 * while the line stays below width + 1, an overflow breaking at the line's
 * last blank or before the character; at most max_lines counted. 0 for an
 * empty text or no font. */
int chat_ui_dialog_line_count(ALLEGRO_FONT *font, const char *text, float width, int max_lines);
/* Rebuilds the dialog window (closed unless a dialog with text is open). */
void chat_ui_rebuild_dialog(ChatUI *ui);
/* Sends MSG_NPC_DIALOG_REPLY with keyword (TRUE when queued). */
int chat_ui_send_dialog_reply(NETWORK *server, const char *keyword);
/* Ends the dialog: inactive, window closed. */
void chat_ui_end_dialog(ChatUI *ui);

/* The ring position of visible row j (0..7) with the current scroll, or -1
 * for an empty row. */
int chat_ui_row_slot(const ChatUI *ui, int row);
/* A log entry's text as drawn ("[Zone] bob: hi", "[Whisper] me -> bob: hi"),
 * and its colour. */
void chat_ui_format_entry(const ChatUI *ui, const ChatLogEntry *e, char *out, size_t size);
ALLEGRO_COLOR chat_ui_entry_colour(int channel);

#define CHAT_ROW_BYTES 512 /* an entry's whole drawn text fits one row record */

/* One drawn row of the log: a piece of an entry's text. */
typedef struct ChatRow {
    int slot; /* ring position of the entry, -1 for an empty row */
    char text[CHAT_ROW_BYTES];
} ChatRow;

/* The width the log's rows wrap at: the panel less its margins (0 for
 * NULL). */
float chat_ui_row_width(const ChatUI *ui);
/* The eight rows the log draws, top to bottom, with the current scroll:
 * each entry's text wrapped at `width` pixels in the box's font (at its
 * blanks; a word wider than a row is cut between characters), the newest
 * entry at the bottom, and the entry at the top keeping its last pieces
 * when the rows run out. Without a font every entry is one row. Cannot
 * fail; a NULL record leaves every row empty. */
void chat_ui_layout_rows(const ChatUI *ui, float width, ChatRow rows[CHAT_VISIBLE_LINES]);
/* How far back the log scrolls: the entries before the oldest ones that
 * fill the rows together, so every line stays in reach (log_count - 8
 * while no line wraps). */
int chat_ui_scroll_limit(const ChatUI *ui);

#endif
