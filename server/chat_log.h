/* The chat log on the stand-in (chat_log.cpp): every delivered chat line
 * appended to the file of the day it was said, "<data>/chatlog/
 * YYYY_MM_DD.log", on a thread of its own, so the tick never waits on the
 * disk; a day's file is bounded, and so are the lines waiting for it.
 * Moderators read a day's lines through the same thread, after every line
 * handed before their read. */
#ifndef VASKORO_SERVER_CHAT_LOG_H
#define VASKORO_SERVER_CHAT_LOG_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct GameServer;

/* The chat log's thread (chat_log.cpp): lines the tick accepted and
 * moderators' reads of a day, in the order handed, and the pages read,
 * for the tick. */
struct ChatLogJob {
    int64_t at = 0; /* a line: when it was said (seconds of the epoch) */
    int channel = 0;
    std::string sender, recipient, text;
    uint64_t reader = 0; /* a read: the session asking (0: a line) */
    std::string file;    /* ... the day's file name, and the page */
    int offset = 0, count = 0;
};
struct ChatLogPage {
    uint64_t reader = 0;
    std::string file;
    int offset = 0, total = 0;
    std::vector<std::string> lines;
};
struct ChatLogWriter {
    std::thread thread;
    std::mutex lock;
    std::condition_variable cv; /* work or stop, for the writer */
    std::deque<ChatLogJob> queue;
    size_t queued_bytes = 0;
    bool stop = false;
    std::deque<ChatLogPage> pages;
    long turned_away = 0; /* lines a full queue turned away since it last took one */
    /* the writer's own: the day's file open for appending, its name, the
     * bytes it holds, whether the day's bound was reached, and whether the
     * log said the file cannot be written */
    int fd = -1;
    std::string day;
    size_t day_bytes = 0;
    bool day_full = false;
    bool failing = false;
    /* lines that could not be written since the log last could (the file
     * would not open or take them): said with their count once it can */
    long unwritten = 0;
};

/* "<file>" of a day named "YYYY_MM_DD" or "YYYY-MM-DD" (a real date):
 * "YYYY_MM_DD.log" into out; false for anything else. */
bool chat_log_file_name(const char *date, char *out, size_t size);
/* Hands a delivered chat line to the chat log's thread, which appends it
 * to the log of the day it was said (local date) as "HH:MM:SS [Channel]
 * sender: text", a whisper as "... sender -> recipient: text". Past the
 * day's bound (ServerConfig::chat_log_day_bytes) one line says so and the
 * day's later lines are not written; past the bound of lines waiting for
 * a disk that fell behind, the line is not logged (said once a spell).
 * Tick thread; cannot fail. */
void chat_log_write(GameServer *s, int channel, const std::string &sender, const std::string &text,
                    const std::string &recipient = "");
/* Starts the chat log's thread (a running server; an offline one writes
 * and reads on the calling thread). Before the tick runs. */
void chat_log_start(GameServer *s);
/* A moderator's read of lines [offset, offset + count) of the day's file
 * (a name from chat_log_file_name), for session reader: read on the chat
 * log's thread once every line handed before it is written, so it shows
 * them, and answered at the tick's next chat_log_drain. Tick thread. */
void chat_log_read_page(GameServer *s, uint64_t reader, const std::string &file, int offset, int count);
/* Each tick: the pages read are answered (moderation_chat_log_page). */
void chat_log_drain(GameServer *s);
/* The clean stop, the tick joined: every line handed is written, the file
 * closed and the thread joined; pages still unanswered are dropped. */
void chat_log_stop(GameServer *s);
/* The chat logs' directory, "<data>/chatlog". */
std::string chat_log_dir(const GameServer *s);
/* Lines [offset, offset + count) of dir's day file into *lines; returns
 * the file's line count (0 for a day without a log). A line of a day logged
 * with channel numbers reads with the channel's name. */
int chat_log_read(const std::string &dir, const char *file_name, int offset, int count,
                  std::vector<std::string> *lines);

#endif
