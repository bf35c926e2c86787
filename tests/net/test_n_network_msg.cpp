// Typed network message: byte-exact wire layout, hostile payloads, the FIFO
// reading rules, the ready-made messages and the process-wide counters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_network_msg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Payload builder for hand-made (often hostile) wire bytes.
struct Wire {
    // Read at the end of a chain such as Wire().u32(1).b. Each step returns a reference to the
    // same object, so the bytes must be copied out before the full expression ends and the
    // temporary Wire dies.
    Bytes b;
    // Appends v high byte first: u32(0x01020304) shifts by 24, 16, 8 and 0 and pushes 1, 2, 3, 4.
    // The counter has to be signed, since the loop ends when it reaches -8.
    Wire &u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
        return *this;
    }
    // Adds the characters alone, with no length and no terminator, so a string entry needs its
    // capacity and written words put in first. A std::string built with an explicit length keeps
    // its embedded zero bytes.
    Wire &raw(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Filler for places where the count of bytes matters more than their value: zeros(8) is one
    // double of 0.0, and zeros(15) falls one byte short of two doubles.
    Wire &zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// An N_STR holding exactly these bytes (written = size).
N_STR *to_nstr(const Bytes &bytes) {
    // The extra byte keeps written below length even for an empty payload: 11 bytes give length 12
    // and written 11.
    N_STR *s = new_nstr(bytes.size() + 1);
    // An empty vector may return a null data(), and memcpy must not be given a null pointer even
    // for zero bytes.
    if (!bytes.empty()) memcpy(s->data, bytes.data(), bytes.size());
    // Set by hand because the direct memcpy does not touch the N_STR's own idea of how much it
    // holds.
    s->written = bytes.size();
    return s;
}

// Stops at written, not length, so spare capacity and the terminating byte stay out of the
// comparisons.
Bytes from_nstr(const N_STR *s) { return Bytes(s->data, s->data + s->written); }

// Builds an expected log line from the same %p format and the same pointers, since the text of an
// address changes from run to run. A format with a single %p ignores b. Text beyond 127 characters
// would be cut and then fail an exact match.
std::string fmt_ptrs(const char *format, const void *a, const void *b = nullptr) {
    char buf[128];
    snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

// Owns a message for the length of a test.
struct Msg {
    // Has to start out null, because create_msg refuses a destination that already points to
    // something.
    NETW_MSG *m = nullptr;
    // EXPECT and not ASSERT: the ASSERT macros contain a return statement with a value expression,
    // which a constructor cannot have.
    Msg() { EXPECT_EQ(create_msg(&m), TRUE); }
    // Takes over the result of make_msg_from_str, which is null for a refused payload. Tests look
    // at m to tell the two cases apart.
    explicit Msg(NETW_MSG *adopt) : m(adopt) {}
    // A null is skipped because delete_msg treats it as an error and writes a log line.
    ~Msg() {
        if (m) delete_msg(&m);
    }
    NETW_MSG *operator->() const { return m; }
    // Lends the pointer to library calls that take a NETW_MSG *. Ownership stays here, so the
    // borrowed pointer must not outlive this object.
    operator NETW_MSG *() const { return m; }
};

// Owns an N_STR for the length of a test.
struct Str {
    N_STR *s;
    // Explicit, so that a raw N_STR * does not turn into an owner, and get freed, just by being
    // passed to something that takes a Str.
    explicit Str(N_STR *adopt) : s(adopt) {}
    ~Str() {
        if (s) free_nstr(&s);
    }
    operator N_STR *() const { return s; }
    N_STR *operator->() const { return s; }
};

// Comparing bit patterns separates values that == cannot judge: a NaN differs from itself, while
// -0.0 equals 0.0. Copying with memcpy avoids reading a double through an integer pointer.
uint64_t bits_of(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}
// Makes doubles that have no literal, such as a NaN with a chosen payload.
double from_bits(uint64_t u) {
    double d;
    memcpy(&d, &u, 8);
    return d;
}

}  // namespace

// ---------------------------------------------------------------- wire layout

TEST(NetwMsgWire, ExampleSerialisesToThe30DocumentedBytes) {
    Msg msg;
    ASSERT_TRUE(add_int_to_msg(msg, 7));
    ASSERT_TRUE(add_int_to_msg(msg, -1));
    ASSERT_TRUE(add_strdup_to_msg(msg, "ab"));
    Str out(make_str_from_msg(msg));
    ASSERT_NE(out.s, nullptr);
    // Three counts come first (2 ints, 0 doubles, 1 string), then 7, then -1 as four 0xFF bytes,
    // then the string as capacity 3, written 2 and its two characters. That is 12 + 8 + 8 + 2 = 30
    // bytes.
    const Bytes want = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,    0,    7,    0xFF, 0xFF,
                        0xFF, 0xFF, 0, 0, 0, 3, 0, 0, 0, 2, 'a', 'b'};
    EXPECT_EQ(from_nstr(out), want);
    // one uncounted zero byte after the payload
    EXPECT_EQ(out->length, out->written + 1);
    EXPECT_EQ(out->data[out->written], 0);
    // the message is left whole
    EXPECT_EQ(msg->tabint->nb_items, 2u);
    EXPECT_EQ(msg->tabstr->nb_items, 1u);
    int v = 0;
    // Serialising consumes nothing, so the first int can still be taken from the message
    // afterwards.
    ASSERT_TRUE(get_int_from_msg(msg, &v));
    EXPECT_EQ(v, 7);
}

// The order in which different kinds were added is lost on the wire; what survives is the order
// within one kind. The four distinct bytes of 0x01020304 would reveal a swapped byte order.
TEST(NetwMsgWire, HeaderOrderIsIntsDoublesStringsAndItemsFollowInThatOrder) {
    Msg msg;
    // added interleaved; the wire groups by kind
    add_strdup_to_msg(msg, "s");
    add_nb_to_msg(msg, 1.0);
    add_int_to_msg(msg, 0x01020304);
    // An empty string still takes eight bytes: capacity 1 for its terminator, then written 0.
    add_strdup_to_msg(msg, "");
    add_int_to_msg(msg, 5);
    Str out(make_str_from_msg(msg));
    const Bytes want = Wire()
                           .u32(2).u32(1).u32(2)
                           .u32(0x01020304).u32(5)
                           .u32(0x3FF00000).u32(0)  // 1.0 big-endian
                           .u32(2).u32(1).raw("s")
                           .u32(1).u32(0)
                           .b;
    EXPECT_EQ(from_nstr(out), want);
}

// Three counts of four bytes make 12 bytes, which is also the shortest payload the parser accepts.
TEST(NetwMsgWire, EmptyMessageIsTwelveZeroBytesAndParsesBackEmpty) {
    Msg msg;
    Str out(make_str_from_msg(msg));
    EXPECT_EQ(from_nstr(out), Bytes(12, 0));
    Msg back(make_msg_from_str(out));
    ASSERT_NE(back.m, nullptr);
    // The counts are unsigned, so a zero sum shows at once that the three lists are empty.
    EXPECT_EQ(back->tabint->nb_items + back->tabflt->nb_items + back->tabstr->nb_items, 0u);
}

// The values are ones that a conversion through text or arithmetic could alter: signed zeros,
// infinities, two kinds of NaN and the smallest denormal. Any change of a single bit makes the
// test fail.
TEST(NetwMsgWire, DoublesTravelAsReversedHostBytesAndRoundTripBitForBit) {
    const std::vector<double> values = {
        -0.0,
        0.0,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        from_bits(0x7FF80000DEADBEEFull),  // quiet NaN with a payload
        from_bits(0xFFF4000000000123ull),  // signalling NaN, sign set
        std::numeric_limits<double>::denorm_min(),
        -123.456,
    };
    Msg msg;
    for (double d : values) ASSERT_TRUE(add_nb_to_msg(msg, d));
    Str out(make_str_from_msg(msg));
    // Eight doubles of eight bytes after the 12-byte header give 76.
    ASSERT_EQ(out->written, 12 + 8 * values.size());
    for (size_t i = 0; i < values.size(); i++) {
        // The expected bytes come from the host's own representation. Byte k on the wire must be
        // host byte 7 - k, which gives big-endian order on a little-endian host.
        uint8_t host[8];
        memcpy(host, &values[i], 8);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(uint8_t(out->data[12 + 8 * i + k]), host[7 - k]) << "double " << i;
    }
    Msg back(make_msg_from_str(out));
    ASSERT_NE(back.m, nullptr);
    for (double d : values) {
        // Preset to a value that is not in the list, so a getter that returned TRUE without
        // storing anything would be caught.
        double got = 1.5;
        ASSERT_TRUE(get_nb_from_msg(back, &got));
        EXPECT_EQ(bits_of(got), bits_of(d));
    }
    // the public swap helpers are the same unconditional reversal
    EXPECT_EQ(bits_of(double_swap(1.0)), 0x000000000000F03Full);
    // Two reversals cancel out. Reversing -0.0 moves its sign bit from the top byte to the lowest
    // one, and the second call has to bring it back.
    EXPECT_EQ(bits_of(htond(ntohd(-0.0))), bits_of(-0.0));
}

// The capacity word carries the sender's length field as it stands, while the receiver sizes its
// own buffer from the written count. The two ends can therefore hold the same content with
// different lengths.
TEST(NetwMsgWire, StringsKeepTheirCapacityOnTheWireAndRoundTripAnyBytes) {
    Msg msg;
    N_STR *roomy = new_nstr(64);  // capacity far above its content
    memcpy(roomy->data, "hi", 2);
    roomy->written = 2;
    // The copy leaves roomy with the test, which is why it can be handed over on the next line.
    // After that hand-over the test must not free it.
    ASSERT_TRUE(add_nstrdup_to_msg(msg, roomy));
    ASSERT_TRUE(add_nstrptr_to_msg(msg, roomy));  // the message owns it now
    // Zero bytes at both ends would be lost by code that measured with strlen.
    const char bin[] = {'\0', '\xff', 'x', '\0'};
    ASSERT_TRUE(add_bytes_to_msg(msg, bin, sizeof bin));
    Str out(make_str_from_msg(msg));
    const Bytes want = Wire()
                           .u32(0).u32(0).u32(3)
                           .u32(64).u32(2).raw("hi")
                           .u32(64).u32(2).raw("hi")
                           .u32(5).u32(4).raw(std::string(bin, 4))
                           .b;
    EXPECT_EQ(from_nstr(out), want);

    // Taken before parsing, to have something to compare the input with afterwards.
    const Bytes input = from_nstr(out);
    Msg back(make_msg_from_str(out));
    ASSERT_NE(back.m, nullptr);
    EXPECT_EQ(from_nstr(out), input);  // the input is left unchanged
    N_STR *s = nullptr;
    ASSERT_TRUE(get_nstr_from_msg(back, &s));
    EXPECT_EQ(s->written, 2u);
    EXPECT_EQ(s->length, 3u);  // the receiver keeps W + 1, not the sender's capacity
    free_nstr(&s);
    ASSERT_TRUE(get_nstr_from_msg(back, &s));
    free_nstr(&s);
    void *bytes = nullptr;
    size_t len = 0;
    ASSERT_TRUE(get_bytes_from_msg(back, &bytes, &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(memcmp(bytes, bin, 4), 0);
    // The terminator lies one past the reported length, so the buffer holds len + 1 bytes.
    EXPECT_EQ(static_cast<char *>(bytes)[4], 0);
    // get_bytes_from_msg hands out a bare buffer rather than an N_STR, so it is released with
    // free().
    free(bytes);
}

// A count or capacity of 0xFFFFFFFF is refused and 0xFFFFFFFE is the largest that passes. The four
// cases forge one field each, and the last part checks the largest accepted capacity.
TEST(NetwMsgWire, SenderRefusesCountsAndSizesThatDoNotFitTheWire) {
    // A real 2^32-item message is out of reach; the counts are checked before
    // any item is read, so a forged count shows the check.
    struct Case {
        const char *name;
        int which;  // 0 int list, 1 float list, 2 string list, 3 string capacity
        const char *text;
    };
    const Case cases[] = {
        {"ints", 0, "too much items (>=UINT32_MAX) in int list of message %p"},
        {"floats", 1, "too much items (>=UINT32_MAX) in float list of message %p"},
        {"strings", 2, "too much items (>=UINT32_MAX) in string list of message %p"},
        {"capacity", 3, "string too long (>=UINT32_MAX) in string list of message %p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Msg msg;
        // Gives the capacity case a real entry whose length can be forged.
        add_strdup_to_msg(msg, "x");
        N_STR *first = static_cast<N_STR *>(msg->tabstr->start->ptr);
        // In the order of the values 0 to 2 of which, so that it can be used directly as an index.
        LIST *lists[] = {msg->tabint, msg->tabflt, msg->tabstr};
        // Keeps the true value so it can be put back before msg is deleted; the destructor must
        // work on a list and a string that describe themselves correctly.
        size_t saved = 0;
        if (c.which < 3) {
            saved = lists[c.which]->nb_items;
            lists[c.which]->nb_items = 0xFFFFFFFFu;
        } else {
            saved = first->length;
            first->length = 0xFFFFFFFFu;
        }
        LogCapture cap;
        EXPECT_EQ(make_str_from_msg(msg), nullptr);
        EXPECT_TRUE(cap.has(fmt_ptrs(c.text, msg.m)));
        if (c.which < 3)
            lists[c.which]->nb_items = saved;
        else
            first->length = saved;
    }
    // 0xFFFFFFFE is still a valid capacity on the wire
    Msg msg;
    // A new string has written 0, so the serialiser has no content to copy however large the
    // forged length is.
    N_STR *s = new_nstr(4);
    s->length = 0xFFFFFFFEu;  // only the header carries it; the data stays 0 bytes
    ASSERT_TRUE(add_nstrptr_to_msg(msg, s));
    Str out(make_str_from_msg(msg));
    ASSERT_NE(out.s, nullptr);
    EXPECT_EQ(from_nstr(out), Wire().u32(0).u32(0).u32(1).u32(0xFFFFFFFEu).u32(0).b);
    // Restored so that the message is deleted with the capacity that was really allocated.
    s->length = 4;
}

// ---------------------------------------------------------------- hostile payloads

TEST(NetwMsgParse, HostilePayloadTable) {
    // Each row is one payload. For an accepted row log stays empty, and the test then demands that
    // parsing wrote no line at all.
    struct Case {
        const char *name;
        Bytes payload;
        bool accepted;
        std::string log;  // exact error line for a refusal
    };
    // One valid string, capacity 3 and written 2, reused below with five surplus bytes behind it.
    const Bytes good_str = Wire().u32(0).u32(0).u32(1).u32(3).u32(2).raw("ok").b;
    Bytes trailing = good_str;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    // The numbers in the log lines follow from the payloads. 4294967295 strings need 8 header
    // bytes each, 34359738360 in all; a 32-bit product would wrap to 4294967288. In the row with
    // the cut header, 24 bytes remain for two strings, so the count passes, and after the first
    // string's 17 bytes only 7 are left.
    const Case cases[] = {
        {"11 bytes", Bytes(11, 0), false, "message too short: 11 bytes, need at least 12"},
        {"12 zero bytes", Bytes(12, 0), true, ""},
        {"int count beyond the bytes", Wire().u32(0x3FFFFFFF).u32(0).u32(0).u32(7).b, false,
         "message claims 1073741823 ints but only 4 bytes remain"},
        {"float count beyond the bytes", Wire().u32(1).u32(2).u32(0).u32(7).zeros(15).b, false,
         "message claims 2 floats but only 15 bytes remain"},
        {"string count 0xFFFFFFFF", Wire().u32(0).u32(0).u32(0xFFFFFFFF).zeros(16).b, false,
         "message claims 4294967295 strings but only 16 bytes remain (need at least 34359738360 for headers)"},
        {"string length 0", Wire().u32(0).u32(0).u32(1).u32(0).u32(0).b, false,
         "string 0/1: written (0) >= length (0), violates N_STR invariant"},
        {"string written == length", Wire().u32(0).u32(0).u32(1).u32(2).u32(2).raw("ab").b, false,
         "string 0/1: written (2) >= length (2), violates N_STR invariant"},
        {"string length 1 written 0", Wire().u32(0).u32(0).u32(1).u32(1).u32(0).b, true, ""},
        {"capacity 0x40000001 holding 1 byte",
         Wire().u32(0).u32(0).u32(1).u32(0x40000001).u32(1).raw("z").b, false,
         "string 0/1: length 1073741825 exceeds NETW_MSG_MAX_STRING_LENGTH (1073741824)"},
        {"capacity 0x40000000 holding 1 byte",
         Wire().u32(0).u32(0).u32(1).u32(0x40000000).u32(1).raw("z").b, true, ""},
        {"written beyond the remaining bytes",
         Wire().u32(0).u32(0).u32(1).u32(9).u32(5).raw("ab").b, false,
         "string 0/1: written size 5 exceeds remaining 2 bytes"},
        {"second string header cut short",
         Wire().u32(1).u32(0).u32(2).u32(42).u32(10).u32(9).raw("123456789").zeros(7).b, false,
         "string 1/2: not enough data for string headers (7 remaining)"},
        {"second string invalid after a good one",
         Wire().u32(1).u32(1).u32(2).u32(42).zeros(8).u32(3).u32(2).raw("ok").u32(4).u32(9).zeros(9).b,
         false, "string 1/2: written (9) >= length (4), violates N_STR invariant"},
        {"trailing bytes", trailing, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Str in(to_nstr(c.payload));
        long long created0 = 0, deleted0 = 0, created1 = 0, deleted1 = 0;
        // The counters cover the whole process, so a test can rely on differences between two
        // snapshots but not on absolute values.
        netw_msg_stats_get(&created0, &deleted0);
        // Started after the input has been built, so that any captured line comes from the parse.
        LogCapture cap;
        Msg back(make_msg_from_str(in));
        EXPECT_EQ(back.m != nullptr, c.accepted);
        EXPECT_EQ(from_nstr(in), c.payload);  // the input is never changed
        if (!c.accepted) {
            EXPECT_TRUE(cap.has(c.log)) << "log: " << cap.text();
            // every refusal gives back what it built
            netw_msg_stats_get(&created1, &deleted1);
            // On a refusal back holds null, so equal growth means that whatever the parser created
            // it also deleted. An accepted message is still alive here and would leave created one
            // ahead.
            EXPECT_EQ(created1 - created0, deleted1 - deleted0);
        } else {
            EXPECT_TRUE(cap.messages().empty()) << cap.text();
        }
    }
}

// Stricter than a balance between created and deleted: the created counter must not move, which
// shows that the claimed counts are compared with the remaining bytes before anything is allocated
// for a message.
TEST(NetwMsgParse, CountRefusalsHappenBeforeAnyMessageIsBuilt) {
    // One impossible count for each kind: ints, doubles, strings.
    const Bytes forged[] = {
        Wire().u32(0x3FFFFFFF).u32(0).u32(0).u32(7).b,
        Wire().u32(0).u32(0xFFFFFFFF).u32(0).zeros(8).b,
        Wire().u32(0).u32(0).u32(0xFFFFFFFF).zeros(16).b,
    };
    for (const Bytes &b : forged) {
        Str in(to_nstr(b));
        long long created0 = 0, created1 = 0;
        netw_msg_stats_get(&created0, nullptr);
        EXPECT_EQ(make_msg_from_str(in), nullptr);
        netw_msg_stats_get(&created1, nullptr);
        EXPECT_EQ(created1, created0);
    }
}

TEST(NetwMsgParse, AcceptedEdgeStringsReadAsTheyShould) {
    {  // length 1, written 0: an empty entry
        Str in(to_nstr(Wire().u32(0).u32(0).u32(1).u32(1).u32(0).b));
        Msg back(make_msg_from_str(in));
        ASSERT_NE(back.m, nullptr);
        // Starts as an arbitrary non-null value that is not dereferenced, and len starts at 99, so
        // that the clearing done by the call becomes visible.
        void *bytes = reinterpret_cast<void *>(0x1);
        size_t len = 99;
        // FALSE has two forms here. An empty entry is consumed and the outs become NULL and 0,
        // whereas an exhausted list leaves them as they were.
        EXPECT_EQ(get_bytes_from_msg(back, &bytes, &len), FALSE);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(back->tabstr->nb_items, 0u);  // consumed
    }
    {  // a 1 GiB capacity claim costs only W + 1 bytes
        Str in(to_nstr(Wire().u32(0).u32(0).u32(1).u32(0x40000000).u32(1).raw("z").b));
        Msg back(make_msg_from_str(in));
        ASSERT_NE(back.m, nullptr);
        N_STR *s = nullptr;
        ASSERT_TRUE(get_nstr_from_msg(back, &s));
        // One content byte plus the terminator; the claimed capacity of 0x40000000 is not carried
        // over.
        EXPECT_EQ(s->length, 2u);
        EXPECT_EQ(s->written, 1u);
        EXPECT_STREQ(s->data, "z");
        free_nstr(&s);
    }
}

TEST(NetwMsgParse, NullArgumentsAreRefused) {
    EXPECT_EQ(make_msg_from_str(nullptr), nullptr);
    EXPECT_EQ(make_str_from_msg(nullptr), nullptr);
    // An N_STR that exists but has no data buffer is refused in the same way as a null pointer.
    N_STR bare = {nullptr, 0, 0};
    EXPECT_EQ(make_msg_from_str(&bare), nullptr);
    EXPECT_EQ(netw_msg_get_type(&bare), -1);
}

// ---------------------------------------------------------------- reading rules

TEST(NetwMsgRead, EachKindIsItsOwnFifo) {
    Msg msg;
    // The kinds are mixed while adding and read back below in another mix. Taking a string first
    // must not disturb the ints or doubles, and each kind has to come out oldest first.
    add_int_to_msg(msg, 1);
    add_strdup_to_msg(msg, "first");
    add_nb_to_msg(msg, 0.5);
    add_int_to_msg(msg, 2);
    add_strdup_to_msg(msg, "second");
    add_nb_to_msg(msg, 0.25);
    add_int_to_msg(msg, 3);

    char *s = nullptr;
    ASSERT_TRUE(get_str_from_msg(msg, &s));
    EXPECT_STREQ(s, "first");
    free(s);
    // Cleared after the free, because a getter that finds a non-null pointer in its out logs that
    // it replaces it.
    s = nullptr;
    int v = 0;
    double d = 0;
    ASSERT_TRUE(get_int_from_msg(msg, &v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(get_nb_from_msg(msg, &d));
    // Exact comparison works because 0.5 and 0.25 have exact binary forms.
    EXPECT_EQ(d, 0.5);
    ASSERT_TRUE(get_int_from_msg(msg, &v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(get_str_from_msg(msg, &s));
    EXPECT_STREQ(s, "second");
    free(s);
    ASSERT_TRUE(get_int_from_msg(msg, &v));
    EXPECT_EQ(v, 3);
    ASSERT_TRUE(get_nb_from_msg(msg, &d));
    EXPECT_EQ(d, 0.25);
}

// An empty message is asked for each kind in turn. The outs hold recognisable values, so any store
// by a failing getter shows up.
TEST(NetwMsgRead, ExhaustedListsGiveFalseAndLeaveOutsUntouched) {
    Msg msg;
    LogCapture cap(LOG_ERR);
    int v = 42;
    double d = 4.5;
    // Its address is just a marker. The string getter must not write through it, free it or
    // replace it.
    N_STR sentinel_str = {nullptr, 0, 0};
    N_STR *ns = &sentinel_str;
    char sentinel_char = 'q';
    char *cs = &sentinel_char;
    void *bytes = &sentinel_char;
    size_t len = 17;
    EXPECT_EQ(get_int_from_msg(msg, &v), FALSE);
    EXPECT_EQ(get_nb_from_msg(msg, &d), FALSE);
    EXPECT_EQ(get_nstr_from_msg(msg, &ns), FALSE);
    EXPECT_EQ(get_str_from_msg(msg, &cs), FALSE);
    EXPECT_EQ(get_bytes_from_msg(msg, &bytes, &len), FALSE);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(d, 4.5);
    EXPECT_EQ(ns, &sentinel_str);
    EXPECT_EQ(cs, &sentinel_char);
    EXPECT_EQ(bytes, &sentinel_char);
    EXPECT_EQ(len, 17u);
    EXPECT_TRUE(cap.messages().empty()) << cap.text();  // running dry is normal, not an error
}

// The getters do not free what the out pointer held before. They log the old and new addresses and
// overwrite it, so a caller who keeps no second pointer loses the old block.
TEST(NetwMsgRead, TakingIntoANonNullPointerIsLoggedAndReplaces) {
    Msg msg;
    add_strdup_to_msg(msg, "secret-a");
    add_strdup_to_msg(msg, "secret-b");
    char *mine = strdup("caller's");
    // A second name for the same block, which keeps mine usable after out has been replaced.
    char *out = mine;
    {
        LogCapture cap;
        ASSERT_TRUE(get_str_from_msg(msg, &out));
        // The old address comes first in the line and the new one second. out already holds the
        // new one when the expected text is formatted.
        EXPECT_TRUE(cap.has(fmt_ptrs("Previous pointer value %p overriden by pointer %p", mine, out)));
        EXPECT_FALSE(cap.contains("secret"));  // contents never reach the log
    }
    EXPECT_STREQ(out, "secret-a");
    EXPECT_STREQ(mine, "caller's");  // still the caller's, untouched
    free(out);
    // Two separate allocations, so both are freed.
    free(mine);

    // The same rule for the N_STR getter, which takes the second string.
    N_STR *own = char_to_nstr("caller's");
    N_STR *nout = own;
    {
        LogCapture cap;
        ASSERT_TRUE(get_nstr_from_msg(msg, &nout));
        EXPECT_TRUE(cap.has(fmt_ptrs("Previous pointer value %p overriden by pointer %p", own, nout)));
    }
    EXPECT_STREQ(nout->data, "secret-b");
    free_nstr(&nout);
    free_nstr(&own);
}

TEST(NetwMsgRead, BytesEntriesAndNullOuts) {
    Msg msg;
    // A size of zero is allowed as long as the data pointer is not null; a null pointer is
    // refused.
    ASSERT_TRUE(add_bytes_to_msg(msg, "", 0));  // empty entry
    ASSERT_TRUE(add_bytes_to_msg(msg, "xyz", 3));
    size_t len = 0;
    void *bytes = nullptr;
    // NULL outs consume nothing
    EXPECT_EQ(get_bytes_from_msg(msg, nullptr, &len), FALSE);
    EXPECT_EQ(get_bytes_from_msg(msg, &bytes, nullptr), FALSE);
    // Both entries are still queued, so the reads below begin with the empty one.
    EXPECT_EQ(msg->tabstr->nb_items, 2u);
    // the empty entry is consumed with NULL and 0
    bytes = &len;
    // Both outs are preset to something else, to show that they are overwritten although the call
    // returns FALSE.
    len = 5;
    EXPECT_EQ(get_bytes_from_msg(msg, &bytes, &len), FALSE);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    ASSERT_TRUE(get_bytes_from_msg(msg, &bytes, &len));
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(memcmp(bytes, "xyz", 4), 0);  // terminated too
    free(bytes);
}

// The capacity is the content plus one byte for the terminator. For the bytes entry the given size
// counts, not strlen, which would stop at 2 in "ab\0d".
TEST(NetwMsgRead, AddedStringsCarryTheDocumentedCapacity) {
    Msg msg;
    add_strdup_to_msg(msg, "abcd");
    add_bytes_to_msg(msg, "ab\0d", 4);
    N_STR *s = nullptr;
    ASSERT_TRUE(get_nstr_from_msg(msg, &s));
    EXPECT_EQ(s->length, 5u);
    EXPECT_EQ(s->written, 4u);
    free_nstr(&s);
    ASSERT_TRUE(get_nstr_from_msg(msg, &s));
    EXPECT_EQ(s->length, 5u);
    EXPECT_EQ(s->written, 4u);
    // Five bytes are compared, which takes in the embedded zero as well as the terminator.
    EXPECT_EQ(memcmp(s->data, "ab\0d\0", 5), 0);
    free_nstr(&s);
}

// ---------------------------------------------------------------- lifecycle

TEST(NetwMsgLifecycle, CreateDeleteEmptyAndTheirRefusals) {
    NETW_MSG *msg = nullptr;
    ASSERT_TRUE(create_msg(&msg));
    // Remembers the first message: a refused create that overwrote the pointer would leave that
    // message without an owner.
    NETW_MSG *kept = msg;
    {
        LogCapture cap;
        EXPECT_EQ(create_msg(&msg), FALSE);
        EXPECT_TRUE(cap.has("create_msg destination is valid and should be NULL !"));
        EXPECT_EQ(msg, kept);
    }
    add_int_to_msg(msg, 1);
    add_nb_to_msg(msg, 2);
    add_strdup_to_msg(msg, "3");
    // Emptying drops the items but keeps the message itself, so it can be filled again on the
    // lines below.
    ASSERT_TRUE(empty_msg(&msg));
    EXPECT_EQ(msg->tabint->nb_items + msg->tabflt->nb_items + msg->tabstr->nb_items, 0u);
    add_strdup_to_msg(msg, "left for delete to free");
    ASSERT_TRUE(delete_msg(&msg));
    EXPECT_EQ(msg, nullptr);
    {
        LogCapture cap;
        // The first delete set the pointer to null, so a second one is reported and not carried
        // out on freed memory.
        EXPECT_EQ(delete_msg(&msg), FALSE);
        EXPECT_TRUE(cap.has("(*msg) already NULL"));
    }
    EXPECT_EQ(delete_msg(nullptr), FALSE);
    EXPECT_EQ(create_msg(nullptr), FALSE);
    EXPECT_EQ(empty_msg(&msg), FALSE);

    // refused additions append nothing and leave ownership with the caller
    Msg m;
    // Lives on the stack and has no data. If add_nstrptr_to_msg took it, the message would later
    // try to free storage that did not come from the heap.
    N_STR no_data = {nullptr, 0, 0};
    EXPECT_EQ(add_strdup_to_msg(m, nullptr), FALSE);
    EXPECT_EQ(add_bytes_to_msg(m, nullptr, 3), FALSE);
    EXPECT_EQ(add_nstrdup_to_msg(m, &no_data), FALSE);
    EXPECT_EQ(add_nstrptr_to_msg(m, &no_data), FALSE);
    EXPECT_EQ(add_int_to_msg(nullptr, 1), FALSE);
    EXPECT_EQ(m->tabstr->nb_items, 0u);
}

// ---------------------------------------------------------------- type peek

TEST(NetwMsgType, ReadsTheFirstIntWithoutParsing) {
    struct Case {
        const char *name;
        Bytes payload;
        int type;
        std::string log;
    };
    // A peek needs the 12 header bytes and one int, 16 in total, so 15 bytes give -1 without a log
    // line. The row with no ints is long enough at 20 bytes and is logged instead. 0xFFFFFFFE
    // reads as -2, since the type is signed.
    const Case cases[] = {
        {"15 bytes", Wire().u32(1).u32(0).u32(0).zeros(3).b, -1, ""},
        {"no ints", Wire().u32(0).u32(1).u32(0).zeros(8).b, -1,
         "netw_msg_get_type: message has no int fields (nb_int=0), cannot read type"},
        {"type 80", Wire().u32(1).u32(0).u32(0).u32(80).b, 80, ""},
        {"negative type", Wire().u32(2).u32(0).u32(0).u32(0xFFFFFFFE).u32(3).b, -2, ""},
        // only the header's first int is read: the rest need not be valid
        {"forged counts", Wire().u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0).u32(7).b, 7, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Str in(to_nstr(c.payload));
        LogCapture cap;
        // -1 is the failure result, so a message whose first int really is -1 cannot be told from
        // one that could not be read.
        EXPECT_EQ(netw_msg_get_type(in), c.type);
        if (c.log.empty())
            EXPECT_TRUE(cap.messages().empty()) << cap.text();
        else
            EXPECT_TRUE(cap.has(c.log)) << cap.text();
    }
    EXPECT_EQ(netw_msg_get_type(nullptr), -1);
}

// ---------------------------------------------------------------- ready-made messages

TEST(NetwMsgReady, PingRoundTripsForBothTypesAndIgnoresOthers) {
    for (int t : {NETMSG_PING_REQUEST, NETMSG_PING_REPLY}) {
        // The maker returns serialised bytes, not a NETW_MSG, so the peek and the reader both work
        // on exactly what would be sent.
        Str ping(netmsg_make_ping(t, 11, 22, 333));
        ASSERT_NE(ping.s, nullptr);
        EXPECT_EQ(netw_msg_get_type(ping), t);
        int type = 0, from = 0, to = 0, time = 0;
        ASSERT_TRUE(netw_get_ping(ping, &type, &from, &to, &time));
        EXPECT_EQ(type, t);
        EXPECT_EQ(from, 11);
        EXPECT_EQ(to, 22);
        EXPECT_EQ(time, 333);
    }
    // The maker accepts a type that is not a ping; sorting types out is left to the reader.
    Str other(netmsg_make_ping(7, 1, 2, 3));
    LogCapture cap;
    // Presets that show which outs a mismatched message reaches: type is stored, from stays at -5.
    int type = 0, from = -5, to = -5, time = -5;
    EXPECT_EQ(netw_get_ping(other, &type, &from, &to, &time), FALSE);
    EXPECT_EQ(type, 7);  // stored before the test
    EXPECT_EQ(from, -5);
    // A type mismatch is an ordinary answer, so it leaves no log line.
    EXPECT_TRUE(cap.messages().empty()) << cap.text();
}

TEST(NetwMsgReady, IdentRoundTripsTypes0To2AndNeverLogsThePassword) {
    // The maker copies the strings. The same two serve in every round of both loops and are freed
    // once at the end.
    N_STR *name = char_to_nstr("alice");
    N_STR *pass = char_to_nstr("hunter2-pw");
    for (int t : {NETMSG_IDENT_REQUEST, NETMSG_IDENT_REPLY_OK, NETMSG_IDENT_REPLY_NOK}) {
        // Opened before the message is made, so the password check covers the maker as well as the
        // reader.
        LogCapture cap;
        Str msg(netmsg_make_ident(t, 77, name, pass));
        ASSERT_NE(msg.s, nullptr);
        int type = -1, id = -1;
        N_STR *n = nullptr, *p = nullptr;
        ASSERT_TRUE(netw_get_ident(msg, &type, &id, &n, &p));
        EXPECT_EQ(type, t);
        EXPECT_EQ(id, 77);
        EXPECT_STREQ(n->data, "alice");
        EXPECT_STREQ(p->data, "hunter2-pw");
        // Strings handed out by a reader belong to the caller.
        free_nstr(&n);
        free_nstr(&p);
        EXPECT_FALSE(cap.contains("hunter2"));
    }
    // types are compared unsigned: negatives are unknown too
    for (int t : {3, -1}) {
        LogCapture cap;
        Str msg(netmsg_make_ident(t, 1, name, pass));
        int type = 0, id = 0;
        N_STR *n = nullptr, *p = nullptr;
        // Seen as unsigned, -1 is 4294967295 and so lies above 2 like the 3 does. The log line
        // still prints the signed value.
        EXPECT_EQ(netw_get_ident(msg, &type, &id, &n, &p), FALSE);
        EXPECT_TRUE(cap.has("unknow (*type) " + std::to_string(t)));
        EXPECT_EQ(n, nullptr);
        EXPECT_FALSE(cap.contains("hunter2"));
    }
    free_nstr(&name);
    free_nstr(&pass);
}

TEST(NetwMsgReady, PositionStringAndQuitRoundTrip) {
    // The values mix signs, exponents and a negative zero. Each argument differs from the others,
    // so two swapped fields would show.
    Str pos(netmsg_make_position_msg(9, 1.5, -2.5, 0.125, -0.0, 1e300, -1e-300, 123456));
    EXPECT_EQ(netw_msg_get_type(pos), NETMSG_POSITION);
    int id = 0, ts = 0;
    double X, Y, vx, vy, ax, ay;
    ASSERT_TRUE(netw_get_position(pos, &id, &X, &Y, &vx, &vy, &ax, &ay, &ts));
    EXPECT_EQ(id, 9);
    EXPECT_EQ(ts, 123456);
    EXPECT_EQ(X, 1.5);
    EXPECT_EQ(Y, -2.5);
    EXPECT_EQ(vx, 0.125);
    // Compared as bits because == would also accept +0.0.
    EXPECT_EQ(bits_of(vy), bits_of(-0.0));
    EXPECT_EQ(ax, 1e300);
    EXPECT_EQ(ay, -1e-300);

    N_STR *name = char_to_nstr("bob"), *chan = char_to_nstr("#general"), *txt = char_to_nstr("hello");
    // The second argument, 5, has no matching out in netw_get_string; the reader returns the first
    // one as from and the last one as color.
    Str chat(netmsg_make_string_msg(4, 5, name, chan, txt, 0xFF00FF));
    EXPECT_EQ(netw_msg_get_type(chat), NETMSG_STRING);
    int from = 0, color = 0;
    N_STR *n = nullptr, *c = nullptr, *t = nullptr;
    ASSERT_TRUE(netw_get_string(chat, &from, &n, &c, &t, &color));
    EXPECT_EQ(from, 4);
    EXPECT_EQ(color, 0xFF00FF);
    EXPECT_STREQ(n->data, "bob");
    EXPECT_STREQ(c->data, "#general");
    EXPECT_STREQ(t->data, "hello");
    free_nstr(&n);
    free_nstr(&c);
    free_nstr(&t);

    Str quit(netmsg_make_quit_msg());
    // A quit message is its type and nothing else: 12 header bytes and one int, 16 bytes.
    EXPECT_EQ(from_nstr(quit), Wire().u32(1).u32(0).u32(0).u32(9).b);
    EXPECT_TRUE(netw_get_quit(quit));

    // a message of another type: FALSE, no log line, from every reader
    LogCapture cap;
    EXPECT_FALSE(netw_get_quit(pos));
    EXPECT_FALSE(netw_get_position(quit, &id, &X, &Y, &vx, &vy, &ax, &ay, &ts));
    EXPECT_FALSE(netw_get_string(quit, &from, &n, &c, &t, &color));
    int a, b, d, e;
    EXPECT_FALSE(netw_get_ping(chat, &a, &b, &d, &e));
    EXPECT_TRUE(cap.messages().empty()) << cap.text();
    // n was cleared when its string was freed above, so a null here means that the refused reader
    // handed nothing out.
    EXPECT_EQ(n, nullptr);
    free_nstr(&name);
    free_nstr(&chan);
    free_nstr(&txt);
}

TEST(NetwMsgReady, ReadersFailingPartWayLeaveNullsAndTheCallersOwnValues) {
    {  // ident of type 1 with only a name
        Msg m;
        // Type and id are present, so the reader gets past its int stage and fails between the
        // first and second string. The name it has already taken must be released rather than left
        // in n.
        add_int_to_msg(m, NETMSG_IDENT_REPLY_OK);
        add_int_to_msg(m, 5);
        add_strdup_to_msg(m, "alice");
        Str wire(make_str_from_msg(m));
        LogCapture cap;
        int type = 0, id = 0;
        N_STR *n = nullptr, *p = nullptr;
        EXPECT_FALSE(netw_get_ident(wire, &type, &id, &n, &p));
        EXPECT_TRUE(cap.has("failed to extract name/passwd from ident message"));
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(p, nullptr);
    }
    {  // chat line with two of its three strings; the caller preset txt
        Msg m;
        // Four ints satisfy the int stage, which moves the failure to the third string.
        for (int v : {NETMSG_STRING, 1, 2, 3}) add_int_to_msg(m, v);
        add_strdup_to_msg(m, "bob");
        add_strdup_to_msg(m, "#general");
        Str wire(make_str_from_msg(m));
        LogCapture cap;
        int from = 0, color = 0;
        N_STR *n = nullptr, *c = nullptr;
        // A preset in the out that is not reached. A cleanup that freed every out on failure would
        // free this string too.
        N_STR *mine = char_to_nstr("caller's");
        N_STR *t = mine;
        EXPECT_FALSE(netw_get_string(wire, &from, &n, &c, &t, &color));
        EXPECT_TRUE(cap.has("failed to extract string fields from string message"));
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(t, mine);  // never handed out, so not freed behind the caller's back
        free_nstr(&mine);
    }
    struct Short {
        const char *name;
        Bytes wire;
        int reader;  // 0 ping, 1 ident, 2 position, 3 string
        const char *log;
    };
    // Each row stops one reader at a chosen stage. The ping row holds type 5 and one more int, so
    // its fields run out; the position row has three ints but one double of six; the rows with no
    // ints fail on the type itself.
    const Short shorts[] = {
        {"ping fields", Wire().u32(2).u32(0).u32(0).u32(5).u32(1).b, 0,
         "failed to extract fields from ping message"},
        {"ping type", Wire().u32(0).u32(0).u32(0).b, 0, "failed to extract type from ping message"},
        {"ident ident", Wire().u32(1).u32(0).u32(0).u32(0).b, 1,
         "failed to extract type/ident from ident message"},
        {"position fields", Wire().u32(3).u32(1).u32(0).u32(4).u32(1).u32(2).zeros(8).b, 2,
         "failed to extract fields from position message"},
        {"position type", Wire().u32(0).u32(0).u32(0).b, 2, "failed to extract type from position message"},
        {"string ints", Wire().u32(3).u32(0).u32(0).u32(3).u32(1).u32(2).b, 3,
         "failed to extract int fields from string message"},
        {"string type", Wire().u32(0).u32(0).u32(0).b, 3, "failed to extract type from string message"},
    };
    for (const Short &s : shorts) {
        SCOPED_TRACE(s.name);
        Str wire(to_nstr(s.wire));
        LogCapture cap;
        int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
        double d[6];
        N_STR *a = nullptr, *b = nullptr, *c = nullptr;
        // Neither TRUE nor FALSE, so a row whose reader number matches no case fails the check
        // below.
        int ok = -1;
        switch (s.reader) {
            case 0: ok = netw_get_ping(wire, &i1, &i2, &i3, &i4); break;
            case 1: ok = netw_get_ident(wire, &i1, &i2, &a, &b); break;
            case 2: ok = netw_get_position(wire, &i1, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &i2); break;
            case 3: ok = netw_get_string(wire, &i1, &a, &b, &c, &i2); break;
        }
        EXPECT_EQ(ok, FALSE);
        EXPECT_TRUE(cap.has(s.log)) << cap.text();
        // Ping and position do not receive a, so for those rows this holds trivially; for ident
        // and string it shows that nothing was handed out.
        EXPECT_EQ(a, nullptr);
    }
    // a payload that does not parse is refused by every reader
    Str junk(to_nstr(Bytes(5, 0xAA)));
    // One variable serves for all outs, because their values do not matter when the call is
    // refused.
    int i = 0;
    EXPECT_FALSE(netw_get_quit(junk));
    EXPECT_FALSE(netw_get_ping(junk, &i, &i, &i, &i));
}

// One missing string is enough for a refusal, and the strings that were given stay with the
// caller, who frees name once.
TEST(NetwMsgReady, MakersRefuseNullStrings) {
    N_STR *name = char_to_nstr("n");
    EXPECT_EQ(netmsg_make_ident(0, 1, name, nullptr), nullptr);
    EXPECT_EQ(netmsg_make_string_msg(1, 2, name, nullptr, name, 0), nullptr);
    free_nstr(&name);
}

// ---------------------------------------------------------------- counters

TEST(NetwMsgCounters, CreatedAndDeletedBalanceAcrossMakersReadersAndRefusals) {
    // Taken before the first maker runs; the block below is judged by the growth from here.
    long long c0 = 0, d0 = 0;
    netw_msg_stats_get(&c0, &d0);
    {
        N_STR *name = char_to_nstr("n"), *pass = char_to_nstr("p");
        Str a(netmsg_make_ping(5, 1, 2, 3));
        Str b(netmsg_make_ident(0, 1, name, pass));
        Str c(netmsg_make_position_msg(1, 0, 0, 0, 0, 0, 0, 0));
        Str d(netmsg_make_string_msg(1, 2, name, pass, name, 3));
        Str e(netmsg_make_quit_msg());
        int i;
        double x;
        N_STR *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
        EXPECT_TRUE(netw_get_ping(a, &i, &i, &i, &i));
        EXPECT_TRUE(netw_get_ident(b, &i, &i, &s1, &s2));
        EXPECT_TRUE(netw_get_position(c, &i, &x, &x, &x, &x, &x, &x, &i));
        // Released before the string reader reuses the variables, which would otherwise overwrite
        // the only pointers to these strings.
        free_nstr(&s1);
        free_nstr(&s2);
        EXPECT_TRUE(netw_get_string(d, &i, &s1, &s2, &s3, &i));
        free_nstr(&s1);
        free_nstr(&s2);
        free_nstr(&s3);
        EXPECT_TRUE(netw_get_quit(e));
        // A quit message passed to the ident reader: the message is parsed first and refused by
        // its type afterwards, so this path has to delete what it built.
        EXPECT_FALSE(netw_get_ident(e, &i, &i, &s1, &s2));
        // Both ints are valid and the string has length 0, so the payload passes the count checks
        // and is refused late.
        Str bad(to_nstr(Wire().u32(2).u32(0).u32(1).u32(1).u32(2).u32(0).u32(0).b));
        EXPECT_EQ(make_msg_from_str(bad), nullptr);
        free_nstr(&name);
        free_nstr(&pass);
    }
    long long c1 = 0, d1 = 0;
    netw_msg_stats_get(&c1, &d1);
    // Five makers, five matching readers and the mismatched ident read account for 11 messages.
    // The bad payload may add one more, hence a lower bound.
    EXPECT_GE(c1 - c0, 11);
    EXPECT_EQ(c1 - c0, d1 - d0);
    // Either out may be null; earlier tests use this to fetch the created count alone.
    netw_msg_stats_get(nullptr, nullptr);  // allowed: nothing stored

    // the byte counters are the engine's; this module only reads them
    long long s0 = 0, r0 = 0, s1 = 0, r1 = 0;
    netw_bytes_stats_get(&s0, &r0);
    // Raised directly in place of real traffic. The totals stay raised for the rest of the
    // process, so the check uses the differences of 30 and 12.
    g_netw_bytes_sent += 30;
    g_netw_bytes_recv += 12;
    netw_bytes_stats_get(&s1, &r1);
    EXPECT_EQ(s1 - s0, 30);
    EXPECT_EQ(r1 - r0, 12);
}
