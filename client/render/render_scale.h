/* The integer render scale: a display of at least twice 1920 x 1080 draws
 * every screen at a whole multiple, so screens and windows always work in a
 * virtual size near 1920 x 1080 or below. Recomputed at start and on every
 * resize. Main thread only. */
#ifndef VASKORO_CLIENT_RENDER_SCALE_H
#define VASKORO_CLIENT_RENDER_SCALE_H

/* The virtual size one unit of scale stands for. */
#define RENDER_SCALE_BASE_W 1920
#define RENDER_SCALE_BASE_H 1080

/* The scale in force, at least 1; mouse events are divided by it. */
extern int g_render_scale;

typedef struct {
    int scale;     /* max(1, min(w div 1920, h div 1080)) */
    int virtual_w; /* real width div scale */
    int virtual_h; /* real height div scale */
} RenderScale;

/* The scale and virtual size of a real display size. Cannot fail; the
 * scale is never below 1, whatever the size. */
RenderScale render_scale_for(int real_w, int real_h);

/* render_scale_for, also stored in g_render_scale. */
RenderScale render_scale_update(int real_w, int real_h);

#endif
