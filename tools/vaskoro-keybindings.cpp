/* Writes the player guide's "docs/keybindings.md" from the client's shortcut
 * table: the 56 actions by group with their default keys (named as the
 * Shortcuts window names them), then the keys and mouse buttons the world
 * answers to whatever the table says, then how rebinding works. Key names
 * come from Allegro's keyboard driver, which needs an X display (run it
 * under xvfb-run where there is none). The page carries no note of where
 * it came from: the guide shows markdown as it stands, so an HTML comment
 * would be read as text; the guide's test fails when a default changes and
 * the page was not written again.
 *
 * Usage: vaskoro-keybindings [OUTPUT]   (default: standard output)
 * Exit 0 written, 1 no keyboard driver or the output cannot be written. */
#include <allegro5/allegro.h>

#include <cstdio>
#include <string>

#include "input/shortcuts.h"

namespace {

const char *const kHead =
    "# Key bindings\n"
    "\n"
    "Back to the [player guide](player-guide.md).\n"
    "\n"
    "The client knows 56 actions, in seven groups. Each table lists an action and its default key as the "
    "Shortcuts window (F2) shows it; \"unbound\" means the action has no key until you give it one. The "
    "Moderator group appears in the window only for moderator accounts.\n";

const char *const kFixed =
    "\n"
    "## Fixed keys\n"
    "\n"
    "The world answers to these keys as they are, whatever the tables above say:\n"
    "\n"
    "| Key | What it does |\n"
    "|---|---|\n"
    "| W, A, S, D or the arrow keys | walk (two at once walk diagonally) |\n"
    "| Space | jump; also turns the camera's follow back on |\n"
    "| Home | the camera follows you again |\n"
    "| = or Page Up or keypad + | zoom in |\n"
    "| - or Page Down or keypad - | zoom out |\n"
    "| Tab / Shift+Tab | target the nearest enemy / the nearest friendly character or player |\n"
    "| F | attack the target with the weapon in hand: a melee swing, or a shot while the bow is held; talk to it when it is friendly (Shift+F attacks anyway) |\n"
    "| R | switch between your melee and ranged weapon, or shoot |\n"
    "| V / Shift+V | drink a health / mana potion |\n"
    "| E | talk to the nearest friendly character, or use the nearest door or chest |\n"
    "| T | trade with the target, when it is another player |\n"
    "| 1 to 9 | use a hotbar slot |\n"
    "| Escape | close the window in front, one a press; with none open, cancel a spell, a hotbar choice, "
    "auto-attack or the target, in that order; with none of them it opens the game menu |\n"
    "| B | smooth heights on or off (debug) |\n"
    "| F1 | the tile picker overlay (debug) |\n"
    "| F8 | the entity sprite overlay (debug) |\n"
    "| F9 | reload every sprite (debug) |\n"
    "| F12 | save a screenshot under `screenshots/` |\n"
    "\n"
    "And the mouse:\n"
    "\n"
    "| Button | What it does |\n"
    "|---|---|\n"
    "| Left click | walk there; on an enemy, walk to it and attack; on a friendly character, walk to it and talk; "
    "on an item on the ground, pick it up |\n"
    "| Shift+left click | attack a friendly character too |\n"
    "| Right click | show the name (and an enemy's health) of the character, item or object under the pointer |\n"
    "| Shift+right click | the menu of what can be done with the character or thing under the pointer: trade, "
    "invite to the party, add as a friend, whisper, examine, talk, pick up |\n"
    "| Mouse wheel | scroll the window, list or chat under the pointer |\n";

const char *const kRebinding =
    "\n"
    "## Rebinding\n"
    "\n"
    "Press F2 (or choose Shortcuts in the game menu) to open the Shortcuts window. Pick a group's tab, "
    "click Rebind beside an action and press the new key, with Shift, Ctrl or Alt held if you want them. "
    "A key another action already holds is reported under the list (\"Key already used by: ...\"); press "
    "another key, or Escape to keep the old one. Restore Defaults puts every action of every group back "
    "to the keys above. Close or Escape saves your bindings to `config/shortcuts.cfg`; closing the window "
    "any other way keeps the changes for this session only.\n"
    "\n"
    "A rebound key changes what opens and hides the windows and the HUD parts (the UI Panels group but for "
    "Chat, Close / Escape and Interact), Invite to Party and Leave Party, the Debug Overlay and the Mod Panel. "
    "Walking, fighting, the hotbar keys, the camera, the chat, Escape, E and the other debug keys answer to the "
    "fixed keys above.\n";

std::string table(const ShortcutManager *sm) {
    std::string out;
    for (int g = 0; g < SC_GROUP_COUNT; g++) {
        out += "\n## ";
        out += shortcut_group_name(g);
        out += "\n\n| Action | Default key |\n|---|---|\n";
        int ids[SC_COUNT];
        const int n = shortcut_group_actions(g, ids, SC_COUNT);
        for (int i = 0; i < n; i++) {
            char key[64];
            shortcut_manager_key_name(sm, ids[i], key, sizeof(key));
            out += "| ";
            out += shortcut_action_name(ids[i]);
            out += " | ";
            out += key;
            out += " |\n";
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: vaskoro-keybindings [OUTPUT]\n");
        return 1;
    }
    if (!al_init() || !al_install_keyboard()) {
        std::fprintf(stderr, "vaskoro-keybindings: no keyboard driver for the key names (an X display is needed: "
                             "run it under xvfb-run)\n");
        return 1;
    }
    ShortcutManager sm;
    shortcut_manager_init(&sm);
    const std::string text = std::string(kHead) + table(&sm) + kFixed + kRebinding;
    FILE *f = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || (f != stdout && std::fclose(f) != 0)) {
        std::fprintf(stderr, "vaskoro-keybindings: cannot write %s\n", argc == 2 ? argv[1] : "standard output");
        return 1;
    }
    return 0;
}
