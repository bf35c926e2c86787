/* The reasons the stand-in can send a player, read from its own sources:
 * every "server.<area>.<what>" literal of the .cpp and .h files of
 * server/. The test that every reason has words and the one that every
 * reason reaches a player behind a window scan the sources the same way.
 * Header-only: the source tree's path is known to the test programs. */
#ifndef VASKORO_TEST_SERVER_REASON_KEYS_H
#define VASKORO_TEST_SERVER_REASON_KEYS_H

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "temp_workdir.h"

/* Every reason key the stand-in's sources hold, each once; empty when the
 * sources cannot be read. */
inline std::set<std::string> server_reason_keys() {
    namespace fs = std::filesystem;
    std::set<std::string> keys;
    const std::regex literal(R"re("(server\.[a-z_]+\.[a-z_.]+)")re");
    for (const auto &entry : fs::directory_iterator(fs::path(VASKORO_SOURCE_DIR) / "server")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string text = TempWorkdir::read(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) keys.insert((*it)[1]);
    }
    return keys;
}

#endif
