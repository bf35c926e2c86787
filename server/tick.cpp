/* The tick thread's loop: at a fixed rate it adopts the connections the
 * accept pool handed over (stepping TLS handshakes without blocking), answers
 * the key-derivation results, reads each session's messages into the
 * routing, steps the world, keeps heartbeats and the game hour going, and
 * reaps the sessions that closed or were lost; then what must outlive a
 * crash is handed to the writer thread (the accounts, the ground) and the
 * world clock written. Between ticks it answers what the writer reported.
 * The tick thread owns every session and the world. */
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "server_internal.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_ssl.h"
#include "vaskoro/n_reactor.h"

namespace {

const int kMsgsPerTick = 256;            /* per session, so one peer cannot starve the tick */
const double kHeartbeatDeadSeconds = 30.0;

void close_session(Session *se, const char *reason) {
    if (se->closing) return;
    se->closing = true;
    se->close_reason = reason;
}

/* Steps each pending TLS handshake once; done ones join the reactor. */
std::vector<NETWORK *> step_handshakes(GameServer *s, std::vector<NETWORK *> fresh) {
    double now = server_now(s);
    for (NETWORK *n : fresh) s->handshaking.emplace_back(n, now + s->cfg.tls_handshake_seconds);
    std::vector<NETWORK *> done;
    for (size_t i = 0; i < s->handshaking.size();) {
        NETWORK *n = s->handshaking[i].first;
        int r = netw_ssl_server_handshake_once(n, s->tls);
        bool late = now > s->handshaking[i].second;
        if (r == -10 || r == -11) {
            if (!late) {
                i++;
                continue;
            }
            n_log(LOG_NOTICE, "server: TLS handshake of %s timed out", n->link.ip ? n->link.ip : "?");
        }
        if (r == 1 && n_reactor_register(s->reactor, n) == 1) done.push_back(n);
        else admission_close(s, &n);
        s->handshaking[i] = s->handshaking.back();
        s->handshaking.pop_back();
    }
    return done;
}

/* The connections the accept pool handed over become sessions. */
void adopt_fresh(GameServer *s) {
    std::vector<NETWORK *> fresh;
    {
        std::lock_guard<std::mutex> g(s->fresh_lock);
        fresh.swap(s->fresh);
    }
    if (s->tls) fresh = step_handshakes(s, std::move(fresh));
    for (NETWORK *n : fresh) {
        auto se = std::make_unique<Session>();
        se->sid = s->next_sid++;
        se->netw = n;
        se->peer = n->link.ip ? n->link.ip : "?";
        se->opened_at = server_now(s);
        se->hello_due = se->opened_at + s->cfg.hello_seconds;
        se->answer_bound = s->cfg.answer_queue_bytes;
        se->answer_total = &s->answer_total;
        n_log(LOG_INFO, "server: connection opened, peer %s (session %llu)", se->peer.c_str(),
              (unsigned long long)se->sid);
        s->sessions[se->sid] = std::move(se);
    }
}

void read_messages(GameServer *s, Session *se) {
    for (int i = 0; i < kMsgsPerTick && !se->closing; i++) {
        N_STR *raw = netw_get_msg(se->netw);
        if (!raw) return;
        NETW_MSG *m = make_msg_from_str(raw);
        /* login and account messages carry a password: wipe the wire copy */
        if (raw->data) OPENSSL_cleanse(raw->data, raw->length);
        free_nstr(&raw);
        if (!m) {
            n_log(LOG_ERR, "server: %s: message that does not decode; connection ended", se->peer.c_str());
            close_session(se, "bad message");
            return;
        }
        dispatch(s, se, &m);
        if (m) delete_msg(&m);
    }
}

/* Keeps the players' links alive: heartbeats, a link that answers none
 * ended, and the game hour. */
void heartbeats(GameServer *s, double now) {
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        if (!se->in_world || se->closing) continue;
        if (now - se->last_heartbeat_answer > kHeartbeatDeadSeconds) {
            n_log(LOG_NOTICE, "server: %s ('%s') answered no heartbeat for %.0f s", se->peer.c_str(),
                  se->account.c_str(), kHeartbeatDeadSeconds);
            close_session(se, "heartbeat timeout");
            continue;
        }
        if (now >= se->next_heartbeat) {
            se->next_heartbeat = now + kHeartbeatSeconds;
            server_send_simple(se, {MSG_HEARTBEAT, ++se->heartbeat_id}, {}, {now});
        }
        if (now >= se->next_time_sync) {
            se->next_time_sync = now + kTimeSyncSeconds;
            server_send_simple(se, {MSG_TIME_SYNC}, {}, {game_hour(s)});
        }
    }
}

/* Logs each session out and ends its connection: the reactor is asked to
 * close them all, and the closes, which wait for it and for the kernel,
 * are the closer thread's (closer.cpp). */
void end_sessions(GameServer *s, const std::vector<std::pair<Session *, std::string>> &ending) {
    for (const auto &[se, reason] : ending) {
        server_logout(s, se);
        peer_faults_end(se);
        n_log(LOG_INFO, "server: connection closed, peer %s%s%s, reason: %s", se->peer.c_str(),
              se->account.empty() ? "" : ", account ", se->account.c_str(), reason.c_str());
        n_reactor_close_netw_ask(se->netw);
    }
    for (const auto &e : ending) {
        answers_forget(e.first);
        closer_hand(s, &e.first->netw);
    }
}

void reap(GameServer *s) {
    std::vector<std::pair<Session *, std::string>> ending;
    for (auto &kv : s->sessions) {
        Session *se = kv.second.get();
        uint32_t st = se->netw->state.load();
        if (se->closing) ending.emplace_back(se, se->close_reason);
        else if (st & (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR)) ending.emplace_back(se, "connection lost");
    }
    if (ending.empty()) return;
    end_sessions(s, ending);
    for (const auto &e : ending) s->sessions.erase(e.first->sid);
}

} // namespace

void handle_heartbeat_ack(GameServer *s, Session *se) {
    if (se->in_world) se->last_heartbeat_answer = server_now(s);
}

/* One world step after the messages: walking, NPCs, then the fighting
 * (projectiles, status effects and regeneration, deaths and respawns), the
 * places quests send the player to, heartbeats, and last the one text per
 * player the tick's drops and pickups wait for, handed to the writer, and
 * the ground lists. */
void world_step(GameServer *s, double now, float dt) {
    pace_walks_due(s, now);
    step_routes(s, now);
    character_tick(s, now);
    map_objects_tick(s);
    step_walkers(s, now, dt);
    npc_ai_tick(s, now);
    combat_tick(s, now);
    social_tick(s, now);
    journal_tick(s);
    map_view_tick(s);
    heartbeats(s, now);
    pace_tick(s, now);
    login_pace_tick(s, now);
    chat_log_drain(s);
    item_saves_flush(s);
    /* a server without the writer thread (offline) wrote them already */
    disk_writer_drain(s);
}

/* The longest the tick loop sleeps before it looks at the clock again: a
 * clock that jumps (a test's, the machine's) is seen this late at most. */
const double kTickLoopLookSeconds = 0.005;

void game_server_clock_moved(GameServer *srv) {
    if (!srv) return;
    {
        std::lock_guard<std::mutex> g(srv->clock_lock);
        srv->clock_moved = true;
    }
    srv->clock_cv.notify_one();
}

void tick_loop(GameServer *s) {
    const double period = 1.0 / s->cfg.tick_hz;
    double next = server_now(s);
    while (!s->stop.load()) {
        double now = server_now(s);
        if (now < next) {
            /* between ticks: what the writer reported is answered at once,
             * not a tick later */
            disk_writer_drain(s);
            std::unique_lock<std::mutex> g(s->clock_lock);
            s->clock_cv.wait_for(g, std::chrono::duration<double>(std::min(next - now, kTickLoopLookSeconds)),
                                 [&] { return s->clock_moved; });
            s->clock_moved = false;
            continue;
        }
        const double due = next;
        double skipped_s = 0.0;
        next += period;
        if (next < now - period) {
            /* overrun: no burst of catch-up ticks, the next one keeps the
             * pace's phase; the walking the skipped ticks would have done is
             * walked when the held inputs claim it */
            const double skipped = std::floor((now - due) / period);
            n_log(LOG_DEBUG, "server: tick loop fell behind at %.3f: %.0f ticks skipped", now, skipped);
            skipped_s = skipped * period;
            skipped_ticks(s, skipped_s);
            next = due + (skipped + 1) * period;
        }
        const auto began = std::chrono::steady_clock::now();
        s->tick_due = due;
        s->tick_skipped = skipped_s;
        adopt_fresh(s);
        login_drain_kdf(s);
        disk_writer_drain(s);
        for (auto &kv : s->sessions) {
            read_messages(s, kv.second.get());
            queue_manifest_due(kv.second.get());
        }
        /* after the reads: a client sends its login right behind its hello,
         * and one whose login is in hand no longer waits for a place */
        admission_tick(s, now);
        world_step(s, now, (float)period);
        reap(s);
        persist_tick(s, now);
        logout_retry_saves(s, now, false);
        ground_store_tick(s, now, false);
        world_clock_tick(s, now);
        /* measured on the steady clock: a test's clock may stand still */
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::lock_guard<std::mutex> g(s->stats_lock);
        if (s->tick_durations.size() < 1000000) s->tick_durations.push_back(took);
        if (took > period) s->tick_overruns++;
    }
    std::vector<std::pair<Session *, std::string>> stopping;
    for (auto &kv : s->sessions) stopping.emplace_back(kv.second.get(), "server stopping");
    end_sessions(s, stopping);
    s->sessions.clear();
    social_loot_stop(s);
    /* the last texts go to the writer; the stop waits for it and hands
     * the ground once more with the drops its reports lay down
     * (disk_writer_stop) */
    logout_retry_saves(s, server_now(s), true);
    ground_store_tick(s, server_now(s), true);
    world_clock_save(s);
    std::vector<NETWORK *> fresh;
    {
        std::lock_guard<std::mutex> g(s->fresh_lock);
        fresh.swap(s->fresh);
    }
    for (NETWORK *n : fresh) admission_close(s, &n);
    for (auto &h : s->handshaking) admission_close(s, &h.first);
    s->handshaking.clear();
}

void server_close_session(Session *se, const char *reason) { close_session(se, reason); }
