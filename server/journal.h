/* The stand-in server's quests and skill training: each character's quest
 * log and skill book (kept in its account file), what talking to an NPC
 * does for them (a turn-in, a talked-to or reported stage, a quest offer,
 * a skill trainer's offer), the stages the world moves (a kill, what the
 * bag holds, a dialog heard to its end, a place reached), and the answers
 * to accepting (133), abandoning (138) and learning (229). Every step is
 * decided here with the shared rules: accepting binds to the quest this
 * session was last offered, learning to the skill it was last offered, and
 * rewards, prices and levels come from the definitions, never from the
 * client. Refusals are logged with account and type and answered with
 * keys of the locale. Tick thread only. */
#ifndef VASKORO_SERVER_JOURNAL_H
#define VASKORO_SERVER_JOURNAL_H

#include <string>
#include <vector>

#include "vaskoro/n_network_msg.h"

/* The passive skill every new character knows. */
#define JOURNAL_STARTER_SKILL "stealth"

struct cJSON;
struct Character;
struct GameServer;
struct Session;
struct Npc;

/* What one session was last offered (a quest by 132, a skill by 232). */
struct SessionJournal {
    std::string offered_quest;
    int offered_quest_npc = -1; /* the giver's entity */
    std::string offered_skill;
    int offered_skill_npc = -1;
    int offered_skill_price = 0;
    int offered_skill_level = 0;
    /* the tile whose reach-location stages were last checked */
    std::string reach_map;
    int reach_x = -1, reach_y = -1;
    /* a current stage counts what the bag holds (collect): the bag is
     * counted each tick while one does */
    bool collecting = false;
    /* the NPC this session talks with (an offer, a dialog, a shop), held
     * still until talk_until while the session stays within reach */
    int talk_npc = -1;
    double talk_until = 0;
    /* a walk to talk (150, the NPC in SessionSocial::talk_after_walk): the
     * NPC's tile its route heads for, the route's path id (another walk
     * replaces it) and when it gives up */
    int walk_tx = -1, walk_ty = -1, walk_path = 0;
    double walk_until = 0;
};

/* What a talk to an NPC was answered with by the journal. */
enum JournalTalk {
    JOURNAL_TALK_NONE = 0,   /* nothing: a shop or the dialog may answer */
    JOURNAL_TALK_QUEST = 1,  /* a turn-in, a stage done or a quest offered */
    JOURNAL_TALK_SKILL = 2,  /* the trainer's one skill offered, in place of its shop */
    JOURNAL_TALK_DIALOG = 3, /* nothing yet: a dialog stage waits for this NPC's dialog */
    JOURNAL_TALK_STAGE = 4,  /* a talk-to stage done at this NPC, nothing handed in: its words follow */
};

/* ---- the account file (quests.cpp) ---- */

/* Adds "quests" and "skills" to the character object o. */
void journal_to_json(struct cJSON *o, const Character *ch);
/* Reads them back into ch: TRUE; absent members leave an empty log and
 * book (files from before quests); FALSE for a malformed one (the caller
 * logs the file as bad). */
int journal_from_json(const struct cJSON *obj, Character *ch);
/* A new character's book: the starter skill. */
void journal_new_character(Character *ch);

/* ---- what the core calls ---- */

/* World entry, after 117: 131, the compass's targets (315) and 231. */
void journal_enter_world(GameServer *s, Session *se);
/* Each tick after the walking: a player on a new tile completes the
 * reach-location stages whose radius holds it (134, or 135 for the last,
 * then 315). */
void journal_tick(GameServer *s);
/* Talking to NPC eid within reach: a turn-in, a stage advanced, a quest
 * offered or a skill offered, the first that applies (JOURNAL_TALK_QUEST or
 * JOURNAL_TALK_SKILL; JOURNAL_TALK_STAGE for a stage done that handed
 * nothing in); JOURNAL_TALK_DIALOG when none did and a dialog
 * stage waits for this NPC's dialog; else JOURNAL_TALK_NONE, nothing sent. */
int journal_npc_interact(GameServer *s, Session *se, int eid);
/* The dialog with npc_id (its definition id) was talked through to its
 * end: the dialog stages naming that NPC or dialog_id are done (134, or
 * 135 for the last). */
void journal_dialog_done(GameServer *s, Session *se, const char *npc_id, const char *dialog_id);
/* A kill of an NPC of definition def_id shared by sharers (the killer and
 * the party members its experience went to, social_party_sharers): every
 * active kill stage naming def_id counts one for each, told by 134 (135
 * when that finished the quest). */
void journal_npc_killed(GameServer *s, const std::vector<Session *> &sharers, const char *def_id);
/* Once the quests, NPCs and dialogs are loaded: a quest with a stage this
 * server does not play (an escort, or a dialog stage whose target names no
 * NPC with a dialog nor a dialog) is refused, logged by its id, stage and
 * why, and never offered. Returns how many were refused; cannot fail. */
int journal_defs_check(void);
/* 133, 138, 229 (msg after the header): 1 when type is one of them. */
int journal_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);

/* ---- between the journal files ---- */

/* The NPC of entity eid in reach of se (same map, 3 tiles), or NULL. */
const Npc *journal_npc_in_reach(GameServer *s, Session *se, int eid);
/* A refusal: logged with account, type and key, and the key as a system
 * line to the player. */
void journal_refused(Session *se, int type, const char *key);
/* 315: the targets of the active stages; nothing sent when it cannot be
 * built (logged). */
void journal_send_targets(Session *se, const Character *ch);
/* 231: the skill book. */
void journal_send_skills(Session *se, const Character *ch);
/* The skill trainer's offer at npc, when its shop lists exactly one skill
 * the player lacks: 232 sent and remembered, 1; else 0. */
int journal_offer_skill(GameServer *s, Session *se, const Npc &npc);
/* 229 [-1] + [id]. */
void journal_learn(GameServer *s, Session *se, NETW_MSG *msg);

#endif
