/* The client's help content: one page of controls in eight categories,
 * English texts that the Help window localises by their slugs. A
 * rebindable action's row names the shortcut instead of its key, so Help
 * shows the key the player bound in the Shortcuts window; keys written out
 * here are the ones nobody can rebind (mouse, hotbar digits, chat). */
#include "ui/help_ui.h"

namespace {

#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

const HelpBinding kMovement[] = {
    {"WASD / Arrow keys", "Move (8 directions)"},
    {nullptr, nullptr, SC_JUMP},
    {"Left-click tile", "Walk to tile / attack / interact"},
    {nullptr, "Re-center camera on player", SC_RECENTER_CAMERA},
};

const HelpBinding kCombat[] = {
    {nullptr, "Attack (melee, or shoot with the bow held); talk to a friendly NPC", SC_MELEE_ATTACK},
    {nullptr, "Toggle weapon (melee/ranged) or ranged attack", SC_TOGGLE_WEAPON},
    {"Shift+Left-click", "Force-attack friendly NPC"},
    {"Shift+F / Shift+R", "Force-attack friendly (keyboard)"},
    {nullptr, "Cycle target (nearest enemy first)", SC_CYCLE_TARGET},
    /* the shortcut's name says "Back", but the key walks the friendly
     * figures from the nearest on: the row says what it does */
    {nullptr, "Cycle friendly NPCs (nearest first)", SC_CYCLE_TARGET_BACK},
    {"1-9 / Click", "Activate hotbar slot (9 slots)"},
    {"Right-click target", "Show name/level tooltip"},
    {"Shift+1-9", "Force-cast spell on friendly"},
    {nullptr, nullptr, SC_USE_HP_POTION},
    {nullptr, nullptr, SC_USE_MANA_POTION},
    {"1-9 (auto_attack)", "Toggle auto-attack mode (assign to hotbar)"},
    {nullptr, "Deselect target / cancel auto-attack", SC_CANCEL_TARGET},
};

const HelpBinding kInteraction[] = {
    {"Left-click NPC", "Walk to NPC and talk"},
    {"Left-click enemy", "Attack / cast selected spell"},
    {"Left-click player", "Walk to that player's tile (no combat)"},
    {"Shift+left-click", "Force-attack friendly NPC / player"},
    {nullptr, "Interact with nearest NPC / door", SC_INTERACT},
    {"Right-click entity", "Show name/level tooltip"},
    {"Shift+right-click", "Open action menu (invite / friend / trade / ...)"},
    {"T", "Trade with selected target (player only)"},
    {nullptr, "Invite selected player to a party", SC_PARTY_INVITE},
    {nullptr, "Leave the current party", SC_PARTY_LEAVE},
};

const HelpBinding kPanels[] = {
    {nullptr, "Toggle Character & Inventory", SC_TOGGLE_INVENTORY},
    {nullptr, "Toggle Stat Distribution", SC_TOGGLE_STAT_DISTRIB},
    {nullptr, "Toggle Spellbook", SC_TOGGLE_SPELLBOOK},
    {nullptr, "Toggle Skillbook", SC_TOGGLE_SKILLBOOK},
    {nullptr, "Toggle Crafting", SC_TOGGLE_CRAFTING},
    {nullptr, "Toggle Quest Log", SC_TOGGLE_QUEST_LOG},
    {nullptr, "Toggle Friends List", SC_TOGGLE_FRIENDS},
    {nullptr, "Toggle Minimap", SC_TOGGLE_MINIMAP},
    {nullptr, "Open World Map (Esc / close button to close)", SC_TOGGLE_WORLD_MAP},
    {"+/-/0, Wheel", "World Map zoom in/out/reset; wheel zooms at cursor"},
    {"Drag (world map)", "Pan the world map (when zoomed in)"},
    {nullptr, "Toggle Quest Compass", SC_TOGGLE_COMPASS},
    {nullptr, "Toggle Hotbar", SC_TOGGLE_HOTBAR},
    {nullptr, "Toggle HP / MP / Stamina / XP HUD", SC_TOGGLE_PLAYER_HUD},
    {nullptr, "Toggle Status Effects strip", SC_TOGGLE_STATUS_STRIP},
    {nullptr, "Toggle Day / Night wheel", SC_TOGGLE_DAY_NIGHT},
    {nullptr, "Open / send chat", SC_OPEN_CHAT},
    {nullptr, "Toggle Chat panel", SC_TOGGLE_CHAT_PANEL},
    {nullptr, "Close topmost panel / exit confirmation", SC_CLOSE_TOPMOST},
    {nullptr, "Toggle Moderation panel (moderators only)", SC_TOGGLE_MOD_PANEL},
    {nullptr, "Toggle Shortcut Manager", SC_TOGGLE_SHORTCUTS},
    {nullptr, "Toggle this Help dialog", SC_TOGGLE_HELP},
};

/* The wheel, the drag and the screen edges move the camera only while the
 * Moderation panel shows; Home and Space are fixed keys. */
const HelpBinding kCamera[] = {
    {"Home / Space", "Re-centre the camera on you (it follows you again)"},
    {nullptr, "Zoom in (large step)", SC_ZOOM_IN},
    {nullptr, "Zoom out (large step)", SC_ZOOM_OUT},
    {"+/-", "Zoom in / out"},
    {"Mouse wheel (Moderation open)", "Zoom in / out"},
    {"Middle-click drag (Moderation open)", "Pan camera freely"},
    {"Pointer at a screen edge (Moderation open)", "Scroll the camera; Home brings it back"},
};

const HelpBinding kChat[] = {
    {"Enter", "Activate chat input"},
    {"Escape (in chat)", "Cancel input"},
    {"/say, /yell, /global", "Channel commands"},
    {"/tell <name> <msg>", "Whisper to player (also /t, /w, /whisper)"},
    {"/block <name>", "Hide chat, trades and invites from player"},
    {"/unblock <name>", "Stop blocking the player"},
    {"/blocklist", "Show your current block list"},
    {"/password <cur> <new>", "Change your account password"},
    {"/help", "List the chat commands"},
    {"Mouse wheel (chat area)", "Scroll chat log"},
    {"1-9 (NPC dialog)", "Select dialog choice"},
};

/* The steps as the sample world has them (its wolves, the new character's
 * Short Sword, the Elder beside the spawn). The attack key is F by default;
 * A walks left. */
const HelpBinding kTutorial[] = {
    {"Start", "A new character is on step 1 at its first entry"},
    {"Step 1 — Move", "Take your first steps (WASD, arrow keys or click)"},
    {"Step 2 — Inventory", "Open your pack with I"},
    {"Step 3 — Equip", "Drag or right-click your Short Sword to equip"},
    {"Step 4 — Combat", "Attack a wolf east of the wall (Tab to target, F to hit)"},
    {"Step 5 — Quest", "Speak with the Elder beside the spawn and accept his quest"},
    {"Skip", "Ribbon Skip button — ends the tutorial for good"},
    {"Account", "A skipped or finished tutorial stays so for the account"},
};

const HelpBinding kDebug[] = {
    {nullptr, "Toggle smooth height rendering", SC_DBG_SMOOTH_HEIGHT},
    {nullptr, "Toggle tile picking debug overlay", SC_DBG_TILE_PICK},
    {nullptr, "Toggle FPS / frame time / draw-call debug overlay", SC_TOGGLE_DEBUG_OVERLAY},
    {nullptr, "Toggle entity sprite debug", SC_DBG_ENTITY_SPRITE},
    {nullptr, "Flush and reload all sprite caches", SC_DBG_RELOAD_SPRITES},
};

const HelpCategory kCategories[] = {
    {"Movement", kMovement, COUNT(kMovement)},       {"Combat", kCombat, COUNT(kCombat)},
    {"Interaction", kInteraction, COUNT(kInteraction)}, {"UI Panels", kPanels, COUNT(kPanels)},
    {"Camera", kCamera, COUNT(kCamera)},             {"Chat", kChat, COUNT(kChat)},
    {"Tutorial", kTutorial, COUNT(kTutorial)},       {"Debug", kDebug, COUNT(kDebug)},
};

const HelpPage kPages[] = {{"Gameplay", nullptr, kCategories, COUNT(kCategories)}};

} // namespace

const HelpPage *help_ui_get_client_pages(int *out_count) {
    if (out_count) *out_count = 1;
    return kPages;
}
