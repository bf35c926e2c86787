/* Vaskoro library: THREAD_POOL, a fixed set of worker threads started with
 * the pool, each running one job (a callback and its argument) at a time.
 * Jobs are handed over as NORMAL_PROC (a free worker now, else a bounded
 * queue drained by the workers themselves), SYNCED_PROC (assigned now,
 * released together by start_threaded_pool and awaited together) or
 * DIRECT_PROC (a free worker now, or refused). */
#ifndef VASKORO_N_THREAD_POOL_H
#define VASKORO_N_THREAD_POOL_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>

#include "vaskoro/n_list.h"

/* Mode word bits: exactly one of the first three, optionally NO_QUEUE. */
#define NORMAL_PROC 1
#define SYNCED_PROC 2
#define DIRECT_PROC 4
#define NO_QUEUE 8
/* The caller already holds the pool lock (the pool's own wait-list drain). */
#define POOL_LOCKED 1024

/* A worker's job state. */
#define JOB_IDLE 16
#define JOB_ASSIGNED 32
#define JOB_RUNNING 64
/* A worker thread's own state. */
#define WORKER_RUN 128
#define WORKER_EXIT_ASKED 256
#define WORKER_EXITED 512

/* Passes destroy_threaded_pool makes before it asks busy workers to stop. */
#define THREAD_POOL_DESTROY_PASSES 1000
/* wait_for_threaded_pool's polling period, microseconds. */
#define THREAD_POOL_WAIT_USEC 1000

struct THREAD_POOL;

/* One worker. Its fields are guarded by its lock. */
typedef struct THREAD_POOL_NODE {
    void *(*func)(void *param); /* the job; NULL when none */
    void *param;                /* the job's argument */
    int type;                   /* the job's mode word; -1 when none */
    int state;                  /* JOB_IDLE, JOB_ASSIGNED, JOB_RUNNING */
    int thread_state;           /* WORKER_RUN, WORKER_EXIT_ASKED, WORKER_EXITED */
    int synced_batch;           /* 1 from taking a synced job until it is awaited */
    pthread_t thr;
    sem_t th_start;             /* wakes the worker: run the job, or see an exit request */
    sem_t th_end;               /* posted when a synced job has ended */
    pthread_mutex_t lock;
    struct THREAD_POOL *thread_pool;
} THREAD_POOL_NODE;

/* A queued job. */
typedef struct THREAD_WAITING_PROC {
    void *(*func)(void *param);
    void *param;
} THREAD_WAITING_PROC;

/* The pool. Lock order: the pool lock before any worker's lock. */
typedef struct THREAD_POOL {
    THREAD_POOL_NODE **thread_list; /* max_threads workers */
    size_t max_threads;
    size_t nb_max_waiting;          /* bound of the wait list; 0 = none */
    size_t nb_actives;              /* busy workers at the last refresh (lock) */
    pthread_mutex_t lock;           /* wait list, nb_actives, discard, worker scans */
    sem_t nb_tasks;                 /* 1 when nothing is assigned, running or queued */
    LIST *waiting_list;             /* THREAD_WAITING_PROC items, in queue order */
    void (*discard)(void *param);   /* receives the params of jobs never run */
} THREAD_POOL;

/* A pool with nbmaxthr workers, all started now, and a wait list bounded by
 * nb_max_waiting (0: unbounded). NULL on failure (logged), with every worker
 * already started stopped and joined. Free it with destroy_threaded_pool. */
THREAD_POOL *new_thread_pool(size_t nbmaxthr, size_t nb_max_waiting);

/* Hands func(param) over in mode (NORMAL_PROC, SYNCED_PROC or DIRECT_PROC,
 * NORMAL_PROC optionally with NO_QUEUE). TRUE when a worker took it or it was
 * queued. FALSE, logged, for a bad pool or mode word, when no worker is free
 * and the mode may not queue, or when the wait list is full: the job is then
 * not run and param stays the caller's. */
int add_threaded_process(THREAD_POOL *thread_pool, void *(*func_ptr)(void *), void *param, int mode);

/* Releases the synced jobs already handed over. TRUE; FALSE for a NULL pool
 * (silent) or a failed wake-up (logged; the other workers are still woken). */
int start_threaded_pool(THREAD_POOL *thread_pool);

/* Waits for the end of every synced job handed over since the last such
 * wait, and only those: idle workers are not waited on. TRUE; FALSE for a
 * NULL pool or a failed wait (logged). Takes no pool lock. */
int wait_for_synced_threaded_pool(THREAD_POOL *thread_pool);

/* Waits until nothing is assigned, running or queued (a synced job assigned
 * but not started keeps it waiting). TRUE; FALSE for a NULL pool or a
 * semaphore error (logged). */
int wait_for_threaded_pool(THREAD_POOL *thread_pool);

/* Moves queued jobs to free workers in queue order and recounts the busy
 * workers, marking the pool idle when nothing is left. TRUE; FALSE for a NULL
 * pool. Workers call it after every job. */
int refresh_thread_pool(THREAD_POOL *thread_pool);

/* Sets the callback that receives the params of jobs never run when the pool
 * is destroyed (NULL: none). TRUE; FALSE for a NULL pool. */
int set_thread_pool_discard(THREAD_POOL *thread_pool, void (*discard)(void *));

/* Stops the workers and frees the pool, setting *pool to NULL. Idle workers
 * are asked to stop at once; busy ones are waited for in up to
 * THREAD_POOL_DESTROY_PASSES passes `delay` microseconds apart, then asked to
 * stop after their current job. Queued jobs and synced jobs never started are
 * not run: their params go to the discard callback (queued first, in queue
 * order, then synced ones in worker order) and one ERR line counts them.
 * TRUE; FALSE for a NULL pointer or pool. */
int destroy_threaded_pool(THREAD_POOL **pool, unsigned int delay);

/* The body of every worker thread; param is its THREAD_POOL_NODE. Returns
 * NULL when the worker was asked to exit. */
void *thread_pool_processing_function(void *param);

#endif
