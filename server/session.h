/* A connection's session on the stand-in server: what it holds before
 * the login (its deadlines, its pace, its queued answers), its logged-in
 * account, its player in the world (place, walk, route) and what each
 * concern keeps of it (fighting, items, a party or trade, a shop, the
 * journal, a moderator's own tools), beside the fighter's state an NPC
 * carries too. Owned by the tick thread (GameServer::sessions). */
#ifndef VASKORO_SERVER_SESSION_H
#define VASKORO_SERVER_SESSION_H

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "accounts.h"
#include "combat_stats.h"
#include "directions.h"
#include "input_timing.h"
#include "journal.h"
#include "move_sim.h"
#include "pathfind.h"
#include "shops.h"
#include "social.h"
#include "status_effect.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

/* What every fighter carries besides its pools (combat.cpp, status.cpp). */
struct FightState {
    StatusEffectContainer status{};
    unsigned emitter_slots = 0; /* entity emitter slots 0..7 lit by status effects */
    double next_swing = 0;      /* server time the next attack may land */
    double pools_sent = 0;      /* last 114 for regeneration */
    bool pools_dirty = false;   /* regeneration changed a pool since then */
};

enum SessionState { S_CONNECTED = 0, S_HELLO = 1, S_LOGGED_IN = 2 };

/* A moderator's own toggles (moderation.cpp): for this login only. */
/* An offline account as the moderator's player list last read it. */
struct ModeratorListed {
    std::string name;
    bool moderator = false;
    int64_t muted_until = 0, banned_until = 0;
};

/* A moderator's request kept until its turn (moderation.cpp): its type
 * and the rest of the message, owned. */
struct MsgFree {
    void operator()(NETW_MSG *m) const { delete_msg(&m); }
};
struct ModeratorRequest {
    int type = 0;
    std::unique_ptr<NETW_MSG, MsgFree> msg;
};

struct ModeratorSelf {
    bool invincible = false;
    bool invisible_enemies = false;
    bool invisible_players = false;
    double speed = 1.0; /* the walk speed's multiplier while fast travel is on */
    /* the offline accounts of the last player list and when they were read
     * (server_now; -1 never): a refresh soon after reuses them */
    std::vector<ModeratorListed> offline;
    double offline_read_at = -1;
    /* the moderator's changes still with the writer, and the requests read
     * meanwhile: those wait, in the order sent, until the changes are
     * written, so every answer follows the answers of what was asked
     * before it (a list asked right after a ban shows the ban) */
    int writing = 0;
    std::deque<ModeratorRequest> waiting;
    bool releasing = false; /* the waiting requests are being answered */
};

struct Session {
    uint64_t sid = 0;
    NETWORK *netw = nullptr;
    std::string peer;
    int state = S_CONNECTED;
    double hello_due = 0;              /* server time by which the hello must have come */
    double login_due = 0;              /* after the hello: the time by which the login must have come */
    double last_request_at = -1;       /* server time its last request was read; -1 before */
    /* before the login (admission.cpp): when the connection became a
     * session, clock requests in hand and when they were counted, and the
     * requests ignored or refused */
    double opened_at = 0;
    /* when its client last said it waits for its player (a clock request)
     * and last asked for an asset (-1: never): one that said so since its
     * last asset waits at its login screen (admission.cpp) */
    double said_waiting_at = -1, asked_asset_at = -1;
    double clock_tokens = 0, clock_tokens_at = -1;
    int prelogin_ignored = 0;
    /* the faults its peer repeated, by kind, with their counts
     * (peer_faults.cpp) */
    std::vector<std::pair<const char *, int>> faults;
    /* answers queued and not yet taken by the reactor (sending.cpp): their
     * sizes in order, their sum, the bound, and whether it was passed */
    std::deque<size_t> answer_sizes;
    size_t answer_bytes = 0;
    size_t answer_bound = 0;
    size_t *answer_total = nullptr; /* the server's sum over all sessions */
    bool answers_over = false;
    /* the manifest a hello is answered with, not yet queued: it goes
     * before the session's next answer, or once the tick has read what the
     * session sent with its hello (queue_manifest_due) */
    const N_STR *manifest_due = nullptr;
    bool closing = false;
    std::string close_reason;
    bool kdf_pending = false;
    /* logins refused on this connection (a wrong password, a name without
     * an account, one past the pace): a few end it (login.cpp) */
    int logins_refused = 0;
    /* logged in */
    std::string account;
    std::string player_type;
    bool moderator = false; /* the operator's list or the account file, never the client */
    ModeratorSelf mod;
    int eid = -1;
    bool stats_pending = false; /* first login: world waits for the stat confirm */
    int rolls = 0;
    int rolled[ACCOUNT_STAT_COUNT] = {0, 0, 0, 0, 0, 0};
    bool in_world = false;
    /* in the world */
    std::string map_id;
    CombatStats cs{}; /* pools derived from the account's stats at world entry */
    MoveSimState st{};
    int facing = DIR_DEFAULT;
    int held_dir = -1;
    double last_input = 0;
    InputTiming timing; /* the hold time inputs carry, against what the tick walked */
    bool walking = false;
    uint32_t seq = 0;
    float sent_x = 0, sent_y = 0;
    bool place_untold = false; /* a walk was cut short: the next walk step tells every peer where it stopped */
    double next_heartbeat = 0;
    double last_heartbeat_answer = 0;
    int heartbeat_id = 0;
    bool told_save_failed = false; /* the player heard that a save of its failed */
    double link_rtt = -1; /* the quickest heartbeat round trip of the session, seconds; below 0: none answered yet */
    bool told_bad_echo = false; /* a heartbeat answer's impossible time was logged */
    double next_time_sync = 0;
    /* click-to-move: the route walked like an NPC leg, while routing */
    bool routing = false;
    std::vector<PathNode> route;
    float route_x0 = 0, route_y0 = 0; /* where in the first tile it began (1/256 tile, as sent) */
    double route_start = 0;
    uint32_t route_start_ms = 0;
    int route_path_id = 0;
    /* a walk to a ground item (152): its id, picked up when the walk ends */
    int pickup_gid = -1;
    /* the pace of drops and pickups (items.cpp): requests in hand, and
     * when they were last counted (-1: never, the whole burst in hand) */
    double item_moves = 0;
    double item_moves_at = -1;
    bool item_pace_logged = false; /* the refusals of one run are logged once */
    SessionSocial social;    /* party, trade, dialog (social.h) */
    ShopSession shop;        /* the shop open (shops.h) */
    /* fighting (combat.cpp) */
    FightState fight;
    bool attack_anim = false;   /* the next record shows a swing */
    int target_eid = -1;        /* the entity attacked last: the auto-attack's */
    bool auto_attack = false;
    int swing_waiting_eid = -1; /* an attack asked a little before the weapon's pace: lands at its time */
    int approach_eid = -1;      /* 147: walking into reach of this entity */
    bool approach_force = false;
    int approach_tx = 0, approach_ty = 0; /* its tile when the walk was planned */
    double approach_repath = 0;
    std::map<std::string, double> spell_ready; /* spell id -> server time */
    std::map<std::string, double> skill_ready; /* active skill id -> server time */
    double respawn_at = 0;      /* dead: when it stands up at the spawn */
    /* a walk to a map object (151), used when the walk ends */
    int object_cx = 0, object_cy = 0, object_tx = -1, object_ty = -1;
    /* the maps whose landmarks were last sent (map_view.cpp) */
    std::string landmark_maps;
    SessionJournal journal;  /* the quest and skill last offered (journal.h) */
    bool pace_told = false;  /* told its requests came too fast (pace.cpp) */
    /* the newest walk past the walk pace, served at the next token
     * (pace.cpp): its type and its message, the header read */
    int waiting_walk_type = 0;
    std::unique_ptr<NETW_MSG, MsgFree> waiting_walk;
};

#endif
