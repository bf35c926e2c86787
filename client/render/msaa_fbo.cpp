/* Multisampled world framebuffer (see msaa_fbo.h). */
#include "render/msaa_fbo.h"

#include <allegro5/allegro_opengl.h>

#include "vaskoro/n_log.h"

namespace {

// Allocates a multisampled colour target, lends it to the world pass in place of Allegro's own
// framebuffer, and blits it down to a bitmap at the end. These values form one record: the size,
// sample count and sRGB flag describe the live g_fbo and decide whether it can be reused. The
// order within a pass is ensure, bind, a rebind after each Allegro retarget, then resolve.
GLuint g_fbo = 0;
GLuint g_color_rb = 0;
int g_w = 0, g_h = 0, g_samples = 0, g_srgb = 0;
int g_max_samples = -1; /* -1: not queried yet */
int g_bound = 0;
long g_lost_frames = 0;

} // namespace

// Zeroing the names makes a repeated call harmless, and clearing g_bound stops a later rebind from
// assuming the pass still holds the target.
void msaa_fbo_destroy(void) {
    if (g_fbo)
        glDeleteFramebuffers(1, &g_fbo);
    if (g_color_rb)
        glDeleteRenderbuffers(1, &g_color_rb);
    g_fbo = g_color_rb = 0;
    g_w = g_h = g_samples = g_srgb = 0;
    g_bound = 0;
}

int msaa_fbo_max_samples(void) { return g_max_samples < 0 ? 0 : g_max_samples; }

int msaa_fbo_is_active(void) { return g_fbo != 0 && g_samples > 1; }

int msaa_fbo_ensure(int w, int h, int samples, int srgb) {
    if (g_max_samples < 0) {
        GLint max = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &max);
        g_max_samples = max < 0 ? 0 : max;
        n_log(LOG_INFO, "msaa_fbo: GL_MAX_SAMPLES = %d", g_max_samples);
    }
    if (w < 1 || h < 1 || samples <= 1) {
        msaa_fbo_destroy();
        return 0;
    }
    // A reported maximum of 0 skips the clamp and leaves the verdict to the completeness check.
    // The clamp comes before the reuse test: with a maximum of 4, repeated requests for 8 match
    // the stored 4 and create nothing.
    if (g_max_samples > 0 && g_max_samples < samples) {
        n_log(LOG_WARNING, "msaa_fbo: requested %d samples > GL_MAX_SAMPLES (%d); clamping", samples,
              g_max_samples);
        samples = g_max_samples;
    }
    srgb = srgb ? 1 : 0;
    if (g_fbo && g_w == w && g_h == h && g_samples == samples && g_srgb == srgb)
        return 1;
    msaa_fbo_destroy();
    /* Allegro tracks its own framebuffer binding: put back what it had. */
    GLint prev_fb = 0, prev_rb = 0;
    // Read after the destroy, because deleting a bound framebuffer resets the binding to 0;
    // reading earlier could restore a deleted name.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prev_fb);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &prev_rb);
    glGenRenderbuffers(1, &g_color_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, g_color_rb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, w, h);
    glGenFramebuffers(1, &g_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g_color_rb);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)prev_fb);
    glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)prev_rb);
    // The globals already hold both new names here, so destroy can free them, while the size and
    // format are recorded only on success.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        n_log(LOG_ERR,
              "msaa_fbo: FBO incomplete (status=0x%04X) at %dx%d samples=%d srgb=%d — disabling world-buffer MSAA",
              (unsigned)status, w, h, samples, srgb);
        msaa_fbo_destroy();
        return 0;
    }
    g_w = w;
    g_h = h;
    g_samples = samples;
    g_srgb = srgb;
    n_log(LOG_INFO, "msaa_fbo: created %dx%d samples=%d srgb=%d (fbo=%u rb=%u)", w, h, samples, srgb, g_fbo,
          g_color_rb);
    return 1;
}

void msaa_fbo_bind(void) {
    if (!msaa_fbo_is_active())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
    g_bound = 1;
}

void msaa_fbo_rebind_if_bound(void) {
    if (g_bound && msaa_fbo_is_active())
        glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
}

void msaa_fbo_resolve_to(ALLEGRO_BITMAP *target) {
    // Cleared before any early return, so the pass ends even when nothing is resolved.
    const int was_bound = g_bound;
    g_bound = 0;
    if (!g_fbo || g_samples <= 1 || !target)
        return;
    if (was_bound) {
        GLint current = 0;
        // Must be read before al_set_target_bitmap below, which replaces the binding being
        // checked.
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &current);
        if ((GLuint)current != g_fbo) {
            g_lost_frames++;
            if (g_lost_frames <= 5 || g_lost_frames % 600 == 0)
                n_log(LOG_WARNING,
                      "msaa_fbo: draw binding lost mid-frame (fbo=%d, expected %u) — a retarget inside the world "
                      "block skipped msaa_fbo_rebind_if_bound; %ld frame(s) so far",
                      (int)current, g_fbo, g_lost_frames);
        }
    }
    al_set_target_bitmap(target);
    const GLuint target_fbo = al_get_opengl_fbo(target);
    if (!target_fbo) {
        n_log(LOG_WARNING, "msaa_fbo: al_get_opengl_fbo returned 0 for target; MSAA resolve skipped");
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_fbo);
    // A multisample resolve cannot scale, so both rectangles are the same size.
    glBlitFramebuffer(0, 0, g_w, g_h, 0, 0, g_w, g_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
    al_set_target_bitmap(target);
}
