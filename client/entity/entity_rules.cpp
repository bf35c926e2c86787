/* Entity rules: invisibility as an observer sees it, the looping frame
 * step and display names. */
#include "entity/entity_rules.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "loc.h"
#include "npc_def.h"
#include "net/server_dispatch.h"

namespace {

// The stored count is capped at ENTITY_MAX_STATUS_EFFECTS before the walk, so a larger one cannot
// take the loop past the list. Keys must match exactly, including case.
bool has_effect(const RemoteEntity *e, const char *key) {
    int n = e->status_effect_count;
    if (n > ENTITY_MAX_STATUS_EFFECTS) n = ENTITY_MAX_STATUS_EFFECTS;
    for (int i = 0; i < n; i++)
        if (strcmp(e->status_effects[i].effect_key, key) == 0) return true;
    return false;
}

// Two records with one entity_id count as the same entity even at different addresses. A NULL on
// either side is never a match, so two NULLs give false.
bool same_entity(const RemoteEntity *a, const RemoteEntity *b) {
    return a && b && (a == b || a->entity_id == b->entity_id);
}

/* True when fmt's only conversions are "%s" then "%d" ("%%" allowed). */
bool is_label_level_format(const char *fmt) {
    const char want[2] = {'s', 'd'};
    int seen = 0;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        // The test of seen comes first because want has two entries. "%s (level %d+)" passes; "%d
        // %s", "%5d", a third conversion and a lone "%" at the end (p[1] is then the terminator)
        // are refused.
        if (seen >= 2 || p[1] != want[seen]) return false;
        seen++;
        p++;
    }
    return seen == 2;
}

} // namespace

InvisVisibility invis_visibility_for(const RemoteEntity *observer, const RemoteEntity *subject) {
    if (!subject) return INVIS_VIS_VISIBLE;
    // Admin invisibility is decided before any spell: detect invisibility does not lift it, and a
    // NULL observer gets HIDDEN because same_entity is false for NULL.
    if (subject->admin_invis_to_players) return same_entity(observer, subject) ? INVIS_VIS_GHOST : INVIS_VIS_HIDDEN;
    if (!has_effect(subject, "spell_invisibility")) return INVIS_VIS_VISIBLE;
    // This must stay ahead of the lines below, which read observer's effects and position.
    if (!observer) return INVIS_VIS_HIDDEN;
    if (same_entity(observer, subject)) return INVIS_VIS_GHOST;
    if (!has_effect(observer, "spell_detect_invisibility")) return INVIS_VIS_HIDDEN;
    // The larger axis difference counts and the limit is inclusive: 10 tiles off on both axes is
    // still a ghost, 10.5 on one axis is hidden.
    float d = fmaxf(fabsf(observer->wx - subject->wx), fabsf(observer->wy - subject->wy));
    return d <= INVIS_DETECT_RANGE_TILES ? INVIS_VIS_GHOST : INVIS_VIS_HIDDEN;
}

void anim_advance_looping(double *elapsed_ms, double tick_ms, int *cur_frame, const AnimSet *set, int dir,
                          int nframes) {
    if (!elapsed_ms || !cur_frame || !set || nframes < 1 || dir < 0 || dir >= DIR_COUNT) return;
    // Caps the frame index used below as well as the number of steps in one call.
    if (nframes > SPRITE_MAX_FRAMES) nframes = SPRITE_MAX_FRAMES;
    *elapsed_ms += tick_ms;
    int steps = 0;
    while (steps < nframes) {
        // Brings any stored frame into range, since it may come from a longer set or be negative:
        // with 4 frames, 9 becomes 1 and -1 becomes 3.
        int f = ((*cur_frame % nframes) + nframes) % nframes;
        int delay = set->frames[dir][f].delay_ms;
        if (delay <= 0 || *elapsed_ms < delay) break;
        *elapsed_ms -= delay;
        *cur_frame = (f + 1) % nframes;
        // With three frames of 100 ms and nothing elapsed, a 250 ms tick steps twice and keeps 50
        // ms; a 1000 ms tick stops after three steps, back on the frame it began with.
        steps++;
    }
    /* A long stall would otherwise leave a backlog that replays as a blur. */
    if (steps == nframes) *elapsed_ms = 0;
}

// The order of the branches is the rule: a type 0 entity without a display name still tries its
// NPC id and sprite path before it becomes "Player".
char *resolve_entity_display_name(const RemoteEntity *e, char *out, size_t n) {
    if (!out || n == 0) return nullptr;
    if (e && e->entity_type == 0 && e->display_name[0]) {
        snprintf(out, n, "%.63s", e->display_name);
    } else if (e && e->npc_id[0]) {
        const NpcDef *d = npc_def_get(e->npc_id);
        snprintf(out, n, "%s", d && d->display_name[0] ? d->display_name : e->npc_id);
    } else if (e && e->sprite_path[0]) {
        // "npcs/guard" is shown as "guard"; a path without a slash is shown whole.
        const char *slash = strrchr(e->sprite_path, '/');
        snprintf(out, n, "%.127s", slash ? slash + 1 : e->sprite_path);
    } else if (e && e->entity_type == 0) {
        snprintf(out, n, "%s", loc_str("ui.notice.player_fallback", "Player"));
    } else {
        snprintf(out, n, "%s", loc_str("ui.notice.entity_fallback", "Entity"));
    }
    return out;
}

char *map_object_label(const MapObject *obj, char *out, size_t n) {
    if (!out || n == 0) return nullptr;
    // This label stands for a NULL obj and for types the switch does not list.
    const char *label = loc_str("ui.iobj.object", "Object");
    if (obj) switch (obj->type) {
        case IOBJ_DOOR:
            label = obj->lock_item_id[0] && !obj->unlocked ? loc_str("ui.iobj.door_locked", "Door (locked)")
                                                            : loc_str("ui.iobj.door", "Door");
            break;
        case IOBJ_PORTAL: label = loc_str("ui.iobj.portal", "Portal"); break;
        case IOBJ_STAIRS_UP: label = loc_str("ui.iobj.stairs_up", "Stairs up"); break;
        case IOBJ_STAIRS_DOWN: label = loc_str("ui.iobj.stairs_down", "Stairs down"); break;
        case IOBJ_CHEST:
            label = obj->chest_state == 1 ? loc_str("ui.iobj.chest_opened", "Chest (opened)")
                                          : loc_str("ui.iobj.chest", "Chest");
            break;
        default: break;
        }
    // A portal or stairs whose target is the current map, or empty, keeps its plain label without
    // the arrow.
    bool leads_away = obj && (obj->type == IOBJ_PORTAL || obj->type == IOBJ_STAIRS_UP ||
                              obj->type == IOBJ_STAIRS_DOWN) &&
                      obj->target_map[0] && strcmp(obj->target_map, current_map_id) != 0;
    if (leads_away) {
        snprintf(out, n, "%s → %.64s", label, obj->target_map);
    } else if (obj && obj->type == IOBJ_CHEST && obj->required_level > 0) {
        /* The translated format is checked against its English default's
         * conversions before use: it comes from a locale file. */
        const char *fmt = loc_str("ui.iobj.chest_level_fmt", "%s (level %d+)");
        // snprintf below passes a string and then an int, so a translation that swaps, drops or
        // adds a conversion would read the wrong arguments; the English text replaces it.
        if (!is_label_level_format(fmt)) fmt = "%s (level %d+)";
        snprintf(out, n, fmt, label, obj->required_level);
    } else {
        snprintf(out, n, "%s", label);
    }
    return out;
}
