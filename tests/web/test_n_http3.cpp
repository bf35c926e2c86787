/* The HTTP/3 facade: the request calls report the missing transport without
 * opening a socket; URL splitting and the request-header filter by table. */
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "vaskoro/n_http3.h"

namespace {

/* Descriptors open in this process. */
int open_fds() {
    // The count includes ".", ".." and the descriptor opendir itself holds, so it runs three above
    // the real number. That offset is the same on both calls, so compare two results and do not
    // read one as an absolute count.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

TEST(Http3Facade, RequestsReportUnavailable) {
    EXPECT_EQ(n_http3_available(), 0);
    int fds = open_fds();
    // The struct is deliberately left unset apart from status: 7 is a value the failing call has
    // to overwrite, so the later check for 0 proves that the response is reset even when no
    // request is made.
    N_HTTP3_RESPONSE r;
    r.status = 7;
    EXPECT_EQ(n_http3_get("https://127.0.0.1/", 1000, &r), -1);
    EXPECT_EQ(open_fds(), fds) << "no socket was opened";
    EXPECT_EQ(r.status, 0);
    EXPECT_STREQ(r.error, "HTTP/3 support was not compiled in (build the library with HAVE_HTTP3)");
    // A failed request still leaves an error text in the response, so it is released before r is
    // reused. Afterwards both pointers must be null.
    n_http3_response_free(&r);
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.body, nullptr);

    EXPECT_EQ(n_http3_request("POST", "https://h/", "A: b\r\n", "x", 1, 10, &r), -1);
    EXPECT_STREQ(r.error, N_HTTP3_UNAVAILABLE_TEXT);
    n_http3_response_free(&r);
    EXPECT_EQ(n_http3_request_ex("GET", "https://h/", nullptr, nullptr, 0, 10, 0, &r), -1);
    EXPECT_STREQ(r.error, N_HTTP3_UNAVAILABLE_TEXT);
    n_http3_response_free(&r);
    // A null response pointer is allowed: the request still returns -1, and freeing null does
    // nothing.
    EXPECT_EQ(n_http3_get("https://h/", 10, nullptr), -1);
    n_http3_response_free(nullptr);
}

TEST(Http3Facade, UrlSplitting) {
    struct Case {
        const char *url;
        int rc;
        const char *host, *port, *path;
    } cases[] = {
        {"https://192.0.2.1:8443/a?b", 0, "192.0.2.1", "8443", "/a?b"},
        {"https://[::1]/", 0, "::1", "443", "/"},
        {"https://[::1]:9/x", 0, "::1", "9", "/x"},
        {"https://example.test", 0, "example.test", "443", "/"},
        {"https://h:1?q", 0, "h", "1?q", "/"},
        {"http://x/", -1, "", "", ""},
        {"HTTPS://x/", -1, "", "", ""},
        {"https://:80/", -1, "", "", ""},
        {"https://h:/", -1, "", "", ""},
        {"https://[::1", -1, "", "", ""},
        {"https://[]/", -1, "", "", ""},
        {"https:///p", -1, "", "", ""},
    };
    for (const Case &c : cases) {
        char host[64] = "", port[16] = "", path[64] = "";
        EXPECT_EQ(n_http3_parse_url(c.url, host, sizeof(host), port, sizeof(port), path, sizeof(path)), c.rc) << c.url;
        // The outputs of a refused URL are not compared; the empty strings in those rows are just
        // fillers.
        if (c.rc != 0) continue;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_STREQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    char small[10], host[16];
    EXPECT_EQ(n_http3_parse_url("https://192.0.2.1/", small, 9, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(n_http3_parse_url("https://192.0.2.1/", small, 10, nullptr, 0, nullptr, 0), 0) << "text and NUL fit";
    EXPECT_EQ(n_http3_parse_url("https://h/abcdefghij", host, sizeof(host), nullptr, 0, small, 10), -1);
    EXPECT_EQ(n_http3_parse_url("https://h:65535/", host, sizeof(host), small, 5, nullptr, 0), -1);
    EXPECT_EQ(n_http3_parse_url("https://h/", nullptr, 0, nullptr, 0, nullptr, 0), 0) << "nothing asked";
}

TEST(Http3Facade, RequestHeaderFilter) {
    // Naming X-Foo in Connection makes that header hop-by-hop, so the filter must drop it in
    // whatever case it is written, while x-bar still passes.
    const char *conn = "Accept: */*\r\nConnection: close, X-Foo\r\n";
    // An rc of 1 means the header is sent with the value in sent, and 0 means it is dropped. TE
    // survives only as "trailers": "gzip, Trailers" is reduced to that lower-case token, whereas
    // "trailersx" does not match. "X-Connection" must not be mistaken for Connection.
    struct Case {
        const char *headers, *name, *value;
        int rc;
        const char *sent;
    } cases[] = {
        {nullptr, "Keep-Alive", "300", 0, nullptr},
        {nullptr, ":path", "/", 0, nullptr},
        {nullptr, "", "v", 0, nullptr},
        {nullptr, "Host", "h", 0, nullptr},
        {nullptr, "TRANSFER-ENCODING", "chunked", 0, nullptr},
        {nullptr, "content-length", "3", 0, nullptr},
        {nullptr, "TE", "gzip, Trailers", 1, "trailers"},
        {nullptr, "te", " trailers\t", 1, "trailers"},
        {nullptr, "TE", "gzip", 0, nullptr},
        {nullptr, "TE", "trailersx", 0, nullptr},
        {conn, "x-foo", "1", 0, nullptr},
        {conn, "X-FOO", "1", 0, nullptr},
        {conn, "x-bar", "2", 1, "2"},
        {"connection: x-bar\nother: y", "x-bar", "2", 0, nullptr},
        {"X-Connection: x-bar\r\n", "x-bar", "2", 1, "2"},
        {nullptr, "accept", "*/*", 1, "*/*"},
    };
    for (const Case &c : cases) {
        const char *sent = "untouched";
        int rc = n_http3_request_header_filter(c.headers, c.name, strlen(c.name), c.value, &sent);
        EXPECT_EQ(rc, c.rc) << c.name << ": " << c.value;
        if (rc == 1) {
            EXPECT_STREQ(sent, c.sent) << c.name;
        }
    }
}

}  // namespace
