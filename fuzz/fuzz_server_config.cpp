/* Fuzz target: arbitrary bytes as a MSG_SERVER_CONFIG. The view keeps only
 * finite doubles and always ends marked as received. */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/server_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_STR *raw = new_nstr(size ? size : 1);
    if (size) memcpy(raw->data, data, size);
    raw->written = size;
    NETW_MSG *msg = make_msg_from_str(raw);
    if (msg) {
        int type;
        get_int_from_msg(msg, &type);
        ServerView view;
        server_view_init_defaults(&view);
        server_view_handle_msg(&view, msg);
        if (!view.received || !std::isfinite(view.xp_exponent) || !std::isfinite(view.rebirth_scaling) ||
            !std::isfinite(view.out_of_combat_regen_delay_sec) || !std::isfinite(view.respawn_delay_sec))
            __builtin_trap();
        delete_msg(&msg);
    }
    free_nstr_nolog(&raw);
    return 0;
}
