/* The stand-in's chat log: every delivered chat line appended to one file a
 * day, "<data>/chatlog/YYYY_MM_DD.log" by local date, and a page of a day's
 * lines read back for a moderator. The day a moderator asks for names a file,
 * so only a real calendar date in one of two fixed forms is accepted and the
 * file name is built here, never taken from the request. A line names its
 * channel as the chat shows it ("[Whisper]") and a whisper its recipient;
 * days logged with channel numbers ("[3]") are read with the names. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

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
    const time_t now = std::time(nullptr);
    struct tm lt;
    if (!localtime_r(&now, &lt)) return;
    const std::string dir = dir_of(s);
    mkdir(s->cfg.data.c_str(), kChatLogDirMode);
    mkdir(dir.c_str(), kChatLogDirMode);
    char name[32];
    std::snprintf(name, sizeof name, "%04d_%02d_%02d.log", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    const std::string path = dir + "/" + name;
    /* what players said is for moderators: the file is the server's alone */
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kChatLogFileMode);
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        n_log(LOG_ERR, "server: cannot append to the chat log %s", path.c_str());
        return;
    }
    const char *channel_name = chat_channel_name(channel);
    char tag[16];
    if (channel_name) std::snprintf(tag, sizeof tag, "%s", channel_name);
    else std::snprintf(tag, sizeof tag, "%d", channel);
    const std::string who = recipient.empty() ? one_line(sender) : one_line(sender) + " -> " + one_line(recipient);
    std::fprintf(f, "%02d:%02d:%02d [%s] %s: %s\n", lt.tm_hour, lt.tm_min, lt.tm_sec, tag, who.c_str(),
                 one_line(text).c_str());
    std::fclose(f);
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
