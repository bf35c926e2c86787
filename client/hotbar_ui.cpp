/* The hotbar record's slot, cooldown and selection accessors. */
#include "hotbar_ui.h"

namespace {
// Checked before either array is indexed with a caller's slot number.
bool valid(int slot) { return slot >= 0 && slot < HOTBAR_SLOTS; }
} // namespace

HotbarSlot hotbar_ui_get_slot(const HotbarUI *hotbar, int slot) {
    // The zeroed slot has type 0, which is HOTBAR_SLOT_EMPTY, and an empty id.
    if (!hotbar || !valid(slot)) return HotbarSlot{};
    return hotbar->slots[slot];
}

void hotbar_ui_set_cooldown(HotbarUI *hotbar, int slot, float seconds) {
    if (hotbar && valid(slot)) hotbar->cooldowns[slot] = seconds;
}

void hotbar_ui_set_selected(HotbarUI *hotbar, int slot) {
    if (hotbar) hotbar->selected_slot = valid(slot) ? slot : -1;
}
