/* Server entity messages as the wire carries them, for the client's entity
 * tests, benchmark and fuzz target: built with the library's message
 * builder, serialised, parsed back, and positioned after the type integer,
 * exactly as the dispatcher hands them over. */
#ifndef VASKORO_TEST_ENTITY_PAYLOADS_H
#define VASKORO_TEST_ENTITY_PAYLOADS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "game_bot.h"
#include "vaskoro/n_network.h"

#include "vaskoro/n_network_msg.h"

/* Owns one decoded message; get() is positioned after its type. */
class WireMsg {
  public:
    /* type first, then whatever fill appends; serialised and parsed back. */
    WireMsg(int type, const std::function<void(NETW_MSG *)> &fill);
    ~WireMsg();
    WireMsg(const WireMsg &) = delete;
    WireMsg &operator=(const WireMsg &) = delete;
    NETW_MSG *get() const { return msg_; }
    int type() const { return type_; }

  private:
    NETW_MSG *msg_ = nullptr;
    int type_ = -1;
};

/* A connection record whose engine never runs: what the client queues on
 * it stays in its send list, where take() reads it back decoded. */
class QueuedSends {
  public:
    QueuedSends();
    ~QueuedSends();
    QueuedSends(const QueuedSends &) = delete;
    QueuedSends &operator=(const QueuedSends &) = delete;
    NETWORK *netw() const { return netw_; }
    /* Everything queued since the last call, oldest first. */
    std::vector<BotMsg> take();

  private:
    NETWORK *netw_ = nullptr;
    int fds_[2] = {-1, -1};
};

/* The 24-byte record. */
std::string wire_record(float x, float y, float vx, float vy, int dir, int anim, uint32_t t_ms, float z = 0.0f);

/* Fills for the common messages. */
void fill_spawn(NETW_MSG *m, int eid, double x, double y, int type = 1, int dir = 4, int anim = 0,
                double vx = 0.0, double vy = 0.0);
void fill_move(NETW_MSG *m, int eid, int seq, const std::string &record);
/* start ms, speed in tiles/s, start tile position, waypoint steps. */
void fill_npc_path(NETW_MSG *m, int eid, int path_id, int start_ms, float speed, float sx, float sy, int count,
                   const std::string &steps);

#endif
