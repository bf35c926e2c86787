#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#ifndef VASKORO_SERVER_EXE
#define VASKORO_SERVER_EXE "vaskoro-server"
#endif

std::string server_executable() { return VASKORO_SERVER_EXE; }

ServerProcess::~ServerProcess() {
    kill_now();
    if (!log_.empty()) unlink(log_.c_str());
}

bool ServerProcess::start(int port, const std::string &assets, const std::string &data,
                          const std::vector<std::string> &extra) {
    kill_now();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (!log_.empty()) unlink(log_.c_str());
    char tmpl[] = "/tmp/vaskoro_srvlog_XXXXXX";
    int logfd = mkstemp(tmpl);
    log_ = tmpl;
    std::vector<std::string> args = {server_executable(), "--port", std::to_string(port), "--assets", assets,
                                     "--data", data, "--kdf-cost", "1024"};
    args.insert(args.end(), extra.begin(), extra.end());
    /* everything the child needs is made before the fork: the child of a
     * process with threads may call no allocator (another thread may have
     * held its lock at the fork, and the child would wait on it forever) */
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        if (logfd >= 0) close(logfd);
        return false;
    }
    if (pid == 0) {
        /* its own working directory: the server keeps a manifest cache under
         * "cache/", which must not land in the client's download cache */
        mkdir(data.c_str(), 0700);
        if (chdir(data.c_str()) != 0) _exit(126);
        dup2(fds[1], 1);
        if (logfd >= 0) dup2(logfd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (logfd >= 0) close(logfd);
    pid_ = pid;
    std::string out;
    /* the wait is for the listening line; this only ends a start that went
     * wrong: a sanitized server loading its world on a machine loaded five
     * times over its cores took more than a minute */
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
        size_t nl = out.find('\n');
        if (nl == std::string::npos) continue;
        size_t colon = out.rfind(':', nl);
        if (colon != std::string::npos) port_ = atoi(out.c_str() + colon + 1);
        break;
    }
    close(fds[0]);
    if (port_ <= 0) {
        kill_now();
        return false;
    }
    return true;
}

void ServerProcess::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    if (paused_) kill(pid_, SIGCONT);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    paused_ = false;
}

int ServerProcess::stop() {
    if (pid_ <= 0) return -1;
    resume();
    kill(pid_, SIGTERM);
    int st = 0;
    /* a safety net far above a normal stop: then it is killed */
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t r = 0;
    while ((r = waitpid(pid_, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) usleep(10000);
    if (r != pid_) {
        kill_now();
        return -1;
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void ServerProcess::pause() {
    if (pid_ > 0 && !paused_) {
        kill(pid_, SIGSTOP);
        paused_ = true;
    }
}

void ServerProcess::resume() {
    if (pid_ > 0 && paused_) {
        kill(pid_, SIGCONT);
        paused_ = false;
    }
}
