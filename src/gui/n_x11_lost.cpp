/* The X server gone: one thread ends the process, once (see
 * vaskoro/n_x11_lost.h). The line is built without the log's locks or
 * allocation: another thread may sit inside a log line or malloc as the
 * connection dies. */
#include "vaskoro/n_x11_lost.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "vaskoro/n_log.h"

namespace {

std::atomic<int> s_ending{0};
std::once_flag s_installed;

/* Never returns: Xlib would end the process with exit() if it did. */
int display_lost(Display *d) {
    if (s_ending.exchange(1) == 0) {
        N_LOG_SAFE_LINE line;
        N_LOG_SAFE_BEGIN(&line, LOG_ERR);
        n_log_safe_append(&line, "the X server of display ");
        n_log_safe_append(&line, d ? DisplayString(d) : "(none)");
        n_log_safe_append(&line, " went away: the program ends");
        n_log_safe_write(&line, LOG_ERR);
        /* no exit handlers: they would draw on, free for and join the
         * threads of a display that is gone */
        _exit(N_X11_LOST_EXIT_STATUS);
    }
    /* another thread is ending the process */
    for (;;) pause();
}

} // namespace

void n_x11_lost_install(void) {
    std::call_once(s_installed, [] { XSetIOErrorHandler(display_lost); });
}
