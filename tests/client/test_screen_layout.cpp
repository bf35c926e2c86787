/* The screen's arrangement: the HUD strips at their built-in spots on the
 * reported display sizes (where the tracker sat on the clock and the
 * compass, the target frame on the hotbar, the player frame on its last
 * slots) end up apart and on the screen; a window taller or wider than the
 * screen is cut to it and scrolls; one pushed off an edge comes back; the
 * tutorial's ribbon, rebuilt at its spot at each step, keeps off the open
 * bag. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../gui/gui_fixture.h"
#include "ui/screen_layout.h"
#include "ui/tutorial_hud.h"

namespace {

using gui_test::GuiTest;

class ScreenLayout : public GuiTest {
  protected:
    int hud(const char *title, float x, float y, float w, float h) {
        const int id = n_gui_add_window(ctx, title, x, y, w, h);
        n_gui_window_set_zorder(ctx, id, N_GUI_ZORDER_FIXED, 0);
        return id;
    }
    /* The HUD at the spots it had before the screen layout for a w x h
     * display (font size 18, a 120 px compass, a tracker with two quests). */
    void build_default_hud(int w, int h) {
        const float W = (float)w, H = (float)h;
        hud("Hotbar", W / 2 - 400, 4, 800, 124);
        hud("HUD Player", W - 236, 5, 220, 116);
        hud("HUD Target", (W - 180) / 2, 10, 180, 40);
        hud("Day Night Wheel", W - 161, 125, 70, 90);
        hud("Status Effects (column)", W - 236, 125, 64, 64);
        hud("Quest Tracker", W - 276, 170, 260, 150);
        hud("Quest Compass", W - 120 - 12, (H - 120) / 2, 120, 120);
        hud("Minimap", W - 212, H - 212, 200, 200);
        n_gui_add_window(ctx, "Chat Input", 4, H - 30, W / 2 - 8, 26);
    }
    std::string faults(int w, int h) {
        std::vector<const N_GUI_WINDOW *> open;
        list_foreach(node, ctx->windows) open.push_back((const N_GUI_WINDOW *)node->ptr);
        std::string out;
        for (size_t i = 0; i < open.size(); i++) {
            const N_GUI_WINDOW *a = open[i];
            const ScreenRect ra{a->x, a->y, a->w, a->h};
            if (a->x < 0 || a->y < 0 || a->x + a->w > (float)w || a->y + a->h > (float)h)
                out += std::string(a->title) + " off the screen\n";
            for (size_t j = i + 1; j < open.size(); j++) {
                const ScreenRect rb{open[j]->x, open[j]->y, open[j]->w, open[j]->h};
                if (screen_rect_overlap(&ra, &rb)) out += std::string(a->title) + " on " + open[j]->title + "\n";
            }
        }
        return out;
    }
};

TEST_F(ScreenLayout, TheBuiltInHudComesApartOnBothReportedSizes) {
    const struct {
        int w, h;
    } sizes[] = {{1280, 720}, {1000, 600}, {1280, 800}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        while (ctx->windows->nb_items > 0) n_gui_destroy_window(ctx, ((N_GUI_WINDOW *)ctx->windows->start->ptr)->id);
        build_default_hud(sz.w, sz.h);
        EXPECT_NE(faults(sz.w, sz.h), "") << "the built-in spots overlap";
        EXPECT_GT(screen_layout_arrange_hud(ctx, sz.w, sz.h), 0);
        EXPECT_EQ(faults(sz.w, sz.h), "");
        /* a second pass finds nothing to move */
        EXPECT_EQ(screen_layout_arrange_hud(ctx, sz.w, sz.h), 0);
    }
}

TEST_F(ScreenLayout, TheHotbarAndPlayerFrameKeepTheirPlaceOthersMakeWay) {
    const int bar = hud("Hotbar", 100, 4, 800, 124);
    const int target = hud("HUD Target", 410, 10, 180, 40);
    const int held = hud("Quest Tracker", 300, 300, 100, 100);
    hud("Minimap", 320, 320, 50, 50);
    n_gui_get_window(ctx, held)->state |= N_GUI_WIN_DRAGGING;
    screen_layout_arrange_hud(ctx, 1000, 600);
    EXPECT_EQ(n_gui_get_window(ctx, bar)->y, 4.0f);
    EXPECT_EQ(n_gui_get_window(ctx, target)->y, 4.0f + 124.0f + SCREEN_LAYOUT_GAP);
    /* the one in the player's hand stays where the hand has it */
    EXPECT_EQ(n_gui_get_window(ctx, held)->x, 300.0f);
    EXPECT_EQ(n_gui_get_window(ctx, held)->y, 300.0f);
    EXPECT_EQ(screen_layout_arrange_hud(nullptr, 1000, 600), 0);
    EXPECT_EQ(screen_layout_arrange_hud(ctx, 0, 600), 0);
}

/* A strip pushed aside goes home when what covered it closes, and a
 * resize starts from its own spot (a window scaled from where it was
 * pushed would drift away from its corner). */
TEST_F(ScreenLayout, AStripPushedAsideGoesHomeAndAResizeStartsFromHome) {
    const int target = hud("HUD Target", 410, 10, 180, 40);
    const int pvp = hud("PvP Zone", 1240, 10, 32, 32);
    const int player = hud("HUD Player", 1044, 5, 220, 116);
    screen_layout_arrange_hud(ctx, 1280, 720);
    const N_GUI_WINDOW *p = n_gui_get_window(ctx, pvp);
    ASSERT_FALSE(p->x == 1240.0f && p->y == 10.0f) << "pushed off the player frame";
    n_gui_close_window(ctx, player);
    screen_layout_arrange_hud(ctx, 1280, 720);
    EXPECT_EQ(p->x, 1240.0f);
    EXPECT_EQ(p->y, 10.0f);
    n_gui_open_window(ctx, player);
    screen_layout_arrange_hud(ctx, 1280, 720);
    screen_layout_restore_hud(ctx);
    EXPECT_EQ(p->x, 1240.0f);
    EXPECT_EQ(p->y, 10.0f);
    EXPECT_EQ(n_gui_get_window(ctx, target)->x, 410.0f);
    screen_layout_restore_hud(nullptr);
}

/* The ribbon has a band of its own: a window opened over it hides it (the
 * strips lie under every window) and it does not wander off to another
 * spot, where it would cover what stands there. */
TEST_F(ScreenLayout, TheTutorialRibbonStaysInItsBandUnderAnOpenWindow) {
    TutorialHud t;
    tutorial_hud_init(&t, ctx, nullptr, 1280, 720);
    tutorial_hud_set_step(&t, 3);
    const N_GUI_WINDOW *ribbon = n_gui_get_window(ctx, t.win_id);
    ASSERT_NE(ribbon, nullptr);
    HudLayout l;
    screen_layout_hud_of(ctx, 1280, 720, &l);
    EXPECT_EQ(ribbon->x, l.ribbon.x);
    EXPECT_EQ(ribbon->y, l.ribbon.y);
    EXPECT_EQ(ribbon->w, l.ribbon.w);
    const int bag = n_gui_add_window(ctx, "Inventory", 380, 130, 520, 420);
    screen_layout_arrange_hud(ctx, 1280, 720);
    EXPECT_EQ(ribbon->x, l.ribbon.x);
    EXPECT_EQ(ribbon->y, l.ribbon.y);
    EXPECT_EQ(ribbon->z_order, N_GUI_ZORDER_FIXED) << "under the bag";
    n_gui_destroy_window(ctx, bag);
    tutorial_hud_destroy(&t);
}

/* A loot roll's pop-up over the ribbon's own spot on the small screens:
 * the ribbon never leaves for the middle of the screen, where the figures
 * fighting for the loot stand; with no spot left it stays home, under the
 * pop-up. */
TEST_F(ScreenLayout, TheTutorialRibbonNeverJumpsOverTheFiguresInTheMiddle) {
    const struct {
        int w, h;
    } sizes[] = {{1000, 600}, {1280, 720}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        build_default_hud(sz.w, sz.h);
        screen_layout_place_hud(ctx, sz.w, sz.h); /* as the world's entry puts them */
        HudLayout l;
        screen_layout_hud_of(ctx, sz.w, sz.h, &l);
        list_foreach(node, ctx->windows) {
            N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
            if (std::string(w->title) == "Hotbar") w->w = l.hotbar.w, w->h = l.hotbar.h; /* its form for the size */
        }
        const float lw = 360, lh = 180;
        const int roll = n_gui_add_window(ctx, "Loot Roll", ((float)sz.w - lw) / 2, ((float)sz.h - lh) * 0.4f, lw, lh);
        n_gui_window_set_zorder(ctx, roll, N_GUI_ZORDER_POPUP, 0);
        TutorialHud t;
        tutorial_hud_init(&t, ctx, nullptr, sz.w, sz.h);
        tutorial_hud_set_step(&t, 4);
        for (int pass = 0; pass < 2; pass++) screen_layout_arrange_hud(ctx, sz.w, sz.h);
        const N_GUI_WINDOW *ribbon = n_gui_get_window(ctx, t.win_id);
        ASSERT_NE(ribbon, nullptr);
        /* the player's feet at the centre, the figure above them */
        const ScreenRect figures{(float)sz.w / 2 - 40, (float)sz.h / 2 - 100, 80, 140};
        const ScreenRect rr{ribbon->x, ribbon->y, ribbon->w, ribbon->h};
        EXPECT_FALSE(screen_rect_overlap(&rr, &figures)) << "ribbon at " << rr.x << "," << rr.y;
        tutorial_hud_destroy(&t);
        while (ctx->windows->nb_items > 0) n_gui_destroy_window(ctx, ((N_GUI_WINDOW *)ctx->windows->start->ptr)->id);
    }
}

/* A strip that has to make way (the game menu's closing, a grown column
 * or the chat's log taking its spot) never goes onto the figure's place:
 * the free spot nearest to its own lies beside the player, not on it. Here
 * the whole right side is taken, so the compass's nearest spot to the left
 * would be in the middle of the screen. */
TEST_F(ScreenLayout, AStripMakingWayNeverLandsOnTheFiguresPlace) {
    const struct {
        int w, h;
    } sizes[] = {{1000, 600}, {1280, 720}, {1440, 900}};
    for (const auto &sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        const int compass = hud("Quest Compass", (float)sz.w - 108, ((float)sz.h - 96) / 2, 96, 96);
        HudLayout l;
        screen_layout_hud_of(ctx, sz.w, sz.h, &l);
        const ScreenRect taken{l.figure.x + l.figure.w, 0, (float)sz.w - l.figure.x - l.figure.w, (float)sz.h};
        screen_layout_arrange_hud_around(ctx, sz.w, sz.h, &taken, 1);
        const N_GUI_WINDOW *c = n_gui_get_window(ctx, compass);
        ASSERT_NE(c, nullptr);
        const ScreenRect r{c->x, c->y, c->w, c->h};
        EXPECT_FALSE(screen_rect_overlap(&r, &l.figure)) << "compass at " << r.x << "," << r.y;
        EXPECT_FALSE(screen_rect_overlap(&r, &taken)) << "compass at " << r.x << "," << r.y;
        n_gui_destroy_window(ctx, compass);
    }
}

TEST_F(ScreenLayout, AWindowLargerThanTheScreenScrollsAndOneOffAnEdgeComesBack) {
    const int tall = n_gui_add_window(ctx, "Inventory", 230, -10, 820, 760);
    const int off = n_gui_add_window(ctx, "Chat Log Viewer", 900, 500, 420, 340);
    const int fine = n_gui_add_window(ctx, "Stats", 10, 10, 100, 100);
    EXPECT_EQ(screen_layout_fit_windows(ctx, 1000, 600), 2);
    const N_GUI_WINDOW *t = n_gui_get_window(ctx, tall);
    EXPECT_EQ(t->w, 820.0f);
    EXPECT_EQ(t->h, 600.0f);
    EXPECT_EQ(t->y, 0.0f);
    EXPECT_TRUE(t->flags & N_GUI_WIN_SCROLLABLE);
    const N_GUI_WINDOW *o = n_gui_get_window(ctx, off);
    EXPECT_EQ(o->x, 1000.0f - 420.0f);
    EXPECT_EQ(o->y, 600.0f - 340.0f);
    EXPECT_FALSE(o->flags & N_GUI_WIN_SCROLLABLE);
    EXPECT_EQ(n_gui_get_window(ctx, fine)->x, 10.0f);
    EXPECT_EQ(screen_layout_fit_windows(ctx, 1000, 600), 0);
}

/* The one layout of the HUD, on the small screens a newcomer has (down to
 * the smallest window, 800 x 480) and on larger ones, at the font sizes the settings allow: every piece lies on
 * the screen, none on another, none on the player's figure with the
 * notices rising over it; the target frame's row of effects and the
 * status column with two effects count, the tracker has room for a quest,
 * and the top band leaves most of a small screen to the world. */
TEST(HudLayoutTable, NoPieceCoversAnotherNorThePlayersFigure) {
    const struct {
        int w, h, fs, lh;
    } cases[] = {{1000, 600, 18, 21}, {1280, 720, 18, 21}, {1000, 600, 14, 17}, {1000, 600, 22, 25},
                 {1280, 720, 22, 25}, {1280, 800, 18, 21}, {1920, 1080, 18, 21}, {1440, 900, 18, 21},
                 {1440, 900, 22, 25}, {1001, 601, 18, 21}, {1100, 640, 22, 25}, {800, 480, 18, 21},
                 {800, 480, 14, 17},  {854, 480, 18, 21},  {900, 540, 18, 21}, {960, 540, 18, 21},
                 {1024, 576, 18, 21}, {800, 600, 18, 21},  {1000, 480, 18, 21}, {1280, 480, 18, 21},
                 {801, 481, 18, 21}};
    for (const auto &c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h) + " font " + std::to_string(c.fs);
        SCOPED_TRACE(size);
        const HudMetrics m{c.fs, c.lh, 96};
        HudLayout l;
        screen_layout_hud(c.w, c.h, &m, &l);
        ScreenRect target = l.target, status = l.status;
        target.h += 24;           /* the target's effects under its frame */
        status.h = 2 * 64 + 8;    /* two effects in the column */
        const ScreenRect tracker1{l.tracker.x, l.tracker.y, l.tracker.w, (float)(3 * c.lh + 9 + 8)};
        const struct {
            const char *name;
            ScreenRect r;
        } pieces[] = {{"hotbar", l.hotbar},   {"ribbon", l.ribbon},     {"target", target},
                      {"player", l.player},   {"status", status},       {"wheel", l.wheel},
                      {"pvp", l.pvp},         {"auto attack", l.auto_attack}, {"compass", l.compass},
                      {"tracker", l.tracker}, {"reward", l.reward},     {"minimap", l.minimap},
                      {"chat", l.chat_log}};
        std::string faults;
        for (size_t i = 0; i < sizeof pieces / sizeof pieces[0]; i++) {
            const ScreenRect &a = pieces[i].r;
            if (a.w <= 0 || a.h <= 0 || a.x < 0 || a.y < 0 || a.x + a.w > (float)c.w || a.y + a.h > (float)c.h)
                faults += std::string(pieces[i].name) + " not on the screen\n";
            if (screen_rect_overlap(&a, &l.figure)) faults += std::string(pieces[i].name) + " on the figure\n";
            for (size_t j = i + 1; j < sizeof pieces / sizeof pieces[0]; j++)
                if (screen_rect_overlap(&a, &pieces[j].r))
                    faults += std::string(pieces[i].name) + " on " + pieces[j].name + "\n";
        }
        EXPECT_EQ(faults, "");
        /* the figure's place holds the player (its anchor at the middle,
         * its 32 x 48 figure standing 40 px above it) and the notice's
         * 72 px rise over the anchor */
        const ScreenRect player{(float)c.w / 2 - 32, (float)c.h / 2 - 88, 32, 88 + 20};
        const ScreenRect inside{l.figure.x + 1, l.figure.y + 1, l.figure.w - 2, l.figure.h - 2};
        EXPECT_TRUE(player.x >= inside.x && player.y >= inside.y && player.x + player.w <= inside.x + inside.w &&
                    player.y + player.h <= inside.y + inside.h);
        EXPECT_LE(tracker1.h, l.tracker.h) << "no room for one quest";
        EXPECT_LE(l.hotbar.y + l.hotbar.h, (float)c.h / 6) << "the hotbar takes too much of the top";
        EXPECT_EQ(l.compact_hotbar != 0, c.w < 1280 || c.h < 800);
    }
}

/* The target frame leaves the figures around the player in sight: the
 * player, those beside it and those standing up to two tiles in front of
 * it (a tile is 33 px high at zoom 1), on the small screens a newcomer has
 * and the common larger ones; and the hotbar. At 800 x 480 it stood just
 * under the figure (y 274-356 with its effects) and hid the Villager, the
 * Drillmaster and the Guard beside the player. */
TEST(HudLayoutTable, TheTargetFrameLeavesTheFiguresAroundThePlayerAndTheHotbarClear) {
    const struct {
        int w, h;
    } sizes[] = {{800, 480}, {1000, 600}, {1280, 720}, {854, 480}, {960, 540}, {1024, 576}, {1280, 480}};
    for (const auto &z : sizes) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
        HudLayout l;
        screen_layout_hud(z.w, z.h, nullptr, &l);
        const ScreenRect target{l.target.x, l.target.y, l.target.w, l.target.h + 24};
        const ScreenRect around{l.figure.x, l.figure.y, l.figure.w, l.figure.h + 2 * 33};
        EXPECT_FALSE(screen_rect_overlap(&target, &around)) << "target at y " << target.y << "-" << target.y + target.h;
        EXPECT_FALSE(screen_rect_overlap(&target, &l.hotbar));
        EXPECT_LE(target.y + target.h, (float)z.h);
    }
}

/* Strips put where another size, or a layout saved at one, left them
 * come back to their places; the ones the layout does not place stay. */
TEST_F(ScreenLayout, PlacingTheHudPutsEveryStripAtItsPlace) {
    build_default_hud(1000, 600);
    const int other = hud("Moderator Mark", 7, 9, 20, 20);
    EXPECT_GT(screen_layout_place_hud(ctx, 1280, 720), 0);
    HudLayout l;
    screen_layout_hud_of(ctx, 1280, 720, &l);
    const struct {
        const char *title;
        ScreenRect at;
    } want[] = {{"Hotbar", l.hotbar},   {"HUD Player", l.player}, {"HUD Target", l.target},
                {"Day Night Wheel", l.wheel}, {"Status Effects (column)", l.status},
                {"Quest Tracker", l.tracker}, {"Quest Compass", l.compass}, {"Minimap", l.minimap}};
    list_foreach(node, ctx->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        for (const auto &p : want)
            if (std::string(w->title) == p.title) {
                EXPECT_EQ(w->x, p.at.x) << p.title;
                EXPECT_EQ(w->y, p.at.y) << p.title;
            }
    }
    EXPECT_EQ(n_gui_get_window(ctx, other)->x, 7.0f);
    EXPECT_EQ(screen_layout_place_hud(ctx, 1280, 720), 0);
    EXPECT_EQ(screen_layout_place_hud(nullptr, 1280, 720), 0);
}

TEST(ScreenRects, OverlapNeedsSharedArea) {
    const ScreenRect a{0, 0, 10, 10};
    const struct {
        ScreenRect b;
        int overlap;
    } cases[] = {{{5, 5, 10, 10}, 1}, {{10, 0, 5, 5}, 0}, {{0, 10, 5, 5}, 0}, {{-5, -5, 5, 5}, 0}, {{2, 2, 1, 1}, 1}};
    for (const auto &c : cases) EXPECT_EQ(screen_rect_overlap(&a, &c.b), c.overlap) << c.b.x << "," << c.b.y;
    EXPECT_EQ(screen_rect_overlap(nullptr, &a), 0);
}

} // namespace
