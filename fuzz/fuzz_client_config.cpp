/* Fuzz target: arbitrary bytes as "config/client.json". Whatever loads must
 * leave every checked field inside its range, and must save and load back. */
#include <cstdint>

#include "core/client_config.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_enter_scratch();
    fuzz_write_file(CLIENT_CONFIG_PATH, data, size);
    ClientConfig cfg;
    client_config_init_defaults(&cfg);
    // A refused file is a valid outcome and skips every check.
    if (client_config_load(&cfg, CLIENT_CONFIG_PATH) == 0) {
        // Zoom and volume use negated ranges because a NaN fails every comparison and so traps
        // here. The compass distances must keep hide < shrink start <= max arrow: 5, 6, 6 passes,
        // 5, 5, 6 traps.
        if (cfg.screen_w < 200 || cfg.screen_w > 8192 || cfg.server_port < 1 || cfg.server_port > 65535 ||
            !cfg.server_host[0] || !(cfg.minimap_zoom >= 1 && cfg.minimap_zoom <= 8) ||
            !(cfg.master_volume >= 0 && cfg.master_volume <= 1) ||
            cfg.compass_max_arrow_distance_tiles < cfg.compass_shrink_start_tiles ||
            cfg.compass_shrink_start_tiles <= cfg.compass_hide_radius_tiles)
            __builtin_trap();
        if (client_config_save(&cfg, CLIENT_CONFIG_PATH) != 0) __builtin_trap();
        ClientConfig again;
        // Starting from defaults rather than a copy of cfg lets a width or port lost in saving
        // show up as a mismatch.
        client_config_init_defaults(&again);
        if (client_config_load(&again, CLIENT_CONFIG_PATH) != 0 || again.screen_w != cfg.screen_w ||
            again.server_port != cfg.server_port)
            __builtin_trap();
    }
    return 0;
}
