/* The trainers' shops: the spell shop and the skill shop, one design in two
 * copies over one implementation. The server opens a shop with its list
 * (166 or 170); a row shows the price, "[!]" when the gold does not reach
 * it, or "[Learned]"; the detail shows the description, price, level and
 * stat requirements and a status; Buy asks for the selected item (167,
 * 171) and the server confirms (168, 172); Close or Escape leave (169,
 * 173). Each pass the loop stores the player's gold and level. A game
 * window (game_window.h). Main thread only. */
#ifndef VASKORO_CLIENT_UI_TRAINER_SHOP_UI_H
#define VASKORO_CLIENT_UI_TRAINER_SHOP_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "game_window.h"
#include "stat_requirements.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define TRAINER_SHOP_MAX 32
#define TRAINER_SHOP_W 480
#define TRAINER_SHOP_H 480

typedef enum TrainerShopKind { TRAINER_SPELLS = 0, TRAINER_SKILLS = 1 } TrainerShopKind;

/* One spell or skill on offer (is_passive only for skills). */
typedef struct TrainerShopItem {
    char id[64];
    char display_name[64];
    char description[128];
    int price;
    int level_required;
    int is_passive;
    int already_known;
    StatRequirements requirements;
    int stat_met; /* the server's verdict on the stat requirements */
} TrainerShopItem;

typedef struct TrainerShopUI {
    GAME_WINDOW_HEAD;
    TrainerShopKind kind;
    int lbl_gold, list_items, lbl_detail_name, lbl_detail_desc, lbl_detail_price, lbl_detail_level,
        lbl_detail_status, lbl_placeholder, btn_buy, btn_close;
    int npc_eid;
    int item_count;
    TrainerShopItem items[TRAINER_SHOP_MAX];
    int selected_index; /* -1 none */
    int saved_scroll;
    int player_gold;
    int player_level; /* 0: not yet reported */
    int pending_buy;  /* item index, -1 none */
    int bought_index; /* the index the last purchase asked for, -1 none */
    int pending_close;
} TrainerShopUI;

typedef TrainerShopUI SpellShopUI;
typedef TrainerShopUI SkillShopUI;

/* Zeroes the record; selection, pending buy, list and window ids -1. */
void spell_shop_ui_init(SpellShopUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
void skill_shop_ui_init(SkillShopUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
/* 166 / 170 (after the type): trainer, count (cut to 32), then the items.
 * Shows the window without a selection. 1 when read; 0 for NULL. */
int spell_shop_ui_handle_open(SpellShopUI *ui, NETW_MSG *msg);
int skill_shop_ui_handle_open(SkillShopUI *ui, NETW_MSG *msg);
/* 168 / 172 [success] + [reason]: success marks the item the purchase
 * asked for as learned; a failure shows the reason (translated) or "Can't
 * learn that". Marks the window. 1 when read. */
int spell_shop_ui_handle_buy_ack(SpellShopUI *ui, NETW_MSG *msg);
int skill_shop_ui_handle_buy_ack(SkillShopUI *ui, NETW_MSG *msg);
/* While shown a key-down is consumed (Escape asks to close); another event
 * rebuilds a marked window. 1 when consumed. */
int spell_shop_ui_process_event(SpellShopUI *ui, const ALLEGRO_EVENT *ev);
int skill_shop_ui_process_event(SkillShopUI *ui, const ALLEGRO_EVENT *ev);
/* With a connection: the purchase, then the close (which hides the window
 * and forgets the trainer, the selection and the purchase). */
void spell_shop_ui_submit(SpellShopUI *ui, NETWORK *server);
void skill_shop_ui_submit(SkillShopUI *ui, NETWORK *server);
void spell_shop_ui_close(SpellShopUI *ui);
void skill_shop_ui_close(SkillShopUI *ui);
/* The loop's values for the next build (a shown window whose figures
 * changed is marked). */
void trainer_shop_ui_set_player(TrainerShopUI *ui, int gold, int level);
int trainer_shop_ui_is_visible(const TrainerShopUI *ui);
/* The row text of item index, as the list shows it. */
void trainer_shop_ui_row(const TrainerShopUI *ui, int index, char *buf, size_t size);
/* 1 when Buy is enabled for item index: not known, the level reached (or
 * not yet reported), the stats met and the gold enough. */
int trainer_shop_ui_can_buy(const TrainerShopUI *ui, int index);
void spell_shop_ui_resize(SpellShopUI *ui, int w, int h);
void skill_shop_ui_resize(SkillShopUI *ui, int w, int h);
void spell_shop_ui_draw(SpellShopUI *ui);
/* Closes the window and zeroes the record. */
void spell_shop_ui_destroy(SpellShopUI *ui);
void skill_shop_ui_destroy(SkillShopUI *ui);

#endif
