// The figure at the foot of the sample world's wall, drawn as a frame draws
// it (private X server, render_srgb off): the map's own chunks and ground
// pictures, the player's own strip, the iso engine's passes. Each spot is
// drawn with and without the figure; what the figure changed is its picture
// as the player sees it. The pictures go under pictures/client_screens/.
#include "gl_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/asset_resolve.h"
#include "entity/entity_draw.h"
#include "gfx/sprite.h"
#include "lighting.h"
#include "map_load.h"
#include "render/cam_snap.h"
#include "render/iso_pick.h"
#include "render/map_draw.h"
#include "render/map_renderer.h"
#include "render/map_tileset.h"
#include "render/static_sprites.h"
#include "temp_workdir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 400, kH = 300;
/* Where the figure's point is put on the screen. */
constexpr int kAnchorX = 200, kAnchorY = 200;

/* What the figure changed: the pixels that differ between the frame drawn
 * with it and without it. */
struct Figure {
    int pixels = 0;
    int lowest = -1, highest = kH; /* rows */
};

Figure changed(const std::vector<unsigned char> &with, const std::vector<unsigned char> &without) {
    Figure f;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const size_t at = ((size_t)y * kW + (size_t)x) * 4;
            const int d = std::abs(with[at] - without[at]) + std::abs(with[at + 1] - without[at + 1]) +
                          std::abs(with[at + 2] - without[at + 2]);
            if (d <= 24) continue;
            f.pixels++;
            f.lowest = std::max(f.lowest, y);
            f.highest = std::min(f.highest, y);
        }
    return f;
}

class WallFigureGl : public ::testing::Test {
  protected:
    void SetUp() override {
        gl_ = std::make_unique<GlDisplay>(kW, kH);
        ASSERT_TRUE(gl_->ok());
        wd_ = std::make_unique<TempWorkdir>();
        fs::create_directory_symlink(fs::path(VASKORO_SOURCE_DIR) / "assets", "assets");
        asset_resolve_init(nullptr);
        map_tileset_install();
        lighting_init();
        lighting_set_game_time(12.0f);
        map_renderer_init();
        const std::string dir = "assets/maps/world_valdor";
        MapMeta meta{};
        ASSERT_TRUE(map_load_meta(dir.c_str(), &meta));
        ASSERT_EQ(map_renderer_set_meta(&meta), 1);
        for (int cy = 0; cy < 3; cy++)
            for (int cx = 0; cx < 3; cx++) ASSERT_EQ(map_renderer_load_chunk_local(dir.c_str(), cx, cy), 1);
        ASSERT_EQ(sprite_load_animset(&man_, "assets/players/man", "man_stop"), 8);
        std::memset(&data_, 0, sizeof data_);
        data_.body_set = &man_;
        data_.anim_dir = 4;
        data_.tint_r = data_.tint_g = data_.tint_b = 1.0f;
        data_.hover_r = data_.hover_g = data_.hover_b = 1.0f;
        data_.ghost_alpha = 1.0f;
        data_.entity_id = 1;
    }
    void TearDown() override {
        sprite_destroy_animset(&man_);
        entity_draw_shutdown();
        map_renderer_shutdown();
        map_renderer_clear_sprite_cache();
        map_renderer_set_tileset_hooks(nullptr);
        lighting_init();
        asset_resolve_shutdown();
        wd_.reset();
        gl_.reset();
    }
    /* The frame with the figure's point at (wx, wy) put at the anchor:
     * its bytes, and the picture kept as name when given. */
    std::vector<unsigned char> frame(float wx, float wy, bool figure, const char *name = nullptr) {
        float ix = 0, iy = 0;
        map_renderer_world_to_iso(wx, wy, 0.0f, &ix, &iy);
        g_cam_snap_x = (float)kAnchorX - ix;
        g_cam_snap_y = (float)kAnchorY - iy;
        N_ISO_CAMERA cam{0, 0, 1.0f, 0.25f, 4.0f};
        N_ISO_OBJECT o{};
        o.fx = wx;
        o.fy = wy;
        o.occluded_alpha = 0.0f; /* the figure itself, without its ghost */
        o.sprite_h = 1.4f;
        o.sprite_half_w = 16.0f;
        o.draw = entity_draw_callback;
        o.user_data = &data_;
        ALLEGRO_BITMAP *bb = al_get_backbuffer(gl_->display);
        al_set_target_backbuffer(gl_->display);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        map_renderer_draw(&cam, (int)wx / CHUNK_SIZE, (int)wy / CHUNK_SIZE, kW, kH, figure ? &o : nullptr,
                          figure ? 1 : 0);
        if (name) {
            const fs::path dir = fs::path(flow_dir()) / "pictures" / "client_screens";
            fs::create_directories(dir);
            EXPECT_TRUE(al_save_bitmap((dir / name).c_str(), bb)) << name;
        }
        return bitmap_bytes(bb);
    }
    static std::string flow_dir() { return start_dir_; }

    static inline const std::string start_dir_ = fs::current_path().string();
    std::unique_ptr<GlDisplay> gl_;
    std::unique_ptr<TempWorkdir> wd_;
    AnimSet man_{};
    EntityDrawData data_{};
};

} // namespace

/* East of the gate, on the tile in front of it and along the wall's east
 * face, the figure stands on the ground in front of the wall: its feet on
 * its point, the whole figure seen. Behind the wall at its foot (the west
 * side, the wall between it and the eye) the wall hides it. */
TEST_F(WallFigureGl, AtTheGateTheFigureStandsInFrontOfTheWallAndBehindItIsHidden) {
    const struct {
        const char *where, *picture;
        float wx, wy;
        bool in_front;
    } spots[] = {
        {"in front of the gate", "wall_gate_in_front.png", 57.5f, 47.5f, true},
        {"along the east face", "wall_east_face.png", 57.07f, 51.2f, true},
        {"out on the field", nullptr, 59.5f, 47.5f, true},
        {"behind the wall at its foot", "wall_behind.png", 55.8f, 50.9f, false},
    };
    int open_pixels = 0;
    for (const auto &s : spots) {
        SCOPED_TRACE(s.where);
        const std::vector<unsigned char> without = frame(s.wx, s.wy, false);
        const std::vector<unsigned char> with = frame(s.wx, s.wy, true, s.picture);
        const Figure f = changed(with, without);
        if (s.in_front) {
            EXPECT_GT(f.pixels, 300) << "the figure is seen whole";
            EXPECT_GE(f.lowest, kAnchorY - 4) << "its feet stand on its point, not above it";
            EXPECT_LE(f.lowest, kAnchorY + 2);
            EXPECT_GE(f.highest, kAnchorY - 50) << "a figure's height above its feet, no more";
            open_pixels = std::max(open_pixels, f.pixels);
        } else {
            EXPECT_LT(f.pixels, open_pixels / 4) << "the wall in front of it hides it";
        }
    }
}
