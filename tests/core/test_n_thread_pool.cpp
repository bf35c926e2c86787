/* The thread pool: mode checks, hand-over to free workers and the bounded
 * queue, queued jobs moving on by themselves, synced batches, waiting for
 * idle, and destruction with the params of jobs never run. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
// Upper limit for Gate::wait and for the polling loops inside the jobs, so a lost wakeup shows as
// a failed expectation and not as a hung test.
constexpr auto DEADLINE = std::chrono::seconds(30);

/* A latch a test opens once; jobs wait on it. */
class Gate {
  public:
    void open() {
        // The flag changes under the mutex that wait holds while testing it, so an opening cannot
        // slip in between that test and the sleep.
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        // Notified with the mutex still held: a waiter cannot return, and let the Gate go out of
        // scope, before notify_all is done with cv_.
        cv_.notify_all();
    }
    // Returns at once if the gate is already open, and false only if it is still closed after
    // DEADLINE. The predicate absorbs spurious wakeups.
    bool wait() {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, DEADLINE, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

/* A job's record: when it started (global order), on which thread, whether
 * it ended; optionally a gate it waits on before ending. */
struct Job {
    // Null lets the job run straight through. A gate set here must outlive the job.
    Gate *hold = nullptr;
    std::atomic<int> started_as{0};  // 1-based start order, 0 = never
    // Atomic because tests read it while the job may still be running.
    std::atomic<bool> ended{false};
    // A plain field, so read it only after done.wait() has returned: the gate's mutex orders the
    // worker's write before that read.
    pthread_t thread{};
    Gate done;
};

// Shared by the tests of this process and not reset, so only the relative order of two values
// means anything. The pre-increment in run_job makes the first value 1 and leaves 0 for a job that
// never started.
std::atomic<int> start_counter{0};

// Thread and start order are stored before the hold, the end after it. The result of the hold is
// ignored, so a job whose gate never opens still ends after DEADLINE and frees its worker.
void *run_job(void *param) {
    Job *job = static_cast<Job *>(param);
    job->thread = pthread_self();
    job->started_as = ++start_counter;
    if (job->hold) job->hold->wait();
    job->ended = true;
    // Opened last, so whoever gets through done.wait() finds ended and thread already set.
    job->done.open();
    return nullptr;
}

// Needs a live pool, since it reads thread_list, and a job whose done gate has been passed.
// pthread_t is opaque, hence pthread_equal rather than ==.
bool on_worker(THREAD_POOL *pool, const Job &job, size_t index) {
    return pthread_equal(job.thread, pool->thread_list[index]->thr) != 0;
}

// Builds the expected text with printf's own %p, whose output differs between C libraries. The
// format must take exactly three pointers.
std::string fmt_ptr_line(const char *format, const void *a, const void *b, const void *c) {
    char line[512];
    snprintf(line, sizeof line, format, a, b, c);
    return line;
}

void *fn_as_ptr(void *(*f)(void *)) { return reinterpret_cast<void *>(f); }

}  // namespace

TEST(ThreadPool, ModeWordsWithoutExactlyOneKindAreRefused) {
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    // 0 and a lone NO_QUEUE name no kind at all; 3, 6 and 7 each have more than one of the low
    // three bits set.
    for (int mode : {0, 3, 6, 7, NO_QUEUE}) {
        LogCapture cap(LOG_ERR);
        Job job;
        EXPECT_FALSE(add_threaded_process(pool, run_job, &job, mode)) << mode;
        EXPECT_TRUE(cap.has("invalid mode " + std::to_string(mode) +
                            ": exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set"))
            << cap.text();
        EXPECT_EQ(job.started_as, 0);
    }
    LogCapture cap(LOG_ERR);
    EXPECT_FALSE(add_threaded_process(nullptr, run_job, nullptr, NORMAL_PROC));
    EXPECT_TRUE(cap.has("thread_pool is not allocated, can't add processes to it !"));
    EXPECT_TRUE(destroy_threaded_pool(&pool, 10));
}

TEST(ThreadPool, FreshPoolIsIdleAtOnce) {
    THREAD_POOL *pool = new_thread_pool(2, 0);
    ASSERT_NE(pool, nullptr);
    const auto t0 = Clock::now();
    EXPECT_TRUE(wait_for_threaded_pool(pool));
    // Five seconds is slack for a loaded machine; the point is that the wait returns although no
    // job ever ran to wake it.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(destroy_threaded_pool(&pool, 10));
    EXPECT_EQ(pool, nullptr);
}

TEST(ThreadPool, BusyPoolQueuesToItsBoundThenRefusesAndDrainsInQueueOrder) {
    THREAD_POOL *pool = new_thread_pool(2, 2);
    ASSERT_NE(pool, nullptr);
    // One gate per worker lets the test free worker 1 while worker 0 stays blocked.
    Gate release0, release1;
    Job busy0, busy1;
    busy0.hold = &release0;
    busy1.hold = &release1;
    // The order of these two adds matters: busy0 takes worker 0 and busy1 worker 1, which the
    // on_worker checks below rely on.
    ASSERT_TRUE(add_threaded_process(pool, run_job, &busy0, NORMAL_PROC));
    ASSERT_TRUE(add_threaded_process(pool, run_job, &busy1, NORMAL_PROC));

    Job a, b, dropped, refused;
    // Both workers are held, so a and b fill the two queue places and the next plain add has
    // nowhere to go.
    EXPECT_TRUE(add_threaded_process(pool, run_job, &a, NORMAL_PROC));
    EXPECT_TRUE(add_threaded_process(pool, run_job, &b, NORMAL_PROC));
    {
        LogCapture cap(LOG_DEBUG);
        EXPECT_FALSE(add_threaded_process(pool, run_job, &dropped, NORMAL_PROC));
        EXPECT_TRUE(cap.has(
            fmt_ptr_line("proc %p(%p) was dropped from waitlist because waitlist of thread pool %p is full",
                         fn_as_ptr(run_job), &dropped, pool)))
            << cap.text();
        // The three formats take the function, the param and the pool in the same order, so one
        // formatter serves them all.
        const struct {
            int mode;
            const char *line;
        } refusals[] = {
            {NORMAL_PROC | NO_QUEUE,
             "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add %p(%p) to pool %p"},
            {SYNCED_PROC, "Thread pool active threads are all busy, cannot add SYNCED_PROC %p(%p) to pool %p"},
            {DIRECT_PROC, "Thread pool active threads are all busy, cannot add DIRECT_PROC %p(%p) to pool %p"},
        };
        for (const auto &r : refusals) {
            // Without this, a line logged for an earlier mode could satisfy the check for the next
            // one.
            cap.clear();
            EXPECT_FALSE(add_threaded_process(pool, run_job, &refused, r.mode)) << r.mode;
            EXPECT_TRUE(cap.has(fmt_ptr_line(r.line, fn_as_ptr(run_job), &refused, pool))) << cap.text();
        }
    }
    // Still a and b alone: the four refused adds left nothing behind. The count is steady here
    // because both workers are blocked.
    EXPECT_EQ(pool->waiting_list->nb_items, 2u);

    /* Only worker 1 frees up: the head of the queue runs there, then the
     * next, with no call from here moving them. */
    release1.open();
    ASSERT_TRUE(a.done.wait());
    ASSERT_TRUE(b.done.wait());
    EXPECT_LT(a.started_as, b.started_as);
    EXPECT_TRUE(on_worker(pool, a, 1));
    EXPECT_TRUE(on_worker(pool, b, 1));
    // Worker 0 was blocked throughout, so a and b can only have gone through worker 1 one after
    // the other.
    EXPECT_FALSE(busy0.ended);

    release0.open();
    EXPECT_TRUE(wait_for_threaded_pool(pool));
    /* An idle pool hands a job to its lowest worker. */
    Job lowest;
    ASSERT_TRUE(add_threaded_process(pool, run_job, &lowest, DIRECT_PROC));
    ASSERT_TRUE(lowest.done.wait());
    EXPECT_TRUE(on_worker(pool, lowest, 0));

    EXPECT_TRUE(wait_for_threaded_pool(pool));
    EXPECT_TRUE(destroy_threaded_pool(&pool, 10));
    // Checked after destruction, when no worker is left that could still start one of the refused
    // jobs.
    EXPECT_EQ(dropped.started_as, 0);
    EXPECT_EQ(refused.started_as, 0);
}

// A synced job is given to a worker but not run until start_threaded_pool. Meanwhile the pool must
// count as busy, which a second thread checks by waiting for idle the whole time.
TEST(ThreadPool, SyncedJobWaitsForStartAndKeepsThePoolBusy) {
    THREAD_POOL *pool = new_thread_pool(2, 0);
    ASSERT_NE(pool, nullptr);
    Job job;
    ASSERT_TRUE(add_threaded_process(pool, run_job, &job, SYNCED_PROC));

    std::atomic<bool> waiter_in{false}, waiter_out{false};
    std::atomic<int> seen_when_idle{-1};
    std::thread waiter([&] {
        waiter_in = true;
        EXPECT_TRUE(wait_for_threaded_pool(pool));
        // Sampled the moment the wait returns: 0 would mean the pool was called idle before the
        // job ended, and -1 that the wait never returned.
        seen_when_idle = job.ended ? 1 : 0;
        waiter_out = true;
    });
    while (!waiter_in) std::this_thread::yield();
    /* Not a wait for an event: a window in which a wrong early return or a
     * job started too soon would show. Nothing here depends on its length. */
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(job.started_as, 0);
    EXPECT_FALSE(waiter_out);

    EXPECT_TRUE(start_threaded_pool(pool));
    EXPECT_TRUE(wait_for_synced_threaded_pool(pool));
    EXPECT_TRUE(job.ended);
    // Joined before the pool goes away, because the waiter still uses it, and before
    // seen_when_idle is read.
    waiter.join();
    EXPECT_EQ(seen_when_idle, 1);
    EXPECT_TRUE(refresh_thread_pool(pool));
    EXPECT_TRUE(destroy_threaded_pool(&pool, 10));
}

namespace {

/* Two jobs of a batch meet before they end, so both run at once on two
 * workers; each records the batch the test had announced. */
struct BatchJob {
    std::atomic<int> *arrived;
    std::atomic<int> *batch;
    // -1 matches no round, so a job that never ran cannot pass the check.
    int seen_batch = -1;
    std::atomic<int> runs{0};
    std::atomic<bool> ended{false};
};

void *run_batch_job(void *param) {
    BatchJob *job = static_cast<BatchJob *>(param);
    job->runs++;
    job->seen_batch = job->batch->load();
    // The count runs on across rounds: 1 then 2, 3 then 4, 5 then 6. The first job of a pair sees
    // an odd number and spins until the second makes it even. This needs exactly two jobs a round,
    // and one round finished before the next starts.
    ++*job->arrived;
    const auto until = Clock::now() + DEADLINE;
    while (job->arrived->load() % 2 != 0 && Clock::now() < until) std::this_thread::yield();
    job->ended = true;
    return nullptr;
}

}  // namespace

TEST(ThreadPool, SyncedBatchesSmallerThanThePoolAreAwaitedExactly) {
    THREAD_POOL *pool = new_thread_pool(4, 0);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> arrived{0}, batch{0};
    for (int round = 1; round <= 3; round++) {
        // Lives for one round only, so the synced wait below must not return while a worker still
        // uses these jobs.
        BatchJob jobs[2];
        for (BatchJob &j : jobs) {
            j.arrived = &arrived;
            j.batch = &batch;
            ASSERT_TRUE(add_threaded_process(pool, run_batch_job, &j, SYNCED_PROC));
        }
        EXPECT_EQ(jobs[0].runs + jobs[1].runs, 0);
        // Set after the adds and before the start, so a job that ran too early would record the
        // previous round's number, 0 in the first round.
        batch = round;
        ASSERT_TRUE(start_threaded_pool(pool));
        /* would wait for ever on the two idle workers if it waited on all */
        ASSERT_TRUE(wait_for_synced_threaded_pool(pool));
        for (BatchJob &j : jobs) {
            EXPECT_TRUE(j.ended) << "round " << round;
            EXPECT_EQ(j.runs, 1);
            EXPECT_EQ(j.seen_batch, round);
        }
        // Called between rounds, before the same workers are given the next synced batch.
        EXPECT_TRUE(refresh_thread_pool(pool));
    }
    EXPECT_TRUE(destroy_threaded_pool(&pool, 10));
}

TEST(ThreadPool, HandOverFromSeveralThreadsRunsEachJobOnce) {
    // Three workers face 800 jobs, so adds have to queue. Each add is expected to succeed, so a
    // second argument of 0 sets no bound.
    THREAD_POOL *pool = new_thread_pool(3, 0);
    ASSERT_NE(pool, nullptr);
    constexpr int THREADS = 4, JOBS = 200;
    // Sized once and never grown: atomics cannot be moved, and the slots keep pointers to the
    // elements. The elements start at zero.
    std::vector<std::atomic<int>> runs(THREADS * JOBS);
    struct Slot {
        std::atomic<int> *count;
    };
    std::vector<Slot> slots(THREADS * JOBS);
    for (size_t i = 0; i < slots.size(); i++) slots[i].count = &runs[i];
    // Captures nothing, so it converts to the plain function pointer the pool takes.
    auto job = [](void *p) -> void * {
        ++*static_cast<Slot *>(p)->count;
        return nullptr;
    };
    std::vector<std::thread> adders;
    for (int t = 0; t < THREADS; t++)
        adders.emplace_back([&, t] {
            // Thread t owns slots t * 200 to t * 200 + 199, so thread 3 ends at 799 and no slot is
            // added twice.
            for (int j = 0; j < JOBS; j++)
                EXPECT_TRUE(add_threaded_process(pool, job, &slots[t * JOBS + j], NORMAL_PROC));
        });
    // The adders must finish first, or the pool could be idle for a moment between two adds and
    // the wait would return early.
    for (std::thread &t : adders) t.join();
    EXPECT_TRUE(wait_for_threaded_pool(pool));
    // Exactly 1 catches a lost job as well as one run twice.
    for (size_t i = 0; i < runs.size(); i++) ASSERT_EQ(runs[i], 1) << i;
    EXPECT_TRUE(destroy_threaded_pool(&pool, 10));
}

namespace {

/* Holds its worker until destruction asks that worker to exit, so the
 * worker stays busy through every shutdown pass. */
struct Holder {
    THREAD_POOL *pool;
    // Must be the index of the worker that really runs the job, since that node's state is the one
    // polled.
    size_t index;
};

void *hold_until_asked(void *param) {
    Holder *h = static_cast<Holder *>(param);
    THREAD_POOL_NODE *node = h->pool->thread_list[h->index];
    const auto until = Clock::now() + DEADLINE;
    for (;;) {
        // The state is changed from another thread, so it is read under the node's lock, and the
        // lock is dropped before sleeping so that thread can get in.
        pthread_mutex_lock(&node->lock);
        const bool asked = node->thread_state == WORKER_EXIT_ASKED;
        pthread_mutex_unlock(&node->lock);
        if (asked || Clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

std::mutex discarded_lock;
std::vector<void *> discarded;

// Only notes the pointer and frees nothing, as the params are locals of the test.
void record_discard(void *param) {
    std::lock_guard<std::mutex> g(discarded_lock);
    discarded.push_back(param);
}

}  // namespace

TEST(ThreadPool, DestroyRunsNoQueuedJobAndHandsEveryNeverRunParamToDiscard) {
    discarded.clear();
    THREAD_POOL *pool = new_thread_pool(3, 0);
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(set_thread_pool_discard(pool, record_discard));
    // The indexes rely on free workers being filled from the lowest up, in the order of the two
    // adds below.
    Holder h0{pool, 0}, h1{pool, 1};
    ASSERT_TRUE(add_threaded_process(pool, hold_until_asked, &h0, NORMAL_PROC));
    ASSERT_TRUE(add_threaded_process(pool, hold_until_asked, &h1, NORMAL_PROC));
    Job synced, q1, q2, q3;
    ASSERT_TRUE(add_threaded_process(pool, run_job, &synced, SYNCED_PROC));  // worker 2, never started
    // All three workers are taken by now, two by holders and one by the synced job, so these go to
    // the queue.
    for (Job *q : {&q1, &q2, &q3}) ASSERT_TRUE(add_threaded_process(pool, run_job, q, NORMAL_PROC));

    // Kept because destruction sets pool to null while the log line names the old address.
    const void *address = pool;
    LogCapture cap(LOG_ERR);
    EXPECT_TRUE(destroy_threaded_pool(&pool, 1000));
    EXPECT_EQ(pool, nullptr);
    for (Job *j : {&synced, &q1, &q2, &q3}) EXPECT_EQ(j->started_as, 0);
    // The order is part of the check: the queue from its head first, then the synced job that sat
    // on a worker. That makes the 4 in the log line.
    EXPECT_EQ(discarded, (std::vector<void *>{&q1, &q2, &q3, &synced}));
    char line[256];
    snprintf(line, sizeof line,
             "thread pool %p destroyed with 4 queued job(s) never run, handed to its discard function", address);
    EXPECT_TRUE(cap.has(line)) << cap.text();
}

TEST(ThreadPool, DestroyWithoutDiscardSaysTheParamsWereNotReleased) {
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    Job synced;
    // Never started, so it is the one job counted in the log line although the queue is empty.
    ASSERT_TRUE(add_threaded_process(pool, run_job, &synced, SYNCED_PROC));
    const void *address = pool;
    LogCapture cap(LOG_ERR);
    EXPECT_TRUE(destroy_threaded_pool(&pool, 1));
    EXPECT_EQ(synced.started_as, 0);
    char line[256];
    snprintf(line, sizeof line, "thread pool %p destroyed with 1 queued job(s) never run, their params not released",
             address);
    EXPECT_TRUE(cap.has(line)) << cap.text();
}
