/* Saving what players own, as the tick sees it: each online account's
 * texts handed to the writer thread and their tickets and numbers
 * (persist.cpp), the drops, pickups and grants held until a text of their
 * account holds them (item_saves.cpp), and the ground kept across restarts
 * whose text marks a held item with the number of the account text it
 * waits for (ground_store.cpp). Together they keep every item in exactly
 * one place whatever instant a crash comes at. Tick thread only. */
#ifndef VASKORO_SERVER_SAVES_H
#define VASKORO_SERVER_SAVES_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts.h"
#include "character.h"

struct GameServer;

/* What a write of an account's file reports back to the tick: true when
 * the text (or a newer one of the same account) is in the file, false when
 * the newest text handed failed. Runs on the tick thread (persist.cpp). */
using PersistDone = std::function<void(GameServer *, bool)>;

/* What was last saved of an online account (persist.cpp). */
struct AccountSave {
    std::string saved_full; /* the file's text, as last handed to the writer */
    std::string saved_core; /* the same without the place and pools */
    std::string saved_place; /* where the character stood in it (persist.cpp) */
    double dirty_since = -1; /* when a change was seen; -1: none waiting */
    bool place_only = false; /* that change is where the player stands, nothing else */
    double next_check = 0;
    double next_autosave = 0;
    /* the writer's tickets of this account's texts: the newest handed, the
     * newest reported (either way) and the newest reported written. A move
     * or a trade done before a text was handed is in that text, so it is in
     * the file once a ticket at least that new is reported written */
    uint64_t handed = 0, reported = 0, landed = 0;
    /* the account's text numbers (Account::writes): the newest handed and
     * the newest reported written, and the number of each ticket handed
     * until its report */
    uint64_t writes = 0, written = 0;
    std::deque<std::pair<uint64_t, uint64_t>> numbers;
    /* what waits for a write (a trade, a logout, a moderator's change):
     * run when the ticket it waits for, or a newer one, is settled */
    std::vector<std::pair<uint64_t, PersistDone>> waiting;
    /* what waits until the file holds a text at least that new (a trade):
     * a failure the pair record holds for a start to complete settles
     * nothing of it, the account's next text does */
    std::vector<std::pair<uint64_t, PersistDone>> landing;
    /* since when a move of its player (a drop, a pickup, a trade) waits for
     * a write, -1 none; whether the player was told the disk is slow in
     * this wait (persist_tick) */
    double move_since = -1;
    bool told_slow = false;
    /* an account that is not online: the record of the newest text handed
     * (a moderator's change), newer than its file until reported */
    std::shared_ptr<const Account> record;
};

/* A drop or pickup done in memory whose answer waits until a write of its
 * account's file holds it (item_saves.cpp); a grant (a quest's reward, a
 * chest's or a kill's gift, that a full bag could not take) laid once a
 * write holds what paid for it or recorded it. */
enum HeldItemKind { HELD_DROP = 0, HELD_PICKUP = 1, HELD_GRANT = 2 };
struct HeldItemMove {
    int kind = HELD_DROP;
    uint64_t sid = 0;   /* the session answered */
    int slot = -1;      /* a drop: the bag slot it was asked for, echoed */
    std::string map_id;
    GroundItem item;    /* a drop or a grant: what lies down once written; a pickup: what left the ground */
    uint64_t after = 0; /* the account's newest ticket handed when the move was held: any newer text holds it */
    uint64_t write = 0; /* the number of the account's first text that holds it (persist_next_write) */
};

struct ItemSaves {
    std::map<std::string, std::vector<HeldItemMove>> held; /* by account, in the order done */
    std::map<std::string, int> drops_held;                  /* by map: drops not on the ground yet */
    std::set<std::string> ground_changed; /* maps whose players get the ground list once the tick's reports are in */
};

/* The ground kept across restarts (ground_store.cpp): written on the
 * writer thread every few seconds when it changed, and before any account
 * text that holds a pickup, so no file on disk ever holds an item the
 * ground file still lists. Tick thread only. */
struct GroundStore {
    std::string last_text;    /* the text last handed */
    double next_write = 0;    /* server time the ground is compared and handed next */
    uint64_t handed = 0, landed = 0; /* writer tickets of the ground's texts */
    uint64_t pickups = 0;         /* pickups off the ground counted */
    uint64_t pickups_handed = 0;  /* the count in the newest ground text handed */
    uint64_t pickups_landed = 0;  /* the count in the newest ground text written */
    std::map<uint64_t, uint64_t> handed_pickups; /* ticket -> its pickup count, until reported */
    std::map<std::string, uint64_t> account_pickup; /* account -> the count at its latest move */
};

/* ---- saving the online accounts (persist.cpp) ---- */

/* Hands the online account name's text to the writer now (its holder's
 * place and pools kept first), logging "server: saved '<name>' (<reason>)"
 * once written; done (may be empty) runs on the tick when the write is
 * settled: true when the file holds this text or a newer one, false when
 * it failed (logged, the player told once; the account is written again
 * later). The ticket; 0 (done not run) when the account is not online. */
uint64_t persist_queue(GameServer *s, const std::string &name, const char *reason, PersistDone done = {});
/* The same for an account read from its file (a moderator's change to a
 * player who is not online): acc's text goes in order with the other
 * writes of that file. */
uint64_t persist_queue_record(GameServer *s, const Account &acc, const char *reason, PersistDone done = {});
/* The two online accounts' texts handed as one write (a trade): the writer
 * puts both files in place together, so no crash leaves one holding it and
 * the other not. done_a and done_b run once that account's file holds its
 * text or a newer one (true), or when the pair was given up with neither
 * file holding it (false); a failure the pair record keeps waits for the
 * account's next text. The ticket; 0 (nothing run) when either is not
 * online. */
uint64_t persist_queue_pair(GameServer *s, const std::string &a, const std::string &b, const char *reason,
                            PersistDone done_a, PersistDone done_b);
/* The number the account's next text will carry (Account::writes): a
 * move done now is in every text numbered so or higher. */
uint64_t persist_next_write(GameServer *s, const std::string &name);
/* True once a text of name numbered write or higher was reported written
 * by this server. */
bool persist_file_holds(const GameServer *s, const std::string &name, uint64_t write);
/* A move of name's player (a drop, a pickup, a trade) waits for a write
 * from now on: held past a few seconds, its player is told once that the
 * disk is slow (persist_tick). */
void persist_move_waits(GameServer *s, const std::string &name);
/* A report of the writer about name's text of ticket (disk_writer_drain):
 * the moves and waiters it settles are answered. kept: it failed, but the
 * pair record holds the account's trade for a start to complete (what
 * waits for the file to take it goes on waiting). */
void persist_report(GameServer *s, const std::string &name, const char *reason, uint64_t ticket, bool ok,
                    bool kept = false);
/* True while a text of name is with the writer (handed, not yet reported). */
bool persist_writing(const GameServer *s, const std::string &name);
/* The record of an account that is not online whose newest text is still
 * with the writer (persist_queue_record's): what its file will hold, newer
 * than what a read of the file gives. NULL when none waits (or it failed:
 * the file is the account then). The pointer lives until the next report
 * or hand-over of name. */
const Account *persist_pending_record(const GameServer *s, const std::string &name);
/* Each tick: an online account that changed (its place too) is handed to
 * the writer once the change is a moment old, and every account's pools on
 * a slower timer. */
void persist_tick(GameServer *s, double now);

/* ---- drops and pickups answered after their write (item_saves.cpp) ---- */

/* Keeps a drop or pickup done in memory until a write of account's file
 * holds it; a drop's item counts against its map's ground from now on.
 * Cannot fail. */
void item_saves_hold(GameServer *s, const std::string &account, HeldItemMove move);
/* Drops held on map_id: not on its ground yet, but they will be. */
int item_saves_drops_held(const GameServer *s, const std::string &map_id);
/* Whether a drop or pickup of account waits for its write. */
bool item_saves_holds(const GameServer *s, const std::string &account);
/* Marks map_id after a change of its ground: its players get the ground
 * list once, after the tick's world step or the writer's reports, however
 * many players' moves changed it (each sending the whole list to everyone
 * would let one player's flood multiply into every client). Cannot fail. */
void item_saves_ground_changed(GameServer *s, const std::string &map_id);
/* The end of the tick's world step: each account with moves no text holds
 * yet is handed to the writer once; then the marked maps' ground lists. */
void item_saves_flush(GameServer *s);
/* A report of account's text of ticket: its moves held before that text
 * are answered in order (a drop's item lies down) when written; when it
 * failed, they are undone newest first and refused with
 * "server.item.not_saved", but for a pickup the undo cannot take back (the
 * item wielded or used since), answered as done (the account's next save
 * writes it). A grant is never taken back (what paid for it stays paid in
 * memory): it waits for the account's next text, its mark unchanged,
 * since every later text holds what paid for it. The bag goes to its
 * player once. */
void item_saves_report(GameServer *s, const std::string &account, uint64_t ticket, bool ok);
/* The marked maps' ground lists to their players (item_saves_ground_changed). */
void item_saves_send_grounds(GameServer *s);

/* ---- the ground kept across restarts (ground_store.cpp) ---- */

/* Lays what "<data>/ground.json" holds on the loaded maps, within each
 * map's caps; a file that cannot be read is logged, set aside and the
 * ground starts empty. A file holding drops or pickups a crash cut off
 * (marked) is written again as laid, without them, before anything else
 * is written: false, logged, when it cannot be. Before the tick runs. */
bool ground_store_load(GameServer *s);
/* A drop or pickup of account (or a move of it taken back): its next text
 * waits for a ground text handed after it, which marks the item with that
 * text's number. */
void ground_store_picked(GameServer *s, const std::string &account);
/* The ground ticket account's next text must follow (handing the ground
 * now when no text handed holds its latest pickup); 0 for none. */
uint64_t ground_store_first(GameServer *s, const std::string &account);
/* Each tick: the ground handed every few seconds when it changed; with
 * force, now (the clean stop). */
void ground_store_tick(GameServer *s, double now, bool force);
/* A report of the writer about the ground's text of ticket. */
void ground_store_report(GameServer *s, uint64_t ticket, bool ok);
/* The ground's file, "<data>/ground.json". */
std::string ground_store_path(const GameServer *s);

#endif
