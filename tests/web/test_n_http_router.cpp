/* The router: specificity between placeholder types, 404/405/400 outcomes,
 * percent-decoded values, every compile refusal with its exact reason, and
 * the ambiguity check. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_http_router.h"

namespace {

// Exercises route compiling, matching and ambiguity checks through a fixture that owns one router,
// the route array behind it and the result of the last match. A test first adds routes with add()
// or n_router_add(), then calls match(), then reads the outcome through matched(), param() or the
// allowed mask. Those readers look at shared state that the next match may overwrite, so they have
// to run before it. Handlers are never called here, which is why one that does nothing serves each
// route.
int nop_handler(void *, N_ROUTE_MATCH *) { return 0; }

// Bits that can be joined into one mask for a route; match() takes the separate N_HTTP_REQ_*
// values instead.
const unsigned GET = N_HTTP_METHOD_BIT_GET, POST = N_HTTP_METHOD_BIT_POST, HEAD = N_HTTP_METHOD_BIT_HEAD;

/* A router over routes that live as long as the fixture. */
class HttpRouter : public ::testing::Test {
  protected:
    void SetUp() override { router = n_router_new(); }
    // Runs before the fixture's members are destroyed, so the routes still exist while the router
    // that points into them is freed.
    void TearDown() override { n_router_free(&router); }
    /* Adds one route per pattern (all with `methods`); the batch result. */
    bool add(std::vector<const char *> patterns, unsigned methods = GET) {
        // Taken before the new entries go in, so that only they are handed over. Routes of a
        // refused batch stay in the vector: after two of them, the next batch starts at index 2.
        size_t base = routes.size();
        for (const char *p : patterns) routes.push_back({methods, p, nop_handler, NULL});
        return n_router_add(router, routes.data() + base, patterns.size());
    }
    // The path goes in with its length, so a byte count decides where it ends, not a NUL.
    N_ROUTER_RESULT match(const std::string &path, int method = N_HTTP_REQ_GET) {
        return n_router_match(router, method, path.data(), path.size(), &m, &allowed);
    }
    std::string param(const char *name) {
        size_t len = 0;
        const char *v = n_route_param(&m, name, &len);
        return v ? std::string(v, len) : "<none>";
    }
    const char *matched() const { return m.route ? m.route->pattern : "<none>"; }

    N_ROUTER *router = nullptr;
    std::vector<N_ROUTE> routes = std::vector<N_ROUTE>();
    N_ROUTE_MATCH m{};
    // Starts at a value no test expects, so a match that left it untouched would fail the check
    // for 0.
    unsigned allowed = 99;
    // Growing past 64 entries would move the array and leave the router with dangling pointers, so
    // a test that adds more has to raise this number.
    HttpRouter() { routes.reserve(64); } /* the router keeps pointers into it */
};

}  // namespace

TEST_F(HttpRouter, TheMostSpecificRouteWins) {
    ASSERT_TRUE(add({"/users/{id:d3}", "/users/{name:slug}", "/files/{p:rest}", "/a/{s}", "/a/", "/"}));
    const struct {
        const char *path;
        N_ROUTER_RESULT result;
        const char *route;
        const char *name, *value;
    } cases[] = {
        {"/users/123", N_ROUTER_FOUND, "/users/{id:d3}", "id", "123"},
        {"/users/abc", N_ROUTER_FOUND, "/users/{name:slug}", "name", "abc"},
        {"/users/12", N_ROUTER_FOUND, "/users/{name:slug}", "name", "12"},
        {"/files/a/b/c/", N_ROUTER_FOUND, "/files/{p:rest}", "p", "a/b/c/"},
        {"/files/x", N_ROUTER_FOUND, "/files/{p:rest}", "p", "x"},
        {"/a/%C3%A9", N_ROUTER_FOUND, "/a/{s}", "s", "\xC3\xA9"},
        {"/a/x%2Fy", N_ROUTER_FOUND, "/a/{s}", "s", "x/y"},
        {"/a/b+c", N_ROUTER_FOUND, "/a/{s}", "s", "b+c"},
        {"/a/", N_ROUTER_FOUND, "/a/", NULL, NULL},
        {"/", N_ROUTER_FOUND, "/", NULL, NULL},
        {"/files", N_ROUTER_NOT_FOUND, NULL, NULL, NULL},
        {"/files/", N_ROUTER_NOT_FOUND, NULL, NULL, NULL},
        {"/a", N_ROUTER_NOT_FOUND, NULL, NULL, NULL},
        {"/users/UP", N_ROUTER_NOT_FOUND, NULL, NULL, NULL},
        {"/a/%zz", N_ROUTER_BAD_REQUEST, NULL, NULL, NULL},
        {"/a/%00", N_ROUTER_BAD_REQUEST, NULL, NULL, NULL},
        {"/a/%FF", N_ROUTER_BAD_REQUEST, NULL, NULL, NULL},
        {"/a/%C3", N_ROUTER_BAD_REQUEST, NULL, NULL, NULL},
        {"/a/%4", N_ROUTER_BAD_REQUEST, NULL, NULL, NULL},
        {"a/b", N_ROUTER_BAD_REQUEST, NULL, NULL, NULL},
    };
    for (const auto &c : cases) {
        // Cleared so that a route or parameter left by the row before cannot satisfy this one.
        m = N_ROUTE_MATCH{};
        EXPECT_EQ(match(c.path), c.result) << c.path;
        // The other outcomes have no expected route: their NULL columns must not reach the
        // comparisons below.
        if (c.result != N_ROUTER_FOUND) continue;
        EXPECT_STREQ(matched(), c.route) << c.path;
        if (c.name) {
            EXPECT_EQ(param(c.name), c.value) << c.path;
        }
    }
    // The leading '/' counts: 2048 bytes in all is an ordinary miss, and one more makes the
    // request bad.
    std::string path(2048, 'a');
    path[0] = '/';
    EXPECT_EQ(match(path), N_ROUTER_NOT_FOUND) << "2048 bytes are still a path";
    EXPECT_EQ(match(path + "a"), N_ROUTER_BAD_REQUEST);
    EXPECT_EQ(n_router_match(router, N_HTTP_REQ_GET, "", 0, &m, NULL), N_ROUTER_BAD_REQUEST);
    EXPECT_EQ(n_router_match(router, N_HTTP_REQ_GET, "/", 1, NULL, NULL), N_ROUTER_BAD_REQUEST);
    // Six bytes with the NUL at index 4. Only the explicit length shows it to the router; read as
    // a C string this would end at "/a/x".
    const char nul_path[] = {'/', 'a', '/', 'x', '\0', 'y'};
    EXPECT_EQ(n_router_match(router, N_HTTP_REQ_GET, nul_path, sizeof nul_path, &m, NULL), N_ROUTER_BAD_REQUEST);
}

TEST_F(HttpRouter, SegmentLimitsAndRestValues) {
    ASSERT_TRUE(add({"/r/{all:rest}", "/n/{a:int3}/{b:hex4}/{c}"}));
    // "/r" is the first segment, so 31 times "/x" makes 32.
    std::string deep = "/r";
    for (int i = 0; i < 31; i++) deep += "/x";
    EXPECT_EQ(match(deep), N_ROUTER_FOUND) << "32 segments";
    EXPECT_EQ(match(deep + "/x"), N_ROUTER_NOT_FOUND) << "33 segments";
    EXPECT_EQ(match("/n/7/beef/z"), N_ROUTER_FOUND);
    EXPECT_EQ(param("a"), "7");
    EXPECT_EQ(param("b"), "beef");
    EXPECT_EQ(param("c"), "z");
    EXPECT_EQ(param("d"), "<none>");
    EXPECT_EQ(m.nb_params, 3);
    // Each value is also terminated just past its length, so it can be read as a C string.
    for (int i = 0; i < m.nb_params; i++) EXPECT_EQ(m.values[i][m.lens[i]], '\0');
    // int3 takes at most three digits, and 1234 has four.
    EXPECT_EQ(match("/n/1234/beef/z"), N_ROUTER_NOT_FOUND);
    EXPECT_EQ(match("/n/1/BEEF/z"), N_ROUTER_NOT_FOUND) << "hex is lower case only";
    EXPECT_EQ(match("/n/1/beef/" + std::string(256, 'z')), N_ROUTER_NOT_FOUND) << "a seg holds 255 bytes";
    // A rest value is decoded but keeps its slashes, the doubled and the trailing one too,
    // although a pattern may not hold "//".
    EXPECT_EQ(match("/r/a%20b//c/"), N_ROUTER_FOUND);
    EXPECT_EQ(param("all"), "a b//c/");
}

TEST_F(HttpRouter, MethodsDecideBetweenFoundAndNotAllowed) {
    // Pushed by hand because add() gives one mask to the whole batch.
    routes.push_back({POST, "/form", nop_handler, NULL});
    routes.push_back({GET, "/page", nop_handler, NULL});
    routes.push_back({HEAD, "/probe", nop_handler, NULL});
    ASSERT_TRUE(n_router_add(router, routes.data(), routes.size()));
    EXPECT_EQ(match("/page", N_HTTP_REQ_HEAD), N_ROUTER_FOUND) << "a GET route answers HEAD";
    EXPECT_EQ(allowed, 0u);
    EXPECT_EQ(match("/page", N_HTTP_REQ_POST), N_ROUTER_METHOD_NOT_ALLOWED);
    // The mask lists HEAD as well, since the GET route would answer it.
    EXPECT_EQ(allowed, GET | HEAD);
    EXPECT_EQ(match("/form", N_HTTP_REQ_GET), N_ROUTER_METHOD_NOT_ALLOWED);
    EXPECT_EQ(allowed, POST);
    // It does not work the other way: a HEAD route leaves GET refused.
    EXPECT_EQ(match("/probe", N_HTTP_REQ_GET), N_ROUTER_METHOD_NOT_ALLOWED);
    EXPECT_EQ(allowed, HEAD);
    EXPECT_EQ(match("/nothing", N_HTTP_REQ_GET), N_ROUTER_NOT_FOUND);
    // The previous match left HEAD here; a path that no route knows sets the mask back to 0.
    EXPECT_EQ(allowed, 0u);

    const struct {
        unsigned bits;
        const char *text;
    } allow[] = {{POST, "POST"}, {GET, "GET, HEAD"}, {HEAD, "HEAD"}, {GET | POST, "GET, HEAD, POST"},
                 {HEAD | POST, "HEAD, POST"}, {0, ""}};
    char out[32];
    for (const auto &a : allow) {
        ASSERT_TRUE(n_router_allow_header(a.bits, out, sizeof out));
        EXPECT_STREQ(out, a.text) << a.bits;
    }
    EXPECT_TRUE(n_router_allow_header(GET, out, 10));
    EXPECT_FALSE(n_router_allow_header(GET, out, 9)) << "'GET, HEAD' and its NUL need 10 bytes";
    EXPECT_FALSE(n_router_allow_header(GET, NULL, 32));
}

TEST_F(HttpRouter, EveryRefusalNamesItsReason) {
    // 2049 bytes with the '/'.
    const std::string long_pattern = "/" + std::string(2048, 'a');
    std::string deep;
    // 33 segments in only 66 bytes, so the segment limit is what refuses it, not the length.
    for (int i = 0; i < 33; i++) deep += "/x";
    const struct {
        unsigned methods;
        bool handler;
        std::string pattern;
        // A std::string cannot hold a null pointer, so this flag asks for one.
        bool null_pattern;
        const char *reason;
    } cases[] = {
        {0, true, "/a", false, "no method or no handler"},
        {GET, false, "/a", false, "no method or no handler"},
        {8, true, "/a", false, "unknown method bit"},
        {GET, true, "a", false, "a pattern starts with '/'"},
        {GET, true, "", true, "a pattern starts with '/'"},
        {GET, true, long_pattern, false, "pattern too long"},
        {GET, true, "/bad//x", false, "empty segment ('//')"},
        {GET, true, deep, false, "too many segments"},
        {GET, true, "/{p:rest}/x", false, "{...:rest} must be the last segment"},
        {GET, true, "/{id", false, "a placeholder fills its whole segment"},
        {GET, true, "/{a}b}", false, "a placeholder fills its whole segment"},
        {GET, true, "/{}", false, "placeholder name empty or too long"},
        {GET, true, "/{" + std::string(32, 'n') + "}", false, "placeholder name empty or too long"},
        {GET, true, "/{Id}", false, "placeholder name is not [a-z0-9_]"},
        {GET, true, "/{a}/{b}/{c}/{d}/{e}/{f}/{g}/{h}/{i}", false, "too many placeholders"},
        {GET, true, "/{a}/{a}", false, "duplicate placeholder name"},
        {GET, true, "/{id:d19}", false, "unknown placeholder type"},
        {GET, true, "/{id:hex65}", false, "unknown placeholder type"},
        {GET, true, "/{id:d}", false, "unknown placeholder type"},
        {GET, true, "/{id:d0}", false, "unknown placeholder type"},
        {GET, true, "/{id:int100}", false, "unknown placeholder type"},
        {GET, true, "/{id:word}", false, "unknown placeholder type"},
        {GET, true, "/{id:}", false, "unknown placeholder type"},
        {GET, true, "/a%20b", false, "literal holds a byte outside visible ASCII, or % { } ? #"},
        {GET, true, "/a?b", false, "literal holds a byte outside visible ASCII, or % { } ? #"},
        {GET, true, "/a b", false, "literal holds a byte outside visible ASCII, or % { } ? #"},
        {GET, true, "/a}", false, "literal holds a byte outside visible ASCII, or % { } ? #"},
        {GET, true, "/{p:rest}/", false, "{...:rest} takes the trailing '/' itself"},
    };
    for (const auto &c : cases) {
        N_ROUTE route = {c.methods, c.null_pattern ? NULL : c.pattern.c_str(), c.handler ? nop_handler : NULL, NULL};
        // A fresh capture for each row: the first two rows expect the very same line, and one
        // shared log would let the first answer for the second.
        LogCapture log;
        EXPECT_FALSE(n_router_add(router, &route, 1)) << c.pattern;
        const std::string line = "router: route '" + (c.null_pattern ? std::string("(null)") : c.pattern) +
                                 "' refused: " + c.reason;
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
    }
    EXPECT_EQ(n_router_count(router), 0u);

    /* One bad route drops its whole batch. */
    LogCapture log;
    EXPECT_FALSE(add({"/ok", "/bad//x"}));
    EXPECT_EQ(log.count("router: route '/bad//x' refused: empty segment ('//')"), 1u);
    EXPECT_EQ(n_router_count(router), 0u);
    EXPECT_EQ(match("/ok"), N_ROUTER_NOT_FOUND);
    // "/ok" is accepted now, so the refused batch left nothing behind. d18, hex64 and int18 are
    // the largest widths, one below the d19 and hex65 refused above.
    EXPECT_TRUE(add({"/ok", "/{id:d18}", "/{h:hex64}/{i:int18}/", "/{a_1:seg}"}));
    // An empty batch succeeds, even with a null array, and the count stays at 4.
    EXPECT_TRUE(n_router_add(router, NULL, 0));
    EXPECT_EQ(n_router_count(router), 4u);
    // Indexes follow the order of adding, from 0; the count itself is already out of range.
    EXPECT_STREQ(n_router_route(router, 1)->pattern, "/{id:d18}");
    EXPECT_EQ(n_router_route(router, 4), nullptr);
}

TEST_F(HttpRouter, CheckReportsRoutesOfTheSameSpecificity) {
    // Filled beforehand to show that a check without findings empties the buffer.
    char err[256] = "stale";
    // None of these clash: d3 and d4 need different lengths, and the trailing '/' separates the
    // other two.
    ASSERT_TRUE(add({"/x/{a:d3}", "/x/{b:d4}", "/y/{a}", "/y/{b}/"}));
    // The same shape twice, but POST and GET share no method, so no request fits both.
    ASSERT_TRUE(add({"/z/{a:slug}"}, POST));
    ASSERT_TRUE(add({"/z/{b:slug}"}, GET));
    EXPECT_TRUE(n_router_check(router, err, sizeof err));
    EXPECT_STREQ(err, "");
    // A number of one to four digits, such as 12, fits both types.
    ASSERT_TRUE(add({"/x/{a:int4}", "/x/{b:int9}"}));
    EXPECT_FALSE(n_router_check(router, err, sizeof err));
    EXPECT_STREQ(err, "'/x/{a:int4}' and '/x/{b:int9}' match the same paths with the same specificity");

    N_ROUTER *other = n_router_new();
    // Declared outside the fixture's vector, so it has to outlive the router, which is freed at
    // the end of this test.
    N_ROUTE pair[] = {{GET, "/h/{a:d3}", nop_handler, NULL}, {HEAD, "/h/{b:hex3}", nop_handler, NULL}};
    ASSERT_TRUE(n_router_add(other, pair, 2));
    // The verdict does not depend on having a buffer for the message.
    EXPECT_FALSE(n_router_check(other, NULL, 0)) << "GET serves HEAD, and d3 and hex3 both take 3 digits";
    n_router_free(&other);
}
