/* Hash table, classic mode: typed puts and refusals, re-putting a stored
 * pointer, per-table seeds, resize, duplication, completion, hash-value
 * entries, and MurmurHash3 against published vectors. */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_hash.h"

namespace {

// Counts the calls to count_release. It is at file level because a plain function pointer has no
// other way to report back. TableFixture zeroes it before each test; plain TEST cases that check
// it set it to 0 themselves.
int released = 0;
// Destroy callback that frees as well as counts, so it may only be paired with memory from malloc.
// Stack values such as payload or shared are stored with a null callback instead.
void count_release(void *p) {
    released++;
    free(p);
}
// Duplicator matching count_release: the result is its own malloc block, so the original and the
// copy can each be released once.
void *dup_int(void *p) {
    int *copy = static_cast<int *>(malloc(sizeof(int)));
    *copy = *static_cast<int *>(p);
    return copy;
}
// Stands for a duplicator that runs out of memory; ht_duplicate has to treat the null result as a
// failure.
void *dup_fails(void *) { return nullptr; }

struct TableFixture : ::testing::Test {
    HASH_TABLE *t = nullptr;
    void SetUp() override {
        t = new_ht(17);
        // A fatal failure here skips the test body, but TearDown still runs, which is one reason
        // it checks t for null.
        ASSERT_NE(t, nullptr);
        released = 0;
    }
    void TearDown() override {
        // A test may destroy t itself. destroy_ht sets the pointer to null, so the table is not
        // released twice.
        if (t) destroy_ht(&t);
    }
};

// Copies the strings out and sorts them, because the order in the list follows the buckets and so
// the table's seed. A null list gives an empty vector. The list itself stays with the caller, who
// still has to destroy it.
std::vector<std::string> list_strings(LIST *l) {
    std::vector<std::string> out;
    if (!l) return out;
    for (LIST_NODE *n = l->start; n; n = n->next) out.push_back(static_cast<char *>(n->ptr));
    std::sort(out.begin(), out.end());
    return out;
}

// Finds the bucket by walking all of them instead of hashing, so the answer doesn't rely on the
// code under test. Keys are compared as C strings, so this is for tables filled by name. SIZE_MAX
// means the key is absent.
size_t bucket_index(HASH_TABLE *t, const char *key) {
    for (size_t i = 0; i < t->size; i++)
        for (LIST_NODE *n = t->hash_table[i]->start; n; n = n->next)
            if (strcmp(static_cast<HASH_NODE *>(n->ptr)->key, key) == 0) return i;
    return SIZE_MAX;
}

uint32_t x86_32(const std::string &s, uint32_t seed) {
    uint32_t h;
    MurmurHash3_x86_32(s.data(), s.size(), seed, &h);
    return h;
}

/* The reference verification: hash keys {}, {0}, {0,1}, ... {0..254} with
 * seed 256 - length, then hash the concatenated results with seed 0; the
 * first four bytes, little-endian, are the published check value. */
template <typename Fn>
uint32_t verification(Fn fn, size_t hashbytes) {
    uint8_t key[256];
    std::vector<uint8_t> hashes(hashbytes * 256);
    std::vector<uint8_t> final_hash(hashbytes);
    for (int i = 0; i < 256; i++) {
        // Byte i is written before the call but only i bytes are hashed, so it first counts on the
        // next pass. Pass 0 hashes nothing with seed 256; pass 255 hashes bytes 0 to 254 with seed
        // 1. Result i goes to offset i * hashbytes, for example 48 for pass 3 of a 16-byte hash.
        key[i] = (uint8_t)i;
        fn(key, (size_t)i, (uint32_t)(256 - i), &hashes[(size_t)i * hashbytes]);
    }
    fn(hashes.data(), hashes.size(), 0, final_hash.data());
    // The casts come before the shifts because a uint8_t is promoted to signed int, and a byte of
    // 0x80 or more shifted by 24 would not fit in it.
    return (uint32_t)final_hash[0] | ((uint32_t)final_hash[1] << 8) |
           ((uint32_t)final_hash[2] << 16) | ((uint32_t)final_hash[3] << 24);
}

}  // namespace

TEST(Murmur, X86_32PublishedVectors) {
    struct Case {
        // std::string keeps the length, so keys made of zero bytes can be hashed. Without the
        // explicit count, "\0\0\0\0" would become an empty key. Keys of 1 to 4 bytes cover each
        // tail length and one full block.
        std::string key;
        uint32_t seed;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xffffffff, 0x81F16F39},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
        {std::string("\0", 1), 0, 0x514E28B7},
        {"hello", 0, 0x248BFA47},
        {"aaaa", 0x9747b28c, 0x5A97808A},
        {"aaa", 0x9747b28c, 0x283E0130},
        {"aa", 0x9747b28c, 0x5D211726},
        {"a", 0x9747b28c, 0x7FA09EA6},
        {"abcd", 0x9747b28c, 0xF0478627},
        {"abc", 0x9747b28c, 0xC84A62DD},
        {"Hello, world!", 0x9747b28c, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(x86_32(c.key, c.seed), c.expected);
    }
}

TEST(Murmur, ReferenceVerificationValues) {
    // The lambdas give the three functions one common signature, although x64_128 takes a wider
    // seed. The last argument is the size of the result in bytes: 4 for the 32-bit hash, 16 for
    // the others.
    EXPECT_EQ(verification([](const void *k, size_t n, uint32_t s,
                              void *o) { MurmurHash3_x86_32(k, n, s, o); }, 4),
              0xB0F57EE3u);
    EXPECT_EQ(verification([](const void *k, size_t n, uint32_t s,
                              void *o) { MurmurHash3_x86_128(k, n, s, o); }, 16),
              0xB3ECE62Au);
    EXPECT_EQ(verification([](const void *k, size_t n, uint32_t s,
                              void *o) { MurmurHash3_x64_128(k, n, s, o); }, 16),
              0x6384BA69u);
}

TEST(Murmur, X64_128Vectors) {
    uint64_t h[2];
    MurmurHash3_x64_128("", 0, 0, h);
    EXPECT_EQ(h[0], 0u);
    EXPECT_EQ(h[1], 0u);
    MurmurHash3_x64_128("foo", 3, 0, h);
    EXPECT_EQ(h[0], 0xe271865701f54561ULL);
    EXPECT_EQ(h[1], 0x7eaf87e42bba7d87ULL);
    const char *fox = "The quick brown fox jumps over the lazy dog";
    uint8_t bytes[16];
    MurmurHash3_x64_128(fox, strlen(fox), 0, bytes);
    const uint8_t expected[16] = {0x6c, 0x1b, 0x07, 0xbc, 0x7b, 0xbc, 0x4b, 0xe3,
                                  0x47, 0x93, 0x9a, 0xc4, 0xa9, 0x3c, 0x43, 0x7a};
    EXPECT_EQ(0, memcmp(bytes, expected, 16));
    // The 64-bit seed really uses its high half.
    uint64_t lo[2], hi[2];
    // Both seeds have the same low 32 bits, 7, and differ only in bit 40. If the seed were cut to
    // 32 bits, the two hashes would be equal.
    MurmurHash3_x64_128("foo", 3, 7, lo);
    MurmurHash3_x64_128("foo", 3, 7 | (1ULL << 40), hi);
    EXPECT_NE(lo[0], hi[0]);
}

TEST_F(TableFixture, TypedRoundTrip) {
    ASSERT_TRUE(ht_put_int(t, "i", -5));
    ASSERT_TRUE(ht_put_double(t, "d", 2.5));
    ASSERT_TRUE(ht_put_string(t, "s", "text"));
    int payload = 3;
    // With no destroy function the table only borrows the pointer. payload is on the stack, so
    // giving free here would break when the table is destroyed.
    ASSERT_TRUE(ht_put_ptr(t, "p", &payload, nullptr, nullptr));
    EXPECT_EQ(t->nb_keys, 4u);

    HASH_INT_TYPE i = 0;
    double d = 0;
    char *s = nullptr;
    void *p = nullptr;
    ASSERT_TRUE(ht_get_int(t, "i", &i));
    ASSERT_TRUE(ht_get_double(t, "d", &d));
    ASSERT_TRUE(ht_get_string(t, "s", &s));
    ASSERT_TRUE(ht_get_ptr(t, "p", &p));
    EXPECT_EQ(i, -5);
    EXPECT_EQ(d, 2.5);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(p, &payload);

    // Overwrite in place with the same type.
    ASSERT_TRUE(ht_put_int(t, "i", 9));
    ASSERT_TRUE(ht_put_string(t, "s", "other"));
    ht_get_int(t, "i", &i);
    // s is fetched again after the overwrite, since the pointer read earlier belonged to the old
    // value.
    ht_get_string(t, "s", &s);
    EXPECT_EQ(i, 9);
    EXPECT_STREQ(s, "other");
    // Overwriting reuses the entry, so the count stays at 4 after six puts.
    EXPECT_EQ(t->nb_keys, 4u);

    // Keys are case-sensitive; a missing key leaves *val alone.
    i = 77;
    EXPECT_FALSE(ht_get_int(t, "I", &i));
    EXPECT_EQ(i, 77);
    EXPECT_STREQ(ht_node_type(ht_get_node(t, "d")), "HASH_DOUBLE");
    // A null node has a name too, so the result of a failed ht_get_node can be passed straight to
    // ht_node_type.
    EXPECT_STREQ(ht_node_type(nullptr), "NULL_NODE");
}

TEST_F(TableFixture, PutOfAnotherTypeIsRefusedAndTheOldValueStays) {
    ASSERT_TRUE(ht_put_int(t, "k", 42));
    struct Case {
        const char *name;
        std::function<int()> put;
        const char *message;
    };
    int x = 0;
    // The texts must match character for character: the string and pointer variants have a space
    // before the comma, the double variant has none. Both string puts report HASH_STRING because
    // they store the same type.
    const std::vector<Case> cases = {
        {"double", [&] { return ht_put_double(t, "k", 1.0); },
         "Can't add key[\"k\"] with type HASH_DOUBLE, key already exist with type HASH_INT"},
        {"string", [&] { return ht_put_string(t, "k", "s"); },
         "Can't add key[\"k\"] with type HASH_STRING , key already exist with type HASH_INT"},
        {"string ptr", [&] { return ht_put_string_ptr(t, "k", nullptr); },
         "Can't add key[\"k\"] with type HASH_STRING , key already exist with type HASH_INT"},
        {"ptr", [&] { return ht_put_ptr(t, "k", &x, nullptr, nullptr); },
         "Can't add key[\"k\"] with type HASH_PTR , key already exist with type HASH_INT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new capture. The two string cases expect the same message, so with a
        // shared one the second could pass on the first one's output.
        LogCapture cap;
        EXPECT_FALSE(c.put());
        EXPECT_TRUE(cap.has(c.message)) << cap.text();
    }
    HASH_INT_TYPE v = 0;
    ASSERT_TRUE(ht_get_int(t, "k", &v));
    EXPECT_EQ(v, 42);
    EXPECT_EQ(t->nb_keys, 1u);

    ht_put_string(t, "s", "x");
    LogCapture cap;
    EXPECT_FALSE(ht_get_int(t, "s", &v));
    EXPECT_TRUE(cap.has("Can't get key[\"s\"] of type HASH_INT, key is type HASH_STRING"));
    void *p = nullptr;
    EXPECT_FALSE(ht_get_ptr(t, "s", &p));
    EXPECT_TRUE(cap.has("Can't get key[\"s\"] of type HASH_PTR, key is type HASH_STRING"));
}

TEST_F(TableFixture, NullStringAndEmptyKey) {
    ASSERT_TRUE(ht_put_string(t, "n", nullptr));
    // A non-null start value proves that the get really writes the null. A stored null string
    // counts as found, so callers tell it from a missing key by the return value.
    char *s = reinterpret_cast<char *>(0x1);
    ASSERT_TRUE(ht_get_string(t, "n", &s));
    EXPECT_EQ(s, nullptr);

    LogCapture cap;
    EXPECT_FALSE(ht_put_int(t, "", 1));
    EXPECT_TRUE(cap.contains("Could not get a new node in table"));
    // The log is cleared after the refused put, so the empty text checked below shows that get,
    // remove and node lookup refuse an empty key silently.
    cap.clear();
    HASH_INT_TYPE v;
    EXPECT_FALSE(ht_get_int(t, "", &v));
    EXPECT_FALSE(ht_remove(t, ""));
    EXPECT_EQ(ht_get_node(t, ""), nullptr);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(t->nb_keys, 1u);
}

TEST_F(TableFixture, RePuttingTheStoredPointerKeepsIt) {
    int *value = static_cast<int *>(malloc(sizeof(int)));
    *value = 5;
    ASSERT_TRUE(ht_put_ptr(t, "p", value, count_release, nullptr));
    ASSERT_TRUE(ht_put_ptr(t, "p", value, count_release, nullptr));
    EXPECT_EQ(released, 0);
    void *got = nullptr;
    ASSERT_TRUE(ht_get_ptr(t, "p", &got));
    EXPECT_EQ(*static_cast<int *>(got), 5);  // use-after-free here if it had been destroyed

    // A different pointer releases the old one.
    int *other = static_cast<int *>(malloc(sizeof(int)));
    ASSERT_TRUE(ht_put_ptr(t, "p", other, count_release, nullptr));
    EXPECT_EQ(released, 1);

    // ht_put_string_ptr takes over the pointer without copying, so the string must come from the
    // heap and must not be freed here.
    char *str = strdup("kept");
    ASSERT_TRUE(ht_put_string_ptr(t, "s", str));
    ASSERT_TRUE(ht_put_string_ptr(t, "s", str));
    char *read = nullptr;
    ASSERT_TRUE(ht_get_string(t, "s", &read));
    EXPECT_STREQ(read, "kept");
    ASSERT_TRUE(ht_put_string_ptr(t, "s", strdup("new")));  // the old string is freed (LSan)

    // Re-putting a stored string by copy is safe too.
    ht_get_string(t, "s", &read);
    // read points into the table's own storage at this moment, so the put has to make its copy
    // before it frees the old string.
    ASSERT_TRUE(ht_put_string(t, "s", read));
    ht_get_string(t, "s", &read);
    EXPECT_STREQ(read, "new");

    // Destroyed here instead of in TearDown so the final count can be checked: value was released
    // on replacement, other is released now, which makes 2.
    destroy_ht(&t);
    EXPECT_EQ(released, 2);
}

TEST_F(TableFixture, RemoveReleasesAndReports) {
    ht_put_ptr(t, "p", malloc(4), count_release, nullptr);
    ht_put_int(t, "i", 1);
    ASSERT_TRUE(ht_remove(t, "p"));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(t->nb_keys, 1u);
    EXPECT_EQ(ht_get_node(t, "p"), nullptr);

    // With a single bucket every key meets in the same list, whatever the seed. "x" first finds
    // that bucket empty, then, once "a" is in it, finds it occupied but without a match. More
    // buckets would make the message depend on the seed.
    HASH_TABLE *one = new_ht(1);
    LogCapture cap;
    EXPECT_FALSE(ht_remove(one, "x"));
    EXPECT_TRUE(cap.has("Can't remove key[\"x\"], table is empty"));
    ht_put_int(one, "a", 1);
    EXPECT_FALSE(ht_remove(one, "x"));
    EXPECT_TRUE(cap.has("Can't delete key[\"x\"]: inexisting key"));
    destroy_ht(&one);
}

TEST(Hash, TablesHaveTheirOwnSeeds) {
    HASH_TABLE *a = new_ht(64), *b = new_ht(64);
    EXPECT_NE(a->seed, b->seed);
    std::vector<size_t> where_a, where_b;
    for (int i = 0; i < 40; i++) {
        std::string key = "key" + std::to_string(i);
        ht_put_int(a, key.c_str(), i);
        ht_put_int(b, key.c_str(), i);
        where_a.push_back(bucket_index(a, key.c_str()));
        where_b.push_back(bucket_index(b, key.c_str()));
    }
    // Compares the buckets of all 40 keys at once. Single keys may well share a bucket in both
    // tables, but for 40 keys over 64 buckets to agree throughout is practically impossible.
    EXPECT_NE(where_a, where_b);
    for (int i = 0; i < 40; i++) {
        HASH_INT_TYPE v = -1;
        ASSERT_TRUE(ht_get_int(a, ("key" + std::to_string(i)).c_str(), &v));
        EXPECT_EQ(v, i);
    }
    destroy_ht(&a);
    destroy_ht(&b);

    // Seeds stay distinct when tables are created from several threads.
    std::vector<uint64_t> seeds(8 * 50);
    std::vector<std::thread> threads;
    for (int th = 0; th < 8; th++)
        threads.emplace_back([&, th] {
            for (int i = 0; i < 50; i++) seeds[th * 50 + i] = _ht_new_seed();
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(std::set<uint64_t>(seeds.begin(), seeds.end()).size(), seeds.size());
}

TEST(Hash, ResizeKeepsEveryKeyAndNode) {
    HASH_TABLE *t = new_ht(7);
    std::vector<HASH_NODE *> nodes;
    for (int i = 0; i < 30; i++) {
        ht_put_int(t, ("k" + std::to_string(i)).c_str(), i);
        nodes.push_back(ht_get_node(t, ("k" + std::to_string(i)).c_str()));
    }
    HASH_TABLE *same = t;
    // The sizes cover shrinking, growing, an unchanged size, everything in one bucket, and more
    // buckets than keys.
    for (size_t size : {3u, 11u, 11u, 1u, 97u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(ht_resize(&t, size));
        // Although the function takes the address of the pointer, the table itself must stay where
        // it is, so other pointers to it remain valid.
        EXPECT_EQ(t, same);
        EXPECT_EQ(t->size, size);
        EXPECT_EQ(t->nb_keys, 30u);
        size_t counted = 0;
        for (size_t b = 0; b < t->size; b++) {
            // Summing the lists catches nodes lost or linked twice, which nb_keys alone would not
            // show.
            counted += t->hash_table[b]->nb_items;
            for (LIST_NODE *n = t->hash_table[b]->start; n; n = n->next) {
                HASH_NODE *hn = static_cast<HASH_NODE *>(n->ptr);
                // The rule lookups rest on: a node lives in bucket hash_value % size. The rehash
                // mark must also be clear once the resize has returned.
                EXPECT_EQ(hn->hash_value % size, b);
                EXPECT_EQ(hn->need_rehash, 0);
            }
        }
        EXPECT_EQ(counted, 30u);
        for (int i = 0; i < 30; i++) {
            HASH_INT_TYPE v = -1;
            ASSERT_TRUE(ht_get_int(t, ("k" + std::to_string(i)).c_str(), &v));
            EXPECT_EQ(v, i);
            // Nodes are moved, not rebuilt, so a pointer from ht_get_node outlives a resize.
            EXPECT_EQ(ht_get_node(t, ("k" + std::to_string(i)).c_str()), nodes[i]);
        }
    }
    LogCapture cap;
    EXPECT_FALSE(ht_resize(&t, 0));
    EXPECT_TRUE(cap.contains("invalid size 0 for hash table"));
    destroy_ht(&t);
}

TEST(Hash, SizingHelpers) {
    struct PrimeCase {
        size_t nb;
        bool prime;
        size_t next;
    };
    // next_prime gives a strictly greater prime, so 13 leads to 17 and not to itself. The squares
    // 4, 9, 25, 49 and 121 catch a divisor search that stops just short of the square root.
    const PrimeCase cases[] = {{0, false, 2}, {1, false, 2}, {2, true, 3},  {3, true, 5},
                               {4, false, 5}, {9, false, 11}, {13, true, 17}, {25, false, 29},
                               {49, false, 53}, {97, true, 101}, {121, false, 127}};
    for (const PrimeCase &c : cases) {
        SCOPED_TRACE(c.nb);
        EXPECT_EQ(is_prime(c.nb), c.prime ? TRUE : FALSE);
        EXPECT_EQ(next_prime(c.nb), c.next);
    }

    HASH_TABLE *t = new_ht(1);
    EXPECT_EQ(ht_get_optimal_size(t), 2u);
    for (int i = 0; i < 10; i++) ht_put_int(t, ("k" + std::to_string(i)).c_str(), i);
    // Ten keys give 13, not 11, the next prime after ten, so the size leaves some room above the
    // key count.
    EXPECT_EQ(ht_get_optimal_size(t), 13u);
    EXPECT_EQ(ht_get_table_collision_percentage(t), 100);
    ht_optimize(&t);
    EXPECT_EQ(t->size, 13u);
    EXPECT_EQ(t->nb_keys, 10u);
    // How many keys still collide in 13 buckets depends on the seed, so only an upper bound is
    // checked.
    EXPECT_LT(ht_get_table_collision_percentage(t), 100);
    destroy_ht(&t);

    // No collisions: nothing to do.
    HASH_TABLE *wide = new_ht(1000);
    // A single key cannot collide, so ht_optimize must return false and keep the size, even though
    // 1000 buckets are far more than needed.
    ht_put_int(wide, "only", 1);
    EXPECT_FALSE(ht_optimize(&wide));
    EXPECT_EQ(wide->size, 1000u);
    destroy_ht(&wide);
}

TEST(Hash, DuplicateCopiesOrSharesValues) {
    HASH_TABLE *t = new_ht(5);
    int shared = 11;
    int *owned = static_cast<int *>(malloc(sizeof(int)));
    *owned = 22;
    ht_put_int(t, "i", 1);
    ht_put_double(t, "d", 1.5);
    ht_put_string(t, "s", "str");
    ht_put_ptr(t, "shared", &shared, nullptr, nullptr);
    ht_put_ptr(t, "owned", owned, count_release, dup_int);

    HASH_TABLE *copy = ht_duplicate(t);
    ASSERT_NE(copy, nullptr);
    // The copy has its own seed, so its keys are hashed again and may sit in other buckets than in
    // the original.
    EXPECT_NE(copy->seed, t->seed);
    EXPECT_EQ(copy->nb_keys, 5u);
    void *p = nullptr;
    ASSERT_TRUE(ht_get_ptr(copy, "shared", &p));
    EXPECT_EQ(p, &shared);
    // Without a duplicator both tables hold the same pointer, and the copy must not gain a destroy
    // function for it.
    EXPECT_EQ(ht_get_node(copy, "shared")->destroy_func, nullptr);
    ASSERT_TRUE(ht_get_ptr(copy, "owned", &p));
    EXPECT_NE(p, owned);
    EXPECT_EQ(*static_cast<int *>(p), 22);
    char *s = nullptr;
    ht_get_string(copy, "s", &s);
    EXPECT_STREQ(s, "str");
    char *orig_s = nullptr;
    ht_get_string(t, "s", &orig_s);
    EXPECT_NE(s, orig_s);

    released = 0;
    destroy_ht(&copy);
    EXPECT_EQ(released, 1);  // its own copy of "owned"; "shared" untouched
    EXPECT_EQ(shared, 11);

    // A failing duplicator cancels the whole copy without leaks.
    int *bad = static_cast<int *>(malloc(sizeof(int)));
    ht_put_ptr(t, "bad", bad, count_release, dup_fails);
    LogCapture cap;
    EXPECT_EQ(ht_duplicate(t), nullptr);
    EXPECT_TRUE(cap.has("duplicate_func returned NULL for key [bad]"));
    EXPECT_TRUE(cap.contains("duplication cancelled"));
    destroy_ht(&t);
}

TEST(Hash, SearchAndCompletion) {
    HASH_TABLE *t = new_ht(7);
    ht_put_int(t, "abc", 1);
    ht_put_int(t, "abd", 2);
    ht_put_string(t, "xyz", "v");
    // An empty prefix matches every key, and a maximum of 0 means no limit.
    LIST *every = ht_get_completion_list(t, "", 0);
    EXPECT_EQ(list_strings(every).size(), 3u);
    list_destroy(&every);

    LIST *ints = ht_search(t, [](HASH_NODE *n) { return n->type == HASH_INT ? TRUE : FALSE; });
    EXPECT_EQ(list_strings(ints), (std::vector<std::string>{"abc", "abd"}));
    list_destroy(&ints);
    // No match gives a null pointer, not an empty list, so there is nothing to destroy.
    EXPECT_EQ(ht_search(t, [](HASH_NODE *) { return FALSE; }), nullptr);

    // Completion ignores case, unlike lookup: "AB" finds "abc" and "abd".
    LIST *all = ht_get_completion_list(t, "AB", 0);
    EXPECT_EQ(list_strings(all), (std::vector<std::string>{"abc", "abd"}));
    list_destroy(&all);

    LogCapture cap;
    LIST *one = ht_get_completion_list(t, "AB", 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->nb_items, 1u);
    EXPECT_EQ(cap.count("list is full"), 1u);
    // Which of "abc" and "abd" is turned away depends on the seed, so the check stops at their
    // common start. The caller still gets the partial list and has to destroy it.
    EXPECT_TRUE(cap.contains("not enough space in list or memory error, key ab"));
    list_destroy(&one);
    EXPECT_EQ(ht_get_completion_list(t, "q", 0), nullptr);
    destroy_ht(&t);
}

TEST(Hash, EntriesByHashValue) {
    HASH_TABLE *t = new_ht(13);
    released = 0;
    int *a = static_cast<int *>(malloc(sizeof(int)));
    *a = 1;
    ASSERT_TRUE(ht_put_ptr_ex(t, 1000, a, count_release, nullptr));
    // 1000 and 1013 both leave 12 when divided by 13. The address of released serves only as a
    // pointer the table doesn't own.
    ASSERT_TRUE(ht_put_ptr_ex(t, 1013, &released, nullptr, nullptr));  // same bucket
    EXPECT_EQ(t->nb_keys, 2u);
    void *p = nullptr;
    ASSERT_TRUE(ht_get_ptr_ex(t, 1000, &p));
    EXPECT_EQ(p, a);
    ASSERT_TRUE(ht_put_ptr_ex(t, 1000, a, count_release, nullptr));  // same pointer: kept
    EXPECT_EQ(released, 0);
    ASSERT_TRUE(ht_put_ptr_ex(t, 1000, malloc(1), count_release, nullptr));
    EXPECT_EQ(released, 1);

    LogCapture cap;
    int other = 0;
    // The put succeeds and the new pointer is stored. The message only tells that the old one was
    // dropped without being freed, as it had no destroy function.
    ASSERT_TRUE(ht_put_ptr_ex(t, 1013, &other, nullptr, nullptr));
    EXPECT_TRUE(cap.has("Can't free previous key[\"1013\"] with type HASH_PTR , no hash node destroy func"));
    EXPECT_FALSE(ht_get_ptr_ex(t, 5, &p));
    // 5 falls in bucket 5, which is empty, while 1026 falls in the occupied bucket 12, where no
    // entry matches. The two removals therefore log different messages.
    EXPECT_FALSE(ht_remove_ex(t, 5));
    EXPECT_TRUE(cap.has("Can't remove key[\"5\"], table is empty"));
    EXPECT_FALSE(ht_remove_ex(t, 1026));
    EXPECT_TRUE(cap.has("Can't delete key[\"1026\"]: inexisting key"));
    ASSERT_TRUE(ht_remove_ex(t, 1000));
    EXPECT_EQ(released, 2);
    EXPECT_EQ(ht_get_node_ex(t, 1000), nullptr);

    // They survive a resize and a duplication.
    ASSERT_TRUE(ht_resize(&t, 4));
    ASSERT_TRUE(ht_get_ptr_ex(t, 1013, &p));
    EXPECT_EQ(p, &other);
    HASH_TABLE *copy = ht_duplicate(t);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(ht_get_ptr_ex(copy, 1013, &p));
    EXPECT_EQ(p, &other);
    destroy_ht(&copy);
    destroy_ht(&t);
}

TEST(Hash, LifecycleAndRefusals) {
    LogCapture cap;
    EXPECT_EQ(new_ht(0), nullptr);
    EXPECT_TRUE(cap.has("Invalid size 0 for new_ht()"));

    HASH_TABLE *t = new_ht(3);
    ht_put_string(t, "a", "1");
    ht_put_ptr(t, "b", malloc(8), free, nullptr);
    ASSERT_TRUE(empty_ht(t));  // owned values released (LSan checks)
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_EQ(ht_get_node(t, "a"), nullptr);
    ASSERT_TRUE(ht_put_int(t, "a", 3));  // reusable

    testing::internal::CaptureStdout();
    ht_print(t);
    // One line only: "b" is gone after empty_ht, and "a" is the entry put afterwards.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "key:a node:a\n");

    // Maintenance refuses anything but a classic table.
    t->mode = HASH_TRIE;
    cap.clear();
    EXPECT_FALSE(ht_resize(&t, 5));
    EXPECT_EQ(ht_get_optimal_size(t), 0u);
    // One message from ht_resize and one from ht_get_optimal_size, both since the log was cleared.
    EXPECT_EQ(cap.count("unsupported table->mode (256 instead or 128)"), 2u);
    EXPECT_EQ(ht_duplicate(t), nullptr);
    EXPECT_TRUE(cap.contains("unsupported mode 256 for table"));
    // The mode was changed by hand, so it is put back before destroy_ht handles the table.
    t->mode = HASH_CLASSIC;

    ASSERT_TRUE(destroy_ht(&t));
    EXPECT_EQ(t, nullptr);
    cap.clear();
    // t is null after the first call, so a second destroy is refused with a logged assertion
    // instead of touching freed memory.
    EXPECT_FALSE(destroy_ht(&t));
    EXPECT_TRUE(cap.contains("if( !((*table)) ) assert"));
}
