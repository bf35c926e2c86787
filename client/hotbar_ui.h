/* The hotbar's record as the rest of the client reads it: nine slots, each
 * empty or holding a spell, item, skill or action id, their cooldowns, the
 * selected slot and the auto-attack toggle. Main thread only. */
#ifndef VASKORO_CLIENT_HOTBAR_UI_H
#define VASKORO_CLIENT_HOTBAR_UI_H

#define HOTBAR_SLOTS 9
#define HOTBAR_ID_MAX 64

/* What a slot holds (HotbarSlot.type). */
enum { HOTBAR_SLOT_EMPTY = 0, HOTBAR_SLOT_SPELL = 1 };

typedef struct HotbarSlot {
    int type;
    char id[HOTBAR_ID_MAX];
} HotbarSlot;

typedef struct HotbarUI {
    HotbarSlot slots[HOTBAR_SLOTS];
    float cooldowns[HOTBAR_SLOTS]; /* seconds left */
    int selected_slot;             /* 0..8, -1 = none */
    int auto_attack_active;
} HotbarUI;

/* A copy of slot 0..8; an empty slot for NULL or any other index. */
HotbarSlot hotbar_ui_get_slot(const HotbarUI *hotbar, int slot);
/* Sets the slot's cooldown in seconds; other indexes and NULL are ignored. */
void hotbar_ui_set_cooldown(HotbarUI *hotbar, int slot, float seconds);
/* Selects slot 0..8, or none for any other value. NULL is ignored. */
void hotbar_ui_set_selected(HotbarUI *hotbar, int slot);

#endif
