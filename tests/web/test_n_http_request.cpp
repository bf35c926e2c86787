/* The request head parser: one table of heads with their verdicts, the
 * recorded fields of the ones that pass, and header lookup. */
#include <gtest/gtest.h>

#include <string>

#include "vaskoro/n_http_request.h"

namespace {

// Runs whole request heads, held as byte strings, through n_http_request_parse_ex and
// n_http_request_parse and compares the verdict and the filled-in record with what is expected.
// The two limit sets below are shared by the tests and differ only in their last field, which
// governs Host. The lookup test passes the parsed head a second time, to the header functions,
// because a header entry holds offsets into that text. A head string therefore has to stay alive
// and unchanged while its record is being used.
const n_http_req_limits ALL_METHODS = {N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD,
                                       N_HTTP_REQ_BODY_LIMIT, 0};
// With the last field at 1, a 1.1 head without Host is refused and a 1.0 head may omit it, but two
// Host lines are refused even on 1.0. With 0, repeated Host lines pass.
const n_http_req_limits WITH_HOST = {N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD,
                                     N_HTTP_REQ_BODY_LIMIT, 1};

// The limits come in as a reference, so this helper cannot pass NULL; the NULL cases call the
// library directly.
n_http_req_status parse(const std::string &head, const n_http_req_limits &limits, n_http_request *out) {
    return n_http_request_parse_ex(head.data(), head.size(), &limits, out);
}

// The names differ (X-0, X-1 and so on), so no rule about repeated headers can interfere and the
// count alone decides the verdict.
std::string with_headers(int count) {
    std::string h = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < count; i++) h += "X-" + std::to_string(i) + ": v\r\n";
    return h + "\r\n";
}

}  // namespace

// Limits are tested in pairs, one row on the limit and one just past it: 64 and 65 headers, a
// length of 9 and 10 under max9, a target of 2048 and 2049 bytes. INCOMPLETE is expected where
// more bytes could still finish the head, ERROR where none could help.
TEST(HttpRequestParse, VerdictTable) {
    const n_http_req_limits max9 = {N_HTTP_METHOD_BIT_GET, 9, 0};
    const n_http_req_limits get_only = {N_HTTP_METHOD_BIT_GET, 100, 0};
    const n_http_req_limits no_methods = {0, 100, 0};
    // Here the limits are at fault and not the head: a body_max one above N_HTTP_REQ_BODY_LIMIT is
    // refused even for a GET without a body.
    const n_http_req_limits too_big = {N_HTTP_METHOD_BIT_GET, N_HTTP_REQ_BODY_LIMIT + 1, 0};
    // The slash counts, so 1 + 2047 gives the 2048 bytes that still pass; the next row appends one
    // more letter.
    const std::string target2048 = "/" + std::string(2047, 'a');
    // The unfinished heads count the five bytes of "GET /": 5 + 16378 = 16383 is still INCOMPLETE,
    // 5 + 16379 = 16384 is an ERROR. Their targets are far beyond 2048 bytes, yet the shorter one
    // is not refused, so the target length is not judged before the head has ended.
    const struct {
        const char *name;
        std::string head;
        const n_http_req_limits *limits;
        n_http_req_status expected;
    } cases[] = {
        {"plain GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_OK},
        {"64 headers", with_headers(64), &ALL_METHODS, N_HTTP_REQ_OK},
        {"65 headers", with_headers(65), &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"any transfer-encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", &ALL_METHODS,
         N_HTTP_REQ_ERROR},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n", &ALL_METHODS,
         N_HTTP_REQ_ERROR},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"length over body_max", "GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", &max9, N_HTTP_REQ_ERROR},
        {"length at body_max", "GET / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", &max9, N_HTTP_REQ_OK},
        {"25-digit length", "GET / HTTP/1.1\r\nContent-Length: 9999999999999999999999999\r\n\r\n",
         &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"folded line", "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"byte 1 in a value", std::string("GET / HTTP/1.1\r\nX-A: a\x01z\r\n\r\n"), &ALL_METHODS,
         N_HTTP_REQ_ERROR},
        {"bare CR in a value", "GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"bare LF in a value", "GET / HTTP/1.1\r\nX-A: a\nb\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"DEL in a value", "GET / HTTP/1.1\r\nX-A: a\x7f\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"no colon", "GET / HTTP/1.1\r\nX-A\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"space in a name", "GET / HTTP/1.1\r\nX A: b\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"fragment", "GET /a#b HTTP/1.1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"relative target", "GET a HTTP/1.1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"PUT", "PUT / HTTP/1.1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"POST outside the set", "POST / HTTP/1.1\r\n\r\n", &get_only, N_HTTP_REQ_ERROR},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"space after the version", "GET / HTTP/1.1 \r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"two spaces before the version", "GET /  HTTP/1.1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"2048-byte target", "GET " + target2048 + " HTTP/1.1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_OK},
        {"2049-byte target", "GET " + target2048 + "a HTTP/1.1\r\n\r\n", &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"body_max above 1 GiB", "GET / HTTP/1.1\r\n\r\n", &too_big, N_HTTP_REQ_ERROR},
        {"empty method set", "GET / HTTP/1.1\r\n\r\n", &no_methods, N_HTTP_REQ_ERROR},
        {"three bytes", "GET", &ALL_METHODS, N_HTTP_REQ_INCOMPLETE},
        {"no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", &ALL_METHODS, N_HTTP_REQ_INCOMPLETE},
        {"16383 bytes without an end", "GET /" + std::string(16378, 'a'), &ALL_METHODS, N_HTTP_REQ_INCOMPLETE},
        {"16384 bytes without an end", "GET /" + std::string(16379, 'a'), &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"host required on 1.1", "GET / HTTP/1.1\r\n\r\n", &WITH_HOST, N_HTTP_REQ_ERROR},
        {"host optional on 1.0", "GET / HTTP/1.0\r\n\r\n", &WITH_HOST, N_HTTP_REQ_OK},
        {"two hosts", "GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", &WITH_HOST, N_HTTP_REQ_ERROR},
        {"two hosts without the rule", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", &ALL_METHODS,
         N_HTTP_REQ_OK},
        {"long authorization", "GET / HTTP/1.1\r\nAuthorization: " + std::string(257, 'x') + "\r\n\r\n",
         &ALL_METHODS, N_HTTP_REQ_ERROR},
        {"two authorizations", "GET / HTTP/1.1\r\nAuthorization: a\r\nAuthorization: a\r\n\r\n", &ALL_METHODS,
         N_HTTP_REQ_ERROR},
    };
    for (const auto &c : cases) {
        // Left uninitialised for each row, so the parser must not depend on what the record held
        // before.
        n_http_request req;
        EXPECT_EQ(parse(c.head, *c.limits, &req), c.expected) << c.name;
    }
}

TEST(HttpRequestParse, RecordsTheFieldsOfAGoodHead) {
    // Padding surrounds two of the values, Content-Length has leading zeros, one header is empty,
    // and four body bytes follow the blank line.
    const std::string head =
        "POST /up?x=1 HTTP/1.0\r\nHost: a\r\nX-Pad:  x \t\r\nContent-Length: 007\r\n"
        "Authorization:  Basic YTpi \r\nX-Empty:\r\n\r\nBODY";
    n_http_request req;
    ASSERT_EQ(parse(head, WITH_HOST, &req), N_HTTP_REQ_OK);
    EXPECT_EQ(req.method, N_HTTP_REQ_POST);
    EXPECT_STREQ(req.path, "/up?x=1");
    EXPECT_EQ(req.version_minor, 0);
    EXPECT_EQ(req.content_length, 7);
    // The head length includes the blank line but not the four bytes of BODY, so it is also the
    // offset at which the body starts.
    EXPECT_EQ(req.head_len, head.size() - 4);
    EXPECT_STREQ(req.authorization, "Basic YTpi");
    ASSERT_EQ(req.nb_headers, 5u);
    // Entries keep the order of the lines: Host is 0, X-Pad is 1 and X-Empty is 4.
    const n_http_req_header &pad = req.headers[1];
    EXPECT_EQ(head.substr(pad.name_off, pad.name_len), "X-Pad");
    // The offset and length already leave out the spaces and the tab around the value.
    EXPECT_EQ(head.substr(pad.value_off, pad.value_len), "x");
    EXPECT_EQ(req.headers[4].value_len, 0u);

    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // The same record is used again: the length 7 and the authorization of the first head must not
    // survive into a head that has neither.
    ASSERT_EQ(parse(get, WITH_HOST, &req), N_HTTP_REQ_OK);
    // 16 bytes of request line, 9 of Host line and 2 of blank line, each with its CR LF.
    EXPECT_EQ(req.head_len, 27u);
    EXPECT_EQ(req.nb_headers, 1u);
    EXPECT_EQ(req.version_minor, 1);
    EXPECT_EQ(req.content_length, 0);
    EXPECT_STREQ(req.authorization, "");
}

// 1048576 is 1024 * 1024, the last length accepted without explicit limits; one more is refused,
// and so is HEAD.
TEST(HttpRequestParse, DefaultLimitsTakeGetAndPostUpToOneMebibyte) {
    n_http_request req;
    const std::string ok = "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
    const std::string big = "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n";
    const std::string head = "HEAD / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(n_http_request_parse(ok.data(), ok.size(), &req), N_HTTP_REQ_OK);
    EXPECT_EQ(n_http_request_parse(big.data(), big.size(), &req), N_HTTP_REQ_ERROR);
    EXPECT_EQ(n_http_request_parse(head.data(), head.size(), &req), N_HTTP_REQ_ERROR);
    EXPECT_EQ(n_http_request_parse(NULL, 10, &req), N_HTTP_REQ_ERROR);
    // This head parses with the default limits, so here and in the next call the NULL argument
    // alone causes the error.
    EXPECT_EQ(n_http_request_parse_ex(ok.data(), ok.size(), NULL, &req), N_HTTP_REQ_ERROR);
    EXPECT_EQ(n_http_request_parse(ok.data(), ok.size(), NULL), N_HTTP_REQ_ERROR);
}

// Without the clearing, a caller reading on after INCOMPLETE would see the path and headers of the
// request before.
TEST(HttpRequestParse, EveryParseStartsFromAClearedRecord) {
    n_http_request req;
    const std::string good = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_EQ(parse(good, ALL_METHODS, &req), N_HTTP_REQ_OK);
    const std::string partial = "GET /y HTTP/1.1\r\n";
    // The request line is already whole, yet its path /y is not recorded either: the fields stay
    // empty until the head is complete.
    ASSERT_EQ(parse(partial, ALL_METHODS, &req), N_HTTP_REQ_INCOMPLETE);
    EXPECT_STREQ(req.path, "");
    EXPECT_EQ(req.nb_headers, 0u);
    EXPECT_EQ(req.head_len, 0u);
}

TEST(HttpRequestHeader, LookupIgnoresCaseButNotLength) {
    const std::string head =
        "GET / HTTP/1.1\r\nContent-Type: text/plain\r\nAccept: a\r\naccept: b\r\n\r\n";
    n_http_request req;
    ASSERT_EQ(parse(head, ALL_METHODS, &req), N_HTTP_REQ_OK);
    // Starts at 99 so that the zero expected after a failed lookup must have been written by the
    // call.
    size_t len = 99;
    const char *v = n_http_request_header(&req, head.data(), "content-type", &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, len), "text/plain");
    // A prefix of Content-Type is no match, and a miss also sets the length to 0.
    EXPECT_EQ(n_http_request_header(&req, head.data(), "content", &len), nullptr);
    EXPECT_EQ(len, 0u);
    v = n_http_request_header(&req, head.data(), "ACCEPT", &len);
    // Of two headers with the same name the lookup gives the first; the count below shows that
    // there are more.
    EXPECT_EQ(std::string(v, len), "a");
    EXPECT_EQ(n_http_request_header_count(&req, head.data(), "Accept"), 2u);
    EXPECT_EQ(n_http_request_header_count(&req, head.data(), "Accep"), 0u);
    EXPECT_EQ(n_http_request_header(NULL, head.data(), "accept", &len), nullptr);
    EXPECT_EQ(n_http_request_header_count(&req, NULL, "accept"), 0u);
}
