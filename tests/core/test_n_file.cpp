/* File helpers: whole-file replacement (the target holds either the old or
 * the new bytes, no temporary file left on any path), path joining, bounded
 * reads, scans ordered by modification time that do not loop through links,
 * comparison, verified copies that never replace a target, free space. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_file.h"

namespace {

namespace fs = std::filesystem;

// A view of the string's own bytes, valid as long as the string lives. A temporary, as in
// bytes("x"), lasts until the end of the call it is passed to.
const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

TEST(NFileWriteAtomic, ReplacesTheTargetWholeWithTheGivenMode) {
    TempWorkdir wd;
    // The old content is longer on purpose: overwriting it in place without cutting it would leave
    // its tail behind the new bytes.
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
    // Null data is fine for a length of 0 and creates an empty file. With a length of 5 it is
    // refused before anything is created.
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
    // The file inside lets the test see that a failed replacement leaves the directory's contents
    // alone.
    TempWorkdir::write("target/inside", "kept");
    EXPECT_EQ(n_file_write_atomic("target", bytes(data), data.size(), 0), 0);
    EXPECT_TRUE(fs::is_directory("target"));
    EXPECT_EQ(TempWorkdir::read("target/inside"), "kept");
    EXPECT_FALSE(fs::exists("target.tmp"));
    /* No directory to hold the temporary file. */
    EXPECT_EQ(n_file_write_atomic("missing/f", bytes(data), data.size(), 0), 0);
    EXPECT_TRUE(log.contains("n_file_write_atomic: cannot create missing/f.tmp: "));
}

TEST(NFileWriteAtomic, ModeZeroFollowsTheUmask) {
    TempWorkdir wd;
    // The umask belongs to the whole process, so the old one is put back right after the write,
    // before a check can leave the test early.
    mode_t saved = umask(022);
    EXPECT_EQ(n_file_write_atomic("f", bytes("x"), 1, 0), 1);
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat("f", &st), 0);
    // A new file's usual 0666 without the bits of 022 is 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

/* ---- paths and bounded reads ---- */

TEST(NFilePathJoin, SeparatorOnlyWhereNeeded) {
    struct Case {
        const char *dir, *name, *want;
    };
    // A slash or a backslash at the end of dir serves as the separator, and an empty dir gets
    // none. An empty name still does, so "d" becomes "d/".
    const Case cases[] = {
        {"", "a", "a"},         {"dir/", "a", "dir/a"}, {"dir\\", "a", "dir\\a"},
        {"dir", "a", "dir/a"},  {"/", "etc", "/etc"},   {"d", "", "d/"},
    };
    for (const Case &c : cases) {
        char *got = n_path_join(c.dir, c.name);
        ASSERT_NE(got, nullptr) << c.dir;
        EXPECT_STREQ(got, c.want) << c.dir;
        free(got);
    }
    EXPECT_EQ(n_path_join(nullptr, "a"), nullptr);
    EXPECT_EQ(n_path_join("a", nullptr), nullptr);
}

TEST(NFileReadBounded, EmptyExactAndOverTheCap) {
    TempWorkdir wd;
    TempWorkdir::write("empty", "");
    TempWorkdir::write("ten", "0123456789");
    // The outputs start with values no call should leave there, so a function that forgets to set
    // them is caught.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    size_t len = 99;

    ASSERT_EQ(n_file_read_bounded("empty", 10, &out, &len), 1);
    // An empty file still gives a buffer holding the closing zero byte, so the caller can use it
    // as a string and has to free it.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out[0], 0);
    free(out);

    // The cap includes its own value: a file of 10 bytes passes a cap of 10, and a cap of 9
    // refuses it below without handing out a part.
    ASSERT_EQ(n_file_read_bounded("ten", 10, &out, &len), 1);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), "0123456789");  // NUL after the bytes
    free(out);

    LogCapture log;
    EXPECT_EQ(n_file_read_bounded("ten", 9, &out, &len), 0);
    EXPECT_TRUE(log.has("n_file_read_bounded: ten is 10 bytes, over the 9 cap"));
    // The pointer still held the buffer freed above, so the refused read has to clear it.
    // Otherwise a caller that frees its output after a failure would free it twice.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);

    out = reinterpret_cast<unsigned char *>(1);
    len = 5;
    EXPECT_EQ(n_file_read_bounded("missing", 10, &out, &len), 0);
    EXPECT_TRUE(log.has("n_file_read_bounded: cannot open missing: No such file or directory"));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
}

/* ---- scans ---- */

/* Writes rel and sets its modification time to (sec, nsec). */
void file_at(const std::string &rel, time_t sec, long nsec) {
    TempWorkdir::write(rel, rel);
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, rel.c_str(), times, 0), 0) << rel;
}

// Gives the names in list order, from the start node on. They are copied, so the result outlives
// the list.
std::vector<std::string> names_of(const LIST *l) {
    std::vector<std::string> out;
    for (const LIST_NODE *n = l->start; n; n = n->next) out.push_back(static_cast<N_FILE_INFO *>(n->ptr)->name);
    return out;
}

/* The entries of dir in the order readdir gives them (the order a scan
 * meets them). */
std::vector<std::string> readdir_order(const char *dir) {
    // The names include "." and "..", so callers have to pick out the ones they want.
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    while (struct dirent *e = readdir(d)) out.push_back(e->d_name);
    closedir(d);
    return out;
}

TEST(NFileScan, OldestFirstByNanosecondsEqualOnesInTheOrderMet) {
    TempWorkdir wd;
    // These two share their second and differ by 100 nanoseconds, so sorting by whole seconds
    // would not put them in order reliably.
    file_at("t/late_ns", 1000, 500);
    file_at("t/early_ns", 1000, 400);
    file_at("t/same1", 500, 0);
    file_at("t/same2", 500, 0);
    file_at("t/sub/mid", 750, 0);
    file_at("t/sub/deeper/newest", 2000, 0);

    LIST *flat = new_generic_list(UNLIMITED_LIST_ITEMS);
    /* An item already listed at the same time stays ahead of the scanned ones. */
    N_FILE_INFO *pre = static_cast<N_FILE_INFO *>(calloc(1, sizeof(N_FILE_INFO)));
    // The zeroed item has no nanoseconds, so its time equals that of same1 and same2 exactly. The
    // item and its name are on the heap because the list gets n_free_file_info to release them.
    pre->name = strdup("pre");
    pre->filetime = 500;
    ASSERT_TRUE(list_push(flat, pre, n_free_file_info));
    // With 0 as the last argument subdirectories are not entered, so the files under t/sub are
    // missing from the expected names.
    ASSERT_EQ(n_scan_dir("t", flat, 0), 1);
    std::vector<std::string> same;
    for (const std::string &e : readdir_order("t"))
        if (e.rfind("same", 0) == 0) same.push_back("t/" + e);
    // The order of same1 and same2 depends on the file system, so it is taken from readdir and not
    // written down here.
    EXPECT_EQ(names_of(flat), (std::vector<std::string>{"pre", same[0], same[1], "t/early_ns", "t/late_ns"}));
    list_destroy(&flat);

    LIST *deep = new_generic_list(UNLIMITED_LIST_ITEMS);
    // The slash at the end of "t/" must not be doubled in the names, which the comparisons with
    // "t/sub/mid" and the others show.
    ASSERT_EQ(n_scan_dir("t/", deep, 1), 1);
    std::vector<std::string> names = names_of(deep);
    ASSERT_EQ(names.size(), 6u);
    // Files of all levels are sorted together: two at 500, then 750, two at 1000 and the last at
    // 2000. The file from t/sub thus comes before those directly in t that are newer.
    EXPECT_EQ(names[2], "t/sub/mid");
    EXPECT_EQ(names[3], "t/early_ns");
    EXPECT_EQ(names[5], "t/sub/deeper/newest");
    const N_FILE_INFO *first = static_cast<N_FILE_INFO *>(deep->start->ptr);
    EXPECT_EQ(first->filetime, 500);
    list_destroy(&deep);
}

TEST(NFileScan, LinksIntoTheWalkAreNotEnteredAgain) {
    TempWorkdir wd;
    file_at("t/a", 100, 0);
    file_at("t/sub/b", 200, 0);
    file_at("elsewhere/c", 300, 0);
    /* Two links back to ancestors (each alone would re-list the tree level
     * after level; together the walk would grow exponentially) and one to a
     * directory outside the tree, which is followed. */
    ASSERT_EQ(symlink("..", "t/sub/up"), 0);
    ASSERT_EQ(symlink("../../t", "t/sub/upup"), 0);
    ASSERT_EQ(symlink(".", "t/self"), 0);
    ASSERT_EQ(symlink("../elsewhere", "t/out"), 0);
    // A link to nothing is logged and left out, and the scan still succeeds.
    ASSERT_EQ(symlink("gone", "t/dangling"), 0);
    LogCapture log;
    LIST *l = new_generic_list(UNLIMITED_LIST_ITEMS);
    ASSERT_EQ(n_scan_dir("t", l, 1), 1);
    // The file reached through the link is listed under the path walked, t/out/c, and not under
    // its real directory.
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"t/a", "t/sub/b", "t/out/c"}));
    EXPECT_TRUE(log.contains("n_scan_dir: t/sub/up leads back into a directory being scanned, not entered"));
    EXPECT_TRUE(log.contains("n_scan_dir: t/self leads back into a directory being scanned, not entered"));
    EXPECT_TRUE(log.contains("unable to stat t/dangling, No such file or directory"));
    list_destroy(&l);
}

TEST(NFileScan, FailuresAndTheComparator) {
    TempWorkdir wd;
    LogCapture log;
    LIST *l = new_generic_list(UNLIMITED_LIST_ITEMS);
    EXPECT_EQ(n_scan_dir("nowhere", l, 1), 0);
    EXPECT_TRUE(log.has("cannot open directory: nowhere, No such file or directory"));
    /* An unreadable subdirectory is reported and the rest still listed
     * (root reads everything, so only when the mode holds). */
    file_at("t/a", 1, 0);
    file_at("t/locked/x", 2, 0);
    // Taking all permissions away stops ordinary users but not root, so the next line asks for the
    // actual effect, and the checks on the locked directory depend on it.
    chmod("t/locked", 0);
    bool locked = access("t/locked", R_OK) != 0;
    EXPECT_EQ(n_scan_dir("t", l, 1), 1);
    if (locked) {
        EXPECT_TRUE(log.has("error while recursively scanning t/locked"));
        EXPECT_EQ(names_of(l), std::vector<std::string>{"t/a"});
    }
    // The permissions come back before the test ends, so that the directory can be emptied and
    // removed.
    chmod("t/locked", 0755);
    list_destroy(&l);

    // The values are name, seconds and nanoseconds. At equal seconds the nanoseconds decide, so a
    // comes before b, while c with second 6 comes after b although its nanoseconds are fewer. A
    // null item sorts before a real one.
    N_FILE_INFO a{nullptr, 5, 1}, b{nullptr, 5, 2}, c{nullptr, 6, 0};
    EXPECT_EQ(n_comp_file_info(&a, &b), -1);
    EXPECT_EQ(n_comp_file_info(&c, &b), 1);
    EXPECT_EQ(n_comp_file_info(&a, &a), 0);
    EXPECT_EQ(n_comp_file_info(nullptr, &a), -1);
    EXPECT_EQ(n_comp_file_info(&a, nullptr), 1);
}

/* ---- comparison and verified copies ---- */

std::string random_bytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

TEST(NFileSameContent, Cases) {
    TempWorkdir wd;
    // The size is an exact multiple of the block, so the changed last byte lies at the end of the
    // second block, and the longer file goes on where the last full block ends.
    const size_t two_blocks = 2 * N_FILE_BLOCK_SIZE;
    std::string big = random_bytes(two_blocks, 1);
    std::string last = big;
    last.back() = static_cast<char>(last.back() ^ 1);
    TempWorkdir::write("e1", "");
    TempWorkdir::write("e2", "");
    TempWorkdir::write("big", big);
    TempWorkdir::write("big_copy", big);
    TempWorkdir::write("big_last", last);
    TempWorkdir::write("big_short", big.substr(0, two_blocks - 1));
    TempWorkdir::write("big_long", big + "x");
    struct Case {
        const char *a, *b;
        int want;
    };
    // A file that cannot be opened counts as different on whichever side it stands, and two empty
    // files count as equal.
    const Case cases[] = {
        {"e1", "e2", 1},          {"big", "big_copy", 1},  {"big", "big_last", 0},
        {"big", "big_short", 0},  {"big_long", "big", 0},  {"big", "missing", 0},
        {"missing", "big", 0},    {"e1", "big", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(n_file_same_content(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(NFileCopyVerified, ThreeBlocksAndThePermissionBits) {
    TempWorkdir wd;
    const size_t size = 600 * 1024;
    TempWorkdir::write("src", random_bytes(size, 2));
    chmod("src", 0600);
    // Starts at a wrong value, so the check below shows that the call sets it.
    size_t copied = 1;
    ASSERT_EQ(n_file_copy_verified("src", "dst", &copied), 1);
    EXPECT_EQ(copied, size);
    EXPECT_EQ(n_file_same_content("src", "dst"), 1);
    EXPECT_FALSE(fs::exists("dst.part"));
    struct stat st;
    ASSERT_EQ(stat("dst", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TempWorkdir::write("empty", "");
    EXPECT_EQ(n_file_copy_verified("empty", "empty_copy", &copied), 1);
    // The count still held the 614400 bytes of the first copy, so 0 shows that it is set for an
    // empty file too.
    EXPECT_EQ(copied, 0u);
    EXPECT_TRUE(fs::exists("empty_copy"));
}

TEST(NFileCopyVerified, NeverReplacesATarget) {
    TempWorkdir wd;
    LogCapture log;
    TempWorkdir::write("src", "new bytes");
    TempWorkdir::write("dst", "old bytes, kept");
    // A refused copy must reset this to 0, so that no caller takes an old count for copied bytes.
    size_t copied = 7;
    EXPECT_EQ(n_file_copy_verified("src", "dst", &copied), 0);
    EXPECT_TRUE(log.has("n_file_copy_verified: dst exists, not replaced"));
    EXPECT_EQ(TempWorkdir::read("dst"), "old bytes, kept");
    EXPECT_EQ(copied, 0u);
    EXPECT_FALSE(fs::exists("dst.part"));

    /* A dangling link at the target is something there too. */
    ASSERT_EQ(symlink("nowhere", "link"), 0);
    // Asking whether the link's target exists would say no, so the link itself has to be noticed.
    // Writing through it would create "nowhere", which the next line rules out.
    EXPECT_EQ(n_file_copy_verified("src", "link", &copied), 0);
    EXPECT_FALSE(fs::exists("nowhere"));

    EXPECT_EQ(n_file_copy_verified("missing", "d2", &copied), 0);
    EXPECT_TRUE(log.has("n_file_copy_verified: cannot open missing: No such file or directory"));
    EXPECT_FALSE(fs::exists("d2.part"));
    EXPECT_EQ(n_file_copy_verified("src", "nodir/d3", &copied), 0);
    EXPECT_TRUE(log.contains("n_file_copy_verified: cannot open nodir/d3.part: "));
}

/* The seam's behaviours: a file appears at the target just before the final
 * step (as another process might create it), and/or the flag is refused as
 * by a file system without it. */
bool g_intrude = false;
bool g_no_flag = false;
// The intruder is written before the flag is refused, so in that case the fallback meets a target
// that was not there when the copy began.
int intruding_renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags) {
    if (g_intrude) TempWorkdir::write(newpath, "intruder");
    if (g_no_flag) {
        // EINVAL is what renameat2 gives when the file system does not support a flag.
        errno = EINVAL;
        return -1;
    }
    return renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

TEST(NFileCopyVerified, ATargetCreatedDuringTheCopyIsKept) {
    TempWorkdir wd;
    TempWorkdir::write("src", "copied bytes");
    // The replacement stays in force for the whole process until it is reset with a null pointer
    // at the end of the test. Without that reset, later copies would still go through it.
    n_file_set_renameat2(intruding_renameat2);
    struct Case {
        const char *name;
        bool intrude, no_flag;
        int want;
    };
    const Case cases[] = {
        {"intruder, flag", true, false, 0},
        {"intruder, fallback", true, true, 0},
        {"fallback alone", false, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_intrude = c.intrude;
        g_no_flag = c.no_flag;
        // A target left from the round before would be there when the copy begins, and the case
        // would no longer test one that appears during it.
        fs::remove("dst");
        LogCapture log;
        size_t copied = 0;
        EXPECT_EQ(n_file_copy_verified("src", "dst", &copied), c.want);
        // In both refused cases the intruder's bytes must survive, whether the flag or the
        // fallback noticed them.
        EXPECT_EQ(TempWorkdir::read("dst"), c.want ? "copied bytes" : "intruder");
        EXPECT_EQ(log.has("n_file_copy_verified: dst exists, not replaced"), !c.want);
        EXPECT_FALSE(fs::exists("dst.part"));
    }
    n_file_set_renameat2(nullptr);
}

TEST(NFileCopyVerified, ACopyCutShortLeavesNothing) {
    TempWorkdir wd;
    TempWorkdir::write("src", random_bytes(600 * 1024, 3));
    // The limit is set in a child because it applies to the whole process, and an unprivileged
    // process cannot raise a lowered hard limit again.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        /* The child may write 300 KiB per file: the copy's writes fail. */
        signal(SIGXFSZ, SIG_IGN);
        // The source has 600 KiB, so the copy fails about half way. With SIGXFSZ ignored, a write
        // past the limit returns an error instead of ending the process, and the copy gets to
        // clean up after itself.
        struct rlimit lim = {300 * 1024, 300 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        size_t copied = 1;
        int r = n_file_copy_verified("src", "dst", &copied);
        // The child reports through its exit status: 0 only if the copy failed and its count was
        // reset.
        _exit(r == 0 && copied == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists("dst"));
    EXPECT_FALSE(fs::exists("dst.part"));
}

/* Whatever waits at the temporary name of a copy or an atomic write (a
 * link planted to have the bytes written elsewhere, a hard link sharing a
 * file's contents, a leftover) is replaced, never written through. */
TEST(NFileTemporaryName, WhatIsThereIsNeverWrittenThrough) {
    TempWorkdir wd;
    TempWorkdir::write("src", "fresh bytes");
    struct Writer {
        const char *name;
        const char *suffix;
        bool (*write)(const char *to);
    };
    // Both writers put the same 11 bytes at the target, so the loop can check them alike. They
    // differ in the suffix of their temporary name and in how they treat an existing target.
    const Writer writers[] = {
        {"copy", ".part",
         [](const char *to) {
             size_t copied = 0;
             return n_file_copy_verified("src", to, &copied) == 1 && copied == 11;
         }},
        {"atomic write", ".tmp",
         [](const char *to) { return n_file_write_atomic(to, bytes("fresh bytes"), 11, 0600) == 1; }},
    };
    struct Planted {
        const char *name;
        int (*plant)(const char *at);
    };
    // Each function returns 0 on success, as symlink and link do, so that the loop can assert that
    // the obstacle is really in place.
    const Planted planted[] = {
        {"link to a file", [](const char *at) { return symlink("victim", at); }},
        {"dangling link", [](const char *at) { return symlink("elsewhere", at); }},
        {"hard link", [](const char *at) { return link("victim", at); }},
        {"leftover",
         [](const char *at) {
             TempWorkdir::write(at, "stale bytes of a writer that died");
             return 0;
         }},
    };
    for (const Writer &w : writers) {
        for (const Planted &p : planted) {
            SCOPED_TRACE(std::string(w.name) + ", " + p.name);
            // The verified copy refuses an existing target, so the result of the round before has
            // to go first.
            fs::remove("dst");
            fs::remove("elsewhere");
            // The victim has to exist before planting, since a hard link needs a file to share.
            TempWorkdir::write("victim", "victim bytes, kept");
            const std::string at = std::string("dst") + w.suffix;
            ASSERT_EQ(p.plant(at.c_str()), 0);
            EXPECT_TRUE(w.write("dst"));
            EXPECT_EQ(TempWorkdir::read("dst"), "fresh bytes");
            // symlink_status looks at the name itself. A plain exists would follow a dangling link
            // and report nothing there, even if the link had been left behind.
            EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
            EXPECT_EQ(TempWorkdir::read("victim"), "victim bytes, kept");
            // Writing through the dangling link would have created this file.
            EXPECT_FALSE(fs::exists("elsewhere"));
        }
    }
}

TEST(NFileFreeSpace, OfTheWorkingDirectory) {
    TempWorkdir wd;
    uint64_t bytes = 0;
    EXPECT_EQ(n_file_free_space(".", &bytes), 1);
    EXPECT_GT(bytes, 0u);
    LogCapture log;
    // A failed call must set the result to 0, so a caller that overlooks the return value sees no
    // free space and not an old figure.
    bytes = 5;
    EXPECT_EQ(n_file_free_space("missing/dir", &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(log.has("cannot read the free space of missing/dir: No such file or directory"));
}

} // namespace
