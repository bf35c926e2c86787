/* URL handling: parse, build and canonical tables, path normalisation,
 * percent-encoding and decoding, and resolution checked against a real
 * peer: python3's urllib.parse.urljoin on RFC 3986's own examples. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"
#include "vaskoro/n_url.h"

using namespace std::string_literals;

namespace {

/* The text of an N_STR, then the string freed; "<null>" for NULL. */
std::string take(N_STR *s) {
    // A null result becomes a text, so an unexpected NULL fails the comparison with a readable
    // message instead of crashing.
    if (!s) return "<null>";
    // Built from the length and not as a C string, so a decoded NUL stays in: "%00x" has to come
    // out as two bytes.
    std::string out(s->data, s->written);
    free_nstr(&s);
    return out;
}

// Building a std::string from a null pointer is undefined, so NULL gets its own text, which also
// keeps it apart from "".
std::string str(const char *s) { return s ? s : "<null>"; }

std::string canonical(const char *url) { return take(n_url_canonicalize_string(url)); }

std::string resolve(const char *base, const char *ref) { return take(n_url_resolve(base, ref)); }

}  // namespace

TEST(UrlParse, PartsTable) {
    const struct {
        const char *url;
        const char *scheme, *host;
        // 0 stands for no usable port. Text that is absent, not a number, negative or above 65,535
        // gives 0 and does not fail the parse: 65535 is kept, 99999 becomes 0.
        int port;
        // A NULL query means there was no "?", and "" means there was one with nothing behind it.
        // Fragments are not cut off at this stage, so "q#z" stays whole.
        const char *path, *query;
    } cases[] = {
        {"shop.test", "http", "shop.test", 0, "/", NULL},
        {"https://h:8443/p?a=1&b&&c=%20", "https", "h", 8443, "/p", "a=1&b&&c=%20"},
        {"http://[::1]:8080/x", "http", "::1", 8080, "/x", NULL},
        {"http://[fe80::1%25eth0]/", "http", "fe80::1%25eth0", 0, "/", NULL},
        {"http://u:p@h/", "http", "h", 0, "/", NULL},
        {"http://a@b:c@h:81", "http", "h", 81, "/", NULL},
        {"http://h/x@y", "http", "h", 0, "/x@y", NULL},
        {"http://h:99999/", "http", "h", 0, "/", NULL},
        {"http://h:65535/", "http", "h", 65535, "/", NULL},
        {"http://h:abc/", "http", "h", 0, "/", NULL},
        {"http://h:12345678901234567890/", "http", "h", 0, "/", NULL},
        {"http://h:-1/", "http", "h", 0, "/", NULL},
        {"h?x", "http", "h", 0, "/", "x"},
        {"http://h#f/a?q#z", "http", "h#f", 0, "/a", "q#z"},
        {"shop.test/?next=http://x", "http", "shop.test", 0, "/", "next=http://x"},
        {"ftp://:21", "ftp", "", 21, "/", NULL},
        {"", "http", "", 0, "/", NULL},
        {"http://h?", "http", "h", 0, "/", ""},
    };
    for (const auto &c : cases) {
        N_URL *u = n_url_parse(c.url);
        // The lines below read through u, so a failed parse has to end the test here.
        ASSERT_NE(u, nullptr) << c.url;
        EXPECT_EQ(str(u->scheme), c.scheme) << c.url;
        EXPECT_EQ(str(u->host), c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(str(u->path), c.path) << c.url;
        EXPECT_EQ(str(u->query), str(c.query)) << c.url;
        n_url_free(&u);
        // The free also clears the caller's pointer, so the pointer cannot be used again by
        // mistake.
        EXPECT_EQ(u, nullptr);
    }
    EXPECT_EQ(n_url_parse(NULL), nullptr);
    n_url_free(NULL);
}

TEST(UrlParse, ParamsRawAndAtMost64) {
    N_URL *u = n_url_parse("https://h:8443/p?a=1&b&&c=%20&d==e");
    ASSERT_NE(u, nullptr);
    // The empty piece between the two "&" takes no slot, which leaves a, b, c and d.
    ASSERT_EQ(u->nb_params, 4);
    // A pair splits at its first "=", so "d==e" has the value "=e". A name without "=" gets an
    // empty value and not NULL, and "%20" stays encoded.
    const char *want[][2] = {{"a", "1"}, {"b", ""}, {"c", "%20"}, {"d", "=e"}};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(u->params[i].key, want[i][0]);
        EXPECT_STREQ(u->params[i].value, want[i][1]);
    }
    n_url_free(&u);

    std::string many = "http://h/?";
    // Seventy pairs are six more than fit. The parse still succeeds and keeps the first 64 in
    // order, so the last one is k63.
    for (int i = 0; i < 70; i++) many += "k" + std::to_string(i) + "=" + std::to_string(i) + "&";
    u = n_url_parse(many.c_str());
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->nb_params, N_URL_MAX_PARAMS);
    EXPECT_STREQ(u->params[63].key, "k63");
    EXPECT_STREQ(u->params[63].value, "63");
    n_url_free(&u);
}

TEST(UrlBuild, DefaultPortsBracketsAndNulls) {
    // The fields of N_URL are pointers to writable char, to which string literals do not convert,
    // hence the arrays.
    char https[] = "https", http[] = "http", h[] = "h", x[] = "/x", v6[] = "::1", q[] = "a=1", empty[] = "";
    const struct {
        char *scheme, *host;
        // A port is left out only when it is the default of its own scheme: 443 disappears under
        // https and stays under http.
        int port;
        char *path, *query;
        const char *want;
    } cases[] = {
        {https, h, 443, x, NULL, "https://h/x"},
        {http, h, 443, x, NULL, "http://h:443/x"},
        {http, h, 80, x, q, "http://h/x?a=1"},
        {http, v6, 8080, x, empty, "http://[::1]:8080/x"},
        {NULL, NULL, 0, NULL, NULL, "http://localhost/"},
    };
    for (const auto &c : cases) {
        // The struct starts zeroed, so members the table does not set are null or 0. It borrows
        // the arrays above and must not go to n_url_free.
        N_URL u = {};
        u.scheme = c.scheme;
        u.host = c.host;
        u.port = c.port;
        u.path = c.path;
        u.query = c.query;
        EXPECT_EQ(take(n_url_build(&u)), c.want);
    }
    EXPECT_EQ(n_url_build(NULL), nullptr);

    // The parse takes the brackets off the host and the build puts them back. Without them the
    // colons of the address would run into the one before the port.
    N_URL *u = n_url_parse("http://[::1]:8080/x");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(take(n_url_build(u)), "http://[::1]:8080/x");
    n_url_free(&u);
}

TEST(UrlCanonical, FormsAndPathNormalisation) {
    const struct {
        // The first row traced: scheme and host become lower case, port 80 is the http default and
        // goes, ".." cancels "a", and "." vanishes, which leaves "/b/c". Path and query keep their
        // case, and "%41" is not decoded. A final "." or ".." leaves a slash at the end, as
        // "/a/b/.." gives "/a/".
        const char *url, *want;
    } cases[] = {
        {"HTTP://Shop.TEST:80/a/../b/./c", "http://shop.test/b/c"},
        {"https://H:443", "https://h/"},
        {"HTTPS://h:80/", "https://h:80/"},
        {"http://[::1]:80/", "http://[::1]/"},
        {"http://U:P@Host/x?Q=A", "http://host/x?Q=A"},
        {"http://h/a/./b/../c/", "http://h/a/c/"},
        {"http://h/..", "http://h/"},
        {"http://h//a//b", "http://h/a/b"},
        {"http://h/a/b/..", "http://h/a/"},
        {"http://h/a/.", "http://h/a/"},
        {"http://h/../../x", "http://h/x"},
        {"http://h/a?", "http://h/a"},
        {"http://h/%41/", "http://h/%41/"},
    };
    for (const auto &c : cases) EXPECT_EQ(canonical(c.url), c.want) << c.url;
    EXPECT_EQ(n_url_canonicalize(NULL), nullptr);
    EXPECT_EQ(n_url_canonicalize_string(NULL), nullptr);
}

TEST(UrlCanonical, LongPathsAreCutWholeAndStayCanonical) {
    std::string many = "http://h";
    // These are 600 bytes in 300 segments, far shorter than the path accepted below, so it is the
    // number of segments that cuts this one to 256.
    for (int i = 0; i < 300; i++) many += "/s";
    std::string c = canonical(many.c_str());
    EXPECT_EQ(c, "http://h" + [] {
        std::string p;
        for (int i = 0; i < 256; i++) p += "/s";
        return p;
    }());

    // A segment that does not fit whole is left out, never cut into a
    // shorter one that would read differently ("..x" into "..").
    std::string longer = "http://h/" + std::string(2044, 'a') + "/..xyz/b";
    // The path up to the last "a" has 2,045 bytes, and "/..xyz" would bring it to 2,051. The cut
    // ends the path there: the short "/b" behind it is not added either.
    c = canonical(longer.c_str());
    EXPECT_EQ(c, "http://h/" + std::string(2044, 'a'));
    // A second pass must change nothing. Had the segment been cut to "..", this pass would remove
    // the long segment before it.
    EXPECT_EQ(canonical(c.c_str()), c);
}

TEST(UrlCoding, EncodeAndDecode) {
    EXPECT_EQ(take(n_url_encode("a b~")), "a%20b~");
    // \xFF is negative where char is signed, so the encoder has to treat it as an unsigned byte to
    // reach "%FF". The slash is encoded too, so this function suits a single component and not a
    // whole path.
    EXPECT_EQ(take(n_url_encode("\xFF/")), "%FF%2F");
    EXPECT_EQ(n_url_encode(NULL), nullptr);
    const struct {
        const char *in;
        // A std::string is needed for the row whose result begins with a NUL. Broken escapes such
        // as "%4g" or a final "%" are copied as they stand, and "+" becomes a space.
        std::string want;
    } cases[] = {
        {"%4g+%41", "%4g A"},
        {"a%4", "a%4"},
        {"a%", "a%"},
        {"%41", "A"},
        {"%e9%C3%A9", "\xE9\xC3\xA9"},
        {"%00x", "\0x"s},
    };
    for (const auto &c : cases) EXPECT_EQ(take(n_url_decode(c.in)), c.want) << c.in;
    EXPECT_EQ(n_url_decode(NULL), nullptr);
}

TEST(UrlResolve, IssueTable) {
    const struct {
        // "../d?q" against "/a/b/c" first drops "c", then "b" for the "..", and gives "/a/d?q".
        // The base's query survives only when the reference is empty, NULL or just a fragment. A
        // reference with its own host takes nothing from the base but the scheme.
        const char *base, *ref, *want;
    } cases[] = {
        {"http://h/a/b/c", "../d?q", "http://h/a/d?q"},
        {"http://h/a/b/c", "//other/x", "http://other/x"},
        {"http://h/a/b/c", "//other", "http://other/"},
        {"http://h/p?z", "", "http://h/p?z"},
        {"http://h/p?z", NULL, "http://h/p?z"},
        {"http://h/p?z", "#frag", "http://h/p?z"},
        {"http://h/p?z", "?y", "http://h/p?y"},
        {"http://h/p?z", "q", "http://h/q"},
        {"http://h/a/b/c", "mailto:x#frag", "mailto:x"},
        {"http://h:8080/a", "b", "http://h:8080/b"},
        {"http://[::1]:8080/a/", "b", "http://[::1]:8080/a/b"},
        {"shop.test", "x", "http://shop.test/x"},
    };
    // str is needed for the NULL reference, since a null char pointer must not be streamed.
    for (const auto &c : cases) EXPECT_EQ(resolve(c.base, c.ref), c.want) << c.base << " + " << str(c.ref);
    EXPECT_EQ(n_url_resolve(NULL, "x"), nullptr);
}

// python3's urljoin is an independent implementation of RFC 3986's
// resolution: both must agree on the RFC's examples (fragments dropped, an
// empty path written as "/", the RFC's "http:g" left out since urljoin reads
// a same-scheme reference as relative).
TEST(UrlResolve, AgreesWithPythonUrljoin) {
    const char *base = "http://a/b/c/d;p?q";
    const std::vector<std::string> refs = {
        "g:h",    "g",        "./g",       "g/",         "/g",        "//g",         "?y",       "g?y",
        "#s",     "g#s",      "g?y#s",     ";x",         "g;x",       "g;x?y#s",     "",         ".",
        "./",     "..",       "../",       "../g",       "../..",     "../../",      "../../g",  "../../../g",
        "../../../../g", "/./g", "/../g",  "g.",         ".g",        "g..",         "..g",      "./../g",
        "./g/.",  "g/./h",    "g/../h",    "g;x=1/./y",  "g;x=1/../y", "g?y/./x",    "g?y/../x", "g#s/./x",
    };
    // References go in by standard input, one a line, so the empty one is an empty line. The [:-1]
    // removes only the piece after the last line end. The added "/" is limited to results with a
    // host, which leaves "g:h" alone.
    std::string script =
        "import sys, urllib.parse as u\n"
        "base = sys.argv[1]\n"
        "for ref in sys.stdin.read().split('\\n')[:-1]:\n"
        "    r = u.urldefrag(u.urljoin(base, ref))[0]\n"
        "    s = u.urlsplit(r)\n"
        "    if s.netloc and s.path == '':\n"
        "        r = u.urlunsplit((s.scheme, s.netloc, '/', s.query, ''))\n"
        "    print(r)\n";
    std::string input;
    for (const std::string &r : refs) input += r + "\n";
    ToolResult py = run_tool({"python3", "-c", script, base}, input);
    ASSERT_EQ(py.status, 0) << "python3 must be installed: " << py.err;
    std::vector<std::string> want;
    for (size_t at = 0, nl; (nl = py.out.find('\n', at)) != std::string::npos; at = nl + 1)
        want.push_back(py.out.substr(at, nl - at));
    // Checked before the loop, which indexes want by the position in refs.
    ASSERT_EQ(want.size(), refs.size()) << py.out;
    for (size_t i = 0; i < refs.size(); i++) EXPECT_EQ(resolve(base, refs[i].c_str()), want[i]) << "ref " << refs[i];
}
