/* Section list: the display order, folding that moves later sections up
 * and relabels the header, header clicks, the first header's inset, hidden
 * sections and members, the content height, and clicks after free. */
#include <string>
#include <vector>

#include "event_fixture.h"
#include "gui_click.h"
#include "log_capture.h"
#include "vaskoro/n_gui_sectionlist.h"

using gui_test::EventTest;

namespace {

// Keeps one (section, folded) pair per callback in call order, so a test can check what a click
// reported and also that a call from code reported nothing.
struct Toggles {
    std::vector<std::pair<int, int>> calls;
};
// The list hands back the pointer given at creation as ud, which has to be the fixture's Toggles
// for this cast to hold.
void on_toggle(int section, int folded, void *ud) { static_cast<Toggles *>(ud)->calls.push_back({section, folded}); }

/* Three sections at x 10, from y 5, 200 wide, headers 24 high, gap 4. Each
 * has two members: 30 and 40 high, the second 50 below the first. */
class Sections : public EventTest {
  protected:
    // Headers are first put 200 apart, at y 5, 205 and 405, with members placed relative to their
    // own header. Adding a member takes its offset from that position (0 for a, 50 for b), and the
    // closing relayout then packs the sections. The tests therefore start from stacked positions,
    // not from these.
    void SetUp() override {
        EventTest::SetUp();
        win = n_gui_add_window(ctx, "Sections", 0, 0, 300, 500);
        sl = n_gui_sectionlist_create(ctx, win, 10, 5, 200, 24, 4, on_toggle, &toggles);
        ASSERT_NE(sl, nullptr);
        for (int s = 0; s < 3; s++) {
            float hy = 5 + 200.0f * s;
            ASSERT_EQ(n_gui_sectionlist_add_section(sl, ("Part " + std::to_string(s)).c_str(), hy, 0), s);
            float top = hy + 24 + 4;
            a[s] = n_gui_add_label(ctx, win, "a", 20, top, 100, 30, 0);
            b[s] = n_gui_add_label(ctx, win, "b", 20, top + 50, 100, 40, 0);
            ASSERT_EQ(n_gui_sectionlist_add_widget(sl, s, a[s]), 0);
            ASSERT_EQ(n_gui_sectionlist_add_widget(sl, s, b[s]), 0);
        }
        n_gui_sectionlist_relayout(sl);
    }
    void TearDown() override {
        // The list goes before the base teardown, while ctx can still be used. The check covers a
        // setup that stopped early and a test that already freed the list, since freeing sets sl
        // to null.
        if (sl) n_gui_sectionlist_free(&sl);
        EventTest::TearDown();
    }
    // Takes the section's index from creation, not its place in the display order, so header_y(2)
    // can be the topmost one after a reorder.
    float header_y(int s) { return n_gui_get_widget(ctx, sl->sections[s].header_id)->y; }
    float y_of(int id) { return n_gui_get_widget(ctx, id)->y; }
    int win = -1, a[3] = {-1, -1, -1}, b[3] = {-1, -1, -1};
    N_GUI_SECTIONLIST *sl = nullptr;
    Toggles toggles;
};

}  // namespace

TEST_F(Sections, StackedByTheirNaturalHeight) {
    // The natural height is the lowest member edge, not the sum of heights: the larger of 0 + 30
    // and 50 + 40.
    EXPECT_FLOAT_EQ(sl->sections[0].natural_h, 90);
    EXPECT_FLOAT_EQ(header_y(0), 5);
    // A header with its gap takes 24 + 4 = 28 and the members with theirs 90 + 4 = 94. One open
    // section is thus 122 high, and the headers land at 5, 127 and 249.
    EXPECT_FLOAT_EQ(header_y(1), 5 + 28 + 94);
    EXPECT_FLOAT_EQ(header_y(2), 5 + 2 * 122);
    EXPECT_FLOAT_EQ(y_of(b[1]), header_y(1) + 28 + 50);
    // The content height counts from the top of the window, so it includes the starting y of 5 as
    // well as the gap after the last section: 371.
    EXPECT_FLOAT_EQ(n_gui_sectionlist_content_height(sl), 5 + 3 * 122);
    EXPECT_STREQ(n_gui_button_get_label(ctx, sl->sections[1].header_id), "- Part 1");
    EXPECT_EQ(n_gui_sectionlist_get_count(sl), 3);
}

TEST_F(Sections, OrderTakesEachValidIndexOnceThenTheRest) {
    const int order[] = {2, 2, 0};
    // The second 2 is skipped and the unnamed section 1 goes to the end, giving 2, 0, 1. The call
    // lays the list out itself, as the header positions below show without a relayout.
    n_gui_sectionlist_set_order(sl, order, 3);
    EXPECT_EQ(n_gui_sectionlist_get_order(sl, 0), 2);
    EXPECT_EQ(n_gui_sectionlist_get_order(sl, 1), 0);
    EXPECT_EQ(n_gui_sectionlist_get_order(sl, 2), 1);
    // A position past the last section answers -1.
    EXPECT_EQ(n_gui_sectionlist_get_order(sl, 3), -1);
    EXPECT_FLOAT_EQ(header_y(2), 5);
    EXPECT_FLOAT_EQ(header_y(0), 5 + 122);
    // 7 and -1 name no section and are dropped, so only 1 is placed. The rest follow by ascending
    // index (0, 2), not in the order they had before (2, 0).
    const int junk[] = {7, -1, 1};
    n_gui_sectionlist_set_order(sl, junk, 3);
    EXPECT_EQ(n_gui_sectionlist_get_order(sl, 0), 1);
    EXPECT_EQ(n_gui_sectionlist_get_order(sl, 1), 0);
    EXPECT_EQ(n_gui_sectionlist_get_order(sl, 2), 2);
}

TEST_F(Sections, FoldingHidesMembersMovesLaterSectionsAndRelabels) {
    float before = header_y(2);
    n_gui_sectionlist_set_folded(sl, 0, 1);
    EXPECT_EQ(n_gui_sectionlist_is_folded(sl, 0), 1);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, a[0]), 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, b[0]), 0);
    // A folded section keeps its header and one gap, 28 in all, and loses the 94 of its members.
    // Header 1 rises from 127 to 33 and header 2 from 249 to 155.
    EXPECT_FLOAT_EQ(header_y(1), 5 + 28);
    EXPECT_FLOAT_EQ(header_y(2), before - (90 + 4));
    EXPECT_STREQ(n_gui_button_get_label(ctx, sl->sections[0].header_id), "+ Part 0");
    EXPECT_FLOAT_EQ(n_gui_sectionlist_content_height(sl), 5 + 28 + 2 * 122);
    EXPECT_TRUE(toggles.calls.empty()) << "only clicks report";

    /* A header click unfolds it again and reports the new state. */
    draw();
    gui_test::click_widget(ctx, sl->sections[0].header_id);
    // The second number is the state after the click, so 0 means section 0 is now open. The click
    // on the open section 2 below reports 1 in the same way.
    EXPECT_EQ(toggles.calls, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(n_gui_widget_is_visible(ctx, a[0]), 1);
    EXPECT_FLOAT_EQ(header_y(2), before);
    gui_test::click_widget(ctx, sl->sections[2].header_id);
    EXPECT_EQ(toggles.calls.back(), (std::pair<int, int>{2, 1}));
    EXPECT_STREQ(n_gui_button_get_label(ctx, sl->sections[2].header_id), "+ Part 2");
}

TEST_F(Sections, TheFirstShownHeaderTakesTheInset) {
    // The inset moves the left edge and narrows the header by the same amount, 10 + 16 = 26 and
    // 200 - 16 = 184, so the right edge stays at 210.
    n_gui_sectionlist_set_first_inset(sl, 16);
    n_gui_sectionlist_relayout(sl);
    N_GUI_WIDGET *h0 = n_gui_get_widget(ctx, sl->sections[0].header_id);
    N_GUI_WIDGET *h1 = n_gui_get_widget(ctx, sl->sections[1].header_id);
    EXPECT_FLOAT_EQ(h0->x, 26);
    EXPECT_FLOAT_EQ(h0->w, 184);
    EXPECT_FLOAT_EQ(h1->x, 10);
    EXPECT_FLOAT_EQ(h1->w, 200);
    // Hiding lays the list out at once. A hidden section takes no room, not even for its header,
    // so two sections of 122 remain below y 5.
    n_gui_sectionlist_set_section_hidden(sl, 0, 1);
    EXPECT_EQ(n_gui_sectionlist_is_section_hidden(sl, 0), 1);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, sl->sections[0].header_id), 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, b[0]), 0);
    EXPECT_FLOAT_EQ(h1->x, 26) << "the next shown header takes the inset";
    EXPECT_FLOAT_EQ(h1->y, 5);
    EXPECT_FLOAT_EQ(n_gui_sectionlist_content_height(sl), 5 + 2 * 122);
    // A negative inset is stored as 0.
    n_gui_sectionlist_set_first_inset(sl, -3);
    EXPECT_EQ(sl->first_inset, 0);
}

TEST_F(Sections, HiddenMembersOffsetsGeometryAndLimits) {
    // Hiding a member acts at once on the widget, but heights and later sections change only at
    // the relayout. Then only a counts: 30 high, and header 1 goes to 5 + 28 + 34 = 67.
    n_gui_sectionlist_set_widget_hidden(sl, 0, b[0], 1);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, b[0]), 0) << "hidden at once";
    n_gui_sectionlist_relayout(sl);
    EXPECT_FLOAT_EQ(sl->sections[0].natural_h, 30);
    EXPECT_FLOAT_EQ(header_y(1), 5 + 28 + 34);
    n_gui_sectionlist_set_widget_hidden(sl, 0, b[0], 0);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, b[0]), 0) << "shown at the next layout";
    // The new offset sets the member's place and the section's height together: b ends at 100 + 40
    // = 140, which pushes header 1 to 177.
    n_gui_sectionlist_set_widget_offset(sl, 0, b[0], 100);
    n_gui_sectionlist_relayout(sl);
    EXPECT_EQ(n_gui_widget_is_visible(ctx, b[0]), 1);
    EXPECT_FLOAT_EQ(y_of(b[0]), 5 + 28 + 100);
    EXPECT_FLOAT_EQ(header_y(1), 5 + 28 + 140 + 4);
    EXPECT_FLOAT_EQ(n_gui_sectionlist_content_height(sl), header_y(2) + 122);

    // The new y is taken, while a width of -1 leaves the old 200 in place.
    n_gui_sectionlist_set_geometry(sl, 0, 50, -1, 0, -1);
    n_gui_sectionlist_relayout(sl);
    EXPECT_FLOAT_EQ(header_y(0), 50);
    EXPECT_FLOAT_EQ(n_gui_get_widget(ctx, sl->sections[0].header_id)->w, 200) << "width kept";

    LogCapture log;
    EXPECT_EQ(n_gui_sectionlist_add_widget(sl, 0, sl->sections[1].header_id), -1) << "a header is no member";
    EXPECT_EQ(n_gui_sectionlist_add_widget(sl, 5, a[0]), -1);
    EXPECT_EQ(n_gui_sectionlist_add_widget(sl, 0, 9999), -1);
    // Starts at 2 because a[0] and b[0] are already in. The same widget, itself a member of
    // section 1, fills the other places, so neither duplicates nor members of another section are
    // refused. Only the limit of 128 stops the next one.
    for (int i = 2; i < N_GUI_SECTION_MAX_WIDGETS; i++) ASSERT_EQ(n_gui_sectionlist_add_widget(sl, 0, a[1]), 0);
    EXPECT_EQ(n_gui_sectionlist_add_widget(sl, 0, a[1]), -1);
    EXPECT_TRUE(log.has("section Part 0 is full (128 members), widget " + std::to_string(a[1]) + " not added"));
    // Each new section returns its index, counting on from the three of the setup. Past the limit,
    // or with a null list, the answer is -1.
    for (int s = 3; s < N_GUI_SECTION_MAX; s++) ASSERT_EQ(n_gui_sectionlist_add_section(sl, "x", 0, 1), s);
    EXPECT_EQ(n_gui_sectionlist_add_section(sl, "x", 0, 1), -1);
    EXPECT_EQ(n_gui_sectionlist_add_section(nullptr, "x", 0, 1), -1);
}

TEST_F(Sections, TitlesAreCutOnACharacterAndHeadersAnswerNothingAfterFree) {
    std::string title(62, 't');
    title += "\xE2\x82\xAC"; /* a 3-byte character across byte 63 */
    int s = n_gui_sectionlist_add_section(sl, title.c_str(), 400, 1);
    ASSERT_GE(s, 0);
    // The title is 65 bytes long. Cutting inside the last character would leave broken UTF-8, so
    // it is dropped whole and 62 bytes stay.
    EXPECT_EQ(strlen(sl->sections[s].title), 62u);
    // Read before the free, as the section array goes with the list. The header button belongs to
    // the window and outlives it, so it can still be clicked but must no longer reach the list or
    // the callback.
    int header = sl->sections[0].header_id;
    n_gui_sectionlist_free(&sl);
    EXPECT_EQ(sl, nullptr);
    draw();
    gui_test::click_widget(ctx, header); /* ASan: nothing reads the freed list */
    EXPECT_TRUE(toggles.calls.empty());
    EXPECT_NE(n_gui_get_widget(ctx, header), nullptr);
}
