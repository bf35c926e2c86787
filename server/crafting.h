/* The stand-in's crafting: each character's craft book (kept in its
 * account file, new characters starting with the sample recipes), sent at
 * world entry and on change (327), and the craft request (325) decided by
 * the shared recipe rule on the session's own bag, book, level and stats,
 * all or nothing. Tick thread only. */
#ifndef VASKORO_SERVER_CRAFTING_H
#define VASKORO_SERVER_CRAFTING_H

#include "vaskoro/n_network_msg.h"

struct cJSON;
struct Character;
struct GameServer;
struct Session;

/* The recipes a new character knows. */
void crafting_starter_book(struct Character *ch);
/* The book into the character's JSON object ("recipes"), and back: absent
 * (an account from before crafting) gives the starter book; a wrong kind of
 * value is FALSE, logged with source, and *ch keeps its book. */
void crafting_to_json(const struct Character *ch, struct cJSON *obj);
int crafting_from_json(const struct cJSON *obj, const char *source, struct Character *ch);
/* World entry: the book (327) to the player. */
void crafting_enter_world(GameServer *s, Session *se);
/* 325 [recipe id]: 1 when type is MSG_CRAFT_REQUEST, else 0. */
int crafting_dispatch(GameServer *s, Session *se, int type, NETW_MSG *msg);
/* Loads the recipes of the asset tree (count returned), and clears them. */
int crafting_defs_load(const char *assets);
void crafting_defs_clear(void);

#endif
