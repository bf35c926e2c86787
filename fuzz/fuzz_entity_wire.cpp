// Fuzzes what a client does with an entity message from the network: the
// raw payload is parsed as a typed message, its emitter block read into the
// client's 8 slots and its byte field decoded as the 24-byte record; the raw
// bytes are also decoded as a record directly. Checks the decoded values
// survive a re-pack where the record format says they must.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "entity_wire.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

namespace {

/* Decodes a record and re-packs it: velocities (int16) always come back
 * bit for bit, positions whenever a float holds them exactly (|raw| <= 2^24). */
void check_record(const uint8_t *in, size_t len) {
    float wx, wy, wz, vx, vy, vz;
    int dir, anim;
    unsigned flags;
    uint32_t t;
    if (entity_wire_unpack(in, len, &wx, &wy, &wz, &vx, &vy, &vz, &dir, &anim, &flags, &t) != 0) {
        if (in && len >= ENTITY_WIRE_SIZE) abort();
        return;
    }
    if (dir < 0 || dir > 7 || anim < 0 || anim > 3 || flags > 7) abort();
    uint8_t out[ENTITY_WIRE_SIZE];
    entity_wire_pack(out, wx, wy, wz, vx, vy, vz, dir, anim, flags, t);
    if (memcmp(out + 12, in + 12, 7) != 0 || out[19] != 0 || memcmp(out + 20, in + 20, 4) != 0)
        abort();
    for (int f = 0; f < 3; f++) {
        const uint8_t *p = in + 4 * f;
        const int32_t raw = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 |
                                      (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        if (raw >= -(1 << 24) && raw <= (1 << 24) && memcmp(out + 4 * f, in + 4 * f, 4) != 0)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check_record(data, size);

    N_STR *payload = new_nstr(size + 1);
    if (!payload) return 0;
    if (size > 0) memcpy(payload->data, data, size);
    payload->written = size;
    NETW_MSG *msg = make_msg_from_str(payload);
    free_nstr_nolog(&payload);
    if (!msg) return 0;

    EntityEmitterSlot slots[ENTITY_EMITTER_SLOTS] = {}; /* untouched when no count comes */
    const int filled = entity_emitters_read_spawn(msg, slots, ENTITY_EMITTER_SLOTS);
    if (filled < 0 || filled > ENTITY_EMITTER_SLOTS) abort();
    for (const EntityEmitterSlot &s : slots)
        if (memchr(s.def_id, 0, sizeof(s.def_id)) == nullptr) abort();

    void *bytes = nullptr;
    size_t len = 0;
    if (get_bytes_from_msg(msg, &bytes, &len)) {
        check_record(static_cast<const uint8_t *>(bytes), len);
        free(bytes);
    }
    delete_msg(&msg);
    return 0;
}
