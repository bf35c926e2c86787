/* The one route by which the toolkit's widgets put copied text on a
 * clipboard: the display's own clipboard, of the display that events come
 * from, else the main display. */
#include "n_gui_private.h"

int _ngui_clip_set(N_GUI_CTX *ctx, const char *text) {
    if (!ctx || !text) return 0;
    ALLEGRO_DISPLAY *display = ctx->active_display ? ctx->active_display : ctx->display;
    if (!display) return 0;
    return al_set_clipboard_text(display, text) ? 1 : 0;
}
