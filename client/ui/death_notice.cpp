/* The dialog and the chat line that keep the local player's death in view
 * after the banner has gone. */
#include "ui/death_notice.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "combat/local_death.h"
#include "loc.h"
#include "ui/screen_clock.h"
#include "vaskoro/n_log.h"

namespace {

constexpr int kOk = 1;
constexpr float kButtonW = 100, kButtonH = 32;
/* The text's place and its least height (one line of the smallest font),
 * and the gap above and below OK. */
constexpr float kMargin = 10, kTextY = 14, kMinTextH = 24, kGap = 16;

void open_dialog(DeathNotice *n, int screen_w, int screen_h) {
    const float x = (float)(screen_w - DEATH_NOTICE_W) / 2;
    if (!game_modal_begin(&n->modal, loc_str("ui.win.death_notice", "You Died"), x > 0 ? x : 0, 0, DEATH_NOTICE_W,
                          DEATH_NOTICE_H, GAME_WINDOW_FLAG_NO_DRAG))
        return;
    const int text = n_gui_add_label(n->modal.gui, n->modal.win_id,
                                     loc_str("ui.death.stood_up", "You fell in the fight and stood up again at the spawn."),
                                     kMargin, kTextY, DEATH_NOTICE_W - 2 * kMargin, kMinTextH, N_GUI_ALIGN_JUSTIFIED);
    /* the dialog takes the height its words need at the player's font size,
     * so they never sit in a box that scrolls */
    float need_h = 0;
    n_gui_label_fits(n->modal.gui, text, nullptr, &need_h);
    const float text_h = need_h > kMinTextH ? std::ceil(need_h) : kMinTextH;
    n_gui_widget_set_rect(n->modal.gui, text, kMargin, kTextY, DEATH_NOTICE_W - 2 * kMargin, text_h);
    const float button_y = kTextY + text_h + kGap;
    const int ok = game_modal_add_button(&n->modal, loc_str("ui.death.ok", "OK"), (DEATH_NOTICE_W - kButtonW) / 2,
                                         button_y, kButtonW, kButtonH, kOk, GAME_WINDOW_KEY_ENTER);
    if (ok >= 0)
        n_gui_set_widget_tooltip(n->modal.gui, ok, loc_str("ui.death.tip_ok", "Close this note and play on. [Enter or Escape]"));
    if (const N_GUI_WINDOW *win = n_gui_get_window(n->modal.gui, n->modal.win_id)) {
        const float h = win->titlebar_h + button_y + kButtonH + kGap, y = ((float)screen_h - h) / 2;
        n_gui_window_set_rect_axes(n->modal.gui, n->modal.win_id, win->x, y > 0 ? y : 0, DEATH_NOTICE_W, h, 0, 0);
    }
    /* OK only dismisses: Escape, the key that closes what is in front,
     * does the same rather than open the game menu over the note */
    game_modal_set_escape(&n->modal, kOk);
    game_modal_shown(&n->modal);
    n->shown_deaths++;
    n_log(LOG_INFO, "death notice shown");
}

} // namespace

void death_notice_init(DeathNotice *n, N_GUI_CTX *gui, ChatUI *chat) {
    if (!n) return;
    std::memset(n, 0, sizeof(*n));
    game_modal_init(&n->modal, gui);
    n->chat = chat;
}

void death_notice_update(DeathNotice *n, const RemoteEntity *self, int screen_w, int screen_h) {
    if (!n) return;
    if (game_modal_poll(&n->modal) == kOk) n_log(LOG_DEBUG, "death notice dismissed");
    const int dead = self && self->active && self->is_dead;
    if (dead && !n->was_dead && n->chat) {
        char text[160];
        /* the banner's own figure: a line written late (the loop busy
         * elsewhere at the death) says what the banner shows, not the
         * whole delay */
        const int delay = client_local_death_seconds_left(self, screen_clock_now());
        if (delay > 0)
            std::snprintf(text, sizeof(text),
                          game_window_fmt("ui.death.chat_fmt", "You died. You stand up at the spawn in %d s."), delay);
        else
            std::snprintf(text, sizeof(text), "%s", loc_str("ui.death.chat", "You died."));
        chat_ui_add_system(n->chat, text);
    }
    /* the dialog waits for the player to stand: while dead the banner says it */
    if (!dead && n->was_dead && self && self->active) open_dialog(n, screen_w, screen_h);
    n->was_dead = dead;
}

int death_notice_is_open(const DeathNotice *n) { return n && game_modal_is_active(&n->modal); }

void death_notice_destroy(DeathNotice *n) {
    if (n) game_modal_hide(&n->modal);
}
