/* The server view: built-in game limits, replaced field by field by what
 * the server announces, and the experience curve passed on to the stat
 * rules both sides run. */
#include "core/server_view.h"

#include <cfloat>
#include <cmath>

#include "combat_stats.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

ServerView g_server_view;

void server_view_init_defaults(ServerView *view) {
    if (!view) return;
    view->received = 0;
    view->max_level = 100;
    view->xp_base = 40;
    view->xp_exponent = 1.8;
    view->dist_points_per_level = 5;
    view->base_rebirth_bonus = 2;
    /* The single-precision 0.85 widened, as the server's own rules hold it. */
    view->rebirth_scaling = static_cast<double>(0.85f);
    view->pvp_level_min = 10;
    view->max_party_members = 6;
    view->max_friends = 100;
    view->max_blocked = 200;
    view->out_of_combat_regen_delay_sec = 5.0;
    view->respawn_delay_sec = 5.0;
}

/* Takes the next double into *field when there is one; a NaN or infinity
 * would reach the experience formulas, so it keeps the current value. */
static void take_double(NETW_MSG *msg, double *field) {
    double v;
    if (get_nb_from_msg(msg, &v) && std::isfinite(v)) *field = v;
}

void server_view_handle_msg(ServerView *view, NETW_MSG *msg) {
    __n_assert(view, return);
    __n_assert(msg, return);
    /* Ints and doubles travel in separate queues: each is read in its own
     * order, and a field the message lacks keeps its value. */
    get_int_from_msg(msg, &view->max_level);
    get_int_from_msg(msg, &view->xp_base);
    take_double(msg, &view->xp_exponent);
    get_int_from_msg(msg, &view->dist_points_per_level);
    get_int_from_msg(msg, &view->base_rebirth_bonus);
    take_double(msg, &view->rebirth_scaling);
    get_int_from_msg(msg, &view->pvp_level_min);
    get_int_from_msg(msg, &view->max_party_members);
    get_int_from_msg(msg, &view->max_friends);
    get_int_from_msg(msg, &view->max_blocked);
    take_double(msg, &view->out_of_combat_regen_delay_sec);
    take_double(msg, &view->respawn_delay_sec);
    view->received = 1;
    /* An exponent a float cannot hold goes as 0, which keeps the rules' own. */
    const float xp_exp = std::fabs(view->xp_exponent) <= FLT_MAX ? static_cast<float>(view->xp_exponent) : 0.0f;
    stat_tunables_set(view->xp_base, xp_exp, 0, 0, 0);
    n_log(LOG_INFO,
          "server_view: received (max_level=%d xp_base=%d xp_exp=%g pvp_min=%d max_party=%d max_friends=%d "
          "max_blocked=%d)",
          view->max_level, view->xp_base, view->xp_exponent, view->pvp_level_min, view->max_party_members,
          view->max_friends, view->max_blocked);
}
