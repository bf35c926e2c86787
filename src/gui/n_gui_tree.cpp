/* The tree view: labelled nodes shown as indented rows of one list box,
 * with expand and collapse, children filled lazily on first opening, paths,
 * a saved view state, and drag and drop of nodes. The record holds the list
 * box's id; the list box belongs to its window. */
#include <allegro5/allegro_primitives.h>

#include <string.h>

#include <string>

#include "n_gui_private.h"

namespace {

constexpr int MAX_INDENT = 62; /* spaces: depth 31 and deeper share it */
constexpr float DEFAULT_ROW_H = 20.0f;
constexpr float DRAG_START_SQ = 16.0f; /* 4 pixels of travel */
constexpr size_t PATH_MAX_BYTES = 1024;

// A null tree fails this test too, so the public functions use it as their one guard before
// indexing nodes.
bool valid_node(const N_GUI_TREE *t, int i) { return t && i >= 0 && i < t->nb_nodes; }

// The list box is looked up by id on each use because its window owns it. Callers test the result
// for null before reading it.
N_GUI_LISTBOX_DATA *list_of(N_GUI_TREE *t) {
    return _widget_data<N_GUI_LISTBOX_DATA>(t->ctx, t->listbox_id, N_GUI_TYPE_LISTBOX);
}

// Gives -1 for a node without a row, such as one under a closed ancestor. Row numbers hold only
// until the next rebuild.
int row_of(const N_GUI_TREE *t, int node) {
    for (int r = 0; r < t->nb_visible; r++)
        if (t->visible_map[r] == node) return r;
    return -1;
}

// Appends one row to the list box and the matching entry to visible_map. Both must grow in step,
// since row r of the list box is read back as visible_map[r] by selection, clicks and dragging.
void emit(N_GUI_TREE *t, int node) {
    const N_GUI_TREE_NODE &n = t->nodes[node];
    // Two spaces a level: depth 3 gives 6, while depth 40 would give 80 and is held at 62, which
    // keeps the row inside text.
    int indent = n.depth * 2 > MAX_INDENT ? MAX_INDENT : n.depth * 2;
    // An expandable node shows a marker before it has any children, so that it can be opened and
    // filled. A leaf gets two spaces, which keeps its label in line with its siblings.
    const char *marker = (n.has_children || n.expandable) ? (n.expanded ? "v " : "> ") : "  ";
    char text[MAX_INDENT + 2 + N_GUI_SHORT_TEXT + 1];
    snprintf(text, sizeof(text), "%*s%s%s", indent, "", marker, n.label);
    if (t->nb_visible >= N_GUI_TREE_MAX_NODES) return;
    // The map entry is written only once the list box has taken the row; a refused row leaves the
    // earlier rows matched.
    if (n_gui_listbox_add_item(t->ctx, t->listbox_id, text) < 0) return;
    t->visible_map[t->nb_visible++] = node;
}

/* Roots, then the children of every expanded node, each level in index
 * order. Sibling links are built once per rebuild so that a full table
 * costs one pass, and the walk keeps its own stack. */
void emit_all(N_GUI_TREE *t) {
    // Kept off the call stack because of their size. Each run refills the parts it reads, but a
    // second walk begun on the same thread before this one ends would overwrite them.
    static thread_local int first_child[N_GUI_TREE_MAX_NODES + 1], next_sibling[N_GUI_TREE_MAX_NODES],
        last_child[N_GUI_TREE_MAX_NODES + 1], stack[N_GUI_TREE_MAX_NODES + 1];
    int n = t->nb_nodes;
    for (int i = 0; i <= n; i++) first_child[i] = last_child[i] = -1;
    // With A(0) a root, B(1) under A, C(2) a root and D(3) under A, slot 4 starts at A, A links to
    // C, and A's children start at B, which links to D. With A expanded the rows come out as A, B,
    // D, C.
    for (int i = 0; i < n; i++) {
        int p = t->nodes[i].parent_index;
        int slot = (p >= 0 && p < n) ? p : n; /* slot n holds the roots */
        next_sibling[i] = -1;
        if (last_child[slot] < 0)
            first_child[slot] = i;
        else
            next_sibling[last_child[slot]] = i;
        last_child[slot] = i;
    }
    /* stack holds the next node to emit at each open level. */
    int sp = 0;
    stack[sp++] = first_child[n];
    while (sp > 0) {
        int i = stack[sp - 1];
        if (i < 0) {
            sp--;
            continue;
        }
        // The level moves on to the sibling before any child is pushed, so the walk resumes there
        // once the whole subtree has been popped.
        stack[sp - 1] = next_sibling[i];
        emit(t, i);
        // Children of a closed node are skipped but keep their own expanded flags, so reopening
        // the node shows its subtree as it was. The test on sp keeps the push within the stack's
        // last slot.
        if (t->nodes[i].expanded && first_child[i] >= 0 && sp <= N_GUI_TREE_MAX_NODES) stack[sp++] = first_child[i];
    }
}

/* Opens a node (expanding, toggling, selecting, applying a state): true
 * when it is open afterwards. An expandable node whose callback added no
 * children loses its marker. */
bool open_node(N_GUI_TREE *t, int i) {
    N_GUI_TREE_NODE *n = &t->nodes[i];
    if (n->expandable) {
        // The callback runs at most once for a node while filled stays set; later openings only
        // set expanded.
        if (!n->filled && t->on_expand) {
            // Set before the call, so that a callback which opens this same node again does not
            // start a second fill.
            n->filled = 1;
            t->on_expand(i, t->expand_user_data);
            // The callback may add nodes, and add_node sets has_children on the parent, which is
            // how success is seen here. It must leave this node at index i, because the result is
            // read back through that index.
            n = &t->nodes[i];
            if (!n->has_children) {
                n->expandable = 0;
                n->expanded = 0;
                return false;
            }
        }
        n->expanded = 1;
        return true;
    }
    if (!n->has_children) return false;
    n->expanded = 1;
    return true;
}

/* A row picked in the list box: open or close its node, then report it. */
void on_list_select(int widget_id, int index, int selected, void *user_data) {
    (void)widget_id;
    auto *t = static_cast<N_GUI_TREE *>(user_data);
    if (!t || !selected || index < 0 || index >= t->nb_visible) return;
    // The node is taken from the map before toggling, since the toggle rebuilds the rows and the
    // same row number may then show another node. on_select runs last and sees the new expanded
    // state.
    int node = t->visible_map[index];
    if (t->nodes[node].has_children || t->nodes[node].expandable) n_gui_tree_toggle_expand(t, node);
    if (t->on_select) t->on_select(node, t->user_data);
}

// Node fields go to -1 because 0 is a real node. Position 1 means onto a node, 0 its upper edge
// and 2 its lower edge. mouse_b1_prev is left alone, so a button still held is not taken for a new
// press.
void reset_drag(N_GUI_TREE *t) {
    t->drag_source_node = t->drag_armed_node = t->drag_hover_node = -1;
    t->drag_active = 0;
    t->drop_position = 1;
}

/* The list's rows on the canvas, as drawing places them (the content
 * origin: no title bar height for a window without one, its scroll
 * subtracted). Also the row height, the first shown row and how many fit. */
struct Area {
    // Filled by item_area and valid only for the call that asked for it, as scrolling, resizing or
    // a rebuild changes the values. win can be null.
    float x, y, w, h, row_h;
    int first, rows;
    N_GUI_WINDOW *win;
};

// Fails when the list box is gone or its window is not open; callers then treat the pointer as
// over no row, or draw nothing.
bool item_area(N_GUI_TREE *t, Area *a) {
    N_GUI_LISTBOX_DATA *lb = list_of(t);
    if (!lb) return false;
    if (!n_gui_widget_screen_rect(t->ctx, t->listbox_id, &a->x, &a->y, &a->w, &a->h)) return false;
    a->win = _window_of_widget(t->ctx, t->listbox_id);
    a->row_h = lb->item_height > 0 ? lb->item_height : DEFAULT_ROW_H;
    // Whole rows only: a height of 110 with rows of 20 gives 5.
    a->rows = static_cast<int>(a->h / a->row_h);
    // The scrollbar's strip is taken off the width, so a press on the bar hits no row and cannot
    // start a drag.
    if (static_cast<int>(lb->nb_items) > a->rows) a->w -= t->ctx->style.scrollbar_size;
    a->first = lb->scroll_offset;
    return true;
}

/* The pointer where event processing puts it: display pixels mapped onto
 * the canvas, or a detached window's own pixels. */
void pointer(N_GUI_TREE *t, const Area &a, float *px, float *py) {
    float mx = static_cast<float>(t->ctx->mouse_x), my = static_cast<float>(t->ctx->mouse_y);
    if (a.win && a.win->native) {
        *px = mx;
        *py = my;
    } else {
        n_gui_display_to_canvas(t->ctx, mx, my, px, py);
    }
}

/* The node under the pointer and the drop band within its row; -1 none. */
int hit_row(N_GUI_TREE *t, const Area &a, float px, float py, int *position) {
    if (px < a.x || px >= a.x + a.w || py < a.y || py >= a.y + a.h) return -1;
    float off = py - a.y;
    int r = static_cast<int>(off / a.row_h);
    int row = a.first + r;
    // The space below the last row belongs to no node.
    if (row < 0 || row >= t->nb_visible) return -1;
    // With 20 pixel rows, an offset of 47 is shown row 2 with 7 left over, below 8, so the band is
    // 0. A remainder from 8 to 12 gives 1 and anything above 12 gives 2.
    float f = off - static_cast<float>(r) * a.row_h;
    *position = f < 0.4f * a.row_h ? 0 : (f > 0.6f * a.row_h ? 2 : 1);
    return t->visible_map[row];
}

}  // namespace

// The caller owns the returned record and releases it with n_gui_tree_free. The record keeps ctx,
// which must stay valid for as long as the tree is used.
N_GUI_TREE *n_gui_tree_create(N_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                              N_GUI_TREE_NODE_FN on_select, void *user_data) {
    __n_assert(ctx, return nullptr);
    N_GUI_TREE *t = nullptr;
    // Fields not assigned below, such as nb_nodes and on_expand, are read later without being set,
    // so the code depends on this memory being zeroed.
    GUI_MALLOC(t, N_GUI_TREE, 1);
    if (!t) return nullptr;
    t->ctx = ctx;
    t->window_id = window_id;
    t->on_select = on_select;
    t->user_data = user_data;
    reset_drag(t);
    // The list box is handed the record as its callback data, which is why n_gui_tree_free has to
    // detach it.
    t->listbox_id = n_gui_add_listbox(ctx, window_id, x, y, w, h, 1, on_list_select, t);
    if (t->listbox_id < 0) {
        n_log(LOG_ERR, "n_gui_tree_create: could not create the list box in window %d", window_id);
        free(t);
        return nullptr;
    }
    return t;
}

// Returns the new node's index, or -1 on a null tree or label, a full table or a bad parent. The
// index holds until a node is removed or the tree is cleared. Every add rebuilds all rows.
int n_gui_tree_add_node(N_GUI_TREE *tree, const char *label, int parent_index, void *user_data) {
    if (!tree || !label || tree->nb_nodes >= N_GUI_TREE_MAX_NODES) return -1;
    /* Only -1 or an existing node: anything else would write outside the
     * node table. */
    if (parent_index != -1 && !valid_node(tree, parent_index)) return -1;
    // A parent must already exist, so its index is lower than its children's. This rules out
    // cycles, and the upward walks over parent_index depend on that to end.
    int i = tree->nb_nodes++;
    N_GUI_TREE_NODE *n = &tree->nodes[i];
    // After a removal or a clear the slot may still hold an old node's flags, and a stale expanded
    // or filled would change how this one opens.
    memset(n, 0, sizeof(*n));
    n_gui_utf8_copy(n->label, sizeof(n->label), label);
    n->parent_index = parent_index;
    n->user_data = user_data;
    if (parent_index >= 0) {
        // Depth is stored once, here. Code that moves a node to another parent would have to
        // update the depth of its whole subtree and has_children on both parents.
        n->depth = tree->nodes[parent_index].depth + 1;
        tree->nodes[parent_index].has_children = 1;
    }
    n_gui_tree_rebuild(tree);
    return i;
}

// Removes the node with all its descendants and closes the gaps, so indices held by the caller may
// name other nodes afterwards. The nodes' user_data is not freed.
void n_gui_tree_remove_node(N_GUI_TREE *tree, int node_index) {
    if (!valid_node(tree, node_index)) return;
    int n = tree->nb_nodes;
    std::string mark(static_cast<size_t>(n), '\0');
    mark[node_index] = 1;
    // Marks spread from parent to child until a pass changes nothing. With B(1) under A(0), C(2)
    // under B and D(3) a root, removing 1 marks 1 and 2.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < n; i++) {
            int p = tree->nodes[i].parent_index;
            if (!mark[i] && p >= 0 && mark[p]) mark[i] = changed = true;
        }
    }
    int remap[N_GUI_TREE_MAX_NODES];
    int k = 0;
    // For that example remap becomes 0, -1, -1, 1 and D moves to slot 1. The target k never passes
    // i, so no node is overwritten before it has been read.
    for (int i = 0; i < n; i++) {
        if (mark[i]) {
            remap[i] = -1;
            continue;
        }
        remap[i] = k;
        if (k != i) tree->nodes[k] = tree->nodes[i];
        k++;
    }
    tree->nb_nodes = k;
    for (int i = 0; i < k; i++) {
        int p = tree->nodes[i].parent_index;
        // A surviving node's parent survived as well, or the node would have been marked, so
        // remap[p] is a real index here.
        tree->nodes[i].parent_index = p >= 0 ? remap[p] : -1;
        // Recomputed from the survivors, as a parent may have lost its last child. Its expanded
        // flag stays, so a child added later shows at once.
        tree->nodes[i].has_children = 0;
    }
    for (int i = 0; i < k; i++)
        if (tree->nodes[i].parent_index >= 0) tree->nodes[tree->nodes[i].parent_index].has_children = 1;
    // The drag fields hold indices from before the compaction.
    reset_drag(tree);
    n_gui_tree_rebuild(tree);
}

// Lowering the counts is enough, as add_node wipes each slot before using it. The callbacks stay
// set.
void n_gui_tree_clear(N_GUI_TREE *tree) {
    if (!tree) return;
    tree->nb_nodes = 0;
    tree->nb_visible = 0;
    reset_drag(tree);
    n_gui_listbox_clear(tree->ctx, tree->listbox_id);
}

// Paths are built from labels, so a state saved before the change no longer matches this node or
// its descendants.
void n_gui_tree_set_label(N_GUI_TREE *tree, int node_index, const char *label) {
    if (!valid_node(tree, node_index) || !label) return;
    n_gui_utf8_copy(tree->nodes[node_index].label, sizeof(tree->nodes[node_index].label), label);
    n_gui_tree_rebuild(tree);
}

int n_gui_tree_get_selection(N_GUI_TREE *tree) {
    if (!tree) return -1;
    int row = n_gui_listbox_get_selected(tree->ctx, tree->listbox_id);
    return row >= 0 && row < tree->nb_visible ? tree->visible_map[row] : -1;
}

void n_gui_tree_set_selection(N_GUI_TREE *tree, int node_index) {
    if (!valid_node(tree, node_index)) return;
    // Ancestors must be open for the node to get a row. open_node does not rebuild, so one rebuild
    // after the loop covers them all.
    for (int p = tree->nodes[node_index].parent_index; p >= 0; p = tree->nodes[p].parent_index)
        open_node(tree, p);
    n_gui_tree_rebuild(tree);
    int row = row_of(tree, node_index);
    if (row < 0) return;
    n_gui_listbox_set_selected(tree->ctx, tree->listbox_id, row, 1);
    /* Bring the row into view when it is above or below the shown rows. */
    N_GUI_LISTBOX_DATA *lb = list_of(tree);
    N_GUI_WIDGET *wd = n_gui_get_widget(tree->ctx, tree->listbox_id);
    if (!lb || !wd) return;
    float rh = lb->item_height > 0 ? lb->item_height : DEFAULT_ROW_H;
    // With a height of 110 and rows of 20, 5 fit. At offset 3 rows 3 to 7 show: row 9 moves the
    // offset to 5, and row 1 moves it to 1. A box lower than one row counts as fitting one.
    int fit = static_cast<int>(wd->h / rh);
    if (fit < 1) fit = 1;
    if (row < lb->scroll_offset)
        n_gui_listbox_set_scroll_offset(tree->ctx, tree->listbox_id, row);
    else if (row >= lb->scroll_offset + fit)
        n_gui_listbox_set_scroll_offset(tree->ctx, tree->listbox_id, row - fit + 1);
}

// The lowest index wins when several nodes share a pointer, and null finds the first node that was
// given none.
int n_gui_tree_find_by_user_data(N_GUI_TREE *tree, void *user_data) {
    if (!tree) return -1;
    for (int i = 0; i < tree->nb_nodes; i++)
        if (tree->nodes[i].user_data == user_data) return i;
    return -1;
}

void n_gui_tree_toggle_expand(N_GUI_TREE *tree, int node_index) {
    if (!valid_node(tree, node_index)) return;
    N_GUI_TREE_NODE *n = &tree->nodes[node_index];
    if (!n->has_children && !n->expandable) return;
    // Closing keeps the children and the filled flag, so opening again shows them without another
    // callback.
    if (n->expanded)
        n->expanded = 0;
    else
        open_node(tree, node_index);
    n_gui_tree_rebuild(tree);
}

void n_gui_tree_expand(N_GUI_TREE *tree, int node_index) {
    if (!valid_node(tree, node_index) || tree->nodes[node_index].expanded) return;
    // Read beforehand because open_node clears expandable when the callback adds nothing.
    bool was_marked = tree->nodes[node_index].expandable;
    /* A node that lost its marker must show it gone as well. */
    if (open_node(tree, node_index) || was_marked) n_gui_tree_rebuild(tree);
}

// Nodes that are already filled are not offered to a new callback. This user_data is separate from
// the one on_select receives.
void n_gui_tree_set_expand_callback(N_GUI_TREE *tree, N_GUI_TREE_NODE_FN on_expand, void *user_data) {
    if (!tree) return;
    tree->on_expand = on_expand;
    tree->expand_user_data = user_data;
}

void n_gui_tree_set_expandable(N_GUI_TREE *tree, int node_index, int expandable) {
    if (!valid_node(tree, node_index)) return;
    // The filled flag is left as it is, so marking a node again does not make the callback run a
    // second time.
    tree->nodes[node_index].expandable = expandable ? 1 : 0;
    n_gui_tree_rebuild(tree);
}

void n_gui_tree_rebuild(N_GUI_TREE *tree) {
    if (!tree) return;
    // Selection and scroll are read before the clear, while the old rows and visible_map still
    // agree.
    int selected = n_gui_tree_get_selection(tree);
    int scroll = n_gui_listbox_get_scroll_offset(tree->ctx, tree->listbox_id);
    n_gui_listbox_clear(tree->ctx, tree->listbox_id);
    tree->nb_visible = 0;
    emit_all(tree);
    // A node now hidden by a closed ancestor has no row, and the selection is then not set again.
    int row = selected >= 0 ? row_of(tree, selected) : -1;
    if (row >= 0) n_gui_listbox_set_selected(tree->ctx, tree->listbox_id, row, 1);
    if (scroll > 0) n_gui_listbox_set_scroll_offset(tree->ctx, tree->listbox_id, scroll);
}

// Joins the labels from the root down to the node. Separators inside labels are not escaped and
// siblings may share a label, so two nodes can have the same path.
int n_gui_tree_node_path(N_GUI_TREE *tree, int node_index, char *buf, size_t buf_size) {
    if (!valid_node(tree, node_index) || !buf || buf_size == 0) return -1;
    int chain[N_GUI_TREE_MAX_NODES];
    int depth = 0;
    for (int i = node_index; i >= 0 && depth < N_GUI_TREE_MAX_NODES; i = tree->nodes[i].parent_index)
        chain[depth++] = i;
    size_t len = 0;
    for (int d = depth - 1; d >= 0; d--) {
        const char *label = tree->nodes[chain[d]].label;
        size_t l = strlen(label);
        // For "ab" then "c", the second step needs 2 bytes after the first 2, plus the terminator:
        // a buffer of 5 is just enough. With 4 the result is -1 and an empty string.
        size_t need = l + (d < depth - 1 ? 1 : 0);
        if (len + need + 1 > buf_size) {
            buf[0] = '\0';
            return -1;
        }
        if (d < depth - 1) buf[len++] = N_GUI_TREE_PATH_SEP;
        memcpy(buf + len, label, l);
        len += l;
    }
    buf[len] = '\0';
    return 0;
}

// Builds each node's path in turn and returns the lowest matching index. A node whose path is
// longer than 1023 bytes cannot be found.
int n_gui_tree_find_by_path(N_GUI_TREE *tree, const char *path) {
    if (!tree || !path) return -1;
    char buf[PATH_MAX_BYTES];
    for (int i = 0; i < tree->nb_nodes; i++)
        if (n_gui_tree_node_path(tree, i, buf, sizeof(buf)) == 0 && strcmp(buf, path) == 0) return i;
    return -1;
}

int n_gui_tree_state_save(N_GUI_TREE *tree, N_GUI_TREE_STATE *state) {
    if (!tree || !state) return -1;
    // Wipes the record without freeing what it held, so a state used before must go through
    // n_gui_tree_state_free first.
    memset(state, 0, sizeof(*state));
    char buf[PATH_MAX_BYTES];
    for (int i = 0; i < tree->nb_nodes && state->nb_expanded < N_GUI_TREE_STATE_MAX; i++) {
        if (!tree->nodes[i].expanded || n_gui_tree_node_path(tree, i, buf, sizeof(buf)) != 0) continue;
        char *copy = strdup(buf);
        if (!copy) {
            n_log(LOG_ERR, "n_gui_tree_state_save: no memory for a path");
            continue;
        }
        state->expanded[state->nb_expanded++] = copy;
    }
    int sel = n_gui_tree_get_selection(tree);
    // Stays null when nothing is selected or the path does not fit. The state owns this copy and
    // those in expanded.
    if (sel >= 0 && n_gui_tree_node_path(tree, sel, buf, sizeof(buf)) == 0) state->selected = strdup(buf);
    state->scroll_offset = n_gui_listbox_get_scroll_offset(tree->ctx, tree->listbox_id);
    state->h_scroll = n_gui_listbox_get_h_scroll(tree->ctx, tree->listbox_id);
    return 0;
}

void n_gui_tree_state_apply(N_GUI_TREE *tree, const N_GUI_TREE_STATE *state) {
    if (!tree || !state) return;
    char buf[PATH_MAX_BYTES];
    /* Opening a node may add children through on_expand; whose paths were
     * saved too open on the next pass. Each pass opens at least one node of
     * a bounded table, so this ends. */
    for (bool opened = true; opened;) {
        opened = false;
        // nb_nodes is read afresh at each step, so children appended by on_expand are visited in
        // this same pass. Nodes missing from the saved list are left as they are, not closed.
        for (int i = 0; i < tree->nb_nodes; i++) {
            if (tree->nodes[i].expanded || n_gui_tree_node_path(tree, i, buf, sizeof(buf)) != 0) continue;
            for (int k = 0; k < state->nb_expanded && k < N_GUI_TREE_STATE_MAX; k++) {
                if (!state->expanded[k] || strcmp(state->expanded[k], buf) != 0) continue;
                if (open_node(tree, i)) opened = true;
                break;
            }
        }
    }
    n_gui_tree_rebuild(tree);
    if (state->selected) {
        int node = n_gui_tree_find_by_path(tree, state->selected);
        if (node >= 0) n_gui_tree_set_selection(tree, node);
    }
    // Comes after the selection, which may have scrolled to show its row; the saved offset has the
    // last word.
    n_gui_listbox_set_scroll_offset(tree->ctx, tree->listbox_id, state->scroll_offset);
    n_gui_listbox_set_h_scroll(tree->ctx, tree->listbox_id, state->h_scroll < 0 ? 0 : state->h_scroll);
    tree->ctx->dirty = 1;
}

void n_gui_tree_state_free(N_GUI_TREE_STATE *state) {
    if (!state) return;
    for (int k = 0; k < state->nb_expanded && k < N_GUI_TREE_STATE_MAX; k++) free(state->expanded[k]);
    free(state->selected);
    // With the counts and pointers zeroed, the state can be saved into again, and a second call
    // frees nothing.
    memset(state, 0, sizeof(*state));
}

// A null on_drop turns dragging off, since the tick then returns at once. A drag in progress is
// dropped either way.
void n_gui_tree_set_on_drop(N_GUI_TREE *tree, n_gui_tree_on_drop_t on_drop, void *user_data) {
    if (!tree) return;
    tree->on_drop = on_drop;
    tree->drop_user_data = user_data;
    reset_drag(tree);
}

// Must be called repeatedly as the mouse state changes: a press or release is found by comparing
// the button with its value at the previous call.
void n_gui_tree_tick(N_GUI_TREE *tree) {
    if (!tree || !tree->on_drop) return;
    int b1 = tree->ctx->mouse_b1 ? 1 : 0;
    bool press = b1 && !tree->mouse_b1_prev, release = !b1 && tree->mouse_b1_prev;
    tree->mouse_b1_prev = b1;
    Area a;
    int node = -1, position = 1;
    float px = 0, py = 0;
    if (item_area(tree, &a)) {
        pointer(tree, a, &px, &py);
        node = hit_row(tree, a, px, py, &position);
    }
    if (press) {
        if (node < 0) {
            reset_drag(tree);
            return;
        }
        // A press only arms the node. Until the pointer has travelled far enough it remains a
        // plain click, and releasing it drops nothing.
        tree->drag_armed_node = node;
        tree->drag_press_x = px;
        tree->drag_press_y = py;
        tree->drag_active = 0;
        tree->drag_source_node = tree->drag_hover_node = -1;
        return;
    }
    if (b1 && tree->drag_armed_node >= 0) {
        if (!tree->drag_active) {
            float dx = px - tree->drag_press_x, dy = py - tree->drag_press_y;
            // Squared distances are compared: a move of 3 and 2 gives 13 and waits, while 4 and 0
            // gives 16 and starts the drag.
            if (dx * dx + dy * dy < DRAG_START_SQ) return;
            tree->drag_active = 1;
            tree->drag_source_node = tree->drag_armed_node;
        }
        tree->drag_hover_node = node;
        tree->drop_position = node >= 0 ? position : 1;
        return;
    }
    if (release) {
        /* The release event's own position decides, even without a held
         * frame in between. */
        if (tree->drag_active) {
            tree->drag_hover_node = node;
            tree->drop_position = node >= 0 ? position : 1;
        }
        // Copied out because reset_drag clears them, and the reset comes before on_drop so that
        // the callback finds no drag in progress.
        int src = tree->drag_source_node, dst = tree->drag_hover_node;
        // Only a drop on the source itself is filtered. A target inside the source's subtree is
        // still reported, and the tree moves nothing: that is left to on_drop.
        bool drop = tree->drag_active && src >= 0 && dst >= 0 && src != dst;
        int pos = tree->drop_position;
        reset_drag(tree);
        if (drop) tree->on_drop(src, dst, pos, tree->drop_user_data);
    }
}

void n_gui_tree_draw_overlay(N_GUI_TREE *tree) {
    if (!tree || !tree->drag_active || tree->drag_hover_node < 0) return;
    Area a;
    if (!item_area(tree, &a)) return;
    // Turns a table row into a shown one: row 9 with first row 7 is shown row 2. A node without a
    // row gives a negative number and nothing is drawn.
    int row = row_of(tree, tree->drag_hover_node) - a.first;
    if (row < 0 || row >= a.rows) return;
    N_GUI_WIDGET *wd = n_gui_get_widget(tree->ctx, tree->listbox_id);
    ALLEGRO_COLOR c = wd ? wd->theme.border_active : tree->ctx->default_theme.border_active;
    float inset = tree->ctx->style.item_selection_inset;
    float top = a.y + static_cast<float>(row) * a.row_h, bottom = top + a.row_h;
    /* The area is in canvas units: draw under the canvas transform the GUI
     * itself was drawn with (scale, letterbox, canvas scroll). */
    ALLEGRO_TRANSFORM saved, canvas;
    al_copy_transform(&saved, al_get_current_transform());
    al_identity_transform(&canvas);
    if (!(a.win && a.win->native)) {
        // The order matters: scroll, then scale, then offset. An x of 100 with scroll 20, scale 2
        // and offset 10 lands at 170, before the caller's own transform is applied on top.
        al_translate_transform(&canvas, -tree->ctx->global_scroll_x, -tree->ctx->global_scroll_y);
        if (tree->ctx->virtual_w > 0 && tree->ctx->virtual_h > 0 && tree->ctx->gui_scale > 0) {
            al_scale_transform(&canvas, tree->ctx->gui_scale, tree->ctx->gui_scale);
            al_translate_transform(&canvas, tree->ctx->gui_offset_x, tree->ctx->gui_offset_y);
        }
    }
    al_compose_transform(&canvas, &saved);
    al_use_transform(&canvas);
    if (tree->drop_position == 1) {
        al_draw_rectangle(a.x + inset + 1, top + 1, a.x + a.w - inset - 1, bottom - 1, c, 2.0f);
    } else {
        // Band 0 draws the line on the row's upper edge and band 2 on its lower edge; band 1
        // frames the row above.
        float ly = tree->drop_position == 0 ? top : bottom;
        al_draw_line(a.x + inset, ly, a.x + a.w - inset, ly, c, 2.0f);
    }
    al_use_transform(&saved);
}

// Sets the caller's pointer to null, so a second call does nothing. The context must still be
// valid, as the list box is looked up through it. Nodes' user_data stays with the caller.
void n_gui_tree_free(N_GUI_TREE **tree) {
    if (!tree || !*tree) return;
    N_GUI_TREE *t = *tree;
    /* The list box outlives the record: a click after this must not reach it. */
    N_GUI_LISTBOX_DATA *lb = list_of(t);
    // Detached only while it still points at this record; callbacks set for another owner are left
    // alone.
    if (lb && lb->user_data == t) {
        lb->on_select = nullptr;
        lb->user_data = nullptr;
    }
    free(t);
    *tree = nullptr;
}
