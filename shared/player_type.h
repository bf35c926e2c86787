/* Player types: the playable body types, found as sub-directories of the
 * "players" asset directory that hold sprite strips (.png) or a type.json,
 * offered on the character-creation screen. */
#ifndef VASKORO_SHARED_PLAYER_TYPE_H
#define VASKORO_SHARED_PLAYER_TYPE_H

#define PLAYER_TYPES_MAX 32

typedef struct PlayerTypeDef {
    char dir_name[64];     /* the sub-directory name: the type's id */
    char display_name[64]; /* type.json's "display_name", else dir_name */
} PlayerTypeDef;

/* Scans the asset root's "players": a new array of at most 32 types sorted
 * by dir_name (byte-wise), ended by an entry whose dir_name is empty. No
 * directory gives a WARNING and the terminator alone. NULL only when the
 * allocation fails. The caller frees it with player_type_scan_free. */
PlayerTypeDef *player_type_scan(void);
/* Frees a scan's array; NULL is harmless (logged at DEBUG). */
void player_type_scan_free(PlayerTypeDef *list);
/* Entries before the terminator; 0 for NULL. */
int player_type_count(const PlayerTypeDef *list);

#endif
