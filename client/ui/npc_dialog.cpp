/* The NPC dialog of the chat box: the server's node (texts as locale keys)
 * shown as a pop-up of the NPC's text and numbered reply buttons, sized by
 * the text's wrapped line count, and the replies sent back. */
#include <allegro5/allegro_font.h>

#include <cstdio>
#include <cstring>

#include "chat_ui.h"
#include "game_window.h"
#include "loc.h"
#include "msg_types.h"

namespace {

constexpr float kMargin = 16, kWinH = 100, kChoiceH = 30, kChoicePitch = 34, kChoiceGap = 26;
constexpr float kNoFontLabelH = 44;
constexpr int kMinLineHeight = 18, kSmallFontLineHeight = 22;
/* Auto-fit: the height, centred on the anchor. */
constexpr int kAutofit = N_GUI_AUTOFIT_CENTER | N_GUI_AUTOFIT_H;

/* Bytes of the UTF-8 character at p (1 for a stray byte, so a bad text
 * still advances). */
size_t char_len(const char *p) {
    const unsigned char c = (unsigned char)*p;
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    for (size_t i = 1; i < n; i++)
        if (((unsigned char)p[i] & 0xC0) != 0x80) return 1;
    return n;
}

/* The code point of the character at p (n bytes), U+FFFD for a stray byte. */
int code_point(const char *p, size_t n) {
    const unsigned char *u = (const unsigned char *)p;
    if (n == 1) return u[0] < 0x80 ? u[0] : 0xFFFD;
    int cp = u[0] & (0x7F >> n);
    for (size_t i = 1; i < n; i++) cp = (cp << 6) | (u[i] & 0x3F);
    return cp;
}

void on_choice(int widget_id, void *ud) {
    ChatUI *ui = static_cast<ChatUI *>(ud);
    for (int i = 0; i < CHAT_DIALOG_CHOICES; i++)
        if (ui->btn_dialog_choices[i] == widget_id) ui->dialog.pending_choice = i;
}

} // namespace

int chat_ui_dialog_line_count(ALLEGRO_FONT *font, const char *text, float width, int max_lines) {
    if (!font || !text) return 0;
    int lines = 0;
    const char *p = text;
    while (*p && lines < max_lines) {
        while (*p == ' ') p++;
        if (!*p) break;
        const char *start = p, *last_blank = nullptr;
        /* the running width: the advances of the characters taken, each
         * with its kerning against the next, and the newest one's alone */
        float taken = 0;
        int prev = -1;
        while (*p) {
            if (*p == '\n') {
                p++;
                break;
            }
            const size_t n = char_len(p);
            const int cp = code_point(p, n);
            if (prev >= 0) taken += (float)al_get_glyph_advance(font, prev, cp);
            if (taken + (float)al_get_glyph_advance(font, cp, ALLEGRO_NO_KERNING) >= width + 1.0f) {
                if (last_blank) p = last_blank + 1;
                else if (p == start) p += n; /* one character wider than the line */
                break;
            }
            if (*p == ' ') last_blank = p;
            prev = cp;
            p += n;
        }
        lines++;
    }
    return lines;
}

int chat_ui_send_dialog_reply(NETWORK *server, const char *keyword) {
    const char *strs[1] = {keyword ? keyword : ""};
    return game_window_send(server, MSG_NPC_DIALOG_REPLY, nullptr, 0, strs, 1);
}

void chat_ui_end_dialog(ChatUI *ui) {
    if (!ui) return;
    ui->dialog.active = 0;
    ui->dialog.pending_choice = -1;
    ui->dialog_needs_rebuild = 0;
    game_window_clear(ui->gui, &ui->dialog_win_id, ui->btn_dialog_choices, CHAT_DIALOG_CHOICES);
}

void chat_ui_rebuild_dialog(ChatUI *ui) {
    if (!ui) return;
    ui->dialog_needs_rebuild = 0;
    game_window_clear(ui->gui, &ui->dialog_win_id, ui->btn_dialog_choices, CHAT_DIALOG_CHOICES);
    const DialogState &d = ui->dialog;
    if (!ui->gui || !d.active || !d.dialog_text[0]) return;

    float label_h = kNoFontLabelH;
    if (ui->font) {
        const int fh = al_get_font_line_height(ui->font);
        const float lh = (float)(fh < kMinLineHeight ? kSmallFontLineHeight : fh + 4);
        const int lines = chat_ui_dialog_line_count(ui->font, d.dialog_text, CHAT_DIALOG_WRAP_W, CHAT_DIALOG_MAX_LINES);
        label_h = lines > 0 ? lh * (float)(lines + 1) : 2.0f * lh;
    }
    ui->dialog_label_h = label_h;
    ui->dialog_win_id = n_gui_add_window(ui->gui, d.npc_name, (float)(ui->screen_w - CHAT_DIALOG_W) / 2.0f,
                                         (float)ui->screen_h / 2.0f, CHAT_DIALOG_W, kWinH);
    if (ui->dialog_win_id < 0) return;
    game_window_make_popup(ui->gui, ui->dialog_win_id, GAME_WINDOW_FLAG_NO_DRAG);
    n_gui_window_set_autofit(ui->gui, ui->dialog_win_id, kAutofit, kMargin);
    n_gui_add_label(ui->gui, ui->dialog_win_id, d.dialog_text, kMargin, kMargin, CHAT_DIALOG_WRAP_W, label_h,
                    N_GUI_ALIGN_JUSTIFIED);
    const char *tip = loc_str("ui.chat_ui.tip_dialog_choice", "Say this. The number beside it is its shortcut key.");
    char label[CHAT_MESSAGE_MAX + 16];
    for (int i = 0; i < d.choice_count; i++) {
        std::snprintf(label, sizeof(label), "%d. %s", i + 1, d.choices[i].text);
        const int id = n_gui_add_button(ui->gui, ui->dialog_win_id, label, kMargin,
                                        label_h + kChoiceGap + kChoicePitch * (float)i, CHAT_DIALOG_WRAP_W, kChoiceH, 1,
                                        on_choice, ui);
        ui->btn_dialog_choices[i] = id;
        if (id >= 0) n_gui_set_widget_tooltip(ui->gui, id, tip);
    }
    n_gui_window_apply_autofit(ui->gui, ui->dialog_win_id);
}

void chat_ui_handle_npc_dialog(ChatUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return;
    const int eid = msg_read_int(msg);
    char name[128], text[CHAT_MESSAGE_MAX + 1];
    msg_read_str(msg, name, sizeof(name));
    msg_read_str(msg, text, sizeof(text));
    if (!text[0]) {
        chat_ui_end_dialog(ui);
        return;
    }
    DialogState &d = ui->dialog;
    d.active = 1;
    d.pending_choice = -1;
    d.npc_eid = eid;
    game_window_copy(d.npc_name, sizeof(d.npc_name), name[0] ? name : "NPC");
    /* the texts are keys: their translations are shown, never formatted */
    game_window_copy(d.dialog_text, sizeof(d.dialog_text), loc(text));
    d.choice_count = game_window_clamp_count(msg_read_int(msg), CHAT_DIALOG_CHOICES);
    for (int i = 0; i < d.choice_count; i++) {
        char key[CHAT_MESSAGE_MAX + 1];
        msg_read_str(msg, d.choices[i].keyword, sizeof(d.choices[i].keyword));
        msg_read_str(msg, key, sizeof(key));
        game_window_copy(d.choices[i].text, sizeof(d.choices[i].text), loc(key));
    }
    chat_ui_rebuild_dialog(ui);
}
