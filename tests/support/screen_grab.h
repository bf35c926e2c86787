/* What a display test sees of the X screen, read from the X server itself
 * (XGetImage of the root window), so any thread may take it while the
 * program under test owns the GL context: the pixels, how many distinct
 * colours they hold, and a PNG of them through Allegro's image add-on
 * (which the caller has started). Header-only. */
#ifndef VASKORO_TEST_SCREEN_GRAB_H
#define VASKORO_TEST_SCREEN_GRAB_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <allegro5/allegro.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

struct ScreenGrab {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb; /* 0xRRGGBB per pixel, rows top down */

    /* The root window of $DISPLAY; false when it cannot be read. */
    bool take() {
        Display *d = XOpenDisplay(nullptr);
        if (!d) return false;
        Window root = DefaultRootWindow(d);
        XWindowAttributes a;
        XGetWindowAttributes(d, root, &a);
        XImage *img = XGetImage(d, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
        if (!img) {
            XCloseDisplay(d);
            return false;
        }
        w = a.width;
        h = a.height;
        rgb.assign((size_t)w * (size_t)h, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const unsigned long p = XGetPixel(img, x, y);
                const uint32_t r = (uint32_t)((p & img->red_mask) >> __builtin_ctzl(img->red_mask)) & 0xff;
                const uint32_t g = (uint32_t)((p & img->green_mask) >> __builtin_ctzl(img->green_mask)) & 0xff;
                const uint32_t b = (uint32_t)((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask)) & 0xff;
                rgb[(size_t)y * (size_t)w + (size_t)x] = (r << 16) | (g << 8) | b;
            }
        XDestroyImage(img);
        XCloseDisplay(d);
        return true;
    }

    /* Keeps the top-left cw x ch (where a window lands without a window
     * manager); false when the screen is smaller. */
    bool crop(int cw, int ch) {
        if (cw > w || ch > h || cw <= 0 || ch <= 0) return false;
        std::vector<uint32_t> out((size_t)cw * (size_t)ch);
        for (int y = 0; y < ch; y++)
            for (int x = 0; x < cw; x++) out[(size_t)y * (size_t)cw + (size_t)x] = rgb[(size_t)y * (size_t)w + (size_t)x];
        rgb.swap(out);
        w = cw;
        h = ch;
        return true;
    }

    size_t distinct_colours() const {
        std::unordered_set<uint32_t> s(rgb.begin(), rgb.end());
        return s.size();
    }

    /* Writes the pixels as a PNG at path: true when written. */
    bool save_png(const std::string &path) const {
        if (w <= 0 || h <= 0) return false;
        const int saved = al_get_new_bitmap_flags();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
        al_set_new_bitmap_flags(saved);
        if (!bmp) return false;
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        if (!lr) {
            al_destroy_bitmap(bmp);
            return false;
        }
        for (int y = 0; y < h; y++) {
            auto *row = (unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
            for (int x = 0; x < w; x++) {
                const uint32_t p = rgb[(size_t)y * (size_t)w + (size_t)x];
                row[4 * x + 0] = (unsigned char)(p >> 16);
                row[4 * x + 1] = (unsigned char)(p >> 8);
                row[4 * x + 2] = (unsigned char)p;
                row[4 * x + 3] = 255;
            }
        }
        al_unlock_bitmap(bmp);
        const bool ok = al_save_bitmap(path.c_str(), bmp);
        al_destroy_bitmap(bmp);
        return ok;
    }
};

#endif
