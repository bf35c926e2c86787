/* The tutorial ribbon: built once per step and again on a resize, removed
 * outside steps 1..5, placed and flagged as a strip under the HUD, in the
 * fixed band under every window; the steps' texts in a player's order; the
 * pointer drawn at the inventory steps where the clock puts it, and left
 * out over an open window, whose clicks the ribbon never takes; Skip asks
 * the server once and only with a connection while the ribbon stays; and
 * the server's MSG_TUTORIAL_STEP reaching the bound ribbon through the
 * dispatch. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/client_msg.h"
#include "dialog_fixture.h"
#include "entity_payloads.h"
#include "msg_types.h"
#include "render/world_buffer.h"
#include "net/server_dispatch.h"
#include "ui/game_window.h"
#include "ui/screen_clock.h"
#include "ui/screen_layout.h"
#include "ui/tutorial_hud.h"

namespace {

using namespace dialog_test;

double g_clock = 10.0;
double test_now() { return g_clock; }

/* A server message of ints, serialised as it arrives. */
N_STR *wire(std::vector<int> ints) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    for (int i : ints) add_int_to_msg(m, i);
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    return w;
}

std::vector<std::vector<int>> g_sent;
int capture(NETWORK *, N_STR *text) {
    NETW_MSG *m = make_msg_from_str(text);
    std::vector<int> ints;
    int v;
    while (get_int_from_msg(m, &v) == TRUE) ints.push_back(v);
    delete_msg(&m);
    free_nstr(&text);
    g_sent.push_back(ints);
    return TRUE;
}

class TutorialRibbon : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        g_clock = 10.0;
        screen_clock_set(test_now);
        g_sent.clear();
        game_window_set_send_ops(nullptr, capture);
        client_msg_reset_seq();
        tutorial_hud_init(&hud, ctx, font(), kScreenW, kScreenH);
    }
    void TearDown() override {
        tutorial_hud_bind(nullptr);
        tutorial_hud_destroy(&hud);
        game_window_set_send_ops(nullptr, nullptr);
        screen_clock_set(nullptr);
        DialogTest::TearDown();
    }
    TutorialHud hud;
};

TEST_F(TutorialRibbon, OneBuildPerStepAResizeRebuildsAndOtherStepsRemoveIt) {
    tutorial_hud_set_step(&hud, 3);
    const int first = hud.win_id;
    const N_GUI_WINDOW *w = window(first);
    ASSERT_NE(w, nullptr);
    /* the screen layout's band under the hotbar */
    HudLayout l;
    screen_layout_hud_of(ctx, kScreenW, kScreenH, &l);
    EXPECT_FLOAT_EQ(w->x, l.ribbon.x);
    EXPECT_FLOAT_EQ(w->y, l.ribbon.y);
    EXPECT_FLOAT_EQ(w->w, l.ribbon.w);
    EXPECT_LE(w->w, 760);
    EXPECT_FLOAT_EQ(w->h, 46);
    EXPECT_EQ(w->flags, 0x40 | 0x80);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_FIXED) << "a HUD strip, under every window";
    tutorial_hud_set_step(&hud, 3);
    EXPECT_EQ(hud.win_id, first) << "the same step builds nothing";
    tutorial_hud_resize(&hud, 1024, 768);
    ASSERT_NE(hud.win_id, first);
    EXPECT_EQ(window(first), nullptr);
    screen_layout_hud_of(ctx, 1024, 768, &l);
    EXPECT_FLOAT_EQ(window(hud.win_id)->x, l.ribbon.x);
    EXPECT_FLOAT_EQ(window(hud.win_id)->y, l.ribbon.y);
    for (int step : {0, 6, -1}) {
        tutorial_hud_set_step(&hud, 2);
        ASSERT_GE(hud.win_id, 0);
        const int shown = hud.win_id;
        tutorial_hud_set_step(&hud, step);
        EXPECT_EQ(hud.win_id, -1) << "step " << step;
        EXPECT_EQ(window(shown), nullptr) << "step " << step;
    }
    /* a player's order: the sword found and wielded before the first wolf */
    const struct {
        int step;
        const char *says;
    } order[] = {{TUTORIAL_STEP_WALK, "first steps"},
                 {TUTORIAL_STEP_OPEN_INVENTORY, "Open your inventory"},
                 {TUTORIAL_STEP_EQUIP, "Equip the Short Sword"},
                 {TUTORIAL_STEP_ATTACK, "then F to strike"},
                 {TUTORIAL_STEP_ACCEPT_QUEST, "Elder"}};
    for (const auto &o : order) {
        tutorial_hud_set_step(&hud, o.step);
        const std::string text = label_text(hud.lbl_text_id);
        EXPECT_NE(text.find(o.says), std::string::npos) << "step " << o.step << ": " << text;
        EXPECT_EQ(text.find(" A "), std::string::npos) << text;
    }
    EXPECT_LT(TUTORIAL_STEP_EQUIP, TUTORIAL_STEP_ATTACK);
}

TEST_F(TutorialRibbon, ThePointerBobsUnderTheRibbonAtTheInventorySteps) {
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(kScreenW, kScreenH);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    for (int step : {0, 1, 2, 3, 4, 5}) {
        tutorial_hud_set_step(&hud, step);
        g_frame_draw_calls = 0;
        tutorial_hud_draw(&hud);
        const bool inventory = step == TUTORIAL_STEP_OPEN_INVENTORY || step == TUTORIAL_STEP_EQUIP;
        EXPECT_EQ(g_frame_draw_calls, inventory ? 2 : 0) << "step " << step;
    }
    /* a quarter turn of the bob: the triangle's top 8 px under the
     * ribbon, its tip 14 px lower, under the ribbon's middle */
    tutorial_hud_set_step(&hud, TUTORIAL_STEP_EQUIP);
    g_clock = hud.anim_t0 + M_PI / 6.0;
    al_clear_to_color(al_map_rgb(0, 0, 0));
    tutorial_hud_draw(&hud);
    const N_GUI_WINDOW *rib = window(hud.win_id);
    ASSERT_NE(rib, nullptr);
    const int cx = (int)(rib->x + rib->w / 2), b = (int)(rib->y + rib->h);
    auto lit = [&](int y) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bmp, cx, y), &r, &g, &b);
        return r > 0;
    };
    EXPECT_FALSE(lit(b + 6));
    EXPECT_TRUE(lit(b + 9));
    EXPECT_TRUE(lit(b + 20));
    EXPECT_FALSE(lit(b + 24));
    al_set_target_bitmap(saved);
    al_destroy_bitmap(bmp);
}

TEST_F(TutorialRibbon, AnOpenWindowLiesOverTheRibbonTakesItsClicksAndHidesThePointer) {
    tutorial_hud_set_step(&hud, TUTORIAL_STEP_EQUIP);
    ASSERT_TRUE(tutorial_hud_pointer_rect(&hud, nullptr, nullptr, nullptr, nullptr));
    /* the bag opened after the ribbon was built, over its middle */
    static int clicks = 0;
    clicks = 0;
    const int bag = n_gui_add_window(ctx, "Character & Inventory", 100, 100, 600, 400);
    const int cell = n_gui_add_button(ctx, bag, "", 20, 20, 80, 80, 1, [](int, void *) { clicks++; }, nullptr);
    tutorial_hud_set_step(&hud, TUTORIAL_STEP_ATTACK); /* a step built later still goes under it */
    tutorial_hud_set_step(&hud, TUTORIAL_STEP_EQUIP);
    int ribbon_at = -1, bag_at = -1, i = 0;
    list_foreach(node, ctx->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (w->id == hud.win_id) ribbon_at = i;
        if (w->id == bag) bag_at = i;
        i++;
    }
    EXPECT_LT(ribbon_at, bag_at) << "the ribbon is drawn first, under the bag";
    click_widget(cell);
    EXPECT_EQ(clicks, 1) << "the cell under the ribbon's spot takes the click";
    EXPECT_FALSE(tutorial_hud_pointer_rect(&hud, nullptr, nullptr, nullptr, nullptr));
    g_frame_draw_calls = 0;
    tutorial_hud_draw(&hud);
    EXPECT_EQ(g_frame_draw_calls, 0) << "no pointer drawn over the bag";
    n_gui_close_window(ctx, bag);
    EXPECT_TRUE(tutorial_hud_pointer_rect(&hud, nullptr, nullptr, nullptr, nullptr)) << "the bag closed: back";
}

TEST_F(TutorialRibbon, SkipAsksTheServerOnceAndTheRibbonStays) {
    tutorial_hud_set_step(&hud, 1);
    QueuedSends q; /* a connection object the capture stands behind */
    const ALLEGRO_EVENT none = move(1, 1);
    EXPECT_EQ(tutorial_hud_process_event(&hud, q.netw(), &none), 0);
    click_widget(hud.btn_skip_id);
    const ALLEGRO_EVENT resize = [] {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
        return ev;
    }();
    EXPECT_EQ(tutorial_hud_process_event(&hud, q.netw(), &resize), 0) << "a resize is not the click's";
    EXPECT_EQ(tutorial_hud_process_event(&hud, q.netw(), &none), 1);
    EXPECT_EQ(tutorial_hud_process_event(&hud, q.netw(), &none), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], (std::vector<int>{MSG_TUTORIAL_SKIP, 1}));
    EXPECT_GE(hud.win_id, 0) << "the ribbon waits for the server's next step";

    click_widget(hud.btn_skip_id);
    EXPECT_EQ(tutorial_hud_process_event(&hud, nullptr, &none), 1);
    EXPECT_EQ(g_sent.size(), 1u) << "no connection: nothing sent";
}

TEST_F(TutorialRibbon, TheServersStepReachesTheBoundRibbon) {
    tutorial_hud_bind(&hud);
    NETWORK *netw = nullptr;
    for (int step : {2, 5, 0}) {
        dispatch_server_message(&netw, nullptr, 1, wire({MSG_TUTORIAL_STEP, step}), 1.0);
        EXPECT_EQ(hud.step, step);
        EXPECT_EQ(g_tutorial_step, step);
        EXPECT_EQ(hud.win_id >= 0, step != 0) << "step " << step;
    }
    tutorial_hud_bind(nullptr);
    dispatch_server_message(&netw, nullptr, 1, wire({MSG_TUTORIAL_STEP, 4}), 1.0);
    EXPECT_EQ(g_tutorial_step, 4);
    EXPECT_EQ(hud.step, 0) << "unbound: only stored";
}

} // namespace

namespace {

/* Every step's words are shown whole at every width the window may take:
 * on the smallest a step longer than its line takes a second one. */
TEST_F(TutorialRibbon, EveryStepIsReadWholeFromTheSmallestWindowUp) {
    for (int w : {800, 1000, 1280}) {
        tutorial_hud_resize(&hud, w, w * 3 / 5);
        for (int step = TUTORIAL_STEP_WALK; step <= TUTORIAL_STEP_ACCEPT_QUEST; step++) {
            tutorial_hud_set_step(&hud, step);
            ASSERT_GE(hud.lbl_text_id, 0) << w << " step " << step;
            EXPECT_TRUE(n_gui_label_fits(ctx, hud.lbl_text_id, nullptr, nullptr))
                << w << " step " << step << ": " << label_text(hud.lbl_text_id);
        }
    }
}

} // namespace
