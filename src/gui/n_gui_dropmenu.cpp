/* Drop menus: a labelled button whose panel lists command entries, fixed
 * ones and dynamic ones rebuilt by on_open each time it opens, with
 * separators. One drop menu and one combo box are open per context, and
 * opening a menu closes the combo box. */
#include "n_gui_private.h"

namespace {

constexpr size_t ENTRIES_FIRST_CAPACITY = 8;
/* Entries a panel shows when the record gives no positive count. */
constexpr int DEFAULT_VISIBLE = 8;
/* Narrowest panel scrollbar. */
constexpr float MIN_PANEL_SCROLLBAR = 10.0f;

N_GUI_DROPMENU_DATA *dropmenu(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_DROPMENU_DATA>(ctx, id, N_GUI_TYPE_DROPMENU);
}

// Appends an entry and returns its index, or -1 if the widget is not a drop menu or memory runs
// out. The index is a position in the array, so clearing dynamic entries can change which entry it
// refers to.
int add_entry(N_GUI_CTX *ctx, int widget_id, const char *text, int tag, N_GUI_ENTRY_FN on_click,
              void *user_data, int dynamic) {
    __n_assert(ctx, return -1);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm) return -1;
    // The capacity goes 8, 16, 32 and so on. The new array is filled before the old one is freed,
    // so a failed allocation leaves the menu as it was. Growth moves the entries, so pointers into
    // the array do not survive an add.
    if (dm->nb_entries >= dm->entries_capacity || !dm->entries) {
        size_t cap = dm->entries_capacity ? dm->entries_capacity * 2 : ENTRIES_FIRST_CAPACITY;
        N_GUI_DROPMENU_ENTRY *grown = nullptr;
        GUI_MALLOC(grown, N_GUI_DROPMENU_ENTRY, cap);
        if (!grown) return -1;
        if (dm->entries) memcpy(grown, dm->entries, dm->nb_entries * sizeof(*grown));
        free(dm->entries);
        dm->entries = grown;
        dm->entries_capacity = cap;
    }
    N_GUI_DROPMENU_ENTRY *e = &dm->entries[dm->nb_entries];
    memset(e, 0, sizeof(*e));
    n_gui_utf8_copy(e->text, sizeof(e->text), text);
    e->is_dynamic = dynamic;
    e->tag = tag;
    e->on_click = on_click;
    e->user_data = user_data;
    ctx->dirty = 1;
    return static_cast<int>(dm->nb_entries++);
}

// The context's id is reset even if the widget can no longer be found, so a stale id does not
// linger.
void close_combobox(N_GUI_CTX *ctx) {
    if (ctx->open_combobox_id < 0) return;
    N_GUI_COMBOBOX_DATA *cb = _widget_data<N_GUI_COMBOBOX_DATA>(ctx, ctx->open_combobox_id, N_GUI_TYPE_COMBOBOX);
    if (cb) cb->is_open = 0;
    ctx->open_combobox_id = -1;
}

void close_dropmenu(N_GUI_CTX *ctx) {
    if (ctx->open_dropmenu_id < 0) return;
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, ctx->open_dropmenu_id);
    if (dm) dm->is_open = 0;
    ctx->open_dropmenu_id = -1;
}

}  // namespace

int n_gui_add_dropmenu(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                       float h, N_GUI_CLICK_FN on_open, void *on_open_user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_DROPMENU, N_GUI_DROPMENU_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
    n_gui_utf8_copy(dm->label, sizeof(dm->label), label);
    dm->highlight_index = -1;
    // Copied from the style at creation, so a later change of the style does not reach this menu.
    // The row height likewise starts as the height of the button.
    dm->max_visible = ctx->style.dropmenu_max_visible;
    dm->item_height = h;
    dm->on_open = on_open;
    dm->on_open_user_data = on_open_user_data;
    return wd->id;
}

void n_gui_dropmenu_set_label(N_GUI_CTX *ctx, int widget_id, const char *label) {
    __n_assert(ctx, return);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm) return;
    n_gui_utf8_copy(dm->label, sizeof(dm->label), label);
    ctx->dirty = 1;
}

void n_gui_dropmenu_set_flags(N_GUI_CTX *ctx, int widget_id, int flags) {
    __n_assert(ctx, return);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (dm) dm->flags = flags;
}

int n_gui_dropmenu_add_entry(N_GUI_CTX *ctx, int widget_id, const char *text, int tag,
                             N_GUI_ENTRY_FN on_click, void *user_data) {
    return add_entry(ctx, widget_id, text, tag, on_click, user_data, 0);
}

int n_gui_dropmenu_add_dynamic_entry(N_GUI_CTX *ctx, int widget_id, const char *text, int tag,
                                     N_GUI_ENTRY_FN on_click, void *user_data) {
    return add_entry(ctx, widget_id, text, tag, on_click, user_data, 1);
}

int n_gui_dropmenu_add_separator(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return -1);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm || dm->nb_entries == 0) return -1;
    // A separator is a flag on the last entry, not an entry of its own. Adding one twice has no
    // further effect, the returned index is that of the marked entry, and an empty menu gives -1.
    dm->entries[dm->nb_entries - 1].separator_after = 1;
    ctx->dirty = 1;
    return static_cast<int>(dm->nb_entries - 1);
}

void n_gui_dropmenu_clear_dynamic(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm) return;
    // Compacts in place: kept never passes i, so no unread entry is overwritten, and fixed entries
    // keep their order. A separator set on a dynamic entry goes away with it.
    size_t kept = 0;
    for (size_t i = 0; i < dm->nb_entries; i++)
        if (!dm->entries[i].is_dynamic) dm->entries[kept++] = dm->entries[i];
    dm->nb_entries = kept;
    if (kept == 0) {
        dm->scroll_offset = 0;
    } else {
        long visible = dm->max_visible > 0 ? dm->max_visible : DEFAULT_VISIBLE;
        // Pulls the scroll position back to the last full page: 12 kept entries with 8 visible
        // allow at most 4.
        long max = static_cast<long>(kept) - visible;
        if (max < 0) max = 0;
        if (dm->scroll_offset > max) dm->scroll_offset = static_cast<int>(max);
    }
    if (dm->highlight_index >= static_cast<int>(kept)) dm->highlight_index = -1;
    ctx->dirty = 1;
}

void n_gui_dropmenu_clear(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm) return;
    // Only the count is reset; the array and its capacity stay for the next entries.
    dm->nb_entries = 0;
    dm->scroll_offset = 0;
    dm->highlight_index = -1;
    ctx->dirty = 1;
}

void n_gui_dropmenu_set_entry_text(N_GUI_CTX *ctx, int widget_id, int index, const char *text) {
    __n_assert(ctx, return);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm || !text || index < 0 || static_cast<size_t>(index) >= dm->nb_entries) return;
    n_gui_utf8_copy(dm->entries[index].text, sizeof(dm->entries[index].text), text);
    ctx->dirty = 1;
}

int n_gui_dropmenu_get_count(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    return dm ? static_cast<int>(dm->nb_entries) : 0;
}

int n_gui_dropmenu_set_open(N_GUI_CTX *ctx, int widget_id, int open) {
    __n_assert(ctx, return 0);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm) {
        n_log(LOG_ERR, "n_gui_dropmenu_set_open: %d is not a dropmenu", widget_id);
        return 0;
    }
    if (!open) {
        dm->is_open = 0;
        // Another menu may be the open one, so the context's id is cleared only when it names this
        // widget.
        if (ctx->open_dropmenu_id == widget_id) ctx->open_dropmenu_id = -1;
        ctx->dirty = 1;
        return 0;
    }
    close_combobox(ctx);
    // Must come before is_open is set: if this menu is already open, close_dropmenu clears its
    // flag, and the next lines set it again.
    close_dropmenu(ctx);
    dm->is_open = 1;
    ctx->open_dropmenu_id = widget_id;
    dm->scroll_offset = 0;
    dm->highlight_index = -1;
    // Runs after the menu is marked open and its scroll and highlight are reset, so the callback
    // sees an open menu and can rebuild the entries. It runs on every open request, even for a
    // menu that is already open.
    if (dm->on_open) dm->on_open(widget_id, dm->on_open_user_data);
    ctx->dirty = 1;
    return 1;
}

int n_gui_dropmenu_is_open(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    return dm && dm->is_open ? 1 : 0;
}

// The panel is at least as wide as the button and grows to the widest entry. Text of 120 with
// padding 6 and a 12 pixel scrollbar needs 120 + 12 + 12 = 144.
float n_gui_dropmenu_panel_width(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_DROPMENU);
    if (!wd) return 0;
    auto *dm = static_cast<N_GUI_DROPMENU_DATA *>(wd->data);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    float w = wd->w;
    if (!font || dm->nb_entries == 0) return w;
    float sb = 0;
    // Scrollbar room is added to every entry once there are more of them than max_visible, so the
    // bar does not cover the end of the longest text.
    if (static_cast<long>(dm->nb_entries) > dm->max_visible)
        sb = ctx->style.scrollbar_size > MIN_PANEL_SCROLLBAR ? ctx->style.scrollbar_size : MIN_PANEL_SCROLLBAR;
    for (size_t i = 0; i < dm->nb_entries; i++) {
        float ew = _text_w(font, dm->entries[i].text) + 2 * ctx->style.item_text_padding + sb;
        if (ew > w) w = ew;
    }
    return w;
}

void n_gui_dropmenu_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *panel,
                                ALLEGRO_BITMAP *item_hover) {
    __n_assert(ctx, return);
    N_GUI_DROPMENU_DATA *dm = dropmenu(ctx, widget_id);
    if (!dm) {
        n_log(LOG_WARNING, "n_gui_dropmenu_set_bitmaps: widget %d is not a dropmenu", widget_id);
        return;
    }
    dm->panel_bitmap = panel;
    dm->item_hover_bitmap = item_hover;
    ctx->dirty = 1;
}

void n_gui_close_menus(N_GUI_CTX *ctx) {
    __n_assert(ctx, return);
    close_combobox(ctx);
    close_dropmenu(ctx);
    ctx->dirty = 1;
}
