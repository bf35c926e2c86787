/* HASH_TABLE, trie mode: keys walk a character trie over a contiguous
 * alphabet, one child slot per character, the value in the node of the
 * key's last character; behind the same members as classic tables, plus
 * prefix completion, which is what the mode is for. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vaskoro/n_hash.h"

/* ======================= characters and nodes ======================= */

/* The child slot of c; false when c lies outside the alphabet (every byte of
 * 128 or more does, as the character is taken as signed). */
static bool trie_slot(const HASH_TABLE *table, char c, size_t *slot) {
    *slot = static_cast<size_t>(static_cast<long long>(static_cast<signed char>(c)) -
                                static_cast<long long>(table->alphabet_offset));
    // A character below the offset gives a negative difference, which becomes a huge size_t, so
    // this one comparison refuses both ends. With offset 97 and length 26, 'c' (99) gives slot 2,
    // while 'A' (65) gives -32 and fails.
    return *slot < table->alphabet_length;
}

// Tells prune whether a node still carries longer keys. It scans the slots, so its cost grows with
// the alphabet length.
static bool has_children(const HASH_NODE *node) {
    for (size_t i = 0; i < node->alphabet_length; i++)
        if (node->children[i]) return true;
    return false;
}

/* True when the list takes no more items (0 and SIZE_MAX mean no limit). */
static bool list_full(const LIST *list) {
    return list->nb_max_items != 0 && list->nb_max_items != MAX_LIST_ITEMS &&
           list->nb_items >= list->nb_max_items;
}

/* Pushes a heap copy of text; FALSE (copy freed) when the list or memory
 * refuses it. */
static int push_copy(LIST *list, const char *text) {
    char *copy = strdup(text);
    // The list gets free as the destructor of the copy, so once the push succeeds the list owns
    // it. If strdup failed, the free below receives NULL, which does nothing.
    if (copy && list_push(list, copy, free)) return TRUE;
    free(copy);
    return FALSE;
}

// Builds an inner node with one child slot per character of the alphabet. The child slots,
// is_leaf, key and type are not set here although the walks read them, so this depends on Malloc
// delivering zeroed memory.
HASH_NODE *_ht_new_node_trie(HASH_TABLE *table, const char key_id) {
    __n_assert(table, return NULL);
    HASH_NODE *new_hash_node = NULL;
    Malloc(new_hash_node, HASH_NODE, 1);
    if (!new_hash_node) {
        n_log(LOG_ERR, "Could not allocate new_hash_node");
        return NULL;
    }
    Malloc(new_hash_node->children, HASH_NODE *, table->alphabet_length);
    if (!new_hash_node->children) {
        n_log(LOG_ERR, "Could not allocate new_hash_node");
        free(new_hash_node);
        return NULL;
    }
    new_hash_node->key_id = key_id;
    // The length is kept in the node because has_children and the recursive walks receive just a
    // node, with no table to ask for the bound of children.
    new_hash_node->alphabet_length = table->alphabet_length;
    return new_hash_node;
}

/* Releases a leaf's value (unless keep is the very pointer it holds: the
 * caller is putting it back) and its key copy; the node stays as an inner
 * node. */
static void release_leaf(HASH_NODE *node, const void *keep) {
    if (node->type == HASH_STRING && node->data.string != keep) free(node->data.string);
    // The destructor runs only when one was given and the pointer is not NULL. Without a
    // destructor the pointed object stays the business of whoever put it.
    if (node->type == HASH_PTR && node->data.ptr != keep && node->destroy_func && node->data.ptr)
        node->destroy_func(node->data.ptr);
    free(node->key);
    node->key = NULL;
    // The node may live on as part of longer keys, so the fields are reset: is_leaf at 0 lets
    // prune treat it as an inner node, and no pointer to a freed key or value stays behind.
    node->is_leaf = 0;
    node->type = 0;
    node->data.ptr = NULL;
    node->destroy_func = NULL;
    node->duplicate_func = NULL;
}

/* Frees the tail of a walked path that leads to no key any more: from the
 * deepest node up, every node that is neither a leaf nor a branch. The root
 * (path[0]) always stays. */
static void prune(std::vector<HASH_NODE *> &path, const std::vector<size_t> &slots) {
    // path and slots run in parallel: slots[j] is the slot of path[j - 1] that leads to path[j],
    // and slots[0] is just a filler. If "car" and "cart" are stored and "cart" is removed, the
    // node of 't' goes and the climb stops at 'r', which is a leaf.
    for (size_t j = path.size() - 1; j >= 1; j--) {
        HASH_NODE *node = path[j];
        if (node->is_leaf || has_children(node)) break;
        // The parent's slot is cleared before the node is destroyed, so the tree never holds a
        // pointer to a freed node.
        path[j - 1]->children[slots[j]] = NULL;
        _ht_node_destroy(node);
        path.pop_back();
    }
}

/* ======================= lookups ======================= */

HASH_NODE *_ht_get_node_trie(HASH_TABLE *table, const char *key) {
    __n_assert(table, return NULL);
    __n_assert(key, return NULL);
    __n_assert(table->root, return NULL);
    // The empty key has no last character and so no node; returning NULL keeps the root from being
    // taken for a key's node.
    if (!key[0]) return NULL;
    HASH_NODE *node = table->root;
    for (size_t i = 0; key[i]; i++) {
        size_t slot = 0;
        if (!trie_slot(table, key[i], &slot)) {
            n_log(LOG_DEBUG, "Invalid value %zu for charater at index %zu of %s, set to 0", slot, i, key);
            // trie_put refuses keys with such a character, so no stored path can contain it and
            // the key is absent.
            return NULL;
        }
        node = node->children[slot];
        if (!node) return NULL;
    }
    // This may be an inner node that is only the beginning of longer keys. Callers that want a
    // value must test is_leaf; completion uses inner nodes as well.
    return node;
}

// Returns -1 for a NULL table, 1 for a stored key and 0 otherwise. With only "cart" stored, "car"
// has a node but gives 0.
int _ht_is_leaf_node_trie(HASH_TABLE *table, const char *key) {
    __n_assert(table, return -1);
    HASH_NODE *node = _ht_get_node_trie(table, key);
    return node && node->is_leaf ? 1 : 0;
}

/* The leaf of key when it holds the wanted type; logs a type mismatch. */
static HASH_NODE *typed_leaf(HASH_TABLE *table, const char *key, int type, const char *mismatch) {
    HASH_NODE *node = _ht_get_node_trie(table, key);
    if (!node || !node->is_leaf) return NULL;
    // An absent key returns quietly above, while a key of another type is logged. The mismatch
    // text is used as the format and must take two strings, the key and the name of the type
    // found.
    if (node->type != type) {
        n_log(LOG_ERR, mismatch, key, ht_node_type(node));
        return NULL;
    }
    return node;
}

// On FALSE, *val is left untouched, so a caller can preset a default. The other typed getters
// behave the same way.
static int _ht_get_int_trie(HASH_TABLE *table, const char *key, HASH_INT_TYPE *val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node = typed_leaf(table, key, HASH_INT, "Can't get key[\"%s\"] of type HASH_INT, key is type %s");
    if (!node) return FALSE;
    *val = node->data.ival;
    return TRUE;
}

static int _ht_get_double_trie(HASH_TABLE *table, const char *key, double *val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node =
        typed_leaf(table, key, HASH_DOUBLE, "Can't get key[\"%s\"] of type HASH_DOUBLE, key is type %s");
    if (!node) return FALSE;
    *val = node->data.fval;
    return TRUE;
}

// Hands out the table's own pointer, not a copy. It stops being valid when the key is removed or
// given another value, or when the table is emptied or destroyed, so a caller who needs it longer
// must copy it.
static int _ht_get_string_trie(HASH_TABLE *table, const char *key, char **val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node =
        typed_leaf(table, key, HASH_STRING, "Can't get key[\"%s\"] of type HASH_STRING, key is type %s");
    if (!node) return FALSE;
    *val = node->data.string;
    return TRUE;
}

static int _ht_get_ptr_trie(HASH_TABLE *table, const char *key, void **val) {
    __n_assert(val, return FALSE);
    HASH_NODE *node = typed_leaf(table, key, HASH_PTR, "Can't get key[\"%s\"] of type HASH_PTR , key is type %s");
    if (!node) return FALSE;
    *val = node->data.ptr;
    return TRUE;
}

/* ======================= puts and removal ======================= */

static int _ht_remove_trie(HASH_TABLE *table, const char *key) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    __n_assert(table->root, return FALSE);
    if (!key[0]) return FALSE;
    // The walk records each node and the slot that led to it, because prune needs the parents to
    // climb back up.
    std::vector<HASH_NODE *> path{table->root};
    std::vector<size_t> slots{0};
    for (size_t i = 0; key[i]; i++) {
        size_t slot = 0;
        if (!trie_slot(table, key[i], &slot)) return FALSE;
        HASH_NODE *next = path.back()->children[slot];
        if (!next) return FALSE;
        path.push_back(next);
        slots.push_back(slot);
    }
    // A key that is merely the beginning of stored keys ends on an inner node: nothing is removed
    // and the count stays as it is.
    if (!path.back()->is_leaf) return FALSE;
    release_leaf(path.back(), NULL);
    table->nb_keys--;
    // This must follow release_leaf, which clears is_leaf: before that, prune would meet a leaf at
    // once and free nothing.
    prune(path, slots);
    return TRUE;
}

/* The value a put stores, as the five puts hand it over. */
struct TrieValue {
    // Selects which member of data is meaningful: the getters, release_leaf and the printing code
    // go by this value.
    int type;
    HASH_DATA data;
    void (*destroy)(void *);
    void *(*duplicate)(void *);
    bool copy_string; /* ht_put_string: store a copy of data.string */
};

/* The put all five members share. A key with a character outside the
 * alphabet is refused before anything is made: taking slot 0 instead would
 * land on another key's path and overwrite its value. */
static int trie_put(HASH_TABLE *table, const char *key, TrieValue v, const char *invalid_text) {
    __n_assert(table, return FALSE);
    __n_assert(key, return FALSE);
    __n_assert(table->root, return FALSE);
    if (!key[0]) {
        n_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return FALSE;
    }
    for (size_t i = 0; key[i]; i++) {
        size_t slot = 0;
        if (!trie_slot(table, key[i], &slot)) {
            n_log(LOG_ERR, invalid_text, slot, i, key);
            return FALSE;
        }
    }

    // Both copies are made before the tree is touched. The key or string passed in may be one the
    // table itself holds, for example a value obtained from ht_get_string, and release_leaf
    // further down could free it.
    char *key_copy = strdup(key);
    char *value_copy = NULL;
    bool copy_failed = !key_copy;
    if (copy_failed) {
        n_log(LOG_ERR, "strdup failure for key [%s]", key);
    } else if (v.copy_string && v.data.string) {
        value_copy = strdup(v.data.string);
        if (!value_copy) {
            n_log(LOG_ERR, "strdup failure for value at key [%s]", key);
            copy_failed = true;
        }
    }
    if (copy_failed) {
        free(key_copy);
        /* A failed put leaves the key absent, as a fresh put would. */
        _ht_remove_trie(table, key);
        return FALSE;
    }
    if (value_copy) v.data.string = value_copy;

    std::vector<HASH_NODE *> path{table->root};
    std::vector<size_t> slots{0};
    for (size_t i = 0; key[i]; i++) {
        size_t slot = 0;
        // The result can be ignored, since the first loop has already accepted each character of
        // the key.
        trie_slot(table, key[i], &slot);
        HASH_NODE *node = path.back();
        if (!node->children[slot]) {
            node->children[slot] = _ht_new_node_trie(table, key[i]);
            if (!node->children[slot]) {
                n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "node->children[index]", __LINE__, __FILE__);
                free(key_copy);
                free(value_copy);
                // path ends at the last node that exists. Nodes made by this call are neither
                // leaves nor branches, so prune takes them away again and stops at the first node
                // other keys need. No old value is lost, as a missing node means the key was not
                // stored.
                prune(path, slots);
                return FALSE;
            }
        }
        path.push_back(node->children[slot]);
        slots.push_back(slot);
    }

    HASH_NODE *leaf = path.back();
    // Read before release_leaf resets it. It decides whether nb_keys grows: replacing a value
    // leaves the count alone, whereas putting "car" when only "cart" exists turns an inner node
    // into a leaf and adds one.
    const bool was_leaf = leaf->is_leaf != 0;
    /* A value put back by its own pointer must survive the release of the
     * old one (a copied string is a new block: the old one goes). */
    const void *keep = NULL;
    if (v.type == HASH_STRING && !v.copy_string) keep = v.data.string;
    if (v.type == HASH_PTR) keep = v.data.ptr;
    // The old value is released only now, when nothing after it can fail, so the leaf is never
    // left without a value.
    if (was_leaf) release_leaf(leaf, keep);
    leaf->is_leaf = 1;
    leaf->key = key_copy;
    leaf->type = v.type;
    leaf->data = v.data;
    leaf->destroy_func = v.destroy;
    leaf->duplicate_func = v.duplicate;
    if (!was_leaf) table->nb_keys++;
    return TRUE;
}

// trie_put passes these texts to n_log as formats, so both must take the slot, the position and
// the key in this order.
static const char *const INVALID_CHARATER = "Invalid value %zu for charater at position %zu of %s, set to 0";
static const char *const INVALID_CHARACTER = "Invalid value %zu for character at position %zu of %s, set to 0";

static int _ht_put_int_trie(HASH_TABLE *table, const char *key, HASH_INT_TYPE value) {
    TrieValue v{HASH_INT, {}, NULL, NULL, false};
    v.data.ival = value;
    return trie_put(table, key, v, INVALID_CHARATER);
}

static int _ht_put_double_trie(HASH_TABLE *table, const char *key, double value) {
    TrieValue v{HASH_DOUBLE, {}, NULL, NULL, false};
    v.data.fval = value;
    return trie_put(table, key, v, INVALID_CHARATER);
}

static int _ht_put_string_trie(HASH_TABLE *table, const char *key, const char *string) {
    TrieValue v{HASH_STRING, {}, NULL, NULL, true};
    // The cast only fits the string into HASH_DATA. The copy_string flag makes trie_put store a
    // duplicate, and the caller's text is not written to.
    v.data.string = const_cast<char *>(string);
    return trie_put(table, key, v, INVALID_CHARATER);
}

static int _ht_put_string_ptr_trie(HASH_TABLE *table, const char *key, char *string) {
    // After a successful put the table owns the string itself and release_leaf passes it to free,
    // so it must come from malloc or strdup, never from a literal or a local array.
    TrieValue v{HASH_STRING, {}, NULL, NULL, false};
    v.data.string = string;
    return trie_put(table, key, v, INVALID_CHARATER);
}

static int _ht_put_ptr_trie(HASH_TABLE *table, const char *key, void *ptr, void (*destructor)(void *ptr),
                            void *(*duplicator)(void *ptr)) {
    TrieValue v{HASH_PTR, {}, destructor, duplicator, false};
    v.data.ptr = ptr;
    return trie_put(table, key, v, INVALID_CHARACTER);
}

/* ======================= walks ======================= */

void _ht_search_trie_helper(LIST *results, HASH_NODE *node, ht_node_matcher node_is_matching) {
    if (!node) return;
    // A node is tested before its children, so a key comes before its extensions ("car", then
    // "cart") and siblings follow alphabet order. The matcher must return exactly TRUE, not just
    // any nonzero value.
    if (node->is_leaf && node->key && node_is_matching(node) == TRUE) push_copy(results, node->key);
    for (size_t i = 0; i < node->alphabet_length; i++)
        if (node->children[i]) _ht_search_trie_helper(results, node->children[i], node_is_matching);
}

static LIST *_ht_search_trie(HASH_TABLE *table, ht_node_matcher node_is_matching) {
    __n_assert(table, return NULL);
    __n_assert(node_is_matching, return NULL);
    LIST *results = new_generic_list(MAX_LIST_ITEMS);
    if (!results) return NULL;
    _ht_search_trie_helper(results, table->root, node_is_matching);
    // No match is reported as NULL rather than an empty list; the return below relies on
    // list_destroy resetting the pointer it is given by address.
    if (results->nb_items == 0) list_destroy(&results);
    return results;
}

int _ht_depth_first_search(HASH_NODE *node, LIST *results) {
    __n_assert(node, return FALSE);
    __n_assert(results, return FALSE);
    // Children come before the node itself, so longer keys are listed first: "cart" before "car".
    // When the list has a limit, the longer keys therefore take the places.
    for (size_t i = 0; i < node->alphabet_length; i++)
        if (node->children[i]) _ht_depth_first_search(node->children[i], results);
    if (node->is_leaf && node->key && !list_full(results)) push_copy(results, node->key);
    return TRUE;
}

void _ht_print_trie_helper(HASH_TABLE *table, HASH_NODE *node) {
    if (!node) return;
    if (node->is_leaf) {
        printf("key: %s, val: ", node->key ? node->key : "(null)");
        switch (node->type) {
            // The cast makes the argument match %ld whatever integer type HASH_INT_TYPE is.
            case HASH_INT: printf("int: %ld", static_cast<long>(node->data.ival)); break;
            case HASH_DOUBLE: printf("double: %f", node->data.fval); break;
            case HASH_STRING: printf("%s", node->data.string ? node->data.string : "(null)"); break;
            case HASH_PTR: printf("ptr: %p", node->data.ptr); break;
            default: printf("unknwow type %d", node->type); break;
        }
        printf("\n");
    }
    for (size_t i = 0; i < node->alphabet_length; i++)
        if (node->children[i]) _ht_print_trie_helper(table, node->children[i]);
}

static void _ht_print_trie(HASH_TABLE *table) {
    __n_assert(table, return);
    _ht_print_trie_helper(table, table->root);
}

/* ======================= divergence, prefix, completion ======================= */

size_t _ht_check_trie_divergence(HASH_TABLE *table, const char *key) {
    __n_assert(table, return SIZE_MAX);
    __n_assert(key, return SIZE_MAX);
    __n_assert(table->root, return SIZE_MAX);
    HASH_NODE *node = table->root;
    size_t last_branch = 0;
    for (size_t i = 0; key[i]; i++) {
        size_t slot = 0;
        if (!trie_slot(table, key[i], &slot)) {
            n_log(LOG_ERR, INVALID_CHARATER, slot, i, key);
            slot = 0;
        }
        for (size_t s = 0; s < node->alphabet_length; s++) {
            if (s != slot && node->children[s]) {
                // Positions count from 1, so that 0 can mean no branch was met. With "car" and
                // "cat" stored, the key "car" sees another child only at its third character and
                // gives 3.
                last_branch = i + 1;
                break;
            }
        }
        if (node->children[slot]) node = node->children[slot];
    }
    return last_branch;
}

char *_ht_find_longest_prefix_trie(HASH_TABLE *table, const char *key) {
    __n_assert(table, return NULL);
    __n_assert(key, return NULL);
    char *prefix = strdup(key);
    if (!prefix) {
        n_log(LOG_ERR, "strdup failure for key [%s]", key);
        return NULL;
    }
    size_t divergence = _ht_check_trie_divergence(table, key);
    // Cuts just before the last branching character: for "car" beside "cat" the divergence is 3,
    // so prefix[2] is cleared and "ca" remains. With 0 or SIZE_MAX the whole key is returned.
    // Either way the caller must free the string.
    if (divergence != SIZE_MAX && divergence >= 1) prefix[divergence - 1] = '\0';
    return prefix;
}

LIST *_ht_get_completion_list_trie(HASH_TABLE *table, const char *keybud, size_t max_results) {
    __n_assert(table, return NULL);
    __n_assert(keybud, return NULL);
    __n_assert(table->root, return NULL);
    LIST *results = new_generic_list(max_results);
    if (!results) return NULL;
    HASH_NODE *node = _ht_get_node_trie(table, keybud);
    if (node) {
        // The typed text goes in first and counts towards max_results. With "car" and "cart"
        // stored, "ca" gives "ca", "cart", "car"; with a limit of 2, "car" is dropped.
        if (push_copy(results, keybud)) _ht_depth_first_search(node, results);
    } else {
        // An empty keybud, or one that leads nowhere, gets the possible first characters instead,
        // each as a string of one character.
        for (size_t i = 0; i < table->root->alphabet_length && !list_full(results); i++) {
            if (!table->root->children[i]) continue;
            // This reverses trie_slot: with offset 97, slot 2 becomes 99, which is 'c'.
            const char first[2] = {static_cast<char>(table->alphabet_offset + i), '\0'};
            push_copy(results, first);
        }
    }
    if (results->nb_items == 0) list_destroy(&results);
    return results;
}

/* ======================= lifecycle ======================= */

static int _empty_ht_trie(HASH_TABLE *table) {
    __n_assert(table, return FALSE);
    _ht_node_destroy(table->root);
    table->nb_keys = 0;
    // If no new root can be made, the table stays allocated with a NULL root. Puts, lookups and
    // removal check for that and fail, and the caller is told by FALSE.
    table->root = _ht_new_node_trie(table, '\0');
    return table->root ? TRUE : FALSE;
}

static int _destroy_ht_trie(HASH_TABLE **table) {
    __n_assert_log(table && (*table), return FALSE, "Can't destroy table: already NULL");
    _ht_node_destroy((*table)->root);
    free(*table);
    *table = NULL;
    return TRUE;
}

// The alphabet is a run of alphabet_length character codes starting at alphabet_offset: 26 and 97
// accept 'a' to 'z'. Keys with other characters cannot be stored.
HASH_TABLE *new_ht_trie(size_t alphabet_length, size_t alphabet_offset) {
    HASH_TABLE *table = NULL;
    Malloc(table, HASH_TABLE, 1);
    if (!table) {
        n_log(LOG_ERR, "Error allocating HASH_TABLE *table");
        return NULL;
    }
    // Both values must be set before the root is made, because _ht_new_node_trie sizes the child
    // array from the table.
    table->alphabet_length = alphabet_length;
    table->alphabet_offset = alphabet_offset;
    /* An empty alphabet could store nothing at all. */
    table->root = alphabet_length ? _ht_new_node_trie(table, '\0') : NULL;
    if (!table->root) {
        n_log(LOG_ERR, "Couldn't allocate new_ht_trie with alphabet_length of %zu and alphabet offset of %zu",
              alphabet_length, alphabet_offset);
        free(table);
        return NULL;
    }
    table->mode = HASH_TRIE;
    // Callers reach the static functions above through these pointers, so a change to one of their
    // signatures must match the member's type in HASH_TABLE.
    table->ht_get_node = _ht_get_node_trie;
    table->ht_put_int = _ht_put_int_trie;
    table->ht_put_double = _ht_put_double_trie;
    table->ht_put_ptr = _ht_put_ptr_trie;
    table->ht_put_string = _ht_put_string_trie;
    table->ht_put_string_ptr = _ht_put_string_ptr_trie;
    table->ht_get_int = _ht_get_int_trie;
    table->ht_get_double = _ht_get_double_trie;
    table->ht_get_ptr = _ht_get_ptr_trie;
    table->ht_get_string = _ht_get_string_trie;
    table->ht_remove = _ht_remove_trie;
    table->ht_search = _ht_search_trie;
    table->empty_ht = _empty_ht_trie;
    table->destroy_ht = _destroy_ht_trie;
    table->ht_print = _ht_print_trie;
    return table;
}
