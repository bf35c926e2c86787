/* Pixel probes for drawing tests: compare one pixel of a bitmap with an
 * expected colour within a tolerance, and say what was there when not; and
 * solid test pictures written where the asset loaders look. */
#pragma once

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

/* Pixel at (x, y) as 0..255 channels within tol of (r, g, bl). */
inline ::testing::AssertionResult pixel_near(ALLEGRO_BITMAP *b, int x, int y, int r, int g, int bl, int tol) {
    unsigned char pr, pg, pb;
    al_unmap_rgb(al_get_pixel(b, x, y), &pr, &pg, &pb);
    if (std::abs(pr - r) <= tol && std::abs(pg - g) <= tol && std::abs(pb - bl) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << (int)pr << "," << (int)pg << ","
                                         << (int)pb << " not " << r << "," << g << "," << bl;
}

/* A w x h PNG of one colour at rel under the packaged tree ("assets/"),
 * made as a memory bitmap so no display is needed. */
inline void write_png(const std::string &rel, int w, int h, ALLEGRO_COLOR c) {
    const std::string path = "assets/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    ALLEGRO_STATE s;
    al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(c);
    al_restore_state(&s);
    ASSERT_TRUE(al_save_bitmap(path.c_str(), b)) << path;
    al_destroy_bitmap(b);
}
