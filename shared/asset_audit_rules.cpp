/* The audit's rules per content family, for the music index, the map
 * chunks and the recipes: which references must resolve, which files a
 * definition implies, and the finding each failure gives. Every file a rule
 * finds is referenced so that the orphan scan passes over it. */
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "arrow_def.h"
#include "asset_audit_internal.h"
#include "clothes_def.h"
#include "dialog_def.h"
#include "directions.h"
#include "ground_sprite_places.h"
#include "inventory.h"
#include "music_index.h"
#include "npc_def.h"
#include "particle_emitter_def.h"
#include "potion_def.h"
#include "quest_def.h"
#include "recipe_def.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "static_object_def.h"
#include "vaskoro/n_json_locale.h"
#include "weapon_def.h"

namespace {

/* An item is a weapon, clothing, potion, scroll or arrow; empty is none. */
bool item_id_resolves(const char *id) {
    // A null or empty id does not resolve. Callers for which an empty field means "nothing set"
    // must test id[0] themselves, as the drop table and recipe checks do; the shop and quest
    // reward loops pass the id straight in, so an empty entry there is reported.
    if (!id || !id[0]) return false;
    // Tables are tried in turn until one knows the id. A new item family needs its lookup added
    // here, or quests, shops, drop tables and recipes that name its items will report them as
    // missing.
    return weapon_def_get(id) || clothes_def_get(id) || potion_def_get(id) || scroll_def_get(id) ||
           arrow_def_get(id);
}

// "weapons/iron_sword" gives "iron_sword" and a path with no slash comes back whole. A path that
// ends in a slash gives an empty string.
std::string last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}

void rule_weapons(AuditCtx &c) {
    for (int i = 0; i < weapon_defs_count(); i++) {
        const WeaponDef *w = weapon_def_get_by_index(i);
        const char *id = w->item_id;
        audit_check_sprite_dir(c, "weapons", id, w->sprite_base);
        // Strips are looked for only in a directory that exists, so an empty or absent sprite_base
        // gives no second finding about strips.
        if (w->sprite_base[0] && audit_is_dir(c, w->sprite_base)) {
            std::string base = last_component(w->sprite_base);
            if (!audit_walk_strips(c, w->sprite_base, base, false))
                audit_add(c, AUDIT_ERROR, AUDIT_SPRITE_MISSING, "weapons", id, w->sprite_base,
                          "no '%s_walk_*.png' strips in '%s' — held weapon would render invisible (file prefix must "
                          "match sprite_base's basename)",
                          base.c_str(), w->sprite_base);
        }
        audit_check_sound(c, "weapons", id, w->sfx_attack);
        audit_check_sound(c, "weapons", id, w->sfx_hit);
        audit_check_icon(c, "weapons", "weapons", id);
        audit_ref(c, std::string("weapons/") + id + ".json");
    }
}

// A garment may exist for one body type or both. The types are judged separately, by whether
// clothes/<type>/<id>.json exists, and their results meet again in any_dir.
void rule_clothes(AuditCtx &c) {
    static const char *const types[] = {"man", "woman"};
    for (int i = 0; i < clothes_defs_count(); i++) {
        const ClothesDef *d = clothes_def_get_by_index(i);
        const char *id = d->item_id;
        // Set when either type has a directory named after the item. One is enough, so the error
        // for having none has to wait until both types have been looked at.
        bool any_dir = false;
        for (const char *type : types) {
            std::string tdir = std::string("clothes/") + type;
            // This looks under the item id, not under sprite_base, and comes before the JSON test:
            // a directory with no JSON beside it still counts and still has its entries
            // referenced.
            if (audit_is_dir(c, tdir + "/" + id)) {
                any_dir = true;
                audit_ref_dir_entries(c, tdir + "/" + id);
            }
            // No JSON for this type means the item does not exist for it. A garment defined only
            // under woman therefore gives no icon or strip finding for man.
            if (!audit_is_file(c, tdir + "/" + id + ".json")) continue;
            audit_ref(c, tdir + "/" + id + ".json");
            std::string icon = std::string("icons/clothes/") + type + "/" + id + ".png";
            audit_ref(c, icon);
            if (!audit_is_file(c, icon))
                audit_add(c, AUDIT_INFO, AUDIT_MISSING_ICON, "clothes", id, "",
                          "icon '%s' missing — run `python3 generate_icons.py`", icon.c_str());
            // The file prefix comes from the last part of sprite_base, so a garment can reuse
            // another one's art; with sprite_base empty the prefix is the item id.
            std::string base = d->sprite_base[0] ? last_component(d->sprite_base) : std::string(id);
            // The prefix stays base in both searches and only the folder changes. With id
            // "red_shirt_2" and base "red_shirt", clothes/man/red_shirt is searched first, then
            // clothes/man/red_shirt_2, both for files that start with "red_shirt". The second
            // search runs only when the first finds nothing.
            if (!audit_walk_strips(c, tdir + "/" + base, base, true) && !audit_walk_strips(c, tdir + "/" + id, base, true))
                audit_add(c, AUDIT_ERROR, AUDIT_SPRITE_MISSING, "clothes", id, (tdir + "/" + base).c_str(),
                          "no '%.48s_walk_*.png' (or bare '%.48s_*.png') strips under clothes/%.8s/{%.48s,%.48s}/ — "
                          "worn item would render the base-cloth fallback on its layer",
                          base.c_str(), base.c_str(), type, base.c_str(), id);
        }
        if (!any_dir)
            audit_add(c, AUDIT_ERROR, AUDIT_SPRITE_MISSING, "clothes", id, "",
                      "no sprite directory under clothes/{man,woman}/%s/", id);
    }
}

// Neither family has a sprite path field in use here: the directory is built from the id. The
// temporary string behind c_str() lives until the call returns, so the pointer is good for the
// call but must not be kept.
void rule_potions_scrolls(AuditCtx &c) {
    for (int i = 0; i < potion_defs_count(); i++) {
        const char *id = potion_def_get_by_index(i)->item_id;
        audit_check_sprite_dir(c, "potions", id, (std::string("potions/") + id).c_str());
        audit_check_icon(c, "potions", "potions", id);
        audit_ref(c, std::string("potions/") + id + ".json");
    }
    for (int i = 0; i < scroll_defs_count(); i++) {
        const ScrollDef *s = scroll_def_get_by_index(i);
        const char *id = s->item_id;
        audit_check_sprite_dir(c, "scrolls", id, (std::string("scrolls/") + id).c_str());
        audit_check_icon(c, "scrolls", "scrolls", id);
        // The target is looked up for the two learning types alone, each in its own table. An
        // empty target passes, and the target of any other scroll type is not examined.
        if (s->scroll_type == SCROLL_LEARN_SPELL && s->target[0] && !spell_def_get(s->target))
            audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "scrolls", id, "",
                      "scroll target spell '%s' not found — fix target or add the spell", s->target);
        if (s->scroll_type == SCROLL_LEARN_SKILL && s->target[0] && !skill_def_get(s->target))
            audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "scrolls", id, "",
                      "scroll target skill '%s' not found — fix target or add the skill", s->target);
        audit_ref(c, std::string("scrolls/") + id + ".json");
    }
}

/* The client draws a cast from the spell's effect strip and its frame
 * descriptor beside it; without either the cast shows nothing and the
 * client warns on every cast, so a spell without them is worth a warning. */
void check_effect_strip(AuditCtx &c, const char *id, const std::string &strip) {
    // Swaps the extension: "spells/Fire/bolt/bolt.png" becomes "spells/Fire/bolt/bolt.txt". The
    // strip has to end in a four-character extension; on a shorter string the subtraction would
    // wrap and substr would return the whole string. The one caller appends ".png" itself.
    const std::string desc = strip.substr(0, strip.size() - 4) + ".txt";
    // At most one finding per spell: the descriptor is looked at only once the strip is known to
    // exist.
    if (!audit_is_file(c, strip))
        audit_add(c, AUDIT_WARN, AUDIT_SPRITE_MISSING, "spells", id, strip.c_str(),
                  "effect strip '%s' missing — the cast would show no effect", strip.c_str());
    else if (!audit_is_file(c, desc))
        audit_add(c, AUDIT_WARN, AUDIT_SPRITE_MISSING, "spells", id, desc.c_str(),
                  "effect strip descriptor '%s' missing — the strip would draw no frames", desc.c_str());
}

void rule_spells(AuditCtx &c) {
    for (int i = 0; i < spell_defs_count(); i++) {
        const SpellDef *s = spell_def_get_by_index(i);
        const char *id = s->spell_id;
        // The id is split at its first slash. "Fire/bolt" gives the directory "spells/Fire/bolt"
        // and, inside it, the strip "bolt.png".
        const char *slash = strchr(id, '/');
        if (!slash) {
            audit_add(c, AUDIT_ERROR, AUDIT_INVALID_ENUM, "spells", id, "", "spell id '%s' missing 'School/' prefix", id);
            // Without a slash there is no strip name to build, so the remaining checks and
            // references for this spell are skipped and the one error stands for them all.
            continue;
        }
        std::string dir = std::string("spells/") + id;
        const std::string strip = dir + "/" + (slash + 1) + ".png";
        // The strip is checked only inside an existing directory, so a spell with no directory
        // gives one error and not a strip warning on top.
        if (audit_is_dir(c, dir)) {
            audit_ref_dir_entries(c, dir);
            check_effect_strip(c, id, strip);
        } else {
            audit_add(c, AUDIT_ERROR, AUDIT_SPRITE_MISSING, "spells", id, dir.c_str(), "spell sprite dir '%s' missing",
                      dir.c_str());
        }
        audit_ref(c, strip);
        audit_check_sound(c, "spells", id, s->sfx_cast);
        audit_check_sound(c, "spells", id, s->sfx_impact);
        audit_ref(c, dir + ".json");
        audit_check_icon(c, "spells", "spells", id);
        // From here on the checks concern the status effect. A check meant for all spells must go
        // above this line.
        if (!s->has_status_effect) continue;
        const StatusEffect &e = s->status_effect_template;
        if (e.effect_key[0]) {
            std::string icon = std::string("icons/status/") + e.effect_key + ".png";
            // Several spells can share one effect_key. The icon is tested only while it is not yet
            // in the reference set, and it is referenced before the file test, so a missing icon
            // shared by three spells is reported once, under the first of them.
            if (!refset_has(&c.refs, icon.c_str())) {
                audit_ref(c, icon);
                if (!audit_is_file(c, icon))
                    audit_add(c, AUDIT_INFO, AUDIT_MISSING_ICON, "spells", id, "",
                              "status icon '%s' missing — run `python3 generate_icons.py`", icon.c_str());
            }
        }
        // An empty emitter id means the effect has no particles and is fine; a filled one must
        // name a loaded emitter definition.
        if (e.particle_emitter_id[0] && !particle_emitter_def_get(e.particle_emitter_id))
            audit_add(c, AUDIT_ERROR, AUDIT_PARTICLE_EMITTER_MISSING, "spells", id, "",
                      "status_effect.particle_emitter_id '%s' has no matching assets/particles/<stem>.json",
                      e.particle_emitter_id);
    }
}

void rule_skills_arrows(AuditCtx &c) {
    for (int i = 0; i < skill_defs_count(); i++) {
        const SkillDef *s = skill_def_get_by_index(i);
        std::string icon = std::string("icons/skills/") + s->id + ".png";
        audit_ref(c, icon);
        // A missing skill icon is an error, whereas a missing clothes or status icon is reported
        // as information.
        if (!audit_is_file(c, icon))
            audit_add(c, AUDIT_ERROR, AUDIT_MISSING_ICON, "skills", s->id, icon.c_str(),
                      "skill icon '%s' missing — run `python3 generate_icons.py` or add the PNG", icon.c_str());
        audit_check_sound(c, "skills", s->id, s->sound_activate);
        audit_check_sound(c, "skills", s->id, s->sound_impact);
    }
    for (int i = 0; i < arrow_defs_count(); i++) {
        const char *id = arrow_def_get_by_index(i)->arrow_id;
        // The finding category and the folder differ for arrows: findings are filed under "arrows"
        // while the files live in ammo/arrows.
        audit_check_icon(c, "arrows", "ammo/arrows", id);
        audit_ref(c, std::string("ammo/arrows/") + id + ".json");
    }
}

void rule_quests(AuditCtx &c) {
    for (int i = 0; i < quest_defs_count(); i++) {
        const QuestDef *q = quest_def_get_by_index(i);
        const char *id = q->quest_id;
        audit_ref(c, std::string("quests/") + id + ".json");
        // Giver, turn-in NPC and prerequisite are all optional: empty passes, a filled one must
        // resolve.
        if (q->giver_npc[0] && !npc_def_get(q->giver_npc))
            audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "quests", id, "", "giver_npc '%s' not found in NPC defs",
                      q->giver_npc);
        if (q->turnin_npc[0] && !npc_def_get(q->turnin_npc))
            audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "quests", id, "", "turnin_npc '%s' not found in NPC defs",
                      q->turnin_npc);
        if (q->prerequisite[0] && !quest_def_get(q->prerequisite))
            audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "quests", id, "", "prerequisite quest '%s' not found",
                      q->prerequisite);
        for (int s = 0; s < q->stage_count; s++) {
            const QuestStage &st = q->stages[s];
            // A stage with no target has nothing to resolve, and the target of a location stage is
            // neither an item nor an NPC, so both are passed over.
            if (!st.target_id[0] || st.type == STAGE_REACH_LOCATION) continue;
            // A collect stage is looked up among the items, and whatever type is left is taken to
            // name an NPC. A new stage type with another kind of target needs its own case here,
            // or its targets will be reported as missing NPCs.
            bool ok = st.type == STAGE_COLLECT ? item_id_resolves(st.target_id) : npc_def_get(st.target_id) != nullptr;
            if (!ok)
                audit_add(c, AUDIT_ERROR, AUDIT_QUEST_TARGET_MISSING, "quests", id, "",
                          "stage '%s' (%s) target_id '%s' not found", st.stage_id, stage_type_name(st.type),
                          st.target_id);
        }
        for (int r = 0; r < q->item_reward_count; r++) {
            const char *item = q->item_rewards[r].item_id;
            // "gold" is accepted by its exact, case-sensitive spelling without any table lookup.
            // An empty reward id is not "gold" and does not resolve, so it is reported.
            if (strcmp(item, "gold") != 0 && !item_id_resolves(item))
                audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "quests", id, "",
                          "reward item '%s' not found in any item def table", item);
        }
    }
}

// An action of the form "verb:argument" is split at its first colon: "start_quest:rats" looks up
// quest "rats". The argument runs to the end of the string, so a later colon or a trailing space
// becomes part of the id looked up.
void check_dialog_action(AuditCtx &c, const char *id, const char *action) {
    const char *colon = strchr(action, ':');
    // Actions with no colon, an empty verb, a verb over 63 characters or an empty argument name
    // nothing that can be looked up, so they pass without a finding.
    if (!colon || colon == action || colon - action > 63 || !colon[1]) return;
    std::string verb(action, static_cast<size_t>(colon - action));
    const char *arg = colon + 1;
    // Verbs outside these groups fall through without a finding. A new verb that names a
    // definition has to be added to this chain before its argument is checked.
    if ((verb == "start_quest" || verb == "give_quest" || verb == "complete_quest") && !quest_def_get(arg))
        audit_add(c, AUDIT_ERROR, AUDIT_DIALOG_ACTION_QUEST_MISSING, "dialogs", id, "",
                  "action '%s' references unknown quest '%s'", verb.c_str(), arg);
    else if ((verb == "learn_skill" || verb == "learn_skill_offer") && !skill_def_get(arg))
        audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "dialogs", id, "", "action '%s' references unknown skill '%s'",
                  verb.c_str(), arg);
    else if (verb == "learn_recipe" && !recipe_def_get(arg))
        audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "dialogs", id, "",
                  "action 'learn_recipe' references unknown recipe '%s'", arg);
}

void rule_dialogs(AuditCtx &c) {
    for (int i = 0; i < dialog_defs_count(); i++) {
        const DialogDef *d = dialog_def_get_by_index(i);
        const char *id = d->dialog_id;
        audit_ref(c, std::string("dialogs/") + id + ".json");
        for (int n = 0; n < d->node_count; n++) {
            const DialogNode &node = d->nodes[n];
            for (int r = 0; r < node.response_count; r++) {
                const DialogResponse &resp = node.responses[r];
                // The target is searched in this same dialog, so a jump cannot name a node of
                // another one. An empty goto and the literal "END" are accepted without a node of
                // that name.
                if (resp.goto_node[0] && strcmp(resp.goto_node, "END") != 0 && !dialog_get_node(d, resp.goto_node))
                    audit_add(c, AUDIT_ERROR, AUDIT_DIALOG_GOTO_MISSING, "dialogs", id, "",
                              "node '%s' response '%s' goto '%s' not found", node.id, resp.keyword, resp.goto_node);
                // Runs whether or not the goto resolved, so one response can give two findings.
                check_dialog_action(c, id, resp.action);
            }
        }
    }
}

void rule_npcs(AuditCtx &c) {
    for (int i = 0; i < npc_defs_count(); i++) {
        const NpcDef *n = npc_def_get_by_index(i);
        // The friendly flag picks both the category shown in findings and the folder the JSON is
        // expected in. Changing the flag on a definition means its file must move between npcs/
        // and enemies/ too.
        const char *cat = n->is_friendly ? "npcs" : "enemies";
        const char *id = n->id;
        audit_ref(c, std::string(cat) + "/" + id + ".json");
        audit_check_sprite_dir(c, cat, id, n->sprite_base);
        if (n->dialog_id[0] && !dialog_def_get(n->dialog_id))
            audit_add(c, AUDIT_ERROR, AUDIT_NPC_DIALOG_MISSING, cat, id, "",
                      "dialog '%s' not found — fix the field or add the dialog JSON", n->dialog_id);
        if (n->equipped_weapon[0] && !weapon_def_get(n->equipped_weapon))
            audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, cat, id, "", "equipped_weapon '%s' not in weapon defs",
                      n->equipped_weapon);
        // The slots are a fixed array in which empty entries are normal, so all are visited and
        // the index goes into the message to tell which slot is wrong.
        for (int s = 0; s < NPC_CLOTHES_SLOTS; s++)
            if (n->equipped_clothes[s][0] && !clothes_def_get(n->equipped_clothes[s]))
                audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, cat, id, "", "equipped_clothes[%d]='%s' not in clothes defs",
                          s, n->equipped_clothes[s]);
        // Unlike the loops below, this one has no test for an empty id: a shop entry without an
        // item is itself a finding.
        for (int s = 0; s < n->shop_item_count; s++)
            if (!item_id_resolves(n->shop_items[s].item_id))
                audit_add(c, AUDIT_ERROR, AUDIT_SHOP_ITEM_MISSING, cat, id, "",
                          "shop item '%s' not found in any item def table", n->shop_items[s].item_id);
        for (int s = 0; s < n->spell_shop_item_count; s++) {
            const char *sp = n->spell_shop_items[s].spell_id;
            if (sp[0] && !spell_def_get(sp))
                audit_add(c, AUDIT_ERROR, AUDIT_SPELL_SHOP_MISSING, cat, id, "", "spell_shop spell '%s' not found", sp);
        }
        for (int s = 0; s < n->skill_shop_item_count; s++) {
            const char *sk = n->skill_shop_items[s].skill_id;
            if (sk[0] && !skill_def_get(sk))
                audit_add(c, AUDIT_ERROR, AUDIT_SKILL_SHOP_MISSING, cat, id, "", "skill_shop skill '%s' not found", sk);
        }
        for (int s = 0; s < n->drop_table_count; s++) {
            const char *it = n->drop_table[s].item_id;
            if (it[0] && !item_id_resolves(it))
                audit_add(c, AUDIT_ERROR, AUDIT_LOOT_TABLE_MISSING, cat, id, "",
                          "drop_table item '%s' not found in any item def table", it);
        }
        for (int s = 0; s < n->num_sounds; s++) audit_check_sound(c, cat, id, n->sounds[s].path);
        for (int s = 0; s < n->particle_emitter_count; s++) {
            const char *pe = n->particle_emitters[s];
            if (pe[0] && !particle_emitter_def_get(pe))
                audit_add(c, AUDIT_ERROR, AUDIT_PARTICLE_EMITTER_MISSING, cat, id, "",
                          "particle_emitters[%d] '%s' has no matching assets/particles/<stem>.json", s, pe);
        }
        // These entries are arrow ids, so they are looked up in the arrow table and not among the
        // weapons.
        for (int s = 0; s < n->ranged_attack_count; s++) {
            const char *ra = n->ranged_attacks[s];
            if (ra[0] && !arrow_def_get(ra))
                audit_add(c, AUDIT_ERROR, AUDIT_NPC_RANGED_ARROW_MISSING, cat, id, "",
                          "ranged_attacks[%d] '%s' has no matching arrow_def", s, ra);
        }
        for (int s = 0; s < n->spell_count; s++) {
            const char *sp = n->spells[s];
            if (sp[0] && !spell_def_get(sp))
                audit_add(c, AUDIT_ERROR, AUDIT_NPC_SPELL_MISSING, cat, id, "", "spells[%d] '%s' has no matching spell_def",
                          s, sp);
        }
    }
}

// A missing key, a value that is not a number and a number out of range all give dflt, so the
// caller cannot tell these cases apart. Fractions are cut toward zero: 3.9 gives 3.
int json_int(const cJSON *o, const char *key, int dflt) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (!cJSON_IsNumber(v)) return dflt;
    double d = v->valuedouble;
    // Converting a double outside int's range is undefined, so the range is tested first. The test
    // is written as a negated "in range" because NaN fails both comparisons and so also ends up
    // with dflt.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return dflt;
    return static_cast<int>(d);
}

// The result is never null, so callers can test its first character directly. It points into the
// parsed tree and dies with cJSON_Delete; copy it to keep it longer.
const char *json_str(const cJSON *o, const char *key) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(v) && v->valuestring ? v->valuestring : "";
}

/* The first of the candidate PNGs that exists is referenced; false when none. */
bool any_png(AuditCtx &c, std::initializer_list<std::string> stems) {
    // The order of the stems is the order of preference. The search stops at the first hit, so
    // later candidates that also exist are not referenced by this call.
    for (const std::string &s : stems) {
        std::string rel = s + ".png";
        if (audit_is_file(c, rel)) {
            audit_ref(c, rel);
            return true;
        }
    }
    return false;
}

/* What a ground place gives, as the client's sprite loader takes it: the
 * first prefix ("<base>_ground", then the bare "<base>") with any facing on
 * disk (strip and descriptor) is the set, and its north facing is the frame
 * drawn. */
enum class GroundFound { None, NoNorth, Drawn };

GroundFound ground_place(AuditCtx &c, const GroundSpritePlace &p) {
    const std::string names[] = {std::string(p.base) + GROUND_SPRITE_SUFFIX, std::string(p.base)};
    // For base "iron_sword" the prefixes are "iron_sword" plus GROUND_SPRITE_SUFFIX, then
    // "iron_sword" alone.
    for (const std::string &prefix : names) {
        bool any = false;
        for (const char *d : DIR_NAMES) {
            const std::string stem = std::string(p.dir) + "/" + prefix + "_" + d;
            // A facing counts only as a pair: a PNG without its .txt is treated as absent.
            if (audit_is_file(c, stem + ".png") && audit_is_file(c, stem + ".txt")) any = true;
        }
        // Only a prefix with no complete facing lets the search go on. Once one is found the
        // answer is final, so a suffixed set that lacks its north facing gives NoNorth even if the
        // bare set is complete.
        if (!any) continue;
        // This relies on DIR_NAMES starting with north. Reordering that table would make the check
        // look at another facing.
        const std::string north = std::string(p.dir) + "/" + prefix + "_" + DIR_NAMES[0];
        if (!audit_is_file(c, north + ".png") || !audit_is_file(c, north + ".txt")) return GroundFound::NoNorth;
        // Just the north pair is referenced here, since that is the frame drawn; the set's other
        // facings are left to whatever else references them.
        audit_ref(c, north + ".png");
        audit_ref(c, north + ".txt");
        return GroundFound::Drawn;
    }
    return GroundFound::None;
}

/* An item dropped on the ground is drawn with its own picture, else its
 * type's generic one, else as a plain diamond nobody can tell apart: the
 * last is a warning, so a strict run keeps every item pictured. */
void check_ground_picture(AuditCtx &c, const char *category, int type, const char *id) {
    GroundSpritePlace places[GROUND_SPRITE_OWN_PLACES];
    const int n = ground_sprite_own_places(type, id, places);
    for (int i = 0; i < n; i++) {
        // The item's own places are tried in order and the first one that holds any facing
        // decides: a drawable one ends the check quietly, one without north ends it with a
        // warning. Only None moves on to the next place, and after the last to the generic
        // picture.
        const GroundFound f = ground_place(c, places[i]);
        if (f == GroundFound::Drawn) return;
        if (f == GroundFound::NoNorth) {
            audit_add(c, AUDIT_WARN, AUDIT_SPRITE_MISSING, category, id, places[i].dir,
                      "ground strips in '%s' lack the north facing ('_%s') the ground draws — the item would lie "
                      "there as a plain diamond",
                      places[i].dir, DIR_NAMES[0]);
            return;
        }
    }
    /* gold's own place is its generic one: asked once */
    GroundSpritePlace generic;
    // The generic place is read only when the call says it filled it in, which is why that test
    // comes first. Places are compared by directory alone.
    if (ground_sprite_generic_place(type, &generic) && strcmp(generic.dir, places[0].dir) != 0) {
        const GroundFound f = ground_place(c, generic);
        if (f == GroundFound::Drawn) return;
        if (f == GroundFound::NoNorth) {
            audit_add(c, AUDIT_WARN, AUDIT_SPRITE_MISSING, category, id, generic.dir,
                      "generic ground strips in '%s' lack the north facing ('_%s') — the item would lie on the "
                      "ground as a plain diamond",
                      generic.dir, DIR_NAMES[0]);
            return;
        }
        // Neither the own nor the generic place holds a complete facing. The message names the
        // first own place and the suffixed file name, although the bare name would have been
        // accepted too.
        audit_add(c, AUDIT_WARN, AUDIT_SPRITE_MISSING, category, id, "",
                  "no ground picture: neither '%s/%s%s_n.png' nor the generic '%s/%s%s_n.png' (each with its .txt) "
                  "— the item would lie on the ground as a plain diamond",
                  places[0].dir, places[0].base, GROUND_SPRITE_SUFFIX, generic.dir, generic.base,
                  GROUND_SPRITE_SUFFIX);
        return;
    }
    audit_add(c, AUDIT_WARN, AUDIT_SPRITE_MISSING, category, id, "",
              "no ground picture: '%s/%s%s_n.png' (with its .txt) missing — the item would lie on the ground as a "
              "plain diamond",
              places[0].dir, places[0].base, GROUND_SPRITE_SUFFIX);
}

void rule_ground_pictures(AuditCtx &c) {
    for (int i = 0; i < weapon_defs_count(); i++)
        check_ground_picture(c, "weapons", ITEM_WEAPON, weapon_def_get_by_index(i)->item_id);
    for (int i = 0; i < clothes_defs_count(); i++)
        check_ground_picture(c, "clothes", ITEM_CLOTHES, clothes_def_get_by_index(i)->item_id);
    for (int i = 0; i < potion_defs_count(); i++)
        check_ground_picture(c, "potions", ITEM_POTION, potion_def_get_by_index(i)->item_id);
    for (int i = 0; i < scroll_defs_count(); i++)
        check_ground_picture(c, "scrolls", ITEM_SCROLL, scroll_def_get_by_index(i)->item_id);
    for (int i = 0; i < arrow_defs_count(); i++)
        check_ground_picture(c, "arrows", ITEM_ARROW, arrow_def_get_by_index(i)->arrow_id);
    /* a tree with items has a bag, and the gold in a bag can be dropped */
    const int items = weapon_defs_count() + clothes_defs_count() + potion_defs_count() + scroll_defs_count() +
                      arrow_defs_count();
    // Gold has no definition table, so it is checked by name, once. With no items at all the check
    // is skipped, so an empty asset tree gives no warning about gold.
    if (items > 0) check_ground_picture(c, "money", ITEM_MONEY, "gold");
}

} // namespace

// The rules see what the definition tables hold, so the tables must be loaded before this is
// called. Map chunks, recipes and the music index have their own entry points below.
void audit_rules_families(AuditCtx &c) {
    rule_weapons(c);
    rule_clothes(c);
    rule_potions_scrolls(c);
    rule_ground_pictures(c);
    rule_spells(c);
    rule_skills_arrows(c);
    rule_quests(c);
    rule_dialogs(c);
    rule_npcs(c);
}

void audit_rules_music(AuditCtx &c) {
    // Static, so a single index is reused by all calls; two threads must not run this function at
    // once.
    static MusicIndex m;
    music_index_load((c.root + "/musics/music_index.json").c_str(), &m);
    audit_ref(c, "musics/music_index.json");
    for (int i = 0; i < m.count; i++) {
        const MusicTrack &t = m.tracks[i];
        // A track may have no file of its own; such an entry is skipped.
        if (!t.asset[0]) continue;
        if (audit_is_file(c, t.asset))
            audit_ref(c, t.asset);
        else
            audit_add(c, AUDIT_ERROR, AUDIT_BROKEN_REF, "musics", t.name, t.asset, "music track id %d ('%s') asset '%s' missing",
                      t.id, t.name, t.asset);
    }
}

void audit_check_chunk_text(AuditCtx &c, const char *map, const char *file, const char *text, size_t len) {
    std::string path = std::string("maps/") + map + "/" + file;
    // Null text, zero length and a failed parse all end in a null root, so they share the one
    // finding below. The caller reports a file it could not read by passing an empty text.
    cJSON *root = (text && len > 0) ? json_parse_c_locale(text, len) : nullptr;
    if (!root) {
        audit_add(c, AUDIT_ERROR, AUDIT_BAD_DESCRIPTOR, "maps", map, path.c_str(),
                  "chunk file not checked: unreadable, empty, too large or not JSON");
        return;
    }
    const cJSON *e;
    // A missing "static_objects" key gives a null array, over which the loop runs zero times, so a
    // chunk without that section is valid. The two loops further down work the same way.
    cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(root, "static_objects")) {
        const char *oid = json_str(e, "object_id");
        if (!oid[0]) continue;
        // The position serves the messages alone; (-1,-1) there means that the entry had no usable
        // coordinates.
        int tx = json_int(e, "tile_x", -1), ty = json_int(e, "tile_y", -1);
        std::string iso = json_str(e, "iso_dir");
        const StaticObjectDef *def = static_object_def_get(oid);
        if (!def) {
            audit_add(c, AUDIT_ERROR, AUDIT_MAP_OBJECT_MISSING, "maps", map, path.c_str(),
                      "static_objects object_id '%s' at tile (%d,%d) has no matching assets/objects/static/<Dir>/%s.json",
                      oid, tx, ty, oid);
            continue;
        }
        if (!def->sprite_path[0]) continue;
        std::string sp = def->sprite_path;
        // With sprite "objects/oak" and iso_dir "se", "objects/oak_se.png" is tried first and
        // "objects/oak.png" second. Without an iso_dir both candidates are the same file.
        std::string first = iso.empty() ? sp : sp + "_" + iso;
        if (!any_png(c, {first, sp}))
            audit_add(c, AUDIT_ERROR, AUDIT_MAP_OBJECT_MISSING, "maps", map, path.c_str(),
                      "static_objects object_id '%.32s' iso_dir '%.6s' at tile (%d,%d): neither %.110s.png nor %.110s.png "
                      "exists",
                      oid, iso.c_str(), tx, ty, first.c_str(), sp.c_str());
    }
    cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(root, "map_objects")) {
        const char *spc = json_str(e, "sprite_path");
        if (!spc[0]) continue;
        std::string sp = spc;
        // An entry without a type reads as 0 and so takes the first branch below, the one that
        // expects "_closed" or "_open" in the file name.
        int type = json_int(e, "type", 0);
        int tx = json_int(e, "tile_x", -1), ty = json_int(e, "tile_y", -1);
        std::string iso = json_str(e, "iso_dir");
        bool found;
        // For iso_dir "se", types 0 and 4 accept "_closed_se", then "_open_se", then plain
        // "_closed"; other types accept "_se", then the bare path. The undirected name is tried
        // only when no directed one exists, so just one PNG is referenced per object.
        if (type == 0 || type == 4)
            found = (!iso.empty() && any_png(c, {sp + "_closed_" + iso, sp + "_open_" + iso})) || any_png(c, {sp + "_closed"});
        else
            found = (!iso.empty() && any_png(c, {sp + "_" + iso})) || any_png(c, {sp});
        if (!found)
            audit_add(c, AUDIT_ERROR, AUDIT_MAP_OBJECT_MISSING, "maps", map, path.c_str(),
                      "map_objects type=%d sprite_path '%s' iso_dir '%s' at tile (%d,%d): no matching PNG on disk", type,
                      sp.c_str(), iso.c_str(), tx, ty);
    }
    cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(root, "spawn_points")) {
        const char *type = json_str(e, "type");
        // Other kinds of spawn point name no NPC definition and are skipped.
        if (strcmp(type, "enemy") != 0 && strcmp(type, "npc") != 0) continue;
        const char *eid = json_str(e, "entity_id");
        // An empty entity_id is a finding here, shown as "(empty)", whereas the object loops above
        // skip entries without an id or sprite.
        if (eid[0] && npc_def_get(eid)) continue;
        audit_add(c, AUDIT_ERROR, AUDIT_SPAWN_ENTITY_MISSING, "maps", map, path.c_str(),
                  "spawn_points type '%.8s' entity_id '%.64s' at tile (%d,%d) has no matching enemy/NPC def — "
                  "silently-empty spawn",
                  type, eid[0] ? eid : "(empty)", json_int(e, "tile_x", -1), json_int(e, "tile_y", -1));
    }
    // The strings read with json_str point into this tree, so it is freed after the last finding
    // is written. The loops leave bad entries with continue, not return, so that control reaches
    // this line.
    cJSON_Delete(root);
}

namespace {

bool is_chunk_name(const char *name) {
    size_t n = strlen(name);
    // The length test comes first because name + n - 5 would otherwise point before the string; it
    // also rejects a bare ".json".
    if (n <= 5 || strcmp(name + n - 5, ".json") != 0 || strcmp(name, "map.json") == 0) return false;
    const char *dot = strchr(name, '.');
    const char *us = strchr(name, '_');
    // The underscore must come before the first dot: "3_4.json" passes, "notes.json" and
    // "a.b_c.json" do not. Digits are not required, so "old_copy.json" is treated as a chunk too.
    return us && us < dot;
}

/* Reads a whole chunk file of 1 .. AUDIT_CHUNK_MAX bytes; false otherwise. */
bool read_chunk(const std::string &full, std::string &text) {
    FILE *f = fopen(full.c_str(), "rb");
    if (!f) return false;
    text.clear();
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before appending, so text cannot grow past the limit; a file of exactly
        // AUDIT_CHUNK_MAX bytes is accepted.
        if (text.size() + n > AUDIT_CHUNK_MAX) {
            ok = false;
            break;
        }
        text.append(buf, n);
    }
    // fread returns 0 both at the end of the file and on an error. Without this test a file that
    // failed halfway would be parsed as if it were complete.
    if (ferror(f)) ok = false;
    fclose(f);
    return ok && !text.empty();
}

// Names that start with a dot are left out, which covers "." and ".." as well as hidden files. A
// directory that cannot be opened looks the same as an empty one. The names come in readdir's
// order, which is not sorted, so the order of findings may differ between machines.
std::vector<std::string> dir_entries(const std::string &full) {
    std::vector<std::string> names;
    DIR *d = opendir(full.c_str());
    if (!d) return names;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr)
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

} // namespace

void audit_rules_maps(AuditCtx &c) {
    std::string maps = c.root + "/maps";
    for (const std::string &map : dir_entries(maps)) {
        std::string mdir = maps + "/" + map;
        struct stat st;
        // stat follows symbolic links, so a linked map directory is audited like a real one; plain
        // files directly under maps/ are passed over.
        if (stat(mdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        for (const std::string &file : dir_entries(mdir)) {
            if (!is_chunk_name(file.c_str())) continue;
            std::string full = mdir + "/" + file;
            if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            std::string text;
            // A failed read can leave part of the file in text. Clearing it turns the failure into
            // the "not checked" finding instead of a check of half a chunk.
            if (!read_chunk(full, text)) text.clear();
            audit_check_chunk_text(c, map.c_str(), file.c_str(), text.data(), text.size());
        }
    }
}

void audit_rules_recipes(AuditCtx &c) {
    // File references come from the folder listing and not from the recipe table, so a recipe file
    // that did not load is still referenced.
    for (const std::string &n : dir_entries(c.root + "/recipes"))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) audit_ref(c, "recipes/" + n);
    for (int i = 0; i < recipe_defs_count(); i++) {
        const RecipeDef *r = recipe_def_get_by_index(i);
        // Findings are filed under the recipe's own item_id, while the ids looked up are those of
        // its inputs and its output. Empty ids are skipped in both places.
        for (int k = 0; k < r->input_count; k++)
            if (r->inputs[k].item_id[0] && !item_id_resolves(r->inputs[k].item_id))
                audit_add(c, AUDIT_ERROR, AUDIT_RECIPE_REF_MISSING, "recipes", r->item_id, "",
                          "input item '%s' not found in any item def table", r->inputs[k].item_id);
        if (r->out_item_id[0] && !item_id_resolves(r->out_item_id))
            audit_add(c, AUDIT_ERROR, AUDIT_RECIPE_REF_MISSING, "recipes", r->item_id, "",
                      "output item '%s' not found in any item def table", r->out_item_id);
    }
}
