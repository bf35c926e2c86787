/* Vaskoro library: three small tree containers. A general tree whose nodes
 * hold a tagged value and an ordered list of children; a point quadtree over
 * 2-D and a point octree over 3-D coordinates, each with int, float or double
 * coordinates. They hold caller data by pointer and never free it (except
 * through a general tree node's own destructor). Every walk is iterative:
 * sorted input makes chains as deep as the point count. */
#ifndef VASKORO_N_TREES_H
#define VASKORO_N_TREES_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* ---- general tree ---- */

/* A node's value: one of these, told apart by NODE_DATA.type. */
typedef union NODE_DATA_TYPES {
    int ival;
    double fval;
    void *ptr;
    char *string;
    N_STR *nstr;
} NODE_DATA_TYPES;

typedef struct NODE_DATA {
    NODE_DATA_TYPES value;
    int32_t type; /* caller-defined */
} NODE_DATA;

typedef struct TREE_NODE {
    NODE_DATA data;
    void (*destroy_func)(void *ptr);    /* called with data.value.ptr on deletion; may be NULL */
    struct TREE_NODE *parent;           /* NULL for a root or a detached node */
    LIST_NODE *parent_list_node;        /* this node's entry in parent->children */
    LIST *children;                     /* child nodes in insertion order (not owned as items) */
} TREE_NODE;

/* The tree. tree_create_node and tree_insert_child do not touch it: callers
 * set root and keep nb_nodes and height; deletion lowers nb_nodes (never
 * below 0) and clears root when the root goes. */
typedef struct TREE {
    TREE_NODE *root;
    pthread_rwlock_t rwlock; /* for callers; the tree calls never take it */
    size_t nb_nodes;
    size_t height;
} TREE;

/* A new empty tree with its lock initialised; NULL (logged) on failure. Free
 * it with tree_destroy. */
TREE *new_tree(void);
/* A detached node holding value, with an empty child list; destroy_func (may
 * be NULL) is called with value.ptr when the node is deleted. NULL with
 * "Failed to allocate memory for tree node" on failure. */
TREE_NODE *tree_create_node(NODE_DATA value, void (*destroy_func)(void *));
/* Appends child at the end of parent's children: TRUE. FALSE with nothing
 * changed for NULL arguments (DEBUG assertion line), a child that already has
 * a parent, or no memory (logged). */
int tree_insert_child(TREE_NODE *parent, TREE_NODE *child);
/* Deletes node and everything under it, children first, depth-first in list
 * order: each node's destroy_func runs on its value, the node leaves its
 * parent's list and is freed, and tree->nb_nodes drops by one per node. When
 * node is tree->root, root becomes NULL. FALSE for NULL arguments. */
int tree_delete_node(TREE *tree, TREE_NODE *node);
/* Deletes the root's nodes as above, destroys the lock, frees the tree and
 * sets *tree to NULL. NULL or already-NULL: nothing happens. */
void tree_destroy(TREE **tree);

/* ---- coordinates ---- */

/* COORD_TYPE values: which COORD_VALUE member a tree compares. */
#define COORD_INT 0
#define COORD_FLOAT 1
#define COORD_DOUBLE 2

typedef union COORD_VALUE {
    int i;
    float f;
    double d;
} COORD_VALUE;

typedef struct POINT2D {
    COORD_VALUE x, y;
} POINT2D;

typedef struct POINT3D {
    COORD_VALUE x, y, z;
} POINT3D;

typedef int (*compare_func)(COORD_VALUE a, COORD_VALUE b);
typedef void (*print_func)(COORD_VALUE v);

/* -1, 0 or 1 comparing the i, f or d members. Cannot fail. */
int compare_int(COORD_VALUE a, COORD_VALUE b);
int compare_float(COORD_VALUE a, COORD_VALUE b);
int compare_double(COORD_VALUE a, COORD_VALUE b);
/* Print the value to standard output with "%d", "%f", "%lf". */
void print_int(COORD_VALUE v);
void print_float(COORD_VALUE v);
void print_double(COORD_VALUE v);

/* ---- quadtree ---- */

typedef struct QUADTREE_NODE {
    COORD_VALUE x, y;
    POINT2D point; /* not used */
    void *data_ptr;
    struct QUADTREE_NODE *nw, *ne, *sw, *se;
} QUADTREE_NODE;

typedef struct QUADTREE {
    int coord_type;
    compare_func compare;
    print_func print;
    QUADTREE_NODE *root;
} QUADTREE;

/* An empty quadtree comparing coordinates of coord_type; NULL with "Unknown
 * coord_type %d" for another type, or "Failed to allocate QUADTREE". The
 * caller frees the nodes with free_quadtree(qt->root) and the record with
 * free. */
QUADTREE *create_quadtree(int coord_type);
/* A new leaf at (x, y) holding data_ptr; NULL with "Failed to allocate
 * QUADTREE_NODE". */
QUADTREE_NODE *create_node(COORD_VALUE x, COORD_VALUE y, void *data_ptr);
/* Walks from *root (sw when x and y are both below the node's, nw when only
 * x is, se when only y is, ne otherwise) and links a new node at the first
 * empty link; a point equal to an existing one goes to its ne side, nothing
 * is replaced. Failures are logged and change nothing. */
void insert(QUADTREE *qt, QUADTREE_NODE **root, COORD_VALUE x, COORD_VALUE y, void *data_ptr);
/* The first node at exactly (x, y) on the insertion walk from root, or NULL. */
QUADTREE_NODE *search(QUADTREE *qt, QUADTREE_NODE *root, COORD_VALUE x, COORD_VALUE y);
/* Frees root and every node under it; data_ptr is left alone. NULL is
 * harmless. */
void free_quadtree(QUADTREE_NODE *root);

/* ---- octree ---- */

typedef struct OCTREE_NODE {
    POINT3D point;
    void *data_ptr;
    struct OCTREE_NODE *children[8];
} OCTREE_NODE;

typedef struct OCTREE {
    OCTREE_NODE *root;
    int coord_type;
} OCTREE;

/* An empty octree of coordinate type type; NULL with "Failed to allocate
 * OCTREE". Free it with free_octree. */
OCTREE *create_octree(int type);
/* A new leaf at point holding data_ptr; NULL with "Failed to allocate
 * OCTREE_NODE". */
OCTREE_NODE *create_octree_node(POINT3D point, void *data_ptr);
/* The octant of point around center: 4 when x >= center's x, plus 2 when
 * y >= its y, plus 1 when z >= its z, compared in type; 0 for a type other
 * than COORD_INT, COORD_FLOAT and COORD_DOUBLE. */
int determine_octant(POINT3D point, POINT3D center, int type);
/* Adds a node at point: the root of an empty octree, else below it as
 * insert_octree_node does. TRUE, or FALSE (logged) for NULL or no memory. */
int insert_octree(OCTREE *octree, POINT3D point, void *data_ptr);
/* Walks from node by octants and links a new node at the first empty child;
 * a point equal to a node's goes to octant 7. TRUE, or FALSE (logged). */
int insert_octree_node(OCTREE_NODE *node, POINT3D point, void *data_ptr, int type);
/* The first node at exactly point on the insertion walk from the root, or
 * NULL. */
OCTREE_NODE *search_octree(OCTREE *octree, POINT3D point);
/* Frees every node and the record; data_ptr is left alone. NULL is harmless. */
void free_octree(OCTREE *octree);
/* Frees node and every node under it. NULL is harmless. */
void free_octree_node(OCTREE_NODE *node);

#endif
