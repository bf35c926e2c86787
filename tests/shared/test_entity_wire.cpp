/* Entity wire record and emitter block: golden bytes, saturation, NaN, short
 * input, and emitter blocks written, read and cut short. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "entity_wire.h"
#include "log_capture.h"

namespace {

// The tests pack an entity's state into a fixed 24-byte record and unpack it, and write and read
// blocks of emitter slots through network messages. Record tests start from this helper, which
// fills the buffer with 0xEE first so that a byte the packer leaves unwritten shows up. Two small
// readers decode fields straight from the bytes, so packing can be checked without the unpacker.
// Emitter tests build slots with a helper and keep each message in an owner that deletes it at the
// end of the test.
std::vector<uint8_t> pack(float wx, float wy, float wz, float vx, float vy, float vz, int dir,
                          int anim, unsigned flags, uint32_t t) {
    std::vector<uint8_t> out(ENTITY_WIRE_SIZE, 0xEE);
    entity_wire_pack(out.data(), wx, wy, wz, vx, vy, vz, dir, anim, flags, t);
    return out;
}

// Little-endian, from byte 0. Each byte is widened to uint32_t before shifting, because a byte of
// 0x80 or more shifted by 24 would not fit in a signed int.
int32_t wx_of(const std::vector<uint8_t> &b) {
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                     (uint32_t)b[3] << 24);
}

// Velocity x starts at byte 12, after three 4-byte positions. The final cast restores the sign:
// 0xFF 0xFF becomes -1.
int16_t vx_of(const std::vector<uint8_t> &b) { return (int16_t)(b[12] | b[13] << 8); }

// The destructor also runs when a failed ASSERT leaves the test early. Pass on m, not a copy of
// this struct, as two copies would delete the same message.
struct MsgPtr {
    NETW_MSG *m = nullptr;
    MsgPtr() { create_msg(&m); }
    ~MsgPtr() {
        if (m) delete_msg(&m);
    }
};

// The slot starts zeroed and the copy stops one byte short, so def_id is always terminated.
EntityEmitterSlot slot(const char *id, int duration, int elapsed) {
    EntityEmitterSlot s{};
    strncpy(s.def_id, id, sizeof(s.def_id) - 1);
    s.duration_ms = duration;
    s.elapsed_ms = elapsed;
    return s;
}

} // namespace

// Positions and velocities are scaled by 256: 1.5 becomes 384, or 0x0180, stored low byte first.
// The velocity 200 would be 51200 and is held at 32767, the bytes FF 7F. Byte 18 packs dir in bits
// 0-2, anim in bits 3-4 and flags in bits 5-7: 3 + (2 << 3) + (5 << 5) = 0xB3. Byte 19 is reserved
// and zero, and the time fills the last four bytes.
TEST(EntityWire, GoldenBytes) {
    const auto b = pack(1.5f, -1.5f, 0.0f, 200.0f, -0.00390625f, 0.0f, 3, 2, 5, 0x01020304u);
    const std::vector<uint8_t> want = {0x80, 0x01, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF,
                                       0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0xFF, 0xFF,
                                       0x00, 0x00, 0xB3, 0x00, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(b, want);

    float wx, wy, wz, vx, vy, vz;
    int dir, anim;
    unsigned flags;
    uint32_t t;
    ASSERT_EQ(entity_wire_unpack(b.data(), b.size(), &wx, &wy, &wz, &vx, &vy, &vz, &dir, &anim,
                                 &flags, &t),
              0);
    // Exact comparison works because these values are whole multiples of 1/256.
    EXPECT_EQ(wx, 1.5f);
    EXPECT_EQ(wy, -1.5f);
    EXPECT_EQ(wz, 0.0f);
    EXPECT_EQ(vx, 127.99609375f); /* saturated 200 comes back as the int16 limit */
    EXPECT_EQ(vy, -0.00390625f);
    EXPECT_EQ(vz, 0.0f);
    EXPECT_EQ(dir, 3);
    EXPECT_EQ(anim, 2);
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(t, 0x01020304u);
}

TEST(EntityWire, PositionAndVelocityConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One input goes through both the 32-bit position and the 16-bit velocity, which share the
    // scale but saturate at different limits. Fractions are cut toward zero: -1.999 * 256 is
    // -511.744 and packs as -511. 127.99609375 * 256 is exactly 32767 and -128 * 256 exactly
    // -32768, so those two reach the velocity limits without clamping. NaN needs its own rule
    // because converting it to an integer is undefined. The lowest position is written as
    // -2147483647 - 1 because 2147483648 does not fit in an int.
    struct Case {
        const char *name;
        float in;
        int32_t pos; /* wx field */
        int16_t vel; /* vx field */
    } cases[] = {
        {"1.5", 1.5f, 384, 384},
        {"-1.5", -1.5f, -384, -384},
        {"below resolution", 0.001f, 0, 0},
        {"negative below resolution truncates to 0", -0.003f, 0, 0},
        {"truncates toward zero", -1.999f, -511, -511},
        {"1e7 saturates", 1e7f, 2147483647, 32767},
        {"-1e7 saturates", -1e7f, -2147483647 - 1, -32768},
        {"velocity just below limit", 127.99609375f, 32767, 32767},
        {"velocity at -128", -128.0f, -32768, -32768},
        {"+inf", inf, 2147483647, 32767},
        {"-inf", -inf, -2147483647 - 1, -32768},
        {"NaN packs as 0", nan, 0, 0},
        {"-NaN packs as 0", -nan, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = pack(c.in, 0, 0, c.in, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(wx_of(b), c.pos);
        EXPECT_EQ(vx_of(b), c.vel);
    }
}

// Values too wide for their bits are masked and must not spill into a neighbour: dir 9 & 7 is 1,
// anim 5 & 3 is 1, flags 9 & 7 is 1. With all bits set the fields read back as 7, 3 and 7, and the
// reserved byte stays zero.
TEST(EntityWire, BitFieldsKeepOnlyTheirWidth) {
    struct Case {
        int dir, anim;
        unsigned flags;
        int want_dir, want_anim;
        unsigned want_flags;
    } cases[] = {
        {9, 0, 0, 1, 0, 0},  {0, 5, 0, 0, 1, 0},   {0, 0, 9, 0, 0, 1},
        {7, 3, 7, 7, 3, 7},  {-1, -1, 0xFFFFFFFFu, 7, 3, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dir) + "/" + std::to_string(c.anim) + "/" +
                     std::to_string(c.flags));
        const auto b = pack(0, 0, 0, 0, 0, 0, c.dir, c.anim, c.flags, 0);
        EXPECT_EQ(b[19], 0);
        // None of these starting values can come out of the packed fields, so an output left
        // unwritten fails the check.
        int dir = -1, anim = -1;
        unsigned flags = 99;
        // Outputs the caller does not want may be NULL.
        ASSERT_EQ(entity_wire_unpack(b.data(), b.size(), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &dir, &anim, &flags, nullptr),
                  0);
        EXPECT_EQ(dir, c.want_dir);
        EXPECT_EQ(anim, c.want_anim);
        EXPECT_EQ(flags, c.want_flags);
    }
}

TEST(EntityWire, UnpackRefusesShortInputAndIgnoresTrailingBytes) {
    auto b = pack(2.0f, 3.0f, 4.0f, 1.0f, 1.0f, 1.0f, 2, 1, 1, 77);
    // The starting values differ from the packed ones, which shows that a refused unpack leaves
    // every output alone.
    float wx = -9, wy = -9, wz = -9, vx = -9, vy = -9, vz = -9;
    int dir = -9, anim = -9;
    unsigned flags = 99;
    uint32_t t = 99;
    // One byte less than a full record is refused as a whole; no leading fields are decoded.
    EXPECT_EQ(entity_wire_unpack(b.data(), 23, &wx, &wy, &wz, &vx, &vy, &vz, &dir, &anim, &flags,
                                 &t),
              -1);
    EXPECT_EQ(entity_wire_unpack(nullptr, 24, &wx, &wy, &wz, &vx, &vy, &vz, &dir, &anim, &flags,
                                 &t),
              -1);
    for (float v : {wx, wy, wz, vx, vy, vz}) EXPECT_EQ(v, -9.0f);
    EXPECT_EQ(dir, -9);
    EXPECT_EQ(anim, -9);
    EXPECT_EQ(flags, 99u);
    EXPECT_EQ(t, 99u);

    b.push_back(0xAB); /* a longer buffer decodes the same first 24 bytes */
    b[19] = 0x5A;      /* the reserved byte is ignored on reading */
    ASSERT_EQ(entity_wire_unpack(b.data(), b.size(), &wx, &wy, &wz, &vx, &vy, &vz, &dir, &anim,
                                 &flags, &t),
              0);
    EXPECT_EQ(wx, 2.0f);
    EXPECT_EQ(wz, 4.0f);
    EXPECT_EQ(vz, 1.0f);
    EXPECT_EQ(dir, 2);
    EXPECT_EQ(t, 77u);
}

TEST(EntityWire, RecordTravelsInAMessage) {
    /* The way the peers use it: a byte field of a message, through the
     * serialised form and back. */
    const auto b = pack(-100.25f, 8.5f, 3.0f, -2.0f, 0.5f, 0.0f, 6, 1, 2, 123456);
    MsgPtr msg;
    ASSERT_TRUE(add_bytes_to_msg(msg.m, b.data(), b.size()));
    N_STR *wire = make_str_from_msg(msg.m);
    ASSERT_NE(wire, nullptr);
    NETW_MSG *back = make_msg_from_str(wire);
    // The text form is released before the parsed message is read, so that message has to stand on
    // its own.
    free_nstr(&wire);
    ASSERT_NE(back, nullptr);
    void *bytes = nullptr;
    size_t len = 0;
    ASSERT_TRUE(get_bytes_from_msg(back, &bytes, &len));
    // The bytes outlive the message they came from. The caller owns them and frees them after
    // unpacking.
    delete_msg(&back);
    float wx, vx;
    int dir;
    uint32_t t;
    EXPECT_EQ(entity_wire_unpack(static_cast<uint8_t *>(bytes), len, &wx, nullptr, nullptr, &vx,
                                 nullptr, nullptr, &dir, nullptr, nullptr, &t),
              0);
    free(bytes);
    EXPECT_EQ(wx, -100.25f);
    EXPECT_EQ(vx, -2.0f);
    EXPECT_EQ(dir, 6);
    EXPECT_EQ(t, 123456u);
}

TEST(EmitterBlock, OnlyOccupiedSlotsAreSentAndOutOfRangeIndexDropped) {
    EntityEmitterSlot slots[ENTITY_EMITTER_SLOTS] = {};
    // Slot 5 exists in the full array but not in the four-slot array used further down.
    slots[5] = slot("fire_small", 3000, 250);
    MsgPtr msg;
    ASSERT_TRUE(entity_emitters_write_spawn(msg.m, slots, ENTITY_EMITTER_SLOTS));

    /* The raw block: count 1, index 5, then duration and elapsed. */
    int v = 0;
    // Reading takes fields out of a message, so the raw look uses a serialised copy and leaves msg
    // whole for entity_emitters_read_spawn.
    NETW_MSG *copy = nullptr;
    {
        N_STR *wire = make_str_from_msg(msg.m);
        ASSERT_NE(wire, nullptr);
        copy = make_msg_from_str(wire);
        free_nstr(&wire);
    }
    ASSERT_NE(copy, nullptr);
    // Fields are fetched by type, so this loop can draw all the integers first and the id
    // afterwards, whatever their order in the block.
    std::vector<int> ints;
    while (get_int_from_msg(copy, &v)) ints.push_back(v);
    char *id = nullptr;
    ASSERT_TRUE(get_str_from_msg(copy, &id));
    EXPECT_STREQ(id, "fire_small");
    free(id);
    delete_msg(&copy);
    EXPECT_EQ(ints, (std::vector<int>{1, 5, 3000, 250}));

    /* Read into 4 slots: index 5 is read and dropped, the slots are cleared. */
    EntityEmitterSlot four[4];
    // Stale contents show that the slots are cleared even when no entry lands in them.
    for (auto &s : four) s = slot("stale", 9, 9);
    EXPECT_EQ(entity_emitters_read_spawn(msg.m, four, 4), 0);
    for (const auto &s : four) {
        EXPECT_STREQ(s.def_id, "");
        EXPECT_EQ(s.duration_ms, 0);
        EXPECT_EQ(s.elapsed_ms, 0);
    }
    EXPECT_FALSE(get_int_from_msg(msg.m, &v)); /* the whole block was consumed */
}

TEST(EmitterBlock, RoundTripKeepsSlotsAndCutsLongIds) {
    EntityEmitterSlot slots[ENTITY_EMITTER_SLOTS] = {};
    slots[0] = slot("smoke", 100, 1);
    slots[7] = slot("sparkle", -1, 0);
    // The writer must stop at the end of the array instead of looking for a terminator; the id
    // comes back as 63 characters.
    memset(slots[3].def_id, 'x', sizeof(slots[3].def_id)); /* no terminator at all */
    slots[3].duration_ms = 5;
    MsgPtr msg;
    ASSERT_TRUE(entity_emitters_write_spawn(msg.m, slots, ENTITY_EMITTER_SLOTS));

    EntityEmitterSlot out[ENTITY_EMITTER_SLOTS];
    // Filling the output with a non-zero byte proves that free slots, such as slot 1, are emptied
    // by the read and were not empty already.
    memset(out, 0x41, sizeof(out));
    // Slots 0, 3 and 7 return to their own positions; the gaps are not closed up.
    ASSERT_EQ(entity_emitters_read_spawn(msg.m, out, ENTITY_EMITTER_SLOTS), 3);
    EXPECT_STREQ(out[0].def_id, "smoke");
    EXPECT_EQ(out[0].duration_ms, 100);
    EXPECT_EQ(out[0].elapsed_ms, 1);
    EXPECT_EQ(std::string(out[3].def_id), std::string(63, 'x'));
    EXPECT_EQ(out[3].duration_ms, 5);
    EXPECT_STREQ(out[7].def_id, "sparkle");
    EXPECT_EQ(out[7].duration_ms, -1);
    EXPECT_STREQ(out[1].def_id, "");
}

TEST(EmitterBlock, EmptyAndMissingBlocks) {
    MsgPtr msg;
    // No slot array, a slot count of 0 and an array of free slots all write a lone count of 0, so
    // the reader finds a block in each case. The loop below takes those three zeros out again.
    ASSERT_TRUE(entity_emitters_write_spawn(msg.m, nullptr, 8));
    EntityEmitterSlot none[2] = {};
    ASSERT_TRUE(entity_emitters_write_spawn(msg.m, none, 0));
    ASSERT_TRUE(entity_emitters_write_spawn(msg.m, none, 2)); /* all free: count 0 */
    EXPECT_FALSE(entity_emitters_write_spawn(nullptr, none, 2));
    int v = -1;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(get_int_from_msg(msg.m, &v));
        EXPECT_EQ(v, 0);
    }

    /* No count at all: the slots stay as they were. */
    EntityEmitterSlot kept[2] = {slot("a", 1, 2), slot("b", 3, 4)};
    // A missing count differs from a count of 0 or less: without one the old slots are kept.
    EXPECT_EQ(entity_emitters_read_spawn(msg.m, kept, 2), 0);
    EXPECT_STREQ(kept[0].def_id, "a");
    EXPECT_STREQ(kept[1].def_id, "b");

    /* A negative count clears and fills nothing. */
    ASSERT_TRUE(add_int_to_msg(msg.m, -3));
    EXPECT_EQ(entity_emitters_read_spawn(msg.m, kept, 2), 0);
    EXPECT_STREQ(kept[0].def_id, "");
}

TEST(EmitterBlock, ShortBlocksReturnWhatWasFilled) {
    // Integers and strings are added apart, so either kind can run out first. In the first case
    // the count says 3 but the integers end after two entries, hence i=2. With the huge count the
    // reader must stop at the first missing field, not loop to the count. A missing elapsed loses
    // that entry without a log line, while a missing def_id is logged and the slot still counts.
    struct Case {
        const char *name;
        std::vector<int> ints;
        std::vector<const char *> strs;
        int want;
        const char *log;
    } cases[] = {
        {"3 announced, 2 complete", {3, 0, 10, 1, 1, 20, 2}, {"a", "b"}, 2,
         "entity_emitters_read_spawn: short slot at i=2/count=3"},
        {"huge forged count", {2147483647, 0, 10, 1}, {"a"}, 1,
         "entity_emitters_read_spawn: short slot at i=1/count=2147483647"},
        {"elapsed missing", {2, 0, 10, 1, 1, 20}, {"a", "b"}, 1, nullptr},
        {"def_id missing", {1, 1, 10, 1}, {}, 1,
         "entity_emitters_read_spawn: short def_id at slot=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MsgPtr msg;
        for (int v : c.ints) ASSERT_TRUE(add_int_to_msg(msg.m, v));
        for (const char *s : c.strs) ASSERT_TRUE(add_strdup_to_msg(msg.m, s));
        EntityEmitterSlot out[4];
        // The capture starts after the message is built, so it covers only the read.
        LogCapture cap;
        EXPECT_EQ(entity_emitters_read_spawn(msg.m, out, 4), c.want);
        if (c.log)
            EXPECT_TRUE(cap.has(c.log)) << cap.text();
        else
            EXPECT_FALSE(cap.contains("entity_emitters_read_spawn")) << cap.text();
    }
}

TEST(EmitterBlock, RepeatedIndexCountsOnce) {
    /* A peer repeating one index cannot push the result past the slots that
     * exist: the slot is overwritten by the last entry and counted once. */
    MsgPtr msg;
    // A count of 5, then index, duration and elapsed for each entry, all with index 2. The ids
    // pair up in order, so the last entry is "e" with 5 and 5.
    for (int v : {5, 2, 1, 1, 2, 2, 2, 2, 3, 3, 2, 4, 4, 2, 5, 5})
        ASSERT_TRUE(add_int_to_msg(msg.m, v));
    for (const char *id : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(add_strdup_to_msg(msg.m, id));
    EntityEmitterSlot out[4];
    EXPECT_EQ(entity_emitters_read_spawn(msg.m, out, 4), 1);
    EXPECT_STREQ(out[2].def_id, "e");
    EXPECT_EQ(out[2].duration_ms, 5);
    EXPECT_EQ(out[2].elapsed_ms, 5);
}

TEST(EmitterBlock, NullSlotsReadAndDropEverything) {
    EntityEmitterSlot slots[2] = {slot("x", 1, 1), slot("y", 2, 2)};
    MsgPtr msg;
    ASSERT_TRUE(entity_emitters_write_spawn(msg.m, slots, 2));
    // The entries are still taken out of the message although there is nowhere to put them, so
    // fields that follow the block would be read from the right place.
    EXPECT_EQ(entity_emitters_read_spawn(msg.m, nullptr, 8), 0);
    int v;
    EXPECT_FALSE(get_int_from_msg(msg.m, &v));
}
