/* What the event-processing tests share: events built by hand as Allegro
 * delivers them, a clock the test moves, a frame drawn on a memory bitmap
 * (so the hit rectangles the drawing stores are there), a callback log,
 * and a clipboard held in the test instead of the X11 service. */
#ifndef VASKORO_TEST_GUI_EVENT_FIXTURE_H
#define VASKORO_TEST_GUI_EVENT_FIXTURE_H

#include <string>
#include <vector>

#include "../../src/gui/n_gui_event_private.h"
#include "gui_fixture.h"

namespace gui_test {

/* The toolkit's clock, moved by the test. */
inline double g_now = 100.0;
inline double test_clock() { return g_now; }

/* One callback as it ran: which, widget id and two values. */
struct Call {
    std::string what;
    int id;
    double a, b;
};
inline std::vector<Call> g_calls;

inline void on_click(int id, void *) { g_calls.push_back({"click", id, 0, 0}); }
inline void on_toggle(int id, int state, void *) { g_calls.push_back({"toggle", id, (double)state, 0}); }
inline void on_value(int id, double v, void *) { g_calls.push_back({"value", id, v, 0}); }
inline void on_index(int id, int index, void *) { g_calls.push_back({"select", id, (double)index, 0}); }
inline void on_list(int id, int index, int sel, void *) { g_calls.push_back({"list", id, (double)index, (double)sel}); }
inline void on_entry(int id, int index, int tag, void *) { g_calls.push_back({"entry", id, (double)index, (double)tag}); }
inline void on_text(int id, const char *text, void *) {
    g_calls.push_back({std::string("text:") + text, id, 0, 0});
}
inline void on_columns(int id, void *) { g_calls.push_back({"columns", id, 0, 0}); }

/* The clipboard the routes see in headless tests. */
inline std::string g_clip[2];
inline bool g_clip_has[2];
inline char *clip_get(int which) { return g_clip_has[which] ? strdup(g_clip[which].c_str()) : nullptr; }
inline int clip_set(int which, const char *text) {
    g_clip[which] = text;
    g_clip_has[which] = true;
    return 1;
}

inline ALLEGRO_EVENT mouse(unsigned type, int x, int y, int button = 0, int dz = 0) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.mouse.x = x;
    ev.mouse.y = y;
    ev.mouse.dz = dz;
    ev.mouse.button = (unsigned)button;
    return ev;
}
inline ALLEGRO_EVENT move(int x, int y) { return mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y); }
inline ALLEGRO_EVENT down(int x, int y, int b = 1) { return mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, b); }
inline ALLEGRO_EVENT up(int x, int y, int b = 1) { return mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, b); }
inline ALLEGRO_EVENT wheel(int x, int y, int dz) { return mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, dz); }

inline ALLEGRO_EVENT key(unsigned type, int keycode, int unichar = 0, unsigned mods = 0, bool repeat = false) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    ev.keyboard.modifiers = mods;
    ev.keyboard.repeat = repeat;
    return ev;
}
inline ALLEGRO_EVENT key_down(int keycode) { return key(ALLEGRO_EVENT_KEY_DOWN, keycode); }
inline ALLEGRO_EVENT key_up(int keycode) { return key(ALLEGRO_EVENT_KEY_UP, keycode); }
inline ALLEGRO_EVENT key_char(int keycode, int unichar = 0, unsigned mods = 0, bool repeat = false) {
    return key(ALLEGRO_EVENT_KEY_CHAR, keycode, unichar, mods, repeat);
}

/* A GUI context on a 800 x 600 display with the test clock and clipboard. */
class EventTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_now = 100.0;
        g_calls.clear();
        g_clip_has[0] = g_clip_has[1] = false;
        n_gui_set_clock(test_clock);
        n_gui_set_clip_routes(clip_get, clip_set);
        n_gui_set_display_size(ctx, 800, 600);
    }
    void TearDown() override {
        n_gui_set_clip_routes(nullptr, nullptr);
        GuiTest::TearDown();
    }
    int send(const ALLEGRO_EVENT &ev) { return n_gui_process_event(ctx, ev); }
    /* A press and release at one place. */
    void click(int x, int y) {
        send(down(x, y));
        send(up(x, y));
    }
    /* One frame on a memory bitmap of the display's size. */
    void draw() {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *bmp = al_create_bitmap(800, 600);
        ALLEGRO_BITMAP *saved = al_get_target_bitmap();
        al_set_target_bitmap(bmp);
        ALLEGRO_TRANSFORM id;
        al_identity_transform(&id);
        al_use_transform(&id);
        n_gui_draw(ctx);
        al_set_target_bitmap(saved);
        al_destroy_bitmap(bmp);
    }
    /* Types a text as key-char events. */
    void type(const char *utf8) {
        ALLEGRO_USTR_INFO info;
        const ALLEGRO_USTR *u = al_ref_cstr(&info, utf8);
        int pos = 0;
        int32_t c;
        while ((c = al_ustr_get_next(u, &pos)) >= 0) send(key_char(0, c));
    }
    int calls(const std::string &what) const {
        int n = 0;
        for (const Call &c : g_calls) n += c.what == what;
        return n;
    }
};

}  // namespace gui_test

#endif
