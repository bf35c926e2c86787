/* The spell and skill trainer shops on a headless GUI context, every case
 * run for both copies: 32 kept of 40, the row forms ([!], [Learned], the
 * skill's kind letter, a name cut on a whole character), the requirement
 * and status texts with the level reported or not, the one Buy rule, the
 * refusal notice, a purchase confirmed after the selection moved, and
 * Escape's close. */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "msg_types.h"
#include "ui/trainer_shop_ui.h"
#include "window_fixture.h"

namespace {

using window_test::fields;
using window_test::g_sent;
using window_test::last_notice;

struct Offer {
    std::string id, name;
    int price = 10, level = 0, passive = 0, known = 0;
    StatRequirements req{};
    int stat_met = 1;
};

struct Copy {
    const char *name;
    TrainerShopKind kind;
    int open, buy, ack, close;
};
/* The copy's name in test names (not its bytes, which hold a pointer). */
void PrintTo(const Copy &c, std::ostream *os) { *os << c.name; }

const Copy kCopies[] = {
    {"spells", TRAINER_SPELLS, MSG_SPELL_SHOP_OPEN, MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_BUY_ACK, MSG_SPELL_SHOP_CLOSE},
    {"skills", TRAINER_SKILLS, MSG_SKILL_SHOP_OPEN, MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_BUY_ACK, MSG_SKILL_SHOP_CLOSE},
};

class TrainerShop : public window_test::WindowTest, public ::testing::WithParamInterface<Copy> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (skills()) skill_shop_ui_init(&ui, gui, font, 1920, 1080);
        else spell_shop_ui_init(&ui, gui, font, 1920, 1080);
    }
    void TearDown() override {
        spell_shop_ui_destroy(&ui);
        WindowTest::TearDown();
    }
    bool skills() const { return GetParam().kind == TRAINER_SKILLS; }
    void open(const std::vector<Offer> &offers, int count = -1) {
        const WireMsg m(GetParam().open, [&](NETW_MSG *msg) {
            add_int_to_msg(msg, 4000);
            add_int_to_msg(msg, count < 0 ? (int)offers.size() : count);
            for (const Offer &o : offers) {
                add_strdup_to_msg(msg, o.id.c_str());
                add_strdup_to_msg(msg, o.name.c_str());
                add_strdup_to_msg(msg, ("About " + o.name).c_str());
                std::vector<int> v = {o.price, o.level};
                if (skills()) v.push_back(o.passive);
                for (int x : {o.known, o.req.str, o.req.dex, o.req.con, o.req.intel, o.req.wis, o.req.cha, o.stat_met})
                    v.push_back(x);
                for (int x : v) add_int_to_msg(msg, x);
            }
        });
        ASSERT_EQ(skills() ? skill_shop_ui_handle_open(&ui, m.get()) : spell_shop_ui_handle_open(&ui, m.get()), 1);
    }
    void ack(int ok, const char *reason) {
        const WireMsg m(GetParam().ack, [&](NETW_MSG *msg) {
            add_int_to_msg(msg, ok);
            add_strdup_to_msg(msg, reason);
        });
        skills() ? skill_shop_ui_handle_buy_ack(&ui, m.get()) : spell_shop_ui_handle_buy_ack(&ui, m.get());
    }
    int process(const ALLEGRO_EVENT &ev) {
        return skills() ? skill_shop_ui_process_event(&ui, &ev) : spell_shop_ui_process_event(&ui, &ev);
    }
    void pass() {
        ALLEGRO_EVENT ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = ALLEGRO_EVENT_TIMER;
        process(ev);
        skills() ? skill_shop_ui_submit(&ui, q.netw()) : spell_shop_ui_submit(&ui, q.netw());
    }
    /* Selects row r as a click on the list would. */
    void select(int r) {
        N_GUI_WIDGET *w = n_gui_get_widget(gui, ui.list_items);
        ASSERT_NE(w, nullptr);
        auto *d = static_cast<N_GUI_LISTBOX_DATA *>(w->data);
        n_gui_listbox_set_selected(gui, ui.list_items, r, 1);
        d->on_select(ui.list_items, r, 1, d->user_data);
    }
    std::string label(int id) {
        N_GUI_WIDGET *w = n_gui_get_widget(gui, id);
        return w ? static_cast<N_GUI_LABEL_DATA *>(w->data)->text : "";
    }
    std::string row(int r) { return n_gui_listbox_get_item_text(gui, ui.list_items, r); }
    /* What a row reads for a name and tail, by the copy's form. */
    std::string expect_row(const char *name, const char *tail, bool passive = false) {
        char buf[128];
        if (skills()) std::snprintf(buf, sizeof(buf), "%s %-20.20s %s", passive ? "P" : "A", name, tail);
        else std::snprintf(buf, sizeof(buf), "%-22.22s %s", name, tail);
        return buf;
    }
    TrainerShopUI ui;
};

TEST_P(TrainerShop, Keeps32AndReadsItsRows) {
    std::vector<Offer> many(40, Offer{"x", "Spark", 5});
    open(many);
    EXPECT_EQ(ui.item_count, 32);
    EXPECT_EQ(n_gui_listbox_get_count(gui, ui.list_items), 32);
    Offer cheap{"a", "Firebolt", 40}, dear{"b", "Mend", 60}, known{"c", "Ward", 10};
    known.known = 1;
    dear.passive = 1;
    trainer_shop_ui_set_player(&ui, 50, 1);
    open({cheap, dear, known});
    EXPECT_EQ(row(0), expect_row("Firebolt", "40g"));
    EXPECT_EQ(row(1), expect_row("Mend", "60g [!]", true));
    EXPECT_EQ(row(2), expect_row("Ward", "[Learned]"));
    /* the marks say what they mean where the pointer rests on the list */
    const char *tip = n_gui_get_widget(gui, ui.list_items)->tooltip;
    ASSERT_NE(tip, nullptr);
    const std::string t = tip;
    EXPECT_NE(t.find("[!] marks a price above the gold you have."), std::string::npos) << t;
    if (skills()) EXPECT_NE(t.find("A marks an active skill (used from the hotbar), P a passive one"), std::string::npos) << t;
    /* a name longer than its column is cut before a character, not inside it */
    Offer accented{"d", std::string(skills() ? 19 : 21, 'e') + "\xc3\xa9z", 1};
    open({accented});
    const std::string r = row(0);
    EXPECT_EQ(r.find('\xc3'), std::string::npos) << "half of \xc3\xa9 never reaches the font: " << r;
    EXPECT_EQ(r, expect_row(std::string(skills() ? 19 : 21, 'e').c_str(), "1g"));
}

TEST_P(TrainerShop, RequirementsStatusAndTheBuyRule) {
    Offer o{"a", "Firebolt", 40, 5};
    o.req.str = 12;
    o.req.intel = 14;
    o.passive = 1;
    trainer_shop_ui_set_player(&ui, 100, 3);
    open({o});
    select(0);
    EXPECT_EQ(label(ui.lbl_detail_level), "Req: Lv 5, STR 12 INT 14");
    EXPECT_EQ(label(ui.lbl_detail_status), "Status: Requires level 5");
    EXPECT_EQ(label(ui.lbl_detail_name), skills() ? "Firebolt (passive)" : "Firebolt");
    EXPECT_FALSE(n_gui_is_widget_enabled(gui, ui.btn_buy)) << "level 3 of 5";

    const struct {
        int level, gold, stat_met, known;
        const char *status;
        bool buy;
    } cases[] = {
        {0, 100, 1, 0, "Status: Available", true},               /* level not reported: skipped */
        {0, 100, 0, 0, "Status: Requires STR 12 INT 14", false},
        {5, 100, 1, 0, "Status: Available", true},
        {5, 39, 1, 0, "Status: Available", false},               /* the gold */
        {6, 100, 1, 1, "Status: Learned", false},
        {3, 100, 1, 1, "Status: Learned", false},
    };
    for (const auto &c : cases) {
        Offer v = o;
        v.stat_met = c.stat_met;
        v.known = c.known;
        trainer_shop_ui_set_player(&ui, c.gold, c.level);
        open({v});
        select(0);
        EXPECT_EQ(label(ui.lbl_detail_status), c.status) << "level " << c.level << " gold " << c.gold;
        EXPECT_EQ(n_gui_is_widget_enabled(gui, ui.btn_buy), c.buy ? 1 : 0) << "level " << c.level << " gold " << c.gold;
        ui.needs_rebuild = 1;
        pass(); /* a build follows the same rule */
        EXPECT_EQ(n_gui_is_widget_enabled(gui, ui.btn_buy), c.buy ? 1 : 0) << "rebuilt, level " << c.level;
    }
    Offer none{"n", "Plain", 1};
    open({none});
    select(0);
    EXPECT_EQ(label(ui.lbl_detail_level), "Req: none");
}

TEST_P(TrainerShop, APurchaseMarksTheItemItNamedAndRefusalsShowTheirReason) {
    trainer_shop_ui_set_player(&ui, 500, 9);
    open({Offer{"a", "Firebolt", 10}, Offer{"b", "Mend", 10}});
    select(1);
    click(ui.btn_buy);
    pass();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, GetParam().buy);
    EXPECT_EQ(fields(g_sent[0]), (std::vector<int>{4000, 1}));
    select(0); /* the selection moves before the answer */
    ack(1, "");
    pass();
    EXPECT_EQ(row(1), expect_row("Mend", "[Learned]"));
    EXPECT_EQ(row(0), expect_row("Firebolt", "10g"));

    ack(0, "");
    EXPECT_EQ(last_notice(), "Can't learn that");
    ack(0, "server.trainer.level");
    EXPECT_EQ(last_notice(), "server.trainer.level") << "through loc, which falls back to the key";
}

TEST_P(TrainerShop, EscapeIsConsumedAndTheNextSubmitCloses) {
    open({Offer{"a", "Firebolt", 10}});
    ALLEGRO_EVENT esc;
    std::memset(&esc, 0, sizeof(esc));
    esc.type = ALLEGRO_EVENT_KEY_DOWN;
    esc.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
    EXPECT_EQ(process(esc), 1);
    EXPECT_EQ(ui.visible, 1);
    skills() ? skill_shop_ui_submit(&ui, q.netw()) : spell_shop_ui_submit(&ui, q.netw());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, GetParam().close);
    EXPECT_TRUE(fields(g_sent[0]).empty());
    EXPECT_EQ(ui.visible, 0);
    EXPECT_EQ(ui.win_id, -1);
    EXPECT_EQ(ui.npc_eid, 0);
    EXPECT_EQ(process(esc), 0) << "hidden: nothing consumed";
}

INSTANTIATE_TEST_SUITE_P(Copies, TrainerShop, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<Copy> &i) { return std::string(i.param.name); });

} // namespace
