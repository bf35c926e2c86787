/* Quest targets for the compass: the message of a quest log's targets and
 * the reach-location stages a step completes. No connection or session of
 * its own: the caller sends what it builds. Tick thread only. */
#ifndef VASKORO_SERVER_QUEST_TARGETS_H
#define VASKORO_SERVER_QUEST_TARGETS_H

#include <cstring>
#include <string>
#include <vector>

#include "msg_types.h"
#include "quest_log.h"
#include "vaskoro/n_network_msg.h"

/* A quest whose reach stage a step completed; complete: it was the last. */
struct QuestReached {
    std::string quest_id;
    bool complete;
};

/* MSG_QUEST_TARGET_SYNC for log: one target per active quest whose current
 * stage names a target map (quest, stage, map, x, y, radius, the quest's
 * place in the active list mod 8). The caller owns the message; NULL when
 * it cannot be built. */
NETW_MSG *quest_targets_msg(const PlayerQuestLog *log);

/* Advances every active reach-location stage on map_id whose target lies
 * within its radius of tile (tx, ty); returns those quests in log order. */
std::vector<QuestReached> quest_targets_reach(PlayerQuestLog *log, const std::string &map_id, int tx, int ty);

#endif
