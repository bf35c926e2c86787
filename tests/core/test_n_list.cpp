/* Linked list: limits, sorted inserts, removal from every position, node
 * moves, emptying with and without destructors, and the refusal log lines. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_list.h"

namespace {

// Running tally kept by count_destroy and shared by the tests. A test sets it to zero right before
// the step it measures, so calls made earlier do not count.
int destroyed = 0;
// Counts the call and leaves the item alone, which is why it can be registered for addresses of
// local variables.
void count_destroy(void *) { destroyed++; }

// The sign of the difference gives the order, and equal values give 0. The difference has to fit
// in an int, which holds for the small values used here.
int cmp_int(const void *a, const void *b) {
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
}

/* Items front to back, after checking links both ways agree with nb_items. */
std::vector<void *> items(const LIST *l) {
    // The backward walk inserts at the front, so back ends up in front-to-back order too and can
    // be compared with fwd directly.
    std::vector<void *> fwd, back;
    const LIST_NODE *prev = nullptr;
    for (const LIST_NODE *n = l->start; n; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        fwd.push_back(n->ptr);
        prev = n;
    }
    // After the walk prev is the last node reached, or null if there was none, so this one check
    // covers both the filled and the empty list.
    EXPECT_EQ(prev, l->end);
    for (const LIST_NODE *n = l->end; n; n = n->prev) back.insert(back.begin(), n->ptr);
    EXPECT_EQ(fwd, back);
    EXPECT_EQ(fwd.size(), l->nb_items);
    EXPECT_EQ(l->start == nullptr, l->end == nullptr);
    return fwd;
}

}  // namespace

TEST(List, FullListRefusesEveryAddAndKeepsTheItem) {
    using Add = int (*)(LIST *, void *);
    struct Case {
        const char *name;
        // Lambdas without captures convert to this plain pointer type, which lets four functions
        // with different parameters run through one loop.
        Add add;
    };
    const Case cases[] = {
        {"push", [](LIST *l, void *p) { return list_push(l, p, free); }},
        {"unshift", [](LIST *l, void *p) { return list_unshift(l, p, free); }},
        {"push_sorted", [](LIST *l, void *p) { return list_push_sorted(l, p, cmp_int, free); }},
        {"unshift_sorted",
         [](LIST *l, void *p) { return list_unshift_sorted(l, p, cmp_int, free); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LIST *l = new_generic_list(2);
        for (int i = 0; i < 2; i++) {
            // The item comes from malloc because free is registered as its destructor.
            // list_destroy releases the two accepted items that way.
            int *v = static_cast<int *>(malloc(sizeof(int)));
            *v = i;
            ASSERT_TRUE(c.add(l, v));
        }
        int *refused = static_cast<int *>(malloc(sizeof(int)));
        *refused = 9;
        LogCapture cap;
        // The limit is 2 and the list holds 0 and 1, so this third add is the one refused. The
        // item stays with the caller, and no destructor runs on it.
        EXPECT_FALSE(c.add(l, refused));
        EXPECT_TRUE(cap.has("list is full"));
        EXPECT_EQ(l->nb_items, 2u);
        EXPECT_EQ(*refused, 9);  // still ours: freeing it below must not be a double free
        free(refused);
        list_destroy(&l);
        EXPECT_EQ(l, nullptr);
    }

    LIST *l = new_generic_list(1);
    // Both nodes belong to the caller until a list accepts them. The limit is 1, so a fills the
    // list and b has no place left.
    LIST_NODE *a = new_list_node(l, nullptr), *b = new_list_node(l, nullptr);
    ASSERT_TRUE(list_node_push(l, a));
    LogCapture cap;
    EXPECT_FALSE(list_node_unshift(l, b));
    EXPECT_TRUE(cap.has("list is full"));
    // b was never linked, so list_destroy would not reach it and it has to be freed by hand.
    free(b);
    list_destroy(&l);
}

TEST(List, UnlimitedMeansZeroOrMax) {
    for (size_t max : {size_t(UNLIMITED_LIST_ITEMS), size_t(MAX_LIST_ITEMS)}) {
        LIST *l = new_generic_list(max);
        int v = 0;
        // The same address goes in 100 times, so the list must accept duplicates. The destructor
        // is null because v lives on the stack.
        for (int i = 0; i < 100; i++) ASSERT_TRUE(list_push(l, &v, nullptr));
        EXPECT_EQ(l->nb_items, 100u);
        list_destroy(&l);
    }
}

TEST(List, SortedInsertsPlaceEqualsAfterOrBefore) {
    int one = 1, three = 3, two_a = 2, two_b = 2, zero = 0, four = 4;
    LIST *l = new_generic_list(0);
    // Starting from 1, 3, the first 2 lands between them and the second 2 goes behind its equal,
    // giving 1, two_a, two_b, 3.
    for (int *p : {&one, &three, &two_a, &two_b}) ASSERT_TRUE(list_push_sorted(l, p, cmp_int, nullptr));
    // The comparison is by address, which is what tells the two items of value 2 apart.
    EXPECT_EQ(items(l), (std::vector<void *>{&one, &two_a, &two_b, &three}));
    // Smaller than all and larger than all take the ends.
    ASSERT_TRUE(list_push_sorted(l, &zero, cmp_int, nullptr));
    ASSERT_TRUE(list_push_sorted(l, &four, cmp_int, nullptr));
    EXPECT_EQ(l->start->ptr, &zero);
    EXPECT_EQ(l->end->ptr, &four);
    list_destroy(&l);

    l = new_generic_list(0);
    // Same inserts, but a new item goes in front of its equals: two_b lands before two_a.
    for (int *p : {&one, &three, &two_a, &two_b}) ASSERT_TRUE(list_unshift_sorted(l, p, cmp_int, nullptr));
    EXPECT_EQ(items(l), (std::vector<void *>{&one, &two_b, &two_a, &three}));
    ASSERT_TRUE(list_unshift_sorted(l, &four, cmp_int, nullptr));
    ASSERT_TRUE(list_unshift_sorted(l, &zero, cmp_int, nullptr));
    EXPECT_EQ(l->start->ptr, &zero);
    EXPECT_EQ(l->end->ptr, &four);
    list_destroy(&l);
}

TEST(List, ArgumentRefusals) {
    struct Case {
        const char *name;
        // The calls capture l and v, so a plain function pointer would not do here.
        std::function<int()> call;
        const char *message;
    };
    LIST *l = new_generic_list(0);
    int v = 1;
    const std::vector<Case> cases = {
        {"push NULL item", [&] { return list_push(l, nullptr, nullptr); }, "invalid ptr: NULL"},
        {"unshift NULL list", [&] { return list_unshift(nullptr, &v, nullptr); }, "invalid list: NULL"},
        {"sorted NULL comparator", [&] { return list_push_sorted(l, &v, nullptr, nullptr); },
         "invalid comparator: NULL"},
        {"unshift_sorted NULL item", [&] { return list_unshift_sorted(l, nullptr, cmp_int, nullptr); },
         "invalid ptr: NULL"},
        {"node push NULL node", [&] { return list_node_push(l, nullptr); }, "invalid node: NULL"},
        {"pop NULL list", [&] { return list_pop_f(nullptr) != nullptr; }, "invalid list: NULL"},
        {"empty NULL list", [&] { return list_empty(nullptr); }, "list is NULL"},
        {"empty_with_f NULL list", [&] { return list_empty_with_f(nullptr, free); }, "list is NULL"},
        {"remove from empty list", [&] { return remove_list_node_f(l, nullptr) != nullptr; },
         "can't remove from NULL list->start"},
        {"destroy NULL", [&] { LIST *none = nullptr; return list_destroy(&none); },
         "list already destroyed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture cap;
        // Calls that return a pointer are compared with nullptr inside their lambda, so a refusal
        // reads as 0 in each row.
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(cap.has(c.message)) << cap.text();
        EXPECT_TRUE(cap.contains("assert at line"));
    }
    // The refused calls that were given the real list must have left it empty.
    EXPECT_EQ(l->nb_items, 0u);

    LogCapture cap;
    // Calling the _f form directly passes a chosen file and line, and the log must name that
    // caller, here caller.cpp:77.
    EXPECT_EQ(list_shift_f(nullptr, "caller.cpp", 77), nullptr);
    EXPECT_TRUE(cap.has("caller.cpp:77: invalid list: NULL"));
    list_destroy(&l);
}

TEST(List, PopShiftAndRemoveKeepLinksSound) {
    int a = 1, b = 2, c = 3, d = 4;
    LIST *l = new_generic_list(0);
    EXPECT_EQ(list_pop(l, int), nullptr);
    EXPECT_EQ(list_shift(l, int), nullptr);

    ASSERT_TRUE(list_push(l, &a, nullptr));
    EXPECT_EQ(list_pop(l, int), &a);
    // Taking the sole item has to clear both ends. A stale end pointer would make the next push
    // link to a node that is gone.
    EXPECT_EQ(l->start, nullptr);
    EXPECT_EQ(l->end, nullptr);
    EXPECT_EQ(l->nb_items, 0u);

    for (int *p : {&b, &c, &d}) list_push(l, p, nullptr);
    list_unshift(l, &a, nullptr);
    EXPECT_EQ(items(l), (std::vector<void *>{&a, &b, &c, &d}));
    // middle, last, first, sole
    EXPECT_EQ(remove_list_node(l, l->start->next, int), &b);
    EXPECT_EQ(items(l), (std::vector<void *>{&a, &c, &d}));
    EXPECT_EQ(remove_list_node(l, l->end, int), &d);
    EXPECT_EQ(items(l), (std::vector<void *>{&a, &c}));
    EXPECT_EQ(remove_list_node(l, l->start, int), &a);
    EXPECT_EQ(items(l), (std::vector<void *>{&c}));
    EXPECT_EQ(remove_list_node(l, l->start, int), &c);
    EXPECT_TRUE(items(l).empty());

    list_push(l, &a, nullptr);
    list_push(l, &b, nullptr);
    EXPECT_EQ(list_shift(l, int), &a);
    EXPECT_EQ(list_pop(l, int), &b);
    list_destroy(&l);
}

TEST(List, NodeMovesReuseTheSameNodes) {
    int a = 1, b = 2, c = 3;
    LIST *from = new_generic_list(0), *to = new_generic_list(0);
    for (int *p : {&a, &b, &c}) list_push(from, p, count_destroy);
    // The node addresses are kept so that the later checks can prove the nodes themselves moved
    // and were not copied.
    LIST_NODE *first = from->start, *last = from->end;

    LIST_NODE *n = list_node_shift(from);
    ASSERT_EQ(n, first);
    // A detached node must carry no links, or it would drag its old neighbours into the next list.
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(n->prev, nullptr);
    ASSERT_TRUE(list_node_push(to, n));
    n = list_node_pop(from);
    ASSERT_EQ(n, last);
    // The target holds a at this point, so putting c in front gives c, a.
    ASSERT_TRUE(list_node_unshift(to, n));
    EXPECT_EQ(items(from), (std::vector<void *>{&b}));
    EXPECT_EQ(items(to), (std::vector<void *>{&c, &a}));
    EXPECT_EQ(to->start, last);
    EXPECT_EQ(to->end, first);
    EXPECT_EQ(to->start->destroy_func, count_destroy);  // the callback travels with the node

    destroyed = 0;
    list_destroy(&from);
    list_destroy(&to);
    // One item is left in from and two are in to, so destroying both lists makes 1 + 2 = 3 calls.
    EXPECT_EQ(destroyed, 3);
}

TEST(List, EmptyingChoosesWhoReleasesItems) {
    int a = 1, b = 2;
    LIST *l = new_generic_list(0);
    list_push(l, &a, count_destroy);
    list_push(l, &b, count_destroy);

    destroyed = 0;
    ASSERT_TRUE(list_empty_with_f(l, nullptr));  // items left alone, nodes freed
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(items(l).empty());

    list_push(l, &a, count_destroy);
    list_push(l, &b, nullptr);
    ASSERT_TRUE(list_empty(l));  // each node's own callback, when set
    // The tally is still 0 from the step before. a has a callback and b has none, so it ends at 1.
    EXPECT_EQ(destroyed, 1);

    // The given function replaces the nodes' callbacks.
    list_push(l, strdup("x"), count_destroy);
    // This node has no callback of its own, so its string is released only because free is passed
    // for the whole list.
    list_push(l, strdup("y"), nullptr);
    destroyed = 0;
    ASSERT_TRUE(list_empty_with_f(l, free));
    // Zero shows that count_destroy did not run for "x". Had both run, the tally would be 1.
    EXPECT_EQ(destroyed, 0);

    ASSERT_TRUE(list_push(l, &a, nullptr));  // still usable
    list_destroy(&l);
}

TEST(List, SearchAndSafeIteration) {
    int vals[] = {5, 6, 7, 8};
    LIST *l = new_generic_list(0);
    // Taking v by reference pushes the addresses of the array elements. A copy would push the same
    // loop variable four times.
    for (int &v : vals) list_push(l, &v, nullptr);
    EXPECT_EQ(list_search(l, &vals[2])->ptr, &vals[2]);
    int other = 7;
    EXPECT_EQ(list_search(l, &other), nullptr);  // identity, not value
    LIST_NODE *even = list_search_with_f(l, [](void *p) { return int(*static_cast<int *>(p) % 2 == 0); });
    ASSERT_NE(even, nullptr);
    // Both 6 and 8 are even, so getting 6 shows that the search stops at the first match from the
    // front.
    EXPECT_EQ(even->ptr, &vals[1]);
    EXPECT_EQ(list_search(nullptr, &other), nullptr);

    // Removing the current node while walking.
    list_foreach(node, l) {
        // The body removes the node the walk stands on, here those of 5 and 7, so the walk must
        // have fetched the next link before the body runs.
        if (*static_cast<int *>(node->ptr) % 2 == 1) remove_list_node_f(l, node);
    }
    EXPECT_EQ(items(l), (std::vector<void *>{&vals[1], &vals[3]}));
    list_destroy(&l);
}
