/* What the in-process runs that click through the game windows share: the
 * screen rectangles of the toolkit's widgets, a point on an entity's figure
 * that the hit test gives to it, the messages the client sent and received
 * (read off its send and receive paths), and a snapshot of the windows
 * taken each frame on the client's thread that the driver waits on. */
#ifndef VASKORO_TEST_CLIENT_FLOW_WINDOWS_H
#define VASKORO_TEST_CLIENT_FLOW_WINDOWS_H

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <allegro5/allegro_x.h>
#include <cJSON.h>

#include "client_world.h"
#include "core/client_msg.h"
#include "entity/entity_hit.h"
#include "flow_fixture.h"
#include "game_bot.h"
#include "render/iso_pick.h"
#include "net/server_dispatch.h"
#include "tool_run.h"

namespace flow_test {

/* A widget's place on the screen; ok false when it has none. */
struct Rect {
    bool ok = false;
    float x = 0, y = 0, w = 0, h = 0;
};

inline Rect rect_of(N_GUI_CTX *gui, int id) {
    Rect r;
    r.ok = id >= 0 && n_gui_widget_screen_rect(gui, id, &r.x, &r.y, &r.w, &r.h);
    return r;
}

/* The window's button labelled label, or its first text field (NULL). */
inline Rect widget_in(N_GUI_CTX *gui, int win, const char *label) {
    const N_GUI_WINDOW *w = win >= 0 ? n_gui_get_window(gui, win) : nullptr;
    if (!w) return Rect{};
    list_foreach(node, w->widgets) {
        const N_GUI_WIDGET *wd = (const N_GUI_WIDGET *)node->ptr;
        if (!label && wd->type == N_GUI_TYPE_TEXTAREA) return rect_of(gui, wd->id);
        if (label && wd->type == N_GUI_TYPE_BUTTON && std::strcmp(n_gui_button_get_label(gui, wd->id), label) == 0)
            return rect_of(gui, wd->id);
    }
    return Rect{};
}

/* The head of a snapshot (see SnapshotBox) that checks places against its
 * frame's screen: the frame's number and the size the world drew it at. */
struct ScreenSnapshot {
    int frames = 0;
    int vw = 0, vh = 0;
    void read_screen(const ClientWorld *w) {
        vw = w->draw.screen_w;
        vh = w->draw.screen_h;
    }
};

/* True when r is wholly on the screen of snapshot s. */
inline bool on_screen(const Rect &r, const ScreenSnapshot &s) {
    return r.ok && r.x >= 0 && r.y >= 0 && r.x + r.w <= (float)s.vw && r.y + r.h <= (float)s.vh;
}

/* One xdotool command on this test's X server (keys held or typed reach
 * both the key events and the keyboard state walking reads); true when it
 * worked. */
inline bool xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r.status == 0;
}

/* A click at the rectangle's centre. */
/* The client's X window resized from outside, as a window manager would. */
inline bool resize_window(int w, int h) {
    const XID win = g_world.app && g_world.app->display ? al_get_x_window_id(g_world.app->display) : 0;
    if (!win) return false;
    const ToolResult r = run_tool({"xdotool", "windowsize", std::to_string(win), std::to_string(w), std::to_string(h)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

inline void click(Driver &d, const Rect &r) { d.click((int)(r.x + r.w / 2), (int)(r.y + r.h / 2)); }

/* Shift and a right click at (x, y): the context menu of what lies there. */
inline void menu_at(Driver &d, float x, float y) {
    d.key_down(ALLEGRO_KEY_LSHIFT);
    d.mouse(ALLEGRO_EVENT_MOUSE_AXES, (int)x, (int)y, 0);
    d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)x, (int)y, 2);
    d.mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)x, (int)y, 2);
    d.key_up(ALLEGRO_KEY_LSHIFT);
}

/* Where the world point (wx, wy, wz) is on the screen, through the world's camera. */
inline void screen_of(const ClientWorld *w, float wx, float wy, float wz, float *sx, float *sy) {
    float ix = 0, iy = 0;
    map_renderer_world_to_iso(wx, wy, wz, &ix, &iy);
    *sx = (ix + w->camera->x) * w->camera->zoom;
    *sy = (iy + w->camera->y) * w->camera->zoom;
}

/* True with a point (*sx, *sy) on e's figure, above its feet, that the hit
 * test gives to e (me is the local player, never hit). The hit test reads
 * the figure's pixels, so a point on its edge may be off it a frame later
 * (another frame of its strip, the figure a pixel over): the point taken
 * has the figure all round it, where the figure has such a point. */
inline bool figure_point(const ClientWorld *w, const RemoteEntity &e, int me, float *sx, float *sy) {
    float ax = 0, ay = 0;
    screen_of(w, e.wx, e.wy, e.wz, &ax, &ay);
    auto on = [&](float x, float y) { return entity_hit_test(x, y, me, 0, 0, 1, nullptr) == e.entity_id; };
    const float kRim = 4;
    bool found = false;
    for (float dy = 0; dy <= 96; dy += 3)
        for (float dx = -24; dx <= 24; dx += 3) {
            const float x = ax + dx, y = ay - dy;
            if (!on(x, y)) continue;
            if (!found) *sx = x, *sy = y;
            found = true;
            if (on(x - kRim, y) && on(x + kRim, y) && on(x, y - kRim) && on(x, y + kRim)) {
                *sx = x;
                *sy = y;
                return true;
            }
        }
    return found;
}

/* Every message the client sent and received during a run, decoded. The
 * taps append on the client's thread, the driver reads: under a lock. */
class WireLog {
  public:
    /* Clears what was kept and taps the client's send and receive paths. */
    void attach() {
        {
            std::lock_guard<std::mutex> g(lock_);
            sent_.clear();
            received_.clear();
        }
        client_msg_set_send_tap(on_send, this);
        dispatch_set_receive_tap(on_receive, this);
    }
    void detach() {
        client_msg_set_send_tap(nullptr, nullptr);
        dispatch_set_receive_tap(nullptr, nullptr);
    }
    std::vector<BotMsg> sent(int type) const { return of_type(sent_, type); }
    /* The types the client sent, in order, for a failure's message: the
     * clock's requests and the heartbeats' answers left out. */
    std::string sent_story() const {
        std::lock_guard<std::mutex> g(lock_);
        std::string out;
        for (const BotMsg &m : sent_)
            if (m.type != MSG_CLOCK_SYNC_REQ && m.type != MSG_HEARTBEAT_ACK) out += std::to_string(m.type) + " ";
        return out;
    }
    std::vector<BotMsg> received(int type) const { return of_type(received_, type); }
    /* True once n messages of type were received. */
    bool wait_received(int type, size_t n = 1) const {
        return Driver::wait_until([this, type, n] { return received(type).size() >= n; });
    }

  private:
    static void on_send(const N_STR *wire, void *self) {
        WireLog *l = (WireLog *)self;
        std::lock_guard<std::mutex> g(l->lock_);
        l->sent_.push_back(bot_decode(wire->data, wire->written));
    }
    static void on_receive(const N_STR *raw, void *self) {
        WireLog *l = (WireLog *)self;
        std::lock_guard<std::mutex> g(l->lock_);
        l->received_.push_back(bot_decode(raw->data, raw->written));
    }
    std::vector<BotMsg> of_type(const std::vector<BotMsg> &all, int type) const {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<BotMsg> out;
        for (const BotMsg &m : all)
            if (m.type == type) out.push_back(m);
        return out;
    }
    mutable std::mutex lock_;
    std::vector<BotMsg> sent_, received_;
};

/* The newest snapshot S (a struct with an int `frames`) of what the client
 * showed: put on the client's thread each frame, read by the driver. */
template <typename S> class SnapshotBox {
  public:
    void reset() {
        std::lock_guard<std::mutex> g(lock_);
        s_ = S{};
    }
    /* Keeps s as the newest, numbered one after the last. */
    void put(S s) {
        std::lock_guard<std::mutex> g(lock_);
        s.frames = s_.frames + 1;
        s_ = std::move(s);
    }
    S get() const {
        std::lock_guard<std::mutex> g(lock_);
        return s_;
    }
    /* The draw tick's window hook's work, on the client's thread: once the
     * client has its GUI (the first frames come before it), read(w, gui, s)
     * fills a fresh snapshot from the world, kept as the newest. */
    void take(void (*read)(ClientWorld *w, N_GUI_CTX *gui, S &s)) {
        ClientWorld *w = &g_world;
        N_GUI_CTX *gui = w->app ? w->app->gui : nullptr;
        if (!gui) return;
        S s;
        read(w, gui, s);
        put(std::move(s));
    }
    /* A test for a wait: true once a snapshot taken after this call
     * satisfies pred. */
    template <typename P> std::function<bool()> fresh(P pred) const {
        const int seen = get().frames;
        return [this, seen, pred] {
            const S s = get();
            return s.frames > seen && pred(s);
        };
    }
    /* True once a snapshot taken after the call satisfies pred. */
    template <typename P> bool until(P pred) const { return Driver::wait_until(fresh(pred)); }

  private:
    mutable std::mutex lock_;
    S s_;
};

/* The other player: a bot that keeps reading (so it answers the server's
 * heartbeats) while the driver waits for the client, whose snapshots and
 * wire it reads. */
template <typename S> struct BotPeer {
    BotPeer(const SnapshotBox<S> &snaps, const WireLog &wire) : snaps_(snaps), wire_(wire) {}
    GameBot bot;
    /* True once pred holds; what the bot reads meanwhile is kept. It reads
     * the wire whatever is kept already: reading the kept ones round again
     * answered no heartbeat, and the stand-in ended the bot's session after
     * its 30 s (on a loaded machine a step of a flow can take that long). */
    bool until(const std::function<bool()> &pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Driver::kWaitMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            BotMsg m = bot.next_from_wire(5);
            if (m.type >= 0) bot.pending.push_back(m);
        }
        return true;
    }
    /* A frame drawn after the call whose snapshot satisfies pred. */
    template <typename P> bool snap_until(P pred) { return until(snaps_.fresh(pred)); }
    bool frames(int n) {
        const unsigned long target = client_frames_presented() + (unsigned long)n;
        return until([target] { return client_frames_presented() >= target; });
    }
    bool client_got(int type, size_t n = 1) {
        return until([this, type, n] { return wire_.received(type).size() >= n; });
    }
    void type_only(int type) {
        N_STR *w = client_msg_make_type_only(type);
        if (w) bot.send_raw(std::string(w->data, w->written));
        free_nstr(&w);
    }
    /* A round trip: what the server made of everything sent before has
     * been read. */
    bool sync() {
        bot.send(MSG_CLOCK_SYNC_REQ, {}, {}, {0.5});
        return bot.wait_for(MSG_CLOCK_SYNC_RESP).type >= 0;
    }
    bool pending(int type) const {
        for (const BotMsg &m : bot.pending)
            if (m.type == type) return true;
        return false;
    }

  private:
    const SnapshotBox<S> &snaps_;
    const WireLog &wire_;
};

/* The two-player start's entry (FlowTest::start_knight_and_bard): the
 * client logs in as knight, hook takes its snapshots from then on, and once
 * its world is ready the peer's bot walks in as bard, whose entity id goes
 * to eid. True once a snapshot sees the bot's figure where a click reaches
 * it (`bot_seen`, `bot_click_ok`: snap_bot). */
template <typename S>
bool enter_knight_and_bard(Driver &d, BotPeer<S> &peer, int port, void (*hook)(void *), const LogCapture &log,
                           int &eid) {
    if (!log_in(d, "pen-knight", 2)) return false;
    g_world.draw.hooks.windows = hook;
    if (!log.wait_for("world ready ")) return false;
    eid = bot_enter_world(peer.bot, port, "bard", "pen-bard", false);
    return eid >= 0 && peer.snap_until([](const S &s) { return s.bot_seen && s.bot_click_ok; });
}

/* How many of id the bag of an inventory sync holds. */
inline int count_in(const BotMsg &inv, const char *id) {
    int n = 0;
    const int count = inv.ints.size() >= 2 ? inv.ints[1] : 0;
    for (int k = 0; k < count && k < (int)inv.strs.size() && 4 + 3 * k < (int)inv.ints.size(); k++)
        if (inv.strs[k] == id) n += inv.ints[4 + 3 * k];
    return n;
}

/* The bag window's cells as drawn into snapshot s (its `cells`, the slot
 * each shows in `cell_slot`, -1 past the bag, and a copy of the `bag`). */
template <typename S> void snap_bag(N_GUI_CTX *gui, const InventoryUI &inv, S &s) {
    for (int k = 0; k < INV_UI_VISIBLE_CELLS; k++) {
        s.cells[k] = rect_of(gui, inv.grid_btn[k]);
        const int i = inv.scroll_offset * INV_UI_COLUMNS + k;
        s.cell_slot[k] = i < inv.display_len ? inv.row_to_slot[i] : -1;
    }
    std::memcpy(s.bag, inv.inventory.slots, sizeof(s.bag));
}

/* The other player's figure eid into snapshot s: whether it is there
 * (`bot_seen`) and a point on it the hit test gives to it (`bot_click_ok`,
 * `bot_x`, `bot_y`), with the local player me. */
template <typename S> void snap_bot(const ClientWorld *w, int eid, int me, S &s) {
    const RemoteEntity *bot = eid >= 0 ? entity_manager_get(eid) : nullptr;
    if (!bot || !bot->active) return;
    s.bot_seen = true;
    s.bot_click_ok = figure_point(w, *bot, me, &s.bot_x, &s.bot_y);
}

/* The chat's log as drawn into snapshot s (its `chat_rows`, oldest
 * first). */
template <typename S> void snap_chat(const ChatUI &chat, S &s) {
    for (int j = 0; j < CHAT_VISIBLE_LINES; j++) {
        const int slot = chat_ui_row_slot(&chat, j);
        if (slot < 0) continue;
        char row[512];
        chat_ui_format_entry(&chat, &chat.log[slot], row, sizeof(row));
        s.chat_rows.push_back(row);
    }
}

/* The trade window into snapshot s: the invitation's Accept, whether the
 * trade shows, both locks, and Lock and Confirm while they take a click
 * (`trade_accept`, `trade_visible`, `lock_local`, `lock_remote`,
 * `trade_lock`, `trade_confirm`). */
template <typename S> void snap_trade(N_GUI_CTX *gui, const TradeUI &trade, S &s) {
    s.trade_accept = widget_in(gui, trade.invite_win_id, "Accept");
    s.trade_visible = trade.trade_visible && trade.trade_win_id >= 0;
    s.lock_local = trade.lock_local;
    s.lock_remote = trade.lock_remote;
    if (n_gui_is_widget_enabled(gui, trade.trade_btn_lock)) s.trade_lock = rect_of(gui, trade.trade_btn_lock);
    if (n_gui_is_widget_enabled(gui, trade.trade_btn_confirm)) s.trade_confirm = rect_of(gui, trade.trade_btn_confirm);
}

/* What a flow in which the client asks the bot to trade reads each frame
 * (with `me`, the chat's and the bot's fields, `menu_open`, `menu_trade`,
 * the trade window's and `remote_slots`). */
template <typename S> void snap_trading(ClientWorld *w, N_GUI_CTX *gui, int bot_eid, S &s) {
    s.me = w->input.entity_id;
    snap_chat(w->chat, s);
    snap_bot(w, bot_eid, s.me, s);
    s.menu_open = context_menu_is_open(&w->context_menu);
    if (s.menu_open) s.menu_trade = widget_in(gui, w->context_menu.win_id, "Trade");
    snap_trade(gui, w->trade, s);
    s.remote_slots = w->trade.offer_remote.slot_count;
}

/* The client asks the bot to trade (Shift and a right click on its figure,
 * the menu's Trade), the bot accepts, offers a red potion and locks, and
 * the client locks: true once both locks show and Confirm can be clicked. */
template <typename S, typename P> bool trade_to_both_locked(Driver &d, P &peer, const SnapshotBox<S> &snaps) {
    flow_test::menu_at(d, snaps.get().bot_x, snaps.get().bot_y);
    if (!peer.snap_until([](const S &s) { return s.menu_open && s.menu_trade.ok; })) return false;
    click(d, snaps.get().menu_trade);
    if (peer.bot.wait_for(MSG_TRADE_REQUEST).type < 0) return false;
    peer.type_only(MSG_TRADE_ACCEPT);
    if (peer.bot.wait_for(MSG_TRADE_OFFER_UPDATE).type < 0) return false;
    peer.bot.send(MSG_TRADE_OFFER_UPDATE, {0, 1, ITEM_POTION, 1, 0}, {"red_potion"});
    if (!peer.snap_until([](const S &s) { return s.trade_visible && s.remote_slots == 1; })) return false;
    peer.bot.send(MSG_TRADE_LOCK, {0});
    if (!peer.snap_until([](const S &s) { return s.lock_remote && s.trade_lock.ok; })) return false;
    click(d, snaps.get().trade_lock);
    return peer.snap_until([](const S &s) { return s.lock_local && s.lock_remote && s.trade_confirm.ok; });
}

/* The bag window's cell showing id in snapshot s (with `cell_slot`, the
 * slot each visible cell shows, and `bag`), -1 for none. */
template <typename S> int slot_cell(const S &s, const char *id) {
    for (int k = 0; k < INV_UI_VISIBLE_CELLS; k++)
        if (s.cell_slot[k] >= 0 && std::strcmp(s.bag[s.cell_slot[k]].item_id, id) == 0) return k;
    return -1;
}

/* The sample tree copied to root, its spawn beside the merchant, who
 * stands still; returns root as a string. */
inline std::string merchant_world(const std::filesystem::path &root) {
    namespace fs = std::filesystem;
    fs::copy(fs::path(VASKORO_SOURCE_DIR) / "assets", root, fs::copy_options::recursive | fs::copy_options::skip_symlinks);
    auto edit = [](const fs::path &p, auto fn) {
        std::ifstream in(p);
        std::stringstream text;
        text << in.rdbuf();
        cJSON *j = cJSON_Parse(text.str().c_str());
        fn(j);
        char *out = cJSON_PrintUnformatted(j);
        std::ofstream(p, std::ios::trunc) << out;
        free(out);
        cJSON_Delete(j);
    };
    edit(root / "maps/world_valdor/map.json", [](cJSON *m) {
        cJSON *sp = cJSON_GetObjectItemCaseSensitive(m, "default_spawn");
        cJSON_ReplaceItemInObject(sp, "tile_x", cJSON_CreateNumber(19));
        cJSON_ReplaceItemInObject(sp, "tile_y", cJSON_CreateNumber(20));
    });
    edit(root / "maps/world_valdor/1_1.json", [](cJSON *c) {
        cJSON *sp = nullptr;
        cJSON_ArrayForEach(sp, cJSON_GetObjectItemCaseSensitive(c, "spawn_points")) {
            if (std::strcmp(cJSON_GetObjectItemCaseSensitive(sp, "id")->valuestring, "merchant_1") != 0) continue;
            cJSON *one = cJSON_CreateArray();
            cJSON *p = cJSON_CreateObject();
            cJSON_AddNumberToObject(p, "tile_x", 20);
            cJSON_AddNumberToObject(p, "tile_y", 20);
            cJSON_AddItemToArray(one, p);
            cJSON_ReplaceItemInObject(sp, "patrol", one);
        }
    });
    return root.string();
}

/* Waits until the stand-in srv has written the logout of account name (a
 * bot entered the world and left once), lets edit change the saved
 * character's JSON object and writes the file back under data, for the
 * next login to read. The logout's save reaches the disk after the close
 * of its connection, and an edit made before would be written over. False
 * when no character was saved in time. */
inline bool edit_saved_character(const ServerProcess &srv, const std::string &data, const std::string &name,
                                 const std::function<void(cJSON *character)> &edit) {
    const std::filesystem::path account = std::filesystem::path(data) / "accounts" / (name + ".json");
    if (!Driver::wait_until([&] { return logout_saved(srv, name); })) return false;
    cJSON *root = nullptr;
    Driver::wait_until([&] {
        std::ifstream in(account);
        std::stringstream text;
        text << in.rdbuf();
        root = cJSON_Parse(text.str().c_str());
        if (root && !cJSON_GetObjectItem(root, "character")) {
            cJSON_Delete(root);
            root = nullptr;
        }
        return root != nullptr;
    });
    if (!root) return false;
    edit(cJSON_GetObjectItem(root, "character"));
    char *out = cJSON_Print(root);
    std::ofstream(account, std::ios::trunc) << out;
    free(out);
    cJSON_Delete(root);
    return true;
}

} // namespace flow_test

#endif
