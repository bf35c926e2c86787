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
 * start completes. The clean stop waits for every text and says whether
 * all were written. */
#include <cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "json_utils.h"
#include "server_internal.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

/* How often a stop waiting for a slow disk says how far it is. */
constexpr double kStopProgressSeconds = 10.0;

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

/* Two accounts' files as one: the pair's record first (both texts), then
 * each file, then the record goes. A crash between leaves the record,
 * and the next start writes both files from it (disk_writer_finish_pair),
 * so no file holds a trade the other does not. The second file failing
 * leaves the first holding it: reported so, the tick writes it back. */
void write_pair(GameServer *s, const WriteJob &job, bool ok[2]) {
    ok[0] = ok[1] = false;
    const std::string record = disk_writer_pair_path(s);
    std::string text;
    {
        cJSON *root = cJSON_CreateObject();
        cJSON *files = root ? cJSON_AddArrayToObject(root, "files") : nullptr;
        for (int k = 0; files && k < 2; k++) {
            cJSON *f = cJSON_CreateObject();
            if (!f) break;
            cJSON_AddStringToObject(f, "name", k ? job.name2.c_str() : job.name.c_str());
            cJSON_AddStringToObject(f, "text", k ? job.text2.c_str() : job.text.c_str());
            cJSON_AddItemToArray(files, f);
        }
        char *printed = root && cJSON_GetArraySize(files) == 2 ? json_print_c_locale(root) : nullptr;
        cJSON_Delete(root);
        if (printed) text = printed;
        free(printed);
    }
    if (text.empty() || !write_kept(s, record, text, "the record of two files written together", "#pair")) {
        n_log(LOG_ERR, "server: '%s' and '%s' not saved: their record could not be written first", job.name.c_str(),
              job.name2.c_str());
        return;
    }
    const char *data = s->cfg.data.c_str();
    ok[0] = account_write(data, job.name.c_str(), job.text) != 0;
    ok[1] = ok[0] && account_write(data, job.name2.c_str(), job.text2) != 0;
    /* done, or given up: a start must not finish what the tick takes back */
    if (unlink(record.c_str()) != 0 && errno != ENOENT)
        n_log(LOG_ERR, "server: cannot remove %s: %s", record.c_str(), strerror(errno));
    n_file_sync_folder_of(record.c_str());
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
    r.kind = job.kind == WRITE_PAIR ? WRITE_ACCOUNT : job.kind;
    r.name = job.name;
    r.reason = job.reason;
    r.ticket = job.ticket;
    r.ok = ok;
    r.covers = job.covers;
    return r;
}

/* Writes job, the ground first when it must go first and is waiting (the
 * newest ground text: a later one holds no drop whose account's file is
 * not written, so writing it early is as safe). Called without the lock;
 * the reports go out under it. */
void run_job(GameServer *s, WriteJob job, WriteJob *ground, bool have_ground, uint64_t ground_written) {
    DiskWriter &w = s->writer;
    bool ground_ok = false;
    if (have_ground) ground_ok = write_ground(s, *ground);
    bool ok[2] = {false, false};
    if (job.kind == WRITE_GROUND) {
        ok[0] = write_ground(s, job);
    } else if (job.kind == WRITE_CLOCK) {
        ok[0] = write_clock(s, job);
    } else if (job.ground_first > (have_ground && ground_ok ? ground->ticket : ground_written)) {
        /* written now, the bag would hold an item the ground file still
         * lists: a crash would double it */
        n_log(LOG_ERR, "server: '%s' not saved: the ground it took an item from could not be written first",
              job.name.c_str());
    } else if (job.kind == WRITE_PAIR) {
        write_pair(s, job, ok);
    } else {
        ok[0] = account_write(s->cfg.data.c_str(), job.name.c_str(), job.text) != 0;
    }
    std::lock_guard<std::mutex> g(w.lock);
    if (have_ground) {
        if (ground_ok && ground->ticket > w.ground_written) w.ground_written = ground->ticket;
        w.reports.push_back(report_of(*ground, ground_ok));
    }
    if (job.kind == WRITE_GROUND && ok[0] && job.ticket > w.ground_written) w.ground_written = job.ticket;
    w.reports.push_back(report_of(job, ok[0]));
    if (job.kind == WRITE_PAIR) {
        WriteReport second = report_of(job, ok[1]);
        second.name = job.name2;
        second.covers = 0; /* one text handed for both */
        w.reports.push_back(second);
    }
}

/* Takes the next job off the queue (lock held): false when none waits.
 * *ground gets the waiting ground text when the job must follow it. */
bool take_job(DiskWriter &w, WriteJob *job, WriteJob *ground, bool *have_ground) {
    while (!w.order.empty()) {
        const std::string key = std::move(w.order.front());
        w.order.pop_front();
        auto it = w.pending.find(key);
        if (it == w.pending.end()) continue; /* written early, before an account that needed it */
        *job = std::move(it->second);
        w.pending.erase(it);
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
        w.cv.wait(g, [&] { return w.stop || !w.order.empty(); });
        WriteJob job, ground;
        bool have_ground = false;
        if (!take_job(w, &job, &ground, &have_ground)) {
            if (w.stop) return;
            continue;
        }
        w.busy = true;
        const uint64_t ground_written = w.ground_written;
        g.unlock();
        run_job(s, std::move(job), &ground, have_ground, ground_written);
        g.lock();
        w.busy = false;
        w.idle_cv.notify_all();
    }
}

/* A waiting text of name's file taken into job (lock held): the job's text
 * is newer and holds all it did, so it stands for it and the older one
 * leaves the queue. */
void absorb_waiting(DiskWriter &w, WriteJob &job, const std::string &name) {
    auto it = w.pending.find(name);
    if (it == w.pending.end()) return;
    job.covers += it->second.covers;
    if (it->second.ground_first > job.ground_first) job.ground_first = it->second.ground_first;
    w.pending.erase(it);
    w.order.erase(std::remove(w.order.begin(), w.order.end(), name), w.order.end());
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

/* Whether every file holds the newest text handed for it: the ground, the
 * world clock, each account, and no logout left unsaved. */
bool all_written(const GameServer *s) {
    if (s->ground_store.landed < s->ground_store.handed || s->clock_landed < s->clock_handed) return false;
    if (!s->unsaved_logouts.empty()) return false;
    for (const auto &kv : s->saves)
        if (kv.second.landed < kv.second.handed) return false;
    return true;
}

/* Hands job to the writer thread (or writes it now without one): the
 * ticket. */
uint64_t writer_submit(GameServer *s, WriteJob job) {
    DiskWriter &w = s->writer;
    const uint64_t ticket = w.next_ticket++;
    w.waiting.fetch_add(1);
    job.ticket = ticket;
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
        run_job(s, std::move(job), &ground, have_ground, written);
        return ticket;
    }
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (job.kind == WRITE_PAIR) {
            /* the two files' waiting texts are older than the pair's: the
             * pair stands for them, so neither file is written on its own
             * in between (which would put one side of it on disk alone) */
            absorb_waiting(w, job, job.name);
            absorb_waiting(w, job, job.name2);
        }
        const std::string key = key_of(job.kind, job.name, ticket);
        auto it = w.pending.find(key);
        if (it != w.pending.end()) {
            /* not begun yet: the newer text holds all the older one did */
            job.covers += it->second.covers;
            if (it->second.ground_first > job.ground_first) job.ground_first = it->second.ground_first;
            it->second = std::move(job);
        } else {
            w.order.push_back(key);
            w.pending.emplace(key, std::move(job));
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
    job.name = a;
    job.text = std::move(text_a);
    job.name2 = b;
    job.text2 = std::move(text_b);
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
        else if (r.kind == WRITE_ACCOUNT) persist_report(s, r.name, r.reason.c_str(), r.ticket, r.ok);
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
    const bool written = all_written(s);
    if (written) n_log(LOG_NOTICE, "server: stopping: the disk wrote everything in %.1f s", took);
    else n_log(LOG_NOTICE, "server: stopping: done with the disk after %.1f s, not everything written", took);
    return written;
}

bool disk_writer_write_ground_now(GameServer *s, const std::string &text) {
    WriteJob job;
    job.text = text;
    return write_ground(s, job);
}

bool disk_writer_finish_pair(GameServer *s) {
    const std::string path = disk_writer_pair_path(s);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true; /* no pair was cut off */
    unsigned char *raw = nullptr;
    size_t len = 0;
    cJSON *root = nullptr;
    /* two account files and their quoting */
    if (n_file_read_bounded(path.c_str(), 8u << 20, &raw, &len)) root = json_parse_c_locale((char *)raw, len);
    free(raw);
    const cJSON *files = root ? cJSON_GetObjectItemCaseSensitive(root, "files") : nullptr;
    std::string name[2], text[2];
    bool ok = cJSON_IsArray(files) && cJSON_GetArraySize(files) == 2;
    for (int k = 0; ok && k < 2; k++) {
        const cJSON *f = cJSON_GetArrayItem(files, k);
        const cJSON *n = cJSON_GetObjectItemCaseSensitive(f, "name"), *t = cJSON_GetObjectItemCaseSensitive(f, "text");
        Account acc;
        ok = cJSON_IsString(n) && cJSON_IsString(t) && account_name_valid(n->valuestring) &&
             account_from_text(t->valuestring, std::strlen(t->valuestring), path.c_str(), &acc) &&
             acc.name == n->valuestring;
        if (ok) {
            name[k] = n->valuestring;
            text[k] = t->valuestring;
        }
    }
    cJSON_Delete(root);
    if (!ok || name[0] == name[1]) {
        const std::string aside = path + ".unreadable";
        n_log(LOG_ERR, "server: %s cannot be read as two files written together; set aside as %s", path.c_str(),
              aside.c_str());
        std::rename(path.c_str(), aside.c_str());
        return true;
    }
    const char *data = s->cfg.data.c_str();
    if (!account_write(data, name[0].c_str(), text[0]) || !account_write(data, name[1].c_str(), text[1])) {
        /* kept: the next start tries again, and neither account is lost.
         * A run on the files as they are would write newer texts the
         * record's older ones then replace at that start */
        n_log(LOG_ERR, "server: the files of '%s' and '%s' cut off together could not be completed; %s kept",
              name[0].c_str(), name[1].c_str(), path.c_str());
        return false;
    }
    unlink(path.c_str());
    n_file_sync_folder_of(path.c_str());
    n_log(LOG_NOTICE, "server: the files of '%s' and '%s' written together were cut off; completed from %s",
          name[0].c_str(), name[1].c_str(), path.c_str());
    return true;
}
