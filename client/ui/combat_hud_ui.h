/* The combat HUD: the player frame (health, mana, stamina, experience and
 * level), the target frame (name, health, mana, party star, its status
 * effects), the column of the player's status effects with a tooltip, the
 * day/night wheel, and the short-lived world texts: floating texts (damage,
 * misses, notices), labels over an entity and labels at a world point.
 * The four HUD windows sit in the fixed band, see-through and untitled,
 * custom-drawn by toolkit callbacks; their labels are rewritten in place.
 * The world texts (combat_hud.h) are drawn here after the GUI. Main
 * thread only. */
#ifndef VASKORO_CLIENT_UI_COMBAT_HUD_UI_H
#define VASKORO_CLIENT_UI_COMBAT_HUD_UI_H

#include <cstddef>

#include "combat/combat_hud.h"
#include "state/entity_manager.h"
#include "vaskoro/n_gui.h"

#define COMBAT_HUD_WHEEL_DAY_MINUTES 12 /* real minutes of a game day, for the wheel's tooltip */

typedef struct CombatHUD {
    N_GUI_CTX *gui;
    ALLEGRO_FONT *font;
    int screen_w, screen_h;
    int player_win_id, lbl_hp, lbl_mana, lbl_stamina, lbl_level;
    int target_win_id, lbl_target_name, lbl_target_hp;
    int day_night_win_id, status_strip_win_id, status_strip_tip_id;
    int status_hover_index;
    double status_hover_since;
    int strip_eid, strip_mouse_x, strip_mouse_y;
    int status_tip_effect;
    int prev_hp, prev_hp_max, prev_mana, prev_mana_max, prev_stamina, prev_stamina_max;
    int prev_level, prev_xp, prev_xp_next, prev_rebirth_count;
    int prev_target_eid, prev_target_hp, prev_target_hp_max;
    int target_is_party_member;
    int needs_rebuild;
    int player_hud_visible, day_night_visible, status_strip_visible;
} CombatHUD;

/* ---- the HUD windows ---- */

/* Zeroes the record, stores context, font and display size (the configured
 * font size lays the frames out), builds the player frame (and the target
 * frame when a target is set), the wheel and the status column. Nothing for
 * a NULL record or context. */
void combat_hud_init(CombatHUD *hud, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Every frame: the local entity's bars and the target's health; a new target
 * rebuilds both frames, otherwise the labels are rewritten. */
void combat_hud_update(CombatHUD *hud, int local_eid, int target_eid);
void combat_hud_update_xp(CombatHUD *hud, int level, int xp, int xp_next);
void combat_hud_set_rebirth(CombatHUD *hud, int count);
void combat_hud_set_target_party_member(CombatHUD *hud, int flag);
/* Every frame before the GUI draw: the frames' sizes, and the entity and
 * pointer the status column works with (the due tooltip is cleared); the
 * column's window is open only while that entity has an effect and the
 * column is on. */
void combat_hud_draw_panels(CombatHUD *hud);
void combat_hud_draw_status_strip(CombatHUD *hud, int eid, int mouse_x, int mouse_y);
/* After the GUI draw: the status tooltip that is due. */
void combat_hud_draw_status_tooltip(CombatHUD *hud);
void combat_hud_toggle_player(CombatHUD *hud);
void combat_hud_toggle_day_night(CombatHUD *hud);
void combat_hud_toggle_status_strip(CombatHUD *hud);
/* A display resize: windows at their default go to the new default, moved
 * ones are scaled; the frames are rebuilt. */
void combat_hud_resize(CombatHUD *hud, int w, int h);
/* Closes the four windows and zeroes the record (which stays the caller's). */
void combat_hud_destroy(CombatHUD *hud);
/* The small health bar over an entity at a screen point; nothing when dead
 * or at full health. */
void combat_hud_draw_overhead(float sx, float sy, int hp, int hp_max, int is_dead);

/* The clock the status hover delay reads (seconds); NULL restores
 * al_get_time. */
void combat_hud_set_clock(double (*now)(void));

/* Ages the texts by dt and draws them over the world; positions come from
 * the installed projection (without one the texts only age). The camera
 * values are not used: the projection applies the frame's snapped camera. */
void combat_hud_draw_floats(ALLEGRO_FONT *font, float dt, float half_w, float half_h, float cam_x,
                            float cam_y, float zoom);
/* World point to screen for the texts (the renderer's overlay projection). */
typedef void (*CombatHudProjectFn)(float wx, float wy, float wz, float half_w, float half_h,
                                   float zoom, float *sx, float *sy);
void combat_hud_set_projection(CombatHudProjectFn fn);
/* Where floating text i (0 .. COMBAT_HUD_MAX_FLOATS - 1) was drawn by the
 * last combat_hud_draw_floats: 1 and its rectangle (NULL outputs skipped),
 * 0 when it was not drawn. A text that would lie on an open HUD strip is
 * drawn just below the strip. */
int combat_hud_float_drawn(int i, float *x, float *y, float *w, float *h);
/* The name tags written over the figures this frame (player_names_draw),
 * which the floating texts drawn after them keep clear of: a text that
 * would lie on one goes just above it. Up to COMBAT_HUD_MAX_NAME_TAGS are
 * copied; NULL or n <= 0 forgets them. Cannot fail. */
#define COMBAT_HUD_MAX_NAME_TAGS 64
struct ScreenRect;
void combat_hud_set_name_tags(const struct ScreenRect *tags, int n);
/* ---- notices where a window covers the player ---- */

/* Seconds a notice stays in a window's status line (unless something
 * newer replaced it), and the most status lines the echo knows. */
#define COMBAT_HUD_STATUS_SECONDS 8.0f
#define COMBAT_HUD_STATUS_LINES 16

/* A window's status line the echo may write: while the GUI window *win_id
 * lies over the player, a notice is copied into status (size bytes) and
 * *needs_rebuild set, so the window's next pass shows it. */
typedef struct CombatHudStatusLine {
    const int *win_id;
    char *status;
    size_t size;
    int *needs_rebuild;
} CombatHudStatusLine;

struct ChatUI;

/* Installs the echo of the notices (combat/combat_hud.h) over gui: when a
 * window (open, not of the HUD band) lies over the floating notice's path,
 * the text goes into that window's status line when it is one of
 * lines[0 .. count) (copied, at most COMBAT_HUD_STATUS_LINES), and into the
 * chat as a System line (chat may be NULL) unless the chat shows it
 * already. Nothing more when no window covers it: the notice is seen where
 * it floats. NULL gui removes the echo. Cannot fail. */
void combat_hud_echo_install(N_GUI_CTX *gui, struct ChatUI *chat, const CombatHudStatusLine *lines, int count);
/* The window lying over the notices now: the topmost window (not of the HUD
 * band) holding the player's last drawn spot or a point of a notice's rise
 * above it; -1 for none. Before any frame was drawn the display's centre,
 * where the camera keeps the player, stands for the spot. */
int combat_hud_notice_cover(N_GUI_CTX *gui);
/* Ages the status line the echo last wrote by dt seconds; at
 * COMBAT_HUD_STATUS_SECONDS it is cleared, when it still holds that text
 * (the window may have written its own since). combat_hud_draw_floats
 * calls it each frame. */
void combat_hud_echo_age(float dt);
/* 1 when a window covers the local player's spot or a notice's way above
 * it (combat_hud_notice_cover over the context the echo was installed
 * with); 0 without one. Cannot fail. */
int combat_hud_player_covered(void);
/* After the GUI: the damage the local player took while a window covers it,
 * each with the health it leaves, just above (else below) the windows over
 * the player's spot and never on one (client_gui_place_clear_of_windows:
 * left out where there is no room); nothing when nothing covers the player
 * or before the first frame's floats were drawn. */
void combat_hud_draw_hurt_beside_windows(ALLEGRO_FONT *font);
/* client_gui_place_clear_of_windows over the context the echo was
 * installed with; 0 without one. */
int combat_hud_place_clear_of_windows(float *x, float *y, float w, float h);
/* Where the local player was last drawn (screen pixels): the floats'
 * drawing notes it each frame, and combat_hud_notice_cover reads it until
 * it is forgotten (the display's middle stands for it before any note). */
void combat_hud_note_player_spot(float x, float y);
void combat_hud_forget_player_spot(void);

/* ---- the health and mana bars where a window covers them ---- */

/* The player frame's health and mana rows on the screen: 1 and their
 * rectangle; 0 while the frame is hidden or knows no health yet (NULL
 * record or output: 0). */
int combat_hud_bars_rect(const CombatHUD *hud, struct ScreenRect *out);
/* Where the player sees the two bars now: the frame's own rows while no
 * window a player reads (open, not minimised, not a HUD strip) lies on
 * more than a quarter of them; else the two drawn again, small, side by side, in the title bar of
 * the topmost window over them between its title and its buttons; where
 * that bar has no room, beside the windows (client_gui_place_clear_of_windows),
 * else at their own place over the window. 1 and the rectangle; 0 as
 * combat_hud_bars_rect. A fight behind a full-screen window (the character
 * sheet on a small screen) is never fought without a health bar in sight. */
int combat_hud_bars_seen(CombatHUD *hud, struct ScreenRect *out);
/* After the GUI: while a window lies on the frame's two rows (as above),
 * the bars drawn again where combat_hud_bars_seen says; nothing
 * otherwise. */
void combat_hud_draw_bars_over_windows(CombatHUD *hud);

/* ---- what the frames and the column show ---- */

/* The status time text: "%dm" from 60000 ms, "%ds" from 1000 ms, "<1s"
 * from 1 ms, "" at 0 or below. */
void combat_hud_status_time_text(char *buf, size_t size, int remaining_ms);
/* The stack badge: "" for 1 or fewer, else the count capped at 99. */
void combat_hud_stack_text(char *buf, size_t size, int stacks);
/* Indexes of e's effects, buffs first then debuffs, each in entity order;
 * returns how many (at most ENTITY_MAX_STATUS_EFFECTS). 0 for NULL. */
int combat_hud_effect_order(const RemoteEntity *e, int *out);
/* The level line ("Lv5  XP: 120/300", "... XP: MAX", "Lv5 [R2]  ..."). */
void combat_hud_level_text(char *buf, size_t size, int level, int xp, int xp_next, int rebirths);
/* How full the experience bar is (0..1; 1 when xp_next < 1). */
float combat_hud_xp_fill(int level, int xp, int xp_next);
/* The target frame's height: 58 for a player or friendly NPC with mana_max
 * >= 1, else 40 (no entity: 40). */
int combat_hud_target_height(const RemoteEntity *e);
/* The target's name: "Player #%d", the NPC definition's name (else its id)
 * or "Entity #%d". */
void combat_hud_target_name(char *buf, size_t size, int eid);
/* Bar colour tier by fill ratio: 0 green above a half, 1 yellow above a
 * quarter, 2 red. */
int combat_hud_bar_tier(float ratio);
/* Fill ratio cur/max clamped to 0..1; 0 when max <= 0. */
float combat_hud_ratio(int cur, int max);
/* The wheel's marker for game time t (hours): its offset from the wheel's
 * centre and its kind (0 sun, 1 low sun, 2 moon). */
void combat_hud_wheel_marker(float t, float *dx, float *dy, int *kind);
/* The wheel's clock text "%02d:%02d". */
void combat_hud_wheel_time_text(char *buf, size_t size, float t);
/* Where the status tooltip box (bw x bh, text height th) goes for a pointer
 * at (mx, my) on a sw x sh display. */
void combat_hud_tooltip_pos(int mx, int my, float bw, float bh, float th, int sw, int sh, float *x,
                            float *y);

#endif
