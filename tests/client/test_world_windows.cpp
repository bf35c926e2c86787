/* The table of window messages: one row per type, each with a window and a
 * handler. A second row for a type would never be reached (the first one
 * wins), so the window it names would silently stop getting its message. */
#include <gtest/gtest.h>

#include <set>

#include "world_windows.h"

TEST(WorldWindowsTable, EachTypeHasOneRowWithAWindowAndAHandler) {
    int count = 0;
    const DispatchWindowRow *rows = world_windows_table(&count);
    ASSERT_GT(count, 0);
    std::set<int> types;
    for (int k = 0; k < count; k++) {
        SCOPED_TRACE(rows[k].type);
        EXPECT_TRUE(types.insert(rows[k].type).second) << "listed twice";
        EXPECT_NE(rows[k].fn, nullptr);
        ASSERT_NE(rows[k].window, nullptr);
        EXPECT_NE(rows[k].window[0], '\0');
    }
}
