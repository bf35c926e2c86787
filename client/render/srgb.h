/* Linear-light drawing of the world: textures uploaded as sRGB, the world
 * pass under GL_FRAMEBUFFER_SRGB, design colours (sRGB values) decoded to
 * linear light. Every function is a no-op (or identity) while the
 * render_srgb setting is 0, so the setting may change at run time.
 * Main thread, inside the display's OpenGL context. */
#ifndef VASKORO_CLIENT_RENDER_SRGB_H
#define VASKORO_CLIENT_RENDER_SRGB_H

#include <allegro5/allegro.h>

/* 1 while render_srgb is on. */
int srgb_is_enabled(void);

/* Re-uploads the texture behind bmp as GL_SRGB8_ALPHA8 with the same bytes,
 * once: a texture already in that format is left alone. A sub-bitmap
 * shares its parent's texture, so a view promotes its parent, at the
 * texture's own size. No texture or no memory: logged, left as it was.
 * Installed as the sprite strip loaded hook. */
void srgb_promote_bitmap(ALLEGRO_BITMAP *bmp);

/* Turn sRGB framebuffer writes on / off around the world pass. */
void srgb_world_begin(void);
void srgb_world_end(void);

/* One sRGB-encoded channel (0..1) to linear light. */
float srgb_design_to_linear_f(float v);
/* The same on r, g and b, alpha kept. Installed as the iso engine's
 * primitive colour filter. */
ALLEGRO_COLOR srgb_design_to_linear_color(ALLEGRO_COLOR c);

#endif
