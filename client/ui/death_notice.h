/* The word that stays after the local player's death: the banner over the
 * screen lasts only while the player lies dead, and a fall behind a window
 * or in a few seconds' glance away is easily missed. At the death a chat
 * line says it; once the player stands up at the spawn, a small dialog in
 * the topmost band says what happened until the player dismisses it (OK,
 * Enter, or Escape while nothing lies over it). It holds no other key: the
 * game goes on around it. Main thread
 * only. */
#ifndef VASKORO_CLIENT_UI_DEATH_NOTICE_H
#define VASKORO_CLIENT_UI_DEATH_NOTICE_H

#include "state/entity_manager.h"
#include "ui/chat_ui.h"
#include "ui/game_window.h"

#define DEATH_NOTICE_W 360
#define DEATH_NOTICE_H 150 /* before it takes its text's height */

typedef struct DeathNotice {
    GameModal modal;   /* the dialog: gui, win_id (-1 none), active */
    ChatUI *chat;      /* not owned; NULL: no chat line */
    int was_dead;      /* the local player lay dead at the last update */
    int shown_deaths;  /* dialogs shown since the world began */
} DeathNotice;

/* Zeroes the notice and stores the context and the chat (neither owned;
 * either may be NULL). Cannot fail. */
void death_notice_init(DeathNotice *n, N_GUI_CTX *gui, ChatUI *chat);
/* Each pass with the local entity self (NULL before login): a death adds
 * the chat line; standing up again opens the dialog centred on the
 * screen_w x screen_h screen; its OK closes it. Cannot fail. */
void death_notice_update(DeathNotice *n, const RemoteEntity *self, int screen_w, int screen_h);
/* 1 while the dialog shows. */
int death_notice_is_open(const DeathNotice *n);
/* Closes the dialog. */
void death_notice_destroy(DeathNotice *n);

#endif
