/* The combat HUD: world texts, notices and what the frames, column and
 * wheel show (headless, injected clock), then the four windows drawn on a
 * private X server: bands, sizes, bar colours, the wheel's marker, resizes,
 * no empty status box, tooltip placement and hover blocked by a covering
 * window. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "combat_stats.h"
#include "core/client_config.h"
#include "entity_payloads.h"
#include "lighting.h"
#include "loc.h"
#include "npc_def.h"
#include "pixel_probe.h"
#include "render/player_names.h"
#include "temp_workdir.h"
#include "ui/combat_hud_ui.h"
#include "ui/icon_cache.h"
#include "ui/screen_layout.h"
#include "gl_leak_rules.h"
#include "xvfb.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

/* Spawns entity eid of `type` at (x, y) and returns its record. */
RemoteEntity *spawn(int eid, int type, double x = 3, double y = 4) {
    // The entity goes in as a spawn message through the manager's own handler, so a test starts
    // from a record filled the way the client fills it. The message is deleted here; the record
    // returned stays with the entity manager.
    NETW_MSG *m = nullptr;
    create_msg(&m);
    fill_spawn(m, eid, x, y, type);
    entity_manager_handle_spawn(m, 0.0);
    delete_msg(&m);
    return entity_manager_get(eid);
}

// Adds up the flags over the whole table, which relies on active being exactly 0 or 1.
int active_floats() {
    int n = 0;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) n += combat_hud_float_view(i).active;
    return n;
}

// Entities, texts, language and NPC definitions are global, so they are cleared around each test.
// The last two are loaded by some tests only, but dropping them in TearDown keeps them out of the
// next test.
class HudState : public ::testing::Test {
  protected:
    void SetUp() override {
        entity_manager_init();
        combat_hud_clear_texts();
    }
    void TearDown() override {
        combat_hud_clear_texts();
        entity_manager_shutdown();
        loc_shutdown();
        npc_defs_clear();
    }
};

// Adding 33 texts leaves 32 active, so the table's limit holds without an overrun. The ageing is
// then checked on a single text, at half of its life and at the end.
TEST_F(HudState, FloatingTextsLiveOnePointTwoSecondsAndTheTableHolds32) {
    for (int i = 0; i < 33; i++) combat_hud_add_float_text(1, 2, 0, std::to_string(i).c_str(), 255, 0, 0);
    EXPECT_EQ(active_floats(), 32);
    combat_hud_clear_texts();
    combat_hud_add_float_text(1, 2, 0, "-12", 255, 60, 60);
    // Half of the 1.2 s life: the text has risen 36 pixels, which is 60 a second, and its alpha is
    // down to 255 * 0.5 = 127, with the box behind it at half of that.
    combat_hud_age_texts(0.6f);
    CombatHudTextView v = combat_hud_float_view(0);
    ASSERT_TRUE(v.active);
    EXPECT_NEAR(v.rise, 36.0f, 0.01f);
    EXPECT_NEAR(v.alpha, 127, 1);
    EXPECT_NEAR(v.box_alpha, v.alpha / 2, 1);
    combat_hud_age_texts(0.6f);
    EXPECT_EQ(active_floats(), 0);
}

// 62 bytes plus a two-byte character make 64, and a plain cut at 63 would leave a lone 0xC3, which
// is not valid UTF-8. The cut steps back to 62 instead. A label has more room but keeps the same
// rule: its three-byte character goes as a whole, leaving 190.
TEST_F(HudState, TextsCutOnWholeCharacters) {
    std::string s(62, 'x');
    s += "\xC3\xA9"; /* bytes 62-63: does not fit in 63 */
    combat_hud_add_float_text(0, 0, 0, s.c_str(), 1, 1, 1);
    EXPECT_EQ(std::string(combat_hud_float_view(0).text), std::string(62, 'x'));
    std::string l(190, 'y');
    l += "\xE2\x98\x85";
    combat_hud_add_world_label(0, 0, 0, l.c_str(), 1, 1, 1, 1);
    EXPECT_EQ(std::string(combat_hud_label_view(0).text), std::string(190, 'y'));
}

TEST_F(HudState, LabelsReplacePerEntityFollowAndFade) {
    RemoteEntity *e = spawn(5, 1);
    ASSERT_NE(e, nullptr);
    combat_hud_add_entity_label(5, "first", 3.0f, 200, 200, 200);
    // The second label takes the first one's place along with its time: from here on the 2 seconds
    // count, not the 3.
    combat_hud_add_entity_label(5, "second", 2.0f, 200, 200, 200);
    int n = 0;
    for (int i = 0; i < COMBAT_HUD_MAX_LABELS; i++) {
        CombatHudTextView v = combat_hud_label_view(i);
        if (!v.active) continue;
        n++;
        EXPECT_STREQ(v.text, "second");
    }
    EXPECT_EQ(n, 1);
    // The label looks up its entity again while ageing, so after the next step it stands at the
    // new x.
    e->wx = 9;
    combat_hud_age_texts(1.0f);
    CombatHudTextView v = combat_hud_label_view(0);
    ASSERT_TRUE(v.active);
    EXPECT_FLOAT_EQ(v.wx, 9);
    // One second is left of two and the fade fills the last 0.8 s, so the text is still at full
    // alpha. The box has three quarters of it: 255 * 3 / 4 = 191.
    EXPECT_EQ(v.alpha, 255);
    EXPECT_EQ(v.box_alpha, 191);
    combat_hud_age_texts(0.6f); /* 0.4 s left */
    v = combat_hud_label_view(0);
    EXPECT_NEAR(v.alpha, 0.4 / 0.8 * 255, 1);
    EXPECT_EQ(v.box_alpha, v.alpha * 3 / 4);
    combat_hud_age_texts(0.4f);
    EXPECT_FALSE(combat_hud_label_view(0).active);
    /* Unknown entity: at the origin; a full table drops the ninth. */
    for (int i = 0; i < 9; i++) combat_hud_add_world_label(1, 1, 0, "p", 5, 1, 1, 1);
    combat_hud_add_entity_label(77, "x", 5, 1, 1, 1);
    n = 0;
    for (int i = 0; i < COMBAT_HUD_MAX_LABELS; i++) n += combat_hud_label_view(i).active;
    EXPECT_EQ(n, 8);
}

TEST_F(HudState, LocalNoticeAtThePlayerAsKeyOrAsWritten) {
    TempWorkdir dir;
    TempWorkdir::write(std::string(LOC_DIR) + "en.json", R"({"_meta": {"lang_name": "English"},
        "ui.notice.too_far": "Too far away"})");
    ASSERT_EQ(loc_init("en"), 0);
    // A notice hangs over the local player, and none is registered yet, so there is no place for
    // it and it is dropped.
    combat_hud_show_local_notice("ui.notice.too_far");
    EXPECT_EQ(active_floats(), 0) << "no local player";
    entity_manager_register_local(7, 0, 3.5f, 4.5f);
    RemoteEntity *me = entity_manager_get(7);
    ASSERT_NE(me, nullptr);
    combat_hud_show_local_notice("ui.notice.too_far");
    // No such key exists, so the text is shown as it stands. Its "%s" must come through unchanged,
    // which shows that the text is not used as a format string.
    combat_hud_show_local_notice("100% %s");
    combat_hud_show_local_notice("");
    combat_hud_show_local_notice(nullptr);
    // The empty and the null notice add nothing, so two of the four calls leave a text.
    ASSERT_EQ(active_floats(), 2);
    CombatHudTextView a = combat_hud_float_view(0), b = combat_hud_float_view(1);
    EXPECT_STREQ(a.text, "Too far away");
    EXPECT_STREQ(b.text, "100% %s");
    EXPECT_EQ(a.r, 255);
    EXPECT_EQ(a.g, 200);
    EXPECT_EQ(a.b, 80);
    EXPECT_FLOAT_EQ(a.wx, me->wx);
    EXPECT_FLOAT_EQ(a.wy, me->wy);
}

/* A notice said again and again (ten clicks on a wall in a second) rises
 * at most twice over the player, the newest copy starting from the
 * figure; it had stacked into a column of ten. Other words, and the same
 * words as a damage text, are not held back by it. */
TEST_F(HudState, ANoticeRepeatedStacksNoHigherThanTwo) {
    entity_manager_register_local(7, 0, 3.5f, 4.5f);
    // Counts active texts with exactly these words, whether they came in as a notice or as a
    // damage text.
    auto copies = [](const char *text) {
        int n = 0;
        for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
            const CombatHudTextView v = combat_hud_float_view(i);
            n += v.active && std::strcmp(v.text, text) == 0;
        }
        return n;
    };
    // Ten presses 0.1 s apart take one second, which is less than a text's 1.2 s life. Without the
    // limit all ten copies would still be up at the end.
    for (int i = 0; i < 10; i++) {
        combat_hud_show_local_notice("You can't walk there.");
        combat_hud_age_texts(0.1f);
    }
    EXPECT_EQ(copies("You can't walk there."), 2);
    // The copy with the least rise is the newest. It was aged once, so it must stand at a tenth of
    // a second's rise; had the last press been ignored in favour of the older copies, the least
    // rise would be greater.
    float youngest = 1e9f;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        const CombatHudTextView v = combat_hud_float_view(i);
        if (v.active) youngest = std::min(youngest, v.rise);
    }
    EXPECT_FLOAT_EQ(youngest, COMBAT_HUD_FLOAT_RISE * 0.1f) << "the last press's copy starts at the figure";
    combat_hud_show_local_notice("No enemy near to target");
    combat_hud_show_local_notice("No enemy near to target");
    EXPECT_EQ(copies("No enemy near to target"), 2);
    // The same words added as an ordinary floating text neither count towards the limit nor are
    // stopped by it: two notices plus this one make three.
    combat_hud_add_float_text(3.5f, 4.5f, 0, "You can't walk there.", 255, 255, 255);
    EXPECT_EQ(copies("You can't walk there."), 3) << "a text that is no notice is not counted";
    // Ageing by a full life removes every text, so the limit has nothing left to count and the
    // next notice goes up.
    combat_hud_age_texts(COMBAT_HUD_FLOAT_LIFE);
    combat_hud_show_local_notice("You can't walk there.");
    EXPECT_EQ(copies("You can't walk there."), 1) << "once the copies are gone it rises again";
}

// Times round down: 65000 ms reads "1m" and 59999 ms "59s". Below a second the rounding would give
// 0, so "<1s" is shown until the time is really up, and from 0 down the text is empty. Stacks stop
// at 99 to stay within two digits, and a single stack shows no number.
TEST(HudFormat, StatusTimesAndStacks) {
    struct {
        int ms;
        const char *want;
    } times[] = {{65000, "1m"}, {60000, "1m"}, {59999, "59s"}, {1000, "1s"}, {999, "<1s"}, {1, "<1s"}, {0, ""}, {-5, ""}};
    char buf[16];
    for (const auto &c : times) {
        combat_hud_status_time_text(buf, sizeof(buf), c.ms);
        EXPECT_STREQ(buf, c.want) << c.ms;
    }
    struct {
        int n;
        const char *want;
    } stacks[] = {{17, "17"}, {150, "99"}, {99, "99"}, {2, "2"}, {1, ""}, {0, ""}};
    for (const auto &c : stacks) {
        combat_hud_stack_text(buf, sizeof(buf), c.n);
        EXPECT_STREQ(buf, c.want) << c.n;
    }
}

// A next threshold of 0 or less stands for the highest level and prints MAX. The last argument
// adds the "[R2]" part when it is above 0.
TEST(HudFormat, LevelLineAndXpFill) {
    char buf[64];
    combat_hud_level_text(buf, sizeof(buf), 5, 120, 300, 0);
    EXPECT_STREQ(buf, "Lv5  XP: 120/300");
    combat_hud_level_text(buf, sizeof(buf), 5, 120, 0, 0);
    EXPECT_STREQ(buf, "Lv5  XP: MAX");
    combat_hud_level_text(buf, sizeof(buf), 5, 120, 300, 2);
    EXPECT_STREQ(buf, "Lv5 [R2]  XP: 120/300");
    combat_hud_level_text(buf, sizeof(buf), 5, 120, -1, 2);
    EXPECT_STREQ(buf, "Lv5 [R2]  XP: MAX");
    const int base = xp_for_level(5), next = xp_for_level(6);
    ASSERT_GT(next, base);
    // A quarter of the way from level 5 to level 6. The fill is measured from the level's own
    // threshold, not from zero, so the bar starts empty after each level-up.
    const int xp = base + (next - base) / 4;
    EXPECT_NEAR(combat_hud_xp_fill(5, xp, next), (float)(xp - base) / (float)(next - base), 1e-6);
    // No next threshold gives a full bar, while xp outside the level's span is held to 0 or 1. A
    // next threshold equal to the level's own leaves a span of 0, which must give 0 and not a
    // division by it.
    EXPECT_FLOAT_EQ(combat_hud_xp_fill(5, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(combat_hud_xp_fill(5, base - 50, next), 0.0f);
    EXPECT_FLOAT_EQ(combat_hud_xp_fill(5, next + 50, next), 1.0f);
    EXPECT_FLOAT_EQ(combat_hud_xp_fill(5, xp, base), 0.0f) << "no positive span";
}

TEST_F(HudState, EffectOrderTargetHeightAndNames) {
    RemoteEntity *p = spawn(7, 0);
    ASSERT_NE(p, nullptr);
    // Class 0 comes before class 1 and within a class the order stays as it was: slots 1, 3, 4 and
    // then 0, 2. The result holds slot numbers, not the effects themselves.
    const int classes[] = {1, 0, 1, 0, 0};
    p->status_effect_count = 5;
    for (int i = 0; i < 5; i++) p->status_effects[i].effect_class = (StatusEffectClass)classes[i];
    int order[ENTITY_MAX_STATUS_EFFECTS];
    ASSERT_EQ(combat_hud_effect_order(p, order), 5);
    EXPECT_EQ(std::vector<int>(order, order + 5), (std::vector<int>{1, 3, 4, 0, 2}));

    // A mana bar makes the frame 58 high instead of 40. It is there for players and NPCs (types 0
    // and 2) with a mana maximum above 0; an enemy (type 1) gets none whatever its mana, and a
    // missing entity gets the plain height.
    p->mana_max = 10;
    EXPECT_EQ(combat_hud_target_height(p), 58);
    p->mana_max = 0;
    EXPECT_EQ(combat_hud_target_height(p), 40);
    RemoteEntity *enemy = spawn(8, 1);
    enemy->mana_max = 50;
    EXPECT_EQ(combat_hud_target_height(enemy), 40) << "an enemy with mana too";
    RemoteEntity *npc = spawn(9, 2);
    npc->mana_max = 1;
    EXPECT_EQ(combat_hud_target_height(npc), 58);
    EXPECT_EQ(combat_hud_target_height(nullptr), 40);

    char buf[128];
    // The name falls back step by step. A player shows the display name, else "Player #7"; others
    // show the name from the definition of their npc_id, then the bare npc_id, then "Entity #8".
    // An id without a record ends at that last form too.
    p->display_name[0] = '\0';
    combat_hud_target_name(buf, sizeof(buf), 7);
    EXPECT_STREQ(buf, "Player #7");
    std::strcpy(p->display_name, "Mira");
    combat_hud_target_name(buf, sizeof(buf), 7);
    EXPECT_STREQ(buf, "Mira");
    TempWorkdir dir;
    TempWorkdir::write("wolf.json", R"({"id": "wolf", "display_name": "Grey Wolf", "sprite_base": "enemies/wolf"})");
    ASSERT_EQ(load_npc_json("wolf.json", 0), 1);
    std::strcpy(enemy->npc_id, "wolf");
    combat_hud_target_name(buf, sizeof(buf), 8);
    EXPECT_STREQ(buf, "Grey Wolf");
    std::strcpy(npc->npc_id, "nobody_defined");
    combat_hud_target_name(buf, sizeof(buf), 9);
    EXPECT_STREQ(buf, "nobody_defined");
    enemy->npc_id[0] = '\0';
    combat_hud_target_name(buf, sizeof(buf), 8);
    EXPECT_STREQ(buf, "Entity #8");
    combat_hud_target_name(buf, sizeof(buf), 1234);
    EXPECT_STREQ(buf, "Entity #1234");
}

// The marker moves on a circle of radius 20 around (35, 34), at an angle of (t - 6) / 24 of a full
// turn with y pointing down. At 12:00 that is a quarter turn, straight below the centre at (35,
// 54); at 5.5 it is -7.5 degrees, giving (54.8, 31.4).
TEST(HudFormat, WheelMarkerTooltipPlacementAndBars) {
    struct {
        float t, x, y;
        int kind;
        const char *clock;
    } cases[] = {{5.5f, 54.8f, 31.4f, 1, "05:30"}, {12.0f, 35.0f, 54.0f, 0, "12:00"},
                 {23.0f, 29.8f, 14.7f, 2, "23:00"}, {18.5f, 0, 0, 1, "18:30"}, {6.0f, 0, 0, 0, "06:00"}};
    for (const auto &c : cases) {
        float dx, dy;
        int kind;
        char buf[16];
        combat_hud_wheel_marker(c.t, &dx, &dy, &kind);
        EXPECT_EQ(kind, c.kind) << c.t;
        // An x of 0 marks the rows that check just the kind and the clock: 18.5 is already kind 1,
        // and 6.0 already belongs to kind 0.
        if (c.x != 0) {
            EXPECT_NEAR(35 + dx, c.x, 0.06) << c.t;
            EXPECT_NEAR(34 + dy, c.y, 0.06) << c.t;
        }
        combat_hud_wheel_time_text(buf, sizeof(buf), c.t);
        EXPECT_STREQ(buf, c.clock);
    }
    float x, y;
    // In the open the tooltip stands 14 pixels right of and below the pointer. At 1200, 700 it
    // would leave the screen, so it is pulled back to x = 1280 - 200 - 2 = 1078 and y = 720 - 28 -
    // 14 = 678.
    combat_hud_tooltip_pos(100, 100, 200, 40, 28, 1280, 720, &x, &y);
    EXPECT_FLOAT_EQ(x, 114);
    EXPECT_FLOAT_EQ(y, 114);
    combat_hud_tooltip_pos(1200, 700, 200, 40, 28, 1280, 720, &x, &y);
    EXPECT_FLOAT_EQ(x, 1280 - 200 - 2);
    EXPECT_FLOAT_EQ(y, 720 - 28 - 14);
    // The limits belong to the lower tier: exactly half is already tier 1 and exactly a quarter
    // tier 2. The ratio that feeds it stays between 0 and 1, and a maximum of 0 gives 0 instead of
    // a division.
    EXPECT_EQ(combat_hud_bar_tier(0.51f), 0);
    EXPECT_EQ(combat_hud_bar_tier(0.5f), 1);
    EXPECT_EQ(combat_hud_bar_tier(0.26f), 1);
    EXPECT_EQ(combat_hud_bar_tier(0.25f), 2);
    EXPECT_FLOAT_EQ(combat_hud_ratio(5, 0), 0);
    EXPECT_FLOAT_EQ(combat_hud_ratio(-5, 10), 0);
    EXPECT_FLOAT_EQ(combat_hud_ratio(15, 10), 1);
}

/* ---- on screen ---- */

double g_clock = 10.0;
// Time stands still until a test moves g_clock, so the tooltip delay can be checked without
// waiting.
double test_clock() { return g_clock; }

/* Straight top-down projection for the screenshot's world texts. */
void flat_projection(float wx, float wy, float, float half_w, float half_h, float zoom, float *sx, float *sy) {
    *sx = half_w + wx * 32 * zoom;
    *sy = half_h + wy * 32 * zoom;
}

// The X server, display and font are shared by the suite, as they are costly to start; the GUI
// context, the HUD and the entities are made anew for each test. Entity 1 is the player
// throughout.
class HudScreen : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        /* Mesa keeps driver allocations for the life of the process: the
         * on-screen suite runs without the leak check (the headless suites
         * above keep it). */
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        // The server has to be up before al_init, which already connects to X on this platform.
        xvfb = new XvfbServer("1280x720x24");
        ASSERT_TRUE(xvfb->ok());
        ASSERT_TRUE(al_init() && al_init_font_addon() && al_init_primitives_addon() && al_init_image_addon());
        // The flags apply to displays created afterwards, so they are set first.
        al_set_new_display_flags(ALLEGRO_OPENGL);
        display = al_create_display(1280, 720);
        ASSERT_NE(display, nullptr);
        font = al_create_builtin_font();
    }
    static void TearDownTestSuite() {
        if (font) al_destroy_font(font);
        if (display) al_destroy_display(display);
        font = nullptr;
        display = nullptr;
        /* Allegro lets go of the X connection before its server stops. */
        end_allegro_system();
        delete xvfb;
        xvfb = nullptr;
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    void SetUp() override {
        // If the suite's set-up stopped early the display is still null, and the test ends here
        // before anything draws on it.
        ASSERT_NE(display, nullptr);
        // The expected heights and rows below are worked out from a font size of 16.
        g_client_config.font_size = 16;
        g_clock = 10.0;
        combat_hud_set_clock(test_clock);
        entity_manager_init();
        combat_hud_clear_texts();
        lighting_init();
        me = spawn(1, 0);
        ASSERT_NE(me, nullptr);
        me->hp = 75, me->hp_max = 100, me->mana = 40, me->mana_max = 100, me->stamina = 20, me->stamina_max = 100;
        ctx = n_gui_new_ctx(font);
        ASSERT_NE(ctx, nullptr);
        n_gui_set_display_size(ctx, 1280, 720);
        combat_hud_init(&hud, ctx, font, 1280, 720);
    }
    void TearDown() override {
        // The HUD goes before the GUI context that holds its windows. The clock and projection are
        // global hooks, so they are reset for whatever runs next.
        combat_hud_destroy(&hud);
        n_gui_destroy_ctx(&ctx);
        combat_hud_set_clock(nullptr);
        combat_hud_set_projection(nullptr);
        icon_cache_destroy();
        lighting_shutdown();
        entity_manager_shutdown();
    }
    /* One frame as the client draws it: update, panels, column, GUI. */
    void frame(int target = -1, int mx = -1, int my = -1) {
        combat_hud_update(&hud, 1, target);
        combat_hud_draw_panels(&hud);
        combat_hud_draw_status_strip(&hud, 1, mx, my);
        // Set after the panels and the column are drawn, so that the clear and the GUI reach the
        // screen whatever target those calls left. The tooltip comes last to lie over the windows.
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        n_gui_draw(ctx);
        combat_hud_draw_status_tooltip(&hud);
    }
    // The pixels are read from the backbuffer. frame() does not flip it, because its content
    // cannot be relied on after a flip.
    ALLEGRO_BITMAP *screen() { return al_get_backbuffer(display); }
    N_GUI_WINDOW *win(int id) { return n_gui_get_window(ctx, id); }

    static XvfbServer *xvfb;
    static ALLEGRO_DISPLAY *display;
    static ALLEGRO_FONT *font;
    N_GUI_CTX *ctx = nullptr;
    CombatHUD hud;
    RemoteEntity *me = nullptr;
};
XvfbServer *HudScreen::xvfb = nullptr;
ALLEGRO_DISPLAY *HudScreen::display = nullptr;
ALLEGRO_FONT *HudScreen::font = nullptr;

/* Channels of one pixel. */
void rgb(ALLEGRO_BITMAP *b, int x, int y, int *r, int *g, int *bl) {
    unsigned char pr, pg, pb;
    al_unmap_rgb(al_get_pixel(b, x, y), &pr, &pg, &pb);
    *r = pr, *g = pg, *bl = pb;
}

TEST_F(HudScreen, WindowsSitInTheHudBandSeeThroughAndUntitled) {
    /* the column shows while something affects the player */
    me->status_effect_count = 1;
    std::strcpy(me->status_effects[0].effect_key, "haste_basic");
    me->status_effects[0].remaining_ms = 4000;
    frame(-1);
    const char *titles[] = {"HUD Player", "Day Night Wheel", "Status Effects (column)"};
    for (const char *t : titles) {
        N_GUI_WINDOW *found = nullptr;
        // The windows are looked up by title among the open ones, since a closed window stays in
        // the list and would match as well.
        list_foreach(node, ctx->windows) {
            N_GUI_WINDOW *w = (N_GUI_WINDOW *)node->ptr;
            if (std::strcmp(w->title, t) == 0 && (w->state & N_GUI_WIN_OPEN)) found = w;
        }
        ASSERT_NE(found, nullptr) << t;
        EXPECT_EQ(found->z_order, 3) << t;
        // The whole flag word is compared, so any further flag on the window fails the test.
        EXPECT_EQ(found->flags, 0x80) << t;
        EXPECT_EQ(found->theme.bg_normal.a, 0.0f) << t;
    }
    RemoteEntity *wolf = spawn(2, 1);
    wolf->hp = 10, wolf->hp_max = 40;
    frame(2);
    N_GUI_WINDOW *t = win(hud.target_win_id);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->title, "HUD Target");
    EXPECT_EQ(t->z_order, 3);
    EXPECT_EQ(t->flags, 0x80 | N_GUI_WIN_SEE_THROUGH) << "a click on it is the world's";
    EXPECT_EQ(t->theme.bg_normal.a, 0.0f);
    EXPECT_FLOAT_EQ(t->w, 180);
    // The wolf is an enemy, so there is no mana bar and the frame keeps the lower height of 40.
    EXPECT_FLOAT_EQ(t->h, 40);
    EXPECT_STREQ(n_gui_label_get_text(ctx, hud.lbl_target_hp), "10/40");
}

/* Nothing affecting the player: no column, not even an empty framed box,
 * on the screen; an effect opens it, its end closes it again, and N keeps
 * it shut while off. */
TEST_F(HudScreen, NoEmptyStatusBoxOnTheHud) {
    frame();
    // The pointer stays good for the whole test: the column is opened and closed, not removed and
    // added again.
    N_GUI_WINDOW *col = win(hud.status_strip_win_id);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->state & N_GUI_WIN_OPEN, 0);
    /* every pixel of its square is the cleared screen */
    auto blank = [&] {
        // Counts the pixels that are not black over the 64-pixel square and a margin of two around
        // it, so even a thin frame line would show. 0 means nothing was drawn.
        int lit = 0;
        for (int y = (int)col->y - 2; y < (int)col->y + 66; y++)
            for (int x = (int)col->x - 2; x < (int)col->x + 66; x++) {
                int r, g, b;
                rgb(screen(), x, y, &r, &g, &b);
                lit += (r | g | b) != 0;
            }
        return lit;
    };
    EXPECT_EQ(blank(), 0);
    me->status_effect_count = 1;
    std::strcpy(me->status_effects[0].effect_key, "poison_basic");
    me->status_effects[0].effect_class = STATUS_EFFECT_DEBUFF;
    me->status_effects[0].remaining_ms = 4000;
    frame();
    EXPECT_NE(col->state & N_GUI_WIN_OPEN, 0);
    EXPECT_GT(blank(), 0) << "the effect is drawn";
    // The effect is still running, so the column can close here because of the switch alone.
    combat_hud_toggle_status_strip(&hud);
    frame();
    EXPECT_EQ(col->state & N_GUI_WIN_OPEN, 0) << "switched off";
    combat_hud_toggle_status_strip(&hud);
    frame();
    EXPECT_NE(col->state & N_GUI_WIN_OPEN, 0);
    me->status_effect_count = 0;
    frame();
    EXPECT_EQ(col->state & N_GUI_WIN_OPEN, 0);
    EXPECT_EQ(blank(), 0);
}

TEST_F(HudScreen, PlayerFrameSizePlaceAndHealthColours) {
    frame();
    N_GUI_WINDOW *p = win(hud.player_win_id);
    ASSERT_NE(p, nullptr);
    // The frame begins 236 pixels from the right edge and is 220 wide, which leaves a gap of 16.
    // Its height of 4 * 16 + 44 = 108 grows with the font.
    EXPECT_FLOAT_EQ(p->x, 1280 - 236);
    EXPECT_FLOAT_EQ(p->y, 5);
    EXPECT_FLOAT_EQ(p->w, 220);
    EXPECT_FLOAT_EQ(p->h, 4 * 16 + 44);
    EXPECT_STREQ(n_gui_label_get_text(ctx, hud.lbl_hp), "HP: 75/100");
    /* A pixel inside the health bar, left of every label text. */
    const int bx = (int)p->x + 6, by = (int)p->y + 4;
    // Out of 100 these are the three tiers: 75 is above half, 40 lies between a quarter and half,
    // and 20 is below a quarter. The colours are checked by how far the channels lie apart, so a
    // slightly different shade still passes.
    struct {
        int hp;
        const char *what;
    } tiers[] = {{75, "green"}, {40, "yellow"}, {20, "red"}};
    for (const auto &c : tiers) {
        me->hp = c.hp;
        frame();
        int r, g, b;
        rgb(screen(), bx, by, &r, &g, &b);
        if (std::strcmp(c.what, "green") == 0) {
            EXPECT_TRUE(g > r + 100 && g > b + 100) << r << "," << g << "," << b;
        }
        if (std::strcmp(c.what, "yellow") == 0) {
            EXPECT_TRUE(r > 150 && g > 150 && b < 120) << r << "," << g << "," << b;
        }
        if (std::strcmp(c.what, "red") == 0) {
            EXPECT_TRUE(r > g + 100 && r > b + 100) << r << "," << g << "," << b;
        }
    }
}

/* The light relative to black, and two colours' contrast ratio (1 to 21),
 * as the accessibility guidelines reckon them. */
double luminance(int r, int g, int b) {
    // Screen values are not proportional to light, so the sRGB curve is undone before the channels
    // are weighted. The weights add up to 1, which makes white exactly 1.
    auto lin = [](int c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
// Taking the larger luminance on top makes the order of the colours irrelevant. Black and white
// give 1.05 / 0.05 = 21, equal colours give 1.
double contrast(int r1, int g1, int b1, int r2, int g2, int b2) {
    const double a = luminance(r1, g1, b1), b = luminance(r2, g2, b2);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

/* Each bar's number reads on the bar's own colour, whatever it is: the
 * health bar green, yellow and red, mana, stamina and experience. Along
 * the number's strokes, pixels stand out from the bar at the ratio text
 * is read at (4.5:1); a light text alone on the yellow of half health (the
 * "HP 33/66" that was hard to read) reached under 3. */
TEST_F(HudScreen, BarNumbersReadOnEveryBarColour) {
    // Bars filled to four fifths reach well past the middle, so the numbers lie on the bar's
    // colour and not on the empty part. For experience that means four fifths of the way from
    // level 2 to level 3.
    me->mana = 80, me->stamina = 80;
    combat_hud_update_xp(&hud, 2, xp_for_level(2) + (xp_for_level(3) - xp_for_level(2)) * 4 / 5, xp_for_level(3));
    const struct {
        int hp, row;
        const char *what;
    } bars[] = {{75, 0, "green health"}, {33, 0, "yellow health"}, {20, 0, "red health"},
                {75, 1, "mana"},         {75, 2, "stamina"},       {75, 3, "experience"}};
    for (const auto &c : bars) {
        me->hp = c.hp;
        // 33 of 66 is exactly half, which falls in the yellow tier. The other rows use a maximum
        // of 100.
        me->hp_max = c.row == 0 && c.hp == 33 ? 66 : 100;
        frame();
        N_GUI_WINDOW *p = win(hud.player_win_id);
        ASSERT_NE(p, nullptr);
        // Rows are 26 pixels apart (font size plus 10) and 22 high, starting 2 below the window's
        // top; the experience row therefore starts at 2 + 3 * 26 = 80.
        const int fs = 16, row_y = (int)p->y + 2 + c.row * (fs + 10), row_h = fs + 6;
        int br, bg, bb;
        rgb(screen(), (int)p->x + 6, row_y + 2, &br, &bg, &bb); /* the bar, left of the number */
        // Counts the pixels in the row that reach 4.5:1 against the sampled bar colour. A light
        // text with a dark edge or the reverse both pass, as long as enough of it stands out.
        int standing_out = 0;
        for (int y = row_y; y < row_y + row_h; y++)
            for (int x = (int)p->x + 4; x < (int)(p->x + p->w) - 4; x++) {
                int r, g, b;
                rgb(screen(), x, y, &r, &g, &b);
                if (contrast(r, g, b, br, bg, bb) >= 4.5) standing_out++;
            }
        EXPECT_GE(standing_out, 25) << c.what << " on the bar's " << br << "," << bg << "," << bb;
    }
}

TEST_F(HudScreen, WheelMarkerByTimeOfDay) {
    N_GUI_WINDOW *w = win(hud.day_night_win_id);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->x, 1280 - 161);
    // 4 * 16 + 53 = 117, just under the player frame, which ends at 5 + 108 = 113.
    EXPECT_FLOAT_EQ(w->y, 4 * 16 + 53);
    struct {
        float t;
        float x, y; /* sampled point relative to the window */
        int r, g, b;
    } cases[] = {
        {5.5f, 54.8f, 31.4f, 220, 150, 50},
        {12.0f, 35.0f, 54.0f, 255, 220, 50},
        {23.0f, 29.8f - 4.0f, 14.7f + 2.0f, 220, 220, 240}, /* the lit side of the moon */
    };
    for (const auto &c : cases) {
        // The time is set before the frame is drawn, because the marker's place and colour are
        // taken from it while drawing.
        lighting_set_game_time(c.t);
        frame();
        EXPECT_TRUE(pixel_near(screen(), (int)std::lround(w->x + c.x), (int)std::lround(w->y + c.y), c.r, c.g, c.b, 3))
            << c.t;
        // The pictures are written on request for looking at; the checks do not depend on them.
        if (std::getenv("VASKORO_HUD_SHOTS")) {
            if (c.t == 5.5f) al_save_bitmap("wheel-0530.png", screen());
            if (c.t == 23.0f) al_save_bitmap("wheel-2300.png", screen());
        }
    }
}

TEST_F(HudScreen, ResizeMovesDefaultWindowsAndScalesMovedOnes) {
    N_GUI_WINDOW *wheel = win(hud.day_night_win_id);
    N_GUI_WINDOW *col = win(hud.status_strip_win_id);
    // Moved to the middle of the 1280 by 720 screen, away from its default place, so the resize
    // has to scale it: 640 * 1920 / 1280 = 960. The wheel is still at its default and keeps its
    // distance from the right edge instead; scaled, it would stand at 1678.5 and not at 1759.
    col->x = 640;
    col->y = 360;
    combat_hud_resize(&hud, 1920, 1080);
    EXPECT_FLOAT_EQ(wheel->x, 1920 - 161);
    EXPECT_FLOAT_EQ(wheel->y, 4 * 16 + 53);
    EXPECT_FLOAT_EQ(col->x, 960);
    EXPECT_FLOAT_EQ(col->y, 540);
    N_GUI_WINDOW *p = win(hud.player_win_id);
    EXPECT_FLOAT_EQ(p->x, 1920 - 236);
}

TEST_F(HudScreen, StatusHoverTooltipDelayAndCoveringWindow) {
    ctx->style.tooltip_delay = 0.5f;
    me->status_effect_count = 2;
    std::strcpy(me->status_effects[0].effect_key, "poison_basic");
    me->status_effects[0].effect_class = STATUS_EFFECT_DEBUFF;
    me->status_effects[0].remaining_ms = 4000;
    me->status_effects[0].stack_count = 3;
    std::strcpy(me->status_effects[1].effect_key, "haste_basic");
    me->status_effects[1].effect_class = STATUS_EFFECT_BUFF;
    me->status_effects[1].remaining_ms = 65000;
    me->status_effects[1].stack_count = 1;
    // A first frame without a pointer opens the column and sizes it for two effects, so that its
    // place can be read for the hover.
    frame();
    N_GUI_WINDOW *col = win(hud.status_strip_win_id);
    EXPECT_FLOAT_EQ(col->h, 2 * 64 + 8);
    const int mx = (int)col->x + 10, my = (int)col->y + 10; /* first square: the buff */
    frame(-1, mx, my);
    // The pointer is over the first square at once, but no time has passed on the clock, so there
    // is no tooltip yet.
    EXPECT_EQ(hud.status_hover_index, 0);
    EXPECT_EQ(hud.status_tip_effect, -1);
    // 0.6 s is past the delay of 0.5 s. The hover index counts squares from the top, while the tip
    // holds the slot in status_effects: square 0 shows slot 1, because buffs are listed before
    // debuffs.
    g_clock += 0.6;
    frame(-1, mx, my);
    EXPECT_EQ(hud.status_tip_effect, 1) << "the haste buff, listed first";
    /* A window over the column takes the hover away. */
    int cover = n_gui_add_window(ctx, "Inventory", col->x - 5, col->y - 5, 100, 100);
    ASSERT_GE(cover, 0);
    // The pointer has not moved and its delay has run out, so the new window is the sole reason
    // for losing the hover. The tip must go in the same frame.
    frame(-1, mx, my);
    EXPECT_EQ(hud.status_hover_index, -1);
    EXPECT_EQ(hud.status_tip_effect, -1);
}

TEST_F(HudScreen, Screenshot) {
    // This test is for looking at the HUD, so it is skipped unless the variable is set.
    if (!std::getenv("VASKORO_HUD_SHOTS")) GTEST_SKIP() << "set VASKORO_HUD_SHOTS to write hud.png";
    lighting_set_game_time(14.25f);
    me->status_effect_count = 3;
    const char *keys[] = {"regen_basic", "haste_basic", "poison_basic"};
    for (int i = 0; i < 3; i++) {
        std::strcpy(me->status_effects[i].effect_key, keys[i]);
        me->status_effects[i].effect_class = i == 2 ? STATUS_EFFECT_DEBUFF : STATUS_EFFECT_BUFF;
        // Gives 5000, 35000 and 65000 ms, so the column shows seconds as well as minutes.
        me->status_effects[i].remaining_ms = 5000 + 30000 * i;
        me->status_effects[i].stack_count = i == 2 ? 3 : 1;
    }
    RemoteEntity *ally = spawn(3, 0, 5, 5);
    std::strcpy(ally->display_name, "Mira");
    ally->hp = 30, ally->hp_max = 80, ally->mana = 50, ally->mana_max = 60;
    ally->status_effect_count = 1;
    std::strcpy(ally->status_effects[0].effect_key, "stun_basic");
    ally->status_effects[0].effect_class = STATUS_EFFECT_DEBUFF;
    ally->status_effects[0].remaining_ms = 900;
    combat_hud_set_target_party_member(&hud, 1);
    combat_hud_update_xp(&hud, 5, 120, 300);
    combat_hud_set_projection(flat_projection);
    combat_hud_add_float_text(-4, 2, 0, "-12", 255, 80, 80);
    combat_hud_show_local_notice("Not enough mana");
    combat_hud_add_entity_label(3, "Mira says hello", 5, 200, 220, 255);
    frame(3);
    // Drawn after the frame, which clears the screen and would otherwise wipe the texts.
    combat_hud_draw_floats(font, 0.3f, 640, 360, 0, 0, 1);
    ASSERT_TRUE(al_save_bitmap("hud.png", screen()));
}

}  // namespace

namespace {

/* Two texts rising from one spot, a "MISS" and the refusal after it, are
 * read one above the other, not drawn through each other. */
TEST_F(HudScreen, TextsRisingFromOneSpotAreNotDrawnThroughEachOther) {
    combat_hud_clear_texts();
    combat_hud_set_projection(flat_projection);
    combat_hud_add_float_text(0, 0, 0, "MISS", 255, 255, 255);
    combat_hud_add_float_text(0, 0, 0, "Not enough mana", 255, 200, 80);
    // A tenth of a tile is 3.2 pixels in this projection, far less than a text's width, so this
    // one has to be moved clear as well even though it does not start from the very same spot.
    combat_hud_add_float_text(0.1f, 0, 0, "-7", 255, 60, 60);
    combat_hud_draw_floats(font, 0.1f, 640, 360, 0, 0, 1);
    std::vector<ScreenRect> drawn;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        ScreenRect r{};
        // Asks where each text was really placed in the last draw, after any shifting, and skips
        // slots that were not drawn.
        if (combat_hud_float_drawn(i, &r.x, &r.y, &r.w, &r.h)) drawn.push_back(r);
    }
    // All three must be on screen: leaving one out would also avoid an overlap, but is no
    // solution.
    ASSERT_EQ(drawn.size(), 3u);
    for (size_t i = 0; i < drawn.size(); i++)
        for (size_t j = i + 1; j < drawn.size(); j++)
            EXPECT_FALSE(screen_rect_overlap(&drawn[i], &drawn[j]))
                << "text " << i << " at " << drawn[i].y << " and text " << j << " at " << drawn[j].y;
    combat_hud_clear_texts();
    combat_hud_set_projection(nullptr);
}

/* Another player's name is not written where an open HUD strip lies: the
 * strips are see-through, and a name under the player frame read through
 * its mana bar as if it were the frame's. Elsewhere the name is written. */
TEST_F(HudScreen, APlayerNameIsNotWrittenUnderThePlayerFrame) {
    /* no strips arranged yet: the name is written wherever it stands */
    N_GUI_CTX *bare = n_gui_new_ctx(font);
    ASSERT_NE(bare, nullptr);
    // The strips are kept outside the context, so arranging one without windows leaves none to
    // avoid, whatever an earlier test had arranged.
    screen_layout_arrange_hud(bare, 1280, 720);
    n_gui_destroy_ctx(&bare);
    RemoteEntity *other = spawn(2, 0, 0, 0);
    ASSERT_NE(other, nullptr);
    // Moves the other player, draws the names and returns the middle of the one tag written. It
    // fails if the name was held back, so it can be used just where nothing is in the way.
    auto centre_at = [&](float wx, float wy, float *cx, float *cy) {
        other->wx = wx, other->wy = wy;
        ScreenRect tags[4];
        int n = 0;
        const int written = player_names_draw(font, 1, 1.0f, tags, 4, &n);
        if (written != 1 || n != 1) return false;
        *cx = tags[0].x + tags[0].w / 2, *cy = tags[0].y + tags[0].h / 2;
        return true;
    };
    al_set_target_backbuffer(display);
    float ox, oy, ux, uy, vx, vy;
    // Three samples measure the projection in use instead of assuming one: the origin, one step
    // along x and one along y. Subtracting the origin leaves the screen movement for each step, u
    // and v.
    ASSERT_TRUE(centre_at(0, 0, &ox, &oy));
    ASSERT_TRUE(centre_at(1, 0, &ux, &uy));
    ASSERT_TRUE(centre_at(0, 1, &vx, &vy));
    ux -= ox, uy -= oy, vx -= ox, vy -= oy;
    frame();
    // The windows exist after the first frame, so it is from here on that the player frame counts
    // as a strip to keep clear of.
    screen_layout_arrange_hud(ctx, 1280, 720);
    const N_GUI_WINDOW *pw = win(hud.player_win_id);
    ASSERT_NE(pw, nullptr);
    /* the world point whose name sits on the middle of the mana bar */
    const float fs = (float)g_client_config.font_size;
    // The mana row is the second one. It starts 2 + (fs + 10) = fs + 12 below the top and is fs +
    // 6 high, so its middle is 39 pixels down at a font size of 16. Taking off the origin's tag
    // gives the movement needed.
    const float dx = pw->x + pw->w / 2 - ox, dy = pw->y + fs + 12 + (fs + 6) / 2 - oy;
    // Solves a * u + b * v = d for the world point by Cramer's rule. The determinant is 0 if both
    // world axes run the same way on screen, and then no answer exists.
    const float det = ux * vy - uy * vx;
    ASSERT_NE(det, 0.0f);
    const float a = (dx * vy - dy * vx) / det, b = (ux * dy - uy * dx) / det;
    other->wx = a, other->wy = b;
    al_set_target_backbuffer(display);
    ScreenRect tags[4];
    int n = 0;
    EXPECT_EQ(player_names_draw(font, 1, 1.0f, tags, 4, &n), 0) << "written over the mana bar";
    EXPECT_EQ(n, 0);
    float cx, cy;
    EXPECT_TRUE(centre_at(0, 0, &cx, &cy)) << "a name clear of the strips is written";
    /* nor on what the draw keeps clear (the player's own figure, the
     * chat's log): a name there crossed the figure and the chat's lines */
    other->wx = 0, other->wy = 0;
    // The first rectangle is a small one in the middle of the name, the second lies 400 pixels to
    // the side. Each is paired below with the number of names expected to be written.
    const ScreenRect on_it{cx - 3, cy - 3, 6, 6}, beside{cx + 400, cy, 50, 50};
    for (const auto &c : {std::make_pair(on_it, 0), std::make_pair(beside, 1)}) {
        n = 0;
        EXPECT_EQ(player_names_draw(font, 1, 1.0f, tags, 4, &n, &c.first, 1), c.second) << "kept rectangle at " << c.first.x;
    }
}

/* A pick-up's notice rising over the player is read clear of the names
 * written over the players beside it: one lying on a name goes just above
 * it, above a name lying on that spot too, and a text no name meets keeps
 * its place. */
TEST_F(HudScreen, AFloatingTextIsLiftedClearOfTheNameTagsBesideIt) {
    combat_hud_clear_texts();
    combat_hud_set_projection(flat_projection);
    combat_hud_add_float_text(0, 0, 0, "Picked up Wooden Arrow x5", 255, 200, 80);
    // Eight tiles away, 256 pixels in this projection, so no name tag set below comes near it.
    combat_hud_add_float_text(8, 0, 0, "-3", 255, 60, 60);
    // Ages the texts by 0.1 s once. The later draws pass 0, so nothing rises in between and any
    // change in y comes from the name tags.
    combat_hud_draw_floats(font, 0.1f, 640, 360, 0, 0, 1);
    ScreenRect alone{}, far{};
    ASSERT_TRUE(combat_hud_float_drawn(0, &alone.x, &alone.y, &alone.w, &alone.h));
    ASSERT_TRUE(combat_hud_float_drawn(1, &far.x, &far.y, &far.w, &far.h));
    /* a name over the figure beside, across the notice's path, and a
     * second name just above the first */
    const float lh = (float)al_get_font_line_height(font);
    // The first tag covers the last 20 pixels of the notice. The second sits directly on top of
    // the first's height and reaches over the notice's left end, so a single lift above the first
    // tag would land on it; the place has to be checked again after each move.
    const ScreenRect tags[] = {{alone.x + alone.w - 20, alone.y + 2, 60, lh}, {alone.x - 30, alone.y + 2 - lh, 50, lh}};
    combat_hud_set_name_tags(tags, 2);
    combat_hud_draw_floats(font, 0.0f, 640, 360, 0, 0, 1);
    ScreenRect now{}, far_now{};
    ASSERT_TRUE(combat_hud_float_drawn(0, &now.x, &now.y, &now.w, &now.h));
    ASSERT_TRUE(combat_hud_float_drawn(1, &far_now.x, &far_now.y, &far_now.w, &far_now.h));
    for (const ScreenRect &t : tags)
        EXPECT_FALSE(screen_rect_overlap(&now, &t)) << "the notice at " << now.y << " lies on the name at " << t.y;
    EXPECT_LT(now.y, alone.y) << "lifted, not pushed down";
    // At most two pixels of gap above the upper tag, so the notice still reads as belonging to the
    // player.
    EXPECT_GE(now.y, tags[1].y - now.h - 2) << "just above the names, no higher";
    EXPECT_FLOAT_EQ(far_now.y, far.y) << "a text no name meets stays";
    // The tags stay set until they are replaced, so they are cleared here. The notice then returns
    // to its old height, which shows that the lift is worked out for each draw and not stored in
    // the text.
    combat_hud_set_name_tags(nullptr, 0);
    combat_hud_draw_floats(font, 0.0f, 640, 360, 0, 0, 1);
    ASSERT_TRUE(combat_hud_float_drawn(0, &now.x, &now.y, &now.w, &now.h));
    EXPECT_FLOAT_EQ(now.y, alone.y) << "the names gone, the notice is back on its path";
    combat_hud_clear_texts();
    combat_hud_set_projection(nullptr);
}

} // namespace
