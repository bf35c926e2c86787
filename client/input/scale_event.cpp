/* Divides mouse event coordinates by the render scale. */
#include "input/scale_event.h"

#include <allegro5/mouse.h>

#include "render/render_scale.h"

// Converts a mouse event from display pixels to virtual ones in place, so each event must pass
// once: at scale 2, x 101 becomes 50, and a dx of 1 becomes 0.
void scale_event_mouse(ALLEGRO_EVENT *ev) {
    if (!ev || g_render_scale <= 1) return;
    if (ev->type < ALLEGRO_EVENT_MOUSE_AXES || ev->type > ALLEGRO_EVENT_MOUSE_WARPED) return;
    const int s = g_render_scale;
    ev->mouse.x /= s;
    ev->mouse.y /= s;
    ev->mouse.dx /= s;
    ev->mouse.dy /= s;
}
