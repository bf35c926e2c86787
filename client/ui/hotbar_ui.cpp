/* The hotbar record's headless part: slots, cooldowns, selection, the
 * change mark and the one-slot sync request of each pass. */
#include "ui/hotbar_ui.h"

#include <cstring>

#include "core/client_msg.h"
#include "msg_types.h"

namespace {
// Works on a record the caller owns and draws nothing, turning away NULL records and out-of-range
// slots first. A slot change shows up here as the dirty flag and dirty_slot; hotbar_ui_sync tests
// the flag, takes the slot through hotbar_ui_clear_dirty and sends what that slot holds at that
// moment.
bool valid(int slot) { return slot >= 0 && slot < HOTBAR_SLOTS; }
} // namespace

HotbarSlot hotbar_ui_get_slot(const HotbarUI *hotbar, int slot) {
    if (!hotbar || !valid(slot)) return HotbarSlot{};
    return hotbar->slots[slot];
}

void hotbar_ui_set_cooldown(HotbarUI *hotbar, int slot, float seconds) {
    if (hotbar && valid(slot)) hotbar->cooldowns[slot] = seconds;
}

int hotbar_ui_set_skill_cooldown(HotbarUI *hotbar, const char *skill_id, int ms) {
    if (!hotbar || !skill_id || !skill_id[0] || ms <= 0) return 0;
    int set = 0;
    for (int i = 0; i < HOTBAR_SLOTS; i++) {
        if (hotbar->slots[i].type != HOTBAR_SKILL || std::strcmp(hotbar->slots[i].id, skill_id) != 0) continue;
        // 1500 ms becomes 1.5 s; a skill placed in two slots gets it in both.
        hotbar->cooldowns[i] = (float)ms / 1000.0f;
        set++;
    }
    return set;
}

void hotbar_ui_set_selected(HotbarUI *hotbar, int slot) {
    if (hotbar) hotbar->selected_slot = valid(slot) ? slot : -1;
}

void hotbar_ui_set_auto_attack(HotbarUI *hotbar, int on) {
    if (hotbar) hotbar->auto_attack_active = on ? 1 : 0;
}

int hotbar_ui_is_dirty(const HotbarUI *hotbar) { return hotbar ? hotbar->dirty : 0; }

void hotbar_ui_clear_dirty(HotbarUI *hotbar, int *slot) {
    if (!hotbar) return;
    // The slot index itself stays in the record; only the flag is dropped.
    if (slot) *slot = hotbar->dirty_slot;
    hotbar->dirty = 0;
}

int hotbar_ui_sync(HotbarUI *hotbar, NETWORK *netw) {
    if (!hotbar_ui_is_dirty(hotbar)) return FALSE;
    int slot = -1;
    // The mark goes before the checks below, so an offline pass does not leave it set for later
    // passes.
    hotbar_ui_clear_dirty(hotbar, &slot);
    /* without a connection the change stays local: the server sends the
     * slots it keeps at the next login */
    if (!netw || !valid(slot)) return FALSE;
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return FALSE;
    const HotbarSlot &s = hotbar->slots[slot];
    // The values go in as slot, type, id; the chain stops at the first failure, and
    // client_msg_finish_send gets the result either way.
    const int ok = client_msg_begin(m, MSG_HOTBAR_UPDATE) && add_int_to_msg(m, slot) && add_int_to_msg(m, s.type) &&
                   add_strdup_to_msg(m, s.id);
    return client_msg_finish_send(netw, &m, ok);
}

int hotbar_ui_compact_height(int font_size) { return HOTBAR_COMPACT_NAME_Y + font_size + 2; }

int hotbar_ui_form_width(int form) {
    return form == 1 ? HOTBAR_COMPACT_W : form == 2 ? HOTBAR_NARROW_W : HOTBAR_WIN_W;
}
