/* The shop windows' messages, their turn in the window chain and their
 * requests of each pass. */
#include "world/shop_windows.h"

#include "msg_types.h"

int shop_windows_route(ShopWindows *sw, int type, NETW_MSG *msg) {
    if (!sw || !msg) return 0;
    switch (type) {
    case MSG_CHEST_LOOT: chest_loot_ui_handle_msg(sw->chest, msg, sw->bag); return 1;
    case MSG_SHOP_OPEN: shop_ui_handle_open(sw->shop, msg); return 1;
    case MSG_SHOP_BUY_ACK: shop_ui_handle_buy_ack(sw->shop, msg); return 1;
    case MSG_SHOP_SELL_ACK: shop_ui_handle_sell_ack(sw->shop, msg); return 1;
    default: return 0;
    }
}

int shop_windows_take_event(ShopWindows *sw, const ALLEGRO_EVENT *ev) {
    if (!sw || !ev) return 0;
    return chest_loot_ui_process_event(sw->chest, ev) || shop_ui_process_event(sw->shop, ev);
}

void shop_windows_submit(ShopWindows *sw, NETWORK *server) {
    if (!sw || !server) return;
    shop_ui_submit(sw->shop, server);
}

int shop_windows_active(const ShopWindows *sw) {
    return sw && (chest_loot_ui_is_visible(sw->chest) || shop_ui_is_visible(sw->shop));
}

void shop_windows_resize(ShopWindows *sw, int w, int h) {
    if (!sw) return;
    chest_loot_ui_resize(sw->chest, w, h);
    shop_ui_resize(sw->shop, w, h);
}

void shop_windows_destroy(ShopWindows *sw) {
    if (!sw) return;
    chest_loot_ui_destroy(sw->chest);
    shop_ui_destroy(sw->shop);
}
