/* Entity rules, headless: invisibility per observer, the looping frame step
 * and display names, each as a table. */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "entity/entity_rules.h"
#include "net/server_dispatch.h"

namespace {

// Fields not set here stay as make_unique value-initialised them. A null effect leaves the status
// effect slot and count untouched; otherwise slot 0 gets the key and the count becomes 1, so one
// effect per entity is all this helper can give.
std::unique_ptr<RemoteEntity> entity(int id, float x, float y, const char *effect = nullptr) {
    auto e = std::make_unique<RemoteEntity>();
    e->entity_id = id;
    e->wx = x;
    e->wy = y;
    if (effect) {
        snprintf(e->status_effects[0].effect_key, sizeof(e->status_effects[0].effect_key), "%s", effect);
        e->status_effect_count = 1;
    }
    return e;
}

// The invisible subject stands at the origin, which makes each observer's coordinates its offsets.
// The detector at (10, -3) is about 10.44 away in a straight line yet still sees a ghost, so the
// range holds for each axis on its own, with 10 included and 10.01 outside.
TEST(EntityRules, InvisibilityAsEachObserverSeesIt) {
    auto admin = entity(1, 0, 0);
    admin->admin_invis_to_players = 1;
    auto invis = entity(2, 0, 0, "spell_invisibility");
    // Same id, other object and other position: without a detection effect, the ghost result for
    // this observer can only come from comparing entity ids, not pointers.
    auto invis_copy = entity(2, 5, 5); /* another record of the same entity */
    auto detect_at_10 = entity(3, 10.0f, -3.0f, "spell_detect_invisibility");
    auto detect_beyond = entity(4, 0.0f, 10.01f, "spell_detect_invisibility");
    auto plain = entity(5, 1, 1);
    // The rows borrow raw pointers from the unique_ptrs above, which must outlive the table.
    struct Case {
        const char *name;
        const RemoteEntity *observer, *subject;
        InvisVisibility want;
    } cases[] = {
        {"no subject", plain.get(), nullptr, INVIS_VIS_VISIBLE},
        {"admin to itself", admin.get(), admin.get(), INVIS_VIS_GHOST},
        {"admin to others", plain.get(), admin.get(), INVIS_VIS_HIDDEN},
        {"admin without observer", nullptr, admin.get(), INVIS_VIS_HIDDEN},
        {"invisible without observer", nullptr, invis.get(), INVIS_VIS_HIDDEN},
        {"invisible to itself", invis_copy.get(), invis.get(), INVIS_VIS_GHOST},
        {"detector at 10", detect_at_10.get(), invis.get(), INVIS_VIS_GHOST},
        {"detector at 10.01", detect_beyond.get(), invis.get(), INVIS_VIS_HIDDEN},
        {"plain observer", plain.get(), invis.get(), INVIS_VIS_HIDDEN},
        {"not invisible", nullptr, plain.get(), INVIS_VIS_VISIBLE},
    };
    for (const Case &c : cases) EXPECT_EQ(invis_visibility_for(c.observer, c.subject), c.want) << c.name;
}

// Each row starts from an elapsed time and a frame, adds one tick and checks both results. In the
// first row 250 ms pays for two frames of 100 ms and leaves 50 on frame 2. In "all steps in one
// call" 1000 ms would pay for ten steps and end on frame 1 of three; the expected frame 0 with 0
// ms left shows that catching up is cut short and the surplus dropped.
TEST(EntityRules, LoopingAnimationSteps) {
    static AnimSet set; /* large: not on the stack */
    for (int f = 0; f < 4; f++) set.frames[2][f].delay_ms = 100;
    struct Case {
        const char *name;
        int nframes, zero_delay_frame;
        double elapsed, tick;
        int frame0, want_frame;
        double want_elapsed;
    } cases[] = {
        {"two steps, 50 ms kept", 4, -1, 0, 250, 0, 2, 50},
        {"wraps", 4, -1, 0, 100, 3, 0, 0},
        {"zero delay stops", 4, 1, 0, 250, 0, 1, 150},
        {"all steps in one call", 3, -1, 0, 1000, 0, 0, 0},
        {"not yet", 4, -1, 40, 50, 1, 1, 90},
    };
    for (const Case &c : cases) {
        // The set is shared by all rows, so every delay is written again; a zero from one row
        // would otherwise stop the animation in the next.
        for (int f = 0; f < 4; f++) set.frames[2][f].delay_ms = f == c.zero_delay_frame ? 0 : 100;
        double elapsed = c.elapsed;
        int frame = c.frame0;
        anim_advance_looping(&elapsed, c.tick, &frame, &set, 2, c.nframes);
        EXPECT_EQ(frame, c.want_frame) << c.name;
        EXPECT_DOUBLE_EQ(elapsed, c.want_elapsed) << c.name;
    }
    // With zero frames, or with direction 8, one past the last of the eight facings, the call must
    // leave both the time and the frame as they were.
    double elapsed = 0;
    int frame = 0;
    anim_advance_looping(&elapsed, 100, &frame, &set, 2, 0);
    anim_advance_looping(&elapsed, 100, &frame, &set, 8, 4);
    EXPECT_EQ(frame, 0);
    EXPECT_DOUBLE_EQ(elapsed, 0);
}

// The rows go down the order of fallbacks. Type 2 takes its npc id even though a display name is
// set, a sprite path gives the part after its last slash, and with nothing filled in type 0 ends
// at "Player" and type 1 at "Entity".
TEST(EntityRules, DisplayNameFallbacks) {
    struct Case {
        const char *name;
        int type;
        const char *display, *npc_id, *sprite_path, *want;
    } cases[] = {
        {"player's name", 0, "Ana", "", "", "Ana"},
        {"npc id without a definition", 2, "Ignored", "guard_7", "npcs/guard", "guard_7"},
        {"sprite path", 1, "", "", "enemies/wolf", "wolf"},
        {"bare sprite path", 1, "", "", "wolf", "wolf"},
        {"player fallback", 0, "", "", "", "Player"},
        {"entity fallback", 1, "", "", "", "Entity"},
    };
    for (const Case &c : cases) {
        auto e = entity(9, 0, 0);
        e->entity_type = c.type;
        snprintf(e->display_name, sizeof(e->display_name), "%s", c.display);
        snprintf(e->npc_id, sizeof(e->npc_id), "%s", c.npc_id);
        snprintf(e->sprite_path, sizeof(e->sprite_path), "%s", c.sprite_path);
        char out[64];
        EXPECT_STREQ(resolve_entity_display_name(e.get(), out, sizeof(out)), c.want) << c.name;
    }
    // "Entity" with its terminator needs 7 of these 8 bytes. Without an output buffer the result
    // is null, even though a size is passed.
    char out[8];
    EXPECT_STREQ(resolve_entity_display_name(nullptr, out, sizeof(out)), "Entity");
    EXPECT_EQ(resolve_entity_display_name(nullptr, nullptr, 4), nullptr);
}

} // namespace

namespace {

TEST(EntityRules, MapObjectLabels) {
    // Portal labels depend on this global: a target equal to the current map shows no arrow, any
    // other target is appended after one.
    snprintf(current_map_id, sizeof(current_map_id), "%s", "town");
    struct Case {
        const char *name;
        int type;
        const char *lock, *target;
        int unlocked, chest_state, level;
        const char *want;
    } cases[] = {
        {"locked door", IOBJ_DOOR, "key_a", "", 0, 0, 0, "Door (locked)"},
        {"unlocked door", IOBJ_DOOR, "key_a", "", 1, 0, 0, "Door"},
        {"portal away", IOBJ_PORTAL, "", "dungeon", 0, 0, 0, "Portal → dungeon"},
        {"portal here", IOBJ_PORTAL, "", "town", 0, 0, 0, "Portal"},
        {"stairs down", IOBJ_STAIRS_DOWN, "", "", 0, 0, 0, "Stairs down"},
        {"chest with level", IOBJ_CHEST, "", "", 0, 0, 5, "Chest (level 5+)"},
        {"opened chest", IOBJ_CHEST, "", "", 0, 1, 0, "Chest (opened)"},
        {"landmark", IOBJ_CHEST + 1, "", "", 0, 0, 0, "Object"},
    };
    for (const Case &c : cases) {
        auto o = std::make_unique<MapObject>();
        o->type = c.type;
        snprintf(o->lock_item_id, sizeof(o->lock_item_id), "%s", c.lock);
        snprintf(o->target_map, sizeof(o->target_map), "%s", c.target);
        o->unlocked = c.unlocked;
        o->chest_state = c.chest_state;
        o->required_level = c.level;
        char out[96];
        EXPECT_STREQ(map_object_label(o.get(), out, sizeof(out)), c.want) << c.name;
    }
    // The map id outlives the test, so it is emptied again for whatever runs next.
    current_map_id[0] = '\0';
}

} // namespace
