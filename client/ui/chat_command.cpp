/* The chat box's typed line: plain lines on the active channel, and the
 * slash commands (channels, whispers, the block list, the password
 * change, the list of commands), each matched on its prefix with the blank that ends it,
 * without regard to ASCII case. A malformed command appends its usage
 * line. The "/password" line's words are wiped once sent and never reach
 * the log. */
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "chat_ui.h"
#include "core/client_net.h"
#include "game_window.h"
#include "loc.h"
#include "msg_types.h"
#include "net/server_dispatch.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

/* The text after prefix when line starts with it (ASCII case ignored),
 * else NULL. */
const char *after(const char *line, const char *prefix) {
    size_t i = 0;
    for (; prefix[i]; i++)
        if (lower(line[i]) != prefix[i]) return nullptr;
    return line + i;
}

const char *skip_blanks(const char *p) {
    while (blank(*p)) p++;
    return p;
}

/* The next word (ended by a blank or the end) into out, at most size - 1
 * bytes of it; returns where the word ends. */
const char *word(const char *p, char *out, size_t size) {
    size_t n = 0;
    for (; *p && !blank(*p); p++)
        if (n + 1 < size) out[n++] = *p;
    out[n] = '\0';
    return p;
}

void send_chat(NETWORK *server, int channel, const char *text, const char *target) {
    const char *strs[2] = {text, target};
    game_window_send(server, MSG_CHAT_SEND, &channel, 1, strs, 2);
}

void usage(ChatUI *ui, const char *key, const char *english) { chat_ui_add_system(ui, loc_str(key, english)); }

/* Every command the line understands, in the order the player is told of
 * them: "/help" and the unknown-command line both list this table, so a
 * command added here is announced by both. */
const char *const kCommands[] = {"/say",  "/yell",    "/global",  "/tell",      "/t",       "/whisper",
                                 "/w",    "/block",   "/unblock", "/blocklist", "/password", "/help"};

/* fmt (one %s) with the command list, as a system line. */
void with_command_list(ChatUI *ui, const char *key, const char *english) {
    char list[160] = "";
    size_t n = 0;
    for (const char *c : kCommands) n += (size_t)std::snprintf(list + n, sizeof(list) - n, "%s%s", n ? ", " : "", c);
    char line[256];
    std::snprintf(line, sizeof(line), game_window_fmt(key, english), list);
    chat_ui_add_system(ui, line);
}

void unknown(ChatUI *ui) { with_command_list(ui, "ui.chat.unknown_command", "Unknown command. Available: %s"); }

bool tell(ChatUI *ui, NETWORK *server, const char *rest) {
    char name[CHAT_NAME_MAX + 1];
    const char *msg = skip_blanks(word(skip_blanks(rest), name, sizeof(name)));
    if (!name[0] || !msg[0]) usage(ui, "ui.chat.usage_tell", "Usage: /tell <name> <message>");
    else send_chat(server, CHAT_WHISPER, msg, name);
    return true;
}

void block(ChatUI *ui, NETWORK *server, const char *rest, int type) {
    const char *name = skip_blanks(rest);
    if (name[0]) {
        game_window_send(server, type, nullptr, 0, &name, 1);
    } else if (type == MSG_BLOCK_ADD) {
        usage(ui, "ui.chat.usage_block", "Usage: /block <name>");
    } else {
        usage(ui, "ui.chat.usage_unblock", "Usage: /unblock <name>");
    }
}

void password(ChatUI *ui, NETWORK *server, const char *rest) {
    char cur[CHAT_PASSWORD_WORD_MAX + 1], neu[CHAT_PASSWORD_WORD_MAX + 1];
    const char *p = word(skip_blanks(rest), cur, sizeof(cur));
    word(skip_blanks(p), neu, sizeof(neu));
    if (!cur[0] || !neu[0]) {
        usage(ui, "ui.chat.usage_password", "Usage: /password <current> <new>");
    } else {
        /* the login screen's rule: the player learns, once, that a plain
         * connection to another machine carries the password readable */
        if (!ui->warned_plain && client_net_plain_remote(server)) {
            ui->warned_plain = 1;
            chat_ui_add_system(ui, loc_str("ui.chat.password_plain",
                                           "This connection is not encrypted: the password travels readable."));
        }
        client_send_change_password(server, cur, neu);
    }
    OPENSSL_cleanse(cur, sizeof(cur));
    OPENSSL_cleanse(neu, sizeof(neu));
}

void block_list(ChatUI *ui) {
    if (ui->blocked_count == 0) {
        usage(ui, "ui.chat.blocklist_empty", "Block list: (empty)");
        return;
    }
    char line[64];
    std::snprintf(line, sizeof(line), "Block list (%d):", ui->blocked_count);
    chat_ui_add_system(ui, line);
    for (int i = 0; i < ui->blocked_count; i++) {
        std::snprintf(line, sizeof(line), "  - %s", ui->blocked[i]);
        chat_ui_add_system(ui, line);
    }
}

} // namespace

int chat_ui_is_password_line(const char *text) { return text && after(text, "/password ") ? 1 : 0; }

void chat_ui_send_line(ChatUI *ui, NETWORK *server, const char *line) {
    if (!ui || !server || !line || !line[0]) return;
    if (line[0] != '/') {
        send_chat(server, ui->active_channel, line, "");
        return;
    }
    struct Say {
        const char *prefix;
        int channel;
    };
    static const Say kSay[] = {{"/say ", CHAT_LOCAL}, {"/yell ", CHAT_ZONE}, {"/global ", CHAT_GLOBAL}};
    for (const Say &s : kSay) {
        const char *rest = after(line, s.prefix);
        if (rest && rest[0]) {
            send_chat(server, s.channel, rest, "");
            return;
        }
    }
    for (const char *p : {"/whisper ", "/tell ", "/w ", "/t "}) {
        if (const char *rest = after(line, p)) {
            tell(ui, server, rest);
            return;
        }
    }
    if (const char *rest = after(line, "/block ")) return block(ui, server, rest, MSG_BLOCK_ADD);
    if (const char *rest = after(line, "/unblock ")) return block(ui, server, rest, MSG_BLOCK_REMOVE);
    if (const char *rest = after(line, "/password ")) return password(ui, server, rest);
    if (const char *rest = after(line, "/blocklist"); rest && (!rest[0] || blank(rest[0]))) return block_list(ui);
    if (const char *rest = after(line, "/help"); rest && (!rest[0] || blank(rest[0])))
        return with_command_list(ui, "ui.chat.help", "Commands: %s");
    unknown(ui);
}
