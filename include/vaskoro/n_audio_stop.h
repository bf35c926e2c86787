/* Vaskoro library: the end of Allegro 5's audio add-on without ever letting
 * a stuck voice hold a program's exit.
 *
 * Why a deadline: Allegro 5.2's OpenAL voice ends its mixing thread by
 * setting a flag and waking the stopping thread without holding the voice's
 * lock, so the wake-up can come between the stopper's look at the flag and
 * its wait; the stopper (al_uninstall_audio, through the default mixer's
 * al_detach_voice) then waits for ever for a thread that has already ended.
 * No calling order avoids it: every way of ending the voice passes that
 * wait. The uninstall therefore runs on a thread of its own; past the
 * deadline the caller goes on without it. Allegro's own exit handlers would
 * meet the same stuck voice, so a process whose stop was abandoned ends
 * through n_audio_end_process. One caller at a time. */
#ifndef VASKORO_N_AUDIO_STOP_H
#define VASKORO_N_AUDIO_STOP_H

/* How long the uninstall may take before it is abandoned: far above a
 * normal uninstall (milliseconds), well inside the time a person waits for
 * a closed window to go. */
#define N_AUDIO_STOP_DEADLINE_MS 2000

/* Runs release (NULL: nothing; for the caller's samples and streams), stops
 * every sample and uninstalls the audio add-on, all on a thread of its own,
 * waiting at most deadline_ms. TRUE when that finished (the add-on not
 * installed is no failure). FALSE when it did not finish in time: "audio:
 * shutdown did not finish in <n> ms (a voice thread did not answer);
 * exiting without waiting" is logged once, the thread is left behind, and
 * from then on n_audio_stop_abandoned() is TRUE and later calls return
 * FALSE at once. */
int n_audio_stop(int deadline_ms, void (*release)(void));

/* TRUE once a stop has been abandoned: the process must not run Allegro's
 * uninstall (al_uninstall_system, its exit handlers) again. */
int n_audio_stop_abandoned(void);

/* Replaces the uninstall the stop's thread runs after release (NULL: the
 * real one), so a test can stand in an uninstall that never returns. */
void n_audio_stop_set_uninstall(void (*uninstall)(void));

/* Ends the process with status at once, standard output and error flushed
 * first unless another thread holds them, and nothing else run (no exit
 * handler, no sanitizer's end-of-process check): for a process whose stop
 * was abandoned. */
void n_audio_end_process(int status) __attribute__((noreturn));

#endif
