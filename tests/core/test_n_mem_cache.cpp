/* Memory cache: eviction under the budget with pins holding entries, the
 * ownership of every value put in (destroyed exactly once), and eight
 * threads working one cache (run under ThreadSanitizer by make tsan). */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vaskoro/n_mem_cache.h"

namespace {

/* Values are tags whose destruction is counted. */
std::map<std::string, int> g_destroyed;
// Only counts, by tag. The strings stay owned by the fixture, so a value destroyed twice shows as
// a 2 and not as a crash.
void count_destroy(void *v) { g_destroyed[*static_cast<std::string *>(v)]++; }

struct Fixture {
    std::vector<std::unique_ptr<std::string>> values;
    N_MEM_CACHE *cache;
    explicit Fixture(size_t budget) : cache(n_mem_cache_new(budget, count_destroy)) { g_destroyed.clear(); }
    // This body runs before the members are destroyed, so the strings are still alive when the
    // cache calls count_destroy on what it holds. A test may have destroyed the cache already,
    // which leaves a null pointer here.
    ~Fixture() { n_mem_cache_destroy(&cache); }
    std::string *value(const char *tag) {
        values.push_back(std::make_unique<std::string>(tag));
        // The string sits behind a unique_ptr, so its address stays valid when the vector grows.
        return values.back().get();
    }
    void *put(const char *key, std::string *v, size_t bytes) {
        // strlen leaves out the terminator, so the key "a" is one byte long and matches a get with
        // length 1.
        return n_mem_cache_put(cache, key, strlen(key), v, bytes);
    }
};

TEST(NMemCache, ReleasedEntriesMakeRoom) {
    Fixture f(100);
    std::string *a = f.value("A"), *b = f.value("B");
    EXPECT_EQ(f.put("a", a, 60), a);
    // A put returns its value pinned. Without this release A could not be evicted to make room.
    EXPECT_TRUE(n_mem_cache_release(f.cache, a));
    // 60 + 60 = 120 is over the budget of 100, so the unpinned A goes and 60 bytes remain.
    EXPECT_EQ(f.put("b", b, 60), b);
    EXPECT_EQ(g_destroyed["A"], 1);
    EXPECT_EQ(n_mem_cache_bytes(f.cache), 60u);
    EXPECT_EQ(n_mem_cache_count(f.cache), 1u);
    EXPECT_EQ(n_mem_cache_get(f.cache, "a", 1), nullptr);
    /* B is still pinned: clear keeps it. */
    n_mem_cache_clear(f.cache);
    EXPECT_EQ(n_mem_cache_count(f.cache), 1u);
    EXPECT_EQ(g_destroyed["B"], 0);
    EXPECT_TRUE(n_mem_cache_release(f.cache, b));
    n_mem_cache_clear(f.cache);
    EXPECT_EQ(g_destroyed["B"], 1);
    EXPECT_EQ(n_mem_cache_count(f.cache), 0u);
}

TEST(NMemCache, PinnedEntriesHoldTheBudgetOpen) {
    Fixture f(100);
    std::string *a = f.value("A"), *b = f.value("B");
    f.put("a", a, 60);
    f.put("b", b, 60);
    // Both entries are pinned, so nothing can be evicted and the total may stand above the budget
    // of 100.
    EXPECT_EQ(n_mem_cache_bytes(f.cache), 120u);
    EXPECT_EQ(g_destroyed["A"], 0);
    EXPECT_TRUE(n_mem_cache_release(f.cache, a));
    // The eviction that was held up happens at the release itself, without waiting for another
    // put.
    EXPECT_EQ(g_destroyed["A"], 1);
    EXPECT_EQ(n_mem_cache_bytes(f.cache), 60u);
    /* Gets pin once each; only as many releases as pins succeed. */
    EXPECT_EQ(n_mem_cache_get(f.cache, "b", 1), b);
    EXPECT_TRUE(n_mem_cache_release(f.cache, b));
    // This gives back the second of two pins, one from the put and one from the get. The next
    // release finds none left and fails.
    EXPECT_TRUE(n_mem_cache_release(f.cache, b));
    EXPECT_FALSE(n_mem_cache_release(f.cache, b));
    EXPECT_FALSE(n_mem_cache_release(f.cache, a));
    EXPECT_FALSE(n_mem_cache_release(f.cache, f.value("never put")));
    EXPECT_EQ(g_destroyed["B"], 0);
}

TEST(NMemCache, ExistingKeyKeepsItsValue) {
    Fixture f(1000);
    std::string *old_v = f.value("old"), *new_v = f.value("new");
    f.put("k", old_v, 10);
    EXPECT_TRUE(n_mem_cache_release(f.cache, old_v));
    // The key exists, so the cached value comes back pinned and the new one is destroyed at once.
    // The caller must go on with the returned pointer and not the one it passed in.
    EXPECT_EQ(f.put("k", new_v, 500), old_v);
    EXPECT_EQ(g_destroyed["new"], 1);
    EXPECT_EQ(g_destroyed["old"], 0);
    EXPECT_EQ(n_mem_cache_bytes(f.cache), 10u); /* the declared size stays */
    EXPECT_TRUE(n_mem_cache_release(f.cache, old_v));
    EXPECT_FALSE(n_mem_cache_release(f.cache, old_v));
    /* Putting the cached pointer again only pins it. */
    EXPECT_EQ(f.put("k", old_v, 10), old_v);
    // The pointer passed in is the cached value itself, so destroying it as a surplus value would
    // leave the entry dangling.
    EXPECT_EQ(g_destroyed["old"], 0);
    EXPECT_TRUE(n_mem_cache_release(f.cache, old_v));
}

TEST(NMemCache, KeysMissesAndArguments) {
    Fixture f(1000);
    std::string *empty_key = f.value("empty key"), *nul_key = f.value("nul key");
    EXPECT_EQ(n_mem_cache_get(f.cache, "x", 1), nullptr);
    EXPECT_EQ(n_mem_cache_count(f.cache), 0u);
    // A null key is accepted with length 0 and names the same entry as "" with length 0. With
    // length 3 it is refused below.
    EXPECT_EQ(n_mem_cache_put(f.cache, nullptr, 0, empty_key, 1), empty_key);
    EXPECT_EQ(n_mem_cache_get(f.cache, "", 0), empty_key);
    // The length decides what the key is, so the zero byte inside is part of it and "a" alone does
    // not match.
    EXPECT_EQ(n_mem_cache_put(f.cache, "a\0b", 3, nul_key, 1), nul_key);
    EXPECT_EQ(n_mem_cache_get(f.cache, "a", 1), nullptr);
    EXPECT_EQ(n_mem_cache_get(f.cache, "a\0b", 3), nul_key);
    EXPECT_EQ(n_mem_cache_put(f.cache, nullptr, 3, f.value("x"), 1), nullptr);
    EXPECT_EQ(n_mem_cache_put(f.cache, "k", 1, nullptr, 1), nullptr);
    EXPECT_EQ(n_mem_cache_put(nullptr, "k", 1, f.value("y"), 1), nullptr);
    EXPECT_EQ(n_mem_cache_get(nullptr, "k", 1), nullptr);
    EXPECT_FALSE(n_mem_cache_release(nullptr, empty_key));
    EXPECT_EQ(n_mem_cache_count(nullptr), 0u);
    EXPECT_EQ(n_mem_cache_bytes(nullptr), 0u);
    n_mem_cache_clear(nullptr);
    EXPECT_EQ(n_mem_cache_count(f.cache), 2u);
    /* Destroy drops pinned entries too, each value once. */
    n_mem_cache_destroy(&f.cache);
    EXPECT_EQ(f.cache, nullptr);
    EXPECT_EQ(g_destroyed["empty key"], 1);
    EXPECT_EQ(g_destroyed["nul key"], 1);
    // count does not create entries, so 0 means the destructor never saw these values. A refused
    // put leaves the value with the caller.
    EXPECT_EQ(g_destroyed.count("x") + g_destroyed.count("y"), 0u);
}

/* Eight threads get, put and release on 64 keys; every value made reaches
 * destroy exactly once by the end. */
struct Counted {
    int key;
    // Points into a vector owned by the test, which therefore has to outlive the cache.
    std::atomic<int> *destroyed;
};
void destroy_counted(void *v) {
    Counted *c = static_cast<Counted *>(v);
    // The count goes up before the delete, because the pointer to the counter is inside the
    // object.
    c->destroyed->fetch_add(1);
    delete c;
}

TEST(NMemCache, EightThreadsOnSixtyFourKeys) {
    const int threads = 8, rounds = 4000, keys = 64;
    const size_t max_values = static_cast<size_t>(threads) * rounds;
    // A round makes at most one value, so 8 * 4000 = 32000 slots are enough. The size is fixed up
    // front because values keep pointers to their slots and atomics cannot be moved.
    std::vector<std::atomic<int>> destroyed(max_values);
    std::atomic<size_t> made{0};
    std::atomic<int> wrong{0};
    // The budget holds 20 entries of 100 bytes while 64 keys are in use, so eviction goes on
    // throughout the run.
    N_MEM_CACHE *cache = n_mem_cache_new(20 * 100, destroy_counted);
    ASSERT_NE(cache, nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            for (int i = 0; i < rounds; i++) {
                int k = static_cast<int>(rng() % keys);
                const int key[1] = {k};
                Counted *v = static_cast<Counted *>(n_mem_cache_get(cache, key, sizeof key));
                if (!v) {
                    size_t id = made.fetch_add(1);
                    Counted *fresh = new Counted{k, &destroyed[id]};
                    // Another thread may have put the same key since the get missed. Then fresh is
                    // destroyed and v is that thread's value, so fresh must not be touched after
                    // this call.
                    v = static_cast<Counted *>(n_mem_cache_put(cache, key, sizeof key, fresh, 100));
                }
                // The pin taken by the get or the put keeps v alive until the release below, so
                // its key can be read here.
                if (!v || v->key != k) wrong++;
                if (v && !n_mem_cache_release(cache, v)) wrong++;
            }
        });
    }
    for (std::thread &w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    // The pins are all released once the threads are joined, so nothing may hold the total above
    // 2000 bytes any more.
    EXPECT_LE(n_mem_cache_bytes(cache), 20u * 100u);
    n_mem_cache_destroy(&cache);
    // Looks at the ids handed out. 0 would be a leaked value and 2 a double destroy.
    for (size_t id = 0; id < made.load(); id++) EXPECT_EQ(destroyed[id].load(), 1) << "value " << id;
}

}  // namespace
