/* The filter-query language: precedence on records where the readings
 * differ, every operator on its edge values, each compile error's exact
 * text, and hostile expressions (deep nesting, runaway patterns). */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_query.h"

namespace {

using Record = std::map<std::string, std::string>;

/* Fields absent from the record read as NULL, which counts as "". */
const char *get(const char *field, void *user) {
    const Record *r = static_cast<const Record *>(user);
    auto it = r->find(field);
    return it == r->end() ? nullptr : it->second.c_str();
}

/* -1 when the expression does not compile, else the evaluation. */
int eval(const char *expr, const Record &rec) {
    char err[N_QUERY_ERR_SIZE];
    N_QUERY *q = n_query_compile(expr, err, sizeof(err));
    if (!q) return -1;
    int r = n_query_eval(q, get, const_cast<Record *>(&rec));
    n_query_free(&q);
    return r;
}

std::string compile_error(const char *expr, const char *const *fields = nullptr, size_t nfields = 0) {
    char err[N_QUERY_ERR_SIZE] = "unset";
    N_QUERY *q = n_query_compile_ex(expr, fields, nfields, err, sizeof(err));
    if (q) {
        n_query_free(&q);
        return "<compiled>";
    }
    return err;
}

}  // namespace

TEST(FilterQuery, AndBindsTighterThanOr) {
    /* on a=n, b=y, c=z the two groupings differ: (a and b) or c is true,
     * a and (b or c) is false */
    const char *expr = "a = x and b = y or c = z";
    EXPECT_EQ(eval(expr, {{"a", "n"}, {"b", "y"}, {"c", "z"}}), 1);
    EXPECT_EQ(eval("a = x and (b = y or c = z)", {{"a", "n"}, {"b", "y"}, {"c", "z"}}), 0);
    EXPECT_EQ(eval(expr, {{"a", "x"}, {"b", "y"}, {"c", "n"}}), 1);
    EXPECT_EQ(eval(expr, {{"a", "x"}, {"b", "n"}, {"c", "n"}}), 0);
    /* long chains of both, mixed */
    EXPECT_EQ(eval("a = 1 or a = 2 or a = 3 and b = 4", {{"a", "3"}, {"b", "5"}}), 0);
    EXPECT_EQ(eval("a = 1 or a = 2 or a = 3 and b = 4", {{"a", "2"}, {"b", "5"}}), 1);
    EXPECT_EQ(eval("level = error and not (msg ~ timeout or code >= 500)",
                   {{"level", "ERROR"}, {"msg", "disk full"}, {"code", "404"}}),
              1);
    EXPECT_EQ(eval("level = error and not (msg ~ timeout or code >= 500)",
                   {{"level", "error"}, {"msg", "disk full"}, {"code", "503"}}),
              0);
}

TEST(FilterQuery, OperatorsOnTheirEdges) {
    const struct {
        const char *expr;
        Record rec;
        int want;
    } cases[] = {
        {"not not a = 1", {{"a", "1"}}, 1},
        {"not not a = 1", {{"a", "2"}}, 0},
        {"NOT a = 1", {{"a", "2"}}, 1},
        {"name = \"John Smith\"", {{"name", "john smith"}}, 1},
        {"name = \"John Smith\"", {{"name", "John"}}, 0},
        {"name = and", {{"name", "AND"}}, 1},
        {"name = or", {{"name", "or"}}, 1},
        {"name = not", {{"name", "x"}}, 0},
        {"size > 10", {{"size", "12"}}, 1},
        {"size > 10", {{"size", "12abc"}}, 1},
        {"size > 10", {{"size", "1e2"}}, 1},
        {"size > 10", {{"size", "9"}}, 0},
        {"size > 10", {{"size", "abc"}}, 0},
        {"size > 10", {}, 0},
        {"size > x", {{"size", "12"}}, 0},
        {"size >= 10", {{"size", "10"}}, 1},
        {"size <= 10", {{"size", "10.0"}}, 1},
        {"size < 10", {{"size", "-3.5"}}, 1},
        {"size<10", {{"size", "10"}}, 0},
        {"msg ~ ERR", {{"msg", "an error occurred"}}, 1},
        {"msg ~ \"\"", {}, 1},
        {"msg !~ \"\"", {{"msg", "anything"}}, 0},
        {"msg !~ \"\"", {}, 0},
        {"msg !~ boom", {{"msg", "bo"}}, 1},
        {"msg != x", {{"msg", "X"}}, 0},
        {"f = \"\"", {}, 1},
        {"f = \"\"", {{"f", ""}}, 1},
        {"msg =~ \"^an? [a-z]+ (occurred|happened)$\"", {{"msg", "an error occurred"}}, 1},
        {"msg =~ ^x", {{"msg", "an x"}}, 0},
        {"msg = \"unterminated value", {{"msg", "unterminated value"}}, 1},
        {"\ta\r\n=\n1 ", {{"a", "1"}}, 1},
        {"", {}, 1},
        {"   ", {}, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.expr, c.rec), c.want) << c.expr;
    /* no getter: every field reads as "" */
    N_QUERY *q = n_query_compile("f = \"\"", nullptr, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(n_query_eval(q, nullptr, nullptr), 1);
    n_query_free(&q);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(n_query_eval(nullptr, get, nullptr), 1);
    n_query_free(&q);
    n_query_free(nullptr);
}

TEST(FilterQuery, CompileErrorsExactly) {
    const struct {
        const char *expr;
        const char *error;
    } cases[] = {
        {"a = 1 )", "unexpected trailing input"},
        {"a = 1 b = 2", "unexpected trailing input"},
        {"(a = 1", "expected ')'"},
        {"((a = 1) or b = 2", "expected ')'"},
        {"= 1", "expected a field name"},
        {"()", "expected a field name"},
        {"not", "expected a field name"},
        {"a = 1 and", "expected a field name"},
        {"! = 1", "expected a field name"},
        {"a 1", "expected an operator after field 'a'"},
        {"a ! 1", "expected an operator after field 'a'"},
        {"a", "expected an operator after field 'a'"},
        {"a =", "expected a value"},
        {"a = (", "expected a value"},
        {"a = !", "expected a value"},
        {"msg =~ \"(\"", "invalid regex '('"},
    };
    for (const auto &c : cases) EXPECT_EQ(compile_error(c.expr), c.error) << c.expr;
    const char *fields[] = {"level", "msg"};
    EXPECT_EQ(compile_error("LEVEL = x", fields, 2), "<compiled>");
    EXPECT_EQ(compile_error("level = x and Msg ~ y", fields, 2), "<compiled>");
    EXPECT_EQ(compile_error("lvl = x", fields, 2), "unknown field 'lvl'");
    EXPECT_EQ(compile_error("level = x or not (lvl = y)", fields, 2), "unknown field 'lvl'");
    /* no list, or an empty one, allows every field */
    EXPECT_EQ(compile_error("lvl = x", fields, 0), "<compiled>");
    /* errbuf is optional, and cut to errlen */
    EXPECT_EQ(n_query_compile("a =", nullptr, 0), nullptr);
    char small[9];
    EXPECT_EQ(n_query_compile("a =", small, sizeof(small)), nullptr);
    EXPECT_STREQ(small, "expected");
}

TEST(FilterQuery, DeepNestingFailsWithoutExhaustingTheStack) {
    std::string parens(100000, '('), nots;
    for (int i = 0; i < 100000; i++) nots += "not ";
    EXPECT_EQ(compile_error((parens + "a = 1").c_str()), "parse error");
    EXPECT_EQ(compile_error((nots + "a = 1").c_str()), "parse error");
    /* exactly at the cap it compiles, one more level is refused */
    std::string at_cap = std::string(N_QUERY_MAX_DEPTH, '(') + "a = 1" + std::string(N_QUERY_MAX_DEPTH, ')');
    EXPECT_EQ(eval(at_cap.c_str(), {{"a", "1"}}), 1);
    std::string over = "(" + at_cap + ")";
    EXPECT_EQ(compile_error(over.c_str()), "parse error");
    std::string nots_at_cap;
    for (int i = 0; i < N_QUERY_MAX_DEPTH; i++) nots_at_cap += "not ";
    EXPECT_EQ(eval((nots_at_cap + "a = 1").c_str(), {{"a", "1"}}), 1); /* an even count */
    /* long flat chains nest nothing: they evaluate and free in loops */
    std::string chain = "a = 0";
    for (int i = 1; i < 100000; i++) chain += " or a = " + std::to_string(i);
    EXPECT_EQ(eval(chain.c_str(), {{"a", "99999"}}), 1);
    EXPECT_EQ(eval(chain.c_str(), {{"a", "x"}}), 0);
    std::string ands = "a = 1";
    for (int i = 1; i < 100000; i++) ands += " and a = 1";
    EXPECT_EQ(eval(ands.c_str(), {{"a", "1"}}), 1);
}

TEST(FilterQuery, RunawayPatternStopsAtItsLimit) {
    LogCapture log;
    Record rec = {{"msg", std::string(30, 'a') + "b"}};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(eval("msg =~ \"(a+)+$\"", rec), 0);
    auto took = std::chrono::steady_clock::now() - start;
    /* unbounded, 2^30 backtracking steps take minutes; the limit ends it in
     * milliseconds. The bound is far above either for a busy machine. */
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(log.contains("hit its match limit")) << log.text();
    /* an ordinary pattern on the same text still matches */
    EXPECT_EQ(eval("msg =~ \"a+b$\"", rec), 1);
}

TEST(FilterQuery, OneCompiledQueryEvaluatedFromSeveralThreads) {
    /* the pattern's match context is made on first use: threads race for it */
    N_QUERY *q = n_query_compile("msg =~ \"^err(or)?\" and not code < 500 or level = fatal", nullptr, 0);
    ASSERT_NE(q, nullptr);
    const Record match = {{"msg", "error: disk"}, {"code", "503"}}, miss = {{"msg", "error"}, {"code", "404"}};
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; i++) {
                if (n_query_eval(q, get, const_cast<Record *>(&match)) != 1) wrong[t]++;
                if (n_query_eval(q, get, const_cast<Record *>(&miss)) != 0) wrong[t]++;
            }
        });
    for (std::thread &th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
    n_query_free(&q);
}
