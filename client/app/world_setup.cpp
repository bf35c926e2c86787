/* The world set-up after the login, in its fixed order: clock, entities,
 * input, the player's sprites, the definition families, lighting, the
 * map renderer and the map's metadata, the camera at the spawn, the first
 * chunks, the windows and the saved layout, the sprite pre-load and the
 * map's music. A missing walk strip set is the only fatal step. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "arrow_def.h"
#include "asset_root.h"
#include "autocast.h"
#include "entity/client_particles.h"
#include "client_world.h"
#include "clothes_def.h"
#include "core/asset_resolve.h"
#include "core/client_config.h"
#include "core/reconnect.h"
#include "entity/ground_items.h"
#include "entity/spell_fx.h"
#include "audio/music.h"
#include "audio/sfx.h"
#include "lighting.h"
#include "loc.h"
#include "combat/local_death.h"
#include "combat/pvp_client.h"
#include "map_load.h"
#include "npc_def.h"
#include "potion_def.h"
#include "capture/profile.h"
#include "quest_def.h"
#include "recipe_def.h"
#include "render/iso_pick.h"
#include "render/map_draw.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "scroll_def.h"
#include "net/server_dispatch.h"
#include "skill_def.h"
#include "spell_def.h"
#include "entity/sprite_filter.h"
#include "entity/sprite_prewarm.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "ui/client_gui.h"
#include "ui/client_theme.h"
#include "ui/disconnect_window.h"
#include "ui/loading_screen.h"
#include "ui/pvp_indicator.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"
#include "world/world_ready.h"

// The single world record. client_world_run zeroes it before each setup, and on_relogged reaches
// it directly because it ignores its user pointer. Being static, its members keep their addresses,
// which the window bundles and the frame wiring below rely on.
ClientWorld g_world;
// -1 stands for no local player; set-up and a relog fill it in, and leaving the world puts it
// back.
int local_player_eid = -1;
char cached_asset_base[16] = "assets";

namespace {

constexpr float kZoomMin = 0.25f, kZoomMax = 4.0f;
// Tiles along one side of a chunk; place_camera uses it to turn a chunk and tile pair into a
// map-wide tile position.
constexpr int kChunkTiles = 32;
constexpr const char *kShortcutsPath = "config/shortcuts.cfg";

// One strip set to load: the slot in the world's anim array, which of the two sprite directories
// it comes from, and the file prefix.
struct AnimLoad {
    int slot;
    int from_clothes;
    const char *prefix;
    const char *missing; /* NOTICE for an optional set; NULL: fatal */
};

// The two rows without a message are the walk sets, the ones the world cannot start without.
// load_player_sprites goes through the rows in order, so a missing player walk set ends the load
// before anything else is tried.
const AnimLoad kAnimLoads[] = {
    {WORLD_ANIM_PLAYER_WALK, 0, "man_walk", nullptr},
    {WORLD_ANIM_PLAYER_STOP, 0, "man_stop", "No player stop directions loaded — will use walk frame 0 for STOP state"},
    {WORLD_ANIM_PLAYER_ATTACK, 0, "man_attack", "No player attack directions loaded — will use walk for attack"},
    {WORLD_ANIM_PLAYER_DEATH, 0, "man_death", "No player death directions loaded — will use stop frame 0 for death"},
    {WORLD_ANIM_CLOTHES_WALK, 1, "base-cloth_walk", nullptr},
    {WORLD_ANIM_CLOTHES_STOP, 1, "base-cloth_stop", "No clothes stop directions loaded"},
    {WORLD_ANIM_CLOTHES_ATTACK, 1, "base-cloth_attack", "No clothes attack directions loaded"},
};

// Installed as the reconnect callback in make_windows. The new login may carry another entity id,
// so every holder updated here has to change together: the dispatcher, the input, the social
// windows, the global and the app. An id left stale in one of them would still point at the
// previous entity.
void on_relogged(void *, int eid, const char *map_id) {
    dispatch_relogged(eid, map_id);
    client_input_set_entity_id(&g_world.input, eid);
    social_windows_set_local_id(&g_world.social, eid);
    social_windows_relogged(&g_world.social);
    local_player_eid = eid;
    g_world.app->entity_id = eid;
}

/* 1 when every walk set loaded; otherwise the fatal line is logged. */
int load_player_sprites(ClientWorld *w) {
    char player_dir[512], clothes_dir[512];
    asset_resolve_dir_or_raw("players/man", player_dir, sizeof(player_dir));
    asset_resolve_dir_or_raw("clothes/man/base-cloth", clothes_dir, sizeof(clothes_dir));
    for (const AnimLoad &l : kAnimLoads) {
        const char *dir = l.from_clothes ? clothes_dir : player_dir;
        // Any positive result is enough, so a set need not be complete to be accepted.
        if (sprite_load_animset(&w->anim[l.slot], dir, l.prefix) > 0) continue;
        if (l.missing) {
            n_log(LOG_NOTICE, "%s", l.missing);
            continue;
        }
        // Both formats take exactly one string, the directory, so either can be chosen with the
        // same argument.
        n_log(LOG_ERR, l.from_clothes ? "Failed to load any clothes walk directions from %s"
                                      : "Failed to load any player walk directions from %s",
              dir);
        // Makes client_world_setup return 1, which client_world_run takes as the exit status after
        // tearing the program down.
        return 0;
    }
    return 1;
}

// An empty table is logged but does not stop the set-up. The NPC definitions are loaded without a
// directory argument, so they bypass client_load_defs and have their own check for zero.
void load_definitions(void) {
    client_load_defs("weapon", "weapons", weapon_defs_load);
    client_load_defs("clothes", "clothes", clothes_defs_load);
    client_load_defs("arrow", "ammo/arrows", arrow_defs_load);
    client_load_defs("potion", "potions", potion_defs_load);
    client_load_defs("scroll", "scrolls", scroll_defs_load);
    client_load_defs("spell", "spells", spell_defs_load);
    client_load_defs("quest", "quests", quest_defs_load);
    client_load_defs("crafting recipe", "recipes", recipe_defs_load);
    client_load_defs("skill", "skills", skill_defs_load);
    particles_load_defs();
    if (npc_defs_load() == 0)
        n_log(LOG_WARNING, "Client loaded 0 NPC/enemy definitions — tooltips and quest markers will have no names this "
                           "session");
}

/* The night's ambient on the plain (not sRGB) path, lifted: the curve's
 * night (0.14, 0.14, 0.25) left the world nearly black, its figures and
 * paths unreadable. The day reads full light either way (the lift is
 * capped at 1), dusk and dawn warmer, the night a dim blue. */
constexpr float kPlainAmbientLift = 2.0f;

void load_map(void) {
    ground_item_render_init();
    lighting_init();
    lighting_set_ambient_compensation(g_client_config.render_srgb ? g_client_config.render_srgb_ambient_lift
                                                                  : kPlainAmbientLift);
    map_renderer_init();
    // Cleared first so that nothing of an earlier map remains. If the directory does not resolve,
    // the zeros stay: the spawn is chunk 0,0 tile 0,0 and the grid is 0 by 0, so
    // request_first_chunks asks for nothing.
    memset(&map_meta, 0, sizeof(map_meta));
    char rel[128], dir[512];
    snprintf(rel, sizeof(rel), "maps/%s", current_map_id);
    const char *local = asset_resolve_dir(rel, dir, sizeof(dir));
    // The null test comes first, so map_load_meta is never called without a directory. A failure
    // is logged and the set-up goes on.
    if (!local || !map_load_meta(local, &map_meta)) n_log(LOG_ERR, "Failed to load map metadata for '%s'", current_map_id);
    map_tileset_install();
    map_renderer_set_meta(&map_meta);
}

// Needs map_meta, so it must follow load_map. The spawn it stores in the world record is read
// later by request_first_chunks and by the music lookup at the end of the set-up.
void place_camera(ClientWorld *w) {
    ClientApp *app = w->app;
    w->camera = n_iso_camera_new(kZoomMin, kZoomMax);
    const MapDefaultSpawn &sp = map_meta.default_spawn;
    w->spawn_cx = sp.cx;
    w->spawn_cy = sp.cy;
    w->spawn_tx = sp.tile_x;
    w->spawn_ty = sp.tile_y;
    // Chunk and tile become one map-wide tile coordinate: chunk 3, tile 10 gives 3 * 32 + 10 =
    // 106.
    const float x = (float)(sp.cx * kChunkTiles + sp.tile_x), y = (float)(sp.cy * kChunkTiles + sp.tile_y);
    // A negative facing in the map's data becomes direction 0.
    const int facing = sp.facing >= 0 ? sp.facing : 0;
    // The entity table and the input get the same facing and position, so both start from one
    // place. Without an entity id the player is not registered, but the camera is still centred on
    // the spawn.
    if (app->entity_id >= 0) {
        entity_manager_register_local(app->entity_id, facing, x, y);
        client_input_set_position(&w->input, facing, x, y);
    }
    float ix = 0.0f, iy = 0.0f;
    map_renderer_world_to_iso(x, y, 0.0f, &ix, &iy);
    // The camera works in isometric coordinates, hence the conversion above; the virtual display
    // size puts the spawn in the middle of the view.
    if (w->camera) n_iso_camera_center_on(w->camera, ix, iy, (float)app->vw, (float)app->vh);
    map_renderer_set_center(sp.cx, sp.cy);
}

/* The 3 x 3 block around the spawn chunk, rows top to bottom, skipping
 * chunks outside the map's grid. */
void request_first_chunks(ClientWorld *w) {
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            const int cx = w->spawn_cx + dx, cy = w->spawn_cy + dy;
            // The far edges are exclusive: an origin of 0 and a width of 4 allow cx 0 to 3. With
            // the spawn in corner chunk 0,0 of such a 4 by 4 grid, four of the nine chunks are
            // requested.
            if (cx < map_meta.origin_cx || cy < map_meta.origin_cy || cx >= map_meta.origin_cx + map_meta.chunk_grid_w ||
                cy >= map_meta.origin_cy + map_meta.chunk_grid_h)
                continue;
            map_renderer_request_chunk(w->app->netw, current_map_id, cx, cy);
        }
    }
}

/* Party, trade (filling its offer from the bag's clicks), friends, the
 * context menu and the chat with the player's name. */
void make_social_windows(ClientWorld *w) {
    // Runs after inventory_ui_init in make_windows, because the trade window takes the bag's
    // address and hooks into its clicks.
    ClientApp *app = w->app;
    party_ui_init(&w->party, app->gui, app->font, app->vw, app->vh);
    trade_ui_init(&w->trade, app->gui, app->font, app->vw, app->vh);
    trade_ui_set_inventory(&w->trade, &w->inventory.inventory);
    inventory_ui_set_click_filter(&w->inventory, trade_ui_inventory_click_filter, &w->trade);
    friends_ui_init(&w->friends, app->gui, app->font, app->vw, app->vh);
    context_menu_init(&w->context_menu, app->gui, app->font, app->vw, app->vh);
    chat_ui_init(&w->chat, app->gui, app->font, app->vw, app->vh);
    chat_ui_set_local_name(&w->chat, saved_login_name);
    // A bundle of pointers into the world record, not copies: the windows must stay where they are
    // while it is in use.
    w->social = SocialWindows{&w->chat, &w->trade, &w->party, &w->friends, &w->context_menu};
    social_windows_set_local_id(&w->social, app->entity_id);
}

/* The spell book with its hotbar, the skill book with its hotbar and chat,
 * the quest log, and the NPC markers over the quest log. */
void make_journal_windows(ClientWorld *w) {
    // Runs near the end of make_windows: the hotbar, chat, bag and stat window it links to must
    // already have been made.
    ClientApp *app = w->app;
    spellbook_ui_init(&w->spellbook, app->gui, app->font, app->vw, app->vh);
    spellbook_ui_set_hotbar_ref(&w->spellbook, &w->hotbar);
    skillbook_ui_init(&w->skillbook, app->gui, app->font, app->vw, app->vh);
    skillbook_ui_set_hotbar_ref(&w->skillbook, &w->hotbar);
    skillbook_ui_set_chat_ref(&w->skillbook, &w->chat);
    /* the passive skills in the book count in the stats both windows show */
    inventory_ui_set_skills_ref(&w->inventory, &w->skillbook.skillbook);
    stat_ui_set_skills_ref(&w->stat_ui, &w->skillbook.skillbook);
    quest_ui_init(&w->quest, app->gui, app->font, app->vw, app->vh);
    /* a finished collect stage is checked against what the bag holds */
    quest_ui_set_bag_ref(&w->quest, &w->inventory.inventory);
    w->journal = JournalWindows{&w->quest, &w->spellbook, &w->skillbook};
    // client_world_exit takes the markers off again before it destroys the quest log.
    journal_windows_install_markers(&w->quest);
}

// The order matters. A window is made before others are given its address, the map's metadata must
// be loaded for the minimap, and the saved layout is applied after the windows it may place have
// been created.
void make_windows(ClientWorld *w) {
    ClientApp *app = w->app;
    N_GUI_CTX *gui = app->gui;
    hotbar_ui_init(&w->hotbar, gui, app->font, app->vw, app->vh);
    inventory_ui_init(&w->inventory, gui, app->font, app->vw, app->vh);
    // Hands out addresses inside the world record; destroy_world unbinds them with null pointers.
    client_local_death_bind(&w->combat, &w->hotbar);
    /* this character's first level report is where it stands, not a rise */
    pvp_client_set_local_level(0);
    combat_hud_init(&w->combat_hud, gui, app->font, app->vw, app->vh);
    // Guards the later resize and destroy of the combat HUD, and tells wire_frame whether there is
    // one to pass on.
    w->has_combat_hud = 1;
    shortcut_manager_init(&w->shortcuts);
    shortcut_manager_load(&w->shortcuts, kShortcutsPath);
    inventory_ui_set_hotbar_ref(&w->inventory, &w->hotbar);
    make_social_windows(w);
    pvp_indicator_make(gui, app->vw, app->vh);
    target_init();
    shortcut_manager_set_moderator(&w->shortcuts, app->is_moderator);
    // Needs the chat and the shortcuts made above: the death notice is bound to the former, the
    // shortcut and help windows to the latter.
    world_dialogs_init(w);
    client_theme_apply(gui, g_client_config.theme);
    stat_ui_init(&w->stat_ui, gui, app->vw, app->vh);
    debug_overlay_init(&w->overlay, app->font, app->vw, app->vh);
    debug_overlay_attach_gui(&w->overlay, gui, app->vw, app->vh);
    mod_ui_init(&w->mod, gui);
    w->mod.is_moderator = app->is_moderator;
    shop_ui_init(&w->shop, gui, app->font, app->vw, app->vh);
    shop_ui_set_inventory(&w->shop, &w->inventory.inventory);
    chest_loot_ui_init(&w->chest_loot, gui, app->font, app->vw, app->vh);
    crafting_ui_init(&w->crafting, gui, app->font, app->vw, app->vh);
    crafting_ui_set_inventory_ref(&w->crafting, &w->inventory.inventory);
    spell_shop_ui_init(&w->spell_shop, gui, app->font, app->vw, app->vh);
    skill_shop_ui_init(&w->skill_shop, gui, app->font, app->vw, app->vh);
    w->shops = ShopWindows{&w->chest_loot, &w->shop, &w->spell_shop, &w->skill_shop, &w->crafting,
                           &w->inventory.inventory};
    minimap_init(&w->minimap);
    minimap_attach_gui(&w->minimap, gui, app->vw, app->vh);
    minimap_set_meta(&w->minimap, map_meta.chunk_grid_w, map_meta.chunk_grid_h, map_meta.origin_cx,
                     map_meta.origin_cy);
    // The explored area is tied to this login name and map; client_world_exit saves it before
    // destroying the minimap.
    minimap_bind_explored(&w->minimap, saved_login_name, current_map_id);
    world_map_init(&w->world_map, app->font, &w->minimap);
    compass_init(&w->compass, app->font, app->vw, app->vh);
    compass_attach_gui(&w->compass, gui, app->vw, app->vh);
    compass_bind(&w->compass);
    // Remembers the size the HUD corners were placed for. client_world_on_resize moves the minimap
    // and compass from this size to the new one, and skips them while it is 0.
    w->hud_laid_w = app->vw;
    w->hud_laid_h = app->vh;
    n_gui_set_display_size(gui, (float)app->vw, (float)app->vh);
    // Must come before the load below, so that the captured defaults are the arrangement made here
    // and not the player's saved one.
    client_gui_capture_defaults(gui);
    client_gui_load(saved_login_name, gui);
    // The layout just loaded may have changed the overlay's window, so the overlay's own state is
    // brought in line with it afterwards.
    debug_overlay_sync_from_window(&w->overlay);
    mod_ui_hide(&w->mod); /* the panel always starts hidden, whatever the layout kept */
    w->hotbar.needs_rebuild = 1;
    make_journal_windows(w);
    w->windows = WorldWindows{&w->inventory, &w->stat_ui, &w->hotbar, &w->social, &w->shops, &w->journal,
                              &w->mod};
    // Installs the bundle for code outside this set-up; client_world_exit clears it first, before
    // any of the windows it points to are destroyed.
    world_windows_install(&w->windows);
    ReconnectUi ui = disconnect_window_ui(gui, app->vw, app->vh);
    // Set before the record is handed over, so that a relog reaches on_relogged.
    ui.relogged = on_relogged;
    client_reconnect_set_ui(&ui);
}

/* The in-world event handling and the frame over this world's records. */
void wire_frame(ClientWorld *w) {
    // Stores pointers, so it must run after place_camera and make_windows. The camera pointer is
    // copied into both the input and the draw records: replacing w->camera later would leave those
    // two on the old one.
    ClientApp *app = w->app;
    world_camera_init(&w->wc);
    world_input_init(&w->wi);
    WorldInput &wi = w->wi;
    wi.input = &w->input;
    wi.combat = &w->combat;
    wi.inv = &w->inventory;
    wi.cam = w->camera;
    wi.wc = &w->wc;
    wi.gui = app->gui;
    wi.display = app->display;
    /* the loop hands over events already in virtual coordinates */
    wi.render_scale = 1;
    wi.shortcuts = &w->shortcuts;
    // Null when no combat HUD was made; the draw record below takes the same value.
    wi.hud = w->has_combat_hud ? &w->combat_hud : nullptr;
    wi.hotbar = &w->hotbar;
    wi.stat = &w->stat_ui;
    wi.social = &w->social;
    wi.shops = &w->shops;
    wi.journal = &w->journal;
    wi.autocast_timer = &spell_autocast_timer;
    wi.autocast_move_time = &spell_autocast_move_time;
    wi.tutorial = &w->tutorial;
    wi.help = &w->help;
    wi.note = &w->death_notice.modal;
    wi.shortcut_ui = &w->shortcut_ui;
    wi.overlay = &w->overlay;
    wi.mod = &w->mod;
    wi.minimap = &w->minimap;
    wi.world_map = &w->world_map;
    wi.compass = &w->compass;

    draw_tick_init(&w->draw);
    DrawTick &dt = w->draw;
    EntityCollectInput &ci = dt.collect;
    // Counts up from the walk slot, so the player slots in the anim array must be consecutive and
    // in the same order as the entity animation kinds.
    for (int k = 0; k < ENTITY_ANIM_KINDS; k++) ci.defaults.player[k] = &w->anim[WORLD_ANIM_PLAYER_WALK + k];
    // Three kinds for the clothes, walk, stop and attack, matching their three rows in kAnimLoads;
    // there is no clothes death set.
    for (int k = 0; k < 3; k++) ci.defaults.clothes[k] = &w->anim[WORLD_ANIM_CLOTHES_WALK + k];
    dt.display = app->display;
    dt.font = app->font;
    dt.gui = app->gui;
    dt.hud = wi.hud;
    dt.cam = w->camera;
    dt.wc = &w->wc;
    dt.wi = &w->wi;
    dt.hotbar = &w->hotbar;
    dt.inv = &w->inventory;
    dt.chat = &w->chat;
    dt.trade = &w->trade;
    dt.minimap = &w->minimap;
    dt.world_map = &w->world_map;
    dt.compass = &w->compass;
    dt.is_moderator = app->is_moderator;
    dt.quest = &w->quest;
    dt.hooks.entities = entity_collect_hook;
    dt.hooks.spell_fx = spell_fx_objects_hook;
    dt.hooks.map = map_renderer_draw;
    // The lambda captures nothing, so it converts to a plain function pointer; it just drops the
    // user pointer that particles_build_objects does not take.
    dt.hooks.particles = [](N_ISO_OBJECT *objects, int room, void *) { return particles_build_objects(objects, room); };
    dt.hooks.overlay = particles_draw_overlay;
    dt.hooks.arrow_trail = particles_update_arrow_trail;
    dt.hooks.windows = world_dialogs_draw_before_gui;
    dt.hooks.over_gui = world_dialogs_draw_over_gui;
    dt.hooks.last = [](void *ud) { debug_overlay_draw(&static_cast<ClientWorld *>(ud)->overlay); };
    // The world record is what the hooks get back as their user pointer. The dialog hooks and the
    // last hook cast it to ClientWorld, so nothing else may be stored here.
    dt.hooks.ud = w;
}

void load_sprites(ClientWorld *w) {
    // Skipping trades a longer wait here for loads the first time a sprite is needed during play.
    if (g_client_config.skip_asset_prewarm) {
        n_log(LOG_INFO, "sprite_prewarm: skipped (skip_asset_prewarm=1 in config); first-touch sprite loads will "
                        "happen in-session");
    } else {
        LoadingProgressCtx ctx = {w->app->display, w->app->font, w->app->vw, w->app->vh};
        sprite_prewarm_all_with_progress(loading_screen_draw_progress, &ctx);
    }
    // Runs on both paths, and after the pre-load, so that the sprites loaded by then get the
    // filter that suits the TAA setting.
    taa_apply_filter_to_all_sprites(g_client_config.render_taa);
}

} // namespace

// The loader gets a directory and returns how many definitions it read. A result of 0 or less is
// logged as an empty table and returned unchanged; whether that matters is left to the caller.
int client_load_defs(const char *label, const char *dir, int (*loader)(const char *dir)) {
    const int n = asset_root_load_dir(dir, loader);
    if (n > 0) n_log(LOG_INFO, "Client loaded %d %s definitions", n, label);
    else
        n_log(LOG_WARNING, "Client loaded 0 %s definitions for '%s' — that table is empty for this session", label, dir);
    return n;
}

// Returns -1 when the world is ready; 0 or more is an exit status, on which client_world_run frees
// what was made and ends without entering the loop.
int client_world_setup(ClientApp *app, ClientWorld *w) {
    client_app_set_phase(CLIENT_PHASE_WORLD_SETUP);
    w->app = app;
    al_set_mouse_xy(app->display, app->vw / 2, app->vh / 2);
    world_loading_begin("Entering world...", 1);
    w->entry_time = al_get_time();

    // The entity manager borrows this clock, so destroy_world detaches it there before deleting
    // it.
    w->clock_sync = n_clock_sync_new();
    entity_manager_init();
    entity_manager_set_clock_sync(w->clock_sync);
    particles_init();
    sfx_init();
    client_input_init(&w->input);
    // A negative id means the login gave no entity; the input and the global then keep their
    // starting values.
    if (app->entity_id >= 0) {
        client_input_set_entity_id(&w->input, app->entity_id);
        local_player_eid = app->entity_id;
        n_log(LOG_INFO, "Client entity_id set to %d", app->entity_id);
    }

    snprintf(cached_asset_base, sizeof(cached_asset_base), "%s", app->asset_base);
    // Leaves before any window or camera exists, which is why the failure path in client_world_run
    // has no windows to destroy.
    if (!load_player_sprites(w)) return 1;
    load_definitions();
    load_map();
    place_camera(w);
    request_first_chunks(w);
    make_windows(w);
    wire_frame(w);
    load_sprites(w);

    // Comes after the slow loading steps, so timer events do not pile up in the queue while
    // nothing is reading it.
    client_app_timers(app, 1);
    // Looks up the music for the spawn tile; a null or empty name starts nothing.
    const char *music = map_renderer_get_music_at(w->spawn_cx, w->spawn_cy, w->spawn_tx, w->spawn_ty);
    if (music && music[0]) music_play(music, 1);
    // Counted from the moment of entry, before the loading, so a long load uses up part of the
    // first period.
    w->next_diag_time = w->entry_time + WORLD_DIAG_PERIOD_S;
    w->diag_seq_mark = w->input.input_seq;
    profile_start_recording();
    entity_manager_motion_reset();
    return -1;
}
