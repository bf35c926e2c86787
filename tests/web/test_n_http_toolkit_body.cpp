/* The HTTP toolkit's bodies: gzip written by Debian's gzip tool and by
 * zlib, raw and zlib-wrapped deflate, truncated and over-cap streams; and
 * multipart bodies built and read back, cut short, without delimiters, and
 * refused when their texts would break the framing. */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "tool_run.h"
#include "vaskoro/n_http_toolkit.h"

using namespace std::string_literals;

namespace {

// Copies by size, so NUL bytes inside s survive, and sets written by hand because memcpy leaves it
// alone. The extra byte is room for a NUL that written does not count. The caller owns the result.
N_STR *nstr(const std::string &s) {
    N_STR *n = new_nstr(s.size() + 1);
    memcpy(n->data, s.data(), s.size());
    n->written = s.size();
    return n;
}

/* zlib's deflate of s with the given window bits (31 gzip, 15 zlib, -15 raw). */
std::string deflated(const std::string &s, int wbits) {
    z_stream zs;
    // Zeroed allocator fields make zlib use its own malloc and free.
    memset(&zs, 0, sizeof zs);
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, wbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is asked after deflateInit2 because the bound depends on the chosen wrapper.
    // With that much room one deflate call with Z_FINISH must reach the end, so no loop is needed;
    // the string is then cut to total_out.
    std::string out(deflateBound(&zs, s.size()), '\0');
    zs.next_in = (Bytef *)s.data();
    zs.avail_in = (uInt)s.size();
    zs.next_out = (Bytef *)&out[0];
    zs.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

/* Decodes body; "<fail>" for -1 (then *out must be NULL). */
std::string decode(const std::string &body, const char *encoding, size_t max_out = N_HTTP_DECOMPRESS_MAX_OUT) {
    N_STR *in = nstr(body);
    // A junk address that is never followed: if a failing call left out untouched, the check for
    // NULL below would show it.
    N_STR *out = (N_STR *)0x1;
    int rc = n_http_decompress_body_ex(in, encoding, &out, max_out);
    // The input goes before the output is read, so a result that still pointed into it would show
    // up under a memory checker.
    free_nstr(&in);
    if (rc != 0) {
        EXPECT_EQ(out, nullptr);
        return "<fail>";
    }
    EXPECT_NE(out, nullptr);
    std::string s(out->data, out->written);
    // The decoded bytes must be followed by a NUL that written does not count, so callers can also
    // read them as a C string.
    EXPECT_EQ(out->data[out->written], '\0');
    free_nstr(&out);
    return s;
}

/* Text that compresses well but not trivially. */
std::string sample(size_t n) {
    std::string s;
    // Multiplying by 7919 and keeping three digits scatters the numbers (0, 919, 838 and so on),
    // so the lines are alike but not equal. The text is the same on each run, and resize cuts it
    // to exactly n bytes, even within a line.
    for (size_t i = 0; s.size() < n; i++) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample\r\n";
    s.resize(n);
    return s;
}

// A part as plain values, to write expectations with and to compare; an absent filename or content
// type is an empty string here.
struct Part {
    std::string name, filename, content_type, body;
};

// Each field is its own heap block, since n_http_multipart_part_free releases the part later.
// Without extra, disposition_extra stays NULL.
N_HTTP_MULTIPART_PART *make_part(const Part &p, const char *extra = NULL) {
    N_HTTP_MULTIPART_PART *m = (N_HTTP_MULTIPART_PART *)calloc(1, sizeof *m);
    m->name = strdup(p.name.c_str());
    m->filename = strdup(p.filename.c_str());
    m->content_type = strdup(p.content_type.c_str());
    m->body = nstr(p.body);
    m->disposition_extra = extra ? strdup(extra) : NULL;
    return m;
}

// Each part goes in with its free function, so the list owns it and freeing the list frees the
// parts.
LIST *part_list(const std::vector<Part> &parts) {
    LIST *l = new_generic_list(MAX_LIST_ITEMS);
    for (const Part &p : parts) list_push(l, make_part(p), n_http_multipart_part_free);
    return l;
}

std::vector<Part> read_parts(const std::string &body, const char *boundary) {
    N_STR *b = nstr(body);
    LIST *l = n_http_parse_multipart(b, boundary);
    // The body is freed before the parts are looked at, so they must hold copies and not pointers
    // into it.
    free_nstr(&b);
    std::vector<Part> out;
    // A NULL list is reported as a failure here, so a test that expects no parts cannot pass by
    // getting NULL in place of an empty list.
    EXPECT_NE(l, nullptr);
    if (!l) return out;
    for (LIST_NODE *n = l->start; n; n = n->next) {
        const N_HTTP_MULTIPART_PART *p = (const N_HTTP_MULTIPART_PART *)n->ptr;
        out.push_back({p->name, p->filename, p->content_type, std::string(p->body->data, p->body->written)});
        // The reader leaves disposition_extra unset; it serves only for building.
        EXPECT_EQ(p->disposition_extra, nullptr);
    }
    n_http_multipart_free(&l);
    EXPECT_EQ(l, nullptr);
    return out;
}

// Order matters, and std::string comparison covers the full length, so bytes after a NUL in a body
// count too.
bool same(const std::vector<Part> &a, const std::vector<Part> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].name != b[i].name || a[i].filename != b[i].filename || a[i].content_type != b[i].content_type ||
            a[i].body != b[i].body)
            return false;
    return true;
}

}  // namespace

TEST(HttpToolkitBody, GzipFromTheGzipToolAndFromZlib) {
    const std::string text = sample(300000);
    ToolResult gz = run_tool({"gzip", "-c", "-9"}, text);
    ASSERT_EQ(gz.status, 0) << "gzip must be installed: " << gz.err;
    // Makes sure the sample really shrank, to under a quarter, so that decoding it has real work
    // to do.
    ASSERT_LT(gz.out.size(), text.size() / 4);
    EXPECT_EQ(decode(gz.out, "gzip"), text);
    // The coding name is matched whatever its case, "x-gzip" counts as gzip, and a second name
    // after the comma does not get in the way.
    EXPECT_EQ(decode(gz.out, "X-GZIP, br"), text);
    EXPECT_EQ(decode(deflated(text, 31), "gzip"), text);
    // gzip only: a zlib stream labelled gzip is refused.
    EXPECT_EQ(decode(deflated(text, 15), "gzip"), "<fail>");
}

/* "cat a.gz b.gz" is one gzip body of two members: both are decoded, the
 * way gzip -d reads it; bytes after the last member that begin none are
 * refused rather than dropped unseen. */
TEST(HttpToolkitBody, EveryGzipMemberIsReadAndTrailingBytesRefused) {
    const std::string a = sample(70000), b = "second member\n";
    ToolResult ga = run_tool({"gzip", "-c"}, a);
    ToolResult gb = run_tool({"gzip", "-c"}, b);
    ASSERT_EQ(ga.status, 0) << ga.err;
    ASSERT_EQ(gb.status, 0) << gb.err;
    const std::string joined = ga.out + gb.out;
    // The gzip tool reads the joined stream first, so the expectation rests on its behaviour and
    // not on this decoder's.
    ToolResult tool = run_tool({"gzip", "-d", "-c"}, joined);
    ASSERT_EQ(tool.out, a + b);
    EXPECT_EQ(decode(joined, "gzip"), a + b);
    EXPECT_EQ(decode(gb.out + ga.out + gb.out, "gzip"), b + a + b);
    /* an empty member in between adds nothing */
    ToolResult empty = run_tool({"gzip", "-c"}, "");
    EXPECT_EQ(decode(ga.out + empty.out + gb.out, "gzip"), a + b);
    /* the cap counts every member */
    EXPECT_EQ(decode(joined, "gzip", a.size() + b.size()), a + b);
    // The two members inflate to 70000 and 14 bytes. A cap of 70014 passes and 70013 fails,
    // although each member alone would fit.
    EXPECT_EQ(decode(joined, "gzip", a.size() + b.size() - 1), "<fail>");
    LogCapture log;
    // The tails are a foreign byte, zero padding, half of the gzip magic, the whole magic with
    // nothing after it, and a member short of its last byte. The complete first member does not
    // save the body: the whole of it is refused.
    for (const std::string &tail : {"x"s, "\0\0\0\0"s, "\x1f"s, "\x1f\x8b"s, gb.out.substr(0, gb.out.size() - 1)}) {
        EXPECT_EQ(decode(ga.out + tail, "gzip"), "<fail>") << tail.size();
    }
    EXPECT_TRUE(log.contains("n_http_decompress_body: gzip body refused: bytes after the last gzip member"));
}

TEST(HttpToolkitBody, DeflateRawFirstThenZlib) {
    const std::string text = sample(5000);
    {
        LogCapture log;
        // Raw deflate must succeed at the first attempt, so the log may not mention the second
        // one.
        EXPECT_EQ(decode(deflated(text, -15), "deflate"), text);
        EXPECT_FALSE(log.contains("trying the zlib wrapper"));
    }
    {
        LogCapture log;
        // A zlib stream fails as raw deflate and is read on the second attempt, which the log line
        // proves. The mixed-case name must match too.
        EXPECT_EQ(decode(deflated(text, 15), "Deflate"), text);
        EXPECT_TRUE(log.contains("trying the zlib wrapper")) << log.text();
    }
    // Neither form: refused after both attempts.
    LogCapture log;
    EXPECT_EQ(decode("not deflate at all", "deflate"), "<fail>");
    EXPECT_TRUE(log.contains("n_http_decompress_body: deflate body refused")) << log.text();
}

TEST(HttpToolkitBody, CopiesTruncationAndTheCap) {
    // With "identity" or no encoding the bytes are copied as they are, with the NUL in the middle
    // kept.
    EXPECT_EQ(decode("plain\0bytes"s, "identity"), "plain\0bytes"s);
    EXPECT_EQ(decode("plain", NULL), "plain");
    // An empty body is passed through as empty, though it is not a valid gzip stream.
    EXPECT_EQ(decode("", "gzip"), "");

    const std::string text = sample(100000);
    const std::string gz = deflated(text, 31);
    {
        // Cut anywhere: refused at once, never waiting for more.
        LogCapture log;
        // The cuts fall after the first byte, right after the 10-byte gzip header, in the middle,
        // and one byte before the end. In the last case the data is complete and only the trailer
        // is short, yet it must still fail.
        for (size_t cut : {(size_t)1, (size_t)10, gz.size() / 2, gz.size() - 1})
            EXPECT_EQ(decode(gz.substr(0, cut), "gzip"), "<fail>") << cut;
        EXPECT_TRUE(log.contains("ends before its end marker")) << log.text();
    }
    // Exactly the cap passes; one byte less is refused and logged.
    EXPECT_EQ(decode(gz, "gzip", text.size()), text);
    LogCapture log;
    // The text is 100000 bytes long, which is where the 99999 in the log line comes from.
    EXPECT_EQ(decode(gz, "gzip", text.size() - 1), "<fail>");
    EXPECT_TRUE(log.contains("inflates past the 99999-byte cap")) << log.text();

    // 64 MiB of zeros in a few kilobytes: past the default cap.
    const std::string bomb = deflated(std::string(N_HTTP_DECOMPRESS_MAX_OUT + 1, '\0'), 31);
    // The input stays small, so the refusal that follows comes from the size of the output.
    ASSERT_LT(bomb.size(), 100000u);
    EXPECT_EQ(decode(bomb, "gzip"), "<fail>");
    // The call without a cap argument must apply the same default cap, and must leave out as NULL
    // when it fails.
    N_STR *in = nstr(bomb), *out = NULL;
    EXPECT_EQ(n_http_decompress_body(in, "gzip", &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n_http_decompress_body(NULL, "gzip", &out), -1);
    EXPECT_EQ(n_http_decompress_body(in, "gzip", NULL), -1);
    free_nstr(&in);
}

TEST(HttpToolkitMultipart, BoundaryFromContentType) {
    // The size includes the NUL, so 4 holds "abc" but not "abcd". Quotes are taken off, the value
    // ends at the next semicolon, and the media type and parameter name match in either case. A
    // missing or empty boundary, or a type other than multipart, gives -1.
    const struct {
        const char *ct;
        size_t outsz;
        int rc;
        const char *want;
    } cases[] = {
        {"multipart/form-data; boundary=\"a b\"", 16, 0, "a b"},
        {"multipart/form-data; boundary=abc; charset=utf-8", 16, 0, "abc"},
        {"Multipart/Form-Data;BOUNDARY=x-y", 16, 0, "x-y"},
        {"multipart/form-data; boundary=abcd", 4, -1, ""},
        {"multipart/form-data; boundary=abc", 4, 0, "abc"},
        {"multipart/form-data", 16, -1, ""},
        {"multipart/form-data; boundary=", 16, -1, ""},
        {"text/plain; boundary=abc", 16, -1, ""},
    };
    for (const auto &c : cases) {
        // Starts as "junk" so that a failing call has to empty the buffer and not merely leave it
        // alone.
        char out[16] = "junk";
        EXPECT_EQ(n_http_multipart_boundary(c.ct, out, c.outsz), c.rc) << c.ct;
        EXPECT_STREQ(out, c.want) << c.ct;
    }
    LogCapture log;
    // An array of exactly the stated size, so a write past it would hit memory that is not its
    // own.
    char out[4];
    EXPECT_EQ(n_http_multipart_boundary("multipart/form-data; boundary=abcd", out, sizeof out), -1);
    EXPECT_TRUE(log.contains("does not fit")) << log.text();
    EXPECT_EQ(n_http_multipart_boundary(NULL, out, 4), -1);
    EXPECT_EQ(n_http_multipart_boundary("multipart/form-data; boundary=a", out, 0), -1);
}

TEST(HttpToolkitMultipart, BuildThenParseGivesThePartsBack) {
    // The bodies come close to the framing without being it: "\r\n--y" looks like a delimiter but
    // does not name the boundary XyZ, and "--" stands alone. NUL and 0xFF bytes must survive, and
    // so must the backslashes in the filename.
    const std::vector<Part> parts = {
        {"title", "", "", "hello"},
        {"file", "a b.bin", "application/octet-stream", "x\r\n--y\r\n--\r\nbin\0\xff"s},
        {"empty", "", "text/plain", ""},
        {"path", "C:\\dir\\f.txt", "", "--"},
    };
    LIST *l = part_list(parts);
    N_STR *body = n_http_build_multipart(l, "XyZ");
    ASSERT_NE(body, nullptr);
    const std::string b(body->data, body->written);
    // An empty filename and content type are left out altogether and not written as empty values.
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(b.rfind("--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n", 0), 0u) << b;
    // The closing line "--XyZ--" with its CR LF is 9 bytes long.
    EXPECT_EQ(b.substr(b.size() - 9), "--XyZ--\r\n");
    EXPECT_TRUE(same(read_parts(b, "XyZ"), parts));
    free_nstr(&body);
    n_http_multipart_free(&l);

    // CR, LF and '"' go out in the HTML form encoding and read back so.
    l = part_list({{"a\"b\r\nc", "q\"", "", "v"}});
    body = n_http_build_multipart(l, "B");
    ASSERT_NE(body, nullptr);
    EXPECT_NE(std::string(body->data).find("name=\"a%22b%0D%0Ac\"; filename=\"q%22\"\r\n"), std::string::npos);
    // The reader does not undo the escapes, so such names do not come back as they went in: a
    // quote returns as "%22".
    EXPECT_TRUE(same(read_parts(std::string(body->data, body->written), "B"), {{"a%22b%0D%0Ac", "q%22", "", "v"}}));
    free_nstr(&body);
    n_http_multipart_free(&l);

    // disposition_extra goes in as it stands; an empty list gives the
    // closing line alone.
    l = new_generic_list(MAX_LIST_ITEMS);
    list_push(l, make_part({"n", "", "", "v"}, "; x=\"1\""), n_http_multipart_part_free);
    body = n_http_build_multipart(l, "B");
    ASSERT_NE(body, nullptr);
    EXPECT_NE(std::string(body->data).find("name=\"n\"; x=\"1\"\r\n"), std::string::npos);
    free_nstr(&body);
    n_http_multipart_free(&l);
    l = new_generic_list(MAX_LIST_ITEMS);
    body = n_http_build_multipart(l, "B");
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body->data, "--B--\r\n");
    free_nstr(&body);
    n_http_multipart_free(&l);
    // The call above has set l to NULL, so freeing again through the same pointer must do nothing,
    // and so must passing no pointer at all.
    n_http_multipart_free(&l);
    n_http_multipart_free(NULL);
}

TEST(HttpToolkitMultipart, FramingTextsRefused) {
    // A line break in the content type or the extra text would start a header of its own. A body
    // with "--B" at the start of a line would read as a delimiter, and so would one that begins
    // with it, because the blank line before the body puts it at the start of a line.
    const struct {
        Part part;
        const char *extra;
    } refused[] = {
        {{"n", "", "text/plain\r\nX-Evil: 1", "v"}, NULL},
        {{"n", "", "text/plain", "v"}, "; a=1\nX-Evil: 1"},
        {{"n", "", "", "a\r\n--B\r\nContent-Disposition: form-data; name=\"forged\"\r\n\r\nz"}, NULL},
        {{"n", "", "", "--B--"}, NULL},
    };
    for (const auto &c : refused) {
        LIST *l = new_generic_list(MAX_LIST_ITEMS);
        list_push(l, make_part(c.part, c.extra), n_http_multipart_part_free);
        LogCapture log;
        EXPECT_EQ(n_http_build_multipart(l, "B"), nullptr) << c.part.body;
        EXPECT_TRUE(log.contains("n_http_build_multipart:")) << log.text();
        n_http_multipart_free(&l);
    }
    // What counts is the boundary in use: the same kind of body is accepted when the parts are
    // divided by C.
    LIST *l = part_list({{"n", "", "", "--Bx"}});
    N_STR *ok = n_http_build_multipart(l, "C");
    EXPECT_NE(ok, nullptr);
    free_nstr(&ok);
    EXPECT_EQ(n_http_build_multipart(l, ""), nullptr);
    // MIME limits a boundary to 70 characters, so 71 is refused, and so is an empty one.
    EXPECT_EQ(n_http_build_multipart(l, std::string(71, 'b').c_str()), nullptr);
    EXPECT_EQ(n_http_build_multipart(NULL, "B"), nullptr);
    n_http_multipart_free(&l);
}

TEST(HttpToolkitMultipart, TolerantReading) {
    // a ends with the line break that must come before the next delimiter, so more can be joined
    // on; z stops right after its body, with neither line break nor delimiter.
    const std::string a = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nA\r\n";
    const std::string z = "--b\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\nZ";
    // The last part without its delimiter is dropped; the ones before stay.
    EXPECT_TRUE(same(read_parts(a + z, "b"), {{"a", "", "", "A"}}));
    EXPECT_TRUE(same(read_parts(a + "--b--\r\n", "b"), {{"a", "", "", "A"}}));
    // A part the reader refuses ends the list there.
    EXPECT_TRUE(same(read_parts(a + "--b\r\nContent-Type: x\r\n\r\nno name\r\n" + a + "--b--", "b"), {{"a", "", "", "A"}}));
    // No delimiter at all: an empty list, not NULL.
    EXPECT_TRUE(read_parts("just some bytes", "b").empty());
    // A closing delimiter with no part before it is an empty list as well.
    EXPECT_TRUE(read_parts("--b--\r\n", "b").empty());

    // An empty body is an error and gives NULL, unlike a body that has bytes but no delimiter. The
    // reader keeps the same boundary limits as the builder.
    N_STR *empty = nstr(""), *body = nstr(a);
    EXPECT_EQ(n_http_parse_multipart(empty, "b"), nullptr);
    EXPECT_EQ(n_http_parse_multipart(NULL, "b"), nullptr);
    EXPECT_EQ(n_http_parse_multipart(body, ""), nullptr);
    EXPECT_EQ(n_http_parse_multipart(body, std::string(71, 'b').c_str()), nullptr);
    free_nstr(&empty);
    free_nstr(&body);
}
