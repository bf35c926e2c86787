/* The sprite filter switch: linear magnification suits the sub-pixel camera
 * moves of temporal anti-aliasing, nearest keeps pixel art sharp. Switches
 * every sprite already loaded, so the setting takes effect live. Main
 * thread, inside the display's OpenGL context. */
#ifndef VASKORO_CLIENT_SPRITE_FILTER_H
#define VASKORO_CLIENT_SPRITE_FILTER_H

/* Linear (1) or nearest (0) magnification on every atlas page and on every
 * direction strip of the cached entity, weapon and clothing sets. Cannot
 * fail; memory bitmaps are left alone. */
void client_sprite_filter_update(int linear);

/* The map renderer's own pass over its static and map object strips. */
typedef void (*SpriteFilterPassFn)(int linear);
/* Installs (NULL removes) that pass. Cannot fail. */
void taa_set_map_sprite_filter_pass(SpriteFilterPassFn fn);

/* client_sprite_filter_update, then the map renderer's pass, then logs
 * "taa: applied MAG=LINEAR|NEAREST to all loaded sprite caches (live
 * toggle)". Cannot fail. */
void taa_apply_filter_to_all_sprites(int linear);

#endif
