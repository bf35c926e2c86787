/* The game window pattern, exercised through a small list window built the
 * way every game window is: rebuilds (hidden, moved, resized), the selection
 * and scroll rules, requests with the client header (sent only outside the
 * toolkit's event processing), a handler that clamps and frees, checked
 * translated formats, and the modal dialog form. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../gui/event_fixture.h"
#include "core/client_msg.h"
#include "loc.h"
#include "log_capture.h"
#include "temp_workdir.h"
#include "ui/game_window.h"

namespace {

using namespace gui_test;

// A list longer than ROWS gets a scrollbar; MAX_NAMES is the capacity of the names array, to which
// incoming counts are clamped.
constexpr int ROWS = 8;
constexpr int MAX_NAMES = 32;
constexpr int MSG_DEMO_PICK = 500;

/* The test window: a list of names, 8 rows visible, and a Pick button. */
struct DemoUI {
    // Supplies the fields used below but not declared here: gui, win_id, visible, needs_rebuild,
    // screen_w and screen_h.
    GAME_WINDOW_HEAD;
    // Indexed by visible row: button r shows names[r + scroll_offset].
    int btn_rows[ROWS];
    int btn_pick;
    int scrollbar_id;
    // An index into names, not a visible row, so it survives scrolling; -1 means nothing is
    // selected.
    int selected_index;
    int scroll_offset;
    char names[MAX_NAMES][64];
    int count;
    // Set by the click callback and consumed by demo_process, which does the sending.
    int pending_pick;   /* flag */
    char pending_note[16];
    // Lets a test prove that a click did not rebuild the window by itself.
    int rebuilds;
};

void demo_rebuild(DemoUI *ui);

// Runs inside the toolkit's event processing, so it records the selection and asks for a rebuild.
// Rebuilding here would destroy the button whose click is still being handled.
void demo_row_click(int widget_id, void *ud) {
    DemoUI *ui = (DemoUI *)ud;
    // The result already includes the scroll offset: with offset 12, the top button gives 12. A
    // negative value means the widget is none of the rows.
    int row = game_window_row_of(widget_id, ui->btn_rows, ROWS, ui->scroll_offset);
    if (row < 0) return;
    ui->selected_index = game_window_click_row(ui->selected_index, row);
    ui->needs_rebuild = 1;
}

void demo_pick_click(int, void *ud) {
    DemoUI *ui = (DemoUI *)ud;
    ui->pending_pick = 1;
}

// Replaces the whole window. The place is read first because a window the player has moved
// supplies its own x and y, which are lost once the clear destroys it.
void demo_rebuild(DemoUI *ui) {
    // Eight rows of 34 take 272 of the 352; the Pick button then spans 280 to 310.
    const float W = 260, H = ROWS * 34 + 80;
    float x, y;
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, W, H, &x, &y);
    game_window_clear(ui->gui, &ui->win_id, ui->btn_rows, ROWS);
    ui->btn_pick = ui->scrollbar_id = -1;
    ui->win_id = game_window_add(ui->gui, "demo", "Demo", x, y, W, H);
    // Must precede the row loop, since the list may have shrunk: offset 12 with 10 names becomes
    // 2, and with 5 names 0.
    ui->scroll_offset = game_window_clamp_scroll(ui->scroll_offset, ui->count, ROWS);
    // Stops at the window's last row or the list's last name, whichever comes first, so a short
    // list gets fewer buttons.
    for (int r = 0; r < ROWS && r + ui->scroll_offset < ui->count; r++) {
        int i = r + ui->scroll_offset;
        ui->btn_rows[r] = n_gui_add_button(ui->gui, ui->win_id, ui->names[i], 4, 4 + 34.0f * r, 220, 32,
                                           0, demo_row_click, ui);
        // The buttons are new after every rebuild, so the selected look has to be applied again.
        if (i == ui->selected_index) game_window_mark_pressed(ui->gui, ui->btn_rows[r]);
    }
    if (ui->count > ROWS) {
        ui->scrollbar_id = n_gui_add_scrollbar(ui->gui, ui->win_id, 230, 4, 16, ROWS * 34, 1, 0,
                                               ui->count, ROWS, nullptr, nullptr);
        // The new scrollbar must be given the offset, or the next follow call would read its
        // initial position and could move the list.
        n_gui_scrollbar_set_pos(ui->gui, ui->scrollbar_id, ui->scroll_offset);
    }
    ui->btn_pick = n_gui_add_button(ui->gui, ui->win_id, "Pick", 4, ROWS * 34 + 8, 80, 30, 1,
                                    demo_pick_click, ui);
    // Passing visible lets a hidden window be rebuilt and stay closed.
    game_window_finish(ui->gui, ui->win_id, ui->visible);
    ui->needs_rebuild = 0;
    ui->rebuilds++;
}

// Zeroing is not enough: 0 would select the first name and could pass for a real widget or window
// id, so these fields get -1.
void demo_init(DemoUI *ui, N_GUI_CTX *gui, int w, int h) {
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->screen_w = w;
    ui->screen_h = h;
    ui->win_id = ui->btn_pick = ui->scrollbar_id = ui->selected_index = -1;
    for (int &r : ui->btn_rows) r = -1;
}

// On first opening win_id is still -1, so this rebuild is what creates the window.
void demo_toggle(DemoUI *ui) {
    if (game_window_toggle(ui->gui, &ui->visible, ui->win_id)) demo_rebuild(ui);
}

void demo_resize(DemoUI *ui, int w, int h) {
    ui->screen_w = w;
    ui->screen_h = h;
    // A hidden window just keeps the new size, which the rebuild on its next opening will read.
    if (ui->visible) ui->needs_rebuild = 1;
}

// Runs outside event processing. The rebuild comes last, so a scroll and any clicks since the
// previous call are covered by one rebuild.
int demo_process(DemoUI *ui, NETWORK *netw) {
    if (game_window_follow_scroll(ui->gui, ui->scrollbar_id, &ui->scroll_offset)) ui->needs_rebuild = 1;
    if (ui->pending_pick) {
        const int ints[] = {ui->selected_index};
        const char *strs[] = {ui->pending_note};
        game_window_send(netw, MSG_DEMO_PICK, ints, 1, strs, 1);
        // Cleared whether or not the message went out, so a failed send is dropped rather than
        // repeated on every call.
        ui->pending_pick = 0;
    }
    if (ui->needs_rebuild) demo_rebuild(ui);
    return 0;
}

// Reads a count followed by that many names. It returns 0 when the window or message is null,
// otherwise 1.
int demo_handle_sync(DemoUI *ui, NETW_MSG *msg) {
    if (!ui || !msg) return 0;
    // The count comes from the message and bounds the writes into names, so it is clamped before
    // the loop: 1000 becomes 32 and -5 becomes 0.
    int count = game_window_clamp_count(msg_read_int(msg), MAX_NAMES);
    for (int i = 0; i < count; i++) msg_read_str(msg, ui->names[i], sizeof(ui->names[i]));
    ui->count = count;
    if (ui->visible) ui->needs_rebuild = 1;
    return 1;
}

/* What was queued, decoded. */
struct Sent {
    std::vector<int> ints;
    std::vector<std::string> strs;
};
std::vector<Sent> g_sent;
int g_create_calls = 0;

// Stands in for the network queue. It owns the text it is given, so it frees it after decoding,
// and it ignores the connection, which is why the tests can pass null.
int capture_queue(NETWORK *, N_STR *text) {
    NETW_MSG *m = make_msg_from_str(text);
    Sent s;
    int v;
    while (get_int_from_msg(m, &v) == TRUE) s.ints.push_back(v);
    char *str = nullptr;
    // Each string handed out is a heap copy that the caller must free, hence the copy into s
    // before the free.
    while (get_str_from_msg(m, &str) == TRUE) {
        s.strs.push_back(str);
        free(str);
    }
    delete_msg(&m);
    free_nstr(&text);
    g_sent.push_back(s);
    return TRUE;
}
// Imitates a message that cannot be allocated and counts the attempts, so a test can tell a failed
// try from no try.
int failing_create(NETW_MSG **msg) {
    g_create_calls++;
    *msg = nullptr;
    return FALSE;
}

class GameWindow : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        g_sent.clear();
        g_create_calls = 0;
        // A null maker leaves message creation to the default; just the queue step is captured.
        game_window_set_send_ops(nullptr, capture_queue);
        // The sequence number is global, so it is reset to keep one test's sends from shifting the
        // numbers in the next.
        client_msg_reset_seq();
        demo_init(&ui, ctx, 800, 600);
    }
    void TearDown() override {
        // The send operations are global too; left in place, they would capture what later tests
        // send.
        game_window_set_send_ops(nullptr, nullptr);
        EventTest::TearDown();
    }
    // Sets the data without asking for a rebuild, so the caller decides when the window catches
    // up. n must not exceed MAX_NAMES.
    void fill(int n) {
        ui.count = n;
        for (int i = 0; i < n; i++) std::snprintf(ui.names[i], sizeof(ui.names[i]), "row %d", i);
    }
    int open_windows() {
        int n = 0;
        // The list also holds closed windows, so the open bit has to be tested for each one.
        list_foreach(node, ctx->windows) n += (((N_GUI_WINDOW *)node->ptr)->state & N_GUI_WIN_OPEN) != 0;
        return n;
    }
    /* Clicks a widget through the toolkit's event processing. */
    void click_on(int widget_id) {
        draw();
        float x, y, w, h;
        // In a helper, ASSERT leaves just the helper; the calling test goes on and its own checks
        // run without the click.
        ASSERT_TRUE(n_gui_widget_screen_rect(ctx, widget_id, &x, &y, &w, &h));
        click((int)(x + w / 2), (int)(y + h / 2));
    }
    DemoUI ui;
};

TEST_F(GameWindow, RebuildWhileHiddenLeavesNothingOpen) {
    fill(3);
    // visible is still 0 from demo_init, so the window exists with an id but stays closed.
    demo_rebuild(&ui);
    EXPECT_GE(ui.win_id, 0);
    EXPECT_EQ(open_windows(), 0);
    demo_toggle(&ui);
    EXPECT_EQ(open_windows(), 1);
    demo_toggle(&ui);
    EXPECT_EQ(open_windows(), 0);
    ui.needs_rebuild = 1;
    demo_process(&ui, nullptr);
    EXPECT_EQ(open_windows(), 0);
}

TEST_F(GameWindow, RebuildsReplaceTheWindowInsteadOfPilingUpClosedCopies) {
    fill(12);
    demo_toggle(&ui);
    // Counts closed windows as well, so a rebuild that merely closed the old window would show up
    // as growth.
    const int before = (int)ctx->windows->nb_items;
    for (int i = 0; i < 50; i++) demo_rebuild(&ui);
    EXPECT_EQ((int)ctx->windows->nb_items, before);
    EXPECT_EQ(open_windows(), 1);
}

TEST_F(GameWindow, MovedWindowKeepsItsPlaceAcrossRebuildAndResize) {
    fill(3);
    demo_toggle(&ui);
    N_GUI_WINDOW *w = n_gui_get_window(ctx, ui.win_id);
    EXPECT_FLOAT_EQ(w->x, (800 - 260) * 0.5f);
    w->x = 33;
    w->y = 44;
    demo_rebuild(&ui);
    // Fetched again because the rebuild destroyed the window that the old pointer referred to.
    w = n_gui_get_window(ctx, ui.win_id);
    EXPECT_FLOAT_EQ(w->x, 33);
    EXPECT_FLOAT_EQ(w->y, 44);
    // Centring on the new screen would give x = (1280 - 260) / 2 = 510, so 33 shows that the moved
    // place won.
    demo_resize(&ui, 1280, 720);
    demo_process(&ui, nullptr);
    w = n_gui_get_window(ctx, ui.win_id);
    EXPECT_FLOAT_EQ(w->x, 33);
    EXPECT_FLOAT_EQ(w->y, 44);
    EXPECT_EQ(open_windows(), 1);
}

/* Windows of the normal band, bottom to top. */
std::vector<int> stacking(N_GUI_CTX *ctx) {
    std::vector<int> ids;
    // The list order is taken as the stacking order, so the last id returned is the frontmost.
    list_foreach(node, ctx->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        if (w->z_order == N_GUI_ZORDER_NORMAL) ids.push_back(w->id);
    }
    return ids;
}

TEST_F(GameWindow, ARebuildKeepsItsPlaceUnderAWindowOpenedLaterButOpeningRaises) {
    fill(3);
    demo_toggle(&ui);
    const int later = n_gui_add_window(ctx, "Opened later", 10, 10, 100, 100);
    ASSERT_EQ(stacking(ctx), (std::vector<int>{ui.win_id, later}));
    /* a figure in the window changes while the other lies on top */
    demo_rebuild(&ui);
    // Repeated because the first rebuild gave the window a new id; the place must carry over from
    // that one too.
    demo_rebuild(&ui);
    EXPECT_EQ(stacking(ctx), (std::vector<int>{ui.win_id, later}));
    /* closed and opened again, it comes to the front */
    demo_toggle(&ui);
    demo_toggle(&ui);
    EXPECT_EQ(stacking(ctx), (std::vector<int>{later, ui.win_id}));
    /* a window destroyed outside a rebuild leaves no order for the next one */
    int gone = ui.win_id;
    n_gui_raise_window(ctx, later);
    // Unlike in demo_rebuild, no game_window_place call comes before this clear, so the next
    // window added must open at the front.
    game_window_clear(ctx, &gone, nullptr, 0);
    const int fresh = game_window_add(ctx, "fresh", "Fresh", 0, 0, 50, 50);
    EXPECT_EQ(stacking(ctx), (std::vector<int>{later, fresh}));
    ui.win_id = -1;
}

TEST_F(GameWindow, ClicksOnlyMarkAndTheSelectedRowClears) {
    fill(5);
    demo_toggle(&ui);
    int before = ui.rebuilds, win = ui.win_id;
    click_on(ui.btn_rows[2]);
    /* Inside event processing nothing was rebuilt or sent. */
    EXPECT_EQ(ui.selected_index, 2);
    EXPECT_EQ(ui.rebuilds, before);
    EXPECT_EQ(ui.win_id, win);
    demo_process(&ui, nullptr);
    EXPECT_EQ(ui.rebuilds, before + 1);
    N_GUI_WIDGET *row = n_gui_get_widget(ctx, ui.btn_rows[2]);
    // This is the new button made by the rebuild, so the mark must come from demo_rebuild and not
    // from the click.
    EXPECT_TRUE(row->state & 0x4);
    click_on(ui.btn_rows[2]);
    EXPECT_EQ(ui.selected_index, -1);
    demo_process(&ui, nullptr);
    click_on(ui.btn_rows[4]);
    EXPECT_EQ(ui.selected_index, 4);
}

TEST_F(GameWindow, ScrollOffsetClampsWhenTheListShrinks) {
    fill(20);
    demo_toggle(&ui);
    ASSERT_GE(ui.scrollbar_id, 0);
    // Moves just the scrollbar; the list's own offset changes when demo_process follows it.
    n_gui_scrollbar_set_pos(ctx, ui.scrollbar_id, 12);
    demo_process(&ui, nullptr);
    EXPECT_EQ(ui.scroll_offset, 12);
    click_on(ui.btn_rows[0]);
    EXPECT_EQ(ui.selected_index, 12) << "rows add the scroll offset";
    ui.count = 10;
    demo_rebuild(&ui);
    // Ten names in eight rows leave 10 - 8 = 2 as the largest offset.
    EXPECT_EQ(ui.scroll_offset, 2);
    ui.count = 5;
    demo_rebuild(&ui);
    EXPECT_EQ(ui.scroll_offset, 0);
    // All five names fit, so no scrollbar is built and the id stays at -1.
    EXPECT_EQ(ui.scrollbar_id, -1);
}

TEST_F(GameWindow, RequestGoesOutAfterEventProcessingWithTheHeader) {
    fill(3);
    demo_toggle(&ui);
    ui.selected_index = 1;
    std::strcpy(ui.pending_note, "note");
    // The header takes the next number, so the captured integers are the message type, 42 and the
    // selected index 1.
    g_client_send_seq = 41;
    click_on(ui.btn_pick);
    EXPECT_EQ(ui.pending_pick, 1);
    EXPECT_TRUE(g_sent.empty()) << "callbacks never send";
    demo_process(&ui, nullptr);
    EXPECT_EQ(ui.pending_pick, 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].ints, (std::vector<int>{MSG_DEMO_PICK, 42, 1}));
    EXPECT_EQ(g_sent[0].strs, (std::vector<std::string>{"note"}));
    /* A message that cannot be made: the pending field clears, nothing goes. */
    game_window_set_send_ops(failing_create, capture_queue);
    ui.pending_pick = 1;
    demo_process(&ui, nullptr);
    EXPECT_EQ(g_create_calls, 1);
    EXPECT_EQ(ui.pending_pick, 0);
    EXPECT_EQ(g_sent.size(), 1u);
    // A message that was never made uses up no sequence number.
    EXPECT_EQ(g_client_send_seq, 42);
}

TEST_F(GameWindow, HandlerClampsCountsCutsOnCharactersAndFreesStrings) {
    NETW_MSG *m = nullptr;
    ASSERT_EQ(create_msg(&m), TRUE);
    add_int_to_msg(m, 1000);
    // The buffer holds 63 bytes and a terminator. After 62 letters one byte is left, too little
    // for the two-byte character, so it is dropped whole instead of being split.
    std::string long_name(62, 'a');
    long_name += "\xC3\xA9xyz"; /* the character crosses the 63-byte cut */
    add_strdup_to_msg(m, long_name.c_str());
    // With the long name this makes 40 strings for a claimed 1000, enough to show that reading
    // stops at 32.
    for (int i = 1; i < 40; i++) add_strdup_to_msg(m, ("n" + std::to_string(i)).c_str());
    // Set directly, without a window, because the handler checks just this flag before asking for
    // a rebuild.
    ui.visible = 1;
    EXPECT_EQ(demo_handle_sync(&ui, m), 1);
    EXPECT_EQ(ui.count, MAX_NAMES);
    EXPECT_EQ(std::string(ui.names[0]), std::string(62, 'a'));
    EXPECT_STREQ(ui.names[31], "n31");
    EXPECT_EQ(ui.needs_rebuild, 1);
    delete_msg(&m);
    /* Missing fields read as 0 and "". */
    ASSERT_EQ(create_msg(&m), TRUE);
    add_int_to_msg(m, 2);
    EXPECT_EQ(demo_handle_sync(&ui, m), 1);
    EXPECT_EQ(ui.count, 2);
    // The earlier long name is overwritten by the empty string, so no stale text stays in the
    // list.
    EXPECT_STREQ(ui.names[0], "");
    delete_msg(&m);
    EXPECT_EQ(demo_handle_sync(&ui, nullptr), 0);
    ASSERT_EQ(create_msg(&m), TRUE);
    add_int_to_msg(m, -5);
    demo_handle_sync(&ui, m);
    EXPECT_EQ(ui.count, 0);
    delete_msg(&m);
}

TEST_F(GameWindow, HudAndPopupBands) {
    int hud = n_gui_add_window(ctx, "HUD Player", 0, 0, 10, 10);
    game_window_make_hud(ctx, hud, 2);
    N_GUI_WINDOW *w = n_gui_get_window(ctx, hud);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_FIXED);
    EXPECT_EQ(w->flags, 0x80);
    EXPECT_EQ(w->theme.bg_normal.a, 0.0f);
    int pop = n_gui_add_window(ctx, "Drop", 0, 0, 10, 10);
    game_window_make_popup(ctx, pop, 0x40);
    w = n_gui_get_window(ctx, pop);
    EXPECT_EQ(w->z_order, N_GUI_ZORDER_POPUP);
    EXPECT_EQ(w->flags, 0x40);
}

/* The modal dialog form, as the game menu follows it. */
struct TestDialog {
    GameModal m;
};
void dialog_show(TestDialog *d, int w, int h) {
    // While the dialog is active begin returns 0, and leaving here keeps a second set of buttons
    // from being added.
    if (!game_modal_begin(&d->m, "Leave?", (w - 240) * 0.5f, (h - 100) * 0.5f, 240, 100, 0x40)) return;
    // The result must not be 0, because the poll returns 0 when nothing was chosen.
    game_modal_add_button(&d->m, "Exit", 10, 40, 100, 30, 1, GAME_WINDOW_KEY_ENTER);
    game_modal_add_button(&d->m, "Cancel", 130, 40, 100, 30, 2, GAME_WINDOW_KEY_ESCAPE);
    n_gui_set_focus(d->m.gui, -1);
    game_modal_shown(&d->m);
}

TEST_F(GameWindow, ModalDialogPollsOnceAndIgnoresASecondShow) {
    TestDialog d;
    game_modal_init(&d.m, ctx);
    // Polling before the first show is allowed and reports no choice.
    EXPECT_EQ(game_modal_poll(&d.m), 0);
    dialog_show(&d, 800, 600);
    ASSERT_TRUE(game_modal_is_active(&d.m));
    N_GUI_WINDOW *w = n_gui_get_window(ctx, d.m.win_id);
    EXPECT_EQ(w->z_order, 4);
    size_t windows = ctx->windows->nb_items;
    dialog_show(&d, 800, 600);
    EXPECT_EQ(ctx->windows->nb_items, windows) << "a second show while active builds nothing";
    EXPECT_EQ(game_modal_poll(&d.m), 0);
    // Buttons are numbered in the order they were added, so index 1 is Cancel, with result 2.
    click_on(d.m.btn_ids[1]);
    EXPECT_EQ(game_modal_poll(&d.m), 2);
    EXPECT_EQ(game_modal_poll(&d.m), 0);
    EXPECT_FALSE(game_modal_is_active(&d.m));
    EXPECT_FALSE(n_gui_window_is_open(ctx, d.m.win_id));
    dialog_show(&d, 800, 600);
    send(key_down(ALLEGRO_KEY_ENTER));
    send(key_up(ALLEGRO_KEY_ENTER));
    EXPECT_EQ(game_modal_poll(&d.m), 1);
}

class GameWindowFormats : public ::testing::Test {
  protected:
    // Loaded translations are global state and must not reach the next test.
    void TearDown() override { loc_shutdown(); }
    TempWorkdir dir;
};

TEST_F(GameWindowFormats, TranslationWithOtherConversionsFallsBackToEnglish) {
    // The English file has no texts, so every English result below comes from the fallback passed
    // in the call.
    TempWorkdir::write(std::string(LOC_DIR) + "en.json", R"({"_meta": {"lang_name": "English"}})");
    TempWorkdir::write(std::string(LOC_DIR) + "xx.json",
                       R"({"_meta": {"lang_name": "X"}, "t.ok": "PV %d sur %d", "t.swap": "PV %s/%d",
                           "t.n": "PV %d%n/%d", "t.pct": "%d%% de %d", "t.width": "%5d / %-3d"})");
    ASSERT_EQ(loc_init("xx"), 0);
    LogCapture log;
    EXPECT_STREQ(game_window_fmt("t.ok", "HP: %d/%d"), "PV %d sur %d");
    EXPECT_STREQ(game_window_fmt("t.swap", "HP: %d/%d"), "HP: %d/%d");
    // Asked a second time so that the count below can show that the mismatch is logged once per
    // key, not per call.
    EXPECT_STREQ(game_window_fmt("t.swap", "HP: %d/%d"), "HP: %d/%d");
    EXPECT_EQ(log.count("loc: translation of 't.swap' does not match its English format, using English"), 1u);
    // The extra %n would make printf write through an argument that was never passed, so the whole
    // translation is refused.
    EXPECT_STREQ(game_window_fmt("t.n", "HP: %d/%d"), "HP: %d/%d");
    // %% prints a percent sign and takes no argument, so both formats still consume two integers.
    EXPECT_STREQ(game_window_fmt("t.pct", "%d of %d"), "%d%% de %d");
    // Width and alignment change the look but not the argument types, so a translation may choose
    // its own.
    EXPECT_STREQ(game_window_fmt("t.width", "%d/%d"), "%5d / %-3d");
    EXPECT_STREQ(game_window_fmt("t.missing", "Lv%d"), "Lv%d");
    EXPECT_STREQ(game_window_fmt(nullptr, "Lv%d"), "Lv%d");
}

} // namespace
