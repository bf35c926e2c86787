/* Target selection over the entity table: Tab cycling and per-tick checks.
 *
 * A cycle keeps the order it started with: figures walk between presses,
 * and an order sorted afresh at each press let a figure that stepped past
 * another come round twice while a third was never reached. The order is
 * taken (hostiles first, then nearest first) when a cycle starts and
 * followed until it runs out; figures that come into range meanwhile join
 * at its end, and the next cycle sorts again. */
#include "combat/target.h"

#include <algorithm>

#include "state/entity_manager.h"

int selected_target_id = -1;

namespace {

struct Candidate {
    int entity_id;
    float dist_sq;
    int hostile;
};

/* The order of the cycle under way: entity ids, and the filter it is for. */
int g_order[TARGET_MAX_CANDIDATES];
int g_order_len = 0;
int g_order_filter = -1;

/* Friendly figures are the other players as well as the NPCs: Shift+Tab
 * is how a player picks someone to trade with, invite or whisper to. */
bool passes(const RemoteEntity &e, int filter) {
    if (filter == TARGET_FILTER_HOSTILE) return e.entity_type == 1;
    if (filter == TARGET_FILTER_FRIENDLY) return e.entity_type == 2 || e.entity_type == 0;
    return true;
}

/* The candidates in range, sorted: hostiles first, then nearest first;
 * the entity id settles equal distances, so an order never depends on the
 * table's slots. Returns how many (at most TARGET_MAX_CANDIDATES). */
int collect(Candidate *c, int filter, int local_entity_id, float local_wx, float local_wy) {
    int n = 0, count = 0;
    RemoteEntity *all = entity_manager_get_all(&count);
    for (int i = 0; i < count && n < TARGET_MAX_CANDIDATES; i++) {
        const RemoteEntity &e = all[i];
        if (!e.active || e.entity_id == local_entity_id || e.is_dead || !passes(e, filter)) continue;
        float dx = e.wx - local_wx, dy = e.wy - local_wy;
        float d = dx * dx + dy * dy;
        if (!(d <= TARGET_CYCLE_RANGE * TARGET_CYCLE_RANGE)) continue;
        c[n++] = Candidate{e.entity_id, d, e.entity_type == 1 ? 1 : 0};
    }
    std::sort(c, c + n, [](const Candidate &a, const Candidate &b) {
        if (a.hostile != b.hostile) return a.hostile > b.hostile;
        if (a.dist_sq != b.dist_sq) return a.dist_sq < b.dist_sq;
        return a.entity_id < b.entity_id;
    });
    return n;
}

bool in_list(const Candidate *c, int n, int id) {
    for (int i = 0; i < n; i++)
        if (c[i].entity_id == id) return true;
    return false;
}

int order_index(int id) {
    for (int i = 0; i < g_order_len; i++)
        if (g_order[i] == id) return i;
    return -1;
}

/* A new cycle in the candidates' sorted order. */
void start_order(const Candidate *c, int n, int filter) {
    g_order_len = 0;
    for (int i = 0; i < n; i++) g_order[g_order_len++] = c[i].entity_id;
    g_order_filter = filter;
}

/* Candidates that came into range during the cycle join at its end, in
 * their sorted order. */
void append_newcomers(const Candidate *c, int n) {
    for (int i = 0; i < n && g_order_len < TARGET_MAX_CANDIDATES; i++)
        if (order_index(c[i].entity_id) < 0) g_order[g_order_len++] = c[i].entity_id;
}

} // namespace

void target_init(void) {
    selected_target_id = -1;
    g_order_len = 0;
    g_order_filter = -1;
}
void target_clear(void) { selected_target_id = -1; }
int target_get(void) { return selected_target_id; }
void target_set(int entity_id) { selected_target_id = entity_id; }

void target_cycle(int direction, int filter, int local_entity_id, float local_wx, float local_wy) {
    Candidate c[TARGET_MAX_CANDIDATES];
    const int n = collect(c, filter, local_entity_id, local_wx, local_wy);
    if (n == 0) {
        selected_target_id = -1;
        g_order_len = 0;
        return;
    }
    const bool forward = direction > 0;
    const int cur = selected_target_id >= 0 && filter == g_order_filter ? order_index(selected_target_id) : -1;
    if (cur < 0) {
        start_order(c, n, filter);
        selected_target_id = g_order[forward ? 0 : g_order_len - 1];
        return;
    }
    append_newcomers(c, n);
    /* the next one of this cycle still in range, alive and present */
    const int step = forward ? 1 : -1;
    for (int i = cur + step; i >= 0 && i < g_order_len; i += step)
        if (in_list(c, n, g_order[i])) {
            selected_target_id = g_order[i];
            return;
        }
    /* the cycle ran out: the next one starts from the nearest (or, going
     * back, the farthest), passing over the figure already selected */
    start_order(c, n, filter);
    int next = forward ? 0 : g_order_len - 1;
    if (g_order[next] == selected_target_id && g_order_len > 1) next += step;
    selected_target_id = g_order[next];
}

void target_validate(float local_wx, float local_wy) {
    if (selected_target_id < 0) return;
    const RemoteEntity *e = entity_manager_get(selected_target_id);
    if (!e || !e->active || e->is_dead) {
        selected_target_id = -1;
        return;
    }
    float dx = e->wx - local_wx, dy = e->wy - local_wy;
    if (!(dx * dx + dy * dy <= TARGET_KEEP_RANGE * TARGET_KEEP_RANGE)) selected_target_id = -1;
}
