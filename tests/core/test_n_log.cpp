/* The log: line format, level filter, sinks, safe log files, thread safety. */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>
#include <pty.h>
#include <unistd.h>

#include "log_capture.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

// The process id in the name keeps test cases that run in separate processes from sharing a file.
std::string temp_path(const char *name) {
    return std::string(::testing::TempDir()) + name + std::to_string(getpid());
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers cannot
// tell the two apart.
std::string read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

}  // namespace

TEST(Log, InitialLevelWritesNothingNotEvenEmergency) {
    LogCapture cap(LOG_LEVEL_OFF);
    // LOG_EMERG is the most severe level, so if it is held back here, no lesser level can pass.
    // The function and the macro are both tried.
    _n_log(LOG_EMERG, "f.c", "fn", 1, "hello");
    n_log(LOG_EMERG, "hello");
    EXPECT_EQ(cap.text(), "");
}

TEST(Log, LineHasTheExactFormat) {
    LogCapture cap(LOG_INFO);
    _n_log(LOG_INFO, "src/x.c", "do_it", 42, "value=%d", 7);
    std::string line = cap.text();
    // The group captures the time stamp for the check below. regex_match has to cover the whole
    // text, so extra output before or after the line would fail as well.
    std::regex form(R"(INFO:(\d+):src/x\.c->do_it:42 value=7\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    long long stamp = std::stoll(m[1].str());
    // Five seconds either way allow for the time between writing the line and reading the clock.
    EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(time(nullptr)), 5.0);
}

TEST(Log, LevelFilterAndNames) {
    LogCapture cap(LOG_INFO);
    // LOG_DEBUG is less severe than LOG_INFO, so it is dropped, while a message exactly at the
    // level is kept.
    _n_log(LOG_DEBUG, "a", "b", 1, "dropped");
    EXPECT_EQ(cap.text(), "");
    _n_log(LOG_INFO, "a", "b", 1, "kept");
    _n_log(LOG_ERR, "a", "b", 1, "err");
    _n_log(LOG_CRIT, "a", "b", 1, "crit");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("INFO:", 0), 0u);
    EXPECT_EQ(lines[1].rfind("ERR:", 0), 0u);
    EXPECT_EQ(lines[2].rfind("CRITICAL:", 0), 0u);
}

TEST(Log, NullFormatWritesPrefixAndNewlineOnly) {
    LogCapture cap(LOG_DEBUG);
    _n_log(LOG_DEBUG, nullptr, nullptr, 3, nullptr);
    // Null file and function names are written as NULL. The space that separates the prefix from
    // the message stays even though no message follows.
    std::regex form(R"(DEBUG:\d+:NULL->NULL:3 \n)");
    EXPECT_TRUE(std::regex_match(cap.text(), form)) << cap.text();
}

namespace {
std::vector<std::pair<int, std::string>> journal;
// The text is copied into a string, so the entry does not depend on the caller's buffer after the
// call returns.
void journal_writer(int priority, const char *text) { journal.emplace_back(priority, text); }
}  // namespace

TEST(Log, SinkSelectionKeepsTheLevel) {
    LogCapture cap(LOG_INFO);
    journal.clear();
    set_log_syslog_writer(journal_writer);
    // set_log_level takes sink selectors as well as levels. A selector changes where lines go and
    // must leave the level as it was.
    set_log_level(LOG_SINK_SYSLOG);
    EXPECT_EQ(get_log_level(), LOG_INFO);
    _n_log(LOG_WARNING, "f.c", "fn", 9, "to the journal %s", "now");
    _n_log(LOG_DEBUG, "f.c", "fn", 9, "filtered");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].first, LOG_WARNING);
    // A journal entry has no level name, time stamp or newline. The priority travels as a separate
    // argument.
    EXPECT_EQ(journal[0].second, "f.c->fn:9 to the journal now");
    // The capture's stream must stay empty, since a line goes to one sink and not to both.
    EXPECT_EQ(cap.text(), "");

    set_log_level(LOG_SINK_FILE);  // back to the stream still set
    EXPECT_EQ(get_log_level(), LOG_INFO);
    _n_log(LOG_INFO, "f.c", "fn", 9, "back");
    EXPECT_EQ(cap.messages(), std::vector<std::string>{"back"});
    set_log_syslog_writer(nullptr);

    set_log_level(LOG_SINK_STDERR);
    EXPECT_EQ(LOG_TYPE.load(), LOG_SINK_STDERR);
    EXPECT_EQ(get_log_level(), LOG_INFO);
}

TEST(Log, SetLogFileAppendsWithPrivatePermissions) {
    std::string path = temp_path("vaskoro_log_file");
    // A file left over from an earlier run would keep its old permissions and content, so the test
    // starts without one.
    unlink(path.c_str());
    int saved = get_log_level();
    ASSERT_TRUE(set_log_file(path.c_str()));
    set_log_level(LOG_INFO);
    _n_log(LOG_INFO, "f", "g", 1, "first");
    // Opening the same path again must not truncate it. The check for "first" further down depends
    // on that.
    ASSERT_TRUE(set_log_file(path.c_str()));  // reopens, closing the owned stream
    _n_log(LOG_INFO, "f", "g", 2, "second");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The log still has the file open here, so both lines must already have been flushed to be
    // seen.
    std::string content = read_file(path);
    EXPECT_NE(content.find("f->g:1 first\n"), std::string::npos);
    EXPECT_NE(content.find("f->g:2 second\n"), std::string::npos);
    // The log is moved off the file before the file is unlinked, and then the sink and the saved
    // level are put back for whatever runs next.
    set_log_file_fd(stderr);
    set_log_level(LOG_SINK_STDERR);
    set_log_level(saved);
    unlink(path.c_str());

    // A failed open leaves no stream: lines fall back to standard error.
    LogCapture cap(LOG_ERR);
    EXPECT_FALSE(set_log_file("/nonexistent-dir/x.log"));
    EXPECT_EQ(get_log_file(), nullptr);
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
    LogCapture cap(LOG_INFO);
    const int threads = 8, per_thread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t] {
            // t is captured by value because the loop variable changes while the threads run.
            for (int i = 0; i < per_thread; i++) n_log(LOG_INFO, "thread %d line %d %s", t, i, "payload-payload-payload");
        });
    for (auto &th : pool) th.join();
    auto msgs = cap.messages();
    // 8 threads of 200 lines must give 1600 messages. A lost or split line changes the count, and
    // a mixed one fails the pattern below.
    ASSERT_EQ(msgs.size(), static_cast<size_t>(threads * per_thread));
    std::regex form(R"(thread \d line \d+ payload-payload-payload)");
    for (const auto &m : msgs) ASSERT_TRUE(std::regex_match(m, form)) << m;
}

namespace {
// The writer is called from several logging threads at once, and a vector cannot take concurrent
// appends without a lock.
std::mutex swap_journal_lock;
std::vector<std::string> swap_journal;
void swap_journal_writer(int, const char *text) {
    std::lock_guard<std::mutex> hold(swap_journal_lock);
    swap_journal.emplace_back(text);
}
}  // namespace

// The level and the sink change under the writers' feet: caller streams,
// files the log owns (closed at each swap away), the journal. Every INFO line
// must land whole in exactly one sink; DEBUG lines land whole at most once.
TEST(Log, LevelAndSinkChangeWhileThreadsLog) {
    LogCapture cap(LOG_INFO);
    const int writers = 4, per_writer = 1500;
    const std::string files[2] = {temp_path("vaskoro_swap_a"), temp_path("vaskoro_swap_b")};
    for (const auto &f : files) unlink(f.c_str());
    // These streams belong to the test, so the log must not close them when it is switched away.
    // They are read back and closed at the end.
    FILE *streams[2] = {tmpfile(), tmpfile()};
    ASSERT_TRUE(streams[0] && streams[1]);
    swap_journal.clear();
    set_log_syslog_writer(swap_journal_writer);

    // Each writer lowers this when it is done, and the main thread goes on swapping levels and
    // sinks until it reaches zero.
    std::atomic<int> running{writers};
    std::vector<std::thread> pool;
    for (int w = 0; w < writers; w++)
        pool.emplace_back([w, &running] {
            for (int i = 0; i < per_writer; i++) {
                n_log(LOG_INFO, "w%d n%d %s", w, i, "payload-payload-payload-payload");
                n_log(LOG_DEBUG, "w%d d%d %s", w, i, "payload-payload-payload-payload");
            }
            running--;
        });
    for (int step = 0; running.load() > 0; step++) {
        // The level alternates with period 2 and the sink with period 5, so over ten steps each
        // sink is met with both levels. Step 0 pairs the first stream with INFO, and step 5 pairs
        // it with DEBUG.
        set_log_level(step % 2 ? LOG_DEBUG : LOG_INFO);
        switch (step % 5) {
            case 0: set_log_file_fd(streams[0]); break;
            case 1: ASSERT_TRUE(set_log_file(files[0].c_str())); break;
            case 2: set_log_level(LOG_SINK_SYSLOG); break;
            // The step before chose the journal, so the file sink has to be selected again along
            // with the new stream.
            case 3: set_log_level(LOG_SINK_FILE); set_log_file_fd(streams[1]); break;
            case 4: ASSERT_TRUE(set_log_file(files[1].c_str())); break;
        }
    }
    for (auto &th : pool) th.join();
    set_log_syslog_writer(nullptr);
    // The loop can stop right after the step that chose the journal, so the file sink is selected
    // again whatever the last step was.
    set_log_level(LOG_SINK_FILE);
    set_log_file_fd(streams[0]);  // closes the last owned file

    std::vector<std::string> texts{cap.text()};  // lines before the first swap
    for (FILE *f : streams) {
        // The stream was last used for writing, and it has to be flushed and rewound before it can
        // be read.
        fflush(f);
        rewind(f);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        texts.push_back(text);
    }
    for (const auto &f : files) texts.push_back(read_file(f));
    const std::regex line_form(R"((INFO|DEBUG):\d+:\S+->\S+:\d+ (w\d [nd]\d+) payload-payload-payload-payload)");
    const std::regex entry_form(R"(\S+->\S+:\d+ (w\d [nd]\d+) payload-payload-payload-payload)");
    std::map<std::string, int> seen;
    for (const auto &text : texts) {
        // A text that does not end in a newline holds a cut line. This also guarantees that the
        // search for a newline below finds one.
        ASSERT_TRUE(text.empty() || text.back() == '\n');
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl - start);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
            // The key is the tag alone, such as "w2 n17", so a line counts the same whichever sink
            // it reached.
            seen[m[2].str()]++;
            start = nl + 1;
        }
    }
    for (const auto &entry : swap_journal) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(entry, m, entry_form)) << entry;
        seen[m[1].str()]++;
    }
    for (int w = 0; w < writers; w++)
        for (int i = 0; i < per_writer; i++) {
            std::string tag = "w" + std::to_string(w) + " ";
            // A count of 0 means the line was lost in a swap, and 2 means it reached two sinks. A
            // missing tag reads as 0 because the map creates it.
            EXPECT_EQ(seen[tag + "n" + std::to_string(i)], 1) << tag << i;
            // Whether a DEBUG line passes depends on the level at that instant, so 0 and 1 are
            // both right.
            EXPECT_LE(seen[tag + "d" + std::to_string(i)], 1) << tag << i;
        }
    for (FILE *f : streams) fclose(f);
    for (const auto &f : files) unlink(f.c_str());
}

TEST(SafeLog, ModesAndLimits) {
    LogCapture cap(LOG_ERR);
    std::string path = temp_path("vaskoro_safe_log");
    TS_LOG *log = nullptr;
    EXPECT_FALSE(open_safe_logging(&log, path.c_str(), "r"));
    EXPECT_EQ(log, nullptr);
    EXPECT_TRUE(cap.has("Unsupported open mode 'r' for pathname '" + path + "'"));

    EXPECT_FALSE(open_safe_logging(nullptr, path.c_str(), "w"));
    EXPECT_FALSE(open_safe_logging(&log, nullptr, "w"));
    EXPECT_TRUE(cap.has("Invalid pathname or mode (pathname=NULL, opt=w)"));

    for (const char *mode : {"w", "w+", "a", "a+"}) {
        // close_safe_logging gets the pointer by value and cannot clear it, so it is reset here.
        // Otherwise the next open would take the log for one already open.
        log = nullptr;
        ASSERT_TRUE(open_safe_logging(&log, path.c_str(), mode)) << mode;
        // An already open log gives -1000 and not FALSE. That value is true in a condition, so
        // callers have to compare it explicitly.
        EXPECT_EQ(open_safe_logging(&log, path.c_str(), mode), -1000);
        EXPECT_TRUE(close_safe_logging(log));
    }

    log = nullptr;
    ASSERT_TRUE(open_safe_logging(&log, path.c_str(), "w"));
    std::string big(3000, 'x');
    EXPECT_TRUE(write_safe_log(log, "%s", big.c_str()));
    EXPECT_TRUE(close_safe_logging(log));
    // The 3000 characters are cut to 2047 and no newline is added. The write still reports
    // success, so the return value does not reveal the cut.
    EXPECT_EQ(read_file(path), std::string(2047, 'x'));
    EXPECT_FALSE(write_safe_log(nullptr, "x"));
    EXPECT_FALSE(close_safe_logging(nullptr));
    unlink(path.c_str());
}

// Colours switch on for good when a level is set while standard output is a
// terminal, and then every line carries them, whatever the sink. (ctest runs
// each case in its own process, so the switch does not leak into others.)
TEST(Log, ColoursOnceALevelIsSetOnATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Text still buffered for the real standard output must leave before the descriptor is
    // replaced, or it would end up in the terminal.
    fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(slave, STDOUT_FILENO), 0);
    // This has to run while standard output is the terminal, since the colours are decided at this
    // call. The descriptor is restored right after it.
    set_log_level(LOG_INFO);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(slave);
    close(master);

    LogCapture cap(LOG_DEBUG);  // a file sink, not the terminal
    const struct {
        int level;
        const char *colour;
    } rows[] = {{LOG_EMERG, "\33[31m"}, {LOG_ALERT, "\33[35m"}, {LOG_CRIT, "\33[31m"}, {LOG_ERR, "\33[31m"},
                {LOG_WARNING, "\33[33m"}, {LOG_NOTICE, "\33[32m"}, {LOG_INFO, "\33[36m"}, {LOG_DEBUG, "\33[34m"}};
    for (const auto &row : rows) _n_log(row.level, "f", "g", 1, "m");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        // prioritynames is indexed by the level itself, so its order must follow the level
        // numbers. The colour comes directly before the name.
        std::string expected = std::string(rows[i].colour) + prioritynames[rows[i].level].c_name;
        EXPECT_EQ(lines[i].rfind(expected, 0), 0u) << i;
        // The reset sequence is four bytes long, so with the message "m" the last five characters
        // are compared.
        EXPECT_EQ(lines[i].substr(lines[i].size() - 5), "m\33[0m") << i;
    }
}

TEST(Log, LockFreeLineHasTheSameFormatAndFollowsTheSink) {
    LogCapture cap(LOG_INFO);
    EXPECT_EQ(n_log_current_fd(), fileno(get_log_file()));
    N_LOG_SAFE_LINE line;
    // The line is built in a buffer owned by the caller: begin writes the prefix, the appends add
    // to it, and write ends the line and sends it.
    n_log_safe_begin(&line, LOG_INFO, "src/x.c", "handler", 12);
    n_log_safe_append(&line, "Signal ");
    n_log_safe_append_long(&line, -17);
    // A null text is appended as the word NULL, which is why the expected line ends in -17NULL.
    n_log_safe_append(&line, nullptr);
    n_log_safe_write(&line, LOG_INFO);
    std::regex form(R"(INFO:(\d+):src/x\.c->handler:12 Signal -17NULL\n)");
    EXPECT_TRUE(std::regex_match(cap.text(), form)) << cap.text();

    /* below the level, or with the journal as the sink: nothing */
    cap.clear();
    n_log_safe_begin(&line, LOG_DEBUG, "f", "g", 1);
    n_log_safe_write(&line, LOG_DEBUG);
    set_log_level(LOG_SINK_SYSLOG);
    EXPECT_EQ(n_log_current_fd(), -1);
    // LOG_ERR would pass the level, so here it is the sink that stops the line. With the journal
    // selected there is no descriptor to write to.
    n_log_safe_begin(&line, LOG_ERR, "f", "g", 1);
    n_log_safe_write(&line, LOG_ERR);
    set_log_level(LOG_SINK_FILE);
    EXPECT_EQ(cap.text(), "");

    /* a text longer than the buffer is cut, the line still ends */
    n_log_safe_begin(&line, LOG_ERR, "f", "g", 1);
    n_log_safe_append(&line, std::string(2 * N_LOG_SAFE_LINE_MAX, 'x').c_str());
    n_log_safe_write(&line, LOG_ERR);
    std::string text = cap.text();
    // The size includes the newline, so the cut must leave room for it: N_LOG_SAFE_LINE_MAX - 1
    // bytes of text at most, then the line end.
    EXPECT_EQ(text.size(), (size_t)N_LOG_SAFE_LINE_MAX);
    EXPECT_EQ(text.back(), '\n');
}
