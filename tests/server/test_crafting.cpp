/* Crafting on the stand-in with a bot: a new character's book of sample
 * recipes at world entry (327), a craft with the materials (101 with the
 * inputs gone and the output added, then 326), and refusals that change
 * nothing (the materials used up, a level too low, an unknown recipe); the
 * book kept with the account across a login. */
#include "fight_fixture.h"
#include "log_capture.h"

namespace {

class CraftServer : public FightTest {
  protected:
    void SetUp() override {
        start();
        enter(me, "crafter");
    }
    int held(const std::string &id) {
        const auto bag = me.bag();
        return bag.count(id) ? bag.at(id).second : 0;
    }
    /* 325 for id: its 326, and whether a 101 came before it. */
    BotMsg craft(const std::string &id, bool *bag_sent) {
        const size_t from = me.seen.size();
        send(me, MSG_CRAFT_REQUEST, {}, {id});
        const BotMsg r = pump_for(me, MSG_CRAFT_RESULT, from);
        *bag_sent = !me.of(MSG_INVENTORY_SYNC, from).empty();
        return r;
    }
    Player me;
};

const std::vector<std::string> kSampleBook = {"brew_blue_potion", "fletch_arrows", "scribe_strength"};

TEST_F(CraftServer, CraftsWithTheMaterialsAndRefusesWithoutChangingAnything) {
    const std::vector<BotMsg> books = me.of(MSG_CRAFTBOOK_SYNC);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].ints, std::vector<int>{3});
    EXPECT_EQ(books[0].strs, kSampleBook);

    const int red = held("red_potion");
    bool bag = false;
    BotMsg r = craft("brew_blue_potion", &bag);
    EXPECT_EQ(r.ints, (std::vector<int>{1, 1}));
    EXPECT_EQ(r.strs, (std::vector<std::string>{"", "blue_potion"}));
    EXPECT_TRUE(bag);
    EXPECT_EQ(held("red_potion"), red - 2);
    EXPECT_EQ(held("blue_potion"), 1);

    const int arrows = held("wood_arrow");
    r = craft("fletch_arrows", &bag);
    EXPECT_EQ(r.ints, (std::vector<int>{1, 20}));
    EXPECT_EQ(held("wood_arrow"), arrows + 20);
    EXPECT_EQ(held("short_bow"), 0);

    const struct {
        const char *recipe, *key;
    } refusals[] = {
        {"fletch_arrows", "server.craft.materials"}, /* the bow is gone */
        {"scribe_strength", "server.craft.level"},
        {"no_such_recipe", "server.craft.unknown"},
        {"", "server.craft.unknown"},
    };
    for (const auto &c : refusals) {
        r = craft(c.recipe, &bag);
        EXPECT_EQ(r.ints, (std::vector<int>{0, 0})) << c.recipe;
        EXPECT_EQ(r.strs, (std::vector<std::string>{c.key, ""})) << c.recipe;
        EXPECT_FALSE(bag) << c.recipe << ": nothing changed";
    }
    EXPECT_EQ(held("wood_arrow"), arrows + 20);

    logout(me);
    EXPECT_NE(account_text(me.name).find("\"recipes\""), std::string::npos);
    relogin(me);
    ASSERT_FALSE(me.of(MSG_CRAFTBOOK_SYNC).empty());
    EXPECT_EQ(me.of(MSG_CRAFTBOOK_SYNC).back().strs, kSampleBook);
}

/* A refusal's log line: a known recipe's names the rule it missed beside
 * the key; an unknown id is the client's own text, so it is logged only
 * while debugging and never as it came (a line break in it would start a
 * line of its own, forged, in the log). */
TEST_F(CraftServer, RefusalsAreLoggedWithTheirReasonAndAnUnknownIdForgesNoLine) {
    const std::string forged = "no_such\nserver: 'crafter' is a moderator now";
    const struct {
        const char *recipe;
        int level;         /* the level the line is logged at */
        const char *words; /* what the line holds */
    } cases[] = {
        {"scribe_strength", LOG_INFO, "server: 'crafter' cannot craft scribe_strength: "},
        {"no_such_recipe", LOG_DEBUG, "server: 'crafter' asks to craft an unknown recipe (server.craft.unknown)"},
        {forged.c_str(), LOG_DEBUG, "server: 'crafter' asks to craft an unknown recipe (server.craft.unknown)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recipe);
        for (int level : {LOG_INFO, LOG_DEBUG}) {
            LogCapture log(level);
            bool bag = false;
            const BotMsg r = craft(c.recipe, &bag);
            EXPECT_EQ(r.ints, (std::vector<int>{0, 0}));
            EXPECT_EQ(log.contains(c.words), level >= c.level) << log.text();
            for (const std::string &line : log.messages()) {
                EXPECT_EQ(line.find("moderator now"), std::string::npos) << log.text();
                EXPECT_EQ(line.find("no_such"), std::string::npos) << "the client's id as it came: " << log.text();
            }
        }
    }
}

} // namespace
