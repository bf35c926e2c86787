/* The stand-in's configuration for a test that runs it in-process: the
 * sample asset tree, its data in the test's scratch directory, and a
 * password hash cost low enough for tests (the real default is 16384). */
#ifndef VASKORO_TEST_SUPPORT_TEST_SERVER_CONFIG_H
#define VASKORO_TEST_SUPPORT_TEST_SERVER_CONFIG_H

#include "game_server.h"
#include "temp_workdir.h"

inline ServerConfig test_server_config(const TempWorkdir &wd) {
    ServerConfig cfg;
    cfg.assets = VASKORO_SOURCE_DIR "/assets";
    cfg.data = (wd.path() / "server-data").string();
    cfg.scrypt_n = 1024;
    return cfg;
}

#endif
