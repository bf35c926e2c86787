/* Vaskoro iso drawing: paints an ISO_MAP onto the current Allegro target in
 * three passes (ground; floating segments with objects interleaved by depth;
 * occluded objects ghosted and clipped), with the walls, borders and warped
 * tiles that give raised cells their solid look, the terrain transition masks
 * and tiles, and the two hooks the client installs (colour filter, line
 * jitter). Drawing thread only: one iso_map_draw at a time. */
#ifndef VASKORO_N_ISO_DRAW_H
#define VASKORO_N_ISO_DRAW_H

#include <allegro5/allegro.h>

#include "vaskoro/n_iso_engine.h"

/* Masks per terrain: 16 edge masks (index = edge bits) then 16 corner masks
 * (index 16 + corner bits); 0 and 16 are blank. */
#define ISO_NUM_TRANSITION_MASKS 32
#define ISO_CORNER_MASK_BASE 16

/* ---- Hooks: one each, process-wide, none by default ---- */

/* Maps every computed tile tint and wall colour to the colour drawn (the
 * client's sRGB conversion). Fixed highlight, grid and outline colours do
 * not pass through it. */
typedef ALLEGRO_COLOR (*IsoPrimitiveColorFilter)(ALLEGRO_COLOR c);
/* Writes the frame's sub-pixel line offset, subtracted from both end points
 * of every wall edge and height-border line. */
typedef void (*IsoLineJitterCompensationFn)(float *dx, float *dy);

/* Installs the filter; NULL removes it. */
void iso_set_primitive_color_filter(IsoPrimitiveColorFilter fn);
/* fn(c), or c when no filter is installed. Cannot fail. */
ALLEGRO_COLOR iso_apply_primitive_color_filter(ALLEGRO_COLOR c);
/* Installs the jitter hook; NULL removes it. */
void iso_set_line_jitter_compensation(IsoLineJitterCompensationFn fn);
/* The hook's offset, or 0, 0 without one. NULL pointers are ignored. */
void iso_apply_line_jitter_compensation(float *dx, float *dy);

/* ---- Objects drawn among the cells ---- */

/* Draws one object with its foot point at (screen_x, screen_y), scaled by
 * zoom and multiplied by alpha; must leave the target bitmap unchanged. */
typedef void (*N_ISO_OBJECT_DRAW_FN)(float screen_x, float screen_y, float zoom, float alpha,
                                     void *user_data);

typedef struct N_ISO_OBJECT {
    float fx, fy, fz;          /* map cells and height units */
    float occluded_alpha;      /* alpha of the ghosted redraw; <= 0 never redrawn */
    float sprite_h;            /* height units (times tile_lift and zoom) */
    float sprite_half_w;       /* unzoomed pixels */
    int is_occluded;           /* output: 1 when something hides it */
    float occlude_clip_y;      /* output: screen y of the highest occluding top, 1e9 none */
    N_ISO_OBJECT_DRAW_FN draw; /* NULL = nothing drawn */
    void *user_data;
} N_ISO_OBJECT;

/* Microseconds spent in each part of iso_map_draw, summed over every call
 * and never reset here (the client's profiler reads them). */
extern double n_iso_setup_us, n_iso_pass1_us, n_iso_pass2_us, n_iso_pass3_us;

/* Draws the map at camera offset (cam_px, cam_py) and zoom, culling against
 * screen_w x screen_h, with the objects interleaved by depth and ghosted
 * where taller cells hide them. tile_bitmaps holds one bitmap per terrain
 * (required); transition_tiles[terrain][mask] (num_masks per terrain),
 * overlay_bitmaps and objects may be NULL. player_mode picks the hover
 * colours. Missing bitmaps are skipped. A NULL map or tile_bitmaps is logged
 * and draws nothing; a failed scratch allocation logs and returns. Leaves
 * the blender as its last draw set it; the clipping rectangle as found. */
void iso_map_draw(ISO_MAP *map, ALLEGRO_BITMAP **tile_bitmaps, ALLEGRO_BITMAP ***transition_tiles,
                  int num_masks, ALLEGRO_BITMAP **overlay_bitmaps, int num_overlay_tiles,
                  float cam_px, float cam_py, float zoom, int screen_w, int screen_h,
                  int player_mode, N_ISO_OBJECT *objects, int num_objects);

/* ---- Transition masks and tiles ---- */

/* Creates the 32 tile_w x tile_h greyscale masks (premultiplied white with
 * the mask value as alpha) with the current new-bitmap flags; a mask that
 * cannot be created is logged and left NULL. Target and blender are as
 * before afterwards. The caller frees the bitmaps. */
void iso_generate_transition_masks(ALLEGRO_BITMAP **masks, int tile_w, int tile_h);
/* Fills tiles[t][m] (caller-allocated, 32 per terrain) with each terrain's
 * tile multiplied by mask m. Entries 0 and 16, terrains whose bitmap is
 * missing and masks that are missing stay NULL. Target and blender are as
 * before afterwards. The caller frees the bitmaps. */
void iso_generate_transition_tiles(ALLEGRO_BITMAP ***tiles, ALLEGRO_BITMAP **masks,
                                   ALLEGRO_BITMAP **tile_bitmaps, int num_terrains, int tile_w,
                                   int tile_h);
/* Makes every pixel of bmp outside the inscribed tile_w x tile_h diamond
 * fully transparent; a failed lock changes nothing. */
void iso_mask_tile_to_diamond(ALLEGRO_BITMAP *bmp, int tile_w, int tile_h);

/* ---- Walls, borders and warped tiles (used by the passes) ---- */

/* The SE and SW wall faces of a span below the projected E, S and W
 * corners, lift pixels per height unit, shaded by height_brightness; wall
 * colours by wall terrain (override >= 0, else the cell's). */
void _draw_segment_sides(const ISO_MAP *map, float east_x, float east_y, float south_x,
                         float south_y, float west_x, float west_y, int mx, int my, int seg_bottom,
                         int seg_top, float lift, float height_brightness,
                         int wall_terrain_override);
/* Outlines of the visible top edges, the corner drops and, when shown, the
 * underside's front edges; vx, vy hold the N, E, S, W corners. */
void _draw_height_borders(const ISO_MAP *map, int mx, int my, int seg_idx, int seg_bottom,
                          int seg_top, int has_underside_face, const float *vx, const float *vy,
                          float lift);
/* bmp (or a sub-bitmap's region of its parent) warped onto the four corners
 * N, E, S, W, tinted. */
void _draw_tile_warped(ALLEGRO_BITMAP *bmp, const float *vx, const float *vy, int tile_w,
                       int tile_h, ALLEGRO_COLOR tint);

/* Test seam: called for every entry a pass draws (pass 1 or 2, cell and
 * segment index). NULL (the default) calls nothing. */
typedef void (*IsoEntryDrawSeam)(int pass, int mx, int my, int seg_idx, void *user_data);
void _iso_set_entry_draw_seam(IsoEntryDrawSeam fn, void *user_data);

#endif
