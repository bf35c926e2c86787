/* The Vigenere cipher: known texts both ways, key checks (and that the key
 * never reaches the log), the threaded engine against a one-thread
 * reference on two CPUs, where the pool turns slices away, and the file
 * forms. */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_str.h"
#include "vaskoro/n_vigenere.h"

namespace {

/* An N_STR owned by the test. */
struct Str {
    // The size goes in with the data, so zero bytes inside the string, as in the random input of
    // the threaded test, do not cut it short.
    explicit Str(const std::string &s) { char_to_nstr_ex(s.data(), s.size(), &p); }
    ~Str() { free_nstr_nolog(&p); }
    N_STR *p = nullptr;
};

std::string text_of(const N_STR *s) { return s ? std::string(s->data, s->written) : "<null>"; }

std::string encode(const std::string &text, const std::string &key) {
    Str t(text), k(key);
    N_STR *out = n_vigenere_encode(t.p, k.p);
    std::string r = text_of(out);
    free_nstr_nolog(&out);
    return r;
}

std::string decode(const std::string &text, const std::string &key) {
    Str t(text), k(key);
    N_STR *out = n_vigenere_decode(t.p, k.p);
    std::string r = text_of(out);
    free_nstr_nolog(&out);
    return r;
}

/* The cipher the plain way, one byte after the other. */
std::string reference(const std::string &in, const std::string &key, bool encipher) {
    std::string out = in;
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        // Upper and lower case keep their own base, so case survives; 0 marks a byte that is no
        // letter and stays as copied.
        int base = (c >= 'A' && c <= 'Z') ? 'A' : (c >= 'a' && c <= 'z') ? 'a' : 0;
        if (!base) continue;
        // The key advances with the byte position, not with the count of letters. In "Attack at
        // dawn!" under LEMO the second word starts at byte 7, takes key letter 7 % 4 = 3, 'O', and
        // becomes 'o'. The key must not be empty here.
        char k = key[i % key.size()];
        int s = (k >= 'a' ? k - 'a' : k - 'A');
        // Deciphering adds 26 - s instead of subtracting s, which keeps the sum from going
        // negative: 'o' under 'O' gives (14 + 12) % 26 = 0, an 'a'.
        out[i] = static_cast<char>(base + ((c - base + (encipher ? s : 26 - s)) % 26));
    }
    return out;
}

/* Pins the calling thread, and so the threads it starts, to the first two
 * processors it may use (one when it may use only one). */
void pin_two_cpus() {
    // A failed ASSERT only leaves this function, so the caller has to check HasFatalFailure
    // afterwards. The narrowed mask stays on the thread when the function returns.
    cpu_set_t allowed, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    CPU_ZERO(&two);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; c++)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            taken++;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
}

}  // namespace

TEST(Vigenere, KnownTexts) {
    // The first three rows differ only in the case of the key. The fifth wraps Z to A and passes
    // other bytes through, and the last has a key longer than its text.
    const struct {
        const char *text, *key, *cipher;
    } cases[] = {
        {"Attack at dawn!", "LEMO", "Lxfono oe pohr!"},
        {"Attack at dawn!", "lemo", "Lxfono oe pohr!"},
        {"Attack at dawn!", "LeMo", "Lxfono oe pohr!"},
        {"Attack at dawn!", "UTKX", "Umdxwd xn nxqg!"},
        {"Zz \xc3\xa9\x01", "BB", "Aa \xc3\xa9\x01"},
        {"x", "AZ", "x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(encode(c.text, c.key), c.cipher) << c.text << " / " << c.key;
        EXPECT_EQ(decode(c.cipher, c.key), c.text) << c.cipher << " / " << c.key;
    }
    // An empty key is no error, unlike an empty text: the input comes back unchanged.
    EXPECT_EQ(encode("Attack at dawn!", ""), "Attack at dawn!");
}

TEST(Vigenere, BadKeysAndInputsAreRefusedWithoutLoggingTheKey) {
    LogCapture log;
    EXPECT_EQ(encode("Attack", "ABC"), "<null>");
    EXPECT_TRUE(log.has("odd number of elements in root key, 3")) << log.text();
    EXPECT_EQ(encode("Attack", "AB1C"), "<null>");
    EXPECT_TRUE(log.has("key contain bad char at offset 2")) << log.text();
    // Whole keys are searched for in everything logged since the test began; the messages may give
    // only a length or an offset.
    EXPECT_EQ(log.text().find("AB1C"), std::string::npos);
    EXPECT_EQ(log.text().find("ABC"), std::string::npos);

    Str empty(""), key("LEMO");
    EXPECT_EQ(n_vigenere_encode(empty.p, key.p), nullptr);
    EXPECT_TRUE(log.has("empty input, written=0"));
    EXPECT_EQ(n_vigenere_encode(nullptr, key.p), nullptr);
    EXPECT_EQ(n_vigenere_encode(key.p, nullptr), nullptr);
}

TEST(Vigenere, InPlaceFormsReturnTheInput) {
    Str t("Attack at dawn!"), k("LEMO");
    // The same pointer comes back, so t stays the sole owner and the result must not be freed
    // separately.
    EXPECT_EQ(n_vigenere_encode_in_place(t.p, k.p), t.p);
    EXPECT_EQ(text_of(t.p), "Lxfono oe pohr!");
    EXPECT_EQ(n_vigenere_decode_in_place(t.p, k.p), t.p);
    EXPECT_EQ(text_of(t.p), "Attack at dawn!");
    Str e(""), same("Attack");
    EXPECT_EQ(n_vigenere_encode_in_place(same.p, e.p), same.p);
    EXPECT_EQ(text_of(same.p), "Attack");
}

TEST(Vigenere, ThreadedSlicesEqualTheReferenceOnTwoCpus) {
    pin_two_cpus();
    if (HasFatalFailure()) return;
    /* 4 MiB + 7 bytes leaves a short last slice for every worker count up
     * to 8: one slice more than workers, which the pool turns away when all
     * its workers are still busy */
    std::string input(4 * 1024 * 1024 + 7, '\0');
    size_t got = 0;
    while (got < input.size()) {
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from what has
        // arrived.
        ssize_t n = getrandom(&input[got], input.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    // Twelve letters do not divide a power-of-two offset: a slice starting at byte 2097152 has to
    // begin with key letter 8, and one that restarted the key at 0 would differ from the
    // reference.
    const std::string key = "VaskoroKeyZZ";
    const std::string want_enc = reference(input, key, true);
    LogCapture log(3);
    for (int run = 0; run < 20; run++) {
        Str in(input), k(key);
        N_STR *enc = n_vigenere_encode(in.p, k.p);
        ASSERT_NE(enc, nullptr) << run;
        // Compared inside ASSERT_TRUE so that a mismatch does not print megabytes of random bytes.
        ASSERT_TRUE(text_of(enc) == want_enc) << "run " << run << " differs from the reference";
        ASSERT_EQ(n_vigenere_decode_in_place(enc, k.p), enc);
        ASSERT_TRUE(text_of(enc) == input) << "run " << run << " does not decipher back";
        free_nstr_nolog(&enc);
    }
    /* how often the pool said no: informative only, it depends on timing */
    size_t refused = 0;
    for (const std::string &m : log.messages())
        if (m.find("cannot add DIRECT_PROC") != std::string::npos) refused++;
    RecordProperty("slices_run_by_the_caller", static_cast<int>(refused));
}

TEST(Vigenere, FilesRoundTripAsBase64Text) {
    TempWorkdir wd;
    std::string all;
    for (int i = 0; i < 256; i++) all += static_cast<char>(i);
    TempWorkdir::write("plain.bin", all);
    TempWorkdir::write("empty.bin", "");
    Str in("plain.bin"), enc("plain.txt"), dec("plain.out"), key("LEMO");
    ASSERT_EQ(n_vigenere_encode_file(in.p, enc.p, key.p), TRUE);
    struct stat st;
    ASSERT_EQ(stat("plain.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = TempWorkdir::read("plain.txt");
    // 85 full groups of three bytes plus one byte over make 86 groups of four characters.
    EXPECT_EQ(text.size(), 344u); /* base64 of 256 bytes */
    // The cipher runs over the base64 text and maps letters to letters of the same case, so its
    // output stays within the base64 alphabet.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    ASSERT_EQ(n_vigenere_decode_file(enc.p, dec.p, key.p), TRUE);
    EXPECT_TRUE(TempWorkdir::read("plain.out") == all);
    ASSERT_EQ(stat("plain.out", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    /* an empty file stays empty both ways */
    Str ein("empty.bin"), eenc("empty.txt"), edec("empty.out");
    // The file forms accept empty input as success, where the in-memory form returns null.
    ASSERT_EQ(n_vigenere_encode_file(ein.p, eenc.p, key.p), TRUE);
    EXPECT_EQ(TempWorkdir::read("empty.txt"), "");
    ASSERT_EQ(n_vigenere_decode_file(eenc.p, edec.p, key.p), TRUE);
    EXPECT_EQ(TempWorkdir::read("empty.out"), "");
}

TEST(Vigenere, FileFailuresWriteNothing) {
    TempWorkdir wd;
    TempWorkdir::write("plain.bin", "some bytes");
    LogCapture log;
    Str in("plain.bin"), missing_dir("no/such/dir/out.txt"), key("LEMO"), odd("ABC"), nofile("absent.bin"),
        out("out.txt");
    EXPECT_EQ(n_vigenere_encode_file(in.p, missing_dir.p, key.p), FALSE);
    EXPECT_FALSE(std::filesystem::exists("no"));
    EXPECT_EQ(n_vigenere_encode_file(in.p, out.p, odd.p), FALSE);
    // The two directions word this message differently: decoding logs a space before the comma.
    EXPECT_TRUE(log.has("odd number of elements in key, 3")) << log.text();
    EXPECT_EQ(n_vigenere_decode_file(in.p, out.p, odd.p), FALSE);
    EXPECT_TRUE(log.has("odd number of elements in key , 3")) << log.text();
    EXPECT_EQ(n_vigenere_encode_file(nofile.p, out.p, key.p), FALSE);
    EXPECT_TRUE(log.has("error loading absent.bin")) << log.text();
    EXPECT_FALSE(std::filesystem::exists("out.txt"));
    /* a text that is not base64 once deciphered decodes to nothing */
    TempWorkdir::write("junk.txt", "!!!!");
    Str junk("junk.txt");
    // "!!!!" holds no letters, so deciphering leaves it as it is and the base64 step is the one
    // that fails.
    EXPECT_EQ(n_vigenere_decode_file(junk.p, out.p, key.p), FALSE);
    EXPECT_TRUE(log.has("Could not base64 decode data from file junk.txt")) << log.text();
    EXPECT_FALSE(std::filesystem::exists("out.txt"));
    EXPECT_EQ(n_vigenere_encode_file(nullptr, out.p, key.p), FALSE);
}
