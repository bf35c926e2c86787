/* Whole-file replacement: the target holds either the old or the new bytes,
 * and no temporary file is left behind on any path. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_file.h"

namespace {

namespace fs = std::filesystem;

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

TEST(NFileWriteAtomic, ReplacesTheTargetWholeWithTheGivenMode) {
    TempWorkdir wd;
    TempWorkdir::write("f.txt", "old content, longer than the new");
    std::string data = "new";
    ASSERT_EQ(n_file_write_atomic("f.txt", bytes(data), data.size(), 0600), 1);
    EXPECT_EQ(TempWorkdir::read("f.txt"), "new");
    struct stat st;
    ASSERT_EQ(stat("f.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists("f.txt.tmp"));
}

TEST(NFileWriteAtomic, EmptyContentAndNullData) {
    TempWorkdir wd;
    LogCapture log;
    EXPECT_EQ(n_file_write_atomic("empty", nullptr, 0, 0), 1);
    EXPECT_TRUE(fs::exists("empty"));
    EXPECT_EQ(fs::file_size("empty"), 0u);
    EXPECT_EQ(n_file_write_atomic("never", nullptr, 5, 0), 0);
    EXPECT_TRUE(log.has("n_file_write_atomic: NULL data with len 5"));
    EXPECT_FALSE(fs::exists("never"));
    EXPECT_EQ(n_file_write_atomic(nullptr, bytes("x"), 1, 0), 0);
}

TEST(NFileWriteAtomic, FailuresLeaveNoTemporaryFile) {
    TempWorkdir wd;
    LogCapture log;
    std::string data = "payload";
    /* A directory at the target name: the rename cannot land. */
    fs::create_directory("target");
    TempWorkdir::write("target/inside", "kept");
    EXPECT_EQ(n_file_write_atomic("target", bytes(data), data.size(), 0), 0);
    EXPECT_TRUE(fs::is_directory("target"));
    EXPECT_EQ(TempWorkdir::read("target/inside"), "kept");
    EXPECT_FALSE(fs::exists("target.tmp"));
    /* No directory to hold the temporary file. */
    EXPECT_EQ(n_file_write_atomic("missing/f", bytes(data), data.size(), 0), 0);
    EXPECT_TRUE(log.contains("n_file_write_atomic: cannot create missing/f.tmp: "));
}

} // namespace
