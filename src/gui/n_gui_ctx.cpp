/* The GUI context: creation and destruction, the built-in themes and style,
 * the default font, the cursor request, and the toolkit's seams (clock,
 * allocation) with the one UTF-8 cut every fixed-size text goes through. */
#include <initializer_list>

#include "n_gui_private.h"

namespace {

/* Buckets of the widget-id index. */
constexpr size_t WIDGET_INDEX_BUCKETS = 256;
/* Ids that mean "none" and the far-away point of "no click yet". */
constexpr int NO_ID = -1;
constexpr int NO_POINT = -10000;
/* Extra room a label counts right of its text in a scrolling window. */
constexpr float LABEL_CONTENT_PAD = 8.0f;
/* Alphas of the colours derived from a new default theme. */
constexpr float TRACK_ALPHA = 0.78f;
constexpr float THUMB_ALPHA = 0.86f;
constexpr float THUMB_BORDER_ALPHA = 0.5f;
constexpr float TB_TEXT_ALPHA = 0.8f;

// Both hooks are shared by the whole process, not held per context; null means the built-in
// function.
N_GUI_CLOCK_FN g_clock = nullptr;
N_GUI_CALLOC_FN g_calloc = nullptr;

/* Byte colours without Allegro's lookup table, which exists only after
 * al_init: the built-in themes must be right before that too. */
ALLEGRO_COLOR rgba(int r, int g, int b, int a) {
    // Alpha is kept straight, not multiplied into the colour: (255, 255, 255, 40) becomes (1, 1,
    // 1, 0.157).
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// Replaces the alpha rather than scaling it. The colour arrives by value, so the caller's theme
// stays as it was.
ALLEGRO_COLOR with_alpha(ALLEGRO_COLOR c, float a) {
    c.a = a;
    return c;
}

}  // namespace

/* ---- seams ---- */

void n_gui_set_clock(N_GUI_CLOCK_FN fn) { g_clock = fn; }

// Times are compared between calls, as in the colour wheel's double click, so a clock swapped in
// between two presses makes their difference meaningless. That wheel also takes a time of 0 as "no
// press", so a test clock should start above 0.
double _n_gui_now(void) { return g_clock ? g_clock() : al_get_time(); }

void n_gui_set_calloc(N_GUI_CALLOC_FN fn) { g_calloc = fn; }

// A null from the replacement goes back to the caller as it is, with no second try through calloc,
// which lets a hook simulate running out of memory.
void *_n_gui_calloc(size_t count, size_t size) {
    return g_calloc ? g_calloc(count, size) : calloc(count, size);
}

/* ---- UTF-8 ---- */

size_t n_gui_utf8_copy(char *dst, size_t dst_size, const char *src) {
    // With a size of 0 there is no room even for the terminator, so dst isn't touched; a null src
    // below still leaves a valid empty string.
    if (!dst || dst_size == 0) return 0;
    if (!src) {
        dst[0] = '\0';
        return 0;
    }
    /* Whole characters only: a cut inside one would store invalid UTF-8. */
    size_t kept = _utf8_whole_prefix(src, strlen(src), dst_size - 1);
    // With a dst_size of 5 there is room for 4 bytes: two letters followed by a three-byte
    // character keep just the letters, and 2 is returned. The regions must not overlap, as memcpy
    // requires.
    memcpy(dst, src, kept);
    dst[kept] = '\0';
    return kept;
}

/* ---- themes and style ---- */

N_GUI_THEME n_gui_make_theme(ALLEGRO_COLOR bg, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                             ALLEGRO_COLOR border, ALLEGRO_COLOR border_hover,
                             ALLEGRO_COLOR border_active, ALLEGRO_COLOR text,
                             ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                             float border_thickness, float corner_rx, float corner_ry) {
    // The struct starts out unset, so a field added to N_GUI_THEME needs a value here too, or
    // themes would carry garbage.
    N_GUI_THEME t;
    t.bg_normal = bg;
    t.bg_hover = bg_hover;
    t.bg_active = bg_active;
    t.border_normal = border;
    t.border_hover = border_hover;
    t.border_active = border_active;
    t.text_normal = text;
    t.text_hover = text_hover;
    t.text_active = text_active;
    t.border_thickness = border_thickness;
    t.corner_rx = corner_rx;
    t.corner_ry = corner_ry;
    // The selection colour isn't a parameter; a theme that needs another overwrites it afterwards,
    // as n_gui_default_tb_btn_theme does.
    t.selection_color = rgba(50, 100, 200, 120);
    return t;
}

N_GUI_THEME n_gui_default_theme(void) {
    return n_gui_make_theme(rgba(50, 50, 60, 230), rgba(70, 70, 85, 240), rgba(90, 90, 110, 250),
                            rgba(120, 120, 140, 255), rgba(160, 160, 180, 255),
                            rgba(200, 200, 220, 255), rgba(220, 220, 220, 255),
                            rgba(255, 255, 255, 255), rgba(255, 255, 255, 255), 1, 4, 4);
}

// Title-bar buttons have no background or border at rest; hovering and pressing lay a white veil
// of rising alpha over the bar, 40 and then 80 out of 255.
N_GUI_THEME n_gui_default_tb_btn_theme(void) {
    N_GUI_THEME t = n_gui_make_theme(rgba(0, 0, 0, 0), rgba(255, 255, 255, 40),
                                     rgba(255, 255, 255, 80), rgba(0, 0, 0, 0), rgba(0, 0, 0, 0),
                                     rgba(0, 0, 0, 0), rgba(200, 200, 200, 255),
                                     rgba(255, 255, 255, 255), rgba(255, 255, 255, 255), 0, 2, 2);
    t.selection_color = rgba(0, 0, 0, 0);
    return t;
}

// Starts from the ordinary button theme and swaps two backgrounds for red, so changes to that
// theme carry over to the close button.
N_GUI_THEME n_gui_default_tb_close_theme(void) {
    N_GUI_THEME t = n_gui_default_tb_btn_theme();
    t.bg_hover = rgba(232, 17, 35, 220);
    t.bg_active = rgba(200, 10, 25, 255);
    return t;
}

N_GUI_STYLE n_gui_default_style(void) {
    // Also starts unset: a new style field must be given a value before the return. Sizes are
    // plain numbers here, with no context scale applied.
    N_GUI_STYLE s;
    s.titlebar_h = 28;
    s.min_win_w = 120;
    s.min_win_h = 60;
    s.title_padding = 8;
    s.title_max_w_reserve = 16;
    s.tb_btn_size = 0;
    s.tb_btn_spacing = 2;
    s.tb_btn_right_margin = 4;
    s.tb_btn_glyph_thickness = 1.5f;
    s.scrollbar_size = 12;
    s.scrollbar_thumb_min = 16;
    s.scrollbar_thumb_padding = 2;
    s.scrollbar_thumb_corner_r = 3;
    // The scrollbar colours here hold until n_gui_set_default_theme derives the track, thumb and
    // thumb border colours from its theme. The grip, tooltip and link colours aren't touched
    // there.
    s.scrollbar_track_color = rgba(40, 40, 50, 200);
    s.scrollbar_thumb_color = rgba(120, 120, 140, 220);
    s.global_scrollbar_size = 14;
    s.global_scrollbar_thumb_min = 20;
    s.global_scrollbar_thumb_padding = 2;
    s.global_scrollbar_thumb_corner_r = 4;
    s.global_scrollbar_border_thickness = 1;
    s.global_scrollbar_track_color = rgba(30, 30, 40, 200);
    s.global_scrollbar_thumb_color = rgba(100, 100, 120, 220);
    s.global_scrollbar_thumb_border_color = rgba(140, 140, 160, 255);
    s.grip_size = 12;
    s.grip_line_thickness = 1;
    s.grip_color = rgba(160, 160, 180, 200);
    s.slider_track_size = 6;
    s.slider_track_corner_r = 3;
    s.slider_track_border_thickness = 1;
    s.slider_handle_min_r = 4;
    s.slider_handle_edge_offset = 2;
    s.slider_handle_border_thickness = 1.5f;
    s.slider_value_label_offset = 8;
    s.tooltip_delay = 0.6f;
    s.tooltip_bg = rgba(28, 30, 36, 240);
    s.tooltip_border = rgba(110, 115, 130, 255);
    s.tooltip_fg = rgba(225, 225, 230, 255);
    s.tooltip_max_w = 480;
    s.textarea_padding = 4;
    s.textarea_cursor_width = 2;
    s.textarea_cursor_blink_period = 1;
    s.checkbox_max_size = 20;
    s.checkbox_mark_margin = 4;
    s.checkbox_mark_thickness = 2;
    s.checkbox_label_gap = 10;
    s.checkbox_label_offset = 6;
    s.radio_circle_min_r = 4;
    s.radio_circle_border_thickness = 1.5f;
    s.radio_inner_offset = 3;
    s.radio_label_gap = 6;
    s.listbox_default_item_height = 20;
    s.radiolist_default_item_height = 22;
    s.combobox_max_visible = 6;
    s.dropmenu_max_visible = 12;
    s.item_text_padding = 6;
    s.item_selection_inset = 1;
    s.item_height_pad = 4;
    s.dropdown_arrow_reserve = 16;
    s.dropdown_arrow_thickness = 1.5f;
    s.dropdown_arrow_half_h = 3;
    s.dropdown_arrow_half_w = 5;
    s.dropdown_border_thickness = 1;
    s.shape_mode = -1;
    s.label_padding = 4;
    s.link_underline_thickness = 1;
    s.link_color_normal = rgba(80, 140, 220, 255);
    s.link_color_hover = rgba(120, 180, 255, 255);
    s.scroll_step = 20;
    s.global_scroll_step = 30;
    s.combobox_max_dropdown_width = 0;
    return s;
}

// Stores the theme and carries its colours into the parts that have no theme of their own.
// Existing widgets aren't visited, so the themes they hold stay as they are.
void n_gui_set_default_theme(N_GUI_CTX *ctx, N_GUI_THEME theme) {
    __n_assert(ctx, return);
    ctx->default_theme = theme;
    // A reference, so the assignments below change the context's own style; custom scrollbar
    // colours set earlier are overwritten.
    N_GUI_STYLE &s = ctx->style;
    s.scrollbar_track_color = with_alpha(theme.bg_normal, TRACK_ALPHA);
    s.scrollbar_thumb_color = with_alpha(theme.border_normal, THUMB_ALPHA);
    // The global track takes the active background and the window track the normal one. With the
    // built-in theme that is (90, 90, 110) against (50, 50, 60), so the two stay distinguishable.
    s.global_scrollbar_track_color = with_alpha(theme.bg_active, TRACK_ALPHA);
    s.global_scrollbar_thumb_color = with_alpha(theme.border_normal, THUMB_ALPHA);
    s.global_scrollbar_thumb_border_color = with_alpha(theme.text_normal, THUMB_BORDER_ALPHA);
    // Title-bar buttons take just the text colours. Their backgrounds keep the transparent look,
    // and the close button keeps its red hover under a new theme.
    for (N_GUI_THEME *tb : {&ctx->default_tb_btn_theme, &ctx->default_tb_close_theme}) {
        tb->text_normal = with_alpha(theme.text_normal, TB_TEXT_ALPHA);
        tb->text_hover = theme.text_hover;
        tb->text_active = theme.text_active;
    }
    ctx->dirty = 1;
}

/* ---- context ---- */

N_GUI_CTX *n_gui_new_ctx(ALLEGRO_FONT *font) {
    __n_assert(font, return nullptr);
    N_GUI_CTX *ctx = nullptr;
    GUI_MALLOC(ctx, N_GUI_CTX, 1);
    if (!ctx) return nullptr;
    ctx->windows = new_generic_list(0);
    if (!ctx->windows) {
        n_log(LOG_ERR, "n_gui_new_ctx: failed to allocate window list");
        free(ctx);
        return nullptr;
    }
    ctx->widgets_by_id = new_ht(WIDGET_INDEX_BUCKETS);
    if (!ctx->widgets_by_id) {
        n_log(LOG_ERR, "n_gui_new_ctx: failed to allocate widget hash table");
        // The window list already exists at this point and has to go before the context that holds
        // its pointer.
        list_destroy(&ctx->windows);
        free(ctx);
        return nullptr;
    }
    ctx->default_font = font;
    // Both counters start at 1, so a first id can't be mistaken for NO_ID or for a zeroed field.
    ctx->next_widget_id = 1;
    ctx->next_window_id = 1;
    ctx->default_theme = n_gui_default_theme();
    ctx->default_tb_btn_theme = n_gui_default_tb_btn_theme();
    ctx->default_tb_close_theme = n_gui_default_tb_close_theme();
    // The helper yields pointers to the context's widget-id fields, so one loop marks them as
    // naming no widget.
    for (int *id : _ctx_widget_refs(ctx)) *id = NO_ID;
    ctx->click_x = ctx->click_y = NO_POINT;
    ctx->tooltip_anchor_x = ctx->tooltip_anchor_y = NO_POINT;
    ctx->double_click_time = N_GUI_DOUBLE_CLICK_TIME;
    ctx->double_click_radius = N_GUI_DOUBLE_CLICK_RADIUS;
    // The applied and the wanted shape start out equal, so a first request for the default cursor
    // makes no call to Allegro.
    ctx->cursor_shape = ctx->cursor_want_shape = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    ctx->dpi_scale = 1;
    ctx->gui_scale = 1;
    ctx->style = n_gui_default_style();
    // Starts dirty because nothing has been drawn for this context yet.
    ctx->dirty = 1;
    return ctx;
}

// Takes the address of the caller's pointer so that it can be nulled; a second call with the same
// variable then stops at the check instead of freeing twice. Copies of the pointer held elsewhere
// are left dangling.
void n_gui_destroy_ctx(N_GUI_CTX **ctx) {
    __n_assert(ctx, return);
    __n_assert(*ctx, return);
    N_GUI_CTX *c = *ctx;
    /* The clipboard service is process-wide and outlives any one context:
     * stopping it here would drop the player's copied text with a screen. */
    /* Native displays go before the windows that name them, leaving the
     * event queue and giving the drawing target back to the main display. */
    _native_release_all(c);
    list_destroy(&c->windows);
    destroy_ht(&c->widgets_by_id);
    FreeNoLog(c->pending_layout);
    FreeNoLog(c->pending_widgets);
    // The default font and the display were handed in by the caller and aren't released here.
    free(c);
    *ctx = nullptr;
}

// Takes a void pointer so it can serve as a list's destructor. The widget list goes first, because
// its pointer lives inside the window being freed.
void _destroy_window(void *ptr) {
    N_GUI_WINDOW *win = static_cast<N_GUI_WINDOW *>(ptr);
    if (!win) return;
    if (win->widgets) list_destroy(&win->widgets);
    free(win);
}

// Raises a flag and nothing else, so calling it several times for one change costs nothing.
void n_gui_mark_dirty(N_GUI_CTX *ctx) {
    __n_assert(ctx, return);
    ctx->dirty = 1;
}

// Stores the pointer without taking ownership. With neither this nor an active display,
// n_gui_set_cursor records its request but makes no Allegro call.
void n_gui_set_display(N_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    __n_assert(ctx, return);
    ctx->display = display;
}

/* ---- font ---- */

void _window_recompute_content(N_GUI_CTX *ctx, N_GUI_WINDOW *win) {
    // Starting from 0 means a window with no visible widgets gets an empty content area, and
    // widgets at negative positions can't make it negative.
    float cw = 0, ch = 0;
    list_foreach(node, win->widgets) {
        N_GUI_WIDGET *wd = static_cast<N_GUI_WIDGET *>(node->ptr);
        // Hidden widgets take no room, so the result is out of date once a widget's visibility
        // changes, until this runs again.
        if (!wd->visible) continue;
        float right = wd->x + wd->w;
        // Label text may run past its box, and in a scrolling window the overrun must be
        // reachable. Justified labels are measured by their box alone.
        if ((win->flags & N_GUI_WIN_SCROLLABLE) && wd->type == N_GUI_TYPE_LABEL && wd->data) {
            const N_GUI_LABEL_DATA *lb = static_cast<const N_GUI_LABEL_DATA *>(wd->data);
            if (lb->text[0] && lb->align != N_GUI_ALIGN_JUSTIFIED) {
                const ALLEGRO_FONT *f = wd->font ? wd->font : ctx->default_font;
                // A label at x 10, 50 wide, with text 100 wide: the box ends at 60, the text at 10
                // + 100 + 8 = 118, so the content reaches 118.
                float text_right = _text_w(f, lb->text) + wd->x + LABEL_CONTENT_PAD;
                if (text_right > right) right = text_right;
            }
        }
        if (right > cw) cw = right;
        if (wd->y + wd->h > ch) ch = wd->y + wd->h;
    }
    win->content_w = cw;
    win->content_h = ch;
}

int n_gui_set_default_font(N_GUI_CTX *ctx, ALLEGRO_FONT *font) {
    __n_assert(ctx, return FALSE);
    __n_assert(font, return FALSE);
    ctx->default_font = font;
    /* A reloaded font may sit at the old one's address with the same line
     * height: cached widths would then be the old font's. */
    n_gui_clear_text_cache();
    // Runs after the new font is stored and the cache emptied, since label widths are measured
    // with the default font; the other way round would keep the old font's extents.
    list_foreach(node, ctx->windows) _window_recompute_content(ctx, static_cast<N_GUI_WINDOW *>(node->ptr));
    ctx->dirty = 1;
    return TRUE;
}

// A null font or text gives all zeros instead of an error, so a caller can't tell it from an empty
// measurement.
N_GUI_TEXT_DIMS n_gui_get_text_dims(ALLEGRO_FONT *font, const char *text) {
    N_GUI_TEXT_DIMS d = {0, 0, 0, 0};
    if (!font || !text) return d;
    _text_dims(font, text, &d.x, &d.y, &d.w, &d.h);
    return d;
}

/* ---- cursor ---- */

void n_gui_set_cursor(N_GUI_CTX *ctx, int shape, ALLEGRO_MOUSE_CURSOR *custom) {
    __n_assert(ctx, return);
    // Recorded before the drag test below, so a request made in mid-drag isn't lost.
    ctx->cursor_want_shape = shape;
    ctx->cursor_want_custom = custom;
    /* A drag in progress keeps its cursor; event processing applies the
     * request when the button is released. */
    if (ctx->mouse_b1) return;
    // The display in use comes first and the main one is the fallback.
    ALLEGRO_DISPLAY *d = ctx->active_display ? ctx->active_display : ctx->display;
    if (!custom) {
        // A custom cursor has to be replaced even when the shape matches, because cursor_shape
        // still holds the system shape from before it. Repeating the current system shape makes no
        // call.
        if (d && (ctx->cursor_custom || shape != ctx->cursor_shape))
            al_set_system_mouse_cursor(d, static_cast<ALLEGRO_SYSTEM_MOUSE_CURSOR>(shape));
        ctx->cursor_custom = nullptr;
        ctx->cursor_shape = shape;
    } else if (custom != ctx->cursor_custom) {
        if (d) al_set_mouse_cursor(d, custom);
        // cursor_shape is deliberately not changed here: while cursor_custom is set, that pointer
        // says what is showing.
        ctx->cursor_custom = custom;
    }
}

// Reports the applied cursor, not the wanted one; the two differ while a drag holds a request
// back.
int n_gui_get_cursor(N_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **custom) {
    if (!ctx) {
        n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "ctx", __LINE__, __FILE__);
        // The caller's pointer is cleared on failure too, so it can be read without checking the
        // context first.
        if (custom) *custom = nullptr;
        return ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    }
    if (custom) *custom = ctx->cursor_custom;
    return ctx->cursor_shape;
}
