/* Which game window shows which server message: one table, a row per type.
 *
 * What flows through: the network engine's thread puts each frame from the
 * server on the connection's receive queue; the logic tick
 * (app/logic_tick.cpp) has net/server_dispatch.cpp drain it, decode each
 * message and read its type. A type whose row here says "consumes" goes
 * straight to the row's handler; any other type takes the dispatch's own
 * case (entities, map, combat feedback, the HUD's figures), and when a row
 * here names it "after the world", the window then reads the message
 * afresh. The handlers below only pick the window's record out of
 * WorldWindows; the reading is the window's own function, in its file
 * pair under ui/ (the inventory's replies in ui/inventory_window_requests.cpp,
 * the chat's block and password lines in world/social_windows.cpp). A new
 * window adds its rows here and nothing in the dispatch. */
#include "world_windows.h"

#include <cstdio>
#include <cstring>

#include "loc.h"
#include "msg_types.h"
#include "net/server_dispatch.h"
#include "ui/combat_hud_ui.h"
#include "ui/game_window.h"

namespace {

WorldWindows *of(void *ud) { return static_cast<WorldWindows *>(ud); }

/* A window of one of the groups: nothing when the group is not built
 * (0), else its handler with the window's record, which may be NULL (1). */
template <auto group, auto record, auto handler> int to_window(void *ud, int, NETW_MSG *msg) {
    auto *g = of(ud)->*group;
    if (!g) return 0;
    handler(g->*record, msg);
    return 1;
}
template <auto record, auto handler> constexpr DispatchWindowFn social = to_window<&WorldWindows::social, record, handler>;
template <auto record, auto handler> constexpr DispatchWindowFn shops = to_window<&WorldWindows::shops, record, handler>;
template <auto record, auto handler> constexpr DispatchWindowFn journal = to_window<&WorldWindows::journal, record, handler>;

int trade_complete(void *ud, int, NETW_MSG *) {
    SocialWindows *sw = of(ud)->social;
    if (!sw) return 0;
    trade_ui_handle_complete(sw->trade);
    return 1;
}

/* The chat's System line, when the chat is built. */
void chat_line(WorldWindows *w, const char *text) {
    if (w->social && w->social->chat && text && text[0]) chat_ui_add_system(w->social->chat, text);
}

/* 211: the pop-up, and a line in the chat that stays after OK. */
int chest_loot(void *ud, int, NETW_MSG *msg) {
    WorldWindows *w = of(ud);
    ShopWindows *sw = w->shops;
    if (!sw) return 0;
    chest_loot_ui_handle_msg(sw->chest, msg, sw->bag);
    char line[CHAT_MESSAGE_MAX + 1];
    if (chest_loot_ui_summary(sw->chest, line, sizeof(line))) chat_line(w, line);
    return 1;
}

/* A window's handler, then what the message changed for the player (the
 * record's `told` text: a purchase or sale granted with its gold, a party
 * joined or left) as a line in the chat, taken once. */
template <auto group, auto record, auto handler, auto told> int told_in_chat(void *ud, int, NETW_MSG *m) {
    WorldWindows *w = of(ud);
    auto *g = w->*group;
    if (!g) return 0;
    auto *rec = g->*record;
    handler(rec, m);
    if (rec && (rec->*told)[0]) {
        chat_line(w, rec->*told);
        (rec->*told)[0] = '\0';
    }
    return 1;
}

/* 210 after the notice the dispatch shows: int, string key. The answer to
 * a door, chest or other object used is kept in the chat too, where it
 * stays readable whatever lies over the player's figure. */
int object_answer(void *ud, int, NETW_MSG *m) {
    msg_read_int(m);
    char key[CHAT_MESSAGE_MAX + 1];
    msg_read_str(m, key, sizeof(key));
    if (std::strncmp(key, "server.object.", 14) == 0) chat_line(of(ud), loc(key));
    return 1;
}

/* The inventory's and the moderator panel's replies: the window reads
 * them by type. */
int bag(void *ud, int type, NETW_MSG *msg) { return inventory_ui_handle_message(of(ud)->inventory, type, msg); }
int mod(void *ud, int type, NETW_MSG *msg) {
    WorldWindows *w = of(ud);
    return w->mod && mod_ui_handle_message(w->mod, type, msg);
}

void read_stats(NETW_MSG *m, BaseStats *b) {
    for (int i = 0; i < 6; i++) *base_stats_at(b, i) = msg_read_int(m);
}

/* 104 for the local player: int eid, string melee, string ranged, int
 * ranged active, string arrow. */
int equipment(void *ud, int, NETW_MSG *m) {
    WorldWindows *w = of(ud);
    if (!w->inventory) return 0;
    msg_read_int(m);
    char melee[64], ranged[64], arrow[64];
    msg_read_str(m, melee, sizeof(melee));
    msg_read_str(m, ranged, sizeof(ranged));
    const int active = msg_read_int(m);
    msg_read_str(m, arrow, sizeof(arrow));
    inventory_ui_set_equipment(w->inventory, melee, ranged, active, arrow);
    return 1;
}

/* 107 for the local player: int eid, then one string per clothing slot.
 * The sheet's worn clothes come only from here at the world's entry (the
 * equip answer 106 covers a change made in this session). */
int clothing(void *ud, int, NETW_MSG *m) {
    WorldWindows *w = of(ud);
    if (!w->inventory) return 0;
    msg_read_int(m);
    for (int k = 0; k < INV_UI_CLOTHES_SLOTS; k++)
        msg_read_str(m, w->inventory->equipped_clothes[k], sizeof(w->inventory->equipped_clothes[k]));
    w->inventory->needs_rebuild = 1;
    return 1;
}

/* The character sheet and the stat window take the experience the HUD
 * shows, from whichever message brought it. */
void show_progress(WorldWindows *w, int xp, int next, int level, int points) {
    inventory_ui_update_xp(w->inventory, xp, next, level, points);
    if (w->stat) {
        w->stat->dist_points = points;
        if (w->stat->visible) w->stat->needs_rebuild = 1;
    }
}

/* A level the server reports: a rise over the one last reported stays in
 * the chat with the points it brings, since the notice over the player
 * fades in a moment and the points are spent in a window nothing else
 * opens. The first report of a world entry only says where the player
 * stands. */
void tell_level(WorldWindows *w, int level, int points) {
    if (w->told_level > 0 && level > w->told_level) {
        char line[CHAT_MESSAGE_MAX + 1];
        std::snprintf(line, sizeof(line),
                      game_window_fmt("ui.chat.level_up_fmt",
                                      "Level up! You are now level %d, with %d stat points to spend (P)."),
                      level, points);
        chat_line(w, line);
    }
    if (level > 0) w->told_level = level;
}

/* 176: int gained, xp, next, level, points. */
int xp_gain(void *ud, int, NETW_MSG *m) {
    msg_read_int(m); /* gained */
    const int xp = msg_read_int(m), next = msg_read_int(m), level = msg_read_int(m),
              points = msg_read_int(m);
    show_progress(of(ud), xp, next, level, points);
    tell_level(of(ud), level, points);
    return 1;
}

/* 180: int xp gained, gold, level, total xp, next, points (items after). */
int kill_reward(void *ud, int, NETW_MSG *m) {
    msg_read_int(m); /* gained */
    msg_read_int(m); /* gold */
    const int level = msg_read_int(m), xp = msg_read_int(m), next = msg_read_int(m), points = msg_read_int(m);
    show_progress(of(ud), xp, next, level, points);
    tell_level(of(ud), level, points);
    return 1;
}

/* 178: int ok, stat, value, remaining. */
int stat_assign_ack(void *ud, int, NETW_MSG *m) {
    WorldWindows *w = of(ud);
    const int ok = msg_read_int(m), stat = msg_read_int(m), value = msg_read_int(m),
              remaining = msg_read_int(m);
    inventory_ui_handle_stat_assign_ack(w->inventory, ok, stat, value, remaining);
    stat_ui_handle_assign_ack(w->stat, ok, stat, value, remaining);
    return 1;
}

/* 179: int level, xp, next, points, six base, six bonus, rebirths, six
 * rebirth bonus. */
int stats_sync(void *ud, int, NETW_MSG *m) {
    WorldWindows *w = of(ud);
    const int level = msg_read_int(m), xp = msg_read_int(m), next = msg_read_int(m),
              points = msg_read_int(m);
    BaseStats base{}, bonus{}, rebirth{};
    read_stats(m, &base);
    read_stats(m, &bonus);
    const int rebirths = msg_read_int(m);
    read_stats(m, &rebirth);
    inventory_ui_update_stats(w->inventory, level, xp, next, points, &base, &bonus, rebirths, &rebirth);
    stat_ui_update_stats(w->stat, level, points, &base, &bonus, &rebirth);
    if (w->journal) quest_ui_set_player_level(w->journal->quest, level);
    tell_level(w, level, points);
    return 1;
}

/* 228: string skill, int remaining. */
int skill_cooldown(void *ud, int, NETW_MSG *m) {
    char id[64];
    msg_read_str(m, id, sizeof(id));
    hotbar_ui_set_skill_cooldown(of(ud)->hotbar, id, msg_read_int(m));
    return 1;
}

constexpr DispatchWindowKind CONSUMES = WINDOW_CONSUMES, AFTER_WORLD = WINDOW_AFTER_WORLD;

/* Every message a window shows. "after the world": the dispatch's own case
 * reads it first (the entity's equipment, the HUD's level and experience,
 * the session's password step) and the window then reads it afresh. */
const DispatchWindowRow kRows[] = {
    /* the bag, the character sheet and the hotbar */
    {MSG_ITEM_PICKUP_ACK, "inventory", CONSUMES, bag},
    {MSG_ITEM_DROP_ACK, "inventory", CONSUMES, bag},
    {MSG_INVENTORY_SYNC, "inventory", CONSUMES, bag},
    {MSG_EQUIP_WEAPON_ACK, "inventory", CONSUMES, bag},
    {MSG_EQUIP_CLOTHES_ACK, "inventory", CONSUMES, bag},
    {MSG_USE_POTION_ACK, "inventory", CONSUMES, bag},
    {MSG_USE_SCROLL_ACK, "inventory", CONSUMES, bag},
    {MSG_EQUIP_ARROW_ACK, "inventory", CONSUMES, bag},
    {MSG_ENTITY_EQUIPMENT, "inventory (the local player's only)", AFTER_WORLD, equipment},
    {MSG_ENTITY_CLOTHING, "inventory (the local player's only)", AFTER_WORLD, clothing},
    {MSG_XP_GAIN, "inventory, stats", AFTER_WORLD, xp_gain},
    {MSG_KILL_REWARD, "inventory, stats", AFTER_WORLD, kill_reward},
    {MSG_STAT_ASSIGN_ACK, "inventory, stats", AFTER_WORLD, stat_assign_ack},
    {MSG_PLAYER_STATS_SYNC, "inventory, stats, quest log", AFTER_WORLD, stats_sync},
    {MSG_SKILL_COOLDOWN, "hotbar", CONSUMES, skill_cooldown},
    /* the social windows */
    {MSG_CHAT_RECV, "chat", CONSUMES, social<&SocialWindows::chat, chat_ui_handle_recv>},
    {MSG_NPC_DIALOG, "chat", CONSUMES, social<&SocialWindows::chat, chat_ui_handle_npc_dialog>},
    {MSG_BLOCK_LIST_SYNC, "chat", CONSUMES, social<&SocialWindows::chat, chat_ui_handle_block_list_sync>},
    {MSG_BLOCK_ADD_RESULT, "chat", CONSUMES, social<&SocialWindows::chat, social_windows_block_result>},
    {MSG_CHANGE_PASSWORD_ACK, "chat", AFTER_WORLD, social<&SocialWindows::chat, social_windows_password_result>},
    {MSG_TRADE_REQUEST, "trade", CONSUMES, social<&SocialWindows::trade, trade_ui_handle_request>},
    {MSG_TRADE_CANCEL, "trade", CONSUMES, social<&SocialWindows::trade, trade_ui_handle_cancel>},
    {MSG_TRADE_OFFER_UPDATE, "trade", CONSUMES, social<&SocialWindows::trade, trade_ui_handle_offer_update>},
    {MSG_TRADE_LOCK, "trade", CONSUMES, social<&SocialWindows::trade, trade_ui_handle_lock>},
    {MSG_TRADE_COMPLETE, "trade", CONSUMES, trade_complete},
    {MSG_PARTY_INVITE, "party", CONSUMES, social<&SocialWindows::party, party_ui_handle_invite>},
    {MSG_PARTY_DISBAND, "party, chat", CONSUMES,
     told_in_chat<&WorldWindows::social, &SocialWindows::party, party_ui_handle_disband, &PartyUI::told>},
    {MSG_PARTY_UPDATE, "party, chat", CONSUMES,
     told_in_chat<&WorldWindows::social, &SocialWindows::party, party_ui_handle_update, &PartyUI::told>},
    {MSG_LOOT_ROLL_REQUEST, "party", CONSUMES, social<&SocialWindows::party, party_ui_handle_loot_request>},
    {MSG_LOOT_ROLL_RESULT, "party", CONSUMES, social<&SocialWindows::party, party_ui_handle_loot_result>},
    {MSG_FRIEND_ADD_RESULT, "friends, chat", CONSUMES,
     told_in_chat<&WorldWindows::social, &SocialWindows::friends, friends_ui_handle_add_result, &FriendsUI::told>},
    {MSG_FRIEND_STATUS, "friends", CONSUMES, social<&SocialWindows::friends, friends_ui_handle_status>},
    {MSG_FRIEND_LIST_SYNC, "friends", CONSUMES, social<&SocialWindows::friends, friends_ui_handle_list_sync>},
    /* the shops, chest loot and crafting */
    {MSG_CHEST_LOOT, "chest loot, chat", CONSUMES, chest_loot},
    {MSG_INTERACT_RESULT, "chat (what an object used answered)", AFTER_WORLD, object_answer},
    {MSG_SHOP_OPEN, "shop", CONSUMES, shops<&ShopWindows::shop, shop_ui_handle_open>},
    {MSG_SHOP_BUY_ACK, "shop, chat", CONSUMES,
     told_in_chat<&WorldWindows::shops, &ShopWindows::shop, shop_ui_handle_buy_ack, &ShopUI::bought>},
    {MSG_SHOP_SELL_ACK, "shop, chat", CONSUMES,
     told_in_chat<&WorldWindows::shops, &ShopWindows::shop, shop_ui_handle_sell_ack, &ShopUI::sold>},
    {MSG_SPELL_SHOP_OPEN, "spell shop", CONSUMES, shops<&ShopWindows::spell_shop, spell_shop_ui_handle_open>},
    {MSG_SPELL_SHOP_BUY_ACK, "spell shop", CONSUMES, shops<&ShopWindows::spell_shop, spell_shop_ui_handle_buy_ack>},
    {MSG_SKILL_SHOP_OPEN, "skill shop", CONSUMES, shops<&ShopWindows::skill_shop, skill_shop_ui_handle_open>},
    {MSG_SKILL_SHOP_BUY_ACK, "skill shop", CONSUMES, shops<&ShopWindows::skill_shop, skill_shop_ui_handle_buy_ack>},
    {MSG_CRAFT_RESULT, "crafting", CONSUMES, shops<&ShopWindows::crafting, crafting_ui_handle_result>},
    {MSG_CRAFTBOOK_SYNC, "crafting", CONSUMES, shops<&ShopWindows::crafting, crafting_ui_handle_sync>},
    /* the quest log and the spell and skill books */
    {MSG_QUEST_LOG_SYNC, "quest log", CONSUMES, journal<&JournalWindows::quest, quest_ui_handle_quest_sync>},
    {MSG_QUEST_OFFER, "quest log", CONSUMES, journal<&JournalWindows::quest, quest_ui_handle_quest_offer>},
    {MSG_QUEST_UPDATE, "quest log", CONSUMES, journal<&JournalWindows::quest, quest_ui_handle_quest_update>},
    {MSG_QUEST_COMPLETE_NOTIFY, "quest log", CONSUMES, journal<&JournalWindows::quest, quest_ui_handle_quest_complete>},
    {MSG_QUEST_TURNIN_ACK, "quest log, chat", CONSUMES,
     told_in_chat<&WorldWindows::journal, &JournalWindows::quest, quest_ui_handle_turnin_ack, &QuestUI::told>},
    {MSG_SPELLBOOK_SYNC, "spell book", CONSUMES, journal<&JournalWindows::spellbook, spellbook_ui_handle_sync>},
    {MSG_SKILL_LIST_SYNC, "skill book", CONSUMES, journal<&JournalWindows::skillbook, skillbook_ui_handle_sync>},
    {MSG_SKILL_LEARN_OFFER, "skill book", CONSUMES, journal<&JournalWindows::skillbook, skillbook_ui_handle_offer>},
    {MSG_SKILL_LEARNED, "skill book", CONSUMES, journal<&JournalWindows::skillbook, skillbook_ui_handle_learned>},
    /* the moderator panel */
    {MSG_MOD_PLAYER_LIST, "moderator panel", CONSUMES, mod},
    {MSG_MOD_CHAT_LOG_DATA, "moderator panel", CONSUMES, mod},
    {MSG_MOD_ACTION_ACK, "moderator panel", CONSUMES, mod},
    {MSG_MOD_SPAWN_LIST, "moderator panel", CONSUMES, mod},
    {MSG_MOD_EDIT_PLAYER_DATA, "moderator panel", CONSUMES, mod},
};
constexpr int kRowCount = (int)(sizeof(kRows) / sizeof(kRows[0]));

} // namespace

const DispatchWindowRow *world_windows_table(int *count) {
    if (count) *count = kRowCount;
    return kRows;
}

int world_windows_route(int type, NETW_MSG *msg, void *ud) {
    if (!ud || !msg) return 0;
    const DispatchWindowRow *row = dispatch_window_row(kRows, kRowCount, type);
    return row ? row->fn(ud, type, msg) : 0;
}

/* The windows with a status line, where a notice the window hides lands
 * (ui/combat_hud_ui.h): the bag and character sheet, the stat window, the
 * shop and crafting. The others leave it to the chat's log. */
static void install_notice_echo(WorldWindows *w) {
    CombatHudStatusLine lines[COMBAT_HUD_STATUS_LINES];
    int n = 0;
    auto add = [&](const int *win_id, char *status, size_t size, int *needs_rebuild) {
        lines[n++] = CombatHudStatusLine{win_id, status, size, needs_rebuild};
    };
    if (InventoryUI *inv = w->inventory) add(&inv->win_id, inv->status, sizeof(inv->status), &inv->needs_rebuild);
    if (StatUI *st = w->stat) add(&st->win_id, st->status, sizeof(st->status), &st->needs_rebuild);
    if (ShopUI *sh = w->shops ? w->shops->shop : nullptr) add(&sh->win_id, sh->status, sizeof(sh->status), &sh->needs_rebuild);
    if (CraftingUI *cr = w->shops ? w->shops->crafting : nullptr)
        add(&cr->win_id, cr->status, sizeof(cr->status), &cr->needs_rebuild);
    N_GUI_CTX *gui = w->inventory ? w->inventory->gui : nullptr;
    combat_hud_echo_install(gui, w->social ? w->social->chat : nullptr, lines, n);
}

void world_windows_install(WorldWindows *windows) {
    dispatch_set_window_table(windows ? kRows : nullptr, windows ? kRowCount : 0, windows);
    if (windows) install_notice_echo(windows);
    else combat_hud_echo_install(nullptr, nullptr, nullptr, 0);
}
