/* The one way the client shows a frame: the display flipped and counted, so
 * that whoever waits for a picture (a test grabbing the screen) waits for a
 * frame that was really presented rather than for a guess of the time one
 * takes. The main thread presents; any thread reads the count. */
#ifndef VASKORO_CLIENT_UI_FRAME_PRESENT_H
#define VASKORO_CLIENT_UI_FRAME_PRESENT_H

/* Flips the current display (nothing when there is none) and counts the
 * frame. Cannot fail. */
void client_present_frame(void);
/* Frames presented since the process started. Any thread. */
unsigned long client_frames_presented(void);

#endif
