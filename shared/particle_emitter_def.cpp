/* The particle emitter table, its loader and the one family that saves. */
#include "particle_emitter_def.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "asset_root.h"
#include "def_load.h"
#include "def_table.h"
#include "json_utils.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

// Turns emitter records into JSON files and back, and keeps the process-wide table that ids are
// looked up in. A directory load hands each file to load_emitter_file, which parses it into a
// local record and appends that to g_emitters if its id is new; the getters at the end read the
// same table. Loading or saving a single file works on the caller's record and leaves the table
// alone. The key tables drive loading while emitter_to_json lists its keys itself, so the two must
// agree on names.
static DefTable<ParticleEmitterDef, PARTICLE_EMITTER_DEFS_MAX, 0, &ParticleEmitterDef::id> g_emitters;

// Indexed by mode number, like MODE_WORDS below: entry 3 of both is snow, as "SNOW_PART" and
// "snow". Saved files hold the name, not the number, so renaming an entry makes older files load
// as mode 0.
static const char *const MODE_NAMES[] = {"NORMAL_PART", "SINUS_PART",  "TRANS_PART", "SNOW_PART",   "FIRE_PART",
                                         "STAR_PART",   "CIRCLE_PART", "PIXEL_PART", "BITMAP_PART", "TEXT_PART"};
static const char *const MODE_WORDS[] = {"normal", "sinus",  "transparent", "snow",   "fire",
                                         "star",   "circle", "pixel",       "bitmap", "text"};
// Kept by hand. It bounds the loop over both arrays above, so it must not exceed the length of
// either.
static const int MODE_COUNT = 10;
// Indexed by EmitterShape. A shape added to the enum without a word here would leave a null entry,
// which strcmp cannot take.
static const char *const SHAPE_NAMES[EMITTER_SHAPE_COUNT] = {"point", "line", "rect", "circle"};

const char *particle_mode_name(int mode) { return (mode >= 1 && mode < MODE_COUNT) ? MODE_NAMES[mode] : MODE_NAMES[0]; }

int particle_mode_from_string(const char *s) {
    if (!s) return 0;
    // Exact, case-sensitive match on either spelling: "snow" and "SNOW_PART" give 3, "Snow" gives
    // 0.
    for (int i = 0; i < MODE_COUNT; i++)
        if (strcmp(s, MODE_NAMES[i]) == 0 || strcmp(s, MODE_WORDS[i]) == 0) return i;
    return 0;
}

const char *emitter_shape_name(EmitterShape shape) {
    // Checked as an int at both ends, because emitter_to_json casts the record's plain int to the
    // enum unchecked.
    int i = static_cast<int>(shape);
    return (i >= 0 && i < EMITTER_SHAPE_COUNT) ? SHAPE_NAMES[i] : SHAPE_NAMES[0];
}

EmitterShape emitter_shape_from_string(const char *s) {
    if (!s) return EMITTER_SHAPE_POINT;
    for (int i = 0; i < EMITTER_SHAPE_COUNT; i++)
        if (strcmp(s, SHAPE_NAMES[i]) == 0) return static_cast<EmitterShape>(i);
    return EMITTER_SHAPE_POINT;
}

void particle_emitter_def_set_defaults(ParticleEmitterDef *d) {
    if (!d) return;
    // Members not set below, such as acceleration, offsets, burst count and light, stay at this
    // zero.
    memset(static_cast<void *>(d), 0, sizeof(*d));
    json_copy_text(d->id, sizeof(d->id), "new-emitter");
    json_copy_text(d->display_name, sizeof(d->display_name), "New Emitter");
    d->shape = EMITTER_SHAPE_POINT;
    d->emit_rate = 20.0;
    d->max_particles = 100;
    d->vx_min = -0.3, d->vx_max = 0.3, d->vy_min = -0.3, d->vy_max = 0.3, d->vz_min = 0.5, d->vz_max = 2.0;
    d->particle_mode = 4; /* fire */
    d->size_start = 3, d->size_end = 1;
    d->r_start = 255, d->g_start = 160, d->b_start = 20, d->a_start = 255;
    d->r_end = 200, d->g_end = 50, d->b_end = 0, d->a_end = 0;
    d->lifetime_min = 400, d->lifetime_max = 800;
    d->depth_sort = 1;
    d->additive_blend = 1;
}

/* The numeric members in file order with their load values. */
struct DoubleKey {
    const char *key;
    double ParticleEmitterDef::*field;
    // Value for a key the file omits. It is separate from the new-emitter defaults: a file without
    // "vz_max" loads 0, not 2.0.
    double load;
};
// The pointer to member lets one loop fill every int field by key.
struct IntKey {
    const char *key;
    int ParticleEmitterDef::*field;
    int load;
};
// A new numeric member needs a row in one of these tables and a matching write in emitter_to_json,
// or it will not survive a save and reload.
static const DoubleKey DOUBLE_KEYS[] = {
    {"shape_width", &ParticleEmitterDef::shape_width, 0},   {"shape_height", &ParticleEmitterDef::shape_height, 0},
    {"emit_rate", &ParticleEmitterDef::emit_rate, 20.0},     {"vx_min", &ParticleEmitterDef::vx_min, 0},
    {"vx_max", &ParticleEmitterDef::vx_max, 0},             {"vy_min", &ParticleEmitterDef::vy_min, 0},
    {"vy_max", &ParticleEmitterDef::vy_max, 0},             {"vz_min", &ParticleEmitterDef::vz_min, 0},
    {"vz_max", &ParticleEmitterDef::vz_max, 0},             {"ax", &ParticleEmitterDef::ax, 0},
    {"ay", &ParticleEmitterDef::ay, 0},                     {"az", &ParticleEmitterDef::az, 0},
    {"offset_x", &ParticleEmitterDef::offset_x, 0},         {"offset_y", &ParticleEmitterDef::offset_y, 0},
    {"offset_z", &ParticleEmitterDef::offset_z, 0},
};
// light_intensity is a float, so it fits neither table and is read on its own in
// particle_emitter_def_load.
static const IntKey INT_KEYS[] = {
    {"burst_count", &ParticleEmitterDef::burst_count, 0},   {"max_particles", &ParticleEmitterDef::max_particles, 100},
    {"size_start", &ParticleEmitterDef::size_start, 2},     {"size_end", &ParticleEmitterDef::size_end, 1},
    {"r_start", &ParticleEmitterDef::r_start, 255},         {"g_start", &ParticleEmitterDef::g_start, 255},
    {"b_start", &ParticleEmitterDef::b_start, 255},         {"a_start", &ParticleEmitterDef::a_start, 255},
    {"r_end", &ParticleEmitterDef::r_end, 255},             {"g_end", &ParticleEmitterDef::g_end, 255},
    {"b_end", &ParticleEmitterDef::b_end, 255},             {"a_end", &ParticleEmitterDef::a_end, 0},
    {"lifetime_min", &ParticleEmitterDef::lifetime_min, 500}, {"lifetime_max", &ParticleEmitterDef::lifetime_max, 1000},
    {"depth_sort", &ParticleEmitterDef::depth_sort, 1},     {"additive_blend", &ParticleEmitterDef::additive_blend, 0},
    {"light_radius", &ParticleEmitterDef::light_radius, 0},
};

static const char *const ONE_PREFIX = "particle_emitter_def";

int particle_emitter_def_load(ParticleEmitterDef *def, const char *json_path) {
    if (!def || !json_path) return -1;
    cJSON *root = def_load_json(ONE_PREFIX, json_path);
    if (!root) return -1;
    // Runs only after a successful parse, which keeps def untouched on earlier failures. Once an
    // id is found, each of these defaults is overwritten below, so they show only when the id is
    // missing.
    particle_emitter_def_set_defaults(def);
    const char *id = json_get_string(root, "id");
    if (!id) {
        def_log_no_id(ONE_PREFIX, json_path);
        cJSON_Delete(root);
        return -1;
    }
    json_copy_text(def->id, sizeof(def->id), id);
    // The fallback is the id just stored in def, so the id must be copied first.
    json_copy_text(def->display_name, sizeof(def->display_name), json_get_string_def(root, "display_name", def->id));
    def->shape = emitter_shape_from_string(json_get_string(root, "shape"));
    for (const DoubleKey &k : DOUBLE_KEYS) def->*k.field = json_get_double(root, k.key, k.load);
    for (const IntKey &k : INT_KEYS) def->*k.field = json_get_int(root, k.key, k.load);
    // A missing or unknown mode becomes 0, not the fire mode of a new emitter.
    def->particle_mode = particle_mode_from_string(json_get_string(root, "particle_mode"));
    def->light_intensity = json_get_float(root, "light_intensity", 0.0f);
    cJSON_Delete(root);
    return 0;
}

/* The save's JSON object, members in file order; NULL when out of memory. */
static cJSON *emitter_to_json(const ParticleEmitterDef *d) {
    cJSON *o = cJSON_CreateObject();
    if (!o) return nullptr;
    // Each cJSON add returns NULL on failure, so ok turns false at the first one and the later
    // adds are skipped.
    bool ok = cJSON_AddStringToObject(o, "type", "particle_emitter") && cJSON_AddStringToObject(o, "id", d->id) &&
              cJSON_AddStringToObject(o, "display_name", d->display_name) &&
              cJSON_AddStringToObject(o, "shape", emitter_shape_name(static_cast<EmitterShape>(d->shape)));
    // A point has no area to write; any size held in the record comes back as 0 after a reload.
    if (ok && d->shape != EMITTER_SHAPE_POINT)
        ok = cJSON_AddNumberToObject(o, "shape_width", d->shape_width) &&
             cJSON_AddNumberToObject(o, "shape_height", d->shape_height);
    ok = ok && cJSON_AddNumberToObject(o, "emit_rate", d->emit_rate);
    // Left out at 0 because the load value is also 0; the light keys below follow the same rule.
    if (ok && d->burst_count > 0) ok = cJSON_AddNumberToObject(o, "burst_count", d->burst_count);
    ok = ok && cJSON_AddNumberToObject(o, "max_particles", d->max_particles);
    const std::pair<const char *, double> motion[] = {{"vx_min", d->vx_min}, {"vx_max", d->vx_max},
                                                      {"vy_min", d->vy_min}, {"vy_max", d->vy_max},
                                                      {"vz_min", d->vz_min}, {"vz_max", d->vz_max},
                                                      {"ax", d->ax},         {"ay", d->ay},
                                                      {"az", d->az}};
    for (const auto &m : motion) ok = ok && cJSON_AddNumberToObject(o, m.first, m.second);
    ok = ok && cJSON_AddStringToObject(o, "particle_mode", particle_mode_name(d->particle_mode));
    // The int members widen to double here, which is exact, so one loop can write them all.
    const std::pair<const char *, double> look[] = {
        {"size_start", d->size_start},     {"size_end", d->size_end},         {"r_start", d->r_start},
        {"g_start", d->g_start},           {"b_start", d->b_start},           {"a_start", d->a_start},
        {"r_end", d->r_end},               {"g_end", d->g_end},               {"b_end", d->b_end},
        {"a_end", d->a_end},               {"lifetime_min", d->lifetime_min}, {"lifetime_max", d->lifetime_max},
        {"offset_x", d->offset_x},         {"offset_y", d->offset_y},         {"offset_z", d->offset_z},
        {"depth_sort", d->depth_sort},     {"additive_blend", d->additive_blend}};
    for (const auto &m : look) ok = ok && cJSON_AddNumberToObject(o, m.first, m.second);
    if (ok && d->light_radius > 0) ok = cJSON_AddNumberToObject(o, "light_radius", d->light_radius);
    if (ok && d->light_intensity > 0) ok = cJSON_AddNumberToObject(o, "light_intensity", d->light_intensity);
    if (!ok) {
        // Frees the members already attached along with the object.
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

int particle_emitter_def_save(const ParticleEmitterDef *def, const char *json_path) {
    if (!def || !json_path) return -1;
    cJSON *o = emitter_to_json(def);
    char *text = nullptr;
    if (o) {
        // Must be alive while cJSON_Print formats the numbers, since a decimal comma would not be
        // valid JSON. The block ends its scope before the file is written.
        JsonNumericLocale c_numbers;
        text = cJSON_Print(o);
    }
    // Also reached with a null object, which cJSON_Delete accepts.
    cJSON_Delete(o);
    /* replaced whole: a write cut short leaves the previous file as it was */
    int ok = text && n_file_write_atomic(json_path, reinterpret_cast<const unsigned char *>(text), strlen(text), 0);
    // The text is malloc memory as long as cJSON keeps its default allocator; null after a failed
    // print is fine for free.
    free(text);
    // Running out of memory while building or printing the JSON ends here too, under the same
    // "write failed" message.
    if (!ok) {
        n_log(LOG_ERR, "%s: write failed for %s", ONE_PREFIX, json_path);
        return -1;
    }
    n_log(LOG_INFO, "%s: saved '%s' to %s", ONE_PREFIX, def->id, json_path);
    return 0;
}

static const char *const PREFIX = "particle_emitter_defs";

/* The walk's per-file step; -1 ends the scan once the table is full. */
static int load_emitter_file(const char *path) {
    // Tested before parsing, so a full table stops the scan even if the remaining files hold only
    // known ids.
    if (g_emitters.full()) {
        def_log_full(PREFIX, PARTICLE_EMITTER_DEFS_MAX);
        return -1;
    }
    // Parsed outside the table, so a file that fails leaves no half-filled entry behind.
    ParticleEmitterDef tmp;
    // 0 means nothing was added and the scan goes on: one bad file does not stop the others.
    if (particle_emitter_def_load(&tmp, path) != 0) return 0;
    // The first definition of an id wins, so loading the same directory twice adds nothing the
    // second time.
    if (g_emitters.scan(tmp.id)) return 0;
    if (!g_emitters.append(&tmp)) return 0;
    // Logs only the file name: "particles/snow.json" becomes "snow.json", and a path without a
    // slash is kept whole.
    const char *slash = strrchr(path, '/');
    n_log(LOG_DEBUG, "%s: loaded '%s' from %s", PREFIX, tmp.id, slash ? slash + 1 : path);
    return 1;
}

// The closing message takes the count and then the directory, so its %d and %s must keep that
// order.
static const DefFamily EMITTER_FAMILY = {PREFIX,  nullptr, DEF_WALK_FLAT, LOG_DEBUG, nullptr, nullptr, load_emitter_file,
                                         "particle_emitter_defs: loaded %d definitions from %s"};

int particle_emitter_defs_load(const char *dir_path) {
    if (!dir_path) return 0;
    // Opened only as a probe: a missing directory ends here with a debug line and 0. The handle is
    // closed at once because def_load_dir takes the path.
    DIR *d = opendir(dir_path);
    if (!d) {
        n_log(LOG_DEBUG, "%s: cannot open directory %s", PREFIX, dir_path);
        return 0;
    }
    closedir(d);
    return def_load_dir(&EMITTER_FAMILY, dir_path);
}

int particle_emitter_defs_load_default(void) { return asset_root_load_dir("particles", particle_emitter_defs_load); }

const ParticleEmitterDef *particle_emitter_def_get(const char *id) { return g_emitters.get(id); }
int particle_emitter_defs_count(void) { return g_emitters.count(); }
const ParticleEmitterDef *particle_emitter_def_get_by_index(int index) { return g_emitters.get_by_index(index); }
// Needed before a reload that should pick up edited files, since loading alone skips ids already
// in the table.
void particle_emitter_defs_clear(void) { g_emitters.clear(); }
