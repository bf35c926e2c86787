// The quest windows' handlers of what the server says over any payload: the
// first byte picks the message (131 sync, 132 offer, 134 update, 135
// complete, 137 turn-in answer), the rest is parsed as a message, over the
// sample world's quests on a headless window context, then a frame is
// drawn. Never a crash, and no count read leaves its table.
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/client_config.h"
#include "quest_def.h"
#include "ui/quest_ui.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static N_GUI_CTX *gui = nullptr;
    static ALLEGRO_FONT *font = [] {
        set_log_level(LOG_LEVEL_OFF);
        al_init();
        al_init_font_addon();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        client_config_init_defaults(&g_client_config);
        quest_defs_load(VASKORO_SOURCE_DIR "/assets/quests");
        ALLEGRO_FONT *f = al_create_builtin_font();
        if (f) gui = n_gui_new_ctx(f);
        if (gui) n_gui_set_display_size(gui, 800, 600);
        return f;
    }();
    if (!font || !gui || size < 1) return 0;
    const uint8_t pick = data[0] % 5;
    N_STR *raw = new_nstr(size);
    memcpy(raw->data, data + 1, size - 1);
    raw->written = size - 1;
    NETW_MSG *msg = make_msg_from_str(raw);
    free_nstr(&raw);
    if (!msg) return 0;
    QuestUI ui;
    quest_ui_init(&ui, gui, font, 800, 600);
    switch (pick) {
    case 0: quest_ui_handle_quest_sync(&ui, msg); break;
    case 1: quest_ui_handle_quest_offer(&ui, msg); break;
    case 2: quest_ui_handle_quest_update(&ui, msg); break;
    case 3: quest_ui_handle_quest_complete(&ui, msg); break;
    default: quest_ui_handle_turnin_ack(&ui, msg); break;
    }
    if (ui.reward_item_count < 0 || ui.reward_item_count > QUEST_ITEM_REWARDS_MAX) abort();
    quest_ui_draw(&ui);
    quest_ui_destroy(&ui);
    delete_msg(&msg);
    return 0;
}
