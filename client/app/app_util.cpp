/* Small steps every loop of the run shares: the phase, the render scale on
 * start and resize, the next event in virtual coordinates, the timers and
 * the teardown of what the start-up made. */
#include <atomic>

#include "audio/music.h"
#include "audio/sfx.h"
#include "client_app.h"
#include "input/scale_event.h"
#include "render/world_buffer.h"
#include "render/render_scale.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"

// Static storage starts every pointer at null, so the teardown skips whatever the start-up never
// made.
ClientApp g_app;

namespace {
std::atomic<int> s_phase{CLIENT_PHASE_STARTING};
// Indexed by phase, with CLIENT_PHASE_DONE as the highest index: 11 counters for phases 0 to 10,
// all starting at zero.
std::atomic<unsigned> s_phase_entries[CLIENT_PHASE_DONE + 1];
bool phase_in_range(int phase) { return phase >= 0 && phase <= CLIENT_PHASE_DONE; }
}

int client_app_phase(void) { return s_phase.load(); }
void client_app_set_phase(int phase) {
    // The phase is stored before its entry is counted, so a thread that sees the count rise and
    // then reads the phase gets this phase or a later one. A value out of range is still stored,
    // but not counted.
    s_phase.store(phase);
    if (phase_in_range(phase)) s_phase_entries[phase].fetch_add(1);
}
unsigned client_app_phase_entries(int phase) { return phase_in_range(phase) ? s_phase_entries[phase].load() : 0; }

void client_app_apply_scale(ClientApp *app) {
    if (!app || !app->display) return;
    const int w = al_get_display_width(app->display), h = al_get_display_height(app->display);
    const RenderScale rs = render_scale_update(w, h);
    app->vw = rs.virtual_w;
    app->vh = rs.virtual_h;
    apply_render_scale_transform(app->display);
    n_log(LOG_INFO, "Render scale = %d (real %dx%d → virtual %dx%d)", rs.scale, w, h, rs.virtual_w, rs.virtual_h);
}

void client_app_resize(ClientApp *app, ALLEGRO_EVENT *ev) {
    if (!app || !app->display) return;
    // Allegro reports the new size only once the resize is acknowledged, so this has to come
    // before client_app_apply_scale reads the display's width and height.
    al_acknowledge_resize(app->display);
    client_app_apply_scale(app);
    // ALLEGRO_EVENT is a union, so writing display.width into an event of another type would
    // overwrite that event's own fields.
    if (ev && ev->type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
        ev->display.width = app->vw;
        ev->display.height = app->vh;
    }
}

void client_app_next_event(ClientApp *app, ALLEGRO_EVENT *ev) {
    al_wait_for_event(app->queue, ev);
    scale_event_mouse(ev);
}

void client_app_timers(ClientApp *app, int run) {
    ALLEGRO_TIMER *timers[2] = {app->logic_timer, app->draw_timer};
    for (ALLEGRO_TIMER *t : timers) {
        if (!t) continue;
        if (run) al_start_timer(t);
        else al_stop_timer(t);
    }
}

void client_app_teardown(ClientApp *app) {
    if (!app) return;
    /* before the audio add-on goes: the streams and samples are its objects */
    music_shutdown();
    sfx_shutdown();
    if (app->netw) netw_close(&app->netw);
    if (app->queue) al_destroy_event_queue(app->queue);
    if (app->logic_timer) al_destroy_timer(app->logic_timer);
    if (app->draw_timer) al_destroy_timer(app->draw_timer);
    if (app->gui) n_gui_destroy_ctx(&app->gui);
    if (app->font) al_destroy_font(app->font);
    if (app->symbol_font) al_destroy_font(app->symbol_font); /* after the font that falls back on it */
    if (app->banner_font) al_destroy_font(app->banner_font);
    world_buffer_invalidate();
    // The display goes last, so the fonts are destroyed and the world buffer is invalidated while
    // it still exists.
    if (app->display) al_destroy_display(app->display);
    // The al_destroy calls take their pointers by value and leave these fields dangling. Once they
    // are null, the checks above skip them if the teardown runs again.
    app->queue = nullptr;
    app->logic_timer = app->draw_timer = nullptr;
    app->font = app->symbol_font = app->banner_font = nullptr;
    app->display = nullptr;
}
