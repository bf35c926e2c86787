/* Landmark names written over the world near the player, so a place can be
 * recognised at a glance. Drawn in the interface part of the draw tick,
 * after the world and before the loading screen. Main thread only. */
#ifndef VASKORO_CLIENT_LANDMARK_LABELS_H
#define VASKORO_CLIENT_LANDMARK_LABELS_H

#include <allegro5/allegro_font.h>

#include "ui/screen_layout.h"
#include "vaskoro/n_gui.h"

/* Chunks around the player's chunk, on each axis, whose landmarks are named. */
#define LANDMARK_LABEL_CHUNK_RADIUS 3

/* For every loaded chunk within 3 chunks of (player_cx, player_cy) and every
 * landmark object in it with a display name: the localised name
 * ("landmark.<id>.name", the display name by default) centred one line
 * above the tile centre's screen point (this frame's camera offset and
 * zoom), with a dark drop shadow, kept whole inside the view_w x view_h
 * view: a name whose point lies on the view but whose text would run past
 * an edge is slid inwards; one whose point is off the view is not drawn,
 * nor one whose text would lie on an open window of gui (the HUD strips
 * included; none for NULL), on one of the kept_n rectangles (what is
 * drawn outside any window, such as the chat's log) or on a floating text
 * drawn this frame (combat_hud_float_drawn: the notice is read first).
 * Nothing without a font. Cannot fail. */
void landmark_render_world(ALLEGRO_FONT *font, int player_cx, int player_cy, float zoom, int view_w, int view_h,
                           N_GUI_CTX *gui = nullptr, const ScreenRect *kept = nullptr, int kept_n = 0);

/* The centre x at which a text text_w wide, meant to be centred on sx,
 * lies wholly inside [0, view_w] (its left edge at 0 when wider than the
 * view). Cannot fail. */
float landmark_label_centre_x(float sx, float text_w, int view_w);

#endif
