/* Raw curve keys: X25519 agreement with RFC 7748's keys and fresh pairs,
 * Ed25519 with RFC 8032's first test, and the failures with their lines
 * (a signature that does not verify has none). */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "hex_bytes.h"
#include "log_capture.h"
#include "vaskoro/n_base64.h"
#include "vaskoro/n_x509.h"

namespace {

const char *ALICE_PRIV = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char *ALICE_PUB = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char *BOB_PRIV = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const char *BOB_PUB = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const char *SHARED = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

const char *ED_SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char *ED_PUB = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char *ED_SIG_EMPTY =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
    "24655141438e7a100b";

}  // namespace

TEST(CurveX25519, Rfc7748AgreementFromBothSides) {
    Bytes shared(32);
    ASSERT_EQ(0, n_x25519_derive(unhex(ALICE_PRIV).data(), unhex(BOB_PUB).data(), shared.data()));
    EXPECT_EQ(SHARED, hex(shared));
    ASSERT_EQ(0, n_x25519_derive(unhex(BOB_PRIV).data(), unhex(ALICE_PUB).data(), shared.data()));
    EXPECT_EQ(SHARED, hex(shared));
}

TEST(CurveX25519, FreshPairsAgreeAndDiffer) {
    Bytes a_priv(32), a_pub(32), b_priv(32), b_pub(32), ab(32), ba(32);
    ASSERT_EQ(0, n_x25519_keypair(a_priv.data(), a_pub.data()));
    ASSERT_EQ(0, n_x25519_keypair(b_priv.data(), b_pub.data()));
    EXPECT_NE(a_priv, b_priv);
    ASSERT_EQ(0, n_x25519_derive(a_priv.data(), b_pub.data(), ab.data()));
    ASSERT_EQ(0, n_x25519_derive(b_priv.data(), a_pub.data(), ba.data()));
    EXPECT_EQ(ab, ba);
    /* the public key is the one the private key gives against the base point */
    Bytes base(32, 0), pub_again(32);
    base[0] = 9;
    ASSERT_EQ(0, n_x25519_derive(a_priv.data(), base.data(), pub_again.data()));
    EXPECT_EQ(a_pub, pub_again);
}

TEST(CurveX25519, Failures) {
    Bytes zero(32, 0), shared(32, 0x5a), priv = unhex(ALICE_PRIV);
    LogCapture log;
    /* an all-zero peer key makes an all-zero secret, which the library refuses */
    EXPECT_EQ(-1, n_x25519_derive(priv.data(), zero.data(), shared.data()));
    EXPECT_EQ(std::vector<std::string>{"n_x25519_derive: derive failed"}, log.messages());
    EXPECT_EQ(Bytes(32, 0), shared) << "a failed agreement leaves no secret behind";
    EXPECT_EQ(0ul, ERR_peek_error());
    log.clear();
    EXPECT_EQ(-1, n_x25519_derive(nullptr, zero.data(), shared.data()));
    EXPECT_EQ(-1, n_x25519_derive(priv.data(), nullptr, shared.data()));
    EXPECT_EQ(-1, n_x25519_derive(priv.data(), zero.data(), nullptr));
    EXPECT_EQ(3u, log.count("n_x25519_derive: NULL argument"));
    log.clear();
    Bytes out(32);
    EXPECT_EQ(-1, n_x25519_keypair(nullptr, out.data()));
    EXPECT_EQ(-1, n_ed25519_keypair(out.data(), nullptr));
    EXPECT_EQ((std::vector<std::string>{"n_x25519_keypair: NULL output", "n_ed25519_keypair: NULL output"}),
              log.messages());
}

TEST(CurveEd25519, Rfc8032TestOneOverTheEmptyMessage) {
    Bytes sig(64);
    ASSERT_EQ(0, n_ed25519_sign(unhex(ED_SEED).data(), nullptr, 0, sig.data()));
    EXPECT_EQ(ED_SIG_EMPTY, hex(sig));
    LogCapture log;
    EXPECT_EQ(0, n_ed25519_verify(unhex(ED_PUB).data(), nullptr, 0, sig.data()));
    EXPECT_EQ("", log.text());
}

TEST(CurveEd25519, FreshPairSignsAndAnyFlippedBitFails) {
    Bytes priv(32), pub(32), sig(64);
    ASSERT_EQ(0, n_ed25519_keypair(priv.data(), pub.data()));
    std::string msg = "transfer 10 gold to player 42";
    ASSERT_EQ(0, n_ed25519_sign(priv.data(), msg.data(), msg.size(), sig.data()));
    EXPECT_EQ(0, n_ed25519_verify(pub.data(), msg.data(), msg.size(), sig.data()));
    struct Case {
        const char *what;
        std::string msg;
        size_t sig_byte; /* 64: leave the signature alone */
    } cases[] = {
        {"message bit", "transfer 10 gold to player 43", 64},
        {"message shortened", "transfer 10 gold to player 4", 64},
        {"signature first byte", msg, 0},
        {"signature last byte", msg, 63},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = sig;
        if (c.sig_byte < 64) s[c.sig_byte] ^= 0x01;
        LogCapture log;
        EXPECT_EQ(-1, n_ed25519_verify(pub.data(), c.msg.data(), c.msg.size(), s.data()));
        EXPECT_EQ("", log.text()) << "a signature that does not verify is an answer, not logged";
        EXPECT_EQ(0ul, ERR_peek_error());
    }
}

TEST(CurveEd25519, InvalidArguments) {
    Bytes key(32, 1), sig(64);
    LogCapture log;
    EXPECT_EQ(-1, n_ed25519_sign(nullptr, "m", 1, sig.data()));
    EXPECT_EQ(-1, n_ed25519_sign(key.data(), nullptr, 1, sig.data()));
    EXPECT_EQ(-1, n_ed25519_sign(key.data(), "m", 1, nullptr));
    EXPECT_EQ(3u, log.count("n_ed25519_sign: invalid arguments"));
    EXPECT_EQ(-1, n_ed25519_verify(nullptr, "m", 1, sig.data()));
    EXPECT_EQ(-1, n_ed25519_verify(key.data(), nullptr, 1, sig.data()));
    EXPECT_EQ(-1, n_ed25519_verify(key.data(), "m", 1, nullptr));
    EXPECT_EQ(3u, log.count("n_ed25519_verify: invalid arguments"));
    EXPECT_EQ(6u, log.messages().size());
}
