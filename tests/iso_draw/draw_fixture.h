/* What the iso drawing tests share: Allegro started headless on memory
 * bitmaps, plain tiles, a small map, pixel probes, and a recorder for the
 * entry seam and the object callbacks. */
#ifndef VASKORO_TEST_DRAW_FIXTURE_H
#define VASKORO_TEST_DRAW_FIXTURE_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>

#include <string>
#include <vector>

#include "vaskoro/n_iso_draw.h"

namespace drawtest {

inline void start_allegro() {
    static bool started = [] {
        bool ok = al_init() && al_init_primitives_addon() && al_init_image_addon();
        return ok;
    }();
    ASSERT_TRUE(started);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
}

struct Bmp {
    ALLEGRO_BITMAP *b = nullptr;
    Bmp() = default;
    explicit Bmp(ALLEGRO_BITMAP *x) : b(x) {}
    Bmp(int w, int h, ALLEGRO_COLOR fill) : b(al_create_bitmap(w, h)) {
        ALLEGRO_STATE s;
        al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(b);
        al_clear_to_color(fill);
        al_restore_state(&s);
    }
    Bmp(const Bmp &) = delete;
    Bmp &operator=(const Bmp &) = delete;
    Bmp(Bmp &&o) noexcept : b(o.b) { o.b = nullptr; }
    ~Bmp() {
        if (b)
            al_destroy_bitmap(b);
    }
    operator ALLEGRO_BITMAP *() const { return b; }
};

struct Rgba {
    int r, g, b, a;
};
inline Rgba pixel(ALLEGRO_BITMAP *bmp, float x, float y) {
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bmp, (int)x, (int)y), &r, &g, &b, &a);
    return Rgba{r, g, b, a};
}

/* A diamond-cut tile of one colour, the usual 64 x 32. */
inline Bmp tile(ALLEGRO_COLOR c) {
    Bmp t(64, 32, c);
    iso_mask_tile_to_diamond(t, 64, 32);
    return t;
}

struct MapPtr {
    ISO_MAP *m;
    explicit MapPtr(ISO_MAP *map) : m(map) {}
    ~MapPtr() {
        if (m)
            iso_map_free(&m);
    }
    ISO_MAP *operator->() const { return m; }
    operator ISO_MAP *() const { return m; }
};

/* Everything a pass reports, in the order it happened. */
struct Event {
    std::string what; /* "entry" or "object" */
    int pass = 0, mx = 0, my = 0, seg = 0;
    int id = 0;
    float alpha = 0;
    int clip[4] = {0, 0, 0, 0};
    int blend[3] = {0, 0, 0};
    bool operator==(const std::string &s) const { return what == s; }
};

struct Recorder {
    std::vector<Event> events;
    static void seam(int pass, int mx, int my, int seg, void *u) {
        Event e;
        e.what = "entry";
        e.pass = pass;
        e.mx = mx;
        e.my = my;
        e.seg = seg;
        static_cast<Recorder *>(u)->events.push_back(e);
    }
    /* Short names of the events: "E1(2,0)" for entries, "O3" for objects,
     * "O3@0.5" for a ghosted redraw; with a pass, only that pass's entries. */
    std::vector<std::string> names(int pass_filter = 0) const {
        std::vector<std::string> out;
        for (const Event &e : events) {
            if (pass_filter && (e.what != "entry" || e.pass != pass_filter))
                continue;
            if (e.what == "entry") {
                out.push_back("E" + std::to_string(e.pass) + "(" + std::to_string(e.mx) + "," +
                              std::to_string(e.my) + ")");
            } else {
                std::string n = "O" + std::to_string(e.id);
                if (e.alpha != 1.0f)
                    n += "@" + std::to_string(e.alpha).substr(0, 3);
                out.push_back(n);
            }
        }
        return out;
    }
};

/* user_data of a recording object: where to record and under which id. */
struct ObjTag {
    Recorder *rec;
    int id;
};
inline void record_object(float, float, float, float alpha, void *u) {
    ObjTag *t = static_cast<ObjTag *>(u);
    Event e;
    e.what = "object";
    e.id = t->id;
    e.alpha = alpha;
    al_get_clipping_rectangle(&e.clip[0], &e.clip[1], &e.clip[2], &e.clip[3]);
    al_get_blender(&e.blend[0], &e.blend[1], &e.blend[2]);
    t->rec->events.push_back(e);
}

inline N_ISO_OBJECT object(float fx, float fy, float fz, ObjTag *tag, float occluded_alpha = 0) {
    N_ISO_OBJECT o{};
    o.fx = fx;
    o.fy = fy;
    o.fz = fz;
    o.occluded_alpha = occluded_alpha;
    o.sprite_h = 2;
    o.sprite_half_w = 40;
    o.draw = record_object;
    o.user_data = tag;
    return o;
}

} // namespace drawtest

#endif
