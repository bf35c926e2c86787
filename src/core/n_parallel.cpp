/* Parallel-for and teams: an index range cut into balanced contiguous slices
 * (the first count % k slices one index longer), run either on short-lived
 * threads granted from one process-wide core budget, or on a persistent team
 * that spins briefly, then sleeps, between runs. Also the CPU counts. */
#include "vaskoro/n_parallel.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>

#include "vaskoro/n_common.h"

/* The sysfs directory holding cpuN/topology/thread_siblings_list. */
static const char *const SYSFS_CPU_ROOT = "/sys/devices/system/cpu";

/* Extra threads n_parallel_for calls may still start; -1 until first use. */
static pthread_mutex_t parallel_lock = PTHREAD_MUTEX_INITIALIZER;
// Starts at cores - 1, since each calling thread also runs a slice. Grants are subtracted while a
// call runs and added back at its end, so nested and concurrent calls draw on the same amount.
static long parallel_budget = -1; /* parallel_lock */

/* The team whose slice this thread runs: a nested run on it becomes a plain
 * call instead of waiting on itself. */
static thread_local N_PARALLEL_TEAM *parallel_team_current = NULL;

static std::mutex sysfs_root_lock;
static std::string sysfs_root = SYSFS_CPU_ROOT; /* sysfs_root_lock */

// Eases the busy-wait loops on x86; elsewhere it compiles to nothing and the loops simply spin.
static inline void cpu_pause(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/* Slice `index` of count indices from begin cut into nb_slices. */
static void slice_bounds(size_t begin, size_t count, size_t nb_slices, size_t index, size_t *from, size_t *to) {
    // The first r slices take one extra index each, and min(index, r) shifts later slices past
    // those extras. For begin 0, count 10 and 3 slices, q is 3 and r is 1, giving [0,4), [4,7) and
    // [7,10). nb_slices must not be zero.
    const size_t q = count / nb_slices;
    const size_t r = count % nb_slices;
    *from = begin + index * q + std::min(index, r);
    *to = *from + q + (index < r ? 1 : 0);
}

// Counts the processors online now. sysconf may answer -1, so callers that size something from it
// clamp the value first.
long get_nb_cpu_cores(void) { return sysconf(_SC_NPROCESSORS_ONLN); }

static void *slice_thread(void *arg) {
    const N_PARALLEL_SLICE *slice = static_cast<const N_PARALLEL_SLICE *>(arg);
    slice->fn(slice->begin, slice->end, slice->user);
    return NULL;
}

// Blocks until the whole range is done and returns the number of slices, not of threads; an empty
// range or a null fn gives 0. fn may run on several threads at once, so whatever it reaches
// through user must allow that.
int n_parallel_for(size_t begin, size_t end, size_t grain, N_PARALLEL_FN fn, void *user) {
    if (!fn || begin >= end) return 0;
    const size_t count = end - begin;
    // Rounding down keeps every slice at least grain long: 100 indices with grain 30 give 3 slices
    // of 34, 33 and 33. A grain of 0 counts as 1.
    const size_t wanted = count / (grain ? grain : 1);
    if (wanted <= 1) {
        fn(begin, end, user);
        return 1;
    }
    const long asked = wanted > N_PARALLEL_MAX_SLICES ? N_PARALLEL_MAX_SLICES - 1 : (long)wanted - 1;

    pthread_mutex_lock(&parallel_lock);
    if (parallel_budget < 0) parallel_budget = std::max(get_nb_cpu_cores(), 1L) - 1;
    // Never waits for budget: a call takes what is left, possibly nothing, and then runs the range
    // itself. With 7 left and 9 asked, 7 are granted and the range is cut into 8 slices.
    const long granted = std::min(asked, parallel_budget);
    parallel_budget -= granted;
    pthread_mutex_unlock(&parallel_lock);

    if (granted == 0) {
        fn(begin, end, user);
        return 1;
    }
    const size_t k = (size_t)granted + 1;
    // These arrays live on this stack frame while the threads read them, so every started thread
    // must be joined before returning.
    N_PARALLEL_SLICE slices[N_PARALLEL_MAX_SLICES];
    pthread_t threads[N_PARALLEL_MAX_SLICES];
    bool started[N_PARALLEL_MAX_SLICES] = {};
    for (size_t i = 0; i < k; i++) {
        slice_bounds(begin, count, k, i, &slices[i].begin, &slices[i].end);
        slices[i].fn = fn;
        slices[i].user = user;
    }
    for (size_t i = 1; i < k; i++) started[i] = pthread_create(&threads[i], NULL, slice_thread, &slices[i]) == 0;
    fn(slices[0].begin, slices[0].end, user);
    // A slice whose thread could not be started is run here by the caller, so the range is covered
    // even when pthread_create fails.
    for (size_t i = 1; i < k; i++) {
        if (started[i])
            pthread_join(threads[i], NULL);
        else
            fn(slices[i].begin, slices[i].end, user);
    }

    pthread_mutex_lock(&parallel_lock);
    parallel_budget += granted;
    pthread_mutex_unlock(&parallel_lock);
    return (int)k;
}

// Each worker loops over wait, copy the job, run its slice, report. It leaves only through
// stopping, which it tests under the lock before taking a job.
static void *team_worker(void *arg) {
    N_PARALLEL_WORKER *worker = static_cast<N_PARALLEL_WORKER *>(arg);
    N_PARALLEL_TEAM *team = worker->team;
    parallel_team_current = team;
    // Holds the last generation this worker handled. Starting at 0 lets a worker that is first
    // scheduled after a run was published still notice that run and answer it.
    uint64_t seen = 0;
    for (;;) {
        for (int spin = 0; spin < N_PARALLEL_SPIN && team->generation.load(std::memory_order_acquire) == seen &&
                           !team->stopping.load(std::memory_order_acquire);
             spin++)
            cpu_pause();
        // The spin above is only a shortcut that avoids sleeping between close runs. The decision
        // is made again under the lock, where a broadcast cannot slip in between the test and the
        // wait; the loop also absorbs spurious wakeups.
        pthread_mutex_lock(&team->lock);
        while (team->generation.load() == seen) {
            if (team->stopping.load()) {
                pthread_mutex_unlock(&team->lock);
                return NULL;
            }
            pthread_cond_wait(&team->start, &team->lock);
        }
        if (team->stopping.load()) {
            pthread_mutex_unlock(&team->lock);
            return NULL;
        }
        seen = team->generation.load();
        // The job is copied out under the lock so that fn runs without it and the slices can
        // overlap in time.
        const size_t begin = team->begin, count = team->count, nb_slices = team->nb_slices;
        const N_PARALLEL_FN fn = team->fn;
        void *user = team->user;
        pthread_mutex_unlock(&team->lock);

        if (worker->index < nb_slices) {
            size_t from, to;
            slice_bounds(begin, count, nb_slices, worker->index, &from, &to);
            fn(from, to, user);
        }
        // Workers without a slice count down too, because pending was set to the full number of
        // workers. The last one signals while holding the lock, so the runner cannot miss it
        // between testing pending and going to sleep.
        if (team->pending.fetch_sub(1) == 1) {
            pthread_mutex_lock(&team->lock);
            pthread_cond_signal(&team->done);
            pthread_mutex_unlock(&team->lock);
        }
    }
}

// Also cleans up a team whose creation stopped halfway: only workers marked started are joined.
// Joining comes before destroying the locks and freeing the workers, which the threads use until
// they exit. It must not be called from one of the team's own workers, which would have to join
// itself.
void n_parallel_team_free(N_PARALLEL_TEAM **team) {
    if (!team || !*team) return;
    N_PARALLEL_TEAM *t = *team;
    pthread_mutex_lock(&t->lock);
    t->stopping.store(1);
    pthread_cond_broadcast(&t->start);
    pthread_mutex_unlock(&t->lock);
    for (size_t i = 0; i + 1 < t->size; i++)
        if (t->workers[i].started) pthread_join(t->workers[i].thr, NULL);
    pthread_cond_destroy(&t->start);
    pthread_cond_destroy(&t->done);
    pthread_mutex_destroy(&t->run_lock);
    pthread_mutex_destroy(&t->lock);
    free(t->workers);
    delete t;
    *team = NULL;
}

N_PARALLEL_TEAM *n_parallel_team_new(size_t nb_threads) {
    if (nb_threads == 0) {
        long online = get_nb_cpu_cores();
        nb_threads = online > 0 ? (size_t)online : 1;
    }
    N_PARALLEL_TEAM *team = new (std::nothrow) N_PARALLEL_TEAM();
    if (!team) {
        n_log(LOG_ERR, "could not allocate a parallel team");
        return NULL;
    }
    // The size includes the thread that calls run, so a team of 4 owns 3 workers. They carry
    // indices 1 to 3 and slice 0 stays with the caller; a team of 1 has no threads at all.
    team->size = std::min(nb_threads, (size_t)N_PARALLEL_TEAM_MAX);
    if (team->size > 1) {
        team->workers = static_cast<N_PARALLEL_WORKER *>(calloc(team->size - 1, sizeof(N_PARALLEL_WORKER)));
        if (!team->workers) {
            n_log(LOG_ERR, "could not allocate %zu parallel team workers", team->size - 1);
            delete team;
            return NULL;
        }
    }
    pthread_mutex_init(&team->run_lock, NULL);
    pthread_mutex_init(&team->lock, NULL);
    pthread_cond_init(&team->start, NULL);
    pthread_cond_init(&team->done, NULL);
    for (size_t i = 1; i < team->size; i++) {
        N_PARALLEL_WORKER *worker = &team->workers[i - 1];
        worker->team = team;
        worker->index = i;
        if (pthread_create(&worker->thr, NULL, team_worker, worker) != 0) {
            n_log(LOG_ERR, "could not start parallel team worker %zu of %zu", i, team->size - 1);
            n_parallel_team_free(&team);
            return NULL;
        }
        worker->started = 1;
    }
    return team;
}

size_t n_parallel_team_size(const N_PARALLEL_TEAM *team) { return team ? team->size : 0; }

// Returns once all slices are finished, with the number of slices used. Small ranges, a null team
// and a nested run on the current team become one direct call.
int n_parallel_team_run(N_PARALLEL_TEAM *team, size_t begin, size_t end, size_t grain, N_PARALLEL_FN fn,
                        void *user) {
    if (!fn || begin >= end) return 0;
    const size_t count = end - begin;
    const size_t slices = team ? std::min(count / (grain ? grain : 1), team->size) : 1;
    if (!team || slices <= 1 || team->size <= 1 || team == parallel_team_current) {
        fn(begin, end, user);
        return 1;
    }
    // Held for the whole run, so runs from different threads queue up and the job fields describe
    // one run at a time. It is taken before lock.
    pthread_mutex_lock(&team->run_lock);
    pthread_mutex_lock(&team->lock);
    team->begin = begin;
    team->count = count;
    team->user = user;
    team->nb_slices = slices;
    team->fn = fn;
    team->pending.store(team->size - 1);  // every worker answers, with a slice or not
    // Raised after the job fields and pending are set, since a changed generation is what tells
    // workers that the job is ready.
    team->generation.fetch_add(1);
    pthread_cond_broadcast(&team->start);
    pthread_mutex_unlock(&team->lock);

    /* the previous team comes back afterwards, not NULL: a worker of another
     * team running this one inside its slice must still see its own team */
    N_PARALLEL_TEAM *outer = parallel_team_current;
    parallel_team_current = team;
    size_t from, to;
    slice_bounds(begin, count, slices, 0, &from, &to);
    fn(from, to, user);
    parallel_team_current = outer;

    for (int spin = 0; spin < N_PARALLEL_SPIN && team->pending.load(std::memory_order_acquire) != 0; spin++)
        cpu_pause();
    pthread_mutex_lock(&team->lock);
    while (team->pending.load() != 0) pthread_cond_wait(&team->done, &team->lock);
    pthread_mutex_unlock(&team->lock);
    pthread_mutex_unlock(&team->run_lock);
    return (int)slices;
}

// NULL restores the default directory.
void n_parallel_set_sysfs_cpu_root(const char *root) {
    std::lock_guard<std::mutex> guard(sysfs_root_lock);
    sysfs_root = root ? root : SYSFS_CPU_ROOT;
}

long get_nb_cpu_physical_cores(void) {
    const long online = get_nb_cpu_cores();
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured <= 0) return online;
    std::string root;
    {
        std::lock_guard<std::mutex> guard(sysfs_root_lock);
        // Copied so that the lock is not held during the file reads below.
        root = sysfs_root;
    }
    long cores = 0;
    for (long cpu = 0; cpu < configured; cpu++) {
        char path[PATH_MAX];
        snprintf(path, sizeof(path), "%s/cpu%ld/topology/thread_siblings_list", root.c_str(), cpu);
        FILE *in = fopen(path, "re");
        if (!in) continue;
        long first = -1;
        // A core is counted once, at the first CPU of its sibling list. If CPUs 0 and 4 both list
        // "0,4", CPU 0 matches and CPU 4 reads 0 and is passed over. CPUs without a readable file
        // are skipped, and if none counts the online number is returned.
        if (fscanf(in, "%ld", &first) == 1 && first == cpu) cores++;
        fclose(in);
    }
    return cores ? cores : online;
}
