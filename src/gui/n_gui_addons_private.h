/* Seams of the GUI add-ons that tests read through: the eyedropper's
 * bitmap before it becomes an opaque Allegro cursor. Not public API. */
#ifndef VASKORO_GUI_ADDONS_PRIVATE_H
#define VASKORO_GUI_ADDONS_PRIVATE_H

#include <allegro5/allegro.h>

/* The eyedropper drawn into a new memory bitmap (the caller destroys it) and
 * its hot spot; NULL (logged) when the bitmap cannot be made. */
ALLEGRO_BITMAP *_n_gui_eyedropper_bitmap(float scale, int *hot_x, int *hot_y);

#endif
