/* The game windows' cost on a headless GUI context over the built-in font:
 * (a) the character window's whole rebuild with 100 items in the bag (every
 * widget of both panels, the grid page and its scrollbar made again), and
 * (b) the hotbar's per-frame work with nine filled slots (hotbar_ui_draw:
 * the update, labels refreshed when the mana moves, icons asked of the
 * cache), alone and followed by the toolkit drawing its window and painting
 * the slots on a memory bitmap (software drawing), each against Dear ImGui laying out the same 5 x 20 grid of
 * labelled buttons in one headless frame, NewFrame to Render (draw lists
 * built, nothing rasterised). Prints the times and ratios; never judges. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <imgui.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "core/client_config.h"
#include "ui/hotbar_ui.h"
#include "ui/inventory_ui.h"
#include "vaskoro/n_gui.h"

namespace {

constexpr int SCREEN_W = 1280, SCREEN_H = 800;
constexpr int COLUMNS = 5, ROWS = 20;

ALLEGRO_FONT *g_font = nullptr;

void BM_inventory_rebuild(benchmark::State &state) {
    N_GUI_CTX *gui = n_gui_new_ctx(g_font);
    n_gui_set_display_size(gui, SCREEN_W, SCREEN_H);
    InventoryUI ui;
    inventory_ui_init(&ui, gui, g_font, SCREEN_W, SCREEN_H);
    inventory_set_capacity(&ui.inventory, INVENTORY_CAPACITY_MAX);
    for (int i = 0; i < INVENTORY_SLOTS; i++) {
        InvSlot &s = ui.inventory.slots[i];
        s.type = (i % 2) ? ITEM_POTION : ITEM_WEAPON;
        std::snprintf(s.item_id, sizeof(s.item_id), "item_%d", i);
        s.stack_count = 1 + i % 7;
    }
    inventory_ui_toggle(&ui);
    for (auto _ : state) inventory_ui_resize(&ui, SCREEN_W, SCREEN_H); /* a shown window rebuilds */
    inventory_ui_destroy(&ui);
    n_gui_destroy_ctx(&gui);
}
BENCHMARK(BM_inventory_rebuild);

/* A bar with nine filled slots; `raster` also draws the toolkit's frame on
 * a memory bitmap (software drawing) after the update. */
void hotbar_frames(benchmark::State &state, bool raster) {
    N_GUI_CTX *gui = n_gui_new_ctx(g_font);
    n_gui_set_display_size(gui, SCREEN_W, SCREEN_H);
    HotbarUI hb;
    hotbar_ui_init(&hb, gui, g_font, SCREEN_W, SCREEN_H);
    const int types[HOTBAR_SLOTS] = {HOTBAR_SPELL, HOTBAR_SPELL, HOTBAR_WEAPON, HOTBAR_ARROW, HOTBAR_POTION,
                                     HOTBAR_POTION, HOTBAR_SCROLL, HOTBAR_SKILL, HOTBAR_SPELL};
    for (int n = 0; n < HOTBAR_SLOTS; n++) {
        const std::string id = n == 0 ? "auto_attack" : "slot_item_" + std::to_string(n);
        hotbar_ui_set_slot(&hb, n, types[n], id.c_str());
        hotbar_ui_set_cooldown(&hb, n, (float)n);
    }
    ALLEGRO_BITMAP *target = al_create_bitmap(SCREEN_W, SCREEN_H);
    al_set_target_bitmap(target);
    int frame = 0;
    for (auto _ : state) {
        /* the mana moves every other frame, so half the frames refresh the labels */
        hotbar_ui_draw(&hb, (frame++ / 2) & 63, 0.016f);
        if (raster) n_gui_draw(gui);
    }
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
    hotbar_ui_destroy(&hb);
    n_gui_destroy_ctx(&gui);
}

void BM_hotbar_update(benchmark::State &state) { hotbar_frames(state, false); }
BENCHMARK(BM_hotbar_update);

void BM_hotbar_frame(benchmark::State &state) { hotbar_frames(state, true); }
BENCHMARK(BM_hotbar_frame);

void BM_imgui_grid(benchmark::State &state) {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2((float)SCREEN_W, (float)SCREEN_H);
    io.IniFilename = nullptr;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h); /* the atlas a frame needs */
    char labels[COLUMNS * ROWS][32];
    for (int i = 0; i < COLUMNS * ROWS; i++) std::snprintf(labels[i], sizeof(labels[i]), "Item %d x%d##%d", i, 1 + i % 7, i);
    for (auto _ : state) {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(820, 640));
        ImGui::Begin("Character & Inventory");
        for (int i = 0; i < COLUMNS * ROWS; i++) {
            if (i % COLUMNS) ImGui::SameLine();
            ImGui::Button(labels[i], ImVec2(82, 82));
        }
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_imgui_grid);

} // namespace

int main(int argc, char **argv) {
    if (!al_init() || !al_init_font_addon() || !al_init_primitives_addon()) return 1;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    client_config_init_defaults(&g_client_config);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nGame windows against Dear ImGui laying out a 5 x 20 button grid (lower is faster for ours):\n");
    bench::print_ratio("character window rebuild, 100 items", reporter.seconds("BM_inventory_rebuild"),
                       reporter.seconds("BM_imgui_grid"), bench::US, 40);
    bench::print_ratio("hotbar per-frame update (hotbar_ui_draw)", reporter.seconds("BM_hotbar_update"),
                       reporter.seconds("BM_imgui_grid"), bench::US, 40);
    bench::print_ratio("hotbar update and software draw", reporter.seconds("BM_hotbar_frame"),
                       reporter.seconds("BM_imgui_grid"), bench::US, 40);
    al_destroy_font(g_font);
    return 0;
}
