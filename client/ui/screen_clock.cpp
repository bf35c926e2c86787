/* The screens' replaceable clock. */
#include "ui/screen_clock.h"

#include <allegro5/allegro.h>

namespace {
SCREEN_CLOCK_FN g_clock = nullptr;
}

double screen_clock_now(void) { return g_clock ? g_clock() : al_get_time(); }

// Start times read before a swap still count from the previous clock's zero.
void screen_clock_set(SCREEN_CLOCK_FN fn) { g_clock = fn; }
