/* The debug overlay: frame times into a ring, network totals into rates,
 * the ring into average, 99th percentile and peak, and the seven lines
 * into a translucent box at the window's place. */
#include "ui/debug_overlay.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "loc.h"
#include "render/world_buffer.h"
#include "state/entity_manager.h"
#include "ui/client_gui_layout.h"
#include "ui/game_window.h"
#include "ui/screen_clock.h"
#include "vaskoro/n_network_msg.h"

namespace {

// Measures the time between draws and the network traffic, and shows both as text over the GUI.
// Each debug_overlay_draw takes a sample first and then, while visible, turns the recorded samples
// into lines and paints them. The toolkit window lends its position to the drawing and its open
// bit to the visible flag, so flag and window have to change together. Call init before
// attach_gui, which needs the font; with no window the box still draws, at a place worked out from
// the screen size. The network source is shared by all overlays, the other state sits in
// DebugOverlay.
constexpr int kFallbackBoxH = 140;
// The half-pixel inset puts the middle of the one-pixel outline on pixel centres, so it fills one
// row instead of straddling two.
constexpr float kTextX = 8, kTextY = 6, kOutlineInset = 0.5f, kOutline = 1.0f;
constexpr int kWindowFlags = GAME_WINDOW_FLAG_NO_TITLEBAR;
constexpr double kP99 = 0.99;

DebugOverlayNetFn g_net = nullptr;

int line_height(ALLEGRO_FONT *font) { return font ? al_get_font_line_height(font) : 0; }

// A line height of 10 gives 7 * 10 + 14 = 84: kTextY (6) above the text and 8 left below it.
int box_height(const DebugOverlay *ov) {
    const int lh = line_height(ov->font);
    return lh > 0 ? DEBUG_OVERLAY_LINES * lh + 14 : kFallbackBoxH;
}

void net_totals(long long *sent, long long *recv) {
    if (g_net) g_net(sent, recv);
    else netw_bytes_stats_get(sent, recv);
}

/* One line from its translated format: a translation that overflows the
 * line is cut on a character, never mid-sequence, so the font gets whole
 * characters. */
template <typename... Args>
void format_line(char *dst, size_t size, const char *key, const char *english, Args... args) {
    char full[512];
    std::snprintf(full, sizeof full, game_window_fmt(key, english), args...);
    game_window_copy(dst, size, full);
}

} // namespace

void debug_overlay_set_net_source(DebugOverlayNetFn fn) { g_net = fn; }

void debug_overlay_init(DebugOverlay *ov, ALLEGRO_FONT *font, int w, int h) {
    if (!ov) return;
    std::memset(ov, 0, sizeof(*ov));
    ov->font = font;
    ov->screen_w = w;
    ov->screen_h = h;
    // After the memset a 0 would pass the win_id < 0 tests as a real window, so "none" has to be
    // stored as -1.
    ov->win_id = -1;
    ov->box_w = DEBUG_OVERLAY_BOX_W;
}

void debug_overlay_attach_gui(DebugOverlay *ov, N_GUI_CTX *gui, int screen_w, int screen_h) {
    if (!ov || !gui) return;
    ov->gui = gui;
    ov->screen_w = screen_w;
    ov->screen_h = screen_h;
    ov->box_h = box_height(ov);
    ov->win_id = n_gui_add_window(gui, DEBUG_OVERLAY_TITLE, (float)(screen_w - DEBUG_OVERLAY_BOX_W - DEBUG_OVERLAY_INSET),
                                  DEBUG_OVERLAY_TOP, DEBUG_OVERLAY_BOX_W, (float)ov->box_h);
    N_GUI_WINDOW *win = n_gui_get_window(gui, ov->win_id);
    if (!win) {
        ov->win_id = -1;
        return;
    }
    n_gui_window_set_flags(gui, ov->win_id, kWindowFlags);
    const ALLEGRO_COLOR clear = al_map_rgba(0, 0, 0, 0);
    // debug_overlay_draw paints the box itself, so the window's own background and border are made
    // clear in all three states; otherwise a second box would show with it.
    win->theme.bg_normal = win->theme.bg_hover = win->theme.bg_active = clear;
    win->theme.border_normal = win->theme.border_hover = win->theme.border_active = clear;
    win->theme.border_thickness = 0.0f;
    // A toggle before this call could flip the flag only, so the new window is brought in line
    // with it here.
    if (!ov->visible) n_gui_close_window(gui, ov->win_id);
    n_gui_window_set_zorder(gui, ov->win_id, N_GUI_ZORDER_ALWAYS_ON_TOP, 0);
}

void debug_overlay_sync_from_window(DebugOverlay *ov) {
    if (!ov || !ov->gui || ov->win_id < 0) return;
    ov->visible = n_gui_window_is_open(ov->gui, ov->win_id) ? 1 : 0;
}

void debug_overlay_toggle(DebugOverlay *ov) {
    if (!ov) return;
    ov->visible = !ov->visible;
    if (!ov->gui || ov->win_id < 0) return;
    if (ov->visible) n_gui_open_window(ov->gui, ov->win_id);
    else n_gui_close_window(ov->gui, ov->win_id);
}

void debug_overlay_resize(DebugOverlay *ov, int old_w, int old_h, int new_w, int new_h) {
    if (!ov) return;
    ov->screen_w = new_w;
    ov->screen_h = new_h;
    if (!ov->gui || ov->win_id < 0) return;
    // Both places use the formula of attach_gui: going from 1280 to 1920 wide moves the default x
    // from 948 to 1588.
    client_gui_resize_window(ov->gui, ov->win_id, (float)(old_w - ov->box_w - DEBUG_OVERLAY_INSET), DEBUG_OVERLAY_TOP,
                             (float)(new_w - ov->box_w - DEBUG_OVERLAY_INSET), DEBUG_OVERLAY_TOP, old_w, old_h, new_w,
                             new_h);
}

void debug_overlay_destroy(DebugOverlay *ov) {
    if (!ov) return;
    ov->gui = nullptr;
    ov->win_id = -1;
}

void debug_overlay_sample(DebugOverlay *ov, double now) {
    if (!ov) return;
    if (ov->last_draw_time_s > 0) {
        const double dt = (now - ov->last_draw_time_s) * 1000.0;
        // A rejected interval stays out of the ring, but now still becomes the starting point
        // below, so the next frame is not measured across the pause.
        if (dt > 0 && dt < DEBUG_OVERLAY_MAX_FRAME_MS) {
            ov->frame_ms_ring[ov->ring_head] = dt;
            ov->ring_head = (ov->ring_head + 1) % DEBUG_OVERLAY_RING;
            // The head comes back to 0 once slot 119 is written; from then on each slot holds a
            // frame and a new one replaces the oldest.
            if (ov->ring_head == 0) ov->ring_full = 1;
        }
    }
    ov->last_draw_time_s = now;
    // Read before debug_overlay_draw adds its own calls, so the figure leaves out this frame's
    // overlay drawing.
    ov->last_draw_calls = g_frame_draw_calls;
    const double since = now - ov->last_net_sample_s;
    if (since < DEBUG_OVERLAY_NET_PERIOD_S) return;
    long long sent = 0, recv = 0;
    net_totals(&sent, &recv);
    // The first reading has no earlier totals to subtract and just sets the base. Later, 204800
    // more bytes over 2 seconds give 100 KiB/s.
    if (ov->last_net_sample_s > 0) {
        ov->net_sent_kbps = (double)(sent - ov->last_net_sent_total) / since / 1024.0;
        ov->net_recv_kbps = (double)(recv - ov->last_net_recv_total) / since / 1024.0;
    }
    ov->last_net_sent_total = sent;
    ov->last_net_recv_total = recv;
    ov->last_net_sample_s = now;
}

void debug_overlay_stats(const DebugOverlay *ov, DebugOverlayStats *out) {
    if (!out) return;
    *out = DebugOverlayStats{};
    if (!ov) return;
    // Until the ring wraps, the head equals the number of frames written.
    const int n = ov->ring_full ? DEBUG_OVERLAY_RING : ov->ring_head;
    out->samples = n;
    if (n <= 0) return;
    double sorted[DEBUG_OVERLAY_RING];
    double sum = 0;
    for (int i = 0; i < n; i++) {
        sorted[i] = ov->frame_ms_ring[i];
        sum += sorted[i];
    }
    // Sorting a copy keeps the ring in arrival order, which replacing the oldest frame relies on.
    std::sort(sorted, sorted + n);
    out->avg_ms = sum / n;
    out->peak_ms = sorted[n - 1];
    // With 120 frames 119 * 0.99 = 117.81 gives index 117, the third longest time; a single frame
    // gives index 0.
    const int k = std::clamp((int)std::floor((n - 1) * kP99), 0, n - 1);
    out->p99_ms = sorted[k];
    // Taken from the mean time, not from the mean of single rates: frames of 10 and 30 ms average
    // 20 ms, so 50 fps.
    out->fps = out->avg_ms > 0 ? 1000.0 / out->avg_ms : 0;
}

void debug_overlay_lines(const DebugOverlay *ov, char short_lines[5][DEBUG_OVERLAY_SHORT_LINE],
                         char long_lines[2][DEBUG_OVERLAY_LONG_LINE]) {
    DebugOverlayStats st;
    debug_overlay_stats(ov, &st);
    const size_t ss = DEBUG_OVERLAY_SHORT_LINE, ls = DEBUG_OVERLAY_LONG_LINE;
    format_line(short_lines[0], ss, "ui.debug.fps_fmt", "FPS %.1f  (%.2f ms avg)", st.fps, st.avg_ms);
    format_line(short_lines[1], ss, "ui.debug.frame_times_fmt", "p99 %.2f ms  peak %.2f ms", st.p99_ms, st.peak_ms);
    format_line(short_lines[2], ss, "ui.debug.draw_calls_fmt", "draw calls %d", ov ? ov->last_draw_calls : 0);
    format_line(short_lines[3], ss, "ui.debug.net_fmt", "net tx %.1f KB/s  rx %.1f KB/s", ov ? ov->net_sent_kbps : 0.0,
                ov ? ov->net_recv_kbps : 0.0);
    format_line(short_lines[4], ss, "ui.debug.samples_fmt", "samples %d", st.samples);
    MotionCounters mc;
    entity_manager_motion_peek(&mc);
    // Variadic arguments are not converted to fit the format, so each counter is cast to the long
    // that %ld expects.
    format_line(long_lines[0], ls, "ui.debug.walker_fmt", "walker end %ld  cancel %ld  far %ld", (long)mc.walker_past_end,
                (long)mc.walker_cancels, (long)mc.walker_far_clears);
    format_line(long_lines[1], ls, "ui.debug.tier_fmt", "interp %ld (dry %ld)  dr %ld  snap %ld", (long)mc.interp_frames,
                (long)mc.interp_dry_frames, (long)mc.dr_frames, (long)mc.teleport_snaps);
}

void debug_overlay_draw(DebugOverlay *ov) {
    if (!ov || !ov->font) return;
    debug_overlay_sample(ov, screen_clock_now());
    if (!ov->visible) return;
    char sl[5][DEBUG_OVERLAY_SHORT_LINE], ll[2][DEBUG_OVERLAY_LONG_LINE];
    debug_overlay_lines(ov, sl, ll);
    float x = (float)(ov->screen_w - ov->box_w - DEBUG_OVERLAY_INSET), y = DEBUG_OVERLAY_TOP;
    // An existing window's position replaces the default one, so the box follows the window when
    // it moves.
    if (const N_GUI_WINDOW *win = ov->gui ? n_gui_get_window(ov->gui, ov->win_id) : nullptr) {
        x = win->x;
        y = win->y;
    }
    const int lh = line_height(ov->font);
    const float w = (float)(ov->box_w >= 1 ? ov->box_w : DEBUG_OVERLAY_BOX_W);
    // box_h is 0 until attach_gui sets it, so an overlay without a window works out its height
    // here.
    const float h = (float)(ov->box_h > 0 ? ov->box_h : DEBUG_OVERLAY_LINES * lh + 14);
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgba(0, 0, 0, 160));
    al_draw_rectangle(x + kOutlineInset, y + kOutlineInset, x + w - kOutlineInset, y + h - kOutlineInset,
                      al_map_rgba(255, 255, 255, 100), kOutline);
    g_frame_draw_calls += 2;
    const ALLEGRO_COLOR text = al_map_rgb(230, 230, 230);
    for (int k = 0; k < DEBUG_OVERLAY_LINES; k++) {
        const char *line = k < 5 ? sl[k] : ll[k - 5];
        n_gui_draw_text(ov->font, text, x + kTextX, y + kTextY + (float)(k * lh), ALLEGRO_ALIGN_LEFT, line);
        g_frame_draw_calls++;
    }
}
