/* The world's clock on the stand-in: the game hour it sends (MSG_TIME_SYNC)
 * runs one hour per 30 s of server time from the hour the world started
 * at. Nobody else keeps it, so it is kept in "<data>/world.json" (written
 * on the writer thread) while the world runs and at the clean stop, and
 * a server started on the same data (after a crash too) goes on from the
 * hour last written instead of the first morning. The file is outside input: one that cannot be read or
 * holds no hour in 0..24 is logged and the world starts at 06:00. */
#include <cJSON.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json_utils.h"
#include "server_internal.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

/* Server seconds per game hour: a day in 12 minutes. */
constexpr double kGameHourSeconds = 30.0;
/* The hour of a world without a kept one. */
constexpr double kFirstHour = 6.0;
/* How often the hour is written while the world runs: a crash costs at
 * most this much of the day (20 game minutes). */
constexpr double kClockSaveSeconds = 10.0;

std::string clock_path(const GameServer *s) { return s->cfg.data + "/world.json"; }

} // namespace

double game_hour(const GameServer *s) { return std::fmod(s->hour_at_start + server_now(s) / kGameHourSeconds, 24.0); }

void world_clock_load(GameServer *s) {
    s->hour_at_start = kFirstHour;
    const std::string path = clock_path(s);
    size_t len = 0;
    char *text = file_read_buf(path.c_str(), &len);
    struct stat st;
    if (!text && stat(path.c_str(), &st) != 0) return; /* a world that never ran here */
    cJSON *root = json_parse_c_locale(text, len);
    free(text);
    const cJSON *hour = root ? cJSON_GetObjectItemCaseSensitive(root, "game_hour") : nullptr;
    if (cJSON_IsNumber(hour) && std::isfinite(hour->valuedouble) && hour->valuedouble >= 0 && hour->valuedouble <= 24) {
        s->hour_at_start = std::fmod(hour->valuedouble, 24.0);
        n_log(LOG_INFO, "server: the world clock goes on at %.2f h", s->hour_at_start);
    } else {
        n_log(LOG_ERR, "server: %s holds no game hour in 0..24; the world starts at %.0f h", path.c_str(), kFirstHour);
    }
    cJSON_Delete(root);
}

bool world_clock_save(GameServer *s) {
    s->next_clock_save = server_now(s) + kClockSaveSeconds;
    cJSON *root = cJSON_CreateObject();
    if (!root || !cJSON_AddNumberToObject(root, "game_hour", game_hour(s))) {
        cJSON_Delete(root);
        return false;
    }
    char *text = json_print_c_locale(root);
    cJSON_Delete(root);
    if (!text) return false;
    s->clock_handed = disk_writer_hand(s, WRITE_CLOCK, "", text, "world clock");
    free(text);
    return true;
}

std::string world_clock_path(const GameServer *s) { return clock_path(s); }

void world_clock_tick(GameServer *s, double now) {
    if (now >= s->next_clock_save) world_clock_save(s);
}
