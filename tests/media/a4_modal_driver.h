/* Drives the Allegro-4 layer's modal boxes and image menus from inside:
 * the layer calls a hook at the start of each pass of a box, on the box's
 * own thread, and the driver runs the test's steps there, one per pass
 * while the box waits for an answer (from its second such pass, when it has
 * been drawn). A step emits synthetic input on the layer's queue, or looks
 * at `screen`; after each step the driver waits until the input thread has
 * handled what was emitted, so the box reads all of it in the same pass. A
 * watchdog ends a box still up after WATCHDOG_S seconds with a close request
 * and fails the test. */
#ifndef VASKORO_TEST_MEDIA_A4_MODAL_DRIVER_H
#define VASKORO_TEST_MEDIA_A4_MODAL_DRIVER_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "a4_fixture.h"
#include "synthetic_input.h"

namespace a4_test {

/* Seconds a box may stay up: far above the few passes a case needs. */
inline constexpr double WATCHDOG_S = 20.0;

class ModalDriver {
  public:
    using Step = std::function<void()>;

    explicit ModalDriver(SyntheticInput &in) : in_(in) {
        current() = this;
        _a4_modal_set_hook(&ModalDriver::hook);
    }
    ~ModalDriver() {
        _a4_modal_set_hook(nullptr);
        current() = nullptr;
    }
    ModalDriver(const ModalDriver &) = delete;
    ModalDriver &operator=(const ModalDriver &) = delete;

    /* The steps of the next box, started afresh. */
    void script(std::vector<Step> steps) {
        steps_ = std::move(steps);
        next_ = 0;
        wait_passes_ = 0;
        passes_ = 0;
        fired_ = false;
        start_ = al_get_time();
    }
    /* Passes of any phase seen since script(); steps run so far. */
    int passes() const { return passes_; }
    size_t steps_run() const { return next_; }

    /* Waits until the input thread has handled everything emitted so far:
     * a key it passes to `key` and back, which no box reads. */
    void settle() {
        in_.key_down(SENTINEL);
        EXPECT_TRUE(wait_until([] { return key_held(SENTINEL) == 1; }));
        in_.key_up(SENTINEL);
        EXPECT_TRUE(wait_until([] { return key_held(SENTINEL) == 0; }));
    }

  private:
    static constexpr int SENTINEL = ALLEGRO_KEY_PAUSE;

    static ModalDriver *&current() {
        static ModalDriver *d = nullptr;
        return d;
    }
    static void hook(int phase) {
        if (current()) current()->pass(phase);
    }
    void pass(int phase) {
        passes_++;
        if (!fired_ && al_get_time() - start_ > WATCHDOG_S) {
            fired_ = true;
            ADD_FAILURE() << "the box was still up after " << WATCHDOG_S << " s (step " << next_ << " of "
                          << steps_.size() << ")";
            in_.close_window();
            settle();
            return;
        }
        if (phase != A4_MODAL_WAIT || ++wait_passes_ < 2 || next_ >= steps_.size()) return;
        steps_[next_++]();
        settle();
    }

    SyntheticInput &in_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int wait_passes_ = 0;
    int passes_ = 0;
    bool fired_ = false;
    double start_ = 0;
};

/* Every pixel of bmp, row by row. */
inline std::vector<int> pixel_dump(BITMAP *bmp) {
    std::vector<int> out;
    out.reserve((size_t)bmp->w * (size_t)bmp->h);
    for (int y = 0; y < bmp->h; y++)
        for (int x = 0; x < bmp->w; x++) out.push_back(getpixel(bmp, x, y));
    return out;
}

/* A busy picture on `screen` that a box must leave as it was: bands of
 * colour, a translucent-looking stripe, text. */
inline void draw_backdrop(BITMAP *s) {
    for (int i = 0; i < 8; i++)
        rectfill(s, 0, i * s->h / 8, s->w - 1, (i + 1) * s->h / 8 - 1, makecol(30 * i, 255 - 25 * i, 60 + 20 * i));
    circlefill(s, s->w / 3, s->h / 2, s->h / 5, makecol(250, 200, 40));
    line(s, 0, 0, s->w - 1, s->h - 1, makecol(255, 255, 255));
    textout_ex(s, font, "behind the box", 10, 10, makecol(0, 0, 0), -1);
}

} // namespace a4_test

#endif
