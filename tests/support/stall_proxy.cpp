/* The tests' stalling loopback proxy: one poll loop over the listener and
 * every connection pair, reading whatever arrives and writing it on only
 * while the link is not stalled. */
#include "stall_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "vaskoro/n_log.h"

namespace {

const int kPollMs = 2;         /* how late a stall may start or end */
const size_t kReadChunk = 65536;

/* One side's socket, what was read from it for the other side, and
 * whether it has finished sending. */
struct Side {
    int fd = -1;
    std::string out; /* bytes read here, waiting to be written to the peer */
    bool eof = false;
    bool shut = false; /* the peer was told of the eof */
};

struct Pair {
    Side s[2]; /* 0 the client, 1 the server */
    bool dead = false;
    ~Pair() {
        for (Side &x : s)
            if (x.fd >= 0) close(x.fd);
    }
};

void nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    nonblocking(fd);
    return fd;
}

/* Reads what side i has into its buffer; false when the pair broke. */
bool pull(Pair &p, int i) {
    char buf[kReadChunk];
    for (;;) {
        ssize_t n = read(p.s[i].fd, buf, sizeof buf);
        if (n > 0) {
            p.s[i].out.append(buf, (size_t)n);
            continue;
        }
        if (n == 0) {
            p.s[i].eof = true;
            return true;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

/* Writes side i's buffer to its peer; false when the pair broke. */
bool push(Pair &p, int i) {
    Side &from = p.s[i];
    Side &to = p.s[1 - i];
    while (!from.out.empty()) {
        ssize_t n = send(to.fd, from.out.data(), from.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            from.out.erase(0, (size_t)n);
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    if (from.eof && !from.shut) {
        shutdown(to.fd, SHUT_WR);
        from.shut = true;
    }
    return true;
}

} // namespace

StallProxy::~StallProxy() { stop(); }

bool StallProxy::start(int target_port) {
    if (listen_fd_ >= 0) return false;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return false;
    }
    nonblocking(fd);
    listen_fd_ = fd;
    target_port_ = target_port;
    port_ = ntohs(a.sin_port);
    stop_ = false;
    th_ = std::thread(&StallProxy::run, this);
    return true;
}

void StallProxy::stall_every(int first_ms, int stall_ms, int period_ms) {
    std::lock_guard<std::mutex> g(lock_);
    first_ = Clock::now() + std::chrono::milliseconds(first_ms);
    stall_ = std::chrono::milliseconds(stall_ms);
    period_ = std::chrono::milliseconds(period_ms > 0 ? period_ms : 1);
    scheduled_ = true;
}

bool StallProxy::stalled_at(Clock::time_point t) {
    std::lock_guard<std::mutex> g(lock_);
    if (!scheduled_ || t < first_) return false;
    return (t - first_) % period_ < stall_;
}

void StallProxy::stop() {
    stop_ = true;
    if (th_.joinable()) th_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
}

void StallProxy::run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    bool stalled = false;
    Clock::time_point stall_began;
    while (!stop_) {
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
        for (auto &p : pairs)
            for (int i = 0; i < 2; i++) {
                short ev = p->s[i].eof ? 0 : POLLIN;
                if (!stalled && !p->s[1 - i].out.empty()) ev |= POLLOUT;
                fds.push_back({p->s[i].fd, ev, 0});
            }
        if (poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            int c = accept(listen_fd_, nullptr, nullptr);
            if (c >= 0) {
                int srv = connect_loopback(target_port_);
                if (srv < 0) {
                    close(c);
                } else {
                    nonblocking(c);
                    auto p = std::make_unique<Pair>();
                    p->s[0].fd = c;
                    p->s[1].fd = srv;
                    pairs.push_back(std::move(p));
                }
            }
        }
        for (auto &p : pairs)
            for (int i = 0; i < 2 && !p->dead; i++)
                if (!p->s[i].eof && !pull(*p, i)) p->dead = true;
        /* decided after reading: bytes sent once a stall began never pass */
        const Clock::time_point now = Clock::now();
        const bool was_stalled = stalled;
        stalled = stalled_at(now);
        if (stalled && !was_stalled) {
            stall_began = now;
            std::lock_guard<std::mutex> g(lock_);
            n_log(LOG_INFO, "stall proxy: link stalled for %d ms", (int)stall_.count());
        } else if (!stalled && was_stalled) {
            const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(now - stall_began);
            n_log(LOG_INFO, "stall proxy: link flowing again after %d ms", (int)held.count());
            stalls_done_++;
        }
        for (auto &p : pairs) {
            if (!stalled)
                for (int i = 0; i < 2 && !p->dead; i++)
                    if (!push(*p, i)) p->dead = true;
            if (p->s[0].shut && p->s[1].shut) p->dead = true;
        }
        for (size_t i = 0; i < pairs.size();)
            if (pairs[i]->dead) {
                pairs[i] = std::move(pairs.back());
                pairs.pop_back();
            } else {
                i++;
            }
    }
}
