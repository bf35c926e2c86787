/* The tutorial's steps as both sides number them on the wire
 * (MSG_TUTORIAL_STEP): the stand-in moves an account on when the player
 * does what its step asks, the client shows that step's text on its
 * ribbon. They come in a player's order: the sword is found and wielded
 * before the first wolf, so nobody is sent to fight bare-handed. */
#ifndef VASKORO_SHARED_TUTORIAL_STEPS_H
#define VASKORO_SHARED_TUTORIAL_STEPS_H

#define TUTORIAL_STEP_WALK 1           /* take a few steps */
#define TUTORIAL_STEP_OPEN_INVENTORY 2 /* open the bag (the client's MSG_TUTORIAL_EVENT 1) */
#define TUTORIAL_STEP_EQUIP 3          /* wield the Short Sword */
#define TUTORIAL_STEP_ATTACK 4         /* strike a wolf */
#define TUTORIAL_STEP_ACCEPT_QUEST 5   /* take the Elder's quest: the last */

/* The NPC whose quest the last step asks for: only a quest he gives ends
 * the tutorial, as the ribbon and the player guide say. Another NPC's
 * quest taken on the way leaves the step where it was. */
#define TUTORIAL_QUEST_GIVER "elder"

#define TUTORIAL_FIRST_STEP TUTORIAL_STEP_WALK
#define TUTORIAL_LAST_STEP TUTORIAL_STEP_ACCEPT_QUEST

#endif
