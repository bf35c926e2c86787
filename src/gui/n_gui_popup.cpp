/* Cascading pop-up menus: a tree of entries laid out afresh at each
 * showing into levels, each level a borderless window of the pop-up band
 * holding one custom widget that draws its rows and takes the mouse. */
#include "vaskoro/n_gui_popup.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cstring>

#include "n_gui_draw_private.h"
#include "n_gui_private.h"

namespace {

/* Measures at scale 1 (pixels). */
constexpr float ROW_PAD = 8;      /* row height = ROW_PAD + line height */
constexpr float SEP_H = 7;        /* separator row */
constexpr float TEXT_X = 10;      /* label inset from the left */
// Half of ROW_PAD, which centres the line of text in its row: 4 above and 4 below at scale 1.
constexpr float TEXT_Y = 4;       /* label inset from the row top */
constexpr float GUTTER = 14;      /* check-mark room */
constexpr float MIN_W = 120;
constexpr float SIDE_PAD = 20;    /* left and right of the widest label */
constexpr float ARROW_ROOM = 16;  /* submenu arrow */
constexpr float BOTTOM_PAD = 4;
constexpr float LINE_INSET = 5;   /* separator and title lines from the sides */
constexpr float OVERLAP = 2;      /* a submenu overlaps its parent */
constexpr float MARK_K = 3.5f;    /* check mark and arrow size */
constexpr float MARK_THICK = 1.6f;
constexpr float ARROW_X = 14;     /* arrow centre from the right edge */
constexpr float NO_FONT_LINE = 12;
// Entry slots allocated with the popup, slot 0 taken by the root; add_entry doubles the array when
// it is full.
constexpr int FIRST_CAPACITY = 16;

// Turns an id into a pointer, null for a null popup or an id out of range, so callers can pass
// unchecked ids. The pointer goes stale when add_entry grows the array, so keep the id rather than
// the pointer across additions.
_N_GUI_POPUP_ENTRY *entry_at(N_GUI_POPUP *p, int id) {
    return p && id >= 0 && id < p->nb_entries ? &p->entries[id] : nullptr;
}

// Only the root and submenus can be parents or own a window; a null entry counts as no level,
// which lets callers pass entry_at's result directly.
bool is_level(const _N_GUI_POPUP_ENTRY *e) {
    return e && (e->kind == N_GUI_POPUP_ROOT || e->kind == N_GUI_POPUP_SUBMENU);
}

float line_h(const N_GUI_POPUP *p) {
    return p->ctx->default_font ? static_cast<float>(al_get_font_line_height(p->ctx->default_font)) : NO_FONT_LINE;
}
// Only the padding follows the popup's scale; the line height is the font's own. With scale 2 and
// a 15 pixel font a row is 8 * 2 + 15 = 31 high.
float row_h(const N_GUI_POPUP *p) { return ROW_PAD * p->scale + line_h(p); }
float height_of(const N_GUI_POPUP *p, const _N_GUI_POPUP_ENTRY *e) {
    return e->kind == N_GUI_POPUP_SEPARATOR ? SEP_H * p->scale : row_h(p);
}

/* A heap copy of a label cut to a short text on a whole character. */
char *label_copy(const char *text) {
    size_t n = std::min(strlen(text) + 1, static_cast<size_t>(N_GUI_SHORT_TEXT));
    char *out = nullptr;
    GUI_MALLOC(out, char, n);
    if (out) n_gui_utf8_copy(out, n, text);
    return out;
}

/* Whether any entry below the level (searched through submenus) shows. */
bool has_visible_row(const N_GUI_POPUP *p, int level) {
    // Starts at 1 because the root is nobody's child. The recursion ends because a parent must
    // exist before its children are added, so a child's id is always greater than its parent's.
    // Separators do not count as rows here, but disabled items do.
    for (int i = 1; i < p->nb_entries; i++) {
        const _N_GUI_POPUP_ENTRY &e = p->entries[i];
        if (e.parent != level || !e.shown) continue;
        if (e.kind == N_GUI_POPUP_ITEM) return true;
        if (e.kind == N_GUI_POPUP_SUBMENU && has_visible_row(p, i)) return true;
    }
    return false;
}

// Replaces the level's row arrays with fresh ones of the given size. Both are allocated before the
// old pair is freed, so a failure leaves the level with its previous arrays intact.
bool rows_room(_N_GUI_POPUP_ENTRY *lv, int need) {
    int *rows = nullptr;
    float *ys = nullptr;
    GUI_MALLOC(rows, int, need);
    GUI_MALLOC(ys, float, need);
    if (!rows || !ys) {
        free(rows);
        free(ys);
        return false;
    }
    free(lv->rows);
    free(lv->row_y);
    lv->rows = rows;
    lv->row_y = ys;
    return true;
}

/* Rows, positions, gutter and size of a level: false when it has no row. */
bool layout(N_GUI_POPUP *p, int level) {
    _N_GUI_POPUP_ENTRY *lv = &p->entries[level];
    float s = p->scale, R = row_h(p);
    ALLEGRO_FONT *font = p->ctx->default_font;
    // The entry count is an upper bound on the rows, since each entry appears at most once; it is
    // sized again at each layout because entries may have been added since.
    if (!rows_room(lv, p->nb_entries)) return false;
    lv->nb_rows = 0;
    float y = 0, widest = 0;
    bool title = level == 0 && lv->text;
    if (title) {
        // Rows start below the title, which takes one text row plus a separator's height for the
        // line under it.
        y = SEP_H * s + R;
        widest = _text_w(font, lv->text);
    }
    // Id of a separator waiting for a visible row after it. Separators are placed only between two
    // rows: one at the top is ignored, one at the end is never placed, and of several in a run the
    // last one wins. With a 12 pixel font at scale 1, item, separator, separator, item gives rows
    // at y 0, 20 and 27, and the level is 47 + 4 = 51 high.
    int pending = -1;
    bool checkable = false, submenu = false;
    for (int i = 1; i < p->nb_entries; i++) {
        _N_GUI_POPUP_ENTRY &e = p->entries[i];
        if (e.parent != level || !e.shown) continue;
        if (e.kind == N_GUI_POPUP_SEPARATOR) {
            if (lv->nb_rows > 0) pending = i;
            continue;
        }
        // A submenu with nothing to show would open an empty level, so its row is left out and a
        // pending separator keeps waiting.
        if (e.kind == N_GUI_POPUP_SUBMENU && !has_visible_row(p, i)) continue;
        for (int id : {pending, i}) {
            if (id < 0) continue;
            lv->rows[lv->nb_rows] = id;
            lv->row_y[lv->nb_rows++] = y;
            y += height_of(p, &p->entries[id]);
        }
        pending = -1;
        if (e.text) widest = std::max(widest, _text_w(font, e.text));
        // One checkable row is enough to shift all labels of the level, checked or not, so that
        // they stay aligned.
        checkable |= e.checkable != 0;
        submenu |= e.kind == N_GUI_POPUP_SUBMENU;
    }
    if (lv->nb_rows == 0) return false;
    lv->gutter = checkable ? GUTTER * s : 0;
    // At scale 1 a widest label of 100 with a check gutter and a submenu arrow gives 20 + 100 + 14
    // + 16 = 150; a lone label of 60 would give 80 and is raised to 120.
    lv->w = std::max(MIN_W * s, SIDE_PAD * s + widest + lv->gutter + (submenu ? ARROW_ROOM * s : 0));
    lv->h = y + BOTTOM_PAD * s;
    return true;
}

// Declared ahead because ensure_window registers both callbacks before their definitions.
void popup_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *font, void *user_data);
int popup_mouse(int widget_id, const N_GUI_MOUSE_EVENT *ev, void *user_data);

// Closes the open chain from the deepest level upwards, then clears hover and child. The window
// and widget ids are kept, so the next showing reuses them.
void close_level(N_GUI_POPUP *p, int level) {
    _N_GUI_POPUP_ENTRY *lv = entry_at(p, level);
    if (!lv) return;
    if (lv->child >= 0) close_level(p, lv->child);
    if (lv->window >= 0) n_gui_close_window(p->ctx, lv->window);
    lv->hover = -1;
    lv->child = -1;
}

bool level_open(N_GUI_POPUP *p, int level) {
    _N_GUI_POPUP_ENTRY *lv = entry_at(p, level);
    return lv && lv->window >= 0 && n_gui_window_is_open(p->ctx, lv->window);
}

/* The level's window and widget, made on first use (left closed). */
bool ensure_window(N_GUI_POPUP *p, int level) {
    _N_GUI_POPUP_ENTRY *lv = &p->entries[level];
    if (lv->window >= 0 && lv->widget >= 0) return true;
    N_GUI_CTX *ctx = p->ctx;
    // The hook tells the shared callbacks which level they serve. It stores the entry's index, not
    // its address, so it stays valid when the entries array moves. Each step here is skipped when
    // an earlier attempt already completed it, so a failed call can be repeated.
    if (!lv->hook) {
        GUI_MALLOC(lv->hook, _N_GUI_POPUP_LEVEL, 1);
        if (!lv->hook) return false;
        lv->hook->popup = p;
        lv->hook->entry = level;
    }
    if (lv->window < 0) {
        lv->window = n_gui_add_window(ctx, "", 0, 0, lv->w, lv->h);
        if (lv->window < 0) return false;
        n_gui_window_set_flags(ctx, lv->window, N_GUI_WIN_FIXED_POSITION | N_GUI_WIN_FRAMELESS);
        n_gui_window_set_zorder(ctx, lv->window, N_GUI_ZORDER_POPUP, 0);
    }
    lv->widget = n_gui_add_custom(ctx, lv->window, 0, 0, lv->w, lv->h, popup_draw, lv->hook);
    if (lv->widget < 0) {
        n_gui_close_window(ctx, lv->window);
        return false;
    }
    n_gui_custom_set_mouse(ctx, lv->widget, popup_mouse, lv->hook);
    // Left closed so that show_level can set the final rectangle before the window appears.
    n_gui_close_window(ctx, lv->window);
    return true;
}

/* Shows a laid-out level at (x, y), kept on the display. */
int show_level(N_GUI_POPUP *p, int level, float x, float y) {
    if (!layout(p, level)) return -1;
    if (!ensure_window(p, level)) return -1;
    _N_GUI_POPUP_ENTRY *lv = &p->entries[level];
    N_GUI_CTX *ctx = p->ctx;
    // The level is pushed left or up to fit, when the display size is known. The clamp to 0
    // afterwards wins, so a level larger than the display starts at its left or top edge.
    if (ctx->display_w > 0 && x + lv->w > ctx->display_w) x = ctx->display_w - lv->w;
    if (ctx->display_h > 0 && y + lv->h > ctx->display_h) y = ctx->display_h - lv->h;
    lv->x = std::max(0.0f, x);
    lv->y = std::max(0.0f, y);
    lv->hover = lv->child = -1;
    // The window and widget may date from an earlier showing with other rows, so both take the
    // size just laid out.
    n_gui_window_set_rect_axes(ctx, lv->window, lv->x, lv->y, lv->w, lv->h, 0, 0);
    n_gui_widget_set_rect(ctx, lv->widget, 0, 0, lv->w, lv->h);
    // Drops the tip of the row hovered at the previous showing.
    n_gui_set_widget_tooltip(ctx, lv->widget, nullptr);
    n_gui_open_window(ctx, lv->window);
    n_gui_raise_window(ctx, lv->window);
    n_gui_mark_dirty(ctx);
    return 0;
}

// Opens the submenu behind a row, replacing any other open child of the level. If that submenu is
// already open it is left alone, so moving over its row or pressing it does not rebuild it.
void open_child(N_GUI_POPUP *p, int level, int row) {
    _N_GUI_POPUP_ENTRY *lv = &p->entries[level];
    int sub = lv->rows[row];
    if (lv->child == sub && level_open(p, sub)) return;
    if (lv->child >= 0) close_level(p, lv->child);
    lv->child = -1;
    // Laid out here because the width is needed to pick a side; show_level repeats the layout.
    if (!layout(p, sub)) return;
    float s = p->scale, w = p->entries[sub].w;
    float x = lv->x + lv->w - OVERLAP * s;
    // No room on the right, so it opens on the parent's left. On an 800 wide display, a parent at
    // 600 and a child, both 120 wide at scale 1, give 718 first; 838 exceeds 800, so x becomes 600
    // + 2 - 120 = 482.
    if (p->ctx->display_w > 0 && x + w > p->ctx->display_w) x = lv->x + OVERLAP * s - w;
    // The child is recorded only once it is showing; otherwise it stays -1 and the chain ends at
    // this level.
    if (show_level(p, sub, x, lv->y + lv->row_y[row]) == 0) p->entries[level].child = sub;
}

// The row under y, measured from the level's top, or -1 over the title or the bottom padding. Each
// row includes its top edge and excludes its bottom one, so neighbours never both match.
int row_at(const N_GUI_POPUP *p, const _N_GUI_POPUP_ENTRY *lv, float y) {
    for (int r = 0; r < lv->nb_rows; r++) {
        float top = lv->row_y[r];
        if (y >= top && y < top + height_of(p, &p->entries[lv->rows[r]])) return r;
    }
    return -1;
}

// Carries out a row for both the mouse and n_gui_popup_press. Returns 1 for an enabled item or
// submenu, and 0 for a separator, a disabled entry or a row out of range.
int activate(N_GUI_POPUP *p, int level, int row) {
    _N_GUI_POPUP_ENTRY *lv = &p->entries[level];
    if (row < 0 || row >= lv->nb_rows) return 0;
    int id = lv->rows[row];
    _N_GUI_POPUP_ENTRY &e = p->entries[id];
    if (!e.enabled) return 0;
    if (e.kind == N_GUI_POPUP_SUBMENU) {
        open_child(p, level, row);
        return 1;
    }
    if (e.kind != N_GUI_POPUP_ITEM) return 0;
    /* The press that chose it would otherwise wait in a closed window. */
    if (N_GUI_WIDGET *wd = n_gui_get_widget(p->ctx, lv->widget)) wd->state &= ~N_GUI_STATE_PRESSED;
    int tag = e.tag;
    // The whole chain closes before the callback runs, so the callback may open this popup again
    // without having it closed afterwards. Nothing here reads the popup once the callback returns.
    n_gui_popup_close(p);
    p->on_pick(p, tag, p->user_data);
    return 1;
}

int popup_mouse(int, const N_GUI_MOUSE_EVENT *ev, void *user_data) {
    auto *hook = static_cast<_N_GUI_POPUP_LEVEL *>(user_data);
    if (!hook) return 0;
    N_GUI_POPUP *p = hook->popup;
    int level = hook->entry;
    _N_GUI_POPUP_ENTRY *lv = &p->entries[level];
    int row = row_at(p, lv, ev->y);
    switch (ev->type) {
        case 3: {
            // Moves within one row stop here, so the tooltip and the child level change only when
            // the row does.
            if (row == lv->hover) return 1;
            lv->hover = row;
            const _N_GUI_POPUP_ENTRY *e = row >= 0 ? &p->entries[lv->rows[row]] : nullptr;
            n_gui_set_widget_tooltip(p->ctx, lv->widget, e ? e->tip : nullptr);
            if (e && e->kind == N_GUI_POPUP_SUBMENU && e->enabled) {
                open_child(p, level, row);
            } else if (e && e->kind != N_GUI_POPUP_SEPARATOR && lv->child >= 0) {
                close_level(p, lv->child);
                lv->child = -1;
            }
            n_gui_mark_dirty(p->ctx);
            return 1;
        }
        case 1: activate(p, level, row); return 1;
        case 2: return 1;
        default: return 0;
    }
}

// Halfway between two colours with the first one's alpha; used to dim the title and disabled rows
// towards the background.
ALLEGRO_COLOR mean(ALLEGRO_COLOR a, ALLEGRO_COLOR b) {
    return al_map_rgba_f((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, a.a);
}

void popup_draw(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *font, void *user_data) {
    auto *hook = static_cast<_N_GUI_POPUP_LEVEL *>(user_data);
    if (!hook) return;
    N_GUI_POPUP *p = hook->popup;
    // Drawing relies on the rows, gutter and size stored by the last layout, while text, enabled
    // and checked states are read live from the entries.
    const _N_GUI_POPUP_ENTRY *lv = &p->entries[hook->entry];
    const N_GUI_THEME &th = wd->theme;
    float s = p->scale, R = row_h(p), w = lv->w, t = _min_thickness(1);
    al_draw_filled_rectangle(x, y, x + w, y + lv->h, th.bg_normal);
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + lv->h - 0.5f, th.border_normal, t);
    ALLEGRO_COLOR dim = mean(th.text_normal, th.bg_normal);
    if (hook->entry == 0 && lv->text) {
        if (font) n_gui_draw_text(font, dim, x + TEXT_X * s, y + TEXT_Y * s, 0, lv->text);
        // The middle of the separator-high strip that layout reserved under the title: 3.5 is half
        // of SEP_H.
        float ly = y + 3.5f * s + R;
        al_draw_line(x + LINE_INSET * s, ly, x + w - LINE_INSET * s, ly, th.border_normal, t);
    }
    for (int r = 0; r < lv->nb_rows; r++) {
        const _N_GUI_POPUP_ENTRY &e = p->entries[lv->rows[r]];
        float top = y + lv->row_y[r];
        if (e.kind == N_GUI_POPUP_SEPARATOR) {
            al_draw_line(x + LINE_INSET * s, top + 3.5f * s, x + w - LINE_INSET * s, top + 3.5f * s, th.border_normal,
                         t);
            continue;
        }
        ALLEGRO_COLOR fg = th.text_normal;
        if (!e.enabled) {
            fg = dim;
        } else if (r == lv->hover || lv->rows[r] == lv->child) {
            al_draw_filled_rectangle(x + 1, top, x + w - 1, top + R, th.bg_hover);
            fg = th.text_hover;
        }
        float m = top + R / 2, k = MARK_K * s;
        if (e.checked) {
            // Centred in the gutter: at scale 1 that is 5 + 14 / 2 = 12 from the left, with the
            // label starting at 10 + 14 = 24.
            float c = x + LINE_INSET * s + lv->gutter / 2, mt = _min_thickness(MARK_THICK * s);
            al_draw_line(c - k, m, c - 0.3f * k, m + 0.7f * k, fg, mt);
            al_draw_line(c - 0.3f * k, m + 0.7f * k, c + k, m - 0.8f * k, fg, mt);
        }
        if (font && e.text) n_gui_draw_text(font, fg, x + TEXT_X * s + lv->gutter, top + TEXT_Y * s, 0, e.text);
        if (e.kind == N_GUI_POPUP_SUBMENU) {
            float ex = x + w - ARROW_X * s;
            al_draw_filled_triangle(ex - k, m - k, ex - k, m + k, ex + k / 2, m, fg);
        }
    }
}

// Appends an entry and returns its id, or -1 when the parent is not a level or memory runs out.
// Ids are array indexes and entries are never removed, so an id holds until the popup is freed.
int add_entry(N_GUI_POPUP *p, int parent, int kind, const char *text, const char *tip, int tag) {
    if (!p || !is_level(entry_at(p, parent))) return -1;
    if (p->nb_entries == p->capacity) {
        _N_GUI_POPUP_ENTRY *grown = nullptr;
        GUI_MALLOC(grown, _N_GUI_POPUP_ENTRY, p->capacity * 2);
        if (!grown) {
            n_log(LOG_ERR, "popup: out of memory for an entry");
            return -1;
        }
        // A shallow copy: the strings, row arrays and hooks pass to the new array, so only the old
        // array itself is freed.
        std::copy(p->entries, p->entries + p->nb_entries, grown);
        free(p->entries);
        p->entries = grown;
        p->capacity *= 2;
    }
    char *t = text ? label_copy(text) : nullptr;
    char *tp = tip && *tip ? strdup(tip) : nullptr;
    // A null text is valid, as separators have none; only a failed copy is refused. The count has
    // not moved yet, so no id is used up.
    if ((text && !t) || (tip && *tip && !tp)) {
        free(t);
        free(tp);
        return -1;
    }
    _N_GUI_POPUP_ENTRY &e = p->entries[p->nb_entries];
    memset(&e, 0, sizeof(e));
    e.kind = kind;
    e.parent = parent;
    e.text = t;
    e.tip = tp;
    e.tag = tag;
    e.shown = e.enabled = 1;
    // Here -1 means none. Zero would not do, as the code treats 0 as a usable window, widget or
    // row number.
    e.window = e.widget = e.hover = e.child = -1;
    return p->nb_entries++;
}

}  // namespace

N_GUI_POPUP *n_gui_popup_new(N_GUI_CTX *ctx, float scale, N_GUI_POPUP_FN on_pick, void *user_data) {
    __n_assert(ctx, return nullptr);
    __n_assert(on_pick, return nullptr);
    N_GUI_POPUP *popup = nullptr;
    GUI_MALLOC(popup, N_GUI_POPUP, 1);
    __n_assert(popup, return nullptr);
    GUI_MALLOC(popup->entries, _N_GUI_POPUP_ENTRY, FIRST_CAPACITY);
    if (!popup->entries) {
        free(popup);
        return nullptr;
    }
    popup->ctx = ctx;
    popup->scale = scale > 0 ? scale : 1;
    popup->on_pick = on_pick;
    popup->user_data = user_data;
    popup->capacity = FIRST_CAPACITY;
    // The root always has id 0, which is the parent to pass for top-level entries.
    _N_GUI_POPUP_ENTRY &root = popup->entries[0];
    root.kind = N_GUI_POPUP_ROOT;
    root.parent = -1;
    root.shown = root.enabled = 1;
    root.window = root.widget = root.hover = root.child = -1;
    popup->nb_entries = 1;
    return popup;
}

int n_gui_popup_add_item(N_GUI_POPUP *popup, int parent, const char *text, int tag, const char *tip) {
    return add_entry(popup, parent, N_GUI_POPUP_ITEM, text, tip, tag);
}

int n_gui_popup_add_submenu(N_GUI_POPUP *popup, int parent, const char *text, const char *tip) {
    return add_entry(popup, parent, N_GUI_POPUP_SUBMENU, text, tip, 0);
}

int n_gui_popup_add_separator(N_GUI_POPUP *popup, int parent) {
    return add_entry(popup, parent, N_GUI_POPUP_SEPARATOR, nullptr, nullptr, 0);
}

// A null or empty text removes the title. The new copy is made before the old one is freed, so
// running out of memory keeps the old title.
void n_gui_popup_set_title(N_GUI_POPUP *popup, const char *text) {
    if (!popup) return;
    _N_GUI_POPUP_ENTRY &root = popup->entries[0];
    char *t = text && *text ? label_copy(text) : nullptr;
    if (text && *text && !t) return;
    free(root.text);
    root.text = t;
}

// Rows are chosen at layout, so a level already on display keeps its rows until it is shown again.
// Entry 0 is refused here and in the two setters below.
void n_gui_popup_set_shown(N_GUI_POPUP *popup, int entry, int shown) {
    if (_N_GUI_POPUP_ENTRY *e = entry > 0 ? entry_at(popup, entry) : nullptr) e->shown = shown ? 1 : 0;
}

void n_gui_popup_set_enabled(N_GUI_POPUP *popup, int entry, int enabled) {
    if (_N_GUI_POPUP_ENTRY *e = entry > 0 ? entry_at(popup, entry) : nullptr) e->enabled = enabled ? 1 : 0;
}

void n_gui_popup_set_checked(N_GUI_POPUP *popup, int entry, int checked) {
    _N_GUI_POPUP_ENTRY *e = entry > 0 ? entry_at(popup, entry) : nullptr;
    if (!e || e->kind != N_GUI_POPUP_ITEM) return;
    // Once set, this stays set: clearing the mark with 0 still reserves the gutter.
    e->checkable = 1;
    e->checked = checked ? 1 : 0;
}

int n_gui_popup_open(N_GUI_POPUP *popup, float x, float y) {
    if (!popup) return -1;
    // Closing first resets hover and child on the open chain, so a popup that is already open
    // starts again from its root.
    n_gui_popup_close(popup);
    return show_level(popup, 0, x, y);
}

void n_gui_popup_close(N_GUI_POPUP *popup) {
    if (popup) close_level(popup, 0);
}

int n_gui_popup_is_open(N_GUI_POPUP *popup) { return popup && level_open(popup, 0) ? 1 : 0; }

// Whether the point lies on any open level. It follows the child links from the root, using the
// rectangles stored by show_level, and stops at the first level that is not open.
int n_gui_popup_hit(N_GUI_POPUP *popup, float x, float y) {
    if (!popup) return 0;
    for (int level = 0; level >= 0 && level_open(popup, level); level = popup->entries[level].child) {
        const _N_GUI_POPUP_ENTRY &lv = popup->entries[level];
        if (x >= lv.x && x < lv.x + lv.w && y >= lv.y && y < lv.y + lv.h) return 1;
    }
    return 0;
}

// The id exists from the level's first showing and survives closing; before that, or for an entry
// that is not a level, the result is -1.
int n_gui_popup_window(N_GUI_POPUP *popup, int level) {
    _N_GUI_POPUP_ENTRY *e = entry_at(popup, level);
    return is_level(e) ? e->window : -1;
}

// Chooses an entry as a mouse press would. The level holding it must be open and the entry must be
// among its rows, so one hidden at layout gives 0.
int n_gui_popup_press(N_GUI_POPUP *popup, int entry) {
    _N_GUI_POPUP_ENTRY *e = entry_at(popup, entry);
    if (!e || e->parent < 0 || !level_open(popup, e->parent)) return 0;
    const _N_GUI_POPUP_ENTRY &lv = popup->entries[e->parent];
    for (int r = 0; r < lv.nb_rows; r++)
        if (lv.rows[r] == entry) return activate(popup, e->parent, r);
    return 0;
}

void n_gui_popup_free(N_GUI_POPUP **popup) {
    if (!popup || !*popup) {
        n_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", "popup", __LINE__, __FILE__);
        return;
    }
    N_GUI_POPUP *p = *popup;
    // Done first, while the entries still hold the window ids needed to close the levels.
    n_gui_popup_close(p);
    for (int i = 0; i < p->nb_entries; i++) {
        _N_GUI_POPUP_ENTRY &e = p->entries[i];
        if (e.widget >= 0) {
            /* The level windows stay in the context: their widgets must
             * neither draw from nor call into the freed hooks. */
            n_gui_custom_set_mouse(p->ctx, e.widget, nullptr, nullptr);
            if (N_GUI_WIDGET *wd = _get_widget_typed(p->ctx, e.widget, N_GUI_TYPE_CUSTOM)) {
                auto *cd = static_cast<N_GUI_CUSTOM_DATA *>(wd->data);
                if (cd) {
                    cd->draw = nullptr;
                    cd->user_data = nullptr;
                }
            }
            n_gui_set_widget_visible(p->ctx, e.widget, 0);
        }
        free(e.text);
        free(e.tip);
        free(e.rows);
        free(e.row_y);
        free(e.hook);
    }
    free(p->entries);
    Free(*popup);
}
