/* Vaskoro library: running an index range [begin, end) in contiguous slices
 * on several threads. n_parallel_for starts short-lived threads drawn from a
 * process-wide budget of cores; N_PARALLEL_TEAM is a persistent team that
 * wakes for each run, the caller taking the first slice. Also the online and
 * physical CPU counts. */
#ifndef VASKORO_N_PARALLEL_H
#define VASKORO_N_PARALLEL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

/* Most slices of one n_parallel_for call (slice and thread tables live on
 * the caller's stack). */
#define N_PARALLEL_MAX_SLICES 64
/* Largest team, the caller included. */
#define N_PARALLEL_TEAM_MAX 256
/* Pause iterations a team worker or a waiting caller spins before sleeping
 * on a condition: short runs stay cheap, idle teams cost no CPU. */
#define N_PARALLEL_SPIN 20000

/* Processes indices begin .. end-1. */
typedef void (*N_PARALLEL_FN)(size_t begin, size_t end, void *user);

/* One slice of an n_parallel_for call. */
typedef struct N_PARALLEL_SLICE {
    size_t begin;
    size_t end;
    N_PARALLEL_FN fn;
    void *user;
} N_PARALLEL_SLICE;

struct N_PARALLEL_TEAM;

/* One team worker (index 1 .. size-1; the caller is index 0). */
typedef struct N_PARALLEL_WORKER {
    struct N_PARALLEL_TEAM *team;
    size_t index;
    pthread_t thr;
    int started; /* 1 once its thread was created */
} N_PARALLEL_WORKER;

/* A persistent team. The job fields are written under lock and read by the
 * workers under lock once they see a new generation. */
typedef struct N_PARALLEL_TEAM {
    size_t size;                      /* participants, the caller included: 1 .. 256 */
    N_PARALLEL_WORKER *workers;       /* size - 1 workers */
    pthread_mutex_t run_lock;         /* held for a whole run: runs on one team take turns */
    pthread_mutex_t lock;             /* the job fields and both conditions */
    pthread_cond_t start;             /* a new job, or the team stops */
    pthread_cond_t done;              /* the last worker finished the job */
    std::atomic<uint64_t> generation; /* one per published job */
    std::atomic<size_t> pending;      /* workers yet to finish this generation */
    std::atomic<int> stopping;        /* set when the team is freed */
    size_t begin, count, nb_slices;
    N_PARALLEL_FN fn;
    void *user;
} N_PARALLEL_TEAM;

/* Runs fn over [begin, end) in slices of at least `grain` indices (0 counts
 * as 1), on the caller plus as many short-lived threads as the process-wide
 * budget (online cores - 1, shared by every call) grants. Returns the number
 * of slices run (1 when everything ran on the caller), 0 for a NULL fn or an
 * empty range. A thread that cannot start has its slice run on the caller. */
int n_parallel_for(size_t begin, size_t end, size_t grain, N_PARALLEL_FN fn, void *user);

/* A team of nb_threads participants (0: the online core count; at most 256),
 * its size - 1 workers started now. NULL on failure (logged), with the
 * workers already started joined. Free it with n_parallel_team_free. */
N_PARALLEL_TEAM *n_parallel_team_new(size_t nb_threads);

/* Runs fn over [begin, end) in min(count / grain, size) slices, the caller
 * taking the first. Returns the number of slices (1 when it ran on the
 * caller alone: a NULL or single team, one slice, or a call from inside a
 * slice of this same team), 0 for a NULL fn or an empty range. Runs on one
 * team from several threads take turns. */
int n_parallel_team_run(N_PARALLEL_TEAM *team, size_t begin, size_t end, size_t grain, N_PARALLEL_FN fn,
                        void *user);

/* The team's size, or 0 for NULL. */
size_t n_parallel_team_size(const N_PARALLEL_TEAM *team);

/* Stops and joins the workers, frees the team and sets *team to NULL. NULL
 * or *team NULL does nothing. */
void n_parallel_team_free(N_PARALLEL_TEAM **team);

/* Online processors. */
long get_nb_cpu_cores(void);
/* Physical cores: processors that are the first thread of their core in the
 * sysfs topology; the online count when none can be read. */
long get_nb_cpu_physical_cores(void);

/* Test seam: the directory standing for "/sys/devices/system/cpu" in
 * get_nb_cpu_physical_cores (NULL restores it). Cannot fail. */
void n_parallel_set_sysfs_cpu_root(const char *root);

#endif
