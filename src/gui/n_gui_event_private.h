/* The steps of event processing that its files share: the pointer half
 * (n_gui_event.cpp), the per-widget-type handlers it dispatches to
 * (n_gui_event_widgets.cpp), the keyboard half (n_gui_keyboard.cpp) and text
 * editing (n_gui_textedit.cpp). A composite widget that needs pointer or key
 * input adds its case to the per-type dispatchers below. Not public API. */
#ifndef VASKORO_GUI_EVENT_PRIVATE_H
#define VASKORO_GUI_EVENT_PRIVATE_H

#include "n_gui_private.h"

/* Line height of a font, 16 without one (lists and views measure rows so). */
float _ngui_line_h(const ALLEGRO_FONT *font);
/* A window's content origin on its canvas: below the title bar, less the
 * content scroll. Widget rectangles are relative to it. */
void _window_content_origin(const N_GUI_WINDOW *win, float *ox, float *oy);
/* The slider's step for keys and the wheel: key_step, else step, else a
 * twentieth of the range, else 1. */
double _slider_key_step(const N_GUI_SLIDER_DATA *sd);
/* Stores a slider value (snapped to the step when there is one, clamped) and
 * reports a change through on_change. */
void _slider_apply(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, double v);
/* Moves an open list's highlight by delta rows (from the selected index for
 * a combo box, from none for a drop menu) and keeps it within the shown
 * rows. */
void _list_panel_highlight_step(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int delta);

/* ---- per-type dispatch (n_gui_event_widgets.cpp) ---- */

/* A left press (button 1) or right press (2) on a widget the pointer hit,
 * (px, py) on the canvas, (ox, oy) its window's content origin. 1 when the
 * press started a text selection (a frameless window then does not drag). */
int _event_widget_press(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, int button, float px, float py,
                        float ox, float oy);
/* Motion with the left button held on a widget that has the pressed bit. */
void _event_widget_follow(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, float px, float py, float ox,
                          float oy);
/* A drag of the widget's own scrollbar, divider, column edge or panel bar
 * (scrollbar_drag_widget_id) to the pointer. */
void _event_widget_bar_drag(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, float px, float py, float ox,
                            float oy);
/* Wheel notches dz over a widget: 1 when the widget used them. */
int _event_widget_wheel(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, int dz, float px, float py,
                        float ox, float oy);
/* Pointer motion without a button over a widget: row hover, bar hover,
 * custom move events. */
void _event_widget_hover(N_GUI_CTX *ctx, N_GUI_WINDOW *win, N_GUI_WIDGET *wd, float px, float py, float ox,
                         float oy);
/* Whether the pointer on the canvas is on a split pane's divider band. */
bool _splitpane_on_divider(const N_GUI_WIDGET *wd, float px, float py, float ox, float oy);
/* The data-grid column whose right edge is within 4 pixels of the pointer
 * in the header row, or -1; *col_hit gets the column under it (-1 none). */
int _datagrid_header_hit(N_GUI_CTX *ctx, const N_GUI_WIDGET *wd, float px, float py, float ox, float oy,
                         int *col_hit);
/* The scroll position that puts a thumb's centre at the pointer on a track
 * (track start and length along the bar) for viewport and content sizes. */
float _scrollbar_calc_scroll(float viewport, float content, float pointer, float track_start, float track_len,
                             float thumb_min);

/* ---- keyboard (n_gui_keyboard.cpp, n_gui_keys.cpp, n_gui_suggest.cpp) ---- */

/* A modifier key went down (1) or up (0): its side's held bit follows. */
void _ngui_modifier_key(N_GUI_CTX *ctx, int keycode, int down);
/* The held bits follow the modifier flags a key-char event carries. */
void _ngui_modifier_resync(N_GUI_CTX *ctx, unsigned mods);
/* The word a suggestion completes: back from the caret to just after the
 * nearest separator (then past blanks), forward to the next separator or
 * the end; without separators the whole text less its leading blanks. */
void _suggest_word(const N_GUI_TEXTAREA_DATA *td, size_t *start, size_t *end);

/* Key down, key char and key up: held modifiers, pop-up keys, focus ring,
 * focused widget keys, copies and button bindings. 1 when used. */
int _event_key(N_GUI_CTX *ctx, const ALLEGRO_EVENT *ev);
/* Closes a text entry's suggestion list. */
void _suggest_close(N_GUI_CTX *ctx, N_GUI_WIDGET *wd);
/* Replaces the word under the caret with the highlighted suggestion. */
void _suggest_accept(N_GUI_CTX *ctx, N_GUI_WIDGET *wd);

/* ---- text editing (n_gui_textedit.cpp) ---- */

/* The editing keys of a focused text entry; non-zero when used. */
int _textarea_handle_key(N_GUI_WIDGET *wd, const ALLEGRO_EVENT *ev, ALLEGRO_FONT *font, float padding,
                         float scrollbar_size, N_GUI_CTX *ctx);
/* Pastes CLIPBOARD (0) or PRIMARY (1) into a text entry: filtered, refused
 * whole when it would not fit. */
void _textarea_paste_clip(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, int which);
/* Inserts already filtered bytes at the caret over the selection; 1 when
 * the text changed (on_change has run). */
int _textarea_insert(N_GUI_CTX *ctx, N_GUI_WIDGET *wd, const char *bytes, size_t n);

/* ---- clipboard routes (n_gui_clipboard.cpp) ---- */

/* A clipboard in place of the X11 service and the display's, for tests and
 * fuzzing: get returns a malloc'd text or NULL, set returns 1 when it took
 * the text. NULL, NULL restores the real routes. */
typedef char *(*N_GUI_CLIP_GET_FN)(int which);
typedef int (*N_GUI_CLIP_SET_FN)(int which, const char *text);
void n_gui_set_clip_routes(N_GUI_CLIP_GET_FN get_fn, N_GUI_CLIP_SET_FN set_fn);

/* A new text (caller frees) of CLIPBOARD (0) or PRIMARY (1): the X11
 * clipboard when it is there, else the display's for CLIPBOARD only. */
char *_ngui_clip_get(N_GUI_CTX *ctx, int which);
/* Writes CLIPBOARD or PRIMARY by the same routes; 1 when it went somewhere. */
int _ngui_clip_set_sel(N_GUI_CTX *ctx, int which, const char *text);
/* Offers the current selection (syntax view, label, focused markdown view,
 * focused text entry; the first non-empty) as PRIMARY. */
void _ngui_publish_primary_selection(N_GUI_CTX *ctx);

#endif
