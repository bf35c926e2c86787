/* Regular expressions: captures kept across a failed match, substitution
 * (with the retry at PCRE2's reported length), compile errors, and plain
 * matches from many threads while another thread captures. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_pcre.h"

namespace {

// Takes ownership of s: copies exactly `written` bytes, then frees the string, so a call's result
// can be passed straight in. NULL becomes "<NULL>", which turns a refused result into an ordinary
// text mismatch.
std::string take_nstr(N_STR *s) {
    std::string out = s ? std::string(s->data, s->written) : "<NULL>";
    free_nstr_nolog(&s);
    return out;
}

// Reads each entry as NUL-terminated text. With `captured` at 0 the loop never touches match_list,
// which is NULL after npcre_clean_match.
std::vector<std::string> captures(const N_PCRE *p) {
    std::vector<std::string> out;
    for (int i = 0; i < p->captured; i++) out.emplace_back(reinterpret_cast<char *>(p->match_list[i]));
    return out;
}

}  // namespace

TEST(Pcre, CaptureAndKeepOnFailure) {
    N_PCRE *p = npcre_new(const_cast<char *>("(a)(b)?"), 0);
    ASSERT_NE(p, nullptr);
    // Entry 0 is the whole match and entry 1 is group 1, so "ac" gives "a" twice.
    EXPECT_TRUE(npcre_match_capture(const_cast<char *>("ac"), p));
    EXPECT_EQ(p->captured, 2);  // group 2 took no part and is not counted
    EXPECT_EQ(captures(p), (std::vector<std::string>{"a", "a"}));
    EXPECT_FALSE(npcre_match_capture(const_cast<char *>("zzz"), p));
    EXPECT_EQ(captures(p), (std::vector<std::string>{"a", "a"}));
    // The search is not anchored: it finds "ab" at offset 1. Group 2 takes part this time, so the
    // list grows from two entries to three.
    EXPECT_TRUE(npcre_match_capture(const_cast<char *>("xab"), p));
    EXPECT_EQ(captures(p), (std::vector<std::string>{"ab", "a", "b"}));
    EXPECT_TRUE(npcre_clean_match(p));
    EXPECT_EQ(p->captured, 0);
    EXPECT_EQ(p->match_list, nullptr);

    EXPECT_TRUE(npcre_match(const_cast<char *>("bab"), p));
    EXPECT_FALSE(npcre_match(const_cast<char *>("bbb"), p));
    // Deleting also sets the caller's pointer to NULL, so the second call gets a NULL pattern and
    // must answer false.
    EXPECT_TRUE(npcre_delete(&p));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(npcre_delete(&p));

    // Options reach the compiler.
    N_PCRE *ci = npcre_new(const_cast<char *>("^key$"), PCRE2_CASELESS);
    ASSERT_NE(ci, nullptr);
    EXPECT_TRUE(npcre_match(const_cast<char *>("KEY"), ci));
    npcre_delete(&ci);
}

TEST(Pcre, Substitution) {
    N_PCRE *o = npcre_new(const_cast<char *>("o"), 0);
    ASSERT_NE(o, nullptr);
    const char foo[] = "foo boo";
    EXPECT_EQ(take_nstr(npcre_replace(o, foo, strlen(foo), "0")), "f00 b00");
    EXPECT_EQ(take_nstr(npcre_replace(o, "xyz", 3, "0")), "xyz");  // no match: a copy
    EXPECT_EQ(take_nstr(npcre_replace(o, "", 0, "0")), "");

    // Ten bytes whose result needs 200: the first try (10 + 64 bytes) is
    // refused for room and the second, at the reported length, succeeds.
    N_PCRE *x = npcre_new(const_cast<char *>("x"), 0);
    const std::string twenty(20, 'y');
    std::string out = take_nstr(npcre_replace(x, "xxxxxxxxxx", 10, twenty.c_str()));
    EXPECT_EQ(out, std::string(200, 'y'));

    N_PCRE *g = npcre_new(const_cast<char *>("(\\w+)@(\\w+)"), 0);
    // Both matches are rewritten, not just the first, and the space between them is kept. The
    // length 16 is 7 + 1 + 8 bytes.
    EXPECT_EQ(take_nstr(npcre_replace(g, "me@home you@work", 16, "$2:$1")), "home:me work:you");
    LogCapture cap;
    EXPECT_EQ(npcre_replace(g, "a@b", 3, "$9"), nullptr);  // no such group
    EXPECT_TRUE(cap.contains("PCRE2 error -49: unknown substring"));
    npcre_delete(&o);
    npcre_delete(&x);
    npcre_delete(&g);
}

TEST(Pcre, CompileErrorIsOneLine) {
    LogCapture cap(LOG_ERR);
    // Offset 4 is the end of "ab(c", where the closing parenthesis was still awaited.
    EXPECT_EQ(npcre_new(const_cast<char *>("ab(c"), 0), nullptr);
    ASSERT_EQ(cap.lines().size(), 1u) << cap.text();
    EXPECT_TRUE(cap.has("pcre2 compilation of ab(c failed at offset 4 : missing closing parenthesis"))
        << cap.text();
    EXPECT_EQ(npcre_new(nullptr, 0), nullptr);
}

TEST(Pcre, PrintError) {
    LogCapture cap;
    // The code is read like a pcre2_match result: only the positive count returns true, while 0
    // (ovector too small) and negative errors return false.
    EXPECT_TRUE(npcre_print_error(LOG_ERR, 3));
    EXPECT_TRUE(cap.has("no pcre error, match: 3 elements in ovector"));
    EXPECT_FALSE(npcre_print_error(LOG_ERR, 0));
    EXPECT_TRUE(cap.has("match OK, but not enough space in ovector to store all elements"));
    EXPECT_FALSE(npcre_print_error(LOG_ERR, PCRE2_ERROR_NOMEMORY));
    EXPECT_TRUE(cap.has("PCRE2 error -48: no more memory"));
    EXPECT_FALSE(npcre_print_error(LOG_ERR, -12345));
    EXPECT_TRUE(cap.has("Unknown PCRE2 error code: -12345"));
}

TEST(PcreThreads, PlainMatchesBesideACapturingThread) {
    N_PCRE *p = npcre_new(const_cast<char *>("^(\\w+)=(\\d+)$"), 0);
    ASSERT_NE(p, nullptr);
    constexpr int MATCHERS = 8;
    constexpr int ROUNDS = 2000;
    std::atomic<int> matched{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < MATCHERS; t++) {
        // t is copied because the loop changes it while threads start; the pattern and counters
        // are shared by reference and outlive the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; i++) {
                std::string good = "k" + std::to_string(t) + "=" + std::to_string(i);
                if (npcre_match(good.data(), p)) matched++;
                if (!npcre_match(const_cast<char *>("no match here"), p)) refused++;
            }
        });
    }
    int captured = 0;
    // Only this thread captures, so it may read `captured` and match_list without a lock. A plain
    // match that wrote to either would spoil the comparison with i. Three entries are expected:
    // the whole line, the key and the digits.
    for (int i = 0; i < ROUNDS; i++) {
        std::string line = "c=" + std::to_string(i);
        if (npcre_match_capture(line.data(), p) && p->captured == 3 &&
            std::string(reinterpret_cast<char *>(p->match_list[2])) == std::to_string(i))
            captured++;
    }
    // Join before reading the totals and before npcre_delete, since the matchers use p until they
    // end.
    for (auto &th : threads) th.join();
    EXPECT_EQ(matched.load(), MATCHERS * ROUNDS);
    EXPECT_EQ(refused.load(), MATCHERS * ROUNDS);
    EXPECT_EQ(captured, ROUNDS);
    npcre_delete(&p);
}
