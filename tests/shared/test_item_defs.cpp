/* The arrow, potion, scroll and clothing families: their keys, defaults and
 * guesses, the clothing walk and "type" filter, localised names, and where
 * clothing strips are resolved (never outside the asset tree). */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "arrow_def.h"
#include "asset_root.h"
#include "clothes_def.h"
#include "clothes_resolve.h"
#include "loc.h"
#include "log_capture.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "spell_def.h"
#include "skill_def.h"
#include "temp_workdir.h"
#include "weapon_def.h"

namespace {

// The tests write small JSON definitions into a temporary directory, load them through each item
// family's loader and check the fields that come out, above all those the file leaves out or gets
// wrong. This helper builds one definition; extra is pasted in as raw JSON members after the id.
// The fixture loads such text as a single file and afterwards clears the loaded definitions, the
// locale and the asset resolver. The last tests check how clothing paths are resolved and how enum
// values map to names.
std::string def(const char *type, const std::string &id, const std::string &extra = "") {
    return std::string(R"({"type": ")") + type + R"(", "id": ")" + id + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

class ItemDefs : public ::testing::Test {
  protected:
    TempWorkdir wd;
    // Definitions, locale and resolver are reached through free functions and outlive the fixture,
    // so whatever is left here would leak into the next test.
    void TearDown() override {
        arrow_defs_clear();
        potion_defs_clear();
        scroll_defs_clear();
        clothes_defs_clear();
        weapon_defs_clear();
        spell_defs_clear();
        skill_defs_clear();
        loc_shutdown();
        asset_root_set_resolver(nullptr);
    }
    /* Loads text as the only file of a fresh flat directory. */
    template <typename Load>
    void load_one(Load load, const std::string &text) {
        // Removing the directory first keeps files from an earlier call out of this load.
        std::filesystem::remove_all("one");
        TempWorkdir::write("one/f.json", text);
        load("one");
    }
};

TEST_F(ItemDefs, Arrows) {
    struct Case {
        const char *id;
        const char *extra;
        ArrowType type;
        DamageType element;
        ArrowEmitterAnchor anchor;
    };
    // Without an arrow_type the id decides: "frost" gives ice, "venom" poison. The element follows
    // the type only when the file names none; "lightning" ends up physical, not fire. Anchors are
    // case-sensitive, so "TIP" falls back to the tail. A stated arrow_type beats the id, which is
    // why ice_flame is normal.
    const Case cases[] = {
        {"fire_arrow", "", ARROW_FIRE, DMG_FIRE, ARROW_EMITTER_TAIL},
        {"fire_arrow", R"("element": "lightning")", ARROW_FIRE, DMG_PHYSICAL, ARROW_EMITTER_TAIL},
        {"frost_tip", R"("emitter_anchor": "tip")", ARROW_ICE, DMG_ICE, ARROW_EMITTER_TIP},
        {"venom_bolt", R"("emitter_anchor": "TIP")", ARROW_POISON, DMG_POISON, ARROW_EMITTER_TAIL},
        {"ice_flame", R"("arrow_type": "normal")", ARROW_NORMAL, DMG_PHYSICAL, ARROW_EMITTER_TAIL},
    };
    for (const Case &c : cases) {
        load_one(arrow_defs_load, def("arrow", c.id, c.extra));
        const ArrowDef *a = arrow_def_get(c.id);
        ASSERT_NE(a, nullptr) << c.id << c.extra;
        EXPECT_EQ(a->arrow_type, c.type) << c.id << c.extra;
        EXPECT_EQ(a->element, c.element) << c.id << c.extra;
        EXPECT_EQ(a->emitter_anchor, c.anchor) << c.id << c.extra;
        // No case sets a price, so this is the default.
        EXPECT_EQ(a->base_price, 5);
    }
    // Two files with one id leave a single definition, and the repeat is not reported as a
    // duplicate.
    TempWorkdir::write("two/a.json", def("arrow", "same"));
    TempWorkdir::write("two/b.json", def("arrow", "same"));
    LogCapture log;
    EXPECT_EQ(arrow_defs_load("two"), 1);
    EXPECT_EQ(arrow_defs_count(), 1);
    EXPECT_FALSE(log.contains("duplicate")) << log.text();
}

TEST_F(ItemDefs, Potions) {
    struct Case {
        const char *id;
        const char *extra;
        PotionType type;
        float cooldown, duration;
    };
    // A cooldown of 0 counts as missing and becomes 1 second, while 2.5 is kept. A duration may be
    // 0. The type is guessed from words in the id, such as "mana" or "cure", unless potion_type is
    // given.
    const Case cases[] = {
        {"red_potion", R"("stats": {"cooldown_sec": 0, "duration_sec": 3})", POTION_HP_RESTORE, 1.0f, 3.0f},
        {"red_potion", "", POTION_HP_RESTORE, 1.0f, 0.0f},
        {"red_potion", R"("stats": {"cooldown_sec": 2.5})", POTION_HP_RESTORE, 2.5f, 0.0f},
        {"greater_mana_potion", "", POTION_MANA_RESTORE, 1.0f, 0.0f},
        {"cure_all", "", POTION_DETOX, 1.0f, 0.0f},
        {"speed_tonic", "", POTION_BUFF, 1.0f, 0.0f},
        {"oil", R"("potion_type": "weapon_enhance", "weapon_class": "a_class_name_too_long")", POTION_WEAPON_ENHANCE, 1.0f, 0.0f},
    };
    for (const Case &c : cases) {
        load_one(potion_defs_load, def("potion", c.id, c.extra));
        const PotionDef *p = potion_def_get(c.id);
        ASSERT_NE(p, nullptr) << c.id << c.extra;
        EXPECT_EQ(p->potion_type, c.type) << c.id << c.extra;
        EXPECT_EQ(p->cooldown_sec, c.cooldown) << c.id << c.extra;
        EXPECT_EQ(p->duration_sec, c.duration) << c.id << c.extra;
    }
    // The long class name is cut to 15 characters. "oil" is the last case, so its definition is
    // still loaded after the loop.
    EXPECT_STREQ(potion_def_get("oil")->weapon_class, "a_class_name_to");
}

TEST_F(ItemDefs, Scrolls) {
    struct Case {
        const char *id;
        const char *extra;
        ScrollType type;
        int amount, level;
    };
    // Only a stat upgrade gets a default amount of 1; the other types stay at 0. A negative level
    // becomes 0. When required_level is present it decides even at 0, so the 7 under
    // level_required is not used. An id with no telling word gives a teleport scroll.
    const Case cases[] = {
        {"rune-of-return", "", SCROLL_QUEST_RELIC, 0, 0},
        {"town_portal", "", SCROLL_TELEPORT, 0, 0},
        {"tome_of_fire", "", SCROLL_LEARN_SPELL, 0, 0},
        {"strength_upgrade", "", SCROLL_STAT_UPGRADE, 1, 0},
        {"strength_upgrade", R"("stat_amount": 3, "required_level": 4)", SCROLL_STAT_UPGRADE, 3, 4},
        {"plain", R"("required_level": -5)", SCROLL_TELEPORT, 0, 0},
        {"plain", R"("required_level": 0, "level_required": 7)", SCROLL_TELEPORT, 0, 0},
        {"key", R"("scroll_type": "keyitem")", SCROLL_KEYITEM, 0, 0},
    };
    for (const Case &c : cases) {
        load_one(scroll_defs_load, def("scroll", c.id, c.extra));
        const ScrollDef *s = scroll_def_get(c.id);
        ASSERT_NE(s, nullptr) << c.id << c.extra;
        EXPECT_EQ(s->scroll_type, c.type) << c.id << c.extra;
        EXPECT_EQ(s->stat_amount, c.amount) << c.id << c.extra;
        EXPECT_EQ(s->required_level, c.level) << c.id << c.extra;
    }
}

TEST_F(ItemDefs, ClothesWalkFilterAndSlots) {
    // The walk reads exactly one level of subdirectories: a file directly in clothes, one two
    // levels down and one in a dot directory are all passed over.
    TempWorkdir::write("clothes/x.json", def("clothes", "top_level_vest"));
    TempWorkdir::write("clothes/head/x.json", def("clothes", "leather_cap"));
    TempWorkdir::write("clothes/belt/x.json", def("armor", "iron_belt_buckle"));
    TempWorkdir::write("clothes/off/x.json", def("shield", "wooden_buckler"));
    // This file lies where the walk does read, so it is the "type" that keeps it out. Clothes,
    // armor and shield are accepted, which gives the count of 3.
    TempWorkdir::write("clothes/off/y.json", def("weapon", "sword"));
    TempWorkdir::write("clothes/.hidden/x.json", def("clothes", "hidden_hat"));
    TempWorkdir::write("clothes/head/deeper/x.json", def("clothes", "deep_hat"));
    EXPECT_EQ(clothes_defs_load("clothes"), 3);
    EXPECT_EQ(clothes_def_get("top_level_vest"), nullptr);
    EXPECT_EQ(clothes_def_get("hidden_hat"), nullptr);
    EXPECT_EQ(clothes_def_get("deep_hat"), nullptr);
    EXPECT_EQ(clothes_def_get("sword"), nullptr);
    ASSERT_NE(clothes_def_get("leather_cap"), nullptr);
    EXPECT_EQ(clothes_def_get("leather_cap")->slot, CLOTHES_HEAD);
    // None of the files states a slot. "buckle" is also the start of "buckler", yet the two ids
    // must come out as belt and shield.
    EXPECT_EQ(clothes_def_get("iron_belt_buckle")->slot, CLOTHES_BELT);
    EXPECT_EQ(clothes_def_get("wooden_buckler")->slot, CLOTHES_SHIELD);
    // The default sprite path is built from the id and leaves out the subdirectory the file was
    // in.
    EXPECT_STREQ(clothes_def_get("leather_cap")->sprite_base, "clothes/leather_cap");
}

TEST_F(ItemDefs, NamesAndDescriptionsAreLocalised) {
    // Each definition has an entry for its name or its description, not both, so one field shows
    // the translation and the other what remains without one. Keys start with the family: item,
    // spell or skill.
    TempWorkdir::write("assets/locale/en.json", R"({"item.short_bow.name": "Short Bow",
        "item.red.desc": "Heals.", "spell.bolt.name": "Bolt", "skill.dash.desc": "Runs."})");
    ASSERT_EQ(loc_init("en"), 0);
    load_one(weapon_defs_load, def("weapon", "short_bow", R"("display_name": "file name")"));
    // The locale entry wins over the display_name in the file.
    EXPECT_STREQ(weapon_def_get("short_bow")->display_name, "Short Bow");
    load_one(potion_defs_load, def("potion", "red", R"("description": "file text")"));
    EXPECT_STREQ(potion_def_get("red")->display_name, "red") << "no entry: the id stays";
    EXPECT_STREQ(potion_def_get("red")->description, "Heals.");
    load_one(spell_defs_load, R"({"id": "bolt", "display_name": "file", "description": "file text"})");
    EXPECT_STREQ(spell_def_get("bolt")->display_name, "Bolt");
    // There is no entry for this description, so the file's own text stays.
    EXPECT_STREQ(spell_def_get("bolt")->description, "file text");
    load_one(skill_defs_load, R"({"id": "dash", "name": "Dash", "description": "file", "skill_type": "active",
        "target_type": "", "particle_emitter_id": "", "effect_type": "", "stat_modifier": "",
        "sound_activate": "", "sound_impact": "", "icon_id": "", "required_level": 1, "stamina_cost": 1,
        "cooldown_ms": 1, "range_tiles": 1, "aoe_radius": 0, "effect_value": 0, "effect_duration_ms": 0,
        "modifier_value": 0})");
    ASSERT_NE(skill_def_get("dash"), nullptr);
    EXPECT_STREQ(skill_def_get("dash")->name, "Dash");
    EXPECT_STREQ(skill_def_get("dash")->description, "Runs.");
}

// Maps a path into cache/ without creating anything there, so the caller gets a path with no
// directory behind it.
const char *fake_resolver(const char *rel, char *buf, size_t buf_sz) {
    snprintf(buf, buf_sz, "cache/%s", rel);
    return buf;
}

TEST_F(ItemDefs, ClothesResolve) {
    std::filesystem::create_directories("assets/clothes/man/tunic");
    std::filesystem::create_directories("assets/clothes/elf/tunic");
    // A plain file under the item's name must not pass for a strip, which has to be a directory.
    TempWorkdir::write("assets/clothes/man/plain", "not a directory");
    // This makes outside/x a real directory. Type "../../outside" with item "x" would lead from
    // assets/clothes to exactly that place, so a NULL answer there shows a refusal and not just a
    // missing target.
    TempWorkdir::write("outside/x/marker", "");
    struct Case {
        const char *item, *type;
        const char *result;  /* NULL: no answer */
        const char *message; /* exact line, or NULL for none */
    };
    // A NULL or empty type means "man". A missing item is no error and is not logged, while an
    // item without a strip gets a line naming it, with a NULL type printed as "(null)".
    const Case cases[] = {
        {"", "man", nullptr, nullptr},
        {nullptr, "man", nullptr, nullptr},
        {"tunic", nullptr, "assets/clothes/man/tunic", nullptr},
        {"tunic", "", "assets/clothes/man/tunic", nullptr},
        {"tunic", "elf", "assets/clothes/elf/tunic", nullptr},
        {"plain", nullptr, nullptr, "clothes_resolve: no strip for 'plain' type '(null)'"},
        {"../../outside/x", nullptr, nullptr, nullptr},
        {"x", "..", nullptr, nullptr},
        {"x", "../../outside", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        const char *got = clothes_resolve(c.item, c.type);
        if (c.result) {
            EXPECT_STREQ(got, c.result) << (c.item ? c.item : "(null)");
        } else {
            EXPECT_EQ(got, nullptr) << (c.item ? c.item : "(null)");
        }
        if (c.message) {
            EXPECT_TRUE(log.has(c.message)) << log.text();
        }
        // Without an item the log has to be completely empty, not merely free of one message.
        if (!c.item || !c.item[0]) {
            EXPECT_EQ(log.text(), "");
        }
    }
    asset_root_set_resolver(fake_resolver);
    LogCapture log;
    // With a resolver set, a strip that is not there yet gives NULL and its own message, although
    // the same item was found under assets before.
    EXPECT_EQ(clothes_resolve("tunic", "elf"), nullptr);
    EXPECT_TRUE(log.has("clothes_resolve: 'tunic' type 'elf' not cached yet — fetch queued"));
    // Paths that climb out are refused with a resolver in place as well.
    EXPECT_EQ(clothes_resolve("../x", "elf"), nullptr);
}

TEST_F(ItemDefs, EnumNames) {
    // The count value lies past the real types and gets the fallback name.
    EXPECT_STREQ(arrow_type_name(ARROW_TYPE_COUNT), "Unknown");
    EXPECT_STREQ(potion_type_name(POTION_WEAPON_ENHANCE), "Weapon Enhance");
    EXPECT_STREQ(scroll_type_name(SCROLL_MATERIAL), "Crafting Material");
    EXPECT_EQ(scroll_type_from_string("Teleport"), SCROLL_TELEPORT);
    EXPECT_EQ(scroll_type_from_string("recipe"), SCROLL_RECIPE);
    EXPECT_STREQ(clothes_slot_name(CLOTHES_BELT), "Belt");
    // Slot names are case-sensitive here: "Head" is not recognised and falls back to the chest.
    EXPECT_EQ(clothes_slot_from_string("Head"), CLOTHES_CHEST);
    EXPECT_EQ(guess_clothes_slot("chain_cap"), CLOTHES_HEAD);
    EXPECT_EQ(guess_clothes_slot("plate_boots"), CLOTHES_FEET);
}

} // namespace
