/* The stand-in's shops: merchants that sell goods and buy the player's
 * items, trainers that teach spells and skills, what each session has open
 * and what the merchants have left. Every request is checked against the
 * server's own state; a refusal changes nothing and carries a key of the
 * locale. Tick thread only. */
#ifndef VASKORO_SERVER_SHOPS_H
#define VASKORO_SERVER_SHOPS_H

#include <map>
#include <utility>

#include "shop_reach.h" /* SHOP_OPEN_RANGE, SHOP_DEAL_RANGE */
#include "vaskoro/n_network_msg.h"

/* Quantities one purchase may take of a stackable good. */
#define SHOP_QTY_MAX 99

enum { SHOP_NONE = 0, SHOP_ITEMS = 1, SHOP_SPELLS = 2, SHOP_SKILLS = 3 };

/* The shop a session has open. */
struct ShopSession {
    int kind = SHOP_NONE;
    int npc = -1; /* the merchant's or trainer's entity id */
};

/* What limited goods the merchants have left: (merchant entity, good
 * index) -> count; goods not in the map are as their definition says. */
struct ShopWorld {
    std::map<std::pair<int, int>, int> stock;
};

struct GameServer;
struct Session;
struct Npc;

/* Talking (128) to a friendly NPC that keeps a shop, after the quest
 * answers and before its dialog: the offer (160, 166 or 170) when the
 * player stands within reach, the too-far line otherwise. True when the
 * NPC keeps a shop (the talk is answered), false to let the dialog go on. */
bool shops_answer_talk(GameServer *s, Session *se, const Npc &npc);
/* The shop requests (161, 163, 165, 167, 169, 171, 173): 1 when type is
 * one of them, else 0. */
int shops_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);
/* trainers.cpp: the trainer's list (166 for spells, else 170 for skills)
 * to a player within reach (true when the NPC teaches either), and the trainers' requests (167, 169,
 * 171, 173; 1 when type is one of them). */
bool trainers_answer_talk(GameServer *s, Session *se, const Npc &npc);
int trainers_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);
/* Leaving the world closes what the session had open. */
void shops_leave_world(Session *se);

/* Shared by the merchants and the trainers: true when se stands on n's map
 * within range tiles of it; n's definition (looked up by id when the spawn
 * holds none; NULL when unknown). */
struct NpcDef;
bool shop_within(const Session *se, const Npc &n, float range);
const NpcDef *shop_npc_def(const Npc &n);

#endif
