/* The pale patch of light a creature or an item on the ground stands in at
 * night. The night's ground is dark, and so are a wolf's coat and most
 * items' pictures: without it they were a few dark pixels on dark ground.
 * The patch grows as the ambient light falls and is gone by day. Main
 * thread (drawing). */
#ifndef VASKORO_CLIENT_ENTITY_NIGHT_GLOW_H
#define VASKORO_CLIENT_ENTITY_NIGHT_GLOW_H

/* Ambient luma (Rec. 709, 0..1) at and above which there is no patch, and
 * at and below which it is whole. */
#define NIGHT_GLOW_DAY_LUMA 0.5f
#define NIGHT_GLOW_NIGHT_LUMA 0.2f

/* How strong the patch is under ambient light (each channel 0..1): 0 by
 * day, 1 at night, linear between the two lumas above. Cannot fail. */
float night_glow_strength(const float ambient[3]);

/* The same for the ambient light the lighting module gives now. */
float night_glow_now(void);

/* Draws the patch centred on (cx, cy), radii rx x ry, at strength times
 * alpha (nothing at 0), soft at its rim, under the premultiplied blender
 * (which it leaves set). */
void night_glow_draw(float cx, float cy, float rx, float ry, float strength, float alpha);

#endif
