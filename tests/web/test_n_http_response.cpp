/* The response builder through a recording sink: exact framing bytes for
 * each kind of body, the header guard, streams, file ranges, and the Range
 * and reason tables. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_http_response.h"

namespace {

/* A byte sink that keeps what it is given, takes at most `max_take` bytes a
 * call, and can fail from its `fail_at`-th call on (0: never) by returning
 * `fail_result`. */
struct Sink {
    // Bytes accepted so far, over all calls; a failing or overclaiming call adds nothing.
    std::string out;
    // Includes the calls that fail, so a test can tell whether anything was tried after a failure.
    size_t calls = 0;
    size_t max_take = SIZE_MAX;
    // The longest buffer offered in one call, before max_take cuts it.
    size_t largest = 0;
    size_t fail_at = 0;
    ssize_t fail_result = -1;
    // Makes the sink report one byte more than it was offered, which no correct sink can do.
    bool overclaim = false;
};

// The order matters: the call is counted first, so fail_at = 1 fails the very first call, and the
// failure is decided before any bytes are kept.
ssize_t sink_write(void *ctx, const char *buf, size_t len) {
    Sink *s = static_cast<Sink *>(ctx);
    s->calls++;
    // With >= the sink stays broken once it has failed, so a retry cannot succeed unnoticed.
    if (s->fail_at && s->calls >= s->fail_at) return s->fail_result;
    if (s->overclaim) return (ssize_t)len + 1;
    size_t n = std::min(len, s->max_take);
    s->largest = std::max(s->largest, len);
    s->out.append(buf, n);
    return (ssize_t)n;
}

/* The written bytes with the generated Date line checked and cut out. */
std::string without_date(const std::string &text) {
    // A text without a Date line comes back unchanged, so a test that needs the line to be there
    // has to look for it itself.
    size_t at = text.find("\r\nDate: ");
    if (at == std::string::npos) return text;
    // The search starts 2 bytes on, past the CR LF in front of Date; otherwise it would find that
    // one again. The CR LF found here is kept and ends the line before Date.
    size_t end = text.find("\r\n", at + 2);
    EXPECT_EQ(end - (at + 8), 29u) << "an HTTP date is 29 characters";
    return text.substr(0, at) + text.substr(end);
}

// The text is copied before the N_STR is freed. On failure the result is an empty string and the
// test is marked as failed.
std::string head_of(const N_HTTP_RESP *r) {
    N_STR *h = NULL;
    EXPECT_TRUE(n_http_response_head(r, &h));
    std::string s = h ? std::string(h->data, h->written) : "";
    free_nstr(&h);
    return s;
}

// A NULL body appends nothing, while "" makes an append of zero bytes. The caller owns the
// response and releases it with n_http_response_free.
N_HTTP_RESP *with_body(int status, const char *body) {
    N_HTTP_RESP *r = n_http_response_new(status);
    // An ASSERT would not compile here, since it returns without a value and this function has to
    // return one.
    EXPECT_NE(r, nullptr);
    if (body) {
        EXPECT_TRUE(n_http_response_append(r, body, strlen(body)));
    }
    return r;
}

/* The streaming callbacks of these tests: `pieces` written in turn. */
struct Pieces {
    std::vector<std::string> pieces;
    // Raised by count_free, so it shows how often the response has given its user pointer back.
    int freed = 0;
};

// Stops at the first refused piece and returns 0, which tells the builder that the body is not
// complete.
int stream_pieces(void *user, N_HTTP_STREAM *s) {
    Pieces *p = static_cast<Pieces *>(user);
    for (const std::string &piece : p->pieces)
        if (!n_http_stream_write(s, piece.data(), piece.size())) return 0;
    return 1;
}

// Only counts: the Pieces objects live on the stack of the tests and must not be deleted.
void count_free(void *user) { static_cast<Pieces *>(user)->freed++; }

// A global because count_hook ignores its argument; each test sets it to 0 before a write that it
// counts.
int g_hook_calls = 0;
void count_hook(void *) { g_hook_calls++; }

}  // namespace

// The status line says HTTP/1.1 even to a 1.0 client. 204 and 304 drop both the body they were
// given and its length, while an answer to HEAD keeps the length 2 and drops only the bytes.
// Connection appears when the answer departs from the default of the client's version: close on
// 1.1, keep-alive on 1.0.
TEST(HttpResponseWrite, FramingOfEachKindOfAnswer) {
    const struct {
        const char *name;
        int status;
        const char *body;
        int keep_alive, version_minor, head_only;
        const char *expected;
    } cases[] = {
        {"200 kept alive on 1.1", 200, "hi", 1, 1, 0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
        {"200 closing", 200, "hi", 0, 1, 0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"},
        {"200 kept alive on 1.0", 200, "hi", 1, 0, 0,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi"},
        {"204", 204, "hi", 1, 1, 0, "HTTP/1.1 204 No Content\r\n\r\n"},
        {"304", 304, "hi", 1, 1, 0, "HTTP/1.1 304 Not Modified\r\n\r\n"},
        {"1xx", 103, NULL, 1, 1, 0, "HTTP/1.1 103 Informational\r\n\r\n"},
        {"answer to HEAD", 200, "hi", 1, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
        {"no body", 404, NULL, 1, 1, 0, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto &c : cases) {
        N_HTTP_RESP *r = with_body(c.status, c.body);
        ASSERT_TRUE(n_http_response_set_connection(r, c.keep_alive, c.version_minor, c.head_only));
        Sink sink;
        sink.max_take = 3; /* the sink takes a few bytes a call: the builder loops */
        EXPECT_TRUE(n_http_response_write(r, sink_write, &sink)) << c.name;
        EXPECT_EQ(without_date(sink.out), c.expected) << c.name;
        // Checked on the raw output, since without_date would let a missing line pass.
        EXPECT_NE(sink.out.find("\r\nDate: "), std::string::npos) << c.name;
        n_http_response_free(&r);
        // Freeing also clears the caller's pointer.
        EXPECT_EQ(r, nullptr);
    }
}

TEST(HttpResponseWrite, AnApplicationDateReplacesTheGeneratedOne) {
    N_HTTP_RESP *r = with_body(200, "");
    ASSERT_TRUE(n_http_response_add_header(r, "Date", "Sun, 06 Nov 1994 08:49:37 GMT"));
    n_http_response_set_connection(r, 1, 1, 0);
    // Compared without cutting the date, so a second, generated Date line would show up.
    // Application headers come before Content-Length.
    EXPECT_EQ(head_of(r), "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n");
    n_http_response_free(&r);
}

// A refused set is the delicate case: set replaces headers of the same name, so it has to check
// the new value before removing the old one. Otherwise the X-A rows with a control byte would lose
// the good X-A.
TEST(HttpResponseHeaders, GuardRefusesFramingAndBadBytesLeavingTheResponseAsItWas) {
    N_HTTP_RESP *r = with_body(200, "x");
    ASSERT_TRUE(n_http_response_add_header(r, "X-A", " v "));
    EXPECT_STREQ(n_http_response_get_header(r, "x-a"), "v");
    // The date is cut out because the clock may move on between two heads.
    const std::string before = without_date(head_of(r));
    LogCapture log;
    // One byte more than the longest value accepted; the 8192-byte value after the loop passes.
    const std::string long_value(8193, 'v');
    const struct {
        const char *name;
        const char *value;
        const char *logged; /* NULL: refused without a message */
    } refused[] = {
        {"Content-Length", "5", "response: Content-Length is set by the builder"},
        {"transfer-encoding", "chunked", "response: transfer-encoding is set by the builder"},
        {"CONNECTION", "close", "response: CONNECTION is set by the builder"},
        {"X-A", "a\nb", "response: control byte 0x0a in X-A refused"},
        {"X-A", "a\x7f", "response: control byte 0x7f in X-A refused"},
        {"X A", "v", NULL},
        {"", "v", NULL},
        {"X-Long", long_value.c_str(), NULL},
    };
    for (const auto &c : refused) {
        // Cleared for each row, so a message left by an earlier one cannot satisfy the check.
        log.clear();
        EXPECT_FALSE(n_http_response_add_header(r, c.name, c.value)) << c.name;
        EXPECT_FALSE(n_http_response_set_header(r, c.name, c.value)) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << c.name << ": " << log.text();
        }
        EXPECT_EQ(without_date(head_of(r)), before) << c.name;
    }
    EXPECT_TRUE(n_http_response_add_header(r, "X-Max", std::string(8192, 'v').c_str()));
    // Starts at 2 because X-A and X-Max are already there, which fills the table to exactly
    // N_HTTP_RESP_MAX_HEADERS.
    for (int i = 2; i < N_HTTP_RESP_MAX_HEADERS; i++) ASSERT_TRUE(n_http_response_add_header(r, "X-N", "1"));
    const std::string full = head_of(r);
    EXPECT_FALSE(n_http_response_add_header(r, "X-65", "1"));
    // Sizes are compared and not texts: the generated date may change between the two calls, but
    // it is always 29 characters long.
    EXPECT_EQ(head_of(r).size(), full.size());
    n_http_response_free(&r);
}

// The first set removes both X-A and x-a, since names are compared without case, and puts the new
// header after X-B. The second replaces that one, so a single X-A is left for the removal to
// count.
TEST(HttpResponseHeaders, SetReplacesEarlierOnesAndGoesLast) {
    N_HTTP_RESP *r = with_body(200, NULL);
    n_http_response_set_connection(r, 1, 1, 0);
    ASSERT_TRUE(n_http_response_add_header(r, "X-A", "1"));
    ASSERT_TRUE(n_http_response_add_header(r, "X-B", "b"));
    ASSERT_TRUE(n_http_response_add_header(r, "x-a", "2"));
    ASSERT_TRUE(n_http_response_set_header(r, "X-A", "3"));
    ASSERT_TRUE(n_http_response_set_header(r, "X-A", "4"));
    EXPECT_EQ(without_date(head_of(r)), "HTTP/1.1 200 OK\r\nX-B: b\r\nX-A: 4\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(n_http_response_remove_header(r, "X-A"), 1u);
    EXPECT_EQ(n_http_response_remove_header(r, "X-A"), 0u);
    EXPECT_EQ(n_http_response_get_header(r, "X-A"), nullptr);
    n_http_response_free(&r);
}

// The size line is hexadecimal: 300 = 0x12c, hence "12c". On 1.0 there are no chunks and the
// length is unknown, so only closing the connection can mark the end; that is why close is sent
// although keep-alive was asked for.
TEST(HttpResponseStream, ChunkedOnOneOneRawOnOneZero) {
    Pieces p;
    p.pieces = {"hello", std::string(300, 'z')};
    N_HTTP_RESP *r = n_http_response_new(200);
    ASSERT_TRUE(n_http_response_stream(r, stream_pieces, &p, count_free));
    n_http_response_set_connection(r, 1, 1, 0);
    // A stream has no length known in advance, which is reported as -1.
    EXPECT_EQ(n_http_response_body_length(r), -1);
    Sink sink;
    g_hook_calls = 0;
    ASSERT_TRUE(n_http_response_write_ex(r, sink_write, &sink, count_hook));
    EXPECT_EQ(without_date(sink.out), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n12c\r\n" +
                                          std::string(300, 'z') + "\r\n0\r\n\r\n");
    EXPECT_EQ(g_hook_calls, 3) << "once per piece and once before the terminator";

    // The same response is written a second time, so the callback runs again and its user pointer
    // must still be valid.
    ASSERT_TRUE(n_http_response_set_connection(r, 1, 0, 0));
    Sink raw;
    g_hook_calls = 0;
    ASSERT_TRUE(n_http_response_write_ex(r, sink_write, &raw, count_hook));
    EXPECT_EQ(without_date(raw.out), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello" + std::string(300, 'z'));
    EXPECT_EQ(g_hook_calls, 2);
    // Writing does not use up the stream: the user is handed back once, when the response is
    // freed, and not after each write.
    EXPECT_EQ(p.freed, 0);
    n_http_response_free(&r);
    EXPECT_EQ(p.freed, 1);
}

TEST(HttpResponseStream, AFailedPieceIsStickyAndNoTerminatorFollows) {
    Pieces p;
    p.pieces = {"one", "two", "three"};
    N_HTTP_RESP *r = n_http_response_new(200);
    ASSERT_TRUE(n_http_response_stream(r, stream_pieces, &p, NULL));
    n_http_response_set_connection(r, 1, 1, 0);
    Sink sink;
    ASSERT_TRUE(n_http_response_write(r, sink_write, &sink));
    const size_t calls_for_head_and_first = 1 + 1; /* a small piece is one write with its framing */
    Sink failing;
    // The head is call 1 and "one" is call 2, so "two" fails on call 3 and "three" must never
    // reach the sink.
    failing.fail_at = calls_for_head_and_first + 1; /* the second piece */
    EXPECT_FALSE(n_http_response_write(r, sink_write, &failing));
    // The terminator would tell the client that the truncated body is complete.
    EXPECT_EQ(failing.out.find("0\r\n\r\n"), std::string::npos);
    EXPECT_EQ(failing.calls, calls_for_head_and_first + 1) << "nothing is tried after the failure";

    // A stream built by hand that has already failed: it refuses even a valid byte until the flag
    // is cleared.
    N_HTTP_STREAM s = {sink_write, &sink, NULL, 1, 1};
    EXPECT_FALSE(n_http_stream_write(&s, "x", 1));
    s.failed = 0;
    EXPECT_TRUE(n_http_stream_write(&s, NULL, 0));
    EXPECT_FALSE(n_http_stream_write(&s, NULL, 1));
    const size_t before = sink.out.size();
    // An empty piece must write nothing, because a chunk of size zero is what ends a chunked body.
    EXPECT_TRUE(n_http_stream_write(&s, "x", 0));
    EXPECT_EQ(sink.out.size(), before);
    n_http_response_free(&r);
}

/* A small body leaves with its head in one call of the sink; a large one
 * after it, the bytes the same either way. */
TEST(HttpResponseWrite, SmallBodyLeavesWithItsHeadInOneWrite) {
    // Too large to be joined with the head, so it takes a second call; the sink accepts whole
    // buffers here, so the calls equal the builder's writes.
    const std::string large(70000, 'x');
    struct Case {
        const char *name;
        std::string body;
        size_t calls;
    } cases[] = {{"2 bytes", "hi", 1}, {"70000 bytes", large, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        N_HTTP_RESP *r = with_body(200, k.body.c_str());
        Sink sink;
        ASSERT_TRUE(n_http_response_write(r, sink_write, &sink));
        EXPECT_EQ(sink.calls, k.calls);
        EXPECT_EQ(sink.out.substr(sink.out.size() - k.body.size()), k.body);
        EXPECT_NE(sink.out.find("Content-Length: " + std::to_string(k.body.size()) + "\r\n"), std::string::npos);
        n_http_response_free(&r);
    }
}

/* A chunk's size line, data and CR LF leave in one call of the sink; a
 * file's first piece leaves with the head; the bytes are the same. */
TEST(HttpResponseWrite, PiecesLeaveWithTheirFramingInOneWrite) {
    Pieces p;
    p.pieces = {"hello", std::string(300, 'z')};
    N_HTTP_RESP *r = n_http_response_new(200);
    ASSERT_TRUE(n_http_response_stream(r, stream_pieces, &p, NULL));
    n_http_response_set_connection(r, 1, 1, 0);
    Sink sink;
    ASSERT_TRUE(n_http_response_write(r, sink_write, &sink));
    EXPECT_EQ(sink.calls, 1u + 2u + 1u) << "head, one per piece, terminator";
    EXPECT_EQ(without_date(sink.out), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n12c\r\n" +
                                          std::string(300, 'z') + "\r\n0\r\n\r\n");
    n_http_response_free(&r);

    // An array and not a pointer to a literal, because mkstemp writes the final name into it.
    char path[] = "/tmp/vaskoro_http_join_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file lives on until its last descriptor is closed, so nothing is left behind even if the
    // test stops early.
    unlink(path);
    const std::string data = "a small file body";
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    r = n_http_response_new(200);
    // Skips the first 2 of 17 bytes, which leaves the 15 of the expected Content-Length. The test
    // does not close fd, as the response takes it over.
    ASSERT_TRUE(n_http_response_file(r, fd, 2, (int64_t)data.size() - 2));
    Sink file_sink;
    ASSERT_TRUE(n_http_response_write(r, sink_write, &file_sink));
    EXPECT_EQ(file_sink.calls, 1u);
    EXPECT_EQ(without_date(file_sink.out),
              "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n" + data.substr(2));
    n_http_response_free(&r);
}

TEST(HttpResponseWrite, ASinkClaimingNothingOrTooMuchFails) {
    /* a body too large to leave with its head, so the two are apart */
    const std::string large(70000, 'x');
    // Mode 0 returns 0, which must count as a failure, since a loop that waits for progress would
    // never end. Mode 1 claims more than was offered, which would make the count of remaining
    // bytes wrap around. Mode 2 breaks between head and body.
    for (int mode = 0; mode < 3; mode++) {
        N_HTTP_RESP *r = with_body(200, mode == 2 ? large.c_str() : "hi");
        Sink sink;
        if (mode == 0) {
            sink.fail_at = 1;
            sink.fail_result = 0;
        } else if (mode == 1) {
            sink.overclaim = true;
        } else {
            sink.fail_at = 2; /* the head goes, the body fails */
        }
        EXPECT_FALSE(n_http_response_write(r, sink_write, &sink)) << mode;
        n_http_response_free(&r);
    }
}

TEST(HttpResponseFile, RangeGoesOutInPositionalReadsLeavingTheOffset) {
    char path[] = "/tmp/vaskoro_http_file_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    std::string data(300 * 1024, '\0');
    // i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is 1792
    // + 1, which is 1 modulo 256. A piece read from the wrong offset would therefore show.
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + i / 251);
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    // A mark away from both ends of the file, so any read that moved the shared offset is noticed.
    ASSERT_EQ(lseek(fd, 123, SEEK_SET), 123);
    // It also stays open when the response closes fd, so the offset can still be read afterwards.
    int watch = dup(fd); /* shares the file offset with fd */

    const int64_t offset = 1000, length = 200 * 1024;
    // The string body must give way to the file set next; its bytes may not appear in the output.
    N_HTTP_RESP *r = with_body(206, "dropped");
    ASSERT_TRUE(n_http_response_file(r, fd, offset, length));
    EXPECT_EQ(n_http_response_body_length(r), length);
    Sink sink;
    ASSERT_TRUE(n_http_response_write(r, sink_write, &sink));
    std::string text = without_date(sink.out);
    const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Length: 204800\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // A plain comparison, so that a mismatch does not print 200 KiB of binary data.
    EXPECT_TRUE(text.substr(head.size()) == data.substr(offset, length));
    // Covers every buffer offered, including one that carries the head.
    EXPECT_LE(sink.largest, (size_t)N_HTTP_RESP_FILE_PIECE);
    EXPECT_EQ(lseek(watch, 0, SEEK_CUR), 123);

    /* A range past the file's end stops with the count sent. */
    ASSERT_TRUE(n_http_response_file(r, dup(watch), data.size() - 10, 100));
    LogCapture log;
    Sink short_sink;
    // Only 10 bytes exist past that offset, and sending fewer than the range asked for is a
    // failure, not a shorter success.
    EXPECT_FALSE(n_http_response_write(r, sink_write, &short_sink));
    EXPECT_TRUE(log.has("response: file body stopped at 10 of 100 bytes")) << log.text();
    n_http_response_free(&r);
    close(watch);
}

TEST(HttpResponseBody, SourcesReplaceEachOther) {
    N_HTTP_RESP *r = n_http_response_new(200);
    EXPECT_EQ(n_http_response_body_length(r), 0);
    /* The response holds a pipe's write end: once it closes it, the read
     * end sees the end of the stream. */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char byte;
    EXPECT_FALSE(n_http_response_file(r, -1, 0, 1));
    // Refusing must close the descriptor as well, since the caller has handed it over. If it
    // stayed open, the read below would block instead of returning 0.
    EXPECT_FALSE(n_http_response_file(r, fds[1], -1, 1));
    EXPECT_EQ(read(fds[0], &byte, 1), 0) << "a refused range closes the descriptor";
    close(fds[0]);
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(n_http_response_file(r, fds[1], 0, 5));
    // A refused append must not drop the current source, so the length is still that of the file.
    EXPECT_FALSE(n_http_response_append(r, NULL, 3));
    EXPECT_EQ(n_http_response_body_length(r), 5);
    ASSERT_TRUE(n_http_response_append(r, "abc", 3));
    EXPECT_EQ(read(fds[0], &byte, 1), 0) << "appending dropped the file";
    close(fds[0]);
    EXPECT_EQ(n_http_response_body_length(r), 3);

    Pieces p;
    EXPECT_FALSE(n_http_response_stream(r, NULL, &p, count_free));
    EXPECT_EQ(p.freed, 1) << "a refused stream still hands its user back";
    ASSERT_TRUE(n_http_response_stream(r, stream_pieces, &p, count_free));
    EXPECT_EQ(n_http_response_body_length(r), -1);
    // Even an append of no bytes switches the source: the stream goes and its user is handed back.
    ASSERT_TRUE(n_http_response_append(r, "", 0));
    EXPECT_EQ(p.freed, 2) << "appending dropped the stream";
    // The result would be 3 if the old "abc" had come back.
    EXPECT_EQ(n_http_response_body_length(r), 0) << "the stream had dropped the string body";

    EXPECT_FALSE(n_http_response_set_status(r, 600));
    EXPECT_FALSE(n_http_response_set_connection(r, 1, 2, 0));
    ASSERT_TRUE(n_http_response_set_status(r, 304));
    EXPECT_EQ(n_http_response_body_length(r), 0);
    EXPECT_EQ(n_http_response_body_length(NULL), -1);
    EXPECT_EQ(n_http_response_new(99), nullptr);
    EXPECT_EQ(n_http_response_new(600), nullptr);
    n_http_response_free(&r);
    // The second call gets the pointer that the first one cleared and must do nothing.
    n_http_response_free(&r);
}

// The size is 100 and both ends are inclusive, so -10 gives 100 - 10 = 90 to 99, and ends beyond
// the file are cut to 99. A start past the end is UNSATISFIABLE, while malformed or reversed
// ranges and lists are NONE. Numbers are limited by digits, not by value: 18 digits are read and
// 19 are refused, though both would fit an int64_t.
TEST(HttpRange, ReadsOnePlainByteRange) {
    const struct {
        const char *value;
        N_HTTP_RANGE expected;
        // Compared only for rows that expect OK; the zeros in the others are fillers.
        int64_t first, last;
    } cases[] = {
        {"bytes=0-", N_HTTP_RANGE_OK, 0, 99},
        {"bytes=-10", N_HTTP_RANGE_OK, 90, 99},
        {"bytes=-200", N_HTTP_RANGE_OK, 0, 99},
        {"bytes=0-1000", N_HTTP_RANGE_OK, 0, 99},
        {"bytes=5-5", N_HTTP_RANGE_OK, 5, 5},
        {"bytes=99-", N_HTTP_RANGE_OK, 99, 99},
        {"bytes=100-", N_HTTP_RANGE_UNSATISFIABLE, 0, 0},
        {"bytes=-0", N_HTTP_RANGE_UNSATISFIABLE, 0, 0},
        {"bytes=5-2", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=0-1,5-6", N_HTTP_RANGE_NONE, 0, 0},
        {"Bytes=0-", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes= 0-1", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=0-1 ", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=1234567890123456789-", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=-1234567890123456789", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=123456789012345678-", N_HTTP_RANGE_UNSATISFIABLE, 0, 0},
        {"bytes=5", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=-", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=+1-2", N_HTTP_RANGE_NONE, 0, 0},
        {"bytes=", N_HTTP_RANGE_NONE, 0, 0},
    };
    for (const auto &c : cases) {
        // No row expects -7, so an OK that leaves a result unset is caught.
        int64_t first = -7, last = -7;
        EXPECT_EQ(n_http_parse_range(c.value, strlen(c.value), 100, &first, &last), c.expected) << c.value;
        if (c.expected == N_HTTP_RANGE_OK) {
            EXPECT_EQ(first, c.first) << c.value;
            EXPECT_EQ(last, c.last) << c.value;
        }
    }
    int64_t first = 0, last = 0;
    /* Only len bytes are read: the "5" after them is not part of the value. */
    const char unterminated[] = {'b', 'y', 't', 'e', 's', '=', '1', '-', '2', '5'};
    // The first nine bytes spell bytes=1-2; reading the tenth would give a last of 25, and the
    // array has no NUL to stop at.
    EXPECT_EQ(n_http_parse_range(unterminated, 9, 100, &first, &last), N_HTTP_RANGE_OK);
    EXPECT_EQ(last, 2);
    // An empty file has no byte to serve, so even well-formed ranges fail; a negative size gives
    // NONE instead.
    EXPECT_EQ(n_http_parse_range("bytes=0-", 8, 0, &first, &last), N_HTTP_RANGE_UNSATISFIABLE);
    EXPECT_EQ(n_http_parse_range("bytes=-5", 8, 0, &first, &last), N_HTTP_RANGE_UNSATISFIABLE);
    EXPECT_EQ(n_http_parse_range("bytes=0-", 8, -1, &first, &last), N_HTTP_RANGE_NONE);
    EXPECT_EQ(n_http_parse_range("bytes=0-", 8, 100, NULL, &last), N_HTTP_RANGE_NONE);
}

// A status without an entry of its own gets the name of its class, as 418 gives "Client Error".
// Outside 100 to 599 the result is an empty string and not NULL, which EXPECT_STREQ tells apart.
TEST(HttpStatusReason, TableAndClasses) {
    const struct {
        int status;
        const char *reason;
    } cases[] = {
        {100, "Continue"}, {200, "OK"}, {206, "Partial Content"}, {308, "Permanent Redirect"},
        {413, "Content Too Large"}, {418, "Client Error"}, {422, "Unprocessable Content"},
        {431, "Request Header Fields Too Large"}, {505, "HTTP Version Not Supported"}, {199, "Informational"},
        {299, "Success"}, {399, "Redirection"}, {599, "Server Error"}, {99, ""}, {600, ""}, {-1, ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(n_http_status_reason(c.status), c.reason) << c.status;
}
