/* Connections the tick has ended are closed on a thread of their own. A
 * close waits for the reactor to flush and detach the connection, then the
 * kernel frees what its socket still holds: the answers a peer left
 * unread, what it sent and was never read, and on loopback the peer's own
 * queues too. For a flood of connections ended as fast as they come that
 * was most of the tick, which every player's answers wait for. The peer
 * learns of its end from the reactor's half-close, which the tick asks for
 * before it hands the connection here. */
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

void closer_loop(GameServer *s) {
    std::vector<NETWORK *> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(s->closer_lock);
            s->closer_cv.wait(g, [s] { return s->closer_stop || !s->closer_queue.empty(); });
            if (s->closer_queue.empty()) return; /* stopping, and nothing left */
            batch.swap(s->closer_queue);
        }
        for (NETWORK *n : batch) admission_close(s, &n);
        batch.clear();
    }
}

} // namespace

void closer_start(GameServer *s) { s->closer_thread = std::thread(closer_loop, s); }

void closer_hand(GameServer *s, NETWORK **n) {
    if (!n || !*n) return;
    if (!s->closer_thread.joinable()) {
        admission_close(s, n);
        return;
    }
    {
        std::lock_guard<std::mutex> g(s->closer_lock);
        s->closer_queue.push_back(*n);
    }
    *n = nullptr;
    s->closer_cv.notify_one();
}

void closer_stop(GameServer *s) {
    if (!s->closer_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> g(s->closer_lock);
        s->closer_stop = true;
    }
    s->closer_cv.notify_one();
    s->closer_thread.join();
}
