/* What the map edit tests send: ops made field by field and MSG_MAP_EDIT
 * as a moderator's client frames it (type, sequence, map id, chunk, op
 * count, the ops through the shared writer), for a bot's send_raw. */
#ifndef VASKORO_TEST_MAP_EDIT_WIRE_H
#define VASKORO_TEST_MAP_EDIT_WIRE_H

#include <cstdio>
#include <string>
#include <vector>

#include "map_edit.h"
#include "msg_types.h"
#include "vaskoro/n_network_msg.h"

namespace edit_test {

inline MapEditOp tile_op(int type, int x, int y, int value) {
    MapEditOp o{};
    o.type = type;
    o.x = x;
    o.y = y;
    o.value = value;
    return o;
}

inline MapEditOp door(int x, int y) {
    MapEditOp o = tile_op(EDIT_OP_ADD_MAP_OBJECT, x, y, 0);
    o.mo_type = IOBJ_DOOR;
    return o;
}

inline MapEditOp add_emitter(int x, int y, const char *def, int offset_hundredths = 0) {
    MapEditOp o = tile_op(EDIT_OP_ADD_EMITTER, x, y, 0);
    snprintf(o.def_id, sizeof(o.def_id), "%s", def);
    o.offset_z = offset_hundredths;
    o.scale = 100;
    return o;
}

/* The serialised MSG_MAP_EDIT; count < 0 sends the number of ops. */
inline std::string map_edit_wire(const char *map, int cx, int cy, const std::vector<MapEditOp> &ops, int count = -1,
                                 int seq = 1) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return "";
    add_int_to_msg(m, MSG_MAP_EDIT);
    add_int_to_msg(m, seq);
    add_strdup_to_msg(m, map);
    add_int_to_msg(m, cx);
    add_int_to_msg(m, cy);
    add_int_to_msg(m, count < 0 ? static_cast<int>(ops.size()) : count);
    for (const MapEditOp &o : ops) map_edit_write_op(m, &o);
    N_STR *w = make_str_from_msg(m);
    delete_msg(&m);
    std::string out(w ? w->data : "", w ? w->written : 0);
    free_nstr(&w);
    return out;
}

} // namespace edit_test

#endif
