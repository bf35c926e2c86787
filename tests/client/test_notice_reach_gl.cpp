/* Every refusal and result the stand-in sends reaches a player who has a
 * window open over the figure: each reason key of the stand-in's sources
 * (the same scan as the server's text test) is shown the two ways the
 * client gets one, as a notice and as a System line of the chat, while the
 * shop, the character and inventory window, the friends window or the stat
 * window lies over the player, at 1280 x 720 and 1000 x 600. Each must be
 * readable whole somewhere the player can see: the covering window's status
 * line, or the chat's newest row where no window lies over it. The windows
 * are the game's, with the interface font, on a real OpenGL display under a
 * private Xvfb, and the notices' echo is installed as the world installs it
 * (world_windows_install). A picture of each window with the bag-full
 * refusal goes to pictures/client_screens/. */
#include "../render/gl_fixture.h"

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "chat_rules.h"
#include "client_world.h"
#include "combat/combat_hud.h"
#include "entity_payloads.h"
#include "loc.h"
#include "msg_types.h"
#include "server_reason_keys.h"
#include "state/entity_manager.h"
#include "temp_workdir.h"
#include "ui/client_theme.h"
#include "ui/client_ui_util.h"
#include "ui/combat_hud_ui.h"
#include "world_windows.h"

namespace {

namespace fs = std::filesystem;

/* The game's windows over one context, shown one at a time. */
struct Windows {
    ChatUI chat{};
    TradeUI trade{};
    PartyUI party{};
    FriendsUI friends{};
    ContextMenuUI menu{};
    SocialWindows social{};
    ShopUI shop{};
    CraftingUI crafting{};
    ShopWindows shops{};
    InventoryUI inv{};
    StatUI stat{};
    WorldWindows world{};
    QueuedSends sends; /* where the shop's close goes */

    Windows(N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h) {
        chat_ui_init(&chat, gui, font, w, h);
        trade_ui_init(&trade, gui, font, w, h);
        party_ui_init(&party, gui, font, w, h);
        friends_ui_init(&friends, gui, font, w, h);
        social = SocialWindows{&chat, &trade, &party, &friends, &menu};
        inventory_ui_init(&inv, gui, font, w, h);
        inventory_init(&inv.inventory);
        inventory_set_capacity(&inv.inventory, 24);
        inventory_add_item(&inv.inventory, ITEM_WEAPON, "short_sword", 1);
        inventory_add_item(&inv.inventory, ITEM_POTION, "red_potion", 5);
        inventory_add_money(&inv.inventory, 50);
        shop_ui_init(&shop, gui, font, w, h);
        shop_ui_set_inventory(&shop, &inv.inventory);
        crafting_ui_init(&crafting, gui, font, w, h);
        shops = ShopWindows{nullptr, &shop, nullptr, nullptr, &crafting, &inv.inventory};
        stat_ui_init(&stat, gui, w, h);
        world = WorldWindows{&inv, &stat, nullptr, &social, &shops, nullptr, nullptr};
        world_windows_install(&world);
    }
    ~Windows() {
        world_windows_install(nullptr);
        stat_ui_destroy(&stat);
        shop_ui_destroy(&shop);
        crafting_ui_destroy(&crafting);
        inventory_ui_destroy(&inv);
        friends_ui_destroy(&friends);
        party_ui_destroy(&party);
        trade_ui_destroy(&trade);
        chat_ui_destroy(&chat);
    }

    void open_shop() {
        const WireMsg open(MSG_SHOP_OPEN, [](NETW_MSG *m) {
            add_int_to_msg(m, 3000);
            add_int_to_msg(m, 50);
            add_int_to_msg(m, 2);
            for (const char *id : {"short_sword", "short_bow"}) {
                add_int_to_msg(m, ITEM_WEAPON);
                add_strdup_to_msg(m, id);
                add_int_to_msg(m, 40);
                add_int_to_msg(m, -1);
            }
        });
        shop_ui_handle_open(&shop, open.get());
    }
    /* Shows window k (0 shop, 1 bag, 2 friends, 3 stat), hides the others. */
    void show_only(int k) {
        if (shop.visible) {
            shop_ui_close(&shop);
            shop_ui_submit(&shop, sends.netw());
            sends.take();
        }
        if (inv.visible) inventory_ui_toggle(&inv);
        if (friends.visible) friends_ui_toggle(&friends);
        if (stat.visible) stat_ui_toggle(&stat);
        if (k == 0) open_shop();
        if (k == 1) inventory_ui_toggle(&inv);
        if (k == 2) friends_ui_toggle(&friends);
        if (k == 3) stat_ui_toggle(&stat);
    }
    /* The windows' next pass: what was marked is rebuilt. */
    void settle() {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_TIMER;
        shop_ui_process_event(&shop, &ev);
        inventory_ui_process_event(&inv, &ev);
        friends_ui_process_event(&friends, &ev);
        stat_ui_submit(&stat, nullptr);
    }
    int win_of(int k) const { return k == 0 ? shop.win_id : k == 1 ? inv.win_id : k == 2 ? friends.win_id : stat.win_id; }
    int status_of(int k) const { return k == 0 ? shop.lbl_status : k == 1 ? inv.lbl_status : k == 3 ? stat.lbl_status : -1; }
};

/* True when the widget's whole rectangle is on the display and no window
 * above win covers its corners or centre. */
bool seen(N_GUI_CTX *gui, int win, int widget, int w, int h) {
    float x, y, ww, wh;
    if (widget < 0 || !n_gui_widget_screen_rect(gui, widget, &x, &y, &ww, &wh)) return false;
    if (x < 0 || y < 0 || x + ww > (float)w || y + wh > (float)h) return false;
    const float px[] = {x + 1, x + ww / 2, x + ww - 1}, py = y + wh / 2;
    for (float p : px)
        if (client_gui_window_covered_at(gui, win, p, py)) return false;
    return true;
}

/* Where text can be read: "status" when the covering window's status line
 * shows it whole and uncovered, "chat" when the chat's newest row does
 * (whole, on the display, no window over it), else "". */
std::string where_read(Windows &ws, N_GUI_CTX *gui, ALLEGRO_FONT *font, int k, const std::string &text, int w, int h) {
    const int lbl = ws.status_of(k);
    if (lbl >= 0 && n_gui_label_get_text(gui, lbl) == text && n_gui_label_fits(gui, lbl, nullptr, nullptr) &&
        seen(gui, ws.win_of(k), lbl, w, h))
        return "status";
    const int slot = chat_ui_row_slot(&ws.chat, CHAT_VISIBLE_LINES - 1);
    if (slot < 0 || ws.chat.log[slot].text != text) return "";
    char row[512];
    chat_ui_format_entry(&ws.chat, &ws.chat.log[slot], row, sizeof(row));
    float x, y, lw, lh;
    if (!chat_ui_log_rect(&ws.chat, &x, &y, &lw, &lh)) return "";
    const float ry = y + 4 + (float)(CHAT_VISIBLE_LINES - 1) * (float)ws.chat.line_height + (float)ws.chat.line_height / 2;
    const float tw = (float)al_get_text_width(font, row);
    if (tw > lw - 8 || ry > (float)h) return "";
    for (float px = x + 4; px <= x + 4 + tw; px += 8)
        if (client_gui_window_covered_at(gui, ws.chat.input_win_id, px, ry)) return "";
    return "chat";
}

/* The context drawn as a frame is, the player's notice floating in the
 * middle under the windows. */
void shoot(N_GUI_CTX *gui, ALLEGRO_FONT *font, Windows &ws, int w, int h, const fs::path &file) {
    ALLEGRO_BITMAP *pic = al_create_bitmap(w, h);
    ASSERT_NE(pic, nullptr);
    al_set_target_bitmap(pic);
    al_clear_to_color(al_map_rgb(34, 52, 38));
    /* the frame's order: the world's texts, then the windows over them */
    combat_hud_draw_floats(font, 0.0f, 0, 0, 0, 0, 1);
    chat_ui_draw(&ws.chat);
    n_gui_draw(gui);
    EXPECT_TRUE(al_save_bitmap(file.c_str(), pic)) << file;
    al_destroy_bitmap(pic);
}

/* The display size the windows are laid out for: the camera keeps the
 * player in its middle. */
int g_w = 0, g_h = 0;
void centre(float, float, float, float, float, float, float *sx, float *sy) {
    *sx = (float)g_w / 2;
    *sy = (float)g_h / 2;
}

} // namespace

TEST(NoticeReachGl, EveryStandInReasonIsReadWithTheShopBagFriendsOrStatWindowOver) {
    const fs::path pictures = fs::current_path() / "pictures" / "client_screens";
    fs::create_directories(pictures);
    const std::set<std::string> keys = server_reason_keys();
    ASSERT_GT(keys.size(), 100u);
    for (const char *k : {"server.shop.bag_full", "server.friend.no_such_player", "server.trade.invite_expired",
                          "server.party.loot_on_ground", "server.stat.no_points"})
        ASSERT_TRUE(keys.count(k)) << k;

    TempWorkdir wd;
    fs::create_directories("assets");
    fs::create_directory_symlink(fs::path(VASKORO_SOURCE_DIR) / "assets/locale", "assets/locale");
    ASSERT_EQ(loc_init("en"), 0);
    const struct {
        int w, h;
    } sizes[] = {{1280, 720}, {1000, 600}};
    const char *names[] = {"shop", "bag", "friends", "stat"};
    /* one display for both sizes: the windows lay themselves out for the
     * size they are given, and the pictures are drawn off the screen */
    GlDisplay gl(1280, 720);
    ASSERT_TRUE(gl.ok());
    ASSERT_TRUE(al_init_font_addon());
    ASSERT_TRUE(al_init_ttf_addon());
    g_client_config.font_size = 16;
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    ALLEGRO_FONT *font = al_load_ttf_font(ttf.c_str(), 16, 0);
    ASSERT_NE(font, nullptr);
    for (const auto &size : sizes) {
        g_w = size.w;
        g_h = size.h;
        N_GUI_CTX *gui = n_gui_new_ctx(font);
        ASSERT_NE(gui, nullptr);
        n_gui_set_display_size(gui, (float)size.w, (float)size.h);
        client_theme_apply(gui, "parchment");
        entity_manager_init();
        entity_manager_register_local(1, 0, 40.5f, 40.5f);
        combat_hud_clear_texts();
        combat_hud_set_projection(centre);
        {
            Windows ws(gui, font, size.w, size.h);
            /* the camera keeps the player in the middle of the display */
            combat_hud_note_player_spot((float)size.w / 2, (float)size.h / 2);
            for (int k = 0; k < 4; k++) {
                ws.show_only(k);
                ASSERT_GE(combat_hud_notice_cover(gui), 0) << names[k] << " lies over the player";
                EXPECT_EQ(combat_hud_notice_cover(gui), ws.win_of(k)) << names[k];
                int unread = 0;
                for (const std::string &key : keys) {
                    const std::string text = loc(key.c_str());
                    ASSERT_NE(text, key) << key << " has no words";
                    for (int way = 0; way < 2; way++) {
                        if (way == 0) {
                            combat_hud_show_local_notice(key.c_str());
                        } else {
                            const WireMsg line(MSG_CHAT_RECV, [&](NETW_MSG *m) {
                                add_int_to_msg(m, CHAT_SYSTEM);
                                add_int_to_msg(m, -1);
                                add_strdup_to_msg(m, "");
                                add_strdup_to_msg(m, key.c_str());
                                add_strdup_to_msg(m, "");
                            });
                            chat_ui_handle_recv(&ws.chat, line.get());
                        }
                        ws.settle();
                        const std::string where = where_read(ws, gui, font, k, text, size.w, size.h);
                        if (where.empty() && unread++ < 8)
                            ADD_FAILURE() << size.w << "x" << size.h << " " << names[k] << ": " << key << " ("
                                          << (way ? "a System line" : "a notice") << ") is read nowhere";
                    }
                }
                EXPECT_EQ(unread, 0) << names[k] << " at " << size.w << "x" << size.h;
                if (size.w == 1280) {
                    combat_hud_clear_texts();
                    combat_hud_show_local_notice("server.shop.bag_full");
                    ws.settle();
                    shoot(gui, font, ws, size.w, size.h, pictures / (std::string("notice_over_") + names[k] + ".png"));
                }
            }
        }
        combat_hud_set_projection(nullptr);
        combat_hud_forget_player_spot();
        entity_manager_shutdown();
        n_gui_destroy_ctx(&gui);
    }
    al_destroy_font(font);
    loc_shutdown();
}
