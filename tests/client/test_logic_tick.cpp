/* The in-world logic tick with tick times the test chooses and the sends
 * read back from the connection's queue: the clock-sync request carries
 * the tick's clock, the spell autocast walks into range at most every
 * 0.5 s and stops a walk with one ordinary stop input (never a direction),
 * cancelling sends the same single stop, the login diagnostics come once a
 * second for their window, the window's close shows the game menu once,
 * whose Exit Game (Enter) says goodbye and leaves, and nobody walks while
 * the chat holds the keys. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../gui/gui_fixture.h"
#include "autocast.h"
#include "client_world.h"
#include "core/client_config.h"
#include "entity_payloads.h"
#include "log_capture.h"
#include "msg_types.h"
#include "capture/profile.h"
#include "net/server_dispatch.h"
#include "spell_def.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "core/reconnect.h"
#include "lighting.h"
#include "vaskoro/n_network_engine.h"

namespace {

constexpr int LOCAL = 1, FOE = 3000;
constexpr int SLOT = 2;

std::vector<BotMsg> of_type(const std::vector<BotMsg> &all, int type) {
    std::vector<BotMsg> out;
    for (const BotMsg &m : all)
        if (m.type == type) out.push_back(m);
    return out;
}

class LogicTick : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        ASSERT_GT(spell_defs_load(VASKORO_SOURCE_DIR "/assets/spells"), 0);
        entity_manager_init();
        target_init();
        for (int eid : {LOCAL, FOE}) {
            WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *p) { fill_spawn(p, eid, 100, 100, eid == FOE ? 3 : 1); });
            entity_manager_handle_spawn(m.get(), 1.0);
        }
        entity_manager_register_local(LOCAL, 4, 100, 100);
        memset((void *)&w, 0, sizeof(w));
        app = ClientApp{};
        app.netw = q.netw();
        /* a live connection as far as the disconnect check sees */
        app.netw->state.store(NETW_RUN);
        w.app = &app;
        client_input_init(&w.input);
        client_input_set_entity_id(&w.input, LOCAL);
        w.hotbar.selected_slot = SLOT;
        w.hotbar.slots[SLOT].type = HOTBAR_SPELL;
        snprintf(w.hotbar.slots[SLOT].id, sizeof(w.hotbar.slots[SLOT].id), "Fire/firebolt");
        spell_autocasting = 1;
        spell_autocast_target = FOE;
        spell_autocast_slot = SLOT;
        spell_autocast_timer = 0.0;
        spell_autocast_move_time = 0.0;
        spell_was_walking = 0;
    }
    /* A 1280x720 screen with a GUI for the game menu and the world's keys
     * wired to this world. */
    void open_screen() {
        app.gui = n_gui_new_ctx(gui_test::font());
        ASSERT_NE(app.gui, nullptr);
        app.vw = 1280;
        app.vh = 720;
        exit_confirm_init(&w.exit_confirm, app.gui);
        world_input_init(&w.wi);
        w.wi.gui = app.gui;
        w.wi.input = &w.input;
        w.wi.combat = &w.combat;
    }
    void TearDown() override {
        spell_autocasting = 0;
        spell_autocast_target = spell_autocast_slot = -1;
        entity_manager_shutdown();
    }
    void place_foe(float x) {
        RemoteEntity *e = entity_manager_get(FOE);
        e->wx = x;
        e->wy = 100.0f;
    }

    QueuedSends q;
    ClientApp app;
    ClientWorld w;
};

TEST_F(LogicTick, ClockSyncRequestCarriesTheTicksClock) {
    spell_autocasting = 0;
    w.clock_sync = n_clock_sync_new();
    client_logic_tick(&w, 5000.25);
    const auto sent = of_type(q.take(), MSG_CLOCK_SYNC_REQ);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].dbls.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].dbls[0], 5000.25);
    n_clock_sync_delete(&w.clock_sync);
}

TEST_F(LogicTick, AutocastWalksAtMostEveryHalfSecondAndStopsOnceBackInRange) {
    place_foe(120.0f);
    std::vector<double> walks;
    for (int i = 0; i <= 12; i++) {
        const double now = 10.0 + 0.1 * i;
        client_logic_tick(&w, now);
        for (const BotMsg &m : of_type(q.take(), MSG_MOVE_TO)) {
            walks.push_back(now);
            ASSERT_EQ(m.ints.size(), 4u); /* header sequence, then the tile and 0 */
            EXPECT_EQ(m.ints[1], 120);
            EXPECT_EQ(m.ints[2], 100);
            EXPECT_EQ(m.dbls, (std::vector<double>{120.0, 100.0, 100.0, 100.0}));
        }
    }
    ASSERT_EQ(walks.size(), 3u);
    for (size_t i = 1; i < walks.size(); i++) EXPECT_GT(walks[i] - walks[i - 1], 0.5);
    EXPECT_EQ(spell_was_walking, 1);

    place_foe(104.0f); /* back in range */
    const uint32_t seq_before = w.input.input_seq;
    client_logic_tick(&w, 11.3);
    const auto sent = q.take();
    const auto inputs = of_type(sent, MSG_PLAYER_INPUT);
    ASSERT_EQ(inputs.size(), 1u) << "one stop, never a direction";
    ASSERT_EQ(inputs[0].ints.size(), 3u);
    EXPECT_EQ(inputs[0].ints[1], -1);
    EXPECT_EQ((uint32_t)inputs[0].ints[2], seq_before); /* the sequence number the next input takes */
    EXPECT_EQ(w.input.input_seq, seq_before + 1);
    ASSERT_EQ(inputs[0].dbls.size(), 2u);
    EXPECT_DOUBLE_EQ(inputs[0].dbls[0], 11.3); /* no synchroniser: the local clock */
    const auto casts = of_type(sent, MSG_CAST_SPELL);
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_EQ(casts[0].strs, std::vector<std::string>{"Fire/firebolt"});
    EXPECT_EQ(casts[0].ints[1], FOE);
    EXPECT_FLOAT_EQ(w.hotbar.cooldowns[SLOT], 1.5f);

    /* the next ticks in range send no further stop */
    client_logic_tick(&w, 11.4);
    client_logic_tick(&w, 11.5);
    EXPECT_TRUE(of_type(q.take(), MSG_PLAYER_INPUT).empty());
}

TEST_F(LogicTick, CancellingTheAutocastSendsOneStopInput) {
    const struct {
        const char *name;
        void (*spoil)(ClientWorld *);
    } cases[] = {
        {"another slot selected", [](ClientWorld *cw) { cw->hotbar.selected_slot = SLOT + 1; }},
        {"target dead", [](ClientWorld *) { entity_manager_get(FOE)->is_dead = 1; }},
        {"target gone", [](ClientWorld *) { spell_autocast_target = 4242; }},
        {"player moving", [](ClientWorld *cw) { cw->input.moving = 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        place_foe(120.0f);
        client_logic_tick(&w, 20.0);
        q.take();
        w.hotbar.cooldowns[SLOT] = 0.7f;
        c.spoil(&w);
        const uint32_t seq_before = w.input.input_seq;
        client_logic_tick(&w, 20.1);
        const auto inputs = of_type(q.take(), MSG_PLAYER_INPUT);
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0].ints[1], -1);
        EXPECT_EQ((uint32_t)inputs[0].ints[2], seq_before); /* the sequence number the next input takes */
        EXPECT_EQ(w.input.input_seq, seq_before + 1);
        EXPECT_EQ(spell_autocasting, 0);
        EXPECT_EQ(spell_autocast_slot, -1);
        EXPECT_EQ(spell_autocast_target, -1);
        EXPECT_FLOAT_EQ(w.hotbar.cooldowns[SLOT], 0.0f);
        client_logic_tick(&w, 20.2);
        EXPECT_TRUE(of_type(q.take(), MSG_PLAYER_INPUT).empty());
    }
}

/* The server's refusal of a repeated cast arrives as its answer (210)
 * while the repeat runs; one after which the same cast would only be
 * refused again (no mana, a spell not known or above the level) ends the
 * repeat at the first, one that passes by itself (a cooldown, a target a
 * step too far) does not. */
TEST_F(LogicTick, ARefusalThatWouldRepeatEndsTheSpellRepeatAtTheFirst) {
    const struct {
        const char *key;
        bool ends;
    } cases[] = {{"server.spell.no_mana", true},
                 {"server.spell.not_learned", true},
                 {"server.spell.level_too_low", true},
                 {"server.spell.cooldown", false},
                 {"server.spell.out_of_range", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        TearDown();
        SetUp();
        place_foe(104.0f); /* in range */
        double now = 30.0;
        client_logic_tick(&w, now);
        ASSERT_EQ(of_type(q.take(), MSG_CAST_SPELL).size(), 1u);
        NETW_MSG *m = nullptr;
        ASSERT_TRUE(create_msg(&m));
        add_int_to_msg(m, MSG_INTERACT_RESULT);
        add_int_to_msg(m, 0);
        add_strdup_to_msg(m, c.key);
        ASSERT_TRUE(netw_recv_push(app.netw, make_str_from_msg(m)));
        delete_msg(&m);
        /* ten seconds of ticks: a repeat left running casts every 1.5 s
         * (the drawn bar runs its cooldowns down, here beside the tick) */
        for (int i = 0; i < 10 * 120; i++) {
            float &cd = w.hotbar.cooldowns[SLOT];
            cd = cd > 1.0f / 120.0f ? cd - 1.0f / 120.0f : 0.0f;
            client_logic_tick(&w, now += 1.0 / 120.0);
        }
        const size_t casts = of_type(q.take(), MSG_CAST_SPELL).size();
        if (c.ends) {
            EXPECT_EQ(casts, 0u);
            EXPECT_EQ(spell_autocasting, 0);
            EXPECT_EQ(spell_autocast_slot, -1);
            EXPECT_EQ(spell_autocast_target, -1);
        } else {
            EXPECT_GE(casts, 5u);
            EXPECT_EQ(spell_autocasting, 1);
        }
    }
}

TEST_F(LogicTick, LoginDiagnosticsOnceASecondForTheirWindow) {
    spell_autocasting = 0;
    g_client_config.login_diag_sec = 3;
    w.entry_time = 100.0;
    w.next_diag_time = 101.0;
    LogCapture log(6);
    for (int i = 0; i <= 4 * 120; i++) client_logic_tick(&w, 100.0 + i / 120.0);
    std::vector<std::string> lines;
    for (const std::string &m : log.messages())
        if (m.rfind("login-diag(client)", 0) == 0) lines.push_back(m);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("login-diag(client) t=+1s tx=0 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("login-diag(client) t=+2s ", 0), 0u) << lines[1];
    EXPECT_NE(lines[0].find("pos=(100.00,100.00) clk=0ms clks=0"), std::string::npos) << lines[0];
}

TEST_F(LogicTick, CloseShowsTheGameMenuOnceAndExitGameSaysGoodbyeAndLeaves) {
    spell_autocasting = 0;
    ASSERT_NO_FATAL_FAILURE(open_screen());
    client_world_on_close(&w);
    ASSERT_TRUE(exit_confirm_is_active(&w.exit_confirm));
    const int windows = (int)app.gui->windows->nb_items;
    client_world_on_close(&w); /* while it shows: nothing more */
    EXPECT_EQ((int)app.gui->windows->nb_items, windows);
    q.take();
    ALLEGRO_EVENT enter;
    memset(&enter, 0, sizeof(enter));
    enter.type = ALLEGRO_EVENT_KEY_DOWN;
    enter.keyboard.keycode = ALLEGRO_KEY_ENTER;
    client_world_handle_event(&w, &enter);
    EXPECT_EQ(w.leave, 1);
    EXPECT_FALSE(exit_confirm_is_active(&w.exit_confirm));
    const auto bye = of_type(q.take(), MSG_DISCONNECT);
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(bye[0].ints.size(), 1u); /* the header alone: the sequence number */
    EXPECT_TRUE(bye[0].strs.empty() && bye[0].dbls.empty());
    n_gui_destroy_ctx(&app.gui);
}


/* A lit spell slot is the repeat the player sees: when the repeat ends by
 * itself (its foe dead or gone, the server refusing for want of mana) the
 * slot goes dark with it, so the next Escape, with nothing else open,
 * brings the game menu at once rather than putting down a slot that casts
 * nothing. A slot the player lit without a repeat stays lit, and Escape
 * puts it down first. */
TEST_F(LogicTick, WhenTheRepeatEndsItsSlotGoesDarkAndEscapeOpensTheMenu) {
    const struct {
        const char *name;
        void (*end)(ClientWorld *, QueuedSends &); /* NULL: no repeat ran */
        bool lit_after;
    } cases[] = {
        {"foe dead", [](ClientWorld *, QueuedSends &) { entity_manager_get(FOE)->is_dead = 1; }, false},
        {"foe gone", [](ClientWorld *, QueuedSends &) { spell_autocast_target = 4242; }, false},
        {"no mana",
         [](ClientWorld *, QueuedSends &qs) {
             NETW_MSG *m = nullptr;
             ASSERT_TRUE(create_msg(&m));
             add_int_to_msg(m, MSG_INTERACT_RESULT);
             add_int_to_msg(m, 0);
             add_strdup_to_msg(m, "server.spell.no_mana");
             ASSERT_TRUE(netw_recv_push(qs.netw(), make_str_from_msg(m)));
             delete_msg(&m);
         },
         false},
        {"lit by the player, no repeat", nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        place_foe(104.0f);
        if (!c.end) spell_autocasting = 0, spell_autocast_slot = spell_autocast_target = -1;
        ASSERT_NO_FATAL_FAILURE(open_screen());
        w.wi.hotbar = &w.hotbar;
        double now = 40.0;
        client_logic_tick(&w, now);
        if (c.end) c.end(&w, q);
        for (int i = 0; i < 3; i++) client_logic_tick(&w, now += 1.0 / 120.0);
        EXPECT_EQ(spell_autocasting, 0);
        EXPECT_EQ(w.hotbar.selected_slot, c.lit_after ? SLOT : -1);
        ALLEGRO_EVENT esc;
        memset(&esc, 0, sizeof(esc));
        esc.type = ALLEGRO_EVENT_KEY_DOWN;
        esc.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
        client_world_handle_event(&w, &esc);
        if (c.lit_after) {
            EXPECT_EQ(w.hotbar.selected_slot, -1) << "the lit slot is put down first";
            EXPECT_FALSE(exit_confirm_is_active(&w.exit_confirm));
            client_world_handle_event(&w, &esc);
        }
        EXPECT_TRUE(exit_confirm_is_active(&w.exit_confirm)) << "the game menu";
        exit_confirm_destroy(&w.exit_confirm);
        n_gui_destroy_ctx(&app.gui);
    }
}

/* The world holds still behind "Server Disconnected": the day wheel shows
 * the hour the link was lost at until the server tells the time again. */
TEST_F(LogicTick, TheGameHourStopsWhileTheServerIsAway) {
    spell_autocasting = 0;
    const struct {
        const char *name;
        int disconnected;
        bool advances;
    } cases[] = {{"connected", 0, true}, {"disconnected", 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lighting_set_game_time(10.0f);
        server_disconnected = c.disconnected;
        /* no attempt to come back during the test: only the clock is read */
        server_reconnect_stopped = c.disconnected;
        for (int i = 0; i < 10 * 60; i++) client_logic_tick(&w, 200.0 + i / 60.0);
        server_disconnected = 0;
        server_reconnect_stopped = 0;
        if (c.advances) EXPECT_GT(lighting_get_game_time(), 10.0f);
        else EXPECT_FLOAT_EQ(lighting_get_game_time(), 10.0f);
    }
}
} // namespace

/* The capture mode's walk is the one keyless way to drive the local input:
 * a line being typed, an NPC's dialog open or any window's text field with
 * the keyboard keeps it from moving; a walk under way when a field takes
 * the keyboard stops at once. */
TEST_F(LogicTick, NobodyWalksWhileTheChatHoldsTheKeys) {
    spell_autocasting = 0;
    const ProfileState saved = g_profile;
    g_profile.enabled = 1;
    g_profile.synth_move_dir = 2;
    g_profile.synth_click_dx = 0;
    w.entry_time = 0.0;
    const double now = PROFILE_SYNTH_DELAY_S + 10.0;
    ASSERT_NO_FATAL_FAILURE(open_screen());
    const int win = n_gui_add_window(app.gui, "Friends", 10, 10, 200, 100);
    const int field = n_gui_add_textarea(app.gui, win, 10, 10, 150, 26, 0, 32, nullptr, nullptr);
    const struct {
        const char *name;
        int input_active, dialog_active, field_focused, walking;
        std::vector<int> inputs; /* the directions sent */
    } cases[] = {{"typing", 1, 0, 0, 0, {}},
                 {"dialog open", 0, 1, 0, 0, {}},
                 {"a window's field", 0, 0, 1, 0, {}},
                 {"a field taking the keys mid-walk", 0, 0, 1, 1, {INPUT_DIR_STOP}},
                 {"neither", 0, 0, 0, 0, {2}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        client_input_init(&w.input);
        client_input_set_entity_id(&w.input, LOCAL);
        if (c.walking) {
            client_input_force(&w.input, 2, nullptr, nullptr, now - 0.1);
            w.input.last_send_time = now - 0.1;
        }
        w.chat.input_active = c.input_active;
        w.chat.dialog.active = c.dialog_active;
        n_gui_set_focus(app.gui, c.field_focused ? field : -1);
        client_logic_tick(&w, now);
        std::vector<int> sent;
        for (const BotMsg &m : of_type(q.take(), MSG_PLAYER_INPUT)) sent.push_back(m.ints.at(1));
        EXPECT_EQ(sent, c.inputs);
        EXPECT_EQ(w.input.moving != 0, c.inputs == std::vector<int>{2});
    }
    g_profile = saved;
    exit_confirm_destroy(&w.exit_confirm);
    n_gui_destroy_ctx(&app.gui);
}
