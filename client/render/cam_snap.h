/* Camera snap: the world pass draws at a whole-pixel camera offset and the
 * blit puts the sub-pixel remainder back, so tiles never shimmer. A still
 * camera may be rounded (render_camera_snap) instead of floored. Main
 * thread. */
#ifndef VASKORO_CLIENT_RENDER_CAM_SNAP_H
#define VASKORO_CLIENT_RENDER_CAM_SNAP_H

/* Camera offset in screen pixels used by this frame's world pass (the TAA
 * jitter is added to it by taa_begin_frame). */
extern float g_cam_snap_x, g_cam_snap_y;

/* Sets g_cam_snap_x / _y from the camera at (cam_x, cam_y) and zoom. The
 * camera counts as stationary on the first frame and when both components
 * moved less than 0.5 px since the previous one; a stationary camera is
 * rounded when render_camera_snap is on, any other case floored. */
void cam_snap_begin_frame(float cam_x, float cam_y, float zoom);
/* Whether the last cam_snap_begin_frame found the camera stationary. */
int cam_snap_is_stationary(void);
/* Forgets the previous frame (the next one is a first frame again). */
void cam_snap_reset(void);

#endif
