/* The library-free SHA-256: the FIPS 180-4 answers, every length around the
 * block edges fed whole and in pieces against OpenSSL's digest, whole files
 * against sha256sum and the manifest's hash, and the refusals that leave
 * the caller's digest untouched. */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asset_manifest.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "tool_run.h"
#include "vaskoro/n_sha256.h"

namespace {

// The hex buffer is returned as a C string, so n_sha256_hex has to write the terminating NUL as
// well as the digits.
std::string hex_of(const unsigned char d[N_SHA256_DIGEST_LEN]) {
    char hex[N_SHA256_HEX_SIZE];
    n_sha256_hex(d, hex);
    return hex;
}

// The length is passed explicitly, so NUL bytes inside a random message are hashed like the
// others.
std::string one_shot(const std::string &msg) {
    unsigned char d[N_SHA256_DIGEST_LEN];
    n_sha256(msg.data(), msg.size(), d);
    return hex_of(d);
}

/* The message fed to one context in pieces of `piece` bytes. */
std::string in_pieces(const std::string &msg, size_t piece) {
    // `piece` must not be 0, or the loop would never advance. The last piece is cut to what
    // remains: 300 bytes by 64 gives four full pieces and one of 44. An empty message makes no
    // update call, so final directly follows init.
    N_SHA256 ctx;
    n_sha256_init(&ctx);
    for (size_t at = 0; at < msg.size(); at += piece)
        n_sha256_update(&ctx, msg.data() + at, std::min(piece, msg.size() - at));
    unsigned char d[N_SHA256_DIGEST_LEN];
    n_sha256_final(&ctx, d);
    return hex_of(d);
}

/* OpenSSL's SHA-256, the reference. */
std::string openssl_sha256(const std::string &msg) {
    // The buffer has room for OpenSSL's longest digest; hex_of reads only the SHA-256 part of it.
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), d, &n, EVP_sha256(), nullptr);
    return hex_of(d);
}

// A fixed seed yields the same bytes on every run, so a length that fails can be reproduced.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

constexpr const char *EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

TEST(Sha256, Fips180Answers) {
    struct Case {
        const char *what;
        std::string msg;
        const char *digest;
    } cases[] = {
        {"empty", "", EMPTY_DIGEST},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"56 bytes, two final blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"112 bytes",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.digest, one_shot(c.msg));
        // The sizes sit around the 64-byte block. By 63, the second piece completes a block and
        // carries 62 bytes over; 64 always ends on the edge; 65 fills a block and leaves one byte
        // waiting.
        for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(c.digest, in_pieces(c.msg, piece)) << piece;
    }
    /* NULL data hashes the empty message too */
    unsigned char d[N_SHA256_DIGEST_LEN];
    n_sha256(nullptr, 0, d);
    EXPECT_EQ(EMPTY_DIGEST, hex_of(d));
    // A NULL pointer with a length of 5 must neither be read nor counted: the answer is still the
    // empty digest.
    n_sha256(nullptr, 5, d);
    EXPECT_EQ(EMPTY_DIGEST, hex_of(d));
}

TEST(Sha256, EveryLengthAroundTheBlockEdgesEqualsOpenSsl) {
    /* 0 to 300 crosses 55/56 (one or two final blocks), 64, 119/120, ... */
    const std::string all = random_bytes(300, 7);
    // Padding adds at least 9 bytes, a marker and the 8-byte length. 55 + 9 fills one block
    // exactly, while 56 + 9 spills into a second.
    for (size_t len = 0; len <= 300; len++) {
        std::string msg = all.substr(0, len);
        std::string want = openssl_sha256(msg);
        ASSERT_EQ(want, one_shot(msg)) << len;
        for (size_t piece : {1, 63, 64, 65}) ASSERT_EQ(want, in_pieces(msg, piece)) << len << " by " << piece;
    }
    // 1 MiB is exactly 16384 blocks, so the padding gets a block of its own.
    const std::string mib = random_bytes(1 << 20, 11);
    std::string want = openssl_sha256(mib);
    EXPECT_EQ(want, one_shot(mib));
    for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(want, in_pieces(mib, piece)) << piece;
}

TEST(Sha256, NullPointersAreIgnored) {
    N_SHA256 ctx;
    n_sha256_init(nullptr);
    n_sha256_init(&ctx);
    n_sha256_update(nullptr, "abc", 3);
    n_sha256_update(&ctx, nullptr, 3);
    n_sha256_update(&ctx, "abc", 0);
    n_sha256_update(&ctx, "abc", 3);
    n_sha256_final(&ctx, nullptr);
    n_sha256_final(nullptr, nullptr);
    n_sha256(nullptr, 0, nullptr);
    // Filled beforehand so that a write made despite the NULL digest would show.
    char hex[N_SHA256_HEX_SIZE] = "unchanged";
    n_sha256_hex(nullptr, hex);
    EXPECT_STREQ("unchanged", hex);
    n_sha256_hex((const unsigned char *)"x", nullptr);
    /* after the ignored calls the context still hashes "abc" */
    n_sha256_init(&ctx);
    // If these 3 ignored bytes were added to the message length, the padding would encode 6 bytes
    // instead of 3 and the digest would differ from that of "abc".
    n_sha256_update(&ctx, nullptr, 3);
    n_sha256_update(&ctx, "abc", 3);
    unsigned char d[N_SHA256_DIGEST_LEN];
    n_sha256_final(&ctx, d);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex_of(d));
    // After final, no buffered input may be left in the context.
    EXPECT_EQ(0u, ctx.used);
}

TEST(Sha256File, EmptyAndLargeFilesMatchSha256sumAndTheManifest) {
    TempWorkdir wd;
    TempWorkdir::write("empty", "");
    /* 5 MiB + 17: many whole reads and a short tail */
    TempWorkdir::write("big", random_bytes(5 * 1024 * 1024 + 17, 3));
    unsigned char d[N_SHA256_DIGEST_LEN];
    ASSERT_EQ(0, n_sha256_file("empty", d));
    EXPECT_EQ(EMPTY_DIGEST, hex_of(d));

    ASSERT_EQ(0, n_sha256_file("big", d));
    ToolResult sum = run_tool({"sha256sum", "big"});
    ASSERT_EQ(0, sum.status) << sum.err;
    // sha256sum prints the 64 hex digits first and the file name after them, so only the start of
    // the line is compared.
    EXPECT_EQ(sum.out.substr(0, 64), hex_of(d));
    char manifest_hex[65];
    ASSERT_TRUE(manifest_compute_sha256("big", manifest_hex, sizeof(manifest_hex)));
    EXPECT_EQ(std::string(manifest_hex), hex_of(d));
}

TEST(Sha256File, RefusalsLeaveTheDigestUntouched) {
    TempWorkdir wd;
    std::filesystem::create_directory("dir");
    // Each row gives a path that must be refused and the log text that tells which step failed.
    struct Case {
        const char *what;
        const char *path;
        const char *logged; /* start of the ERR message; nullptr: DEBUG check */
    } cases[] = {
        {"missing file", "missing", "n_sha256_file: cannot open missing: No such file or directory"},
        {"directory: opens, then every read fails", "dir", "n_sha256_file: read error on dir: Is a directory"},
        /* the first page of the process is never mapped: a read error from a
         * file that opened fine, as a failing disk gives */
        {"read error after opening", "/proc/self/mem", "n_sha256_file: read error on /proc/self/mem: "},
        {"NULL path", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char d[N_SHA256_DIGEST_LEN];
        // A non-zero pattern makes even a cleared or partly written digest visible in the check
        // below.
        memset(d, 0xab, sizeof(d));
        // A new capture for each row keeps an earlier row's message from satisfying this one.
        LogCapture log;
        EXPECT_EQ(-1, n_sha256_file(c.path, d));
        for (unsigned char b : d) ASSERT_EQ(0xab, b);
        if (c.logged) {
            bool found = false;
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // /proc/self/mem row needs it, as its expected text stops before the error's wording.
            for (const std::string &m : log.messages()) found = found || m.rfind(c.logged, 0) == 0;
            EXPECT_TRUE(found) << log.text();
        } else {
            EXPECT_TRUE(log.contains("if( !(path) ) assert")) << log.text();
        }
    }
    TempWorkdir::write("f", "x");
    LogCapture log;
    // The file exists and is readable, so the NULL output is the only reason left to refuse.
    EXPECT_EQ(-1, n_sha256_file("f", nullptr));
    EXPECT_TRUE(log.contains("if( !(out) ) assert"));
}
