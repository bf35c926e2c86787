/* Line diff: scripts and unified hunks as exact strings, the edit bound's
 * plain fallback, and unified text that GNU patch applies back. */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "temp_workdir.h"
#include "tool_run.h"
#include "vaskoro/n_diff.h"

namespace {

// Copies the rendered text out by its written length before both the text and the diff are freed.
// A refused diff or rendering becomes "<NULL>", so it cannot pass for the empty string that two
// equal texts give.
std::string unified(const char *a, const char *b, size_t context, size_t max_edits = 0) {
    N_DIFF_RESULT *r = n_diff_lines(a, b, max_edits);
    if (!r) return "<NULL>";
    N_STR *u = n_diff_to_unified(r, context);
    std::string s = u ? std::string(u->data, u->written) : "<NULL>";
    free_nstr(&u);
    n_diff_result_free(&r);
    return s;
}

/* "op:line_a:line_b:text" per script line, SIZE_MAX shown as "-". */
std::vector<std::string> script(const N_DIFF_RESULT *r) {
    std::vector<std::string> out;
    auto idx = [](size_t v) { return v == SIZE_MAX ? std::string("-") : std::to_string(v); };
    list_foreach(node, r->lines) {
        const N_DIFF_LINE *l = static_cast<const N_DIFF_LINE *>(node->ptr);
        // The op prints as its number: 0 for a common line, 1 for one found in A alone, 2 for one
        // found in B alone. A deleted line therefore reads "1:2:-:b", with no place in B.
        out.push_back(std::to_string(l->op) + ":" + idx(l->line_a) + ":" + idx(l->line_b) + ":" + l->text);
    }
    return out;
}

/* Lines named by number, each "L<n>\n", with the listed ones replaced. */
std::string numbered(size_t count, const std::vector<size_t> &changed = {}) {
    std::string s;
    size_t next = 0;
    for (size_t i = 0; i < count; i++) {
        if (next < changed.size() && changed[next] == i) {
            s += "X" + std::to_string(i) + "\n";
            next++;
        } else {
            s += "L" + std::to_string(i) + "\n";
        }
    }
    return s;
}

struct UnifiedCase {
    const char *name;
    const char *a;
    const char *b;
    // SIZE_MAX asks for the whole script with its line marks and without any @@ header.
    size_t context;
    const char *out;
};

TEST(NDiff, UnifiedGolden) {
    const UnifiedCase cases[] = {
        {"one change, context 1", "a\nb\nc\n", "a\nx\nc\n", 1, "@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n"},
        {"empty A", "", "p\nq\n", 3, "@@ -0,0 +1,2 @@\n+p\n+q\n"},
        {"empty B", "p\nq", NULL, 3, "@@ -1,2 +0,0 @@\n-p\n-q\n"},
        {"final newline does not count", "a\nb", "a\nb\n", 3, ""},
        {"identical", "a\r\nb\n", "a\r\nb\n", 3, ""},
        {"carriage return is part of the line", "a\r\n", "a\n", 0, "@@ -1,1 +1,1 @@\n-a\r\n+a\n"},
        {"context 0 counts stay printed", "a\nb\nc\n", "a\nc\n", 0, "@@ -2,1 +1,0 @@\n-b\n"},
        {"insertion only, context 0", "a\nc\n", "a\nb\nc\n", 0, "@@ -1,0 +2,1 @@\n+b\n"},
        {"whole script marked", "a\nb\nc\n", "a\nx\nc\n", SIZE_MAX, " a\n-b\n+x\n c\n"},
        {"whole script of equal texts", "a\n", "a\n", SIZE_MAX, " a\n"},
        {"whole script of empty texts", "", "", SIZE_MAX, ""},
    };
    for (const UnifiedCase &c : cases) EXPECT_EQ(unified(c.a, c.b, c.context), c.out) << c.name;
}

TEST(NDiff, HunksMergeAcrossAtMostTwiceTheContext) {
    /* Changes at lines 2 and 8 leave 5 common lines between them; at 2 and 7, 4. */
    const std::string a = numbered(12);
    // Five common lines are more than twice the context of 2, so each hunk takes two of them and
    // L5 appears in neither.
    const std::string apart5 = unified(a.c_str(), numbered(12, {2, 8}).c_str(), 2);
    EXPECT_EQ(apart5,
              "@@ -1,5 +1,5 @@\n L0\n L1\n-L2\n+X2\n L3\n L4\n"
              "@@ -7,5 +7,5 @@\n L6\n L7\n-L8\n+X8\n L9\n L10\n");
    // Four common lines are exactly twice the context. They all belong to one hunk, which runs
    // from L0 to L9 and so counts 10 lines on each side.
    const std::string apart4 = unified(a.c_str(), numbered(12, {2, 7}).c_str(), 2);
    EXPECT_EQ(apart4, "@@ -1,10 +1,10 @@\n L0\n L1\n-L2\n+X2\n L3\n L4\n L5\n L6\n-L7\n+X7\n L8\n L9\n");
}

TEST(NDiff, ScriptCarriesWholeTextLineNumbers) {
    N_DIFF_RESULT *r = n_diff_lines("k\na\nb\nc\nz\n", "k\na\nx\ny\nc\nz\n", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(script(r), (std::vector<std::string>{"0:0:0:k", "0:1:1:a", "1:2:-:b", "2:-:2:x", "2:-:3:y",
                                                   "0:3:4:c", "0:4:5:z"}));
    // Common and deleted lines add up to the 5 lines of A, common and inserted ones to the 6 lines
    // of B.
    EXPECT_EQ(r->nb_common, 4u);
    EXPECT_EQ(r->nb_deleted, 1u);
    EXPECT_EQ(r->nb_inserted, 2u);
    EXPECT_EQ(r->truncated, 0);
    n_diff_result_free(&r);
    // Freeing clears the caller's pointer, which makes the second call below a call on a null
    // result. Both that and a null address must do nothing.
    EXPECT_EQ(r, nullptr);
    n_diff_result_free(&r);
    n_diff_result_free(nullptr);
}

TEST(NDiff, EditBoundFallsBackToDeletionsThenInsertions) {
    std::vector<size_t> odd;
    // This replaces 1500 lines, so the shortest script has 1500 deletions and 1500 insertions,
    // 3000 edits in all. That is over the bound a max_edits of 0 stands for.
    for (size_t i = 1; i <= 2999; i += 2) odd.push_back(i);
    const std::string a = numbered(3002), b = numbered(3002, odd);
    N_DIFF_RESULT *r = n_diff_lines(a.c_str(), b.c_str(), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->truncated, 1);
    // The fallback keeps just the common start L0 and the common end L3000 and L3001. The 2999
    // lines between are deleted and inserted whole, including the 1499 even ones that did not
    // change.
    EXPECT_EQ(r->nb_common, 3u);
    EXPECT_EQ(r->nb_deleted, 2999u);
    EXPECT_EQ(r->nb_inserted, 2999u);
    std::vector<std::string> s = script(r);
    // Entry 0 is the common start, entries 1 to 2999 are the deletions, 3000 to 5998 the
    // insertions, and 5999 and 6000 the common end. The size is asserted first because the indexes
    // below rely on it.
    ASSERT_EQ(s.size(), 3u + 2999u + 2999u);
    EXPECT_EQ(s[0], "0:0:0:L0");
    EXPECT_EQ(s[1], "1:1:-:L1");
    EXPECT_EQ(s[2999], "1:2999:-:L2999");
    EXPECT_EQ(s[3000], "2:-:1:X1");
    EXPECT_EQ(s[5998], "2:-:2999:X2999");
    EXPECT_EQ(s[5999], "0:3000:3000:L3000");
    EXPECT_EQ(s[6000], "0:3001:3001:L3001");
    n_diff_result_free(&r);

    /* The cap of 4000 edits finds the shortest script for the same texts. */
    r = n_diff_lines(a.c_str(), b.c_str(), 1000000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->truncated, 0);
    EXPECT_EQ(r->nb_common, 3002u - 1500u);
    EXPECT_EQ(r->nb_deleted, 1500u);
    n_diff_result_free(&r);
}

TEST(NDiff, NullResultIsRefused) {
    EXPECT_EQ(n_diff_to_unified(nullptr, 3), nullptr);
    // A zeroed result has no list of lines, which is refused just like a null result.
    N_DIFF_RESULT empty = {};
    EXPECT_EQ(n_diff_to_unified(&empty, 3), nullptr);
}

/* GNU patch takes our hunks (with the file headers it needs in front) and
 * turns A into B, for scattered changes, insertions and deletions. */
TEST(NDiff, GnuPatchAppliesTheHunks) {
    TempWorkdir wd;
    std::string a, b;
    for (int i = 0; i < 400; i++) {
        a += "line " + std::to_string(i) + "\n";
        // Deletion comes first, so a line picked here gets neither an insertion before it nor a
        // change, even where the other patterns match it too.
        if (i % 37 == 5) continue;                      /* deleted */
        if (i % 53 == 7) b += "inserted before " + std::to_string(i) + "\n";
        b += (i % 41 == 3 ? "changed " : "line ") + std::to_string(i) + "\n";
    }
    for (size_t context : {0u, 1u, 3u}) {
        // Patch edits a.txt in place, so each context has to start from a freshly written A.
        TempWorkdir::write("a.txt", a);
        std::string hunks = unified(a.c_str(), b.c_str(), context);
        TempWorkdir::write("d.patch", "--- a.txt\n+++ a.txt\n" + hunks);
        ToolResult r = run_tool({"patch", "-s", "a.txt", "d.patch"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(TempWorkdir::read("a.txt"), b) << "context " << context;
    }
}

/* GNU diff -u finds the same edit counts as our search on the same texts. */
TEST(NDiff, SameCountsAsGnuDiff) {
    TempWorkdir wd;
    std::string a = numbered(500, {}), b = numbered(500, {3, 4, 100, 250, 251, 252, 499});
    b.insert(0, "new first\n");
    TempWorkdir::write("a", a);
    TempWorkdir::write("b", b);
    ToolResult r = run_tool({"diff", "-u", "a", "b"});
    // GNU diff exits with 1 when the texts differ, 0 when they are equal and 2 on trouble.
    ASSERT_EQ(r.status, 1) << r.err;
    size_t minus = 0, plus = 0;
    // Counting starts at the first hunk, because the "---" and "+++" file headers would otherwise
    // be counted as a deletion and an insertion.
    std::istringstream lines(r.out.substr(r.out.find("@@")));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '-') minus++;
        if (!line.empty() && line[0] == '+') plus++;
    }
    N_DIFF_RESULT *res = n_diff_lines(a.c_str(), b.c_str(), 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->nb_deleted, minus);
    EXPECT_EQ(res->nb_inserted, plus);
    n_diff_result_free(&res);
}

}  // namespace
