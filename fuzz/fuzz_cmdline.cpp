/* Fuzz target: arbitrary bytes as the client's command line, one argument
 * per NUL-separated piece. The scan must stay within its record: a host is
 * only ever a first argument without a leading '-', never longer than the
 * menu's field, and the decision matches the first deciding option. */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "fuzz_argv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzArgv args(data, size, "vaskoro-client");
    const std::vector<const char *> &argv = args.argv;

    ClientCommandLine cmd;
    client_cmdline_scan((int)argv.size(), argv.data(), &cmd);
    if (cmd.host[CLIENT_HOST_MAX] != '\0' || strlen(cmd.host) > CLIENT_HOST_MAX) __builtin_trap();
    if (cmd.has_host) {
        if (argv.size() < 2 || argv[1][0] == '-' || argv[1][0] == '\0') __builtin_trap();
        if (strncmp(cmd.host, argv[1], CLIENT_HOST_MAX) != 0) __builtin_trap();
    } else if (cmd.host[0] != '\0') {
        __builtin_trap();
    }
    ClientCommand expect = CLIENT_CMD_RUN;
    int measure = 0;
    for (size_t i = 1; i < argv.size(); i++) {
        if (strcmp(argv[i], "--version") == 0) { expect = CLIENT_CMD_PRINT_VERSION; break; }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) { expect = CLIENT_CMD_PRINT_HELP; break; }
        if (strcmp(argv[i], "--clear-cache") == 0) { expect = CLIENT_CMD_CLEAR_CACHE; break; }
        if (strcmp(argv[i], "--measure-cold-start") == 0) { measure = 1; break; }
    }
    if (cmd.command != expect || cmd.measure_cold_start != measure) __builtin_trap();
    return 0;
}
