/* Command-line scan and the actions that end the program before Allegro
 * starts (version, cache clearing). */
#include "app/cmdline.h"

#include <string.h>

#include "core/asset_fetch.h"
#include "vaskoro/n_log.h"

void client_cmdline_scan(int argc, const char *const *argv, ClientCommandLine *out) {
    memset(out, 0, sizeof(*out));
    out->command = CLIENT_CMD_RUN;
    if (!argv) return;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a) continue;
        if (strcmp(a, "--version") == 0) {
            out->command = CLIENT_CMD_PRINT_VERSION;
            return;
        }
        if (strcmp(a, "--measure-cold-start") == 0) {
            out->measure_cold_start = 1;
            break;
        }
        if (strcmp(a, "--clear-cache") == 0) {
            out->command = CLIENT_CMD_CLEAR_CACHE;
            return;
        }
    }
    /* An empty first argument would blank the menu's host field, leaving
     * nothing to connect to: it is not a host. */
    if (argc > 1 && argv[1] && argv[1][0] != '-' && argv[1][0] != '\0') {
        out->has_host = 1;
        strncpy(out->host, argv[1], CLIENT_HOST_MAX);
        out->host[CLIENT_HOST_MAX] = '\0';
    }
}

#define CMDLINE_STR2(x) #x
#define CMDLINE_STR(x) CMDLINE_STR2(x)

const char *client_version_line(void) {
    return CLIENT_BANNER_NAME " client " CLIENT_VERSION " (protocol v" CMDLINE_STR(CLIENT_PROTOCOL_VERSION) ")";
}

int client_cmdline_act(const ClientCommandLine *cmd, FILE *out) {
    switch (cmd->command) {
    case CLIENT_CMD_PRINT_VERSION:
        fprintf(out, "%s\n", client_version_line());
        fflush(out);
        return 0;
    case CLIENT_CMD_CLEAR_CACHE: {
        set_log_level(LOG_INFO);
        const int ok = asset_fetch_cache_clear();
        fprintf(out, "%s\n", ok ? "asset cache cleared" : "failed to clear the asset cache");
        fflush(out);
        return ok ? 0 : 1;
    }
    case CLIENT_CMD_RUN: break;
    }
    return -1;
}
