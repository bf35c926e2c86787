/* The main menu's windows and actions. */
#include "ui/main_menu.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_font.h>

#include "app/cmdline.h"
#include "audio/music.h"
#include "core/client_config.h"
#include "loc.h"
#include "ui/client_gui.h"
#include "ui/client_theme.h"
#include "ui/loading_screen.h"
#include "vaskoro/n_log.h"

namespace {

constexpr int kSliderPercent = 1; /* the toolkit's percent mode */
/* The game's name over the main window: letters at this scale of the menu
 * font (at 1 where the screen has no room for more), this far above it. */
constexpr float kTitleScale = 2.0f, kTitleGap = 18.0f, kTitleShadow = 2.0f;

// Button callbacks do no work of their own: they raise an act_ field, and main_menu_process_event
// acts on it once n_gui_process_event has returned. Closing or rebuilding a window straight from a
// callback would pull it away while the toolkit is still handling the click on it.
void flag(int *f) { *f = 1; }
// MENU_ACTION(start) defines on_start, which raises act_start on the MainMenu passed as user
// pointer. A new action needs the int field of that name, a branch in main_menu_process_event, and
// a place in the lines there that clear the flags.
#define MENU_ACTION(name)                                                 \
    void on_##name(int, void *user) { flag(&static_cast<MainMenu *>(user)->act_##name); }
MENU_ACTION(start)
MENU_ACTION(settings)
MENU_ACTION(about)
MENU_ACTION(exit)
MENU_ACTION(back)
MENU_ACTION(display)
MENU_ACTION(reset)
MENU_ACTION(yes)
MENU_ACTION(no)
#undef MENU_ACTION

void centred(const MainMenu *m, float w, float h, float *x, float *y) {
    *x = (m->screen_w - w) / 2;
    *y = (m->screen_h - h) / 2;
    // A window larger than the screen is pinned to the top left, so that its title bar and first
    // rows stay in view: 510 high on a 400 high screen gives -55, which becomes 0.
    if (*x < 0) *x = 0;
    if (*y < 0) *y = 0;
}

// The position is worked out once, from the screen size held at this moment. That is why a resize
// has to close and rebuild the window instead of just storing the new size.
int add_window(MainMenu *m, const char *title, float w, float h) {
    float x, y;
    centred(m, w, h, &x, &y);
    int id = n_gui_add_window(m->gui, title, x, y, w, h);
    n_gui_window_set_flags(m->gui, id, N_GUI_WIN_FIXED_POSITION);
    return id;
}

// The menu itself goes along as the user pointer, so fn must be a callback that casts it back to
// MainMenu. A null tip leaves the button without a tooltip, as with Back and No.
int add_button(MainMenu *m, int win, const char *label, const char *tip, float x, float y, float w, float h,
               N_GUI_CLICK_FN fn) {
    int id = n_gui_add_button(m->gui, win, label, x, y, w, h, 0, fn, m);
    if (tip) n_gui_set_widget_tooltip(m->gui, id, tip);
    return id;
}

// Overwrites the stored window and button ids, so an earlier main window must have been closed
// with close_main first, or it would stay open with nothing left that knows its id.
void build_main(MainMenu *m) {
    m->win_main = add_window(m, loc_str("ui.main_menu.title", "Game Menu"), 280, 270);
    m->btn_start = add_button(m, m->win_main, loc_str("ui.main_menu.start", "Start"),
                              loc_str("ui.main_menu.tip_start", "Connect to the server set in Settings and log in. [Enter]"),
                              40, 20, 200, 36, on_start);
    // Enter raises act_start just as a click does. The tooltip above names the key in its text, so
    // the two have to change together.
    n_gui_button_set_keycode(m->gui, m->btn_start, ALLEGRO_KEY_ENTER, 0);
    m->btn_settings = add_button(
        m, m->win_main, loc_str("ui.main_menu.settings", "Settings"),
        loc_str("ui.main_menu.tip_settings", "Server address, volumes, language, theme and display options."), 40, 70,
        200, 36, on_settings);
    m->btn_about = add_button(m, m->win_main, loc_str("ui.main_menu.about", "About"),
                              loc_str("ui.main_menu.tip_about", "Game and protocol version, and the licence summary."),
                              40, 120, 200, 36, on_about);
    m->btn_exit = add_button(m, m->win_main, loc_str("ui.main_menu.exit", "Exit"),
                             loc_str("ui.main_menu.tip_exit", "Close the game."), 40, 170, 200, 36, on_exit);
}

// The slider runs from 0 to 100 and the settings hold a fraction: 35 becomes 0.35. The music
// follows while the slider moves, but nothing is written to disk here; the value goes out with the
// next client_config_save, which Back triggers.
void on_music(int, double value, void *) {
    g_client_config.music_volume = value / 100.0;
    sound_settings_apply_music();
}
// Same conversion as for the music, but the value is just stored, with no call to apply it.
void on_sfx(int, double value, void *) { g_client_config.sfx_volume = value / 100.0; }

// Order matters: the code goes into the settings first, because loc_reload and the save both read
// it from there. The labels on screen were made from the old strings, so the window must be
// rebuilt, and that is left to main_menu_process_event because the list being clicked belongs to
// that very window.
void on_language(int, int index, int selected, void *user) {
    auto *m = static_cast<MainMenu *>(user);
    // While build_settings selects the current row, building is 1, so that selection is not taken
    // for the player's choice; otherwise each rebuild could ask for another one. The index is held
    // below lang_count because the entries of lang_codes past it are not filled.
    if (m->building || !selected || index < 0 || index >= m->lang_count) return;
    snprintf(g_client_config.active_locale, sizeof(g_client_config.active_locale), "%s", m->lang_codes[index]);
    loc_reload(g_client_config.active_locale);
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    m->needs_rebuild = 1;
}

// Just notes the row. main_menu_process_event copies the name into the settings and applies the
// theme after the GUI is done with the event.
void on_theme(int, int index, int selected, void *user) {
    auto *m = static_cast<MainMenu *>(user);
    if (m->building || !selected || index < 0 || index >= client_theme_count()) return;
    m->pending_theme_idx = index;
}

// Left column of the settings: x 14 and 110 wide ends at 124, just short of the controls at 130.
// win_settings must already hold the new window's id.
int add_label(MainMenu *m, const char *text, float y) {
    return n_gui_add_label(m->gui, m->win_settings, text, 14, y, 110, 18, N_GUI_ALIGN_LEFT);
}

// Makes the window and fills each control from the present values: host and port from the menu's
// own copy, volumes, language and theme from g_client_config. It runs on entering the settings and
// again after a language change or a resize, each time with the previous window closed beforehand.
void build_settings(MainMenu *m) {
    m->building = 1;
    m->win_settings = add_window(m, loc_str("ui.main_menu.settings", "Settings"), 480, 510);
    const int w = m->win_settings;
    add_label(m, loc_str("ui.main_menu.server_host", "Server Host:"), 10);
    m->txt_host = n_gui_add_textarea(m->gui, w, 130, 8, 336, 22, 0, 255, nullptr, nullptr);
    n_gui_textarea_set_text(m->gui, m->txt_host, m->server_host);
    n_gui_textarea_set_placeholder(m->gui, m->txt_host, loc_str("ui.main_menu.hint_host", "host name or IP address"));
    n_gui_set_widget_tooltip(m->gui, m->txt_host,
                             loc_str("ui.main_menu.tip_host", "Address of the game server to connect to. "
                                                              "\"localhost\" is a server on this machine."));
    add_label(m, loc_str("ui.main_menu.server_port", "Server Port:"), 42);
    m->txt_port = n_gui_add_textarea(m->gui, w, 130, 40, 110, 22, 0, 8, nullptr, nullptr);
    // Room for any int: the longest, -2147483648, takes 11 characters and the terminator.
    char port[16];
    snprintf(port, sizeof(port), "%d", m->server_port);
    n_gui_textarea_set_text(m->gui, m->txt_port, port);
    n_gui_textarea_set_placeholder(m->gui, m->txt_port, loc_str("ui.main_menu.hint_port", "port"));
    n_gui_set_widget_tooltip(m->gui, m->txt_port,
                             loc_str("ui.main_menu.tip_port", "TCP port the server listens on. Leave it alone unless "
                                                              "the operator told you otherwise."));
    add_label(m, loc_str("ui.main_menu.music", "Music:"), 82);
    // The stored fraction is turned into percent, 0.35 to 35; on_music divides by 100 on the way
    // back. Both ends must use the same factor.
    m->sld_music = n_gui_add_slider(m->gui, w, 130, 78, 272, 28, 0, 100, g_client_config.music_volume * 100.0,
                                    kSliderPercent, on_music, m);
    n_gui_slider_set_value_visible(m->gui, m->sld_music, 1);
    n_gui_set_widget_tooltip(m->gui, m->sld_music,
                             loc_str("ui.main_menu.tip_music", "Background-music volume. 0 % silences the soundtrack."));
    add_label(m, loc_str("ui.main_menu.sfx", "SFX:"), 120);
    m->sld_sfx = n_gui_add_slider(m->gui, w, 130, 116, 272, 28, 0, 100, g_client_config.sfx_volume * 100.0,
                                  kSliderPercent, on_sfx, m);
    n_gui_slider_set_value_visible(m->gui, m->sld_sfx, 1);
    n_gui_set_widget_tooltip(m->gui, m->sld_sfx,
                             loc_str("ui.main_menu.tip_sfx",
                                     "Volume of spells, hits, footsteps and every other sound effect."));
    add_label(m, loc_str("ui.main_menu.language", "Language:"), 156);
    m->lst_language = n_gui_add_listbox(m->gui, w, 130, 176, 336, 60, 1, on_language, m);
    n_gui_set_widget_tooltip(m->gui, m->lst_language,
                             loc_str("ui.main_menu.tip_language", "Language of the interface and of the game's own "
                                                                  "text. Fully applies at the next login."));
    char names[MAIN_MENU_MAX_LANGUAGES][LOC_NAME_MAX];
    m->lang_count = loc_available(m->lang_codes, names, MAIN_MENU_MAX_LANGUAGES);
    // With no language found, the list still gets one row, "en". lang_count is set to match, so
    // on_language accepts that row and has a filled code to copy.
    if (m->lang_count <= 0) {
        m->lang_count = 1;
        snprintf(m->lang_codes[0], sizeof(m->lang_codes[0]), "en");
        snprintf(names[0], sizeof(names[0]), "%s", loc_str("ui.main_menu.lang_english", "English"));
    }
    // Stays at the first row when active_locale matches none of the codes. That affects just what
    // the list shows; the setting itself is not changed here.
    int lang_sel = 0;
    for (int i = 0; i < m->lang_count; i++) {
        n_gui_listbox_add_item(m->gui, m->lst_language, names[i]);
        if (strcmp(m->lang_codes[i], g_client_config.active_locale) == 0) lang_sel = i;
    }
    n_gui_listbox_set_selected(m->gui, m->lst_language, lang_sel, 1);
    add_label(m, loc_str("ui.main_menu.theme", "Theme:"), 244);
    m->lst_theme = n_gui_add_listbox(m->gui, w, 130, 264, 336, 60, 1, on_theme, m);
    for (int i = 0; i < client_theme_count(); i++) n_gui_listbox_add_item(m->gui, m->lst_theme, client_theme_name(i));
    // Done while building is still 1, so on_theme does not turn the initial selection into a
    // pending theme.
    n_gui_listbox_set_selected(m->gui, m->lst_theme, client_theme_index_of(g_client_config.theme), 1);
    n_gui_set_widget_tooltip(m->gui, m->lst_theme,
                             loc_str("ui.main_menu.tip_theme", "Colour scheme of every window and button. Applies at once."));
    m->btn_reset_gui = add_button(m, w, loc_str("ui.main_menu.reset_gui", "Reset GUI layout"),
                                  loc_str("ui.main_menu.tip_reset_gui", "Put every panel back where it started, "
                                                                        "discarding your saved window layout."),
                                  140, 336, 200, 32, on_reset);
    m->btn_display = add_button(m, w, loc_str("ui.main_menu.display", "Display..."),
                                loc_str("ui.main_menu.tip_display",
                                        "Resolution, fullscreen and render quality. Most of it only takes effect "
                                        "the next time you launch the game."),
                                140, 376, 200, 32, on_display);
    // Starts empty; the answer to the reset question is written here by main_menu_process_event.
    m->lbl_reset_status = n_gui_add_label(m->gui, w, "", 10, 414, 460, 18, N_GUI_ALIGN_CENTER);
    m->btn_back = add_button(m, w, loc_str("ui.main_menu.back", "Back"), nullptr, 180, 440, 120, 32, on_back);
    // Must come after both lists have had their selection set, since from here on their callbacks
    // count as the player's choices.
    m->building = 0;
}

// Puts each id of the settings window back to -1, which is the mark for "not there": the reset
// code tests lbl_reset_status that way before writing to it. With win_settings at -1 it closes
// nothing and just resets the ids, which is how main_menu_init uses it.
void close_settings(MainMenu *m) {
    if (m->win_settings >= 0) n_gui_close_window(m->gui, m->win_settings);
    m->win_settings = m->txt_host = m->txt_port = m->sld_music = m->sld_sfx = m->lst_language = m->lst_theme = -1;
    m->btn_back = m->btn_display = m->btn_reset_gui = m->lbl_reset_status = -1;
}

// win_main at -1 also tells main_menu_title_rect that there is no window to place the name over.
void close_main(MainMenu *m) {
    if (m->win_main >= 0) n_gui_close_window(m->gui, m->win_main);
    m->win_main = m->btn_start = m->btn_settings = m->btn_about = m->btn_exit = -1;
}

// Does nothing but reset the ids when no dialog is open, so callers need not check first.
void close_confirm(MainMenu *m) {
    if (m->win_confirm_reset >= 0) n_gui_close_window(m->gui, m->win_confirm_reset);
    m->win_confirm_reset = m->btn_confirm_yes = m->btn_confirm_no = -1;
}

// A dialog still open is closed before the new one is made, so pressing Reset twice leaves one
// question on screen and its ids in the record.
void open_confirm(MainMenu *m) {
    close_confirm(m);
    /* 140 of room below the title bar: counted with it, the Yes and No
     * buttons (down to y 120) would reach past the window's bottom edge */
    m->win_confirm_reset = add_window(m, loc_str("ui.main_menu.confirm_title", "Confirm"), 360,
                                      140 + m->gui->style.titlebar_h);
    // Popup order keeps the question above the settings window it was opened from.
    n_gui_window_set_zorder(m->gui, m->win_confirm_reset, N_GUI_ZORDER_POPUP, 0);
    n_gui_add_label(m->gui, m->win_confirm_reset,
                    loc_str("ui.main_menu.reset_confirm_text", "Reset all HUD positions to defaults?"), 10, 25, 340,
                    20, N_GUI_ALIGN_CENTER);
    m->btn_confirm_yes = add_button(m, m->win_confirm_reset, loc_str("ui.main_menu.yes", "Yes"),
                                    loc_str("ui.main_menu.tip_reset_yes",
                                            "Move every panel back to its default place. Your saved layout is gone "
                                            "and cannot be brought back."),
                                    70, 90, 100, 30, on_yes);
    m->btn_confirm_no = add_button(m, m->win_confirm_reset, loc_str("ui.main_menu.no", "No"), nullptr, 190, 90, 100,
                                   30, on_no);
    // Escape answers No, the choice that changes nothing.
    n_gui_button_set_keycode(m->gui, m->btn_confirm_no, ALLEGRO_KEY_ESCAPE, 0);
}

/* 1 .. 65535 written in decimal and nothing else, else -1. */
int parse_port(const char *text) {
    // strtol reads an empty string as 0 without setting errno, so a missing text is turned away
    // before it gets that far.
    if (!text || !text[0]) return -1;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good port look bad.
    errno = 0;
    long v = strtol(text, &end, 10);
    // strtol stops at the first character it can't use, so *end catches "80x", and it accepts a
    // sign or a leading space, hence the tests on text[0]. The range is checked while v is still a
    // long, before the cast: "4242" gives 4242, while "0" and "70000" give -1.
    if (errno || *end || text[0] == '-' || text[0] == '+' || text[0] == ' ' || v < 1 || v > 65535) return -1;
    return static_cast<int>(v);
}

}  // namespace

void main_menu_init(MainMenu *m, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    __n_assert(m, return);
    // Zero is the right start for the result, the mode and the action flags, but not for ids or
    // for pending_theme_idx, where 0 is a valid value; those are set to -1 below.
    memset(m, 0, sizeof(*m));
    m->font = font;
    m->screen_w = screen_w;
    m->screen_h = screen_h;
    m->pending_theme_idx = -1;
    m->win_main = m->btn_start = m->btn_settings = m->btn_about = m->btn_exit = -1;
    m->win_confirm_reset = m->btn_confirm_yes = m->btn_confirm_no = -1;
    // close_settings looks at this id first. Left at the 0 from memset, it would ask for window 0
    // to be closed on a context that does not exist yet.
    m->win_settings = -1;
    close_settings(m);
    // Read before the context is made, so host and port can be asked for even if creating the GUI
    // fails.
    main_menu_load_config(m);
    m->gui = n_gui_new_ctx(font);
    // Without a context the record stays usable but inert: drawing and event handling return at
    // once, and main_menu_poll keeps answering MENU_RESULT_NONE.
    if (!m->gui) return;
    n_gui_set_display_size(m->gui, static_cast<float>(screen_w), static_cast<float>(screen_h));
    client_theme_apply(m->gui, g_client_config.theme);
    about_ui_init(&m->about, m->gui);
    display_ui_init(&m->display, m->gui);
    build_main(m);
}

// One event passes through four steps: the GUI sees it and its callbacks raise flags, the flags
// are acted on in the order below, they are cleared, and a rebuild, if asked for, comes last.
void main_menu_process_event(MainMenu *m, ALLEGRO_EVENT ev) {
    if (!m || !m->gui) return;
    if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
        m->screen_w = ev.display.width;
        m->screen_h = ev.display.height;
        n_gui_set_display_size(m->gui, static_cast<float>(m->screen_w), static_cast<float>(m->screen_h));
        // The windows were centred for the old size, so they have to be made again at the new one.
        m->needs_rebuild = 1;
    }
    n_gui_process_event(m->gui, ev);
    // The result is not cleared again here, so main_menu_poll repeats it until the menu is set up
    // anew. Exit is tested second and wins if both flags are up.
    if (m->act_start) m->result = MENU_RESULT_START;
    if (m->act_exit) m->result = MENU_RESULT_EXIT;
    // The mode test ties each switch to the window it starts from, so the settings are not built a
    // second time over themselves.
    if (m->act_settings && m->mode == MENU_MODE_MAIN) {
        close_main(m);
        m->mode = MENU_MODE_SETTINGS;
        build_settings(m);
    }
    if (m->act_back && m->mode == MENU_MODE_SETTINGS) {
        // The two texts must be read before close_settings, which closes their window and sets
        // their ids to -1.
        const char *host = n_gui_textarea_get_text(m->gui, m->txt_host);
        // An emptied field keeps the former host.
        if (host && host[0]) n_gui_utf8_copy(m->server_host, sizeof(m->server_host), host);
        int port = parse_port(n_gui_textarea_get_text(m->gui, m->txt_port));
        // A port that parse_port refuses leaves the former one in place: typing 70000 over 4242
        // keeps 4242, and the field shows 4242 the next time the settings open.
        if (port > 0) m->server_port = port;
        main_menu_save_config(m);
        close_settings(m);
        m->mode = MENU_MODE_MAIN;
        build_main(m);
    }
    if (m->act_about) about_ui_show(&m->about, m->screen_w, m->screen_h);
    if (m->act_display) display_ui_show(&m->display, m->screen_w, m->screen_h);
    if (about_ui_poll_close(&m->about)) about_ui_hide(&m->about);
    if (display_ui_poll_close(&m->display)) display_ui_hide(&m->display);
    // -1 stands for no choice, as 0 is the first theme. The name is stored in g_client_config, so
    // it reaches the disk with the next save.
    if (m->pending_theme_idx >= 0) {
        snprintf(g_client_config.theme, sizeof(g_client_config.theme), "%s", client_theme_name(m->pending_theme_idx));
        client_theme_apply(m->gui, g_client_config.theme);
        m->pending_theme_idx = -1;
    }
    if (m->act_reset) open_confirm(m);
    if (m->act_no) close_confirm(m);
    if (m->act_yes) {
        close_confirm(m);
        int deleted = client_gui_reset_last();
        // Back may have closed the settings while the question was still open; the label's id is
        // then -1 and there is nowhere to show the outcome.
        if (m->lbl_reset_status >= 0)
            n_gui_label_set_text(m->gui, m->lbl_reset_status,
                                 deleted ? loc_str("ui.main_menu.reset_done", "GUI layout reset — next login uses defaults.")
                                         : loc_str("ui.main_menu.reset_nothing", "Nothing to reset (no saved layout)."));
    }
    // Cleared after each has been looked at, so one click acts once. A flag missing from these
    // lines would fire again on each following event.
    m->act_start = m->act_settings = m->act_about = m->act_exit = m->act_back = 0;
    m->act_display = m->act_reset = m->act_yes = m->act_no = 0;
    // Runs last, so that it sees the mode the event ended in and rebuilds the window that belongs
    // to it.
    if (m->needs_rebuild) {
        m->needs_rebuild = 0;
        if (m->mode == MENU_MODE_SETTINGS) {
            close_settings(m);
            build_settings(m);
        } else {
            close_main(m);
            build_main(m);
        }
    }
}

int main_menu_poll(const MainMenu *m) { return m ? m->result : 0; }

int main_menu_dialog_open(const MainMenu *m) {
    return m && (about_ui_is_active(&m->about) || display_ui_is_active(&m->display)) ? 1 : 0;
}

const char *main_menu_get_host(const MainMenu *m) { return m ? m->server_host : g_client_config.server_host; }

int main_menu_get_port(const MainMenu *m) { return m ? m->server_port : 4242; }

const char *main_menu_game_name(void) { return loc_str("ui.main_menu.game_name", CLIENT_BANNER_NAME); }

// Tries the name at double size and falls back to 1 if it would not fit above the window or across
// the screen. With a 20 high font and the window at y 165, the top is 165 - 18 - 40 = 107 at scale
// 2; at y 50 that would be -8, so scale 1 gives 50 - 18 - 20 = 12. Output pointers may be null.
int main_menu_title_rect(const MainMenu *m, float *x, float *y, float *w, float *h, float *scale) {
    if (!m || !m->gui || !m->font || m->mode != MENU_MODE_MAIN || m->win_main < 0) return 0;
    const N_GUI_WINDOW *win = n_gui_get_window(m->gui, m->win_main);
    if (!win || !n_gui_window_is_open(m->gui, m->win_main)) return 0;
    const char *name = main_menu_game_name();
    const float tw = (float)al_get_text_width(m->font, name), th = (float)al_get_font_line_height(m->font);
    float s = kTitleScale;
    /* a low or narrow screen keeps the name whole at the font's own size */
    if (win->y - kTitleGap - th * s < 0 || tw * s > (float)m->screen_w) s = 1.0f;
    const float top = win->y - kTitleGap - th * s;
    if (x) *x = win->x + win->w / 2 - tw * s / 2;
    // If even the small size does not fit above the window, the name starts at the screen's top
    // edge and may run behind the window.
    if (y) *y = top > 0 ? top : 0;
    if (w) *w = tw * s;
    if (h) *h = th * s;
    if (scale) *scale = s;
    return 1;
}

namespace {

/* The name in the menu font scaled up, over a shadow: the first screen
 * says which game it is. */
void draw_title(const MainMenu *m) {
    float x, y, w, h, s;
    if (!main_menu_title_rect(m, &x, &y, &w, &h, &s)) return;
    ALLEGRO_TRANSFORM saved, t;
    // The current transform is kept for two uses: the title's own scaling is composed with it, so
    // a transform set by the caller still counts, and it is put back at the end, or the windows
    // drawn next would be scaled too.
    al_copy_transform(&saved, al_get_current_transform());
    al_identity_transform(&t);
    al_scale_transform(&t, s, s);
    // Scaling comes before the move, so x and y remain plain screen positions and the text itself
    // can be drawn at 0, 0.
    al_translate_transform(&t, x, y);
    al_compose_transform(&t, &saved);
    al_use_transform(&t);
    const char *name = main_menu_game_name();
    // The offset goes through the title's scaling as well; dividing by s keeps the shadow 2 pixels
    // away at either size.
    n_gui_draw_text(m->font, al_map_rgba(0, 0, 0, 200), kTitleShadow / s, kTitleShadow / s, 0, name);
    n_gui_draw_text(m->font, al_map_rgb(MAIN_MENU_TITLE_R, MAIN_MENU_TITLE_G, MAIN_MENU_TITLE_B), 0, 0, 0, name);
    al_use_transform(&saved);
}

} // namespace

void main_menu_draw(MainMenu *m) {
    if (!m || !m->gui) return;
    loading_screen_render(m->font, m->screen_w, m->screen_h, nullptr, 0, 0);
    draw_title(m);
    n_gui_draw(m->gui);
}

void main_menu_destroy(MainMenu *m) {
    if (!m) return;
    // The two dialogs were set up on this menu's context, so they are torn down while it still
    // exists.
    about_ui_destroy(&m->about);
    display_ui_destroy(&m->display);
    if (m->gui) n_gui_destroy_ctx(&m->gui);
    close_settings(m);
    m->win_main = m->win_confirm_reset = -1;
}

// From here on the menu works on its own copy of host and port; g_client_config gets them back
// through main_menu_save_config.
void main_menu_load_config(MainMenu *m) {
    __n_assert(m, return);
    n_gui_utf8_copy(m->server_host, sizeof(m->server_host), g_client_config.server_host);
    m->server_port = g_client_config.server_port;
}

void main_menu_save_config(MainMenu *m) {
    __n_assert(m, return);
    snprintf(g_client_config.server_host, sizeof(g_client_config.server_host), "%s", m->server_host);
    g_client_config.server_port = m->server_port;
    // The whole settings record is handed over, so volumes and theme changed by the callbacks go
    // along with host and port.
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}
