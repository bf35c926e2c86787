/* The stand-in's writer thread (disk_writer.cpp): every file the server
 * keeps (the accounts, the ground, the world clock) is written there, each
 * replaced by rename (create, write, flush to disk, rename), so the tick
 * never waits on the disk and no crash leaves a file half written. A
 * trade's two accounts are written together behind a record a start
 * completes. */
#ifndef VASKORO_SERVER_DISK_WRITER_H
#define VASKORO_SERVER_DISK_WRITER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct GameServer;

/* The writer thread's work (disk_writer.cpp): the newest text of each file
 * not yet written, keyed by account name ("#ground" and "#clock" for the
 * others), and the keys in the order their texts were first handed. */
enum WriteKind { WRITE_ACCOUNT = 0, WRITE_GROUND = 1, WRITE_CLOCK = 2, WRITE_PAIR = 3 };
struct WriteJob {
    int kind = WRITE_ACCOUNT;
    std::string name; /* the account; "" for the others */
    std::string text;
    /* a pair's accounts (two, or more once a pair waiting for its record
     * took in another naming one of them), their texts and the ticket of
     * each text (the newest of that file taken in) */
    std::vector<std::string> names, texts;
    std::vector<uint64_t> tickets;
    std::string reason;        /* what the save log line says it was for */
    std::string key;           /* its place in the queue */
    uint64_t ticket = 0;       /* the newest text's */
    uint64_t ground_first = 0; /* an account's: the ground text of this ticket, or a newer one, is written before it */
    long covers = 1;           /* texts handed this one stands for (older ones it replaced) */
    /* a pair whose record could not be written is tried again from then
     * (its accounts' texts waiting in it), and after this long once more */
    std::chrono::steady_clock::time_point not_before{};
    double retry_wait = 0;
};
struct WriteReport {
    int kind = WRITE_ACCOUNT;
    std::string name, reason;
    uint64_t ticket = 0;
    bool ok = false;
    /* failed, but the pair record on disk holds the account's trade text,
     * which a start completes */
    bool kept = false;
    long covers = 1;
};
struct DiskWriter {
    std::thread thread;
    std::mutex lock;
    std::condition_variable cv;      /* work or stop, for the writer */
    std::condition_variable idle_cv; /* a job finished, for a stop that drains */
    std::map<std::string, WriteJob> pending;
    std::deque<std::string> order;
    std::deque<WriteReport> reports;
    bool stop = false;
    bool busy = false;             /* a job is being written outside the lock */
    uint64_t ground_written = 0;   /* the newest ground ticket in the file (writer side, under lock) */
    uint64_t next_ticket = 1;      /* tick thread only */
    std::atomic<long> waiting{0};  /* texts handed whose report the tick has not handled yet */
    /* the clean stop: a pair whose record cannot be written is given up
     * (reported failed) instead of held for another try (under lock) */
    bool stopping = false;
    /* the waiting pair (its queue key) that takes in each named account's
     * texts handed while it waits (under lock) */
    std::map<std::string, std::string> pair_of;
    /* the pair record's entries: the accounts whose trade text the record
     * on disk holds, with that text, until their file takes it or a newer
     * one (the writer's side only: its thread, or the tick without one) */
    std::map<std::string, std::string> record;
};

/* Starts the writer thread (a running server; an offline one writes each
 * text as it is handed, on the calling thread). Before the tick runs. */
void disk_writer_start(GameServer *s);
/* Hands a text to the writer: kind WRITE_ACCOUNT for account name's file,
 * WRITE_GROUND for the ground's, WRITE_CLOCK for the world clock's (name
 * unused). Texts of one file are written in
 * the order handed; one not yet begun when a newer text of its file comes
 * is replaced by it (the newer holds all it held), and its ticket is
 * reported with the newer one's. An account's text with ground_first set is
 * written only after a ground text of at least that ticket (else reported
 * failed). Returns the text's ticket (above 0). Tick thread; cannot fail. */
uint64_t disk_writer_hand(GameServer *s, int kind, const std::string &name, std::string text, const char *reason,
                          uint64_t ground_first = 0);
/* Two accounts' texts handed as one (WRITE_PAIR, a trade): written after
 * their files' waiting texts (which they stand for) and together, behind
 * a record that a start completes (disk_writer_finish_pair). The record
 * stays until both files hold their text or a newer one: a file that
 * fails once the record is down is reported failed and kept (the tick
 * hands the account again); a record that cannot be written is tried
 * again, the accounts' later texts waiting in the pair meanwhile, so no
 * file ever holds one side alone (given up, reported failed, only at the
 * clean stop or without a writer thread). Each file is reported on its
 * own; the ticket returned. */
uint64_t disk_writer_hand_pair(GameServer *s, const std::string &a, std::string text_a, const std::string &b,
                               std::string text_b, const char *reason, uint64_t ground_first = 0);
/* The record of a pair being written, "<data>/pair.json". */
std::string disk_writer_pair_path(const GameServer *s);
/* Before the tick runs: the pair record a crash left is checked against
 * the files it names and each file behind its text is written from it;
 * it then goes. A file holding that text or a newer one is never written
 * over, and no account is made from it: a record naming a missing or
 * unreadable account, or none of whose texts is newer than its file while
 * one is older, is refused (logged with the files, set aside), and so is
 * one that cannot be read. False, logged, when a file cannot be written:
 * the record stays for the next start. */
bool disk_writer_finish_pair(GameServer *s);
/* Sets the data folder's file at path aside as "<path>.<why>-<UTC time>"
 * (with "-2", "-3" ... when that name is taken), so no file set aside is
 * ever written over: true, *aside the name it now has; false (errno set,
 * *aside the name tried) when it cannot be. Logs nothing: the caller says
 * what the file was. */
bool disk_writer_set_aside(const std::string &path, const char *why, std::string *aside);
/* Before the tick runs: text written as the ground's file now, on the
 * calling thread (a start settling what a crash left in it); false, logged,
 * when it cannot be. */
bool disk_writer_write_ground_now(GameServer *s, const std::string &text);
/* The tick's side of the reports: each written or failed text settled
 * (persist_report, ground_store_report), then the ground lists the moves
 * settled call for. Tick thread, any time between the tick's steps. */
void disk_writer_drain(GameServer *s);
/* The clean stop, the tick joined: waits until every text handed is
 * written, settles the reports (which may hand more: waited for too), hands
 * the ground once more with the drops they laid down and waits for it, and
 * joins the thread; the wait and its length are logged. True when every
 * file holds its newest text; false (each failed write logged) when not. */
bool disk_writer_stop(GameServer *s);

#endif
