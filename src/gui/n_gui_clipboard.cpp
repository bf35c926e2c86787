/* The routes by which the toolkit's widgets reach a clipboard: the X11
 * clipboard service when it runs (CLIPBOARD and PRIMARY), else the
 * display's own clipboard (of the display events come from, else the main
 * display) for CLIPBOARD only; and the publishing of the current selection
 * as PRIMARY. */
#include <string.h>

#include <algorithm>
#include <string>

#include "n_gui_event_private.h"
#include "vaskoro/n_clipboard.h"

namespace {

N_GUI_CLIP_GET_FN g_clip_get = nullptr;
N_GUI_CLIP_SET_FN g_clip_set = nullptr;

ALLEGRO_DISPLAY *clip_display(N_GUI_CTX *ctx) { return ctx->active_display ? ctx->active_display : ctx->display; }

/* The first non-empty selection, in the order PRIMARY offers them. */
std::string current_selection(N_GUI_CTX *ctx) {
    N_GUI_WIDGET *sv = _get_widget_typed(ctx, ctx->selected_syntaxview_id, N_GUI_TYPE_SYNTAXVIEW);
    if (sv) {
        char *t = n_gui_syntaxview_get_selected_text(ctx, sv->id);
        if (t) {
            std::string s(t);
            free(t);
            if (!s.empty()) return s;
        }
    }
    N_GUI_LABEL_DATA *lb = _widget_data<N_GUI_LABEL_DATA>(ctx, ctx->selected_label_id, N_GUI_TYPE_LABEL);
    if (lb && lb->sel_start >= 0 && lb->sel_end >= 0) {
        int len = (int)strlen(lb->text);
        int a = std::clamp(std::min(lb->sel_start, lb->sel_end), 0, len);
        int b = std::clamp(std::max(lb->sel_start, lb->sel_end), 0, len);
        if (a < b) return std::string(lb->text + a, (size_t)(b - a));
    }
    N_GUI_WIDGET *fw = n_gui_get_widget(ctx, ctx->focused_widget_id);
    if (fw && fw->type == N_GUI_TYPE_MARKDOWNVIEW) {
        char *t = n_gui_markdownview_get_selection(ctx, fw->id);
        if (t) {
            std::string s(t);
            free(t);
            if (!s.empty()) return s;
        }
    }
    if (fw && fw->type == N_GUI_TYPE_TEXTAREA && fw->data) {
        auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(fw->data);
        size_t a = std::min({td->sel_start, td->sel_end, td->text_len});
        size_t b = std::min(std::max(td->sel_start, td->sel_end), td->text_len);
        if (td->text && a < b) return std::string(td->text + a, b - a);
    }
    return std::string();
}

}  // namespace

void n_gui_set_clip_routes(N_GUI_CLIP_GET_FN get_fn, N_GUI_CLIP_SET_FN set_fn) {
    g_clip_get = get_fn;
    g_clip_set = set_fn;
}

int _ngui_clip_set_sel(N_GUI_CTX *ctx, int which, const char *text) {
    if (!ctx || !text || (which != 0 && which != 1)) return 0;
    if (g_clip_set) return g_clip_set(which, text);
    if (n_clipboard_available()) return n_clipboard_set(which, text) == 0 ? 1 : 0;
    ALLEGRO_DISPLAY *display = clip_display(ctx);
    if (which != 0 || !display) return 0;
    return al_set_clipboard_text(display, text) ? 1 : 0;
}

int _ngui_clip_set(N_GUI_CTX *ctx, const char *text) { return _ngui_clip_set_sel(ctx, 0, text); }

char *_ngui_clip_get(N_GUI_CTX *ctx, int which) {
    if (!ctx || (which != 0 && which != 1)) return nullptr;
    if (g_clip_get) return g_clip_get(which);
    if (n_clipboard_available()) return n_clipboard_get(which);
    ALLEGRO_DISPLAY *display = clip_display(ctx);
    if (which != 0 || !display) return nullptr;
    char *text = al_get_clipboard_text(display);
    if (!text) return nullptr;
    /* Allegro's copy is freed with al_free: hand back one of our own. */
    char *copy = strdup(text);
    al_free(text);
    return copy;
}

void _ngui_publish_primary_selection(N_GUI_CTX *ctx) {
    if (!ctx) return;
    if (g_clip_set) {
        std::string s = current_selection(ctx);
        if (!s.empty()) g_clip_set(1, s.c_str());
        return;
    }
    if (!clip_display(ctx) || !n_clipboard_available()) return;
    std::string s = current_selection(ctx);
    if (!s.empty()) n_clipboard_set(1, s.c_str());
}
