/* The Allegro-4 layer's core: initialisation and shutdown (with the input
 * and timer threads), the display and the `screen` bitmap shown scaled
 * between black bars, the colour convention, the error text, path
 * resolution for case-insensitive paths, and the small stubs. */
#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>

#include <algorithm>
#include <string>

#include "n_allegro_4_private.h"
#include "vaskoro/n_base64.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_utf8.h"

namespace {

/* The only colour depth the layer works in. */
constexpr int A4_DEPTH = 32;
/* Cards that open a full-screen window, and the GL-mode range. */
constexpr int CARD_NONE = -1;
constexpr int GL_CARD_FIRST = 6;
constexpr int GL_CARD_LAST = 8;
/* gfx_status's action that sets GL mode. */
constexpr int GFX_STATUS_SET_GL = 1234;
/* Longest path candidate built while resolving, and longest directory entry
 * name compared. */
constexpr size_t A4_PATH_MAX = 4096;
constexpr size_t A4_NAME_MAX = 255;
/* allegro_message's buffer. */
constexpr size_t A4_MESSAGE_SIZE = 4096;

std::atomic<unsigned long> g_frames{0};
std::atomic<unsigned long> g_thread_starts{0};
bool g_atexit_done = false;

// Card 7 is also inside the GL range, so it opens a full-screen window and turns GL mode on as
// well.
bool full_screen_card(int card) { return card == 1 || card == 4 || card == 7; }

bool exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

/* ASCII case folding, the same under every locale. */
bool same_ignoring_case(const char *a, const char *b) {
    // The loop ends with the shorter string, so the final test is true only when both ended
    // together: "map" against "maps" compares 0 with 's' and fails.
    for (; *a && *b; a++, b++)
        if (n_tolower(*a) != n_tolower(*b)) return false;
    return *a == *b;
}

/* The first entry of dir equal to name ignoring case, or "". */
std::string entry_ignoring_case(const std::string &dir, const std::string &name) {
    if (name.size() > A4_NAME_MAX) return "";
    // An empty dir is what _a4_resolve passes for the first component of a relative path, so the
    // current directory is searched.
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    std::string found;
    while (const struct dirent *e = readdir(d)) {
        // readdir gives no fixed order, so when two entries differ only by case, either one may be
        // returned.
        if (same_ignoring_case(e->d_name, name.c_str())) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// Returns a NUL-terminated copy that the caller owns, or null when the allocation fails.
char *heap_copy(const std::string &s) {
    char *out = nullptr;
    Malloc(out, char, s.size() + 1);
    if (out) memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

/* ---- public globals and module state ---- */

BITMAP *screen = nullptr;
FONT *font = nullptr;
volatile char key[A4_KEY_COUNT];
volatile int key_shifts = 0;
volatile int mouse_x = 0;
volatile int mouse_y = 0;
volatile int mouse_z = 0;
volatile int mouse_b = 0;
char allegro_error[A4_ERROR_SIZE];

int a4_inited = 0;
ALLEGRO_DISPLAY *a4_display = nullptr;
// While this is nonzero, _a4_done presents nothing and the picture waits for allegro_gl_flip or a
// direct _a4_present.
int a4_gl_mode = 0;
int a4_screen_dirty = 0;
int a4_cursor_shown = 0;
std::atomic<void (*)(void)> a4_close_cb{nullptr};
// Scale and offsets map `screen` onto the display: a point x is shown at a4_off_x + x * a4_scale.
// set_gfx_mode works them out and _a4_present uses them.
std::atomic<float> a4_scale{1.0f};
std::atomic<float> a4_off_x{0.0f};
std::atomic<float> a4_off_y{0.0f};
void (*a4_sound_shutdown)(void) = nullptr;

// Text too long for allegro_error is cut and still terminated. Don't pass allegro_error itself as
// an argument, since vsnprintf may not read from the buffer it writes.
void _a4_set_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(allegro_error, sizeof(allegro_error), format, ap);
    va_end(ap);
}

unsigned long _a4_frames_presented(void) { return g_frames.load(); }
unsigned long _a4_thread_starts(void) { return g_thread_starts.load(); }
void _a4_count_thread_start(void) { g_thread_starts++; }

/* ---- set-up ---- */

int allegro_init(void) {
    // Repeated calls are harmless, which lets set_gfx_mode call this on each mode change. A failed
    // set-up leaves a4_inited at 0, so the next call tries again.
    if (a4_inited) return 0;
    if (!al_install_system(ALLEGRO_VERSION_INT, atexit)) {
        _a4_set_error("al_init failed");
        n_log(LOG_ERR, "%s", allegro_error);
        return -1;
    }
    al_init_primitives_addon();
    al_init_image_addon();
    al_init_font_addon();
    al_init_ttf_addon();
    _a4_clear_input_words();
    _a4_timer_clear();
    // The second open is skipped when the first fails, yet both closes run, so each close must
    // cope with something that was never opened. The threads start only once both opens have
    // succeeded.
    if (!_a4_input_open() || !_a4_timer_open()) {
        _a4_input_close();
        _a4_timer_close();
        _a4_set_error("could not create the input queue");
        n_log(LOG_ERR, "%s", allegro_error);
        return -1;
    }
    _a4_input_start();
    _a4_timer_start();
    FONT *f = nullptr;
    Malloc(f, FONT, 1);
    // A missing font does not fail the set-up: `font` stays null and 0 is still returned, so code
    // that draws text has to test it.
    if (f) {
        f->f = al_create_builtin_font();
        if (!f->f) {
            n_log(LOG_ERR, "could not create the built-in font");
            Free(f);
        }
    }
    font = f;
    a4_inited = 1;
    /* Once per process: allegro_exit does nothing when the layer is down, and
     * a handler per init would pile up over init/exit cycles. */
    if (!g_atexit_done) {
        g_atexit_done = true;
        atexit(allegro_exit);
    }
    return 0;
}

void allegro_exit(void) {
    if (!a4_inited) return;
    a4_inited = 0;
    // Order matters here. The timer and input threads stop before the display they may refer to
    // goes away, and the input closes last because _a4_destroy_display still needs its queue to
    // unregister the display.
    _a4_timer_stop();
    _a4_input_stop();
    if (a4_sound_shutdown) a4_sound_shutdown();
    _a4_destroy_display();
    if (font) {
        al_destroy_font(font->f);
        Free(font);
    }
    _a4_input_close();
    _a4_timer_close();
}

/* ---- display ---- */

void _a4_destroy_display(void) {
    // The bitmap goes first, while the display that its video memory belongs to still exists. Both
    // pointers are reset, so a second call does nothing.
    if (screen) destroy_bitmap(screen);
    screen = nullptr;
    if (!a4_display) return;
    ALLEGRO_EVENT_QUEUE *q = _a4_input_queue();
    if (q) al_unregister_event_source(q, al_get_display_event_source(a4_display));
    al_destroy_display(a4_display);
    a4_display = nullptr;
}

int set_gfx_mode(int card, int w, int h, int v_w, int v_h) {
    if (allegro_init() != 0) return -1;
    // The old display is gone before the new one is tried, so a failure below leaves neither a
    // display nor a `screen`. CARD_NONE uses this to close the display and report success.
    _a4_destroy_display();
    if (card == CARD_NONE) return 0;
    const int saved_flags = al_get_new_display_flags();
    int dw = w, dh = h;
    if (full_screen_card(card)) {
        al_set_new_display_flags(ALLEGRO_FULLSCREEN_WINDOW);
        /* Allegro on X11 leaves a full-screen window at the size asked for
         * until a window manager enlarges it: ask for the monitor's size, so
         * the window fills the screen with or without one. */
        ALLEGRO_MONITOR_INFO mi;
        const int adapter = al_get_new_display_adapter();
        // A negative adapter means the default one, for which monitor 0 is asked. If the query
        // fails or gives an empty area, the requested size stays in use.
        if (al_get_monitor_info(adapter < 0 ? 0 : adapter, &mi) && mi.x2 > mi.x1 && mi.y2 > mi.y1) {
            dw = mi.x2 - mi.x1;
            dh = mi.y2 - mi.y1;
        }
    } else {
        al_set_new_display_flags(ALLEGRO_WINDOWED);
    }
    a4_display = w > 0 && h > 0 ? al_create_display(dw, dh) : nullptr;
    // Restored before the result is tested, so the caller's flags survive a failure too.
    al_set_new_display_flags(saved_flags);
    if (!a4_display) {
        _a4_set_error("could not create a %dx%d display", w, h);
        n_log(LOG_ERR, "%s", allegro_error);
        return -1;
    }
    a4_gl_mode = card >= GL_CARD_FIRST && card <= GL_CARD_LAST;
    ALLEGRO_EVENT_QUEUE *q = _a4_input_queue();
    if (q) al_register_event_source(q, al_get_display_event_source(a4_display));
    if (a4_cursor_shown)
        al_show_mouse_cursor(a4_display);
    else
        al_hide_mouse_cursor(a4_display);

    // `screen` keeps the requested size even when the display is larger; only presenting scales
    // it.
    screen = create_bitmap(w, h);
    if (!screen) {
        _a4_set_error("could not create the screen bitmap");
        n_log(LOG_ERR, "%s", allegro_error);
        _a4_destroy_display();
        return -1;
    }
    _a4_bmp(screen)->is_screen = 1;

    const float fw = (float)al_get_display_width(a4_display);
    const float fh = (float)al_get_display_height(a4_display);
    // The smaller ratio keeps the whole picture visible. For 640x480 on a 1920x1080 display the
    // ratios are 3 and 2.25, so the scale is 2.25, the picture is 1440 wide, and the side bars are
    // (1920 - 1440) / 2 = 240 each.
    float scale = std::min(fw / (float)w, fh / (float)h);
    if (!(scale > 0.0f)) scale = 1.0f;
    a4_scale.store(scale);
    a4_off_x.store((fw - (float)w * scale) / 2.0f);
    a4_off_y.store((fh - (float)h * scale) / 2.0f);
    _a4_present();
    return 0;
}

void _a4_present(void) {
    if (!a4_display || !screen) return;
    // Batched drawing has to reach the bitmap before it is read, or the frame would lack the
    // latest shapes.
    _a4_batch_flush();
    ALLEGRO_BITMAP *src = _a4_source(screen, 0);
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_backbuffer(a4_display);
    _a4_set_blend(A4_BLEND_COPY);
    const float scale = a4_scale.load(), ox = a4_off_x.load(), oy = a4_off_y.load();
    // The bars are cleared on each present because the back buffer's content is not guaranteed
    // after a flip. With no bars, the picture covers everything.
    if (ox > 0.0f || oy > 0.0f) al_clear_to_color(al_map_rgb(0, 0, 0));
    al_draw_scaled_bitmap(src, 0, 0, (float)screen->w, (float)screen->h, ox, oy, (float)screen->w * scale,
                          (float)screen->h * scale, 0);
    al_flip_display();
    al_restore_state(&st);
    a4_screen_dirty = 0;
    g_frames++;
}

// Outside GL mode, finished drawing on `screen` is shown at once; drawing on other bitmaps never
// triggers a present.
void _a4_done(BITMAP *target) {
    if (target && target == screen && !a4_gl_mode && a4_display) _a4_present();
}

void allegro_gl_flip(void) {
    if ((a4_gl_mode || a4_screen_dirty) && a4_display && screen) _a4_present();
}

int gfx_mode(int mode, int w, int h, int v_w, int v_h, int depth, double r, double g, double b, double a) {
    if (depth != A4_DEPTH) n_log(LOG_DEBUG, "color depth %d requested, using 32", depth);
    // The result is reversed from set_gfx_mode: 1 is success and 0 is failure. After a failure
    // there is no display, so the message goes to stderr alone.
    if (set_gfx_mode(mode, w, h, v_w, v_h) != 0) {
        allegro_message("Could not set a %dx%d graphics mode: %s", w, h, allegro_error);
        return 0;
    }
    // Components are read as 0 to 1 only if none exceeds 1: (1, 0.5, 0) becomes (255, 127, 0). One
    // larger value makes all three count as 0 to 255.
    if (r <= 1.0 && g <= 1.0 && b <= 1.0) {
        r *= 255.0;
        g *= 255.0;
        b *= 255.0;
    }
    const int saved_gl = a4_gl_mode;
    // GL mode is held on during the clear so that _a4_done does not show it separately; the
    // present below shows it once.
    a4_gl_mode = 1;
    clear_to_color(screen, ((int)r & 255) << 16 | ((int)g & 255) << 8 | ((int)b & 255));
    a4_gl_mode = saved_gl;
    _a4_present();
    return 1;
}

int gfx_status(int action, int value) {
    if (action == GFX_STATUS_SET_GL) a4_gl_mode = value == 1;
    return a4_gl_mode ? 1 : 0;
}

void set_window_title(const char *name) {
    if (a4_display && name) al_set_window_title(a4_display, name);
}

int set_close_button_callback(void (*proc)(void)) {
    a4_close_cb.store(proc);
    return 0;
}

void set_color_depth(int depth) {
    if (depth != A4_DEPTH) n_log(LOG_DEBUG, "color depth %d requested, using 32", depth);
}

void set_uformat(int type) {}

int ustricmp(const char *s1, const char *s2) {
    // Null sorts before any string and equals another null.
    if (!s1 || !s2) return (s1 ? 1 : 0) - (s2 ? 1 : 0);
    return strcasecmp(s1, s2);
}

int install_allegro_gl(void) { return 0; }
void allegro_gl_set_allegro_mode(void) {}
void allegro_gl_unset_allegro_mode(void) {}

void allegro_message(const char *format, ...) {
    if (!format) return;
    char text[A4_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (n < 0) return;
    // n is the length the full text needed, perhaps 5000 where only 4095 bytes fit, so the room in
    // the buffer is passed as the limit.
    text[_utf8_whole_prefix(text, (size_t)n, sizeof(text) - 1)] = '\0';
    fprintf(stderr, "%s\n", text);
    _a4_message_box(text);
}

/* ---- colours ---- */

int makecol(int r, int g, int b) { return (r & 255) << 16 | (g & 255) << 8 | (b & 255); }
int makecol32(int r, int g, int b) { return makecol(r, g, b); }
int makeacol(int r, int g, int b, int a) {
    // The shift is done unsigned because an alpha of 128 or more reaches the sign bit; such
    // colours come out as negative ints.
    return (int)((unsigned)(a & 255) << 24 | (unsigned)makecol(r, g, b));
}
int makeacol32(int r, int g, int b, int a) { return makeacol(r, g, b, a); }
int getr(int c) { return (c >> 16) & 255; }
int getg(int c) { return (c >> 8) & 255; }
int getb(int c) { return c & 255; }
int geta(int c) {
    const int a = (int)(((unsigned)c >> 24) & 255u);
    // makecol leaves the top byte 0, so 0 has to read as opaque. A colour made with alpha 0
    // therefore also reads as 255.
    return a == 0 ? 255 : a;
}
uint32_t _a4_pixel_from_color(int c) {
    const uint32_t alpha = ((uint32_t)c >> 24) & 255u;
    return ((alpha ? alpha : 255u) << 24) | ((uint32_t)c & 0xFFFFFFu);
}
int get_color_depth(void) { return A4_DEPTH; }
int bitmap_color_depth(BITMAP *bmp) { return A4_DEPTH; }
int bitmap_mask_color(BITMAP *bmp) { return A4_MASK_COLOR; }
int is_memory_bitmap(BITMAP *bmp) { return 0; }

/* ---- paths ---- */

char *_a4_resolve(const char *path) {
    __n_assert(path, return nullptr);
    std::string conv(path);
    for (char &c : conv)
        if (c == '\\') c = '/';
    // A path that exists as spelled wins, without scanning directories.
    if (exists(conv.c_str())) return heap_copy(conv);

    std::string built = conv[0] == '/' ? "/" : "";
    size_t pos = 0;
    while (pos < conv.size()) {
        size_t end = conv.find('/', pos);
        if (end == std::string::npos) end = conv.size();
        const std::string comp = conv.substr(pos, end - pos);
        pos = end + 1;
        if (comp.empty()) continue;
        std::string cand = built;
        if (!cand.empty() && cand.back() != '/') cand += '/';
        // Marks where the component starts, so that only the name is replaced and the part already
        // resolved stays.
        const size_t dir_len = cand.size();
        cand += comp;
        /* A candidate cut to fit could name another file: hand the path back
         * as it came, and the loader reports it missing. */
        if (cand.size() >= A4_PATH_MAX) return heap_copy(conv);
        if (!exists(cand.c_str())) {
            const std::string entry = entry_ignoring_case(built, comp);
            // With data/tiles.png on disk, "Data\Tiles.PNG" becomes "data", then "data/tiles.png".
            // A component without a match keeps its spelling, and the walk goes on.
            if (!entry.empty()) cand.replace(dir_len, std::string::npos, entry);
        }
        built = cand;
    }
    return heap_copy(built);
}
