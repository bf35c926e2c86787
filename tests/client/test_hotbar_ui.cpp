/* The hotbar on a headless GUI context: its window, the hit test with the
 * gaps between slots, the one-slot sync of a pass read off the send path,
 * what a slot keeps, the painting's fills and cooldown overlays, skill
 * cooldowns from the dispatch, and a moved bar across a resize. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ui/game_window.h"
#include "ui/hotbar_ui.h"
#include "ui/screen_layout.h"
#include "msg_types.h"
#include "net/server_dispatch.h"
#include "window_fixture.h"
#include "../gui/gui_fixture.h"
#include "world_windows.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::sent_of;

class HotbarTest : public window_test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        hotbar_ui_init(&hb, gui, font, 1920, 1080);
    }
    void TearDown() override {
        hotbar_ui_destroy(&hb);
        WindowTest::TearDown();
    }
    const N_GUI_WINDOW *win() const { return n_gui_get_window(gui, hb.win_id); }
    HotbarUI hb;
};

TEST_F(HotbarTest, WindowIsAFixedBandHudStripAtTheTopCentre) {
    ASSERT_NE(win(), nullptr);
    EXPECT_FLOAT_EQ(win()->x, 560);
    EXPECT_FLOAT_EQ(win()->y, 4);
    EXPECT_FLOAT_EQ(win()->w, 800);
    EXPECT_FLOAT_EQ(win()->h, 124);
    EXPECT_EQ(n_gui_window_get_zorder(gui, hb.win_id), 3);
    EXPECT_EQ(n_gui_window_get_flags(gui, hb.win_id) & 0x80, 0x80);
    EXPECT_STREQ(win()->title, "Hotbar");
    EXPECT_EQ(hb.selected_slot, -1);
    EXPECT_EQ(hb.visible, 1);
}

/* On a small screen the bar takes its compact form (one line of names
 * under the icons), narrow enough to leave the player frame its corner and
 * low enough to leave the world most of the screen; the hit test follows
 * the form, and a resize to a large screen gives the full bar back. */
/* An empty slot's tooltip names the books and the bag it is filled from,
 * by their keys, as the notice of a key pressed on it does. */
TEST_F(HotbarTest, AnEmptySlotsTooltipNamesWhereToFillItFrom) {
    const N_GUI_WIDGET *w = n_gui_get_widget(gui, hb.lbl_num[3]);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->tooltip, nullptr);
    EXPECT_STREQ(w->tooltip, "Slot 4 — empty. Fill it from spells (K), skills (L) or bag (I).");
}

TEST_F(HotbarTest, ASmallScreenGetsTheCompactBar) {
    hotbar_ui_resize(&hb, 1000, 600);
    ASSERT_NE(win(), nullptr);
    EXPECT_EQ(hb.compact, 1);
    EXPECT_FLOAT_EQ(win()->w, HOTBAR_COMPACT_W);
    EXPECT_FLOAT_EQ(win()->h, (float)hotbar_ui_compact_height(game_window_font_size()));
    EXPECT_LE(win()->x + win()->w, 1000.0f - 236.0f) << "over the player frame";
    EXPECT_LE(win()->y + win()->h, 600.0f / 6) << "a fifth of the screen";
    const float x = win()->x, y = win()->y + 20;
    const struct {
        float dx;
        int slot;
    } cases[] = {{0, 0}, {72, 0}, {75, -1}, {80, 1}, {8 * 80 + 72, 8}, {8 * 80 + 73, -1}, {-1, -1}};
    for (const auto &c : cases) EXPECT_EQ(hotbar_ui_hit_slot(&hb, x + c.dx, y), c.slot) << "x + " << c.dx;
    hotbar_ui_resize(&hb, 1920, 1080);
    EXPECT_EQ(hb.compact, 0);
    EXPECT_FLOAT_EQ(win()->w, 800);
    EXPECT_FLOAT_EQ(win()->x, 560);
}

/* The smallest window (800 x 480) has no room for the compact bar beside
 * the player frame: the bar takes its narrow form, clear of the frame's
 * column, and the hit test follows it. */
TEST_F(HotbarTest, TheSmallestScreenGetsTheNarrowBar) {
    hotbar_ui_resize(&hb, 800, 480);
    ASSERT_NE(win(), nullptr);
    EXPECT_EQ(hb.compact, 2);
    EXPECT_FLOAT_EQ(win()->w, HOTBAR_NARROW_W);
    EXPECT_GE(win()->x, 0.0f);
    EXPECT_LE(win()->x + win()->w, 800.0f - 236.0f) << "over the player frame";
    EXPECT_LE(win()->y + win()->h, 480.0f / 6);
    const float x = win()->x, y = win()->y + 20;
    const struct {
        float dx;
        int slot;
    } cases[] = {{0, 0}, {56, 0}, {58, -1}, {60, 1}, {8 * 60 + 56, 8}, {8 * 60 + 57, -1}};
    for (const auto &c : cases) EXPECT_EQ(hotbar_ui_hit_slot(&hb, x + c.dx, y), c.slot) << "x + " << c.dx;
    hotbar_ui_resize(&hb, 1000, 600);
    EXPECT_EQ(hb.compact, 1);
}

TEST_F(HotbarTest, HitTestFindsSlotsAndNotTheGaps) {
    const float x = win()->x, y = win()->y + 60;
    const struct {
        float dx;
        int slot;
    } cases[] = {{259, 2}, {265, -1}, {270, 3}, {0, 0}, {80, 0}, {85, -1}, {805, -1}, {-1, -1}};
    for (const auto &c : cases) EXPECT_EQ(hotbar_ui_hit_slot(&hb, x + c.dx, y), c.slot) << "x + " << c.dx;
    EXPECT_EQ(hotbar_ui_hit_slot(&hb, x + 10, win()->y + 125), -1);
    HotbarUI unbuilt;
    hotbar_ui_init(&unbuilt, nullptr, nullptr, 1920, 1080);
    EXPECT_EQ(hotbar_ui_hit_slot(&unbuilt, x + 10, y), -1);
}

TEST_F(HotbarTest, APassSendsOnlyTheLastChangedSlot) {
    hotbar_ui_set_slot(&hb, 1, HOTBAR_POTION, "red_potion");
    hotbar_ui_set_slot(&hb, 4, HOTBAR_SPELL, "Fire/firebolt");
    EXPECT_TRUE(hotbar_ui_sync(&hb, q.netw()));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, MSG_HOTBAR_UPDATE);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{1, 4, HOTBAR_SPELL}));
    EXPECT_EQ(g_sent[0].strs, (std::vector<std::string>{"Fire/firebolt"}));
    EXPECT_FALSE(hotbar_ui_sync(&hb, q.netw())) << "the mark went with the message";
    /* while disconnected the mark is only cleared */
    hotbar_ui_set_slot(&hb, 2, HOTBAR_WEAPON, "short_sword");
    EXPECT_FALSE(hotbar_ui_sync(&hb, nullptr));
    EXPECT_FALSE(hotbar_ui_is_dirty(&hb));
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(HotbarTest, SlotsKeepSixtyThreeBytesAndIgnoreSlotNine) {
    const std::string long_id(100, 'x');
    hotbar_ui_set_slot(&hb, 0, HOTBAR_SKILL, long_id.c_str());
    EXPECT_EQ(std::strlen(hotbar_ui_get_slot(&hb, 0).id), 63u);
    hb.dirty = 0;
    hotbar_ui_set_slot(&hb, 9, HOTBAR_SPELL, "Fire/firebolt");
    hotbar_ui_set_slot(&hb, -1, HOTBAR_SPELL, "Fire/firebolt");
    EXPECT_FALSE(hotbar_ui_is_dirty(&hb));
    EXPECT_EQ(hotbar_ui_get_slot(&hb, 9).type, HOTBAR_EMPTY);
    /* the whole name at once, with no refresh in between (the mana has
     * not changed): a name cut to seven bytes would stand until it did */
    hotbar_ui_set_slot(&hb, 3, HOTBAR_POTION, "red_potion");
    EXPECT_STREQ(n_gui_label_get_text(gui, hb.lbl_name[3]), "Red Potion");
    hotbar_ui_set_slot(&hb, 4, HOTBAR_SKILL, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_STREQ(n_gui_label_get_text(gui, hb.lbl_name[4]), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    std::string long_utf8(62, 'y');
    long_utf8 += "\xC3\xA9";
    hotbar_ui_set_slot(&hb, 5, HOTBAR_SKILL, long_utf8.c_str());
    EXPECT_EQ(std::string(hotbar_ui_get_slot(&hb, 5).id), std::string(62, 'y'));
    ASSERT_NE(n_gui_get_widget(gui, hb.img_icon[3]), nullptr);
    EXPECT_NE(static_cast<N_GUI_IMAGE_DATA *>(n_gui_get_widget(gui, hb.img_icon[3])->data)->bitmap, nullptr);
}

TEST_F(HotbarTest, AnEvictedIconIsAskedForAgainNotDrawnFreed) {
    hotbar_ui_set_slot(&hb, 0, HOTBAR_WEAPON, "short_sword");
    hotbar_ui_draw(&hb, 0, 0.0f);
    auto image = [&] { return static_cast<N_GUI_IMAGE_DATA *>(n_gui_get_widget(gui, hb.img_icon[0])->data)->bitmap; };
    ASSERT_NE(image(), nullptr);
    icon_cache_evict("icons/weapons/short_sword.png");
    hotbar_ui_draw(&hb, 0, 0.0f);
    EXPECT_EQ(image(), icon_cache_get("icons/weapons/short_sword.png"));
}

TEST_F(HotbarTest, SpellsTheMageCannotAffordArePaintedRed) {
    /* a spell costing 30 */
    const SpellDef *fb = spell_def_get("Fire/firebolt");
    ASSERT_NE(fb, nullptr);
    const_cast<SpellDef *>(fb)->mana_cost = 30;
    hotbar_ui_set_slot(&hb, 0, HOTBAR_SPELL, "Fire/firebolt");
    unsigned char c[4];
    hotbar_ui_slot_fill(&hb, 0, 25, c);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{60, 20, 20, 200}));
    hotbar_ui_slot_fill(&hb, 0, 30, c);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{40, 40, 60, 200}));
    hotbar_ui_set_slot(&hb, 1, HOTBAR_SPELL, "auto_attack");
    hotbar_ui_set_auto_attack(&hb, 1);
    hotbar_ui_slot_fill(&hb, 1, 0, c);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{20, 80, 30, 220}));
    hotbar_ui_slot_fill(&hb, 5, 0, c);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{30, 30, 30, 150}));
}

TEST_F(HotbarTest, CooldownsCoverTheSlotBySecondsOrBySpellCooldown) {
    hotbar_ui_set_slot(&hb, 0, HOTBAR_SKILL, "bash");
    hotbar_ui_set_cooldown(&hb, 0, 4.0f);
    EXPECT_FLOAT_EQ(hotbar_ui_cooldown_fraction(&hb, 0), 1.0f);
    hotbar_ui_draw(&hb, 0, 2.9f);
    EXPECT_FLOAT_EQ(hotbar_ui_cooldown_fraction(&hb, 0), 1.0f) << "whole until the last second";
    hotbar_ui_draw(&hb, 0, 0.6f);
    EXPECT_NEAR(hotbar_ui_cooldown_fraction(&hb, 0), 0.5f, 1e-4);
    hotbar_ui_draw(&hb, 0, 5.0f);
    EXPECT_FLOAT_EQ(hb.cooldowns[0], 0.0f) << "counted down, not below 0";
    /* a spell with an 8 s cooldown and 2 s left: a quarter */
    const_cast<SpellDef *>(spell_def_get("Holy/mend"))->cooldown = 8.0f;
    hotbar_ui_set_slot(&hb, 1, HOTBAR_SPELL, "Holy/mend");
    hotbar_ui_set_cooldown(&hb, 1, 2.0f);
    EXPECT_FLOAT_EQ(hotbar_ui_cooldown_fraction(&hb, 1), 0.25f);
}

TEST_F(HotbarTest, SkillCooldownFromTheDispatchReachesEverySlotOfThatSkill) {
    WorldWindows windows{nullptr, nullptr, &hb};
    world_windows_install(&windows);
    hotbar_ui_set_slot(&hb, 2, HOTBAR_SKILL, "bash");
    hotbar_ui_set_slot(&hb, 6, HOTBAR_SKILL, "bash");
    hotbar_ui_set_slot(&hb, 7, HOTBAR_SKILL, "kick");
    NETW_MSG *m = nullptr;
    ASSERT_TRUE(create_msg(&m));
    add_int_to_msg(m, MSG_SKILL_COOLDOWN);
    add_strdup_to_msg(m, "bash");
    add_int_to_msg(m, 1500);
    NETWORK *none = nullptr;
    dispatch_server_message(&none, nullptr, 1, make_str_from_msg(m), 1.0);
    delete_msg(&m);
    world_windows_install(nullptr);
    EXPECT_FLOAT_EQ(hb.cooldowns[2], 1.5f);
    EXPECT_FLOAT_EQ(hb.cooldowns[6], 1.5f);
    EXPECT_FLOAT_EQ(hb.cooldowns[7], 0.0f);
}

TEST_F(HotbarTest, AMovedBarKeepsItsPlaceInProportionAcrossAResize) {
    N_GUI_WINDOW *w = n_gui_get_window(gui, hb.win_id);
    w->x = 100;
    w->y = 300;
    hotbar_ui_resize(&hb, 1280, 720);
    EXPECT_NEAR(win()->x, 66.67f, 0.01f);
    EXPECT_NEAR(win()->y, 200.0f, 0.01f);
    /* one at its default goes to the new default (the screen layout's) */
    HotbarUI other;
    hotbar_ui_init(&other, gui, font, 1920, 1080);
    hotbar_ui_resize(&other, 1280, 720);
    HudLayout l;
    screen_layout_hud_of(gui, 1280, 720, &l);
    EXPECT_FLOAT_EQ(n_gui_get_window(gui, other.win_id)->x, l.hotbar.x);
    hotbar_ui_destroy(&other);
}

TEST_F(HotbarTest, HidingClosesTheWindowAndStopsTheFrame) {
    hotbar_ui_toggle(&hb);
    EXPECT_FALSE(n_gui_window_is_open(gui, hb.win_id));
    hotbar_ui_set_cooldown(&hb, 0, 1.0f);
    hotbar_ui_draw(&hb, 0, 0.5f);
    EXPECT_FLOAT_EQ(hb.cooldowns[0], 1.0f);
    hotbar_ui_toggle(&hb);
    EXPECT_TRUE(n_gui_window_is_open(gui, hb.win_id));
}

} // namespace

namespace {

/* The compact and the narrow bar's one line under a slot: every name the
 * sample world puts on the bar is shown whole or said shorter, never cut
 * to "Power ...", in the interface font at every size the settings allow. */
TEST(HotbarCompactNames, EveryNameFitsItsSlotAtEveryFontSize) {
    gui_test::start_allegro();
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    const char *names[] = {"Power Strike", "Wooden Arrow", "Leather Cap", "Red Potion", "Short Bow",
                           "Iron Skin",    "Firebolt",     "Stealth",     "AUTO"};
    for (int px : {14, 18, 22}) {
        ALLEGRO_FONT *f = al_load_ttf_font(ttf.c_str(), px, 0);
        ASSERT_NE(f, nullptr) << ttf << " (scripts/install-deps links it)";
        /* the label's padding on both sides */
        for (float room : {(float)HOTBAR_COMPACT_SLOT_W - 8, (float)HOTBAR_NARROW_SLOT_W - 8})
            for (const char *name : names) {
                char shown[96];
                hotbar_ui_fit_name(f, name, room, shown, sizeof shown);
                EXPECT_LE(al_get_text_width(f, shown), room)
                    << px << " px in " << room << ": '" << name << "' shown as '" << shown << "'";
                EXPECT_EQ(std::string(shown).find("..."), std::string::npos) << shown;
                EXPECT_GE(std::strlen(shown), 3u) << "'" << name << "' shown as '" << shown << "'";
            }
        char shown[96];
        hotbar_ui_fit_name(f, "Power Strike", 400, shown, sizeof shown);
        EXPECT_STREQ(shown, "Power Strike") << "a name with room is shown whole";
        al_destroy_font(f);
    }
}

} // namespace
