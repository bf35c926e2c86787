/* A peer's faults that it may repeat at will (a request refused, a message
 * nobody serves): each kind costs the log one line a connection when it
 * first comes and one with its count when the connection ends, so a peer
 * that repeats one bad request a hundred thousand times cannot grow the log
 * by a hundred thousand lines. Tick thread only. */
#include <cstring>
#include <string>

#include "server_internal.h"
#include "vaskoro/n_log.h"

bool peer_fault_first(Session *se, const char *kind) {
    /* the kinds are the call sites' literals: a few a connection at most */
    for (auto &f : se->faults)
        if (f.first == kind || strcmp(f.first, kind) == 0) {
            f.second++;
            return false;
        }
    se->faults.emplace_back(kind, 1);
    return true;
}

void peer_faults_end(const Session *se) {
    std::string counts;
    for (const auto &f : se->faults) {
        if (f.second < 2) continue;
        if (!counts.empty()) counts += ", ";
        counts += std::to_string(f.second) + " x " + f.first;
    }
    if (counts.empty()) return;
    n_log(LOG_NOTICE, "server: %s%s%s%s repeated until its connection ended: %s", se->peer.c_str(),
          se->account.empty() ? "" : " (account '", se->account.c_str(), se->account.empty() ? "" : "')",
          counts.c_str());
}
