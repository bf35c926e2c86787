/* The --stop mode: what a clean stop keeps. For each delay (0, 30, 100,
 * 300 and 1,000 ms) 32 players enter, their entry written, and each drops
 * one potion at once; the stand-in is stopped that long
 * after the drops went out. Every potion is counted over every account
 * file and the ground's file before the drops and after the stop: what is
 * missing was lost by the stop. Run it with the disk made slow (an fsync
 * shim) to see the stop racing the writer. */
#include <cJSON.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "inventory.h"
#include "msg_types.h"
#include "vaskoro/n_file.h"

#include "load_bots.h"

namespace server_load {

namespace {

const int kStopPlayers = 32;
const int kStopDelaysMs[] = {0, 30, 100, 300, 1000};

/* Potions in the ground file's text (stacks counted whole); 0 without one. */
long ground_potions_in(const std::string &data) {
    unsigned char *raw = nullptr;
    size_t len = 0;
    if (!n_file_read_bounded((data + "/ground.json").c_str(), 64u << 20, &raw, &len)) return 0;
    cJSON *root = cJSON_ParseWithLength((const char *)raw, len);
    free(raw);
    long n = 0;
    const cJSON *list = nullptr, *item = nullptr;
    cJSON_ArrayForEach(list, cJSON_GetObjectItemCaseSensitive(root, "maps")) {
        cJSON_ArrayForEach(item, list) {
            const cJSON *type = cJSON_GetObjectItemCaseSensitive(item, "type");
            const cJSON *count = cJSON_GetObjectItemCaseSensitive(item, "count");
            if (cJSON_IsNumber(count) && cJSON_IsNumber(type) && type->valueint == ITEM_POTION) n += count->valueint;
        }
    }
    cJSON_Delete(root);
    return n;
}

/* Potions in every account file's bag and on the ground. */
long potions_kept(const std::string &data) {
    long n = ground_potions_in(data);
    std::error_code ec;
    for (const auto &f : std::filesystem::directory_iterator(std::filesystem::path(data) / "accounts", ec)) {
        if (f.path().extension() != ".json") continue;
        Account acc;
        if (!account_load(data.c_str(), f.path().stem().c_str(), &acc)) continue;
        for (int i = 0; i < INVENTORY_SLOTS; i++)
            if (acc.ch.inv.slots[i].type == ITEM_POTION)
                n += acc.ch.inv.slots[i].stack_count;
    }
    return n;
}

/* Waits until the writer has nothing waiting (at most 30 s). */
void settle(GameServer *srv, std::vector<Bot> &bots) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    std::vector<int> ints;
    while (Clock::now() < end) {
        for (Bot &b : bots)
            while (take(b.netw, &ints) != -1) {
            }
        if (game_server_writes_waiting(srv) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

int stop_main() {
    printf("delay_ms potions_before potions_after lost stop_says_written stop_s\n");
    long lost_total = 0;
    for (int delay : kStopDelaysMs) {
        Stage st;
        if (!stage_up(st, kStopPlayers, "stop")) return 1;
        /* what entering made (the new characters) lands before the count */
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        settle(st.srv, st.bots);
        const long before = potions_kept(st.data);
        for (Bot &b : st.bots)
            if (b.in_world && b.potion_slot >= 0) send(b.netw, MSG_ITEM_DROP, {b.potion_slot, 1}, {}, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const auto began = Clock::now();
        const bool written = game_server_stop(&st.srv);
        const double took = secs(began, Clock::now());
        const long after = potions_kept(st.data);
        printf("%8d %14ld %13ld %4ld %17s %6.2f\n", delay, before, after, before - after, written ? "yes" : "no",
               took);
        fflush(stdout);
        lost_total += before - after;
        stage_down(st);
    }
    printf("potions lost over all stops: %ld\n", lost_total);
    return 0;
}

} // namespace server_load
