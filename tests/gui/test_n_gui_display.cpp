/* What needs a real display: applying a cursor request, and DPI detection
 * through the display's own sizes. The test starts its own X server (Xvfb,
 * which picks a free display number), so `make test` runs it anywhere. */
#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "gl_leak_rules.h"
#include "xvfb.h"

TEST(GuiDisplay, CursorIsAppliedAndDpiMeasuredOnARealDisplay) {
    XvfbServer x("640x480x24");
    ASSERT_TRUE(x.ok()) << "Xvfb (package xvfb) could not start";
    ASSERT_TRUE(al_init() && al_init_font_addon() && al_init_ttf_addon());
    ALLEGRO_DISPLAY *display = al_create_display(320, 240);
    ASSERT_NE(display, nullptr);
    ALLEGRO_FONT *font = al_load_ttf_font(gui_test::FONT_PATH, 16, 0);
    ASSERT_NE(font, nullptr);
    N_GUI_CTX *ctx = n_gui_new_ctx(font);
    n_gui_set_display(ctx, display);

    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, nullptr);
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT);

    ALLEGRO_BITMAP *sprite = al_create_bitmap(8, 8);
    ALLEGRO_MOUSE_CURSOR *custom = al_create_mouse_cursor(sprite, 0, 0);
    ASSERT_NE(custom, nullptr);
    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, custom);
    ALLEGRO_MOUSE_CURSOR *in_force = nullptr;
    n_gui_get_cursor(ctx, &in_force);
    EXPECT_EQ(in_force, custom);
    n_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, nullptr);
    n_gui_get_cursor(ctx, &in_force);
    EXPECT_EQ(in_force, nullptr);
    EXPECT_EQ(n_gui_get_cursor(ctx, nullptr), ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT);

    EXPECT_EQ(n_gui_detect_dpi_scale(ctx, display), 1);

    n_gui_destroy_ctx(&ctx);
    al_destroy_mouse_cursor(custom);
    al_destroy_bitmap(sprite);
    al_destroy_font(font);
    al_destroy_display(display);
    end_allegro_system();
}

/* Mesa unloads its GL driver when Allegro's system ends; what the driver
 * keeps in its own globals would then be reported as a leak of a module no
 * suppression can name. The display tests' end keeps it mapped to the
 * process's exit instead. */
TEST(GuiDisplay, TheGlDriverStaysLoadedAfterAllegroEnds) {
    XvfbServer x("320x240x24");
    ASSERT_TRUE(x.ok()) << "Xvfb (package xvfb) could not start";
    ASSERT_TRUE(al_init());
    al_set_new_display_flags(ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(64, 64);
    ASSERT_NE(display, nullptr);
    const std::vector<std::string> loaded = gl_drivers_loaded();
    ASSERT_FALSE(loaded.empty()) << "the display loaded no GL driver module";
    al_destroy_display(display);
    end_allegro_system();
    EXPECT_EQ(gl_drivers_loaded(), loaded);
}
