/* The spell and skill trainer shops on a headless GUI context, every case
 * run for both copies: 32 kept of 40, the row forms ([!], [Learned], the
 * skill's kind letter, a name cut on a whole character), the requirement
 * and status texts with the level reported or not, the one Buy rule, the
 * refusal notice, a purchase confirmed after the selection moved, and
 * Escape's close. */
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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
    if (skills()) {
        EXPECT_NE(t.find("A marks an active skill (used from the hotbar), P a passive one"), std::string::npos) << t;
    }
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

/* The ink of every text the window shows, in screen pixels. */
struct Ink {
    std::string text;
    float x0, y0, x1, y1;
};

/* At 1000 x 600 on the interface font at its default size, with learned
 * items listed and one picked: the texts of the list's rows stand half a
 * line apart (a "[Learned]" over the next row's), and the detail lines fit
 * their labels with no text touching another (the price over the status). */
TEST_P(TrainerShop, LearnedMarksAndDetailLinesStandApart) {
    al_init_ttf_addon();
    const std::string ttf = std::string(VASKORO_SOURCE_DIR) + "/assets/fonts/title.ttf";
    ALLEGRO_FONT *f = al_load_ttf_font(ttf.c_str(), 18, 0);
    if (!f) GTEST_SKIP() << "no interface font at " << ttf;
    n_gui_set_default_font(gui, f);
    n_gui_set_display_size(gui, 1000, 600);
    spell_shop_ui_destroy(&ui);
    if (skills()) skill_shop_ui_init(&ui, gui, f, 1000, 600);
    else spell_shop_ui_init(&ui, gui, f, 1000, 600);
    Offer a{"a", "Firebolt", 40, 2}, b{"b", "Mend", 40, 2}, c{"c", "Frost Nova", 60, 3};
    a.known = b.known = 1;
    trainer_shop_ui_set_player(&ui, 50, 3);
    open({a, b, c});
    select(1);
    pass();
    std::vector<Ink> inks;
    /* the list's rows, one a row height below the other */
    N_GUI_WIDGET *list = n_gui_get_widget(gui, ui.list_items);
    ASSERT_NE(list, nullptr);
    float lx, ly, lw, lh;
    ASSERT_TRUE(n_gui_widget_screen_rect(gui, ui.list_items, &lx, &ly, &lw, &lh));
    const float row_h = std::max(static_cast<N_GUI_LISTBOX_DATA *>(list->data)->item_height,
                                 (float)al_get_font_line_height(f) + gui->style.item_height_pad);
    for (int r = 0; r < n_gui_listbox_get_count(gui, ui.list_items); r++) {
        int bx, by, bw, bh;
        const std::string t = row(r);
        al_get_text_dimensions(f, t.c_str(), &bx, &by, &bw, &bh);
        const float top = ly + (float)r * row_h + (row_h - (float)al_get_font_line_height(f)) / 2;
        inks.push_back({"row " + t, lx + (float)bx, top + (float)by, lx + (float)(bx + bw), top + (float)(by + bh)});
    }
    /* the detail lines as their labels place them */
    for (int id : {ui.lbl_detail_name, ui.lbl_detail_desc, ui.lbl_detail_price, ui.lbl_detail_level,
                   ui.lbl_detail_status}) {
        if (!n_gui_widget_is_visible(gui, id)) continue;
        const std::string t = label(id);
        if (t.empty()) continue;
        EXPECT_EQ(n_gui_label_fits(gui, id, nullptr, nullptr), 1) << t;
        float x, y, w, h;
        ASSERT_TRUE(n_gui_widget_screen_rect(gui, id, &x, &y, &w, &h));
        const float pad = gui->style.label_padding;
        if (id == ui.lbl_detail_desc) {
            inks.push_back({"label " + t, x + pad, y + pad, x + w - pad, y + h - pad});
            continue;
        }
        /* one line, its ink centred in the label's height, from the left */
        int bx, by, bw, bh;
        al_get_text_dimensions(f, t.c_str(), &bx, &by, &bw, &bh);
        const float top = y + (h - (float)bh) / 2;
        inks.push_back({"label " + t, x + pad, top, x + pad + (float)bw, top + (float)bh});
    }
    /* the rows' texts a good half line apart, not a hair */
    const float air = (float)al_get_font_line_height(f) / 2;
    for (int r = 0; r + 1 < n_gui_listbox_get_count(gui, ui.list_items); r++)
        EXPECT_GE(inks[(size_t)r + 1].y0 - inks[(size_t)r].y1, air) << inks[(size_t)r].text << " over " << inks[(size_t)r + 1].text;
    for (size_t i = 0; i < inks.size(); i++)
        for (size_t j = i + 1; j < inks.size(); j++) {
            const Ink &p = inks[i], &q2 = inks[j];
            const bool apart = p.x1 + 1 < q2.x0 || q2.x1 + 1 < p.x0 || p.y1 + 1 < q2.y0 || q2.y1 + 1 < p.y0;
            EXPECT_TRUE(apart) << p.text << " (" << p.y0 << ".." << p.y1 << ") touches " << q2.text << " (" << q2.y0
                               << ".." << q2.y1 << ")";
        }
    /* a picture for a person to look at */
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *pic = al_create_bitmap(1000, 600);
    ALLEGRO_BITMAP *saved = al_get_target_bitmap();
    al_set_target_bitmap(pic);
    al_clear_to_color(al_map_rgb(40, 90, 40));
    n_gui_draw(gui);
    al_set_target_bitmap(saved);
    std::filesystem::create_directories("pictures/client_screens");
    al_save_bitmap((std::string("pictures/client_screens/trainer_shop_") + GetParam().name + "_1000x600.png").c_str(), pic);
    al_destroy_bitmap(pic);
    spell_shop_ui_destroy(&ui);
    n_gui_set_default_font(gui, font);
    al_destroy_font(f);
}

INSTANTIATE_TEST_SUITE_P(Copies, TrainerShop, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<Copy> &i) { return std::string(i.param.name); });

} // namespace
