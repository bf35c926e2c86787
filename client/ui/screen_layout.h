/* Keeping the in-world screen tidy at any display size: the HUD strips (the
 * fixed band of windows: hotbar, player and target frames, day/night wheel,
 * status column, minimap, quest compass and tracker) are moved apart so no
 * two cover each other, and every other open window is kept inside the
 * screen, scrolling its own content when it is taller or wider than the
 * screen. Run once per frame before the GUI draws. Main thread only. */
#ifndef VASKORO_CLIENT_UI_SCREEN_LAYOUT_H
#define VASKORO_CLIENT_UI_SCREEN_LAYOUT_H

#include "vaskoro/n_gui.h"

/* Room left between two HUD strips moved apart, in pixels. */
#define SCREEN_LAYOUT_GAP 4.0f

/* A screen rectangle. */
typedef struct ScreenRect {
    float x, y, w, h;
} ScreenRect;

/* What the HUD's places depend on besides the display size: the
 * interface's font size and line height, and the compass's diameter, in
 * pixels. */
typedef struct HudMetrics {
    int font_size, line_height, compass_d;
} HudMetrics;

/* Every HUD piece's place on one display size. The pieces are laid out in
 * bands that never meet: along the top the hotbar, under it the tutorial
 * ribbon, under that the target frame; down the right the player frame,
 * then the status column, the day/night wheel and the PvP sign side by
 * side, the auto-attack text, the compass and the minimap; down the left
 * the quest tracker (as tall as the room above the chat's log); at the
 * bottom the chat on the left and the quest reward between it and the
 * minimap. None of them reaches `figure`: where the camera keeps the
 * player, with a target standing beside it and the notices rising over
 * them. The status column's height is its first effect's: it grows down
 * into the free right column. */
typedef struct HudLayout {
    int compact_hotbar; /* 1: the small screen's hotbar (HOTBAR_COMPACT_*), 2: the narrow one's (HOTBAR_NARROW_*) */
    ScreenRect hotbar, ribbon, target, player, status, wheel, pvp, auto_attack, compass, tracker, reward, minimap,
        chat_log;
    ScreenRect figure;
} HudLayout;

/* The layout of a screen_w x screen_h display (m NULL: font size 18, line
 * height 21, compass 96). A display below 1 x 1 gives every rectangle at
 * 0 x 0. Cannot fail. */
void screen_layout_hud(int screen_w, int screen_h, const HudMetrics *m, HudLayout *out);
/* The metrics of this run: the configured font size, gui's font's line
 * height (font size + 3 without a context or font) and the configured
 * compass diameter. */
HudMetrics screen_layout_metrics(const N_GUI_CTX *gui);
/* screen_layout_hud with the run's metrics. */
void screen_layout_hud_of(const N_GUI_CTX *gui, int screen_w, int screen_h, HudLayout *out);
/* Where a pop-up of w x h that the player answers mid-fight (a party
 * invitation, a loot roll) goes on a screen_w x screen_h display: beside
 * the figure's place of the run's layout, to its right, else its left,
 * else under it, else over it, vertically centred on it (horizontally when
 * under or over) and kept on the screen; when no side has the room, under
 * the figure as far as the screen allows. Cannot fail. */
ScreenRect screen_layout_beside_figure(const N_GUI_CTX *gui, int screen_w, int screen_h, float w, float h);

/* Where a pop-up of w x h that waits while the fight goes on (a loot
 * roll) goes: the bottom middle of the screen, as far below the player as
 * the screen allows, never on the figure's place of the run's layout
 * (under it where the screen is lower), kept on the screen. Cannot fail. */
ScreenRect screen_layout_away_from_fight(const N_GUI_CTX *gui, int screen_w, int screen_h, float w, float h);

/* Where a window of w x h that stays open beside the play (the party list)
 * opens on a screen_w x screen_h display: the spot nearest (pref_x,
 * pref_y) that covers none of the HUD's places of the run's layout (the
 * quest tracker as far as its open window reaches, the chat's log and bar
 * included) nor the figure's place. Where the screen has no such spot (a
 * small one), the spot off the figure that covers the least of them, a
 * piece of the fight (hotbar, ribbon, frames, effects, wheel) weighing far
 * more than the tracker's listed quests and the minimap, and those more
 * than the chat, the compass, the reward and the tracker's empty room;
 * nearest first. On the screen as far as its size allows. A display below 1 x 1 gives (pref_x, pref_y). Cannot fail. */
ScreenRect screen_layout_clear_spot(const N_GUI_CTX *gui, int screen_w, int screen_h, float w, float h, float pref_x,
                                    float pref_y);

/* The player's own figure on a screen_w x screen_h display, where the
 * camera keeps it (at zoom 1, the head at the top). Cannot fail. */
ScreenRect screen_layout_figure_body(int screen_w, int screen_h);
/* Where a pop-up of w x h about another figure standing by the player (a
 * trade invitation from it) goes: against the screen's edge on the side
 * facing away from that figure, whose direction from the player on the
 * screen is (away_x, away_y) at any scale ((0, 0): unknown, the left
 * first), else the next side, never on the player's own figure; centred
 * along that edge and kept on the screen. Cannot fail. */
ScreenRect screen_layout_away_from(int screen_w, int screen_h, float w, float h, float away_x, float away_y);

/* Puts every HUD strip of gui that has a place in the layout (by title:
 * "Hotbar", "Tutorial", "HUD Target", "HUD Player", "Status Effects
 * (column)", "Day Night Wheel", "PvP Zone", "Quest Compass", "Quest
 * Tracker", "Minimap") at its place for screen_w x screen_h, whether open
 * or not, forgets what the arrangement moved and uses up the saved
 * layout's records waiting for strips built later. Called when the world is
 * entered (over a layout saved at another size) and after every display
 * resize, so the HUD never stays where another size put it. Returns how
 * many windows moved; nothing for a NULL context or a display below 1 x 1. */
int screen_layout_place_hud(N_GUI_CTX *gui, int screen_w, int screen_h);

/* The open HUD strips as they were arranged last (the rectangles the
 * notices floating over the world keep clear of): up to max copied into
 * out, the count returned. */
int screen_layout_strips(ScreenRect *out, int max);

/* 1 when a and b share any area (touching edges do not count). */
int screen_rect_overlap(const ScreenRect *a, const ScreenRect *b);

/* 1 when w is one of the HUD strips: in the fixed band, or the chat bar
 * ("Chat Input") or the tutorial's hint ("Tutorial"). 0 for NULL. */
int screen_layout_is_hud(const N_GUI_WINDOW *w);

/* Moves the open HUD windows of gui (z-order band N_GUI_ZORDER_FIXED) apart
 * on a screen_w x screen_h display: they are taken in a fixed order of
 * precedence (hotbar, player frame, minimap, chat bar, target frame,
 * tutorial hint, wheel, status column, tracker, compass, then any other),
 * each at its own spot unless it covers one taken before it, in which case
 * it goes to the nearest free spot beside the strips (or of the screen),
 * never onto the figure's place of the layout.
 * The strips lie under every other window: a window opened over one hides
 * it until it closes, and no strip moves for a window.
 * A strip moved so goes back to its own spot once that is free again; one
 * the player is dragging is left alone. Returns how many windows moved;
 * nothing for a NULL context or a display below 1 x 1. */
int screen_layout_arrange_hud(N_GUI_CTX *gui, int screen_w, int screen_h);
/* The same, with n rectangles drawn outside any window (the chat's log
 * above its bar) kept clear as if taken first. */
int screen_layout_arrange_hud_around(N_GUI_CTX *gui, int screen_w, int screen_h, const ScreenRect *kept, int n);

/* Puts every strip the arrangement moved, and that nothing has moved
 * since, back at its own spot, and forgets them: called before a display
 * resize, so each window module moves its strip from the spot it chose.
 * Nothing for NULL. */
void screen_layout_restore_hud(N_GUI_CTX *gui);

/* Keeps every other open window of gui inside the screen: one larger than
 * the screen is cut to it and scrolls its content instead; then it is moved
 * (title bar first) to lie wholly on the screen. Returns how many windows
 * changed; nothing for a NULL context or a display below 1 x 1. */
int screen_layout_fit_windows(N_GUI_CTX *gui, int screen_w, int screen_h);

#endif
