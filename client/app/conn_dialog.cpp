/* The "Connection Error" dialog shown while the server cannot be reached:
 * Retry (Enter) tries the same host and port again, Exit (Escape) or
 * closing the window ends the program. Its own GUI context over the
 * loading screen's background. */
#include <stdio.h>

#include "client_app.h"
#include "client_flow.h"
#include "ui/frame_present.h"
#include "core/client_config.h"
#include "loc.h"
#include "ui/client_theme.h"
#include "ui/loading_screen.h"
#include "vaskoro/n_log.h"

namespace {

// The widgets are placed by hand for this width: a label takes 5 + 410 + 5 = 420, the button row
// 80 + 120 + 20 + 120 + 80 = 420. A new width means new offsets for them.
constexpr float kDialogW = 420.0f;
constexpr float kDialogH = 168.0f;
/* the title bar does not drag the dialog */
constexpr int kDialogFlags = 0x40;

} // namespace

// Both buttons get result as their callback data, so it must stay valid for as long as ctx handles
// events. At a virtual size of 1280x720 the window's corner lands at (430, 276).
void conn_dialog_build(N_GUI_CTX *ctx, const ClientApp *app, int *result) {
    const int win = n_gui_add_window(ctx, loc_str("ui.win.connection_error", "Connection Error"),
                                     ((float)app->vw - kDialogW) / 2.0f, ((float)app->vh - kDialogH) / 2.0f,
                                     kDialogW, kDialogH);
    n_gui_window_set_flags(ctx, win, kDialogFlags);
    char line[512];
    n_gui_add_label(ctx, win, "Could not connect to server", 5, 5, 410, 18, N_GUI_ALIGN_CENTER);
    // A host too long for the buffer is cut by snprintf, which still ends the line with a
    // terminator.
    snprintf(line, sizeof(line), "Host: %s  |  Port: %s  |  Status: unreachable", app->host, app->port);
    n_gui_add_label(ctx, win, line, 5, 28, 410, 18, N_GUI_ALIGN_CENTER);
    n_gui_add_label(ctx, win, "Press Enter to retry, Escape to exit", 5, 55, 410, 16, N_GUI_ALIGN_CENTER);
    const int retry = n_gui_add_button(ctx, win, "Retry", 80, 90, 120, 30, 1, on_conn_retry, result);
    n_gui_set_widget_tooltip(ctx, retry,
                             loc_str("ui.main.tip_conn_retry",
                                     "Try the same host and port again. Change them from the main menu's Settings."));
    n_gui_button_set_keycode(ctx, retry, ALLEGRO_KEY_ENTER, 0);
    const int exit_btn = n_gui_add_button(ctx, win, "Exit", 220, 90, 120, 30, 1, on_conn_exit, result);
    n_gui_set_widget_tooltip(ctx, exit_btn, loc_str("ui.main.tip_conn_exit", "Close the game."));
    n_gui_button_set_keycode(ctx, exit_btn, ALLEGRO_KEY_ESCAPE, 0);
}

// Only records the choice; conn_dialog_run sees it once n_gui_process_event has returned, so the
// context is not destroyed from inside its own callback.
void on_conn_retry(int, void *data) {
    if (data) *(int *)data = CONN_DIALOG_RETRY;
}

void on_conn_exit(int, void *data) {
    if (data) *(int *)data = CONN_DIALOG_EXIT;
}

int conn_dialog_run(ClientApp *app) {
    int result = CONN_DIALOG_OPEN;
    N_GUI_CTX *ctx = n_gui_new_ctx(app->font);
    // With no dialog to press Retry in, the answer is exit; the timers are not yet started, so
    // nothing needs undoing.
    if (!ctx) return CONN_DIALOG_EXIT;
    n_gui_set_display_size(ctx, (float)app->vw, (float)app->vh);
    client_theme_apply(ctx, g_client_config.theme);
    conn_dialog_build(ctx, app, &result);
    client_app_set_phase(CLIENT_PHASE_CONN_DIALOG);
    client_app_timers(app, 1);
    int redraw = 1;
    while (result == CONN_DIALOG_OPEN) {
        ALLEGRO_EVENT ev;
        client_app_next_event(app, &ev);
        // Leaves by break, not return, so the timers are still stopped and the context destroyed
        // below.
        if (ev.type == ALLEGRO_EVENT_DISPLAY_CLOSE) {
            result = CONN_DIALOG_EXIT;
            break;
        }
        // The context takes its size from app, so app handles the resize first.
        if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
            client_app_resize(app, &ev);
            n_gui_set_display_size(ctx, (float)app->vw, (float)app->vh);
        }
        n_gui_process_event(ctx, ev);
        if ((ev.type == ALLEGRO_EVENT_TIMER && ev.timer.source == app->draw_timer) || redraw) {
            // Drawing waits until the queue is drained, so slow frames cannot pile up events. A
            // tick with three events behind it sets redraw, and the frame comes after the third.
            if (al_is_event_queue_empty(app->queue)) {
                al_set_target_backbuffer(app->display);
                loading_screen_render(app->font, app->vw, app->vh, nullptr, 0, 0);
                n_gui_draw(ctx);
                client_present_frame();
                redraw = 0;
            } else {
                redraw = 1;
            }
        }
    }
    client_app_timers(app, 0);
    n_gui_destroy_ctx(&ctx);
    return result;
}
