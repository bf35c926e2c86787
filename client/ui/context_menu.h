/* The right-click context menu: a small pop-up of the actions that suit
 * what was clicked (a player, a party member, a friend, an NPC, an enemy,
 * a map object or a ground item), opened at the mouse and kept on the
 * screen. It only collects the choice: the main loop opens it with a
 * filled target, polls the chosen action once and carries it out. A game
 * window (game_window.h) built afresh at each opening. Main thread only. */
#ifndef VASKORO_CLIENT_UI_CONTEXT_MENU_H
#define VASKORO_CLIENT_UI_CONTEXT_MENU_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "vaskoro/n_gui.h"

/* What was clicked. */
enum {
    CM_KIND_NONE = 0,
    CM_KIND_PLAYER = 1,
    CM_KIND_PARTY_MEMBER = 2,
    CM_KIND_FRIEND = 3,
    CM_KIND_FRIENDLY_NPC = 4,
    CM_KIND_ENEMY = 5,
    CM_KIND_MAP_OBJECT = 6,
    CM_KIND_GROUND_ITEM = 7
};
/* What may be chosen. */
enum {
    CM_ACTION_NONE = 0,
    CM_ACTION_INVITE_PARTY = 1,
    CM_ACTION_ADD_FRIEND = 2,
    CM_ACTION_REMOVE_FRIEND = 3,
    CM_ACTION_TRADE = 4,
    CM_ACTION_WHISPER = 5,
    CM_ACTION_EXAMINE = 6,
    CM_ACTION_ATTACK = 7,
    CM_ACTION_TALK = 8,
    CM_ACTION_INTERACT = 9,
    CM_ACTION_PICKUP = 10,
    CM_ACTION_PROMOTE = 11,
    CM_ACTION_KICK = 12
};

/* Entries at most (a player's six are the most any kind has). */
#define CONTEXT_MENU_MAX_ENTRIES 8
/* Size: fixed width, a header row and one row per entry. */
#define CONTEXT_MENU_W 162
#define CONTEXT_MENU_ROW_H 24
#define CONTEXT_MENU_HEADER_H 32

typedef struct ContextMenuTarget {
    int kind;          /* CM_KIND_* */
    int eid;           /* entity id; -1 for none */
    char name[64];     /* the menu's header */
    int is_friend;     /* on the friends list */
    int is_leader;     /* a party member's menu: the local player leads */
    int tx, ty;        /* tile of a map object or ground item */
    int ground_item_id;
} ContextMenuTarget;

typedef struct ContextMenuResult {
    int action; /* CM_ACTION_* */
    ContextMenuTarget target;
} ContextMenuResult;

typedef struct ContextMenuUI ContextMenuUI;

/* One menu button's own record: the menu and the action it stands for. */
typedef struct ContextMenuButton {
    ContextMenuUI *menu;
    int action;
} ContextMenuButton;

struct ContextMenuUI {
    N_GUI_CTX *gui;      /* not owned */
    ALLEGRO_FONT *font;  /* not owned */
    int screen_w, screen_h;
    int win_id;          /* -1 while closed */
    int open;
    ContextMenuTarget target;
    int pending;         /* the clicked action, CM_ACTION_NONE for none */
    ContextMenuButton buttons[CONTEXT_MENU_MAX_ENTRIES];
    float x, y, w, h;    /* where the open menu sits */
};

/* Zeroes the record, win_id -1. NULL record: nothing. */
void context_menu_init(ContextMenuUI *cm, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
/* The entries of a kind, in their order, into actions (room for
 * CONTEXT_MENU_MAX_ENTRIES); returns how many (0 for a kind outside 1..7). */
int context_menu_entries(const ContextMenuTarget *target, int *actions);
/* Builds the menu for target at the mouse (mx, my), kept within the
 * screen; an open menu is closed first. A kind outside 1..7 opens nothing
 * (0); 1 when it opened. */
int context_menu_open(ContextMenuUI *cm, const ContextMenuTarget *target, float mx, float my);
/* While open, a mouse-button-down outside the menu closes it: 1 for the
 * left button (the click is consumed), 0 for any other. Any other event: 0. */
int context_menu_process_event(ContextMenuUI *cm, const ALLEGRO_EVENT *ev);
/* When an action was clicked: copies it and the target into *result,
 * closes the menu and returns 1, once; else 0. */
int context_menu_poll(ContextMenuUI *cm, ContextMenuResult *result);
int context_menu_is_open(const ContextMenuUI *cm);
/* 1 when (x, y) lies inside the open menu. */
int context_menu_contains(const ContextMenuUI *cm, float x, float y);
/* Closes the window; open and pending cleared. */
void context_menu_close(ContextMenuUI *cm);
/* Stores the size and closes the menu. */
void context_menu_resize(ContextMenuUI *cm, int w, int h);
/* Closes the window (win_id -1); the record stays the caller's. */
void context_menu_destroy(ContextMenuUI *cm);

#endif
