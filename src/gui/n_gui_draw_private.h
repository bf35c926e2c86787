/* The drawing steps the toolkit's renderers share: the scrollbar skin, the
 * themed box, the thickness floor, the clip under a transform, the thumb
 * rule and the scrollbar renderers, the window renderer, the widget
 * dispatcher and the pop-up and tooltip renderers. Not public API. */
#ifndef VASKORO_GUI_DRAW_PRIVATE_H
#define VASKORO_GUI_DRAW_PRIVATE_H

#include "n_gui_private.h"

/* The look of one scrollbar, built on the stack for each bar. */
typedef struct _N_GUI_SB_SKIN {
    ALLEGRO_COLOR track;
    ALLEGRO_COLOR thumb;
    float thumb_padding;     /* gap between track edge and thumb across the bar */
    float corner_r;          /* 0: square thumb */
    ALLEGRO_COLOR outline;
    float outline_thickness; /* 0: no outline */
    int track_round;         /* 1: track rounded by half its thickness */
    float track_inset;       /* rounded track shortened this much at each end */
} _N_GUI_SB_SKIN;

/* The skin of widget and window scrollbars from the style. */
_N_GUI_SB_SKIN _sb_skin(const N_GUI_STYLE *style);
/* At least one device pixel under the current transform, so outlines never
 * vanish when the GUI is scaled down. */
float _min_thickness(float requested);
/* Narrows the clip to the box (GUI space) as the current transform places
 * it; never widens the clip in force. Callers save and restore the clip. */
void _set_clipping_rect_transformed(int x, int y, int w, int h);
/* Box in the theme's colours of the look (0x2 active, else 0x1 hover, else
 * normal), rounded by the theme's radii when asked. */
void _draw_themed_rect(const N_GUI_THEME *theme, int look, int rounded, float x, float y, float w, float h);
void _draw_scrollbar_track(int vertical, const _N_GUI_SB_SKIN *skin, const N_GUI_THEME *theme, float x, float y,
                           float w, float h);
/* Thumb in the skin's fill, blended towards the theme's border colour of the
 * look bits (widget state bits); nothing for a negative size. */
void _draw_scrollbar_thumb(int look, const _N_GUI_SB_SKIN *skin, const N_GUI_THEME *theme, float x, float y,
                           float w, float h);
/* Thumb length and offset on a track of length L for viewport V, content C,
 * position P and minimum length M. */
void _thumb_geometry(float L, float V, float C, float P, float M, float *length, float *offset);
/* Vertical bar at the right edge of an area; stores its rectangle. */
void _draw_widget_vscrollbar(N_GUI_SB_TRACK *track, const N_GUI_STYLE *style, const N_GUI_THEME *theme, float ax,
                             float ay, float aw, float view_h, float content_h, float scroll_y);
/* Row-counting vertical bar at the right edge of (x, y, w, h); stores it. */
void _draw_rows_scrollbar(int rows, int visible, int first, N_GUI_SB_TRACK *track, const N_GUI_STYLE *style,
                          const N_GUI_THEME *theme, float x, float y, float w, float h);
/* Horizontal bar of height scrollbar_size at bar_y; stores it. */
void _draw_cols_scrollbar(N_GUI_SB_TRACK *track, const N_GUI_STYLE *style, const N_GUI_THEME *theme, float x,
                          float bar_y, float track_w, float content_w, float scroll_x);
/* The stand-alone scrollbar widget at origin + its position. */
void _draw_scrollbar(const N_GUI_WIDGET *wd, const N_GUI_STYLE *style, float ox, float oy);

/* Whether a scrolling window's content needs each bar, from its content
 * size, its width W, content height Hc and bar thickness S (each bar's
 * presence shortens the other's room). Drawing and event processing share
 * it so the bars hit are the bars drawn. */
void _window_content_bars(const N_GUI_WINDOW *win, float W, float Hc, float S, bool *vbar, bool *hbar);
/* Whether the canvas needs its vertical and horizontal scrollbars for a
 * W x H area holding windows up to bw x bh, bars S thick. */
void _global_scroll_needs(float W, float H, float bw, float bh, float S, bool *vneed, bool *hneed);

/* One open window: title bar, body, border, clipped widgets, content bars,
 * grip; only the title bar and its border while minimised. Clamps and
 * stores the window's scroll offsets. */
void _draw_window(N_GUI_CTX *ctx, N_GUI_WINDOW *win, ALLEGRO_FONT *default_font, const N_GUI_STYLE *style);
/* One widget of its window at origin (ox, oy) with font (never NULL unless
 * the context has none); hint is the labels' wrap-width hint. */
void _draw_widget(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float ox, float oy,
                  float hint);
/* The open combo list, drop-menu panel and suggestion list, on top. */
void _draw_popups(N_GUI_CTX *ctx);
/* The armed tooltip near the pointer, in display pixels. */
void _draw_tooltip(N_GUI_CTX *ctx);
/* Where the tooltip box of `text` goes within the bounds (bx, by, bw, bh)
 * for a pointer at (mx, my): its rectangle, the wrap width and line count. */
void _tooltip_box(const ALLEGRO_FONT *font, const char *text, float max_w, float bx, float by, float bw, float bh,
                  float mx, float my, float *x, float *y, float *w, float *h, float *wrap_w, int *lines);

/* One hex-view row as drawn: "%08lX  ", "%02X " per byte ("   " past the
 * end), then " |...|" around the printable bytes. */
void _hexview_row_text(const N_GUI_HEXVIEW_DATA *hv, int row, char *out, size_t out_size);

/* A stretch of one colour on a syntax-view line: the font, the pen, the
 * baseline, the visible span, and whether the pen has passed its end. */
typedef struct SYNTAX_RUN {
    const ALLEGRO_FONT *font;
    float cx, y;
    float x_min, x_max;
    int done;
} SYNTAX_RUN;
/* Draws len bytes in one colour at the pen, in pieces of at most 511 bytes
 * that never split a character; only pieces within the visible span are
 * drawn; the pen advances, and the run is done once past x_max. */
void _syntax_run(SYNTAX_RUN *run, const char *text, size_t len, ALLEGRO_COLOR color);
/* Width of the first n bytes of a line measured in the same pieces; with a
 * limit above 0 it stops adding once past the limit. */
float _syntax_prefix_w_lim(const ALLEGRO_FONT *font, const char *line, size_t n, float limit);
/* One line (no line feed) coloured by mode from the theme, each coloured
 * stretch handed to _syntax_run. Nothing carries over between lines. */
void _syntax_colour_line(SYNTAX_RUN *run, const N_GUI_THEME *theme, int mode, const char *line, size_t len,
                         int line_index, int headers_end);
/* Where the pieces of syntax runs go instead of the font: each piece's
 * bytes, colour and pen position. NULL restores drawing. */
typedef void (*N_GUI_SYNTAX_PIECE_FN)(const char *bytes, size_t len, ALLEGRO_COLOR color, float x, float y,
                                      void *user);
void n_gui_set_syntax_recorder(N_GUI_SYNTAX_PIECE_FN fn, void *user);
void _draw_syntaxview(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y);

/* Renderers of their own files: text areas, labels (hint: the window's
 * wrap width for labels, 0 for none), and list box, data grid and
 * markdown view. */
void _draw_textarea(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y);
void _draw_label(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y, float hint);
void _draw_list_widget(N_GUI_WIDGET *wd, ALLEGRO_FONT *font, const N_GUI_STYLE *style, float x, float y);
/* The top of a pop-up panel of height panel_h for a box (box_y, box_h):
 * below when there is no display height or it fits there (above instead
 * when preferred and it fits above); otherwise above when preferred or it
 * fits above, else on the side with more room, below on a tie. */
float _dropdown_panel_y(float display_h, float box_y, float box_h, float panel_h, int prefer_up);
/* A list box's or data grid's row layout as drawn: row height, widest
 * content, visible rows, which bars show, the width left for rows and the
 * height of the row area (below the header for a grid). Event processing
 * hits the same rows. */
typedef struct _N_GUI_LIST_METRICS {
    float row_h, content_w, view_w, body_h;
    int visible;
    bool vbar, hbar;
} _N_GUI_LIST_METRICS;
_N_GUI_LIST_METRICS _listbox_hmetrics(const N_GUI_WIDGET *wd, const ALLEGRO_FONT *font, const N_GUI_STYLE *style);
_N_GUI_LIST_METRICS _datagrid_hmetrics(const N_GUI_WIDGET *wd, const ALLEGRO_FONT *font, const N_GUI_STYLE *style);
/* The open list of a combo box or drop menu (which must have its data
 * record) on the canvas as drawn: its rectangle, row height, and the rows
 * it shows at most (the return value, at least 1). */
int _popup_panel_rect(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float *x, float *y, float *w, float *h, float *row_h);
/* The suggestion panel of a text area: at most 8 rows as wide as the entry,
 * below it unless it fits only above or the room above is larger. */
void _suggest_panel_rect(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, float *x, float *y, float *w, float *h);

#endif
