/* Weak no-op music and sound-effect calls: the client runs silent until the
 * audio's own definitions replace these. */
#include "interim_audio.h"

__attribute__((weak)) void music_init(void) {}
__attribute__((weak)) void music_play(const char *, int) {}
__attribute__((weak)) void music_tick(double) {}
__attribute__((weak)) void music_shutdown(void) {}
__attribute__((weak)) void sfx_init(void) {}
__attribute__((weak)) void sfx_shutdown(void) {}
