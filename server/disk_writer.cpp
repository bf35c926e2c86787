/* The writer thread: every account file and the ground's file is written
 * here, never on the tick. The tick serialises a text (so it is the state
 * of that moment), hands it over with a ticket and goes on; the writer
 * replaces the file by rename (create, write, flush to disk, rename) and
 * reports each ticket back, written or failed; the tick then answers what
 * waited for it (disk_writer_drain). One thread writes in the order texts
 * were handed, so an account's texts land in order; a text not begun when
 * a newer one of its file comes is replaced by it, so a disk slower than
 * the players costs one write per file, not one per change. An account's
 * text holding a pickup goes after a ground text without the item, so no
 * crash leaves one item both in a bag and on the ground. */
#include <sys/stat.h>

#include <utility>

#include "server_internal.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_log.h"

namespace {

/* Writes a file of the data folder whole (atomically); false, logged as
 * "cannot keep <what>", when it cannot. */
bool write_kept(GameServer *s, const std::string &path, const WriteJob &job, const char *what) {
    mkdir(s->cfg.data.c_str(), 0700);
    const int ok = n_file_write_atomic(path.c_str(), (const unsigned char *)job.text.data(), job.text.size(), 0600);
    if (!ok) n_log(LOG_ERR, "server: cannot keep %s in %s", what, path.c_str());
    return ok != 0;
}

bool write_ground(GameServer *s, const WriteJob &job) { return write_kept(s, ground_store_path(s), job, "the ground"); }

bool write_clock(GameServer *s, const WriteJob &job) {
    return write_kept(s, world_clock_path(s), job, "the world clock");
}

/* The queue's key of a file: the account's name (valid names have no
 * '#'), or the ground's or the clock's own. */
std::string key_of(int kind, const std::string &name) {
    return kind == WRITE_ACCOUNT ? name : kind == WRITE_GROUND ? std::string("#ground") : std::string("#clock");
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

/* Writes job, the ground first when it must go first and is waiting (the
 * newest ground text: a later one holds no drop whose account's file is
 * not written, so writing it early is as safe). Called without the lock;
 * the reports go out under it. */
void run_job(GameServer *s, WriteJob job, WriteJob *ground, bool have_ground, uint64_t ground_written) {
    DiskWriter &w = s->writer;
    bool ground_ok = false;
    if (have_ground) ground_ok = write_ground(s, *ground);
    bool ok;
    if (job.kind == WRITE_GROUND) {
        ok = write_ground(s, job);
    } else if (job.kind == WRITE_CLOCK) {
        ok = write_clock(s, job);
    } else if (job.ground_first > (have_ground && ground_ok ? ground->ticket : ground_written)) {
        /* written now, the bag would hold an item the ground file still
         * lists: a crash would double it */
        n_log(LOG_ERR, "server: '%s' not saved: the ground it took an item from could not be written first",
              job.name.c_str());
        ok = false;
    } else {
        ok = account_write(s->cfg.data.c_str(), job.name.c_str(), job.text) != 0;
    }
    std::lock_guard<std::mutex> g(w.lock);
    if (have_ground) {
        if (ground_ok && ground->ticket > w.ground_written) w.ground_written = ground->ticket;
        w.reports.push_back(report_of(*ground, ground_ok));
    }
    if (job.kind == WRITE_GROUND && ok && job.ticket > w.ground_written) w.ground_written = job.ticket;
    w.reports.push_back(report_of(job, ok));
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
        if (job->kind == WRITE_ACCOUNT && job->ground_first > w.ground_written) {
            auto gi = w.pending.find(key_of(WRITE_GROUND, ""));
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

} // namespace

void disk_writer_start(GameServer *s) { s->writer.thread = std::thread(writer_loop, s); }

uint64_t disk_writer_hand(GameServer *s, int kind, const std::string &name, std::string text, const char *reason,
                          uint64_t ground_first) {
    DiskWriter &w = s->writer;
    const uint64_t ticket = w.next_ticket++;
    w.waiting.fetch_add(1);
    WriteJob job;
    job.kind = kind;
    job.name = kind == WRITE_ACCOUNT ? name : std::string();
    job.text = std::move(text);
    job.reason = reason ? reason : "";
    job.ticket = ticket;
    job.ground_first = ground_first;
    if (!w.thread.joinable()) {
        /* no thread (an offline server): written now, reported as if by it */
        WriteJob ground;
        bool have_ground = false;
        uint64_t written;
        {
            std::lock_guard<std::mutex> g(w.lock);
            written = w.ground_written;
            auto gi = w.pending.find(key_of(WRITE_GROUND, ""));
            if (kind == WRITE_ACCOUNT && ground_first > written && gi != w.pending.end()) {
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
        const std::string key = key_of(kind, job.name);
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
        w.waiting.fetch_sub(r.covers);
    }
    item_saves_send_grounds(s);
}

void disk_writer_stop(GameServer *s) {
    DiskWriter &w = s->writer;
    /* what a report settles may hand another text (a trade's undo, a
     * logout retried): drained until nothing is left with the writer */
    while (w.waiting.load() > 0) {
        {
            std::unique_lock<std::mutex> g(w.lock);
            w.idle_cv.wait(g, [&] { return !w.thread.joinable() || !w.reports.empty() || (w.order.empty() && !w.busy); });
        }
        const long before = w.waiting.load();
        disk_writer_drain(s);
        if (w.waiting.load() == before) {
            std::lock_guard<std::mutex> g(w.lock);
            if (w.reports.empty() && w.order.empty() && !w.busy) break; /* nothing more will come */
        }
    }
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.stop = true;
    }
    w.cv.notify_all();
    if (w.thread.joinable()) w.thread.join();
    disk_writer_drain(s);
}
