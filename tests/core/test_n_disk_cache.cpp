/* Disk cache: entry names against an independent MurmurHash3, whole values
 * in and out, pruning by access times set with utimensat (relatime and
 * noatime mounts make real reads useless as recency), expiry, and two
 * processes putting one key at once. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_disk_cache.h"

namespace {

namespace fs = std::filesystem;

/* MurmurHash3_x64_128 as published (smhasher), written out here so that the
 * names are checked against something other than the library's own hash. */
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
// Final mixing of one half. Xor with a right shift and multiplication by an odd constant can both
// be undone, so different inputs give different outputs, and 0 stays 0.
uint64_t fmix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}
// Takes the key in 16-byte blocks, then the remaining 0 to 15 bytes, then the length. The blocks
// are loaded with memcpy because the key need not be aligned. They are read in the byte order of
// the host, so the names match the published hash on little-endian machines.
void reference_murmur(const void *key, size_t len, uint32_t seed, uint64_t out[2]) {
    const uint8_t *data = static_cast<const uint8_t *>(key);
    const size_t nblocks = len / 16;
    uint64_t h1 = seed, h2 = seed;
    const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    for (size_t i = 0; i < nblocks; i++) {
        uint64_t k1, k2;
        memcpy(&k1, data + i * 16, 8);
        memcpy(&k2, data + i * 16 + 8, 8);
        k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }
    const uint8_t *tail = data + nblocks * 16;
    uint64_t k1 = 0, k2 = 0;
    // Bytes 9 to 15 of the tail go into k2, lowest first: i = 9 is shifted by 0 and i = 15 by 48.
    // With 8 tail bytes or fewer the loop does not run.
    for (size_t i = len & 15; i > 8; i--) k2 ^= static_cast<uint64_t>(tail[i - 1]) << ((i - 9) * 8);
    if ((len & 15) > 8) { k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2; }
    // At most the first 8 tail bytes go into k1. For the key "abc" this gives 0x636261.
    for (size_t i = (len & 15) < 8 ? (len & 15) : 8; i > 0; i--) k1 ^= static_cast<uint64_t>(tail[i - 1]) << ((i - 1) * 8);
    if ((len & 15) > 0) { k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1; }
    // The length tells apart tails that fill k1 alike: "a" and "a" followed by a zero byte both
    // give 0x61.
    h1 ^= len; h2 ^= len;
    h1 += h2; h2 += h1;
    h1 = fmix(h1); h2 = fmix(h2);
    h1 += h2; h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

// The seed has to be the one the library hashes with, or no name would match. The padding to 16
// digits keeps leading zeros, so the stem has 32 characters whatever the hash is, and with its NUL
// it fits the 40 bytes.
std::string stem_of(const std::string &key) {
    uint64_t h[2];
    reference_murmur(key.data(), key.size(), 0x4E444331u, h);
    char buf[40];
    snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h[0]),
             static_cast<unsigned long long>(h[1]));
    return buf;
}

// A refused path comes back as "<FALSE>", which cannot be mistaken for a real one, since those
// begin with the cache's directory.
std::string path_of(const N_DISK_CACHE *c, const std::string &key, const char *ext) {
    char out[N_DISK_CACHE_PATH_MAX];
    if (!n_disk_cache_path(c, key.data(), key.size(), ext, out, sizeof out)) return "<FALSE>";
    return out;
}

bool put(const N_DISK_CACHE *c, const std::string &key, const std::string &value, const char *ext = ".bin") {
    return n_disk_cache_put(c, key.data(), key.size(), ext, value.data(), value.size()) == 1;
}

// A miss or a refusal gives "<FALSE>" and must leave the data pointer null. An empty value gives
// "", so the two stay distinct as long as no test stores the marker itself.
std::string get(const N_DISK_CACHE *c, const std::string &key, size_t max_len = SIZE_MAX, const char *ext = ".bin") {
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!n_disk_cache_get(c, key.data(), key.size(), ext, max_len, &data, &len)) {
        EXPECT_EQ(data, nullptr);
        return "<FALSE>";
    }
    // The library puts a zero byte after the value, outside the reported length, so this read is
    // within the buffer even for an empty value.
    EXPECT_EQ(data[len], 0);
    std::string s(reinterpret_cast<char *>(data), len);
    // The buffer belongs to the caller, so it is copied and released here.
    free(data);
    return s;
}

/* Sets the file's access time (and modification time) to t seconds. */
void set_used(const std::string &path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT leaves just this helper and the calling test goes on. It also requires the
    // helper to return void.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The working directory is declared before the cache, so it exists when the constructor creates
// "c" by its relative name, and it goes away after the destructor has closed the cache.
struct CacheDir {
    TempWorkdir wd;
    N_DISK_CACHE *cache;
    CacheDir() {
        fs::create_directory("c");
        // The doubled slash checks the trimming of the name: the directory must be reported as "c"
        // and the paths must begin with "c/".
        cache = n_disk_cache_open("c//");
    }
    ~CacheDir() { n_disk_cache_close(&cache); }
};

TEST(NDiskCache, EntryNamesAreTheKeysHash) {
    CacheDir d;
    ASSERT_NE(d.cache, nullptr);
    EXPECT_STREQ(n_disk_cache_dir(d.cache), "c");
    EXPECT_EQ(path_of(d.cache, "abc", ".png"), "c/" + stem_of("abc") + ".png");
    EXPECT_EQ(path_of(d.cache, "abc", ".json"), "c/" + stem_of("abc") + ".json");
    EXPECT_EQ(path_of(d.cache, "abc", ""), "c/" + stem_of("abc"));
    EXPECT_EQ(path_of(d.cache, "abc", nullptr), "c/" + stem_of("abc"));
    const std::string long_key(1000, 'k');
    EXPECT_EQ(path_of(d.cache, long_key, ".x"), "c/" + stem_of(long_key) + ".x");
    EXPECT_NE(stem_of("abc"), stem_of("abd"));

    // An extension may have 63 characters including its dot. One more is refused, not cut.
    const std::string ext63 = "." + std::string(62, 'e'), ext64 = "." + std::string(63, 'e');
    EXPECT_EQ(path_of(d.cache, "abc", ext63.c_str()), "c/" + stem_of("abc") + ext63);
    EXPECT_EQ(path_of(d.cache, "abc", ext64.c_str()), "<FALSE>");
    /* Refused without a message: a separator, or no leading dot (the walks
     * would never see such files). */
    LogCapture log;
    EXPECT_EQ(path_of(d.cache, "abc", ".a/b"), "<FALSE>");
    EXPECT_EQ(path_of(d.cache, "abc", ".a\\b"), "<FALSE>");
    EXPECT_EQ(path_of(d.cache, "abc", "png"), "<FALSE>");
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(put(d.cache, "abc", "v", "png"));

    char small[10];
    EXPECT_FALSE(n_disk_cache_path(d.cache, "abc", 3, ".png", small, sizeof small));
    // The path needs 2 bytes for "c/", 32 for the hash, 4 for ".png" and 1 for the NUL, 39 in all.
    // A buffer of 38 must be refused.
    char exact[2 + 32 + 4 + 1];
    EXPECT_TRUE(n_disk_cache_path(d.cache, "abc", 3, ".png", exact, sizeof exact));
    EXPECT_FALSE(n_disk_cache_path(d.cache, "abc", 3, ".png", exact, sizeof exact - 1));
}

TEST(NDiskCache, OpenNeedsAnExistingDirectory) {
    TempWorkdir wd;
    LogCapture log;
    TempWorkdir::write("file", "x");
    EXPECT_EQ(n_disk_cache_open("file"), nullptr);
    EXPECT_TRUE(log.has("disk cache: file is not a directory"));
    EXPECT_EQ(n_disk_cache_open("missing/"), nullptr);
    EXPECT_TRUE(log.has("disk cache: missing is not a directory"));
    EXPECT_EQ(n_disk_cache_open(""), nullptr);
    EXPECT_TRUE(log.has("disk cache: unusable directory name"));
    EXPECT_EQ(n_disk_cache_open(std::string(4000, 'd').c_str()), nullptr);
    EXPECT_EQ(n_disk_cache_open(nullptr), nullptr);
    // Trimming all the slashes would leave an empty name, so the root has to keep one.
    N_DISK_CACHE *root = n_disk_cache_open("///");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(n_disk_cache_dir(root), "/");
    n_disk_cache_close(&root);
    EXPECT_EQ(root, nullptr);
    n_disk_cache_close(&root);
    EXPECT_STREQ(n_disk_cache_dir(nullptr), "");
}

TEST(NDiskCache, PutGetRemove) {
    CacheDir d;
    EXPECT_EQ(get(d.cache, "k"), "<FALSE>");
    // The value holds a zero byte, so its length is given explicitly. Storing by string length
    // would keep just "a".
    ASSERT_TRUE(put(d.cache, "k", std::string("a\0b", 3)));
    EXPECT_EQ(get(d.cache, "k"), std::string("a\0b", 3));
    ASSERT_TRUE(put(d.cache, "k", "replaced"));
    EXPECT_EQ(get(d.cache, "k"), "replaced");
    // The limit includes its own value: 8 bytes pass a limit of 8. With 7 the read is refused, not
    // shortened.
    EXPECT_EQ(get(d.cache, "k", 8), "replaced");
    EXPECT_EQ(get(d.cache, "k", 7), "<FALSE>");
    // The extension is part of the entry's name, so the same key with another extension is another
    // entry.
    EXPECT_EQ(get(d.cache, "k", SIZE_MAX, ".other"), "<FALSE>");

    // Null data is an empty value when the length is 0 and an error when it is not, as the put
    // with length 1 below shows.
    ASSERT_EQ(n_disk_cache_put(d.cache, "e", 1, ".bin", nullptr, 0), 1);
    EXPECT_EQ(fs::file_size(path_of(d.cache, "e", ".bin")), 0u);
    EXPECT_EQ(get(d.cache, "e"), "");
    EXPECT_EQ(n_disk_cache_put(d.cache, "e", 1, ".bin", nullptr, 1), 0);
    /* The empty key is a key. */
    ASSERT_EQ(n_disk_cache_put(d.cache, "", 0, ".bin", "empty key", 9), 1);
    EXPECT_EQ(get(d.cache, ""), "empty key");

    EXPECT_TRUE(n_disk_cache_remove(d.cache, "k", 1, ".bin"));
    EXPECT_EQ(get(d.cache, "k"), "<FALSE>");
    // Removing an entry that is already gone succeeds, since what was asked for holds.
    EXPECT_TRUE(n_disk_cache_remove(d.cache, "k", 1, ".bin"));
    /* Only the entries are left: no temporary file of any put. */
    uint64_t total = 0;
    // The entries left are "e" with 0 bytes and the empty key with 9, which makes the total of 9.
    EXPECT_EQ(n_disk_cache_size(d.cache, &total), 2);
    EXPECT_EQ(total, 9u);

    /* A directory in the entry's place cannot be replaced. */
    fs::create_directory(path_of(d.cache, "dir", ".bin"));
    TempWorkdir::write(path_of(d.cache, "dir", ".bin") + "/inside", "x");
    LogCapture log;
    EXPECT_FALSE(put(d.cache, "dir", "value"));
    EXPECT_TRUE(log.has("disk cache: cannot store " + path_of(d.cache, "dir", ".bin")));
    EXPECT_EQ(get(d.cache, "dir"), "<FALSE>");
    // The count is still 2, so neither the directory at an entry's name nor a file of the failed
    // put is taken for an entry.
    EXPECT_EQ(n_disk_cache_size(d.cache, &total), 2);
}

/* Something other than a regular file at an entry's name is no entry: a
 * link is not followed out of the cache and a FIFO, which nobody writes,
 * does not hold the read for ever. The read runs in a child, so a read
 * that blocks fails the test at the deadline instead of hanging it. */
TEST(NDiskCache, GetRefusesLinksAndFifosAtAnEntrysName) {
    CacheDir d;
    TempWorkdir::write("outside", "not the cache's");
    // The link's target is resolved from the directory holding the link, which is "c", so
    // "../outside" names the file beside the cache.
    ASSERT_EQ(symlink("../outside", path_of(d.cache, "link", ".bin").c_str()), 0);
    ASSERT_EQ(mkfifo(path_of(d.cache, "fifo", ".bin").c_str(), 0600), 0);
    for (const char *key : {"link", "fifo"}) {
        SCOPED_TRACE(key);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves with _exit, so it runs no destructors and no test framework code.
        // Otherwise it would tear down the cache and the working directory its parent still uses.
        if (pid == 0) _exit(get(d.cache, key) == "<FALSE>" ? 0 : 1);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t r = 0;
        // With WNOHANG waitpid gives 0 while the child still runs, so r is 0 after the loop only
        // if the deadline passed.
        while ((r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (r == 0) {
            // The killed child is still waited for, so no zombie remains. The loop then moves on,
            // because a child ended by a signal would fail the WIFEXITED check.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the read was still waiting";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(NDiskCache, PruneOldestFirstKeepingForeignFiles) {
    CacheDir d;
    for (int i = 1; i <= 3; i++) {
        ASSERT_TRUE(put(d.cache, "key" + std::to_string(i), std::string(100, 'v')));
        set_used(path_of(d.cache, "key" + std::to_string(i), ".bin"), i);
    }
    // These four files must survive each prune. An entry's name is 32 lower-case hex digits,
    // followed by nothing or by a dot and an extension, and each of the four breaks that in one
    // way.
    TempWorkdir::write("c/notes.txt", std::string(500, 'n'));
    TempWorkdir::write("c/" + std::string(31, 'a'), "short name");
    TempWorkdir::write("c/" + std::string(32, 'A'), "upper case");
    TempWorkdir::write("c/" + std::string(32, 'a') + "x", "no dot");
    uint64_t total = 0;
    EXPECT_EQ(n_disk_cache_size(d.cache, &total), 3);
    EXPECT_EQ(total, 300u);
    // A total equal to the limit is within it, so nothing is removed.
    EXPECT_EQ(n_disk_cache_prune(d.cache, 300), 0);
    LogCapture log;
    // Removing key1 leaves 200 bytes, still over 150, and removing key2 leaves 100, where pruning
    // stops. The newest entry, key3, stays.
    EXPECT_EQ(n_disk_cache_prune(d.cache, 150), 2);
    EXPECT_TRUE(log.has("disk cache: c, removed 2 entries, 100 bytes left"));
    EXPECT_EQ(get(d.cache, "key1"), "<FALSE>");
    EXPECT_EQ(get(d.cache, "key2"), "<FALSE>");
    EXPECT_EQ(get(d.cache, "key3"), std::string(100, 'v'));

    /* A leftover of an interrupted put counts and goes. */
    TempWorkdir::write(path_of(d.cache, "key4", ".png") + ".tmp", std::string(50, 't'));
    // The 50 bytes of the leftover join the 100 of key3. The limit of 0 below then removes both.
    EXPECT_EQ(n_disk_cache_size(d.cache, &total), 2);
    EXPECT_EQ(total, 150u);
    EXPECT_EQ(n_disk_cache_prune(d.cache, 0), 2);
    EXPECT_EQ(n_disk_cache_size(d.cache, &total), 0);
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(fs::exists("c/notes.txt"));
    EXPECT_TRUE(fs::exists("c/" + std::string(31, 'a')));
    EXPECT_TRUE(fs::exists("c/" + std::string(32, 'A')));
    EXPECT_TRUE(fs::exists("c/" + std::string(32, 'a') + "x"));
}

TEST(NDiskCache, OneBudgetOverTwoCaches) {
    CacheDir d;
    fs::create_directory("c2");
    N_DISK_CACHE *other = n_disk_cache_open("c2");
    ASSERT_NE(other, nullptr);
    /* Used at 1 and 3 in the first cache, 2 and 4 in the second. */
    for (int i = 1; i <= 4; i++) {
        const N_DISK_CACHE *c = i % 2 ? d.cache : other;
        ASSERT_TRUE(put(c, "k" + std::to_string(i), std::string(100, 'v')));
        set_used(path_of(c, "k" + std::to_string(i), ".bin"), i);
    }
    // A null slot is passed over and not counted, which is why the message speaks of 2 caches
    // although 3 slots are given.
    const N_DISK_CACHE *group[] = {d.cache, nullptr, other};
    LogCapture log;
    // The four entries make 400 bytes. The oldest go first whichever cache holds them: k1 leaves
    // 300 and k2 leaves 200, which is within 250. Each cache loses one entry.
    EXPECT_EQ(n_disk_cache_prune_group(group, 3, 250), 2);
    EXPECT_TRUE(log.has("disk cache: 2 caches, removed 2 entries, 200 bytes left"));
    EXPECT_EQ(get(d.cache, "k1"), "<FALSE>");
    EXPECT_EQ(get(other, "k2"), "<FALSE>");
    EXPECT_NE(get(d.cache, "k3"), "<FALSE>");
    EXPECT_NE(get(other, "k4"), "<FALSE>");
    EXPECT_EQ(n_disk_cache_prune_group(nullptr, 3, 0), -1);
    EXPECT_EQ(n_disk_cache_prune_group(group, 0, 0), -1);
    n_disk_cache_close(&other);
}

TEST(NDiskCache, ExpireByAge) {
    CacheDir d;
    ASSERT_TRUE(put(d.cache, "old", "o"));
    ASSERT_TRUE(put(d.cache, "new", "n"));
    // Two hours back is past the limit of one hour, while "new" keeps the time of its put.
    set_used(path_of(d.cache, "old", ".bin"), time(nullptr) - 7200);
    EXPECT_EQ(n_disk_cache_expire(d.cache, 3600), 1);
    EXPECT_EQ(get(d.cache, "old"), "<FALSE>");
    EXPECT_EQ(get(d.cache, "new"), "n");

    /* 0 and negative ages return at once: not even a missing directory is
     * noticed. */
    fs::remove_all("c");
    EXPECT_EQ(n_disk_cache_expire(d.cache, 0), 0);
    EXPECT_EQ(n_disk_cache_expire(d.cache, -5), 0);
    // A positive age makes the call read the directory, so the missing one is now reported with
    // -1, as it is by the prune and size calls below.
    EXPECT_EQ(n_disk_cache_expire(d.cache, 1), -1);
    EXPECT_EQ(n_disk_cache_prune(d.cache, 0), -1);
    uint64_t total = 0;
    EXPECT_EQ(n_disk_cache_size(d.cache, &total), -1);
}

/* Two processes put 1 MiB values of one key 200 times each while this one
 * reads: every read is one whole value, and so is what stays. */
TEST(NDiskCache, ConcurrentPutsOfOneKeyNeverMix) {
    CacheDir d;
    const size_t size = 1u << 20;
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            // Each process writes a single letter throughout, so even one byte from the other's
            // value shows up as a mix.
            const std::string value(size, k ? 'B' : 'A');
            int bad = 0;
            for (int i = 0; i < 200; i++) bad += put(d.cache, "shared", value) ? 0 : 1;
            _exit(bad ? 1 : 0);
        }
    }
    // The size check catches a cut value and the search a mixed one. The "<FALSE>" marker fails on
    // its size, so the check after the loop also fails if no value was left.
    auto whole = [&](const std::string &v) {
        return v.size() == size && v.find_first_not_of(v[0]) == std::string::npos && (v[0] == 'A' || v[0] == 'B');
    };
    int running = 2, reads = 0, mixed = 0;
    while (running > 0) {
        std::string v = get(d.cache, "shared");
        // Reads made before the first put has landed find nothing and are not counted.
        if (v != "<FALSE>") {
            reads++;
            if (!whole(v)) mixed++;
        }
        int status = 0;
        for (pid_t &kid : kids) {
            // A collected child is marked -1 and skipped from then on, since waitpid takes -1 to
            // mean whichever child ends next.
            if (kid > 0 && waitpid(kid, &status, WNOHANG) == kid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                kid = -1;
                running--;
            }
        }
    }
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_TRUE(whole(get(d.cache, "shared")));
    uint64_t total = 0;
    // A count of 1 after 400 puts shows that no temporary file was left behind.
    EXPECT_EQ(n_disk_cache_size(d.cache, &total), 1);
    EXPECT_EQ(total, size);
}

}  // namespace
