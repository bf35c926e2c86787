/* Command-line scan and the actions that end the program before Allegro
 * starts (version, options, cache clearing). */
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
        /* asked for the options, the player must not find the game starting */
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            out->command = CLIENT_CMD_PRINT_HELP;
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

namespace {

/* What the program accepts, the capture options included since they are
 * read from the same command line. */
const char kHelpText[] =
    "Usage: vaskoro-client [HOST] [OPTION]...\n"
    "Starts the game; HOST (a first argument not beginning with '-') replaces the menu's server host.\n"
    "\n"
    "  -h, --help                 print these options and exit\n"
    "      --version              print the version line and exit\n"
    "      --clear-cache          empty the download cache and exit\n"
    "      --measure-cold-start   exit once the main menu is ready, printing the time it took\n"
    "                             (options after it are not read)\n"
    "\n"
    "Capture mode (frame-time recording of a scripted session):\n"
    "      --profile [N]          record N frames (600 when not given)\n"
    "      --profile-user NAME    the account to log in with (required)\n"
    "      --profile-pass SOURCE  its password, env:NAME or file:PATH (required)\n"
    "      --profile-move [D]     walk in direction D, 0..7 (2 when not given)\n"
    "      --profile-clickto [X]  click X pixels off the player (-20 when not given)\n"
    "      --profile-seed N       seed of the random numbers\n";

} // namespace

int client_cmdline_act(const ClientCommandLine *cmd, FILE *out) {
    switch (cmd->command) {
    case CLIENT_CMD_PRINT_VERSION:
        fprintf(out, "%s\n", client_version_line());
        fflush(out);
        return 0;
    case CLIENT_CMD_PRINT_HELP:
        fprintf(out, "%s %s\n%s", CLIENT_BANNER_NAME, CLIENT_VERSION, kHelpText);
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
