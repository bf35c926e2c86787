/* The quest, spell book and skill book windows in the in-world loop: their
 * turn in each pass, toggles, Escape and the NPC markers. */
#include "world/journal_windows.h"

#include "entity/entity_collect.h"
#include "world/world_input.h"

namespace {

// Each event entry point takes its windows from wi->journal and returns 0 without them. The
// windows handle the events themselves; these functions set the order and pass on the connection,
// null while offline. The marker hook receives only an NPC id, so its quest log sits in a
// file-level pointer.
int online(const WorldInput *wi) { return wi->netw && !wi->disconnected; }

// Borrowed, not owned: install null before the quest log is freed, or marker_of reads a dead
// pointer.
QuestUI *g_marker_quests = nullptr;

int marker_of(const char *npc_id) { return quest_ui_get_npc_quest_status(g_marker_quests, npc_id); }

} // namespace

int journal_windows_take_event(WorldInput *wi, const ALLEGRO_EVENT *ev, int) {
    JournalWindows *jw = wi ? wi->journal : nullptr;
    if (!jw || !ev || ev->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN || ev->mouse.button != 1) return 0;
    return quest_ui_tracker_click(jw->quest, (float)ev->mouse.x, (float)ev->mouse.y);
}

int journal_windows_pass(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    JournalWindows *jw = wi ? wi->journal : nullptr;
    if (!jw) return 0;
    NETWORK *server = online(wi) ? wi->netw : nullptr;
    int took = spellbook_ui_process_event(jw->spellbook, ev);
    // The |= lets every window see the event even after one took it; a short-circuiting || would
    // skip the later windows' step.
    took |= skillbook_ui_process_event(jw->skillbook, server, ev);
    took |= quest_ui_process_event(jw->quest, server, ev);
    return took;
}

int journal_windows_toggle(WorldInput *wi, const ALLEGRO_EVENT *ev) {
    JournalWindows *jw = wi ? wi->journal : nullptr;
    if (!jw || !ev || !wi->shortcuts || ev->type != ALLEGRO_EVENT_KEY_DOWN) return 0;
    /* a key-down carries no modifiers: the tracked shift stands in */
    ALLEGRO_EVENT key = *ev;
    // Works on a copy because ev is const; modifiers already present, such as Ctrl, are kept.
    if (!key.keyboard.modifiers && wi->shift_held) key.keyboard.modifiers = ALLEGRO_KEYMOD_SHIFT;
    // The first match wins; a null window leaves its key to the tests below.
    if (jw->spellbook && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_SPELLBOOK, &key)) {
        spellbook_ui_toggle(jw->spellbook);
        return 1;
    }
    if (jw->skillbook && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_SKILLBOOK, &key)) {
        skillbook_ui_toggle(jw->skillbook);
        return 1;
    }
    if (jw->quest && shortcut_manager_test(wi->shortcuts, SC_TOGGLE_QUEST_LOG, &key)) {
        quest_ui_toggle(jw->quest);
        return 1;
    }
    return 0;
}

void journal_windows_install_markers(QuestUI *quest) {
    g_marker_quests = quest;
    entity_collect_set_quest_marker_hook(quest ? marker_of : nullptr);
}
