/* The combat HUD's world texts: floating texts and labels kept in two
 * module tables and aged by the frame's dt; notices land here too. */
#include "combat/combat_hud.h"

#include <cstring>

#include "loc.h"
#include "state/entity_manager.h"
#include "vaskoro/n_gui.h"

typedef struct FloatText {
    int active;
    char text[64];
    float wx, wy, wz;
    float elapsed;
    unsigned char r, g, b;
    int player_hurt;
    int notice; /* a notice over the player (combat_hud_show_local_notice) */
} FloatText;

typedef struct EntityLabel {
    int active;
    int entity_id;
    char text[192];
    float wx, wy, wz;
    float duration, elapsed;
    unsigned char r, g, b;
} EntityLabel;

static FloatText _floats[COMBAT_HUD_MAX_FLOATS];
static EntityLabel _labels[COMBAT_HUD_MAX_LABELS];
void combat_hud_clear_texts(void) {
    std::memset(_floats, 0, sizeof(_floats));
    std::memset(_labels, 0, sizeof(_labels));
}

static FloatText *_add_float(float wx, float wy, float wz, const char *text, unsigned char r, unsigned char g,
                             unsigned char b, int player_hurt) {
    for (auto &f : _floats) {
        if (f.active) continue;
        std::memset(&f, 0, sizeof(f));
        f.active = 1;
        n_gui_utf8_copy(f.text, sizeof(f.text), text ? text : "");
        f.wx = wx;
        f.wy = wy;
        f.wz = wz;
        f.r = r;
        f.g = g;
        f.b = b;
        f.player_hurt = player_hurt;
        return &f;
    }
    return nullptr;
}

void combat_hud_add_float_text(float wx, float wy, float wz, const char *text, unsigned char r,
                               unsigned char g, unsigned char b) {
    _add_float(wx, wy, wz, text, r, g, b, 0);
}

void combat_hud_add_hurt_text(float wx, float wy, float wz, const char *text, unsigned char r, unsigned char g,
                              unsigned char b) {
    _add_float(wx, wy, wz, text, r, g, b, 1);
}

static CombatHudNoticeEcho _echo = nullptr;
static void *_echo_ud = nullptr;

void combat_hud_set_notice_echo(CombatHudNoticeEcho fn, void *ud) {
    _echo = fn;
    _echo_ud = fn ? ud : nullptr;
}

/* The same words said again while COMBAT_HUD_NOTICE_REPEATS copies still
 * rise (a click on a wall, press after press): the oldest copy goes, so
 * the new one rises from the figure and the words never stack into a
 * column that hides the world above the player. The texts after it move
 * up one place, keeping the table in the order the texts came (a later
 * text is drawn clear of the earlier ones). */
static void _retire_repeats(const char *shown) {
    char cut[sizeof(_floats[0].text)];
    n_gui_utf8_copy(cut, sizeof(cut), shown);
    int oldest = -1, copies = 0;
    for (int i = 0; i < COMBAT_HUD_MAX_FLOATS; i++) {
        const FloatText &f = _floats[i];
        if (!f.active || !f.notice || std::strcmp(f.text, cut) != 0) continue;
        copies++;
        if (oldest < 0 || f.elapsed > _floats[oldest].elapsed) oldest = i;
    }
    if (oldest < 0 || copies < COMBAT_HUD_NOTICE_REPEATS) return;
    std::memmove(&_floats[oldest], &_floats[oldest + 1], sizeof(FloatText) * (COMBAT_HUD_MAX_FLOATS - 1 - oldest));
    std::memset(&_floats[COMBAT_HUD_MAX_FLOATS - 1], 0, sizeof(FloatText));
}

/* The notice over the player and its echo; in_chat: the chat has the
 * words already. */
static void _show_local_notice(const char *text, int in_chat) {
    if (!text || !text[0]) return;
    /* loc returns the text itself when it is no key; it is copied, never
     * used as a format, so "100% %s" arrives as written. */
    const char *shown = loc(text);
    RemoteEntity *me = entity_manager_get(entity_manager_get_local_id());
    if (me) {
        _retire_repeats(shown);
        if (FloatText *f = _add_float(me->wx, me->wy, me->wz, shown, 255, 200, 80, 0)) f->notice = 1;
    }
    if (_echo) _echo(shown, in_chat, _echo_ud);
}

void combat_hud_show_local_notice(const char *text) { _show_local_notice(text, 0); }

void combat_hud_show_local_notice_told(const char *text) { _show_local_notice(text, 1); }

void combat_hud_echo_chat_line(const char *text) {
    if (text && text[0] && _echo) _echo(text, 1, _echo_ud);
}

static void _add_label(int eid, float wx, float wy, float wz, const char *text, float duration,
                       unsigned char r, unsigned char g, unsigned char b) {
    if (eid >= 0)
        for (auto &l : _labels)
            if (l.active && l.entity_id == eid) l.active = 0;
    for (auto &l : _labels) {
        if (l.active) continue;
        std::memset(&l, 0, sizeof(l));
        l.active = 1;
        l.entity_id = eid;
        n_gui_utf8_copy(l.text, sizeof(l.text), text ? text : "");
        l.wx = wx;
        l.wy = wy;
        l.wz = wz;
        l.duration = duration;
        l.r = r;
        l.g = g;
        l.b = b;
        return;
    }
}

void combat_hud_add_entity_label(int eid, const char *text, float duration, unsigned char r,
                                 unsigned char g, unsigned char b) {
    RemoteEntity *e = eid >= 0 ? entity_manager_get(eid) : nullptr;
    _add_label(eid, e ? e->wx : 0.0f, e ? e->wy : 0.0f, e ? e->wz : 0.0f, text, duration, r, g, b);
}

void combat_hud_add_world_label(float wx, float wy, float wz, const char *text, float duration,
                                unsigned char r, unsigned char g, unsigned char b) {
    _add_label(-1, wx, wy, wz, text, duration, r, g, b);
}

void combat_hud_age_texts(float dt) {
    for (auto &f : _floats) {
        if (!f.active) continue;
        f.elapsed += dt;
        if (f.elapsed >= COMBAT_HUD_FLOAT_LIFE) f.active = 0;
    }
    for (auto &l : _labels) {
        if (!l.active) continue;
        l.elapsed += dt;
        if (l.elapsed >= l.duration) {
            l.active = 0;
            continue;
        }
        RemoteEntity *e = l.entity_id >= 0 ? entity_manager_get(l.entity_id) : nullptr;
        if (e) {
            l.wx = e->wx;
            l.wy = e->wy;
            l.wz = e->wz;
        }
    }
}

CombatHudTextView combat_hud_float_view(int i) {
    CombatHudTextView v;
    std::memset(&v, 0, sizeof(v));
    v.entity_id = -1;
    if (i < 0 || i >= COMBAT_HUD_MAX_FLOATS || !_floats[i].active) return v;
    const FloatText &f = _floats[i];
    v.active = 1;
    std::memcpy(v.text, f.text, sizeof(f.text));
    v.wx = f.wx;
    v.wy = f.wy;
    v.wz = f.wz;
    v.rise = COMBAT_HUD_FLOAT_RISE * f.elapsed;
    float a = (1.0f - f.elapsed / COMBAT_HUD_FLOAT_LIFE) * 255.0f;
    v.alpha = a < 0 ? 0 : (int)a;
    v.box_alpha = v.alpha / 2;
    v.r = f.r;
    v.g = f.g;
    v.b = f.b;
    v.player_hurt = f.player_hurt;
    return v;
}

CombatHudTextView combat_hud_label_view(int i) {
    CombatHudTextView v;
    std::memset(&v, 0, sizeof(v));
    v.entity_id = -1;
    if (i < 0 || i >= COMBAT_HUD_MAX_LABELS || !_labels[i].active) return v;
    const EntityLabel &l = _labels[i];
    v.active = 1;
    std::memcpy(v.text, l.text, sizeof(l.text));
    v.wx = l.wx;
    v.wy = l.wy;
    v.wz = l.wz;
    v.entity_id = l.entity_id;
    float remaining = l.duration - l.elapsed;
    if (remaining < COMBAT_HUD_LABEL_FADE) {
        float a = remaining / COMBAT_HUD_LABEL_FADE * 255.0f;
        v.alpha = a < 0 ? 0 : (int)a;
        v.box_alpha = v.alpha * 3 / 4;
    } else {
        v.alpha = 255;
        v.box_alpha = 191;
    }
    v.r = l.r;
    v.g = l.g;
    v.b = l.b;
    return v;
}

namespace {
CombatHudProgress g_progress{};
} // namespace

void combat_hud_set_progress(int level, int xp, int xp_next, int rebirths) {
    g_progress.level = level;
    g_progress.xp = xp;
    g_progress.xp_next = xp_next;
    if (rebirths >= 0) g_progress.rebirths = rebirths;
}

CombatHudProgress combat_hud_progress(void) { return g_progress; }
