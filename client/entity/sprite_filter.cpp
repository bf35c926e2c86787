/* The sprite filter switch: walks every cached sprite strip and atlas page
 * and sets its texture's magnification filter. */
#include "entity/sprite_filter.h"

#include "entity/entity_sprite_cache.h"
#include "render/sprite_atlas.h"
#include "render/taa.h"
#include "vaskoro/n_log.h"

namespace {

SpriteFilterPassFn g_map_pass = nullptr;

void set_strip_filter(ALLEGRO_BITMAP *strip, void *ctx) { taa_bitmap_set_mag_linear(strip, *static_cast<int *>(ctx)); }

} // namespace

void client_sprite_filter_update(int linear) {
    linear = linear ? 1 : 0;
    sprite_atlas_set_mag_linear(linear);
    sprite_caches_for_each_strip(set_strip_filter, &linear);
}

void taa_set_map_sprite_filter_pass(SpriteFilterPassFn fn) { g_map_pass = fn; }

void taa_apply_filter_to_all_sprites(int linear) {
    client_sprite_filter_update(linear);
    if (g_map_pass) g_map_pass(linear ? 1 : 0);
    n_log(LOG_INFO, "taa: applied MAG=%s to all loaded sprite caches (live toggle)", linear ? "LINEAR" : "NEAREST");
}
