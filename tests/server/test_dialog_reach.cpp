/* An NPC's dialog on the stand-in holds only within reach: a reply sent
 * after the player walked away is refused with its key and the dialog
 * ends; nothing of the next node is shown. */
#include "fight_fixture.h"
#include "log_capture.h"

namespace {

class DialogReachTest : public FightTest {};

TEST_F(DialogReachTest, AReplyFromOutOfReachEndsTheDialog) {
    start();
    Player a;
    enter(a, "talker");
    const int villager = a.npc("villager");
    ASSERT_GE(villager, 2048);
    size_t from = a.seen.size();
    send(a, MSG_NPC_INTERACT, {villager});
    EXPECT_EQ(pump_for(a, MSG_NPC_DIALOG, from).ints, (std::vector<int>{villager, 2}));

    /* ten tiles west of the villager */
    const Pos npc = a.where(villager);
    send(a, MSG_MOVE_TO, {(int)npc.x - 10, (int)npc.y});
    ASSERT_TRUE(pump(a, [&] { return a.where(a.eid).x < npc.x - 9; }, 400)) << "the walk never got there";
    barrier(a);

    LogCapture log(5);
    from = a.seen.size();
    send(a, MSG_NPC_DIALOG_REPLY, {}, {"valley"});
    tick();
    barrier(a);
    const std::vector<BotMsg> shown = a.of(MSG_NPC_DIALOG, from);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].ints, (std::vector<int>{villager, 0})) << "the dialog ends instead of going on";
    bool told = false;
    for (const BotMsg &m : a.of(MSG_CHAT_RECV, from)) told |= m.strs.size() > 1 && m.strs[1] == "server.npc.too_far";
    EXPECT_TRUE(told);
    EXPECT_TRUE(log.contains("dialog reply to 'Villager' refused (too far)")) << log.text();
}

} // namespace
