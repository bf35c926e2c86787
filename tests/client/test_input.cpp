/* Movement keys into MSG_PLAYER_INPUT: the key table, keep-alives with
 * their sequence and dt, stops, jumps, and the prediction hand-off. */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/client_config.h"
#include "core/client_msg.h"
#include "entity_payloads.h"
#include "input/input.h"
#include "msg_types.h"
#include "state/entity_manager.h"

namespace {

class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        client_config_init_defaults(&g_client_config);
        g_client_config.input_keepalive_ms = 250;
        entity_manager_init();
        client_input_init(&in);
    }
    void TearDown() override { entity_manager_shutdown(); }
    ClientInput in{};
};

ClientInputKeys keys(const char *held) {
    ClientInputKeys k{};
    for (const char *c = held; *c; c++) {
        if (*c == 'W') k.up = 1;
        if (*c == 'S') k.down = 1;
        if (*c == 'A') k.left = 1;
        if (*c == 'D') k.right = 1;
        if (*c == ' ') k.jump = 1;
    }
    return k;
}

} // namespace

TEST(InputKeys, DirectionTable) {
    const struct {
        const char *held;
        int dir;
    } rows[] = {{"WD", 0}, {"D", 1}, {"SD", 2}, {"S", 3},  {"SA", 4},  {"A", 5},
                {"WA", 6}, {"W", 7}, {"WS", 7}, {"WSD", 0}, {"", -1}};
    for (const auto &r : rows) {
        ClientInputKeys k = keys(r.held);
        EXPECT_EQ(client_input_direction_from_keys(&k), r.dir) << "'" << r.held << "'";
    }
    /* the keyboard state reduced: arrows and letters alike */
    ALLEGRO_KEYBOARD_STATE ks{};
    for (int code : {ALLEGRO_KEY_RIGHT, ALLEGRO_KEY_S, ALLEGRO_KEY_SPACE})
        ks.__key_down__internal__[code / 32] |= 1u << (code % 32);
    ClientInputKeys k = client_input_read_keys(&ks);
    EXPECT_EQ(client_input_direction_from_keys(&k), 2);
    EXPECT_EQ(k.jump, 1);
    EXPECT_EQ(is_force_attack_held(&ks), 0);
    ks.__key_down__internal__[ALLEGRO_KEY_RSHIFT / 32] |= 1u << (ALLEGRO_KEY_RSHIFT % 32);
    EXPECT_EQ(is_force_attack_held(&ks), 1);
}

TEST_F(Input, HoldKeepAliveAndRelease) {
    QueuedSends q;
    client_msg_reset_seq();
    ClientInputKeys d = keys("D"), none = keys("");
    for (int ms = 0; ms <= 1000; ms += 16) client_input_step_keys(&in, &d, q.netw(), nullptr, 5.0 + ms / 1000.0);
    std::vector<BotMsg> sent = q.take();
    ASSERT_GE(sent.size(), 4u);
    ASSERT_LE(sent.size(), 5u);
    double prev_t = -1.0;
    for (size_t i = 0; i < sent.size(); i++) {
        const BotMsg &m = sent[i];
        ASSERT_EQ(m.type, MSG_PLAYER_INPUT);
        ASSERT_EQ(m.ints.size(), 3u); /* header sequence, direction, input_seq */
        EXPECT_EQ(m.ints[1], 1);
        EXPECT_EQ(m.ints[2], (int)i);
        ASSERT_EQ(m.dbls.size(), 2u);
        EXPECT_LE(m.dbls[1], 0.25);
        if (i == 0) {
            EXPECT_DOUBLE_EQ(m.dbls[0], 5.0);
            EXPECT_DOUBLE_EQ(m.dbls[1], 0.0);
        } else {
            EXPECT_NEAR(m.dbls[0] - prev_t, 0.256, 0.017);
        }
        prev_t = m.dbls[0];
    }
    /* keep-alives never reach the prediction: one transition only */
    EXPECT_EQ(g_csp.ring_n, 1);
    EXPECT_EQ(g_csp.held_dir, 1);

    client_input_step_keys(&in, &none, q.netw(), nullptr, 6.1);
    client_input_step_keys(&in, &none, q.netw(), nullptr, 6.5);
    sent = q.take();
    /* one stop; the third of a second since the last keep-alive is more
     * than one input tells of, so a keep-alive tells of the rest first */
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ints[1], 1);
    EXPECT_EQ(sent[1].ints[1], INPUT_DIR_STOP);
    EXPECT_EQ(in.moving, 0);
    EXPECT_EQ(g_csp.held_dir, -1);
    EXPECT_EQ(in.input_seq, (uint32_t)(sent[1].ints[2] + 1));
}

TEST_F(Input, JumpAtMostOncePerPeriod) {
    QueuedSends q;
    ClientInputKeys jump = keys(" "), none = keys("");
    for (int ms = 0; ms < 500; ms += 50) client_input_step_keys(&in, &jump, q.netw(), nullptr, 1.0 + ms / 1000.0);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 2u); /* at 0 and 250 ms */
    for (const BotMsg &m : sent) EXPECT_EQ(m.ints[1], INPUT_DIR_JUMP);
    client_input_step_keys(&in, &none, q.netw(), nullptr, 1.5);
    client_input_step_keys(&in, &jump, q.netw(), nullptr, 1.55); /* pressed again: at once */
    sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints[1], INPUT_DIR_JUMP);
}

TEST_F(Input, WithoutConnectionChangesStillReachPrediction) {
    ClientInputKeys w = keys("W"), a = keys("A");
    client_input_step_keys(&in, &w, nullptr, nullptr, 1.0);
    client_input_step_keys(&in, &w, nullptr, nullptr, 1.5);
    client_input_step_keys(&in, &a, nullptr, nullptr, 2.0);
    EXPECT_EQ(g_csp.ring_n, 2);
    EXPECT_EQ(g_csp.held_dir, 5);
    EXPECT_EQ(in.input_seq, 0u);
    client_input_force(&in, 9, nullptr, nullptr, 2.5); /* outside 0..7: stop */
    EXPECT_EQ(in.moving, 0);
    EXPECT_EQ(g_csp.held_dir, -1);
}

/* The stop that ends a walk into spell range: one input like any other,
 * never direction 0, sent even when the keys are not moving the player. */
TEST_F(Input, StopIsOneRealInputWhetherOrNotMoving) {
    QueuedSends q;
    N_CLOCK_SYNC *cs = n_clock_sync_new();
    ASSERT_NE(cs, nullptr);
    n_clock_sync_seed(cs, 100.0, 0.05);
    in.input_seq = 5;
    in.last_send_time = 10.0;
    client_input_send_stop(&in, q.netw(), cs, 10.1);
    std::vector<BotMsg> sent = q.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MSG_PLAYER_INPUT);
    ASSERT_EQ(sent[0].ints.size(), 3u);
    EXPECT_EQ(sent[0].ints[1], INPUT_DIR_STOP);
    EXPECT_EQ(sent[0].ints[2], 5);
    ASSERT_EQ(sent[0].dbls.size(), 2u);
    EXPECT_DOUBLE_EQ(sent[0].dbls[0], n_clock_sync_server_time(cs, 10.1));
    EXPECT_NEAR(sent[0].dbls[1], 0.1, 1e-9);
    EXPECT_EQ(in.input_seq, 6u);
    EXPECT_EQ(in.moving, 0);

    client_input_send_stop(&in, nullptr, cs, 10.2); /* no connection: nothing counted */
    EXPECT_EQ(in.input_seq, 6u);
    n_clock_sync_delete(&cs);
}

/* Frames that come slowly on a busy machine: the time a direction was held
 * is all told, in inputs of at most a quarter second each (keep-alives of
 * the held direction first, the input of the moment last). While the
 * direction goes on, what is left waits for the next input; a stop or a
 * new direction tells it all. Time spent standing is not split, and a gap
 * beyond what the stand-in keeps a silent session for is told only that
 * far. */
TEST_F(Input, ASlowFrameTellsAllTheTimeADirectionWasHeld) {
    const struct {
        const char *then; /* keys of the slow frame's step */
        double gap;       /* seconds since the last input */
        bool held;        /* D held before, else standing */
        std::vector<std::pair<int, double>> sends;
        double left; /* untold afterwards */
    } rows[] = {
        {"D", 0.8, true, {{1, 0.25}, {1, 0.25}, {1, 0.25}}, 0.05},
        {"D", 0.26, true, {{1, 0.25}}, 0.01},
        {"A", 0.6, true, {{1, 0.25}, {1, 0.25}, {5, 0.1}}, 0.0},
        {"", 0.3, true, {{1, 0.25}, {INPUT_DIR_STOP, 0.05}}, 0.0},
        {"D ", 0.6, true, {{1, 0.25}, {INPUT_DIR_JUMP, 0.25}}, 0.1},
        {"D", 0.9, false, {{1, 0.25}}, 0.0}, /* standing until now: nothing held to tell */
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string("'") + r.then + "' after " + std::to_string(r.gap) + " s");
        QueuedSends q;
        client_input_init(&in);
        ClientInputKeys start = keys(r.held ? "D" : ""), then = keys(r.then);
        client_input_send_stop(&in, q.netw(), nullptr, 5.0); /* an input to count from */
        client_input_step_keys(&in, &start, q.netw(), nullptr, 5.0);
        q.take();
        client_input_step_keys(&in, &then, q.netw(), nullptr, 5.0 + r.gap);
        const std::vector<BotMsg> sent = q.take();
        ASSERT_EQ(sent.size(), r.sends.size());
        for (size_t i = 0; i < sent.size(); i++) {
            EXPECT_EQ(sent[i].ints[1], r.sends[i].first) << i;
            EXPECT_NEAR(sent[i].dbls[1], r.sends[i].second, 1e-9) << i;
            EXPECT_DOUBLE_EQ(sent[i].dbls[0], 5.0 + r.gap) << i; /* all sent now */
        }
        EXPECT_EQ(in.last_send_time, 5.0 + r.gap);
        EXPECT_NEAR(in.untold, r.left, 1e-9);
    }
    /* what was left goes with the next input: the stop after a slow frame
     * and a tenth of a second more tells of both */
    QueuedSends q;
    client_input_init(&in);
    ClientInputKeys d = keys("D"), none = keys("");
    client_input_step_keys(&in, &d, q.netw(), nullptr, 5.0);
    client_input_step_keys(&in, &d, q.netw(), nullptr, 5.8);
    client_input_step_keys(&in, &none, q.netw(), nullptr, 5.9);
    double told = 0.0;
    for (const BotMsg &m : q.take()) told += m.dbls[1];
    EXPECT_NEAR(told, 0.9, 1e-9);
    /* a client frozen for a minute tells of no more than the stand-in keeps
     * a silent session for */
    client_input_step_keys(&in, &d, q.netw(), nullptr, 10.0);
    q.take();
    client_input_step_keys(&in, &none, q.netw(), nullptr, 70.0);
    told = 0.0;
    for (const BotMsg &m : q.take()) told += m.dbls[1];
    EXPECT_NEAR(told, INPUT_MAX_TOLD_GAP, 1e-9);
}
