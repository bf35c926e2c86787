// Asset synchronisation against the stand-in server (run as a process, so
// it can be held with SIGSTOP) serving a small test tree; the client's
// packaged tree and cache live in the test's working directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asset_manifest.h"
#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/asset_sync.h"
#include "core/client_config.h"
#include "core/client_net.h"
#include "log_capture.h"
#include "server_process.h"
#include "temp_workdir.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaps = std::string(VASKORO_SOURCE_DIR) + "/assets/maps";

std::string sha_of_file(const std::string &path) {
    char hex[65] = "";
    return manifest_compute_sha256(path.c_str(), hex, sizeof hex) ? hex : "";
}

std::vector<std::pair<int, int>> g_frames;
void record_frame(struct ALLEGRO_FONT *, int, int, const char *, int done, int total) {
    g_frames.emplace_back(done, total);
}

class AssetSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        assets = (wd.path() / "srv-assets").string();
        data = (wd.path() / "srv-data").string();
        fs::create_directories(wd.path() / "srv-assets");
        fs::create_directory_symlink(kMaps, wd.path() / "srv-assets" / "maps");
        fs::create_directories(wd.path() / "assets");
        fs::create_directory_symlink(kMaps, wd.path() / "assets" / "maps");
        asset_resolve_init(ASSET_FETCH_CACHE_DIR);
        asset_sync_set_draw_hook(record_frame);
        g_frames.clear();
    }
    void TearDown() override {
        if (netw) netw_close(&netw);
        session_manifest_shutdown();
        asset_fetch_destroy();
        asset_resolve_shutdown();
        asset_sync_set_draw_hook(nullptr);
        client_config_init_defaults(&g_client_config);
    }
    /* the server's file at rel */
    static void serve(const std::string &rel, const std::string &bytes) { TempWorkdir::write("srv-assets/" + rel, bytes); }
    /* starts the server, connects, indexes the manifest, begins the sync */
    void connect_and_begin() {
        ASSERT_TRUE(srv.start(0, assets, data));
        LIST *manifest = nullptr;
        netw = try_connect_to_server("127.0.0.1", std::to_string(srv.port()).c_str(), &manifest);
        ASSERT_NE(netw, nullptr);
        ASSERT_NE(manifest, nullptr);
        session_manifest_index(manifest);
        ASSERT_EQ(asset_sync_begin(netw, nullptr, nullptr, 1920, 1080), 0);
    }
    bool cached_as_served(const std::string &rel) {
        std::string c = "cache/" + rel;
        return fs::exists(c) && sha_of_file(c) == sha_of_file(assets + "/" + rel);
    }

    TempWorkdir wd;
    std::string assets, data;
    ServerProcess srv;
    NETWORK *netw = nullptr;
};

TEST(AssetSyncRules, RequiredPaths) {
    const std::pair<const char *, int> cases[] = {
        {"musics/x.ogg", 0},          {"musics/x.json", 1},      {"sounds/default_x.wav", 1},
        {"sounds/other.wav", 0},      {"players/man/walk.png", 1}, {"players/woman/walk.png", 0},
        {"players/woman/def.json", 1}, {"tiles/a/b.png", 1},      {"maps/m/map.json", 1},
        {"maps/.json", 1},            {"npcs/.json", 1},          {"npcs/a.txt", 0},
        {"readme.txt", 0},            {"clothes/man/base-cloth/x.png", 1},
    };
    for (auto &c : cases) EXPECT_EQ(asset_sync_is_required(c.first), c.second) << c.first;
}

TEST_F(AssetSyncTest, StaleCacheCopyOfAGoodPackagedFileIsRemovedNotDownloaded) {
    serve("sounds/default_x.wav", "good");
    serve("musics/x.ogg", "not needed before play");
    TempWorkdir::write("assets/sounds/default_x.wav", "good");
    TempWorkdir::write("cache/sounds/default_x.wav", "stale");
    TempWorkdir::write("cache/.asset_state",
                       "sounds/default_x.wav\t" + std::string(64, 'a') + "\n");
    connect_and_begin();
    EXPECT_EQ(g_asset_sync.phase, ASSET_SYNC_DONE);
    EXPECT_EQ(g_asset_sync.packaged, 2); // the map and the sound
    EXPECT_EQ(g_asset_sync.download_count, 0);
    EXPECT_FALSE(fs::exists("cache/sounds/default_x.wav"));
    EXPECT_EQ(asset_fetch_state_sha("sounds/default_x.wav"), nullptr);
    EXPECT_EQ(TempWorkdir::read("cache/.asset_state").find("default_x"), std::string::npos);
    EXPECT_FALSE(fs::exists("cache/musics/x.ogg"));
}

/* A sync as a player's start makes it, with nothing wrong: good packaged
 * files the cache state never held (one state line of another file), a
 * directory fetched by one prefix request, and passes of the pump that find
 * nothing yet. Not one line at ERR. */
TEST_F(AssetSyncTest, AnOrdinarySyncLogsNoError) {
    for (const char *rel : {"sounds/default_a.wav", "sounds/default_b.wav", "npcs/c.json"}) {
        serve(rel, rel);
        TempWorkdir::write(std::string("assets/") + rel, rel);
    }
    serve("npcs/a.json", "{\"a\":1}");
    serve("npcs/b.json", "{\"b\":2}");
    serve("npcs/portrait.bin", "small enough to come along");
    TempWorkdir::write("cache/tiles/x.png", "x");
    TempWorkdir::write("cache/.asset_state", "tiles/x.png\t" + sha_of_file("cache/tiles/x.png") + "\n");
    LogCapture log(6);
    connect_and_begin();
    EXPECT_EQ(g_asset_sync.packaged, 4); // the map and the three files
    EXPECT_EQ(g_asset_sync.download_count, 2);
    sync_drain_blocking(nullptr, 1920, 1080, nullptr, nullptr);
    EXPECT_TRUE(cached_as_served("npcs/a.json"));
    EXPECT_TRUE(cached_as_served("npcs/b.json"));
    std::string errors;
    for (const std::string &l : log.errors()) errors += l + "\n";
    EXPECT_EQ(errors, "");
}

/* The cache state says a required file arrived, but its copy is gone or
 * changed since (removed by hand, cut by a crash, or the state kept from an
 * earlier connection of the same program): the record is forgotten and the
 * file fetched, where trusting it would leave the player without the file
 * (no walking figure: the world cannot open). */
TEST_F(AssetSyncTest, ARecordWhoseCopyIsGoneOrChangedIsForgottenAndTheFileFetched) {
    serve("npcs/a.json", "{\"a\":1}");
    serve("npcs/b.json", "{\"b\":2}");
    TempWorkdir::write("cache/npcs/b.json", "{\"b\":3}");
    TempWorkdir::write("cache/.asset_state", "npcs/a.json\t" + sha_of_file(assets + "/npcs/a.json") + "\n" +
                                                 "npcs/b.json\t" + sha_of_file(assets + "/npcs/b.json") + "\n");
    connect_and_begin();
    EXPECT_EQ(g_asset_sync.download_count, 2);
    sync_drain_blocking(nullptr, 1920, 1080, nullptr, nullptr);
    EXPECT_TRUE(cached_as_served("npcs/a.json"));
    EXPECT_TRUE(cached_as_served("npcs/b.json"));
    EXPECT_EQ(g_asset_sync.synced, 2);
}

struct BatchCase {
    const char *name;
    int extra_bytes;
    int budget;
    int prefix_requests;
};

class AssetSyncBatch : public AssetSyncTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(AssetSyncBatch, DirectoryIsFetchedByPrefixOnlyWithinTheBudget) {
    const BatchCase &c = GetParam();
    serve("npcs/a.json", "{\"a\":1}");
    serve("npcs/b.json", "{\"b\":2}");
    serve("npcs/portrait.bin", std::string((size_t)c.extra_bytes, 'p'));
    g_client_config.asset_sync_prefix_max_overfetch_bytes = c.budget;
    connect_and_begin();
    EXPECT_EQ(g_asset_sync.download_count, 2);
    int cached = -1, packaged = -1;
    int synced = sync_drain_blocking(nullptr, 1920, 1080, &cached, &packaged);
    EXPECT_EQ(packaged, 1);
    EXPECT_TRUE(cached_as_served("npcs/a.json"));
    EXPECT_TRUE(cached_as_served("npcs/b.json"));
    EXPECT_EQ(asset_fetch_in_flight(), 0);
    EXPECT_EQ(synced, c.prefix_requests ? 3 : 2) << "a directory request also brings the unneeded file";
    ASSERT_FALSE(g_frames.empty());
    for (auto &f : g_frames) EXPECT_LE(f.first, f.second) << "the bar stops at the download count";
    EXPECT_EQ(g_frames.back(), std::make_pair(2, 2)) << "the closing frame shows the bar full";
}

INSTANTIATE_TEST_SUITE_P(Budgets, AssetSyncBatch,
                         ::testing::Values(BatchCase{"extra5000", 5000, 4096, 0},
                                           BatchCase{"extra4000", 4000, 4096, 1},
                                           BatchCase{"disabled", 4000, -1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AssetSyncTest, WindowAndRateBoundAFortyFileSync) {
    for (int i = 0; i < 40; i++) serve("tiles/t" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".png",
                                       std::string(100 + (size_t)i, (char)('a' + i % 26)));
    g_client_config.asset_sync_window = 4;
    g_client_config.asset_sync_max_req_per_sec = 10;
    g_client_config.asset_sync_prefix_max_overfetch_bytes = -1;
    connect_and_begin();
    EXPECT_EQ(g_asset_sync.download_count, 40);
    sync_drain_blocking(nullptr, 1920, 1080, nullptr, nullptr);
    EXPECT_LE(g_asset_sync.max_in_flight, 4);
    EXPECT_LE(g_asset_sync.max_sent_per_window, 10);
    for (int i = 0; i < 40; i++) {
        std::string rel = "tiles/t" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".png";
        EXPECT_TRUE(cached_as_served(rel)) << rel;
    }
}

TEST_F(AssetSyncTest, StalledServerEndsTheSyncThenLazyFetchRecovers) {
    for (int i = 0; i < 6; i++) serve("npcs/n" + std::to_string(i) + ".json", "{\"n\":" + std::to_string(i) + "}");
    serve("objects/o1.json", "{}");
    serve("objects/o2.json", "{}");
    serve("readme.txt", "top level");
    g_client_config.asset_sync_timeout_ms = 1000;
    g_client_config.asset_sync_max_stalls = 2;
    g_client_config.asset_sync_prefix_max_overfetch_bytes = -1;
    connect_and_begin();
    srv.pause();
    LogCapture log;
    auto t0 = std::chrono::steady_clock::now();
    sync_drain_blocking(nullptr, 1920, 1080, nullptr, nullptr);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(took, 1.8);
    EXPECT_LT(took, 30.0) << "the sync gives up after its stalls, not never"; /* a loaded machine adds its own delay */
    EXPECT_EQ(asset_fetch_in_flight(), 0);
    EXPECT_TRUE(log.contains("Asset sync stalled with "));
    EXPECT_TRUE(log.contains("giving up"));
    EXPECT_TRUE(log.has("Asset sync: still missing 'npcs/n0.json'"));
    EXPECT_GT(g_asset_sync.resent, 0) << "expired requests went out again";
    srv.resume();

    lazy_fetch_set_connection(netw);
    char buf[512];
    EXPECT_EQ(asset_resolve("npcs/n3.json", buf, sizeof buf), nullptr);
    EXPECT_EQ(lazy_fetch_queued(), 1);
    EXPECT_EQ(asset_resolve_dir("objects", buf, sizeof buf), nullptr);
    EXPECT_EQ(lazy_fetch_queued(), 2);
    for (int i = 0; i < 14; i++) {
        std::string p = "nowhere/x" + std::to_string(i) + ".json";
        asset_resolve(p.c_str(), buf, sizeof buf);
    }
    EXPECT_EQ(g_lazy_fetch_unknown, 14);
    EXPECT_EQ(g_lazy_unknown_samples, 12);
    EXPECT_EQ(lazy_fetch_queued(), 2);
    lazy_fetch_drain();
    EXPECT_EQ(g_lazy_fetch_requests, 2);
    EXPECT_EQ(g_lazy_fetch_batched, 2);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (asset_fetch_in_flight() > 0 && std::chrono::steady_clock::now() < end) asset_fetch_pump(netw, 100000);
    EXPECT_TRUE(cached_as_served("npcs/n3.json"));
    EXPECT_TRUE(cached_as_served("objects/o1.json"));
    EXPECT_TRUE(cached_as_served("objects/o2.json"));
}

TEST_F(AssetSyncTest, LazyRateLimitAndFullRing) {
    for (int i = 0; i < 5; i++) serve("npcs/n" + std::to_string(i) + ".json", "{}");
    ASSERT_TRUE(srv.start(0, assets, data));
    LIST *manifest = nullptr;
    netw = try_connect_to_server("127.0.0.1", std::to_string(srv.port()).c_str(), &manifest);
    ASSERT_NE(netw, nullptr);
    session_manifest_index(manifest);
    lazy_fetch_set_connection(netw);
    g_client_config.asset_lazy_max_req_per_sec = 3;
    for (int i = 0; i < 5; i++) asset_resolve_miss(("npcs/n" + std::to_string(i) + ".json").c_str());
    lazy_fetch_drain();
    EXPECT_EQ(g_lazy_fetch_requests, 3) << "the per-second cap";
    EXPECT_EQ(lazy_fetch_queued(), 2);
    // fill the ring: 8191 requests fit, the next is dropped and counted
    while (lazy_fetch_queued() < LAZY_QUEUE_SIZE - 1) asset_resolve_miss("npcs/n0.json");
    EXPECT_EQ(g_lazy_qdropped, 0);
    asset_resolve_miss("npcs/n1.json");
    EXPECT_EQ(g_lazy_qdropped, 1);
    EXPECT_EQ(lazy_fetch_queued(), LAZY_QUEUE_SIZE - 1);
}

/* A login again after the link dropped brings a new manifest while file
 * requests wait in the lazy ring: they are asked for by the new manifest's
 * entries (the old ones are freed with it), those it lacks are dropped and
 * directory requests stay. */
TEST(SessionManifest, ANewManifestTakesOverTheQueuedLazyRequests) {
    auto manifest = [](std::vector<std::pair<const char *, const char *>> files) {
        LIST *m = new_generic_list(0);
        for (const auto &[path, sha] : files) {
            AssetEntry *e = (AssetEntry *)calloc(1, sizeof(AssetEntry));
            snprintf(e->path, sizeof e->path, "%s", path);
            snprintf(e->sha256, sizeof e->sha256, "%s", sha);
            list_push(m, e, free_asset_entry);
        }
        return m;
    };
    session_manifest_index(manifest({{"npcs/a.json", "a1"}, {"npcs/b.json", "b1"}, {"tiles/t/x.png", "x1"}}));
    static char token; /* the connection is only tested for NULL: nothing is sent */
    lazy_fetch_set_connection(reinterpret_cast<NETWORK *>(&token));
    asset_resolve_miss("npcs/a.json");
    asset_resolve_miss("tiles/t");
    asset_resolve_miss("npcs/b.json");
    ASSERT_EQ(lazy_fetch_queued(), 3);

    session_manifest_index(manifest({{"npcs/a.json", "a2"}, {"tiles/t/x.png", "x2"}}));
    std::vector<std::string> queued;
    for (int i = g_lazy_qhead; i != g_lazy_qtail; i = (i + 1) % LAZY_QUEUE_SIZE) {
        const LazyRequest &r = g_lazy_queue[i];
        queued.push_back(r.entry ? std::string(r.entry->path) + "@" + r.entry->sha256 : std::string(r.prefix) + "/");
    }
    EXPECT_EQ(queued, (std::vector<std::string>{"npcs/a.json@a2", "tiles/t/"}))
        << "the new manifest's entry, the directory kept, the file it lacks dropped";
    lazy_fetch_set_connection(nullptr);
    session_manifest_shutdown();
}

TEST(SessionManifest, IndexDropsUnsafePathsAndAnswersLookups) {
    LIST *m = new_generic_list(0);
    auto add = [&](const char *path, const char *sha) {
        AssetEntry *e = (AssetEntry *)calloc(1, sizeof(AssetEntry));
        snprintf(e->path, sizeof e->path, "%s", path);
        snprintf(e->sha256, sizeof e->sha256, "%s", sha);
        list_push(m, e, free_asset_entry);
    };
    add("tiles/a/x.png", "aa");
    add("tiles/a/y.png", "bb");
    add("../etc/passwd", "cc");
    add("top.json", "dd");
    LogCapture log;
    EXPECT_EQ(session_manifest_index(m), 1);
    EXPECT_EQ(m->nb_items, 3u);
    EXPECT_TRUE(log.contains("unsafe path dropped"));
    EXPECT_STREQ(session_manifest_sha_of("tiles/a/y.png"), "bb");
    EXPECT_EQ(session_manifest_sha_of("../etc/passwd"), nullptr);
    EXPECT_EQ(session_manifest_may_have("top.json"), 1);
    EXPECT_EQ(session_manifest_may_have("nope.json"), 0);
    EXPECT_EQ(session_manifest_may_have(nullptr), 1);
    session_manifest_shutdown();
    EXPECT_EQ(session_manifest_may_have("nope.json"), 1);
}

} // namespace
