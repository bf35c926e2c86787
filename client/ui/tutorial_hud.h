/* The tutorial ribbon: a strip near the top of the screen with the current
 * step's instruction and a Skip button, and a bobbing pointer below it at
 * the inventory steps (open it, wield the sword). The server drives the
 * steps (MSG_TUTORIAL_STEP, through the dispatch to the bound record; the
 * numbers are shared/tutorial_steps.h); Skip only asks the server
 * (MSG_TUTORIAL_SKIP), and the ribbon stays until the server names the
 * next step. The ribbon is a HUD strip in a band of its own under the
 * hotbar, which no other strip, the player's figure nor the notices over
 * it reach; it lies in the fixed band under every window, so it never
 * covers a window the step asks the player to use nor takes its clicks,
 * and the pointer is left out where it would lie on an open window or a
 * strip. Main thread only. */
#ifndef VASKORO_CLIENT_UI_TUTORIAL_HUD_H
#define VASKORO_CLIENT_UI_TUTORIAL_HUD_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "tutorial_steps.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"

/* The ribbon: its widest and its height (its place is the screen
 * layout's ribbon band, under the hotbar), and its place in the fixed band
 * among the HUD strips. */
#define TUTORIAL_RIBBON_W 760
#define TUTORIAL_RIBBON_H 46
#define TUTORIAL_RIBBON_FLAGS (0x40 | 0x80)
#define TUTORIAL_RIBBON_Z 20
/* The pointer: its resting place below the ribbon (px), bob amplitude
 * (px) and speed (rad/s). */
#define TUTORIAL_POINTER_GAP 4.0
#define TUTORIAL_POINTER_BOB 4.0
#define TUTORIAL_POINTER_SPEED 3.0

typedef struct TutorialHud {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int step;            /* 1..5 show the ribbon */
    int last_built_step; /* -1 none */
    int win_id, lbl_text_id, btn_skip_id; /* -1 none */
    double anim_t0;      /* the clock at init */
} TutorialHud;

/* Stores the arguments, step 0, every id -1, anim_t0 = now (the screens'
 * clock, ui/screen_clock.h). */
void tutorial_hud_init(TutorialHud *hud, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Stores the step; the same step as last built changes nothing, another
 * closes the old ribbon and builds one for steps 1..5. */
void tutorial_hud_set_step(TutorialHud *hud, int step);
/* Every event: 1 once after a Skip click (MSG_TUTORIAL_SKIP sent when
 * server_conn is not NULL and logged), 0 otherwise and for a display
 * resize. A message that cannot be made drops the request. */
int tutorial_hud_process_event(TutorialHud *hud, NETWORK *server_conn, const ALLEGRO_EVENT *ev);
/* Where the pointer is drawn this frame, its whole bob included: 1 and the
 * rectangle at the inventory steps while the ribbon shows and no open
 * window lies there (NULL outputs skipped); 0 otherwise. */
int tutorial_hud_pointer_rect(const TutorialHud *hud, float *x, float *y, float *w, float *h);
/* The pointer where tutorial_hud_pointer_rect has it (two draw calls),
 * nothing otherwise. */
void tutorial_hud_draw(TutorialHud *hud);
/* Stores the size and rebuilds the ribbon for steps 1..5. */
void tutorial_hud_resize(TutorialHud *hud, int w, int h);
/* Destroys the ribbon's window; ids -1. */
void tutorial_hud_destroy(TutorialHud *hud);

/* Makes hud the record the server's MSG_TUTORIAL_STEP reaches (NULL
 * unbinds). */
void tutorial_hud_bind(TutorialHud *hud);

#endif
