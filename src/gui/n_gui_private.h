/* The GUI toolkit's inner steps, shared by its source files (context,
 * windows, widgets, text, canvas, and the widget, drawing and input code built
 * on them) and by its tests: lookups, the widget creation protocol, the text
 * measurement cache and layout walks, and the seams tests replace (clock,
 * allocation, font metrics, DPI sizes). Not part of the public API. */
#ifndef VASKORO_GUI_PRIVATE_H
#define VASKORO_GUI_PRIVATE_H

#include <stdint.h>

#include <array>
#include <string>

#include "vaskoro/n_gui.h"
#include "vaskoro/n_utf8.h"

/* ---- seams ---- */

/* The toolkit's one clock (seconds): al_get_time unless a test sets another.
 * NULL restores it. Caret blinks, tooltips, redraw deadlines read it. */
typedef double (*N_GUI_CLOCK_FN)(void);
void n_gui_set_clock(N_GUI_CLOCK_FN fn);
double _n_gui_now(void);

/* Zeroed allocation of the toolkit's records: calloc unless a test makes it
 * fail. NULL restores calloc. */
typedef void *(*N_GUI_CALLOC_FN)(size_t count, size_t size);
void n_gui_set_calloc(N_GUI_CALLOC_FN fn);
void *_n_gui_calloc(size_t count, size_t size);

/* GUI_MALLOC(ptr, TYPE, count): Malloc through the allocation seam, with the
 * library's allocation line on failure. */
#define GUI_MALLOC(__ptr, __struct, __size) _n_malloc_with(_n_gui_calloc, __ptr, __struct, __size)

/* The font metrics the measurement cache sits in front of: Allegro's unless
 * a test counts calls. NULL restores Allegro's. Empties the cache. */
typedef int (*N_GUI_TEXT_WIDTH_FN)(const ALLEGRO_FONT *font, const char *text);
typedef void (*N_GUI_TEXT_BOX_FN)(const ALLEGRO_FONT *font, const char *text, int *x, int *y,
                                  int *w, int *h);
void n_gui_set_text_metrics(N_GUI_TEXT_WIDTH_FN width_fn, N_GUI_TEXT_BOX_FN box_fn);

/* The two sizes DPI detection compares: the display's logical size and its
 * back buffer's pixel size. FALSE when there is no back buffer. Allegro's
 * unless a test injects sizes; NULL restores it. */
typedef int (*N_GUI_DPI_SIZES_FN)(ALLEGRO_DISPLAY *display, int *logical_w, int *logical_h,
                                  int *pixel_w, int *pixel_h);
void n_gui_set_dpi_sizes(N_GUI_DPI_SIZES_FN fn);

/* ---- windows ---- */

/* The window list's destroy callback: the widget list (and through it every
 * widget), then the record; caller bitmaps and fonts stay. */
void _destroy_window(void *win);

/* The context's fields that name one widget (focus, pressed, double click,
 * tooltip, open pop-ups, bar drag, selections); -1 in each means none. */
inline std::array<int *, 10> _ctx_widget_refs(N_GUI_CTX *ctx) {
    return {&ctx->focused_widget_id, &ctx->click_widget_id,       &ctx->double_clicked_widget_id,
            &ctx->tooltip_widget_id, &ctx->open_combobox_id,      &ctx->scrollbar_drag_widget_id,
            &ctx->open_dropmenu_id,  &ctx->open_suggest_id,       &ctx->selected_label_id,
            &ctx->selected_syntaxview_id};
}
N_GUI_WINDOW *_find_window(N_GUI_CTX *ctx, int window_id);
/* The window holding the widget (open or not), or NULL. */
N_GUI_WINDOW *_window_of_widget(N_GUI_CTX *ctx, int widget_id);
/* The title-bar height that counts in computations: 0 without a title bar. */
float _titlebar_height(const N_GUI_WINDOW *win);
/* Re-sorts the window list by band (stable); logged and unchanged when the
 * sort array cannot be allocated. */
void _sort_windows_by_zorder(N_GUI_CTX *ctx);
/* Captures the window's normalised rectangle against the reference display
 * size (and, for policy 2, its widgets'); nothing without a reference. */
void _capture_window_norm(N_GUI_CTX *ctx, N_GUI_WINDOW *win);
/* The widget's rectangle over its window's size, when that size is positive. */
void _widget_capture_norm(N_GUI_WIDGET *wd, const N_GUI_WINDOW *win);
/* content_w / content_h from the visible widgets (labels in scrolling
 * windows count their text width). */
void _window_recompute_content(N_GUI_CTX *ctx, N_GUI_WINDOW *win);
/* The topmost open window holding the canvas point (minimised windows count
 * their title bar only), or NULL. */
N_GUI_WINDOW *_window_at(N_GUI_CTX *ctx, float cx, float cy);

/* ---- widgets ---- */

/* The widget of `type` under id, or NULL. */
N_GUI_WIDGET *_get_widget_typed(N_GUI_CTX *ctx, int widget_id, int type);
/* A zeroed, unregistered widget taking the next id; NULL for a NULL ctx or
 * no memory. */
N_GUI_WIDGET *_new_widget(N_GUI_CTX *ctx, int type, float x, float y, float w, float h);
/* The widget list's destroy callback: tooltip, the type's owned buffers,
 * the data record, the record. */
void _destroy_widget(void *widget);
/* The creation protocol every creator follows: finds the window, takes an id,
 * allocates a zeroed data record of data_size bytes, appends, normalises and
 * registers the widget, marks the context dirty. The widget, or NULL (-1 for
 * the creator) with nothing registered; a failed data allocation still uses
 * the id up. The caller fills the data record afterwards. */
N_GUI_WIDGET *_n_gui_add_widget(N_GUI_CTX *ctx, int window_id, int type, float x, float y,
                                float w, float h, size_t data_size,
                                const char *record_name = nullptr);
/* The creation protocol for data record RECORD, whose name the allocation
 * failure line gives (without a name it counts bytes of unsigned char). */
#define GUI_ADD_WIDGET(__ctx, __win, __type, __record, __x, __y, __w, __h) \
    _n_gui_add_widget((__ctx), (__win), (__type), (__x), (__y), (__w), (__h), sizeof(__record), #__record)
/* The widget of `type` under id together with its data record, or NULL. */
template <typename T>
T *_widget_data(N_GUI_CTX *ctx, int widget_id, int type) {
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, type);
    return wd ? static_cast<T *>(wd->data) : nullptr;
}

/* ---- UTF-8 ---- */

/* _utf8_char_len, _utf8_char_ok and _utf8_sanitize are the core library's
 * (vaskoro/n_utf8.h), shared with every other library that hands text to a
 * font. */

/* ---- measurement cache ---- */

#define N_GUI_MEAS_SLOTS 1024
#define N_GUI_MEAS_KEY 32 /* texts shorter than this are cached */

typedef struct N_GUI_MEAS_ENTRY {
    const ALLEGRO_FONT *font;
    int line_h;
    uint32_t hash;
    uint16_t len;
    char key[N_GUI_MEAS_KEY];
    float adv_w;
    int dx, dy, dw, dh;
    uint8_t have_adv;
    uint8_t have_dims;
} N_GUI_MEAS_ENTRY;

/* The slot of a text shorter than N_GUI_MEAS_KEY bytes, claimed (flags
 * cleared) when it holds another key. */
N_GUI_MEAS_ENTRY *_ngui_meas_slot(const ALLEGRO_FONT *font, const char *text, size_t len);
/* Advance width; 0 for a NULL font or a NULL or empty text. */
float _text_w(const ALLEGRO_FONT *font, const char *text);
/* Width of the first len bytes of text (a prefix), through the cache. */
float _text_w_n(const ALLEGRO_FONT *font, const char *text, size_t len);
/* Bounding box, each output optional; all 0 for NULL or empty text. */
void _text_dims(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h);

/* ---- truncation ---- */

#define N_GUI_TEXT_BUF 4096

/* What _draw_text_truncated draws: the text, or the longest prefix of whole
 * characters that fits max_w with "...", into out (N_GUI_TEXT_BUF bytes). */
void _truncate_text(const ALLEGRO_FONT *font, const char *text, float max_w, char *out);
void _draw_text_truncated(const ALLEGRO_FONT *font, const char *text, ALLEGRO_COLOR color, float x,
                          float y, float max_w);
/* "..." + the longest tail of whole characters that fits. */
void _shorten_start(const ALLEGRO_FONT *font, const char *text, char *out, size_t out_size,
                    float max_w);
/* What the drawing is at, for the shorten hook: the window and widget ids
 * (-1 for none) a shortened text is reported with. */
void _ngui_drawing(int window_id, int widget_id);
/* Draws a label line too wide for its room by the label's truncate mode. */
void _draw_label_overflow(const ALLEGRO_FONT *font, int truncate, const char *text,
                          ALLEGRO_COLOR color, float x, float y, float max_w);

/* ---- words and wrapping of labels ---- */

#define N_GUI_MAX_WORDS 256
#define N_GUI_MAX_LINES 256
#define N_GUI_MAX_WRAP_ITEMS 769

typedef struct N_GUI_WORDS {
    int start[N_GUI_MAX_WORDS];  /* byte offset */
    int len[N_GUI_MAX_WORDS];    /* bytes */
    float width[N_GUI_MAX_WORDS];
    int breaks[N_GUI_MAX_WORDS + 1]; /* line feeds before word i; [count] after the last */
    int count;
} N_GUI_WORDS;

typedef struct N_GUI_LINES {
    int first[N_GUI_MAX_LINES + 1]; /* first word of each line (count when it has none) */
    unsigned char para_end[N_GUI_MAX_LINES];
    int count;
} N_GUI_LINES;

/* Splits at spaces, tabs, CR and LF into at most 256 words. The count. */
int _split_words(const char *text, const ALLEGRO_FONT *font, N_GUI_WORDS *words);
/* Greedy lines of the words (space items between words, forced breaks for
 * line feeds) no wider than max_w; at most 256 stored. The line count. */
int _wrap_words(const float *widths, const int *breaks, int count, float space_w, float max_w,
                N_GUI_LINES *lines);
/* Words [*first, *end) of line i of a wrap. */
void _wrap_line_words(const N_GUI_LINES *lines, int word_count, int i, int *first, int *end);
/* Gap between the words of line i of a justified label. */
float _justified_gap(const N_GUI_WORDS *words, const N_GUI_LINES *lines, int i, float space_w,
                     float max_w);
/* Height of a wrapped label text. */
float _label_content_height(const char *text, const ALLEGRO_FONT *font, float max_w);
float _label_effective_w(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float widget_w,
                         float hint, float widget_x, float padding);
float _label_text_origin_x(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float left_x,
                           float widget_w, float hint, float widget_x, float padding);
/* Where one line of tw pixels (ink offset dx) starts in a room of width e. */
float _label_line_origin_x(int align, float left_x, float e, float tw, int dx, float padding);
/* Line n of text (split at LF, trailing CR dropped, at most 4095 bytes) into
 * out; its byte offset, or -1 when the text has fewer lines. */
int _label_line_at(const char *text, int n, char *out);
/* The character boundary of a single-line label nearest x (from the text's
 * left edge); 0 left of the text, -1 for an empty label. */
int _label_char_at_x(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float x);
/* The same for a label with line breaks laid out in area (ax, ay, aw, ah). */
int _label_lines_char_at(const N_GUI_LABEL_DATA *lb, const ALLEGRO_FONT *font, float ax, float ay,
                         float aw, float ah, float padding, float px, float py);
/* Byte offset under (px, py) in a justified label whose text starts at
 * (ox, oy), scrolled by scroll_y. */
int _justified_char_at_pos(const char *text, const ALLEGRO_FONT *font, float max_w, float ox,
                           float oy, float scroll_y, float px, float py);
/* The boundary of text[0, len) whose prefix width is nearest x; ties keep
 * the earlier one; 0 for x <= 0. */
int _nearest_boundary(const ALLEGRO_FONT *font, const char *text, size_t len, float x);

/* ---- text areas ---- */

typedef struct _N_GUI_TA_STEP {
    int clen;    /* bytes of the character (1 for a line feed) */
    float cw;    /* its width */
    int newline; /* it is "\n" */
    int wrapped; /* it starts a new visual line */
    char ch[5];
} _N_GUI_TA_STEP;

_N_GUI_TA_STEP _textarea_step(const char *text, size_t len, size_t off, const ALLEGRO_FONT *font,
                              float cur_x, float wrap_limit, float line_start_x);
/* Laid-out height for a text width of `width` - 2 * padding; 0 when empty. */
float _textarea_content_height(const N_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                               float width, float padding);
size_t _textarea_pos_from_mouse(const N_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float px,
                                float py, float ax, float ay, float aw, float ah, float padding,
                                float scrollbar_size);

/* ---- syntax views ---- */

void _syntaxview_ensure_width(N_GUI_SYNTAXVIEW_DATA *sv, const ALLEGRO_FONT *font,
                              const N_GUI_STYLE *style);
void _syntaxview_hmetrics(const N_GUI_WIDGET *wd, N_GUI_SYNTAXVIEW_DATA *sv,
                          const ALLEGRO_FONT *font, const N_GUI_STYLE *style, float *content_w,
                          float *pane_w, int *show_hbar, int *visible_lines);
size_t _syntaxview_offset_from_mouse(N_GUI_SYNTAXVIEW_DATA *sv, const ALLEGRO_FONT *font, float px,
                                     float py, float ax, float ay, float padding);

/* ---- widget families ---- */

/* The font a widget measures with: its own, else the context's default. */
ALLEGRO_FONT *_widget_font(const N_GUI_CTX *ctx, const N_GUI_WIDGET *wd);
/* Makes room for one more list row: capacity 8, then doubling, items copied.
 * 0 (logged, array untouched) when the new array cannot be allocated. */
int _items_grow(N_GUI_LISTITEM **items, size_t *nb_items, size_t *capacity);
/* A slider value snapped to its step and clamped to its range. */
double _slider_snap(const N_GUI_SLIDER_DATA *sd, double value);
/* The value text of `value` as a slider shows it, into out (32 bytes). */
void _slider_value_text(const N_GUI_SLIDER_DATA *sd, double value, char *out, size_t out_size);
/* Rebuilds a text entry's suggestion list for the word under the caret when
 * its prefix changed (always when `force`); run after each edit. */
void _suggest_refresh(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int force);
/* Width of a combo box's open list whose left edge is at list_x. */
float _combobox_list_width(N_GUI_CTX *ctx, const N_GUI_WIDGET *wd, float list_x);
/* Drops the selection of the syntax view that holds the context's one. */
void _clear_syntaxview_selection(N_GUI_CTX *ctx);
/* Hands a pointer event to a custom widget's handler: its result, 0 when it
 * has none. Types and fields as N_GUI_MOUSE_EVENT. */
int _custom_mouse(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int type, int button, float x, float y, int dz);
/* The one clipboard route of the toolkit's copies: 1 when the text went to
 * a clipboard, 0 when none is there. */
int _ngui_clip_set(N_GUI_CTX *ctx, const char *text);

/* ---- detached windows ---- */

/* The platform call that sets or clears a display flag (maximised):
 * al_set_display_flag unless a test makes the window manager refuse. NULL
 * restores it. */
typedef bool (*N_GUI_DISPLAY_FLAG_FN)(ALLEGRO_DISPLAY *display, int flag, bool onoff);
void n_gui_set_display_flag_fn(N_GUI_DISPLAY_FLAG_FN fn);
/* Gives a window's native display back: its position and size are
 * remembered, it leaves the event queue and the context's display fields,
 * and the main display becomes the drawing target again. */
void _native_release(N_GUI_CTX *ctx, N_GUI_WINDOW *win);
void _native_release_all(N_GUI_CTX *ctx);
/* Sizes a frameless (0x4) native display to the minimised or full height. */
void _native_apply_minimised(N_GUI_CTX *ctx, N_GUI_WINDOW *win);
/* Maximise toggle of a frameless (0x4) native window through the platform,
 * with the monitor-sized fallback; 0 for any other window (untouched). */
int _native_maximize(N_GUI_CTX *ctx, N_GUI_WINDOW *win);
/* Close, resize, halt and resume events of a detached window's display:
 * 1 when the event was one of those for one of them, else 0. */
int _native_display_event(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev);
/* Title-bar drag of a frameless native window: anchors the desktop pointer
 * and the display position, moves the display by the pointer's travel, and
 * records where it ended. Nothing for other windows. */
void _native_drag_begin(N_GUI_WINDOW *win);
void _native_drag_move(N_GUI_WINDOW *win);
void _native_drag_end(N_GUI_WINDOW *win);

#endif
