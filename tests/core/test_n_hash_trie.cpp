/* Trie-mode tables behind the public ht_* calls: completion order, the
 * branch point helpers, removal that prunes dead branches only, refusals of
 * characters outside the alphabet and of the classic-only calls, and values
 * put back by their own pointer. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_hash.h"

namespace {

/* The printable range, as a caller completing typed text would pick. */
constexpr size_t PRINTABLE_LENGTH = 95;
constexpr size_t PRINTABLE_OFFSET = 32;

std::vector<std::string> take_list(LIST *l) {
    std::vector<std::string> out;
    if (!l) return out;
    list_foreach(n, l) out.emplace_back(static_cast<char *>(n->ptr));
    list_destroy(&l);
    return out;
}

/* "ab", "abc", "abd" as ints and "x" as a string. */
class TrieFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        t = new_ht_trie(PRINTABLE_LENGTH, PRINTABLE_OFFSET);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(ht_put_int(t, "ab", 1));
        ASSERT_TRUE(ht_put_int(t, "abc", 2));
        ASSERT_TRUE(ht_put_int(t, "abd", 3));
        ASSERT_TRUE(ht_put_string(t, "x", "ex"));
    }
    void TearDown() override {
        if (t) destroy_ht(&t);
    }
    HASH_TABLE *t = nullptr;
};

int is_int(HASH_NODE *node) { return node->type == HASH_INT ? TRUE : FALSE; }

}  // namespace

TEST_F(TrieFixture, CompletionOrder) {
    EXPECT_EQ(t->nb_keys, 4u);
    using V = std::vector<std::string>;
    EXPECT_EQ(take_list(ht_get_completion_list(t, "ab", 0)), (V{"ab", "abc", "abd", "ab"}));
    EXPECT_EQ(take_list(ht_get_completion_list(t, "ab", 1)), (V{"ab"}));
    EXPECT_EQ(take_list(ht_get_completion_list(t, "ab", 3)), (V{"ab", "abc", "abd"}));
    EXPECT_EQ(take_list(ht_get_completion_list(t, "a", 0)), (V{"a", "abc", "abd", "ab"}));
    EXPECT_EQ(take_list(ht_get_completion_list(t, "q", 0)), (V{"a", "x"}));
    EXPECT_EQ(take_list(ht_get_completion_list(t, "", 0)), (V{"a", "x"}));
    EXPECT_EQ(take_list(ht_get_completion_list(t, "", 1)), (V{"a"}));

    EXPECT_EQ(_ht_check_trie_divergence(t, "abc"), 3u);
    EXPECT_EQ(_ht_check_trie_divergence(t, "x"), 1u);
    char *prefix = _ht_find_longest_prefix_trie(t, "abc");
    EXPECT_STREQ(prefix, "ab");
    free(prefix);
    EXPECT_EQ(_ht_is_leaf_node_trie(t, "ab"), 1);
    EXPECT_EQ(_ht_is_leaf_node_trie(t, "a"), 0);
    EXPECT_EQ(_ht_is_leaf_node_trie(t, "zz"), 0);
    EXPECT_EQ(_ht_is_leaf_node_trie(nullptr, "a"), -1);

    EXPECT_EQ(take_list(ht_search(t, is_int)), (V{"ab", "abc", "abd"}));
}

TEST_F(TrieFixture, TypedValuesAndReplacement) {
    HASH_INT_TYPE i = 0;
    char *s = nullptr;
    ASSERT_TRUE(ht_get_int(t, "abd", &i));
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(ht_get_int(t, "a", &i));  // inner node, not a key
    EXPECT_FALSE(ht_get_int(t, "", &i));

    LogCapture cap;
    EXPECT_FALSE(ht_get_string(t, "ab", &s));
    EXPECT_TRUE(cap.has("Can't get key[\"ab\"] of type HASH_STRING, key is type HASH_INT"));

    // A trie put replaces a value of any type without counting a new key.
    ASSERT_TRUE(ht_put_string(t, "ab", "now text"));
    EXPECT_EQ(t->nb_keys, 4u);
    ASSERT_TRUE(ht_get_string(t, "ab", &s));
    EXPECT_STREQ(s, "now text");
    ASSERT_TRUE(ht_put_double(t, "ab", 2.5));
    double d = 0;
    ASSERT_TRUE(ht_get_double(t, "ab", &d));
    EXPECT_EQ(d, 2.5);
    ASSERT_TRUE(ht_put_ptr(t, "ab", malloc(16), free, nullptr));  // released by destroy (LSan)
    void *p = nullptr;
    ASSERT_TRUE(ht_get_ptr(t, "ab", &p));
    EXPECT_EQ(t->nb_keys, 4u);

    testing::internal::CaptureStdout();
    ht_print(t);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("key: abc, val: int: 2\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("key: x, val: ex\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("key: ab, val: ptr: 0x"), std::string::npos) << printed;
}

TEST_F(TrieFixture, RemovalPrunesOnlyDeadBranches) {
    ASSERT_TRUE(ht_remove(t, "ab"));
    EXPECT_EQ(t->nb_keys, 3u);
    HASH_INT_TYPE i = 0;
    EXPECT_FALSE(ht_get_int(t, "ab", &i));
    ASSERT_TRUE(ht_get_int(t, "abc", &i));
    EXPECT_EQ(i, 2);
    ASSERT_TRUE(ht_get_int(t, "abd", &i));
    EXPECT_EQ(i, 3);
    EXPECT_NE(_ht_get_node_trie(t, "ab"), nullptr);  // still the branch point
    EXPECT_FALSE(ht_remove(t, "ab"));
    EXPECT_FALSE(ht_remove(t, "a"));  // inner node: not a key

    ASSERT_TRUE(ht_remove(t, "abc"));
    EXPECT_EQ(_ht_get_node_trie(t, "abc"), nullptr);  // its leaf went with it
    ASSERT_TRUE(ht_remove(t, "abd"));
    EXPECT_EQ(_ht_get_node_trie(t, "a"), nullptr);  // the whole branch led nowhere
    EXPECT_EQ(take_list(ht_get_completion_list(t, "", 0)), (std::vector<std::string>{"x"}));
    EXPECT_EQ(t->nb_keys, 1u);

    ASSERT_TRUE(empty_ht(t));
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_EQ(ht_get_completion_list(t, "", 0), nullptr);
    ASSERT_TRUE(ht_put_int(t, "new", 1));
    EXPECT_EQ(t->nb_keys, 1u);
}

TEST_F(TrieFixture, CharacterOutsideTheAlphabetIsRefused) {
    ASSERT_TRUE(ht_put_int(t, "a ", 7));
    LogCapture cap;
    // With offset 32, 0x80 would take slot 0, the blank's: "a " would be
    // overwritten and keep the other key's copy.
    EXPECT_FALSE(ht_put_int(t, "a\x80", 99));
    EXPECT_TRUE(cap.contains("for charater at position 1 of a"));
    EXPECT_FALSE(ht_put_ptr(t, "\x01", nullptr, nullptr, nullptr));
    EXPECT_TRUE(cap.contains("for character at position 0 of"));
    EXPECT_EQ(t->nb_keys, 5u);
    HASH_INT_TYPE i = 0;
    ASSERT_TRUE(ht_get_int(t, "a ", &i));
    EXPECT_EQ(i, 7);
    EXPECT_STREQ(ht_get_node(t, "a ")->key, "a ");
    cap.clear();
    EXPECT_FALSE(ht_get_int(t, "a\x80", &i));
    EXPECT_TRUE(cap.contains("for charater at index 1 of a"));
    EXPECT_FALSE(ht_put_int(t, "", 1));
}

TEST_F(TrieFixture, ValuePutBackByItsOwnPointerIsKept) {
    char *owned = strdup("kept");
    ASSERT_TRUE(ht_put_ptr(t, "p", owned, free, nullptr));
    ASSERT_TRUE(ht_put_ptr(t, "p", owned, free, nullptr));
    void *p = nullptr;
    ASSERT_TRUE(ht_get_ptr(t, "p", &p));
    EXPECT_STREQ(static_cast<char *>(p), "kept");  // read after free under ASan if released

    char *text = strdup("mine");
    ASSERT_TRUE(ht_put_string_ptr(t, "s", text));
    ASSERT_TRUE(ht_put_string_ptr(t, "s", text));
    char *s = nullptr;
    ASSERT_TRUE(ht_get_string(t, "s", &s));
    EXPECT_STREQ(s, "mine");
    // Copying the stored string over itself makes a new block and frees the old.
    ASSERT_TRUE(ht_put_string(t, "s", s));
    ASSERT_TRUE(ht_get_string(t, "s", &s));
    EXPECT_STREQ(s, "mine");
    EXPECT_EQ(t->nb_keys, 6u);
}

TEST_F(TrieFixture, ClassicOnlyCallsRefuseTheTable) {
    LogCapture cap;
    EXPECT_FALSE(ht_resize(&t, 11));
    EXPECT_FALSE(ht_optimize(&t));
    EXPECT_EQ(ht_get_optimal_size(t), 0u);
    EXPECT_EQ(ht_duplicate(t), nullptr);
    EXPECT_TRUE(cap.contains("unsupported mode 256 for table"));
    EXPECT_FALSE(ht_put_ptr_ex(t, 5, nullptr, nullptr, nullptr));
    EXPECT_EQ(ht_get_node_ex(t, 5), nullptr);
    EXPECT_FALSE(ht_remove_ex(t, 5));
    EXPECT_TRUE(cap.contains("if( !(table->mode == HASH_CLASSIC) ) assert"));
    size_t visited = 0;
    ht_foreach(node, t) {
        (void)node;
        visited++;
    }
    EXPECT_EQ(visited, 0u);
    EXPECT_EQ(t->nb_keys, 4u);
}

TEST(Trie, CreationAndDestruction) {
    LogCapture cap;
    EXPECT_EQ(new_ht_trie(0, 32), nullptr);
    EXPECT_TRUE(cap.has("Couldn't allocate new_ht_trie with alphabet_length of 0 and alphabet offset of 32"));
    HASH_TABLE *t = new_ht_trie(26, 'a');
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mode, static_cast<unsigned>(HASH_TRIE));
    EXPECT_FALSE(ht_put_int(t, "A", 1));  // below the offset
    ASSERT_TRUE(ht_put_string(t, "z", nullptr));
    char *s = const_cast<char *>("unset");
    ASSERT_TRUE(ht_get_string(t, "z", &s));
    EXPECT_EQ(s, nullptr);
    ASSERT_TRUE(destroy_ht(&t));
    EXPECT_EQ(t, nullptr);
    EXPECT_FALSE(destroy_ht(&t));
}
