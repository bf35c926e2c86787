/* The interface's typefaces, loaded with unfiltered glyph pages. The world
 * renderer leaves linear filtering in the new-bitmap flags for its sprites,
 * and a TrueType font takes the flags in force when it is loaded for every
 * glyph page it fills later: a filtered page blends the neighbouring glyph
 * into one drawn off the pixel grid, so the font is loaded without them. */
#include "app/interface_font.h"

#include <allegro5/allegro_ttf.h>

#include "app/client_app.h"
#include "asset_root.h"
#include "core/client_config.h"
#include "loc.h"
#include "vaskoro/n_log.h"

namespace {

/* al_load_ttf_font with the filtering bits taken out of the new-bitmap
 * flags for as long as the font is made. */
ALLEGRO_FONT *load_unfiltered(const char *path, int px) {
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(al_get_new_bitmap_flags() & ~(ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR | ALLEGRO_MIPMAP));
    ALLEGRO_FONT *f = al_load_ttf_font(path, px, 0);
    al_restore_state(&st);
    return f;
}

} // namespace

ALLEGRO_FONT *interface_font_load_at(int px) {
    const char *locale_font = loc_active_font();
    if (locale_font && locale_font[0]) {
        char path[1280];
        ALLEGRO_FONT *f = load_unfiltered(asset_root_package_path(locale_font, path, sizeof(path)), px);
        if (f) return f;
        n_log(LOG_WARNING, "locale font '%s' failed at %dpx, using default", locale_font, px);
    }
    char path[1280];
    asset_root_package_path(CLIENT_TITLE_FONT, path, sizeof(path));
    ALLEGRO_FONT *f = load_unfiltered(path, px);
    if (!f) n_log(LOG_ERR, "Failed to load %s at %dpx", path, px);
    return f;
}

ALLEGRO_FONT *interface_font_load(void) {
    ALLEGRO_FONT *f = interface_font_load_at(g_client_config.font_size);
    if (f) return f;
    n_log(LOG_ERR, "using the builtin font");
    return al_create_builtin_font();
}

ALLEGRO_FONT *interface_font_attach_symbols(ALLEGRO_FONT *font) {
    if (!font) return nullptr;
    ALLEGRO_FONT *sym = load_unfiltered(CLIENT_SYMBOL_FONT, g_client_config.font_size);
    if (!sym) {
        n_log(LOG_INFO, "no symbol font at %s: symbols the interface font lacks show as boxes", CLIENT_SYMBOL_FONT);
        return nullptr;
    }
    al_set_fallback_font(font, sym);
    return sym;
}
