/* The sprite atlas on a real GL display: shelf packing, limits, the byte
 * copy under sRGB writes, and strips loaded through the sprite loader. */
#include "gl_fixture.h"

#include "gfx/sprite.h"
#include "log_capture.h"
#include "render/sprite_atlas.h"
#include "render/srgb.h"
#include "render/world_buffer.h"
#include "temp_workdir.h"

namespace {

// Packs strips into shared atlas pages and checks their places, the page limits, the stored bytes
// and the views the sprite loader gets back. Atlas starts and stops the packer around a test and
// owns the views in its list; a successful pack takes over the strip, while a refused one leaves
// it with the caller. Each test declares its GlDisplay first, so that it is destroyed last, after
// the bitmaps that need its context. A smaller page side has to be set before Atlas is
// constructed.
struct Atlas {
    Atlas() { sprite_atlas_init(); }
    ~Atlas() {
        // Views are sub-bitmaps of the pages, so they go before the shutdown that frees the pages.
        for (ALLEGRO_BITMAP *v : views)
            al_destroy_bitmap(v);
        sprite_atlas_shutdown();
        sprite_atlas_set_page_side_for_tests(0);
    }
    /* Packs a fresh w x h strip; the view, or NULL (the strip then freed). */
    ALLEGRO_BITMAP *pack(int w, int h) {
        ALLEGRO_BITMAP *strip = al_create_bitmap(w, h);
        ALLEGRO_BITMAP *view = sprite_atlas_pack_strip(strip);
        if (view)
            views.push_back(view);
        else
            al_destroy_bitmap(strip);
        return view;
    }
    // A test that destroys a view itself must also take it out of here, or the destructor would
    // destroy it twice.
    std::vector<ALLEGRO_BITMAP *> views;
};

int pages() {
    int n = 0;
    sprite_atlas_get_stats(&n, nullptr, nullptr);
    return n;
}

} // namespace

TEST(SpriteAtlasGl, ShelvesAndTheSizeLimit) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    Atlas atlas;
    LogCapture log;
    EXPECT_EQ(sprite_atlas_pack_strip(nullptr), nullptr);
    // 2016 is the longest side a 2048 page accepts; one pixel more is refused in either direction.
    ALLEGRO_BITMAP *wide = atlas.pack(2016, 64);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(al_get_bitmap_width(wide), 2016);
    EXPECT_TRUE(log.has("sprite_atlas: allocated page 0 (2048x2048, sRGB)"));
    EXPECT_EQ(atlas.pack(2017, 64), nullptr);
    EXPECT_EQ(atlas.pack(64, 2017), nullptr);
    EXPECT_EQ(log.count("sprite_atlas: strip too large (2017x64 > page 2048) -- keeping per-strip texture"), 1u);

    /* Four 500 x 100 strips to a shelf; the fifth below the tallest. */
    sprite_atlas_shutdown();
    sprite_atlas_init();
    // Four strips take 2000 of 2048 pixels, so the fifth opens a new shelf. With a first height of
    // 120 that shelf starts at y = 120, although its last neighbours are only 100 high.
    for (int first_h : {100, 120}) {
        sprite_atlas_shutdown();
        sprite_atlas_init();
        std::vector<ALLEGRO_BITMAP *> v;
        v.push_back(atlas.pack(500, first_h));
        for (int i = 1; i < 5; i++)
            v.push_back(atlas.pack(500, 100));
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(al_get_bitmap_x(v[i]), 500 * i);
            EXPECT_EQ(al_get_bitmap_y(v[i]), 0);
        }
        EXPECT_EQ(al_get_bitmap_x(v[4]), 0);
        EXPECT_EQ(al_get_bitmap_y(v[4]), first_h);
        EXPECT_EQ(al_get_parent_bitmap(v[4]), al_get_parent_bitmap(v[0]));
        int64_t used = 0, total = 0;
        int n = 0;
        sprite_atlas_get_stats(&n, &used, &total);
        EXPECT_EQ(n, 1);
        // Used space counts the strips' own areas, not the gaps on a shelf: 60000 + 200000 =
        // 260000 when the first is 120 high.
        EXPECT_EQ(used, 500LL * first_h + 4 * 500LL * 100);
        EXPECT_EQ(total, 2048LL * 2048);
        for (ALLEGRO_BITMAP *b : v)
            al_destroy_bitmap(b);
        // Drops the five views just destroyed, which are the last ones pushed.
        atlas.views.resize(atlas.views.size() - 5);
    }
}

TEST(SpriteAtlasGl, SixteenPagesAtMostAndOneWarning) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    sprite_atlas_set_page_side_for_tests(64); /* strips of 32 fill a page by four */
    Atlas atlas;
    LogCapture log;
    // Four strips to a page make 64 strips fill 16 pages exactly, so the next one would need a
    // seventeenth.
    for (int i = 0; i < 64; i++)
        ASSERT_NE(atlas.pack(32, 32), nullptr) << i;
    EXPECT_EQ(pages(), 16);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(atlas.pack(32, 32), nullptr);
    EXPECT_EQ(pages(), 16);
    EXPECT_EQ(log.count("sprite_atlas: max page count 16 reached -- subsequent loads fall back to per-strip "
                        "textures"),
              1u);
    int64_t used = 0, total = 0;
    sprite_atlas_get_stats(nullptr, &used, &total);
    EXPECT_EQ(used, 64LL * 32 * 32);
    EXPECT_EQ(total, 16LL * 64 * 64);
}

TEST(SpriteAtlasGl, CopiesBytesUnchangedUnderSrgbWrites) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    g_client_config.render_srgb = 1;
    sprite_atlas_set_page_side_for_tests(256);
    Atlas atlas;
    ALLEGRO_BITMAP *keep = al_create_bitmap(8, 8);
    // With a page already there, the pack under test does not allocate one.
    ASSERT_NE(atlas.pack(40, 20), nullptr); /* the page exists before */
    ALLEGRO_BITMAP *strip = pattern_bitmap(66, 34);
    const std::vector<unsigned char> want = bitmap_bytes(strip);
    // Target, blender and sRGB writes are set to unusual values so that a pack which fails to
    // restore any of them is caught.
    al_set_target_bitmap(keep);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ONE);
    // With this on, GL encodes colours as it writes to an sRGB texture, which would change the
    // copied bytes.
    glEnable(GL_FRAMEBUFFER_SRGB);
    ALLEGRO_BITMAP *view = sprite_atlas_pack_strip(strip);
    ASSERT_NE(view, nullptr);
    // Packed without Atlas::pack, so the view has to be handed over for cleanup by hand.
    atlas.views.push_back(view);
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    EXPECT_EQ(al_get_target_bitmap(), keep);
    int op, src, dst;
    al_get_blender(&op, &src, &dst);
    EXPECT_EQ(op, ALLEGRO_ADD);
    EXPECT_EQ(src, ALLEGRO_ALPHA);
    EXPECT_EQ(dst, ALLEGRO_ONE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    /* The page is sRGB: read its texture's stored bytes at the view. */
    ALLEGRO_BITMAP *page = al_get_parent_bitmap(view);
    const TexInfo t = texture_info(al_get_opengl_texture(page));
    EXPECT_EQ(t.format, GL_SRGB8_ALPHA8);
    // In a 256 page, row 33 of a view at vy = 0 is stored in texture row 256 - 1 - 0 - 33 = 222.
    const int vx = al_get_bitmap_x(view), vy = al_get_bitmap_y(view);
    int mismatches = 0;
    for (int y = 0; y < 34; y++)
        for (int x = 0; x < 66; x++)
            for (int c = 0; c < 4; c++) {
                /* Allegro keeps a bitmap's top row at the texture's last. */
                const size_t got = (((size_t)(t.h - 1 - vy - y)) * t.w + vx + x) * 4 + c;
                mismatches += t.bytes[got] != want[((size_t)y * 66 + x) * 4 + c];
            }
    EXPECT_EQ(mismatches, 0);
    al_destroy_bitmap(keep);
}

TEST(SpriteAtlasGl, LoadedStripsBecomeViewsOfAPage) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    g_client_config.render_srgb = 1;
    world_render_startup();
    TempWorkdir wd;
    // The third number of the size line is the last frame's index, so 1 means two frames of 16 x
    // 16, side by side in the 32 x 16 picture.
    TempWorkdir::write("s/hero_s.txt", "211282\n16 16 1\n0 0 0 0 100\n1 1 0 0 100\n");
    ALLEGRO_BITMAP *png = pattern_bitmap(32, 16);
    ASSERT_TRUE(al_save_bitmap("s/hero_s.png", png));
    al_destroy_bitmap(png);
    AnimSet set{};
    ASSERT_EQ(sprite_load_direction(&set, 4, "s/hero_s.txt", "s/hero_s.png"), 1);
    ASSERT_EQ(set.num_frames[4], 2);
    ALLEGRO_BITMAP *page = al_get_parent_bitmap(set.strip[4]);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(al_get_bitmap_width(page), 2048);
    // A frame is cut from the strip's view, but Allegro makes the page itself the parent of such a
    // nested sub-bitmap.
    EXPECT_EQ(al_get_parent_bitmap(set.frames[4][1].bmp), page);
    EXPECT_EQ(texture_info(al_get_opengl_texture(page), false).format, GL_SRGB8_ALPHA8);
    // The set's bitmaps go before their page, and clearing the hooks keeps later sprite loads from
    // packing into an atlas that is shut down.
    sprite_destroy_animset(&set);
    sprite_set_strip_pack_hook(nullptr);
    sprite_set_strip_loaded_hook(nullptr);
    sprite_atlas_shutdown();
}
