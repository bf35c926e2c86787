/* What the client's timed tool runs share: finding the client executable,
 * a scratch directory per run (empty HOME, working directory with the
 * sample world linked in, the audio null backend selected), starting a
 * program as a child with its own environment, and stopping it. Header-only;
 * the benches that include it run from the project root. */
#ifndef VASKORO_BENCH_CLIENT_RUN_H
#define VASKORO_BENCH_CLIENT_RUN_H

#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

/* The client built beside this bench (<build>/vaskoro-client, the bench
 * being <build>/bench/bench_x), or the given path; "" when neither exists. */
inline std::string find_client(const std::string &given) {
    if (!given.empty()) return access(given.c_str(), X_OK) == 0 ? given : std::string();
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    fs::path exe = self.parent_path().parent_path() / "vaskoro-client";
    return access(exe.c_str(), X_OK) == 0 ? exe.string() : std::string();
}

/* A fresh scratch tree for one run: home/ (empty HOME) and work/ (the
 * working directory: assets linked to the project's, and the project's
 * allegro5.cfg, which puts Allegro's audio on OpenAL, whose null driver
 * ALSOFT_DRIVERS selects). Removed with the object. */
class RunDir {
  public:
    RunDir() {
        char tmpl[] = "/tmp/vaskoro_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root_ = tmpl;
        fs::create_directories(home());
        fs::create_directories(work());
        std::error_code ec;
        fs::create_directory_symlink(fs::absolute("assets"), work() / "assets", ec);
        fs::copy_file("allegro5.cfg", work() / "allegro5.cfg", ec);
    }
    ~RunDir() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    RunDir(const RunDir &) = delete;
    RunDir &operator=(const RunDir &) = delete;
    bool ok() const { return !root_.empty(); }
    fs::path home() const { return root_ / "home"; }
    fs::path work() const { return root_ / "work"; }

  private:
    fs::path root_;
};

/* The environment of a child: PATH and the given display, HOME, the null
 * audio backends (OpenAL Soft's for the client, SDL's for other programs),
 * plus extra "NAME=value" entries. */
inline std::vector<std::string> child_env(const std::string &display, const fs::path &home,
                                          const std::vector<std::string> &extra = {}) {
    auto kv = [](const char *name, const std::string &value) {
        std::string s(name);
        s += '=';
        s += value;
        return s;
    };
    const char *path = getenv("PATH");
    std::vector<std::string> env = {kv("DISPLAY", display),
                                    kv("HOME", home.string()),
                                    kv("ALSOFT_DRIVERS", "null"),
                                    kv("SDL_AUDIODRIVER", "dummy"),
                                    kv("XDG_CONFIG_HOME", (home / ".config").string()),
                                    kv("XDG_DATA_HOME", (home / ".local/share").string()),
                                    kv("PATH", path ? path : "/usr/bin:/bin")};
    for (const std::string &e : extra) env.push_back(e);
    return env;
}

/* Starts argv[0] with argv, env and working directory cwd; its standard
 * output goes to out_path (none: /dev/null), its standard error too. The
 * child's pid, or -1. */
inline pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const fs::path &cwd,
                   const std::string &out_path = "") {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int fd = open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    setpgid(0, 0); /* its own group: stopping it stops what it started */
    prctl(PR_SET_PDEATHSIG, SIGKILL); /* and a bench that is killed leaves no program behind */
    std::vector<char *> a, e;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string &s : env) e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
}

/* Waits up to timeout_s for pid to end: its exit status (128 + signal for a
 * signal), or -1 when it is still running. */
inline int wait_child(pid_t pid, double timeout_s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        if (r < 0 || std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/* Stops pid's process group: SIGTERM, then SIGKILL after 2 s; reaps pid. */
inline void stop_child(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    if (wait_child(pid, 2.0) >= 0) return;
    kill(-pid, SIGKILL);
    wait_child(pid, 5.0);
}

/* The q-quantile (0..1) of v, interpolated between neighbours; -1 when v
 * is empty. */
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const double pos = (double)(v.size() - 1) * q;
    const size_t lo = (size_t)std::floor(pos);
    if (lo + 1 >= v.size()) return v.back();
    return v[lo] + (pos - (double)lo) * (v[lo + 1] - v[lo]);
}

} // namespace bench

#endif
