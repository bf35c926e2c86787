/* Fuzz target: a typed chat line (up to 256 bytes, any bytes) through the
 * chat box's command parser, on the channel the first byte picks, with a
 * connection whose engine never runs: every request it queues must decode
 * as one the box may send (a chat line on a player's channel with its text
 * and a target of at most 32 bytes, a block change, a password change with
 * both words), and a "/password" line never reaches the chat log. The box
 * sits on a headless GUI context over the built-in font. */
#include <sys/socket.h>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chat_rules.h"
#include "core/client_config.h"
#include "fuzz_scratch.h"
#include "msg_types.h"
#include "ui/chat_ui.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_network_open.h"

static NETWORK *g_netw = nullptr;
static N_GUI_CTX *g_gui = nullptr;
static ALLEGRO_FONT *g_font = nullptr;
static ChatUI g_chat;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_scratch();
    client_config_init_defaults(&g_client_config);
    if (!al_init() || !al_init_font_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    g_gui = g_font ? n_gui_new_ctx(g_font) : nullptr;
    if (!g_gui) abort();
    n_gui_set_display_size(g_gui, 1280, 720);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || !netw_adopt_client_fd(&g_netw, fds[0], "peer", "0")) abort();
    close(fds[1]);
    return 0;
}

/* Every queued request decoded and checked, then dropped. */
static void check_sent(void) {
    pthread_mutex_lock(&g_netw->sendbolt);
    while (N_STR *out = list_shift(g_netw->send_buf, N_STR)) {
        NETW_MSG *m = make_msg_from_str(out);
        if (!m) __builtin_trap();
        int type = 0, seq = 0;
        if (!get_int_from_msg(m, &type) || !get_int_from_msg(m, &seq)) __builtin_trap();
        char *a = nullptr, *b = nullptr;
        get_str_from_msg(m, &a);
        get_str_from_msg(m, &b);
        if (type == MSG_CHAT_SEND) {
            int channel = -1;
            get_int_from_msg(m, &channel);
            if (channel < CHAT_LOCAL || channel > CHAT_WHISPER || !a || !a[0] || strlen(a) > CHAT_MESSAGE_MAX || !b ||
                strlen(b) > CHAT_NAME_MAX)
                __builtin_trap();
        } else if (type == MSG_BLOCK_ADD || type == MSG_BLOCK_REMOVE) {
            if (!a || !a[0]) __builtin_trap();
        } else if (type == MSG_CHANGE_PASSWORD) {
            if (!a || !a[0] || !b || !b[0] || strlen(a) > CHAT_PASSWORD_WORD_MAX || strlen(b) > CHAT_PASSWORD_WORD_MAX)
                __builtin_trap();
        } else {
            __builtin_trap();
        }
        free(a);
        free(b);
        delete_msg(&m);
        free_nstr_nolog(&out);
    }
    pthread_mutex_unlock(&g_netw->sendbolt);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    chat_ui_destroy(&g_chat);
    chat_ui_init(&g_chat, g_gui, g_font, 1280, 720);
    chat_ui_set_local_name(&g_chat, "hero");
    g_chat.active_channel = data[0] & 3;
    g_chat.blocked_count = data[0] >> 6;
    for (int i = 0; i < g_chat.blocked_count; i++) snprintf(g_chat.blocked[i], sizeof(g_chat.blocked[i]), "troll%d", i);
    size_t n = size - 1 > CHAT_MESSAGE_MAX ? CHAT_MESSAGE_MAX : size - 1;
    std::string line((const char *)data + 1, n);
    line = line.c_str(); /* a typed line ends at its first NUL */
    const int before = g_chat.log_count;
    chat_ui_send_line(&g_chat, g_netw, line.c_str());
    check_sent();
    if (chat_ui_is_password_line(line.c_str())) {
        /* its usage line or the one warning about a plain connection, never itself */
        if (g_chat.log_count - before > 1) __builtin_trap();
        if (g_chat.log_count > before) {
            const char *added = g_chat.log[(g_chat.log_head + CHAT_LOG_LINES - 1) % CHAT_LOG_LINES].text;
            if (strcmp(added, "Usage: /password <current> <new>") != 0 &&
                strcmp(added, "This connection is not encrypted: the password travels readable.") != 0)
                __builtin_trap();
        }
    }
    return 0;
}
