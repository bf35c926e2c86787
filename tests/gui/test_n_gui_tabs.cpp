/* Tab panel: the first tab active, a click that switches content windows
 * and reports the tab, ignored indexes, the 16-tab limit, re-placing the
 * row, and a click after the record is freed. */
#include "gui_fixture.h"
#include "gui_click.h"

using gui_test::GuiTest;

namespace {

struct Changes {
    int calls = 0, last = -1;
};
void on_change(int tab, void *ud) {
    auto *c = static_cast<Changes *>(ud);
    c->calls++;
    c->last = tab;
}

class Tabs : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        n_gui_set_display_size(ctx, 800, 600);
        parent = n_gui_add_window(ctx, "Tabs", 50, 40, 400, 300);
        page0 = n_gui_add_window(ctx, "Page 0", 50, 120, 400, 200);
        page1 = n_gui_add_window(ctx, "Page 1", 50, 120, 400, 200);
        panel = n_gui_tab_create(ctx, parent, 10, 5, 80, 24, on_change, &changes);
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        n_gui_tab_free(&panel);
        GuiTest::TearDown();
    }
    int parent = -1, page0 = -1, page1 = -1;
    Changes changes;
    N_GUI_TAB_PANEL *panel = nullptr;
};

TEST_F(Tabs, FirstTabActiveAndAClickSwitchesContent) {
    ASSERT_EQ(n_gui_tab_add(panel, "One"), 0);
    EXPECT_EQ(n_gui_tab_get_active(panel), 0);
    EXPECT_EQ(n_gui_button_is_toggled(ctx, panel->button_ids[0]), 1);
    ASSERT_EQ(n_gui_tab_add(panel, "Two"), 1);
    EXPECT_EQ(n_gui_tab_get_active(panel), 0);
    EXPECT_EQ(n_gui_button_is_toggled(ctx, panel->button_ids[1]), 0);
    n_gui_tab_set_content_window(panel, 0, page0);
    n_gui_tab_set_content_window(panel, 1, page1);

    /* A click on the second button, as event processing delivers it. */
    gui_test::click_widget(ctx, panel->button_ids[1]);
    EXPECT_EQ(n_gui_tab_get_active(panel), 1);
    EXPECT_EQ(n_gui_window_is_open(ctx, page1), 1);
    EXPECT_EQ(n_gui_window_is_open(ctx, page0), 0);
    EXPECT_EQ(n_gui_button_is_toggled(ctx, panel->button_ids[0]), 0);
    EXPECT_EQ(n_gui_button_is_toggled(ctx, panel->button_ids[1]), 1);
    EXPECT_EQ(changes.calls, 1);
    EXPECT_EQ(changes.last, 1);

    /* Out of range: ignored, and programmatic switches report nothing. */
    n_gui_tab_set_active(panel, 5);
    n_gui_tab_set_active(panel, -1);
    EXPECT_EQ(n_gui_tab_get_active(panel), 1);
    n_gui_tab_set_active(panel, 0);
    EXPECT_EQ(n_gui_window_is_open(ctx, page0), 1);
    EXPECT_EQ(n_gui_window_is_open(ctx, page1), 0);
    EXPECT_EQ(changes.calls, 1);
}

TEST_F(Tabs, SixteenTabsAtMostAndRelayoutPlacesTheRowAgain) {
    for (int i = 0; i < N_GUI_TAB_MAX; i++) ASSERT_EQ(n_gui_tab_add(panel, "t"), i);
    EXPECT_EQ(n_gui_tab_add(panel, "17th"), -1);
    EXPECT_EQ(n_gui_tab_add(nullptr, "x"), -1);
    EXPECT_EQ(n_gui_tab_get_active(nullptr), -1);

    n_gui_tab_relayout(panel, 20, 30, 50, 0); /* height 0 keeps 24 */
    N_GUI_WIDGET *b3 = n_gui_get_widget(ctx, panel->button_ids[3]);
    ASSERT_NE(b3, nullptr);
    EXPECT_FLOAT_EQ(b3->x, 20 + 3 * 50);
    EXPECT_FLOAT_EQ(b3->y, 30);
    EXPECT_FLOAT_EQ(b3->w, 50);
    EXPECT_FLOAT_EQ(b3->h, 24);
    EXPECT_FLOAT_EQ(b3->norm_x, 170.0f / 400.0f);
}

TEST_F(Tabs, AClickAfterFreeReachesNothing) {
    n_gui_tab_add(panel, "One");
    n_gui_tab_add(panel, "Two");
    int button = panel->button_ids[1];
    n_gui_tab_free(&panel);
    EXPECT_EQ(panel, nullptr);
    gui_test::click_widget(ctx, button); /* ASan: no read of the freed record */
    EXPECT_EQ(changes.calls, 0);
    EXPECT_NE(n_gui_get_widget(ctx, button), nullptr);
}

}  // namespace
