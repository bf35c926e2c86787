/* The PvP-zone indicator's window: made closed, moved with the display,
 * opened and closed each frame from where the local figure stands. */
#include "ui/pvp_indicator.h"

#include "combat/pvp_client.h"
#include "loc.h"
#include "ui/client_gui_layout.h"
#include "ui/icon_cache.h"
#include "vaskoro/n_log.h"

int g_pvp_zone_win_id = -1, g_pvp_zone_img_id = -1;

namespace {

/* A fixed window without a title bar, kept above the world's HUD windows. */
constexpr int kRightInset = 40, kTop = 88, kFlags = 0x80, kZMode = 3;

/* The virtual size the indicator was last placed for. */
int g_laid_w = 0, g_laid_h = 0;
/* The bitmap the image widget holds (the icon cache's), and whether the
 * missing picture was logged this session. */
ALLEGRO_BITMAP *g_shown = nullptr;
int g_missing_logged = 0;

} // namespace

void pvp_indicator_make(N_GUI_CTX *gui, int vw, int vh) {
    g_laid_w = vw;
    g_laid_h = vh;
    g_shown = nullptr;
    g_missing_logged = 0;
    g_pvp_zone_img_id = -1;
    g_pvp_zone_win_id = n_gui_add_window(gui, "PvP Zone", (float)(vw - kRightInset), (float)kTop,
                                         (float)PVP_INDICATOR_SIZE, (float)PVP_INDICATOR_SIZE);
    if (g_pvp_zone_win_id < 0) return;
    n_gui_window_set_flags(gui, g_pvp_zone_win_id, kFlags);
    n_gui_window_set_zorder(gui, g_pvp_zone_win_id, kZMode, 0);
    if (N_GUI_WINDOW *win = n_gui_get_window(gui, g_pvp_zone_win_id)) {
        win->theme.bg_normal = win->theme.bg_hover = win->theme.bg_active = al_map_rgba(0, 0, 0, 0);
        win->theme.border_thickness = 0.0f;
    }
    g_pvp_zone_img_id = n_gui_add_image(gui, g_pvp_zone_win_id, 0, 0, (float)PVP_INDICATOR_SIZE,
                                        (float)PVP_INDICATOR_SIZE, nullptr, 0);
    if (N_GUI_WIDGET *img = n_gui_get_widget(gui, g_pvp_zone_img_id))
        img->theme.bg_normal = img->theme.bg_hover = img->theme.bg_active = al_map_rgba(0, 0, 0, 0);
    n_gui_set_widget_tooltip(gui, g_pvp_zone_img_id,
                             loc_str("ui.main.tip_pvp_zone",
                                     "Shown where players can attack each other. It disappears inside a town safe zone."));
    /* the first frame that knows where the figure stands opens it */
    n_gui_close_window(gui, g_pvp_zone_win_id);
}

void pvp_indicator_resize(N_GUI_CTX *gui, int w, int h) {
    const float ox = (float)(g_laid_w - kRightInset), nx = (float)(w - kRightInset);
    client_gui_resize_window(gui, g_pvp_zone_win_id, ox, (float)kTop, nx, (float)kTop, g_laid_w, g_laid_h, w, h);
    g_laid_w = w;
    g_laid_h = h;
}

void pvp_indicator_update(N_GUI_CTX *gui, int local_id) {
    if (!gui || g_pvp_zone_win_id < 0) return;
    /* asked every frame: the cache answers from its table, and a picture
     * that was missing is looked for again once a download lands */
    ALLEGRO_BITMAP *pic = icon_cache_get(PVP_INDICATOR_IMAGE);
    if (pic != g_shown) {
        n_gui_image_set_bitmap(gui, g_pvp_zone_img_id, pic);
        g_shown = pic;
    }
    const int open_zone = pvp_client_local_zone(local_id) == PVP_ZONE_OPEN;
    if (open_zone && !pic && !g_missing_logged) {
        n_log(LOG_WARNING, "PvP indicator: no picture '%s' — the indicator stays hidden until it arrives",
              PVP_INDICATOR_IMAGE);
        g_missing_logged = 1;
    }
    const int show = open_zone && pic;
    if (show == (n_gui_window_is_open(gui, g_pvp_zone_win_id) != 0)) return;
    if (show)
        n_gui_open_window(gui, g_pvp_zone_win_id);
    else
        n_gui_close_window(gui, g_pvp_zone_win_id);
}
