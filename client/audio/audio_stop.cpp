/* The client's sound ended: its effects and music released on the
 * library's stopping thread, before the add-on they play on. */
#include "audio/audio_stop.h"

#include "audio/music.h"
#include "audio/sfx.h"

namespace {

int g_deadline_ms = N_AUDIO_STOP_DEADLINE_MS;

void release_client_sound(void) {
    sfx_shutdown();
    music_shutdown();
}

} // namespace

bool audio_stop(int deadline_ms) {
    return n_audio_stop(deadline_ms < 0 ? g_deadline_ms : deadline_ms, release_client_sound) != 0;
}

void audio_stop_set_deadline(int deadline_ms) { g_deadline_ms = deadline_ms > 0 ? deadline_ms : N_AUDIO_STOP_DEADLINE_MS; }
