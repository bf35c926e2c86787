/* sRGB texture promotion and colour decoding (see srgb.h). */
#include "render/srgb.h"

#include <allegro5/allegro_opengl.h>

#include <cmath>
#include <cstdlib>

#include "core/client_config.h"
#include "vaskoro/n_log.h"

// Decoding is shared between GL and the CPU: GL decodes promoted textures as they are sampled,
// while colours and tints given in code go through srgb_design_to_linear_f, so both meet in linear
// light. Between srgb_world_begin and srgb_world_end, GL encodes the blended result again as it
// writes to an sRGB framebuffer. The setting is read at call time, but a texture promoted earlier
// stays promoted after it is switched off.
int srgb_is_enabled(void) { return g_client_config.render_srgb != 0; }

void srgb_promote_bitmap(ALLEGRO_BITMAP *bmp) {
    if (!srgb_is_enabled() || !bmp)
        return;
    /* A view has no texture of its own: promoting "its" texture at its own
     * size would read a whole page into a view-sized buffer. */
    ALLEGRO_BITMAP *owner = bmp;
    while (al_get_parent_bitmap(owner))
        owner = al_get_parent_bitmap(owner);
    if (al_get_bitmap_flags(owner) & ALLEGRO_MEMORY_BITMAP)
        return;
    const GLuint tex = al_get_opengl_texture(owner);
    if (!tex)
        return;
    // The old binding is put back at the end, so code that relies on the texture it bound last
    // still finds it.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, tex);
    GLint format = 0, tw = 0, th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    if (format != GL_SRGB8_ALPHA8 && tw >= 1 && th >= 1) {
        const size_t bytes = (size_t)tw * (size_t)th * 4;
        unsigned char *buf = static_cast<unsigned char *>(malloc(bytes));
        if (!buf) {
            n_log(LOG_WARNING, "srgb: malloc %zu bytes failed for %dx%d texture; skipping", bytes, tw, th);
        } else {
            GLint pack = 4, unpack = 4;
            glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
            // Rows of 4-byte pixels are multiples of 4, so this alignment adds no padding and tw *
            // th * 4 bytes hold the texture exactly.
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, buf);
            // The bytes go back unconverted; the new internal format only makes GL decode them on
            // sampling.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, buf);
            glPixelStorei(GL_PACK_ALIGNMENT, pack);
            glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
            free(buf);
        }
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
}

void srgb_world_begin(void) {
    if (srgb_is_enabled())
        glEnable(GL_FRAMEBUFFER_SRGB);
}

void srgb_world_end(void) {
    /* Always off: the setting may have been switched off during the pass. */
    glDisable(GL_FRAMEBUFFER_SRGB);
}

float srgb_design_to_linear_f(float v) {
    if (!srgb_is_enabled())
        return v;
    if (v <= 0.04045f)
        return v / 12.92f;
    // With the setting on, 0.5 becomes (0.555 / 1.055) ^ 2.4, about 0.214.
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

ALLEGRO_COLOR srgb_design_to_linear_color(ALLEGRO_COLOR c) {
    if (!srgb_is_enabled())
        return c;
    c.r = srgb_design_to_linear_f(c.r);
    c.g = srgb_design_to_linear_f(c.g);
    c.b = srgb_design_to_linear_f(c.b);
    return c;
}
