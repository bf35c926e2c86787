/* The shop windows' turn in the window chain, their step of each pass and
 * their keys (their messages are rows of app/world_windows.cpp). */
#include "world/shop_windows.h"

#include "combat/combat_hud.h"
#include "loc.h"
#include "shop_reach.h"
#include "state/entity_manager.h"

namespace {

/* The NPC eid within the dealing reach of (px, py): a figure the client no
 * longer sees has been left far behind. */
bool npc_in_reach(int eid, float px, float py) {
    const RemoteEntity *npc = eid > 0 ? entity_manager_get(eid) : nullptr;
    return npc && npc->active && shop_in_reach(px, py, npc->wx, npc->wy, SHOP_DEAL_RANGE);
}

} // namespace

int shop_windows_take_event(ShopWindows *sw, const ALLEGRO_EVENT *ev) {
    if (!sw || !ev) return 0;
    return chest_loot_ui_process_event(sw->chest, ev) || shop_ui_process_event(sw->shop, ev) ||
           spell_shop_ui_process_event(sw->spell_shop, ev) || skill_shop_ui_process_event(sw->skill_shop, ev);
}

void shop_windows_pass(ShopWindows *sw, NETWORK *server, const ALLEGRO_EVENT *ev) {
    if (!sw) return;
    const int level = combat_hud_progress().level, gold = sw->bag ? inventory_get_money(sw->bag) : 0;
    trainer_shop_ui_set_player(sw->spell_shop, gold, level);
    trainer_shop_ui_set_player(sw->skill_shop, gold, level);
    crafting_ui_set_level(sw->crafting, level);
    crafting_ui_process_event(sw->crafting, server, ev);
    if (!server) return;
    shop_ui_submit(sw->shop, server);
    spell_shop_ui_submit(sw->spell_shop, server);
    skill_shop_ui_submit(sw->skill_shop, server);
}

void shop_windows_keep_in_reach(ShopWindows *sw, float px, float py) {
    if (!sw) return;
    /* a window left open would offer deals the merchant then refuses one by
     * one ("The merchant is too far away") with no hint that walking off was
     * the cause */
    if (sw->shop && sw->shop->visible && !sw->shop->pending_close && !npc_in_reach(sw->shop->npc_eid, px, py)) {
        shop_ui_close(sw->shop);
        combat_hud_show_local_notice(
            loc_str("ui.notice.shop_left_reach", "You walked away from the merchant: the shop is closed"));
    }
    TrainerShopUI *trainers[] = {sw->spell_shop, sw->skill_shop};
    for (TrainerShopUI *t : trainers) {
        if (!t || !t->visible || t->pending_close || npc_in_reach(t->npc_eid, px, py)) continue;
        t->pending_close = 1;
        combat_hud_show_local_notice(
            loc_str("ui.notice.trainer_left_reach", "You walked away from the trainer: the lessons are closed"));
    }
    /* the chest's pop-up only reports what is in the bag already: left
     * behind with its chest it closes without a word (nothing was lost) */
    int tx = 0, ty = 0;
    if (chest_loot_ui_chest_at(sw->chest, &tx, &ty) &&
        !shop_in_reach(px, py, (float)tx + 0.5f, (float)ty + 0.5f, SHOP_DEAL_RANGE))
        chest_loot_ui_close(sw->chest);
}

int shop_windows_key(ShopWindows *sw, const ShortcutManager *shortcuts, const ALLEGRO_EVENT *ev) {
    if (!sw || !shortcuts || !ev || ev->type != ALLEGRO_EVENT_KEY_DOWN) return 0;
    if (sw->crafting && shortcut_manager_test(shortcuts, SC_TOGGLE_CRAFTING, ev)) {
        crafting_ui_toggle(sw->crafting);
        return 1;
    }
    return 0;
}

int shop_windows_active(const ShopWindows *sw) {
    return sw && (chest_loot_ui_is_visible(sw->chest) || shop_ui_is_visible(sw->shop) ||
                  trainer_shop_ui_is_visible(sw->spell_shop) || trainer_shop_ui_is_visible(sw->skill_shop));
}

void shop_windows_resize(ShopWindows *sw, int w, int h) {
    if (!sw) return;
    chest_loot_ui_resize(sw->chest, w, h);
    shop_ui_resize(sw->shop, w, h);
    spell_shop_ui_resize(sw->spell_shop, w, h);
    skill_shop_ui_resize(sw->skill_shop, w, h);
    crafting_ui_resize(sw->crafting, w, h);
}

void shop_windows_destroy(ShopWindows *sw) {
    if (!sw) return;
    chest_loot_ui_destroy(sw->chest);
    shop_ui_destroy(sw->shop);
    spell_shop_ui_destroy(sw->spell_shop);
    skill_shop_ui_destroy(sw->skill_shop);
    crafting_ui_destroy(sw->crafting);
}
