/* The Allegro-4 layer's text: the built-in and TrueType fonts, measuring,
 * and drawing aligned text with an optional background box. Every text the
 * layer measures or draws passes the shared UTF-8 check first, since
 * Allegro's TTF glyph lookup never returns for a code point above U+10FFFF. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <allegro5/allegro_ttf.h>

#include <string>

#include "n_allegro_4_private.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_utf8.h"

namespace {

/* The textprintf forms' buffer. */
constexpr size_t A4_TEXT_BUF = 1024;
/* Text alignments of draw_text. */
constexpr int ALIGN_LEFT = 0;
constexpr int ALIGN_CENTRE = 1;
constexpr int ALIGN_RIGHT = 2;

/* s as the font may be given it: s itself, or its repaired copy in fixed. */
const char *font_safe(const char *s, std::string *fixed) {
    // The result may point into fixed, so the caller keeps that string alive and unchanged for as
    // long as it uses the pointer.
    return _utf8_sanitize(s, strlen(s), fixed) ? fixed->c_str() : s;
}

// Measures and draws the same repaired string, so the box and the alignment fit what appears. x is
// the left edge, middle or right edge of the text according to align; y is the top of the box. A
// null f falls back to the global font, and a missing bitmap, font or string draws nothing.
void draw_text(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg, int align) {
    const FONT *use = f ? f : font;
    if (!bmp || !use || !use->f || !s) return;
    std::string fixed;
    const char *t = font_safe(s, &fixed);
    const int w = al_get_text_width(use->f, t);
    // Integer halving: a text 101 wide centred on x = 200 starts at 150.
    if (align == ALIGN_CENTRE)
        x -= w / 2;
    else if (align == ALIGN_RIGHT)
        x -= w;
    // A bg of -1 means no box, and a text without width gets none either.
    if (bg != -1 && w > 0) {
        // The fill depends on the shared drawing mode, so solid is forced for the box and the
        // caller's mode is put back afterwards.
        const int saved = a4_draw_mode;
        a4_draw_mode = A4_DRAW_SOLID;
        _a4_fill_quad(bmp, (float)x, (float)y, (float)(x + w), (float)(y + al_get_font_line_height(use->f)), bg);
        a4_draw_mode = saved;
    }
    _a4_target(bmp);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    // A color of -1 is drawn as white instead of being split into channels.
    const ALLEGRO_COLOR c =
        color == -1 ? al_map_rgb(255, 255, 255)
                    : al_map_rgb((unsigned char)getr(color), (unsigned char)getg(color), (unsigned char)getb(color));
    al_draw_text(use->f, c, (float)x, (float)y, 0, t);
    _a4_done(bmp);
}

/* Formats into buf (A4_TEXT_BUF bytes), cutting on a whole character;
 * false when formatting fails. */
bool format_text(char *buf, const char *format, va_list ap) {
    if (!format) return false;
    const int n = vsnprintf(buf, A4_TEXT_BUF, format, ap);
    if (n < 0) return false;
    // vsnprintf returns the length the full text needs, not what it stored: for 1500 bytes n is
    // 1500 while buf holds 1023 and the terminator. The limit of A4_TEXT_BUF - 1 leaves room for
    // the closing zero.
    buf[_utf8_whole_prefix(buf, (size_t)n, A4_TEXT_BUF - 1)] = '\0';
    return true;
}

FONT *load_font(const char *filename, int points, int smooth) {
    char *path = _a4_resolve(filename);
    if (!path) return nullptr;
    // Without a running system or TTF addon the loader is not called, and the null result takes
    // the same error path as a failed load.
    ALLEGRO_FONT *af = al_is_system_installed() && al_is_ttf_addon_initialized()
                           ? al_load_ttf_font(path, points, smooth ? 0 : ALLEGRO_TTF_MONOCHROME)
                           : nullptr;
    if (!af) {
        // The message uses path, so path is freed only after it.
        _a4_set_error("could not load font %s", path);
        n_log(LOG_ERR, "%s", allegro_error);
        free(path);
        return nullptr;
    }
    free(path);
    FONT *f = nullptr;
    Malloc(f, FONT, 1);
    if (!f) {
        // No wrapper owns the Allegro font yet, so it is released here.
        al_destroy_font(af);
        return nullptr;
    }
    f->f = af;
    return f;
}

}  // namespace

void textout_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg) {
    draw_text(bmp, f, s, x, y, color, bg, ALIGN_LEFT);
}

void textout_centre_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg) {
    draw_text(bmp, f, s, x, y, color, bg, ALIGN_CENTRE);
}

void textout_right_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg) {
    draw_text(bmp, f, s, x, y, color, bg, ALIGN_RIGHT);
}

void textprintf_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...) {
    char buf[A4_TEXT_BUF];
    va_list ap;
    va_start(ap, format);
    const bool ok = format_text(buf, format, ap);
    va_end(ap);
    // A null format or a formatting failure draws nothing.
    if (ok) draw_text(bmp, f, buf, x, y, color, bg, ALIGN_LEFT);
}

void textprintf_centre_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...) {
    char buf[A4_TEXT_BUF];
    va_list ap;
    va_start(ap, format);
    const bool ok = format_text(buf, format, ap);
    va_end(ap);
    // Centring uses the width of the text after any cut to the buffer.
    if (ok) draw_text(bmp, f, buf, x, y, color, bg, ALIGN_CENTRE);
}

void textprintf_right_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...) {
    char buf[A4_TEXT_BUF];
    va_list ap;
    va_start(ap, format);
    const bool ok = format_text(buf, format, ap);
    va_end(ap);
    if (ok) draw_text(bmp, f, buf, x, y, color, bg, ALIGN_RIGHT);
}

// Repairs the string as draw_text does, so the width matches what is drawn; 0 when there is no
// font or string.
int text_length(const FONT *f, const char *s) {
    const FONT *use = f ? f : font;
    if (!use || !use->f || !s) return 0;
    std::string fixed;
    return al_get_text_width(use->f, font_safe(s, &fixed));
}

// The font's line height, whatever the text: the same height draw_text gives its background box.
int text_height(const FONT *f) {
    const FONT *use = f ? f : font;
    return use && use->f ? al_get_font_line_height(use->f) : 0;
}

FONT *load_ttf_font(const char *filename, int points, int smooth) { return load_font(filename, points, smooth); }

// Also reads from a file name, exactly as load_ttf_font does.
FONT *load_ttf_font_mem(const char *filename, int points, int smooth) { return load_font(filename, points, smooth); }

void destroy_font(FONT *f) {
    // The global font stays, because calls given a null font fall back to it.
    if (!f || f == font) return;
    al_destroy_font(f->f);
    Free(f);
}
