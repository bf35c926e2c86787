/* The sprite filter switch on a real OpenGL display (private Xvfb): the
 * magnification filter of every cached strip and atlas page, read back from
 * GL. */
#include "../render/gl_fixture.h"

#include <string>
#include <vector>

#include "entity/entity_sprite_cache.h"
#include "gfx/sprite.h"
#include "log_capture.h"
#include "render/sprite_atlas.h"
#include "entity/sprite_filter.h"
#include "temp_workdir.h"
#include "weapon_def.h"

namespace {

/* The walk kind of name in all eight facings under assets/<dir>. */
void write_walk(const std::string &dir, const std::string &name) {
    // The memory flag is for the pictures made here alone: the strips loaded from them later need
    // textures, so the caller's flags are put back after the last facing.
    int saved = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    for (int d = 0; d < DIR_COUNT; d++) {
        std::string base = "assets/" + dir + "/" + name + "_walk_" + DIR_SUFFIXES[d];
        TempWorkdir::write(base + ".txt", "211282\n4 4 0\n2 3 0 0 100\n");
        ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
        ASSERT_TRUE(al_save_bitmap((base + ".png").c_str(), b));
        al_destroy_bitmap(b);
    }
    al_set_new_bitmap_flags(saved);
}

// Asks GL for the filter of the texture behind the bitmap, not the program's own idea of the
// switch. The texture bound before is bound again, so a reading leaves the binding as it found it.
GLint mag_filter(ALLEGRO_BITMAP *b) {
    GLint prev = 0, value = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, al_get_opengl_texture(b));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
    glBindTexture(GL_TEXTURE_2D, (GLuint)prev);
    return value;
}

// Gathers borrowed pointers: the caches keep the strips, so the list must not be used once they
// are cleared.
void collect(ALLEGRO_BITMAP *strip, void *ctx) { static_cast<std::vector<ALLEGRO_BITMAP *> *>(ctx)->push_back(strip); }

TEST(SpriteFilterGl, EveryLoadedStripAndAtlasPageFollowsTheSwitch) {
    GlDisplay gl;
    ASSERT_TRUE(gl.ok());
    {
        TempWorkdir wd;
        LogCapture log;
        /* Nothing loaded: the line alone. */
        taa_apply_filter_to_all_sprites(1);
        EXPECT_TRUE(log.has("taa: applied MAG=LINEAR to all loaded sprite caches (live toggle)"));

        TempWorkdir::write("defs/sword.json",
                           R"({"type": "weapon", "id": "sword", "sprite_base": "weapons/sword"})");
        ASSERT_EQ(weapon_defs_load("defs"), 1);
        write_walk("npcs/guard", "guard");
        write_walk("weapons/sword", "sword");
        /* The body keeps its own textures; the weapon goes onto an atlas page. */
        ASSERT_NE(entity_sprite_get("npcs/guard"), nullptr);
        sprite_atlas_init();
        // The hook is set only while the weapon loads; the guard, already cached, has passed it
        // by.
        sprite_set_strip_pack_hook(sprite_atlas_pack_strip);
        ASSERT_NE(weapon_sprite_get("sword"), nullptr);
        sprite_set_strip_pack_hook(nullptr);
        int pages = 0;
        sprite_atlas_get_stats(&pages, nullptr, nullptr);
        EXPECT_EQ(pages, 1);

        std::vector<ALLEGRO_BITMAP *> strips;
        sprite_caches_for_each_strip(collect, &strips);
        // Two sprites with one walk strip for each of eight facings: 2 * 8 = 16.
        ASSERT_EQ(strips.size(), 16u);
        // Going back and forth shows that both directions of the switch reach strips already
        // loaded, whichever filter they started with.
        for (int linear : {0, 1, 0, 1}) {
            taa_apply_filter_to_all_sprites(linear);
            for (ALLEGRO_BITMAP *s : strips) EXPECT_EQ(mag_filter(s), linear ? GL_LINEAR : GL_NEAREST);
        }
        EXPECT_TRUE(log.has("taa: applied MAG=NEAREST to all loaded sprite caches (live toggle)"));
        // The caches are cleared while the display still lives, and before the atlas whose page
        // holds the weapon's strips is shut down.
        sprite_caches_clear();
        sprite_atlas_shutdown();
        weapon_defs_clear();
    }
}

} // namespace
