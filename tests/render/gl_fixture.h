/* A GL display for the render tests: a private Xvfb, Allegro with an
 * OpenGL display, the client settings at their defaults, and helpers to
 * read a video bitmap's bytes. */
#ifndef VASKORO_TEST_RENDER_GL_FIXTURE_H
#define VASKORO_TEST_RENDER_GL_FIXTURE_H

/* The GL 3 entry points come with Allegro's unstable API; first, before
 * any Allegro header. */
#ifndef ALLEGRO_UNSTABLE
#define ALLEGRO_UNSTABLE
#endif

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <vector>

#include "core/client_config.h"
#include "gl_leak_rules.h"
#include "xvfb.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

/* Mesa keeps allocations for the life of the process, some from modules it
 * unloads again (no suppression can name them): the leak check is off while
 * the display lives; the memory paths of our own code are checked by the
 * headless tests. */
struct GlDisplay {
    XvfbServer x{"640x480x24"};
    ALLEGRO_DISPLAY *display = nullptr;
    explicit GlDisplay(int w = 64, int h = 64) {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        client_config_init_defaults(&g_client_config);
        g_client_config.render_srgb = 0;
        g_client_config.render_taa = 0;
        g_client_config.render_msaa_samples = 0;
        g_client_config.render_supersample = 1;
        if (!x.ok() || !al_init() || !al_init_primitives_addon() || !al_init_image_addon())
            return;
        al_set_new_display_flags(ALLEGRO_OPENGL);
        display = al_create_display(w, h);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    }
    ~GlDisplay() {
        if (display)
            al_destroy_display(display);
        /* Nothing may talk to the X server once it is stopped. */
        end_allegro_system();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    bool ok() const { return display != nullptr; }
};

/* The bitmap's RGBA bytes, row by row from the top, as stored. */
inline std::vector<unsigned char> bitmap_bytes(ALLEGRO_BITMAP *b) {
    const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
    std::vector<unsigned char> out((size_t)w * h * 4);
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lr)
        return {};
    for (int y = 0; y < h; y++)
        memcpy(&out[(size_t)y * w * 4], (const char *)lr->data + (ptrdiff_t)y * lr->pitch, (size_t)w * 4);
    al_unlock_bitmap(b);
    return out;
}

/* Level 0 of a GL texture: internal format, size and bytes. */
struct TexInfo {
    GLint format = 0, w = 0, h = 0;
    std::vector<unsigned char> bytes;
};
inline TexInfo texture_info(GLuint tex, bool with_bytes = true) {
    TexInfo t;
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &t.format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.h);
    if (with_bytes) {
        t.bytes.resize((size_t)t.w * t.h * 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.bytes.data());
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)prev);
    return t;
}

/* A w x h bitmap (current flags) filled with a pattern of distinct bytes. */
inline ALLEGRO_BITMAP *pattern_bitmap(int w, int h, int seed = 0) {
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    if (!b)
        return nullptr;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *p = (unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch + x * 4;
            p[0] = (unsigned char)(x * 3 + seed);
            p[1] = (unsigned char)(y * 7 + seed);
            p[2] = (unsigned char)(x + y + 40);
            p[3] = 255;
        }
    al_unlock_bitmap(b);
    return b;
}

#endif
