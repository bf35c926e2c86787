/* The asset manifest: message 16's exact bytes and what a hostile peer can
 * put in it, hashing, saving downloads (never outside the cache, never half
 * a file), and building from a tree with links and from the cache file. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "asset_manifest.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_network_msg.h"

namespace {

namespace fs = std::filesystem;

const char ABC_SHA256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct ListDeleter {
    void operator()(LIST *l) const { manifest_destroy(&l); }
};
using ManifestPtr = std::unique_ptr<LIST, ListDeleter>;
struct NstrDeleter {
    void operator()(N_STR *s) const { free_nstr(&s); }
};
using NstrPtr = std::unique_ptr<N_STR, NstrDeleter>;

LIST *make_manifest(const std::vector<AssetEntry> &entries) {
    LIST *l = new_generic_list(0);
    for (const AssetEntry &e : entries) {
        AssetEntry *copy = static_cast<AssetEntry *>(malloc(sizeof(AssetEntry)));
        *copy = e;
        list_push(l, copy, free_asset_entry);
    }
    return l;
}

AssetEntry entry(const char *path, const char *sha, uint32_t size) {
    AssetEntry e;
    memset(&e, 0, sizeof(e));
    snprintf(e.path, sizeof(e.path), "%s", path);
    snprintf(e.sha256, sizeof(e.sha256), "%s", sha);
    e.size_bytes = size;
    return e;
}

std::vector<std::string> paths_of(LIST *l) {
    std::vector<std::string> out;
    if (!l) return out;
    list_foreach(node, l) out.push_back(static_cast<AssetEntry *>(node->ptr)->path);
    return out;
}

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    return s;
}

/* A message built field by field, as a peer could send it. */
NstrPtr raw_msg(const std::vector<int> &ints, const std::vector<std::string> &strs) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int v : ints) add_int_to_msg(m, v);
    for (const std::string &s : strs) add_bytes_to_msg(m, s.data(), s.size());
    N_STR *out = make_str_from_msg(m);
    delete_msg(&m);
    return NstrPtr(out);
}

TEST(ManifestMessage, ExactBytes) {
    ManifestPtr one(make_manifest({entry("a.png", ABC_SHA256, 3)}));
    NstrPtr wire(manifest_to_netmsg(one.get()));
    ASSERT_TRUE(wire);
    std::string expected = be32(3) + be32(0) + be32(2) + be32(16) + be32(1) + be32(3) + be32(6) + be32(5) + "a.png" +
                           be32(0x41) + be32(0x40) + ABC_SHA256;
    ASSERT_EQ(expected.size(), 109u);
    EXPECT_EQ(std::string(wire->data, wire->written), expected);

    ManifestPtr none(make_manifest({}));
    NstrPtr empty(manifest_to_netmsg(none.get()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::string(empty->data, empty->written), be32(2) + be32(0) + be32(0) + be32(16) + be32(0));
    ManifestPtr decoded(manifest_from_netmsg(empty.get()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->nb_items, 0u);
}

TEST(ManifestMessage, RoundTrip) {
    ManifestPtr src(make_manifest({entry("a.png", ABC_SHA256, 3), entry("maps/w/map.json", ABC_SHA256, 0xfffffffeu)}));
    NstrPtr wire(manifest_to_netmsg(src.get()));
    ManifestPtr back(manifest_from_netmsg(wire.get()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->nb_items, 2u);
    const AssetEntry *second = static_cast<AssetEntry *>(back->end->ptr);
    EXPECT_STREQ(second->path, "maps/w/map.json");
    EXPECT_STREQ(second->sha256, ABC_SHA256);
    EXPECT_EQ(second->size_bytes, 0xfffffffeu);
}

TEST(ManifestMessage, WhatAPeerMaySend) {
    LogCapture log;
    NstrPtr wrong_type = raw_msg({17, 0}, {});
    EXPECT_EQ(manifest_from_netmsg(wrong_type.get()), nullptr);
    EXPECT_TRUE(log.has("manifest_from_netmsg: unexpected type 17"));
    EXPECT_EQ(manifest_from_netmsg(nullptr), nullptr);

    /* A huge announced count with nothing behind it ends at once. */
    NstrPtr huge = raw_msg({16, 2147483647}, {});
    ManifestPtr none(manifest_from_netmsg(huge.get()));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->nb_items, 0u);

    /* Unsafe paths are dropped whole, never cut to something else. */
    log.clear();
    std::vector<std::string> strs;
    const std::vector<std::string> bad = {"../x", "/etc/x", "a/../../b", "a\\b", std::string(512, 'p'), ""};
    for (const std::string &p : bad) strs.insert(strs.end(), {p, ABC_SHA256});
    strs.insert(strs.end(), {"ok.png", ABC_SHA256, "lonely.png"}); /* the last lacks its hash */
    std::vector<int> ints = {16, 9};
    for (int i = 0; i < 9; i++) ints.push_back(i);
    NstrPtr hostile = raw_msg(ints, strs);
    ManifestPtr kept(manifest_from_netmsg(hostile.get()));
    EXPECT_EQ(paths_of(kept.get()), std::vector<std::string>{"ok.png"});
    EXPECT_EQ(log.count("manifest_from_netmsg: entry 0 has an unsafe path, dropped") +
                  log.count("manifest_from_netmsg: entry 5 has an unsafe path, dropped"),
              2u);
    EXPECT_EQ(static_cast<AssetEntry *>(kept->start->ptr)->size_bytes, 6u);
}

TEST(ManifestHash, DigestAndRefusals) {
    TempWorkdir wd;
    LogCapture log;
    TempWorkdir::write("abc", "abc");
    char hex[65];
    ASSERT_EQ(manifest_compute_sha256("abc", hex, sizeof(hex)), 1);
    EXPECT_STREQ(hex, ABC_SHA256);
    /* Too small an output buffer: refused before the file is opened. */
    EXPECT_EQ(manifest_compute_sha256("absent", hex, 64), 0);
    EXPECT_FALSE(log.contains("cannot open absent"));
    EXPECT_EQ(manifest_compute_sha256("absent", hex, sizeof(hex)), 0);
    EXPECT_TRUE(log.has("manifest_compute_sha256: cannot open absent"));
    /* A directory opens but cannot be read: not the empty-input digest. */
    fs::create_directory("dir");
    EXPECT_EQ(manifest_compute_sha256("dir", hex, sizeof(hex)), 0);
}

TEST(ManifestIndexable, ChunkFilesAreLeftOut) {
    const std::vector<std::pair<const char *, int>> cases = {
        {"maps/w/3_4.json", 0},   {"maps/world/12_0.json", 0}, {"maps/w/map.json", 1}, {"maps/w/a/3_4.json", 1},
        {"maps/w/-3_4.json", 1},  {"maps/w/3_4.json.bak", 1},  {"maps/w/3_.json", 1},  {"maps/w/_4.json", 1},
        {"maps/w/3_4a.json", 1},  {"maps/3_4.json", 1},        {"tiles/3_4.json", 1},  {"maps/w/3_4_5.json", 1},
    };
    for (const auto &[path, indexable] : cases) EXPECT_EQ(manifest_path_is_indexable(path), indexable) << path;
}

TEST(ManifestFilter, PrefixesInOrder) {
    ManifestPtr src(make_manifest(
        {entry("weapons/a.json", ABC_SHA256, 1), entry("maps/x", ABC_SHA256, 2), entry("weapons/b.json", ABC_SHA256, 3)}));
    const char *prefixes[] = {"weapons/", "weapons/a", "npcs/"};
    ManifestPtr out(manifest_filter_prefix(src.get(), prefixes, 3));
    EXPECT_EQ(paths_of(out.get()), (std::vector<std::string>{"weapons/a.json", "weapons/b.json"}));
    ManifestPtr none(manifest_filter_prefix(src.get(), prefixes, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->nb_items, 0u);
    EXPECT_EQ(manifest_filter_prefix(nullptr, prefixes, 1), nullptr);
}

TEST(ManifestFiles, SaveCreatesParentsAndStaysInsideTheCache) {
    TempWorkdir wd;
    LogCapture log;
    fs::create_directory("cache");
    ASSERT_EQ(manifest_save_file("cache", "a/b/c.png", "abc", 3), 1);
    EXPECT_TRUE(fs::is_directory("cache/a/b"));
    EXPECT_EQ(TempWorkdir::read("cache/a/b/c.png"), "abc");
    EXPECT_FALSE(fs::exists("cache/a/b/c.png.tmp"));

    for (const char *rel : {"../x", "a/../../y", "/tmp/z", "a\\b"}) EXPECT_EQ(manifest_save_file("cache", rel, "x", 1), 0);
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists("y"));
    EXPECT_TRUE(log.has("manifest_save_file: unsafe path refused"));

    NstrPtr back(manifest_read_file("cache", "a/b/c.png"));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->data, back->written), "abc");
    EXPECT_EQ(back->data[3], '\0');
    TempWorkdir::write("secret", "s");
    EXPECT_EQ(manifest_read_file("cache", "../secret"), nullptr);
    EXPECT_TRUE(log.has("manifest_read_file: unsafe path refused"));
    EXPECT_EQ(manifest_read_file("cache", "a/b"), nullptr); /* a directory */
}

TEST(ManifestFiles, FailedSaveKeepsTheOlderCopy) {
    TempWorkdir wd;
    TempWorkdir::write("cache/a.png", "older copy");
    std::string big(64 * 1024, 'n');
    /* A file size limit cuts the write short; in a child, so the limit and
     * the ignored signal end with it. */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(manifest_save_file("cache", "a.png", big.data(), big.size()) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short save reported success";
    EXPECT_EQ(TempWorkdir::read("cache/a.png"), "older copy");
    EXPECT_FALSE(fs::exists("cache/a.png.tmp"));

    /* A directory at the target name. */
    fs::create_directories("cache/d.png/inner");
    EXPECT_EQ(manifest_save_file("cache", "d.png", "x", 1), 0);
    EXPECT_TRUE(fs::is_directory("cache/d.png/inner"));
    EXPECT_FALSE(fs::exists("cache/d.png.tmp"));
}

/* The tree: chunk-file names, an absolute link to a second tree (which
 * links back to the root), a relative link, and links back into the walk. */
struct ManifestBuild : ::testing::Test {
    TempWorkdir wd;
    void SetUp() override {
        for (const char *f : {"assets/a.png", "assets/maps/w/3_4.json", "assets/maps/w/map.json",
                              "assets/maps/w/a/3_4.json", "assets/maps/w/-3_4.json", "assets/maps/w/3_4.json.bak",
                              "other/x.txt", "other/sub/y.txt"})
            TempWorkdir::write(f, f);
        fs::path root = wd.path() / "assets";
        fs::create_directory_symlink(wd.path() / "other", "assets/mount");
        fs::create_symlink(wd.path() / "other/x.txt", "assets/filelink");
        fs::create_directory_symlink("maps", "assets/rel");
        fs::create_directory_symlink(root, "assets/loop");
        fs::create_directory_symlink(root / "maps", "assets/maps/w/up");
        fs::create_directory_symlink(root, "other/sub/home");
    }
    static std::set<std::string> sorted(LIST *l) {
        std::vector<std::string> v = paths_of(l);
        return std::set<std::string>(v.begin(), v.end());
    }
};

TEST_F(ManifestBuild, FullScanFollowsMountsButNeverLoops) {
    LogCapture log(6);
    ManifestPtr m(manifest_build("assets"));
    ASSERT_TRUE(m);
    EXPECT_EQ(sorted(m.get()),
              (std::set<std::string>{"a.png", "maps/w/map.json", "maps/w/a/3_4.json", "maps/w/-3_4.json",
                                     "maps/w/3_4.json.bak", "mount/x.txt", "mount/sub/y.txt", "filelink"}));
    EXPECT_EQ(m->nb_items, 8u);
    EXPECT_TRUE(log.has("manifest_build: no cache — full scan of assets (first run, may take a while) ..."));
    EXPECT_TRUE(log.has("manifest_build: 8 assets indexed (full scan)"));
    EXPECT_EQ(log.count("manifest_build: link " + (wd.path() / "assets/loop").string() + " -> " +
                        (wd.path() / "assets").string() + " leads back into the walk, not followed"),
              1u);
    EXPECT_TRUE(log.contains("assets/maps/w/up -> "));
    EXPECT_TRUE(log.contains("other/sub/home -> "));
    for (LIST_NODE *n = m->start; n; n = n->next) {
        const AssetEntry *e = static_cast<AssetEntry *>(n->ptr);
        char hex[65];
        std::string file = std::string(e->path) == "filelink" ? "assets/filelink" : "assets/" + std::string(e->path);
        ASSERT_EQ(manifest_compute_sha256(file.c_str(), hex, sizeof(hex)), 1) << e->path;
        EXPECT_STREQ(e->sha256, hex);
        EXPECT_EQ(e->size_bytes, fs::file_size(file));
    }
    EXPECT_TRUE(fs::exists(MANIFEST_CACHE_FILE));
    EXPECT_EQ(manifest_build(nullptr), nullptr);
    log.clear();
    EXPECT_EQ(manifest_build("no_such_dir"), nullptr);
    EXPECT_TRUE(log.has("manifest_build: nftw failed for no_such_dir"));
}

TEST_F(ManifestBuild, CacheFastPath) {
    ManifestPtr first(manifest_build("assets"));
    ASSERT_TRUE(first);
    std::string cache = TempWorkdir::read(MANIFEST_CACHE_FILE);
    LogCapture log(6);
    ManifestPtr again(manifest_build("assets"));
    EXPECT_EQ(again->nb_items, 8u);
    EXPECT_TRUE(log.has("manifest_build: cache fast path — 8 assets, all up to date"));

    /* A hash of 63 characters: the line is skipped. */
    log.clear();
    std::string a_line = cache.substr(cache.find("a.png\t"));
    a_line = a_line.substr(0, a_line.find('\n') + 1);
    std::string short_hash = a_line;
    short_hash.erase(short_hash.size() - 2, 1);
    TempWorkdir::write(MANIFEST_CACHE_FILE, short_hash + "broken line\n" + "maps/w/map.json\t1\t2\n");
    ManifestPtr none(manifest_build("assets"));
    EXPECT_TRUE(log.has("manifest_build: cache fast path — 0 assets, all up to date"));
    EXPECT_TRUE(log.contains("no cache — full scan"));

    /* A changed size: re-hashed, and the rewritten cache holds the new hash. */
    TempWorkdir::write(MANIFEST_CACHE_FILE, a_line);
    TempWorkdir::write("assets/a.png", "abc");
    log.clear();
    ManifestPtr changed(manifest_build("assets"));
    ASSERT_EQ(paths_of(changed.get()), std::vector<std::string>{"a.png"});
    EXPECT_STREQ(static_cast<AssetEntry *>(changed->start->ptr)->sha256, ABC_SHA256);
    EXPECT_TRUE(log.has("manifest_build: cache fast path — 0 valid, 1 rehashed, 0 stale"));
    EXPECT_NE(TempWorkdir::read(MANIFEST_CACHE_FILE).find(std::string("\t3\t") + ABC_SHA256 + "\n"), std::string::npos);

    /* Only vanished files: a full scan instead. */
    TempWorkdir::write(MANIFEST_CACHE_FILE, std::string("gone.png\t1\t1\t") + ABC_SHA256 + "\n");
    log.clear();
    ManifestPtr rescanned(manifest_build("assets"));
    EXPECT_TRUE(log.has("manifest_build: cache fast path — 0 valid, 0 rehashed, 1 stale"));
    EXPECT_TRUE(log.contains("no cache — full scan"));
    EXPECT_EQ(rescanned->nb_items, 8u);
}

} // namespace
