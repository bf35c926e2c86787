/* Tree view: row texts and markers, lazy filling, removal with
 * descendants, paths, saving and applying a view state, and drag and drop
 * with its drop marker in windows with and without a title bar, scrolled or
 * not. */
#include <allegro5/allegro_primitives.h>

#include <string>
#include <vector>

#include "gui_click.h"
#include "gui_fixture.h"
#include "pixel_probe.h"

using gui_test::GuiTest;

namespace {

// SetUp writes this height into the list box, so pointer positions and marker pixels follow as row
// times 20, whatever the font measures.
constexpr float ROW_H = 20.0f;

// Fixture with one tree in a window at (100, 50). The list is 300 px high, so it shows 15 rows of
// 20 px at once, and tests that scroll need more rows than that.
class Tree : public GuiTest {
  protected:
    // The base class runs first because ctx is used on the next line. The row height goes straight
    // into the list box record, which exists only once the tree has been created.
    void SetUp() override {
        GuiTest::SetUp();
        n_gui_set_display_size(ctx, 800, 600);
        win = n_gui_add_window(ctx, "Tree", 100, 50, 300, 400);
        tree = n_gui_tree_create(ctx, win, 10, 10, 200, 300, nullptr, nullptr);
        ASSERT_NE(tree, nullptr);
        list()->item_height = ROW_H;
    }
    // The tree goes before the base class tears down its part. A test may already have freed the
    // tree through this same pointer, so n_gui_tree_free must accept being called twice on it.
    void TearDown() override {
        n_gui_tree_free(&tree);
        GuiTest::TearDown();
    }
    // Looks the record up by id and type on each call instead of keeping a pointer to it.
    N_GUI_LISTBOX_DATA *list() {
        return _widget_data<N_GUI_LISTBOX_DATA>(ctx, tree->listbox_id, N_GUI_TYPE_LISTBOX);
    }
    std::string row(int r) { return n_gui_listbox_get_item_text(ctx, tree->listbox_id, r); }
    int win = -1;
    N_GUI_TREE *tree = nullptr;
};

// A row text is two blanks per level, then a two-character marker ("v " open, "> " closed, two
// blanks for a leaf), then the label. The indent stops growing at some depth, which the chain of
// 41 nodes is long enough to reach.
TEST_F(Tree, RowsCarryIndentAndMarkers) {
    int parent = -1;
    // Each node becomes the parent of the next, so a node's index equals its depth: 0 for the
    // root, 40 for "deep".
    for (int d = 0; d <= 40; d++) parent = n_gui_tree_add_node(tree, d == 40 ? "deep" : "n", parent, nullptr);
    // Node 40 has no child and is left out. With 0 to 39 open, the whole chain is visible, one row
    // per node, so row and index agree as well.
    for (int i = 0; i < 40; i++) n_gui_tree_expand(tree, i);
    ASSERT_EQ(tree->nb_visible, 41);
    // Two blanks per level would make 80 at depth 40, but the indent ends at 62. The two further
    // blanks are the empty marker of a leaf.
    EXPECT_EQ(row(40), std::string(62, ' ') + "  deep");
    EXPECT_EQ(row(0), "v n");
    // Closing node 1 hides nodes 2 to 40, which leaves the rows of nodes 0 and 1.
    n_gui_tree_toggle_expand(tree, 1);
    EXPECT_EQ(row(1), "  > n");
    EXPECT_EQ(tree->nb_visible, 2);

    /* Parents must exist: a negative index other than -1 writes nothing. */
    EXPECT_EQ(n_gui_tree_add_node(tree, "x", -5, nullptr), -1);
    // nb_nodes is one past the last index and so the smallest positive index that names no parent.
    // A null label is refused in the same way, even for a root.
    EXPECT_EQ(n_gui_tree_add_node(tree, "x", tree->nb_nodes, nullptr), -1);
    EXPECT_EQ(n_gui_tree_add_node(tree, nullptr, -1, nullptr), -1);
}

// Expand callback that only counts its calls in the int behind ud, so the opened node stays
// without children.
void adds_nothing(int, void *ud) { ++*static_cast<int *>(ud); }

// A node can be marked expandable before it has children, and the expand callback is then expected
// to add them. When the callback adds none, the node goes back to being a plain leaf.
TEST_F(Tree, ExpandableNodeWithoutChildrenLosesItsMarker) {
    int calls = 0;
    n_gui_tree_set_expand_callback(tree, adds_nothing, &calls);
    int n = n_gui_tree_add_node(tree, "lazy", -1, nullptr);
    n_gui_tree_set_expandable(tree, n, 1);
    EXPECT_EQ(row(0), "> lazy");
    // Opening calls the callback once, finds still no child, and clears both expanded and
    // expandable. The "> " of the row therefore turns into two blanks.
    n_gui_tree_expand(tree, n);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tree->nodes[n].expanded, 0);
    EXPECT_EQ(tree->nodes[n].expandable, 0);
    EXPECT_EQ(row(0), "  lazy");
}

// The indices are a 0, b 1, c 2, c2 3, keep 4 and kid 5. Removing a takes 0 to 3 with it, so keep
// moves from 4 to 0 and kid from 5 to 1. The parent index stored in kid has to move along, from 4
// to 0, or it would point outside the array.
TEST_F(Tree, RemovingANodeTakesItsDescendantsAndRenumbers) {
    int a = n_gui_tree_add_node(tree, "a", -1, nullptr);
    int b = n_gui_tree_add_node(tree, "b", a, nullptr);
    n_gui_tree_add_node(tree, "c", b, nullptr);
    n_gui_tree_add_node(tree, "c2", b, nullptr);
    int keep = n_gui_tree_add_node(tree, "keep", -1, nullptr);
    int kid = n_gui_tree_add_node(tree, "kid", keep, nullptr);
    ASSERT_EQ(kid, 5);
    n_gui_tree_remove_node(tree, a);
    ASSERT_EQ(tree->nb_nodes, 2);
    EXPECT_STREQ(tree->nodes[0].label, "keep");
    EXPECT_STREQ(tree->nodes[1].label, "kid");
    EXPECT_EQ(tree->nodes[1].parent_index, 0);
    EXPECT_EQ(tree->nodes[0].has_children, 1);
    // keep was never opened, so kid has no row although keep has a child.
    EXPECT_EQ(tree->nb_visible, 1);
}

// A path is the labels from the root down, joined by the byte 0x1F. For b under a that is 3 bytes
// plus the terminator, so a buffer of 4 is just enough and one of 3 gives -1.
TEST_F(Tree, PathsFitTheirBufferExactly) {
    int a = n_gui_tree_add_node(tree, "a", -1, nullptr);
    int b = n_gui_tree_add_node(tree, "b", a, nullptr);
    char buf[4];
    ASSERT_EQ(n_gui_tree_node_path(tree, b, buf, 4), 0);
    // The literal is split because a hex escape takes as many hex digits as follow: written in one
    // piece, the "b" would become part of the escape.
    EXPECT_EQ(std::string(buf, 3), std::string("a\x1F" "b"));
    EXPECT_EQ(n_gui_tree_node_path(tree, b, buf, 3), -1);
    EXPECT_EQ(n_gui_tree_find_by_path(tree, "a\x1F" "b"), b);
    // Matching starts at the roots, so the label of a child alone finds nothing.
    EXPECT_EQ(n_gui_tree_find_by_path(tree, "b"), -1);
    EXPECT_EQ(n_gui_tree_node_path(tree, 7, buf, 4), -1);
}

/* Children of "A" and of "A/B" are made only when those open. */
void fill(int node, void *ud) {
    // ud is the address of the fixture's tree pointer, not the tree itself, hence the extra
    // dereference.
    auto *t = *static_cast<N_GUI_TREE **>(ud);
    std::string label = t->nodes[node].label;
    if (label == "A") {
        n_gui_tree_add_node(t, "B", node, nullptr);
        n_gui_tree_add_node(t, "B2", node, nullptr);
    } else if (label == "B") {
        // With these 30 leaves open the list has 34 rows, well over the 15 that fit, so a scroll
        // offset of 9 can be set and restored.
        for (int i = 0; i < 30; i++) n_gui_tree_add_node(t, ("leaf" + std::to_string(i)).c_str(), node, nullptr);
    }
}

// The state is saved from a tree whose nodes appeared step by step, then applied to a new tree
// that holds only its two roots. Applying has to open A, let the callback create B, open B in
// turn, and only then can it find the selected leaf.
TEST_F(Tree, SavedStateReopensLazyNodesAndRestoresSelectionAndScroll) {
    // A gets its marker by hand because it has no child until it is opened. Z stays a leaf. Used
    // for both the first and the rebuilt tree, so both start alike.
    auto build = [&](N_GUI_TREE *t) {
        n_gui_tree_set_expand_callback(t, fill, &tree);
        int a = n_gui_tree_add_node(t, "A", -1, nullptr);
        n_gui_tree_set_expandable(t, a, 1);
        n_gui_tree_add_node(t, "Z", -1, nullptr);
    };
    build(tree);
    n_gui_tree_expand(tree, 0);
    int b = n_gui_tree_find_by_path(tree, "A\x1F" "B");
    // fill adds B as a plain leaf, so B is marked expandable here before it is opened.
    n_gui_tree_set_expandable(tree, b, 1);
    n_gui_tree_expand(tree, b);
    int leaf = n_gui_tree_find_by_path(tree, "A\x1F" "B\x1F" "leaf20");
    ASSERT_GE(leaf, 0);
    n_gui_tree_set_selection(tree, leaf);
    n_gui_listbox_set_scroll_offset(ctx, tree->listbox_id, 9);
    n_gui_listbox_set_h_scroll(ctx, tree->listbox_id, 12);
    N_GUI_TREE_STATE st;
    ASSERT_EQ(n_gui_tree_state_save(tree, &st), 0);
    // The two open nodes are A and A/B.
    EXPECT_EQ(st.nb_expanded, 2);

    /* A rebuilt tree: B is only made when A opens, and only then can its
     * saved path match. */
    n_gui_tree_clear(tree);
    build(tree);
    n_gui_tree_set_expandable(tree, 0, 1);
    // While the state is applied, the test cannot step in between the opening of A and that of B.
    // The callback therefore marks B itself, right after fill has created it. It captures nothing,
    // so it converts to a plain function pointer and gets the tree through ud.
    auto mark_b = [](int node, void *ud) {
        fill(node, ud);
        auto *t = *static_cast<N_GUI_TREE **>(ud);
        for (int i = 0; i < t->nb_nodes; i++)
            if (std::string(t->nodes[i].label) == "B") t->nodes[i].expandable = 1;
    };
    n_gui_tree_set_expand_callback(tree, mark_b, &tree);
    n_gui_tree_state_apply(tree, &st);
    // Two roots, the two children of A and the 30 leaves of B make 34 rows.
    EXPECT_EQ(tree->nb_visible, 2 + 2 + 30);
    // The selection is compared by its path, since an index in the rebuilt tree says nothing about
    // which leaf it is.
    int sel = n_gui_tree_get_selection(tree);
    char path[64];
    ASSERT_EQ(n_gui_tree_node_path(tree, sel, path, sizeof(path)), 0);
    EXPECT_STREQ(path, "A\x1F" "B\x1F" "leaf20");
    EXPECT_EQ(n_gui_listbox_get_scroll_offset(ctx, tree->listbox_id), 9);
    EXPECT_FLOAT_EQ(n_gui_listbox_get_h_scroll(ctx, tree->listbox_id), 12);
    // Freeing also resets the fields, so the struct reads as an empty state afterwards.
    n_gui_tree_state_free(&st);
    EXPECT_EQ(st.nb_expanded, 0);
    EXPECT_EQ(st.selected, nullptr);
}

/* ---- drag and drop ---- */

struct Drops {
    // The fields start at -1, which is neither a node index nor one of the positions 0 to 2, so a
    // field that was not written shows.
    int calls = 0, src = -1, dst = -1, pos = -1;
};
int on_drop(int src, int dst, int pos, void *ud) {
    auto *d = static_cast<Drops *>(ud);
    d->calls++;
    d->src = src;
    d->dst = dst;
    d->pos = pos;
    return 0;
}

// Adds five closed roots, so row r is node r, and records each drop. The drag helpers send an
// event and then tick the tree, in that order, because the tests expect the drag state to be up to
// date after each helper call.
class TreeDrag : public Tree {
  protected:
    void SetUp() override {
        Tree::SetUp();
        for (int i = 0; i < 5; i++) n_gui_tree_add_node(tree, ("n" + std::to_string(i)).c_str(), -1, nullptr);
        n_gui_tree_set_on_drop(tree, on_drop, &drops);
    }
    /* Display point at fraction f of row r's height, 20 px in. */
    void at_row(int r, float f, float dy = 0) {
        float x, y;
        // Inside a helper, a failed ASSERT leaves only at_row and not the test that called it. The
        // test then goes on with the pointer where it was.
        ASSERT_EQ(n_gui_widget_screen_rect(ctx, tree->listbox_id, &x, &y, nullptr, nullptr), 1);
        move(x + 20, y + (static_cast<float>(r) + f) * ROW_H + dy);
    }
    /* Events as the application feeds them, then the frame's tick. The
     * point is on the canvas; events carry display pixels. */
    void move(float cx, float cy) {
        // Runs the canvas mapping backwards: take off the canvas scroll, multiply by the scale,
        // add the offset. Scale and offset count only with a virtual size set. At scale 2 and
        // without scroll, canvas x 130 becomes display x 260 plus the offset.
        float s = ctx->virtual_w > 0 && ctx->gui_scale > 0 ? ctx->gui_scale : 1;
        float ox = s != 1 ? ctx->gui_offset_x : 0, oy = s != 1 ? ctx->gui_offset_y : 0;
        x_ = (cx - ctx->global_scroll_x) * s + ox;
        y_ = (cy - ctx->global_scroll_y) * s + oy;
        n_gui_process_event(ctx, gui_test::pointer_event(ALLEGRO_EVENT_MOUSE_AXES, x_, y_));
        n_gui_tree_tick(tree);
    }
    // Presses or releases at the point of the last move, so a test has to move before it presses.
    void button(int down) {
        n_gui_process_event(ctx, gui_test::pointer_event(down ? ALLEGRO_EVENT_MOUSE_BUTTON_DOWN
                                                              : ALLEGRO_EVENT_MOUSE_BUTTON_UP,
                                                         x_, y_));
        n_gui_tree_tick(tree);
    }
    float x_ = 0, y_ = 0;
    Drops drops;
};

// A press only arms a node. The drag begins once the pointer has moved far enough: 3 px are too
// few, 5 px are enough. A release before that, or over the source row, calls no drop callback.
TEST_F(TreeDrag, ShortMovesAndTheSourceDropNothing) {
    at_row(0, 0.8f);
    button(1);
    at_row(0, 0.8f, 3); /* 3 px: into row 1, still no drag */
    EXPECT_EQ(tree->drag_active, 0);
    button(0);
    EXPECT_EQ(drops.calls, 0);

    at_row(2, 0.5f);
    button(1);
    at_row(2, 0.5f, 5);
    EXPECT_EQ(tree->drag_active, 1);
    // The point is 4 px into row 2, the row the drag started from. Releasing there ends the drag
    // and resets the source node to -1.
    at_row(2, 0.2f);
    button(0); /* back over the source */
    EXPECT_EQ(drops.calls, 0);
    EXPECT_EQ(tree->drag_source_node, -1);
}

// The height within the target row decides the position: 4 px into a 20 px row gives 0, the middle
// gives 1, and 16 px gives 2.
TEST_F(TreeDrag, DropPositionFollowsTheRowBands) {
    struct Case {
        float f;
        int pos;
    } cases[] = {{0.2f, 0}, {0.5f, 1}, {0.8f, 2}};
    for (const Case &c : cases) {
        // Reset for each case, so a call count of 1 stands for this case alone.
        drops = Drops();
        at_row(0, 0.5f);
        button(1);
        // The 5 px start the drag while the pointer is still in row 0, before it goes to the
        // target row.
        at_row(0, 0.5f, 5);
        at_row(3, c.f);
        button(0);
        EXPECT_EQ(drops.calls, 1) << c.f;
        EXPECT_EQ(drops.src, 0);
        EXPECT_EQ(drops.dst, 3);
        EXPECT_EQ(drops.pos, c.pos) << c.f;
    }
    /* A press outside the rows clears an armed node. */
    at_row(1, 0.5f);
    button(1);
    button(0);
    // Canvas point (5, 5) lies left of and above the window at (100, 50), so the press meets no
    // row.
    move(5, 5);
    button(1);
    EXPECT_EQ(tree->drag_armed_node, -1);
    button(0);
}

// Repeats one drag from row 1 to row 4 with different things between the display pixel and the
// row: no title bar, window content scrolled by 37 px, the canvas scrolled by 25 px, and a scaled
// canvas. Every case sets all four values, so nothing is left over from the case before.
TEST_F(TreeDrag, RowsAreFoundWithoutATitleBarScrolledAndScaled) {
    struct Case {
        int flags;
        float scroll_y, canvas_scroll, virtual_w;
    } cases[] = {{N_GUI_WIN_FRAMELESS, 0, 0, 0}, {N_GUI_WIN_SCROLLABLE, 37, 0, 0}, {0, 0, 25, 0},
                 {0, 0, 0, 400}};
    N_GUI_WINDOW *w = n_gui_get_window(ctx, win);
    for (const Case &c : cases) {
        drops = Drops();
        w->flags = c.flags;
        w->scroll_y = c.scroll_y;
        ctx->global_scroll_y = c.canvas_scroll;
        /* A 400 x 300 canvas drawn twice as large on the 800 x 600 display. */
        n_gui_set_virtual_size(ctx, c.virtual_w, c.virtual_w * 0.75f);
        if (c.virtual_w > 0) {
            ASSERT_FLOAT_EQ(ctx->gui_scale, 2);
        }
        at_row(1, 0.5f);
        button(1);
        // 6 canvas pixels, or 12 display pixels in the scaled case, are enough to start the drag
        // in each case.
        at_row(1, 0.5f, 6);
        at_row(4, 0.5f);
        button(0);
        EXPECT_EQ(drops.calls, 1) << c.flags;
        EXPECT_EQ(drops.src, 1) << c.flags;
        EXPECT_EQ(drops.dst, 4) << c.flags;
    }
}

TEST_F(TreeDrag, DropMarkerOnlyDuringADrag) {
    // A memory bitmap is drawn in software, and its pixels can be read back directly.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(500, 500);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    // With the identity transform, canvas coordinates are also pixel positions in the bitmap,
    // which the probes below rely on.
    ALLEGRO_TRANSFORM id;
    al_identity_transform(&id);
    al_use_transform(&id);
    N_GUI_WIDGET *lw = n_gui_get_widget(ctx, tree->listbox_id);
    // The marker is drawn in this theme colour. A strong red on black cannot be mistaken for the
    // background.
    lw->theme.border_active = al_map_rgb(250, 0, 0);
    float x, y;
    n_gui_widget_screen_rect(ctx, tree->listbox_id, &x, &y, nullptr, nullptr);
    int top3 = static_cast<int>(y + 3 * ROW_H);

    // Clears first, so a marker from an earlier draw cannot pass for a new one.
    auto draw = [&] {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        n_gui_tree_draw_overlay(tree);
    };
    draw();
    EXPECT_TRUE(pixel_near(bmp, static_cast<int>(x + 50), top3, 0, 0, 0, 8));
    at_row(0, 0.5f);
    button(1);
    at_row(3, 0.1f); /* before row 3: a line on its top edge */
    // The move from 10 px to 62 px down the list starts the drag by itself, so no small first move
    // is needed.
    draw();
    EXPECT_TRUE(pixel_near(bmp, static_cast<int>(x + 50), top3, 250, 0, 0, 8));
    button(0);
    draw();
    EXPECT_TRUE(pixel_near(bmp, static_cast<int>(x + 50), top3, 0, 0, 0, 8));
    // The old target comes back before the bitmap is destroyed, as the bitmap is the current
    // target until then.
    al_set_target_bitmap(saved);
    al_destroy_bitmap(bmp);
}

// A click on a row reports its node and opens or closes it. Once the tree is freed, a click at the
// same place must no longer reach on_select.
TEST_F(Tree, PickingARowTogglesAndReportsItUntilFreed) {
    int picked = -1;
    tree->on_select = [](int node, void *ud) { *static_cast<int *>(ud) = node; };
    tree->user_data = &picked;
    int a = n_gui_tree_add_node(tree, "a", -1, nullptr);
    n_gui_tree_add_node(tree, "b", a, nullptr);
    // The click takes fractions of the widget: 10 px of 300 is the middle of the first row.
    gui_test::click_widget(ctx, tree->listbox_id, 0.5f, 0.5f * ROW_H / 300.0f);
    EXPECT_EQ(picked, a);
    EXPECT_EQ(tree->nb_visible, 2);
    // The id is kept because the tree can no longer be asked for it after the free.
    int id = tree->listbox_id;
    n_gui_tree_free(&tree);
    picked = -1;
    gui_test::click_widget(ctx, id, 0.5f, 0.5f * ROW_H / 300.0f); /* ASan: the record is gone */
    EXPECT_EQ(picked, -1);
}

}  // namespace
