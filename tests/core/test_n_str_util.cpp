/* The string toolkit: number parsing with its log lines, cursors, split and
 * join, glob matching, natural order, replacement, encodings, templates and
 * directory scans (links back into the tree included). */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_str.h"

namespace {

/* The pieces of a split result as strings ({} for NULL). */
std::vector<std::string> pieces(char **tab) {
    std::vector<std::string> out;
    // The table ends at its first NULL entry. A NULL table and an empty one both give {}, so
    // callers assert the table itself first.
    for (char **p = tab; p && *p; p++) out.emplace_back(*p);
    return out;
}

/* The items of a list of heap strings or N_STRs, in order. */
std::vector<std::string> list_texts(LIST *l, bool nstr) {
    std::vector<std::string> out;
    if (!l) return out;
    // The items are untyped pointers, so nstr must match what the scan stored: false for mode 0
    // (plain char strings), true for mode 1 (N_STR). The wrong flag would read a struct as text or
    // the reverse.
    list_foreach(n, l) out.emplace_back(nstr ? static_cast<N_STR *>(n->ptr)->data : static_cast<char *>(n->ptr));
    return out;
}

// Takes over the string and frees it, so a call under test can be nested straight into an
// expectation. NULL becomes "<NULL>", which makes an unexpected failure show up as a mismatch
// instead of a crash.
std::string take_nstr(N_STR *s) {
    std::string out = s ? std::string(s->data, s->written) : "<NULL>";
    free_nstr_nolog(&s);
    return out;
}

}  // namespace

TEST(StrUtilNumbers, IntParsing) {
    // Two kinds of overflow are covered: 2147483648 still fits a 64-bit long and needs a check
    // against the int range, while the 20-digit number is already too large for the long. A
    // trailing newline and an empty text are accepted, but other leftovers such as "12x" are not.
    struct Row {
        const char *text;
        int base;
        int ok;
        int value;
        const char *line;
    } rows[] = {
        {"12\n", 10, TRUE, 12, nullptr},
        {"12x", 10, FALSE, 0, "Impossible conversion for 12x"},
        {"", 10, TRUE, 0, nullptr},
        {"-2147483648", 10, TRUE, INT_MIN, nullptr},
        {"2147483648", 10, FALSE, 0, "OVERFLOW reached when converting 2147483648 to int"},
        {"-2147483649", 10, FALSE, 0, "UNDERFLOW reached when converting -2147483649 to int"},
        {"99999999999999999999", 10, FALSE, 0, "OVERFLOW reached when converting 99999999999999999999 to int"},
        {"ff", 16, TRUE, 255, nullptr},
        {"12", 99, FALSE, 0, "Impossible conversion for 12"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        LogCapture cap;
        // No row expects -7, so finding it afterwards proves that a failed conversion did not
        // write to the output.
        int v = -7;
        EXPECT_EQ(str_to_int(r.text, &v, r.base), r.ok);
        EXPECT_EQ(v, r.ok ? r.value : -7);  // untouched on failure
        if (r.line) {
            EXPECT_TRUE(cap.has(r.line)) << cap.text();
        }
    }

    // A range inside a longer text, the reversed range and one past the end.
    int v = 0;
    // The start is included and the end is not: 2 to 5 picks indexes 2, 3 and 4, "123".
    EXPECT_TRUE(str_to_int_ex("ab123cd", 2, 5, &v, 10));
    EXPECT_EQ(v, 123);
    EXPECT_FALSE(str_to_int_ex("123", 2, 1, &v, 10));
    // The text has 3 characters, so an end of 10 is refused rather than cut back to fit.
    EXPECT_FALSE(str_to_int_ex("123", 0, 10, &v, 10));

    // The nolog form gives its reason to the caller, not the log.
    LogCapture cap(LOG_ERR);
    N_STR *infos = NULL;
    // The callee creates the reason string through &infos, which starts as NULL; the caller has to
    // free it.
    EXPECT_FALSE(str_to_int_nolog("4x", 0, 2, &v, 10, &infos));
    ASSERT_NE(infos, nullptr);
    EXPECT_STREQ(infos->data, "Impossible conversion for 4x");
    EXPECT_TRUE(cap.text().empty());
    free_nstr(&infos);
}

TEST(StrUtilNumbers, LongParsingAcceptsTrailingCharacters) {
    // Unlike str_to_int, leftovers after the digits are only mentioned in the log and the call
    // still succeeds. Out-of-range input logs the limit the value was clamped to, but the output
    // stays untouched.
    struct Row {
        const char *text;
        int ok;
        long value;
        const char *line;
    } rows[] = {
        {"12x", TRUE, 12, " number : 12    valid  (but additional characters remain"},
        {"-5", TRUE, -5, " number : -5    valid  (and represents all characters read)"},
        {"x", FALSE, 0, " number : 0  invalid  (no digits found, 0 returned)"},
        {"99999999999999999999", FALSE, 0, " number : 9223372036854775807  invalid  (overflow occurred)"},
        {"-99999999999999999999", FALSE, 0, " number : -9223372036854775808  invalid  (underflow occurred)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        LogCapture cap;
        long v = -7;
        EXPECT_EQ(str_to_long(r.text, &v, 10), r.ok);
        EXPECT_EQ(v, r.ok ? r.value : -7);
        // Successful conversions log too, so this check runs for each row, not only for the
        // failures.
        EXPECT_TRUE(cap.has(r.line)) << cap.text();
    }
    LogCapture cap;
    long long ll = 0;
    // The long long form quotes the digits and the leftovers separately, so its log lines differ
    // in wording from those of str_to_long.
    EXPECT_TRUE(str_to_long_long("42 left", &ll, 10));
    EXPECT_EQ(ll, 42);
    EXPECT_TRUE(cap.has(" number : '42' valid (remaining characters: ' left')"));
    EXPECT_FALSE(str_to_long_long("zz", &ll, 10));
    EXPECT_TRUE(cap.has("number: 'zz' invalid (no digits found, 0 returned)"));
}

TEST(StrUtilCursors, SkipAndCopy) {
    NSTRBYTE it = 0;
    // The cursor moves by the step while the character matches and stops on the first one that
    // differs: three blanks, so index 3.
    EXPECT_TRUE(skipw("   ab", ' ', &it, 1));
    EXPECT_EQ(it, 3u);
    it = 0;
    EXPECT_TRUE(skipw("\t\n x", ' ', &it, 1));  // a blank stands for any white space
    EXPECT_EQ(it, 3u);
    it = 0;
    EXPECT_TRUE(skipw("aaa", 'a', &it, 1));  // stops on the terminator
    EXPECT_EQ(it, 3u);
    it = 4;
    EXPECT_FALSE(skipw("aaa", 'a', &it, 1));  // starts past the terminator
    it = 2;
    // Indexes 2, 1 and 0 all match, so the cursor would have to leave the string at its front.
    EXPECT_FALSE(skipw("aaa", 'a', &it, -1));  // backwards below 0
    it = 4;
    // From 4 the step leads to 1, still an 'a', and then to -2, which is clamped to 0; the 'x'
    // there ends the skip. The cursor is unsigned, so without the clamp it would wrap to a huge
    // index.
    EXPECT_TRUE(skipw("xaaaa", 'a', &it, -3));  // a step past 0 lands on 0
    EXPECT_EQ(it, 0u);
    it = 0;
    EXPECT_FALSE(skipw("aaa", 'a', &it, 0));  // a zero step is refused, not looped on
    EXPECT_FALSE(skipu("aaa", 'b', &it, 0));

    it = 0;
    // skipu is the counterpart of skipw: it moves until it meets the character, leaving the cursor
    // on the '=' at index 3.
    EXPECT_TRUE(skipu("key=value", '=', &it, 1));
    EXPECT_EQ(it, 3u);
    it = 0;
    EXPECT_FALSE(skipu("key", '=', &it, 1));  // never found: walks off the end

    char to[8];
    it = 0;
    EXPECT_TRUE(strcpy_u("abc,def", to, sizeof to, ',', &it));
    EXPECT_STREQ(to, "abc");
    EXPECT_EQ(it, 3u);  // on the delimiter, not past it
    // Starting past the comma is the caller's job, since the previous call left the cursor on it.
    it = 4;
    // FALSE here means that no delimiter followed, not that nothing was copied: "def" is in the
    // buffer and the cursor is on the terminator at 7. A loop over fields must still use that last
    // piece.
    EXPECT_FALSE(strcpy_u("abc,def", to, sizeof to, ',', &it));
    EXPECT_STREQ(to, "def");
    EXPECT_EQ(it, 7u);
    it = 0;
    // Filled with 'x' so there is no terminator to begin with. The zero at index 3 can only come
    // from the call, which keeps 3 characters out of 6 and reports the cut with FALSE.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(strcpy_u("abcdef,", small, sizeof small, ',', &it));
    EXPECT_EQ(small[3], '\0');
    EXPECT_STREQ(small, "abc");

    char up[8], lo[8];
    // Only ASCII letters change case; the byte 0xE9 goes through as it is in both directions.
    EXPECT_TRUE(strup("aB1\xe9", up));
    EXPECT_TRUE(strlo("aB1\xe9", lo));
    EXPECT_STREQ(up, "AB1\xe9");
    EXPECT_STREQ(lo, "ab1\xe9");
}

TEST(StrUtilSplit, PiecesAndJoin) {
    struct Row {
        const char *text;
        const char *delim;
        // Nonzero keeps empty pieces, including one before a leading delimiter and one after a
        // trailing one; zero drops them.
        int empty;
        std::vector<std::string> want;
    } rows[] = {
        {"a,,b", ",", 0, {"a", "b"}},
        {"a,,b", ",", 1, {"a", "", "b"}},
        {"a,b,", ",", 0, {"a", "b"}},
        {"a,b,", ",", 1, {"a", "b", ""}},
        {",a", ",", 1, {"", "a"}},
        {"abc", ",", 0, {"abc"}},
        {"a::b::c", "::", 0, {"a", "b", "c"}},
        {"", ",", 1, {""}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " empty " + std::to_string(r.empty));
        char **tab = split(r.text, r.delim, r.empty);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(pieces(tab), r.want);
        EXPECT_EQ(split_count(tab), static_cast<int>(r.want.size()));
        // Only a split that kept its empty pieces can be undone. Without them "a,,b" becomes {"a",
        // "b"} and would join to "a,b".
        if (r.empty) {
            char *back = join(tab, r.delim);
            EXPECT_STREQ(back, r.text);
            free(back);
        }
        // The free resets tab to NULL, which is what turns the second call into a plain refusal
        // instead of a double free.
        EXPECT_TRUE(free_split_result(&tab));
        EXPECT_EQ(tab, nullptr);
        EXPECT_FALSE(free_split_result(&tab));
    }
    char **none = split("", ",", 0);
    ASSERT_NE(none, nullptr);
    // No pieces at all still gives a table that must be freed, and its count is -1, not 0. Code
    // that loops up to the count or tests it against 0 has to allow for that.
    EXPECT_EQ(split_count(none), -1);
    char *joined = join(none, ",");
    EXPECT_STREQ(joined, "");
    free(joined);
    free_split_result(&none);

    // join only needs a table ended by NULL, so one built by hand works. Its pieces are literals,
    // so it must not go to free_split_result.
    char *plain[] = {const_cast<char *>("a"), const_cast<char *>("b"), NULL};
    // A NULL delimiter joins the pieces with nothing between them.
    joined = join(plain, NULL);
    EXPECT_STREQ(joined, "ab");
    free(joined);

    LogCapture cap;
    // An empty delimiter matches at every position without advancing, so it is refused with NULL
    // instead of being searched for.
    EXPECT_EQ(split("abc", "", 1), nullptr);
    EXPECT_TRUE(cap.contains("an empty delimiter"));
}

TEST(StrUtilMatch, Wildmat) {
    // The text comes first, then the pattern. '*' also crosses '/', a ']' right after the '[' is
    // an ordinary member, and a '-' at either edge of a set is not a range.
    struct Row {
        const char *text;
        const char *pattern;
        // Not a plain boolean: WILDMAT_ABORT means the text ran out before the pattern, FALSE an
        // ordinary mismatch. A '*' can then stop trying later positions, which keeps the last row
        // from taking exponential time. Callers should compare with TRUE, not test for nonzero.
        int want;
    } rows[] = {
        {"", "*", TRUE},
        {"a/b", "*", TRUE},
        {"abc", "a?c", TRUE},
        {"abc", "a[a-c]c", TRUE},
        {"a]c", "a[]]c", TRUE},
        {"a-c", "a[a-]c", TRUE},
        {"a-c", "a[-a]c", TRUE},
        {"a*c", "a\\*c", TRUE},
        {"abc", "a\\*c", FALSE},
        {"abc", "a[^b]c", FALSE},
        {"adc", "a[^b]c", TRUE},
        {"ab", "abc", WILDMAT_ABORT},
        {"abc", "ab", FALSE},
        {"dir/sub/file.txt", "*.txt", TRUE},
        {"dir/sub/file.txt", "*/file.*", TRUE},
        {"abc", "a[bc", FALSE},  // unclosed set
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", WILDMAT_ABORT},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " ~ " + r.pattern);
        EXPECT_EQ(wildmat(r.text, r.pattern), r.want);
    }
    // Plain wildmat compares exact case, so 'A' against 'a' fails at once; wildmatcase ignores
    // case in literals and in set ranges alike.
    EXPECT_EQ(wildmat("ABC", "a[a-c]c"), FALSE);
    EXPECT_EQ(wildmatcase("ABC", "a[a-c]c"), TRUE);
    EXPECT_EQ(wildmatcase("aBc", "A[A-C]C"), TRUE);
    EXPECT_EQ(wildmatcase("Photo.JPG", "*.jpg"), TRUE);
}

TEST(StrUtilMatch, NaturalOrderAndReplace) {
    // Digit runs compare as numbers, so 2 comes before 10. With equal values, as in 7 and 007, the
    // one with fewer leading zeros comes first, and NULL sorts before any text.
    struct Row {
        const char *a, *b;
        int sign;
    } rows[] = {
        {"file2", "file10", -1},
        {"file7", "file007", -1},
        {"file007", "file7", 1},
        {"A", "a", -1},
        {"a", "A", 1},
        {"File2", "file10", -1},  // case only decides when all else is equal
        {"x9", "xa", -1},         // digits before letters
        {"abc", "abcd", -1},
        {"same", "same", 0},
        {nullptr, "a", -1},
        {"a", nullptr, 1},
        {nullptr, nullptr, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.a ? r.a : "NULL") + " vs " + (r.b ? r.b : "NULL"));
        int c = str_natcasecmp(r.a, r.b);
        // Only the sign is promised, so it is reduced to -1, 0 or 1 before comparing: 5 gives 1 -
        // 0 = 1, and -5 gives 0 - 1 = -1.
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }

    // Matches are taken left to right without overlap: "aaaa" holds "aa" at 0 and 2, hence "bb".
    // An empty search text changes nothing.
    struct Rep {
        const char *text, *sub, *rep, *want;
    } reps[] = {
        {"aaaa", "aa", "b", "bb"},
        {"hello world", "o", "0", "hell0 w0rld"},
        {"abc", "", "x", "abc"},
        {"abc", "b", "", "ac"},
        {"abc", "b", "xyz", "axyzc"},
    };
    for (const Rep &r : reps) {
        char *out = str_replace(r.text, r.sub, r.rep);
        EXPECT_STREQ(out, r.want);
        // The result is a separate heap string even when nothing was replaced, so it is always the
        // caller's to free.
        free(out);
    }
    EXPECT_EQ(str_replace(nullptr, "a", "b"), nullptr);

    // A writable array, since the text is edited in place. Each character of the set is swapped
    // for one other, so the length stays the same.
    char s[] = "a/b\\c:d";
    EXPECT_TRUE(str_sanitize(s, "/\\:", '_'));
    EXPECT_STREQ(s, "a_b_c_d");
}

TEST(StrUtilEncodings, UrlUtf8AndTemplates) {
    // Letters, digits and "~-._" stay as they are; the rest becomes %XX. The slash is encoded too,
    // so this suits a single component, not a whole URL.
    EXPECT_EQ(take_nstr(n_str_url_encode(" ~-._aZ9/")), "%20~-._aZ9%2F");
    // Encoding goes byte by byte, so one accented letter of two UTF-8 bytes gives two escapes.
    EXPECT_EQ(take_nstr(n_str_url_encode("\xc3\xa9")), "%C3%A9");
    EXPECT_EQ(take_nstr(n_str_url_encode("")), "");
    EXPECT_EQ(n_str_url_encode(nullptr), nullptr);

    struct Row {
        // A std::string rather than a char pointer, because the last row has a NUL inside and its
        // length must reach the check.
        std::string bytes;
        int valid;
    } rows[] = {
        {"plain ascii", 1},
        {"\xC0\xAF", 0},                  // overlong slash
        {"\xE0\x9F\xBF", 0},              // overlong 3-byte
        {"\xF0\x8F\xBF\xBF", 0},          // overlong 4-byte
        {"\xED\xA0\x80", 0},              // surrogate
        {"\xF4\x90\x80\x80", 0},          // above U+10FFFF
        {"\xF5", 0},                      // never a lead byte
        {"\xE2\x82", 0},                  // cut
        {"\xE2\x82\xAC", 1},              // euro sign
        {"\xF4\x8F\xBF\xBF", 1},          // U+10FFFF
        {"\xC3\xA9t\xC3\xA9", 1},
        {"\xC3\x28", 0},                  // bad continuation
        {std::string("a\0b", 3), 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.bytes));
        EXPECT_EQ(n_str_utf8_valid(r.bytes.data(), r.bytes.size()), r.valid);
    }
    EXPECT_EQ(n_str_utf8_valid(nullptr, 0), 1);
    EXPECT_EQ(n_str_utf8_valid(nullptr, 1), 0);

    HASH_TABLE *vars = new_ht(7);
    ht_put_string(vars, "name", "Bob");
    ht_put_string(vars, "empty", "");
    // This name is in the table, yet its placeholder is expected back unchanged below: a name of
    // 256 characters is too long to be looked up. "never" in the output would mean the limit is
    // gone.
    std::string long_name(256, 'n');
    ht_put_string(vars, long_name.c_str(), "never");
    // Unknown names and an unclosed "{{" are copied through as written, so a missing variable
    // stays visible in the output.
    EXPECT_EQ(take_nstr(n_str_template_expand("Hi {{name}} {{x}} {{", vars)), "Hi Bob {{x}} {{");
    // A variable set to "" is replaced by nothing, unlike an unknown one. The first "}}" closes
    // the placeholder, so the third brace is plain text.
    EXPECT_EQ(take_nstr(n_str_template_expand("[{{empty}}]{{name}}}", vars)), "[]Bob}");
    std::string with_long = "{{" + long_name + "}}";
    EXPECT_EQ(take_nstr(n_str_template_expand(with_long.c_str(), vars)), with_long);
    // Without a table each placeholder counts as unknown and the text comes back unchanged; only a
    // NULL template gives NULL.
    EXPECT_EQ(take_nstr(n_str_template_expand("{{name}}", nullptr)), "{{name}}");
    EXPECT_EQ(n_str_template_expand(nullptr, vars), nullptr);
    destroy_ht(&vars);
}

TEST(StrUtilScan, FilesLinksAndLoops) {
    TempWorkdir wd;
    TempWorkdir::write("tree/a.txt", "a");
    TempWorkdir::write("tree/B.TXT", "b");
    TempWorkdir::write("tree/skip.bin", "c");
    TempWorkdir::write("tree/sub/c.txt", "d");
    // Two links back up: without the loop check the walk re-lists the tree
    // until the paths pass the system limit, exponentially.
    ASSERT_EQ(symlink("..", "tree/sub/up"), 0);
    // Link targets resolve from tree/sub. This one reaches the directory above tree, which is not
    // itself being scanned, so the loop closes one step later, at tree/sub/top/tree.
    ASSERT_EQ(symlink("../..", "tree/sub/top"), 0);
    ASSERT_EQ(symlink("a.txt", "tree/link.txt"), 0);

    LogCapture cap;
    LIST *files = new_generic_list(0);
    // The arguments after the list are recursion and item type. The pattern ignores case, which is
    // why B.TXT is expected, and a link to a file is listed like a file.
    ASSERT_TRUE(scan_dir_ex("tree", "*.txt", files, 1, 0));
    std::vector<std::string> got = list_texts(files, false);
    // A directory is read in no fixed order, so the results are sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"tree/B.TXT", "tree/a.txt", "tree/link.txt", "tree/sub/c.txt"}));
    EXPECT_TRUE(cap.contains("tree/sub/up leads back into a directory being scanned, not entered"));
    list_destroy(&files);

    LIST *flat = new_generic_list(0);
    ASSERT_TRUE(scan_dir_ex("tree", "*", flat, 0, 1));  // mode 1: N_STRs, no recursion
    got = list_texts(flat, true);
    std::sort(got.begin(), got.end());
    // The directory sub is missing although "*" matches it: directories are walked or skipped, but
    // not listed.
    EXPECT_EQ(got, (std::vector<std::string>{"tree/B.TXT", "tree/a.txt", "tree/link.txt", "tree/skip.bin"}));
    list_destroy(&flat);

    LIST *all = new_generic_list(0);
    EXPECT_TRUE(scan_dir("tree", all, 1));
    // Four entries directly in tree plus sub/c.txt. A followed loop would push the count up.
    EXPECT_EQ(all->nb_items, 5u);
    cap.clear();
    EXPECT_FALSE(scan_dir("missing", all, 1));
    EXPECT_TRUE(cap.has("cannot open directory: missing"));
    EXPECT_FALSE(scan_dir("tree", nullptr, 1));
    list_destroy(&all);
}

TEST(StrUtilScan, ATreeDeeperThanTheDescriptorLimitIsListedWhole) {
    TempWorkdir wd;
    // Deeper than the limit of 256 descriptors set below, so a walk that kept one directory open
    // per level would fail before reaching the bottom.
    const int depth = 300;
    std::string dir = "deep";
    std::vector<std::string> want;
    for (int i = 0; i < depth; i++) {
        dir += "/d";
        want.push_back(dir + "/f" + std::to_string(i));
        TempWorkdir::write(want.back(), "x");
    }
    std::sort(want.begin(), want.end());

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise it back
    // without privileges.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    LogCapture cap;
    LIST *files = new_generic_list(0);
    // The result is stored and checked later, so that the old limit is back before any check runs.
    // It belongs to the whole process, and the tests that follow would inherit a low one.
    const int ok = scan_dir_ex("deep", "*", files, 1, 0);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(ok) << cap.text();
    std::vector<std::string> got = list_texts(files, false);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), want.size());
    // The equality is tested as a plain boolean, so a mismatch does not print paths that run to
    // hundreds of characters; the size check above gives the first hint.
    EXPECT_TRUE(got == want);
    list_destroy(&files);
}

TEST(StrUtilTrim, TrimAndLines) {
    char s[] = "  a b \t\n";
    // The result points into s, past the leading blanks, and the end is cut by writing into the
    // array. It must not be freed, and a literal could not be passed.
    EXPECT_STREQ(trim_nocopy(s), "a b");
    char e[] = "";
    EXPECT_EQ(trim_nocopy(e), e);
    // trim leaves its argument alone, so a literal is fine, and returns a heap copy that the
    // caller frees.
    char *t = trim("\t x y  ");
    EXPECT_STREQ(t, "x y");
    free(t);

    FILE *f = tmpfile();
    fputs("first\nsecond", f);
    rewind(f);
    char buf[16];
    // As with fgets, the newline is kept when there is one. The last line has none and still
    // counts as a line; only the read after it gives NULL.
    EXPECT_STREQ(nfgets(buf, sizeof buf, f), "first\n");
    EXPECT_STREQ(nfgets(buf, sizeof buf, f), "second");
    EXPECT_EQ(nfgets(buf, sizeof buf, f), nullptr);
    LogCapture cap;
    // The size is refused by itself, whatever the state of the stream, and the log line tells this
    // NULL from the end-of-file one above.
    EXPECT_EQ(nfgets(buf, static_cast<NSTRBYTE>(INT_MAX), f), nullptr);
    EXPECT_TRUE(cap.contains("size of 2147483647 too big, >INT_MAX for buffer"));
    fclose(f);
}
