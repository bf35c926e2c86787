/* Client settings: what a file does to the record (fallbacks, not bounds;
 * bools; the seed; the compass rules; counted and uncounted fixes; numbers an
 * int cannot hold; the decimal comma), and a save that loads back. */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>

#include "core/client_config.h"
#include "log_capture.h"
#include "temp_workdir.h"

namespace {

// Relative path: each test makes its TempWorkdir before writing or loading it. Log lines about the
// whole load quote it in full, those about one field say only "client.json".
const char *kPath = "config/client.json";

// One file and what must hold after loading it: expect runs on a record that was set to its
// defaults and then loaded from json.
struct LoadCase {
    const char *name;
    std::string json;
    std::function<void(const ClientConfig &)> expect;
    std::string log; /* a line the load must write ("" = none required) */
};

TEST(ClientConfig, LoadTable) {
    // The numbers sit where a fallback and a clamp differ: 100 is under the lower bound 200, so a
    // clamp would give 200 where the record must show 1280.
    const LoadCase cases[] = {
        {"screen_w takes its fallback, not the bound", R"({"screen_w": 100})",
         [](const ClientConfig &c) { EXPECT_EQ(c.screen_w, 1280); },
         "client.json: 'screen_w' = 100 out of [200,8192] — using 1280"},
        {"bool true", R"({"fullscreen": true})", [](const ClientConfig &c) { EXPECT_EQ(c.fullscreen, 1); }, ""},
        {"number 1 as bool", R"({"fullscreen": 1})", [](const ClientConfig &c) { EXPECT_EQ(c.fullscreen, 1); },
         ""},
        {"string in a bool field", R"({"fullscreen": "yes"})",
         [](const ClientConfig &c) { EXPECT_EQ(c.fullscreen, 0); },
         "client.json: 'fullscreen' is not a number — keeping default 0"},
        {"compass shrink follows the hide radius", R"({"compass_hide_radius_tiles": 40})",
         [](const ClientConfig &c) {
             // The file sets only the hide radius to 40, yet the shrink start must end above it,
             // at 40 + 4 = 44.
             EXPECT_EQ(c.compass_shrink_start_tiles, 44);
             EXPECT_EQ(c.compass_max_arrow_distance_tiles, 80);
         },
         ""},
        {"compass max follows the shrink start",
         R"({"compass_hide_radius_tiles": 40, "compass_max_arrow_distance_tiles": 40})",
         [](const ClientConfig &c) {
             EXPECT_EQ(c.compass_shrink_start_tiles, 44);
             // The file asks for 40, which is below the shrink start once that has moved to 44, so
             // the maximum is raised to 44 + 8 = 52. The shrink start therefore has to be settled
             // before the maximum is checked.
             EXPECT_EQ(c.compass_max_arrow_distance_tiles, 52);
         },
         ""},
        {"zoom reset is not a counted fix", R"({"minimap_zoom": 20})",
         [](const ClientConfig &c) { EXPECT_EQ(c.minimap_zoom, 1.0f); },
         "client_config: loaded config/client.json (0 fixups)"},
        {"bad port then empty host count twice", R"({"server_port": 0, "server_host": ""})",
         [](const ClientConfig &c) {
             // Port 0 and the empty host are each replaced and each add one to the count, hence "2
             // fixups" in the log line.
             EXPECT_EQ(c.server_port, 4242);
             EXPECT_STREQ(c.server_host, "localhost");
         },
         "client_config: loaded config/client.json (2 fixups)"},
        {"1e12 in an int field", R"({"screen_h": 1e12})", [](const ClientConfig &c) { EXPECT_EQ(c.screen_h, 800); },
         "client.json: 'screen_h' = 1e+12 out of [200,8192] — using 800"},
        {"-1e12 in an unchecked int field", R"({"asset_sync_prefix_max_overfetch_bytes": -1e12})",
         [](const ClientConfig &c) { EXPECT_EQ(c.asset_sync_prefix_max_overfetch_bytes, 4096); }, ""},
        {"1e300 in a float field", R"({"tooltip_delay_sec": 1e300})",
         [](const ClientConfig &c) { EXPECT_EQ(c.tooltip_delay_sec, 0.6f); }, ""},
        {"supersample 3 is a diagnostic mode", R"({"render_supersample": 3})",
         [](const ClientConfig &c) { EXPECT_EQ(c.render_supersample, 3); },
         "client.json: 'render_supersample' = 3 — diagnostic mode (9x fillrate cost); see TD-59.6"},
        {"msaa outside its set", R"({"render_msaa_samples": 3})",
         [](const ClientConfig &c) { EXPECT_EQ(c.render_msaa_samples, 0); },
         "client.json: 'render_msaa_samples' = 3 not in {0,2,4,8} — using 0"},
        {"host cut to its field", "{\"server_host\": \"" + std::string(300, 'h') + "\"}",
         [](const ClientConfig &c) { EXPECT_EQ(std::string(c.server_host), std::string(255, 'h')); }, ""},
    };
    for (const LoadCase &c : cases) {
        // Names the row in a failure message, since all rows share the same checks below.
        SCOPED_TRACE(c.name);
        TempWorkdir wd;
        TempWorkdir::write(kPath, c.json);
        // A new capture per row, so a line logged for an earlier row cannot satisfy this one.
        LogCapture log;
        ClientConfig cfg;
        // Must come before the load: a key that the file lacks, or whose value is refused, leaves
        // the field at what is set here.
        client_config_init_defaults(&cfg);
        // Still 0 for rows with bad values: a replaced field is logged or counted but does not
        // fail the load.
        EXPECT_EQ(client_config_load(&cfg, kPath), 0);
        c.expect(cfg);
        // An empty log only skips the check; it does not demand that the load stayed silent.
        if (!c.log.empty()) {
            EXPECT_TRUE(log.has(c.log)) << log.text();
        }
    }
}

TEST(ClientConfig, OversizedFileFallsBackToItsSeed) {
    TempWorkdir wd;
    std::string big = R"({"screen_w": 1000})";
    // One byte more than 65536. The padding is spaces, so the text stays valid JSON and only its
    // size can get it passed over; had it been read, screen_w would be 1000 and not the seed's
    // 1024.
    big.resize(65537, ' ');
    TempWorkdir::write(kPath, big);
    TempWorkdir::write("config/client.default.json", R"({"screen_w": 1024})");
    LogCapture log;
    ClientConfig cfg;
    client_config_init_defaults(&cfg);
    EXPECT_EQ(client_config_load(&cfg, kPath), 0);
    EXPECT_EQ(cfg.screen_w, 1024);
    // A file that is too big is reported in the same words as one that is absent.
    EXPECT_TRUE(log.has("client_config: config/client.json not found — seeding from config/client.default.json"));

    // The oversized file is still in place, so without the seed the load has nothing left to use
    // and returns -1.
    std::remove("config/client.default.json");
    // A value found in neither file, so an overwrite by either of them would show.
    cfg.screen_w = 777;
    EXPECT_EQ(client_config_load(&cfg, kPath), -1);
    EXPECT_EQ(cfg.screen_w, 777) << "nothing read: the record keeps what it had";
    TempWorkdir::write(kPath, "{ not json");
    EXPECT_EQ(client_config_load(&cfg, kPath), -1);
    EXPECT_TRUE(log.has("client_config: config/client.json is not valid JSON — using defaults"));
    EXPECT_EQ(client_config_load(nullptr, kPath), -1);
}

TEST(ClientConfig, DecimalCommaLocaleStillReadsAPoint) {
    TempWorkdir wd;
    TempWorkdir::write(kPath, R"({"master_volume": 0.7, "minimap_zoom": 2.5})");
    // Copied into a string because a later setlocale call may overwrite the buffer this one
    // returns.
    const std::string saved = setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locales-all must be installed";
    ClientConfig cfg;
    client_config_init_defaults(&cfg);
    const int r = client_config_load(&cfg, kPath);
    // Restored before the first check and on every path from here, so the comma locale does not
    // reach other tests; the result waits in r.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(r, 0);
    // A parser that follows the locale would stop at the point and give 0 here and 2 for the zoom.
    EXPECT_EQ(cfg.master_volume, 0.7);
    EXPECT_EQ(cfg.minimap_zoom, 2.5f);
}

TEST(ClientConfig, SavedRecordLoadsBackFieldForField) {
    TempWorkdir wd;
    ClientConfig out;
    client_config_init_defaults(&out);
    // Values that the load accepts as they stand (1920 lies in [200,8192], 4 is in {0,2,4,8}),
    // because the reload below must report 0 fixups.
    out.screen_w = 1920;
    out.fullscreen = 1;
    out.logic_fps = 144.5;
    snprintf(out.server_host, sizeof(out.server_host), "game.example");
    snprintf(out.ssl_ca, sizeof(out.ssl_ca), "ca.pem");
    out.local_walker_catchup_gain = 0.33333f; /* written at 3 decimals */
    out.tooltip_delay_sec = 1.237f;           /* written at 2 decimals */
    out.minimap_zoom = 2.0f;
    out.render_msaa_samples = 4;
    snprintf(out.theme, sizeof(out.theme), "dark");
    LogCapture log;
    ASSERT_EQ(client_config_save(&out, kPath), 0);
    EXPECT_TRUE(log.has("client_config: saved config/client.json"));
    const std::string text = TempWorkdir::read(kPath);
    /* the player reads the file: its note speaks to the player */
    EXPECT_EQ(text.find("{\n\t\"_doc\":\t\"Your preferences for this game."), 0u) << text.substr(0, 80);
    EXPECT_EQ(text.find("Phase"), std::string::npos) << "no note of ours in the player's file";
    EXPECT_EQ(text.back(), '\n');

    ClientConfig in;
    client_config_init_defaults(&in);
    ASSERT_EQ(client_config_load(&in, kPath), 0);
    EXPECT_TRUE(log.has("client_config: loaded config/client.json (0 fixups)"));
    // The expected record is the saved one with the two rounded fields: 0.33333 becomes 0.333 and
    // 1.237 becomes 1.24.
    ClientConfig want = out;
    want.local_walker_catchup_gain = 0.333f;
    want.tooltip_delay_sec = 1.24f;
    // Compares the whole record, bytes behind each string's end included. A field that save or
    // load leaves out is noticed only if out was given a value other than its default above.
    EXPECT_EQ(memcmp(&in, &want, sizeof(in)), 0);

    // Save does not create missing directories. The log line goes on after the colon, so only its
    // beginning is matched.
    EXPECT_EQ(client_config_save(&out, "no/such/dir/client.json"), -1);
    EXPECT_TRUE(log.contains("client_config: cannot write no/such/dir/client.json: "));
}

} // namespace
