/* Server message dispatch: one decoded message at a time, by type. */
#include "net/server_dispatch.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "core/asset_fetch.h"
#include "core/asset_resolve.h"
#include "core/asset_sync.h"
#include "arrow_def.h"
#include "audio/sfx.h"
#include "core/client_msg.h"
#include "lighting.h"
#include "loc.h"
#include "map_load.h"
#include "msg_types.h"
#include "core/reconnect.h"
#include "core/server_view.h"
#include "skill_def.h"
#include "spell_def.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "combat/combat_hud.h"
#include "combat/pvp_client.h"
#include "combat/target.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "net/msg_read.h"
#include "net/world_services.h"

// Turns raw server messages into changes of the client's world, effects, sounds and notices.
// process_server_messages takes raw messages until none is left and passes each to
// dispatch_server_message, which decodes it, reads the type and gives it to handle. There the
// reconnect code has first claim, then a window row that consumes its type, then world_part, after
// which another kind of row may get a second decoding. The handlers read fields in wire order and
// share the projectile slots, the move marker, the spell repeat and the map loading state.
// Bindings and the window table outlast dispatch_reset, which clears session state.
ClientProjectile client_projectiles[CLIENT_PROJECTILES_MAX];
// Goes up by one for each chunk, spawn, full state, equipment or clothing message. map_switch_to
// copies it into g_world_ready_seen_seq, so a later difference between the two means that
// something has arrived since the switch.
uint64_t g_world_arrival_seq = 0;
char current_map_id[64] = "";
MapMeta map_meta;
// Raised by map_switch_to even when the map's meta failed to load; dispatch_reset lowers it.
int g_map_switched = 0;
int g_world_loading = 0;
int g_world_loading_snap_cam = 0;
char g_world_loading_label[96] = "";
uint64_t g_world_ready_seen_seq = 0;
double g_world_ready_quiet_since = 0;
double g_world_ready_deadline = 0;
int g_tutorial_step = 0;
int move_marker_active = 0;
// The goal tile. MSG_MOVE_TO_ACK clears the marker for a path shorter than two steps just when the
// tile it names equals this one, so a late answer for an older goal leaves a newer marker
// standing.
int move_marker_goal_tx = 0, move_marker_goal_ty = 0;
int move_blocked_timer = 0;
// Set while the local player's death effect runs and null otherwise. start_death_effect tests it
// to avoid a second emitter, and end_death_effect to have nothing to detach twice.
PARTICLE_EMITTER *death_emitter = nullptr;
/* the attack module owns these once it is linked */
__attribute__((weak)) int spell_autocasting = 0;
// -1 means no target, and on the next line no slot; stop_spell_repeat puts both back. Being weak,
// these definitions give way to an ordinary one at link time.
__attribute__((weak)) int spell_autocast_target = -1;
__attribute__((weak)) int spell_autocast_slot = -1;

namespace {

// Called with each raw message before it is decoded, so it also sees one that turns out to be
// unreadable. The tap must not free the message, as dispatch_server_message still uses it and
// frees it.
DispatchReceiveTap g_receive_tap = nullptr;
void *g_receive_tap_ud = nullptr;
// Borrowed, not copied: the table has to live as long as it is set here. Rows, count and windows
// are set or cleared together by dispatch_set_window_table.
const DispatchWindowRow *g_window_rows = nullptr;
int g_window_row_count = 0;
void *g_windows = nullptr;

/* The message read afresh for a window, after the dispatch read its own
 * part of it. */
void to_window_again(const DispatchWindowRow *row, int type, N_STR *raw) {
    // A message's lists are used up as they are read, so the world's handler has left msg part
    // empty. Decoding raw once more gives the window the fields from the start, which is why raw
    // must outlive world_part.
    NETW_MSG *again = make_msg_from_str(raw);
    int t = 0;
    // The type is the first int of the message and has to be taken off here, as
    // dispatch_server_message does for the first decoding; otherwise the window would read it as
    // its own first field.
    if (again && get_int_from_msg(again, &t)) row->fn(g_windows, type, again);
    if (again) delete_msg(&again);
}

char g_last_refusal[128] = "";
// Far enough in the past that the first refusal is never taken for a repeat, whatever clock value
// now starts from.
double g_last_refusal_at = -1e300;
TutorialStepFn g_tutorial_fn = nullptr;
QuestTargetSyncFn g_quest_target_fn = nullptr;
void *g_quest_target_rec = nullptr;
void *g_tutorial_hud = nullptr;

// Owns one string taken from a message and frees it at the end of the scope, on early returns too.
// Copying is deleted because two owners would free the same pointer. A null p means the field was
// missing, while "" means it was sent empty; handlers that care about the difference test p
// itself.
struct Str {
    char *p = nullptr;
    explicit Str(char *s) : p(s) {}
    ~Str() { free(p); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    bool empty() const { return !p || !p[0]; }
    // The result may point into this object's string, so it must not be kept after the Str is
    // gone. A missing and an empty string both give the default.
    const char *or_(const char *dflt) const { return empty() ? dflt : p; }
};

/* A double the float fields can hold: finite and within float range (a
 * conversion of anything larger is undefined). */
bool fits_float(double v) { return isfinite(v) && fabs(v) <= (double)FLT_MAX; }
bool finite3(double a, double b, double c) { return fits_float(a) && fits_float(b) && fits_float(c); }

void notice(const char *text) { combat_hud_show_local_notice(text); }

/* A refusal: the text of the server's reason key, else the default. */
void refusal(const char *key, const char *english) { notice(key && key[0] ? loc(key) : english); }

/* A refusal a repeat may bring again and again (a held attack key tries at
 * the weapon's pace, and the server refuses each try for the same reason):
 * the same words arriving within REFUSAL_NOTICE_REPEAT_S of their last
 * arrival float once, until the tries pause that long. */
void refusal_once(const char *text, double now) {
    // The text is compared as well as the time, so a different refusal shows at once even straight
    // after another.
    const bool again = strcmp(text, g_last_refusal) == 0 && now - g_last_refusal_at < REFUSAL_NOTICE_REPEAT_S;
    // Stamped for a suppressed repeat too, so the quiet period counts from the last arrival and
    // not from the last notice shown. A steady stream of the same refusal therefore stays at one
    // notice until it pauses.
    g_last_refusal_at = now;
    if (again) return;
    snprintf(g_last_refusal, sizeof g_last_refusal, "%s", text);
    notice(text);
}

/* A localised format with one "%s": the locale files may have come from the
 * server, so one with any other conversion is not used as a format. */
const char *one_s_format(const char *key, const char *english) {
    // The callers pass exactly one string argument, so the format has to take exactly one. "100%%
    // %s" passes: the doubled sign is skipped and one conversion is counted. "%d", "%5s", a lone
    // "%" at the end, "%s %s" and a text with no "%s" each give the English default.
    const char *f = loc_str(key, english);
    int s_count = 0;
    for (const char *c = f; *c; c++) {
        if (*c != '%') continue;
        if (c[1] == '%') {
            c++;
            continue;
        }
        // At the end of the text c[1] is the terminating zero, which is not 's', so a trailing "%"
        // is refused here before c could step past the end.
        if (c[1] != 's') return english;
        s_count++;
        c++;
    }
    return s_count == 1 ? f : english;
}

/* A level the server reports for the local player; a rise over the one
 * known before is said over the player (the first report after login only
 * tells where it stands). */
void local_level(int level) {
    // Kept before the new level is handed over on the next line. From 4 to 5 the player is told
    // "level 5"; from 0 to 5, or 5 to 5, nothing is said.
    const int before = g_local_player_level;
    pvp_client_set_local_level(level);
    if (before <= 0 || level <= before) return;
    char n[16], text[160];
    snprintf(n, sizeof n, "%d", level);
    snprintf(text, sizeof text, one_s_format("ui.notice.level_up", "Level up! You are now level %s"), n);
    notice(text);
}

/* The shown position of a known, active entity: 1, else 0. */
int entity_pos(int eid, float pos[3]) {
    // An unknown or inactive entity leaves pos untouched, so callers must test the result before
    // using it. The position is copied out, so no pointer into the entity manager is held.
    const RemoteEntity *e = entity_manager_get(eid);
    if (!e || !e->active) return 0;
    pos[0] = e->wx;
    pos[1] = e->wy;
    pos[2] = e->wz;
    return 1;
}

/* ---- ground items (100) ---- */
void ground_items(NETW_MSG *m) {
    int count = msg_read_int(m);
    // An empty list is a real message: nothing lies on the ground any more, so what is drawn is
    // cleared. A missing count reads as 0 and does the same.
    if (count < 1) {
        ground_item_render_clear();
        return;
    }
    // The arrays below hold GROUND_ITEMS_MAX entries, so a larger count is cut before the loop and
    // the entries beyond it are left unread.
    if (count > GROUND_ITEMS_MAX) count = GROUND_ITEMS_MAX;
    int ids[GROUND_ITEMS_MAX], types[GROUND_ITEMS_MAX], qty[GROUND_ITEMS_MAX];
    char item_ids[GROUND_ITEMS_MAX][64];
    float x[GROUND_ITEMS_MAX], y[GROUND_ITEMS_MAX], z[GROUND_ITEMS_MAX];
    int n = 0, bad = 0;
    for (int k = 0; k < count; k++) {
        int id = 0, type = 0, q = 0, unused = 0;
        double wx = 0, wy = 0, wz = 0;
        /* the payload, not the announced count, bounds the loop */
        if (!msg_take_int(m, &id)) break;
        // From here on a missing field keeps the default set above, so a last entry cut short is
        // still used, with zeros or an empty item id.
        msg_take_int(m, &type);
        Str item(msg_take_str(m));
        msg_take_int(m, &q);
        msg_take_double(m, &wx);
        msg_take_double(m, &wy);
        msg_take_double(m, &wz);
        msg_take_int(m, &unused);
        // Tested only after the whole entry has been read, so dropping it leaves the next entry's
        // fields at the front of the lists. n does not move, which keeps the arrays packed without
        // gaps.
        if (!finite3(wx, wy, wz)) {
            bad++;
            continue;
        }
        ids[n] = id;
        types[n] = type;
        snprintf(item_ids[n], sizeof item_ids[n], "%s", item.or_(""));
        qty[n] = q;
        x[n] = (float)wx;
        y[n] = (float)wy;
        z[n] = (float)wz;
        n++;
    }
    if (bad) n_log(LOG_ERR, "MSG_GROUND_ITEMS: %d entr%s with a position that is not finite dropped", bad,
                   bad == 1 ? "y" : "ies");
    ground_item_render_update(n, ids, types, item_ids, qty, x, y, z);
}

/* ---- combat feedback (113, 116, 118) ---- */
void attack_result(NETW_MSG *m) {
    // Declarators run from left to right, so the order of the names is the wire order; swapping
    // two of them swaps their values. hp and dead are only logged here, and the entity's own
    // values come with combat_state.
    int attacker = msg_read_int(m), target = msg_read_int(m), hit = msg_read_int(m), dmg = msg_read_int(m), hp = msg_read_int(m), dead = msg_read_int(m);
    n_log(LOG_DEBUG, "attack result: %d -> %d, hit=%d dmg=%d hp=%d dead=%d", attacker, target, hit, dmg, hp, dead);
    float p[3];
    if (!entity_pos(target, p)) return;
    if (hit) {
        char t[16];
        snprintf(t, sizeof t, "%d", dmg);
        /* damage the player takes is seen over a window that covers it */
        if (target == entity_manager_get_local_id()) combat_hud_add_hurt_text(p[0], p[1], p[2], t, 255, 60, 60);
        else combat_hud_add_float_text(p[0], p[1], p[2], t, 255, 60, 60);
        particles_spawn_hit_sparks(p[0], p[1], p[2]);
        particles_spawn_blood(p[0], p[1], p[2]);
        sfx_play("sounds/default_hit.ogg", 0.8f, 0);
    } else {
        combat_hud_add_float_text(p[0], p[1], p[2], "MISS", 200, 200, 200);
        sfx_play("sounds/default_swing.ogg", 0.5f, 0);
    }
}

/* The impact of a spell at p: its effect, burst and sound. */
void spell_impact(const char *spell_id, const float p[3]) {
    // Used for spell hits reported directly and for those of spell projectiles. A spell with no
    // definition still gets the effect call, the burst of school 0 and the default sound.
    spell_fx_spawn(spell_id, p[0], p[1], p[2]);
    const SpellDef *def = spell_def_get(spell_id);
    if (!def) {
        particles_spawn_spell_impact(0, p[0], p[1], p[2]);
        sfx_play("sounds/default_spell.ogg", 0.7f, 0);
        return;
    }
    particles_spawn_spell_impact((int)def->school, p[0], p[1], p[2]);
    // The sound is the spell's impact sound, else its cast sound, else the default one.
    const char *snd = def->sfx_impact[0] ? def->sfx_impact : def->sfx_cast;
    if (snd[0]) sfx_play(snd, 0.9f, 0);
    else sfx_play("sounds/default_spell.ogg", 0.7f, 0);
}

void spell_effect(NETW_MSG *m) {
    int caster = msg_read_int(m), target = msg_read_int(m);
    Str spell(msg_take_str(m));
    n_log(LOG_DEBUG, "spell effect: caster=%d target=%d spell=%s", caster, target, spell.or_("?"));
    float p[3];
    // Without a spell id, or with a target that is not shown, there is no place or effect to play,
    // so the message ends at the log line.
    if (!spell.p || !entity_pos(target, p)) return;
    spell_impact(spell.p, p);
}

void cast_start(NETW_MSG *m) {
    int caster = msg_read_int(m);
    Str spell(msg_take_str(m));
    double t = msg_read_double(m);
    n_log(LOG_DEBUG, "cast start: caster=%d spell=%s time=%.2f", caster, spell.or_("?"), t);
    const SpellDef *def = spell.p ? spell_def_get(spell.p) : nullptr;
    if (def && def->sfx_cast[0]) sfx_play(def->sfx_cast, 0.9f, 0);
}

/* ---- projectiles (119, 120, 121) ---- */
ClientProjectile *projectile_slot(int id) {
    // Finds the slot by the server's id among the active ones, since a finished slot keeps its old
    // id until it is used again. Null is a normal answer, which projectile_hit and projectile_miss
    // both allow for.
    for (ClientProjectile &p : client_projectiles)
        if (p.active && p.projectile_id == id) return &p;
    return nullptr;
}

void projectile_spawn(NETW_MSG *m) {
    int id = msg_read_int(m), owner = msg_read_int(m);
    // The items of a braced list are evaluated from left to right, so the six doubles arrive as
    // origin x, y, z and then target x, y, z.
    double o[3] = {msg_read_double(m), msg_read_double(m), msg_read_double(m)}, t[3] = {msg_read_double(m), msg_read_double(m), msg_read_double(m)};
    double speed = msg_read_double(m);
    Str visual(msg_take_str(m));
    int target = msg_read_int(m), type = msg_read_int(m);
    n_log(LOG_DEBUG, "projectile spawn: id=%d owner=%d type=%d visual=%s target=%d (%.1f,%.1f)->(%.1f,%.1f) spd=%.1f",
          id, owner, type, visual.or_(""), target, o[0], o[1], t[0], t[1], speed);
    /* a flight of infinite or negative length, or one that is not a place,
     * would poison every later step of the trail */
    double dx = t[0] - o[0], dy = t[1] - o[1], dz = t[2] - o[2];
    double dist = sqrt(dx * dx + dy * dy + dz * dz);
    // From (0,0,0) to (3,4,0) at speed 10 the distance is 5 and the flight takes 0.5. A shot that
    // ends where it starts gets 0.05, so its flight time is not zero.
    double flight = dist <= 0.01 ? 0.05 : dist / speed;
    // Speed is tested by itself because a distance of 0.01 or less takes the fixed flight time and
    // would hide a speed of zero or below. The flight is tested too: a tiny speed can make it too
    // large for the float max_time.
    if (!finite3(o[0], o[1], o[2]) || !finite3(t[0], t[1], t[2]) || !fits_float(speed) || speed <= 0 ||
        !fits_float(flight)) {
        n_log(LOG_ERR, "projectile spawn %d dropped: position, speed or flight time not usable (speed %g)", id, speed);
        return;
    }
    // Only type 0 looks up its visual as an arrow. An unknown arrow, or another type, uses anchor
    // 0.
    const ArrowDef *arrow = (type == 0 && visual.p) ? arrow_def_get(visual.p) : nullptr;
    int anchor = arrow && (int)arrow->emitter_anchor == 1 ? 1 : 0;
    // Takes the first free slot. With every slot busy nothing is stored; the trail below goes by
    // id and not by slot, and projectile_hit stops it without one.
    for (ClientProjectile &p : client_projectiles) {
        if (p.active) continue;
        // Wipes what the slot's last projectile left, so fields not set below start at zero.
        memset(&p, 0, sizeof p);
        p.active = 1;
        p.projectile_id = id;
        p.owner_id = owner;
        p.target_entity_id = target;
        p.projectile_type = type;
        p.ox = (float)o[0], p.oy = (float)o[1], p.oz = (float)o[2];
        p.tx = (float)t[0], p.ty = (float)t[1], p.tz = (float)t[2];
        p.speed = (float)speed;
        p.max_time = (float)flight;
        snprintf(p.visual_id, sizeof p.visual_id, "%s", visual.or_(""));
        p.emitter_anchor = anchor;
        break;
    }
    if (type == 0) {
        double len = sqrt(dx * dx + dy * dy);
        // The trail's heading is the horizontal direction at unit length: dx 3 and dy 4 give (0.6,
        // 0.8). A shot straight up or down has no such direction and keeps (1, 0), which avoids a
        // division by almost zero.
        float ux = 1, uy = 0;
        if (len > 0.001) {
            ux = (float)(dx / len);
            uy = (float)(dy / len);
        }
        particles_start_arrow_trail(id, visual.or_(""), (float)o[0], (float)o[1], (float)o[2], ux, uy, anchor);
    }
}

void projectile_hit(NETW_MSG *m) {
    int id = msg_read_int(m), target = msg_read_int(m), dmg = msg_read_int(m), hp = msg_read_int(m), dead = msg_read_int(m);
    n_log(LOG_DEBUG, "projectile hit: proj=%d target=%d dmg=%d hp=%d dead=%d", id, target, dmg, hp, dead);
    ClientProjectile *slot = projectile_slot(id);
    float p[3];
    // An unknown target gives no effect or sound, but the slot and the trail below are still
    // ended.
    if (entity_pos(target, p)) {
        // The hit message does not say what flew, so the slot's type decides. A projectile with no
        // slot is shown as an arrow hit.
        if (slot && slot->projectile_type != 0) {
            spell_impact(slot->visual_id, p);
        } else {
            particles_spawn_arrow_hit(p[0], p[1], p[2]);
            sfx_play("sounds/default_arrow_hit.ogg", 0.8f, 0);
        }
    }
    // Released after spell_impact has read visual_id from the slot. The trail is stopped in either
    // case, as it may exist without a slot.
    if (slot) slot->active = 0;
    particles_stop_arrow_trail(id);
}

void projectile_miss(NETW_MSG *m) {
    int id = msg_read_int(m);
    double x = msg_read_double(m), y = msg_read_double(m), z = msg_read_double(m);
    if (!finite3(x, y, z)) {
        n_log(LOG_ERR, "projectile miss %d dropped: landing point not finite", id);
        return;
    }
    n_log(LOG_DEBUG, "projectile miss: proj=%d land=(%.1f,%.1f,%.1f)", id, x, y, z);
    sfx_play("sounds/default_arrow_miss.ogg", 0.5f, 0);
    ClientProjectile *slot = projectile_slot(id);
    if (slot) slot->active = 0;
    particles_stop_arrow_trail(id);
}

/* ---- combat state (114) ---- */
/* The local player's death effect: the burning preset re-coloured to a
 * dark red rising haze, once however many deaths are reported. */
void start_death_effect(int eid) {
    // The emitter already running is kept, so a repeated call cannot lose the pointer needed to
    // detach it.
    if (death_emitter) return;
    PARTICLE_EMITTER *em = particles_attach_burning(eid);
    if (!em) return;
    em->color_start = ALLEGRO_COLOR{0.9f, 0.05f, 0.02f, 0.8f};
    em->color_end = ALLEGRO_COLOR{0.3f, 0.0f, 0.0f, 0.0f};
    // Swaps the preset's height offset for 0.3 in the position already set, so it must run before
    // offset is overwritten. With an old offset of 1.0 and a z of 5.0, z becomes 4.3.
    em->position.z += 0.3 - em->offset.z;
    em->offset = VECTOR3D{0, 0, 0.3};
    em->velocity_min = VECTOR3D{-1.5, -1.5, 1.0};
    em->velocity_max = VECTOR3D{1.5, 1.5, 4.0};
    em->emit_rate = 80;
    em->lifetime_min = 500;
    em->lifetime_max = 1000;
    em->size_start = 4;
    em->size_end = 1;
    em->particle_mode = CIRCLE_PART;
    death_emitter = em;
}

void end_death_effect(void) {
    if (!death_emitter) return;
    particles_detach_emitter(death_emitter);
    // Cleared so that the next death can start a new effect and a second call does nothing.
    death_emitter = nullptr;
}

void combat_state(NETW_MSG *m, int local_eid, double now) {
    int eid = msg_read_int(m), hp = msg_read_int(m), hp_max = msg_read_int(m), mana = msg_read_int(m), mana_max = msg_read_int(m), dead = msg_read_int(m);
    int stamina = msg_read_int(m), stamina_max = msg_read_int(m);
    RemoteEntity *e = entity_manager_get(eid);
    // An entity the client does not know is skipped; no record is made for it here.
    if (!e) return;
    e->hp = hp;
    e->hp_max = hp_max;
    e->mana = mana;
    e->mana_max = mana_max;
    e->stamina = stamina;
    e->stamina_max = stamina_max;
    // Brought to 0 or 1 so that is_dead holds just these two values. The branches below act on a
    // change only: a state repeated for a dead entity does not restart its fall or its sound.
    dead = dead ? 1 : 0;
    if (dead && !e->is_dead) {
        e->cur_frame = 0;
        e->frame_elapsed_ms = 0;
        e->death_start = now;
        e->death_fall_shown = 0;
        entity_manager_freeze_at_death(eid, now);
        sfx_play("sounds/default_death.ogg", 0.8f, 0);
        if (eid == local_eid) {
            // The local player's death also drops what it was doing: the walk marker, the
            // repeating spell and the target. Coming back to life clears marker and target again
            // and ends the haze.
            move_marker_active = 0;
            spell_autocasting = 0;
            target_clear();
            client_local_player_died(1);
            start_death_effect(eid);
        } else if (e->entity_type != 0) {
            particles_spawn_enemy_death(e->wx, e->wy, e->wz);
        }
    } else if (!dead && e->is_dead) {
        e->death_start = 0;
        if (eid == local_eid) {
            move_marker_active = 0;
            target_clear();
            client_local_player_died(0);
            end_death_effect();
        }
    }
    // Stored last, since both branches above compare the new state with the old one.
    e->is_dead = dead;
}

/* ---- equipment and clothing (104, 107) ---- */
/* Returns the entity id the message names. */
int equipment(NETW_MSG *m) {
    int eid = msg_read_int(m);
    Str melee(msg_take_str(m));
    Str ranged(msg_take_str(m));
    int active = msg_read_int(m);
    Str arrow(msg_take_str(m));
    RemoteEntity *e = entity_manager_get(eid);
    // The id is returned even when the entity is unknown, because world_part uses it to decide
    // whether the window row sees the message.
    if (!e) return eid;
    snprintf(e->equipped_melee, sizeof e->equipped_melee, "%s", melee.or_(""));
    snprintf(e->equipped_ranged, sizeof e->equipped_ranged, "%s", ranged.or_(""));
    e->active_weapon_ranged = active != 0;
    n_log(LOG_INFO, "entity %d equipment: melee='%s' ranged='%s' active=%s arrow='%s'", eid, e->equipped_melee,
          e->equipped_ranged, active ? "ranged" : "melee", arrow.or_(""));
    return eid;
}

/* Returns the entity id the message names: the local player's clothing
 * goes on to the character sheet even while its figure is not there. */
int clothing(NETW_MSG *m) {
    int eid = msg_read_int(m);
    RemoteEntity *e = entity_manager_get(eid);
    for (int k = 0; k < ENTITY_CLOTHES_SLOTS; k++) {
        // One string per slot, in slot order, so the place in the message tells the slot. A
        // missing string reads as "" and empties its slot.
        Str c(msg_take_str(m));
        if (e) snprintf(e->equipped_clothes[k], sizeof e->equipped_clothes[k], "%s", c.or_(""));
    }
    if (e) n_log(LOG_DEBUG, "entity %d clothing updated", eid);
    return eid;
}

/* ---- experience and stats (176, 178, 179, 180) ---- */
void xp_gain(NETW_MSG *m) {
    int gained = msg_read_int(m), xp = msg_read_int(m), next = msg_read_int(m), level = msg_read_int(m), points = msg_read_int(m);
    (void)points;
    local_level(level);
    // The -1 stands where stats_sync passes the rebirth count, which this message does not carry.
    combat_hud_set_progress(level, xp, next, -1);
    n_log(LOG_DEBUG, "xp gain: +%d (total=%d/%d lv%d)", gained, xp, next, level);
}

void stat_assign_ack(NETW_MSG *m) {
    int ok = msg_read_int(m);
    Str reason(msg_take_str(m));
    if (!ok) {
        n_log(LOG_WARNING, "stat assign failed: %s", reason.or_("unknown"));
        // Only a failure is told to the player: the server's reason key if it sent one, else the
        // default text. Success is silent here.
        refusal(reason.p, loc_str("ui.notice.no_stat_points", "No stat points"));
    }
}

void stats_sync(NETW_MSG *m) {
    int level = msg_read_int(m), xp = msg_read_int(m), next = msg_read_int(m), points = msg_read_int(m);
    // Twelve ints lie between points and the rebirth count. They are not used, but have to be read
    // off to reach it.
    for (int k = 0; k < 12; k++) msg_read_int(m);
    int rebirth = msg_read_int(m);
    local_level(level);
    combat_hud_set_progress(level, xp, next, rebirth);
    n_log(LOG_INFO, "stats sync: lv%d xp=%d/%d pts=%d R%d", level, xp, next, points, rebirth);
}

void kill_reward(NETW_MSG *m) {
    int xp = msg_read_int(m), gold = msg_read_int(m), level = msg_read_int(m), total = msg_read_int(m), next = msg_read_int(m);
    msg_read_int(m); /* points */
    int items = msg_read_int(m);
    int read = 0;
    // The item ids are only counted for the log line, so at most eight are read, and a missing one
    // ends the loop early. Nothing else is read after them, so ids left over shift no other field.
    for (int k = 0; k < items && k < 8; k++) {
        Str id(msg_take_str(m));
        if (!id.p) break;
        read++;
    }
    /* level, experience and points as for 176 */
    local_level(level);
    combat_hud_set_progress(level, total, next, -1);
    n_log(LOG_DEBUG, "MSG_KILL_REWARD: xp=%d gold=%d lv%d items=%d", xp, gold, level, read);
}

/* ---- skills (227, 228) ---- */
void skill_result(NETW_MSG *m, int local_eid) {
    Str skill(msg_take_str(m));
    int caster = msg_read_int(m), target = msg_read_int(m), ok = msg_read_int(m);
    Str reason(msg_take_str(m));
    msg_read_double(m);
    if (!ok) {
        // A failure concerns only the one who cast, so another entity's is dropped, and so is one
        // without a reason.
        if (caster != local_eid || !reason.p) return;
        static const struct {
            const char *reason, *key, *text;
        } table[] = {
            {"no_stamina", "ui.notice.skill_no_stamina", "Not enough stamina"},
            {"cooldown", "ui.notice.skill_cooldown", "On cooldown"},
            {"not_learned", "ui.notice.skill_not_learned", "Skill not learned"},
            {"class_denied", "ui.notice.skill_class_denied", "Wrong class"},
            {"no_shield", "ui.notice.skill_no_shield", "Requires shield"},
            {"no_target", "ui.notice.skill_no_target", "Need a target"},
        };
        char text[96];
        for (auto &row : table)
            if (strcmp(reason.p, row.reason) == 0) {
                snprintf(text, sizeof text, "%s", loc_str(row.key, row.text));
                notice(text);
                return;
            }
        // A reason the table does not know is shown as the server sent it. Through one_s_format it
        // is an argument and never the format itself.
        snprintf(text, sizeof text, one_s_format("ui.notice.skill_failed_fmt", "Skill failed: %s"), reason.p);
        notice(text);
        return;
    }
    const SkillDef *def = skill.p ? skill_def_get(skill.p) : nullptr;
    float p[3];
    if (!def || !entity_pos(caster, p)) return;
    if (def->sound_activate[0]) sfx_play(def->sound_activate, 0.9f, 0);
    // The second sound plays only when it differs from the first and the skill hit someone other
    // than its caster. entity_pos serves here as a test that the target is shown; the position is
    // not used.
    if (def->sound_impact[0] && strcmp(def->sound_impact, def->sound_activate) != 0 && target != caster &&
        entity_pos(target, p))
        sfx_play(def->sound_impact, 0.9f, 0);
}

/* ---- PvP refusal (251) ---- */
/* The repeating spell ends: the server will not cast it again as things
 * stand (a refused PvP target, no mana, a spell not known or above the
 * player's level). */
void stop_spell_repeat(void) {
    spell_autocasting = 0;
    spell_autocast_target = -1;
    spell_autocast_slot = -1;
}

/* A refusal after which repeating the cast would only be refused again
 * (a cooldown or a target a step too far passes by itself). */
bool ends_spell_repeat(const char *key) {
    // Compared with the key as the server sends it, before translation, so the locale has no
    // effect. world_part asks this for an interact result while a spell is repeating.
    static const char *const kLasting[] = {"server.spell.no_mana", "server.spell.not_learned",
                                           "server.spell.level_too_low"};
    for (const char *k : kLasting)
        if (strcmp(key, k) == 0) return true;
    return false;
}

void combat_denied(NETW_MSG *m, double now) {
    msg_read_int(m);
    int reason = msg_read_int(m);
    char text[96];
    snprintf(text, sizeof text, one_s_format("ui.notice.cant_attack_fmt", "Can't attack: %s"),
             pvp_deny_reason_loc(reason));
    refusal_once(text, now);
    stop_spell_repeat();
}

/* ---- map switch (309) ---- */
void map_switch_to(const char *id) {
    snprintf(current_map_id, sizeof current_map_id, "%s", id);
    // Cleared first, so that a failed load does not leave the old map's meta under the new id. The
    // renderer's chunks and meta are replaced only after a successful load.
    memset(&map_meta, 0, sizeof map_meta);
    char rel[128], dir[512];
    snprintf(rel, sizeof rel, "maps/%s", current_map_id);
    const char *path = asset_resolve_dir(rel, dir, sizeof dir);
    if (path && map_load_meta(path, &map_meta)) {
        map_renderer_clear_chunks();
        map_renderer_set_meta(&map_meta);
    } else {
        n_log(LOG_ERR, "client_switch_map: meta load failed for '%s'", current_map_id);
    }
    n_log(LOG_INFO, "MSG_MAP_SWITCH: switched to '%s'", current_map_id);
    g_map_switched = 1;
    snprintf(g_world_loading_label, sizeof g_world_loading_label, "%s", "Traveling...");
    g_world_loading = 1;
    g_world_loading_snap_cam = 1;
    // Arrivals counted before the switch belong to the old map, so the readiness check starts from
    // the present count, with its quiet time and deadline back at zero.
    g_world_ready_seen_seq = g_world_arrival_seq;
    g_world_ready_quiet_since = 0;
    g_world_ready_deadline = 0;
}

void map_switch(NETW_MSG *m) {
    Str id(msg_take_str(m));
    if (!id.empty()) map_switch_to(id.p);
}

/* ---- landmarks (322) and map views (323) ---- */
void landmarks(NETW_MSG *m) {
    int count = msg_read_int(m);
    // Begun before any entry is read, and for a count of 0 as well, so an empty list is also
    // passed on.
    landmark_catalogue_begin();
    int added = 0, bad = 0;
    for (int k = 0; k < count; k++) {
        Str slug(msg_take_str(m));
        Str name(msg_take_str(m));
        Str map(msg_take_str(m));
        double x = 0, y = 0;
        // The two flags tell a missing coordinate from a real 0. An entry with none of its five
        // fields marks the end of the payload; one that lacks only some is still added, with "" or
        // 0 in their place.
        bool have_x = msg_take_double(m, &x), have_y = msg_take_double(m, &y);
        /* the payload, not the count, ends the list */
        if (!slug.p && !name.p && !map.p && !have_x && !have_y) break;
        if (!isfinite(x) || !isfinite(y)) {
            bad++;
            continue;
        }
        landmark_catalogue_add(slug.or_(""), name.or_(""), map.or_(""), x, y);
        added++;
    }
    if (bad) n_log(LOG_ERR, "landmark catalogue: %d place(s) with a position that is not finite dropped", bad);
    n_log(LOG_INFO, "landmark catalogue: %d place(s)", added);
}

void map_view(NETW_MSG *m) {
    Str map(msg_take_str(m));
    int ocx = msg_read_int(m), ocy = msg_read_int(m), w = msg_read_int(m), h = msg_read_int(m), tpc = msg_read_int(m);
    // Blocks that are missing stay null with length 0. The map is stored only when the first is
    // there; the other two are passed on as they are.
    void *blocks[3] = {nullptr, nullptr, nullptr};
    size_t lens[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++) get_bytes_from_msg(m, &blocks[k], &lens[k]);
    if (blocks[0])
        map_view_cache_store(map.or_(""), ocx, ocy, w, h, tpc, blocks[0], lens[0], blocks[1], lens[1], blocks[2],
                             lens[2]);
    // The blocks belong to this function, whether stored or not, and free accepts the null ones.
    for (void *b : blocks) free(b);
}

void heartbeat(NETW_MSG *m, NETWORK *netw) {
    int id = msg_read_int(m);
    double t = msg_read_double(m);
    NETW_MSG *ack = nullptr;
    N_STR *wire = nullptr;
    // The answer returns the id and the time unchanged. A step that fails leaves wire null, and
    // msg is deleted in either case once it exists.
    if (netw && create_msg(&ack)) {
        if (client_msg_begin(ack, MSG_HEARTBEAT_ACK) && add_int_to_msg(ack, id) && add_nb_to_msg(ack, t))
            wire = make_str_from_msg(ack);
        delete_msg(&ack);
    }
    // After a successful add the queue owns the wire; if the add fails it is still ours and is
    // freed here.
    if (!wire || !netw_add_msg(netw, wire)) {
        if (wire) free_nstr(&wire);
        n_log(LOG_ERR, "cannot answer heartbeat %d", id);
    }
}

void password_ack(NETW_MSG *m) {
    int ok = msg_read_int(m), code = msg_read_int(m);
    client_password_change_result(ok);
    n_log(LOG_NOTICE, "password change %s (code %d)", ok ? "accepted" : "refused", code);
}

/* The world's part of a message that is not only a window's. False when
 * the window row that follows must not see it (another entity's
 * equipment and clothing are not the bag's). */
bool world_part(NETWORK **netw, N_CLOCK_SYNC *cs, int local_eid, int type, NETW_MSG *msg, double now) {
    switch (type) {
    case MSG_ASSET_DATA:
        // An arrival is noted only when the data was accepted and the asset sync is running, so a
        // single file fetched at another time does not count towards it.
        if (asset_fetch_handle_data(msg) && g_asset_sync.phase == ASSET_SYNC_RUNNING) asset_sync_note_arrival();
        break;
    case MSG_CHUNK_DATA:
        g_world_arrival_seq++;
        map_renderer_handle_chunk_data(msg);
        break;
    case MSG_CHUNK_DELETED: map_renderer_handle_chunk_deleted(msg); break;
    case MSG_ENTITY_MOVE: entity_manager_handle_move(msg, now); break;
    case MSG_ENTITY_SPAWN:
        g_world_arrival_seq++;
        entity_manager_handle_spawn(msg, now);
        break;
    case MSG_ENTITY_DESPAWN: entity_manager_handle_despawn(msg); break;
    case MSG_FULL_STATE:
        g_world_arrival_seq++;
        entity_manager_handle_full_state(msg, now);
        break;
    case MSG_ENTITY_EQUIPMENT:
        g_world_arrival_seq++;
        // False for another entity's equipment keeps the message from the window row. The test for
        // a negative id rules out a match before the local player has one.
        return equipment(msg) == local_eid && local_eid >= 0;
    case MSG_ENTITY_CLOTHING:
        g_world_arrival_seq++;
        return clothing(msg) == local_eid && local_eid >= 0;
    case MSG_STATUS_APPLY: entity_manager_handle_status_apply(msg); break;
    case MSG_STATUS_EXPIRE: entity_manager_handle_status_expire(msg); break;
    case MSG_ENTITY_EMITTER_ATTACH: entity_manager_handle_emitter_attach(msg); break;
    case MSG_ENTITY_EMITTER_DETACH: entity_manager_handle_emitter_detach(msg); break;
    case MSG_ENTITY_MOVE_BATCH: entity_manager_handle_move_batch(msg, now); break;
    case MSG_NPC_PATH: entity_manager_handle_npc_path(msg, now); break;
    case MSG_NPC_PATH_CANCEL:
        /* the server ended the player's walk where it stands (a pick-up or
         * a talk reached from there, a goal clicked on the tile it stood
         * on): the marker of its goal goes with it */
        if (entity_manager_handle_npc_path_cancel(msg) == local_eid && local_eid >= 0) move_marker_active = 0;
        break;
    case MSG_ADMIN_FLAGS: {
        int eid = msg_read_int(msg), flags = msg_read_int(msg);
        RemoteEntity *e = entity_manager_get(eid);
        if (e) e->admin_invis_to_players = flags;
        break;
    }
    case MSG_CLOCK_SYNC_RESP: {
        double sent = msg_read_double(msg), server = msg_read_double(msg);
        if (cs) n_clock_sync_process_response(cs, sent, server, now);
        break;
    }
    case MSG_GROUND_ITEMS: ground_items(msg); break;
    case MSG_ATTACK_RESULT: attack_result(msg); break;
    case MSG_ENTITY_COMBAT_STATE: combat_state(msg, local_eid, now); break;
    case MSG_SPELL_EFFECT: spell_effect(msg); break;
    case MSG_CAST_START: cast_start(msg); break;
    case MSG_PROJECTILE_SPAWN: projectile_spawn(msg); break;
    case MSG_PROJECTILE_HIT: projectile_hit(msg); break;
    case MSG_PROJECTILE_MISS: projectile_miss(msg); break;
    case MSG_MOVE_TO_ACK: {
        int x = msg_read_int(msg), y = msg_read_int(msg), len = msg_read_int(msg);
        n_log(LOG_DEBUG, "MSG_MOVE_TO_ACK: (%d,%d) path_len=%d", x, y, len);
        /* already on the goal tile: no walk starts, so none would end and
         * take the marker away */
        if (len < 2 && move_marker_active && x == move_marker_goal_tx && y == move_marker_goal_ty)
            move_marker_active = 0;
        break;
    }
    case MSG_MOVE_TO_NACK: {
        int x = msg_read_int(msg), y = msg_read_int(msg);
        Str reason(msg_take_str(msg));
        n_log(LOG_INFO, "MSG_MOVE_TO_NACK: (%d,%d) reason=%s", x, y, reason.or_(""));
        // Cleared whatever tile the refusal names, unlike the acknowledgement above, which
        // compares the goal first.
        move_marker_active = 0;
        refusal(reason.p, loc_str("ui.notice.cannot_reach", "Can't reach there"));
        break;
    }
    case MSG_MOVE_BLOCKED:
        n_log(LOG_INFO, "MSG_MOVE_BLOCKED: path blocked");
        move_marker_active = 0;
        move_blocked_timer = MOVE_BLOCKED_TICKS;
        break;
    case MSG_DEBUG_PATH: break;
    case MSG_XP_GAIN: xp_gain(msg); break;
    case MSG_STAT_ASSIGN_ACK: stat_assign_ack(msg); break;
    case MSG_PLAYER_STATS_SYNC: stats_sync(msg); break;
    case MSG_KILL_REWARD: kill_reward(msg); break;
    case MSG_REBIRTH_ACK: {
        int ok = msg_read_int(msg);
        Str reason(msg_take_str(msg));
        int count = msg_read_int(msg);
        if (ok) {
            n_log(LOG_INFO, "Rebirth successful! Now R%d", count);
        } else {
            n_log(LOG_WARNING, "Rebirth failed: %s", reason.or_("unknown"));
            refusal(reason.p, loc_str("ui.notice.cannot_rebirth", "Cannot rebirth yet"));
        }
        break;
    }
    case MSG_HEARTBEAT: heartbeat(msg, *netw); break;
    case MSG_TIME_SYNC: {
        double t = 0;
        // A missing time must not be read as 0, which would set the game clock to a wrong hour, so
        // msg_take_double is used and its result tested.
        if (!msg_take_double(msg, &t) || !fits_float(t)) {
            n_log(LOG_ERR, "Time sync dropped: game time missing or not finite");
            break;
        }
        lighting_set_game_time((float)t);
        n_log(LOG_DEBUG, "Time sync: game time %.2f", t);
        break;
    }
    case MSG_IOBJ_STATE: {
        // The kind picks the handler: 0 is a door and 4 a chest. Other kinds are ignored here.
        int cx = msg_read_int(msg), cy = msg_read_int(msg), tx = msg_read_int(msg), ty = msg_read_int(msg), kind = msg_read_int(msg), value = msg_read_int(msg);
        if (kind == 0) map_renderer_handle_door_state(cx, cy, tx, ty, value);
        else if (kind == 4) map_renderer_handle_chest_state(cx, cy, tx, ty, value);
        break;
    }
    case MSG_INTERACT_RESULT: {
        msg_read_int(msg);
        Str text(msg_take_str(msg));
        if (text.p) {
            n_log(LOG_INFO, "Interact result: %s", text.p);
            /* an object's answer is kept in the chat by its window row */
            if (strncmp(text.p, "server.object.", 14) == 0) combat_hud_show_local_notice_told(loc(text.p));
            else if (text.p[0]) refusal_once(loc(text.p), now);
            // Tested on the server's key and not on the translated text. Refusals that pass by
            // themselves, such as a cooldown, leave the repeat running.
            if (spell_autocasting && ends_spell_repeat(text.p)) {
                n_log(LOG_INFO, "spell repeat ended: %s", text.p);
                stop_spell_repeat();
            }
        }
        break;
    }
    case MSG_SKILL_RESULT: skill_result(msg, local_eid); break;
    case MSG_COMBAT_DENIED: combat_denied(msg, now); break;
    case MSG_MAP_EDIT_ACK: map_renderer_apply_edit_ack(msg); break;
    case MSG_SERVER_CONFIG: {
        // The view reads its own fields first, and the server time is then the next double in the
        // message. Reading it earlier would shift the view's doubles.
        server_view_handle_msg(&g_server_view, msg);
        double server_time = 0;
        // The seed is the offset between the clocks: a server time of 1000 at a local 40 gives
        // 960. A missing, zero or negative time seeds nothing.
        if (msg_take_double(msg, &server_time) && isfinite(server_time) && server_time > 0 && cs)
            n_clock_sync_seed(cs, server_time - now, 0.25);
        break;
    }
    case MSG_INPUT_ACK: n_log(LOG_DEBUG, "client: MSG_INPUT_ACK seq=%d", msg_read_int(msg)); break;
    case MSG_MAP_SWITCH: map_switch(msg); break;
    case MSG_TUTORIAL_STEP:
        g_tutorial_step = msg_read_int(msg);
        if (g_tutorial_fn) g_tutorial_fn(g_tutorial_hud, g_tutorial_step);
        n_log(LOG_INFO, "tutorial: step = %d", g_tutorial_step);
        break;
    case MSG_QUEST_TARGET_SYNC:
        if (g_quest_target_fn) g_quest_target_fn(g_quest_target_rec, msg);
        break;
    case MSG_LANDMARK_LIST: landmarks(msg); break;
    case MSG_MAP_VIEW: map_view(msg); break;
    case MSG_CHANGE_PASSWORD_ACK: password_ack(msg); break;
    default: break;
    }
    // Types without a case end here too, so a window row can still receive a message that the
    // world has no use for.
    return true;
}

/* One message: the reconnect's, else a window's alone (its row consumes
 * it), else the world's part and then, when the table names the type,
 * the window's. */
void handle(NETWORK **netw, N_CLOCK_SYNC *cs, int local_eid, int type, NETW_MSG *msg, N_STR *raw, double now) {
    if (client_reconnect_handle_message(netw, type, msg, raw, now)) {
        int eid = -1;
        char map[64];
        // Entities are rebuilt only after a login answer that left the connection up and that the
        // reconnect code can report on; its other messages need nothing more here.
        if (type == MSG_LOGIN_ACK && !server_disconnected && client_reconnect_last_ack(&eid, map, sizeof map))
            dispatch_relogged(eid, map);
        return;
    }
    const DispatchWindowRow *row = dispatch_window_row(g_window_rows, g_window_row_count, type);
    // A consuming row gets the first decoding, with the type already taken off, and world_part
    // does not see the message.
    if (row && row->kind == WINDOW_CONSUMES) {
        row->fn(g_windows, type, msg);
        return;
    }
    // world_part runs first, so a window finds the world already updated when it reads the
    // message.
    if (world_part(netw, cs, local_eid, type, msg, now) && row) to_window_again(row, type, raw);
}

} // namespace

void quest_target_sync_bind(QuestTargetSyncFn fn, void *rec) {
    g_quest_target_fn = fn;
    // The record is dropped along with the function, so no pointer to it stays behind once the
    // caller unbinds. tutorial_step_bind does the same with its hud.
    g_quest_target_rec = fn ? rec : nullptr;
}

void tutorial_step_bind(TutorialStepFn fn, void *hud) {
    g_tutorial_fn = fn;
    g_tutorial_hud = fn ? hud : nullptr;
}

void dispatch_relogged(int eid, const char *map_id) {
    // Position and direction are read before entity_manager_shutdown, after which old must not be
    // used. They place the player under its new id where it last stood, or at 0, 0 if it had no
    // entity.
    const RemoteEntity *old = entity_manager_get(entity_manager_get_local_id());
    float x = old ? old->wx : 0.0f, y = old ? old->wy : 0.0f;
    int dir = old ? old->direction : 0;
    /* the old session's entities are gone with it; the server sends the
     * ones around the player again. Their ids go too: a target kept by id
     * could name the player's own new id and show its own mana */
    target_clear();
    entity_manager_shutdown();
    entity_manager_init();
    entity_manager_register_local(eid, dir, x, y);
    memset(client_projectiles, 0, sizeof client_projectiles);
    // Staying on the same map skips the switch, so the chunks are kept and no loading state
    // starts.
    if (map_id && map_id[0] && strcmp(map_id, current_map_id) != 0) map_switch_to(map_id);
}

void dispatch_set_window_table(const DispatchWindowRow *rows, int count, void *windows) {
    // A null table or a count below 1 unsets all three values, so a later lookup finds no row.
    g_window_rows = rows && count > 0 ? rows : nullptr;
    g_window_row_count = g_window_rows ? count : 0;
    g_windows = g_window_rows ? windows : nullptr;
}

// The first row with the type wins, so a second row for the same type would not be reached. A null
// table gives null.
const DispatchWindowRow *dispatch_window_row(const DispatchWindowRow *rows, int count, int type) {
    for (int k = 0; rows && k < count; k++)
        if (rows[k].type == type) return &rows[k];
    return nullptr;
}

void dispatch_reset(void) {
    memset(client_projectiles, 0, sizeof client_projectiles);
    g_last_refusal[0] = 0;
    g_last_refusal_at = -1e300;
    g_world_arrival_seq = 0;
    current_map_id[0] = 0;
    memset(&map_meta, 0, sizeof map_meta);
    g_map_switched = g_world_loading = g_world_loading_snap_cam = 0;
    g_world_loading_label[0] = 0;
    g_world_ready_seen_seq = 0;
    g_world_ready_quiet_since = g_world_ready_deadline = 0;
    g_tutorial_step = 0;
    move_marker_active = move_blocked_timer = 0;
    // Detaches the emitter through the pointer and clears it, so the next session can show a death
    // again.
    end_death_effect();
}

void dispatch_set_receive_tap(DispatchReceiveTap fn, void *ud) {
    g_receive_tap = fn;
    g_receive_tap_ud = fn ? ud : nullptr;
}

void dispatch_server_message(NETWORK **netw, N_CLOCK_SYNC *cs, int local_eid, N_STR *raw, double now) {
    // Takes ownership of raw and frees it on the way out. A message that cannot be decoded, or has
    // no type, is dropped without a word, though the tap has seen it.
    if (!raw) return;
    if (g_receive_tap) g_receive_tap(raw, g_receive_tap_ud);
    NETW_MSG *msg = make_msg_from_str(raw);
    int type = 0;
    if (msg && get_int_from_msg(msg, &type)) handle(netw, cs, local_eid, type, msg, raw, now);
    if (msg) delete_msg(&msg);
    // Freed last, because the reconnect code and to_window_again both work from raw while the
    // message is handled.
    free_nstr(&raw);
}

void process_server_messages(NETWORK **netw, N_CLOCK_SYNC *cs, int local_eid, double now) {
    if (!netw || !*netw) return;
    for (;;) {
        // Messages put aside by the asset fetch go before new ones from the network, on each turn
        // of the loop.
        N_STR *raw = asset_fetch_take_deferred();
        // *netw is tested again because handling a message is given the pointer's address and may
        // have changed it. With no connection the loop still works off the deferred messages and
        // then ends.
        if (!raw && *netw) raw = netw_get_msg(*netw);
        if (!raw) return;
        dispatch_server_message(netw, cs, local_eid, raw, now);
    }
}

int client_send_change_password(NETWORK *netw, const char *current, const char *new_password) {
    NETW_MSG *m = nullptr;
    // create_msg stands last, so the argument checks return before anything is allocated.
    if (!netw || !current || !new_password || !create_msg(&m)) return FALSE;
    N_STR *wire = nullptr;
    if (client_msg_begin(m, MSG_CHANGE_PASSWORD) && add_strdup_to_msg(m, current) && add_strdup_to_msg(m, new_password))
        wire = make_str_from_msg(m);
    delete_msg(&m);
    if (!wire) return FALSE;
    if (!netw_add_msg(netw, wire)) {
        // The wire holds both passwords, and a failed add leaves it with us, so its bytes are
        // wiped before the memory is given back.
        OPENSSL_cleanse(wire->data, wire->length);
        free_nstr(&wire);
        return FALSE;
    }
    // Reached only once the request is queued, so a failed send does not record a new password.
    // The server's answer comes later through password_ack.
    client_password_change_sent(new_password);
    return TRUE;
}
