/* The three item lists: listbox (no, single or multiple selection, both
 * scrolls), radio list (one choice) and combo box (a field that drops its
 * list open). They share the row record and its growing array. */
#include "n_gui_private.h"

namespace {

// Capacity of an array's first allocation; later growth doubles it, so the sizes run 8, 16, 32 and
// so on.
constexpr size_t ITEMS_FIRST_CAPACITY = 8;
/* Widest open combo list when neither the style nor a display bounds it. */
constexpr float COMBO_LIST_MAX_W = 4096.0f;
// Bit of the combo box flags that sizes the open list from its widest row. Without it the list is
// as wide as the field.
constexpr int COMBO_FIT_WIDEST = 0x1;

// The three lookups below tie an id to the widget type it must have. Callers test the result for
// null before they touch the record.
N_GUI_LISTBOX_DATA *listbox(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_LISTBOX_DATA>(ctx, id, N_GUI_TYPE_LISTBOX);
}
N_GUI_RADIOLIST_DATA *radiolist(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_RADIOLIST_DATA>(ctx, id, N_GUI_TYPE_RADIOLIST);
}
N_GUI_COMBOBOX_DATA *combobox(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_COMBOBOX_DATA>(ctx, id, N_GUI_TYPE_COMBOBOX);
}

// True for an index that names a live row: with 3 rows, 0 to 2 pass while -1 and 3 fail, and an
// empty list accepts none. The sign is tested before the cast, so a negative index is not compared
// as a huge unsigned number.
bool valid(int index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

// Adds a row at the end and returns its index, or -1 with the list unchanged when the array cannot
// grow. Growth may move the array, so row or text pointers taken before this call can be stale
// after it.
int append_item(N_GUI_CTX *ctx, N_GUI_LISTITEM **items, size_t *nb, size_t *cap, const char *text) {
    if (!_items_grow(items, nb, cap)) return -1;
    // The slot address is taken after the growth step, because that step may have replaced the
    // array.
    N_GUI_LISTITEM *item = &(*items)[*nb];
    // The slot may still hold a row from before a listbox or radio list was cleared, so its old
    // selected flag has to go.
    memset(item, 0, sizeof(*item));
    n_gui_utf8_copy(item->text, sizeof(item->text), text);
    ctx->dirty = 1;
    // The index returned is the count before the increment: the first row gives 0 and leaves the
    // count at 1.
    return static_cast<int>((*nb)++);
}

/* Closes the gap of a removed row and zeroes the freed last slot. */
void remove_at(N_GUI_LISTITEM *items, size_t *nb, size_t index) {
    // The index must be below the count, or the unsigned subtraction wraps. Removing row 1 of 5
    // moves 5 - 1 - 1 = 3 rows down; removing the last row moves none. The ranges overlap, hence
    // memmove.
    memmove(items + index, items + index + 1, (*nb - index - 1) * sizeof(*items));
    (*nb)--;
    memset(&items[*nb], 0, sizeof(*items));
}

/* The first visible row after a removal: within the rows left. */
int scroll_after_remove(int scroll, size_t count) {
    // The count is the one after the removal. With 4 rows left, an offset of 4 becomes 3 and an
    // offset of 2 stays. The empty case comes first, since count - 1 would give -1.
    if (count == 0) return 0;
    if (scroll > 0 && static_cast<size_t>(scroll) >= count) return static_cast<int>(count) - 1;
    return scroll;
}

/* An index kept in a record after item `removed` went. */
int index_after_remove(int index, int removed) {
    // After row 2 goes, 5 becomes 4, 1 stays 1 and 2 becomes -1. An index that is already -1
    // passes through unchanged, because the removed index is a valid row.
    if (index == removed) return -1;
    return index > removed ? index - 1 : index;
}

// Gives an empty string rather than null for a bad index. Otherwise the pointer leads into the
// array itself, so it holds only until the list grows or its rows change.
const char *item_text(const N_GUI_LISTITEM *items, size_t count, int index) {
    return items && valid(index, count) ? items[index].text : "";
}

}  // namespace

// Makes sure there is room for one more row. It returns 1 on success and 0 when the allocation
// fails; the old array and capacity are then untouched, so the list stays usable.
int _items_grow(N_GUI_LISTITEM **items, size_t *nb_items, size_t *capacity) {
    if (*nb_items < *capacity && *items) return 1;
    size_t cap = *capacity ? *capacity * 2 : ITEMS_FIRST_CAPACITY;
    N_GUI_LISTITEM *grown = nullptr;
    GUI_MALLOC(grown, N_GUI_LISTITEM, cap);
    if (!grown) return 0;
    // Only the live rows are copied; the slots past them are zeroed by append_item when they are
    // taken. On the first allocation there is nothing to copy.
    if (*items) memcpy(grown, *items, *nb_items * sizeof(N_GUI_LISTITEM));
    free(*items);
    *items = grown;
    *capacity = cap;
    return 1;
}

/* ---- listbox ---- */

int n_gui_add_listbox(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                      int selection_mode, N_GUI_LIST_SELECT_FN on_select, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_LISTBOX, N_GUI_LISTBOX_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
    lb->selection_mode = selection_mode;
    lb->item_height = ctx->style.listbox_default_item_height;
    lb->on_select = on_select;
    lb->user_data = user_data;
    // Row 0 is a real row, so -1 stands for no row under the pointer.
    lb->hover_row = -1;
    return wd->id;
}

int n_gui_listbox_add_item(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return -1);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    // The result is -1 both when the id gives no listbox and when the array cannot grow.
    return lb ? append_item(ctx, &lb->items, &lb->nb_items, &lb->items_capacity, text) : -1;
}

int n_gui_listbox_remove_item(N_GUI_CTX *ctx, int widget_id, int index) {
    __n_assert(ctx, return -1);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    if (!lb || !valid(index, lb->nb_items)) return -1;
    // The row goes first, because the scroll correction below needs the reduced count. The
    // selected flag sits in each row and moves along with it, so no selection index needs
    // adjusting here.
    remove_at(lb->items, &lb->nb_items, static_cast<size_t>(index));
    lb->scroll_offset = scroll_after_remove(lb->scroll_offset, lb->nb_items);
    lb->hover_row = index_after_remove(lb->hover_row, index);
    ctx->dirty = 1;
    return 0;
}

void n_gui_listbox_clear(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    if (!lb) return;
    // Only the count is reset. The array and its capacity stay for reuse, and old rows past the
    // count are wiped when append_item takes their slots.
    lb->nb_items = 0;
    lb->scroll_offset = 0;
    lb->h_scroll = 0;
    // Ends a horizontal drag in progress, which would otherwise outlive the content it was
    // scrolling.
    lb->h_scroll_dragging = 0;
    lb->hover_row = -1;
    ctx->dirty = 1;
}

int n_gui_listbox_get_count(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    return lb ? static_cast<int>(lb->nb_items) : 0;
}

const char *n_gui_listbox_get_item_text(N_GUI_CTX *ctx, int widget_id, int index) {
    __n_assert(ctx, return "");
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    return lb ? item_text(lb->items, lb->nb_items, index) : "";
}

int n_gui_listbox_get_selected(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return -1);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    if (!lb) return -1;
    // Selection is a flag per row, so the lowest selected index is found by a scan. With several
    // rows selected, the others must be asked for through n_gui_listbox_is_selected.
    for (size_t i = 0; i < lb->nb_items; i++)
        if (lb->items[i].selected) return static_cast<int>(i);
    return -1;
}

int n_gui_listbox_is_selected(N_GUI_CTX *ctx, int widget_id, int index) {
    __n_assert(ctx, return 0);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    return lb && valid(index, lb->nb_items) ? lb->items[index].selected : 0;
}

void n_gui_listbox_set_selected(N_GUI_CTX *ctx, int widget_id, int index, int selected) {
    __n_assert(ctx, return);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    if (!lb || !valid(index, lb->nb_items)) return;
    // In mode 1 every row is cleared before the new one is set, which keeps at most one selected.
    // Deselecting skips this and touches just the given row. The on_select callback is not called
    // from here.
    if (lb->selection_mode == 1 && selected)
        for (size_t i = 0; i < lb->nb_items; i++) lb->items[i].selected = 0;
    lb->items[index].selected = selected ? 1 : 0;
    ctx->dirty = 1;
}

int n_gui_listbox_get_scroll_offset(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    return lb ? lb->scroll_offset : 0;
}

void n_gui_listbox_set_scroll_offset(N_GUI_CTX *ctx, int widget_id, int row) {
    __n_assert(ctx, return);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_LISTBOX);
    if (!wd) return;
    auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
    // Whole rows that fit in the widget: a height of 100 with rows of 30 gives 3. With 10 items
    // the largest offset is then 7, so a request for 9 becomes 7 and -2 becomes 0. A row height of
    // zero counts as one row and avoids the division.
    long fit = lb->item_height > 0 ? static_cast<long>(wd->h / lb->item_height) : 1;
    long max = static_cast<long>(lb->nb_items) - fit;
    // When every row fits, the difference is negative and the list stays at the top.
    if (max < 0) max = 0;
    long r = row < 0 ? 0 : row;
    lb->scroll_offset = static_cast<int>(r < max ? r : max);
    ctx->dirty = 1;
}

float n_gui_listbox_content_width(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_LISTBOX);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!wd || !font) return 0;
    auto *lb = static_cast<N_GUI_LISTBOX_DATA *>(wd->data);
    // An empty list reports 0 rather than the bare padding.
    if (lb->nb_items == 0) return 0;
    float widest = 0;
    for (size_t i = 0; i < lb->nb_items; i++) {
        float w = _text_w(font, lb->items[i].text);
        if (w > widest) widest = w;
    }
    // The padding counts twice, once for each side of the text.
    return widest + 2 * ctx->style.item_text_padding;
}

float n_gui_listbox_get_h_scroll(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    return lb ? lb->h_scroll : 0;
}

void n_gui_listbox_set_h_scroll(N_GUI_CTX *ctx, int widget_id, float pixels) {
    __n_assert(ctx, return);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    if (!lb) return;
    // Only the lower bound is enforced here; the offset is not compared with the content width.
    lb->h_scroll = pixels > 0 ? pixels : 0;
    ctx->dirty = 1;
}

void n_gui_listbox_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *background,
                               ALLEGRO_BITMAP *item_bg, ALLEGRO_BITMAP *item_selected) {
    __n_assert(ctx, return);
    N_GUI_LISTBOX_DATA *lb = listbox(ctx, widget_id);
    if (!lb) {
        n_log(LOG_WARNING, "n_gui_listbox_set_bitmaps: widget %d is not a listbox", widget_id);
        return;
    }
    lb->bg_bitmap = background;
    lb->item_bg_bitmap = item_bg;
    lb->item_selected_bitmap = item_selected;
    ctx->dirty = 1;
}

/* ---- radio list ---- */

int n_gui_add_radiolist(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        N_GUI_INDEX_FN on_select, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_RADIOLIST, N_GUI_RADIOLIST_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *rl = static_cast<N_GUI_RADIOLIST_DATA *>(wd->data);
    // Starts with no choice made, since 0 would mean the first row.
    rl->selected_index = -1;
    rl->item_height = ctx->style.radiolist_default_item_height;
    rl->on_select = on_select;
    rl->user_data = user_data;
    return wd->id;
}

int n_gui_radiolist_add_item(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return -1);
    N_GUI_RADIOLIST_DATA *rl = radiolist(ctx, widget_id);
    return rl ? append_item(ctx, &rl->items, &rl->nb_items, &rl->items_capacity, text) : -1;
}

void n_gui_radiolist_clear(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_RADIOLIST_DATA *rl = radiolist(ctx, widget_id);
    if (!rl) return;
    rl->nb_items = 0;
    // The choice is an index kept outside the rows, so it must be dropped together with them.
    rl->selected_index = -1;
    rl->scroll_offset = 0;
    ctx->dirty = 1;
}

int n_gui_radiolist_get_selected(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return -1);
    N_GUI_RADIOLIST_DATA *rl = radiolist(ctx, widget_id);
    return rl ? rl->selected_index : -1;
}

void n_gui_radiolist_set_selected(N_GUI_CTX *ctx, int widget_id, int index) {
    __n_assert(ctx, return);
    N_GUI_RADIOLIST_DATA *rl = radiolist(ctx, widget_id);
    // -1 is accepted besides valid rows and clears the choice. Any other index out of range leaves
    // the current choice as it was.
    if (!rl || (index != -1 && !valid(index, rl->nb_items))) return;
    rl->selected_index = index;
    ctx->dirty = 1;
}

void n_gui_radiolist_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *background,
                                 ALLEGRO_BITMAP *item_bg, ALLEGRO_BITMAP *item_selected) {
    __n_assert(ctx, return);
    N_GUI_RADIOLIST_DATA *rl = radiolist(ctx, widget_id);
    if (!rl) {
        n_log(LOG_WARNING, "n_gui_radiolist_set_bitmaps: widget %d is not a radiolist", widget_id);
        return;
    }
    rl->bg_bitmap = background;
    rl->item_bg_bitmap = item_bg;
    rl->item_selected_bitmap = item_selected;
    ctx->dirty = 1;
}

/* ---- combo box ---- */

int n_gui_add_combobox(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       N_GUI_INDEX_FN on_select, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_COMBOBOX, N_GUI_COMBOBOX_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *cb = static_cast<N_GUI_COMBOBOX_DATA *>(wd->data);
    cb->selected_index = -1;
    cb->highlight_index = -1;
    // Rows of the open list are as tall as the closed field, not taken from a style default as in
    // the other two lists.
    cb->item_height = h;
    cb->max_visible = ctx->style.combobox_max_visible;
    cb->on_select = on_select;
    cb->user_data = user_data;
    return wd->id;
}

int n_gui_combobox_add_item(N_GUI_CTX *ctx, int widget_id, const char *text) {
    __n_assert(ctx, return -1);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    return cb ? append_item(ctx, &cb->items, &cb->nb_items, &cb->items_capacity, text) : -1;
}

int n_gui_combobox_remove_item(N_GUI_CTX *ctx, int widget_id, int index) {
    __n_assert(ctx, return -1);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    if (!cb || !valid(index, cb->nb_items)) return -1;
    remove_at(cb->items, &cb->nb_items, static_cast<size_t>(index));
    // Selection and highlight are indices, so both must follow the shift of the rows. With row 3
    // selected, removing row 1 leaves 2 selected, and removing row 3 leaves nothing selected.
    cb->selected_index = index_after_remove(cb->selected_index, index);
    cb->highlight_index = index_after_remove(cb->highlight_index, index);
    cb->scroll_offset = scroll_after_remove(cb->scroll_offset, cb->nb_items);
    ctx->dirty = 1;
    return 0;
}

void n_gui_combobox_clear(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    if (!cb) return;
    if (cb->items) memset(cb->items, 0, cb->items_capacity * sizeof(N_GUI_LISTITEM));
    cb->nb_items = 0;
    cb->selected_index = -1;
    cb->is_open = 0;
    // The context records which combo box is open. It is reset only if it names this one, so
    // clearing a closed combo does not disturb another that is open.
    if (ctx->open_combobox_id == widget_id) ctx->open_combobox_id = -1;
    cb->scroll_offset = 0;
    cb->highlight_index = -1;
    ctx->dirty = 1;
}

int n_gui_combobox_get_count(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    return cb ? static_cast<int>(cb->nb_items) : 0;
}

const char *n_gui_combobox_get_item_text(N_GUI_CTX *ctx, int widget_id, int index) {
    __n_assert(ctx, return "");
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    return cb ? item_text(cb->items, cb->nb_items, index) : "";
}

int n_gui_combobox_get_selected(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return -1);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    return cb ? cb->selected_index : -1;
}

void n_gui_combobox_set_selected(N_GUI_CTX *ctx, int widget_id, int index) {
    __n_assert(ctx, return);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    if (!cb || (index != -1 && !valid(index, cb->nb_items))) return;
    cb->selected_index = index;
    ctx->dirty = 1;
}

void n_gui_combobox_set_flags(N_GUI_CTX *ctx, int widget_id, int flags) {
    __n_assert(ctx, return);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    if (!cb) return;
    // Replaces the whole set of flags, so a caller who wants to keep earlier bits must pass them
    // again.
    cb->flags = flags;
    ctx->dirty = 1;
}

void n_gui_combobox_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *background,
                                ALLEGRO_BITMAP *item_bg, ALLEGRO_BITMAP *item_selected) {
    __n_assert(ctx, return);
    N_GUI_COMBOBOX_DATA *cb = combobox(ctx, widget_id);
    if (!cb) {
        n_log(LOG_WARNING, "n_gui_combobox_set_bitmaps: widget %d is not a combobox", widget_id);
        return;
    }
    cb->bg_bitmap = background;
    cb->item_bg_bitmap = item_bg;
    cb->item_selected_bitmap = item_selected;
    ctx->dirty = 1;
}

// Width of the open list when its left edge is at list_x. It is 0 for anything but a combo box
// with data, and the field's own width when fitting is off or there is no font.
float _combobox_list_width(N_GUI_CTX *ctx, const N_GUI_WIDGET *wd, float list_x) {
    if (!ctx || !wd || wd->type != N_GUI_TYPE_COMBOBOX || !wd->data) return 0;
    auto *cb = static_cast<const N_GUI_COMBOBOX_DATA *>(wd->data);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!(cb->flags & COMBO_FIT_WIDEST) || !font) return wd->w;
    float w = 0;
    for (size_t i = 0; i < cb->nb_items; i++) {
        float tw = _text_w(font, cb->items[i].text);
        if (tw > w) w = tw;
    }
    w += 2 * ctx->style.item_text_padding;
    // Short or missing rows do not make the list narrower than its field.
    if (w < wd->w) w = wd->w;
    /* The list is drawn on the canvas: its right edge is the canvas's. */
    float area_w = ctx->virtual_w > 0 ? ctx->virtual_w : ctx->display_w;
    // A positive style limit wins, then the canvas width, then the fixed fallback. The canvas
    // width itself is the virtual one when set, otherwise that of the display.
    float cap = ctx->style.combobox_max_dropdown_width > 0 ? ctx->style.combobox_max_dropdown_width
                : area_w > 0                                ? area_w
                                                            : COMBO_LIST_MAX_W;
    if (w > cap) w = cap;
    // Trims a list that would pass the right edge, but not below the field's width. On an 800 wide
    // canvas with a field of 100 and a list of 190, list_x 650 leaves 150 and gives 150, while
    // list_x 750 leaves 50 and gives 100.
    if (area_w > 0 && list_x + w > area_w) {
        float room = area_w - list_x;
        w = room > wd->w ? room : wd->w;
    }
    return w;
}
