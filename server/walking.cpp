/* Players walking: a held direction stepped each tick with the shared
 * movement step (the hold time each input claims charged against what the
 * tick walked), and click-to-move, a route found on the map and walked like
 * an NPC's leg, told to the map as one path message. Tick thread only. */
#include <cmath>
#include <algorithm>
#include <vector>

#include "move_sim.h"
#include "path_sample.h"
#include "pathfind.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

const int kLegNodesMax = 128;            /* waypoints per path message */
const double kKeepAliveSeconds = 1.5;    /* a held direction with no input for this long stops */

/* A coordinate of where a route starts in tile t: as the path message
 * carries it (1/256 tile), and inside the tile, so server and clients walk
 * the same first stretch. */
float start_in_tile(float v, int t) {
    const float q = std::round(v * 256.0f) / 256.0f;
    return std::clamp(q, (float)t, (float)t + 255.0f / 256.0f);
}

/* Puts the routing player where its route has it at now (height from the
 * tile); true once the route's end is reached. */
bool route_follow(GameServer *s, Session *se, double now) {
    float x = se->st.wx, y = se->st.wy;
    bool done = sample_path_from(se->route_x0, se->route_y0, se->route, server_walk_speed(s, se), now - se->route_start,
                                 &x, &y, &se->facing);
    se->st.wx = x;
    se->st.wy = y;
    se->st.vx = se->st.vy = 0.0f;
    MoveSimTile tile;
    if (game_map_move_sim_tile(s->maps[se->map_id].map, x, y, &tile)) se->st.wz = tile.heightmap_h;
    /* the path message told every peer this much: no move records on the way */
    se->sent_x = x;
    se->sent_y = y;
    return done;
}

/* Ends the route where the player stands now and tells every peer (305);
 * the next walk step tells where that is (49). A peer stops the
 * figure where it drew it, often a little behind the walk (its frames, its
 * link), and only the place mends that: without it, a stop on the tile
 * clicked left the player's own figure short of it for good, the next
 * click on the spot being answered "already there". */
void cancel_route(GameServer *s, Session *se, double now) {
    if (!se->routing) return;
    route_follow(s, se, now);
    se->routing = false;
    se->walking = false;
    se->place_untold = true;
    server_for_map(s, se->map_id, [&](Session *o) { server_send_simple(o, {MSG_NPC_PATH_CANCEL, se->eid, se->route_path_id}); });
}

/* MSG_MOVE_TO in any of its shapes: the goal tile is its first two ints
 * (a height, the click point and the sender's position may follow, and are
 * not needed: the server walks from where it has the player). Answered by
 * 145 [gx, gy, path length] and walked as a path message, or by 146 [gx, gy,
 * reason] when no path leads there. */
void handle_move_to(GameServer *s, Session *se, NETW_MSG *m) {
    int gx = 0, gy = 0;
    if (!se->in_world) {
        n_log(LOG_ERR, "server: %s: walk-to outside the world ignored", se->peer.c_str());
        return;
    }
    if (!get_int_from_msg(m, &gx) || !get_int_from_msg(m, &gy)) {
        n_log(LOG_ERR, "server: %s: walk-to without a goal tile", se->peer.c_str());
        return;
    }
    double now = server_now(s);
    if (se->routing) route_follow(s, se, now); /* a new goal starts from where the old route has it */
    if (se->routing && !se->route.empty() && se->route.back().tx == gx && se->route.back().ty == gy) {
        /* the goal of the walk under way (a spot clicked again and again):
         * the walk goes on as it is. A new route from here would be the
         * same way, told to every peer again at each click */
        server_send_simple(se, {MSG_MOVE_TO_ACK, gx, gy, (int)se->route.size()});
        return;
    }
    PathNode nodes[kLegNodesMax + 1];
    int count = pathfind_find_path(se->map_id.c_str(), (int)std::floor(se->st.wx), (int)std::floor(se->st.wy), gx, gy,
                                   nodes, kLegNodesMax + 1);
    if (count < 1) {
        if (se->routing) cancel_route(s, se, now);
        server_send_simple(se, {MSG_MOVE_TO_NACK, gx, gy}, {"server.move.unreachable"});
        return;
    }
    /* a goal further than one path message reaches is walked towards, one message long */
    server_send_simple(se, {MSG_MOVE_TO_ACK, gx, gy, count});
    se->held_dir = -1;
    input_timing_reset(&se->timing);
    if (count < 2) { /* already on the goal tile */
        if (se->routing) cancel_route(s, se, now);
        return;
    }
    se->route.assign(nodes, nodes + count);
    /* the new route goes on from where the player stands, not from its
     * tile's centre: a goal changed before the figure left its tile would
     * otherwise put it back there, and clicks that come quicker than a
     * tile's walk would hold it in place */
    se->route_x0 = start_in_tile(se->st.wx, nodes[0].tx);
    se->route_y0 = start_in_tile(se->st.wy, nodes[0].ty);
    se->route_start = now;
    /* the same instant the server walks it from, not a second reading of
     * the clock: the path message must start where and when the route does */
    se->route_start_ms = (uint32_t)(now * 1000.0);
    se->route_path_id = s->next_path_id++;
    se->routing = true;
    se->walking = true;
    se->place_untold = false; /* the path message starts where it stands */
    route_follow(s, se, now);
    server_for_map(s, se->map_id, [&](Session *o) { send_player_path(s, o, se); });
}

} // namespace

void walking_link_measured(GameServer *s, Session *se, NETW_MSG *m) {
    int id = 0;
    double sent = 0;
    if (!se->in_world || !get_int_from_msg(m, &id) || !get_nb_from_msg(m, &sent)) return;
    const double rtt = server_now(s) - sent;
    /* the time is the peer's echo: one it cannot have been sent at (in the
     * future, or older than a live link's heartbeat timeout) is no measure */
    if (!(rtt >= 0.0 && rtt <= INPUT_TIMING_CATCH_UP_MAX)) {
        /* once per session: a peer sending such answers by the hundred
         * must not fill the log */
        if (!se->told_bad_echo)
            n_log(LOG_NOTICE, "server: %s: heartbeat %d answered with a time of %.3f, %.3f s from now; not measured",
                  se->peer.c_str(), id, sent, rtt);
        se->told_bad_echo = true;
        return;
    }
    /* the quickest trip seen: a peer can hold an answer back to make a trip
     * look longer (and so earn more standing credit), never make one quicker
     * than the link is */
    if (se->link_rtt < 0.0 || rtt < se->link_rtt) se->link_rtt = rtt;
    n_log(LOG_DEBUG, "server: %s: heartbeat %d came back after %.3f s", se->peer.c_str(), id, rtt);
}

void handle_input(GameServer *s, Session *se, NETW_MSG *m) {
    int dir = 0;
    double sent_at = 0, dt = 0;
    if (!se->in_world) {
        /* movement input is not paced: a peer repeating it costs the log
         * one line a connection, and the count */
        peer_fault(se, LOG_ERR, "movement input outside the world", "server: %s: movement input outside the world ignored",
                   se->peer.c_str());
        return;
    }
    if (!get_int_from_msg(m, &dir)) {
        peer_fault(se, LOG_ERR, "movement input without a direction", "server: %s: movement input without a direction",
                   se->peer.c_str());
        return;
    }
    /* the doubles: the sender's server time, then how long it held the
     * direction before this input; an input without them held nothing */
    if (!get_nb_from_msg(m, &sent_at) || !get_nb_from_msg(m, &dt)) dt = 0;
    if (dir < -2 || dir >= DIR_COUNT) return; /* unknown directions are ignored */
    double now = server_now(s);
    /* steering by hand ends a click-to-move walk; a stop alone does not */
    if (dir >= 0 && se->routing) cancel_route(s, se, now);
    if (dir >= 0) pace_walk_forget(se); /* and a walk still waiting for its turn */
    if (dir >= 0) combat_player_steered(se);
    if (!se->routing) {
        const double tick = 1.0 / s->cfg.tick_hz;
        const InputWalk walk = {server_walk_speed(s, se), tick, game_map_move_sim_tile, s->maps[se->map_id].map,
                                input_timing_start_late_max(se->link_rtt, tick)};
        const double caught_up = input_timing_charge(&se->timing, dt, now, &se->st, &walk);
        if (caught_up > 0) se->facing = se->timing.dir;
        n_log(LOG_DEBUG,
              "server: %s: input %d at %.3f tells of %.3f s held; %.3f s held told, %.3f s walked (%.3f s caught up) "
              "at (%.2f,%.2f) in a tick %.3f s late",
              se->account.c_str(), dir, now, dt, se->timing.claimed, se->timing.walked, caught_up, (double)se->st.wx,
              (double)se->st.wy, std::max(0.0, now - s->tick_due));
    }
    if (dir == -2) return; /* a jump's time is charged; it changes no direction */
    input_timing_take(&se->timing, dir);
    /* a stop in the middle of a click-to-move walk leaves the player walking it */
    if (dir < 0 && !se->routing) input_timing_stood(&se->timing, now);
    se->held_dir = dir;
    se->last_input = now;
}

void step_walkers(GameServer *s, double now, float dt) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing || se->routing) continue;
        if (se->held_dir >= 0 && now - se->last_input > kKeepAliveSeconds) {
            se->held_dir = -1;
            /* the player stands from where the ticks had walked it (this
             * tick's place in the pace, past what its lateness skipped and
             * credited), not from when a late tick ran: the time between
             * was walked by no tick and would be walked back by no input */
            const double stood = s->tick_due > 0.0 ? std::min(now, s->tick_due + s->tick_skipped) : now;
            n_log(LOG_DEBUG, "server: %s: held direction stopped at %.3f, %.3f s after its last input, standing from "
                  "%.3f", se->account.c_str(), now, now - se->last_input, stood);
            input_timing_timed_out(&se->timing, stood);
        }
        bool was_walking = se->walking;
        int old_facing = se->facing;
        if (se->held_dir >= 0) {
            MoveSimFlags fl;
            move_sim_step(&se->st, se->held_dir, server_walk_speed(s, se), dt, game_map_move_sim_tile,
                          s->maps[se->map_id].map, &fl);
            input_timing_walked(&se->timing, dt);
            se->facing = se->held_dir;
            se->walking = fl.moved != 0;
        } else {
            se->walking = false;
        }
        bool changed = se->walking != was_walking || se->facing != old_facing || se->st.wx != se->sent_x ||
                       se->st.wy != se->sent_y || se->place_untold;
        if (!changed) continue;
        se->place_untold = false;
        se->seq++;
        se->sent_x = se->st.wx;
        se->sent_y = se->st.wy;
        server_for_map(s, se->map_id, [&](Session *o) { send_record(s, o, se, MSG_ENTITY_MOVE, se->seq); });
    }
}

/* Walks every routing player one tick; the end of a route is an idle move
 * record (49) to every peer, as an NPC's leg ends. */
void step_routes(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->routing || !se->in_world || se->closing) continue;
        if (!route_follow(s, se, now)) continue;
        se->routing = false;
        se->walking = false;
        input_timing_stood(&se->timing, now);
        se->seq++;
        server_for_map(s, se->map_id, [&](Session *o) { send_record(s, o, se, MSG_ENTITY_MOVE, se->seq); });
    }
}

/* The tick loop skipped seconds of ticks: everyone walking by held keys
 * stood still meanwhile while their clients walked on. */
void skipped_ticks(GameServer *s, double seconds) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (se->in_world && !se->closing && !se->routing && se->held_dir >= 0)
            input_timing_ticks_skipped(&se->timing, seconds);
    }
}

void server_move_to(GameServer *s, Session *se, NETW_MSG *msg) { handle_move_to(s, se, msg); }
void server_cancel_route(GameServer *s, Session *se, double now) { cancel_route(s, se, now); }
float server_walk_speed(const GameServer *s, const Session *se) { return (float)(s->cfg.walk_speed * se->mod.speed); }
