// Fuzzes the client's entity table with one server entity message: the
// first byte picks the type among the entity messages, the rest is a list of
// fields (op byte: 0 int, 1 double, 2 string, 3 byte block) built into a
// message with the library's builder, serialised and parsed back as the
// wire gives it, then handed to that type's handler over a small live table
// (the local player, a remote player, an NPC walking a path), and a few
// frames of the display ladder run after it. Positions must stay finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/client_config.h"
#include "entity_wire.h"
#include "msg_types.h"
#include "state/entity_manager.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

namespace {

const int kTypes[] = {MSG_ENTITY_MOVE,   MSG_ENTITY_SPAWN,          MSG_ENTITY_DESPAWN,        MSG_FULL_STATE,
                      MSG_STATUS_APPLY,  MSG_STATUS_EXPIRE,         MSG_ENTITY_EMITTER_ATTACH, MSG_ENTITY_EMITTER_DETACH,
                      MSG_ENTITY_MOVE_BATCH, MSG_NPC_PATH,          MSG_NPC_PATH_CANCEL};

/* Round trip through the wire form; NULL when it does not parse back. */
NETW_MSG *through_wire(NETW_MSG **m) {
    N_STR *wire = make_str_from_msg(*m);
    delete_msg(m);
    if (!wire) return nullptr;
    NETW_MSG *back = make_msg_from_str(wire);
    free_nstr(&wire);
    return back;
}

void send(int type, NETW_MSG *m, double now) {
    switch (type) {
    case MSG_ENTITY_MOVE: entity_manager_handle_move(m, now); break;
    case MSG_ENTITY_SPAWN: entity_manager_handle_spawn(m, now); break;
    case MSG_ENTITY_DESPAWN: entity_manager_handle_despawn(m); break;
    case MSG_FULL_STATE: entity_manager_handle_full_state(m, now); break;
    case MSG_STATUS_APPLY: entity_manager_handle_status_apply(m); break;
    case MSG_STATUS_EXPIRE: entity_manager_handle_status_expire(m); break;
    case MSG_ENTITY_EMITTER_ATTACH: entity_manager_handle_emitter_attach(m); break;
    case MSG_ENTITY_EMITTER_DETACH: entity_manager_handle_emitter_detach(m); break;
    case MSG_ENTITY_MOVE_BATCH: entity_manager_handle_move_batch(m, now); break;
    case MSG_NPC_PATH: entity_manager_handle_npc_path(m, now); break;
    case MSG_NPC_PATH_CANCEL: entity_manager_handle_npc_path_cancel(m); break;
    default: break;
    }
}

void spawn(int eid, double x, double y, int type, double now) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int v : {eid, 2, 1}) add_int_to_msg(m, v);
    for (double d : {x, y, 1.0, 0.0, 0.0, 0.0}) add_nb_to_msg(m, d);
    add_int_to_msg(m, type);
    for (const char *s : {"", "", "", "n"}) add_strdup_to_msg(m, s);
    entity_emitters_write_spawn(m, nullptr, 0);
    NETW_MSG *w = through_wire(&m);
    if (w) entity_manager_handle_spawn(w, now);
    if (w) delete_msg(&w);
}

void setup_table(double now) {
    entity_manager_init();
    spawn(1, 48.5, 48.5, 0, now);
    entity_manager_register_local(1, 4, 48.5f, 48.5f);
    spawn(2, 40.5, 40.5, 0, now);
    spawn(20000, 30.5, 30.5, 1, now);
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int v : {20000, 1, 0, 512, 30 * 256, 30 * 256, 2}) add_int_to_msg(m, v);
    const char steps[4] = {3, 0, 0, 3};
    add_bytes_to_msg(m, steps, sizeof(steps));
    NETW_MSG *w = through_wire(&m);
    if (w) entity_manager_handle_npc_path(w, now);
    if (w) delete_msg(&w);
    entity_manager_local_input(2, now);
}

bool read_n(const uint8_t *&p, const uint8_t *end, void *out, size_t n) {
    if ((size_t)(end - p) < n) return false;
    std::memcpy(out, p, n);
    p += n;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static N_CLOCK_SYNC *cs = [] {
        N_CLOCK_SYNC *c = n_clock_sync_new();
        n_clock_sync_seed(c, 100.0, 0.05);
        return c;
    }();
    client_config_init_defaults(&g_client_config);
    const int type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    /* Odd selector bytes run without a clock synchroniser and interpolation. */
    const bool with_sync = (data[0] / 11) % 2 == 0;
    entity_manager_set_clock_sync(with_sync ? cs : nullptr);
    g_client_config.interp_delay_enabled = with_sync ? 1 : 0;
    const double now = 10.0;
    setup_table(now);

    NETW_MSG *m = nullptr;
    create_msg(&m);
    const uint8_t *p = data + 1, *end = data + size;
    while (p < end) {
        uint8_t op = *p++;
        switch (op % 4) {
        case 0: {
            int32_t v;
            if (!read_n(p, end, &v, 4)) p = end; else add_int_to_msg(m, v);
            break;
        }
        case 1: {
            double d;
            if (!read_n(p, end, &d, 8)) p = end; else add_nb_to_msg(m, d);
            break;
        }
        case 2: {
            uint8_t n = 0;
            if (!read_n(p, end, &n, 1) || (size_t)(end - p) < n) {
                p = end;
                break;
            }
            std::string s(reinterpret_cast<const char *>(p), n);
            p += n;
            add_strdup_to_msg(m, s.c_str());
            break;
        }
        default: {
            uint16_t n = 0;
            if (!read_n(p, end, &n, 2)) {
                p = end;
                break;
            }
            if ((size_t)(end - p) < n) n = (uint16_t)(end - p);
            add_bytes_to_msg(m, p, n);
            p += n;
            break;
        }
        }
    }
    NETW_MSG *w = through_wire(&m);
    if (w) {
        send(type, w, now);
        delete_msg(&w);
    }
    for (int f = 1; f <= 3; f++) entity_manager_update(now + 0.016 * f);
    int count = 0;
    RemoteEntity *all = entity_manager_get_all(&count);
    if (count < 0 || count > MAX_ENTITIES) abort();
    for (int i = 0; i < count; i++) {
        const RemoteEntity &e = all[i];
        if (!e.active) continue;
        if (!std::isfinite(e.wx) || !std::isfinite(e.wy) || e.direction < 0 || e.direction > 7) abort();
        if (e.status_effect_count < 0 || e.status_effect_count > ENTITY_MAX_STATUS_EFFECTS) abort();
    }
    entity_manager_shutdown();
    return 0;
}
