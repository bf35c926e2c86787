/* Log capture for tests: the log's file sink pointed at a temporary file. */
#include "log_capture.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "vaskoro/n_log.h"

LogCapture::LogCapture(int level)
    : stream_(tmpfile()), saved_level_(get_log_level()), saved_type_(LOG_TYPE.load()), saved_file_(get_log_file()) {
    set_log_file_fd(stream_);
    set_log_level(level);
}

LogCapture::~LogCapture() {
    set_log_level(saved_level_);
    if (saved_file_)
        set_log_file_fd(saved_file_);
    else {
        /* Back to standard error: a stream the log does not own is simply
         * dropped by pointing the sink elsewhere. */
        set_log_file_fd(stderr);
    }
    set_log_level(saved_type_);
    fclose(stream_);
}

void LogCapture::catch_up() const {
    fflush(stream_);
    const long end = ftell(stream_);
    if (end <= 0 || static_cast<size_t>(end) <= seen_.size()) return;
    const size_t from = seen_.size();
    seen_.resize(static_cast<size_t>(end));
    const ssize_t got = pread(fileno(stream_), seen_.data() + from, seen_.size() - from, static_cast<off_t>(from));
    seen_.resize(from + (got > 0 ? static_cast<size_t>(got) : 0));
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> g(lock_);
    catch_up();
    return seen_;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::string all = text();
    size_t start = 0;
    while (start < all.size()) {
        size_t nl = all.find('\n', start);
        if (nl == std::string::npos) nl = all.size();
        out.push_back(all.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const std::string &line : lines()) {
        /* Prefix: LEVEL:epoch:file->func:line<blank>message */
        size_t arrow = line.find("->");
        size_t blank = arrow == std::string::npos ? std::string::npos : line.find(' ', arrow);
        std::string message = blank == std::string::npos ? line : line.substr(blank + 1);
        /* once colours are on (a level set at a terminal) every line ends in
         * the reset sequence: it is not part of the message */
        const std::string reset = "\33[0m";
        if (message.size() >= reset.size() && message.compare(message.size() - reset.size(), reset.size(), reset) == 0)
            message.resize(message.size() - reset.size());
        out.push_back(message);
    }
    return out;
}

bool LogCapture::has(const std::string &message) const { return count(message) > 0; }

bool LogCapture::contains(const std::string &fragment) const {
    std::lock_guard<std::mutex> g(lock_);
    catch_up();
    return seen_.find(fragment) != std::string::npos;
}

std::vector<std::string> LogCapture::errors() const {
    std::vector<std::string> out;
    for (const std::string &line : lines()) {
        /* with colours on, the level follows the colour sequence */
        const size_t m = line.rfind("\33[", 0) == 0 ? line.find('m') + 1 : 0;
        for (const char *level : {"EMERG:", "ALERT:", "CRITICAL:", "ERR:"})
            if (line.compare(m, strlen(level), level) == 0) {
                out.push_back(line);
                break;
            }
    }
    return out;
}

size_t LogCapture::count(const std::string &message) const {
    size_t n = 0;
    for (const std::string &m : messages())
        if (m == message) n++;
    return n;
}

bool LogCapture::wait_for(const std::string &fragment, size_t times, int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    /* each poll searches only what the last one had not: from the last
     * find, or from where a fragment cut by the file's end could begin */
    size_t seen = 0, from = 0;
    unsigned long clears = ~0ul;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            catch_up();
            if (clears != clears_) from = 0, seen = 0, clears = clears_;
            for (size_t at = seen_.find(fragment, from); at != std::string::npos && seen < times;
                 at = seen_.find(fragment, from)) {
                seen++;
                from = at + 1;
            }
            if (seen >= times) return true;
            if (seen_.size() + 1 > fragment.size() + from) from = seen_.size() + 1 - fragment.size();
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> g(lock_);
    seen_.clear();
    clears_++;
    /* A fresh file instead of truncating this one: a thread may be writing a
     * line right now, and the swap lets it finish in the old file. */
    FILE *fresh = get_log_file() == stream_ ? tmpfile() : nullptr;
    if (!fresh) {  // not the sink now (or no file to spare): nobody writes here
        fflush(stream_);
        ftruncate(fileno(stream_), 0);
        rewind(stream_);
        return;
    }
    set_log_file_fd(fresh);
    fclose(stream_);
    stream_ = fresh;
}
