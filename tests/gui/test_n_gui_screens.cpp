/* The scenes drawn on an OpenGL display (Mesa under a private Xvfb) and
 * saved as PNG files under build/test-artifacts/gui/ for a person to look
 * at; each also checks the pixels its builder names (title-bar fill,
 * disabled veil, focus ring, a thumb, the letterbox, the add-ons' swatch and
 * menu band) and that the same scene drawn on a memory bitmap matches the
 * display within a tolerance, since rasterisers differ at edges but not over
 * areas. */
#include <allegro5/allegro_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui_fixture.h"
#include "gui_scenes.h"
#include "gl_leak_rules.h"
#include "pixel_probe.h"
#include "xvfb.h"

namespace {

/* A memory copy of the display's back buffer, read before any flip. */
ALLEGRO_BITMAP *copy_back_buffer(ALLEGRO_DISPLAY *d) {
    ALLEGRO_BITMAP *back = al_get_backbuffer(d);
    int w = al_get_bitmap_width(back), h = al_get_bitmap_height(back);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *shot = al_create_bitmap(w, h);
    ALLEGRO_LOCKED_REGION *src = al_lock_bitmap(back, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    ALLEGRO_LOCKED_REGION *dst = al_lock_bitmap(shot, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_WRITEONLY);
    if (src && dst)
        for (int y = 0; y < h; y++)
            memcpy(static_cast<char *>(dst->data) + (ptrdiff_t)y * dst->pitch,
                   static_cast<const char *>(src->data) + (ptrdiff_t)y * src->pitch, (size_t)w * 4);
    if (dst) al_unlock_bitmap(shot);
    if (src) al_unlock_bitmap(back);
    return shot;
}

void draw_scene(const gui_scenes::Scene &scene, const gui_scenes::Assets &a, std::vector<gui_scenes::Probe> *probes) {
    N_GUI_CTX *ctx = gui_scenes::new_ctx(a, (float)scene.w, (float)scene.h);
    ASSERT_NE(ctx, nullptr);
    *probes = scene.build(ctx, a);
    ALLEGRO_TRANSFORM id;
    al_identity_transform(&id);
    al_use_transform(&id);
    al_set_clipping_rectangle(0, 0, scene.w, scene.h);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    n_gui_draw(ctx);
    if (scene.release) scene.release(ctx);
    n_gui_destroy_ctx(&ctx);
    n_gui_set_clock(nullptr);
}

struct Parity {
    double mean = 0; /* channel-sum difference per pixel */
    long far_off = 0;
};

/* Each pixel of a against the closest of the 3 x 3 pixels around the same
 * place in b: text and lines may land one pixel apart on the two
 * rasterisers, and that is not a difference in the picture. */
Parity compare(ALLEGRO_BITMAP *a, ALLEGRO_BITMAP *b) {
    int w = al_get_bitmap_width(a), h = al_get_bitmap_height(a);
    ALLEGRO_LOCKED_REGION *la = al_lock_bitmap(a, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    ALLEGRO_LOCKED_REGION *lb = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    auto px = [](const ALLEGRO_LOCKED_REGION *l, int x, int y) {
        return static_cast<const unsigned char *>(l->data) + (ptrdiff_t)y * l->pitch + (ptrdiff_t)x * 4;
    };
    Parity p;
    long total = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char *pa = px(la, x, y);
            int best = 3 * 255;
            for (int dy = -1; dy <= 1 && best > 0; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int bx = x + dx, by = y + dy;
                    if (bx < 0 || by < 0 || bx >= w || by >= h) continue;
                    const unsigned char *pb = px(lb, bx, by);
                    best = std::min(best, std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]));
                }
            total += best;
            p.far_off += best > 90;
        }
    al_unlock_bitmap(a);
    al_unlock_bitmap(b);
    p.mean = (double)total / ((double)w * h);
    return p;
}

/* One X server for the process, started before Allegro: Allegro's exit
 * handler, registered after it, then runs first and closes its connection
 * while the server still lives. */
XvfbServer &xserver() {
    static XvfbServer x("1920x1200x24");
    return x;
}

class GuiScreens : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(GuiScreens, DrawnOnOpenGlMatchMemoryAndAreSaved) {
    const gui_scenes::Scene &scene = gui_scenes::SCENES[GetParam()];
    ASSERT_TRUE(xserver().ok()) << "Xvfb did not start";
    gui_test::start_allegro();
    ASSERT_TRUE(al_init_image_addon());
    std::string dir = std::string(VASKORO_SOURCE_DIR) + "/build/test-artifacts/gui";
    std::filesystem::create_directories(dir);
    Parity parity;
    {
        NoLeakCheck no_leak_check;
        al_set_new_display_flags(ALLEGRO_OPENGL);
        ALLEGRO_DISPLAY *display = al_create_display(scene.w, scene.h);
        ASSERT_NE(display, nullptr);
        /* Allegro ends in its own exit handler here, not through
         * end_allegro_system() */
        keep_gl_drivers_loaded();
        std::vector<gui_scenes::Probe> probes;
        ALLEGRO_BITMAP *shot = nullptr;
        {
            al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
            gui_scenes::Assets gl;
            ASSERT_TRUE(gl.load());
            al_set_target_backbuffer(display);
            draw_scene(scene, gl, &probes);
            shot = copy_back_buffer(display);
        }
        std::string path = dir + "/" + scene.name + ".png";
        EXPECT_TRUE(al_save_bitmap(path.c_str(), shot)) << path;

        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *mem = al_create_bitmap(scene.w, scene.h);
        {
            gui_scenes::Assets sw;
            ASSERT_TRUE(sw.load());
            al_set_target_bitmap(mem);
            std::vector<gui_scenes::Probe> again;
            draw_scene(scene, sw, &again);
        }
        for (const gui_scenes::Probe &p : probes) {
            EXPECT_TRUE(pixel_near(shot, p.x, p.y, p.r, p.g, p.b, p.tol)) << scene.name << " on OpenGL: " << p.what;
            EXPECT_TRUE(pixel_near(mem, p.x, p.y, p.r, p.g, p.b, p.tol)) << scene.name << " in memory: " << p.what;
        }
        parity = compare(shot, mem);
        if (getenv("VASKORO_SAVE_PARITY")) al_save_bitmap((dir + "/" + scene.name + "-memory.png").c_str(), mem);
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(shot);
        al_destroy_bitmap(mem);
        al_destroy_display(display);
    }
    printf("%s: mean channel-sum difference %.3f, %ld pixels far off\n", scene.name, parity.mean, parity.far_off);
    EXPECT_LT(parity.mean, 3.0);
    EXPECT_LT(parity.far_off, (long)scene.w * scene.h / 500);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GuiScreens, ::testing::Range(0, (int)std::size(gui_scenes::SCENES)), [](const auto &info) {
    return std::string(gui_scenes::SCENES[info.param].name);
});
