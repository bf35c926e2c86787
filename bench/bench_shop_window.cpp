/* The shop window's whole rebuild on a headless GUI context over the
 * built-in font, as every selection change and every answer of the
 * merchant costs it: 32 goods with their prices and 100 bag rows at the
 * merchant's rate, both lists, labels and buttons made again; against Dear
 * ImGui making the same two lists (32 and 100 selectable rows with their
 * texts formatted) in one headless frame, NewFrame to Render (font atlas
 * built, draw lists made, nothing rasterised). Prints both times and the
 * ratio; never judges. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <imgui.h>

#include <cstdio>

#include "bench_util.h"
#include "core/client_config.h"
#include "shop_price.h"
#include "ui/shop_ui.h"
#include "vaskoro/n_gui.h"

namespace {

constexpr int SCREEN_W = 1280, SCREEN_H = 800;
constexpr int GOODS = SHOP_ITEMS_MAX, BAG_ROWS = INVENTORY_SLOTS;

ALLEGRO_FONT *g_font = nullptr;

void fill_bag(Inventory *bag) {
    inventory_init(bag);
    inventory_set_capacity(bag, INVENTORY_CAPACITY_MAX);
    for (int i = 0; i < INVENTORY_SLOTS; i++) {
        InvSlot &s = bag->slots[i];
        s.type = (i % 3 == 0) ? ITEM_WEAPON : (i % 3 == 1) ? ITEM_POTION : ITEM_ARROW;
        std::snprintf(s.item_id, sizeof(s.item_id), "item_%d", i);
        s.stack_count = 1 + i % 7;
    }
}

void BM_shop_rebuild(benchmark::State &state) {
    N_GUI_CTX *gui = n_gui_new_ctx(g_font);
    n_gui_set_display_size(gui, SCREEN_W, SCREEN_H);
    Inventory bag;
    fill_bag(&bag);
    ShopUI ui;
    shop_ui_init(&ui, gui, g_font, SCREEN_W, SCREEN_H);
    shop_ui_set_inventory(&ui, &bag);
    ui.npc_eid = 3000;
    ui.buy_rate_pct = 50;
    ui.item_count = GOODS;
    for (int i = 0; i < GOODS; i++) {
        ui.items[i].item_type = ITEM_POTION;
        std::snprintf(ui.items[i].item_id, sizeof(ui.items[i].item_id), "good_%d", i);
        ui.items[i].price = 5 + i;
        ui.items[i].stock = -1;
    }
    ui.visible = 1;
    for (auto _ : state) shop_ui_resize(&ui, SCREEN_W, SCREEN_H); /* a shown window rebuilds */
    shop_ui_destroy(&ui);
    n_gui_destroy_ctx(&gui);
}
BENCHMARK(BM_shop_rebuild);

void BM_imgui_lists(benchmark::State &state) {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2((float)SCREEN_W, (float)SCREEN_H);
    io.IniFilename = nullptr;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h); /* the atlas a frame needs */
    Inventory bag;
    fill_bag(&bag);
    int selected = 3;
    char row[128];
    for (auto _ : state) {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(680, 460));
        ImGui::Begin("Shop");
        ImGui::Text("Gold: %d", inventory_get_money(&bag));
        if (ImGui::BeginListBox("##goods", ImVec2(310, 340))) {
            for (int i = 0; i < GOODS; i++) {
                std::snprintf(row, sizeof(row), "good_%d  %dg##g%d", i, 5 + i, i);
                if (ImGui::Selectable(row, selected == i)) selected = i;
            }
            ImGui::EndListBox();
        }
        ImGui::SameLine();
        if (ImGui::BeginListBox("##bag", ImVec2(310, 340))) {
            for (int i = 0; i < BAG_ROWS; i++) {
                const InvSlot &s = bag.slots[i];
                std::snprintf(row, sizeof(row), "%s  x%d  %dg##b%d", s.item_id, s.stack_count,
                              shop_sell_unit_price(s.type, s.item_id, 50), i);
                ImGui::Selectable(row, false);
            }
            ImGui::EndListBox();
        }
        ImGui::Button("Buy (Shift:5 Ctrl:10)");
        ImGui::SameLine();
        ImGui::Button("Close");
        ImGui::SameLine();
        ImGui::Button("Sell");
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_imgui_lists);

} // namespace

int main(int argc, char **argv) {
    if (!al_init() || !al_init_font_addon() || !al_init_primitives_addon()) return 1;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    client_config_init_defaults(&g_client_config);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nThe shop window against Dear ImGui making the same two lists in one frame (lower is faster for ours):\n");
    bench::print_ratio("shop rebuild, 32 goods and 100 bag rows", reporter.seconds("BM_shop_rebuild"),
                       reporter.seconds("BM_imgui_lists"), bench::US, 40);
    al_destroy_font(g_font);
    return 0;
}
