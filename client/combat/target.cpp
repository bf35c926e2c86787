/* Target selection over the entity table: Tab cycling and per-tick checks. */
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

bool passes(const RemoteEntity &e, int filter) {
    if (filter == TARGET_FILTER_HOSTILE) return e.entity_type == 1;
    if (filter == TARGET_FILTER_FRIENDLY) return e.entity_type == 2;
    return true;
}

} // namespace

void target_init(void) { selected_target_id = -1; }
void target_clear(void) { selected_target_id = -1; }
int target_get(void) { return selected_target_id; }
void target_set(int entity_id) { selected_target_id = entity_id; }

void target_cycle(int direction, int filter, int local_entity_id, float local_wx, float local_wy) {
    Candidate c[TARGET_MAX_CANDIDATES];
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
    if (n == 0) {
        selected_target_id = -1;
        return;
    }
    std::sort(c, c + n, [](const Candidate &a, const Candidate &b) {
        if (a.hostile != b.hostile) return a.hostile > b.hostile;
        return a.dist_sq < b.dist_sq;
    });
    int cur = -1;
    for (int i = 0; i < n && selected_target_id >= 0; i++)
        if (c[i].entity_id == selected_target_id) cur = i;
    const bool forward = direction > 0;
    int next;
    if (cur < 0)
        next = forward ? 0 : n - 1;
    else
        next = forward ? (cur + 1) % n : (cur - 1 + n) % n;
    selected_target_id = c[next].entity_id;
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
