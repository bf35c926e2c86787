/* Strict URLs and the outbound-address guard: tables of addresses at the
 * edges of every blocked range, URLs at each limit, redirects, the URL finder
 * and response heads at the 16 KiB bound. */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "vaskoro/n_url_safe.h"

namespace {

int v4(const char *text) {
    // inet_pton writes the bytes in network order, so ip[0] is the first number of the dotted
    // text, which is the order the guard reads. A mistyped table row fails on the next line and
    // not as a wrong verdict.
    unsigned char ip[4];
    EXPECT_EQ(inet_pton(AF_INET, text, ip), 1) << text;
    return n_ssrf_ipv4_allowed(ip);
}

int v6(const char *text) {
    unsigned char ip[16];
    EXPECT_EQ(inet_pton(AF_INET6, text, ip), 1) << text;
    return n_ssrf_ipv6_allowed(ip);
}

// The length is passed on its own, so a NUL inside the URL reaches the parser and does not end the
// text early.
int parse(const std::string &url, n_url_safe *out) { return n_url_safe_parse(url.data(), url.size(), out); }

// cap is what the function is told about the buffer and may be smaller than out to test the limit,
// but must not exceed its 2,048 bytes. The return value goes to result when a caller wants to see
// it, and out is read only on success.
std::string resolve(const std::string &base, const std::string &loc, size_t cap = 2048, int *result = nullptr) {
    char out[2048];
    int r = n_url_safe_resolve(base.data(), base.size(), loc.data(), loc.size(), out, cap);
    if (result) *result = r;
    return r ? std::string(out) : std::string("<refused>");
}

std::string find(const std::string &text) {
    // Room for the longest URL the parser accepts, 1,040 bytes, with its ending NUL.
    char out[1100];
    return n_url_safe_find(text.data(), text.size(), out, sizeof(out)) ? std::string(out) : "<none>";
}

int head(const std::string &text, n_url_safe_head *out) { return n_url_safe_head_parse(text.data(), text.size(), out); }

}  // namespace

TEST(UrlGuard, Ipv4RangesAtTheirEdges) {
    const struct {
        const char *ip;
        int allowed;
    } cases[] = {
        {"0.0.0.0", 0},         {"0.255.255.255", 0},   {"1.0.0.0", 1},         {"9.255.255.255", 1},
        {"10.0.0.0", 0},        {"10.255.255.255", 0},  {"11.0.0.0", 1},        {"100.63.255.255", 1},
        {"100.64.0.0", 0},      {"100.127.255.255", 0}, {"100.128.0.0", 1},     {"126.255.255.255", 1},
        {"127.0.0.0", 0},       {"127.255.255.255", 0}, {"128.0.0.0", 1},       {"169.253.255.255", 1},
        {"169.254.0.0", 0},     {"169.254.255.255", 0}, {"169.255.0.0", 1},     {"172.15.255.255", 1},
        {"172.16.0.0", 0},      {"172.31.255.255", 0},  {"172.32.0.1", 1},      {"191.255.255.255", 1},
        {"192.0.0.0", 0},       {"192.0.0.255", 0},     {"192.0.1.0", 1},       {"192.0.1.255", 1},
        {"192.0.2.0", 0},       {"192.0.2.255", 0},     {"192.0.3.0", 1},       {"192.167.255.255", 1},
        {"192.168.0.0", 0},     {"192.168.255.255", 0}, {"192.169.0.0", 1},     {"198.17.255.255", 1},
        {"198.18.0.0", 0},      {"198.19.255.255", 0},  {"198.20.0.0", 1},      {"198.51.99.255", 1},
        {"198.51.100.0", 0},    {"198.51.100.255", 0},  {"198.51.101.0", 1},    {"203.0.112.255", 1},
        {"203.0.113.0", 0},     {"203.0.113.255", 0},   {"203.0.114.0", 1},     {"8.8.8.8", 1},
        {"223.255.255.255", 1}, {"224.0.0.0", 0},       {"239.255.255.255", 0}, {"240.0.0.0", 0},
        {"255.255.255.255", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(v4(c.ip), c.allowed) << c.ip;
    // A missing address counts as refused, so the guard fails closed.
    EXPECT_EQ(n_ssrf_ipv4_allowed(nullptr), 0);
}

TEST(UrlGuard, Ipv6RulesInOrder) {
    const struct {
        const char *ip;
        // Neighbours just outside a prefix show its length: febf::1 is still inside fe80::/10 and
        // fec0::1 is not. 64:ff9b:1::a00:1 differs in the third group, so its last 32 bits are not
        // read as an IPv4 address.
        int allowed;
    } cases[] = {
        {"::", 0},
        {"::1", 0},
        /* ::/96, IPv4-compatible: routed to the IPv4 address by some stacks */
        {"::2", 0},
        {"::7f00:1", 0},
        {"::a00:1", 0},
        {"::808:808", 0},
        {"::1:0:0:1", 1},
        /* ::ffff:0:0:0/96, IPv4-translated */
        {"::ffff:0:7f00:1", 0},
        {"::ffff:0:808:808", 0},
        {"::fffe:0:808:808", 1},
        {"::ffff:10.0.0.1", 0},
        {"::ffff:127.0.0.1", 0},
        {"::ffff:169.254.169.254", 0},
        {"::ffff:8.8.8.8", 1},
        {"64:ff9b::a00:1", 0},
        {"64:ff9b::7f00:1", 0},
        {"64:ff9b::808:808", 1},
        {"64:ff9b:1::a00:1", 1},
        {"100::1", 0},
        {"100::ffff:ffff:ffff:ffff", 0},
        {"100:0:0:1::1", 1},
        {"2002:0a00:0001::", 0},
        {"2002:c0a8:0101::1", 0},
        {"2002:0808:0808::", 1},
        /* 2001::/32, Teredo: the tunnel's far end is an IPv4 address */
        {"2001::1", 0},
        {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", 0},
        {"2001:1::1", 1},
        {"2001:db8::1", 0},
        {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", 0},
        {"2001:db9::1", 1},
        {"fc00::1", 0},
        {"fdff::1", 0},
        {"fbff::1", 1},
        {"fe80::1", 0},
        {"febf::1", 0},
        {"fec0::1", 1},
        {"ff02::1", 0},
        {"ffff::1", 0},
        {"2a00:1450:4001::1", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(v6(c.ip), c.allowed) << c.ip;
    EXPECT_EQ(n_ssrf_ipv6_allowed(nullptr), 0);
}

TEST(UrlSafeParse, AcceptedUrlsGiveTheirFields) {
    const struct {
        const char *url;
        int https;
        unsigned port;
        // The host keeps the case it was written in and loses its IPv6 brackets. The path includes
        // the query, gains a "/" when the URL has none, and ends before the fragment, so the space
        // in "#f g" does no harm while one in the path is refused. Bytes above 0x7F pass
        // unchanged.
        const char *host, *path;
    } cases[] = {
        {"HTTPS://Example.test", 1, 443, "Example.test", "/"},
        {"http://h", 0, 80, "h", "/"},
        {"http://h:65535", 0, 65535, "h", "/"},
        {"http://h:1/", 0, 1, "h", "/"},
        {"http://[::1]:8080/x#f", 0, 8080, "::1", "/x"},
        {"https://[fe80::1]", 1, 443, "fe80::1", "/"},
        {"http://h?q=1", 0, 80, "h", "/?q=1"},
        {"http://h?q=1#frag", 0, 80, "h", "/?q=1"},
        {"http://h#frag", 0, 80, "h", "/"},
        {"http://h/a/b?c=d&e#f g", 0, 80, "h", "/a/b?c=d&e"},
        {"http://h\xc3\xa9.test/\xc3\xa9", 0, 80, "h\xc3\xa9.test", "/\xc3\xa9"},
    };
    for (const auto &c : cases) {
        n_url_safe u;
        // The fields mean something only after a successful parse, so a refusal ends the test
        // here.
        ASSERT_EQ(parse(c.url, &u), 1) << c.url;
        EXPECT_EQ(u.https, c.https) << c.url;
        // The parser fills in the default, 80 or 443, when the URL names no port, so callers never
        // see 0 from an accepted URL.
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_STREQ(u.host, c.host) << c.url;
        EXPECT_STREQ(u.path, c.path) << c.url;
    }
}

TEST(UrlSafeParse, RefusedUrlsLeaveTheOutputCleared) {
    // The rows are std::string because one holds a NUL. The rows with escapes at the end give
    // their length, since a string built from a plain literal would stop at the first NUL.
    const std::string cases[] = {
        "http://",              /* 7 bytes */
        "h",                    /* 1 byte */
        "https://",             /* nothing after the scheme */
        "ftp://host/",          /* other scheme */
        "http:/h/x",            /* one slash */
        "http://h:0/",          /* port 0 */
        "http://h:65536/",      /* port too large */
        "http://h:123456/",     /* six digits */
        "http://h:/",           /* empty port */
        "http://h:8a/",         /* not digits */
        "http://user@h/",       /* user information */
        "http://user:pw@h/",    /* and with a password */
        "http://h/a b",         /* space in the path */
        std::string("http://h/a\x01", 11), /* control byte in the path */
        std::string("http://h\x7f\x00x/", 13), /* NUL in the authority */
        "http://h\tx/",         /* tab in the authority */
        "http://[]/",           /* empty IPv6 literal */
        "http://[::1/",         /* no closing bracket */
        "http://[::1]x/",       /* bytes after the bracket */
        "http://[::1]:/",       /* empty port after the bracket */
        "http://[evil.test]/",  /* a name in brackets */
        "http://[127.0.0.1]/",  /* an IPv4 address in brackets */
        "http://[::1%25lo]/",   /* a zone */
        "http://[::1::2]/",     /* two "::" */
        "http://[12345::1]/",   /* a group of five digits */
        "http://:80/",          /* empty host */
        "http://a\\b/",         /* backslash in the host */
        "http:///path",         /* empty authority */
    };
    for (const std::string &url : cases) {
        n_url_safe u;
        // The struct is filled with a pattern first, so any byte the parser leaves untouched shows
        // up in the comparison.
        memset(&u, 0x5A, sizeof(u));
        EXPECT_EQ(parse(url, &u), 0) << url;
        n_url_safe zero;
        memset(&zero, 0, sizeof(zero));
        // The comparison covers the whole struct, with any padding and the unused tail of its
        // arrays. The parser therefore has to clear it as one block, and setting the fields to
        // empty one by one would not be enough.
        EXPECT_EQ(memcmp(&u, &zero, sizeof(u)), 0) << url;
    }
    n_url_safe u;
    EXPECT_EQ(n_url_safe_parse(nullptr, 10, &u), 0);
    EXPECT_EQ(n_url_safe_parse("http://h", 8, nullptr), 0);
}

TEST(UrlSafeParse, LengthLimits) {
    n_url_safe u;
    /* the whole URL: 1,040 bytes pass, 1,041 do not */
    std::string base = "http://h/";
    // base already ends in the first "/" of the path, so one p less than the limit fills the path
    // exactly.
    EXPECT_EQ(parse(base + std::string(N_URL_SAFE_PATH_MAX - 1, 'p'), &u), 1);
    std::string long_host = "http://" + std::string(N_URL_SAFE_HOST_MAX, 'h') + "/";
    EXPECT_EQ(parse(long_host, &u), 1);
    // The limit counts the characters of the host without the ending NUL, so the field needs one
    // byte more.
    EXPECT_EQ(strlen(u.host), size_t(N_URL_SAFE_HOST_MAX));
    EXPECT_EQ(parse("http://" + std::string(N_URL_SAFE_HOST_MAX + 1, 'h') + "/", &u), 0);
    std::string at_max = "http://" + std::string(N_URL_SAFE_HOST_MAX, 'h') + ":1" + "/" +
                         std::string(N_URL_SAFE_MAX_LEN - 7 - N_URL_SAFE_HOST_MAX - 2 - 1, 'p');
    ASSERT_EQ(at_max.size(), size_t(N_URL_SAFE_MAX_LEN));
    EXPECT_EQ(parse(at_max, &u), 1);
    EXPECT_EQ(parse(at_max + "p", &u), 0); /* 1,041 bytes */
    /* the path: 1,024 bytes pass, 1,025 do not */
    EXPECT_EQ(parse("http://h/" + std::string(1023, 'p'), &u), 1);
    EXPECT_EQ(strlen(u.path), size_t(1024));
    EXPECT_EQ(parse("http://h/" + std::string(1024, 'p'), &u), 0);
    // u held the host "h" from the accepted URL before, so this shows that a refusal wipes an
    // earlier result.
    EXPECT_EQ(u.host[0], '\0');
    /* a query right after the host counts the added "/" */
    EXPECT_EQ(parse("http://h?" + std::string(1022, 'q'), &u), 1);
    EXPECT_EQ(parse("http://h?" + std::string(1023, 'q'), &u), 0);
}

TEST(UrlSafeResolve, RedirectTargets) {
    const std::string base = "https://h:8443/a";
    const struct {
        // "/next" keeps scheme, host and port of the base. "//cdn.test/x" keeps the scheme alone,
        // so port 8443 is not carried over to the new host. A full URL comes back byte for byte,
        // its upper-case scheme included. A bare "next" or an empty target is refused and not
        // resolved against the base's path.
        const char *loc;
        const char *result;
    } cases[] = {
        {"/next", "https://h:8443/next"},
        {"//cdn.test/x", "https://cdn.test/x"},
        {"next", "<refused>"},
        {"", "<refused>"},
        {"HTTP://other.test/y", "HTTP://other.test/y"},
        {"http://u@other.test/", "<refused>"},
        {"/a b", "<refused>"},
        {"//", "<refused>"},
    };
    for (const auto &c : cases) EXPECT_EQ(resolve(base, c.loc), c.result) << c.loc;
    /* default ports stay out of the result; a bad base refuses relative targets only */
    EXPECT_EQ(resolve("http://h:80/a", "/b"), "http://h/b");
    // The base carries user information and does not parse. It is needed for "/b", so that fails,
    // while the full URL on the next line takes nothing from it.
    EXPECT_EQ(resolve("http://u@h/a", "/b"), "<refused>");
    EXPECT_EQ(resolve("http://u@h/a", "https://ok.test/"), "https://ok.test/");
    /* an IPv6 base keeps its brackets, else the result would not parse */
    EXPECT_EQ(resolve("http://[2001:4860::8888]:8080/a", "/b"), "http://[2001:4860::8888]:8080/b");
    /* a NUL in the target is not cut off silently: it refuses the result */
    EXPECT_EQ(resolve(base, std::string("/ok\0/evil", 9)), "<refused>");
}

TEST(UrlSafeResolve, ResultMustFitTheBuffer) {
    const std::string base = "https://h:8443/a";
    const std::string want = "https://h:8443/next";
    // Starting at -1 makes the later check for 0 meaningful, since resolve has to have stored it.
    int r = -1;
    // The result has 19 characters and needs 20 bytes with its NUL, so a cap of 20 passes and 19
    // is refused. It is never shortened to fit.
    EXPECT_EQ(resolve(base, "/next", want.size() + 1, &r), want);
    EXPECT_EQ(resolve(base, "/next", want.size(), &r), "<refused>"); /* one byte over cap */
    EXPECT_EQ(r, 0);
    EXPECT_EQ(resolve(base, "https://x.test/", 15, &r), "<refused>");
    EXPECT_EQ(resolve(base, "https://x.test/", 16, &r), "https://x.test/");
    // The old text makes it visible that a refusal leaves an empty string behind and not stale or
    // partial output.
    char out[4] = "abc";
    EXPECT_EQ(n_url_safe_resolve(base.data(), base.size(), "/next", 5, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
}

TEST(UrlSafeFind, FirstAcceptableUrlInText) {
    const struct {
        const char *text;
        const char *found;
    } cases[] = {
        {"see (https://a.test/x).", "https://a.test/x"},
        {"http://u@h/ or https://ok.test/", "https://ok.test/"},
        {"<a href=\"HTTP://Q.test/p?x=1\">", "HTTP://Q.test/p?x=1"},
        {"end: https://b.test/path!?", "https://b.test/path"},
        {"['https://c.test/']", "https://c.test/"},
        {"https://d.test/\xc3\xa9t\xc3\xa9 next", "https://d.test/\xc3\xa9t\xc3\xa9"},
        {"no url here, only http:// and https:/x", "<none>"},
        {"", "<none>"},
    };
    for (const auto &c : cases) EXPECT_EQ(find(c.text), c.found) << c.text;
    /* a candidate longer than the buffer is skipped for the next one */
    char small[20];
    // The first URL has 18 + 40 = 58 characters and cannot fit into 20 bytes. It is not cut, and
    // the search moves on to the second, whose 15 characters and NUL fit.
    std::string text = "https://long.test/" + std::string(40, 'x') + " https://s.test/";
    EXPECT_EQ(n_url_safe_find(text.data(), text.size(), small, sizeof(small)), 1);
    EXPECT_STREQ(small, "https://s.test/");
    // small still holds the URL found before, so the empty string checked next shows that a failed
    // search clears it.
    EXPECT_EQ(n_url_safe_find("http://u@h/", 11, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "");
}

TEST(UrlSafeHead, StatusAndFields) {
    n_url_safe_head h;
    ASSERT_EQ(head("HTTP/1.1 302 Found\r\n"
                   "Location: /first\r\n"
                   "Content-Type: Text/HTML; charset=x\r\n"
                   "Transfer-Encoding: gzip, Chunked\r\n"
                   "content-length: 1234\r\n"
                   "LOCATION:  /sec\x01ond\x7f \t\r\n"
                   "X-Other: nothing\r\n"
                   "no colon line\r\n"
                   "\r\nbody",
                   &h),
              1);
    EXPECT_EQ(h.status, 302);
    // Of two Location fields the last one counts, and its name matches in any case. Blanks and
    // tabs around the value are trimmed and the \x01 inside is removed, but \x7f stays, so the
    // value still has to pass the URL parser before use.
    EXPECT_STREQ(h.location, "/second\x7f");
    // The type is put into lower case and ends before the ";", so callers can compare it directly.
    EXPECT_STREQ(h.content_type, "text/html");
    // "Chunked" is found as the second entry of the list, in any case.
    EXPECT_EQ(h.chunked, 1);
    EXPECT_EQ(h.content_length, 1234);
    // The length includes the blank line and stops before "body", so it is the offset at which the
    // body begins.
    EXPECT_EQ(h.head_len, strlen("HTTP/1.1 302 Found\r\nLocation: /first\r\nContent-Type: Text/HTML; charset=x\r\n"
                                 "Transfer-Encoding: gzip, Chunked\r\ncontent-length: 1234\r\n"
                                 "LOCATION:  /sec\x01ond\x7f \t\r\nX-Other: nothing\r\nno colon line\r\n\r\n"));

    const struct {
        const char *line;
        // -1 stands for absent or unusable, which keeps it apart from a real length of 0. The
        // limit is the parser's own: 112589990684262400 would fit into an int64_t and is still
        // refused, while the number a tenth of it is accepted.
        int64_t length;
        // Spaces inside an entry are dropped before it is compared, so "c hunked" counts as
        // chunked. The comparison takes the whole entry, so "chunked2" does not.
        int chunked;
    } fields[] = {
        {"Content-Length: 12a", -1, 0},
        {"Content-Length:", -1, 0},
        {"Content-Length:    ", -1, 0},
        {"Content-Length: 1234567890123456789012345", -1, 0},
        {"Content-Length: 11258999068426240", 11258999068426240LL, 0},
        {"Content-Length: 112589990684262400", -1, 0},
        {"Content-Length: 0", 0, 0},
        {"Content-Length: -5", -1, 0},
        {"Transfer-Encoding: chunked", -1, 1},
        {"Transfer-Encoding: c hunked", -1, 1},
        {"Transfer-Encoding: chunked2", -1, 0},
        {"Transfer-Encoding: gzip", -1, 0},
        {"Transfer-Encoding-X: chunked", -1, 0},
    };
    for (const auto &f : fields) {
        std::string text = std::string("HTTP/1.0 200 OK\r\n") + f.line + "\r\n\r\n";
        // A field that cannot be used does not refuse the head: the parse succeeds and only that
        // field keeps its default.
        ASSERT_EQ(head(text, &h), 1) << f.line;
        EXPECT_EQ(h.content_length, f.length) << f.line;
        EXPECT_EQ(h.chunked, f.chunked) << f.line;
    }
}

TEST(UrlSafeHead, RefusedHeads) {
    n_url_safe_head h;
    // In turn: a status of two digits, another protocol, a status that is not a number, no space
    // before the status, no blank line at the end, no status line, and no input at all.
    const char *cases[] = {
        "HTTP/1.1 20\r\n\r\n",       "FTP/1.0 200 OK\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n", "HTTP/1.1200 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nA: b\r\n", "\r\n\r\n",                "",
    };
    for (const char *c : cases) {
        EXPECT_EQ(head(c, &h), 0) << c;
        EXPECT_EQ(h.status, 0);
        // A refused head leaves the defaults behind, and for the length that is -1. Clearing the
        // struct to zero would claim an empty body.
        EXPECT_EQ(h.content_length, -1);
    }
    // The protocol name matches in any case, several spaces may stand before the status, and the
    // reason text may be missing.
    EXPECT_EQ(head("http/1.1   404\r\n\r\n", &h), 1);
    EXPECT_EQ(h.status, 404);
}

TEST(UrlSafeHead, HeadMustEndWithin16KiB) {
    n_url_safe_head h;
    std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    // The padding is what remains after the start and the 4 bytes of "\r\n\r\n", so the head ends
    // exactly on the limit.
    std::string fits = start + std::string(N_URL_SAFE_HEAD_MAX - start.size() - 4, 'x') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), size_t(N_URL_SAFE_HEAD_MAX));
    // The body behind the head does not count against the limit.
    EXPECT_EQ(head(fits + "body", &h), 1);
    EXPECT_EQ(h.head_len, size_t(N_URL_SAFE_HEAD_MAX));
    // Taking off 3 in place of 4 makes the head one byte too long, so its last LF falls outside
    // the limit.
    std::string over = start + std::string(N_URL_SAFE_HEAD_MAX - start.size() - 3, 'x') + "\r\n\r\n";
    EXPECT_EQ(head(over, &h), 0);
    /* the head must also end within len */
    EXPECT_EQ(n_url_safe_head_parse(fits.data(), fits.size() - 1, &h), 0);
}
