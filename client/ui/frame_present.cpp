/* Presenting a frame: Allegro's flip and the process-wide count of frames
 * shown, which other threads read. */
#include "ui/frame_present.h"

#include <allegro5/allegro.h>

#include <atomic>

namespace {
std::atomic<unsigned long> s_presented{0};
}

void client_present_frame(void) {
    if (!al_get_current_display()) return;
    al_flip_display();
    s_presented.fetch_add(1);
}

unsigned long client_frames_presented(void) { return s_presented.load(); }
