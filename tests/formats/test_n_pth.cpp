/* Checkpoint reader: pickles assembled here byte by byte for the opcodes and
 * refusals CPython's pickler never writes, served with their storages from
 * memory; checkpoints written by CPython's own pickle and zipfile
 * (tests/data/make_pth.py) and, when committed, by the framework itself,
 * read through the archive; and the hostile shapes, each refused at once. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "largest_alloc.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "tool_run.h"
#include "vaskoro/n_pth.h"

namespace {

namespace fs = std::filesystem;

// Passed to the loader in place of a file name; it comes back inside the messages the tests
// compare.
const char LABEL[] = "test.pth";
const char PICKLE_FAILED[] = "pth: the pickle in test.pth could not be read";

/* A pickle written opcode by opcode. */
struct Pk {
    std::string b;
    // Appends the low byte of c. It also writes one-byte operands, so op('q').op(0) is a BINPUT
    // and its memo index. Returning the object lets calls be chained in stream order.
    Pk &op(unsigned c) {
        b += static_cast<char>(c);
        return *this;
    }
    // Writes the n lowest bytes, lowest first. A negative number cast to uint64_t keeps its two's
    // complement form, so -1 in four bytes is FF FF FF FF.
    Pk &le(uint64_t v, int n) {
        for (int k = 0; k < n; k++) b += static_cast<char>((v >> (8 * k)) & 0xFF);
        return *this;
    }
    Pk &raw(const std::string &s) {
        b += s;
        return *this;
    }
    Pk &proto(int v) { return op(0x80).op(static_cast<unsigned>(v)); }
    // The length is a single byte, so this takes strings of up to 255 bytes; ustr has a four-byte
    // length for longer ones.
    Pk &sstr(const std::string &s) { return op(0x8c).op(static_cast<unsigned>(s.size())).raw(s); }
    Pk &ustr(const std::string &s) { return op('X').le(s.size(), 4).raw(s); }
    // GLOBAL carries module and name as text lines, each ended by a newline, while sglob pushes
    // both as strings and lets STACK_GLOBAL take them off the stack.
    Pk &glob(const std::string &mod, const std::string &name) { return op('c').raw(mod + "\n" + name + "\n"); }
    Pk &sglob(const std::string &mod, const std::string &name) { return sstr(mod).sstr(name).op(0x93); }
    /* the smallest opcode that holds v */
    Pk &integer(int64_t v) {
        // 200 becomes K with one byte, 300 and -1 become J with four, and 2^40 becomes LONG1 with
        // eight. The J range is signed, so negative numbers skip the first form.
        if (v >= 0 && v < 256) return op('K').op(static_cast<unsigned>(v));
        if (v >= INT32_MIN && v <= INT32_MAX) return op('J').le(static_cast<uint64_t>(v), 4);
        return op(0x8a).op(8).le(static_cast<uint64_t>(v), 8);
    }
    Pk &tuple(const std::vector<int64_t> &v) {
        // The mark lets 't' gather any number of values, none included, so an empty list gives an
        // empty tuple, as a scalar's size and stride need.
        op('(');
        for (int64_t x : v) integer(x);
        return op('t');
    }
    /* ("storage", torch.<type>, key, "cpu", count) as a persistent id */
    Pk &storage(const std::string &type, const std::string &key, int64_t count) {
        // The mark and 't' make the five-part tuple and 'Q' takes it as the persistent id, leaving
        // the storage on the stack in its place.
        return op('(').sstr("storage").glob("torch", type).sstr(key).sstr("cpu").integer(count).op('t').op('Q');
    }
    Pk &tensor(const std::string &type, const std::string &key, int64_t count, int64_t offset,
               const std::vector<int64_t> &size, const std::vector<int64_t> &stride) {
        // The function goes below the mark. The storage, size and stride each open and close marks
        // of their own, so the 't' near the end gathers back to this one, and the last 'R' calls
        // the function with that tuple.
        glob("torch._utils", "_rebuild_tensor_v2").op('(');
        storage(type, key, count).integer(offset).tuple(size).tuple(stride);
        // The last two arguments are False and an empty OrderedDict, made by calling the class
        // with an empty tuple; the framework writes the gradient flag and the hooks in these
        // places.
        return op(0x89).glob("collections", "OrderedDict").op(')').op('R').op('t').op('R');
    }
    Pk &stop() { return op('.'); }
};

std::string f32(std::initializer_list<float> v) {
    std::string out;
    // Copies the floats as the machine holds them, while u16 below sets its byte order itself.
    for (float f : v) out.append(reinterpret_cast<const char *>(&f), 4);
    return out;
}
std::string u16(std::initializer_list<unsigned> v) {
    std::string out;
    for (unsigned h : v) {
        out += static_cast<char>(h & 0xFF);
        out += static_cast<char>(h >> 8);
    }
    return out;
}

using Members = std::map<std::string, std::string>;

// Stands in for the archive: ctx is the map of members, and a missing member or one larger than
// max_size fails before anything is allocated. On success the caller owns the malloc'ed copy. The
// extra byte keeps the request above zero, so an empty member still gets a real buffer.
int read_member(void *ctx, const char *member, size_t max_size, unsigned char **data, size_t *len) {
    const Members *m = static_cast<const Members *>(ctx);
    auto it = m->find(member);
    if (it == m->end() || it->second.size() > max_size) return -1;
    *data = static_cast<unsigned char *>(malloc(it->second.size() + 1));
    memcpy(*data, it->second.data(), it->second.size());
    *len = it->second.size();
    return 0;
}

// The prefix "archive/" is why the members in these tests are called archive/data/<key>. With
// max_elements left at 0 the loader falls back to a cap of its own, the 2147483648 that the
// hostile cases see in a message. The const_cast only fits the map to a void pointer; read_member
// turns it back to const.
N_PTH *load(const Pk &pk, const Members &members = {}, uint64_t max_elements = 0) {
    return _n_pth_load_pickle(reinterpret_cast<const unsigned char *>(pk.b.data()), pk.b.size(), LABEL, "archive/",
                              read_member, const_cast<Members *>(&members), max_elements);
}

// Keeps the loader's order, so the comparisons below check the order of tensors as well as their
// names.
std::vector<std::string> names_of(const N_PTH *pth) {
    std::vector<std::string> out;
    for (size_t k = 0; k < pth->count; k++) out.push_back(pth->tensors[k].name);
    return out;
}

std::vector<float> values_of(const N_PTH_TENSOR *t) { return std::vector<float>(t->data, t->data + t->count); }

/* A checkpoint written by CPython's pickle and zipfile (make_pth.py). */
std::string make_pth(const std::string &dir, const std::string &which, int protocol) {
    // The protocol is part of the file name: "short" with 2 gives short2.pth, a name that
    // RefusedFilesSayWhy expects inside a message.
    const std::string out = dir + "/" + which + std::to_string(protocol) + ".pth";
    ToolResult r = run_tool({"python3", VASKORO_TEST_DATA "/make_pth.py", which, std::to_string(protocol), out});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

/* --- the pickle machine ------------------------------------------------ */

TEST(PthPickle, ProtocolFourOpcodesGiveADictOfTensors) {
    /* what CPython's protocol 4 writes: a frame, memoized values, globals off
     * the stack, an OrderedDict filled by SETITEMS, a parameter around a
     * tensor and a tensor met again through the memo */
    Pk pk;
    // The frame declares 0 bytes although the whole pickle follows, so the load succeeds only if
    // the reader does not rely on that length.
    pk.proto(4).op(0x95).le(0, 8);
    // The two MEMOIZE opcodes here and the two below fill the slots in turn from 0 to 3, well
    // clear of slot 40. The mark at the end of this line is the one the closing SETITEMS gathers
    // back to.
    pk.sglob("collections", "OrderedDict").op(0x94).op(')').op('R').op(0x94).op('(');
    pk.sstr("w").op(0x94);
    pk.sglob("torch._utils", "_rebuild_parameter").op(0x94);
    // The tensor is stored in slot 40 before the parameter is built around it, so "again" fetches
    // the bare tensor while "w" holds the parameter. Both must give the same values.
    pk.tensor("FloatStorage", "0", 2, 0, {2}, {1}).op('r').le(40, 4).op(0x88).op('}').op(0x87).op('R');
    pk.sstr("again").op('j').le(40, 4);
    pk.op('u').stop();
    Members m = {{"archive/data/0", f32({1.5f, -2.0f})}};
    N_PTH *pth = load(pk, m);
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(names_of(pth), (std::vector<std::string>{"w", "again"}));
    EXPECT_EQ(values_of(&pth->tensors[0]), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(values_of(&pth->tensors[1]), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(pth->tensors[0].dims, 1);
    EXPECT_EQ(pth->tensors[0].shape[0], 2);
    n_pth_free(&pth);
    // The free takes the address of the handle and clears it, so a second free or a late use meets
    // a null pointer.
    EXPECT_EQ(pth, nullptr);
}

TEST(PthPickle, ProtocolTwoNestedDictsGiveDottedNames) {
    /* GLOBAL, BINPUT and BINGET; a dict made by DICT, one by SETITEM, and
     * keys that are not strings skipped */
    Pk pk;
    // The root dict is put in slot 0 while it is still empty; what is stored in it later must show
    // through that slot.
    pk.proto(2).op('}').op('q').op(0);
    pk.sstr("layer1").op('(').sstr("0").op('}').sstr("weight");
    pk.tensor("HalfStorage", "k", 1, 0, {}, {}).op('s');
    // DICT gathers the pair since the mark into {"0": {"weight": tensor}}, and SETITEM then puts
    // it under "layer1" in the root. The name is joined from the keys on the way down:
    // layer1.0.weight.
    pk.op('d').op('s');
    pk.integer(7).tensor("HalfStorage", "k", 1, 0, {}, {}).op('s');
    // The key is a string but its value is a number, so it adds no tensor to the list.
    pk.sstr("step").integer(3).op('s');
    // The root is popped and fetched back from slot 0 before STOP, so the result is found only if
    // the memo holds the dict itself and not its empty state.
    pk.op('0').op('h').op(0).stop();
    Members m = {{"archive/data/k", u16({0x3C00})}};
    N_PTH *pth = load(pk, m);
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(names_of(pth), (std::vector<std::string>{"layer1.0.weight"}));
    EXPECT_EQ(pth->tensors[0].count, 1u);
    EXPECT_EQ(pth->tensors[0].dims, 0);
    EXPECT_EQ(pth->tensors[0].data[0], 1.0f);
    EXPECT_NE(n_pth_find(pth, "layer1.0.weight"), nullptr);
    // Names one step away from the real one: its front, its tail, one byte more, one byte less and
    // nothing. Only the whole name may match.
    for (const char *near : {"layer1.0", "weight", "layer1.0.weight.", "layer1.0.weigh", ""})
        EXPECT_EQ(n_pth_find(pth, near), nullptr) << near;
    EXPECT_EQ(n_pth_find(pth, NULL), nullptr);
    EXPECT_EQ(n_pth_find(NULL, "x"), nullptr);
    n_pth_free(&pth);
}

TEST(PthPickle, SetitemsOntoAnOpaqueObjectDropsItsPairs) {
    Pk pk;
    // A global that is not known, called with an empty tuple, gives an object the reader can only
    // carry along.
    pk.op('}').sstr("obj").glob("somewhere", "Thing").op(')').op('R');
    pk.op('(').sstr("hidden").tensor("FloatStorage", "0", 1, 0, {1}, {1}).op('u');
    pk.op('}').op('b'); /* BUILD with a state that is ignored */
    // SETITEM needs "obj" and its object on top of the root again. Had the dropped pair or the
    // BUILD state stayed on the stack, the wrong values would be stored here and "seen" would go
    // astray.
    pk.op('s').sstr("seen").tensor("FloatStorage", "0", 1, 0, {1}, {1}).op('s').stop();
    Members m = {{"archive/data/0", f32({4.0f})}};
    N_PTH *pth = load(pk, m);
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(names_of(pth), (std::vector<std::string>{"seen"}));
    n_pth_free(&pth);
}

TEST(PthPickle, BrokenStreamsAreRefusedWithTheirLine) {
    struct Case {
        const char *name;
        Pk pk;
        std::string message;
    };
    // The offset is 2 because PROTO and its version take bytes 0 and 1.
    const std::string opcode_line = "pth: pickle opcode 0x96 at 2 is not read";
    // Most cases end with STOP, so a reader that let the bad step pass would reach a normal end
    // and show it. The two eight-byte lengths aim at sums that wrap: at position 9, adding 2^64 -
    // 1 gives 8, which would look like a string inside the buffer. A LONG1 of 9 bytes is wider
    // than a 64-bit integer, and memo index 4,000,000 is the first one not allowed.
    std::vector<Case> cases = {
        {"odd DICT", Pk().op('(').sstr("a").op('d').stop(), PICKLE_FAILED},
        {"APPEND onto a dict", Pk().op('}').integer(1).op('a').stop(), PICKLE_FAILED},
        {"APPEND onto a tuple", Pk().op(')').integer(1).op('a').stop(), PICKLE_FAILED},
        {"a mark where a value is needed", Pk().op('(').op(0x85).stop(), PICKLE_FAILED},
        {"SETITEM of a mark", Pk().op('}').sstr("a").op('(').op('s').stop(), PICKLE_FAILED},
        {"STOP on a mark", Pk().op('(').stop(), PICKLE_FAILED},
        {"empty-slot BINGET", Pk().integer(1).op('q').op(0).op('h').op(1).stop(), PICKLE_FAILED},
        {"LONG1 of 9 bytes", Pk().op(0x8a).op(9).le(1, 8).op(0).stop(), PICKLE_FAILED},
        {"string past the end", Pk().op('X').le(100, 4).raw("abc"), PICKLE_FAILED},
        {"BINUNICODE8 of 2^63 bytes", Pk().op(0x8d).le(uint64_t(1) << 63, 8).raw("ab").stop(), PICKLE_FAILED},
        {"BINBYTES8 of 2^64 - 1 bytes", Pk().op(0x8e).le(~uint64_t(0), 8).raw("ab").stop(), PICKLE_FAILED},
        {"BININT cut short", Pk().op('J').raw("ab"), PICKLE_FAILED},
        {"no STOP", Pk().integer(1), PICKLE_FAILED},
        {"pop from an empty stack", Pk().op('0').integer(1).stop(), PICKLE_FAILED},
        {"APPENDS without a mark", Pk().op(']').op('e').stop(), PICKLE_FAILED},
        {"SETITEMS onto a list", Pk().op(']').op('(').sstr("a").integer(1).op('u').stop(), PICKLE_FAILED},
        {"SETITEMS with an odd count", Pk().op('}').op('(').sstr("a").op('u').stop(), PICKLE_FAILED},
        {"REDUCE without a tuple", Pk().glob("a", "b").integer(1).op('R').stop(), PICKLE_FAILED},
        {"STACK_GLOBAL of a number", Pk().sstr("a").integer(1).op(0x93).stop(), PICKLE_FAILED},
        {"persistent id not a storage", Pk().op('(').sstr("storage").op('t').op('Q').stop(), PICKLE_FAILED},
        {"storage of -1 elements",
         Pk().op('(').sstr("storage").glob("torch", "FloatStorage").sstr("0").sstr("cpu").integer(-1).op('t').op('Q').stop(),
         PICKLE_FAILED},
        {"GLOBAL without its newline", Pk().raw("ctorch\nFloat"), PICKLE_FAILED},
        {"memo index 4,000,000", Pk().integer(1).op('r').le(4000000, 4).stop(), PICKLE_FAILED},
        {"BYTEARRAY8 of protocol 5", Pk().proto(5).op(0x96).le(0, 8).stop(), opcode_line},
    };
    for (const Case &c : cases) {
        LogCapture log;
        N_PTH *pth = load(c.pk);
        EXPECT_EQ(pth, nullptr) << c.name;
        EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.text();
        // The summary line must follow even when a more exact line came first, as for the opcode
        // that is not read.
        EXPECT_TRUE(log.has(PICKLE_FAILED)) << c.name;
        // Does nothing after a refusal; if a case is wrongly accepted, its handle is still
        // released.
        n_pth_free(&pth);
    }
}

TEST(PthPickle, MemoIndexBelowTheLimitIsSparse) {
    /* the highest index allowed costs one entry, not a table of that size */
    Pk pk;
    // The dict is stored at the highest slot, fetched as a second copy and that copy popped, which
    // leaves the root for STOP. An empty dict is a valid checkpoint with no tensors.
    pk.op('}').op('r').le(3999999, 4).op('j').le(3999999, 4).op('0').stop();
    const bool watched = largest_alloc::available();
    largest_alloc::reset();
    N_PTH *pth = load(pk);
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(pth->count, 0u);
    // Only this check depends on the allocation hooks, so the rest of the test runs without them.
    if (watched) {
        EXPECT_LT(largest_alloc::largest(), 4096u);
    }
    n_pth_free(&pth);
}

/* --- tensors ----------------------------------------------------------- */

TEST(PthTensor, StridesOffsetsAndEdgeShapes) {
    Pk pk;
    pk.op('}').op('(');
    // The storage holds 1, 2, 3, 4 and element (i, j) lies at i + 2j, so reading row by row gives
    // 1, 3, 2, 4.
    pk.sstr("transposed").tensor("HalfStorage", "h", 4, 0, {2, 2}, {1, 2});
    pk.sstr("offset").tensor("FloatStorage", "f", 6, 3, {2}, {1});
    // From offset 1, with 3 between rows and 1 between columns, the places are 1, 2, 4 and 5; the
    // last is the final element of the storage.
    pk.sstr("rows").tensor("FloatStorage", "f", 6, 1, {2, 2}, {3, 1});
    // A size of 0 makes the whole count 0 although the other dimension is 3, so no element is
    // read. Both dimensions are still reported.
    pk.sstr("zero").tensor("FloatStorage", "f", 6, 0, {3, 0}, {0, 1});
    // With no dimensions the product of sizes is 1, so a scalar reads exactly one element, here
    // the last one in the storage.
    pk.sstr("scalar").tensor("FloatStorage", "f", 6, 5, {}, {});
    // A stride of 0 stays on one place, so element 2 comes out three times.
    pk.sstr("repeat").tensor("FloatStorage", "f", 6, 2, {3}, {0});
    pk.op('u').stop();
    Members m = {{"archive/data/h", u16({0x3C00, 0x4000, 0x4200, 0x4400})},
                 {"archive/data/f", f32({0, 1, 2, 3, 4, 5})}};
    N_PTH *pth = load(pk, m);
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(values_of(n_pth_find(pth, "transposed")), (std::vector<float>{1, 3, 2, 4}));
    EXPECT_EQ(values_of(n_pth_find(pth, "offset")), (std::vector<float>{3, 4}));
    EXPECT_EQ(values_of(n_pth_find(pth, "rows")), (std::vector<float>{1, 2, 4, 5}));
    const N_PTH_TENSOR *zero = n_pth_find(pth, "zero");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->count, 0u);
    EXPECT_EQ(zero->dims, 2);
    // Even without elements the data pointer is set, so a null pointer is never the sign of an
    // empty tensor.
    EXPECT_NE(zero->data, nullptr);
    const N_PTH_TENSOR *scalar = n_pth_find(pth, "scalar");
    EXPECT_EQ(scalar->count, 1u);
    EXPECT_EQ(scalar->data[0], 5.0f);
    EXPECT_EQ(values_of(n_pth_find(pth, "repeat")), (std::vector<float>{2, 2, 2}));
    n_pth_free(&pth);
}

TEST(PthTensor, ElementTypesConvert) {
    struct Case {
        const char *type;
        std::string bytes;
        float expect;
    };
    double one = 1.0;
    // The halves cover the edges of the format: the smallest and the largest subnormal (1 and 1023
    // times 2^-24), the largest finite value 65504 and both infinities. A bfloat16 is the upper
    // half of a float, so 0xC040 widens to 0xC0400000, which is -3.
    const std::vector<Case> cases = {
        {"HalfStorage", u16({0x3C00}), 1.0f},
        {"HalfStorage", u16({0xC000}), -2.0f},
        {"HalfStorage", u16({0x0001}), std::ldexp(1.0f, -24)},
        {"HalfStorage", u16({0x03FF}), std::ldexp(1023.0f, -24)},
        {"HalfStorage", u16({0x8000}), -0.0f},
        {"HalfStorage", u16({0x7BFF}), 65504.0f},
        {"HalfStorage", u16({0x7C00}), INFINITY},
        {"HalfStorage", u16({0xFC00}), -INFINITY},
        {"BFloat16Storage", u16({0x3F80}), 1.0f},
        {"BFloat16Storage", u16({0xC040}), -3.0f},
        {"DoubleStorage", std::string(reinterpret_cast<const char *>(&one), 8), 1.0f},
        {"FloatStorage", f32({0.1f}), 0.1f},
    };
    for (const Case &c : cases) {
        Pk pk;
        pk.op('}').sstr("t").tensor(c.type, "0", 1, 0, {1}, {1}).op('s').stop();
        Members m = {{"archive/data/0", c.bytes}};
        N_PTH *pth = load(pk, m);
        ASSERT_NE(pth, nullptr) << c.type;
        EXPECT_EQ(pth->tensors[0].data[0], c.expect) << c.type;
        // -0.0 compares equal to 0.0, so a lost sign shows only here.
        EXPECT_EQ(std::signbit(pth->tensors[0].data[0]), std::signbit(c.expect)) << c.type;
        n_pth_free(&pth);
    }
    /* a half NaN stays a NaN with its fraction */
    Pk pk;
    pk.op('}').sstr("t").tensor("HalfStorage", "0", 1, 0, {1}, {1}).op('s').stop();
    Members m = {{"archive/data/0", u16({0x7E00})}};
    N_PTH *pth = load(pk, m);
    ASSERT_NE(pth, nullptr);
    // A NaN equals nothing, itself included, so it cannot go in the table and its bits are
    // compared. The fraction 0x200 moves up 13 places to 0x400000, and with the full exponent
    // 0x7F800000 that makes 0x7FC00000.
    uint32_t bits;
    memcpy(&bits, &pth->tensors[0].data[0], 4);
    EXPECT_TRUE(std::isnan(pth->tensors[0].data[0]));
    EXPECT_EQ(bits, 0x7FC00000u);
    n_pth_free(&pth);
}

TEST(PthTensor, StorageOfAnotherTypeOrTooShortRefusesTheFile) {
    {
        Pk pk;
        // "a" alone would load; the unreadable "ids" beside it must refuse the whole file, so no
        // caller gets a partial set of tensors.
        pk.op('}').op('(').sstr("a").tensor("FloatStorage", "0", 1, 0, {1}, {1});
        pk.sstr("ids").tensor("LongStorage", "1", 2, 0, {2}, {1}).op('u').stop();
        // 16 bytes are right for two 8-byte elements, so the type is the only reason left to
        // refuse.
        Members m = {{"archive/data/0", f32({1})}, {"archive/data/1", std::string(16, '\0')}};
        LogCapture log;
        EXPECT_EQ(load(pk, m), nullptr);
        EXPECT_TRUE(log.has("pth: ids has storage of type torch LongStorage, not read")) << log.text();
    }
    {
        Pk pk;
        // The tensor uses three elements and all three are present, but the storage declares four,
        // which is 16 bytes against 12. The declared size is checked, not just the part in use.
        pk.op('}').sstr("w").tensor("FloatStorage", "0", 4, 0, {3}, {1}).op('s').stop();
        Members m = {{"archive/data/0", f32({1, 2, 3})}};
        LogCapture log;
        EXPECT_EQ(load(pk, m), nullptr);
        EXPECT_TRUE(log.has("pth: storage archive/data/0 in test.pth holds 12 bytes, fewer than its 4 elements need"))
            << log.text();
    }
    {
        Pk pk;
        pk.op('}').sstr("w").tensor("FloatStorage", "missing", 1, 0, {1}, {1}).op('s').stop();
        LogCapture log;
        // No members are passed, so read_member fails for the key and the message names both the
        // storage and the tensor that wanted it.
        EXPECT_EQ(load(pk), nullptr);
        EXPECT_TRUE(log.has("pth: storage archive/data/missing of w could not be read from test.pth")) << log.text();
    }
}

/* --- hostile checkpoints ----------------------------------------------- */

TEST(PthHostile, EachIsRefusedAtOnce) {
    // Chosen to wrap in 64 bits: 2^62 elements of 4 bytes make 2^64, which becomes 0, and so does
    // the fifth element's place of 4 times 2^62. A plain product would take either for something
    // within the storage.
    const int64_t big = int64_t(1) << 62;
    struct Case {
        const char *name;
        Pk pk;
        const char *message;
    };
    auto one = [](const std::string &type, int64_t count, int64_t offset, std::vector<int64_t> size,
                  std::vector<int64_t> stride) {
        Pk pk;
        pk.op('}').sstr("t").tensor(type, "0", count, offset, size, stride).op('s').stop();
        return pk;
    };
    /* 33 dicts each holding the one below under "k" */
    Pk nest;
    // The opening halves are written first, then the tensor, then one SETITEM per level to close
    // them from the inside out.
    for (int level = 0; level < 33; level++) nest.op('}').sstr("k");
    nest.tensor("FloatStorage", "0", 1, 0, {1}, {1});
    for (int level = 0; level < 33; level++) nest.op('s');
    nest.stop();
    /* one dict shared by both keys of the dict above it, 32 levels: 2^32 paths */
    Pk shared;
    // The tensor is parked in slot 0 and popped. Each round then makes a dict whose two keys both
    // fetch slot 0, and puts that dict in the slot instead. The stream grows by a fixed amount per
    // level while the paths double.
    shared.tensor("FloatStorage", "0", 1, 0, {1}, {1}).op('q').op(0).op('0');
    for (int level = 0; level < 32; level++)
        shared.op('}').op('(').sstr("a").op('h').op(0).sstr("b").op('h').op(0).op('u').op('q').op(0).op('0');
    shared.op('h').op(0).stop();
    // The sizes 2^31, 2^31 and 2 multiply to 2^63, and their strides of 0 keep them inside the
    // storage, so only the count can refuse them. A scalar at offset 1 of a one-element storage is
    // the smallest step past the end.
    std::vector<Case> cases = {
        {"stride 2^62 over 5 elements", one("FloatStorage", 1, 0, {5}, {big}),
         "pth: tensor t in test.pth reaches past its storage of 1 elements"},
        {"storage of 2^62 elements of 4 bytes", one("FloatStorage", big, 0, {1}, {1}),
         "pth: storage archive/data/0 in test.pth holds 4 bytes, fewer than its 4611686018427387904 elements need"},
        {"size product past 2^62 - 1", one("FloatStorage", 1, 0, {int64_t(1) << 31, int64_t(1) << 31, 2}, {0, 0, 0}),
         "pth: tensor t in test.pth has more elements than an index holds"},
        {"zero stride over 2^40 elements", one("FloatStorage", 1, 0, {int64_t(1) << 40}, {0}),
         "pth: tensor t in test.pth has 1099511627776 elements, more than the 2147483648 read"},
        {"9 dimensions", one("FloatStorage", 1, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}),
         "pth: tensor t in test.pth has a shape this does not read"},
        {"negative offset", one("FloatStorage", 1, -1, {1}, {1}),
         "pth: tensor t in test.pth has a shape this does not read"},
        {"size and stride of other lengths", one("FloatStorage", 1, 0, {1, 1}, {1}),
         "pth: tensor t in test.pth has a shape this does not read"},
        {"offset past the storage", one("FloatStorage", 1, 1, {}, {}),
         "pth: tensor t in test.pth reaches past its storage of 1 elements"},
        {"depth 33 of nested dicts", nest, "pth: test.pth nests its dicts deeper than 32 levels"},
        {"one dict shared level by level", shared, "pth: test.pth has more than 4000000 values to walk"},
    };
    // A single float serves all the cases, so whatever more a case claims exists only in its
    // pickle.
    const Members m = {{"archive/data/0", f32({1})}};
    /* "at once" is the limit each refusal names (a depth, a count of values,
     * the storage's size): the load stops there instead of walking 2^32
     * paths or reserving what the file declares; how long it took is a
     * benchmark's figure, not this test's */
    for (const Case &c : cases) {
        LogCapture log;
        N_PTH *pth = load(c.pk, m);
        EXPECT_EQ(pth, nullptr) << c.name;
        EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.text();
        n_pth_free(&pth);
    }
    /* 32 levels are still read */
    Pk ok32;
    for (int level = 0; level < 32; level++) ok32.op('}').sstr("k");
    ok32.tensor("FloatStorage", "0", 1, 0, {1}, {1});
    for (int level = 0; level < 32; level++) ok32.op('s');
    ok32.stop();
    N_PTH *pth = load(ok32, m);
    ASSERT_NE(pth, nullptr);
    // 32 keys of one letter joined by 31 dots make 63 bytes.
    EXPECT_EQ(std::string(pth->tensors[0].name).size(), 32 * 2 - 1u);
    n_pth_free(&pth);
}

TEST(PthHostile, SharedTensorsCannotMultiplyTheOutput) {
    /* a zero-stride tensor of 2^16 elements, reached through 2^k paths: the
     * elements a load makes stay within the cap plus the storage's bytes */
    auto paths = [](int levels) {
        Pk pk;
        // One stored float becomes 65536 elements through the zero stride, the cheapest way to ask
        // for much output from few bytes.
        pk.tensor("FloatStorage", "0", 1, 0, {1 << 16}, {0}).op('q').op(0).op('0');
        for (int level = 0; level < levels; level++)
            pk.op('}').op('(').sstr("a").op('h').op(0).sstr("b").op('h').op(0).op('u').op('q').op(0).op('0');
        pk.op('h').op(0).stop();
        return pk;
    };
    const Members m = {{"archive/data/0", f32({1})}};
    // A single path makes exactly 65536 elements, which meets the cap without passing it.
    N_PTH *pth = load(paths(0), m, 1 << 16);
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(pth->tensors[0].count, 1u << 16);
    n_pth_free(&pth);
    LogCapture log;
    // One level gives two paths and so 131072 elements. The limit is the cap of 65536 plus the 4
    // bytes of storage, the 65540 in the message.
    EXPECT_EQ(load(paths(1), m, 1 << 16), nullptr);
    EXPECT_TRUE(log.has("pth: test.pth repeats its tensors past 65540 elements")) << log.text();
}

TEST(PthHostile, RepeatedLongKeysCannotMultiplyTheNames) {
    /* one 1 MiB key used by both pairs of each of 20 shared levels: the
     * names would take terabytes; the walk stops at 256 MiB of names */
    Pk pk;
    // The key is written once, in slot 1, and fetched from there each time, so the pickle stays
    // little more than 1 MiB. It needs ustr, as its length does not fit in one byte.
    pk.ustr(std::string(1 << 20, 'k')).op('q').op(1).op('0');
    pk.tensor("FloatStorage", "0", 1, 0, {1}, {1}).op('q').op(0).op('0');
    // After 20 levels there are 2^20 paths, and each full name would be 20 keys long, about 20
    // MiB. Each tensor is a single element, so the bytes of names are what the walk has to count.
    for (int level = 0; level < 20; level++)
        pk.op('}').op('(').op('h').op(1).op('h').op(0).op('h').op(1).op('h').op(0).op('u').op('q').op(0).op('0');
    pk.op('h').op(0).stop();
    LogCapture log;
    const Members m = {{"archive/data/0", f32({1})}};
    EXPECT_EQ(load(pk, m), nullptr);
    EXPECT_TRUE(log.has("pth: test.pth names more than 268435456 bytes of tensors")) << log.text();
}

/* --- real checkpoint files --------------------------------------------- */

TEST(PthFile, CPythonPicklesOfBothProtocolsRead) {
    TempWorkdir dir;
    for (int protocol : {2, 4}) {
        SCOPED_TRACE(protocol);
        // The path is a temporary string that lives until the end of the full expression, so its
        // c_str() is good for the whole call.
        N_PTH *pth = n_pth_load(make_pth(dir.path(), "plain", protocol).c_str());
        ASSERT_NE(pth, nullptr);
        EXPECT_EQ(names_of(pth), (std::vector<std::string>{"weight", "bias"}));
        const N_PTH_TENSOR *w = n_pth_find(pth, "weight");
        EXPECT_EQ(w->dims, 2);
        EXPECT_EQ(w->shape[0], 2);
        EXPECT_EQ(w->shape[1], 3);
        EXPECT_EQ(values_of(w), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(values_of(n_pth_find(pth, "bias")), (std::vector<float>{0.5f, -0.5f, 0.25f}));
        n_pth_free(&pth);

        pth = n_pth_load(make_pth(dir.path(), "nested", protocol).c_str());
        ASSERT_NE(pth, nullptr);
        EXPECT_EQ(names_of(pth), (std::vector<std::string>{"layer1.0.weight", "layer1.0.bias"}));
        EXPECT_EQ(values_of(n_pth_find(pth, "layer1.0.weight")), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(values_of(n_pth_find(pth, "layer1.0.bias")), (std::vector<float>{7, 8}));
        n_pth_free(&pth);

        // Both files must give the same tensors, so one set of checks serves the two.
        for (const char *which : {"dtypes", "deflated"}) {
            pth = n_pth_load(make_pth(dir.path(), which, protocol).c_str());
            ASSERT_NE(pth, nullptr) << which;
            EXPECT_EQ(values_of(n_pth_find(pth, "half_t")), (std::vector<float>{1, 3, 2, 4}));
            const std::vector<float> bits = values_of(n_pth_find(pth, "half_bits"));
            ASSERT_EQ(bits.size(), 6u);
            EXPECT_EQ(bits[0], 1.0f);
            EXPECT_EQ(bits[1], std::ldexp(1.0f, -24));
            EXPECT_EQ(bits[2], INFINITY);
            EXPECT_TRUE(std::isnan(bits[3]));
            EXPECT_EQ(bits[4], -2.0f);
            // Only the sign is checked, since a comparison with zero would accept either sign.
            EXPECT_TRUE(std::signbit(bits[5]));
            EXPECT_EQ(values_of(n_pth_find(pth, "bf16")), (std::vector<float>{1.0f, -2.0f, 0.5f}));
            // The double nearest to 0.1 is rounded to float on reading and must land on the same
            // value as the literal 0.1f.
            EXPECT_EQ(values_of(n_pth_find(pth, "f64")), (std::vector<float>{1.0f, 0.1f}));
            EXPECT_EQ(n_pth_find(pth, "scalar")->count, 1u);
            EXPECT_EQ(n_pth_find(pth, "scalar")->data[0], 42.0f);
            EXPECT_EQ(n_pth_find(pth, "empty")->count, 0u);
            EXPECT_EQ(values_of(n_pth_find(pth, "offset")), (std::vector<float>{13, 14}));
            EXPECT_EQ(values_of(n_pth_find(pth, "view")), (std::vector<float>{10, 11, 12, 13, 14, 15}));
            n_pth_free(&pth);
        }
    }
    /* members at the top of the archive, without a directory, and under a
     * directory name of 3,000 bytes, which is found and joined whole */
    for (const char *which : {"flat", "longdir"}) {
        N_PTH *pth = n_pth_load(make_pth(dir.path(), which, 2).c_str());
        ASSERT_NE(pth, nullptr) << which;
        EXPECT_EQ(values_of(n_pth_find(pth, "bias")), (std::vector<float>{0.5f, -0.5f, 0.25f})) << which;
        n_pth_free(&pth);
    }
}

TEST(PthFile, FrameworkWrittenFilesRead) {
    /* saved once by the framework itself (tests/data/make_pth_torch.py) */
    N_PTH *pth = n_pth_load(VASKORO_TEST_DATA "/pth/torch_small.pth");
    ASSERT_NE(pth, nullptr);
    // The two tensors of the nested dict come between "scalar" and "base", so the list follows the
    // order of the walk and is not sorted by name.
    EXPECT_EQ(names_of(pth), (std::vector<std::string>{"half_t", "bf16", "f64", "scalar", "nested.param",
                                                        "nested.tail", "base"}));
    EXPECT_EQ(values_of(n_pth_find(pth, "half_t")), (std::vector<float>{1, 3, 2, 4}));
    EXPECT_EQ(values_of(n_pth_find(pth, "bf16")), (std::vector<float>{1.0f, -2.0f, 0.5f}));
    EXPECT_EQ(values_of(n_pth_find(pth, "f64")), (std::vector<float>{1.0f, 0.1f}));
    EXPECT_EQ(n_pth_find(pth, "scalar")->dims, 0);
    EXPECT_EQ(values_of(n_pth_find(pth, "scalar")), (std::vector<float>{42.0f}));
    const N_PTH_TENSOR *param = n_pth_find(pth, "nested.param");
    EXPECT_EQ(param->dims, 2);
    EXPECT_EQ(param->shape[0], 1);
    EXPECT_EQ(param->shape[1], 2);
    EXPECT_EQ(values_of(param), (std::vector<float>{1.5f, -1.5f}));
    EXPECT_EQ(values_of(n_pth_find(pth, "nested.tail")), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(values_of(n_pth_find(pth, "base")), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    n_pth_free(&pth);

    pth = n_pth_load(VASKORO_TEST_DATA "/pth/torch_linear.pth");
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(names_of(pth), (std::vector<std::string>{"weight", "bias"}));
    EXPECT_EQ(values_of(n_pth_find(pth, "weight")), (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3}));
    EXPECT_EQ(values_of(n_pth_find(pth, "bias")), (std::vector<float>{-1, 1}));
    n_pth_free(&pth);
}

TEST(PthFile, RefusedFilesSayWhy) {
    TempWorkdir dir;
    struct Case {
        const char *which;
        std::string message;
    };
    // The storage message quotes the path given to n_pth_load, so the expected text is built from
    // the directory.
    const std::string d = dir.path().string();
    const std::vector<Case> cases = {
        {"long", "pth: ids has storage of type torch LongStorage, not read"},
        {"short", "pth: storage archive/data/0 in " + d + "/short2.pth holds 12 bytes, fewer than its 4 elements need"},
        /* the pickle is 65 MiB and some bytes: refused by the archive's limit */
        {"huge_pickle", "bytes, more than the 67108864 allowed"},
    };
    for (const Case &c : cases) {
        const std::string path = make_pth(d, c.which, 2);
        LogCapture log;
        EXPECT_EQ(n_pth_load(path.c_str()), nullptr) << c.which;
        // Looks for part of a message, because the huge pickle's line begins with a size that the
        // case leaves open.
        EXPECT_TRUE(log.contains(c.message)) << c.which << "\n" << log.text();
    }
    // Goes through the same loader as a real file: bytes that are no archive end as a missing
    // data.pkl, reported with the file's name.
    TempWorkdir::write("notzip.pth", "just some bytes that are no archive");
    LogCapture log;
    EXPECT_EQ(n_pth_load("notzip.pth"), nullptr);
    EXPECT_TRUE(log.has("pth: notzip.pth is not a checkpoint this reads (no data.pkl)")) << log.text();
    // A missing path gives a null handle like any other failure, and the free below accepts a null
    // address without doing anything.
    EXPECT_EQ(n_pth_load(NULL), nullptr);
    n_pth_free(NULL);
}

}  // namespace
