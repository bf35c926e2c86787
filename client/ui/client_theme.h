/* The client's two named colour themes for every window and widget:
 * "parchment" (warm browns and creams, the default) and "classic" (the
 * toolkit's own). Each screen applies the configured name when it builds its
 * GUI context, and the Interface dialog again when the player picks one.
 * Runs on the GUI thread; no state of its own. */
#ifndef VASKORO_CLIENT_UI_CLIENT_THEME_H
#define VASKORO_CLIENT_UI_CLIENT_THEME_H

#include "vaskoro/n_gui.h"

/* Number of themes (2). Their order is the Interface dialog's list order. */
int client_theme_count(void);

/* The name of theme `index` ("parchment" 0, "classic" 1), or NULL out of
 * range. */
const char *client_theme_name(int index);

/* The list index a configured name shows as: 1 for "classic", 0 for
 * everything else (NULL, "", "parchment", an unknown name), since an unknown
 * name is applied as parchment. */
int client_theme_index_of(const char *name);

/* Restyles gui at once: makes the named theme (parchment unless the name is
 * exactly "classic"), its window body and title bar fully opaque so the
 * window in front hides what lies under it, the default for new windows and widgets, and
 * puts it on every existing one in place of the theme they wore: a colour
 * or size a window module set for itself stays. The HUD windows that must
 * stay see-through ("HUD Player", "Hotbar", "Minimap"...) get a fully
 * transparent background back. Logs INFO "theme: applied '<name>'". Does
 * nothing for a NULL gui. */
void client_theme_apply(N_GUI_CTX *gui, const char *name);

#endif
