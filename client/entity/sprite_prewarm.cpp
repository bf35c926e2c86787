/* Sprite pre-warm: walks the content tables in a fixed order through the
 * sprite caches; the count it reports is definitions visited, so the bar
 * reaches its total whether or not a sprite exists. */
#include "entity/sprite_prewarm.h"

#include <time.h>

#include "clothes_def.h"
#include "entity/entity_sprite_cache.h"
#include "vaskoro/n_log.h"
#include "npc_def.h"
#include "player_type.h"
#include "static_object_def.h"
#include "weapon_def.h"

namespace {

/* A stage reports its running count after this many of its items. */
constexpr int k_report_every = 16;

// While this is null, the last stage loads nothing but still counts its definitions.
SpritePrewarmStaticFn g_static_pass = nullptr;

// The monotonic clock keeps the measured time right when the system's date is changed during
// loading.
double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Progress {
    SpritePrewarmProgressFn cb;
    void *userdata;
    int total;
    int done = 0;
    void report(const char *stage) const {
        if (cb) cb(stage, done, total, userdata);
    }
    /* One item of a stage done; reports after every 16th. */
    void step(const char *stage, int index_in_stage) {
        done++;
        // Tests the index within the stage, not done, so each stage reports after its own items
        // 16, 32 and so on.
        if (index_in_stage % k_report_every == k_report_every - 1) report(stage);
    }
};

} // namespace

void sprite_prewarm_set_static_pass(SpritePrewarmStaticFn fn) { g_static_pass = fn; }

void sprite_prewarm_all_with_progress(SpritePrewarmProgressFn cb, void *userdata) {
    double start = now_seconds();
    PlayerTypeDef *types = player_type_scan();
    // The list ends at an entry with an empty dir_name; a null list counts as no types.
    int type_count = 0;
    while (types && types[type_count].dir_name[0]) type_count++;
    // At least 1, because the closing log line divides by it.
    int multiplier = type_count > 0 ? type_count : 1;

    int npcs = npc_defs_count(), weapons = weapon_defs_count(), clothes = clothes_defs_count();
    int statics = static_object_defs_count();
    // Each garment is loaded once per player type: 30 garments and 3 types add 90 to the total.
    Progress p{cb, userdata, npcs + weapons + multiplier * clothes + statics};

    int npc_sets = 0, weapon_sets = 0, clothes_sets = 0;
    const char *stage = "Loading NPC sprites";
    p.report(stage);
    for (int i = 0; i < npcs; i++) {
        const NpcDef *d = npc_def_get_by_index(i);
        if (d && d->sprite_base[0]) {
            entity_sprite_get(d->sprite_base);
            // Counts sprites asked for, whether or not the cache found one.
            npc_sets++;
        }
        p.step(stage, i);
    }
    stage = "Loading weapons";
    p.report(stage);
    for (int i = 0; i < weapons; i++) {
        const WeaponDef *d = weapon_def_get_by_index(i);
        if (d && d->item_id[0]) {
            weapon_sprite_get(d->item_id);
            weapon_sets++;
        }
        p.step(stage, i);
    }
    stage = "Loading clothes";
    p.report(stage);
    // k runs on across player types, so the 16-item rhythm does not restart with each type: with
    // 20 garments, the second type begins at k = 20 and reports at k = 31.
    int k = 0;
    for (int t = 0; t < type_count; t++)
        for (int i = 0; i < clothes; i++, k++) {
            const ClothesDef *d = clothes_def_get_by_index(i);
            if (d && d->item_id[0]) {
                clothes_sprite_get(d->item_id, types[t].dir_name);
                clothes_sets++;
            }
            p.step(stage, k);
        }
    // The loop above was the last reader of the directory names; the log line needs only
    // type_count.
    player_type_scan_free(types);

    stage = "Loading static objects";
    p.report(stage);
    if (g_static_pass) g_static_pass();
    // The pass reports no progress of its own, so its definitions are added in one go.
    p.done += statics;
    p.report("Done");
    n_log(LOG_INFO, "sprite_prewarm: NPCs=%d weapons=%d clothes=%d (× %d types) — %.2fs total", npc_sets, weapon_sets,
          clothes_sets / multiplier, type_count, now_seconds() - start);
}

void sprite_prewarm_all(void) { sprite_prewarm_all_with_progress(nullptr, nullptr); }
