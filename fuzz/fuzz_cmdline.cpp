/* Fuzz target: arbitrary bytes as the client's command line, one argument
 * per NUL-separated piece. The scan must stay within its record: a host is
 * only ever a first argument without a leading '-', never longer than the
 * menu's field, and the decision matches the first deciding option. */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> pieces(1, "vaskoro-client");
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            pieces.push_back(cur);
            cur.clear();
        } else {
            cur.push_back((char)data[i]);
        }
    }
    if (size > 0) pieces.push_back(cur);
    std::vector<const char *> argv;
    for (const std::string &p : pieces) argv.push_back(p.c_str());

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
        if (strcmp(argv[i], "--clear-cache") == 0) { expect = CLIENT_CMD_CLEAR_CACHE; break; }
        if (strcmp(argv[i], "--measure-cold-start") == 0) { measure = 1; break; }
    }
    if (cmd.command != expect || cmd.measure_cold_start != measure) __builtin_trap();
    return 0;
}
