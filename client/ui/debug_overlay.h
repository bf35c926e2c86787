/* The debug overlay (F4): a translucent box in the top right corner with
 * frame times, the frame's draw calls, the network rates and the entity
 * manager's motion counters. It samples every frame, shown or not, and
 * draws only while visible; its borderless toolkit window only keeps the
 * place and the visibility in the saved layout, the text is drawn straight
 * over the GUI at the window's position. Main thread only. */
#ifndef VASKORO_CLIENT_UI_DEBUG_OVERLAY_H
#define VASKORO_CLIENT_UI_DEBUG_OVERLAY_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "vaskoro/n_gui.h"

/* Frames kept for the statistics, the box's width and its inset from the
 * right edge, its top, and the window's title (its layout key). */
#define DEBUG_OVERLAY_RING 120
#define DEBUG_OVERLAY_BOX_W 320
#define DEBUG_OVERLAY_INSET 12
#define DEBUG_OVERLAY_TOP 12
#define DEBUG_OVERLAY_TITLE "Debug Overlay"
/* Intervals of this length or longer (a pause, a stall) are not frame times. */
#define DEBUG_OVERLAY_MAX_FRAME_MS 1000.0
/* The network rates are taken at most this often (seconds). */
#define DEBUG_OVERLAY_NET_PERIOD_S 1.0
#define DEBUG_OVERLAY_LINES 7
/* Bytes a line may hold: lines 1-5 and 6-7 (terminator included). */
#define DEBUG_OVERLAY_SHORT_LINE 64
#define DEBUG_OVERLAY_LONG_LINE 80

typedef struct DebugOverlay {
    ALLEGRO_FONT *font; /* not owned; NULL: no sampling, no drawing */
    int screen_w, screen_h;
    int visible;
    N_GUI_CTX *gui; /* not owned */
    int win_id;     /* -1 none */
    int box_w, box_h;
    double frame_ms_ring[DEBUG_OVERLAY_RING];
    int ring_head;
    int ring_full;
    double last_draw_time_s; /* 0: none yet */
    int last_draw_calls;
    double last_net_sample_s;
    long long last_net_sent_total, last_net_recv_total;
    double net_sent_kbps, net_recv_kbps; /* KiB per second */
} DebugOverlay;

/* The figures the box shows, from the recorded frames. */
typedef struct DebugOverlayStats {
    int samples;
    double avg_ms, p99_ms, peak_ms, fps;
} DebugOverlayStats;

/* Zeroes ov and stores font and size; no window (win_id -1), box 320 wide.
 * NULL ov is ignored. */
void debug_overlay_init(DebugOverlay *ov, ALLEGRO_FONT *font, int w, int h);
/* Adds the borderless, transparent, always-on-top window at the default
 * place (box height from the font's line height, 140 without one), closed
 * unless the overlay is visible. Nothing without a context; a failed add
 * leaves win_id -1 and the box drawn at its default place. */
void debug_overlay_attach_gui(DebugOverlay *ov, N_GUI_CTX *gui, int screen_w, int screen_h);
/* visible follows the window's open bit (after a saved layout was applied). */
void debug_overlay_sync_from_window(DebugOverlay *ov);
/* Flips visible and opens or closes the window to match. */
void debug_overlay_toggle(DebugOverlay *ov);
/* Stores the new size and moves the window as a HUD window at its default
 * place moves. */
void debug_overlay_resize(DebugOverlay *ov, int old_w, int old_h, int new_w, int new_h);
/* Forgets the context; the window stays the context's. */
void debug_overlay_destroy(DebugOverlay *ov);
/* The frame's last drawing: samples (always, with a font) and draws the box
 * while visible, nine draw calls counted. Nothing at all without a font. */
void debug_overlay_draw(DebugOverlay *ov);

/* ---- the steps, callable on their own ---- */

/* Records one frame at clock value now (seconds) with the frame's draw
 * calls so far, and the network rates when a period has passed. */
void debug_overlay_sample(DebugOverlay *ov, double now);
/* The statistics of the recorded frames (all 0 when none). */
void debug_overlay_stats(const DebugOverlay *ov, DebugOverlayStats *out);
/* The seven lines as shown, each cut on a character boundary to its size. */
void debug_overlay_lines(const DebugOverlay *ov, char short_lines[5][DEBUG_OVERLAY_SHORT_LINE],
                         char long_lines[2][DEBUG_OVERLAY_LONG_LINE]);

/* Where the sent and received byte totals come from: NULL restores the
 * process-wide counters of the network engine (tests install their own). */
typedef void (*DebugOverlayNetFn)(long long *sent, long long *recv);
void debug_overlay_set_net_source(DebugOverlayNetFn fn);

#endif
