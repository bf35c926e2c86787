/* Captures what the process-wide log writes while it lives, so tests can
 * assert the exact lines a module reports. Restores level and sink after. */
#ifndef VASKORO_TEST_LOG_CAPTURE_H
#define VASKORO_TEST_LOG_CAPTURE_H

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
  public:
    /* Captures at `level` (DEBUG by default, so argument checks show too). */
    explicit LogCapture(int level = 7);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /* Everything written so far. */
    std::string text() const;
    /* The written lines, without their trailing newline. */
    std::vector<std::string> lines() const;
    /* The message part of each line (what follows "file->func:line "). */
    std::vector<std::string> messages() const;
    /* True when some line's message is exactly `message`. */
    bool has(const std::string &message) const;
    /* True when some line contains `fragment`. */
    bool contains(const std::string &fragment) const;
    /* The lines logged at ERR or worse (EMERG, ALERT, CRITICAL, ERR), whole:
     * a normal run is expected to have none. */
    std::vector<std::string> errors() const;
    /* Number of lines whose message is exactly `message`. */
    size_t count(const std::string &message) const;
    /* Waits until `fragment` was written `times` times (lines of another
     * thread count as they land); false when ms passed first. The default
     * only ends a run that went wrong: a whole client's step on a machine
     * loaded three times over its cores can take minutes. */
    bool wait_for(const std::string &fragment, size_t times = 1, int ms = 240000) const;
    /* Forgets what was captured so far. */
    void clear();

  private:
    /* Appends what was written since the last read to seen_; lock_ held.
     * A client's run logs megabytes and its steps poll the log every few
     * milliseconds: reading the whole file at each poll was most of such a
     * test's own work. */
    void catch_up() const;

    mutable std::mutex lock_;
    mutable std::string seen_; /* the file's bytes read so far */
    unsigned long clears_ = 0; /* clear() calls, so a waiter starts over */
    FILE *stream_;
    int saved_level_;
    int saved_type_;
    FILE *saved_file_;
};

#endif
