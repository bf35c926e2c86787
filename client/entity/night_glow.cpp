/* The night's patch of light: three nested ellipses of a pale warm colour,
 * the inner ones adding to the outer, so the patch fades at its rim. */
#include "entity/night_glow.h"

#include <algorithm>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include "lighting.h"
#include "render/srgb.h"

namespace {

/* The patch's colour (sRGB design) and the alpha of each of its rings. */
constexpr float kGlowRgb[3] = {1.0f, 0.94f, 0.8f};
constexpr float kRingAlpha = 0.2f;
constexpr float kRingScale[3] = {1.0f, 0.75f, 0.5f};

} // namespace

float night_glow_strength(const float ambient[3]) {
    const float luma = 0.2126f * ambient[0] + 0.7152f * ambient[1] + 0.0722f * ambient[2];
    const float s = (NIGHT_GLOW_DAY_LUMA - luma) / (NIGHT_GLOW_DAY_LUMA - NIGHT_GLOW_NIGHT_LUMA);
    return std::clamp(s, 0.0f, 1.0f);
}

float night_glow_now(void) {
    float amb[3] = {1.0f, 1.0f, 1.0f};
    lighting_get_ambient(&amb[0], &amb[1], &amb[2]);
    return night_glow_strength(amb);
}

void night_glow_draw(float cx, float cy, float rx, float ry, float strength, float alpha) {
    const float a = kRingAlpha * std::clamp(strength, 0.0f, 1.0f) * std::clamp(alpha, 0.0f, 1.0f);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    if (!(a > 0.0f) || rx <= 0.0f || ry <= 0.0f) return;
    const ALLEGRO_COLOR c = srgb_design_to_linear_color(al_map_rgba_f(kGlowRgb[0], kGlowRgb[1], kGlowRgb[2], 1.0f));
    const ALLEGRO_COLOR ring = al_map_rgba_f(c.r * a, c.g * a, c.b * a, a);
    for (const float k : kRingScale) al_draw_filled_ellipse(cx, cy, rx * k, ry * k, ring);
}
