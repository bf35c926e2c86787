/* The general tree, the point quadtree and the point octree. Every walk is a
 * loop (deletion climbs back through parent links, frees use an explicit
 * stack), so a chain a million nodes deep costs no call depth. */
#include "vaskoro/n_trees.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* ---- general tree ---- */

TREE *new_tree(void) {
    TREE *tree = NULL;
    Malloc(tree, TREE, 1);
    if (!tree) return NULL;
    // pthread functions return the error number instead of setting errno, hence the text is made
    // from err. The tree functions below do not take this lock themselves; threads sharing a tree
    // have to do so around the calls.
    int err = pthread_rwlock_init(&tree->rwlock, NULL);
    if (err != 0) {
        n_log(LOG_ERR, "new_tree: cannot initialise the tree lock: %s", N_ERRTEXT(err).str);
        free(tree);
        return NULL;
    }
    return tree;
}

TREE_NODE *tree_create_node(NODE_DATA value, void (*destroy_func)(void *)) {
    TREE_NODE *node = static_cast<TREE_NODE *>(calloc(1, sizeof(TREE_NODE)));
    if (!node) {
        n_log(LOG_ERR, "Failed to allocate memory for tree node");
        return NULL;
    }
    // The zeroed allocation leaves parent and parent_list_node NULL, which is what
    // tree_insert_child requires of a child. A non-NULL destroy_func receives data.value.ptr when
    // the node is freed; with NULL the pointed-to data stays with the caller.
    node->data = value;
    node->destroy_func = destroy_func;
    node->children = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!node->children) {
        n_log(LOG_ERR, "Failed to allocate memory for tree node");
        free(node);
        return NULL;
    }
    return node;
}

int tree_insert_child(TREE_NODE *parent, TREE_NODE *child) {
    __n_assert(parent, return FALSE);
    __n_assert(child, return FALSE);
    /* A node in two child lists would be freed twice by the deletions. */
    if (child->parent || child == parent) {
        n_log(LOG_ERR, "tree_insert_child: the child already has a parent");
        return FALSE;
    }
    if (!parent->children) {
        parent->children = new_generic_list(UNLIMITED_LIST_ITEMS);
        if (!parent->children) {
            n_log(LOG_ERR, "Failed to create parent->children list");
            return FALSE;
        }
    }
    // The list entry gets no destructor, as the child is released by free_tree_node and not by its
    // list.
    LIST_NODE *entry = new_list_node(child, NULL);
    if (!entry || !list_node_push(parent->children, entry)) {
        n_log(LOG_ERR, "Failed to create child node");
        // Here entry is NULL or was not linked, and free accepts both. The child has not been
        // touched yet, so it still belongs to the caller.
        free(entry);
        return FALSE;
    }
    // Both back links are needed for deletion: parent to climb up, parent_list_node to unlink the
    // child without searching the list. No tree is passed in, so nb_nodes is not raised here.
    child->parent = parent;
    child->parent_list_node = entry;
    return TRUE;
}

/* Unlinks a node from its parent's child list, runs its destructor and frees
 * it with its (empty) child list. */
static void free_tree_node(TREE *tree, TREE_NODE *node) {
    // Unlinking has to come before the free: tree_delete_node looks at the parent's first child
    // again after climbing, and would otherwise go down into released memory.
    if (node->parent && node->parent->children && node->parent_list_node)
        remove_list_node_f(node->parent->children, node->parent_list_node);
    if (node->children) list_destroy(&node->children);
    if (node->destroy_func) node->destroy_func(node->data.value.ptr);
    if (tree->root == node) tree->root = NULL;
    // Stops at zero so that the count cannot go below it when nodes were linked without being
    // counted.
    if (tree->nb_nodes > 0) tree->nb_nodes--;
    free(node);
}

int tree_delete_node(TREE *tree, TREE_NODE *node) {
    __n_assert(tree, return FALSE);
    __n_assert(node, return FALSE);
    /* Post-order without a stack: go down first children to a leaf, delete
     * it (which removes it from its parent's list), climb one level and go
     * down the parent's next first child. Each node is entered a bounded
     * number of times, whatever the depth. */
    TREE_NODE *cur = node;
    // For a root A with children B and C, where B has a child D, the order is D, B, C, A. The walk
    // ends at node itself, so deleting a subtree leaves its parent and siblings in place.
    for (;;) {
        while (cur->children && cur->children->start) cur = static_cast<TREE_NODE *>(cur->children->start->ptr);
        // Both up and last are read before the free, since cur is gone afterwards.
        TREE_NODE *up = cur->parent;
        bool last = cur == node;
        free_tree_node(tree, cur);
        if (last) return TRUE;
        cur = up;
    }
}

void tree_destroy(TREE **tree) {
    if (!tree || !*tree) return;
    // An empty tree has no root to delete. The lock goes after the nodes, and no thread may hold
    // or wait for it at this point.
    if ((*tree)->root) tree_delete_node(*tree, (*tree)->root);
    pthread_rwlock_destroy(&(*tree)->rwlock);
    free(*tree);
    *tree = NULL;
}

/* ---- coordinates ---- */

int compare_int(COORD_VALUE a, COORD_VALUE b) { return (a.i > b.i) - (a.i < b.i); }
// Two comparisons give -1, 0 or 1 without a subtraction that could round or overflow. A NaN makes
// both false, so it compares as 0 with any value.
int compare_float(COORD_VALUE a, COORD_VALUE b) { return (a.f > b.f) - (a.f < b.f); }
int compare_double(COORD_VALUE a, COORD_VALUE b) { return (a.d > b.d) - (a.d < b.d); }

void print_int(COORD_VALUE v) { printf("%d", v.i); }
void print_float(COORD_VALUE v) { printf("%f", static_cast<double>(v.f)); }
void print_double(COORD_VALUE v) { printf("%lf", v.d); }

/* ---- quadtree ---- */

QUADTREE *create_quadtree(int coord_type) {
    compare_func cmp = NULL;
    print_func prt = NULL;
    // The type fixes the comparison and print functions for the life of the tree, and so which
    // member of COORD_VALUE is read. An unknown type is refused before any allocation.
    switch (coord_type) {
    case COORD_INT: cmp = compare_int; prt = print_int; break;
    case COORD_FLOAT: cmp = compare_float; prt = print_float; break;
    case COORD_DOUBLE: cmp = compare_double; prt = print_double; break;
    default: n_log(LOG_ERR, "Unknown coord_type %d", coord_type); return NULL;
    }
    QUADTREE *qt = static_cast<QUADTREE *>(calloc(1, sizeof(QUADTREE)));
    if (!qt) {
        n_log(LOG_ERR, "Failed to allocate QUADTREE");
        return NULL;
    }
    qt->coord_type = coord_type;
    qt->compare = cmp;
    qt->print = prt;
    return qt;
}

QUADTREE_NODE *create_node(COORD_VALUE x, COORD_VALUE y, void *data_ptr) {
    QUADTREE_NODE *node = static_cast<QUADTREE_NODE *>(calloc(1, sizeof(QUADTREE_NODE)));
    if (!node) {
        n_log(LOG_ERR, "Failed to allocate QUADTREE_NODE");
        return NULL;
    }
    node->x = x;
    node->y = y;
    // The pointer is stored as given, and free_quadtree does not release what it points to.
    node->data_ptr = data_ptr;
    return node;
}

/* The link of node that the point (x, y) follows. */
static QUADTREE_NODE **quadrant_link(const QUADTREE *qt, QUADTREE_NODE *node, COORD_VALUE x, COORD_VALUE y) {
    int cx = qt->compare(x, node->x);
    int cy = qt->compare(y, node->y);
    // Ties go east and north. From a node at (5, 5), the point (5, 3) follows se and another (5,
    // 5) follows ne. Insertion and search share this rule; if they differed, stored points could
    // not be found.
    if (cx < 0) return cy < 0 ? &node->sw : &node->nw;
    return cy < 0 ? &node->se : &node->ne;
}

void insert(QUADTREE *qt, QUADTREE_NODE **root, COORD_VALUE x, COORD_VALUE y, void *data_ptr) {
    __n_assert(qt, return);
    __n_assert(qt->compare, return);
    __n_assert(root, return);
    // Walking links instead of nodes lets an empty tree and a free child slot be filled by the
    // same assignment. Points already present are not rejected: the new node lands deeper, along
    // ne from its equal. If the allocation fails the link stays NULL and the tree is unchanged.
    QUADTREE_NODE **link = root;
    while (*link) link = quadrant_link(qt, *link, x, y);
    *link = create_node(x, y, data_ptr);
    if (!*link) n_log(LOG_ERR, "Failed to create node");
}

QUADTREE_NODE *search(QUADTREE *qt, QUADTREE_NODE *root, COORD_VALUE x, COORD_VALUE y) {
    __n_assert(qt, return NULL);
    __n_assert(qt->compare, return NULL);
    QUADTREE_NODE *node = root;
    while (node) {
        // Tested before descending, as an equal point would otherwise be sent on to ne. Among
        // duplicates this returns the one inserted first, which lies nearest the root.
        if (qt->compare(node->x, x) == 0 && qt->compare(node->y, y) == 0) return node;
        node = *quadrant_link(qt, node, x, y);
    }
    return NULL;
}

void free_quadtree(QUADTREE_NODE *root) {
    if (!root) return;
    std::vector<QUADTREE_NODE *> todo{root};
    while (!todo.empty()) {
        QUADTREE_NODE *node = todo.back();
        todo.pop_back();
        // The children are pushed before the node is freed, because its links cannot be read
        // afterwards. The data pointers are left to the caller, whose own root pointer is not
        // reset.
        for (QUADTREE_NODE *child : {node->nw, node->ne, node->sw, node->se})
            if (child) todo.push_back(child);
        free(node);
    }
}

/* ---- octree ---- */

OCTREE *create_octree(int type) {
    OCTREE *octree = static_cast<OCTREE *>(calloc(1, sizeof(OCTREE)));
    if (!octree) {
        n_log(LOG_ERR, "Failed to allocate OCTREE");
        return NULL;
    }
    octree->coord_type = type;
    return octree;
}

OCTREE_NODE *create_octree_node(POINT3D point, void *data_ptr) {
    OCTREE_NODE *node = static_cast<OCTREE_NODE *>(calloc(1, sizeof(OCTREE_NODE)));
    if (!node) {
        n_log(LOG_ERR, "Failed to allocate OCTREE_NODE");
        return NULL;
    }
    node->point = point;
    node->data_ptr = data_ptr;
    return node;
}

int determine_octant(POINT3D point, POINT3D center, int type) {
    // Each axis adds one bit, 4 for x, 2 for y and 1 for z, set when the point is at or above the
    // center. The point (7, 2, 9) against (5, 5, 5) gives 4 + 0 + 1 = 5. The result stays within 0
    // to 7 and indexes children directly.
    switch (type) {
    case COORD_INT:
        return (point.x.i >= center.x.i ? 4 : 0) + (point.y.i >= center.y.i ? 2 : 0) + (point.z.i >= center.z.i ? 1 : 0);
    case COORD_FLOAT:
        return (point.x.f >= center.x.f ? 4 : 0) + (point.y.f >= center.y.f ? 2 : 0) + (point.z.f >= center.z.f ? 1 : 0);
    case COORD_DOUBLE:
        return (point.x.d >= center.x.d ? 4 : 0) + (point.y.d >= center.y.d ? 2 : 0) + (point.z.d >= center.z.d ? 1 : 0);
    default: return 0;
    }
}

int insert_octree_node(OCTREE_NODE *node, POINT3D point, void *data_ptr, int type) {
    __n_assert(node, return FALSE);
    // Each node's own point serves as the center for the next choice. type has to be the one used
    // for the points already stored, or a search takes another path. An equal point goes to octant
    // 7 and is kept as a deeper duplicate.
    OCTREE_NODE **link = &node->children[determine_octant(point, node->point, type)];
    while (*link) link = &(*link)->children[determine_octant(point, (*link)->point, type)];
    *link = create_octree_node(point, data_ptr);
    return *link ? TRUE : FALSE;
}

int insert_octree(OCTREE *octree, POINT3D point, void *data_ptr) {
    __n_assert(octree, return FALSE);
    // The first point becomes the root and thereby the center that splits space for all later
    // ones.
    if (!octree->root) {
        octree->root = create_octree_node(point, data_ptr);
        return octree->root ? TRUE : FALSE;
    }
    return insert_octree_node(octree->root, point, data_ptr, octree->coord_type);
}

/* Whether a and b are the same point in type; false for an unknown type. */
static bool same_point(const POINT3D &a, const POINT3D &b, int type) {
    switch (type) {
    case COORD_INT: return a.x.i == b.x.i && a.y.i == b.y.i && a.z.i == b.z.i;
    // Exact equality without tolerance: a coordinate that was computed by another route and
    // differs in its last bit is not found.
    case COORD_FLOAT: return a.x.f == b.x.f && a.y.f == b.y.f && a.z.f == b.z.f;
    case COORD_DOUBLE: return a.x.d == b.x.d && a.y.d == b.y.d && a.z.d == b.z.d;
    default: return false;
    }
}

OCTREE_NODE *search_octree(OCTREE *octree, POINT3D point) {
    __n_assert(octree, return NULL);
    OCTREE_NODE *node = octree->root;
    while (node) {
        // Compared before descending, so the earliest of several equal points is returned. The
        // descent repeats the octant choice made on insertion, which is why one path is enough.
        if (same_point(node->point, point, octree->coord_type)) return node;
        node = node->children[determine_octant(point, node->point, octree->coord_type)];
    }
    return NULL;
}

void free_octree_node(OCTREE_NODE *node) {
    if (!node) return;
    // Also works on a subtree, but the parent's link to node is not cleared; the caller must not
    // follow it afterwards. The data pointers are not released.
    std::vector<OCTREE_NODE *> todo{node};
    while (!todo.empty()) {
        OCTREE_NODE *cur = todo.back();
        todo.pop_back();
        for (OCTREE_NODE *child : cur->children)
            if (child) todo.push_back(child);
        free(cur);
    }
}

void free_octree(OCTREE *octree) {
    if (!octree) return;
    // Accepts a NULL root, so an empty octree needs no case of its own. The nodes go first, as the
    // root is reachable only through octree.
    free_octree_node(octree->root);
    free(octree);
}
