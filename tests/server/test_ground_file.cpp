// The ground's file as an operator meets it: every unreadable one the
// server sets aside is kept beside the others, however many starts find
// one (and so is every unreadable record of two files written together),
// and a file naming many maps this world does not have costs one log line
// with their count, not a line each.
#include <set>

#include "fight_fixture.h"
#include "log_capture.h"

namespace {

class GroundFile : public FightTest {
  protected:
    fs::path file() const { return fs::path(data_dir()) / "ground.json"; }
    /* The texts of the files set aside so far from the data folder's file
     * named so. */
    std::multiset<std::string> set_aside(const std::string &name) const {
        std::multiset<std::string> texts;
        for (const auto &f : fs::directory_iterator(data_dir()))
            if (f.path().filename().string().rfind(name + ".unreadable-", 0) == 0)
                texts.insert(TempWorkdir::read(f.path()));
        return texts;
    }
};

TEST_F(GroundFile, EveryUnreadableFileSetAsideIsKept) {
    struct Case {
        const char *name, *logged;
    };
    const Case cases[] = {
        {"ground.json", "cannot be read as the ground; set aside as"},
        {"pair.json", "cannot be read as files written together; set aside as"},
    };
    start();
    for (const Case &c : cases) {
        std::multiset<std::string> written;
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(i));
            game_server_stop(&srv);
            const std::string text = "{ unreadable " + std::to_string(i);
            TempWorkdir::write(fs::path(data_dir()) / c.name, text);
            written.insert(text);
            LogCapture log(LOG_ERR);
            restart();
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
            /* starts within one second find the same time for their names */
            EXPECT_EQ(set_aside(c.name), written);
        }
    }
}

TEST_F(GroundFile, MapsThisWorldDoesNotHaveAreLoggedOnceWithTheirCount) {
    start();
    const std::string potion =
        "{\"type\":3,\"id\":\"red_potion\",\"count\":1,\"x\":45.5,\"y\":50.5,\"z\":0,\"kind\":0,\"laid_at\":0}";
    struct Case {
        int unknown;
        const char *logged; /* "" for no line */
    };
    const Case cases[] = {
        {0, ""},
        {1, "the items of 1 map(s) left out (no such map here, or no list), the first 'nowhere_0'"},
        {50000, "the items of 50000 map(s) left out (no such map here, or no list), the first 'nowhere_0'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unknown);
        game_server_stop(&srv);
        std::string text = "{\"version\":1,\"written_at\":0,\"maps\":{";
        for (int i = 0; i < c.unknown; i++) text += "\"nowhere_" + std::to_string(i) + "\":[" + potion + "],";
        text += "\"world_valdor\":[" + potion + "]}}";
        TempWorkdir::write(file(), text);
        LogCapture log(LOG_ERR);
        restart();
        size_t lines = 0;
        for (const std::string &m : log.messages())
            if (m.find("no such map here") != std::string::npos) lines++;
        EXPECT_EQ(lines, c.logged[0] ? 1u : 0u) << log.text();
        if (c.logged[0]) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        Player p;
        enter(p, "looker" + std::to_string(c.unknown));
        barrier(p);
        const std::vector<BotMsg> lists = p.of(MSG_GROUND_ITEMS);
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(lists.back().ints.at(0), 1) << "the known map's item lies";
        fs::remove(file());
    }
}

} // namespace
