/* The client's own settings: one ClientConfig record, filled with built-in
 * defaults, overlaid by "config/client.json" (or its ".default.json" seed),
 * checked field by field (an out-of-range value takes the field's fixed
 * fallback, never the nearest bound) and written back as JSON. Main thread
 * only; the JSON is read under the per-thread "C" numeric locale. */
#ifndef VASKORO_CLIENT_CLIENT_CONFIG_H
#define VASKORO_CLIENT_CLIENT_CONFIG_H

struct cJSON;

/* Where the client keeps its settings, relative to the working directory. */
#define CLIENT_CONFIG_PATH "config/client.json"
/* Largest settings file that is read (64 KiB); a larger one counts as absent. */
#define CLIENT_CONFIG_MAX_FILE_SIZE 65536
/* Default of asset_sync_timeout_ms, also used while no settings are loaded. */
#define CLIENT_CONFIG_DEFAULT_ASSET_SYNC_TIMEOUT_MS 30000

/* Every JSON key is the field's name; the order is the file's order. */
typedef struct ClientConfig {
    int screen_w;
    int screen_h;
    int screen_x;
    int screen_y;
    int fullscreen;
    int maximized;
    double logic_fps;
    double draw_fps;
    char server_host[256];
    int server_port;
    int ssl_enabled;
    int ssl_verify_peer;
    char ssl_ca[512];
    char asset_root[512]; /* the folder holding the packaged "assets"; "" finds it */
    int socket_tcp_nodelay;
    int local_input_prediction;
    int input_keepalive_ms;
    int interp_delay_enabled;
    int interp_delay_min_ms;
    int interp_delay_max_ms;
    float local_walker_resync_gain;
    float local_walker_catchup_gain;
    float local_walker_catchup_deadband_tiles;
    float walker_converge_min_speed_frac;
    float walker_converge_max_speed_frac;
    int walker_lockstep_clock;
    int movement_diag_npc_jumps;
    double movement_diag_jump_tiles;
    double master_volume;
    double music_volume;
    double sfx_volume;
    double music_fade_out_ms;
    double music_fade_in_ms;
    double music_fade_silence_ms;
    double camera_zoom_default;
    double camera_follow_speed;
    int minimap_visible_default;
    float minimap_zoom;
    float world_map_zoom;
    float chunk_parse_budget_ms;
    int login_diag_sec;
    int asset_sync_timeout_ms;
    int asset_sync_max_stalls;
    int asset_sync_window;
    int asset_sync_max_req_per_sec;
    int asset_retry_settle_ms;
    int world_ready_settle_ms;
    double world_ready_timeout_sec;
    int asset_lazy_max_req_per_sec;
    int asset_sync_prefix_max_overfetch_bytes;
    int font_size;
    float tooltip_delay_sec;
    float tooltip_max_width_px;
    int show_intro;
    int compass_visible;
    int compass_diameter_px;
    int compass_hide_radius_tiles;
    int compass_shrink_start_tiles;
    int compass_max_arrow_distance_tiles;
    char active_locale[16];
    char theme[32];
    int admin_overlay_tile_picker;
    int admin_overlay_height_tint;
    int admin_overlay_height_numbers;
    int admin_overlay_segment_outlines;
    int admin_overlay_path;
    int admin_overlay_emitter_markers;
    int admin_overlay_entity_sprite;
    int admin_overlay_safe_zones;
    double dead_entity_emitter_ttl_sec;
    double warp_interp_duration_sec;
    int render_msaa_samples;
    int render_supersample;
    int render_camera_snap;
    int render_sharp_blit;
    int render_srgb;
    float render_srgb_ambient_lift;
    int render_vsync;
    int render_taa;
    float render_taa_history_weight;
    int skip_asset_prewarm;
} ClientConfig;

/* The process-wide settings, read by every client module. Zero until
 * client_config_init_defaults runs on it. */
extern ClientConfig g_client_config;

/* Zeroes config and sets every built-in default; NULL is ignored. Cannot
 * fail. */
void client_config_init_defaults(ClientConfig *config);

/* Overlays config with the file at path, or with its seed (path with ".json"
 * replaced by ".default.json") when path is missing, empty or larger than
 * 64 KiB, then validates. 0 when a file was read and applied; -1 (logged)
 * for NULL arguments, no readable file or invalid JSON, and then config
 * keeps what it had. A numeric value outside int range (or not finite) in
 * an int field takes that field's fallback. */
int client_config_load(ClientConfig *config, const char *path);

/* Replaces every out-of-range value by its fallback (logged at WARNING) and
 * applies the compass rules. Returns the number of fixes counted (the zoom,
 * chunk budget, sRGB lift, vsync and TAA weight replacements are not
 * counted). 0 for NULL. */
int client_config_validate(ClientConfig *config);

/* Writes config as indented JSON (a "_doc" line first) to path, creating
 * its directory, whole or not at all (temporary file and rename). 0, or -1
 * (logged) for NULL arguments or a failed write; the old file then stays. */
int client_config_save(const ClientConfig *config, const char *path);

/* Key readers. Each returns 1 when key was read into *out, 0 when it is
 * missing (out untouched) or has the wrong type (out untouched, WARNING),
 * and -1 when the number cannot be held by the field (out of int range, or
 * not finite; out untouched, the caller applies the fallback). load_int
 * takes true/false as 1/0 and truncates other numbers; load_str copies at
 * most capacity - 1 bytes and terminates. */
int load_int(const cJSON *root, const char *key, int *out);
int load_double(const cJSON *root, const char *key, double *out);
int load_str(const cJSON *root, const char *key, char *out, int capacity);

#endif
