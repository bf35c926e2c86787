/* The message catalogue: the type number that opens every message between
 * the client and the game server. Both programs compile this one list, so a
 * number is never written twice. Values 1 to 282 sit in blocks of 16 by
 * theme (a block's unused tail stays free); 283 to 329 follow without gaps.
 * The numbers are a wire contract: never renumber an entry. */
#ifndef VASKORO_SHARED_MSG_TYPES_H
#define VASKORO_SHARED_MSG_TYPES_H

/* Every entry as X(name, value), in value order. */
#define VASKORO_MSG_CATALOGUE(X) \
    /* 0-15: connection */ \
    X(MSG_HELLO, 1) \
    X(MSG_HELLO_ACK, 2) \
    X(MSG_REJECT, 3) \
    X(MSG_DISCONNECT, 4) \
    /* 16-31: assets */ \
    X(MSG_ASSET_MANIFEST, 16) \
    X(MSG_ASSET_REQUEST, 17) \
    X(MSG_ASSET_DATA, 18) \
    X(MSG_ASSET_REQUEST_PREFIX, 19) \
    /* 32-47: map chunks */ \
    X(MSG_CHUNK_REQUEST, 32) \
    X(MSG_CHUNK_DATA, 33) \
    X(MSG_CHUNK_DELETED, 34) \
    /* 48-63: movement, entity replication, clock sync */ \
    X(MSG_PLAYER_INPUT, 48) \
    X(MSG_ENTITY_MOVE, 49) \
    X(MSG_ENTITY_SPAWN, 50) \
    X(MSG_ENTITY_DESPAWN, 51) \
    X(MSG_FULL_STATE_REQUEST, 52) \
    X(MSG_FULL_STATE, 53) \
    X(MSG_CLOCK_SYNC_REQ, 54) \
    X(MSG_CLOCK_SYNC_RESP, 55) \
    /* 64-79: chat */ \
    X(MSG_CHAT_SEND, 64) \
    X(MSG_CHAT_RECV, 65) \
    /* 80-95: login, account creation, starting-stat roll */ \
    X(MSG_LOGIN, 80) \
    X(MSG_LOGIN_ACK, 81) \
    X(MSG_LOGIN_REJECT, 82) \
    X(MSG_ACCOUNT_CHECK, 83) \
    X(MSG_ACCOUNT_CHECK_ACK, 84) \
    X(MSG_ACCOUNT_CREATE, 85) \
    X(MSG_ACCOUNT_CREATE_ACK, 86) \
    X(MSG_STAT_ROLL_REQUEST, 87) \
    X(MSG_STAT_ROLL_RESULT, 88) \
    X(MSG_STAT_CONFIRM, 89) \
    X(MSG_STAT_CONFIRM_ACK, 90) \
    /* 96-111: items */ \
    X(MSG_ITEM_PICKUP, 96) \
    X(MSG_ITEM_PICKUP_ACK, 97) \
    X(MSG_ITEM_DROP, 98) \
    X(MSG_ITEM_DROP_ACK, 99) \
    X(MSG_GROUND_ITEMS, 100) \
    X(MSG_INVENTORY_SYNC, 101) \
    X(MSG_EQUIP_WEAPON, 102) \
    X(MSG_EQUIP_WEAPON_ACK, 103) \
    X(MSG_ENTITY_EQUIPMENT, 104) \
    X(MSG_EQUIP_CLOTHES, 105) \
    X(MSG_EQUIP_CLOTHES_ACK, 106) \
    X(MSG_ENTITY_CLOTHING, 107) \
    X(MSG_USE_POTION, 108) \
    X(MSG_USE_POTION_ACK, 109) \
    X(MSG_USE_SCROLL, 110) \
    X(MSG_USE_SCROLL_ACK, 111) \
    /* 112-127: combat */ \
    X(MSG_ATTACK, 112) \
    X(MSG_ATTACK_RESULT, 113) \
    X(MSG_ENTITY_COMBAT_STATE, 114) \
    X(MSG_CAST_SPELL, 115) \
    X(MSG_SPELL_EFFECT, 116) \
    X(MSG_SPELLBOOK_SYNC, 117) \
    X(MSG_CAST_START, 118) \
    X(MSG_PROJECTILE_SPAWN, 119) \
    X(MSG_PROJECTILE_HIT, 120) \
    X(MSG_PROJECTILE_MISS, 121) \
    X(MSG_HOTBAR_UPDATE, 122) \
    X(MSG_WEAPON_TOGGLE, 123) \
    X(MSG_EQUIP_ARROW, 124) \
    X(MSG_EQUIP_ARROW_ACK, 125) \
    /* 128-143: NPC dialogs and quests */ \
    X(MSG_NPC_INTERACT, 128) \
    X(MSG_NPC_DIALOG, 129) \
    X(MSG_NPC_DIALOG_REPLY, 130) \
    X(MSG_QUEST_LOG_SYNC, 131) \
    X(MSG_QUEST_OFFER, 132) \
    X(MSG_QUEST_ACCEPT, 133) \
    X(MSG_QUEST_UPDATE, 134) \
    X(MSG_QUEST_COMPLETE_NOTIFY, 135) \
    X(MSG_QUEST_TURNIN, 136) \
    X(MSG_QUEST_TURNIN_ACK, 137) \
    X(MSG_QUEST_ABANDON_REQ, 138) \
    /* 144-159: click-to-move */ \
    X(MSG_MOVE_TO, 144) \
    X(MSG_MOVE_TO_ACK, 145) \
    X(MSG_MOVE_TO_NACK, 146) \
    X(MSG_MOVE_TO_ATTACK, 147) \
    X(MSG_MOVE_BLOCKED, 148) \
    X(MSG_DEBUG_PATH, 149) \
    X(MSG_MOVE_TO_INTERACT, 150) \
    X(MSG_MOVE_TO_OBJECT, 151) \
    X(MSG_MOVE_TO_PICKUP, 152) \
    /* 160-175: item, spell and skill shops */ \
    X(MSG_SHOP_OPEN, 160) \
    X(MSG_SHOP_BUY, 161) \
    X(MSG_SHOP_BUY_ACK, 162) \
    X(MSG_SHOP_SELL, 163) \
    X(MSG_SHOP_SELL_ACK, 164) \
    X(MSG_SHOP_CLOSE, 165) \
    X(MSG_SPELL_SHOP_OPEN, 166) \
    X(MSG_SPELL_SHOP_BUY, 167) \
    X(MSG_SPELL_SHOP_BUY_ACK, 168) \
    X(MSG_SPELL_SHOP_CLOSE, 169) \
    X(MSG_SKILL_SHOP_OPEN, 170) \
    X(MSG_SKILL_SHOP_BUY, 171) \
    X(MSG_SKILL_SHOP_BUY_ACK, 172) \
    X(MSG_SKILL_SHOP_CLOSE, 173) \
    /* 176-191: experience, stats, rebirth */ \
    X(MSG_XP_GAIN, 176) \
    X(MSG_STAT_ASSIGN, 177) \
    X(MSG_STAT_ASSIGN_ACK, 178) \
    X(MSG_PLAYER_STATS_SYNC, 179) \
    X(MSG_KILL_REWARD, 180) \
    X(MSG_REBIRTH_REQUEST, 181) \
    X(MSG_REBIRTH_ACK, 182) \
    /* 192-207: heartbeat and game time */ \
    X(MSG_HEARTBEAT, 192) \
    X(MSG_HEARTBEAT_ACK, 193) \
    X(MSG_TIME_SYNC, 197) \
    /* 208-223: map objects and chests */ \
    X(MSG_IOBJ_STATE, 208) \
    X(MSG_INTERACT_OBJECT, 209) \
    X(MSG_INTERACT_RESULT, 210) \
    X(MSG_CHEST_LOOT, 211) \
    /* 224-239: status effects and skills */ \
    X(MSG_STATUS_APPLY, 224) \
    X(MSG_STATUS_EXPIRE, 225) \
    X(MSG_USE_SKILL, 226) \
    X(MSG_SKILL_RESULT, 227) \
    X(MSG_SKILL_COOLDOWN, 228) \
    X(MSG_SKILL_LEARN_REQUEST, 229) \
    X(MSG_SKILL_LEARNED, 230) \
    X(MSG_SKILL_LIST_SYNC, 231) \
    X(MSG_SKILL_LEARN_OFFER, 232) \
    /* 240-255: party, loot rolls, PvP refusal */ \
    X(MSG_PARTY_INVITE, 240) \
    X(MSG_PARTY_INVITE_RESPONSE, 241) \
    X(MSG_PARTY_LEAVE, 242) \
    X(MSG_PARTY_KICK, 243) \
    X(MSG_PARTY_LEADER_TRANSFER, 244) \
    X(MSG_PARTY_DISBAND, 245) \
    X(MSG_PARTY_UPDATE, 246) \
    X(MSG_PARTY_LOOT_MODE, 247) \
    X(MSG_LOOT_ROLL_REQUEST, 248) \
    X(MSG_LOOT_ROLL, 249) \
    X(MSG_LOOT_ROLL_RESULT, 250) \
    X(MSG_COMBAT_DENIED, 251) \
    /* 256-271: map editing */ \
    X(MSG_MAP_EDIT, 256) \
    X(MSG_MAP_EDIT_ACK, 257) \
    X(MSG_CHUNK_DELETE_REQ, 258) \
    /* 272-287: moderation */ \
    X(MSG_MOD_PLAYER_LIST, 272) \
    X(MSG_MOD_MUTE, 273) \
    X(MSG_MOD_KICK, 274) \
    X(MSG_MOD_BAN, 275) \
    X(MSG_MOD_UNBAN, 276) \
    X(MSG_MOD_TELEPORT_TO, 277) \
    X(MSG_MOD_CHAT_LOG_REQ, 278) \
    X(MSG_MOD_CHAT_LOG_DATA, 279) \
    X(MSG_MOD_ACTION_ACK, 280) \
    X(MSG_MOD_SET_MODERATOR, 281) \
    X(MSG_MOD_PLAYER_LIST_REQ, 282) \
    /* 283-329: trade, friends, server configuration, emitters, paths, map switch, tutorial, moderator editing, landmarks, crafting, password */ \
    X(MSG_TRADE_REQUEST, 283) \
    X(MSG_TRADE_ACCEPT, 284) \
    X(MSG_TRADE_CANCEL, 285) \
    X(MSG_TRADE_OFFER_UPDATE, 286) \
    X(MSG_TRADE_LOCK, 287) \
    X(MSG_TRADE_CONFIRM, 288) \
    X(MSG_TRADE_COMPLETE, 289) \
    X(MSG_FRIEND_ADD, 290) \
    X(MSG_FRIEND_ADD_RESULT, 291) \
    X(MSG_FRIEND_REMOVE, 292) \
    X(MSG_FRIEND_STATUS, 293) \
    X(MSG_FRIEND_LIST_SYNC, 294) \
    X(MSG_BLOCK_ADD, 295) \
    X(MSG_BLOCK_ADD_RESULT, 296) \
    X(MSG_BLOCK_REMOVE, 297) \
    X(MSG_BLOCK_LIST_SYNC, 298) \
    X(MSG_SERVER_CONFIG, 299) \
    X(MSG_ENTITY_EMITTER_ATTACH, 300) \
    X(MSG_ENTITY_EMITTER_DETACH, 301) \
    X(MSG_INPUT_ACK, 302) \
    X(MSG_ENTITY_MOVE_BATCH, 303) \
    X(MSG_NPC_PATH, 304) \
    X(MSG_NPC_PATH_CANCEL, 305) \
    X(MSG_MOD_SPAWN_LIST_REQ, 306) \
    X(MSG_MOD_SPAWN_LIST, 307) \
    X(MSG_MOD_TELEPORT_TO_SPAWN, 308) \
    X(MSG_MAP_SWITCH, 309) \
    X(MSG_TUTORIAL_STEP, 310) \
    X(MSG_TUTORIAL_EVENT, 311) \
    X(MSG_TUTORIAL_SKIP, 312) \
    X(MSG_MOD_SELF_TOGGLE, 313) \
    X(MSG_ADMIN_FLAGS, 314) \
    X(MSG_QUEST_TARGET_SYNC, 315) \
    X(MSG_MOD_EDIT_PLAYER_REQ, 316) \
    X(MSG_MOD_EDIT_PLAYER_DATA, 317) \
    X(MSG_MOD_EDIT_PLAYER_APPLY, 318) \
    X(MSG_MOD_GIVE_ITEM, 319) \
    X(MSG_MOD_REMOVE_SLOT, 320) \
    X(MSG_MOD_CLEAR_INVENTORY, 321) \
    X(MSG_LANDMARK_LIST, 322) \
    X(MSG_MAP_VIEW, 323) \
    X(MSG_MOD_REGEN_MAP_VIEWS, 324) \
    X(MSG_CRAFT_REQUEST, 325) \
    X(MSG_CRAFT_RESULT, 326) \
    X(MSG_CRAFTBOOK_SYNC, 327) \
    X(MSG_CHANGE_PASSWORD, 328) \
    X(MSG_CHANGE_PASSWORD_ACK, 329)

#define VASKORO_MSG_ENUMERATOR(name, value) name = value,
enum { VASKORO_MSG_CATALOGUE(VASKORO_MSG_ENUMERATOR) };
#undef VASKORO_MSG_ENUMERATOR

/* Number of entries in the catalogue. */
#define MSG_CATALOGUE_SIZE 192

/* Result codes carried by MSG_CHANGE_PASSWORD_ACK. */
enum { CHANGE_PW_OK = 0, CHANGE_PW_BAD_CURRENT = 1, CHANGE_PW_WEAK_NEW = 2, CHANGE_PW_ERROR = 3 };

/* Why a trade ended: the reason MSG_TRADE_CANCEL carries. The client sends
 * 0 for a declined invitation, 3 for a lapsed one and 4 for a cancel from
 * the trade window; the server also sends 2 when the traders stand too far
 * apart, 4 when the other side left, and 5 to both when it is shutting
 * down (the other side did not end it). */
enum {
    TRADE_CANCEL_DECLINED = 0,
    TRADE_CANCEL_BUSY = 1,
    TRADE_CANCEL_RANGE = 2,
    TRADE_CANCEL_TIMEOUT = 3,
    TRADE_CANCEL_ABORTED = 4,
    TRADE_CANCEL_SERVER_STOP = 5
};

#endif
