/* The notices' echo: a notice floats over the player, and a window lying
 * over the player hides it. Then the same words go where the player looks:
 * the covering window's status line, when it has one, and the chat's log
 * as a System line. One table of status lines, installed with the windows;
 * no window echoes its own refusals. */
#include <cstring>

#include "chat_ui.h"
#include "client_ui_util.h"
#include "combat_hud_ui.h"
#include "game_window.h"

namespace {

/* The heights above the player's feet a notice passes through in its life
 * (it rises COMBAT_HUD_FLOAT_RISE px a second for COMBAT_HUD_FLOAT_LIFE s):
 * a window over any of them hides part of its way. */
constexpr float kRisePoints[] = {0.0f, COMBAT_HUD_FLOAT_RISE * COMBAT_HUD_FLOAT_LIFE * 0.5f,
                                 COMBAT_HUD_FLOAT_RISE * COMBAT_HUD_FLOAT_LIFE};

/* A status line and what the echo last wrote there, with the time it has
 * left (0: nothing to clear). */
struct Line {
    CombatHudStatusLine line;
    char text[GAME_WINDOW_STATUS_MAX];
    float left;
};

struct Echo {
    N_GUI_CTX *gui = nullptr;
    ChatUI *chat = nullptr;
    Line lines[COMBAT_HUD_STATUS_LINES] = {};
    int count = 0;
};
Echo g_echo;

bool g_spot_known = false;
float g_spot_x = 0, g_spot_y = 0;

/* The chat's newest line is the System line text: a notice said again
 * and again (a key pressed on nothing, press after press) keeps one copy
 * in the log instead of filling it; the notice still floats each time. */
bool newest_chat_line_is(const ChatUI *chat, const char *text) {
    if (chat->log_count < 1) return false;
    const ChatLogEntry &e = chat->log[(chat->log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES];
    return e.channel == CHAT_SYSTEM && std::strcmp(e.text, text) == 0;
}

void echo(const char *text, int in_chat, void *) {
    const int win = combat_hud_notice_cover(g_echo.gui);
    if (win < 0) return;
    for (int i = 0; i < g_echo.count; i++) {
        Line &e = g_echo.lines[i];
        const CombatHudStatusLine &l = e.line;
        if (!l.win_id || *l.win_id != win || !l.status || l.size == 0) continue;
        game_window_copy(l.status, l.size, text);
        if (l.needs_rebuild) *l.needs_rebuild = 1;
        game_window_copy(e.text, sizeof(e.text), l.status);
        e.left = COMBAT_HUD_STATUS_SECONDS;
        break;
    }
    if (!in_chat && g_echo.chat && !newest_chat_line_is(g_echo.chat, text)) chat_ui_add_system(g_echo.chat, text);
}

} // namespace

void combat_hud_echo_install(N_GUI_CTX *gui, ChatUI *chat, const CombatHudStatusLine *lines, int count) {
    g_echo = Echo{};
    if (!gui) {
        combat_hud_set_notice_echo(nullptr, nullptr);
        return;
    }
    g_echo.gui = gui;
    g_echo.chat = chat;
    for (int i = 0; lines && i < count && g_echo.count < COMBAT_HUD_STATUS_LINES; i++)
        g_echo.lines[g_echo.count++].line = lines[i];
    combat_hud_set_notice_echo(echo, nullptr);
}

int combat_hud_notice_cover(N_GUI_CTX *gui) {
    if (!gui) return -1;
    float x = gui->display_w * 0.5f, y = gui->display_h * 0.5f;
    if (g_spot_known) {
        x = g_spot_x;
        y = g_spot_y;
    }
    for (float rise : kRisePoints) {
        const int win = client_gui_topmost_window_at(gui, x, y - rise);
        if (win >= 0) return win;
    }
    return -1;
}

void combat_hud_echo_age(float dt) {
    for (int i = 0; i < g_echo.count; i++) {
        Line &e = g_echo.lines[i];
        if (e.left <= 0) continue;
        e.left -= dt;
        if (e.left > 0) continue;
        /* the window may have shown its own result since: that one stays */
        const CombatHudStatusLine &l = e.line;
        if (std::strcmp(l.status, e.text) != 0) continue;
        l.status[0] = '\0';
        if (l.needs_rebuild) *l.needs_rebuild = 1;
    }
}

int combat_hud_place_clear_of_windows(float *x, float *y, float w, float h) {
    return client_gui_place_clear_of_windows(g_echo.gui, x, y, w, h);
}

int combat_hud_player_covered(void) { return g_echo.gui && combat_hud_notice_cover(g_echo.gui) >= 0; }

void combat_hud_forget_player_spot(void) { g_spot_known = false; }

void combat_hud_note_player_spot(float x, float y) {
    g_spot_known = true;
    g_spot_x = x;
    g_spot_y = y;
}
