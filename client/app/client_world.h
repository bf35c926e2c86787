/* The in-world state of the run: what the world set-up builds, the logic
 * tick, the draw tick and the in-world event handling work on, and the
 * exit sequence destroys. One record for the run (g_world). Main thread
 * only. */
#ifndef VASKORO_CLIENT_APP_CLIENT_WORLD_H
#define VASKORO_CLIENT_APP_CLIENT_WORLD_H

#include <stdint.h>

#include "client_app.h"
#include "combat/combat_repeat.h"
#include "gfx/sprite.h"
#include "ui/hotbar_ui.h"
#include "input/input.h"
#include "input/shortcuts.h"
#include "ui/inventory_ui.h"
#include "ui/combat_hud_ui.h"
#include "ui/debug_overlay.h"
#include "ui/mod_ui.h"
#include "ui/stat_ui.h"
#include "ui/game_menu.h"
#include "ui/help_ui.h"
#include "ui/compass.h"
#include "ui/minimap.h"
#include "ui/world_map.h"
#include "ui/settings_ui.h"
#include "ui/shortcut_ui.h"
#include "ui/pvp_indicator.h"
#include "ui/tutorial_hud.h"
#include "ui/death_notice.h"
#include "vaskoro/n_clock_sync.h"
#include "vaskoro/n_iso_engine.h"
#include "world/camera_control.h"
#include "world/draw_tick.h"
#include "world/world_input.h"
#include "world_windows.h"

/* The player's and the base clothes' animation sets, in load order. */
enum {
    WORLD_ANIM_PLAYER_WALK = 0,
    WORLD_ANIM_PLAYER_STOP,
    WORLD_ANIM_PLAYER_ATTACK,
    WORLD_ANIM_PLAYER_DEATH,
    WORLD_ANIM_CLOTHES_WALK,
    WORLD_ANIM_CLOTHES_STOP,
    WORLD_ANIM_CLOTHES_ATTACK,
    WORLD_ANIM_COUNT
};

/* The tick's slow step (ms) and the login diagnostics' period (s). */
#define WORLD_SLOW_STEP_MS 100.0
#define WORLD_DIAG_PERIOD_S 1.0

typedef struct ClientWorld {
    ClientApp *app;
    N_CLOCK_SYNC *clock_sync;
    N_ISO_CAMERA *camera;
    ClientInput input;
    CombatRepeat combat;
    InventoryUI inventory;
    HotbarUI hotbar;
    StatUI stat_ui;
    ChatUI chat;                  /* the social windows (world/social_windows.h) */
    TradeUI trade;
    PartyUI party;
    FriendsUI friends;
    ContextMenuUI context_menu;
    SocialWindows social;
    ChestLootUI chest_loot;       /* the shop windows (world/shop_windows.h) */
    ShopUI shop;
    SpellShopUI spell_shop;
    SkillShopUI skill_shop;
    CraftingUI crafting;
    ShopWindows shops;
    QuestUI quest;                /* the journal windows (world/journal_windows.h) */
    SpellbookUI spellbook;
    SkillbookUI skillbook;
    JournalWindows journal;
    WorldWindows windows;         /* what the dispatch's window route feeds */
    CombatHUD combat_hud;
    int has_combat_hud;
    ShortcutManager shortcuts;
    ExitConfirmUI exit_confirm;   /* the game menu */
    SoundUI sound;
    InterfaceUI iface;
    DisplayUI display_ui;
    ShortcutUI shortcut_ui;
    HelpUI help;
    Minimap minimap;
    WorldMap world_map;
    Compass compass;
    TutorialHud tutorial;
    DeathNotice death_notice;     /* the word a death leaves once the player stands up */
    DebugOverlay overlay;         /* F4 */
    ModUI mod;                    /* Ctrl+M, moderators only */
    WorldInput wi;                /* the in-world event handling */
    WorldCamera wc;
    DrawTick draw;                /* the frame */
    double last_frame_time;
    AnimSet anim[WORLD_ANIM_COUNT];
    int spawn_cx, spawn_cy, spawn_tx, spawn_ty;
    double entry_time;
    double slow_accum_ms;
    double next_diag_time;
    uint32_t diag_seq_mark;
    int hud_laid_w, hud_laid_h;   /* the virtual size the HUD was last laid out for */
    /* a spell repeat ran at the last tick, and the hotbar slot it lit:
     * when it ends that slot goes dark with it */
    int repeat_was_on, repeat_slot;
    int redraw_due;
    int leave;
    int to_menu;      /* the player left for the main menu, not the desktop */
    int goodbye_sent; /* MSG_DISCONNECT is on its way */
} ClientWorld;

extern ClientWorld g_world;
extern int local_player_eid;
extern char cached_asset_base[16];

/* Loads one definition family from its asset directory and logs how many
 * came (a warning for none). Returns the loader's count. */
int client_load_defs(const char *label, const char *dir, int (*loader)(const char *dir));

/* Builds the world in its fixed order for app's login. -1 when play can
 * begin; 1 (logged, the queue, timers and display destroyed) when the
 * player's or the clothes' walk strips are missing. */
int client_world_setup(ClientApp *app, ClientWorld *w);

/* The in-world loop: returns when the player left the world. */
void client_world_loop(ClientWorld *w);

/* One logic tick at the clock value now. */
void client_logic_tick(ClientWorld *w, double now);

/* The display was resized (already acknowledged and rescaled): every
 * existing window learns the new virtual size, the world buffer is made
 * again. */
void client_world_on_resize(ClientWorld *w);

/* The window's close button: shows the game menu unless it shows
 * already. */
void client_world_on_close(ClientWorld *w);

/* The game menu, the settings dialogs, Shortcuts, Help and the tutorial
 * ribbon over the world's GUI (world_dialogs.cpp): made with the other
 * windows (the ribbon bound to the server's tutorial steps); after each
 * event the menu's choice and each dialog's Close are polled (1 when the
 * player chose Exit Game); resized with the display; destroyed at the exit,
 * which saves what an open dialog changed. */
void world_dialogs_init(ClientWorld *w);
int world_dialogs_poll(ClientWorld *w);
/* The game menu shown, or hidden when it shows (Escape in the world). */
void world_dialogs_toggle_menu(ClientWorld *w);
/* 1 while the game menu or a settings dialog shows. */
int world_dialogs_modal(const ClientWorld *w);
/* The windows of the dialogs that hold the input now (the open game menu and
 * settings dialogs, the "Server Disconnected" window while disconnected),
 * at most max of them into ids; their count. Cannot fail. */
int world_dialogs_modal_windows(const ClientWorld *w, int *ids, int max);
void world_dialogs_resize(ClientWorld *w);
void world_dialogs_destroy(ClientWorld *w);
/* The frame's hooks: Help's dimming and the death's band before the GUI
 * (every window lies over them), the ribbon's pointer and the blows on a
 * covered player beside the windows after it (ud: the world). */
void world_dialogs_draw_before_gui(void *ud);
void world_dialogs_draw_over_gui(void *ud);

/* Every in-world event after the disconnect filter, before the loop's own
 * steps for the timers, resize and close: the player's input (only the open
 * dialog's window while the game menu, a settings dialog or the disconnect
 * window shows), then the
 * menu's and the dialogs' polls. Sets w->leave when the player left. */
void client_world_handle_event(ClientWorld *w, ALLEGRO_EVENT *ev);

/* Queues MSG_DISCONNECT once per world (nothing without a connection). */
void client_world_say_goodbye(ClientWorld *w);

/* One due redraw of the world. */
void client_draw_frame(ClientWorld *w);

/* Saves the settings and the layout, then destroys the world and, unless
 * the player left for the main menu (w->to_menu), the run in order.
 * Returns the exit status (0), or CLIENT_WORLD_TO_MENU with the display,
 * fonts, timers, queue and sound kept and a fresh GUI context made. */
int client_world_exit(ClientWorld *w);

#endif
