/* The OpenSSL wrappers as tables of known answers: digests (FIPS 180-4 and
 * `openssl dgst` as references), HMAC (RFC 4231, RFC 2202), PBKDF2 (RFC
 * 6070, RFC 7914), HKDF (RFC 5869), scrypt (RFC 7914) and the two AEAD
 * ciphers (RFC 8439, the GCM test vectors), with the exact failure lines
 * and the tamper table: a forged message is refused silently and leaves no
 * unauthenticated byte behind. */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "log_capture.h"
#include "tool_run.h"
#include "vaskoro/n_base64.h"
#include "vaskoro/n_crypto.h"
#include "vaskoro/n_sha256.h"

namespace {

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(unsigned char c, size_t n) { return Bytes(n, c); }

/* The error queue is left empty after every call, failed or not. */
void expect_queue_empty() { EXPECT_EQ(0ul, ERR_peek_error()); }

/* ERR lines of a capture. */
size_t error_lines(const LogCapture &log) {
    size_t n = 0;
    for (const std::string &l : log.lines()) n += l.rfind("ERR:", 0) == 0;
    return n;
}

using DigestFn = int (*)(const void *, size_t, unsigned char *);
using HmacFn = int (*)(const void *, size_t, const void *, size_t, unsigned char *);

struct DigestAlgo {
    const char *name;
    DigestFn fn;
    size_t len;
};
const DigestAlgo DIGESTS[] = {
    {"md5", n_digest_md5, N_DIGEST_MD5_LEN},          {"sha1", n_digest_sha1, N_DIGEST_SHA1_LEN},
    {"sha256", n_digest_sha256, N_DIGEST_SHA256_LEN}, {"sha384", n_digest_sha384, N_DIGEST_SHA384_LEN},
    {"sha512", n_digest_sha512, N_DIGEST_SHA512_LEN}, {"blake2b512", n_digest_blake2b512, N_DIGEST_BLAKE2B512_LEN},
};

std::string digest_hex(DigestFn fn, size_t len, const std::string &msg) {
    Bytes out(len);
    EXPECT_EQ(0, fn(msg.data(), msg.size(), out.data()));
    return hex(out);
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Digests                                                              */
/* ------------------------------------------------------------------ */

TEST(CryptoDigest, KnownAnswersOfAbc) {
    struct Case {
        DigestFn fn;
        size_t len;
        const char *digest;
    } cases[] = {
        {n_digest_md5, 16, "900150983cd24fb0d6963f7d28e17f72"},
        {n_digest_sha1, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {n_digest_sha256, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {n_digest_blake2b512, 64,
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
         "18d38aa8dbf1925ab92386edd4009923"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.digest, digest_hex(c.fn, c.len, "abc"));
    expect_queue_empty();
}

TEST(CryptoDigest, EveryAlgorithmEqualsOpensslDgst) {
    /* a text with a line break and high bytes, as a file would hold */
    const std::string msg = std::string("The quick brown fox\n\xff\x00\x80 jumps", 26);
    for (const DigestAlgo &a : DIGESTS) {
        SCOPED_TRACE(a.name);
        ToolResult r = run_tool({"openssl", "dgst", std::string("-") + a.name, "-r"}, msg);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(r.out.substr(0, 2 * a.len), digest_hex(a.fn, a.len, msg));
    }
}

TEST(CryptoDigest, Sha256EqualsTheLibraryFreeOneAtEveryLength) {
    std::mt19937 rng(5);
    std::string all(1 << 20, '\0');
    for (char &c : all) c = static_cast<char>(rng());
    auto check = [&](size_t len) {
        unsigned char ours[32], free_standing[32], theirs[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_EQ(0, n_digest_sha256(all.data(), len, ours));
        n_sha256(all.data(), len, free_standing);
        EVP_Digest(all.data(), len, theirs, &n, EVP_sha256(), nullptr);
        ASSERT_EQ(hex(theirs, 32), hex(ours, 32)) << len;
        ASSERT_EQ(hex(theirs, 32), hex(free_standing, 32)) << len;
    };
    for (size_t len = 0; len <= 300; len++) check(len);
    check(all.size());
}

TEST(CryptoDigest, HexFormGivesTheFipsAnswers) {
    struct Case {
        std::string msg;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        N_STR *h = n_digest_sha256_hex(c.msg.data(), c.msg.size());
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.digest, std::string(h->data, h->written));
        free_nstr(&h);
    }
}

TEST(CryptoDigest, NullDataOnlyForTheEmptyInput) {
    unsigned char out[64];
    EXPECT_EQ(0, n_digest_sha256(nullptr, 0, out));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hex(out, 32));
    for (const DigestAlgo &a : DIGESTS) {
        SCOPED_TRACE(a.name);
        LogCapture log;
        EXPECT_EQ(-1, a.fn(nullptr, 1, out));
        EXPECT_EQ(-1, a.fn("abc", 3, nullptr));
        EXPECT_EQ(2u, log.count(std::string("n_digest_") + a.name + ": invalid arguments"));
        EXPECT_EQ(2u, error_lines(log));
    }
    LogCapture log;
    EXPECT_EQ(nullptr, n_digest_sha256_hex(nullptr, 1));
    EXPECT_TRUE(log.has("n_digest_sha256: invalid arguments"));
}

TEST(CryptoDigest, ConstantTimeCompare) {
    const unsigned char a[] = {1, 2, 3, 4}, b[] = {1, 2, 3, 5};
    EXPECT_EQ(1, n_digest_consttime_equal(a, a, 4));
    EXPECT_EQ(0, n_digest_consttime_equal(a, b, 4)) << "last byte differs";
    EXPECT_EQ(1, n_digest_consttime_equal(a, b, 3));
    EXPECT_EQ(1, n_digest_consttime_equal(a, b, 0));
    EXPECT_EQ(0, n_digest_consttime_equal(nullptr, b, 4));
    EXPECT_EQ(0, n_digest_consttime_equal(a, nullptr, 4));
    EXPECT_EQ(0, n_digest_consttime_equal(nullptr, nullptr, 0));
}

/* ------------------------------------------------------------------ */
/* HMAC                                                                 */
/* ------------------------------------------------------------------ */

TEST(CryptoHmac, Rfc4231AndRfc2202Cases) {
    const Bytes key1 = repeat(0x0b, 20), key2 = bytes("Jefe"), key6 = repeat(0xaa, 131);
    const Bytes data1 = bytes("Hi There"), data2 = bytes("what do ya want for nothing?"),
                data6 = bytes("Test Using Larger Than Block-Size Key - Hash Key First");
    struct Case {
        const char *what;
        HmacFn fn;
        size_t len;
        const Bytes &key, &data;
        const char *mac;
    } cases[] = {
        {"4231 case 1 sha256", n_hmac_sha256, 32, key1, data1,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4231 case 1 sha384", n_hmac_sha384, 48, key1, data1,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {"4231 case 1 sha512", n_hmac_sha512, 64, key1, data1,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {"4231 case 2 sha256", n_hmac_sha256, 32, key2, data2,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"4231 case 2 sha384", n_hmac_sha384, 48, key2, data2,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {"4231 case 2 sha512", n_hmac_sha512, 64, key2, data2,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {"4231 case 6 sha256", n_hmac_sha256, 32, key6, data6,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"4231 case 6 sha384", n_hmac_sha384, 48, key6, data6,
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {"4231 case 6 sha512", n_hmac_sha512, 64, key6, data6,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
        {"2202 case 1 sha1", n_hmac_sha1, 20, key1, data1, "b617318655057264e28bc0b6fb378c8ef146be00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.len);
        ASSERT_EQ(0, c.fn(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out.data()));
        EXPECT_EQ(c.mac, hex(out));
    }
}

TEST(CryptoHmac, EmptyKeyAcceptedAndBadArgumentsRefused) {
    unsigned char a[32], b[32];
    /* an empty key is the all-zero block: a NULL key and a real empty one agree */
    ASSERT_EQ(0, n_hmac_sha256(nullptr, 0, "abc", 3, a));
    ASSERT_EQ(0, n_hmac_sha256("", 0, "abc", 3, b));
    EXPECT_EQ(hex(a, 32), hex(b, 32));
    ToolResult r = run_tool({"openssl", "mac", "-digest", "SHA256", "-macopt", "hexkey:00", "HMAC"}, "abc");
    ASSERT_EQ(0, r.status) << r.err;
    std::string theirs = r.out.substr(0, 64);
    for (char &c : theirs) c = n_tolower(c);
    EXPECT_EQ(theirs, hex(a, 32)) << "a key of one zero byte pads to the same block";
    ASSERT_EQ(0, n_hmac_sha256("k", 1, nullptr, 0, a));

    struct Case {
        const char *key;
        size_t key_len;
        const char *data;
        size_t data_len;
        bool out;
        const char *logged;
    } cases[] = {
        {"k", 1, "d", 1, false, "n_hmac_sha256: invalid arguments"},
        {nullptr, 1, "d", 1, true, "n_hmac_sha256: invalid arguments"},
        {"k", 1, nullptr, 1, true, "n_hmac_sha256: invalid arguments"},
        {"k", (size_t)INT32_MAX + 1, "d", 1, true, "n_hmac_sha256: key length 2147483648 too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        LogCapture log;
        EXPECT_EQ(-1, n_hmac_sha256(c.key, c.key_len, c.data, c.data_len, c.out ? a : nullptr));
        EXPECT_EQ(std::vector<std::string>{c.logged}, log.messages());
    }
    expect_queue_empty();
}

/* ------------------------------------------------------------------ */
/* Key derivation                                                       */
/* ------------------------------------------------------------------ */

TEST(CryptoKdf, Pbkdf2KnownAnswers) {
    struct Case {
        const char *what;
        bool sha256;
        const char *pass, *salt;
        uint32_t iterations;
        size_t len;
        const char *key;
    } cases[] = {
        {"RFC 6070, 1 iteration", false, "password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"RFC 6070, 4096 iterations", false, "password", "salt", 4096, 20,
         "4b007901b765489abead49d926f721d065a429c1"},
        {"RFC 7914 section 11", true, "passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef31"
         "7c71b845b1e30bd509112041d3a19783"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.len);
        auto fn = c.sha256 ? n_pbkdf2_hmac_sha256 : n_pbkdf2_hmac_sha1;
        ASSERT_EQ(0, fn(c.pass, strlen(c.pass), c.salt, strlen(c.salt), c.iterations, out.data(), out.size()));
        EXPECT_EQ(c.key, hex(out));
    }
}

TEST(CryptoKdf, Pbkdf2Refusals) {
    unsigned char out[32];
    struct Case {
        const char *pass;
        size_t pass_len;
        uint32_t iterations;
        unsigned char *out;
        size_t out_len;
        const char *logged;
    } cases[] = {
        {"p", 1, 0, out, 32, "n_pbkdf2_sha256: invalid arguments"},
        {"p", 1, 1, out, 0, "n_pbkdf2_sha256: invalid arguments"},
        {"p", 1, 1, nullptr, 32, "n_pbkdf2_sha256: invalid arguments"},
        {nullptr, 1, 1, out, 32, "n_pbkdf2_sha256: invalid arguments"},
        {"p", 1, (uint32_t)INT32_MAX + 1, out, 32, "n_pbkdf2_sha256: argument too large"},
        {"p", (size_t)INT32_MAX + 1, 1, out, 32, "n_pbkdf2_sha256: argument too large"},
        {"p", 1, 1, out, (size_t)INT32_MAX + 1, "n_pbkdf2_sha256: argument too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        LogCapture log;
        EXPECT_EQ(-1, n_pbkdf2_hmac_sha256(c.pass, c.pass_len, "s", 1, c.iterations, c.out, c.out_len));
        EXPECT_EQ(std::vector<std::string>{c.logged}, log.messages());
    }
    LogCapture log;
    EXPECT_EQ(-1, n_pbkdf2_hmac_sha1("p", 1, "s", 1, 0, out, 20));
    EXPECT_TRUE(log.has("n_pbkdf2_sha1: invalid arguments"));
    /* the empty password and salt are valid */
    EXPECT_EQ(0, n_pbkdf2_hmac_sha256(nullptr, 0, nullptr, 0, 1, out, 32));
}

TEST(CryptoKdf, HkdfRfc5869) {
    Bytes ikm = repeat(0x0b, 22), salt = unhex("000102030405060708090a0b0c"),
          info = unhex("f0f1f2f3f4f5f6f7f8f9");
    Bytes out(42);
    ASSERT_EQ(0, n_kdf_hkdf_sha256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(),
                                   out.data(), out.size()));
    EXPECT_EQ("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865", hex(out));
    /* A.3: no salt and no info; the missing salt is hash-length zeros */
    ASSERT_EQ(0, n_kdf_hkdf_sha256(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0, out.data(), out.size()));
    EXPECT_EQ("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8", hex(out));
    Bytes zeros(32), with_zero_salt(42);
    ASSERT_EQ(0, n_kdf_hkdf_sha256(ikm.data(), ikm.size(), zeros.data(), zeros.size(), nullptr, 0,
                                   with_zero_salt.data(), with_zero_salt.size()));
    EXPECT_EQ(hex(out), hex(with_zero_salt));
    /* empty input key material is allowed */
    EXPECT_EQ(0, n_kdf_hkdf_sha256(nullptr, 0, nullptr, 0, nullptr, 0, out.data(), out.size()));

    struct Case {
        const void *ikm;
        size_t ikm_len;
        const void *salt;
        size_t salt_len;
        unsigned char *out;
        size_t out_len;
        const char *logged;
    } cases[] = {
        {"k", 1, nullptr, 0, nullptr, 42, "n_kdf_hkdf_sha256: invalid arguments"},
        {"k", 1, nullptr, 0, out.data(), 0, "n_kdf_hkdf_sha256: invalid arguments"},
        {nullptr, 1, nullptr, 0, out.data(), 42, "n_kdf_hkdf_sha256: invalid arguments"},
        {"k", 1, nullptr, 3, out.data(), 42, "n_kdf_hkdf_sha256: invalid arguments"},
        /* more than 255 blocks of output */
        {"k", 1, nullptr, 0, out.data(), 255 * 32 + 1, "n_kdf_hkdf_sha256: EVP_KDF_derive failed"},
    };
    Bytes big(255 * 32 + 1);
    for (Case &c : cases) {
        SCOPED_TRACE(c.logged);
        if (c.out_len > out.size()) c.out = big.data();
        LogCapture log;
        EXPECT_EQ(-1, n_kdf_hkdf_sha256(c.ikm, c.ikm_len, c.salt, c.salt_len, nullptr, 0, c.out, c.out_len));
        EXPECT_EQ(std::vector<std::string>{c.logged}, log.messages());
        expect_queue_empty();
    }
}

TEST(CryptoKdf, ScryptRfc7914AndRefusedCosts) {
    const uint64_t MIB32 = 32ull << 20;
    Bytes out(64);
    ASSERT_EQ(0, n_kdf_scrypt(nullptr, 0, nullptr, 0, 16, 1, 1, MIB32, out.data(), out.size()));
    EXPECT_EQ("77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f1"
              "7e8d3e0fb2e0d3628cf35e20c38d18906",
              hex(out));
    ASSERT_EQ(0, n_kdf_scrypt("password", 8, "NaCl", 4, 1024, 8, 16, 64ull << 20, out.data(), out.size()));
    EXPECT_EQ("fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830da"
              "c727afb94a83ee6d8360cbdfa2cc0640",
              hex(out));

    struct Case {
        const char *what;
        uint64_t N, maxmem;
        unsigned char *out;
        size_t out_len;
        const char *logged;
    } cases[] = {
        {"N not a power of two", 15, MIB32, out.data(), 64, "n_kdf_scrypt: EVP_KDF_derive failed"},
        {"no memory allowed", 16, 0, out.data(), 64, "n_kdf_scrypt: EVP_KDF_derive failed"},
        {"more memory than allowed", 1 << 20, 1 << 20, out.data(), 64, "n_kdf_scrypt: EVP_KDF_derive failed"},
        {"no output", 16, MIB32, nullptr, 64, "n_kdf_scrypt: invalid arguments"},
        {"empty output", 16, MIB32, out.data(), 0, "n_kdf_scrypt: invalid arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(-1, n_kdf_scrypt("p", 1, "s", 1, c.N, 1, 1, c.maxmem, c.out, c.out_len));
        EXPECT_EQ(std::vector<std::string>{c.logged}, log.messages());
        expect_queue_empty();
    }
    LogCapture log;
    EXPECT_EQ(-1, n_kdf_scrypt(nullptr, 1, "s", 1, 16, 1, 1, MIB32, out.data(), 64));
    EXPECT_TRUE(log.has("n_kdf_scrypt: invalid arguments"));
}

/* ------------------------------------------------------------------ */
/* AEAD                                                                 */
/* ------------------------------------------------------------------ */

namespace {

using SealFn = int (*)(const unsigned char *, const unsigned char *, size_t, const void *, size_t, const void *,
                       size_t, unsigned char *, unsigned char *);
using OpenFn = int (*)(const unsigned char *, const unsigned char *, size_t, const void *, size_t, const void *,
                       size_t, const unsigned char *, unsigned char *);

struct Aead {
    const char *name;
    SealFn seal;
    OpenFn open;
};
const Aead AEADS[] = {
    {"aes256gcm", n_aead_aes256gcm_encrypt, n_aead_aes256gcm_decrypt},
    {"chacha20poly1305", n_aead_chacha20poly1305_encrypt, n_aead_chacha20poly1305_decrypt},
};

}  // namespace

TEST(CryptoAead, KnownAnswers) {
    /* RFC 8439 section 2.8.2 */
    Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Bytes nonce = unhex("070000004041424344454647"), aad = unhex("50515253c0c1c2c3c4c5c6c7");
    Bytes pt = bytes("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                     "sunscreen would be it.");
    ASSERT_EQ(114u, pt.size());
    Bytes ct(pt.size()), tag(16), back(pt.size());
    ASSERT_EQ(0, n_aead_chacha20poly1305_encrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                                 pt.data(), pt.size(), ct.data(), tag.data()));
    EXPECT_EQ("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
              "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
              "3ff4def08e4b7a9de576d26586cec64b6116",
              hex(ct));
    EXPECT_EQ("1ae10b594f09e26a7e902ecbd0600691", hex(tag));
    ASSERT_EQ(0, n_aead_chacha20poly1305_decrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                                 ct.data(), ct.size(), tag.data(), back.data()));
    EXPECT_EQ(pt, back);

    /* the GCM test vectors: zero key, zero 12-byte nonce, 16 zero bytes */
    Bytes zkey(32), znonce(12), zpt(16), zct(16), ztag(16);
    ASSERT_EQ(0, n_aead_aes256gcm_encrypt(zkey.data(), znonce.data(), 12, nullptr, 0, zpt.data(), 16, zct.data(),
                                          ztag.data()));
    EXPECT_EQ("cea7403d4d606b6e074ec5d3baf39d18", hex(zct));
    EXPECT_EQ("d0d1c8a799996bf0265b98b5d48ab919", hex(ztag));
    /* and the empty text under the same key: a tag alone */
    ASSERT_EQ(0, n_aead_aes256gcm_encrypt(zkey.data(), znonce.data(), 12, nullptr, 0, nullptr, 0, zct.data(),
                                          ztag.data()));
    EXPECT_EQ("530f8afbc74536b9a963b4f1c4cb738b", hex(ztag));
    EXPECT_EQ(0, n_aead_aes256gcm_decrypt(zkey.data(), znonce.data(), 12, nullptr, 0, nullptr, 0, ztag.data(),
                                          zct.data()));
    expect_queue_empty();
}

TEST(CryptoAead, ForgeriesAreRefusedSilentlyAndLeaveNothingBehind) {
    std::mt19937 rng(9);
    Bytes key(32), nonce(12), aad(20), pt(100);
    for (Bytes *b : {&key, &nonce, &aad, &pt})
        for (unsigned char &c : *b) c = static_cast<unsigned char>(rng());
    enum Where { TAG, AAD, CIPHERTEXT, NONE };
    const struct {
        const char *what;
        Where where;
        size_t at;
    } cases[] = {
        {"untouched", NONE, 0},       {"tag, first bit", TAG, 0},           {"tag, last byte", TAG, 15},
        {"AAD, first byte", AAD, 0},  {"AAD, last byte", AAD, 19},          {"ciphertext, first byte", CIPHERTEXT, 0},
        {"ciphertext, middle", CIPHERTEXT, 50}, {"ciphertext, last byte", CIPHERTEXT, 99},
    };
    for (const Aead &a : AEADS) {
        Bytes ct(pt.size()), tag(16);
        ASSERT_EQ(0, a.seal(key.data(), nonce.data(), 12, aad.data(), aad.size(), pt.data(), pt.size(), ct.data(),
                            tag.data()));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(a.name) + ": " + c.what);
            Bytes t = tag, d = aad, x = ct, out(pt.size(), 0x5a);
            if (c.where == TAG) t[c.at] ^= 0x01;
            if (c.where == AAD) d[c.at] ^= 0x80;
            if (c.where == CIPHERTEXT) x[c.at] ^= 0x04;
            LogCapture log;
            int r = a.open(key.data(), nonce.data(), 12, d.data(), d.size(), x.data(), x.size(), t.data(), out.data());
            if (c.where == NONE) {
                EXPECT_EQ(0, r);
                EXPECT_EQ(pt, out);
            } else {
                EXPECT_EQ(-1, r);
                EXPECT_EQ(Bytes(pt.size(), 0), out) << "unauthenticated bytes left in out_pt";
            }
            EXPECT_EQ("", log.text());
            expect_queue_empty();
        }
    }
}

TEST(CryptoAead, NonceLengthsAndArgumentRules) {
    Bytes key(32, 7), nonce(16, 3), pt = bytes("attack at dawn"), ct(pt.size()), tag(16), out(pt.size());
    /* other non-zero nonce lengths go to the library: GCM takes 16 bytes */
    ASSERT_EQ(0, n_aead_aes256gcm_encrypt(key.data(), nonce.data(), 16, nullptr, 0, pt.data(), pt.size(), ct.data(),
                                          tag.data()));
    ASSERT_EQ(0, n_aead_aes256gcm_decrypt(key.data(), nonce.data(), 16, nullptr, 0, ct.data(), ct.size(), tag.data(),
                                          out.data()));
    EXPECT_EQ(pt, out);
    for (const Aead &a : AEADS) {
        const std::string enc = std::string("n_aead_") + a.name + "_encrypt: invalid arguments";
        const std::string dec = std::string("n_aead_") + a.name + "_decrypt: invalid arguments";
        SCOPED_TRACE(a.name);
        LogCapture log;
        EXPECT_EQ(-1, a.seal(key.data(), nonce.data(), 0, nullptr, 0, pt.data(), pt.size(), ct.data(), tag.data()));
        EXPECT_EQ(-1, a.seal(nullptr, nonce.data(), 12, nullptr, 0, pt.data(), pt.size(), ct.data(), tag.data()));
        EXPECT_EQ(-1, a.seal(key.data(), nonce.data(), 12, nullptr, 1, pt.data(), pt.size(), ct.data(), tag.data()));
        EXPECT_EQ(-1, a.seal(key.data(), nonce.data(), 12, nullptr, 0, nullptr, 1, ct.data(), tag.data()));
        EXPECT_EQ(-1, a.seal(key.data(), nonce.data(), 12, nullptr, 0, pt.data(), pt.size(), ct.data(), nullptr));
        EXPECT_EQ(-1, a.seal(key.data(), nonce.data(), (size_t)INT32_MAX + 1, nullptr, 0, pt.data(), pt.size(),
                             ct.data(), tag.data()));
        EXPECT_EQ(6u, log.count(enc));
        Bytes untouched(pt.size(), 0x5a);
        EXPECT_EQ(-1, a.open(key.data(), nonce.data(), 0, nullptr, 0, ct.data(), ct.size(), tag.data(),
                             untouched.data()));
        EXPECT_EQ(-1, a.open(key.data(), nonce.data(), 12, nullptr, 0, ct.data(), ct.size(), nullptr,
                             untouched.data()));
        EXPECT_EQ(-1, a.open(key.data(), nonce.data(), 12, nullptr, 0, ct.data(), ct.size(), tag.data(), nullptr));
        EXPECT_EQ(3u, log.count(dec));
        EXPECT_EQ(Bytes(pt.size(), 0x5a), untouched) << "refused arguments leave out_pt alone";
        EXPECT_EQ(9u, error_lines(log));
    }
    /* a nonce length the library refuses fails at the set-up */
    LogCapture log;
    Bytes long_nonce(40, 1);
    EXPECT_EQ(-1, n_aead_chacha20poly1305_encrypt(key.data(), long_nonce.data(), long_nonce.size(), nullptr, 0,
                                                  pt.data(), pt.size(), ct.data(), tag.data()));
    EXPECT_TRUE(log.has("n_aead_chacha20poly1305_encrypt: init failed")) << log.text();
    expect_queue_empty();
}

TEST(CryptoSecret, FreeSetsThePointerToNull) {
    N_STR *s = char_to_nstr("-----BEGIN PRIVATE KEY-----");
    ASSERT_NE(nullptr, s);
    n_crypto_free_secret(&s);
    EXPECT_EQ(nullptr, s);
    n_crypto_free_secret(&s);
    n_crypto_free_secret(nullptr);
}
