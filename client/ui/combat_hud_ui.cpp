/* The combat HUD's four windows: the player and target frames (rebuilt on a
 * target change or resize, labels rewritten every frame), the day/night
 * wheel and the status column, all custom-drawn by toolkit callbacks; and
 * the status tooltip and overhead health bar drawn outside the GUI. */
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client_gui_layout.h"
#include "client_ui_util.h"
#include "combat_hud_ui.h"
#include "game_window.h"
#include "screen_layout.h"
#include "icon_cache.h"
#include "lighting.h"
#include "loc.h"

// Keeps a snapshot of the player's and target's numbers in CombatHUD and draws the HUD from it.
// The update calls fill the prev_ fields and the labels, and the painters registered with the
// toolkit read them when the GUI is drawn. For the status column, combat_hud_draw_status_strip
// first stores entity and mouse, the _column callback then finds the hovered effect, and
// combat_hud_draw_status_tooltip draws its text last. The toolkit holds the CombatHUD's address as
// callback data, so the struct must stay in place from init to destroy.
static double (*_clock)(void) = nullptr;
void combat_hud_set_clock(double (*now)(void)) { _clock = now; }
// Hover delays are measured on this clock, in seconds; setting a null clock goes back to Allegro's
// time.
static double _now(void) { return _clock ? _clock() : al_get_time(); }

/* Four text rows at the player's font size: the player window's height and
 * where the windows below it start are measured from it. */
static float _text_rows_h(void) { return 4.0f * (float)game_window_font_size(); }
// Row i starts at 2 + i * (font size + 10) and is font size + 6 high. At size 16 the fourth row
// ends at 102 and the window is 108 high, which leaves 6 pixels below it. Changing a row's spacing
// means changing the 44 too.
static float _player_h(void) { return _text_rows_h() + 44.0f; }

/* Default spots of the windows on a w x h display: the screen layout's,
 * where no frame covers another strip nor the player's figure. */
static HudLayout _layout(N_GUI_CTX *gui, int w, int h) {
    HudLayout l;
    screen_layout_hud_of(gui, w, h, &l);
    return l;
}
// The four default functions share one signature because combat_hud_resize calls them through a
// table.
static void _player_default(N_GUI_CTX *gui, int w, int h, float *x, float *y) {
    const HudLayout l = _layout(gui, w, h);
    *x = l.player.x, *y = l.player.y;
}
static void _target_default(N_GUI_CTX *gui, int w, int h, float *x, float *y) {
    const HudLayout l = _layout(gui, w, h);
    *x = l.target.x, *y = l.target.y;
}
static void _wheel_default(N_GUI_CTX *gui, int w, int h, float *x, float *y) {
    const HudLayout l = _layout(gui, w, h);
    *x = l.wheel.x, *y = l.wheel.y;
}
static void _column_default(N_GUI_CTX *gui, int w, int h, float *x, float *y) {
    const HudLayout l = _layout(gui, w, h);
    *x = l.status.x, *y = l.status.y;
}

static ALLEGRO_COLOR _rgba(int r, int g, int b, int a) {
    // The casts keep only the low eight bits, so each part has to be within 0 to 255 already: 256
    // would turn into 0.
    return al_map_rgba((unsigned char)r, (unsigned char)g, (unsigned char)b, (unsigned char)a);
}

// Callers pass -1 when the entity can't be found, which ends in the grey default.
static ALLEGRO_COLOR _accent(int type, int a) {
    switch (type) {
    case 0: return _rgba(90, 200, 110, a);
    case 1: return _rgba(220, 90, 90, a);
    case 2: return _rgba(110, 150, 230, a);
    default: return _rgba(160, 160, 180, a);
    }
}

static ALLEGRO_COLOR _tier_colour(float ratio, int a) {
    switch (combat_hud_bar_tier(ratio)) {
    case 0: return _rgba(50, 200, 50, a);
    case 1: return _rgba(200, 200, 50, a);
    default: return _rgba(200, 50, 50, a);
    }
}

// The ratio is not capped here: callers pass one already held within 0 to 1, or the bar would run
// past its row.
static void _bar(float x, float y, float w, float h, float ratio, ALLEGRO_COLOR c) {
    if (ratio > 0) al_draw_filled_rectangle(x, y, x + ratio * w, y + h, c);
}

/* ---- player frame ---- */

/* A bar's number, centred in its row: white inside a dark rim, so it reads
 * on every colour a bar takes (a light text alone vanished on the yellow
 * of half health, a dark one on the blue of mana). */
static void _bar_text(ALLEGRO_FONT *font, const char *text, float cx, float row_y, float row_h) {
    if (!font || !text || !text[0]) return;
    const float ty = row_y + (row_h - (float)al_get_font_line_height(font)) / 2;
    const ALLEGRO_COLOR rim = _rgba(0, 0, 0, 255), fill = _rgba(255, 255, 255, 255);
    // Eight copies, each one pixel off the centre, form the rim. The white text has to come after
    // them, or they would cover it.
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            if (dx || dy) n_gui_draw_text(font, rim, cx + (float)dx, ty + (float)dy, ALLEGRO_ALIGN_CENTRE, text);
    n_gui_draw_text(font, fill, cx, ty, ALLEGRO_ALIGN_CENTRE, text);
}

static void _paint_player(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *font, void *ud) {
    CombatHUD *hud = (CombatHUD *)ud;
    if (!hud->player_hud_visible) return;
    const float fs = (float)game_window_font_size(), w = wd->w, bw = w - 8.0f, bh = fs + 6.0f;
    /* the labels keep the texts (and their tooltips) but draw nothing: the
     * numbers are drawn here, over the bars, with their rim */
    const int labels[] = {hud->lbl_hp, hud->lbl_mana, hud->lbl_stamina, hud->lbl_level};
    // combat_hud_update stores a maximum of 0 when there is no active local player. The texts are
    // then drawn alone, without backdrop or bars.
    if (hud->prev_hp_max <= 0) {
        for (int i = 0; i < 4; i++)
            _bar_text(font, n_gui_label_get_text(hud->gui, labels[i]), x + w / 2, y + 2 + (float)i * (fs + 10), bh);
        return;
    }
    al_draw_filled_rectangle(x, y, x + w, y + wd->h, _rgba(40, 40, 40, 200));
    float hp = combat_hud_ratio(hud->prev_hp, hud->prev_hp_max);
    _bar(x + 4, y + 2, bw, bh, hp, _tier_colour(hp, 160));
    // The row offsets are written out by hand here and in _build_player, and must match the text
    // loop's step of font size + 10. At size 16 all three give rows at 2, 28, 54 and 80.
    _bar(x + 4, y + fs + 12, bw, bh, combat_hud_ratio(hud->prev_mana, hud->prev_mana_max), _rgba(50, 100, 220, 160));
    _bar(x + 4, y + 2 * fs + 22, bw, bh, combat_hud_ratio(hud->prev_stamina, hud->prev_stamina_max),
         _rgba(220, 140, 40, 170));
    _bar(x + 4, y + 3 * fs + 32, bw, bh, combat_hud_xp_fill(hud->prev_level, hud->prev_xp, hud->prev_xp_next),
         _rgba(180, 140, 50, 160));
    // The numbers come after all four bars, so no fill is drawn over them.
    for (int i = 0; i < 4; i++)
        _bar_text(font, n_gui_label_get_text(hud->gui, labels[i]), x + w / 2, y + 2 + (float)i * (fs + 10), bh);
}

// The level row has its own writer because xp and rebirths arrive through their own calls, not
// through combat_hud_update.
static void _write_level(CombatHUD *hud) {
    char buf[96];
    combat_hud_level_text(buf, sizeof(buf), hud->prev_level, hud->prev_xp, hud->prev_xp_next,
                          hud->prev_rebirth_count);
    n_gui_label_set_text(hud->gui, hud->lbl_level, buf);
}

// _paint_player reads these texts back from the labels, so what is written here is also what
// appears over the bars.
static void _write_player_labels(CombatHUD *hud) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.combat_hud.hp_label", "HP: %d/%d"), hud->prev_hp,
                  hud->prev_hp_max);
    n_gui_label_set_text(hud->gui, hud->lbl_hp, buf);
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.combat_hud.mp_label", "MP: %d/%d"), hud->prev_mana,
                  hud->prev_mana_max);
    n_gui_label_set_text(hud->gui, hud->lbl_mana, buf);
    std::snprintf(buf, sizeof(buf), game_window_fmt("ui.combat_hud.st_label", "ST: %d/%d"), hud->prev_stamina,
                  hud->prev_stamina_max);
    n_gui_label_set_text(hud->gui, hud->lbl_stamina, buf);
}

static void _write_target_labels(CombatHUD *hud) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), "%d/%d", hud->prev_target_hp, hud->prev_target_hp_max);
    n_gui_label_set_text(hud->gui, hud->lbl_target_hp, buf);
}

static int _label(CombatHUD *hud, int win, const char *text, float x, float y, float w, float h,
                  const char *tip_key, const char *tip) {
    int id = n_gui_add_label(hud->gui, win, text, x, y, w, h, N_GUI_ALIGN_CENTER);
    // The tooltip is attached only to a label that was really added; a negative id goes back to
    // the caller as it is.
    if (id >= 0 && tip_key) n_gui_set_widget_tooltip(hud->gui, id, loc_str(tip_key, tip));
    return id;
}

static void _build_player(CombatHUD *hud) {
    float x, y;
    _player_default(hud->gui, hud->screen_w, hud->screen_h, &x, &y);
    // This needs the old window's id, so it has to come before the clear. The default spot goes
    // in, and the new window is built at whatever x and y hold afterwards.
    client_gui_keep_pos(hud->gui, hud->player_win_id, &x, &y);
    int ids[] = {hud->lbl_hp, hud->lbl_mana, hud->lbl_stamina, hud->lbl_level};
    game_window_clear(hud->gui, &hud->player_win_id, ids, 4);
    const float fs = (float)game_window_font_size(), H = _player_h();
    hud->player_win_id = n_gui_add_window(hud->gui, "HUD Player", x, y, 220, H);
    // Without a window there is nothing to put the painter and labels in, so the build stops here.
    if (hud->player_win_id < 0) return;
    game_window_make_hud(hud->gui, hud->player_win_id, 0);
    n_gui_add_custom(hud->gui, hud->player_win_id, 0, 0, 220, H, _paint_player, hud);
    hud->lbl_hp = _label(hud, hud->player_win_id, "", 4, 2, 212, fs + 6, "ui.combat_hud.tip_hp",
                         "Health. At zero you die and respawn. Constitution raises the maximum and how fast it "
                         "comes back.");
    hud->lbl_mana = _label(hud, hud->player_win_id, "", 4, fs + 12, 212, fs + 6, "ui.combat_hud.tip_mana",
                           "Mana, spent by spells. Intelligence raises the maximum, Wisdom how fast it comes back.");
    hud->lbl_stamina = _label(hud, hud->player_win_id, "", 4, 2 * fs + 22, 212, fs + 6, "ui.combat_hud.tip_stamina",
                              "Stamina, spent by skills. Using one pauses regeneration for a few seconds. "
                              "Constitution raises the pool.");
    hud->lbl_level = _label(hud, hud->player_win_id, "", 4, 3 * fs + 32, 212, fs + 6, "ui.combat_hud.tip_level",
                            "Your level and progress to the next one. [R] counts how many times you have been "
                            "reborn.");
    // A label picks its text colour by state, so all three are made fully transparent. If one were
    // left out, the label's own text would show through under the painted number in that state.
    for (int id : {hud->lbl_hp, hud->lbl_mana, hud->lbl_stamina, hud->lbl_level})
        if (N_GUI_WIDGET *lw = n_gui_get_widget(hud->gui, id))
            lw->theme.text_normal = lw->theme.text_hover = lw->theme.text_active = _rgba(0, 0, 0, 0);
    // The new labels start out empty, so both writers fill them from the snapshot at once.
    // combat_hud_update leaves right after a rebuild and counts on this.
    _write_player_labels(hud);
    _write_level(hud);
    // A rebuild makes a new window, which would bring back a frame that had been toggled off.
    if (!hud->player_hud_visible) n_gui_close_window(hud->gui, hud->player_win_id);
}

/* ---- target frame ---- */

static void _paint_target(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *font, void *ud) {
    CombatHUD *hud = (CombatHUD *)ud;
    if (hud->prev_target_eid < 0) return;
    // The entity is looked up at each draw, since it may have gone after the frame was built. The
    // type is then -1 and the border grey.
    const RemoteEntity *e = entity_manager_get(hud->prev_target_eid);
    const int type = e ? e->entity_type : -1;
    const float w = wd->w, h = wd->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, _rgba(20, 20, 30, 200));
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, _accent(type, 220), 1);
    // A target that is inactive or has no maximum health was stored as 0/0, and gets no health bar
    // or backdrop.
    if (hud->prev_target_hp_max > 0) {
        float r = combat_hud_ratio(hud->prev_target_hp, hud->prev_target_hp_max);
        al_draw_filled_rectangle(x + 8, y + 20, x + w - 8, y + 36, _rgba(40, 40, 40, 200));
        _bar(x + 8, y + 20, w - 16, 16, r, _tier_colour(r, 180));
    }
    // The height doubles as the test for a mana bar: 58 comes only for an existing entity with
    // mana, so e can be read in this branch. The bar ends at 52, within that height and outside
    // the plain 40.
    if (combat_hud_target_height(e) == 58) {
        al_draw_filled_rectangle(x + 8, y + 38, x + w - 8, y + 52, _rgba(40, 40, 40, 200));
        _bar(x + 8, y + 38, w - 16, 14, combat_hud_ratio(e->mana, e->mana_max), _rgba(50, 100, 220, 180));
        char buf[64];
        std::snprintf(buf, sizeof(buf), game_window_fmt("ui.combat_hud.target_mp", "MP %d/%d"), e->mana,
                      e->mana_max);
        if (font) n_gui_draw_text(font, _rgba(230, 230, 240, 230), x + w / 2, y + 37, ALLEGRO_ALIGN_CENTRE, buf);
    }
    // The gold star in the corner marks a target that combat_hud_set_target_party_member has
    // flagged.
    if (hud->target_is_party_member && font)
        n_gui_draw_text(font, _rgba(255, 215, 60, 255), x + 3, y + 1, 0, "\xE2\x98\x85");
}

/* Draws one effect's decorations in a size x size square; the column adds
 * the stack badge. */
static void _draw_effect(const RemoteStatusEffect *fx, float x, float y, float size, ALLEGRO_FONT *font,
                         int with_stacks) {
    const bool debuff = fx->effect_class == STATUS_EFFECT_DEBUFF;
    const ALLEGRO_COLOR cls = debuff ? _rgba(180, 40, 40, 230) : _rgba(40, 180, 80, 230);
    char path[256];
    icon_cache_build_path(path, sizeof(path), "status", "", fx->effect_key);
    ALLEGRO_BITMAP *icon = icon_cache_get(path);
    if (icon) {
        al_draw_scaled_bitmap(icon, 0, 0, (float)al_get_bitmap_width(icon), (float)al_get_bitmap_height(icon), x, y,
                              size, size, 0);
    } else {
        // With no icon, a dark square with the effect's first letter stands in for it. Only a to z
        // are raised to capitals, so poison_basic shows P and any other first character stays as
        // it is.
        al_draw_filled_rectangle(x, y, x + size, y + size, _rgba(30, 30, 35, 220));
        al_draw_rectangle(x + 1, y + 1, x + size - 1, y + size - 1, cls, 2);
        char first[2] = {fx->effect_key[0], 0};
        if (first[0] >= 'a' && first[0] <= 'z') first[0] = (char)(first[0] - 'a' + 'A');
        if (font && first[0])
            n_gui_draw_text(font, _rgba(230, 230, 230, 230), x + size / 2,
                         y + (size - (float)al_get_font_line_height(font)) / 2, ALLEGRO_ALIGN_CENTRE, first);
    }
    // The class colour frames the square with or without an icon, so buff and debuff can be told
    // apart either way.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + size - 0.5f, y + size - 0.5f, cls, 1);
    if (!font) return;
    const float lh = (float)al_get_font_line_height(font);
    char t[16];
    combat_hud_status_time_text(t, sizeof(t), fx->remaining_ms);
    // An effect with no time left gives an empty text, and then the dark strip is left out as
    // well.
    if (t[0]) {
        float tw = (float)al_get_text_width(font, t);
        float ty = y + size - lh;
        al_draw_filled_rectangle(x + size / 2 - tw / 2 - 2, ty, x + size / 2 + tw / 2 + 2, y + size, _rgba(0, 0, 0, 180));
        n_gui_draw_text(font, _rgba(240, 240, 240, 240), x + size / 2, ty, ALLEGRO_ALIGN_CENTRE, t);
    }
    char s[8];
    combat_hud_stack_text(s, sizeof(s), fx->stack_count);
    // The column passes 1 for with_stacks and the small row under the target passes 0, so a stack
    // count appears only in the column.
    if (with_stacks && s[0]) {
        // The badge is 4 pixels wider than its number, and the number ends 2 pixels from the
        // square's right edge.
        float sw = (float)al_get_text_width(font, s) + 4;
        al_draw_filled_rectangle(x + size - sw, y, x + size, y + lh + 1, _rgba(0, 0, 0, 200));
        n_gui_draw_text(font, _rgba(255, 220, 80, 255), x + size - 2, y, ALLEGRO_ALIGN_RIGHT, s);
    }
}

static void _target_row(int win_id, void *ud) {
    CombatHUD *hud = (CombatHUD *)ud;
    N_GUI_WINDOW *w = n_gui_get_window(hud->gui, win_id);
    const RemoteEntity *e = hud->prev_target_eid >= 0 ? entity_manager_get(hud->prev_target_eid) : nullptr;
    if (!w || !e) return;
    // The array has the size at which combat_hud_effect_order caps its count, so the order always
    // fits.
    int order[ENTITY_MAX_STATUS_EFFECTS];
    int n = combat_hud_effect_order(e, order);
    // The row lies 2 pixels below the window, outside its rectangle. Squares of 22 pixels start
    // every 25, so the third begins 50 pixels in.
    for (int i = 0; i < n; i++)
        _draw_effect(&e->status_effects[order[i]], w->x + 25.0f * (float)i, w->y + w->h + 2, 22, hud->font, 0);
}

static void _build_target(CombatHUD *hud) {
    float x, y;
    _target_default(hud->gui, hud->screen_w, hud->screen_h, &x, &y);
    client_gui_keep_pos(hud->gui, hud->target_win_id, &x, &y);
    int ids[] = {hud->lbl_target_name, hud->lbl_target_hp};
    game_window_clear(hud->gui, &hud->target_win_id, ids, 2);
    // The test comes after the clear: losing the target takes the old frame away, and no new one
    // is built.
    if (hud->prev_target_eid < 0) return;
    const RemoteEntity *e = entity_manager_get(hud->prev_target_eid);
    // An entity that can't be found still gets a frame, at the plain height of 40 and with the
    // fallback name.
    const float H = (float)combat_hud_target_height(e);
    hud->target_win_id = n_gui_add_window(hud->gui, "HUD Target", x, y, 180, H);
    if (hud->target_win_id < 0) return;
    game_window_make_hud(hud->gui, hud->target_win_id, 1);
    /* the frame stands over the world where figures walk (above the
     * player's, on a short screen under it): a click on it is meant for the
     * figure it covers, and goes there */
    n_gui_window_set_flags(hud->gui, hud->target_win_id,
                           n_gui_window_get_flags(hud->gui, hud->target_win_id) | N_GUI_WIN_SEE_THROUGH);
    N_GUI_WINDOW *w = n_gui_get_window(hud->gui, hud->target_win_id);
    // The window's own border is made invisible because _paint_target draws one in the colour of
    // the entity's type.
    w->theme.border_normal = _rgba(0, 0, 0, 0);
    n_gui_add_custom(hud->gui, hud->target_win_id, 0, 0, 180, H, _paint_target, hud);
    n_gui_window_set_content_draw_callback(hud->gui, hud->target_win_id, _target_row, hud);
    // The name is written once per build, while combat_hud_update goes on rewriting the health
    // label.
    char name[128];
    combat_hud_target_name(name, sizeof(name), hud->prev_target_eid);
    hud->lbl_target_name = _label(hud, hud->target_win_id, name, 4, 2, 172, 16, "ui.combat_hud.tip_target_name",
                                  "What you have targeted. Attacks and spells go to this one.");
    N_GUI_WIDGET *lw = n_gui_get_widget(hud->gui, hud->lbl_target_name);
    if (lw) {
        // Type 1 gets a pale yellow name, although its border keeps the red from _accent; other
        // types use the same colour for both.
        ALLEGRO_COLOR c = (e && e->entity_type == 1) ? _rgba(255, 220, 150, 255) : _accent(e ? e->entity_type : -1, 255);
        lw->theme.text_normal = lw->theme.text_hover = lw->theme.text_active = c;
    }
    hud->lbl_target_hp = _label(hud, hud->target_win_id, "", 4, 20, 172, 16, "ui.combat_hud.tip_target_hp",
                                "The target's health, current out of maximum.");
    _write_target_labels(hud);
}

// Window and label ids change with each rebuild, so an id must not be held across this call.
static void _rebuild_frames(CombatHUD *hud) {
    _build_player(hud);
    _build_target(hud);
    hud->needs_rebuild = 0;
}

/* ---- day/night wheel ---- */

static void _wheel(int win_id, void *ud) {
    CombatHUD *hud = (CombatHUD *)ud;
    N_GUI_WINDOW *w = n_gui_get_window(hud->gui, win_id);
    if (!w || !hud->day_night_visible) return;
    // The wheel is centred in its 70 pixel wide window, near the top, which leaves the space below
    // the rim for the time text.
    const float PI = 3.14159265358979f, cx = w->x + 35, cy = w->y + 34, R = 28;
    const float t = lighting_get_game_time();
    al_draw_filled_circle(cx, cy, R, _rgba(15, 15, 40, 200));
    // Fills a pie slice with thin triangles from the centre. Angles grow clockwise on the screen
    // because y grows downwards; more steps make a rounder edge.
    auto fan = [&](float a0, float a1, int steps, ALLEGRO_COLOR c) {
        for (int i = 0; i < steps; i++) {
            float b0 = a0 + (a1 - a0) * (float)i / (float)steps, b1 = a0 + (a1 - a0) * (float)(i + 1) / (float)steps;
            al_draw_filled_triangle(cx, cy, cx + R * std::cos(b0), cy + R * std::sin(b0), cx + R * std::cos(b1),
                                    cy + R * std::sin(b1), c);
        }
    };
    // One hour is 15 degrees and 6 o'clock lies at angle 0. The blue half therefore covers 6 to
    // 18, and the two slices after it cover 5 to 6 and 18 to 19, the same bounds
    // combat_hud_wheel_marker uses to pick its kind.
    fan(0, PI, 32, _rgba(80, 140, 200, 200));
    fan(-15 * PI / 180, 0, 8, _rgba(200, 130, 60, 180));
    fan(PI, 195 * PI / 180, 8, _rgba(200, 100, 80, 180));
    al_draw_circle(cx, cy, R, _rgba(180, 180, 200, 220), 1.5f);
    float dx, dy;
    int kind;
    combat_hud_wheel_marker(t, &dx, &dy, &kind);
    const float mx = cx + dx, my = cy + dy;
    if (kind == 0) {
        al_draw_filled_circle(mx, my, 6, _rgba(255, 220, 50, 255));
        al_draw_circle(mx, my, 6, _rgba(255, 180, 0, 255), 1);
        // Eight rays stand 45 degrees apart and start just outside the sun's disc of radius 6.
        for (int i = 0; i < 8; i++) {
            float a = (float)i * PI / 4;
            al_draw_line(mx + 7.5f * std::cos(a), my + 7.5f * std::sin(a), mx + 10 * std::cos(a),
                         my + 10 * std::sin(a), _rgba(255, 200, 50, 200), 1);
        }
    } else if (kind == 1) {
        al_draw_filled_circle(mx, my, 6, _rgba(220, 150, 50, 255));
        al_draw_circle(mx, my, 6, _rgba(200, 120, 30, 255), 1);
    } else {
        al_draw_filled_circle(mx, my, 6, _rgba(220, 220, 240, 255));
        // A smaller disc in the wheel's night colour covers part of the moon and leaves a
        // crescent.
        al_draw_filled_circle(mx + 3, my - 2, 5, _rgba(15, 15, 40, 255));
    }
    // Ticks at 0, 6, 12 and 18 run from 27 to 31 pixels out, across the rim at 28.
    for (int h = 0; h < 24; h += 6) {
        float a = (float)h / 24 * 2 * PI - PI / 2;
        al_draw_line(cx + 27 * std::cos(a), cy + 27 * std::sin(a), cx + 31 * std::cos(a), cy + 31 * std::sin(a),
                     _rgba(200, 200, 220, 200), 1);
    }
    if (hud->font) {
        char buf[16];
        combat_hud_wheel_time_text(buf, sizeof(buf), t);
        // The dark copy, one pixel right and down, is drawn first and serves as the text's shadow.
        n_gui_draw_text(hud->font, _rgba(0, 0, 0, 180), cx + 1, cy + 33 + 1, ALLEGRO_ALIGN_CENTRE, buf);
        n_gui_draw_text(hud->font, _rgba(220, 220, 240, 255), cx, cy + 33, ALLEGRO_ALIGN_CENTRE, buf);
    }
}

/* ---- status column ---- */

static void _column(int win_id, void *ud) {
    CombatHUD *hud = (CombatHUD *)ud;
    N_GUI_WINDOW *w = n_gui_get_window(hud->gui, win_id);
    if (!w || !hud->status_strip_visible) return;
    const RemoteEntity *e = hud->strip_eid >= 0 ? entity_manager_get(hud->strip_eid) : nullptr;
    int order[ENTITY_MAX_STATUS_EFFECTS];
    // A null entity gives a count of 0, so the return below for an empty column also keeps e from
    // being read.
    int n = combat_hud_effect_order(e, order);
    w->w = 64;
    // Each effect takes 64 pixels with 8 between two of them: three give 3 * 64 + 2 * 8 = 208. An
    // empty column counts as one square.
    w->h = (float)((n > 0 ? n : 1) * 64 + ((n > 0 ? n : 1) - 1) * 8);
    // The tip for the whole column gives way once there is an effect, since each effect brings its
    // own tooltip.
    n_gui_set_widget_visible(hud->gui, hud->status_strip_tip_id, n == 0);
    if (n == 0) {
        /* the window is closed while nothing affects the player (see
         * combat_hud_draw_status_strip): no empty box on the HUD */
        hud->status_hover_index = -1;
        return;
    }
    const float mx = (float)hud->strip_mouse_x, my = (float)hud->strip_mouse_y;
    int candidate = -1;
    for (int i = 0; i < n; i++) {
        // The step of 72 is the square plus its gap. The hit test leaves the gap out, so a mouse
        // between two squares hovers neither.
        const float top = w->y + 72.0f * (float)i;
        _draw_effect(&e->status_effects[order[i]], w->x, top, 64, hud->font, 1);
        if (mx >= w->x && mx < w->x + 64 && my >= top && my < top + 64) candidate = i;
    }
    // An effect that lies under another window at the mouse does not count as hovered.
    if (candidate >= 0 && client_gui_window_covered_at(hud->gui, win_id, mx, my)) candidate = -1;
    // The delay starts anew when the mouse reaches another square or leaves the column; resting on
    // one square leaves the start time alone.
    if (candidate != hud->status_hover_index) {
        hud->status_hover_index = candidate;
        hud->status_hover_since = _now();
    }
    const float delay = hud->gui->style.tooltip_delay;
    // The hover index is a place in the column, while the tooltip reads the entity's own list, so
    // it is mapped through order here. With a debuff at 0 and a buff at 1, the top square maps to
    // 1. A delay of 0 or less shows no tooltip.
    if (candidate >= 0 && delay > 0 && _now() - hud->status_hover_since >= delay)
        hud->status_tip_effect = order[candidate];
}

/* The column's window is open while the column is on and something affects
 * the player: an empty framed square on the HUD only puzzles. */
static void _show_column(CombatHUD *hud) {
    // Opening is decided here and not in _column, so a closed window does not depend on its own
    // draw callback to come back.
    N_GUI_WINDOW *w = n_gui_get_window(hud->gui, hud->status_strip_win_id);
    if (!w) return;
    const RemoteEntity *e = hud->strip_eid >= 0 ? entity_manager_get(hud->strip_eid) : nullptr;
    int order[ENTITY_MAX_STATUS_EFFECTS];
    if (hud->status_strip_visible && combat_hud_effect_order(e, order) > 0) w->state |= N_GUI_WIN_OPEN;
    else w->state &= ~N_GUI_WIN_OPEN;
}

/* ---- operations ---- */

void combat_hud_init(CombatHUD *hud, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    if (!hud) return;
    std::memset(hud, 0, sizeof(*hud));
    hud->gui = gui;
    hud->font = font;
    hud->screen_w = screen_w;
    hud->screen_h = screen_h;
    // After the memset each id would be 0, which passes the id >= 0 tests, so the ones for
    // windows, labels, entities and effects are set to -1 to mean none.
    hud->player_win_id = hud->lbl_hp = hud->lbl_mana = hud->lbl_stamina = hud->lbl_level = -1;
    hud->target_win_id = hud->lbl_target_name = hud->lbl_target_hp = -1;
    hud->day_night_win_id = hud->status_strip_win_id = hud->status_strip_tip_id = -1;
    hud->status_hover_index = hud->status_tip_effect = hud->prev_target_eid = hud->strip_eid = -1;
    hud->player_hud_visible = hud->day_night_visible = hud->status_strip_visible = 1;
    // Without a GUI only the fields are set up, and no window is made.
    if (!gui) return;
    // The frames are built from a zeroed snapshot with no target, so only the player frame appears
    // until the first update.
    _rebuild_frames(hud);
    float x, y;
    _wheel_default(gui, screen_w, screen_h, &x, &y);
    hud->day_night_win_id = n_gui_add_window(gui, "Day Night Wheel", x, y, 70, 90);
    game_window_make_hud(gui, hud->day_night_win_id, 2);
    n_gui_window_set_content_draw_callback(gui, hud->day_night_win_id, _wheel, hud);
    char tip[512];
    std::snprintf(tip, sizeof(tip),
                  game_window_fmt("ui.combat_hud.tip_day_night",
                                  "Time of day. Midnight sits at the top of the wheel, dawn to the right, noon at "
                                  "the bottom, dusk to the left, and the marker on the rim is the sun or the moon. "
                                  "A whole day runs in about %d real minutes; between 21:00 and 05:00 the world "
                                  "goes dark and you need a light spell to see by."),
                  COMBAT_HUD_WHEEL_DAY_MINUTES);
    client_hud_tooltip_hotspot(gui, hud->day_night_win_id, 70, 90, tip);
    _column_default(gui, screen_w, screen_h, &x, &y);
    hud->status_strip_win_id = n_gui_add_window(gui, "Status Effects (column)", x, y, 64, 64);
    game_window_make_hud(gui, hud->status_strip_win_id, 3);
    n_gui_window_set_content_draw_callback(gui, hud->status_strip_win_id, _column, hud);
    hud->status_strip_tip_id = client_hud_tooltip_hotspot(
        gui, hud->status_strip_win_id, 64, 64,
        loc_str("ui.combat_hud.tip_status_strip",
                "Status effects. Buffs and debuffs stack up here while they last \xE2\x80\x94 green frame for a "
                "buff, red for a debuff, with the seconds left and how many are stacked. Hover one to read what "
                "it does. Empty means nothing is affecting you."));
    _show_column(hud);
}

void combat_hud_update(CombatHUD *hud, int local_eid, int target_eid) {
    if (!hud || !hud->gui) return;
    const RemoteEntity *me = entity_manager_get(local_eid);
    // An inactive player, or one without maximum health, clears the whole snapshot, so old numbers
    // don't stay on the bars.
    if (me && me->active && me->hp_max > 0) {
        hud->prev_hp = me->hp, hud->prev_hp_max = me->hp_max;
        hud->prev_mana = me->mana, hud->prev_mana_max = me->mana_max;
        hud->prev_stamina = me->stamina, hud->prev_stamina_max = me->stamina_max;
    } else {
        hud->prev_hp = hud->prev_hp_max = hud->prev_mana = hud->prev_mana_max = 0;
        hud->prev_stamina = hud->prev_stamina_max = 0;
    }
    const RemoteEntity *t = target_eid >= 0 ? entity_manager_get(target_eid) : nullptr;
    if (t && t->active && t->hp_max > 0) {
        hud->prev_target_hp = t->hp, hud->prev_target_hp_max = t->hp_max;
    } else {
        hud->prev_target_hp = hud->prev_target_hp_max = 0;
    }
    // The numbers above are stored first because the rebuild writes them into the new labels. The
    // new target id must be set before the rebuild as well, since _build_target reads it.
    if (target_eid != hud->prev_target_eid) {
        hud->prev_target_eid = target_eid;
        _rebuild_frames(hud);
        return;
    }
    _write_player_labels(hud);
    // Until a target frame has been built this id is still -1 and there is no label to write.
    if (hud->lbl_target_hp >= 0) _write_target_labels(hud);
}

void combat_hud_update_xp(CombatHUD *hud, int level, int xp, int xp_next) {
    if (!hud) return;
    // Unchanged values leave the label alone, so this can be called each frame at little cost.
    if (level == hud->prev_level && xp == hud->prev_xp && xp_next == hud->prev_xp_next) return;
    hud->prev_level = level, hud->prev_xp = xp, hud->prev_xp_next = xp_next;
    if (hud->gui) _write_level(hud);
}

void combat_hud_set_rebirth(CombatHUD *hud, int count) {
    if (!hud || count == hud->prev_rebirth_count) return;
    hud->prev_rebirth_count = count;
    // The count decides which level format is used, so the level row is written again even though
    // the xp is the same.
    if (hud->gui) _write_level(hud);
}

void combat_hud_set_target_party_member(CombatHUD *hud, int flag) {
    // The flag is not tied to a target id and no rebuild clears it, so the caller has to set it
    // again when the target changes.
    if (hud) hud->target_is_party_member = flag;
}

/* ---- the bars where a window covers them ---- */

namespace {

/* Room around the bars drawn again, and between them and what they keep
 * clear of in a title bar. */
constexpr float kBarsPad = 6.0f;

/* The share of the bars a window may cover and leave them read: a window
 * beside the frame that reaches a few pixels over its edge hides no
 * number and no level worth drawing the bars again for. */
constexpr float kBarsCoverShare = 0.25f;

/* The topmost window a player reads (open, not minimised, not a HUD strip)
 * lying on more than kBarsCoverShare of the bars r, or NULL. */
const N_GUI_WINDOW *window_over(N_GUI_CTX *gui, const ScreenRect &r) {
    const N_GUI_WINDOW *found = nullptr;
    if (!gui || !gui->windows) return nullptr;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *w = (const N_GUI_WINDOW *)node->ptr;
        // HUD strips are passed over, so the target frame or the player frame itself never counts
        // as covering the bars.
        if (!w || !(w->state & N_GUI_WIN_OPEN) || (w->state & N_GUI_WIN_MINIMISED) || screen_layout_is_hud(w))
            continue;
        // These are the overlap's width and height, and either is negative when the two lie apart.
        // Both must be positive, because two negative ones would multiply to a positive area.
        const float ow = std::min(r.x + r.w, w->x + w->w) - std::max(r.x, w->x);
        const float oh = std::min(r.y + r.h, w->y + w->h) - std::max(r.y, w->y);
        // A later match replaces an earlier one, so the last in the list wins. With bars of 212 x
        // 48 the limit is 2544 square pixels: 40 columns covered over the full height are 1920 and
        // don't count, 60 are 2880 and do.
        if (ow > 0 && oh > 0 && ow * oh > kBarsCoverShare * r.w * r.h) found = w;
    }
    return found;
}

/* The two texts the bars drawn again show. */
void bars_texts(const CombatHUD *hud, char *hp, char *mp, size_t size) {
    // The format keys are those of the player frame's labels, so both places read alike. The one
    // size stands for both buffers.
    std::snprintf(hp, size, game_window_fmt("ui.combat_hud.hp_label", "HP: %d/%d"), hud->prev_hp, hud->prev_hp_max);
    std::snprintf(mp, size, game_window_fmt("ui.combat_hud.mp_label", "MP: %d/%d"), hud->prev_mana,
                  hud->prev_mana_max);
}

/* In the title bar of w, between its title and its buttons, a strip of
 * width bw: 1 and its rectangle, 0 when the bar has no such room. */
int in_title_bar(N_GUI_CTX *gui, const N_GUI_WINDOW *w, float bw, ScreenRect *out) {
    // The strip is 4 pixels lower than the title bar, so a very thin bar has no use, and a
    // frameless window has none to offer.
    if ((w->flags & N_GUI_WIN_FRAMELESS) || w->titlebar_h < 8) return 0;
    ALLEGRO_FONT *tf = w->font ? w->font : gui->default_font;
    const char *title = w->caption[0] ? w->caption : w->title;
    const float left = w->x + gui->style.title_padding + (tf ? (float)al_get_text_width(tf, title) : 0) + kBarsPad;
    float right = w->x + w->w - kBarsPad;
    // Each button found pulls the right limit in, so the strip ends before the leftmost of them,
    // whatever order they stand in.
    for (int b = N_GUI_TB_MINIMIZE; b <= N_GUI_TB_CLOSE; b++) {
        float bx;
        if (n_gui_window_button_rect(gui, w->id, b, &bx, nullptr, nullptr, nullptr)) right = std::min(right, bx - kBarsPad);
    }
    // The strip sits against the right limit: between 120 and 380 a width of 200 starts at 180.
    // The rectangle is written only when it fits.
    if (right - left < bw) return 0;
    *out = ScreenRect{right - bw, w->y + 2, bw, w->titlebar_h - 4};
    return 1;
}

} // namespace

int combat_hud_bars_rect(const CombatHUD *hud, ScreenRect *out) {
    if (!hud || !hud->gui || !out || !hud->player_hud_visible || hud->prev_hp_max <= 0) return 0;
    const N_GUI_WINDOW *w = n_gui_get_window(hud->gui, hud->player_win_id);
    if (!w || !(w->state & N_GUI_WIN_OPEN)) return 0;
    // The rectangle holds just the health and mana rows: from the first row's top at 2 to the
    // second row's end at 2 * font size + 18, which makes 48 pixels at size 16.
    const float fs = (float)game_window_font_size();
    *out = ScreenRect{w->x + 4, w->y + 2, w->w - 8, 2 * fs + 16};
    return 1;
}

// Gives the place where health and mana can be read now: the frame itself while nothing much
// covers it, else the spot where the bars are drawn again.
int combat_hud_bars_seen(CombatHUD *hud, ScreenRect *out) {
    ScreenRect bars;
    if (!out || !combat_hud_bars_rect(hud, &bars)) return 0;
    const N_GUI_WINDOW *over = window_over(hud->gui, bars);
    if (!over) {
        *out = bars;
        return 1;
    }
    ALLEGRO_FONT *f = hud->gui->default_font ? hud->gui->default_font : hud->font;
    char hp[64], mp[64];
    bars_texts(hud, hp, mp, sizeof hp);
    // Both halves take the width of the longer text, so the bars stay equally long. Texts of 60
    // and 50 pixels give halves of 72 and a strip of 2 * 72 + 6 = 150.
    const float each = (f ? (float)std::max(al_get_text_width(f, hp), al_get_text_width(f, mp)) : 80.0f) + 2 * kBarsPad;
    const float bw = 2 * each + kBarsPad;
    /* in the title bar of the window over them, where nothing is read;
     * else beside the windows; else over the window at their own place
     * (drawn after every window, they are on top wherever they go) */
    if (in_title_bar(hud->gui, over, bw, out)) return 1;
    float x = bars.x, y = bars.y;
    const float h = (f ? (float)al_get_font_line_height(f) : 16.0f) + 4;
    // When no free place is found, the strip goes back to the frame's top row, with its right end
    // where the bars end.
    if (!client_gui_place_clear_of_windows(hud->gui, &x, &y, bw, h)) x = bars.x + bars.w - bw, y = bars.y;
    *out = ScreenRect{x, y, bw, h};
    return 1;
}

void combat_hud_draw_bars_over_windows(CombatHUD *hud) {
    ScreenRect bars, r;
    // combat_hud_bars_seen also returns 1 for bars that nothing covers, so the cover is tested
    // here first; otherwise they would be drawn twice.
    if (!combat_hud_bars_rect(hud, &bars) || !window_over(hud->gui, bars)) return;
    if (!combat_hud_bars_seen(hud, &r)) return;
    ALLEGRO_FONT *f = hud->gui->default_font ? hud->gui->default_font : hud->font;
    char hp[64], mp[64];
    bars_texts(hud, hp, mp, sizeof hp);
    // Undoes the width sum of combat_hud_bars_seen: a strip of 150 gives back halves of 72. The
    // two must change together.
    const float each = (r.w - kBarsPad) / 2;
    al_draw_filled_rounded_rectangle(r.x - 2, r.y - 1, r.x + r.w + 2, r.y + r.h + 1, 3, 3, _rgba(20, 20, 20, 220));
    const float hr = combat_hud_ratio(hud->prev_hp, hud->prev_hp_max);
    _bar(r.x, r.y, each, r.h, hr, _tier_colour(hr, 200));
    _bar(r.x + each + kBarsPad, r.y, each, r.h, combat_hud_ratio(hud->prev_mana, hud->prev_mana_max),
         _rgba(50, 100, 220, 200));
    _bar_text(f, hp, r.x + each / 2, r.y, r.h);
    _bar_text(f, mp, r.x + each + kBarsPad + each / 2, r.y, r.h);
}

void combat_hud_draw_panels(CombatHUD *hud) {
    if (!hud || !hud->gui) return;
    N_GUI_WINDOW *w = n_gui_get_window(hud->gui, hud->player_win_id);
    // Sizes are set again on each call, so a new font size reaches the window's height without a
    // rebuild.
    if (w) w->w = 220, w->h = _player_h();
    w = n_gui_get_window(hud->gui, hud->target_win_id);
    // The height follows the entity as it is now: a target whose maximum mana arrives after the
    // build grows from 40 to 58. With no entity it is 40.
    if (w) w->w = 180, w->h = (float)combat_hud_target_height(entity_manager_get(hud->prev_target_eid));
}

void combat_hud_draw_status_strip(CombatHUD *hud, int eid, int mouse_x, int mouse_y) {
    if (!hud) return;
    hud->strip_eid = eid;
    hud->strip_mouse_x = mouse_x;
    hud->strip_mouse_y = mouse_y;
    // The hovered effect is forgotten on each call and _column has to find it again, so the
    // tooltip goes as soon as the mouse leaves. Hence the order: this call, then the GUI's
    // drawing, then the tooltip.
    hud->status_tip_effect = -1;
    if (hud->gui) _show_column(hud);
}

/* Localised name and description of the effects the game ships. */
static void _effect_texts(const char *key, const char **name, const char **desc) {
    // A key not in this table keeps its raw text as the name and gets no description, so its
    // tooltip has a single line.
    static const struct {
        const char *key, *name, *desc;
    } known[] = {
        {"poison_basic", "Poison", "Deals damage every second for 6 seconds. Stacks up to 3x."},
        {"stun_basic", "Stun", "Target cannot move or act for 2.5 seconds."},
        {"haste_basic", "Haste", "Movement speed increased by 50% for 8 seconds."},
        {"slow_basic", "Slow", "Movement speed reduced by 40% for 5 seconds."},
        {"regen_basic", "Regen", "Restores 4 HP per second for 6 seconds."},
    };
    *name = key;
    *desc = nullptr;
    for (const auto &k : known) {
        if (std::strcmp(k.key, key) != 0) continue;
        char nk[96], dk[96];
        // The effect's key is part of the translation key: stun_basic looks up
        // ui.combat_hud.fx_stun_basic_name, with the table's English text as the fallback.
        std::snprintf(nk, sizeof(nk), "ui.combat_hud.fx_%s_name", k.key);
        std::snprintf(dk, sizeof(dk), "ui.combat_hud.fx_%s_desc", k.key);
        *name = loc_str(nk, k.name);
        *desc = loc_str(dk, k.desc);
    }
}

void combat_hud_draw_status_tooltip(CombatHUD *hud) {
    if (!hud || !hud->font || hud->status_tip_effect < 0) return;
    const RemoteEntity *e = entity_manager_get(hud->strip_eid);
    // The index is checked against the entity once more, since it was stored while the column was
    // drawn and the effect list may have become shorter.
    if (!e || hud->status_tip_effect >= e->status_effect_count) return;
    const RemoteStatusEffect *fx = &e->status_effects[hud->status_tip_effect];
    const char *name, *desc;
    _effect_texts(fx->effect_key, &name, &desc);
    char title[160];
    if (fx->stack_count > 1)
        std::snprintf(title, sizeof(title), game_window_fmt("ui.combat_hud.fx_tooltip_stacked", "%s (x%d)"), name,
                      fx->stack_count);
    else
        game_window_copy(title, sizeof(title), name);
    const float lh = (float)al_get_font_line_height(hud->font);
    float tw = (float)al_get_text_width(hud->font, title);
    // The box is as wide as the longer of title and description; neither is wrapped.
    if (desc) {
        float dw = (float)al_get_text_width(hud->font, desc);
        if (dw > tw) tw = dw;
    }
    // The 12 is 6 pixels of margin on each side: lines of 20 pixels give th 40 and bh 52.
    // combat_hud_tooltip_pos has the same 12 inside its 26, so a new margin has to be carried over
    // there.
    const float th = desc ? 2 * lh : lh, bw = tw + 12, bh = th + 12;
    float x, y;
    combat_hud_tooltip_pos(hud->strip_mouse_x, hud->strip_mouse_y, bw, bh, th, hud->screen_w, hud->screen_h, &x, &y);
    al_draw_filled_rectangle(x, y, x + bw, y + bh, _rgba(20, 20, 25, 230));
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + bw - 0.5f, y + bh - 0.5f, _rgba(160, 160, 180, 220), 1);
    n_gui_draw_text(hud->font, _rgba(255, 255, 220, 255), x + 6, y + 6, 0, title);
    if (desc) n_gui_draw_text(hud->font, _rgba(200, 200, 210, 220), x + 6, y + 6 + lh, 0, desc);
}

static void _toggle(CombatHUD *hud, int *flag, int win_id) {
    *flag = !*flag;
    // The flag is flipped before the window is looked up, so the choice holds even without one,
    // and _build_player follows it later.
    N_GUI_WINDOW *w = n_gui_get_window(hud->gui, win_id);
    if (!w) return;
    if (*flag)
        w->state |= N_GUI_WIN_OPEN;
    else
        w->state &= ~N_GUI_WIN_OPEN;
}

void combat_hud_toggle_player(CombatHUD *hud) {
    if (hud) _toggle(hud, &hud->player_hud_visible, hud->player_win_id);
}
void combat_hud_toggle_day_night(CombatHUD *hud) {
    if (hud) _toggle(hud, &hud->day_night_visible, hud->day_night_win_id);
}
void combat_hud_toggle_status_strip(CombatHUD *hud) {
    if (!hud) return;
    // The column does not use _toggle, because its window also depends on there being an effect:
    // switched on with none, it stays closed.
    hud->status_strip_visible = !hud->status_strip_visible;
    if (hud->gui) _show_column(hud);
}

void combat_hud_resize(CombatHUD *hud, int w, int h) {
    if (!hud || !hud->gui) return;
    const int ow = hud->screen_w, oh = hud->screen_h;
    void (*defaults[])(N_GUI_CTX *, int, int, float *, float *) = {_player_default, _target_default, _wheel_default,
                                                                  _column_default};
    // The order must match the table of default functions above, since one index picks from both.
    // The ids are read before the rebuild, which replaces the first two.
    const int wins[] = {hud->player_win_id, hud->target_win_id, hud->day_night_win_id, hud->status_strip_win_id};
    for (int i = 0; i < 4; i++) {
        float ox, oy, nx, ny;
        // The default spot is worked out for the old and the new display, so
        // client_gui_resize_window has both to set against the window's present place.
        defaults[i](hud->gui, ow, oh, &ox, &oy);
        defaults[i](hud->gui, w, h, &nx, &ny);
        client_gui_resize_window(hud->gui, wins[i], ox, oy, nx, ny, ow, oh, w, h);
    }
    // The new size is stored before the rebuild because the builders take their default spots from
    // these fields. The wheel and the column are only moved and keep their windows.
    hud->screen_w = w;
    hud->screen_h = h;
    _rebuild_frames(hud);
}

void combat_hud_destroy(CombatHUD *hud) {
    if (!hud) return;
    if (hud->gui) {
        const int wins[] = {hud->player_win_id, hud->target_win_id, hud->day_night_win_id, hud->status_strip_win_id};
        for (int id : wins)
            if (id >= 0) n_gui_close_window(hud->gui, id);
    }
    // This leaves gui null, and combat_hud_update, combat_hud_resize and combat_hud_draw_panels
    // then return at once until the next init.
    std::memset(hud, 0, sizeof(*hud));
}

void combat_hud_draw_overhead(float sx, float sy, int hp, int hp_max, int is_dead) {
    if (is_dead) return;
    // Negative health is raised to 0 first, so with a maximum of 0 the next test also holds and
    // nothing is drawn. Full health shows no bar either.
    if (hp < 0) hp = 0;
    if (hp >= hp_max) return;
    al_draw_filled_rectangle(sx - 20, sy - 12, sx + 20, sy - 8, _rgba(40, 40, 40, 180));
    float r = combat_hud_ratio(hp, hp_max);
    // The bar is 40 pixels wide and centred on sx: 10 of 40 health gives a ratio of 0.25, so 10
    // pixels are filled, in red.
    if (r > 0) al_draw_filled_rectangle(sx - 20, sy - 12, sx - 20 + 40 * r, sy - 8, _tier_colour(r, 255));
}
