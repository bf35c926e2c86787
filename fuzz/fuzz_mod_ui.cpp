/* Fuzz target: one moderation reply through the moderator panel. The first
 * byte picks the type (272 player list, 279 chat-log page, 280
 * acknowledgement, 307 spawn page, 317 edited player); the rest becomes the
 * payload's integers and NUL-separated strings, so each reader sees lists of
 * any length and counts that lie. The panel is built on a headless GUI
 * context over the built-in font and shown, and a frame's filter pass and a
 * processed action follow, as the loop would run them. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "fuzz_scratch.h"
#include "msg_types.h"
#include "ui/game_window.h"
#include "ui/mod_ui.h"

static N_GUI_CTX *g_gui = nullptr;
static ALLEGRO_FONT *g_font = nullptr;
static ModUI g_ui;
static const int kTypes[] = {MSG_MOD_PLAYER_LIST, MSG_MOD_CHAT_LOG_DATA, MSG_MOD_ACTION_ACK, MSG_MOD_SPAWN_LIST,
                             MSG_MOD_EDIT_PLAYER_DATA};

/* Requests go nowhere. */
static int drop(NETWORK *, N_STR *text) {
    free_nstr(&text);
    return TRUE;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_scratch();
    if (!al_init() || !al_init_font_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    g_gui = g_font ? n_gui_new_ctx(g_font) : nullptr;
    if (!g_gui) abort();
    n_gui_set_display_size(g_gui, 1280, 720);
    game_window_set_send_ops(nullptr, drop);
    mod_ui_init(&g_ui, g_gui);
    g_ui.is_moderator = 1;
    mod_ui_toggle(&g_ui);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int type = kTypes[data[0] % 5];
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return 0;
    size_t at = 1;
    uint8_t nints = 0;
    if (at < size) nints = data[at++];
    for (int i = 0; i < nints && at + 4 <= size; i++, at += 4) {
        int32_t v;
        memcpy(&v, data + at, 4);
        add_int_to_msg(m, v);
    }
    while (at < size) {
        const uint8_t *start = data + at;
        const uint8_t *nul = (const uint8_t *)memchr(start, 0, size - at);
        const size_t len = nul ? (size_t)(nul - start) : size - at;
        add_bytes_to_msg(m, start, len);
        at += len + (nul ? 1 : 0);
    }
    /* the payload through the wire form, as the dispatch hands it on */
    N_STR *wire = make_str_from_msg(m);
    delete_msg(&m);
    NETW_MSG *in = wire ? make_msg_from_str(wire) : nullptr;
    free_nstr(&wire);
    if (!in) return 0;
    mod_ui_handle_message(&g_ui, type, in);
    delete_msg(&in);
    g_ui.spawn_visible = 1;
    mod_ui_draw(&g_ui);
    mod_ui_set_pending(MOD_ACT_EDIT_APPLY);
    int fake = 0;
    mod_ui_process(&g_ui, reinterpret_cast<NETWORK *>(&fake));
    return 0;
}
