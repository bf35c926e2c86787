/* Moving the HUD strips apart and keeping windows on the screen, every
 * frame: the display size, the font size, a second quest in the tracker or
 * a target picked all change what would overlap, so the arrangement is
 * worked out again from where the windows are now. */
#include "ui/screen_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/* The HUD strips by precedence: one later in the list makes way for one
 * earlier. The chat bar and the tutorial's hint are ordinary windows but
 * belong to the HUD. */
const char *const kHudOrder[] = {"Hotbar",     "HUD Player",      "Minimap",
                                 "Chat Input", "HUD Target",      "Tutorial",
                                 "Day Night Wheel", "Status Effects (column)", "Quest Compass",
                                 "Quest Tracker"};
constexpr int kHudOrderCount = (int)(sizeof kHudOrder / sizeof kHudOrder[0]);
/* Moves tried for one window before it is left where it is. */
constexpr int kMaxMoves = 32;

int is_open(const N_GUI_WINDOW *w) { return (w->state & N_GUI_WIN_OPEN) && !(w->state & N_GUI_WIN_MINIMISED); }

int hud_rank(const N_GUI_WINDOW *w) {
    for (int i = 0; i < kHudOrderCount; i++)
        if (std::strcmp(w->title, kHudOrder[i]) == 0) return i;
    return w->z_order == N_GUI_ZORDER_FIXED ? kHudOrderCount : -1;
}

} // namespace

int screen_layout_is_hud(const N_GUI_WINDOW *w) { return w && hud_rank(w) >= 0; }

namespace {

ScreenRect rect_of(const N_GUI_WINDOW *w) { return ScreenRect{w->x, w->y, w->w, w->h}; }

/* The rectangle widened by the gap, so strips moved apart keep a seam. */
ScreenRect padded(const ScreenRect &r) {
    return ScreenRect{r.x - SCREEN_LAYOUT_GAP / 2, r.y - SCREEN_LAYOUT_GAP / 2, r.w + SCREEN_LAYOUT_GAP,
                      r.h + SCREEN_LAYOUT_GAP};
}

const ScreenRect *first_hit(const ScreenRect &r, const std::vector<ScreenRect> &placed) {
    const ScreenRect p = padded(r);
    for (const ScreenRect &q : placed)
        if (screen_rect_overlap(&p, &q)) return &q;
    return nullptr;
}

/* Keeps r on the screen as far as its size allows (top-left first). */
void clamp_on_screen(ScreenRect *r, float sw, float sh) {
    r->x = std::max(0.0f, std::min(r->x, sw - r->w));
    r->y = std::max(0.0f, std::min(r->y, sh - r->h));
}

/* Where r goes among the strips already placed: below what it covers, or
 * left of it when below runs off the screen; its own spot when free. */
ScreenRect make_way(ScreenRect r, const std::vector<ScreenRect> &placed, float sw, float sh) {
    clamp_on_screen(&r, sw, sh);
    const float home_y = r.y;
    for (int moves = 0; moves < kMaxMoves; moves++) {
        const ScreenRect *q = first_hit(r, placed);
        if (!q) return r;
        if (q->y + q->h + SCREEN_LAYOUT_GAP + r.h <= sh) {
            r.y = q->y + q->h + SCREEN_LAYOUT_GAP;
        } else {
            r.x = q->x - SCREEN_LAYOUT_GAP - r.w;
            r.y = home_y;
            if (r.x < 0) break;
        }
    }
    return r;
}

} // namespace

int screen_rect_overlap(const ScreenRect *a, const ScreenRect *b) {
    if (!a || !b) return 0;
    return a->x < b->x + b->w && b->x < a->x + a->w && a->y < b->y + b->h && b->y < a->y + a->h;
}

int screen_layout_arrange_hud(N_GUI_CTX *gui, int screen_w, int screen_h) {
    if (!gui || screen_w < 1 || screen_h < 1) return 0;
    std::vector<N_GUI_WINDOW *> hud;
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        if (is_open(w) && hud_rank(w) >= 0 && w->w > 0 && w->h > 0) hud.push_back(w);
    }
    std::stable_sort(hud.begin(), hud.end(),
                     [](const N_GUI_WINDOW *a, const N_GUI_WINDOW *b) { return hud_rank(a) < hud_rank(b); });
    std::vector<ScreenRect> placed;
    int moved = 0;
    for (N_GUI_WINDOW *w : hud) {
        ScreenRect r = rect_of(w);
        /* the player's hand decides while it holds the window */
        if (!(w->state & N_GUI_WIN_DRAGGING)) r = make_way(r, placed, (float)screen_w, (float)screen_h);
        if (r.x != w->x || r.y != w->y) {
            w->x = r.x;
            w->y = r.y;
            moved++;
        }
        placed.push_back(r);
    }
    return moved;
}

int screen_layout_fit_windows(N_GUI_CTX *gui, int screen_w, int screen_h) {
    if (!gui || screen_w < 1 || screen_h < 1) return 0;
    const float sw = (float)screen_w, sh = (float)screen_h;
    int changed = 0;
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        if (!is_open(w) || hud_rank(w) >= 0 || w->native) continue;
        const ScreenRect before = rect_of(w);
        if (w->w > sw || w->h > sh) {
            /* what no longer fits is scrolled to, never cut away */
            w->flags |= N_GUI_WIN_SCROLLABLE;
            w->w = std::min(w->w, sw);
            w->h = std::min(w->h, sh);
        }
        ScreenRect r = rect_of(w);
        clamp_on_screen(&r, sw, sh);
        w->x = r.x;
        w->y = r.y;
        if (before.x != w->x || before.y != w->y || before.w != w->w || before.h != w->h) changed++;
    }
    return changed;
}
