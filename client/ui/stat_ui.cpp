/* The stat allocation window: tentative points, the preview, the requests
 * of Confirm with the count of points in flight, the answers, and the stat
 * tooltips. */
#include "stat_ui.h"

#include <cstdio>
#include <cstring>

#include "books.h"
#include "combat/combat_hud.h"
#include "game_window.h"
#include "loc.h"
#include "msg_types.h"
#include "rules_math.h"
#include "vaskoro/n_log.h"

namespace {

/* Window size at scale 1 and the row pitch of the stats. */
constexpr float kW = 460, kH = 360, kRowPitch = 30;

struct StatText {
    const char *label_key, *label, *tip_key, *tip;
};
// The position in this table is the stat's number everywhere: in the pending and in-flight arrays,
// in MSG_STAT_ASSIGN, for base_stats_get and in stat_ui_preview. Rows must not be reordered alone.
// The fallback label is also what client_stat_tooltip_for_name compares with, so it needs three
// capital letters.
const StatText kStats[STAT_UI_STATS] = {
    {"ui.stat_ui.str", "STR", "ui.stat.tip_str", "Strength — melee damage and melee swing speed."},
    {"ui.stat_ui.dex", "DEX", "ui.stat.tip_dex",
     "Dexterity — hit and dodge, ranged damage, ranged attack speed, walking speed, arrow speed."},
    {"ui.stat_ui.con", "CON", "ui.stat.tip_con",
     "Constitution — max HP and stamina, HP regeneration, carrying capacity, damage reduction."},
    {"ui.stat_ui.int", "INT", "ui.stat.tip_int",
     "Intelligence — max mana, spell hit chance, spell damage, spell projectile speed."},
    {"ui.stat_ui.wis", "WIS", "ui.stat.tip_wis", "Wisdom — mana regeneration and magic defence against incoming spells."},
    {"ui.stat_ui.cha", "CHA", "ui.stat.tip_cha", "Charisma — reserved; no combat effect yet."},
};

// Points sent and not yet answered. They are still part of pending, so pending_total minus this
// sum is what a Confirm would send: 5 placed with 2 in flight leaves 3.
int in_flight_total(const StatUI *ui) {
    int n = 0;
    for (int v : ui->in_flight) n += v;
    return n;
}

// A hidden window needs no mark, because showing it rebuilds anyway.
void mark(StatUI *ui) {
    if (ui->visible) ui->needs_rebuild = 1;
}

// pending_total is the sum of pending, kept beside it, so the two must be cleared together.
void clear_tentative(StatUI *ui) {
    std::memset(ui->pending, 0, sizeof(ui->pending));
    std::memset(ui->in_flight, 0, sizeof(ui->in_flight));
    ui->pending_total = 0;
}

/* ---- callbacks: they only count the request ---- */

int index_of(const int *ids, int widget_id) {
    // Six buttons share one callback, so the stat is found by the widget's id. The ids change with
    // each rebuild, which is why they are looked up and not stored with the callback.
    for (int i = 0; i < STAT_UI_STATS; i++)
        if (ids[i] == widget_id) return i;
    return -1;
}

void on_plus(int widget_id, void *ud) {
    StatUI *ui = static_cast<StatUI *>(ud);
    const int i = index_of(ui->btn_plus, widget_id);
    // A counter and not a flag: three clicks between two passes place three points. The work waits
    // for stat_ui_submit, because a rebuild here would remove the very button that is being
    // handled.
    if (i >= 0) ui->action_plus[i]++;
}

void on_minus(int widget_id, void *ud) {
    StatUI *ui = static_cast<StatUI *>(ud);
    const int i = index_of(ui->btn_minus, widget_id);
    if (i >= 0) ui->action_minus[i]++;
}

void on_confirm(int, void *ud) { static_cast<StatUI *>(ud)->action_confirm = 1; }
void on_reset(int, void *ud) { static_cast<StatUI *>(ud)->action_reset = 1; }

/* ---- the window ---- */

int label(StatUI *ui, const char *text, float x, float y, float w, float h, int align, const char *tip) {
    const int id = n_gui_add_label(ui->gui, ui->win_id, text, x, y, w, h, align);
    if (id >= 0 && tip) n_gui_set_widget_tooltip(ui->gui, id, tip);
    return id;
}

int button(StatUI *ui, const char *text, float x, float y, float w, float h, N_GUI_CLICK_FN fn, const char *tip) {
    const int id = n_gui_add_button(ui->gui, ui->win_id, text, x, y, w, h, 1, fn, ui);
    if (id >= 0 && tip) n_gui_set_widget_tooltip(ui->gui, id, tip);
    return id;
}

void rebuild(StatUI *ui) {
    const int fs = game_window_font_size();
    // Everything is laid out for a font size of 14, where the scale is 1 and the window 460 by
    // 360. Size 23 gives 27 / 18 = 1.5 and a window of 690 by 540.
    const float s = (float)(fs + 4) / 18.0f, lh = (float)(fs + 4);
    float x, y;
    // Takes the old window's id, so it has to run before game_window_clear, which is given that id
    // to change.
    game_window_place(ui->gui, ui->win_id, ui->screen_w, ui->screen_h, kW * s, kH * s, &x, &y);
    game_window_clear(ui->gui, &ui->win_id, ui->lbl_stat_val, STAT_UI_STATS);
    for (int i = 0; i < STAT_UI_STATS; i++) ui->btn_plus[i] = ui->btn_minus[i] = -1;
    for (int &id : ui->lbl_preview) id = -1;
    ui->lbl_points = ui->btn_confirm = ui->btn_reset = ui->lbl_status = -1;
    // Taken off before the window is made: if that fails, the next pass does not try again until
    // something marks the window anew.
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(ui->gui, "stat_distribution", "Stat Distribution", x, y, kW * s, kH * s);
    if (ui->win_id < 0) return;

    char buf[128];
    // Points placed count as gone from the pool although the server still has them: 5 free with 2
    // placed shows 3. The subtraction is done in 64 bits and clamped.
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.stat_ui.unspent_points_fmt", "Unspent Points: %d"),
                  rules_clamp_int((int64_t)ui->dist_points - ui->pending_total));
    ui->lbl_points = label(ui, buf, 5 * s, 5 * s, 450 * s, lh, N_GUI_ALIGN_CENTER,
                           loc_str("ui.stat_ui.tip_points", "Unspent points. You gain more with every level."));
    const char *tip_value =
        loc_str("ui.stat_ui.tip_value", "Current value, with the points you have not confirmed yet in brackets.");
    const char *tip_minus = loc_str("ui.stat_ui.tip_minus", "Take back a point you just spent on this stat.");
    // Placed points alone also keep the buttons, so they can be taken back even when the server's
    // count has dropped to 0.
    const bool spendable = ui->dist_points > 0 || ui->pending_total > 0;
    for (int i = 0; i < STAT_UI_STATS; i++) {
        // Row 0 is left to the points line. At scale 1 the six stats start at 30 to 180, and the
        // last ends at 198, above the preview heading at 216.
        const float ry = kRowPitch * s * (float)(i + 1);
        label(ui, loc_str(kStats[i].label_key, kStats[i].label), 8 * s, ry, 56 * s, lh, N_GUI_ALIGN_LEFT,
              client_stat_tooltip(i));
        // The total already includes the tentative points; the bracket only shows how many they
        // are. A stat of 10 with 2 placed reads "12 (+2)", not "10 (+2)".
        if (ui->pending[i] > 0) std::snprintf(buf, sizeof(buf), "%d (+%d)", stat_ui_total(ui, i), ui->pending[i]);
        else std::snprintf(buf, sizeof(buf), "%d", stat_ui_total(ui, i));
        ui->lbl_stat_val[i] = label(ui, buf, 70 * s, ry, 80 * s, lh, N_GUI_ALIGN_CENTER, tip_value);
        /* with nothing to place and nothing placed the buttons go: the
         * status line says why. A "-" with no point of this stat to take
         * back stays greyed; a "+" once every point is placed answers
         * that they wait for Confirm */
        if (!spendable) continue;
        ui->btn_minus[i] = button(ui, "-", 162 * s, ry - 2 * s, 30 * s, lh, on_minus, tip_minus);
        ui->btn_plus[i] = button(ui, "+", 198 * s, ry - 2 * s, 30 * s, lh, on_plus, client_stat_tooltip(i));
        // Points in flight cannot be taken back: with 3 placed and 3 sent the button is greyed,
        // with 3 placed and 2 sent it gives back one.
        if (ui->pending[i] <= ui->in_flight[i]) n_gui_set_widget_enabled(ui->gui, ui->btn_minus[i], 0);
    }
    label(ui, loc_str("ui.stat_ui.preview", "--- Preview ---"), 5 * s, 216 * s, 450 * s, lh, N_GUI_ALIGN_CENTER,
          loc_str("ui.stat_ui.tip_preview", "What your derived stats become if you confirm the points below."));
    int hp_max = 0, mana_max = 0;
    float hp_regen = 0, mana_regen = 0;
    stat_ui_preview(ui, &hp_max, &mana_max, &hp_regen, &mana_regen);
    const float py = 216 * s + lh;
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.stat_ui.hp_max_fmt", "HP Max: %d"), hp_max);
    ui->lbl_preview[0] = label(ui, buf, 10 * s, py, 215 * s, lh, N_GUI_ALIGN_LEFT, nullptr);
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.stat_ui.mana_max_fmt", "Mana Max: %d"), mana_max);
    ui->lbl_preview[1] = label(ui, buf, 235 * s, py, 215 * s, lh, N_GUI_ALIGN_LEFT, nullptr);
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.stat_ui.hp_regen_fmt", "HP Regen: %.1f/s"), (double)hp_regen);
    ui->lbl_preview[2] = label(ui, buf, 10 * s, py + lh, 215 * s, lh, N_GUI_ALIGN_LEFT, nullptr);
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.stat_ui.mana_regen_fmt", "Mana Regen: %.1f/s"),
                  (double)mana_regen);
    ui->lbl_preview[3] = label(ui, buf, 235 * s, py + lh, 215 * s, lh, N_GUI_ALIGN_LEFT, nullptr);
    // The hint about having no points appears only when there is no status text and nothing to
    // spend or take back.
    const char *status = ui->status[0] || spendable
                             ? ui->status
                             : loc_str("ui.stat_ui.no_points", "No unspent points: you gain more with every level.");
    ui->lbl_status = game_window_status_label(ui->gui, ui->win_id, status, 10 * s, py + 2 * lh + 2, 440 * s, lh);

    // Measured up from the bottom edge, while the status line is measured down from the preview.
    // At font size 14 the buttons start at 290, exactly where the status line ends (272 + 18), so
    // an added line above needs a taller window.
    const float bh = (float)(fs + 14), by = kH * s - bh - 28 - 14 * s;
    ui->btn_confirm = button(ui, loc_str("ui.stat_ui.btn_confirm", "Confirm"), 110 * s, by, 110 * s, bh, on_confirm,
                             loc_str("ui.stat_ui.tip_confirm", "Spend the points for good. This cannot be undone."));
    /* nothing to send while every tentative point is already on its way */
    if (ui->pending_total <= in_flight_total(ui)) n_gui_set_widget_enabled(ui->gui, ui->btn_confirm, 0);
    ui->btn_reset =
        button(ui, loc_str("ui.stat_ui.btn_reset", "Reset"), 240 * s, by, 110 * s, bh, on_reset,
               loc_str("ui.stat_ui.tip_reset", "Put every point back in the pool. Nothing is sent to the server."));
    /* and nothing to put back with no point placed since the last Confirm:
     * a lit Reset would look like an undo of what Confirm spent for good */
    if (ui->pending_total <= in_flight_total(ui)) n_gui_set_widget_enabled(ui->gui, ui->btn_reset, 0);
    game_window_finish(ui->gui, ui->win_id, ui->visible);
}

} // namespace

const char *client_stat_tooltip(int stat) {
    if (stat < 0 || stat >= STAT_UI_STATS) return "";
    return loc_str(kStats[stat].tip_key, kStats[stat].tip);
}

const char *client_stat_tooltip_for_name(const char *name) {
    // The length test lets the loop below read three characters without passing the end of the
    // name.
    if (!name || std::strlen(name) < 3) return "";
    for (int i = 0; i < STAT_UI_STATS; i++) {
        bool same = true;
        for (int k = 0; k < 3 && same; k++) {
            char c = name[k];
            // Case is folded for ASCII letters by hand, so the result does not depend on the
            // locale. "Strength", "str" and "STR" all find the first entry; a name that matches
            // none gets an empty text.
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            same = c == kStats[i].label[k];
        }
        if (same) return client_stat_tooltip(i);
    }
    return "";
}

void stat_ui_init(StatUI *ui, N_GUI_CTX *gui, int screen_w, int screen_h) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->screen_w = screen_w;
    ui->screen_h = screen_h;
    // 0 could be a real id, so "no widget" is -1, and the zeroing above is not enough.
    // stat_ui_toggle relies on it when it tests win_id.
    ui->win_id = ui->lbl_points = ui->btn_confirm = ui->btn_reset = ui->lbl_status = -1;
    for (int i = 0; i < STAT_UI_STATS; i++) ui->lbl_stat_val[i] = ui->btn_plus[i] = ui->btn_minus[i] = -1;
    for (int &id : ui->lbl_preview) id = -1;
    ui->level = 1;
}

void stat_ui_toggle(StatUI *ui) {
    if (!ui || !ui->gui) return;
    ui->visible = !ui->visible;
    if (ui->visible) {
        // Each opening starts with no tentative points, so points placed before the window was
        // closed are not carried over.
        clear_tentative(ui);
        ui->status[0] = '\0';
        rebuild(ui);
    } else if (ui->win_id >= 0) {
        n_gui_close_window(ui->gui, ui->win_id);
    }
}

int stat_ui_is_visible(const StatUI *ui) { return ui ? ui->visible : 0; }

void stat_ui_update_stats(StatUI *ui, int level, int free_points, const BaseStats *base, const BaseStats *bonus,
                          const BaseStats *rebirth_bonus) {
    if (!ui) return;
    ui->level = level;
    ui->dist_points = free_points;
    // A NULL block means "unchanged": the values from the last update stay.
    if (base) ui->base_stats = *base;
    if (bonus) ui->bonus_stats = *bonus;
    if (rebirth_bonus) ui->rebirth_bonus = *rebirth_bonus;
    /* the server syncs after each answer while others are still owed: the
     * points in flight stay counted until their own answers, or a second
     * Confirm would send them again */
    mark(ui);
}

void stat_ui_handle_assign_ack(StatUI *ui, int success, int stat, int new_value, int remaining) {
    if (!ui) return;
    const bool known = stat >= 0 && stat < STAT_UI_STATS;
    // new_value is the stat with its base and rebirth parts, so the bonus is what remains: 15 with
    // base 10 and rebirth 2 stores 3. The point thus moves from pending into the bonus, and the
    // total on screen does not jump.
    if (success && known) {
        *base_stats_at(&ui->bonus_stats, stat) = rules_clamp_int((int64_t)new_value - base_stats_get(&ui->base_stats, stat) -
                                                                 base_stats_get(&ui->rebirth_bonus, stat));
        ui->dist_points = remaining;
        if (ui->pending[stat] > 0) {
            ui->pending[stat]--;
            ui->pending_total--;
        }
        if (ui->in_flight[stat] > 0) ui->in_flight[stat]--;
    } else if (!success) {
        /* the answers come in the order the points went out */
        int i = known && ui->in_flight[stat] > 0 ? stat : -1;
        for (int k = 0; i < 0 && k < STAT_UI_STATS; k++)
            if (ui->in_flight[k] > 0) i = k;
        // Only the in-flight count drops. The point stays in pending as a tentative one, so it can
        // be taken back or sent by another Confirm.
        if (i >= 0) ui->in_flight[i]--;
    }
    mark(ui);
}

void stat_ui_submit(StatUI *ui, NETWORK *netw) {
    if (!ui) return;
    bool refused_plus = false;
    // Clicks are applied before Reset and Confirm, so a "+" and a Confirm gathered in the same
    // pass send the new point too.
    for (int i = 0; i < STAT_UI_STATS; i++) {
        for (; ui->action_plus[i] > 0; ui->action_plus[i]--) {
            // The limit is the whole pool, sent points included: with 3 free and 3 placed a
            // further "+" is refused. The loop still counts the click down, so it is not tried
            // again on the next pass.
            if (ui->pending_total >= ui->dist_points) {
                refused_plus = true;
                continue;
            }
            ui->pending[i]++;
            ui->pending_total++;
            ui->needs_rebuild = 1;
        }
        /* only a point not yet sent can be taken back */
        for (; ui->action_minus[i] > 0; ui->action_minus[i]--) {
            if (ui->pending[i] <= ui->in_flight[i]) continue;
            ui->pending[i]--;
            ui->pending_total--;
            ui->needs_rebuild = 1;
        }
    }
    /* a "+" that places nothing says why, once however often it was clicked */
    if (refused_plus)
        combat_hud_show_local_notice(
            ui->dist_points <= 0
                ? loc_str("ui.stat_ui.no_points", "No unspent points: you gain more with every level.")
                : loc_str("ui.stat_ui.all_placed", "Every unspent point is placed: Confirm them, or take one back."));
    // Reset wins over a Confirm from the same pass: both flags are dropped and nothing is sent.
    if (ui->action_reset) {
        clear_tentative(ui);
        ui->action_reset = ui->action_confirm = 0;
        ui->needs_rebuild = 1;
    }
    if (ui->action_confirm) {
        ui->action_confirm = 0;
        int sent = 0;
        for (int i = 0; i < STAT_UI_STATS; i++)
            while (ui->in_flight[i] < ui->pending[i]) {
                const int v[1] = {i};
                // A point counts as in flight only once its message was accepted. After a failure
                // the rest of this stat stays tentative for a later Confirm, and the loop goes on
                // to the next stat.
                if (!game_window_send(netw, MSG_STAT_ASSIGN, v, 1, nullptr, 0)) break;
                ui->in_flight[i]++;
                sent++;
            }
        if (sent > 0) {
            n_log(LOG_INFO, "stat_ui: sent %d stat assignments", sent);
            /* what asked for a Confirm is answered by it */
            ui->status[0] = '\0';
            ui->needs_rebuild = 1;
        }
    }
    // The single rebuild of a pass, after all the counts have settled, so the labels and greyed
    // buttons show the final state.
    if (ui->needs_rebuild && ui->visible && ui->gui) rebuild(ui);
}

void stat_ui_resize(StatUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    mark(ui);
}

void stat_ui_destroy(StatUI *ui) {
    if (!ui) return;
    // Removes the window and its widgets; the GUI context itself is left alone.
    if (ui->gui) game_window_clear(ui->gui, &ui->win_id, ui->lbl_stat_val, STAT_UI_STATS);
    ui->visible = 0;
}

void stat_ui_set_skills_ref(StatUI *ui, const Skillbook *skills) {
    if (!ui) return;
    // The pointer is kept, not the skills, and is read at each total. The skill book must outlive
    // this record or be replaced here.
    ui->skills_ref = skills;
    mark(ui);
}

// What the character would have after Confirm: base, bonus, rebirth and skills as combat counts
// them, plus the tentative points. An unknown stat or a NULL record gives 0.
int stat_ui_total(const StatUI *ui, int stat) {
    if (!ui || stat < 0 || stat >= STAT_UI_STATS) return 0;
    const BaseStats all =
          combat_stats_character_totals(&ui->base_stats, &ui->bonus_stats, &ui->rebirth_bonus, ui->skills_ref);
    /* the server's numbers: their sum may pass the int range */
    return rules_clamp_int((int64_t)base_stats_get(&all, stat) + ui->pending[stat]);
}

void stat_ui_preview(const StatUI *ui, int *hp_max, int *mana_max, float *hp_regen, float *mana_regen) {
    // 2, 3 and 4 are CON, INT and WIS in the order of kStats. As the totals include tentative
    // points, the preview follows each "+" and "-". A caller may pass NULL for a result it does
    // not want.
    const int con = stat_ui_total(ui, 2), intel = stat_ui_total(ui, 3), wis = stat_ui_total(ui, 4);
    if (hp_max) *hp_max = combat_calc_hp_max(con);
    if (mana_max) *mana_max = combat_calc_mana_max(intel);
    if (hp_regen) *hp_regen = combat_calc_hp_regen(con);
    if (mana_regen) *mana_regen = combat_calc_mana_regen(wis);
}
