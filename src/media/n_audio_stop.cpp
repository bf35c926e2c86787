/* Allegro's audio add-on ended on a thread with a deadline: the caller's
 * release, every sample stopped, the add-on uninstalled; a stop that does
 * not finish in time is abandoned with one warning. */
#include "vaskoro/n_audio_stop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <allegro5/allegro_audio.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* What the stopping thread and the waiting one share, held by both: an
 * abandoned thread still finds it alive whenever (if ever) it ends. */
struct StopState {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
};

bool g_abandoned = false;
void (*g_uninstall)(void) = nullptr;

void real_uninstall(void) {
    if (!al_is_audio_installed()) return;
    al_stop_samples();
    al_uninstall_audio();
}

} // namespace

int n_audio_stop(int deadline_ms, void (*release)(void)) {
    if (g_abandoned) return FALSE;
    auto state = std::make_shared<StopState>();
    void (*uninstall)(void) = g_uninstall ? g_uninstall : real_uninstall;
    std::thread worker([state, release, uninstall] {
        if (release) release();
        uninstall();
        std::lock_guard<std::mutex> g(state->lock);
        state->done = true;
        state->done_cv.notify_all();
    });
    bool finished;
    {
        std::unique_lock<std::mutex> g(state->lock);
        finished = state->done_cv.wait_for(g, std::chrono::milliseconds(deadline_ms), [&] { return state->done; });
    }
    if (finished) {
        worker.join();
        return TRUE;
    }
    worker.detach();
    g_abandoned = true;
    n_log(LOG_WARNING, "audio: shutdown did not finish in %d ms (a voice thread did not answer); exiting without waiting",
          deadline_ms);
    return FALSE;
}

int n_audio_stop_abandoned(void) { return g_abandoned ? TRUE : FALSE; }

void n_audio_stop_set_uninstall(void (*uninstall)(void)) { g_uninstall = uninstall; }

/* The process ends at once, as a killed one would: no exit handler, and
 * no sanitizer's end-of-process report either, whose thread check would
 * only name the voice thread Allegro itself could no longer join. */
void n_audio_end_process(int status) {
    /* the standard streams only, and only when no other thread holds one:
     * this runs because a thread is stuck, and flushing every stream waits
     * for each stream's lock */
    for (FILE *f : {stdout, stderr})
        if (ftrylockfile(f) == 0) {
            fflush_unlocked(f);
            funlockfile(f);
        }
    syscall(SYS_exit_group, status);
    _exit(status); /* not reached */
}
