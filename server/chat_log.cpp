/* The stand-in's chat log: every delivered chat line appended to one file a
 * day, "<data>/chatlog/YYYY_MM_DD.log" by local date, and a page of a day's
 * lines read back for a moderator. Both run on a thread of the log's own,
 * in the order the tick handed them, so the tick never waits for the disk
 * and a read shows every line said before it. The thread keeps the day's
 * file open, opens the next when the day changes, and stops writing a day
 * at its bound (one line says so); the lines waiting for it are bounded
 * too, and a clean stop writes all of them. It is built as the closer and
 * the writer threads are (one lock, one condition, a queue taken whole);
 * not on the writer's own thread, whose whole-file writes each wait for
 * the disk to hold them: a line said is not worth that wait, and a disk
 * slow to sync the accounts must not hold the chat back, nor chat the
 * accounts. The day a moderator asks for names a file, so only a real
 * calendar date in one of two fixed forms is accepted and the file name is
 * built here, never taken from the request. A line names its channel as the
 * chat shows it ("[Whisper]") and a whisper its recipient; days logged with
 * channel numbers ("[3]") are read with the names. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#include "chat_rules.h"
#include "server_internal.h"
#include "vaskoro/n_log.h"

namespace {

constexpr mode_t kChatLogDirMode = 0700, kChatLogFileMode = 0600;
constexpr int kYearMin = 1970, kYearMax = 9999;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

int digits(const char *p, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

std::string dir_of(const GameServer *s) { return s->cfg.data + "/chatlog"; }

/* A line of the log stays one line: line breaks a client smuggled in would
 * forge entries. */
std::string one_line(const std::string &t) {
    std::string out = t;
    for (char &c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

/* A line as days before the channel names were logged it, "HH:MM:SS [n]
 * ...", with n's name in place of the number; any other line, and a
 * number without a name, as it stands. Only the prefix is looked at: what
 * a player wrote is never rewritten. */
void name_legacy_channel(std::string *line) {
    const std::string &l = *line;
    constexpr size_t kOpen = 9; /* "HH:MM:SS [" */
    if (l.size() < kOpen + 3 || l[2] != ':' || l[5] != ':' || l[8] != ' ' || l[kOpen] != '[') return;
    if (digits(l.data(), 2) < 0 || digits(l.data() + 3, 2) < 0 || digits(l.data() + 6, 2) < 0) return;
    const size_t close = l.find(']', kOpen + 1);
    if (close == std::string::npos || close - kOpen - 1 != 1) return; /* one digit: 0..4 */
    const int channel = digits(l.data() + kOpen + 1, 1);
    const char *name = chat_channel_name(channel);
    if (name) line->replace(kOpen + 1, 1, name);
}

/* What a waiting job costs beside its texts: its record and queue slot. */
constexpr size_t kJobOverhead = 128;
/* Bytes of lines that may wait for the thread: a full server's chat at the
 * pace over a disk stalled for seconds. Past it a line is not logged
 * rather than held. */
constexpr size_t kQueueBytes = 4u << 20;

size_t cost_of(const ChatLogJob &j) {
    return kJobOverhead + j.sender.size() + j.recipient.size() + j.text.size() + j.file.size();
}

size_t day_bound(const GameServer *s) {
    return s->cfg.chat_log_day_bytes ? s->cfg.chat_log_day_bytes : CHAT_LOG_DAY_BYTES;
}

void close_day(ChatLogWriter &w) {
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
    w.day.clear();
}

/* The log can be written again: says how many lines it could not write
 * meanwhile, once. */
void writes_again(ChatLogWriter &w) {
    if (w.failing && w.unwritten > 0)
        n_log(LOG_NOTICE, "server: the chat log is written again; %ld chat lines could not be written meanwhile",
              w.unwritten);
    w.failing = false;
    w.unwritten = 0;
}

/* Appends what *buf holds to the day's file open, and empties it. A file
 * that cannot take it is logged once and closed (the next line opens it
 * again); the lines it did not take whole are counted, when *buf holds
 * lines (lines false: an end of a line, not a line of its own). */
void flush(GameServer *s, ChatLogWriter &w, std::string *buf, bool lines = true) {
    size_t done = 0;
    while (w.fd >= 0 && done < buf->size()) {
        /* the stand-in for a failing disk the tests set */
        const ssize_t n = account_write_fault_passes("#chatlog") ? write(w.fd, buf->data() + done, buf->size() - done)
                                                                 : (errno = EIO, -1);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (!w.failing)
            n_log(LOG_ERR, "server: cannot append to the chat log %s/%s: %s; its lines are counted until it can be",
                  dir_of(s).c_str(), w.day.c_str(), n < 0 ? strerror(errno) : "nothing written");
        w.failing = true;
        close_day(w);
    }
    if (done < buf->size()) {
        /* a line cut short is lost as much as one never begun */
        if (lines)
            for (size_t i = done; i < buf->size(); i++) w.unwritten += (*buf)[i] == '\n';
    } else if (done > 0) {
        writes_again(w);
    }
    buf->clear();
}

/* The log's file of the day named name, open for appending (the folders
 * made first); what it holds already counts against the day's bound, so a
 * restart goes on counting. False, logged once until the log works again,
 * when it cannot be opened. */
bool open_day(GameServer *s, ChatLogWriter &w, const std::string &name) {
    if (w.fd >= 0 && w.day == name) return true;
    close_day(w);
    const std::string dir = dir_of(s);
    mkdir(s->cfg.data.c_str(), kChatLogDirMode);
    mkdir(dir.c_str(), kChatLogDirMode);
    const std::string path = dir + "/" + name;
    /* what players said is for moderators: the file is the server's alone;
     * read too, for the end of its last line */
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kChatLogFileMode);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0) close(fd);
        if (!w.failing)
            n_log(LOG_ERR, "server: cannot append to the chat log %s: %s; its lines are counted until it can be",
                  path.c_str(), strerror(err));
        w.failing = true;
        return false;
    }
    w.fd = fd;
    w.day = name;
    w.day_bytes = (size_t)st.st_size;
    w.day_full = w.day_bytes >= day_bound(s);
    /* a write a full disk or a crash tore leaves a line without its end:
     * the next line starts on a line of its own, not glued to it */
    char last = '\n';
    if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        std::string end = "\n";
        flush(s, w, &end, false);
        if (w.fd < 0) return false;
        w.day_bytes++;
    }
    return true;
}

/* One line as the log holds it. */
std::string format_line(const ChatLogJob &j, const struct tm &lt) {
    const char *channel_name = chat_channel_name(j.channel);
    char tag[16];
    if (channel_name) std::snprintf(tag, sizeof tag, "%s", channel_name);
    else std::snprintf(tag, sizeof tag, "%d", j.channel);
    const std::string who = j.recipient.empty() ? one_line(j.sender) : one_line(j.sender) + " -> " + one_line(j.recipient);
    char head[32];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d [%s] ", lt.tm_hour, lt.tm_min, lt.tm_sec, tag);
    return head + who + ": " + one_line(j.text) + "\n";
}

/* The jobs in the order handed: each line into its day's file (the days in
 * one batch written one write each), each read once every line before it
 * is written. */
void run_batch(GameServer *s, std::deque<ChatLogJob> &batch) {
    ChatLogWriter &w = s->chat_log;
    const size_t bound = day_bound(s);
    std::string buf, unopened; /* a day whose file would not open: tried once a batch */
    for (const ChatLogJob &j : batch) {
        if (j.reader) {
            flush(s, w, &buf);
            ChatLogPage page;
            page.reader = j.reader;
            page.file = j.file;
            page.offset = j.offset;
            page.total = chat_log_read(dir_of(s), j.file.c_str(), j.offset, j.count, &page.lines);
            std::lock_guard<std::mutex> g(w.lock);
            w.pages.push_back(std::move(page));
            continue;
        }
        const time_t at = (time_t)j.at;
        struct tm lt;
        if (!localtime_r(&at, &lt)) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%04d_%02d_%02d.log", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
        if (w.fd < 0 || w.day != name) {
            flush(s, w, &buf);
            if (unopened == name || !open_day(s, w, name)) {
                unopened = name;
                w.unwritten++;
                continue;
            }
        }
        if (w.day_full) continue;
        std::string line = format_line(j, lt);
        if (w.day_bytes + line.size() > bound) {
            /* the day's last line says why the log ends there */
            char said[160];
            std::snprintf(said, sizeof said,
                          "%02d:%02d:%02d [System] server: the log of this day reached its bound of %zu bytes; "
                          "later lines of the day are not written\n",
                          lt.tm_hour, lt.tm_min, lt.tm_sec, bound);
            line = said;
            w.day_full = true;
            n_log(LOG_NOTICE, "server: the chat log %s reached its bound of %zu bytes; later lines of the day are not written",
                  name, bound);
        }
        buf += line;
        w.day_bytes += line.size();
    }
    flush(s, w, &buf);
}

void writer_loop(GameServer *s) {
    ChatLogWriter &w = s->chat_log;
    std::deque<ChatLogJob> batch;
    size_t cost = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(w.lock);
            w.queued_bytes -= cost;
            w.cv.wait(g, [&] { return w.stop || !w.queue.empty(); });
            if (w.queue.empty()) return; /* stopping, and every line written */
            batch.swap(w.queue);
        }
        cost = 0;
        for (const ChatLogJob &j : batch) cost += cost_of(j);
        run_batch(s, batch);
        batch.clear();
    }
}

/* Hands job to the thread (an offline server runs it now). A line past the
 * bound of what may wait is not logged: the first of a spell is said, and
 * how many there were once the thread takes lines again. A read is never
 * turned away: only the operator's moderators ask. */
void hand(GameServer *s, ChatLogJob job) {
    ChatLogWriter &w = s->chat_log;
    if (!w.thread.joinable()) {
        std::deque<ChatLogJob> one;
        one.push_back(std::move(job));
        run_batch(s, one);
        return;
    }
    const size_t cost = cost_of(job);
    long missed = 0;
    bool queued = false, first_turned = false;
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (!job.reader && w.queued_bytes + cost > kQueueBytes) {
            first_turned = w.turned_away++ == 0;
        } else {
            missed = w.turned_away;
            w.turned_away = 0;
            w.queue.push_back(std::move(job));
            w.queued_bytes += cost;
            queued = true;
        }
    }
    if (first_turned)
        n_log(LOG_ERR, "server: the chat log fell behind the chat; lines are not logged until it catches up");
    if (missed) n_log(LOG_ERR, "server: %ld chat lines were not logged while the chat log was behind", missed);
    if (queued) w.cv.notify_one();
}

} // namespace

bool chat_log_file_name(const char *date, char *out, size_t size) {
    if (!date || !out || std::strlen(date) != 10) return false;
    const char sep = date[4];
    if ((sep != '_' && sep != '-') || date[7] != sep) return false;
    const int y = digits(date, 4), m = digits(date + 5, 2), d = digits(date + 8, 2);
    if (y < kYearMin || y > kYearMax || m < 1 || m > 12 || d < 1 || d > days_in(y, m)) return false;
    return std::snprintf(out, size, "%04d_%02d_%02d.log", y, m, d) < (int)size;
}

void chat_log_write(GameServer *s, int channel, const std::string &sender, const std::string &text,
                    const std::string &recipient) {
    ChatLogJob job;
    job.at = (int64_t)std::time(nullptr);
    job.channel = channel;
    job.sender = sender;
    job.recipient = recipient;
    job.text = text;
    hand(s, std::move(job));
}

void chat_log_read_page(GameServer *s, uint64_t reader, const std::string &file, int offset, int count) {
    ChatLogJob job;
    job.reader = reader;
    job.file = file;
    job.offset = offset;
    job.count = count;
    hand(s, std::move(job));
}

void chat_log_start(GameServer *s) { s->chat_log.thread = std::thread(writer_loop, s); }

void chat_log_drain(GameServer *s) {
    ChatLogWriter &w = s->chat_log;
    std::deque<ChatLogPage> pages;
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (w.pages.empty()) return;
        pages.swap(w.pages);
    }
    for (const ChatLogPage &p : pages) moderation_chat_log_page(s, p);
}

void chat_log_stop(GameServer *s) {
    ChatLogWriter &w = s->chat_log;
    if (w.thread.joinable()) {
        {
            std::lock_guard<std::mutex> g(w.lock);
            w.stop = true;
        }
        w.cv.notify_one();
        w.thread.join();
    }
    close_day(w);
    if (w.unwritten > 0)
        n_log(LOG_ERR, "server: %ld chat lines could not be written to the chat log before the stop", w.unwritten);
    w.unwritten = 0;
    w.pages.clear();
}

std::string chat_log_dir(const GameServer *s) { return dir_of(s); }

int chat_log_read(const std::string &dir, const char *file_name, int offset, int count,
                  std::vector<std::string> *lines) {
    lines->clear();
    const std::string path = dir + "/" + file_name;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    int total = 0;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        if (total >= offset && total - offset < count) {
            while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
            lines->emplace_back(buf, (size_t)n);
            name_legacy_channel(&lines->back());
        }
        total++;
    }
    free(buf);
    std::fclose(f);
    return total;
}
