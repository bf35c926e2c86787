/* Vaskoro library: the retained-mode GUI toolkit over Allegro 5.
 * One context (N_GUI_CTX) holds z-ordered windows, each owning its widgets
 * (eighteen types, one data record each), the default font, theme and style,
 * keyboard focus and the display scaling. Every operation takes the context
 * first; windows and widgets are addressed by ids handed out from 1 and never
 * reused. An id that names nothing gives the neutral value (-1, 0, NULL) or
 * does nothing. Main thread only; nothing is locked. */
#ifndef VASKORO_N_GUI_H
#define VASKORO_N_GUI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <stddef.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_list.h"

/* ------------------------------------------------------------------------ */
/* Sizes and limits                                                          */
/* ------------------------------------------------------------------------ */

/* Short texts: titles, captions, button and item texts, persist keys
 * (127 bytes and the terminator). */
#define N_GUI_SHORT_TEXT 128
/* Long texts: label and progress-bar texts, link targets. */
#define N_GUI_LONG_TEXT 4096
/* Columns a layout file keeps per data grid. */
#define N_GUI_PENDING_MAX_COLS 64
/* Suggestion slots of a text entry. */
#define N_GUI_SUGGEST_MAX 64
/* Default double-click interval (seconds) and travel (pixels). */
#define N_GUI_DOUBLE_CLICK_TIME 0.4
#define N_GUI_DOUBLE_CLICK_RADIUS 4

/* ------------------------------------------------------------------------ */
/* Numbers shared with callers                                               */
/* ------------------------------------------------------------------------ */

/* Widget types (the widget's `type`). */
enum {
    N_GUI_TYPE_BUTTON = 1,
    N_GUI_TYPE_SLIDER = 2,
    N_GUI_TYPE_TEXTAREA = 3,
    N_GUI_TYPE_CHECKBOX = 4,
    N_GUI_TYPE_SCROLLBAR = 5,
    N_GUI_TYPE_LISTBOX = 6,
    N_GUI_TYPE_RADIOLIST = 7,
    N_GUI_TYPE_COMBOBOX = 8,
    N_GUI_TYPE_IMAGE = 9,
    N_GUI_TYPE_LABEL = 10,
    N_GUI_TYPE_DROPMENU = 11,
    N_GUI_TYPE_SPLITPANE = 12,
    N_GUI_TYPE_HEXVIEW = 13,
    N_GUI_TYPE_SYNTAXVIEW = 14,
    N_GUI_TYPE_DATAGRID = 15,
    N_GUI_TYPE_PROGRESSBAR = 16,
    N_GUI_TYPE_CUSTOM = 17,
    N_GUI_TYPE_MARKDOWNVIEW = 18
};

/* Z-order modes (the window's `z_order`); their bands bottom to top are
 * ALWAYS_BEHIND, FIXED (ordered by z_value), NORMAL, ALWAYS_ON_TOP, POPUP. */
enum {
    N_GUI_ZORDER_NORMAL = 0,
    N_GUI_ZORDER_ALWAYS_ON_TOP = 1,
    N_GUI_ZORDER_ALWAYS_BEHIND = 2,
    N_GUI_ZORDER_FIXED = 3,
    N_GUI_ZORDER_POPUP = 4
};

/* Window `state` bits. Open, minimised and maximised are kept in layout
 * files; the others belong to event processing. */
#define N_GUI_WIN_OPEN 0x1
#define N_GUI_WIN_MINIMISED 0x2
#define N_GUI_WIN_DRAGGING 0x4
#define N_GUI_WIN_RESIZING 0x8
#define N_GUI_WIN_VSCROLL_DRAG 0x10
#define N_GUI_WIN_HSCROLL_DRAG 0x20
#define N_GUI_WIN_MAXIMISED 0x40
#define N_GUI_WIN_VSCROLL_HOVER 0x80
#define N_GUI_WIN_HSCROLL_HOVER 0x100

/* Window `flags` bits, set by the application. */
#define N_GUI_WIN_SCROLLABLE 0x10
#define N_GUI_WIN_RESIZABLE 0x20
#define N_GUI_WIN_FIXED_POSITION 0x40
#define N_GUI_WIN_FRAMELESS 0x80
#define N_GUI_WIN_MINIMIZE_BTN 0x100
#define N_GUI_WIN_MAXIMIZE_BTN 0x200
#define N_GUI_WIN_CLOSE_BTN 0x400
#define N_GUI_WIN_NO_HSCROLL 0x800 /* content scrolls vertically only */
/* The window only shows something (a frame laid over the application's own
 * picture): a button press or release on it that lands on no widget which
 * answers the pointer (a label without a link, an image, a progress bar, a
 * custom widget without a mouse callback) goes on to what lies below it,
 * the next window or else the application, and is not consumed for it.
 * The pointer's motion over it is still its own (hover, tooltips). */
#define N_GUI_WIN_SEE_THROUGH 0x1000

/* Auto-fit bits (the window's `autofit_flags`). */
#define N_GUI_AUTOFIT_W 0x1
#define N_GUI_AUTOFIT_H 0x2
#define N_GUI_AUTOFIT_EXPAND_LEFT 0x4
#define N_GUI_AUTOFIT_EXPAND_UP 0x8
#define N_GUI_AUTOFIT_CENTER 0x10

/* Title-bar buttons. */
#define N_GUI_TB_MINIMIZE 1
#define N_GUI_TB_MAXIMIZE 2
#define N_GUI_TB_CLOSE 3

/* Widget `state` bits, managed by event processing. */
#define N_GUI_STATE_HOVER 0x1
#define N_GUI_STATE_PRESSED 0x2
#define N_GUI_STATE_FOCUSED 0x4
#define N_GUI_STATE_DRAGGING 0x8

/* Display-resize modes (`resize_mode`) and window resize policies. */
#define N_GUI_RESIZE_KEEP 0
#define N_GUI_RESIZE_ADAPTIVE 1
#define N_GUI_POLICY_STAY 0
#define N_GUI_POLICY_FOLLOW 1
#define N_GUI_POLICY_SCALE 2

/* Label alignments and the truncation modes of texts that do not fit. */
#define N_GUI_ALIGN_LEFT 0
#define N_GUI_ALIGN_CENTER 1
#define N_GUI_ALIGN_RIGHT 2
#define N_GUI_ALIGN_JUSTIFIED 3
#define N_GUI_TRUNC_END 0
#define N_GUI_TRUNC_START 1
#define N_GUI_TRUNC_PATH 2

/* ------------------------------------------------------------------------ */
/* Theme, style, text box                                                    */
/* ------------------------------------------------------------------------ */

/* The colours of one window, widget or title-bar button. */
typedef struct N_GUI_THEME {
    ALLEGRO_COLOR bg_normal, bg_hover, bg_active;
    ALLEGRO_COLOR border_normal, border_hover, border_active;
    ALLEGRO_COLOR text_normal, text_hover, text_active;
    float border_thickness; /* pixels, 0 = no border */
    float corner_rx, corner_ry;
    ALLEGRO_COLOR selection_color; /* behind selected text and rows */
} N_GUI_THEME;

/* The 70 look-and-feel values of a context: lengths in pixels, times in
 * seconds. Applications may edit them in place. */
typedef struct N_GUI_STYLE {
    float titlebar_h;
    float min_win_w;
    float min_win_h;
    float title_padding;
    float title_max_w_reserve;
    float tb_btn_size; /* 0 or less: titlebar_h - 4 */
    float tb_btn_spacing;
    float tb_btn_right_margin;
    float tb_btn_glyph_thickness;
    float scrollbar_size;
    float scrollbar_thumb_min;
    float scrollbar_thumb_padding;
    float scrollbar_thumb_corner_r;
    ALLEGRO_COLOR scrollbar_track_color;
    ALLEGRO_COLOR scrollbar_thumb_color;
    float global_scrollbar_size;
    float global_scrollbar_thumb_min;
    float global_scrollbar_thumb_padding;
    float global_scrollbar_thumb_corner_r;
    float global_scrollbar_border_thickness;
    ALLEGRO_COLOR global_scrollbar_track_color;
    ALLEGRO_COLOR global_scrollbar_thumb_color;
    ALLEGRO_COLOR global_scrollbar_thumb_border_color;
    float grip_size;
    float grip_line_thickness;
    ALLEGRO_COLOR grip_color;
    float slider_track_size;
    float slider_track_corner_r;
    float slider_track_border_thickness;
    float slider_handle_min_r;
    float slider_handle_edge_offset;
    float slider_handle_border_thickness;
    float slider_value_label_offset;
    float tooltip_delay; /* 0 or less: no tooltips */
    ALLEGRO_COLOR tooltip_bg;
    ALLEGRO_COLOR tooltip_border;
    ALLEGRO_COLOR tooltip_fg;
    float tooltip_max_w;
    float textarea_padding;
    float textarea_cursor_width;
    float textarea_cursor_blink_period;
    float checkbox_max_size;
    float checkbox_mark_margin;
    float checkbox_mark_thickness;
    float checkbox_label_gap;
    float checkbox_label_offset;
    float radio_circle_min_r;
    float radio_circle_border_thickness;
    float radio_inner_offset;
    float radio_label_gap;
    float listbox_default_item_height;
    float radiolist_default_item_height;
    int combobox_max_visible;
    int dropmenu_max_visible;
    float item_text_padding;
    float item_selection_inset;
    float item_height_pad;
    float dropdown_arrow_reserve;
    float dropdown_arrow_thickness;
    float dropdown_arrow_half_h;
    float dropdown_arrow_half_w;
    float dropdown_border_thickness;
    int shape_mode; /* 1 all rounded, 0 all square, else each widget's own */
    float label_padding;
    float link_underline_thickness;
    ALLEGRO_COLOR link_color_normal;
    ALLEGRO_COLOR link_color_hover;
    float scroll_step;
    float global_scroll_step;
    float combobox_max_dropdown_width; /* 0 = no limit */
} N_GUI_STYLE;

/* A text's bounding box as the font reports it: ink offset and size. */
typedef struct N_GUI_TEXT_DIMS {
    int x, y, w, h;
} N_GUI_TEXT_DIMS;

/* ------------------------------------------------------------------------ */
/* Saved layout records waiting for their window or widget                   */
/* ------------------------------------------------------------------------ */

/* A saved window geometry, applied by title when the window is created. */
typedef struct N_GUI_PENDING_GEOM {
    char title[N_GUI_SHORT_TEXT];
    float x, y, w, h; /* already scaled to the current display */
    int state;        /* saved state & 0x43 */
    unsigned char consumed;
} N_GUI_PENDING_GEOM;

/* A saved widget state, applied when a widget gets the matching persist key. */
typedef struct N_GUI_PENDING_WIDGET {
    char title[N_GUI_SHORT_TEXT]; /* the window's title */
    char key[N_GUI_SHORT_TEXT];   /* the persist key */
    int kind;                     /* N_GUI_TYPE_SPLITPANE or N_GUI_TYPE_DATAGRID */
    float ratio;
    int ncols; /* 0..64 */
    int order[N_GUI_PENDING_MAX_COLS];
    int visible[N_GUI_PENDING_MAX_COLS];
    float width[N_GUI_PENDING_MAX_COLS];
    unsigned char consumed;
} N_GUI_PENDING_WIDGET;

/* ------------------------------------------------------------------------ */
/* Callbacks                                                                 */
/* ------------------------------------------------------------------------ */

typedef void (*N_GUI_WINDOW_FN)(int window_id, void *user_data);
typedef void (*N_GUI_CLICK_FN)(int widget_id, void *user_data);
typedef void (*N_GUI_VALUE_FN)(int widget_id, double value, void *user_data);
typedef void (*N_GUI_TEXT_FN)(int widget_id, const char *text, void *user_data);
typedef void (*N_GUI_TOGGLE_FN)(int widget_id, int state, void *user_data);
typedef void (*N_GUI_LIST_SELECT_FN)(int widget_id, int index, int selected, void *user_data);
typedef void (*N_GUI_INDEX_FN)(int widget_id, int index, void *user_data);
typedef void (*N_GUI_ENTRY_FN)(int widget_id, int entry_index, int tag, void *user_data);
typedef void (*N_GUI_RATIO_FN)(int widget_id, float ratio, void *user_data);
typedef void (*N_GUI_BYTES_FN)(int widget_id, const unsigned char *data, size_t len,
                               void *user_data);
typedef void (*N_GUI_CONTEXT_FN)(int widget_id, int row, int x, int y, void *user_data);
typedef void (*N_GUI_DESTROY_FN)(void *user_data);

/* ------------------------------------------------------------------------ */
/* Per-type data records (one per widget type, owned by the widget)          */
/* ------------------------------------------------------------------------ */

/* Geometry of a widget's own scrollbar, written by drawing, read by input. */
typedef struct N_GUI_SB_TRACK {
    float x, y, w, h;
    int hovered;
} N_GUI_SB_TRACK;

/* One list row (listbox, radio list, combo box, suggestions). */
typedef struct N_GUI_LISTITEM {
    char text[N_GUI_SHORT_TEXT];
    int selected;
} N_GUI_LISTITEM;

typedef struct N_GUI_BUTTON_DATA {
    char label[N_GUI_SHORT_TEXT];
    ALLEGRO_BITMAP *bitmap, *bitmap_hover, *bitmap_active; /* caller-owned */
    int shape;          /* 0 rectangle, 1 rounded, 2 bitmap */
    int glyph;          /* 0 none (label drawn), 1..8 built-in glyphs */
    int toggle_mode;
    int toggled;
    int keycode;        /* Allegro key code that clicks it, 0 none */
    int key_modifiers;  /* bits 0x47 only; 0 = any */
    int key_focus_only;
    int key_sources[8]; /* -1 ends the list */
    double key_press_until;
    N_GUI_CLICK_FN on_click;
    void *user_data;
} N_GUI_BUTTON_DATA;

typedef struct N_GUI_CHECKBOX_DATA {
    char label[N_GUI_SHORT_TEXT];
    int checked;
    ALLEGRO_BITMAP *box_bitmap, *box_checked_bitmap, *box_hover_bitmap; /* caller-owned */
    N_GUI_TOGGLE_FN on_toggle;
    void *user_data;
} N_GUI_CHECKBOX_DATA;

typedef struct N_GUI_SLIDER_DATA {
    double min_val, max_val;
    double value;
    double step;     /* not above 0: continuous */
    double key_step; /* not above 0: derived */
    int mode;        /* 0 plain, 1 percent */
    int orientation; /* 0 horizontal, 1 vertical */
    ALLEGRO_BITMAP *track_bitmap, *fill_bitmap, *handle_bitmap, *handle_hover_bitmap,
        *handle_active_bitmap; /* caller-owned */
    N_GUI_VALUE_FN on_change;
    void *user_data;
    char value_format[32];
    int value_visible;
    int has_default;
    double default_value;
} N_GUI_SLIDER_DATA;

typedef struct N_GUI_SCROLLBAR_DATA {
    int orientation; /* 0 horizontal, 1 vertical */
    double content_size, viewport_size;
    double scroll_pos;
    double wheel_step; /* 0: default wheel step */
    int shape;
    ALLEGRO_BITMAP *track_bitmap, *thumb_bitmap, *thumb_hover_bitmap,
        *thumb_active_bitmap; /* caller-owned */
    N_GUI_VALUE_FN on_scroll;
    void *user_data;
} N_GUI_SCROLLBAR_DATA;

typedef struct N_GUI_PROGRESSBAR_DATA {
    float value; /* 0..1 */
    char text[N_GUI_LONG_TEXT];
} N_GUI_PROGRESSBAR_DATA;

typedef struct N_GUI_LABEL_DATA {
    char text[N_GUI_LONG_TEXT]; /* carriage returns removed */
    char link[N_GUI_LONG_TEXT]; /* empty = no link */
    int align;                  /* N_GUI_ALIGN_* */
    int truncate;               /* N_GUI_TRUNC_* */
    float scroll_y;
    int sel_start, sel_end; /* -1 none */
    int sel_dragging;
    ALLEGRO_BITMAP *bg_bitmap; /* caller-owned */
    N_GUI_TEXT_FN on_link_click;
    void *user_data;
} N_GUI_LABEL_DATA;

struct N_GUI_TEXTAREA_DATA;
/* Handed to a suggestion provider; passed back to add suggestions. */
typedef struct N_GUI_SUGGEST_SINK {
    struct N_GUI_TEXTAREA_DATA *td;
} N_GUI_SUGGEST_SINK;
typedef void (*N_GUI_SUGGEST_FN)(const char *prefix, N_GUI_SUGGEST_SINK *sink, void *user_data);

typedef struct N_GUI_TEXTAREA_DATA {
    char *text; /* text_alloc bytes, always terminated */
    size_t text_len;
    size_t text_alloc; /* char_limit + 1 */
    size_t char_limit; /* bytes; 4095 when created with 0 */
    int multiline;
    size_t cursor_pos;
    size_t sel_start, sel_end; /* equal: no selection */
    int scroll_y;
    float scroll_x;
    int scroll_from_wheel;
    double cursor_time; /* caret blink phase */
    ALLEGRO_BITMAP *bg_bitmap; /* caller-owned */
    char mask_char;            /* drawn instead of every byte when not 0 */
    int number_only;           /* N_GUI_TEXT_ANY, N_GUI_TEXT_DIGITS or N_GUI_TEXT_SIGNED */
    char *placeholder;         /* own copy or NULL */
    N_GUI_TEXT_FN on_change;
    void *user_data;
    N_GUI_SUGGEST_FN suggest;
    void *suggest_user_data;
    char suggest_separators[8];
    N_GUI_LISTITEM *suggest_items; /* N_GUI_SUGGEST_MAX slots once used */
    int suggest_count;
    int suggest_highlight;
    int suggest_scroll;
    int suggest_open;
    char suggest_prefix[N_GUI_SHORT_TEXT];
} N_GUI_TEXTAREA_DATA;

typedef struct N_GUI_LISTBOX_DATA {
    N_GUI_LISTITEM *items;
    size_t nb_items;
    size_t items_capacity;
    int selection_mode; /* 0 none, 1 single, 2 multiple */
    int scroll_offset;
    float h_scroll;
    int h_scroll_dragging;
    float item_height;
    ALLEGRO_BITMAP *bg_bitmap, *item_bg_bitmap, *item_selected_bitmap; /* caller-owned */
    N_GUI_LIST_SELECT_FN on_select;
    void *user_data;
    int hover_row; /* -1 none */
} N_GUI_LISTBOX_DATA;

typedef struct N_GUI_RADIOLIST_DATA {
    N_GUI_LISTITEM *items;
    size_t nb_items;
    size_t items_capacity;
    int selected_index; /* -1 none */
    int scroll_offset;
    float item_height;
    ALLEGRO_BITMAP *bg_bitmap, *item_bg_bitmap, *item_selected_bitmap;
    N_GUI_INDEX_FN on_select;
    void *user_data;
} N_GUI_RADIOLIST_DATA;

typedef struct N_GUI_COMBOBOX_DATA {
    N_GUI_LISTITEM *items;
    size_t nb_items;
    size_t items_capacity;
    int selected_index; /* -1 none */
    int is_open;
    int scroll_offset;
    int highlight_index; /* -1 none */
    float item_height;
    int max_visible;
    ALLEGRO_BITMAP *bg_bitmap, *item_bg_bitmap, *item_selected_bitmap;
    N_GUI_INDEX_FN on_select;
    void *user_data;
    int flags; /* 0x1 list as wide as its widest item, 0x2 prefers to open above */
} N_GUI_COMBOBOX_DATA;

typedef struct N_GUI_DROPMENU_ENTRY {
    char text[N_GUI_SHORT_TEXT];
    int is_dynamic;
    int tag;
    N_GUI_ENTRY_FN on_click;
    void *user_data;
    int separator_after;
} N_GUI_DROPMENU_ENTRY;

typedef struct N_GUI_DROPMENU_DATA {
    char label[N_GUI_SHORT_TEXT];
    N_GUI_DROPMENU_ENTRY *entries;
    size_t nb_entries, entries_capacity;
    int is_open;
    int scroll_offset;
    int highlight_index;
    int max_visible;
    float item_height;
    ALLEGRO_BITMAP *panel_bitmap, *item_hover_bitmap;
    N_GUI_CLICK_FN on_open; /* run before the panel shows: rebuild dynamic entries */
    void *on_open_user_data;
    int flags; /* 0x1 prefers to open above */
} N_GUI_DROPMENU_DATA;

typedef struct N_GUI_DATAGRID_COL {
    char title[N_GUI_SHORT_TEXT];
    float width;
    int visible;
} N_GUI_DATAGRID_COL;

typedef struct N_GUI_DATAGRID_DATA {
    N_GUI_DATAGRID_COL *cols; /* physical order */
    size_t nb_cols;
    size_t cols_cap;
    size_t *col_order; /* display position -> physical column */
    int col_resize_col;
    float col_resize_x0, col_resize_w0;
    N_GUI_CLICK_FN on_columns_changed;
    char **cells; /* row-major, rows_cap x nb_cols, own copies */
    size_t nb_rows;
    size_t rows_cap;
    int sort_col;
    int sort_dir;
    int selected_row;
    int multiselect;
    unsigned char *row_sel;
    int anchor_row;
    ALLEGRO_COLOR *row_color;
    unsigned char *row_has_color;
    int scroll_offset;
    float h_scroll;
    int h_scroll_dragging;
    N_GUI_INDEX_FN on_select;
    N_GUI_CONTEXT_FN on_context;
    void *user_data;
} N_GUI_DATAGRID_DATA;

typedef struct N_GUI_HEXVIEW_DATA {
    unsigned char *data;
    size_t len;
    size_t cap;
    int bytes_per_row;
    int scroll_offset;
    int editable;
    size_t cursor;
    int nibble;
    N_GUI_BYTES_FN on_change;
    void *user_data;
} N_GUI_HEXVIEW_DATA;

typedef struct N_GUI_SYNTAXVIEW_DATA {
    char *text; /* own copy or NULL */
    size_t len;
    int mode;
    int scroll_offset;
    float h_scroll;
    int h_scroll_dragging;
    int sel_start, sel_end; /* -1 none */
    int sel_dragging;
    int lines_valid;
    int cached_nb_lines;
    int cached_headers_end;
    int width_valid;
    float cached_content_w;
    ALLEGRO_FONT *metrics_font;
} N_GUI_SYNTAXVIEW_DATA;

typedef struct N_GUI_SPLITPANE_DATA {
    int orientation; /* 0 left|right, 1 top/bottom */
    float ratio;
    float min_ratio, max_ratio;
    float divider;
    N_GUI_RATIO_FN on_change;
    void *user_data;
} N_GUI_SPLITPANE_DATA;

typedef struct N_GUI_IMAGE_DATA {
    ALLEGRO_BITMAP *bitmap; /* caller-owned */
    int scale_mode;         /* 1 stretch, 2 own size centred, else fit */
} N_GUI_IMAGE_DATA;

/* A pointer event as a custom widget sees it. */
typedef struct N_GUI_MOUSE_EVENT {
    int type;   /* 1 press, 2 release, 3 move, 4 drag, 5 wheel */
    int button; /* 1 primary, 2 secondary, 0 moves and wheel */
    float x, y; /* relative to the widget's top-left corner */
    int dz;
    int modifiers;
} N_GUI_MOUSE_EVENT;

struct N_GUI_WIDGET;
typedef void (*N_GUI_CUSTOM_DRAW)(struct N_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font,
                                  void *user_data);
typedef int (*N_GUI_CUSTOM_MOUSE)(int widget_id, const N_GUI_MOUSE_EVENT *event, void *user_data);

typedef struct N_GUI_CUSTOM_DATA {
    N_GUI_CUSTOM_DRAW draw;
    void *user_data;
    N_GUI_CUSTOM_MOUSE on_mouse;
    void *mouse_user_data;
    N_GUI_DESTROY_FN destroy; /* called with user_data when the widget goes */
} N_GUI_CUSTOM_DATA;

/* Fonts of rendered markdown (borrowed; only `regular` is required). */
typedef struct N_GUI_MD_FONTS {
    ALLEGRO_FONT *regular, *bold, *italic, *bolditalic, *mono, *h1, *h2, *h3;
} N_GUI_MD_FONTS;

/* Colours and spacing of rendered markdown. */
typedef struct N_GUI_MD_STYLE {
    ALLEGRO_COLOR text, heading, link, code, code_bg, quote, rule;
    float block_gap;
    float indent;
    float cell_pad;
    float col_min;
    unsigned parse_flags;
    int hard_breaks;
} N_GUI_MD_STYLE;

typedef struct N_GUI_MARKDOWNVIEW_DATA {
    char *text; /* own copy of the source */
    N_GUI_MD_FONTS fonts;
    N_GUI_MD_STYLE style;
    float scroll_y;
    float content_h;
    float measured_w; /* -1 forces a layout */
    int dirty;
    int theme_derived;
    N_GUI_TEXT_FN on_link;
    void *user_data;
    size_t sel_anchor, sel_caret;
    int sel_dragging;
    char *plain;
    size_t plain_len;
    unsigned plain_flags;
    char *press_link;
} N_GUI_MARKDOWNVIEW_DATA;

/* ------------------------------------------------------------------------ */
/* Widget, window, context                                                   */
/* ------------------------------------------------------------------------ */

typedef struct N_GUI_WIDGET {
    int id;
    int type;   /* N_GUI_TYPE_* */
    float x, y; /* relative to the window's content origin */
    float w, h; /* never negative */
    int state;  /* N_GUI_STATE_* */
    N_GUI_SB_TRACK sb_v, sb_h;
    int visible;
    int enabled;
    N_GUI_THEME theme;
    ALLEGRO_FONT *font; /* NULL: the default font */
    void *data;         /* the type's record, owned */
    char *tooltip;      /* own copy or NULL */
    char persist_key[N_GUI_SHORT_TEXT];
    float norm_x, norm_y, norm_w, norm_h; /* rectangle / window size */
} N_GUI_WIDGET;

/* Title-bar button state, themes, images and callbacks of a window. */
typedef struct N_GUI_TB_BUTTONS {
    int hovered; /* button type, 0 none */
    int pressed;
    float restore_x, restore_y, restore_w, restore_h; /* before maximising */
    N_GUI_THEME btn_theme;
    N_GUI_THEME close_theme;
    ALLEGRO_BITMAP *minimize_bitmap, *minimize_hover_bitmap, *minimize_active_bitmap;
    ALLEGRO_BITMAP *maximize_bitmap, *maximize_hover_bitmap, *maximize_active_bitmap;
    ALLEGRO_BITMAP *close_bitmap, *close_hover_bitmap, *close_active_bitmap;
    N_GUI_WINDOW_FN on_minimize;
    void *on_minimize_user_data;
    N_GUI_WINDOW_FN on_maximize;
    void *on_maximize_user_data;
    N_GUI_WINDOW_FN on_close;
    void *on_close_user_data;
} N_GUI_TB_BUTTONS;

typedef struct N_GUI_WINDOW {
    int id;
    char title[N_GUI_SHORT_TEXT];   /* also its key in layout files */
    char caption[N_GUI_SHORT_TEXT]; /* shown instead of the title when set */
    int wheel_scrollbar;            /* -1 none */
    float wheel_area_x, wheel_area_y, wheel_area_w, wheel_area_h; /* where it takes the wheel, content
                                                                      coordinates; w or h <= 0: the whole window */
    float x, y, w, h;               /* title bar included */
    float titlebar_h;
    int state; /* N_GUI_WIN_OPEN ... */
    int flags; /* N_GUI_WIN_SCROLLABLE ... */
    LIST *widgets; /* owns them, creation order */
    N_GUI_THEME theme;
    ALLEGRO_FONT *font; /* NULL: the default font */
    float drag_ox, drag_oy;
    float min_w, min_h;
    float scroll_y, scroll_x;
    float content_h, content_w;
    int z_order;
    int z_value;
    ALLEGRO_BITMAP *bg_bitmap, *titlebar_bitmap; /* caller-owned */
    int bg_scale_mode;
    int autofit_flags;
    float autofit_border;
    float autofit_origin_x, autofit_origin_y;
    int resize_policy;
    float norm_x, norm_y, norm_w, norm_h;
    N_GUI_TB_BUTTONS tb_buttons;
    N_GUI_WINDOW_FN on_content_draw;
    void *on_content_draw_data;
    ALLEGRO_DISPLAY *native; /* own native display when detached */
    int detach_flags;
    int want_native;
    int native_close_pending;
    float saved_x, saved_y, saved_w, saved_h;
    int saved_flags;
    float native_w, native_h;
    int native_pos_x, native_pos_y; /* INT_MIN: unknown */
    int native_drag_cx, native_drag_cy, native_drag_wx, native_drag_wy;
    int native_drag_anchored;
    int native_halted;
} N_GUI_WINDOW;

typedef struct N_GUI_CTX {
    LIST *windows;              /* bottom to top; owns the windows */
    HASH_TABLE *widgets_by_id;  /* "%d" id -> widget; does not own them */
    int next_widget_id;
    int next_window_id;
    ALLEGRO_FONT *default_font; /* caller-owned */
    N_GUI_THEME default_theme;
    int focused_widget_id;
    int mouse_x, mouse_y; /* display pixels */
    int mouse_b1, mouse_b1_prev;
    int cursor_shape;
    ALLEGRO_MOUSE_CURSOR *cursor_custom; /* caller-owned */
    int cursor_want_shape;
    ALLEGRO_MOUSE_CURSOR *cursor_want_custom;
    int click_widget_id;
    double click_time;
    int click_x, click_y;
    int double_clicked_widget_id;
    double double_click_time;
    int double_click_radius;
    int tooltip_widget_id;
    double tooltip_armed_at;
    int tooltip_anchor_x, tooltip_anchor_y;
    int open_combobox_id;
    int scrollbar_drag_widget_id;
    int open_dropmenu_id;
    int open_suggest_id;
    float display_w, display_h;
    int display_size_set;
    int display_size_warned;
    float global_scroll_x, global_scroll_y;
    float gui_bounds_w, gui_bounds_h;
    float dpi_scale;
    float virtual_w, virtual_h; /* 0 = no virtual canvas */
    float gui_scale;
    float gui_offset_x, gui_offset_y;
    int global_vscroll_drag, global_hscroll_drag;
    N_GUI_STYLE style;
    ALLEGRO_DISPLAY *display; /* caller-owned */
    int selected_label_id, selected_syntaxview_id;
    int resize_mode;
    float ref_display_w, ref_display_h;
    N_GUI_THEME default_tb_btn_theme;
    N_GUI_THEME default_tb_close_theme;
    N_GUI_PENDING_GEOM *pending_layout; /* owned */
    int pending_layout_count;
    N_GUI_PENDING_WIDGET *pending_widgets; /* owned */
    int pending_widgets_count;
    ALLEGRO_EVENT_QUEUE *event_queue; /* caller-owned */
    ALLEGRO_DISPLAY *pass_display;
    ALLEGRO_DISPLAY *active_display;
    int dirty;
    double anim_until;
    int prev_over_win;
    int held_modifier_keys;
} N_GUI_CTX;

/* ------------------------------------------------------------------------ */
/* Context, themes, style, font, cursor                                      */
/* ------------------------------------------------------------------------ */

/* A new context drawing with `font` (caller-owned, must outlive it), the
 * default theme and style, dirty. NULL (logged) for a NULL font or no memory,
 * nothing leaked. Free with n_gui_destroy_ctx. */
N_GUI_CTX *n_gui_new_ctx(ALLEGRO_FONT *font);
/* Frees the windows, their widgets, the index and the pending records, then
 * the context, and sets *ctx to NULL. Caller bitmaps, fonts and cursors are
 * left alone, and so is the process-wide clipboard service (other contexts
 * and the player's copied text outlive one screen). NULL is logged. */
void n_gui_destroy_ctx(N_GUI_CTX **ctx);

/* The built-in widget, title-bar button and close-button themes. Cannot fail. */
N_GUI_THEME n_gui_default_theme(void);
N_GUI_THEME n_gui_default_tb_btn_theme(void);
N_GUI_THEME n_gui_default_tb_close_theme(void);
/* A theme of the given colours and sizes with the standard selection colour
 * (50, 100, 200, 120). Cannot fail. */
N_GUI_THEME n_gui_make_theme(ALLEGRO_COLOR bg, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                             ALLEGRO_COLOR border, ALLEGRO_COLOR border_hover,
                             ALLEGRO_COLOR border_active, ALLEGRO_COLOR text,
                             ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                             float border_thickness, float corner_rx, float corner_ry);
/* Makes `theme` the theme of windows and widgets created from now on and
 * derives the scrollbar and title-bar text colours from it; existing ones keep
 * theirs until n_gui_reset_all_widget_themes. */
void n_gui_set_default_theme(N_GUI_CTX *ctx, N_GUI_THEME theme);
/* The built-in style. Cannot fail. */
N_GUI_STYLE n_gui_default_style(void);
/* Sets the default font, forgets every cached measurement (a font freed and
 * another loaded at the same address must not reuse old widths) and
 * recomputes the windows' content sizes. 1, or 0 for a NULL ctx or font. */
int n_gui_set_default_font(N_GUI_CTX *ctx, ALLEGRO_FONT *font);
/* The box of `text` in `font`; all 0 for a NULL font or text. */
N_GUI_TEXT_DIMS n_gui_get_text_dims(ALLEGRO_FONT *font, const char *text);
/* Forgets every cached text measurement. Call it after destroying a font
 * that the toolkit measured with. Cannot fail. */
void n_gui_clear_text_cache(void);
/* al_draw_text (any alignment flag) with the text's origin moved to the
 * nearest whole pixel of the target under the current transform, and every
 * malformed UTF-8 character drawn as U+FFFD. A glyph page is sampled texel
 * for pixel only there: at a fraction of a pixel one column or row of a
 * glyph is read twice and its neighbour skipped (an "e" whose bar is lost
 * reads "c", a gap opens inside a word), or a filtered page blends in the
 * glyph beside it. Every text the toolkit draws goes through here; nothing
 * for a NULL font or an empty text. */
void n_gui_draw_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, int flags, const char *text);
/* The point (x, y) moved to the nearest whole pixel of the target bitmap
 * under the current transform, in the same (untransformed) coordinates. */
void n_gui_snap_to_pixel(float *x, float *y);
/* Requests a system cursor shape or a custom cursor (caller-owned). Applied
 * at once unless the left button is held, in which case the request waits for
 * event processing. Without a display only the fields change. */
void n_gui_set_cursor(N_GUI_CTX *ctx, int shape, ALLEGRO_MOUSE_CURSOR *custom);
/* The system cursor shape in force (1 for a NULL ctx); stores the custom
 * cursor in force in *custom when given. */
int n_gui_get_cursor(N_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **custom);
/* Something visible changed: the next n_gui_needs_redraw answers 1. */
void n_gui_mark_dirty(N_GUI_CTX *ctx);
/* Stores the main display (cursors, drawing target); caller-owned. */
void n_gui_set_display(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);

/* Copies at most dst_size - 1 bytes of src into dst, cutting before a UTF-8
 * character that would not fit whole, and terminates it. NULL src stores the
 * empty text. Returns the bytes copied (0 for a NULL dst or size 0, nothing
 * written). The one cut every fixed-size GUI text goes through. */
size_t n_gui_utf8_copy(char *dst, size_t dst_size, const char *src);

/* ------------------------------------------------------------------------ */
/* Windows                                                                   */
/* ------------------------------------------------------------------------ */

/* A new open window (the title, at most 127 bytes, is also its layout key),
 * placed in the normal band; a matching pending layout record overrides the
 * geometry. The new id, or -1 (logged) for a NULL ctx or no memory. */
int n_gui_add_window(N_GUI_CTX *ctx, const char *title, float x, float y, float w, float h);
/* n_gui_add_window at the style's minimum size. */
int n_gui_add_window_auto(N_GUI_CTX *ctx, const char *title, float x, float y);
/* The window record (owned by the context), or NULL. */
N_GUI_WINDOW *n_gui_get_window(N_GUI_CTX *ctx, int window_id);
void n_gui_open_window(N_GUI_CTX *ctx, int window_id);
/* Clears the open bit; the focused widget, when inside, loses focus, and
 * the tooltip of one inside is dropped. The window and its widgets stay. */
void n_gui_close_window(N_GUI_CTX *ctx, int window_id);
/* Removes the window and frees it with its widgets: a native display it has
 * is released first, and every reference the context keeps to one of its
 * widgets (focus, pressed, double click, tooltip, open pop-ups, bar drag,
 * selections) is cleared. Its ids are never handed out again. Windows that
 * are rebuilt whole use it instead of closing, so closed copies do not pile
 * up. 0, or -1 for an unknown id. */
int n_gui_destroy_window(N_GUI_CTX *ctx, int window_id);
void n_gui_toggle_window(N_GUI_CTX *ctx, int window_id);
int n_gui_window_is_open(N_GUI_CTX *ctx, int window_id);
/* Flips minimised (a second call restores). */
void n_gui_minimize_window(N_GUI_CTX *ctx, int window_id);
void n_gui_restore_window(N_GUI_CTX *ctx, int window_id);
int n_gui_window_is_minimised(N_GUI_CTX *ctx, int window_id);
/* Toggles maximised: fills the virtual canvas (else the display) and clears
 * minimised; the second call restores the earlier rectangle. */
void n_gui_maximize_window(N_GUI_CTX *ctx, int window_id);
int n_gui_window_is_maximised(N_GUI_CTX *ctx, int window_id);
/* Top / bottom of its band; only normal (and, for raise, pop-up) windows move. */
void n_gui_raise_window(N_GUI_CTX *ctx, int window_id);
void n_gui_lower_window(N_GUI_CTX *ctx, int window_id);
/* Sets the z-order mode and value and re-sorts; an unknown mode is logged
 * and taken as normal. */
void n_gui_window_set_zorder(N_GUI_CTX *ctx, int window_id, int z_mode, int z_value);
int n_gui_window_get_zorder(N_GUI_CTX *ctx, int window_id);
int n_gui_window_get_zvalue(N_GUI_CTX *ctx, int window_id);
/* The topmost window that is open and not minimised, or -1. */
int n_gui_get_topmost_open_window(N_GUI_CTX *ctx);
void n_gui_window_set_flags(N_GUI_CTX *ctx, int window_id, int flags);
int n_gui_window_get_flags(N_GUI_CTX *ctx, int window_id);
/* Title-bar text (at most 127 bytes, cut on a character); NULL empties it. */
void n_gui_window_set_caption(N_GUI_CTX *ctx, int window_id, const char *caption);
void n_gui_window_set_wheel_scrollbar(N_GUI_CTX *ctx, int window_id, int scrollbar_id);
/* Where the wheel scrollbar takes the wheel: the rectangle (x, y, w, h) of
 * the window's content (scrolled with it); elsewhere over the window the
 * wheel scrolls the window itself when its content scrolls. A window
 * holding a list beside other controls so scrolls the list under the
 * pointer and the rest with it. w or h <= 0: the whole window (as after
 * creation). */
void n_gui_window_set_wheel_area(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
void n_gui_window_set_close_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                     void *user_data);
void n_gui_window_set_minimize_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                        void *user_data);
void n_gui_window_set_maximize_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                        void *user_data);
void n_gui_window_set_content_draw_callback(N_GUI_CTX *ctx, int window_id, N_GUI_WINDOW_FN fn,
                                            void *user_data);
void n_gui_window_set_tb_btn_theme(N_GUI_CTX *ctx, int window_id, N_GUI_THEME theme);
void n_gui_window_set_tb_close_theme(N_GUI_CTX *ctx, int window_id, N_GUI_THEME theme);
/* Images of one title-bar button (N_GUI_TB_*); other types are ignored. */
void n_gui_window_set_tb_button_bitmaps(N_GUI_CTX *ctx, int window_id, int button,
                                        ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                                        ALLEGRO_BITMAP *active);
/* 1 and the button's rectangle (any output may be NULL) when the window has a
 * title bar and that button; 0 otherwise, outputs untouched. */
int n_gui_window_button_rect(N_GUI_CTX *ctx, int window_id, int button, float *x, float *y,
                             float *w, float *h);
/* The first button widget of the window labelled exactly `label`, or -1. */
int n_gui_window_find_button(N_GUI_CTX *ctx, int window_id, const char *label);
/* Sizes the window around all its widgets (20 pixels of margin, never below
 * its minimum); the position stays. */
void n_gui_window_autosize(N_GUI_CTX *ctx, int window_id);
/* Stores the auto-fit bits and border, with the current position as anchor;
 * an unknown window is logged. */
void n_gui_window_set_autofit(N_GUI_CTX *ctx, int window_id, int flags, float border);
/* Fits the window to its visible widgets by its auto-fit bits. */
void n_gui_window_apply_autofit(N_GUI_CTX *ctx, int window_id);
void n_gui_set_event_queue(N_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue);
ALLEGRO_EVENT_QUEUE *n_gui_get_event_queue(N_GUI_CTX *ctx);
/* The modifier keys held, as Allegro bits: Shift 0x1, Ctrl 0x2, Alt 0x4,
 * AltGr 0x40 (either side counts); 0 for a NULL ctx. */
int n_gui_get_key_modifiers(N_GUI_CTX *ctx);
/* The focused widget id, -1 none (also for a NULL ctx). */
int n_gui_get_focus(N_GUI_CTX *ctx);
/* Feeds one Allegro event to the GUI: pointer, keys and display events
 * update hover, focus, pop-ups, windows and widgets and run their
 * callbacks. 1 when the GUI consumed the event (the game must not treat it
 * as world input), 0 when not and for a NULL ctx. */
int n_gui_process_event(N_GUI_CTX *ctx, ALLEGRO_EVENT event);
/* 1 when the focused widget uses `keycode` itself, so the application must
 * not treat it as a shortcut. */
int n_gui_focus_takes_key(N_GUI_CTX *ctx, int keycode);
/* 1 when a combo box or drop menu is open. */
int n_gui_menu_is_open(N_GUI_CTX *ctx);

/* ------------------------------------------------------------------------ */
/* Widgets: operations common to every type                                  */
/* ------------------------------------------------------------------------ */

/* The widget record (owned by its window), or NULL. */
N_GUI_WIDGET *n_gui_get_widget(N_GUI_CTX *ctx, int widget_id);
int n_gui_widget_is_visible(N_GUI_CTX *ctx, int widget_id);
void n_gui_set_widget_visible(N_GUI_CTX *ctx, int widget_id, int visible);
void n_gui_set_widget_enabled(N_GUI_CTX *ctx, int widget_id, int enabled);
int n_gui_is_widget_enabled(N_GUI_CTX *ctx, int widget_id);
/* Stores the rectangle (negative sizes as 0) and, when its window has a
 * positive size, the normalised rectangle. */
void n_gui_widget_set_rect(N_GUI_CTX *ctx, int widget_id, float x, float y, float w, float h);
/* 1 and the rectangle in canvas coordinates when the widget is in an open
 * window (any output may be NULL); 0 otherwise, outputs untouched. */
int n_gui_widget_screen_rect(N_GUI_CTX *ctx, int widget_id, float *x, float *y, float *w,
                             float *h);
/* Replaces the tooltip with a copy of `text`; NULL or empty removes it. */
void n_gui_set_widget_tooltip(N_GUI_CTX *ctx, int widget_id, const char *text);
/* Sets the layout key (at most 127 bytes) and applies the first unused saved
 * state recorded under it for the widget's window. */
void n_gui_widget_set_persist_key(N_GUI_CTX *ctx, int widget_id, const char *key);
/* The widget's layout key (owned by the widget), or NULL. */
const char *n_gui_widget_get_persist_key(N_GUI_CTX *ctx, int widget_id);
void n_gui_set_widget_theme(N_GUI_CTX *ctx, int widget_id, N_GUI_THEME theme);
/* Copies the default themes onto every window, title-bar button and widget. */
void n_gui_reset_all_widget_themes(N_GUI_CTX *ctx);

/* ---- theme and layout files ---- */

/* Writes the default theme and 65 style values as formatted JSON (one final
 * newline, mode 0644, replaced whole). 0, or -1 for NULL arguments, a JSON
 * failure or a file that cannot be written. */
int n_gui_save_theme_json(N_GUI_CTX *ctx, const char *path);
/* Applies a theme file (1 byte .. 1 MiB): present, well-typed keys replace
 * the default theme (then copied onto every window and widget) and style
 * values (lengths clamped to 0..4096, row counts to 1..256, logged). 0, or
 * -1 with nothing changed for NULL arguments, a bad size or not JSON. */
int n_gui_load_theme_json(N_GUI_CTX *ctx, const char *path);
/* Writes every window's geometry and state and the persisted split panes and
 * data grids as formatted JSON. 0 or -1 as for the theme. */
int n_gui_save_layout_json(N_GUI_CTX *ctx, const char *path);
/* Applies a layout file (1 byte .. 4 MiB, a "windows" array) to existing
 * windows, scaled to the current display, and replaces the pending window
 * and widget records for those created later. 0, or -1 with nothing changed
 * (a missing file is a debug line: the first run has none). */
int n_gui_load_layout_json(N_GUI_CTX *ctx, const char *path);
/* 1 when the last pointer position, mapped as event processing maps it, lies
 * over an open window of the main canvas (edges included), else 0. */
int n_gui_wants_mouse(N_GUI_CTX *ctx);
/* Gives keyboard focus to a widget (-1: none) and raises its open window; an
 * unknown id is logged and leaves no widget focused. */
void n_gui_set_focus(N_GUI_CTX *ctx, int widget_id);
/* Raises the window and focuses its first focusable widget, or clears focus. */
void n_gui_focus_window(N_GUI_CTX *ctx, int window_id);
/* The topmost visible, enabled widget under the pointer or pressed, or -1. */
int n_gui_hovered_widget(N_GUI_CTX *ctx);
int n_gui_double_clicked_widget(N_GUI_CTX *ctx);
int n_gui_was_double_click(N_GUI_CTX *ctx, int widget_id);
void n_gui_set_double_click_time(N_GUI_CTX *ctx, double seconds);
void n_gui_set_double_click_radius(N_GUI_CTX *ctx, int pixels);
/* 0 no tooltip due (none armed, or its widget's window is closed or not
 * under the pointer), 1 armed and waiting, 2 its delay has passed. */
int n_gui_tooltip_pending(N_GUI_CTX *ctx);
/* 1 when a frame must be drawn (dirty, animating, a caret blinking). */
int n_gui_needs_redraw(N_GUI_CTX *ctx);
/* Draws the whole GUI of the main display onto the current target, after
 * the application's scene: windows bottom to top, the open pop-ups, the
 * canvas scrollbars and the tooltip. Clears the redraw flag. */
void n_gui_draw(N_GUI_CTX *ctx);

/* ------------------------------------------------------------------------ */
/* Text                                                                      */
/* ------------------------------------------------------------------------ */

/* A copy of `text` that fits max_width in `font` into out (out_size > 4):
 * 0 and an exact copy when it fits; 1 when shortened by `mode` (0 keep the
 * start + "...", 1 "..." + the end, 2 drop leading path components); -1 for
 * bad arguments (out emptied when it exists). */
int n_gui_text_shorten(ALLEGRO_FONT *font, const char *text, int mode, char *out, size_t out_size,
                       float max_width);

/* Told of every text the drawing shortens to fit its room (ending or
 * starting with "..."): the window being drawn, the widget (-1 for the
 * window's title bar, or for a text drawn outside any window) and the whole
 * text. For layout checks, so a built-in text too wide for its box is found
 * by the window, widget and text. NULL stops it; cannot fail. Main thread,
 * like all drawing. */
typedef void (*N_GUI_SHORTEN_HOOK)(int window_id, int widget_id, const char *text, void *user);
void n_gui_set_shorten_hook(N_GUI_SHORTEN_HOOK hook, void *user);

/* ------------------------------------------------------------------------ */
/* Virtual canvas, display scaling and DPI                                   */
/* ------------------------------------------------------------------------ */

/* The application's display size; call at start-up and on every resize. */
void n_gui_set_display_size(N_GUI_CTX *ctx, float w, float h);
/* A fixed canvas scaled into the display and letterboxed; both <= 0 turns it
 * off; exactly one positive is logged and changes nothing. */
void n_gui_set_virtual_size(N_GUI_CTX *ctx, float w, float h);
void n_gui_update_transform(N_GUI_CTX *ctx);
/* The canvas position of a display position (either output may be NULL). */
void n_gui_screen_to_virtual(N_GUI_CTX *ctx, float x, float y, float *vx, float *vy);
/* The point on the canvas, canvas scroll included, that a display point
 * falls on: what every comparison with window rectangles uses. */
void n_gui_display_to_canvas(N_GUI_CTX *ctx, float x, float y, float *cx, float *cy);
void n_gui_set_resize_mode(N_GUI_CTX *ctx, int mode);
int n_gui_get_resize_mode(N_GUI_CTX *ctx);
void n_gui_window_set_resize_policy(N_GUI_CTX *ctx, int window_id, int policy);
int n_gui_window_get_resize_policy(N_GUI_CTX *ctx, int window_id);
/* Makes the current display size the reference and captures the window's
 * normalised rectangle against it. */
void n_gui_window_update_normalized(N_GUI_CTX *ctx, int window_id);
/* Places the window; along a scaled axis its widgets follow their normalised
 * rectangles, along the other they stay and re-capture them. */
void n_gui_window_set_rect_axes(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                                int scale_x, int scale_y);
void n_gui_window_set_rect(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
/* Re-places every window by its resize policy for a W x H display. */
void n_gui_apply_adaptive_resize(N_GUI_CTX *ctx, float w, float h);
void n_gui_set_shape_mode(N_GUI_CTX *ctx, int mode);
int n_gui_get_shape_mode(N_GUI_CTX *ctx);
/* dpi_scale = scale clamped to 0.25 .. 8. */
void n_gui_set_dpi_scale(N_GUI_CTX *ctx, float scale);
float n_gui_get_dpi_scale(N_GUI_CTX *ctx);
/* Measures the display's pixel-to-logical ratio (1 when it cannot), stores
 * it (0.5 .. 8, below becomes 1) and returns it. */
float n_gui_detect_dpi_scale(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);

/* ------------------------------------------------------------------------ */
/* Buttons, checkboxes, sliders, scrollbars, progress bars                   */
/* ------------------------------------------------------------------------ */
/* Creators return the new widget id, or -1 for a NULL ctx, an unknown window
 * or no memory (logged with the record's type name). Getters on an id of
 * another type give the neutral value; setters do nothing. Texts are copied
 * and cut on a whole UTF-8 character; bitmaps stay the caller's. */

/* A push button (shape 0 rectangle, 1 rounded, 2 bitmap); NULL label = "". */
int n_gui_add_button(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                     float h, int shape, N_GUI_CLICK_FN on_click, void *user_data);
/* A button of shape 2 drawn with the three caller-owned bitmaps. */
int n_gui_add_button_bitmap(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y,
                            float w, float h, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                            ALLEGRO_BITMAP *active, N_GUI_CLICK_FN on_click, void *user_data);
/* A button that stays pressed between clicks, starting at `initial` (0/1). */
int n_gui_add_toggle_button(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y,
                            float w, float h, int shape, int initial, N_GUI_CLICK_FN on_click,
                            void *user_data);
/* The label (owned by the widget), NULL when not a button. */
const char *n_gui_button_get_label(N_GUI_CTX *ctx, int widget_id);
/* Replaces the label (cut to 127 bytes); a NULL label is ignored. */
void n_gui_button_set_label(N_GUI_CTX *ctx, int widget_id, const char *label);
/* Glyph 0 (none, the label shows) .. 8; other values are ignored. */
void n_gui_button_set_glyph(N_GUI_CTX *ctx, int widget_id, int glyph);
int n_gui_button_get_glyph(N_GUI_CTX *ctx, int widget_id);
/* Stores the three skin bitmaps and switches the button to shape 2. */
void n_gui_button_set_state_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *normal,
                                    ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *active);
/* Toggle mode on or off; off also releases a toggled button. */
void n_gui_button_set_toggle_mode(N_GUI_CTX *ctx, int widget_id, int mode);
/* Sets the toggled state (0/1) without running on_click. */
void n_gui_button_set_toggled(N_GUI_CTX *ctx, int widget_id, int state);
int n_gui_button_is_toggled(N_GUI_CTX *ctx, int widget_id);
/* Binds a key: `modifiers` keeps only Shift 0x1, Ctrl 0x2, Alt 0x4 and
 * AltGr 0x40 (0 = any modifiers); key code 0 unbinds. */
void n_gui_button_set_keycode(N_GUI_CTX *ctx, int widget_id, int keycode, int modifiers);
/* As n_gui_button_set_keycode, but the key works only while the button or
 * one of the first 8 `sources` has focus; fewer than 8 end with -1. */
void n_gui_button_set_keycode_focused(N_GUI_CTX *ctx, int widget_id, int keycode, int modifiers,
                                      const int *sources, int count);

int n_gui_add_checkbox(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                       float h, int checked, N_GUI_TOGGLE_FN on_toggle, void *user_data);
int n_gui_checkbox_is_checked(N_GUI_CTX *ctx, int widget_id);
/* Stores 0/1 without running on_toggle. */
void n_gui_checkbox_set_checked(N_GUI_CTX *ctx, int widget_id, int checked);
/* Replaces the label (cut to 127 bytes); NULL is ignored. */
void n_gui_checkbox_set_label(N_GUI_CTX *ctx, int widget_id, const char *label);
const char *n_gui_checkbox_get_label(N_GUI_CTX *ctx, int widget_id);
/* Skin of the box; NULL restores the themed look. A wrong id logs a warning. */
void n_gui_checkbox_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *box,
                                ALLEGRO_BITMAP *box_checked, ALLEGRO_BITMAP *box_hover);

/* A horizontal slider over min..max (mode 1: percent, range 0..100 whatever
 * min and max say); the initial value is clamped, not snapped. */
int n_gui_add_slider(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min,
                     double max, double initial, int mode, N_GUI_VALUE_FN on_change,
                     void *user_data);
/* The same slider standing upright (the value grows upwards). */
int n_gui_add_vslider(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min,
                      double max, double initial, int mode, N_GUI_VALUE_FN on_change,
                      void *user_data);
double n_gui_slider_get_value(N_GUI_CTX *ctx, int widget_id);
/* Snapped to the step (halves away from zero) and clamped; no callback. */
void n_gui_slider_set_value(N_GUI_CTX *ctx, int widget_id, double value);
/* New range; the value is snapped and clamped against it. */
void n_gui_slider_set_range(N_GUI_CTX *ctx, int widget_id, double min, double max);
/* New step (not above 0: continuous); a positive step snaps at once. */
void n_gui_slider_set_step(N_GUI_CTX *ctx, int widget_id, double step);
/* Arrow-key step; below 0 stored as 0 (derived). */
void n_gui_slider_set_key_step(N_GUI_CTX *ctx, int widget_id, double step);
/* key_step, else step, else (max - min) / 20, else 1; 0 when not a slider. */
double n_gui_slider_get_key_step(N_GUI_CTX *ctx, int widget_id);
/* The value a double-click restores. */
void n_gui_slider_set_default(N_GUI_CTX *ctx, int widget_id, double value);
/* 1 and the default in *value (when not NULL) when one is set, else 0. */
int n_gui_slider_get_default(N_GUI_CTX *ctx, int widget_id, double *value);
/* printf format of the value text, one floating conversion (%f %e %g %a with
 * flags, width, precision and an optional l, "%%" allowed); NULL or ""
 * restores the default.
 * Another format is logged and ignored: it would read arguments never passed. */
void n_gui_slider_set_value_format(N_GUI_CTX *ctx, int widget_id, const char *format);
void n_gui_slider_set_value_visible(N_GUI_CTX *ctx, int widget_id, int visible);
/* Width kept for the value text: the wider of the min and max texts plus the
 * style's slider_value_label_offset; 0 when hidden, not a slider or no font. */
float n_gui_slider_value_width(N_GUI_CTX *ctx, int widget_id);
/* 1 and the handle centre (widget-local, along the slider; from the top for
 * a vertical one) and radius; 0 when not a slider. Outputs may be NULL. */
int n_gui_slider_handle_pos(N_GUI_CTX *ctx, int widget_id, float *pos, float *radius);
/* Skin; NULL parts use the theme. A wrong id logs a warning. */
void n_gui_slider_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *track,
                              ALLEGRO_BITMAP *fill, ALLEGRO_BITMAP *handle,
                              ALLEGRO_BITMAP *handle_hover, ALLEGRO_BITMAP *handle_active);

/* A stand-alone scrollbar; sizes not above 0 become 1, position 0. */
int n_gui_add_scrollbar(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        int orientation, int shape, double content_size, double viewport_size,
                        N_GUI_VALUE_FN on_scroll, void *user_data);
double n_gui_scrollbar_get_pos(N_GUI_CTX *ctx, int widget_id);
/* Clamped to 0 .. max(0, content - viewport); no callback. */
void n_gui_scrollbar_set_pos(N_GUI_CTX *ctx, int widget_id, double pos);
/* Sizes not above 0 become 1; the position is clamped again. */
void n_gui_scrollbar_set_sizes(N_GUI_CTX *ctx, int widget_id, double content_size,
                               double viewport_size);
/* Wheel step; below 0 stored as 0 (the default step). */
void n_gui_scrollbar_set_wheel_step(N_GUI_CTX *ctx, int widget_id, double step);
void n_gui_scrollbar_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *track,
                                 ALLEGRO_BITMAP *thumb, ALLEGRO_BITMAP *thumb_hover,
                                 ALLEGRO_BITMAP *thumb_active);

/* A progress bar at 0, created disabled so that it never takes input. */
int n_gui_add_progressbar(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
/* Clamped to 0..1. */
void n_gui_progressbar_set_value(N_GUI_CTX *ctx, int widget_id, float value);
float n_gui_progressbar_get_value(N_GUI_CTX *ctx, int widget_id);
/* Text drawn over the bar, cut to 4095 bytes; NULL clears it. */
void n_gui_progressbar_set_text(N_GUI_CTX *ctx, int widget_id, const char *text);

/* Window background and title-bar images (caller-owned) and the background
 * scale mode; an unknown window logs a warning. */
void n_gui_window_set_bitmaps(N_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP *background,
                              ALLEGRO_BITMAP *titlebar, int bg_scale_mode);

/* ------------------------------------------------------------------------ */
/* Labels and text areas                                                     */
/* ------------------------------------------------------------------------ */

/* A label; text cut to 4095 bytes on a whole character with carriage
 * returns removed (NULL = ""); align N_GUI_ALIGN_*; the id or -1. */
int n_gui_add_label(N_GUI_CTX *ctx, int window_id, const char *text, float x, float y, float w,
                    float h, int align);
/* A label that runs on_link_click with `link` (cut to 4095 bytes; NULL =
 * none) when clicked. */
int n_gui_add_label_link(N_GUI_CTX *ctx, int window_id, const char *text, const char *link, float x,
                         float y, float w, float h, int align, N_GUI_TEXT_FN on_link_click,
                         void *user_data);
/* Replaces the text as at creation (NULL empties it); selection and scroll
 * stay. */
void n_gui_label_set_text(N_GUI_CTX *ctx, int widget_id, const char *text);
/* The text (owned by the label), NULL when not a label. */
const char *n_gui_label_get_text(N_GUI_CTX *ctx, int widget_id);
void n_gui_label_set_link(N_GUI_CTX *ctx, int widget_id, const char *link);
/* N_GUI_TRUNC_START or N_GUI_TRUNC_PATH; anything else stores N_GUI_TRUNC_END. */
void n_gui_label_set_truncate(N_GUI_CTX *ctx, int widget_id, int mode);
int n_gui_label_get_truncate(N_GUI_CTX *ctx, int widget_id);
/* 1 when the text fits the label (half a pixel of slack), else 0; the size
 * it needs in *need_w, *need_h (either may be NULL; both 0 and result 1
 * for an empty label, no font or no label). */
int n_gui_label_fits(N_GUI_CTX *ctx, int widget_id, float *need_w, float *need_h);
/* Background image (caller-owned); a wrong id logs a warning. */
void n_gui_label_set_bitmap(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *bitmap);

/* An empty text entry holding at most `char_limit` bytes (0 = 4095); -1
 * when the record or its buffer cannot be allocated (logged). */
int n_gui_add_textarea(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       int multiline, size_t char_limit, N_GUI_TEXT_FN on_change, void *user_data);
/* The text (owned by the widget, valid until the next edit); "" when not a
 * text area. */
const char *n_gui_textarea_get_text(N_GUI_CTX *ctx, int widget_id);
/* Copies at most char_limit bytes (cut on a whole character), carriage
 * returns removed; caret to the end, selection kept inside; no callback. */
void n_gui_textarea_set_text(N_GUI_CTX *ctx, int widget_id, const char *text);
size_t n_gui_textarea_get_text_length(N_GUI_CTX *ctx, int widget_id);
/* Both ends clamped to the length; the caret goes to `end`. */
void n_gui_textarea_set_selection(N_GUI_CTX *ctx, int widget_id, size_t start, size_t end);
int n_gui_textarea_has_selection(N_GUI_CTX *ctx, int widget_id);
/* What typing and pasting may leave in an entry: any text; digits only;
 * digits after at most one leading minus sign. An edit that would leave
 * anything else is refused whole (a pasted "12a" adds nothing);
 * n_gui_textarea_set_text is not checked. */
#define N_GUI_TEXT_ANY 0
#define N_GUI_TEXT_DIGITS 1
#define N_GUI_TEXT_SIGNED 2
void n_gui_textarea_set_number_only(N_GUI_CTX *ctx, int widget_id, int mode);
/* Password look: every character drawn as `mask` (0 = none). */
void n_gui_textarea_set_mask_char(N_GUI_CTX *ctx, int widget_id, char mask);
/* Hint shown while empty (own copy; NULL or "" removes it). */
void n_gui_textarea_set_placeholder(N_GUI_CTX *ctx, int widget_id, const char *text);
void n_gui_textarea_set_bitmap(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *bitmap);
/* Multi-line, non-empty entries: scrolls to the last line. */
void n_gui_textarea_scroll_to_bottom(N_GUI_CTX *ctx, int widget_id);
/* Multi-line, non-empty entries with a font: centres the line holding the
 * byte offset, within the scroll range. */
void n_gui_textarea_scroll_to_offset(N_GUI_CTX *ctx, int widget_id, size_t offset);
/* Installs the suggestion provider (NULL removes it and frees the list) and
 * the word separators (at most 7; NULL = none); the list starts closed. */
void n_gui_textarea_set_suggest(N_GUI_CTX *ctx, int widget_id, N_GUI_SUGGEST_FN provider,
                                const char *separators, void *user_data);
/* Called by a provider: 1 when `text` (cut to 127 bytes) joined the list;
 * 0 for a bad sink, an empty text, a duplicate or a full list (64). */
int n_gui_suggest_add(N_GUI_SUGGEST_SINK *sink, const char *text);
int n_gui_textarea_suggest_is_open(N_GUI_CTX *ctx, int widget_id);
/* Empties and closes the list. */
void n_gui_textarea_suggest_close(N_GUI_CTX *ctx, int widget_id);

/* ------------------------------------------------------------------------ */
/* Listbox, radio list, combo box, drop menu                                 */
/* ------------------------------------------------------------------------ */
/* Item texts are cut to 127 bytes on a whole character (NULL = ""). Item
 * arrays start at 8 slots and double; a failed growth returns -1 (logged)
 * with the list unchanged. Indexes are checked against the current count. */

/* selection_mode 0 none, 1 single, 2 multiple. */
int n_gui_add_listbox(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                      int selection_mode, N_GUI_LIST_SELECT_FN on_select, void *user_data);
/* The new row's index, or -1. */
int n_gui_listbox_add_item(N_GUI_CTX *ctx, int widget_id, const char *text);
/* 0 after removing the row (later rows move up with their selection), -1
 * for a bad index; the scroll stays within the rows left. */
int n_gui_listbox_remove_item(N_GUI_CTX *ctx, int widget_id, int index);
/* No rows, scrolls 0; the capacity stays. */
void n_gui_listbox_clear(N_GUI_CTX *ctx, int widget_id);
int n_gui_listbox_get_count(N_GUI_CTX *ctx, int widget_id);
/* The row's text (owned by the list), "" for a bad index; never NULL. */
const char *n_gui_listbox_get_item_text(N_GUI_CTX *ctx, int widget_id, int index);
/* The first selected row, -1 for none. */
int n_gui_listbox_get_selected(N_GUI_CTX *ctx, int widget_id);
int n_gui_listbox_is_selected(N_GUI_CTX *ctx, int widget_id, int index);
/* Selects (1) or deselects (0) a row without the callback; in single mode
 * selecting first deselects every row. */
void n_gui_listbox_set_selected(N_GUI_CTX *ctx, int widget_id, int index, int selected);
int n_gui_listbox_get_scroll_offset(N_GUI_CTX *ctx, int widget_id);
/* Clamped to 0 .. rows - rows that fit. */
void n_gui_listbox_set_scroll_offset(N_GUI_CTX *ctx, int widget_id, int row);
/* The widest row text plus padding; 0 without rows or a font. */
float n_gui_listbox_content_width(N_GUI_CTX *ctx, int widget_id);
float n_gui_listbox_get_h_scroll(N_GUI_CTX *ctx, int widget_id);
/* Negative stored as 0; drawing applies the upper bound. */
void n_gui_listbox_set_h_scroll(N_GUI_CTX *ctx, int widget_id, float pixels);
void n_gui_listbox_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *background,
                               ALLEGRO_BITMAP *item_bg, ALLEGRO_BITMAP *item_selected);

int n_gui_add_radiolist(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        N_GUI_INDEX_FN on_select, void *user_data);
int n_gui_radiolist_add_item(N_GUI_CTX *ctx, int widget_id, const char *text);
void n_gui_radiolist_clear(N_GUI_CTX *ctx, int widget_id);
/* The chosen item, -1 for none or when not a radio list. */
int n_gui_radiolist_get_selected(N_GUI_CTX *ctx, int widget_id);
/* -1 or a valid index; anything else is ignored. No callback. */
void n_gui_radiolist_set_selected(N_GUI_CTX *ctx, int widget_id, int index);
void n_gui_radiolist_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *background,
                                 ALLEGRO_BITMAP *item_bg, ALLEGRO_BITMAP *item_selected);

int n_gui_add_combobox(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       N_GUI_INDEX_FN on_select, void *user_data);
int n_gui_combobox_add_item(N_GUI_CTX *ctx, int widget_id, const char *text);
/* 0 after removal, -1 for a bad index; selection and highlight follow their
 * items (-1 when theirs went). */
int n_gui_combobox_remove_item(N_GUI_CTX *ctx, int widget_id, int index);
void n_gui_combobox_clear(N_GUI_CTX *ctx, int widget_id);
int n_gui_combobox_get_count(N_GUI_CTX *ctx, int widget_id);
/* The item's text, "" for a bad index; never NULL. */
const char *n_gui_combobox_get_item_text(N_GUI_CTX *ctx, int widget_id, int index);
int n_gui_combobox_get_selected(N_GUI_CTX *ctx, int widget_id);
/* -1 or a valid index; anything else is ignored. No callback. */
void n_gui_combobox_set_selected(N_GUI_CTX *ctx, int widget_id, int index);
/* 0x1 list as wide as its widest item, 0x2 prefers to open above. */
void n_gui_combobox_set_flags(N_GUI_CTX *ctx, int widget_id, int flags);
void n_gui_combobox_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *background,
                                ALLEGRO_BITMAP *item_bg, ALLEGRO_BITMAP *item_selected);

/* A button labelled `label` that opens a panel of entries; on_open runs
 * (with its user data) each time it opens, to rebuild dynamic entries. */
int n_gui_add_dropmenu(N_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w,
                       float h, N_GUI_CLICK_FN on_open, void *on_open_user_data);
void n_gui_dropmenu_set_label(N_GUI_CTX *ctx, int widget_id, const char *label);
/* 0x1 prefers to open above. */
void n_gui_dropmenu_set_flags(N_GUI_CTX *ctx, int widget_id, int flags);
/* A fixed entry; its index, or -1. */
int n_gui_dropmenu_add_entry(N_GUI_CTX *ctx, int widget_id, const char *text, int tag,
                             N_GUI_ENTRY_FN on_click, void *user_data);
/* An entry removed again by n_gui_dropmenu_clear_dynamic; its index, or -1. */
int n_gui_dropmenu_add_dynamic_entry(N_GUI_CTX *ctx, int widget_id, const char *text, int tag,
                                     N_GUI_ENTRY_FN on_click, void *user_data);
/* A separator after the last entry: its index, -1 when there is none. */
int n_gui_dropmenu_add_separator(N_GUI_CTX *ctx, int widget_id);
/* Drops the dynamic entries; the fixed ones close up in their order. */
void n_gui_dropmenu_clear_dynamic(N_GUI_CTX *ctx, int widget_id);
void n_gui_dropmenu_clear(N_GUI_CTX *ctx, int widget_id);
/* Replaces a valid entry's text; NULL is ignored. */
void n_gui_dropmenu_set_entry_text(N_GUI_CTX *ctx, int widget_id, int index, const char *text);
int n_gui_dropmenu_get_count(N_GUI_CTX *ctx, int widget_id);
/* Opens (closing any open combo box and other menu, then running on_open;
 * 1) or closes (0) the menu; 0 and an error line when not a drop menu. */
int n_gui_dropmenu_set_open(N_GUI_CTX *ctx, int widget_id, int open);
int n_gui_dropmenu_is_open(N_GUI_CTX *ctx, int widget_id);
/* Width of the open panel: the widest entry (plus a scrollbar when they do
 * not all show) and never narrower than the widget; 0 when not a menu. */
float n_gui_dropmenu_panel_width(N_GUI_CTX *ctx, int widget_id);
void n_gui_dropmenu_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *panel,
                                ALLEGRO_BITMAP *item_hover);
/* Closes the open combo box and drop menu. */
void n_gui_close_menus(N_GUI_CTX *ctx);

/* ------------------------------------------------------------------------ */
/* Data grid                                                                 */
/* ------------------------------------------------------------------------ */
/* Column indexes are physical (storage order) except for the display-order
 * calls (n_gui_datagrid_display_to_physical, n_gui_datagrid_move_column).
 * Cells are own copies. A failed growth returns -1 (logged) with the grid
 * unchanged. */

int n_gui_add_datagrid(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       N_GUI_INDEX_FN on_select, void *user_data);
/* The new column's index; -1 once the grid has rows or when it cannot grow.
 * Width not above 0 becomes 80; title cut to 127 bytes. */
int n_gui_datagrid_add_column(N_GUI_CTX *ctx, int widget_id, const char *title, float width);
/* A row of one text per column (NULL array or entries give ""); its index,
 * or -1 without columns or when it cannot grow. */
int n_gui_datagrid_add_row(N_GUI_CTX *ctx, int widget_id, const char **texts);
/* Frees every cell; selection, colours and scroll reset; columns stay. */
void n_gui_datagrid_clear_rows(N_GUI_CTX *ctx, int widget_id);
int n_gui_datagrid_get_row_count(N_GUI_CTX *ctx, int widget_id);
/* The cell (owned by the grid), NULL out of range. */
const char *n_gui_datagrid_get_cell(N_GUI_CTX *ctx, int widget_id, int row, int col);
int n_gui_datagrid_get_selected(N_GUI_CTX *ctx, int widget_id);
/* -1 clears; a valid row becomes current and on_select runs; others are
 * ignored. */
void n_gui_datagrid_set_selected(N_GUI_CTX *ctx, int widget_id, int row);
/* Enabling allocates the row flags; disabling clears them and the anchor. */
void n_gui_datagrid_set_multiselect(N_GUI_CTX *ctx, int widget_id, int enabled);
int n_gui_datagrid_is_row_selected(N_GUI_CTX *ctx, int widget_id, int row);
/* Writes the selected rows in ascending order while they fit `capacity`;
 * returns how many there are (may exceed it). */
int n_gui_datagrid_get_selected_rows(N_GUI_CTX *ctx, int widget_id, int *rows, int capacity);
void n_gui_datagrid_clear_selection(N_GUI_CTX *ctx, int widget_id);
/* Sets one row's flag without the callback; selecting makes it current. */
void n_gui_datagrid_select_row(N_GUI_CTX *ctx, int widget_id, int row, int selected);
void n_gui_datagrid_set_row_color(N_GUI_CTX *ctx, int widget_id, int row, ALLEGRO_COLOR color);
void n_gui_datagrid_clear_row_color(N_GUI_CTX *ctx, int widget_id, int row);
/* 1 and the colour when the row has its own, else 0. */
int n_gui_datagrid_get_row_color(N_GUI_CTX *ctx, int widget_id, int row, ALLEGRO_COLOR *color);
void n_gui_datagrid_clear_row_colors(N_GUI_CTX *ctx, int widget_id);
int n_gui_datagrid_get_scroll_offset(N_GUI_CTX *ctx, int widget_id);
/* Clamped to 0 .. rows - 1. */
void n_gui_datagrid_set_scroll_offset(N_GUI_CTX *ctx, int widget_id, int row);
float n_gui_datagrid_get_h_scroll(N_GUI_CTX *ctx, int widget_id);
void n_gui_datagrid_set_h_scroll(N_GUI_CTX *ctx, int widget_id, float pixels);
/* Padding plus the widths of the visible columns; 0 when not a grid. */
float n_gui_datagrid_columns_width(N_GUI_CTX *ctx, int widget_id);
size_t n_gui_datagrid_get_column_count(N_GUI_CTX *ctx, int widget_id);
/* The title, "" out of range. */
const char *n_gui_datagrid_get_column_title(N_GUI_CTX *ctx, int widget_id, int col);
void n_gui_datagrid_set_column_visible(N_GUI_CTX *ctx, int widget_id, int col, int visible);
int n_gui_datagrid_get_column_visible(N_GUI_CTX *ctx, int widget_id, int col);
/* Raised to at least 16. */
void n_gui_datagrid_set_column_width(N_GUI_CTX *ctx, int widget_id, int col, float width);
float n_gui_datagrid_get_column_width(N_GUI_CTX *ctx, int widget_id, int col);
/* The physical column at display position `pos`, -1 out of range. */
int n_gui_datagrid_display_to_physical(N_GUI_CTX *ctx, int widget_id, int pos);
/* Moves the column shown at display position `from` to `to`, those between
 * shifting by one; ignored unless both are valid and differ. No callback. */
void n_gui_datagrid_move_column(N_GUI_CTX *ctx, int widget_id, int from, int to);
void n_gui_datagrid_set_on_context(N_GUI_CTX *ctx, int widget_id, N_GUI_CONTEXT_FN on_context);
void n_gui_datagrid_set_on_columns_changed(N_GUI_CTX *ctx, int widget_id,
                                           N_GUI_CLICK_FN on_columns_changed);
/* 1 and the last sort (column -1 unsorted, direction 1 or -1); 0 and -1, 1
 * when not a grid. Outputs may be NULL. */
int n_gui_datagrid_get_sort(N_GUI_CTX *ctx, int widget_id, int *col, int *dir);
/* Stable sort by a physical column (direction < 0 descending): texts of
 * digits only compare as numbers of any length, others case-insensitively.
 * Drops the selection; row colours go with their rows. A bad column only
 * records the sort. On failure (logged) the grid is unchanged. */
void n_gui_datagrid_sort(N_GUI_CTX *ctx, int widget_id, int col, int dir);

/* ------------------------------------------------------------------------ */
/* Hex view and syntax view                                                  */
/* ------------------------------------------------------------------------ */

/* An empty, read-only hex view of 16 bytes per row. */
int n_gui_add_hexview(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
/* Replaces the bytes with an own copy (none for NULL or length 0); scroll,
 * cursor and nibble reset. On no memory (logged) the view is left empty. */
void n_gui_hexview_set_data(N_GUI_CTX *ctx, int widget_id, const unsigned char *data, size_t len);
/* The bytes (owned by the view, may be NULL) and their count in *len
 * (set to 0 first; may be NULL); NULL when not a hex view. */
const unsigned char *n_gui_hexview_get_data(N_GUI_CTX *ctx, int widget_id, size_t *len);
void n_gui_hexview_set_editable(N_GUI_CTX *ctx, int widget_id, int editable);
void n_gui_hexview_set_on_change(N_GUI_CTX *ctx, int widget_id, N_GUI_BYTES_FN on_change,
                                 void *user_data);
/* Cursor = min(offset, length), on the high nibble. */
void n_gui_hexview_set_cursor(N_GUI_CTX *ctx, int widget_id, size_t offset);
size_t n_gui_hexview_get_cursor(N_GUI_CTX *ctx, int widget_id);
size_t n_gui_hexview_get_length(N_GUI_CTX *ctx, int widget_id);

/* Colouring modes of a syntax view; other values draw as plain text. */
enum {
    N_GUI_SYNTAX_PLAIN = 0,
    N_GUI_SYNTAX_HTTP = 1,
    N_GUI_SYNTAX_JSON = 2,
    N_GUI_SYNTAX_XML = 3,
    N_GUI_SYNTAX_YAML = 4,
    N_GUI_SYNTAX_JS = 5,
    N_GUI_SYNTAX_DIFF = 6
};
/* The words coloured as keywords in mode 5, and those after which "/"
 * opens a regular expression. */
extern const char *const N_GUI_JS_KEYWORDS[42];
extern const char *const N_GUI_JS_REGEX_PRECEDERS[14];

/* A read-only text viewer with colouring mode `mode`, empty. */
int n_gui_add_syntaxview(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                         int mode);
/* Replaces the text (own copy; NULL or "" leaves none); scrolls and the
 * selection reset, and the context forgets a selection held here. */
void n_gui_syntaxview_set_text(N_GUI_CTX *ctx, int widget_id, const char *text);
/* The text (owned by the view), NULL when none. */
const char *n_gui_syntaxview_get_text(N_GUI_CTX *ctx, int widget_id);
void n_gui_syntaxview_set_mode(N_GUI_CTX *ctx, int widget_id, int mode);
/* 1 + line feeds; 0 without text. */
int n_gui_syntaxview_get_line_count(N_GUI_CTX *ctx, int widget_id);
/* Both ends clamped to 0 .. length; a non-empty selection becomes the
 * context's one. */
void n_gui_syntaxview_set_selection(N_GUI_CTX *ctx, int widget_id, int start, int end);
void n_gui_syntaxview_select_all(N_GUI_CTX *ctx, int widget_id);
/* A heap copy of the selected bytes (the caller frees it); NULL when none. */
char *n_gui_syntaxview_get_selected_text(N_GUI_CTX *ctx, int widget_id);
/* Centres the line holding the byte offset and brings the offset into the
 * horizontal view. Needs text and a font. */
void n_gui_syntaxview_scroll_to_offset(N_GUI_CTX *ctx, int widget_id, size_t offset);
/* The widest line's width (cached until the text or font changes). */
float n_gui_syntaxview_content_width(N_GUI_CTX *ctx, int widget_id);
float n_gui_syntaxview_get_h_scroll(N_GUI_CTX *ctx, int widget_id);
void n_gui_syntaxview_set_h_scroll(N_GUI_CTX *ctx, int widget_id, float pixels);

/* ------------------------------------------------------------------------ */
/* Split pane, image, custom widget                                          */
/* ------------------------------------------------------------------------ */

/* A divider at `ratio` (kept within 0.05 .. 0.95) of the width
 * (orientation 0) or height (1) of its rectangle, 6 pixels thick. */
int n_gui_add_splitpane(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        int orientation, float ratio, N_GUI_RATIO_FN on_change, void *user_data);
/* The ratio; 0.5 when not a split pane. */
float n_gui_splitpane_get_ratio(N_GUI_CTX *ctx, int widget_id);
/* Kept within the pane's limits; no callback. */
void n_gui_splitpane_set_ratio(N_GUI_CTX *ctx, int widget_id, float ratio);
/* max at most 1, min at least 0 and at most max; the ratio follows. */
void n_gui_splitpane_set_limits(N_GUI_CTX *ctx, int widget_id, float min_ratio, float max_ratio);
/* Half-width of the grab band around the divider (2 x divider); 0 when not
 * a split pane. */
float n_gui_splitpane_band(N_GUI_CTX *ctx, int widget_id);
/* The split pane whose grab band holds the display point, unless a later
 * widget of the topmost window there covers it; -1 otherwise. */
int n_gui_splitpane_at(N_GUI_CTX *ctx, float x, float y);

/* An image widget showing a caller-owned bitmap (may be NULL); scale mode 1
 * stretches, 2 draws at its own size centred, others fit it centred. */
int n_gui_add_image(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                    ALLEGRO_BITMAP *bitmap, int scale_mode);
void n_gui_image_set_bitmap(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *bitmap);

/* A widget drawn by `draw` (with user_data); no mouse handler, no destroy. */
int n_gui_add_custom(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                     N_GUI_CUSTOM_DRAW draw, void *user_data);
void n_gui_custom_set_mouse(N_GUI_CTX *ctx, int widget_id, N_GUI_CUSTOM_MOUSE on_mouse,
                            void *mouse_user_data);
/* Called once with user_data when the widget is destroyed with its context:
 * the one way the toolkit hands user data back. */
void n_gui_custom_set_destroy(N_GUI_CTX *ctx, int widget_id, N_GUI_DESTROY_FN destroy);

/* ------------------------------------------------------------------------ */
/* Markdown view                                                             */
/* ------------------------------------------------------------------------ */
/* Selection offsets are byte offsets into the plain-text rendition of the
 * source (n_markdown_to_plain with the style's parse flags). */

/* An empty markdown view drawn with a copy of `fonts` (may be NULL; the
 * fonts stay the caller's) and the default style from the widget's theme. */
int n_gui_add_markdownview(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                           const N_GUI_MD_FONTS *fonts);
/* Replaces the source with an own copy (NULL = ""); scroll and selection
 * reset. On no memory (logged) nothing changes. */
void n_gui_markdownview_set_text(N_GUI_CTX *ctx, int widget_id, const char *text);
/* The source (owned by the view), NULL when not a markdown view. */
const char *n_gui_markdownview_get_text(N_GUI_CTX *ctx, int widget_id);
/* Copies the eight fonts; NULL is ignored. */
void n_gui_markdownview_set_fonts(N_GUI_CTX *ctx, int widget_id, const N_GUI_MD_FONTS *fonts);
/* The view's own style, for the caller to edit in place; from then on it no
 * longer follows the widget's theme. NULL when not a markdown view. */
N_GUI_MD_STYLE *n_gui_markdownview_style(N_GUI_CTX *ctx, int widget_id);
/* Negative scrolls stored as 0; drawing applies the upper bound. */
void n_gui_markdownview_scroll_to(N_GUI_CTX *ctx, int widget_id, float y);
float n_gui_markdownview_get_scroll(N_GUI_CTX *ctx, int widget_id);
/* The laid-out height of the last layout. */
float n_gui_markdownview_content_height(N_GUI_CTX *ctx, int widget_id);
void n_gui_markdownview_set_on_link(N_GUI_CTX *ctx, int widget_id, N_GUI_TEXT_FN on_link,
                                    void *user_data);
/* The plain-text rendition (owned by the view), NULL when not a markdown
 * view or on no memory. */
const char *n_gui_markdownview_get_plain(N_GUI_CTX *ctx, int widget_id);
/* The selection's smaller and larger end (0 and 0 without a rendition);
 * 1 when it is not empty. Outputs may be NULL. */
int n_gui_markdownview_get_selection_range(N_GUI_CTX *ctx, int widget_id, size_t *start,
                                           size_t *end);
/* Both ends clamped to the rendition; anchor = start, caret = end. */
void n_gui_markdownview_set_selection(N_GUI_CTX *ctx, int widget_id, size_t start, size_t end);
void n_gui_markdownview_select_all(N_GUI_CTX *ctx, int widget_id);
/* Selects the word at the offset (letters, digits, "_" and UTF-8 bytes);
 * past the end, the last byte's; on other bytes the word just before, else
 * that byte alone. */
void n_gui_markdownview_select_word(N_GUI_CTX *ctx, int widget_id, size_t offset);
/* A heap copy of the selected text (the caller frees it); NULL when none. */
char *n_gui_markdownview_get_selection(N_GUI_CTX *ctx, int widget_id);
/* Puts the selection on the clipboard: 1 when there was one, else 0. */
int n_gui_markdownview_copy(N_GUI_CTX *ctx, int widget_id);


/* ------------------------------------------------------------------------ */
/* Tab panel and tree view                                                   */
/* ------------------------------------------------------------------------ */
/* Plain records made by their creator and freed by their free operation;
 * the widgets they create stay with their windows. Freeing a record
 * unhooks those widgets' callbacks, so a later click reaches nothing. */

#define N_GUI_TAB_MAX 16
#define N_GUI_TREE_MAX_NODES 2048
#define N_GUI_TREE_STATE_MAX 512
/* Separator between the labels of a node path. */
#define N_GUI_TREE_PATH_SEP '\x1F'

typedef void (*N_GUI_TAB_CHANGE_FN)(int tab_index, void *user_data);

typedef struct N_GUI_TAB_PANEL {
    N_GUI_CTX *ctx;
    int parent_window_id;
    int button_ids[N_GUI_TAB_MAX];         /* -1: no tab */
    int content_window_ids[N_GUI_TAB_MAX]; /* -1: none */
    int nb_tabs;
    int active_tab; /* -1 before the first tab */
    float x, y;
    float button_w, button_h;
    N_GUI_TAB_CHANGE_FN on_tab_change;
    void *user_data;
} N_GUI_TAB_PANEL;

/* A panel without tabs whose buttons start at (x, y) in the parent window;
 * NULL for a NULL ctx or no memory. */
N_GUI_TAB_PANEL *n_gui_tab_create(N_GUI_CTX *ctx, int parent_window_id, float x, float y,
                                  float button_w, float button_h, N_GUI_TAB_CHANGE_FN on_tab_change,
                                  void *user_data);
/* A new tab button after the last one (the first tab becomes active); its
 * index, or -1 for NULL arguments, 16 tabs already or a failed button. */
int n_gui_tab_add(N_GUI_TAB_PANEL *panel, const char *label);
/* Links a content window to an existing tab. */
void n_gui_tab_set_content_window(N_GUI_TAB_PANEL *panel, int tab_index, int window_id);
/* Shows one tab: its button alone toggled, its window alone open. Bad
 * indexes are ignored; on_tab_change does not run. */
void n_gui_tab_set_active(N_GUI_TAB_PANEL *panel, int tab_index);
/* The active tab, -1 for NULL. */
int n_gui_tab_get_active(N_GUI_TAB_PANEL *panel);
/* Moves the row to (x, y); sizes above 0 replace the button size. */
void n_gui_tab_relayout(N_GUI_TAB_PANEL *panel, float x, float y, float button_w, float button_h);
/* Unhooks the buttons, frees the record and sets *panel to NULL. */
void n_gui_tab_free(N_GUI_TAB_PANEL **panel);

typedef void (*N_GUI_TREE_NODE_FN)(int node_index, void *user_data);
/* position: 0 before the target, 1 onto it, 2 after it. The result is not
 * used. */
typedef int (*n_gui_tree_on_drop_t)(int source_node, int target_node, int position,
                                    void *user_data);

typedef struct N_GUI_TREE_NODE {
    char label[N_GUI_SHORT_TEXT];
    int parent_index; /* -1 for a root */
    int expanded;
    int depth;
    int has_children;
    void *user_data;
    int expandable; /* children come from on_expand when first opened */
    int filled;     /* on_expand has run for it */
} N_GUI_TREE_NODE;

typedef struct N_GUI_TREE {
    N_GUI_CTX *ctx;
    int listbox_id;
    int window_id;
    N_GUI_TREE_NODE nodes[N_GUI_TREE_MAX_NODES]; /* index = node id */
    int nb_nodes;
    int visible_map[N_GUI_TREE_MAX_NODES]; /* row -> node */
    int nb_visible;
    N_GUI_TREE_NODE_FN on_select;
    void *user_data;
    N_GUI_TREE_NODE_FN on_expand;
    void *expand_user_data;
    n_gui_tree_on_drop_t on_drop;
    void *drop_user_data;
    int drag_source_node;
    int drag_armed_node;
    int drag_hover_node;
    int drop_position;
    int drag_active;
    float drag_press_x, drag_press_y;
    int mouse_b1_prev;
} N_GUI_TREE;

/* A saved view state (owned by the caller; free with n_gui_tree_state_free). */
typedef struct N_GUI_TREE_STATE {
    char *expanded[N_GUI_TREE_STATE_MAX];
    int nb_expanded;
    char *selected;
    int scroll_offset;
    float h_scroll;
} N_GUI_TREE_STATE;

/* A tree shown in a new single-selection list box; NULL for a NULL ctx, no
 * memory or a list box that cannot be made. */
N_GUI_TREE *n_gui_tree_create(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                              N_GUI_TREE_NODE_FN on_select, void *user_data);
/* The new node's index, or -1 (NULL tree or label, full, parent not -1 or
 * an existing node). */
int n_gui_tree_add_node(N_GUI_TREE *tree, const char *label, int parent_index, void *user_data);
/* Removes the node and its descendants; later nodes get smaller indexes. */
void n_gui_tree_remove_node(N_GUI_TREE *tree, int node_index);
void n_gui_tree_clear(N_GUI_TREE *tree);
void n_gui_tree_set_label(N_GUI_TREE *tree, int node_index, const char *label);
/* Node of the selected row, -1 none. */
int n_gui_tree_get_selection(N_GUI_TREE *tree);
/* Opens the ancestors and selects and shows the node's row. */
void n_gui_tree_set_selection(N_GUI_TREE *tree, int node_index);
int n_gui_tree_find_by_user_data(N_GUI_TREE *tree, void *user_data);
void n_gui_tree_toggle_expand(N_GUI_TREE *tree, int node_index);
void n_gui_tree_expand(N_GUI_TREE *tree, int node_index);
void n_gui_tree_set_expand_callback(N_GUI_TREE *tree, N_GUI_TREE_NODE_FN on_expand,
                                    void *user_data);
void n_gui_tree_set_expandable(N_GUI_TREE *tree, int node_index, int expandable);
/* Refills the list box from the nodes, keeping selection and scroll. */
void n_gui_tree_rebuild(N_GUI_TREE *tree);
/* The labels from the root down joined by 0x1F: 0, or -1 for bad arguments
 * or a buffer too small. */
int n_gui_tree_node_path(N_GUI_TREE *tree, int node_index, char *buf, size_t buf_size);
int n_gui_tree_find_by_path(N_GUI_TREE *tree, const char *path);
/* Fills `state` (expanded paths, selection, scrolls): 0, or -1 for NULL. */
int n_gui_tree_state_save(N_GUI_TREE *tree, N_GUI_TREE_STATE *state);
/* Reopens saved paths (lazily filled children too), then selection and
 * scrolls. */
void n_gui_tree_state_apply(N_GUI_TREE *tree, const N_GUI_TREE_STATE *state);
void n_gui_tree_state_free(N_GUI_TREE_STATE *state);
/* Drag and drop runs while on_drop is set; the drag state resets. */
void n_gui_tree_set_on_drop(N_GUI_TREE *tree, n_gui_tree_on_drop_t on_drop, void *user_data);
/* Advances drag and drop from the context's pointer state; once per frame
 * after the events. */
void n_gui_tree_tick(N_GUI_TREE *tree);
/* Draws the drop marker of an active drag; after drawing the GUI. */
void n_gui_tree_draw_overlay(N_GUI_TREE *tree);
/* Unhooks the list box, frees the tree and sets *tree to NULL. */
void n_gui_tree_free(N_GUI_TREE **tree);


/* ------------------------------------------------------------------------ */
/* Detached windows                                                          */
/* ------------------------------------------------------------------------ */
/* A window can move into a native display of its own, registered with the
 * context's event queue, and back. Detach options: 0x1 the user may resize
 * it, 0x2 a resize re-places the widgets from their normalised rectangles,
 * 0x4 frameless with the toolkit's own title bar (without it the platform's
 * frame and title are used). Closing a detached window keeps its wish to be
 * detached: opening it again detaches it where it was. */

/* 0 when the window now has its own display (an already detached one only
 * takes the new options); -1 (logged) for an unknown window, no event queue
 * or a display that cannot be created, the window unchanged. */
int n_gui_window_detach(N_GUI_CTX *ctx, int window_id, int detach_flags);
/* Back on the canvas with its earlier rectangle and flags: 0, or -1 for an
 * unknown window. */
int n_gui_window_attach(N_GUI_CTX *ctx, int window_id);
int n_gui_window_is_detached(N_GUI_CTX *ctx, int window_id);
/* The window's native display, or NULL. */
ALLEGRO_DISPLAY *n_gui_window_get_display(N_GUI_CTX *ctx, int window_id);
/* The window whose native display this is, -1 none (also for NULL). */
int n_gui_window_from_display(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);
int n_gui_count_detached(N_GUI_CTX *ctx);
/* Sets the native display's icon (one) or icons: 0, or -1 (logged) without
 * icons or when the window is not detached. */
int n_gui_window_set_native_icons(N_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP **icons, int num_icons);
/* 1 when the native display has halted drawing or is minimised by the
 * platform; 0 otherwise and without one. */
int n_gui_window_native_is_hidden(N_GUI_CTX *ctx, int window_id);
/* Releases the displays of closed detached windows and draws every visible
 * native display; once per frame after n_gui_draw. The drawing target in
 * force before is restored. */
void n_gui_draw_detached(N_GUI_CTX *ctx);

#endif
