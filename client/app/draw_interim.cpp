/* The in-world redraw until the world drawing exists: the back buffer is
 * cleared and shown, so the window stays live and the loop's timing holds. */
#include "client_world.h"

void client_draw_frame(ClientWorld *w) {
    al_set_target_backbuffer(w->app->display);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_flip_display();
}
