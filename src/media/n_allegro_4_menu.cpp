/* The Allegro-4 layer's image menus: a configuration file names the
 * pictures, their anchors and alignments over a background and the sounds
 * they play; lexMenuRun shows them in a target bitmap stretched over
 * `screen` and lets keys, the pointer or a click choose one. The file is
 * outside input: numbers are clamped and every path it names must stay
 * inside the working directory. */
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "n_allegro_4_private.h"
#include "vaskoro/n_base64.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_config_file.h"

namespace {

/* Keys of the menu's section and of each item's. */
constexpr const char *KEY_BG = "bg";
constexpr const char *KEY_ITEM = "item";
/* What the highlighted copy adds of each picture's own colour. */
constexpr float HIGHLIGHT = 0.35f;
/* Alignments. */
constexpr int ALIGN_START = 0;
constexpr int ALIGN_CENTRE = 1;
constexpr int ALIGN_END = 2;
/* Pixel coordinates handed to the drawing are kept within this (the
 * rectangles of far-off anchors come out of double arithmetic). */
constexpr double DRAW_LIMIT = 1 << 24;
/* The name standing for text parsed from memory in log lines. */
constexpr const char *TEXT_NAME = "menu text";

/* The value of key in the sections named section: the last occurrence in
 * the last section that has it, as a repeated key or section overrides the
 * one before; NULL when absent or empty. Goes by each section's entry index,
 * so keys whose numbered forms look alike ("item1" once, "item" eleven
 * times) never stand for each other. */
const char *value_of(CONFIG_FILE *cfg, const std::string &section, const char *key) {
    const char *found = nullptr;
    const char *name = section.empty() ? CONFIG_FILE_DEFAULT_SECTION : section.c_str();
    list_foreach(node, cfg->sections) {
        CONFIG_FILE_SECTION *s = static_cast<CONFIG_FILE_SECTION *>(node->ptr);
        if (strcmp(s->section_name, name) != 0) continue;
        void *p = nullptr;
        if (!ht_get_ptr(s->entry_index, key, &p) || !p) continue;
        const CONFIG_FILE_ENTRY_NAME *e = static_cast<const CONFIG_FILE_ENTRY_NAME *>(p);
        if (e->nb_occurrences == 0) continue;
        const std::string k = std::string(key) + std::to_string(e->occurrences[e->nb_occurrences - 1]);
        void *v = nullptr;
        found = ht_get_ptr(s->entries, k.c_str(), &v) ? static_cast<const char *>(v) : nullptr;
    }
    return found;
}

bool same_word(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (n_tolower(*a) != n_tolower(*b)) return false;
    return *a == *b;
}

int h_align_of(const char *v) {
    if (!v) return ALIGN_START;
    if (same_word(v, "center") || same_word(v, "centre") || same_word(v, "middle")) return ALIGN_CENTRE;
    return same_word(v, "right") ? ALIGN_END : ALIGN_START;
}

int v_align_of(const char *v) {
    if (!v) return ALIGN_START;
    if (same_word(v, "center") || same_word(v, "centre") || same_word(v, "middle")) return ALIGN_CENTRE;
    return same_word(v, "bottom") ? ALIGN_END : ALIGN_START;
}

/* A decimal number from the file, 0 when absent, clamped to int. */
int number_of(const char *v) {
    if (!v) return 0;
    const long n = strtol(v, nullptr, 10);
    return (int)std::clamp<long>(n, INT_MIN, INT_MAX);
}

/* The working directory's real path (with no trailing '/'), "" when it
 * cannot be had. */
std::string workdir(void) {
    char *real = realpath(".", nullptr);
    if (!real) return "";
    std::string out(real);
    free(real);
    return out == "/" ? "" : out;
}

/* rel, a path the menu file names, resolved as the loaders resolve it, into
 * *out; false (logged) when it is absolute, climbs with "..", or leads
 * (through links) outside the working directory. */
bool path_inside(const char *file, const char *what, const char *rel, std::string *out) {
    std::string p(rel);
    std::replace(p.begin(), p.end(), '\\', '/');
    bool ok = !p.empty() && p[0] != '/';
    for (size_t at = 0; ok && at <= p.size();) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        if (p.compare(at, end - at, "..") == 0 && end - at == 2) ok = false;
        at = end + 1;
    }
    char *resolved = ok ? _a4_resolve(p.c_str()) : nullptr;
    if (ok && !resolved) return false;
    if (ok) {
        /* A file that does not exist is the loader's to report; one that
         * does must really lie here, links followed. */
        char *real = realpath(resolved, nullptr);
        if (real) {
            const std::string wd = workdir(), r(real);
            ok = r.size() > wd.size() && r.compare(0, wd.size(), wd) == 0 && r[wd.size()] == '/';
            free(real);
        }
        if (ok) *out = resolved;
        free(resolved);
    }
    if (!ok) n_log(LOG_ERR, "menu file %s: %s %s is outside the working directory, not loaded", file, what, rel);
    return ok;
}

/* The picture brightened by HIGHLIGHT of its own colour, its alpha kept;
 * NULL when no bitmap can be made. */
BITMAP *highlighted(BITMAP *image) {
    BITMAP *over = create_bitmap(image->w, image->h);
    if (!over) return nullptr;
    ALLEGRO_BITMAP *src = _a4_source(image, 0);
    _a4_target(over);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    _a4_set_blend(A4_BLEND_COPY);
    al_draw_bitmap(src, 0, 0, 0);
    al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ONE, ALLEGRO_ADD, ALLEGRO_ZERO, ALLEGRO_ONE);
    al_draw_tinted_bitmap(src, al_map_rgba_f(HIGHLIGHT, HIGHLIGHT, HIGHLIGHT, 1.0f), 0, 0, 0);
    _a4_done(over);
    return over;
}

BITMAP *load_picture(const char *file, const char *what, const char *rel) {
    std::string path;
    return rel && path_inside(file, what, rel, &path) ? load_bitmap(path.c_str(), nullptr) : nullptr;
}

std::string item_key(int i) { return std::string(KEY_ITEM) + std::to_string(i); }

/* The menu of section in cfg (file names it in log lines); media 0 leaves
 * pictures and sounds out. NULL only when the record cannot be made. */
LexMenu *build(CONFIG_FILE *cfg, const char *file, const char *section, int media) {
    LexMenu *menu = nullptr;
    Malloc(menu, LexMenu, 1);
    if (!menu) return nullptr;
    const std::string sec(section);
    if (media) menu->bg = load_picture(file, "background", value_of(cfg, sec, KEY_BG));
    int n = 0;
    while (n < INT_MAX && value_of(cfg, sec, item_key(n).c_str())) n++;
    if (n == 0) return menu;
    Malloc(menu->items, LEX_ITEM, (size_t)n);
    if (!menu->items) return menu;
    menu->nb_items = n;
    for (int i = 0; i < n; i++) {
        LEX_ITEM &it = menu->items[i];
        const std::string isec = sec + "." + value_of(cfg, sec, item_key(i).c_str());
        it.x = number_of(value_of(cfg, isec, "x"));
        it.y = number_of(value_of(cfg, isec, "y"));
        it.h_align = h_align_of(value_of(cfg, isec, "h_align"));
        it.v_align = v_align_of(value_of(cfg, isec, "v_align"));
        if (!media) continue;
        it.image = load_picture(file, "image", value_of(cfg, isec, "image"));
        if (it.image) it.over = highlighted(it.image);
        const char *sound = value_of(cfg, isec, "sound");
        std::string path;
        if (sound && path_inside(file, "sound", sound, &path)) it.sound = load_sample(path.c_str());
    }
    return menu;
}

/* The first item whose rectangle in buf holds (x, y), or -1. */
int item_at(const LexMenu *menu, const BITMAP *buf, double x, double y) {
    double r[4];
    for (int i = 0; i < menu->nb_items; i++)
        if (_a4_menu_item_rect(menu, i, buf, r) && x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3])
            return i;
    return -1;
}

/* A `screen` position in buf pixels (buf is stretched over `screen`). */
void to_buf(const BITMAP *buf, int sx, int sy, double *x, double *y) {
    *x = sx;
    *y = sy;
    if (screen && screen != buf && screen->w > 0 && screen->h > 0) {
        *x = (double)sx * buf->w / screen->w;
        *y = (double)sy * buf->h / screen->h;
    }
}

void draw(LexMenu *menu, BITMAP *buf) {
    if (menu->bg)
        stretch_blit(menu->bg, buf, 0, 0, menu->bg->w, menu->bg->h, 0, 0, buf->w, buf->h);
    else
        clear_to_color(buf, makecol(0, 0, 0));
    for (int i = 0; i < menu->nb_items; i++) {
        const LEX_ITEM &it = menu->items[i];
        BITMAP *pic = i == menu->selected && it.over ? it.over : it.image;
        double r[4];
        if (!pic || !_a4_menu_item_rect(menu, i, buf, r)) continue;
        const double x1 = std::clamp(floor(r[0]), -DRAW_LIMIT, DRAW_LIMIT);
        const double y1 = std::clamp(floor(r[1]), -DRAW_LIMIT, DRAW_LIMIT);
        const double x2 = std::clamp(floor(r[0] + r[2]), -DRAW_LIMIT, DRAW_LIMIT);
        const double y2 = std::clamp(floor(r[1] + r[3]), -DRAW_LIMIT, DRAW_LIMIT);
        if (x2 <= 0 || y2 <= 0 || x1 >= buf->w || y1 >= buf->h) continue;
        masked_stretch_blit(pic, buf, 0, 0, pic->w, pic->h, (int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1));
    }
    if (screen && screen != buf) stretch_blit(buf, screen, 0, 0, buf->w, buf->h, 0, 0, screen->w, screen->h);
    _a4_present();
}

} // namespace

LexMenu *_a4_menu_parse(const char *text, size_t len, const char *section, int media) {
    __n_assert(section, return nullptr);
    int errors = 0;
    FILE *in = text && len ? fmemopen(const_cast<char *>(text), len, "r") : nullptr;
    CONFIG_FILE *cfg = in ? load_config_file_from_stream(in, TEXT_NAME, &errors) : nullptr;
    if (in) fclose(in);
    if (!cfg) {
        LexMenu *empty = nullptr;
        Malloc(empty, LexMenu, 1);
        return empty;
    }
    LexMenu *menu = build(cfg, TEXT_NAME, section, media);
    destroy_config_file(&cfg);
    return menu;
}

int _a4_menu_item_rect(const LexMenu *menu, int i, const BITMAP *buf, double out[4]) {
    if (!menu || !out || i < 0 || i >= menu->nb_items) return FALSE;
    double sx = 1.0, sy = 1.0;
    if (menu->bg && buf && menu->bg->w > 0 && menu->bg->h > 0) {
        sx = (double)buf->w / menu->bg->w;
        sy = (double)buf->h / menu->bg->h;
    }
    const LEX_ITEM &it = menu->items[i];
    const int w = it.image ? it.image->w : 0, h = it.image ? it.image->h : 0;
    /* In double: an anchor near INT_MIN less half a picture overflows int. */
    double left = it.x, top = it.y;
    if (it.h_align == ALIGN_CENTRE)
        left -= w / 2;
    else if (it.h_align == ALIGN_END)
        left -= w;
    if (it.v_align == ALIGN_CENTRE)
        top -= h / 2;
    else if (it.v_align == ALIGN_START)
        top -= h;
    out[0] = left * sx;
    out[1] = top * sy;
    out[2] = w * sx;
    out[3] = h * sy;
    return TRUE;
}

LexMenu *lexLoadMenuFromFile(const char *file, const char *section) {
    __n_assert(file, return nullptr);
    __n_assert(section, return nullptr);
    char *path = _a4_resolve(file);
    int errors = 0;
    CONFIG_FILE *cfg = path ? load_config_file(path, &errors) : nullptr;
    if (!cfg) {
        n_log(LOG_ERR, "could not load menu file %s", path ? path : file);
        free(path);
        return nullptr;
    }
    LexMenu *menu = build(cfg, path, section, 1);
    destroy_config_file(&cfg);
    free(path);
    return menu;
}

int lexMenuRun(LexMenu *menu, BITMAP *buf) {
    if (!menu || !buf || menu->nb_items <= 0) return -1;
    A4_MODAL m;
    _a4_modal_begin(&m);
    _a4_show_cursor(1);
    _a4_modal_wait(&m, A4_MODAL_SETTLE, [] {
        return _a4_mouse_buttons() == 0 && !_a4_key_held(ALLEGRO_KEY_ESCAPE) && !_a4_key_held(ALLEGRO_KEY_ENTER) &&
               !_a4_key_held(ALLEGRO_KEY_SPACE);
    });
    clear_keybuf();
    _a4_click_clear();
    if (menu->selected < 0 || menu->selected >= menu->nb_items) menu->selected = 0;
    const int n = menu->nb_items;
    int last_x = __atomic_load_n(&mouse_x, __ATOMIC_RELAXED), last_y = __atomic_load_n(&mouse_y, __ATOMIC_RELAXED);
    int choice = -1;
    bool chosen = false;
    while (!chosen) {
        _a4_modal_pass(A4_MODAL_WAIT);
        if (_a4_modal_closed(&m)) break;
        const int mx = __atomic_load_n(&mouse_x, __ATOMIC_RELAXED), my = __atomic_load_n(&mouse_y, __ATOMIC_RELAXED);
        if (mx != last_x || my != last_y) {
            double bx, by;
            to_buf(buf, mx, my, &bx, &by);
            const int hit = item_at(menu, buf, bx, by);
            if (hit >= 0) menu->selected = hit;
            last_x = mx;
            last_y = my;
        }
        int v;
        while (_a4_keybuf_take(&v)) {
            if (chosen) continue;
            switch (v >> 8) {
            case ALLEGRO_KEY_UP:
                menu->selected = (menu->selected + n - 1) % n;
                break;
            case ALLEGRO_KEY_DOWN:
                menu->selected = (menu->selected + 1) % n;
                break;
            case ALLEGRO_KEY_ENTER:
            case ALLEGRO_KEY_PAD_ENTER:
            case ALLEGRO_KEY_SPACE:
                choice = menu->selected;
                chosen = true;
                break;
            case ALLEGRO_KEY_ESCAPE:
                choice = -1;
                chosen = true;
                break;
            default:
                break;
            }
        }
        int cx, cy;
        if (_a4_click_take(&cx, &cy)) {
            double bx, by;
            to_buf(buf, cx, cy, &bx, &by);
            const int hit = item_at(menu, buf, bx, by);
            if (hit >= 0) {
                menu->selected = hit;
                if (!_a4_modal_wait(&m, A4_MODAL_RELEASE, [] { return (_a4_mouse_buttons() & 1) == 0; })) {
                    choice = -1;
                    break;
                }
                choice = hit;
                chosen = true;
            }
        }
        draw(menu, buf);
        if (!chosen) _a4_modal_rest();
    }
    if (chosen && choice >= 0 && menu->items[choice].sound) play_sample(menu->items[choice].sound, 255, 128, 1000, 0);
    if (_a4_key_held(ALLEGRO_KEY_ESCAPE))
        _a4_modal_wait(&m, A4_MODAL_RELEASE, [] { return !_a4_key_held(ALLEGRO_KEY_ESCAPE); });
    clear_keybuf();
    _a4_modal_end(&m);
    return chosen ? choice : -1;
}

BITMAP *lexMenuGetBitmap(LexMenu *menu, int item, int state) {
    if (!menu || item < 0 || item >= menu->nb_items) return nullptr;
    return state == 1 ? menu->items[item].over : menu->items[item].image;
}

LexMenu *lexMenuDestroy(LexMenu *menu) {
    if (!menu) return nullptr;
    for (int i = 0; i < menu->nb_items; i++) {
        destroy_bitmap(menu->items[i].image);
        destroy_bitmap(menu->items[i].over);
        destroy_sample(menu->items[i].sound);
    }
    FreeNoLog(menu->items);
    destroy_bitmap(menu->bg);
    Free(menu);
    return nullptr;
}
