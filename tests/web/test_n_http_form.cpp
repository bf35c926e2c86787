/* Forms, multipart bodies, the MIME table and server cookies: the decoders'
 * accept and refuse tables, bodies found by offset in the caller's buffer,
 * and Set-Cookie values byte for byte. */
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "vaskoro/n_http_form.h"

using namespace std::string_literals;

namespace {

// Built from the stored lengths rather than from a terminator, so the comparison covers the exact
// bytes of name and value.
std::string field(const N_HTTP_FORM *f, size_t i) {
    return std::string(f->fields[i].name, f->fields[i].name_len) + "=" +
           std::string(f->fields[i].value, f->fields[i].value_len);
}

std::string boundary_of(const std::string &ct) {
    // Prefilled so that a refusal can be seen to clear the buffer; an untouched buffer would still
    // start with 'j'.
    char out[N_HTTP_BOUNDARY_MAX + 1] = "junk";
    int ok = n_http_form_multipart_boundary(ct.data(), ct.size(), out);
    // On success both sides are true. On failure the right side is true only if out still holds
    // text, so the check demands an empty string after a refusal.
    EXPECT_EQ(ok != 0, out[0] != '\0' || ok) << ct;
    return ok ? std::string(out) : "<fail>";
}

// The caller owns the result and releases it with n_http_form_multipart_free. Parts refer to body
// by offset, so body has to be kept for as long as their contents are read.
N_HTTP_FORM_MULTIPART *parse_mp(const std::string &body, const char *boundary = "XyZ", size_t max_parts = 8) {
    return n_http_form_multipart_parse(body.data(), body.size(), boundary, max_parts);
}

std::string body_of(const std::string &buf, const N_HTTP_FORM_PART *p) {
    return p ? buf.substr(p->body_off, p->body_len) : "<none>";
}

}  // namespace

TEST(HttpForm, UrlencodedFieldsKeepOrderAndDuplicates) {
    // The empty piece between the two "&" is skipped and does not count, so a limit of 3 is just
    // enough. "%41+c" decodes to "A c".
    const std::string body = "a=1&&b=%41+c&a=2";
    N_HTTP_FORM *f = n_http_form_parse(body.data(), body.size(), 3, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->nb_fields, 3u);
    EXPECT_EQ(field(f, 0), "a=1");
    EXPECT_EQ(field(f, 1), "b=A c");
    EXPECT_EQ(field(f, 2), "a=2");
    size_t len = 0;
    // For a repeated name the last value wins: "a" was sent as 1 and then 2, so the lookup gives 2
    // while the count still reports both.
    EXPECT_STREQ(n_http_form_get(f, "a", &len), "2");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(n_http_form_count(f, "a"), 2u);
    EXPECT_EQ(n_http_form_get(f, "A", &len), nullptr);
    n_http_form_free(&f);
    EXPECT_EQ(f, nullptr);

    // Created before the parse so that its message is captured. Going over the limit refuses the
    // whole form instead of cutting it down to the first two fields.
    LogCapture log;
    EXPECT_EQ(n_http_form_parse(body.data(), body.size(), 2, 0), nullptr);
    EXPECT_TRUE(log.has("form: more than 2 fields"));
}

TEST(HttpForm, StrictAndLenientDecoding) {
    // Strict parsing refuses the whole body for one bad field, while the lenient flag drops that
    // field and keeps the rest: "x=%zz&y=1" becomes "y=1". N_HTTP_FORM_ANY_BYTES lifts the UTF-8
    // check, so C3 28 passes although 28 is no continuation byte, but a decoded NUL is still
    // refused.
    const struct {
        const char *body;
        int flags;
        const char *fields; /* the fields joined by "&", or NULL when refused */
    } cases[] = {
        {"x=%zz&y=1", 0, NULL},
        {"x=%zz&y=1", N_HTTP_FORM_LENIENT, "y=1"},
        {"=5", 0, NULL},
        {"=5&k", N_HTTP_FORM_LENIENT, "k="},
        {"v=%C3%28", 0, NULL},
        {"v=%C3%28", N_HTTP_FORM_ANY_BYTES, "v=\xC3("},
        {"v=%C3%A9", 0, "v=\xC3\xA9"},
        {"n%00=1", N_HTTP_FORM_ANY_BYTES, NULL},
        {"a=%4", 0, NULL},
        {"a=b=c&&&", 0, "a=b=c"},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        N_HTTP_FORM *f = n_http_form_parse(c.body, strlen(c.body), 8, c.flags);
        if (!c.fields) {
            EXPECT_EQ(f, nullptr) << c.body;
            // Normally f is null here, and free accepts that; the call matters when the
            // expectation above fails and a form was returned after all.
            n_http_form_free(&f);
            continue;
        }
        ASSERT_NE(f, nullptr) << c.body;
        std::string joined;
        // Joining in index order checks the order, the count and the contents in one comparison.
        // An empty body must give a form with no fields, hence an empty string, and not a null
        // result.
        for (size_t i = 0; i < f->nb_fields; i++) joined += (i ? "&" : "") + field(f, i);
        EXPECT_EQ(joined, c.fields) << c.body;
        n_http_form_free(&f);
    }
    // A null body with a non-zero length is refused, and so is a field limit of zero, even for a
    // valid body.
    EXPECT_EQ(n_http_form_parse(NULL, 1, 8, 0), nullptr);
    EXPECT_EQ(n_http_form_parse("a=1", 3, 0, 0), nullptr);
}

TEST(HttpForm, PercentDecodeAppendsOrLeavesTheStringAlone) {
    N_STR *out = NULL;
    EXPECT_FALSE(n_http_percent_decode("%zz", 3, 0, &out));
    EXPECT_EQ(out, nullptr) << "NULL stays NULL";
    // The first success creates the string. Without N_HTTP_FORM_PLUS_SPACE a plus sign stays as it
    // is; the next call sets the flag, turns "+" into a space and appends to the same string.
    ASSERT_TRUE(n_http_percent_decode("a+b%21", 6, 0, &out));
    EXPECT_STREQ(out->data, "a+b!");
    ASSERT_TRUE(n_http_percent_decode("+c", 2, N_HTTP_FORM_PLUS_SPACE, &out));
    EXPECT_STREQ(out->data, "a+b! c");
    const struct {
        const char *in;
        int flags;
    } refused[] = {{"%C3%28", 0}, {"%00", N_HTTP_FORM_ANY_BYTES}, {"%4", 0}, {"%g1", 0}};
    // Each refusal must leave the earlier text whole. "%C3%28" begins with a valid escape, so a
    // decoder that appended as it went would leave a stray byte behind.
    for (const auto &r : refused) {
        EXPECT_FALSE(n_http_percent_decode(r.in, strlen(r.in), r.flags, &out)) << r.in;
        EXPECT_EQ(std::string(out->data, out->written), "a+b! c") << r.in;
    }
    // An unescaped NUL is refused just like "%00", even when any other byte is allowed.
    const char raw_nul[] = {'a', '\0', 'b'};
    EXPECT_FALSE(n_http_percent_decode(raw_nul, 3, N_HTTP_FORM_ANY_BYTES, &out));
    ASSERT_TRUE(n_http_percent_decode("%C3%28", 6, N_HTTP_FORM_ANY_BYTES, &out));
    // Six bytes of "a+b! c" plus the two decoded bytes C3 and 28 make 8.
    EXPECT_EQ(out->written, 8u);
    free_nstr(&out);
    // Empty input is a success, not a refusal: it yields an allocated string of length 0, where a
    // failure would have left the pointer null.
    ASSERT_TRUE(n_http_percent_decode(NULL, 0, 0, &out));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->written, 0u);
    free_nstr(&out);
}

TEST(HttpMultipart, BoundaryFromTheContentType) {
    // Seventy characters is the longest boundary accepted; the row that adds one more "b" must be
    // refused.
    const std::string b70(70, 'b');
    // ct is a std::string because the last row holds a NUL. Its length is passed explicitly: 30
    // characters up to the equals sign plus 5 for the quoted value make 35. Spaces are allowed
    // inside a quoted boundary but not at its end, and a repeated boundary parameter is refused
    // instead of one being picked.
    const struct {
        std::string ct;
        const char *boundary; /* NULL: refused */
    } cases[] = {
        {"Multipart/Form-Data; boundary=\"abc def\"", "abc def"},
        {"  multipart/form-data ;charset=utf-8; BOUNDARY=x-1", "x-1"},
        {"multipart/form-data; boundary=" + b70, b70.c_str()},
        {"multipart/form-data; boundary=\"a'()+_,-./:=? b\"", "a'()+_,-./:=? b"},
        {"multipart/form-data; boundary=\"a\\\"b\"", NULL},
        {"multipart/form-data; boundary=" + b70 + "b", NULL},
        {"multipart/form-data; boundary=\"abc \"", NULL},
        {"multipart/form-data; boundary=a; boundary=b", NULL},
        {"multipart/form-data; boundary=\"\"", NULL},
        {"multipart/form-data; boundary=", NULL},
        {"multipart/form-data; boundary=\"abc", NULL},
        {"multipart/form-data boundary=abc", NULL},
        {"multipart/form-data;", NULL},
        {"multipart/form-data", NULL},
        {"multipart/mixed; boundary=abc", NULL},
        {"multipart/form-data; boundary=a@b", NULL},
        {std::string("multipart/form-data; boundary=\"a\0b\"", 35), NULL},
    };
    for (const auto &c : cases) EXPECT_EQ(boundary_of(c.ct), c.boundary ? c.boundary : "<fail>") << c.ct;
}

TEST(HttpMultipart, PartsAreOffsetsIntoTheCallersBuffer) {
    // The text before the first delimiter and after the closing one must not show up as parts. The
    // second delimiter has trailing spaces, which are tolerated, and header names are matched
    // without regard to case.
    const std::string body =
        "preamble text\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"title\"\r\n"
        "\r\n"
        "hello\r\nworld\r\n"
        "--XyZ  \r\n"
        "content-disposition: form-data; name=\"file\"; filename=\"a b.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "X-Ignored: yes\r\n"
        "\r\n"
        "\x00\x01 bytes\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"\r\n"
        "\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"title\"; filename=\"\"\r\n"
        "\r\n"
        "again\r\n"
        "--XyZ--\r\n"
        "epilogue"s; /* the literal holds a NUL */
    const std::string &buf = body;
    N_HTTP_FORM_MULTIPART *mp = parse_mp(buf);
    ASSERT_NE(mp, nullptr);
    ASSERT_EQ(mp->nb_parts, 4u);
    EXPECT_STREQ(mp->parts[0].name, "title");
    // The CRLF just before a delimiter belongs to the delimiter, so it is missing from the body
    // while the one between the two words stays.
    EXPECT_EQ(body_of(buf, &mp->parts[0]), "hello\r\nworld");
    EXPECT_FALSE(mp->parts[0].has_filename);
    const N_HTTP_FORM_PART *file = n_http_form_multipart_get(mp, "file");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->has_filename);
    EXPECT_STREQ(file->filename, "a b.txt");
    EXPECT_STREQ(file->content_type, "text/plain");
    // The length is given because the expected bytes start with a NUL, which would end a plain C
    // string at once: two control bytes, a space and "bytes" make 8.
    EXPECT_EQ(body_of(buf, file), std::string("\x00\x01 bytes", 8));
    // Here the delimiter follows the blank line directly, so the line break that ends the headers
    // also serves as the one before the delimiter, and the body has length 0.
    EXPECT_EQ(body_of(buf, n_http_form_multipart_get(mp, "empty")), "");
    // As with form fields, the last part of a repeated name is returned, here the fourth one
    // rather than the first.
    const N_HTTP_FORM_PART *last = n_http_form_multipart_get(mp, "title");
    EXPECT_EQ(body_of(buf, last), "again");
    // An empty filename still counts as present. has_filename tells it apart from the first part,
    // which had no such parameter.
    EXPECT_TRUE(last->has_filename);
    EXPECT_STREQ(last->filename, "");
    EXPECT_EQ(n_http_form_multipart_count(mp, "title"), 2u);
    EXPECT_EQ(n_http_form_multipart_get(mp, "Title"), nullptr);
    n_http_form_multipart_free(&mp);
    EXPECT_EQ(mp, nullptr);
}

TEST(HttpMultipart, RefusedBodies) {
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
    // The closing delimiter ends the body with no line break after it, which is accepted. The
    // refused rows are variations on this valid body, so each failure can be put down to the
    // defect its row names.
    const std::string ok = "--XyZ\r\n" + part + "--XyZ--";
    // The bytes C0 AF are an overlong encoding of "/", which is not valid UTF-8. The row for an
    // over-long header block puts its padding in a separate header, so the name itself stays
    // valid.
    const struct {
        const char *name;
        std::string body;
    } cases[] = {
        {"filename*", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename*=UTF-8''x\r\n\r\nv\r\n--XyZ--"},
        {"no name", "--XyZ\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\nv\r\n--XyZ--"},
        {"no disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--"},
        {"no headers", "--XyZ\r\n\r\nv\r\n--XyZ--"},
        {"two dispositions", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n"
                             "Content-Disposition: form-data; name=b\r\n\r\nv\r\n--XyZ--"},
        {"not form-data", "--XyZ\r\nContent-Disposition: attachment; name=a\r\n\r\nv\r\n--XyZ--"},
        {"two names", "--XyZ\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nv\r\n--XyZ--"},
        {"control byte in a name", "--XyZ\r\nContent-Disposition: form-data; name=\"a\tb\"\r\n\r\nv\r\n--XyZ--"},
        {"name not UTF-8", "--XyZ\r\nContent-Disposition: form-data; name=\"\xC0\xAF\"\r\n\r\nv\r\n--XyZ--"},
        {"201-byte name", "--XyZ\r\nContent-Disposition: form-data; name=" + std::string(201, 'n') +
                              "\r\n\r\nv\r\n--XyZ--"},
        {"header without colon", "--XyZ\r\nContent-Disposition form-data\r\n\r\nv\r\n--XyZ--"},
        {"no closing delimiter", "--XyZ\r\n" + part},
        {"delimiter then junk", "--XyZ\r\n" + part + "--XyZjunk"},
        {"opening is the closing one", "--XyZ--\r\n"},
        {"preamble too long", std::string(1100, 'p') + "\r\n" + ok},
        {"header block too long", "--XyZ\r\nX-Pad: " + std::string(8200, 'p') + "\r\n" + part + "--XyZ--"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        N_HTTP_FORM_MULTIPART *mp = parse_mp(c.body);
        EXPECT_EQ(mp, nullptr) << c.name;
        // Frees a result that should not exist, so a failed expectation does not leak; for the
        // expected null it does nothing.
        n_http_form_multipart_free(&mp);
    }
    N_HTTP_FORM_MULTIPART *mp = parse_mp(ok);
    EXPECT_NE(mp, nullptr);
    n_http_form_multipart_free(&mp);
    // With the boundary "XyZ" the allowance is 3 + 1030 = 1033 bytes. This preamble takes 1002
    // with its line break and passes, while the 1102 bytes in the table above do not.
    mp = parse_mp(std::string(1000, 'p') + "\r\n" + ok);
    EXPECT_NE(mp, nullptr) << "a preamble within the boundary's length + 1030 bytes";
    n_http_form_multipart_free(&mp);
    // Bad arguments are refused even though the body is valid: an empty, null or 71-character
    // boundary, and a part limit of zero.
    EXPECT_EQ(parse_mp(ok, ""), nullptr);
    EXPECT_EQ(parse_mp(ok, NULL), nullptr);
    EXPECT_EQ(parse_mp(ok, std::string(71, 'b').c_str()), nullptr);
    EXPECT_EQ(parse_mp(ok, "XyZ", 0), nullptr);
}

TEST(HttpMultipart, PartCountIsBoundedByMaxParts) {
    std::string body;
    // The parts share one name and carry their index as body, so the lookup below must return
    // "19", the last of them.
    for (int i = 0; i < 20; i++) body += "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + std::to_string(i) + "\r\n";
    body += "--XyZ--";
    N_HTTP_FORM_MULTIPART *mp = parse_mp(body, "XyZ", 20);
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(mp->nb_parts, 20u);
    EXPECT_EQ(body_of(body, n_http_form_multipart_get(mp, "f")), "19");
    n_http_form_multipart_free(&mp);
    // One part over the limit refuses the whole body; the first 19 are not returned.
    EXPECT_EQ(parse_mp(body, "XyZ", 19), nullptr);
}

TEST(HttpMime, TypesByExtension) {
    // The extension is what follows the last dot of the last path segment, before any "?" or "#",
    // in either case. So "/a.b/c" has none, since its dot is in a directory, and ".hidden" is a
    // name without an extension. Unknown extensions give null, not a default type.
    const struct {
        const char *path;
        const char *type;
    } cases[] = {
        {"/a/b.JSON?x=1", "application/json"}, {"/x.woff2", "font/woff2"}, {"/x.webmanifest", "application/manifest+json"},
        {"/7z/a.7z", "application/x-7z-compressed"}, {"/a.tar.gz#frag", "application/gzip"}, {"/a.zip", "application/zip"},
        {"/a.b/c", NULL}, {"/.hidden", NULL}, {"/x.", NULL}, {"/x.abcdefghijklmnop", NULL}, {"?a.json", NULL},
        {"#a.json", NULL}, {"/a.unknown", NULL}, {"", NULL},
    };
    for (const auto &c : cases) {
        const char *t = n_http_mime_type(c.path, strlen(c.path));
        if (c.type)
            EXPECT_STREQ(t, c.type) << c.path;
        else
            EXPECT_EQ(t, nullptr) << c.path;
    }
    EXPECT_TRUE(n_http_mime_table_check());
}

TEST(HttpCookie, HeaderScan) {
    // The header mixes spaces around "=", a repeated name, an empty piece, a name without "=" and
    // a quoted value.
    const std::string h = "a=1; b = 2 ; a=3;;flag; q=\"x y\"";
    size_t len = 99;
    const char *v = n_http_cookie_get(h.data(), h.size(), "b", &len);
    ASSERT_NE(v, nullptr);
    // The value is read through its length, since more header text may follow it. The spaces
    // around it are trimmed.
    EXPECT_EQ(std::string(v, len), "2");
    // For a repeated cookie the first value is returned, the opposite of the form and multipart
    // lookups, where the last one wins.
    v = n_http_cookie_get(h.data(), h.size(), "a", &len);
    EXPECT_EQ(std::string(v, len), "1");
    EXPECT_EQ(n_http_cookie_count(h.data(), h.size(), "a"), 2u);
    EXPECT_EQ(n_http_cookie_get(h.data(), h.size(), "A", &len), nullptr);
    // A miss resets the length, which still held 1 from the lookup before.
    EXPECT_EQ(len, 0u);
    v = n_http_cookie_get(h.data(), h.size(), "flag", &len);
    // A cookie without "=" is found with an empty value, so a caller has to test the pointer, not
    // the length, to tell it from a missing one.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(len, 0u);
    v = n_http_cookie_get(h.data(), h.size(), "q", &len);
    // Quotes are returned as part of the value; nothing is unquoted.
    EXPECT_EQ(std::string(v, len), "\"x y\"");
    EXPECT_EQ(n_http_cookie_get(h.data(), h.size(), "", &len), nullptr);
    // Three bytes cover just "a=1", so the second "a" further on must not be counted.
    EXPECT_EQ(n_http_cookie_count(h.data(), 3, "a"), 1u) << "only len bytes are read";
}

TEST(HttpCookie, SetCookieBuildsExactlyOrLeavesTheStringAlone) {
    // A lifetime of 0 deletes the cookie: it writes Max-Age=0 and also an Expires date at the
    // epoch. The positive lifetime further down writes Max-Age alone.
    N_HTTP_SET_COOKIE c = {"id", "v", "/", "example.test", 0, 1, 1, N_HTTP_SAMESITE_LAX};
    N_STR *out = NULL;
    ASSERT_TRUE(n_http_set_cookie_build(&out, &c));
    EXPECT_STREQ(out->data,
                 "id=v; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/; Domain=example.test; Secure; "
                 "HttpOnly; SameSite=Lax");
    free_nstr(&out);
    // A null value is written as an empty one, and -1 leaves out the lifetime, so nothing but "s="
    // remains.
    N_HTTP_SET_COOKIE plain = {"s", NULL, NULL, NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET};
    ASSERT_TRUE(n_http_set_cookie_build(&out, &plain));
    EXPECT_STREQ(out->data, "s=");
    N_HTTP_SET_COOKIE host = {"__Host-id", "1", "/", NULL, 3600, 1, 0, N_HTTP_SAMESITE_STRICT};
    ASSERT_TRUE(n_http_set_cookie_build(&out, &host));
    // The build appends without a separator: the leading "s=" is left from the call before.
    EXPECT_STREQ(out->data, "s=__Host-id=1; Max-Age=3600; Path=/; Secure; SameSite=Strict");

    // Snapshot of the text built so far. Each refused cookie must leave it unchanged, so no
    // partial attributes may be written before a check fails.
    const std::string before(out->data, out->written);
    // The "__Host-" prefix requires the path "/", the secure flag and no domain; "__Secure-" and
    // SameSite=None require the secure flag. A null logged means that no particular message is
    // checked for that row.
    const struct {
        const char *why;
        N_HTTP_SET_COOKIE cookie;
        const char *logged;
    } refused[] = {
        {"__Host- with a domain", {"__Host-id", "1", "/", "example.test", -1, 1, 0, N_HTTP_SAMESITE_UNSET}, NULL},
        {"__Host- with another path", {"__Host-id", "1", "/a", NULL, -1, 1, 0, N_HTTP_SAMESITE_UNSET}, NULL},
        {"__Secure- without secure", {"__Secure-x", "1", NULL, NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET}, NULL},
        {"None without secure", {"n", "1", NULL, NULL, -1, 0, 0, N_HTTP_SAMESITE_NONE}, NULL},
        {"comma", {"n", "a,b", NULL, NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET}, "set-cookie: value byte 0x2c refused"},
        {"space", {"n", "a b", NULL, NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET}, "set-cookie: value byte 0x20 refused"},
        {"name", {"a b", "1", NULL, NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET}, "set-cookie: name is not a token"},
        {"empty name", {"", "1", NULL, NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET}, "set-cookie: name is not a token"},
        {"path with ;", {"n", "1", "/a;b", NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET}, NULL},
        {"empty path", {"n", "1", "", NULL, -1, 0, 0, N_HTTP_SAMESITE_UNSET}, NULL},
        {"domain byte", {"n", "1", NULL, "a_b", -1, 0, 0, N_HTTP_SAMESITE_UNSET}, NULL},
        {"max_age -2", {"n", "1", NULL, NULL, -2, 0, 0, N_HTTP_SAMESITE_UNSET}, NULL},
        {"same_site 4", {"n", "1", NULL, NULL, -1, 0, 0, (N_HTTP_SAMESITE)4}, NULL},
    };
    for (const auto &r : refused) {
        // Opened anew for each row, ahead of the build, so that the message looked for belongs to
        // this cookie.
        LogCapture log;
        EXPECT_FALSE(n_http_set_cookie_build(&out, &r.cookie)) << r.why;
        EXPECT_EQ(std::string(out->data, out->written), before) << r.why;
        if (r.logged) {
            EXPECT_TRUE(log.has(r.logged)) << r.why << "\n" << log.text();
        }
        // The same refusal starting from a null pointer: no empty string may be allocated and left
        // for the caller to free.
        N_STR *fresh = NULL;
        EXPECT_FALSE(n_http_set_cookie_build(&fresh, &r.cookie));
        EXPECT_EQ(fresh, nullptr) << r.why;
    }
    free_nstr(&out);
}
