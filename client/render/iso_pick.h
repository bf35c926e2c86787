/* Coordinates of the isometric view (tile, world pixel and screen) and the
 * hover picker: which tile, or which side face of a raised tile or segment,
 * lies under the pointer when tiles have heights and up to two stacked
 * segments. Tile (tx, ty) has its centre at world pixel
 * ((tx - ty) * hw + 2 * hw, (tx + ty) * hh + hh); one height unit raises a
 * point by hh; screen = (world + camera) * zoom. Pure apart from the
 * callbacks; main thread. Headless. */
#ifndef VASKORO_CLIENT_RENDER_ISO_PICK_H
#define VASKORO_CLIENT_RENDER_ISO_PICK_H

/* What the pointer is over. A wall hit is not a walkable target (valid 0). */
typedef struct PickResult {
    int valid;
    int tx, ty;
    int height;
    int hit_wall;
    int wall_face; /* 1 right face, 2 left face */
    int wall_owner_tx, wall_owner_ty;
    int occluded;
    int segment_index; /* -1: the ground under a raised segment */
} PickResult;

/* A tile's segments as the picker needs them (count 0..2). */
typedef struct PickSegmentInfo {
    int count;
    int bottom[2];
    int top[2];
} PickSegmentInfo;

/* A point of the world pixel plane. */
typedef struct IsoPoint {
    float x, y;
} IsoPoint;

/* Height of tile (tx, ty) (whole numbers passed as floats). */
typedef int (*pick_height_fn)(float tx, float ty, void *ctx);
/* Fills out with the tile's segments; non-zero when it did. */
typedef int (*pick_segments_fn)(float tx, float ty, void *ctx, PickSegmentInfo *out);

/* Fractional tile under a screen point on flat ground:
 * a = (sx/zoom - cam_x)/(2hw), b = (sy/zoom - cam_y)/(2hh); fx = a + b - 1,
 * fy = b - a + 1. A zero zoom or tile size leaves the outputs as they were. */
void iso_screen_to_tile_f(float sx, float sy, float cam_x, float cam_y, float zoom, float hw, float hh,
                          float *fx, float *fy);
/* The whole tile (floor of the fractional one). */
void iso_screen_to_tile(float sx, float sy, float cam_x, float cam_y, float zoom, float hw, float hh, int *tx,
                        int *ty);
/* Screen point of a tile's centre at height 0. */
void iso_tile_to_screen(int tx, int ty, float cam_x, float cam_y, float zoom, float hw, float hh, float *sx,
                        float *sy);
/* The same on fractional tiles. */
void iso_tile_to_screen_f(float fx, float fy, float cam_x, float cam_y, float zoom, float hw, float hh,
                          float *sx, float *sy);
/* Screen point of a world point (tile units, wz in height units) for
 * overlays whose camera offsets are already screen pixels. */
void iso_world_overlay_to_screen(float wx, float wy, float wz, float hw, float hh, float zoom, float cam_px,
                                 float cam_py, float *sx, float *sy);

/* World pixel of a world point with the current map's projection (33, 16.5
 * before one is set); each output may be NULL. */
void map_renderer_world_to_iso(float wx, float wy, float wz, float *iso_x, float *iso_y);
/* 1 and the map's half tile size once a projection is set; else 0 with
 * nothing written (callers keep their own defaults). Outputs may be NULL. */
int map_renderer_get_projection(float *hw, float *hh);

/* 1 when p lies inside the quad a-b-c-d or on its border, whichever way the
 * corners wind. */
int point_in_quad(IsoPoint p, IsoPoint a, IsoPoint b, IsoPoint c, IsoPoint d);
/* 1 and *face (1 right, 2 left) when world pixel (wx, wy) lies on a visible
 * side face of the segment [bottom, top] of tile (tmx, tmy); a ground
 * segment's faces reach down to the neighbours in front. Else 0. */
int test_segment_walls(float wx, float wy, int tmx, int tmy, int bottom, int top, float hw, float hh,
                       pick_height_fn height, void *ctx, int *face);
/* The tile or wall face under screen point (sx, sy): the front-most of the
 * side faces and raised tops within max_height + 2 tiles, else a gap between
 * segments, else the flat tile. Mode 1 takes the flat tile and only reports
 * whether something raised stands on or before it. A NULL height callback
 * reads 0 everywhere; segments may be NULL. A zero zoom or tile size gives
 * a result with valid 0. */
PickResult resolve_hovered_tile(float sx, float sy, float cam_x, float cam_y, float zoom, float hw, float hh,
                                int tile_w_px, int tile_h_px, int max_height, int mode, pick_height_fn height,
                                void *ctx, pick_segments_fn segments);

/* The main loop's callbacks over the chunk cache; ctx is not read. */
int pick_height_wrapper(float tx, float ty, void *ctx);
int pick_segments_wrapper(float tx, float ty, void *ctx, PickSegmentInfo *out);

#endif
