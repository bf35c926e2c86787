/* The crafting window: the recipes the player knows (sent by the server)
 * as rows of buttons, the selected recipe's output and materials against
 * what the bag holds, and Craft. The server decides and answers with a
 * result; the changed bag arrives separately. Toggled by its shortcut. A
 * game window (game_window.h). Main thread only. */
#ifndef VASKORO_CLIENT_UI_CRAFTING_UI_H
#define VASKORO_CLIENT_UI_CRAFTING_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "books.h"
#include "game_window.h"
#include "inventory.h"
#include "vaskoro/n_gui.h"
#include "vaskoro/n_network.h"
#include "vaskoro/n_network_msg.h"

#define CRAFTING_W 360
#define CRAFTING_H 480
#define CRAFTING_ROWS 8
#define CRAFTING_DETAIL_MAX 512
#define CRAFTING_STATUS_MAX 96

typedef struct CraftingUI {
    GAME_WINDOW_HEAD;
    Craftbook craftbook;
    const Inventory *inv_ref; /* the inventory window's; not owned */
    int player_level;         /* Craft is closed to a recipe above it; 0 unknown */
    int selected_index;       /* into the known recipes, -1 none */
    int scroll_offset;
    int scrollbar_id;
    int btn_slots[CRAFTING_ROWS];
    int btn_craft;
    char status[CRAFTING_STATUS_MAX];
    int pending_craft;
    char pending_recipe[BOOK_ID_LEN];
    char sent_recipe[BOOK_ID_LEN]; /* the last recipe asked for: the one its answer speaks of */
} CraftingUI;

/* Zeroes the record; ids and the selection -1, an empty book. NULL:
 * nothing. */
void crafting_ui_init(CraftingUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h);
void crafting_ui_set_inventory_ref(CraftingUI *ui, const Inventory *inv);
/* The player's level, which the detail and Craft are measured against; a
 * change rebuilds a shown window. */
void crafting_ui_set_level(CraftingUI *ui, int level);
/* Shows (rebuilt at once) or hides the window. */
void crafting_ui_toggle(CraftingUI *ui);
int crafting_ui_is_visible(const CraftingUI *ui);
/* While shown: takes a moved scrollbar's position, sends a pending craft
 * (with a connection and a recipe id), rebuilds when marked. Returns 0:
 * the window's events are the toolkit's. */
int crafting_ui_process_event(CraftingUI *ui, NETWORK *server, const ALLEGRO_EVENT *ev);
/* 327 (after its type): count, then the ids; the book is rebuilt (doubles
 * and ids past 128 dropped), a selection past the new end cleared. 1 when
 * read; 0 for a NULL record or message. */
int crafting_ui_handle_sync(CraftingUI *ui, NETW_MSG *msg);
/* 326 [ok, count] + [reason, output id]: the status line. 1 when read. */
int crafting_ui_handle_result(CraftingUI *ui, NETW_MSG *msg);
/* The status text of a result into buf (size bytes): what was made, by
 * its display name, "Crafted Wooden Arrow x10" (count made of the output
 * id `made`; "Crafted!" when the answer names none); for a refusal the
 * server's reason in words, a level refusal naming the level the selected
 * recipe asks for; without a reason the materials hint. Cannot fail. */
void crafting_ui_result_text(const CraftingUI *ui, int ok, const char *reason, int count, const char *made, char *buf,
                             size_t size);
/* The selected recipe's detail text into buf (at most size bytes, and at
 * most CRAFTING_DETAIL_MAX); "" without a recipe definition. */
void crafting_ui_detail(const CraftingUI *ui, const char *recipe_id, char *buf, size_t size);
/* The row label of a known recipe. */
void crafting_ui_row_label(const char *recipe_id, char *buf, size_t size);
void crafting_ui_resize(CraftingUI *ui, int w, int h);
void crafting_ui_draw(CraftingUI *ui);
/* Closes the window; the record stays the caller's. */
void crafting_ui_destroy(CraftingUI *ui);

#endif
