// One client payload of any type through the server's message handlers, in
// the session state the first byte picks: connected, logged in and in the
// world, or moderator. The sample world is loaded once, offline (no
// threads, no sockets), from a scratch working directory so the manifest
// cache and any account files stay out of the tree; the clock stands still
// so runs repeat.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "game_server.h"

#ifndef VASKORO_SOURCE_DIR
#error "VASKORO_SOURCE_DIR names the tree whose assets/ the server loads"
#endif

static GameServer *offline_server() {
    static GameServer *srv = [] {
        std::string dir = fuzz_enter_scratch();
        ServerConfig cfg;
        cfg.assets = std::string(VASKORO_SOURCE_DIR) + "/assets";
        cfg.data = dir + "/server-data";
        cfg.scrypt_n = 1024;
        cfg.clock = [] { return 1000.0; };
        GameServer *s = game_server_load_offline(&cfg);
        if (!s) abort();
        atexit([] { game_server_stop(&srv); });
        return s;
    }();
    return srv;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    GameServer *srv = offline_server();
    if (size < 1) return 0;
    if (game_server_feed_payload(srv, data[0] % 3, data + 1, size - 1) < 0) abort();
    return 0;
}
