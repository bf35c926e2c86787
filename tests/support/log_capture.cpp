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

std::string LogCapture::text() const {
    fflush(stream_);
    std::string out;
    long end = ftell(stream_);
    if (end <= 0) return out;
    out.resize(static_cast<size_t>(end));
    pread(fileno(stream_), out.data(), out.size(), 0);
    return out;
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

bool LogCapture::contains(const std::string &fragment) const { return text().find(fragment) != std::string::npos; }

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
    for (;;) {
        const std::string all = text();
        size_t seen = 0;
        for (size_t at = all.find(fragment); at != std::string::npos && seen < times; at = all.find(fragment, at + 1))
            seen++;
        if (seen >= times) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void LogCapture::clear() {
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
