/* The HTTP toolkit's text side: percent-encoding against its size count for
 * every byte, raw requests read without passing their end (each request a
 * heap copy of exactly its bytes and NUL), urlencoded bodies, the MIME
 * guess, the status table and classes, and responses byte for byte with a
 * real HTTP date under any locale. */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "log_capture.h"
#include "vaskoro/n_http_toolkit.h"
#include "vaskoro/n_time.h"

using namespace std::string_literals;

namespace {

/* A heap copy holding exactly the text and its NUL. */
std::unique_ptr<char[]> exact(const std::string &s) {
    // The block ends at the NUL, so under a memory checker a parser that reads one byte past the
    // request is caught, which spare room after the text would hide.
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

// Takes ownership of s and releases it with free, so it suits only malloc'd results. A NULL result
// becomes "<null>", which fails a comparison readably instead of crashing std::string. The copy
// stops at the first NUL.
std::string take(char *s) {
    if (!s) return "<null>";
    std::string out = s;
    free(s);
    return out;
}

// Used on both sides of a comparison, so that NULL matches NULL and still differs from an empty
// string.
std::string str_or(const char *s) { return s ? s : "<null>"; }

// Takes the length from written and not from strlen, so a stray NUL inside the response would show
// in the comparison.
std::string response_text(const N_STR *r) { return r ? std::string(r->data, r->written) : "<null>"; }

/* The response with its Date value replaced by "DATE", after checking that
 * the value is an HTTP date that reads back. */
std::string undated(const std::string &r) {
    // The match keeps iterators into r, so r must outlive m; the text is rebuilt from the match's
    // prefix and suffix before r can go.
    std::smatch m;
    static const std::regex date("\r\nDate: ([^\r]*)\r\n");
    // A response without a Date line comes back as a message holding the whole response, which
    // then fails the caller's comparison and shows what was sent.
    if (!std::regex_search(r, m, date)) return "no date: " + r;
    time_t t = 0;
    EXPECT_TRUE(n_time_parse_http_date(m[1].str().data(), m[1].length(), &t)) << m[1].str();
    // An hour either way leaves room for a slow run, yet a date written in a local time several
    // hours from UTC fails.
    EXPECT_LT(std::labs((long)(t - time(NULL))), 3600L);
    return m.prefix().str() + "\r\nDate: DATE\r\n" + m.suffix().str();
}

}  // namespace

TEST(HttpToolkitText, PercentEncodingAndItsSize) {
    // The length is passed apart from the text, so "a\0b" with 3 goes past the NUL and gives
    // "a%00b". A space becomes "%20" and not "+", and "~" stays as it is.
    EXPECT_EQ(take(netw_urlencode("a b~", 4)), "a%20b~");
    EXPECT_EQ(take(netw_urlencode("\xFF", 1)), "%FF");
    EXPECT_EQ(take(netw_urlencode("a\0b", 3)), "a%00b");
    EXPECT_EQ(take(netw_urlencode("", 0)), "");
    EXPECT_EQ(netw_urlencode(NULL, 3), nullptr);
    // The size function is held to what the encoder really wrote for each of the 256 byte values.
    // A NUL left raw would show too: take would return an empty string and the sizes would differ.
    for (int b = 0; b < 256; b++) {
        const char c = (char)b;
        std::string enc = take(netw_urlencode(&c, 1));
        EXPECT_EQ(netw_calculate_urlencoded_size(&c, 1), enc.size()) << b;
    }
    // One byte for a, three for "%20" and one for b make 5; the terminating NUL is not counted.
    EXPECT_EQ(netw_calculate_urlencoded_size("a b", 3), 5u);
    EXPECT_EQ(netw_calculate_urlencoded_size(NULL, 3), 0u);
    EXPECT_EQ(netw_calculate_urlencoded_size("abc", 0), 0u);

    // "%4g" is no escape because g is not a hex digit, so it stays as sent, while "+" becomes a
    // space and "%41" becomes A. The next line does the same for an escape cut off by the end of
    // the text.
    EXPECT_EQ(take(netw_urldecode("%4g+%41")), "%4g A");
    EXPECT_EQ(take(netw_urldecode("%41%4")), "A%4");
    // "%00" decodes to a NUL byte, which ends the C string, so the b after it is not seen here.
    EXPECT_EQ(take(netw_urldecode("a%00b")), "a");
    EXPECT_EQ(netw_urldecode(NULL), nullptr);
}

TEST(HttpToolkitText, PostDataIntoHashTable) {
    // One body covers the odd pairs: a comes twice and the later value wins, b's value is decoded
    // ("%41+x" gives "A x"), c has no "=" and is not stored, and "=e" has an empty name and is
    // left out.
    HASH_TABLE *t = netw_parse_post_data("a=1&b=%41+x&c&a=2&%41=raw&=e");
    ASSERT_NE(t, nullptr);
    char *v = NULL;
    ASSERT_TRUE(ht_get_string(t, "a", &v));
    EXPECT_STREQ(v, "2");
    ASSERT_TRUE(ht_get_string(t, "b", &v));
    EXPECT_STREQ(v, "A x");
    EXPECT_FALSE(ht_get_string(t, "c", &v));
    ASSERT_TRUE(ht_get_string(t, "%41", &v)); /* keys stay as sent */
    EXPECT_STREQ(v, "raw");
    EXPECT_FALSE(ht_get_string(t, "", &v)); /* "=e" has no name */
    destroy_ht(&t);
    EXPECT_EQ(netw_parse_post_data(NULL), nullptr);
}

// A query does not count towards the extension: "/img.png?v=1" is still a PNG, while the dot in
// "/x?y.png" lies after the "?" and gives "unknown". A dot in a folder name, as in "/a.b/noext",
// does not count either.
TEST(HttpToolkitText, ContentTypeGuessIsCaseSensitive) {
    const struct {
        const char *url, *want;
    } cases[] = {
        {"/x.HTML", "unknown"},     {"/img.png?v=1", "image/png"}, {"/a.html", "text/html"},
        {"/a.htm", "text/html"},    {"/app.js", "application/javascript"}, {"/d.json", "application/json"},
        {"/noext", "unknown"},      {"/a.b/noext", "unknown"},    {"/song.ogg", "audio/ogg"},
        {"/x?y.png", "unknown"},    {"/x.tar.gz", "unknown"},     {"photo.jpeg", "image/jpeg"},
    };
    for (const auto &c : cases) EXPECT_STREQ(netw_guess_http_content_type(c.url), c.want) << c.url;
    EXPECT_EQ(netw_guess_http_content_type(NULL), nullptr);
}

TEST(HttpToolkitText, RequestMethodAndTarget) {
    EXPECT_EQ(take(netw_extract_http_request_type("POST /x HTTP/1.1\r\n\r\n")), "POST");
    // With no space after the method there is nothing to mark its end, so the result is NULL and
    // not "GET".
    EXPECT_EQ(netw_extract_http_request_type("GET"), nullptr);

    // The size includes the NUL: 5 leaves room for "/abc" out of "/abcdef", and 2 for "/" alone. A
    // target cut this way still returns TRUE. One with no space after it returns FALSE and leaves
    // the default "/" in the buffer.
    const struct {
        const char *request;
        size_t size;
        const char *url;
        int result;
    } cases[] = {
        {"GET /abc HTTP/1.1", 2, "/", TRUE},
        {"GET /abc", 64, "/", FALSE},
        {"GET", 64, "/", FALSE},
        {"GET /abc?x=1 HTTP/1.1\r\n", 64, "/abc?x=1", TRUE},
        {"GET /abcdef HTTP/1.1", 5, "/abc", TRUE},
        {"", 64, "/", FALSE},
    };
    for (const auto &c : cases) {
        std::unique_ptr<char[]> req = exact(c.request);
        char url[64];
        // Filled with x so that a buffer left untouched or without its NUL cannot pass for the
        // expected text.
        memset(url, 'x', sizeof url);
        EXPECT_EQ(netw_get_url_from_http_request(req.get(), url, c.size), c.result) << c.request;
        EXPECT_STREQ(url, c.url) << c.request;
    }
    // One byte cannot hold "/" and its NUL, so the call must refuse and write nothing, not even a
    // terminator.
    char one[1] = {'x'};
    EXPECT_FALSE(netw_get_url_from_http_request("GET / HTTP/1.1", one, 1));
    EXPECT_EQ(one[0], 'x');
}

TEST(HttpToolkitText, RequestInfoBoundedByTheText) {
    // The body is given only when a positive length was read and that many bytes are there: 3 of
    // "abcdef" gives "abc", but 10 of "abc" gives NULL while content_length still says 10. With no
    // Content-Type header the type is "text/plain"; a header whose value has no line end gives an
    // empty string instead. Header names match by case, so "content-type" is not found.
    const struct {
        std::string request;
        const char *type, *content_type;
        size_t content_length;
        const char *body;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "text/plain", 0, NULL},
        {"POST / HTTP/1.1\r\n\r\nbytes with no length", "POST", "text/plain", 0, NULL},
        {"POST / HTTP/1.1\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello", "POST", "text/html", 5,
         "hello"},
        {"POST / HTTP/1.1\r\nContent-Type:\tapp/x\r\nContent-Length:3\r\n\r\nabcdef", "POST", "app/x", 3, "abc"},
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "POST", "text/plain", 10, NULL},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "POST", "text/plain", 2, NULL},
        {"POST / HTTP/1.1\r\nContent-Type:", "POST", "", 0, NULL},
        {"POST / HTTP/1.1\r\nContent-Type: text/plain", "POST", "", 0, NULL},
        {"POST / HTTP/1.1\r\nContent-Length:", "POST", "text/plain", 0, NULL},
        {"POST / HTTP/1.1\r\nContent-Length: x1\r\n\r\nz", "POST", "text/plain", 0, NULL},
        {"POST / HTTP/1.1\r\ncontent-type: a/b\r\n\r\n", "POST", "text/plain", 0, NULL},
        {"NOSPACE", NULL, "text/plain", 0, NULL},
    };
    for (const auto &c : cases) {
        std::unique_ptr<char[]> req = exact(c.request);
        NETWORK_HTTP_INFO info = netw_extract_http_info(req.get());
        EXPECT_EQ(str_or(info.type), str_or(c.type)) << c.request;
        EXPECT_STREQ(info.content_type, c.content_type) << c.request;
        EXPECT_EQ(info.content_length, c.content_length) << c.request;
        EXPECT_EQ(str_or(info.body), str_or(c.body)) << c.request;
        // The struct goes in by value, so the pointers in this copy are stale afterwards; it must
        // not be read again until it is filled anew.
        EXPECT_TRUE(netw_info_destroy(info));
    }

    // A value longer than the field keeps its first 255 bytes.
    std::string long_type(300, 't');
    std::unique_ptr<char[]> req = exact("GET / HTTP/1.1\r\nContent-Type: " + long_type + "\r\n\r\n");
    NETWORK_HTTP_INFO info = netw_extract_http_info(req.get());
    EXPECT_EQ(std::string(info.content_type), long_type.substr(0, 255));
    netw_info_destroy(info);

    // A length past size_t is logged and gives SIZE_MAX, and no body.
    LogCapture log;
    // The number has more digits than the 20 of the largest 64-bit value, so it cannot fit.
    // Assigning to req frees the previous request, whose info has already been destroyed.
    req = exact("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nx");
    info = netw_extract_http_info(req.get());
    EXPECT_EQ(info.content_length, SIZE_MAX);
    EXPECT_EQ(info.body, nullptr);
    EXPECT_TRUE(log.contains("could not get content_length for request")) << log.text();
    netw_info_destroy(info);
}

TEST(HttpToolkitStatus, ReasonsAndClasses) {
    // The class is the hundreds digit for codes 100 to 599 and 0 outside them, so 99, 600 and -200
    // have none. A code missing from the reason table, such as 418, reads "Unknown" but keeps its
    // class.
    const struct {
        int code;
        const char *reason;
        int cls;
    } cases[] = {
        {99, "Unknown", 0},   {100, "Unknown", 1},  {200, "OK", 2},      {204, "No Content", 2},
        {304, "Not Modified", 3}, {404, "Not Found", 4}, {418, "Unknown", 4},
        {500, "Internal Server Error", 5}, {599, "Unknown", 5}, {600, "Unknown", 0}, {-200, "Unknown", 0},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(netw_get_http_status_message(c.code), c.reason) << c.code;
        EXPECT_EQ(n_http_status_class(c.code), c.cls) << c.code;
        // Each predicate is compared with a bool, so it must give exactly 0 or 1, and it is
        // checked for the codes outside its class as well as those inside.
        EXPECT_EQ(n_http_status_is_informational(c.code), c.cls == 1) << c.code;
        EXPECT_EQ(n_http_status_is_success(c.code), c.cls == 2) << c.code;
        EXPECT_EQ(n_http_status_is_redirect(c.code), c.cls == 3) << c.code;
        EXPECT_EQ(n_http_status_is_client_error(c.code), c.cls == 4) << c.code;
        EXPECT_EQ(n_http_status_is_server_error(c.code), c.cls == 5) << c.code;
    }
}

TEST(HttpToolkitResponse, LayoutBodiesAndRefill) {
    N_STR *body = char_to_nstr("hi");
    N_STR *r = NULL;
    // r starts as NULL, so this call creates the string; later calls reuse it, and the test frees
    // it once at the end.
    ASSERT_TRUE(netw_build_http_response(&r, 200, "srv", "text/plain", "X-A: 1\r\n", body));
    EXPECT_EQ(undated(response_text(r)), "HTTP/1.1 200 OK\r\nDate: DATE\r\nServer: srv\r\nContent-Type: text/plain\r\n"
                                         "Content-Length: 2\r\nX-A: 1\r\nConnection: close\r\n\r\nhi");
    // The same string is refilled, shorter this time; an empty body has no
    // Content-Type line.
    N_STR *same = r;
    N_STR *empty = char_to_nstr("");
    ASSERT_TRUE(netw_build_http_response(&r, 404, "s", "text/html", "", empty));
    EXPECT_EQ(r, same);
    EXPECT_EQ(undated(response_text(r)),
              "HTTP/1.1 404 Not Found\r\nDate: DATE\r\nServer: s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // After the shorter refill the NUL must stand right at the new end, or the tail of the longer
    // first response would still be readable.
    EXPECT_EQ(strlen(r->data), r->written);
    // A NULL body is accepted like an empty one.
    ASSERT_TRUE(netw_build_http_response(&r, 418, "s", "t", "", NULL));
    EXPECT_EQ(response_text(r).rfind("HTTP/1.1 418 Unknown\r\n", 0), 0u);
    free_nstr(&r);
    free_nstr(&body);
    free_nstr(&empty);
}

TEST(HttpToolkitResponse, HeaderInjectionRefused) {
    // The server and type texts may hold no line break or control byte. The extra text must be
    // whole "Name: value" lines, each ended by CR LF: the rows lack the last line end, the colon
    // or the name, put a space in the name, use a bare CR or LF, or give an empty line, which
    // would end the headers early.
    const struct {
        const char *server, *type, *extra;
    } refused[] = {
        {"a\r\nX-Evil: 1", "text/plain", ""},
        {"srv", "text/plain\nX-Evil: 1", ""},
        {"srv\x01", "text/plain", ""},
        {"srv", "text/plain", "X-A: 1"},
        {"srv", "text/plain", "X-A: 1\r\nnot a header\r\n"},
        {"srv", "text/plain", "X A: 1\r\n"},
        {"srv", "text/plain", ": 1\r\n"},
        {"srv", "text/plain", "X-A: 1\rX-B: 2\r\n"},
        {"srv", "text/plain", "X-A: 1\n"},
        {"srv", "text/plain", "\r\n"},
    };
    N_STR *body = char_to_nstr("b");
    // The target already holds text, so each refusal must also prove that it left the old contents
    // alone.
    N_STR *r = char_to_nstr("kept");
    for (const auto &c : refused) {
        LogCapture log;
        EXPECT_FALSE(netw_build_http_response(&r, 200, c.server, c.type, c.extra, body)) << c.server << c.type << c.extra;
        EXPECT_STREQ(r->data, "kept");
        EXPECT_TRUE(log.contains("netw_build_http_response:")) << log.text();
    }
    // The accepted counterpart: the space after the colon is optional, and spaces and a tab inside
    // a value are allowed.
    EXPECT_TRUE(netw_build_http_response(&r, 200, "srv", "t", "X-A:1\r\nX-B: two words\t\r\n", body));
    EXPECT_FALSE(netw_build_http_response(&r, 200, NULL, "t", "", body));
    EXPECT_FALSE(netw_build_http_response(NULL, 200, "s", "t", "", body));
    free_nstr(&r);
    free_nstr(&body);
}

// strftime's %a and %b would print German names here; the date must stay
// the HTTP one.
TEST(HttpToolkitResponse, DateIsEnglishUnderAGermanLocale) {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    std::string saved = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 locale missing (locales-all)";
    char date[64];
    EXPECT_TRUE(netw_get_http_date(date, sizeof date));
    time_t t = 0;
    EXPECT_TRUE(n_time_parse_http_date(date, strlen(date), &t)) << date;
    N_STR *r = NULL;
    EXPECT_TRUE(netw_build_http_response(&r, 204, "s", "t", "", NULL));
    EXPECT_EQ(undated(response_text(r)).rfind("HTTP/1.1 204 No Content\r\nDate: DATE\r\n", 0), 0u);
    free_nstr(&r);
    // The locale belongs to the whole process, so it is put back before the test goes on. The
    // checks since it was changed are EXPECTs and not ASSERTs, so a failure among them does not
    // return early and leave later tests in German.
    setlocale(LC_ALL, saved.c_str());

    LogCapture log;
    // An HTTP date such as "Sun, 06 Nov 1994 08:49:37 GMT" has 29 characters and needs 30 bytes
    // with its NUL, so 29 is one too few.
    EXPECT_FALSE(netw_get_http_date(date, 29));
    EXPECT_TRUE(log.has("strftime failed: buffer too small"));
    EXPECT_FALSE(netw_get_http_date(NULL, 64));
}
