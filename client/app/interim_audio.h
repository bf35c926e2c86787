/* The music and sound-effect calls the start-up, the world and the exit
 * make. Until the audio is built they are weak no-ops (interim_audio.cpp)
 * that the audio's own definitions replace at link time. Main thread. */
#ifndef VASKORO_CLIENT_APP_INTERIM_AUDIO_H
#define VASKORO_CLIENT_APP_INTERIM_AUDIO_H

void music_init(void);
/* Starts path (asset-relative), looping when loop is 1. */
void music_play(const char *path, int loop);
void music_tick(double dt_ms);
void music_shutdown(void);
void sfx_init(void);
void sfx_shutdown(void);

#endif
