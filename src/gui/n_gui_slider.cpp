/* Sliders: range, snapping step, key step, default value, value text and
 * the handle geometry that drawing and pointer hit tests share. Every value
 * that enters the record goes through one snap-and-clamp step. */
#include <cmath>
#include <cstdio>

#include "n_gui_private.h"

namespace {

constexpr int MODE_PERCENT = 1;
constexpr double PERCENT_MAX = 100.0;
/* Key steps derived from the range take this many presses end to end. */
constexpr double KEY_STEPS_PER_RANGE = 20.0;
constexpr const char *DEFAULT_FORMAT = "%.1f";
constexpr const char *PERCENT_FORMAT = "%.0f%%";

N_GUI_SLIDER_DATA *slider(N_GUI_CTX *ctx, int id) {
    return _widget_data<N_GUI_SLIDER_DATA>(ctx, id, N_GUI_TYPE_SLIDER);
}

double clamp_range(const N_GUI_SLIDER_DATA *sd, double v) {
    /* Raised first, lowered last: an inverted range ends at max. */
    if (v < sd->min_val) v = sd->min_val;
    // With min 10 and max 0, a value of 5 is first raised to 10 and then lowered to 0.
    if (v > sd->max_val) v = sd->max_val;
    return v;
}

/* True when `format` holds exactly one floating conversion and nothing else
 * that reads an argument: the text is formatted with one double only. */
bool one_double_format(const char *format) {
    // Counts the conversions that consume an argument. "%.2f%%" gives one and is accepted; "%f %f"
    // gives two, plain text gives none, and both are refused.
    int conversions = 0;
    for (const char *p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        // A doubled percent sign prints one and reads no argument, so it does not count.
        if (*p == '%') continue;
        while (*p && strchr("-+ #0", *p)) p++;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '.') {
            p++;
            while (*p >= '0' && *p <= '9') p++;
        }
        if (*p == 'l') p++; /* "%lf" is a double too */
        // The end of the string needs its own test, because strchr also matches the terminator: a
        // lone trailing percent sign would pass and the loop would step beyond the text. A "*"
        // width is refused here too, since it would read an extra int.
        if (!*p || !strchr("fFeEgGaA", *p)) return false;
        conversions++;
    }
    return conversions == 1;
}

}  // namespace

// Steps are counted from min_val, not from zero: min 1 and step 4 turn 8 into 9. Clamping comes
// last because rounding can overshoot; with range 0 to 10 and step 4, the value 10 rounds to 12
// and is brought back to 10, so the maximum stays reachable off the grid. A step of 0 or less only
// clamps.
double _slider_snap(const N_GUI_SLIDER_DATA *sd, double value) {
    if (sd->step > 0) value = sd->min_val + sd->step * std::round((value - sd->min_val) / sd->step);
    return clamp_range(sd, value);
}

// A custom format wins over the percent format, which wins over the default. Text longer than
// out_size is cut by snprintf.
void _slider_value_text(const N_GUI_SLIDER_DATA *sd, double value, char *out, size_t out_size) {
    const char *format = sd->value_format[0] ? sd->value_format
                         : sd->mode == MODE_PERCENT ? PERCENT_FORMAT
                                                    : DEFAULT_FORMAT;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, out_size, format, value);
#pragma GCC diagnostic pop
}

// Shared by the horizontal and vertical adders, which differ only in the orientation they pass.
static int add_slider(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min,
                      double max, double initial, int mode, N_GUI_VALUE_FN on_change,
                      void *user_data, int orientation) {
    __n_assert(ctx, return -1);
    N_GUI_WIDGET *wd = GUI_ADD_WIDGET(ctx, window_id, N_GUI_TYPE_SLIDER, N_GUI_SLIDER_DATA, x, y, w, h);
    if (!wd) return -1;
    auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
    sd->mode = mode;
    // Percent mode ignores the caller's min and max and runs from 0 to 100.
    sd->min_val = mode == MODE_PERCENT ? 0.0 : min;
    sd->max_val = mode == MODE_PERCENT ? PERCENT_MAX : max;
    // The range has to be set before this, since clamp_range reads it: in percent mode an initial
    // 140 becomes 100. No step has been given yet, so there is nothing to snap to.
    sd->value = clamp_range(sd, initial);
    sd->value_visible = 1;
    sd->orientation = orientation;
    sd->on_change = on_change;
    sd->user_data = user_data;
    return wd->id;
}

int n_gui_add_slider(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min,
                     double max, double initial, int mode, N_GUI_VALUE_FN on_change,
                     void *user_data) {
    return add_slider(ctx, window_id, x, y, w, h, min, max, initial, mode, on_change, user_data, 0);
}

int n_gui_add_vslider(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min,
                      double max, double initial, int mode, N_GUI_VALUE_FN on_change,
                      void *user_data) {
    // Orientation 1 is the value n_gui_slider_handle_pos tests for to treat the slider as
    // vertical.
    return add_slider(ctx, window_id, x, y, w, h, min, max, initial, mode, on_change, user_data, 1);
}

double n_gui_slider_get_value(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    return sd ? sd->value : 0;
}

// Snaps and clamps the value, but does not call on_change.
void n_gui_slider_set_value(N_GUI_CTX *ctx, int widget_id, double value) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) return;
    sd->value = _slider_snap(sd, value);
    ctx->dirty = 1;
}

void n_gui_slider_set_range(N_GUI_CTX *ctx, int widget_id, double min, double max) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) return;
    sd->min_val = min;
    sd->max_val = max;
    // Needs the new limits in place, because they also move the snapping grid: with step 5, a
    // value of 10 becomes 12 when min goes from 0 to 2 and max leaves room.
    sd->value = _slider_snap(sd, sd->value);
    ctx->dirty = 1;
}

void n_gui_slider_set_step(N_GUI_CTX *ctx, int widget_id, double step) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) return;
    sd->step = step;
    // A step of 0 or less turns snapping off and leaves the current value as it is.
    if (step > 0) sd->value = _slider_snap(sd, sd->value);
    ctx->dirty = 1;
}

void n_gui_slider_set_key_step(N_GUI_CTX *ctx, int widget_id, double step) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    // 0 stands for "no key step set" and makes n_gui_slider_get_key_step fall back to other
    // sources.
    if (sd) sd->key_step = step > 0 ? step : 0;
}

// Picks the explicit key step, then the snapping step, then a twentieth of the range, so 0 to 100
// gives 5. An empty or inverted range would derive 0 or less, and 1 is returned instead.
double n_gui_slider_get_key_step(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) return 0;
    if (sd->key_step > 0) return sd->key_step;
    if (sd->step > 0) return sd->step;
    double derived = (sd->max_val - sd->min_val) / KEY_STEPS_PER_RANGE;
    return derived > 0 ? derived : 1.0;
}

void n_gui_slider_set_default(N_GUI_CTX *ctx, int widget_id, double value) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) return;
    // Stored as given, without snapping or clamping, and the current value does not change. The
    // separate flag is needed because any number, 0 included, can be a default.
    sd->default_value = value;
    sd->has_default = 1;
}

// Returns 1 only when a default was set. value may be null to ask just that, and it is left
// untouched when the result is 0.
int n_gui_slider_get_default(N_GUI_CTX *ctx, int widget_id, double *value) {
    __n_assert(ctx, return 0);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd || !sd->has_default) return 0;
    if (value) *value = sd->default_value;
    return 1;
}

// A null or empty format goes back to the built-in one for the mode. A refused format leaves the
// earlier one in force and requests no redraw.
void n_gui_slider_set_value_format(N_GUI_CTX *ctx, int widget_id, const char *format) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) return;
    if (!format || !format[0]) {
        sd->value_format[0] = '\0';
    } else if (!one_double_format(format)) {
        /* printf would read arguments that are not there. */
        n_log(LOG_ERR, "n_gui_slider_set_value_format: \"%s\" is not a format for one number", format);
        return;
    } else {
        n_gui_utf8_copy(sd->value_format, sizeof(sd->value_format), format);
    }
    ctx->dirty = 1;
}

void n_gui_slider_set_value_visible(N_GUI_CTX *ctx, int widget_id, int visible) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) return;
    sd->value_visible = visible ? 1 : 0;
    ctx->dirty = 1;
}

// Gives the room to keep for the value text: the wider of the texts for min and max, plus the
// style's label offset. Using the two ends rather than the current value keeps the width steady
// while the handle moves.
float n_gui_slider_value_width(N_GUI_CTX *ctx, int widget_id) {
    __n_assert(ctx, return 0);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_SLIDER);
    ALLEGRO_FONT *font = _widget_font(ctx, wd);
    if (!wd || !font) return 0;
    auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
    if (!sd->value_visible) return 0;
    char text[sizeof(sd->value_format)];
    _slider_value_text(sd, sd->min_val, text, sizeof(text));
    // Measured before the buffer is reused for the maximum.
    float w = _text_w(font, text);
    _slider_value_text(sd, sd->max_val, text, sizeof(text));
    float w_max = _text_w(font, text);
    return (w > w_max ? w : w_max) + ctx->style.slider_value_label_offset;
}

// Gives the handle's centre along the slider, relative to the widget, and its radius. For a
// horizontal slider 200 wide and 20 high with an edge offset of 2, the radius is 8 if the style
// minimum allows it and the travel is 184, so the centre runs from 8 to 192 and is 100 at half
// range. Either output pointer may be null.
int n_gui_slider_handle_pos(N_GUI_CTX *ctx, int widget_id, float *pos, float *radius) {
    __n_assert(ctx, return 0);
    N_GUI_WIDGET *wd = _get_widget_typed(ctx, widget_id, N_GUI_TYPE_SLIDER);
    if (!wd) return 0;
    auto *sd = static_cast<N_GUI_SLIDER_DATA *>(wd->data);
    double span = sd->max_val - sd->min_val;
    // An empty or inverted range puts the handle at the start instead of dividing by zero or a
    // negative span.
    float ratio = span > 0 ? static_cast<float>((sd->value - sd->min_val) / span) : 0.0f;
    bool vertical = sd->orientation == 1;
    float across = vertical ? wd->w : wd->h;
    float along = vertical ? wd->h : wd->w;
    float r = across / 2 - ctx->style.slider_handle_edge_offset;
    if (r < ctx->style.slider_handle_min_r) r = ctx->style.slider_handle_min_r;
    float travel = along - 2 * r;
    // When the widget is shorter than the handle there is no travel, so the handle sits in the
    // middle.
    float centre = travel < 0 ? along / 2 : r + travel * ratio;
    // Screen y grows downwards, so the vertical position is mirrored to put the minimum at the
    // bottom.
    if (pos) *pos = vertical ? wd->h - centre : centre;
    if (radius) *radius = r;
    return 1;
}

void n_gui_slider_set_bitmaps(N_GUI_CTX *ctx, int widget_id, ALLEGRO_BITMAP *track,
                              ALLEGRO_BITMAP *fill, ALLEGRO_BITMAP *handle,
                              ALLEGRO_BITMAP *handle_hover, ALLEGRO_BITMAP *handle_active) {
    __n_assert(ctx, return);
    N_GUI_SLIDER_DATA *sd = slider(ctx, widget_id);
    if (!sd) {
        n_log(LOG_WARNING, "n_gui_slider_set_bitmaps: widget %d is not a slider", widget_id);
        return;
    }
    // The bitmaps are not copied, so they must stay valid while the slider refers to them. All
    // five are replaced on each call.
    sd->track_bitmap = track;
    sd->fill_bitmap = fill;
    sd->handle_bitmap = handle;
    sd->handle_hover_bitmap = handle_hover;
    sd->handle_active_bitmap = handle_active;
    ctx->dirty = 1;
}
