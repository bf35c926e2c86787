/* The data grid: a table of own text cells under a header of columns that
 * can be resized, hidden and reordered (display order kept apart from the
 * storage order), with single or multiple row selection, per-row colours
 * and a stable, number-aware sort. Every growth allocates all new arrays
 * before touching the grid, so a failure leaves it as it was. */
#include "n_gui_private.h"

namespace {

// First allocations; the arrays double from here, so room for columns goes 4, 8, 16 and room for
// rows 16, 32, 64 until a sort trims it.
constexpr size_t COLS_FIRST_CAPACITY = 4;
constexpr size_t ROWS_FIRST_CAPACITY = 16;
constexpr float DEFAULT_COL_WIDTH = 80.0f;
constexpr float MIN_COL_WIDTH = 16.0f;

N_GUI_DATAGRID_DATA *grid(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_DATAGRID_DATA>(ctx, id, N_GUI_TYPE_DATAGRID);
}

// The sign is tested before the cast, because -1 as size_t would be a huge number. The limit is
// nb_rows, not rows_cap, so spare slots count as invalid.
bool valid_row(const N_GUI_DATAGRID_DATA *g, int row) {
    return row >= 0 && static_cast<size_t>(row) < g->nb_rows;
}

bool valid_col(const N_GUI_DATAGRID_DATA *g, int col) {
    return col >= 0 && static_cast<size_t>(col) < g->nb_cols;
}

/* An own copy through the allocation seam (cells are freed with free). */
char *dup_text(const char *text) {
    // A null text is stored as an empty string, so a null result can only mean a failed
    // allocation.
    if (!text) text = "";
    size_t len = strlen(text);
    char *copy = nullptr;
    // The extra byte is for the terminator, which the memcpy below does not write: it relies on
    // GUI_MALLOC returning zeroed memory.
    GUI_MALLOC(copy, char, len + 1);
    if (copy) memcpy(copy, text, len);
    return copy;
}

/* Both colour arrays for rows_cap slots, zeroed; false (logged) when either
 * cannot be allocated, nothing changed. */
bool ensure_colours(N_GUI_DATAGRID_DATA *g) {
    // The two arrays are created together when the first row gets a colour; until then the grid
    // has neither, and readers must check for null.
    if (g->row_color && g->row_has_color) return true;
    ALLEGRO_COLOR *colours = nullptr;
    unsigned char *marks = nullptr;
    GUI_MALLOC(colours, ALLEGRO_COLOR, g->rows_cap ? g->rows_cap : 1);
    if (colours) GUI_MALLOC(marks, unsigned char, g->rows_cap ? g->rows_cap : 1);
    if (!colours || !marks) {
        free(colours);
        return false;
    }
    free(g->row_color);
    free(g->row_has_color);
    g->row_color = colours;
    g->row_has_color = marks;
    return true;
}

// The flags are created on first need, by multiple selection or by n_gui_datagrid_select_row.
// Readers therefore treat a null row_sel as "no flags" and fall back on selected_row.
bool ensure_row_flags(N_GUI_DATAGRID_DATA *g) {
    if (g->row_sel) return true;
    GUI_MALLOC(g->row_sel, unsigned char, g->rows_cap ? g->rows_cap : 1);
    return g->row_sel != nullptr;
}

/* Room for one more row: the cell array and every per-row array that
 * exists, all allocated first, so no per-row array is ever shorter than
 * rows_cap. */
bool grow_rows(N_GUI_DATAGRID_DATA *g) {
    if (g->nb_rows < g->rows_cap && g->cells) return true;
    // Doubling keeps the number of copies low: 100 rows pass through capacities of 16, 32, 64 and
    // 128. After a sort of 5 rows has set rows_cap to 5, the next row grows it to 10.
    size_t cap = g->rows_cap ? g->rows_cap * 2 : ROWS_FIRST_CAPACITY;
    char **cells = nullptr;
    unsigned char *flags = nullptr, *marks = nullptr;
    ALLEGRO_COLOR *colours = nullptr;
    bool ok = true;
    GUI_MALLOC(cells, char *, cap * g->nb_cols);
    ok = cells != nullptr;
    if (ok && g->row_sel) {
        GUI_MALLOC(flags, unsigned char, cap);
        ok = flags != nullptr;
    }
    bool colour_arrays = g->row_color && g->row_has_color;
    if (ok && colour_arrays) {
        GUI_MALLOC(colours, ALLEGRO_COLOR, cap);
        if (colours) GUI_MALLOC(marks, unsigned char, cap);
        ok = colours && marks;
    }
    // The grid is still untouched here, and whatever was not allocated is null, so freeing all
    // four backs out completely.
    if (!ok) {
        free(cells);
        free(flags);
        free(colours);
        free(marks);
        return false;
    }
    // Only the pointers move to the new array; the texts stay where they are, so a pointer from
    // n_gui_datagrid_get_cell outlives the growth.
    if (g->cells) memcpy(cells, g->cells, g->nb_rows * g->nb_cols * sizeof(char *));
    free(g->cells);
    g->cells = cells;
    if (flags) {
        memcpy(flags, g->row_sel, g->nb_rows);
        free(g->row_sel);
        g->row_sel = flags;
    }
    if (colour_arrays) {
        memcpy(colours, g->row_color, g->nb_rows * sizeof(ALLEGRO_COLOR));
        memcpy(marks, g->row_has_color, g->nb_rows);
        free(g->row_color);
        free(g->row_has_color);
        g->row_color = colours;
        g->row_has_color = marks;
    }
    g->rows_cap = cap;
    return true;
}

// An empty text is not a number, nor is one with a sign, point or space, so "-5" and "1.5" are
// compared as text.
bool all_digits(const char *s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Folds only A to Z, whatever the locale; bytes of 0x80 and above pass unchanged, so accented
// UTF-8 letters keep their case.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

/* Two digit-only texts compare as numbers of any length (leading zeros
 * dropped, then the longer is larger, then byte order), so no value ever
 * overflows; any other pair compares as case-insensitive bytes. */
int compare_cells(const char *a, const char *b) {
    if (!a) a = "";
    if (!b) b = "";
    // "007" against "12" becomes "7" against "12", and the shorter is smaller. "0" and "000" both
    // shrink to an empty text and compare equal.
    if (all_digits(a) && all_digits(b)) {
        while (*a == '0') a++;
        while (*b == '0') b++;
        size_t la = strlen(a), lb = strlen(b);
        if (la != lb) return la < lb ? -1 : 1;
        int c = strcmp(a, b);
        // strcmp may return any magnitude; the result is cut to -1, 0 or 1 because the sort
        // multiplies it by dir.
        return (c > 0) - (c < 0);
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; p++, q++) {
        unsigned char x = fold(*p), y = fold(*q);
        if (x != y) return x < y ? -1 : 1;
        // The bytes are equal here, so a zero ends both texts at once. If one text is a prefix of
        // the other, its zero has already differed from the next byte and made it the smaller.
        if (!x) return 0;
    }
}

}  // namespace

int n_gui_add_datagrid(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       N_GUI_INDEX_FN on_select, void *user_data) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_DATAGRID, N_GUI_DATAGRID_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *g = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
    // These fields need -1 because 0 is a valid row or column index; -1 stands for no column, no
    // sort, no selected row and no anchor.
    g->col_resize_col = -1;
    g->sort_col = -1;
    g->sort_dir = 1;
    g->selected_row = -1;
    g->anchor_row = -1;
    g->on_select = on_select;
    g->user_data = user_data;
    return wd->id;
}

// The returned index is the column's place in storage. n_gui_datagrid_move_column does not change
// it, so it stays valid for reading cells, titles and widths after a reorder.
int n_gui_datagrid_add_column(N_GUI_CTX *ctx, int widget_id, const char *title, float width) {
    __n_assert(ctx, return -1);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    /* Cells are stored row-major by column count: a column cannot join rows. */
    if (!g || g->nb_rows > 0) return -1;
    if (g->nb_cols >= g->cols_cap || !g->cols || !g->col_order) {
        size_t cap = g->cols_cap ? g->cols_cap * 2 : COLS_FIRST_CAPACITY;
        N_GUI_DATAGRID_COL *cols = nullptr;
        size_t *order = nullptr;
        GUI_MALLOC(cols, N_GUI_DATAGRID_COL, cap);
        if (cols) GUI_MALLOC(order, size_t, cap);
        if (!cols || !order) {
            free(cols);
            return -1;
        }
        if (g->cols) memcpy(cols, g->cols, g->nb_cols * sizeof(*cols));
        if (g->col_order) memcpy(order, g->col_order, g->nb_cols * sizeof(*order));
        free(g->cols);
        free(g->col_order);
        g->cols = cols;
        g->col_order = order;
        g->cols_cap = cap;
    }
    N_GUI_DATAGRID_COL *col = &g->cols[g->nb_cols];
    memset(col, 0, sizeof(*col));
    n_gui_utf8_copy(col->title, sizeof(col->title), title);
    col->width = width > 0 ? width : DEFAULT_COL_WIDTH;
    col->visible = 1;
    // A new column is shown last, whatever was moved before: with a display order of 1, 0 the
    // third column gives 1, 0, 2.
    g->col_order[g->nb_cols] = g->nb_cols;
    ctx->dirty = 1;
    return static_cast<int>(g->nb_cols++);
}

// texts must hold nb_cols entries in storage order, not display order. A null array or a null
// entry gives empty cells.
int n_gui_datagrid_add_row(N_GUI_CTX *ctx, int widget_id, const char **texts) {
    __n_assert(ctx, return -1);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || g->nb_cols == 0) return -1;
    // The copies are gathered outside the grid first, on the stack for up to
    // N_GUI_PENDING_MAX_COLS columns and on the heap beyond that. The row joins the grid only once
    // all its texts are copied and there is room.
    char *row[N_GUI_PENDING_MAX_COLS];
    char **copies = g->nb_cols <= N_GUI_PENDING_MAX_COLS ? row : nullptr;
    if (!copies) {
        GUI_MALLOC(copies, char *, g->nb_cols);
        if (!copies) return -1;
    }
    size_t made = 0;
    for (; made < g->nb_cols; made++) {
        copies[made] = dup_text(texts ? texts[made] : nullptr);
        if (!copies[made]) break;
    }
    bool ok = made == g->nb_cols && grow_rows(g);
    if (ok) {
        // Ownership of the texts passes to the grid here, so afterwards only a heap-allocated
        // pointer array is released. On failure the copies made so far are freed instead.
        memcpy(g->cells + g->nb_rows * g->nb_cols, copies, g->nb_cols * sizeof(char *));
        if (g->row_sel) g->row_sel[g->nb_rows] = 0;
        if (g->row_has_color) g->row_has_color[g->nb_rows] = 0;
    } else {
        for (size_t i = 0; i < made; i++) free(copies[i]);
    }
    if (copies != row) free(copies);
    if (!ok) return -1;
    ctx->dirty = 1;
    return static_cast<int>(g->nb_rows++);
}

void n_gui_datagrid_clear_rows(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return;
    if (g->cells) {
        for (size_t i = 0; i < g->nb_rows * g->nb_cols; i++) {
            free(g->cells[i]);
            g->cells[i] = nullptr;
        }
    }
    // Selection, anchor and vertical scroll refer to rows that are gone, so they are reset too.
    // Columns, their display order, the sort column and h_scroll stay as they are.
    g->nb_rows = 0;
    g->selected_row = -1;
    g->anchor_row = -1;
    g->scroll_offset = 0;
    if (g->row_sel) memset(g->row_sel, 0, g->rows_cap);
    if (g->row_has_color) memset(g->row_has_color, 0, g->rows_cap);
    ctx->dirty = 1;
}

int n_gui_datagrid_get_row_count(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g ? static_cast<int>(g->nb_rows) : 0;
}

// The grid owns the returned text. Adding rows and sorting move only pointers, so the text stays
// valid through both, but n_gui_datagrid_clear_rows frees it. col is a storage index, not a
// display position.
const char *n_gui_datagrid_get_cell(N_GUI_CTX *ctx, int widget_id, int row, int col) {
    __n_assert(ctx, return nullptr);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_row(g, row) || !valid_col(g, col)) return nullptr;
    return g->cells[static_cast<size_t>(row) * g->nb_cols + static_cast<size_t>(col)];
}

int n_gui_datagrid_get_selected(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return -1);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g ? g->selected_row : -1;
}

// Only -1 clears the selection, and it does so without calling on_select. Any other invalid row is
// ignored and the current selection stays.
void n_gui_datagrid_set_selected(N_GUI_CTX *ctx, int widget_id, int row) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return;
    if (row == -1) {
        g->selected_row = -1;
    } else if (valid_row(g, row)) {
        g->selected_row = row;
        if (g->on_select) g->on_select(widget_id, row, g->user_data);
    } else {
        return;
    }
    ctx->dirty = 1;
}

void n_gui_datagrid_set_multiselect(N_GUI_CTX *ctx, int widget_id, int enabled) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return;
    g->multiselect = enabled ? 1 : 0;
    if (enabled) {
        if (g->rows_cap > 0) ensure_row_flags(g);
    } else {
        // Leaving multiple mode drops the flags and the anchor but keeps selected_row, which is
        // then the whole selection.
        if (g->row_sel) memset(g->row_sel, 0, g->rows_cap);
        g->anchor_row = -1;
    }
    ctx->dirty = 1;
}

int n_gui_datagrid_is_row_selected(N_GUI_CTX *ctx, int widget_id, int row) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_row(g, row)) return 0;
    if (g->multiselect && g->row_sel) return g->row_sel[row] ? 1 : 0;
    return row == g->selected_row ? 1 : 0;
}

// Returns the full number of selected rows even when it exceeds capacity, so a caller can pass
// null first to learn the size. With rows 2, 5 and 7 flagged and a capacity of 2, rows receives 2
// and 5 and the result is 3.
int n_gui_datagrid_get_selected_rows(N_GUI_CTX *ctx, int widget_id, int *rows, int capacity) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return 0;
    if (g->multiselect && g->row_sel) {
        int count = 0;
        for (size_t r = 0; r < g->nb_rows; r++) {
            if (!g->row_sel[r]) continue;
            if (rows && count < capacity) rows[count] = static_cast<int>(r);
            count++;
        }
        return count;
    }
    if (!valid_row(g, g->selected_row)) return 0;
    if (rows && capacity > 0) rows[0] = g->selected_row;
    return 1;
}

void n_gui_datagrid_clear_selection(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return;
    if (g->row_sel) memset(g->row_sel, 0, g->rows_cap);
    g->selected_row = -1;
    g->anchor_row = -1;
    ctx->dirty = 1;
}

void n_gui_datagrid_select_row(N_GUI_CTX *ctx, int widget_id, int row, int selected) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    // The flags are requested last, so an invalid row does not cause an allocation.
    if (!g || !valid_row(g, row) || !ensure_row_flags(g)) return;
    g->row_sel[row] = selected ? 1 : 0;
    // Selecting makes the row both current and anchor. Deselecting clears selected_row only if it
    // named this row, and leaves the anchor alone. on_select is not called either way.
    if (selected) {
        g->selected_row = row;
        g->anchor_row = row;
    } else if (g->selected_row == row) {
        g->selected_row = -1;
    }
    ctx->dirty = 1;
}

void n_gui_datagrid_set_row_color(N_GUI_CTX *ctx, int widget_id, int row, ALLEGRO_COLOR color) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_row(g, row) || !ensure_colours(g)) return;
    g->row_color[row] = color;
    g->row_has_color[row] = 1;
    ctx->dirty = 1;
}

void n_gui_datagrid_clear_row_color(N_GUI_CTX *ctx, int widget_id, int row) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_row(g, row) || !g->row_has_color) return;
    g->row_has_color[row] = 0;
    ctx->dirty = 1;
}

// color is written only when the result is 1, so a default the caller put there survives for a row
// without its own colour.
int n_gui_datagrid_get_row_color(N_GUI_CTX *ctx, int widget_id, int row, ALLEGRO_COLOR *color) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_row(g, row) || !g->row_has_color || !g->row_color || !g->row_has_color[row]) return 0;
    if (color) *color = g->row_color[row];
    return 1;
}

void n_gui_datagrid_clear_row_colors(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !g->row_has_color) return;
    memset(g->row_has_color, 0, g->rows_cap);
    ctx->dirty = 1;
}

int n_gui_datagrid_get_scroll_offset(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g ? g->scroll_offset : 0;
}

void n_gui_datagrid_set_scroll_offset(N_GUI_CTX *ctx, int widget_id, int row) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return;
    // The offset counts rows and may go as far as the last one: 10 rows allow 0 to 9, an empty
    // grid only 0.
    int max = g->nb_rows > 0 ? static_cast<int>(g->nb_rows) - 1 : 0;
    g->scroll_offset = row < 0 ? 0 : (row > max ? max : row);
    ctx->dirty = 1;
}

float n_gui_datagrid_get_h_scroll(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g ? g->h_scroll : 0;
}

void n_gui_datagrid_set_h_scroll(N_GUI_CTX *ctx, int widget_id, float pixels) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return;
    // Only the left end is bounded here; the content width for a right limit comes from
    // n_gui_datagrid_columns_width.
    g->h_scroll = pixels > 0 ? pixels : 0;
    ctx->dirty = 1;
}

float n_gui_datagrid_columns_width(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return 0;
    // One padding plus the visible widths: columns of 80, 50 and 100 with the second hidden give
    // 180 plus the padding.
    float w = ctx->style.item_text_padding;
    for (size_t c = 0; c < g->nb_cols; c++)
        if (g->cols[c].visible) w += g->cols[c].width;
    return w;
}

size_t n_gui_datagrid_get_column_count(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g ? g->nb_cols : 0;
}

const char *n_gui_datagrid_get_column_title(N_GUI_CTX *ctx, int widget_id, int col) {
    __n_assert(ctx, return "");
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g && valid_col(g, col) ? g->cols[col].title : "";
}

void n_gui_datagrid_set_column_visible(N_GUI_CTX *ctx, int widget_id, int col, int visible) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_col(g, col)) return;
    // A hidden column keeps its cells, its width and its place in col_order, so it comes back
    // unchanged and still counts as a position when columns are moved.
    g->cols[col].visible = visible ? 1 : 0;
    ctx->dirty = 1;
}

int n_gui_datagrid_get_column_visible(N_GUI_CTX *ctx, int widget_id, int col) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g && valid_col(g, col) ? g->cols[col].visible : 0;
}

void n_gui_datagrid_set_column_width(N_GUI_CTX *ctx, int widget_id, int col, float width) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_col(g, col)) return;
    g->cols[col].width = width > MIN_COL_WIDTH ? width : MIN_COL_WIDTH;
    ctx->dirty = 1;
}

float n_gui_datagrid_get_column_width(N_GUI_CTX *ctx, int widget_id, int col) {
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g && valid_col(g, col) ? g->cols[col].width : 0;
}

// col_order is a permutation of the storage indexes, so positions have the same range and
// valid_col can check them. Hidden columns take up positions too.
int n_gui_datagrid_display_to_physical(N_GUI_CTX *ctx, int widget_id, int pos) {
    __n_assert(ctx, return -1);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    return g && valid_col(g, pos) ? static_cast<int>(g->col_order[pos]) : -1;
}

void n_gui_datagrid_move_column(N_GUI_CTX *ctx, int widget_id, int from, int to) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g || !valid_col(g, from) || !valid_col(g, to) || from == to) return;
    size_t col = g->col_order[from];
    // The entries between the two places shift by one, then the moved column fills the gap; cells
    // are not touched. From 0, 1, 2, 3, moving position 0 to 2 gives 1, 2, 0, 3, and moving 3 to 1
    // gives 0, 3, 1, 2. The ranges overlap, hence memmove.
    if (from < to)
        memmove(g->col_order + from, g->col_order + from + 1, static_cast<size_t>(to - from) * sizeof(size_t));
    else
        memmove(g->col_order + to + 1, g->col_order + to, static_cast<size_t>(from - to) * sizeof(size_t));
    g->col_order[to] = col;
    ctx->dirty = 1;
}

void n_gui_datagrid_set_on_context(N_GUI_CTX *ctx, int widget_id, N_GUI_CONTEXT_FN on_context) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (g) g->on_context = on_context;
}

void n_gui_datagrid_set_on_columns_changed(N_GUI_CTX *ctx, int widget_id,
                                           N_GUI_CLICK_FN on_columns_changed) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (g) g->on_columns_changed = on_columns_changed;
}

int n_gui_datagrid_get_sort(N_GUI_CTX *ctx, int widget_id, int *col, int *dir) {
    // The defaults are written before the context check, so the outputs are set even when the call
    // returns 0.
    if (col) *col = -1;
    if (dir) *dir = 1;
    __n_assert(ctx, return 0);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return 0;
    if (col) *col = g->sort_col;
    if (dir) *dir = g->sort_dir;
    return 1;
}

void n_gui_datagrid_sort(N_GUI_CTX *ctx, int widget_id, int col, int dir) {
    __n_assert(ctx, return);
    N_GUI_DATAGRID_DATA *g = grid(ctx, widget_id);
    if (!g) return;
    dir = dir < 0 ? -1 : 1;
    // With fewer than two rows there is nothing to reorder, so the request is only recorded and
    // the selection is kept. A negative column is recorded as -1 and leaves the rows in their
    // present order.
    if (!valid_col(g, col) || g->nb_rows < 2) {
        g->sort_col = col < 0 ? -1 : col;
        g->sort_dir = dir;
        return;
    }
    size_t rows = g->nb_rows, cols = g->nb_cols;
    // order[r] will be the old index of the row that ends up at r; cells, colours and marks are
    // all rearranged through it.
    size_t *order = nullptr;
    char **cells = nullptr;
    GUI_MALLOC(order, size_t, rows);
    if (order) GUI_MALLOC(cells, char *, rows * cols);
    if (!order || !cells) {
        free(order);
        return;
    }
    /* Insertion sort: the comparison is not a strict weak order on mixed
     * columns (9 < 10 as numbers, "10" < "1a" < "9" as text), so library
     * sorts are undefined on it; this walk defines one result, stably. */
    auto key = [&](size_t r) { return g->cells[r * cols + static_cast<size_t>(col)]; };
    for (size_t i = 0; i < rows; i++) {
        size_t v = i, j = i;
        // Stops at an equal key, so ties keep their order. dir flips the comparison, not the
        // finished list, which keeps descending sorts stable too. For 9, 10, 2 ascending, order
        // grows as 0, then 0, 1, and row 2 passes both to give 2, 0, 1. Rows already in order cost
        // one comparison each, reversed rows a quadratic number.
        while (j > 0 && dir * compare_cells(key(v), key(order[j - 1])) < 0) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = v;
    }
    for (size_t r = 0; r < rows; r++) memcpy(cells + r * cols, g->cells + order[r] * cols, cols * sizeof(char *));
    if (g->row_color && g->row_has_color) {
        ALLEGRO_COLOR *colours = nullptr;
        unsigned char *marks = nullptr;
        GUI_MALLOC(colours, ALLEGRO_COLOR, rows);
        if (colours) GUI_MALLOC(marks, unsigned char, rows);
        if (colours && marks) {
            for (size_t r = 0; r < rows; r++) {
                colours[r] = g->row_color[order[r]];
                marks[r] = g->row_has_color[order[r]];
            }
            free(g->row_color);
            free(g->row_has_color);
            g->row_color = colours;
            g->row_has_color = marks;
        } else {
            free(colours); /* the colours keep their old order */
        }
    }
    free(g->cells);
    g->cells = cells;
    // The new cell array holds exactly rows slots, so the capacity shrinks to match and the next
    // added row makes grow_rows allocate again. row_sel may keep a longer block.
    g->rows_cap = rows;
    free(order);
    g->sort_col = col;
    g->sort_dir = dir;
    // Row indexes now name other rows, so the selection is dropped, not carried over, and
    // on_select is not called.
    g->selected_row = -1;
    g->anchor_row = -1;
    if (g->row_sel) memset(g->row_sel, 0, rows);
    ctx->dirty = 1;
}
