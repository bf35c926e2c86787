/* The game menu and the about dialog: fixed layouts, localised texts,
 * results stored by the buttons and handed out once. */
#include "ui/game_menu.h"

#include <cstdio>
#include <cstring>

#include "app/cmdline.h"
#include "loc.h"
#include "vaskoro/n_log.h"

namespace {

/* The game menu's buttons, top to bottom. */
struct MenuButton {
    // Rows step by 40 with buttons 32 high, leaving 8 between them; the last one ends at 238 + 32
    // = 270, inside GAME_MENU_H (308).
    float y;
    const char *key, *english, *tip_key, *tip;
    // Must not be 0: game_modal_poll reads a result of 0 as nothing chosen, so such a button would
    // never answer.
    int result;
    int keycode;
};

// At most GAME_MODAL_MAX_BUTTONS (8) rows fit; game_modal_add_button returns -1 for any beyond
// that and they would not appear.
const MenuButton kMenuButtons[] = {
    {38, "ui.exit_confirm_ui.exit_game", "Exit Game", "ui.exit_confirm_ui.tip_exit",
     "Disconnect and close the game. Your character is saved on the server.", EXIT_CONFIRM_YES,
     GAME_WINDOW_KEY_ENTER},
    {78, "ui.exit_confirm_ui.shortcuts", "Shortcuts", "ui.exit_confirm_ui.tip_shortcuts",
     "Rebind the keyboard shortcuts.", EXIT_CONFIRM_SHORTCUTS, 0},
    {118, "ui.exit_confirm_ui.sound", "Sound", "ui.exit_confirm_ui.tip_sound", "Music and sound-effect volumes.",
     EXIT_CONFIRM_SOUND, 0},
    {158, "ui.exit_confirm_ui.interface", "Interface", "ui.exit_confirm_ui.tip_interface",
     "Language, theme, tooltip delay, and resetting the window layout.", EXIT_CONFIRM_INTERFACE, 0},
    {198, "ui.exit_confirm_ui.display", "Display", "ui.exit_confirm_ui.tip_display",
     "Resolution, full screen and the render-quality options.", EXIT_CONFIRM_DISPLAY, 0},
    {238, "ui.exit_confirm_ui.cancel", "Cancel", "ui.exit_confirm_ui.tip_cancel",
     "Close this menu and go back to the game. [Escape]", EXIT_CONFIRM_CANCEL, GAME_WINDOW_KEY_ESCAPE},
};

// 20 + 180 leaves another 20 on the right of GAME_MENU_W (220), so the column is centred.
constexpr float kMenuButtonX = 20, kMenuButtonW = 180, kMenuButtonH = 32;

/* The about dialog's entries: a text line (key and English), or a blank
 * (NULL key) that adds a smaller gap. Lines 1 and 2 are formatted with the
 * product, version and protocol. */
struct AboutLine {
    // Only a NULL key makes a gap; an empty string still counts as a full text line, as the first
    // entry does.
    const char *key, *english;
};

// The first two entries are picked by index in about_ui_show, so new lines belong after them. The
// dialog's height follows the table through about_ui_close_y.
const AboutLine kAboutLines[] = {
    {"", ""}, /* "%s %s": product and version */
    {"ui.about.protocol", "Network protocol version"},
    {nullptr, nullptr},
    {"ui.about.rights", "Copyright (c) the Vaskoro developers. All rights reserved."},
    {"ui.about.license", "Vaskoro is licensed to you under the terms shipped with the game."},
    {nullptr, nullptr},
    {"ui.about.libs_1", "Allegro 5 (zlib licence), OpenSSL 3 (Apache License 2.0),"},
    {"ui.about.libs_2", "zlib (zlib licence), LZ4 (BSD 2-Clause licence),"},
    {"ui.about.libs_3", "cJSON (MIT licence), PCRE2 (BSD 3-Clause licence)."},
    {nullptr, nullptr},
    {"ui.about.third_party", "Third-party libraries remain the property of their authors"},
    {"ui.about.third_party2", "and are used under the licences named above."},
};

constexpr float kAboutLabelX = 16, kAboutLabelW = 528;
constexpr float kAboutCloseX = 220, kAboutCloseW = 120, kAboutCloseH = 32;

// Runs inside the toolkit's event processing, so it only marks the record; the owner sees the mark
// through about_ui_poll_close and closes the dialog afterwards.
void on_about_close(int, void *user) { static_cast<AboutUI *>(user)->wants_close = 1; }

} // namespace

/* ---- game menu ---- */

void exit_confirm_init(ExitConfirmUI *ui, N_GUI_CTX *gui) { game_modal_init(ui, gui); }

void exit_confirm_show(ExitConfirmUI *ui, int screen_w, int screen_h) {
    if (!ui || !ui->gui || ui->active) return;
    // On an 800 x 480 screen this gives x = 290 and y = 86; exit_confirm_resize repeats the same
    // formula.
    const float x = (float)(screen_w - GAME_MENU_W) / 2, y = (float)(screen_h - GAME_MENU_H) / 2;
    if (!game_modal_begin(ui, loc_str("ui.win.game_menu", "Game Menu"), x, y, GAME_MENU_W, GAME_MENU_H,
                          GAME_WINDOW_FLAG_NO_DRAG))
        return;
    n_gui_add_label(ui->gui, ui->win_id, loc_str("ui.exit_confirm_ui.exit_game_q", "Exit game?"), 20, 8, 180, 22,
                    N_GUI_ALIGN_CENTER);
    for (const MenuButton &b : kMenuButtons) {
        const int id = game_modal_add_button(ui, loc_str(b.key, b.english), kMenuButtonX, b.y, kMenuButtonW,
                                             kMenuButtonH, b.result, b.keycode);
        n_gui_set_widget_tooltip(ui->gui, id, loc_str(b.tip_key, b.tip));
    }
    /* a focused widget would take Enter or Escape before the buttons do */
    n_gui_set_focus(ui->gui, -1);
    // Comes last because poll and resize ignore the menu until active is set, and game_modal_begin
    // refuses to run once it is.
    game_modal_shown(ui);
    n_log(LOG_INFO, "Escape menu shown");
}

// The window is closed but win_id is kept, so the next game_modal_begin can destroy the old window
// before adding a new one.
void exit_confirm_hide(ExitConfirmUI *ui) { game_modal_hide(ui); }

void exit_confirm_resize(ExitConfirmUI *ui, int screen_w, int screen_h) {
    if (!ui || !ui->gui || !game_modal_is_active(ui)) return;
    if (N_GUI_WINDOW *w = n_gui_get_window(ui->gui, ui->win_id)) {
        w->x = (float)(screen_w - GAME_MENU_W) / 2;
        w->y = (float)(screen_h - GAME_MENU_H) / 2;
    }
}

int exit_confirm_is_active(const ExitConfirmUI *ui) { return game_modal_is_active(ui); }

int exit_confirm_poll(ExitConfirmUI *ui) { return game_modal_poll(ui); }

void exit_confirm_destroy(ExitConfirmUI *ui) { game_modal_hide(ui); }

/* ---- about dialog ---- */

int about_ui_close_y(void) {
    float y = ABOUT_TOP;
    // With nine text lines and three blanks: 12 + 9 * 18 + 3 * 9 = 201, and the bottom gap makes
    // 209.
    for (const AboutLine &l : kAboutLines) y += l.key ? ABOUT_LINE_H : ABOUT_BLANK_H;
    return (int)y + ABOUT_BOTTOM_GAP;
}

void about_ui_init(AboutUI *ui, N_GUI_CTX *gui) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    // Zero would pass the win_id >= 0 tests as a built window, so none has to be -1.
    ui->win_id = ui->btn_close = -1;
}

void about_ui_show(AboutUI *ui, int screen_w, int screen_h) {
    if (!ui || !ui->gui) return;
    /* a second show rebuilds: the language may have changed meanwhile */
    if (ui->win_id >= 0) n_gui_destroy_window(ui->gui, ui->win_id);
    ui->win_id = ui->btn_close = -1;
    const int c = about_ui_close_y();
    // With the present table this is 209 + 70 = 279.
    const float h = (float)(c + ABOUT_BUTTONS_H);
    ui->win_id = n_gui_add_window(ui->gui, loc_str("ui.about.title", "About"), (float)(screen_w - ABOUT_W) / 2,
                                  ((float)screen_h - h) / 2, ABOUT_W, h);
    if (ui->win_id < 0) return;
    game_window_make_popup(ui->gui, ui->win_id, GAME_WINDOW_FLAG_NO_DRAG);
    // The loop advances y by the same steps as about_ui_close_y; if the two differed, the lines
    // would run into the Close button or leave a hole above it.
    float y = ABOUT_TOP;
    char text[256];
    for (size_t i = 0; i < sizeof(kAboutLines) / sizeof(kAboutLines[0]); i++) {
        const AboutLine &l = kAboutLines[i];
        if (!l.key) {
            y += ABOUT_BLANK_H;
            continue;
        }
        // Translations go in as arguments, never as the format, so a percent sign in a locale text
        // is printed as it stands. Anything past 255 bytes is cut.
        if (i == 0) std::snprintf(text, sizeof(text), "%s %s", CLIENT_BANNER_NAME, CLIENT_VERSION);
        else if (i == 1)
            std::snprintf(text, sizeof(text), "%s %d", loc_str(l.key, l.english), CLIENT_PROTOCOL_VERSION);
        else std::snprintf(text, sizeof(text), "%s", loc_str(l.key, l.english));
        n_gui_add_label(ui->gui, ui->win_id, text, kAboutLabelX, y, kAboutLabelW, ABOUT_LINE_H, N_GUI_ALIGN_CENTER);
        y += ABOUT_LINE_H;
    }
    // The record itself is the callback's user pointer, so it must stay at the same address while
    // the button exists.
    ui->btn_close = n_gui_add_button(ui->gui, ui->win_id, loc_str("ui.about.close", "Close"), kAboutCloseX,
                                     (float)c, kAboutCloseW, kAboutCloseH, 1, on_about_close, ui);
    n_gui_button_set_keycode(ui->gui, ui->btn_close, GAME_WINDOW_KEY_ESCAPE, 0);
    n_gui_set_widget_tooltip(ui->gui, ui->btn_close, loc_str("ui.about.tip_close", "Close this dialog. [Escape]"));
    ui->active = 1;
    // A close request left unpolled from an earlier showing would otherwise dismiss the new dialog
    // at the first poll.
    ui->wants_close = 0;
    n_log(LOG_INFO, "about_ui: shown (%s %s, protocol v%d)", CLIENT_BANNER_NAME, CLIENT_VERSION,
          CLIENT_PROTOCOL_VERSION);
}

void about_ui_hide(AboutUI *ui) {
    if (!ui) return;
    if (ui->gui && ui->win_id >= 0) n_gui_close_window(ui->gui, ui->win_id);
    ui->active = ui->wants_close = 0;
}

int about_ui_is_active(const AboutUI *ui) { return ui ? ui->active : 0; }

int about_ui_poll_close(AboutUI *ui) {
    if (!ui || !ui->active || !ui->wants_close) return 0;
    // Only the request is taken; unlike game_modal_poll, this leaves the dialog open, and the
    // owner has to call about_ui_hide.
    ui->wants_close = 0;
    return 1;
}

void about_ui_destroy(AboutUI *ui) {
    if (!ui) return;
    // Hiding needs the context to close the window, so it comes before the pointer is dropped;
    // about_ui_show then does nothing until about_ui_init is called again.
    about_ui_hide(ui);
    ui->gui = nullptr;
}
