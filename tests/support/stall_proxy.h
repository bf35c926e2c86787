/* A loopback TCP proxy for the tests: listens on 127.0.0.1 and forwards each
 * connection to 127.0.0.1:target and back, and can stall the link: while a
 * stall lasts, the bytes of each direction are read and held, then
 * delivered in order when it ends, as a link that stops for a while without
 * dropping. No root, no traffic shaping. One thread of its own. */
#ifndef VASKORO_TEST_STALL_PROXY_H
#define VASKORO_TEST_STALL_PROXY_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class StallProxy {
  public:
    StallProxy() = default;
    ~StallProxy();
    StallProxy(const StallProxy &) = delete;
    StallProxy &operator=(const StallProxy &) = delete;

    /* Listens on an ephemeral loopback port and starts forwarding to
     * target_port; false (nothing running) when it cannot listen. */
    bool start(int target_port);
    /* The port to connect to; 0 before start. */
    int port() const { return port_; }
    /* From first_ms on, stalls every connection for stall_ms out of each
     * period_ms, until stop. Each stall's start and end are logged at INFO
     * ("stall proxy: link stalled for %d ms", "stall proxy: link flowing
     * again after %d ms"). */
    void stall_every(int first_ms, int stall_ms, int period_ms);
    /* Stalls that have ended so far. */
    int stalls_done() const { return stalls_done_.load(); }
    /* Stops the thread and closes every socket; what is held is dropped. */
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    void run();
    bool stalled_at(Clock::time_point t);

    int listen_fd_ = -1;
    int target_port_ = 0;
    int port_ = 0;
    std::thread th_;
    std::atomic<bool> stop_{false};
    std::atomic<int> stalls_done_{0};
    std::mutex lock_; /* the schedule */
    bool scheduled_ = false;
    Clock::time_point first_;
    std::chrono::milliseconds stall_{0}, period_{0};
};

#endif
