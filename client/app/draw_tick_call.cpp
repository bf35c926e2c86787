/* The in-world redraw: the frame of the draw tick over the world's
 * records, refreshed from the loop's state each time. */
#include "client_world.h"
#include "core/reconnect.h"

void client_draw_frame(ClientWorld *w) {
    const double now = al_get_time();
    const float frame_dt = w->last_frame_time > 0.0 ? (float)(now - w->last_frame_time) : 0.0f;
    w->last_frame_time = now;
    DrawTick &dt = w->draw;
    dt.netw = w->app->netw;
    dt.screen_w = w->app->vw;
    dt.screen_h = w->app->vh;
    dt.local_id = w->input.entity_id;
    dt.auto_attack_active = w->combat.auto_attack_active;
    dt.exit_dialog_showing = exit_confirm_is_active(&w->exit_confirm);
    dt.local_moving = w->input.moving;
    draw_tick_run(&dt, now, frame_dt);
}
