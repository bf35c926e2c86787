/* The per-frame entity collection, headless: which entities are drawn,
 * the sets and frame each layer gets (with the default-set fallback and a
 * frameless layer left out), and the draw data and object values the
 * callback and the map draw read. Sets are memory bitmaps made at test
 * time; entities come through the entity manager's spawn message. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "entity/entity_collect.h"
#include "entity/entity_hit.h"
#include "entity_payloads.h"
#include "entity/entity_sprite_cache.h"
#include "lighting.h"
#include "msg_types.h"
#include "state/entity_manager.h"
#include "combat/target.h"
#include "temp_workdir.h"
#include "quest_def.h"
#include "ui/quest_ui.h"
#include "weapon_def.h"
#include "world/journal_windows.h"

namespace {

class EntityCollect : public ::testing::Test {
  protected:
    TempWorkdir wd;
    std::vector<ALLEGRO_BITMAP *> bitmaps;
    AnimSet walk{}, attack{};
    EntityCollectInput in{};
    N_ISO_OBJECT objs[16];

    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void SetUp() override {
        entity_manager_init();
        target_init();
        lighting_clear_lights();
        /* Player walk: 3 frames of 10 x 10, hot spot y 68 (2 height units);
         * attack: one frame, facing south only. */
        for (int d = 0; d < DIR_COUNT; d++) fill(&walk, d, 3, 68);
        fill(&attack, 4, 1, 5);
        in.now = 100.0;
        in.tick_ms = 100.0;
        in.local_id = 1;
        in.hovered_id = -1;
        in.defaults.player[ENTITY_ANIM_WALK] = &walk;
        in.defaults.player[ENTITY_ANIM_STOP] = &walk;
        in.defaults.player[ENTITY_ANIM_ATTACK] = &attack;
        entity_manager_register_local(1, 3, 5.0f, 5.0f); /* strip direction 4 */
    }
    void TearDown() override {
        entity_collect_set_quest_marker_hook(nullptr);
        sprite_caches_clear();
        weapon_defs_clear();
        entity_manager_shutdown();
        for (ALLEGRO_BITMAP *b : bitmaps) al_destroy_bitmap(b);
    }
    void fill(AnimSet *s, int dir, int frames, int hot_y) {
        for (int f = 0; f < frames; f++) {
            ALLEGRO_BITMAP *b = al_create_bitmap(10, 10);
            bitmaps.push_back(b);
            s->frames[dir][f] = Sprite{b, 5, hot_y, 0, 0, 100, 1};
        }
        s->num_frames[dir] = frames;
    }
    RemoteEntity *spawn(int id, int type, int dir = 3) {
        WireMsg m(MSG_ENTITY_SPAWN, [&](NETW_MSG *msg) { fill_spawn(msg, id, 5.0, 6.0, type, dir); });
        entity_manager_handle_spawn(m.get(), 0.0);
        return entity_manager_get(id);
    }
    const EntityDrawData *data_of(int id) {
        int n = 0;
        const EntityDrawData *d = entity_collect_draw_data(&n);
        for (int i = 0; i < n; i++)
            if (d[i].entity_id == id) return &d[i];
        return nullptr;
    }
};

int quest_two(const char *npc_id) { return strcmp(npc_id, "elder") == 0 ? 2 : 0; }
int pvp_allowed(int, int) { return 0; }
int pvp_refused(int, int) { return 1; }

TEST_F(EntityCollect, WhoIsDrawnAndWithWhichSets) {
    RemoteEntity *npc = spawn(3000, 2);
    ASSERT_NE(npc, nullptr);
    RemoteEntity *gone = spawn(3001, 1);
    gone->is_dead = 1;
    gone->death_start = in.now - 2.5; /* dead for more than 2 s */
    gone->death_fall_shown = 1;         /* and seen fallen */
    RemoteEntity *ghost = spawn(3002, 1);
    ghost->admin_invis_to_players = 1; /* hidden from everyone else */
    target_set(3002);
    RemoteEntity *north = spawn(3003, 1, 7); /* strip direction 0 */

    /* The orc has a walk set only; the sword only faces south. */
    TempWorkdir::write("assets/weapons/sword/sword_walk_s.txt", "211282\n4 4 0\n2 3 0 0 100\n");
    const std::string base = "assets/npcs/orc/orc_walk_";
    for (int d = 0; d < DIR_COUNT; d++) {
        TempWorkdir::write(base + DIR_SUFFIXES[d] + ".txt", "211282\n4 4 0\n2 3 0 0 100\n");
        ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
        ASSERT_TRUE(al_save_bitmap((base + DIR_SUFFIXES[d] + ".png").c_str(), b));
        if (d == 4) {
            ASSERT_TRUE(al_save_bitmap("assets/weapons/sword/sword_walk_s.png", b));
        }
        al_destroy_bitmap(b);
    }
    TempWorkdir::write("defs/sword.json", R"({"type": "weapon", "id": "sword", "sprite_base": "weapons/sword"})");
    ASSERT_EQ(weapon_defs_load("defs"), 1);
    snprintf(npc->sprite_path, sizeof npc->sprite_path, "npcs/orc");
    snprintf(npc->equipped_melee, sizeof npc->equipped_melee, "sword");
    snprintf(north->equipped_melee, sizeof north->equipped_melee, "sword");

    EntityHitData stale = {1, 0, 0, 0, 1, walk.frames[0][0].bmp, 0, 0, 0, 0};
    entity_hit_record(&stale);
    int n = entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(entity_hit_count(), 0); /* the frame starts with an empty table */
    EXPECT_EQ(n, 3);                  /* local, NPC, the one facing north */
    EXPECT_EQ(data_of(3001), nullptr);
    EXPECT_EQ(data_of(3002), nullptr);
    EXPECT_EQ(target_get(), -1); /* a hidden target is dropped */
    const CachedEntitySprite *orc = entity_sprite_get("npcs/orc");
    const CachedWeaponSprite *sword = weapon_sprite_get("sword");
    ASSERT_NE(orc, nullptr);
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(data_of(3000)->body_set, &orc->walk); /* standing: its own walk */
    EXPECT_EQ(data_of(3000)->weapon_set, &sword->walk);
    EXPECT_EQ(data_of(1)->body_set, &walk);
    EXPECT_EQ(data_of(3003)->body_set, &walk);      /* no sprite path: the player body */
    EXPECT_EQ(data_of(3003)->weapon_set, nullptr);  /* no frame facing north anywhere */

    npc->anim_state = 2; /* attacking without an attack set: keeps walking */
    in.defaults.weapon[ENTITY_ANIM_ATTACK] = &attack;
    n = entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3000)->body_set, &orc->walk);
    EXPECT_EQ(data_of(3000)->weapon_set, &sword->walk);
    north->anim_state = 2;
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3003)->weapon_set, nullptr); /* the default has no north frame either */
    EXPECT_EQ(data_of(1)->body_set, &walk);
    entity_manager_get(1)->anim_state = 2;
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(1)->body_set, &attack);

    /* Without player walk frames for a direction nobody facing it is drawn. */
    walk.num_frames[0] = 0;
    n = entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3003), nullptr);
    EXPECT_EQ(n, 2);
    walk.num_frames[0] = 3;
    /* Room bounds the count. */
    EXPECT_EQ(entity_collect_objects(&in, objs, 1), 1);
    /* The draw tick's hook runs the same collection once given its input. */
    EXPECT_EQ(entity_collect_hook(objs, 16, nullptr), 0);
    entity_collect_set_input(&in);
    EXPECT_EQ(entity_collect_hook(objs, 16, nullptr), 3);
    entity_collect_set_input(nullptr);
}

TEST_F(EntityCollect, DrawDataAndObjectValues) {
    RemoteEntity *npc = spawn(3000, 2);
    snprintf(npc->npc_id, sizeof npc->npc_id, "elder");
    RemoteEntity *enemy = spawn(3001, 1);
    RemoteEntity *other = spawn(5, 0);
    snprintf(npc->bubble_text, sizeof npc->bubble_text, "hello");
    npc->bubble_start = in.now - 14.0;
    snprintf(enemy->bubble_text, sizeof enemy->bubble_text, "old");
    enemy->bubble_start = in.now - 15.0;
    target_set(3001);
    in.now = 100.0;

    ASSERT_EQ(entity_collect_objects(&in, objs, 16), 4);
    const EntityDrawData *d = data_of(3000);
    EXPECT_EQ(d->quest_marker, 0); /* no quest hook yet */
    EXPECT_STREQ(d->bubble_text, "hello");
    EXPECT_FLOAT_EQ(d->bubble_alpha, 0.5f);
    EXPECT_EQ(enemy->bubble_text[0], '\0'); /* cleared at 15 s */
    EXPECT_EQ(data_of(3001)->bubble_text[0], '\0');
    const EntityDrawData *t = data_of(3001);
    EXPECT_TRUE(t->is_targeted);
    EXPECT_NEAR(t->ring_pulse, 1.0f + 0.1f * std::sin(2.0 * M_PI * 100.0 / 1.5), 1e-4);
    EXPECT_NEAR(t->ring_color.r, 1.0f, 1e-3);
    EXPECT_NEAR(t->ring_color.g, 100 / 255.0f, 1e-3);
    EXPECT_TRUE(t->is_npc_or_enemy);
    EXPECT_FALSE(data_of(5)->is_npc_or_enemy);
    EXPECT_EQ(data_of(1)->ghost_alpha, 1.0f);

    /* Object: hot spot 68 gives 2 height units, half of a 10-px frame. */
    N_ISO_OBJECT *o = nullptr;
    for (int i = 0; i < 4; i++)
        if (objs[i].user_data == d) o = &objs[i];
    ASSERT_NE(o, nullptr);
    EXPECT_FLOAT_EQ(o->sprite_h, 2.0f);
    EXPECT_FLOAT_EQ(o->sprite_half_w, 5.0f);
    EXPECT_FLOAT_EQ(o->occluded_alpha, 0.6f) << "a figure behind a wall is seen, not a faint ghost";
    EXPECT_FLOAT_EQ(o->fx, 5.0f);
    EXPECT_FLOAT_EQ(o->fy, 6.0f);
    EXPECT_EQ(o->draw, entity_draw_callback);

    /* Quest marker through the hook; hover colours by kind (the player's
     * by the PvP check). */
    entity_collect_set_quest_marker_hook(quest_two);
    struct Hover {
        int id;
        int (*pvp)(int, int);
        float r, g, b;
    } hovers[] = {{3000, nullptr, 0.55f, 1.0f, 0.55f},
                  {3001, nullptr, 1.0f, 0.45f, 0.45f},
                  {5, pvp_allowed, 1.0f, 0.45f, 0.45f},
                  {5, pvp_refused, 0.55f, 0.55f, 0.55f}};
    for (const Hover &h : hovers) {
        in.hovered_id = h.id;
        in.pvp_check = h.pvp;
        entity_collect_objects(&in, objs, 16);
        const EntityDrawData *hd = data_of(h.id);
        EXPECT_FLOAT_EQ(hd->hover_r, h.r) << h.id;
        EXPECT_FLOAT_EQ(hd->hover_g, h.g) << h.id;
        EXPECT_FLOAT_EQ(hd->hover_b, h.b) << h.id;
        EXPECT_FLOAT_EQ(data_of(1)->hover_g, 1.0f);
    }
    EXPECT_EQ(data_of(3000)->quest_marker, 2);

    /* The local player under spell invisibility sees itself as a ghost. */
    RemoteEntity *me = entity_manager_get(1);
    snprintf(me->status_effects[0].effect_key, sizeof me->status_effects[0].effect_key, "spell_invisibility");
    me->status_effect_count = 1;
    entity_collect_objects(&in, objs, 16);
    EXPECT_FLOAT_EQ(data_of(1)->ghost_alpha, 0.25f);

    /* Frames step with the tick; airborne holds frame 0. */
    other->anim_state = 1;
    entity_collect_objects(&in, objs, 16);
    const int f1 = data_of(5)->frame;
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(5)->frame, (f1 + 1) % 3);
    other->wz = 1.0f;
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(5)->frame, 0);
}

/* The day's curve lights the ground as it stands; a figure at midnight is
 * lifted to a readable brightness with the night's blue kept, while by day
 * and under a torch it keeps the light it stands in. */
TEST_F(EntityCollect, AtMidnightAFigureIsLiftedToBeReadAndKeepsTheNightsBlue) {
    spawn(3000, 2);
    auto luma = [](const EntityDrawData *d) { return 0.2126f * d->tint_r + 0.7152f * d->tint_g + 0.0722f * d->tint_b; };
    const struct {
        const char *when;
        float hour;
        bool torch;
    } cases[] = {{"midnight", 0.0f, false}, {"dusk", 20.0f, false}, {"noon", 12.0f, false}, {"midnight by a torch", 0.0f, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.when);
        lighting_clear_lights();
        lighting_set_game_time(c.hour);
        if (c.torch) lighting_add_light(5.0f, 6.0f, 0.0f, 1.0f, 0.8f, 0.5f, 1.0f, 4.0f, LIGHT_FALLOFF_LINEAR);
        float amb[3];
        lighting_get_ambient(&amb[0], &amb[1], &amb[2]);
        ASSERT_EQ(entity_collect_objects(&in, objs, 16), 2);
        const EntityDrawData *d = data_of(3000);
        ASSERT_NE(d, nullptr);
        float lit[3] = {amb[0], amb[1], amb[2]};
        if (c.torch)
            for (int i = 0; i < 3; i++) lit[i] = std::min(1.0f, lit[i] + (i == 0 ? 1.0f : i == 1 ? 0.8f : 0.5f));
        const float lit_luma = 0.2126f * lit[0] + 0.7152f * lit[1] + 0.0722f * lit[2];
        if (lit_luma >= ENTITY_FIGURE_MIN_LUMA) {
            EXPECT_FLOAT_EQ(d->tint_r, lit[0]);
            EXPECT_FLOAT_EQ(d->tint_g, lit[1]);
            EXPECT_FLOAT_EQ(d->tint_b, lit[2]);
        } else {
            EXPECT_NEAR(luma(d), ENTITY_FIGURE_MIN_LUMA, 1e-3) << "lifted to be read";
            EXPECT_NEAR(d->tint_b / d->tint_r, lit[2] / lit[0], 1e-3) << "the light's hue kept";
        }
    }
    /* the curve itself is the day's: the night's ground stays as dark */
    lighting_set_game_time(0.0f);
    float r, g, b;
    lighting_get_ambient(&r, &g, &b);
    EXPECT_FLOAT_EQ(r, 0.1375f);
    EXPECT_FLOAT_EQ(b, 0.2475f);
    const float none[3] = {0, 0, 0};
    float out[3];
    entity_figure_tint(none, out);
    EXPECT_FLOAT_EQ(out[0], ENTITY_FIGURE_MIN_LUMA) << "no light at all: a grey of the least brightness";
    lighting_set_game_time(12.0f);
}

TEST_F(EntityCollect, ADeathStripKeepsItsTimeAndHoldsItsLastFrame) {
    /* four frames of 100 ms; a slow machine draws seldom but the corpse
     * still falls to its last frame within the strip's 400 ms */
    AnimSet death{};
    for (int d = 0; d < DIR_COUNT; d++) fill(&death, d, 4, 68);
    in.defaults.player[ENTITY_ANIM_DEATH] = &death;
    const struct {
        double tick_ms;
        std::vector<int> frames; /* after each draw */
    } cases[] = {{50, {0, 1, 1, 2, 2, 3, 3}}, {100, {1, 2, 3, 3}}, {250, {2, 3}}, {1000, {3, 3}}};
    int id = 3100;
    for (const auto &c : cases) {
        SCOPED_TRACE("draws every " + std::to_string(c.tick_ms) + " ms");
        RemoteEntity *e = spawn(++id, 1);
        ASSERT_NE(e, nullptr);
        e->is_dead = 1;
        e->death_start = in.now;
        in.tick_ms = c.tick_ms;
        std::vector<int> got;
        for (size_t k = 0; k < c.frames.size(); k++) {
            entity_collect_objects(&in, objs, 16);
            const EntityDrawData *d = data_of(id);
            ASSERT_NE(d, nullptr);
            got.push_back(d->frame);
        }
        EXPECT_EQ(got, c.frames);
    }
}

TEST_F(EntityCollect, ABodyGoesOnlyAfterAFrameShowedItFallen) {
    /* a loaded machine drawing every three seconds: the first frame after
     * the death comes after the body's time is up, and still shows it
     * fallen; the next one no longer draws it */
    AnimSet death{};
    for (int d = 0; d < DIR_COUNT; d++) fill(&death, d, 4, 68);
    in.defaults.player[ENTITY_ANIM_DEATH] = &death;
    RemoteEntity *e = spawn(3200, 1);
    ASSERT_NE(e, nullptr);
    e->is_dead = 1;
    e->death_start = in.now - 3.0;
    in.tick_ms = 3000;
    entity_collect_objects(&in, objs, 16);
    const EntityDrawData *d = data_of(3200);
    ASSERT_NE(d, nullptr) << "the fall is drawn once however late";
    EXPECT_EQ(d->frame, 3);
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3200), nullptr) << "then the body goes";
}

/* One-frame 4 x 4 strips of `kind` in every direction under assets/<dir>. */
void write_strips(const std::string &dir, const std::string &name, const char *kind) {
    ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
    for (int d = 0; d < DIR_COUNT; d++) {
        const std::string base = "assets/" + dir + "/" + name + "_" + kind + "_" + DIR_SUFFIXES[d];
        TempWorkdir::write(base + ".txt", "211282\n4 4 0\n2 3 0 0 100\n");
        ASSERT_TRUE(al_save_bitmap((base + ".png").c_str(), b));
    }
    al_destroy_bitmap(b);
}

TEST_F(EntityCollect, ALyingBodyKeepsOnlyTheGearThatLiesWithIt) {
    /* a standing sword or cap over a body in its death pose floats in the
     * air where the figure stood: on a lying body a layer shows only with
     * death frames of its own (or its layer's default death frames) */
    AnimSet death{};
    for (int d = 0; d < DIR_COUNT; d++) fill(&death, d, 4, 68);
    in.defaults.player[ENTITY_ANIM_DEATH] = &death;
    write_strips("weapons/sword", "sword", "walk");
    write_strips("weapons/axe", "axe", "walk");
    write_strips("weapons/axe", "axe", "death");
    write_strips("clothes/man/cap", "cap", "walk");
    write_strips("clothes/man/cap", "cap", "stop");
    TempWorkdir::write("defs/sword.json", R"({"type": "weapon", "id": "sword", "sprite_base": "weapons/sword"})");
    TempWorkdir::write("defs/axe.json", R"({"type": "weapon", "id": "axe", "sprite_base": "weapons/axe"})");
    ASSERT_EQ(weapon_defs_load("defs"), 2);
    RemoteEntity *swordsman = spawn(3000, 0), *axeman = spawn(3001, 0);
    ASSERT_NE(swordsman, nullptr);
    ASSERT_NE(axeman, nullptr);
    snprintf(swordsman->equipped_melee, sizeof swordsman->equipped_melee, "sword");
    snprintf(swordsman->equipped_clothes[0], sizeof swordsman->equipped_clothes[0], "cap");
    snprintf(axeman->equipped_melee, sizeof axeman->equipped_melee, "axe");
    for (RemoteEntity *e : {swordsman, axeman}) {
        e->is_dead = 1;
        e->death_start = in.now;
    }
    entity_collect_objects(&in, objs, 16);
    const CachedWeaponSprite *sword = weapon_sprite_get("sword"), *axe = weapon_sprite_get("axe");
    const CachedClothesSprite *cap = clothes_sprite_get("cap", nullptr);
    ASSERT_NE(sword, nullptr);
    ASSERT_NE(axe, nullptr);
    ASSERT_NE(cap, nullptr);
    ASSERT_NE(data_of(3000), nullptr);
    EXPECT_EQ(data_of(3000)->body_set, &death);
    EXPECT_EQ(data_of(3000)->weapon_set, nullptr) << "a sword that only stands";
    EXPECT_EQ(data_of(3000)->clothes_set[0], nullptr) << "a cap that only stands";
    EXPECT_EQ(data_of(3001)->weapon_set, &axe->death) << "an axe that falls along";
    /* the layer's default death frames lie with the body too */
    AnimSet fallen{};
    for (int d = 0; d < DIR_COUNT; d++) fill(&fallen, d, 1, 10);
    in.defaults.weapon[ENTITY_ANIM_DEATH] = &fallen;
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3000)->weapon_set, &fallen);
    in.defaults.weapon[ENTITY_ANIM_DEATH] = nullptr;

    /* standing again, the gear is back */
    swordsman->is_dead = 0;
    swordsman->death_start = 0;
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3000)->weapon_set, &sword->walk);
    EXPECT_EQ(data_of(3000)->clothes_set[0], &cap->stop);
    /* with no death pose anywhere the dead stand still with their gear */
    in.defaults.player[ENTITY_ANIM_DEATH] = nullptr;
    swordsman->is_dead = 1;
    swordsman->death_start = in.now;
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3000)->body_set, &walk);
    EXPECT_EQ(data_of(3000)->weapon_set, &sword->walk);
    EXPECT_EQ(data_of(3000)->clothes_set[0], &cap->stop);
}

TEST_F(EntityCollect, TheQuestLogsHookMarksTheDrawnNpc) {
    QuestDef d{};
    std::snprintf(d.quest_id, sizeof(d.quest_id), "errand");
    std::snprintf(d.giver_npc, sizeof(d.giver_npc), "elder");
    d.stage_count = 1;
    std::snprintf(d.stages[0].stage_id, 64, "go");
    d.stages[0].type = STAGE_TALK_TO;
    std::snprintf(d.stages[0].target_id, 64, "villager");
    quest_defs_clear();
    ASSERT_NE(quest_defs_append(&d), nullptr);
    QuestUI quests;
    quest_ui_init(&quests, nullptr, nullptr, 1920, 1080);
    RemoteEntity *elder = spawn(3000, 2), *villager = spawn(3001, 2);
    snprintf(elder->npc_id, sizeof elder->npc_id, "elder");
    snprintf(villager->npc_id, sizeof villager->npc_id, "villager");
    journal_windows_install_markers(&quests);
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3000)->quest_marker, 1) << "a quest to give";
    EXPECT_EQ(data_of(3001)->quest_marker, 0);
    PlayerQuestEntry &e = quests.quest_log.active[quests.quest_log.active_count++];
    std::snprintf(e.quest_id, sizeof(e.quest_id), "errand");
    e.state = QUEST_ACTIVE;
    std::snprintf(e.current_stage, sizeof(e.current_stage), "go");
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3000)->quest_marker, 0);
    EXPECT_EQ(data_of(3001)->quest_marker, 2) << "the stage's target";
    journal_windows_install_markers(nullptr);
    entity_collect_objects(&in, objs, 16);
    EXPECT_EQ(data_of(3001)->quest_marker, 0) << "removed at exit";
    quest_defs_clear();
}

} // namespace
