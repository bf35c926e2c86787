/* No-duplicate log: what each call site writes and remembers, with the
 * filter on and off, below the level, and the dump file replaced whole or
 * not at all. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_nodup_log.h"

namespace {

namespace fs = std::filesystem;

/* The filter on for one test, off again afterwards. */
struct FilterOn {
    FilterOn() { EXPECT_TRUE(init_nodup_log(0)); }
    ~FilterOn() {
        // A test may have closed the log itself, and closing it a second time would fail, so the
        // table is checked first.
        if (_n_nodup_table) close_nodup_log();
    }
};

void site(const char *file, const char *func, int line, const char *msg) {
    // The message goes in as an argument and not as the format, so a percent sign in it would be
    // written as it is.
    _n_nodup_log(LOG_ERR, file, func, line, "%s", msg);
}

TEST(NNodupLog, EachSiteWritesOnlyChanges) {
    LogCapture log;
    FilterOn on;
    for (int i = 0; i < 3; i++) site("x.c", "f", 1, "same");
    EXPECT_EQ(log.count("same"), 1u);
    site("x.c", "f", 1, "other");
    // A site remembers its last message and not all of them. same, other, same is therefore two
    // changes, and "same" is written a second time.
    site("x.c", "f", 1, "same");
    EXPECT_EQ(log.count("same"), 2u);
    EXPECT_EQ(log.count("other"), 1u);
    EXPECT_EQ(check_n_log_dup("same", "x.c", "f", 1), 1);
    // The site is known but its last text is "same", which gives 2. An equal text gives 1, and an
    // unknown site gives 0.
    EXPECT_EQ(check_n_log_dup("other", "x.c", "f", 1), 2);
    EXPECT_EQ(check_n_log_dup("same", "x.c", "f", 2), 0);

    log.clear();
    site("y.c", "g", 5, "shared");
    site("y.c", "g", 6, "shared");
    site("y.c", "g", 6, "shared");
    EXPECT_EQ(log.count("shared"), 2u);

    /* Joined without a separator these two keys were both "x.cf12". */
    log.clear();
    site("x.c", "f1", 2, "m");
    site("x.c", "f", 12, "m");
    EXPECT_EQ(log.count("m"), 2u);

    /* One site, one stream per prefix. */
    log.clear();
    for (const char *prefix : {"p1", "p2", "p1"}) _n_nodup_log_indexed(LOG_ERR, prefix, "z.c", "h", 3, "tick %d", 1);
    // p1 and p2 each write once. The third call repeats p1 with the same text and is dropped.
    EXPECT_EQ(log.count("tick 1"), 2u);
    EXPECT_EQ(check_n_log_dup_indexed("tick 1", "z.c", "h", 3, "p2"), 1);
    // The entries were stored under their prefixes, so the same site without a prefix is still
    // unknown.
    EXPECT_EQ(check_n_log_dup("tick 1", "z.c", "h", 3), 0);

    /* The call form names its own site. */
    log.clear();
    for (int i = 0; i < 3; i++) n_nodup_log(LOG_ERR, "loop %s", "line");
    EXPECT_EQ(log.count("loop line"), 1u);

    EXPECT_TRUE(empty_nodup_table());
    // The table was just emptied, so this text is new to its site and is written again, although
    // it was the last one before.
    site("x.c", "f", 1, "same");
    EXPECT_EQ(log.count("same"), 1u);
}

TEST(NNodupLog, FilterOffWritesEverything) {
    LogCapture log;
    // The checks below need the filter off, so a table left by an earlier test would spoil them.
    ASSERT_EQ(_n_nodup_table, nullptr);
    for (int i = 0; i < 3; i++) site("x.c", "f", 1, "again");
    EXPECT_EQ(log.count("again"), 3u);
    // 3 is the answer when there is no table, apart from the 0, 1 and 2 given when the filter is
    // on.
    EXPECT_EQ(check_n_log_dup("again", "x.c", "f", 1), 3);
    EXPECT_FALSE(empty_nodup_table());
    EXPECT_FALSE(close_nodup_log());
    char name[] = "dump.txt";
    EXPECT_FALSE(dump_nodup_log(name));
}

TEST(NNodupLog, SecondInitKeepsTheTable) {
    LogCapture log;
    FilterOn on;
    site("x.c", "f", 1, "kept");
    HASH_TABLE *table = _n_nodup_table;
    // The fixture has already made the table. A second init must fail without replacing it, or the
    // remembered messages would be lost.
    EXPECT_FALSE(init_nodup_log(10));
    EXPECT_TRUE(log.has("Could not allocate the internal hash table because it's already done"));
    EXPECT_EQ(_n_nodup_table, table);
    EXPECT_EQ(check_n_log_dup("kept", "x.c", "f", 1), 1);
    EXPECT_TRUE(close_nodup_log());
    EXPECT_EQ(_n_nodup_table, nullptr);
}

TEST(NNodupLog, BelowTheLevelIsRememberedNotPrinted) {
    LogCapture log(LOG_ERR);
    FilterOn on;
    _n_nodup_log(LOG_DEBUG, "x.c", "f", 1, "quiet");
    EXPECT_EQ(log.count("quiet"), 0u);
    set_log_level(LOG_DEBUG);
    _n_nodup_log(LOG_DEBUG, "x.c", "f", 1, "quiet");
    // The level now lets DEBUG through, so it is the memory of the unprinted call that holds this
    // line back.
    EXPECT_EQ(log.count("quiet"), 0u);
    _n_nodup_log(LOG_DEBUG, "x.c", "f", 1, "changed");
    EXPECT_EQ(log.count("changed"), 1u);
}

TEST(NNodupLog, DumpIsReplacedWholeOrNotAtAll) {
    TempWorkdir wd;
    LogCapture log;
    FilterOn on;
    site("x.c", "f", 1, "first");
    site("x.c", "g", 2, "second");
    site("x.c", "g", 2, "second again");
    char dump[] = "dump.txt";
    ASSERT_TRUE(dump_nodup_log(dump));
    std::string text = TempWorkdir::read("dump.txt");
    // The dump has one line per site with its latest text, so "second" is gone. Both orders are
    // accepted, as the order of the sites is not part of the check.
    EXPECT_TRUE(text == "first\nsecond again\n" || text == "second again\nfirst\n") << text;
    EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    /* The temporary file cannot be made: FALSE, the old dump as it was. */
    site("x.c", "h", 3, "third");
    // A directory with the temporary file's name makes it impossible to create that file.
    fs::create_directory("dump.txt.tmp");
    EXPECT_FALSE(dump_nodup_log(dump));
    EXPECT_TRUE(log.has("could not write the nodup dump dump.txt"));
    EXPECT_EQ(TempWorkdir::read("dump.txt"), text);
    fs::remove("dump.txt.tmp");

    /* The rename cannot land: FALSE, no temporary file left. */
    char dir_dump[] = "dumpdir";
    // A file cannot be renamed over a directory, so the dump fails at its last step, after the
    // temporary file was written.
    fs::create_directory("dumpdir");
    TempWorkdir::write("dumpdir/keep", "k");
    EXPECT_FALSE(dump_nodup_log(dir_dump));
    EXPECT_EQ(TempWorkdir::read("dumpdir/keep"), "k");
    EXPECT_FALSE(fs::exists("dumpdir.tmp"));

    EXPECT_TRUE(empty_nodup_table());
    // An empty table is no error. The dump succeeds and replaces the old file with an empty one.
    ASSERT_TRUE(dump_nodup_log(dump));
    EXPECT_EQ(TempWorkdir::read("dump.txt"), "");
}

}  // namespace
