/* The map view cache and the landmark catalogue: which pictures are
 * refused whole and which only lose a layer, replacement, growth past the
 * first capacities, text cuts, and the sizes that once wrapped in 32 bits;
 * and both fed through the dispatch's 322 and 323. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "msg_types.h"
#include "net/server_dispatch.h"
#include "vaskoro/n_network_msg.h"
#include "ui/world_map_data.h"

namespace {

// Exercises two stores that outlive a single call: the map view cache, looked up by map id, and
// the landmark catalogue, read by index. Most tests fill them by direct calls and read back the
// entries, the counts and the log lines; the last one builds network messages and lets the
// dispatch do the filling. Since the tests share both stores, each must leave them empty for the
// next.
class MapViewCache : public ::testing::Test {
  protected:
    // Runs even when an ASSERT has ended the test early, so a failed case can't leak its entries
    // into the next one's counts.
    void TearDown() override {
        map_view_cache_clear();
        landmark_catalogue_shutdown();
    }
    static std::vector<uint8_t> bytes(size_t n, uint8_t v = 7) { return std::vector<uint8_t>(n, v); }
};

TEST_F(MapViewCache, AWrongRgbLengthRefusesThePictureWhole) {
    LogCapture log;
    // 35 bytes where 4 x 3 x 3 needs 36, while the height layer has its correct 12, so the rgb
    // length alone causes the refusal.
    const auto rgb = bytes(4 * 3 * 3 - 1), h = bytes(12);
    map_view_cache_store("m", 0, 0, 4, 3, 4, rgb.data(), rgb.size(), h.data(), h.size(), nullptr, 0);
    EXPECT_EQ(map_view_cache_get("m"), nullptr);
    EXPECT_TRUE(log.has("map_view_cache: size mismatch for 'm' (4x3 != 35)"));
    /* ignored quietly: no id, no bytes, a side below 1 */
    const auto ok = bytes(36);
    map_view_cache_store("", 0, 0, 4, 3, 4, ok.data(), ok.size(), nullptr, 0, nullptr, 0);
    map_view_cache_store(nullptr, 0, 0, 4, 3, 4, ok.data(), ok.size(), nullptr, 0, nullptr, 0);
    map_view_cache_store("m", 0, 0, 4, 3, 4, nullptr, 36, nullptr, 0, nullptr, 0);
    // Width 0 needs 0 bytes and 0 is passed, so the length agrees and only the check on the side
    // can refuse it.
    map_view_cache_store("m", 0, 0, 0, 3, 4, ok.data(), 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(map_view_cache_count(), 0);
    EXPECT_EQ(map_view_cache_get(nullptr), nullptr);
    EXPECT_EQ(map_view_cache_get(""), nullptr);
}

TEST_F(MapViewCache, SizesThatWrapInThirtyTwoBitsAreRefused) {
    LogCapture log;
    /* 65536 x 21846 x 3 is 131072 modulo 2^32 */
    const auto rgb = bytes(131072);
    // The buffer is exactly as long as the wrapped product, so a 32-bit comparison would accept it
    // and leave a view claiming far more pixels than it holds.
    map_view_cache_store("huge", 0, 0, 65536, 21846, 4, rgb.data(), rgb.size(), nullptr, 0, nullptr, 0);
    EXPECT_EQ(map_view_cache_get("huge"), nullptr);
    EXPECT_TRUE(log.contains("size mismatch for 'huge' (65536x21846 != 131072)"));
    /* sides so large that even 64 bits overflow on the rgb length */
    map_view_cache_store("vast", 0, 0, 2147483647, 2147483647, 4, rgb.data(), rgb.size(), nullptr, 0, nullptr, 0);
    EXPECT_EQ(map_view_cache_get("vast"), nullptr);
    /* honest lengths past the bounds, and a cell of no tiles */
    const struct {
        int w, h, cell;
    } cases[] = {{4097, 1, 4}, {1, 4097, 4}, {1025, 1024, 4}, {4, 4, 0}};
    for (const auto &c : cases) {
        // Each buffer has the exact length for its sides, so the length check can't hide a missing
        // bound. 1025 x 1024 is there for the area: both sides pass alone, but 1049600 sub-cells
        // exceed the 1048576 accepted below.
        const auto big = bytes((size_t)c.w * c.h * 3);
        map_view_cache_store("big", 0, 0, c.w, c.h, c.cell, big.data(), big.size(), nullptr, 0, nullptr, 0);
        EXPECT_EQ(map_view_cache_get("big"), nullptr) << c.w << "x" << c.h << " cell " << c.cell;
    }
    const auto edge = bytes((size_t)1024 * 1024 * 3);
    map_view_cache_store("edge", 0, 0, 1024, 1024, 1, edge.data(), edge.size(), nullptr, 0, nullptr, 0);
    EXPECT_NE(map_view_cache_get("edge"), nullptr) << "exactly the bound";
}

TEST_F(MapViewCache, ABadSideLayerIsDroppedAloneAndAStoreReplaces) {
    LogCapture log;
    const auto rgb = bytes(2 * 2 * 3, 9), h4 = bytes(4, 100), h5 = bytes(5), t3 = bytes(3);
    // A side layer takes one byte per sub-cell, 4 here; 5 and 3 try one too many and one too few.
    map_view_cache_store("m", 1, 2, 2, 2, 4, rgb.data(), rgb.size(), h5.data(), h5.size(), t3.data(), t3.size());
    const ClientMapView *v = map_view_cache_get("m");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->height, nullptr);
    EXPECT_EQ(v->tree, nullptr);
    EXPECT_TRUE(log.has("map_view_cache: height size mismatch for 'm' (2x2 != 5)"));
    EXPECT_TRUE(log.has("map_view_cache: tree size mismatch for 'm' (2x2 != 3)"));
    EXPECT_TRUE(log.has("map_view_cache: stored 'm' 2x2 sub-cells (cell=4 tiles)"));
    map_view_cache_store("m", 5, 6, 2, 2, 8, rgb.data(), rgb.size(), h4.data(), h4.size(), h4.data(), h4.size());
    EXPECT_EQ(map_view_cache_count(), 1) << "the same map is replaced";
    // Looked up again because the second store replaced the entry, so the earlier pointer must not
    // be relied on.
    v = map_view_cache_get("m");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->origin_cx, 5);
    EXPECT_EQ(v->origin_cy, 6);
    EXPECT_EQ(v->cell_tiles, 8);
    ASSERT_NE(v->height, nullptr);
    EXPECT_EQ(v->height[3], 100);
    EXPECT_NE(v->tree, nullptr);
    // Index 11 is the last of the 12 rgb bytes, as index 3 is the last height, so a short copy
    // would show.
    EXPECT_EQ(v->rgb[11], 9);
    EXPECT_TRUE(log.has("map_view_cache: stored 'm' 2x2 sub-cells (cell=8 tiles, +height, +tree)"));
}

TEST_F(MapViewCache, NineMapsGrowTheCache) {
    const auto rgb = bytes(3);
    for (int i = 0; i < 9; i++) {
        const std::string id = "map" + std::to_string(i);
        // The loop index goes in as the origin, which lets the second loop notice entries lost or
        // mixed up while growing.
        map_view_cache_store(id.c_str(), i, 0, 1, 1, 4, rgb.data(), rgb.size(), nullptr, 0, nullptr, 0);
    }
    EXPECT_EQ(map_view_cache_count(), 9);
    for (int i = 0; i < 9; i++) {
        const ClientMapView *v = map_view_cache_get(("map" + std::to_string(i)).c_str());
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(v->origin_cx, i);
    }
    map_view_cache_clear();
    EXPECT_EQ(map_view_cache_count(), 0);
    EXPECT_EQ(map_view_cache_get("map0"), nullptr);
}

TEST_F(MapViewCache, TheCatalogueGrowsCutsAndKeepsItsStorage) {
    const std::string long_text(100, 'x');
    // Entry 5 gets an overlong slug and entry 6 a null name; the index doubles as the x position,
    // so entry 32 must read 32.0.
    for (int i = 0; i < 33; i++)
        landmark_catalogue_add(i == 5 ? long_text.c_str() : "slug", i == 6 ? nullptr : "Name", "m", i, 2.5);
    EXPECT_EQ(landmark_catalogue_count(), 33);
    EXPECT_EQ(landmark_catalogue_get(-1), nullptr);
    EXPECT_EQ(landmark_catalogue_get(33), nullptr);
    ASSERT_NE(landmark_catalogue_get(32), nullptr);
    EXPECT_FLOAT_EQ(landmark_catalogue_get(32)->wx, 32.0f);
    EXPECT_FLOAT_EQ(landmark_catalogue_get(32)->wy, 2.5f);
    // 100 characters are cut to 63.
    EXPECT_EQ(std::string(landmark_catalogue_get(5)->slug), std::string(63, 'x'));
    EXPECT_STREQ(landmark_catalogue_get(6)->name, "");
    const int cap = landmark_catalogue_capacity();
    EXPECT_GE(cap, 33);
    // Beginning a new list resets the count but not the capacity; only the shutdown below brings
    // that to 0.
    landmark_catalogue_begin();
    EXPECT_EQ(landmark_catalogue_count(), 0);
    EXPECT_EQ(landmark_catalogue_capacity(), cap) << "the storage stays for the next list";
    landmark_catalogue_shutdown();
    EXPECT_EQ(landmark_catalogue_capacity(), 0);
}

/* The two messages through the dispatch. */
void dispatch(NETW_MSG *m) {
    NETWORK *none = nullptr;
    dispatch_server_message(&none, nullptr, 1, make_str_from_msg(m), 1.0);
    // This clears only the local copy of the pointer, so the caller must reset its own before
    // creating another message.
    delete_msg(&m);
}

TEST_F(MapViewCache, TheDispatchFeedsBothFromTheirMessages) {
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    add_int_to_msg(m, MSG_LANDMARK_LIST);
    add_int_to_msg(m, 2);
    for (const char *s : {"old_mill", "Old Mill", "world_valdor", "ford", "The Ford", "world_valdor"})
        add_strdup_to_msg(m, s);
    // Two numbers per place, x then y: the second place gets 40 and 41.
    for (double d : {10.5, 20.5, 40.0, 41.0}) add_nb_to_msg(m, d);
    dispatch(m);
    ASSERT_EQ(landmark_catalogue_count(), 2);
    EXPECT_STREQ(landmark_catalogue_get(1)->name, "The Ford");
    EXPECT_FLOAT_EQ(landmark_catalogue_get(1)->wy, 41.0f);

    m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    add_int_to_msg(m, MSG_MAP_VIEW);
    add_strdup_to_msg(m, "world_valdor");
    // Origin 0, 0, then 2 x 1 sub-cells of 4 tiles. That calls for 6 rgb bytes and 2 per side
    // layer, so the 3 tree bytes are one too many and only that layer is dropped.
    for (int v : {0, 0, 2, 1, 4}) add_int_to_msg(m, v);
    const char rgb[6] = {1, 2, 3, 4, 5, 6}, height[2] = {7, 8}, tree[3] = {0, 1, 2};
    add_bytes_to_msg(m, rgb, sizeof rgb);
    add_bytes_to_msg(m, height, sizeof height);
    add_bytes_to_msg(m, tree, sizeof tree);
    dispatch(m);
    const ClientMapView *v = map_view_cache_get("world_valdor");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sub_w, 2);
    EXPECT_EQ(v->rgb[5], 6);
    ASSERT_NE(v->height, nullptr);
    EXPECT_EQ(v->height[1], 8);
    EXPECT_EQ(v->tree, nullptr) << "a tree block of the wrong length";
}

} // namespace
