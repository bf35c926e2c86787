/* The Display dialog: fullscreen and the render-quality options. Live
 * options (MSAA, supersample, camera snap, the night lift under sRGB, TAA
 * and its history) take effect the moment they change; the others at the
 * next launch, as their labels say. */
#include <cstring>

#include "core/client_config.h"
#include "lighting.h"
#include "entity/sprite_filter.h"
#include "ui/game_window.h"
#include "ui/settings_ui.h"
#include "vaskoro/n_log.h"

// Builds a settings window whose widget callbacks write straight into the shared g_client_config.
// display_ui_show makes a new window from the current configuration, and the callbacks map or
// clamp what the player picks before storing it; TAA and the night lift are also passed on to the
// running game. Close merely raises wants_close: the owner polls it with display_ui_poll_close and
// then calls display_ui_hide, which saves the configuration. display_ui_init has to come first.
// The value tables, item lists and item functions must agree index by index.
const int k_msaa_values[4] = {0, 2, 4, 8};
// Indexed by list item; here item and value are equal, so picking item 2, "Force off", stores 2.
const int k_vsync_values[3] = {0, 1, 2};

namespace {

/* Row geometry: labels, combo boxes, checkboxes and sliders. */
constexpr float kLabelX = 16, kLabelW = 220, kLabelH = 26;
// Labels end at x 236, 6 pixels before the combo boxes; combo boxes and checkboxes share the right
// edge 704 (242 + 462 and 16 + 688).
constexpr float kComboX = 242, kComboW = 462, kComboH = 18;
constexpr float kCheckX = 16, kCheckW = 688, kCheckH = 26;
// Sliders end at 624, 80 pixels short of the other rows' right edge.
constexpr float kSliderX = 242, kSliderW = 382, kSliderH = 26;
// The same limits set the slider ranges and the clamps in the callbacks, so a value stored from a
// slider is one the slider can show again.
constexpr float kLiftMin = 0.5f, kLiftMax = 4.0f, kTaaHistoryMax = 0.5f;

DisplayUI *ui_of(void *user) { return static_cast<DisplayUI *>(user); }

// These four callbacks just store 0 or 1 in memory; display_ui_hide later writes the configuration
// to disk.
void on_fullscreen(int, int state, void *) { g_client_config.fullscreen = state ? 1 : 0; }
void on_camera_snap(int, int state, void *) { g_client_config.render_camera_snap = state ? 1 : 0; }
void on_srgb(int, int state, void *) { g_client_config.render_srgb = state ? 1 : 0; }
void on_skip_prewarm(int, int state, void *) { g_client_config.skip_asset_prewarm = state ? 1 : 0; }

void on_taa(int, int state, void *) {
    g_client_config.render_taa = state ? 1 : 0;
    // Storing the flag is not enough for a live change: the sprites are given the new state here
    // as well.
    taa_apply_filter_to_all_sprites(g_client_config.render_taa);
}

void on_msaa(int, int index, void *) {
    // The test keeps the table read in bounds, and an index outside it leaves the stored value
    // alone. Item 2 stores 4 samples.
    if (index >= 0 && index < 4) g_client_config.render_msaa_samples = k_msaa_values[index];
}

void on_supersample(int, int index, void *) {
    // Items 1 to 3 store factors 2 to 4. Item 0 and an index out of range both store 1, so unlike
    // on_msaa a bad index resets the value.
    g_client_config.render_supersample = index >= 1 && index <= 3 ? index + 1 : 1;
}

void on_vsync(int, int index, void *) {
    if (index >= 0 && index < 3) g_client_config.render_vsync = k_vsync_values[index];
}

/* The lift only brightens what sRGB rendering darkens: without it the
 * lighting keeps its plain ambient and the value waits for the next run. */
void on_srgb_lift(int, double value, void *) {
    float v = (float)value;
    // The negated test also catches NaN, for which each comparison is false: it ends at the
    // minimum, while v < kLiftMin would let it through.
    if (!(v >= kLiftMin)) v = kLiftMin;
    if (v > kLiftMax) v = kLiftMax;
    g_client_config.render_srgb_ambient_lift = v;
    if (g_client_config.render_srgb) lighting_set_ambient_compensation(v);
}

void on_taa_history(int, double value, void *) {
    float v = (float)value;
    // Negated for NaN as in on_srgb_lift, which here becomes 0; a value of 0.8 is cut to 0.5.
    if (!(v >= 0.0f)) v = 0.0f;
    if (v > kTaaHistoryMax) v = kTaaHistoryMax;
    g_client_config.render_taa_history_weight = v;
}

// The window stays as it is while its own button's callback runs; closing waits until the owner
// has polled the flag.
void on_close(int, void *user) { ui_of(user)->wants_close = 1; }

void tip(DisplayUI *ui, int id, const char *key, const char *english) {
    n_gui_set_widget_tooltip(ui->gui, id, loc_str(key, english));
}

// Any nonzero value shows as checked. The callback gets ui as its user pointer, as with the combo
// boxes and sliders.
int checkbox(DisplayUI *ui, float y, const char *key, const char *english, int value, N_GUI_TOGGLE_FN fn,
             const char *tip_key, const char *tip_text) {
    const int id =
        n_gui_add_checkbox(ui->gui, ui->win_id, loc_str(key, english), kCheckX, y, kCheckW, kCheckH, value ? 1 : 0, fn, ui);
    tip(ui, id, tip_key, tip_text);
    return id;
}

void row_label(DisplayUI *ui, float y, const char *key, const char *english) {
    n_gui_add_label(ui->gui, ui->win_id, loc_str(key, english), kLabelX, y, kLabelW, kLabelH, N_GUI_ALIGN_LEFT);
}

// The pair loc_str takes. The lookup happens while the dialog is built, so the tables themselves
// hold no translated text and can be constant.
struct Item {
    const char *key, *english;
};

// The items go in before the selection is set, since the index refers to one of them. count has to
// match the length of the list passed.
int combo(DisplayUI *ui, float y, const Item *items, int count, int selected, N_GUI_INDEX_FN fn) {
    const int id = n_gui_add_combobox(ui->gui, ui->win_id, kComboX, y, kComboW, kComboH, fn, ui);
    for (int i = 0; i < count; i++) n_gui_combobox_add_item(ui->gui, id, loc_str(items[i].key, items[i].english));
    n_gui_combobox_set_selected(ui->gui, id, selected);
    return id;
}

// The step sets how finely a value can be picked: 0.1 over the lift's 0.5 to 4.0 makes 35 steps,
// 0.01 over the TAA history's 0 to 0.5 makes 50.
int slider(DisplayUI *ui, float y, double min, double max, double value, double step, const char *format,
           N_GUI_VALUE_FN fn) {
    const int id = n_gui_add_slider(ui->gui, ui->win_id, kSliderX, y, kSliderW, kSliderH, min, max, value, 0, fn, ui);
    n_gui_slider_set_step(ui->gui, id, step);
    n_gui_slider_set_value_format(ui->gui, id, format);
    n_gui_slider_set_value_visible(ui->gui, id, 1);
    return id;
}

/* The list item a stored value shows (anything unknown shows item 0 and
 * keeps its value until an item is picked). */
int msaa_item(int samples) { return samples == 2 ? 1 : samples == 4 ? 2 : samples == 8 ? 3 : 0; }
// The reverse of on_supersample: a stored 3 shows item 2, and picking item 2 stores 3. A stored 1
// or 9 shows item 0.
int supersample_item(int factor) { return factor >= 2 && factor <= 4 ? factor - 1 : 0; }
int vsync_item(int v) { return v >= 0 && v <= 2 ? v : 0; }

// The order follows k_msaa_values. A new entry also needs a place in that table, in msaa_item, in
// the range test of on_msaa and in the count passed by build.
const Item kMsaaItems[] = {{"ui.display_ui.msaa_off", "Off"},
                           {"ui.display_ui.msaa_2x", "2× (live)"},
                           {"ui.display_ui.msaa_4x", "4× (live)"},
                           {"ui.display_ui.msaa_8x", "8× (live)"}};
// The position plus one is the factor, which applies to width and height alike; that is why 3×
// costs 9 times the fill and 4× costs 16.
const Item kSupersampleItems[] = {{"ui.display_ui.ss_off", "Off (1×)"},
                                  {"ui.display_ui.ss_2x", "2× (live)"},
                                  {"ui.display_ui.ss_3x", "3× (diagnostic, 9× fillrate)"},
                                  {"ui.display_ui.ss_4x", "4× (diagnostic, 16× fillrate)"}};
const Item kVsyncItems[] = {{"ui.display_ui.vsync_driver", "Driver default"},
                            {"ui.display_ui.vsync_on", "Force on (restart)"},
                            {"ui.display_ui.vsync_off", "Force off (restart)"}};

// Runs at init and after each hide, so no ids of a closed dialog's widgets are kept. An id field
// missing from this list would hold 0 after init and not the -1 that means none.
void clear_ids(DisplayUI *ui) {
    int *ids[] = {&ui->chk_fullscreen, &ui->lbl_restart, &ui->lbl_render_header, &ui->cmb_msaa,
                  &ui->lbl_msaa_restart, &ui->cmb_supersample, &ui->chk_camera_snap, &ui->chk_srgb,
                  &ui->sld_srgb_lift, &ui->cmb_vsync, &ui->chk_taa, &ui->sld_taa_history, &ui->chk_skip_prewarm,
                  &ui->chk_overlay_tile_picker, &ui->chk_overlay_height_tint, &ui->chk_overlay_height_numbers,
                  &ui->chk_overlay_segment_outlines, &ui->chk_overlay_path, &ui->chk_overlay_emitter_markers,
                  &ui->chk_overlay_entity_sprite, &ui->chk_overlay_safe_zones, &ui->btn_close};
    for (int *id : ids) *id = -1;
}

// Needs ui->win_id set, as the helpers add to that window. From y 90 to 314 the rows stand 28
// pixels apart, so a row put in between moves all below it, the button included, and the window
// height has to follow.
void build(DisplayUI *ui) {
    const ClientConfig &c = g_client_config;
    N_GUI_CTX *gui = ui->gui;
    const int w = ui->win_id;
    ui->chk_fullscreen = checkbox(ui, 8, "ui.display_ui.fullscreen", "Fullscreen window", c.fullscreen, on_fullscreen,
                                  "ui.display_ui.tip_fullscreen",
                                  "Run the game filling the whole screen. Takes effect at the next launch.");
    ui->lbl_restart = n_gui_add_label(gui, w, loc_str("ui.display_ui.next_launch", "(takes effect on next launch)"), 16,
                                      34, 688, 22, N_GUI_ALIGN_LEFT);
    ui->lbl_render_header =
        n_gui_add_label(gui, w, loc_str("ui.display_ui.render_quality_header", "Render quality (default off):"), 16, 62,
                        688, 22, N_GUI_ALIGN_LEFT);
    row_label(ui, 90, "ui.display_ui.world_msaa", "World MSAA:");
    ui->cmb_msaa = combo(ui, 90, kMsaaItems, 4, msaa_item(c.render_msaa_samples), on_msaa);
    tip(ui, ui->cmb_msaa, "ui.display_ui.tip_msaa",
        "Smooths the jagged edges of world graphics. Higher costs more GPU; the world applies it at once.");
    row_label(ui, 118, "ui.display_ui.world_supersample", "World supersample:");
    ui->cmb_supersample = combo(ui, 118, kSupersampleItems, 4, supersample_item(c.render_supersample), on_supersample);
    tip(ui, ui->cmb_supersample, "ui.display_ui.tip_supersample",
        "Renders the world larger, then shrinks it. Sharpest result, but 3× and 4× cost 9× and 16× the fill rate.");
    ui->chk_camera_snap = checkbox(ui, 146, "ui.display_ui.camera_snap", "Camera snap when still (live)",
                                   c.render_camera_snap, on_camera_snap, "ui.display_ui.tip_camera_snap",
                                   "Locks the camera to whole pixels while you stand still, so static scenery stops "
                                   "shimmering.");
    ui->chk_srgb = checkbox(ui, 174, "ui.display_ui.srgb", "sRGB-correct rendering (restart)", c.render_srgb, on_srgb,
                            "ui.display_ui.tip_srgb",
                            "Blends light in linear colour space: truer shading, darker nights. Takes effect at the "
                            "next launch.");
    row_label(ui, 202, "ui.display_ui.night_ambient_lift", "Night ambient lift:");
    // The format shows a lift of 1.5 as "1.50x".
    ui->sld_srgb_lift = slider(ui, 202, kLiftMin, kLiftMax, c.render_srgb_ambient_lift, 0.1, "%.2fx", on_srgb_lift);
    tip(ui, ui->sld_srgb_lift, "ui.display_ui.tip_srgb_lift",
        "Brightens night scenes under sRGB rendering. Raise it if nights are too dark to play; applies at once.");
    row_label(ui, 230, "ui.display_ui.vsync", "Vsync:");
    ui->cmb_vsync = combo(ui, 230, kVsyncItems, 3, vsync_item(c.render_vsync), on_vsync);
    tip(ui, ui->cmb_vsync, "ui.display_ui.tip_vsync",
        "Syncs drawing to your monitor: on removes tearing, off lowers input lag. Takes effect at the next launch.");
    ui->chk_taa = checkbox(ui, 258, "ui.display_ui.taa", "Temporal AA (live)", c.render_taa, on_taa,
                           "ui.display_ui.tip_taa",
                           "Blends each frame with the one before to steady edges. Cheap, but fast motion can smear.");
    row_label(ui, 286, "ui.display_ui.taa_history", "TAA history weight:");
    ui->sld_taa_history =
        slider(ui, 286, 0.0, kTaaHistoryMax, c.render_taa_history_weight, 0.01, "%.2f", on_taa_history);
    tip(ui, ui->sld_taa_history, "ui.display_ui.tip_taa_history",
        "How much of the previous frame temporal AA keeps. Higher is steadier but smears moving things more.");
    ui->chk_skip_prewarm = checkbox(ui, 314, "ui.display_ui.skip_prewarm", "Skip startup asset pre-warm (restart)",
                                    c.skip_asset_prewarm, on_skip_prewarm, "ui.display_ui.tip_skip_prewarm",
                                    "Reach the game faster by not loading every sprite up front, at the cost of brief "
                                    "stutters the first time each one appears. Takes effect at the next launch.");
    // At x 310 and 100 wide the button is centred on 360, the middle of the rows, which run from
    // 16 to 704.
    ui->btn_close = n_gui_add_button(gui, w, loc_str("ui.display_ui.close", "Close"), 310, 352, 100, 30, 1, on_close, ui);
    // Escape is bound to the button, so the key takes the same path through on_close as a click.
    n_gui_button_set_keycode(gui, ui->btn_close, GAME_WINDOW_KEY_ESCAPE, 0);
    tip(ui, ui->btn_close, "ui.display_ui.tip_close", "Close and save these display settings. [Escape]");
}

} // namespace

void display_ui_init(DisplayUI *ui, N_GUI_CTX *gui) {
    if (!ui) return;
    // This also wipes the bindings and the remembered position, so display_ui_set_bindings has to
    // come after it.
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->win_id = -1;
    clear_ids(ui);
}

void display_ui_set_bindings(DisplayUI *ui, const DisplayOverlayBindings *bind) {
    if (!ui) return;
    // The struct is copied, so the caller's own need not outlive the call; NULL clears the
    // bindings.
    if (bind) ui->bind = *bind;
    else std::memset(&ui->bind, 0, sizeof(ui->bind));
}

void display_ui_show(DisplayUI *ui, int screen_w, int screen_h) {
    // A call while the dialog is open changes nothing, so the window keeps its place and a pending
    // close request survives.
    if (!ui || !ui->gui || ui->active) return;
    float x, y;
    settings_ui_place(ui->has_saved_pos, ui->saved_x, ui->saved_y, screen_w, screen_h, DISPLAY_UI_W, DISPLAY_UI_H, &x,
                      &y);
    // display_ui_hide closes the window but keeps its id, so the old one is destroyed here;
    // without this each reopening would leave one more window in the context. Building anew also
    // makes the widgets show the current configuration.
    if (ui->win_id >= 0) n_gui_destroy_window(ui->gui, ui->win_id);
    ui->win_id = game_window_add(ui->gui, "display", "Display", x, y, DISPLAY_UI_W, DISPLAY_UI_H);
    // active is still 0 at this point, so a later call can try again.
    if (ui->win_id < 0) return;
    n_gui_window_set_zorder(ui->gui, ui->win_id, N_GUI_ZORDER_POPUP, 0);
    build(ui);
    ui->active = 1;
    ui->wants_close = 0;
    n_log(LOG_INFO, "display_ui: shown");
}

void display_ui_hide(DisplayUI *ui) {
    if (!ui) return;
    if (ui->gui && ui->win_id >= 0) {
        // The position is taken before the window closes; the next display_ui_show hands it to
        // settings_ui_place.
        settings_ui_remember(ui->gui, ui->win_id, &ui->has_saved_pos, &ui->saved_x, &ui->saved_y);
        n_gui_close_window(ui->gui, ui->win_id);
    }
    ui->active = ui->wants_close = 0;
    clear_ids(ui);
    // The save does not depend on a window or on active: a call with a non-NULL ui writes the file
    // even when the dialog was not open.
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

int display_ui_is_active(const DisplayUI *ui) { return ui ? ui->active : 0; }

// Taking the request clears it, so one click is reported once. The dialog stays open until the
// caller hides it.
int display_ui_poll_close(DisplayUI *ui) {
    if (!ui || !ui->active || !ui->wants_close) return 0;
    ui->wants_close = 0;
    return 1;
}

// An open dialog goes through display_ui_hide, so its position is remembered and the settings are
// saved. With a hidden one nothing is done, and its closed window stays with the context.
void display_ui_destroy(DisplayUI *ui) {
    if (ui && ui->active) display_ui_hide(ui);
}
