/* The per-thread "C" numeric locale guard used around every JSON parse. */
#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>

#include "vaskoro/n_json_locale.h"

TEST(JsonLocale, GuardIsScopedToTheThread) {
    locale_t before = uselocale((locale_t)0);
    {
        JsonNumericLocale guard;
        ASSERT_TRUE(guard.active());
        EXPECT_NE(uselocale((locale_t)0), before);
        EXPECT_STREQ(localeconv()->decimal_point, ".");
    }
    EXPECT_EQ(uselocale((locale_t)0), before);
    EXPECT_EQ(json_parse_c_locale(nullptr, 0), nullptr);
    EXPECT_EQ(json_print_c_locale(nullptr), nullptr);
}
