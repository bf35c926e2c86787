/* Key shortcuts: the constant table of 56 actions with their defaults, the
 * bindings that start from it, matching, rebinding, naming, and the
 * bindings file. */
#include "input/shortcuts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_log.h"

/* Longest line read from the bindings file. */
static const int SHORTCUTS_LINE_MAX = 255;
/* Longest modifier prefix ("Ctrl+Shift+Alt+" and room to spare). */
static const size_t SHORTCUTS_PREFIX_MAX = 31;

namespace {

// One row of the built-in table. A row's position is its action id, so a new action needs its enum
// value and its row at the same index; otherwise names, groups and defaults shift against the ids.
struct ActionInfo {
    const char *name;
    ShortcutGroup group;
    int keycode;
    int modifiers;
};

// Short names that keep the rows below on one line each; they are Allegro's own bits, so they
// compare directly with an event's modifiers.
const int SHIFT = ALLEGRO_KEYMOD_SHIFT, CTRL = ALLEGRO_KEYMOD_CTRL;

/* In ShortcutAction order. The key codes are stored in the bindings file,
 * so they are Allegro's numbers for good. */
const ActionInfo ACTIONS[SC_COUNT] = {
    {"Move Up", SC_GROUP_MOVEMENT, ALLEGRO_KEY_W, 0},
    {"Move Down", SC_GROUP_MOVEMENT, ALLEGRO_KEY_S, 0},
    {"Move Left", SC_GROUP_MOVEMENT, ALLEGRO_KEY_A, 0},
    {"Move Right", SC_GROUP_MOVEMENT, ALLEGRO_KEY_D, 0},
    {"Move Up-Left", SC_GROUP_MOVEMENT, 0, 0},
    {"Move Up-Right", SC_GROUP_MOVEMENT, 0, 0},
    {"Move Down-Left", SC_GROUP_MOVEMENT, 0, 0},
    {"Move Down-Right", SC_GROUP_MOVEMENT, 0, 0},
    {"Jump", SC_GROUP_MOVEMENT, ALLEGRO_KEY_SPACE, 0},
    {"Recenter Camera", SC_GROUP_MOVEMENT, ALLEGRO_KEY_HOME, 0},
    /* the key strikes with the weapon in hand: its name says the bow too */
    {"Attack (melee or bow)", SC_GROUP_COMBAT, ALLEGRO_KEY_F, 0},
    {"Toggle Weapon", SC_GROUP_COMBAT, ALLEGRO_KEY_R, 0},
    {"Cycle Target", SC_GROUP_COMBAT, ALLEGRO_KEY_TAB, 0},
    {"Cycle Target Back", SC_GROUP_COMBAT, ALLEGRO_KEY_TAB, SHIFT},
    {"Use HP Potion", SC_GROUP_COMBAT, ALLEGRO_KEY_V, 0},
    {"Use Mana Potion", SC_GROUP_COMBAT, ALLEGRO_KEY_V, SHIFT},
    {"Cancel Target", SC_GROUP_COMBAT, ALLEGRO_KEY_ESCAPE, 0},
    {"Hotbar 1", SC_GROUP_HOTBAR, ALLEGRO_KEY_1, 0},
    {"Hotbar 2", SC_GROUP_HOTBAR, ALLEGRO_KEY_2, 0},
    {"Hotbar 3", SC_GROUP_HOTBAR, ALLEGRO_KEY_3, 0},
    {"Hotbar 4", SC_GROUP_HOTBAR, ALLEGRO_KEY_4, 0},
    {"Hotbar 5", SC_GROUP_HOTBAR, ALLEGRO_KEY_5, 0},
    {"Hotbar 6", SC_GROUP_HOTBAR, ALLEGRO_KEY_6, 0},
    {"Hotbar 7", SC_GROUP_HOTBAR, ALLEGRO_KEY_7, 0},
    {"Hotbar 8", SC_GROUP_HOTBAR, ALLEGRO_KEY_8, 0},
    {"Hotbar 9", SC_GROUP_HOTBAR, ALLEGRO_KEY_9, 0},
    {"Inventory", SC_GROUP_UI, ALLEGRO_KEY_I, 0},
    {"Stat Distribution", SC_GROUP_UI, ALLEGRO_KEY_P, 0},
    {"Spellbook", SC_GROUP_UI, ALLEGRO_KEY_K, 0},
    {"Skillbook", SC_GROUP_UI, ALLEGRO_KEY_L, 0},
    {"Quest Log", SC_GROUP_UI, ALLEGRO_KEY_J, 0},
    {"Chat", SC_GROUP_UI, ALLEGRO_KEY_ENTER, 0},
    {"Shortcuts", SC_GROUP_UI, ALLEGRO_KEY_F2, 0},
    {"Help", SC_GROUP_UI, ALLEGRO_KEY_F10, 0},
    {"Close / Escape", SC_GROUP_UI, ALLEGRO_KEY_ESCAPE, 0},
    {"Interact", SC_GROUP_UI, ALLEGRO_KEY_E, 0},
    {"Zoom In", SC_GROUP_CAMERA, ALLEGRO_KEY_PAD_PLUS, 0},
    {"Zoom Out", SC_GROUP_CAMERA, ALLEGRO_KEY_PAD_MINUS, 0},
    {"Smooth Height", SC_GROUP_DEBUG, ALLEGRO_KEY_B, 0},
    {"Tile Picking", SC_GROUP_DEBUG, ALLEGRO_KEY_F1, 0},
    {"Entity Sprite", SC_GROUP_DEBUG, ALLEGRO_KEY_F8, 0},
    {"Reload Sprites", SC_GROUP_DEBUG, ALLEGRO_KEY_F9, 0},
    {"Mod Panel", SC_GROUP_MODERATOR, ALLEGRO_KEY_M, CTRL},
    {"Minimap", SC_GROUP_UI, ALLEGRO_KEY_M, 0},
    {"World Map", SC_GROUP_UI, ALLEGRO_KEY_M, SHIFT},
    {"Friends", SC_GROUP_UI, ALLEGRO_KEY_O, 0},
    {"Debug Overlay", SC_GROUP_DEBUG, ALLEGRO_KEY_F4, 0},
    {"Quest Compass", SC_GROUP_UI, ALLEGRO_KEY_H, 0},
    {"Hotbar", SC_GROUP_UI, ALLEGRO_KEY_B, SHIFT},
    {"Status Effects", SC_GROUP_UI, ALLEGRO_KEY_N, 0},
    {"Day/Night Wheel", SC_GROUP_UI, ALLEGRO_KEY_Y, 0},
    {"Player HP/MP HUD", SC_GROUP_UI, ALLEGRO_KEY_U, 0},
    {"Chat Panel", SC_GROUP_UI, ALLEGRO_KEY_ENTER, SHIFT},
    {"Invite to Party", SC_GROUP_COMBAT, ALLEGRO_KEY_G, 0},
    {"Leave Party", SC_GROUP_COMBAT, ALLEGRO_KEY_G, SHIFT},
    {"Crafting", SC_GROUP_UI, ALLEGRO_KEY_C, 0},
};

// Indexed by ShortcutGroup, so the order here must follow that enum.
const char *const GROUP_NAMES[SC_GROUP_COUNT] = {"Movement", "Combat", "Hotbar", "UI Panels",
                                                 "Camera",   "Debug",  "Moderator"};

// Guards every array indexed by action id; SC_COUNT itself is already out of range.
bool action_ok(int action) { return action >= 0 && action < SC_COUNT; }
/* Allegro's key-name table has ALLEGRO_KEY_MAX rows: a code outside it
 * would read past the table. */
bool keycode_ok(int keycode) { return keycode >= 0 && keycode < ALLEGRO_KEY_MAX; }

} // namespace

// Needed before shortcut_manager_load, which starts from the bindings already in mgr. Calling it
// again drops custom bindings and also clears is_moderator.
void shortcut_manager_init(ShortcutManager *mgr) {
    if (!mgr) return;
    memset(mgr, 0, sizeof(*mgr));
    for (int i = 0; i < SC_COUNT; i++) {
        mgr->defaults[i].keycode = ACTIONS[i].keycode;
        mgr->defaults[i].modifiers = ACTIONS[i].modifiers;
        mgr->bindings[i] = mgr->defaults[i];
    }
}

void shortcut_manager_set_moderator(ShortcutManager *mgr, int flag) {
    if (mgr) mgr->is_moderator = flag;
}

// Looks at one action only and keeps no state, so two actions on the same binding both answer 1:
// by default Escape matches both 16 (Cancel Target) and 34 (Close / Escape), and the caller's
// order of tests decides. Only key-down counts; Allegro reports the repeats of a held key as
// another event type.
int shortcut_manager_test(const ShortcutManager *mgr, int action, const ALLEGRO_EVENT *ev) {
    if (!mgr || !ev || !action_ok(action) || ev->type != ALLEGRO_EVENT_KEY_DOWN) return 0;
    const KeyBind &b = mgr->bindings[action];
    // Code 0 means unbound, so it is ruled out before the comparison and can never match an event.
    if (b.keycode == 0 || ev->keyboard.keycode != b.keycode) return 0;
    // The modifiers must be equal, not merely included: Tab with modifiers 1 (Shift) matches
    // action 13, bound with 1, but not action 12, bound with 0. Without the mask, a lock key's bit
    // would make the comparison fail.
    return (static_cast<int>(ev->keyboard.modifiers) & SHORTCUT_MOD_MASK) == (b.modifiers & SHORTCUT_MOD_MASK) ? 1
                                                                                                              : 0;
}

// Searches all other actions before writing anything, so a refusal leaves the old binding in
// place. The first match in id order is the one reported.
int shortcut_manager_rebind(ShortcutManager *mgr, int action, int keycode, int modifiers, int *conflict) {
    if (!mgr || !action_ok(action)) return 0;
    const int mods = modifiers & SHORTCUT_MOD_MASK;
    for (int i = 0; i < SC_COUNT; i++) {
        // An action does not conflict with itself, so binding it again to what it already has
        // succeeds.
        if (i == action) continue;
        // Both sides are masked, so bindings that differ only in ignored bits count as the same: M
        // with Ctrl (2) and M with Shift (1) can coexist, a second M with Ctrl cannot.
        if (mgr->bindings[i].keycode == keycode && (mgr->bindings[i].modifiers & SHORTCUT_MOD_MASK) == mods) {
            if (conflict) *conflict = i;
            return 0;
        }
    }
    mgr->bindings[action].keycode = keycode;
    mgr->bindings[action].modifiers = mods;
    return 1;
}

// Copies the whole array without a conflict check, so defaults that share a key, such as the two
// on Escape, come back as they are. The bindings file is untouched until the next save.
void shortcut_manager_restore_defaults(ShortcutManager *mgr) {
    if (!mgr) return;
    memcpy(mgr->bindings, mgr->defaults, sizeof(mgr->bindings));
}

void shortcut_manager_key_name(const ShortcutManager *mgr, int action, char *buf, size_t size) {
    if (!buf || size < 1) return;
    if (!mgr || !action_ok(action)) {
        snprintf(buf, size, "???");
        return;
    }
    // From here the action is known to be valid, so the binding can be read without a further
    // check.
    const KeyBind &b = mgr->bindings[action];
    if (b.keycode == 0) {
        snprintf(buf, size, "unbound");
        return;
    }
    std::string prefix;
    // The prefix order is fixed, whatever order the keys are pressed in: modifiers 3 gives
    // "Ctrl+Shift+".
    if (b.modifiers & ALLEGRO_KEYMOD_CTRL) prefix += "Ctrl+";
    if (b.modifiers & ALLEGRO_KEYMOD_SHIFT) prefix += "Shift+";
    if (b.modifiers & ALLEGRO_KEYMOD_ALT) prefix += "Alt+";
    if (prefix.size() > SHORTCUTS_PREFIX_MAX) prefix.resize(SHORTCUTS_PREFIX_MAX);
    /* Allegro's lookup needs its keyboard driver; headless there is none. */
    const char *key = nullptr;
    if (keycode_ok(b.keycode) && al_is_keyboard_installed()) key = al_keycode_to_name(b.keycode);
    snprintf(buf, size, "%s%s", prefix.c_str(), key && key[0] ? key : "???");
}

const char *shortcut_action_name(int action) { return action_ok(action) ? ACTIONS[action].name : "???"; }

// The fallback 0 is also SC_GROUP_MOVEMENT, so a caller that must tell a bad id from a movement
// action has to check the id itself.
int shortcut_action_group(int action) { return action_ok(action) ? ACTIONS[action].group : 0; }

const char *shortcut_group_name(int group) {
    return group >= 0 && group < SC_GROUP_COUNT ? GROUP_NAMES[group] : "???";
}

int shortcut_group_actions(int group, int *out, int max) {
    if (!out || max < 1) return 0;
    int n = 0;
    // The whole table is scanned because a group's ids need not be adjacent: UI has 26 to 35 and
    // then 43 onwards. A full out array ends the scan, with no sign that more actions exist.
    for (int i = 0; i < SC_COUNT && n < max; i++)
        if (ACTIONS[i].group == group) out[n++] = i;
    return n;
}

// Builds the complete text in memory first, so the file is written in a single call.
int shortcut_manager_save(const ShortcutManager *mgr, const char *path) {
    __n_assert(mgr, return 0);
    __n_assert(path, return 0);
    // The loader skips lines that begin with '#', which makes the version line the first one it
    // interprets; it must stay ahead of the bindings.
    std::string text = "# shortcuts.cfg — auto-generated, one line per action\n";
    char line[64];
    snprintf(line, sizeof(line), "version %d\n", SHORTCUTS_FILE_VERSION);
    text += line;
    for (int i = 0; i < SC_COUNT; i++) {
        const char *name = shortcut_action_name(i);
        if (!name || name[0] == '?') continue;
        // Three numbers in the order the loader scans them. The id is the enum value, so inserting
        // or reordering actions changes what existing files mean, and SHORTCUTS_FILE_VERSION must
        // then change too.
        snprintf(line, sizeof(line), "%d %d %d\n", i, mgr->bindings[i].keycode, mgr->bindings[i].modifiers);
        text += line;
    }
    /* Replaced whole: a cut file would lose every binding after the cut. */
    if (!n_file_write_atomic(path, reinterpret_cast<const unsigned char *>(text.data()), text.size(), 0)) {
        n_log(LOG_ERR, "shortcut_manager_save: write failed for '%s'", path);
        return 0;
    }
    n_log(LOG_INFO, "shortcut_manager: saved to '%s'", path);
    return 1;
}

/* Reads the next line (at most SHORTCUTS_LINE_MAX characters; the rest of a
 * longer line is dropped) without its line feed. False at the end. */
static bool next_line(FILE *f, std::string *line) {
    line->clear();
    int c;
    // Characters past the limit are still consumed, so the tail of a long line is not taken for a
    // line of its own.
    while ((c = fgetc(f)) != EOF && c != '\n')
        if (line->size() < static_cast<size_t>(SHORTCUTS_LINE_MAX)) line->push_back(static_cast<char>(c));
    // An empty line in the middle ended on a line feed and returns true; a last line without a
    // line feed is also delivered before the end is reported.
    return c != EOF || !line->empty();
}

int shortcut_manager_load(ShortcutManager *mgr, const char *path) {
    __n_assert(mgr, return 0);
    __n_assert(path, return 0);
    FILE *f = fopen(path, "rb");
    if (!f) {
        n_log(LOG_NOTICE, "shortcut_manager_load: '%s' not found, using defaults", path);
        return 0;
    }
    /* Parsed into a copy: a stale file leaves every binding as it was. */
    KeyBind next[SC_COUNT];
    // Starts from the current bindings, so an action the file does not mention keeps what it had.
    memcpy(next, mgr->bindings, sizeof(next));
    std::string line;
    bool versioned = false;
    while (next_line(f, &line)) {
        if (line.empty() || line[0] == '#') continue;
        if (!versioned) {
            int version = 0;
            // The first line that is neither empty nor a comment must be the version; anything
            // else stops the reading before a binding is parsed.
            if (sscanf(line.c_str(), "version %d", &version) != 1 || version != SHORTCUTS_FILE_VERSION) break;
            versioned = true;
            continue;
        }
        int action, keycode, mods;
        if (sscanf(line.c_str(), "%d %d %d", &action, &keycode, &mods) != 3) continue;
        // Code 0 passes the range test, so an unbound action survives saving and loading.
        if (!action_ok(action) || !keycode_ok(keycode)) continue;
        // When an action appears twice, the later line wins.
        next[action].keycode = keycode;
        next[action].modifiers = mods & SHORTCUT_MOD_MASK;
    }
    fclose(f);
    // Also reached for an empty file or one holding only comments, since no version line was seen.
    if (!versioned) {
        n_log(LOG_WARNING, "shortcut_manager_load: '%s' is stale (version mismatch) — using defaults", path);
        return 0;
    }
    memcpy(mgr->bindings, next, sizeof(next));
    n_log(LOG_INFO, "shortcut_manager: loaded from '%s'", path);
    return 1;
}
