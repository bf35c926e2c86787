/* The keyboard half of event processing: held modifiers (Allegro's key-down
 * events carry none, so the toolkit keeps its own), the keys of open lists,
 * the Tab focus ring, the keys of the focused widget by type, copies of
 * label and syntax-view selections, and the key bindings of buttons.
 * Widget keys act on key-char events (so auto-repeat repeats them); the
 * bindings and the selection copies act on key-down events. */
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "n_gui_draw_private.h"
#include "n_gui_event_private.h"
#include "n_gui_widget_ops.h"
#include "vaskoro/n_log.h"

namespace {

/* Modifier bits a binding compares: Shift, Ctrl, Alt, AltGr. */
constexpr int BINDING_MODS = 0x47;
/* A key-bound button looks pressed this long, and the redraw runs a little
 * past it. */
constexpr double KEY_PRESS_TIME = 0.12;
constexpr double KEY_PRESS_REDRAW = 0.17;
/* Members of the focus ring considered at most. */
constexpr int RING_MAX = 512;
/* Rows the suggestion list shows. */
constexpr int SUGGEST_ROWS = 8;

bool is_enter(int k) { return k == ALLEGRO_KEY_ENTER || k == ALLEGRO_KEY_PAD_ENTER; }
bool is_arrow(int k) {
    return k == ALLEGRO_KEY_LEFT || k == ALLEGRO_KEY_RIGHT || k == ALLEGRO_KEY_UP || k == ALLEGRO_KEY_DOWN;
}

// The focused id alone is not enough: the widget must also be visible, enabled, flagged as focused
// and hold data. key_char and widget_key rely on this when they cast wd->data without a check.
N_GUI_WIDGET *focused(N_GUI_CTX *ctx) {
    N_GUI_WIDGET *wd = n_gui_get_widget(ctx, ctx->focused_widget_id);
    if (!wd || !wd->visible || !wd->enabled || !(wd->state & N_GUI_STATE_FOCUSED) || !wd->data) return nullptr;
    return wd;
}

/* ---- open lists ---- */

int list_popup_key(N_GUI_CTX *ctx, int type, int key) {
    // Returns 1 when the open list used the key and 0 when it may go on to the next handler. An id
    // below 0 means that no list of this type is open.
    int id = type == N_GUI_TYPE_COMBOBOX ? ctx->open_combobox_id : ctx->open_dropmenu_id;
    if (id < 0) return 0;
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, id, type);
    // The recorded id no longer yields a usable widget of this type, so it is dropped and the key
    // goes on as if no list were open.
    if (!wd || !wd->data) {
        (type == N_GUI_TYPE_COMBOBOX ? ctx->open_combobox_id : ctx->open_dropmenu_id) = -1;
        return 0;
    }
    bool combo = type == N_GUI_TYPE_COMBOBOX;
    auto *cb = combo ? static_cast<N_GUI_COMBOBOX_DATA *>(wd->data) : nullptr;
    auto *dm = combo ? nullptr : static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
    int items = combo ? (int)cb->nb_items : (int)dm->nb_entries;
    int hl = combo ? cb->highlight_index : dm->highlight_index;
    ctx->dirty = 1;
    if (is_enter(key)) {
        if (combo) {
            // The list is closed before the callback runs, so on_select sees it closed and this
            // code does not undo what the callback opens. Enter with no valid highlight just
            // closes the list.
            cb->is_open = 0;
            ctx->open_combobox_id = -1;
            if (hl >= 0 && hl < items) {
                cb->selected_index = hl;
                if (cb->on_select) cb->on_select(wd->id, hl, cb->user_data);
            }
        } else {
            dm->is_open = 0;
            ctx->open_dropmenu_id = -1;
            if (hl >= 0 && hl < items) {
                // The entry is copied first, so nothing here reads dm->entries once the callback
                // may have changed them.
                N_GUI_DROPMENU_ENTRY e = dm->entries[hl];
                if (e.on_click) e.on_click(wd->id, hl, e.tag, e.user_data);
            }
        }
        return 1;
    }
    switch (key) {
        case ALLEGRO_KEY_ESCAPE:
            if (combo) cb->is_open = 0, ctx->open_combobox_id = -1;
            else dm->is_open = 0, ctx->open_dropmenu_id = -1;
            return 1;
        case ALLEGRO_KEY_HOME:
        case ALLEGRO_KEY_END:
            // An empty list still uses up Home and End, so they do not reach the focused widget
            // behind it.
            if (items <= 0) return 1;
            if (combo) cb->highlight_index = key == ALLEGRO_KEY_HOME ? 0 : items - 1;
            else dm->highlight_index = key == ALLEGRO_KEY_HOME ? 0 : items - 1;
            _list_panel_highlight_step(ctx, wd, 0);
            {
                // Scrolls just far enough to show the highlight. With 8 visible rows and highlight
                // 19, the scroll becomes 19 - 8 + 1 = 12, showing rows 12 to 19. A drop menu
                // without a positive max_visible counts as 8 rows, a combo box as at least 1.
                int *scroll = combo ? &cb->scroll_offset : &dm->scroll_offset;
                int h = combo ? cb->highlight_index : dm->highlight_index;
                int mv = combo ? std::max(1, cb->max_visible) : (dm->max_visible > 0 ? dm->max_visible : 8);
                if (h < *scroll) *scroll = h;
                if (h >= *scroll + mv) *scroll = h - mv + 1;
            }
            return 1;
        case ALLEGRO_KEY_UP: _list_panel_highlight_step(ctx, wd, -1); return 1;
        case ALLEGRO_KEY_DOWN: _list_panel_highlight_step(ctx, wd, 1); return 1;
        // Other keys leave the list open and pass on to the focused widget.
        default: return 0;
    }
}

/* ---- focus ring ---- */

bool ring_type(int type) {
    // The range test depends on the numeric order of the type constants: a type inserted between
    // slider and combo box joins the focus ring by itself.
    return type == N_GUI_TYPE_BUTTON || (type >= N_GUI_TYPE_SLIDER && type <= N_GUI_TYPE_COMBOBOX) ||
           type == N_GUI_TYPE_DROPMENU || type == N_GUI_TYPE_DATAGRID || type == N_GUI_TYPE_MARKDOWNVIEW;
}

// Moves the focus within one window: the open window of the focused widget or, failing that, the
// topmost open and not minimised window of the display being processed. Without such a window, or
// without members in it, the focus stays as it is.
void focus_traverse(N_GUI_CTX *ctx, bool backward) {
    N_GUI_WINDOW *ring = nullptr;
    if (ctx->focused_widget_id >= 0) {
        N_GUI_WINDOW *w = _window_of_widget(ctx, ctx->focused_widget_id);
        if (w && (w->state & N_GUI_WIN_OPEN)) ring = w;
    }
    if (!ring) {
        // The window list is read from its end because the topmost window stands last.
        for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
            N_GUI_WINDOW *w = static_cast<N_GUI_WINDOW *>(node->ptr);
            if ((w->state & N_GUI_WIN_OPEN) && !(w->state & N_GUI_WIN_MINIMISED) && w->native == ctx->pass_display) {
                ring = w;
                break;
            }
        }
    }
    if (!ring) return;
    int members[RING_MAX], n = 0, at = -1;
    list_foreach(node, ring->widgets) {
        const N_GUI_WIDGET *wd = static_cast<const N_GUI_WIDGET *>(node->ptr);
        if (!wd->visible || !wd->enabled || !ring_type(wd->type)) continue;
        // at stays -1 when the focused widget is not itself a member, for example because its type
        // is not in the ring.
        if (wd->id == ctx->focused_widget_id) at = n;
        members[n++] = wd->id;
        // Checked right after storing, so the fixed array cannot overflow; widgets past the limit
        // are not reached by Tab.
        if (n == RING_MAX) break;
    }
    if (n == 0) return;
    // Without a current member, Tab starts at the first and Shift+Tab at the last. Otherwise the
    // step wraps: with 5 members, back from 0 gives (0 + 5 - 1) % 5 = 4, and forward from 4 gives
    // 0. Adding n keeps the remainder from going negative.
    int next = at < 0 ? (backward ? n - 1 : 0) : backward ? (at + n - 1) % n : (at + 1) % n;
    n_gui_set_focus(ctx, members[next]);
}

/* ---- suggestions ---- */

int suggest_key(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, N_GUI_TEXTAREA_DATA *td, int key) {
    // Runs before the text editor sees the key. An open list takes Escape, Tab, Enter, Up and
    // Down; with 0 returned, the key goes on to normal editing, so typing continues while the list
    // is shown.
    if (!td->suggest) return 0;
    if (td->suggest_open) {
        if (key == ALLEGRO_KEY_ESCAPE) {
            _suggest_close(ctx, wd);
            return 1;
        }
        // Tab gets here because key_char holds back focus traversal while the list is open.
        if (key == ALLEGRO_KEY_TAB || is_enter(key)) {
            _suggest_accept(ctx, wd);
            return 1;
        }
        if (key == ALLEGRO_KEY_UP || key == ALLEGRO_KEY_DOWN) {
            if (td->suggest_count <= 0) return 1;
            int hl = td->suggest_highlight + (key == ALLEGRO_KEY_UP ? -1 : 1);
            // The highlight stops at both ends instead of wrapping. The scroll then follows by the
            // least amount: with scroll 0, moving to row 8 gives 8 - 8 + 1 = 1.
            td->suggest_highlight = std::clamp(hl, 0, td->suggest_count - 1);
            if (td->suggest_highlight < td->suggest_scroll) td->suggest_scroll = td->suggest_highlight;
            if (td->suggest_highlight >= td->suggest_scroll + SUGGEST_ROWS)
                td->suggest_scroll = td->suggest_highlight - SUGGEST_ROWS + 1;
            ctx->dirty = 1;
            return 1;
        }
        return 0;
    }
    if (key == ALLEGRO_KEY_DOWN) {
        _suggest_refresh(ctx, wd, 1);
        // Down is used up just when the refresh really opened a list; otherwise it remains a
        // cursor key for the text area.
        return td->suggest_open ? 1 : 0;
    }
    return 0;
}

/* ---- focused widgets ---- */

void fire_button(N_GUI_CTX *ctx, N_GUI_WIDGET *wd) {
    auto *bd = static_cast<N_GUI_BUTTON_DATA *>(wd->data);
    double now = _n_gui_now();
    // The toggle flips before on_click runs, so the callback reads the new state. Both the focused
    // button's keys and the key bindings come through here.
    if (bd->toggle_mode) bd->toggled = !bd->toggled;
    bd->key_press_until = now + KEY_PRESS_TIME;
    // Taking the maximum keeps a longer animation that is already running from being cut short.
    ctx->anim_until = std::max(ctx->anim_until, now + KEY_PRESS_REDRAW);
    ctx->dirty = 1;
    if (bd->on_click) bd->on_click(wd->id, bd->user_data);
}

float list_row_h(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float item_height) {
    return std::max(1.0f, std::max(item_height, _ngui_line_h(_widget_font(ctx, wd)) + ctx->style.item_height_pad));
}

/* The new row of a four-key list move; -2 when the key is none of them. */
int list_key_row(int key, int cur, int items) {
    // cur is -1 when nothing is selected, and Down then picks row 0. At the ends the row stays
    // put. An empty list yields -1 for End but 0 for Home, so callers must test items themselves.
    switch (key) {
        case ALLEGRO_KEY_UP: return cur > 0 ? cur - 1 : cur;
        case ALLEGRO_KEY_DOWN: return cur < 0 ? 0 : std::min(cur + 1, items - 1);
        case ALLEGRO_KEY_HOME: return 0;
        case ALLEGRO_KEY_END: return items - 1;
        default: return -2;
    }
}

void scroll_into_view(int row, int visible, int *scroll) {
    // At least one row must count as visible: with 0, a row already at the top would satisfy the
    // second test and be scrolled out of view. For row 12, 5 visible rows and scroll 3, the result
    // is 8.
    visible = std::max(1, visible);
    if (row < *scroll) *scroll = row;
    if (row >= *scroll + visible) *scroll = row - visible + 1;
    if (*scroll < 0) *scroll = 0;
}

int datagrid_key(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int key) {
    auto *dg = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
    _N_GUI_LIST_METRICS m = _datagrid_hmetrics(wd, _widget_font(ctx, wd), &ctx->style);
    int rows = (int)dg->nb_rows, sel = dg->selected_row;
    // A selection left over from a longer grid counts as none, so the moves below start afresh at
    // row 0, or at the last row for End.
    if (sel >= rows) sel = -1;
    float rh = m.row_h;
    if (key == ALLEGRO_KEY_LEFT || key == ALLEGRO_KEY_RIGHT) {
        float range = m.content_w - m.view_w;
        // Columns scroll by a quarter of the view, but at least a row height, and stay within the
        // overflow. The arrows are used up even when everything fits.
        if (range > 0) {
            float step = std::max(rh, m.view_w / 4);
            dg->h_scroll = std::clamp(dg->h_scroll + (key == ALLEGRO_KEY_LEFT ? -step : step), 0.0f, range);
            ctx->dirty = 1;
        }
        return 1;
    }
    // An empty grid still claims its row keys but has no row to select, so it leaves before a
    // target is computed.
    if (rows <= 0) return key == ALLEGRO_KEY_HOME || key == ALLEGRO_KEY_END || key == ALLEGRO_KEY_PGUP ||
                              key == ALLEGRO_KEY_PGDN || key == ALLEGRO_KEY_UP || key == ALLEGRO_KEY_DOWN;
    // A page is the widget height less one row, in whole rows: height 200 and row height 20 give
    // 9.
    int page = std::max(1, (int)((wd->h - rh) / rh));
    int target;
    switch (key) {
        case ALLEGRO_KEY_HOME: target = 0; break;
        case ALLEGRO_KEY_END: target = rows - 1; break;
        case ALLEGRO_KEY_PGUP: target = sel < 0 ? 0 : std::max(0, sel - page); break;
        case ALLEGRO_KEY_PGDN: target = sel < 0 ? 0 : std::min(rows - 1, sel + page); break;
        case ALLEGRO_KEY_UP: target = sel < 0 ? 0 : std::max(0, sel - 1); break;
        case ALLEGRO_KEY_DOWN: target = sel < 0 ? 0 : std::min(rows - 1, sel + 1); break;
        default: return 0;
    }
    // Shift marks the whole span between anchor and target and leaves the anchor in place, so
    // further moves grow or shrink the same span: anchor 4 and target 6 mark rows 4, 5 and 6. A
    // plain move marks one row and makes it the new anchor. An anchor outside the grid is replaced
    // by the target for this key.
    if (dg->multiselect && dg->row_sel) {
        memset(dg->row_sel, 0, dg->nb_rows);
        if (n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_SHIFT) {
            int anchor = dg->anchor_row >= 0 && dg->anchor_row < rows ? dg->anchor_row : target;
            for (int r = std::min(anchor, target); r <= std::max(anchor, target); r++) dg->row_sel[r] = 1;
        } else {
            dg->row_sel[target] = 1;
            dg->anchor_row = target;
        }
    }
    scroll_into_view(target, m.visible, &dg->scroll_offset);
    ctx->dirty = 1;
    // Compared with the stored row rather than sel, so a leftover row past the end is replaced
    // too. Down on the last row refreshes marks and scroll but does not call on_select.
    if (target != dg->selected_row) {
        dg->selected_row = target;
        if (dg->on_select) dg->on_select(wd->id, target, dg->user_data);
    }
    return 1;
}

int markdown_key(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const ALLEGRO_EVENT *ev) {
    auto *mv = static_cast<N_GUI_MARKDOWNVIEW_DATA *>(wd->data);
    int key = ev->keyboard.keycode;
    // Ctrl counts if either the toolkit's own record or the event itself reports it.
    bool ctrl = (n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_CTRL) || (ev->keyboard.modifiers & ALLEGRO_KEYMOD_CTRL);
    if (ctrl && key == ALLEGRO_KEY_A) {
        n_gui_markdownview_select_all(ctx, wd->id);
        _ngui_publish_primary_selection(ctx);
        return 1;
    }
    if (ctrl && key == ALLEGRO_KEY_C) {
        n_gui_markdownview_copy(ctx, wd->id);
        return 1;
    }
    float vh = std::max(1.0f, wd->h - 2 * ctx->style.textarea_padding);
    ALLEGRO_FONT *f = mv->fonts.regular ? mv->fonts.regular : nullptr;
    float line = f ? (float)al_get_font_line_height(f) : 16.0f;
    float page = vh > 2 * line ? vh - line : vh, y = mv->scroll_y;
    switch (key) {
        case ALLEGRO_KEY_HOME: y = 0; break;
        case ALLEGRO_KEY_END: y = mv->content_h; break;
        case ALLEGRO_KEY_PGUP: y -= page; break;
        case ALLEGRO_KEY_PGDN: y += page; break;
        case ALLEGRO_KEY_UP: y -= line; break;
        case ALLEGRO_KEY_DOWN: y += line; break;
        default: return 0;
    }
    // The single clamp serves all the keys. End asks for content_h and lands on the last full
    // view: content 1000 and view 200 give 800. Content shorter than the view stays at 0.
    mv->scroll_y = std::clamp(y, 0.0f, std::max(0.0f, mv->content_h - vh));
    ctx->dirty = 1;
    return 1;
}

// Returns 1 when the key was used, even if it changed nothing, and 0 when the widget has no use
// for it. The casts rely on focused() having checked wd->data.
int widget_key(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const ALLEGRO_EVENT *ev) {
    int key = ev->keyboard.keycode;
    switch (wd->type) {
        case N_GUI_TYPE_BUTTON: {
            if (is_enter(key) || key == ALLEGRO_KEY_SPACE) {
                // A held key fires the button once; its repeats are used up without effect.
                if (!ev->keyboard.repeat) fire_button(ctx, wd);
                return 1;
            }
            if (!is_arrow(key)) return 0;
            N_GUI_WINDOW *win = _window_of_widget(ctx, wd->id);
            bool forward = key == ALLEGRO_KEY_DOWN || key == ALLEGRO_KEY_RIGHT;
            int next = win ? _button_neighbour(win, wd, forward ? 1 : 0) : -1;
            if (next >= 0) n_gui_set_focus(ctx, next);
            return 1;
        }
        case N_GUI_TYPE_SLIDER: {
            auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
            double step = _slider_key_step(sd), v = sd->value;
            bool horizontal = sd->orientation == 0;
            // Home and End work in both orientations, while arrows across the slider's axis are
            // left unused. Up raises a vertical slider. The value goes to _slider_apply without
            // being clamped here.
            if (key == ALLEGRO_KEY_HOME) v = sd->min_val;
            else if (key == ALLEGRO_KEY_END) v = sd->max_val;
            else if (horizontal && key == ALLEGRO_KEY_LEFT) v -= step;
            else if (horizontal && key == ALLEGRO_KEY_RIGHT) v += step;
            else if (!horizontal && key == ALLEGRO_KEY_UP) v += step;
            else if (!horizontal && key == ALLEGRO_KEY_DOWN) v -= step;
            else return 0;
            _slider_apply(ctx, wd, v);
            return 1;
        }
        case N_GUI_TYPE_LISTBOX: {
            auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
            // The arrow keys move a selection in mode 1 alone; in other modes the list box leaves
            // the key unused.
            if (lb->selection_mode != 1) return 0;
            int items = (int)lb->nb_items, cur = -1;
            for (int i = 0; i < items; i++)
                if (lb->items[i].selected) {
                    cur = i;
                    break;
                }
            if (key == ALLEGRO_KEY_UP && cur < 0) return 1;
            int row = list_key_row(key, cur, items);
            // This test must precede the next: -2 marks a foreign key to pass on, whereas a list
            // key that moves nothing, such as End on an empty list, is used up silently.
            if (row == -2) return 0;
            if (items <= 0 || row < 0 || row == cur) return 1;
            // Rewriting every flag leaves exactly one item selected, even if several were marked
            // before.
            for (int i = 0; i < items; i++) lb->items[i].selected = i == row;
            float rh = list_row_h(ctx, wd, lb->item_height);
            scroll_into_view(row, (int)(wd->h / rh), &lb->scroll_offset);
            ctx->dirty = 1;
            if (lb->on_select) lb->on_select(wd->id, row, 1, lb->user_data);
            return 1;
        }
        case N_GUI_TYPE_RADIOLIST:
        case N_GUI_TYPE_COMBOBOX: {
            bool radio = wd->type == N_GUI_TYPE_RADIOLIST;
            auto *rl = radio ? static_cast<N_GUI_RADIOLIST_DATA *>(wd->data) : nullptr;
            auto *cb = radio ? nullptr : static_cast<N_GUI_COMBOBOX_DATA *>(wd->data);
            int items = radio ? (int)rl->nb_items : (int)cb->nb_items;
            int cur = radio ? rl->selected_index : cb->selected_index;
            if (cur >= items) cur = -1;
            if (key == ALLEGRO_KEY_UP && cur < 0) return 1;
            int row = list_key_row(key, cur, items);
            if (row == -2) return 0;
            if (items <= 0 || row < 0 || row == cur) return 1;
            ctx->dirty = 1;
            if (radio) {
                rl->selected_index = row;
                float rh = list_row_h(ctx, wd, rl->item_height);
                scroll_into_view(row, (int)floorf(wd->h / rh), &rl->scroll_offset);
                if (rl->on_select) rl->on_select(wd->id, row, rl->user_data);
            } else {
                // No open list took the key, so the selection changes directly and is reported at
                // once, without opening the list.
                cb->selected_index = row;
                if (cb->on_select) cb->on_select(wd->id, row, cb->user_data);
            }
            return 1;
        }
        case N_GUI_TYPE_SCROLLBAR: {
            auto *sb = static_cast<N_GUI_SCROLLBAR_DATA *>(wd->data);
            double range = sb->content_size - sb->viewport_size;
            // Content that fits leaves nothing to scroll, so the key is not used. The negated form
            // also turns away a NaN range.
            if (!(range > 0)) return 0;
            // A step is a twentieth of the range: content 500 and viewport 100 give range 400 and
            // step 20.
            double step = range / 20 > 0 ? range / 20 : 1, pos = sb->scroll_pos;
            bool vertical = sb->orientation == 1;
            if (key == ALLEGRO_KEY_HOME) pos = 0;
            else if (key == ALLEGRO_KEY_END) pos = range;
            else if (vertical && key == ALLEGRO_KEY_UP) pos -= step;
            else if (vertical && key == ALLEGRO_KEY_DOWN) pos += step;
            else if (!vertical && key == ALLEGRO_KEY_LEFT) pos -= step;
            else if (!vertical && key == ALLEGRO_KEY_RIGHT) pos += step;
            else return 0;
            pos = std::clamp(pos, 0.0, range);
            // Compared after clamping, so pressing on at either end neither redraws nor calls
            // on_scroll.
            if (pos != sb->scroll_pos) {
                sb->scroll_pos = pos;
                ctx->dirty = 1;
                if (sb->on_scroll) sb->on_scroll(wd->id, pos, sb->user_data);
            }
            return 1;
        }
        case N_GUI_TYPE_CHECKBOX: {
            if (!is_enter(key) && key != ALLEGRO_KEY_SPACE) return 0;
            auto *cd = static_cast<N_GUI_CHECKBOX_DATA *>(wd->data);
            cd->checked = !cd->checked;
            ctx->dirty = 1;
            if (cd->on_toggle) cd->on_toggle(wd->id, cd->checked, cd->user_data);
            return 1;
        }
        case N_GUI_TYPE_MARKDOWNVIEW: return markdown_key(ctx, wd, ev);
        case N_GUI_TYPE_DATAGRID: return datagrid_key(ctx, wd, key);
        default: return 0;
    }
}

int key_char(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    int key = ev->keyboard.keycode;
    // Open lists come before the focused widget, so that Enter picks the highlighted item instead
    // of also acting on what has the focus.
    if (list_popup_key(ctx, N_GUI_TYPE_COMBOBOX, key)) return 1;
    if (list_popup_key(ctx, N_GUI_TYPE_DROPMENU, key)) return 1;
    N_GUI_WIDGET *fw = focused(ctx);
    bool ctrl = (n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_CTRL) != 0;
    if (key == ALLEGRO_KEY_TAB) {
        bool entry = fw && fw->type == N_GUI_TYPE_TEXTAREA;
        bool suggest_open = entry && static_cast<N_GUI_TEXTAREA_DATA *>(fw->data)->suggest_open;
        // Tab moves the focus except in a text area with open suggestions, where it accepts one,
        // or with Ctrl held, where the text area gets the key itself.
        if (!suggest_open && !(ctrl && entry)) {
            focus_traverse(ctx, (n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_SHIFT) != 0);
            return 1;
        }
    }
    if (!fw) return 0;
    if (fw->type == N_GUI_TYPE_TEXTAREA) {
        auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(fw->data);
        if (suggest_key(ctx, fw, td, key)) return 1;
        if (_textarea_handle_key(fw, ev, _widget_font(ctx, fw), ctx->style.textarea_padding, ctx->style.scrollbar_size,
                                 ctx)) {
            // Refreshed after the editor has handled the key, so the suggestions follow the new
            // text and cursor. With Shift held the key may have changed the selection, hence the
            // publishing next.
            _suggest_refresh(ctx, fw, 0);
            if (n_gui_get_key_modifiers(ctx) & ALLEGRO_KEYMOD_SHIFT) _ngui_publish_primary_selection(ctx);
            ctx->dirty = 1;
            return 1;
        }
        return 0;
    }
    if (fw->type == N_GUI_TYPE_HEXVIEW) {
        float lh = _ngui_line_h(_widget_font(ctx, fw));
        int rows = std::max(1, (int)floorf((fw->h - 2 * ctx->style.textarea_padding) / lh));
        if (_hexview_handle_key(fw, ev, rows)) {
            ctx->dirty = 1;
            return 1;
        }
        return 0;
    }
    return widget_key(ctx, fw, ev);
}

/* ---- key down: selection copies and bindings ---- */

int selection_copy(N_GUI_CTX *ctx, int key) {
    // key_down calls this with Ctrl held. A selected label range is tried before the syntax view,
    // and 0 lets the key go on to the button bindings.
    N_GUI_LABEL_DATA *lb = _widget_data<N_GUI_LABEL_DATA>(ctx, ctx->selected_label_id, N_GUI_TYPE_LABEL);
    if (key == ALLEGRO_KEY_C && lb && lb->sel_start >= 0 && lb->sel_end >= 0 && lb->sel_start != lb->sel_end) {
        int len = (int)strlen(lb->text);
        // The selection may run backwards or past the present text, so its ends are ordered and
        // clamped to byte offsets: 8 and 3 copy the five bytes from 3 up to 8.
        int a = std::clamp(std::min(lb->sel_start, lb->sel_end), 0, len);
        int b = std::clamp(std::max(lb->sel_start, lb->sel_end), 0, len);
        if (a < b) {
            std::string text(lb->text + a, (size_t)(b - a));
            _ngui_clip_set_sel(ctx, 0, text.c_str());
            return 1;
        }
    }
    N_GUI_WIDGET *sv = _get_widget_typed(ctx, ctx->selected_syntaxview_id, N_GUI_TYPE_SYNTAXVIEW);
    if (!sv) return 0;
    if (key == ALLEGRO_KEY_C) {
        char *text = n_gui_syntaxview_get_selected_text(ctx, sv->id);
        if (!text) return 0;
        _ngui_clip_set_sel(ctx, 0, text);
        // The selected text is handed over as an allocated string and must be freed here once the
        // clipboard call is done.
        free(text);
        return 1;
    }
    if (key == ALLEGRO_KEY_A) {
        n_gui_syntaxview_select_all(ctx, sv->id);
        _ngui_publish_primary_selection(ctx);
        return 1;
    }
    return 0;
}

bool binding_matches(const N_GUI_BUTTON_DATA *bd, int key, int mods) {
    // A binding without modifiers matches whatever is held; one with modifiers needs exactly that
    // set, so Ctrl+S does not fire on Ctrl+Shift+S. Keycode 0 means that the button has no
    // binding.
    return bd->keycode != 0 && bd->keycode == key && (bd->key_modifiers == 0 || bd->key_modifiers == (mods & BINDING_MODS));
}

bool lists_source(const N_GUI_BUTTON_DATA *bd, int id) {
    // The ids end at the first -1 or after 8 entries, so a full array needs no end mark.
    for (int i = 0; i < 8 && bd->key_sources[i] != -1; i++)
        if (bd->key_sources[i] == id) return true;
    return false;
}

/* Walks the buttons of this display's open windows, top window first. */
template <typename F>
N_GUI_WIDGET *find_button(N_GUI_CTX *ctx, F match) {
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(node->ptr);
        if (!(win->state & N_GUI_WIN_OPEN) || win->native != ctx->pass_display) continue;
        list_foreach(wnode, win->widgets) {
            N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(wnode->ptr);
            if (wd->type != N_GUI_TYPE_BUTTON || !wd->visible || !wd->enabled || !wd->data) continue;
            // The first match wins, so when two buttons share a key the one in the upper window
            // fires, and within a window the earlier one in its list.
            if (match(wd, static_cast<N_GUI_BUTTON_DATA *>(wd->data))) return wd;
        }
    }
    return nullptr;
}

/* Whether the focused widget keeps the key from the unfocused bindings. */
bool focus_blocks(N_GUI_CTX *ctx, int key) {
    N_GUI_WIDGET *fw = n_gui_get_widget(ctx, ctx->focused_widget_id);
    if (!fw || !fw->visible || !fw->enabled) return false;
    switch (fw->type) {
        case N_GUI_TYPE_TEXTAREA: {
            auto *td = static_cast<N_GUI_TEXTAREA_DATA *>(fw->data);
            // A single-line field gives up Enter, so a bound button can fire from it; its other
            // keys stay blocked because they may be typed text.
            return !(td && !td->multiline && is_enter(key));
        }
        case N_GUI_TYPE_SLIDER:
        case N_GUI_TYPE_CHECKBOX:
        case N_GUI_TYPE_SCROLLBAR:
        case N_GUI_TYPE_LISTBOX:
        case N_GUI_TYPE_RADIOLIST:
        case N_GUI_TYPE_COMBOBOX:
        case N_GUI_TYPE_DROPMENU:
        case N_GUI_TYPE_DATAGRID:
        case N_GUI_TYPE_MARKDOWNVIEW: return true;
        // One press sends a key-down and then a key-char event, and the focused button acts on the
        // latter. Without this, a binding on the same key would fire a second button.
        case N_GUI_TYPE_BUTTON: return is_enter(key) || key == ALLEGRO_KEY_SPACE || is_arrow(key);
        default: return false;
    }
}

int key_down(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    int key = ev->keyboard.keycode, mods = n_gui_get_key_modifiers(ctx);
    if ((mods & ALLEGRO_KEYMOD_CTRL) && selection_copy(ctx, key)) return 1;
    int focus = ctx->focused_widget_id;
    // Focus-only bindings are tried first and are not subject to focus_blocks. This lets a button
    // listing a text area among its key_sources take a key that the field would otherwise keep.
    N_GUI_WIDGET *hit = find_button(ctx, [&](N_GUI_WIDGET *wd, N_GUI_BUTTON_DATA *bd) {
        return bd->key_focus_only && binding_matches(bd, key, mods) && focus >= 0 &&
               (focus == wd->id || lists_source(bd, focus));
    });
    if (!hit) {
        if (focus_blocks(ctx, key)) return 0;
        hit = find_button(ctx, [&](N_GUI_WIDGET *, N_GUI_BUTTON_DATA *bd) {
            return !bd->key_focus_only && binding_matches(bd, key, mods);
        });
    }
    if (!hit) return 0;
    fire_button(ctx, hit);
    return 1;
}

}  // namespace

int _event_key(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    ctx->dirty = 1;
    int key = ev->keyboard.keycode;
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN) {
        // The key is recorded before key_down runs, because that reads the held modifiers to match
        // bindings.
        _ngui_modifier_key(ctx, key, 1);
        return key_down(ctx, ev);
    }
    if (ev->type == ALLEGRO_EVENT_KEY_UP) {
        _ngui_modifier_key(ctx, key, 0);
        return 0;
    }
    // The event's modifiers correct the record first, so a release that was missed does not leave
    // Shift or Ctrl stuck for key_char.
    _ngui_modifier_resync(ctx, ev->keyboard.modifiers);
    return key_char(ctx, ev);
}
