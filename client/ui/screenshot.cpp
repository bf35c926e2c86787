/* Back buffer to "screenshots/": a memory copy handed to a detached writer
 * thread, the sidecar written in place, and a count of running writers
 * that the exit waits on (a writer still encoding when the image add-on and
 * the system are shut down would use freed state). */
#include "ui/screenshot.h"

#include <allegro5/allegro_image.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "ui/screenshot_sidecar.h"
#include "vaskoro/n_log.h"

namespace {

std::atomic<int> g_jobs_running{0};

/* Poll step of the exit's wait: short against the 5 s bound. */
constexpr auto WAIT_STEP = std::chrono::milliseconds(2);

/* A memory copy of the back buffer, or NULL (logged). */
ALLEGRO_BITMAP *copy_back_buffer(ALLEGRO_DISPLAY *display) {
    ALLEGRO_BITMAP *back = display ? al_get_backbuffer(display) : nullptr;
    if (!back) {
        n_log(LOG_ERR, "screenshot: al_get_backbuffer returned NULL");
        return nullptr;
    }
    const int w = al_get_bitmap_width(back), h = al_get_bitmap_height(back);
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *copy = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    if (!copy) {
        n_log(LOG_ERR, "screenshot: al_create_bitmap(memory %dx%d) failed", w, h);
        return nullptr;
    }
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(copy);
    /* A plain copy: the back buffer's alpha must not blend with the empty copy. */
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap(back, 0, 0, 0);
    al_restore_state(&state);
    return copy;
}

} // namespace

void *screenshot_save_thread(void *arg) {
    ScreenshotJob *job = static_cast<ScreenshotJob *>(arg);
    if (al_save_bitmap(job->path, job->image))
        n_log(LOG_INFO, "screenshot: %s (async)", job->path);
    else
        n_log(LOG_ERR, "screenshot: async al_save_bitmap('%s') failed", job->path);
    al_destroy_bitmap(job->image);
    free(job);
    /* Last: once this reaches 0 the exit may shut Allegro down. */
    g_jobs_running.fetch_sub(1, std::memory_order_acq_rel);
    return nullptr;
}

static char g_last_path[256];

const char *screenshot_last_path(void) { return g_last_path; }

void save_screenshot(ALLEGRO_DISPLAY *display, const N_ISO_CAMERA *camera, int local_entity_id) {
    if (mkdir(SCREENSHOT_DIR, 0755) != 0 && errno != EEXIST) {
        n_log(LOG_ERR, "screenshot: mkdir(screenshots) failed: %s", strerror(errno));
        return;
    }
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        n_log(LOG_ERR, "screenshot: clock_gettime failed: %s", strerror(errno));
        return;
    }
    struct tm tm;
    if (!localtime_r(&ts.tv_sec, &tm)) {
        n_log(LOG_ERR, "screenshot: localtime_r failed");
        return;
    }
    char stamp[64], png[256], txt[256];
    snprintf(stamp, sizeof(stamp), "%04d%02d%02d_%02d%02d%02d_%09ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, (long)ts.tv_nsec);
    snprintf(png, sizeof(png), SCREENSHOT_DIR "/%s.png", stamp);
    snprintf(txt, sizeof(txt), SCREENSHOT_DIR "/%s.txt", stamp);

    ALLEGRO_BITMAP *copy = copy_back_buffer(display);
    if (!copy) return;
    ScreenshotJob *job = static_cast<ScreenshotJob *>(calloc(1, sizeof(ScreenshotJob)));
    if (!job) {
        n_log(LOG_ERR, "screenshot: calloc(ScreenshotJob) failed");
        al_destroy_bitmap(copy);
        return;
    }
    job->image = copy;
    snprintf(job->path, sizeof(job->path), "%s", png);
    g_jobs_running.fetch_add(1, std::memory_order_acq_rel);
    /* A plain detached thread: Allegro's own detached-thread start destroys
     * the thread record's mutex after the thread is running, and a writer
     * that ends first has freed that record by then. */
    try {
        std::thread(screenshot_save_thread, job).detach();
    } catch (const std::system_error &e) {
        n_log(LOG_ERR, "screenshot: writer thread not started: %s", e.what());
        g_jobs_running.fetch_sub(1, std::memory_order_acq_rel);
        al_destroy_bitmap(copy);
        free(job);
        return;
    }

    snprintf(g_last_path, sizeof(g_last_path), "%s", png);
    screenshot_sidecar_save(txt, stamp, camera, local_entity_id);
    n_log(LOG_INFO, "screenshot saved: %s (+sidecar .txt)", png);
}

int screenshot_jobs_running(void) { return g_jobs_running.load(std::memory_order_acquire); }

int screenshot_wait_jobs(double timeout_sec) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_sec);
    while (screenshot_jobs_running() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            n_log(LOG_WARNING, "screenshot: %d writer(s) still running after %.1f s; exiting anyway",
                  screenshot_jobs_running(), timeout_sec);
            return 0;
        }
        std::this_thread::sleep_for(WAIT_STEP);
    }
    return 1;
}
