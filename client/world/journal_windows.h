/* The quest log with its tracker, offer and reward pop-up, the spell book
 * and the skill book with the trainer's offer, in the in-world loop (their
 * messages, 117, 131, 132, 134, 135, 137, 230, 231 and 232, are rows of
 * app/world_windows.cpp): their part of the event handling (each pass's
 * requests and rebuilds, their three toggles; Escape closes them through
 * world/window_input.h, the one in front first), and the NPC marker hook
 * the entity drawing asks. Main thread only. */
#ifndef VASKORO_CLIENT_WORLD_JOURNAL_WINDOWS_H
#define VASKORO_CLIENT_WORLD_JOURNAL_WINDOWS_H

#include <allegro5/allegro.h>

#include "ui/quest_ui.h"
#include "ui/skillbook_ui.h"
#include "ui/spellbook_ui.h"
#include "vaskoro/n_network_msg.h"

struct WorldInput;

/* The records (owned by the loop); any may be NULL. */
typedef struct JournalWindows {
    QuestUI *quest;
    SpellbookUI *spellbook;
    SkillbookUI *skillbook;
} JournalWindows;

/* A pass whose event no window took: the spell and skill books see it,
 * then the quest window; the requests they hold go out while connected.
 * 1 when one took the event (the dispatch then ends). */
/* The window chain's turn (after the toolkit): a left press on a quest of
 * the tracker opens the quest log at it. 1 when taken. */
int journal_windows_take_event(struct WorldInput *wi, const ALLEGRO_EVENT *ev, int gui_took);
int journal_windows_pass(struct WorldInput *wi, const ALLEGRO_EVENT *ev);

/* A key-down matching the spell book, skill book or quest log shortcut
 * toggles that window: 1, else 0. */
int journal_windows_toggle(struct WorldInput *wi, const ALLEGRO_EVENT *ev);

/* The marker hook reads quest (NULL removes it): the entity collection
 * then asks it for each NPC it draws. */
void journal_windows_install_markers(QuestUI *quest);

#endif
