/* Pictures of what a player must see over the windows, written into
 * pictures/client_screens/ beside the other client screens, drawn with the
 * game's theme and interface font on a real OpenGL display under a private
 * Xvfb: the bag beside an open trade at 1000 x 600 and 1280 x 720 (they
 * must not cover each other), a blow on the player while the stat window
 * covers the figure (its number must show beside the window, never on it,
 * and a long line whole), the "Server Disconnected" window over the
 * open windows, and the note a death leaves once the player stands up. */
#include "../render/gl_fixture.h"

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "arrow_def.h"
#include "combat/combat_hud.h"
#include "core/reconnect.h"
#include "entity_payloads.h"
#include "inventory.h"
#include "msg_types.h"
#include "potion_def.h"
#include "state/entity_manager.h"
#include "ui/client_theme.h"
#include "ui/combat_hud_ui.h"
#include "ui/death_notice.h"
#include "ui/disconnect_window.h"
#include "ui/friends_ui.h"
#include "ui/inventory_ui.h"
#include "ui/stat_ui.h"
#include "ui/trade_ui.h"
#include "weapon_def.h"
#include "world/window_input.h"

namespace {

namespace fs = std::filesystem;

struct Defs {
    Defs() {
        const std::string a = std::string(VASKORO_SOURCE_DIR) + "/assets/";
        weapon_defs_load((a + "weapons").c_str());
        arrow_defs_load((a + "ammo/arrows").c_str());
        potion_defs_load((a + "potions").c_str());
    }
    ~Defs() {
        weapon_defs_clear();
        arrow_defs_clear();
        potion_defs_clear();
    }
};

/* What draw() put on a w x h picture, saved under name; fn may read it. */
void shoot(int w, int h, const char *name, const std::function<void()> &draw,
           const std::function<void(ALLEGRO_BITMAP *)> &look = nullptr) {
    const fs::path dir = fs::current_path() / "pictures" / "client_screens";
    fs::create_directories(dir);
    ALLEGRO_BITMAP *pic = al_create_bitmap(w, h);
    ASSERT_NE(pic, nullptr);
    al_set_target_bitmap(pic);
    al_clear_to_color(al_map_rgb(34, 52, 38));
    draw();
    std::set<uint32_t> colours;
    al_lock_bitmap(pic, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 3) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(pic, x, y), &r, &g, &b);
            colours.insert((uint32_t)r << 16 | (uint32_t)g << 8 | b);
        }
    if (look) look(pic);
    al_unlock_bitmap(pic);
    EXPECT_GT(colours.size(), 8u) << name;
    EXPECT_TRUE(al_save_bitmap((dir / name).c_str(), pic)) << name;
    al_destroy_bitmap(pic);
}

struct Box {
    float x, y, w, h;
};
Box box_of(N_GUI_CTX *gui, int win_id) {
    const N_GUI_WINDOW *w = n_gui_get_window(gui, win_id);
    return w ? Box{w->x, w->y, w->w, w->h} : Box{0, 0, 0, 0};
}

/* Pixels of the blow's red inside the box. */
int red_inside(ALLEGRO_BITMAP *pic, const Box &b) {
    int n = 0;
    for (int y = (int)b.y; y < (int)(b.y + b.h); y++)
        for (int x = (int)b.x; x < (int)(b.x + b.w); x++) {
            unsigned char r, g, bl;
            al_unmap_rgb(al_get_pixel(pic, x, y), &r, &g, &bl);
            if (r > 200 && g < 90 && bl < 90) n++;
        }
    return n;
}

/* The columns from the first to the last of the blow's red pixels outside
 * the box, 0 when there are none. */
int red_width_outside(ALLEGRO_BITMAP *pic, const Box &b) {
    int first = INT_MAX, last = -1;
    for (int y = 0; y < al_get_bitmap_height(pic); y++)
        for (int x = 0; x < al_get_bitmap_width(pic); x++) {
            if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) continue;
            unsigned char r, g, bl;
            al_unmap_rgb(al_get_pixel(pic, x, y), &r, &g, &bl);
            if (r > 200 && g < 90 && bl < 90) first = std::min(first, x), last = std::max(last, x);
        }
    return last < 0 ? 0 : last - first + 1;
}

/* The world point (wx, wy) on the screen: a plain scale, the player's tile
 * in the middle of a 1280 x 720 screen. */
void project(float wx, float wy, float, float, float, float, float *sx, float *sy) {
    *sx = 640 + (wx - 10.0f) * 32;
    *sy = 360 + (wy - 10.0f) * 16;
}

class ModalPicturesGl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok());
        ASSERT_TRUE(al_init_font_addon());
        al_init_ttf_addon();
        const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
        font = al_load_ttf_font(ttf.c_str(), 16, 0);
        if (!font) font = al_create_builtin_font();
        ASSERT_NE(font, nullptr);
        gui = n_gui_new_ctx(font);
        ASSERT_NE(gui, nullptr);
        client_theme_apply(gui, "parchment");
    }
    void TearDown() override {
        if (gui) n_gui_destroy_ctx(&gui);
        if (font) al_destroy_font(font);
    }
    GlDisplay gl{64, 64};
    Defs defs;
    ALLEGRO_FONT *font = nullptr;
    N_GUI_CTX *gui = nullptr;
};

TEST_F(ModalPicturesGl, TheBagBesideTheTradeAtBothSmallScreens) {
    const struct {
        int w, h;
        const char *name;
    } screens[] = {{1000, 600, "trade_beside_bag_1000x600.png"}, {1280, 720, "trade_beside_bag_1280x720.png"}};
    for (const auto &s : screens) {
        SCOPED_TRACE(s.name);
        n_gui_set_display_size(gui, (float)s.w, (float)s.h);
        InventoryUI inv;
        TradeUI trade;
        inventory_ui_init(&inv, gui, font, s.w, s.h);
        trade_ui_init(&trade, gui, font, s.w, s.h);
        trade_ui_set_local_entity_id(&trade, 1);
        inventory_set_capacity(&inv.inventory, 22);
        inventory_add_item(&inv.inventory, ITEM_WEAPON, "short_bow", 1);
        inventory_add_item(&inv.inventory, ITEM_POTION, "red_potion", 5);
        inventory_add_item(&inv.inventory, ITEM_ARROW, "wood_arrow", 23);
        inventory_add_money(&inv.inventory, 50);
        trade_ui_set_inventory(&trade, &inv.inventory);
        const WireMsg open(MSG_TRADE_OFFER_UPDATE, [](NETW_MSG *m) {
            for (int v : {0, 0, 0}) add_int_to_msg(m, v);
        });
        trade_ui_handle_offer_update(&trade, open.get());
        inventory_ui_toggle(&inv);
        world_windows_arrange_trade(&inv, &trade);
        /* the bow and the potions offered, the other's arrows */
        ASSERT_EQ(trade_ui_inventory_click_filter(inventory_find_item(&inv.inventory, "short_bow"), &trade), 1);
        ASSERT_EQ(trade_ui_inventory_click_filter(inventory_find_item(&inv.inventory, "red_potion"), &trade), 1);
        const WireMsg theirs(MSG_TRADE_OFFER_UPDATE, [](NETW_MSG *m) {
            for (int v : {1, 1, (int)ITEM_ARROW}) add_int_to_msg(m, v);
            add_strdup_to_msg(m, "wood_arrow");
            add_int_to_msg(m, 40);
            add_int_to_msg(m, 0);
        });
        trade_ui_handle_offer_update(&trade, theirs.get());
        ALLEGRO_EVENT tick{};
        tick.type = ALLEGRO_EVENT_TIMER;
        trade_ui_process_event(&trade, &tick);
        const Box t = box_of(gui, trade.trade_win_id), b = box_of(gui, inv.win_id);
        EXPECT_TRUE(t.x + t.w <= b.x || b.x + b.w <= t.x) << "side by side: trade " << t.x << "+" << t.w << ", bag "
                                                          << b.x << "+" << b.w;
        for (const Box &w : {t, b}) {
            EXPECT_GE(w.x, 0);
            EXPECT_GE(w.y, 0);
            EXPECT_LE(w.x + w.w, s.w);
            EXPECT_LE(w.y + w.h, s.h);
        }
        shoot(s.w, s.h, s.name, [&] { n_gui_draw(gui); });
        trade_ui_destroy(&trade);
        inventory_ui_destroy(&inv);
    }
}

TEST_F(ModalPicturesGl, ABlowOnThePlayerShowsBesideTheWindowThatCoversItNeverOnIt) {
    n_gui_set_display_size(gui, 1280, 720);
    entity_manager_init();
    combat_hud_clear_texts();
    const WireMsg spawn(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 1, 10.0, 10.0, 0); });
    entity_manager_handle_spawn(spawn.get(), 1.0);
    entity_manager_register_local(1, 4, 10.0f, 10.0f);
    if (RemoteEntity *me = entity_manager_get(1)) me->hp = 26, me->hp_max = 60;
    StatUI stat;
    stat_ui_init(&stat, gui, 1280, 720);
    stat_ui_toggle(&stat);
    combat_hud_echo_install(gui, nullptr, nullptr, 0);
    combat_hud_set_projection(project);
    combat_hud_add_hurt_text(10.0f, 10.0f, 0.0f, "17", 255, 60, 60);
    const Box cover = box_of(gui, stat.win_id);
    ASSERT_GT(cover.w, 0);
    ASSERT_TRUE(640 >= cover.x && 640 < cover.x + cover.w && 360 >= cover.y && 360 < cover.y + cover.h)
        << "the stat window lies over the player";
    int world_only = 0, on_window = 0, beside = 0;
    /* the frame as the client draws it: world texts, windows, then what
     * must be seen over them */
    shoot(1280, 720, "hurt_under_window_before.png",
          [&] {
              combat_hud_draw_floats(font, 0.0f, 32, 16, 0, 0, 1);
              n_gui_draw(gui);
          },
          [&](ALLEGRO_BITMAP *pic) { world_only = red_inside(pic, cover); });
    /* the band just above the window, where the number rose from */
    const Box above{cover.x, 0, cover.w, cover.y};
    shoot(1280, 720, "hurt_beside_window.png",
          [&] {
              combat_hud_draw_floats(font, 0.0f, 32, 16, 0, 0, 1);
              n_gui_draw(gui);
              combat_hud_draw_hurt_beside_windows(font);
          },
          [&](ALLEGRO_BITMAP *pic) {
              on_window = red_inside(pic, cover);
              beside = red_inside(pic, above);
          });
    EXPECT_EQ(on_window, world_only) << "nothing of the number is laid over the window a player reads";
    EXPECT_GT(beside, 20) << "the number shows just above the window that hides the player";

    /* A long line of two-byte letters (a blow named by a long weapon
     * name) shows beside the window as the floating text keeps it, cut on
     * a whole letter, with the health after it. */
    combat_hud_clear_texts();
    const std::string line = "\xC3\x86lfw\xC3\xA9n's Fr\xC3\xB8stbitten Gr\xC3\xA6\xC3\xB0sword of the "
                             "N\xC3\xB6rth \xC3\x86\xC3\xB0\xC3\xA9l\xC3\xADng's B\xC3\xA1ne: "
                             "the Gr\xC3\xA9y M\xC3\xB8\xC3\xB8rs' \xC3\x86ld\xC3\xA9st: -17";
    combat_hud_add_hurt_text(10.0f, 10.0f, 0.0f, line.c_str(), 255, 60, 60);
    const std::string kept = combat_hud_float_view(0).text;
    ASSERT_EQ(kept, line.substr(0, kept.size()));
    const int whole = al_get_text_width(font, (kept + "  (HP 26/60)").c_str());
    int drawn = 0;
    shoot(1280, 720, "hurt_beside_window_long.png",
          [&] {
              n_gui_draw(gui);
              combat_hud_draw_hurt_beside_windows(font);
          },
          [&](ALLEGRO_BITMAP *pic) { drawn = red_width_outside(pic, cover); });
    EXPECT_NEAR(drawn, whole, 6) << "the kept line and the health after it, every letter whole";
    combat_hud_echo_install(nullptr, nullptr, nullptr, 0);
    combat_hud_set_projection(nullptr);
    combat_hud_forget_player_spot();
    stat_ui_destroy(&stat);
    entity_manager_shutdown();
}

TEST_F(ModalPicturesGl, TheDisconnectedWindowOverTheOpenWindowsAndTheNoteADeathLeaves) {
    n_gui_set_display_size(gui, 1000, 600);
    InventoryUI inv;
    FriendsUI friends;
    inventory_ui_init(&inv, gui, font, 1000, 600);
    friends_ui_init(&friends, gui, font, 1000, 600);
    inventory_ui_toggle(&inv);
    friends_ui_toggle(&friends);
    const ReconnectUi ui = disconnect_window_ui(gui, 1000, 600);
    ui.open(ui.ctx, "127.0.0.1", "7000");
    ASSERT_GE(disconnect_win_id, 0);
    shoot(1000, 600, "disconnected_over_windows.png", [&] { n_gui_draw(gui); });
    n_gui_destroy_window(gui, disconnect_win_id);
    disconnect_win_id = disconnect_lbl_status = -1;

    /* the player fell and stands up: the note stays until OK */
    entity_manager_init();
    const WireMsg spawn(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 1, 10.0, 10.0, 0); });
    entity_manager_handle_spawn(spawn.get(), 1.0);
    RemoteEntity *me = entity_manager_get(1);
    ASSERT_NE(me, nullptr);
    DeathNotice note;
    death_notice_init(&note, gui, nullptr);
    me->is_dead = 1;
    death_notice_update(&note, me, 1000, 600);
    EXPECT_FALSE(death_notice_is_open(&note)) << "while dead the banner says it";
    me->is_dead = 0;
    death_notice_update(&note, me, 1000, 600);
    ASSERT_TRUE(death_notice_is_open(&note));
    death_notice_update(&note, me, 1000, 600);
    EXPECT_TRUE(death_notice_is_open(&note)) << "until the player dismisses it";
    shoot(1000, 600, "death_notice.png", [&] { n_gui_draw(gui); });
    death_notice_destroy(&note);
    entity_manager_shutdown();
    friends_ui_destroy(&friends);
    inventory_ui_destroy(&inv);
}

/* The note a death leaves is as tall as its words at every font size a
 * player may choose: the text fits its label (no scroll bar beside two
 * lines), OK lies under it, and the dialog stays on a 1000 x 600 screen. */
TEST_F(ModalPicturesGl, TheDeathNoteTakesItsTextsHeight) {
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    entity_manager_init();
    const WireMsg spawn(MSG_ENTITY_SPAWN, [](NETW_MSG *m) { fill_spawn(m, 1, 10.0, 10.0, 0); });
    entity_manager_handle_spawn(spawn.get(), 1.0);
    RemoteEntity *me = entity_manager_get(1);
    ASSERT_NE(me, nullptr);
    n_gui_set_display_size(gui, 1000, 600);
    for (int px : {14, 18, 22}) {
        SCOPED_TRACE("font " + std::to_string(px) + " px");
        ALLEGRO_FONT *f = al_load_ttf_font(ttf.c_str(), px, 0);
        if (!f) GTEST_SKIP() << "no interface font at " << ttf;
        n_gui_set_default_font(gui, f);
        DeathNotice note;
        death_notice_init(&note, gui, nullptr);
        me->is_dead = 1;
        death_notice_update(&note, me, 1000, 600);
        me->is_dead = 0;
        death_notice_update(&note, me, 1000, 600);
        ASSERT_TRUE(death_notice_is_open(&note));
        const N_GUI_WINDOW *win = n_gui_get_window(gui, note.modal.win_id);
        ASSERT_NE(win, nullptr);
        int text = -1, ok = -1;
        list_foreach(node, win->widgets) {
            const N_GUI_WIDGET *w = static_cast<const N_GUI_WIDGET *>(node->ptr);
            if (w->type == N_GUI_TYPE_LABEL) text = w->id;
            if (w->type == N_GUI_TYPE_BUTTON) ok = w->id;
        }
        ASSERT_GE(text, 0);
        ASSERT_GE(ok, 0);
        float need_h = 0;
        EXPECT_EQ(n_gui_label_fits(gui, text, nullptr, &need_h), 1) << "the words need " << need_h << " px";
        float tx, ty, tw, th, bx, by, bw, bh;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, text, &tx, &ty, &tw, &th));
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, ok, &bx, &by, &bw, &bh));
        EXPECT_GE(by, ty + th) << "OK under the words";
        EXPECT_LE(by + bh, win->y + win->h) << "OK inside the dialog";
        EXPECT_LE(win->y + win->h - (by + bh), 24.0f) << "no empty band under OK";
        EXPECT_GE(win->y, 0.0f);
        EXPECT_LE(win->y + win->h, 600.0f);
        if (px == 18) shoot(1000, 600, "death_notice_18px.png", [&] { n_gui_draw(gui); });
        death_notice_destroy(&note);
        n_gui_set_default_font(gui, font);
        al_destroy_font(f);
    }
    entity_manager_shutdown();
}

} // namespace
