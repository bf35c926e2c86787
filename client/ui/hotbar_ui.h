/* The hotbar: the HUD strip of nine quick slots at the top centre, each
 * empty or holding a spell (or the "auto_attack" toggle), arrows, a weapon,
 * a potion, a scroll or a skill, with its cooldown, the selected slot and
 * the running auto-attack. The record and every operation live here; the
 * slot, cooldown, selection and change-mark accessors are headless
 * (client/ui/hotbar_ui.cpp, built into vaskoro_client: the actions, the
 * dispatch's death and the autocast use them), the window itself is drawn
 * with the GUI toolkit (client/ui/hotbar_window.cpp). The
 * client sends the last changed slot of each pass to the server. Main
 * thread only. */
#ifndef VASKORO_CLIENT_HOTBAR_UI_H
#define VASKORO_CLIENT_HOTBAR_UI_H

#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"

#define HOTBAR_SLOTS 9
#define HOTBAR_ID_MAX 64
/* The window: 800 x 124 at (screen_w / 2 - 400, 4); slot n spans x 90 n to
 * 90 n + 80 of it (the 10 px gaps belong to no slot). */
#define HOTBAR_WIN_W 800
#define HOTBAR_WIN_H 124
#define HOTBAR_WIN_TOP 4
#define HOTBAR_SLOT_PITCH 90
#define HOTBAR_SLOT_W 80
/* The small screen's form (the screen layout chooses it): 712 wide, slot n
 * spanning x 80 n to 80 n + 72, the icon at (12, 4), the name on one line
 * at y 50 under it, the bar 50 + font size + 2 high: the top band stays
 * under a sixth of a small screen and clear of the player frame. */
#define HOTBAR_COMPACT_PITCH 80
#define HOTBAR_COMPACT_SLOT_W 72
#define HOTBAR_COMPACT_W (HOTBAR_COMPACT_PITCH * (HOTBAR_SLOTS - 1) + HOTBAR_COMPACT_SLOT_W)
#define HOTBAR_COMPACT_NAME_Y 50
/* The narrow screen's form (under some 960 px, where the compact bar and
 * the player frame do not fit side by side): as the compact form, slot n
 * spanning x 60 n to 60 n + 56, the icon at (4, 2); 536 wide. */
#define HOTBAR_NARROW_PITCH 60
#define HOTBAR_NARROW_SLOT_W 56
#define HOTBAR_NARROW_W (HOTBAR_NARROW_PITCH * (HOTBAR_SLOTS - 1) + HOTBAR_NARROW_SLOT_W)
/* A slot's short name (characters). */
#define HOTBAR_SHORT_NAME_MAX 20

/* What a slot holds (HotbarSlot.type); the server stores these numbers. */
typedef enum HotbarSlotType {
    HOTBAR_EMPTY = 0,
    HOTBAR_SPELL = 1,
    HOTBAR_ARROW = 2,
    HOTBAR_WEAPON = 3,
    HOTBAR_POTION = 4,
    HOTBAR_SCROLL = 5,
    HOTBAR_SKILL = 6
} HotbarSlotType;
#define HOTBAR_TYPE_COUNT 7

typedef struct HotbarSlot {
    int type;                /* HotbarSlotType */
    char id[HOTBAR_ID_MAX];  /* spell, skill or item id; "auto_attack" toggles auto-attack */
} HotbarSlot;

typedef struct HotbarUI {
    N_GUI_CTX *gui;          /* not owned */
    ALLEGRO_FONT *font;      /* not owned */
    int screen_w, screen_h;
    int win_id;              /* -1 while not built */
    HotbarSlot slots[HOTBAR_SLOTS];
    float cooldowns[HOTBAR_SLOTS]; /* seconds left */
    int selected_slot;       /* 0..8, -1 = none */
    int auto_attack_active;
    int lbl_num[HOTBAR_SLOTS], img_icon[HOTBAR_SLOTS], lbl_name[HOTBAR_SLOTS];
    int paint_id;            /* the custom widget painting the slots */
    /* The icon path each slot's image was last given. Only the path is
     * kept: the icon cache owns the bitmaps and may free one on eviction,
     * so every refresh asks the cache again (a hit is a hash and a probe). */
    char icon_path[HOTBAR_SLOTS][256];
    int needs_rebuild;
    int dirty, dirty_slot;   /* a slot changed since the last sync, and which */
    int prev_mana, draw_mana;/* mana at the last refresh; mana the painting uses */
    int visible;             /* 1 at start */
    int compact;             /* the form, chosen at each build: 0 full, 1 compact, 2 narrow */
} HotbarUI;

/* The compact (and narrow) bar's height for a font size. */
int hotbar_ui_compact_height(int font_size);
/* The bar's width in a form (0 full, 1 compact, 2 narrow; another is the
 * full form's). */
int hotbar_ui_form_width(int form);

/* ---- headless: slots, cooldowns, selection, the change mark ---- */

/* A copy of slot 0..8; an empty slot for NULL or any other index. */
HotbarSlot hotbar_ui_get_slot(const HotbarUI *hotbar, int slot);
/* Sets the slot's cooldown in seconds; other indexes and NULL are ignored. */
void hotbar_ui_set_cooldown(HotbarUI *hotbar, int slot, float seconds);
/* Every skill slot holding skill_id gets ms / 1000 seconds of cooldown when
 * ms is above 0 (MSG_SKILL_COOLDOWN). Returns how many slots were set. */
int hotbar_ui_set_skill_cooldown(HotbarUI *hotbar, const char *skill_id, int ms);
/* Selects slot 0..8, or none for any other value. NULL is ignored. */
void hotbar_ui_set_selected(HotbarUI *hotbar, int slot);
void hotbar_ui_set_auto_attack(HotbarUI *hotbar, int on);
/* Whether a slot changed since the last sync; clearing hands out the last
 * changed slot (through *slot when not NULL) and drops the mark. */
int hotbar_ui_is_dirty(const HotbarUI *hotbar);
void hotbar_ui_clear_dirty(HotbarUI *hotbar, int *slot);
/* The sync of one pass: when a slot changed, clears the mark and, while
 * connected (netw not NULL), sends MSG_HOTBAR_UPDATE [slot, type] + [id]
 * for the last changed slot only. TRUE when a message was queued. */
int hotbar_ui_sync(HotbarUI *hotbar, NETWORK *netw);

/* ---- the window (client/ui/hotbar_window.cpp) ---- */

/* Zeroes the record (selection -1, shown, widget ids -1) and, with a
 * context, builds and refreshes the window. NULL record: nothing. */
void hotbar_ui_init(HotbarUI *hotbar, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Stores type and id in slot 0..8 ("" for a NULL id, cut to 63 bytes on a
 * whole character; a type outside the table empties the slot) and marks the
 * change; a built window shows the slot's icon, name and tooltips at once.
 * Other slots are ignored. */
void hotbar_ui_set_slot(HotbarUI *hotbar, int slot, int type, const char *id);
/* The slot under a screen point, or -1 (no window, outside it, a gap). */
int hotbar_ui_hit_slot(const HotbarUI *hotbar, float x, float y);
/* Every frame: builds a missing window, rebuilds a marked one, refreshes
 * names and icons when the mana changed, stores the mana the painting
 * uses and counts every cooldown down by dt (not below 0). Nothing without
 * a record or font, or while hidden. */
void hotbar_ui_draw(HotbarUI *hotbar, int mana, float dt);
/* A marked window is rebuilt and refreshed. */
void hotbar_ui_process_event(HotbarUI *hotbar);
/* Shows or hides the bar. */
void hotbar_ui_toggle(HotbarUI *hotbar);
/* A display resize: the bar at its default spot goes to the new default, a
 * moved one is scaled; then rebuilt. */
void hotbar_ui_resize(HotbarUI *hotbar, int w, int h);
/* Closes the window; the record stays the caller's. */
void hotbar_ui_destroy(HotbarUI *hotbar);

/* What the painting shows, for tests and the draw: the fill of slot n at
 * the given mana (RGBA 0..255), and how much of its height the cooldown
 * overlay covers (0..1). */
void hotbar_ui_slot_fill(const HotbarUI *hotbar, int slot, int mana, unsigned char rgba[4]);
float hotbar_ui_cooldown_fraction(const HotbarUI *hotbar, int slot);
/* name as the compact bar shows it in room pixels of font: whole when it
 * fits; else its leading words cut to their first letters ("P. Strike");
 * else its last word ("Strike", or the one word of a name of one); else
 * as many of that word's first letters as fit with a full stop ("Stri.").
 * Written into out (size bytes); "" for NULL name. */
void hotbar_ui_fit_name(const ALLEGRO_FONT *font, const char *name, float room, char *out, int size);
/* The slot's short name ("" empty, "AUTO" for auto-attack, else the
 * definition's display name or the id, at most 20 characters). */
void hotbar_ui_short_name(const HotbarSlot *slot, char *buf, int size);

#endif
