/* The game window pattern: rebuild steps, list helpers, bands, the bounded
 * and checked texts, the request sender, message reading and the modal
 * dialog form. */
#include "game_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "client_gui_layout.h"
#include "core/client_config.h"
#include "core/client_msg.h"
#include "loc.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"

namespace {
/* The normal-band windows stacked above the open one the last place was
 * asked about, bottom to top; the next add on that context goes back beneath
 * them. A rebuild for a changed figure (regenerating health redraws the
 * character window twice a second) must not cover a window the player opened
 * after it; opening a window rebuilds it from closed, and that still raises
 * it. Main thread only, like the toolkit. */
N_GUI_CTX *g_restack_gui = nullptr;
std::vector<int> g_restack_above;
/* How far the open window was scrolled: a rebuild for a lock, a changed
 * figure or a reply leaves the player looking at the same part of it (a
 * window taller than the screen jumped back to its top, and the next click
 * meant for a button further down met whatever lay there now). */
float g_kept_scroll_x = 0, g_kept_scroll_y = 0;

void remember_windows_above(N_GUI_CTX *gui, int win_id) {
    g_restack_gui = nullptr;
    g_restack_above.clear();
    g_kept_scroll_x = g_kept_scroll_y = 0;
    if (!gui || win_id < 0) return;
    const N_GUI_WINDOW *old = n_gui_get_window(gui, win_id);
    if (!old || !(old->state & N_GUI_WIN_OPEN) || old->z_order != N_GUI_ZORDER_NORMAL) return;
    g_kept_scroll_x = old->scroll_x;
    g_kept_scroll_y = old->scroll_y;
    bool above = false;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (w == old) above = true;
        else if (above && w->z_order == N_GUI_ZORDER_NORMAL) g_restack_above.push_back(w->id);
    }
    g_restack_gui = gui;
}
} // namespace

void game_window_place(N_GUI_CTX *gui, int win_id, int screen_w, int screen_h, float w, float h,
                       float *x, float *y) {
    game_window_place_from(gui, win_id, ((float)screen_w - w) * 0.5f, ((float)screen_h - h) * 0.5f, x, y);
}

void game_window_place_from(N_GUI_CTX *gui, int win_id, float def_x, float def_y, float *x, float *y) {
    if (!x || !y) return;
    *x = def_x;
    *y = def_y;
    client_gui_keep_pos(gui, win_id, x, y);
    remember_windows_above(gui, win_id);
}

void game_window_clear(N_GUI_CTX *gui, int *win_id, int *widget_ids, int count) {
    if (win_id) {
        if (*win_id >= 0) n_gui_destroy_window(gui, *win_id);
        *win_id = -1;
    }
    for (int i = 0; widget_ids && i < count; i++) widget_ids[i] = -1;
}

int game_window_font_size(void) { return g_client_config.font_size > 0 ? g_client_config.font_size : 16; }

int game_window_add(N_GUI_CTX *gui, const char *name, const char *english, float x, float y,
                    float w, float h) {
    char key[128];
    std::snprintf(key, sizeof(key), "ui.win.%s", name ? name : "");
    return game_window_add_titled(gui, loc_str(key, english ? english : ""), x, y, w, h);
}

int game_window_add_titled(N_GUI_CTX *gui, const char *title, float x, float y, float w, float h) {
    const int id = n_gui_add_window(gui, title ? title : "", x, y, w, h);
    if (id >= 0 && gui == g_restack_gui) {
        for (int above : g_restack_above) n_gui_raise_window(gui, above); /* gone ones are skipped */
        /* the drawing keeps it within the new content, and drops it where
         * the window no longer scrolls */
        if (N_GUI_WINDOW *win = n_gui_get_window(gui, id)) {
            win->scroll_x = g_kept_scroll_x;
            win->scroll_y = g_kept_scroll_y;
        }
    }
    g_restack_gui = nullptr;
    g_restack_above.clear();
    return id;
}

void game_window_finish(N_GUI_CTX *gui, int win_id, int visible) {
    if (!visible && win_id >= 0) n_gui_close_window(gui, win_id);
}

int game_window_toggle(N_GUI_CTX *gui, int *visible, int win_id) {
    *visible = !*visible;
    if (!*visible && win_id >= 0) n_gui_close_window(gui, win_id);
    return *visible;
}

int game_window_follow_scroll(N_GUI_CTX *gui, int scrollbar_id, int *scroll_offset) {
    if (scrollbar_id < 0) return 0;
    const int pos = (int)n_gui_scrollbar_get_pos(gui, scrollbar_id);
    if (pos == *scroll_offset) return 0;
    *scroll_offset = pos;
    return 1;
}

int game_window_clamp_scroll(int offset, int count, int rows) {
    int max = count - rows;
    if (max < 0) max = 0;
    if (offset > max) offset = max;
    if (offset < 0) offset = 0;
    return offset;
}

int game_window_click_row(int selected, int row) { return (row == selected) ? -1 : row; }

int game_window_row_of(int widget_id, const int *row_ids, int rows, int scroll_offset) {
    if (widget_id < 0 || !row_ids) return -1;
    for (int i = 0; i < rows; i++)
        if (row_ids[i] == widget_id) return i + scroll_offset;
    return -1;
}

float game_window_label_extra(N_GUI_CTX *gui, const char *text, float w, float room) {
    if (!gui || !text || !text[0]) return 0;
    /* measured on a label of its own in a window gone at once, so the real
     * window is placed at its full size before it is built */
    const int win = n_gui_add_window(gui, "", 0, 0, w, room);
    if (win < 0) return 0;
    float need = 0;
    const int id = n_gui_add_label(gui, win, text, 0, 0, w, room, N_GUI_ALIGN_JUSTIFIED);
    if (id >= 0) n_gui_label_fits(gui, id, nullptr, &need);
    n_gui_destroy_window(gui, win);
    return need > room ? need - room : 0;
}

void game_window_mark_pressed(N_GUI_CTX *gui, int widget_id) {
    N_GUI_WIDGET *w = n_gui_get_widget(gui, widget_id);
    if (w) w->state |= 0x4;
}

int game_window_status_label(N_GUI_CTX *gui, int win, const char *text, float x, float y, float w, float h,
                             int align) {
    const int id = gui && win >= 0 ? n_gui_add_label(gui, win, text ? text : "", x, y, w, h, align) : -1;
    if (N_GUI_WIDGET *wd = id >= 0 ? n_gui_get_widget(gui, id) : nullptr)
        wd->theme.text_normal = wd->theme.text_hover = wd->theme.text_active = al_map_rgb(255, 200, 80);
    return id;
}

void game_window_make_hud(N_GUI_CTX *gui, int win_id, int z_value) {
    N_GUI_WINDOW *w = n_gui_get_window(gui, win_id);
    if (!w) return;
    n_gui_window_set_zorder(gui, win_id, N_GUI_ZORDER_FIXED, z_value);
    n_gui_window_set_flags(gui, win_id, GAME_WINDOW_FLAG_NO_TITLEBAR);
    w->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
}

void game_window_make_popup(N_GUI_CTX *gui, int win_id, int flags) {
    if (!n_gui_get_window(gui, win_id)) return;
    n_gui_window_set_zorder(gui, win_id, N_GUI_ZORDER_POPUP, 0);
    n_gui_window_set_flags(gui, win_id, flags);
}

size_t game_window_copy(char *dst, size_t size, const char *src) {
    return n_gui_utf8_copy(dst, size, src);
}

/* The conversions of a printf format in order ("d", "s", "ld"...), with
 * flags, widths and precisions dropped; "%%" is no conversion. False when
 * the format holds "%n" (a write through the argument list). */
static bool _format_signature(const char *fmt, std::string *out) {
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0123456789.*'$", *p)) p++;
        std::string conv;
        while (*p && std::strchr("hlLqjzt", *p)) conv += *p++;
        if (!*p) return false; /* a lone '%' at the end */
        if (*p == 'n') return false;
        conv += *p;
        *out += conv;
        *out += ',';
    }
    return true;
}

/* Keys whose translation failed the check (true) or passed it (false). */
static std::unordered_map<std::string, bool> &_fmt_checked() {
    static std::unordered_map<std::string, bool> checked;
    return checked;
}

const char *game_window_fmt(const char *key, const char *english) {
    if (!english) english = "";
    if (!key) return english;
    const char *tr = loc_str(key, english);
    if (!tr || tr == english || std::strcmp(tr, english) == 0) return english;
    /* Keyed by the translation too: a language switch checks afresh. */
    auto &checked = _fmt_checked();
    std::string id = std::string(key) + '\x1f' + tr;
    auto it = checked.find(id);
    if (it == checked.end()) {
        std::string want, got;
        bool ok_en = _format_signature(english, &want);
        bool ok_tr = _format_signature(tr, &got);
        bool bad = !ok_en || !ok_tr || want != got;
        if (bad)
            n_log(LOG_WARNING, "loc: translation of '%s' does not match its English format, using English",
                  key);
        it = checked.emplace(id, bad).first;
    }
    return it->second ? english : tr;
}

static GameWindowCreateFn _create_fn = nullptr;
static GameWindowQueueFn _queue_fn = nullptr;

void game_window_set_send_ops(GameWindowCreateFn create, GameWindowQueueFn queue) {
    _create_fn = create;
    _queue_fn = queue;
}

int game_window_send(NETWORK *netw, int type, const int *ints, int nints, const char *const *strs,
                     int nstrs) {
    return game_window_send_ex(netw, type, ints, nints, nullptr, 0, strs, nstrs);
}

int game_window_send_ex(NETWORK *netw, int type, const int *ints, int nints, const double *dbls, int ndbls,
                        const char *const *strs, int nstrs) {
    NETW_MSG *msg = nullptr;
    int made = _create_fn ? _create_fn(&msg) : create_msg(&msg);
    if (made != TRUE || !msg) return FALSE;
    int ok = client_msg_begin(msg, type);
    for (int i = 0; ok == TRUE && ints && i < nints; i++) ok = add_int_to_msg(msg, ints[i]);
    for (int i = 0; ok == TRUE && dbls && i < ndbls; i++) ok = add_nb_to_msg(msg, dbls[i]);
    for (int i = 0; ok == TRUE && strs && i < nstrs; i++)
        ok = add_strdup_to_msg(msg, strs[i] ? strs[i] : "");
    /* the client's one send path, which the send tap watches */
    if (!_queue_fn) return client_msg_finish_send(netw, &msg, ok == TRUE);
    N_STR *text = (ok == TRUE) ? make_str_from_msg(msg) : nullptr;
    delete_msg(&msg);
    if (!text) return FALSE;
    int queued = _queue_fn(netw, text);
    if (queued != TRUE) {
        free_nstr(&text);
        return FALSE;
    }
    return TRUE;
}

int game_window_clamp_count(int count, int max) {
    if (count < 0) return 0;
    return count > max ? max : count;
}

void game_modal_init(GameModal *m, N_GUI_CTX *gui) {
    if (!m) return;
    std::memset(m, 0, sizeof(*m));
    m->gui = gui;
    m->win_id = -1;
}

int game_modal_begin(GameModal *m, const char *title, float x, float y, float w, float h,
                     int flags) {
    if (!m || !m->gui || m->active) return 0;
    if (m->win_id >= 0) n_gui_destroy_window(m->gui, m->win_id);
    m->win_id = n_gui_add_window(m->gui, title ? title : "", x, y, w, h);
    m->btn_count = 0;
    m->result = 0;
    m->enter_code = 0;
    if (m->win_id < 0) return 0;
    /* a modal stands where its owner puts it (the middle of the screen, the
     * top band): a spot the saved layout kept for it from another screen
     * size, scaled to this one, would leave it off the middle */
    if (N_GUI_WINDOW *win = n_gui_get_window(m->gui, m->win_id)) {
        win->x = x;
        win->y = y;
    }
    game_window_make_popup(m->gui, m->win_id, flags);
    /* a new window enters the pop-up band below the pop-ups already open:
     * a dialog opening now (the death's note over the game menu) comes up
     * in front of them, where the player reads it and the input goes */
    n_gui_raise_window(m->gui, m->win_id);
    return 1;
}

/* A modal button's click: only stores its code; the owner polls it. */
static void _modal_click(int widget_id, void *user_data) {
    GameModal *m = (GameModal *)user_data;
    for (int i = 0; i < m->btn_count; i++)
        if (m->btn_ids[i] == widget_id) m->result = m->btn_codes[i];
}

int game_modal_add_button(GameModal *m, const char *label, float x, float y, float w, float h,
                          int code, int keycode) {
    if (!m || m->win_id < 0 || m->btn_count >= GAME_MODAL_MAX_BUTTONS) return -1;
    int id = n_gui_add_button(m->gui, m->win_id, label, x, y, w, h, 1, _modal_click, m);
    if (id < 0) return -1;
    if (keycode) n_gui_button_set_keycode(m->gui, id, keycode, 0);
    if (keycode == GAME_WINDOW_KEY_ENTER) m->enter_code = code;
    m->btn_ids[m->btn_count] = id;
    m->btn_codes[m->btn_count] = code;
    m->btn_count++;
    return id;
}

void game_modal_shown(GameModal *m) {
    if (m && m->win_id >= 0) m->active = 1;
}

void game_modal_set_escape(GameModal *m, int code) {
    if (m) m->escape_code = code;
}

int game_modal_take_keys(GameModal *m, const ALLEGRO_EVENT *ev) {
    if (!m || !ev) return 0;
    const bool enter = ev->keyboard.keycode == GAME_WINDOW_KEY_ENTER || ev->keyboard.keycode == ALLEGRO_KEY_PAD_ENTER;
    if (m->enter_taken && enter && (ev->type == ALLEGRO_EVENT_KEY_CHAR || ev->type == ALLEGRO_EVENT_KEY_UP)) {
        if (ev->type == ALLEGRO_EVENT_KEY_UP) m->enter_taken = 0;
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN) m->enter_taken = 0;
    if (!m->active || m->win_id < 0 || ev->type != ALLEGRO_EVENT_KEY_DOWN) return 0;
    const int code = ev->keyboard.keycode == GAME_WINDOW_KEY_ESCAPE ? m->escape_code : enter ? m->enter_code : 0;
    if (!code) return 0;
    /* the one in front is what the player answers: a window opened over
     * the dialog since takes the key before it */
    const N_GUI_WINDOW *last = nullptr;
    list_foreach(node, m->gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (w && (w->state & N_GUI_WIN_OPEN) && !(w->state & N_GUI_WIN_MINIMISED)) last = w;
    }
    if (!last || last->id != m->win_id) return 0;
    m->result = code;
    m->enter_taken = enter;
    return 1;
}

int game_modal_poll(GameModal *m) {
    if (!m || !m->active || m->result == 0) return 0;
    int code = m->result;
    game_modal_hide(m);
    return code;
}

void game_modal_hide(GameModal *m) {
    if (!m) return;
    if (m->win_id >= 0) n_gui_close_window(m->gui, m->win_id);
    m->active = 0;
    m->result = 0;
}

int game_modal_is_active(const GameModal *m) { return m ? m->active : 0; }
