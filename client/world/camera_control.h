/* The in-world camera between frames: the zoom the keys and the wheel ask
 * for and the eased approach to it around the pointer, following the local
 * player, edge scrolling and the free-camera drag, and the clamp that keeps
 * the map's projected extent on screen (or centred when the map is smaller
 * than the view). Pure arithmetic over N_ISO_CAMERA; headless, main thread. */
#ifndef VASKORO_CLIENT_WORLD_CAMERA_CONTROL_H
#define VASKORO_CLIENT_WORLD_CAMERA_CONTROL_H

#include "map_meta.h"
#include "vaskoro/n_iso_engine.h"

#define CAMERA_ZOOM_MIN 0.25f
#define CAMERA_ZOOM_MAX 4.0f
/* Target zoom change of one zoom key press, and of one wheel step. */
#define CAMERA_ZOOM_KEY_STEP 0.2f
#define CAMERA_ZOOM_WHEEL_STEP 0.1f
/* Fraction of the remaining distance covered per second (times frame_dt,
 * at most all of it) by the zoom and the follow. */
#define CAMERA_EASE_RATE 8.0f
/* A zoom this close to its target is set to it. */
#define CAMERA_ZOOM_EPSILON 0.001f
/* Edge scrolling: band width in virtual pixels, speed in pixels per second. */
#define CAMERA_EDGE_BAND 20.0f
#define CAMERA_EDGE_SPEED 400.0f
/* Projection used before a map has given one. */
#define CAMERA_DEFAULT_HALF_W 33.0f
#define CAMERA_DEFAULT_HALF_H 16.5f

/* What the loop keeps about the camera besides N_ISO_CAMERA itself. */
typedef struct WorldCamera {
    float target_zoom; /* 0.25..4 */
    int follow;        /* the camera follows the local player */
    int drag_active;   /* middle-button free-camera drag */
    float drag_start_mx, drag_start_my;
    float drag_start_cx, drag_start_cy;
} WorldCamera;

/* Target zoom 1, follow on, no drag. NULL is ignored. */
void world_camera_init(WorldCamera *wc);

/* target + delta within 0.25..4. Cannot fail. */
float camera_target_zoom_step(float target, float delta);

/* One frame of zoom easing: a zoom more than 0.001 from target moves
 * min(1, 8 frame_dt) of the way, within 0.25..4, and the offset shifts so
 * the world point under (mouse_x, mouse_y) (virtual pixels) stays there;
 * otherwise the zoom becomes target. NULL cam is ignored. */
void camera_zoom_step(N_ISO_CAMERA *cam, float target, float frame_dt, float mouse_x, float mouse_y);

/* One frame of following: the offset covers min(1, 8 frame_dt) of the way
 * to centring iso point (iso_x, iso_y) on a screen_w x screen_h view. */
void camera_follow_step(N_ISO_CAMERA *cam, float iso_x, float iso_y, float screen_w, float screen_h,
                        float frame_dt);

/* Edge scrolling of one frame for a pointer at (mx, my): 1 when the camera
 * moved (the caller then turns follow off), else 0. */
int camera_edge_scroll(N_ISO_CAMERA *cam, float mx, float my, float screen_w, float screen_h, float frame_dt);

/* The map's projected extent in world pixels for half tile hw x hh. */
typedef struct CameraExtent {
    float left, right, top, bottom;
} CameraExtent;
/* Extent of meta's chunk grid (an empty grid counts as one tile). */
CameraExtent camera_map_extent(const MapMeta *meta, float hw, float hh);

/* Keeps the extent on a screen_w x screen_h view: the offset stays within
 * -(right - W/zoom) .. -left (and the same vertically); along an axis where
 * the map is smaller than the view, the offset centres it. NULL or a zero
 * zoom is ignored. */
void camera_clamp(N_ISO_CAMERA *cam, const CameraExtent *ext, float screen_w, float screen_h);

/* Starts a free-camera drag at pointer (mx, my) and turns follow off. */
void camera_drag_begin(WorldCamera *wc, const N_ISO_CAMERA *cam, float mx, float my);
/* During a drag the world moves with the pointer: offset = offset at start
 * + (pointer - pointer at start) / zoom. Nothing without a drag. */
void camera_drag_move(const WorldCamera *wc, N_ISO_CAMERA *cam, float mx, float my);

#endif
