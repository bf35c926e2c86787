/* The world buffer on a real GL display (Mesa under a private Xvfb):
 * multisampled framebuffer life cycle, the resolve, lost bindings, TAA
 * blending, sRGB promotion and the render-scale transform. */
#include "gl_fixture.h"

#include <set>

#include "log_capture.h"
#include "render/msaa_fbo.h"
#include "render/sprite_atlas.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "render/world_buffer.h"

namespace {

/* Samples of the bound world framebuffer's colour renderbuffer. */
int world_fbo_samples() {
    // Asks the GL itself and not the module: the bound framebuffer names its colour renderbuffer,
    // and that object tells its sample count. The result stays -1 when the query writes nothing.
    msaa_fbo_bind();
    GLint rb = 0, samples = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)rb);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    msaa_fbo_resolve_to(nullptr);
    al_set_target_backbuffer(al_get_current_display());
    return samples;
}

// rfind with position 0 matches at the start of a message, so each match adds 1. The capture keeps
// collecting, so callers clear the log when they want to count from zero.
size_t created(const LogCapture &log) {
    size_t n = 0;
    for (const std::string &m : log.messages())
        n += m.rfind("msaa_fbo: created", 0) == 0;
    return n;
}

/* Grey levels found in the world buffer's red channel. */
std::set<int> levels() {
    std::set<int> out;
    const std::vector<unsigned char> px = bitmap_bytes(g_world_buffer);
    for (size_t i = 0; i < px.size(); i += 4)
        out.insert(px[i]);
    return out;
}

// Reads the whole buffer back for one byte: in a buffer 16 wide, (8, 8) is byte (8 * 16 + 8) * 4 =
// 544.
int red_at(int x, int y) { return bitmap_bytes(g_world_buffer)[((size_t)y * g_world_buffer_w + x) * 4]; }

// The line's slope is 27/32, not 45 degrees, so its edges cut pixels at varying fractions. A
// failed ASSERT here leaves this helper, not the test that called it.
void diagonal_frame() {
    ASSERT_TRUE(world_pass_begin(0, 0, 1, 32, 32));
    al_draw_line(0, 0, 32, 27, al_map_rgb(255, 255, 255), 1.0f);
    world_pass_end();
}

} // namespace

TEST(WorldBufferGl, MsaaFramebufferLifeCycle) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    LogCapture log;
    EXPECT_EQ(msaa_fbo_max_samples(), 0);
    const int ok = msaa_fbo_ensure(32, 32, 2, 0);
    // Read after the first ensure, since the maximum is 0 until then.
    const int max = msaa_fbo_max_samples();
    printf("GL_MAX_SAMPLES = %d\n", max);
    ASSERT_GT(max, 1) << "the GL gives no multisampling";
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(log.has("msaa_fbo: GL_MAX_SAMPLES = " + std::to_string(max)));

    /* Twice the maximum: one warning, the maximum made. */
    log.clear();
    // With a maximum of 8 this asks for 16, logs one warning and gets 8 samples.
    EXPECT_EQ(msaa_fbo_ensure(32, 32, 2 * max, 0), 1);
    EXPECT_EQ(log.count("msaa_fbo: requested " + std::to_string(2 * max) + " samples > GL_MAX_SAMPLES (" +
                        std::to_string(max) + "); clamping"),
              1u);
    EXPECT_EQ(world_fbo_samples(), max);

    /* Unchanged: nothing made; each of size, samples, sRGB re-makes. */
    log.clear();
    // Asks for the clamped count itself: the framebuffer made by the oversized request must count
    // as one of max samples, or this call would make another.
    EXPECT_EQ(msaa_fbo_ensure(32, 32, max, 0), 1);
    EXPECT_EQ(created(log), 0u);
    EXPECT_EQ(msaa_fbo_ensure(48, 32, max, 0), 1);
    EXPECT_EQ(msaa_fbo_ensure(48, 32, 2, 0), 1);
    EXPECT_EQ(msaa_fbo_ensure(48, 32, 2, 1), 1);
    EXPECT_EQ(msaa_fbo_ensure(48, 32, 2, 1), 1);
    // Width 32 to 48, samples max to 2 and sRGB 0 to 1 make one each; the repeated fourth call
    // adds none.
    EXPECT_EQ(created(log), 3u);
    EXPECT_TRUE(log.contains("msaa_fbo: created 48x32 samples=2 srgb=1"));

    /* One sample or no width: nothing left. */
    EXPECT_EQ(msaa_fbo_ensure(48, 32, 1, 0), 0);
    EXPECT_EQ(msaa_fbo_is_active(), 0);
    // Made again so that the zero width below has a framebuffer to drop.
    EXPECT_EQ(msaa_fbo_ensure(32, 32, 2, 0), 1);
    EXPECT_EQ(msaa_fbo_ensure(0, 32, 2, 0), 0);
    EXPECT_EQ(msaa_fbo_is_active(), 0);

    /* The world pass: supersample 5 acts as 4; frames with nothing
     * changed make nothing; invalidation makes everything again. */
    g_client_config.render_supersample = 5;
    g_client_config.render_msaa_samples = 2;
    g_client_config.render_taa = 1;
    log.clear();
    for (int i = 0; i < 3; i++) {
        // The camera moves from 0 to 2 over the three frames, which must not count as a change
        // that re-makes the buffers.
        ASSERT_TRUE(world_pass_begin((float)i, 0, 1, 16, 8));
        world_pass_end();
    }
    // 16 * 4 = 64 and 8 * 4 = 32.
    EXPECT_EQ(g_world_buffer_w, 64);
    EXPECT_EQ(g_world_buffer_h, 32);
    EXPECT_EQ(created(log), 1u);
    ALLEGRO_BITMAP *before = g_world_buffer;
    world_buffer_invalidate();
    EXPECT_EQ(g_world_buffer, nullptr);
    EXPECT_EQ(g_world_buffer_w, 0);
    // -1 is neither a sample count nor an on/off value, so no buffer can't be mistaken for one
    // made with 0 samples or with sRGB off.
    EXPECT_EQ(g_world_buffer_msaa, -1);
    EXPECT_EQ(g_world_buffer_srgb, -1);
    EXPECT_EQ(msaa_fbo_is_active(), 0);
    ASSERT_TRUE(world_pass_begin(0, 0, 1, 16, 8));
    world_pass_end();
    // The log is not cleared after the first three frames, so the count runs on: 1, then 2 here,
    // then 3 after the sample change.
    EXPECT_EQ(created(log), 2u);
    EXPECT_NE(g_world_buffer, nullptr);
    (void)before;
    /* A changed sample count is caught by the frame itself. */
    g_client_config.render_msaa_samples = 4;
    ASSERT_TRUE(world_pass_begin(0, 0, 1, 16, 8));
    world_pass_end();
    EXPECT_EQ(g_world_buffer_msaa, 4);
    EXPECT_EQ(created(log), 3u);
    // The buffers are globals holding GL objects, so they are dropped while gl is still in scope.
    world_buffer_invalidate();
}

TEST(WorldBufferGl, ResolveShowsPartialCoverageOnlyWithMsaa) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    g_client_config.render_msaa_samples = 0;
    diagonal_frame();
    const std::set<int> plain = levels();
    // The control: without multisampling a pixel is covered or not, so grey found below comes from
    // the resolve.
    EXPECT_EQ(plain, (std::set<int>{0, 255}));
    g_client_config.render_msaa_samples = 4;
    diagonal_frame();
    ASSERT_TRUE(msaa_fbo_is_active());
    int partial = 0;
    // Counts distinct levels, not pixels. A pixel with two of its four samples white resolves to
    // about 128.
    for (int v : levels())
        partial += v > 0 && v < 255;
    EXPECT_GT(partial, 0);
    world_buffer_invalidate();
}

TEST(WorldBufferGl, LostBindingIsLoggedOnFramesOneToFiveAndSixHundred) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    g_client_config.render_msaa_samples = 2;
    sprite_atlas_init();
    sprite_atlas_set_page_side_for_tests(64);
    ALLEGRO_BITMAP *other = al_create_bitmap(8, 8);
    LogCapture log;
    /* A page made inside the pass rebinds: nothing lost. */
    ASSERT_TRUE(world_pass_begin(0, 0, 1, 16, 16));
    ALLEGRO_BITMAP *view = sprite_atlas_pack_strip(pattern_bitmap(8, 8));
    EXPECT_NE(view, nullptr);
    world_pass_end();
    EXPECT_FALSE(log.contains("draw binding lost"));
    std::vector<int> logged_at;
    for (int frame = 1; frame <= 601; frame++) {
        ASSERT_TRUE(world_pass_begin(0, 0, 1, 16, 16));
        // Going away and back leaves the right bitmap as target, but Allegro then binds that
        // bitmap's own framebuffer instead of the multisampled one. Comparing targets alone would
        // not show the loss.
        al_set_target_bitmap(other);
        al_set_target_bitmap(g_world_buffer);
        world_pass_end();
        // Messages pile up over the loop, so the number is matched with the text on both sides: ";
        // 1 frame(s)" is not found in "; 601 frame(s)".
        if (log.contains("; " + std::to_string(frame) + " frame(s) so far"))
            logged_at.push_back(frame);
    }
    // The pass before the loop lost nothing and is not counted, so the loop's first frame is
    // number 1. Frame 601 shows that logging does not go on after 600.
    EXPECT_EQ(logged_at, (std::vector<int>{1, 2, 3, 4, 5, 600}));
    EXPECT_TRUE(log.contains("a retarget inside the world block skipped msaa_fbo_rebind_if_bound"));
    al_destroy_bitmap(view);
    al_destroy_bitmap(other);
    sprite_atlas_shutdown();
    world_buffer_invalidate();
}

TEST(WorldBufferGl, TaaBlendsWithTheHistoryAtMostHalf) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    g_client_config.render_taa = 1;
    // Despite its name it fills the frame with whatever colour it is given, black included.
    auto white_frame = [](ALLEGRO_COLOR c) {
        ASSERT_TRUE(world_pass_begin(0, 0, 1, 16, 16));
        al_clear_to_color(c);
        world_pass_end();
    };
    g_client_config.render_taa_history_weight = 0.8f;
    white_frame(al_map_rgb(255, 255, 255));
    // The weight 0.8 acts as 0.5 and the history starts black: 0.5 * 255 = 127.5. Uncapped it
    // would be 0.2 * 255 = 51.
    EXPECT_NEAR(red_at(8, 8), 128, 1);
    white_frame(al_map_rgb(255, 255, 255));
    // Half of 255 plus half of the 127.5 before it is 191.25.
    EXPECT_NEAR(red_at(8, 8), 191, 1);
    /* Weight 0: the frame stays as drawn and becomes the history. */
    g_client_config.render_taa_history_weight = 0;
    white_frame(al_map_rgb(255, 255, 255));
    EXPECT_EQ(red_at(8, 8), 255);
    g_client_config.render_taa_history_weight = 0.5f;
    white_frame(al_map_rgb(0, 0, 0));
    // Half of black plus half of the 255 left by the unblended frame. Had that frame not become
    // the history, the old 191 would give about 96.
    EXPECT_NEAR(red_at(8, 8), 128, 1);
    /* TAA off: no blending at all. */
    g_client_config.render_taa = 0;
    white_frame(al_map_rgb(0, 0, 0));
    // Blending with the history of about 128 would have left about 64 here.
    EXPECT_EQ(red_at(8, 8), 0);
    world_buffer_invalidate();
}

TEST(WorldBufferGl, BlitPutsTheSubPixelRemainderBack) {
    GlDisplay gl(32, 32);
    ASSERT_TRUE(gl.ok());
    ALLEGRO_BITMAP *target = al_create_bitmap(32, 32);
    // A blue ground has no red, so red found later comes from the square.
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(0, 0, 255));
    /* Camera at 3.0: snapped to 3, no remainder; the world's 2 px lift is
     * taken back by the blit, so a square drawn at (10, 10) lands there. */
    ASSERT_TRUE(world_pass_begin(3, 0, 1, 32, 32));
    al_draw_filled_rectangle(10, 10, 14, 14, al_map_rgb(255, 0, 0));
    world_pass_end();
    // The pass must give back the target that was current when it began.
    EXPECT_EQ(al_get_target_bitmap(), target);
    const std::vector<unsigned char> px = bitmap_bytes(target);
    auto red = [&](int x, int y) { return (int)px[((size_t)y * 32 + x) * 4]; };
    EXPECT_EQ(red(11, 11), 255);
    // A lift of 2 px left in would put the square's top at row 8 and turn this pixel red; a shift
    // of 2 px down would take the red from (11, 11).
    EXPECT_EQ(red(11, 9), 0);
    EXPECT_EQ(red(9, 11), 0);
    al_destroy_bitmap(target);
    world_buffer_invalidate();
}

TEST(WorldBufferGl, SrgbPromotionKeepsBytesAndSize) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    ALLEGRO_BITMAP *strip = pattern_bitmap(66, 34);
    ASSERT_NE(strip, nullptr);
    const TexInfo before = texture_info(al_get_opengl_texture(strip));
    /* Off: nothing happens. */
    srgb_promote_bitmap(strip);
    EXPECT_NE(texture_info(al_get_opengl_texture(strip), false).format, GL_SRGB8_ALPHA8);
    g_client_config.render_srgb = 1;
    srgb_promote_bitmap(strip);
    const TexInfo after = texture_info(al_get_opengl_texture(strip));
    EXPECT_EQ(after.format, GL_SRGB8_ALPHA8);
    // Compared with the texture's earlier size and not with 66 x 34, since a texture may be larger
    // than its bitmap.
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);
    // Promotion changes how the bytes are read, not the bytes: converting them would alter the
    // picture's stored values.
    EXPECT_EQ(after.bytes, before.bytes);
    // A second promotion must leave the bytes alone too.
    srgb_promote_bitmap(strip);
    EXPECT_EQ(texture_info(al_get_opengl_texture(strip)).bytes, before.bytes);

    /* A view of a page made while sRGB was off promotes the whole page,
     * at the page's size, once. */
    g_client_config.render_srgb = 0;
    ALLEGRO_BITMAP *page = pattern_bitmap(256, 256, 9);
    // A sub-bitmap shares its parent's texture, so promoting at the view's 66 x 34 would cut the
    // page; the size checks below catch that.
    ALLEGRO_BITMAP *view = al_create_sub_bitmap(page, 100, 50, 66, 34);
    const TexInfo page_before = texture_info(al_get_opengl_texture(page));
    g_client_config.render_srgb = 1;
    srgb_promote_bitmap(view);
    const TexInfo page_after = texture_info(al_get_opengl_texture(page));
    EXPECT_EQ(page_after.format, GL_SRGB8_ALPHA8);
    EXPECT_EQ(page_after.w, page_before.w);
    EXPECT_EQ(page_after.h, page_before.h);
    EXPECT_EQ(page_after.bytes, page_before.bytes);
    // The view goes before the page whose pixels it shares.
    al_destroy_bitmap(view);
    al_destroy_bitmap(page);
    al_destroy_bitmap(strip);
}

TEST(WorldBufferGl, RenderScaleTransformOnTheBackBuffer) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    ALLEGRO_BITMAP *other = al_create_bitmap(8, 8);
    al_set_target_bitmap(other);
    // Scale 1 comes second to show that the transform is replaced and not multiplied: on top of
    // the 2, x would stay 6 instead of 3. It also leaves the global at 1.
    for (int scale : {2, 1}) {
        g_render_scale = scale;
        apply_render_scale_transform(gl.display);
        EXPECT_EQ(al_get_target_bitmap(), other);
        // Allegro keeps a transform per target bitmap, so the back buffer must be the target
        // before its transform can be read.
        al_set_target_backbuffer(gl.display);
        float x = 3, y = 5;
        al_transform_coordinates(al_get_current_transform(), &x, &y);
        EXPECT_EQ(x, 3.0f * scale);
        EXPECT_EQ(y, 5.0f * scale);
        // Puts the other target back, so the next scale can again show that the call restores it.
        al_set_target_bitmap(other);
    }
    al_destroy_bitmap(other);
}
