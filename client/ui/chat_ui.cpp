/* The chat box: the 100-line log ring and its drawing above the input bar,
 * the bar itself, the keyboard and pointer, received lines and the block
 * list. The typed commands are chat_command.cpp, the NPC dialog
 * npc_dialog.cpp. */
#include "chat_ui.h"

#include <allegro5/allegro_primitives.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "client_gui_layout.h"
#include "combat/combat_hud.h"
#include "core/sanction_text.h"
#include "game_window.h"
#include "loc.h"
#include "render/world_buffer.h"
#include "screen_clock.h"
#include "ui/screen_layout.h"
#include "state/entity_manager.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_wrap.h"

namespace {

/* The bar: its left edge, the width on a narrow screen, the channel menu. */
constexpr float kBarX = 4, kNarrowScreen = 600, kNarrowBarW = 292, kMenuW = 70, kEntryX = 72;
/* The bar's place among the HUD strips of the fixed band. */
constexpr int kChatZ = 10;
/* A Local line's bubble: texts above kBubbleMax bytes show kBubbleCut
 * bytes and "...". */
constexpr size_t kBubbleMax = 63, kBubbleCut = 60;
/* Whispers prefilled by the context menu are cut to this many bytes. */
constexpr size_t kWhisperPrefill = 47;
constexpr int kLineHeightNoFont = 14;
/* The log's rows begin this far inside the panel and wrap as far from its
 * right edge. */
constexpr float kLogMargin = 4;

/* Allegro's event types and keys the box tells apart. */
constexpr unsigned kKeyDown = ALLEGRO_EVENT_KEY_DOWN, kKeyChar = ALLEGRO_EVENT_KEY_CHAR, kKeyUp = ALLEGRO_EVENT_KEY_UP;
constexpr int kButtonLeft = 1;

const char *const kChannelNames[] = {"Local", "Zone", "Global", "Whisper"};

bool is_enter(int keycode) { return keycode == ALLEGRO_KEY_ENTER || keycode == ALLEGRO_KEY_PAD_ENTER; }

N_GUI_WINDOW *input_window(const ChatUI *ui) {
    return ui->input_win_id >= 0 ? n_gui_get_window(ui->gui, ui->input_win_id) : nullptr;
}

void set_border(ChatUI *ui, bool active) {
    N_GUI_WINDOW *w = input_window(ui);
    if (!w) return;
    const ALLEGRO_COLOR c = active ? al_map_rgb(200, 200, 200) : al_map_rgb(100, 100, 100);
    w->theme.border_normal = w->theme.border_hover = w->theme.border_active = c;
}

/* The entry's text buffer wiped in place (a typed password must not stay
 * in the toolkit's memory), then emptied. */
void wipe_entry(ChatUI *ui) {
    if (ui->input_textarea_id < 0) return;
    N_GUI_WIDGET *wd = n_gui_get_widget(ui->gui, ui->input_textarea_id);
    auto *td = wd && wd->type == N_GUI_TYPE_TEXTAREA ? static_cast<N_GUI_TEXTAREA_DATA *>(wd->data) : nullptr;
    if (td && td->text) OPENSSL_cleanse(td->text, td->text_alloc);
    n_gui_textarea_set_text(ui->gui, ui->input_textarea_id, "");
}

/* The mask follows the entry: on while it holds a "/password " line. */
void sync_mask(ChatUI *ui) {
    if (ui->input_textarea_id < 0) return;
    const int want = chat_ui_is_password_line(n_gui_textarea_get_text(ui->gui, ui->input_textarea_id));
    if (want == ui->input_masked) return;
    ui->input_masked = want;
    n_gui_textarea_set_mask_char(ui->gui, ui->input_textarea_id, want ? '*' : 0);
}

void activate(ChatUI *ui, bool clear) {
    if (clear) wipe_entry(ui);
    ui->input_active = 1;
    if (ui->input_textarea_id >= 0) n_gui_set_focus(ui->gui, ui->input_textarea_id);
    set_border(ui, true);
    sync_mask(ui);
}

void deactivate(ChatUI *ui) {
    ui->input_active = 0;
    if (ui->input_textarea_id >= 0 && n_gui_get_focus(ui->gui) == ui->input_textarea_id) n_gui_set_focus(ui->gui, -1);
    set_border(ui, false);
}

/* Sends the entry's line (when not empty) and empties it. The copy taken
 * for the parser is wiped as the entry is: it may hold a password. */
void send_entry(ChatUI *ui, NETWORK *server) {
    char line[CHAT_MESSAGE_MAX + 1];
    game_window_copy(line, sizeof(line), n_gui_textarea_get_text(ui->gui, ui->input_textarea_id));
    if (line[0]) chat_ui_send_line(ui, server, line);
    OPENSSL_cleanse(line, sizeof(line));
    wipe_entry(ui);
    sync_mask(ui);
}

void on_channel(int, int, int tag, void *ud) {
    ChatUI *ui = static_cast<ChatUI *>(ud);
    if (tag >= CHAT_LOCAL && tag <= CHAT_WHISPER) ui->active_channel = tag;
    if (ui->channel_menu_id >= 0) n_gui_dropmenu_set_label(ui->gui, ui->channel_menu_id, kChannelNames[tag & 3]);
}

/* ---- the log ---- */

void append(ChatUI *ui, int channel, const char *sender, const char *text, const char *target) {
    ChatLogEntry &e = ui->log[ui->log_head];
    e.channel = channel;
    game_window_copy(e.sender, sizeof(e.sender), sender);
    game_window_copy(e.text, sizeof(e.text), text);
    game_window_copy(e.target, sizeof(e.target), target);
    ui->log_head = (ui->log_head + 1) % CHAT_LOG_LINES;
    if (ui->log_count < CHAT_LOG_LINES) ui->log_count++;
    ui->scroll_offset = 0;
}

/* The ring position of the p-th entry, counted from the oldest. */
int ring_slot(const ChatUI *ui, int p) { return ui->log_count == CHAT_LOG_LINES ? (p + ui->log_head) % CHAT_LOG_LINES : p; }

/* Byte spans of a text's wrapped lines, in order. */
struct Span {
    int first, len;
};
struct SpanSink {
    const int *offset; /* item -> byte offset, one past the last too */
    Span *spans;
    int max, count;
};

void collect_span(size_t first, size_t last, size_t, double, void *user) {
    SpanSink *sink = static_cast<SpanSink *>(user);
    if (sink->count < sink->max)
        sink->spans[sink->count] = {sink->offset[first], sink->offset[last] - sink->offset[first]};
    sink->count++;
}

/* Wraps text (below CHAT_ROW_BYTES bytes) at width pixels in font through
 * the toolkit's line breaker: each character is an item as wide as its
 * advance with the kerning against the next, a blank a break. Returns the
 * line count (at least 1) and stores up to max spans. */
int wrap_text(ALLEGRO_FONT *font, const char *text, float width, Span *spans, int max) {
    static_assert(CHAT_ROW_BYTES <= 4096, "the items live on the stack");
    n_wrap_item items[CHAT_ROW_BYTES];
    int offset[CHAT_ROW_BYTES + 1];
    ALLEGRO_USTR_INFO info;
    const ALLEGRO_USTR *u = al_ref_cstr(&info, text);
    int pos = 0, n = 0;
    while (n < CHAT_ROW_BYTES) {
        offset[n] = pos;
        int cp = al_ustr_get_next(u, &pos);
        if (cp == -1) break;
        if (cp < 0) cp = 0xFFFD; /* a stray byte: skipped by one, drawn as a box */
        int next = al_ustr_get(u, pos);
        if (next == -2) next = 0xFFFD;
        items[n].width = (double)al_get_glyph_advance(font, cp, next >= 0 ? next : ALLEGRO_NO_KERNING);
        items[n].flags = cp == ' ' ? N_WRAP_BREAK : cp == '\n' ? N_WRAP_NEWLINE : 0u;
        n++;
    }
    offset[n] = (int)std::strlen(text);
    SpanSink sink{offset, spans, max, 0};
    if (n == 0) {
        if (max > 0) spans[0] = {0, 0};
        return 1;
    }
    n_wrap_layout(items, (size_t)n, (double)width, collect_span, &sink);
    return sink.count > 0 ? sink.count : 1;
}

/* How many rows an entry takes at the box's width. */
int entry_rows(const ChatUI *ui, int p, float width) {
    if (!ui->font) return 1;
    char text[CHAT_ROW_BYTES];
    chat_ui_format_entry(ui, &ui->log[ring_slot(ui, p)], text, sizeof(text));
    Span none[1];
    return wrap_text(ui->font, text, width, none, 0);
}

/* The log area: from 8 lines plus 8 px above the bar down to the bar. */
void log_area(const ChatUI *ui, float *x, float *y0, float *w, float *y1) {
    const N_GUI_WINDOW *win = input_window(ui);
    const float bar_y = win ? win->y : (float)(ui->screen_h - game_window_font_size() - 12);
    *x = win ? win->x : kBarX;
    *w = win ? win->w : (float)ui->screen_w / 2.0f;
    *y1 = bar_y;
    *y0 = bar_y - (float)(CHAT_VISIBLE_LINES * ui->line_height + 8);
}

void draw_log(int, void *ud) {
    ChatUI *ui = static_cast<ChatUI *>(ud);
    if (!ui || !ui->font || !ui->visible) return;
    float x, y0, w, y1;
    log_area(ui, &x, &y0, &w, &y1);
    ChatRow rows[CHAT_VISIBLE_LINES];
    chat_ui_layout_rows(ui, chat_ui_row_width(ui), rows);
    /* a see-through shade behind the lines there are, none over the rows
     * still empty: the panel lies over the world's lower left, where a
     * figure under a black box could be neither seen nor aimed at */
    int first = 0;
    while (first < CHAT_VISIBLE_LINES && rows[first].slot < 0) first++;
    if (first < CHAT_VISIBLE_LINES) {
        al_draw_filled_rectangle(x, y0 + 2 + (float)(first * ui->line_height), x + w, y1,
                                 al_map_rgba(0, 0, 0, CHAT_LOG_SHADE_ALPHA));
        g_frame_draw_calls++;
    }
    const double now = screen_clock_now();
    if (now < ui->whisper_notify_until) {
        float t = (float)((ui->whisper_notify_until - now) / CHAT_WHISPER_FLASH_S);
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        al_draw_rectangle(x + 1, y0 + 1, x + w - 1, y1 - 1, al_map_rgba_f(1.0f, 0.6f * t, 0.9f * t, 0.9f * t), 3);
        g_frame_draw_calls++;
    }
    for (int j = 0; j < CHAT_VISIBLE_LINES; j++) {
        if (rows[j].slot < 0) continue;
        n_gui_draw_text(ui->font, chat_ui_entry_colour(ui->log[rows[j].slot].channel), x + kLogMargin,
                     y0 + 4 + (float)(j * ui->line_height), 0, rows[j].text);
        g_frame_draw_calls++;
    }
}

/* ---- the bar ---- */

void rebuild_input_gui(ChatUI *ui) {
    if (!ui->gui) return;
    const int fs = game_window_font_size();
    float x = kBarX, y = (float)(ui->screen_h - (fs + 12));
    /* as wide as the layout's log: half the screen, or (a narrow screen
     * whose log comes up beside the player's figure) up to the figure */
    HudLayout l;
    screen_layout_hud_of(ui->gui, ui->screen_w, ui->screen_h, &l);
    const float w = (float)ui->screen_w < kNarrowScreen ? kNarrowBarW : l.chat_log.w;
    const float h = (float)(fs + 8);
    if (const N_GUI_WINDOW *old = input_window(ui)) {
        x = old->x;
        y = old->y;
    }
    /* a rebuild (a resize) keeps the bar where it was in the stack: its
     * log, drawn with it, must not come over a window opened after it */
    game_window_place_from(ui->gui, ui->input_win_id, x, y, &x, &y);
    char text[CHAT_MESSAGE_MAX + 1] = "";
    if (ui->input_textarea_id >= 0) game_window_copy(text, sizeof(text), n_gui_textarea_get_text(ui->gui, ui->input_textarea_id));
    wipe_entry(ui);
    game_window_clear(ui->gui, &ui->input_win_id, nullptr, 0);
    ui->input_textarea_id = ui->channel_menu_id = -1;
    ui->input_masked = 0;
    ui->input_win_id = game_window_add_titled(ui->gui, "Chat Input", x, y, w, h);
    if (ui->input_win_id < 0) {
        OPENSSL_cleanse(text, sizeof(text));
        return;
    }
    /* the bar and the log it draws are a HUD strip: under every window,
     * whose controls and stats they would otherwise cover (a click on the
     * bar raised it over them), and hidden with the strips under the
     * world map */
    n_gui_window_set_zorder(ui->gui, ui->input_win_id, N_GUI_ZORDER_FIXED, kChatZ);
    n_gui_window_set_flags(ui->gui, ui->input_win_id, GAME_WINDOW_FLAG_NO_TITLEBAR);
    if (N_GUI_WINDOW *win = input_window(ui))
        win->theme.bg_normal = win->theme.bg_hover = win->theme.bg_active = al_map_rgba(30, 30, 30, 200);
    set_border(ui, ui->input_active != 0);
    n_gui_window_set_content_draw_callback(ui->gui, ui->input_win_id, draw_log, ui);

    ui->channel_menu_id = n_gui_add_dropmenu(ui->gui, ui->input_win_id, kChannelNames[ui->active_channel & 3], 0, 0,
                                             kMenuW, h, nullptr, nullptr);
    n_gui_dropmenu_set_flags(ui->gui, ui->channel_menu_id, 1);
    for (int c = CHAT_LOCAL; c <= CHAT_WHISPER; c++)
        n_gui_dropmenu_add_entry(ui->gui, ui->channel_menu_id, kChannelNames[c], c, on_channel, ui);
    n_gui_set_widget_tooltip(ui->gui, ui->channel_menu_id,
                             loc_str("ui.chat_ui.tip_channel", "Who hears you: Local is nearby, Zone is the whole map, "
                                                               "Global is everyone, Whisper is one player."));
    ui->input_textarea_id =
        n_gui_add_textarea(ui->gui, ui->input_win_id, kEntryX, 0, w - 74.0f, h, 0, CHAT_MESSAGE_MAX, nullptr, nullptr);
    n_gui_textarea_set_placeholder(ui->gui, ui->input_textarea_id,
                                   loc_str("ui.chat_ui.hint_input", "say something, or /help for commands"));
    n_gui_set_widget_tooltip(ui->gui, ui->input_textarea_id,
                             loc_str("ui.chat_ui.tip_input", "Type here and press Enter to send. A line starting with / "
                                                             "is a command; /help lists them."));
    if (text[0]) n_gui_textarea_set_text(ui->gui, ui->input_textarea_id, text);
    OPENSSL_cleanse(text, sizeof(text));
    sync_mask(ui);
    if (ui->input_active) n_gui_set_focus(ui->gui, ui->input_textarea_id);
    if (!ui->visible) n_gui_close_window(ui->gui, ui->input_win_id);
}

/* 1 when (x, y) is on the bar (the default bar without a window). */
bool on_bar(const ChatUI *ui, float x, float y) {
    const N_GUI_WINDOW *w = input_window(ui);
    const float bx = w ? w->x : kBarX, by = w ? w->y : (float)(ui->screen_h - game_window_font_size() - 12);
    const float bw = w ? w->w : (float)ui->screen_w / 2.0f, bh = (float)(game_window_font_size() + 8);
    return x >= bx && x < bx + bw && y >= by && y < by + bh;
}

int dialog_events(ChatUI *ui, const ALLEGRO_EVENT *ev, NETWORK *server) {
    DialogState &d = ui->dialog;
    if (ev->type == kKeyChar) {
        const int k = ev->keyboard.keycode;
        if (k == ALLEGRO_KEY_ESCAPE) {
            if (server) chat_ui_send_dialog_reply(server, "END");
            chat_ui_end_dialog(ui);
        } else if (k >= ALLEGRO_KEY_1 && k <= ALLEGRO_KEY_9) {
            const int n = k - ALLEGRO_KEY_1 + 1;
            /* the dialog stays until the server answers */
            if (n <= d.choice_count && server) chat_ui_send_dialog_reply(server, d.choices[n - 1].keyword);
        }
        return 1;
    }
    if (ev->type == kKeyDown || ev->type == kKeyUp) return 1;
    if (d.pending_choice >= 0) {
        if (d.pending_choice < d.choice_count && server)
            chat_ui_send_dialog_reply(server, d.choices[d.pending_choice].keyword);
        d.pending_choice = -1;
    }
    if (ui->dialog_needs_rebuild) chat_ui_rebuild_dialog(ui);
    return ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ? 1 : 0;
}

} // namespace

/* ---- the record ---- */

void chat_ui_init(ChatUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = screen_w;
    ui->screen_h = screen_h;
    ui->line_height = font ? al_get_font_line_height(font) + 2 : kLineHeightNoFont;
    ui->active_channel = CHAT_LOCAL;
    ui->dialog.pending_choice = -1;
    ui->dialog_win_id = ui->input_win_id = ui->input_textarea_id = ui->channel_menu_id = -1;
    for (int &id : ui->btn_dialog_choices) id = -1;
    ui->visible = 1;
    rebuild_input_gui(ui);
}

void chat_ui_toggle(ChatUI *ui) {
    if (!ui) return;
    ui->visible = !ui->visible;
    if (N_GUI_WINDOW *w = input_window(ui)) {
        if (ui->visible) w->state |= N_GUI_WIN_OPEN;
        else w->state &= ~N_GUI_WIN_OPEN;
    }
    if (!ui->visible && ui->input_active) deactivate(ui);
}

void chat_ui_set_local_name(ChatUI *ui, const char *name) {
    if (ui) game_window_copy(ui->local_name, sizeof(ui->local_name), name ? name : "");
}

void chat_ui_add_system(ChatUI *ui, const char *text) {
    if (ui) append(ui, CHAT_SYSTEM, "", text ? text : "", "");
}

void chat_ui_begin_whisper(ChatUI *ui, const char *name) {
    if (!ui || !name || !name[0] || ui->input_textarea_id < 0) return;
    char text[CHAT_MESSAGE_MAX + 1], cut[kWhisperPrefill + 1];
    std::snprintf(text, sizeof(text), "/tell %s ", name);
    game_window_copy(cut, sizeof(cut), text);
    wipe_entry(ui);
    n_gui_textarea_set_text(ui->gui, ui->input_textarea_id, cut);
    activate(ui, false);
}

int chat_ui_is_active(const ChatUI *ui) { return ui && (ui->input_active || ui->dialog.active) ? 1 : 0; }

int chat_ui_process_event(ChatUI *ui, const ALLEGRO_EVENT *ev, NETWORK *server) {
    if (!ui || !ev) return 0;
    if (ui->dialog.active) return dialog_events(ui, ev, server);
    if (!ui->visible) return 0;
    /* the toolkit focuses the entry on a click before the box sees it: a
     * focused entry is an active one, and focus taken away ends it */
    const int focus = n_gui_get_focus(ui->gui);
    const int focused = ui->input_textarea_id >= 0 && focus == ui->input_textarea_id;
    if (!ui->input_active && focused) activate(ui, false);
    /* another field took the keyboard: its Enter is not the chat's */
    if (ui->input_active && !focused && focus >= 0) deactivate(ui);
    const unsigned t = ev->type;
    if (t == kKeyDown || t == kKeyChar || t == kKeyUp) {
        const int k = ev->keyboard.keycode;
        if (!ui->input_active) {
            /* Enter opens the entry unless another field has the keyboard */
            if (t != kKeyChar || !is_enter(k) || (ev->keyboard.modifiers & ALLEGRO_KEYMOD_SHIFT) || focus >= 0) return 0;
            activate(ui, true);
            return 1;
        }
        /* the entry keeps Escape's character to itself: the key going down
         * ends the input as its character would */
        if (k == ALLEGRO_KEY_ESCAPE && t != kKeyUp) {
            wipe_entry(ui);
            sync_mask(ui);
            deactivate(ui);
        } else if (t == kKeyChar && is_enter(k)) {
            if (n_gui_textarea_get_text_length(ui->gui, ui->input_textarea_id) > 0) send_entry(ui, server);
            deactivate(ui);
        } else {
            sync_mask(ui);
        }
        return 1;
    }
    if (t == ALLEGRO_EVENT_MOUSE_AXES && ev->mouse.dz != 0) {
        float x, y0, w, y1;
        log_area(ui, &x, &y0, &w, &y1);
        const float mx = (float)ev->mouse.x, my = (float)ev->mouse.y;
        if (mx < x || mx >= x + w || my < y0 || my >= y1) return 0;
        int off = ui->scroll_offset + ev->mouse.dz;
        const int most = chat_ui_scroll_limit(ui);
        ui->scroll_offset = off < 0 ? 0 : off > most ? most : off;
        return 1;
    }
    if (t == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && (int)ev->mouse.button == kButtonLeft) {
        if (on_bar(ui, (float)ev->mouse.x, (float)ev->mouse.y)) {
            if (!ui->input_active) activate(ui, true);
            return 1;
        }
        /* a click into the world ends typing, so the keys walk again */
        if (ui->input_active) deactivate(ui);
    }
    return 0;
}

int chat_ui_log_rect(const ChatUI *ui, float *x, float *y, float *w, float *h) {
    if (!ui || !ui->visible || !ui->gui || !x || !y || !w || !h) return 0;
    float y1 = 0;
    log_area(ui, x, y, w, &y1);
    *h = y1 - *y;
    return 1;
}

void chat_ui_draw(ChatUI *ui) {
    if (!ui || !ui->visible || !ui->font || !ui->gui) return;
    if (N_GUI_WINDOW *w = input_window(ui)) {
        w->h = (float)(game_window_font_size() + 8);
        if (w->w > (float)ui->screen_w) w->w = (float)ui->screen_w;
    }
    sync_mask(ui);
    if (!ui->dialog.active) return;
    if (N_GUI_WINDOW *d = ui->dialog_win_id >= 0 ? n_gui_get_window(ui->gui, ui->dialog_win_id) : nullptr) {
        d->w = CHAT_DIALOG_W;
        if (d->h > (float)ui->screen_h) d->h = (float)(ui->screen_h - 40);
    }
}

void chat_ui_resize(ChatUI *ui, int w, int h) {
    if (!ui) return;
    const float fs = (float)game_window_font_size();
    client_gui_resize_window(ui->gui, ui->input_win_id, kBarX, (float)ui->screen_h - fs - 12, kBarX, (float)h - fs - 12,
                             ui->screen_w, ui->screen_h, w, h);
    ui->screen_w = w;
    ui->screen_h = h;
    rebuild_input_gui(ui);
    if (ui->dialog.active) chat_ui_rebuild_dialog(ui);
}

void chat_ui_destroy(ChatUI *ui) {
    if (!ui) return;
    wipe_entry(ui);
    game_window_clear(ui->gui, &ui->dialog_win_id, ui->btn_dialog_choices, CHAT_DIALOG_CHOICES);
    game_window_clear(ui->gui, &ui->input_win_id, nullptr, 0);
    ui->input_textarea_id = ui->channel_menu_id = -1;
}

/* ---- what the server sends ---- */

void chat_ui_handle_recv(ChatUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    int channel = 0, eid = -1;
    get_int_from_msg(msg, &channel);
    if (get_int_from_msg(msg, &eid) != TRUE) eid = -1;
    char sender[CHAT_NAME_MAX + 1], text[CHAT_MESSAGE_MAX + 1], target[CHAT_NAME_MAX + 1];
    msg_read_str(msg, sender, sizeof(sender));
    msg_read_str(msg, text, sizeof(text));
    msg_read_str(msg, target, sizeof(target));
    if (sender[0] && channel != CHAT_SYSTEM) {
        for (int i = 0; i < ui->blocked_count; i++)
            if (std::strcmp(ui->blocked[i], sender) == 0) return;
    }
    /* the server's own lines are keys; the translation is data, not a format */
    const char *shown = channel == CHAT_SYSTEM && text[0] ? loc(text) : text;
    /* a System line about a mute carries the seconds it still runs (the int
     * after the sender) and the moderator's reason (the string after the
     * target): the player reads both with it */
    char sanction[CHAT_MESSAGE_MAX + 256];
    if (channel == CHAT_SYSTEM && shown) {
        int seconds = 0;
        char reason[CHAT_MESSAGE_MAX + 1];
        if (get_int_from_msg(msg, &seconds) != TRUE) seconds = 0;
        msg_read_str(msg, reason, sizeof(reason));
        if (seconds > 0 || reason[0]) {
            sanction_line_text(shown, reason, seconds, sanction, sizeof(sanction));
            shown = sanction;
        }
    }
    append(ui, channel, sender, shown ? shown : "", target);
    /* the server's refusals and results come as System lines: a window
     * lying over the player (and perhaps the log) shows them too */
    if (channel == CHAT_SYSTEM && shown) combat_hud_echo_chat_line(shown);
    const double now = screen_clock_now();
    if (channel == CHAT_LOCAL && eid >= 0 && text[0]) {
        RemoteEntity *e = entity_manager_get(eid);
        if (e && e->active) {
            if (std::strlen(text) > kBubbleMax) {
                /* cut on a whole character: byte 60 may fall inside one */
                char cut[kBubbleCut + 1];
                game_window_copy(cut, sizeof(cut), text);
                std::snprintf(e->bubble_text, sizeof(e->bubble_text), "%s...", cut);
            } else {
                game_window_copy(e->bubble_text, sizeof(e->bubble_text), text);
            }
            e->bubble_start = now;
        }
    }
    if (channel == CHAT_WHISPER && text[0]) ui->whisper_notify_until = now + CHAT_WHISPER_FLASH_S;
}

void chat_ui_handle_block_list_sync(ChatUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    const int count = game_window_clamp_count(msg_read_int(msg), CHAT_BLOCKED_MAX);
    ui->blocked_count = 0;
    for (int i = 0; i < count; i++) msg_read_str(msg, ui->blocked[ui->blocked_count++], CHAT_NAME_MAX + 1);
}

/* ---- drawing helpers ---- */

int chat_ui_row_slot(const ChatUI *ui, int row) {
    if (!ui || row < 0 || row >= CHAT_VISIBLE_LINES) return -1;
    const int p = ui->log_count + row - ui->scroll_offset - CHAT_VISIBLE_LINES;
    if (p < 0 || p >= ui->log_count) return -1;
    return ring_slot(ui, p);
}

float chat_ui_row_width(const ChatUI *ui) {
    if (!ui) return 0;
    float x, y0, w, y1;
    log_area(ui, &x, &y0, &w, &y1);
    return w - 2 * kLogMargin;
}

void chat_ui_layout_rows(const ChatUI *ui, float width, ChatRow rows[CHAT_VISIBLE_LINES]) {
    if (!rows) return;
    for (int j = 0; j < CHAT_VISIBLE_LINES; j++) rows[j].slot = -1, rows[j].text[0] = '\0';
    if (!ui) return;
    int row = CHAT_VISIBLE_LINES - 1;
    /* from the newest entry shown upwards, each entry's pieces bottom up */
    for (int p = ui->log_count - 1 - ui->scroll_offset; p >= 0 && row >= 0; p--) {
        const int slot = ring_slot(ui, p);
        char text[CHAT_ROW_BYTES];
        chat_ui_format_entry(ui, &ui->log[slot], text, sizeof(text));
        Span spans[CHAT_ROW_BYTES];
        const int n = ui->font ? wrap_text(ui->font, text, width, spans, CHAT_ROW_BYTES) : 1;
        if (!ui->font) spans[0] = {0, (int)std::strlen(text)};
        for (int i = n - 1; i >= 0 && row >= 0; i--, row--) {
            rows[row].slot = slot;
            std::snprintf(rows[row].text, sizeof(rows[row].text), "%.*s", spans[i].len, text + spans[i].first);
        }
    }
}

int chat_ui_scroll_limit(const ChatUI *ui) {
    if (!ui) return 0;
    const float width = chat_ui_row_width(ui);
    int rows = 0, fit = 0;
    for (int p = 0; p < ui->log_count; p++) {
        const int n = entry_rows(ui, p, width);
        if (fit > 0 && rows + n > CHAT_VISIBLE_LINES) break;
        rows += n;
        fit++;
    }
    return ui->log_count - fit > 0 ? ui->log_count - fit : 0;
}

void chat_ui_format_entry(const ChatUI *ui, const ChatLogEntry *e, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!e) return;
    const char *tag = "[?]";
    switch (e->channel) {
    case CHAT_LOCAL: tag = "[Local]"; break;
    case CHAT_ZONE: tag = "[Zone]"; break;
    case CHAT_GLOBAL: tag = "[Global]"; break;
    case CHAT_WHISPER: tag = "[Whisper]"; break;
    case CHAT_SYSTEM: tag = "[System]"; break;
    default: break;
    }
    if (!e->sender[0]) {
        std::snprintf(out, size, "%s %s", tag, e->text);
    } else if (e->channel == CHAT_WHISPER && ui && ui->local_name[0] && std::strcmp(ui->local_name, e->sender) == 0 &&
               e->target[0]) {
        std::snprintf(out, size, "%s %s -> %s: %s", tag, e->sender, e->target, e->text);
    } else {
        std::snprintf(out, size, "%s %s: %s", tag, e->sender, e->text);
    }
}

ALLEGRO_COLOR chat_ui_entry_colour(int channel) {
    switch (channel) {
    case CHAT_LOCAL: return al_map_rgb(255, 255, 255);
    case CHAT_ZONE: return al_map_rgb(255, 255, 100);
    case CHAT_GLOBAL: return al_map_rgb(100, 255, 100);
    case CHAT_WHISPER: return al_map_rgb(255, 150, 200);
    case CHAT_SYSTEM: return al_map_rgb(180, 180, 180);
    default: return al_map_rgb(200, 200, 200);
    }
}
