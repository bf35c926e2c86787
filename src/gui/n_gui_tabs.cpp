/* The tab panel: a row of toggle buttons in a parent window, each tab
 * showing its content window and hiding the others. The record is not a
 * widget; its buttons belong to the parent window. */
#include "n_gui_private.h"

namespace {

bool valid_tab(const N_GUI_TAB_PANEL *p, int i) { return p && i >= 0 && i < p->nb_tabs; }

/* A tab button was clicked (event processing has already flipped its own
 * toggle): show that tab, then tell the application. */
void on_tab_button(int widget_id, void *user_data) {
    auto *p = static_cast<N_GUI_TAB_PANEL *>(user_data);
    if (!p) return;
    for (int i = 0; i < p->nb_tabs; i++) {
        if (p->button_ids[i] != widget_id) continue;
        n_gui_tab_set_active(p, i);
        if (p->on_tab_change) p->on_tab_change(i, p->user_data);
        return;
    }
}

}  // namespace

N_GUI_TAB_PANEL *n_gui_tab_create(N_GUI_CTX *ctx, int parent_window_id, float x, float y,
                                  float button_w, float button_h, N_GUI_TAB_CHANGE_FN on_tab_change,
                                  void *user_data) {
    __n_assert(ctx, return nullptr);
    N_GUI_TAB_PANEL *p = nullptr;
    GUI_MALLOC(p, N_GUI_TAB_PANEL, 1);
    if (!p) return nullptr;
    p->ctx = ctx;
    p->parent_window_id = parent_window_id;
    for (int i = 0; i < N_GUI_TAB_MAX; i++) p->button_ids[i] = p->content_window_ids[i] = -1;
    p->active_tab = -1;
    p->x = x;
    p->y = y;
    p->button_w = button_w;
    p->button_h = button_h;
    p->on_tab_change = on_tab_change;
    p->user_data = user_data;
    return p;
}

int n_gui_tab_add(N_GUI_TAB_PANEL *panel, const char *label) {
    if (!panel || !label || panel->nb_tabs >= N_GUI_TAB_MAX) return -1;
    int i = panel->nb_tabs;
    int id = n_gui_add_toggle_button(panel->ctx, panel->parent_window_id, label,
                                     panel->x + static_cast<float>(i) * panel->button_w, panel->y,
                                     panel->button_w, panel->button_h, 0, i == 0 ? 1 : 0, on_tab_button,
                                     panel);
    if (id < 0) return -1;
    panel->button_ids[i] = id;
    panel->nb_tabs++;
    if (i == 0) panel->active_tab = 0;
    return i;
}

void n_gui_tab_set_content_window(N_GUI_TAB_PANEL *panel, int tab_index, int window_id) {
    if (!valid_tab(panel, tab_index)) return;
    panel->content_window_ids[tab_index] = window_id;
}

void n_gui_tab_set_active(N_GUI_TAB_PANEL *panel, int tab_index) {
    if (!valid_tab(panel, tab_index)) return;
    for (int i = 0; i < panel->nb_tabs; i++) {
        n_gui_button_set_toggled(panel->ctx, panel->button_ids[i], i == tab_index ? 1 : 0);
        int win = panel->content_window_ids[i];
        if (win < 0) continue;
        if (i == tab_index)
            n_gui_open_window(panel->ctx, win);
        else
            n_gui_close_window(panel->ctx, win);
    }
    panel->active_tab = tab_index;
}

int n_gui_tab_get_active(N_GUI_TAB_PANEL *panel) { return panel ? panel->active_tab : -1; }

void n_gui_tab_relayout(N_GUI_TAB_PANEL *panel, float x, float y, float button_w, float button_h) {
    if (!panel) return;
    panel->x = x;
    panel->y = y;
    if (button_w > 0) panel->button_w = button_w;
    if (button_h > 0) panel->button_h = button_h;
    /* Setting the rectangle also re-captures the normalised one against a
     * parent of positive size, so a later display resize keeps the row. */
    for (int i = 0; i < panel->nb_tabs; i++)
        n_gui_widget_set_rect(panel->ctx, panel->button_ids[i], x + static_cast<float>(i) * panel->button_w, y,
                              panel->button_w, panel->button_h);
    n_gui_mark_dirty(panel->ctx);
}

void n_gui_tab_free(N_GUI_TAB_PANEL **panel) {
    if (!panel || !*panel) return;
    N_GUI_TAB_PANEL *p = *panel;
    /* The buttons outlive the record: a click after this must not reach it. */
    for (int i = 0; i < p->nb_tabs; i++) {
        auto *bd = _widget_data<N_GUI_BUTTON_DATA>(p->ctx, p->button_ids[i], N_GUI_TYPE_BUTTON);
        if (bd && bd->user_data == p) {
            bd->on_click = nullptr;
            bd->user_data = nullptr;
        }
    }
    free(p);
    *panel = nullptr;
}
