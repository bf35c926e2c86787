/* The stand-in's counted and spoken quest stages, bots on the test's
 * clock: a kill stage counts the holder's kills and those of a party
 * member within reach (never a member far off, nor a stranger beside it),
 * each told by 134 and kept across a login; a collect stage follows what
 * the bag holds of its item through purchases, sales, drops, pick-ups and
 * crafting until it is done; a dialog stage is done when the NPC's dialog
 * is talked through to its end, not when the player closes it; and a
 * quest with an escort stage, which the stand-in does not play, is refused
 * by name when the quests load and never offered. */
#include "fight_fixture.h"
#include "log_capture.h"

namespace {

class QuestStages : public FightTest {
  protected:
    /* The 134s of quest p got at index from or later, as (stage, progress). */
    static std::vector<std::pair<std::string, int>> updates(const Player &p, size_t from,
                                                            const std::string &quest = "wolf_hunt") {
        std::vector<std::pair<std::string, int>> out;
        for (const BotMsg &m : p.of(MSG_QUEST_UPDATE, from))
            if (m.strs.size() == 2 && m.strs[0] == quest && !m.ints.empty()) out.emplace_back(m.strs[1], m.ints[0]);
        return out;
    }
    /* p's account holds the quests given (out, the file edited, in again):
     * `active` at their first stage, `done` turned in. */
    void holds(Player &p, std::vector<std::pair<std::string, std::string>> active, std::vector<std::string> done) {
        logout(p);
        edit_character(data_dir(), p.name, [&](cJSON *ch) {
            cJSON *q = cJSON_GetObjectItemCaseSensitive(ch, "quests");
            cJSON *list = cJSON_GetObjectItemCaseSensitive(q, "active");
            for (const auto &a : active) {
                cJSON_AddItemToArray(list, quest_log_entry(a.first, 1, a.second));
            }
            for (const std::string &id : done)
                cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(q, "completed"), cJSON_CreateString(id.c_str()));
        });
        relogin(p);
    }
    /* a invites b into its party. */
    void join(Player &a, Player &b) {
        const size_t from = b.seen.size();
        send(a, MSG_CHAT_SEND, {0}, {"/invite " + b.name, ""});
        pump_for(b, MSG_PARTY_INVITE, from);
        send(b, MSG_PARTY_INVITE_RESPONSE, {1, a.eid});
        pump_for(b, MSG_PARTY_UPDATE, from);
        barrier(a);
    }
    /* p walks into reach of the NPC and strikes until it falls. */
    void kill(Player &p, int npc) {
        const size_t from = p.seen.size();
        send(p, MSG_MOVE_TO_ATTACK, {npc, 0});
        ASSERT_TRUE(pump(p, [&] {
            for (const BotMsg &m : p.of(MSG_ENTITY_COMBAT_STATE, from, npc))
                if (m.ints.size() > 5 && m.ints[5] == 1) return true;
            return false;
        }, 1200)) << p.name << " never killed " << npc;
        for (Player *o : players) barrier(*o);
    }
};

TEST_F(QuestStages, AKillCountsForItsHolderAndAPartyMemberInReach) {
    start([](const fs::path &r) {
        trim_pack(r, 2, true);
        wolf_stat(r, "aggro_range", 0);
        wolf_stat(r, "hp", 1);
        move_spawn(r, 70, 38); /* two tiles from the first wolf, seven from the second */
    });
    Player a, b, far, stranger;
    enter(a, "hunter");
    enter(b, "partner");
    enter(far, "faraway");
    enter(stranger, "stranger");
    for (Player *p : {&a, &b, &far, &stranger}) holds(*p, {{"wolf_hunt", "hunt"}}, {});
    join(a, b);
    join(a, far);
    /* the third member walks beyond the party's reach, back west of the wall */
    send(far, MSG_MOVE_TO, {48, 30});
    ASSERT_TRUE(pump(far, [&] { return (int)far.where(far.eid).x == 48 && (int)far.where(far.eid).y == 30; }, 1200));
    wield(a, "short_sword");
    wield(b, "short_sword");
    std::vector<int> wolves;
    for (auto &kv : a.npcs)
        if (kv.second == "wolf") wolves.push_back(kv.first);
    ASSERT_EQ(wolves.size(), 2u);

    size_t at[4];
    Player *all[4] = {&a, &b, &far, &stranger};
    for (int i = 0; i < 4; i++) at[i] = all[i]->seen.size();
    kill(a, wolves[0]);
    kill(b, wolves[1]);
    using Told = std::vector<std::pair<std::string, int>>;
    const Told both = {{"hunt", 1}, {"hunt", 2}};
    EXPECT_EQ(updates(a, at[0]), both) << "its own kill and its partner's";
    EXPECT_EQ(updates(b, at[1]), both) << "its partner's kill and its own";
    EXPECT_EQ(updates(far, at[2]), Told{}) << "a member out of reach";
    EXPECT_EQ(updates(stranger, at[3]), Told{}) << "no party, though it stood beside";

    /* kept with the account */
    logout(a);
    relogin(a);
    const BotMsg log = a.of(MSG_QUEST_LOG_SYNC).back();
    EXPECT_EQ(log.strs, (std::vector<std::string>{"wolf_hunt", "hunt"}));
    EXPECT_EQ(log.ints, (std::vector<int>{1, 1, 2, 0}));
}

TEST_F(QuestStages, ACollectStageFollowsTheBagUntilItIsDone) {
    start([](const fs::path &r) {
        /* six potions: one more than the starter kit's five */
        cJSON *q = read_json(r / "quests/merchant_supplies.json");
        cJSON *stage = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(q, "stages"), 0);
        set_number(stage, "required_count", 6);
        write_json(r / "quests/merchant_supplies.json", q);
    });
    Player a;
    enter(a, "gatherer");
    holds(a, {}, {"wolf_hunt"});
    const int merchant = a.npc("merchant");
    size_t from = a.seen.size();
    send(a, MSG_MOVE_TO_INTERACT, {merchant});
    pump_for(a, MSG_SHOP_OPEN, from, 1200);
    /* taken with five in the bag: the log says so from the start */
    from = a.seen.size();
    send(a, MSG_QUEST_ACCEPT, {}, {"merchant_supplies"});
    const BotMsg taken = pump_for(a, MSG_QUEST_LOG_SYNC, from);
    EXPECT_EQ(taken.strs, (std::vector<std::string>{"merchant_supplies", "bring", "wolf_hunt"}));
    EXPECT_EQ(taken.ints, (std::vector<int>{1, 1, 5, 1}));

    auto slot = [&](const char *id) { return a.bag().at(id).first; };
    auto lying = [&](const char *id) {
        const BotMsg g = a.of(MSG_GROUND_ITEMS).back(); /* count, then id, type, count, 0 per item */
        for (size_t i = 0; i < g.strs.size(); i++)
            if (g.strs[i] == id) return g.ints.at(1 + 4 * i);
        return -1;
    };
    struct Step {
        const char *what;
        std::function<void()> act;
        std::vector<std::pair<std::string, int>> told;
    } steps[] = {
        {"an arrow bought: no news", [&] { send(a, MSG_SHOP_BUY, {merchant, 2, 1}); }, {}},
        {"two sold", [&] { send(a, MSG_SHOP_SELL, {merchant, slot("red_potion"), 2}); }, {{"bring", 3}}},
        {"one dropped", [&] { send(a, MSG_ITEM_DROP, {slot("red_potion"), 1}); }, {{"bring", 2}}},
        {"picked up again", [&] { send(a, MSG_ITEM_PICKUP, {lying("red_potion")}); }, {{"bring", 3}}},
        {"two brewed into a blue one", [&] { send(a, MSG_CRAFT_REQUEST, {}, {"brew_blue_potion"}); }, {{"bring", 1}}},
        {"five bought: done, on to the landing", [&] { send(a, MSG_SHOP_BUY, {merchant, 3, 5}); }, {{"plateau", 0}}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        from = a.seen.size();
        s.act();
        tick();
        barrier(a);
        EXPECT_EQ(updates(a, from, "merchant_supplies"), s.told);
    }
    /* nothing is taken: the stage counted what the bag holds */
    EXPECT_EQ(a.bag().at("red_potion").second, 6);
}

TEST_F(QuestStages, ADialogStageIsTalkedThroughAndAnEscortIsRefusedByName) {
    LogCapture log(LOG_WARNING);
    start([](const fs::path &r) {
        auto retype = [&](const char *file, const char *type) {
            cJSON *q = read_json(r / file);
            cJSON *stage = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(q, "stages"), 0);
            cJSON_ReplaceItemInObject(stage, "type", cJSON_CreateString(type));
            write_json(r / file, q);
        };
        retype("quests/greet_villager.json", "dialog");
        retype("quests/west_road.json", "escort");
    });
    EXPECT_TRUE(log.contains("quest 'west_road' is refused: its stage 'look' is an escort stage, which this server does not play"))
        << log.text();
    EXPECT_FALSE(log.contains("quest 'greet_villager' is refused")) << log.text();
    Player a;
    enter(a, "listener");
    const int scout = a.npc("scout"), elder = a.npc("elder"), villager = a.npc("villager");

    /* the scout's quest is never offered */
    size_t from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {scout});
    barrier(a);
    EXPECT_TRUE(a.of(MSG_QUEST_OFFER, from).empty());

    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {elder});
    EXPECT_EQ(pump_for(a, MSG_QUEST_OFFER, from).strs, std::vector<std::string>{"greet_villager"});
    send(a, MSG_QUEST_ACCEPT, {}, {"greet_villager"});
    barrier(a);

    /* the villager's dialog shows; closed early, the stage waits */
    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {villager});
    barrier(a);
    EXPECT_EQ(a.of(MSG_NPC_DIALOG, from).size(), 1u);
    send(a, MSG_NPC_DIALOG_REPLY, {}, {"END"});
    barrier(a);
    EXPECT_TRUE(updates(a, from, "greet_villager").empty());

    /* talked through to its end: the stage is done */
    from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {villager});
    send(a, MSG_NPC_DIALOG_REPLY, {}, {"valley"});
    send(a, MSG_NPC_DIALOG_REPLY, {}, {"thanks"});
    barrier(a);
    EXPECT_EQ(a.of(MSG_NPC_DIALOG, from).size(), 3u) << "the greeting, the valley, the end";
    EXPECT_EQ(updates(a, from, "greet_villager"), (std::vector<std::pair<std::string, int>>{{"report", 0}}));
}

} // namespace
