/* Sprite pre-warm: loads every NPC, weapon, clothing (per player type) and
 * static-object sprite of the content tables before play, reporting its
 * progress to the loading screen, so that the first sight of an entity does
 * not stall a frame. Main thread only. */
#ifndef VASKORO_CLIENT_SPRITE_PREWARM_H
#define VASKORO_CLIENT_SPRITE_PREWARM_H

/* Progress: the stage text, items done so far, the total, the caller's
 * data. */
typedef void (*SpritePrewarmProgressFn)(const char *stage, int done, int total, void *userdata);

/* The static-object pass of the map renderer, run as the last stage. */
typedef void (*SpritePrewarmStaticFn)(void);

/* Installs (NULL removes) the static-object pass. Cannot fail. */
void sprite_prewarm_set_static_pass(SpritePrewarmStaticFn fn);

/* Loads all sprites through the sprite caches, reporting "Loading NPC
 * sprites", "Loading weapons", "Loading clothes", "Loading static objects"
 * and "Done", and the running count after every 16th item of a stage; cb
 * may be NULL (same loads, no reports). Failures are the caches' (logged
 * there); cannot fail itself. */
void sprite_prewarm_all_with_progress(SpritePrewarmProgressFn cb, void *userdata);
void sprite_prewarm_all(void);

#endif
