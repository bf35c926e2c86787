/* The combat HUD's world texts: floating texts (damage numbers, misses,
 * notices) and labels that follow an entity or stay at a world point, kept
 * in two module tables and aged by the frame's dt; the HUD draws them after
 * the GUI (ui/combat_hud_ui.h). Also the one way any part of the client
 * reports a refusal or result: a notice over the local player. Headless;
 * main thread only. */
#ifndef VASKORO_CLIENT_COMBAT_HUD_H
#define VASKORO_CLIENT_COMBAT_HUD_H

#define COMBAT_HUD_MAX_FLOATS 32
#define COMBAT_HUD_MAX_LABELS 8
#define COMBAT_HUD_FLOAT_LIFE 1.2f  /* seconds a floating text lives */
#define COMBAT_HUD_FLOAT_RISE 60.0f /* pixels per second it rises */
#define COMBAT_HUD_LABEL_FADE 0.8f  /* seconds a label fades out at its end */
#define COMBAT_HUD_NOTICE_REPEATS 2 /* copies of one notice rising at once, at most */

/* ---- world texts ---- */

/* A floating text at a world point in (r, g, b), for 1.2 s; dropped when all
 * 32 are in use. Text cut to 63 bytes on a whole character. */
void combat_hud_add_float_text(float wx, float wy, float wz, const char *text, unsigned char r,
                               unsigned char g, unsigned char b);
/* The same for damage the local player takes: where a window covers the
 * player it is drawn beside the windows instead (see
 * combat_hud_draw_hurt_beside_windows), so a fight behind a window is seen
 * without a number laid over what the window asks. */
void combat_hud_add_hurt_text(float wx, float wy, float wz, const char *text, unsigned char r, unsigned char g,
                              unsigned char b);
/* The one way a window reports a refusal or result: text (a localisation
 * key, or shown as written) over the local player in (255, 200, 80) (the
 * same words said again while COMBAT_HUD_NOTICE_REPEATS copies rise take
 * the oldest copy's place, so a repeated notice never stacks higher), and
 * handed to the installed echo (below), which shows it where a window that
 * covers the player is looked at. Nothing for NULL or empty text; without a
 * local player entity only the echo gets it. */
void combat_hud_show_local_notice(const char *text);
/* The same for a result the server also writes into the chat as a System
 * line of its own (a trade gone through): it floats over the player and
 * reaches a covering window's status line, but the echo adds no chat line,
 * so the chat tells it once. Nothing for NULL or empty text. */
void combat_hud_show_local_notice_told(const char *text);

/* Where a notice is seen when a window lies over the player: the GUI side
 * (ui/combat_hud_ui.h) installs one echo that puts the text in that
 * window's status line or the chat. fn(text, in_chat, ud) gets the
 * localised text; in_chat is 1 when the chat already shows it as a System
 * line (a line of the server's), so that the echo does not add it twice.
 * NULL fn removes it. Cannot fail. */
typedef void (*CombatHudNoticeEcho)(const char *text, int in_chat, void *ud);
void combat_hud_set_notice_echo(CombatHudNoticeEcho fn, void *ud);
/* A text the chat already shows as a System line (translated): handed to
 * the echo only, no floating text. Nothing for NULL or empty text. */
void combat_hud_echo_chat_line(const char *text);
/* A label following entity eid (its earlier label is replaced) or fixed at
 * a world point, for `duration` seconds; dropped when all 8 are in use.
 * Text cut to 191 bytes on a whole character. */
void combat_hud_add_entity_label(int eid, const char *text, float duration, unsigned char r,
                                 unsigned char g, unsigned char b);
void combat_hud_add_world_label(float wx, float wy, float wz, const char *text, float duration,
                                unsigned char r, unsigned char g, unsigned char b);
/* Forgets every world text. */
void combat_hud_clear_texts(void);

/* What one world text shows this frame, for drawing and tests. */
typedef struct CombatHudTextView {
    int active;
    char text[192];
    float wx, wy, wz;
    float rise;        /* pixels above its point (floating texts) */
    int alpha;         /* text alpha a */
    int box_alpha;     /* label box alpha b; shadow alpha for floats */
    unsigned char r, g, b;
    int entity_id;     /* labels; -1 fixed point */
    int player_hurt;   /* floats: damage the local player took */
} CombatHudTextView;
/* Ages every text by dt (ended ones become inactive; labels follow their
 * entity); cannot fail. */
void combat_hud_age_texts(float dt);
/* The view of float i (0..31) / label i (0..7); active 0 when unused. */
CombatHudTextView combat_hud_float_view(int i);
CombatHudTextView combat_hud_label_view(int i);

/* ---- the local player's progress ---- */

/* The level, experience and rebirths the server last told (the dispatch
 * writes them, the HUD's frame code passes them on to its level line each
 * frame); all 0 until the server's first word. */
typedef struct CombatHudProgress {
    int level, xp, xp_next, rebirths;
} CombatHudProgress;
/* Stores the level, xp and xp for the next level; rebirths too unless it
 * is negative (an experience gain does not carry it). */
void combat_hud_set_progress(int level, int xp, int xp_next, int rebirths);
CombatHudProgress combat_hud_progress(void);

#endif
