/* The hotbar's window: nine slots of number, icon and short name over one
 * custom widget that paints each slot's fill (by what it holds and whether
 * the player can afford it), its outline (selection, running auto-attack)
 * and its cooldown. A HUD window: fixed band, no title bar, see-through,
 * titled "Hotbar" untranslated. */
#include <allegro5/allegro_primitives.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "arrow_def.h"
#include "client_gui_layout.h"
#include "game_window.h"
#include "ui/hotbar_ui.h"
#include "ui/screen_layout.h"
#include "icon_cache.h"
#include "loc.h"
#include "potion_def.h"
#include "render/world_buffer.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "weapon_def.h"

namespace {

// Turns the hotbar record into a GUI window and keeps the two in step. build creates the widgets
// for the form the screen layout chose, refresh_slot fills in one slot's name, icon and tooltips,
// and paint is the callback that draws fills, outlines and cooldowns straight from the record. The
// public calls change the record first and then touch the window if there is one, so a record
// without a window still holds its slots. A rebuild leaves the names and icons blank, which is why
// each build here is followed by refresh.
constexpr const char *kTitle = "Hotbar";
constexpr const char *kAutoAttack = "auto_attack";
constexpr float kIconX = 16, kIconY = 14, kIconSize = 48, kNameY = 64, kCorner = 4;
// The x offsets centre the 48 px icon in its slot: 16 + 48 + 16 = 80 in the full form, 12 + 48 +
// 12 = 72 in the compact one and 4 + 48 + 4 = 56 in the narrow one.
constexpr float kCompactIconX = 12, kNarrowIconX = 4, kCompactIconY = 2;

struct Rgba {
    unsigned char r, g, b, a;
};
/* Slot fills by what the slot holds. */
constexpr Rgba kFillEmpty = {30, 30, 30, 150}, kFillAutoOn = {20, 80, 30, 220}, kFillSpell = {40, 40, 60, 200},
               kFillPoor = {60, 20, 20, 200}, kFillArrow = {60, 45, 20, 200}, kFillWeapon = {50, 50, 55, 200},
               kFillPotion = {30, 55, 35, 200}, kFillScroll = {50, 30, 55, 200}, kFillSkill = {60, 45, 30, 200};
constexpr Rgba kEdgeAuto = {80, 255, 80, 240}, kEdgeSelected = {255, 220, 50, 255}, kEdge = {120, 120, 140, 200};
constexpr Rgba kCoolFill = {20, 30, 80, 170}, kCoolLine = {100, 140, 255, 220};

bool valid(int slot) { return slot >= 0 && slot < HOTBAR_SLOTS; }
ALLEGRO_COLOR colour(Rgba c) { return al_map_rgba(c.r, c.g, c.b, c.a); }

/* The bar's place and form for the record's screen: the screen layout's. */
void default_pos(const HotbarUI *hb, int screen_w, int screen_h, float *x, float *y) {
    HudLayout l;
    screen_layout_hud_of(hb->gui, screen_w, screen_h, &l);
    *x = l.hotbar.x;
    *y = l.hotbar.y;
}

// The result is stored in hb->compact by build; the size helpers below read that field, not the
// layout, so they describe the window as it was last built.
int form_for(const HotbarUI *hb, int screen_w, int screen_h) {
    HudLayout l;
    screen_layout_hud_of(hb->gui, screen_w, screen_h, &l);
    return l.compact_hotbar;
}

float pitch(const HotbarUI *hb) {
    // Form 2 is tested first, because the plain non-zero test after it would take it for the
    // compact form.
    return (float)(hb->compact == 2 ? HOTBAR_NARROW_PITCH : hb->compact ? HOTBAR_COMPACT_PITCH : HOTBAR_SLOT_PITCH);
}
float slot_w(const HotbarUI *hb) {
    return (float)(hb->compact == 2 ? HOTBAR_NARROW_SLOT_W : hb->compact ? HOTBAR_COMPACT_SLOT_W : HOTBAR_SLOT_W);
}
float bar_w(const HotbarUI *hb) { return (float)hotbar_ui_form_width(hb->compact); }
float bar_h(const HotbarUI *hb) {
    // Only the small forms grow with the font: size 16 gives 50 + 16 + 2 = 68, while the full bar
    // stays at 124.
    return (float)(hb->compact ? hotbar_ui_compact_height(game_window_font_size()) : HOTBAR_WIN_H);
}

/* The icon directory of a slot type; NULL for none. */
const char *icon_dir(int type) {
    switch (type) {
    case HOTBAR_SPELL: return "spells";
    case HOTBAR_ARROW: return "ammo/arrows";
    case HOTBAR_WEAPON: return "weapons";
    case HOTBAR_POTION: return "potions";
    case HOTBAR_SCROLL: return "scrolls";
    case HOTBAR_SKILL: return "skills";
    default: return nullptr;
    }
}

/* The slot's icon path, "" when it has none. */
void icon_path(const HotbarSlot &s, char *buf, int size) {
    buf[0] = '\0';
    const char *dir = icon_dir(s.type);
    // Auto-attack is stored as a spell but gets no icon path; the empty path makes show_icon clear
    // the image.
    if (!dir || !s.id[0] || std::strcmp(s.id, kAutoAttack) == 0) return;
    icon_cache_build_path(buf, size, dir, "", s.id);
}

/* Copies at most `chars` UTF-8 characters of src, cut to size bytes on a
 * whole character. */
void copy_chars(char *dst, int size, const char *src, int chars) {
    char tmp[256];
    int n = 0, count = 0;
    for (const unsigned char *p = (const unsigned char *)src; *p && n < (int)sizeof(tmp) - 1; p++) {
        // A byte of the form 10xxxxxx continues a character, so only lead bytes are counted. With
        // chars at 20 the loop stops on the 21st lead byte, after the whole 20th character has
        // been copied.
        if ((*p & 0xC0) != 0x80 && count++ == chars) break;
        tmp[n++] = (char)*p;
    }
    tmp[n] = '\0';
    game_window_copy(dst, (size_t)size, tmp);
}

void tooltip_for(int n, const char *name, char *buf, size_t size) {
    // Slots are counted from 0 in the record and from 1 for the player, so index 0 reads "Slot 1".
    // A replacement format must take the same arguments in the same order: number, name, number
    // here, and the number alone for an empty slot.
    if (name[0])
        std::snprintf(buf, size, game_window_fmt("ui.hotbar_ui.tip_slot_fmt", "Slot %d — %s. Press %d to use it."),
                      n + 1, name, n + 1);
    else
        std::snprintf(buf, size,
                      game_window_fmt("ui.hotbar_ui.tip_slot_empty",
                                      "Slot %d — empty. Fill it from spells (K), skills (L) or bag (I)."),
                      n + 1);
}

/* Asks the icon cache for the slot's icon and hands it to the image: the
 * cache may have dropped an earlier bitmap, so the pointer is never kept. */
void show_icon(HotbarUI *hb, int n) {
    if (hb->img_icon[n] < 0) return;
    // An empty path gives a null bitmap, which takes away the icon of a slot that has been
    // emptied.
    ALLEGRO_BITMAP *bmp = hb->icon_path[n][0] ? icon_cache_get(hb->icon_path[n]) : nullptr;
    n_gui_image_set_bitmap(hb->gui, hb->img_icon[n], bmp);
}

/* Rewrites one slot's name, icon and tooltips without rebuilding. The
 * compact bar's one line under a slot holds about eight letters: a longer
 * name is said shorter (hotbar_ui_fit_name) rather than cut to "Power ...";
 * the tooltip keeps it whole. */
void refresh_slot(HotbarUI *hb, int n) {
    char name[96], shown[96], tip[256];
    hotbar_ui_short_name(&hb->slots[n], name, sizeof(name));
    // The name is measured with the toolkit's default font when there is one, and with the
    // record's own font otherwise.
    const ALLEGRO_FONT *font = hb->gui && hb->gui->default_font ? hb->gui->default_font : hb->font;
    // The label loses its padding on both sides: with a padding of 4, a compact slot of 72 leaves
    // 64 px for the text.
    const float room = slot_w(hb) - 2 * (hb->gui ? hb->gui->style.label_padding : 0);
    if (hb->compact) hotbar_ui_fit_name(font, name, room, shown, sizeof(shown));
    else std::snprintf(shown, sizeof(shown), "%s", name);
    n_gui_label_set_text(hb->gui, hb->lbl_name[n], shown);
    tooltip_for(n, name, tip, sizeof(tip));
    // The same tip goes on number, icon and name, so it does not matter which of them the pointer
    // rests on.
    const int ids[] = {hb->lbl_num[n], hb->img_icon[n], hb->lbl_name[n]};
    for (int id : ids)
        if (id >= 0) n_gui_set_widget_tooltip(hb->gui, id, tip);
    // The path is kept in the record so that hotbar_ui_draw can ask for the icon again each frame
    // without working it out anew.
    icon_path(hb->slots[n], hb->icon_path[n], sizeof(hb->icon_path[n]));
    show_icon(hb, n);
}

void refresh(HotbarUI *hb) {
    if (hb->win_id < 0) return;
    for (int n = 0; n < HOTBAR_SLOTS; n++) refresh_slot(hb, n);
}

void paint(N_GUI_WIDGET *wd, float x, float y, ALLEGRO_FONT *font, void *ud) {
    (void)wd;
    (void)font;
    // The user data is the record that build handed over, so the record must stay at the same
    // address for as long as its window exists.
    const HotbarUI *hb = static_cast<const HotbarUI *>(ud);
    for (int n = 0; n < HOTBAR_SLOTS; n++) {
        // The shape is inset by 1 px on each side: slot 1 of the full bar, spanning 90 to 170, is
        // painted from 91 to 169.
        const float x0 = x + pitch(hb) * (float)n + 1, y0 = y + 1;
        const float x1 = x0 + slot_w(hb) - 2, y1 = y + bar_h(hb) - 1;
        unsigned char f[4];
        hotbar_ui_slot_fill(hb, n, hb->draw_mana, f);
        al_draw_filled_rounded_rectangle(x0, y0, x1, y1, kCorner, kCorner, al_map_rgba(f[0], f[1], f[2], f[3]));
        const HotbarSlot &s = hb->slots[n];
        const bool auto_on = hb->auto_attack_active && s.type == HOTBAR_SPELL && std::strcmp(s.id, kAutoAttack) == 0;
        // A running auto-attack wins over the selection, so its slot keeps the green edge even
        // while it is the selected one.
        if (auto_on) al_draw_rounded_rectangle(x0, y0, x1, y1, kCorner, kCorner, colour(kEdgeAuto), 2);
        else if (hb->selected_slot == n) al_draw_rounded_rectangle(x0, y0, x1, y1, kCorner, kCorner, colour(kEdgeSelected), 2);
        else al_draw_rounded_rectangle(x0, y0, x1, y1, kCorner, kCorner, colour(kEdge), 1);
        // One fill and exactly one of the three outlines were drawn.
        g_frame_draw_calls += 2;
        const float frac = hotbar_ui_cooldown_fraction(hb, n);
        if (frac > 0) {
            // The overlay hangs from the top and its lower edge rises as the time runs out. In the
            // full bar, painted from 1 to 123, a fraction of 0.5 puts the edge at 62.
            const float edge = y0 + frac * (y1 - y0);
            al_draw_filled_rectangle(x0, y0, x1, edge, colour(kCoolFill));
            al_draw_line(x0, edge, x1, edge, colour(kCoolLine), 1.5f);
            g_frame_draw_calls += 2;
        }
    }
}

void build(HotbarUI *hb) {
    float x, y;
    default_pos(hb, hb->screen_w, hb->screen_h, &x, &y);
    // This needs the old window's id, so it has to come before game_window_clear, which is given
    // that id to clear.
    client_gui_keep_pos(hb->gui, hb->win_id, &x, &y);
    // The form must be set before bar_w, bar_h, pitch and slot_w are used below, since all four
    // read it.
    hb->compact = form_for(hb, hb->screen_w, hb->screen_h);
    game_window_clear(hb->gui, &hb->win_id, hb->lbl_num, HOTBAR_SLOTS);
    // game_window_clear is given only the number labels, so the other ids are reset here; a stale
    // one would point refresh_slot at a widget of the old window.
    for (int n = 0; n < HOTBAR_SLOTS; n++) hb->img_icon[n] = hb->lbl_name[n] = -1;
    hb->paint_id = -1;
    hb->needs_rebuild = 0;
    hb->win_id = n_gui_add_window(hb->gui, kTitle, x, y, bar_w(hb), bar_h(hb));
    // The ids are all -1 at this point and refresh does nothing without a window; hotbar_ui_draw
    // tries the build again on its next call.
    if (hb->win_id < 0) return;
    game_window_make_hud(hb->gui, hb->win_id, 0);
    // One widget spans the whole bar and paints all nine slots, with the record as its user data.
    hb->paint_id = n_gui_add_custom(hb->gui, hb->win_id, 0, 0, bar_w(hb), bar_h(hb), paint, hb);
    const float fs = (float)game_window_font_size();
    /* the small form: the icon higher, the name on one line under it */
    const float icon_x = hb->compact == 2 ? kNarrowIconX : hb->compact ? kCompactIconX : kIconX;
    const float icon_y = hb->compact ? kCompactIconY : kIconY;
    const float name_y = hb->compact ? (float)HOTBAR_COMPACT_NAME_Y : kNameY;
    // The full form leaves room for two lines of name. In the small forms a font of 16 gives 18,
    // and 50 + 18 = 68 is just the height of the bar.
    const float name_h = hb->compact ? fs + 2 : 2 * fs + 16;
    for (int n = 0; n < HOTBAR_SLOTS; n++) {
        const float sx = pitch(hb) * (float)n;
        char num[16];
        std::snprintf(num, sizeof(num), "%d", n + 1);
        hb->lbl_num[n] = n_gui_add_label(hb->gui, hb->win_id, num, sx + 2, 2, fs + 4, fs + 4, N_GUI_ALIGN_LEFT);
        hb->img_icon[n] = n_gui_add_image(hb->gui, hb->win_id, sx + icon_x, icon_y, kIconSize, kIconSize, nullptr, 0);
        /* the painted slot is the frame: the icon sits on it bare */
        if (N_GUI_WIDGET *img = n_gui_get_widget(hb->gui, hb->img_icon[n])) {
            img->theme.bg_normal = img->theme.bg_hover = img->theme.bg_active = al_map_rgba(0, 0, 0, 0);
            img->theme.border_normal = al_map_rgba(0, 0, 0, 0);
        }
        hb->lbl_name[n] = n_gui_add_label(hb->gui, hb->win_id, "", sx, name_y, slot_w(hb), name_h,
                                          hb->compact ? N_GUI_ALIGN_CENTER : N_GUI_ALIGN_JUSTIFIED);
    }
    // A hidden bar is built all the same and then closed, so hotbar_ui_toggle can open it by its
    // id.
    if (!hb->visible) n_gui_close_window(hb->gui, hb->win_id);
}

/* word into out whole when it fits room; else (the narrow bar's slot) as
 * many of its first letters as fit with a full stop ("Fireb."), marked as
 * cut short rather than with an ellipsis the label would add. */
void cut_word(const ALLEGRO_FONT *font, const char *word, float room, char *out, int size) {
    std::string w = word;
    if (al_get_text_width(font, w.c_str()) > room)
        while (!w.empty()) {
            // Drops one whole character per turn: the step back passes the continuation bytes, so
            // a two-byte letter goes as a unit.
            size_t cut = w.size() - 1;
            while (cut > 0 && ((unsigned char)w[cut] & 0xC0) == 0x80) cut--;
            w.resize(cut);
            // The full stop is measured along with the letters. If not even one letter fits beside
            // it, the word runs empty and out becomes "".
            if (al_get_text_width(font, (w + ".").c_str()) <= room) {
                w += ".";
                break;
            }
        }
    std::snprintf(out, (size_t)size, "%s", w.c_str());
}

} // namespace

void hotbar_ui_fit_name(const ALLEGRO_FONT *font, const char *name, float room, char *out, int size) {
    if (!out || size < 1) return;
    // The whole name is written first, so the early return leaves it in place when it fits or when
    // there is no font to measure with.
    std::snprintf(out, (size_t)size, "%s", name ? name : "");
    if (!font || !name || al_get_text_width(font, out) <= room) return;
    const char *last = std::strrchr(name, ' ');
    // With no space, or with nothing after the last one, there is no last word to keep, so the
    // name is cut as a single word.
    if (!last || !last[1]) {
        cut_word(font, name, room, out, size);
        return;
    }
    /* "Power Strike" -> "P. Strike": the first letters of the leading words */
    std::string initials;
    // A word starts at the beginning or after a space, and the walk stops at the last space:
    // "Greater Fire Bolt" gives "G. F. " and then "G. F. Bolt".
    for (const char *w = name; w < last; w++)
        if (*w != ' ' && (w == name || w[-1] == ' ')) initials += std::string(1, *w) + ". ";
    const std::string short_name = initials + (last + 1);
    if (al_get_text_width(font, short_name.c_str()) <= room) {
        std::snprintf(out, (size_t)size, "%s", short_name.c_str());
        return;
    }
    /* the word that says what it is ("Arrow", "Potion") */
    cut_word(font, last + 1, room, out, size);
}

void hotbar_ui_short_name(const HotbarSlot *slot, char *buf, int size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    // Also turns away a type outside the table and a slot with a type but no id, leaving the name
    // empty.
    if (!slot || slot->type <= HOTBAR_EMPTY || slot->type >= HOTBAR_TYPE_COUNT || !slot->id[0]) return;
    if (std::strcmp(slot->id, kAutoAttack) == 0) {
        copy_chars(buf, size, loc_str("ui.hotbar_ui.auto_attack_abbrev", "AUTO"), HOTBAR_SHORT_NAME_MAX);
        return;
    }
    const char *name = nullptr;
    switch (slot->type) {
    case HOTBAR_SPELL:
        if (const SpellDef *d = spell_def_get(slot->id)) name = d->display_name;
        break;
    case HOTBAR_ARROW:
        if (const ArrowDef *d = arrow_def_get(slot->id)) name = d->display_name;
        break;
    case HOTBAR_WEAPON:
        if (const WeaponDef *d = weapon_def_get(slot->id)) name = d->display_name;
        break;
    case HOTBAR_POTION:
        if (const PotionDef *d = potion_def_get(slot->id)) name = d->display_name;
        break;
    case HOTBAR_SCROLL:
        if (const ScrollDef *d = scroll_def_get(slot->id)) name = d->display_name;
        break;
    case HOTBAR_SKILL:
        if (const SkillDef *d = skill_def_get(slot->id)) name = d->name;
        break;
    default: break;
    }
    // An id without a definition, or one whose name is empty, is shown as the id itself.
    copy_chars(buf, size, name && name[0] ? name : slot->id, HOTBAR_SHORT_NAME_MAX);
}

void hotbar_ui_slot_fill(const HotbarUI *hb, int n, int mana, unsigned char rgba[4]) {
    Rgba c = kFillEmpty;
    if (hb && valid(n)) {
        const HotbarSlot &s = hb->slots[n];
        // A slot without an id is painted as empty whatever its type says.
        if (!s.id[0]) c = kFillEmpty;
        else switch (s.type) {
        case HOTBAR_SPELL:
            if (std::strcmp(s.id, kAutoAttack) == 0) {
                c = hb->auto_attack_active ? kFillAutoOn : kFillSpell;
            } else {
                const SpellDef *d = spell_def_get(s.id);
                // A cost equal to the mana still counts as affordable: at cost 20 the slot turns
                // to the poor fill at 19 mana, not at 20. A spell without a definition gets the
                // plain spell fill.
                c = d && d->mana_cost > mana ? kFillPoor : kFillSpell;
            }
            break;
        case HOTBAR_ARROW: c = kFillArrow; break;
        case HOTBAR_WEAPON: c = kFillWeapon; break;
        case HOTBAR_POTION: c = kFillPotion; break;
        case HOTBAR_SCROLL: c = kFillScroll; break;
        case HOTBAR_SKILL: c = kFillSkill; break;
        default: c = kFillEmpty; break;
        }
    }
    rgba[0] = c.r, rgba[1] = c.g, rgba[2] = c.b, rgba[3] = c.a;
}

float hotbar_ui_cooldown_fraction(const HotbarUI *hb, int n) {
    if (!hb || !valid(n) || !(hb->cooldowns[n] > 0)) return 0.0f;
    float frac = hb->cooldowns[n];
    if (hb->slots[n].type == HOTBAR_SPELL) {
        const SpellDef *d = spell_def_get(hb->slots[n].id);
        // A spell is measured against its own full cooldown: 3 seconds left of 12 give 0.25.
        if (d && d->cooldown > 0) frac = hb->cooldowns[n] / d->cooldown;
    }
    // Where no full length is known, the seconds themselves serve as the fraction: 5 seconds cover
    // the whole slot, and the overlay shrinks only during the last second.
    return frac > 1.0f ? 1.0f : frac;
}

void hotbar_ui_init(HotbarUI *hb, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    if (!hb) return;
    // This forgets the window id, so a record that already has a window must go through
    // hotbar_ui_destroy first.
    std::memset(hb, 0, sizeof(*hb));
    hb->gui = gui;
    hb->font = font;
    hb->screen_w = screen_w;
    hb->screen_h = screen_h;
    // After zeroing, 0 would mean the first slot is selected, so "none" has to be set explicitly.
    hb->selected_slot = -1;
    hb->visible = 1;
    hb->win_id = hb->paint_id = -1;
    for (int n = 0; n < HOTBAR_SLOTS; n++) hb->lbl_num[n] = hb->img_icon[n] = hb->lbl_name[n] = -1;
    if (!gui) return;
    build(hb);
    refresh(hb);
}

void hotbar_ui_set_slot(HotbarUI *hb, int slot, int type, const char *id) {
    if (!hb || !valid(slot)) return;
    HotbarSlot &s = hb->slots[slot];
    // Type and id are emptied together, so an unknown type leaves no id behind.
    if (type < HOTBAR_EMPTY || type >= HOTBAR_TYPE_COUNT) type = HOTBAR_EMPTY, id = "";
    s.type = type;
    game_window_copy(s.id, sizeof(s.id), id ? id : "");
    hb->dirty_slot = slot;
    // The mark is set even when the slot is given what it already held.
    hb->dirty = 1;
    if (hb->win_id < 0 || !hb->gui) return;
    /* the whole name at once: the next refresh may be far off (it waits for
     * the mana to change), and a cut name would stand until then */
    refresh_slot(hb, slot);
}

int hotbar_ui_hit_slot(const HotbarUI *hb, float px, float py) {
    if (!hb || !hb->gui || hb->win_id < 0) return -1;
    const N_GUI_WINDOW *w = n_gui_get_window(hb->gui, hb->win_id);
    if (!w || py < w->y || py > w->y + bar_h(hb) || px < w->x) return -1;
    const float dx = px - w->x;
    // With the full form's pitch of 90, dx 95 falls in slot 1, while dx 85 gives slot 0 and is
    // turned away below because it lies past that slot's 80 px.
    const int slot = (int)(dx / pitch(hb));
    if (!valid(slot) || dx > pitch(hb) * (float)slot + slot_w(hb)) return -1;
    return slot;
}

void hotbar_ui_draw(HotbarUI *hb, int mana, float dt) {
    if (!hb || !hb->font || !hb->gui || !hb->visible) return;
    if (hb->win_id < 0 || hb->needs_rebuild) {
        build(hb);
        refresh(hb);
        // Remembering the mana here saves a second refresh on the next frame.
        hb->prev_mana = mana;
    } else if (mana != hb->prev_mana) {
        hb->prev_mana = mana;
        refresh(hb);
    } else {
        // Nothing changed, yet the icons are still asked for again, because a bitmap handed over
        // earlier may have left the cache.
        for (int n = 0; n < HOTBAR_SLOTS; n++) show_icon(hb, n);
    }
    // paint receives only the record, so the mana has to reach it through this field.
    hb->draw_mana = mana;
    for (float &cd : hb->cooldowns) {
        if (cd <= 0) continue;
        cd -= dt;
        // Stops at exactly 0, so a long frame leaves no negative time.
        if (cd < 0) cd = 0;
    }
}

void hotbar_ui_process_event(HotbarUI *hb) {
    if (!hb || !hb->gui || !hb->needs_rebuild) return;
    // build clears needs_rebuild, so one mark leads to one rebuild here.
    build(hb);
    refresh(hb);
}

void hotbar_ui_toggle(HotbarUI *hb) {
    if (!hb) return;
    // The flag changes even without a window; the next build reads it.
    hb->visible = !hb->visible;
    if (hb->win_id < 0 || !hb->gui) return;
    if (hb->visible) n_gui_open_window(hb->gui, hb->win_id);
    else n_gui_close_window(hb->gui, hb->win_id);
}

void hotbar_ui_resize(HotbarUI *hb, int w, int h) {
    if (!hb) return;
    float ox, oy, nx, ny;
    // Both default spots are worked out while the record still holds the old size, since the move
    // needs the old and new values together.
    default_pos(hb, hb->screen_w, hb->screen_h, &ox, &oy);
    default_pos(hb, w, h, &nx, &ny);
    // The window is moved before build runs, because build takes its position over from the
    // existing window.
    client_gui_resize_window(hb->gui, hb->win_id, ox, oy, nx, ny, hb->screen_w, hb->screen_h, w, h);
    hb->screen_w = w;
    hb->screen_h = h;
    if (!hb->gui) return;
    build(hb);
    refresh(hb);
}

void hotbar_ui_destroy(HotbarUI *hb) {
    if (!hb) return;
    if (hb->gui) game_window_clear(hb->gui, &hb->win_id, hb->lbl_num, HOTBAR_SLOTS);
    // The slots, cooldowns and context stay in the record, so a later hotbar_ui_draw on a visible
    // bar with a font would build the window again.
    hb->win_id = -1;
}
