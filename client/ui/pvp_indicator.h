/* The PvP-zone indicator: a small picture at the top right of the HUD,
 * open while the local figure stands on a tile of a loaded chunk where
 * players may attack each other, closed inside a safe zone, before the
 * figure or its chunk is known, and while the picture is not on disk (an
 * empty frame would tell the player nothing). The picture comes through
 * the icon cache, so a download that brings it lights the indicator on
 * the next frame. Main thread only. */
#ifndef VASKORO_CLIENT_UI_PVP_INDICATOR_H
#define VASKORO_CLIENT_UI_PVP_INDICATOR_H

#include "vaskoro/n_gui.h"

/* The picture's asset path; the picture is PVP_INDICATOR_SIZE square. */
#define PVP_INDICATOR_IMAGE "ui/pvp_indicator.png"
#define PVP_INDICATOR_SIZE 32

/* The indicator's window and image widget; -1 before pvp_indicator_make. */
extern int g_pvp_zone_win_id, g_pvp_zone_img_id;

/* Makes the indicator (closed, without a picture yet) at its default place
 * for a virtual size vw x vh, forgetting any earlier session's picture and
 * log. Ids stay -1 when the window cannot be made. */
void pvp_indicator_make(N_GUI_CTX *gui, int vw, int vh);

/* The indicator for a new virtual size w x h: at its default place (the
 * top right) it takes the new one, elsewhere it keeps its relative place.
 * Nothing before pvp_indicator_make. */
void pvp_indicator_resize(N_GUI_CTX *gui, int w, int h);

/* One frame: hands the picture (when it has come) to the image widget,
 * then opens the window when the picture is there and local_id stands on
 * a tile of a loaded chunk that is not safe, and closes it otherwise. A
 * missing picture that keeps it closed is logged once per session. Nothing
 * for a NULL gui or before pvp_indicator_make. */
void pvp_indicator_update(N_GUI_CTX *gui, int local_id);

#endif
