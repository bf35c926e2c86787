/* The item and trade modes: --spam (drop and pickup bursts), --pace (a
 * crowd at the allowed pace) and --trades (pairs trading in lock-step),
 * each beside the probe (see bench_server_load.cpp for the tables). */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "msg_types.h"

#include "load_bots.h"

namespace server_load {

/* ---- --spam ---- */

/* Players beside the spammers and the probe in the spam steps: walking as
 * in the load steps, so the tick has its usual work besides the ground. */
const int kSpamWalkers = 16;
const int kSpammersMax = 4;

/* A player dropping and picking up single items in bursts: a burst of n
 * requests alternates a drop of one from its fullest stack with a pickup of
 * an item it last saw on the ground, and the next burst goes once every
 * answer of this one came back. */
struct Spammer {
    int fullest_slot = -1;
    std::vector<int> ground; /* ground item ids as last listed */
    size_t next_pick = 0;
    int outstanding = 0;
    long answered = 0, refused = 0;
};

void spam_take(Bot &b, Spammer &sp) {
    std::vector<int> ints;
    std::vector<double> dbls;
    int t;
    while ((t = take(b.netw, &ints, nullptr, &dbls)) != -1) {
        if (t == MSG_ITEM_DROP_ACK || t == MSG_ITEM_PICKUP_ACK) {
            sp.outstanding--;
            sp.answered++;
            const bool ok = t == MSG_ITEM_DROP_ACK ? ints.size() >= 2 && ints[1] > 0 : !ints.empty() && ints[0] == 1;
            if (!ok) sp.refused++;
        } else if (t == MSG_INVENTORY_SYNC && ints.size() >= 2) {
            sp.fullest_slot = fullest_of(ints);
        } else if (t == MSG_GROUND_ITEMS && !ints.empty()) {
            sp.ground.clear();
            for (int k = 0; k < ints[0] && 1 + 4 * k < (int)ints.size(); k++) sp.ground.push_back(ints[1 + 4 * k]);
            sp.next_pick = 0;
        }
    }
}

void spam_burst(Bot &b, Spammer &sp, int n) {
    for (int i = 0; i < n; i++) {
        if (i % 2 == 0 || sp.next_pick >= sp.ground.size()) send(b.netw, MSG_ITEM_DROP, {sp.fullest_slot, 1}, {}, {});
        else send(b.netw, MSG_ITEM_PICKUP, {sp.ground[sp.next_pick++]}, {}, {});
        sp.outstanding++;
    }
}

struct SpamFigures : ProbeFigures { /* the probe's clock-sync answers */
    long answered = 0, refused = 0; /* the spammers' drops and pickups */
    int disconnects = 0;
};

/* One step: `spammers` of the spam bots bursting `burst` requests, the
 * walkers walking, and the probe asking the clock every 100 ms (one
 * question at a time) and timing each answer. */
SpamFigures spam_step(GameServer *srv, std::vector<Bot> &spam_bots, std::vector<Spammer> &spam, Bot &probe,
                      std::vector<Bot> &walkers, int spammers, int burst, double seconds, std::mt19937 &rng) {
    SpamFigures out;
    Probe clock{&probe};
    std::vector<int> ints;
    std::vector<double> dbls;
    game_server_take_tick_stats(srv, nullptr, nullptr);
    const Clock::time_point begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next_input = begin;
    for (Spammer &sp : spam) sp.answered = sp.refused = 0;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        const bool input = now >= next_input;
        if (input) next_input = now + std::chrono::milliseconds(100);
        for (Bot &w : walkers) {
            if (!w.in_world || dead(w.netw)) continue;
            if (input) {
                if (rng() % 10 == 0) w.dir = (int)(rng() % 8);
                send(w.netw, MSG_PLAYER_INPUT, {w.dir, 0}, {}, {0.0, 0.0});
            }
            while (take(w.netw, &ints) != -1) {
            }
        }
        for (int i = 0; i < (int)spam_bots.size(); i++) {
            if (!spam_bots[i].in_world || dead(spam_bots[i].netw)) continue;
            spam_take(spam_bots[i], spam[i]);
            if (i < spammers && spam[i].outstanding <= 0 && spam[i].fullest_slot >= 0) {
                spam[i].outstanding = 0;
                spam_burst(spam_bots[i], spam[i], burst);
            }
        }
        if (probe.in_world && !dead(probe.netw)) clock.step(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    /* the spammers' last answers drain before the next step (bounded) */
    const auto drain_end = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        int left = 0;
        for (int i = 0; i < (int)spam_bots.size(); i++)
            if (spam_bots[i].in_world && !dead(spam_bots[i].netw)) {
                spam_take(spam_bots[i], spam[i]);
                if (spam[i].outstanding > 0) left++;
            }
        for (Bot &w : walkers)
            if (w.in_world && !dead(w.netw))
                while (take(w.netw, &ints) != -1) {
                }
        while (probe.in_world && take(probe.netw, &ints, nullptr, &dbls) != -1) {
        }
        if (!left || Clock::now() > drain_end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    static_cast<ProbeFigures &>(out) = probe_figures(srv, clock.answers);
    for (int i = 0; i < spammers && i < (int)spam.size(); i++) {
        out.answered += spam[i].answered;
        out.refused += spam[i].refused;
    }
    for (Bot *b : {&probe})
        if (b->in_world && dead(b->netw)) out.disconnects++;
    for (std::vector<Bot> *group : {&spam_bots, &walkers})
        for (Bot &b : *group)
            if (b.in_world && dead(b.netw)) out.disconnects++;
    return out;
}

/* The spam table: the probe's clock-sync answer with no spammer, then 1 and
 * 4 spammers in bursts of 40, and 4 in bursts of 200, beside the walkers;
 * then the p95 with 4 spammers over the p95 without. */
int spam_main(double step_seconds) {
    const std::string data =
        std::filesystem::temp_directory_path() / ("vaskoro_spam_" + std::to_string(getpid()));
    ServerConfig cfg;
    cfg.data = data;
    GameServer *srv = start_server(cfg, " (run from the project root)");
    if (!srv) return 1;
    const int port = game_server_port(srv);
    std::vector<Bot> spam_bots(kSpammersMax), walkers(kSpamWalkers);
    std::vector<Spammer> spam(kSpammersMax);
    Bot probe;
    std::vector<Bot *> all{&probe};
    for (Bot &b : spam_bots) all.push_back(&b);
    for (Bot &b : walkers) all.push_back(&b);
    for (size_t i = 0; i < all.size(); i++)
        if (!start(*all[i], port, "spam" + std::to_string(i), true)) all[i]->failed = true;
    const int failed = enter_world(all, std::chrono::seconds(60), false);
    if (failed) fprintf(stderr, "server_load: %d of %zu players never entered the world\n", failed, all.size());
    /* the world entry's own messages (the bag among them) are taken first */
    for (int i = 0; i < kSpammersMax; i++) spam_take(spam_bots[i], spam[i]);
    std::mt19937 rng(7);
    struct Row {
        int spammers, burst;
    };
    const Row rows[] = {{0, 0}, {1, 40}, {4, 40}, {4, 200}};
    double quiet_p95 = 0, loud_p95 = 0;
    printf("spammers burst  answer_p50_ms answer_p95_ms answer_max_ms tick_p50_ms tick_p99_ms spam_answers"
           " spam_refused disconnects\n");
    for (const Row &r : rows) {
        const SpamFigures f = spam_step(srv, spam_bots, spam, probe, walkers, r.spammers, r.burst, step_seconds, rng);
        if (r.spammers == 0) quiet_p95 = f.p95;
        if (r.spammers == kSpammersMax && r.burst == 40) loud_p95 = f.p95;
        printf("%8d %5d %14.1f %13.1f %13.1f %11.3f %11.3f %12ld %12ld %11d\n", r.spammers, r.burst, f.p50 * 1e3,
               f.p95 * 1e3, f.max * 1e3, f.tick_p50 * 1e3, f.tick_p99 * 1e3, f.answered, f.refused, f.disconnects);
        fflush(stdout);
    }
    printf("answer p95 with %d spammers (bursts of 40) over none: %.2f\n", kSpammersMax,
           quiet_p95 > 0 ? loud_p95 / quiet_p95 : 0.0);
    for (Bot *b : all)
        if (b->netw) netw_close(&b->netw);
    game_server_stop(&srv);
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return 0;
}

/* ---- --pace and --trades ---- */

/* The pace table: n players each drop one item of their fullest stack or
 * pick one up off the ground, alternately, every 200 ms all at once (the
 * pace a hand may keep), and a bystander asks the clock every 100 ms: its
 * answer's p50, p95 and max, the tick's p50/p99, and the moves answered
 * and refused per second, for 0, 16, 32 and 64 players. */
int pace_main(double step_seconds) {
    const int counts[] = {0, 16, 32, 64};
    Stage st;
    if (!stage_up(st, 64, "pace")) return 1;
    std::vector<Spammer> sp(st.bots.size());
    for (size_t i = 0; i < st.bots.size(); i++) {
        sp[i].fullest_slot = st.bots[i].fullest_slot; /* the bag came while entering */
        spam_take(st.bots[i], sp[i]);
    }
    printf("players answer_p50_ms answer_p95_ms answer_max_ms tick_p50_ms tick_p99_ms moves_per_s refused_per_s\n");
    for (int n : counts) {
        Probe probe;
        probe.bot = &st.probe;
        for (Spammer &x : sp) x.answered = x.refused = x.outstanding = 0;
        game_server_take_tick_stats(st.srv, nullptr, nullptr);
        const Clock::time_point begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
        auto beat = begin;
        long beats = 0;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            for (size_t i = 0; i < st.bots.size(); i++)
                if (st.bots[i].in_world && !dead(st.bots[i].netw)) spam_take(st.bots[i], sp[i]);
            if (now >= beat) {
                beat += std::chrono::milliseconds(200);
                for (int i = 0; i < n && i < (int)st.bots.size(); i++) {
                    Spammer &x = sp[i];
                    if (x.fullest_slot < 0) continue;
                    if (beats % 2 == 0 || x.ground.empty()) {
                        send(st.bots[i].netw, MSG_ITEM_DROP, {x.fullest_slot, 1}, {}, {});
                    } else {
                        send(st.bots[i].netw, MSG_ITEM_PICKUP, {x.ground[(size_t)i % x.ground.size()]}, {}, {});
                    }
                }
                beats++;
            }
            probe.step(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double took = secs(begin, Clock::now());
        const ProbeFigures f = probe_figures(st.srv, probe.answers);
        long answered = 0, refused = 0;
        for (int i = 0; i < n; i++) {
            answered += sp[i].answered;
            refused += sp[i].refused;
        }
        printf("%7d %13.1f %13.1f %13.1f %11.3f %11.3f %11.1f %13.1f\n", n, f.p50 * 1e3, f.p95 * 1e3, f.max * 1e3,
               f.tick_p50 * 1e3, f.tick_p99 * 1e3, (double)(answered - refused) / took, (double)refused / took);
        fflush(stdout);
        /* the last answers drain before the next row */
        const auto drain_end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < drain_end) {
            for (size_t i = 0; i < st.bots.size(); i++)
                if (st.bots[i].in_world && !dead(st.bots[i].netw)) spam_take(st.bots[i], sp[i]);
            probe.step(Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stage_down(st);
    return 0;
}

void pair_step(Pair &p, Clock::time_point now) {
    std::vector<int> ints;
    for (int k = 0; k < 2; k++) {
        Bot &b = *p.side[k];
        int t;
        while ((t = take(b.netw, &ints)) != -1) {
            if (t == MSG_TRADE_REQUEST && k != p.asker) send_type_only(b.netw, MSG_TRADE_ACCEPT);
            else if (t == MSG_TRADE_OFFER_UPDATE && ints.size() >= 3) {
                if (k == p.asker && ints[0] == 0 && ints[1] == 0 && ints[2] == 0 && p.stage == 1) {
                    p.stage = 3;
                    send(b.netw, MSG_TRADE_OFFER_UPDATE, {0, 0, 1}, {}, {});
                    send(b.netw, MSG_TRADE_LOCK, {0}, {}, {});
                } else if (k != p.asker && ints[0] == 1 && ints.back() == 1) {
                    send(b.netw, MSG_TRADE_LOCK, {0}, {}, {});
                }
            } else if (t == MSG_TRADE_LOCK && !ints.empty()) {
                (ints[0] == 1 ? p.locked_seen[k] : p.own_locked[k]) = true;
                if (p.locked_seen[k] && p.own_locked[k] && !p.confirmed[k]) {
                    p.confirmed[k] = true;
                    send_type_only(b.netw, MSG_TRADE_CONFIRM);
                }
            } else if (t == MSG_TRADE_COMPLETE) {
                p.done[k] = true;
            } else if (t == MSG_TRADE_CANCEL) {
                p.cancels++;
                p.stage = 0;
            }
        }
    }
    if (p.done[0] && p.done[1]) {
        p.trades++;
        p.stage = 0;
    }
    if (p.stage != 0 && secs(p.since, now) > 3) p.stage = 0; /* lost: start again */
    if (p.stage == 0) {
        p.asker ^= 1;
        for (int k = 0; k < 2; k++) p.own_locked[k] = p.locked_seen[k] = p.confirmed[k] = p.done[k] = false;
        p.stage = 1;
        p.since = now;
        send(p.side[p.asker]->netw, MSG_TRADE_REQUEST, {p.side[p.asker ^ 1]->eid}, {}, {});
    }
}

/* The trade table: 16 pairs trading in lock-step beside a probe asking the
 * clock: its answer's p50, p95 and max, the tick's p50/p99 and the trades
 * done per second (each one two files written). */
int trades_main(double step_seconds) {
    const int kPairs = 16;
    Stage st;
    if (!stage_up(st, 2 * kPairs, "trades")) return 1;
    std::vector<Pair> pairs(kPairs);
    for (int i = 0; i < kPairs; i++) {
        pairs[i].side[0] = &st.bots[2 * i];
        pairs[i].side[1] = &st.bots[2 * i + 1];
    }
    Probe probe;
    probe.bot = &st.probe;
    game_server_take_tick_stats(st.srv, nullptr, nullptr);
    const Clock::time_point begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_seconds));
    while (Clock::now() < end) {
        const auto now = Clock::now();
        for (Pair &p : pairs) pair_step(p, now);
        probe.step(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = secs(begin, Clock::now());
    const ProbeFigures f = probe_figures(st.srv, probe.answers);
    long trades = 0, cancels = 0;
    for (const Pair &p : pairs) {
        trades += p.trades;
        cancels += p.cancels;
    }
    printf("pairs answer_p50_ms answer_p95_ms answer_max_ms tick_p50_ms tick_p99_ms trades_per_s cancels\n");
    printf("%5d %13.1f %13.1f %13.1f %11.3f %11.3f %12.1f %7ld\n", kPairs, f.p50 * 1e3, f.p95 * 1e3, f.max * 1e3,
           f.tick_p50 * 1e3, f.tick_p99 * 1e3, (double)trades / took, cancels);
    stage_down(st);
    return 0;
}

} // namespace server_load
