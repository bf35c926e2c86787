/* Pixel probes for drawing tests: compare one pixel of a bitmap with an
 * expected colour within a tolerance, and say what was there when not. */
#pragma once

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>

/* Pixel at (x, y) as 0..255 channels within tol of (r, g, bl). */
inline ::testing::AssertionResult pixel_near(ALLEGRO_BITMAP *b, int x, int y, int r, int g, int bl, int tol) {
    unsigned char pr, pg, pb;
    al_unmap_rgb(al_get_pixel(b, x, y), &pr, &pg, &pb);
    if (std::abs(pr - r) <= tol && std::abs(pg - g) <= tol && std::abs(pb - bl) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << (int)pr << "," << (int)pg << ","
                                         << (int)pb << " not " << r << "," << g << "," << bl;
}
