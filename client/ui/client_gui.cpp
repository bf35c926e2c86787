/* Per-account window layouts and the remembered built-in positions. */
#include "ui/client_gui.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/last_login.h"
#include "loc.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_log.h"

namespace {

struct DefaultPos {
    char title[128];
    float x, y, w, h;
};

DefaultPos g_defaults[CLIENT_GUI_MAX_DEFAULTS];
int g_default_count = 0;

/* Windows that open only on the player's or the server's request in the
 * current session, never because an old layout had them open. */
constexpr const char *kStartClosed[][2] = {
    {"ui.win.moderation", "Moderation"},
    {"ui.win.chat_log_viewer", "Chat Log Viewer"},
    {"ui.win.teleport_spawns", "Teleport — Spawns"},
    {"ui.win.self_tools", "Self Tools — Admin / Mod"},
    {"ui.win.edit_player", "Edit Player"},
    {"ui.win.character_inventory", "Character & Inventory"},
    {"ui.win.stat_distribution", "Stat Distribution"},
    {"ui.win.spellbook", "Spellbook"},
    {"ui.win.skillbook", "Skillbook"},
    {"ui.win.quest_log", "Quest Log"},
    {"ui.win.friends", "Friends"},
    {"ui.win.party", "Party"},
    {"ui.win.trade", "Trade"},
    {"ui.win.trade_request", "Trade Request"},
    {"ui.win.party_invite", "Party Invite"},
    {"ui.win.loot_roll", "Loot Roll"},
    {"ui.win.skill_trainer", "Skill Trainer"},
};

constexpr int kMaxNotedWindows = 256;

/* The layout path of an account, or false. */
bool layout_path(const char *account, char *path, size_t size) {
    return client_gui_user_file(path, size, "gui_", account) != 0;
}

constexpr size_t kPathSize = 256; /* 255 characters and the terminator */

}  // namespace

int client_gui_user_file(char *path, size_t size, const char *prefix, const char *account) {
    if (!path || size == 0 || !account || !account[0]) return 0;
    if (strchr(account, '/') || strchr(account, '\\') || strcmp(account, ".") == 0 || strcmp(account, "..") == 0) {
        n_log(LOG_WARNING, "client_gui: rejecting suspicious username '%s'", account);
        return 0;
    }
    const int n = snprintf(path, size, "config/%s%s.json", prefix ? prefix : "", account);
    return n > 0 && static_cast<size_t>(n) < size;
}

void client_gui_save(const char *account, N_GUI_CTX *gui) {
    char path[kPathSize];
    if (!gui || !layout_path(account, path, sizeof(path))) return;
    mkdir("config", 0755); /* the first save on a fresh machine */
    if (n_gui_save_layout_json(gui, path) == 0) {
        n_log(LOG_INFO, "client_gui: saved layout to %s", path);
    } else {
        n_log(LOG_WARNING, "client_gui: failed to save layout to %s", path);
    }
}

void client_gui_load(const char *account, N_GUI_CTX *gui) {
    char path[kPathSize];
    if (!gui || !layout_path(account, path, sizeof(path))) return;
    struct Noted {
        int id, mode, value;
        float w, h;
    } noted[kMaxNotedWindows];
    int count = 0;
    list_foreach(node, gui->windows) {
        if (count >= kMaxNotedWindows) break;
        const N_GUI_WINDOW *w = static_cast<const N_GUI_WINDOW *>(node->ptr);
        noted[count++] = {w->id, w->z_order, w->z_value, w->w, w->h};
    }
    if (n_gui_load_layout_json(gui, path) == 0) {
        n_log(LOG_INFO, "client_gui: applied saved layout from %s", path);
    }
    /* The layout gives back where the player put each window, not its
     * size: a window is as large as its own controls need at this font
     * and screen, and a size saved on another display (scaled to this
     * one) cut them off (Confirm under the stat window's bottom edge at
     * 1000 x 600 after a game at 1280 x 720). Only a window the player
     * can resize keeps the size the player gave it. */
    for (int i = 0; i < count; i++) {
        n_gui_window_set_zorder(gui, noted[i].id, noted[i].mode, noted[i].value);
        N_GUI_WINDOW *w = n_gui_get_window(gui, noted[i].id);
        if (w && !(w->flags & N_GUI_WIN_RESIZABLE)) {
            w->w = noted[i].w;
            w->h = noted[i].h;
        }
    }
    for (int i = 0; i < gui->pending_layout_count; i++) gui->pending_layout[i].w = gui->pending_layout[i].h = 0;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = static_cast<const N_GUI_WINDOW *>(node->ptr);
        for (const auto &entry : kStartClosed) {
            if (strcmp(w->title, loc_str(entry[0], entry[1])) == 0) {
                n_gui_close_window(gui, w->id);
                break;
            }
        }
    }
}

void client_gui_reset_file(const char *account) {
    char path[kPathSize];
    if (!layout_path(account, path, sizeof(path))) return;
    if (remove(path) == 0) n_log(LOG_INFO, "client_gui: deleted %s", path);
}

int client_gui_reset_last(void) {
    char name[LAST_LOGIN_NAME_MAX + 1];
    if (!last_login_read(LAST_LOGIN_PATH, name)) return 0;
    client_gui_reset_file(name);
    return 1;
}

void client_gui_capture_defaults(N_GUI_CTX *gui) {
    g_default_count = 0;
    if (!gui) return;
    list_foreach(node, gui->windows) {
        if (g_default_count >= CLIENT_GUI_MAX_DEFAULTS) break;
        const N_GUI_WINDOW *w = static_cast<const N_GUI_WINDOW *>(node->ptr);
        DefaultPos &d = g_defaults[g_default_count++];
        n_gui_utf8_copy(d.title, sizeof(d.title), w->title);
        d.x = w->x;
        d.y = w->y;
        d.w = w->w;
        d.h = w->h;
    }
    n_log(LOG_DEBUG, "client_gui: captured %d default window positions", g_default_count);
}

void client_gui_apply_defaults(N_GUI_CTX *gui) {
    if (!gui) return;
    const char *party = loc_str("ui.win.party", "Party");
    list_foreach(node, gui->windows) {
        N_GUI_WINDOW *w = static_cast<N_GUI_WINDOW *>(node->ptr);
        const DefaultPos *found = nullptr;
        for (int i = 0; i < g_default_count && !found; i++) {
            if (strcmp(g_defaults[i].title, w->title) == 0) found = &g_defaults[i];
        }
        if (found) {
            n_gui_window_set_rect(gui, w->id, found->x, found->y, found->w, found->h);
            continue;
        }
        if (w->z_order != N_GUI_ZORDER_NORMAL || (w->flags & N_GUI_WIN_FRAMELESS) ||
            strcmp(w->title, party) == 0)
            continue;
        if (gui->display_w > 0 && gui->display_h > 0) {
            float x = (gui->display_w - w->w) / 2.0f;
            float y = (gui->display_h - w->h) / 2.0f;
            n_gui_window_set_rect(gui, w->id, x < 0 ? 0 : x, y < 0 ? 0 : y, w->w, w->h);
        }
    }
    gui->pending_layout_count = 0;
    n_log(LOG_INFO, "client_gui: applied default window positions (reset)");
}
