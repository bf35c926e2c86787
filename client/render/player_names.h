/* The names of the other players, written over their heads after the
 * world is drawn (under every window), so that a player is known by name
 * without a click. Main thread only. */
#ifndef VASKORO_CLIENT_RENDER_PLAYER_NAMES_H
#define VASKORO_CLIENT_RENDER_PLAYER_NAMES_H

#include <allegro5/allegro_font.h>

/* The name's colour; its bottom 2 px over the figure's top as drawn this
 * frame, or, before a figure was drawn, over the anchor (where the feet
 * stand) by a player figure's height, centred on it (zoom 1). */
#define PLAYER_NAME_R 215
#define PLAYER_NAME_G 235
#define PLAYER_NAME_B 255
#define PLAYER_NAME_ABOVE 48.0f
#define PLAYER_NAME_LEFT 0.0f

struct ScreenRect;

/* Writes each other player's name (resolve_entity_display_name) centred
 * over its head, through this frame's camera (the world pass's snapped
 * offset, zoom and projection), on a shadow: every active player entity
 * but local_id, that is alive, that the local player may see (a ghost's
 * name is faint, a hidden one has none) and that is not speaking (its
 * bubble takes the place), and whose name would not lie on an open HUD
 * strip (screen_layout_strips: the strips are see-through, and a name
 * under the player frame read as part of its bars) nor on one of the
 * kept_n rectangles (the local player's own figure, the chat's log: what
 * the player reads there first). Where each name lies
 * on the screen, shadow included, goes to tags[0 .. tags_max) (NULL: nowhere), for the texts
 * drawn after them to keep clear of. Nothing without a font. Returns how
 * many names were written; *tag_count (may be NULL) how many were kept. */
int player_names_draw(ALLEGRO_FONT *font, int local_id, float zoom, struct ScreenRect *tags = nullptr,
                      int tags_max = 0, int *tag_count = nullptr, const struct ScreenRect *kept = nullptr,
                      int kept_n = 0);

#endif
