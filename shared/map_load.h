/* Map metadata and whole maps: map.json of a map directory into a MapMeta
 * (the client reads only this), and for servers and tools a GameMap with
 * every chunk of its grid loaded, or with an empty chunk table. */
#ifndef VASKORO_SHARED_MAP_LOAD_H
#define VASKORO_SHARED_MAP_LOAD_H

#include <stddef.h>

#include "map_meta.h"
#include "move_sim.h"

/* Height limits of map.json's "max_height": picking scans every height from
 * it down and drawing visits (max_height + 4)^2 cells per object, so larger
 * values (and negative ones) are clamped with a warning. */
#define MAP_MAX_HEIGHT_MIN 0
#define MAP_MAX_HEIGHT_MAX 255
/* Largest map.json read. */
#define MAP_META_FILE_MAX (16u * 1024u * 1024u)

/* Fills out (zeroed first) from <map_dir>/map.json; the display name is
 * replaced by the translation of zone.<id>.name when there is one. TRUE, or
 * FALSE (logged) for NULL arguments, a missing, unreadable or unparsable
 * file, a missing "id", a grid size outside 1..MAP_GRID_MAX (refused before
 * anything else is read) or a grid whose chunk coordinates leave the int
 * range. */
int map_load_meta(const char *map_dir, MapMeta *out);

/* A new GameMap with its metadata and every chunk of the grid that loads
 * (slots of absent or bad chunk files stay NULL), or NULL (logged) when the
 * metadata does not load or memory runs out. Free it with map_free. */
GameMap *map_load(const char *map_dir);

/* A new GameMap with its metadata and grid_w x grid_h NULL slots, or NULL. */
GameMap *map_load_meta_only(const char *map_dir);

/* Frees the map, each chunk with what it owns, the table, and sets *map to
 * NULL. Ignores NULL. */
void map_free(GameMap **map);

/* The movement step's tile callback over a whole map (ud is the GameMap):
 * 1 with *tile filled from the chunk under (wx, wy); 0 with *tile untouched
 * outside the grid, in an absent chunk or for a NULL map. Both the server's
 * world and the client's offline chunk cache step through it. */
int game_map_move_sim_tile(void *ud, float wx, float wy, MoveSimTile *tile);

/* Internal: map_load_meta's step from file text, used by the fuzzer and the
 * tests. Same reset, rules, logs and result; source names the text in log
 * lines. */
int map_meta_from_text(const char *text, size_t len, const char *source, MapMeta *out);

#endif
