/* The writer thread: every account file and the ground's file is written
 * here, never on the tick. The tick serialises a text (so it is the state
 * of that moment), hands it over with a ticket and goes on; the writer
 * replaces the file by rename (create, write, flush to disk, rename) and
 * reports each ticket back, written or failed; the tick then answers what
 * waited for it (disk_writer_drain). One thread writes in the order texts
 * were handed, so an account's texts land in order; a text not begun when
 * a newer one of its file comes is replaced by it, so a disk slower than
 * the players costs one write per file, not one per change. An account's
 * text holding a drop or pickup goes after a ground text that marks the
 * item with the account's text (ground_store.cpp), so no crash leaves one
 * item both in a bag and on the ground, or in neither. Two accounts'
 * texts handed as one (a trade) are written together behind a record a
 * start completes; the record stays until both files hold their text (a
 * file that fails is written again from the tick), and one that cannot be
 * written is tried again with the accounts' later texts held in it, so at
 * no instant does one file hold a trade the other does not, and no trade
 * is undone once decided. The clean stop waits for every text and says
 * whether all were written, naming the files that were not. */
#include <cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "json_utils.h"
#include "server_internal.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

/* How often a stop waiting for a slow disk says how far it is. */
constexpr double kStopProgressSeconds = 10.0;
/* A pair whose record could not be written is tried again after this
 * long, the wait doubling after each failure up to the most: a disk that
 * stays broken costs a try (and its error line) every few seconds. */
constexpr double kPairRetrySeconds = 0.25;
constexpr double kPairRetryMostSeconds = 4.0;
/* The files the stop's line names when not everything was written; the
 * rest are counted. */
constexpr size_t kUnwrittenNamed = 8;
/* Names tried for a file set aside within one second before giving up. */
constexpr int kAsideTries = 1000;

/* Writes a file of the data folder whole (atomically); false, logged as
 * "cannot keep <what>", when it cannot. hook names the file to the data
 * folder's write hook (tests stand in a disk with it). */
bool write_kept(GameServer *s, const std::string &path, const std::string &text, const char *what, const char *hook) {
    mkdir(s->cfg.data.c_str(), 0700);
    const int ok = account_write_fault_passes(hook) &&
                   n_file_write_atomic(path.c_str(), (const unsigned char *)text.data(), text.size(), 0600);
    if (!ok) n_log(LOG_ERR, "server: cannot keep %s in %s", what, path.c_str());
    return ok != 0;
}

bool write_ground(GameServer *s, const WriteJob &job) {
    return write_kept(s, ground_store_path(s), job.text, "the ground", "#ground");
}

bool write_clock(GameServer *s, const WriteJob &job) {
    return write_kept(s, world_clock_path(s), job.text, "the world clock", "#clock");
}

/* The pair record's text: each account it holds with its text (the
 * record's entries kept from pairs written before, then job's). "" when
 * memory runs out. */
std::string record_text(const std::map<std::string, std::string> &kept, const WriteJob &job) {
    cJSON *root = cJSON_CreateObject();
    cJSON *files = root ? cJSON_AddArrayToObject(root, "files") : nullptr;
    size_t want = job.names.size(), added = 0;
    auto add = [&](const std::string &name, const std::string &text) {
        cJSON *f = cJSON_CreateObject();
        if (!f) return;
        cJSON_AddStringToObject(f, "name", name.c_str());
        cJSON_AddStringToObject(f, "text", text.c_str());
        if (cJSON_AddItemToArray(files, f)) added++;
    };
    for (const auto &kv : kept) {
        if (std::find(job.names.begin(), job.names.end(), kv.first) != job.names.end()) continue;
        want++;
        if (files) add(kv.first, kv.second);
    }
    for (size_t k = 0; files && k < job.names.size(); k++) add(job.names[k], job.texts[k]);
    char *printed = files && added == want ? json_print_c_locale(root) : nullptr;
    cJSON_Delete(root);
    std::string text = printed ? printed : "";
    free(printed);
    return text;
}

/* name's file took a text written after the record: the record no longer
 * needs to hold it, and goes once it holds nothing. */
void record_landed(GameServer *s, const std::string &name) {
    std::map<std::string, std::string> &kept = s->writer.record;
    if (!kept.erase(name) || !kept.empty()) return;
    const std::string path = disk_writer_pair_path(s);
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        n_log(LOG_ERR, "server: cannot remove %s: %s", path.c_str(), strerror(errno));
    n_file_sync_folder_of(path.c_str());
}

/* An account's text as any job writes it, the record's entry settled:
 * true when the file took it; *kept when it did not but the record holds
 * the account's trade. */
bool write_account(GameServer *s, const std::string &name, const std::string &text, bool *kept) {
    *kept = false;
    if (account_write(s->cfg.data.c_str(), name.c_str(), text)) {
        record_landed(s, name);
        return true;
    }
    *kept = s->writer.record.count(name) != 0;
    return false;
}

/* A pair's files as one: the record first (its texts and what it held
 * already), then each file; each that lands leaves the record, which goes
 * once it holds nothing. A crash between leaves the record, and the next
 * start writes from it each file behind it (disk_writer_finish_pair), so
 * no file holds a trade the other does not. False (nothing written) when
 * the record could not be written. */
bool write_pair(GameServer *s, const WriteJob &job, std::vector<char> &ok, std::vector<char> &kept) {
    ok.assign(job.names.size(), 0);
    kept.assign(job.names.size(), 0);
    const std::string path = disk_writer_pair_path(s);
    const std::string text = record_text(s->writer.record, job);
    if (text.empty() || !write_kept(s, path, text, "the record of files written together", "#pair")) return false;
    for (size_t k = 0; k < job.names.size(); k++) s->writer.record[job.names[k]] = job.texts[k];
    for (size_t k = 0; k < job.names.size(); k++) {
        bool held = false;
        ok[k] = write_account(s, job.names[k], job.texts[k], &held);
        kept[k] = held;
    }
    return true;
}

/* The accounts of a pair, as the log names them: 'a' and 'b'. */
std::string names_of(const WriteJob &job) {
    std::string out;
    for (size_t k = 0; k < job.names.size(); k++)
        out += (k == 0 ? "'" : k + 1 == job.names.size() ? " and '" : ", '") + job.names[k] + "'";
    return out;
}

/* The queue's key of a file: the account's name (valid names have no
 * '#'), or the ground's or the clock's own; a pair's its ticket's. */
std::string key_of(int kind, const std::string &name, uint64_t ticket) {
    switch (kind) {
    case WRITE_ACCOUNT: return name;
    case WRITE_GROUND: return "#ground";
    case WRITE_CLOCK: return "#clock";
    default: return "#pair" + std::to_string(ticket);
    }
}

WriteReport report_of(const WriteJob &job, bool ok) {
    WriteReport r;
    r.kind = job.kind;
    r.name = job.name;
    r.reason = job.reason;
    r.ticket = job.ticket;
    r.ok = ok;
    r.covers = job.covers;
    return r;
}

/* A pair's report of each of its accounts, with the newest ticket of that
 * file it took in; the texts it stands for counted once. */
void report_pair(DiskWriter &w, const WriteJob &job, const std::vector<char> &ok, const std::vector<char> &kept) {
    for (size_t k = 0; k < job.names.size(); k++) {
        WriteReport r;
        r.kind = WRITE_ACCOUNT;
        r.name = job.names[k];
        r.reason = job.reason;
        r.ticket = job.tickets[k];
        r.ok = k < ok.size() && ok[k];
        r.kept = k < kept.size() && kept[k];
        r.covers = k == 0 ? job.covers : 0;
        w.reports.push_back(std::move(r));
    }
}

void unqueue(DiskWriter &w, const std::string &key) {
    w.order.erase(std::remove(w.order.begin(), w.order.end(), key), w.order.end());
}

/* A text of name (its ticket, the texts it stands for, the ground it
 * waits for) taken into the pair: in place of the one it holds when newer,
 * or as one more account of it. */
void take_into(WriteJob &pair, const std::string &name, std::string text, uint64_t ticket, long covers,
               uint64_t ground_first) {
    const auto it = std::find(pair.names.begin(), pair.names.end(), name);
    const size_t k = (size_t)(it - pair.names.begin());
    if (it == pair.names.end()) {
        pair.names.push_back(name);
        pair.texts.push_back(std::move(text));
        pair.tickets.push_back(ticket);
    } else if (ticket > pair.tickets[k]) {
        pair.texts[k] = std::move(text);
        pair.tickets[k] = ticket;
    }
    pair.covers += covers;
    pair.ground_first = std::max(pair.ground_first, ground_first);
}

/* Takes into pair (lock held) the waiting texts of its accounts and the
 * waiting pairs naming one of them, and makes it the pair their later
 * texts go into: a text of one of its accounts handed after it holds its
 * trade, so it is never written before the pair's record. An older text
 * waiting is stood for by the pair's own. */
void gather(DiskWriter &w, WriteJob &pair) {
    for (size_t k = 0; k < pair.names.size(); k++) { /* merged pairs add accounts as it goes */
        const std::string name = pair.names[k];
        auto own = w.pending.find(name);
        if (own != w.pending.end()) {
            WriteJob &t = own->second;
            take_into(pair, name, std::move(t.text), t.ticket, t.covers, t.ground_first);
            w.pending.erase(own);
            unqueue(w, name);
        }
        auto at = w.pair_of.find(name);
        auto other = at == w.pair_of.end() || at->second == pair.key ? w.pending.end() : w.pending.find(at->second);
        if (other == w.pending.end()) continue;
        WriteJob o = std::move(other->second);
        w.pending.erase(other);
        unqueue(w, o.key);
        for (size_t j = 0; j < o.names.size(); j++) take_into(pair, o.names[j], std::move(o.texts[j]), o.tickets[j], 0, 0);
        pair.covers += o.covers;
        pair.ground_first = std::max(pair.ground_first, o.ground_first);
    }
    for (const std::string &name : pair.names) w.pair_of[name] = pair.key;
}

/* A pair whose record could not be written waits (lock held) at the head
 * of the queue until its next try, with what its accounts were handed
 * meanwhile. */
void hold_pair(DiskWriter &w, WriteJob job) {
    if (!(job.retry_wait > 0)) job.retry_wait = kPairRetrySeconds;
    job.not_before = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(job.retry_wait));
    job.retry_wait = std::min(2 * job.retry_wait, kPairRetryMostSeconds);
    gather(w, job);
    w.order.push_front(job.key);
    const std::string key = job.key;
    w.pending[key] = std::move(job);
}

/* Writes job, the ground first when it must go first and is waiting (the
 * newest ground text: a later one holds no drop whose account's file is
 * not written, so writing it early is as safe). A pair whose record cannot
 * be written waits for another try when can_hold (the writer thread before
 * the stop), else it is reported failed. Called without the lock; the
 * reports go out under it. */
void run_job(GameServer *s, WriteJob job, WriteJob *ground, bool have_ground, uint64_t ground_written, bool can_hold) {
    DiskWriter &w = s->writer;
    bool ground_ok = false;
    if (have_ground) ground_ok = write_ground(s, *ground);
    bool ok = false, kept = false, pair_written = false;
    std::vector<char> oks, keeps;
    const char *who = job.kind == WRITE_PAIR ? "the files of" : "the file of";
    const std::string names = job.kind == WRITE_PAIR ? names_of(job) : "'" + job.name + "'";
    if (job.kind == WRITE_GROUND) {
        ok = write_ground(s, job);
    } else if (job.kind == WRITE_CLOCK) {
        ok = write_clock(s, job);
    } else if (job.ground_first > (have_ground && ground_ok ? ground->ticket : ground_written)) {
        /* written now, the bag would hold an item the ground file still
         * lists: a crash would double it */
        n_log(LOG_ERR, "server: %s %s not saved: the ground it took an item from could not be written first", who,
              names.c_str());
    } else if (job.kind == WRITE_PAIR) {
        pair_written = write_pair(s, job, oks, keeps);
    } else {
        ok = write_account(s, job.name, job.text, &kept);
    }
    const bool unwritten_pair = job.kind == WRITE_PAIR && !pair_written;
    const double wait = job.retry_wait > 0 ? job.retry_wait : kPairRetrySeconds;
    bool hold = false;
    {
        std::lock_guard<std::mutex> g(w.lock);
        hold = unwritten_pair && can_hold && !w.stopping;
        if (have_ground) {
            if (ground_ok && ground->ticket > w.ground_written) w.ground_written = ground->ticket;
            w.reports.push_back(report_of(*ground, ground_ok));
        }
        if (job.kind == WRITE_GROUND && ok && job.ticket > w.ground_written) w.ground_written = job.ticket;
        if (hold) {
            hold_pair(w, std::move(job));
        } else if (job.kind == WRITE_PAIR) {
            report_pair(w, job, oks, keeps);
        } else {
            WriteReport r = report_of(job, ok);
            r.kept = kept;
            w.reports.push_back(std::move(r));
        }
    }
    if (hold)
        n_log(LOG_ERR, "server: %s %s held back, tried again in %.2f s: no file of theirs is written before their "
              "record", who, names.c_str(), wait);
    else if (unwritten_pair)
        n_log(LOG_ERR, "server: %s %s not written: given up, no file of theirs holds their trade", who, names.c_str());
}

/* Takes the next job due off the queue (lock held): false when none is,
 * *next_due then the time a held pair is due (max: none). *ground gets the
 * waiting ground text when the job must follow it. */
bool take_job(DiskWriter &w, WriteJob *job, WriteJob *ground, bool *have_ground,
              std::chrono::steady_clock::time_point *next_due) {
    const auto now = std::chrono::steady_clock::now();
    *next_due = std::chrono::steady_clock::time_point::max();
    for (auto i = w.order.begin(); i != w.order.end();) {
        auto it = w.pending.find(*i);
        if (it == w.pending.end()) { /* written early, before an account that needed it */
            i = w.order.erase(i);
            continue;
        }
        if (!w.stopping && it->second.not_before > now) {
            *next_due = std::min(*next_due, it->second.not_before);
            ++i;
            continue;
        }
        *job = std::move(it->second);
        w.pending.erase(it);
        w.order.erase(i);
        /* its accounts' texts handed from now on queue behind it */
        for (const std::string &name : job->names) {
            auto at = w.pair_of.find(name);
            if (at != w.pair_of.end() && at->second == job->key) w.pair_of.erase(at);
        }
        *have_ground = false;
        if ((job->kind == WRITE_ACCOUNT || job->kind == WRITE_PAIR) && job->ground_first > w.ground_written) {
            auto gi = w.pending.find(key_of(WRITE_GROUND, "", 0));
            if (gi != w.pending.end()) {
                *ground = std::move(gi->second);
                w.pending.erase(gi);
                *have_ground = true;
            }
        }
        return true;
    }
    return false;
}

void writer_loop(GameServer *s) {
    DiskWriter &w = s->writer;
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
        WriteJob job, ground;
        bool have_ground = false;
        std::chrono::steady_clock::time_point next_due;
        if (!take_job(w, &job, &ground, &have_ground, &next_due)) {
            if (w.stop) return;
            if (next_due == std::chrono::steady_clock::time_point::max()) w.cv.wait(g);
            else w.cv.wait_until(g, next_due);
            continue;
        }
        w.busy = true;
        const uint64_t ground_written = w.ground_written;
        g.unlock();
        run_job(s, std::move(job), &ground, have_ground, ground_written, true);
        g.lock();
        w.busy = false;
        w.idle_cv.notify_all();
    }
}

/* Waits until nothing handed is left with the writer, its reports settled:
 * what a report settles may hand another text (a trade's undo, a logout
 * written again), waited for too. A slow disk may hold a stop for minutes:
 * every kStopProgressSeconds the operator is told how far it is. The
 * stopping thread, the tick joined. */
void settle_all(GameServer *s, std::chrono::steady_clock::time_point began) {
    DiskWriter &w = s->writer;
    auto next_word = began + std::chrono::duration<double>(kStopProgressSeconds);
    while (w.waiting.load() > 0) {
        {
            std::unique_lock<std::mutex> g(w.lock);
            w.idle_cv.wait_until(g, next_word, [&] {
                return !w.thread.joinable() || !w.reports.empty() || (w.order.empty() && !w.busy);
            });
        }
        if (std::chrono::steady_clock::now() >= next_word) {
            n_log(LOG_NOTICE, "server: stopping: %ld file(s) still to write after %.0f s", w.waiting.load(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            next_word += std::chrono::duration<double>(kStopProgressSeconds);
        }
        const long before = w.waiting.load();
        disk_writer_drain(s);
        if (w.waiting.load() == before) {
            std::lock_guard<std::mutex> g(w.lock);
            if (w.reports.empty() && w.order.empty() && !w.busy) break; /* nothing more will come */
        }
    }
}

/* The files that do not hold the newest text handed for them: the
 * ground's, the world clock's, each account's (a logout's left unsaved
 * too), by path. */
std::vector<std::string> unwritten(const GameServer *s) {
    std::vector<std::string> out;
    if (s->ground_store.landed < s->ground_store.handed) out.push_back(ground_store_path(s));
    if (s->clock_landed < s->clock_handed) out.push_back(world_clock_path(s));
    std::set<std::string> names;
    for (const auto &kv : s->saves)
        if (kv.second.landed < kv.second.handed) names.insert(kv.first);
    for (const auto &kv : s->unsaved_logouts) names.insert(kv.first);
    for (const std::string &name : names) out.push_back(account_path(s->cfg.data.c_str(), name.c_str()));
    return out;
}

/* paths as a log line names them, the first few and a count of the rest. */
std::string listed(const std::vector<std::string> &paths) {
    std::string out;
    for (size_t k = 0; k < paths.size() && k < kUnwrittenNamed; k++) out += (k ? ", " : "") + paths[k];
    if (paths.size() > kUnwrittenNamed) out += " and " + std::to_string(paths.size() - kUnwrittenNamed) + " more";
    return out;
}

/* Hands job to the writer thread (or writes it now without one): the
 * ticket. A text of an account whose pair waits for its record goes into
 * that pair, and so does a pair naming one of its accounts. */
uint64_t writer_submit(GameServer *s, WriteJob job) {
    DiskWriter &w = s->writer;
    const uint64_t ticket = w.next_ticket++;
    w.waiting.fetch_add(1);
    job.ticket = ticket;
    job.key = key_of(job.kind, job.name, ticket);
    if (job.kind == WRITE_PAIR) job.tickets.assign(job.names.size(), ticket);
    if (!w.thread.joinable()) {
        /* no thread (an offline server): written now, reported as if by it */
        WriteJob ground;
        bool have_ground = false;
        uint64_t written;
        {
            std::lock_guard<std::mutex> g(w.lock);
            written = w.ground_written;
            auto gi = w.pending.find(key_of(WRITE_GROUND, "", 0));
            if (job.kind != WRITE_GROUND && job.kind != WRITE_CLOCK && job.ground_first > written &&
                gi != w.pending.end()) {
                ground = std::move(gi->second);
                w.pending.erase(gi);
                have_ground = true;
            }
        }
        run_job(s, std::move(job), &ground, have_ground, written, false);
        return ticket;
    }
    {
        std::lock_guard<std::mutex> g(w.lock);
        /* the pair its account is in (waiting, not begun) is the only way
         * the account's later texts reach the disk until its record does */
        WriteJob *into = nullptr;
        const std::vector<std::string> named = job.kind == WRITE_PAIR ? job.names : std::vector<std::string>{job.name};
        for (size_t k = 0; !into && job.kind != WRITE_GROUND && job.kind != WRITE_CLOCK && k < named.size(); k++) {
            auto at = w.pair_of.find(named[k]);
            auto it = at == w.pair_of.end() ? w.pending.end() : w.pending.find(at->second);
            if (it != w.pending.end()) into = &it->second;
        }
        if (into && job.kind == WRITE_ACCOUNT) {
            take_into(*into, job.name, std::move(job.text), ticket, job.covers, job.ground_first);
        } else if (into) {
            for (size_t k = 0; k < job.names.size(); k++) take_into(*into, job.names[k], std::move(job.texts[k]), ticket, 0, 0);
            into->covers += job.covers;
            into->ground_first = std::max(into->ground_first, job.ground_first);
            gather(w, *into);
        } else if (job.kind == WRITE_PAIR) {
            /* the two files' waiting texts are older than the pair's: the
             * pair stands for them, so neither file is written on its own
             * in between (which would put one side of it on disk alone) */
            gather(w, job);
            w.order.push_back(job.key);
            const std::string key = job.key;
            w.pending.emplace(key, std::move(job));
        } else {
            auto it = w.pending.find(job.key);
            if (it != w.pending.end()) {
                /* not begun yet: the newer text holds all the older one did */
                job.covers += it->second.covers;
                if (it->second.ground_first > job.ground_first) job.ground_first = it->second.ground_first;
                it->second = std::move(job);
            } else {
                w.order.push_back(job.key);
                const std::string key = job.key;
                w.pending.emplace(key, std::move(job));
            }
        }
    }
    w.cv.notify_one();
    return ticket;
}

} // namespace

std::string disk_writer_pair_path(const GameServer *s) { return s->cfg.data + "/pair.json"; }

void disk_writer_start(GameServer *s) { s->writer.thread = std::thread(writer_loop, s); }

uint64_t disk_writer_hand(GameServer *s, int kind, const std::string &name, std::string text, const char *reason,
                          uint64_t ground_first) {
    WriteJob job;
    job.kind = kind;
    job.name = kind == WRITE_ACCOUNT ? name : std::string();
    job.text = std::move(text);
    job.reason = reason ? reason : "";
    job.ground_first = ground_first;
    return writer_submit(s, std::move(job));
}

uint64_t disk_writer_hand_pair(GameServer *s, const std::string &a, std::string text_a, const std::string &b,
                               std::string text_b, const char *reason, uint64_t ground_first) {
    WriteJob job;
    job.kind = WRITE_PAIR;
    job.names = {a, b};
    job.texts.push_back(std::move(text_a));
    job.texts.push_back(std::move(text_b));
    job.reason = reason ? reason : "";
    job.ground_first = ground_first;
    return writer_submit(s, std::move(job));
}

void disk_writer_drain(GameServer *s) {
    DiskWriter &w = s->writer;
    std::deque<WriteReport> reports;
    {
        std::lock_guard<std::mutex> g(w.lock);
        reports.swap(w.reports);
    }
    for (WriteReport &r : reports) {
        if (r.kind == WRITE_GROUND) ground_store_report(s, r.ticket, r.ok);
        else if (r.kind == WRITE_ACCOUNT) persist_report(s, r.name, r.reason.c_str(), r.ticket, r.ok, r.kept);
        else if (r.kind == WRITE_CLOCK && r.ok && r.ticket > s->clock_landed) s->clock_landed = r.ticket;
        w.waiting.fetch_sub(r.covers);
    }
    item_saves_send_grounds(s);
}

bool disk_writer_stop(GameServer *s) {
    DiskWriter &w = s->writer;
    if (!w.thread.joinable()) {
        /* an offline server wrote each text as it handed it */
        disk_writer_drain(s);
        return true;
    }
    const auto began = std::chrono::steady_clock::now();
    {
        /* a pair still waiting for its record gets one more try, now */
        std::lock_guard<std::mutex> g(w.lock);
        w.stopping = true;
    }
    w.cv.notify_all();
    n_log(LOG_NOTICE, "server: stopping: waiting for the disk to write %ld file(s)", w.waiting.load());
    settle_all(s, began);
    /* the drops the reports answered lie on the ground only now, after the
     * tick's last ground text: without one more, they would be in no file */
    ground_store_tick(s, server_now(s), true);
    settle_all(s, began);
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.stop = true;
    }
    w.cv.notify_all();
    if (w.thread.joinable()) w.thread.join();
    disk_writer_drain(s);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!w.record.empty()) {
        std::vector<std::string> held;
        for (const auto &kv : w.record) held.push_back(account_path(s->cfg.data.c_str(), kv.first.c_str()));
        n_log(LOG_ERR, "server: stopping: %s keeps the trades of %s for the next start to complete",
              disk_writer_pair_path(s).c_str(), listed(held).c_str());
    }
    const std::vector<std::string> left = unwritten(s);
    if (left.empty()) n_log(LOG_NOTICE, "server: stopping: the disk wrote everything in %.1f s", took);
    else n_log(LOG_ERR, "server: stopping: done with the disk after %.1f s, not everything written: %s", took,
               listed(left).c_str());
    return left.empty();
}

bool disk_writer_write_ground_now(GameServer *s, const std::string &text) {
    WriteJob job;
    job.text = text;
    return write_ground(s, job);
}

bool disk_writer_set_aside(const std::string &path, const char *why, std::string *aside) {
    char stamp[32] = "";
    const time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc)) strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + "." + why + "-" + stamp;
    *aside = base;
    struct stat st;
    bool taken = lstat(aside->c_str(), &st) == 0;
    for (int n = 2; taken && n <= kAsideTries; n++) {
        *aside = base + "-" + std::to_string(n);
        taken = lstat(aside->c_str(), &st) == 0;
    }
    if (taken) {
        errno = EEXIST;
        return false;
    }
    return std::rename(path.c_str(), aside->c_str()) == 0;
}

namespace {

/* The pair record at path refused for reason: set aside (as why), kept
 * for whoever looks into it. */
void refuse_record(const std::string &path, const char *why, const std::string &reason) {
    std::string aside;
    if (disk_writer_set_aside(path, why, &aside))
        n_log(LOG_ERR, "server: %s %s; set aside as %s", path.c_str(), reason.c_str(), aside.c_str());
    else
        n_log(LOG_ERR, "server: %s %s, nor set aside as %s (%s); it stays", path.c_str(), reason.c_str(), aside.c_str(),
              strerror(errno));
}

/* One account of the pair record, with the number of its text. */
struct RecordEntry {
    std::string name, text, file;
    uint64_t writes = 0;
};

/* The pair record's text read: its accounts (two or more, each once, each
 * text that account's); false when it cannot be read so. */
bool read_record(const GameServer *s, const std::string &path, std::vector<RecordEntry> *entries) {
    unsigned char *raw = nullptr;
    size_t len = 0;
    cJSON *root = nullptr;
    /* a few account files and their quoting */
    if (n_file_read_bounded(path.c_str(), 8u << 20, &raw, &len)) root = json_parse_c_locale((char *)raw, len);
    free(raw);
    const cJSON *files = root ? cJSON_GetObjectItemCaseSensitive(root, "files") : nullptr;
    bool ok = cJSON_IsArray(files) && cJSON_GetArraySize(files) >= 2;
    const cJSON *f = nullptr;
    cJSON_ArrayForEach(f, files) {
        if (!ok) break;
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(f, "name"), *t = cJSON_GetObjectItemCaseSensitive(f, "text");
        Account acc;
        ok = cJSON_IsString(n) && cJSON_IsString(t) && account_name_valid(n->valuestring) &&
             account_from_text(t->valuestring, std::strlen(t->valuestring), path.c_str(), &acc) &&
             acc.name == n->valuestring;
        for (const RecordEntry &e : *entries) ok = ok && e.name != acc.name;
        if (ok)
            entries->push_back(RecordEntry{acc.name, t->valuestring,
                                           account_path(s->cfg.data.c_str(), acc.name.c_str()), acc.writes});
    }
    cJSON_Delete(root);
    return ok;
}

} // namespace

bool disk_writer_finish_pair(GameServer *s) {
    const std::string path = disk_writer_pair_path(s);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true; /* no pair was cut off */
    std::vector<RecordEntry> entries;
    if (!read_record(s, path, &entries)) {
        refuse_record(path, "unreadable", "cannot be read as files written together");
        return true;
    }
    /* each file against the record's text of it, by the texts' numbers:
     * one behind takes the record's; one holding that text or a newer one
     * (written after the record, so holding its trade) is never written
     * over */
    const char *data = s->cfg.data.c_str();
    std::vector<const RecordEntry *> behind;
    std::vector<std::string> newer, missing, unreadable;
    for (const RecordEntry &e : entries) {
        Account held;
        if (!account_exists(data, e.name.c_str())) missing.push_back(e.file);
        else if (!account_load(data, e.name.c_str(), &held)) unreadable.push_back(e.file);
        else if (held.writes < e.writes) behind.push_back(&e);
        else if (held.writes > e.writes) newer.push_back(e.file);
    }
    if (!missing.empty()) {
        refuse_record(path, "refused",
                      "names " + listed(missing) + ", which is not there: no account is made from it, nothing of it "
                      "written");
        return true;
    }
    if (!unreadable.empty()) {
        refuse_record(path, "refused", "names " + listed(unreadable) + ", which cannot be read: nothing of it written");
        return true;
    }
    if (behind.empty() && !newer.empty()) {
        refuse_record(path, "refused", "is older than " + listed(newer) + ": nothing of it written");
        return true;
    }
    std::vector<std::string> written;
    for (const RecordEntry *e : behind) {
        if (!account_write(data, e->name.c_str(), e->text)) {
            /* kept: the next start tries again, and no account is lost. A
             * run on the files as they are would hand its trades' players
             * texts that hold one side of it alone */
            n_log(LOG_ERR, "server: %s could not be completed from %s; it is kept for the next start",
                  e->file.c_str(), path.c_str());
            return false;
        }
        written.push_back(e->file);
    }
    /* left in place, the files it names only get newer: a later start
     * finds nothing behind it and refuses it */
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        n_log(LOG_ERR, "server: cannot remove %s: %s", path.c_str(), strerror(errno));
    n_file_sync_folder_of(path.c_str());
    if (written.empty())
        n_log(LOG_NOTICE, "server: %s was left after its files took it; removed", path.c_str());
    else
        n_log(LOG_NOTICE, "server: %s completed from %s, cut off while written together%s%s", listed(written).c_str(),
              path.c_str(), newer.empty() ? "" : "; already newer, kept: ", listed(newer).c_str());
    return true;
}
