/* The music index file: {"tracks": [{id, name, asset}, ...]} in and out,
 * with the reserved track 0 always present after a load. */
#include "music_index.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asset_root.h"
#include "content_file.h"
#include "json_fields.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

/* Buffer the default path is resolved into. */
static const size_t MUSIC_INDEX_PATH_MAX = 1024;

// Zeroing the whole record leaves asset empty, which is why music_index_asset gives NULL for this
// track.
static void reserved_track(MusicTrack *t) {
    memset(t, 0, sizeof(*t));
    t->id = MUSIC_INDEX_RESERVED_ID;
    snprintf(t->name, sizeof(t->name), "%s", MUSIC_INDEX_RESERVED_NAME);
}

void music_index_clear(MusicIndex *m) {
    if (!m) return;
    // Slot 0 alone is rewritten. Older entries stay in the array beyond count, so readers must
    // stop at count.
    reserved_track(&m->tracks[0]);
    m->count = 1;
}

int music_index_find(const MusicIndex *m, int id) {
    if (!m) return -1;
    // The second bound keeps the scan inside the array even if a caller's count exceeds the
    // capacity.
    for (int i = 0; i < m->count && i < MUSIC_INDEX_MAX_TRACKS; i++)
        if (m->tracks[i].id == id) return i;
    return -1;
}

const char *music_index_asset(const MusicIndex *m, int id) {
    int i = music_index_find(m, id);
    // A NULL m gives -1 from the find, so it is not dereferenced here. The result points into m
    // and goes stale when m is reloaded or freed.
    return (i >= 0 && m->tracks[i].asset[0]) ? m->tracks[i].asset : nullptr;
}

const char *music_index_name(const MusicIndex *m, int id) {
    int i = music_index_find(m, id);
    return i >= 0 ? m->tracks[i].name : nullptr;
}

/* The file a NULL or empty path stands for: the asset root's local copy, or
 * the relative path itself. */
static std::string index_path(const char *path) {
    if (path && path[0]) return path;
    char buf[MUSIC_INDEX_PATH_MAX];
    // buf is local, and returning a std::string copies the path out before buf goes away.
    const char *resolved = asset_root_resolve(MUSIC_INDEX_DEFAULT_PATH, buf, sizeof(buf));
    return resolved ? resolved : MUSIC_INDEX_DEFAULT_PATH;
}

int music_index_from_text(const char *text, size_t len, const char *source, MusicIndex *out) {
    __n_assert(out, return 0);
    // Clearing before the parse means both early failure returns leave a usable index behind.
    music_index_clear(out);
    if (!source) source = "(text)";
    cJSON *root = text ? json_parse_c_locale(text, len) : nullptr;
    if (!root) {
        n_log(LOG_ERR, "music_index_load: JSON parse error in %s", source);
        return 0;
    }
    const cJSON *tracks = jget(root, "tracks");
    if (!cJSON_IsArray(tracks)) {
        n_log(LOG_ERR, "music_index_load: 'tracks' is missing or not an array in %s", source);
        cJSON_Delete(root);
        return 0;
    }
    // The count drops to 0 so that the file's own id 0 entry is not rejected as a duplicate of the
    // one the clear put in.
    out->count = 0;
    bool have_reserved = false;
    for (const cJSON *e = tracks->child; e; e = e->next) {
        if (out->count == MUSIC_INDEX_MAX_TRACKS) {
            n_log(LOG_ERR, "music_index_load: max %d tracks reached, dropping rest", MUSIC_INDEX_MAX_TRACKS);
            break;
        }
        if (!cJSON_IsNumber(jget(e, "id"))) {
            n_log(LOG_ERR, "music_index_load: track entry missing numeric 'id'");
            continue;
        }
        int id = json_get_int(e, "id", 0);
        // The search covers the entries accepted so far, so the first of equal ids wins: ids 3, 5,
        // 3 keep the first 3.
        if (music_index_find(out, id) >= 0) {
            n_log(LOG_ERR, "music_index_load: duplicate id %d, skipping", id);
            continue;
        }
        MusicTrack *t = &out->tracks[out->count++];
        // The slot may still hold a track from an earlier load. Nothing after this point skips the
        // entry, since it is already counted.
        memset(t, 0, sizeof(*t));
        t->id = id;
        // A missing or non-string name is built from the id: id 7 becomes "track_7".
        if (cJSON_IsString(jget(e, "name")))
            JTEXT(e, "name", t->name);
        else
            snprintf(t->name, sizeof(t->name), "track_%d", id);
        JTEXT(e, "asset", t->asset);
        if (id == MUSIC_INDEX_RESERVED_ID) {
            have_reserved = true;
            if (t->asset[0]) {
                n_log(LOG_NOTICE, "music_index_load: id 0 had non-empty asset, normalizing to empty");
                t->asset[0] = '\0';
            }
        }
    }
    cJSON_Delete(root);
    // A reserved entry found in the file keeps its place there, so id 0 is not necessarily at
    // index 0.
    if (!have_reserved) {
        // A full table gives up its last track: 64 entries without id 0 become 63, shift to slots
        // 1..63, and the count returns to 64. An empty array shifts nothing and ends with one
        // track.
        if (out->count == MUSIC_INDEX_MAX_TRACKS) out->count--;
        memmove(&out->tracks[1], &out->tracks[0], sizeof(MusicTrack) * static_cast<size_t>(out->count));
        reserved_track(&out->tracks[0]);
        out->count++;
        n_log(LOG_NOTICE, "music_index_load: %s missing reserved id 0, inserted", source);
    }
    n_log(LOG_INFO, "music_index_load: loaded %d tracks from %s", out->count, source);
    return 1;
}

int music_index_load(const char *path, MusicIndex *out) {
    __n_assert(out, return 0);
    // A failed read returns before music_index_from_text could do its own clear.
    music_index_clear(out);
    std::string file = index_path(path);
    std::string text;
    if (!content_read_file(file.c_str(), MUSIC_INDEX_FILE_MAX, &text)) {
        n_log(LOG_NOTICE, "music_index_load: %s missing — using reserved-0 only", file.c_str());
        return 0;
    }
    return music_index_from_text(text.data(), text.size(), file.c_str(), out);
}

int music_index_save(const char *path, const MusicIndex *m) {
    __n_assert(m, return 0);
    std::string file = index_path(path);
    // The range is checked before the loop below uses count to index tracks. A count of 0 passes
    // and writes an empty array.
    if (m->count < 0 || m->count > MUSIC_INDEX_MAX_TRACKS) {
        n_log(LOG_ERR, "music_index_save: track count %d out of range for %s", m->count, file.c_str());
        return 0;
    }
    cJSON *root = cJSON_CreateObject();
    cJSON *tracks = root ? cJSON_AddArrayToObject(root, "tracks") : nullptr;
    bool ok = tracks != nullptr;
    for (int i = 0; ok && i < m->count; i++) {
        const MusicTrack *t = &m->tracks[i];
        cJSON *o = cJSON_CreateObject();
        // Each object joins the array before its fields are added, so deleting root also frees a
        // half-filled one. The first failure ends the loop through ok.
        ok = o && cJSON_AddItemToArray(tracks, o) && cJSON_AddNumberToObject(o, "id", t->id) &&
             cJSON_AddStringToObject(o, "name", t->name) && cJSON_AddStringToObject(o, "asset", t->asset);
    }
    char *text = nullptr;
    if (ok) {
        // The locale object lives for this block alone, so it covers the print and nothing after
        // it.
        JsonNumericLocale c_locale;
        text = cJSON_Print(root);
    }
    // The printed text is a separate allocation and outlives the tree. A NULL root is accepted by
    // cJSON_Delete.
    cJSON_Delete(root);
    bool printed = text != nullptr;
    std::string data = printed ? std::string(text) + "\n" : std::string();
    free(text);
    /* Replaced whole: a crash mid-write must not leave half an index. */
    if (!printed || !n_file_write_atomic(file.c_str(), reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                                      0)) {
        n_log(LOG_ERR, "music_index_save: cannot write %s", file.c_str());
        return 0;
    }
    n_log(LOG_INFO, "music_index_save: wrote %d tracks to %s", m->count, file.c_str());
    return 1;
}
