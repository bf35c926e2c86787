/* Moving the HUD strips apart and keeping windows on the screen, every
 * frame: the display size, the font size, a second quest in the tracker or
 * a target picked all change what would overlap, so the arrangement is
 * worked out again from where the windows are now. */
#include "ui/screen_layout.h"

#include <allegro5/allegro_font.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <vector>

#include "core/client_config.h"
#include "ui/chat_ui.h"
#include "ui/compass.h"
#include "ui/game_window.h"
#include "ui/hotbar_ui.h"
#include "ui/minimap.h"
#include "ui/pvp_indicator.h"
#include "ui/quest_ui.h"
#include "ui/tutorial_hud.h"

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
/* The step of the sweep for a free spot when none lies beside a strip. */
constexpr float kSweepStep = 16;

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
 * covering, when the screen has no room left. A spot it is moved to never
 * lies on `figure` (the player and the fight around it): the nearest spot
 * beside a strip on the right is often in the middle of the screen. */
ScreenRect make_way(ScreenRect home, const std::vector<ScreenRect> &placed, const ScreenRect &figure, float sw,
                    float sh) {
    clamp_on_screen(&home, sw, sh);
    if (!first_hit(home, placed)) return home;
    ScreenRect best = home;
    float best_d = -1;
    auto consider = [&](float x, float y) {
        const ScreenRect c{x, y, home.w, home.h};
        if (!fits(c, sw, sh) || first_hit(c, placed) || screen_rect_overlap(&c, &figure)) return;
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
/* The open strips where the last arrangement left them. */
std::vector<ScreenRect> g_strips;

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

namespace {

/* The layout's measures: the space kept from the screen's edges and
 * between two pieces, the right column's width (the player frame and its
 * margin), the frames' own sizes, and the display size from which the
 * hotbar has the room for its full form (and keeps the top band under a
 * fifth of the screen). */
constexpr float kEdge = 4, kGap = SCREEN_LAYOUT_GAP, kRightCol = 236;
constexpr float kPlayerW = 220, kTargetW = 180, kTargetH = 58, kTargetEffectsH = 24;
constexpr float kWheelW = 70, kWheelH = 90, kStatusW = 64, kAutoW = 130;
constexpr int kFullHotbarMinW = 1280, kFullHotbarMinH = 800;
/* Where the player's figure is drawn and what rises or stands by it: the
 * camera keeps the figure's anchor at the screen's middle, the figure
 * standing above it (its head 90 px up at zoom 1); a notice rises 72 px
 * from the anchor, a long one is some 260 px wide, and a target two tiles
 * away has its ring 80 px aside. */
constexpr float kFigureHalfW = 150, kFigureAbove = 90, kFigureBelow = 30;
/* The figure itself, without what stands or rises beside it. */
constexpr float kBodyHalfW = 40;
/* The rows of the top band (hotbar, ribbon, target) lie closer together
 * than other pieces: a 600-pixel screen has little height above the head. */
constexpr float kRowGap = 2;

const HudMetrics kDefaultMetrics = {18, 21, 96};

ScreenRect rect(float x, float y, float w, float h) { return ScreenRect{x, y, w, h}; }
float bottom(const ScreenRect &r) { return r.y + r.h; }

} // namespace

void screen_layout_hud(int screen_w, int screen_h, const HudMetrics *metrics, HudLayout *out) {
    if (!out) return;
    *out = HudLayout{};
    if (screen_w < 1 || screen_h < 1) return;
    const HudMetrics &m = metrics ? *metrics : kDefaultMetrics;
    const float W = (float)screen_w, H = (float)screen_h, fs = (float)m.font_size, lh = (float)m.line_height;
    const float D = (float)(m.compass_d > COMPASS_MIN_SIZE ? m.compass_d : COMPASS_MIN_SIZE);
    /* the right column */
    const float P = 4 * fs + 44, row = P + 9;
    out->player = rect(W - kRightCol, 5, kPlayerW, P);
    out->status = rect(W - kRightCol, row, kStatusW, kStatusW);
    out->wheel = rect(W - 161, row, kWheelW, kWheelH);
    out->pvp = rect(W - 16 - PVP_INDICATOR_SIZE, row, PVP_INDICATOR_SIZE, PVP_INDICATOR_SIZE);
    out->auto_attack = rect(W - 16 - kAutoW, bottom(out->wheel) + kGap, kAutoW, lh);
    out->compass = rect(W - D - 12, std::max((H - D) / 2, bottom(out->auto_attack) + kGap), D, D);
    out->minimap = rect(W - MINIMAP_MARGIN, H - MINIMAP_MARGIN, MINIMAP_SIZE, MINIMAP_SIZE);
    /* the top band, left of the right column: centred on the screen when
     * that leaves the column free, else as far right as it may go */
    const float top_right = W - kRightCol - kGap;
    auto centred = [&](float w) { return std::max(kEdge, std::min((W - w) / 2, top_right - w)); };
    out->compact_hotbar = screen_w >= kFullHotbarMinW && screen_h >= kFullHotbarMinH ? 0
                          : HOTBAR_COMPACT_W <= top_right - kEdge                  ? 1
                                                                                   : 2;
    const float bar_w = (float)hotbar_ui_form_width(out->compact_hotbar);
    const float bar_h = out->compact_hotbar ? (float)hotbar_ui_compact_height(m.font_size) : (float)HOTBAR_WIN_H;
    out->hotbar = rect(centred(bar_w), HOTBAR_WIN_TOP, bar_w, bar_h);
    const float ribbon_w = std::min((float)TUTORIAL_RIBBON_W, top_right - 2 * kEdge);
    out->ribbon = rect(centred(ribbon_w), bottom(out->hotbar) + kRowGap, ribbon_w, TUTORIAL_RIBBON_H);
    out->figure = rect(W / 2 - kFigureHalfW, H / 2 - kFigureAbove, 2 * kFigureHalfW, kFigureAbove + kFigureBelow);
    const ScreenRect &fig = out->figure;
    /* the widest a piece down the left may be where it lies beside the
     * figure: on a narrow screen the figure comes within a tracker's or a
     * chat's width of the left edge */
    const float beside_w = fig.x - kGap - kEdge;
    /* the target frame under the ribbon; on a short screen, where it and
     * its row of effects would reach the figure, at the bottom between the
     * chat and the minimap: just under the figure it hid the figures
     * standing a tile or two in front of the player (the townsfolk one
     * talks to, the foe one fights) */
    const float under_ribbon = bottom(out->ribbon) + kRowGap;
    out->target = rect((W - kTargetW) / 2, under_ribbon, kTargetW, kTargetH);
    if (under_ribbon + kTargetH + kTargetEffectsH > fig.y)
        out->target.y = std::max(bottom(fig) + kGap, H - kEdge - kTargetH - kTargetEffectsH);
    /* the bottom band: the chat's bar and its log on the left */
    const float bar_y = H - fs - 12;
    const float log_h = (float)(CHAT_VISIBLE_LINES * (m.line_height + 2) + 8);
    float chat_w = W / 2 - 8;
    if (bar_y - log_h < bottom(fig)) chat_w = std::min(chat_w, beside_w);
    /* and left of the target frame where that stands under the figure */
    if (out->target.y > fig.y && bar_y - log_h < out->target.y + kTargetH + kTargetEffectsH)
        chat_w = std::min(chat_w, out->target.x - kGap - kEdge);
    out->chat_log = rect(kEdge, bar_y - log_h, chat_w, log_h);
    /* the tracker down the left, under the top band's last row */
    const float tracker_y = under_ribbon;
    const float tracker_h = std::max(0.0f, out->chat_log.y - kGap - tracker_y);
    float tracker_w = QUEST_UI_TRACKER_W;
    if (tracker_y < bottom(fig) && tracker_y + tracker_h > fig.y) tracker_w = std::min(tracker_w, beside_w);
    out->tracker = rect(kEdge, tracker_y, tracker_w, tracker_h);
    /* the compass under the right column's rows, else (a short screen)
     * beside the minimap at the bottom */
    if (bottom(out->compass) + kGap > out->minimap.y)
        out->compass = rect(out->minimap.x - kGap - D, bottom(out->minimap) - D, D, D);
    const float right_piece = std::min(out->minimap.x, out->compass.y >= out->minimap.y ? out->compass.x : W);
    /* a target frame at the bottom keeps left of the compass and the
     * minimap there, and the chat left of it */
    if (out->target.y > fig.y) {
        out->target.x = std::max(kEdge, std::min(out->target.x, right_piece - kGap - kTargetW));
        const ScreenRect target_all = rect(out->target.x, out->target.y, kTargetW, kTargetH + kTargetEffectsH);
        if (screen_rect_overlap(&out->chat_log, &target_all))
            out->chat_log.w = std::max(0.0f, out->target.x - kGap - out->chat_log.x);
    }
    /* the reward between the chat and the minimap (or the compass beside
     * it), at the bottom */
    const float free_l = out->chat_log.x + out->chat_log.w + kGap, free_r = right_piece - kGap;
    const float reward_w = std::min((float)QUEST_UI_REWARD_W, std::max(0.0f, free_r - free_l));
    const float reward_h = 2 * lh + 26;
    out->reward = rect(free_l + (free_r - free_l - reward_w) / 2, H - 12 - reward_h, reward_w, reward_h);
    /* over the target frame where that has the bottom */
    const ScreenRect target_all = rect(out->target.x, out->target.y, kTargetW, kTargetH + kTargetEffectsH);
    if (screen_rect_overlap(&out->reward, &target_all)) out->reward.y = out->target.y - kGap - reward_h;
}

HudMetrics screen_layout_metrics(const N_GUI_CTX *gui) {
    HudMetrics m;
    m.font_size = game_window_font_size();
    m.line_height = gui && gui->default_font ? al_get_font_line_height(gui->default_font) : m.font_size + 3;
    m.compass_d = g_client_config.compass_diameter_px;
    return m;
}

void screen_layout_hud_of(const N_GUI_CTX *gui, int screen_w, int screen_h, HudLayout *out) {
    const HudMetrics m = screen_layout_metrics(gui);
    screen_layout_hud(screen_w, screen_h, &m, out);
}

ScreenRect screen_layout_beside_figure(const N_GUI_CTX *gui, int screen_w, int screen_h, float w, float h) {
    HudLayout l;
    screen_layout_hud_of(gui, screen_w, screen_h, &l);
    const ScreenRect f = l.figure;
    const float W = (float)screen_w, H = (float)screen_h, mid_x = f.x + (f.w - w) / 2, mid_y = f.y + (f.h - h) / 2;
    const ScreenRect sides[] = {{f.x + f.w + kGap, mid_y, w, h},
                                {f.x - kGap - w, mid_y, w, h},
                                {mid_x, f.y + f.h + kGap, w, h},
                                {mid_x, f.y - kGap - h, w, h}};
    for (ScreenRect r : sides) {
        /* slid along its side onto the screen, never across the figure */
        if (r.y == mid_y) r.y = std::max(kEdge, std::min(r.y, H - kEdge - h));
        else r.x = std::max(kEdge, std::min(r.x, W - kEdge - w));
        if (r.x >= 0 && r.y >= 0 && r.x + r.w <= W && r.y + r.h <= H) return r;
    }
    ScreenRect r = sides[2];
    clamp_on_screen(&r, W, H);
    return r;
}

ScreenRect screen_layout_away_from_fight(const N_GUI_CTX *gui, int screen_w, int screen_h, float w, float h) {
    /* the bottom middle, between the chat and the minimap: the farthest
     * the screen has below the player, where only the chat's last lines
     * and the reward's room lie (a HUD spot nearer the player would put
     * it back on the foes) */
    ScreenRect r = rect(((float)screen_w - w) / 2, (float)screen_h - h - kEdge, w, h);
    HudLayout l;
    screen_layout_hud_of(gui, screen_w, screen_h, &l);
    if (screen_rect_overlap(&r, &l.figure)) r.y = bottom(l.figure) + kGap;
    clamp_on_screen(&r, (float)screen_w, (float)screen_h);
    return r;
}

ScreenRect screen_layout_clear_spot(const N_GUI_CTX *gui, int screen_w, int screen_h, float w, float h, float pref_x,
                                    float pref_y) {
    ScreenRect pref = rect(pref_x, pref_y, w, h);
    if (screen_w < 1 || screen_h < 1) return pref;
    const float W = (float)screen_w, H = (float)screen_h;
    clamp_on_screen(&pref, W, H);
    HudLayout l;
    screen_layout_hud_of(gui, screen_w, screen_h, &l);
    /* the tracker as far down as it lists quests now: its column is room
     * kept for three, mostly empty */
    ScreenRect tracker = rect(0, 0, 0, 0);
    if (gui && gui->windows)
        list_foreach(node, gui->windows) {
            const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
            if (win && is_open(win) && std::strcmp(win->title, "Quest Tracker") == 0) tracker = rect_of(win);
        }
    /* what a covered place costs: the fight's own pieces far more than the
     * quests the tracker lists and the minimap (where the foes coming show),
     * and those more than the chat, the compass and the reward; the
     * tracker's room for more quests least of all. A small screen has no
     * room to spare for a window this size */
    constexpr float kFight = 100, kTracker = 10, kMinimap = 10, kOther = 1, kTrackerRoom = 0.5f;
    const float bar_y = bottom(l.chat_log);
    const struct {
        ScreenRect at;
        float weight;
    } places[] = {{l.hotbar, kFight},    {l.ribbon, kFight},      {l.target, kFight},  {l.player, kFight},
                  {l.status, kFight},    {l.wheel, kFight},       {l.pvp, kFight},     {l.auto_attack, kFight},
                  {tracker, kTracker},   {l.tracker, kTrackerRoom}, {l.compass, kOther},     {l.reward, kOther},  {l.minimap, kMinimap},
                  {l.chat_log, kOther},  {rect(l.chat_log.x, bar_y, l.chat_log.w, std::max(0.0f, H - bar_y)), kOther}};
    auto cost = [&](const ScreenRect &c) {
        float sum = 0;
        for (const auto &p : places) {
            const float ow = std::min(c.x + c.w, p.at.x + p.at.w) - std::max(c.x, p.at.x);
            const float oh = std::min(c.y + c.h, p.at.y + p.at.h) - std::max(c.y, p.at.y);
            if (ow > 0 && oh > 0) sum += ow * oh * p.weight;
        }
        return sum;
    };
    ScreenRect best = pref;
    float best_cost = -1, best_d = 0;
    auto consider = [&](ScreenRect c) {
        clamp_on_screen(&c, W, H);
        if (screen_rect_overlap(&c, &l.figure)) return;
        const float k = cost(c), d = dist2(c, pref);
        if (best_cost < 0 || k < best_cost || (k == best_cost && d < best_d)) best = c, best_cost = k, best_d = d;
    };
    consider(pref);
    for (float y = 0; y <= H; y += kSweepStep / 2)
        for (float x = 0; x <= W; x += kSweepStep / 2) consider(rect(x, y, w, h));
    return best;
}

ScreenRect screen_layout_figure_body(int screen_w, int screen_h) {
    const float W = (float)screen_w, H = (float)screen_h;
    return rect(W / 2 - kBodyHalfW, H / 2 - kFigureAbove, 2 * kBodyHalfW, kFigureAbove + kFigureBelow);
}

ScreenRect screen_layout_away_from(int screen_w, int screen_h, float w, float h, float away_x, float away_y) {
    const float W = (float)screen_w, H = (float)screen_h;
    const ScreenRect body = screen_layout_figure_body(screen_w, screen_h);
    /* a side and how much it faces the other: the side facing away first */
    struct Side {
        float dx, dy;
        ScreenRect at;
    } sides[] = {{-1, 0, rect(kEdge, (H - h) / 2, w, h)},
                 {1, 0, rect(W - kEdge - w, (H - h) / 2, w, h)},
                 {0, 1, rect((W - w) / 2, H - kEdge - h, w, h)},
                 {0, -1, rect((W - w) / 2, kEdge, w, h)}};
    std::stable_sort(std::begin(sides), std::end(sides), [&](const Side &a, const Side &b) {
        return a.dx * away_x + a.dy * away_y < b.dx * away_x + b.dy * away_y;
    });
    for (Side &s : sides) {
        clamp_on_screen(&s.at, W, H);
        if (!screen_rect_overlap(&s.at, &body)) return s.at;
    }
    ScreenRect r = sides[0].at;
    clamp_on_screen(&r, W, H);
    return r;
}

int screen_layout_place_hud(N_GUI_CTX *gui, int screen_w, int screen_h) {
    if (!gui || screen_w < 1 || screen_h < 1) return 0;
    HudLayout l;
    screen_layout_hud_of(gui, screen_w, screen_h, &l);
    const struct {
        const char *title;
        const ScreenRect *at;
    } places[] = {{"Hotbar", &l.hotbar},           {"Tutorial", &l.ribbon},
                  {"HUD Target", &l.target},       {"HUD Player", &l.player},
                  {"Status Effects (column)", &l.status}, {"Day Night Wheel", &l.wheel},
                  {"PvP Zone", &l.pvp},            {"Quest Compass", &l.compass},
                  {"Quest Tracker", &l.tracker},   {"Minimap", &l.minimap}};
    if (g_moved_gui == gui) g_moved.clear();
    /* a strip built later (the target frame at the next pick, the tracker
     * at the next quest) would take a saved spot of another size: the
     * saved layout's records of the strips are used up here */
    for (int i = 0; gui->pending_layout && i < gui->pending_layout_count; i++)
        for (const auto &p : places)
            if (std::strncmp(gui->pending_layout[i].title, p.title, N_GUI_SHORT_TEXT) == 0)
                gui->pending_layout[i].consumed = 1;
    int moved = 0;
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
        for (const auto &p : places) {
            if (std::strcmp(w->title, p.title) != 0) continue;
            if (w->x != p.at->x || w->y != p.at->y) moved++;
            w->x = p.at->x;
            w->y = p.at->y;
            break;
        }
    }
    return moved;
}

int screen_layout_strips(ScreenRect *out, int max) {
    const int n = std::min(max, (int)g_strips.size());
    for (int i = 0; out && i < n; i++) out[i] = g_strips[(size_t)i];
    return out ? n : 0;
}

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
    std::vector<ScreenRect> placed;
    for (int i = 0; kept && i < n; i++) placed.push_back(kept[i]);
    HudLayout layout;
    screen_layout_hud_of(gui, screen_w, screen_h, &layout);
    g_strips.clear();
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
        if (!(w->state & N_GUI_WIN_DRAGGING)) r = make_way(home, placed, layout.figure, (float)screen_w, (float)screen_h);
        if (r.x != w->x || r.y != w->y) moved++;
        w->x = r.x;
        w->y = r.y;
        forget(w->id);
        if (r.x != home.x || r.y != home.y) g_moved.push_back(Moved{w->id, home.x, home.y, r.x, r.y});
        placed.push_back(r);
        g_strips.push_back(r);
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
