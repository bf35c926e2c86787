/* The stand-in server as a child process, for tests that need what only a
 * real process gives: holding it with SIGSTOP, killing it and starting it
 * again on the same port and data directory. It runs from the test's working
 * directory and its port is read from the line it prints once listening. */
#ifndef VASKORO_TEST_SERVER_PROCESS_H
#define VASKORO_TEST_SERVER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    /* Starts vaskoro-server with --port port (0: any), --assets, --data (both
     * absolute; data is also its working directory), a test key cost and the
     * extra arguments; true once it listens (port() set). */
    bool start(int port, const std::string &assets, const std::string &data,
               const std::vector<std::string> &extra = {});
    /* SIGKILL and reap; the port stays what it was, for a restart. */
    void kill_now();
    /* SIGTERM, the clean stop, and reap: the exit status, or -1 when it did
     * not exit by itself (then it is killed). */
    int stop();
    /* SIGSTOP / SIGCONT. */
    void pause();
    void resume();
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    /* What the child wrote on stderr so far (its log). */
    std::string log_path() const { return log_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool paused_ = false;
    std::string log_;
};

/* The built server executable. */
std::string server_executable();

#endif
