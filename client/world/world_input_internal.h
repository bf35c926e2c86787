/* What the in-world input's own files share and nothing else includes: the
 * small reads of the loop's state, and the steps and actions more than one
 * of them takes. world_input.cpp routes each event (the GUI and the windows
 * first, then the world's keys and pointer); world_requests.cpp builds the
 * requests and the notices; world_pointer.cpp finds what lies under the
 * pointer and keeps the hover; world_combat.cpp attacks and casts (F, R,
 * the hotbar's keys, the autocast); world_keys.cpp holds the other world
 * keys (Escape's chain, Tab, V, E, F12); world_clicks.cpp the clicks on the
 * map and on figures, their labels, the walk marker and the context menu's
 * actions. The game and social windows' input (window_input.cpp,
 * social_input.cpp) reads the same state and says its notices the same
 * way. Main thread only. */
#ifndef VASKORO_CLIENT_WORLD_WORLD_INPUT_INTERNAL_H
#define VASKORO_CLIENT_WORLD_WORLD_INPUT_INTERNAL_H

#include "core/client_msg.h"
#include "entity/ground_items.h"
#include "render/iso_pick.h"
#include "state/entity_manager.h"
#include "world/world_input.h"

/* A namespace of their own: the names are plain words (notice, hover,
 * online), which other files of the client use for steps of their own. */
namespace world_input_internal {

/* ---- the loop's state ---- */

/* The local player's entity id, -1 before login. */
inline int local_id(const WorldInput *wi) { return wi->input ? wi->input->entity_id : -1; }
inline int online(const WorldInput *wi) { return wi->netw && !wi->disconnected; }
inline int logged_in(const WorldInput *wi) { return online(wi) && local_id(wi) >= 0; }

/* The local player's entity, or NULL before login or before its spawn. */
inline RemoteEntity *local_entity(const WorldInput *wi) {
    const int id = local_id(wi);
    return id >= 0 ? entity_manager_get(id) : nullptr;
}

inline float dist_sq(float ax, float ay, float bx, float by) {
    const float dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy;
}

/* ---- requests and notices (world_requests.cpp) ---- */

/* One request: the type, then ints, then doubles; 1 when queued. Nothing
 * without a connection (0); a message that cannot be built is dropped. */
int send_ints(NETWORK *netw, int type, const int *ints, int n_ints, const double *dbl = nullptr, int n_dbl = 0);
int send_one(NETWORK *netw, int type, int v);
/* MSG_CAST_SPELL: the spell's id, the target's entity id and the force flag. */
int send_cast(NETWORK *netw, const char *spell, int target, int force);
/* MSG_INTERACT_OBJECT or MSG_MOVE_TO_OBJECT for the object on tile (tx, ty);
 * once sent for a chest, the chest loot pop-up is told where that chest is. */
void send_object(WorldInput *wi, int type, int tx, int ty);

/* The line over the local player (and in the echo): key's translation,
 * else the English. */
void notice(const char *key, const char *english);
void notice_text(const char *text);

/* ---- under the pointer (world_pointer.cpp); points in virtual pixels ---- */

/* The projection's half tile, or the camera's default before a map. */
void projection(float *hw, float *hh);
/* The tile (or wall face) under the point, with its height level. */
PickResult pick_tile(const WorldInput *wi, float mx, float my);
/* The ground item whose projected position is nearest the pointer within
 * zoom x half a tile width, or NULL. *listed (may be NULL) says whether any
 * is known. */
const ClientGroundItem *item_under(const WorldInput *wi, float mx, float my, int *listed);
/* The entity under the point (the loop's hit test, else the drawn ones), or -1. */
int entity_under(const WorldInput *wi, float mx, float my);
/* A left click that hit no figure's pixels: the walking friendly NPC whose
 * figure as drawn in the last frames, grown by WORLD_WALKER_PICK_TILES,
 * held the point (the most recent such); -1 for none. A figure on its
 * rounds has moved on by the time a click on it arrives, and the click
 * meant him, not the ground he crossed. */
int walker_under(const WorldInput *wi, float mx, float my);
/* The hovered entity, map object or ground item, and the cursor it asks for. */
void hover(WorldInput *wi, float mx, float my);

/* ---- attacking and spells (world_combat.cpp) ---- */

/* Autocast off: its slot's cooldown cleared, the four fields back to rest. */
void cancel_autocast(WorldInput *wi);
/* The selected hotbar slot when it holds a spell to cast at a target (not
 * the auto-attack toggle): its index, else -1. */
int selected_spell_slot(const WorldInput *wi);
/* Casts hotbar slot's spell at target now when in range and ready; the
 * autocast takes over either way. */
void cast_at(WorldInput *wi, int slot, int target);
void key_attack(WorldInput *wi);       /* F */
void key_ranged(WorldInput *wi);       /* R */
void key_hotbar(WorldInput *wi, int slot); /* 1 to 9, slot 0 to 8 */

/* ---- the other world keys (world_keys.cpp) ---- */

/* Talks to a friendly NPC: in reach directly, else walks there first. */
void talk_to(WorldInput *wi, const RemoteEntity *npc);
void key_escape(WorldInput *wi);       /* the window in front, the spell, the target, then the menu */
void key_tab(WorldInput *wi);          /* the next hostile (with Shift a friendly) figure */
void key_quick_potion(WorldInput *wi); /* V: an HP potion (with Shift a mana potion) */
void key_interact(WorldInput *wi);     /* E: talk to a figure or use an object in reach */
void key_screenshot(WorldInput *wi);   /* F12 */

/* ---- clicks (world_clicks.cpp) ---- */

/* The click-to-move marker goes away. */
void hide_marker(void);
/* A left click on the map (no entity under the pointer). */
void click_tile(WorldInput *wi, float mx, float my);
/* A left click on a figure: talk, walk to a player, cast or attack. */
void click_entity(WorldInput *wi, RemoteEntity *e);
/* A right click: a label, with Shift the context menu. */
void right_click(WorldInput *wi, float mx, float my);

} // namespace world_input_internal

#endif
