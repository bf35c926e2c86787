/* The Allegro-4 layer's keyboard and mouse: an input thread turns the
 * Allegro 5 events of its queue (display, keyboard, mouse) into the polled
 * globals (`key`, `mouse_x`, `mouse_b`, ...), the key buffer, the mouse
 * motion and the click latch. The globals stay the plain volatile words
 * programs read, but this thread writes them with relaxed atomic stores, so
 * a reader that loads them atomically races with nothing. */
#include <string.h>

#include <algorithm>

#include "n_allegro_4_private.h"
#include "vaskoro/n_common.h"

namespace {

/* How long the input thread waits for an event before it checks whether it
 * must stop (seconds). */
constexpr double INPUT_WAIT = 0.05;
/* readkey's polling step (seconds). */
constexpr double READKEY_POLL = 0.005;
/* Key codes stored in `key`, and the mouse buttons reported. */
constexpr int KEY_FIRST = 1;
constexpr int KEY_LAST = A4_KEY_COUNT - 1;
constexpr int MOUSE_BUTTONS = 3;
/* A typed character above this is queued as 0. */
constexpr int KEYBUF_CHAR_MAX = 255;
/* a4_get_keyboard's printable range. */
constexpr int PRINTABLE_FIRST = 32;
constexpr int PRINTABLE_LAST = 126;

ALLEGRO_EVENT_QUEUE *a4_input_queue = nullptr;
ALLEGRO_THREAD *a4_input_thread = nullptr;
int a4_keybuf[A4_KEYBUF_SIZE];
int a4_keybuf_start = 0;
int a4_keybuf_count = 0;
int a4_mickey_x = 0;
int a4_mickey_y = 0;

void store(volatile int *word, int v) { __atomic_store_n(word, v, __ATOMIC_RELAXED); }

/* A display position in `screen` pixels. */
int to_screen(float v, float off) { return (int)((v - off) / a4_scale.load(std::memory_order_relaxed)); }

/* The oldest key buffer entry into *out; false when the buffer is empty or
 * the layer is down. */
bool keybuf_take(int *out) {
    if (!a4_input_mutex) return false;
    al_lock_mutex(a4_input_mutex);
    const bool got = a4_keybuf_count > 0;
    if (got) {
        *out = a4_keybuf[a4_keybuf_start];
        a4_keybuf_start = (a4_keybuf_start + 1) % A4_KEYBUF_SIZE;
        a4_keybuf_count--;
    }
    al_unlock_mutex(a4_input_mutex);
    return got;
}

void handle(const ALLEGRO_EVENT &ev) {
    switch (ev.type) {
    case ALLEGRO_EVENT_KEY_DOWN:
    case ALLEGRO_EVENT_KEY_UP:
        if (ev.keyboard.keycode >= KEY_FIRST && ev.keyboard.keycode <= KEY_LAST)
            __atomic_store_n(&key[ev.keyboard.keycode], ev.type == ALLEGRO_EVENT_KEY_DOWN ? 1 : 0, __ATOMIC_RELAXED);
        break;
    case ALLEGRO_EVENT_KEY_CHAR: {
        const int ch = ev.keyboard.unichar >= 1 && ev.keyboard.unichar <= KEYBUF_CHAR_MAX ? ev.keyboard.unichar : 0;
        al_lock_mutex(a4_input_mutex);
        /* A full buffer drops the key, as a program that stops reading
         * expects. */
        if (a4_keybuf_count < A4_KEYBUF_SIZE) {
            a4_keybuf[(a4_keybuf_start + a4_keybuf_count) % A4_KEYBUF_SIZE] = ev.keyboard.keycode << 8 | ch;
            a4_keybuf_count++;
        }
        al_unlock_mutex(a4_input_mutex);
        break;
    }
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_WARPED: {
        const float ox = a4_off_x.load(std::memory_order_relaxed), oy = a4_off_y.load(std::memory_order_relaxed);
        const float scale = a4_scale.load(std::memory_order_relaxed);
        store(&mouse_x, to_screen((float)ev.mouse.x, ox));
        store(&mouse_y, to_screen((float)ev.mouse.y, oy));
        store(&mouse_z, ev.mouse.z);
        al_lock_mutex(a4_input_mutex);
        a4_mickey_x += (int)((float)ev.mouse.dx / scale);
        a4_mickey_y += (int)((float)ev.mouse.dy / scale);
        al_unlock_mutex(a4_input_mutex);
        break;
    }
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        if (ev.mouse.button >= 1 && ev.mouse.button <= (unsigned)MOUSE_BUTTONS)
            __atomic_fetch_or(&mouse_b, 1 << (ev.mouse.button - 1), __ATOMIC_RELAXED);
        if (ev.mouse.button == 1) {
            const int x = to_screen((float)ev.mouse.x, a4_off_x.load(std::memory_order_relaxed));
            const int y = to_screen((float)ev.mouse.y, a4_off_y.load(std::memory_order_relaxed));
            al_lock_mutex(a4_input_mutex);
            a4_click_pending = 1;
            a4_click_x = x;
            a4_click_y = y;
            al_unlock_mutex(a4_input_mutex);
        }
        break;
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
        if (ev.mouse.button >= 1 && ev.mouse.button <= (unsigned)MOUSE_BUTTONS)
            __atomic_fetch_and(&mouse_b, ~(1 << (ev.mouse.button - 1)), __ATOMIC_RELAXED);
        break;
    case ALLEGRO_EVENT_DISPLAY_CLOSE: {
        store(&a4_close_requested, 1);
        void (*cb)(void) = a4_close_cb.load();
        if (cb) cb();
        break;
    }
    case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
        /* Keys and buttons released while another window has the focus never
         * come back as releases. */
        _a4_clear_input_words();
        break;
    default:
        break;
    }
}

void *input_main(ALLEGRO_THREAD *thread, void *arg) {
    ALLEGRO_EVENT ev;
    while (!al_get_thread_should_stop(thread))
        if (al_wait_for_event_timed(a4_input_queue, &ev, (float)INPUT_WAIT)) handle(ev);
    return nullptr;
}

/* Registers src with the input queue (a source already there stays once). */
void connect(ALLEGRO_EVENT_SOURCE *src) {
    if (a4_input_queue && src) al_register_event_source(a4_input_queue, src);
}

}  // namespace

ALLEGRO_MUTEX *a4_input_mutex = nullptr;
volatile int a4_close_requested = 0;
int a4_click_pending = 0;
int a4_click_x = 0;
int a4_click_y = 0;

/* ---- lifecycle ---- */

int _a4_input_open(void) {
    a4_input_mutex = al_create_mutex();
    a4_input_queue = al_create_event_queue();
    a4_keybuf_start = a4_keybuf_count = 0;
    a4_mickey_x = a4_mickey_y = 0;
    a4_click_pending = 0;
    store(&a4_close_requested, 0);
    return a4_input_mutex && a4_input_queue ? TRUE : FALSE;
}

void _a4_input_start(void) {
    a4_input_thread = al_create_thread(input_main, nullptr);
    if (!a4_input_thread) {
        n_log(LOG_ERR, "could not create the input thread");
        return;
    }
    al_start_thread(a4_input_thread);
    _a4_count_thread_start();
}

void _a4_input_stop(void) {
    if (!a4_input_thread) return;
    al_join_thread(a4_input_thread, nullptr);
    al_destroy_thread(a4_input_thread);
    a4_input_thread = nullptr;
}

void _a4_input_close(void) {
    if (a4_input_queue) al_destroy_event_queue(a4_input_queue);
    a4_input_queue = nullptr;
    if (a4_input_mutex) al_destroy_mutex(a4_input_mutex);
    a4_input_mutex = nullptr;
}

ALLEGRO_EVENT_QUEUE *_a4_input_queue(void) { return a4_input_queue; }

void _a4_clear_input_words(void) {
    for (int i = 0; i < A4_KEY_COUNT; i++) __atomic_store_n(&key[i], 0, __ATOMIC_RELAXED);
    store(&mouse_b, 0);
}

/* ---- keyboard ---- */

int install_keyboard(void) {
    if (allegro_init() != 0) return -1;
    if (!al_is_keyboard_installed() && !al_install_keyboard()) {
        n_log(LOG_ERR, "could not install the keyboard");
        return -1;
    }
    connect(al_get_keyboard_event_source());
    return 0;
}

int poll_keyboard(void) { return 0; }

int keypressed(void) {
    if (!a4_input_mutex) return 0;
    al_lock_mutex(a4_input_mutex);
    const int any = a4_keybuf_count > 0;
    al_unlock_mutex(a4_input_mutex);
    return any;
}

int readkey(void) {
    if (!a4_inited) return 0;
    int v;
    while (!keybuf_take(&v)) al_rest(READKEY_POLL);
    return v;
}

void clear_keybuf(void) {
    if (!a4_input_mutex) return;
    al_lock_mutex(a4_input_mutex);
    a4_keybuf_start = a4_keybuf_count = 0;
    al_unlock_mutex(a4_input_mutex);
}

int a4_get_keyboard(char *keybuf, int *cur, int flags, int max) {
    if (!keybuf || !cur || max < 1) return 0;
    *cur = std::clamp(*cur, 0, max - 1);
    int taken = 0, v;
    while (keybuf_take(&v)) {
        taken++;
        const int code = v >> 8, ch = v & 0xFF;
        if (code == A4_KEY_BACKSPACE) {
            if (*cur > 0) (*cur)--;
            keybuf[*cur] = '\0';
        } else if (ch >= PRINTABLE_FIRST && ch <= PRINTABLE_LAST && *cur < max - 1) {
            keybuf[(*cur)++] = (char)ch;
            keybuf[*cur] = '\0';
        }
    }
    return taken;
}

int _a4_keybuf_take(int *out) { return out && keybuf_take(out) ? TRUE : FALSE; }

int _a4_click_take(int *x, int *y) {
    if (!a4_input_mutex) return FALSE;
    al_lock_mutex(a4_input_mutex);
    const int got = a4_click_pending;
    if (got) {
        if (x) *x = a4_click_x;
        if (y) *y = a4_click_y;
        a4_click_pending = 0;
    }
    al_unlock_mutex(a4_input_mutex);
    return got ? TRUE : FALSE;
}

void _a4_click_clear(void) { _a4_click_take(nullptr, nullptr); }

void fill_str(char *str, int c, size_t len) {
    if (str) memset(str, c, len);
}

/* ---- mouse ---- */

int install_mouse(void) {
    if (allegro_init() != 0) return -1;
    if (!al_is_mouse_installed() && !al_install_mouse()) {
        n_log(LOG_ERR, "could not install the mouse");
        return -1;
    }
    connect(al_get_mouse_event_source());
    return MOUSE_BUTTONS;
}

int poll_mouse(void) { return 0; }

void show_mouse(BITMAP *bmp) { _a4_show_cursor(bmp != nullptr); }

void _a4_show_cursor(int shown) {
    a4_cursor_shown = shown ? 1 : 0;
    if (!a4_display) return;
    if (a4_cursor_shown)
        al_show_mouse_cursor(a4_display);
    else
        al_hide_mouse_cursor(a4_display);
}

void get_mouse_mickeys(int *mx, int *my) {
    int x = 0, y = 0;
    if (a4_input_mutex) {
        al_lock_mutex(a4_input_mutex);
        x = a4_mickey_x;
        y = a4_mickey_y;
        a4_mickey_x = a4_mickey_y = 0;
        al_unlock_mutex(a4_input_mutex);
    }
    if (mx) *mx = x;
    if (my) *my = y;
}

void position_mouse(int x, int y) {
    if (!a4_display || !al_is_mouse_installed()) return;
    const float scale = a4_scale.load();
    al_set_mouse_xy(a4_display, (int)((float)x * scale + a4_off_x.load()), (int)((float)y * scale + a4_off_y.load()));
    store(&mouse_x, x);
    store(&mouse_y, y);
}
