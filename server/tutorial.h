/* The tutorial's frame on the stand-in: one step per account, kept in its
 * file. A new account is put on step 1 at its first world entry; an
 * account part-way through hears its step again at each entry. Each step
 * (shared/tutorial_steps.h) moves on when the player does what it asks: 1
 * a walk, 2 opening the inventory (the client's MSG_TUTORIAL_EVENT 1), 3
 * wielding a weapon, 4 an attack, 5 accepting the Elder's quest
 * (TUTORIAL_QUEST_GIVER's), which finishes the tutorial (step 0, the
 * ribbon gone) whichever step is shown when it is taken; another NPC's
 * quest is no step of it. A skip (MSG_TUTORIAL_SKIP) ends it for good with step 0. A
 * skipped or finished account hears nothing. Tick thread only. */
#ifndef VASKORO_SERVER_TUTORIAL_H
#define VASKORO_SERVER_TUTORIAL_H

#include "tutorial_steps.h"
#include "vaskoro/n_network_msg.h"

/* Stored states: 0 not started, 1..5 the step shown, then the two ends. */
#define TUTORIAL_NOT_STARTED 0
#define TUTORIAL_FINISHED 6
#define TUTORIAL_SKIPPED 7
/* What the client shows for "no ribbon". */
#define TUTORIAL_STEP_HIDDEN 0
/* MSG_TUTORIAL_EVENT's value for "the inventory was opened". */
#define TUTORIAL_EVENT_INVENTORY 1
/* What the player did, each the action of the step with its number. */
#define TUTORIAL_DID_WALK TUTORIAL_STEP_WALK
#define TUTORIAL_DID_OPEN_INVENTORY TUTORIAL_STEP_OPEN_INVENTORY
#define TUTORIAL_DID_WIELD TUTORIAL_STEP_EQUIP
#define TUTORIAL_DID_ATTACK TUTORIAL_STEP_ATTACK
#define TUTORIAL_DID_ACCEPT_QUEST TUTORIAL_STEP_ACCEPT_QUEST
/* No MSG_TUTORIAL_STEP to send. */
#define TUTORIAL_NO_REPLY (-1)

/* A world entry of the account whose state is *state: the step to send
 * (the state moves from "not started" to step 1), or TUTORIAL_NO_REPLY.
 * A state outside 0..7 (a hand-edited file) counts as finished. */
int tutorial_world_entry(int *state);

/* A client's MSG_TUTORIAL_EVENT or MSG_TUTORIAL_SKIP (type; m after the
 * header, its first int the event): the step to send, or
 * TUTORIAL_NO_REPLY for anything that changes nothing. An event is an
 * action as for tutorial_done, with the same `ahead`. */
int tutorial_client_message(int *state, int type, NETW_MSG *m, unsigned *ahead = nullptr);

/* The player did `action` (TUTORIAL_DID_*): when it is what the step shown
 * asks, the next step to send (TUTORIAL_STEP_HIDDEN after the last, the
 * state then finished); the last step's action finishes the tutorial from
 * any step; else TUTORIAL_NO_REPLY and no change of the state. With `ahead` (a bit per step, 1 << step; may be NULL), an action
 * of a later step done early is noted there, and a step reached whose
 * action is noted is passed at once: the ribbon never asks for what the
 * player did before it got there. */
int tutorial_done(int *state, int action, unsigned *ahead = nullptr);

#endif
