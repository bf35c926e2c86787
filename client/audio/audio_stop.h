/* The end of the client's sound: sound effects and music released, every
 * sample stopped and Allegro's audio add-on uninstalled, through the
 * library's stop with a deadline (n_audio_stop.h says why one is needed):
 * a voice Allegro leaves stuck is abandoned, and the program's entry then
 * ends the process without Allegro's exit handlers. Main thread only. */
#ifndef VASKORO_CLIENT_AUDIO_AUDIO_STOP_H
#define VASKORO_CLIENT_AUDIO_AUDIO_STOP_H

#include "vaskoro/n_audio_stop.h"

/* sfx_shutdown and music_shutdown, then the add-on, within deadline_ms
 * (below 0: the one audio_stop_set_deadline chose). True when all of it
 * finished; false when the stop was abandoned (logged once by the library;
 * n_audio_stop_abandoned() is then true and the process must end through
 * n_audio_end_process). */
bool audio_stop(int deadline_ms = -1);

/* The deadline of a stop that names none, the program's exit among them
 * (N_AUDIO_STOP_DEADLINE_MS until set; 0 or less sets that again): a
 * program run inside a test on a loaded machine allows its stop longer
 * before it counts as stuck. */
void audio_stop_set_deadline(int deadline_ms);

#endif
