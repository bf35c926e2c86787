/* Map edit acknowledgements: the ops of MSG_MAP_EDIT_ACK applied to the
 * cached copy of one chunk and its engine map, its emitters, emitter lights
 * and derived lists kept as storing the chunk makes them, so an edit shows
 * at once without the chunk being fetched again. An op this client does
 * not know leaves the rest of the message unreadable: the chunk is then
 * dropped and fetched whole. */
#include <cstdlib>

#include "map_edit.h"
#include "map_renderer_internal.h"
#include "render/map_renderer.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

/* The lines the flag ops leave, out-of-chunk tiles included. */
void log_op(const MapEditOp &op) {
    switch (op.type) {
    case EDIT_OP_SET_SLOPE:
        n_log(LOG_INFO, "edit_ack: SET_SLOPE enabled=%d threshold=%d", op.value != 0 ? 1 : 0, op.threshold);
        break;
    case EDIT_OP_SET_SAFE: n_log(LOG_INFO, "edit_ack: SET_SAFE=%d", op.value != 0 ? 1 : 0); break;
    case EDIT_OP_SET_DARK_PLACE: n_log(LOG_INFO, "edit_ack: SET_DARK_PLACE=%d", op.value != 0 ? 1 : 0); break;
    case EDIT_OP_SET_TILE_SAFE: n_log(LOG_DEBUG, "edit_ack: SET_TILE_SAFE (%d,%d)=%d", op.x, op.y, op.value); break;
    case EDIT_OP_SET_TILE_DARK: n_log(LOG_DEBUG, "edit_ack: SET_TILE_DARK (%d,%d)=%d", op.x, op.y, op.value); break;
    default: break;
    }
}

/* Emitters after an op changed them: an added one is registered and lit by
 * the store rule; after a removal the slot's emitter lights and particles
 * are made again from the emitters that remain, so no light outlives its
 * emitter or is counted twice. */
void follow_emitters(CacheSlot *slot, int type) {
    Chunk *c = slot->chunk;
    if (type == EDIT_OP_ADD_EMITTER) {
        const ChunkEmitter *em = &c->emitters[c->num_emitters - 1];
        map_renderer_slot_register_emitters(slot, em, 1);
        map_renderer_slot_add_emitter_light(slot, em);
    } else if (type == EDIT_OP_REMOVE_EMITTER) {
        map_renderer_slot_drop_lights(slot);
        map_renderer_slot_remove_emitters(slot);
        map_renderer_slot_register_emitters(slot, c->emitters, c->num_emitters);
        for (int i = 0; i < c->num_emitters; i++) map_renderer_slot_add_emitter_light(slot, &c->emitters[i]);
    }
}

} // namespace

int map_renderer_apply_edit_ack(NETW_MSG *msg) {
    __n_assert(msg, return 0);
    char *map_id = nullptr;
    int cx = 0, cy = 0, revision = 0, count = 0;
    get_str_from_msg(msg, &map_id);
    if (!get_int_from_msg(msg, &cx) || !get_int_from_msg(msg, &cy) || !get_int_from_msg(msg, &revision) ||
        !get_int_from_msg(msg, &count)) {
        free(map_id);
        n_log(LOG_ERR, "MSG_MAP_EDIT_ACK: header incomplete — ignoring");
        return 0;
    }
    if (!map_renderer_names_current_map(map_id, "MSG_MAP_EDIT_ACK", cx, cy)) return 0;
    const int s = cache_index(cx, cy);
    if (s < 0) {
        n_log(LOG_DEBUG, "edit_ack for uncached chunk (%d,%d) — ignoring", cx, cy);
        return 0;
    }
    CacheSlot *slot = &map_renderer_state()->cache[s];
    if (!slot->chunk) return 0;

    int applied = 0;
    MapEditOp op;
    /* the count is the server's word: reading stops where the ops do */
    while (applied < count) {
        const MapEditRead r = map_edit_read_op(msg, &op);
        if (r == MAP_EDIT_READ_END) break;
        if (r == MAP_EDIT_READ_UNKNOWN) {
            /* its fields cannot be skipped: later ops would read them as
             * their own and write wrong tiles into the cache */
            n_log(LOG_WARNING, "edit_ack: unknown op_type %d in chunk (%d,%d) after %d op(s) — dropping the chunk to "
                               "fetch it whole",
                  op.type, cx, cy, applied);
            map_renderer_remove_pending(cx, cy);
            map_renderer_evict_slot(s);
            return 0;
        }
        log_op(op);
        if (map_edit_apply(slot->chunk, &op) == MAP_EDIT_CHANGED) follow_emitters(slot, op.type);
        applied++;
    }
    slot->chunk->revision = revision;
    map_renderer_derive_slot_lists(slot);
    n_log(LOG_INFO, "applied edit_ack: chunk (%d,%d) rev=%d, %d ops", cx, cy, revision, applied);
    return 1;
}
