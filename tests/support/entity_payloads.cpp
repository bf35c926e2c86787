/* Server entity messages for the client's tests (see entity_payloads.h). */
#include "entity_payloads.h"

#include <sys/socket.h>
#include <unistd.h>

#include "entity_wire.h"
#include "net_fixtures.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_str.h"

// Sends test messages through the real wire format and reads back what a client queues. A WireMsg
// appends the type, runs the fill, serialises, parses the result into a second message and takes
// the type off it, so the fill functions must append their fields in the order a reader takes
// them. QueuedSends wraps one end of a socket pair as a connection and empties its send list into
// decoded messages.
WireMsg::WireMsg(int type, const std::function<void(NETW_MSG *)> &fill) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    add_int_to_msg(m, type);
    if (fill) fill(m);
    N_STR *wire = make_str_from_msg(m);
    delete_msg(&m);
    // When serialising or parsing fails, msg_ stays null and type_ stays -1, so get() can return
    // null.
    msg_ = wire ? make_msg_from_str(wire) : nullptr;
    free_nstr(&wire);
    if (msg_) get_int_from_msg(msg_, &type_);
}

WireMsg::~WireMsg() {
    if (msg_) delete_msg(&msg_);
}

std::string wire_record(float x, float y, float vx, float vy, int dir, int anim, uint32_t t_ms, float z) {
    uint8_t rec[ENTITY_WIRE_SIZE];
    entity_wire_pack(rec, x, y, z, vx, vy, 0.0f, dir, anim, 0, t_ms);
    return std::string(reinterpret_cast<const char *>(rec), sizeof(rec));
}

void fill_spawn(NETW_MSG *m, int eid, double x, double y, int type, int dir, int anim, double vx, double vy) {
    add_int_to_msg(m, eid);
    add_int_to_msg(m, dir);
    add_int_to_msg(m, anim);
    add_int_to_msg(m, type);
    add_nb_to_msg(m, x);
    add_nb_to_msg(m, y);
    add_nb_to_msg(m, vx);
    add_nb_to_msg(m, vy);
    add_nb_to_msg(m, 0.0);
    add_nb_to_msg(m, 0.0);
    add_strdup_to_msg(m, "");
    add_strdup_to_msg(m, "");
    add_strdup_to_msg(m, "");
    add_strdup_to_msg(m, "name");
    entity_emitters_write_spawn(m, nullptr, 0);
}

void fill_move(NETW_MSG *m, int eid, int seq, const std::string &record) {
    add_int_to_msg(m, eid);
    add_int_to_msg(m, seq);
    add_bytes_to_msg(m, record.data(), record.size());
}

void fill_npc_path(NETW_MSG *m, int eid, int path_id, int start_ms, float speed, float sx, float sy, int count,
                   const std::string &steps) {
    // Speed and start position travel as integers in 1/256 units: 1.5 becomes 384, and the cast
    // drops any finer fraction.
    for (int v : {eid, path_id, start_ms, (int)(speed * 256.0f), (int)(sx * 256.0f), (int)(sy * 256.0f), count})
        add_int_to_msg(m, v);
    add_bytes_to_msg(m, steps.data(), steps.size());
}

QueuedSends::QueuedSends() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) == 0) netw_ = wrap_fd(fds_[0]);
}

QueuedSends::~QueuedSends() {
    // Frees the strings still queued; their decoded copies are dropped.
    take();
    // A wrapped fds_[0] is left to netw_close; it is closed directly only when wrapping gave no
    // connection.
    if (netw_) netw_close(&netw_);
    else if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
}

std::vector<BotMsg> QueuedSends::take() {
    std::vector<BotMsg> out;
    if (!netw_) return out;
    while (N_STR *s = static_cast<N_STR *>(list_shift_f(netw_->send_buf, __FILE__, __LINE__))) {
        // bot_decode copies the bytes it keeps, so the string can be freed right after.
        out.push_back(bot_decode(s->data, s->written));
        free_nstr(&s);
    }
    return out;
}
