/* Mouse events in virtual coordinates: every loop passes each event through
 * here first, so screens and windows never see real display pixels. */
#ifndef VASKORO_CLIENT_INPUT_SCALE_EVENT_H
#define VASKORO_CLIENT_INPUT_SCALE_EVENT_H

#include <allegro5/events.h>

/* When g_render_scale > 1 and ev is a mouse event (axes, button down and
 * up, enter, leave, warp), divides its x, y, dx and dy by the scale
 * (integer division). Other events and a NULL ev are left alone. */
void scale_event_mouse(ALLEGRO_EVENT *ev);

#endif
