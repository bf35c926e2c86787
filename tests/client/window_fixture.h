/* What the game window tests share: Allegro's font, image and primitive
 * add-ons without a display, a GUI context over the built-in font (8 px a
 * character) at font size 14, the sample world's item, spell and skill
 * definitions, icons read straight from the source tree, and every request
 * the windows queue read back off the client's send path (the send tap)
 * on a connection whose engine never runs. */
#ifndef VASKORO_TEST_CLIENT_WINDOW_FIXTURE_H
#define VASKORO_TEST_CLIENT_WINDOW_FIXTURE_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arrow_def.h"
#include "clothes_def.h"
#include "combat/combat_hud.h"
#include "core/client_config.h"
#include "core/client_msg.h"
#include "entity_payloads.h"
#include "game_bot.h"
#include "loc.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "ui/icon_cache.h"
#include "vaskoro/n_gui.h"
#include "weapon_def.h"

namespace window_test {

inline const char *source_resolve(const char *rel, char *buf, size_t size) {
    std::snprintf(buf, size, "%s/assets/%s", VASKORO_SOURCE_DIR, rel);
    FILE *f = std::fopen(buf, "rb");
    if (!f) return nullptr;
    std::fclose(f);
    return buf;
}
inline int fixed_generation() { return 1; }

/* Every request queued through the send tap, decoded. */
inline std::vector<BotMsg> g_sent;
inline void tap(const N_STR *wire, void *) { g_sent.push_back(bot_decode(wire->data, wire->written)); }

inline std::vector<BotMsg> sent_of(int type) {
    std::vector<BotMsg> out;
    for (const BotMsg &m : g_sent)
        if (m.type == type) out.push_back(m);
    return out;
}

/* A request's fields after its sequence number. */
inline std::vector<int> fields(const BotMsg &m) {
    return m.ints.empty() ? std::vector<int>{} : std::vector<int>(m.ints.begin() + 1, m.ints.end());
}

/* The text of the newest notice over the player, "" for none. */
inline std::string last_notice() {
    std::string last;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++)
        if (combat_hud_float_view(i).active) last = combat_hud_float_view(i).text;
    return last;
}

class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_TRUE(al_init_primitives_addon());
    }
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        g_client_config.font_size = 14;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_create_builtin_font();
        ASSERT_NE(font, nullptr);
        gui = n_gui_new_ctx(font);
        ASSERT_NE(gui, nullptr);
        n_gui_set_display_size(gui, 1920, 1080);
        const std::string a = std::string(VASKORO_SOURCE_DIR) + "/assets/";
        weapon_defs_load((a + "weapons").c_str());
        clothes_defs_load((a + "clothes").c_str());
        arrow_defs_load((a + "ammo/arrows").c_str());
        potion_defs_load((a + "potions").c_str());
        scroll_defs_load((a + "scrolls").c_str());
        spell_defs_load((a + "spells").c_str());
        icon_cache_set_resolver(source_resolve, fixed_generation);
        entity_manager_init();
        entity_manager_register_local(1, 0, 10, 10);
        combat_hud_clear_texts();
        g_sent.clear();
        client_msg_reset_seq();
        client_msg_set_send_tap(tap, nullptr);
    }
    void TearDown() override {
        client_msg_set_send_tap(nullptr, nullptr);
        entity_manager_shutdown();
        icon_cache_destroy();
        icon_cache_set_resolver(nullptr, nullptr);
        n_gui_destroy_ctx(&gui);
        al_destroy_font(font);
        weapon_defs_clear();
        clothes_defs_clear();
        arrow_defs_clear();
        potion_defs_clear();
        scroll_defs_clear();
        spell_defs_clear();
        skill_defs_clear();
        loc_shutdown();
    }
    /* A message as the dispatch hands it to a window: after its type. */
    static WireMsg wire(int type, std::vector<int> ints, std::vector<std::string> strs = {}) {
        return WireMsg(type, [&](NETW_MSG *m) {
            for (int v : ints) add_int_to_msg(m, v);
            for (const std::string &s : strs) add_strdup_to_msg(m, s.c_str());
        });
    }
    /* One frame of the context on a memory bitmap of the display's size. */
    void draw(int w = 1920, int h = 1080) {
        ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
        ALLEGRO_BITMAP *saved = al_get_target_bitmap();
        al_set_target_bitmap(bmp);
        n_gui_draw(gui);
        al_set_target_bitmap(saved);
        al_destroy_bitmap(bmp);
    }
    static ALLEGRO_EVENT mouse(unsigned type, float x, float y, int button) {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = type;
        ev.mouse.x = (int)x;
        ev.mouse.y = (int)y;
        ev.mouse.button = (unsigned)button;
        return ev;
    }
    /* A press and release at the widget's centre, through the toolkit. */
    void click(int widget_id, int button = 1) {
        float x, y, w, h;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, widget_id, &x, &y, &w, &h)) << "widget " << widget_id;
        draw();
        n_gui_process_event(gui, mouse(ALLEGRO_EVENT_MOUSE_AXES, x + w / 2, y + h / 2, 0));
        n_gui_process_event(gui, mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w / 2, y + h / 2, button));
        n_gui_process_event(gui, mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w / 2, y + h / 2, button));
    }
    N_GUI_CTX *gui = nullptr;
    ALLEGRO_FONT *font = nullptr;
    QueuedSends q;
};

} // namespace window_test

#endif
