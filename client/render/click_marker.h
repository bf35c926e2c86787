/* The click-to-move marker: two pulsing triangles on the tile the player
 * clicked, anchored to that world point and drawn through each frame's
 * camera, so it stays on its tile while the camera follows the walk. Main
 * thread only. */
#ifndef VASKORO_CLIENT_RENDER_CLICK_MARKER_H
#define VASKORO_CLIENT_RENDER_CLICK_MARKER_H

/* The triangles' half size at zoom 1 (px), and the pulse's speed (rad/s). */
#define CLICK_MARKER_HALF 6.0f
#define CLICK_MARKER_PULSE 4.0f

/* Draws the marker at world point (wx, wy, wz) with the world pass's
 * snapped camera offset, the projection and zoom, pulsing with age (s
 * since it was set); the screen point it went to is kept for
 * click_marker_last. Two draw calls. */
void click_marker_draw(float wx, float wy, float wz, float zoom, double age);
/* Where the last click_marker_draw put the marker: 1 and the point (NULL
 * outputs skipped), 0 when none was drawn since click_marker_forget. */
int click_marker_last(float *sx, float *sy);
/* Forgets the last point (the marker went off). */
void click_marker_forget(void);

#endif
