/* What the stand-in refuses, it says in words: every reason key its
 * sources send has an English text in the packaged language file (the
 * client shows the key's text, and a missing one would show the bare key),
 * and a figure with nothing to say answers so instead of staying silent. */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <cjson/cJSON.h>

#include "fight_fixture.h"
#include "log_capture.h"
#include "server_reason_keys.h"
#include "temp_workdir.h"

namespace {

namespace fs = std::filesystem;

TEST(RefusalTexts, EveryReasonTheStandInSendsHasItsWords) {
    const std::set<std::string> keys = server_reason_keys();
    /* the scan sees the refusals of every area, not a stray handful */
    ASSERT_GT(keys.size(), 100u);
    for (const char *k : {"server.friend.no_such_player", "server.npc.too_far", "server.npc.nothing_to_say",
                          "server.trade.no_player", "server.party.no_player"})
        EXPECT_TRUE(keys.count(k)) << k;
    const std::string json = TempWorkdir::read(fs::path(VASKORO_SOURCE_DIR) / "assets/locale/en.json");
    cJSON *root = cJSON_Parse(json.c_str());
    ASSERT_NE(root, nullptr);
    for (const std::string &k : keys) {
        const cJSON *text = cJSON_GetObjectItemCaseSensitive(root, k.c_str());
        EXPECT_TRUE(cJSON_IsString(text) && text->valuestring[0]) << k << " has no English text";
    }
    cJSON_Delete(root);
}

class RefusalWords : public FightTest {};

/* The Guard, its quest turned in, has no dialog, shop or quest left: a
 * talk within its reach (a walk to it) is answered so. */
TEST_F(RefusalWords, AFigureWithNothingToSaySaysSo) {
    start();
    Player a;
    enter(a, "asker");
    logout(a);
    edit_character(data_dir(), a.name, [](cJSON *ch) {
        cJSON *done = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(ch, "quests"), "completed");
        cJSON_AddItemToArray(done, cJSON_CreateString("wolf_hunt"));
    });
    relogin(a);
    const int guard = a.npc("guard");
    ASSERT_GE(guard, 2048);
    LogCapture log(5);
    const size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {guard});
    ASSERT_TRUE(pump(a, [&] { return !a.of(MSG_CHAT_RECV, from).empty(); }, 1200)) << "the Guard said nothing";
    barrier(a);
    bool told = false;
    std::string who;
    for (const BotMsg &m : a.of(MSG_CHAT_RECV, from))
        if (m.strs.size() > 1 && m.strs[1] == "server.npc.nothing_to_say") {
            told = true;
            who = m.strs[0];
        }
    EXPECT_TRUE(told);
    EXPECT_EQ(who, "Guard") << "the line names who has nothing to say";
    EXPECT_TRUE(log.contains("refused (no dialog)")) << log.text();
}

} // namespace
