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
 * belong to the HUD. The small compass comes after the tall tracker: on a
 * small screen it still finds a corner the tracker does not. */
const char *const kHudOrder[] = {"Hotbar",     "HUD Player",      "Minimap",
                                 "Chat Input", "HUD Target",      "Tutorial",
                                 "Day Night Wheel", "Status Effects (column)", "Quest Tracker",
                                 "Quest Compass"};
constexpr int kHudOrderCount = (int)(sizeof kHudOrder / sizeof kHudOrder[0]);
/* The strips that also keep clear of the open windows: the tutorial's hint
 * points at what a window shows (its fourth step asks for a click on the
 * bag's first sword), so it must not lie on one. The other strips stay put
 * and the windows go over them, as the player placed them. */
const char *const kClearOfWindows[] = {"Tutorial"};
/* The step of the sweep for a free spot when none lies beside a strip. */
constexpr float kSweepStep = 16;
/* Where the player's figure and those beside it stand: around the
 * screen's centre, the figure's body above its feet. A strip keeping clear
 * of the windows never goes there (the ribbon, pushed off a loot roll's
 * pop-up, jumped to mid-screen over the figures); with no other spot it
 * stays home under the windows, which hide it. */
constexpr float kFigureHalfW = 160, kFigureAbove = 120, kFigureBelow = 120;

int is_open(const N_GUI_WINDOW *w) { return (w->state & N_GUI_WIN_OPEN) && !(w->state & N_GUI_WIN_MINIMISED); }

int hud_rank(const N_GUI_WINDOW *w) {
    for (int i = 0; i < kHudOrderCount; i++)
        if (std::strcmp(w->title, kHudOrder[i]) == 0) return i;
    return w->z_order == N_GUI_ZORDER_FIXED ? kHudOrderCount : -1;
}

bool keeps_clear_of_windows(const N_GUI_WINDOW *w) {
    for (const char *t : kClearOfWindows)
        if (std::strcmp(w->title, t) == 0) return true;
    return false;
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

bool fits(const ScreenRect &r, float sw, float sh) {
    return r.x >= 0 && r.y >= 0 && r.x + r.w <= sw && r.y + r.h <= sh;
}

float dist2(const ScreenRect &a, const ScreenRect &b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

/* Where a strip whose own spot is home goes among the strips already
 * placed: its own spot when free; else the free spot nearest to it among
 * those just beside a placed strip (below, left, right, above); else the
 * nearest free spot of a coarse sweep of the screen; else its own spot,
 * covering, when the screen has no room left. */
ScreenRect make_way(ScreenRect home, const std::vector<ScreenRect> &placed, float sw, float sh) {
    clamp_on_screen(&home, sw, sh);
    if (!first_hit(home, placed)) return home;
    ScreenRect best = home;
    float best_d = -1;
    auto consider = [&](float x, float y) {
        const ScreenRect c{x, y, home.w, home.h};
        if (!fits(c, sw, sh) || first_hit(c, placed)) return;
        const float d = dist2(c, home);
        if (best_d < 0 || d < best_d) best = c, best_d = d;
    };
    const float g = SCREEN_LAYOUT_GAP;
    for (const ScreenRect &q : placed) {
        consider(home.x, q.y + q.h + g);
        consider(q.x - g - home.w, home.y);
        consider(q.x + q.w + g, home.y);
        consider(home.x, q.y - g - home.h);
        consider(q.x - g - home.w, q.y + q.h + g);
        consider(q.x + q.w - home.w, q.y + q.h + g);
    }
    if (best_d >= 0) return best;
    for (float y = 0; y + home.h <= sh; y += kSweepStep)
        for (float x = 0; x + home.w <= sw; x += kSweepStep) consider(x, y);
    return best;
}

/* Where the arrangement put a strip, and the spot it had of its own, so
 * the strip goes home once nothing covers it there and a resize starts
 * from the spots the windows chose themselves. */
struct Moved {
    int id;
    float home_x, home_y, at_x, at_y;
};
N_GUI_CTX *g_moved_gui = nullptr;
std::vector<Moved> g_moved;

Moved *moved_of(int id) {
    for (Moved &m : g_moved)
        if (m.id == id) return &m;
    return nullptr;
}

void forget(int id) {
    for (size_t i = 0; i < g_moved.size(); i++)
        if (g_moved[i].id == id) {
            g_moved.erase(g_moved.begin() + (long)i);
            return;
        }
}

} // namespace

int screen_rect_overlap(const ScreenRect *a, const ScreenRect *b) {
    if (!a || !b) return 0;
    return a->x < b->x + b->w && b->x < a->x + a->w && a->y < b->y + b->h && b->y < a->y + a->h;
}

int screen_layout_arrange_hud(N_GUI_CTX *gui, int screen_w, int screen_h) {
    return screen_layout_arrange_hud_around(gui, screen_w, screen_h, nullptr, 0);
}

int screen_layout_arrange_hud_around(N_GUI_CTX *gui, int screen_w, int screen_h, const ScreenRect *kept, int n) {
    if (!gui || screen_w < 1 || screen_h < 1) return 0;
    std::vector<N_GUI_WINDOW *> hud;
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        if (is_open(w) && hud_rank(w) >= 0 && w->w > 0 && w->h > 0) hud.push_back(w);
    }
    std::stable_sort(hud.begin(), hud.end(),
                     [](const N_GUI_WINDOW *a, const N_GUI_WINDOW *b) { return hud_rank(a) < hud_rank(b); });
    if (g_moved_gui != gui) {
        g_moved.clear();
        g_moved_gui = gui;
    }
    std::vector<ScreenRect> placed, windows;
    for (int i = 0; kept && i < n; i++) placed.push_back(kept[i]);
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (is_open(w) && hud_rank(w) < 0 && !w->native && w->w > 0 && w->h > 0) windows.push_back(rect_of(w));
    }
    int moved = 0;
    for (N_GUI_WINDOW *w : hud) {
        /* a strip still where the arrangement left it starts from its own
         * spot; one moved since (dragged, rebuilt, resized) owns where it is */
        ScreenRect home = rect_of(w);
        if (Moved *m = moved_of(w->id)) {
            if (m->at_x == w->x && m->at_y == w->y) home.x = m->home_x, home.y = m->home_y;
            else forget(w->id);
        }
        ScreenRect r = rect_of(w);
        if (!(w->state & N_GUI_WIN_DRAGGING)) {
            std::vector<ScreenRect> around = placed;
            if (keeps_clear_of_windows(w)) {
                around.insert(around.end(), windows.begin(), windows.end());
                const float cx = (float)screen_w / 2, cy = (float)screen_h / 2;
                around.push_back(ScreenRect{cx - kFigureHalfW, cy - kFigureAbove, 2 * kFigureHalfW,
                                            kFigureAbove + kFigureBelow});
            }
            r = make_way(home, around, (float)screen_w, (float)screen_h);
            /* windows filling the screen leave no such spot: then it keeps
             * clear of the strips alone */
            if (around.size() > placed.size() && first_hit(r, around))
                r = make_way(home, placed, (float)screen_w, (float)screen_h);
        }
        if (r.x != w->x || r.y != w->y) moved++;
        w->x = r.x;
        w->y = r.y;
        forget(w->id);
        if (r.x != home.x || r.y != home.y) g_moved.push_back(Moved{w->id, home.x, home.y, r.x, r.y});
        placed.push_back(r);
    }
    return moved;
}

void screen_layout_restore_hud(N_GUI_CTX *gui) {
    if (!gui || gui != g_moved_gui) return;
    for (const Moved &m : g_moved)
        if (N_GUI_WINDOW *w = n_gui_get_window(gui, m.id); w && w->x == m.at_x && w->y == m.at_y) {
            w->x = m.home_x;
            w->y = m.home_y;
        }
    g_moved.clear();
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
