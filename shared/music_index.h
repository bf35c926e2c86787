/* The music index: background tracks by small integer id, each with a
 * display name and the asset path of its music file. Id 0 is reserved:
 * "(default)", no file, meaning "keep the default music". A MusicIndex is a
 * plain value owned by its user. */
#ifndef VASKORO_SHARED_MUSIC_INDEX_H
#define VASKORO_SHARED_MUSIC_INDEX_H

#include <stddef.h>

#define MUSIC_INDEX_MAX_TRACKS 64
#define MUSIC_INDEX_DEFAULT_PATH "musics/music_index.json" /* asset-relative */
#define MUSIC_INDEX_FILE_MAX 65536
#define MUSIC_INDEX_RESERVED_ID 0
#define MUSIC_INDEX_RESERVED_NAME "(default)"

typedef struct MusicTrack {
    int id;
    char name[64];   /* at most 63 characters */
    char asset[256]; /* asset-relative music file; empty = none */
} MusicTrack;

typedef struct MusicIndex {
    int count; /* 1..MUSIC_INDEX_MAX_TRACKS after a load */
    MusicTrack tracks[MUSIC_INDEX_MAX_TRACKS];
} MusicIndex;

/* The index becomes the reserved track alone. Ignores NULL. */
void music_index_clear(MusicIndex *m);
/* Loads path (NULL or empty: the default file through the asset root) into
 * out. 1 when loaded; 0 when the file is missing, empty or too large
 * (notice), not JSON or lacks a "tracks" array (logged): out then holds the
 * reserved track alone. */
int music_index_load(const char *path, MusicIndex *out);
/* Writes m as formatted JSON to path (NULL or empty: the default file),
 * replacing it whole. 1, or 0 (logged) when it cannot be written or m is
 * NULL or its count is outside 0..MUSIC_INDEX_MAX_TRACKS. */
int music_index_save(const char *path, const MusicIndex *m);
/* The place of the track with that id, or -1 (also for NULL). */
int music_index_find(const MusicIndex *m, int id);
/* The track's asset path, or NULL when the id is unknown or its asset is
 * empty (id 0 always gives NULL). */
const char *music_index_asset(const MusicIndex *m, int id);
/* The track's name, or NULL when unknown. */
const char *music_index_name(const MusicIndex *m, int id);

/* Internal: music_index_load's step from file text, used by the fuzzer and
 * the tests; same rules, logs and result; source names the text. */
int music_index_from_text(const char *text, size_t len, const char *source, MusicIndex *out);

#endif
