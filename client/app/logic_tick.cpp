/* One logic tick of the in-world loop, in its fixed order: clock sync,
 * server messages, disconnect and reconnect, the local player's health,
 * mana and gold to the inventory window, targeting, attack repeats,
 * autocast, movement cancelling attacks, the capture mode's reset, local
 * input, the slow step (login diagnostics), music and lighting. Every step
 * uses the tick's one clock value; the social windows' time-outs run
 * first, and the keys move the player only while no text field, chat line
 * or NPC dialog holds them. */
#include <math.h>

#include "autocast.h"
#include "client_world.h"
#include "net/clock_sync_request.h"
#include "core/client_config.h"
#include "core/client_net.h"
#include "core/reconnect.h"
#include "audio/music.h"
#include "entity/client_particles.h"
#include "lighting.h"
#include "map_chunk.h"
#include "capture/profile.h"
#include "render/map_renderer.h"
#include "net/server_dispatch.h"
#include "entity/spell_fx.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_msg.h"
#include "core/client_msg.h"
#include "msg_types.h"

namespace {

constexpr int kChunkTiles = 32;
constexpr size_t kRemoteDiagLine = 160;

double logic_fps(void) { return g_client_config.logic_fps > 0 ? g_client_config.logic_fps : 120.0; }

void detect_disconnect(ClientWorld *w, double now) {
    const int was = server_disconnected;
    /* what the server said last before it went (a stop ends an open trade
     * with its reason) came in ahead of the loss, and may have come after
     * this tick's messages were read: it is read before the connection is
     * dropped with what it holds */
    if (!was && w->app->netw && client_net_lost(w->app->netw))
        process_server_messages(&w->app->netw, w->clock_sync, w->input.entity_id, now);
    client_reconnect_step(&w->app->netw, now);
    if (!was && server_disconnected) {
        /* no world-ready gate while the world cannot arrive */
        g_world_loading = 0;
        social_windows_connection_lost(&w->social);
    }
}

void capture_click(ClientWorld *w, double now) {
    const RemoteEntity *me = entity_manager_get(w->input.entity_id);
    int tx = 0, ty = 0;
    if (!profile_synth_click_due(now - w->entry_time, w->app->netw != nullptr, me && me->active, me ? me->wx : 0.0f,
                                 me ? me->wy : 0.0f, &tx, &ty))
        return;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return;
    client_msg_finish_send(w->app->netw, &m,
                           client_msg_begin(m, MSG_MOVE_TO) && add_int_to_msg(m, tx) && add_int_to_msg(m, ty));
    /* as a person's click does: the marker goes off when the walk ends */
    world_input_show_marker(&w->wi, (float)tx + 0.5f, (float)ty + 0.5f, 0);
}

/* The keys held move the player unless a window has them: a text field
 * being typed into (the one rule every field follows), the chat line or an
 * NPC's answers. Then nothing is held as far as walking goes, so a walk the
 * keys began before stops at once rather than going on unrenewed, and the
 * capture mode's walk waits too. */
void local_input(ClientWorld *w, const ALLEGRO_KEYBOARD_STATE *ks, double now) {
    NETWORK *netw = w->app->netw;
    if (world_input_typing(&w->wi) || chat_ui_is_active(&w->chat)) {
        const ClientInputKeys none{};
        client_input_step_keys(&w->input, &none, netw, w->clock_sync, now);
    } else if (g_profile.enabled && g_profile.synth_move_dir >= 0) {
        client_input_force(&w->input, profile_synth_direction(now - w->entry_time), netw, w->clock_sync, now);
    } else if (g_profile.enabled && g_profile.synth_click_dx != 0) {
        capture_click(w, now);
    } else if (ks) {
        client_input_update(&w->input, ks, netw, w->clock_sync, now);
    }
    if (w->input.moving) move_marker_active = 0;
    /* a walk to talk speaks in reach: the loop's own view of the link */
    w->wi.netw = netw;
    w->wi.disconnected = server_disconnected;
    w->wi.now = now;
    world_input_talk_step(&w->wi, w->input.moving);
}

void login_diag(ClientWorld *w, double now) {
    const int period = g_client_config.login_diag_sec;
    if (period <= 0 || now - w->entry_time >= (double)period || now < w->next_diag_time) return;
    w->next_diag_time = now + WORLD_DIAG_PERIOD_S;
    const RemoteEntity *me = entity_manager_get(w->input.entity_id);
    const double clk = w->clock_sync ? (n_clock_sync_server_time(w->clock_sync, now) - now) * 1000.0 : 0.0;
    n_log(LOG_INFO, "login-diag(client) t=+%.0fs tx=%u rx_echo=%d moving=%d dir=%d pos=(%.2f,%.2f) clk=%.0fms clks=%d",
          now - w->entry_time, (unsigned)(w->input.input_seq - w->diag_seq_mark), entity_manager_local_snap_count(),
          w->input.moving, w->input.direction, me ? (double)me->wx : -1.0, me ? (double)me->wy : -1.0, clk,
          w->clock_sync ? w->clock_sync->sample_count : 0);
    w->diag_seq_mark = w->input.input_seq;
    char line[kRemoteDiagLine];
    if (entity_manager_remote_player_diag(line, sizeof(line), now)) n_log(LOG_INFO, "login-diag(remote) %s", line);
}

void slow_step(ClientWorld *w, double dt_ms, double now) {
    w->slow_accum_ms += dt_ms;
    if (w->slow_accum_ms < WORLD_SLOW_STEP_MS) return;
    w->slow_accum_ms -= WORLD_SLOW_STEP_MS;
    login_diag(w, now);
    if (w->input.moving) {
        if (RemoteEntity *me = entity_manager_get(w->input.entity_id)) me->direction = w->input.direction;
    }
}

void dark_place(const RemoteEntity *me) {
    if (!me || !me->active) return;
    const int cx = (int)floorf(me->wx / (float)kChunkTiles), cy = (int)floorf(me->wy / (float)kChunkTiles);
    const Chunk *chunk = map_renderer_get_chunk(cx, cy);
    if (!chunk) return;
    lighting_set_dark_place(
        tile_is_dark(chunk, (int)floorf(me->wx) - kChunkTiles * cx, (int)floorf(me->wy) - kChunkTiles * cy));
}

/* A lit spell slot tells the player a spell repeats: when the repeat has
 * ended (its foe dead or gone, a walk, a refusal that would come again) the
 * slot it lit goes dark too. A slot left lit would cast nothing, yet the
 * next Escape would only put it down, one press before the game menu with
 * nothing on the screen to close. A slot the player lit without a repeat is
 * theirs and stays. */
void repeat_light(ClientWorld *w) {
    if (spell_autocasting) {
        w->repeat_was_on = 1;
        w->repeat_slot = spell_autocast_slot;
        return;
    }
    if (w->repeat_was_on && w->hotbar.selected_slot == w->repeat_slot) w->hotbar.selected_slot = -1;
    w->repeat_was_on = 0;
}

} // namespace

void client_logic_tick(ClientWorld *w, double now) {
    const double fps = logic_fps(), tick_sec = 1.0 / fps, dt_ms = 1000.0 / fps;
    ClientApp *app = w->app;
    ALLEGRO_KEYBOARD_STATE ks_store;
    const ALLEGRO_KEYBOARD_STATE *ks = nullptr;
    if (al_is_keyboard_installed()) {
        al_get_keyboard_state(&ks_store);
        ks = &ks_store;
    }
    const int force = ks ? is_force_attack_held(ks) : 0;

    social_windows_tick(&w->social, now);
    /* the request leaves before this tick's answers are read */
    client_send_clock_sync(app->netw, w->clock_sync, now);
    process_server_messages(&app->netw, w->clock_sync, w->input.entity_id, now);
    detect_disconnect(w, now);

    RemoteEntity *me = entity_manager_get(w->input.entity_id);
    if (me) inventory_ui_update_combat(&w->inventory, me->hp, me->hp_max, me->mana, me->mana_max);
    inventory_ui_update_gold(&w->inventory, inventory_get_money(&w->inventory.inventory));
    if (me && me->active) {
        target_validate(me->wx, me->wy);
        shop_windows_keep_in_reach(&w->shops, me->wx, me->wy);
    }
    if (w->has_combat_hud) combat_hud_set_target_party_member(&w->combat_hud, party_ui_is_member(&w->party, target_get()));
    const int online = app->netw && w->input.entity_id >= 0;
    combat_melee_repeat(&w->combat, app->netw, online, w->input.entity_id, &w->inventory, force, tick_sec);
    combat_ranged_repeat(&w->combat, app->netw, online, w->input.entity_id, &w->inventory, force, tick_sec);
    const AutocastTick at = {app->netw, w->clock_sync, &w->input, &w->hotbar, force, now, tick_sec};
    autocast_tick(&at);
    repeat_light(w);
    combat_movement_cancels(&w->combat, w->input.moving);

    if (g_profile.enabled && profile_motion_reset_due(now - w->entry_time)) entity_manager_motion_reset();
    local_input(w, ks, now);
    slow_step(w, dt_ms, now);
    music_tick(dt_ms);
    const RemoteEntity *focus = entity_manager_get(w->input.entity_id);
    particles_tick((float)dt_ms, focus ? focus->wx : 0.0f, focus ? focus->wy : 0.0f);
    spell_fx_update((float)dt_ms);
    /* the world holds still while the server is away: the day wheel keeps
     * the hour the link was lost at until the server tells the time again */
    if (!server_disconnected) lighting_tick((float)tick_sec);
    dark_place(entity_manager_get(w->input.entity_id));
}
