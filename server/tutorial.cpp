/* The stand-in's tutorial steps: a small state machine over each
 * account's stored state. */
#include "tutorial.h"

#include "msg_types.h"
#include "vaskoro/n_log.h"

namespace {

bool in_progress(int state) { return state >= TUTORIAL_FIRST_STEP && state <= TUTORIAL_LAST_STEP; }

} // namespace

int tutorial_world_entry(int *state) {
    if (!state) return TUTORIAL_NO_REPLY;
    if (*state == TUTORIAL_NOT_STARTED) *state = TUTORIAL_FIRST_STEP;
    return in_progress(*state) ? *state : TUTORIAL_NO_REPLY;
}

int tutorial_client_message(int *state, int type, NETW_MSG *m, unsigned *ahead) {
    if (!state) return TUTORIAL_NO_REPLY;
    if (type == MSG_TUTORIAL_SKIP) {
        /* a skip after the end (a second click, an old client) is no news */
        if (!in_progress(*state) && *state != TUTORIAL_NOT_STARTED) return TUTORIAL_NO_REPLY;
        *state = TUTORIAL_SKIPPED;
        n_log(LOG_INFO, "server: tutorial skipped");
        return TUTORIAL_STEP_HIDDEN;
    }
    int event = 0;
    if (type != MSG_TUTORIAL_EVENT || !m || get_int_from_msg(m, &event) != TRUE) return TUTORIAL_NO_REPLY;
    if (event == TUTORIAL_EVENT_INVENTORY) return tutorial_done(state, TUTORIAL_DID_OPEN_INVENTORY, ahead);
    return TUTORIAL_NO_REPLY;
}

int tutorial_done(int *state, int action, unsigned *ahead) {
    if (!state || !in_progress(*state)) return TUTORIAL_NO_REPLY;
    /* the last step's quest ends the tutorial whenever it is taken, as the
     * guide tells the player: noted as early, a quest turned in before its
     * step came could never be taken again, and the ribbon would ask for
     * it for good */
    if (action == TUTORIAL_LAST_STEP) *state = TUTORIAL_LAST_STEP;
    if (action != *state) {
        if (ahead && action > *state && action <= TUTORIAL_LAST_STEP) *ahead |= 1u << action;
        return TUTORIAL_NO_REPLY;
    }
    /* the step done, and each following one the player did early */
    do {
        if (*state == TUTORIAL_LAST_STEP) {
            *state = TUTORIAL_FINISHED;
            n_log(LOG_INFO, "server: tutorial finished");
            return TUTORIAL_STEP_HIDDEN;
        }
        ++*state;
    } while (ahead && (*ahead & (1u << *state)));
    return *state;
}
