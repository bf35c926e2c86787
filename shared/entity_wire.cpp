/* The entity wire pieces: the fixed 24-byte motion record (little-endian,
 * 1/256 fixed point) and the emitter-slot block of spawn messages. Both
 * sides link this one copy, so the byte layout cannot drift between them. */
#include "entity_wire.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "vaskoro/n_common.h"

namespace {

/* Fixed point: 8 fractional bits. */
constexpr double WIRE_SCALE = 256.0;
constexpr double WIRE_UNSCALE = 0.00390625; /* 1 / 256, exact */

/* value * 256 truncated toward zero and saturated to [lo, hi]. NaN has no
 * integer value (converting it is undefined): it goes on the wire as 0. */
int64_t to_fixed(float value, double lo, double hi) {
    const double scaled = (double)value * WIRE_SCALE;
    if (std::isnan(scaled)) return 0;
    if (scaled >= hi) return (int64_t)hi;
    if (scaled <= lo) return (int64_t)lo;
    return (int64_t)scaled;
}

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)((v >> 8) & 0xFF);
    p[2] = (uint8_t)((v >> 16) & 0xFF);
    p[3] = (uint8_t)((v >> 24) & 0xFF);
}

void put_le16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)((v >> 8) & 0xFF);
}

uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

uint16_t get_le16(const uint8_t *p) { return (uint16_t)((uint16_t)p[0] | ((uint16_t)p[1] << 8)); }

void put_pos(uint8_t *p, float v) {
    put_le32(p, (uint32_t)(int32_t)to_fixed(v, -2147483648.0, 2147483647.0));
}

void put_vel(uint8_t *p, float v) {
    put_le16(p, (uint16_t)(int16_t)to_fixed(v, -32768.0, 32767.0));
}

float from_fixed(int32_t v) { return (float)((double)v * WIRE_UNSCALE); }

} // namespace

void entity_wire_pack(uint8_t *out, float wx, float wy, float wz, float vx, float vy, float vz,
                      int direction, int anim_state, unsigned int flags, uint32_t server_time_ms) {
    __n_assert(out, return);
    put_pos(out + 0, wx);
    put_pos(out + 4, wy);
    put_pos(out + 8, wz);
    put_vel(out + 12, vx);
    put_vel(out + 14, vy);
    put_vel(out + 16, vz);
    out[18] = (uint8_t)(((unsigned)direction & 0x07u) | (((unsigned)anim_state << 3) & 0x18u) |
                        ((flags << 5) & 0xFFu));
    out[19] = 0;
    put_le32(out + 20, server_time_ms);
}

int entity_wire_unpack(const uint8_t *in, size_t in_len, float *wx, float *wy, float *wz,
                       float *vx, float *vy, float *vz, int *direction, int *anim_state,
                       unsigned int *flags, uint32_t *server_time_ms) {
    if (!in || in_len < ENTITY_WIRE_SIZE) return -1;
    if (wx) *wx = from_fixed((int32_t)get_le32(in + 0));
    if (wy) *wy = from_fixed((int32_t)get_le32(in + 4));
    if (wz) *wz = from_fixed((int32_t)get_le32(in + 8));
    if (vx) *vx = from_fixed((int16_t)get_le16(in + 12));
    if (vy) *vy = from_fixed((int16_t)get_le16(in + 14));
    if (vz) *vz = from_fixed((int16_t)get_le16(in + 16));
    const unsigned bits = in[18];
    if (direction) *direction = (int)(bits & 0x07u);
    if (anim_state) *anim_state = (int)((bits >> 3) & 0x03u);
    if (flags) *flags = bits >> 5;
    if (server_time_ms) *server_time_ms = get_le32(in + 20);
    return 0;
}

int entity_emitters_write_spawn(NETW_MSG *msg, const EntityEmitterSlot *slots, int slots_capacity) {
    if (!msg) return FALSE;
    if (!slots || slots_capacity <= 0) return add_int_to_msg(msg, 0);

    int occupied = 0;
    for (int i = 0; i < slots_capacity; i++)
        if (slots[i].def_id[0] != '\0') occupied++;
    if (!add_int_to_msg(msg, occupied)) return FALSE;

    for (int i = 0; i < slots_capacity; i++) {
        const EntityEmitterSlot *s = &slots[i];
        if (s->def_id[0] == '\0') continue;
        /* A def_id filled to the brim has no terminator: never read past it. */
        const size_t len = strnlen(s->def_id, sizeof(s->def_id));
        if (!add_int_to_msg(msg, i) || !add_bytes_to_msg(msg, s->def_id, len) ||
            !add_int_to_msg(msg, s->duration_ms) || !add_int_to_msg(msg, s->elapsed_ms))
            return FALSE;
    }
    return TRUE;
}

int entity_emitters_read_spawn(NETW_MSG *msg, EntityEmitterSlot *out_slots, int out_capacity) {
    __n_assert(msg, return 0);
    int count = 0;
    if (!get_int_from_msg(msg, &count)) return 0;
    /* Without an array nothing can be stored: every entry is read and dropped. */
    const int capacity = out_slots ? out_capacity : 0;
    if (capacity > 0) memset(out_slots, 0, (size_t)capacity * sizeof(*out_slots));
    if (count <= 0) return 0;

    /* count comes from the peer: each round consumes the message's items, so
     * a forged count ends as soon as they run out. A repeated index overwrites
     * its slot but counts once, so the result never exceeds the slots there
     * are (a caller may index its array with it). */
    std::vector<bool> seen((size_t)std::max(capacity, 0), false);
    int filled = 0;
    for (int i = 0; i < count; i++) {
        int slot = -1;
        if (!get_int_from_msg(msg, &slot)) {
            n_log(LOG_WARNING, "entity_emitters_read_spawn: short slot at i=%d/count=%d", i, count);
            return filled;
        }
        char *def_id = NULL;
        if (!get_str_from_msg(msg, &def_id))
            n_log(LOG_WARNING, "entity_emitters_read_spawn: short def_id at slot=%d", slot);
        int duration_ms = 0, elapsed_ms = 0;
        if (!get_int_from_msg(msg, &duration_ms) || !get_int_from_msg(msg, &elapsed_ms)) {
            free(def_id);
            return filled;
        }
        if (slot >= 0 && slot < capacity) {
            EntityEmitterSlot *s = &out_slots[slot];
            memset(s->def_id, 0, sizeof(s->def_id));
            if (def_id) strncpy(s->def_id, def_id, sizeof(s->def_id) - 1);
            s->duration_ms = duration_ms;
            s->elapsed_ms = elapsed_ms;
            if (!seen[(size_t)slot]) {
                seen[(size_t)slot] = true;
                filled++;
            }
        }
        free(def_id);
    }
    return filled;
}
