/* Vaskoro library, GUI composite: the key/value table, an editable table of
 * up to 128 rows (a key entry, optional value and description entries, an
 * optional enabled checkbox, per-row buttons) under a header, with an add
 * button below and two dividers that resize the text columns. The layout
 * follows the window's size against the size it had at creation. The record
 * is the caller's; the widgets it makes stay in the window when it is freed. */
#ifndef VASKORO_N_GUI_KVTABLE_H
#define VASKORO_N_GUI_KVTABLE_H

#include "vaskoro/n_gui.h"

#define N_GUI_KV_MAX_ROWS 128
/* Bytes a row's entries hold. */
#define N_GUI_KV_KEY_LIMIT 256
#define N_GUI_KV_VALUE_LIMIT 1024
#define N_GUI_KV_DESC_LIMIT 256

/* Called after the user removed a row with its button. */
typedef void (*N_GUI_KV_REMOVE_FN)(int slot, void *user_data);

/* One row slot: its widgets' ids and whether it holds a shown row. */
typedef struct N_GUI_KV_ROW {
    int key_id, value_id, desc_id;
    int enabled_id;
    int remove_id, up_id, down_id, dup_id;
    int active;
} N_GUI_KV_ROW;

/* A row's content while rows move or are copied (own copies). */
typedef struct N_GUI_KV_CONTENT {
    char *key, *value, *desc;
    int enabled;
} N_GUI_KV_CONTENT;

typedef struct N_GUI_KVTABLE {
    N_GUI_CTX *ctx;
    int window_id;
    N_GUI_KV_ROW rows[N_GUI_KV_MAX_ROWS]; /* shown in slot order */
    int nb_rows;                          /* slots ever used */
    int nb_active;
    float row_height; /* at the reference size */
    float padding;
    float header_height;
    float init_win_w, init_win_h; /* the reference size */
    int lbl_key, lbl_value, lbl_desc, lbl_enabled;
    int btn_add;
    N_GUI_KV_REMOVE_FN on_remove;
    void *user_data;
    int show_value, show_desc, show_enabled;
    int show_actions;
    char *key_placeholder, *value_placeholder; /* own copies or NULL */
    float top_offset;
    float col_frac[3]; /* shares of the text width: key, value, description */
    int frac_cols;
    int split_a, split_b;
} N_GUI_KVTABLE;

/* A table without rows in the window (its current size becomes the
 * reference): the record, or NULL (logged) for a NULL ctx, an unknown window,
 * no memory or a widget that cannot be made. */
N_GUI_KVTABLE *n_gui_kvtable_create(N_GUI_CTX *ctx, int window_id, float row_height, float padding,
                                    N_GUI_KV_REMOVE_FN on_remove, void *user_data);
/* A new row (NULL texts are empty; texts cut on a whole character to the
 * entries' limits), reusing the first free slot: its slot, or -1 for a NULL
 * table, 128 rows or a widget that cannot be made. */
int n_gui_kvtable_add_row(N_GUI_KVTABLE *kv, const char *key, const char *value, const char *desc, int enabled);
/* Hides the row and frees its slot; on_remove does not run. Inactive or
 * out-of-range slots are ignored. */
void n_gui_kvtable_remove_row(N_GUI_KVTABLE *kv, int slot);
void n_gui_kvtable_clear(N_GUI_KVTABLE *kv);
void n_gui_kvtable_set_columns(N_GUI_KVTABLE *kv, int show_value, int show_desc, int show_enabled);
/* Shows or hides each row's move up, move down and duplicate buttons. */
void n_gui_kvtable_set_row_actions(N_GUI_KVTABLE *kv, int flag);
/* Swaps the row's content with the active row above (direction < 0) or
 * below (> 0): the neighbour's slot, or -1 (bad or inactive slot, direction
 * 0, no neighbour that way). */
int n_gui_kvtable_move_row(N_GUI_KVTABLE *kv, int slot, int direction);
/* Inserts a copy of the row right after it: the copy's slot, or -1. */
int n_gui_kvtable_duplicate_row(N_GUI_KVTABLE *kv, int slot);
/* Own copies of the hints (NULL = none), set on every key and value entry. */
void n_gui_kvtable_set_placeholders(N_GUI_KVTABLE *kv, const char *key_hint, const char *value_hint);
void n_gui_kvtable_set_top_offset(N_GUI_KVTABLE *kv, float offset);
/* Active rows; 0 for NULL. */
int n_gui_kvtable_get_count(N_GUI_KVTABLE *kv);
/* Lays the table out again, for instance after the window was resized. */
void n_gui_kvtable_relayout(N_GUI_KVTABLE *kv);
/* Unhooks the buttons, checkboxes and dividers the table made (they stay,
 * but a click reaches nothing), frees the hints and the record and sets
 * *kv to NULL. */
void n_gui_kvtable_free(N_GUI_KVTABLE **kv);

#endif
