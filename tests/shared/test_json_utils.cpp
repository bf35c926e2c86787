/* The loaders' file and JSON helpers where the loaders alone do not show
 * them: whole and appending writes, and the saturating number getters. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "json_utils.h"
#include "log_capture.h"
#include "temp_workdir.h"

TEST(JsonUtils, FileWriteStr) {
    TempWorkdir wd;
    EXPECT_EQ(file_write_str("f.json", "w", "{}", 1), 1);
    EXPECT_EQ(file_write_str("f.json", "w", "{\"a\": 1}", 0), 1);
    EXPECT_EQ(TempWorkdir::read("f.json"), "{\"a\": 1}") << "a whole write replaces";
    EXPECT_FALSE(std::filesystem::exists("f.json.tmp"));
    EXPECT_EQ(file_write_str("f.json", "a", "x", 1), 1);
    EXPECT_EQ(TempWorkdir::read("f.json"), "{\"a\": 1}x\n");
    LogCapture log;
    EXPECT_EQ(file_write_str("missing/f.json", "a", "x", 0), 0);
    EXPECT_TRUE(log.has("file_write_str: cannot open missing/f.json for appending"));
    EXPECT_EQ(file_write_str("missing/f.json", "w", "x", 0), 0);
    EXPECT_EQ(file_write_str(nullptr, "w", "x", 0), 0);
    EXPECT_EQ(file_write_str("f.json", "w", nullptr, 0), 0);
    size_t len = 0;
    char *buf = file_read_buf("f.json", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 10u);
    free(buf);
    EXPECT_EQ(file_read_buf(".", &len), nullptr) << "a directory is not a definition file";
}

TEST(JsonUtils, NumbersSaturate) {
    cJSON *j = cjson_parse_safe(R"({"big": 1e300, "small": -1e300, "n": -2.7, "s": "5", "t": true})");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(json_get_i64(j, "big", 0), INT64_MAX);
    EXPECT_EQ(json_get_i64(j, "small", 0), INT64_MIN);
    EXPECT_EQ(json_get_i64(j, "n", 0), -2);
    EXPECT_EQ(json_get_int_trunc(j, "big", 0), 2147483647);
    EXPECT_EQ(json_get_int(j, "small", 0), -2147483647 - 1);
    EXPECT_EQ(json_get_float(j, "big", 0.0f), 3.4028234663852886e38f);
    EXPECT_EQ(json_get_int(j, "s", 7), 7) << "a string is not a number";
    EXPECT_EQ(json_get_bool(j, "t", 0), 1);
    EXPECT_EQ(json_get_bool(j, "n", 5), 5) << "a number is not a boolean";
    EXPECT_STREQ(json_get_string_def(j, "t", "fallback"), "fallback");
    EXPECT_EQ(json_get_double(nullptr, "n", 1.5), 1.5);
    cJSON_Delete(j);
}
