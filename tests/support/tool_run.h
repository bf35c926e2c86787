/* Real command-line peers for tests: run a tool (openssl, curl, sha256sum)
 * to its end and get its exit status and output, or keep one running in the
 * background (a TLS server), wait for a line it prints, and stop it with
 * SIGTERM. Output goes through temporary files, so no pipe can fill up and
 * stall either side. Header-only. */
#ifndef VASKORO_TEST_TOOL_RUN_H
#define VASKORO_TEST_TOOL_RUN_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

/* What a finished tool left. */
struct ToolResult {
    int status = -1; /* exit code; -1 when it could not start or died by a signal */
    std::string out;
    std::string err;
};

namespace tool_run_detail {

inline std::string temp_file(const char *tag) {
    std::string path = std::string("/tmp/vaskoro_tool_") + tag + "_XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd >= 0) close(fd);
    return path;
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Starts argv[0] (looked up in PATH) with stdin from in_path, stdout and
 * stderr into the two files; the child's pid, or -1. */
inline pid_t spawn(const std::vector<std::string> &argv, const std::string &in_path, const std::string &out_path,
                   const std::string &err_path) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

inline int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace tool_run_detail

/* Runs the tool to its end with `input` on its standard input. */
inline ToolResult run_tool(const std::vector<std::string> &argv, const std::string &input = "") {
    using namespace tool_run_detail;
    ToolResult r;
    std::string in = temp_file("in"), out = temp_file("out"), err = temp_file("err");
    std::ofstream(in, std::ios::binary) << input;
    pid_t pid = spawn(argv, in, out, err);
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = exit_code(status);
    }
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

/* A tool left running in the background; stopped with SIGTERM and reaped
 * when the object goes (or by stop()). Its stdin is /dev/null. */
class BackgroundTool {
  public:
    explicit BackgroundTool(const std::vector<std::string> &argv)
        : out_(tool_run_detail::temp_file("bg_out")), err_(tool_run_detail::temp_file("bg_err")) {
        pid_ = tool_run_detail::spawn(argv, "/dev/null", out_, err_);
    }
    ~BackgroundTool() {
        stop();
        unlink(out_.c_str());
        unlink(err_.c_str());
    }
    BackgroundTool(const BackgroundTool &) = delete;
    BackgroundTool &operator=(const BackgroundTool &) = delete;

    bool started() const { return pid_ > 0; }
    /* True while the tool runs; once it has ended it is reaped here and its
     * exit code kept for status(). */
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = tool_run_detail::exit_code(status);
        pid_ = -1;
        return false;
    }
    /* The exit code of a tool found ended (-1 while it runs, when it never
     * started or when it died by a signal). */
    int status() const { return status_; }
    /* Waits until its standard output holds `fragment` on a finished line
     * (what follows it on that line, a port say, is there too) and returns
     * that output; "" when the tool ends first or the deadline passes. A
     * line may reach the file in pieces: an unbuffered python3 writes each
     * of print's arguments apart. */
    std::string wait_for_output(const std::string &fragment,
                                std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            std::string text = tool_run_detail::slurp(out_);
            size_t at = text.find(fragment);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) return text;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = tool_run_detail::exit_code(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }
    /* Waits for the tool to end by itself; its exit code (-1 when it died by
     * a signal or was already reaped without one). */
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = tool_run_detail::exit_code(status);
            pid_ = -1;
        }
        return status_;
    }
    /* SIGTERM and reap (nothing when it already ended); its exit code, or
     * -1 when it died by the signal. */
    int stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = tool_run_detail::exit_code(status);
            pid_ = -1;
        }
        return status_;
    }
    std::string out() const { return tool_run_detail::slurp(out_); }
    std::string err() const { return tool_run_detail::slurp(err_); }

  private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

#endif
