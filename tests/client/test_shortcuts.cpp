/* Key shortcuts: conflicts on rebinding, the three modifier bits, lock keys,
 * shared defaults, key names (prefix order headless, full text with
 * Allegro's keyboard under Xvfb), the file's version and bad lines, and
 * groups. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/shortcuts.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "xvfb.h"

namespace {

ALLEGRO_EVENT key_down(int keycode, unsigned int modifiers) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = keycode;
    ev.keyboard.modifiers = modifiers;
    return ev;
}

class Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override { shortcut_manager_init(&mgr_); }
    std::string name(int action) {
        char buf[64];
        shortcut_manager_key_name(&mgr_, action, buf, sizeof(buf));
        return buf;
    }
    ShortcutManager mgr_;
};

TEST_F(Shortcuts, RebindRefusesConflictsAndMasksModifiers) {
    int conflict = -1;
    EXPECT_EQ(shortcut_manager_rebind(&mgr_, SC_JUMP, ALLEGRO_KEY_W, 0, &conflict), 0);
    EXPECT_EQ(conflict, SC_MOVE_UP);
    EXPECT_EQ(mgr_.bindings[SC_JUMP].keycode, ALLEGRO_KEY_SPACE);
    // A clash needs the same key and the same modifiers, so Shift+W is free although plain W moves
    // up.
    EXPECT_EQ(shortcut_manager_rebind(&mgr_, SC_JUMP, ALLEGRO_KEY_W, ALLEGRO_KEYMOD_SHIFT, &conflict), 1);
    // The mask keeps the low three bits: 0x1F is 31, and 31 & 7 gives 7.
    EXPECT_EQ(shortcut_manager_rebind(&mgr_, SC_MOVE_UL, ALLEGRO_KEY_Q, 0x1F, nullptr), 1);
    EXPECT_EQ(mgr_.bindings[SC_MOVE_UL].modifiers, 7);
    // Key 0 with no modifiers is compared like any other pair. Move UL was given Q just above, so
    // the clash reported is the still unbound SC_MOVE_DL.
    EXPECT_EQ(shortcut_manager_rebind(&mgr_, SC_MOVE_UR, 0, 0, &conflict), 0) << "unbound meets unbound";
    EXPECT_EQ(conflict, SC_MOVE_DL);
    // Plain Q is free, as the binding above carries three modifiers, so the refusal comes from the
    // action id being out of range.
    EXPECT_EQ(shortcut_manager_rebind(&mgr_, 56, ALLEGRO_KEY_Q, 0, nullptr), 0);
    shortcut_manager_restore_defaults(&mgr_);
    EXPECT_EQ(mgr_.bindings[SC_JUMP].keycode, ALLEGRO_KEY_SPACE);
}

TEST_F(Shortcuts, MatchingCountsOnlyShiftCtrlAlt) {
    // Two actions match the same Escape press, since defaults may share a key even though a rebind
    // refuses it. An unbound action must not match an event whose key code is 0.
    const struct { int action; int keycode; unsigned mods; int type; int expect; } cases[] = {
        {SC_MOVE_UP, ALLEGRO_KEY_W, 0, ALLEGRO_EVENT_KEY_DOWN, 1},
        {SC_MOVE_UP, ALLEGRO_KEY_W, ALLEGRO_KEYMOD_CAPSLOCK, ALLEGRO_EVENT_KEY_DOWN, 1},
        {SC_MOVE_UP, ALLEGRO_KEY_W, ALLEGRO_KEYMOD_NUMLOCK, ALLEGRO_EVENT_KEY_DOWN, 1},
        {SC_MOVE_UP, ALLEGRO_KEY_W, ALLEGRO_KEYMOD_SHIFT, ALLEGRO_EVENT_KEY_DOWN, 0},
        {SC_MOVE_UP, ALLEGRO_KEY_W, 0, ALLEGRO_EVENT_KEY_UP, 0},
        {SC_CANCEL_TARGET, ALLEGRO_KEY_ESCAPE, 0, ALLEGRO_EVENT_KEY_DOWN, 1},
        {SC_CLOSE_TOPMOST, ALLEGRO_KEY_ESCAPE, 0, ALLEGRO_EVENT_KEY_DOWN, 1},
        {SC_CYCLE_TARGET_BACK, ALLEGRO_KEY_TAB, ALLEGRO_KEYMOD_SHIFT, ALLEGRO_EVENT_KEY_DOWN, 1},
        {SC_MOVE_UL, 0, 0, ALLEGRO_EVENT_KEY_DOWN, 0},
        {60, ALLEGRO_KEY_W, 0, ALLEGRO_EVENT_KEY_DOWN, 0},
    };
    for (const auto &c : cases) {
        ALLEGRO_EVENT ev = key_down(c.keycode, c.mods);
        // The helper makes key-down events, so the type is replaced for the row that tests a
        // release.
        ev.type = c.type;
        EXPECT_EQ(shortcut_manager_test(&mgr_, c.action, &ev), c.expect) << c.action << " mods " << c.mods;
    }
}

TEST_F(Shortcuts, KeyNamePrefixOrderHeadless) {
    shortcut_manager_rebind(&mgr_, SC_MOVE_UL, ALLEGRO_KEY_Q, 7, nullptr);
    EXPECT_EQ(name(SC_MOVE_UL), "Ctrl+Shift+Alt+???") << "no keyboard driver: the key has no name";
    EXPECT_EQ(name(SC_MOVE_UR), "unbound");
    EXPECT_EQ(name(99), "???");
    // Six bytes hold five characters and the terminator, so the name is cut right after "Ctrl+".
    char small[6];
    shortcut_manager_key_name(&mgr_, SC_MOVE_UL, small, sizeof(small));
    EXPECT_STREQ(small, "Ctrl+");
}

TEST_F(Shortcuts, KeyNameFullTextUnderXvfb) {
    // The server is started before al_init, which needs a display, and as a local it outlives the
    // uninstall calls at the end.
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_install_keyboard());
    shortcut_manager_rebind(&mgr_, SC_MOVE_UL, ALLEGRO_KEY_Q, 7, nullptr);
    /* The key's own name is the platform's (the X driver says "m"). */
    const std::string m = al_keycode_to_name(ALLEGRO_KEY_M), q = al_keycode_to_name(ALLEGRO_KEY_Q);
    EXPECT_TRUE(m == "M" || m == "m") << m;
    EXPECT_EQ(name(SC_TOGGLE_MOD_PANEL), "Ctrl+" + m);
    EXPECT_EQ(name(SC_MOVE_UL), "Ctrl+Shift+Alt+" + q);
    al_uninstall_keyboard();
    al_uninstall_system();
}

TEST_F(Shortcuts, FileVersionAndBadLines) {
    TempWorkdir wd;
    LogCapture log;
    // A line reads action, key code, modifiers. If the stale files were read, "8 23 1" would put
    // Jump on Shift+W; instead it stays on Space. In the last case the three bad lines are skipped
    // without failing the load, and "8 17 255" still sets Q.
    const struct { const char *name; std::string text; int result; int jump_key; } cases[] = {
        {"stale version", "# comment\n\nversion 2\n8 23 1\n", 0, ALLEGRO_KEY_SPACE},
        {"no version line", "8 23 1\n", 0, ALLEGRO_KEY_SPACE},
        {"unknown action and key code ignored",
         "version 1\n60 23 0\n8 " + std::to_string(ALLEGRO_KEY_MAX) + " 0\n8 -1 0\n# late comment\n8 17 255\n", 1,
         ALLEGRO_KEY_Q},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the defaults, so that one case cannot pass on a binding left by the one before.
        shortcut_manager_init(&mgr_);
        TempWorkdir::write("config/shortcuts.cfg", c.text);
        EXPECT_EQ(shortcut_manager_load(&mgr_, SHORTCUTS_PATH), c.result);
        EXPECT_EQ(mgr_.bindings[SC_JUMP].keycode, c.jump_key);
    }
    // Relies on the last case being the one that loads: 255 & 7 gives 7.
    EXPECT_EQ(mgr_.bindings[SC_JUMP].modifiers, 7);
    EXPECT_TRUE(
        log.has("shortcut_manager_load: 'config/shortcuts.cfg' is stale (version mismatch) — using defaults"));
    EXPECT_EQ(shortcut_manager_load(&mgr_, "config/none.cfg"), 0);
    EXPECT_TRUE(log.has("shortcut_manager_load: 'config/none.cfg' not found, using defaults"));

    ShortcutManager saved;
    shortcut_manager_init(&saved);
    shortcut_manager_rebind(&saved, SC_MOVE_DR, ALLEGRO_KEY_X, ALLEGRO_KEYMOD_ALT, nullptr);
    ASSERT_EQ(shortcut_manager_save(&saved, SHORTCUTS_PATH), 1);
    const std::string text = TempWorkdir::read(SHORTCUTS_PATH);
    // The version line has to come before the bindings, as a file without it is rejected on load.
    // The first action follows as "0 23 0", which is Move Up on W.
    EXPECT_EQ(text.rfind("# shortcuts.cfg — auto-generated, one line per action\nversion 1\n0 23 0\n", 0), 0u);
    ShortcutManager back;
    shortcut_manager_init(&back);
    ASSERT_EQ(shortcut_manager_load(&back, SHORTCUTS_PATH), 1);
    // Compares the whole array, so the untouched defaults must survive the round trip as well as
    // the changed Alt+X.
    EXPECT_EQ(memcmp(back.bindings, saved.bindings, sizeof(back.bindings)), 0);
    EXPECT_EQ(shortcut_manager_save(&saved, "no/such/dir/shortcuts.cfg"), 0);
}

TEST(ShortcutGroups, ActionsNamesAndBounds) {
    int ids[SC_COUNT];
    const int n = shortcut_group_actions(SC_GROUP_COMBAT, ids, SC_COUNT);
    // The ids of a group need not be consecutive: 53 and 54 belong to combat too, so a group
    // cannot be treated as a range.
    EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 53, 54}));
    // The result is the number of ids written, which the capacity limits, and not the size of the
    // group.
    EXPECT_EQ(shortcut_group_actions(SC_GROUP_COMBAT, ids, 2), 2);
    EXPECT_EQ(shortcut_group_actions(SC_GROUP_COMBAT, ids, 0), 0);
    EXPECT_STREQ(shortcut_group_name(SC_GROUP_UI), "UI Panels");
    EXPECT_STREQ(shortcut_group_name(7), "???");
    EXPECT_STREQ(shortcut_action_name(SC_TOGGLE_MOD_PANEL), "Mod Panel");
    EXPECT_STREQ(shortcut_action_name(-1), "???");
    EXPECT_EQ(shortcut_action_group(SC_TOGGLE_MOD_PANEL), SC_GROUP_MODERATOR);
    // An unknown action yields group 0, which is also a real group, so the result cannot be used
    // to tell whether an id is valid.
    EXPECT_EQ(shortcut_action_group(56), 0);
}

} // namespace
