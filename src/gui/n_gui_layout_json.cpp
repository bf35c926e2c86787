/* Saving and loading the GUI's default theme and style, and the window
 * layout (geometry, state, split-pane ratios and data-grid columns), as JSON
 * files; the pending records that windows and widgets created later pick up;
 * and the "is the pointer over the GUI" query. Files are written whole
 * through n_file_write_atomic so a crash mid-write never loses the player's
 * layout. Numbers from files are checked before any conversion to int or
 * float, and lengths of the style are clamped, so a hostile or damaged file
 * can only give an odd-looking GUI, never undefined behaviour. */
#include <cjson/cJSON.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "n_gui_private.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

// Size caps of 1 MiB for a theme and 4 MiB for a layout, checked before memory is taken for the
// file.
constexpr long THEME_MAX_BYTES = 1048576;
constexpr long LAYOUT_MAX_BYTES = 4194304;
/* Beyond this a number in a layout is treated as missing: converting 1e300
 * to float or int is undefined, and no real screen is that large. */
constexpr double LAYOUT_NUM_LIMIT = 1e6;

/* ---- reading values ---- */

/* The number under key when it is finite and within +-limit. */
bool num_in(const cJSON *obj, const char *key, double limit, double *out) {
    // A missing key gives null, which cJSON_IsNumber answers with false, so absent and wrongly
    // typed values take the same path. On false *out is left alone; callers rely on that to keep a
    // default.
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsNumber(v)) return false;
    double d = v->valuedouble;
    if (!isfinite(d) || d > limit || d < -limit) return false;
    *out = d;
    return true;
}

// Truncates toward zero, so 2.9 reads as 2. The limit of a million keeps the value well inside int
// before the cast.
bool int_in(const cJSON *obj, const char *key, int *out) {
    double d;
    if (!num_in(obj, key, LAYOUT_NUM_LIMIT, &d)) return false;
    *out = static_cast<int>(d);
    return true;
}

/* One colour channel: the number as an integer masked to a byte (256 reads
 * as 0, -1 as 255); out of range or not a number keeps the colour. */
bool channel(const cJSON *v, unsigned char *out) {
    if (!cJSON_IsNumber(v) || !isfinite(v->valuedouble) || fabs(v->valuedouble) > LAYOUT_NUM_LIMIT)
        return false;
    *out = static_cast<unsigned char>(static_cast<long>(v->valuedouble) & 0xff);
    return true;
}

/* The colour under key when it is an array of at least four usable numbers. */
void read_colour(const cJSON *obj, const char *key, ALLEGRO_COLOR *c) {
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) < 4) return;
    // All four channels are read before the colour is set, so one bad channel keeps the old colour
    // whole. Elements after the fourth are ignored.
    unsigned char ch[4];
    for (int i = 0; i < 4; i++)
        if (!channel(cJSON_GetArrayItem(arr, i), &ch[i])) return;
    *c = al_map_rgba(ch[0], ch[1], ch[2], ch[3]);
}

// Writes red, green, blue, alpha as 0..255, the same order read_colour() expects.
cJSON *colour_json(ALLEGRO_COLOR c) {
    unsigned char r, g, b, a;
    al_unmap_rgba(c, &r, &g, &b, &a);
    const int v[4] = {r, g, b, a};
    return cJSON_CreateIntArray(v, 4);
}

/* ---- style fields ---- */

enum FieldKind { F_NUM, F_INT, F_COLOUR };
// One saved member of the style, reached by its byte offset. kind must match the member's real
// type, because saving and loading go through a pointer cast chosen by it: F_NUM means float,
// F_INT means int.
struct StyleField {
    const char *name;
    size_t offset;
    FieldKind kind;
    double lo, hi; /* clamp on load; lo > hi: none */
};

// The member's name is also its JSON key, so renaming a style member makes files saved before lose
// that value on load.
#define SF(n, k, lo, hi) {#n, offsetof(N_GUI_STYLE, n), k, lo, hi}
#define LEN(n) SF(n, F_NUM, 0, 4096)
// A lower bound above the upper one switches the clamp off; only the general number limit then
// applies.
#define FREE_NUM(n) SF(n, F_NUM, 1, 0)
#define COL(n) SF(n, F_COLOUR, 1, 0)
/* Every length, padding, offset, thickness, radius and step is clamped to
 * 0 .. 4096 and the visible-row counts to 1 .. 256: a negative row padding
 * gives rows 0 px high and a division by zero in the list's visible-row
 * count; times and ratios are left as they are. */
const StyleField STYLE_FIELDS[] = {
    LEN(titlebar_h), LEN(min_win_w), LEN(min_win_h), LEN(title_padding), LEN(title_max_w_reserve),
    SF(tb_btn_size, F_NUM, -4096, 4096), /* 0 or less means "from the title bar" */
    LEN(tb_btn_spacing), LEN(tb_btn_right_margin), LEN(tb_btn_glyph_thickness), LEN(scrollbar_size),
    LEN(scrollbar_thumb_min), LEN(scrollbar_thumb_padding), LEN(scrollbar_thumb_corner_r),
    COL(scrollbar_track_color), COL(scrollbar_thumb_color), LEN(global_scrollbar_size),
    LEN(global_scrollbar_thumb_min), LEN(global_scrollbar_thumb_padding),
    LEN(global_scrollbar_thumb_corner_r), LEN(global_scrollbar_border_thickness),
    COL(global_scrollbar_track_color), COL(global_scrollbar_thumb_color),
    COL(global_scrollbar_thumb_border_color), LEN(grip_size), LEN(grip_line_thickness), COL(grip_color),
    LEN(slider_track_size), LEN(slider_track_corner_r), LEN(slider_track_border_thickness),
    LEN(slider_handle_min_r), LEN(slider_handle_edge_offset), LEN(slider_handle_border_thickness),
    LEN(slider_value_label_offset), LEN(textarea_padding), LEN(textarea_cursor_width),
    FREE_NUM(textarea_cursor_blink_period), LEN(checkbox_max_size), LEN(checkbox_mark_margin),
    LEN(checkbox_mark_thickness), LEN(checkbox_label_gap), LEN(checkbox_label_offset),
    LEN(radio_circle_min_r), LEN(radio_circle_border_thickness), LEN(radio_inner_offset),
    LEN(radio_label_gap), LEN(listbox_default_item_height), LEN(radiolist_default_item_height),
    SF(combobox_max_visible, F_INT, 1, 256), SF(dropmenu_max_visible, F_INT, 1, 256),
    SF(shape_mode, F_INT, 1, 0), LEN(item_text_padding), LEN(item_selection_inset),
    LEN(item_height_pad), LEN(dropdown_arrow_reserve), LEN(dropdown_arrow_thickness),
    LEN(dropdown_arrow_half_h), LEN(dropdown_arrow_half_w), LEN(dropdown_border_thickness),
    LEN(label_padding), LEN(link_underline_thickness), COL(link_color_normal), COL(link_color_hover),
    LEN(scroll_step), LEN(global_scroll_step), LEN(combobox_max_dropdown_width),
};
#undef SF
#undef LEN
#undef FREE_NUM
#undef COL
// Adding or dropping a table entry stops the build until the count is updated too.
static_assert(sizeof(STYLE_FIELDS) / sizeof(STYLE_FIELDS[0]) == 65, "65 saved style values");

// The theme's counterpart to StyleField: a member is either a colour or a float, so a flag is
// enough.
struct ThemeField {
    const char *name;
    size_t offset;
    bool colour;
};
#define TF(n, c) {#n, offsetof(N_GUI_THEME, n), c}
const ThemeField THEME_FIELDS[] = {
    TF(bg_normal, true),     TF(bg_hover, true),      TF(bg_active, true),        TF(border_normal, true),
    TF(border_hover, true),  TF(border_active, true), TF(text_normal, true),      TF(text_hover, true),
    TF(text_active, true),   TF(selection_color, true), TF(border_thickness, false), TF(corner_rx, false),
    TF(corner_ry, false),
};
#undef TF

/* ---- files ---- */

/* The whole file as text, or false (logged) when missing, unreadable or its
 * size is outside 1 .. max bytes. */
bool read_file(const char *path, long max, std::string *out, bool *missing) {
    *missing = false;
    FILE *f = fopen(path, "rb");
    if (!f) {
        *missing = (errno == ENOENT);
        // A missing file isn't logged here, because it is normal for a layout on the first run but
        // an error for a theme; the caller decides by the missing flag.
        if (!*missing) n_log(LOG_ERR, "gui json: cannot open %s: %s", path, strerror(errno));
        return false;
    }
    struct stat st;
    // The opened file itself is examined, not the path again. The regular-file test matters
    // because on Linux opening a directory for reading succeeds.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > max) {
        n_log(LOG_ERR, "gui json: %s is empty, not a file or larger than %ld bytes", path, max);
        fclose(f);
        return false;
    }
    // resize throws when memory runs out; catching it here turns that into a plain failure with
    // the file closed.
    try {
        out->resize(static_cast<size_t>(st.st_size));
    } catch (...) {
        n_log(LOG_ERR, "gui json: no memory for %s", path);
        fclose(f);
        return false;
    }
    size_t got = fread(out->data(), 1, out->size(), f);
    fclose(f);
    // Fewer bytes than the size just measured, as when the file shrinks in between, would leave
    // zero bytes at the end of the text, so it is refused.
    if (got != out->size()) {
        n_log(LOG_ERR, "gui json: short read of %s", path);
        return false;
    }
    return true;
}

/* Prints the tree formatted (under the "C" numeric locale, so 1.5 stays 1.5
 * in any language) with one trailing newline and replaces the file whole. */
int write_json(cJSON *root, const char *path) {
    // Takes over root and deletes it on success and failure alike; callers must not touch the tree
    // afterwards. Returns 0 or -1.
    char *text = nullptr;
    {
        // Scoped to the printing alone, so the locale is restored before anything else runs.
        JsonNumericLocale guard;
        text = cJSON_Print(root);
    }
    cJSON_Delete(root);
    if (!text) {
        n_log(LOG_ERR, "gui json: cannot print JSON for %s", path);
        return -1;
    }
    std::string out(text);
    free(text);
    out += '\n';
    if (!n_file_write_atomic(path, reinterpret_cast<const unsigned char *>(out.data()), out.size(), 0644)) {
        n_log(LOG_ERR, "gui json: cannot write %s", path);
        return -1;
    }
    return 0;
}

// Compares only as far as a stored title reaches, so a longer title from a file still matches the
// window whose title was cut to that size.
bool same_title(const char *a, const char *b) { return strncmp(a, b, N_GUI_SHORT_TEXT) == 0; }

} // namespace

/* ---- theme ---- */

int n_gui_save_theme_json(N_GUI_CTX *ctx, const char *path) {
    __n_assert(ctx, return -1);
    __n_assert(path, return -1);
    cJSON *root = cJSON_CreateObject();
    cJSON *theme = cJSON_AddObjectToObject(root, "theme");
    cJSON *style = cJSON_AddObjectToObject(root, "style");
    // cJSON passes a failed root on as null from the two calls above, and deleting null does
    // nothing, so one test covers all three.
    if (!root || !theme || !style) {
        cJSON_Delete(root);
        return -1;
    }
    // Members are reached as base address plus offset, which lets one loop write the whole table.
    const char *tb = reinterpret_cast<const char *>(&ctx->default_theme);
    for (const ThemeField &f : THEME_FIELDS) {
        if (f.colour)
            cJSON_AddItemToObject(theme, f.name, colour_json(*reinterpret_cast<const ALLEGRO_COLOR *>(tb + f.offset)));
        else
            cJSON_AddNumberToObject(theme, f.name, *reinterpret_cast<const float *>(tb + f.offset));
    }
    const char *sb = reinterpret_cast<const char *>(&ctx->style);
    for (const StyleField &f : STYLE_FIELDS) {
        if (f.kind == F_COLOUR)
            cJSON_AddItemToObject(style, f.name, colour_json(*reinterpret_cast<const ALLEGRO_COLOR *>(sb + f.offset)));
        else if (f.kind == F_INT)
            cJSON_AddNumberToObject(style, f.name, *reinterpret_cast<const int *>(sb + f.offset));
        else
            cJSON_AddNumberToObject(style, f.name, *reinterpret_cast<const float *>(sb + f.offset));
    }
    return write_json(root, path);
}

// Reads both sections, each of them optional: a file with only "style" leaves the theme as it is.
// Single values that are missing or unusable keep their present setting. Returns -1 only when the
// file can't be read or parsed.
int n_gui_load_theme_json(N_GUI_CTX *ctx, const char *path) {
    __n_assert(ctx, return -1);
    __n_assert(path, return -1);
    std::string text;
    bool missing;
    if (!read_file(path, THEME_MAX_BYTES, &text, &missing)) {
        if (missing) n_log(LOG_ERR, "n_gui_load_theme_json: %s not found", path);
        return -1;
    }
    cJSON *root = json_parse_c_locale(text.data(), text.size());
    if (!root) {
        n_log(LOG_ERR, "n_gui_load_theme_json: %s is not JSON", path);
        return -1;
    }
    const cJSON *theme = cJSON_GetObjectItemCaseSensitive(root, "theme");
    if (cJSON_IsObject(theme)) {
        char *tb = reinterpret_cast<char *>(&ctx->default_theme);
        for (const ThemeField &f : THEME_FIELDS) {
            if (f.colour) {
                read_colour(theme, f.name, reinterpret_cast<ALLEGRO_COLOR *>(tb + f.offset));
                continue;
            }
            double d;
            if (!num_in(theme, f.name, LAYOUT_NUM_LIMIT, &d)) continue;
            // Theme numbers share one range: -3 becomes 0 and 5000 becomes 4096, with a warning
            // each.
            if (d < 0 || d > 4096) {
                n_log(LOG_WARNING, "n_gui_load_theme_json: theme %s %g clamped to 0..4096", f.name, d);
                d = d < 0 ? 0 : 4096;
            }
            *reinterpret_cast<float *>(tb + f.offset) = static_cast<float>(d);
        }
        /* Every window and widget, open or not, shows the new colours; the
         * title-bar buttons and derived scrollbar colours keep theirs. */
        for (LIST_NODE *n = ctx->windows->start; n; n = n->next) {
            N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(n->ptr);
            // Themes are held by value in each window and widget, so changing the default alone
            // would show only on those created later. Colours set on a single widget are replaced
            // as well.
            win->theme = ctx->default_theme;
            for (LIST_NODE *m = win->widgets->start; m; m = m->next)
                static_cast<N_GUI_WIDGET *>(m->ptr)->theme = ctx->default_theme;
        }
    }
    const cJSON *style = cJSON_GetObjectItemCaseSensitive(root, "style");
    if (cJSON_IsObject(style)) {
        char *sb = reinterpret_cast<char *>(&ctx->style);
        for (const StyleField &f : STYLE_FIELDS) {
            if (f.kind == F_COLOUR) {
                read_colour(style, f.name, reinterpret_cast<ALLEGRO_COLOR *>(sb + f.offset));
                continue;
            }
            double d;
            if (!num_in(style, f.name, LAYOUT_NUM_LIMIT, &d)) continue;
            // The first test skips entries without limits. With limits, combobox_max_visible given
            // as 0 becomes 1 and as 1000 becomes 256.
            if (f.lo <= f.hi && (d < f.lo || d > f.hi)) {
                double c = d < f.lo ? f.lo : f.hi;
                n_log(LOG_WARNING, "n_gui_load_theme_json: style %s %g clamped to %g", f.name, d, c);
                d = c;
            }
            if (f.kind == F_INT)
                *reinterpret_cast<int *>(sb + f.offset) = static_cast<int>(d);
            else
                *reinterpret_cast<float *>(sb + f.offset) = static_cast<float>(d);
        }
    }
    cJSON_Delete(root);
    ctx->dirty = 1;
    return 0;
}

/* ---- layout ---- */

namespace {

// Null for a widget with nothing to save: no persist key, no data, or a type other than split pane
// and data grid. The key is what ties the record to the widget in a later run.
cJSON *widget_json(N_GUI_WIDGET *wd) {
    if (!wd->persist_key[0] || !wd->data) return nullptr;
    if (wd->type != N_GUI_TYPE_SPLITPANE && wd->type != N_GUI_TYPE_DATAGRID) return nullptr;
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "key", wd->persist_key);
    if (wd->type == N_GUI_TYPE_SPLITPANE) {
        cJSON_AddStringToObject(o, "kind", "splitpane");
        cJSON_AddNumberToObject(o, "ratio", static_cast<N_GUI_SPLITPANE_DATA *>(wd->data)->ratio);
        return o;
    }
    cJSON_AddStringToObject(o, "kind", "datagrid");
    const N_GUI_DATAGRID_DATA *g = static_cast<N_GUI_DATAGRID_DATA *>(wd->data);
    // Capped at what a pending record can hold, so the loader has room for each column written.
    int n = g->cols ? static_cast<int>(g->nb_cols < N_GUI_PENDING_MAX_COLS ? g->nb_cols : N_GUI_PENDING_MAX_COLS) : 0;
    cJSON_AddNumberToObject(o, "ncols", n);
    cJSON *order = cJSON_AddArrayToObject(o, "order");
    cJSON *vis = cJSON_AddArrayToObject(o, "visible");
    cJSON *width = cJSON_AddArrayToObject(o, "width");
    for (int c = 0; c < n; c++) {
        int shown = c;
        // An order entry outside the grid's columns, or no order at all, is written as the
        // column's own index.
        if (g->col_order && g->col_order[c] < g->nb_cols) shown = static_cast<int>(g->col_order[c]);
        cJSON_AddItemToArray(order, cJSON_CreateNumber(shown));
        // Visibility and width are stored by column index, unlike order, which is copied position
        // by position.
        cJSON_AddItemToArray(vis, cJSON_CreateNumber(g->cols[c].visible));
        cJSON_AddItemToArray(width, cJSON_CreateNumber(g->cols[c].width));
    }
    return o;
}

cJSON *window_json(N_GUI_WINDOW *win) {
    cJSON *o = cJSON_CreateObject();
    // While a window sits in a native display, its live geometry belongs to that display. The
    // saved_ values hold its place on the canvas, and those are what the layout stores.
    bool detached = win->native != nullptr;
    cJSON_AddStringToObject(o, "title", win->title);
    cJSON_AddNumberToObject(o, "x", detached ? win->saved_x : win->x);
    cJSON_AddNumberToObject(o, "y", detached ? win->saved_y : win->y);
    cJSON_AddNumberToObject(o, "w", detached ? win->saved_w : win->w);
    cJSON_AddNumberToObject(o, "h", detached ? win->saved_h : win->h);
    // The same mask is used on load, so the other state bits never come from a file.
    cJSON_AddNumberToObject(o, "state", win->state & 0x43);
    cJSON_AddNumberToObject(o, "flags", detached ? win->saved_flags : win->flags);
    if (win->want_native) {
        cJSON_AddNumberToObject(o, "native", 1);
        cJSON_AddNumberToObject(o, "detach_flags", win->detach_flags);
        float nw = win->native_w, nh = win->native_h;
        int px = win->native_pos_x, py = win->native_pos_y;
        // A detached window reports its display's present size and position; otherwise the values
        // remembered from last time are written again, so they survive a run in which it stayed
        // attached.
        if (detached) {
            nw = static_cast<float>(al_get_display_width(win->native));
            nh = static_cast<float>(al_get_display_height(win->native));
            al_get_window_position(win->native, &px, &py);
        }
        // A size that was never known is left out, and the loader reads the missing keys as 0.
        if (nw > 0 && nh > 0) {
            cJSON_AddNumberToObject(o, "native_w", nw);
            cJSON_AddNumberToObject(o, "native_h", nh);
        }
        // INT_MIN stands for an unknown position; 0 and negative values are valid on a desktop
        // with several screens.
        if (px != INT_MIN && py != INT_MIN) {
            cJSON_AddNumberToObject(o, "native_pos_x", px);
            cJSON_AddNumberToObject(o, "native_pos_y", py);
        }
    }
    cJSON_AddNumberToObject(o, "z_order", win->z_order);
    cJSON_AddNumberToObject(o, "z_value", win->z_value);
    cJSON_AddNumberToObject(o, "norm_x", win->norm_x);
    cJSON_AddNumberToObject(o, "norm_y", win->norm_y);
    cJSON_AddNumberToObject(o, "norm_w", win->norm_w);
    cJSON_AddNumberToObject(o, "norm_h", win->norm_h);
    cJSON_AddNumberToObject(o, "autofit_flags", win->autofit_flags);
    cJSON_AddNumberToObject(o, "autofit_border", win->autofit_border);
    cJSON_AddNumberToObject(o, "resize_policy", win->resize_policy);
    // Created at the first widget worth saving, so most plain windows carry no "widgets" key at
    // all.
    cJSON *widgets = nullptr;
    for (LIST_NODE *m = win->widgets->start; m; m = m->next) {
        cJSON *w = widget_json(static_cast<N_GUI_WIDGET *>(m->ptr));
        if (!w) continue;
        if (!widgets) widgets = cJSON_AddArrayToObject(o, "widgets");
        cJSON_AddItemToArray(widgets, w);
    }
    return o;
}

/* A closed window whose title a newer window (higher id) also has. */
bool superseded(N_GUI_CTX *ctx, const N_GUI_WINDOW *win) {
    // An open window is never dropped, and windows without a title are not compared.
    if ((win->state & N_GUI_WIN_OPEN) || !win->title[0]) return false;
    for (LIST_NODE *n = ctx->windows->start; n; n = n->next) {
        const N_GUI_WINDOW *o = static_cast<N_GUI_WINDOW *>(n->ptr);
        // A dialog closed and created anew leaves several windows of one title. With ids 3 and 9
        // both closed, 3 is left out and 9 is saved, as no higher id shares its title.
        if (o->id > win->id && same_title(o->title, win->title)) return true;
    }
    return false;
}

// Null when the entry has no string title. Such an entry can't be matched to a window, and the
// loader passes over it.
const char *entry_title(const cJSON *e) {
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(e, "title");
    return cJSON_IsString(t) && t->valuestring ? t->valuestring : nullptr;
}

bool entry_open(const cJSON *e) {
    int st;
    // An entry without a usable state counts as closed.
    return int_in(e, "state", &st) && (st & N_GUI_WIN_OPEN);
}

// strncpy leaves no terminator when the source fills the buffer, hence the explicit one. dst must
// be N_GUI_SHORT_TEXT bytes long.
void copy_title(char *dst, const char *src) {
    strncpy(dst, src, N_GUI_SHORT_TEXT - 1);
    dst[N_GUI_SHORT_TEXT - 1] = '\0';
}

// Puts one saved entry onto a window that already exists. Keys that are missing or unusable leave
// the matching window state alone.
void apply_entry(N_GUI_CTX *ctx, N_GUI_WINDOW *win, const cJSON *e, float sx, float sy) {
    double d;
    float x = (num_in(e, "x", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) : win->x) * sx;
    float y = (num_in(e, "y", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) : win->y) * sy;
    float w = num_in(e, "w", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) : win->w;
    float h = num_in(e, "h", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) : win->h;
    // Skipped when the display size isn't known, as there is nothing to clamp against.
    if (ctx->display_w > 0) {
        // A position off the display goes back to its edge so that the window can be reached: on a
        // display 800 wide, x = 900 becomes 0.
        if (x < 0 || x > ctx->display_w) x = 0;
        // At least 20 px and at most the display, so that the window can still be grabbed and
        // seen.
        w = w < 20 ? 20 : (w > ctx->display_w ? ctx->display_w : w);
    }
    if (ctx->display_h > 0) {
        if (y < 0 || y > ctx->display_h) y = 0;
        h = h < 20 ? 20 : (h > ctx->display_h ? ctx->display_h : h);
    }
    win->x = x;
    win->y = y;
    win->w = w;
    win->h = h;
    int iv;
    // Only the masked bits are taken over. A window state of 0x4C with a saved 0x03 gives 0x0F:
    // 0x0C is kept and 0x03 comes from the file.
    if (int_in(e, "state", &iv)) win->state = (win->state & ~0x43) | (iv & 0x43);
    if (int_in(e, "flags", &iv)) win->flags = iv;
    if (int_in(e, "z_order", &iv)) win->z_order = iv;
    if (int_in(e, "z_value", &iv)) win->z_value = iv;
    if (int_in(e, "autofit_flags", &iv)) win->autofit_flags = iv;
    if (int_in(e, "resize_policy", &iv)) win->resize_policy = iv;
    if (num_in(e, "norm_x", LAYOUT_NUM_LIMIT, &d)) win->norm_x = static_cast<float>(d);
    if (num_in(e, "norm_y", LAYOUT_NUM_LIMIT, &d)) win->norm_y = static_cast<float>(d);
    if (num_in(e, "norm_w", LAYOUT_NUM_LIMIT, &d)) win->norm_w = static_cast<float>(d);
    if (num_in(e, "norm_h", LAYOUT_NUM_LIMIT, &d)) win->norm_h = static_cast<float>(d);
    if (num_in(e, "autofit_border", LAYOUT_NUM_LIMIT, &d)) win->autofit_border = static_cast<float>(d);
    double nat;
    if (num_in(e, "native", LAYOUT_NUM_LIMIT, &nat) && nat != 0) {
        /* Remembered for the native display; the window moves onto it when
         * it is next detached. */
        win->saved_x = x;
        win->saved_y = y;
        win->saved_w = w;
        win->saved_h = h;
        // Must follow the reading of "flags" above, so the canvas copy holds the loaded flags and
        // not the old ones.
        win->saved_flags = win->flags;
        win->detach_flags = int_in(e, "detach_flags", &iv) ? iv : 0;
        // 0 means no remembered size and INT_MIN no remembered position, the same markers the
        // saving side tests for.
        win->native_w = num_in(e, "native_w", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) : 0;
        win->native_h = num_in(e, "native_h", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) : 0;
        win->native_pos_x = int_in(e, "native_pos_x", &iv) ? iv : INT_MIN;
        win->native_pos_y = int_in(e, "native_pos_y", &iv) ? iv : INT_MIN;
        win->want_native = 1;
        // Goes native at once only when an event queue is there, the window is open and it has no
        // display yet; otherwise want_native keeps the wish.
        if (ctx->event_queue && !win->native && (win->state & N_GUI_WIN_OPEN))
            n_gui_window_detach(ctx, win->id, win->detach_flags);
    }
}

// Turns one saved widget into a pending record. An entry without a key, or of an unknown kind, is
// skipped without failing the load.
void read_widget(const char *title, const cJSON *wo, std::vector<N_GUI_PENDING_WIDGET> *out) {
    const cJSON *key = cJSON_GetObjectItemCaseSensitive(wo, "key");
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(wo, "kind");
    if (!cJSON_IsString(key) || !key->valuestring || !key->valuestring[0]) return;
    if (!cJSON_IsString(kind) || !kind->valuestring) return;
    N_GUI_PENDING_WIDGET p;
    // Clears the arrays past ncols too, so no stray memory is copied into the context.
    memset(&p, 0, sizeof(p));
    copy_title(p.title, title);
    copy_title(p.key, key->valuestring);
    double d;
    if (strcmp(kind->valuestring, "splitpane") == 0) {
        p.kind = N_GUI_TYPE_SPLITPANE;
        // A missing ratio puts the divider in the middle.
        p.ratio = num_in(wo, "ratio", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) : 0.5f;
    } else if (strcmp(kind->valuestring, "datagrid") == 0) {
        p.kind = N_GUI_TYPE_DATAGRID;
        int n = 0;
        // Clamped to 0..N_GUI_PENDING_MAX_COLS, which keeps the loop below inside the record's
        // fixed arrays whatever the file claims.
        if (num_in(wo, "ncols", LAYOUT_NUM_LIMIT, &d)) n = d < 0 ? 0 : (d > N_GUI_PENDING_MAX_COLS ? N_GUI_PENDING_MAX_COLS : static_cast<int>(d));
        p.ncols = n;
        const cJSON *order = cJSON_GetObjectItemCaseSensitive(wo, "order");
        const cJSON *vis = cJSON_GetObjectItemCaseSensitive(wo, "visible");
        const cJSON *width = cJSON_GetObjectItemCaseSensitive(wo, "width");
        for (int c = 0; c < n; c++) {
            // Defaults for arrays that are missing or shorter than ncols: the column in its own
            // place, visible, with width 0.
            p.order[c] = c;
            p.visible[c] = 1;
            p.width[c] = 0;
            const cJSON *v = cJSON_IsArray(order) ? cJSON_GetArrayItem(order, c) : nullptr;
            if (cJSON_IsNumber(v) && isfinite(v->valuedouble) && fabs(v->valuedouble) <= LAYOUT_NUM_LIMIT)
                p.order[c] = static_cast<int>(v->valuedouble);
            v = cJSON_IsArray(vis) ? cJSON_GetArrayItem(vis, c) : nullptr;
            // Accepts true and false as well as numbers; the saving side writes numbers.
            if (cJSON_IsBool(v)) p.visible[c] = cJSON_IsTrue(v);
            else if (cJSON_IsNumber(v)) p.visible[c] = v->valuedouble != 0;
            v = cJSON_IsArray(width) ? cJSON_GetArrayItem(width, c) : nullptr;
            if (cJSON_IsNumber(v) && isfinite(v->valuedouble) && fabs(v->valuedouble) <= LAYOUT_NUM_LIMIT)
                p.width[c] = static_cast<float>(v->valuedouble);
        }
    } else {
        return;
    }
    out->push_back(p);
}

/* Replaces the context's pending array with a calloc'ed copy of recs (the
 * context frees it with free); no memory leaves none. */
template <typename T>
void set_pending(const std::vector<T> &recs, T **arr, int *count) {
    // A second load replaces the records of the first, including those not yet picked up.
    free(*arr);
    *arr = nullptr;
    *count = 0;
    if (recs.empty()) return;
    T *a = nullptr;
    GUI_MALLOC(a, T, recs.size());
    if (!a) return;
    // Copies raw bytes, so T must stay a plain struct without owning members.
    memcpy(a, recs.data(), recs.size() * sizeof(T));
    *arr = a;
    *count = static_cast<int>(recs.size());
}

} // namespace

// Writes the open windows and those closed windows that no newer one of the same title replaces,
// in list order. Returns 0, or -1 when nothing could be written.
int n_gui_save_layout_json(N_GUI_CTX *ctx, const char *path) {
    __n_assert(ctx, return -1);
    __n_assert(path, return -1);
    cJSON *root = cJSON_CreateObject();
    if (!root) return -1;
    cJSON_AddNumberToObject(root, "version", 1);
    // The loader compares this size with its own display to scale positions.
    cJSON_AddNumberToObject(root, "display_w", ctx->display_w);
    cJSON_AddNumberToObject(root, "display_h", ctx->display_h);
    cJSON *arr = cJSON_AddArrayToObject(root, "windows");
    for (LIST_NODE *n = ctx->windows->start; n; n = n->next) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(n->ptr);
        if (superseded(ctx, win)) continue;
        cJSON_AddItemToArray(arr, window_json(win));
    }
    return write_json(root, path);
}

// Works in three passes: mark entries that a later open one outranks, give each existing window
// its entry, and keep the rest as pending records for windows created later. A file that can't be
// read or parsed, or has no "windows" array, returns -1 before any window is touched.
int n_gui_load_layout_json(N_GUI_CTX *ctx, const char *path) {
    __n_assert(ctx, return -1);
    __n_assert(path, return -1);
    std::string text;
    bool missing;
    if (!read_file(path, LAYOUT_MAX_BYTES, &text, &missing)) {
        if (missing) n_log(LOG_DEBUG, "n_gui_load_layout_json: %s not found (first run?)", path);
        return -1;
    }
    cJSON *root = json_parse_c_locale(text.data(), text.size());
    if (!root) {
        n_log(LOG_ERR, "n_gui_load_layout_json: %s is not JSON", path);
        return -1;
    }
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "windows");
    if (!cJSON_IsArray(arr)) {
        n_log(LOG_ERR, "n_gui_load_layout_json: %s has no \"windows\" array", path);
        cJSON_Delete(root);
        return -1;
    }
    // Stay 0 when the file lacks them, which makes the scale below 1.
    double sw = 0, sh = 0;
    num_in(root, "display_w", LAYOUT_NUM_LIMIT, &sw);
    num_in(root, "display_h", LAYOUT_NUM_LIMIT, &sh);
    // A layout saved at 1920 wide and loaded at 1280 gives sx of about 0.667, so x = 960 lands at
    // 640.
    float sx = (ctx->display_w > 0 && sw > 0) ? static_cast<float>(ctx->display_w / sw) : 1.0f;
    float sy = (ctx->display_h > 0 && sh > 0) ? static_cast<float>(ctx->display_h / sh) : 1.0f;

    // Gathered into a vector for access by index. The pointers reach into root, so the tree must
    // live until the last entry has been read.
    std::vector<const cJSON *> entries;
    for (const cJSON *e = arr->child; e; e = e->next) entries.push_back(e);
    const size_t ne = entries.size();
    /* 0 free, 1 set aside (a later open entry has the title), 2 used */
    std::vector<unsigned char> mark(ne, 0);
    for (size_t i = 0; i < ne; i++) {
        const char *t = entry_title(entries[i]);
        // Only closed entries can be set aside. With "Chat" saved closed and then open, the first
        // is marked and the window takes the open one.
        if (!t || entry_open(entries[i])) continue;
        for (size_t j = i + 1; j < ne; j++) {
            const char *u = entry_title(entries[j]);
            if (u && same_title(t, u) && entry_open(entries[j])) {
                mark[i] = 1;
                break;
            }
        }
    }
    for (LIST_NODE *n = ctx->windows->start; n; n = n->next) {
        N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(n->ptr);
        for (size_t i = 0; i < ne; i++) {
            const char *t = entry_title(entries[i]);
            // Windows sharing a title take the free entries in file order: the first window gets
            // the first entry, the second the next.
            if (mark[i] || !t || !same_title(t, win->title)) continue;
            mark[i] = 2;
            apply_entry(ctx, win, entries[i], sx, sy);
            break;
        }
    }
    std::vector<N_GUI_PENDING_GEOM> geoms;
    std::vector<N_GUI_PENDING_WIDGET> widgets;
    for (size_t i = 0; i < ne; i++) {
        const cJSON *e = entries[i];
        const char *t = entry_title(e);
        // Windows without a title could not be told apart later, so nothing is kept for them.
        if (!t || !t[0]) continue;
        if (mark[i] == 0) {
            bool exists = false;
            // Reached when there are more entries than windows of that title. The extra entry is
            // dropped, as the title has its window already.
            for (LIST_NODE *n = ctx->windows->start; n && !exists; n = n->next)
                exists = same_title(static_cast<N_GUI_WINDOW *>(n->ptr)->title, t);
            if (!exists) {
                N_GUI_PENDING_GEOM g;
                memset(&g, 0, sizeof(g));
                copy_title(g.title, t);
                double d;
                g.x = num_in(e, "x", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) * sx : 0;
                g.y = num_in(e, "y", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) * sy : 0;
                g.w = num_in(e, "w", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) * sx : 0;
                g.h = num_in(e, "h", LAYOUT_NUM_LIMIT, &d) ? static_cast<float>(d) * sy : 0;
                int st;
                g.state = int_in(e, "state", &st) ? (st & 0x43) : 0;
                geoms.push_back(g);
            }
        }
        // Collected from each titled entry, also those already used or set aside: the widgets may
        // be created long after their window.
        const cJSON *wl = cJSON_GetObjectItemCaseSensitive(e, "widgets");
        if (!cJSON_IsArray(wl)) continue;
        for (const cJSON *wo = wl->child; wo; wo = wo->next)
            if (cJSON_IsObject(wo)) read_widget(t, wo, &widgets);
    }
    // The records hold copies of all they need, so the tree can go before they are stored.
    cJSON_Delete(root);
    set_pending(geoms, &ctx->pending_layout, &ctx->pending_layout_count);
    set_pending(widgets, &ctx->pending_widgets, &ctx->pending_widgets_count);
    ctx->dirty = 1;
    return 0;
}

/* ---- pointer over the GUI ---- */

int n_gui_wants_mouse(N_GUI_CTX *ctx) {
    if (!ctx) return 0;
    /* The same mapping as event processing (virtual canvas, then the canvas
     * scroll), so the game is never told "not over the GUI" over a window
     * that a click would hit. */
    float cx, cy;
    n_gui_display_to_canvas(ctx, static_cast<float>(ctx->mouse_x), static_cast<float>(ctx->mouse_y), &cx, &cy);
    for (LIST_NODE *n = ctx->windows->start; n; n = n->next) {
        const N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(n->ptr);
        // A window in a native display isn't drawn on this canvas, so its canvas coordinates must
        // not count.
        if (!(win->state & N_GUI_WIN_OPEN) || win->native) continue;
        // A minimised window covers only its title bar; the area below it belongs to the game.
        float h = (win->state & N_GUI_WIN_MINIMISED) ? _titlebar_height(win) : win->h;
        // Edges count as inside on all four sides.
        if (cx >= win->x && cx <= win->x + win->w && cy >= win->y && cy <= win->y + h) return 1;
    }
    return 0;
}
