/* The thread pool: workers started once, jobs handed to the lowest free
 * worker under the pool lock, a wait list the workers drain themselves after
 * each job, and the nb_tasks semaphore that is free exactly when the pool is
 * idle. Lock order: the pool lock, then a worker's lock; no worker lock is
 * held while waiting on a semaphore or while a job runs. */
#include "vaskoro/n_thread_pool.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "vaskoro/n_common.h"
#include "vaskoro/n_time.h"

/* Function pointers shown in debug lines. */
static void *fn_ptr(void *(*func)(void *)) { return reinterpret_cast<void *>(func); }

static void free_node(THREAD_POOL_NODE *node) {
    pthread_mutex_destroy(&node->lock);
    sem_destroy(&node->th_start);
    sem_destroy(&node->th_end);
    free(node);
}

/* Asks one worker to leave its loop, joins it and frees it. */
static void stop_and_free_worker(THREAD_POOL_NODE *node) {
    pthread_mutex_lock(&node->lock);
    node->thread_state = WORKER_EXIT_ASKED;
    sem_post(&node->th_start);
    pthread_mutex_unlock(&node->lock);
    pthread_join(node->thr, NULL);
    free_node(node);
}

/* Undoes a creation that failed after `started` workers were running. */
static THREAD_POOL *fail_creation(THREAD_POOL *pool, size_t started) {
    for (size_t it = 0; it < started; it++) stop_and_free_worker(pool->thread_list[it]);
    list_destroy(&pool->waiting_list);
    sem_destroy(&pool->nb_tasks);
    pthread_mutex_destroy(&pool->lock);
    free(pool->thread_list);
    free(pool);
    return NULL;
}

THREAD_POOL *new_thread_pool(size_t nbmaxthr, size_t nb_max_waiting) {
    THREAD_POOL *pool = NULL;
    Malloc(pool, THREAD_POOL, 1);
    if (!pool) return NULL;
    pool->max_threads = nbmaxthr;
    pool->nb_max_waiting = nb_max_waiting;
    pool->nb_actives = 0;
    pool->discard = NULL;
    /* one slot at least: a pool without workers is legal, calloc(0) may not be */
    Malloc(pool->thread_list, THREAD_POOL_NODE *, nbmaxthr ? nbmaxthr : 1);
    if (!pool->thread_list) {
        free(pool);
        return NULL;
    }
    pool->waiting_list = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!pool->waiting_list) {
        n_log(LOG_ERR, "Unable to initialize wait list");
        free(pool->thread_list);
        free(pool);
        return NULL;
    }
    pthread_mutex_init(&pool->lock, NULL);
    if (sem_init(&pool->nb_tasks, 0, 1) != 0) {
        n_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> nb_tasks", N_ERRTEXT(errno).str);
        list_destroy(&pool->waiting_list);
        pthread_mutex_destroy(&pool->lock);
        free(pool->thread_list);
        free(pool);
        return NULL;
    }

    for (size_t it = 0; it < nbmaxthr; it++) {
        THREAD_POOL_NODE *node = NULL;
        Malloc(node, THREAD_POOL_NODE, 1);
        if (!node) return fail_creation(pool, it);
        node->thread_state = WORKER_RUN;
        node->type = -1;
        node->state = JOB_IDLE;
        node->thread_pool = pool;
        if (sem_init(&node->th_start, 0, 0) != 0) {
            n_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu ] -> th_start",
                  N_ERRTEXT(errno).str, it);
            free(node);
            return fail_creation(pool, it);
        }
        if (sem_init(&node->th_end, 0, 0) != 0) {
            n_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu] -> th_end",
                  N_ERRTEXT(errno).str, it);
            sem_destroy(&node->th_start);
            free(node);
            return fail_creation(pool, it);
        }
        node->func = NULL;
        node->param = NULL;
        pthread_mutex_init(&node->lock, NULL);
        int err = pthread_create(&node->thr, NULL, thread_pool_processing_function, node);
        if (err != 0) {
            n_log(LOG_ERR, "pthread_create failed : %s for it %zu", N_ERRTEXT(err).str, it);
            free_node(node);
            return fail_creation(pool, it);
        }
        pool->thread_list[it] = node;
    }
    return pool;
}

/* Marks the pool busy; the caller holds the pool lock. */
static void mark_busy(THREAD_POOL *pool) {
    if (sem_trywait(&pool->nb_tasks) != 0 && errno != EAGAIN)
        n_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", (void *)pool, N_ERRTEXT(errno).str);
}

/* Gives the job to the lowest idle running worker; TRUE when one took it.
 * The caller holds the pool lock. */
static int assign_to_free_worker(THREAD_POOL *pool, void *(*func)(void *), void *param, int mode) {
    for (size_t it = 0; it < pool->max_threads; it++) {
        THREAD_POOL_NODE *node = pool->thread_list[it];
        pthread_mutex_lock(&node->lock);
        if (node->thread_state == WORKER_RUN && node->state == JOB_IDLE) {
            node->param = param;
            node->func = func;
            node->type = mode;
            node->state = JOB_ASSIGNED;
            if (mode & SYNCED_PROC)
                node->synced_batch++;  // awaited by the next wait_for_synced_threaded_pool
            else
                sem_post(&node->th_start);
            pthread_mutex_unlock(&node->lock);
            n_log(LOG_DEBUG, "proc %p(%p) added on thread %zu", fn_ptr(func), param, it);
            return TRUE;
        }
        pthread_mutex_unlock(&node->lock);
    }
    return FALSE;
}

int add_threaded_process(THREAD_POOL *thread_pool, void *(*func_ptr)(void *), void *param, int mode) {
    if (!thread_pool) {
        n_log(LOG_ERR, "thread_pool is not allocated, can't add processes to it !");
        return FALSE;
    }
    if (!thread_pool->thread_list) {
        n_log(LOG_ERR, "thread_pool thread_list is not allocated, can't add processes to it !");
        return FALSE;
    }
    if (!thread_pool->waiting_list) {
        n_log(LOG_ERR, "thread_pool waiting_list is not allocated, can't add processes to it !");
        return FALSE;
    }
    const int kind = mode & 7;
    if (kind != NORMAL_PROC && kind != SYNCED_PROC && kind != DIRECT_PROC) {
        n_log(LOG_ERR, "invalid mode %d: exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set", mode);
        return FALSE;
    }
    const bool take_lock = !(mode & POOL_LOCKED);
    if (take_lock) pthread_mutex_lock(&thread_pool->lock);

    int result = TRUE;
    if (!assign_to_free_worker(thread_pool, func_ptr, param, mode)) {
        if (mode & NO_QUEUE) {
            n_log(LOG_DEBUG,
                  "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add %p(%p) to pool %p",
                  fn_ptr(func_ptr), param, (void *)thread_pool);
            result = FALSE;
        } else if (kind == SYNCED_PROC) {
            n_log(LOG_ERR, "Thread pool active threads are all busy, cannot add SYNCED_PROC %p(%p) to pool %p",
                  fn_ptr(func_ptr), param, (void *)thread_pool);
            result = FALSE;
        } else if (kind == DIRECT_PROC) {
            n_log(LOG_ERR, "Thread pool active threads are all busy, cannot add DIRECT_PROC %p(%p) to pool %p",
                  fn_ptr(func_ptr), param, (void *)thread_pool);
            result = FALSE;
        } else if (thread_pool->nb_max_waiting != 0 &&
                   thread_pool->waiting_list->nb_items >= thread_pool->nb_max_waiting) {
            n_log(LOG_ERR, "proc %p(%p) was dropped from waitlist because waitlist of thread pool %p is full",
                  fn_ptr(func_ptr), param, (void *)thread_pool);
            result = FALSE;
        } else {
            THREAD_WAITING_PROC *proc = NULL;
            Malloc(proc, THREAD_WAITING_PROC, 1);
            if (proc) {
                proc->func = func_ptr;
                proc->param = param;
            }
            if (!proc || !list_push(thread_pool->waiting_list, proc, free)) {
                n_log(LOG_ERR, "Failed to allocate THREAD_WAITING_PROC");
                free(proc);
                result = FALSE;
            } else {
                n_log(LOG_DEBUG, "Adding %p %p to waitlist", fn_ptr(func_ptr), param);
            }
        }
    }
    if (result) mark_busy(thread_pool);
    if (take_lock) pthread_mutex_unlock(&thread_pool->lock);
    return result;
}

void *thread_pool_processing_function(void *param) {
    if (!param) {
        n_log(LOG_ERR, "Thread fatal error, no valid payload found, exiting thread function !");
        return NULL;
    }
    THREAD_POOL_NODE *node = static_cast<THREAD_POOL_NODE *>(param);
    const unsigned long long self = (unsigned long long)pthread_self();
    n_log(LOG_DEBUG, "Thread %llu started", self);
    for (;;) {
        n_log(LOG_DEBUG, "Thread pool processing func waiting");
        while (sem_wait(&node->th_start) != 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&node->lock);
        const int thread_state = node->thread_state;
        pthread_mutex_unlock(&node->lock);
        if (thread_state == WORKER_EXIT_ASKED) break;
        if (thread_state != WORKER_RUN) continue;

        pthread_mutex_lock(&node->lock);
        /* a wake-up with nothing assigned (start_threaded_pool called twice
         * before the worker woke) must not post th_end for a job that never
         * was, or the next synced batch would be released early */
        if (node->state != JOB_ASSIGNED) {
            pthread_mutex_unlock(&node->lock);
            continue;
        }
        void *(*func)(void *) = node->func;
        void *job_param = node->param;
        node->state = JOB_RUNNING;
        pthread_mutex_unlock(&node->lock);

        n_log(LOG_DEBUG, "Thread pool running proc %p", fn_ptr(func));
        if (func) func(job_param);
        n_log(LOG_DEBUG, "Thread pool end proc %p", fn_ptr(func));

        pthread_mutex_lock(&node->lock);
        const int type = node->type;
        node->func = NULL;
        node->param = NULL;
        node->type = -1;
        node->state = JOB_IDLE;
        if (type & SYNCED_PROC) sem_post(&node->th_end);
        pthread_mutex_unlock(&node->lock);
        refresh_thread_pool(node->thread_pool);
    }
    n_log(LOG_DEBUG, "Thread %llu exiting...", self);
    pthread_mutex_lock(&node->lock);
    node->thread_state = WORKER_EXITED;
    pthread_mutex_unlock(&node->lock);
    n_log(LOG_DEBUG, "Thread %llu exited", self);
    return NULL;
}

int refresh_thread_pool(THREAD_POOL *thread_pool) {
    __n_assert(thread_pool, return FALSE);
    __n_assert(thread_pool->thread_list, return FALSE);
    __n_assert(thread_pool->waiting_list, return FALSE);
    pthread_mutex_lock(&thread_pool->lock);
    while (LIST_NODE *first = thread_pool->waiting_list->start) {
        THREAD_WAITING_PROC *proc = static_cast<THREAD_WAITING_PROC *>(first->ptr);
        if (!add_threaded_process(thread_pool, proc->func, proc->param, NORMAL_PROC | NO_QUEUE | POOL_LOCKED)) {
            n_log(LOG_DEBUG, "waitlist: cannot add proc %p from waiting list of %p, all active threads are busy !",
                  fn_ptr(proc->func), (void *)thread_pool);
            break;
        }
        n_log(LOG_DEBUG, "waitlist: adding %p,%p to %p", fn_ptr(proc->func), proc->param, (void *)thread_pool);
        remove_list_node(thread_pool->waiting_list, first, THREAD_WAITING_PROC);
        free(proc);
    }
    size_t actives = 0;
    for (size_t it = 0; it < thread_pool->max_threads; it++) {
        THREAD_POOL_NODE *node = thread_pool->thread_list[it];
        pthread_mutex_lock(&node->lock);
        if (node->state == JOB_ASSIGNED || node->state == JOB_RUNNING) actives++;
        pthread_mutex_unlock(&node->lock);
    }
    thread_pool->nb_actives = actives;
    if (actives == 0 && thread_pool->waiting_list->nb_items == 0) {
        mark_busy(thread_pool);  // from whatever value to 0, then exactly 1
        sem_post(&thread_pool->nb_tasks);
    }
    pthread_mutex_unlock(&thread_pool->lock);
    return TRUE;
}

int start_threaded_pool(THREAD_POOL *thread_pool) {
    if (!thread_pool || !thread_pool->thread_list) return FALSE;
    int result = TRUE;
    pthread_mutex_lock(&thread_pool->lock);
    for (size_t it = 0; it < thread_pool->max_threads; it++) {
        THREAD_POOL_NODE *node = thread_pool->thread_list[it];
        pthread_mutex_lock(&node->lock);
        const bool release = (node->type & SYNCED_PROC) && node->state == JOB_ASSIGNED;
        pthread_mutex_unlock(&node->lock);
        if (release && sem_post(&node->th_start) != 0) {
            n_log(LOG_ERR, "sem_post th_start error in thread_pool %p , thread_list[ %zu ] : %s", (void *)thread_pool,
                  it, N_ERRTEXT(errno).str);
            result = FALSE;
        }
    }
    pthread_mutex_unlock(&thread_pool->lock);
    return result;
}

int wait_for_synced_threaded_pool(THREAD_POOL *thread_pool) {
    __n_assert(thread_pool, return FALSE);
    __n_assert(thread_pool->thread_list, return FALSE);
    int result = TRUE;
    for (size_t it = 0; it < thread_pool->max_threads; it++) {
        THREAD_POOL_NODE *node = thread_pool->thread_list[it];
        /* only the workers that took synced jobs since the last wait: an idle
         * worker's type (-1) carries the synced bit but will never post */
        pthread_mutex_lock(&node->lock);
        int jobs = node->synced_batch;
        node->synced_batch = 0;
        pthread_mutex_unlock(&node->lock);
        for (; jobs > 0; jobs--) {
            int rc;
            while ((rc = sem_wait(&node->th_end)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                n_log(LOG_ERR, "sem_wait th_end error in thread_pool %p , thread_list[ %zu ] : %s",
                      (void *)thread_pool, it, N_ERRTEXT(errno).str);
                result = FALSE;
                break;
            }
        }
    }
    return result;
}

int wait_for_threaded_pool(THREAD_POOL *thread_pool) {
    __n_assert(thread_pool, return FALSE);
    __n_assert(thread_pool->thread_list, return FALSE);
    __n_assert(thread_pool->waiting_list, return FALSE);
    for (;;) {
        refresh_thread_pool(thread_pool);
        /* the probe takes and gives back nb_tasks under the pool lock: a
         * refresh between the two would post it too and leave it at 2, after
         * which a busy pool would read as idle */
        pthread_mutex_lock(&thread_pool->lock);
        int rc = sem_trywait(&thread_pool->nb_tasks);
        int err = errno;
        if (rc == 0) sem_post(&thread_pool->nb_tasks);
        pthread_mutex_unlock(&thread_pool->lock);
        if (rc == 0) return TRUE;
        if (err != EAGAIN && err != EINTR) {
            n_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", (void *)thread_pool,
                  N_ERRTEXT(err).str);
            return FALSE;
        }
        u_sleep(THREAD_POOL_WAIT_USEC);
    }
}

int set_thread_pool_discard(THREAD_POOL *thread_pool, void (*discard)(void *)) {
    __n_assert(thread_pool, return FALSE);
    pthread_mutex_lock(&thread_pool->lock);
    thread_pool->discard = discard;
    pthread_mutex_unlock(&thread_pool->lock);
    return TRUE;
}

/* One shutdown pass: idle workers are asked to exit while nothing is queued.
 * TRUE when no worker is left unasked; *queued receives the wait list size. */
static bool destroy_pass(THREAD_POOL *pool, size_t *queued) {
    bool finished = true;
    pthread_mutex_lock(&pool->lock);
    *queued = pool->waiting_list->nb_items;
    for (size_t it = 0; it < pool->max_threads; it++) {
        THREAD_POOL_NODE *node = pool->thread_list[it];
        pthread_mutex_lock(&node->lock);
        if (node->thread_state != WORKER_EXIT_ASKED && node->thread_state != WORKER_EXITED) {
            if (node->state == JOB_IDLE && *queued == 0) {
                node->thread_state = WORKER_EXIT_ASKED;
                sem_post(&node->th_start);
            } else {
                finished = false;
            }
        }
        pthread_mutex_unlock(&node->lock);
    }
    pthread_mutex_unlock(&pool->lock);
    return finished;
}

/* Asks every worker still running to exit after its current job. */
static void force_exit(THREAD_POOL *pool) {
    pthread_mutex_lock(&pool->lock);
    for (size_t it = 0; it < pool->max_threads; it++) {
        THREAD_POOL_NODE *node = pool->thread_list[it];
        pthread_mutex_lock(&node->lock);
        if (node->thread_state != WORKER_EXIT_ASKED && node->thread_state != WORKER_EXITED) {
            node->thread_state = WORKER_EXIT_ASKED;
            sem_post(&node->th_start);
        }
        pthread_mutex_unlock(&node->lock);
    }
    pthread_mutex_unlock(&pool->lock);
}

int destroy_threaded_pool(THREAD_POOL **pool, unsigned int delay) {
    __n_assert(pool, return FALSE);
    __n_assert(*pool, return FALSE);
    THREAD_POOL *tp = *pool;
    __n_assert(tp->thread_list, return FALSE);
    __n_assert(tp->waiting_list, return FALSE);

    for (int pass = 1;; pass++) {
        size_t queued = 0;
        bool finished = destroy_pass(tp, &queued);
        if (queued) refresh_thread_pool(tp);
        if (finished) {
            u_sleep(delay);
            break;
        }
        if (pass >= THREAD_POOL_DESTROY_PASSES) {
            force_exit(tp);
            break;
        }
        u_sleep(delay);
    }

    /* A job still assigned once its worker is gone never started: a synced
     * job never released, or one the worker was asked to leave before it
     * woke. Its param goes to discard like the queued ones instead of being
     * lost. */
    /* every worker is joined before any is freed: one that ends its last job
     * late still runs a refresh over all the nodes */
    for (size_t it = 0; it < tp->max_threads; it++) pthread_join(tp->thread_list[it]->thr, NULL);
    std::vector<void *> never_started;
    for (size_t it = 0; it < tp->max_threads; it++) {
        THREAD_POOL_NODE *node = tp->thread_list[it];
        if (node->state == JOB_ASSIGNED) never_started.push_back(node->param);
        free_node(node);
        tp->thread_list[it] = NULL;
    }
    Free(tp->thread_list);

    pthread_mutex_lock(&tp->lock);
    void (*discard)(void *) = tp->discard;
    pthread_mutex_unlock(&tp->lock);
    const size_t lost = tp->waiting_list->nb_items + never_started.size();
    if (lost) {
        n_log(LOG_ERR, "thread pool %p destroyed with %zu queued job(s) never run%s", (void *)tp, lost,
              discard ? ", handed to its discard function" : ", their params not released");
        if (discard) {
            list_foreach(item, tp->waiting_list) discard(static_cast<THREAD_WAITING_PROC *>(item->ptr)->param);
            for (void *param : never_started) discard(param);
        }
    }
    list_destroy(&tp->waiting_list);
    sem_destroy(&tp->nb_tasks);
    pthread_mutex_destroy(&tp->lock);
    free(tp);
    *pool = NULL;
    return TRUE;
}
