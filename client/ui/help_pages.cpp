/* The client's help content: one page of controls in eight categories,
 * English texts that the Help window localises by their slugs. The keys
 * named here are the default bindings (the Shortcuts window may change the
 * rebindable ones). */
#include "ui/help_ui.h"

namespace {

#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

const HelpBinding kMovement[] = {
    {"WASD / Arrow keys", "Move (8 directions)"},
    {"Space", "Jump"},
    {"Left-click tile", "Walk to tile / attack / interact"},
    {"Space / Home", "Re-center camera on player"},
};

const HelpBinding kCombat[] = {
    {"F", "Melee attack, or talk if target is friendly NPC (hold = auto-repeat)"},
    {"R", "Toggle weapon (melee/ranged) or ranged attack"},
    {"Shift+Left-click", "Force-attack friendly NPC"},
    {"Shift+F / Shift+R", "Force-attack friendly (keyboard)"},
    {"Tab", "Cycle target (nearest enemy first)"},
    {"Shift+Tab", "Cycle target backwards"},
    {"1-9 / Click", "Activate hotbar slot (9 slots)"},
    {"Right-click target", "Show name/level tooltip"},
    {"Shift+1-9", "Force-cast spell on friendly"},
    {"V", "Use HP potion"},
    {"Shift+V", "Use Mana potion"},
    {"1-9 (auto_attack)", "Toggle auto-attack mode (assign to hotbar)"},
    {"Escape", "Deselect target / cancel auto-attack"},
};

const HelpBinding kInteraction[] = {
    {"Left-click NPC", "Walk to NPC and talk"},
    {"Left-click enemy", "Attack / cast selected spell"},
    {"Left-click player", "Walk to that player's tile (no combat)"},
    {"Shift+left-click", "Force-attack friendly NPC / player"},
    {"E", "Interact with nearest NPC / door"},
    {"Right-click entity", "Show name/level tooltip"},
    {"Shift+right-click", "Open action menu (invite / friend / trade / ...)"},
    {"T", "Trade with selected target (player only)"},
    {"G", "Invite selected player to a party"},
    {"Shift+G", "Leave the current party"},
};

const HelpBinding kPanels[] = {
    {"I", "Toggle Character & Inventory"},
    {"P", "Toggle Stat Distribution"},
    {"K", "Toggle Spellbook"},
    {"L", "Toggle Skillbook"},
    {"C", "Toggle Crafting"},
    {"J", "Toggle Quest Log"},
    {"O", "Toggle Friends List"},
    {"M", "Toggle Minimap"},
    {"Shift+M", "Open World Map (Esc / close button to close)"},
    {"+/-/0, Wheel", "World Map zoom in/out/reset; wheel zooms at cursor"},
    {"Drag (world map)", "Pan the world map (when zoomed in)"},
    {"H", "Toggle Quest Compass"},
    {"Shift+B", "Toggle Hotbar"},
    {"U", "Toggle HP / MP / Stamina / XP HUD"},
    {"N", "Toggle Status Effects strip"},
    {"Y", "Toggle Day / Night wheel"},
    {"Enter", "Open / send chat"},
    {"Shift+Enter", "Toggle Chat panel"},
    {"Escape", "Close topmost panel / exit confirmation"},
    {"Ctrl+M", "Toggle Moderation panel (moderators only)"},
    {"F2", "Toggle Shortcut Manager"},
    {"F10", "Toggle this Help dialog"},
};

const HelpBinding kCamera[] = {
    {"Mouse wheel", "Zoom in / out"},
    {"Middle-click drag", "Pan camera freely"},
    {"Page Up / Numpad +", "Zoom in (large step)"},
    {"Page Down / Numpad -", "Zoom out (large step)"},
    {"+/-", "Zoom in / out"},
};

const HelpBinding kChat[] = {
    {"Enter", "Activate chat input"},
    {"Escape (in chat)", "Cancel input"},
    {"/say, /yell, /global", "Channel commands"},
    {"/tell <name> <msg>", "Whisper to player (also /t, /w, /whisper)"},
    {"/block <name>", "Suppress chat + trade requests from player"},
    {"/unblock <name>", "Stop blocking the player"},
    {"/blocklist", "Show your current block list"},
    {"/password <cur> <new>", "Change your account password"},
    {"Mouse wheel (chat area)", "Scroll chat log"},
    {"1-9 (NPC dialog)", "Select dialog choice"},
};

/* Melee Attack is F by default; A walks left. */
const HelpBinding kTutorial[] = {
    {"Start", "Talk to Apprentice Sven near the plaza spawn"},
    {"Step 1 — Move", "Walk east to the practice yard (WASD or click)"},
    {"Step 2 — Combat", "Kill the Practice Dummy (Tab to target, F to hit)"},
    {"Step 3 — Inventory", "Open your pack with I"},
    {"Step 4 — Equip", "Drag or right-click the Training Dagger to equip"},
    {"Step 5 — Elder Marn", "Cross the plaza and speak with Elder Marn"},
    {"Skip", "Ribbon Skip button — auto-completes main_00"},
    {"Alts", "Account flag: tutorial skips for every alt afterward"},
};

const HelpBinding kDebug[] = {
    {"B", "Toggle smooth height rendering"},
    {"F1", "Toggle tile picking debug overlay"},
    {"F4", "Toggle FPS / frame time / draw-call debug overlay"},
    {"F8", "Toggle entity sprite debug"},
    {"F9", "Flush and reload all sprite caches"},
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
