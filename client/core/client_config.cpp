/* The client's settings: built-in defaults, the JSON file laid over them,
 * the per-field checks with their fallbacks, and the JSON written back. One
 * table describes every field (key, type, default, check), so reading,
 * checking and writing walk the same rows in the same order. */
#include "core/client_config.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

ClientConfig g_client_config;

/* The first line of a saved file: the player opens it, so it speaks to the
 * player about the file, not to us about how it came to be. */
static const char CLIENT_CONFIG_DOC[] =
    "Your preferences for this game. Edit them while the game is closed; they apply when it starts. A missing "
    "setting takes its default, and a value out of range is brought within it.";
/* Longest seed path ("....default.json") that is tried. */
static const size_t CLIENT_CONFIG_SEED_PATH_MAX = 512;

namespace {

/* How a field is stored and how it is written to JSON. */
enum FieldType {
    F_INT,    /* int, JSON number */
    F_BOOL,   /* int, JSON bool */
    F_FLOAT,  /* float, JSON number as is */
    F_FLOAT3, /* float, JSON number rounded to 3 decimals */
    F_FLOAT2, /* float, JSON number rounded to 2 decimals */
    F_DOUBLE, /* double, JSON number */
    F_STR,    /* char[cap], JSON string */
};

/* What a field's value must satisfy. */
enum Check {
    C_NONE,
    C_RANGE,       /* lo..hi, else fallback; counted */
    C_BELOW,       /* not below lo, else fallback; counted */
    C_QUIET_RANGE, /* lo..hi with its own message (fmt, %g); not counted */
    C_SET,         /* one of set[], with its own message (fmt, %d) */
    C_STR_LOG,     /* empty string: fallback, logged; counted */
    C_STR_QUIET,   /* empty string: fallback, silent; counted */
};

struct Field {
    const char *name;
    FieldType type;
    size_t off;
    size_t cap; /* F_STR capacity with the terminator */
    double def;
    const char *sdef;
    Check check;
    double lo, hi, fb;
    const char *fmt;
    bool counted;
    int set[4];
    int nset;
};

#define OFF(f) offsetof(ClientConfig, f)
#define RANGE(f, t, d, lo, hi, fb) {#f, t, OFF(f), 0, d, nullptr, C_RANGE, lo, hi, fb, nullptr, true, {0}, 0}
#define BELOW(f, t, d, lo, fb) {#f, t, OFF(f), 0, d, nullptr, C_BELOW, lo, 0, fb, nullptr, true, {0}, 0}
#define QUIET(f, t, d, lo, hi, fb, fmt) {#f, t, OFF(f), 0, d, nullptr, C_QUIET_RANGE, lo, hi, fb, fmt, false, {0}, 0}
#define SET(f, d, fmt, counted, n, ...) {#f, F_INT, OFF(f), 0, d, nullptr, C_SET, 0, 0, d, fmt, counted, {__VA_ARGS__}, n}
#define STR(f, d, check) {#f, F_STR, OFF(f), sizeof(ClientConfig::f), 0, d, check, 0, 0, 0, nullptr, true, {0}, 0}
#define PLAIN(f, t, d) {#f, t, OFF(f), 0, d, nullptr, C_NONE, 0, 0, d, nullptr, true, {0}, 0}
#define BOOL01(f, d) RANGE(f, F_BOOL, d, 0, 1, d)

const Field FIELDS[] = {
    RANGE(screen_w, F_INT, 1280, 200, 8192, 1280),
    RANGE(screen_h, F_INT, 800, 200, 8192, 800),
    RANGE(screen_x, F_INT, -1, -16384, 16384, -1),
    RANGE(screen_y, F_INT, -1, -16384, 16384, -1),
    BOOL01(fullscreen, 0),
    BOOL01(maximized, 0),
    RANGE(logic_fps, F_DOUBLE, 120, 1, 1000, 120),
    RANGE(draw_fps, F_DOUBLE, 60, 1, 1000, 60),
    STR(server_host, "localhost", C_STR_LOG),
    RANGE(server_port, F_INT, 4242, 1, 65535, 4242),
    BOOL01(ssl_enabled, 0),
    BOOL01(ssl_verify_peer, 1),
    STR(ssl_ca, "", C_NONE),
    STR(asset_root, "", C_NONE),
    RANGE(socket_tcp_nodelay, F_INT, 1, -1, 1, 1),
    BOOL01(local_input_prediction, 1),
    RANGE(input_keepalive_ms, F_INT, 100, 16, 1000, 100),
    BOOL01(interp_delay_enabled, 1),
    RANGE(interp_delay_min_ms, F_INT, 60, 0, 1000, 60),
    RANGE(interp_delay_max_ms, F_INT, 450, 50, 1000, 450),
    RANGE(local_walker_resync_gain, F_FLOAT3, 0, 0, 1, 0),
    RANGE(local_walker_catchup_gain, F_FLOAT3, 0.25, 0, 1, 0.25),
    RANGE(local_walker_catchup_deadband_tiles, F_FLOAT3, 0.25, 0, 0.5, 0.25),
    RANGE(walker_converge_min_speed_frac, F_FLOAT3, 0.5, 0, 1, 0.5),
    RANGE(walker_converge_max_speed_frac, F_FLOAT3, 1.8, 1, 4, 1.8),
    BOOL01(walker_lockstep_clock, 1),
    BOOL01(movement_diag_npc_jumps, 0),
    RANGE(movement_diag_jump_tiles, F_DOUBLE, 2.0, 0.25, 64, 2),
    RANGE(master_volume, F_DOUBLE, 0.7, 0, 1, 0.7),
    RANGE(music_volume, F_DOUBLE, 0.7, 0, 1, 0.7),
    RANGE(sfx_volume, F_DOUBLE, 0.7, 0, 1, 0.7),
    BELOW(music_fade_out_ms, F_DOUBLE, 1500, 0, 1500),
    BELOW(music_fade_in_ms, F_DOUBLE, 1500, 0, 1500),
    BELOW(music_fade_silence_ms, F_DOUBLE, 300, 0, 300),
    RANGE(camera_zoom_default, F_DOUBLE, 1.0, 0.25, 4, 1),
    BELOW(camera_follow_speed, F_DOUBLE, 8.0, 0, 8),
    BOOL01(minimap_visible_default, 1),
    QUIET(minimap_zoom, F_FLOAT3, 3.375, 1, 8, 1.0, "client.json: 'minimap_zoom' = %g not in [1.0, 8.0] — reset to 1.0"),
    QUIET(world_map_zoom, F_FLOAT3, 1.0, 1, 8, 1.0,
          "client.json: 'world_map_zoom' = %g not in [1.0, 8.0] — reset to 1.0"),
    QUIET(chunk_parse_budget_ms, F_FLOAT3, 6.0, 1, 50, 6.0,
          "client.json: 'chunk_parse_budget_ms' = %g not in [1.0, 50.0] — reset to 6.0"),
    RANGE(login_diag_sec, F_INT, 10, 0, 60, 10),
    RANGE(asset_sync_timeout_ms, F_INT, CLIENT_CONFIG_DEFAULT_ASSET_SYNC_TIMEOUT_MS, 1000, 120000,
          CLIENT_CONFIG_DEFAULT_ASSET_SYNC_TIMEOUT_MS),
    RANGE(asset_sync_max_stalls, F_INT, 3, 1, 100, 3),
    RANGE(asset_sync_window, F_INT, 64, 1, 4096, 64),
    RANGE(asset_sync_max_req_per_sec, F_INT, 400, 1, 100000, 400),
    RANGE(asset_retry_settle_ms, F_INT, 750, 0, 10000, 750),
    RANGE(world_ready_settle_ms, F_INT, 400, 0, 10000, 400),
    RANGE(world_ready_timeout_sec, F_DOUBLE, 15, 1, 120, 15),
    RANGE(asset_lazy_max_req_per_sec, F_INT, 100, 1, 100000, 100),
    PLAIN(asset_sync_prefix_max_overfetch_bytes, F_INT, 4096),
    RANGE(font_size, F_INT, 18, 14, 22, 18),
    RANGE(tooltip_delay_sec, F_FLOAT2, 0.6, 0, 5, 0.6),
    RANGE(tooltip_max_width_px, F_FLOAT, 480, 0, 2000, 480),
    BOOL01(show_intro, 1),
    BOOL01(compass_visible, 1),
    RANGE(compass_diameter_px, F_INT, 96, 32, 256, 96),
    RANGE(compass_hide_radius_tiles, F_INT, 8, 1, 256, 8),
    RANGE(compass_shrink_start_tiles, F_INT, 32, 2, 512, 32),
    RANGE(compass_max_arrow_distance_tiles, F_INT, 80, 4, 2048, 80),
    STR(active_locale, "en", C_STR_QUIET),
    STR(theme, "parchment", C_STR_QUIET),
    BOOL01(admin_overlay_tile_picker, 0),
    BOOL01(admin_overlay_height_tint, 0),
    BOOL01(admin_overlay_height_numbers, 0),
    BOOL01(admin_overlay_segment_outlines, 0),
    BOOL01(admin_overlay_path, 0),
    BOOL01(admin_overlay_emitter_markers, 0),
    BOOL01(admin_overlay_entity_sprite, 0),
    BOOL01(admin_overlay_safe_zones, 0),
    RANGE(dead_entity_emitter_ttl_sec, F_DOUBLE, 30, 0, 600, 30),
    RANGE(warp_interp_duration_sec, F_DOUBLE, 0.25, 0, 1, 0.25),
    SET(render_msaa_samples, 0, "client.json: 'render_msaa_samples' = %d not in {0,2,4,8} — using 0", true, 4, 0, 2,
        4, 8),
    SET(render_supersample, 1, "client.json: 'render_supersample' = %d not in {1,2,3,4} — using 1", true, 4, 1, 2, 3,
        4),
    BOOL01(render_camera_snap, 0),
    BOOL01(render_sharp_blit, 0),
    BOOL01(render_srgb, 0),
    QUIET(render_srgb_ambient_lift, F_FLOAT3, 2.0, 0.5, 4, 2.0,
          "client.json: 'render_srgb_ambient_lift' = %g not in [0.5, 4.0] — using 2.0"),
    SET(render_vsync, 0, "client.json: 'render_vsync' = %d not in {0,1,2} — using 0", false, 3, 0, 1, 2),
    RANGE(render_taa, F_INT, 0, 0, 1, 0),
    QUIET(render_taa_history_weight, F_FLOAT3, 0.15, 0, 0.5, 0.15,
          "client.json: 'render_taa_history_weight' = %g not in [0.0, 0.5] — using 0.15"),
    BOOL01(skip_asset_prewarm, 1),
};

#undef OFF
#undef RANGE
#undef BELOW
#undef QUIET
#undef SET
#undef STR
#undef PLAIN
#undef BOOL01

bool is_int_field(const Field &f) { return f.type == F_INT || f.type == F_BOOL; }
bool is_float_field(const Field &f) { return f.type == F_FLOAT || f.type == F_FLOAT2 || f.type == F_FLOAT3; }

template <typename T> T *at(ClientConfig *c, const Field &f) {
    return reinterpret_cast<T *>(reinterpret_cast<char *>(c) + f.off);
}
template <typename T> const T *at(const ClientConfig *c, const Field &f) {
    return reinterpret_cast<const T *>(reinterpret_cast<const char *>(c) + f.off);
}

double get_number(const ClientConfig *c, const Field &f) {
    if (is_int_field(f)) return *at<int>(c, f);
    if (is_float_field(f)) return *at<float>(c, f);
    return *at<double>(c, f);
}

void set_number(ClientConfig *c, const Field &f, double v) {
    if (is_int_field(f))
        *at<int>(c, f) = static_cast<int>(v);
    else if (is_float_field(f))
        *at<float>(c, f) = static_cast<float>(v);
    else
        *at<double>(c, f) = v;
}

/* Checks v against f's rule. Returns false and sets *fb (logging why) when v
 * must be replaced; *counted tells whether the replacement is a counted fix.
 * A NaN fails every range. */
bool check_number(const Field &f, double v, double *fb, bool *counted) {
    *fb = f.fb;
    *counted = f.counted;
    switch (f.check) {
    case C_RANGE:
        if (v >= f.lo && v <= f.hi) return true;
        n_log(LOG_WARNING, "client.json: '%s' = %g out of [%g,%g] — using %g", f.name, v, f.lo, f.hi, f.fb);
        return false;
    case C_BELOW:
        if (v >= f.lo) return true;
        n_log(LOG_WARNING, "client.json: '%s' = %g below %g — using %g", f.name, v, f.lo, f.fb);
        return false;
    case C_QUIET_RANGE:
        if (v >= f.lo && v <= f.hi) return true;
        n_log(LOG_WARNING, f.fmt, v);
        return false;
    case C_SET: {
        if (v >= INT_MIN && v <= INT_MAX) {
            for (int i = 0; i < f.nset; i++)
                if (static_cast<int>(v) == f.set[i] && v == static_cast<int>(v)) return true;
            n_log(LOG_WARNING, f.fmt, static_cast<int>(v));
        } else {
            n_log(LOG_WARNING, "client.json: '%s' = %g out of int range — using %g", f.name, v, f.fb);
        }
        return false;
    }
    default:
        return true;
    }
}

/* A number the field's type cannot hold: not finite, or outside int (or
 * float) range. Truncating it would give an arbitrary value. */
bool number_fits(const Field &f, double v) {
    if (!std::isfinite(v)) return false;
    if (is_int_field(f)) return v > -2147483649.0 && v < 2147483648.0;
    if (is_float_field(f)) return std::fabs(v) <= FLT_MAX;
    return true;
}

/* The whole file when its size is 1..CLIENT_CONFIG_MAX_FILE_SIZE bytes. */
bool read_small_file(const char *path, std::string *out) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
              st.st_size <= CLIENT_CONFIG_MAX_FILE_SIZE;
    if (ok) {
        out->resize(static_cast<size_t>(st.st_size));
        ok = fread(out->data(), 1, out->size(), f) == out->size();
    }
    fclose(f);
    return ok;
}

} // namespace

void client_config_init_defaults(ClientConfig *config) {
    if (!config) return;
    memset(config, 0, sizeof(*config));
    for (const Field &f : FIELDS) {
        if (f.type == F_STR)
            snprintf(at<char>(config, f), f.cap, "%s", f.sdef);
        else
            set_number(config, f, f.def);
    }
}

/* The item under key, when it exists. */
static const cJSON *item_of(const cJSON *root, const char *key) {
    if (!root || !key) return nullptr;
    return cJSON_GetObjectItemCaseSensitive(root, key);
}

int load_int(const cJSON *root, const char *key, int *out) {
    __n_assert(out, return 0);
    const cJSON *it = item_of(root, key);
    if (!it) return 0;
    if (cJSON_IsBool(it)) {
        *out = cJSON_IsTrue(it) ? 1 : 0;
        return 1;
    }
    if (!cJSON_IsNumber(it)) {
        n_log(LOG_WARNING, "client.json: '%s' is not a number — keeping default %d", key, *out);
        return 0;
    }
    const double v = it->valuedouble;
    if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0) return -1;
    *out = static_cast<int>(v);
    return 1;
}

int load_double(const cJSON *root, const char *key, double *out) {
    __n_assert(out, return 0);
    const cJSON *it = item_of(root, key);
    if (!it) return 0;
    if (!cJSON_IsNumber(it)) {
        n_log(LOG_WARNING, "client.json: '%s' is not a number — keeping default %g", key, *out);
        return 0;
    }
    if (!std::isfinite(it->valuedouble)) return -1;
    *out = it->valuedouble;
    return 1;
}

int load_str(const cJSON *root, const char *key, char *out, int capacity) {
    __n_assert(out, return 0);
    __n_assert(capacity > 0, return 0);
    const cJSON *it = item_of(root, key);
    if (!it) return 0;
    if (!cJSON_IsString(it) || !it->valuestring) {
        n_log(LOG_WARNING, "client.json: '%s' is not a string — keeping default '%s'", key, out);
        return 0;
    }
    snprintf(out, static_cast<size_t>(capacity), "%s", it->valuestring);
    return 1;
}

/* Reads every key of the table into config. Returns the fixes made for
 * numbers the fields cannot hold. */
static int apply_json(ClientConfig *config, const cJSON *root) {
    int fixes = 0;
    for (const Field &f : FIELDS) {
        int r;
        if (f.type == F_STR) {
            load_str(root, f.name, at<char>(config, f), static_cast<int>(f.cap));
            continue;
        }
        if (is_int_field(f)) {
            r = load_int(root, f.name, at<int>(config, f));
        } else {
            double v = get_number(config, f);
            r = load_double(root, f.name, &v);
            if (r == 1 && !number_fits(f, v)) r = -1;
            if (r == 1) set_number(config, f, v);
        }
        if (r != -1) continue;
        const double raw = item_of(root, f.name)->valuedouble;
        double fb;
        bool counted;
        if (f.check == C_NONE) {
            fb = f.fb;
            counted = true;
            n_log(LOG_WARNING, "client.json: '%s' = %g out of range — using %g", f.name, raw, fb);
        } else {
            check_number(f, raw, &fb, &counted);
        }
        set_number(config, f, fb);
        if (counted) fixes++;
    }
    return fixes;
}

int client_config_load(ClientConfig *config, const char *path) {
    __n_assert(config, return -1);
    __n_assert(path, return -1);
    std::string text;
    std::string used = path;
    if (!read_small_file(path, &text)) {
        const size_t len = strlen(path);
        const char *ext = ".json";
        bool seeded = false;
        if (len >= 5 && strcmp(path + len - 5, ext) == 0) {
            std::string seed = std::string(path, len - 5) + ".default.json";
            if (seed.size() < CLIENT_CONFIG_SEED_PATH_MAX && read_small_file(seed.c_str(), &text)) {
                n_log(LOG_INFO, "client_config: %s not found — seeding from %s", path, seed.c_str());
                used = seed;
                seeded = true;
            }
        }
        if (!seeded) {
            n_log(LOG_INFO, "client_config: %s not found — using defaults", path);
            return -1;
        }
    }
    cJSON *root = json_parse_c_locale(text.data(), text.size());
    if (!root || !cJSON_IsObject(root)) {
        n_log(LOG_ERR, "client_config: %s is not valid JSON — using defaults", used.c_str());
        cJSON_Delete(root);
        return -1;
    }
    /* Applied to a copy, so a failure part-way could never leave a half
     * record; the copy replaces the record once read and checked. */
    ClientConfig next = *config;
    int fixes = apply_json(&next, root);
    cJSON_Delete(root);
    fixes += client_config_validate(&next);
    *config = next;
    n_log(LOG_INFO, "client_config: loaded %s (%d fixups)", used.c_str(), fixes);
    return 0;
}

int client_config_validate(ClientConfig *config) {
    if (!config) return 0;
    int fixes = 0;
    for (const Field &f : FIELDS) {
        if (f.type == F_STR) {
            char *s = at<char>(config, f);
            if (f.check == C_NONE || s[0]) continue;
            if (f.check == C_STR_LOG)
                n_log(LOG_WARNING, "client.json: '%s' is empty — using '%s'", f.name, f.sdef);
            snprintf(s, f.cap, "%s", f.sdef);
            fixes++;
            continue;
        }
        double fb;
        bool counted;
        if (check_number(f, get_number(config, f), &fb, &counted)) continue;
        set_number(config, f, fb);
        if (counted) fixes++;
    }
    if (config->render_supersample >= 3)
        n_log(LOG_WARNING, "client.json: 'render_supersample' = %d — diagnostic mode (%dx fillrate cost); see TD-59.6",
              config->render_supersample, config->render_supersample * config->render_supersample);
    if (config->compass_hide_radius_tiles >= config->compass_shrink_start_tiles)
        config->compass_shrink_start_tiles = config->compass_hide_radius_tiles + 4;
    if (config->compass_max_arrow_distance_tiles < config->compass_shrink_start_tiles)
        config->compass_max_arrow_distance_tiles = config->compass_shrink_start_tiles + 8;
    return fixes;
}

/* v rounded to the given number of decimals, as the file shows it. */
static double rounded(float v, double scale) { return std::round(static_cast<double>(v) * scale) / scale; }

int client_config_save(const ClientConfig *config, const char *path) {
    __n_assert(config, return -1);
    __n_assert(path, return -1);
    std::string dir = path;
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        dir.resize(slash);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) mkdir(dir.c_str(), 0755);
    }
    cJSON *root = cJSON_CreateObject();
    bool ok = root && cJSON_AddStringToObject(root, "_doc", CLIENT_CONFIG_DOC);
    for (const Field &f : FIELDS) {
        if (!ok) break;
        switch (f.type) {
        case F_BOOL:
            ok = cJSON_AddBoolToObject(root, f.name, *at<int>(config, f) != 0) != nullptr;
            break;
        case F_STR:
            ok = cJSON_AddStringToObject(root, f.name, at<char>(config, f)) != nullptr;
            break;
        case F_FLOAT3:
            ok = cJSON_AddNumberToObject(root, f.name, rounded(*at<float>(config, f), 1000.0)) != nullptr;
            break;
        case F_FLOAT2:
            ok = cJSON_AddNumberToObject(root, f.name, rounded(*at<float>(config, f), 100.0)) != nullptr;
            break;
        default:
            ok = cJSON_AddNumberToObject(root, f.name, get_number(config, f)) != nullptr;
            break;
        }
    }
    char *text = nullptr;
    if (ok) {
        JsonNumericLocale c_numbers;
        text = cJSON_Print(root);
    }
    cJSON_Delete(root);
    if (!text) {
        n_log(LOG_ERR, "client_config: cannot write %s: %s", path, "out of memory");
        return -1;
    }
    std::string out = text;
    cJSON_free(text);
    out += "\n";
    /* Replaced whole: a cut file would be read back as invalid JSON and the
     * player's settings lost to the defaults. */
    errno = 0;
    if (!n_file_write_atomic(path, reinterpret_cast<const unsigned char *>(out.data()), out.size(), 0)) {
        n_log(LOG_ERR, "client_config: cannot write %s: %s", path, strerror(errno ? errno : EIO));
        return -1;
    }
    n_log(LOG_INFO, "client_config: saved %s", path);
    return 0;
}
