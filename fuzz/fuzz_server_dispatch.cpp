/* Fuzz target: one server payload through the dispatch. The first byte
 * picks the state (bit 0: in the world with no windows, or reconnecting
 * and waiting for the login acknowledgement) and how the rest is read (bit
 * 1: as wire bytes, or as a message built from a type, integers, doubles and
 * NUL-separated strings, so every handler sees well-formed lists of any
 * length). The entity table holds the local player, and a fresh particle
 * system takes the effects, stepped once after; nothing may crash, read
 * past a payload or leave a projectile with a non-finite flight. The game
 * windows the dispatch routes to (character window, stat window, hotbar,
 * and the social ones: chat with the NPC dialog, trade, party, friends and
 * the context menu; the quest log with its tracker, offer and reward, the
 * spell book and the skill book with the trainer's offer; the shop windows:
 * chest loot, the merchant's shop, the spell and skill shops and crafting)
 * are built on a headless GUI context over the built-in font and rebuilt
 * after each message as a pass of the loop would, the chat log's rows
 * formatted as drawn. The books and the quest log are shown, or hidden when
 * bit 2 of the first byte is set; the same bit opens crafting (the shops
 * open by their own messages, so both their hidden and shown paths run). */
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "core/asset_fetch.h"
#include "core/reconnect.h"
#include "entity/client_particles.h"
#include "core/client_config.h"
#include "quest_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "net/server_dispatch.h"
#include "state/entity_manager.h"
#include "fuzz_scratch.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"
#include "world_windows.h"

static NETWORK *g_netw = nullptr;
static N_GUI_CTX *g_gui = nullptr;
static ALLEGRO_FONT *g_font = nullptr;
static InventoryUI g_inv;
static StatUI g_stat;
static HotbarUI g_hotbar;
static WorldWindows g_windows;
static ChatUI g_chat;
static TradeUI g_trade;
static PartyUI g_party;
static FriendsUI g_friends;
static ContextMenuUI g_menu;
static SocialWindows g_social;
static ChestLootUI g_chest;
static ShopUI g_shop;
static SpellShopUI g_spell_shop;
static SkillShopUI g_skill_shop;
static CraftingUI g_crafting;
static ShopWindows g_shops;
static QuestUI g_quest;
static SpellbookUI g_spellbook;
static SkillbookUI g_skillbook;
static JournalWindows g_journal;

/* The quest log, spell book and skill book, fresh, shown or hidden. */
static void fresh_journal(bool shown) {
    quest_ui_destroy(&g_quest);
    spellbook_ui_destroy(&g_spellbook);
    skillbook_ui_destroy(&g_skillbook);
    quest_ui_init(&g_quest, g_gui, g_font, 1280, 720);
    spellbook_ui_init(&g_spellbook, g_gui, g_font, 1280, 720);
    spellbook_ui_set_hotbar_ref(&g_spellbook, &g_hotbar);
    skillbook_ui_init(&g_skillbook, g_gui, g_font, 1280, 720);
    skillbook_ui_set_hotbar_ref(&g_skillbook, &g_hotbar);
    skillbook_ui_set_chat_ref(&g_skillbook, &g_chat);
    if (shown) {
        quest_ui_toggle(&g_quest);
        spellbook_ui_toggle(&g_spellbook);
        skillbook_ui_toggle(&g_skillbook);
    }
    g_journal = JournalWindows{&g_quest, &g_spellbook, &g_skillbook};
}

/* Their part of a pass: requests, rebuilds, the tracker and pop-up, every
 * NPC's marker asked as the entity drawing would. */
static void journal_pass(const ALLEGRO_EVENT *tick) {
    spellbook_ui_process_event(&g_spellbook, tick);
    skillbook_ui_process_event(&g_skillbook, g_netw, tick);
    quest_ui_process_event(&g_quest, g_netw, tick);
    quest_ui_draw(&g_quest);
    for (const char *npc : {"elder", "villager", "guard", ""}) quest_ui_get_npc_quest_status(&g_quest, npc);
}

/* Fresh windows, shown, behind the dispatch's window route. */
static void fresh_windows(bool journal_shown) {
    inventory_ui_destroy(&g_inv);
    stat_ui_destroy(&g_stat);
    hotbar_ui_destroy(&g_hotbar);
    hotbar_ui_init(&g_hotbar, g_gui, g_font, 1280, 720);
    inventory_ui_init(&g_inv, g_gui, g_font, 1280, 720);
    inventory_ui_set_hotbar_ref(&g_inv, &g_hotbar);
    inventory_ui_toggle(&g_inv);
    stat_ui_init(&g_stat, g_gui, 1280, 720);
    stat_ui_toggle(&g_stat);
    chat_ui_destroy(&g_chat);
    trade_ui_destroy(&g_trade);
    party_ui_destroy(&g_party);
    friends_ui_destroy(&g_friends);
    context_menu_destroy(&g_menu);
    chat_ui_init(&g_chat, g_gui, g_font, 1280, 720);
    chat_ui_set_local_name(&g_chat, "hero");
    trade_ui_init(&g_trade, g_gui, g_font, 1280, 720);
    trade_ui_set_inventory(&g_trade, &g_inv.inventory);
    party_ui_init(&g_party, g_gui, g_font, 1280, 720);
    friends_ui_init(&g_friends, g_gui, g_font, 1280, 720);
    friends_ui_toggle(&g_friends);
    context_menu_init(&g_menu, g_gui, g_font, 1280, 720);
    g_social = SocialWindows{&g_chat, &g_trade, &g_party, &g_friends, &g_menu};
    social_windows_set_local_id(&g_social, 1);
    shop_windows_destroy(&g_shops);
    chest_loot_ui_init(&g_chest, g_gui, g_font, 1280, 720);
    shop_ui_init(&g_shop, g_gui, g_font, 1280, 720);
    shop_ui_set_inventory(&g_shop, &g_inv.inventory);
    spell_shop_ui_init(&g_spell_shop, g_gui, g_font, 1280, 720);
    skill_shop_ui_init(&g_skill_shop, g_gui, g_font, 1280, 720);
    crafting_ui_init(&g_crafting, g_gui, g_font, 1280, 720);
    crafting_ui_set_inventory_ref(&g_crafting, &g_inv.inventory);
    g_shops = ShopWindows{&g_chest, &g_shop, &g_spell_shop, &g_skill_shop, &g_crafting, &g_inv.inventory};
    fresh_journal(journal_shown);
    g_windows = WorldWindows{&g_inv, &g_stat, &g_hotbar, &g_social, &g_shops, &g_journal};
    world_windows_install(&g_windows);
}

/* The social windows' part of a pass: their ticks, requests, rebuilds and
 * drawing, a right-click handed to the menu. */
static void social_pass(const ALLEGRO_EVENT *tick) {
    social_windows_tick(&g_social, 1000.0);
    chat_ui_process_event(&g_chat, tick, g_netw);
    trade_ui_process_event(&g_trade, tick);
    trade_ui_submit(&g_trade, g_netw);
    party_ui_process_event(&g_party, g_netw, tick);
    friends_ui_process_event(&g_friends, tick);
    friends_ui_submit(&g_friends, g_netw);
    ContextMenuTarget t{};
    social_windows_entity_target(&g_social, 1, &t);
    t.kind = CM_KIND_PLAYER;
    context_menu_open(&g_menu, &t, 1279, 719);
    ContextMenuResult r;
    context_menu_poll(&g_menu, &r);
    chat_ui_draw(&g_chat);
    /* the log's rows as drawn (the whole context's drawing would cost
     * most of each run) */
    char row[512];
    for (int j = 0; j < CHAT_VISIBLE_LINES; j++) {
        const int slot = chat_ui_row_slot(&g_chat, j);
        if (slot >= 0) chat_ui_format_entry(&g_chat, &g_chat.log[slot], row, sizeof(row));
    }
}

static void connect_peer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || !netw_adopt_client_fd(&g_netw, fds[0], "peer", "0"))
        abort();
    close(fds[1]);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_scratch();
    asset_fetch_init();
    client_config_init_defaults(&g_client_config);
    if (!al_init() || !al_init_font_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    g_gui = g_font ? n_gui_new_ctx(g_font) : nullptr;
    if (!g_gui) abort();
    n_gui_set_display_size(g_gui, 1280, 720);
    /* the sample world's quests, spells and skills: names, stages and
     * markers read real definitions */
    quest_defs_load(VASKORO_SOURCE_DIR "/assets/quests");
    spell_defs_load(VASKORO_SOURCE_DIR "/assets/spells");
    skill_defs_load(VASKORO_SOURCE_DIR "/assets/skills");
    return 0;
}

static N_STR *build(const uint8_t *data, size_t size) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    size_t at = 0;
    auto take = [&](void *out, size_t n) {
        if (at + n > size) return false;
        memcpy(out, data + at, n);
        at += n;
        return true;
    };
    uint16_t type = 0;
    uint8_t nints = 0, ndbls = 0;
    take(&type, 2);
    take(&nints, 1);
    take(&ndbls, 1);
    add_int_to_msg(m, type);
    for (int i = 0; i < nints; i++) {
        int32_t v = 0;
        if (!take(&v, 4)) break;
        add_int_to_msg(m, v);
    }
    for (int i = 0; i < ndbls; i++) {
        double d = 0;
        if (!take(&d, 8)) break;
        add_nb_to_msg(m, d);
    }
    while (at < size) {
        const uint8_t *start = data + at;
        const uint8_t *nul = (const uint8_t *)memchr(start, 0, size - at);
        size_t len = nul ? (size_t)(nul - start) : size - at;
        add_bytes_to_msg(m, start, len);
        at += len + (nul ? 1 : 0);
    }
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    return w;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    if (!g_netw) connect_peer();
    dispatch_reset();
    client_reconnect_reset();
    /* a local player and one other entity, alive, for the handlers to find */
    entity_manager_shutdown();
    entity_manager_init();
    entity_manager_register_local(1, 0, 3, 4);
    particles_destroy();
    particles_init();
    const uint8_t mode = data[0];
    fresh_windows(!(mode & 4));
    if (mode & 4) crafting_ui_toggle(&g_crafting);
    if (mode & 1) {
        server_disconnected = 1;
        server_reconnect_awaiting_ack = 1;
        client_set_saved_login("hero", "secret1");
    }
    N_STR *raw = nullptr;
    if (mode & 2) {
        raw = build(data + 1, size - 1);
    } else {
        raw = new_nstr(size);
        memcpy(raw->data, data + 1, size - 1);
        raw->written = size - 1;
    }
    if (raw) dispatch_server_message(&g_netw, nullptr, 1, raw, 100.0);
    particles_tick(10, 3, 4);
    /* the loop's next pass: marked windows rebuild, the bar refreshes */
    ALLEGRO_EVENT tick;
    memset(&tick, 0, sizeof tick);
    tick.type = ALLEGRO_EVENT_TIMER;
    inventory_ui_process_event(&g_inv, &tick);
    stat_ui_submit(&g_stat, nullptr);
    hotbar_ui_draw(&g_hotbar, 10, 0.1f);
    social_pass(&tick);
    shop_windows_take_event(&g_shops, &tick);
    shop_windows_pass(&g_shops, g_netw, &tick);
    /* their rows as listed */
    char row[256];
    for (int i = 0; i < g_shop.item_count; i++) shop_ui_goods_row(&g_shop, i, row, sizeof(row));
    for (int i = 0; i < g_spell_shop.item_count; i++) trainer_shop_ui_row(&g_spell_shop, i, row, sizeof(row));
    for (int i = 0; i < g_skill_shop.item_count; i++) trainer_shop_ui_row(&g_skill_shop, i, row, sizeof(row));
    journal_pass(&tick);
    for (const ClientProjectile &p : client_projectiles)
        if (p.active && (!std::isfinite(p.max_time) || p.max_time < 0)) __builtin_trap();
    if (g_netw) {
        pthread_mutex_lock(&g_netw->sendbolt);
        while (N_STR *out = list_shift(g_netw->send_buf, N_STR)) free_nstr_nolog(&out);
        pthread_mutex_unlock(&g_netw->sendbolt);
    }
    while (N_STR *kept = asset_fetch_take_deferred()) free_nstr_nolog(&kept);
    return 0;
}
