/* The entity wire pieces server and client share: the 24-byte motion record
 * of a replicated entity, and the block of particle-emitter slots carried by
 * its spawn message. */
#ifndef VASKORO_SHARED_ENTITY_WIRE_H
#define VASKORO_SHARED_ENTITY_WIRE_H

#include <cstddef>
#include <cstdint>

#include "vaskoro/n_network_msg.h"

/* Size of the packed record. */
#define ENTITY_WIRE_SIZE 24
/* Bytes of an emitter slot's definition id, terminator included. */
#define ENTITY_EMITTER_DEF_ID_SIZE 64
/* Emitter slots the client keeps per entity. */
#define ENTITY_EMITTER_SLOTS 8

/* One particle emitter running on an entity; an empty def_id is a free slot. */
typedef struct EntityEmitterSlot {
    char def_id[ENTITY_EMITTER_DEF_ID_SIZE];
    int duration_ms;
    int elapsed_ms;
} EntityEmitterSlot;

/* Writes the 24-byte little-endian record at out: positions and velocities
 * in 1/256 units (truncated toward zero, saturated at the field's range, NaN
 * written as 0), direction, anim_state and flags cut to 3, 2 and 3 bits.
 * Cannot fail beyond a NULL out (logged, nothing written). */
void entity_wire_pack(uint8_t *out, float wx, float wy, float wz, float vx, float vy, float vz,
                      int direction, int anim_state, unsigned int flags, uint32_t server_time_ms);

/* Decodes the first 24 bytes of in (bytes beyond are ignored) into every
 * out pointer that is not NULL: 0. -1 with nothing stored when in is NULL or
 * in_len is below 24. */
int entity_wire_unpack(const uint8_t *in, size_t in_len, float *wx, float *wy, float *wz,
                       float *vx, float *vy, float *vz, int *direction, int *anim_state,
                       unsigned int *flags, uint32_t *server_time_ms);

/* Appends the emitter block of the occupied slots (count, then index, def_id,
 * duration_ms, elapsed_ms for each) to msg; NULL slots or a capacity <= 0
 * append a count of 0. TRUE; FALSE for a NULL msg (nothing appended) or a
 * failed append, after which the message holds a partial block: discard it. */
int entity_emitters_write_spawn(NETW_MSG *msg, const EntityEmitterSlot *slots, int slots_capacity);

/* Reads an emitter block from msg into out_slots, clearing all out_capacity
 * slots first when a count is present; entries whose index is outside the
 * array are read and dropped, a repeated index overwrites its slot. Returns
 * the number of distinct slots filled (0..out_capacity); a block
 * cut short returns what was filled so far (logged when the index or def_id
 * is missing). Consumes the block's items from msg. */
int entity_emitters_read_spawn(NETW_MSG *msg, EntityEmitterSlot *out_slots, int out_capacity);

#endif
