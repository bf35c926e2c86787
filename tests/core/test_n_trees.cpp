/* The general tree (insertion order, children-first destruction, deleting the
 * root), the point quadtree and octree (quadrant and octant rules, search),
 * and chains a million nodes deep walked and freed without call depth. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_trees.h"

namespace {

// Drives a general tree with ordered children, a quadtree and an octree through their C
// interfaces. For the general tree, named() builds nodes whose value is their name, record_destroy
// appends that name to g_destroyed when a node is freed, and the order test compares the list with
// the expected one. The list is shared, so it is cleared before each group of deletions. The point
// trees are checked by following child links and comparing them with what search returns. The last
// test builds a million-node chain in each kind and frees it.
std::vector<std::string> g_destroyed;
void record_destroy(void *ptr) { g_destroyed.push_back(static_cast<const char *>(ptr)); }

// Without a destructor a node is freed without leaving its name in g_destroyed. The names are
// string literals, so nothing may write to or free them despite the cast.
TREE_NODE *named(const char *name, bool with_destructor = true) {
    NODE_DATA d{};
    d.value.string = const_cast<char *>(name);
    d.type = 1;
    return tree_create_node(d, with_destructor ? record_destroy : nullptr);
}

std::vector<std::string> child_names(const TREE_NODE *n) {
    std::vector<std::string> out;
    for (const LIST_NODE *e = n->children->start; e; e = e->next)
        out.push_back(static_cast<TREE_NODE *>(e->ptr)->data.value.string);
    return out;
}

TEST(NTree, ChildrenInOrderDeletedChildrenFirst) {
    g_destroyed.clear();
    TREE *tree = new_tree();
    ASSERT_NE(tree, nullptr);
    TREE_NODE *root = named("root");
    TREE_NODE *a = named("a"), *b = named("b"), *c = named("c");
    TREE_NODE *a1 = named("a1"), *a2 = named("a2"), *b1 = named("b1");
    TREE_NODE *quiet = named("quiet", false);
    tree->root = root;
    for (auto [p, ch] : std::vector<std::pair<TREE_NODE *, TREE_NODE *>>{
             {root, a}, {root, b}, {root, c}, {a, a1}, {a, a2}, {b, b1}, {c, quiet}})
        ASSERT_EQ(tree_insert_child(p, ch), 1);
    // tree_insert_child gets no tree and so cannot count; the caller sets the total. Deletions
    // then lower it by subtree size: 8 - 3 (a, a1, a2) = 5, 5 - 2 (c, quiet) = 3, 3 - 3 (root, b,
    // b1) = 0.
    tree->nb_nodes = 8;
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a1->parent, a);

    /* A node under two parents would be freed twice: refused. */
    LogCapture log;
    EXPECT_EQ(tree_insert_child(b, a1), 0);
    EXPECT_TRUE(log.has("tree_insert_child: the child already has a parent"));
    EXPECT_EQ(tree_insert_child(nullptr, a1), 0);

    ASSERT_EQ(tree_delete_node(tree, a), 1);
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"a1", "a2", "a"}));
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(tree->nb_nodes, 5u);

    /* quiet has no destructor: its value is never handed to one. */
    g_destroyed.clear();
    ASSERT_EQ(tree_delete_node(tree, c), 1);
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"c"}));

    /* Deleting the root clears it, so destroying the tree afterwards frees
     * nothing twice. */
    g_destroyed.clear();
    ASSERT_EQ(tree_delete_node(tree, tree->root), 1);
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"b1", "b", "root"}));
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(tree->nb_nodes, 0u);
    tree_destroy(&tree);
    EXPECT_EQ(tree, nullptr);
    tree_destroy(&tree);
    EXPECT_EQ(tree_delete_node(nullptr, nullptr), 0);
}

TEST(NTree, UncountedNodesNeverTakeTheCountBelowZero) {
    TREE *tree = new_tree();
    tree->root = named("r", false);
    // Two nodes exist while nb_nodes is left as new_tree set it, so the destruction meets more
    // nodes than were counted.
    tree_insert_child(tree->root, named("x", false));
    tree_destroy(&tree);  // nb_nodes was never raised by the caller
    EXPECT_EQ(tree, nullptr);
}

COORD_VALUE ci(int v) {
    COORD_VALUE c;
    c.i = v;
    return c;
}

// The root is (5,5). (3,7) has lower x and higher y, so it goes nw; (7,3) goes se and (3,3) sw. An
// equal coordinate counts as the higher side, which sends the second (5,5) to ne instead of
// replacing the root's data.
TEST(NQuadtree, QuadrantsEqualPointsAndSearch) {
    QUADTREE *qt = create_quadtree(COORD_INT);
    ASSERT_NE(qt, nullptr);
    int data[5];
    insert(qt, &qt->root, ci(5), ci(5), &data[0]);
    insert(qt, &qt->root, ci(3), ci(7), &data[1]);
    insert(qt, &qt->root, ci(7), ci(3), &data[2]);
    insert(qt, &qt->root, ci(5), ci(5), &data[3]);
    insert(qt, &qt->root, ci(3), ci(3), &data[4]);
    QUADTREE_NODE *r = qt->root;
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->nw, nullptr);
    ASSERT_NE(r->se, nullptr);
    ASSERT_NE(r->ne, nullptr);
    ASSERT_NE(r->sw, nullptr);
    EXPECT_EQ(r->nw->data_ptr, &data[1]);
    EXPECT_EQ(r->se->data_ptr, &data[2]);
    EXPECT_EQ(r->ne->data_ptr, &data[3]);  // the equal point, nothing replaced
    EXPECT_EQ(r->sw->data_ptr, &data[4]);
    EXPECT_EQ(r->data_ptr, &data[0]);
    // Search returns the first match on its way down, so the root comes back and not the equal
    // point stored under ne.
    EXPECT_EQ(search(qt, qt->root, ci(5), ci(5)), r);
    EXPECT_EQ(search(qt, qt->root, ci(7), ci(3)), r->se);
    EXPECT_EQ(search(qt, qt->root, ci(9), ci(9)), nullptr);
    // free_quadtree takes the nodes only; the QUADTREE itself is freed separately, and after them,
    // since it holds the root pointer.
    free_quadtree(qt->root);
    free(qt);

    COORD_VALUE d1, d2;
    d1.d = 0.5;
    d2.d = -0.5;
    QUADTREE *qd = create_quadtree(COORD_DOUBLE);
    insert(qd, &qd->root, d1, d1, nullptr);
    insert(qd, &qd->root, d2, d1, nullptr);
    // -0.5 is below 0.5 while y is equal, giving nw. Truncated to int both would be 0 and the
    // point would land in ne, so this shows that the values are compared as doubles.
    EXPECT_NE(qd->root->nw, nullptr);
    EXPECT_EQ(search(qd, qd->root, d2, d1), qd->root->nw);
    free_quadtree(qd->root);
    free(qd);

    LogCapture log;
    EXPECT_EQ(create_quadtree(3), nullptr);
    EXPECT_TRUE(log.has("Unknown coord_type 3"));
    EXPECT_EQ(compare_float(COORD_VALUE{.f = 1.0f}, COORD_VALUE{.f = 2.0f}), -1);
}

POINT3D pi3(int x, int y, int z) {
    POINT3D p;
    p.x.i = x;
    p.y.i = y;
    p.z.i = z;
    return p;
}

POINT3D pd3(double x, double y, double z) {
    POINT3D p;
    p.x.d = x;
    p.y.d = y;
    p.z.d = z;
    return p;
}

POINT3D pf3(float x, float y, float z) {
    POINT3D p;
    p.x.f = x;
    p.y.f = y;
    p.z.f = z;
    return p;
}

TEST(NOctree, OctantsForEveryTypeAndSearch) {
    struct Case {
        int x, y, z, octant;
    };
    // A coordinate equal to the centre counts as the upper half, so (0,0,0) gives 7. The expected
    // values add 2 for upper y and 5 for upper x and z together: (-1,1,-1) is 2, (1,-1,1) is 5.
    const Case cases[] = {{1, 1, 1, 7}, {-1, 1, -1, 2}, {0, 0, 0, 7}, {-1, -1, -1, 0}, {1, -1, 1, 5}};
    for (const Case &c : cases) {
        EXPECT_EQ(determine_octant(pi3(c.x, c.y, c.z), pi3(0, 0, 0), COORD_INT), c.octant);
        EXPECT_EQ(determine_octant(pf3(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)),
                                   pf3(0, 0, 0), COORD_FLOAT),
                  c.octant);
        EXPECT_EQ(determine_octant(pd3(c.x, c.y, c.z), pd3(0, 0, 0), COORD_DOUBLE), c.octant);
    }
    // An unknown type yields 0, the same number as the octant below the centre on all three axes.
    EXPECT_EQ(determine_octant(pi3(1, 1, 1), pi3(0, 0, 0), 9), 0);

    OCTREE *o = create_octree(COORD_INT);
    int d[3];
    ASSERT_EQ(insert_octree(o, pi3(0, 0, 0), &d[0]), 1);
    ASSERT_EQ(insert_octree(o, pi3(1, 1, 1), &d[1]), 1);
    ASSERT_EQ(insert_octree(o, pi3(-1, 1, -1), &d[2]), 1);
    // Octant 7 of the root is already held by (1,1,1); against that node all three coordinates are
    // lower, so this point ends in child 0 there.
    ASSERT_EQ(insert_octree(o, pi3(0, 0, 0), nullptr), 1);
    EXPECT_EQ(o->root->children[7]->data_ptr, &d[1]);
    EXPECT_EQ(o->root->children[2]->data_ptr, &d[2]);
    /* The equal point goes to octant 7, below the first one there. */
    EXPECT_NE(o->root->children[7]->children[0], nullptr);
    EXPECT_EQ(search_octree(o, pi3(-1, 1, -1)), o->root->children[2]);
    EXPECT_EQ(search_octree(o, pi3(0, 0, 0)), o->root);
    EXPECT_EQ(search_octree(o, pi3(2, 2, 2)), nullptr);
    free_octree(o);
}

/* Sorted input: every point lands on the previous node's link, so the chain
 * is as deep as the point count. Each insert starts at the previous node, as
 * a walk from the root would arrive there. */
constexpr int kChain = 1000000;

TEST(NTreesDeep, MillionDeepChainsAreWalkedAndFreed) {
    QUADTREE *qt = create_quadtree(COORD_INT);
    insert(qt, &qt->root, ci(0), ci(0), nullptr);
    QUADTREE_NODE *last = qt->root;
    for (int i = 1; i < kChain; i++) {
        // Passing the last node's link keeps the build linear; starting at the root would take
        // about 5 * 10^11 steps in total for a million points.
        insert(qt, &last->ne, ci(i), ci(i), nullptr);
        last = last->ne;
    }
    EXPECT_EQ(search(qt, qt->root, ci(kChain - 1), ci(kChain - 1)), last);
    EXPECT_EQ(search(qt, qt->root, ci(kChain), ci(kChain)), nullptr);
    free_quadtree(qt->root);
    free(qt);

    OCTREE *o = create_octree(COORD_INT);
    insert_octree(o, pi3(0, 0, 0), nullptr);
    OCTREE_NODE *tip = o->root;
    for (int i = 1; i < kChain; i++) {
        // No OCTREE is passed here, so the coordinate type has to be given. (i,i,i) is above the
        // tip on each axis, which puts it in the still empty octant 7.
        ASSERT_EQ(insert_octree_node(tip, pi3(i, i, i), nullptr, COORD_INT), 1);
        tip = tip->children[7];
    }
    EXPECT_EQ(search_octree(o, pi3(kChain - 1, kChain - 1, kChain - 1)), tip);
    free_octree(o);

    TREE *tree = new_tree();
    tree->root = named("0", false);
    TREE_NODE *leaf = tree->root;
    for (int i = 1; i < kChain; i++) {
        TREE_NODE *n = named("n", false);
        ASSERT_EQ(tree_insert_child(leaf, n), 1);
        leaf = n;
    }
    tree->nb_nodes = kChain;
    tree_destroy(&tree);
    EXPECT_EQ(tree, nullptr);
}

}  // namespace
