/* Static object definitions: props placed on map tiles (walls among them),
 * each with a sprite and the cells it covers. Map chunks name them by
 * object id; the client's renderer reads the table. Loaded from the
 * sub-directories of one directory into a table that only grows between
 * clears. */
#ifndef VASKORO_SHARED_STATIC_OBJECT_DEF_H
#define VASKORO_SHARED_STATIC_OBJECT_DEF_H

#define STATIC_OBJECT_DEFS_MAX 512
#define STATIC_OBJECT_FOOTPRINT_MAX 16

typedef struct FootprintTile {
    int dx, dy; /* tile offsets from the anchor */
} FootprintTile;

typedef struct StaticObjectDef {
    char object_id[64];
    char display_name[128]; /* not localised */
    char sprite_path[256];
    int footprint_count; /* 1..16 */
    FootprintTile footprint[STATIC_OBJECT_FOOTPRINT_MAX];
    int is_wall; /* 1 for wall pieces (one cell) */
} StaticObjectDef;

/* Adds the definitions found one sub-directory below dir (files directly in
 * dir are not read); no duplicate check, so one id in two files gives two
 * records. Returns the number added. No clearing. */
int static_object_defs_load(const char *dir);
/* static_object_defs_load over the asset root's "objects/static". */
int static_object_defs_load_default(void);
/* One file into the table (the walk's per-file step): 1 added, else 0;
 * a bad file is skipped without a message. */
int load_static_object_json(const char *filepath);
/* First record with that id, or NULL. */
const StaticObjectDef *static_object_def_get(const char *object_id);
int static_object_defs_count(void);
const StaticObjectDef *static_object_def_get_by_index(int index);
/* Forgets every definition; count 0. */
void static_object_defs_clear(void);

#endif
